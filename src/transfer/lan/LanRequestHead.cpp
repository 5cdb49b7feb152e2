/*
 * Parses the head of an HTTP request from buffered bytes and builds the reply headers as text.
 * parseLanRequestHead waits for the blank line, then gives the first line to parseTarget and the
 * others to parseHeader, which write what they recognise into one LanRequest. Lines they cannot
 * use are passed over, leaving the defaults; a bad Range is recorded instead. lanHostNamesAddress
 * is a separate check on the Host value.
 */
#include "transfer/lan/LanRequestHead.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/Ipv4Interfaces.h"
#include "stores/cache/SyncCache.h"

namespace nb::lan {
namespace {

constexpr std::string_view kDownloadKey = "download?filehash=";

// Folds only A-Z, so the result does not depend on the locale.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool hasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // As a signed char, a byte of 0x80 or more would be negative and pass for a control character.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// A decimal number of at most 18 digits, so that it always fits.
std::optional<std::int64_t> parseOffset(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is no digit; the end test refuses "12x" instead
  // of reading 12.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// "bytes=B-E" or "bytes=B-"; an end below the begin means to the end.
void parseRange(std::string_view value, LanRequest& request) {
  // Each early return below leaves this verdict. "bytes=-500" fails on its empty begin and
  // "bytes=0-1,5-6" on the tail "1,5-6"; "bytes=200-100" is valid with end -1.
  request.range = LanRequest::Range::kMalformed;
  const auto equals = value.find('=');
  if (equals == std::string_view::npos || !equalsNoCase(trim(value.substr(0, equals)), "bytes")) {
    return;
  }
  const std::string_view spec = trim(value.substr(equals + 1));
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return;
  const auto begin = parseOffset(spec.substr(0, dash));
  if (!begin) return;
  std::int64_t end = -1;
  const std::string_view tail = spec.substr(dash + 1);
  if (!tail.empty()) {
    const auto parsed = parseOffset(tail);
    if (!parsed) return;
    end = *parsed < *begin ? -1 : *parsed;
  }
  request.range = LanRequest::Range::kValid;
  request.begin = *begin;
  request.end = end;
}

void parseTarget(std::string_view line, LanRequest& request) {
  const auto firstBlank = line.find(' ');
  if (firstBlank == std::string_view::npos) return;
  std::string_view target = line.substr(firstBlank + 1);
  target = target.substr(0, target.find(' '));
  const auto key = target.find(kDownloadKey);
  if (key == std::string_view::npos) return;
  // Set before the hash is checked: a request with a bad hash still counts as a download, with
  // filehash left empty.
  request.download = true;
  std::string_view value = target.substr(key + kDownloadKey.size());
  value = value.substr(0, value.find('&'));
  const std::string hash(value);
  if (isContentHash(hash)) request.filehash = hash;
}

void parseHeader(std::string_view line, LanRequest& request) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = trim(line.substr(0, colon));
  const std::string_view value = trim(line.substr(colon + 1));
  if (equalsNoCase(name, "Host")) {
    // The value is sent back in a reply header, where a lone CR or LF could begin another line.
    request.host = hasControl(value) ? std::string() : std::string(value);
  } else if (equalsNoCase(name, "Range")) {
    parseRange(value, request);
  }
}

}  // namespace

LanHeadResult parseLanRequestHead(std::string_view buffered) {
  LanHeadResult result;
  const auto blank = buffered.find("\r\n\r\n");
  if (blank == std::string_view::npos || blank + 4 > kLanMaxRequestHead) {
    // A blank line found past the limit ends here too, since the buffer is then longer than the
    // limit.
    if (buffered.size() >= kLanMaxRequestHead) result.status = LanHeadResult::Status::kTooLarge;
    return result;
  }
  result.status = LanHeadResult::Status::kComplete;
  result.consumed = blank + 4;
  // Keeping the last line's CRLF makes every line end in one, so the find below cannot fail and
  // eol + 2 stays within head. For "GET / HTTP/1.1", "Host: a" and the blank line, blank is 23,
  // consumed 27 and head 25 bytes.
  std::string_view head = buffered.substr(0, blank + 2);
  bool first = true;
  while (!head.empty()) {
    const auto eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    if (first) {
      parseTarget(line, result.request);
      first = false;
    } else {
      parseHeader(line, result.request);
    }
  }
  return result;
}

bool lanHostNamesAddress(std::string_view host, std::uint32_t address, std::uint16_t port) {
  const auto colon = host.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view digits = host.substr(colon + 1);
    // Five digits fit in 32 bits, so 70000 is read as it is and fails the comparison, where 16
    // bits could not hold it.
    std::uint32_t named = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), named);
    if (digits.empty() || digits.size() > 5 || error != std::errc() ||
        end != digits.data() + digits.size() || named != port) {
      return false;
    }
    host = host.substr(0, colon);
  }
  const auto named = platform::parseIpv4(std::string(host));
  return named && *named == address;
}

std::string lanReplyWhole(const std::string& server, const std::string& date,
                          std::uint64_t size) {
  return "HTTP/1.1 200 OK\r\nServer: " + server + "\r\nDate: " + date +
         "\r\nContent-Length: " + std::to_string(size) + "\r\nContent-Type: close\r\n\r\n";
}

std::string lanReplyRange(const std::string& server, const std::string& date,
                          std::uint64_t first, std::uint64_t last) {
  // first must not be above last, as the unsigned subtraction would wrap. 100 and 199 give "bytes
  // 100-199/100" and Content-Length 100.
  const std::string length = std::to_string(last - first + 1);
  return "HTTP/1.1 206 Partial Content\r\nServer: " + server + "\r\nDate: " + date +
         "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
         length + "\r\nAccept-Ranges: bytes\r\nContent-Length: " + length +
         "\r\nContent-Type: close\r\n\r\n";
}

std::string lanReplyNotFound(const std::string& server, const std::string& date) {
  return "HTTP/1.1 404  Not Found\r\nDate: " + date + "\r\nServer: " + server +
         "\r\nContent-Type: close\r\n\r\n";
}

}  // namespace nb::lan
