#pragma once
// What the log may hold of a page call's argument or answer: credentials
// masked as in logged URLs, and texts that are private as a whole (sign-in,
// a note's page, what a page has signed) masked further.

#include <string>
#include <string_view>

namespace nb::bridge {

// `text` as the debug log may show it for the page function `function`.
std::string loggablePageText(std::string_view function, std::string_view text);

}  // namespace nb::bridge
