/*
 * Keeps time as two numbers under one mutex and moves them only on request. Sleepers wait on the
 * same condition variable that the advancing and waiting calls use, so each change of time or of
 * the sleeper count is announced to all of them.
 */
#include "support/ManualClock.h"

#include <iterator>

namespace nb::test {

ManualClock::ManualClock(uint64_t wallSeconds)
    : wall_(std::chrono::seconds(static_cast<int64_t>(wallSeconds))) {}

uint64_t ManualClock::wallSeconds() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(wall_).count());
}

ManualClock::Monotonic ManualClock::monotonic() const {
  std::lock_guard lock(mutex_);
  return Monotonic(std::chrono::duration_cast<Monotonic::duration>(elapsed_));
}

bool ManualClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::unique_lock lock(mutex_);
  const auto deadline = elapsed_ + duration;
  ++sleepers_;
  ++sleepsBegun_;
  // The iterator is kept so that only this entry is erased later, even when other sleepers share
  // the deadline.
  const auto mine = deadlines_.insert(deadline);
  changed_.notify_all();
  const bool reached = changed_.wait(lock, stop, [&] { return elapsed_ >= deadline; });
  deadlines_.erase(mine);
  --sleepers_;
  changed_.notify_all();
  return reached;
}

bool ManualClock::advanceAndSettle(std::chrono::nanoseconds by, std::chrono::milliseconds limit) {
  if (by < std::chrono::nanoseconds::zero()) return true;
  std::unique_lock lock(mutex_);
  elapsed_ += by;
  wall_ += by;
  // Counts the deadlines now reached, before the woken threads can erase them: with sleepers due
  // at 5, 10 and 20 s, a move from 0 to 10 s gives 2.
  const auto ended = static_cast<uint64_t>(
      std::distance(deadlines_.begin(), deadlines_.upper_bound(elapsed_)));
  const uint64_t begun = sleepsBegun_;
  changed_.notify_all();
  return changed_.wait_for(lock, limit, [&] { return sleepsBegun_ - begun >= ended; });
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  if (by < std::chrono::nanoseconds::zero()) return;
  {
    std::lock_guard lock(mutex_);
    elapsed_ += by;
    wall_ += by;
  }
  changed_.notify_all();
}

void ManualClock::setWallSeconds(uint64_t seconds) {
  std::lock_guard lock(mutex_);
  // Leaves elapsed_ alone, so no sleeper's deadline comes nearer.
  wall_ = std::chrono::seconds(static_cast<int64_t>(seconds));
}

size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

bool ManualClock::waitForSleepers(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return sleepers_ >= count; });
}

}  // namespace nb::test
