// Proxy scripts run in a helper process, this program started again: a
// script that loops or waits for ever is ended with its process once its
// time is up, where a thread could only be left spinning.
//
// The exchange on the helper's socket: the caller sends the script, the URL
// and the host, each as a 4-byte length (host order) and its bytes; the
// helper answers one byte (1: an answer follows, 0: none) and, after a 1,
// the answer text the same way.

#include "http/proxy/PacEvaluator.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "http/proxy/PacScript.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"

extern char** environ;

namespace nb::http {

namespace {

// The one argument that starts this program as the helper.
constexpr char kHelperArgument[] = "--nb-pac-evaluator";
// Far beyond any real script, URL or answer: a longer length is a broken
// exchange.
constexpr uint32_t kLongestText = 64U << 20;
// How long a script that ran out of time is not run again: a changed script
// runs at once.
constexpr std::chrono::seconds kTimedOutMemory{60};

bool readAll(int fd, void* into, size_t size) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::recv(fd, at, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const void* from, size_t size) {
  const auto* at = static_cast<const char*>(from);
  while (size > 0) {
    // A helper that went away must not end this program with SIGPIPE.
    const ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    at += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool readText(int fd, std::string& text) {
  uint32_t size = 0;
  if (!readAll(fd, &size, sizeof size) || size > kLongestText) return false;
  text.resize(size);
  return readAll(fd, text.data(), size);
}

bool writeText(int fd, const std::string& text) {
  const auto size = static_cast<uint32_t>(text.size());
  return writeAll(fd, &size, sizeof size) && writeAll(fd, text.data(), text.size());
}

// ---- the helper's side ------------------------------------------------------------

// Runs before the program's own start, in the helper only: it serves
// evaluations on its socket (standard input) until the socket closes and
// never returns into the program. It needs nothing the program sets up.
__attribute__((constructor(101))) void servePacScriptsWhenAsked(int argc, char** argv, char**) {
  if (argc != 2 || std::strcmp(argv[1], kHelperArgument) != 0) return;
  // Holds no handle of the program's (a listening socket would stay bound
  // while it lives).
  ::close_range(3, ~0U, 0);
  // Ends as soon as the program's end of the socket closes (the program
  // ended, or gave up on it), even inside a script that never returns.
  std::thread([] {
    pollfd watched{STDIN_FILENO, POLLRDHUP, 0};
    while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }).detach();
  // Never let go: tearing a machine down runs library code that the
  // sanitizers misread, and the process ends instead.
  JSCVirtualMachine* machine = jsc_virtual_machine_new();
  for (;;) {
    std::string script;
    std::string url;
    std::string host;
    if (!readText(STDIN_FILENO, script) || !readText(STDIN_FILENO, url) ||
        !readText(STDIN_FILENO, host)) {
      ::_exit(0);
    }
    const auto answer = runPacScriptHere(machine, script, url, host);
    const char found = answer ? 1 : 0;
    if (!writeAll(STDIN_FILENO, &found, 1) || (answer && !writeText(STDIN_FILENO, *answer))) {
      ::_exit(0);
    }
  }
}

// ---- the caller's side --------------------------------------------------------------

class PacHelper {
 public:
  static PacHelper& shared() {
    static auto* const instance = new PacHelper();
    return *instance;
  }

  std::optional<std::string> evaluate(const std::string& script, const std::string& url,
                                      const std::string& host, std::chrono::nanoseconds limit) {
    std::lock_guard lock(mutex_);
    const auto clock = platform::Clock::current();
    // Asked after the lock: the callers that queued behind the evaluation
    // that ran out of time go direct as soon as it gave up.
    if (timedOutRecently(script, clock->monotonic())) return std::nullopt;
    if (!send(script, url, host)) return std::nullopt;
    std::stop_source answered;
    bool found = false;
    std::optional<std::string> answer;
    std::thread reader([&, fd = socket_->get()] {
      char flag = 0;
      std::string text;
      found = readAll(fd, &flag, 1) && (flag == 0 || readText(fd, text));
      if (found && flag == 1) answer = std::move(text);
      answered.request_stop();
    });
    const bool timedOut = clock->sleepFor(limit, answered.get_token()) && !answered.stop_requested();
    // Ending the helper ends the read as well.
    if (timedOut) ::kill(child_, SIGKILL);
    reader.join();
    if (timedOut) {
      NBLOG_WARN("proxy script gave no answer within {} ms: ended, requests with it go direct "
                 "for {} s",
                 std::chrono::duration_cast<std::chrono::milliseconds>(limit).count(),
                 kTimedOutMemory.count());
      timedOut_[script] = clock->monotonic() + kTimedOutMemory;
    }
    if (timedOut || !found) {
      end();
      return std::nullopt;
    }
    return answer;
  }

 private:
  bool timedOutRecently(const std::string& script, platform::Clock::Monotonic now) {
    std::erase_if(timedOut_, [now](const auto& entry) { return entry.second <= now; });
    return timedOut_.contains(script);
  }

  // A helper that ended meanwhile is started again once.
  bool send(const std::string& script, const std::string& url, const std::string& host) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!socket_ && !start()) return false;
      const int fd = socket_->get();
      if (writeText(fd, script) && writeText(fd, url) && writeText(fd, host)) {
        return true;
      }
      end();
    }
    return false;
  }

  bool start() {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      NBLOG_ERROR("proxy script helper: no socket pair: {}", std::strerror(errno));
      return false;
    }
    socket_.emplace(ends[0]);
    const platform::UniqueFd theirs(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
    char self[] = "/proc/self/exe";
    char argument[sizeof kHelperArgument];
    std::memcpy(argument, kHelperArgument, sizeof kHelperArgument);
    char* argv[] = {self, argument, nullptr};
    pid_t child = -1;
    const int failed = ::posix_spawn(&child, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      NBLOG_ERROR("proxy script helper could not start: {}", std::strerror(failed));
      socket_.reset();
      return false;
    }
    child_ = child;
    return true;
  }

  void end() {
    socket_.reset();
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
  }

  std::mutex mutex_;                          // one evaluation at a time
  std::optional<platform::UniqueFd> socket_;  // guarded by mutex_; none: no helper
  pid_t child_ = -1;                          // guarded by mutex_
  // Scripts that ran out of time, by their text, until they may run again:
  // each request with one would wait its whole time-out, one after another.
  std::map<std::string, platform::Clock::Monotonic> timedOut_;  // guarded by mutex_
};

}  // namespace

std::optional<std::vector<std::string>> evaluatePacScript(const std::string& script,
                                                          const std::string& url,
                                                          const std::string& host,
                                                          std::chrono::nanoseconds limit) {
  const auto answer = PacHelper::shared().evaluate(script, url, host, limit);
  if (!answer) return std::nullopt;
  return parsePacAnswer(*answer);
}

}  // namespace nb::http
