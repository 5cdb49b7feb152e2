/*
 * Holds what the web windows share: it receives the window's callbacks, sends events to the page,
 * starts loading and keeps drag data. connect() routes the callbacks to methods, some of which
 * subclasses override, and to the observer. Dropped files go through storeDrop() to
 * dragInformation(); items dragged out go from setDragOutTarget() through dragbegin() to
 * dragfinish(). Values reached through fields_ are shared under its mutex, since events may be
 * sent off the main thread.
 */
#include "shell/windows/WebWindowController.h"

#include <utility>

#include "foundation/app/AppState.h"
#include "foundation/json/Json.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "shell/windows/PageEventText.h"
#include "shell/windows/WindowRelay.h"

namespace nb {

WebWindowController::WebWindowController(std::shared_ptr<ui::WebWindow> window)
    : window_(std::move(window)), desktopId_(getdesktopid()) {}

WebWindowController::~WebWindowController() = default;

void WebWindowController::connect() {
  // Call connect() only once a shared_ptr owns the object: in the constructor weak_from_this() is
  // empty and the handlers would do nothing. Weak pointers also keep the handlers, held by the
  // window, from keeping the controller alive in a cycle.
  std::weak_ptr<WebWindowController> weak = weak_from_this();
  ui::WebWindow::Handlers handlers;
  handlers.loadFinished = [weak] {
    auto self = weak.lock();
    if (!self) return;
    // The subclass sends what it has waiting before the observer hears of the load.
    self->pageLoaded();
    if (self->observer_.loadFinished) self->observer_.loadFinished();
  };
  handlers.pageReplaced = [weak] {
    auto self = weak.lock();
    if (self && self->observer_.pageReplaced) self->observer_.pageReplaced();
  };
  handlers.scriptDialog = [weak](ui::ScriptDialogKind kind, const std::string& message) {
    auto self = weak.lock();
    return self && self->observer_.scriptDialog && self->observer_.scriptDialog(kind, message);
  };
  handlers.titleChanged = [weak](const std::string& title) {
    auto self = weak.lock();
    if (self && self->observer_.titleChanged) self->observer_.titleChanged(title);
  };
  handlers.closeRequested = [weak] {
    auto self = weak.lock();
    // With the controller gone nothing can object, so the window may close.
    return self ? self->windowShouldClose() : true;
  };
  handlers.closed = [weak](bool wasVisible) {
    if (auto self = weak.lock()) self->windowClosed(wasVisible);
  };
  handlers.fileDrop = [weak](const ui::FileDrop& drop) {
    if (auto self = weak.lock()) self->storeDrop(drop);
  };
  handlers.dragOutBegan = [weak] {
    if (auto self = weak.lock()) self->dragbegin();
  };
  handlers.dragOutEnded = [weak](ui::DragOutEnd end, const std::optional<std::string>& folder) {
    if (auto self = weak.lock()) self->dragfinish(end, folder);
  };
  window_->setHandlers(std::move(handlers));
}

// --- Page events ---------------------------------------------------------------------------

void WebWindowController::setCustomEvent(const PageEvent& event) {
  const ui::EventGate gate = fields_.get(eventGate_);
  if (!gate.allows) {
    NBLOG_DEBUG("page event {} dropped: window {} knows no page of ours", event.name(), hwnd());
    return;
  }
  window_->raiseEvent(event, gate);
}

void WebWindowController::setCustomEvent(const std::string& name, const std::string& text) {
  if (auto event = pageEventFromText(name, text)) setCustomEvent(*event);
}

// --- Page ----------------------------------------------------------------------------------

void WebWindowController::setStrUrl(std::string url) {
  // An empty URL leaves the earlier one in place.
  if (url.empty()) return;
  fields_.set(strUrl_, std::move(url));
}

std::optional<std::string> WebWindowController::acceptLanguage() const {
  return Util::getAppDelegate()->languageWithWebUrlString();
}

void WebWindowController::reload(bool flag) {
  const std::string url = strUrl();
  // The first load ignores the flag. Once it is done, reload(false) does nothing and reload(true)
  // repeats the window's own page; a URL set after that is not loaded from here.
  if (!alreadyload_ && !url.empty()) {
    window_->load(url, acceptLanguage());
    alreadyload_ = true;
  } else if (flag) {
    window_->reload();
  }
}

void WebWindowController::storeDrop(const ui::FileDrop& drop) {
  if (drop.paths.empty()) return;
  std::vector<JsonValue> list;
  list.reserve(drop.paths.size());
  for (const std::string& path : drop.paths) list.push_back(JsonValue::object({{"path", path}}));
  // The page was written for 32-bit coordinates.
  const JsonValue info =
      JsonValue::object({{"list", JsonValue::array(std::move(list))},
                         {"x", static_cast<double>(static_cast<float>(drop.x))},
                         {"y", static_cast<double>(static_cast<float>(drop.y))}});
  // A new drop replaces one that was not collected yet.
  if (auto text = JSONString(info)) fields_.set(jsonInfo_, std::optional<std::string>(*text));
}

std::optional<std::string> WebWindowController::dragInformation() {
  std::lock_guard lock(fields_.mutex());
  // Reading and clearing happen under one lock; with a separate get and set, a drop stored in
  // between would be lost.
  return std::exchange(jsonInfo_, std::nullopt);
}

// --- Drag-out ------------------------------------------------------------------------------

void WebWindowController::setDragOutTarget(DragOutTarget target) {
  dragOut_ = std::move(target);
  dragOutSetAt_ = platform::monotonicNow();
}

void WebWindowController::dragbegin() {
  // A page drags other things too (text, links, its own rows) without
  // handing items over: such a drag must not end in the last items' save.
  if (dragOut_ && platform::monotonicNow() - dragOutSetAt_ <= kDragItemsBound) return;
  // Reached with no target or one older than kDragItemsBound: the target, its items, the file list
  // and the save name are all cleared.
  dragOut_.reset();
  dragitems_.clear();
  window_->setDragOutFiles({});
  window_->setDirectSaveName({});
}

void WebWindowController::dragfinish(ui::DragOutEnd end,
                                     const std::optional<std::string>& folder) {
  // Taken out at once, so one target serves one drag and a callback may set a new one.
  std::optional<DragOutTarget> prepared = std::exchange(dragOut_, std::nullopt);
  dragitems_.clear();
  // A cancelled drag (Escape on a large uncached file) must queue nothing.
  if (!prepared || end != ui::DragOutEnd::Elsewhere) return;
  const DragOutTarget& target = *prepared;
  // No window-at-point query exists here: the desktop and file-manager
  // windows are known only when the target spoke XDS and named its folder.
  if (folder && !folder->empty()) {
    // A named folder without this callback does nothing; it does not fall back to
    // handledrag2otherapps.
    if (target.handledrag2finder) target.handledrag2finder(*folder);
  } else if (target.handledrag2otherapps) {
    target.handledrag2otherapps();
  }
}

// --- Closing -------------------------------------------------------------------------------

void WebWindowController::leaveFullScreenOrHide() {
  // In full screen the first close only leaves full screen; it takes another to hide the window.
  if (window_->isFullScreen()) {
    window_->setFullScreen(false);
  } else {
    window_->hide();
  }
}

bool WebWindowController::windowShouldClose() {
  if (bNotClose_) {
    leaveFullScreenOrHide();
    return false;
  }
  const std::string json = jsonString();
  if (!json.empty()) {
    // Told before the close is allowed; without a relay the window closes all the same.
    if (auto relay = currentWindowRelay("closing window")) relay->gCloseCurrentPath(json);
  }
  return true;
}

void WebWindowController::windowClosed(bool) {
  // The owning pointer keeps this object alive during the call, even if the relay drops its own.
  if (auto relay = currentWindowRelay("closed window")) relay->windowClosed(shared_from_this());
}

}  // namespace nb
