/*
 * Holds the state a running transfer shares between its body and the threads that command or watch
 * it. A stop sets the status and flags first, then reaches the listed sources, then those of the
 * subclass. The item, the source list and the done-map have a lock each, and no method here holds
 * two at once.
 */
#include "transfer/engine/TransferTask.h"

#include <chrono>

#include "platform/Clock.h"
#include "transfer/records/TransferRecords.h"

namespace nb {

TransferTask::TransferTask(TransTaskItem item) : item_(std::move(item)) {
  item_.nStatus = kTransRunning;
}

bool TransferTask::Stop() {
  markStopped(false);
  stopPeers(false);
  stopSources(false);
  return true;
}

bool TransferTask::Delete() {
  markStopped(true);
  stopPeers(true);
  stopSources(true);
  return true;
}

bool TransferTask::endItself() {
  // The exchange lets one caller through: if a stop or an earlier end set the flag first, the
  // sources are left alone.
  if (bStop_.exchange(true)) return false;
  stopPeers(false);
  stopSources(false);
  return true;
}

std::uint64_t TransferTask::shownOffset() const {
  std::lock_guard lock(itemMutex_);
  // With offset 4096 and 1024 in flight this gives 5120, and still 5120 after settleBlock(5120).
  return item_.ullOffset + ullBlockOffset_.load();
}

void TransferTask::settleBlock(std::uint64_t offset) {
  std::lock_guard lock(itemMutex_);
  item_.ullOffset = offset;
  ullBlockOffset_.store(0);
}

void TransferTask::markStopped(bool deleting) {
  {
    std::lock_guard lock(itemMutex_);
    if (item_.nStatus == kTransRunning) item_.nStatus = kTransStopped;
  }
  // Stored before bStop_, so a body that sees the stop also sees whether it is a delete.
  bDelete_.store(deleting);
  bStop_.store(true);
}

void TransferTask::stopPeers(bool deleting) {
  // Works on a copy, so pLocksc_ is not held while the sources stop.
  for (const auto& peer : peers()) peer->Stop(deleting);
}

void TransferTask::addPeer(std::shared_ptr<PeerBase> peer) {
  std::lock_guard lock(pLocksc_);
  listPeer_.push_back(std::move(peer));
}

std::vector<std::shared_ptr<PeerBase>> TransferTask::peers() const {
  std::lock_guard lock(pLocksc_);
  return listPeer_;
}

void TransferTask::clearPeers() {
  // Outlives the lock: a source destroyed here cancels its request without pLocksc_ held.
  std::vector<std::shared_ptr<PeerBase>> dropped;
  {
    std::lock_guard lock(pLocksc_);
    dropped.swap(listPeer_);
  }
}

bool TransferTask::CheckFinish() {
  const std::uint64_t size = item().ullFilesize;
  // Locked here, so the caller must not already hold pFilesc_.
  std::lock_guard lock(pFilesc_);
  return pFinish_.Size() == size;
}

TransTaskItem TransferTask::item() const {
  std::lock_guard lock(itemMutex_);
  return item_;
}

void TransferTask::updateItem(const std::function<void(TransTaskItem&)>& change) {
  std::lock_guard lock(itemMutex_);
  change(item_);
}

std::int64_t TransferTask::nIndex() const {
  std::lock_guard lock(itemMutex_);
  return item_.nIndex;
}

std::int64_t TransferTask::nStatus() const {
  std::lock_guard lock(itemMutex_);
  return item_.nStatus;
}

void TransferTask::setNStatus(std::int64_t status) {
  std::lock_guard lock(itemMutex_);
  item_.nStatus = status;
}

std::uint64_t TransferTask::GetSpeed() {
  ullSpeed_.store(0);
  const std::uint64_t start = ullStarttime_.load();
  const std::uint64_t moved = ullTranssize_.load();
  const std::uint64_t now = monotonicSeconds();
  // Also keeps the division from zero and the subtraction from wrapping. 10,000 bytes from second
  // 100 to 104 give 2,500.
  if (start == 0 || moved == 0 || now <= start) return 0;
  const std::uint64_t speed = moved / (now - start);
  ullSpeed_.store(speed);
  std::lock_guard lock(itemMutex_);
  item_.ullSpeed = speed;
  return speed;
}

std::uint64_t TransferTask::monotonicSeconds() {
  const auto since = platform::monotonicNow().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace nb
