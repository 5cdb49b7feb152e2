/*
 * The autostart entry, the bookmarks and the instance lock are each a file whose path is worked
 * out again on every call. The autostart functions share execLine: an entry is written with its
 * value and later recognised by comparing with it, so moving the executable makes the old entry
 * foreign. The bookmark functions read the file into lines, change the list and write it back
 * whole. The instance check keeps its lock descriptors in one process-wide map.
 */
#include "foundation/util/UtilSession.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include <glib.h>

#include "platform/AtomicFile.h"
#include "platform/DesktopApps.h"
#include "platform/GObjectPtr.h"
#include "platform/Log.h"
#include "platform/XdgDirs.h"

namespace nb::Util {

namespace {

namespace fs = std::filesystem;

bool gHideLogin = false;
// -1: ask the network monitor; 0 or 1: the answer setLinkOverride fixed.
std::atomic<int> gLinkOverride{-1};

std::string executablePath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string autostartFile() {
  const std::string config = platform::configHome();
  return config.empty() ? std::string() : config + "/autostart/" + kAppId + ".desktop";
}

// The Exec value that starts `exe`: the path quoted as the desktop entry
// rules ask (", `, $ and \ escaped inside the quotes, then every \ doubled
// for the value itself, "%" doubled for the field codes).
std::string execLine(const std::string& exe) {
  std::string quoted = "\"";
  for (const char c : exe) {
    // A backslash is escaped to two for the quotes and each of those is doubled for the value, so
    // one in the path becomes four.
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    // After the value's doubling, two backslashes stand for one escaping backslash: /opt/a$b comes
    // out as "/opt/a\\$b" --autostart.
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
    }
    quoted += c == '%' ? std::string("%%") : std::string(1, c);
  }
  return quoted + "\" " + kAutostartArgument;
}

// Key=value lines of a desktop entry's main group.
std::map<std::string, std::string> readDesktopEntry(const std::string& path) {
  std::map<std::string, std::string> keys;
  const auto text = platform::readWholeFile(path);
  if (!text) {
    return keys;
  }
  std::istringstream in(*text);
  std::string line;
  bool inMainGroup = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      // Later groups, such as actions, may carry their own Exec, so their header switches
      // collecting off.
      inMainGroup = line == "[Desktop Entry]";
    } else if (const auto eq = line.find('='); inMainGroup && eq != std::string::npos) {
      // Splits at the first =, so a value may contain more of them; emplace keeps the first value
      // of a repeated key.
      keys.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
  }
  return keys;
}

// A missing or unreadable entry arrives as an empty map and an unknown executable path is empty;
// both answer no.
bool autostartEntryIsOurs(const std::map<std::string, std::string>& keys) {
  const auto exec = keys.find("Exec");
  const std::string exe = executablePath();
  return exec != keys.end() && !exe.empty() && exec->second == execLine(exe);
}

// ---- bookmarks ----

std::string bookmarksFile() {
  const std::string config = platform::configHome();
  return config.empty() ? std::string() : config + "/gtk-3.0/bookmarks";
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(platform::readWholeFile(path).value_or(""));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

bool writeLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line + "\n";
  }
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  return platform::writeFileAtomically(path, text, 0644);
}

// The local folder a bookmark line names ("" for other schemes).
std::string bookmarkFolder(const std::string& line) {
  const std::string uri = line.substr(0, line.find(' '));
  platform::GCharPtr path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
  return path ? std::string(path.get()) : std::string();
}

std::string withoutTrailingSlash(std::string folder) {
  // Stops at one character so that "/" stays the root.
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  return folder;
}

// ---- single instance ----

struct HeldLocks {
  // Held from the lookup in fds through the insert, so two threads asking for the same identifier
  // cannot both try the lock.
  std::mutex mutex;
  std::map<std::string, int> fds;  // never closed: the lock lives as long as the process
};

HeldLocks& heldLocks() {
  static HeldLocks locks;
  return locks;
}

std::string lockFileFor(const std::string& bundleIdentifier) {
  std::string dir = platform::runtimeDir();
  if (dir.empty()) {
    dir = platform::configHome();
    std::error_code ec;
    fs::create_directories(dir, ec);
  }
  // The identifier becomes a file name, so one that would leave the directory or name no file is
  // refused; nubren under /run/user/1000 gives /run/user/1000/nubren.lock.
  if (dir.empty() || bundleIdentifier.find('/') != std::string::npos || bundleIdentifier.empty() ||
      bundleIdentifier == "." || bundleIdentifier == "..") {
    return {};
  }
  return dir + "/" + bundleIdentifier + ".lock";
}

}  // namespace

void addAppAsLoginItem() {
  const std::string file = autostartFile();
  const std::string exe = executablePath();
  if (file.empty() || exe.empty()) {
    return;
  }
  std::error_code ec;
  fs::create_directories(fs::path(file).parent_path(), ec);
  const std::string entry = std::string("[Desktop Entry]\nType=Application\nName=") + kAppId +
                            "\nExec=" + execLine(exe) +
                            "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  platform::writeFileAtomically(file, entry, 0644);
}

bool findAppAsLoginItem() {
  const std::string file = autostartFile();
  if (file.empty()) {
    return false;
  }
  const auto keys = readDesktopEntry(file);
  const auto hidden = keys.find("Hidden");
  return autostartEntryIsOurs(keys) && (hidden == keys.end() || hidden->second != "true");
}

void deleteAppFromLoginItem() {
  const std::string file = autostartFile();
  if (!file.empty() && autostartEntryIsOurs(readDesktopEntry(file))) {
    std::error_code ec;
    fs::remove(file, ec);
  }
}

bool wasLaunchedAsLoginItem() { return wasLaunchedByProcess("lgnw"); }

bool wasLaunchedByProcess(const std::string& creatorCode) {
  if (creatorCode != "lgnw") {
    return false;
  }
  const auto cmdline = platform::readWholeFile("/proc/self/cmdline");
  if (!cmdline) {
    return false;
  }
  std::istringstream args(*cmdline);
  std::string arg;
  std::getline(args, arg, '\0');  // the program itself
  while (std::getline(args, arg, '\0')) {
    if (arg == kAutostartArgument) {
      return true;
    }
  }
  return false;
}

void addfoldertofavorite(const std::string& folder) {
  const std::string file = bookmarksFile();
  const std::string clean = withoutTrailingSlash(folder);
  // Gives null for a path that is not absolute, which leaves the bookmarks untouched.
  platform::GCharPtr uri(g_filename_to_uri(clean.c_str(), nullptr, nullptr));
  if (file.empty() || !uri) {
    return;
  }
  std::vector<std::string> lines{uri.get()};
  for (auto& line : readLines(file)) {
    // Drops each older line for the folder, its label included. Lines of other schemes give "",
    // which cannot equal clean here, so they stay in their order.
    if (bookmarkFolder(line) != clean) {
      lines.push_back(std::move(line));
    }
  }
  writeLines(file, lines);
}

void deletefolderfavorite(const std::string& folder) {
  const std::string file = bookmarksFile();
  if (file.empty()) {
    return;
  }
  auto lines = readLines(file);
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    const std::string path = bookmarkFolder(*it);
    // Without the empty check, a line of another scheme would match the folder "/", because "" +
    // "/" equals it.
    if (!path.empty() && (path == folder || path + "/" == folder)) {
      // The erase invalidates the iterator, so the loop must not go on.
      lines.erase(it);
      writeLines(file, lines);
      return;
    }
  }
}

bool didProgressLaunched(const std::string& bundleIdentifier) {
  const std::string path = lockFileFor(bundleIdentifier);
  if (path.empty()) {
    return false;
  }
  auto& locks = heldLocks();
  std::lock_guard<std::mutex> guard(locks.mutex);
  // A second open in this process would conflict with its own flock and wrongly report another
  // copy.
  if (locks.fds.count(path) != 0) {
    return false;
  }
  // Close-on-exec keeps programs started later from inheriting the descriptor and holding the lock
  // after this process ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    NBLOG_WARN("cannot open the instance lock {}: {}", path, std::strerror(errno));
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    locks.fds.emplace(path, fd);
    return false;
  }
  // Saved before close, which may change errno. Any other flock error answers no.
  const bool heldElsewhere = errno == EWOULDBLOCK;
  ::close(fd);
  return heldElsewhere;
}

bool islink() {
  const int fixed = gLinkOverride.load();
  return fixed < 0 ? platform::networkAvailable() : fixed == 1;
}

void setLinkOverride(std::optional<bool> online) {
  // An empty optional stores -1, which makes islink ask the monitor again.
  gLinkOverride = online ? static_cast<int>(*online) : -1;
}

void setHideLogin() { gHideLogin = true; }

bool getShowLogin() { return !gHideLogin; }

}  // namespace nb::Util
