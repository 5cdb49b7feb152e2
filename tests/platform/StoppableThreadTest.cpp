#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/MainThread.h"
#include "platform/StoppableThread.h"
#include "support/ManualClock.h"
#include "support/PumpMainThread.h"

namespace nb::platform {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;
using test::ScopedClockOverride;

TEST(StoppableThreadTest, StopWakesALongSleepOnTheRealClock) {
  std::atomic<bool> sleeping = false;
  bool sleepAnswer = true;
  bool sawStop = false;
  {
    StoppableThread loop("sleeper", [&](StoppableThread& self) {
      sleeping = true;
      sleepAnswer = self.sleepFor(24h);
      sawStop = self.stopRequested();
    });
    while (!sleeping) std::this_thread::yield();
  }  // the destructor requests the stop and joins: a sleep that ignored it would hang here
  EXPECT_FALSE(sleepAnswer);
  EXPECT_TRUE(sawStop);
}

TEST(StoppableThreadTest, LoopPassesFollowTheManualClock) {
  auto clock = std::make_shared<ManualClock>();
  ScopedClockOverride scope(clock);
  std::atomic<int> passes = 0;
  StoppableThread loop("ticker", [&](StoppableThread& self) {
    while (!self.stopRequested()) {
      ++passes;
      if (!self.sleepFor(1s)) break;
    }
  });
  for (int expected = 1; expected <= 3; ++expected) {
    ASSERT_TRUE(clock->waitForSleepers(1));
    EXPECT_EQ(passes, expected);
    clock->advance(1s);
    // Once the loop sleeps again, it made exactly one more pass.
    while (passes == expected) std::this_thread::yield();
  }
  ASSERT_TRUE(clock->waitForSleepers(1));
  loop.requestStop();
  loop.join();
  EXPECT_EQ(passes, 4);
}

// A move of the clock waits for the threads it woke, and only for them: one
// that sleeps on is not waited for, one that goes on to other work ends the
// wait at its limit.
TEST(StoppableThreadTest, AdvanceAndSettleWaitsForTheLoopsItWoke) {
  auto clock = std::make_shared<ManualClock>();
  ScopedClockOverride scope(clock);
  std::atomic<int> fast = 0;
  std::atomic<int> slow = 0;
  std::atomic<bool> block = false;
  std::atomic<bool> release = false;
  StoppableThread one("fast", [&](StoppableThread& self) {
    while (!self.stopRequested()) {
      ++fast;
      while (block && !release) std::this_thread::yield();
      if (!self.sleepFor(1s)) break;
    }
  });
  StoppableThread five("slow", [&](StoppableThread& self) {
    while (!self.stopRequested()) {
      ++slow;
      if (!self.sleepFor(5s)) break;
    }
  });
  ASSERT_TRUE(clock->waitForSleepers(2));
  for (int second = 1; second <= 3; ++second) {
    EXPECT_TRUE(clock->advanceAndSettle(1s, 30s));
    EXPECT_EQ(fast, second + 1);  // its pass done, asleep again
    EXPECT_EQ(slow, 1);
  }
  block = true;
  EXPECT_FALSE(clock->advanceAndSettle(1s, 50ms));
  release = true;
  ASSERT_TRUE(clock->waitForSleepers(2));
  one.requestStop();
  five.requestStop();
}

TEST(StoppableThreadTest, ExceptionInTheBodyEndsOnlyThatThread) {
  StoppableThread loop("thrower", [](StoppableThread&) { throw std::runtime_error("bad pass"); });
  loop.join();
  EXPECT_FALSE(loop.stopRequested());
}

TEST(StoppableThreadTest, StopTokenReleasesABodyBlockedOnTheMainThread) {
  ASSERT_TRUE(MainThread::attach());
  std::atomic<bool> waiting = false;
  bool ran = true;
  {
    StoppableThread loop("poster", [&](StoppableThread& self) {
      waiting = true;
      ran = MainThread::postAndWait([] {}, self.stopToken());
    });
    while (!waiting) std::this_thread::yield();
  }  // joined on the main thread, which never pumps: only the token can free the body
  EXPECT_FALSE(ran);
  test::pumpMainThread();
}

}  // namespace
}  // namespace nb::platform
