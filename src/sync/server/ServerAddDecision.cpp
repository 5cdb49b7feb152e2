// The decision for one server entry that was added or changed: the status
// of its row, and the download or upload that follows. The caller holds
// controllock; nothing here takes it.
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "api/session/UserData.h"
#include "foundation/app/AppState.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilUrl.h"
#include "platform/Log.h"
#include "platform/OperationQueue.h"
#include "stores/cache/SyncCache.h"
#include "stores/catalogue/Mountsdb.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"
#include "sync/links/PathMatch.h"
#include "sync/local/IgnoreRules.h"
#include "sync/local/LocalSteps.h"
#include "sync/local/ReadOnlyConflict.h"
#include "sync/operations/Network.h"
#include "sync/operations/ResetSyncFileProperty.h"
#include "sync/server/CacheFetchLimit.h"

namespace nb {

namespace {

constexpr const char* kReadWithdrawn =
    "文件夹[%@]已经被取消下载权限,同步目录[%@]自动取消绑定！";
// Expand value of a hidden download into the content cache (a hot file).
constexpr int64_t kExpandHotFile = 256;

// What the server may change of a known row; content, local time, folder
// flag and status are the comparison's to decide.
void takeServerFields(SyncFileItem& row, const CompareItem& item) {
  row.strWebPath = item.strWebPath;
  row.strLastName = item.strLastMemberName;
  row.nLastID = item.nLastMemberID;
  row.ullWebLastTime = item.ullWebLastTime;
  row.ullCreatorTime = item.ullCreatorTime;
  row.nLock = item.nLock;
  row.nLockID = item.nLockMemberID;
  row.strUuidHash = item.strHash;
  row.strProperty = item.strPropertys;
}

void setNewRowFields(SyncFileItem& row, const CompareItem& item) {
  takeServerFields(row, item);
  row.strFileHash = item.strFileHash;
  row.ullFileSize = item.ullFileSize;
  row.ullLastTime = item.ullWebLastTime;
  row.bDir = item.bDir;
}

// Whether the entry is the item the rename took to the row `moved`, as far
// as server identities tell; nothing when either side knows none.
std::optional<bool> identityTells(const CompareItem& item, const SyncFileItem& moved,
                                  const std::string& renamed) {
  if (item.strHash.empty()) return std::nullopt;
  if (!moved.strUuidHash.empty()) return moved.strUuidHash == item.strHash;
  // A file here going up as new since is not the item the rename moved: one
  // left behind by another member's move of that item, which took the
  // item's row along. Taken for it, their move's entry read as the echo of
  // ours, and the re-read it asked for found nothing at that name on the
  // server and dropped the row: the edit the file held never went up.
  if (!renamed.empty() && !moved.bDir && moved.nStatus == SyncStatus::kUploadPending) {
    return false;
  }
  // The row at the new name may have lost the identity since (made again
  // from an entry that carried none): the one the item had when we renamed
  // it still tells. Taken for the echo by kind alone, another member's
  // folder made at the old name (a copy) never got its row, and the one an
  // entry inside it made kept the mark of a row kept on the server only.
  if (!renamed.empty()) return renamed == item.strHash;
  return std::nullopt;
}

}  // namespace

// Where an entry lands: its row as stored, its local path L (linked
// folders), its cache-mode copy C, and the base status S of a new row.
struct SyncManager::AddPlace {
  SyncFileItem row;
  std::string local;
  std::string cache;
  int64_t linkType = LinkType::kNone;
  std::string linkRoot;
  int64_t status = SyncStatus::kServerOnly;
  // The mapping found nothing at L: a new file of a first sync, looked at
  // once rather than once for each question about it.
  bool localMissing = false;
};

std::optional<SyncFileItem> SyncManager::receive_add(const CompareItem& item, ViewList* views,
                                                     bool checkhotfile, bool comparenow,
                                                     const SyncFileItem* known) {
  AddPlace place = placeEntry(item, known);
  if (place.row.nStatus == SyncStatus::kNotFound && followKnownEntry(item)) {
    place = placeEntry(item);
  }
  if (settleDeletedItemAtName(item, place)) place = placeEntry(item);
  if (place.row.nStatus == SyncStatus::kNotFound) return addNewRow(item, place, views);
  return updateRow(item, place, views, checkhotfile, comparenow);
}

// Another item stood here, one the server deleted earlier in the feed
// (renamed to this name first, say), and the entry is a new item another
// member made at the name since. The file here is the deleted item's copy,
// never this one's: once the row took the entry's identity over it, an
// edit the user made of it went up as a version of their file, and their
// content was left only in its old versions. Its deletion, still waiting
// for the commit, is settled first: an unchanged copy goes. An edit made
// here, before or after the deletion, is kept aside under a copy name,
// which goes up as a new item of its own, while their file comes down at
// the name.
bool SyncManager::settleDeletedItemAtName(const CompareItem& item, const AddPlace& place) {
  const SyncFileItem& row = place.row;
  if (row.bDir || item.bDir || item.strHash.empty() || place.linkType != LinkType::kSync ||
      place.local.empty()) {
    return false;
  }
  // A new item of this account's own, made on another device, is left to
  // the row as before: the watcher tells of the copy's removal once that
  // item's row stands at the name, and it would read as the user deleting
  // it there.
  if (item.nLastMemberID == UserData::shareUserData().userID()) return false;
  const std::string& path = row.strWebPath;
  const bool editGoingUp = SyncStatus::isUploadPending(row.nStatus) && row.strUuidHash.empty();
  if (editGoingUp) {
    if (!takeEditOfDeletedItem(path)) return false;
  } else if (row.nStatus != SyncStatus::kRemovedOnServer || row.strUuidHash.empty() ||
             row.strUuidHash == item.strHash || !settleDeletion(row)) {
    return false;
  }
  const auto gone = [&] {
    return syncdb_->get_single_file(path).nStatus == SyncStatus::kNotFound;
  };
  if (gone()) return true;
  const std::string local = getnormalpath(path);
  const auto network = Network::shareNetwork();
  // An upload already sending the edit cannot be called back: it lands as
  // it was asked for. A copy that cannot be made yet leaves the edit where
  // it stands rather than lose it to their download.
  if (local.empty() || !Util::isfile(local) || network->uploadRunning(nMountID_, path) ||
      local::keepEditAside(*this, local).empty()) {
    if (editGoingUp) noteEditOfDeletedItem(path);
    return false;
  }
  NBLOG_INFO("library {}: {} holds an edit of an item the server deleted, kept aside for {}",
             nMountID_, local, item.strWebPath);
  if (!editGoingUp) {
    apply_delfile(syncdb_->get_single_file(path));
    return gone();
  }
  network->ClearTrans(path, nMountID_, TransDirection::Both);
  TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, path);
  if (!Util::deletefile(local)) return false;
  forgetOwnWrite(path);
  syncdb_->del_file(path);
  return true;
}

// The server holds at this path an item a synced row knows by its identity
// under another path, and no move said so. That is an upload of ours into
// a folder the server had just moved away: the server made the folder's
// old path again to hold it, and following the move took the local item
// and its row along. The server's place wins, as for a reported move;
// fetched anew beside it instead, the item would stay twice here, with a
// row claiming a server item that is not there. A rename of our own that
// took the entry's path elsewhere is left to the echo check of the new row;
// one that left it where it was (a new letter case of a folder above, made
// just before) says nothing of an item found under another path.
bool SyncManager::followKnownEntry(const CompareItem& item) {
  if (item.strHash.empty()) return false;
  bool timeout = false;
  std::string movedTo;
  if (lastRename_.checkNode(item.strWebPath, timeout, &movedTo) &&
      lowercaseString(movedTo) != lowercaseString(item.strWebPath)) {
    return false;
  }
  const SyncFileItem known = syncdb_->get_uuidhash_file(item.strHash);
  if (known.nStatus != SyncStatus::kSynced || known.bDir != item.bDir) return false;
  if (linkfolder_.linkTypeByWebPath(known.strWebPath) != LinkType::kSync ||
      linkfolder_.linkTypeByWebPath(item.strWebPath) != LinkType::kSync) {
    return false;
  }
  const std::string there = lowercaseString(known.strWebPath);
  const std::string here = lowercaseString(item.strWebPath);
  if (lowerWebPathInFolder(there, here) || lowerWebPathInFolder(here, there)) return false;
  const std::string from = getnormalpath(known.strWebPath);
  const std::string to = getnormalpath(item.strWebPath);
  if (from.empty() || to.empty() || !Util::existfile(from) || Util::existfile(to)) return false;
  if (!folderToFollowInto(item.strWebPath, to)) return false;
  NBLOG_INFO("library {}: {} is on the server at {}; following it there", nMountID_,
             known.strWebPath, item.strWebPath);
  receive_move(known.strWebPath, item.strWebPath);
  return true;
}

// The folder the server made again may still wait for its download; a
// folder it holds in no known state is not made here for an item.
bool SyncManager::folderToFollowInto(const std::string& webpath, const std::string& local) {
  const std::string parent = getParent(local);
  if (Util::isdir(parent)) return true;
  const int64_t status = syncdb_->get_single_file(getParent(webpath)).nStatus;
  if (status != SyncStatus::kDownloadPending && status != SyncStatus::kSynced) return false;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  return !ec;
}

SyncManager::AddPlace SyncManager::placeEntry(const CompareItem& item, const SyncFileItem* known) {
  AddPlace place;
  const std::string& path = item.strWebPath;
  place.row = known ? *known : syncdb_->get_single_file(path);
  place.linkType = linkfolder_.linkTypeByWebPath(path, &place.linkRoot);
  if (place.linkType != LinkType::kNone) {
    CaseTwinsLook look;
    place.local = getnormalpath(path, look);
    place.localMissing = look.missing && !place.local.empty();
  }
  if (place.linkType == LinkType::kSync) checkEntryPermissions(item, place);
  place.cache = cachefolder_.getNormalPathByWebPath(path, item.strFileHash);
  // A link to a file, or to nothing, is as much the user's own as an
  // ignored name: the server's item never replaces it nor is fed from it.
  if (isigonore(path) || (!place.localMissing && local::isFileLink(place.local))) {
    place.status = SyncStatus::kServerOnly;
  } else if (!place.local.empty()) {
    place.status =
        place.linkType == LinkType::kBackup ? SyncStatus::kServerOnly : SyncStatus::kDownloadPending;
  } else {
    place.status = cachefolder_.checkByWebPath(path) >= 1 ? SyncStatus::kDownloadPending
                                                          : SyncStatus::kServerOnly;
  }
  return place;
}

// A sync link follows the entry's rights: reading withdrawn unlinks the
// whole link; a changed write right resets the local read-only flags.
void SyncManager::checkEntryPermissions(const CompareItem& item, const AddPlace& place) {
  const std::string& path = item.strWebPath;
  if (checkFilePropertyForRead(item.strPropertys, nPermissions) == 2) {
    const std::string root = place.linkRoot == "/" ? std::string() : place.linkRoot;
    const std::string text =
        fillMarks(Util::localizedStringForKey(kReadWithdrawn), {path, place.linkRoot});
    Util::getAppDelegate()->setGrowlNotificationDescripation(text, std::nullopt);
    remove_link(root);
    return;
  }
  // With no row at the path yet, the write has nothing to set (the new row
  // takes the rights with its other fields), so the rights read before and
  // after it cannot differ: each new entry of a first sync is spared a
  // write and, where the library's own rights do not decide, two walks up
  // its folders' rows.
  if (place.row.nStatus == SyncStatus::kNotFound) return;
  const bool before = getFilePropertyForWrite(path);
  syncdb_->update_property(path, item.strPropertys);
  const bool after = getFilePropertyForWrite(path);
  if (before == after) return;
  const auto queue = Util::getAppDelegate()->taskQueue();
  if (!queue) {
    NBLOG_ERROR("library {}: no task queue to reset the file rights under {}", nMountID_, path);
    return;
  }
  queue->addOperation(std::make_shared<ResetSyncFileProperty>(shared_from_this(), path, after));
}

std::optional<SyncFileItem> SyncManager::addNewRow(const CompareItem& item, AddPlace& place,
                                                   ViewList* views) {
  const std::string& path = item.strWebPath;
  bool timeout = false;
  std::string movedTo;
  std::string renamed;
  bool echoed = false;
  if (lastRename_.checkNode(path, timeout, &movedTo, &renamed, &echoed)) {
    // The item we renamed, told as it stood before the rename reached the
    // server, while the row at the new name is another item now: our file
    // sent up there after another member moved the renamed one on. Taken
    // for a new item, it came down again at the old name, where the server
    // no longer had it, and its row never settled. The page's later
    // entries tell where it went.
    if (renamedItemMovedOn(item, movedTo, renamed, echoed)) return std::nullopt;
    // An entry below a renamed folder, once the feed has told every rename
    // that covers it, was made there after them, as the folder's own entry
    // would be. Taken for the echo by content alone (the moved file, its
    // upload refused, had no identity to tell them apart), another
    // member's copy of that file into a folder made at the old name never
    // came down, and the folder stood empty here.
    bool untold = false;
    std::string since;
    const bool toldAbove = !lastRename_.checkNodeSinceEchoes(path, untold, &since);
    // However old the rename, an entry its identity ties to the renamed
    // item is no new item at the freed name: the feed, read late, tells of
    // the item as it stood before the rename reached the server. Taken for
    // a new item there, another member's lock set meanwhile never reached
    // the file.
    if (timeout && !isRenamedItem(item, movedTo, renamed)) {
      lastRename_.delNode(path);
    } else if (isRenameEcho(item, movedTo, renamed, echoed || toldAbove)) {
      compareEditBeforeRename(item, movedTo, views);
      followLockBeforeRename(item, movedTo);
      return std::nullopt;
    }
  }
  // Our upload's own file, which its finish made at the name the item had
  // just left (see noteUploadOutAtMove): the row followed the server's move,
  // and the item takes our content on from its new place. Taken for a new
  // item, the file came down at the old name, where the user had none any
  // more (renamed here meanwhile), and the content stood twice on both
  // sides. It stands for nothing here: it goes as a file deleted here.
  if (sentCopyLeftBehind(item, place)) {
    NBLOG_INFO("library {}: {} is our upload's copy, made after its item moved on; it goes",
               nMountID_, path);
    SyncFileItem row;
    setNewRowFields(row, item);
    row.nStatus = SyncStatus::kDeletedLocally;
    row.nUpID = getFileUpID(path);
    row.nID = syncdb_->add_new_file(row);
    addParentViews(path, views);
    return row;
  }
  if (place.status == SyncStatus::kDownloadPending && !place.cache.empty() &&
      item.ullFileSize >= kCacheFetchLimit) {
    place.status = SyncStatus::kSynced;
  }
  SyncFileItem row;
  setNewRowFields(row, item);
  row.nStatus = place.status;
  row.nUpID = getFileUpID(path);
  if (row.nUpID == -1) NBLOG_ERROR("getFileUpID error {}", path);
  row.nID = syncdb_->add_new_file(row);

  if (row.nStatus == SyncStatus::kDownloadPending) {
    if (!place.local.empty() && (place.localMissing || !Util::existfile(place.local))) {
      ADD_Download(row, place.local, true, 0);
    } else if (!place.local.empty()) {
      meetLocalCopy(row, place.local);
    } else if (!place.cache.empty() && Util::existfile(place.cache)) {
      row.nStatus = SyncStatus::kSynced;
      syncdb_->update_status(path, row.nStatus);
    } else if (!place.cache.empty()) {
      ADD_Download(row, place.cache, true, 0);
    }
  }
  addParentViews(path, views);
  return row;
}

bool SyncManager::renamedItemMovedOn(const CompareItem& item, const std::string& movedTo,
                                     const std::string& renamed, bool echoed) const {
  if (echoed || renamed.empty() || item.strHash != renamed || movedTo.empty()) return false;
  const SyncFileItem moved = syncdb_->get_single_file(movedTo);
  return moved.nStatus != SyncStatus::kNotFound && moved.bDir == item.bDir &&
         !moved.strUuidHash.empty() && moved.strUuidHash != renamed;
}

// The copy is known by what only that finish makes: our content, with an
// identity no row knows, last changed by this member, where no local file
// stands; and the moved item must still hold that content, so nothing goes
// with the copy that the item does not keep. A backup link never sends a
// deletion: there the copy stays and comes in as any other.
bool SyncManager::sentCopyLeftBehind(const CompareItem& item, const AddPlace& place) {
  const auto noted = uploadsOutAtMove_.find(lowercaseString(item.strWebPath));
  if (noted == uploadsOutAtMove_.end()) return false;
  const UploadOutAtMove sent = noted->second;
  uploadsOutAtMove_.erase(noted);
  if (item.bDir || item.strHash.empty() || item.strHash == sent.identity ||
      item.strFileHash != sent.content ||
      item.nLastMemberID != UserData::shareUserData().userID() ||
      place.linkType != LinkType::kSync || place.local.empty() ||
      (!place.localMissing && Util::existfile(place.local)) ||
      syncdb_->get_uuidhash_file(item.strHash).nStatus != SyncStatus::kNotFound) {
    return false;
  }
  const SyncFileItem moved = syncdb_->get_uuidhash_file(sent.identity);
  return moved.nStatus != SyncStatus::kNotFound && !moved.bDir &&
         moved.nStatus != SyncStatus::kDeletedLocally &&
         moved.nStatus != SyncStatus::kRemovedOnServer && moved.strFileHash == sent.content &&
         lowercaseString(moved.strWebPath) != lowercaseString(item.strWebPath);
}

bool SyncManager::isRenamedItem(const CompareItem& item, const std::string& movedTo,
                                const std::string& renamed) const {
  if (movedTo.empty()) return false;
  const SyncFileItem moved = syncdb_->get_single_file(movedTo);
  if (moved.nStatus == SyncStatus::kNotFound || moved.bDir != item.bDir) return false;
  return identityTells(item, moved, renamed).value_or(false);
}

// The echo describes the very item the rename moved: the row at its new
// path has the entry's identity (or, without one, its kind and content).
// Anything else at the old name came after the rename and must arrive,
// or it would never get a row nor a download.
bool SyncManager::isRenameEcho(const CompareItem& item, const std::string& movedTo,
                               const std::string& renamed, bool echoed) const {
  if (movedTo.empty()) return true;
  // The feed names a folder with its identity; one without it is the entry
  // a re-read builds for a folder the server holds there now. Taken for the
  // echo once the rename knew what it moved, the folder another member had
  // put at the old name never got its row: the one its content made to hold
  // it stayed marked as kept on the server only.
  if (item.bDir && item.strHash.empty() && !renamed.empty()) return false;
  const SyncFileItem moved = syncdb_->get_single_file(movedTo);
  if (moved.nStatus == SyncStatus::kNotFound || moved.bDir != item.bDir) return false;
  if (const auto same = identityTells(item, moved, renamed)) return *same;
  // A folder row that knows no identity and stands for nothing here was
  // made only to hold an entry the feed told of at the new name (our upload
  // into the folder, read after the folder moved on here): the renamed
  // folder's own row went on with it. Taken for the echo, another member's
  // folder made at the old name never came down.
  if (item.bDir && moved.nStatus == SyncStatus::kServerOnly) return false;
  // Nor by kind alone once the feed has told the rename itself: the feed
  // keeps the server's order, so what it tells at the old name since was
  // made there after the rename. Taken for the echo, another member's
  // folder copied to the old name (where the renamed folder's row, made
  // again by a re-read, knew no identity) never got its row, and what it
  // held came down into the renamed folder, where the server had none of it.
  if (echoed) return false;
  return item.bDir || moved.strFileHash == item.strFileHash;
}

// The entry names the renamed item at its old name, yet with content its
// row never had: another member's edit that reached the server just before
// our rename (of the file, or of a folder above it). Skipped with the echo,
// the edit would never arrive: the rename's own entry carries no content
// for a folder, and the row would go on claiming the old content in sync.
// An entry older than what the row knows may be the echo of an earlier
// state, but the times of two members' versions are their own files'
// times, and another member's edit can read as older than our upload: the
// server's version at the new path, asked for after the pass, tells which.
void SyncManager::compareEditBeforeRename(const CompareItem& item, const std::string& movedTo,
                                          ViewList* views) {
  if (item.bDir || item.strFileHash.empty() || movedTo.empty()) return;
  const SyncFileItem moved = syncdb_->get_single_file(movedTo);
  if (moved.nStatus == SyncStatus::kNotFound || moved.bDir ||
      moved.strFileHash == item.strFileHash) {
    return;
  }
  if (item.ullWebLastTime < moved.ullWebLastTime) {
    deferCompareNow(moved.strWebPath, false, moved.strProperty);
    return;
  }
  CompareItem there = item;
  there.strWebPath = moved.strWebPath;
  receive_add(there, views, true, false);
}

// The entry names the renamed file at its old name with a lock its row
// does not have: another member locked it, or let it go, just before our
// rename (of the file, or of a folder above it) reached the server.
// Skipped with the echo, the lock never reached the row, and the local
// file kept the read-only flag of the lock it had before.
void SyncManager::followLockBeforeRename(const CompareItem& item, const std::string& movedTo) {
  if (item.bDir || movedTo.empty()) return;
  const SyncFileItem moved = syncdb_->get_single_file(movedTo);
  if (moved.nStatus == SyncStatus::kNotFound || moved.bDir ||
      (moved.nLock == item.nLock && moved.nLockID == item.nLockMemberID)) {
    return;
  }
  syncdb_->update_lock(moved.strWebPath, item.nLock, item.nLockMemberID);
  CompareItem there = item;
  there.strWebPath = moved.strWebPath;
  followLock(there, placeEntry(there));
}

// A new server entry meets a local item that its row never saw. Unless the
// user asked for the server's version, the local copy is the user's work
// and wins: it is uploaded, and the server's version stays in its history.
void SyncManager::meetLocalCopy(SyncFileItem& row, const std::string& local) {
  const std::string& path = row.strWebPath;
  if (compare_file(local, row, true, true)) return;
  Network::shareNetwork()->ClearTrans(path, nMountID_, TransDirection::Both);
  if (overwrite_.checkNode(path)) {
    row.nStatus = SyncStatus::kDownloadPending;
    syncdb_->update_status(path, row.nStatus);
    ADD_Download(row, local, true, 0);
    nCallbackAction |= 2;
    return;
  }
  NBLOG_INFO("library {}: the local copy {} differs from the new server entry; uploading it",
             nMountID_, local);
  // A download of the server's version queued before would be offered
  // again and fetch what this decision turned down.
  TransPortDB::shareTransPortDB().Delete_Download(nMountID_, path);
  row.bDir = Util::isdir(local);
  row.ullFileSize = row.bDir ? 0 : Util::filesize(local);
  row.ullLastTime = Util::filemodifytime(local);
  row.strFileHash.clear();
  row.nStatus = SyncStatus::kUploadPending;
  syncdb_->update_file(row);
  Add_Upload(row, local, true, path);
  nCallbackAction |= 1;
}

std::optional<SyncFileItem> SyncManager::updateRow(const CompareItem& item, AddPlace& place,
                                                   ViewList* views, bool checkhotfile,
                                                   bool comparenow) {
  SyncFileItem& row = place.row;
  const std::string& path = item.strWebPath;
  const std::string storedHash = row.strFileHash;
  const int64_t storedStatus = row.nStatus;
  const uint64_t storedWebTime = row.ullWebLastTime;
  // The server deleted the folder earlier in the feed and holds one at its
  // path again (made anew for an item sent up into the local folder, say).
  // The same folder given back brings back what it held; another one does
  // not, and the rows below must not be taken over by it as they were.
  const bool identitiesKnown = !row.strUuidHash.empty() && !item.strHash.empty();
  const bool sameItem = identitiesKnown && row.strUuidHash == item.strHash;
  if (storedStatus == SyncStatus::kRemovedOnServer && row.bDir && item.bDir && !sameItem) {
    settleFolderBack(row);
  }
  // The entry is of another item than the file the row is in sync with:
  // an earlier one at the path (our upload took the place of an item the
  // server deleted, and the feed still tells of that item before its
  // deletion) or a later one. The server's item there now, asked for after
  // the pass, tells which. Taken as it stood, the earlier item's content
  // came down over the upload, and its deletion then took the local copy.
  // So for a folder: the entry may tell of another member's folder that
  // stood at the name before our own rename brought ours there (theirs
  // moved on since, which the feed tells next). Taking its identity, the
  // row passed for theirs, their move was followed with ours, the edits
  // made here went up in their folder, and ours came down again at its
  // name with the content those edits had replaced.
  if (!comparenow && storedStatus == SyncStatus::kSynced && row.bDir == item.bDir &&
      identitiesKnown && !sameItem) {
    deferCompareNow(path, row.bDir, row.strProperty);
    return std::nullopt;
  }
  // A version of ours other than the one the row settled with: an upload
  // of ours told by a page read just before a later upload of ours landed
  // (or one sent from another computer of the same member). The server's
  // item there now, asked for after the pass, tells which. Taken as it
  // stood, the earlier content came down over the later one here, the
  // user's last edit, which stayed only in the server's old versions once
  // the user edited the file again.
  if (!comparenow && storedStatus == SyncStatus::kSynced && !row.bDir && !item.bDir &&
      !storedHash.empty() && item.strFileHash != storedHash &&
      item.nLastMemberID == UserData::shareUserData().userID()) {
    deferCompareNow(path, false, row.strProperty);
    return std::nullopt;
  }
  if (meetEditLeftBehind(item, place)) return std::nullopt;
  if (ownMovedFolderBeforeItsEcho(item, row) || toldOfItemThatLeft(item, row, false)) {
    return std::nullopt;
  }
  if (row.nLock != item.nLock) {
    followLock(item, place);
    addParentViews(path, views);
  }
  if (row.strProperty != item.strPropertys || row.strWebPath != path) addParentViews(path, views);
  const bool metByName = row.nStatus == SyncStatus::kUploadPending && !row.bDir && !item.bDir &&
                         row.strUuidHash.empty() && !item.strHash.empty();
  takeServerFields(row, item);
  if (cachefolder_.checkByWebPath(path) >= 1) row.nStatus = SyncStatus::kDownloadPending;
  syncdb_->update_file(row);

  // A local deletion of this very content is the commit's to send. So is
  // one of an edit made here that never reached the server (refused while
  // another member's lock held the file, say), whose row holds the edit's
  // hash or none: an entry of the same item at the server time the row last
  // took brings no new content (a lock let go). Compared, it fetched the
  // server's copy back over the user's deletion.
  // Nor does one of the same item whose last change was this member's own:
  // our rename or move gives the item a server time the row never learns,
  // as the feed tells of a move with the entry as it stood before it, and a
  // lock set since shows that time as if the content had changed.
  const bool lastChangedByUs =
      sameItem && item.nLastMemberID == UserData::shareUserData().userID();
  const bool unchangedSince =
      !item.bDir && (sameItem || !identitiesKnown) &&
      (storedWebTime == item.ullWebLastTime || lastChangedByUs);
  if (row.nStatus == SyncStatus::kDeletedLocally &&
      (row.strFileHash == item.strFileHash || unchangedSince)) {
    return std::nullopt;
  }
  if (row.bDir != item.bDir) return std::nullopt;
  bool timeout = false;
  std::string movedTo;
  std::string renamed;
  bool echoed = false;
  if (lastRename_.checkNode(path, timeout, &movedTo, &renamed, &echoed)) {
    // The echo of a rename this client made carries the content the row
    // has; new content is another member's later edit and must arrive. A
    // row the server deleted since (earlier in the feed) has no echo to
    // come: the entry is the item there again (our upload of an edit made
    // before the deletion reached us, say), and skipped, the row's deletion
    // would go on and remove the only local copy of what the server holds.
    // A row a re-read marked must be settled by the entry in the same way:
    // skipped, it kept its mark and the re-read's sweep removed it, so an
    // item in a folder we renamed never came down. Nor is it the echo when
    // the renamed item no longer stands where the rename put it: another
    // member moved it back to the old name, and skipped, its row kept the
    // mark of a folder row made only to hold an entry.
    const bool deletedSince = storedStatus == SyncStatus::kRemovedOnServer;
    const bool reRead = storedStatus == SyncStatus::kResetMark;
    if (!timeout && !deletedSince && !reRead && (item.bDir || item.strFileHash == storedHash) &&
        isRenameEcho(item, movedTo, renamed, echoed)) {
      return std::nullopt;
    }
    if (timeout) lastRename_.delNode(path);
  }
  compare_data(row, item, comparenow);
  if (row.nStatus != SyncStatus::kUploadPending) {
    forgetNameMet(path);
  } else if (metByName && !sameContentHere(place.local, item.strFileHash)) {
    // (The same content is our own upload, landed, its answer still out.)
    noteNameMet(path, item.strHash);
  }
  queueAfterComparison(row, place, checkhotfile);
  return row;
}

// The folder our own rename or move took from this path, told as it stood
// before the server took the call, while the row here is a new folder the
// user made at the name since. Taking the entry's identity, that row passed
// for the moved folder: the feed's word of the move then carried it onto
// the moved folder's rows, and the new folder never reached the server.
bool SyncManager::ownMovedFolderBeforeItsEcho(const CompareItem& item,
                                              const SyncFileItem& row) const {
  if (!item.bDir || !row.bDir || item.strHash.empty() || row.strUuidHash == item.strHash) {
    return false;
  }
  bool timeout = false;
  std::string movedTo;
  std::string renamed;
  bool echoed = false;
  if (!lastRename_.checkNode(item.strWebPath, timeout, &movedTo, &renamed, &echoed) || timeout ||
      echoed || renamed != item.strHash ||
      lowercaseString(movedTo) == lowercaseString(item.strWebPath)) {
    return false;
  }
  return isRenamedItem(item, movedTo, renamed);
}

// The local file's read-only flag follows the server lock: a file locked by
// another member must not be edited here. A folder keeps its mode: without
// its search bits nothing below it could be opened, and the next scan would
// take every file in it for deleted.
//
// A rename or move here of the file, or of a folder above it, may still
// wait for the server: the row keeps the old path, while the file stands
// where the user put it. Looked for at the old path alone, the lock found
// nothing, and once the rename got through the row carried the lock while
// the file stayed writable for good.
//
// The user may have moved the file (or a folder above it) a moment ago,
// its file event not yet taken in: no waiting move tells where it went.
// The report is kept for the handler of that event; dropped, the file
// stayed writable under the lock (or read-only once it was let go).
void SyncManager::followLock(const CompareItem& item, const AddPlace& place) {
  if (place.status != SyncStatus::kDownloadPending || place.local.empty() || item.bDir) return;
  const std::string local = uploadReadsFrom(place.local);
  // The file at the waiting rename's new name went up as an item of its
  // own meanwhile (edited there while the lock refused the rename): this
  // lock is the old item's, and flagged with it, the new unlocked file
  // stayed read-only here for good.
  if (local != place.local) {
    const SyncFileItem there = syncdb_->get_single_file(getrelativepath(local));
    if (there.nStatus != SyncStatus::kNotFound && there.nID != place.row.nID) return;
  }
  const bool byOther =
      item.nLock == 1 && item.nLockMemberID != UserData::shareUserData().userID();
  const bool here = Util::existfile(local);
  {
    std::lock_guard lock(listsMutex_);
    const std::string key = lowercaseString(item.strWebPath);
    if (here) {
      missedLocks_.erase(key);
    } else {
      missedLocks_[key] = {item.strWebPath, byOther};
    }
  }
  if (!here) return;
  if (byOther) {
    Util::setfilereadonly(local);
  } else {
    Util::setfilereadwirte(local);
  }
}

// A backup link keeps its files where they are when the server moves them,
// and the waiting upload of an edit follows the item to its new place,
// still reading the file here. Once the server tells what it holds there
// (the move's own comparison at the target, or a later edit of another
// member), that content is theirs, at a name the user never gave our file:
// sent over it, our file took the place of their edit, and the file here
// may not even be an edit of theirs, only one the user put at the old name
// of an item that never came down. Their version stands; ours goes up
// where it lies, as new. Not for a file whose own rename or move here
// waits (its upload reads it where the user took it), nor for one whose
// folder left with the server's move.
bool SyncManager::meetEditLeftBehind(const CompareItem& item, const AddPlace& place) {
  const SyncFileItem& row = place.row;
  if (place.linkType != LinkType::kBackup || item.bDir || row.bDir ||
      row.nStatus != SyncStatus::kUploadPending || place.local.empty() ||
      item.strFileHash == row.strFileHash) {
    return false;
  }
  // The upload that followed the rows is the one still to run: a finished
  // record of an earlier file at the new name may stand there beside it, and
  // taken for it, the upload went on to the new name after all.
  const std::string& path = item.strWebPath;
  TransportItem record;
  for (const auto& waiting : TransPortDB::shareTransPortDB().Get_Uploads(nMountID_, path)) {
    if (waiting.strWebpath == path) record = waiting;
  }
  const std::string& source = record.strFullpath;
  if (record.nIndex <= 0 || source.empty() || source == place.local ||
      Util::existfile(place.local) || !Util::existfile(source) ||
      leftByPendingMove(place.local)) {
    return false;
  }
  const std::string sourceWebpath = getrelativepath(source);
  if (sourceWebpath.empty() || !syncdb_->get_single_file(getParent(sourceWebpath)).bDir) {
    return false;
  }
  NBLOG_INFO("library {}: {} moved there on the server; the file here goes up as {}", nMountID_,
             item.strWebPath, sourceWebpath);
  dropUploadsLeftBehind(item.strWebPath, source);
  if (syncdb_->get_single_file(sourceWebpath).nStatus == SyncStatus::kNotFound) {
    forgetOwnWrite(sourceWebpath);
    eventadd(source);
  }
  return true;
}

void SyncManager::queueAfterComparison(SyncFileItem& row, const AddPlace& place,
                                       bool checkhotfile) {
  const std::string& path = row.strWebPath;
  const auto network = Network::shareNetwork();
  if (row.nStatus == SyncStatus::kDownloadPending) {
    const std::string& target =
        place.local.empty() && !place.cache.empty() ? place.cache : place.local;
    if (!row.bDir) {
      // The server's version replaces the local file: an edit of it still
      // waiting to go up would replace the server's version in turn.
      network->ClearTrans(path, nMountID_, TransDirection::Upload);
      TransPortDB::shareTransPortDB().Remove_Upload(nMountID_, path);
    }
    network->ClearTrans(path, nMountID_, TransDirection::Download);
    ADD_Download(row, target, true, 0);
    nCallbackAction |= 2;
  } else if (row.nStatus == SyncStatus::kUploadPending) {
    network->ClearTrans(path, nMountID_, TransDirection::Upload);
    Add_Upload(row, place.local, true, path);
    nCallbackAction |= 1;
  } else if (checkhotfile && place.linkType == LinkType::kNone &&
             Mountsdb::shareMountsdb().checkHotFile(row.strUuidHash) &&
             SyncCache::shareSyncCache().getFullPathByFileHash(row.strFileHash).empty()) {
    network->ClearTrans(path, nMountID_, TransDirection::Download);
    ADD_Download(row, "", false, kExpandHotFile);
    nCallbackAction |= 2;
  }
}

void SyncManager::addParentViews(const std::string& webpath, ViewList* views) const {
  if (views == nullptr) return;
  for (auto& view : Util::getAppDelegate()->checkCurrent(nMountID_, getParent(webpath))) {
    if (std::find(views->begin(), views->end(), view) == views->end()) views->push_back(view);
  }
}

}  // namespace nb
