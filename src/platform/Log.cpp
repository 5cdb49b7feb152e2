#include "platform/Log.h"

#include <pthread.h>

#include <cstdlib>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "platform/QueuedLogSink.h"
#include "platform/RollingFileSink.h"

namespace nb::platform {

namespace fs = std::filesystem;

namespace {

// Five-character level names, as every log reader of the product expects.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const char* name = "INFO ";
    switch (msg.level) {
      case spdlog::level::critical:
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::warn: name = "WARN "; break;
      case spdlog::level::info: name = "INFO "; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::trace: name = "VBOSE"; break;
      default: break;
    }
    dest.append(name, name + 5);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

// Sinks added after start-up (files, test readers) hang off this one, whose
// list is guarded, so adding one never races with a thread that logs.
std::shared_ptr<spdlog::sinks::dist_sink_mt> extraSinks() {
  static const auto instance = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return instance;
}

std::shared_ptr<spdlog::sinks::sink> makeConsoleSink() {
  auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  console->set_formatter(makeLineFormatter());
  return console;
}

// The program's calls log at error, warning, info and debug; verbose lines
// are never written. Errors are flushed at once, so they are on the console
// and in the file before the call returns, even when the process dies next.
void setProgramLevels(spdlog::logger& log) {
  log.set_level(spdlog::level::debug);
  log.flush_on(spdlog::level::err);
}

// The process logger's lines go through a writer thread; the flush after
// an error line keeps its caller until that line is written. From the
// process's exit on (and in a forked child) lines are written by the
// thread that logs.
std::shared_ptr<spdlog::logger> makeProcessLogger() {
  // Never destroyed, as the logger that holds it.
  static const auto* const queue = new std::shared_ptr<QueuedLogSink>(
      std::make_shared<QueuedLogSink>(std::vector<spdlog::sink_ptr>{makeConsoleSink(), extraSinks()}));
  pthread_atfork([] { (*queue)->beforeFork(); }, [] { (*queue)->afterForkInParent(); },
                 [] { (*queue)->afterForkInChild(); });
  std::atexit([] { (*queue)->writeDirectly(); });
  auto log = std::make_shared<spdlog::logger>("nubren", *queue);
  setProgramLevels(*log);
  return log;
}

}  // namespace

std::unique_ptr<spdlog::formatter> makeLineFormatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<LevelFlag>('*');
  formatter->set_pattern("%C-%m-%d %H:%M:%S:%e %* T:%t  %! line:%# %v");
  return formatter;
}

std::shared_ptr<spdlog::logger> logger() {
  // Never destroyed: threads of queues that live as long as the process
  // still log while static objects go, and a logger gone before them was
  // used after its end.
  static const auto* const instance =
      new std::shared_ptr<spdlog::logger>(makeProcessLogger());
  return *instance;
}

std::shared_ptr<spdlog::logger> sqliteLogger() {
  static const auto instance = [] {
    auto log = std::make_shared<spdlog::logger>("sqlite", makeConsoleSink());
    setProgramLevels(*log);
    return log;
  }();
  return instance;
}

fs::path defaultLogFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
    return fs::path(state) / "nubren" / "log";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/tmp") / ".local" / "state" / "nubren" / "log";
}

bool startFileLogging(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) return false;
  fs::permissions(folder, fs::perms::owner_all, ec);
  auto sink = std::make_shared<RollingFileSink>(folder, "nubren");
  if (sink->currentFile().empty()) return false;
  addLogSink(sink);
  return true;
}

void addLogSink(spdlog::sink_ptr sink) {
  // Lines still queued were logged before the sink came: they stay out of it.
  logger()->flush();
  sink->set_formatter(makeLineFormatter());
  extraSinks()->add_sink(std::move(sink));
}

void removeLogSink(const spdlog::sink_ptr& sink) {
  // What was logged before reaches the sink first.
  logger()->flush();
  extraSinks()->remove_sink(sink);
}

}  // namespace nb::platform
