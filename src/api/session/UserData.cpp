/*
 * Sets up the session record, derives the per-user paths and describes this computer. The
 * constructor fixes the base paths from the home folder; paths below the user's folder are worked
 * out at each call from the current userID, so one obtained while signed out points into "0" and
 * must be asked for again after sign-in. Changing fields go through fields_, whose mutex exit()
 * and getinfo() also take directly. The clear and delete methods test a path by its text before
 * they delete.
 */
#include "api/session/UserData.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>


#include "api/session/ClientId.h"
#include "api/calls/HTTPEngine.h"
#include "api/server/ServerInfo.h"
#include "foundation/json/Json.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilUrl.h"
#include "platform/AppFolders.h"
#include "platform/Log.h"
#include "platform/OsRelease.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Makes the folder and its missing parents with mode 0700; true when it
// stands as a folder afterwards.
bool makePrivateFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) {
    return true;
  }
  const fs::path parent = folder.parent_path();
  // Parents are made first. The recursion ends at an existing folder, at "/", which is its own
  // parent, or at the empty parent of a relative name.
  if (!parent.empty() && parent != folder && !makePrivateFolder(parent)) {
    return false;
  }
  // EEXIST is accepted because another thread may make the folder after the check above; the last
  // test then rejects a plain file of that name.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    NBLOG_WARN("cannot create {}: {}", folder.string(), std::strerror(errno));
    return false;
  }
  return fs::is_directory(folder, ec);
}

// The value of KEY=value (optionally quoted) in an os-release style file.
std::string fileValue(const fs::path& file, std::string_view key) {
  return platform::keyValueField(platform::readKeyValueFile(file.string()), key);
}

// Percent escapes for what may not stand in a URL; "/" and ":" stay.
std::string escapeForUrl(std::string_view text) {
  static constexpr std::string_view kEscaped = " \"#%<>?[\\]^`{|}";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Unsigned, because a plain char may be negative from 0x80 up and would then give a wrong
    // index into kHex. A space, 0x20, becomes "%20"; "%" is escaped too, so text that already has
    // escapes is escaped again.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte >= 0x7F || kEscaped.find(c) != std::string_view::npos) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Strictly inside `folder`: its text, "/", then at least one more character,
// and no ".." component anywhere, so a clear never leaves the folder.
bool liesInside(std::string_view path, const std::string& folder) {
  // The size test also keeps the index below in range. With the folder "/a/b", "/a/b/" is too
  // short, "/a/bcd" fails at the separator and "/a/b/c" passes.
  if (folder.empty() || path.size() <= folder.size() + 1 ||
      path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/') {
    return false;
  }
  for (const auto& part : fs::path(path)) {
    if (part == "..") {
      return false;
    }
  }
  return true;
}

}  // namespace

UserData& UserData::shareUserData() {
  static UserData instance;
  // Every web API call that meets an expired token refreshes it here.
  static const bool installed = [] {
    // The lambda looks the instance up when a refresh is needed. It must not run inside this
    // registration, which would re-enter the static still being initialised. Instances built
    // separately are not wired to the web calls.
    HTTPEngine::setTokenRefresher(
        [](const std::string&) { return shareUserData().getTokenByRefresh(); });
    return true;
  }();
  (void)installed;
  return instance;
}

// Members are initialised in the order the class declares them, and each path uses one set before
// it, so those declarations must keep their order.
UserData::UserData(Options options)
    : home_(options.home.empty() ? platform::homeFolder().string() : options.home.string()),
      configPath_(home_ + "/.veskocfg"),
      openPath_(home_ + "/.veskoopen"),
      tempPath_(configPath_ + "/nbtemp"),
      computerid_(options.computerid.empty() ? Util::getcomputerid()
                                             : std::move(options.computerid)) {
  openhandler_ = options.watcherFactory ? options.watcherFactory(openPath_)
                                        : makeOpenDirectoryhandler(openPath_);
  // A supplied factory may return null; the default maker then steps in, so there is always a
  // watcher to start.
  if (!openhandler_) {
    openhandler_ = makeOpenDirectoryhandler(openPath_);
  }
  openhandler_->startMonitoring();
}

std::string UserData::getsetting() const { return configPath_ + "/vesettings3.db"; }
std::string UserData::getlocalstorage() const { return configPath_ + "/velocalstorage3.db"; }
std::string UserData::getappupdatepath() const { return configPath_ + "/nubrenupdate.zip"; }

std::string UserData::userFolder() const { return configPath_ + "/" + std::to_string(userID()); }

std::string UserData::getuserfolderpath() const {
  std::string folder = userFolder();
  // The result is not passed on: callers get the path even when the folder could not be made.
  makePrivateFolder(folder);
  return folder;
}

std::string UserData::getmountdb() const { return getuserfolderpath() + "/vemountex3.db"; }
std::string UserData::gettransdb() const { return getuserfolderpath() + "/vetransex3.db"; }
std::string UserData::getMessageDb() const { return getuserfolderpath() + "/vemessage3.db"; }
std::string UserData::getcache() const { return getuserfolderpath() + "/cache"; }
std::string UserData::getranscache() const { return getuserfolderpath() + "/transcache"; }
std::string UserData::transferCacheName() const { return userFolder() + "/transcache"; }
std::string UserData::getDecryptPath() const { return getuserfolderpath() + "/temppath"; }

std::string UserData::getcachetemp() const {
  std::string folder = getuserfolderpath() + "/cache/temp";
  makePrivateFolder(folder);
  return folder;
}

std::string UserData::getscreenshotpath() const {
  std::string folder = getuserfolderpath() + "/screenshot";
  makePrivateFolder(folder);
  return folder;
}

std::string UserData::getoldversionpath() const {
  std::string folder = getuserfolderpath() + "/old_version";
  makePrivateFolder(folder);
  return folder;
}

std::string UserData::getuipath() const {
  return escapeForUrl(ServerInfo::current()->strUIPath());
}

std::string UserData::getnormalsyncpath() const {
  std::string title = ServerInfo::current()->strTitleName();
  // The title is read at each call, so the folder can differ before and after the deployment's
  // configuration is applied.
  if (title.empty()) {
    title = Util::localizedStringForKey("NubrenVesko");
  }
  return home_ + "/" + title;
}

std::string UserData::getinfo() {
  std::string display;
  {
    // The lock covers only the copy: getcomputer() reads files, and setDevicename() goes through
    // the field lock itself.
    std::lock_guard lock(fields_.mutex());
    display = devicename_;
  }
  if (display.empty()) {
    display = getcomputer();
    setDevicename(display);
  }
  const JsonValue info = JsonValue::object({{"BRAND", getcomputertype()},
                                            {"VERSION", getversion()},
                                            {"DISPLAY", display},
                                            {"CLIENT_ID", kClientId}});
  return JSONString(info).value_or("{}");
}

std::string UserData::getversion() const {
  // The second file is consulted only when the first yields no PRETTY_NAME, and the fixed text at
  // the end keeps the result from being empty.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (std::string name = fileValue(file, "PRETTY_NAME"); !name.empty()) {
      return name;
    }
  }
  return "Linux";
}

std::string UserData::getcomputer() const {
  if (std::string name = fileValue("/etc/machine-info", "PRETTY_HOSTNAME"); !name.empty()) {
    return name;
  }
  std::array<char, 256> host{};
  // One byte is held back in the zero-filled array, so a truncated host name still ends in a null.
  if (gethostname(host.data(), host.size() - 1) == 0 && host[0] != '\0') {
    return host.data();
  }
  return "Linux";
}

std::string UserData::computerTypeFrom(std::string_view computerName) {
  static constexpr std::string_view kOpenQuote = "\u201C";
  // The last opening quote counts; a name without one is returned whole.
  const size_t open = computerName.rfind(kOpenQuote);
  if (open == std::string_view::npos) {
    return std::string(computerName);
  }
  std::string_view model = computerName.substr(open + kOpenQuote.size());
  // Drop the closing mark: the last character, whole even when multi-byte.
  size_t cut = model.size();
  // Steps back over UTF-8 continuation bytes to the lead byte of the last character. For
  // “Workstation”, the text after the opening quote has 14 bytes; cut goes from 14 to 12, and the
  // first 11 bytes, Workstation, remain. An empty rest gives an empty result.
  while (cut > 0 && (static_cast<unsigned char>(model[cut - 1]) & 0xC0) == 0x80) {
    --cut;
  }
  return std::string(model.substr(0, cut > 0 ? cut - 1 : 0));
}

std::string UserData::getcomputertype() const { return computerTypeFrom(getcomputer()); }

std::string UserData::getcomputerusername() const {
  std::array<char, 16384> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry is reported as success with found null, hence both tests. The name points into
  // buffer and is copied into the returned string before buffer goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  return {};
}

void UserData::exit() {
  // One lock spans all the resets, so no reader that takes it sees a half-cleared identity. With
  // userID back at 0 the per-user paths lead to "0", so deleteUserFolder() has to be called before
  // this to reach the user's own folder.
  std::lock_guard lock(fields_.mutex());
  userToken_.clear();
  refreshToken_.clear();
  expiresTime_ = kDefaultExpiresTime;
  userID_ = 0;
  userEmail_.clear();
  userWebName_.clear();
  userPhone_.clear();
  userPhoto_.clear();
  jsonUserinfo_.clear();
  bTransStart_ = true;
  bShowLaunchpad_ = false;
}

void UserData::setignore(std::string_view list) {
  std::vector<std::string> entries;
  // For "tmp;;bak" the pieces are [0,3), the empty [4,4), which is skipped, and [5,8); start then
  // becomes 9, past the size of 8, and the loop ends. Blanks around a piece are kept.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) {
      end = list.size();
    }
    if (end > start) {
      entries.emplace_back(list.substr(start, end - start));
    }
    start = end + 1;
  }
  // Stored in one step once complete, so readers get the old list or the new one, never a partial
  // one.
  fields_.set(ignorelist_, std::move(entries));
}

bool UserData::checkignore(std::string_view fileName) const {
  const std::string name = lowercaseString(fileName);
  // Entries are extensions without their dot: "tmp" matches "A.TMP" and ".tmp" but not "atmp".
  for (const std::string& entry : fields_.get(ignorelist_)) {
    // Appended rather than "." + ...: GCC 12 at -O3 warns falsely on that form.
    std::string suffix(1, '.');
    suffix += lowercaseString(entry);
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

// A question about a path's name alone: the folder is not made (or looked
// at) for it, as getranscache() would.
bool UserData::checkIsTransCachePath(std::string_view path) const {
  return liesInside(path, transferCacheName());
}

bool UserData::checkIsDecryptPath(std::string_view path) const {
  // getDecryptPath() makes the user's folder as a side effect, so this test, unlike the one for
  // the transfer cache, touches the disk.
  return liesInside(path, getDecryptPath());
}

bool UserData::ClearTransCachePath(std::string_view path) const {
  // The test has to stand first, as it alone keeps deletefile() from running on other paths. It
  // uses the current userID, so a path below another user's folder is refused.
  return checkIsTransCachePath(path) && Util::deletefile(std::string(path));
}

bool UserData::ClearDecryptPath(std::string_view path) const {
  return checkIsDecryptPath(path) && Util::deletefile(std::string(path));
}

bool UserData::deleteUserFolder() const {
  const std::string folder = userFolder();
  // The folder is the configuration path plus "/" and the id, so the test fails only when the home
  // path itself has a ".." component.
  return liesInside(folder, configPath_) && Util::deletefile(folder);
}

}  // namespace nb
