#include "platform/CurlPool.h"

#include <algorithm>
#include <utility>

namespace nb::platform {

namespace {

// "scheme://host:port" of a URL and the proxy it goes through: what decides
// whether a handle's open connection can carry the exchange.
std::string routeOf(const CurlExchange& exchange) {
  const std::string& url = exchange.url;
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  return url.substr(0, end) + "|" + exchange.proxy;
}

}  // namespace

CurlPool::CurlPool(std::chrono::steady_clock::duration idleLimit) : idleLimit_(idleLimit) {}

CurlPool::~CurlPool() {
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

CurlPool& CurlPool::shared() {
  static CurlPool pool;
  return pool;
}

CurlResult CurlPool::perform(CurlExchange exchange) {
  exchange.keepAlive = std::max(std::chrono::seconds(1),
                                std::chrono::duration_cast<std::chrono::seconds>(idleLimit_));
  std::string route = routeOf(exchange);
  std::unique_ptr<CurlEasy> easy = take(route);
  if (!easy->valid()) return easy->perform(exchange);
  CurlResult result = easy->perform(exchange);
  park(std::move(easy), std::move(route));
  return result;
}

std::unique_ptr<CurlEasy> CurlPool::take(const std::string& route) {
  std::unique_lock hold(lock_);
  if (idle_.empty()) {
    hold.unlock();
    return std::make_unique<CurlEasy>();
  }
  auto chosen = std::find_if(idle_.rbegin(), idle_.rend(),
                             [&route](const Parked& parked) { return parked.route == route; });
  if (chosen == idle_.rend()) chosen = idle_.rbegin();
  std::unique_ptr<CurlEasy> easy = std::move(chosen->easy);
  idle_.erase(std::next(chosen).base());
  return easy;
}

void CurlPool::park(std::unique_ptr<CurlEasy> easy, std::string route) {
  bool wakeWatcher = false;
  {
    std::lock_guard hold(lock_);
    if (stopping_) return;
    lastPark_ = std::chrono::steady_clock::now();
    idle_.push_back(Parked{std::move(easy), std::move(route), lastPark_});
    if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
    // A watcher waiting with a deadline wakes by then, no later than this
    // handle is due: only one asleep for good needs the word.
    wakeWatcher = std::exchange(watcherUntimed_, false);
    if (wakeWatcher) ++watcherWakeups_;
  }
  if (wakeWatcher) wake_.notify_all();
}

std::size_t CurlPool::closeIdle(TimePoint now) {
  std::vector<Parked> closing;
  std::size_t left = 0;
  {
    std::lock_guard hold(lock_);
    const auto fresh = std::find_if(idle_.begin(), idle_.end(), [&](const Parked& parked) {
      return parked.since + idleLimit_ > now;
    });
    closing.assign(std::make_move_iterator(idle_.begin()), std::make_move_iterator(fresh));
    idle_.erase(idle_.begin(), fresh);
    left = idle_.size();
  }
  // The handles, and with them their connections, end outside the lock.
  return left;
}

void CurlPool::closeAllIdle() {
  std::vector<Parked> closing;
  std::lock_guard hold(lock_);
  closing.swap(idle_);
}

std::size_t CurlPool::idleCount() const {
  std::lock_guard hold(lock_);
  return idle_.size();
}

std::size_t CurlPool::watcherWakeups() const {
  std::lock_guard hold(lock_);
  return watcherWakeups_;
}

void CurlPool::watch() {
  std::unique_lock hold(lock_);
  while (!stopping_) {
    if (idle_.empty()) {
      // Calls one at a time empty the pool and park again for each: woken
      // by every such park, the watcher woke once per call. Until the pool
      // has been empty for a whole limit, it looks again when the last
      // handle parked would be due, which no handle parked since is before.
      const TimePoint quiet = lastPark_ + idleLimit_;
      if (std::chrono::steady_clock::now() < quiet) {
        wake_.wait_until(hold, quiet);
        continue;
      }
      watcherUntimed_ = true;
      wake_.wait(hold, [this] { return stopping_ || !watcherUntimed_; });
      continue;
    }
    const TimePoint due = idle_.front().since + idleLimit_;
    if (wake_.wait_until(hold, due) != std::cv_status::timeout) continue;
    hold.unlock();
    closeIdle(std::chrono::steady_clock::now());
    hold.lock();
  }
}

}  // namespace nb::platform
