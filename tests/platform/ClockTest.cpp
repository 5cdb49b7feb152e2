/*
 * Checks the system clock and the way tests replace it with a manual one. A scoped override
 * installs a clock for the free functions that read time or sleep, and its end puts back the clock
 * that was in place before. Sleeps on the manual clock run in a second thread, while the test
 * thread moves time or requests a stop, then joins before it reads the result.
 */
#include <chrono>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "support/ManualClock.h"

namespace nb::platform {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;
using test::ScopedClockOverride;

TEST(ClockTest, SystemClockGivesWallSecondsAndSleepsStopAtOnce) {
  const auto clock = Clock::system();
  EXPECT_GT(clock->wallSeconds(), 1'600'000'000u);
  EXPECT_TRUE(clock->sleepFor(0s));

  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(clock->sleepFor(1h, stop.get_token())) << "a stopped token never sleeps";
}

TEST(ClockTest, OverrideReplacesTheCurrentClockForItsScope) {
  auto manual = std::make_shared<ManualClock>(1'000);
  {
    ScopedClockOverride scope(manual);
    EXPECT_EQ(Clock::current(), manual);
    EXPECT_EQ(nowSeconds(), 1'000u);
    const auto before = monotonicNow();
    manual->advance(90s);
    EXPECT_EQ(nowSeconds(), 1'090u);
    EXPECT_EQ(monotonicNow() - before, 90s);
    manual->setWallSeconds(50);  // wall time may go back; monotonic does not
    EXPECT_EQ(nowSeconds(), 50u);
    EXPECT_EQ(monotonicNow() - before, 90s);
  }
  EXPECT_EQ(Clock::current(), Clock::system());
}

// Readings skip the installed pointer while the system clock is in place:
// every replacement, nested or putting the system clock back by name, must
// still decide which clock they read.
TEST(ClockTest, ReadingsFollowEveryReplacement) {
  auto outer = std::make_shared<ManualClock>(1'000);
  auto inner = std::make_shared<ManualClock>(2'000);
  {
    ScopedClockOverride first(outer);
    {
      ScopedClockOverride second(inner);
      EXPECT_EQ(nowSeconds(), 2'000u);
      {
        // The system clock is installed by name over two manual ones; the end of this scope must
        // bring back the inner clock at 2000.
        ScopedClockOverride system(Clock::system());
        EXPECT_GT(nowSeconds(), 1'600'000'000u);
      }
      EXPECT_EQ(nowSeconds(), 2'000u);
    }
    EXPECT_EQ(nowSeconds(), 1'000u) << "the outer clock is read again, not the system's";
    const auto before = monotonicNow();
    outer->advance(5s);
    EXPECT_EQ(monotonicNow() - before, 5s);
  }
  EXPECT_GT(nowSeconds(), 1'600'000'000u);
  const auto before = monotonicNow();
  EXPECT_GE(monotonicNow(), before);
}

TEST(ClockTest, ManualSleepEndsOnlyWhenTimeReachesTheDeadline) {
  auto manual = std::make_shared<ManualClock>();
  ScopedClockOverride scope(manual);
  bool slept = false;
  std::thread sleeper([&] { slept = sleepFor(30s); });
  // Time may move only once the sleeper is waiting; an advance made earlier might not count
  // towards its 30 seconds.
  ASSERT_TRUE(manual->waitForSleepers(1));
  // 29 of 30 seconds leave the sleeper waiting; the one second added next reaches the deadline
  // exactly, which is enough to wake it.
  manual->advance(29s);
  EXPECT_EQ(manual->sleepers(), 1u);
  manual->advance(1s);
  sleeper.join();
  EXPECT_TRUE(slept);
  EXPECT_EQ(manual->sleepers(), 0u);
}

TEST(ClockTest, ManualSleepWakesOnStop) {
  ManualClock manual;
  std::stop_source stop;
  // Starts as true so that the false expected below can only come from the stopped sleep.
  bool slept = true;
  std::thread sleeper([&] { slept = manual.sleepFor(1h, stop.get_token()); });
  ASSERT_TRUE(manual.waitForSleepers(1));
  stop.request_stop();
  sleeper.join();
  EXPECT_FALSE(slept);
}

}  // namespace
}  // namespace nb::platform
