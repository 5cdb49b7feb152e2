// Moves inside one library: those a page asks for, told to the server
// first, and those the change feed reports as made elsewhere.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <system_error>

#include "api/calls/HTTPEngine.h"
#include "api/session/UserData.h"
#include "foundation/app/AppState.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilStatus.h"
#include "platform/Log.h"
#include "platform/OperationQueue.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/syncdb/SyncdbReadingWrites.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"
#include "sync/links/PathMatch.h"
#include "sync/links/SafeWebPath.h"
#include "sync/local/LocalSteps.h"
#include "sync/operations/Network.h"
#include "sync/operations/ResetSyncFileProperty.h"
#include "sync/server/FeedPaths.h"

namespace nb {
namespace {

// The only refusal of a move or rename that a page is told about.
constexpr int64_t kMoveRefused = 403201;

bool safeItems(const std::vector<MoveItem>& items) {
  for (const auto& item : items) {
    if (!isSafeEntryPath(item.frompath) || !isSafeEntryPath(item.topath)) return false;
  }
  return true;
}

// A local item following its library item: moved to the new local path, or
// to the Trash when the new place is in no linked folder. A move onto an
// existing item fails and leaves the source where it is.
void moveLocalItem(const std::string& from, const std::string& to) {
  if (to.empty()) {
    if (!Util::deletefile2recyclebin(from)) NBLOG_WARN("could not move {} to the Trash", from);
    return;
  }
  if (!Util::movefile(from, to)) NBLOG_WARN("could not move {} to {}", from, to);
}

// Where the download of the row at `webpath` goes; nothing when something
// stands there already (what the user put at the name is never overwritten)
// or when the file left that place by a move here still waiting for the
// server: that move takes the server's item along, and fetched, the item
// stood twice.
std::string freePlaceFor(SyncManager& manager, const std::string& webpath) {
  const std::string local = manager.getnormalpath(webpath);
  if (local.empty() || Util::existfile(local) || manager.check_movelist(local)) return {};
  return local;
}

// A file waiting for its download whose record is no longer out: the
// download was dropped while the file lay in a folder deleted here, where
// it must not bring the folder back. Its row still waits for the server's
// content, and once the server has moved the file out of that folder
// nothing else would queue it: the file stayed on the server alone, while
// the engine took itself as settled. Fetched at its new place as the
// server holds it.
void fetchDroppedDownloads(SyncManager& manager, const std::string& webpath) {
  auto& transfers = TransPortDB::shareTransPortDB();
  for (const SyncFileItem& row : manager.syncdb().get_all(webpath)) {
    if (row.bDir || row.nStatus != SyncStatus::kDownloadPending ||
        transfers.Check_Download(manager._nMountID(), row.strWebPath, false)) {
      continue;
    }
    const std::string local = freePlaceFor(manager, row.strWebPath);
    if (local.empty()) continue;
    manager.ADD_Download(row, local, true, 0);
    manager.nCallbackAction |= kQueuedDownload;
  }
}

}  // namespace

std::string SyncManager::gMoveFile(const std::vector<MoveItem>& items) {
  if (checksub(items)) return Util::errorInfoWithCode(Util::kMoveIntoChild);
  if (!safeItems(items)) {
    NBLOG_ERROR("library {}: a page move with an unsafe path was refused", nMountID_);
    return Util::errorInfoWithCode(Util::kBadParameters);
  }
  TransPortDB::shareTransPortDB().CopyTrans(items, nMountID_, nMountID_);
  if (!Util::getAppDelegate()->bLinkNetwork()) {
    std::vector<SyncFileItem> rows = getfilelist(items);
    addfile(rows, true, "");
    std::vector<std::string> sources;
    for (const auto& item : items) {
      if (cachefolder_.renameByWebPath(item.frompath, item.topath)) {
        syncdb_->rename_cache(item.frompath, item.topath);
      }
      sources.push_back(item.frompath);
    }
    delfile(sources);
    return Util::errorInfoWithCode(0);
  }
  std::string answer;
  for (const auto& item : items) answer = moveOnServer(item);
  return answer;
}

std::string SyncManager::moveOnServer(const MoveItem& item) {
  if (syncdb_->get_single_file(item.topath).nStatus != SyncStatus::kNotFound) {
    moveByCopy(item);
    return Util::errorInfoWithCode(0);
  }
  const auto asSent = [&](const std::string& path) { return item.dir ? path + "/" : path; };
  const RequestRet ret =
      HTTPEngine::setFileMove(UserData::shareUserData().userToken(), asSent(item.frompath),
                              nMountID_, asSent(getParent(item.topath)), 0);
  if (ret.nStatusCode() == 200) {
    renameFoldersAt(item.frompath, item.topath);
    moveRows(item.frompath, item.topath);
    Network::shareNetwork()->ClearTrans(item.frompath, nMountID_);
    const std::string from = getnormalpath(item.frompath);
    if (linkfolder_.checkInLinkByWebPath(item.frompath) && !from.empty() && Util::existfile(from)) {
      moveLocalItem(from, getnormalpath(item.topath));
    }
    return Util::errorInfoWithCode(0);
  }
  if (ret.nErrorCode() == kMoveRefused) {
    return Util::errorInfoWithCode(kMoveRefused, ret.strErrorMsg());
  }
  NBLOG_WARN("library {}: the server did not move {} (status {}, code {}); copied instead",
             nMountID_, item.frompath, ret.nStatusCode(), ret.nErrorCode());
  moveByCopy(item);
  return Util::errorInfoWithCode(0);
}

// The root of a linked folder keeps its local folder where it is: it is
// unlinked by the deletion of the source, and sending it to the Trash with
// everything in it (as a move out of every link would) risks local work not
// yet uploaded.
void SyncManager::moveByCopy(const MoveItem& item) {
  const std::string from = getnormalpath(item.frompath);
  if (linkfolder_.checkLinkByWebPath(item.frompath) &&
      !linkfolder_.checkSameLinkByWebPath(item.frompath) && !from.empty() &&
      Util::existfile(from)) {
    moveLocalItem(from, getnormalpath(item.topath));
  }
  if (cachefolder_.renameByWebPath(item.frompath, item.topath)) {
    syncdb_->rename_cache(item.frompath, item.topath);
  }
  std::vector<SyncFileItem> rows = getfilelist({item});
  addfile(rows, true, item.topath);
  delfile({item.frompath});
}

void SyncManager::receive_move(const std::string& oldwebpath, const std::string& newwebpath) {
  if (!isSafeEntryPath(oldwebpath) || !isSafeEntryPath(newwebpath)) return;
  // The store finds a path in any letter case: for a new case alone the
  // row found is the item's own, already there only when it carries the
  // new spelling (the rename was followed before). Taken for one already
  // there, it kept the transfer records at the old name, and the next
  // download of the item reused one of them and wrote the old name again.
  const bool newCaseOnly = lowercaseString(oldwebpath) == lowercaseString(newwebpath);
  const SyncFileItem atNew = syncdb_->get_single_file(newwebpath);
  const bool hadRow = atNew.nStatus != SyncStatus::kNotFound &&
                      (!newCaseOnly || atNew.strWebPath == newwebpath);
  // A row at the new path while the item's own still stands at the old one
  // is another item's (one deleted here, its deletion waiting for the
  // commit): it gives way to the moved rows below. The transfer records go
  // with them, as the running transfers do: left at the old path, a folder
  // new in the moved one went up there, its row at the new path waited for
  // good, and so did every file later made in it.
  const bool staleAtNew =
      hadRow && !newCaseOnly && syncdb_->get_single_file(oldwebpath).strWebPath == oldwebpath;
  bool rowsMoved = false;
  const std::string oldLocal = getnormalpath(oldwebpath);
  std::string newLocal = getnormalpath(newwebpath);
  // Where the item's copies went while it lay in a folder kept in cache mode.
  const std::string oldContent =
      oldLocal.empty() ? cachefolder_.getFullPathByWebPath(oldwebpath) : std::string();
  // A new letter case alone: the mapping of the new path would find the
  // item under its old spelling, so the new name is taken as the server
  // spells it, beside the item the old path found.
  if (!oldLocal.empty() && !newLocal.empty() && newCaseOnly) {
    newLocal = lastaddslash(getParent(oldLocal)) + getFilename(newwebpath);
  }
  // Deleted here, its deletion waiting for the commit: an item at the old
  // name now (a new file, in another letter case, say) is another one. Moved
  // along, it took the server's name, and the deletion there ended it on the
  // server while it stayed here alone. The rows follow as for an item gone.
  const bool deletedHere =
      !hadRow && syncdb_->get_single_file(oldwebpath).nStatus == SyncStatus::kDeletedLocally;
  LocalFollow followed = LocalFollow::kStayed;
  bool caseRenameDropped = false;
  bool keptInBackup = false;
  bool newFileStays = false;
  bool rowsFollowedAlone = false;
  if (linkfolder_.renameByWebPath(oldwebpath, newwebpath)) {
    // The linked local folders stay where they are: only the web side moved.
    syncdb_->rename_link(oldwebpath, newwebpath);
    placeRows(oldwebpath, newwebpath);
    rowsMoved = true;
  } else if (!hadRow && !oldLocal.empty() && !newLocal.empty() && !deletedHere &&
             carryWaitingMovePastNewFile(oldwebpath, newwebpath, oldLocal, newLocal)) {
    rowsMoved = true;
    newFileStays = true;
  } else if (!oldLocal.empty() && !newLocal.empty() && Util::existfile(oldLocal) &&
             !deletedHere) {
    keptInBackup = linkfolder_.linkTypeByWebPath(oldwebpath) == LinkType::kBackup;
    followed = followServerMove(oldwebpath, newwebpath, oldLocal, newLocal);
    rowsMoved = true;
    // A move or rename made here inside the item and still waiting for the
    // server names it at its old place; its retry would find nothing there
    // and take what it moved as gone out of sight. A folder rename below
    // that waited for this very word goes out again at the commit: left
    // to the next retry, the server's folder kept its old name for as long
    // as the two sides stood apart.
    if (followed == LocalFollow::kMoved) {
      std::lock_guard lock(listsMutex_);
      caseRenameDropped = movelists_.dropLetterCaseRenameOf(oldLocal);
      movelists_.follow(oldLocal, newLocal);
      movelists_.moveAboveTold(newLocal);
    }
  } else if (!hadRow && !oldLocal.empty() && !newLocal.empty() &&
             carryWaitingMove(oldwebpath, newwebpath, oldLocal, newLocal)) {
    rowsMoved = true;
  } else if (!hadRow && !oldLocal.empty() && !newLocal.empty() && !newCaseOnly &&
             followOutOfWaitingFolder(oldwebpath, newwebpath, oldLocal, newLocal)) {
    rowsMoved = true;
  } else if (!hadRow && !oldLocal.empty() && !newLocal.empty() && !newCaseOnly &&
             movedAwayHere(oldwebpath, oldLocal)) {
    // The file went elsewhere here by a move the server has not taken yet.
    // Its row would claim, at the server's new place, a local copy that is
    // not there, and nothing would fetch it nor remove it. Without its row,
    // the waiting move reaches the server as a new file and the server's
    // one comes down at its new place: both sides keep both.
    syncdb_->del_file(oldwebpath);
    TransPortDB::shareTransPortDB().RemoveWebpath(nMountID_, oldwebpath);
  } else if (!hadRow && !oldLocal.empty() && !newLocal.empty()) {
    // No local item to move (deleted here, or not downloaded yet): the rows
    // follow all the same, so that what they hold is settled at the item's
    // new place, a local deletion sent there and a waiting download fetched
    // there. Left behind, the deletion of the old path would take them, and
    // the item at its new path would have no row and never arrive.
    moveStoredRows(oldwebpath, newwebpath);
    // A folder renamed or moved here as well, its own move still waiting:
    // that move reaches the server as a new folder, and the rows here claim
    // copies at the server's new place that are not there. They come down
    // as the server has them: both sides keep both.
    if (check_movelist(oldLocal)) fetchMissingCopies(newwebpath);
    rowsFollowedAlone = true;
  } else if (hadRow && !oldLocal.empty() && !newLocal.empty() && !Util::existfile(oldLocal) &&
             !newCaseOnly) {
    followRowsLeftBehind(oldwebpath, newwebpath);
  } else if (!hadRow && oldLocal.empty() && newLocal.empty() &&
             cachefolder_.checkByWebPath(oldwebpath) >= 1 &&
             (newCaseOnly || cachefolder_.checkByWebPath(newwebpath) >= 1)) {
    // Within a folder kept in cache mode no local item takes the new name
    // (the copies go by content alone): the rows do. Left at the old one,
    // which the server no longer has, the store's case-blind lookup let no
    // row come at a new spelling; and a folder made there again before the
    // deletion of the old rows was committed took the folder's row as its
    // own, so the rows below it stood as in sync for files it never had.
    moveStoredRows(oldwebpath, newwebpath);
    rowsMoved = true;
  }
  if (cachefolder_.renameByWebPath(oldwebpath, newwebpath)) {
    syncdb_->rename_cache(oldwebpath, newwebpath);
  }
  if (!oldContent.empty() && cachefolder_.getFullPathByWebPath(newwebpath) != oldContent) {
    dropContentCopies(oldwebpath, oldContent);
  }
  // Moved out of every linked folder, the item is not followed here: its
  // rows stay for the deletion of the old path, which keeps an edit made
  // here waiting to go up. Its transfers stay with them. Carried to the new
  // place, the edit's upload went up outside the links, or was dropped with
  // that place, and the row waited for good with nothing to send it.
  const bool leftTheLinks = !rowsMoved && !oldLocal.empty() && newLocal.empty();
  if (leftTheLinks) movedOutOfLinks_.insert(oldwebpath);
  if (!leftTheLinks && (!hadRow || (staleAtNew && rowsMoved))) {
    TransPortDB::shareTransPortDB().RenameTrans(nMountID_, oldwebpath, newwebpath, oldLocal,
                                                newLocal);
    if (followed == LocalFollow::kMoved) moveUploadSources(newwebpath, oldLocal, newLocal);
  }
  if (!leftTheLinks) Network::shareNetwork()->RenameWebpath(nMountID_, oldwebpath, newwebpath);
  // Asked once the transfer records have followed the rows.
  if (rowsFollowedAlone) fetchDroppedDownloads(*this, newwebpath);
  if (!leftTheLinks) fetchFoldersLetGo(oldwebpath, newwebpath);
  // A backup link keeps its local items where they are, whatever the server
  // moves: what never reached the server goes up from there, and is not
  // sent to the new place, where the server never had it. (An edit of an
  // item the server has follows the item; its own handling settles it.)
  // Nothing else takes it in again there: its folder's row went along to
  // the new place, and the file would stay here alone, never backed up.
  //
  // So does what was made here in the folder after the server moved it: the
  // server made the folder again at the old name to hold it, and has it
  // there. Carried along, its upload went to the new place, which the
  // server never had, and was refused there without end.
  if (keptInBackup) {
    std::vector<std::string> left = dropUploadsLeftBehind(newwebpath, oldLocal, true);
    std::ranges::move(dropMadeSinceMove(newwebpath, oldLocal), std::back_inserter(left));
    for (const std::string& path : left) eventadd(path);
  }
  // An item left behind has lost its rows to the new place: it is taken in
  // as the folder watching takes a new local item, and so reaches the server
  // again at its old place; otherwise a later deletion of the new place
  // (its folder deleted here, say) would take the only copy of its content.
  // Taken in only now, so that the records renamed above do not carry its
  // upload to the new place. The engine's own recent write of the file (its
  // download, its times set) must not hide it: nothing else holds its
  // content any more.
  if (followed == LocalFollow::kLeftBehind) {
    // Asked first: the rows of uploads left behind, locks and all, go next.
    releaseLocksLeftBehind(oldwebpath, newwebpath, oldLocal);
    dropUploadsLeftBehind(newwebpath, oldLocal);
    {
      std::lock_guard lock(listsMutex_);
      movelists_.followLeaversOf(oldLocal, newLocal);
    }
    fetchMissingCopies(newwebpath, true);
    forgetOwnWrite(oldwebpath);
    eventadd(oldLocal);
  }
  if (followed == LocalFollow::kSetAside) fetchMissingCopies(newwebpath);
  // The other item at the old name had no row of its own (the deleted one's
  // stood there): taken in only now, it goes up where the user put it.
  if (deletedHere && Util::existfile(oldLocal)) eventadd(oldLocal);
  // So for a file made at the old name of a rename or move here that waits:
  // the row there went with the server's item.
  if (newFileStays) {
    forgetOwnWrite(oldwebpath);
    eventadd(oldLocal);
  }
  // What the user made in a folder while its new letter case waited was
  // left to the walk once that rename settled. The server's move settled
  // it instead, with no walk: a file made there stayed here alone, with no
  // row and nothing to send it. The folder is walked where it went.
  if (caseRenameDropped && Util::isdir(newLocal)) settleMovedHere(newLocal);
}

void SyncManager::rememberFolderLetGo(const std::string& webpath, const std::string& identity) {
  if (identity.empty()) return;
  std::lock_guard lock(listsMutex_);
  foldersLetGo_[webpath] = identity;
}

void SyncManager::noteNameMet(const std::string& webpath, const std::string& identity) {
  std::lock_guard lock(listsMutex_);
  namesMet_[lowercaseString(webpath)] = identity;
}

void SyncManager::noteRenamedCopy(const std::string& identity, const std::string& local) {
  if (identity.empty() || local.empty()) return;
  std::lock_guard lock(listsMutex_);
  renamedCopies_[identity] = local;
}

void SyncManager::noteEditOfDeletedItem(const std::string& webpath) {
  std::lock_guard lock(listsMutex_);
  editsOfDeletedItems_.insert(lowercaseString(webpath));
}

bool SyncManager::takeEditOfDeletedItem(const std::string& webpath) {
  std::lock_guard lock(listsMutex_);
  return editsOfDeletedItems_.erase(lowercaseString(webpath)) != 0;
}

void SyncManager::forgetNameMet(const std::string& webpath) {
  std::lock_guard lock(listsMutex_);
  namesMet_.erase(lowercaseString(webpath));
}

bool SyncManager::takeNameMet(const std::string& webpath, const std::string& identity) {
  std::lock_guard lock(listsMutex_);
  const auto met = namesMet_.find(lowercaseString(webpath));
  if (met == namesMet_.end() || met->second != identity) return false;
  namesMet_.erase(met);
  return true;
}

void SyncManager::takeCreatedIdentity(const std::string& webpath, const std::string& identity) {
  // Only a row with no identity yet stands for a new item: the create of an
  // edit answers the item's own identity, and may make nothing the feed
  // tells of.
  const bool made = takeUuidhash(*syncdb_, webpath, identity);
  if (identity.empty()) return;
  std::lock_guard lock(listsMutex_);
  if (!toldBeforeMade_.erase(identity) && made) madeHereUntold_.insert(identity);
}

std::optional<SyncFileItem> SyncManager::noteToldByFeed(const CompareItem& entry) {
  if (entry.strHash.empty()) return std::nullopt;
  {
    std::lock_guard lock(listsMutex_);
    if (madeHereUntold_.erase(entry.strHash)) return std::nullopt;
  }
  // Told while the create's answer is still on its way: noted only then,
  // the item would wait for a word the feed has already given.
  if (entry.nCmd != FeedCmd::kAdd) return std::nullopt;
  SyncFileItem row = syncdb_->get_single_file(entry.strWebPath);
  if (row.nStatus == SyncStatus::kUploadPending && row.strUuidHash.empty()) {
    std::lock_guard lock(listsMutex_);
    toldBeforeMade_.insert(entry.strHash);
  }
  return row;
}

bool SyncManager::madeHereUntold(const std::string& identity) const {
  std::lock_guard lock(listsMutex_);
  return !identity.empty() && madeHereUntold_.contains(identity);
}

bool SyncManager::sameContentHere(const std::string& local, const std::string& filehash) {
  if (local.empty() || filehash.empty() || !Util::isfile(local)) return false;
  const auto hash = Util::getfilehash(local);
  return hash && *hash == filehash;
}

// The folder's own move, told by the feed, brings it down by itself.
void SyncManager::fetchFoldersLetGo(const std::string& oldwebpath, const std::string& newwebpath) {
  const std::string from = lowercaseString(oldwebpath);
  std::lock_guard lock(listsMutex_);
  std::erase_if(foldersLetGo_, [&](const auto& folder) {
    const auto& [webpath, identity] = folder;
    if (!lowerWebPathInFolder(lowercaseString(webpath), from)) return false;
    if (webpath.size() > oldwebpath.size()) {
      deferCompareNow(newwebpath + webpath.substr(oldwebpath.size()), true, "", identity);
    }
    return true;
  });
}

// A folder the server made comes down as a download of its own, queued in
// the same pass as the move into it: left to fail, the move would leave the
// item behind, to go up again as new beside the server's. Made here now,
// the folder is what its download would make. A folder row still in sync
// with no folder here is the user's deletion or rename not yet handled, and
// stays so.
void SyncManager::makeFolderAwaitingDownload(const std::string& webpath,
                                             const std::string& local) {
  if (local.empty() || Util::isdir(local)) return;
  const SyncFileItem row = syncdb_->get_single_file(webpath);
  if (!row.bDir || row.nStatus != SyncStatus::kDownloadPending || !mayMakeFolder(webpath)) return;
  std::error_code ec;
  std::filesystem::create_directories(local, ec);
  if (ec) NBLOG_WARN("library {}: could not make {}: {}", nMountID_, local, ec.message());
}

bool SyncManager::movedAwayHere(const std::string& webpath, const std::string& local) {
  const SyncFileItem row = syncdb_->get_single_file(webpath);
  if (row.nStatus == SyncStatus::kNotFound || row.bDir || Util::existfile(local)) return false;
  // A row taken as deleted here (renamed to a name its folder's rename then
  // took away, say) follows the server, so that the deletion reaches the
  // server's file at its new place. Dropped, it let the server's file come
  // down beside the one that left, which goes up as new.
  if (row.nStatus == SyncStatus::kDeletedLocally) return false;
  // The file may have left with its folder, renamed or moved here.
  return leftByPendingMove(local);
}

// The two moves touch different items, the folder here and the file there,
// and both stand. Let go as a file moved away here by its own move, the
// file went up again in the folder as new while the server's came down at
// its new place: one file stood twice on both sides. Where the server's
// new place lies in a folder moved away here too, or something stands
// there already, the file stays where the folder took it and both are
// kept as before.
bool SyncManager::followOutOfWaitingFolder(const std::string& oldwebpath,
                                           const std::string& newwebpath,
                                           const std::string& oldlocal,
                                           const std::string& newlocal) {
  const SyncFileItem row = syncdb_->get_single_file(oldwebpath);
  if (row.nStatus == SyncStatus::kNotFound || row.nStatus == SyncStatus::kDeletedLocally ||
      row.bDir || Util::existfile(oldlocal) || Util::existfile(newlocal) ||
      !Util::isdir(getParent(newlocal))) {
    return false;
  }
  std::string here;
  {
    std::lock_guard lock(listsMutex_);
    // Its own move (at the old place or at the one the folder gave it) is
    // the user's word on this very file: both are kept then.
    if (movelists_.check_movelist(oldlocal) || movelists_.leftByPendingMove(newlocal)) {
      return false;
    }
    here = movelists_.pendingTarget(oldlocal);
    if (here == oldlocal || movelists_.check_movelist(here) ||
        !movelists_.arrivalSource(here).empty()) {
      return false;
    }
  }
  if (!Util::isfile(here) || !Util::movefile(here, newlocal)) return false;
  NBLOG_INFO("library {}: {} follows the server's move out of its folder renamed here to {}",
             nMountID_, here, newlocal);
  addOwnMove(here, newlocal);
  placeRows(oldwebpath, newwebpath);
  // An edit made here and not sent yet still has to go up.
  const SyncFileItem moved = syncdb_->get_single_file(newwebpath);
  const uint64_t size = Util::filesize(newlocal);
  const uint64_t time = Util::filemodifytime(newlocal);
  if (local::recordedByRow(newlocal, moved)) set_add_filelistinfo(newwebpath, size, time);
  moveUploadSources(oldwebpath, here, newlocal);
  return true;
}

// Downloads into a content directory of a folder in cache mode are saved
// under the content hash, in the directory's stored form (a header, the
// content encrypted). Taken along to a place outside that folder, such a
// record wrote or found the stored form where the user's file belongs, and
// that, taken for an edit made here, went up over the server's file. The
// item comes down at its new place as the server's entry for that place
// brings it.
void SyncManager::dropContentCopies(const std::string& oldwebpath, const std::string& content) {
  Network::shareNetwork()->ClearTrans(oldwebpath, nMountID_, TransDirection::Download);
  TransPortDB::shareTransPortDB().Remove_DownloadInto(nMountID_, oldwebpath, content);
}

// The waiting entry goes on naming the file's old place, which the server
// no longer holds. Its retry then sent the file up as new (or, for a move
// into a folder gone from the server, the folder with it) while the
// server's file came down at the new place: one file stood twice on both
// sides. Named at the server's new place, the retry moves or renames the
// server's file itself, and the move made here wins as it would have
// without the race.
// The server's move may be the waiting one itself, made there though its
// answer was lost: the file stands here where the server put it. Its row
// goes along and the entry is settled where it stands; let go as a file
// moved elsewhere, its row went, and the file met at the new name as an
// unknown local copy went up over an edit another member made before the
// move.
bool SyncManager::carryWaitingMove(const std::string& oldwebpath, const std::string& newwebpath,
                                   const std::string& oldlocal, const std::string& newlocal) {
  const SyncFileItem row = syncdb_->get_single_file(oldwebpath);
  if (row.nStatus == SyncStatus::kNotFound || row.bDir || Util::existfile(oldlocal) ||
      !check_movelist(oldlocal)) {
    return false;
  }
  if (Util::existfile(newlocal)) {
    std::lock_guard lock(listsMutex_);
    if (movelists_.arrivalSource(newlocal) != oldlocal) return false;
  }
  moveStoredRows(oldwebpath, newwebpath);
  std::lock_guard lock(listsMutex_);
  movelists_.follow(oldlocal, newlocal);
  return true;
}

// A file made (or renamed) here at the old name of a file whose own rename
// or move here still waits: the server moved the renamed file, not this
// one. Followed, the new file went to the server's new place and up there,
// while the renamed one went up as new. The rows and the waiting entry go
// to the server's new place, so the retry takes the server's item on from
// there, and the new file stays to go up at its name. Having taken the row
// in as an edit, the new file's upload goes: the row records the renamed
// file in sync again, and the retry compares that file with it where it
// lands.
bool SyncManager::carryWaitingMovePastNewFile(const std::string& oldwebpath,
                                              const std::string& newwebpath,
                                              const std::string& oldlocal,
                                              const std::string& newlocal) {
  const SyncFileItem row = syncdb_->get_single_file(oldwebpath);
  if (row.nStatus == SyncStatus::kNotFound || row.nStatus == SyncStatus::kDeletedLocally ||
      row.bDir || row.strWebPath != oldwebpath || !Util::isfile(oldlocal) ||
      Util::existfile(newlocal)) {
    return false;
  }
  {
    std::lock_guard lock(listsMutex_);
    const std::string to = movelists_.departureTarget(oldlocal);
    if (to.empty() || to == oldlocal) return false;
  }
  auto& transfers = TransPortDB::shareTransPortDB();
  const bool takenByNewFile = row.nStatus == SyncStatus::kUploadPending &&
                              transfers.Get_Upload(nMountID_, oldwebpath).strFullpath == oldlocal;
  NBLOG_INFO("library {}: {} is a new file at the old name of one renamed or moved here; the "
             "server's move of that one to {} leaves it",
             nMountID_, oldlocal, newwebpath);
  if (takenByNewFile) {
    local::dropTransfers(*this, oldwebpath);
    transfers.RemoveWebpathUnFinish(nMountID_, oldwebpath);
  }
  if (!moveStoredRows(oldwebpath, newwebpath)) return false;
  if (takenByNewFile) syncdb_->update_status(newwebpath, SyncStatus::kSynced);
  std::lock_guard lock(listsMutex_);
  movelists_.follow(oldlocal, newlocal);
  return true;
}

// The rows moved to the new place still say the local copies are there in
// sync, yet those stayed behind: nothing would ever fetch what the server
// holds at the new place, and the two sides would stay apart. They are
// fetched as new server items are.
void SyncManager::fetchMissingCopies(const std::string& webpath, bool askFirst) {
  for (SyncFileItem row : syncdb_->get_all(webpath)) {
    if (row.nStatus != SyncStatus::kSynced) continue;
    const std::string local = freePlaceFor(*this, row.strWebPath);
    if (local.empty()) continue;
    row.nStatus = SyncStatus::kDownloadPending;
    syncdb_->update_status(row.strWebPath, row.nStatus);
    // Waiting for its download, the row is not taken for a local deletion.
    if (askFirst && row.bDir && !row.strUuidHash.empty()) {
      deferCompareNow(row.strWebPath, true, row.strProperty, row.strUuidHash, true);
      continue;
    }
    ADD_Download(row, local, true, 0);
    nCallbackAction |= kQueuedDownload;
  }
}

// Another member's lock made the file read-only here; the lock went with
// the rows to the server's new place, and the word of its release names
// that place, where no local file stands. What stayed here goes up as a new
// item no lock holds: kept, the lock's mode stayed on it for good.
void SyncManager::releaseLocksLeftBehind(const std::string& oldwebpath,
                                         const std::string& newwebpath,
                                         const std::string& oldlocal) {
  for (const SyncFileItem& row : syncdb_->get_all(newwebpath)) {
    const size_t end = webPathPrefixEnd(row.strWebPath, newwebpath);
    if (row.bDir || end == std::string::npos || !lockedByOther(row)) continue;
    const std::string below = row.strWebPath.substr(end);
    const std::string file = oldlocal + below;
    if (Util::isfile(file) && getFilePropertyForWrite(oldwebpath + below)) {
      Util::setfilereadwirte(file);
    }
  }
}

// The item left behind is taken in again at its old place and goes up from
// there, whatever it holds by then. Uploads that went along with its rows
// would read it there as well and send it to the new place: the server
// held the content twice, and the row there claimed a local copy that
// never came. A row the server never had goes (a folder with what it
// holds); the server's file at a row it has is asked for once the pass
// ends, and comes down as the server holds it (the row describes the edit
// here, not the server's content). Anything else keeps its upload.
std::vector<std::string> SyncManager::dropUploadsLeftBehind(const std::string& newwebpath,
                                                            const std::string& oldlocal,
                                                            bool newOnly) {
  auto& store = TransPortDB::shareTransPortDB();
  const std::string under = lastaddslash(oldlocal);
  std::vector<std::string> dropped;
  for (const auto& record : store.Get_Uploads(nMountID_, newwebpath)) {
    if (record.strFullpath != oldlocal && !record.strFullpath.starts_with(under)) continue;
    const SyncFileItem row = syncdb_->get_single_file(record.strWebpath);
    if (newOnly && !row.strUuidHash.empty()) continue;
    const std::string local = getnormalpath(record.strWebpath);
    const bool serversFolder = row.bDir && !row.strUuidHash.empty();
    // A backup link's row that came to record the server's own version
    // keeps it: only the upload that would send the file over it goes.
    const bool serversVersion = row.nStatus == SyncStatus::kServerOnly && !row.bDir;
    if ((row.nStatus != SyncStatus::kUploadPending && !serversVersion) || serversFolder ||
        local.empty() || Util::existfile(local)) {
      continue;
    }
    Network::shareNetwork()->ClearTrans(record.strWebpath, nMountID_, TransDirection::Upload);
    if (serversVersion) {
      store.Delete_Upload(record.nIndex);
      continue;
    }
    dropped.push_back(record.strFullpath);
    if (row.bDir) {
      store.Remove_Upload(nMountID_, row.strWebPath);
      syncdb_->del_dir(row.strWebPath);
      continue;
    }
    store.Delete_Upload(record.nIndex);
    syncdb_->del_file(row.strWebPath);
    if (!row.strUuidHash.empty()) deferCompareNow(row.strWebPath, false, row.strProperty);
  }
  return dropped;
}

std::vector<std::string> SyncManager::dropMadeSinceMove(const std::string& newwebpath,
                                                        const std::string& oldlocal) {
  std::vector<SyncFileItem> rows = syncdb_->get_all(newwebpath);
  // Parents first: a folder dropped takes what lies below it along.
  std::ranges::sort(rows, {}, [](const SyncFileItem& row) { return row.strWebPath.size(); });
  std::vector<std::string> gone;  // web paths
  std::vector<std::string> dropped;
  for (const SyncFileItem& row : rows) {
    if (row.strWebPath.size() <= newwebpath.size() || !madeHereUntold(row.strUuidHash) ||
        std::ranges::any_of(gone, [&row](const std::string& folder) {
          return lowerWebPathInFolder(lowercaseString(row.strWebPath), lowercaseString(folder));
        })) {
      continue;
    }
    Network::shareNetwork()->ClearTrans(row.strWebPath, nMountID_, TransDirection::Upload);
    TransPortDB::shareTransPortDB().Remove_Upload(nMountID_, row.strWebPath);
    if (row.bDir) {
      syncdb_->del_dir(row.strWebPath);
    } else {
      syncdb_->del_file(row.strWebPath);
    }
    gone.push_back(row.strWebPath);
    dropped.push_back(lastaddslash(oldlocal) + row.strWebPath.substr(newwebpath.size() + 1));
  }
  return dropped;
}

// Upload records keep the local path they read from when their web path
// moves; one whose file moved with it would otherwise send a path that no
// longer exists, and a record sent from its hash would be re-sent without
// end against a row that never matches it.
void SyncManager::moveUploadSources(const std::string& newwebpath, const std::string& oldlocal,
                                    const std::string& newlocal) {
  auto& store = TransPortDB::shareTransPortDB();
  const std::string under = lastaddslash(oldlocal);
  for (const auto& record : store.Get_Uploads(nMountID_, newwebpath)) {
    if (record.strFullpath == oldlocal) {
      store.RenameTrans(nMountID_, record.strFullpath, newlocal);
    } else if (record.strFullpath.starts_with(under)) {
      store.RenameTrans(nMountID_, record.strFullpath,
                        lastaddslash(newlocal) + record.strFullpath.substr(under.size()));
    }
  }
}

// The folder already stands at its new path, rows and all: the echo of a
// rename or move made here. Entries the feed reported under the old path
// before that move (another member's new items in the folder, which the
// server moved along) got rows at the old path, with their downloads aimed
// there. Left behind, the deletion of the old path would drop them while
// the server keeps them at the new one; they take their places there
// instead, unless a row already stands for that place (then what the
// server holds there is compared with it).
void SyncManager::followRowsLeftBehind(const std::string& oldwebpath,
                                       const std::string& newwebpath) {
  if (!syncdb_->get_single_file(newwebpath).bDir) return;
  std::vector<SyncFileItem> rows = syncdb_->get_all(oldwebpath);
  // Parents first: a folder's move takes what lies below it along.
  std::ranges::sort(rows, {}, [](const SyncFileItem& row) { return row.strWebPath.size(); });
  auto& transfers = TransPortDB::shareTransPortDB();
  for (const SyncFileItem& row : rows) {
    if (row.strWebPath.size() <= oldwebpath.size()) continue;
    const std::string target = newwebpath + row.strWebPath.substr(oldwebpath.size());
    const SyncFileItem left = syncdb_->get_single_file(row.strWebPath);
    if (left.nStatus == SyncStatus::kNotFound) continue;
    if (const SyncFileItem there = syncdb_->get_single_file(target);
        there.nStatus != SyncStatus::kNotFound) {
      compareLeftBehindEdit(left, there);
      continue;
    }
    if (!moveStoredRows(row.strWebPath, target)) continue;
    transfers.RenameTrans(nMountID_, row.strWebPath, target, getnormalpath(row.strWebPath),
                          getnormalpath(target));
  }
}

// A file the moved folder already held, reported under the old path with
// content its row at the new path never had: another member's edit that
// reached the server just before our move of the folder, which the server
// took along. The move's echo names the folder alone, so dropped with the
// old path the edit would never arrive, and the row would go on claiming
// the content it had in sync. The server holds the edit at the new path; it
// is compared there as the server's entry for that path.
void SyncManager::compareLeftBehindEdit(const SyncFileItem& left, const SyncFileItem& there) {
  if (left.bDir || there.bDir || left.nStatus != SyncStatus::kDownloadPending ||
      left.strFileHash.empty() || left.strFileHash == there.strFileHash) {
    return;
  }
  NBLOG_INFO("library {}: {} was edited on the server before a move here took it to {}",
             nMountID_, left.strWebPath, there.strWebPath);
  CompareItem entry;
  left.ChangeToCompareItem(entry);
  entry.strWebPath = there.strWebPath;
  entry.nCmd = FeedCmd::kAdd;
  // The row's own time is the local copy's; the entry carries the server's.
  entry.ullWebLastTime = left.ullWebLastTime;
  receive_add(entry, nullptr, true, false);
}

// Another file already stands at the new name: the feed re-read a rename
// this side has followed before, or a local file took the name meanwhile.
// The row just moved there describes the file left at the old name, not
// this one; were it left so, a server deletion of the new name would take
// this file for the recorded copy and remove work that never reached the
// server. The file is recorded as the user's own edit and sent instead.
bool SyncManager::keepFileAtMoveTarget(const std::string& newwebpath, const std::string& oldlocal,
                                       const std::string& newlocal) {
  std::error_code ec;
  if (!Util::isfile(newlocal) || std::filesystem::equivalent(oldlocal, newlocal, ec)) return false;
  SyncFileItem row = syncdb_->get_single_file(newwebpath);
  if (row.nStatus == SyncStatus::kNotFound || row.bDir) return false;
  row.ullFileSize = Util::filesize(newlocal);
  row.ullLastTime = Util::filemodifytime(newlocal);
  row.strFileHash.clear();
  row.nStatus = SyncStatus::kUploadPending;
  syncdb_->update_file(row);
  if (Add_Upload(row, newlocal, true, newwebpath)) nCallbackAction |= kQueuedUpload;
  return true;
}

// A file left behind that holds only what the server has of the moved item
// (the content its row recorded, or the one before an edit the row waits to
// fetch) goes to the Trash. Taken in again, it went up as a new file at the
// old place: the item stood twice on both sides, and an edit made there by
// another member was undone at the old place. The server's copy comes down
// at the new place. An edit made here is left to go up as new.
bool SyncManager::setAsideServersCopy(const std::string& newwebpath, const std::string& oldlocal,
                                      const SyncFileItem& row) {
  if (!Util::isfile(oldlocal)) return false;
  if (row.bDir || row.strFileHash.empty()) return false;
  const bool held =
      row.nStatus == SyncStatus::kSynced
          ? local::recordedByRow(oldlocal, row)
          : row.nStatus == SyncStatus::kDownloadPending &&
                Util::filemodifytime(oldlocal) == row.ullLastTime;
  if (!held) return false;
  NBLOG_INFO("library {}: {} could not follow the server's move to {}; the server holds its "
             "content, so it goes to the Trash",
             nMountID_, oldlocal, newwebpath);
  if (Util::deletefile2recyclebin(oldlocal)) return true;
  NBLOG_WARN("could not move {} to the Trash", oldlocal);
  return false;
}

// Left behind, the folder went up again as new beside the server's one:
// everything it held stood at both names on both sides. The folder made
// here lost its rows to the moved ones; walked again by the caller, what it
// held of its own is taken in and sent.
bool SyncManager::mergeIntoFolderHere(const std::string& oldlocal, const std::string& newlocal) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!Util::isdir(oldlocal) || !Util::isdir(newlocal) ||
      lowercaseString(oldlocal) == lowercaseString(newlocal) ||
      fs::equivalent(oldlocal, newlocal, ec)) {
    return false;
  }
  std::set<std::string> there;
  for (const auto& entry : fs::directory_iterator(newlocal, ec)) {
    there.insert(lowercaseString(entry.path().filename().string()));
  }
  if (ec) return false;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(oldlocal, ec)) {
    const std::string name = entry.path().filename().string();
    if (there.contains(lowercaseString(name))) return false;
    names.push_back(name);
  }
  if (ec) return false;
  for (const std::string& name : names) {
    const std::string from = lastaddslash(oldlocal) + name;
    const std::string to = lastaddslash(newlocal) + name;
    if (!Util::movefile(from, to)) return false;
    addOwnMove(from, to);
  }
  fs::remove(oldlocal, ec);
  return !Util::existfile(oldlocal);
}

// Backup links never move their local files: the server's side is only
// recorded there.
SyncManager::LocalFollow SyncManager::followServerMove(const std::string& oldwebpath,
                                                       const std::string& newwebpath,
                                                       const std::string& oldlocal,
                                                       const std::string& newlocal) {
  const bool writeBefore = getFilePropertyForWrite(oldwebpath);
  const bool writeAfter = getFilePropertyForWrite(newwebpath);
  placeRows(oldwebpath, newwebpath);
  if (linkfolder_.linkTypeByWebPath(oldwebpath) == LinkType::kBackup) return LocalFollow::kStayed;
  // The local item already stands where the server put it (the echo of a
  // letter-case rename made here): nothing moves, and an edit it holds that
  // is not uploaded yet must not be taken for a write of the engine's own.
  LocalFollow followed = LocalFollow::kStayed;
  if (oldlocal != newlocal) {
    makeFolderAwaitingDownload(getParent(newwebpath), getParent(newlocal));
    if (mergeIntoFolderHere(oldlocal, newlocal)) {
      followed = LocalFollow::kMoved;
      scandir(newlocal);
    } else if (!Util::movefile(oldlocal, newlocal)) {
      NBLOG_WARN("library {}: could not move {} to {}", nMountID_, oldlocal, newlocal);
      // A folder standing at the new name (one made here and not sent yet)
      // gave its rows way to the moved ones: walked again, what it holds
      // is taken in and sent rather than left with no row at all.
      if (Util::isdir(newlocal)) scandir(newlocal);
      // Read before a file at the new name takes the moved row as its own.
      const SyncFileItem movedRow = syncdb_->get_single_file(newwebpath);
      // The item at the old name lost its row to the new place either way:
      // were it not taken in again, nothing would send it, and once the
      // file at the new name goes up over the server's copy it would be the
      // only one of that content.
      const bool keptTarget = keepFileAtMoveTarget(newwebpath, oldlocal, newlocal);
      // Where the member may not write, the file kept at the new name is
      // refused, kept aside, and the server's copy comes down over it. One
      // left behind where nothing may be added is never taken in: it stood
      // here alone, a second copy of what the server holds at the new name.
      const bool serversCopyComes =
          keptTarget ? !writeAfter && !getFilePropertyForUpload(oldwebpath)
                     : !Util::existfile(newlocal);
      // Another member's edit of the item waiting to come down: the file
      // left behind holds only what they wrote over. Taken in again, it
      // brought that content back at the old name, where the server no
      // longer had the item.
      const bool overwrittenThere =
          keptTarget && movedRow.nStatus == SyncStatus::kDownloadPending;
      if ((serversCopyComes || overwrittenThere) &&
          setAsideServersCopy(newwebpath, oldlocal, movedRow)) {
        return keptTarget ? LocalFollow::kStayed : LocalFollow::kSetAside;
      }
      if (Util::existfile(oldlocal)) return LocalFollow::kLeftBehind;
      if (keptTarget) return LocalFollow::kStayed;
    } else {
      followed = LocalFollow::kMoved;
      addOwnMove(oldlocal, newlocal);
    }
    // A disk mounted in the folder went along. Left to the folder
    // watching's echo of this move, it stayed remembered at the old path
    // when that echo never came (the client stopped first, or the folder
    // was not watched yet), and once unmounted the disk read as a folder
    // emptied here: all it held was deleted on the server.
    if (followed == LocalFollow::kMoved) MountPoints::moved(*syncdb_, oldlocal, newlocal);
    // The folder watching must not take the moved item for a local change.
    // A file edited here before the move (its event went with a letter-case
    // rename still waiting for the server, say) is one, though: noted as
    // the engine's own write, the edit never went up, and the row stood in
    // sync over the server's older content. The stamp noted is read before
    // the check: an edit landing in between fails the check rather than
    // being noted as ours.
    const uint64_t size = Util::filesize(newlocal);
    const uint64_t time = Util::filemodifytime(newlocal);
    const SyncFileItem moved = syncdb_->get_single_file(newwebpath);
    if (!Util::isfile(newlocal) || moved.nStatus == SyncStatus::kNotFound ||
        local::recordedByRow(newlocal, moved)) {
      set_add_filelistinfo(newwebpath, size, time);
    }
  }
  if (linkfolder_.linkTypeByWebPath(newwebpath) != LinkType::kSync || writeBefore == writeAfter) {
    return followed;
  }
  if (const auto queue = Util::getAppDelegate()->taskQueue()) {
    queue->addOperation(
        std::make_shared<ResetSyncFileProperty>(shared_from_this(), newwebpath, writeAfter));
  } else {
    NBLOG_ERROR("library {}: no task queue to reset the file rights under {}", nMountID_,
                newwebpath);
  }
  return followed;
}

}  // namespace nb
