// Page calls through the window double: checks, threads, answers.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "bridge/dispatch/NBWebViewDelegate.h"
#include "bridge/dispatch/PageHandlers.h"
#include "bridge/dispatch/jsFunction.h"
#include "bridge/script/ClientScript.h"
#include "foundation/json/Json.h"
#include "shell/windows/BrowserWebWindowController.h"
#include "support/FakeAppState.h"
#include "support/FakeUi.h"
#include "support/LogCapture.h"
#include "support/PumpMainThread.h"

namespace nb::bridge {
namespace {

using test::FakeUiWindow;

// Lies inside the trusted folder /opt/nb/UI. It is both the page loaded in the view and the
// default sender of a call.
constexpr const char* kPage = "file:///opt/nb/UI/index.html";

// Plays the page's side of the bridge. A test registers a handler by function name, posts the
// message the page script would send, lets the operation queue and then the main thread run, and
// reads the answers that the window double recorded. The two waits are separate because a body may
// run on the queue while its answer is delivered on the main thread.
class NBWebViewDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::pumpMainThread();
    controller_ = BrowserWebWindowController::create(*ui_, "sole", "");
    // Taken right after the create call, since a later window would become the last one.
    window_ = &ui_->lastWindow();
    bridge_ = NBWebViewDelegate::install(controller_, TrustedOrigins({"/opt/nb/UI"}, {}));
    // The view itself has to show a trusted page; a call is dropped when it shows another site,
    // even if the message names a trusted sender.
    controller_->setStrUrl(kPage);
    controller_->reload(false);
  }
  void TearDown() override {
    // Handlers are registered by name outside this fixture, so those added by a test are removed
    // here and cannot answer calls in the next one. The queue is drained before the last pump,
    // because finished bodies may still leave answers for the main thread.
    for (const char* name : handled_) setPageHandler(name, nullptr);
    jsFunction::sharedInstance().operationQueue().waitUntilAllOperationsAreFinished();
    test::pumpMainThread();
  }

  void handle(const char* name, PageHandler handler) {
    setPageHandler(name, std::move(handler));
    handled_.push_back(name);
  }
  // What the page script would post for the call.
  std::string body(const std::string& fn, const JsonValue& args, const char* cb,
                   const std::string& token = {}) {
    // An empty token means the real one of this bridge, so a test passes a token only to send a
    // wrong one. A null callback becomes JSON null.
    return JSONString(JsonValue::object({{"token", token.empty() ? bridge_->token() : token},
                                         {"fn", fn},
                                         {"args", args},
                                         {"cb", cb ? JsonValue(cb) : JsonValue()}}))
        .value();
  }
  void call(const std::string& fn, const char* json, const char* cb, const char* uri = kPage) {
    // The JSON is passed as one text argument, not as a nested object. A failed assertion here
    // leaves only this helper; the test itself goes on.
    ASSERT_TRUE(window_->postMessage(std::string(kMessageHandler),
                                     body(fn, JsonValue::array({JsonValue(json)}), cb), uri));
  }
  // The answers handed to the page, as (callback id, answer text).
  std::vector<std::pair<std::string, std::string>> answers() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : window_->functionCalls()) {
      // The script body is the same for every answer, and the id and text travel in the argument.
      // Answer text is therefore data and is not pasted into code.
      EXPECT_EQ(f.body, resolveFunctionBody(TrustedOrigins({"/opt/nb/UI"}, {})));
      const JsonValue m = objectFromJSONString(f.argument).value();
      out.emplace_back(std::string(m["id"].asString()), std::string(m["answer"].asString()));
    }
    return out;
  }

  test::ScopedAppState app_;
  test::ScopedFakeUi ui_;
  std::shared_ptr<BrowserWebWindowController> controller_;
  FakeUiWindow* window_ = nullptr;
  std::shared_ptr<NBWebViewDelegate> bridge_;
  std::vector<const char*> handled_;
};

TEST_F(NBWebViewDelegateTest, InstallsTheScriptForTrustedPagesOnly) {
  ASSERT_EQ(window_->userScripts().size(), 1u);
  EXPECT_EQ(window_->userScripts()[0],
            clientScript(bridge_->token(), TrustedOrigins({"/opt/nb/UI"}, {})));
  EXPECT_EQ(bridge_->token().size(), 32u);
  auto other = BrowserWebWindowController::create(*ui_, "sole", "2");
  auto otherBridge = NBWebViewDelegate::install(other, TrustedOrigins({"/opt/nb/UI"}, {}));
  // Each window gets its own token, even with the same kind and the same trusted folder, so one
  // page's token does not work in another.
  EXPECT_NE(otherBridge->token(), bridge_->token());
}

TEST_F(NBWebViewDelegateTest, AnswersReachTheCallbackAsTextAfterTheCall) {
  struct Case {
    const char* fn;
    const char* answer;
    std::optional<std::string> delivered;  // nothing: no callback call
  };
  // An empty answer depends on the function: gGetUrl delivers a success status in its place, while
  // gGetFileListByTime makes no callback at all. The gGetEnt text would break out of a quoted
  // script string, so it has to arrive unchanged.
  const std::vector<Case> cases = {
      {"gGetNetworkStatus", "1", "1"},
      {"gGetUrl", "", R"({"error":0,"message":""})"},
      {"gGetLogo", "/opt/logo.png", "/opt/logo.png"},
      {"gGetEnt", "\");alert(1);(\"", "\");alert(1);(\""},
      {"gGetFileListByTime", "", std::nullopt},
      {"gCache", "{}", "{}"},
  };
  for (const Case& c : cases) {
    handle(c.fn, [answer = std::string(c.answer)](const PageCall&, WebWindowController&) {
      return std::optional<std::string>(answer);
    });
    window_->functionCalls();
    // The record of calls grows over all cases, so each case compares with the count before it:
    // one more when an answer is due, the same when none is.
    const std::size_t before = window_->functionCalls().size();
    call(c.fn, "{}", "p_1");
    // Nothing may be delivered before postMessage returns, whichever thread runs the body.
    EXPECT_EQ(window_->functionCalls().size(), before) << c.fn << ": answered inside the call";
    jsFunction::sharedInstance().operationQueue().waitUntilAllOperationsAreFinished();
    test::pumpMainThread();
    const auto got = answers();
    if (c.delivered) {
      ASSERT_EQ(got.size(), before + 1) << c.fn;
      EXPECT_EQ(got.back(), (std::pair<std::string, std::string>{"p_1", *c.delivered})) << c.fn;
    } else {
      EXPECT_EQ(got.size(), before) << c.fn;
    }
  }
}

TEST_F(NBWebViewDelegateTest, ArgumentsArriveAsTextsAndMissingOnesAsNone) {
  std::vector<std::optional<std::string>> seen;
  handle("gDialogAction", [&](const PageCall& c, WebWindowController&) {
    seen = c.args;
    return std::optional<std::string>("1");
  });
  ASSERT_TRUE(window_->postMessage(
      std::string(kMessageHandler),
      body("gDialogAction", JsonValue::array({JsonValue("open"), JsonValue()}), "p_2"), kPage));
  // Read without any wait, so this function's body must have run inside postMessage. The JSON null
  // arrives as no value, not as an empty text or the word null.
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"open", std::nullopt}));
}

TEST_F(NBWebViewDelegateTest, MessagesWithoutTheTokenOrFromElsewhereAreDropped) {
  int calls = 0;
  handle("gGetUrl", [&](const PageCall&, WebWindowController&) {
    ++calls;
    return std::optional<std::string>("1");
  });
  const std::string handler(kMessageHandler);
  const JsonValue args = JsonValue::array({JsonValue("{}")});
  // Each message breaks one condition: a wrong token, a foreign site, a local file outside the
  // trusted folder, a name that is no page function, and a body that is not JSON. toString is a
  // name every script object inherits, so a careless lookup would find it.
  window_->postMessage(handler, body("gGetUrl", args, "p_1", "0000"), kPage);
  window_->postMessage(handler, body("gGetUrl", args, "p_1"), "https://elsewhere.test/");
  window_->postMessage(handler, body("gGetUrl", args, "p_1"), "file:///tmp/index.html");
  window_->postMessage(handler, body("toString", args, "p_1"), kPage);
  window_->postMessage(handler, "not json", kPage);
  EXPECT_EQ(calls, 0);
  // The view itself moved to a page of its own choosing.
  controller_->window()->load("https://elsewhere.test/", std::nullopt);
  // The token and the stated sender are both right here; the call is refused because of the page
  // the view shows now.
  window_->postMessage(handler, body("gGetUrl", args, "p_1"), kPage);
  EXPECT_EQ(calls, 0);
  controller_->window()->load(kPage, std::nullopt);
  window_->postMessage(handler, body("gGetUrl", args, "p_1"), kPage);
  // The same message works once the view is back on a trusted page, which shows that the handler
  // was in place and that the drops came from the checks.
  EXPECT_EQ(calls, 1);
}

TEST_F(NBWebViewDelegateTest, AFourthQueuedCallWaitsForOneOfThree) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int started = 0;
  bool release = false;
  handle("gCopy", [&](const PageCall&, WebWindowController&) {
    std::unique_lock lock(mutex);
    ++running;
    ++started;
    changed.notify_all();
    // Waiting gives up the mutex, so other bodies can enter and be counted while this one is held.
    changed.wait(lock, [&] { return release; });
    --running;
    return std::optional<std::string>("{}");
  });
  for (const char* cb : {"a_1", "a_2", "a_3", "a_4"}) call("gCopy", "{}", cb);
  {
    std::unique_lock lock(mutex);
    // The wait ends when three bodies have started, or after 10 s if fewer do, so a stuck queue
    // fails the test instead of hanging it.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return started == 3; }));
  }
  // A fourth body that wrongly started would need a moment to show itself; after the pause the
  // count must still be 3.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, 3);
    release = true;
  }
  changed.notify_all();
  jsFunction::sharedInstance().operationQueue().waitUntilAllOperationsAreFinished();
  test::pumpMainThread();
  // The fourth call was only held back, not lost: once the others are released it runs and answers
  // too.
  EXPECT_EQ(started, 4);
  EXPECT_EQ(answers().size(), 4u);
}

TEST_F(NBWebViewDelegateTest, StubRulesAndThrowingBodies) {
  test::LogCapture log;
  int bodies = 0;
  auto count = [&](const PageCall&, WebWindowController&) {
    ++bodies;
    return std::optional<std::string>("{}");
  };
  handle("gEditorSave", count);
  handle("gSetUserInfo", count);
  handle("gGetEnts", [](const PageCall&, WebWindowController&) -> std::optional<std::string> {
    throw std::runtime_error("boom");
  });
  app_->setLoginFinish(false);
  call("gEditorSave", "{}", "e_1");  // before sign-in: ignored
  call("gSetUserInfo", "{}", "e_2");  // runs, never answers
  call("gGetEnts", "{}", "e_3");
  jsFunction::sharedInstance().operationQueue().waitUntilAllOperationsAreFinished();
  test::pumpMainThread();
  // Of the three calls only gSetUserInfo reaches the counting body: gEditorSave is skipped before
  // sign-in and gGetEnts has its own body, which throws. The value returned for gSetUserInfo is
  // discarded, and the exception is logged without an answer, so the page receives nothing.
  EXPECT_EQ(bodies, 1);
  EXPECT_TRUE(answers().empty());
  EXPECT_NE(log.text().find("exception: boom"), std::string::npos);
  app_->setLoginFinish(true);
  call("gEditorSave", "{}", "e_4");
  jsFunction::sharedInstance().operationQueue().waitUntilAllOperationsAreFinished();
  test::pumpMainThread();
  // The same gEditorSave call runs once sign-in is finished, raising the count from 1 to 2 and
  // giving the first answer.
  EXPECT_EQ(bodies, 2);
  EXPECT_EQ(answers().size(), 1u);
}

TEST_F(NBWebViewDelegateTest, FunctionsWithoutABodyAnswerTheFailureStatus) {
  // Whatever start-up registered elsewhere, these two have no body here.
  for (const char* name : {"gGetShortcuts", "gGetUpload"}) setPageHandler(name, nullptr);
  call("gGetShortcuts", "{}", "u_1");
  call("gGetUpload", "{}", "u_2");
  jsFunction::sharedInstance().operationQueue().waitUntilAllOperationsAreFinished();
  test::pumpMainThread();
  const auto got = answers();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& [id, text] : got) {
    // A call without a body still gets a reply, with error 1, so a page waiting for its callback
    // is not left hanging.
    EXPECT_EQ(objectFromJSONString(text).value()["error"].asInt64(), 1) << id;
  }
}

TEST_F(NBWebViewDelegateTest, AnAnswerGoesOnlyToThePageLoadThatAsked) {
  handle("gGetUrl", [](const PageCall&, WebWindowController&) {
    return std::optional<std::string>("1");
  });
  struct Case {
    const char* what;
    std::function<void()> between;  // between the call and its answer
    bool answered;
  };
  const std::vector<Case> cases = {
      {"same page", [] {}, true},
      {"a new document, even of ours", [this] { window_->replacePage(); }, false},
      {"the view shows another site",
       [this] { controller_->window()->load("https://elsewhere.test/", std::nullopt); }, false},
  };
  for (const Case& c : cases) {
    // Every case begins with a fresh load of the trusted page, since the one before may have left
    // the view elsewhere.
    controller_->window()->load(kPage, std::nullopt);
    const std::size_t before = window_->functionCalls().size();
    call("gGetUrl", "{}", "g_1");
    // The answer is still waiting for the main thread at this point, so the page can change before
    // delivery. An answer is tied to the document that asked: replacing it drops the answer even
    // when the new one is trusted too.
    c.between();
    test::pumpMainThread();
    EXPECT_EQ(window_->functionCalls().size(), before + (c.answered ? 1 : 0)) << c.what;
  }
}

TEST_F(NBWebViewDelegateTest, NoAnswerReachesAClosedWindow) {
  handle("gGetUrl", [](const PageCall&, WebWindowController&) {
    return std::optional<std::string>("1");
  });
  call("gGetUrl", "{}", "c_1");
  // Closing comes before the pump, so the pending answer finds its window gone and has to be
  // dropped without a script call.
  controller_->window()->close();
  test::pumpMainThread();
  EXPECT_TRUE(window_->functionCalls().empty());
}

}  // namespace
}  // namespace nb::bridge
