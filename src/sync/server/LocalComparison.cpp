// The three-way comparison of a server entry, the row recorded at the last
// sync and the local item. A local file counts as unchanged when its size
// and whole-second modification time equal its row's; content hashes are
// computed only where the user asked for the server's version or a caller
// asks for a check. The caller holds controllock.
#include "foundation/util/FileStamp.h"
#include "foundation/util/UtilFiles.h"
#include "stores/syncdb/SyncStatus.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"
#include "sync/local/IgnoreRules.h"
#include "sync/local/LocalSteps.h"
#include "sync/server/CacheFetchLimit.h"

namespace nb {

namespace {

struct LocalItem {
  bool exists = false;
  bool dir = false;
  uint64_t size = 0;  // 0 for a folder
  uint64_t mtime = 0;
};

// A regular file (the usual case, once per compared row) is read with one
// lstat, which for it says what the four looks below would; anything else
// (a folder, a link) is read as they read it, following links.
LocalItem readLocal(const std::string& path) {
  LocalItem item;
  if (path.empty()) return item;
  if (const auto stamp = fileStampOf(path)) {
    const int64_t seconds = stamp->modifiedNs / 1'000'000'000;
    item.exists = true;
    item.size = stamp->size;
    item.mtime = seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
    return item;
  }
  if (!Util::existfile(path)) return item;
  item.exists = true;
  item.dir = Util::isdir(path);
  item.size = item.dir ? 0 : Util::filesize(path);
  item.mtime = Util::filemodifytime(path);
  return item;
}

void takeEditorAndProperty(SyncFileItem& row, const CompareItem& item) {
  row.nLastID = item.nLastMemberID;
  row.strLastName = item.strLastMemberName;
  row.strProperty = item.strPropertys;
}

// A backup link only records the server's side: the row takes the entry's
// content and time and stays on the server.
void recordServerOnly(SyncFileItem& row, const CompareItem& item) {
  row.strFileHash = item.strFileHash;
  row.ullFileSize = item.ullFileSize;
  row.ullLastTime = item.ullWebLastTime;
  row.nStatus = SyncStatus::kServerOnly;
}

}  // namespace

void SyncManager::update_copylist_lasttime(const std::string& webpath, uint64_t lasttime) {
  std::lock_guard lock(listsMutex_);
  copylist_.updateLastTime(webpath, lasttime);
}

// Gives the local file the given times, and the row the time read back.
// Setting them raises a file event of its own, which must read as the
// engine's write: handled after a newer server version met the same file in
// the same comparison, it found the size the row now takes from the server
// and sent the local copy up over that version.
void SyncManager::setLocalTimes(SyncFileItem& row, const std::string& local, uint64_t created,
                                uint64_t modified) {
  Util::setfilecreatetime(local, created);
  Util::setfilemodifytime(local, modified);
  const LocalItem now = readLocal(local);
  row.ullLastTime = now.mtime;
  set_add_filelistinfo(row.strWebPath, now.size, row.ullLastTime);
}

void SyncManager::compare_data(SyncFileItem& row, const CompareItem& item, bool comparenow) {
  const std::string& path = row.strWebPath;
  const std::string local = getnormalpath(path);
  // A link to a file (or to nothing) is the user's own, as local events
  // take it: the server's item is neither placed over it nor fed from it.
  if (local.empty() || isigonore(path) || local::isFileLink(local)) {
    const bool cached = cachefolder_.checkByWebPath(path) >= 1;
    row.nStatus = !cached                                 ? SyncStatus::kServerOnly
                  : item.ullFileSize < kCacheFetchLimit  ? SyncStatus::kDownloadPending
                                                          : SyncStatus::kSynced;
    row.ullFileSize = item.ullFileSize;
    row.strFileHash = item.strFileHash;
    row.ullLastTime = item.ullWebLastTime;
    takeEditorAndProperty(row, item);
    syncdb_->update_file(row);
    return;
  }
  const LocalItem found = readLocal(local);
  const bool backup = linkfolder_.linkTypeByWebPath(path) == LinkType::kBackup;
  if (!found.exists) {
    compareMissing(row, item, local, backup, comparenow);
  } else if (found.dir) {
    row.ullLastTime = found.mtime;
    row.nStatus = SyncStatus::kSynced;
    takeEditorAndProperty(row, item);
    syncdb_->update_file(row);
    syncdb_->updateVersionTimeByWebpath(path, ullCompareTime);
  } else if (found.size == row.ullFileSize && found.mtime == row.ullLastTime &&
             !editedInRecordedSecond(row, local)) {
    compareUnchanged(row, item, local, backup);
  } else {
    compareChanged(row, item, local, found.size, found.mtime, backup);
  }
}

// Cases A1-A3: the local file is as the row recorded it.
void SyncManager::compareUnchanged(SyncFileItem& row, const CompareItem& item,
                                   const std::string& local, bool backup) {
  const std::string& path = row.strWebPath;
  const uint64_t mtime = row.ullLastTime;
  bool versioned = false;
  if (item.strFileHash == row.strFileHash) {
    setLocalTimes(row, local, item.ullCreatorTime, item.ullWebLastTime);
    row.nStatus = SyncStatus::kSynced;
    versioned = true;
  } else if (overwrite_.checkNode(path)) {
    if (Util::getfilehash(local) == item.strFileHash) {
      setLocalTimes(row, local, item.ullCreatorTime, item.ullWebLastTime);
      row.strFileHash = item.strFileHash;
      row.ullFileSize = item.ullFileSize;
      row.nStatus = SyncStatus::kSynced;
      versioned = true;
    } else {
      row.strFileHash = item.strFileHash;
      row.ullFileSize = item.ullFileSize;
      row.ullLastTime = mtime;
      row.nStatus = SyncStatus::kDownloadPending;
    }
  } else {
    // The local side wins until its pending upload completes.
    if (SyncStatus::isUploadPending(row.nStatus)) return;
    row.ullFileSize = item.ullFileSize;
    row.strFileHash = item.strFileHash;
    row.ullLastTime = mtime;
    row.nStatus = SyncStatus::kDownloadPending;
    if (backup) recordServerOnly(row, item);
    versioned = backup;
  }
  takeEditorAndProperty(row, item);
  syncdb_->update_file(row);
  if (versioned) syncdb_->updateVersionTimeByWebpath(path, ullCompareTime);
  noteDownloadBase(row, local);
}

// Cases B1-B3: the local file was changed since the row was recorded.
void SyncManager::compareChanged(SyncFileItem& row, const CompareItem& item,
                                 const std::string& local, uint64_t size, uint64_t mtime,
                                 bool backup) {
  const std::string& path = row.strWebPath;
  bool versioned = false;
  if (overwrite_.checkNode(path)) {
    if (Util::getfilehash(local) == item.strFileHash) {
      setLocalTimes(row, local, item.ullCreatorTime, item.ullWebLastTime);
      row.strFileHash = item.strFileHash;
      row.ullFileSize = size;
      row.nStatus = SyncStatus::kSynced;
    } else {
      row.strFileHash = item.strFileHash;
      row.ullFileSize = item.ullFileSize;
      row.ullLastTime = mtime;
      row.nStatus = SyncStatus::kDownloadPending;
      if (backup) recordServerOnly(row, item);
    }
    versioned = row.nStatus != SyncStatus::kDownloadPending;
  } else if (mtime == row.ullLastTime && row.nStatus == SyncStatus::kDownloadPending &&
             !editedInRecordedSecond(row, local)) {
    row.strFileHash = item.strFileHash;
    row.ullFileSize = item.ullFileSize;
    row.ullLastTime = mtime;
  } else {
    if (SyncStatus::isUploadPending(row.nStatus)) return;
    row.ullFileSize = size;
    row.ullLastTime = mtime;
    row.strFileHash.clear();
    row.nStatus = SyncStatus::kUploadPending;
    if (backup) {
      recordServerOnly(row, item);
      // The file here has the size and time of the version told of: it is
      // that version, as unchanged by the test every comparison makes (our
      // own later upload, told of after the feed's word of an earlier one
      // of ours had left the row recording that one as the server's alone).
      // Kept as the server's alone, the row was never taken back in sync,
      // and a rename of the file here went up as a new file while the
      // server kept its copy at the old name.
      if (size == item.ullFileSize && mtime == item.ullWebLastTime) {
        row.nStatus = SyncStatus::kSynced;
      }
    }
    versioned = backup;
  }
  takeEditorAndProperty(row, item);
  syncdb_->update_file(row);
  if (versioned) syncdb_->updateVersionTimeByWebpath(path, ullCompareTime);
  noteDownloadBase(row, local);
}

// No local item at the row's path.
void SyncManager::compareMissing(SyncFileItem& row, const CompareItem& item,
                                 const std::string& local, bool backup, bool comparenow) {
  // The item waits here for its rename or move to reach the server, the
  // entry tells of it as it stood (the word of our own upload, say). Kept
  // for the server alone, it read as another member's version: the retry
  // sent our file up as new and the server kept it at both names.
  const bool sameItem = row.strUuidHash.empty() || item.strHash.empty() ||
                        row.strUuidHash == item.strHash;
  if (backup && row.nStatus == SyncStatus::kSynced && !row.bDir && sameItem &&
      row.strFileHash == item.strFileHash && check_movelist(local)) {
    takeEditorAndProperty(row, item);
    syncdb_->update_file(row);
    return;
  }
  if (backup) {
    recordServerOnly(row, item);
    takeEditorAndProperty(row, item);
    syncdb_->update_file(row);
    syncdb_->updateVersionTimeByWebpath(row.strWebPath, ullCompareTime);
    return;
  }
  // The server deleted the item whose rename or move waits here, and the
  // entry is other content made at its path since: it comes down, and the
  // waiting rename then finds the old name taken and sends ours up as new.
  // Left waiting too, the row went with the deletion and that content
  // never came down.
  const bool madeAnew =
      row.nStatus == SyncStatus::kRemovedOnServer && row.strFileHash != item.strFileHash;
  if (check_movelist(local) && !madeAnew) {
    // The item waits here for its rename or move to reach the server. A
    // re-read's mark is settled all the same, since the server still holds
    // the item: left, the end of the re-read dropped the row, the retry
    // found none and sent the item up as new, and the server's item at the
    // old name never came down again. So for a row the server removed
    // earlier in the feed, now back (another member deleted and restored
    // the item while the rename waited): left at its mark, the commit
    // dropped the row, and the restored item never came down nor went with
    // the rename. Another item made at the path since is not the renamed one.
    const bool marked = row.nStatus == SyncStatus::kResetMark ||
                        (row.nStatus == SyncStatus::kRemovedOnServer && sameItem);
    if (marked && (row.bDir || row.strFileHash == item.strFileHash)) {
      syncdb_->update_status(row.strWebPath, SyncStatus::kSynced);
    }
    // A row still waiting for its download records the server's content
    // to come, which the file renamed here never held: a newer version
    // replaces the one awaited. Kept, the older version's download, still
    // under way, landed at the name the file had left as in sync, and the
    // newer one, told of already, never came down.
    if (row.nStatus == SyncStatus::kDownloadPending && !row.bDir &&
        row.strFileHash != item.strFileHash) {
      row.ullFileSize = item.ullFileSize;
      row.strFileHash = item.strFileHash;
      takeEditorAndProperty(row, item);
      syncdb_->update_file(row);
    }
    return;
  }
  // An edit here still waiting to go up, its file gone from the path: the
  // user renamed, moved or deleted it and the event is on its way, or the
  // scan marks it deleted. As for a file still here, the local side wins
  // until its upload completes. Turned into a download, the row forgot the
  // edit but kept its time: a rename here took row and download along to
  // the file's new place, where the copy found the file as recorded and
  // went over the edit.
  if (SyncStatus::isUploadPending(row.nStatus)) return;
  // Unchanged on the server and gone here: a local deletion the scan marks.
  // Not so for a row the server removed earlier in the feed: the entry is
  // the item back again (restored, or made anew with the same times), the
  // scan marks no deletion for such a row, and left at its mark the commit
  // dropped the row while the server kept the item, which never came down.
  if (row.ullLastTime == item.ullWebLastTime && row.strFileHash == item.strFileHash &&
      !comparenow && row.nStatus != SyncStatus::kResetMark &&
      row.nStatus != SyncStatus::kRemovedOnServer) {
    return;
  }
  const SyncFileItem before = row;
  row.ullFileSize = item.ullFileSize;
  row.strFileHash = item.strFileHash;
  row.nStatus = SyncStatus::kDownloadPending;
  takeEditorAndProperty(row, item);
  syncdb_->update_file(row);
  weighFileBehindMove(before, row, local);
}

bool SyncManager::compare_file(const std::string& fullpath, SyncFileItem& row, bool bCheck,
                               bool bNeedOverwrite) {
  const LocalItem found = readLocal(fullpath);
  if (!found.exists) return false;
  const std::string& path = row.strWebPath;
  // A row waiting for its download records the server's size and time, not
  // a local copy's: a file that only shares them (the server's copy of our
  // own upload carries our file's time) is checked by content when asked.
  // Taken as matching, the row stayed waiting with no download queued, as
  // the copy is already here, and nothing ever settled it.
  const bool checkContent = bCheck && bNeedOverwrite && !found.dir &&
                            row.nStatus == SyncStatus::kDownloadPending;
  if (row.ullFileSize == found.size && !row.strFileHash.empty() &&
      row.ullLastTime == found.mtime && !checkContent) {
    if (row.nStatus != SyncStatus::kDeletedLocally) return true;
    // Deleted here, then back as it was: it goes to the server again.
    row.nStatus = SyncStatus::kUploadPending;
    syncdb_->update_status(path, row.nStatus);
    return false;
  }
  if (bNeedOverwrite && !found.dir && (bCheck || overwrite_.checkNode(path))) {
    const std::string hash = Util::getfilehash(fullpath).value_or("");
    if (hash != row.strFileHash) {
      row.ullLastTime = found.mtime;
      syncdb_->update_lasttime(path, found.mtime);
    } else if (row.nStatus == SyncStatus::kDownloadPending) {
      // The server's content is already here: only the times are taken.
      setLocalTimes(row, fullpath, row.ullCreatorTime, row.ullLastTime);
      row.bDir = false;
      row.ullFileSize = found.size;
      row.strFileHash = hash;
      row.nStatus = SyncStatus::kSynced;
      syncdb_->update_file(row);
      syncdb_->updateVersionTimeByWebpath(path, ullCompareTime);
      return true;
    }
  }
  if (found.dir && row.strFileHash.empty()) {
    // Deleted here, then made again before the commit: kept at its mark,
    // the commit deleted on the server the folder the user has here.
    if (row.nStatus == SyncStatus::kDeletedLocally) {
      row.nStatus = SyncStatus::kUploadPending;
      syncdb_->update_status(path, row.nStatus);
      return false;
    }
    if (row.nStatus != SyncStatus::kDownloadPending) return false;
    row.ullLastTime = found.mtime;
    row.bDir = true;
    row.ullFileSize = 0;
    row.nStatus = SyncStatus::kSynced;
    syncdb_->update_file(row);
    syncdb_->updateVersionTimeByWebpath(path, ullCompareTime);
    return true;
  }
  if (bNeedOverwrite && row.nStatus == SyncStatus::kDownloadPending) {
    row.ullLastTime = found.mtime;
    syncdb_->update_lasttime(path, found.mtime);
    noteDownloadBase(row, fullpath);
    return false;
  }
  row.bDir = found.dir;
  row.ullFileSize = found.size;
  row.ullLastTime = found.mtime;
  // The hash named the content the row recorded before (the copy an upload
  // began to send, say). Kept beside the edit's size and time, it read as
  // that content lying here in sync: our upload's echo settled the row, and
  // a newer server version then came down over the edit.
  row.strFileHash.clear();
  row.nStatus = SyncStatus::kUploadPending;
  syncdb_->update_file(row);
  return false;
}

bool SyncManager::compare_modify(const std::string& fullpath, SyncFileItem& row) {
  const std::string& path = row.strWebPath;
  const LocalItem found = readLocal(fullpath);
  // Moved or deleted since the caller looked: no edit to record, and the
  // event of that move or deletion is on its way. Recorded, the row took
  // no size, time nor hash.
  if (!found.exists) return true;
  if (row.bDir) {
    if (found.mtime != row.ullLastTime) {
      row.ullLastTime = found.mtime;
      syncdb_->update_lasttime(path, found.mtime);
    }
    return true;
  }
  if (found.size == row.ullFileSize && found.mtime == row.ullLastTime &&
      !row.strFileHash.empty()) {
    if (row.nStatus == SyncStatus::kDownloadPending) {
      row.nStatus = SyncStatus::kSynced;
      syncdb_->update_status_versiontime(path, row.nStatus, ullCompareTime);
    } else if (row.nStatus == SyncStatus::kRemovedOnServer ||
               row.nStatus == SyncStatus::kDeletedLocally) {
      row.nStatus = SyncStatus::kUploadPending;
      syncdb_->update_status(path, row.nStatus);
    }
    return true;
  }
  row.ullFileSize = found.size;
  row.ullLastTime = found.mtime;
  row.strFileHash.clear();
  row.nStatus = SyncStatus::kUploadPending;
  syncdb_->update_file(row);
  forgetDownloadBase(path);
  return false;
}

}  // namespace nb
