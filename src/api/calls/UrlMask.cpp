/*
 * Replaces secret values in URLs and bodies with a fixed mask so that the text can be logged. A
 * body that starts with a brace or bracket is scanned as JSON, anything else as a form, and a
 * predicate on the name decides what is masked. The JSON path scans for quotes instead of parsing,
 * so a body that was cut short still gets through.
 */
#include "api/calls/UrlMask.h"

#include <algorithm>
#include <array>
#include <functional>

namespace nb {

namespace {

constexpr std::array<std::string_view, 8> kSecretNames = {
    "token", "refresh_token", "access_token", "password", "key", "sign", "nbkey", "ticket"};
constexpr std::string_view kMask = "***";

bool isSecret(std::string_view name) {
  return std::find(kSecretNames.begin(), kSecretNames.end(), name) != kSecretNames.end();
}

// Which names have their values masked.
using Masked = std::function<bool(std::string_view name)>;

// Splits at the first '=', so "token=a=b" becomes "token=***". A pair without '=' has no value and
// is returned whole.
std::string maskPair(std::string_view pair, const Masked& secret) {
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos || !secret(pair.substr(0, equals))) {
    return std::string(pair);
  }
  std::string masked(pair.substr(0, equals + 1));
  masked.append(kMask);
  return masked;
}

// "a=1&token=x" with each secret pair masked.
std::string maskForm(std::string_view form, const Masked& secret) {
  std::string masked;
  while (true) {
    const auto amp = form.find('&');
    masked += maskPair(form.substr(0, amp), secret);
    if (amp == std::string_view::npos) break;
    masked += '&';
    form.remove_prefix(amp + 1);
  }
  return masked;
}

// The end of the JSON string whose opening quote is at `open`: the index
// after its closing quote, or the text's size when it was cut short.
std::size_t stringEnd(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Steps over the escaped character, so \" does not end the string.
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  return at;
}

// The end of a number, literal or other bare value starting at `at`.
std::size_t scalarEnd(std::string_view text, std::size_t at) {
  while (at < text.size() && text.find_first_of(",}] \t\r\n", at) != at) ++at;
  return at;
}

// `at` is the first character not yet copied or masked. Each quoted string is tried as a name, and
// only a colon after it makes it one. {"token":"abc","key":12} becomes {"token":"***","key":***}.
std::string maskJson(std::string_view text, const Masked& secret) {
  std::string masked;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto open = text.find('"', at);
    if (open == std::string_view::npos) break;
    const auto close = stringEnd(text, open);
    masked += text.substr(at, close - at);
    at = close;
    // A lone quote at the end of the text spans one character; without the length test the
    // subtraction of 2 would wrap around.
    if (close - open < 2 || !secret(text.substr(open + 1, close - open - 2))) continue;
    const auto colon = skipSpace(text, close);
    if (colon >= text.size() || text[colon] != ':') continue;
    const auto value = skipSpace(text, colon + 1);
    // An object or array is not masked as a whole: the scan goes on inside it and judges the names
    // there.
    if (value >= text.size() || text[value] == '{' || text[value] == '[') continue;
    masked += text.substr(at, value - at);
    if (text[value] == '"') {
      masked.append(1, '"').append(kMask).append(1, '"');
      // Jumps past the hidden value, so its content is neither copied nor taken for a name.
      at = stringEnd(text, value);
    } else {
      masked += kMask;
      at = scalarEnd(text, value);
    }
  }
  masked += text.substr(std::min(at, text.size()));
  return masked;
}

}  // namespace

std::string maskSecretsInUrl(std::string_view url) {
  const auto question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  // Only the query is masked; a fragment is copied unchanged.
  const auto hash = url.find('#', question);
  const auto queryEnd = hash == std::string_view::npos ? url.size() : hash;

  std::string masked(url.substr(0, question + 1));
  masked += maskForm(url.substr(question + 1, queryEnd - question - 1), isSecret);
  masked += url.substr(queryEnd);
  return masked;
}

std::string maskUrlBeyondPath(std::string_view url) {
  const std::size_t hash = url.find('#');
  // Searches only before '#', because a '?' after it belongs to the fragment.
  const std::size_t question = url.substr(0, hash).find('?');
  // npos is the largest value, so the minimum picks the earlier mark, or the whole URL when there
  // is none.
  std::string masked(url.substr(0, std::min(question, hash)));
  if (const std::size_t scheme = masked.find("://"); scheme != std::string::npos) {
    const std::size_t hostStart = scheme + 3;
    // The search stops at the first '/' after the host, so an '@' in the path is ignored. The last
    // '@' counts, which covers a password containing one.
    const std::size_t at = masked.substr(0, masked.find('/', hostStart)).rfind('@');
    if (at != std::string::npos && at >= hostStart) masked.replace(hostStart, at - hostStart, "***");
  }
  if (question != std::string_view::npos) masked += "?***";
  if (hash != std::string_view::npos) masked += "#***";
  return masked;
}

namespace {

std::string maskBody(std::string_view body, const Masked& secret) {
  const auto first = skipSpace(body, 0);
  if (first < body.size() && (body[first] == '{' || body[first] == '[')) {
    return maskJson(body, secret);
  }
  return maskForm(body, secret);
}

}  // namespace

std::string maskSecretsInBody(std::string_view body) { return maskBody(body, isSecret); }

std::string maskSecretsInBody(std::string_view body,
                              std::initializer_list<std::string_view> alsoMasked) {
  // The captured list refers to the caller's array, so this predicate must not be kept beyond the
  // call.
  return maskBody(body, [alsoMasked](std::string_view name) {
    return isSecret(name) ||
           std::find(alsoMasked.begin(), alsoMasked.end(), name) != alsoMasked.end();
  });
}

// Treats every name as secret, leaving the names and the layout readable.
std::string maskValuesInBody(std::string_view body) {
  return maskBody(body, [](std::string_view) { return true; });
}

}  // namespace nb
