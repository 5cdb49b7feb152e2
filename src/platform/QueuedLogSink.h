#pragma once
// Hands the lines of a logger to a writer thread of its own: a thread that
// logs pays for a copy of the line, not for formatting and writing it. The
// writer takes the lines that come within a tenth of a second of the first
// one together, so a busy logger wakes it a few times a second.
// flush() waits until every line handed over before it is written and the
// outputs are flushed; a logger that flushes on errors thus has its error
// lines (and all lines before them) written before the logging call returns.
//
// Once writeDirectly() ran (the process is ending) or in a child forked
// without the writer thread, lines are written on the caller's thread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/sink.h>

namespace nb::platform {

class QueuedLogSink final : public spdlog::sinks::sink {
 public:
  explicit QueuedLogSink(std::vector<spdlog::sink_ptr> outputs);
  ~QueuedLogSink() override;
  QueuedLogSink(const QueuedLogSink&) = delete;
  QueuedLogSink& operator=(const QueuedLogSink&) = delete;

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

  // Writes what is queued, ends the writer thread, and from then on writes
  // each line on the caller's thread.
  void writeDirectly();

  // Around fork(): the child has no writer thread, so it writes its own
  // lines itself and leaves the queued ones to the parent.
  void beforeFork();
  void afterForkInParent();
  void afterForkInChild();

 private:
  void run();
  void writeOut(const spdlog::details::log_msg& msg);
  void flushOutputs();

  std::vector<spdlog::sink_ptr> outputs_;
  // Held while lines go to the outputs; taken before lock_ when both are.
  std::mutex writing_;
  std::mutex lock_;
  std::condition_variable wake_;      // lines came, or the writer should end
  std::condition_variable progress_;  // a batch was written
  std::vector<spdlog::details::log_msg_buffer> pending_;
  // The lines being written, the writer's own. A member, not a local of
  // the writer: a forked child (which has no writer) still reaches it.
  std::vector<spdlog::details::log_msg_buffer> batch_;
  std::uint64_t handed_ = 0;   // lines queued so far
  std::uint64_t written_ = 0;  // of those, the ones written
  std::uint64_t flushTo_ = 0;  // lines a flush waits for: written without gathering
  bool direct_ = false;
  bool stopping_ = false;
  std::unique_ptr<std::thread> writer_;
};

}  // namespace nb::platform
