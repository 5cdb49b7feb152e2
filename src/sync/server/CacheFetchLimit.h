#pragma once
// The size, in bytes, from which the engine no longer fetches a file into a
// cache-mode folder: the content cache keeps only smaller files. Those stay
// on the server and their rows count as in sync.

#include <cstdint>

namespace nb {

inline constexpr uint64_t kCacheFetchLimit = 104'857'600;

}  // namespace nb
