// Working the paths marked for an immediate re-read (the SYNCEDNOW queue):
// a file is asked for alone, a folder's feed is read again from where its
// last re-read got to.
#include <mutex>

#include "api/calls/HTTPEngine.h"
#include "api/session/UserData.h"
#include "foundation/app/AppState.h"
#include "foundation/app/PageEvent.h"
#include "foundation/util/UtilFiles.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncManager.h"
#include "sync/links/SafeWebPath.h"
#include "sync/local/LocalSteps.h"
#include "sync/local/ReadOnlyConflict.h"
#include "sync/operations/Network.h"
#include "sync/server/FeedPaths.h"
#include "sync/server/ServerErrors.h"

namespace nb {
namespace {

// An entry under way; a new mark of the path writes it back to 0.
constexpr int64_t kEntryUnderWay = 1;

// Whether the commit takes the file the re-read found gone, as for any
// server deletion, rather than the row being dropped here.
//
// The copy here holds an edit refused here, kept aside in its conflict copy,
// and waited for the server's version to come back over it. The server
// deleted the file meanwhile (with its folder, say): the deletion takes it
// as it takes a copy in sync, and the edit lives on in the conflict copy.
// Dropped with its row, the file was found by the next scan and went up as
// new, the edit then held twice.
//
// So does a copy as its row last saw it in sync, or one whose deletion the
// feed told of already (its row waits at 6 for the commit): the re-read is
// one more word of the same deletion. Dropped with its row, the copy stayed
// here for good, a file the server no longer has.
bool deletionForCommit(SyncManager& m, const SyncFileItem& row, const std::string& local) {
  if (local.empty() || row.nStatus == SyncStatus::kNotFound) return false;
  if (!row.bDir && (row.nStatus == SyncStatus::kRemovedOnServer ||
                    (row.nStatus == SyncStatus::kSynced && local::recordedByRow(local, row)))) {
    return true;
  }
  return row.nStatus != SyncStatus::kUploadPending && Util::isfile(local) &&
         local::refusedEditKeptAside(m, local);
}

void rereadFile(SyncManager& m, const SyncNow& entry) {
  Syncdb& store = m.syncdb();
  store.update_sync_nowtype(entry.strWebPath, false);
  const RetFileInfo ret = HTTPEngine::getFileInfo(UserData::shareUserData().userToken(),
                                                  entry.strWebPath, m._nMountID(), "", 0);
  if (ret.nStatusCode() == 200 && ret.pItem) {
    if (isSafeEntryPath(ret.pItem->strWebPath)) {
      std::lock_guard hold(m);
      m.receive_add(*ret.pItem, nullptr, false, true);
    }
    m.overwrite().removeNode(entry.strWebPath);
    store.del_sync_now(entry.strWebPath, false);
  } else if (ServerError::isEntryLost(ret.nErrorCode())) {
    {
      std::lock_guard hold(m);
      const SyncFileItem row = store.get_single_file(entry.strWebPath);
      const std::string local = m.getnormalpath(entry.strWebPath);
      if (ret.nErrorCode() == ServerError::kEntryGone && deletionForCommit(m, row, local)) {
        store.update_status(entry.strWebPath, SyncStatus::kRemovedOnServer);
      } else {
        store.del_file(entry.strWebPath);
        TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(m._nMountID(), entry.strWebPath);
      }
      // The copy here waited to go up as the member's own (an edit the
      // server's deletion could not take): with its row and upload dropped,
      // nothing would notice it again before a full scan, and the two sides
      // stayed apart. It is taken in again as the new file it is.
      if (row.nStatus == SyncStatus::kUploadPending && !local.empty() && Util::isfile(local)) {
        m.eventadd(local);
      }
    }
    // The mark let the server's version replace the copy here: with no
    // version left to fetch, it would stay for good and let whatever the
    // server later holds at the path replace a file the user makes there.
    m.overwrite().removeNode(entry.strWebPath);
    store.del_sync_now(entry.strWebPath, false);
  }
  // Any other failure leaves the entry under way for the next pass.
}

// Items the re-read did not find on the server whose copies here are as
// their rows last saw them in sync: the server deleted them (the re-read is
// how this side learns it), and the commit removes the copies as for any
// server deletion. Dropped with the other marks, the copies were found
// without rows by the scan that ends the re-read and went up again as new;
// a folder where the member may add nothing then stayed here for good. A
// linked folder itself is left to the feed, whose deletion unlinks it.
void keepServerDeletions(SyncManager& m, const std::string& webpath) {
  for (const SyncFileItem& row : m.syncdb().get_reset_rows(webpath)) {
    if (row.strUuidHash.empty() || (!row.bDir && row.strFileHash.empty())) continue;
    if (row.bDir && m.linkfolder().checkSameLinkByWebPath(row.strWebPath)) continue;
    if (!local::recordedByRow(m.getnormalpath(row.strWebPath), row)) continue;
    m.syncdb().update_status(row.strWebPath, SyncStatus::kRemovedOnServer);
  }
}

void rereadFolder(SyncManager& m, const SyncNow& entry) {
  Syncdb& store = m.syncdb();
  const SyncVersion cursor{cursorPathOfEntry(entry.strWebPath), entry.ullDateline, 1, true};
  if (entry.ullDateline == 0) store.update_sync_nowtype(entry.strWebPath, true);
  Network::shareNetwork()->ClearTrans(entry.strWebPath, m._nMountID());
  if (!m.receive_server_version({cursor}, false, true)) return;
  // Marked again while it ran (type back to 0): its reset marks stay for
  // the next re-read.
  if (store.get_sync_nowtype(entry.strWebPath, true) == kEntryUnderWay) {
    keepServerDeletions(m, entry.strWebPath);
    store.delete_for_reset(entry.strWebPath);
    store.del_sync_now(entry.strWebPath, true);
  }
  m.scanlink(entry.strWebPath);
  m.mark_file_delete(entry.strWebPath);
  m.overwrite().removeNode(entry.strWebPath);
}

}  // namespace

void SyncManager::comparenow() {
  const std::vector<SyncNow> entries = syncdb_->get_sync_now();
  if (entries.empty()) return;
  for (const auto& entry : entries) {
    if (bOut_) return;
    if (entry.bDir) {
      rereadFolder(*this, entry);
    } else {
      rereadFile(*this, entry);
    }
  }
  if (const auto event = PageEvent::fromJsonText("UpdateFileList", "{}")) {
    for (const auto& view : Util::getAppDelegate()->checkCurrent(nMountID_)) {
      view->setCustomEvent(*event);
    }
  }
}

}  // namespace nb
