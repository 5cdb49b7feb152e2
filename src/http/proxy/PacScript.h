#pragma once
// Proxy auto-configuration scripts, run with JavaScriptCore in a helper
// process: a fresh context per evaluation, our own prelude of the standard
// PAC helper functions (name lookups done natively), then
// FindProxyForURL(url, host).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace nb::http {

// How long a script may take when its request sets no time-out.
inline constexpr std::chrono::seconds kPacScriptLimit{10};

// The script's answer as GIO-style proxy URIs ("direct://",
// "http://host:port", "socks5://host:port", ...), in its order; nothing when
// the script fails, throws, answers something unreadable, or has not
// answered within `limit` of the current clock (its helper is then ended;
// for a minute after, the same script text answers nothing at once).
// Evaluations take turns. Blocks up to `limit` and more while an earlier
// evaluation runs: never on the network thread.
std::optional<std::vector<std::string>> evaluatePacScript(
    const std::string& script, const std::string& url, const std::string& host,
    std::chrono::nanoseconds limit = kPacScriptLimit);

// The answer text of FindProxyForURL as URIs; nothing when unreadable.
std::optional<std::vector<std::string>> parsePacAnswer(const std::string& answer);

}  // namespace nb::http
