/*
 * Derives folder paths from the environment, the password database and the place of the running
 * executable, anew on each call.
 */
#include "platform/AppFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace nb::platform {

namespace fs = std::filesystem;

fs::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  // The entry's texts live in this buffer; returning a path copies the folder out before it goes.
  // An entry too large for it makes the lookup fail, leaving "/".
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return "/";
}

fs::path configFolder() { return homeFolder() / ".veskocfg"; }

fs::path userResourcesFolder() { return configFolder() / "resources"; }

fs::path templateFolder() { return userResourcesFolder() / "UI"; }

fs::path installDataFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Two parents up from the executable: /usr/bin/app gives /usr/share/nubren.
    const fs::path installed = exe.parent_path().parent_path() / "share" / "nubren";
    if (fs::is_directory(installed, ec)) {
      return installed;
    }
  }
  return NB_SOURCE_DATA_DIR;
}

fs::path webExtensionFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path().parent_path() / NB_WEB_EXTENSION_INSTALL_DIR;
    if (fs::is_directory(installed, ec)) return installed;
  }
  return NB_WEB_EXTENSION_BUILD_DIR;
}

}  // namespace nb::platform
