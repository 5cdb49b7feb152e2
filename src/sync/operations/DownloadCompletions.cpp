// What a finished or failed download means for the library: the content is
// placed for every record waiting for it, the rows committed and the pages
// told.
#include "api/session/UserData.h"
#include "foundation/app/AppState.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilSession.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "stores/cache/SyncCache.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"
#include "sync/local/LocalSteps.h"
#include "sync/operations/Network.h"
#include "sync/operations/TransferNotices.h"

namespace nb {
namespace {

constexpr int64_t kDownloadToOpen = 1;

// The state a record would have had as a task of its own, completed with
// the content the task fetched.
TransTaskItem stateOf(const TransportItem& record, const TransTaskItem& task) {
  TransTaskItem state;
  state.nIndex = record.nIndex;
  state.nMountid = record.nMountid;
  state.nExpand = record.nExpand;
  state.strFilehash = record.strFilehash;
  state.strWebpath = record.strWebpath;
  state.ullFilesize = record.ullFilesize;
  state.bDir = record.bDir;
  state.bSync = record.bSync;
  state.nStatus = task.nStatus;
  state.strTemppath = task.strTemppath;
  // The task's check of that file stands for every record it completes.
  state.verifiedStamp = task.verifiedStamp;
  state.strSavepath = record.strFullpath;
  state.ullOffset = record.ullFilesize;
  return state;
}

// A non-sync target gets a copy of the content; false when it could not.
bool copyToTarget(const std::string& temp, const std::string& target) {
  Util::createfolder(getParent(target));
  if (Util::existfile(target)) Util::setfilelock(target, false);
  return Util::copyfileneedtemp(temp, target);
}

// A folder at a saved copy's target is the user's: the record fails naming
// it, instead of the folder being replaced.
void refuseFolderTarget(const TransportItem& record, TransTaskItem state) {
  state.nStatus = kTransFailed;
  state.strMsg = transTargetTakenText(record.strFullpath, true);
  NBLOG_ERROR("download of {} not placed: {}", record.strWebpath, state.strMsg);
  Network::shareNetwork()->SendCallbackInfoByTransTask(TransDirection::Download, state);
  TransPortDB::shareTransPortDB().Update_DownloadError(record.nIndex, kTransTargetTaken,
                                                       state.strMsg);
}

}  // namespace

void SyncManager::DownloadFinish(const TransTaskItem& task) {
  const auto network = Network::shareNetwork();
  network->SendCallbackInfoByTransTask(TransDirection::Download, task);
  auto& store = TransPortDB::shareTransPortDB();
  // The cache keeps its copy first: the one record of the content may then
  // take the file itself into place (a file the transfer cache would delete
  // anyway), instead of copying it.
  SyncCache::shareSyncCache().addCacheFileKept(task.strTemppath, task.strFilehash,
                                               task.keptCacheEntry);
  // The task's own record is finished by the read of the records, in the
  // same turn of the store, when its library is there to place it; any
  // other record of the content is finished on its own below.
  bool ownFinished = false;
  const std::vector<TransportItem> records =
      SyncCenter::shareSyncCenter().GetSyncManager(task.nMountid)
          ? store.Get_DownloadsByHashFinishingSynced(task.strFilehash, task.nIndex, ownFinished)
          : store.Get_DownloadsByHash(task.strFilehash);
  const bool mayTakeTemp = records.size() == 1 && records.front().bSync &&
                           UserData::shareUserData().checkIsTransCachePath(task.strTemppath);
  bool allDone = true;
  bool tempTaken = false;
  for (const TransportItem& record : records) {
    const TransTaskItem state = stateOf(record, task);
    if (record.bSync) {
      const auto owner = SyncCenter::shareSyncCenter().GetSyncManager(record.nMountid);
      if (!owner) continue;
      if (!ownFinished || record.nIndex != task.nIndex) store.Update_DownloadFinish(record.nIndex);
      std::optional<SyncFileItem> placed;
      if (!owner->finishdownload(state, task.strTemppath, mayTakeTemp, &placed, &tempTaken)) {
        allDone = false;
      }
      network->SendCallbackInfoByTransport(TransDirection::Download, record);
      // The placement's own row stands for a read of it: it was read and
      // written under the control lock a moment ago.
      const bool sameRow = placed && owner.get() == this && record.strWebpath == task.strWebpath;
      SyncFileItem row =
          sameRow ? std::move(*placed) : syncdb_->get_single_file(task.strWebpath);
      if (row.nStatus != SyncStatus::kNotFound) {
        // Its page form is built only when a window shows its folder: the
        // placement's own notice to every window has already been built,
        // and most files come down into folders no window shows.
        update_sync_item(row);
        applyReadOnlyRule(row, task.strSavepath, true);
      }
    } else if (!record.strFullpath.empty() && Util::isdir(record.strFullpath)) {
      refuseFolderTarget(record, state);
    } else if (record.strFullpath.empty() || copyToTarget(task.strTemppath, record.strFullpath)) {
      DownloadFinishOutFile(state);
    }
  }
  // Kept whole while a record of the content is left unfinished: its next
  // try takes it as it is. Kept for no record, it would only fill the disk.
  if (!allDone && !store.Get_DownloadsByHash(task.strFilehash).empty()) {
    Util::movefile(task.strTemppath, task.strTemppath + "_ok");
  } else if (!tempTaken) {
    // (Renamed into place, it is gone already.)
    UserData::shareUserData().ClearTransCachePath(task.strTemppath);
  }
}

void SyncManager::DownloadFinishOutFile(const TransTaskItem& task) {
  TransTaskItem done = task;
  done.nStatus = kTransFinished;
  done.ullOffset = done.ullFilesize;
  Network::shareNetwork()->SendCallbackInfoByTransTask(TransDirection::Download, done);
  TransPortDB::shareTransPortDB().Update_DownloadFinish(task.nIndex);
  const auto owner = SyncCenter::shareSyncCenter().GetSyncManager(task.nMountid);
  if (!task.bSync) {
    if (task.nExpand == kDownloadToOpen) {
      const std::string& path = task.strSavepath;
      Util::setfilemodifytime(path, platform::nowSeconds());
      const uint64_t size = Util::filesize(path);
      const uint64_t mtime = Util::filemodifytime(path);
      NBLOG_INFO("{},{},{}", task.strWebpath, size, mtime);
      TransPortDB::shareTransPortDB().UpdateOpenHistory(path, size, mtime, mtime);
    }
    if (task.nExpand != kDownloadHidden) {
      std::string webpath = task.strWebpath;
      if (TransPortDB::shareTransPortDB().checkInTaskDirFinish(task.nMountid, webpath,
                                                               task.strSavepath)) {
        transferNotice("［%@］已下载完成", webpath);
      }
    }
    if (owner) owner->SendUpdateFileInfoByWebpath(task.strWebpath);
    return;
  }
  if (!owner) return;
  SyncFileItem row = owner->syncdb().get_single_file(task.strWebpath);
  if (row.nStatus == SyncStatus::kNotFound) return;
  // Deleted here or on the server, or an edit here recorded, while the
  // content was found: that decision stands, as it does for a fetched
  // file's placement. Committed in sync, the deleted item's row came back
  // as if it were still here, and the edit never went up.
  if (SyncStatus::isDeletionMark(row.nStatus) || SyncStatus::isUploadPending(row.nStatus)) return;
  // The server's newer version reached the row while this one was found at
  // hand: taken as in sync, the row claimed that version for the older
  // content here, which never came down, and the next local change sent the
  // older content up over it. The newer version's download may have been
  // this very record, finished above: it is queued again.
  if (!row.bDir && !task.strFilehash.empty() && row.strFileHash != task.strFilehash) {
    if (row.nStatus == SyncStatus::kDownloadPending) {
      local::queueDownload(*owner, row, task.strSavepath);
    }
    return;
  }
  const uint64_t mtime = Util::filemodifytime(task.strSavepath);
  owner->syncdb().update_finish(task.strWebpath, mtime, owner->ullCompareTime);
  owner->settleFoldersMadeFor(task.strWebpath);
  row = owner->syncdb().get_single_file(task.strWebpath);
  if (row.nStatus == SyncStatus::kNotFound) return;
  owner->SendUpdateFileInfo(row, false);
  owner->applyReadOnlyRule(row, task.strSavepath, false);
}

void SyncManager::applyReadOnlyRule(const SyncFileItem& row, const std::string& local,
                                    bool lockOnly) {
  if (row.bDir || local.empty()) return;
  const bool byOther = lockedByOther(row);
  // Asked of the file only when a rule applies: most rows have none.
  if (lockOnly && !byOther) return;
  if (!Util::isfile(local)) return;
  const bool noWrite = !lockOnly &&
                       linkfolder_.linkTypeByWebPath(row.strWebPath) == LinkType::kSync &&
                       !getFilePropertyForWrite(row.strWebPath);
  if (byOther || noWrite) Util::setfilereadonly(local);
}

void SyncManager::DownloadError(const TransTaskItem& task, int64_t error,
                                const std::string& errormsg) {
  auto& store = TransPortDB::shareTransPortDB();
  TransTaskItem state = task;
  if (!Util::islink()) {
    store.Update_DownloadNormal(task.nIndex, task.ullOffset);
    state.nStatus = kTransWaiting;
    Network::shareNetwork()->SendCallbackInfoByTransTask(TransDirection::Download, state);
    return;
  }
  Network::shareNetwork()->SendCallbackInfoByTransTask(TransDirection::Download, state);
  store.Update_DownloadError(task.nIndex, error, errormsg);
}

}  // namespace nb
