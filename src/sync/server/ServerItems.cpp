// Applying server entries: the dispatch of a feed page under controllock,
// deletions and moves, re-upload requests, and the re-read of one path.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/calls/HTTPEngine.h"
#include "api/models/RetFileInfo.h"
#include "api/session/UserData.h"
#include "foundation/app/AppState.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "stores/cache/SyncCache.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"
#include "sync/links/PathMatch.h"
#include "sync/links/SafeWebPath.h"
#include "sync/local/IgnoreRules.h"
#include "sync/local/LocalSteps.h"
#include "sync/operations/Network.h"
#include "sync/server/FeedPaths.h"
#include "sync/server/ServerErrors.h"

namespace nb {
namespace {

// Feed entries applied per commit of the stores.
constexpr std::size_t kEntriesPerCommit = 100;

// Entries name items inside the library, and a move names where to.
bool safeEntry(const CompareItem& item) {
  return isSafeEntryPath(item.strWebPath) &&
         (item.strWebPathTo.empty() || isSafeEntryPath(item.strWebPathTo));
}

// The row stands for another server item than the one the entry names: one
// that took the path after the entry's item left it. Unknown while either
// side has no identity.
bool anotherServerItem(const SyncFileItem& row, const CompareItem& item) {
  return row.nStatus != SyncStatus::kNotFound && !row.strUuidHash.empty() &&
         !item.strHash.empty() && row.strUuidHash != item.strHash;
}

// A file made here whose upload has no answer yet, so no identity.
bool newFileGoingUp(const SyncFileItem& row) {
  return row.nStatus == SyncStatus::kUploadPending && !row.bDir && row.strUuidHash.empty();
}

// The row's item stands here, in sync or with an edit waiting to go up.
bool heldHere(const SyncFileItem& row) {
  return row.nStatus == SyncStatus::kSynced || row.nStatus == SyncStatus::kUploadPending;
}

// The name a moved file passes through holds another file here: one made
// here and still going up, one not taken in yet (the scan after the feed
// finds it, as when the user renamed a file onto that name while the client
// was not running), or another item of ours renamed there. Followed there,
// the move took that file for the item: its content went up over the item
// wherever the page moved it on, and the item came back at its old name.
bool anotherFileAtPassedName(SyncManager& m, const CompareItem& item) {
  const SyncFileItem there = m.syncdb().get_single_file(item.strWebPathTo);
  if (newFileGoingUp(there)) return true;
  if (there.nStatus != SyncStatus::kNotFound) {
    return !there.bDir && heldHere(there) && anotherServerItem(there, item);
  }
  const std::string local = m.getnormalpath(item.strWebPathTo);
  if (local.empty() || !Util::isfile(local)) return false;
  // The item's own copy, moved there here as well, is no other file.
  const SyncFileItem own = m.syncdb().get_single_file(item.strWebPath);
  return own.nStatus == SyncStatus::kNotFound || !local::recordedByRow(local, own);
}

// The deleted item's own row at another path than the entry names: left at
// the item's old name by a move not followed because another item had taken
// the target since (a folder made here at that name, say). Every later
// entry of the item names it where that other item's row stands, so only
// its identity leads to its row. Left there, the row claimed in sync a
// folder the server no longer had, what was made in it here went up into
// nothing without end, and files the feed told of in it came down anyway.
SyncFileItem rowLeftBehind(Syncdb& db, const CompareItem& item) {
  SyncFileItem row = db.get_uuidhash_file(item.strHash);
  const bool held = heldHere(row) || row.nStatus == SyncStatus::kDownloadPending;
  if (!held || row.bDir != item.bDir ||
      lowercaseString(row.strWebPath) == lowercaseString(item.strWebPath)) {
    row.nStatus = SyncStatus::kNotFound;
  }
  return row;
}

// A file's local copy that the server deleted while it waited for a
// download. Removed only while it still has the time the row recorded: an
// edit made meanwhile (while the client was stopped, or not yet handled)
// is kept and goes to the server again instead of being lost.
void dropStaleDownload(SyncManager& m, SyncFileItem& row, const std::string& local) {
  if (Util::filemodifytime(local) != row.ullLastTime) {
    NBLOG_INFO("library {}: '{}' was deleted on the server but edited here, kept",
               m._nMountID(), row.strWebPath);
    row.nStatus = SyncStatus::kUploadPending;
    m.syncdb().update_status(row.strWebPath, row.nStatus);
    if (m.Add_Upload(row, local, true, row.strWebPath)) m.nCallbackAction |= kQueuedUpload;
    return;
  }
  if (Util::getAppDelegate()->bRecyclebin()) {
    Util::deletefile2recyclebin(local);
  } else {
    Util::deletefile(local);
  }
}

// A row waiting for a download whose entry the server deleted: marked
// removed on the server, with a local file standing in its place dealt with
// as a stale download's.
void markDownloadGone(SyncManager& m, SyncFileItem& row, const std::string& webpath, bool dir) {
  m.syncdb().update_status(webpath, SyncStatus::kRemovedOnServer);
  const std::string local = m.getnormalpath(webpath);
  if (!local.empty() && !dir && Util::isfile(local)) dropStaleDownload(m, row, local);
}

// The server deletes a folder with all it holds, though its feed names the
// folder alone. Rows below it still waiting for a download name entries
// the server no longer has: they go as a deleted file awaiting download
// goes. Left waiting, their downloads (fetched by content hash) still came
// down, and once the folder stood again before the commit (made anew for a
// local folder inside it, say) they were placed as in sync, so were never
// sent back. Given `gone`, only the rows it answers yes for.
void dropDownloadsBelow(SyncManager& m, const std::string& folder,
                        const std::function<bool(const SyncFileItem&)>& gone) {
  auto& transfers = TransPortDB::shareTransPortDB();
  for (SyncFileItem& row : m.syncdb().get_all(folder)) {
    if (row.nStatus != SyncStatus::kDownloadPending || row.strWebPath.size() <= folder.size() ||
        (gone && !gone(row))) {
      continue;
    }
    transfers.Delete_Download(m._nMountID(), row.strWebPath);
    Network::shareNetwork()->ClearTrans(row.strWebPath, m._nMountID(), TransDirection::Download);
    markDownloadGone(m, row, row.strWebPath, row.bDir);
  }
}

// Another item stands at the path of a folder the server deleted (a folder
// made here at that name since, say), and rows below it still wait for a
// download. The server never holds both at once: those the feed told of
// before the deletion were in the deleted folder, unless a rename here
// brought them under the other item, whose rows they are then. The server
// tells which by what it holds at each path now. Left waiting, the deleted
// folder's files came down into the other one as in sync, and never went
// to the server there. A folder among them likewise: made here as in sync,
// it claimed a folder the server never had, so an item put in it later
// found no folder there to go up into, and the folder was never sent.
void dropDownloadsGoneBelow(SyncManager& m, const std::string& folder) {
  const std::string token = UserData::shareUserData().userToken();
  dropDownloadsBelow(m, folder, [&](const SyncFileItem& row) {
    const RetFileInfo there = HTTPEngine::getFileInfo(token, row.strWebPath, m._nMountID(), "", 0);
    if (there.nErrorCode() == ServerError::kEntryGone) return true;
    return there.nStatusCode() == 200 && there.pItem && !row.strUuidHash.empty() &&
           !there.pItem->strHash.empty() && there.pItem->strHash != row.strUuidHash;
  });
}

// A deleted folder takes the links and cache-mode folders inside it along,
// whether or not the store holds a row for it. Each link goes as an
// unlinking takes it: watcher stopped, stored link and favourite removed.
void dropFoldersInside(SyncManager& m, const std::string& webpath) {
  for (const auto& link : m.linkfolder().getLinkNodes()) {
    if (webPathInFolder(link.strWebPath, webpath)) m.remove_link(link.strWebPath);
  }

  std::vector<CacheFolderItem> caches;
  if (!m.cachefolder().removeByWebPath(webpath, caches)) return;
  m.syncdb().remove_cache(webpath, false);
  for (const auto& cache : caches) SyncCache::shareSyncCache().deleteCacheByPath(cache.strFullPath);
}

// A folder deleted here and now on the server too. What reached it after
// the deletion here (moved in or added there) was never deleted here: its
// rows go with the server's deletion rather than stand as this user's, so
// that should the folder be restored there, its content comes back as new
// and the folder's deletion here does not take it along.
void forgetArrivalsBelow(SyncManager& m, const std::string& folder) {
  auto& transfers = TransPortDB::shareTransPortDB();
  for (const SyncFileItem& row : m.syncdb().get_all(folder)) {
    if (row.strWebPath.size() <= folder.size() || row.nStatus < SyncStatus::kDownloadPending ||
        row.nStatus > SyncStatus::kSettled) {
      continue;
    }
    row.bDir ? m.syncdb().del_dir(row.strWebPath) : m.syncdb().del_file(row.strWebPath);
    transfers.Remove_Download(m._nMountID(), row.strWebPath);
    Network::shareNetwork()->ClearTrans(row.strWebPath, m._nMountID(), TransDirection::Download);
  }
}

// A folder the server deleted whose row here is not in sync (made here
// anew, say): what it held went with it there and stays here, marked as
// deleted here for the commit to settle. Not an item the server holds at
// its path now: our upload of a folder made here inside it made the
// folder again there after the deletion, and took in its answer before
// the feed told of the deletion, while the folder's own answer still
// waited. Marked, it was deleted there by the commit and stayed here, and
// the two sides never met again. Only the server tells which, by what it
// holds at each path now; it is asked only when it holds a folder there.
void markGoneBelowAsDeletedHere(SyncManager& m, const std::string& folder) {
  const std::string token = UserData::shareUserData().userToken();
  const RetFileInfo there = HTTPEngine::getFileInfo(token, folder, m._nMountID(), "", 0);
  if (there.nStatusCode() != 200 || !there.pItem || !there.pItem->bDir) {
    m.syncdb().update_status_deletebyparentwheresync(folder);
    return;
  }
  for (const SyncFileItem& row : m.syncdb().get_all(folder)) {
    if (row.strWebPath.size() <= folder.size() || row.nStatus < SyncStatus::kDownloadPending ||
        row.nStatus > SyncStatus::kSettled) {
      continue;
    }
    if (!row.strUuidHash.empty()) {
      const RetFileInfo held =
          HTTPEngine::getFileInfo(token, row.strWebPath, m._nMountID(), "", 0);
      if (held.nStatusCode() == 200 && held.pItem && held.pItem->strHash == row.strUuidHash) {
        continue;
      }
    }
    m.syncdb().update_status(row.strWebPath, SyncStatus::kDeletedLocally);
  }
}

// The row of a deleted entry that is neither awaiting download nor kept on
// the server only.
void settleStillKnownRow(SyncManager& m, const CompareItem& item, SyncFileItem& row) {
  const std::string local = m.getnormalpath(item.strWebPath);
  const int64_t before = row.nStatus;
  // A file deleted here, with another under a new letter case in its place
  // (renamed there, its rename waiting for this deletion): the local path
  // finds that one, which is not the deleted file back. Compared, it took
  // the row and went up under the deleted file's spelling, which the server
  // then kept while the file here had its own.
  if (!local.empty() && Util::existfile(local) &&
      !local::twinOfDeletion(row, m.getrelativepath(local))) {
    m.compare_file(local, row, false, true);
  }
  // An edit whose event is not handled yet (or that waits behind a rename
  // the server could not take) is found here first. The row now records
  // the edit, so that event would find nothing new: unless queued here, the
  // file would wait for upload with no upload to come.
  if (before != SyncStatus::kUploadPending && row.nStatus == SyncStatus::kUploadPending &&
      !row.bDir && m.Add_Upload(row, local, true, row.strWebPath)) {
    m.nCallbackAction |= kQueuedUpload;
  }
  if (row.nStatus == SyncStatus::kSynced) {
    m.syncdb().update_status(item.strWebPath, SyncStatus::kRemovedOnServer);
  } else if (!item.bDir && item.strWebPathTo.empty() && SyncStatus::isUploadPending(row.nStatus) &&
             !item.strHash.empty() && row.strUuidHash == item.strHash) {
    // The edit here outlives the deletion and goes up as a new item: the
    // row no longer names the server's item, which is gone. Kept, that
    // identity passed for another item's when a member later moved a file
    // of theirs onto the name, and the move was never followed here. A
    // file whose rename or move here waits goes up where the user put it.
    if (!m.editGoesUpWhereMoved(item.strWebPath)) {
      m.syncdb().update_uuidhash(item.strWebPath, "");
      m.noteEditOfDeletedItem(item.strWebPath);
    }
  } else if (!item.bDir && item.strWebPathTo.empty() &&
             row.nStatus == SyncStatus::kDeletedLocally && !local.empty() &&
             !Util::existfile(local) && !m.leftByPendingMove(local)) {
    // The server no longer has the file deleted here: that deletion is
    // done, though its answer may never have come. Kept, the row took the
    // next item the feed told at the name (another member's copy of the
    // same content, say) for the deleted file, and the commit deleted it.
    // A move here from its name that still waits leaves the row to the
    // commit, as before.
    m.forgetDeletionDone(item.strWebPath, false);
  } else if (item.bDir && row.nStatus == SyncStatus::kDeletedLocally) {
    forgetArrivalsBelow(m, item.strWebPath);
  } else if (item.bDir) {
    markGoneBelowAsDeletedHere(m, item.strWebPath);
  }
}

// For each entry of a page, whether a later entry gives the same file at
// the same path again, or deletes it there, with no entry between them
// naming that path.
std::vector<bool> laterVersionFollows(const std::vector<CompareItem>& items) {
  std::vector<bool> follows(items.size(), false);
  std::unordered_map<std::string, std::string> next;  // path -> identity of its next version
  for (std::size_t i = items.size(); i-- > 0;) {
    const CompareItem& item = items[i];
    if (item.nCmd == FeedCmd::kAdd && !item.bDir && !item.strHash.empty()) {
      const auto found = next.find(item.strWebPath);
      follows[i] = found != next.end() && found->second == item.strHash;
      next[item.strWebPath] = item.strHash;
    } else if (item.nCmd == FeedCmd::kDelete && !item.bDir && !item.strHash.empty() &&
               item.strWebPathTo.empty()) {
      next[item.strWebPath] = item.strHash;
    } else {
      next.erase(item.strWebPath);
      if (!item.strWebPathTo.empty()) next.erase(item.strWebPathTo);
    }
  }
  return follows;
}

// For each entry of a page that deletes a file where it stands, the index of
// a later entry that gives a file at that path again, with no entry between
// them naming the path; the page's size where there is none.
std::vector<std::size_t> madeAgainLater(const std::vector<CompareItem>& items) {
  std::vector<std::size_t> again(items.size(), items.size());
  std::unordered_map<std::string, std::size_t> next;  // path -> next entry naming it
  for (std::size_t i = items.size(); i-- > 0;) {
    const CompareItem& item = items[i];
    if (item.nCmd == FeedCmd::kDelete && !item.bDir && item.strWebPathTo.empty()) {
      const auto found = next.find(item.strWebPath);
      if (found != next.end() && items[found->second].nCmd == FeedCmd::kAdd &&
          !items[found->second].bDir) {
        again[i] = found->second;
      }
    }
    next[item.strWebPath] = i;
    if (!item.strWebPathTo.empty()) next[item.strWebPathTo] = i;
  }
  return again;
}

// The entry is our own upload of the very content of a file deleted here,
// which the server made anew at its name: the upload finished just after
// another member deleted the item there, and the user deleted the file
// here afterwards. Another member's copy of that content is theirs, and
// comes down.
bool ourCopyOfFileDeletedHere(SyncManager& m, const CompareItem& copy) {
  const SyncFileItem row = m.syncdb().get_single_file(copy.strWebPath);
  if (row.nStatus != SyncStatus::kDeletedLocally || row.bDir || row.strFileHash.empty() ||
      row.strFileHash != copy.strFileHash ||
      copy.nLastMemberID != UserData::shareUserData().userID()) {
    return false;
  }
  const std::string local = m.getnormalpath(copy.strWebPath);
  return !local.empty() && !Util::existfile(local);
}

// For each entry of a page, whether it gives a file at a path that a later
// entry of the page moves that file away from, with no entry between them
// naming that path.
std::vector<bool> movedAwayLater(const std::vector<CompareItem>& items) {
  std::vector<bool> leaves(items.size(), false);
  std::unordered_map<std::string, std::string> next;  // lowered path -> identity moved from it
  for (std::size_t i = items.size(); i-- > 0;) {
    const CompareItem& item = items[i];
    const std::string at = lowercaseString(item.strWebPath);
    if (item.nCmd == FeedCmd::kAdd && !item.bDir && !item.strHash.empty()) {
      const auto found = next.find(at);
      leaves[i] = found != next.end() && found->second == item.strHash;
    }
    next.erase(at);
    if (item.strWebPathTo.empty()) continue;
    const std::string to = lowercaseString(item.strWebPathTo);
    next.erase(to);
    if (item.nCmd == FeedCmd::kDelete && !item.bDir && !item.strHash.empty() && to != at) {
      next[at] = item.strHash;
    }
  }
  return leaves;
}

// For each entry of a page that moves a file, the index of a later entry
// that moves the same file on from where this one put it, with no entry
// between them naming either place; the page's size where there is none.
std::vector<std::size_t> movedOnLater(const std::vector<CompareItem>& items) {
  std::vector<std::size_t> onward(items.size(), items.size());
  std::unordered_map<std::string, std::size_t> next;  // lowered path -> next entry naming it
  const auto namedNext = [&](const std::string& path) {
    const auto found = next.find(lowercaseString(path));
    return found == next.end() ? items.size() : found->second;
  };
  const auto fileMove = [](const CompareItem& item) {
    return item.nCmd == FeedCmd::kDelete && !item.bDir && !item.strHash.empty() &&
           !item.strWebPathTo.empty() &&
           lowercaseString(item.strWebPath) != lowercaseString(item.strWebPathTo);
  };
  for (std::size_t i = items.size(); i-- > 0;) {
    const CompareItem& item = items[i];
    if (fileMove(item)) {
      const std::size_t k = namedNext(item.strWebPathTo);
      if (k < items.size() && fileMove(items[k]) && items[k].strHash == item.strHash &&
          lowercaseString(items[k].strWebPath) == lowercaseString(item.strWebPathTo) &&
          namedNext(items[k].strWebPathTo) == k &&
          lowercaseString(items[k].strWebPathTo) != lowercaseString(item.strWebPath)) {
        onward[i] = k;
      }
    }
    next[lowercaseString(item.strWebPath)] = i;
    if (!item.strWebPathTo.empty()) next[lowercaseString(item.strWebPathTo)] = i;
  }
  return onward;
}

// The server's entry for a path given as the folder itself, as a page would
// create it now.
CompareItem folderEntry(const std::string& webpath, const std::string& property) {
  const UserData& user = UserData::shareUserData();
  CompareItem item;
  item.strWebPath = webpath;
  item.bDir = true;
  item.nCmd = FeedCmd::kAdd;
  item.ullCreatorTime = item.ullWebLastTime = platform::nowSeconds();
  item.nLastMemberID = user.userID();
  item.strLastMemberName = user.userWebName();
  item.strPropertys = property;
  return item;
}

}  // namespace

bool SyncManager::receive_datas(const std::vector<CompareItem>& items, ViewList* views,
                                bool comparenow) {
  // A page's rows and queued transfers are written a batch at a time: each
  // statement on its own would be a commit of its own, and the entries'
  // few statements each would make the commits what a first sync costs.
  std::optional<Syncdb::Transaction> rows;
  std::optional<TransPortDB::Transaction> queued;
  std::size_t batched = 0;
  const std::vector<bool> superseded = laterVersionFollows(items);
  const std::vector<bool> leftAgain = movedAwayLater(items);
  const std::vector<std::size_t> onward = movedOnLater(items);
  const std::vector<std::size_t> madeAgain = madeAgainLater(items);
  std::vector<bool> takenAlong(items.size(), false);
  // Files the page gave at the name of a file here going up, and moved on.
  std::set<std::pair<std::string, std::string>> passedBy;  // lowered path, identity
  for (std::size_t i = 0; i < items.size(); ++i) {
    const CompareItem& item = items[i];
    if (bOut_) return false;
    if (batched++ % kEntriesPerCommit == 0) {
      queued.reset();
      rows.reset();
      rows.emplace(*syncdb_);
      queued.emplace(TransPortDB::shareTransPortDB());
    }
    if (!safeEntry(item)) {
      NBLOG_ERROR("library {}: a server entry with an unsafe path was skipped", nMountID_);
      continue;
    }
    std::lock_guard hold(*this);
    const std::optional<SyncFileItem> told = noteToldByFeed(item);
    // A file deleted here is weighed against the last of the page's
    // versions of it, what the server holds now. Weighed against an earlier
    // one (our own upload of a copy that a later upload replaced, say), the
    // deletion read as overtaken by another member's edit, and the deleted
    // file came back. So for a version the page then deletes: the server
    // holds nothing of it, and an earlier upload of ours, met at the name
    // of the later one the user deleted here, came down over the deletion.
    if (superseded[i] &&
        syncdb_->get_single_file(item.strWebPath).nStatus == SyncStatus::kDeletedLocally) {
      continue;
    }
    // Another member's deletion of a file whose later entry in the page is
    // our own upload of what the user then deleted here. Taken as that
    // deletion done, it forgot the row, and our copy came down as a new
    // item: the file the user deleted came back. The copy meets the
    // deletion here instead, which the commit sends.
    if (item.nCmd == FeedCmd::kDelete && madeAgain[i] < items.size() &&
        ourCopyOfFileDeletedHere(*this, items[madeAgain[i]])) {
      continue;
    }
    switch (item.nCmd) {
      case FeedCmd::kDelete: {
        if (takenAlong[i]) break;
        const bool passed = passedBy.contains({lowercaseString(item.strWebPath), item.strHash});
        // A file made here at the name the item passed through, still
        // going up, has no identity yet to tell it from the item. Followed
        // there, the move took that file's row, and the move on carried the
        // file (not the item) to the item's next name: sent twice, it stood
        // twice on both sides. The item goes straight to where the page
        // puts it last, and the file keeps its name. The echoes of moves
        // made here go one by one: each marks the name it freed here.
        if (onward[i] < items.size() && anotherFileAtPassedName(*this, item) &&
            !ownMoveEcho(item) && !ownMoveEcho(items[onward[i]])) {
          CompareItem through = item;
          through.strWebPathTo = items[onward[i]].strWebPathTo;
          takenAlong[onward[i]] = true;
          receive_del(through, views, passed);
          break;
        }
        receive_del(item, views, passed);
        break;
      }
      case FeedCmd::kAdd: {
        // Another member's file at the name of a file here still going up
        // as another item (new, or sent up just now), which the page then
        // moves away again (restored and renamed, say): it no longer stands
        // there, and our file met nothing. Taken for that item, our file
        // took on its identity, followed its move and went up over it
        // there; it stays where the user put it, and theirs comes down at
        // its new name. So for a file deleted here that the server made
        // anew at the name once the item had left it (our edit, sent up
        // just after another member moved the file away): taken for the
        // item, its row took the user's deletion along with the move, and
        // the deleted edit came back down at its name.
        if (leftAgain[i]) {
          const SyncFileItem here = syncdb_->get_single_file(item.strWebPath);
          const bool deletedHere =
              here.nStatus == SyncStatus::kDeletedLocally && !here.strUuidHash.empty();
          if ((here.nStatus == SyncStatus::kUploadPending || deletedHere) && !here.bDir &&
              here.strUuidHash != item.strHash) {
            passedBy.insert({lowercaseString(item.strWebPath), item.strHash});
            break;
          }
        }
        // An entry made in a folder this side renamed lately, told by its
        // old path: it was made there (restored, say) before the rename
        // reached the server, which took it along, as it does an item whose
        // deletion is told the same way. Fetched at the old name instead,
        // it made nothing there (the folder has no row or local folder at
        // that name any more), and a deletion of it told just before stood
        // at the new name, where the commit took the only local copy of a
        // file the server still holds. The rename list is asked first: a
        // folder's listing adds every entry through here.
        const std::string parent = getParent(item.strWebPath);
        const std::string now = parent.empty() || renamedHereTo(parent).empty()
                                    ? item.strWebPath
                                    : moveTargetNow(item.strWebPath);
        if (now == item.strWebPath) {
          // The row the note read stands: the looks since, under this
          // same hold, wrote nothing.
          receive_add(item, views, true, comparenow, told ? &*told : nullptr);
          break;
        }
        CompareItem there = item;
        there.strWebPath = now;
        receive_add(there, views, true, comparenow);
        break;
      }
      case FeedCmd::kReupload: receive_reset(item); break;
      default: break;
    }
  }
  return true;
}

void SyncManager::receive_del(const CompareItem& entry, ViewList* views, bool notTheRowsItem) {
  // The feed's word of our own rename: anything it tells at the old name
  // from here on was made there after the rename. A new letter case frees
  // no name another member could take meanwhile.
  if (!entry.strWebPathTo.empty() &&
      lowercaseString(entry.strWebPath) != lowercaseString(entry.strWebPathTo) &&
      ownMoveEcho(entry)) {
    lastRename_.markEchoed(entry.strWebPath);
  }
  CompareItem item = entry;
  item.strWebPath = entryPathNow(item);
  if (!item.strWebPathTo.empty()) {
    // A rename in its folder, found where a move or rename here took the
    // folder, stays in that folder: a folder made again here at the old
    // path has its row before the feed tells of anything in it.
    const bool inPlace = getParent(entry.strWebPathTo) == getParent(entry.strWebPath);
    item.strWebPathTo = inPlace && item.strWebPath != entry.strWebPath
                            ? getParent(item.strWebPath) + "/" + getFilename(entry.strWebPathTo)
                            : moveTargetNow(item.strWebPathTo);
    // The row at the old path may stand for another server item that took
    // the path after the moved one left it: our upload of a file edited
    // here, which the server made anew there because it had just moved the
    // item away. That file is not the moved one; carried along, it took its
    // edit to a place the server never had it and was never sent there. It
    // stays, and the moved item comes down at its new place.
    //
    // So may a row at the old path of a move made here, when the feed tells
    // of it: a new local item made there since, whose upload is still out
    // and so has no identity yet to tell it apart. Carried to the new path,
    // it took the place of the moved folder's rows there. (Rows the feed
    // made at the old path before the echo are the server's items, which
    // the move took along.)
    //
    // A local item at the old path of our own move, with no row there,
    // stays too when a rename or move made here behind ours, still
    // waiting, brought it there: it is the moved item itself, already where
    // the user last put it, and the waiting entry sends it on from the
    // rows' new place. Followed, it went back to the name our move had
    // named, and the user's rename was undone.
    const SyncFileItem atOld = syncdb_->get_single_file(item.strWebPath);
    const bool newHere = atOld.nStatus == SyncStatus::kUploadPending &&
                         atOld.strUuidHash != item.strHash && ownMoveEcho(entry);
    const std::string oldLocal = getnormalpath(item.strWebPath);
    const bool movedOnHere = atOld.nStatus == SyncStatus::kNotFound && !oldLocal.empty() &&
                             arrivesByPendingMove(oldLocal) && ownMoveEcho(entry);
    // A file made here that met their item at its name stays where the user
    // put it, with no identity until its upload answers. Followed, it left
    // that name and went up over their file at its new one.
    const bool metByName = atOld.nStatus == SyncStatus::kUploadPending && !atOld.bDir &&
                           !item.bDir && atOld.strUuidHash == item.strHash &&
                           !ownMoveEcho(entry) && takeNameMet(item.strWebPath, item.strHash) &&
                           !sameContentHere(oldLocal, item.strFileHash);
    if (metByName) syncdb_->update_uuidhash(atOld.strWebPath, "");
    const bool anotherAtOld = anotherServerItem(atOld, item);
    // Our own move's word, its rows already at the new path under the
    // item's identity: whatever row stands at the old path now (a folder the
    // user made there since, which an earlier word of the moved folder may
    // have given that identity too) is not what moved. Carried along, it
    // took the moved folder's place, and the new one never reached the
    // server.
    const bool rowsMovedAlready = [&] {
      if (atOld.nStatus == SyncStatus::kNotFound || item.strHash.empty() || !ownMoveEcho(entry)) {
        return false;
      }
      const SyncFileItem moved = syncdb_->get_single_file(item.strWebPathTo);
      return moved.nStatus != SyncStatus::kNotFound && moved.nID != atOld.nID &&
             moved.strUuidHash == item.strHash;
    }();
    const bool leftBefore = toldOfItemThatLeft(item, atOld, true);
    if (anotherAtOld || newHere || movedOnHere || notTheRowsItem || metByName ||
        rowsMovedAlready || leftBefore) {
      // A folder moved away from under another item's row (a folder made
      // here at that name since) took along, as a deletion does, what the
      // feed told of below the name before the move. Left waiting, those
      // files came down into the other folder as in sync, where the server
      // never had them, besides at the folder's new place.
      if (item.bDir && anotherAtOld) dropDownloadsGoneBelow(*this, item.strWebPath);
      compareAtMoveTarget(item, views);
      addParentViews(item.strWebPath, views);
      return;
    }
    // The row at the new path may stand for another server item that took
    // the name after the moved one left it again: a file made here since,
    // which went up before the feed told of the moves. The feed tells where
    // the moved item went next. Followed here, the move took that file's
    // row, sent the file over the moved item, and the server's copy of it
    // came down again at its own name: it stood twice on both sides. A file
    // still going up has no identity to tell it apart: its upload may yet
    // land over the moved item, which then stays there.
    const SyncFileItem atNew = syncdb_->get_single_file(item.strWebPathTo);
    const bool takenSince =
        lowercaseString(item.strWebPath) != lowercaseString(item.strWebPathTo) &&
        heldHere(atNew) && anotherServerItem(atNew, item);
    if (takenSince) {
      addParentViews(item.strWebPath, views);
      return;
    }
    // Another file the server deleted at the new name earlier in the feed,
    // its deletion waiting for the commit, still stands here and blocks the
    // move. That deletion is settled first, by the commit's own step: kept,
    // the file took the moved item's row and went up over it, bringing back
    // what another member had deleted. An edit made here stays as before.
    if (!item.bDir && atNew.nStatus == SyncStatus::kRemovedOnServer && !atNew.bDir &&
        anotherServerItem(atNew, item)) {
      settleDeletion(atNew);
    }
    // A new letter case keeps the name the rename list knows the item by:
    // an earlier rename of ours from that name, already told (or one that
    // brought the item back to it), would pass for its echo unless the new
    // spelling is ours too.
    const bool caseOnly =
        lowercaseString(entry.strWebPath) == lowercaseString(entry.strWebPathTo);
    const std::string oursTo = caseOnly ? renamedHereTo(entry.strWebPath) : std::string();
    const bool ours = caseOnly ? lowercaseString(oursTo) == lowercaseString(entry.strWebPathTo) &&
                                     getFilename(oursTo) == getFilename(entry.strWebPathTo)
                               : ownMoveEcho(entry);
    if (!ours && !caseOnly) noteUploadOutAtMove(item, atOld);
    receive_move(item.strWebPath, item.strWebPathTo);
    compareAtMoveTarget(item, views);
    if (!item.bDir && !ours) timesOfMovesByOthers_.push_back(item.strWebPathTo);
    // A new letter case alone: paths compare without case, so the row found
    // under the old path is the one just moved, not a leftover to delete.
    if (lowercaseString(item.strWebPath) == lowercaseString(item.strWebPathTo)) {
      addParentViews(item.strWebPath, views);
      return;
    }
  }
  // The row at the path may stand for another server item that took the
  // path after the deleted one left it (a rename here onto a name deleted
  // here, reported before the rename): that item stays on the server, and
  // taking its row as deleted would drop its only local copy.
  SyncFileItem row = syncdb_->get_single_file(item.strWebPath);
  // So for a row the user's new item took at the name after the item left
  // it by a rename or move here, settled before the feed told of the
  // deletion (the row may know no identity yet to tell them apart).
  const bool leftBefore = item.strWebPathTo.empty() && toldOfItemThatLeft(item, row, true);
  if (anotherServerItem(row, item) || leftBefore) {
    if (item.bDir) dropDownloadsGoneBelow(*this, item.strWebPath);
    addParentViews(item.strWebPath, views);
    if (!item.strWebPathTo.empty()) return;
    const SyncFileItem left = rowLeftBehind(*syncdb_, item);
    if (left.nStatus == SyncStatus::kNotFound) return;
    item.strWebPath = left.strWebPath;
    row = left;
  }
  if (row.nStatus == SyncStatus::kNotFound && item.strWebPathTo.empty()) {
    const SyncFileItem renamed = rowRenamedHere(item);
    if (renamed.nStatus != SyncStatus::kNotFound) {
      NBLOG_INFO("library {}: {} was deleted on the server before a rename here carried it to {}",
                 nMountID_, item.strWebPath, renamed.strWebPath);
      item.strWebPath = renamed.strWebPath;
      row = renamed;
    } else if (const SyncFileItem left = rowLeftBehind(*syncdb_, item);
               left.nStatus != SyncStatus::kNotFound) {
      // Nothing stands at the name the feed gives, nor where a rename of
      // its folder here carried it (a file made here took that name, and
      // went up once the item had left it): the item's row stayed at the
      // name its move could not leave, and only its identity leads there.
      // Missed, it claimed in sync a file the server no longer had, and the
      // file stood here alone for good.
      NBLOG_INFO("library {}: {} was deleted on the server; its row stood at {}", nMountID_,
                 item.strWebPath, left.strWebPath);
      item.strWebPath = left.strWebPath;
      row = left;
    }
  }
  if (item.bDir) dropFoldersInside(*this, item.strWebPath);
  if (row.nStatus == SyncStatus::kNotFound) {
    addParentViews(item.strWebPath, views);
    return;
  }
  TransPortDB::shareTransPortDB().Delete_Download(nMountID_, item.strWebPath);
  Network::shareNetwork()->ClearTrans(item.strWebPath, nMountID_, TransDirection::Download);
  switch (row.nStatus) {
    case SyncStatus::kDownloadPending:
      markDownloadGone(*this, row, item.strWebPath, item.bDir);
      break;
    case SyncStatus::kServerOnly:
    case SyncStatus::kSettled:
      syncdb_->del_dir(item.strWebPath);
      TransPortDB::shareTransPortDB().Remove_Download(nMountID_, item.strWebPath);
      break;
    default:
      settleStillKnownRow(*this, item, row);
      break;
  }
  if (item.bDir &&
      syncdb_->get_single_file(item.strWebPath).nStatus == SyncStatus::kRemovedOnServer) {
    dropDownloadsBelow(*this, item.strWebPath, {});
  }
  // Another member's lock goes with the item the server deleted. A file
  // kept here for its edit goes up as a new item, which no word of that
  // lock ever reaches: left read-only, it stayed so for good.
  if (item.strWebPathTo.empty()) {
    for (const SyncFileItem& kept : syncdb_->get_all(item.strWebPath)) {
      if (!kept.bDir && lockedByOther(kept)) {
        lockGoneWithWait(getnormalpath(kept.strWebPath), kept.strWebPath);
      }
    }
  }
  addParentViews(item.strWebPath, views);
  bSpaceMax = false;
}

// An entry inside a folder this side renamed lately, moved or deleted on
// the server before that rename reached it: the feed names it by the
// folder's old name, while its row went along with the rename. Looked for
// at the old name, the row was missed and kept claiming, as in sync, an
// item the server no longer holds there. Only the entry's own row is
// followed (same kind, same identity when the entry names one): a new
// local item that took the name meanwhile is not the server's. A row at
// the folder's old name does not end the search: another entry the feed
// reported under that name earlier (a new item the server then took along
// with the rename) made the folder's row there again. Only the identity
// can tell the item's own row then.
std::string SyncManager::entryPathNow(const CompareItem& item) const {
  const std::string& path = item.strWebPath;
  if (syncdb_->get_single_file(path).nStatus != SyncStatus::kNotFound) return path;
  const bool folderHeld =
      syncdb_->get_single_file(getParent(path)).nStatus != SyncStatus::kNotFound;
  if (folderHeld && item.strHash.empty()) return path;
  const std::string now = folderHeld ? belowRenamedFolder(path) : moveTargetNow(path);
  if (!now.empty() && now != path) {
    const SyncFileItem row = syncdb_->get_single_file(now);
    if (row.nStatus != SyncStatus::kNotFound && row.bDir == item.bDir &&
        (item.strHash.empty() || row.strUuidHash == item.strHash)) {
      return now;
    }
  }
  return folderHeld ? path : rowBelowFolderGoneHere(item);
}

// The entry's folder has no row here, and no rename remembered here leads
// to the item's row: the folder went elsewhere here by a rename made before
// the engine last started, which it no longer remembers. Only the item's
// identity leads to its row then. Looked for by the folder's old name, the
// entry found nothing: a rename there came down as a new file beside the
// row's, which claimed in sync a file the server no longer had. Not the
// echo of a move of our own, whose row stands where the entry puts the
// item already.
std::string SyncManager::rowBelowFolderGoneHere(const CompareItem& item) const {
  const std::string& path = item.strWebPath;
  if (item.strHash.empty()) return path;
  const SyncFileItem own = rowLeftBehind(*syncdb_, item);
  if (own.nStatus == SyncStatus::kNotFound) return path;
  if (item.strWebPathTo.empty()) return own.strWebPath;
  const std::string at = lowercaseString(own.strWebPath);
  const std::string& to = item.strWebPathTo;
  const bool inPlace = getParent(to) == getParent(path);
  const std::string there = inPlace ? getParent(own.strWebPath) + "/" + getFilename(to) : to;
  return lowercaseString(there) == at || lowercaseString(to) == at ? path : own.strWebPath;
}

std::string SyncManager::renamedHereTo(const std::string& webpath) const {
  bool timeout = false;
  std::string movedTo;
  if (!lastRename_.checkNode(webpath, timeout, &movedTo) || timeout) return {};
  return movedTo;
}

// Only for a file whose row is the moved item's, an edit of it going up:
// the create named that item, and the finish lands wherever the path
// stands then, making a new file there once the item has left.
void SyncManager::noteUploadOutAtMove(const CompareItem& entry, const SyncFileItem& row) {
  if (entry.bDir || row.bDir || row.nStatus != SyncStatus::kUploadPending ||
      row.strUuidHash.empty() || row.strUuidHash != entry.strHash || row.strFileHash.empty() ||
      lowercaseString(row.strWebPath) != lowercaseString(entry.strWebPath) ||
      !Network::shareNetwork()->uploadRunning(nMountID_, entry.strWebPath)) {
    return;
  }
  noteSentCopyLeftBehind(entry.strWebPath, row.strUuidHash, row.strFileHash);
}

void SyncManager::noteSentCopyLeftBehind(const std::string& webpath, const std::string& identity,
                                         const std::string& content) {
  uploadsOutAtMove_[lowercaseString(webpath)] = {identity, content};
}

bool SyncManager::ownMoveEcho(const CompareItem& entry) const {
  const std::string movedTo = renamedHereTo(entry.strWebPath);
  if (movedTo.empty()) return false;
  // The item may have moved on here since, from the place the echo names.
  const std::string to = lowercaseString(entry.strWebPathTo);
  return lowercaseString(movedTo) == to ||
         lowercaseString(movedTo) == lowercaseString(renamedHereTo(entry.strWebPathTo));
}

// A move into a folder this side renamed lately, reported only after that
// rename reached the server: the server took the item along with the
// folder, so it stands below the folder's new name. Followed to the old
// name instead, the move found no local folder there, made a row for a
// folder that no longer is, and the item at the new name never arrived.
// A folder made again at the old name after the rename is reported (and
// has its row) before any move into it, so a row at the old name keeps the
// path as the feed names it. Not so a folder the user made there again: its
// row stands long before the feed catches up, and the item, put in the old
// folder just before the rename reached the server, came down into the new
// one while the server held it below the new name.
std::string SyncManager::moveTargetNow(const std::string& webpath) const {
  const std::string parent = getParent(webpath);
  if (parent.empty()) return webpath;
  const SyncFileItem folder = syncdb_->get_single_file(parent);
  if (folder.nStatus != SyncStatus::kNotFound && !madeHereSinceRename(folder)) return webpath;
  const std::string now = belowRenamedFolder(webpath);
  if (now.empty()) return webpath;
  NBLOG_INFO("library {}: {} went along with the rename of its folder to {}", nMountID_, webpath,
             getParent(now));
  return now;
}

// The feed tells in the server's order: until it tells the rename, what it
// tells at the old name was there before the rename, and the folder made
// here since, which the feed has not told either, holds none of it.
bool SyncManager::madeHereSinceRename(const SyncFileItem& folder) const {
  if (!folder.bDir) return false;
  bool timeout = false;
  std::string movedTo;
  if (!lastRename_.checkNodeSinceEchoes(folder.strWebPath, timeout, &movedTo) || timeout ||
      movedTo.empty() || lowercaseString(movedTo) == lowercaseString(folder.strWebPath)) {
    return false;
  }
  if (folder.strUuidHash.empty()) return folder.nStatus == SyncStatus::kUploadPending;
  return madeHereUntold(folder.strUuidHash);
}

// A rename of the folder whose echo the feed told already took nothing the
// feed tells at its old name since: another member made that folder there
// again (copied it in, say), before a later rename here above it, still
// untold, carried it on. Followed through the told rename, the new folder's
// files were taken in below the renamed one beside it, where the server
// never had them, and never came down into their own folder. Where no
// untold rename holds a folder for it, the told one still answers, as it
// always did.
std::string SyncManager::belowRenamedFolder(const std::string& webpath) const {
  const std::string parent = getParent(webpath);
  if (parent.empty()) return {};
  bool timeout = false;
  std::string movedTo;
  if (lastRename_.checkNodeSinceEchoes(parent, timeout, &movedTo) && !timeout &&
      !movedTo.empty()) {
    const SyncFileItem folder = syncdb_->get_single_file(movedTo);
    if (folder.nStatus != SyncStatus::kNotFound && folder.bDir) {
      return folder.strWebPath + "/" + getFilename(webpath);
    }
  }
  movedTo = renamedHereTo(parent);
  if (movedTo.empty()) return {};
  const SyncFileItem folder = syncdb_->get_single_file(movedTo);
  if (folder.nStatus == SyncStatus::kNotFound || !folder.bDir) return {};
  return folder.strWebPath + "/" + getFilename(webpath);
}

// A deletion the server made before a rename of ours reached it, reported
// only after that rename: the feed names the item by its old path, while
// its row went along with the rename and still claims the item in sync
// there. Left alone, the local copy would stay under the new name for good
// and nothing would send it again. Only the very item counts (its identity
// on the server, or a file's content where no identity is known): another
// item at the old name came after the rename. A folder has no content to
// tell it by: a row in sync that holds no identity knew it at the old
// name, while a folder made here since waits to go up.
SyncFileItem SyncManager::rowRenamedHere(const CompareItem& item) const {
  SyncFileItem none;
  none.nStatus = SyncStatus::kNotFound;
  const std::string movedTo = renamedHereTo(item.strWebPath);
  if (movedTo.empty() || lowercaseString(movedTo) == lowercaseString(item.strWebPath)) return none;
  const SyncFileItem row = syncdb_->get_single_file(movedTo);
  if (row.nStatus == SyncStatus::kNotFound || row.bDir != item.bDir) return none;
  if (!row.strUuidHash.empty() && !item.strHash.empty()) {
    return row.strUuidHash == item.strHash ? row : none;
  }
  if (item.bDir) {
    return row.nStatus == SyncStatus::kSynced || row.nStatus == SyncStatus::kServerOnly ? row
                                                                                        : none;
  }
  return !item.strFileHash.empty() && row.strFileHash == item.strFileHash ? row : none;
}

// The moved file carries the content the server has at the new name. When
// the row there records other content, that is an edit made before the
// move (another member's, just before our own rename, whose entry at the
// old name was ignored as that rename's echo): it is compared there.
// Without any row there, none went along with the move (the row at the old
// name was dropped before the move arrived, say with an upload whose file
// was gone): the file at its new name arrives as a new one would.
// A folder without any row at its new name lost its rows to a rename made
// here before the server's move was told (the rename went by name to what
// the server held at the old name by then): it arrives as a new folder
// would, and a row that knows it by its identity follows it there. Unlike a
// new folder, it arrives holding what it held before the move, which the
// feed never names again: the folder is read again for it. So is one whose
// only row is the bare one an entry inside it made, told before the move
// (another member's new file): the rest of what it holds has no row to
// bring it either.
void SyncManager::compareAtMoveTarget(const CompareItem& item, ViewList* views) {
  if (!item.bDir && item.strFileHash.empty()) return;
  followServersCase(item);
  followRenamedCopy(item);
  if (settleSameMoveHere(item, views)) return;
  const SyncFileItem row = syncdb_->get_single_file(item.strWebPathTo);
  // A row the server removed earlier in the feed meets the item there
  // again: deleted and restored before a rename of ours reached the server,
  // it went along with the rename. Left at its mark, the commit removed the
  // only local copy (a folder with all it held) while the server kept it.
  const bool backAgain = row.nStatus == SyncStatus::kRemovedOnServer && row.bDir == item.bDir;
  // A folder row that holds no identity (one the server made again for
  // what came after a deletion here) is the folder our own rename carried
  // there, as the echo tells. Without the identity it passed for another
  // folder given back at the name, and the rows below, which the feed had
  // just told again as the server's, were taken for its deletion: their
  // local copies went while the server kept them.
  if (backAgain && item.bDir && row.strUuidHash.empty() && !item.strHash.empty() &&
      ownMoveEcho(item)) {
    syncdb_->update_uuidhash(row.strWebPath, item.strHash);
  }
  // Another member's folder that our move, sent by path after ours was
  // deleted there, carried onto ours: met at its mark, it settles as a
  // folder given back, which drops the rows below with nothing here yet,
  // theirs too (what the feed told of in their folder before the move,
  // still to come down). Only a new read of it brings those again.
  const bool theirsBack = backAgain && item.bDir && !row.strUuidHash.empty() &&
                          !item.strHash.empty() && row.strUuidHash != item.strHash;
  const bool bare = item.bDir && bareFolderRow(row);
  // A row a re-read marked, carried out of the folder being read again (the
  // server moved the item away while the re-read ran): that re-read never
  // names it at its new place, and its sweep covers the old folder alone,
  // so the mark stayed for good. The move's entry tells what the server
  // holds there and settles the row as the re-read would have; the rows
  // below a folder, marked with it, are read again at the new place.
  const bool marked = row.nStatus == SyncStatus::kResetMark && row.bDir == item.bDir;
  // A folder brought into a folder kept in cache mode from elsewhere, onto
  // a row of its own still there (its earlier move out took no row along:
  // no local item followed it), may hold what this side never saw, put into
  // it while it lay elsewhere. Only a new read of it tells.
  const bool backIntoCache = item.bDir && row.bDir && row.nStatus != SyncStatus::kNotFound &&
                             cachefolder_.checkByWebPath(item.strWebPath) == 0 &&
                             cachefolder_.checkByWebPath(item.strWebPathTo) >= 1 &&
                             getnormalpath(item.strWebPathTo).empty();
  if (row.nStatus != SyncStatus::kNotFound && !backAgain && !bare && !marked &&
      (item.bDir || row.bDir || row.strFileHash == item.strFileHash)) {
    if (backIntoCache) reset_sync(item.strWebPathTo, true, false);
    return;
  }
  // The echo of our own move tells the entry as it stood before the move,
  // with the name of whoever changed it last (another member, who renamed
  // it, say). The row in sync with other content there took an edit of
  // ours that landed since: taken in, the entry's older content came down
  // over it. Another member's edit just before our move differs as well:
  // the server's item, asked for after the pass, tells which.
  if (!item.bDir && !row.bDir && row.nStatus == SyncStatus::kSynced && ownMoveEcho(item)) {
    deferCompareNow(row.strWebPath, false, row.strProperty);
    return;
  }
  CompareItem there = item;
  there.strWebPath = item.strWebPathTo;
  there.strWebPathTo.clear();
  there.nCmd = FeedCmd::kAdd;
  // The bare row's times are its making's, not a copy seen here in sync.
  const std::optional<SyncFileItem> made = receive_add(there, views, true, bare);
  const bool arrived = item.bDir && row.nStatus == SyncStatus::kNotFound && made &&
                       made->nStatus != SyncStatus::kServerOnly;
  if (bare || arrived || backIntoCache || theirsBack || (marked && item.bDir)) {
    reset_sync(there.strWebPath, true, false);
  }
}

// Both sides moved the file the same way: the move here went out after the
// server's had taken the item away (into a folder renamed there as well,
// say), found nothing at the old name, and the file went up as new at the
// very name the server's move gave it. The server's item holds what the
// file here holds: it is that file, in sync, and the waiting upload goes.
// Left going up, the file still passed for an edit of ours when another
// member's later edit was told, and the older content went up over theirs.
// Only while no other row than our move's deletion at the old name knows
// the item, and the file here, unchanged since its event, holds its content.
bool SyncManager::settleSameMoveHere(const CompareItem& item, ViewList* views) {
  if (item.bDir || item.strHash.empty() || item.strFileHash.empty()) return false;
  const std::string& path = item.strWebPathTo;
  SyncFileItem row = syncdb_->get_single_file(path);
  if (!newFileGoingUp(row) || lowercaseString(row.strWebPath) != lowercaseString(path) ||
      (!row.strFileHash.empty() && row.strFileHash != item.strFileHash) ||
      linkfolder_.linkTypeByWebPath(path) != LinkType::kSync) {
    return false;
  }
  const SyncFileItem known = syncdb_->get_uuidhash_file(item.strHash);
  if (known.nStatus != SyncStatus::kNotFound &&
      (known.nStatus != SyncStatus::kDeletedLocally ||
       lowercaseString(known.strWebPath) != lowercaseString(item.strWebPath))) {
    return false;
  }
  const std::string local = getnormalpath(path);
  if (local.empty() || !Util::isfile(local) || Util::filesize(local) != row.ullFileSize ||
      Util::filemodifytime(local) != row.ullLastTime || !sameContentHere(local, item.strFileHash)) {
    return false;
  }
  NBLOG_INFO("library {}: {} was moved here as on the server; it is the server's item",
             nMountID_, row.strWebPath);
  Network::shareNetwork()->ClearTrans(row.strWebPath, nMountID_, TransDirection::Upload);
  TransPortDB::shareTransPortDB().Remove_Upload(nMountID_, row.strWebPath);
  forgetNameMet(row.strWebPath);
  // Settled as the comparison settles a file in sync with the same content.
  row.strUuidHash = item.strHash;
  row.strFileHash = item.strFileHash;
  row.nStatus = SyncStatus::kSynced;
  syncdb_->update_file(row);
  CompareItem there = item;
  there.strWebPath = row.strWebPath;
  there.strWebPathTo.clear();
  there.nCmd = FeedCmd::kAdd;
  receive_add(there, views, true, false);
  return true;
}

// The user renamed here a file (or its folder) whose item another member
// had just moved away on the server (into another folder, say): the rename
// found nothing at the old name there, so the file went up as new at the
// name the user gave it, while the server's item came down where the move
// took it. Both held the same content, which stood twice on both sides.
// The move made there wins, as it does over a rename still waiting for the server: the
// renamed file goes to the server's item, and the copy sent up at its new
// name goes as a file deleted here. One edited since is an item of its own.
bool SyncManager::followRenamedCopy(const CompareItem& item) {
  if (item.bDir || item.strHash.empty() || item.strWebPathTo.empty()) return false;
  std::string copy;
  {
    std::lock_guard lock(listsMutex_);
    const auto noted = renamedCopies_.find(item.strHash);
    if (noted == renamedCopies_.end()) return false;
    copy = noted->second;
  }
  // A move that finds no place for the copy (the echo of the rename that
  // brought the item to the name the copy left, say) leaves the note for
  // the item's next move. Dropped at the first word of the item, it was gone
  // when the other member's move came.
  const std::string target = getnormalpath(item.strWebPathTo);
  const std::string sentAt = getrelativepath(copy);
  // The feed may have told of the item at its new place before the move
  // (its last version, listed where it stands now): its row there waits
  // for the download of what the copy holds already.
  const SyncFileItem there = syncdb_->get_single_file(item.strWebPathTo);
  const bool awaited = there.nStatus == SyncStatus::kDownloadPending && !there.bDir &&
                       there.strUuidHash == item.strHash;
  if (target.empty() || sentAt.empty() || copy == target || Util::existfile(target) ||
      !Util::isfile(copy) || !Util::isdir(std::filesystem::path(target).parent_path()) ||
      (there.nStatus != SyncStatus::kNotFound && !awaited)) {
    return false;
  }
  // It lasts only while the copy holds what the item holds.
  {
    std::lock_guard lock(listsMutex_);
    renamedCopies_.erase(item.strHash);
  }
  if (!sameContentHere(copy, item.strFileHash)) return false;
  const SyncFileItem sent = syncdb_->get_single_file(sentAt);
  if (sent.nStatus == SyncStatus::kNotFound || sent.bDir || !Util::movefile(copy, target)) {
    return false;
  }
  NBLOG_INFO("library {}: {} was renamed here from where the server's item left; it follows "
             "that item to {}",
             nMountID_, sentAt, item.strWebPathTo);
  addOwnMove(copy, target);
  local::dropTransfers(*this, sentAt);
  TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, sentAt);
  syncdb_->update_status(sentAt, SyncStatus::kDeletedLocally);
  if (awaited) {
    local::dropTransfers(*this, item.strWebPathTo);
    TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, item.strWebPathTo);
    syncdb_->update_filesizeandlast(item.strWebPathTo, Util::filesize(target),
                                    Util::filemodifytime(target));
    syncdb_->update_status(item.strWebPathTo, SyncStatus::kSynced);
  }
  return true;
}

// The moved item's row found at the new path in another letter case: a
// move of ours that the server made keeping its own spelling of the name
// (another member had just given it a new letter case). The store finds
// the row regardless of case, so nothing else would ever tell the two
// spellings apart, and the local item would keep ours while the server
// holds its own. The server's spelling wins, for the row and the local item.
// So for a folder whose row the server removed earlier in the feed, which
// the moved one meets again and becomes (below): our move, sent by path
// after the folder was deleted there and another member made one at its
// name in another letter case, carried theirs to where ours went here.
void SyncManager::followServersCase(const CompareItem& item) {
  const std::string& path = item.strWebPathTo;
  const SyncFileItem row = syncdb_->get_single_file(path);
  if (row.nStatus == SyncStatus::kNotFound || row.strWebPath == path ||
      lowercaseString(row.strWebPath) != lowercaseString(path) || row.bDir != item.bDir) {
    return;
  }
  const bool metAgain = item.bDir && row.nStatus == SyncStatus::kRemovedOnServer;
  const bool sameItem = !row.strUuidHash.empty() && !item.strHash.empty()
                            ? row.strUuidHash == item.strHash || metAgain
                            : item.bDir || row.strFileHash == item.strFileHash;
  if (!sameItem) return;
  NBLOG_INFO("library {}: {} is spelled {} on the server; following it", nMountID_,
             row.strWebPath, path);
  receive_move(row.strWebPath, path);
}

// A folder row made only to hold an entry the feed told of before the
// folder itself: in a sync link, a folder the server told of is kept here
// and its row says so.
bool SyncManager::bareFolderRow(const SyncFileItem& row) const {
  if (!row.bDir || row.nStatus != SyncStatus::kServerOnly) return false;
  if (linkfolder_.linkTypeByWebPath(row.strWebPath) != LinkType::kSync) return false;
  const std::string local = getnormalpath(row.strWebPath);
  return !local.empty() && !isigonore(row.strWebPath) && !local::isFileLink(local);
}

void SyncManager::receive_reset(const CompareItem& item) {
  SyncFileItem row = syncdb_->get_single_file(item.strWebPath);
  if (row.nStatus == SyncStatus::kNotFound || row.nStatus == SyncStatus::kUploadPending ||
      row.nStatus == SyncStatus::kReupload) {
    return;
  }
  const auto network = Network::shareNetwork();
  const std::string local = getnormalpath(item.strWebPath);
  if (!local.empty() && Util::existfile(local)) {
    network->ClearTrans(item.strWebPath, nMountID_);
    row.nStatus = SyncStatus::kReupload;
    syncdb_->update_status(item.strWebPath, row.nStatus);
    Add_Upload(row, local, true, row.strWebPath);
    nCallbackAction |= kQueuedUpload;
    return;
  }
  SyncCache& cache = SyncCache::shareSyncCache();
  const std::string cached = cache.getFullPathByFileHash(row.strFileHash);
  if (!cached.empty() && Util::existfile(cached)) {
    const std::string folder = UserData::shareUserData().getDecryptPath();
    const std::string copy = folder + "/file_" + row.strFileHash;
    if (Util::createfolder(folder) && cache.copyDecrypt(cached, copy)) {
      network->ClearTrans(item.strWebPath, nMountID_);
      Add_Upload(row, copy, false, row.strWebPath);
      nCallbackAction |= kQueuedUpload;
      return;
    }
  }
  const TransportItem upload = TransPortDB::shareTransPortDB().Get_Upload(nMountID_, item.strWebPath);
  if (upload.nIndex != 0 && Util::existfile(upload.strFullpath)) {
    Add_Upload(row, upload.strFullpath, false, row.strWebPath);
    nCallbackAction |= kQueuedUpload;
  }
}

// Only the times are taken: anything else the server holds there now
// (new content, another move, a lock) reaches the row through the feed, in
// the order the server made it.
void SyncManager::takeTimeOfMove(const std::string& webpath) {
  const RetFileInfo ret =
      HTTPEngine::getFileInfo(UserData::shareUserData().userToken(), webpath, nMountID_, "", 0);
  if (ret.nStatusCode() != 200 || !ret.pItem || ret.pItem->bDir) return;
  const CompareItem& item = *ret.pItem;
  std::lock_guard hold(*this);
  SyncFileItem row = syncdb_->get_single_file(webpath);
  if (row.nStatus != SyncStatus::kSynced || row.bDir || row.strUuidHash.empty() ||
      row.strUuidHash != item.strHash || row.strFileHash != item.strFileHash) {
    return;
  }
  row.ullWebLastTime = item.ullWebLastTime;
  row.nLastID = item.nLastMemberID;
  row.strLastName = item.strLastMemberName;
  syncdb_->update_file(row);
}

void SyncManager::compare_now(const std::string& webpath, bool dir, const std::string& property,
                              const std::string& identity) {
  if (!dir) {
    const RetFileInfo ret =
        HTTPEngine::getFileInfo(UserData::shareUserData().userToken(), webpath, nMountID_, "", 0);
    std::lock_guard hold(*this);
    if (ret.nStatusCode() == 200 && ret.pItem) {
      if (safeEntry(*ret.pItem)) receive_add(*ret.pItem, nullptr, false, true);
    } else if (ServerError::isEntryLost(ret.nErrorCode())) {
      syncdb_->del_file(webpath);
      TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, webpath);
    } else {
      // The callers have already let go of the row (a refused deletion
      // forgot it): dropped here, the server's file never came back and the
      // two sides stayed apart for good. The next commit asks again.
      deferCompareNow(webpath, false, property);
    }
    return;
  }
  // A folder looked for by its identity may have gone on since, or another
  // one taken its path: re-read blindly, the path came down as a folder the
  // server never had there.
  std::optional<CompareItem> known;
  if (!identity.empty()) {
    const RetFileInfo ret =
        HTTPEngine::getFileInfo(UserData::shareUserData().userToken(), webpath, nMountID_, "", 0);
    if (ret.nStatusCode() == 0 || ret.nStatusCode() >= 500) {
      std::lock_guard hold(*this);
      deferCompareNow(webpath, true, property, identity);
      return;
    }
    if (ret.nStatusCode() != 200 || !ret.pItem || !ret.pItem->bDir ||
        ret.pItem->strHash != identity || !safeEntry(*ret.pItem)) {
      return;
    }
    known = *ret.pItem;
  }
  // A read asked for before the folder took another letter case here finds
  // its row through letter case alone. Taken at the old spelling, the bare
  // entry gave the row that spelling and no identity, and the server, which
  // has the folder under the new one only, told the old one gone: every row
  // below went, files still to come down with them, and the feed, past
  // their word, never brought them again. The read goes to the folder as
  // it is spelt here now.
  std::string at = webpath;
  if (!known && !webpath.empty()) {
    std::lock_guard hold(*this);
    const SyncFileItem row = syncdb_->get_single_file(webpath);
    if (row.nStatus != SyncStatus::kNotFound && row.bDir) at = row.strWebPath;
  }
  const SyncVersion cursor{cursorPathOfEntry(at), 0, 0, false};
  if (!at.empty()) {
    std::lock_guard hold(*this);
    receive_add(known ? *known : folderEntry(at, property), nullptr, false, true);
  }
  receive_server_version({cursor}, false, false);
}

}  // namespace nb
