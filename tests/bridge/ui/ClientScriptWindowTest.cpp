// `nbClient` in a real web view: what a trusted page sees, calls answered on
// both threads, the queue's width, untrusted pages and late answers.

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "bridge/dispatch/NBWebViewDelegate.h"
#include "bridge/dispatch/PageHandlers.h"
#include "bridge/dispatch/jsFunction.h"
#include "bridge/script/ClientScript.h"
#include "bridge/script/PageFunctions.h"
#include "foundation/json/Json.h"
#include "shell/windows/BrowserWebWindowController.h"
#include "support/FakeAppState.h"
#include "support/FakeService.h"
#include "support/GtkUiFixture.h"
#include "support/ManualClock.h"
#include "support/PumpMainThread.h"
#include "support/TempHome.h"

namespace nb::bridge {
namespace {

constexpr const char* kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
function send(text) { window.webkit.messageHandlers.probe.postMessage(String(text)); }
window.addEventListener("load", function () {
  if (typeof window.nbClient === "undefined") { send("none:" + typeof window.__nb); return; }
  var functions = [];
  for (var key of Object.getOwnPropertyNames(window.nbClient)) {
    if (typeof window.nbClient[key] === "function") functions.push(key);
  }
  var others = Object.getOwnPropertyNames(window.nbClient).length - functions.length;
  send("names:" + (Object.getPrototypeOf(window.nbClient) === null) + ":" + others + ":" +
       functions.sort().join(","));
});
</script></head><body>page</body></html>
)";

// A page of somewhere else that the view came to show: it offers a resolve
// hook of its own to catch what was meant for the page before it.
constexpr const char* kTaker = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
function send(text) { window.webkit.messageHandlers.probe.postMessage(String(text)); }
window.__nb = { resolve: function (arg) { send("leak:" + arg); } };
window.addEventListener("load", function () { send("taken"); });
</script></head><body>taker</body></html>
)";

// A page with frames: each frame reports what it sees and calls through
// `nbClient` when it has one; the answer comes back to the frame's callback.
constexpr const char* kFramed = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<iframe src="inner.html#same"></iframe>
<iframe src="sub/inner.html#below"></iframe>
<iframe src="OTHER/inner.html#other"></iframe>
</body></html>
)";

constexpr const char* kInner = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
var name = location.hash.substring(1);
function send(text) { window.webkit.messageHandlers.probe.postMessage(String(text)); }
window.addEventListener("load", function () {
  if (typeof window.nbClient === "undefined") { send("frame:" + name + ":none"); return; }
  window.nbClient.gGetUrl('{"from":"' + name + '"}', function (v) {
    send("frame:" + name + ":" + JSON.stringify(v));
  });
});
</script></head><body>inner</body></html>
)";

// A page that reports every event "NbTest" it gets.
constexpr const char* kListener = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
function send(text) { window.webkit.messageHandlers.probe.postMessage(String(text)); }
document.addEventListener("NbTest", function (e) { send("event:" + JSON.stringify(e.detail)); });
window.addEventListener("load", function () { send("listening"); });
</script></head><body>listener</body></html>
)";

class ClientScriptWindowTest : public test::GtkUiTest {
 protected:
  void SetUp() override {
    GtkUiTest::SetUp();
    if (IsSkipped()) return;
    folder_ = test::makeTempDir("nbbridge");
    std::filesystem::create_directories(folder_ / "UI");
    std::filesystem::create_directories(folder_ / "elsewhere");
    std::ofstream(folder_ / "UI" / "index.html") << kPage;
    std::ofstream(folder_ / "elsewhere" / "index.html") << kPage;
    std::ofstream(folder_ / "elsewhere" / "taker.html") << kTaker;
    std::ofstream(folder_ / "UI" / "listen.html") << kListener;
    std::ofstream(folder_ / "elsewhere" / "listen.html") << kListener;
    controller_ = BrowserWebWindowController::create(*sharedUi(), "sole", "");
    bridge_ = NBWebViewDelegate::install(controller_,
                                         TrustedOrigins({(folder_ / "UI").string()}, {}));
    controller_->window()->addMessageHandler(
        "probe", [this](const std::string& body, const std::string&) {
          std::lock_guard lock(mutex_);
          messages_.push_back(body);
        });
    controller_->window()->setFrame({0, 0, 400, 300});
  }
  void TearDown() override {
    if (IsSkipped()) return;
    for (const char* name : handled_) setPageHandler(name, nullptr);
    jsFunction::sharedInstance().operationQueue().waitUntilAllOperationsAreFinished();
    controller_->window()->close();
    test::pumpMainThread();
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }

  void open(const char* sub, const char* page = "index.html") {
    clear();
    controller_->window()->load("file://" + (folder_ / sub / page).string(), std::nullopt);
  }
  void handle(const char* name, PageHandler handler) {
    setPageHandler(name, std::move(handler));
    handled_.push_back(name);
  }
  // The page runs `script` (with `send` at hand).
  void run(const std::string& script) { controller_->window()->callFunction(script, ""); }

  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }
  // The first message starting with `prefix`, waiting for it.
  std::optional<std::string> waitFor(const std::string& prefix) {
    std::optional<std::string> found;
    test::pumpMainThreadUntil([&] {
      for (const std::string& m : messages()) {
        if (m.rfind(prefix, 0) == 0) found = m;
      }
      return found.has_value();
    }, std::chrono::seconds(20));
    return found;
  }

  // The events "NbTest" the page got, once it ran everything sent before.
  std::vector<std::string> eventsSeen() {
    run(R"(send("after");)");
    EXPECT_TRUE(waitFor("after"));
    std::vector<std::string> seen;
    for (const std::string& m : messages()) {
      if (m.rfind("event:", 0) == 0) seen.push_back(m);
    }
    return seen;
  }

  test::ScopedAppState app_;
  std::filesystem::path folder_;
  std::shared_ptr<BrowserWebWindowController> controller_;
  std::shared_ptr<NBWebViewDelegate> bridge_;
  std::vector<const char*> handled_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

TEST_F(ClientScriptWindowTest, TrustedPageSeesExactlyThePageFunctions) {
  open("UI");
  const std::optional<std::string> names = waitFor("names:");
  ASSERT_TRUE(names);
  std::vector<std::string> expected;
  for (const PageFunction& f : pageFunctions()) expected.emplace_back(f.name);
  std::sort(expected.begin(), expected.end());
  std::string list;
  for (const std::string& name : expected) list += (list.empty() ? "" : ",") + name;
  EXPECT_EQ(*names, "names:true:0:" + list);
}

TEST_F(ClientScriptWindowTest, UntrustedPageSeesNoClient) {
  open("elsewhere");
  EXPECT_EQ(waitFor("none:"), "none:undefined");
}

TEST_F(ClientScriptWindowTest, MainAndQueuedCallsAnswerTheirCallbacks) {
  handle("gGetUrl", [](const PageCall& call, WebWindowController&) {
    return std::optional<std::string>(R"({"echo":)" + JSONString(JsonValue(call.json())).value() +
                                      "}");
  });
  handle("gCopy", [](const PageCall&, WebWindowController&) {
    return std::optional<std::string>("1");
  });
  handle("gGetLogo", [](const PageCall&, WebWindowController&) {
    return std::optional<std::string>("\");send(\"injected\");(\"");
  });
  open("UI");
  ASSERT_TRUE(waitFor("names:"));
  run(R"(var r = nbClient.gGetUrl('{"a":1}', function (v) { send("main:" + JSON.stringify(v)); });
         send("returned:" + r);
         nbClient.gCopy("{}", function (v) { send("queued:" + typeof v + ":" + v); });
         nbClient.gGetLogo("{}", function (v) { send("text:" + v); });
         send("ui:" + nbClient.gGetUIPath("{}"));)");
  EXPECT_EQ(waitFor("main:"), R"(main:{"echo":"{\"a\":1}"})");
  EXPECT_EQ(waitFor("returned:"), "returned:undefined");
  EXPECT_EQ(waitFor("queued:"), "queued:number:1");
  EXPECT_EQ(waitFor("text:"), "text:\");send(\"injected\");(\"");
  EXPECT_EQ(waitFor("ui:"), "ui:true");
  const auto all = messages();
  EXPECT_EQ(std::count(all.begin(), all.end(), "injected"), 0);
}

TEST_F(ClientScriptWindowTest, AFourthQueuedCallWaitsAndLateAnswersCallNothing) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool release = false;
  handle("gCopy", [&](const PageCall&, WebWindowController&) {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return std::optional<std::string>("{}");
  });
  open("UI");
  ASSERT_TRUE(waitFor("names:"));
  run(R"(for (var i = 0; i < 4; i++) nbClient.gCopy("{}", function () { send("late"); });)");
  ASSERT_TRUE(test::pumpMainThreadUntil([&] {
    std::lock_guard lock(mutex);
    return started == 3;
  }));
  test::pumpMainThreadUntil([] { return false; }, std::chrono::milliseconds(100));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, 3);
  }
  // A new page load: the old page's callbacks are gone with it.
  open("UI");
  ASSERT_TRUE(waitFor("names:"));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(test::pumpMainThreadUntil([&] {
    return jsFunction::sharedInstance().operationQueue().operationCount() == 0;
  }));
  run(R"(send("after");)");
  ASSERT_TRUE(waitFor("after"));
  EXPECT_EQ(started, 4);
  const auto all = messages();
  EXPECT_EQ(std::count(all.begin(), all.end(), "late"), 0);
}

TEST_F(ClientScriptWindowTest, AnswersNeverReachAPageThatTookTheViewsPlace) {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool release = false;
  handle("gCopy", [&](const PageCall&, WebWindowController&) {
    std::unique_lock lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return std::optional<std::string>(R"({"token":"secret"})");
  });
  open("UI");
  ASSERT_TRUE(waitFor("names:"));
  run(R"(nbClient.gCopy("{}", function (v) { send("late:" + JSON.stringify(v)); });)");
  ASSERT_TRUE(test::pumpMainThreadUntil([&] {
    std::lock_guard lock(mutex);
    return started;
  }));
  open("elsewhere", "taker.html");
  ASSERT_TRUE(waitFor("taken"));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(test::pumpMainThreadUntil([&] {
    return jsFunction::sharedInstance().operationQueue().operationCount() == 0;
  }));
  // The answer's job is on the main loop by now; what it sends the page
  // comes before this.
  test::pumpMainThread();
  // Whatever reached the taker's hook, once the page ran all sent before.
  const auto caught = [&](const char* mark) {
    run("send(\"" + std::string(mark) + "\");");
    EXPECT_TRUE(waitFor(mark));
    std::vector<std::string> leaks;
    for (const std::string& m : messages()) {
      if (m.rfind("leak:", 0) == 0) leaks.push_back(m);
    }
    return leaks;
  };
  EXPECT_EQ(caught("after"), std::vector<std::string>{});

  // Nor does the answer script itself hand anything to such a page, even
  // when it runs there; for origins that take in this page it does.
  const std::string argument = R"({"id":"x","answer":"{}"})";
  for (const char* trusted : {"UI", "elsewhere"}) {
    clear();
    controller_->window()->callFunction(
        resolveFunctionBody(TrustedOrigins({(folder_ / trusted).string()}, {})), argument);
    const bool ours = std::string(trusted) == "elsewhere";
    EXPECT_EQ(caught(trusted), ours ? std::vector<std::string>{"leak:" + argument}
                                    : std::vector<std::string>{})
        << trusted;
  }
}

// Page events carry library paths and account data: a page the window was
// led to gets none, from the main thread or from a worker, and the worker
// that sent one is not held for the page.
TEST_F(ClientScriptWindowTest, PageEventsReachOnlyOurPages) {
  // A sender held for a page that never runs its event would sleep on this
  // clock until it moves.
  auto clock = std::make_shared<test::ManualClock>();
  test::ScopedClockOverride useClock(clock);
  for (const char* sub : {"UI", "elsewhere"}) {
    SCOPED_TRACE(sub);
    open(sub, "listen.html");
    ASSERT_TRUE(waitFor("listening"));
    controller_->setCustomEvent(*PageEvent::make("NbTest", JsonValue::object({{"from", "main"}})));
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      controller_->setCustomEvent(
          *PageEvent::make("NbTest", JsonValue::object({{"from", "worker"}})));
      returned = true;
    });
    EXPECT_TRUE(test::pumpMainThreadUntil([&] { return returned.load(); }));
    clock->advance(std::chrono::minutes(1));
    worker.join();
    const std::vector<std::string> delivered = {R"(event:{"from":"main"})",
                                                R"(event:{"from":"worker"})"};
    EXPECT_EQ(eventsSeen(), std::string(sub) == "UI" ? delivered : std::vector<std::string>{});
  }
}

// The page checks its own address before it runs an event, for the view may
// have moved on since the window let the event through.
TEST_F(ClientScriptWindowTest, TheEventScriptRunsOnlyInAPageOfTheOriginsItWasGiven) {
  open("elsewhere", "listen.html");
  ASSERT_TRUE(waitFor("listening"));
  for (const char* trusted : {"UI", "elsewhere"}) {
    SCOPED_TRACE(trusted);
    clear();
    controller_->setEventGate(ui::EventGate{
        [](const std::string&) { return true; },
        trustedPageCondition(TrustedOrigins({(folder_ / trusted).string()}, {}))});
    controller_->setCustomEvent(*PageEvent::make("NbTest", JsonValue::object({{"n", 1}})));
    const bool ours = std::string(trusted) == "elsewhere";
    EXPECT_EQ(eventsSeen(),
              ours ? std::vector<std::string>{R"(event:{"n":1})"} : std::vector<std::string>{});
  }
}

// A frame showing a page of the top page's own origin reaches the client
// through the top's `nbClient`, local pages included (the engine gives each
// local file an origin of its own); a frame of anywhere else gets nothing.
TEST_F(ClientScriptWindowTest, SameOriginFramesReachTheClientThroughTheTopFrame) {
  handle("gGetUrl", [](const PageCall& call, WebWindowController&) {
    return std::optional<std::string>(R"({"echo":)" + JSONString(JsonValue(call.json())).value() +
                                      "}");
  });
  std::filesystem::create_directories(folder_ / "UI" / "sub");
  std::string framed = kFramed;
  framed.replace(framed.find("OTHER"), 5, "../elsewhere");
  std::ofstream(folder_ / "UI" / "frames.html") << framed;
  std::ofstream(folder_ / "UI" / "inner.html") << kInner;
  std::ofstream(folder_ / "UI" / "sub" / "inner.html") << kInner;
  std::ofstream(folder_ / "elsewhere" / "inner.html") << kInner;
  open("UI", "frames.html");
  EXPECT_EQ(waitFor("frame:same:"), R"(frame:same:{"echo":"{\"from\":\"same\"}"})");
  EXPECT_EQ(waitFor("frame:below:"), R"(frame:below:{"echo":"{\"from\":\"below\"}"})");
  EXPECT_EQ(waitFor("frame:other:"), "frame:other:none");
}

// The web host served on a port of its own: its pages get the client, the
// same host's other ports don't, nor do their frames.
TEST_F(ClientScriptWindowTest, AWebHostOnItsOwnPortGetsTheClientAndNoOtherPortDoes) {
  handle("gGetUrl", [](const PageCall&, WebWindowController&) {
    return std::optional<std::string>("1");
  });
  const auto serve = [](test::FakeService& service, const std::string& other) {
    std::string framed = kFramed;
    framed.replace(framed.find("OTHER"), 5, other);
    for (const auto& [path, body] : {std::pair<std::string, std::string>{"/index.html", kPage},
                                     {"/frames.html", framed},
                                     {"/inner.html", kInner},
                                     {"/sub/inner.html", kInner}}) {
      service.on("GET", path, [body](const test::FakeCall&) {
        test::FakeReply page = test::FakeReply::text(body);
        page.contentType = "text/html";
        return page;
      }, test::kOpenEndpoint);
    }
  };
  test::FakeService web;
  test::FakeService other;
  serve(other, "");
  serve(web, other.baseUrl());
  auto controller = BrowserWebWindowController::create(*sharedUi(), "web", "");
  auto bridge = NBWebViewDelegate::install(controller, TrustedOrigins({}, {web.baseUrl()}));
  controller->window()->addMessageHandler("probe", [this](const std::string& body,
                                                          const std::string&) {
    std::lock_guard lock(mutex_);
    messages_.push_back(body);
  });
  for (const test::FakeService* service : {&web, &other}) {
    clear();
    controller->window()->load(service->baseUrl() + "/index.html", std::nullopt);
    const std::optional<std::string> names = waitFor(service == &web ? "names:" : "none:");
    EXPECT_TRUE(names) << service->baseUrl();
  }
  clear();
  controller->window()->load(web.baseUrl() + "/frames.html", std::nullopt);
  EXPECT_EQ(waitFor("frame:same:"), "frame:same:1");
  EXPECT_EQ(waitFor("frame:below:"), "frame:below:1");
  EXPECT_EQ(waitFor("frame:other:"), "frame:other:none");
  controller->window()->close();
  test::pumpMainThread();
}

}  // namespace
}  // namespace nb::bridge
