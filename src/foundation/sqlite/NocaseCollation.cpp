#include "foundation/sqlite/NocaseCollation.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace nb {

namespace {

int fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// True when one of the word's eight bytes is zero.
bool hasZeroByte(uint64_t word) {
  return ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
}

int collate(void*, int lenA, const void* a, int lenB, const void* b) {
  return compareNocase(a, static_cast<size_t>(std::max(lenA, 0)), b,
                       static_cast<size_t>(std::max(lenB, 0)));
}

}  // namespace

int compareNocase(const void* a, size_t lenA, const void* b, size_t lenB) {
  const auto* left = static_cast<const unsigned char*>(a);
  const auto* right = static_cast<const unsigned char*>(b);
  const size_t length = std::min(lenA, lenB);
  size_t i = 0;
  // Equal words fold equal; SQLite's compare also stops at a zero byte of
  // the left side, so a word holding one is left to the byte loop.
  for (; i + sizeof(uint64_t) <= length; i += sizeof(uint64_t)) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, left + i, sizeof x);
    std::memcpy(&y, right + i, sizeof y);
    if (x != y || hasZeroByte(x)) break;
  }
  for (; i < length; ++i) {
    const int l = fold(left[i]);
    const int r = fold(right[i]);
    if (l != r) return l - r;
    if (left[i] == 0) break;
  }
  return static_cast<int>(lenA) - static_cast<int>(lenB);
}

bool registerNocase(sqlite3* db) {
  return sqlite3_create_collation(db, "NOCASE", SQLITE_UTF8, nullptr, collate) == SQLITE_OK;
}

}  // namespace nb
