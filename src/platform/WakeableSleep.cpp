#include "platform/WakeableSleep.h"

#include "platform/Clock.h"

namespace nb::platform {

bool WakeableSleep::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
  const std::shared_ptr<Clock> clock = Clock::current();
  if (clock == Clock::system()) return sleepOnSystemClock(duration, stop);
  return sleepOn(*clock, duration, stop);
}

// The waker only sets the flag and signals, after letting go of the lock.
// Cut short through a stop source and the clock's own sleep instead, a wake
// ran the sleep's stop callbacks on the waker's thread, which signalled
// while it held the sleeper's lock: the sleeper woke to sleep on that lock,
// and then waited for the callbacks to end (a yield loop), two more thread
// switches for a download task at nearly every source that ended.
bool WakeableSleep::sleepOnSystemClock(std::chrono::nanoseconds duration,
                                       const std::stop_token& stop) {
  const auto until = std::chrono::steady_clock::now() + duration;
  // Made before the lock is taken: a stop already requested runs it at once.
  const std::stop_callback onStop(stop, [this] {
    { const std::lock_guard lock(mutex_); }  // the sleeper waits or has not looked yet
    woken_.notify_all();
  });
  std::unique_lock lock(mutex_);
  if (!pending_ && !stop.stop_requested()) {
    waiting_ = true;
    woken_.wait_until(lock, until, [&] { return pending_ || stop.stop_requested(); });
    waiting_ = false;
  }
  pending_ = false;
  return !stop.stop_requested();
}

bool WakeableSleep::sleepOn(Clock& clock, std::chrono::nanoseconds duration,
                            const std::stop_token& stop) {
  std::stop_source cut;
  {
    std::lock_guard lock(mutex_);
    if (pending_) {
      pending_ = false;
      return !stop.stop_requested();
    }
    sleeping_ = &cut;
  }
  {
    std::stop_callback onStop(stop, [&cut] { cut.request_stop(); });
    clock.sleepFor(duration, cut.get_token());
  }
  std::lock_guard lock(mutex_);
  sleeping_ = nullptr;
  pending_ = false;
  return !stop.stop_requested();
}

bool WakeableSleep::woken() {
  std::lock_guard lock(mutex_);
  return pending_;
}

void WakeableSleep::wake() {
  std::unique_lock lock(mutex_);
  if (sleeping_) {
    sleeping_->request_stop();
    return;
  }
  pending_ = true;
  const bool waiting = waiting_;
  lock.unlock();
  if (waiting) woken_.notify_one();
}

}  // namespace nb::platform
