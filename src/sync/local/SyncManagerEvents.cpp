// The sync manager's side of folder watching: the handlers of an added,
// deleted or changed local item, the rescan a watcher asks for when events
// were lost, and the recent-event lists that recognise the engine's own
// work. Renames and moves are in LocalMoves.cpp.

#include <algorithm>

#include "api/session/UserData.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/FileStamp.h"
#include "foundation/util/UtilFiles.h"
#include "platform/Log.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"
#include "sync/local/LocalSteps.h"
#include "sync/local/ReadOnlyConflict.h"
#include "sync/operations/Network.h"
#include "sync/operations/PageNotices.h"

namespace nb {
namespace {

bool found(const SyncFileItem& row) { return row.nStatus != SyncStatus::kNotFound; }

// Every proper ancestor of the web path, from the top ("a/b/c": a, a/b).
std::vector<std::string> ancestorsOf(const std::string& webpath) {
  std::vector<std::string> folders;
  for (size_t slash = webpath.find('/'); slash != std::string::npos;
       slash = webpath.find('/', slash + 1)) {
    folders.push_back(webpath.substr(0, slash));
  }
  return folders;
}

// An edit of the file at `path`, weighed against `row`: sent up, with the
// row's earlier upload dropped, unless the file is as the row recorded it.
bool sendEdit(SyncManager& m, const std::string& path, SyncFileItem& row) {
  if (m.compare_modify(path, row)) return true;
  local::dropTransfers(m, row.strWebPath);
  local::queueUpload(m, row, path);
  sendUpdateFileInfo(m, row);
  return true;
}

}  // namespace

bool SyncManager::eventadd(const std::string& path) {
  if (local::ignoredLocal(*this, path) || !Util::existfile(path)) return false;
  if (local::isFileLink(path) || local::leadsToAncestor(path)) return false;
  const std::string p = local::fixSpaces(path);
  const std::string w = getrelativepath(p);
  if (w.empty()) return false;
  SyncFileItem r = syncdb_->get_single_file(w);
  if (local::twinOfDeletion(r, w) || local::skippedCaseTwin(*this, p, w, r)) return false;
  if (respelledHere(p, w, r)) return true;
  // A folder deleted here, its deletion not sent yet, made again under
  // another letter case: the store found its row through letter case alone.
  // Taken back as it stood, the folder went up (or stayed there) under the
  // spelling the user had deleted, and the server kept that name for good.
  // One never on the server has nothing there to rename, so the row takes
  // the new spelling; one in sync is taken back and given the new letter
  // case as a rename, while what it held stays deleted. Taken back in sync:
  // a withdrawn deletion leaves a row waiting to go up, and a folder's
  // rename waits for that, which nothing brings about for a folder the
  // server holds once the feed has told of it.
  // One whose creation is still out may be on the server by now, under
  // the deleted spelling: taken for one never there, its row took the new
  // spelling, the late answer then marked that row in sync, and the server
  // kept the old name for good. It is taken back waiting to go up, as it
  // stood before the deletion, and renamed as a new folder whose creation
  // is out is: the rename waits for the creation's end.
  if (found(r) && r.bDir && r.nStatus == SyncStatus::kDeletedLocally && r.strWebPath != w) {
    if (r.strUuidHash.empty() && Network::shareNetwork()->uploadRunning(nMountID_, r.strWebPath)) {
      syncdb_->reset_del(r.strWebPath);
      r = syncdb_->get_single_file(w);
      if (respelledHere(p, w, r)) return true;
    } else if (r.strUuidHash.empty()) {
      placeRows(r.strWebPath, w);
      r = syncdb_->get_single_file(w);
    } else {
      syncdb_->update_status(r.strWebPath, SyncStatus::kSynced);
      r = syncdb_->get_single_file(w);
      if (respelledHere(p, w, r)) return true;
    }
  }
  // Made in a folder whose own rename or move here waits for the server:
  // its upload made the folder at the new name there first, the rename
  // then found that name taken, and the folder went up as new while the
  // server's one was deleted, with the edits other members had made in it
  // that never came down. The walk of the folder once its rename settles
  // (through, or gone up as new) takes the item in.
  if (!found(r) && belowWaitingMove(p)) {
    noteEditBehindMove(p);
    return false;
  }
  const bool dir = Util::isdir(p);
  // An item of another kind than the row's, at the old name of a rename or
  // move still waiting: the row stands for the item that left, which the
  // entry has yet to send. Taken for it, a file made where the folder was
  // went up by the folder's row and found the folder there, and the entry,
  // its old name taken, sent the folder up again as new while the server
  // kept the old one. It is taken in once the entry has settled.
  if (found(r) && r.bDir != dir && r.strWebPath == w && check_movelist(p)) return false;
  const uint64_t t = Util::filemodifytime(p);
  const uint64_t size = local::itemSize(p, dir);

  if (readOnlyRefusesAdd(p, w, r, dir, size, t)) return false;
  if (dir) {
    scandir(p);
    local::regetUploads();
  }
  if (isOwnWrite(w, size, t)) return true;
  // A folder the server deleted keeps that mark for the commit, which
  // sends it again with everything of it still here: the server's copies
  // of its in-sync items went with it. Marked upload pending here, the
  // folder alone would be made again and its new items would join it there
  // while the items it held stayed recorded as in sync.
  for (const auto& folder : ancestorsOf(w)) {
    if (syncdb_->get_single_file(folder).nStatus == SyncStatus::kRemovedOnServer) continue;
    syncdb_->reset_del(folder);
  }

  if (found(r)) {
    const int64_t before = r.nStatus;
    if (!compare_file(p, r, false, false)) {
      if (r.bDir) {
        if (before != r.nStatus && r.nStatus == SyncStatus::kUploadPending) {
          local::queueUpload(*this, r, p);
        }
      } else {
        local::dropTransfers(*this, w);
        if (r.nStatus == SyncStatus::kDownloadPending) local::queueDownload(*this, r, p);
        if (r.nStatus == SyncStatus::kUploadPending) local::queueUpload(*this, r, p);
      }
      sendUpdateFileInfo(*this, r);
    }
  } else {
    r = local::addLocalRow(*this, w, p, dir, size, t);
    local::tellFolder(*this, getParent(w));
    if (!dir) newItemAtWaitingTarget(p);
  }
  local::askCompare(*this);
  return true;
}

// In a sync link the user may not write to, an edit of a known file is kept
// as a conflict copy (taken in when it may be uploaded) while the server's
// version comes back; nothing at all is taken in without the upload right.
bool SyncManager::readOnlyRefusesAdd(const std::string& p, const std::string& w,
                                     const SyncFileItem& r, bool dir, uint64_t size, uint64_t t) {
  if (linkfolder_.linkTypeByWebPath(w) != LinkType::kSync || getFilePropertyForWrite(w)) {
    return false;
  }
  if (found(r) && r.nStatus != SyncStatus::kUploadPending &&
      r.nStatus != SyncStatus::kRemovedOnServer && !local::deletedBeforeGoingUp(r) && !dir &&
      (r.ullFileSize != size || r.ullLastTime != t)) {
    const std::string copy = local::readOnlyConflictCopy(*this, p, r);
    if (!copy.empty() && getFilePropertyForUpload(getrelativepath(copy))) eventadd(copy);
  }
  return !getFilePropertyForUpload(w);
}

void SyncManager::takeInFound(const std::string& path) {
  if (local::ignoredLocal(*this, path)) return;
  const std::string w = getrelativepath(path);
  if (w.empty()) return;
  if (const SyncFileItem row = syncdb_->get_single_file(w); found(row)) {
    // Found through letter case alone: given a new one here before the
    // watch was in place, a rename no event told of. Passed over, the
    // server kept the old spelling for good. A twin beside the synced name
    // is no rename and stays here alone.
    if (row.strWebPath != w) {
      if (!local::skippedCaseTwin(*this, path, w, row)) respelledHere(path, w, row);
      return;
    }
    // The engine's own file, placed in a folder it made before the watcher
    // read the making, and changed here before the folder's watch was in
    // place: that edit had no event either. Passed over, it stayed here
    // while the row in sync kept the server's version for good. (A row
    // still waiting for a transfer looks at the file again when it runs.)
    // Every file of a tree the engine brings down may pass here: one look.
    if (!row.bDir && row.nStatus == SyncStatus::kSynced) {
      const Util::FileFacts now = Util::filefacts(path);
      if (now.type == std::filesystem::file_type::regular &&
          (now.size != row.ullFileSize || now.modified != row.ullLastTime)) {
        eventupdate(path);
      }
    }
    return;
  }
  // The folder was not taken in itself (refused, or gone meanwhile):
  // nothing in it is.
  const SyncFileItem folder = syncdb_->get_single_file(getParent(w));
  if (!found(folder) || !folder.bDir) return;
  // Moved here while the server has not followed yet: the row at the old
  // path stands for it, as for a walk.
  if (!arrivesByPendingMove(path)) eventadd(path);
}

bool SyncManager::eventdel(const std::string& path) {
  if (local::ignoredLocal(*this, path)) return false;
  leftPathHere(path);
  const std::string w = getrelativepath(path);
  if (linkfolder_.checkSameLinkByFullPath(path)) {
    remove_link(w);
    return false;
  }
  // Outside every link: "" would name the whole library's transfers.
  if (w.empty()) return false;
  const SyncFileItem r = syncdb_->get_single_file(w);
  // A twin of a synced item, never synced itself, was deleted: the row
  // stands for the synced name beside it, which stays.
  if (found(r) && !Util::existfile(path) && local::skippedCaseTwin(*this, path, w, r)) return true;
  // A rename of the letter case alone reads as this name gone and another
  // come; the row still stands for the item under its other spelling, and
  // nothing of it was deleted. Another file under the other spelling (a
  // twin that was never synced) is not the item: the deletion stands.
  // The other spelling may have been made before this one went, beside it:
  // its own event then found the item still here and passed it over as a
  // twin. Nothing else tells of the new letter case, which the server never
  // got; it is sent now.
  if (found(r) && !Util::existfile(path)) {
    const std::string standing = getnormalpath(r.strWebPath);
    if (!standing.empty() && local::recordedByRow(standing, r)) {
      const std::string there = getrelativepath(standing);
      if (getFilename(there) != getFilename(r.strWebPath)) respelledHere(standing, there, r);
      return true;
    }
  }
  // No row here: a folder above was renamed or moved here, and that waits
  // for the server, so the item's row still stands at the folder's old
  // path. The deletion is marked there and goes along with the folder;
  // missed, the row went along in sync with no local item, and the server
  // kept the item for good (a rename of it read as an item gone and a new
  // one come).
  if (!found(r) && !Util::existfile(path)) {
    const std::string before = rowBehindWaitingMove(path);
    if (!before.empty()) return eventdel(before);
    // The engine itself moved the item away from here (following the
    // server) into a folder not watched yet (one it had just made), and the
    // item is gone from there too: deleted or moved on before the watcher
    // placed that folder's watch, so that no event tells of it and the
    // move's old half comes alone. Its row stands where the engine put it;
    // left in sync, the server kept the item while nothing stood here.
    if (const std::string there = ownMoveTargetGone(path); !there.empty()) {
      forgetOwnMove(path, there);
      return eventdel(there);
    }
  }
  // Another member's edit of the file waits to come down: what left here
  // is the version before it, deleted, or moved away with its arrival told
  // in a later batch of events. Sent, the deletion took their edit into the
  // recycle bin once their lock let go; it comes down instead, and what
  // left goes up where it arrived.
  if (found(r) && !r.bDir && !Util::existfile(path) && editOfAnotherOnItsWay(r)) {
    if (const std::string local = getnormalpath(r.strWebPath); !local.empty()) {
      ADD_Download(r, local, true, 0);
      Network::shareNetwork()->SendCallbackAction(TransDirection::Download, "reget");
    }
    return true;
  }
  local::dropTransfers(*this, w);
  if (!found(r) && !Util::existfile(path)) dropUploadsOfItemGone(w, path);
  if (!found(r) || r.nStatus == SyncStatus::kRemovedOnServer) return true;
  TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, w);
  if (!Util::existfile(path)) {
    // The row here may be a new one for the file a backup link kept when
    // another member moved the server's item away: the upload that followed
    // that move still reads this path, and this row's handling never
    // reaches it.
    dropUploadsOfItemGone(w, path);
    const int64_t type = linkfolder_.linkTypeByWebPath(r.strWebPath);
    if (type == LinkType::kBackup) {
      reset_sync(r.strWebPath, r.bDir, false);
      return true;
    }
    syncdb_->update_status(w, SyncStatus::kDeletedLocally);
    if (r.bDir) {
      syncdb_->update_status_deletebyparent(r.strWebPath);
      std::vector<LinkFolderNode> removed;
      if (linkfolder_.removeByWebPath(w, removed)) {
        if (type == LinkType::kUnset) {
          for (const auto& link : removed) {
            SyncCenter::shareSyncCenter().stopWatch(link.strFullPath, shared_from_this());
          }
        }
        syncdb_->remove_link(w, false);
      }
    }
  }
  local::tellFolder(*this, getParent(r.strWebPath));
  return true;
}

std::string SyncManager::rowBehindWaitingMove(const std::string& path) {
  std::string before;
  {
    std::lock_guard lock(listsMutex_);
    before = movelists_.pendingSource(path);
  }
  if (before.empty() || Util::existfile(before) ||
      !found(syncdb_->get_single_file(getrelativepath(before)))) {
    return {};
  }
  return before;
}

std::string SyncManager::ownMoveTargetGone(const std::string& path) {
  std::vector<std::string> targets;
  {
    std::lock_guard lock(listsMutex_);
    targets = copylist_.ownMoveTargets(path);
  }
  for (const std::string& there : targets) {
    const std::string web = getrelativepath(there);
    if (web.empty() || Util::existfile(there)) continue;
    if (const SyncFileItem row = syncdb_->get_single_file(web);
        found(row) && row.strWebPath == web) {
      return there;
    }
  }
  return {};
}

bool SyncManager::eventupdate(const std::string& path) {
  if (local::ignoredLocal(*this, path) || local::isFileLink(path)) return false;
  // Gone since the watcher's batch looked (moved or deleted while the event
  // waited for this lock): the event of that tells of it. Read as an edit,
  // the row took no size, time nor hash; the deletion then kept none of
  // the content, our own upload's echo read as new server content, and the
  // file deleted here came back down.
  if (!Util::existfile(path)) return false;
  const std::string w = getrelativepath(path);
  SyncFileItem r = syncdb_->get_single_file(w);
  if (local::twinOfDeletion(r, w) || local::skippedCaseTwin(*this, path, w, r)) return false;
  if (respelledHere(path, w, r)) return true;
  const bool dir = Util::isdir(path);
  const uint64_t t = Util::filemodifytime(path);
  const uint64_t size = local::itemSize(path, dir);
  // A new file written at once (the conflict copy among them) is seen as
  // created and modified in one event, handled here: it is an addition,
  // which decides for itself what a read-only folder takes in. So is an
  // item deleted here and made again before its deletion reached the
  // server: taken as an update, a folder kept its deletion mark, the commit
  // deleted it there and forgot its row, and the user's new folder never
  // went up.
  if (!found(r) && path != settlingMoveTo_ && editBehindWaitingMove(path)) return true;
  if (!found(r) || r.nStatus == SyncStatus::kDeletedLocally) return eventadd(path);
  // A folder recorded for the server alone had none here: one standing
  // there now came by a move from outside this linked folder (from another
  // link, say), which tells of the folder and not of what it holds. Taken
  // as an update of the row, nothing in it was ever walked, and its files
  // stayed here with no row, never backed up.
  if (r.bDir && r.nStatus == SyncStatus::kServerOnly) return eventadd(path);
  // A file of ours still waiting to go up is not on the server to be edited
  // (a program saving a new file in parts tells of each part): the rest of
  // it goes up with it. Kept aside, its content went up twice, once with the
  // file and once as the copy.
  if (!w.empty() && linkfolder_.linkTypeByWebPath(w) == LinkType::kSync &&
      !getFilePropertyForWrite(w) && r.nStatus != SyncStatus::kUploadPending) {
    if (dir || (r.ullFileSize == size && r.ullLastTime == t)) return false;
    // The copy's own file event brings it in.
    local::readOnlyConflictCopy(*this, path, r);
    return false;
  }
  if (r.bDir) {
    if (t != r.ullLastTime) syncdb_->update_lasttime(r.strWebPath, t);
    return true;
  }
  if (isOwnWrite(w, size, t)) return true;
  // The server's newer version waits to come down: the row holds its size
  // beside the local time it was chosen at, so the untouched copy here
  // (an event that changed no content: a new letter case, a lock's new
  // mode) reads as differing. Sent up, our older content went over that
  // version, which no one here had seen. The download goes on instead.
  if (r.nStatus == SyncStatus::kDownloadPending && t == r.ullLastTime) {
    if (!editedInRecordedSecond(r, path)) {
      local::keepDownloadQueued(*this, r, path);
      return true;
    }
    // Edited within the second the row recorded: the hash names the
    // server's version, so a size that happens to be that version's would
    // read as it lying here in sync.
    r.strFileHash.clear();
  }
  return sendEdit(*this, path, r);
}

// An edit of a file whose rename or move here still waits for the server,
// while an earlier edit of it waits to go up too: that upload, kept with
// the row at the old path, reads the file where it is now, so this edit is
// weighed against the same row and goes up with the item. Taken in as new,
// the file went up twice, as the item and under the new name, and once
// another member's move of the item won, it left that name here while the
// server kept it. (A file in sync when it left goes up at its new name as
// an item of its own, its rename settled later; so does one that came by
// more than one waiting move.)
bool SyncManager::editBehindWaitingMove(const std::string& path) {
  std::string source;
  {
    std::lock_guard lock(listsMutex_);
    source = movelists_.arrivalSource(path);
  }
  if (source.empty() || arrivesByPendingMove(source)) return false;
  // Only the row standing at exactly that path: one found through letter
  // case alone is another spelling's, whose own rename waits ahead.
  const std::string webpath = getrelativepath(source);
  SyncFileItem r = syncdb_->get_single_file(webpath);
  if (!found(r) || r.bDir || r.strWebPath != webpath ||
      r.nStatus != SyncStatus::kUploadPending) {
    return false;
  }
  return sendEdit(*this, path, r);
}

void SyncManager::keepRefusedEditLater(const std::string& path) {
  std::lock_guard lock(listsMutex_);
  refusedEditsLater_.insert(path);
}

void SyncManager::retryRefusedEdits() {
  std::set<std::string> paths;
  {
    std::lock_guard lock(listsMutex_);
    paths.swap(refusedEditsLater_);
  }
  // Each look decides afresh: the edit may be whole now, gone, or written
  // again; one still held open is kept for the pass after.
  for (const std::string& path : paths) {
    if (bOut_) return;
    local::ControlHold hold(*this);
    if (Util::isfile(path)) eventupdate(path);
  }
}

void SyncManager::noteRefusedEditKept(const FileStamp& stamp, const std::string& copy) {
  std::lock_guard lock(listsMutex_);
  // The oldest ones are long replaced by the server's versions: a placed
  // download is another file on the disk, and an edit changes the time.
  constexpr size_t kKeptEdits = 256;
  if (refusedEditsKept_.size() >= kKeptEdits) refusedEditsKept_.erase(refusedEditsKept_.begin());
  refusedEditsKept_.push_back({stamp, copy});
}

bool SyncManager::refusedEditKept(const FileStamp& stamp) {
  std::string copy;
  {
    std::lock_guard lock(listsMutex_);
    const auto kept = std::find_if(refusedEditsKept_.begin(), refusedEditsKept_.end(),
                                   [&](const KeptEdit& edit) { return edit.stamp == stamp; });
    if (kept == refusedEditsKept_.end()) return false;
    copy = kept->copy;
  }
  return Util::isfile(copy);
}

void SyncManager::requestFullRescan() {
  bScaned = false;
  startCanCompare();
  SyncCenter::shareSyncCenter().setBCompareNow(true);
}

void SyncManager::set_add_filelistinfo(const std::string& webpath, uint64_t filesize,
                                       uint64_t lasttime) {
  std::lock_guard lock(listsMutex_);
  copylist_.set_add_filelistinfo(webpath, filesize, lasttime);
}

void SyncManager::notePlacement(const std::string& webpath, uint64_t filesize, uint64_t lasttime,
                                const FileStamp& placed) {
  std::lock_guard lock(listsMutex_);
  copylist_.notePlacement(webpath, filesize, lasttime, placed);
}

bool SyncManager::ownPlacement(const std::string& path) {
  const std::optional<FileStamp> now = fileStampOf(path);
  return now && ownPlacementAs(path, *now);
}

bool SyncManager::ownPlacementAs(const std::string& path, const FileStamp& stamp) {
  const std::string w = getrelativepath(path);
  std::lock_guard lock(listsMutex_);
  return !w.empty() && copylist_.isPlacement(w, stamp);
}

bool SyncManager::isOwnWrite(const std::string& webpath, uint64_t filesize, uint64_t lasttime) {
  std::lock_guard lock(listsMutex_);
  return copylist_.isOwnWrite(webpath, filesize, lasttime);
}

void SyncManager::forgetOwnWrite(const std::string& webpath) {
  std::lock_guard lock(listsMutex_);
  copylist_.forget(webpath);
}

void SyncManager::addOwnMove(const std::string& from, const std::string& to) {
  std::lock_guard lock(listsMutex_);
  copylist_.addOwnMove(from, to);
}

bool SyncManager::takeOwnMove(const std::string& from, const std::string& to) {
  std::lock_guard lock(listsMutex_);
  return copylist_.takeOwnMove(from, to);
}

bool SyncManager::ownMove(const std::string& from, const std::string& to) {
  std::lock_guard lock(listsMutex_);
  return copylist_.hasOwnMove(from, to);
}

void SyncManager::forgetOwnMove(const std::string& from, const std::string& to) {
  takeOwnMove(from, to);
}

bool SyncManager::editOfAnotherOnItsWay(const SyncFileItem& row) const {
  return row.nStatus == SyncStatus::kDownloadPending && row.nLastID > 0 &&
         row.nLastID != UserData::shareUserData().userID();
}

// The record of the engine's write outlives the file's stay at its path.
// Kept, it took the same file brought back to that path (renamed or moved
// back, or restored after its deletion: same size, same time) within the
// record's lifetime for the engine's write: the file got no row, and the
// server's item, deleted along with the old row, was gone for good while
// the file stayed here alone. A folder that leaves takes along the files
// the engine wrote in it: one brought back alone (into a new folder at the
// same path) is the user's, though the same file, size and time to the
// nanosecond as the download left there.
void SyncManager::leftPathHere(const std::string& path) {
  if (Util::existfile(path)) return;
  const std::string w = getrelativepath(path);
  if (w.empty()) return;
  std::lock_guard lock(listsMutex_);
  copylist_.forgetTree(w);
}

void SyncManager::check_and_clear_copylist() {
  std::lock_guard lock(listsMutex_);
  copylist_.check_and_clear_copylist();
}

bool SyncManager::check_movelist(const std::string& path) {
  std::lock_guard lock(listsMutex_);
  return movelists_.check_movelist(path);
}

bool SyncManager::arrivesByPendingMove(const std::string& path) {
  std::lock_guard lock(listsMutex_);
  return movelists_.arrivesByPendingMove(path);
}

// The walk once the move settles weighs the file against its row by time
// and size alone, and a row that took up a download of the server's edit
// meanwhile holds the server's size: an edit made in the very second the
// row recorded then passed for the recorded copy, and the download went
// over it. So the file is weighed now, against the row where it stands.
void SyncManager::noteEditBehindMove(const std::string& path) {
  std::string source;
  {
    std::lock_guard lock(listsMutex_);
    source = movelists_.pendingSource(path);
  }
  const std::string webpath = source.empty() ? std::string() : getrelativepath(source);
  if (webpath.empty() || !Util::isfile(path)) return;
  const SyncFileItem row = syncdb_->get_single_file(webpath);
  if (!found(row) || row.bDir) return;
  const uint64_t mtime = Util::filemodifytime(path);
  bool edited = false;
  if (row.nStatus == SyncStatus::kSynced) {
    edited = mtime != row.ullLastTime || Util::filesize(path) != row.ullFileSize;
  } else if (row.nStatus == SyncStatus::kDownloadPending) {
    edited = mtime != row.ullLastTime || editedInRecordedSecond(row, path);
  }
  if (!edited) return;
  std::lock_guard lock(listsMutex_);
  editedBehindMove_.insert(webpath);
}

// The server's edit reached the row before the file's own event did, or
// with none to come (the edit was made before the move): unweighed, the
// file would meet the row only once the move settled, with nothing left to
// tell an edit in the recorded second.
void SyncManager::weighFileBehindMove(const SyncFileItem& before, const SyncFileItem& row,
                                      const std::string& local) {
  if (before.nStatus != SyncStatus::kSynced || before.bDir) return;
  const std::string there = uploadReadsFrom(local);
  if (there.empty() || there == local || !Util::isfile(there)) return;
  if (Util::filemodifytime(there) == before.ullLastTime &&
      Util::filesize(there) == before.ullFileSize) {
    noteDownloadBase(row, there);
    return;
  }
  std::lock_guard lock(listsMutex_);
  editedBehindMove_.insert(row.strWebPath);
}

bool SyncManager::belowWaitingMove(const std::string& path) {
  std::lock_guard lock(listsMutex_);
  return !movelists_.pendingSource(path).empty();
}

bool SyncManager::leftByPendingMove(const std::string& path) {
  std::lock_guard lock(listsMutex_);
  return movelists_.leftByPendingMove(path);
}

std::string SyncManager::uploadReadsFrom(const std::string& path) {
  if (path.empty() || Util::existfile(path)) return path;
  std::lock_guard lock(listsMutex_);
  return movelists_.pendingTarget(path);
}

// Made again at its old path, the folder was taken by the events for a new
// one beside the moved folder: what the server put into it went up again at
// the place the user moved away from, and the moved folder went up whole as
// new. Its row still standing in sync at that path (or a row above it) is
// what tells of a move whose event is still on its way: the engine moves the
// rows when it takes the event in, and the download follows them. A row in
// another letter case has been taken in already. A new letter case alone
// waiting for the server may wait for good, as the store keeps one row for
// both spellings: the file is not held back for it.
bool SyncManager::downloadWaitsFor(const std::string& folder) {
  if (folder.empty() || Util::existfile(folder)) return false;
  // Found missing just now: the waiting moves and the walk up take that
  // look instead of asking the disk twice more.
  std::string movedTo;
  {
    std::lock_guard lock(listsMutex_);
    movedTo = movelists_.pendingTarget(folder);
  }
  if (lowercaseString(movedTo) != lowercaseString(folder)) return true;
  for (std::string at = folder; at == folder || !Util::existfile(at); at = getParent(at)) {
    const std::string web = getrelativepath(at);
    // A linked folder itself gone is no move within the library.
    if (web.empty() || getrelativepath(getParent(at)).empty()) return false;
    const SyncFileItem row = syncdb_->get_single_file(web);
    // Looked at again after the row: a folder coming down is made before
    // its row turns to sync, so one made since the look above is no move.
    // Taken for one, a first sync's file in it waited a minute for nothing.
    if (row.bDir && row.nStatus == SyncStatus::kSynced && row.strWebPath == web) {
      return !Util::existfile(at);
    }
  }
  return false;
}

}  // namespace nb
