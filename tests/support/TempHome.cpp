#include "support/TempHome.h"

#include <glib.h>

#include <cstdlib>
#include <tuple>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// Exported by GLib for tests, though absent from its public headers.
extern "C" void g_set_user_dirs(const gchar* first_dir_type, ...) G_GNUC_NULL_TERMINATED;

namespace nb::test {

namespace fs = std::filesystem;

fs::path makeTempDir(const std::string& stem) {
  std::string templ = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << templ;
    return {};
  }
  return templ;
}

void TempHome::SetUp() {
  root_ = makeTempDir("nbhome");
  // GLib reads these once a process and keeps them: without being told, it
  // would go on using (for the Trash, among others) the folders of whichever
  // test asked first, long removed. They are left at this test's folders when
  // it ends, never put back to the real user's, whose Trash tests must not fill.
  using GlibFolder = const gchar* (*)();
  const std::tuple<const char*, fs::path, GlibFolder> vars[] = {
      {"HOME", root_ / "home", g_get_home_dir},
      {"XDG_CONFIG_HOME", root_ / "home/.config", g_get_user_config_dir},
      {"XDG_DATA_HOME", root_ / "home/.local/share", g_get_user_data_dir},
      {"XDG_STATE_HOME", root_ / "home/.local/state", g_get_user_state_dir},
      {"XDG_CACHE_HOME", root_ / "home/.cache", g_get_user_cache_dir},
  };
  for (const auto& [name, path, glibFolder] : vars) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old != nullptr ? old : std::string("\x01unset"));
    fs::create_directories(path);
    setenv(name, path.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    // GLib keeps the string it replaces, as callers may still hold it.
    __lsan_ignore_object(glibFolder());
#else
    std::ignore = glibFolder;
#endif
    g_set_user_dirs(name, path.c_str(), nullptr);
  }
}

void TempHome::TearDown() {
  for (const auto& [name, value] : saved_) {
    if (value == "\x01unset") {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  saved_.clear();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

}  // namespace nb::test
