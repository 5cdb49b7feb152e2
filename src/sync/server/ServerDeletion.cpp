// Server deletions reach the local tree at the commit: only local copies
// that are exactly what their rows recorded go (to the Trash when the user
// wants it, their content kept in the content cache); a file edited since,
// or one the engine never recorded, stays. The caller holds controllock.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/app/AppState.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "platform/Log.h"
#include "stores/cache/SyncCache.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"
#include "sync/links/CaseTwins.h"
#include "sync/links/PathMatch.h"
#include "sync/local/IgnoreRules.h"
#include "sync/local/LocalSteps.h"
#include "sync/local/ReadOnlyConflict.h"
#include "sync/operations/Network.h"

namespace nb {

namespace {

namespace fs = std::filesystem;

bool removeLocal(const std::string& local) {
  const bool trash = Util::getAppDelegate()->bRecyclebin();
  const bool removed = trash ? Util::deletefile2recyclebin(local) : Util::deletefile(local);
  if (!removed) NBLOG_ERROR("cannot remove {} removed on the server", local);
  return removed;
}

// A file of the row at `webpath` that the server deleted. The record of our
// own write there (the times a comparison gave the file) would outlive it: a
// new file made there in the same second with the same size, before the
// watcher told of this removal, read as that write and never got a row.
bool removeDeletedFile(SyncManager& manager, const std::string& local,
                       const std::string& webpath) {
  if (!removeLocal(local)) return false;
  manager.forgetOwnWrite(webpath);
  return true;
}

// A local file as its row recorded it. A row waiting for download holds the
// server's size, so only its time tells.
bool matchesRow(const std::string& local, const SyncFileItem& row) {
  if (row.nStatus == SyncStatus::kNotFound) return false;
  if (Util::filemodifytime(local) != row.ullLastTime) return false;
  return row.nStatus == SyncStatus::kDownloadPending || Util::filesize(local) == row.ullFileSize;
}

}  // namespace

void SyncManager::deferCompareNow(const std::string& webpath, bool dir,
                                  const std::string& property, const std::string& identity,
                                  bool fetch) {
  deferredCompares_.push_back({webpath, dir, property, identity, fetch});
}

void SyncManager::apply_delfile(const SyncFileItem& row) {
  const std::string& path = row.strWebPath;
  Network::shareNetwork()->ClearTrans(path, nMountID_, TransDirection::Both);
  if (isigonore(path)) {
    deferCompareNow(path, false, row.strProperty);
    return;
  }
  auto& transfers = TransPortDB::shareTransPortDB();
  const std::string local = getnormalpath(path);
  if (local.empty()) {
    syncdb_->del_file(path);
    transfers.RemoveWebpathUnFinish(nMountID_, path);
    return;
  }
  if (linkfolder_.linkTypeByWebPath(path) == LinkType::kBackup) {
    syncdb_->del_file(path);
    return;
  }
  if (Util::isfile(local) && Util::filesize(local) == row.ullFileSize &&
      Util::filemodifytime(local) == row.ullLastTime) {
    SyncCache::shareSyncCache().addCacheFileByPath(local, row.strFileHash);
    removeDeletedFile(*this, local, path);
  } else if (Util::isfile(local) && local::refusedEditKeptAside(*this, local)) {
    // An edit refused here, whose conflict copy keeps it: the file only
    // waited for the server's version, which the deletion took.
    removeDeletedFile(*this, local, path);
  }
  update_parenttime(getParent(path));
  if (Util::existfile(local) || Util::checklinkdir(local)) return;  // edited: stays at 6
  syncdb_->del_file(path);
  transfers.RemoveWebpathUnFinish(nMountID_, path);
}

void SyncManager::apply_deldir(const SyncFileItem& row) {
  const std::string& path = row.strWebPath;
  const std::string local = getnormalpath(path);
  if (local.empty()) {
    syncdb_->del_dir(path);
    return;
  }
  if (Util::isdir(local)) {
    if (linkfolder_.linkTypeByWebPath(path) == LinkType::kBackup) {
      // A backup keeps its folder here and forgets what the server had,
      // but not work on its way up inside (a folder moved in meanwhile):
      // its rows gone, the upload landed with none, the feed's word of it
      // made a row for the server alone, and a rename here then went up as
      // new files while the server kept them at the old name.
      if (!syncdb_->is_upload_by_path(path) || !resendHoldingWork(row)) syncdb_->del_dir(path);
    } else if (!resendHoldingWork(row)) {
      movetocache(local);
      // Names the engine never sends (a repository, keys, a draft the
      // server refuses) exist only here, as does what the member made where
      // it may add nothing: the server's deletion takes its own files and
      // leaves the folder with them, at 6 as an edited file.
      if (localHolding(local) == LocalHolding::kRecorded) {
        removeLocal(local);
      } else {
        removeRecordedFiles(local);
        forgetRowsWithNothingHere(path);
      }
    }
  }
  update_parenttime(getParent(path));
  if (Util::existfile(local) || Util::checklinkdir(local)) return;
  syncdb_->del_dir(path);
  TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, path);
}

bool SyncManager::resendHoldingWork(const SyncFileItem& folder) {
  const std::string local = getnormalpath(folder.strWebPath);
  if (local.empty() || !Util::isdir(local)) return false;
  if (!syncdb_->is_upload_by_path(folder.strWebPath) &&
      localHolding(local) != LocalHolding::kWork) {
    return false;
  }
  // Where the member may add nothing, the server would refuse the folder
  // made again, and with it everything sent into it: its files in sync
  // here, no longer known to any row, then stayed for good beside the work
  // as copies of what the server deleted.
  if (!getFilePropertyForUpload(folder.strWebPath)) return false;
  // Moved out of the linked folders rather than deleted: the server keeps
  // at the new place what the rows recorded here. Sent again with the work,
  // those files stood twice on the server; they go as a deletion takes
  // them, and only the work goes up into the folder made anew.
  if (movedOutOfLinks(folder.strWebPath)) {
    movetocache(local);
    if (removeRecordedFiles(local, true)) return false;
  }
  resendFolder(folder);
  return true;
}

bool SyncManager::movedOutOfLinks(const std::string& webpath) const {
  const std::string lower = lowercaseString(webpath);
  return std::ranges::any_of(movedOutOfLinks_, [&](const std::string& moved) {
    return lowerWebPathInFolder(lower, lowercaseString(moved));
  });
}

// The server deleted the folder with all it held, and it stands there again
// (made anew by another member, or by an upload of ours into it) before the
// commit settled that deletion. Its row follows the server again, so the
// commit never would: the rows below went on claiming, in sync, items the
// deletion took, and a new local item inside them was sent into a folder
// the server did not have, without end. The work still here goes up again
// with everything of it; without any, the in-sync rows below are the
// server's deletion, and their unchanged local copies go at the commit.
// A row kept for the server alone with nothing here (a bare one the feed
// made to hold an entry) stood for an item the deletion took as well: the
// commit passes such rows by, and it went on with the folder's later
// renames, a row for what neither side had.
void SyncManager::settleFolderBack(const SyncFileItem& folder) {
  const std::string local = getnormalpath(folder.strWebPath);
  if (local.empty() || !Util::isdir(local) || resendHoldingWork(folder)) return;
  for (const SyncFileItem& row : syncdb_->get_all(folder.strWebPath)) {
    if (row.strWebPath.size() <= folder.strWebPath.size()) continue;
    if (row.nStatus == SyncStatus::kSynced) {
      syncdb_->update_status(row.strWebPath, SyncStatus::kRemovedOnServer);
    } else if (row.nStatus == SyncStatus::kServerOnly) {
      const std::string there = getnormalpath(row.strWebPath);
      if (!there.empty() && !Util::existfile(there)) syncdb_->del_file(row.strWebPath);
    }
  }
}

// The server lost a folder that still holds the user's work: the folder is
// created there again and everything of it still here goes with it, its
// in-sync files too (the server's copies went with the folder). Uploads
// queued before were aimed at a folder that no longer exists; they are
// queued again in order, each folder before what it holds. Rows whose item
// is gone here have nothing left to send.
void SyncManager::resendFolder(const SyncFileItem& folder) {
  const std::string& path = folder.strWebPath;
  Network::shareNetwork()->ClearTrans(path, nMountID_, TransDirection::Both);
  auto& transfers = TransPortDB::shareTransPortDB();
  transfers.RemoveWebpathUnFinish(nMountID_, path);
  // Rows in 6 or 7 below are left to their own settling.
  std::vector<SyncFileItem> rows = syncdb_->get_all(path);
  rows.insert(rows.begin(), folder);
  std::ranges::stable_sort(rows, {}, [](const SyncFileItem& row) { return lowercaseString(row.strWebPath); });
  bool queued = false;
  for (SyncFileItem& row : rows) {
    if (isigonore(row.strWebPath)) continue;
    const std::string local = getnormalpath(row.strWebPath);
    if (local.empty()) continue;
    if (row.bDir ? !Util::isdir(local) : !Util::isfile(local)) {
      if (row.bDir ? Util::checklinkdir(local) : Util::existfile(local)) continue;
      row.bDir ? syncdb_->del_dir(row.strWebPath) : syncdb_->del_file(row.strWebPath);
      continue;
    }
    // The row may carry the spelling of a server item it met by name in
    // another letter case, which the deletion took: sent under it, the item
    // stood so on the server while here it kept its own name, and the store,
    // blind to case, held the two for one in sync for good.
    if (const std::string here = getrelativepath(local);
        here != row.strWebPath && equalsNoCase(here, row.strWebPath)) {
      row.strWebPath = here;
    }
    const uint64_t lasttime = Util::filemodifytime(local);
    const uint64_t size = Util::filesize(local);
    if (!row.bDir && (row.ullLastTime != lasttime || row.ullFileSize != size)) {
      row.ullLastTime = lasttime;
      row.ullFileSize = size;
      row.strFileHash.clear();
    }
    row.strUuidHash.clear();
    row.nStatus = SyncStatus::kUploadPending;
    syncdb_->update_file(row);
    queued = Add_Upload(row, local, true, row.strWebPath) || queued;
  }
  if (queued) Network::shareNetwork()->SendCallbackAction(TransDirection::Upload, "reget");
}

// Every file under the folder as its row recorded it gives kRecorded, or
// kRecordedAndIgnored when names the ignore rules refuse are there too;
// anything else is work to keep. A link to a file (or to nothing) is never
// sent, as an ignored name: taken for work, it sent the folder and its
// recorded files up again, undoing the other member's deletion. A link to
// a folder stays work: the engine syncs what it holds as a folder's, and
// this walk does not look inside.
SyncManager::LocalHolding SyncManager::localHolding(const std::string& folder) {
  std::error_code ec;
  bool ignored = false;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return LocalHolding::kWork;
    const std::string entry = it->path().string();
    const std::string webpath = getrelativepath(entry);
    if (webpath.empty()) return LocalHolding::kWork;
    if (isigonore(webpath) || local::isFileLink(entry)) {
      ignored = true;
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return LocalHolding::kWork;
    if (!matchesRow(entry, syncdb_->get_single_file(webpath))) return LocalHolding::kWork;
  }
  if (ec) return LocalHolding::kWork;
  return ignored ? LocalHolding::kRecordedAndIgnored : LocalHolding::kRecorded;
}

// Removes the recorded files under the folder with their rows, and the
// folders left empty by that; ignored names and what holds them stay.
// Whether the folder itself is empty afterwards.
bool SyncManager::removeRecordedFiles(const std::string& folder, bool keepWaiting) {
  std::error_code ec;
  bool empty = true;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().string();
    const std::string webpath = getrelativepath(entry);
    const fs::file_status status = it->symlink_status(ec);
    if (ec || webpath.empty() || isigonore(webpath)) {
      ec.clear();
      empty = false;
    } else if (fs::is_directory(status)) {
      std::error_code removed;
      if (removeRecordedFiles(entry, keepWaiting) && fs::remove(entry, removed)) {
        syncdb_->del_dir(webpath);
      } else {
        // The server's deletion took this folder too: kept for what only
        // exists here, it stays at 6 as the folder above does, rather than
        // in sync with a folder the server no longer has.
        if (syncdb_->get_single_file(webpath).nStatus == SyncStatus::kSynced) {
          syncdb_->update_status(webpath, SyncStatus::kRemovedOnServer);
        }
        empty = false;
      }
    } else if (const SyncFileItem row = syncdb_->get_single_file(webpath);
               fs::is_regular_file(status) && matchesRow(entry, row) &&
               !(keepWaiting && SyncStatus::isUploadPending(row.nStatus)) &&
               removeDeletedFile(*this, entry, webpath)) {
      syncdb_->del_file(webpath);
      TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, webpath);
    } else {
      empty = false;
    }
  }
  return empty && !ec;
}

// The walk of a kept folder only meets what stands here: a row below it whose
// item never came down (the server made and deleted it between two looks)
// was never reached, and claimed for good an item the server no longer has.
void SyncManager::forgetRowsWithNothingHere(const std::string& folder) {
  for (const SyncFileItem& row : syncdb_->get_below(folder)) {
    const std::string local = getnormalpath(row.strWebPath);
    if (local.empty() || Util::existfile(local) || Util::checklinkdir(local)) continue;
    syncdb_->del_file(row.strWebPath);
    TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, row.strWebPath);
  }
}

}  // namespace nb
