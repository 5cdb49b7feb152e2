// Plain windows and About: the page coordinates, address resolution, the
// script dialogs, the About window's content, and under Xvfb the script
// object a page really gets.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/server/ServerInfo.h"
#include "shell/windows/AboutWindowController.h"
#include "shell/windows/WebViewDelegate.h"
#include "shell/windows/WindowController.h"
#include "support/FakeAppState.h"
#include "support/FakeService.h"
#include "support/FakeUi.h"
#include "support/GtkUiFixture.h"
#include "support/PumpMainThread.h"
#include "support/TempHome.h"

namespace nb::test {
namespace {

namespace fs = std::filesystem;

// Tests plain windows at three depths: geometry and addresses as pure functions, controllers on a
// fake toolkit, and real pages in a GTK web view. With the fake toolkit a test cuts the token out
// of the injected script and posts messages as a page would. The real page answers by opening a
// second window whose address carries its findings, and report() waits for that address.
// Controllers are listed as open until their windows close, so the tests close them and pump
// afterwards.
TEST(PlainWindowGeometryTest, PageCoordinatesStartAtTheBottomLeft) {
  // Frames count y from the top of the screen, while pages count it from the bottom.
  const ui::Rect frame{100, 200, 400, 300};
  // move: the lower-left corner goes to (x, y) on a screen 1000 high.
  EXPECT_EQ(movedFrame(frame, 50, 0, 1000), (ui::Rect{50, 700, 400, 300}));
  // The new top is screen height less y less frame height: 1000 - 700 - 300 = 0.
  EXPECT_EQ(movedFrame(frame, 0, 700, 1000), (ui::Rect{0, 0, 400, 300}));
  // resize: the lower-left corner (100, 500 from the top) stays.
  EXPECT_EQ(resizedFrame(frame, 600, 100), (ui::Rect{100, 400, 600, 100}));
  // The bottom edge is at 200 + 300 = 500, so a height of 500 puts the top at 0.
  EXPECT_EQ(resizedFrame(frame, 400, 500), (ui::Rect{100, 0, 400, 500}));
}

TEST(PlainWindowAddressTest, RelativeAddressesOpenInsideTheResourceFolder) {
  const std::string folder = "/opt/nb res";
  EXPECT_EQ(WindowController::resolve("page.html", folder), "file:///opt/nb%20res/page.html");
  // The folder is percent-encoded, but the query part of the address stays a query.
  EXPECT_EQ(WindowController::resolve("sub/page.html?a=1", folder),
            "file:///opt/nb%20res/sub/page.html?a=1");
  EXPECT_EQ(WindowController::resolve("https://host.example/x", folder), "https://host.example/x");
  // An empty address stays empty and does not turn into the folder's own address.
  EXPECT_EQ(WindowController::resolve("", folder), "");
}

class PlainWindowDialogTest : public ::testing::Test {
 protected:
  ScopedFakeUi ui;
};

TEST_F(PlainWindowDialogTest, ConfirmIsTrueOnlyForTheFirstButtonAndAlertsReturnAtOnce) {
  auto controller = WindowController::initWithURL(*ui, "page.html", "/opt/nb");
  ASSERT_TRUE(controller);
  WebViewDelegate& delegate = controller->delegate();
  ui->dialogs().answerNext(1);
  EXPECT_FALSE(delegate.runScriptDialog(ui::ScriptDialogKind::Confirm, "删除吗?"));
  ui->dialogs().answerNext(0);
  // Leaving a page is asked like a confirm: it waits for the answer, and the first button means
  // yes.
  EXPECT_TRUE(delegate.runScriptDialog(ui::ScriptDialogKind::BeforeUnload, "离开吗?"));
  // No answer is queued because an alert does not wait for one; its result is true either way.
  EXPECT_TRUE(delegate.runScriptDialog(ui::ScriptDialogKind::Alert, "完成"));
  const auto shown = ui->dialogs().shown();
  ASSERT_EQ(shown.size(), 3u);
  // The page's question goes into the informative text, and the message stays empty. Only an alert
  // has a title of its own.
  EXPECT_EQ(shown[0].alert.message, "");
  EXPECT_EQ(shown[0].alert.informative, "删除吗?");
  EXPECT_EQ(shown[0].alert.buttons, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_TRUE(shown[0].ranModal);
  EXPECT_EQ(shown[2].alert.message, "Notice");
  EXPECT_EQ(shown[2].alert.informative, "完成");
  EXPECT_EQ(shown[2].alert.buttons, std::vector<std::string>{"OK"});
  EXPECT_FALSE(shown[2].ranModal);
  controller->window()->close();
  pumpMainThread();
}

// Only the page that may have the object drives the window: the resource
// folder, and the web host under the scheme in use and its own port.
TEST_F(PlainWindowDialogTest, TheWebHostDrivesTheWindowUnderTheSchemeInUseOnly) {
  ScopedAppState app;
  auto server = std::make_shared<ServerInfo>();
  app->setServerInfo(server);
  struct Case {
    std::string webHost;
    bool https;
    std::string page;
    bool obeyed;
    // The engine's pattern for the host, every port; empty: web.acme.example's.
    std::string hostPattern;
  };
  // The engine's pattern has no port, so it also fits the same host on another one. The second row
  // shows why the page address is checked again for each message: its pattern fits, but the port
  // does not. The host must match as a whole, since web.acme.example is also the beginning of a
  // different host's name.
  const Case cases[] = {
      {"[::1]:8443", true, "https://[::1]:8443/app", true, "https://[::1]/*"},
      {"[::1]:8443", true, "https://[::1]/app", false, "https://[::1]/*"},
      {"[::1]", true, "https://[::1]/app", true, "https://[::1]/*"},
      {"http://[::1]:8080", false, "http://[::1]:8080/app", true, "http://[::1]/*"},
      {"[::1]:8443", true, "https://[::2]:8443/app", false, "https://[::1]/*"},
      {"web.acme.example", true, "https://web.acme.example/app", true},
      {"web.acme.example", true, "http://web.acme.example/app", false},
      {"web.acme.example", false, "http://web.acme.example/app", true},
      {"web.acme.example", false, "https://web.acme.example/app", false},
      {"web.acme.example:8443", true, "https://web.acme.example:8443/app", true},
      {"web.acme.example:8443", true, "https://web.acme.example/app", false},
      {"web.acme.example", true, "https://web.acme.example.evil.test/app", false},
      {"web.acme.example", true, "file:///opt/nb/page.html", true},
      {"web.acme.example", true, "file:///opt/other/page.html", false},
  };
  double width = 100;
  for (const Case& c : cases) {
    server->setStrWebHost(c.webHost);
    app->setUseHttps(c.https);
    auto controller = WindowController::initWithURL(*ui, "page.html", "/opt/nb");
    ASSERT_TRUE(controller);
    auto* window = dynamic_cast<FakeUiWindow*>(controller->window().get());
    ASSERT_TRUE(window);
    ASSERT_FALSE(window->userScripts().empty());
    // An empty hostPattern in a row stands for the usual host under the scheme that the row has in
    // use.
    const std::string hostPattern =
        !c.hostPattern.empty() ? c.hostPattern
                               : (c.https ? "https" : "http") + std::string("://web.acme.example/*");
    EXPECT_EQ(window->userScriptPatterns().back(),
              (std::vector<std::string>{"file:///opt/nb/*", hostPattern}))
        << c.webHost;
    const std::string& script = window->userScripts().back();
    // 13 is the length of the text searched for, including its opening quote. The token runs from
    // there to the next quote.
    const std::size_t at = script.find("var token = \"") + 13;
    const std::string token = script.substr(at, script.find('"', at) - at);
    width += 10;
    // The token is the right one in every row, so only the page address decides whether the window
    // obeys.
    window->postMessage(WebViewDelegate::kMessageHandler,
                        "{\"fn\":\"resize\",\"token\":\"" + token +
                            "\",\"arg\":{\"width\":" + std::to_string(int(width)) +
                            ",\"height\":50}}",
                        c.page);
    // Each round asks for a width of its own, 110, 120 and so on, so a match can only come from
    // this round's message.
    EXPECT_EQ(window->frame().width == width, c.obeyed) << c.webHost << " " << c.page;
    window->close();
  }
  pumpMainThread();
}

class AboutWindowTest : public TempHome {
 protected:
  ScopedAppState app;
  ScopedFakeUi ui;
};

TEST_F(AboutWindowTest, DefaultsWithoutServerSettings) {
  auto server = std::make_shared<ServerInfo>();
  app->setServerInfo(server);
  AboutWindowController::show(*ui, "1.2.3");
  ASSERT_EQ(ui->dialogs().abouts().size(), 1u);
  const ui::AboutBox& about = ui->dialogs().abouts()[0];
  EXPECT_EQ(about.name, "NubrenVesko");
  EXPECT_EQ(about.version, "版本号：1.2.3");
  // With no address configured, the default serves both as the link's text and as its target.
  EXPECT_EQ(about.linkTitle, AboutWindowController::kDefaultAboutUrl);
  EXPECT_EQ(AboutWindowController::aboutUrl(*server), AboutWindowController::kDefaultAboutUrl);
}

TEST_F(AboutWindowTest, TheDeploymentsNameAndAddressInTheChosenScheme) {
  auto server = std::make_shared<ServerInfo>();
  server->setStrAboutName("Acme Drive");
  server->setStrAboutUrl("about.acme.example");
  app->setServerInfo(server);
  const ui::AboutBox about = AboutWindowController::aboutBox(*server, "2.0");
  EXPECT_EQ(about.name, "Acme Drive");
  // The text shows the address as configured, without a scheme. aboutUrl adds the scheme when it
  // is called, so it follows the setting of that moment.
  EXPECT_EQ(about.linkTitle, "about.acme.example");
  app->setUseHttps(true);
  EXPECT_EQ(AboutWindowController::aboutUrl(*server), "https://about.acme.example");
  app->setUseHttps(false);
  EXPECT_EQ(AboutWindowController::aboutUrl(*server), "http://about.acme.example");
}

// A real page in a real plain window: it reports what it sees by opening
// a window whose address carries the report.
class PlainWindowPageTest : public GtkUiTest {
 protected:
  void SetUp() override {
    GtkUiTest::SetUp();
    // A skip in the base SetUp does not end this one, so it has to return by itself. folder_ then
    // stays empty, which TearDown checks before deleting.
    if (IsSkipped()) return;
    folder_ = makeTempDir("nbplain");
    server_ = std::make_shared<ServerInfo>();
    server_->setStrWebHost("web.acme.example");
    app->setServerInfo(server_);
    // The report has three parts divided by bars: the encoded site address, the type of gQuit, and
    // the sorted names the object offers. The unnamed stream closes at the end of the statement,
    // so the file is complete before a page loads it.
    std::ofstream(folder_ / "index.html")
        << "<html><body><script>"
           "var site = nbClient.gSiteDomain();"
           "nbClient.window.open({url: 'report.html#' + encodeURIComponent(site) + '|' +"
           "  typeof nbClient.gQuit + '|' + Object.keys(nbClient).sort().join(',')});"
           "</script></body></html>";
    std::ofstream(folder_ / "report.html") << "<html><body>report</body></html>";
  }
  void TearDown() override {
    for (const auto& controller : WindowController::openWindows()) controller->window()->close();
    pumpMainThread();
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // The address of the report window the page opened.
  std::string report() {
    std::string url;
    // Loading and opening run on the main thread, so the search repeats while it is pumped. If no
    // report window appears within 60 seconds the result is empty, and the caller's comparison
    // fails.
    pumpMainThreadUntil([&] {
      for (const auto& controller : WindowController::openWindows()) {
        if (controller->url().find("report.html") != std::string::npos) url = controller->url();
      }
      return !url.empty();
    }, std::chrono::seconds(60));
    return url;
  }

  ScopedAppState app;
  std::shared_ptr<ServerInfo> server_;
  fs::path folder_;
};

TEST_F(PlainWindowPageTest, ThePageGetsTheSiteDomainAndOpensRelativePages) {
  for (const bool https : {true, false}) {
    app->setUseHttps(https);
    auto first = WindowController::initWithURL(*sharedUi(), "index.html", folder_.string());
    ASSERT_TRUE(first);
    first->showWindow();
    const std::string url = report();
    const std::string scheme = https ? "https" : "http";
    // The colon and slashes of the site address arrive encoded. "undefined" means that the page
    // gets no gQuit, and the only two names it sees are gSiteDomain and window.
    EXPECT_EQ(url, WindowController::resolve("report.html", folder_.string()) + "#" + scheme +
                       "%3A%2F%2Fweb.acme.example|undefined|gSiteDomain,window")
        << url;
    // After the open, the first page's delegate leads to the new window's controller.
    EXPECT_EQ(first->delegate().windowController()->url(), url);
    // Both windows must be gone before the next round, or report() would find the old report at
    // once.
    for (const auto& controller : WindowController::openWindows()) controller->window()->close();
    pumpMainThread();
  }
}

// The web host served on a port of its own drives its window; the same
// host on another port gets no object (its page then moves on to none.html).
TEST_F(PlainWindowPageTest, AWebHostOnItsOwnPortGetsTheObject) {
  // Two servers on the same address that differ only in their port, which is the one thing under
  // test.
  FakeService web;
  FakeService other;
  for (FakeService* service : {&web, &other}) {
    service->on("GET", "/index.html", [this](const FakeCall&) {
      std::ifstream in(folder_ / "index.html");
      // This check stands ahead of the page's own script. A page without the object leaves for
      // none.html, and that address can be seen from outside.
      FakeReply page = FakeReply::text(
          "<script>if (typeof nbClient === 'undefined') location.replace('/none.html');</script>" +
          std::string(std::istreambuf_iterator<char>(in), {}));
      page.contentType = "text/html";
      return page;
    }, kOpenEndpoint);
    service->on("GET", "/none.html", [](const FakeCall&) {
      FakeReply page = FakeReply::text("none");
      page.contentType = "text/html";
      return page;
    }, kOpenEndpoint);
  }
  // Only the first service, with its port, is configured as the web host.
  server_->setStrWebHost(web.host());
  app->setUseHttps(false);
  std::vector<std::shared_ptr<WindowController>> controllers;
  for (FakeService* service : {&web, &other}) {
    controllers.push_back(WindowController::initWithURL(
        *sharedUi(), service->baseUrl() + "/index.html", folder_.string()));
    ASSERT_TRUE(controllers.back());
    controllers.back()->showWindow();
  }
  // The page came over http, yet report.html opens from the resource folder given to the
  // controller. The port's colon arrives encoded too.
  EXPECT_EQ(report(), WindowController::resolve("report.html", folder_.string()) +
                          "#http%3A%2F%2F127.0.0.1%3A" + std::to_string(web.port()) +
                          "|undefined|gSiteDomain,window");
  // Reaching none.html proves that the script ran there and found no object, which a missing
  // report alone would not show.
  EXPECT_TRUE(pumpMainThreadUntil([&] {
    return controllers[1]->window()->currentUri() == other.baseUrl() + "/none.html";
  }, std::chrono::seconds(60)));
  // The allowed page opened its report in another window and stayed where it was.
  EXPECT_EQ(controllers[0]->window()->currentUri(), web.baseUrl() + "/index.html");
}

}  // namespace
}  // namespace nb::test
