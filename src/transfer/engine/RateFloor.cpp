/*
 * Judges a transfer's rate window by window from the bytes still owed, and latches the first
 * failure.
 */
#include "transfer/engine/RateFloor.h"

#include <algorithm>

namespace nb {

void RateFloor::reset() {
  windowStart_.reset();
  windowOwed_ = 0;
  failed_ = false;
}

bool RateFloor::holds(std::uint64_t owed, platform::Clock::Monotonic now) {
  if (failed_) return false;
  if (!windowStart_ || now < *windowStart_) {
    windowStart_ = now;
    windowOwed_ = owed;
    return true;
  }
  if (now - *windowStart_ < kWindow) return true;
  // A window judged late is judged over its whole length.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - *windowStart_).count();
  // The min keeps the subtraction from wrapping when more is owed now than at the window's start;
  // moved is then 0.
  const std::uint64_t moved = windowOwed_ - std::min(owed, windowOwed_);
  // With 1,000,000 owed and 10,000 ms elapsed, 655,360 are due; with 300,000 owed, only those.
  const std::uint64_t due =
      std::min(windowOwed_, kFloorPerSecond * static_cast<std::uint64_t>(elapsed) / 1000);
  if (moved < due) {
    failed_ = true;
    return false;
  }
  windowStart_ = now;
  windowOwed_ = owed;
  return true;
}

}  // namespace nb
