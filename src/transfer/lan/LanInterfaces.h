#pragma once
// This host's interfaces as the LAN service sees them, read again at most
// once per period: every datagram and every connection asks which subnets
// are attached, and reading the list walks every interface in a system call.
//
// Thread-safety: get() may be called from any thread.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Clock.h"
#include "platform/Ipv4Interfaces.h"

namespace nb::lan {

class LanInterfaces {
 public:
  using Source = std::function<std::vector<platform::Ipv4Interface>()>;
  // Long enough that a flood of datagrams costs one read, short enough that
  // a new address (another network joined) is seen within seconds.
  static constexpr std::chrono::seconds kPeriod{10};

  // `source` may be empty: then there are no interfaces.
  explicit LanInterfaces(Source source) : source_(std::move(source)) {}

  // The list read at most kPeriod of the monotonic clock ago.
  std::vector<platform::Ipv4Interface> get() const;

 private:
  const Source source_;
  mutable std::mutex mutex_;
  mutable std::vector<platform::Ipv4Interface> list_;        // guarded by mutex_
  mutable std::optional<platform::Clock::Monotonic> read_;  // guarded by mutex_
};

}  // namespace nb::lan
