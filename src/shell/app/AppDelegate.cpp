/*
 * Sets up the shell's shared state object and answers the small requests other layers make of it.
 * The constructor fills the constant members, which later calls read without a lock; texts go
 * through texts_, while flags and counts are atomics. Calls about windows and pages fetch the
 * current window directory each time, and without one they do nothing or answer empty or false.
 * Events for the main page are built from JSON text and share one path, sendToMain.
 */
#include "shell/app/AppDelegate.h"

#include "api/server/ServerInfo.h"
#include "api/session/UserData.h"
#include "foundation/json/Json.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilPanels.h"
#include "platform/AppFolders.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "shell/notify/NotificationCenter.h"
#include "shell/update/SelfUpdate.h"
#include "shell/windows/WindowDirectory.h"
#include "sync/centre/SyncCenter.h"

namespace nb {

namespace {

std::vector<std::filesystem::path> defaultResourceFolders() {
  const ServerInfo::Folders folders = ServerInfo::defaultFolders();
  // The order matters: playSoundWithKey takes the first match, so the override folder hides an
  // installed sound of the same name.
  return {folders.overrideDir, folders.installDir};
}

// A sound key names one file of the bundle, never a path.
bool isPlainName(const std::string& key) {
  // A slash or a dot name could lead out of the folder, and an embedded NUL would cut the path
  // short once it reaches a system call.
  return !key.empty() && key != "." && key != ".." && key.find('/') == std::string::npos &&
         key.find('\0') == std::string::npos;
}

std::string ownProgramPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // Empty when the link cannot be read; the error code overload keeps this from throwing during
  // construction.
  return error ? std::string() : self.string();
}

struct Language {
  const char* webUrl;
  const char* request;
};

Language languageFor(std::int64_t settingsLanguage) {
  switch (settingsLanguage) {
    case 2:
      return {"en-us", "en-us;q=1,en"};
    case 3:
      return {"zh-tw", "zh-tw;q=1,zh"};
    default:
      return {"zh-cn", "zh-cn;q=1,zh"};
  }
}

}  // namespace

// An empty option gets its default here for the folders, player and program path. terminate, spawn
// and logoutQuestion are stored even when empty, so whoever calls them must test them first.
AppDelegate::AppDelegate(Options options)
    : resourceFolders_(options.resourceFolders.empty() ? defaultResourceFolders()
                                                       : std::move(options.resourceFolders)),
      soundPlayer_(options.soundPlayer ? std::move(options.soundPlayer)
                                       : platform::SoundPlayer::makeDesktop()),
      taskQueue_(std::make_shared<platform::OperationQueue>()),
      terminate_(std::move(options.terminate)),
      spawn_(std::move(options.spawn)),
      programPath_(options.programPath.empty() ? ownProgramPath() : std::move(options.programPath)),
      logoutQuestion_(std::move(options.logoutQuestion)) {}

// --- Language and configuration ----------------------------------------------------------

void AppDelegate::setLanguage(std::int64_t settingsLanguage) {
  const Language language = languageFor(settingsLanguage);
  // The table is fetched before the lock is taken, so readers of other texts do not wait for it.
  // The three fields then change under one lock; a caller that reads two of them through separate
  // getters can still get one from before the change and one from after.
  auto bundle = LanguageBundle::forLanguage(language.webUrl);
  std::lock_guard lock(texts_.mutex());
  languageWithWebUrlString_ = language.webUrl;
  languageWithRequestString_ = language.request;
  languageBundle_ = std::move(bundle);
}

std::shared_ptr<const LanguageBundle> AppDelegate::languageBundle() const {
  return texts_.get(languageBundle_);
}

std::string AppDelegate::languageWithRequestString() {
  return texts_.get(languageWithRequestString_);
}

std::string AppDelegate::languageWithWebUrlString() {
  return texts_.get(languageWithWebUrlString_);
}

void AppDelegate::setServerInfo(std::shared_ptr<ServerInfo> info) {
  texts_.set(serverInfo_, std::move(info));
}

std::shared_ptr<ServerInfo> AppDelegate::serverInfo() { return texts_.get(serverInfo_); }

bool AppDelegate::checkUseHttps() {
  const std::shared_ptr<ServerInfo> info = serverInfo();
  // Either side is enough. Before a server configuration is set, only the user's flag decides.
  return (info && info->bHttps()) || bUseHttps_;
}

// --- Services ----------------------------------------------------------------------------

bool AppDelegate::playSoundWithKey(const std::string& key) {
  if (!isPlainName(key)) return false;
  for (const auto& folder : resourceFolders_) {
    const std::filesystem::path file = folder / (key + ".wav");
    std::error_code error;
    // The first folder that has the file settles the answer: if the player refuses it, later
    // folders are not tried.
    if (std::filesystem::is_regular_file(file, error)) return soundPlayer_->play(file);
  }
  return false;
}

void AppDelegate::openwith(const std::string& path) {
  // The path is copied into the job, which may run after the caller's string is gone.
  platform::MainThread::post([path] { Util::chooseApplicationAndOpenFile(nullptr, path); });
}

// --- What lower layers ask of the shell ------------------------------------------------------

void AppDelegate::gSetMessageCount(const std::string& json) {
  const std::optional<JsonValue> parsed = dictionaryFromString(json);
  // Text that does not parse to an object leaves the previous badge and count in place.
  if (!parsed || !parsed->isObject()) return;
  // The status item shows the text and the launcher badge the count at its
  // next tick.
  const std::int32_t count = jsonInt32(*parsed, "count");
  std::optional<std::string> text;
  // 0 gives no text, 7 gives 7, and 100 or more gives 99+.
  if (count >= 100) {
    text = "99+";
  } else if (count != 0) {
    text = std::to_string(count);
  }
  setStrMessageCount(std::move(text));
  // The count is kept uncapped: 250 is stored as 250 although the text says 99+.
  nMessageCount_ = count;
}

void AppDelegate::SetHotKey(const std::vector<std::string>& keys) {
  // Everything is gathered in locals first, so the live setting changes only after the whole list
  // is read. Ctrl, Shift, A gives ctrl and shift set and the key A, its case kept; modifiers not
  // named end up off.
  bool alt = false, command = false, shift = false, ctrl = false;
  std::string key;
  for (const std::string& token : keys) {
    const std::string lower = lowercaseString(token);
    if (lower == "alt") {
      alt = true;
    } else if (lower == "command") {
      command = true;
    } else if (lower == "shift") {
      shift = true;
    } else if (lower == "ctrl") {
      ctrl = true;
    } else {
      key = token;
    }
  }
  // The key first: a matcher that sees the new modifiers with the old key
  // could fire on a combination the user never chose.
  setHotKeyString("");
  bAlt_ = alt;
  bCommand_ = command;
  bShift_ = shift;
  bCtrl_ = ctrl;
  // The new key goes in last, when all four flags are in place. If the list names no key, the hot
  // key stays empty.
  setHotKeyString(std::move(key));
}

void AppDelegate::setAllCustomEvent(const PageEvent& event) {
  if (auto directory = currentWindowDirectory("page event to every window")) {
    directory->setAllCustomEvent(event);
  }
}

bool AppDelegate::anyPageOpen() {
  const auto directory = currentWindowDirectory("open pages");
  return directory && directory->anyPageOpen();
}

void AppDelegate::checkServerAppandUI() { update::checkServerAppandUI(*this); }

void AppDelegate::loadFinishForLaunchpad() {
  // The event is sent only if it could be built from the text; the same test guards the other
  // senders to the main page.
  if (auto event = PageEvent::fromJsonText("LoadFinish", "{}")) sendToMain(*event);
}

std::vector<std::shared_ptr<BaseWebWindowController>> AppDelegate::checkCurrent(int64_t mountId) {
  auto directory = currentWindowDirectory("windows of a library");
  // Without a window directory the answer is an empty list, so callers can loop over it without a
  // check.
  return directory ? directory->windowsShowing(mountId)
                   : std::vector<std::shared_ptr<BaseWebWindowController>>{};
}

std::vector<std::shared_ptr<BaseWebWindowController>> AppDelegate::checkCurrent(
    int64_t mountId, const std::string& webpath) {
  auto directory = currentWindowDirectory("windows of a folder");
  return directory ? directory->windowsShowing(mountId, webpath)
                   : std::vector<std::shared_ptr<BaseWebWindowController>>{};
}

void AppDelegate::gCompareNotifyReset(const std::string& json) {
  if (auto event = PageEvent::fromJsonText("gCompareNotifyReset", json)) sendToMain(*event);
}

void AppDelegate::lastUpdateDatelineForLaunchpad(const std::string& json) {
  if (auto event = PageEvent::fromJsonText("gLastUpdateDateline", json)) sendToMain(*event);
}

void AppDelegate::sendToMain(const PageEvent& event) {
  if (auto directory = currentWindowDirectory("page event to the main window")) {
    // Dropped when there is no window directory; the event is not kept for later.
    directory->sendToMain(event, false);
  }
}

void AppDelegate::uploadSyncDb() { SyncCenter::shareSyncCenter().zipdb(); }

void AppDelegate::setGrowlNotificationDescripation(const std::string& description,
                                                   const std::optional<std::string>& context) {
  NotificationCenter::shareCenter().setGrowlNotificationDescripation(description, context);
}

}  // namespace nb
