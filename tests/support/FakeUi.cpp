/*
 * Stands in for the desktop: windows, dialogs, notifications, status item, hot key, screen capture
 * and clipboard. What the program asks for is recorded, and the test plays the user through calls
 * such as userClose(), respond() or finish(), which run the handlers the program gave. Callbacks
 * of dialogs, captures and clipboard requests are posted to the main thread, so they do not run
 * inside the call that asked. Window events and dialog state have mutexes; the other methods here
 * take no lock.
 */
#include "support/FakeUi.h"

#include <fstream>

#include "platform/Log.h"
#include "platform/MainThread.h"

namespace nb::test {

using platform::MainThread;

// --- FakeUiWindow -----------------------------------------------------------------------------

FakeUiWindow::FakeUiWindow(std::int64_t hwnd, ui::WebWindowOptions options)
    : hwnd_(hwnd), options_(std::move(options)) {}

std::vector<FakeUiWindow::RaisedEvent> FakeUiWindow::events() const {
  std::lock_guard lock(eventsMutex_);
  return events_;
}

std::vector<std::string> FakeUiWindow::eventNames() const {
  std::vector<std::string> names;
  // events() returns a copy, so the mutex is free while the names are collected.
  for (const auto& event : events()) names.push_back(event.name);
  return names;
}

void FakeUiWindow::clearEvents() {
  std::lock_guard lock(eventsMutex_);
  events_.clear();
}

void FakeUiWindow::finishLoad() {
  // Cleared before the handler runs, so a handler that starts another load leaves the window
  // loading.
  loading_ = false;
  if (handlers_.loadFinished) handlers_.loadFinished();
}

void FakeUiWindow::replacePage() {
  ++pageLoad_;
  if (handlers_.pageReplaced) handlers_.pageReplaced();
}

void FakeUiWindow::dropFiles(std::vector<std::string> paths, double x, double y) {
  if (handlers_.fileDrop) handlers_.fileDrop(ui::FileDrop{std::move(paths), x, y});
}

void FakeUiWindow::endDragOut(ui::DragOutEnd end, const std::optional<std::string>& folder) {
  // The drag's state goes first, so that a handler which begins a new drag does not have it wiped.
  dragOutFiles_.clear();
  directSaveName_.clear();
  if (handlers_.dragOutEnded) handlers_.dragOutEnded(end, folder);
}

// The user's way to close, which closeRequested may veto; without that handler the window just
// closes. close() itself does not ask. The result says whether the window is closed now.
bool FakeUiWindow::userClose() {
  if (closed_) return true;
  if (handlers_.closeRequested && !handlers_.closeRequested()) return false;
  close();
  return true;
}

bool FakeUiWindow::postMessage(const std::string& name, const std::string& body,
                               const std::string& pageUri) {
  // The first handler added under a name gets the message, and a later one of the same name is not
  // reached. False means that no handler has the name.
  for (const auto& [handlerName, handler] : messageHandlers_) {
    if (handlerName == name) {
      handler(body, pageUri);
      return true;
    }
  }
  return false;
}

void FakeUiWindow::load(const std::string& url, const std::optional<std::string>& acceptLanguage) {
  loads_.push_back({url, acceptLanguage});
  // Nothing is fetched: the window counts as loading until the test calls finishLoad().
  loading_ = true;
}

void FakeUiWindow::reload() {
  ++reloads_;
  loading_ = true;
}

void FakeUiWindow::present(const std::string&) {
  ++presents_;
  visible_ = true;
}

void FakeUiWindow::close() {
  if (closed_) return;
  // Read before visible_ is cleared, because the closed handler is told whether the window was
  // showing.
  const bool wasVisible = visible_;
  closed_ = true;
  visible_ = false;
  // The handlers leave the window before the last one runs, so no later event can reach them, and
  // a nested close() has already returned at the closed_ check. The local copy keeps the running
  // handler alive until it is done.
  Handlers handlers = std::exchange(handlers_, {});
  if (handlers.closed) handlers.closed(wasVisible);
}

void FakeUiWindow::setFrame(const ui::Rect& frame) { frame_ = frame; }

void FakeUiWindow::center() {
  // The screen's own origin is added, as it need not be 0. A frame 800 wide on a screen at x 100,
  // 1920 wide, lands at 660; one wider than the screen starts left of it.
  frame_.x = screen_.x + (screen_.width - frame_.width) / 2;
  frame_.y = screen_.y + (screen_.height - frame_.height) / 2;
}

void FakeUiWindow::record(const PageEvent& event) {
  std::lock_guard lock(eventsMutex_);
  events_.push_back({event.name(), event.detail()});
}

void FakeUiWindow::raiseEvent(const PageEvent& event, const ui::EventGate& gate) {
  // As the real window: the gate is asked on the main thread, where the
  // page runs the script, and a caller elsewhere waits for it.
  const auto deliver = [this, event, allows = gate.allows] {
    // A gate without `allows` lets the event through. The URI is read at delivery, so the gate
    // judges the page that is current then, not the one at the time of the call.
    if (!allows || allows(currentUri())) record(event);
  };
  // The main thread has to deliver directly: waiting for a task posted to itself would never end.
  if (MainThread::isMainThread()) {
    deliver();
    return;
  }
  MainThread::postAndWait(deliver);
}

void FakeUiWindow::addMessageHandler(const std::string& name, MessageHandler handler) {
  messageHandlers_.emplace_back(name, std::move(handler));
}

// --- FakeDialogs -------------------------------------------------------------------------------

void FakeDialogs::answerNext(int index) {
  std::lock_guard lock(mutex_);
  answers_.push_back(index);
}

// Scripted answers are used up in the order they were given, and showAlert() and runAlert() draw
// from the same queue.
std::optional<int> FakeDialogs::takeAnswer() {
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return std::nullopt;
  const int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

// Answers the alert that has waited longest, and returns false when none waits. The callback is
// taken out of the queue under the lock, so each one is answered once.
bool FakeDialogs::respond(int index) {
  std::function<void(int)> done;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return false;
    done = std::move(waiting_.front());
    waiting_.pop_front();
  }
  MainThread::post([done = std::move(done), index] { done(index); });
  return true;
}

std::size_t FakeDialogs::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::vector<FakeDialogs::Shown> FakeDialogs::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void FakeDialogs::showAlert(const ui::Alert& alert, ui::WebWindow* parent, ui::Modality modality,
                            std::function<void(int)> done) {
  {
    std::lock_guard lock(mutex_);
    shown_.push_back({alert, parent, modality, false});
    waiting_.push_back(std::move(done));
  }
  // The block above has to end first, since takeAnswer() and respond() lock the same mutex.
  // Without a scripted answer the alert stays open until the test calls respond().
  if (auto answer = takeAnswer()) respond(*answer);
}

// The answer is needed at once, so nothing is put in the waiting queue and respond() cannot reach
// this alert.
int FakeDialogs::runAlert(const ui::Alert& alert, ui::WebWindow* parent, ui::Modality modality) {
  {
    std::lock_guard lock(mutex_);
    shown_.push_back({alert, parent, modality, true});
  }
  if (auto answer = takeAnswer()) return *answer;
  NBLOG_WARN("fake alert without a scripted answer: the last button");
  // Three buttons give index 2, and an alert without buttons gives -1.
  return static_cast<int>(alert.buttons.size()) - 1;
}

void FakeDialogs::answerNextFolder(std::optional<std::string> folder) {
  std::lock_guard lock(mutex_);
  folderAnswers_.push_back(std::move(folder));
}

std::vector<ui::FolderChooser> FakeDialogs::foldersAsked() const {
  std::lock_guard lock(mutex_);
  return foldersAsked_;
}

void FakeDialogs::chooseFolder(const ui::FolderChooser& chooser, ui::WebWindow*,
                               std::function<void(std::optional<std::string>)> done) {
  // Stays empty both when nothing was scripted and when an empty answer was, so an unscripted
  // chooser behaves like a scripted one that chose no folder.
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    foldersAsked_.push_back(chooser);
    if (!folderAnswers_.empty()) {
      answer = std::move(folderAnswers_.front());
      folderAnswers_.pop_front();
    }
  }
  MainThread::post([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

void FakeDialogs::answerNextFiles(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(mutex_);
  filesAnswers_.push_back(std::move(paths));
}

std::vector<ui::FilesChooser> FakeDialogs::filesAsked() const {
  std::lock_guard lock(mutex_);
  return filesAsked_;
}

void FakeDialogs::chooseFiles(const ui::FilesChooser& chooser, ui::WebWindow*,
                              std::function<void(std::optional<std::vector<std::string>>)> done) {
  // Empty when unscripted, as in chooseFolder(). This differs from a scripted empty list, which
  // reaches the callback as a list.
  std::optional<std::vector<std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    filesAsked_.push_back(chooser);
    if (!filesAnswers_.empty()) {
      answer = std::move(filesAnswers_.front());
      filesAnswers_.pop_front();
    }
  }
  MainThread::post([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

// --- FakeNotifier ------------------------------------------------------------------------------

bool FakeNotifier::show(const ui::Notification& notification) {
  if (!available_) return false;
  shown_.push_back(notification);
  // Kept in step with shown_, so that one index serves both. A refused notification is added to
  // neither.
  ended_.push_back(false);
  return true;
}

void FakeNotifier::click(std::size_t index) {
  // A notification ends once, by a click or a time-out; whatever follows for the same index is
  // ignored, as is an index that was never shown.
  if (index >= shown_.size() || ended_[index]) return;
  ended_[index] = true;
  if (handlers_.clicked) handlers_.clicked(shown_[index].context);
}

void FakeNotifier::timeOut(std::size_t index) {
  if (index >= shown_.size() || ended_[index]) return;
  ended_[index] = true;
  if (handlers_.closed) handlers_.closed(shown_[index].context);
}

// --- FakeUi ------------------------------------------------------------------------------------

std::shared_ptr<ui::WebWindow> FakeUi::makeWebWindow(const ui::WebWindowOptions& options) {
  auto window = std::make_shared<FakeUiWindow>(nextHwnd_++, options);
  // The window needs the screen area for center().
  window->setScreenArea(screen_);
  windows_.push_back(window);
  return window;
}

std::shared_ptr<ui::StatusItem> FakeUi::makeStatusItem(const std::string& id) {
  statusItem_ = std::make_shared<FakeStatusItem>();
  statusItemId_ = id;
  return statusItem_;
}

void FakeStatusItem::setImage(const std::string& file, bool monochrome) {
  image_ = file;
  monochrome_ = monochrome;
  spinning_ = false;
  ++imageChanges_;
}

void FakeStatusItem::setSpinningImage(const std::string& background, const std::string& spinner) {
  // Both files are recorded in one string: "a.png" and "b.png" give "a.png + b.png".
  image_ = background + " + " + spinner;
  monochrome_ = false;
  spinning_ = true;
  ++imageChanges_;
}

std::vector<std::string> FakeStatusItem::menuTitles() const {
  std::vector<std::string> titles;
  for (const auto& entry : menu_) titles.push_back(entry.isSeparator() ? "-" : entry.title);
  return titles;
}

bool FakeStatusItem::activate(const std::string& title) {
  for (const auto& entry : menu_) {
    // Entries without an action are passed over, so a later entry with the same title can still
    // match.
    if (entry.title == title && entry.activate) {
      // A copy: the action may replace the menu.
      auto action = entry.activate;
      action();
      return true;
    }
  }
  return false;
}

std::unique_ptr<ui::GlobalHotKey> FakeUi::makeGlobalHotKey(std::function<void()> pressed) {
  auto hotKey = std::make_unique<FakeGlobalHotKey>(std::move(pressed));
  // The caller owns the hot key. The pointer kept here is only for the test and is valid no longer
  // than the caller keeps the object.
  globalHotKey_ = hotKey.get();
  return hotKey;
}

bool FakeGlobalHotKey::grab(const std::string& key, ui::HotKeyModifiers modifiers) {
  key_ = key;
  modifiers_ = modifiers;
  ++grabs_;
  return true;
}

bool FakeGlobalHotKey::press() {
  // An empty key counts as not grabbed, both before the first grab() and after one with an empty
  // key.
  if (key_.empty()) return false;
  pressed_();
  return true;
}

void FakeScreenCapture::captureToClipboard(std::function<void(bool captured)> done) {
  ++started_;
  pending_.push_back(std::move(done));
}

// Ends the capture that was started first. False means that none is pending.
bool FakeScreenCapture::finish(bool captured) {
  if (pending_.empty()) return false;
  auto done = std::move(pending_.front());
  pending_.pop_front();
  platform::MainThread::post([done = std::move(done), captured] { done(captured); });
  return true;
}

void FakeScreenCapture::captureToFile(const std::string& path,
                                      std::function<void(bool captured)> done) {
  // Shares the queue of captureToClipboard(), so finish() ends either kind. The file is written
  // and closed before `done` runs, and a failed capture writes none.
  captureToClipboard([path, done = std::move(done)](bool captured) {
    if (captured) std::ofstream(path, std::ios::binary) << "captured";
    done(captured);
  });
}

void FakeClipboard::requestFiles(std::function<void(std::vector<std::string>)> done) {
  // The list is copied at the time of the request, so later changes to the clipboard do not alter
  // this answer.
  platform::MainThread::post([done = std::move(done), files = files_] { done(files); });
}

void FakeClipboard::requestImageAsJpeg(const std::string&, std::function<void(bool)> done) {
  // The answer is always false: this clipboard has no image to give, and no file is written.
  platform::MainThread::post([done = std::move(done)] { done(false); });
}

ScopedFakeUi::ScopedFakeUi() : ui_(std::make_shared<FakeUi>()) { ui::setUi(ui_); }

// Leaves no UI installed instead of putting back an earlier one, so these scopes are not meant to
// nest.
ScopedFakeUi::~ScopedFakeUi() { ui::setUi(nullptr); }

}  // namespace nb::test
