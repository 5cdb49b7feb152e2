#pragma once
// SQLite's NOCASE collation (ASCII letters folded, bytes compared up to the
// shorter length, then the shorter first), registered over the built-in one
// with the same order, only faster on long equal prefixes. The stores key
// their rows by path under NOCASE; paths many folders deep share most of
// their bytes with their neighbours in the index, and the built-in compare
// folds byte by byte through the whole shared prefix at every step of every
// look-up. Because the order is the built-in's to the byte, a file written
// under either reads the same under the other.

#include <cstddef>

struct sqlite3;

namespace nb {

// The collation's answer: negative, zero or positive, as SQLite's own gives
// (its sign and its value).
int compareNocase(const void* a, size_t lenA, const void* b, size_t lenB);

// Replaces NOCASE on `db`. Statements prepared before are prepared again by
// SQLite at their next run.
bool registerNocase(sqlite3* db);

}  // namespace nb
