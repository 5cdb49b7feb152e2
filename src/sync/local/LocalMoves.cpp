// The handlers of a local item renamed in its folder or moved to another,
// which tell the server at once, and the retry of those the server did not
// settle.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/calls/HTTPEngine.h"
#include "api/models/RetFileInfo.h"
#include "api/session/UserData.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "platform/Log.h"
#include "stores/syncdb/Syncdb.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"
#include "sync/links/PathMatch.h"
#include "sync/local/LocalSteps.h"
#include "sync/operations/Network.h"
#include "sync/server/ServerErrors.h"

namespace nb {
namespace {

bool found(const SyncFileItem& row) { return row.nStatus != SyncStatus::kNotFound; }

std::string asFolder(const std::string& webpath, bool dir) {
  return dir ? lastaddslash(webpath) : webpath;
}

// Whether the server's entry at `webpath` is a file holding the content of
// the local file `path`.
bool sameContentOnServer(int64_t mountId, const std::string& webpath, const std::string& path) {
  const std::optional<std::string> local = Util::getfilehash(path);
  if (!local) return false;
  const RetFileInfo ret =
      HTTPEngine::getFileInfo(UserData::shareUserData().userToken(), webpath, mountId, "", 0);
  return ret.nStatusCode() == 200 && ret.pItem && !ret.pItem->bDir &&
         ret.pItem->strFileHash == *local;
}

// The folder of the rows at `folder` goes up as new from `local`, as the
// server no longer has it there. Another member may have moved files out
// of it before it went: each goes up as new in ours here, as a file renamed
// here does when the server no longer has it, and follows the server's item
// once the feed tells where it went. Kept, it stood twice on both sides.
void noteCopiesOfFilesBelow(SyncManager& m, const std::string& folder, const std::string& local) {
  for (const SyncFileItem& below : m.syncdb().get_below(folder)) {
    if (below.bDir || below.strUuidHash.empty()) continue;
    m.noteRenamedCopy(below.strUuidHash, local + below.strWebPath.substr(folder.size()));
  }
}

// Whether the server answers that it holds nothing at `webpath` (no
// answer at all proves nothing).
bool nothingOnServer(int64_t mountId, const std::string& webpath) {
  const RetFileInfo ret =
      HTTPEngine::getFileInfo(UserData::shareUserData().userToken(), webpath, mountId, "", 0);
  return ret.nErrorCode() == ServerError::kEntryGone;
}

// Whether the server holds at the path of the row `row`, which knows no
// identity from it, nothing, or only an entry under another letter case:
// a row of our item would have taken the server's spelling once in sync,
// and an upload of ours made its entry under the row's, so that entry is
// another member's.
bool noItemOfTheRowThere(int64_t mountId, const SyncFileItem& row) {
  const RetFileInfo ret = HTTPEngine::getFileInfo(UserData::shareUserData().userToken(),
                                                  row.strWebPath, mountId, "", 0);
  if (ret.nErrorCode() == ServerError::kEntryGone) return true;
  return row.strUuidHash.empty() && !row.bDir && ret.nStatusCode() == 200 && ret.pItem &&
         getFilename(ret.pItem->strWebPath) != getFilename(row.strWebPath);
}

// Whether the server's entry at `webpath` is another item than the one the
// synced row `row` stands for: both identities known, and not the same.
// Nothing when the server gave no answer to tell by. `gone`: whether the
// server answered that it holds nothing there.
std::optional<bool> anotherItemOnServer(int64_t mountId, const std::string& webpath,
                                        const SyncFileItem& row, bool& gone) {
  gone = false;
  if (row.strUuidHash.empty()) return false;
  const RetFileInfo ret =
      HTTPEngine::getFileInfo(UserData::shareUserData().userToken(), webpath, mountId, "", 0);
  if (ret.nStatusCode() == 0 || ret.nStatusCode() >= 500) return std::nullopt;
  gone = ret.nErrorCode() == ServerError::kEntryGone;
  return ret.nStatusCode() == 200 && ret.pItem && !ret.pItem->strHash.empty() &&
         ret.pItem->strHash != row.strUuidHash;
}

// Whether the server holds at `webpath` the file our own upload of the row
// `row` made there: the identity the upload's creation gave the row.
bool ownUploadLanded(int64_t mountId, const std::string& webpath, const SyncFileItem& row) {
  if (row.strUuidHash.empty()) return false;
  const RetFileInfo ret =
      HTTPEngine::getFileInfo(UserData::shareUserData().userToken(), webpath, mountId, "", 0);
  return ret.nStatusCode() == 200 && ret.pItem && !ret.pItem->bDir &&
         ret.pItem->strHash == row.strUuidHash;
}

// A folder the server moved or deleted before our rename or move of it
// reached it is let go here instead of taken as deleted: wherever the
// server's folder went, it may hold what another member put in it since,
// which a deletion following it there would take along. Without its rows
// it comes down as a new folder once the feed tells of its move. The feed
// may tell only of a folder above it moving (the cause of the refusal, most
// often), which takes along no folder without rows: that one is re-read
// where the move put it.
void letFolderGo(SyncManager& manager, const std::string& webpath) {
  manager.rememberFolderLetGo(webpath, manager.syncdb().get_single_file(webpath).strUuidHash);
  Network::shareNetwork()->ClearTrans(webpath, manager._nMountID(), TransDirection::Both);
  TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(manager._nMountID(), webpath);
  manager.syncdb().del_dir(webpath);
}

// Whether the item that the waiting rename or move of `oldpath` brought to
// `newpath` went on from there by a later one, waiting behind it (it waits
// while the row at the old path still stands and nothing came there
// since): the item is still in sight, and the later entry takes it on from
// `newpath` once this one is through.
bool movedOnBehind(SyncManager& manager, const std::string& oldpath, const std::string& newpath) {
  if (Util::existfile(oldpath) || !manager.check_movelist(newpath)) return false;
  const SyncFileItem row = manager.syncdb().get_single_file(manager.getrelativepath(oldpath));
  return found(row) && row.nStatus != SyncStatus::kDeletedLocally &&
         row.nStatus != SyncStatus::kRemovedOnServer;
}

// The renamed or moved file that left `path` is taken in as new where it
// went. A file at `path` (there now, or made there before the feed tells of
// the server's item) is another one, which takes the row there in as an
// edit, its own event coming after this one maybe: until its upload lands,
// the server's item there is not this file, and a move of it, told by the
// feed, is not this file's to follow. Followed, the file left the name the
// user gave it and went up at the server's new place.
void newFileTookRowOfRenamed(SyncManager& manager, const std::string& path) {
  const std::string webpath = manager.getrelativepath(path);
  const SyncFileItem row = manager.syncdb().get_single_file(webpath);
  if (!found(row) || row.bDir || row.strWebPath != webpath || row.strUuidHash.empty() ||
      row.nStatus == SyncStatus::kRemovedOnServer) {
    return;
  }
  manager.noteNameMet(webpath, row.strUuidHash);
}

// The file renamed from `path` to `fresh` goes up as new there. When
// another member moves the server's item away from the old name (before
// the feed told of it, or later, while the file made at that name still
// waits to go up over it), the feed's word of that move finds it (see
// followRenamedCopy). Noted only while the server no longer held the item
// there, the renamed file stayed up as new when the move came after the
// rename, and the server's item came down at its new place beside it: the
// file stood twice on both sides. An item that took the new file's content
// meanwhile no longer holds the renamed one's, and the note finds nothing.
void noteRenamedCopyOfItem(SyncManager& manager, const std::string& path,
                           const std::string& fresh) {
  const std::string webpath = manager.getrelativepath(path);
  const SyncFileItem row = manager.syncdb().get_single_file(webpath);
  if (!found(row) || row.bDir || row.strWebPath != webpath || row.strUuidHash.empty() ||
      !Util::isfile(fresh)) {
    return;
  }
  manager.noteRenamedCopy(row.strUuidHash, fresh);
}

}  // namespace

bool SyncManager::inScope(const std::string& path) {
  return !local::ignoredLocal(*this, path) && Util::existfile(path) &&
         !getrelativepath(path).empty();
}

bool SyncManager::leftScope(const std::string& oldpath, const std::string& newpath, int64_t mark) {
  if (inScope(newpath) || movedOnBehind(*this, oldpath, newpath)) return false;
  // An item at the old path again is another one, made there after the
  // rename (a deferred rename's retry may come long after): the row there
  // stands for it now, and marked it would be deleted on the server while
  // it stays here with no row.
  if (Util::existfile(oldpath)) return true;
  const std::string wo = getrelativepath(oldpath);
  const SyncFileItem ro = syncdb_->get_single_file(wo);
  if (!found(ro) || local::skippedCaseTwin(*this, oldpath, wo, ro)) return true;
  // Another member's newer version waits to come down: what left here was
  // the older copy. Marked deleted, the row held that version's content,
  // so the deletion went to the server and took a version no one here had
  // seen. It comes down at the old name instead.
  if (!ro.bDir && ro.nStatus == SyncStatus::kDownloadPending) {
    local::keepDownloadQueued(*this, ro, oldpath);
    return true;
  }
  // A backup link never sends a deletion, and an item that left it unseen
  // (its waiting rename's target gone since: moved on out of the link, say)
  // is one. Marked, the commit deleted the server's copy, which then stood
  // nowhere but in the recycle bin once the file here was overwritten.
  if (mark == SyncStatus::kDeletedLocally &&
      linkfolder_.linkTypeByWebPath(wo) == LinkType::kBackup) {
    eventdel(oldpath);
    return true;
  }
  // A file of a move kept over a restart that went while the client was
  // away comes back down, as a file deleted while away does: marked deleted,
  // the commit took the server's copy too.
  if (mark == SyncStatus::kDeletedLocally && !ro.bDir && retryingKeptMove_) {
    syncdb_->update_status(wo, SyncStatus::kResetMark);
    reset_sync(getParent(wo), true, false);
    return true;
  }
  syncdb_->update_status(wo, mark);
  return true;
}

// A backup link keeps its files where they are when another member moves
// them: the rows and a waiting upload went to the server's new place, the
// upload still reading the file here. Once that file leaves (renamed,
// moved or deleted), no handler here will point the upload at it again or
// take it (its old name has no row), so its task held it back for good and
// the row waited with it. A file that went elsewhere goes up as new from
// there; what went along is settled as for an item left behind by the
// server's move.
void SyncManager::dropUploadsOfItemGone(const std::string& webpath, const std::string& oldlocal) {
  std::string root;
  if (linkfolder_.linkTypeByWebPath(webpath, &root) != LinkType::kBackup || root == "/") return;
  dropUploadsLeftBehind(root, oldlocal);
}

bool SyncManager::eventrename(const std::string& path, const std::string& newpath, bool push) {
  leftPathHere(path);
  // A disk mounted in the folder went along.
  if (Util::isdir(newpath)) MountPoints::moved(*syncdb_, path, newpath);
  // The engine made this rename itself, following the server's: its rows
  // are at the new path already. Sent back, the rename asked the server to
  // rename the old path again, which named nothing, or named the item
  // another member made there since.
  if (takeOwnMove(path, newpath)) return settleMovedHere(newpath);
  if (leftScope(path, newpath, SyncStatus::kDeletedLocally)) return false;
  const std::string fresh = local::fixSpaces(newpath);
  if (fresh == path) return false;
  if (Util::existfile(path) && !anotherKindLeftBehind(path, fresh, push)) {
    if (Util::isdir(path)) {
      if (!push && takeInFolderServerLeft(path)) return eventadd(fresh);
      markLeftWithRename(getrelativepath(path));
    } else {
      noteRenamedCopyOfItem(*this, path, fresh);
    }
    newFileTookRowOfRenamed(*this, path);
    return eventadd(fresh);
  }
  const std::string wo = getrelativepath(path);
  const std::string wn = getrelativepath(fresh);
  const SyncFileItem ro = syncdb_->get_single_file(wo);
  const SyncFileItem rn = syncdb_->get_single_file(wn);
  // The row already carries the new spelling: the server made this
  // letter-case rename and the engine followed it here. Asking the server
  // for it again is refused for good, and the deferred entry would hold
  // the file back from every later change. The same comes of a folder
  // given a new letter case and its old one back within one batch of
  // events; an item renamed or moved into it meanwhile is left to this
  // rename by the batch, so the folder is walked as any renamed one is.
  // So for a file given its old letter case back while its first new one
  // waited for its edit to go up: the waiting upload, pointed at the
  // spelling it left, found nothing there and waited for good.
  if (found(ro) && ro.strWebPath == wn && wo != wn) {
    TransPortDB::shareTransPortDB().RenameTrans(nMountID_, path, fresh);
    return settleMovedHere(fresh);
  }
  // The row was found through letter case alone and stands for the synced
  // name beside the one that left: a twin that was never synced left, and
  // the row's item stays where it is, here and on the server. What arrived
  // is a new item (or a twin there too, which stays here).
  if (found(ro) && local::skippedCaseTwin(*this, path, wo, ro)) return eventadd(fresh);
  // A row already taken as deleted here stands for an item that left its
  // path earlier in the batch (a letter-case rename, then this rename, finds
  // the row under its old spelling). Its deletion goes on; what arrived is
  // a new item. Deferred instead, the rename waited with nothing to settle:
  // once the server's edit brought the old name back here, its retry took
  // that file for the one renamed and deleted it on the server.
  if (found(ro) && ro.nStatus == SyncStatus::kDeletedLocally) return eventadd(fresh);
  // A folder the server deleted, kept here for names only this side holds
  // (its row keeps the deletion), has nothing there under either spelling:
  // a new letter case is the rows' alone. Sent, the rename named nothing,
  // and as a letter-case rename stays deferred it waited for good. Given
  // the new case before the deletion was read, the rename waited, and what
  // the user made in the folder meanwhile was left to it: the folder is
  // walked, so that goes up with the folder the commit makes again.
  if (found(ro) && ro.bDir && ro.nStatus == SyncStatus::kRemovedOnServer && wo != wn &&
      lowercaseString(wo) == lowercaseString(wn)) {
    placeRows(wo, wn);
    followWaitingMoves(path, fresh);
    TransPortDB::shareTransPortDB().RenameTrans(nMountID_, path, fresh);
    return settleMovedHere(fresh);
  }
  // A new item still waiting to go up has nothing on the server to rename.
  // Deferred, a file's waiting upload read it at the new name yet went up
  // at the old one, while an edit there, finding no row, sent it up at the
  // new name too: the server then held it twice. And a folder renamed
  // above before the retry left the entry naming a path gone from both
  // sides, so the item went up under the name it had left. It goes up at
  // its new name alone. An item the server knows (an edit of it waiting
  // to go up) whose folder is gone from the server too is no new one: the
  // server moved the folder, and the feed brings the move, which the entry
  // follows. Taken for new, its row went, its edit went up over the moved
  // item under the server's name, and a new letter case stayed here alone.
  // So for a new file whose old name another member took there meanwhile
  // in another letter case (a copy of theirs, say): waiting for the row to
  // come in sync, the rename waited for good, as the row then took their
  // item and its upload looked for our file at a name it had left.
  // An edit of an item the feed told of, given a new letter case alone as
  // another member renamed that item, is no new one either: the feed
  // brings their rename, which the row and the file follow, as they do for
  // a file in sync. Taken for new, its row lost the item's identity, and
  // the row found under the old spelling followed their rename all the
  // same, as a file of ours that had met their item by name: their next
  // rename was taken for one of ours to undo, and sent back.
  const bool knownItemRenamedCase = !ro.bDir && !ro.strUuidHash.empty() && wo != wn &&
                                    lowercaseString(wo) == lowercaseString(wn) &&
                                    !madeHereUntold(ro.strUuidHash);
  if (found(ro) && ro.nStatus == SyncStatus::kUploadPending && !knownItemRenamedCase &&
      noItemOfTheRowThere(nMountID_, ro) &&
      (ro.strUuidHash.empty() || !nothingOnServer(nMountID_, lastaddslash(getParent(wo))))) {
    if (ro.bDir) {
      // Its creation (or an upload below it) out, the folder waits for its
      // end, as a file does: let go while the request was on its way, the
      // folder was made at the old name all the same, beside the one sent
      // up at the new name, or under the old spelling for a new letter
      // case, which then named the server's folder for good. A creation
      // goes out only with the server paths held shared, and finds its
      // record gone once the folder is let go. Held now, they may be held
      // for this folder's creation: the rename waits rather than hold the
      // manager for the server's answer.
      std::unique_lock paths(serverPathsMutex_, std::try_to_lock);
      if (paths.owns_lock() && !Network::shareNetwork()->uploadRunning(nMountID_, wo)) {
        letFolderGo(*this, wo);
        paths.unlock();
        // A move into it that waits for the server to have the folder (one
        // told in the batch that made it) follows it to its new name: left
        // naming the old one, its retry found nothing there, took the moved
        // item for gone here and deleted it on the server, with another
        // member's edit made there meanwhile, and the file went up anew.
        followWaitingMoves(path, fresh);
        return eventadd(fresh);
      }
    } else {
      local::dropTransfers(*this, wo);
      // The upload's finish may have been on its way as the server answered:
      // then the server holds the file at the old name now, and dropped here,
      // that copy came back down beside the renamed one. The rename waits for
      // the upload's completion instead, as for any item the server holds.
      // A dropped upload whose body still runs may have its finish out yet
      // unanswered: the server's word now says nothing of where it lands, so
      // the rename waits for its end as well. Asked only once it has ended,
      // the server's answer is final.
      const bool stillOut = Network::shareNetwork()->uploadRunning(nMountID_, wo);
      // A new file now, it leaves behind the lock the old item had when the
      // server deleted it: no word of that lock reaches the new name.
      if (!stillOut && !ownUploadLanded(nMountID_, wo, syncdb_->get_single_file(wo))) {
        TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, wo);
        syncdb_->del_file(wo);
        return addInPlaceOf(ro, fresh);
      }
    }
  }
  // Renamed again while its first rename still waits (another member's
  // lock, say): it is the item of the first rename's old path, whose row
  // and server item stay there. Taken for one the engine never took in,
  // it went up as new, read-only as the lock had left it and with nothing
  // to make it writable again, and the locked item was deleted once free.
  if (!found(ro) && push &&
      std::filesystem::path(path).parent_path() == std::filesystem::path(fresh).parent_path()) {
    std::optional<std::string> origin;
    {
      std::lock_guard lock(listsMutex_);
      origin = movelists_.renameAgain(path, fresh);
    }
    if (origin) {
      TransPortDB::shareTransPortDB().RenameTrans(nMountID_, path, fresh);
      placeMissedLocks(getrelativepath(*origin), fresh);
      if (*origin != fresh) return false;
      // Back at its old name, whose row the server's deletion took while
      // the rename waited: no row stands for the file any more, so it goes
      // up as new, as the rename's retry would have sent it. Ended here as
      // a rename undone, it stayed with nothing to ever send it.
      if (!found(syncdb_->get_single_file(getrelativepath(fresh)))) return eventadd(fresh);
      examineMoved(fresh, getrelativepath(fresh));
      return true;
    }
  }
  const auto waitForServer = [&] {
    if (push) {
      {
        std::lock_guard lock(listsMutex_);
        // A read under way may have asked for its page before the server's
        // move: only the read after it surely brings the move.
        movelists_.renamelist.push_back(movefile_stx{path, fresh, nFeedReads + 2});
        TransPortDB::shareTransPortDB().RenameTrans(nMountID_, path, fresh);
      }
      placeMissedLocks(wo, fresh);
    }
    return false;
  };
  // A backup link's row kept for the server alone records another member's
  // version, which never comes down here: the local file does not hold it.
  // Nothing brings the row back in sync, so a deferred rename waited for
  // good and the renamed file never went up; sent, it would give that
  // member's file our new name. Theirs keeps its name, ours goes up as new.
  // A new letter case alone names the same item there, which the addition
  // would find under the old spelling and send back here as this rename.
  // So for a folder whose row records the server's own (made again there
  // at a name the server moved away from): renamed by path, it would carry
  // off what others put in it.
  // Our upload still waiting at the old name goes: a new file's, whose
  // rename waited while that member's item took the name there, was pointed
  // at the new name meanwhile. Left, it sent our file over their version,
  // or, the file renamed on, waited for good. One under way is waited for.
  if (found(ro) && ro.nStatus == SyncStatus::kServerOnly &&
      lowercaseString(wo) != lowercaseString(wn) &&
      linkfolder_.linkTypeByWebPath(wo) == LinkType::kBackup) {
    if (!ro.bDir) {
      if (Network::shareNetwork()->uploadRunning(nMountID_, wo)) return waitForServer();
      TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, wo);
    }
    return eventadd(fresh);
  }
  // It came here by a move still waiting for the server (its answer lost,
  // say), whose row stays at the old path until the server takes it: the
  // rename waits behind that move, and goes out once the row has followed.
  // Taken for a new item, it went up as one, while the move's retry found
  // nothing at the name it had left and deleted the original: the server's
  // folder, with what another member had put in it meanwhile, came back
  // here beside the renamed one.
  if (!found(ro) && arrivesByPendingMove(path)) return waitForServer();
  const std::string token = UserData::shareUserData().userToken();
  // Such a row given a new letter case alone: that names the same item on
  // the server whatever version it holds, so ours has no other name to go
  // up under, and waiting for a row in sync held the rename back for good.
  // The server's item takes the new spelling, as a backup's names follow
  // this folder. A rename alone never sends our copy over another member's
  // version; over our own it does when they differ: the copy here is then
  // an edit whose event went with the rename, and nothing else would ever
  // send it. It is queued here, not through the handlers, which would find
  // the row under its old spelling and come back to this rename.
  if (found(ro) && !ro.bDir && ro.nStatus == SyncStatus::kServerOnly && wo != wn &&
      lowercaseString(wo) == lowercaseString(wn) &&
      linkfolder_.linkTypeByWebPath(wo) == LinkType::kBackup &&
      HTTPEngine::setFileRename(token, wo, nMountID_, getFilename(wn)).nStatusCode() == 200) {
    lastRename_.addNode(ro.strWebPath, wn, ro.strUuidHash);
    moveRows(wo, wn);
    SyncFileItem moved = syncdb_->get_single_file(wn);
    if (!push) lockGoneWithWait(fresh, wn);
    if (found(moved) && moved.nLastID == UserData::shareUserData().userID() &&
        !compare_modify(fresh, moved)) {
      local::dropTransfers(*this, moved.strWebPath);
      local::queueUpload(*this, moved, fresh);
    }
    local::tellFolder(*this, getParent(wn));
    return true;
  }
  // No row, as a folder above was renamed or moved here and that waits
  // for the server: the item's row still stands at the folder's old path,
  // where the server still has it. Its old name is marked gone there and
  // goes along with the folder; the item goes up at its new name. Taken
  // for one the engine never took in, the row went along in sync with no
  // local item, and the server's copy at the old name came back down.
  // A new letter case alone names the same item, whose row the store keeps
  // for both spellings: taken as one gone and one come, the row went along
  // with the folder marked deleted, the new spelling found it there again,
  // and the server kept the old one for good. It waits behind the folder's
  // rename, and goes out once the row has followed.
  if (!found(ro)) {
    if (const std::string before = rowBehindWaitingMove(path); !before.empty()) {
      if (lowercaseString(wo) == lowercaseString(wn)) return waitForServer();
      eventdel(before);
      return eventadd(fresh);
    }
  }
  if (!found(ro)) {
    // No row: the engine never took the item in, and whatever the server
    // holds at the old name may be another member's, made there since. A
    // file is renamed there only when the server's holds its content;
    // otherwise the rename took that item, and our upload then went over it.
    const bool dir = Util::isdir(fresh);
    const std::string target = asFolder(wo, dir);
    const bool ours = !dir && sameContentOnServer(nMountID_, wo, fresh);
    if ((dir || ours) &&
        HTTPEngine::setFileRename(token, target, nMountID_, getFilename(wn)).nStatusCode() == 200) {
      lastRename_.addNode(target, wn);
    } else if (ours) {
      // The server's file stays at the old name while ours goes up as new,
      // and no row here stands for it: the feed already told of it (the
      // item another member deleted and restored while the rename waited,
      // say), so it would never come down. It is read again instead; if the
      // rename went through after all, the server answers that it is gone.
      deferCompareNow(wo, false, "");
    }
    dropUploadsOfItemGone(wo, path);
    return eventadd(fresh);
  }
  if (ro.nStatus == SyncStatus::kSynced && rn.nStatus != SyncStatus::kDeletedLocally) {
    // The waiting rename followed the server's move of the file into
    // another folder, which no rename can bring back here: the move made
    // there wins, as a rename of the file there would have had it. Where
    // the file cannot follow, the server's copy comes down and ours goes up
    // as new rather than either being lost.
    if (!ro.bDir && lowercaseString(getParent(wo)) != lowercaseString(getParent(wn))) {
      if (const auto out = renameOutOfFolderDeletedHere(ro, wo, wn, fresh)) return *out;
      if (const auto out = renameAheadOfMoveOn(ro, path, wo, wn, fresh)) return *out;
      const std::string there = getnormalpath(wo);
      if (!there.empty()) makeFolderAwaitingDownload(getParent(wo), getParent(there));
      if (!there.empty() && !Util::existfile(there) && Util::movefile(fresh, there)) {
        addOwnMove(fresh, there);
        set_add_filelistinfo(wo, Util::filesize(there), Util::filemodifytime(there));
        examineMoved(there, wo);
        return true;
      }
      fetchMissingCopies(wo);
      return eventadd(fresh);
    }
    // The server moved the row's file away before the feed told of it, and
    // another member made a file at the old name since: renamed by path,
    // that file took our name and our upload then went over it. It stays.
    // The rename waits for the feed to carry it to where ours went (let go
    // at once, ours went up as new and the server's came down: one file at
    // two names on both sides); only a row the feed, read since, left here
    // goes up as new under the new name. So with a folder deleted there
    // while another member renamed one of theirs to its name: renamed by
    // path, theirs took our name, with all it held. Ours goes up whole as
    // a new folder, at once: the feed carries no waiting folder along.
    bool goneThere = false;
    const std::optional<bool> another = anotherItemOnServer(nMountID_, wo, ro, goneThere);
    const bool feedRead = [&] {
      std::lock_guard lock(listsMutex_);
      const uint64_t awaited = movelists_.feedReadsAwaited(path);
      return awaited != 0 && nFeedReads >= awaited;
    }();
    if (another.value_or(false) && (ro.bDir || feedRead)) {
      // A new letter case alone names their folder too: the server, which
      // ignores letter case, takes ours into it under its own spelling,
      // and the two spellings stood apart for good, the rows taking the
      // server's. Their folder is given our spelling first.
      if (ro.bDir && lowercaseString(wo) == lowercaseString(wn)) {
        HTTPEngine::setFileRename(token, asFolder(wo, true), nMountID_, getFilename(wn));
      }
      if (ro.bDir) return addFolderInPlaceOf(wo, fresh);
      local::dropTransfers(*this, wo);
      syncdb_->del_file(wo);
      return eventadd(fresh);
    }
    // With no answer to tell by, sent by path the rename may take that
    // member's file all the same (one copied to the old name, say): it
    // waits for the retry to ask again.
    // A folder with an upload under way below waits for it, as a moved file
    // does: the rows and records went to the new path while the upload's
    // finish was still to be handed over, which then found neither. Its
    // file stood as an edit still to send, and went up again over whatever
    // another member had made of it since.
    std::unique_lock paths(serverPathsMutex_, std::defer_lock);
    if (ro.bDir) paths.lock();
    const bool sendingBelow = ro.bDir && Network::shareNetwork()->uploadRunning(nMountID_, wo);
    // Nothing of ours stands at the old name to rename (the server moved or
    // deleted the file or folder): sent by path all the same, the rename
    // took a file or folder another member made (or copied) there just
    // before it arrived, with all it held. It ends as the server would have
    // answered it while the name stood empty.
    const bool goneBefore = goneThere && !sendingBelow;
    const RequestRet ret =
        another == false && !sendingBelow && !goneBefore
            ? HTTPEngine::setFileRename(token, asFolder(wo, ro.bDir), nMountID_, getFilename(wn))
            : RequestRet();
    if (ret.nStatusCode() == 200) {
      lastRename_.addNode(ro.strWebPath, wn, ro.strUuidHash);
      moveRows(wo, wn);
    }
    if (paths.owns_lock()) paths.unlock();
    if (ret.nStatusCode() == 200) {
      placeMissedLocks(wo, fresh);
      if (ro.bDir) {
        followFolderHere(path, fresh);
      } else {
        if (!push) lockGoneWithWait(fresh, wn);
        examineMoved(fresh, wn);
      }
      local::tellFolder(*this, getParent(ro.strWebPath));
      return true;
    }
    if (ret.nErrorCode() == ServerError::kRefused) {
      reset_sync(getParent(wo), true, false);
      return false;
    }
    // The server moved or deleted the item meanwhile (its folder renamed
    // there, say), or holds another item at the new name (made there by
    // another member, or by our own upload into a folder whose rename
    // waited here): no retry can settle the rename, and the row left in
    // sync at the old path would follow the server's move and stand there
    // with no local item, or stand at the old name for good, so the
    // server's copy would never come back nor go. As for a failed move: the
    // old item is gone here, the renamed one goes up as new (into the
    // server's item of that name, for a folder). A letter-case rename keeps
    // one row for both spellings and stays deferred.
    const int64_t code = goneBefore ? ServerError::kEntryGone : ret.nErrorCode();
    if (code == ServerError::kEntryGone && movedThereAlready(ro, wn, path, fresh)) return true;
    // The folder above it gone from the server too, another member moved
    // or deleted that one, and the feed tells which: a move takes the
    // folder here along with this waiting rename, which goes out again at
    // the new place with the commit after that word (see moveAboveTold).
    // Let go at once, the folder went up as new in one made again at the
    // old place, while the server's came down whole at the new one, what
    // it held twice on both sides.
    if (ro.bDir && code == ServerError::kEntryGone && !feedRead &&
        nothingOnServer(nMountID_, lastaddslash(getParent(wo)))) {
      waitForServer();
      std::lock_guard lock(listsMutex_);
      movelists_.awaitMoveAbove(path);
      return false;
    }
    if ((code == ServerError::kEntryGone || code == ServerError::kNameTaken) &&
        lowercaseString(wo) != lowercaseString(wn)) {
      if (ro.bDir && code == ServerError::kEntryGone) {
        noteCopiesOfFilesBelow(*this, wo, fresh);
        return addFolderInPlaceOf(wo, fresh);
      }
      // A folder goes up as new here while the old one stays on the server
      // (its name taken): the files in it are new items too, which no lock
      // on the old folder's files holds. Kept, the read-only mode such a
      // lock left stayed on a file with no lock anywhere, for good.
      const std::vector<SyncFileItem> locked =
          ro.bDir ? lockedFilesBelow(wo) : std::vector<SyncFileItem>{};
      const std::vector<SyncFileItem> waiting =
          ro.bDir ? editsOfOthersBelow(wo) : std::vector<SyncFileItem>{};
      // A folder made at the old name since (see eventadd) is no trace of
      // the file, which the server no longer holds either: the row goes,
      // and the folder is taken in once the rename has settled. Left to the
      // deletion, which the folder standing there turned into nothing, the
      // row stayed in its way and the folder never went up.
      if (code == ServerError::kEntryGone && anotherKindLeftBehind(path, fresh, push)) {
        local::dropTransfers(*this, wo);
        TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, wo);
        syncdb_->del_file(wo);
      } else {
        eventdel(path);
      }
      // Another member's edit in the folder, told by the feed and not yet
      // down here, is no content the user took along: marked deleted with
      // the folder, the commit took it for deleted here and sent it to the
      // recycle bin with the server's folder. It stays there, and comes
      // down in the old folder as the rest of it goes.
      for (const SyncFileItem& edit : waiting) {
        syncdb_->update_status(edit.strWebPath, SyncStatus::kDownloadPending);
      }
      newFileTookRowOfRenamed(*this, path);
      if (!ro.bDir && code == ServerError::kEntryGone) noteRenamedCopy(ro.strUuidHash, fresh);
      const bool added = addInPlaceOf(ro, fresh);
      dropLockModesBelow(locked, wo, fresh);
      return added;
    }
  }
  return waitForServer();
}

// The retry of a waiting rename finds an item of another kind at the old
// name than the row there and the renamed item are: one the user made
// there since, which waits for the rename (see eventadd). The rename still
// goes out; taken for no rename at all, the item went up as new at its new
// name while the server kept it at the old one, and the item made there
// found that name taken.
bool SyncManager::anotherKindLeftBehind(const std::string& path, const std::string& fresh,
                                        bool push) {
  if (push) return false;
  const std::string wo = getrelativepath(path);
  const SyncFileItem ro = syncdb_->get_single_file(wo);
  return found(ro) && ro.strWebPath == wo && ro.bDir != Util::isdir(path) &&
         ro.bDir == Util::isdir(fresh);
}

// The retry of a folder's waiting rename finds a folder at the old name
// again, while the server no longer holds the renamed one there (another
// member deleted or moved it): the folder here is one the user made since.
// Kept on the old folder's row, it was taken for that folder, and the
// feed's word of the deletion then removed it here (an empty one, with
// nothing in it to keep it). It goes up as new, and the feed's word of the
// old folder there is no longer its own.
bool SyncManager::takeInFolderServerLeft(const std::string& path) {
  const std::string wo = getrelativepath(path);
  const SyncFileItem ro = syncdb_->get_single_file(wo);
  if (!found(ro) || !ro.bDir || ro.strWebPath != wo || ro.strUuidHash.empty() ||
      ro.nStatus != SyncStatus::kSynced || !nothingOnServer(nMountID_, wo)) {
    return false;
  }
  NBLOG_INFO("library {}: {} is gone from the server while its rename waited; the folder made "
             "here at that name goes up as new",
             nMountID_, wo);
  letFolderGo(*this, wo);
  {
    std::lock_guard lock(listsMutex_);
    namesLeft_[lowercaseString(wo)] = ro.strUuidHash;
  }
  eventadd(path);
  return true;
}

// The old folder stands here again (a download into it while the rename
// waited, say, or a folder the user made there before the rename's events
// were read), so the folder at the new name goes up as new. What is gone
// from the old one went with it: kept in sync there, no deletion ever told
// the server, and the items stayed there for good.
void SyncManager::markLeftWithRename(const std::string& folder) {
  const int64_t id = folder.empty() ? -1 : syncdb_->getID(folder);
  if (id < 0) return;
  for (const auto& child : syncdb_->get_all_fileanddir(id, "")) {
    const std::string local = getnormalpath(child.strWebPath);
    if (local.empty()) continue;
    if (Util::existfile(local)) {
      if (child.bDir) markLeftWithRename(child.strWebPath);
    } else if (markMissing(child)) {
      deferCompareNow(child.strWebPath, child.bDir, child.strProperty);
    }
  }
}

bool SyncManager::eventremove(const std::string& path, const std::string& newpath, bool push) {
  leftPathHere(path);
  // A disk mounted in the folder went along.
  if (Util::isdir(newpath)) MountPoints::moved(*syncdb_, path, newpath);
  if (takeOwnMove(path, newpath)) return settleMovedHere(newpath);
  // Gone from its new place inside the linked folders (deleted there, or
  // moved on, since the move), the item is deleted here, as for a rename:
  // its new place, which has no row, records nothing of that, and the
  // server would keep it at its old one for good. Only a move out of
  // sight leaves the server's item alone.
  const bool vanished = !Util::existfile(newpath) && !local::ignoredLocal(*this, newpath) &&
                        !getrelativepath(newpath).empty();
  if (leftScope(path, newpath,
                vanished ? SyncStatus::kDeletedLocally : SyncStatus::kRemovedOnServer)) {
    return false;
  }
  const std::string wo = getrelativepath(path);
  const std::string wn = getrelativepath(newpath);
  const SyncFileItem ro = syncdb_->get_single_file(wo);
  // A row already taken as deleted here stands for an item that left its
  // path earlier in the batch (a letter-case rename, then this move, finds
  // the row under its old spelling): moving it would carry the deletion to
  // the new path and delete on the server what is now there. Its deletion
  // goes on; what arrived is a new item.
  const auto waitForServer = [&] {
    if (!push) return false;
    {
      std::lock_guard lock(listsMutex_);
      movelists_.removelist.push_back(movefile_stx{path, newpath});
      // As for a waiting rename, the file's waiting upload reads it where it
      // went: left at the old path, the upload found nothing there, dropped
      // the row, and the server's older copy came back at the old path while
      // the moved file went up as new.
      TransPortDB::shareTransPortDB().RenameTrans(nMountID_, path, newpath);
    }
    placeMissedLocks(wo, newpath);
    return false;
  };
  // The moved item has left its old path. A file made there since, while
  // the move waited for the server, took the row there in as its own (an
  // edit of it) and queued its upload: the deletion's handling dropped that
  // upload, and the row then waited for good with nothing to send it. The
  // row stays that file's.
  const auto leftOldPath = [&] {
    if (!Util::existfile(path)) eventdel(path);
  };
  // It came to `path` by a rename or move still waiting (for another
  // member's lock to go, say): it is that entry's item, whose row stays at
  // its old path until the server takes it. Taken for one the engine never
  // took in, it went up as new, read-only as the lock had left it and with
  // nothing to make it writable again, and the locked item was deleted once
  // free. This move waits behind the first one. So does one whose row the
  // store found only through letter case: a new letter case still waiting
  // (behind an edit's upload, say) named it. Sent first, the move took the
  // server's item under its old spelling, and that spelling, the server's,
  // then came back here over the user's.
  const bool respelled = found(ro) && ro.strWebPath != wo;
  if ((!found(ro) || respelled) && arrivesByPendingMove(path)) return waitForServer();
  // Moved out of a folder whose own rename or move here waits: as for a
  // rename, its old name is marked gone where its row still stands.
  if (!found(ro)) {
    if (const std::string before = rowBehindWaitingMove(path); !before.empty()) eventdel(before);
    dropUploadsOfItemGone(wo, path);
  }
  if (!found(ro) || ro.nStatus == SyncStatus::kDeletedLocally) return eventadd(newpath);
  // A twin of a synced item, never synced itself, left: as for a rename.
  if (local::skippedCaseTwin(*this, path, wo, ro)) return eventadd(newpath);
  // No folder moves into itself: a new place inside the old one was left so
  // by a rename the engine followed while the move waited (another member
  // gave another folder the old name, the moved one gone from the server),
  // which took the move's new path along. The row at the old path is that
  // other folder's: sent, the move was refused for good, and the moved
  // folder never reached the server. It goes up as new.
  if (const size_t end = webPathPrefixEnd(wn, wo); end != std::string::npos && end < wn.size()) {
    return eventadd(newpath);
  }
  // The server paths are held from the look at the new path on: an upload
  // there that started just after it found none under way landed as the
  // move went out, and the move then took the server's item in beside it.
  std::unique_lock paths(serverPathsMutex_);
  if (found(syncdb_->get_single_file(wn)) && !takenInAheadOfMove(ro, wn)) {
    paths.unlock();
    leftOldPath();
    return eventadd(newpath);
  }
  // A file whose upload is under way waits for it: the upload creates the
  // file by its old path, before the move lands or after it, and the server
  // then held it there too, beside the moved one. Its completion finds the
  // file where it went; the retry moves it then. An upload that starts
  // while the move goes out finds its record gone, and sends nothing. So
  // does a folder with such an upload below it, as for a rename.
  if (Network::shareNetwork()->uploadRunning(nMountID_, wo)) {
    paths.unlock();
    return waitForServer();
  }
  // A file still to go up may name an item the server does not hold at the
  // old path: its creation there answered an identity, and the upload's
  // finish then failed, while another member made a file at that name.
  // Moved by path, the request took their file into our folder, and our
  // content then went over it there; the copy made here of theirs at the
  // old name stood in sync with nothing on the server. Their file stays;
  // ours goes up as new where it went, without the mode a lock on the item
  // of the old row left on it.
  if (!ro.bDir && ro.nStatus == SyncStatus::kUploadPending) {
    bool gone = false;
    if (anotherItemOnServer(nMountID_, wo, ro, gone).value_or(false)) {
      paths.unlock();
      local::dropTransfers(*this, wo);
      syncdb_->del_file(wo);
      return addInPlaceOf(ro, newpath);
    }
  }
  const RequestRet ret =
      HTTPEngine::setFileMove(UserData::shareUserData().userToken(), asFolder(wo, ro.bDir),
                              nMountID_, asFolder(getParent(wn), ro.bDir));
  if (ret.nStatusCode() == 200) {
    // The server moves an item under the name it has there. The local one
    // may differ: moved and renamed in one step here, or renamed there by
    // another member while this move waited, which the entry followed.
    // Rows at the local name would stand in sync for an item the server
    // never had, and a new file made here under the server's name went up
    // over the moved one. The server's item takes the local name; if it
    // cannot, the rows follow the server and the local file goes up anew.
    const std::string moved = lastaddslash(getParent(wn)) + getFilename(wo);
    const bool renamedThere = lowercaseString(moved) != lowercaseString(wn);
    if (renamedThere &&
        HTTPEngine::setFileRename(UserData::shareUserData().userToken(), asFolder(moved, ro.bDir),
                                  nMountID_, getFilename(wn))
                .nStatusCode() != 200) {
      lastRename_.addNode(ro.strWebPath, moved, ro.strUuidHash);
      moveRows(wo, moved);
      paths.unlock();
      return eventadd(newpath);
    }
    // As for a rename: the feed may still tell of changes the server made
    // under the old path before the move reached it. A move and a rename
    // are two steps there, each told by the feed: the first names the
    // item at the server's name in the new folder, where a rename made
    // here behind the move may have put the local file, and was taken
    // for another member's item there.
    if (renamedThere) {
      lastRename_.addNode(ro.strWebPath, moved, ro.strUuidHash);
      lastRename_.addNode(moved, wn, ro.strUuidHash);
    } else {
      lastRename_.addNode(ro.strWebPath, wn, ro.strUuidHash);
    }
    moveRows(wo, wn);
    paths.unlock();
    placeMissedLocks(wo, newpath);
    if (ro.bDir) {
      followFolderHere(path, newpath);
    } else {
      if (!push) lockGoneWithWait(newpath, wn);
      examineMoved(newpath, wn);
    }
    return true;
  }
  paths.unlock();
  if (ret.nErrorCode() == ServerError::kRefused) {
    syncdb_->del_dir(ro.strWebPath);
    TransPortDB::shareTransPortDB().RemoveWebpath(nMountID_, ro.strWebPath);
    reset_sync(getParent(ro.strWebPath), true, false);
    return true;
  }
  if (ret.nErrorCode() == ServerError::kEntryGone) {
    if (movedThereAlready(ro, wn, path, newpath)) return true;
    // The server moved or deleted the item meanwhile. Its row must not stay
    // in sync with no local item (nothing would ever fetch the item back
    // nor remove it): the item is gone from there here, which the commit
    // settles where the row ends up; the moved one goes up as new.
    if (ro.bDir) {
      noteCopiesOfFilesBelow(*this, wo, newpath);
      return addFolderInPlaceOf(wo, newpath);
    }
    leftOldPath();
    return addInPlaceOf(ro, newpath);
  }
  // Moved into a folder the server no longer has (another member deleted
  // it there, and a backup link keeps it here without a row): retried
  // as it was, the move failed for good, and its entry held back every
  // later deletion pass. The folder goes up again and the move follows.
  if (ret.nErrorCode() == ServerError::kNoParent) remakeMissingFolder(wn);
  return waitForServer();
}

// A folder moved in from outside the linked folders is walked as new, and
// a file moved into it right after, its move told in a later batch of
// events, was found there by that walk and taken in as new: its row waits
// to go up, and the server holds nothing there. Taken as a deletion and an
// addition, the move sent the item up as new and deleted the server's, which
// lost its identity (its versions, its links) on the way. That row gives way
// to the move, unless its upload has begun: then the server may hold the new
// item by now, and the move there would fail. The caller holds the server
// paths alone, so none begins between the look and the drop: one waiting
// for them finds its record gone.
bool SyncManager::takenInAheadOfMove(const SyncFileItem& ro, const std::string& wn) {
  const SyncFileItem rn = syncdb_->get_single_file(wn);
  if (ro.bDir || rn.bDir || rn.nStatus != SyncStatus::kUploadPending ||
      !rn.strUuidHash.empty() || Network::shareNetwork()->uploadRunning(nMountID_, wn) ||
      !nothingOnServer(nMountID_, wn)) {
    return false;
  }
  NBLOG_INFO("library {}: {} was taken in as new ahead of its move from {}", nMountID_, wn,
             ro.strWebPath);
  local::dropTransfers(*this, wn);
  TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, wn);
  syncdb_->del_file(wn);
  return true;
}

// Its rename's own events may come apart (the old name's half in a batch
// handled once the file had its new name, the new one's then read as an
// addition or an edit), or be missed and found by a scan. The store and the
// server compare names without letter case, so the item is found and
// synced under its old spelling, and nothing would ever send the new one:
// the server kept the old name for good. Only the last name is looked at:
// a folder above with a new letter case has a rename of its own.
bool SyncManager::respelledHere(const std::string& p, const std::string& w,
                                const SyncFileItem& r) {
  // Gone from one side already: no item there to give the new name.
  if (!found(r) || r.nStatus == SyncStatus::kDeletedLocally ||
      r.nStatus == SyncStatus::kRemovedOnServer) {
    return false;
  }
  const std::string had = getFilename(r.strWebPath);
  const std::string now = getFilename(w);
  if (had == now || lowercaseString(had) != lowercaseString(now) ||
      getParent(r.strWebPath) != getParent(w)) {
    return false;
  }
  const std::string before = (std::filesystem::path(p).parent_path() / had).string();
  // An item that arrives by another waiting move keeps its row at the old
  // path until the server takes that move. The entry being settled right
  // now is no such wait: its retry found the server's item here already
  // and took the file in as that item, under the server's spelling.
  // Skipped, the new letter case stayed here alone, as nothing told of it
  // again.
  if (Util::existfile(before) || (p != settlingMoveTo_ && arrivesByPendingMove(p))) {
    return false;
  }
  return eventrename(before, p, true);
}

// A folder whose rows moved from `from` to `to` (a rename or move the
// server took): what waits below follows it, and what stands in it now is
// read. The transfers waiting below went with the old path: queued again
// at the new one, or the rows would wait for them for good.
// The move dropped the transfers below the folder's old path. An upload
// still waiting (refused for now, another member's lock say) left its row
// with the hash of the content it took up: with no upload queued, the walk
// took the file for one in sync, and the server's older version later came
// down over the edit. Queued again first, the walk sends it.
void SyncManager::followFolderHere(const std::string& from, const std::string& to) {
  followWaitingMoves(from, to);
  for (const SyncFileItem& row : syncdb_->get_below(getrelativepath(to))) {
    if (row.bDir || row.nStatus != SyncStatus::kUploadPending) continue;
    if (const std::string local = getnormalpath(row.strWebPath); Util::isfile(local)) {
      Add_Upload(row, local, true, row.strWebPath);
    }
  }
  scandir(to);
  InitTrans();
}

// While the entry waited, the row at the old name still stood for the item
// that left it, and the event of a new item the user made there met that
// row and was taken for it. The row left with the moved item (or went, let
// go as new once the server no longer held it), and the new item stayed
// here with no row, never to go up.
// The feed may still tell of the item that left as it stood at the name
// (another member's deletion of it, say, read only now): taken for the new
// item, an empty folder made there was removed by the commit.
void SyncManager::takeInMadeAtOldName(const std::string& oldpath, const std::string& left) {
  if (!inScope(oldpath) || arrivesByPendingMove(oldpath)) return;
  const std::string webpath = getrelativepath(oldpath);
  if (found(syncdb_->get_single_file(webpath))) return;
  NBLOG_INFO("library {}: {} was made here while the rename or move from it waited; it goes up "
             "as new",
             nMountID_, webpath);
  if (!left.empty()) {
    std::lock_guard lock(listsMutex_);
    namesLeft_[lowercaseString(webpath)] = left;
  }
  eventadd(oldpath);
}

bool SyncManager::toldOfItemThatLeft(const CompareItem& item, const SyncFileItem& row,
                                     bool forget) {
  if (item.strHash.empty()) return false;
  std::lock_guard lock(listsMutex_);
  const auto noted = namesLeft_.find(lowercaseString(item.strWebPath));
  if (noted == namesLeft_.end() || noted->second != item.strHash) return false;
  if (forget) namesLeft_.erase(noted);
  return row.strUuidHash != item.strHash;
}

// A move or rename made inside a folder and still waiting for the server
// (refused for a while, a file locked by another member say) names the
// item under the folder's old path. Its retry would find no row there, or
// take the old letter case for a twin, and send the item up as new, while
// its row stood in sync in the renamed folder with no local file.
void SyncManager::followWaitingMoves(const std::string& from, const std::string& to) {
  std::lock_guard lock(listsMutex_);
  movelists_.followBelow(from, to);
}

// The server refuses an edit of a file another member locked, so the move
// had waited for the lock to go (most likely), and now it has. The feed's
// word of the release named the old path: it found no local file there to
// make writable, or, read after the move, was skipped as its echo and left
// the row locked. The file stayed read-only here for good.
void SyncManager::lockGoneWithWait(const std::string& path, const std::string& webpath) {
  const SyncFileItem row = syncdb_->get_single_file(webpath);
  if (!found(row) || row.bDir) return;
  if (lockedByOther(row)) {
    syncdb_->update_lock(webpath, 0, 0);
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::perms mode = fs::status(path, ec).permissions();
  if (!ec && Util::isfile(path) && (mode & fs::perms::owner_write) == fs::perms::none &&
      getFilePropertyForWrite(webpath)) {
    Util::setfilereadwirte(path);
  }
}

// The lock the old item carries (or carried until the server deleted it)
// holds nothing of the new one, and no word of it ever reaches the new
// path: kept, the mode it left stayed on the file for good.
bool SyncManager::addInPlaceOf(const SyncFileItem& old, const std::string& newpath) {
  const std::string fresh = local::fixSpaces(newpath);
  const bool added = eventadd(fresh);
  dropLockModeOf(old, fresh);
  return added;
}

// Nothing is left on the server to rename or move, which is what the retry
// would find: settled now, before another item can take the old name.
// Left to the retry, the row stood at the old name with no identity, and a
// file another member made there meanwhile passed for ours met by name: the
// retry moved theirs along and our edit went up over it, and nothing stood
// at the old name any more. An upload of ours still out may land at the
// old name, and a file moved on since has an entry behind this one: both
// are left to the retry.
bool SyncManager::editGoesUpWhereMoved(const std::string& webpath) {
  const std::string old = getnormalpath(webpath);
  if (old.empty() || Util::existfile(old)) return false;
  std::string to;
  {
    std::lock_guard lock(listsMutex_);
    to = movelists_.departureTarget(old);
    if (to.empty() || to == old || movelists_.check_movelist(to)) return false;
  }
  if (!Util::isfile(to) || Network::shareNetwork()->uploadRunning(nMountID_, webpath)) {
    return false;
  }
  const SyncFileItem row = syncdb_->get_single_file(webpath);
  if (!found(row) || row.bDir) return false;
  NBLOG_INFO("library {}: {} was deleted on the server while its rename or move here waited; "
             "the edit goes up as new at {}",
             nMountID_, webpath, getrelativepath(to));
  {
    // Its retry finds the item where it went, and only settles it there.
    std::lock_guard lock(listsMutex_);
    movelists_.follow(old, to);
  }
  local::dropTransfers(*this, webpath);
  TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, webpath);
  syncdb_->del_file(webpath);
  addInPlaceOf(row, to);
  return true;
}

// So for each file of a folder let go (see letFolderGo): once its rows are
// gone, nothing tells which of the files the lock of an old item held.
// A move into the folder that waits (for the folder to reach the server,
// say) names its old place, where nothing stands any more: its retry took
// the item for moved on and deleted, and the server's copy, with whatever
// another member had written into it meanwhile, went to the recycle bin
// while ours went up as new. It follows the folder, and the walk below
// leaves the item to it.
bool SyncManager::addFolderInPlaceOf(const std::string& wo, const std::string& newpath) {
  const std::vector<SyncFileItem> locked = lockedFilesBelow(wo);
  letFolderGo(*this, wo);
  const std::string fresh = local::fixSpaces(newpath);
  if (const std::string old = getnormalpath(wo); !old.empty()) followWaitingMoves(old, fresh);
  const bool added = eventadd(fresh);
  dropLockModesBelow(locked, wo, fresh);
  return added;
}

std::vector<SyncFileItem> SyncManager::editsOfOthersBelow(const std::string& wo) {
  std::vector<SyncFileItem> edits;
  for (SyncFileItem& row : syncdb_->get_all(wo)) {
    if (!row.bDir && editOfAnotherOnItsWay(row)) edits.push_back(std::move(row));
  }
  return edits;
}

std::vector<SyncFileItem> SyncManager::lockedFilesBelow(const std::string& wo) {
  std::vector<SyncFileItem> locked;
  for (SyncFileItem& row : syncdb_->get_all(wo)) {
    if (!row.bDir && lockedByOther(row)) locked.push_back(std::move(row));
  }
  return locked;
}

void SyncManager::dropLockModesBelow(const std::vector<SyncFileItem>& locked,
                                     const std::string& wo, const std::string& fresh) {
  for (const SyncFileItem& old : locked) {
    const size_t end = webPathPrefixEnd(old.strWebPath, wo);
    if (end != std::string::npos) dropLockModeOf(old, fresh + old.strWebPath.substr(end));
  }
}

void SyncManager::dropLockModeOf(const SyncFileItem& old, const std::string& path) {
  if (!found(old) || old.bDir || !lockedByOther(old)) return;
  const SyncFileItem row = syncdb_->get_single_file(getrelativepath(path));
  if (found(row) && !lockedByOther(row)) lockGoneWithWait(path, row.strWebPath);
}

// Edited at the new name while another member's lock refused the rename,
// the file went up as an item of its own. The lock's report, taken in
// before this file's event, still found the file the old item's and made
// it read-only; no later word of that lock ever reaches the new item.
void SyncManager::newItemAtWaitingTarget(const std::string& path) {
  std::string from;
  {
    std::lock_guard lock(listsMutex_);
    from = movelists_.arrivalSource(path);
  }
  if (from.empty() || from == path) return;
  dropLockModeOf(syncdb_->get_single_file(getrelativepath(from)), path);
}

void SyncManager::placeMissedLocks(const std::string& wo, const std::string& newlocal) {
  std::vector<std::pair<std::string, bool>> taken;  // the path below `wo`, locked by another
  {
    std::lock_guard lock(listsMutex_);
    for (auto it = missedLocks_.begin(); it != missedLocks_.end();) {
      const std::string& at = it->second.webpath;
      if (const size_t end = webPathPrefixEnd(at, wo); end != std::string::npos) {
        taken.emplace_back(at.substr(end), it->second.byOther);
        it = missedLocks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (taken.empty()) return;
  const std::string wn = getrelativepath(newlocal);
  // The row, at the new path once the server took the move or at the old
  // one while it waits, must still hold that lock state: a report kept for
  // a file deleted here says nothing of another item moved from its path.
  const auto rowAgrees = [&](const std::string& below, bool byOther) {
    for (const std::string& at : {wn + below, wo + below}) {
      const SyncFileItem row = syncdb_->get_single_file(at);
      if (!found(row) || row.bDir) continue;
      return byOther == lockedByOther(row);
    }
    return false;
  };
  for (const auto& [below, byOther] : taken) {
    const std::string file = newlocal + below;
    if (Util::isfile(file)) {
      if (!rowAgrees(below, byOther)) continue;
      if (byOther) {
        Util::setfilereadonly(file);
      } else {
        Util::setfilereadwirte(file);
      }
    } else if (!wn.empty()) {
      // Moved on again since (out of the folder, say): the event of that
      // move names it under the new place.
      std::lock_guard lock(listsMutex_);
      missedLocks_[lowercaseString(wn + below)] = {wn + below, byOther};
    }
  }
}

// An item whose rows already stand at its new place: a folder is walked as
// any renamed one is, a file compared with its row.
bool SyncManager::settleMovedHere(const std::string& path) {
  const std::string webpath = getrelativepath(path);
  if (webpath.empty() || !Util::existfile(path)) return true;
  if (Util::isdir(path)) {
    scandir(path);
    local::regetUploads();
  } else {
    examineMoved(path, webpath);
  }
  return true;
}

// The answer to an earlier call was lost, and its retry finds the item gone
// from the old path: the server holds a file at the new path, the move
// itself or another member's at the same time. Taken for a new file, our
// unchanged copy went up over the edits the server's file got meanwhile.
// As the local file is as the row last saw it, the server's is read again
// in its place and its content wins; a file edited here still goes up.
bool SyncManager::movedThereAlready(const SyncFileItem& ro, const std::string& wn,
                                    const std::string& oldpath, const std::string& newpath) {
  if (ro.bDir) return folderMovedThereAlready(ro, wn, oldpath, newpath);
  if (!Util::isfile(newpath) || Util::filesize(newpath) != ro.ullFileSize ||
      Util::filemodifytime(newpath) != ro.ullLastTime) {
    return false;
  }
  const RetFileInfo there =
      HTTPEngine::getFileInfo(UserData::shareUserData().userToken(), wn, nMountID_, "", 0);
  if (there.nStatusCode() != 200 || !there.pItem || there.pItem->bDir) return false;
  lastRename_.addNode(ro.strWebPath, wn, ro.strUuidHash);
  moveRows(ro.strWebPath, wn);
  deferCompareNow(wn, false, ro.strProperty);
  return true;
}

// So for a folder, found at the new path under the identity its row knows:
// the lost call moved it there (a call the server ran only after the client
// had given up on it, say). Let go as a folder the server moved elsewhere,
// its rows went, the folder here went up as new at the place the server's
// already held, and the feed's word of the move then found a row there and
// brought nothing: what another member had put in the folder meanwhile,
// told by the feed under the old path, never came down. Its rows follow the
// folder as for a move the server answered.
bool SyncManager::folderMovedThereAlready(const SyncFileItem& ro, const std::string& wn,
                                          const std::string& oldpath,
                                          const std::string& newpath) {
  if (ro.strUuidHash.empty() || !Util::isdir(newpath)) return false;
  const RetFileInfo there =
      HTTPEngine::getFileInfo(UserData::shareUserData().userToken(), wn, nMountID_, "", 0);
  // Under another spelling it is not where this call would have put it (a
  // new letter case alone waits, as the rename's own handling says).
  if (there.nStatusCode() != 200 || !there.pItem || !there.pItem->bDir ||
      there.pItem->strHash != ro.strUuidHash ||
      getFilename(there.pItem->strWebPath) != getFilename(wn)) {
    return false;
  }
  NBLOG_INFO("library {}: {} stands at {} on the server already; following it there", nMountID_,
             ro.strWebPath, wn);
  {
    std::lock_guard paths(serverPathsMutex_);
    lastRename_.addNode(ro.strWebPath, wn, ro.strUuidHash);
    moveRows(ro.strWebPath, wn);
  }
  placeMissedLocks(ro.strWebPath, newpath);
  followFolderHere(oldpath, newpath);
  return true;
}

// Another member moved the file into a folder the user deleted here, while
// the user's rename of it waited. The rename made here wins: the move left
// the file in no folder the user still has, and following it would bring
// the deleted folder back. Left to the folder's deletion instead, the rows
// went with the folder, the file came down in it again, and the renamed
// one went up as new: the content stood twice on both sides. The server's
// file takes the new name in that folder first (the way out may hold
// another item under the old name), then goes where the renamed one is.
std::optional<bool> SyncManager::renameOutOfFolderDeletedHere(const SyncFileItem& ro,
                                                              const std::string& wo,
                                                              const std::string& wn,
                                                              const std::string& newpath) {
  const std::string folder = getParent(wo);
  const std::string folderLocal = getnormalpath(folder);
  if (folderLocal.empty() || Util::existfile(folderLocal) ||
      syncdb_->get_single_file(folder).nStatus != SyncStatus::kDeletedLocally) {
    return std::nullopt;
  }
  // A name taken on the way, or the file gone from there: no retry can
  // settle it, and the file is kept on both sides as any move it cannot
  // follow. Anything else may pass: the rename waits, and the folder's
  // deletion with it.
  const auto settles = [](const RequestRet& ret) -> std::optional<bool> {
    const int64_t code = ret.nErrorCode();
    if (code == ServerError::kNameTaken || code == ServerError::kEntryGone ||
        code == ServerError::kNoParent) {
      return std::nullopt;
    }
    return false;
  };
  const std::string token = UserData::shareUserData().userToken();
  std::string at = wo;
  if (getFilename(wo) != getFilename(wn)) {
    const RequestRet renamed = HTTPEngine::setFileRename(token, wo, nMountID_, getFilename(wn));
    if (renamed.nStatusCode() != 200) return settles(renamed);
    at = lastaddslash(folder) + getFilename(wn);
    lastRename_.addNode(ro.strWebPath, at, ro.strUuidHash);
    moveRows(wo, at);
    // Until the move below goes through, the entry names the file where the
    // rename put it.
    std::lock_guard lock(listsMutex_);
    movelists_.follow(getnormalpath(wo), getnormalpath(at));
  }
  const RequestRet moved = HTTPEngine::setFileMove(token, at, nMountID_, getParent(wn));
  if (moved.nStatusCode() != 200) {
    const std::optional<bool> outcome = settles(moved);
    // Renamed there already, yet the way on is shut for good: the server's
    // file stays, to come down in the folder, and the renamed one goes up
    // as new.
    if (outcome || at == wo) return outcome;
    fetchMissingCopies(at);
    return eventadd(newpath);
  }
  lastRename_.addNode(at, wn, ro.strUuidHash);
  moveRows(at, wn);
  examineMoved(newpath, wn);
  local::tellFolder(*this, getParent(wn));
  return true;
}

// Another member moved the file into another folder while the user's
// rename of it waited here, and the user has since moved it on from its new
// name (that move waits behind the rename). The move made here wins, as it
// does over the server's when it waited alone: the server's file takes the
// new name where the server put it, and the waiting move takes it on from
// there. Brought back to the server's place instead, the file was not at
// the name the rename gave it, and both entries waited for good.
std::optional<bool> SyncManager::renameAheadOfMoveOn(const SyncFileItem& ro,
                                                     const std::string& oldpath,
                                                     const std::string& wo, const std::string& wn,
                                                     const std::string& newpath) {
  if (!movedOnBehind(*this, oldpath, newpath) || getnormalpath(wo).empty()) return std::nullopt;
  std::string at = wo;
  if (getFilename(wo) != getFilename(wn)) {
    const RequestRet renamed = HTTPEngine::setFileRename(UserData::shareUserData().userToken(),
                                                         wo, nMountID_, getFilename(wn));
    const int64_t code = renamed.nErrorCode();
    if (renamed.nStatusCode() == 200) {
      at = lastaddslash(getParent(wo)) + getFilename(wn);
      lastRename_.addNode(ro.strWebPath, at, ro.strUuidHash);
      moveRows(wo, at);
    } else if (code != ServerError::kNameTaken && code != ServerError::kEntryGone) {
      return false;
    }
  }
  // With the new name refused for good, the move takes the file on under
  // the server's name, and renames it where it lands.
  const std::string here = getnormalpath(at);
  NBLOG_INFO("library {}: {} goes on from {} by the move made here after its rename", nMountID_,
             ro.strWebPath, at);
  std::lock_guard lock(listsMutex_);
  movelists_.follow(newpath, here);
  return true;
}

// A file edited before its move (in the same batch of events, or while a
// deferred rename waited) is compared with its row where it stands now; a
// plain move leaves size and time as the row has them.
void SyncManager::examineMoved(const std::string& path, const std::string& webpath) {
  const SyncFileItem row = syncdb_->get_single_file(webpath);
  if (!found(row) || row.bDir || !Util::isfile(path)) return;
  const uint64_t time = Util::filemodifytime(path);
  if (Util::filesize(path) == row.ullFileSize && time == row.ullLastTime) return;
  // The server's newer version was on its way down: the row holds its size
  // and the local time it was chosen at. Untouched since, the old content
  // must not go up over that version, which the move took out of the
  // transfers with the old path; it comes down at the new place instead.
  if (row.nStatus == SyncStatus::kDownloadPending && time == row.ullLastTime) {
    ADD_Download(row, path, true, 0);
    return;
  }
  eventupdate(path);
}

// The server has the item at its new path: so do the rows. A stale row
// standing at the new path would make the move fail and leave the store
// naming the old path, so it goes first.
void SyncManager::moveRows(const std::string& wo, const std::string& wn) {
  placeRows(wo, wn);
  TransPortDB::shareTransPortDB().RemoveWebpath(nMountID_, wo);
}

void SyncManager::placeRows(const std::string& wo, const std::string& wn) {
  // The engine's recent write at the old path left with the item. Kept, it
  // took the item renamed back there (an addition to the folder watching)
  // for that write: no row was made, and the deletion of the new name took
  // the only server copy away.
  forgetOwnWrite(wo);
  // A letter-case change keeps the row itself at the new path: never drop it.
  if (moveStoredRows(wo, wn) || lowercaseString(wo) == lowercaseString(wn)) return;
  NBLOG_WARN("library {}: a stale row at {} gives way to the moved {}", nMountID_, wn, wo);
  syncdb_->del_dir(wn);
  // Its transfers go with it: an upload waiting there reads a local file
  // that is not the moved item (a file made here and renamed away before it
  // went up, say) and would send that over the item the server put there.
  local::dropTransfers(*this, wn);
  TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, wn);
  moveStoredRows(wo, wn);
}

void SyncManager::check_rename_and_remove() {
  retryMoves(&MoveLists::renamelist, &SyncManager::eventrename);
  retryMoves(&MoveLists::removelist, &SyncManager::eventremove);
}

void SyncManager::retryRenamesDue() {
  retryMoves(&MoveLists::renamelist, &SyncManager::eventrename, true);
}

// Each entry once, in order (only those due, for `dueOnly`). The list lock
// is never held across a handler, which may take it; only this sweep
// (under controllock) removes entries.
void SyncManager::retryMoves(std::vector<movefile_stx> MoveLists::*list,
                             bool (SyncManager::*handler)(const std::string&, const std::string&,
                                                          bool),
                             bool dueOnly) {
  size_t index = 0;
  for (;;) {
    movefile_stx entry;
    {
      std::lock_guard lock(listsMutex_);
      if (index >= (movelists_.*list).size()) return;
      entry = (movelists_.*list)[index];
      if (dueOnly && !entry.due) {
        ++index;
        continue;
      }
      (movelists_.*list)[index].due = false;
    }
    // Following the server can bring an entry's item back to the entry's
    // own old path (the feed's word of the second step of our move and
    // rename took a file renamed here behind the move to that name): the
    // item, its rows and the server's item are all there, so nothing is
    // left to send. Handed on, it was taken for no rename at all and
    // waited for good.
    settlingMoveTo_ = entry.newpath;
    retryingKeptMove_ = entry.keptOverRestart;
    // Only an item standing at the old name now can have been made there.
    const std::string left =
        Util::existfile(entry.oldpath)
            ? syncdb_->get_single_file(getrelativepath(entry.oldpath)).strUuidHash
            : std::string();
    const bool settled = entry.oldpath == entry.newpath
                             ? settleMovedHere(entry.newpath)
                             : (this->*handler)(entry.oldpath, entry.newpath, false);
    settlingMoveTo_.clear();
    retryingKeptMove_ = false;
    // Settled as a new item (the server's one took another member's edit
    // meanwhile, say), the file keeps the read-only mode the old item's
    // lock gave it, and no unlock of that item ever reaches it here.
    if (settled) {
      const SyncFileItem row = syncdb_->get_single_file(getrelativepath(entry.newpath));
      if (found(row) && !lockedByOther(row)) {
        lockGoneWithWait(entry.newpath, row.strWebPath);
      }
      if (entry.oldpath != entry.newpath) takeInMadeAtOldName(entry.oldpath, left);
    }
    // A new path that is gone or ignored can never settle; its old row was
    // marked by the call, and the entry would hold back every later
    // deletion pass.
    const bool hopeless = !settled && !inScope(entry.newpath) &&
                          !movedOnBehind(*this, entry.oldpath, entry.newpath);
    if (settled || hopeless) {
      std::lock_guard lock(listsMutex_);
      auto& entries = movelists_.*list;
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    } else {
      std::lock_guard lock(listsMutex_);
      (movelists_.*list)[index].keptOverRestart = false;
      ++index;
    }
  }
}

}  // namespace nb
