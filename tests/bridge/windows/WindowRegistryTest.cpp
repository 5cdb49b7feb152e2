// Which windows a page event reaches, browser-window reuse and closing.

#include <gtest/gtest.h>

#include <set>

#include "bridge/windows/PageEventRoutes.h"
#include "bridge/windows/WindowRegistry.h"
#include "shell/windows/PageEventText.h"
#include "shell/windows/BrowserWebWindowController.h"
#include "shell/windows/LaunchpadWindowController.h"
#include "shell/windows/LoginWebWindowController.h"
#include "support/FakeAppState.h"
#include "support/FakeUi.h"
#include "support/PumpMainThread.h"

namespace nb::bridge {
namespace {

using test::FakeUiWindow;

// Each test opens lettered windows, sends something through the registry and compares the letters
// of the windows that got it, so an expected value such as "MAC" reads as main, A and C.
class WindowRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::pumpMainThread();
    setWindowRelay(registry_);
  }
  void TearDown() override { setWindowRelay(nullptr); }

  // Main ("M"), sign-in ("L"), browsers "A" (library 7, title "files"), "B"
  // (library 0), "C" (library 9, title "files"). Routing, not trust, is
  // tested here: every page may have events.
  void openAll(bool withMain = true) {
    if (withMain) {
      main_ = LaunchpadWindowController::create(*ui_, "/opt/nb/UI");
      main_->setEventGate(test::everyPage());
      registry_->setMainWindow(main_);
      // lastWindow() is the window just made, so the letter has to be noted before the next one is
      // created.
      names_[&ui_->lastWindow()] = "M";
    }
    login_ = LoginWebWindowController::create(*ui_, "/opt/nb/UI", [](int) {});
    login_->setEventGate(test::everyPage());
    registry_->setLoginWindow(login_);
    names_[&ui_->lastWindow()] = "L";
    const struct {
      const char* name;
      std::int64_t mount;
      const char* title;
    } browsers[] = {{"A", 7, "files"}, {"B", 0, "other"}, {"C", 9, "files"}};
    for (const auto& b : browsers) {
      // The letter is also the key, so each ask makes a separate window instead of reusing the one
      // before.
      auto browser = registry_->getBrowserWebWindowController(*ui_, "sole", b.name);
      browser->setEventGate(test::everyPage());
      browser->setNCurrentMountID(b.mount);
      browser->setStrTitle(b.title);
      names_[&ui_->lastWindow()] = b.name;
    }
    // Made directly and not through the registry's browser lookup, then handed over in its own
    // role. That is why it stays out of the broadcasts while the gExeUpdate events find it.
    auto update = BrowserWebWindowController::create(*ui_, "update", "");
    update->setEventGate(test::everyPage());
    registry_->setUpdateWindow(update);
    names_[&ui_->lastWindow()] = "U";
  }
  // The windows that got an event named `event`, in window order.
  std::string reached(const std::string& event) {
    // Some deliveries are posted to the main thread, so the queue is run before the events are
    // read.
    test::pumpMainThread();
    std::string out;
    // Windows come in the order they were made, M, L, A, B, C, U, which fixes the order of the
    // letters. An event that arrives twice in one window shows as a doubled letter.
    for (const auto& window : ui_->windows()) {
      for (const auto& e : window->events()) {
        if (e.name == event) out += names_[window.get()];
      }
      // Events of other names are dropped here too, so each call sees only what was sent since the
      // last one.
      window->clearEvents();
    }
    return out;
  }

  test::ScopedAppState app_;
  test::ScopedFakeUi ui_;
  std::shared_ptr<WindowRegistry> registry_ = std::make_shared<WindowRegistry>();
  std::shared_ptr<LaunchpadWindowController> main_;
  std::shared_ptr<LoginWebWindowController> login_;
  std::map<FakeUiWindow*, std::string> names_;
};

// B shows library 0 and so misses both broadcasts, and the sign-in window gets only the update
// check. A message with an empty title does reach B and the sign-in window; a title reaches every
// window bearing it, as "files" does A and C, and an unknown title reaches nobody.
TEST_F(WindowRegistryTest, BroadcastAndNamedDeliveryTargets) {
  openAll();
  const PageEvent link = *PageEvent::fromJsonText("LinkStatus", R"({"link":1})");
  const PageEvent update = *PageEvent::fromJsonText("gCheckUpdate", R"({"status":"finish"})");
  registry_->setAllCustomEvent(link);
  EXPECT_EQ(reached("LinkStatus"), "MAC");
  registry_->setAllCustomEvent(update);
  EXPECT_EQ(reached("gCheckUpdate"), "MLAC");
  struct Case {
    const char* title;
    const char* targets;
  };
  for (const Case& c : {Case{"", "MLABC"}, Case{"launchpad", "M"}, Case{"login", "L"},
                        Case{"files", "AC"}, Case{"nobody", ""}}) {
    registry_->PostMessage("hello", c.title);
    EXPECT_EQ(reached("PostMessage"), c.targets) << c.title;
  }
}

// Each row sends one event through deliver with a scope that may name a window, a title, a library
// or a library and folder. The scope narrows the targets: UpdateFileList reaches M, A and C
// without one, only C for library 9, and M and A for library 7 with "/docs".
TEST_F(WindowRegistryTest, EveryPageEventReachesItsWindows) {
  openAll();
  registry_->setCurrent(7, "/docs", ui_->windows()[0]->hwnd());  // the main window
  // The first browser window is A. Together with the main window it now shows library 7 at
  // "/docs", which is what the scoped rows rely on.
  const std::int64_t a = registry_->browserWindows()[0]->hwnd();
  registry_->setCurrent(7, "/docs", a);
  // Index 2 is C. It keeps library 9 but gets a folder of its own, so the row that names only
  // library 9 shows that the folder doesn't matter when the scope leaves it out.
  registry_->browserWindows()[2]->setStrCurrentWebPath("/other");
  struct Case {
    const char* event;
    const char* detail;
    EventScope scope;
    const char* targets;
  };
  const std::vector<Case> cases = {
      {"LoginResult", R"({"type":"login","error":"102","error_description":"x","token":""})", {},
       "L"},
      {"QuitNotice", R"({"message":"m","quit":1})", {.hwnd = a}, "A"},
      {"PostMessage", "hi", {.title = "files"}, "AC"},
      {"gReceiveMessage", "hi", {}, "M"},
      {"gCloseCurrentPath", R"({"mount_id":7})", {}, "M"},
      {"OpenMountPath", R"({"mount_id":7,"webpath":"/docs"})", {}, "M"},
      {"gCloseWindow", R"({"hwnd":3})", {}, "MAC"},
      {"UpdateFileList", "{}", {.mountId = 7, .webpath = "/docs"}, "MA"},
      {"UpdateFileList", "{}", {.mountId = 9}, "C"},
      {"UpdateFileList", "{}", {}, "MAC"},
      {"UpdateFileInfo", R"({"mount_id":7})", {.mountId = 7, .webpath = "/docs"}, "MA"},
      {"gLastUpdateDateline", R"({"mount_id":7,"dateline":1,"count":2})", {}, "M"},
      {"LinkStatus", R"({"link":0})", {}, "MAC"},
      {"TransferState", R"({"state":1})", {}, "M"},
      {"OpenFileFinish", R"({"mount_id":7,"webpath":"/n","fullpath":"/f","url":"file:///f"})",
       {.hwnd = a}, "A"},
      {"gCompareNotifyReset", R"({"add":[1],"delete":[]})", {}, "M"},
      {"AddOrgObject", R"({"mount_id":8})", {}, "MAC"},
      {"EditOrgObject", R"({"mount_id":8})", {}, "MAC"},
      {"RemoveOrgObject", R"({"mount_id":8})", {}, "MAC"},
      {"AddEntObject", R"({"ent_id":1})", {}, "MAC"},
      {"EditEntObject", R"({"ent_id":1})", {}, "MAC"},
      {"RemoveEntObject", R"({"ent_id":1})", {}, "MAC"},
      {"AddMagicObject", R"({"id":1})", {}, "MAC"},
      {"RemoveMagicObject", R"({"id":1})", {}, "MAC"},
      {"gUpdateShortcuts", R"([{"id":1}])", {.hwnd = a}, "A"},
      {"gHaveShortcuts", "{}", {}, "M"},
      {"ShowAction", R"({"kind":"x"})", {}, "M"},
      {"ShowLockScreenDialog", "{}", {}, "M"},
      {"LoadFinish", "{}", {}, "M"},
      {"gCheckUpdate", R"({"status":"update"})", {}, "MLAC"},
      {"gExeUpdateInfo", R"({"version":"2"})", {}, "U"},
      {"gExeUpdateProgress", R"({"progress":40})", {}, "U"},
      {"gExeUpdateFinish", "{}", {}, "U"},
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    // Two rows carry the bare text "hi", which is no JSON document, so the events are built by the
    // function that takes text and not by fromJsonText.
    const auto event = pageEventFromText(c.event, c.detail);
    ASSERT_TRUE(event) << c.event;
    registry_->deliver(*event, c.scope);
    EXPECT_EQ(reached(c.event), c.targets) << c.event;
    // A set, because UpdateFileList has three rows: the 33 rows make 31 different names.
    covered.insert(c.event);
  }
  // Ties the table to the routes: a route added without a row here fails the count.
  EXPECT_EQ(covered.size(), pageEventRoutes().size());
  EXPECT_EQ(covered.size(), 31u);
}

// With no main window an event meant for it alone goes nowhere, while one with several targets
// still reaches the rest, as gCheckUpdate does with L, A and C. A well-formed name without a route
// is dropped in the same way.
TEST_F(WindowRegistryTest, EventsForAMissingMainWindowAreDropped) {
  openAll(false);
  const struct {
    const char* name;
    const char* targets;
  } cases[] = {{"ShowAction", ""}, {"LoadFinish", ""}, {"gCheckUpdate", "LAC"}, {"NoSuchEvent", ""}};
  for (const auto& c : cases) {
    registry_->deliver(*PageEvent::fromJsonText(c.name, "{}"));
    EXPECT_EQ(reached(c.name), c.targets) << c.name;
  }
}

// The sign-in state picks who is asked: the main window when signed in, the sign-in window
// otherwise. If that window doesn't exist, as in the first two rows, the application quits without
// a question. An unsaved note goes before running transfers: the third row has both, and its
// message is about the note, with quit 0 where the other questions carry 1.
TEST_F(WindowRegistryTest, QuitQuestion) {
  struct Case {
    QuitState state;
    bool withMain;
    bool withLogin;
    const char* asked;  // "" for none
    const char* detail;
    bool quitNow;
  };
  const Case cases[] = {
      {{.bLogin = true}, false, true, "", "", true},
      {{.bLogin = false}, true, false, "", "", true},
      {{.bLogin = true, .bNBNoteNeedSave = true, .nAllTransCount = 3}, true, true, "M",
       R"({"message":"有NubrenNote文件未保存，是否确定退出?","quit":0})", false},
      {{.bLogin = true, .nAllTransCount = 3}, true, true, "M",
       R"({"message":"还有3个文件正在处理，是否退出?","quit":1})", false},
      {{.bLogin = true}, true, true, "M", R"({"message":"是否确定退出?","quit":1})", false},
      {{.bLogin = false}, true, true, "L", R"({"message":"是否确定退出?","quit":1})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    // A registry of its own per case, since the windows and the quitting flag of one case would
    // otherwise decide the next.
    auto registry = std::make_shared<WindowRegistry>();
    std::shared_ptr<LaunchpadWindowController> main;
    std::shared_ptr<LoginWebWindowController> login;
    if (c.withMain) {
      main = LaunchpadWindowController::create(*ui_, "/opt/nb/UI");
      main->setEventGate(test::everyPage());
      registry->setMainWindow(main);
      names_[&ui_->lastWindow()] = "M";
    }
    if (c.withLogin) {
      login = LoginWebWindowController::create(*ui_, "/opt/nb/UI", [](int) {});
      login->setEventGate(test::everyPage());
      registry->setLoginWindow(login);
      names_[&ui_->lastWindow()] = "L";
    }
    bool quit = false;
    registry->onMenuQuitAppClicked(c.state, [&] { quit = true; });
    EXPECT_EQ(quit, c.quitNow);
    // The flag follows the decision: set when quitting at once, still unset while the question is
    // open.
    EXPECT_EQ(registry->bOut(), c.quitNow);
    std::string asked;
    std::string detail;
    for (const auto& window : ui_->windows()) {
      for (const auto& e : window->events()) {
        if (e.name != "QuitNotice") continue;
        asked += names_[window.get()];
        detail = e.detail;
      }
      window->clearEvents();
    }
    EXPECT_EQ(asked, c.asked);
    // When it quits at once no notice is sent, so there is no detail to compare.
    if (!c.quitNow) {
      EXPECT_EQ(detail, c.detail);
    }
    // A signed-in user is asked in the main window, which must also have been brought forward so
    // that the question is seen.
    if (main && c.state.bLogin && !c.quitNow) {
      EXPECT_GT(static_cast<FakeUiWindow&>(*main->window()).presents(), 0);
    }
  }
}

// One start() call makes the same registry reachable in two ways, as the directory the application
// state asks and as the registry itself. The test goes through both lookups and then uses the
// directory to find a window and to send to it.
TEST_F(WindowRegistryTest, StartRegistersTheSeamsTheApplicationStateUses) {
  auto registry = WindowRegistry::start();
  auto main = LaunchpadWindowController::create(*ui_, "/opt/nb/UI");
  main->setEventGate(test::everyPage());
  names_[&ui_->lastWindow()] = "M";
  registry->setMainWindow(main);
  registry->setCurrent(4, "/a", main->hwnd());
  EXPECT_EQ(currentWindowDirectory("test").get(), registry.get());
  EXPECT_EQ(currentWindowRegistry("test"), registry);
  const auto found = currentWindowDirectory("test")->windowsShowing(4, "/a");
  ASSERT_EQ(found.size(), 1u);
  // The directory hands out base pointers, so the controller is converted first and both sides
  // compare the same base address.
  EXPECT_EQ(found[0].get(), static_cast<BaseWebWindowController*>(main.get()));
  currentWindowDirectory("test")->sendToMain(*PageEvent::fromJsonText("LoadFinish", "{}"), false);
  EXPECT_TRUE(static_cast<FakeUiWindow&>(*main->window()).events().empty());  // posted
  // reached() runs the main thread's queue, and only then does the posted event show up.
  EXPECT_EQ(reached("LoadFinish"), "M");
  // Both registrations live outside the fixture, whose TearDown clears only the relay, so the test
  // takes them back itself.
  setWindowDirectory(nullptr);
  setWindowRegistry(nullptr);
}

// The text becomes a JSON string with its quotes, so the brackets and semicolons in it stay data
// when the event is put into a script.
TEST_F(WindowRegistryTest, PostMessageTextArrivesAsOneString) {
  openAll();
  registry_->PostMessage("1);alert(1);(", "launchpad");
  // Window 0 is the main window, which openAll makes first. Its events are read without pumping,
  // so this delivery has already happened when the call returns.
  const auto events = ui_->windows()[0]->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].detail, R"("1);alert(1);(")");
}

// A and C are open and would get a delivered gCloseWindow, yet these relays send nothing at all
// when there is no main window.
TEST_F(WindowRegistryTest, RelaysNeedAMainWindow) {
  openAll(false);
  registry_->closeWindowsForLaunchpad(5);
  EXPECT_EQ(reached("gCloseWindow"), "");
  registry_->gCloseCurrentPath(R"({"mount_id":7})");
  EXPECT_EQ(reached("gCloseCurrentPath"), "");
}

// Kind and key together identify a window. The four asks give three windows, because only the
// second repeats both parts of the first.
TEST_F(WindowRegistryTest, ReusesABrowserWindowByKindAndKey) {
  auto a = registry_->getBrowserWebWindowController(*ui_, "sole", "k");
  EXPECT_EQ(registry_->getBrowserWebWindowController(*ui_, "sole", "k"), a);
  EXPECT_NE(registry_->getBrowserWebWindowController(*ui_, "child", "k"), a);
  EXPECT_NE(registry_->getBrowserWebWindowController(*ui_, "sole", "k2"), a);
  EXPECT_EQ(registry_->browserWindows().size(), 3u);
  // Each new window got its page bridge.
  EXPECT_EQ(ui_->lastWindow().userScripts().size(), 1u);
  // Closed, it leaves the list and the next ask makes a new one.
  a->window()->close();
  // The window's close alone takes it off the list, though the test still holds the controller.
  // Holding it also keeps its address in use, so the next comparison can't be fooled by a reused
  // one.
  EXPECT_EQ(registry_->browserWindows().size(), 2u);
  EXPECT_NE(registry_->getBrowserWebWindowController(*ui_, "sole", "k"), a);
}

// The main window is set current after D but still comes first; the browsers follow in the order
// they were made. A is among the three because openAll gave it library 7, but it has no folder
// set, so asking for "/docs" leaves it out.
TEST_F(WindowRegistryTest, CheckCurrentPutsTheMainWindowFirst) {
  openAll();
  auto extra = registry_->getBrowserWebWindowController(*ui_, "sole", "D");
  registry_->setCurrent(7, "/docs", extra->hwnd());
  registry_->setCurrent(7, "/docs", main_->hwnd());
  const auto all = registry_->checkCurrent(7);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], main_);
  EXPECT_EQ(all[1], registry_->browserWindows()[0]);
  EXPECT_EQ(all[2], extra);
  const auto folder = registry_->checkCurrent(7, "/docs");
  ASSERT_EQ(folder.size(), 2u);
  EXPECT_EQ(folder[0], main_);
  EXPECT_EQ(folder[1], extra);
}

TEST_F(WindowRegistryTest, AnyPageOpenAnswersForThePagesABroadcastReaches) {
  EXPECT_FALSE(registry_->anyPageOpen());
  openAll(false);
  EXPECT_TRUE(registry_->anyPageOpen());
  // A copy of the list, so indexes 0 and 2 still mean A and C after windows have closed and left
  // the registry's own list.
  const auto browsers = registry_->browserWindows();  // A, B, C
  browsers[0]->window()->close();
  EXPECT_TRUE(registry_->anyPageOpen()) << "C shows library 9";
  browsers[2]->window()->close();
  EXPECT_FALSE(registry_->anyPageOpen())
      << "the sign-in window, B (no library) and the update window take no library event";
  main_ = LaunchpadWindowController::create(*ui_, "/opt/nb/UI");
  registry_->setMainWindow(main_);
  // The main window counts by itself, whatever library it shows and although no event gate was set
  // on it.
  EXPECT_TRUE(registry_->anyPageOpen());
}

// The quitting flag freezes the list: the closed window stays in it, where without the flag
// closing removes it.
TEST_F(WindowRegistryTest, NothingChangesWhileQuitting) {
  auto a = registry_->getBrowserWebWindowController(*ui_, "sole", "k");
  registry_->setBOut(true);
  a->window()->close();
  EXPECT_EQ(registry_->browserWindows().size(), 1u);
}

}  // namespace
}  // namespace nb::bridge
