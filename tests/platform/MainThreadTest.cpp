#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/MainThread.h"
#include "support/PumpMainThread.h"

namespace nb::platform {
namespace {

using test::pumpMainThread;
using test::pumpMainThreadUntil;

class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MainThread::attach()); }
  void TearDown() override { pumpMainThread(); }

  // Runs the main loop while `fromOutside` runs on another thread once the
  // loop runs; `fromOutside` ends by quitting the loop. Answers whether the
  // watchdog had to wake the loop: it only ends a loop nobody woke, so that
  // the test fails instead of hanging.
  static bool loopNeededTheWatchdog(const std::function<void()>& fromOutside) {
    std::mutex mutex;
    std::condition_variable changed;
    bool looping = false;
    bool ended = false;
    std::atomic<bool> watchdogFired = false;
    MainThread::post([&] {
      std::lock_guard lock(mutex);
      looping = true;
      changed.notify_all();
    });
    std::thread other([&] {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return looping; });
      }
      fromOutside();
      std::unique_lock lock(mutex);
      if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended; })) {
        watchdogFired = true;
        g_main_context_wakeup(g_main_context_default());
        changed.wait(lock, [&] { return ended; });
      }
    });
    EXPECT_TRUE(MainThread::run());
    {
      std::lock_guard lock(mutex);
      ended = true;
      changed.notify_all();
    }
    other.join();
    return watchdogFired;
  }
};

TEST_F(MainThreadTest, OnlyTheAttachedThreadIsMain) {
  EXPECT_TRUE(MainThread::isMainThread());
  bool otherIsMain = true;
  bool otherAttached = true;
  std::thread([&] {
    otherIsMain = MainThread::isMainThread();
    otherAttached = MainThread::attach();
  }).join();
  EXPECT_FALSE(otherIsMain);
  EXPECT_FALSE(otherAttached);
}

TEST_F(MainThreadTest, PostedJobsRunLaterOnTheMainThreadInPostingOrder) {
  std::vector<int> seen;
  std::atomic<bool> allPosted = false;
  std::thread poster([&] {
    for (int i = 0; i < 500; ++i) {
      MainThread::post([&seen, i] {
        EXPECT_TRUE(MainThread::isMainThread());
        seen.push_back(i);
      });
    }
    allPosted = true;
  });
  // A job posted from a job goes behind everything already queued.
  MainThread::post([&] { MainThread::post([&] { seen.push_back(1000); }); });
  EXPECT_TRUE(seen.empty()) << "post never runs inline";
  poster.join();
  pumpMainThread();

  ASSERT_EQ(seen.size(), 501u);
  EXPECT_EQ(seen.back(), 1000);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
}

TEST_F(MainThreadTest, PostAndWaitRunsInlineOnTheMainThread) {
  int value = 0;
  EXPECT_TRUE(MainThread::postAndWait([&] { value = 7; }));
  EXPECT_EQ(value, 7);
}

TEST_F(MainThreadTest, PostAndWaitFromAnotherThreadBlocksUntilTheJobRan) {
  std::atomic<bool> returned = false;
  bool jobSawCallerBlocked = false;
  bool ranOnMain = false;
  bool answer = false;
  std::thread caller([&] {
    answer = MainThread::postAndWait([&] {
      ranOnMain = MainThread::isMainThread();
      jobSawCallerBlocked = !returned;
    });
    returned = true;
  });
  ASSERT_TRUE(pumpMainThreadUntil([&] { return returned.load(); }));
  caller.join();
  EXPECT_TRUE(answer);
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(jobSawCallerBlocked);
}

TEST_F(MainThreadTest, StoppedPostAndWaitReturnsAndDropsTheJob) {
  std::stop_source stop;
  bool answer = true;
  bool ran = false;
  std::thread caller([&] { answer = MainThread::postAndWait([&] { ran = true; }, stop.get_token()); });
  stop.request_stop();  // the main thread is not pumping: the job cannot have started
  caller.join();
  pumpMainThread();
  EXPECT_FALSE(answer);
  EXPECT_FALSE(ran);
}

TEST_F(MainThreadTest, ThrowingJobsAreDroppedAndTheLoopGoesOn) {
  std::vector<int> seen;
  MainThread::post([] { throw std::runtime_error("boom"); });
  MainThread::post([&] { seen.push_back(1); });
  MainThread::post([] { throw 42; });
  MainThread::post([&] { seen.push_back(2); });
  EXPECT_TRUE(MainThread::postAndWait([] { throw std::logic_error("inline"); }));
  pumpMainThread();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST_F(MainThreadTest, RunEndsOnQuitFromAnotherThreadAfterEarlierJobs) {
  std::vector<int> seen;
  MainThread::post([] { throw std::runtime_error("does not end the loop"); });
  std::thread other([&] {
    MainThread::post([&] { seen.push_back(1); });
    MainThread::quit();
    MainThread::post([&] { seen.push_back(2); });
  });
  EXPECT_TRUE(MainThread::run());
  other.join();
  EXPECT_EQ(seen, (std::vector<int>{1}));
  pumpMainThread();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

// A lane's posts that find its earlier one still waiting go to the main
// thread with it, in their order, as one job; once that job has begun, the
// next post goes behind what others queued meanwhile.
TEST_F(MainThreadTest, ALanesWaitingPostsGoAsOneJobInTheirOrder) {
  MainThreadLane lane;
  std::vector<std::string> seen;
  const auto postsBefore = MainThread::postsSoFar();
  std::thread([&] {
    lane.post([&] { seen.push_back("a1"); });
    MainThread::post([&] { seen.push_back("other"); });
    lane.post([&] { seen.push_back("a2"); });
    lane.post([&] {
      seen.push_back("a3");
      // Begun: this one cannot join the job that runs it.
      std::thread([&] { lane.post([&] { seen.push_back("a4"); }); }).join();
      MainThread::post([&] { seen.push_back("after"); });
    });
  }).join();
  EXPECT_EQ(MainThread::postsSoFar() - postsBefore, 2u);
  pumpMainThread();
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "a2", "a3", "other", "a4", "after"}));
}

// What a lane's waiting job carries belongs to the main thread's queue, not
// to the lane: when the loop ends before running it, it is freed even where
// it holds the lane's owner.
TEST_F(MainThreadTest, ALanesJobNeverRunFreesWhatItCarries) {
  struct Owner {
    MainThreadLane lane;
    int ran = 0;
  };
  auto owner = std::make_shared<Owner>();
  const std::weak_ptr<Owner> watch = owner;
  std::thread([&] {
    for (int i = 0; i < 3; ++i) owner->lane.post([owner] { ++owner->ran; });
  }).join();
  owner.reset();
  EXPECT_FALSE(watch.expired());
  MainThread::dropPendingForTest();
  EXPECT_TRUE(watch.expired());
}

// The main thread asleep in its loop with nothing to do: a job posted from
// another thread wakes it.
TEST_F(MainThreadTest, APostWakesTheMainThreadAsleepInItsLoop) {
  std::atomic<bool> ranFromOutside = false;
  const bool watchdogFired = loopNeededTheWatchdog([&] {
    // Time for the loop to go back to sleep: nothing else is ready.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    MainThread::post([&] { ranFromOutside = true; });
    MainThread::quit();
  });
  EXPECT_TRUE(ranFromOutside);
  EXPECT_FALSE(watchdogFired) << "the post did not wake the loop";
}

// An unhurried post leaves the main thread asleep and runs, in its place,
// with the next post that wakes it; a backlog of them wakes it by itself.
TEST_F(MainThreadTest, AnUnhurriedPostWaitsForTheNextWakeUpUnlessABacklogBuiltUp) {
  pumpMainThread();
  std::vector<std::string> seen;  // the main thread's
  const std::uint64_t before = MainThread::wakeupsSoFar();
  std::thread([&] { MainThread::postUnhurried([&] { seen.push_back("unhurried"); }); }).join();
  EXPECT_EQ(MainThread::wakeupsSoFar(), before);
  std::thread([&] { MainThread::post([&] { seen.push_back("posted"); }); }).join();
  EXPECT_EQ(MainThread::wakeupsSoFar(), before + 1);
  ASSERT_TRUE(pumpMainThreadUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"unhurried", "posted"}));

  int ran = 0;  // the main thread's
  const bool watchdogFired = loopNeededTheWatchdog([&] {
    // Time for the loop to go back to sleep: only the backlog wakes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (std::uint64_t i = 1; i < MainThread::kUnhurriedBacklog; ++i) {
      MainThread::postUnhurried([&] { ++ran; });
    }
    MainThread::postUnhurried([] { MainThread::quit(); });
  });
  EXPECT_EQ(ran, static_cast<int>(MainThread::kUnhurriedBacklog) - 1);
  EXPECT_FALSE(watchdogFired) << "the backlog did not wake the loop";
}

// A thread's posts under a wake batch queue at once but wake the loop when
// the batch ends: they still run, in their order, on a loop that went to
// sleep meanwhile; a postAndWait inside the batch is not held (it would
// wait for ever) and runs after the held posts before it.
TEST_F(MainThreadTest, AWakeBatchsPostsWakeTheLoopWhenItEnds) {
  std::vector<std::string> seen;  // the main thread's
  const bool watchdogFired = loopNeededTheWatchdog([&] {
    const MainThreadWakeBatch batch;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    MainThread::post([&] { seen.push_back("held 1"); });
    MainThread::post([&] { seen.push_back("held 2"); });
    EXPECT_TRUE(MainThread::postAndWait([&] { seen.push_back("waited"); }));
    // Time for the loop to go back to sleep: only the batch's end wakes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    MainThread::post([&] { seen.push_back("held 3"); });
    MainThread::quit();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"held 1", "held 2", "waited", "held 3"}));
  EXPECT_FALSE(watchdogFired) << "the batch's end did not wake the loop";
}

}  // namespace
}  // namespace nb::platform
