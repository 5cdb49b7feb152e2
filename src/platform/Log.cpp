#include "platform/Log.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "platform/AtomicFile.h"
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

// The console behind the log writer, which flushes its outputs after each
// batch of lines: a console that is no terminal (a file, a pipe, a journal)
// gets the batch's lines in one write there, where each line was a write of
// its own, four or so for every file of a sync. The bytes are the lines as
// they were, in their order. A terminal gets its coloured lines as before.
class BatchedConsoleSink final : public spdlog::sinks::sink {
 public:
  BatchedConsoleSink()
      : console_(makeConsoleSink()),
        formatter_(makeLineFormatter()),
        batching_(::isatty(STDERR_FILENO) == 0) {}

  void log(const spdlog::details::log_msg& msg) override {
    if (!batching_) {
      console_->log(msg);
      return;
    }
    const std::lock_guard<std::mutex> hold(lock_);
    formatter_->format(msg, pending_);
    // A burst is written in parts rather than held whole.
    if (pending_.size() >= kMostHeld) writePending();
  }

  void flush() override {
    if (batching_) {
      const std::lock_guard<std::mutex> hold(lock_);
      writePending();
    }
    console_->flush();
  }

  void set_pattern(const std::string& pattern) override {
    console_->set_pattern(pattern);
    const std::lock_guard<std::mutex> hold(lock_);
    formatter_ = std::make_unique<spdlog::pattern_formatter>(pattern);
  }

  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    console_->set_formatter(formatter->clone());
    const std::lock_guard<std::mutex> hold(lock_);
    formatter_ = std::move(formatter);
  }

 private:
  static constexpr std::size_t kMostHeld = 32 * 1024;
  static constexpr std::size_t kKeptRoom = 4 * 1024;

  // A console that takes nothing (closed, full) loses the lines, as it did
  // when they were written one by one.
  void writePending() {
    writeAll(STDERR_FILENO, std::string_view(pending_.data(), pending_.size()));
    pending_.clear();
    // A burst's room goes back rather than staying with the process.
    if (pending_.capacity() > kKeptRoom) pending_ = spdlog::memory_buf_t();
  }

  const std::shared_ptr<spdlog::sinks::sink> console_;
  std::mutex lock_;
  std::unique_ptr<spdlog::formatter> formatter_;  // guarded by lock_
  spdlog::memory_buf_t pending_;                  // guarded by lock_
  const bool batching_;
};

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
      std::make_shared<QueuedLogSink>(
          std::vector<spdlog::sink_ptr>{std::make_shared<BatchedConsoleSink>(), extraSinks()}));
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
