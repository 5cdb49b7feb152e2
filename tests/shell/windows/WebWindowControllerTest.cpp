// The common part of the web windows: the event channel's text handling,
// the first load, file drops and the drag-out end.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/windows/BrowserWebWindowController.h"
#include "shell/windows/PageEventText.h"
#include "shell/windows/WebWindowController.h"
#include "support/FakeAppState.h"
#include "support/FakeUi.h"
#include "support/ManualClock.h"
#include "support/PumpMainThread.h"

namespace nb::test {
namespace {

TEST(PageEventTextTest, TextBecomesJsonNeverScript) {
  struct Case {
    const char* text;
    std::optional<std::string> detail;
  };
  const std::vector<Case> cases = {
      {R"({"a": [1, 2]})", R"({"a":[1,2]})"},  // re-written by our writer
      {"[1,2]", "[1,2]"},
      {"102", R"("102")"},  // not an object or array: one string
      {R"(");alert(1);(")", R"("\");alert(1);(\"")"},
      {"{\"open\":", R"("{\"open\":")"},
      {"", std::nullopt},  // nothing to raise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto event = pageEventFromText("PostMessage", c.text);
    ASSERT_EQ(event.has_value(), c.detail.has_value());
    if (event) {
      EXPECT_EQ(event->detail(), *c.detail);
    }
  }
  EXPECT_FALSE(pageEventFromText("bad name();", "{}"));
}

class WebWindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pumpMainThread();
    app_->setLanguage("en-us");
    controller_ = BrowserWebWindowController::create(*ui_, "child", "key");
  }
  void TearDown() override {
    controller_.reset();
    pumpMainThread();
  }
  FakeUiWindow& window() { return ui_->lastWindow(); }

  ScopedAppState app_;
  ScopedFakeUi ui_;
  std::shared_ptr<BrowserWebWindowController> controller_;
};

TEST_F(WebWindowControllerTest, FirstReloadLoadsLaterOnesOnlyWhenAsked) {
  controller_->reload(false);
  EXPECT_TRUE(window().loads().empty()) << "no address yet";
  controller_->setStrUrl("file:///ui/index.html#/setting/account");
  controller_->setStrUrl("");  // ignored
  controller_->reload(false);
  controller_->reload(false);
  ASSERT_EQ(window().loads().size(), 1U);
  EXPECT_EQ(window().loads()[0].url, "file:///ui/index.html#/setting/account");
  EXPECT_EQ(window().loads()[0].acceptLanguage, "en-us");
  EXPECT_EQ(window().reloads(), 0);
  controller_->reload(true);
  EXPECT_EQ(window().reloads(), 1);
  EXPECT_TRUE(controller_->alreadyload());
}

TEST_F(WebWindowControllerTest, DropIsStoredInOrderAndReadOnce) {
  EXPECT_EQ(controller_->dragInformation(), std::nullopt);
  window().dropFiles({"/home/u/c.txt", "/home/u/a b.txt", "/home/u/b.txt"}, 12.5, 40);
  EXPECT_EQ(controller_->dragInformation(),
            R"({"list":[{"path":"/home/u/c.txt"},{"path":"/home/u/a b.txt"},)"
            R"({"path":"/home/u/b.txt"}],"x":12.5,"y":40})");
  EXPECT_EQ(controller_->dragInformation(), std::nullopt) << "read once";

  window().dropFiles({"/x"}, 1, 2);
  window().dropFiles({}, 3, 4);  // a drop without files leaves the last one
  EXPECT_EQ(controller_->dragInformation(), R"({"list":[{"path":"/x"}],"x":1,"y":2})");
}

TEST_F(WebWindowControllerTest, DragOutEndGoesToItsTargetOnce) {
  using End = ui::DragOutEnd;
  std::vector<std::string> ends;
  window().endDragOut(End::Elsewhere, "/home/u/Desktop");
  EXPECT_TRUE(ends.empty()) << "no items handed over: nothing to do";

  const auto target = [&ends] {
    return WebWindowController::DragOutTarget{
        [&ends](const std::string& folder) { ends.push_back("folder " + folder); },
        [&ends] { ends.push_back("other"); }};
  };
  controller_->setDragOutTarget(target());
  window().endDragOut(End::Elsewhere, "/home/u/Desktop");
  window().endDragOut(End::Elsewhere, "/home/u/Desktop");
  controller_->setDragOutTarget(target());
  window().endDragOut(End::Elsewhere);
  EXPECT_EQ(ends, (std::vector<std::string>{"folder /home/u/Desktop", "other"}));
}

TEST_F(WebWindowControllerTest, ItemsServeOnlyADragBegunSoonAfterThem) {
  using End = ui::DragOutEnd;
  const auto clock = std::make_shared<ManualClock>();
  ScopedClockOverride useClock(clock);
  struct Case {
    std::chrono::milliseconds handedOverBefore;  // the items, before the drag began
    std::vector<std::string> ran;
  };
  const std::vector<Case> cases = {
      {std::chrono::milliseconds(0), {"folder /f"}},
      {WebWindowController::kDragItemsBound, {"folder /f"}},
      // Left by a drag that never began: a drag of anything else carries none.
      {WebWindowController::kDragItemsBound + std::chrono::milliseconds(1), {}},
      {std::chrono::hours(1), {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ran;
    controller_->setDragOutTarget({[&ran](const std::string& f) { ran.push_back("folder " + f); },
                                   [&ran] { ran.push_back("other"); }});
    controller_->set_dragitems({drag_item{}});
    window().setDragOutFiles({"/tmp/cached.txt"});
    window().setDirectSaveName("b.txt");
    clock->advance(c.handedOverBefore);
    window().beginDragOut();
    const bool kept = !c.ran.empty();
    EXPECT_EQ(controller_->dragitems().size(), kept ? 1u : 0u) << c.handedOverBefore.count();
    EXPECT_EQ(window().dragOutFiles().size(), kept ? 1u : 0u) << c.handedOverBefore.count();
    EXPECT_EQ(window().directSaveName().empty(), !kept) << c.handedOverBefore.count();
    clock->advance(std::chrono::minutes(1));  // a long drag keeps what it began with
    window().endDragOut(End::Elsewhere, "/f");
    EXPECT_EQ(ran, c.ran) << c.handedOverBefore.count();
  }
  window().beginDragOut();  // no items at all
  EXPECT_TRUE(controller_->dragitems().empty());
}

TEST_F(WebWindowControllerTest, OnlyADropElsewhereRunsTheTargetAndEveryDragEndsIt) {
  using End = ui::DragOutEnd;
  struct Case {
    End end;
    std::vector<std::string> ran;
  };
  const std::vector<Case> cases = {
      {End::Elsewhere, {"other"}},
      {End::Cancelled, {}},  // Escape: nothing is fetched
      {End::Inside, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ran;
    controller_->setDragOutTarget({[&ran](const std::string&) { ran.push_back("folder"); },
                                   [&ran] { ran.push_back("other"); }});
    controller_->set_dragitems({drag_item{}});
    window().setDragOutFiles({"/tmp/cached.txt"});
    window().endDragOut(c.end);
    EXPECT_EQ(ran, c.ran) << static_cast<int>(c.end);
    EXPECT_TRUE(controller_->dragitems().empty()) << static_cast<int>(c.end);
    EXPECT_TRUE(window().dragOutFiles().empty()) << static_cast<int>(c.end);
    // The next drag, of something else, finds nothing of this one.
    window().endDragOut(End::Elsewhere);
    EXPECT_EQ(ran, c.ran) << static_cast<int>(c.end);
  }
}

// Events carry library paths and account data: only a page the gate lets
// in gets them, and a worker whose event was dropped goes on.
TEST_F(WebWindowControllerTest, EventsReachOnlyAPageTheGateLetsIn) {
  struct Case {
    std::optional<std::string> ours;  // the gate's pages; none: no gate
    std::string shown;
    bool reached;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "file:///opt/nb/UI/index.html", false},
      {"file:///opt/nb/UI/", "file:///opt/nb/UI/index.html#/files", true},
      {"file:///opt/nb/UI/", "https://elsewhere.example/index.html", false},
      {"file:///opt/nb/UI/", "file:///opt/nb/UIx/index.html", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    controller_->setEventGate(c.ours ? pagesUnder(*c.ours) : ui::EventGate{});
    window().load(c.shown, std::nullopt);
    window().clearEvents();
    controller_->setCustomEvent("PostMessage", R"({"from":"main"})");
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      controller_->setCustomEvent("PostMessage", R"({"from":"worker"})");
      returned = true;
    });
    EXPECT_TRUE(pumpMainThreadUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(window().events().size(), c.reached ? 2U : 0U);
  }
}

TEST_F(WebWindowControllerTest, EventsFromWorkersArriveInOrderAfterTheScriptRan) {
  controller_->setEventGate(pagesUnder(""));
  constexpr int kEvents = 20;
  std::atomic<int> returned{0};
  std::thread worker([&] {
    for (int i = 0; i < kEvents; ++i) {
      controller_->setCustomEvent("PostMessage", "{\"n\":" + std::to_string(i) + "}");
      // Returning means the page has it.
      if (window().events().size() != static_cast<std::size_t>(i + 1)) return;
      ++returned;
    }
  });
  ASSERT_TRUE(pumpMainThreadUntil([&] { return window().events().size() == kEvents; }));
  worker.join();
  EXPECT_EQ(returned.load(), kEvents);
  const auto events = window().events();
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_EQ(events[i].detail, "{\"n\":" + std::to_string(i) + "}");
  }
}

}  // namespace
}  // namespace nb::test
