/*
 * Gives a plain window's page its nbClient object and carries out what the page asks through it.
 * install() adds a script for the allowed pages; its functions post JSON holding a name, an
 * argument and the token, and onMessage() checks token and page before calling open(), move() or
 * resize(). The allowed pages are worked out from the resource folder and the current web host, in
 * install() and again for each message with the right token. Script dialogs and window requests
 * come in by separate methods.
 */
#include "shell/windows/WebViewDelegate.h"

#include <glib.h>

#include <vector>

#include "api/server/ServerInfo.h"
#include "foundation/json/Json.h"
#include "foundation/util/UtilUrl.h"
#include "platform/GObjectPtr.h"
#include "platform/Log.h"
#include "shell/ui/Ui.h"
#include "shell/windows/WindowController.h"

namespace nb {

namespace {

std::string newToken() {
  // g_uuid_string_random returns memory the caller must free; the text is copied out while the
  // pointer still owns it.
  platform::GCharPtr uuid(g_uuid_string_random());
  return uuid.get();
}

// Quotes and escapes text so that it can stand as a string literal in the script built by
// install().
std::string jsonString(const std::string& text) {
  return JSONString(JsonValue(text)).value_or("\"\"");
}

// The web host's "scheme://host[:port]" under the scheme the client uses
// alone: whoever answers the other scheme on the path is not the web host.
// Empty without a host.
std::string webHostOrigin() {
  const std::string host = ServerInfo::current()->strWebHost();
  return host.empty() ? std::string() : Util::webOrigin(Util::getDealWithHttpsOrHttpUrl(host));
}

std::string folderUriPrefix(const std::string& folder) {
  if (folder.empty()) return {};
  platform::GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
  // The closing slash keeps out neighbours: with the folder /opt/ui, a page under /opt/ui2 does
  // not match. A path that has no URI, such as a relative one, gives an empty prefix.
  return uri ? std::string(uri.get()) + "/" : std::string();
}

}  // namespace

ui::Rect movedFrame(const ui::Rect& frame, double x, double y, double screenHeight) {
  // With screenHeight 1080, y 100 and a height of 600, the top goes to 380 and the bottom to 980,
  // which is 100 above the lower edge.
  return {x, screenHeight - y - frame.height, frame.width, frame.height};
}

ui::Rect resizedFrame(const ui::Rect& frame, double width, double height) {
  // A frame at y 200, 600 high, resized to 400 moves to y 400; its bottom stays at 800.
  return {frame.x, frame.y + frame.height - height, width, height};
}

WebViewDelegate::WebViewDelegate(ui::Ui& ui, std::shared_ptr<ui::WebWindow> webView,
                                 std::string resourceFolder)
    : ui_(ui), webView_(webView), resourceFolder_(std::move(resourceFolder)), token_(newToken()) {}

std::string WebViewDelegate::gSiteDomain() {
  return Util::getDealWithHttpsOrHttpUrl(ServerInfo::current()->strWebHost());
}

void WebViewDelegate::install() {
  auto view = webView_.lock();
  if (!view) return;
  // The answer of gSiteDomain is fixed when the page loads; everything the
  // page hands over travels as JSON text, never as script.
  // The engine's choice of pages takes no port, so the script itself
  // checks its page as onMessage does.
  const std::string folder = folderUriPrefix(resourceFolder_);
  const std::string origin = webHostOrigin();
  std::vector<std::string> patterns;
  std::string prefixes;
  if (!folder.empty()) {
    patterns.push_back(folder + "*");
    prefixes += jsonString(folder);
  }
  if (!origin.empty()) {
    patterns.push_back(Util::originWithoutPort(origin) + "/*");
    if (!prefixes.empty()) prefixes += ',';
    prefixes += jsonString(origin + "/");
  }
  // With neither folder nor origin the list is empty, some() gives false and the script returns on
  // whatever page it runs. The token stays a local variable and is not a property of nbClient.
  const std::string script =
      "(function () {"
      "  var href = String(window.location.href);"
      "  if (![" + prefixes + "].some(function (p) { return href.substring(0, p.length) === p; }))"
      "    return;"
      "  var token = " + jsonString(token_) + ";"
      "  var site = " + jsonString(gSiteDomain()) + ";"
      "  var handler = window.webkit.messageHandlers." + kMessageHandler + ";"
      "  function send(fn, arg) {"
      "    handler.postMessage(JSON.stringify({fn: fn, arg: arg === undefined ? null : arg,"
      "                                        token: token}));"
      "  }"
      "  var win = Object.freeze({"
      "    open: function (a) { send('open', a); },"
      "    move: function (a) { send('move', a); },"
      "    resize: function (a) { send('resize', a); }"
      "  });"
      "  Object.defineProperty(window, 'nbClient', {"
      "    value: Object.freeze({ gSiteDomain: function () { return site; }, window: win }),"
      "    writable: false, configurable: false });"
      "})();";
  view->addUserScript(script, patterns);
  // The handler captures a bare `this`, so this object has to outlive the view's use of it.
  view->addMessageHandler(kMessageHandler,
                          [this](const std::string& body, const std::string& pageUri) {
                            onMessage(body, pageUri);
                          });
}

bool WebViewDelegate::trusted(const std::string& pageUri) const {
  if (const std::string folder = folderUriPrefix(resourceFolder_);
      !folder.empty() && pageUri.starts_with(folder)) {
    return true;
  }
  // The host is read anew for each check, so a web page loaded before the host or scheme changed
  // no longer matches.
  const std::string origin = webHostOrigin();
  return !origin.empty() && Util::webOrigin(pageUri) == origin;
}

void WebViewDelegate::onMessage(const std::string& body, const std::string& pageUri) {
  const auto message = dictionaryFromString(body);
  if (!message || !message->isObject() || jsonTextOrEmpty(*message, "token") != token_ ||
      !trusted(pageUri)) {
    NBLOG_WARN("dropped a plain window message from {}", pageUri);
    return;
  }
  const std::string fn = jsonTextOrEmpty(*message, "fn");
  const JsonValue* arg = message->find("arg");
  // A missing or non-object arg becomes {}, in which move() and resize() find no numbers and so do
  // nothing.
  const JsonValue args = arg && arg->isObject() ? *arg : JsonValue::object({});
  if (fn == "open") {
    open(args);
  } else if (fn == "move") {
    move(args);
  } else if (fn == "resize") {
    resize(args);
  }
}

void WebViewDelegate::open(const JsonValue& args) {
  auto controller =
      WindowController::initWithURL(ui_, jsonTextOrEmpty(args, "url"), resourceFolder_);
  if (!controller) return;
  // Replaces the previous window here; runScriptDialog() uses the newest one as the parent of its
  // dialogs.
  windowController_ = controller;
  controller->showWindow();
}

void WebViewDelegate::move(const JsonValue& args) {
  auto view = webView_.lock();
  const JsonValue* x = args.find("x");
  const JsonValue* y = args.find("y");
  if (!view || !x || !y || !x->isNumber() || !y->isNumber()) return;
  const ui::Rect screen = view->screenArea();
  // The last argument is the lower edge of the area: with screen.y 30 and height 1050, y is
  // measured up from 1080.
  view->setFrame(movedFrame(view->frame(), x->asDouble(), y->asDouble(), screen.y + screen.height));
}

void WebViewDelegate::resize(const JsonValue& args) {
  auto view = webView_.lock();
  const JsonValue* width = args.find("width");
  const JsonValue* height = args.find("height");
  if (!view || !width || !height || !width->isNumber() || !height->isNumber()) return;
  view->setFrame(resizedFrame(view->frame(), width->asDouble(), height->asDouble()));
}

bool WebViewDelegate::runScriptDialog(ui::ScriptDialogKind kind, const std::string& message) {
  ui::WebWindow* parent = windowController_ ? windowController_->window().get() : nullptr;
  if (kind == ui::ScriptDialogKind::Alert) {
    ui::Alert alert{Util::localizedStringForKey("温馨提示"), message, {},
                    ui::AlertStyle::Informational, {Util::localizedStringForKey("我知道了")}};
    // The alert has a single button, so its answer is ignored.
    ui_.dialogs().showAlert(alert, parent, ui::Modality::Window, [](int) {});
    return true;
  }
  if (kind == ui::ScriptDialogKind::Prompt) return false;
  ui::Alert question{"", message, {}, ui::AlertStyle::Informational,
                     {Util::localizedStringForKey("确定"), Util::localizedStringForKey("取消")}};
  return ui_.dialogs().runAlert(question, parent, ui::Modality::Window) == 0;
}

void WebViewDelegate::createWebViewWithRequest(const std::string& uri) {
  auto controller = WindowController::initWithRequest(ui_, uri, resourceFolder_);
  if (!controller) return;
  // Kept apart from windowController_, so a requested window does not become the parent of
  // dialogs.
  requestedWindow_ = controller;
  controller->showWindow();
}

}  // namespace nb
