#pragma once
// Kept-alive connections for the synchronous calls. The easy handle of a
// finished exchange waits here with its connection open, so that the next
// exchange with the same server, from whichever thread, skips the connect
// and the TLS handshake. A connection idle for longer than the limit is
// closed: it would otherwise hold a socket (and, on many servers, a worker)
// on the server's side between calls. The limit lies below the keep-alive
// time servers commonly give, so a reused connection is seldom one the
// server is closing at that moment; when it is, curl sends the request
// again over a new connection, as it does for any reused connection found
// dead before an answer began.
//
// Transfers that stream a body of their own (piece uploads, downloads into
// files) use handles of their own and never come here.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CurlEasy.h"

namespace nb::platform {

class CurlPool {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kIdleLimit{4};

  explicit CurlPool(std::chrono::steady_clock::duration idleLimit = kIdleLimit);
  ~CurlPool();
  CurlPool(const CurlPool&) = delete;
  CurlPool& operator=(const CurlPool&) = delete;

  // The process's pool.
  static CurlPool& shared();

  // Runs one exchange on a waiting handle (the latest one that last spoke
  // to the same server and proxy, else any, else a new one) and parks the
  // handle again with its connection kept alive. Safe from any thread.
  CurlResult perform(CurlExchange exchange);

  // Closes the connections idle since before `now` less the limit (a
  // watcher thread does so on time by itself); answers how many stay idle.
  std::size_t closeIdle(TimePoint now);
  // Closes every idle connection at once.
  void closeAllIdle();
  std::size_t idleCount() const;

  // How often a parked handle had to wake the watcher. For tests.
  std::size_t watcherWakeups() const;

 private:
  struct Parked {
    std::unique_ptr<CurlEasy> easy;
    std::string route;  // origin and proxy of its last exchange
    TimePoint since;
  };

  std::unique_ptr<CurlEasy> take(const std::string& route);
  void park(std::unique_ptr<CurlEasy> easy, std::string route);
  void watch();

  const std::chrono::steady_clock::duration idleLimit_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::vector<Parked> idle_;  // GUARDED_BY(lock_), oldest first
  bool stopping_ = false;     // GUARDED_BY(lock_)
  TimePoint lastPark_{};      // GUARDED_BY(lock_)
  bool watcherUntimed_ = false;  // GUARDED_BY(lock_): waits for a park to wake it
  std::size_t watcherWakeups_ = 0;  // GUARDED_BY(lock_)
  std::thread watcher_;       // started with the first parked handle
};

}  // namespace nb::platform
