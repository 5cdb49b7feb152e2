/*
 * Runs a handler over real temporary folders and checks which calls reach the recording managers
 * added to it. Changes made on disk pass through the watcher, are gathered into batches and are
 * told to the managers, so the tests wait for calls before they compare them. Other tests cover
 * what events cannot tell: after an overflow or a missing watch the managers are asked for a
 * rescan instead. Managers are added before monitoring starts, and files are written only once the
 * watch stands, unless a test is about the opposite order.
 */
#include "sync/local/Directoryhandler.h"

#include <sys/inotify.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/TempHome.h"
#include "sync/local/RecordingEventTarget.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Compares the whole call text, so "add x" does not match "add x/a.txt".
bool has(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// A handler watching a fresh folder for two managers, as two libraries
// linked at the same folder share one.
class DirectoryhandlerTest : public ::testing::Test {
 protected:
  // Waiting for the watch matters: inotify reports nothing that happened before a watch was set,
  // so a test writing earlier could wait for an event that never comes.
  void SetUp() override {
    base_ = test::makeTempDir("nbhandler");
    root_ = base_ / "root";
    fs::create_directories(root_);
    handler_ = Directoryhandler::initpath(root_.string());
    first_ = std::make_shared<test::RecordingEventTarget>(root_.string());
    second_ = std::make_shared<test::RecordingEventTarget>(root_.string());
    handler_->AddManager(first_);
    handler_->AddManager(second_);
    handler_->startMonitoringThread();
    ASSERT_TRUE(handler_->waitUntilWatching());
  }
  // The handler can be null here, because the deleted-root test lets go of it itself. Monitoring
  // stops before the folder is removed, so the cleanup is not watched.
  void TearDown() override {
    if (handler_) handler_->stopMonitoring();
    handler_.reset();
    fs::remove_all(base_);
  }

  fs::path base_;
  fs::path root_;
  std::shared_ptr<Directoryhandler> handler_;
  std::shared_ptr<test::RecordingEventTarget> first_;
  std::shared_ptr<test::RecordingEventTarget> second_;
};

TEST_F(DirectoryhandlerTest, RootKeepsOneTrailingSlash) {
  EXPECT_EQ(handler_->_srcPath(), root_.string() + "/");
  EXPECT_EQ(Directoryhandler::initpath("/a/b//")->_srcPath(), "/a/b/");
}

// Two creations must not be paired as the halves of one rename, which is what neighbouring ids
// would lead to. Add and update both pass, since the create and the write may arrive in one batch
// or in two.
TEST_F(DirectoryhandlerTest, TwoFilesCreatedTogetherAreTwoAdditions) {
  std::ofstream(root_ / "one.txt") << "1";
  std::ofstream(root_ / "two.txt") << "2";
  ASSERT_TRUE(first_->waitFor([](const auto& calls) { return calls.size() >= 2; }));
  handler_->waitUntilIdle();
  for (const auto& target : {first_, second_}) {
    const auto calls = target->calls();
    EXPECT_GE(calls.size(), 2u);  // a write split over two batches adds an update
    for (const auto& call : calls) EXPECT_EQ(call.find("rename"), std::string::npos) << call;
    EXPECT_TRUE(has(calls, "update one.txt") || has(calls, "add one.txt"));
    EXPECT_TRUE(has(calls, "update two.txt") || has(calls, "add two.txt"));
    EXPECT_TRUE(target->lockErrors().empty());
  }
}

TEST_F(DirectoryhandlerTest, RealRenameAndMoveReachTheirHandlers) {
  fs::create_directories(root_ / "x");
  fs::create_directories(root_ / "y");
  // What a new folder holds before its watch reaches the engine through a
  // scan, not as events: write into them once they are watched.
  ASSERT_TRUE(first_->waitFor([](const auto& c) {
    return (has(c, "add x") || has(c, "update x")) && (has(c, "add y") || has(c, "update y"));
  }));
  handler_->waitUntilIdle();
  std::ofstream(root_ / "x" / "a.txt") << "a";
  // Waiting for the update, not just the add, makes sure the write has been told before the rename
  // starts; otherwise both could land in one batch and change the calls.
  ASSERT_TRUE(first_->waitFor([](const auto& c) { return has(c, "update x/a.txt"); }));
  fs::rename(root_ / "x" / "a.txt", root_ / "x" / "b.txt");
  ASSERT_TRUE(first_->waitFor([](const auto& c) { return has(c, "rename x/a.txt x/b.txt"); }));
  // The same system call now crosses folders, so it is told as a remove with both paths instead of
  // a rename.
  fs::rename(root_ / "x" / "b.txt", root_ / "y" / "b.txt");
  ASSERT_TRUE(first_->waitFor([](const auto& c) { return has(c, "remove x/b.txt y/b.txt"); }));
  handler_->waitUntilIdle();
  EXPECT_EQ(first_->calls(), second_->calls());
}

TEST_F(DirectoryhandlerTest, DeletedRootUnlinksItselfWithoutWaitingForItsQueue) {
  // The manager unlinks the root from inside the batch, dropping the last
  // outside reference: the batch's own reference keeps the handler alive.
  std::weak_ptr<Directoryhandler> weak = handler_;
  first_->onCall("del .", [this] {
    handler_->stopMonitoring();
    handler_.reset();
  });
  fs::remove_all(root_);
  ASSERT_TRUE(first_->waitFor([](const auto& c) { return has(c, "del ."); }));
  ASSERT_TRUE(second_->waitFor([](const auto& c) { return has(c, "del ."); }));
  // Polls for at most 2000 times 5 ms, about ten seconds: the batch may still hold its reference
  // for a moment after the second manager has been told.
  for (int i = 0; i < 2000 && !weak.expired(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(weak.expired());
}

TEST_F(DirectoryhandlerTest, OverflowAsksEveryManagerForARescan) {
  handler_->watcher().simulateOverflow();
  EXPECT_TRUE(first_->waitForRescans(1));
  EXPECT_TRUE(second_->waitForRescans(1));
  EXPECT_FALSE(handler_->checkWatches());  // nothing lacks a watch
}

TEST_F(DirectoryhandlerTest, EventsAfterStopAreDropped) {
  handler_->stopMonitoring();
  std::ofstream(root_ / "late.txt") << "x";
  // Hands a batch straight to the callback, so the test also covers events that were already on
  // their way when monitoring stopped, not only the silent watcher.
  handler_->_SCEventsCallBack({platform::HandlerItem{(root_ / "late.txt").string()}});
  handler_->waitUntilIdle();
  EXPECT_TRUE(first_->calls().empty());
}

TEST(DirectoryhandlerLimitTest, MissingWatchesAskForARescanBeforeEachCycle) {
  const fs::path root = test::makeTempDir("nblimit");
  fs::create_directories(root / "big");
  auto refuse = std::make_shared<std::atomic<bool>>(true);
  platform::FolderWatcher::Options options;
  // Stands in for the system call and fails as inotify does at its watch limit, with -1 and
  // ENOSPC, but only for paths containing "/big". The flag is shared and atomic because the hook
  // outlives this scope's control and may run on another thread.
  options.addWatch = [refuse](int fd, const std::string& path, uint32_t mask) {
    if (*refuse && path.find("/big") != std::string::npos) {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(fd, path.c_str(), mask);
  };
  auto handler = Directoryhandler::initpath(root.string(), std::move(options));
  auto target = std::make_shared<test::RecordingEventTarget>(root.string());
  handler->AddManager(target);
  handler->startMonitoringThread();
  ASSERT_TRUE(handler->waitUntilWatching());
  ASSERT_TRUE(target->waitForRescans(1));  // at once, for the unwatched folder

  EXPECT_TRUE(handler->checkWatches());  // still lacking: asked again
  EXPECT_EQ(target->rescans(), 2);
  *refuse = false;
  // Watched now: one last rescan finds what was made there unwatched.
  EXPECT_TRUE(handler->checkWatches());
  EXPECT_EQ(target->rescans(), 3);
  // With no watch lacking any more the check returns false, and the count stays at three: one at
  // the start, one while refused, one on recovery.
  EXPECT_FALSE(handler->checkWatches());
  EXPECT_EQ(target->rescans(), 3);
  handler->stopMonitoring();
  fs::remove_all(root);
}

TEST(DirectoryhandlerLimitTest, RootMissingAtTheStartIsRescannedWhenItGetsItsWatch) {
  const fs::path base = test::makeTempDir("nbmissing");
  const fs::path root = base / "later";
  auto handler = Directoryhandler::initpath(root.string());
  auto target = std::make_shared<test::RecordingEventTarget>(root.string());
  handler->AddManager(target);
  handler->startMonitoringThread();
  // Succeeds although the root does not exist yet, so a missing root does not block the start.
  ASSERT_TRUE(handler->waitUntilWatching());
  ASSERT_TRUE(target->waitForRescans(1));

  // Made before the watch: no event will ever tell of it.
  fs::create_directories(root);
  std::ofstream(root / "early.txt") << "e";
  EXPECT_TRUE(handler->checkWatches());
  EXPECT_EQ(target->rescans(), 2);
  // Shows that the late watch really works: this file is told by an event, while early.txt can be
  // found only by the rescan.
  std::ofstream(root / "after.txt") << "a";
  EXPECT_TRUE(target->waitFor([](const auto& calls) {
    return has(calls, "add after.txt") || has(calls, "update after.txt");
  }));
  EXPECT_FALSE(handler->checkWatches());
  EXPECT_EQ(target->rescans(), 2);
  handler->stopMonitoring();
  fs::remove_all(base);
}

}  // namespace
}  // namespace nb
