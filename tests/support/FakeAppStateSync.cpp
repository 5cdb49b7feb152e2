// The parts of the recording application state that the sync engine uses.
#include <filesystem>
#include <system_error>

#include "platform/OperationQueue.h"
#include "support/FakeAppState.h"

namespace nb::test {
namespace {

// The first symbolic link in `dir` that points at `folder`; empty if none.
std::filesystem::path linkTo(const std::string& dir, const std::string& folder) {
  // The error code keeps a missing or unreadable folder from throwing when it is opened: the
  // iterator then equals the end, the loop is skipped and the result is empty.
  std::error_code ec;
  if (dir.empty() || folder.empty()) return {};
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_symlink(ec)) continue;
    // Compares the text stored in the link, without resolving it. A link holding "/a/b" matches
    // the folder "/a/b" but not "/a/b/", and a relative link does not match an absolute folder.
    if (std::filesystem::read_symlink(entry.path(), ec) == std::filesystem::path(folder)) {
      return entry.path();
    }
  }
  return {};
}

}  // namespace

// The event is stored before the hook runs, so the hook finds it in events(). Calling the hook
// after the lock is released lets it use this window without deadlock.
void FakeWebWindow::setCustomEvent(const PageEvent& event) {
  std::function<void(const PageEvent&)> hook;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    hook = onEvent_;
  }
  if (hook) hook(event);
}

void FakeWebWindow::setOnEvent(std::function<void(const PageEvent&)> hook) {
  std::lock_guard lock(mutex_);
  onEvent_ = std::move(hook);
}

std::vector<PageEvent> FakeWebWindow::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void FakeAppState::setLinkNetwork(bool up) {
  std::lock_guard lock(mutex_);
  linkNetwork_ = up;
}

void FakeAppState::setLockScreen(bool on) {
  std::lock_guard lock(mutex_);
  lockScreen_ = on;
}

void FakeAppState::setRecyclebin(bool on) {
  std::lock_guard lock(mutex_);
  recyclebin_ = on;
}

void FakeAppState::setPromptMessage(bool on) {
  std::lock_guard lock(mutex_);
  promptMessage_ = on;
}

void FakeAppState::setNeedLoading(bool needed) {
  std::lock_guard lock(mutex_);
  needLoading_ = needed;
}

void FakeAppState::setFavoritesPath(std::string path) {
  std::lock_guard lock(mutex_);
  favoritesPath_ = std::move(path);
}

void FakeAppState::setPagesOpen(bool open) {
  std::lock_guard lock(mutex_);
  pagesOpen_ = open;
}

bool FakeAppState::anyPageOpen() {
  std::lock_guard lock(mutex_);
  return pagesOpen_;
}

// The test and windows_ share ownership of the window. Nothing checks for duplicates: adding the
// same library and folder twice gives two windows, and checkCurrent returns both.
std::shared_ptr<FakeWebWindow> FakeAppState::addWindow(int64_t mountId, std::string webpath) {
  auto window = std::make_shared<FakeWebWindow>();
  std::lock_guard lock(mutex_);
  windows_.push_back({{mountId, std::move(webpath)}, window});
  return window;
}

void FakeAppState::setOnCall(std::function<void(const std::string&)> hook) {
  // A command that has already copied the previous hook still runs that one after this returns.
  std::lock_guard lock(mutex_);
  onCall_ = std::move(hook);
}

bool FakeAppState::bLockScreen() {
  std::lock_guard lock(mutex_);
  return lockScreen_;
}

bool FakeAppState::bRecyclebin() {
  std::lock_guard lock(mutex_);
  return recyclebin_;
}

bool FakeAppState::bPromptMessage() {
  std::lock_guard lock(mutex_);
  return promptMessage_;
}

bool FakeAppState::bNeedLoading() {
  std::lock_guard lock(mutex_);
  return needLoading_;
}

void FakeAppState::setBNeedLoading(bool needed) {
  // The value is stored before the command is recorded, so a hook that asks bNeedLoading() gets
  // the new one. Each call takes and releases the lock on its own.
  setNeedLoading(needed);
  record("setBNeedLoading", needed ? "1" : "0");
}

void FakeAppState::loadFinishForLaunchpad() { record("loadFinishForLaunchpad"); }
void FakeAppState::setBResetHotFile(bool reset) { record("setBResetHotFile", reset ? "1" : "0"); }
void FakeAppState::showLaunchpadForTab(const std::string& tab) {
  record("showLaunchpadForTab", tab);
}

std::shared_ptr<platform::OperationQueue> FakeAppState::taskQueue() {
  std::lock_guard lock(mutex_);
  // Created on first use under the lock, so threads that ask at the same time get the same queue.
  if (!taskQueue_) taskQueue_ = std::make_shared<platform::OperationQueue>(4);
  return taskQueue_;
}

std::vector<std::shared_ptr<BaseWebWindowController>> FakeAppState::checkCurrent(int64_t mountId) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<BaseWebWindowController>> found;
  for (const auto& [key, window] : windows_) {
    // Matches on the library alone, so windows on different folders of one library are all
    // returned, in the order they were added.
    if (key.first == mountId) found.push_back(window);
  }
  return found;
}

std::vector<std::shared_ptr<BaseWebWindowController>> FakeAppState::checkCurrent(
    int64_t mountId, const std::string& webpath) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<BaseWebWindowController>> found;
  for (const auto& [key, window] : windows_) {
    // The folder must match exactly as text: a window added for "docs" is not found under "docs/".
    if (key.first == mountId && key.second == webpath) found.push_back(window);
  }
  return found;
}

void FakeAppState::gCompareNotifyReset(const std::string& json) {
  record("gCompareNotifyReset", json);
}

void FakeAppState::lastUpdateDatelineForLaunchpad(const std::string& json) {
  record("lastUpdateDatelineForLaunchpad", json);
}

std::string FakeAppState::favritePathString() {
  std::lock_guard lock(mutex_);
  return favoritesPath_;
}

// Looks at the disk on every call, so links made or removed since the last one count at once. The
// lock is held only while the path is copied, not during the scan.
bool FakeAppState::findFavorite(const std::string& folder) {
  return !linkTo(favritePathString(), folder).empty();
}

bool FakeAppState::initFavoriteFind(const std::string& folder) {
  // The answer is fixed before record() runs, so a hook that changes the favourites folder does
  // not affect it.
  const bool known = findFavorite(folder);
  record("initFavoriteFind", folder);
  return known;
}

void FakeAppState::initFavoriteClear() { record("initFavoriteClear"); }

void FakeAppState::deleteFavorite(const std::string& folder) {
  std::error_code ec;
  if (const auto link = linkTo(favritePathString(), folder); !link.empty()) {
    // Removes the link itself, never the folder it points at. A failure lands in ec instead of
    // throwing, and the command is recorded whether or not a link was found.
    std::filesystem::remove(link, ec);
  }
  record("deleteFavorite", folder);
}

void FakeAppState::uploadSyncDb() { record("uploadSyncDb"); }

void FakeAppState::setGrowlNotificationDescripation(const std::string& description,
                                                     const std::optional<std::string>& context) {
  // Description "Saved" with context "7" is recorded as "Saved|7". Without a context no bar is
  // added, while an empty context still gives "Saved|", so a test can tell the two apart.
  record("setGrowlNotificationDescripation", description + (context ? "|" + *context : ""));
}

}  // namespace nb::test
