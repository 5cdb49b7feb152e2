/*
 * Holds the resolver used by the whole process and translates GIO proxy URIs into the form curl is
 * told. current() and setCurrent() reach the one shared pointer under a lock and hand out copies,
 * so a lookup already running through such a copy keeps its resolver alive after a replacement.
 * The lock is not held during lookups.
 */
#include "http/proxy/ProxyResolver.h"

#include <mutex>

#include "http/engine/CurlUrl.h"
#include "platform/SystemProxy.h"

namespace nb::http {

namespace {

class GioProxyResolver final : public ProxyResolver {
 public:
  std::optional<std::vector<std::string>> lookup(const std::string& url) override {
    return platform::SystemProxy::resolverAnswer(url);
  }
  std::optional<std::vector<std::string>> keptAnswer(const std::string& url) override {
    return platform::SystemProxy::keptResolverAnswer(url);
  }
};

std::mutex& resolverLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<ProxyResolver>& installed() {
  // Built at the first call; callers must hold resolverLock() while they use the reference.
  static std::shared_ptr<ProxyResolver> resolver = std::make_shared<GioProxyResolver>();
  return resolver;
}

}  // namespace

std::shared_ptr<ProxyResolver> ProxyResolver::current() {
  std::lock_guard lock(resolverLock());
  return installed();
}

std::shared_ptr<ProxyResolver> ProxyResolver::setCurrent(std::shared_ptr<ProxyResolver> resolver) {
  std::lock_guard lock(resolverLock());
  auto previous = installed();
  installed() = resolver ? std::move(resolver) : std::make_shared<GioProxyResolver>();
  return previous;
}

ProxyChoice proxyChoiceFromUri(const std::string& uri) {
  const size_t colon = uri.find("://");
  if (colon == std::string::npos) return {};
  // Compared as written, so an uppercase scheme ends up as direct.
  const std::string scheme = uri.substr(0, colon);
  std::string type;
  if (scheme == "http") {
    type = "HTTP";
  } else if (scheme == "https") {
    type = "HTTPS";
  } else if (scheme == "socks" || scheme == "socks5") {
    type = "SOCKS5";
  } else if (scheme == "socks4a") {
    type = "SOCKS4A";
  } else if (scheme == "socks4") {
    type = "SOCKS4";
  } else {
    return {};  // "direct://" and anything else
  }
  // curl's URL parser knows only its own schemes; read host and port as http.
  const auto parts = parseHttpUrl("http" + uri.substr(colon));
  if (!parts || parts->host.empty()) return {};
  int port = parts->port;
  // Port 0 means that the URI names none: a bare https proxy gets 443, not the 80 of the http
  // scheme it was parsed under, and the SOCKS kinds get 1080.
  if (port == 0) port = type == "HTTP" ? 80 : type == "HTTPS" ? 443 : 1080;
  const auto [username, password] = userInfoOf(uri);
  return {type, parts->host, port, username, password};
}

}  // namespace nb::http
