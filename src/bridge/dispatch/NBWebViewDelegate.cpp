/*
 * Carries a page's posted text to the body of a page function and brings the answer back.
 * install() ties the script, the message handler and the observers to one window. onMessage()
 * checks the page, parse() checks the token and builds the call, and the function's table entry
 * decides between runOnMain() and queue(). Both routes deliver through answer(), which posts
 * resolve() to the main thread. The page load number stamped on the call links the answer to the
 * page that asked.
 */
#include "bridge/dispatch/NBWebViewDelegate.h"

#include <cstdio>
#include <exception>
#include <random>

#include "bridge/dispatch/PageHandlers.h"
#include "bridge/functions/NoteEditorPageFunctions.h"
#include "bridge/dispatch/jsFunction.h"
#include "bridge/functions/TransferEngine.h"
#include "bridge/script/ClientScript.h"
#include "bridge/script/PageFunctions.h"
#include "foundation/app/AppState.h"
#include "foundation/json/Json.h"
#include "foundation/util/UtilStatus.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "shell/windows/BrowserWebWindowController.h"

namespace nb::bridge {

namespace {

// Four random values, each printed as eight hex digits, give 32 characters. The buffer has nine
// bytes for the eight digits and the closing zero.
std::string randomToken() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
    token += part;
  }
  return token;
}

// A callback id as the page script makes them: letters, digits and "_".
bool isCallbackId(std::string_view id) {
  // One to 64 characters are accepted: "cb_7" passes, "cb-7" does not. A call with a refused id
  // still runs, but parse() leaves its callback unset, so answer() drops the text.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<NBWebViewDelegate> NBWebViewDelegate::install(
    const std::shared_ptr<WebWindowController>& controller, TrustedOrigins origins) {
  auto bridge = std::make_shared<NBWebViewDelegate>(controller, std::move(origins));
  ui::WebWindow& window = *controller->window();
  // Page events go where answers go: to our pages alone.
  controller->setEventGate(ui::EventGate{
      [origins = bridge->origins_](const std::string& uri) { return origins.trusts(uri); },
      trustedPageCondition(bridge->origins_)});
  window.addUserScript(clientScript(bridge->token_, bridge->origins_),
                       bridge->origins_.injectionPatterns());
  // The handler holds the bridge strongly, and this is what keeps it alive after install()
  // returns. The bridge holds its controller only weakly, so no ownership cycle arises. The
  // observers below take weak references and do nothing once the bridge is gone.
  window.addMessageHandler(std::string(kMessageHandler),
                           [bridge](const std::string& body, const std::string& pageUri) {
                             bridge->onMessage(body, pageUri);
                           });
  std::weak_ptr<NBWebViewDelegate> weak = bridge;
  WebWindowController::PageObserver observer;
  observer.titleChanged = [weak](const std::string& title) {
    if (auto self = weak.lock()) self->titleReceived(title);
  };
  observer.loadFinished = [weak] {
    if (auto self = weak.lock()) self->loadFinished();
  };
  // The calls of the page that went get no answers (the view's page load
  // tells), and the progress reports it asked for stop.
  observer.pageReplaced = [weak] {
    if (auto self = weak.lock()) clearProgressSinks(*self);
  };
  observer.scriptDialog = [weak](ui::ScriptDialogKind kind, const std::string& message) {
    auto self = weak.lock();
    return self && self->runScriptDialog(kind, message);
  };
  controller->setPageObserver(std::move(observer));
  if (auto browser = std::dynamic_pointer_cast<nb::BrowserWebWindowController>(controller)) {
    browser->setClosingHook([weak] {
      auto self = weak.lock();
      if (!self) return;
      self->setBWindowsCloes(true);
      // The sinks the page took go with its window.
      clearProgressSinks(*self);
    });
  }
  return bridge;
}

// Members are initialised in the order the header declares them, so origins_ must stay declared
// before resolveBody_, which is built from it. The parameter has been moved from by then and must
// not be used in its place.
NBWebViewDelegate::NBWebViewDelegate(const std::shared_ptr<WebWindowController>& controller,
                                     TrustedOrigins origins)
    : controller_(controller),
      origins_(std::move(origins)),
      token_(randomToken()),
      resolveBody_(resolveFunctionBody(origins_)) {}

bool NBWebViewDelegate::checkLogin() { return Util::getAppDelegate()->bLoginFinish(); }

// Gives nothing for a text that is no object, a wrong token or an unknown function name. Missing
// arguments do not fail the call; they become null entries.
std::optional<PageCall> NBWebViewDelegate::parse(const std::string& body) const {
  const std::optional<JsonValue> root = dictionaryFromString(body);
  if (!root || !root->isObject()) return std::nullopt;
  const JsonValue& token = (*root)["token"];
  if (!token.isString() || token.asString() != token_) return std::nullopt;
  const JsonValue& name = (*root)["fn"];
  if (!name.isString()) return std::nullopt;
  const PageFunction* function = findPageFunction(name.asString());
  if (!function) return std::nullopt;
  PageCall call;
  call.name = std::string(function->name);
  const JsonValue& args = (*root)["args"];
  // The shape counts the callback as an argument, but it arrives apart as "cb", so it is taken
  // off: two arguments with a callback leave one text. The loop then makes exactly that many
  // entries; a missing or non-string argument becomes null, and surplus ones are ignored.
  const std::size_t texts = argumentCount(function->shape) - (hasCallback(function->shape) ? 1 : 0);
  for (std::size_t i = 0; i < texts; ++i) {
    const JsonValue& arg = args.isArray() && i < args.size() ? args[i] : JsonValue::null();
    call.args.push_back(arg.isString() ? std::optional<std::string>(arg.asString())
                                               : std::nullopt);
  }
  const JsonValue& cb = (*root)["cb"];
  if (hasCallback(function->shape) && cb.isString() && isCallbackId(cb.asString())) {
    call.callbackId = std::string(cb.asString());
  }
  return call;
}

void NBWebViewDelegate::onMessage(const std::string& body, const std::string& pageUri) {
  if (!origins_.trusts(pageUri)) {
    NBLOG_WARN("page call from an untrusted page dropped: {}", pageUri);
    return;
  }
  const std::shared_ptr<WebWindowController> controller = controller_.lock();
  // The sender's address was checked above, but the window can show another page by now, so its
  // current address must be trusted too.
  if (!controller || !origins_.trusts(controller->window()->currentUri())) return;
  std::optional<PageCall> call = parse(body);
  if (!call) {
    NBLOG_WARN("malformed page call dropped");
    return;
  }
  // weak_from_this() works only for an object owned by a shared_ptr, as install() makes it.
  call->bridge = weak_from_this();
  call->pageLoad = controller->window()->pageLoad();
  // Not checked for null, since parse() took this name from the same table.
  const PageFunction* function = findPageFunction(call->name);
  if (function->thread == Thread::Main) {
    runOnMain(*call, hasCallback(function->shape));
  } else {
    queue(std::move(*call));
  }
}

void NBWebViewDelegate::runOnMain(const PageCall& call, bool withCallback) {
  const std::shared_ptr<WebWindowController> controller = controller_.lock();
  if (!controller) return;
  std::optional<std::string> text;
  try {
    text = pageHandler(call.name)(call, *controller);
  } catch (const std::exception& e) {
    // A body that throws leaves the page without an answer; the exception goes no further than the
    // log.
    NBLOG_ERROR("exception: {} ", e.what());
    return;
  }
  // No text means no answer, while an empty text is answered as the OK status. The bridge queue
  // differs: there an empty text is not answered at all.
  if (!withCallback || !text) return;
  answer(call.callback(), text->empty() ? Util::errorInfoWithCode(Util::kStatusOk) : *text);
}

void NBWebViewDelegate::queue(PageCall call) {
  // This refers into the call, so it must not be read after the call is moved into the queue
  // below.
  const std::string& name = call.name;
  const std::shared_ptr<WebWindowController> controller = controller_.lock();
  if (!controller) return;
  if (name == "gSaveAs" && controller->window()->kind() == ui::WindowKind::SignIn) return;
  // A save is dropped without an answer before sign-in. When noteSaveQueued() returns a text, the
  // page gets it at once and the call never reaches the queue.
  if (name == "gEditorSave") {
    if (!checkLogin()) return;
    if (std::optional<std::string> refused = noteSaveQueued(call)) {
      answer(call.callback(), *refused);
      return;
    }
  }
  jsFunction::sharedInstance().addOperation(std::move(call), controller_);
}

void NBWebViewDelegate::answer(const PageCallback& callback, const std::string& text) {
  if (!callback.id) return;
  // The id and the text travel as one JSON argument, so quotes or line breaks in the answer need
  // no escaping by hand. Id "cb_7" with text "1" gives an object whose "id" is "cb_7" and whose
  // "answer" is "1".
  const std::optional<std::string> argument =
      JSONString(JsonValue::object({{"id", *callback.id}, {"answer", text}}));
  if (!argument) return;
  // The caller may be on any thread and the window may close before the post runs, so the task
  // holds copies and a weak reference.
  platform::MainThread::post(
      [weak = weak_from_this(), pageLoad = callback.pageLoad, argument = *argument] {
        if (auto self = weak.lock()) self->resolve(pageLoad, argument);
      });
}

void NBWebViewDelegate::resolve(std::uint64_t pageLoad, const std::string& argument) const {
  const std::shared_ptr<WebWindowController> controller = controller_.lock();
  if (!controller) return;
  ui::WebWindow& window = *controller->window();
  // Answers carry tokens and local paths: only the page load that asked
  // gets them, and only while it still shows one of our pages.
  if (window.isClosed() || window.pageLoad() != pageLoad ||
      !origins_.trusts(window.currentUri())) {
    return;
  }
  window.callFunction(resolveBody_, argument);
}

}  // namespace nb::bridge
