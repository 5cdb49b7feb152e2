// What a finished or failed upload means for the library. A sync upload is
// committed as in sync only while the local file is still the one that was
// sent; the check and the commit hold controllock, so an edit handled in
// between is never covered by the older content.
#include <mutex>
#include <optional>

#include "api/calls/HTTPEngine.h"
#include "api/models/RetFileInfo.h"
#include "api/session/UserData.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/FileStamp.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilSession.h"
#include "platform/Log.h"
#include "stores/cache/SyncCache.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"
#include "sync/local/IgnoreRules.h"
#include "sync/local/LocalSteps.h"
#include "sync/local/ReadOnlyConflict.h"
#include "sync/operations/Network.h"
#include "sync/operations/TransferNotices.h"
#include "sync/server/ServerErrors.h"

namespace nb {
namespace {

constexpr int64_t kOpenedEdit = 1;
constexpr int64_t kFromHash = 2;
constexpr int64_t kLockedHere = 2;  // row lock state: locked through this client
constexpr int64_t kServerBusy = 202;

void reportUpload(const TransTaskItem& task) {
  Network::shareNetwork()->SendCallbackInfoByTransTask(TransDirection::Upload, task);
}

// Keeps the sent content in the content cache, then drops the transfer
// cache's copy (never the user's own file, which may be the "copy").
void cacheAndDropTemp(const TransTaskItem& task) {
  SyncCache::shareSyncCache().addCacheFileKept(task.strTemppath, task.strFilehash,
                                               task.keptCacheEntry);
  UserData::shareUserData().ClearTransCachePath(task.strTemppath);
}

bool settledByEcho(const TransTaskItem& task, const SyncFileItem& row, uint64_t size,
                   uint64_t mtime) {
  return row.nStatus == SyncStatus::kSynced && !task.strFilehash.empty() &&
         row.strFileHash == task.strFilehash && row.ullFileSize == task.ullFilesize &&
         size == row.ullFileSize && mtime == row.ullLastTime;
}

// Another member's version, told of after the sent copy (its echo settled the
// row, or the user asked for the server's version), now waits to come down
// over the file here, which still holds the sent content as the row records
// it. The row's size is theirs, and no edit of ours.
bool overtakenByServer(const TransTaskItem& task, const SyncFileItem& row, uint64_t size,
                       uint64_t mtime) {
  return row.nStatus == SyncStatus::kDownloadPending && !task.bDir &&
         !task.strFilehash.empty() && row.strFileHash != task.strFilehash &&
         size == task.ullFilesize && mtime == row.ullLastTime;
}

struct SizeAndTime {
  uint64_t size = 0;
  uint64_t mtime = 0;
};

// The file's size and time as Util::filesize and Util::filemodifytime read
// them, when Util::existfile holds for it; nothing otherwise. A regular file
// is read with one lstat, where the three calls took three for every
// finished upload; anything else (a link, a folder) is read as they read it.
std::optional<SizeAndTime> sizeAndTimeOf(const std::string& path,
                                         const std::optional<FileStamp>& stamp) {
  if (stamp) {
    const int64_t seconds = stamp->modifiedNs / 1'000'000'000;
    return SizeAndTime{stamp->size, seconds > 0 ? static_cast<uint64_t>(seconds) : 0};
  }
  if (!Util::existfile(path)) return std::nullopt;
  return SizeAndTime{Util::filesize(path), Util::filemodifytime(path)};
}

std::optional<SizeAndTime> sizeAndTimeOf(const std::string& path) {
  return sizeAndTimeOf(path, fileStampOf(path));
}

// The same from the lstat the mapping of the path made a moment before: a
// file deep in the tree is not walked to again for the same answer.
std::optional<SizeAndTime> sizeAndTimeOf(const std::string& path, const CaseTwinsLook& look) {
  return look.found ? sizeAndTimeOf(path, fileStampOf(*look.found)) : sizeAndTimeOf(path);
}

bool fileStillSent(const std::string& path, const TransTaskItem& task) {
  const auto now = sizeAndTimeOf(path);
  return now && now->size == task.ullFilesize && now->mtime == task.ullLast;
}

// What the server holds at `webpath`. Nothing else asks again later, so a
// passing failure of the service is asked through.
RetFileInfo askServerAbout(SyncManager& manager, const std::string& webpath) {
  constexpr int kAttempts = 3;
  RetFileInfo there;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    there = HTTPEngine::getFileInfo(UserData::shareUserData().userToken(), webpath,
                                    manager._nMountID(), "", 0);
    if (there.nStatusCode() != 0 && there.nStatusCode() < 500) break;
  }
  return there;
}

// The server makes the file when the upload finishes, at the path the
// upload named, and the row took the identity the creation answered when
// the upload began: that of the file then at the path. Had another member
// moved that file away meanwhile, the finish made a new one there, and the
// row went on naming the moved file. A rename or move of ours still to
// come is sent for the row's item by that identity: it took the moved file
// (another member's since their move) to our new name, and ours stayed at
// the old one, so our content came back down there and theirs came down
// over our renamed file. Asked only for a file that left its path here,
// whose rename or move is what the identity decides.
void takeIdentityOfSentCopy(SyncManager& manager, const TransTaskItem& task, SyncFileItem& row) {
  const RetFileInfo there = askServerAbout(manager, task.strWebpath);
  if (there.nStatusCode() != 200 || !there.pItem || there.pItem->bDir ||
      there.pItem->strHash.empty() || there.pItem->strHash == row.strUuidHash ||
      there.pItem->strFileHash != task.strFilehash) {
    return;
  }
  manager.syncdb().update_uuidhash(task.strWebpath, there.pItem->strHash);
  row.strUuidHash = there.pItem->strHash;
}

// A refused upload may be the retry of one the server took, its answer lost
// on the way back: the retry asks to change a file the folder does not let
// the member change, and that file is the very content still here.
bool sentContentStandsThere(SyncManager& manager, const TransTaskItem& task,
                            const std::string& local) {
  if (task.bDir || task.strFilehash.empty() || !fileStillSent(local, task)) return false;
  const RetFileInfo there = askServerAbout(manager, task.strWebpath);
  return there.nStatusCode() == 200 && there.pItem && !there.pItem->bDir &&
         there.pItem->strFileHash == task.strFilehash;
}

// A server move of a folder above, followed while the upload was out,
// re-points the task and its record at the new path (the record under
// controllock, with the rows); but the server made the file at the path the
// upload named, making that folder again to hold it. Committed, the row at
// the new path would claim in sync a file the server does not hold there,
// and nothing would ever send it. Unless it can go back to the sent copy
// (followSentCopy), it waits to go up again at its new path, and the copy at
// the old path arrives through the change feed like any other new item.
// `record` is the task's record as read under controllock.
bool movedSinceCreated(const TransTaskItem& task, const TransportItem& record) {
  if (task.strCreatedWebpath.empty()) return false;
  if (task.strWebpath != task.strCreatedWebpath) return true;
  return record.nIndex > 0 && record.strWebpath != task.strCreatedWebpath;
}

}  // namespace

void SyncManager::UploadFinish(const TransTaskItem& task) {
  reportUpload(task);
  // Landed, our file is the item's version: its moves are ours to follow.
  if (task.bSync) {
    forgetNameMet(task.strWebpath);
    takeEditOfDeletedItem(task.strWebpath);
  }
  auto& store = TransPortDB::shareTransPortDB();
  // A sync upload reads its row once, under the lock its check takes.
  const bool rowFound = task.bSync ? completeSyncUpload(task) : [&] {
    SyncFileItem row = syncdb_->get_single_file(task.strWebpath);
    if (row.nStatus == SyncStatus::kNotFound) return false;
    finishNonSyncUpload(task, row);
    return true;
  }();
  if (rowFound) return;
  if (task.nExpand == kOpenedEdit) {
    const TransportItem record = store.Get_Upload(task.nIndex);
    if (record.nIndex > 0 && fileStillSent(record.strFullpath, task)) {
      store.updateOpenUploadFinish(record.strFullpath);
      cacheAndDropTemp(task);
    }
  }
  store.Delete_Upload(task.nIndex);
}

void SyncManager::finishNonSyncUpload(const TransTaskItem& task, SyncFileItem& row) {
  auto& store = TransPortDB::shareTransPortDB();
  syncdb_->update_filehashandfilesize(task.strWebpath, task.strFilehash, task.ullFilesize);
  if (task.nExpand == kFromHash) {
    queueCreatedFromHash(task, row, true);
    store.Update_UploadFinish(task.nIndex);
    row.strFileHash = task.strFilehash;
    row.ullFileSize = task.ullFilesize;
    SendUpdateFileInfo(row, false);
  } else if (task.nExpand == kOpenedEdit) {
    finishOpenedUpload(task, row);
  } else {
    store.Update_UploadFinish(task.nIndex);
    row.strFileHash = task.strFilehash;
    row.ullFileSize = task.ullFilesize;
    SendUpdateFileInfo(row, false);
    cacheAndDropTemp(task);
  }
  std::string webpath = task.strWebpath;
  if (store.checkInTaskUploadDirFinish(task.nMountid, webpath, task.strSavepath)) {
    transferNotice("[%@] 已上传完成", webpath);
  }
  UserData::shareUserData().ClearDecryptPath(task.strSavepath);
}

void SyncManager::finishOpenedUpload(const TransTaskItem& task, SyncFileItem& row) {
  auto& store = TransPortDB::shareTransPortDB();
  const TransportItem record = store.Get_Upload(task.nIndex);
  if (record.nIndex <= 0) return;
  const std::string& path = record.strFullpath;
  if (fileStillSent(path, task)) {
    store.Update_UploadFinish(task.nIndex);
    store.updateOpenUploadFinish(path);
    SendUpdateFileInfo(row, false);
    cacheAndDropTemp(task);
    return;
  }
  const uint64_t size = Util::filesize(path);
  const uint64_t mtime = Util::filemodifytime(path);
  NBLOG_INFO("{},{},{},{}", task.ullFilesize, size, task.ullLast, mtime);
  store.Update_UploadReset(task.nIndex, size, mtime);
}

// A file made on the server from a hash it already held: a local copy in a
// two-way link still has to come down; elsewhere the row is server-only.
void SyncManager::queueCreatedFromHash(const TransTaskItem& task, SyncFileItem& row,
                                       bool download) {
  const std::string local = getnormalpath(task.strWebpath);
  const bool fetch =
      !local.empty() && linkfolder_.linkTypeByWebPath(task.strWebpath) != LinkType::kBackup;
  if (!fetch) {
    syncdb_->update_status(task.strWebpath, SyncStatus::kServerOnly);
    row.nStatus = SyncStatus::kServerOnly;
    return;
  }
  syncdb_->update_status(task.strWebpath, SyncStatus::kDownloadPending);
  row.nStatus = SyncStatus::kDownloadPending;
  if (!download) return;
  SyncFileItem fetched = row;
  fetched.strFileHash = task.strFilehash;
  fetched.ullFileSize = task.ullFilesize;
  ADD_Download(fetched, local, true, 0);
  Network::shareNetwork()->SendCallbackAction(TransDirection::Download, "reget");
}

bool SyncManager::completeSyncUpload(const TransTaskItem& handed) {
  auto& store = TransPortDB::shareTransPortDB();
  std::optional<SyncFileItem> committed;
  TransTaskItem task = handed;
  {
    std::unique_lock lock(*this);
    // A server move followed here takes the record along with the rows,
    // under this lock; the task was handed over before it, and may still
    // name the path they left. Looked for there, the row was missing, the
    // record was dropped, and the row at the new path waited for good with
    // nothing left to send it.
    const TransportItem record = store.Get_Upload(task.nIndex);
    if (record.nIndex > 0 && !record.strWebpath.empty()) task.strWebpath = record.strWebpath;
    // Read under the lock: an edit handled since the upload began has
    // changed the row.
    SyncFileItem row = syncdb_->get_single_file(task.strWebpath);
    if (row.nStatus == SyncStatus::kNotFound) return false;
    if (movedSinceCreated(task, record)) {
      if (followSentCopy(task, row)) {
        lock.unlock();
        const std::string followed = row.strWebPath;
        publishCommittedUpload(task, row, followed);
        return true;
      }
      NBLOG_INFO("library {}: {} went up at {}, moved here meanwhile; it is sent again",
                 nMountID_, task.strWebpath, task.strCreatedWebpath);
      // What the finish made there is the server's file of our content, at
      // a name the row's item has left: the feed may tell of it yet.
      if (!task.bDir && !task.strFilehash.empty() && !row.strUuidHash.empty()) {
        noteSentCopyLeftBehind(task.strCreatedWebpath, row.strUuidHash, task.strFilehash);
      }
      store.Update_UploadReset(task.nIndex, task.ullFilesize, task.ullLast);
      return true;
    }
    // The user's deletion was handled while the sent copy went up: it
    // stands, and the commit pass takes that copy off the server.
    if (row.nStatus == SyncStatus::kDeletedLocally) {
      store.Delete_Upload(task.nIndex);
      return true;
    }
    // A file whose rename or move here waits went up from where it went,
    // and an edit there since is sent again. Looked for at the row's path,
    // the sent copy was taken for an older one and dropped, and the row
    // waited for good with its rename behind it.
    // The file at the row's path is read once: its look answers both
    // whether it is there and what it holds now.
    CaseTwinsLook look;
    const std::string own = getnormalpath(task.strWebpath, look);
    std::string local = own;
    std::optional<SizeAndTime> now = own.empty() ? std::nullopt : sizeAndTimeOf(own, look);
    const bool ownThere = now.has_value();
    if (!now) {
      local = uploadReadsFrom(own);
      if (local.empty()) return true;  // no longer linked: the record is left as it is
      now = sizeAndTimeOf(local);
    }
    const bool taskIsRow = task.ullFilesize == row.ullFileSize && task.ullLast == row.ullLastTime;
    if (!now) {
      if (!taskIsRow) {
        NBLOG_INFO("{},{},{},{}", task.ullFilesize, row.ullFileSize, task.ullLast,
                   row.ullLastTime);
        store.Delete_Upload(task.nIndex);
        return true;
      }
    } else {
      const uint64_t size = now->size;
      const uint64_t mtime = now->mtime;
      // The echo of this very content, taken while the upload was out,
      // settled the row and gave the file the server's time: the file was
      // not edited, only re-timed by the engine. Taken for an edit, the row
      // waited with no hash, and another member's later version was then
      // met as a conflict the local file won: the older content went up
      // over it. So when a member's later version was told of next: taken
      // for an edit, the row waited to go up with no upload left to send
      // it, and refused their version's download for good.
      if (settledByEcho(task, row, size, mtime) || overtakenByServer(task, row, size, mtime)) {
        store.Update_UploadFinish(task.nIndex);
        SyncCache::shareSyncCache().addCacheFileKept(task.strTemppath, task.strFilehash,
                                                     task.keptCacheEntry);
        committed = row;
      } else if (!taskIsRow || size != task.ullFilesize || mtime != task.ullLast) {
        NBLOG_INFO("{},{},{},{},{},{},{}", task.strWebpath, task.ullFilesize, row.ullFileSize,
                   size, task.ullLast, row.ullLastTime, mtime);
        store.Update_UploadReset(task.nIndex, size, mtime);
        // The row took the sent copy's hash when the upload began; with the
        // newer size and time beside it, it would read as that content lying
        // here in sync, and our own upload's echo, or a server deletion,
        // would then settle or remove the newer file.
        row.ullFileSize = size;
        row.ullLastTime = mtime;
        row.strFileHash.clear();
        row.nStatus = SyncStatus::kUploadPending;
        syncdb_->update_file(row);
        return true;
      }
    }
    if (!committed) {
      commitSyncUpload(task, row);
      if (local != own || !ownThere) takeIdentityOfSentCopy(*this, task, row);
      committed = row;
    }
  }
  publishCommittedUpload(task, *committed, task.strWebpath);
  return true;
}

void SyncManager::publishCommittedUpload(const TransTaskItem& task, SyncFileItem& row,
                                         const std::string& webpath) {
  update_sync_item(row);
  if (row.nLock == kLockedHere) {
    HTTPEngine::setFileLock(UserData::shareUserData().userToken(), webpath, nMountID_, "lock", 0);
  }
  UserData::shareUserData().ClearTransCachePath(task.strTemppath);
}

// The upload named the path its file had when it began, and the server made
// the file there, in the folder a move of another member had just taken
// away, made again to hold it (or for a folder of ours sent first);
// following that move here took the file elsewhere. The server's
// place wins, as for any item of ours found there under another path: the
// file and its row go back to it, committed with the identity of the file
// made. Sent again at its new path, the content stood twice on both sides.
// Only while nothing else stands at the sent path here, the file still holds
// the sent content, and the server's file there is that content.
bool SyncManager::followSentCopy(const TransTaskItem& task, SyncFileItem& row) {
  const std::string& sentAt = task.strCreatedWebpath;
  const std::string& here = task.strWebpath;
  if (here == sentAt || task.strFilehash.empty() || task.bDir) return false;
  if (task.ullFilesize != row.ullFileSize || task.ullLast != row.ullLastTime) return false;
  if (syncdb_->get_single_file(sentAt).nStatus != SyncStatus::kNotFound) return false;
  if (linkfolder_.linkTypeByWebPath(here) != LinkType::kSync ||
      linkfolder_.linkTypeByWebPath(sentAt) != LinkType::kSync) {
    return false;
  }
  const std::string from = getnormalpath(here);
  const std::string to = getnormalpath(sentAt);
  if (from.empty() || to.empty() || !fileStillSent(from, task) || Util::existfile(to)) {
    return false;
  }
  const RetFileInfo there = askServerAbout(*this, sentAt);
  if (there.nStatusCode() != 200 || !there.pItem || there.pItem->bDir ||
      there.pItem->strHash.empty() || there.pItem->strFileHash != task.strFilehash) {
    return false;
  }
  if (!folderToFollowInto(sentAt, to)) return false;
  commitSyncUpload(task, row);
  syncdb_->update_uuidhash(here, there.pItem->strHash);
  NBLOG_INFO("library {}: {} went up at {}, moved here meanwhile; following it there",
             nMountID_, here, sentAt);
  receive_move(here, sentAt);
  // The row went back with the file; what the server holds at the path it
  // left is asked for, as nothing else would tell of it again. Another
  // member's rename of the file itself put their file there, and without a
  // row it never came down.
  deferCompareNow(here, false, row.strProperty);
  row = syncdb_->get_single_file(sentAt);
  return true;
}

void SyncManager::commitSyncUpload(const TransTaskItem& task, SyncFileItem& row) {
  TransPortDB::shareTransPortDB().Update_UploadFinish(task.nIndex);
  syncdb_->update_finish_content(task.strWebpath, task.strFilehash, task.ullFilesize, task.ullLast);
  update_parenttime(getParent(task.strWebpath));
  SyncCache::shareSyncCache().addCacheFileKept(task.strTemppath, task.strFilehash,
                                               task.keptCacheEntry);
  row.nStatus = SyncStatus::kSynced;
  row.strFileHash = task.strFilehash;
  row.ullFileSize = task.ullFilesize;
  row.ullLastTime = task.ullLast;
}

void SyncManager::UploadFinishOutFile(const TransTaskItem& task) {
  TransTaskItem done = task;
  done.nStatus = kTransFinished;
  done.ullOffset = done.ullFilesize;
  reportUpload(done);
  SyncFileItem row = syncdb_->get_single_file(task.strWebpath);
  const bool exists = row.nStatus != SyncStatus::kNotFound;
  if (task.bSync) {
    syncdb_->update_status(task.strWebpath, SyncStatus::kSynced);
    row.nStatus = SyncStatus::kSynced;
  } else if (task.nExpand == kFromHash) {
    queueCreatedFromHash(task, row, exists);
  } else {
    syncdb_->update_status(task.strWebpath, SyncStatus::kServerOnly);
    row.nStatus = SyncStatus::kServerOnly;
  }
  auto& store = TransPortDB::shareTransPortDB();
  store.Update_UploadFinish(task.nIndex);
  if (exists) update_sync_item(row);
  if (!task.bSync) {
    std::string webpath = task.strWebpath;
    if (store.checkInTaskUploadDirFinish(task.nMountid, webpath, task.strSavepath)) {
      transferNotice("[%@] 已上传完成", webpath);
    }
  }
}

void SyncManager::UploadError(const TransTaskItem& task, int64_t error,
                              const std::string& errormsg) {
  auto& store = TransPortDB::shareTransPortDB();
  const bool online = Util::islink();
  if (online && error != kServerBusy) {
    if (error == ServerError::kRefused && task.bSync) {
      refusedSyncUpload(task);
      reportUpload(task);
      return;
    }
    if (error == ServerError::kNoParent && task.bSync && !task.bDir &&
        remakeMissingFolder(task.strWebpath)) {
      store.Update_UploadNormal(task.nIndex, task.ullOffset);
      TransTaskItem waiting = task;
      waiting.nStatus = kTransWaiting;
      reportUpload(waiting);
      return;
    }
    reportUpload(task);
    store.Update_UploadOffset(task.nIndex, task.ullOffset);
    store.Update_UploadError(task.nIndex, error, errormsg);
    return;
  }
  if (online) NBLOG_WARN("error: 202 {}", task.strWebpath);
  store.Update_UploadNormal(task.nIndex, task.ullOffset);
  TransTaskItem waiting = task;
  waiting.nStatus = kTransWaiting;
  reportUpload(waiting);
}

// The server lacks the folder of an item that still stands in it here (a
// file going up, or an item moved into it): the folder was deleted there
// (a backup link keeps it here, and drops its rows), or its row was only
// made to stand for a parent the server was assumed to have. Nothing else would ever make it there again, and the
// item would fail for good; it goes up first, and the item after it. A
// folder still recorded in sync waits for the server's deletion or move
// to arrive, which decides what becomes of it.
bool SyncManager::remakeMissingFolder(const std::string& webpath) {
  const std::string parent = getParent(webpath);
  if (parent.empty() || isigonore(parent)) return false;
  local::ControlHold hold(*this);
  const std::string item = getnormalpath(webpath);
  const std::string folder = getnormalpath(parent);
  if (item.empty() || folder.empty() || !Util::existfile(item) || !Util::isdir(folder)) {
    return false;
  }
  // The folder (or one above it) came here by a rename or move still
  // waiting for the server, which holds it under the old name: made again
  // at the new one, it took the name the waiting call then found taken, so
  // the server's folder was deleted and ours went up as new, and what other
  // members had put in it meanwhile, not yet down here, went to the recycle
  // bin. The item waits for that call, which brings the folder there.
  if (belowWaitingMove(item)) return false;
  SyncFileItem row = syncdb_->get_single_file(parent);
  if (row.nStatus == SyncStatus::kNotFound) {
    local::addLocalRow(*this, parent, folder, true, 0, Util::filemodifytime(folder));
    return true;
  }
  if (!row.bDir || row.nStatus != SyncStatus::kServerOnly) return false;
  row.strUuidHash.clear();
  row.nStatus = SyncStatus::kUploadPending;
  syncdb_->update_file(row);
  local::queueUpload(*this, row, folder);
  return true;
}

// The server will not take the member's edit and its own version comes
// down over the path: the edit is kept beside it first.
// A copy of content the server already holds at the path would only stand
// beside the file as a second one, on both sides: the reset finds the two
// alike and settles the row.
void SyncManager::refusedSyncUpload(const TransTaskItem& task) {
  TransPortDB::shareTransPortDB().Delete_Upload(task.nIndex);
  const std::string sentFrom = getnormalpath(task.strWebpath);
  const bool alreadyThere = !sentFrom.empty() && sentContentStandsThere(*this, task, sentFrom);
  std::lock_guard lock(*this);
  const SyncFileItem row = syncdb_->get_single_file(task.strWebpath);
  const std::string local = getnormalpath(task.strWebpath);
  if (!task.bDir && !alreadyThere && row.nStatus != SyncStatus::kNotFound && !local.empty() &&
      Util::isfile(local)) {
    local::readOnlyConflictCopy(*this, local, row);  // resets the path once the copy is made
    return;
  }
  reset_sync(task.strWebpath, task.bDir, true);
}

}  // namespace nb
