#include "http/engine/CurlUrl.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/CurlEasy.h"

namespace nb::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

struct FreeUrl {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, FreeUrl>;

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value = text;
  curl_free(text);
  return value;
}

std::optional<UrlParts> parsedHttpUrl(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto scheme = part(handle.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  UrlParts parts;
  parts.scheme = url.substr(0, url.find(':'));
  parts.host = part(handle.get(), CURLUPART_HOST).value_or("");
  if (const auto port = part(handle.get(), CURLUPART_PORT)) parts.port = std::stoi(*port);
  return parts;
}

// The URL up to its path, query or fragment, when what follows holds none
// of the bytes curl's parser refuses anywhere in a URL (controls, spaces):
// the parts asked for come from that much alone. Empty otherwise.
std::string_view originOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const size_t end = url.find_first_of("/?#", scheme + 3);
  if (end == std::string::npos) return {};
  const bool clean = std::none_of(url.begin() + static_cast<std::ptrdiff_t>(end), url.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
  return clean ? std::string_view(url).substr(0, end) : std::string_view();
}

}  // namespace

std::optional<UrlParts> parseHttpUrl(const std::string& url) {
  // A request asks for the parts of its address several times while it is
  // set up and started (checks, the connection it claims, credentials), and
  // curl's parser is the dearest step of each. Requests one after another
  // go to the same server at other paths and queries (a file's hash, a
  // range): the last answer on this thread is kept for the next ask about
  // the same server, whatever its path.
  thread_local std::string lastKey;
  thread_local std::optional<UrlParts> lastParts;
  thread_local bool lastKnown = false;
  const std::string_view origin = originOf(url);
  const std::string_view key = origin.empty() ? std::string_view(url) : origin;
  if (lastKnown && key == lastKey) return lastParts;
  lastParts = parsedHttpUrl(std::string(key));
  lastKey = key;
  lastKnown = true;
  return lastParts;
}

std::optional<std::string> resolveUrl(const std::string& base, const std::string& location) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return part(handle.get(), CURLUPART_URL);
}

std::pair<std::string, std::string> userInfoOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const size_t end = url.find_first_of("/?#", scheme + 3);
  const std::string authority = url.substr(scheme + 3, end == std::string::npos ? end : end - scheme - 3);
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return {};
  const std::string info = authority.substr(0, at);
  const size_t colon = info.find(':');
  if (colon == std::string::npos) return {percentDecoded(info), ""};
  return {percentDecoded(info.substr(0, colon)), percentDecoded(info.substr(colon + 1))};
}

}  // namespace nb::http
