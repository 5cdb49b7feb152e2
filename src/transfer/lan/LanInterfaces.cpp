/*
 * Caches the source's list, reading it again on first use, after kPeriod or if the clock reads
 * earlier.
 */
#include "transfer/lan/LanInterfaces.h"

namespace nb::lan {

std::vector<platform::Ipv4Interface> LanInterfaces::get() const {
  if (!source_) return {};
  const auto now = platform::monotonicNow();
  std::lock_guard lock(mutex_);
  if (!read_ || now - *read_ >= kPeriod || now < *read_) {
    list_ = source_();
    read_ = now;
  }
  return list_;
}

}  // namespace nb::lan
