#pragma once
// Threads that their owner cannot join: one that ends itself (an idle
// thread of a queue), or the one an owner is let go of on (the last holder
// of a queue dropped inside the queue's own work), which cannot wait for
// itself. Such a thread is handed over here rather than detached: a
// detached thread may still be tearing down its thread-local state (GLib's
// per-thread caches among it) while the process exits, which the exit-time
// leak check sees as a leak, and nothing would notice one that never ended.
//
// A reaper joins each handed-over thread once it ends. At process exit the
// rest are waited for, at most kOrphanThreadsExitBound, and any still
// running is named in the log.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace nb::platform {

inline constexpr std::chrono::milliseconds kOrphanThreadsExitBound{5'000};

// Takes a joinable `thread` (it may be the calling thread itself); `what`
// names it in the log should it never end. `joined` runs on the reaper's
// thread once the thread was joined: an owner that must not outlive the
// thread waits for it.
void adoptThread(std::thread thread, std::string what, std::function<void()> joined = {});

// Waits until every thread handed over so far has ended and was joined, at
// most `bound`; answers whether all did (and logs the oldest that did not).
bool joinAdoptedThreads(std::chrono::milliseconds bound);

}  // namespace nb::platform
