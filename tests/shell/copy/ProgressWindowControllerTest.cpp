// The copy progress window over the copy windows double: its labels, its
// end at 100 %, and closes and cancels that stop one copy and no other.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/util/UtilDesktop.h"
#include "shell/copy/ProgressWindowController.h"
#include "shell/windows/AppWindows.h"
#include "shell/windows/LaunchpadWindowController.h"
#include "support/FakeCopyWindows.h"
#include "support/FakeUi.h"
#include "support/PumpMainThread.h"
#include "support/TempHome.h"

namespace nb::test {
namespace {

// The main window only.
class MainOnly final : public AppWindows {
 public:
  // Passing null makes mainWindow() return null, so the same class could also stand for a client
  // without a main window.
  explicit MainOnly(std::shared_ptr<LaunchpadWindowController> main) : main_(std::move(main)) {}
  std::shared_ptr<LoginWebWindowController> loginWindow(bool) override { return nullptr; }
  std::shared_ptr<LaunchpadWindowController> mainWindow(bool) override { return main_; }
  std::vector<std::shared_ptr<BrowserWebWindowController>> browserWindows() override { return {}; }
  // Runs `quit` at once, whatever the flags and the count say: no question holds a test up.
  void askQuit(bool, bool, std::int64_t, const std::function<void()>& quit) override { quit(); }

 private:
  std::shared_ptr<LaunchpadWindowController> main_;
};

// The progress window needs a registered main window, its parent and the one whose input it takes
// away. SetUp supplies that window through MainOnly. Each test then drives the copy by hand,
// through the size of a file on disk or through the job's own state.
class ProgressWindowControllerTest : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    pumpMainThread();
    main_ = std::make_shared<LaunchpadWindowController>(ui_->makeWebWindow({}));
    setAppWindows(std::make_shared<MainOnly>(main_));
  }
  void TearDown() override {
    for (std::size_t i = 0; i < windows_->progress().size(); ++i) {
      // progress() keeps the records of closed windows too, so an index may have no live window
      // left; the null check passes over those.
      if (auto* window = windows_->progressWindow(i)) window->userClose();
    }
    // Work queued by the closes runs here, while the main window is still registered; the next
    // line takes it away.
    pumpMainThread();
    setAppWindows(nullptr);
    TempHome::TearDown();
  }

  std::string at(const std::string& name) const { return (root() / name).string(); }
  // A job of one file of `size` bytes whose destination holds `present` bytes.
  std::shared_ptr<CopyJob> fileJob(const std::string& name, std::uint64_t size,
                                   std::size_t present) {
    // The bytes on disk stand for what the copier has written so far. Opening truncates the file,
    // so a second write to the same name sets a new size instead of adding to the old one.
    std::ofstream(at(name), std::ios::binary) << std::string(present, 'x');
    CopyItem item;
    item.oldpath = "/home/user/" + name;
    item.newpath = at(name);
    item.webpath = "/lib/" + name;
    // The total is independent of the bytes present: a size of 10 with 4 bytes written is a copy
    // at 40 %.
    item.sumsize = size;
    return std::make_shared<CopyJob>(std::vector<CopyItem>{item});
  }
  bool closedWithin(std::size_t index) {
    return pumpMainThreadUntil([&] { return windows_->progress().at(index).closed; });
  }

  ScopedFakeUi ui_;
  ScopedFakeCopyWindows windows_;
  std::shared_ptr<LaunchpadWindowController> main_;
};

TEST_F(ProgressWindowControllerTest, LabelsNameOneFileOrCountTheItems) {
  const auto one = fileJob("a.txt", 10, 0);
  const ui::ProgressLabels single = ProgressWindowController::labelsFor(*one);
  EXPECT_EQ(single.title, "Copying");
  EXPECT_EQ(single.action, "Copying “a.txt”");
  EXPECT_EQ(single.icon, Util::iconFromFileType("a.txt"));
  EXPECT_EQ(single.cancelTooltip, "Stop Copying");

  // Blank items are enough, since the text for several items uses their count and not their names.
  CopyJob three({CopyItem{}, CopyItem{}, CopyItem{}});
  EXPECT_EQ(ProgressWindowController::labelsFor(three).action, "Copying 3 items");
}

TEST_F(ProgressWindowControllerTest, AnEmptyListOpensNoWindow) {
  EXPECT_EQ(ProgressWindowController::startCopy(std::make_shared<CopyJob>(std::vector<CopyItem>{})),
            nullptr);
  EXPECT_TRUE(windows_->progress().empty());
}

TEST_F(ProgressWindowControllerTest, AFinishedCopyClosesItsWindowAndGivesInputBack) {
  const auto job = fileJob("a.txt", 10, 4);
  ProgressWindowController::startCopy(job);
  // A copy of the record at this moment. Later reports do not reach it, which is why the checks
  // below read progress() again.
  ProgressRecord shown = windows_->progress().at(0);
  EXPECT_TRUE(shown.shown);
  EXPECT_EQ(shown.parent, main_->window().get());
  ASSERT_FALSE(shown.percents.empty());
  EXPECT_EQ(shown.percents.front(), std::nullopt) << "bar hidden until the first report";
  EXPECT_FALSE(main_->window()->inputEnabled());

  ASSERT_TRUE(pumpMainThreadUntil([&] {
    // The first entry is the empty one for the hidden bar, so a size above 1 means a real report
    // has come in: 4 of 10 bytes give 40.
    const auto percents = windows_->progress().at(0).percents;
    return percents.size() > 1 && percents.back() == 40;
  }));
  EXPECT_EQ(windows_->progress().at(0).lastText, "40 %");
  // Growing the file to its full 10 bytes is what ends this copy; markDone() is not called.
  std::ofstream(at("a.txt"), std::ios::binary) << std::string(10, 'x');
  ASSERT_TRUE(closedWithin(0));
  EXPECT_EQ(windows_->progress().at(0).percents.back(), 100);
  EXPECT_TRUE(main_->window()->inputEnabled());
  EXPECT_FALSE(job->isCancelled()) << "closing after the end stops nothing";
}

TEST_F(ProgressWindowControllerTest, ClosingOneOfTwoCopiesStopsOnlyThatOne) {
  // Both destinations stay empty, so neither copy can reach its end by itself during the test.
  const auto first = fileJob("a.bin", 100, 0);
  const auto second = fileJob("b.bin", 100, 0);
  ProgressWindowController::startCopy(first);
  ProgressWindowController::startCopy(second);
  windows_->progressWindow(0)->userClose();
  EXPECT_TRUE(first->isCancelled());
  EXPECT_FALSE(second->isCancelled());
  EXPECT_FALSE(windows_->progress().at(1).closed);
  // Input comes back with the last progress window and not with the first one closed.
  EXPECT_FALSE(main_->window()->inputEnabled()) << "the other copy's window is still up";

  // The button does two things at once: it cancels the job and closes the window, with no pump in
  // between.
  windows_->progressWindow(1)->pressCancel();
  EXPECT_TRUE(second->isCancelled());
  EXPECT_TRUE(windows_->progress().at(1).closed);
  EXPECT_TRUE(main_->window()->inputEnabled());
}

TEST_F(ProgressWindowControllerTest, AFailedItemStillEndsTheWindowAtHundred) {
  const auto job = fileJob("never.bin", 100, 0);  // the copy of it failed
  ProgressWindowController::startCopy(job);
  // The file still holds 0 of 100 bytes, so its size can never bring the window to 100; the job's
  // done state has to.
  job->markDone();
  ASSERT_TRUE(closedWithin(0));
  EXPECT_EQ(windows_->progress().at(0).percents.back(), 100);
  EXPECT_FALSE(job->isCancelled());
}

// The monitor measured before the copier ended and reports after it: the
// window still ends at 100, not at that stale figure.
TEST_F(ProgressWindowControllerTest, AReportMeasuredBeforeTheEndStillEndsAtHundred) {
  const auto job = fileJob("late.bin", 100, 0);
  const auto controller = ProgressWindowController::startCopy(job);
  job->markDone();
  // Calls the report directly, with 0 as the old figure. The job is already done, so the window
  // shows 100 and is closed by the time the call returns.
  controller->updateCopyProgress(0);
  EXPECT_TRUE(windows_->progress().at(0).closed);
  EXPECT_EQ(windows_->progress().at(0).percents.back(), 100);
}

}  // namespace
}  // namespace nb::test
