#pragma once
// The proxies the desktop's settings name for a URL, through GIO's proxy
// resolver (GNOME's settings, a PAC script, libproxy's sources, whichever
// the system provides). A lookup may block: a PAC script is run out of
// process. Safe from any thread.
//
// An answer is kept for a few seconds per scheme, host and port: libproxy's
// resolver serves one lookup at a time for the whole process and reads its
// configuration files again each time, while a sync asks for the same one
// or two servers several times per file. A change of the settings takes
// effect once the kept answer is that old.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"

namespace nb::platform {

// The resolver's answers ("direct://", "http://h:p", ...), kept per origin
// for `kLifetime` of Clock::current()'s monotonic time. A failed lookup is
// not kept: the next request asks again. Safe from any thread.
class KeptProxyAnswers {
 public:
  using Answer = std::optional<std::vector<std::string>>;
  // Asked with the origin alone ("https://host:443/"): a PAC script is not
  // shown paths or queries, and every request to one server gets the same
  // answer whichever of them asked first.
  using Lookup = std::function<Answer(const std::string& origin)>;

  static constexpr auto kLifetime = std::chrono::seconds(3);

  explicit KeptProxyAnswers(Lookup lookup) : lookup_(std::move(lookup)) {}

  // The kept answer for `url`'s origin, or the resolver's (kept when it is one).
  Answer answerFor(const std::string& url);
  // The kept answer alone: nothing when the resolver would have to be asked.
  Answer keptFor(const std::string& url) const;

  // "scheme://host[:port]/" of `url`, scheme and host in lower case, without
  // credentials; `url` without query and fragment when it names no host.
  static std::string originOf(const std::string& url);

 private:
  struct Kept {
    Clock::Monotonic asked;
    std::vector<std::string> uris;
  };
  Answer freshLocked(const std::string& origin, Clock::Monotonic now) const;

  Lookup lookup_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Kept> kept_;  // guarded by mutex_
};

class SystemProxy {
 public:
  // Every proxy to try for `url`, best first, in the form curl takes
  // ("http://host:port", "socks5h://host:port", credentials kept); an empty
  // text stands for a direct connection. Entries curl cannot use are left
  // out. When the resolver fails or names nothing usable the answer is one
  // direct connection.
  static std::vector<std::string> proxiesFor(const std::string& url);

  // GIO's own answer for `url` (see KeptProxyAnswers), nothing when the
  // resolver fails.
  static KeptProxyAnswers::Answer resolverAnswer(const std::string& url);
  // The same when an answer is kept, without asking the resolver; nothing
  // otherwise.
  static KeptProxyAnswers::Answer keptResolverAnswer(const std::string& url);

  // One resolver answer ("direct://", "http://h:p", "socks://h:p", ...) in
  // curl's form: "" for direct, nothing for a kind curl cannot use.
  static std::optional<std::string> curlProxyFrom(const std::string& resolverUri);
};

}  // namespace nb::platform
