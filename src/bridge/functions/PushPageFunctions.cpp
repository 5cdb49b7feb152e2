/*
 * Passes push traffic from the page to the native side. The two socket calls go through relay,
 * which lends a BaseController to a SocketAction function and returns its text, unless the
 * controller reports that the answer will follow later. Dialog commands use a controller too but
 * answer at once. Notices, counts and compare notices go to the application state or the sync
 * centre, and the page gets no answer text for them.
 */
#include "bridge/functions/PushPageFunctions.h"

#include <memory>
#include <optional>
#include <string>

#include "bridge/dispatch/NBWebViewDelegate.h"
#include "bridge/dispatch/PageHandlers.h"
#include "bridge/functions/PageArgs.h"
#include "bridge/push/BaseController.h"
#include "bridge/push/SocketAction.h"
#include "bridge/push/SocketParseActions.h"
#include "foundation/app/AppState.h"
#include "foundation/json/Json.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "shell/app/AppDelegate.h"
#include "sync/centre/SyncCenter.h"
#include "sync/operations/DialogAction.h"

namespace nb::bridge {

namespace {

using Answer = std::optional<std::string>;
using Relay = std::string (*)(const std::string&, const std::string&, BaseController*);

// A single message may answer after the call returned (the account re-read);
// the page then hears back through its callback.
Answer relay(const PageCall& call, WebWindowController& window, Relay run, bool mayDefer) {
  BaseController::Answer later;
  if (mayDefer) {
    // Takes copies of what it needs, since call is a reference that may end before the late answer
    // comes. The weak bridge lets a closed page be skipped.
    later = [bridge = call.bridge, callback = call.callback(), json = call.arg(0),
             event = call.arg(1)](const std::string& text) {
      NBLOG_DEBUG("{},event:{},ret:{}", json, event, text);
      if (const auto page = bridge.lock()) page->answer(callback, text);
    };
  }
  // Lives on the stack and is lent to run as a raw pointer, so work that goes on after this call
  // must not keep that pointer. Without mayDefer it receives an empty answer function.
  BaseController controller(window, std::move(later));
  std::string answer = run(call.arg(0), call.arg(1), &controller);
  // The text from run is dropped here, so that the callback is left to the late answer alone.
  if (controller.deferred()) return std::nullopt;
  NBLOG_DEBUG("{},event:{},ret:{}", call.arg(0), call.arg(1), answer);
  return answer;
}

Answer gDialogAction(const PageCall& call, WebWindowController& window) {
  // A missing or null argument becomes a default JsonValue; a present one is handed over as text,
  // not parsed here.
  const JsonValue cmd = call.args.size() > 0 && call.args[0] ? JsonValue(*call.args[0]) : JsonValue();
  const JsonValue json = call.args.size() > 1 && call.args[1] ? JsonValue(*call.args[1]) : JsonValue();
  BaseController controller(window, {});
  std::string answer = dialogAction(cmd, json, &controller);
  NBLOG_DEBUG("{},cmd:{},ret:{}", call.arg(1), call.arg(0), answer);
  return answer;
}

void gShowMessageNotice(const PageCall& call) {
  const std::string description = call.arg(0);
  // Keeps a missing context distinct from an empty one for the notification; the log line shows
  // both as empty.
  const std::optional<std::string> context =
      call.args.size() > 1 ? call.args[1] : std::optional<std::string>();
  NBLOG_DEBUG("{},{}", context.value_or(""), description);
  const std::shared_ptr<AppState> state = Util::getAppDelegate();
  // Notice and sound have separate switches, so a message can be heard without being shown. A
  // missing delegate below stops just the sound.
  if (state->bPromptMessage()) state->setGrowlNotificationDescripation(description, context);
  const auto app = std::dynamic_pointer_cast<AppDelegate>(state);
  if (!app) {
    NBLOG_ERROR("no application delegate is registered: no message sound");
    return;
  }
  if (app->bMessageSound()) app->playSoundWithKey("msg");
}

void gCompareNotifyStatus(const PageCall& call) {
  NBLOG_DEBUG("{}", call.json());
  if (const std::optional<JsonValue> args = pageObject(call)) {
    // A status of 1 or more marks the socket as up; 0 or a negative number marks it as down.
    SyncCenter::shareSyncCenter().setBSocketIO(jsonInt64(*args, "status") >= 1);
  }
}

}  // namespace

void registerPushPageFunctions() {
  SocketParseActions::registerShared();
  setPageHandler("gSocketAction", [](const PageCall& c, WebWindowController& w) {
    return relay(c, w, &SocketAction::action, true);
  });
  setPageHandler("gSocketActionList", [](const PageCall& c, WebWindowController& w) {
    return relay(c, w, &SocketAction::actionList, false);
  });
  setPageHandler("gDialogAction", gDialogAction);
  setPageBody("gShowMessageNotice", [](const PageCall& c) {
    gShowMessageNotice(c);
    return Answer();
  });
  setPageBody("gSetMessageCount", [](const PageCall& c) {
    NBLOG_DEBUG("{}", c.json());
    // The delegate is called on the main thread after this body may have returned, so the task
    // owns a copy of the text.
    platform::MainThread::post([text = c.json()] { Util::getAppDelegate()->gSetMessageCount(text); });
    return Answer();
  });
  setPageBody("gCompareNotify", [](const PageCall& c) {
    NBLOG_DEBUG("{}", c.json());
    SyncCenter::shareSyncCenter().comparenotify(c.json());
    return Answer();
  });
  setPageBody("gCompareNotifyStatus", [](const PageCall& c) {
    gCompareNotifyStatus(c);
    return Answer();
  });
}

}  // namespace nb::bridge
