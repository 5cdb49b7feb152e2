#include "platform/SystemProxy.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

#include "platform/GObjectPtr.h"
#include "platform/Log.h"

namespace nb::platform {

namespace {

// GIO's proxy kinds and curl's names for them. GIO's SOCKS proxies resolve
// names on the proxy's side, so the "h" forms keep that; a bare "socks" is
// GIO's "any version", for which version 5 is the one to try.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSchemes = {{
    {"http", "http"},
    {"https", "https"},
    {"socks", "socks5h"},
    {"socks5", "socks5h"},
    {"socks4a", "socks4a"},
    {"socks4", "socks4"},
}};

struct StrvFree {
  void operator()(gchar** list) const { g_strfreev(list); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

// Beyond this many origins the kept answers start over: a caller that
// asks for ever new hosts must not make the map grow without end.
constexpr std::size_t kMaxKeptAnswers = 256;

KeptProxyAnswers::Answer lookUpWithGio(const std::string& origin) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not ours to free
  GError* rawError = nullptr;
  const StrvPtr found(g_proxy_resolver_lookup(resolver, origin.c_str(), nullptr, &rawError));
  const GErrorPtr error(rawError);
  if (!found) {
    NBLOG_WARN("proxy lookup failed: {}", error ? error->message : "no answer");
    return std::nullopt;
  }
  std::vector<std::string> uris;
  for (gchar** entry = found.get(); *entry != nullptr; ++entry) uris.emplace_back(*entry);
  return uris;
}

// Never destroyed: requests on other threads may still ask while the
// process exits.
KeptProxyAnswers& systemAnswers() {
  static auto* const answers = new KeptProxyAnswers(lookUpWithGio);
  return *answers;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> SystemProxy::curlProxyFrom(const std::string& resolverUri) {
  const auto separator = resolverUri.find("://");
  if (separator == std::string::npos) return std::nullopt;
  const std::string_view scheme(resolverUri.data(), separator);
  if (scheme == "direct") return std::string();
  for (const auto& [gio, curl] : kSchemes) {
    if (scheme == gio) return std::string(curl) + resolverUri.substr(separator);
  }
  return std::nullopt;
}

std::string KeptProxyAnswers::originOf(const std::string& url) {
  const std::string bare = url.substr(0, url.find_first_of("?#"));
  const auto separator = bare.find("://");
  if (separator == std::string::npos) return bare;
  const auto hostStart = separator + 3;
  const auto hostEnd = std::min(bare.find('/', hostStart), bare.size());
  std::string_view authority(bare.data() + hostStart, hostEnd - hostStart);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return lowered(std::string_view(bare.data(), separator)) + "://" + lowered(authority) + "/";
}

KeptProxyAnswers::Answer KeptProxyAnswers::freshLocked(const std::string& origin,
                                                       Clock::Monotonic now) const {
  const auto kept = kept_.find(origin);
  if (kept == kept_.end()) return std::nullopt;
  // A clock replaced meanwhile may stand before the time of asking.
  const auto age = now - kept->second.asked;
  if (age < Clock::Monotonic::duration::zero() || age >= kLifetime) return std::nullopt;
  return kept->second.uris;
}

KeptProxyAnswers::Answer KeptProxyAnswers::keptFor(const std::string& url) const {
  const std::string origin = originOf(url);
  const auto now = monotonicNow();
  std::lock_guard lock(mutex_);
  return freshLocked(origin, now);
}

KeptProxyAnswers::Answer KeptProxyAnswers::answerFor(const std::string& url) {
  const std::string origin = originOf(url);
  {
    std::lock_guard lock(mutex_);
    if (auto kept = freshLocked(origin, monotonicNow())) return kept;
  }
  // Not under the lock: a lookup may block for as long as a PAC script runs.
  Answer answer = lookup_(origin);
  if (!answer) return answer;
  std::lock_guard lock(mutex_);
  if (kept_.size() >= kMaxKeptAnswers) kept_.clear();
  kept_.insert_or_assign(origin, Kept{monotonicNow(), *answer});
  return answer;
}

KeptProxyAnswers::Answer SystemProxy::resolverAnswer(const std::string& url) {
  return systemAnswers().answerFor(url);
}

KeptProxyAnswers::Answer SystemProxy::keptResolverAnswer(const std::string& url) {
  return systemAnswers().keptFor(url);
}

std::vector<std::string> SystemProxy::proxiesFor(const std::string& url) {
  std::vector<std::string> proxies;
  for (const std::string& uri : resolverAnswer(url).value_or(std::vector<std::string>{})) {
    if (auto proxy = curlProxyFrom(uri)) proxies.push_back(std::move(*proxy));
  }
  if (proxies.empty()) proxies.emplace_back();
  return proxies;
}

}  // namespace nb::platform
