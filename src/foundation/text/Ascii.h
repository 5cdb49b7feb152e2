#pragma once
// Text that is pure ASCII is its own UTF-8 and UTF-16, one character a
// unit: Unicode's rules (case, grapheme clusters) answer it without ICU.

#include <algorithm>
#include <string>
#include <string_view>

namespace nb {

// True when every unit is below 0x80; true for "".
template <typename Char>
bool isAscii(std::basic_string_view<Char> text) {
  return std::all_of(text.begin(), text.end(),
                     [](Char c) { return static_cast<unsigned long>(c) < 0x80; });
}

inline bool isAscii(std::string_view text) { return isAscii<char>(text); }

// 'A'-'Z' to 'a'-'z' and nothing else: protocol tokens and the ASCII part of
// names, the same whatever locale the process runs in.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string asciiLowered(std::string text) {
  for (char& c : text) c = asciiLower(c);
  return text;
}

}  // namespace nb
