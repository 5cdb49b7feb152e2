#pragma once
// The main thread: the one thread that owns and iterates GLib's default main
// context (g_main_context_default()). GTK runs its loop there when windows
// exist; headless runs use run()/quit() below; tests pump it by hand
// (tests/support/PumpMainThread.h).
//
// Which thread is "main": the first thread that calls attach(), directly or
// through run() or the test pump. attach() acquires the default context for
// good, so no other thread can iterate it afterwards. The program calls
// attach() first thing in main(); until some thread attached, isMainThread()
// answers false everywhere and posted jobs wait.
//
// Jobs posted from any thread run on the main thread in the order they were
// posted (one FIFO for all posting threads). An exception thrown by a job is
// caught, logged and dropped; the loop goes on.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace nb::platform {

class MainThread {
 public:
  using Job = std::function<void()>;

  MainThread() = delete;

  // Designates the calling thread as the main thread and acquires the
  // default main context for it. Answers true on that thread (again on
  // repeated calls), false (and logs) when another thread is already main.
  static bool attach();

  // True on the attached main thread only. Safe from any thread.
  static bool isMainThread();

  // Queues `job` to run on the main thread and returns at once. Safe from
  // any thread, the main thread included (the job then runs later, never
  // inline). An empty job is ignored.
  static void post(Job job);

  // As post, but a main thread asleep is not woken for `job`: it runs with
  // the jobs of the next post that wakes it, or at the loop's next turn for
  // anything else, in its place in the FIFO. For work that only has to
  // happen on the main thread some time, such as letting go of what a
  // main-thread callback may still be using; a wake-up per job would cost
  // the poster and the main thread a switch each. Once kUnhurriedBacklog of
  // them wait unwoken, the main thread is woken for them all, so what they
  // hold stays bounded.
  static void postUnhurried(Job job);
  static constexpr std::uint64_t kUnhurriedBacklog = 64;

  // Runs `job` on the main thread and returns once it ran. On the main
  // thread it runs inline. From another thread it is posted and the caller
  // blocks until it ran; when `stop` is requested first, the caller returns
  // at once and the job is dropped (it will not run later). Answers true when
  // the job ran (even if it threw), false when it was dropped.
  //
  // Never call this from a thread the main thread may be waiting for (for
  // example while the main thread joins it) without passing that thread's
  // stop token: that would deadlock.
  static bool postAndWait(Job job, std::stop_token stop = {});

  // Attaches the calling thread and runs the default main loop on it until
  // quit(). Answers false at once when another thread is main.
  static bool run();

  // Ends the innermost run() once the jobs posted before this call ran.
  // Safe from any thread. The quit is itself a posted job: posted before
  // run() it ends that run as soon as it starts; dispatched while no run()
  // is active (a test pump), it does nothing.
  static void quit();

  // --- Test only ---------------------------------------------------------
  // How many jobs post() has queued since the process started.
  static std::uint64_t postsSoFar();
  // How often the main thread was woken for posted jobs.
  static std::uint64_t wakeupsSoFar();
  // Lets go of the jobs still waiting, unrun, as the end of the program does
  // with whatever the loop did not get to.
  static void dropPendingForTest();
};

// While one lives on a thread, that thread's posts queue their jobs at once,
// in the one FIFO, but leave the main thread asleep; the wake-up (one for
// them all) goes when it ends. A thread that posts several jobs in one go
// (the network thread in a pass over its transfers: a body's bytes, then
// the transfer's end) woke the main thread with the first, which then ran
// into the poster still holding the locks the next posts take, or ran that
// job alone and slept again before the next one came. A post from another
// thread meanwhile wakes the main thread as always, and it then runs the
// held jobs too. postAndWait is never held. One at a time per thread; keep
// it short: the held jobs wait for it.
class MainThreadWakeBatch {
 public:
  MainThreadWakeBatch();
  ~MainThreadWakeBatch();
  MainThreadWakeBatch(const MainThreadWakeBatch&) = delete;
  MainThreadWakeBatch& operator=(const MainThreadWakeBatch&) = delete;
};

// The posts of one source (a request's events) that find an earlier one of
// theirs still waiting for the main thread join it: the main thread wakes
// and dispatches once for them all, and runs them in their order. A post
// made once that job has begun goes behind everything queued by then, as a
// post of its own would. A joined post runs earlier than a separate one
// would have, never later.
//
// The waiting jobs belong to the main thread's queue alone; the lane only
// remembers which of them is still open. So a job the main thread never runs
// (the loop ended first) frees what it carries with it, even when what it
// carries holds the lane's owner.
class MainThreadLane {
 public:
  MainThreadLane() = default;
  MainThreadLane(const MainThreadLane&) = delete;
  MainThreadLane& operator=(const MainThreadLane&) = delete;

  // As MainThread::post, from any thread.
  void post(MainThread::Job job);

 private:
  struct Carrier;
  std::mutex mutex_;
  std::weak_ptr<Carrier> open_;  // guarded by mutex_
};

}  // namespace nb::platform
