#pragma once
// Whether a transfer with a peer on the local network keeps up a least
// rate. A peer that moves one byte now and then never goes idle, and would
// hold what it was given (a download's place, a deciphered copy) for as
// long as it likes. Judged over windows of at least kWindow: each must
// move what was still owed at its start, or kFloorPerSecond for its length,
// whichever is less.
//
// Thread-safety: none; its owner calls it from one thread.

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/Clock.h"

namespace nb {

class RateFloor {
 public:
  static constexpr std::chrono::seconds kWindow{10};
  static constexpr std::uint64_t kFloorPerSecond = 64 * 1024;

  // A new transfer: no window yet, no failure.
  void reset();
  // `owed`: bytes the transfer has still to move now. The first call opens
  // a window; a call past its end judges it and opens the next. False once
  // a window fell short, and from then on until reset.
  bool holds(std::uint64_t owed, platform::Clock::Monotonic now);

 private:
  std::optional<platform::Clock::Monotonic> windowStart_;
  std::uint64_t windowOwed_ = 0;
  bool failed_ = false;
};

}  // namespace nb
