// The standard CRC-32 of StringHelpers.h and Crc32.h.
//
// zlib's table loop runs at a few bytes a cycle, so on a processor with
// carry-less multiplication long buffers are folded 64 bytes at a time
// instead, and zlib finishes the last 16 to 31 bytes. The folding works on
// the CRC's polynomial directly: each 128-bit lane is carried forward by
// multiplying its halves by x^n mod P, which leaves a 16-byte value with the
// same remainder as everything folded into it; its CRC (and the tail's) is
// then the CRC of the whole buffer.

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "foundation/text/Crc32.h"
#include "foundation/text/StringHelpers.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nb {
namespace {

// zlib takes uInt lengths; large buffers go in slices.
uint32_t zlibCrc32(uint32_t crc, const unsigned char* bytes, size_t size) {
  uLong reg = crc;
  while (size > 0) {
    const uInt n = size > (1U << 30) ? (1U << 30) : static_cast<uInt>(size);
    reg = ::crc32(reg, bytes, n);
    bytes += n;
    size -= n;
  }
  return static_cast<uint32_t>(reg);
}

#if defined(__x86_64__)

// Below this the folding's set-up costs more than zlib's loop.
constexpr size_t kFoldMinimum = 256;

// Bit-reflected x^(n+31) mod P (for a lane's first half) and x^(n-33) mod P
// (its second half), for carrying a lane n bits forward. The extra 32
// degrees make up for the product of two reflected operands coming out one
// bit to the left and keep each product within 128 bits.
constexpr long long kFold512High = 0x8f352d95;
constexpr long long kFold512Low = 0x1d9513d7;
constexpr long long kFold384High = 0x3db1ecdc;
constexpr long long kFold384Low = 0xaf449247;
constexpr long long kFold256High = 0xf1da05aa;
constexpr long long kFold256Low = 0x81256527;
constexpr long long kFold128High = 0xae689191;
constexpr long long kFold128Low = 0xccaa009e;

__attribute__((target("pclmul,sse2"))) inline __m128i carriedForward(__m128i lane, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00),
                       _mm_clmulepi64_si128(lane, constants, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i loadBlock(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("pclmul,sse2"))) uint32_t foldedCrc32(uint32_t crc,
                                                           const unsigned char* bytes,
                                                           size_t size) {
  // The register's starting value acts as the first 32 bits of the message.
  __m128i lane0 = _mm_xor_si128(loadBlock(bytes), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i lane1 = loadBlock(bytes + 16);
  __m128i lane2 = loadBlock(bytes + 32);
  __m128i lane3 = loadBlock(bytes + 48);
  bytes += 64;
  size -= 64;
  const __m128i by512 = _mm_set_epi64x(kFold512Low, kFold512High);
  while (size >= 64) {
    lane0 = _mm_xor_si128(carriedForward(lane0, by512), loadBlock(bytes));
    lane1 = _mm_xor_si128(carriedForward(lane1, by512), loadBlock(bytes + 16));
    lane2 = _mm_xor_si128(carriedForward(lane2, by512), loadBlock(bytes + 32));
    lane3 = _mm_xor_si128(carriedForward(lane3, by512), loadBlock(bytes + 48));
    bytes += 64;
    size -= 64;
  }
  __m128i folded = _mm_xor_si128(carriedForward(lane0, _mm_set_epi64x(kFold384Low, kFold384High)),
                                 carriedForward(lane1, _mm_set_epi64x(kFold256Low, kFold256High)));
  folded = _mm_xor_si128(folded, carriedForward(lane2, _mm_set_epi64x(kFold128Low, kFold128High)));
  folded = _mm_xor_si128(folded, lane3);
  const __m128i by128 = _mm_set_epi64x(kFold128Low, kFold128High);
  while (size >= 16) {
    folded = _mm_xor_si128(carriedForward(folded, by128), loadBlock(bytes));
    bytes += 16;
    size -= 16;
  }
  alignas(16) unsigned char rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), folded);
  // A register of all ones is a register of zero after zlib's inversion:
  // the 16 bytes alone carry what came before.
  return zlibCrc32(zlibCrc32(0xFFFFFFFFU, rest, sizeof rest), bytes, size);
}

bool canFold() {
  static const bool supported = __builtin_cpu_supports("pclmul") != 0;
  return supported;
}

#endif

}  // namespace

uint32_t crc32Update(uint32_t crc, std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
#if defined(__x86_64__)
  if (bytes.size() >= kFoldMinimum && canFold()) return foldedCrc32(crc, data, bytes.size());
#endif
  return zlibCrc32(crc, data, bytes.size());
}

uint32_t crc32(std::string_view bytes) { return crc32Update(0, bytes); }

}  // namespace nb
