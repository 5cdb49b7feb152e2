// The end of every compare pass: local deletions go to the server, server
// deletions reach the local tree, and the copy list ages. Also the marks
// that ask for a fresh comparison of a path or of every link.
#include <algorithm>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/calls/HTTPEngine.h"
#include "api/models/RetFileInfo.h"
#include "api/session/UserData.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "platform/Log.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"
#include "sync/local/LocalSteps.h"
#include "sync/operations/Network.h"
#include "sync/server/FeedPaths.h"
#include "sync/server/ServerErrors.h"

namespace nb {

namespace {

// Items of a full page of the feed: one more page follows.
constexpr std::size_t kFeedPageSize = 1000;
// A folder whose listing runs longer than this waits for the next commit.
constexpr int kMostListingPages = 1000;

bool isUnder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// Everything the server holds under a folder now, read from the start of
// the folder's feed; nothing when the server could not say.
std::optional<std::vector<CompareItem>> heldByServer(int64_t mountId, const std::string& folder) {
  std::vector<CompareItem> held;
  uint64_t dateline = 0;
  uint64_t index = 0;
  for (int request = 0; request < kMostListingPages; ++request) {
    const RetCompare page = HTTPEngine::getFileCompare(UserData::shareUserData().userToken(),
                                                       cursorPathOfEntry(folder), mountId,
                                                       dateline, false, 0, index);
    // Gone there already: the deletion request settles it.
    if (page.nErrorCode() == ServerError::kEntryGone) return held;
    if (page.nStatusCode() != 200) return std::nullopt;
    const auto items = page.itemlist.value_or(std::vector<CompareItem>{});
    for (const auto& item : items) {
      // The folder's own entry is the one no longer than its path (whose
      // letter case may differ from the row's).
      if (item.nCmd == CompareItem::kCmdAddOrChange && item.strWebPath.size() > folder.size()) {
        held.push_back(item);
      }
    }
    if (items.size() < kFeedPageSize) return held;
    dateline = page.dateline;
    index = page.index;
  }
  return std::nullopt;
}

// The server no longer holds the item of the row at `webpath`: nothing is
// there, or another item is.
bool goneFromServer(int64_t mountId, const std::string& webpath, const SyncFileItem& row) {
  const RetFileInfo there =
      HTTPEngine::getFileInfo(UserData::shareUserData().userToken(), webpath, mountId, "", 0);
  if (ServerError::isEntryLost(there.nErrorCode())) return true;
  return there.nStatusCode() == 200 && there.pItem.has_value() && !row.strUuidHash.empty() &&
         there.pItem->strHash != row.strUuidHash;
}

// A server item whose deletion here the store holds, with the content the
// server has (for a file).
bool deletedHere(SyncManager& m, const CompareItem& item) {
  SyncFileItem row = m.syncdb().get_single_file(item.strWebPath);
  // Renamed there since: the row of the same item still has the old name.
  if (row.nStatus != SyncStatus::kDeletedLocally && !item.strHash.empty()) {
    row = m.syncdb().get_uuidhash_file(item.strHash);
  }
  if (row.nStatus != SyncStatus::kDeletedLocally || row.bDir != item.bDir) return false;
  if (item.bDir || row.strFileHash == item.strFileHash) return true;
  // An edit here that never went up leaves the row with its own content,
  // while the server still holds the version the row last knew: the same
  // item, unchanged there since, and the user deleted it along with the edit.
  if (row.strUuidHash.empty() || row.strUuidHash != item.strHash) return false;
  // Last changed by this member: our own rename or move gave the item a
  // server time the row never took (the feed tells of a move with the entry
  // as it stood before), and no other member's content came since.
  if (item.nLastMemberID == UserData::shareUserData().userID()) return true;
  if (row.ullWebLastTime != 0 && row.ullWebLastTime == item.ullWebLastTime &&
      row.nLastID == item.nLastMemberID) {
    return true;
  }
  // Another member's rename or move gives the item a time the row never
  // learns either, for the same reason. Once the feed has been read past
  // the item's last change, that change has reached the row, whatever it
  // was: new content would have been taken in or fetched back over the
  // deletion, and the row would no longer stand deleted with the edit.
  return item.ullWebLastTime != 0 &&
         item.ullWebLastTime < m.syncdb().get_total_version("/").ullDateline;
}

// Deletes on the server, of what it holds under a folder, only what was
// deleted here; false when a request did not go through.
bool deleteOnlyWhatWasDeletedHere(SyncManager& m, std::vector<CompareItem> held) {
  std::vector<std::string> kept;
  for (const auto& item : held) {
    if (!deletedHere(m, item)) kept.push_back(item.strWebPath);
  }
  // Folders before what they hold, so one request covers a subtree.
  std::sort(held.begin(), held.end(), [](const CompareItem& a, const CompareItem& b) {
    return a.strWebPath < b.strWebPath;
  });
  std::vector<std::string> sent;
  const auto within = [](const std::vector<std::string>& folders, const std::string& path) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string& folder) { return isUnder(path, folder); });
  };
  UserData& user = UserData::shareUserData();
  for (const auto& item : held) {
    const std::string& path = item.strWebPath;
    if (!deletedHere(m, item) || within(sent, path)) continue;
    if (item.bDir && std::any_of(kept.begin(), kept.end(), [&](const std::string& other) {
          return isUnder(other, path);
        })) {
      continue;
    }
    const RequestRet ret = HTTPEngine::setFileDel(user.userToken(), item.bDir ? path + "/" : path,
                                                  m._nMountID(), 0);
    // Refused: the item stays there and comes back here with the folder.
    if (ret.nErrorCode() == ServerError::kRefused) continue;
    if (ret.nStatusCode() != 200 && ret.nErrorCode() != ServerError::kEntryGone) return false;
    if (item.bDir) sent.push_back(path);
  }
  return true;
}

}  // namespace

void SyncManager::commit() {
  std::vector<DeferredCompare> deferred;
  std::vector<std::string> moved;
  {
    // Through lock(), so code below knows its thread holds it.
    std::lock_guard lock(*this);
    // Sent before the deletions are settled, as the coordinator's retry
    // sends it: the rows of the renamed folder stand at its new name by then.
    retryRenamesDue();
    check_syncdb_delete();
    check_and_clear_copylist();
    deferred.swap(deferredCompares_);
    moved.swap(timesOfMovesByOthers_);
  }
  for (const auto& webpath : moved) takeTimeOfMove(webpath);
  // compare_now takes controllock per entry it applies.
  for (const auto& compare : deferred) {
    if (compare.fetch) {
      fetchFolderIfThere(compare.webpath, compare.property, compare.identity);
    } else {
      compare_now(compare.webpath, compare.dir, compare.property, compare.identity);
    }
  }
}

// A folder row carried along by the server's move of a folder that could
// not follow here may stand for a folder made here and sent up into that
// folder's old place just as the server moved it (the server made the old
// place again to hold it): fetched blindly, it came down where the server
// never had it, its row in sync, and the two sides stayed apart for good.
// It is fetched only once the server shows that folder at its path; where
// the server clearly has no such folder, the row goes with what is below
// it, and an item the server holds there instead is read as it stands.
void SyncManager::fetchFolderIfThere(const std::string& webpath, const std::string& property,
                                     const std::string& identity) {
  const RetFileInfo ret =
      HTTPEngine::getFileInfo(UserData::shareUserData().userToken(), webpath, nMountID_, "", 0);
  const bool listed = ret.nStatusCode() == 200 && ret.pItem.has_value();
  const bool there = listed && ret.pItem->bDir && ret.pItem->strHash == identity;
  const bool gone = ServerError::isEntryLost(ret.nErrorCode());
  std::lock_guard hold(*this);
  const auto waiting = [&](const SyncFileItem& row) {
    return row.bDir && row.nStatus == SyncStatus::kDownloadPending && row.strUuidHash == identity;
  };
  SyncFileItem row = syncdb_->get_single_file(webpath);
  const bool atPath = waiting(row);
  if (!atPath) row = syncdb_->get_uuidhash_file(identity);
  // Settled meanwhile: the feed told of the folder, or of its deletion.
  if (!waiting(row)) return;
  // Gone on meanwhile (a rename here reached the server), or no clear
  // answer: asked again where the row stands.
  if (!atPath || !(listed || gone)) {
    deferCompareNow(row.strWebPath, true, row.strProperty, identity, true);
    return;
  }
  const std::string local = getnormalpath(row.strWebPath);
  if (local.empty()) return;
  // A folder made here meanwhile (by a download of a file below) keeps the
  // row, to be settled by the folder's download as before.
  if (there || Util::existfile(local)) {
    ADD_Download(row, local, true, 0);
    nCallbackAction |= kQueuedDownload;
    return;
  }
  NBLOG_INFO("library {}: the server has no folder {} of that identity; its rows go",
             nMountID_, row.strWebPath);
  Network::shareNetwork()->ClearTrans(row.strWebPath, nMountID_, TransDirection::Both);
  TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, row.strWebPath);
  syncdb_->del_dir(row.strWebPath);
  if (listed) {
    deferCompareNow(webpath, ret.pItem->bDir, property, ret.pItem->bDir ? ret.pItem->strHash : "");
  }
}

void SyncManager::check_syncdb_delete() {
  try {
    const std::vector<SyncFileItem> folders = syncdb_->get_all_deleted_dir();
    // The server deleted a folder while renames or moves made here below it
    // waited. Their items went with it there, and no retry settles them: a
    // move into the folder finds no place to go, a new letter case waits
    // for good. Left, such a move held back every deletion pass, the
    // folder's own too, and what the user had put there never synced. Each
    // item the server no longer has keeps a row where it stands now, to go
    // up with the folder sent again (or alone, outside it).
    for (const auto& folder : folders) {
      const std::string local = getnormalpath(folder.strWebPath);
      if (folder.nStatus != SyncStatus::kRemovedOnServer || local.empty()) continue;
      for (auto list : {&MoveLists::renamelist, &MoveLists::removelist}) {
        std::vector<movefile_stx> below;
        {
          std::lock_guard lock(listsMutex_);
          std::ranges::copy_if(movelists_.*list, std::back_inserter(below),
                               [&](const movefile_stx& move) {
                                 return move.oldpath.find(local) != std::string::npos;
                               });
        }
        for (const auto& move : below) {
          const std::string wo = getrelativepath(move.oldpath);
          const SyncFileItem ro = syncdb_->get_single_file(wo);
          if (!goneFromServer(nMountID_, wo, ro)) continue;
          NBLOG_INFO("library {}: {} went with the folder {} deleted on the server while its "
                     "move here to {} waited; it goes up from there",
                     nMountID_, wo, folder.strWebPath, getrelativepath(move.newpath));
          {
            std::lock_guard lock(listsMutex_);
            std::erase_if(movelists_.*list, [&](const movefile_stx& entry) {
              return entry.oldpath == move.oldpath && entry.newpath == move.newpath;
            });
          }
          if (ro.nStatus != SyncStatus::kNotFound && ro.bDir) {
            addFolderInPlaceOf(wo, move.newpath);
            continue;
          }
          if (ro.nStatus != SyncStatus::kNotFound) {
            local::dropTransfers(*this, wo);
            TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, wo);
            syncdb_->del_file(wo);
          }
          addInPlaceOf(ro, move.newpath);
        }
      }
    }
    for (const auto& row : folders) {
      if (!settleDeletion(row)) return;
    }
    // Read after the folders: files under a settled folder are gone by now.
    for (const auto& row : syncdb_->get_all_deleted_file()) {
      if (!settleDeletion(row)) return;
    }
  } catch (const std::exception& error) {
    // The rows not reached wait for the next commit.
    NBLOG_ERROR("library {}: deletion pass ended: {}", nMountID_, error.what());
  }
  std::erase_if(movedOutOfLinks_, [this](const std::string& moved) {
    return syncdb_->get_single_file(moved).nStatus != SyncStatus::kRemovedOnServer;
  });
}

bool SyncManager::removelistTouches(const std::string& local) {
  std::lock_guard lock(listsMutex_);
  for (const auto& move : movelists_.removelist) {
    if (move.oldpath.find(local) != std::string::npos) return true;
  }
  return false;
}

bool SyncManager::renameTakesFileOut(const std::string& local) {
  std::vector<movefile_stx> renames;
  {
    std::lock_guard lock(listsMutex_);
    renames = movelists_.renamesOutOf(local);
  }
  // Only a file in sync is taken out by the retry; any other rename would
  // hold the folder's deletion for as long as it waits.
  return std::any_of(renames.begin(), renames.end(), [&](const movefile_stx& rename) {
    const SyncFileItem from = syncdb_->get_single_file(getrelativepath(rename.oldpath));
    return from.nStatus == SyncStatus::kSynced && !from.bDir &&
           syncdb_->get_single_file(getrelativepath(rename.newpath)).nStatus !=
               SyncStatus::kDeletedLocally;
  });
}

bool SyncManager::settleDeletion(const SyncFileItem& listed) {
  const std::string& path = listed.strWebPath;
  const bool dir = listed.bDir;
  const std::string local = getnormalpath(path);
  // A move out of this folder still waits for the server: deleting now could
  // lose it. The whole pass waits for the next commit.
  if (!local.empty() && removelistTouches(local)) return false;
  const SyncFileItem row = syncdb_->get_single_file(path);
  if (row.nStatus == SyncStatus::kRemovedOnServer) {
    dir ? apply_deldir(row) : apply_delfile(row);
    return true;
  }
  if (row.nStatus != SyncStatus::kDeletedLocally) return true;
  // The file of a waiting rename lies in this folder on the server (another
  // member moved it there while the rename waited): the rename takes it out
  // first. Deleted now, the folder's rows went with it, the file came down
  // in the folder again, and the rename's retry sent the renamed file up as
  // new beside it. The folder alone waits; what it holds waits with it.
  if (dir && !local.empty() && renameTakesFileOut(local)) return true;

  const auto forget = [&] { forgetDeletionDone(path, dir); };
  if (path.empty()) {
    syncdb_->del_file(path);
    return true;
  }
  // Gone with its folder, the item goes with the folder's own deletion. A
  // folder the server just made, not yet made here, covers nothing: the
  // server moved the deleted item into it, and only this request deletes it
  // there.
  const std::string parent = getParent(path);
  const std::string parentLocal = getnormalpath(parent);
  const int64_t parentStatus = syncdb_->get_single_file(parent).nStatus;
  if (!parentLocal.empty() && !Util::existfile(parentLocal) &&
      parentStatus != SyncStatus::kDownloadPending) {
    // The folder's deletion did not go through this time. Forgotten now,
    // the item would pass for the server's own content at its next try.
    if (parentStatus == SyncStatus::kDeletedLocally) return true;
    // The folder left by a rename or move here that waits for the server:
    // the item's row goes along once the server has it, and its deletion
    // is sent there. Forgotten, the server's item stayed, and came down
    // beside what the user made of it.
    if (leftByPendingMove(parentLocal)) return true;
    forget();
    return true;
  }
  if (dir) {
    // The folder's deletion on the server would take with it what another
    // member put there that this side never saw; that is not this user's to
    // delete.
    const auto held = heldByServer(nMountID_, path);
    if (!held) return true;
    if (!std::all_of(held->begin(), held->end(),
                     [this](const CompareItem& item) { return deletedHere(*this, item); })) {
      // What the user did see goes; the folder and the rest come back here.
      if (deleteOnlyWhatWasDeletedHere(*this, *held)) {
        forget();
        deferCompareNow(path, dir, row.strProperty);
      }
      return true;
    }
  }
  // The file's own upload is still out, dropped or not: its creation may
  // land after this request. Sent now, the request found nothing there and
  // the row went, and the file the upload then made came back down (a copy
  // renamed here that followed the server's item elsewhere stood twice on
  // both sides). Once the upload has ended, the server's answer is final.
  if (!dir && Network::shareNetwork()->uploadRunning(nMountID_, path)) return true;
  UserData& user = UserData::shareUserData();
  const RequestRet ret =
      HTTPEngine::setFileDel(user.userToken(), dir ? path + "/" : path, nMountID_, 0);
  const int64_t code = ret.nErrorCode();
  if (ret.nStatusCode() == 200 || code == ServerError::kEntryGone) {
    forget();
    // A file or folder under another letter case waited for this deletion:
    // it is another item, new to the server. Left, a folder stayed here
    // alone with all it held, nothing telling of it again until the next
    // full scan (a folder made again in another letter case once the
    // client restarted, its rename lost with the restart). One a waiting
    // rename or move brought there is that move's item: taken in as new,
    // it went up, the move then found its name taken, and the server's
    // item, with whatever edits other members had made of it, was deleted
    // there. The move's retry takes it, now that the name is free.
    const std::string twin = getnormalpath(path);
    if (!twin.empty() && (dir ? Util::isdir(twin) : Util::isfile(twin)) &&
        !arrivesByPendingMove(twin)) {
      eventadd(twin);
    }
  } else if (ServerError::isTokenRefused(code)) {
    user.regettoken();
  } else if (code == ServerError::kRefused) {
    // Not ours to delete: the item comes back from the server.
    forget();
    deferCompareNow(path, dir, row.strProperty);
  }
  return true;
}

void SyncManager::forgetDeletionDone(const std::string& webpath, bool dir) {
  dir ? syncdb_->del_dir(webpath) : syncdb_->del_file(webpath);
  TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, webpath);
}

void SyncManager::reset_sync(const std::string& webpath, bool dir, bool overwrite) {
  syncdb_->inset_sync_now(webpath, dir, overwrite);
  syncdb_->reset_dir(webpath);
  if (overwrite) overwrite_.addNode(webpath);
  startCanCompare();
  SyncCenter::shareSyncCenter().setBCompareNow(true);
}

bool SyncManager::moveStoredRows(const std::string& from, const std::string& to) {
  if (!syncdb_->move(from, to, getFileUpID(to))) return false;
  // The re-reads waiting there went along with the rows. A mark left at the
  // old path was never taken off (its re-read ends at the new one), and the
  // server's version did not replace the refused edit at the new path: the
  // edit went up again there and was refused into a second conflict copy.
  overwrite_.followMove(from, to);
  // So does the copy a waiting download is to replace: left at the old
  // path, an edit made in the second the row recorded passed for that copy
  // at the new one, and the download went over it.
  followDownloadBases(from, to);
  return true;
}

void SyncManager::resetall() {
  for (const auto& link : linkfolder_.getLinkNodes()) reset_sync(link.strWebPath, link.bDir, false);
  bScaned = false;
  startCanCompare();
  SyncCenter::shareSyncCenter().setBCompareNow(true);
}

}  // namespace nb
