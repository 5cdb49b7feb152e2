// Page functions that manage the calling window and other windows.

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "api/calls/UrlMask.h"
#include "bridge/dispatch/NBWebViewDelegate.h"
#include "bridge/dispatch/PageHandlers.h"
#include "bridge/functions/PageArgs.h"
#include "bridge/functions/WindowAppPageFunctions.h"
#include "bridge/windows/WindowRegistry.h"
#include "foundation/app/AppState.h"
#include "foundation/json/Json.h"
#include "platform/Log.h"
#include "shell/ui/Ui.h"
#include "shell/windows/BrowserWebWindowController.h"
#include "shell/windows/PageEventText.h"
#include "shell/windows/WebWindowController.h"

namespace nb::bridge {

namespace {

using Answer = std::optional<std::string>;

// The failure answer of gMain has the same shape as its normal one, so a page reads hwnd either
// way and takes 0 for no window.
constexpr const char* kNoWindow = R"({"hwnd":0})";

// A member read as a real number, as the page may send "12" or 12; 0 when
// missing or not a number.
double number(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr) return 0;
  if (value->isNumber()) return value->asDouble();
  // strtod reads a leading number and ignores what follows: "12px" gives 12 and "abc" gives 0. The
  // string is built first because strtod needs a terminating null.
  if (value->isString()) return std::strtod(std::string(value->asString()).c_str(), nullptr);
  return 0;
}

// A missing member and one of another type both give "", so a number sent where text is expected
// counts as absent.
std::string text(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value != nullptr && value->isString() ? std::string(value->asString()) : std::string();
}

bool isSignInWindow(const WebWindowController& window) {
  return window.window()->kind() == ui::WindowKind::SignIn;
}

// A message that pageEventFromText cannot turn into an event is dropped, and so is one sent while
// there is no window registry. The calling page is told of neither.
void deliverText(const char* name, const std::string& message) {
  const std::optional<PageEvent> event = pageEventFromText(name, message);
  if (!event) return;
  if (auto registry = currentWindowRegistry(name)) registry->deliver(*event);
}

Answer gMain(const PageCall& call, WebWindowController&) {
  const std::optional<JsonValue> args = pageObject(call);
  if (!args) return kNoWindow;
  const std::shared_ptr<ui::Ui> ui = ui::currentUi("gMain");
  if (!ui) return kNoWindow;
  NBWebViewDelegate::BrowserWindowRequest request;
  request.url = text(*args, "url");
  request.resizable = jsonFlag(*args, "resize");
  request.solestr = text(*args, "type");
  request.width = static_cast<double>(jsonInt64(*args, "width"));
  request.height = static_cast<double>(jsonInt64(*args, "height"));
  request.showtitle = jsonInt64(*args, "showtitlebar");
  request.name = text(*args, "name");
  request.info = text(*args, "info");
  const std::string key = text(*args, "key");
  // Without a key of its own the window goes by its name: name "mail" and no key give the key
  // "mail". With both missing the key stays empty.
  request.key = key.empty() ? request.name : key;
  const auto window = NBWebViewDelegate::BrowserWebWindowController(*ui, request);
  // Doubled braces are fmt's escape for a literal one, so handle 7 gives {"hwnd":7}. When no
  // window comes back the answer equals kNoWindow.
  const std::string answer = fmt::format("{{\"hwnd\":{}}}", window ? window->hwnd() : 0);
  // A page's address may carry a token under any name, or in its fragment.
  NBLOG_DEBUG("gMain {} ({}),{}", maskUrlBeyondPath(request.url), request.solestr, answer);
  return answer;
}

Answer gVideoPlayer(const PageCall& call, WebWindowController&) {
  const std::optional<JsonValue> args = pageObject(call);
  // Bad arguments leave ui null as well, so the one check below covers both cases and args is
  // dereferenced only when it holds a value.
  const std::shared_ptr<ui::Ui> ui = args ? ui::currentUi("gVideoPlayer") : nullptr;
  if (!ui) return std::nullopt;
  NBWebViewDelegate::BrowserWindowRequest request;
  request.url = text(*args, "url");
  NBLOG_DEBUG("gVideoPlayer {}", maskUrlBeyondPath(request.url));
  request.resizable = jsonFlag(*args, "resize");
  // The type is fixed here whatever the page sends as "type", and name, info and key keep their
  // defaults.
  request.solestr = "VideoPlayer";
  request.width = static_cast<double>(jsonInt64(*args, "width"));
  request.height = static_cast<double>(jsonInt64(*args, "height"));
  request.showtitle = jsonInt64(*args, "showtitlebar");
  NBWebViewDelegate::BrowserWebWindowController(*ui, request);
  return std::nullopt;
}

Answer gLaunchpad(const PageCall& call, WebWindowController&) {
  if (!NBWebViewDelegate::checkLogin()) return std::nullopt;
  const std::optional<JsonValue> args = pageObject(call);
  // Arguments that are not an object do not stop the call: the launchpad is then asked for with an
  // empty type.
  Util::getAppDelegate()->showLaunchpadForTab(args ? text(*args, "type") : std::string());
  return std::nullopt;
}

Answer gClose(const PageCall&, WebWindowController& window) {
  // Closing the sign-in window would end the process.
  if (!isSignInWindow(window)) window.window()->requestClose();
  return std::nullopt;
}

Answer gSetForegroundWindow(const PageCall&, WebWindowController& window) {
  window.window()->present();
  return std::nullopt;
}

Answer gSetFullWindow(const PageCall&, WebWindowController& window) {
  // This is a toggle: the page names no state, so one that needs a certain state has to ask
  // gIsFullWindow first.
  window.window()->setFullScreen(!window.window()->isFullScreen());
  return std::nullopt;
}

Answer gIsFullWindow(const PageCall&, WebWindowController& window) {
  const std::string answer = window.window()->isFullScreen() ? "1" : "0";
  NBLOG_DEBUG("gIsFullWindow {}", answer);
  return answer;
}

Answer gGetWindowRect(const PageCall&, WebWindowController& window) {
  // A closed window is not asked for its frame; a default Rect answers for it, so the page still
  // gets all four members.
  const ui::Rect frame = window.window()->isClosed() ? ui::Rect{} : window.window()->frame();
  const Answer answer = pageAnswer(JsonValue::object(
      {{"x", frame.x}, {"y", frame.y}, {"cx", frame.width}, {"cy", frame.height}}));
  NBLOG_DEBUG("gGetWindowRect {}", *answer);
  return answer;
}

Answer gSetWindowRect(const PageCall& call, WebWindowController& window) {
  NBLOG_DEBUG("gSetWindowRect {}", call.json());
  const std::optional<JsonValue> args = pageObject(call);
  if (!args) return std::nullopt;
  // A frame without a size would leave a window nobody can see or grab.
  const ui::Size least = window.window()->minSize();
  // With a minimum width of 400, cx 250 gives 400 and cx 900 stays 900; a missing cx counts as 0
  // and also gives 400. The 1.0 takes effect when the window has no minimum. x and y are not
  // bounded this way.
  const double width = std::max({number(*args, "cx"), least.width, 1.0});
  const double height = std::max({number(*args, "cy"), least.height, 1.0});
  window.window()->setFrame({number(*args, "x"), number(*args, "y"), width, height});
  return std::nullopt;
}

Answer gGetWindowSetting(const PageCall&, WebWindowController& window) {
  Answer answer;
  // The sign-in window gets a fixed setting and its strInfo is not consulted.
  if (isSignInWindow(window)) {
    answer = R"({"setting":"regist"})";
  } else {
    const std::string info = window.strInfo();
    // A window without info answers {} with no "setting" member, rather than one holding an empty
    // text.
    answer = info.empty() ? std::string("{}") : pageAnswer(JsonValue::object({{"setting", info}}));
  }
  NBLOG_DEBUG("gGetWindowSetting {}", *answer);
  return answer;
}

Answer gSetCurrentPath(const PageCall& call, WebWindowController& window) {
  NBLOG_DEBUG("gSetCurrentPath {}", call.json());
  // The argument is handed to the window as raw text. Nothing here parses it, so whoever reads it
  // back must cope with malformed JSON.
  window.setJsonString(call.json());
  return std::nullopt;
}

Answer gSetMessageToLaunchpad(const PageCall& call, WebWindowController&) {
  NBLOG_DEBUG("gSetMessageToLaunchpad {}", call.json());
  // The event goes out under the name gReceiveMessage, not under the name of the function the page
  // called.
  deliverText("gReceiveMessage", call.json());
  return std::nullopt;
}

Answer gPostMessage(const PageCall& call, WebWindowController&) {
  NBLOG_DEBUG("gPostMessage {},{}", call.arg(0), call.arg(1));
  if (auto registry = currentWindowRegistry("gPostMessage")) {
    // Target and message are two separate arguments and go straight to the registry, without the
    // conversion to a PageEvent that deliverText makes.
    registry->PostMessage(call.arg(0), call.arg(1));
  }
  return std::nullopt;
}

Answer gOpenMountPath(const PageCall& call, WebWindowController&) {
  NBLOG_DEBUG("gOpenMountPath {}", call.json());
  // The event name has no leading g, unlike the page function; listeners depend on this exact
  // spelling.
  deliverText("OpenMountPath", call.json());
  return std::nullopt;
}

}  // namespace

// The strings are the names by which pages reach the handlers. The handlers have internal linkage,
// so a new one cannot be called by a page until it is added here.
void registerWindowPageFunctions() {
  setPageHandler("gMain", gMain);
  setPageHandler("gVideoPlayer", gVideoPlayer);
  setPageHandler("gLaunchpad", gLaunchpad);
  setPageHandler("gClose", gClose);
  setPageHandler("gSetForegroundWindow", gSetForegroundWindow);
  setPageHandler("gSetFullWindow", gSetFullWindow);
  setPageHandler("gIsFullWindow", gIsFullWindow);
  setPageHandler("gGetWindowRect", gGetWindowRect);
  setPageHandler("gSetWindowRect", gSetWindowRect);
  setPageHandler("gGetWindowSetting", gGetWindowSetting);
  setPageHandler("gSetCurrentPath", gSetCurrentPath);
  setPageHandler("gSetMessageToLaunchpad", gSetMessageToLaunchpad);
  setPageHandler("gPostMessage", gPostMessage);
  setPageHandler("gOpenMountPath", gOpenMountPath);
}

}  // namespace nb::bridge
