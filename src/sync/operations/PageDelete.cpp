// Deleting library items from a page, and restoring deleted ones from the
// library's recycle bin.
#include <mutex>

#include "api/calls/HTTPEngine.h"
#include "api/session/UserData.h"
#include "foundation/app/AppState.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilStatus.h"
#include "platform/Log.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"
#include "sync/links/SafeWebPath.h"
#include "sync/local/LocalSteps.h"
#include "sync/operations/Network.h"
#include "sync/server/ServerErrors.h"

namespace nb {

// Each path is handled on its own: an unsafe one, or one with no row left to delete, is skipped
// and the rest go on. The result is code 0 in every case, since a deletion the server did not take
// stays recorded in the row's status.
std::string SyncManager::gDeleteFile(const std::vector<std::string>& webpaths) {
  for (const auto& webpath : webpaths) {
    if (!isSafeEntryPath(webpath)) {
      NBLOG_ERROR("library {}: a page deletion with an unsafe path was skipped", nMountID_);
      continue;
    }
    const SyncFileItem row = syncdb_->get_single_file(webpath);
    if (row.nStatus == SyncStatus::kNotFound || row.nStatus == SyncStatus::kRemovedOnServer) {
      continue;
    }
    deleteOne(row);
  }
  bSpaceMax = false;
  return Util::errorInfoWithCode(0);
}

// The row is marked deleted before anything else is touched, so the deletion is on record even if
// a later step fails or there is no network.
void SyncManager::deleteOne(const SyncFileItem& row) {
  const std::string& webpath = row.strWebPath;
  syncdb_->update_status(webpath, SyncStatus::kDeletedLocally);
  if (row.bDir) {
    syncdb_->update_status_deletebyparent(webpath);
    dropFoldersAt(webpath);
  }
  // A linked folder's root was unlinked just above: its local folder stays.
  const int64_t type = linkfolder_.linkTypeByWebPath(webpath);
  const std::string local = getnormalpath(webpath);
  // The local copy goes only for a linked path that is not a backup link, and only if it exists
  // and is not on the ignored side.
  if (type != LinkType::kNone && type != LinkType::kBackup && !local.empty() &&
      Util::existfile(local) && !local::ignoredLocal(*this, local)) {
    // A failed move to the Trash keeps the item rather than deleting it.
    const bool gone = Util::getAppDelegate()->bRecyclebin() ? Util::deletefile2recyclebin(local)
                                                            : Util::deletefile(local);
    if (!gone) NBLOG_WARN("library {}: could not delete {}", nMountID_, local);
  }
  // Comes before the two removals below, so that an add still under way does not leave new
  // transfers behind them.
  waitForAddToStop(webpath);
  TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, webpath);
  Network::shareNetwork()->ClearTrans(webpath, nMountID_);
  // Without the network the row simply stays kDeletedLocally.
  if (Util::getAppDelegate()->bLinkNetwork()) deletefileforserver(row);
}

void SyncManager::deletefileforserver(const SyncFileItem& row) {
  // A folder is named to the server with a trailing slash: "a/b" is sent as "a/b/".
  const std::string path = row.bDir ? row.strWebPath + "/" : row.strWebPath;
  UserData& user = UserData::shareUserData();
  const RequestRet ret = HTTPEngine::setFileDel(user.userToken(), path, nMountID_, 0);
  const int64_t code = ret.nErrorCode();
  // An entry already gone on the server counts as deleted. Any other failure except a refusal
  // leaves the row marked as deleteOne set it.
  if (ret.nStatusCode() == 200 || code == ServerError::kEntryGone ||
      code == ServerError::kRefused) {
    if (row.bDir) {
      syncdb_->del_dir(row.strWebPath);
    } else {
      syncdb_->del_file(row.strWebPath);
    }
    // A refusal means the server still has the item: its folder is compared again.
    if (ret.nStatusCode() != 200 && code == ServerError::kRefused) {
      // Runs after the row is removed, so the parent folder is compared without it and the item
      // can come back from the server.
      reset_sync(getParent(row.strWebPath), true, false);
    }
    TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, row.strWebPath);
    return;
  }
  // Only the token is renewed here; the request is not repeated.
  if (ServerError::isTokenRefused(code)) user.regettoken();
}

std::string SyncManager::gRecover(const std::vector<std::string>& webpaths) {
  UserData& user = UserData::shareUserData();
  const RetRecover ret = HTTPEngine::setFileRecover(user.userToken(), nMountID_, webpaths, 0);
  if (ret.nStatusCode() != 200) {
    if (ServerError::isTokenRefused(ret.nErrorCode())) user.regettoken();
    // Without an error code from the server nothing says what happened: the
    // page must not take it for a restore.
    if (ret.nErrorCode() == 0) return Util::errorInfoWithCode(Util::kNetworkDown);
    return Util::errorInfoWithCode(ret.nErrorCode(), ret.strErrorMsg());
  }
  // A successful answer without a list is treated as an empty one, and the page still gets code 0.
  for (const auto& item : ret.itemlist.value_or(std::vector<CompareItem>{})) {
    if (!isSafeEntryPath(item.strWebPath)) {
      NBLOG_ERROR("library {}: a restored item with an unsafe path was skipped", nMountID_);
      continue;
    }
    {
      // The inner block ends the lock before reset_sync is called; it covers just the one
      // receive_add.
      std::lock_guard hold(*this);
      receive_add(item, nullptr, false, true);
    }
    // A restored folder is also compared by its own path, so its contents are not left to the
    // returned list alone.
    if (item.bDir) reset_sync(item.strWebPath, true, false);
  }
  return Util::errorInfoWithCode(0);
}

}  // namespace nb
