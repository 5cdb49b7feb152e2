// Page functions that read the session and the deployment: tokens, the
// user, the computer, enterprises, addresses, request signatures, the
// device name, the cache and the network flags.

#include <cctype>
#include <thread>

#include "api/calls/HTTPEngine.h"
#include "api/calls/UtilSso.h"
#include "api/server/ServerInfo.h"
#include "api/session/ClientId.h"
#include "api/session/UserData.h"
#include "bridge/dispatch/NBWebViewDelegate.h"
#include "bridge/dispatch/PageHandlers.h"
#include "bridge/dispatch/PageLog.h"
#include "bridge/functions/SignInFunctions.h"
#include "bridge/windows/WindowRegistry.h"
#include "foundation/app/AppState.h"
#include "foundation/json/Json.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilStatus.h"
#include "foundation/util/UtilUrl.h"
#include "platform/Log.h"
#include "shell/windows/WebWindowController.h"
#include "stores/catalogue/Mountsdb.h"

namespace nb::bridge {

namespace {

const std::string kEmpty = "{}";

// A value that cannot be written as JSON becomes "{}", so the page still receives an object.
std::string text(const JsonValue& value) { return JSONString(value).value_or(kEmpty); }

bool signedIn() { return NBWebViewDelegate::checkLogin(); }

// The argument only: answers of this group carry tokens, never logged.
void logCall(const PageCall& call) {
  NBLOG_DEBUG("{},{}", call.name, loggablePageText(call.name, call.json()));
}

// Shared by gGetTokenInfo and gRefreshToken, so a page reads the same four members from either
// answer.
std::string tokenInfo() {
  UserData& user = UserData::shareUserData();
  return text(JsonValue::object({{"token", user.userToken()},
                                 {"refresh_token", user.refreshToken()},
                                 {"dateline", user.ullDateline()},
                                 {"client_id", std::string(kClientId)}}));
}

// A path inside a query value: everything but unreserved characters and
// "/" escaped, so "&", "#", "%" or "+" in a name cannot break the query.
std::string encodePath(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: std::isalnum must not be given a negative value, and c >> 4 has to
  // stay within 0 to 15 to index the digits. Text beyond ASCII is escaped byte by byte.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high half of the byte comes first: a space, 0x20, becomes "%20", and "a b/c&d" becomes
      // "a%20b/c%26d".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> gGetUrl(const PageCall& call, WebWindowController&) {
  logCall(call);
  const std::optional<JsonValue> args = dictionaryFromString(call.json());
  if (!args || !args->isObject()) return Util::errorInfoWithCode(Util::kBadParameters);
  std::string url = jsonTextOrEmpty(*args, "url");
  if (const std::string webpath = jsonTextOrEmpty(*args, "webpath"); !webpath.empty()) {
    // The path joins an existing query or starts one. With url "/file?x=1", webpath "a b" and
    // mount_id 5 the result is "/file?x=1&fullpath=a%20b&mountid=5". Without a webpath the mount
    // id is left out as well.
    url += url.find('?') != std::string::npos ? "&fullpath=" : "?fullpath=";
    url += encodePath(webpath) + "&mountid=" + std::to_string(jsonInt64(*args, "mount_id"));
  }
  std::string address;
  // The user's token is handed on only when "sso" is a non-zero number; otherwise the address is
  // built from the url alone.
  if (jsonInt64(*args, "sso") != 0) {
    address = Util::mixtureurl(url, "http://" + ServerInfo::current()->strWebHost(),
                               UserData::shareUserData().userToken());
  } else {
    address = Util::CheckHttpWithUrl(url);
  }
  return text(JsonValue::object({{"weburl", address}}));
}

std::optional<std::string> gUserInfo(const PageCall& call, WebWindowController&) {
  logCall(call);
  const std::string info = UserData::shareUserData().jsonUserinfo();
  // The page gets "{}" both before sign-in and when the session holds no user information, so it
  // cannot tell the two apart.
  return signedIn() && !info.empty() ? info : kEmpty;
}

std::optional<std::string> gSiteDomain(const PageCall& call, WebWindowController&) {
  logCall(call);
  const std::string host = Util::getDealWithHttpsOrHttpUrl(ServerInfo::current()->strWebHost());
  return text(JsonValue::object({{"domain", host}}));
}

std::optional<std::string> gApiHost(const PageCall& call, WebWindowController&) {
  logCall(call);
  const std::string host = Util::getDealWithHttpsOrHttpUrl(ServerInfo::current()->strApiHost());
  return text(JsonValue::object({{"host", host}}));
}

std::optional<std::string> gGetToken(const PageCall& call, WebWindowController&) {
  logCall(call);
  if (!signedIn()) return kEmpty;
  return text(JsonValue::object({{"token", UserData::shareUserData().userToken()}}));
}

std::optional<std::string> gGetTokenInfo(const PageCall& call, WebWindowController&) {
  logCall(call);
  return signedIn() ? tokenInfo() : kEmpty;
}

// Runs a web call off the main thread (which would freeze every window
// meanwhile) and answers the page when it is done.
void answerLater(const PageCall& call, std::function<std::string()> work) {
  // The thread is detached and may outlive the window, so it holds the bridge weakly and copies
  // the callback with its page load. Callers return no text themselves, or the page would be
  // answered twice. When the work throws a standard exception, the page gets no answer.
  std::thread([bridge = call.bridge, callback = call.callback(), work = std::move(work)] {
    std::string answer;
    try {
      answer = work();
    } catch (const std::exception& error) {
      NBLOG_ERROR("page call failed: {}", error.what());
      return;
    }
    if (auto answering = bridge.lock()) answering->answer(callback, answer);
  }).detach();
}

std::optional<std::string> gGetApiAuthorization(const PageCall& call, WebWindowController&) {
  NBLOG_DEBUG("{},{}", call.name, loggablePageText("gGetApiAuthorization", call.json()));
  const std::optional<JsonValue> args = dictionaryFromString(call.json());
  if (!args || !args->isObject()) return kEmpty;
  SignKeyList list;
  for (const JsonMember& member : args->members()) {
    const JsonValue& value = member.value();
    // Strings are signed as they are and numbers as 64-bit integer text, so 12 becomes "12". A
    // boolean, null or nested value keeps its key in the list with an empty text.
    std::string valueText;
    if (value.isString()) {
      valueText = std::string(value.asString());
    } else if (value.isNumber()) {
      valueText = std::to_string(value.toInt64());
    }
    list.push_back({std::string(member.key()), std::move(valueText)});
  }
  return text(JsonValue::object({{"sign", HTTPEngine::getAuth(list)}}));
}

std::optional<std::string> gComputerInfo(const PageCall& call, WebWindowController&) {
  logCall(call);
  return text(JsonValue::object({{"name", UserData::shareUserData().getcomputer()}}));
}

std::optional<std::string> gGetEnt(const PageCall& call, WebWindowController&) {
  logCall(call);
  const std::optional<JsonValue> args = dictionaryFromString(call.json());
  if (!args || !args->isObject() || !signedIn()) return kEmpty;
  const std::optional<EntItem> ent = Mountsdb::shareMountsdb().getEnt(jsonInt64(*args, "ent_id"));
  // An unknown enterprise is answered with the OK status, whereas a bad argument or a missing
  // sign-in gives "{}". A known one is answered with its stored property text, unchanged.
  if (!ent) return Util::errorInfoWithCode(Util::kStatusOk, "");
  return ent->strPropertys;
}

std::optional<std::string> gGetEnts(const PageCall& call, WebWindowController&) {
  logCall(call);
  if (!signedIn()) return kEmpty;
  std::vector<JsonValue> list;
  for (const EntItem& ent : Mountsdb::shareMountsdb().getEnts()) {
    // The stored properties are JSON text. Parsing them puts values into the list rather than
    // quoted strings, and an entry that does not parse is left out.
    if (auto parsed = dictionaryFromString(ent.strPropertys)) list.push_back(std::move(*parsed));
  }
  // With nothing to list, the answer is "{}" without a "list" member, so a page has to allow for
  // its absence.
  if (list.empty()) return kEmpty;
  return text(JsonValue::object({{"list", JsonValue::array(std::move(list))}}));
}

std::optional<std::string> gClearCache(const PageCall& call, WebWindowController&) {
  logCall(call);
  if (!signedIn()) return std::nullopt;
  Util::deletefolder(UserData::shareUserData().getcache(), false);
  // The event is sent after the deletion call, so pages that react to it do not run ahead of it.
  // Without a window registry the cache is still cleared, only no page is told.
  if (auto registry = currentWindowRegistry("cache cleared")) {
    if (auto event = PageEvent::fromJsonText("UpdateFileList", "{}")) {
      registry->setAllCustomEvent(*event);
    }
  }
  return std::nullopt;
}

std::optional<std::string> gGetNetworkStatus(const PageCall& call, WebWindowController&) {
  logCall(call);
  // The answer is a bare "1" or "0", not an object like most answers of this group;
  // gGetNeedloading does the same.
  return Util::getAppDelegate()->bLinkNetwork() ? "1" : "0";
}

std::optional<std::string> gGetNeedloading(const PageCall& call, WebWindowController&) {
  logCall(call);
  return Util::getAppDelegate()->bNeedLoading() ? "1" : "0";
}

std::optional<std::string> gConfigInfo(const PageCall& call, WebWindowController&) {
  logCall(call);
  const std::string info = ServerInfo::current()->strConfigInfo();
  // An empty text would not reach the page as it is: runOnMain() turns it into the OK status and
  // the bridge queue drops it. So "{}" stands for a missing configuration.
  return info.empty() ? kEmpty : info;
}

std::optional<std::string> gRefreshToken(const PageCall& call, WebWindowController&) {
  logCall(call);
  if (!signedIn()) return kEmpty;
  // The sign-in state is tested again inside the work, because the session can change while the
  // token is being fetched. The answer holds whatever tokens the session has after regettoken()
  // returned.
  answerLater(call, [] {
    UserData::shareUserData().regettoken();
    return signedIn() ? tokenInfo() : kEmpty;
  });
  return std::nullopt;
}

std::optional<std::string> gSetDevice(const PageCall& call, WebWindowController&) {
  logCall(call);
  const std::optional<JsonValue> args = dictionaryFromString(call.json());
  const std::string ok = Util::errorInfoWithCode(Util::kStatusOk, "");
  // An argument that is no JSON object changes nothing and makes no web call, yet is answered with
  // the same OK status.
  if (!args || !args->isObject()) return ok;
  UserData& user = UserData::shareUserData();
  // Set before the thread starts, so the session already holds the new name when the work reads
  // the device from it.
  user.setDevicename(jsonTextOrEmpty(*args, "name"));
  answerLater(call, [ok] {
    UserData& session = UserData::shareUserData();
    // The OK status goes out only after this call has returned; if it throws, answerLater() logs
    // the error and the page hears nothing.
    HTTPEngine::setAccountDevice(session.userToken(), session.getdevice(), session.getinfo(), 0);
    return ok;
  });
  return std::nullopt;
}

}  // namespace

// Until this has run, pageHandler() gives the fallback for these names. Each name must also be in
// the page function table, or setPageHandler() logs an error and registers nothing; its result is
// not looked at here. Running it again merely replaces the bodies.
void registerAccountFunctions() {
  setPageHandler("gGetUrl", gGetUrl);
  setPageHandler("gUserInfo", gUserInfo);
  setPageHandler("gSiteDomain", gSiteDomain);
  setPageHandler("gApiHost", gApiHost);
  setPageHandler("gGetToken", gGetToken);
  setPageHandler("gGetTokenInfo", gGetTokenInfo);
  setPageHandler("gRefreshToken", gRefreshToken);
  setPageHandler("gGetApiAuthorization", gGetApiAuthorization);
  setPageHandler("gComputerInfo", gComputerInfo);
  setPageHandler("gSetDevice", gSetDevice);
  setPageHandler("gGetEnt", gGetEnt);
  setPageHandler("gGetEnts", gGetEnts);
  setPageHandler("gClearCache", gClearCache);
  setPageHandler("gGetNetworkStatus", gGetNetworkStatus);
  setPageHandler("gGetNeedloading", gGetNeedloading);
  setPageHandler("gConfigInfo", gConfigInfo);
}

}  // namespace nb::bridge
