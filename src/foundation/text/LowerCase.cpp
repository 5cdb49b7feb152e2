#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "foundation/text/Ascii.h"
#include "foundation/text/StringHelpers.h"

namespace nb {

std::string lowercaseString(std::string_view text) {
  // A sync lowers each path dozens of times. Most names are ASCII, where
  // Unicode's root-locale rule is plain A-Z to a-z: answered here, they
  // cost no UTF-16 round trip and never page in ICU's case tables.
  if (isAscii(text)) {
    return asciiLowered(std::string(text));
  }
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  return lower;
}

}  // namespace nb
