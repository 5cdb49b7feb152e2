#include "platform/QueuedLogSink.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace nb::platform {

namespace {

// A burst beyond this many lines waits for the writer rather than growing
// the queue without bound.
constexpr std::size_t kMaxPending = 8192;
// The writer, woken by a first line, lets the lines that follow it gather
// for this long and writes them in one pass: woken for every line, it took
// the processor from the logging thread a few times per file of a sync.
constexpr std::chrono::milliseconds kGather{100};
// A queue this long is written at once, well before a caller would wait.
constexpr std::size_t kWriteAt = 1024;

}  // namespace

QueuedLogSink::QueuedLogSink(std::vector<spdlog::sink_ptr> outputs)
    : outputs_(std::move(outputs)), writer_(std::make_unique<std::thread>([this] { run(); })) {}

QueuedLogSink::~QueuedLogSink() { writeDirectly(); }

void QueuedLogSink::log(const spdlog::details::log_msg& msg) {
  std::unique_lock<std::mutex> hold(lock_);
  progress_.wait(hold, [this] { return direct_ || pending_.size() < kMaxPending; });
  if (direct_) {
    hold.unlock();
    const std::lock_guard<std::mutex> writing(writing_);
    writeOut(msg);
    flushOutputs();
    return;
  }
  pending_.emplace_back(msg);
  ++handed_;
  if (pending_.size() == 1 || pending_.size() == kWriteAt) wake_.notify_one();
}

void QueuedLogSink::flush() {
  {
    std::unique_lock<std::mutex> hold(lock_);
    const std::uint64_t target = handed_;
    if (written_ < target) {
      flushTo_ = std::max(flushTo_, target);
      wake_.notify_one();
    }
    progress_.wait(hold, [&] { return direct_ || written_ >= target; });
  }
  const std::lock_guard<std::mutex> writing(writing_);
  flushOutputs();
}

void QueuedLogSink::set_pattern(const std::string& pattern) {
  const std::lock_guard<std::mutex> writing(writing_);
  for (const auto& output : outputs_) output->set_pattern(pattern);
}

void QueuedLogSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  const std::lock_guard<std::mutex> writing(writing_);
  for (const auto& output : outputs_) output->set_formatter(formatter->clone());
}

void QueuedLogSink::writeDirectly() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  bool joinWriter = false;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    // Already direct: a forked child, whose writer does not exist.
    joinWriter = !direct_ && writer_ != nullptr;
  }
  if (joinWriter) {
    writer_->join();
    writer_.reset();
  }
  // Lines queued after the writer saw its queue empty for the last time.
  std::vector<spdlog::details::log_msg_buffer> left;
  const std::lock_guard<std::mutex> writing(writing_);
  {
    const std::lock_guard<std::mutex> hold(lock_);
    direct_ = true;
    left.swap(pending_);
    written_ = handed_;
  }
  progress_.notify_all();
  for (const auto& line : left) writeOut(line);
  flushOutputs();
}

void QueuedLogSink::beforeFork() {
  writing_.lock();
  lock_.lock();
}

void QueuedLogSink::afterForkInParent() {
  lock_.unlock();
  writing_.unlock();
}

void QueuedLogSink::afterForkInChild() {
  pending_.clear();
  direct_ = true;
  stopping_ = true;
  // The thread object names a writer that does not exist here: it is
  // never joined (the sink of the process logger is never destroyed).
  lock_.unlock();
  writing_.unlock();
}

void QueuedLogSink::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return !pending_.empty() || stopping_; });
    wake_.wait_for(hold, kGather, [this] {
      return stopping_ || flushTo_ > written_ || pending_.size() >= kWriteAt;
    });
    if (pending_.empty()) return;
    batch_.swap(pending_);
    hold.unlock();
    {
      const std::lock_guard<std::mutex> writing(writing_);
      for (const auto& line : batch_) writeOut(line);
      // What was written reaches the file now, not when its buffer fills.
      flushOutputs();
    }
    hold.lock();
    written_ += batch_.size();
    batch_.clear();
    progress_.notify_all();
  }
}

void QueuedLogSink::writeOut(const spdlog::details::log_msg& msg) {
  for (const auto& output : outputs_) {
    if (!output->should_log(msg.level)) continue;
    // A failing output (a full disk, say) loses its line, never the logger.
    try {
      output->log(msg);
    } catch (const std::exception&) {
    }
  }
}

void QueuedLogSink::flushOutputs() {
  for (const auto& output : outputs_) {
    try {
      output->flush();
    } catch (const std::exception&) {
    }
  }
}

}  // namespace nb::platform
