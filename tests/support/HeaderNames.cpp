/*
 * Looks up a header by scanning a list of pairs in order, ignoring letter case.
 */
#include "support/HeaderNames.h"

#include <algorithm>
#include <cctype>

namespace nb::test {

bool sameHeaderName(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal reads b for as long as a runs, so a shorter b
  // would be overrun.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> headerValue(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (sameHeaderName(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace nb::test
