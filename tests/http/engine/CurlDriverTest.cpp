// Waking a driver's owner from other threads. A wake-up lost on the way
// leaves the owner in a wait of an hour, so these tests hang rather than
// fail when one is lost.

#include "http/engine/CurlDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace nb::http {
namespace {

constexpr auto kForever = std::chrono::hours(1);

TEST(CurlDriverTest, EveryPostFromOtherThreadsRunsWhileTheOwnerWaits) {
  CurlDriver driver;
  constexpr int kThreads = 4;
  constexpr int kPosts = 2000;
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i) {
        driver.post([&ran] { ran.fetch_add(1); });
        // Bursts and single posts both: some find a wake-up still unread.
        if (i % 7 == 0) std::this_thread::yield();
      }
    });
  }
  while (ran.load() < kThreads * kPosts) driver.runOnce(kForever);
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(ran.load(), kThreads * kPosts);
}

TEST(CurlDriverTest, AWakeupEndsTheCurrentOrTheNextWait) {
  CurlDriver driver;
  for (int round = 0; round < 200; ++round) {
    // Before the wait, during it, or while the owner is between passes.
    std::thread waker([&driver] { driver.wakeup(); });
    driver.runOnce(kForever);
    waker.join();
  }
  std::atomic<bool> posted{false};
  std::thread late([&] {
    driver.post([&posted] { posted.store(true); });
  });
  while (!posted.load()) driver.runOnce(kForever);
  late.join();
}

TEST(CurlDriverTest, APostMadeInsideATaskRunsInALaterPass) {
  CurlDriver driver;
  int second = 0;
  driver.post([&] { driver.post([&] { ++second; }); });
  driver.runOnce(kForever);
  driver.runOnce(kForever);
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace nb::http
