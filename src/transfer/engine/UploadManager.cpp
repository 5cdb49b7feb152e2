#include "transfer/engine/UploadManager.h"

#include <algorithm>

#include "foundation/text/StringHelpers.h"
#include "platform/Clock.h"
#include "stores/transfer/TransPortDB.h"
#include "transfer/engine/WebpathMatch.h"
#include "transfer/records/TransferRecords.h"

namespace nb {

using namespace std::chrono_literals;

namespace {
// An upload whose body threw is offered again after this long: soon enough
// not to hang, late enough not to spin on a fault that repeats.
constexpr std::uint64_t kExceptionRetryDelay = 60;
}  // namespace

UploadManager::UploadManager(Context context) : ManagerBase("nb-upload", std::move(context)) {}

UploadManager::~UploadManager() { shutdown(); }

bool UploadManager::CheckHaveUploading(const TransTaskItem& item) {
  std::lock_guard lock(runningMutex_);
  return heldBackLocked(item);
}

bool UploadManager::uploadRunning(std::int64_t mountid, const std::string& webpath) {
  clearPending();
  const std::string wanted = lowercaseString(webpath);
  std::lock_guard lock(runningMutex_);
  return anyTaskLocked([&](const TransferTask& task) {
    if (task.nStatus() == kTransEnded) return false;
    const TransTaskItem item = task.item();
    return item.nMountid == mountid && (lowercaseString(item.strWebpath) == wanted ||
                                        isUnderIgnoringCase(item.strWebpath, webpath));
  });
}

std::vector<TransTaskItem> UploadManager::fetchWaiting() { return context().store.Get_Uploads(); }

void UploadManager::markStarted(std::int64_t id) { context().store.Update_UploadStartActlast(id); }

void UploadManager::resetStarted(std::int64_t id) { context().store.ResetUploadStart(id); }

void UploadManager::resetErrors() { context().store.ResetUploadError(); }

bool UploadManager::waitForWork(platform::StoppableThread& thread) {
  if (context().pendingCount && context().pendingCount() != 0) return true;
  thread.sleepFor(2s);
  return false;
}

std::chrono::milliseconds UploadManager::emptyPollSleep() const { return 100ms; }

// Besides another record of the same path, a folder above the item whose
// upload still runs holds it back: the service refuses to create anything in
// a folder it does not have yet, and the store offers a new folder before
// what it holds, but running them side by side would let the inner create
// overtake the folder's.
bool UploadManager::heldBackLocked(const TransTaskItem& item) const {
  return anyTaskLocked([&](const TransferTask& task) {
    const TransTaskItem other = task.item();
    if (other.nIndex == item.nIndex || other.nMountid != item.nMountid) return false;
    return other.strWebpath == item.strWebpath ||
           (other.bDir && isUnderIgnoringCase(item.strWebpath, other.strWebpath));
  });
}

// A folder held back (one above it still runs, or its create failed and was
// put off) is made before what it holds for the same reason: the items
// inside wait with it. Given up for good, its record goes, and they start
// and meet the service's answer.
bool UploadManager::waitsBehind(const TransTaskItem& item, const TransTaskItem& held) const {
  return held.bDir && held.nIndex != item.nIndex && held.nMountid == item.nMountid &&
         isUnderIgnoringCase(item.strWebpath, held.strWebpath);
}

std::vector<TransTaskItem> UploadManager::fetchPostponed() {
  return context().store.Get_UploadFoldersPostponed();
}

void UploadManager::onTaskException(TransferTask& task) {
  context().store.Update_UploadActlast(task.nIndex(), kTransWaiting,
                                       platform::nowSeconds() + kExceptionRetryDelay);
}

}  // namespace nb
