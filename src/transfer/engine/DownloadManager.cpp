/*
 * Fills in the download side of the base class's dispatch loop: waiting records and their started
 * or failed marks live in the store, while running tasks are matched by content hash. That hash
 * both keeps two records from fetching the same content at once and leads LAN notices and queries
 * to the right task. Lookups keep runningMutex_ until they are done with the task they found.
 */
#include "transfer/engine/DownloadManager.h"

#include <algorithm>

#include "stores/cache/SyncCache.h"
#include "stores/transfer/TransPortDB.h"
#include "transfer/records/TransferRecords.h"

namespace nb {

using namespace std::chrono_literals;

DownloadManager::DownloadManager(Context context,
                                 std::function<void(std::int64_t)> realCountChanged)
    : ManagerBase("nb-download", std::move(context)),
      realCountChanged_(std::move(realCountChanged)) {}

// The loop thread calls this class's overrides, so it must be joined before this part of the
// object is gone; the base destructor would be too late.
DownloadManager::~DownloadManager() { shutdown(); }

bool DownloadManager::CheckHaveDownloading(const TransTaskItem& item) {
  std::lock_guard lock(runningMutex_);
  return heldBackLocked(item);
}

std::vector<TransTaskItem> DownloadManager::fetchWaiting() {
  return context().store.Get_Downloads();
}

void DownloadManager::markStarted(std::int64_t id) {
  context().store.Update_DownloadStartActlast(id);
}

void DownloadManager::resetStarted(std::int64_t id) { context().store.ResetDownloadStart(id); }

void DownloadManager::resetErrors() { context().store.ResetDownloadError(); }

// False makes Run skip dispatch for this round. An unset counter reads as zero, and SetTransStart
// can cut the wait short.
bool DownloadManager::waitForWork(platform::StoppableThread& thread) {
  if (context().pendingCount && context().pendingCount() != 0) return true;
  waitForTransStart(thread, 2s);
  return false;
}

std::chrono::milliseconds DownloadManager::emptyPollSleep() const { return 1s; }

bool DownloadManager::heldBackLocked(const TransTaskItem& item) const {
  // Tasks dropped by ClearTrans but not yet ended count too. With record 5 running, record 7 of
  // the same hash waits; record 5 itself is not held back by this test.
  return anyTaskLocked([&](const TransferTask& task) {
    const TransTaskItem other = task.item();
    return other.nIndex != item.nIndex && other.strFilehash == item.strFilehash;
  });
}

void DownloadManager::onTaskException(TransferTask& task) {
  context().store.Update_DownloadError(task.nIndex(), TransError::kTaskFailed,
                                       TransErrorText::kTaskFailed);
}

std::shared_ptr<DownloadTransferTask> DownloadManager::findByHashLocked(
    const std::string& filehash) const {
  for (const auto& task : running_) {
    if (task->item().strFilehash != filehash) continue;
    if (auto download = std::dynamic_pointer_cast<DownloadTransferTask>(task)) return download;
  }
  return nullptr;
}

void DownloadManager::AddUdpPeer(const JsonValue& notice) {
  if (!notice.isArray() || notice.size() < 2) return;
  if (notice.size() != 2 && notice.size() != 6) return;
  const std::string filehash(notice[1].asString());
  // The hash comes off the network: only a well-formed one may pick a task.
  if (!isContentHash(filehash)) return;
  const std::string address(notice[0].asString());
  std::lock_guard lock(runningMutex_);
  const auto task = findByHashLocked(filehash);
  if (!task) return;
  if (notice.size() == 2) {
    task->AddUdpPeer(address);
  } else {
    // The notice carries user id and ranges ahead of the flags, the call takes them after: 4 is
    // bHttpStart, 5 is bHttpAble.
    task->AddUdpPeer(address, notice[4].toFlag(), notice[5].toFlag(), notice[2].toInt64(),
                     std::string(notice[3].asString()));
  }
}

std::optional<DownloadManager::DownloadFileInfo> DownloadManager::GetDownloadInfo(
    const std::string& filehash) {
  std::lock_guard lock(runningMutex_);
  const auto task = findByHashLocked(filehash);
  if (!task) return std::nullopt;
  const TransTaskItem item = task->item();
  return DownloadFileInfo{item.strTemppath, item.ullFilesize};
}

std::optional<DownloadManager::DownloadHaveInfo> DownloadManager::GetDownloadHaveInfo(
    const std::string& filehash) {
  std::lock_guard lock(runningMutex_);
  const auto task = findByHashLocked(filehash);
  if (!task) return std::nullopt;
  return DownloadHaveInfo{task->bHttpAble(), task->bHttpStart(), task->haveRanges()};
}

void DownloadManager::StopDownloadForOpen() {
  // Emptied first, so the next dispatch fetches from the store again instead of working through
  // the old list.
  clearPending();
  const std::int64_t unfinished = context().store.GetDownloadCountAll();
  if (realCountChanged_) realCountChanged_(unfinished);
  SetTransStart();
  std::lock_guard lock(runningMutex_);
  for (const auto& task : running_) {
    if (task->item().nExpand == DownloadKind::kOpen) continue;
    // Set before Stop, so the task already carries the flag when it is told to end. It stays in
    // running_ and keeps its slot until CheckFinishorError finds it ended.
    task->setBNormal(true);
    task->Stop();
  }
}

}  // namespace nb
