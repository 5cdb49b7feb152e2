#pragma once
// A CRC-32 taken piece by piece; crc32() of StringHelpers.h takes it whole.

#include <cstdint>
#include <string_view>

namespace nb {

// The standard CRC-32 of what gave `crc` followed by `bytes`, as zlib's
// crc32(crc, ...): a buffer's CRC is taken in parts starting from 0.
uint32_t crc32Update(uint32_t crc, std::string_view bytes);

}  // namespace nb
