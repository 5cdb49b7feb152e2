#pragma once
// A sleep on the current clock that another thread can cut short. A wake
// that comes while nobody sleeps is kept for the next sleep, so a waker
// never loses its signal to the gap between the sleeper's last look and
// its sleep.
//
//   WakeableSleep pass;
//   while (working()) pass.sleepFor(100ms);   // polls, or reacts at once
//   ...                                        // on another thread:
//   pass.wake();

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace nb::platform {

class WakeableSleep {
 public:
  WakeableSleep() = default;
  WakeableSleep(const WakeableSleep&) = delete;
  WakeableSleep& operator=(const WakeableSleep&) = delete;

  // Sleeps `duration`, less when woken (now or since the last sleep) or
  // when `stop` is requested. False only for the stop. One sleeper at a
  // time.
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {});
  // Ends the current sleep, or the next one at once. Any thread.
  void wake();
  // Whether a wake is kept for the next sleep: work done instead of a sleep
  // stops as soon as one comes. The sleeper's thread.
  bool woken();

 private:
  // A sleep on the system clock waits on this condition variable itself;
  // one on any other clock (a test's) goes through that clock's sleepFor,
  // cut short through `sleeping_`.
  bool sleepOnSystemClock(std::chrono::nanoseconds duration, const std::stop_token& stop);
  bool sleepOn(class Clock& clock, std::chrono::nanoseconds duration, const std::stop_token& stop);

  std::mutex mutex_;
  std::condition_variable woken_;
  bool pending_ = false;                // guarded by mutex_
  bool waiting_ = false;                // guarded by mutex_: a system-clock sleep waits
  std::stop_source* sleeping_ = nullptr;  // guarded by mutex_; the sleeper's own
};

}  // namespace nb::platform
