/*
 * Runs jobs one at a time on their callers' threads, in arrival order. A caller that finds the
 * queue held appends a turn and sleeps on it; the finishing caller grants the front turn. The job
 * runs without the mutex, so others can queue up or read the counters meanwhile.
 */
#include "platform/SerialQueue.h"

#include <exception>

#include "platform/Log.h"

namespace nb::platform {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {}

bool SerialQueue::isCurrent() const {
  std::lock_guard lock(mutex_);
  return owner_ == std::this_thread::get_id();
}

uint64_t SerialQueue::pending() const {
  std::lock_guard lock(mutex_);
  return arrived_ - served_;
}

uint64_t SerialQueue::wakeupsOutOfTurn() const {
  std::lock_guard lock(mutex_);
  return outOfTurn_;
}

bool SerialQueue::sync(const std::function<void()>& job) {
  const auto self = std::this_thread::get_id();
  {
    std::unique_lock lock(mutex_);
    if (owner_ == self) {
      NBLOG_ERROR("queue {}: a job submitted a job to its own queue; refused", label_);
      return false;
    }
    ++arrived_;
    if (held_) {
      auto turn = std::make_shared<Turn>();
      waiting_.push_back(turn);
      for (;;) {
        // A condition variable may wake without a notification, so only the granted flag ends the
        // wait.
        turn->given.wait(lock);
        if (turn->granted) break;
        ++outOfTurn_;
      }
    }
    held_ = true;
    owner_ = self;
  }
  try {
    job();
  } catch (const std::exception& e) {
    NBLOG_ERROR("queue {}: job failed: {}", label_, e.what());
  } catch (...) {
    NBLOG_ERROR("queue {}: job failed with an unknown exception", label_);
  }
  std::shared_ptr<Turn> next;
  {
    std::lock_guard lock(mutex_);
    owner_ = {};
    ++served_;
    if (waiting_.empty()) {
      held_ = false;
    } else {
      // held_ stays true across the hand-over, so a caller arriving before the granted one wakes
      // still joins the back.
      next = std::move(waiting_.front());
      waiting_.pop_front();
      next->granted = true;
    }
  }
  // Woken once the lock is free for it.
  if (next) next->given.notify_one();
  return true;
}

}  // namespace nb::platform
