/*
 * Asks the update host for a program offer and for two packages, and turns the answers into
 * application state, page events and files. checkServerAppandUI queues the checks as separate
 * operations. The query stores version, address and size on AppDelegate, and onShowUpdate later
 * builds the download from those values, so the query has to come first. The package fetches send
 * a digest of what the client already holds, go through fetch and storePackage, and report to
 * their own FetchFailures. State shared between threads is the running-download flag, the program
 * folder override under its mutex, and the failure flags.
 */
#include "shell/update/SelfUpdate.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

#include "api/calls/HTTPEngine.h"
#include "api/calls/TransportSettings.h"
#include "api/calls/UrlMask.h"
#include "api/server/ServerInfo.h"
#include "api/session/ClientId.h"
#include "api/session/UserData.h"
#include "foundation/json/Json.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UserDefaults.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilUrl.h"
#include "foundation/util/UtilWebPackage.h"
#include "foundation/util/UtilZip.h"
#include "http/request/ASIHTTPRequest.h"
#include "platform/AppFolders.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "shell/app/AppDelegate.h"
#include "shell/update/DownloadExeTask.h"
#include "shell/update/UpdatePages.h"

namespace nb::update {

namespace fs = std::filesystem;

namespace {

// 2001-01-01T00:00:00Z in Unix seconds.
constexpr std::uint64_t kReferenceDateUnix = 978'307'200;

// Taken in onShowUpdate before the task is queued, and released by the task's done callback or
// when the queue refuses the task.
std::atomic<bool> downloadRunning_{false};

std::mutex programFolderMutex;
std::optional<fs::path> programFolder_;  // guarded by programFolderMutex

// With the executable at /opt/nubren/bin/nubren this gives /opt/nubren. An unreadable link gives
// an empty path, which installProgramArchive refuses because it is not absolute.
fs::path executableFolderParent() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path().parent_path();
}

fs::path tempFolder() { return platform::configFolder() / "nbtemp"; }

// When no answer came, status stays 0, which the status tests of both package fetches reject, so
// they need not look at failure.
struct Fetched {
  int status = 0;
  std::string body;
  std::string failure;  // why no answer came; empty for an answer
};

// One synchronous GET with the library's defaults and the deployment's
// certificate rules; nothing when the request failed.
Fetched fetch(const std::string& url) {
  auto request = http::ASIHTTPRequest::requestWithURL(url);
  const TransportSettings settings = currentTransportSettings();
  request->validatesSecureCertificate = !settings.tls.insecure;
  request->certificateAuthorityFile = settings.tls.caFile;
  request->startSynchronous();
  // The text must not be empty: FetchFailures::note tells a missing answer from a real one by it,
  // so an error without a description becomes "no answer".
  if (const http::ASIErrorPtr error = request->error()) {
    return Fetched{0, {}, error->localizedDescription().empty() ? "no answer"
                                                                : error->localizedDescription()};
  }
  return Fetched{request->responseStatusCode(), request->responseData().value_or(""), {}};
}

// A package fetch that got no answer, or an error other than "no such
// package" (404), is told once: the checks come back every hour, and a
// host that cannot be reached (a wrong scheme, an untrusted certificate)
// stays so until someone mends it. The next good answer ends the run.
class FetchFailures {
 public:
  // Keeps the pointer without copying the text, so the name must outlive the object; the string
  // literals used below do.
  explicit FetchFailures(const char* what) : what_(what) {}
  void note(const std::string& url, const Fetched& answer) {
    // Status 500 is a failure; 200, 302 and 404 are not. The answers 500, 500, 404 therefore log
    // one warning, then nothing, then "works again".
    const bool failed =
        !answer.failure.empty() || (answer.status >= 400 && answer.status != 404);
    if (!failed) {
      // exchange returns the earlier value while setting the new one, so when several threads
      // report the same change, one of them logs it.
      if (failing_.exchange(false)) NBLOG_INFO("the {} works again", what_);
      NBLOG_DEBUG("the {} got status {} with {} bytes", what_, answer.status, answer.body.size());
      return;
    }
    if (failing_.exchange(true)) return;
    // The address carries the access token.
    NBLOG_WARN("the {} from {} failed: {} (told once until it works again)", what_,
               maskUrlBeyondPath(url),
               answer.failure.empty() ? fmt::format("status {}", answer.status) : answer.failure);
  }

 private:
  const char* const what_;
  std::atomic<bool> failing_{false};
};

FetchFailures uiFetchFailures("web UI package fetch");
FetchFailures configFetchFailures("customisation package fetch");

// Writes `body` to "<folder>/<name>.tmp" and renames it to "<folder>/<name>",
// which fails (keeping the earlier file) when that one exists.
bool storePackage(const fs::path& folder, const std::string& name, const std::string& body) {
  // The folder must exist already; both callers create it before they fetch. The temporary file
  // lies in the same folder, so the move stays within one directory.
  const fs::path temp = folder / (name + ".tmp");
  const fs::path target = folder / name;
  if (!platform::writeFileAtomically(temp, body)) return false;
  if (!Util::movefile(temp.string(), target.string())) {
    Util::deletefile(temp.string());
    return false;
  }
  return true;
}

std::string digestKey(const char* package) { return Util::webPackageDigestKey(package); }

// Unpacks the customisation archive beside the branding folder first, so
// a refused or broken archive leaves the folder as it was.
bool installConfigPackage(const fs::path& archive) {
  const fs::path target = brandingFolder();
  const fs::path staging = target.parent_path() / "config.unpacking";
  // Leftovers of an interrupted run would otherwise mix with the files of this archive.
  Util::deletefolder(staging.string(), false);
  bool ok = Util::unzip(archive.string(), staging.string());
  ok = ok && Util::createfolder(target.string()) &&
       Util::movefolder(staging.string(), target.string(), true);
  Util::deletefolder(staging.string(), false);
  return ok;
}

// Runs a job so that a std::exception ends that job alone and is logged under its name, not passed
// on to the caller. Exceptions of other types still get out.
template <typename Job>
void quietly(const char* what, Job job) {
  try {
    job();
  } catch (const std::exception& e) {
    NBLOG_ERROR("{} failed: {}", what, e.what());
  }
}

}  // namespace

// Both values become double before the subtraction, so times before 2001 turn negative instead of
// wrapping: 978307200 gives 0, 978310800 gives 3600 and 978307199 gives -1.
double referenceDateSeconds(std::uint64_t unixSeconds) {
  return static_cast<double>(unixSeconds) - static_cast<double>(kReferenceDateUnix);
}

// An override wins; without one the executable's link is read anew on each call, outside the lock.
fs::path programFolder() {
  {
    std::lock_guard lock(programFolderMutex);
    if (programFolder_) return *programFolder_;
  }
  return executableFolderParent();
}

// An empty path counts as an override too, because the optional then holds a value; it does not
// bring the default back.
void setProgramFolder(fs::path folder) {
  std::lock_guard lock(programFolderMutex);
  programFolder_ = std::move(folder);
}

fs::path brandingFolder() { return ServerInfo::current()->folders().overrideDir / "config"; }

// The queued operations hold a weak pointer, so waiting work does not keep the application alive
// and does nothing once it is gone. While an operation runs, the locked pointer keeps the
// application in existence. The application must be owned by a shared_ptr, or shared_from_this
// throws.
void checkServerAppandUI(AppDelegate& app) {
  std::weak_ptr<AppDelegate> weak = app.shared_from_this();
  const auto queue = app.taskQueue();
  queue->addOperation([weak] {
    if (auto self = weak.lock()) GetUpdateXML(*self);
  });
  queue->addOperation([weak] {
    if (auto self = weak.lock()) UIDownloadZip(*self);
  });
  if (ServerInfo::current()->strSource().empty()) return;
  queue->addOperation([weak] {
    if (auto self = weak.lock()) ConfigDownloadZip(*self);
  });
}

// The raw answer is stored before it is parsed, so text that is no JSON object is still kept,
// though it changes no offer field and reaches no page. Without an answer the earlier state stays
// as it was.
void GetUpdateXML(AppDelegate& app) {
  quietly("update query", [&] {
    const std::optional<std::string> text = HTTPEngine::checkUpdates(app.appUpdateVersionString());
    if (!text) return;
    app.setStrUpdateServerInfo(*text);
    const std::optional<JsonValue> offer = dictionaryFromString(*text);
    if (!offer || !offer->isObject()) return;
    app.setAppServerVersionString(jsonTextOrEmpty(*offer, "version"));
    app.setAppServerUrlString(jsonTextOrEmpty(*offer, "url"));
    app.setNAppServerSize(jsonInt64(*offer, "filesize"));
    sendToUpdateWindow("gExeUpdateInfo", *text);
    NBLOG_DEBUG("gExeUpdateInfo:{}", *text);
    if (askFirst()) {
      // The status is set before the broadcast, so a page that reacts to the event finds the offer
      // recorded.
      app.setUpdateStatusInteger(AppDelegate::kUpdateOffered);
      broadcastCheckUpdate("update");
    } else {
      // Capturing the application by reference holds because this call waits until the main thread
      // has run the function.
      platform::MainThread::postAndWait([&app] { onShowUpdate(app); });
    }
  });
}

bool downloadRunning() { return downloadRunning_; }

bool onShowUpdate(AppDelegate& app) {
  // Test and set are one atomic step, so of two simultaneous calls, such as a page call and the
  // silent path, one goes on and the other gets false.
  bool expected = false;
  if (!downloadRunning_.compare_exchange_strong(expected, true)) {
    NBLOG_INFO("a program download is running already");
    return false;
  }
  const std::string archive = (platform::configFolder() / "nubrenupdate.zip").string();
  Util::createfolder(platform::configFolder().string());
  // The task keeps its own address and size, so a later query that changes the offer does not
  // affect a download already queued.
  auto task = std::make_shared<DownloadExeTask>(app.appServerUrlString(), archive,
                                                app.nAppServerSize(),
                                                [] { downloadRunning_ = false; });
  if (!app.taskQueue()->addOperation(task)) {
    // Without this release a refused task would block later downloads until the client restarts.
    downloadRunning_ = false;
    return false;
  }
  return true;
}

void UIDownloadZip(AppDelegate& app) {
  quietly("web UI package fetch", [&] {
    const fs::path folder = tempFolder();
    const fs::path waiting = folder / "start.zip";
    std::string key;
    // A package already fetched but still waiting is newer than the unpacked one, so its digest is
    // sent in place of the recorded one. With neither, the key is empty.
    if (Util::isfile(waiting.string())) {
      key = md5Data2String(platform::readWholeFile(waiting).value_or(""));
    } else {
      key = UserDefaults::standardUserDefaults().stringForKey(digestKey(kUIPackageName)).value_or("");
    }
    const auto server = ServerInfo::current();
    // The address carries the access token: it is never logged.
    const std::string url = Util::getDealWithHttpsOrHttpUrl(fmt::format(
        "{}/update/gui?token={}&key={}&t={:.6f}&clientid={}&n={}&v={}&branch={}",
        server->strUpdateHost(), urlEncoded(UserData::shareUserData().userToken()),
        urlEncoded(key), referenceDateSeconds(platform::nowSeconds()), kClientId,
        kPackageChannel, urlEncoded(app.appVersionString()),
        urlEncoded(server->strUpdateBranch())));
    Util::createfolder(folder.string());
    const Fetched answer = fetch(url);
    uiFetchFailures.note(url, answer);
    // An answer such as 304 passes the status test but has no body, so nothing is stored for it.
    if (answer.status >= 200 && answer.status <= 399 && !answer.body.empty() &&
        storePackage(folder, "start.zip", answer.body)) {
      NBLOG_INFO("a web UI package of {} bytes was fetched", answer.body.size());
    }
    // Also reached when this fetch brought nothing, so a package left waiting by an earlier run is
    // still taken up.
    if (Util::isfile(waiting.string())) {
      Util::initLoadResourcFileName(kUIPackageName, "index.html", false, app.appVersionString());
    }
  });
}

void ConfigDownloadZip(AppDelegate& app) {
  quietly("customisation package fetch", [&] {
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const std::string key = defaults.stringForKey(digestKey(kConfigPackageName)).value_or("");
    const auto server = ServerInfo::current();
    // Here t is the plain clock value, while the web UI query sends seconds since 2001 with six
    // decimals.
    const std::string url = Util::getDealWithHttpsOrHttpUrl(fmt::format(
        "{}/update/custom?source={}&key={}&t={}&n={}&v={}&branch={}", server->strUpdateHost(),
        urlEncoded(server->strSource()), urlEncoded(key), platform::nowSeconds(),
        kPackageChannel, urlEncoded(app.appVersionString()),
        urlEncoded(server->strUpdateBranch())));
    const fs::path folder = tempFolder();
    Util::createfolder(folder.string());
    const Fetched answer = fetch(url);
    configFetchFailures.note(url, answer);
    // Narrower than the web UI fetch, which takes statuses from 200 to 399.
    if ((answer.status != 200 && answer.status != 302) || answer.body.empty()) return;
    const fs::path archive = folder / "config.zip";
    // storePackage does not replace an existing file, so an archive left by an interrupted run has
    // to go first.
    Util::deletefile(archive.string());
    if (!storePackage(folder, "config.zip", answer.body)) return;
    if (installConfigPackage(archive)) {
      // Recorded after a successful unpack and no earlier: after a failure the old key is sent
      // again, so the host can offer the package once more.
      defaults.setObject(md5Data2String(answer.body), digestKey(kConfigPackageName));
      defaults.synchronize();
    } else {
      NBLOG_WARN("the customisation package did not unpack");
    }
    Util::deletefile(archive.string());
  });
}

}  // namespace nb::update
