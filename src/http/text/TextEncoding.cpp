/*
 * Translates between encoding numbers and ICU converter names, and runs text through those
 * converters. A charset outside the fixed table is numbered by its place in a process-wide list,
 * which one lock guards and which only grows, so a number stays valid until the process ends.
 * Decoding and encoding both look up the name for a number and then share one strict conversion.
 * Latin-1 input skips ICU when it is decoded, as each of its bytes maps straight to a character.
 */
#include "http/text/TextEncoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <mutex>
#include <vector>

#include "foundation/text/Ascii.h"
#include "http/request/ASIHTTPRequest.h"

namespace nb::http {

namespace {

// The fixed table is searched first, so a fixed number at or above this one would hide an entry of
// the list.
constexpr uint64_t kFirstOwnNumber = 0x10000;

struct Known {
  uint64_t number;
  const char* icuName;
};
constexpr Known kKnown[] = {
    {ASIASCIIStringEncoding, "US-ASCII"},
    {ASIUTF8StringEncoding, "UTF-8"},
    {ASIISOLatin1StringEncoding, "ISO-8859-1"},
    {ASIUTF16StringEncoding, "UTF-16"},
    {ASIWindowsCP1252StringEncoding, "windows-1252"},
};

std::mutex& tableLock() {
  static std::mutex lock;
  return lock;
}
// Use only with tableLock() held. An entry's index is part of the number handed out, so entries
// must not be removed or reordered.
std::vector<std::string>& ownNames() {
  static std::vector<std::string> names;
  return names;
}

struct CloseConverter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, CloseConverter>;

std::optional<std::string> icuNameOf(uint64_t encoding) {
  for (const Known& known : kKnown) {
    if (known.number == encoding) return known.icuName;
  }
  std::lock_guard lock(tableLock());
  // The lower bound is tested first because the unsigned subtraction would wrap for smaller
  // numbers. 0x10002 stands for the third entry.
  if (encoding < kFirstOwnNumber || encoding - kFirstOwnNumber >= ownNames().size()) {
    return std::nullopt;
  }
  return ownNames()[encoding - kFirstOwnNumber];
}

}  // namespace

std::optional<uint64_t> encodingForIANACharSetName(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string wanted(name);
  // The name is copied into a string first because ICU wants a terminated one and a string_view
  // need not be. Names not listed under IANA get a second try under MIME.
  const char* canonical = ucnv_getCanonicalName(wanted.c_str(), "IANA", &status);
  if (U_FAILURE(status) || canonical == nullptr) {
    status = U_ZERO_ERROR;
    canonical = ucnv_getCanonicalName(wanted.c_str(), "MIME", &status);
  }
  if (U_FAILURE(status) || canonical == nullptr) return std::nullopt;
  const std::string icu = canonical;
  // Both sides are compared by ICU's canonical name, so an alias of a common charset gets its
  // fixed number and not one of its own.
  for (const Known& known : kKnown) {
    status = U_ZERO_ERROR;
    const char* knownCanonical = ucnv_getCanonicalName(known.icuName, "IANA", &status);
    if (U_SUCCESS(status) && knownCanonical != nullptr && icu == knownCanonical) {
      return known.number;
    }
  }
  // One lock spans the search and the append; otherwise two threads could give the same charset
  // two numbers.
  std::lock_guard lock(tableLock());
  auto& names = ownNames();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == icu) return kFirstOwnNumber + i;
  }
  names.push_back(icu);
  return kFirstOwnNumber + names.size() - 1;
}

std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Two bytes are enough up to 0xFF: 0xE9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {

// `bytes` from one ICU converter's charset to another's. Bytes that are not
// valid in the source, or characters with no form in the target, end the
// conversion (nothing) instead of turning into substitutes.
std::optional<std::string> convert(std::string_view bytes, const char* fromName,
                                   const char* toName) {
  UErrorCode status = U_ZERO_ERROR;
  Converter from(ucnv_open(fromName, &status));
  if (U_FAILURE(status)) return std::nullopt;
  Converter to(ucnv_open(toName, &status));
  if (U_FAILURE(status)) return std::nullopt;
  // ICU substitutes bad input by default; the stop callbacks turn it into a failure status
  // instead.
  ucnv_setToUCallBack(from.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(to.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // Four bytes for each input byte, and 8 more for marks such as a byte order mark. A result that
  // still does not fit is a failure, never a cut text.
  std::string out(bytes.size() * 4 + 8, '\0');
  char* target = out.data();
  const char* source = bytes.data();
  ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source,
                 bytes.data() + bytes.size(), nullptr, nullptr, nullptr, nullptr, true, true,
                 &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(target - out.data()));
  return out;
}

}  // namespace

std::optional<std::string> decodeText(std::string_view bytes, uint64_t encoding) {
  if (encoding == ASIISOLatin1StringEncoding) return latin1ToUtf8(bytes);
  const auto name = icuNameOf(encoding);
  if (!name) return std::nullopt;
  return convert(bytes, name->c_str(), "UTF-8");
}

std::optional<std::string> encodeText(std::string_view text, uint64_t encoding) {
  const auto name = icuNameOf(encoding);
  if (!name) return std::nullopt;
  return convert(text, "UTF-8", name->c_str());
}

std::optional<std::string> IANACharSetNameOfEncoding(uint64_t encoding) {
  const auto name = icuNameOf(encoding);
  if (!name) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const char* standard = ucnv_getStandardName(name->c_str(), "IANA", &status);
  // A converter without an IANA name is reported under its ICU name.
  return asciiLowered(U_SUCCESS(status) && standard != nullptr ? standard : *name);
}

}  // namespace nb::http
