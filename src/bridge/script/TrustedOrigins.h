#pragma once
// The pages that may drive the client: files under the UI folders (the
// installed one and the downloaded copy) and pages of the configured web
// host in the scheme the client uses. Every other page, remote or local, gets no `nbClient`, and
// messages from it are dropped.

#include <string>
#include <vector>

namespace nb::bridge {

class TrustedOrigins {
 public:
  // `folders`: absolute paths; `webHosts`: "scheme://host[:port]" or a bare
  // host, which stands for its https origin only.
  TrustedOrigins(std::vector<std::string> folders, std::vector<std::string> webHosts);

  // The UI folders and web host of the current server configuration, the
  // host under the scheme the client uses (checkUseHttps) and no other.
  static TrustedOrigins current();

  // WebKit URL patterns for the page script ("file:///ui/*", "https://host/*").
  std::vector<std::string> urlPatterns() const;
  // The same for the engine's choice of pages to give the page script,
  // which matches a pattern's host on every port and takes no port in it:
  // the host's patterns go without theirs, and the script checks its page.
  std::vector<std::string> injectionPatterns() const;
  // Whether the page at `uri` is one of ours.
  bool trusts(const std::string& uri) const;

 private:
  std::vector<std::string> folders_;  // without a trailing "/"
  std::vector<std::string> origins_;  // "scheme://host[:port]"
};

}  // namespace nb::bridge
