/*
 * Exercises an operation queue's scheduling with real threads: its width, order, priorities,
 * dependencies, cancelling, suspending, idle threads and teardown. Small helper operations put the
 * queue in a known state, such as a slot held or a thread still inside main(), and atomics,
 * promises or a counting gate tell the test when that state is reached. Most tests follow the same
 * path: fill the queue, hold or suspend it, change one thing, let go, wait until all operations
 * are finished, then read the results. That final wait must come before results the jobs wrote
 * without a lock are read. The 30-second limits keep a broken queue from hanging the run.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/OperationQueue.h"
#include "platform/OrphanThreads.h"

namespace nb::platform {
namespace {

using namespace std::chrono_literals;

// Operations that hold until the test opens the gate, counting how many run
// at once. Waits here are bounded only as a safety net against hangs.
class Gate {
 public:
  // The returned job captures this gate by pointer, so the gate has to outlive the jobs made from
  // it; the tests declare it before the queue so that it is destroyed after it.
  std::function<void()> job() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++started_;
      ++running_;
      // The peak is taken under the same lock as the count, so it is the largest number of jobs
      // ever inside at once, not a sample.
      peak_ = std::max(peak_, running_);
      changed_.notify_all();
      // Waiting gives the mutex up, which is what lets further jobs enter and be counted while
      // this one holds. Once open, the gate stays open and later jobs pass straight through.
      changed_.wait(lock, [&] { return open_; });
      --running_;
    };
  }
  // Counts jobs that ever started, not those running now, so it stays true after jobs leave.
  // Answers false if the count is not reached in time.
  bool waitStarted(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return started_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int started_ = 0;
  int running_ = 0;
  int peak_ = 0;
};

// Starts its work in main() and ends when the test calls finish().
class HeldOperation final : public Operation {
 public:
  // Being concurrent, the operation is not over when main() returns: it keeps its slot until
  // finish() is called.
  bool isConcurrent() const override { return true; }
  std::atomic<bool> mainReturned = false;

 protected:
  void main() override { mainReturned = true; }
};

// Finishes, waits until the test let go of the queue, then drops the last
// reference to the queue from inside its own thread.
class LastOwnerOperation final : public Operation {
 public:
  bool isConcurrent() const override { return true; }
  // Holds the queue the operation itself runs on, so the queue cannot end before main() lets go of
  // it.
  std::shared_ptr<OperationQueue> queue;
  std::promise<void> released;
  std::promise<void> done;

 protected:
  void main() override {
    // Finishing comes first because a queue's end waits for its operations: otherwise the reset
    // below would wait for the very operation that is doing it.
    finish();
    // The wait lets the test drop its own reference first, so that the reset below is the one that
    // destroys the queue.
    released.get_future().wait_for(30s);
    queue.reset();
    // Reached only once the queue's destructor has returned on this thread, so a destructor that
    // tried to wait for its own thread would never get here.
    done.set_value();
  }
};

TEST(OperationQueueTest, AQueueLetGoOfOnItsOwnThreadEndsThere) {
  auto queue = std::make_shared<OperationQueue>(1);
  auto operation = std::make_shared<LastOwnerOperation>();
  auto done = operation->done.get_future();
  operation->queue = queue;
  ASSERT_TRUE(queue->addOperation(operation));
  // The order matters: the test's reference goes before the operation is released, which leaves
  // the operation as the last owner.
  queue.reset();
  operation->released.set_value();
  EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
}

// Sets `ended` only as the calling thread goes away, after a pause: a
// thread seen ended was joined, not merely back from its work.
void markThreadEnd(std::atomic<bool>& ended) {
  struct Mark {
    std::atomic<bool>* ended;
    // Runs with the thread's other thread-local destructors, after its work. The pause makes a
    // missing join show up, as the flag would still be false when the test looks.
    ~Mark() {
      std::this_thread::sleep_for(100ms);
      ended->store(true);
    }
  };
  // Built once per thread at the first call, and it keeps that call's pointer. The flag must
  // therefore outlive the thread, not just the job.
  thread_local Mark mark{&ended};
}

TEST(OperationQueueTest, AThreadOfAQueueLetGoOfOnItIsJoinedAfterIt) {
  std::atomic<bool> ended = false;
  auto queue = std::make_shared<OperationQueue>(1);
  auto operation = std::make_shared<LastOwnerOperation>();
  auto done = operation->done.get_future();
  operation->queue = queue;
  // Marks the queue's thread before the last owner runs; with a width of one, the second operation
  // starts only after this one is over.
  queue->addOperation([&ended] { markThreadEnd(ended); });
  ASSERT_TRUE(queue->addOperation(operation));
  queue.reset();
  operation->released.set_value();
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  // The promise is set while the thread is still running, so this join is what has to cover the
  // thread's end, including the 100 ms pause.
  EXPECT_TRUE(joinAdoptedThreads(30s));
  EXPECT_TRUE(ended) << "the thread went on alone after its queue's end";
}

TEST(OperationQueueTest, DestroyingAQueueWaitsForThreadsThatLeftIdle) {
  std::atomic<bool> ended = false;
  {
    OperationQueue queue(1);
    queue.setIdleThreadLifetime(1ms);
    queue.addOperation([&ended] { markThreadEnd(ended); });
    queue.waitUntilAllOperationsAreFinished();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (queue.threadCount() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    // No thread is counted any more, yet one may still be in its closing pause. Leaving this block
    // destroys the queue, which has to wait for that thread too.
    ASSERT_EQ(queue.threadCount(), 0u);
  }
  EXPECT_TRUE(ended) << "the idle thread outlived its queue";
}

TEST(OperationQueueTest, NeverRunsMoreThanItsWidth) {
  Gate gate;
  {
    OperationQueue queue(2);
    for (int i = 0; i < 6; ++i) queue.addOperation(gate.job());
    ASSERT_TRUE(gate.waitStarted(2));
    // Waiting operations count as well as running ones: two hold in the gate and four wait, which
    // makes six.
    EXPECT_EQ(queue.operationCount(), 6u);
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue.operationCount(), 0u);
  }
  EXPECT_EQ(gate.started(), 6);
  // Exactly two: the width forbids a third, and waitStarted(2) has shown two jobs held at the same
  // time.
  EXPECT_EQ(gate.peak(), 2);
}

TEST(OperationQueueTest, WideningStartsWaitingOperationsAtOnce) {
  Gate gate;
  OperationQueue queue(1);
  EXPECT_EQ(queue.maxConcurrentOperationCount(), 1);
  for (int i = 0; i < 3; ++i) queue.addOperation(gate.job());
  ASSERT_TRUE(gate.waitStarted(1));
  queue.setMaxConcurrentOperationCount(3);
  // The gate is still closed, so the first job has not given its slot back and the other two can
  // only start in new ones.
  EXPECT_TRUE(gate.waitStarted(3)) << "all three hold at once only if the width grew";
  gate.open();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(gate.peak(), 3);
}

// One operation added to a queue whose threads all idle wakes one thread,
// not all of them: a transfer adds and finishes operations for every file.
TEST(OperationQueueTest, AnOperationAddedWakesOneIdleThread) {
  constexpr int kWidth = 8;
  constexpr int kOperations = 100;
  Gate gate;
  OperationQueue queue(kWidth);
  for (int i = 0; i < kWidth; ++i) queue.addOperation(gate.job());
  ASSERT_TRUE(gate.waitStarted(kWidth));
  gate.open();
  queue.waitUntilAllOperationsAreFinished();
  // Taken after the burst that created the eight threads, so that only the wake-ups of the single
  // adds below are counted.
  const uint64_t before = queue.idleWakeups();
  std::atomic<int> ran = 0;
  for (int i = 0; i < kOperations; ++i) {
    queue.addOperation([&ran] { ++ran; });
    queue.waitUntilAllOperationsAreFinished();
  }
  EXPECT_EQ(ran, kOperations);
  // Each add would wake the other seven threads for nothing.
  EXPECT_LT(queue.idleWakeups() - before, static_cast<uint64_t>(kOperations));
}

// Operations waiting in a full queue go to the threads whose operations end,
// each taking the next as it comes back: no thread is made for them. A
// concurrent operation that finished inside its main() and goes on
// there holds its thread, so the next one starts elsewhere meanwhile.
TEST(OperationQueueTest, AThreadWhoseOperationEndsTakesTheNextWaitingOne) {
  constexpr int kWidth = 2;
  Gate gate;
  OperationQueue queue(kWidth);
  for (int i = 0; i < kWidth; ++i) queue.addOperation(gate.job());
  ASSERT_TRUE(gate.waitStarted(kWidth));
  std::atomic<int> ran = 0;
  for (int i = 0; i < 20; ++i) queue.addOperation([&ran] { ++ran; });
  gate.open();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran, 20);
  // Both threads were busy when the 20 jobs came in, so a queue that made threads for a backlog
  // would show more than two here.
  EXPECT_EQ(queue.threadCount(), static_cast<size_t>(kWidth));
}

class FinishThenHoldOperation final : public Operation {
 public:
  bool isConcurrent() const override { return true; }
  std::promise<void> release;

 protected:
  void main() override {
    // Frees the slot while main() goes on occupying the thread, so the next operation needs
    // another thread to run on.
    finish();
    release.get_future().wait_for(30s);
  }
};

TEST(OperationQueueTest, AnOperationFinishedInsideItsMainDoesNotHoldTheNextBack) {
  OperationQueue queue(1);
  auto holder = std::make_shared<FinishThenHoldOperation>();
  std::promise<void> nextRan;
  queue.addOperation(holder);
  queue.addOperation([&nextRan] { nextRan.set_value(); });
  EXPECT_EQ(nextRan.get_future().wait_for(30s), std::future_status::ready);
  // Lets the holder's main() return now instead of sitting out its 30-second limit.
  holder->release.set_value();
  queue.waitUntilAllOperationsAreFinished();
}

// A queue that was wide for a burst keeps no idle thread past the idle
// lifetime, and still runs what comes later; busy threads never end.
TEST(OperationQueueTest, IdleThreadsEndAndLaterOperationsStillRun) {
  constexpr int kWidth = 4;
  Gate gate;
  OperationQueue queue(kWidth);
  queue.setIdleThreadLifetime(50ms);
  for (int i = 0; i < kWidth; ++i) queue.addOperation(gate.job());
  ASSERT_TRUE(gate.waitStarted(kWidth));
  std::this_thread::sleep_for(200ms);
  // The jobs have held for 200 ms, four times the idle lifetime, and all four threads are still
  // there.
  EXPECT_EQ(queue.threadCount(), static_cast<size_t>(kWidth));
  gate.open();
  queue.waitUntilAllOperationsAreFinished();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (queue.threadCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(queue.threadCount(), 0u);
  std::atomic<int> ran = 0;
  for (int i = 0; i < 10; ++i) queue.addOperation([&ran] { ++ran; });
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran, 10);
}

TEST(OperationQueueTest, RunsInAddingOrderWhenOneWide) {
  OperationQueue queue(1);
  std::vector<int> order;
  // The vector needs no lock because a queue one wide never runs two of these jobs at once.
  for (int i = 0; i < 50; ++i) queue.addOperation([&order, i] { order.push_back(i); });
  queue.waitUntilAllOperationsAreFinished();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

class RecordingOperation final : public Operation {
 public:
  // Keeps a reference to the caller's vector and appends to it without a lock, so the vector must
  // still exist when the operation runs.
  RecordingOperation(std::vector<int>& order, int tag) : order_(order), tag_(tag) {}

 protected:
  void main() override { order_.push_back(tag_); }

 private:
  std::vector<int>& order_;
  int tag_;
};

TEST(OperationQueueTest, HigherPriorityStartsFirstAndEqualOnesKeepTheirOrder) {
  OperationQueue queue(1);
  // Suspended while filling: otherwise the first operation, of the lowest priority, could start
  // before the higher ones were added.
  queue.setSuspended(true);
  std::vector<int> order;
  // tag = priority * 10 + adding order
  for (const int tag : {0, 41, 1, 102, 42, 2, 103}) {
    auto operation = std::make_shared<RecordingOperation>(order, tag);
    // Integer division recovers the priority: 103 gives 10, 42 gives 4, and 0, 1 and 2 give 0.
    // Hence the two tens run first, then the two fours, then the zeros, each group as it was
    // added.
    operation->setQueuePriority(tag / 10);
    queue.addOperation(operation);
  }
  queue.setSuspended(false);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(order, (std::vector<int>{102, 103, 41, 42, 0, 1, 2}));
}

TEST(OperationQueueTest, AnOperationWaitsForItsDependencyWhateverItsPlace) {
  OperationQueue queue(3);
  queue.setSuspended(true);
  std::vector<int> order;
  std::mutex orderLock;
  auto record = [&](int tag) {
    return [&, tag] {
      std::lock_guard lock(orderLock);
      order.push_back(tag);
    };
  };
  // Its main() returns at once but it stays unfinished until finish(), so the dependency is still
  // open after it has run.
  auto gate = std::make_shared<HeldOperation>();
  auto dependent = std::make_shared<RecordingOperation>(order, 1);
  dependent->addDependency(gate);
  queue.addOperation(dependent);
  queue.addOperation(gate);
  queue.addOperation(record(2));
  queue.setSuspended(false);
  // The dependent, first in line, lets the later ones pass and waits.
  for (int i = 0; i < 200 && !(gate->mainReturned && order.size() == 1); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  {
    std::lock_guard lock(orderLock);
    EXPECT_EQ(order, std::vector<int>{2});
  }
  EXPECT_FALSE(dependent->isReady());
  gate->finish();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

// Ends only when cancelled, so a test that adds one must cancel it or destroy the queue, or the
// wait for it would not return.
class CancelAwareOperation final : public Operation {
 public:
  std::atomic<bool> started = false;
  std::atomic<bool> sawCancel = false;

 protected:
  void main() override {
    started = true;
    while (!isCancelled()) std::this_thread::yield();
    sawCancel = true;
  }
};

TEST(OperationQueueTest, CancelDropsWaitingOperationsAndFlagsRunningOnes) {
  OperationQueue queue(1);
  auto running = std::make_shared<CancelAwareOperation>();
  queue.addOperation(running);
  std::atomic<int> laterRuns = 0;
  std::vector<std::shared_ptr<Operation>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(queue.addOperation([&] { ++laterRuns; }));
  while (!running->started) std::this_thread::yield();

  queue.cancelAllOperations();
  queue.waitUntilAllOperationsAreFinished();

  EXPECT_TRUE(running->sawCancel);
  EXPECT_TRUE(running->isFinished());
  EXPECT_EQ(laterRuns, 0);
  // Dropped operations must also count as finished, or the wait above would never end for them.
  for (const auto& operation : waiting) {
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isExecuting());
  }
  // The queue still works after a cancel.
  queue.addOperation([&] { ++laterRuns; });
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(laterRuns, 1);
}

TEST(OperationQueueTest, SingleCancelledOperationNeverStarts) {
  Gate gate;
  OperationQueue queue(1);
  queue.addOperation(gate.job());
  bool ran = false;
  auto skipped = queue.addOperation([&] { ran = true; });
  // The gate's job holds the only slot, so this operation is certain not to have started when it
  // is cancelled.
  skipped->cancel();
  gate.open();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(skipped->isFinished());
}

TEST(OperationQueueTest, ConcurrentOperationHoldsItsSlotUntilFinish) {
  OperationQueue queue(1);
  auto held = std::make_shared<HeldOperation>();
  std::atomic<bool> finishCalled = false;
  // Starts as true so that the test also fails if the next operation never runs.
  bool nextStartedBeforeFinish = true;
  queue.addOperation(held);
  queue.addOperation([&] { nextStartedBeforeFinish = !finishCalled; });
  while (!held->mainReturned) std::this_thread::yield();
  EXPECT_TRUE(held->isExecuting());
  // The held operation is past its main() but still counted, next to the one that waits.
  EXPECT_EQ(queue.operationCount(), 2u);

  std::atomic<bool> waitReturned = false;
  std::thread waiter([&] {
    queue.waitUntilAllOperationsAreFinished();
    waitReturned = true;
  });
  std::thread finisher([&] {
    // Set before finish(), since the next operation may start, and read the flag, before finish()
    // returns.
    finishCalled = true;
    held->finish();
  });
  finisher.join();
  waiter.join();
  EXPECT_TRUE(waitReturned);
  EXPECT_FALSE(nextStartedBeforeFinish);
  EXPECT_TRUE(held->isFinished());
  EXPECT_FALSE(held->isExecuting());
}

// A concurrent operation that only hands its work on, noting the thread
// its main() ran on; `handsOff` says whether it lets its adder start it.
class HandOffOperation final : public Operation {
 public:
  explicit HandOffOperation(bool handsOff) : handsOff_(handsOff) {}
  bool isConcurrent() const override { return true; }
  bool mayStartOnAddingThread() const override { return handsOff_; }
  std::promise<std::thread::id> ranOn;

 protected:
  void main() override { ranOn.set_value(std::this_thread::get_id()); }

 private:
  const bool handsOff_;
};

TEST(OperationQueueTest, AHandOffStartsOnItsAddingThreadOnlyWhenItWouldStartAtOnce) {
  enum class Before { kNothing, kFullQueue, kSuspended };
  struct Case {
    const char* name;
    bool handsOff;
    Before before;
    bool onAddingThread;
  };
  // Only a hand-off that finds a free slot in a running queue may start inside addOperation();
  // each of the other cases takes away one of these conditions.
  const Case cases[] = {
      {"free slot", true, Before::kNothing, true},
      {"not a hand-off", false, Before::kNothing, false},
      {"every slot taken", true, Before::kFullQueue, false},
      {"suspended queue", true, Before::kSuspended, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperationQueue queue(1);
    auto held = std::make_shared<HeldOperation>();
    if (c.before == Before::kFullQueue) {
      queue.addOperation(held);
      while (!held->mainReturned) std::this_thread::yield();
    }
    if (c.before == Before::kSuspended) queue.setSuspended(true);
    auto handOff = std::make_shared<HandOffOperation>(c.handsOff);
    auto ranOn = handOff->ranOn.get_future();
    queue.addOperation(handOff);
    // A look without waiting, right after the add: a hand-off started on this thread has already
    // set its promise by now.
    const bool ranAlready = ranOn.wait_for(0s) == std::future_status::ready;
    // Nothing is claimed here for the operation that is not a hand-off: a queue thread may or may
    // not have run it yet, and the thread comparison below settles that case.
    if (c.onAddingThread) {
      EXPECT_TRUE(ranAlready);
    }
    if (c.before != Before::kNothing) {
      EXPECT_FALSE(ranAlready);
    }
    // Whatever held it back lets it go: it still runs, on a queue thread.
    if (c.before == Before::kFullQueue) held->finish();
    queue.setSuspended(false);
    ASSERT_EQ(ranOn.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(ranOn.get() == std::this_thread::get_id(), c.onAddingThread);
    EXPECT_TRUE(handOff->isExecuting());
    handOff->finish();
    queue.waitUntilAllOperationsAreFinished();
  }
}

TEST(OperationQueueTest, SuspendedQueueStartsNothingUntilResumed) {
  OperationQueue queue(2);
  queue.setSuspended(true);
  std::atomic<bool> resumed = false;
  bool ranWhileSuspended = false;
  queue.addOperation([&] { ranWhileSuspended = !resumed; });
  EXPECT_TRUE(queue.isSuspended());
  // Set before the queue resumes, so an operation started by the resume sees true and only an
  // early one sees false.
  resumed = true;
  queue.setSuspended(false);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(ranWhileSuspended);
}

TEST(OperationQueueTest, ThrowingOperationFinishesAndFreesItsSlot) {
  OperationQueue queue(1);
  // The exception must stay inside the queue's thread: leaving a thread's function, it would end
  // the whole process.
  auto throwing = queue.addOperation([] { throw std::runtime_error("bad"); });
  bool after = false;
  queue.addOperation([&] { after = true; });
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(throwing->isFinished());
  EXPECT_TRUE(after);
}

TEST(OperationQueueTest, RefusesNothingAndSecondAdds) {
  OperationQueue first(1);
  OperationQueue second(1);
  // The typed null pointer selects the overload for operations; the empty function below goes to
  // the one for callables, which answers with the operation it made or null.
  EXPECT_FALSE(first.addOperation(std::shared_ptr<Operation>()));
  EXPECT_EQ(first.addOperation(std::function<void()>()), nullptr);
  auto operation = first.addOperation([] {});
  // An operation belongs to the first queue that took it, whether or not it has already run by the
  // time of the second add.
  EXPECT_FALSE(second.addOperation(operation));
  EXPECT_FALSE(first.addOperation(operation));
}

TEST(OperationQueueTest, DestructionCancelsAndWaits) {
  // Shared with the test so that its state can still be read after the queue is gone. As it ends
  // only on a cancel, a destructor that merely waited would hang here.
  auto running = std::make_shared<CancelAwareOperation>();
  {
    OperationQueue queue(1);
    queue.addOperation(running);
    while (!running->started) std::this_thread::yield();
  }
  EXPECT_TRUE(running->sawCancel);
  EXPECT_TRUE(running->isFinished());
}

}  // namespace
}  // namespace nb::platform
