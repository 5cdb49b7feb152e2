#pragma once
// Text that is pure ASCII is its own UTF-8 and UTF-16, one character a
// unit: Unicode's rules (case, grapheme clusters) answer it without ICU.

#include <algorithm>
#include <string_view>

namespace nb {

// True when every unit is below 0x80; true for "".
template <typename Char>
bool isAscii(std::basic_string_view<Char> text) {
  return std::all_of(text.begin(), text.end(),
                     [](Char c) { return static_cast<unsigned long>(c) < 0x80; });
}

inline bool isAscii(std::string_view text) { return isAscii<char>(text); }

}  // namespace nb
