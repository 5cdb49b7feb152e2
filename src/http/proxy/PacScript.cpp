/*
 * Turns a proxy script into a list of proxy URIs in two steps that meet only in a string.
 * runPacScriptHere() builds a new JavaScript context, gives it two native functions for name
 * lookup, loads the prelude and the script as one program and returns the text of FindProxyForURL.
 * parsePacAnswer() then reads such a text entry by entry, without needing a JavaScript engine.
 * Both answer nothing when the script or the text cannot be used.
 */
#include "http/proxy/PacScript.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <memory>
#include <sstream>

#include "http/proxy/PacEvaluator.h"
#include "platform/GObjectPtr.h"

namespace nb::http {

namespace {

// The standard helpers a PAC script may call.
constexpr const char* kPrelude = R"JS(
function isPlainHostName(h) { return h.indexOf('.') < 0; }
function dnsDomainIs(h, d) { return h.length >= d.length && h.substring(h.length - d.length) == d; }
function localHostOrDomainIs(h, hd) { return h == hd || hd.lastIndexOf(h + '.', 0) == 0; }
function dnsResolve(h) { var a = __nbResolve(String(h)); return a === '' ? null : a; }
function isResolvable(h) { return dnsResolve(h) !== null; }
function myIpAddress() { var a = __nbResolve(__nbHostName()); return a === '' ? '127.0.0.1' : a; }
function dnsDomainLevels(h) { return h.split('.').length - 1; }
function shExpMatch(s, p) {
  var r = p.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + r + '$').test(s);
}
function __nbIp(a) {
  var p = String(a).split('.');
  if (p.length != 4) return null;
  return (((+p[0]) << 24) >>> 0) + ((+p[1]) << 16) + ((+p[2]) << 8) + (+p[3]);
}
function isInNet(h, pattern, mask) {
  var a = /^\d+\.\d+\.\d+\.\d+$/.test(h) ? h : dnsResolve(h);
  if (!a) return false;
  var m = __nbIp(mask);
  return ((__nbIp(a) & m) >>> 0) == ((__nbIp(pattern) & m) >>> 0);
}
var __nbDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __nbMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function __nbArgs(list) {
  var a = Array.prototype.slice.call(list);
  var gmt = a.length > 0 && a[a.length - 1] == 'GMT';
  if (gmt) a.pop();
  return { args: a, gmt: gmt, now: new Date() };
}
function __nbInRange(v, lo, hi) { return lo <= hi ? (v >= lo && v <= hi) : (v >= lo || v <= hi); }
function weekdayRange() {
  var c = __nbArgs(arguments);
  var day = c.gmt ? c.now.getUTCDay() : c.now.getDay();
  var lo = __nbDays.indexOf(c.args[0]);
  var hi = c.args.length > 1 ? __nbDays.indexOf(c.args[1]) : lo;
  return lo >= 0 && hi >= 0 && __nbInRange(day, lo, hi);
}
function timeRange() {
  var c = __nbArgs(arguments), a = c.args, d = c.now;
  var h = c.gmt ? d.getUTCHours() : d.getHours();
  var now = h * 3600 + (c.gmt ? d.getUTCMinutes() : d.getMinutes()) * 60 +
            (c.gmt ? d.getUTCSeconds() : d.getSeconds());
  if (a.length == 1) return h == a[0];
  if (a.length == 2) return __nbInRange(now, a[0] * 3600, a[1] * 3600 + 3599);
  if (a.length == 4) return __nbInRange(now, a[0] * 3600 + a[1] * 60, a[2] * 3600 + a[3] * 60 + 59);
  if (a.length == 6) return __nbInRange(now, a[0] * 3600 + a[1] * 60 + a[2], a[3] * 3600 + a[4] * 60 + a[5]);
  return false;
}
function dateRange() {
  var c = __nbArgs(arguments), a = c.args, d = c.now;
  var day = c.gmt ? d.getUTCDate() : d.getDate();
  var month = c.gmt ? d.getUTCMonth() : d.getMonth();
  var year = c.gmt ? d.getUTCFullYear() : d.getFullYear();
  function value(x) {
    if (typeof x == 'string') return { kind: 'month', v: __nbMonths.indexOf(x) };
    return x > 31 ? { kind: 'year', v: x } : { kind: 'day', v: x };
  }
  // One bound of one, two or three parts (day, month, year in that order),
  // as a number that orders like the date; the kinds name the form.
  function bound(parts) {
    var kinds = '', n = 0;
    for (var i = 0; i < parts.length; i++) {
      var p = value(parts[i]);
      if (p.v < 0) return null;
      kinds += p.kind[0];
      n = p.kind == 'year' ? n + p.v * 372 : p.kind == 'month' ? n + p.v * 31 : n + p.v - 1;
    }
    return { kinds: kinds, v: n };
  }
  var half = a.length == 1 ? 1 : a.length / 2;
  if ([1, 2, 4, 6].indexOf(a.length) < 0) return false;
  var lo = bound(a.slice(0, half)), hi = bound(a.length == 1 ? a : a.slice(half));
  if (!lo || !hi || lo.kinds != hi.kinds) return false;
  var forms = { d: 1, m: 1, y: 1, dm: 1, my: 1, dmy: 1 };
  if (!forms[lo.kinds]) return false;
  var now = bound(lo.kinds.split('').map(function (k) {
    return k == 'd' ? day : k == 'm' ? __nbMonths[month] : year;
  }));
  // With a year the dates run straight; without one they may wrap around.
  return lo.kinds.indexOf('y') >= 0 ? now.v >= lo.v && now.v <= hi.v
                                   : __nbInRange(now.v, lo.v, hi.v);
}
)JS";

// The first IPv4 address of a name, or "".
char* resolveName(const char* host, gpointer) {
  addrinfo hints{};
  // Limits the lookup to IPv4, which makes the cast to sockaddr_in below valid; a name with only
  // IPv6 addresses counts as not found.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  std::string address;
  if (host != nullptr && getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) address = text;
  }
  if (found != nullptr) freeaddrinfo(found);
  // JavaScriptCore frees the returned string, so it must be a GLib allocation, not a pointer into
  // the local one. An empty text stands for failure: dnsResolve() turns it into null and
  // myIpAddress() into 127.0.0.1.
  return g_strdup(address.c_str());
}

char* hostName(gpointer) {
  char name[256] = {};
  // The last byte is kept back and stays zero, so a name cut at 255 bytes is still terminated.
  gethostname(name, sizeof name - 1);
  return g_strdup(name);
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Blank text has to leave here: substr() would throw with npos as its start.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// "PROXY a:8080; DIRECT" gives an http URI for a:8080, then the direct one. One entry that cannot
// be read discards the whole list, including the entries before it, while an answer of nothing but
// blanks and semicolons gives an empty list, which is not the same as nothing.
std::optional<std::vector<std::string>> parsePacAnswer(const std::string& answer) {
  std::vector<std::string> uris;
  std::stringstream entries(answer);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    entry = trimmed(entry);
    if (entry.empty()) continue;
    const size_t space = entry.find_first_of(" \t");
    // Without a blank, space is npos and the whole entry becomes the kind, as for a bare DIRECT.
    std::string kind = entry.substr(0, space);
    // Keywords match in upper or lower case. The cast to unsigned char is needed because toupper()
    // is undefined for most negative values, which a plain char can hold.
    for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (kind == "DIRECT") {
      uris.emplace_back("direct://");
      continue;
    }
    if (space == std::string::npos) return std::nullopt;
    const std::string where = trimmed(entry.substr(space));
    if (where.empty()) return std::nullopt;
    if (kind == "PROXY") {
      uris.push_back("http://" + where);
    } else if (kind == "HTTPS") {
      uris.push_back("https://" + where);
    } else if (kind == "SOCKS") {
      // Left without a version here; proxyChoiceFromUri() reads this scheme as SOCKS5.
      uris.push_back("socks://" + where);
    } else if (kind == "SOCKS4") {
      uris.push_back("socks4://" + where);
    } else if (kind == "SOCKS5") {
      uris.push_back("socks5://" + where);
    } else {
      return std::nullopt;
    }
  }
  return uris;
}

std::optional<std::string> runPacScriptHere(JSCVirtualMachine* machine, const std::string& script,
                                            const std::string& url, const std::string& host) {
  // A new context keeps one script's globals from reaching the next evaluation, though the virtual
  // machine is shared.
  platform::GObjectPtr<JSCContext> context(jsc_context_new_with_virtual_machine(machine));
  platform::GObjectPtr<JSCValue> resolve(jsc_value_new_function(
      context.get(), "__nbResolve", G_CALLBACK(resolveName), nullptr, nullptr, G_TYPE_STRING, 1,
      G_TYPE_STRING));
  jsc_context_set_value(context.get(), "__nbResolve", resolve.get());
  platform::GObjectPtr<JSCValue> name(jsc_value_new_function(
      context.get(), "__nbHostName", G_CALLBACK(hostName), nullptr, nullptr, G_TYPE_STRING, 0));
  jsc_context_set_value(context.get(), "__nbHostName", name.get());

  // The script comes second in the same program, so a function it declares under a prelude name
  // replaces the prelude's, for the prelude's own calls too.
  const std::string program = std::string(kPrelude) + "\n" + script;
  platform::GObjectPtr<JSCValue> loaded(
      jsc_context_evaluate(context.get(), program.c_str(), static_cast<gssize>(program.size())));
  // Syntax errors and throws in top-level code both show up here. Leaving at once also means that
  // the exception tested after the call can only come from the call.
  if (jsc_context_get_exception(context.get()) != nullptr) return std::nullopt;
  platform::GObjectPtr<JSCValue> function(jsc_context_get_value(context.get(), "FindProxyForURL"));
  if (!function || !jsc_value_is_function(function.get())) return std::nullopt;
  // The arguments go as pairs of type and value, and G_TYPE_NONE ends the list; without it the
  // variadic call would read past its arguments.
  platform::GObjectPtr<JSCValue> result(jsc_value_function_call(
      function.get(), G_TYPE_STRING, url.c_str(), G_TYPE_STRING, host.c_str(), G_TYPE_NONE));
  // Values such as null, undefined or a number are refused, not converted: jsc_value_to_string()
  // would otherwise turn null into the text "null".
  if (jsc_context_get_exception(context.get()) != nullptr || !result ||
      !jsc_value_is_string(result.get())) {
    return std::nullopt;
  }
  // The text is a separate allocation owned here, released with g_free() on every way out.
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(result.get()), &g_free);
  if (!text) return std::nullopt;
  return std::string(text.get());
}

}  // namespace nb::http
