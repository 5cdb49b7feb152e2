/*
 * Counts the bytes of all transfers in windows of one second and works out when throttled ones may
 * go on. Separately it counts running requests and tells an observer when network activity begins
 * and, after a quiet delay, ends. The byte figures are guarded by bandwidthThrottlingLock_, the
 * request count and hide state by the connection pool's lock. Where the observer's lock is needed
 * together with the pool's, the pool's is taken first.
 */
#include "http/shared/BandwidthMeter.h"

#include <numeric>
#include <utility>

#include <glib.h>

#include "http/pool/ConnectionPool.h"
#include "platform/MainThread.h"

namespace nb::http {

namespace {
using Seconds = std::chrono::duration<double>;
}

BandwidthMeter& BandwidthMeter::shared() {
  static BandwidthMeter meter;
  return meter;
}

void BandwidthMeter::measureBandwidthUsage() {
  std::lock_guard lock(bandwidthThrottlingLock_);
  const auto now = platform::monotonicNow();
  // bandwidthMeasurementDate_ is the end of the current window. Once it has passed, or before the
  // first window, a new one is opened; that also guarantees the date read below is set.
  if (!bandwidthMeasurementDate_ || *bandwidthMeasurementDate_ < now) recordBandwidthUsage();
  if (maxBandwidthPerSecond_ > 0 && bandwidthUsedInLastSecond_ > maxBandwidthPerSecond_) {
    // The excess is paid off in time after the window ends: with a limit of 1000 and 1500 bytes
    // used, over is 0.5, so the wake-up falls half a second past the end.
    const double over = static_cast<double>(bandwidthUsedInLastSecond_ - maxBandwidthPerSecond_) /
                        static_cast<double>(maxBandwidthPerSecond_);
    throttleWakeUpTime_ = *bandwidthMeasurementDate_ +
                          std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(over));
  }
}

// The caller must hold bandwidthThrottlingLock_.
void BandwidthMeter::recordBandwidthUsage() {
  const auto now = platform::monotonicNow();
  // A window without traffic drops the history, so the average falls to 0 at once.
  if (bandwidthUsedInLastSecond_ == 0) {
    bandwidthUsageTracker_.clear();
  } else if (bandwidthMeasurementDate_) {
    double t = Seconds(*bandwidthMeasurementDate_ - now).count();
    while (!bandwidthUsageTracker_.empty() && (t < 0 || bandwidthUsageTracker_.size() >= 6)) {
      bandwidthUsageTracker_.pop_front();
      t += 1;
    }
  }
  bandwidthUsageTracker_.push_back(bandwidthUsedInLastSecond_);
  // The next window runs from now, not from the end of the old one, so a gap between calls does
  // not open windows of its own.
  bandwidthMeasurementDate_ = now + std::chrono::seconds(1);
  bandwidthUsedInLastSecond_ = 0;
  const uint64_t sum =
      std::accumulate(bandwidthUsageTracker_.begin(), bandwidthUsageTracker_.end(), uint64_t{0});
  // The push above keeps the divisor from being zero.
  averageBandwidthUsedPerSecond_ = sum / bandwidthUsageTracker_.size();
}

void BandwidthMeter::incrementBandwidthUsedInLastSecond(uint64_t bytes) {
  std::lock_guard lock(bandwidthThrottlingLock_);
  // Received and sent bytes both land here, so the two directions share one budget.
  bandwidthUsedInLastSecond_ += bytes;
}

uint64_t BandwidthMeter::averageBandwidthUsedPerSecond() {
  std::lock_guard lock(bandwidthThrottlingLock_);
  return averageBandwidthUsedPerSecond_;
}

uint64_t BandwidthMeter::maxBandwidthPerSecond() {
  std::lock_guard lock(bandwidthThrottlingLock_);
  return maxBandwidthPerSecond_;
}

void BandwidthMeter::setMaxBandwidthPerSecond(uint64_t bytes) {
  std::lock_guard lock(bandwidthThrottlingLock_);
  maxBandwidthPerSecond_ = bytes;
}

bool BandwidthMeter::isBandwidthThrottled() {
  std::lock_guard lock(bandwidthThrottlingLock_);
  return maxBandwidthPerSecond_ != 0;
}

uint64_t BandwidthMeter::maxUploadReadLength() {
  std::lock_guard lock(bandwidthThrottlingLock_);
  const uint64_t limit = maxBandwidthPerSecond_;
  // Zero here means no limit, but further down it means the budget is spent. Callers have to ask
  // isBandwidthThrottled() first to tell them apart.
  if (limit == 0) return 0;
  // One read gets at most a quarter of the limit. With a limit of 1000 and 900 used, 250 would go
  // over, so 100 remain; with 1200 used the result is 0, as the unsigned subtraction would wrap.
  uint64_t allowance = limit / 4;
  if (bandwidthUsedInLastSecond_ + allowance > limit) {
    allowance = bandwidthUsedInLastSecond_ > limit ? 0 : limit - bandwidthUsedInLastSecond_;
  }
  if (allowance != 0 && bandwidthMeasurementDate_ &&
      *bandwidthMeasurementDate_ >= platform::monotonicNow()) {
    return allowance;
  }
  // The budget is spent or the window is over or was never opened: the wake-up time becomes the
  // window's end, or nothing if there is none.
  throttleWakeUpTime_ = bandwidthMeasurementDate_;
  return allowance;
}

std::optional<platform::Clock::Monotonic> BandwidthMeter::throttleWakeUpTime() {
  std::lock_guard lock(bandwidthThrottlingLock_);
  return throttleWakeUpTime_;
}

uint64_t BandwidthMeter::bandwidthUsedInLastSecond() {
  std::lock_guard lock(bandwidthThrottlingLock_);
  return bandwidthUsedInLastSecond_;
}

void BandwidthMeter::requestScheduled() {
  std::lock_guard lock(ConnectionPool::connectionsLock());
  ++runningRequestCount_;
  if (shouldUpdateNetworkActivityIndicator_) showNetworkActivityIndicator();
}

void BandwidthMeter::requestUnscheduled() {
  std::lock_guard lock(ConnectionPool::connectionsLock());
  --runningRequestCount_;
  if (runningRequestCount_ != 0 || !shouldUpdateNetworkActivityIndicator_) return;
  // Each stop restarts the quiet period, even when a hide is already waiting. That one then finds
  // the later time and waits on, so one pending hide is enough.
  quietSinceUs_ = g_get_monotonic_time();
  if (std::exchange(hidePending_, true)) return;
  platform::MainThread::post([this] { hideNetworkActivityIndicatorAfterDelay(); });
}

void BandwidthMeter::setNetworkActivityObserver(ActivityObserver observer) {
  std::lock_guard lock(observerLock_);
  activityObserver_ = std::move(observer);
}

void BandwidthMeter::showNetworkActivityIndicator() {
  std::lock_guard lock(observerLock_);
  if (activityObserver_) activityObserver_(true);
}

void BandwidthMeter::hideNetworkActivityIndicator() {
  std::lock_guard lock(observerLock_);
  if (activityObserver_) activityObserver_(false);
}

namespace {
constexpr int64_t kHideDelayMs = 500;

gboolean hideWhenDue(gpointer meter) {
  auto* self = static_cast<BandwidthMeter*>(meter);
  // The hide of a stop made while this one waited: the rest of its delay.
  if (const unsigned left = self->hideWhenQuiet(); left != 0) {
    // With stops at 0 ms and 300 ms, the timer firing at 500 ms finds 200 ms of quiet and sets a
    // new one for the other 300. The old timer is removed either way.
    g_timeout_add(left, hideWhenDue, meter);
  }
  return G_SOURCE_REMOVE;
}
}  // namespace

void BandwidthMeter::hideNetworkActivityIndicatorAfterDelay() {
  g_timeout_add(static_cast<guint>(kHideDelayMs), hideWhenDue, this);
}

unsigned BandwidthMeter::hideWhenQuiet() {
  {
    std::lock_guard lock(ConnectionPool::connectionsLock());
    // Running again: the next stop sends a hide of its own.
    if (runningRequestCount_ != 0) {
      // Without this, the next stop would take a hide to be still on its way and post none.
      hidePending_ = false;
      return 0;
    }
    // The division rounds down, so 499.9 ms counts as 499 and the hide never comes early.
    const int64_t quietMs = (g_get_monotonic_time() - quietSinceUs_) / 1000;
    if (quietMs < kHideDelayMs) return static_cast<unsigned>(kHideDelayMs - quietMs);
    hidePending_ = false;
  }
  hideNetworkActivityIndicator();
  return 0;
}

void BandwidthMeter::hideNetworkActivityIndicatorIfNeeeded() {
  std::lock_guard lock(ConnectionPool::connectionsLock());
  // Hides at once, without the delay, and leaves a waiting hide in place.
  if (runningRequestCount_ == 0) hideNetworkActivityIndicator();
}

bool BandwidthMeter::isNetworkInUse() {
  std::lock_guard lock(ConnectionPool::connectionsLock());
  return runningRequestCount_ != 0;
}

void BandwidthMeter::setShouldUpdateNetworkActivityIndicator(bool update) {
  std::lock_guard lock(ConnectionPool::connectionsLock());
  // Turning this off neither hides an indicator already shown nor calls back a hide that is
  // waiting.
  shouldUpdateNetworkActivityIndicator_ = update;
}

void BandwidthMeter::resetForTesting() {
  // Only the byte figures are reset; the request count, the observer and a waiting hide stay as
  // they are.
  std::lock_guard lock(bandwidthThrottlingLock_);
  maxBandwidthPerSecond_ = 0;
  bandwidthUsedInLastSecond_ = 0;
  bandwidthMeasurementDate_.reset();
  bandwidthUsageTracker_.clear();
  averageBandwidthUsedPerSecond_ = 0;
  throttleWakeUpTime_.reset();
}

}  // namespace nb::http
