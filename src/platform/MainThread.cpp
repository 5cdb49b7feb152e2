#include "platform/MainThread.h"

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <glib.h>

#include "platform/Log.h"

namespace nb::platform {
namespace {

struct JobQueue {
  std::mutex mutex;
  std::deque<MainThread::Job> jobs;     // guarded by mutex
  // Jobs wait: what the source's prepare and check read without the lock.
  std::atomic<bool> ready = false;      // written under mutex
  // The main thread was woken for the jobs waiting, or is running jobs
  // and looks again before it sleeps: no further wake-up is due.
  bool signalled = false;               // guarded by mutex
  bool sourceAttached = false;          // guarded by mutex
  std::uint64_t posted = 0;             // guarded by mutex
  std::uint64_t unhurriedUnwoken = 0;   // guarded by mutex
  std::atomic<std::uint64_t> wakeups = 0;
  std::mutex attachMutex;
  std::atomic<std::thread::id> mainId{};
};

JobQueue& jobQueue() {
  static JobQueue queue;
  return queue;
}

// Loops started by run(), innermost last. Touched on the main thread only.
std::vector<GMainLoop*>& runningLoops() {
  static std::vector<GMainLoop*> loops;
  return loops;
}

// Set by a quit job so that the jobs queued behind it wait for the next run
// instead of running in the same dispatch. Main thread only.
bool quitInDispatch = false;

void runGuarded(const MainThread::Job& job) {
  try {
    job();
  } catch (const std::exception& e) {
    NBLOG_ERROR("main-thread job threw, dropped: {}", e.what());
  } catch (...) {
    NBLOG_ERROR("main-thread job threw a non-standard exception, dropped");
  }
}

// One source of our own, attached for good at the first post, drains the
// queue. It is ready while jobs wait, so an idle main loop costs nothing
// but a look at a flag. A post that finds the queue idle wakes the loop
// with the context's wake-up alone: attaching a source for each such post
// (an idle source that removed itself once the queue was empty) took the
// context's lock while it woke the loop, and the woken main thread slept
// on that lock at once and had to be woken again.
//
// Each dispatch runs only the jobs present at its start, so a job that
// posts again cannot starve the rest of the loop. They are taken out in one
// go: a lock per job was a lock the posting threads fought over for each
// of them.
gboolean dispatchJobs() {
  JobQueue& queue = jobQueue();
  std::deque<MainThread::Job> batch;
  {
    std::lock_guard lock(queue.mutex);
    batch.swap(queue.jobs);
    queue.ready = false;
    queue.unhurriedUnwoken = 0;
  }
  while (!batch.empty()) {
    MainThread::Job job = std::move(batch.front());
    batch.pop_front();
    runGuarded(job);
    if (quitInDispatch) break;
  }
  quitInDispatch = false;
  std::lock_guard lock(queue.mutex);
  if (!batch.empty()) {
    // Cut short by a quit: what was left goes before what came meanwhile.
    for (auto& job : queue.jobs) batch.push_back(std::move(job));
    queue.jobs.swap(batch);
  }
  // Jobs posted meanwhile keep the source ready: the loop comes back to
  // them before it sleeps, so their posts woke nothing.
  queue.ready = !queue.jobs.empty();
  queue.signalled = queue.ready;
  return G_SOURCE_CONTINUE;
}

gboolean prepareJobs(GSource*, gint* timeout) {
  *timeout = -1;
  return jobQueue().ready.load() ? TRUE : FALSE;
}

gboolean checkJobs(GSource*) { return jobQueue().ready.load() ? TRUE : FALSE; }

gboolean dispatchJobsSource(GSource*, GSourceFunc, gpointer) { return dispatchJobs(); }

GSourceFuncs jobSourceFuncs = {prepareJobs, checkJobs, dispatchJobsSource, nullptr, nullptr,
                               nullptr};

// Set while a MainThreadWakeBatch lives on this thread; `wakeOwed` once a
// post of it found the main thread not yet woken for its jobs.
thread_local bool wakesHeld = false;
thread_local bool wakeOwed = false;

// The queue's source, made and attached once (attaching wakes the loop).
void attachSourceOnce() {
  GSource* source = g_source_new(&jobSourceFuncs, sizeof(GSource));
  // Default priority, like timers and I/O: idle priority would let a busy
  // GTK redraw starve posted work.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

enum class Wake { kNone, kAttach, kSignal };

// How a post wakes the main thread: at once, at once unless the poster's
// wake batch holds it, or not at all until a backlog built up.
enum class Urgency { kNow, kHeldInBatch, kUnhurried };

// Queues `job` and answers how the caller must wake the loop once it let go
// of the lock: woken under it, the main thread could push the poster off
// the processor and then find the lock still held.
Wake pushJob(MainThread::Job job, Urgency urgency) {
  JobQueue& queue = jobQueue();
  std::lock_guard lock(queue.mutex);
  queue.jobs.push_back(std::move(job));
  ++queue.posted;
  queue.ready = true;
  if (!queue.sourceAttached) {
    queue.sourceAttached = true;
    queue.signalled = true;
    return Wake::kAttach;
  }
  if (queue.signalled) return Wake::kNone;
  if (urgency == Urgency::kUnhurried && ++queue.unhurriedUnwoken < MainThread::kUnhurriedBacklog) {
    return Wake::kNone;
  }
  if (urgency == Urgency::kHeldInBatch && wakesHeld) {
    wakeOwed = true;
    return Wake::kNone;
  }
  queue.signalled = true;
  return Wake::kSignal;
}

void wakeLoop(Wake wake) {
  if (wake == Wake::kNone) return;
  jobQueue().wakeups.fetch_add(1, std::memory_order_relaxed);
  if (wake == Wake::kAttach) attachSourceOnce();
  if (wake == Wake::kSignal) g_main_context_wakeup(g_main_context_default());
}

void postJob(MainThread::Job job, Urgency urgency) {
  if (!job) return;
  wakeLoop(pushJob(std::move(job), urgency));
}

// What a blocked postAndWait caller and its job share.
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable_any cv;
  bool started = false;    // the job began: the caller must now wait it out
  bool ran = false;
  bool abandoned = false;  // the caller gave up before the job began
};

}  // namespace

bool MainThread::attach() {
  JobQueue& queue = jobQueue();
  std::lock_guard lock(queue.attachMutex);
  const auto self = std::this_thread::get_id();
  const auto current = queue.mainId.load();
  if (current == self) return true;
  if (current != std::thread::id{}) {
    NBLOG_ERROR("another thread is already the main thread");
    return false;
  }
  if (!g_main_context_acquire(g_main_context_default())) {
    NBLOG_ERROR("the default main context is owned by another thread");
    return false;
  }
  queue.mainId.store(self);
  return true;
}

bool MainThread::isMainThread() {
  return jobQueue().mainId.load() == std::this_thread::get_id();
}

void MainThread::post(Job job) { postJob(std::move(job), Urgency::kHeldInBatch); }

void MainThread::postUnhurried(Job job) { postJob(std::move(job), Urgency::kUnhurried); }

MainThreadWakeBatch::MainThreadWakeBatch() { wakesHeld = true; }

MainThreadWakeBatch::~MainThreadWakeBatch() {
  wakesHeld = false;
  if (!wakeOwed) return;
  wakeOwed = false;
  JobQueue& queue = jobQueue();
  {
    std::lock_guard lock(queue.mutex);
    // Another thread's post may have woken the main thread meanwhile; it
    // may even have run the held jobs already.
    if (queue.signalled || queue.jobs.empty()) return;
    queue.signalled = true;
  }
  wakeLoop(Wake::kSignal);
}

std::uint64_t MainThread::postsSoFar() {
  JobQueue& queue = jobQueue();
  std::lock_guard lock(queue.mutex);
  return queue.posted;
}

std::uint64_t MainThread::wakeupsSoFar() { return jobQueue().wakeups.load(); }

bool MainThread::postAndWait(Job job, std::stop_token stop) {
  if (!job) return false;
  if (isMainThread()) {
    runGuarded(job);
    return true;
  }
  auto meeting = std::make_shared<Rendezvous>();
  // Never held: the caller waits for it.
  postJob([meeting, job = std::move(job)] {
    {
      std::lock_guard lock(meeting->mutex);
      if (meeting->abandoned) return;
      meeting->started = true;
    }
    runGuarded(job);
    {
      std::lock_guard lock(meeting->mutex);
      meeting->ran = true;
    }
    meeting->cv.notify_all();
  }, Urgency::kNow);
  std::unique_lock lock(meeting->mutex);
  if (meeting->cv.wait(lock, stop, [&] { return meeting->ran; })) return true;
  if (meeting->started) {
    // Too late to drop it: the job is running with the caller's data.
    meeting->cv.wait(lock, [&] { return meeting->ran; });
    return true;
  }
  meeting->abandoned = true;
  return false;
}

// What one lane's waiting jobs share: the main-thread job that will run them.
struct MainThreadLane::Carrier {
  std::mutex mutex;
  std::vector<MainThread::Job> jobs;  // guarded by mutex
  bool begun = false;                 // guarded by mutex: joining is over

  void run() {
    std::vector<MainThread::Job> taken;
    {
      std::lock_guard lock(mutex);
      begun = true;
      taken.swap(jobs);
    }
    // One job's failure must not cost the ones behind it.
    for (const auto& job : taken) runGuarded(job);
  }
};

void MainThreadLane::post(MainThread::Job job) {
  if (!job) return;
  std::lock_guard lock(mutex_);
  if (const auto carrier = open_.lock()) {
    std::lock_guard joined(carrier->mutex);
    if (!carrier->begun) {
      carrier->jobs.push_back(std::move(job));
      return;
    }
  }
  auto carrier = std::make_shared<Carrier>();
  carrier->jobs.push_back(std::move(job));
  open_ = carrier;
  MainThread::post([carrier = std::move(carrier)] { carrier->run(); });
}

void MainThread::dropPendingForTest() {
  std::deque<Job> dropped;
  JobQueue& queue = jobQueue();
  {
    std::lock_guard lock(queue.mutex);
    dropped.swap(queue.jobs);
    queue.ready = false;
    queue.signalled = false;
    queue.unhurriedUnwoken = 0;
  }
}

bool MainThread::run() {
  if (!attach()) return false;
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(
      g_main_loop_new(g_main_context_default(), FALSE), &g_main_loop_unref);
  runningLoops().push_back(loop.get());
  g_main_loop_run(loop.get());
  runningLoops().pop_back();
  return true;
}

void MainThread::quit() {
  post([] {
    if (runningLoops().empty()) return;
    g_main_loop_quit(runningLoops().back());
    quitInDispatch = true;
  });
}

}  // namespace nb::platform
