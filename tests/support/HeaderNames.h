#pragma once
// Header names compare without regard to letter case, whichever side of a
// fake server reads them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nb::test {

bool sameHeaderName(std::string_view a, std::string_view b);

// The value of the first header of that name; none when it is missing.
std::optional<std::string> headerValue(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name);

}  // namespace nb::test
