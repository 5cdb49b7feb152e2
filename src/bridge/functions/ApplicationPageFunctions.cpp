// Page functions that reach the application: the desktop's browser and
// settings, About, quit and relaunch, the report, the self-update and the
// store bundle.

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "api/calls/UrlMask.h"
#include "api/server/ServerInfo.h"
#include "api/session/UserData.h"
#include "bridge/dispatch/PageHandlers.h"
#include "bridge/functions/PageArgs.h"
#include "bridge/functions/ShellApp.h"
#include "bridge/functions/WindowAppPageFunctions.h"
#include "bridge/windows/WindowRegistry.h"
#include "foundation/json/Json.h"
#include "foundation/util/UtilDesktop.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilUrl.h"
#include "platform/AppFolders.h"
#include "platform/DesktopApps.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ApplicationActions.h"
#include "shell/tasks/SendSyncTask.h"
#include "shell/ui/Ui.h"
#include "shell/update/SelfUpdate.h"
#include "shell/windows/BrowserWebWindowController.h"
#include "shell/windows/WebWindowController.h"

namespace nb::bridge {

namespace {

namespace fs = std::filesystem;
using Answer = std::optional<std::string>;

// Stands in only when the server's strAboutUrl() is empty; a deployment's own address replaces it
// in gGetAboutInfo.
constexpr const char* kBuiltinAboutUrl = "https://www.nubren.com";
// Joined to update::programFolder(), so it must stay relative: std::filesystem drops the left side
// when the right side of / is absolute.
constexpr const char* kReporterProgram = "bin/nubren-reporter";

// Holds the one opener that setUriOpener assigns and gOpenUrl reads. As a function-local static it
// is built on first use, so it exists however early the first caller runs.
UriOpener& uriOpener() {
  static UriOpener opener;
  return opener;
}

// Only addresses a browser or mail program opens: a file:// address or
// another program's scheme would let a page start local programs.
bool isOpenableUrl(const std::string& url) {
  // The scheme is the text before the first colon. "HTTPS:x" gives "https" and passes;
  // "localhost:8080" gives "localhost" and is refused, as is a text without a colon, the empty one
  // included.
  const auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 may be.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Compares the whole scheme, so "httpx" or " http" with a leading space fails too.
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

Answer gNetworkAgent(const PageCall&, WebWindowController&) {
  Util::systemPreferenceWithNetwork();
  return std::nullopt;
}

Answer gOpenUrl(const PageCall& call, WebWindowController&) {
  const std::optional<JsonValue> args = pageObject(call);
  if (!args) return std::nullopt;
  const std::string url = jsonTextOrEmpty(*args, "url");
  // A page's address may carry a token under any name, or in its fragment.
  NBLOG_DEBUG("gOpenUrl {}", maskUrlBeyondPath(url));
  if (!isOpenableUrl(url)) {
    NBLOG_WARN("gOpenUrl dropped an address that is not http, https or mailto");
    return std::nullopt;
  }
  // An installed opener replaces the desktop's entirely: when it returns false that is only
  // logged, and platform::openUri is not tried after it.
  const UriOpener& opener = uriOpener();
  if (!(opener ? opener(url) : platform::openUri(url))) NBLOG_WARN("gOpenUrl: nothing opened");
  return std::nullopt;
}

Answer gAbout(const PageCall&, WebWindowController&) {
  openAboutWindow();
  return std::nullopt;
}

Answer gGetAboutInfo(const PageCall&, WebWindowController&) {
  const auto server = ServerInfo::current();
  const ServerInfo::Folders& folders = server->folders();
  // The default picture lies directly in the install folder, the deployment's under config/image
  // with the same file name. This path stays when neither candidate below is a file, and it is not
  // itself checked.
  std::string image = (folders.installDir / "aboutbkg.png").string();
  // The deployment's own picture wins, the user's copy first.
  for (const fs::path& dir : {folders.overrideDir, folders.installDir}) {
    const fs::path candidate = dir / "config" / "image" / "aboutbkg.png";
    if (Util::isfile(candidate.string())) {
      image = candidate.string();
      break;
    }
  }
  const auto app = shellApp("gGetAboutInfo");
  std::string name = server->strAboutName();
  if (name.empty()) name = Util::localizedStringForKey("NubrenVesko");
  std::string url = server->strAboutUrl();
  if (url.empty()) url = kBuiltinAboutUrl;
  // Without an application only the version is empty; the other members are still answered.
  // pageAnswer yields a plain string, so this Answer always holds a value for the log line to
  // dereference.
  const Answer answer = pageAnswer(JsonValue::object({{"image", image},
                                                {"version", app ? app->appVersionString() : ""},
                                                {"name", name},
                                                {"url", url}}));
  NBLOG_DEBUG("gGetAboutInfo {}", *answer);
  return answer;
}

Answer gGetLogo(const PageCall&, WebWindowController&) {
  const fs::path icon = platform::installDataFolder() / "nubrenapp.png";
  const Answer answer = pageAnswer(JsonValue::object({{"path", icon.string()}}));
  NBLOG_DEBUG("gGetLogo {}", *answer);
  return answer;
}

Answer gGetUIPath(const PageCall&, WebWindowController&) {
  return pageAnswer(JsonValue::object({{"uiPath", UserData::shareUserData().getuipath()}}));
}

Answer gGetClientPath(const PageCall&, WebWindowController&) {
  return pageAnswer(JsonValue::object({{"path", platform::installDataFolder().string()}}));
}

// Raises the bOut flag on the delegate and on the window registry before terminating, so that code
// running during the shutdown already finds it set. A missing delegate or registry is skipped, but
// termination is still requested.
void endProcess(const std::shared_ptr<AppDelegate>& app) {
  if (app) app->setBOut(true);
  if (auto registry = currentWindowRegistry("quit")) registry->setBOut(true);
  terminateApplication();
}

// Ends the process without asking; gConfirmQuit takes the path with the question.
Answer gQuit(const PageCall&, WebWindowController&) {
  endProcess(shellApp("gQuit"));
  return std::nullopt;
}

Answer gConfirmQuit(const PageCall&, WebWindowController&) {
  // The delegate and the registry are looked up inside the posted task, so they are the ones that
  // exist when it runs, not when the page called.
  platform::MainThread::post([] {
    const auto app = shellApp("gConfirmQuit");
    const auto registry = currentWindowRegistry("gConfirmQuit");
    // Unlike gQuit, a missing delegate or registry stops here and the process goes on, since
    // nobody could be asked.
    if (!app || !registry) return;
    // The registry gets a copy of the three values as they are now. The quit callback holds its
    // own reference to the delegate, which therefore lives until the registry drops the callback.
    registry->onMenuQuitAppClicked(
        {.bLogin = app->bLogin(),
         .bNBNoteNeedSave = app->bNBNoteNeedSave(),
         .nAllTransCount = app->nAllTransCount()},
        [app] { endProcess(app); });
  });
  return std::nullopt;
}

Answer gUpgradeClient(const PageCall&, WebWindowController&) {
  restartClientApplication();
  return std::nullopt;
}

Answer gReport(const PageCall&, WebWindowController&) {
  const std::string reporter = (update::programFolder() / kReporterProgram).string();
  // G_FILE_TEST_IS_EXECUTABLE also holds for a directory that may be searched, hence the second
  // test. An installation without the reporter ends here quietly.
  if (!g_file_test(reporter.c_str(), G_FILE_TEST_IS_EXECUTABLE) || Util::isdir(reporter)) {
    return std::nullopt;
  }
  // GLib wants a null-terminated array of non-const strings, hence the cast. Under G_SPAWN_DEFAULT
  // argv[0] must be a full path, because PATH is not searched.
  gchar* argv[] = {const_cast<gchar*>(reporter.c_str()), nullptr};
  GError* error = nullptr;
  // The null folder and environment are inherited from this process. Without
  // G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself, so no pid is kept and nothing waits for
  // the reporter.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    NBLOG_WARN("cannot start the reporter: {}", error ? error->message : "");
    g_clear_error(&error);
  }
  return std::nullopt;
}

Answer gZipSyncDb(const PageCall&, WebWindowController& window) {
  const auto ui = ui::currentUi("gZipSyncDb");
  if (!ui) return std::nullopt;
  const ui::FolderChooser chooser{.title = Util::localizedStringForKey("选择路径"),
                                  .acceptLabel = Util::localizedStringForKey("选择"),
                                  .startFolder = platform::homeFolder().string()};
  // The choice arrives in the callback and is never told to the page, which gets the same empty
  // answer whether the user picks a folder or cancels.
  ui->dialogs().chooseFolder(chooser, window.window().get(),
                             [](std::optional<std::string> folder) {
                               if (!folder) return;
                               // The queue is fetched once a folder has been chosen, not when the
                               // dialog opens; without a queue the choice is dropped.
                               if (const auto queue = Util::getAppDelegate()->taskQueue()) {
                                 queue->addOperation(std::make_shared<SendSyncTask>(*folder));
                               }
                             });
  return std::nullopt;
}

// Shared by page functions that have no work here, so that a call to one of those names still
// finds a handler.
Answer nothing(const PageCall&, WebWindowController&) { return std::nullopt; }

Answer gCheckUpdate(const PageCall&, WebWindowController&) {
  const auto app = shellApp("gCheckUpdate");
  // Without an application the status counts as kUpdateNone, which ends in the empty status below,
  // like each value other than offered and installed.
  const std::int64_t status = app ? app->updateStatusInteger() : AppDelegate::kUpdateNone;
  const char* answer = status == AppDelegate::kUpdateOffered     ? R"({"status":"update"})"
                       : status == AppDelegate::kUpdateInstalled ? R"({"status":"finish"})"
                                                                 : R"({"status":""})";
  NBLOG_DEBUG("gCheckUpdate {}", answer);
  return answer;
}

Answer gExeUpdateRun(const PageCall&, WebWindowController&) {
  if (const auto app = shellApp("gExeUpdateRun")) update::onShowUpdate(*app);
  return std::nullopt;
}

Answer gExeUpdateInfo(const PageCall&, WebWindowController&) {
  const auto app = shellApp("gExeUpdateInfo");
  std::string info = app ? app->strUpdateServerInfo() : std::string();
  // The page parses the answer: a stored text that is no JSON answers {}.
  if (info.empty() || !objectFromJSONString(info)) info = "{}";
  NBLOG_DEBUG("gExeUpdateInfo {}", info);
  return info;
}

Answer gShowUpdateDlg(const PageCall&, WebWindowController&) {
  const auto registry = currentWindowRegistry("gShowUpdateDlg");
  // Only brings forward a window that is already registered; none is created here.
  const auto window = registry ? registry->updateWindow() : nullptr;
  if (!window) {
    NBLOG_ERROR("gShowUpdateDlg: no update window is registered");
    return std::nullopt;
  }
  window->window()->present();
  return std::nullopt;
}

Answer gCheckExeUpdate(const PageCall&, WebWindowController&) {
  if (const auto app = shellApp("gCheckExeUpdate")) app->checkServerAppandUI();
  return std::nullopt;
}

}  // namespace

// Set it before pages can call gOpenUrl, because the shared opener is read and written without a
// lock. An empty opener brings platform::openUri back.
void setUriOpener(UriOpener opener) { uriOpener() = std::move(opener); }

// The handlers have internal linkage, so a page reaches them only through the names given here.
// Renaming one of these strings breaks the pages that call it, while the C++ names are free to
// change.
void registerApplicationPageFunctions() {
  setPageHandler("gNetworkAgent", gNetworkAgent);
  setPageHandler("gOpenUrl", gOpenUrl);
  setPageHandler("gAbout", gAbout);
  setPageHandler("gGetAboutInfo", gGetAboutInfo);
  setPageHandler("gGetLogo", gGetLogo);
  setPageHandler("gGetUIPath", gGetUIPath);
  setPageHandler("gGetClientPath", gGetClientPath);
  setPageHandler("gQuit", gQuit);
  setPageHandler("gConfirmQuit", gConfirmQuit);
  setPageHandler("gUpgradeClient", gUpgradeClient);
  setPageHandler("gReport", gReport);
  setPageHandler("gZipSyncDb", gZipSyncDb);
  setPageHandler("gLog", nothing);
  setPageHandler("gSetCaretPosition", nothing);
  setPageHandler("gResetOfficeAddin", nothing);
  setPageHandler("gCheckUpdate", gCheckUpdate);
  setPageHandler("gExeUpdateRun", gExeUpdateRun);
  setPageHandler("gExeUpdateInfo", gExeUpdateInfo);
  setPageHandler("gShowUpdateDlg", gShowUpdateDlg);
  setPageHandler("gCheckExeUpdate", gCheckExeUpdate);
}

}  // namespace nb::bridge
