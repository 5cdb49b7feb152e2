#include "shell/copy/NumberedName.h"

namespace nb {

// Built by appending rather than chained operator+: GCC 12 at -O2 reports a
// false -Wrestrict on the temporaries of "(" + to_string(n) + ")".
std::string numberedName(const std::string& name, std::int64_t n) {
  std::string number = "(";
  number += std::to_string(n);
  number += ')';
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name + number;
  std::string out = name.substr(0, dot);
  out += number;
  out += name.substr(dot);
  return out;
}

}  // namespace nb
