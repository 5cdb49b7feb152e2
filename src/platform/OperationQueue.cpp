#include "platform/OperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Log.h"
#include "platform/OrphanThreads.h"

namespace nb::platform {
namespace {

class BlockOperation final : public Operation {
 public:
  explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}

 protected:
  void main() override { block_(); }

 private:
  std::function<void()> block_;
};

size_t effectiveWidth(int count) {
  if (count >= 0) return static_cast<size_t>(count);
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

namespace detail {

// The queue's state, shared with its operations (weakly) so that an operation
// finishing after its queue went away finds nothing to tell, and with its
// threads (strongly) so that a thread the queue could not join still has it.
class OperationQueueCore : public std::enable_shared_from_this<OperationQueueCore> {
 public:
  explicit OperationQueueCore(int width) : width_(width) {}

  bool add(std::shared_ptr<Operation> operation);
  void setWidth(int width);
  int width() const;
  void setSuspended(bool suspended);
  bool suspended() const;
  void cancelAll();
  void waitUntilEmpty();
  size_t count() const;
  uint64_t idleWakeups() const;
  size_t threadCount() const;
  void setIdleThreadLifetime(std::chrono::milliseconds lifetime);
  void stopWorkers();
  void finished(Operation& operation);

 private:
  std::deque<std::shared_ptr<Operation>>::iterator nextLocked();
  bool canStartLocked();
  // How many waiting threads to wake; kWakeAll for every one.
  static constexpr size_t kWakeAll = static_cast<size_t>(-1);
  // Answers the wake-ups due: the callers that go on to unlock give them
  // after unlocking (wake()), the others at once (spawnWorkersAndWakeLocked).
  [[nodiscard]] size_t spawnWorkersLocked();
  void spawnWorkersAndWakeLocked() { wake(spawnWorkersLocked()); }
  [[nodiscard]] size_t wakeWorkersLocked();
  void wake(size_t threads);
  void work();
  std::thread leaveLocked();
  void departedThreadJoined();
  // `onWorker`: on a thread of this queue, which goes back to work() next.
  // Answers whether its finish counted the thread among `returning_`.
  bool run(const std::shared_ptr<Operation>& operation, bool onWorker);

  mutable std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable allFinished_;
  std::deque<std::shared_ptr<Operation>> pending_;                    // guarded by mutex_
  std::unordered_map<Operation*, std::shared_ptr<Operation>> started_;  // guarded by mutex_
  size_t count_ = 0;  // guarded by mutex_: added and not finished
  size_t idle_ = 0;   // guarded by mutex_: threads not inside an operation's main()
  // Guarded by mutex_: threads whose operation finished on its way out of
  // run(); each looks for work before it waits, as an idle thread woken would.
  size_t returning_ = 0;
  uint64_t idleWakeups_ = 0;  // guarded by mutex_: threads woken that found nothing to start
  int width_;         // guarded by mutex_
  bool suspended_ = false;
  bool stopping_ = false;
  std::chrono::milliseconds idleLifetime_{OperationQueue::kIdleThreadLifetime};  // guarded by mutex_
  std::vector<std::thread> workers_;  // guarded by mutex_
  // Threads that left for idleness and were not joined yet.
  size_t departing_ = 0;  // guarded by mutex_
  std::condition_variable departed_;
};

namespace {
// The queue whose worker is finishing, on this thread, the operation it has
// just run, and goes back to that queue's work() next.
thread_local const OperationQueueCore* returningWorkerOf = nullptr;
}  // namespace

void operationFinished(OperationQueueCore& queue, Operation& operation) {
  queue.finished(operation);
}

bool OperationQueueCore::add(std::shared_ptr<Operation> operation) {
  std::unique_lock lock(mutex_);
  // After every waiting operation of the same or a higher priority.
  const int priority = operation->queuePriority();
  auto place = std::find_if(pending_.begin(), pending_.end(), [priority](const auto& waiting) {
    return waiting->queuePriority() < priority;
  });
  const auto added = pending_.insert(place, operation);
  ++count_;
  if (!operation->mayStartOnAddingThread() || nextLocked() != added ||
      operation->isCancelled()) {
    // Woken after the unlock: a thread woken while the adder still held the
    // lock (pushed off the processor by the very thread it woke) went to
    // sleep on the lock at once, and had to be woken a second time.
    const size_t due = spawnWorkersLocked();
    lock.unlock();
    wake(due);
    return true;
  }
  pending_.erase(added);
  started_.emplace(operation.get(), operation);
  lock.unlock();
  run(operation, /*onWorker=*/false);
  return true;
}

void OperationQueueCore::setWidth(int width) {
  std::lock_guard lock(mutex_);
  width_ = width;
  spawnWorkersAndWakeLocked();
}

int OperationQueueCore::width() const {
  std::lock_guard lock(mutex_);
  return width_;
}

void OperationQueueCore::setSuspended(bool suspended) {
  std::lock_guard lock(mutex_);
  suspended_ = suspended;
  spawnWorkersAndWakeLocked();
}

bool OperationQueueCore::suspended() const {
  std::lock_guard lock(mutex_);
  return suspended_;
}

void OperationQueueCore::cancelAll() {
  std::deque<std::shared_ptr<Operation>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(pending_);
    for (auto& [raw, operation] : started_) operation->cancel();
    // Still counted until marked finished below, so no waiter wakes early.
  }
  for (auto& operation : dropped) {
    operation->cancel();
    operation->markFinished();
  }
  std::lock_guard lock(mutex_);
  count_ -= dropped.size();
  allFinished_.notify_all();
}

void OperationQueueCore::waitUntilEmpty() {
  std::unique_lock lock(mutex_);
  allFinished_.wait(lock, [&] { return count_ == 0; });
}

size_t OperationQueueCore::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

uint64_t OperationQueueCore::idleWakeups() const {
  std::lock_guard lock(mutex_);
  return idleWakeups_;
}

size_t OperationQueueCore::threadCount() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void OperationQueueCore::setIdleThreadLifetime(std::chrono::milliseconds lifetime) {
  std::lock_guard lock(mutex_);
  idleLifetime_ = lifetime;
  // Threads already waiting take up the new lifetime at once.
  workReady_.notify_all();
}

void OperationQueueCore::stopWorkers() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
  }
  workReady_.notify_all();
  for (auto& worker : workers) {
    // The last owner of a queue may let go of it on one of the queue's own
    // threads (an operation dropping the request that kept its queue). That
    // thread can't join itself: it goes on, holding the state it still
    // reads, and is joined by the reaper once it left work().
    if (worker.get_id() == std::this_thread::get_id()) {
      adoptThread(std::move(worker), "an operation queue's thread that let go of its queue");
    } else {
      worker.join();
    }
  }
  // The threads that left for idleness end on their own, soon; the queue
  // goes only once they did, as it went only once its other threads did.
  std::unique_lock lock(mutex_);
  if (!departed_.wait_for(lock, kOrphanThreadsExitBound, [&] { return departing_ == 0; })) {
    NBLOG_ERROR("operation queue: {} idle thread(s) still running after {} ms", departing_,
                kOrphanThreadsExitBound.count());
  }
}

void OperationQueueCore::departedThreadJoined() {
  std::lock_guard lock(mutex_);
  --departing_;
  departed_.notify_all();
}

void OperationQueueCore::finished(Operation& operation) {
  std::shared_ptr<Operation> last;  // released after unlocking: its destructor is foreign code
  std::unique_lock lock(mutex_);
  auto found = started_.find(&operation);
  if (found == started_.end()) {
    auto waiting = std::find_if(pending_.begin(), pending_.end(),
                                [&](const auto& p) { return p.get() == &operation; });
    if (waiting == pending_.end()) return;
    last = std::move(*waiting);
    pending_.erase(waiting);
  } else {
    last = std::move(found->second);
    started_.erase(found);
  }
  --count_;
  // A worker finishing what it ran takes the next operation itself: woken
  // for it, an idle thread found it gone (and, with none idle, a thread was
  // made for it), a switch or a thread for each operation handed through a
  // full queue.
  if (returningWorkerOf == this) {
    returningWorkerOf = nullptr;
    ++returning_;
  }
  const size_t due = spawnWorkersLocked();
  allFinished_.notify_all();
  // As in add(): the threads are woken once the lock is free for them.
  lock.unlock();
  wake(due);
}

// The first waiting operation that may start now: a cancelled one (it only
// leaves the queue) or, while a slot is free, one whose dependencies ended.
std::deque<std::shared_ptr<Operation>>::iterator OperationQueueCore::nextLocked() {
  if (suspended_) return pending_.end();
  const bool slotFree = started_.size() < effectiveWidth(width_);
  return std::find_if(pending_.begin(), pending_.end(), [slotFree](const auto& operation) {
    return operation->isCancelled() || (slotFree && operation->isReady());
  });
}

bool OperationQueueCore::canStartLocked() {
  return nextLocked() != pending_.end();
}

// Makes sure enough threads wait for the operations that may start now.
size_t OperationQueueCore::spawnWorkersLocked() {
  if (stopping_ || suspended_) return 0;
  const size_t width = effectiveWidth(width_);
  const size_t freeSlots = width > started_.size() ? width - started_.size() : 0;
  const size_t wanted = std::min(pending_.size(), freeSlots);
  while (idle_ + returning_ < wanted) {
    try {
      workers_.emplace_back([self = shared_from_this()] { self->work(); });
      ++idle_;
    } catch (const std::system_error& e) {
      NBLOG_ERROR("operation queue cannot start a thread: {}", e.what());
      break;
    }
  }
  return wakeWorkersLocked();
}

// Wakes one waiting thread for each operation that may start now. Waking
// them all at every change, as transfers add and finish operations, had
// every idle thread take the lock in turn only to find nothing to do.
size_t OperationQueueCore::wakeWorkersLocked() {
  if (suspended_) return 0;
  size_t slots = started_.size() < effectiveWidth(width_) ? effectiveWidth(width_) - started_.size() : 0;
  size_t startable = 0;
  for (auto it = pending_.begin(); it != pending_.end() && startable < idle_ + returning_; ++it) {
    if ((*it)->isCancelled()) {
      ++startable;
    } else if (slots > 0 && (*it)->isReady()) {
      ++startable;
      --slots;
    }
  }
  // The returning threads take the first ones.
  startable -= std::min(startable, returning_);
  return startable >= idle_ ? kWakeAll : startable;
}

// Each woken thread looks under the lock for what it may start, so a wake
// given after the unlock is never lost: an operation added meanwhile is
// seen by every thread that goes to wait after it, and one taken
// meanwhile costs one thread a look for nothing.
void OperationQueueCore::wake(size_t threads) {
  if (threads == kWakeAll) {
    workReady_.notify_all();
    return;
  }
  for (size_t i = 0; i < threads; ++i) workReady_.notify_one();
}

void OperationQueueCore::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    bool woken = false;
    auto idleSince = std::chrono::steady_clock::now();
    for (;;) {
      if (stopping_ || canStartLocked()) break;
      if (woken) ++idleWakeups_;
      const auto until = idleSince + idleLifetime_;
      if (workReady_.wait_until(lock, until) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= idleSince + idleLifetime_ && !stopping_ &&
          !canStartLocked()) {
        std::thread self = leaveLocked();
        lock.unlock();
        // The reaper may answer at once, and the answer takes the lock.
        if (self.joinable()) {
          adoptThread(std::move(self), "an idle operation queue thread",
                      [core = shared_from_this()] { core->departedThreadJoined(); });
        }
        return;
      }
      woken = true;
    }
    if (stopping_) return;
    const auto next = nextLocked();
    auto operation = std::move(*next);
    pending_.erase(next);
    if (operation->isCancelled()) {
      // Cancelled while waiting: it never starts.
      operation->markFinished();
      --count_;
      allFinished_.notify_all();
      lock.unlock();
      operation.reset();
      lock.lock();
      continue;
    }
    started_.emplace(operation.get(), operation);
    --idle_;
    lock.unlock();
    const bool counted = run(operation, /*onWorker=*/true);
    operation.reset();
    lock.lock();
    ++idle_;
    if (counted) --returning_;
  }
}

// An idle thread goes: a queue that was wide for a while (a sync's
// transfers, a burst of requests) kept every thread it made, each with its
// stack pages and its thread's own connection state resident, long after
// the work. It cannot join itself: it answers its own handle for the
// reaper, which joins it once it ended, and the queue's end waits for that.
// It still holds the queue's state until it has left.
std::thread OperationQueueCore::leaveLocked() {
  --idle_;
  const auto self = std::find_if(workers_.begin(), workers_.end(), [](const std::thread& worker) {
    return worker.get_id() == std::this_thread::get_id();
  });
  if (self == workers_.end()) return {};
  std::thread thread = std::move(*self);
  workers_.erase(self);
  ++departing_;
  return thread;
}

bool OperationQueueCore::run(const std::shared_ptr<Operation>& operation, bool onWorker) {
  operation->executing_.store(true);
  bool threw = true;
  try {
    operation->main();
    threw = false;
  } catch (const std::exception& e) {
    NBLOG_ERROR("operation threw, dropped: {}", e.what());
  } catch (...) {
    NBLOG_ERROR("operation threw a non-standard exception, dropped");
  }
  if (!threw && operation->isConcurrent()) return false;
  // Only the finish given here, right before the thread goes back to work(),
  // may count on it: a concurrent operation finishing inside its main() may
  // keep the thread long after.
  if (onWorker) returningWorkerOf = this;
  operation->finish();
  // Taken by finished() when this finish was the one that counted.
  const bool counted = onWorker && returningWorkerOf == nullptr;
  returningWorkerOf = nullptr;
  return counted;
}

}  // namespace detail

OperationQueue::OperationQueue(int maxConcurrentOperationCount)
    : core_(std::make_shared<detail::OperationQueueCore>(maxConcurrentOperationCount)) {}

OperationQueue::~OperationQueue() {
  core_->cancelAll();
  core_->waitUntilEmpty();
  core_->stopWorkers();
}

bool OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation) {
    NBLOG_ERROR("refused to queue no operation");
    return false;
  }
  {
    std::lock_guard lock(operation->queueMutex_);
    if (operation->enqueued_ || operation->isFinished()) {
      NBLOG_ERROR("refused to queue an operation that was already queued or finished");
      return false;
    }
    operation->enqueued_ = true;
    operation->queue_ = core_;
  }
  return core_->add(std::move(operation));
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> block) {
  if (!block) return nullptr;
  auto operation = std::make_shared<BlockOperation>(std::move(block));
  addOperation(operation);
  return operation;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) { core_->setWidth(count); }

int OperationQueue::maxConcurrentOperationCount() const { return core_->width(); }

void OperationQueue::setSuspended(bool suspended) { core_->setSuspended(suspended); }

bool OperationQueue::isSuspended() const { return core_->suspended(); }

void OperationQueue::cancelAllOperations() { core_->cancelAll(); }

void OperationQueue::waitUntilAllOperationsAreFinished() { core_->waitUntilEmpty(); }

size_t OperationQueue::operationCount() const { return core_->count(); }

uint64_t OperationQueue::idleWakeups() const { return core_->idleWakeups(); }

size_t OperationQueue::threadCount() const { return core_->threadCount(); }

void OperationQueue::setIdleThreadLifetime(std::chrono::milliseconds lifetime) {
  core_->setIdleThreadLifetime(lifetime);
}

}  // namespace nb::platform
