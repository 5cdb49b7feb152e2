#pragma once
// A serial queue whose jobs run on the caller's thread: `sync` waits for its
// turn, runs the job while holding the queue, and returns when it finished.
// Turns are handed out in submission order, so a caller that arrived first
// is served first; a plain mutex would let late arrivals barge. A job's end
// hands the queue to the next caller and wakes that caller alone: a ticket
// lock woke every waiter at each turn, and all but one slept again, a
// switch each (a store's queue has a sync's transfer threads waiting).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nb::platform {

class SerialQueue {
 public:
  // `label` only names the queue in diagnostics.
  explicit SerialQueue(std::string label);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Runs `job` on the calling thread once every earlier job of this queue has
  // finished. A job that calls `sync` on its own queue (directly or through
  // other queues) would wait for itself for ever; that call is refused and
  // logged instead, and answers false. An exception thrown by the job is
  // caught and logged here. Answers true when the job ran. Thread-safe.
  bool sync(const std::function<void()>& job);

  // True while the calling thread runs a job of this queue.
  bool isCurrent() const;

  // Callers that hold a turn: the running job plus those waiting. For
  // diagnostics and tests.
  uint64_t pending() const;

  // How often a waiting caller woke before its turn. For tests.
  uint64_t wakeupsOutOfTurn() const;

  const std::string& label() const { return label_; }

 private:
  const std::string label_;

  // One waiting caller's turn; shared so that the caller it was handed to
  // may return (and let go of it) before the hand-over's wake-up is given.
  struct Turn {
    std::condition_variable given;
    bool granted = false;  // guarded by mutex_
  };

  mutable std::mutex mutex_;
  uint64_t arrived_ = 0;           // guarded by mutex_
  uint64_t served_ = 0;            // guarded by mutex_
  uint64_t outOfTurn_ = 0;         // guarded by mutex_
  bool held_ = false;              // guarded by mutex_: a job runs or was handed the queue
  std::deque<std::shared_ptr<Turn>> waiting_;  // guarded by mutex_, in arrival order
  std::thread::id owner_;          // guarded by mutex_; the thread running a job
};

}  // namespace nb::platform
