/*
 * Gives each launch test a private world and drives the real client program in it. SetUp builds
 * the session bus, the fake service, server.json and the UI folder before a client may start,
 * since clients learn of them through the inherited environment and the home folder. startClient
 * numbers each run and sends its output to a file of that number, which the log methods read back.
 * running_ holds the processes not yet reaped: waitExit takes them out, and TearDown kills the
 * rest before the bus and the fake go.
 */
#include "launch/ClientRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "stores/settings/SettingsDb.h"

extern char** environ;

namespace nb::test {

namespace fs = std::filesystem;

namespace {

// The unnamed stream closes at the end of its statement, so the text is written out before a
// client starts. An existing file is replaced.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

void ClientRun::SetUp() {
  TempHome::SetUp();
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
  // The desktop's services the client looks for (status item host, portals,
  // notifications) are absent, and nothing outlives the test. Bringing the
  // bus up clears the display and runtime folder from the environment.
  const std::string display = std::getenv("DISPLAY");
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) savedRuntimeDir_ = dir;
  bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus_);
  setenv("DISPLAY", display.c_str(), 1);
  const fs::path runtime = root() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("NUBREN_LAN_LOOPBACK", "1", 1);
  setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  setenv("NO_AT_BRIDGE", "1", 1);

  FakeService::Options options;
  options.https = true;
  // Made after the bus is up: the bus forks a watcher, which would otherwise hold a copy of the
  // live server.
  demo_ = std::make_unique<FakeDemo>(options);
  const std::string host = demo_->api().host();
  // Every host is the one fake. Keep the spacing of these keys: ClientSyncRunTest finds the
  // updatehost entry by its exact text and replaces it.
  writeFile(configFolder() / "bundle/server.json",
            "{\"serverhost\":\"" + host + "\",\"apihost\":\"" + host + "\",\"webhost\":\"" + host +
                "\",\"updatehost\":\"" + host + "\",\"passport\":\"" + host + "\",\"https\":1,\"cafile\":\"" +
                demo_->api().caFile().string() + "\"}");
  fs::create_directories(configFolder() / "UI");
  fs::copy(NB_DEMO_UI_DIR, configFolder() / "UI", fs::copy_options::recursive);
  // The pages are in place as a previous start of this version would have
  // unpacked them, so the client does not look for its own package, which a
  // build tree does not hold.
  writeFile(configFolder() / "userdefaults.json", "{\"version_nubren\":\"" NB_CLIENT_VERSION "\"}");
  // Must follow the copy above, which does not overwrite and would throw on a file already there.
  setAutorun(signInScript(), "");
}

void ClientRun::TearDown() {
  // Killed and reaped while the bus and the fake still exist, so no client outlives what it talks
  // to.
  for (pid_t pid : running_) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  running_.clear();
  if (bus_) {
    // Copied because the pointer from getenv need not survive a change of the environment. Without
    // a display set again, the next test would skip.
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    bus_ = nullptr;
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  }
  demo_.reset();
  if (savedRuntimeDir_) {
    setenv("XDG_RUNTIME_DIR", savedRuntimeDir_->c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  unsetenv("NUBREN_LAN_LOOPBACK");
  TempHome::TearDown();
}

std::string ClientRun::busAddress() const {
  return bus_ ? g_test_dbus_get_bus_address(bus_) : "";
}

std::string ClientRun::signInScript() {
  return "window.addEventListener('load', function () {"
         " setTimeout(function () { document.querySelector('#login-form button').click(); }, 200);"
         "});";
}

void ClientRun::setAutorun(const std::string& loginScript, const std::string& mainScript,
                           const std::string& updateScript) {
  // The page's hash picks the script: "#/login" and "#/updatetip" match as prefixes, and any other
  // hash, an empty one too, gets the main script. The scripts are pasted in unescaped, and each
  // call replaces the file, so call this before startClient.
  writeFile(configFolder() / "UI/autorun.js",
            "if (location.hash.indexOf('#/login') === 0) {" + loginScript +
                "} else if (location.hash.indexOf('#/updatetip') === 0) {" + updateScript +
                "} else {" + mainScript + "}");
}

pid_t ClientRun::startClient(const std::vector<std::string>& args) {
  std::vector<std::string> argv{NB_CLIENT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // These pointers lead into argv's strings, so argv must be complete here and stay unchanged
  // until the spawn.
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  const std::string out = (root() / ("client-" + std::to_string(++runs_) + ".out")).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after the open, so that stderr joins the file. Both share one offset and append in turn
  // instead of overwriting each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(failed, 0) << "cannot start " << NB_CLIENT_PATH;
  // A failed start stays out of the list, as TearDown would send SIGKILL to a pid that is no child
  // of ours.
  if (failed == 0) running_.push_back(pid);
  return pid;
}

std::optional<int> ClientRun::waitExit(pid_t pid, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  do {
    int status = 0;
    // WNOHANG gives 0 while the process still runs. The loop asks at least once, even with no
    // patience.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // Once reaped, the pid may be given to another process, which TearDown must not kill.
      std::erase(running_, pid);
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // An end by signal reads as in a shell: SIGKILL, 9, gives 137.
      return 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// A client that outlasts the 30 seconds stays in running_ for TearDown. One that dies of the
// signal itself gives 143, so a status of 0 means it ended by its own exit.
int ClientRun::stopClient(pid_t pid) {
  kill(pid, SIGTERM);
  return waitExit(pid, std::chrono::seconds(30)).value_or(-1);
}

std::vector<std::string> ClientRun::processesLeftBehind() const {
  const std::string marker = "HOME=" + home().string();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stol(name) == static_cast<long>(getpid())) continue;
    // A process that has ended meanwhile, or whose environment may not be read, yields no
    // variables and is passed over.
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    bool ours = false;
    for (std::string variable; std::getline(in, variable, '\0');) {
      if (variable == marker) ours = true;
    }
    if (!ours) continue;
    std::ifstream commandLine(entry.path() / "cmdline", std::ios::binary);
    std::string command;
    std::getline(commandLine, command, '\0');
    if (command.find("dbus-daemon") != std::string::npos) continue;
    left.push_back(name + " " + command);
  }
  return left;
}

std::string ClientRun::logText() const {
  // The console copy: the log file is written in the background and only
  // error lines reach it at once.
  std::string text;
  // Runs count from 1, as startClient names them. The text grows over the whole test, so a second
  // run's line is awaited with a count of 2.
  for (int run = 1; run <= runs_; ++run) {
    std::ifstream in(root() / ("client-" + std::to_string(run) + ".out"));
    std::ostringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

std::size_t ClientRun::countLog(const std::string& text) const {
  std::istringstream lines(logText());
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) {
    // A line counts once, however often it holds the text.
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

bool ClientRun::waitForLog(const std::string& text, std::size_t count,
                           std::chrono::milliseconds patience) const {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // The count is checked before the deadline, so text already logged succeeds even with no
  // patience.
  while (countLog(text) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Call before startClient, so that the client finds the sign-in when it starts.
void ClientRun::storeSignIn(const std::string& accessToken, const std::string& refreshToken) {
  fs::create_directories(configFolder());
  SettingsDb settings((configFolder() / "vesettings3.db").string());
  UserInfo info;
  info.userid = FakeDemo::kMemberId;
  info.refreshtoken = refreshToken;
  info.token = accessToken;
  info.device = "test";
  info.userinfo = "{\"member_id\":1,\"member_name\":\"demo\"}";
  info.serverhost = demo_->api().host();
  settings.setuserinfo(info);
}

// Opens the store afresh on each call; the tests ask once the client has ended.
std::int64_t ClientRun::storedUserId() const {
  SettingsDb settings((configFolder() / "vesettings3.db").string());
  return settings.getuserinfo().userid;
}

}  // namespace nb::test
