#include "platform/OrphanThreads.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/Log.h"

namespace nb::platform {
namespace {

class Reaper {
 public:
  void adopt(std::thread thread, std::string what, std::function<void()> joined) {
    std::unique_lock lock(mutex_);
    if (closed_ || !startLocked()) {
      // After the exit-time wait, or with no thread to reap: it can only go
      // on alone.
      lock.unlock();
      thread.detach();
      if (joined) joined();
      return;
    }
    waiting_.push_back({std::move(thread), std::move(what), std::move(joined)});
    ++adopted_;
    changed_.notify_all();
  }

  bool joinAll(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    const uint64_t target = adopted_;
    if (changed_.wait_for(lock, bound, [&] { return joined_ >= target; })) return true;
    NBLOG_ERROR("{} thread(s) no owner could join still running after {} ms, the oldest: {}",
                target - joined_, bound.count(), joining_.empty() ? "?" : joining_);
    return false;
  }

  // Before the exit-time leak check and the teardown of what the threads
  // may still use.
  void close() {
    const bool allEnded = joinAll(kOrphanThreadsExitBound);
    std::thread reaper;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      reaper.swap(reaper_);
    }
    changed_.notify_all();
    if (!reaper.joinable()) return;
    // A reaper still inside the join of a thread that never ends is left
    // to it: nothing else can end that thread.
    if (allEnded) {
      reaper.join();
    } else {
      reaper.detach();
    }
  }

 private:
  struct Orphan {
    std::thread thread;
    std::string what;
    std::function<void()> joined;
  };

  bool startLocked() {
    if (reaper_.joinable()) return true;
    try {
      reaper_ = std::thread([this] { run(); });
      return true;
    } catch (const std::system_error& e) {
      NBLOG_ERROR("cannot start the thread reaper: {}", e.what());
      return false;
    }
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      Orphan next = std::move(waiting_.front());
      waiting_.pop_front();
      joining_ = next.what;
      lock.unlock();
      next.thread.join();
      // Outside the lock: the owner's callback takes its own locks, which
      // it may hold while it hands over a thread.
      if (next.joined) next.joined();
      next = Orphan{};
      lock.lock();
      joining_.clear();
      ++joined_;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Orphan> waiting_;  // guarded by mutex_
  std::string joining_;         // guarded by mutex_: what the reaper waits for
  uint64_t adopted_ = 0;        // guarded by mutex_
  uint64_t joined_ = 0;         // guarded by mutex_
  bool closed_ = false;         // guarded by mutex_
  std::thread reaper_;          // guarded by mutex_
};

Reaper& reaper() {
  // Never destroyed: queues that live as long as the process still hand
  // over threads while static objects go. The logger is made first, so
  // that it is still there when the exit-time wait reports a thread.
  static Reaper* const instance = [] {
    logger();
    auto* made = new Reaper();
    std::atexit([] { reaper().close(); });
    return made;
  }();
  return *instance;
}

}  // namespace

void adoptThread(std::thread thread, std::string what, std::function<void()> joined) {
  if (!thread.joinable()) return;
  reaper().adopt(std::move(thread), std::move(what), std::move(joined));
}

bool joinAdoptedThreads(std::chrono::milliseconds bound) { return reaper().joinAll(bound); }

}  // namespace nb::platform
