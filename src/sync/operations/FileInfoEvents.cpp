// The page form of a row and the "UpdateFileInfo" events that carry it.
#include "foundation/app/AppState.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "stores/cache/SyncCache.h"
#include "stores/catalogue/Mountsdb.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncManager.h"
#include "sync/operations/PageNotices.h"

namespace nb {
namespace {

// A record counts as live until it is finished.
bool live(const TransportItem& record) {
  // Both tests are needed: a record whose nIndex is 0 or below never counts, whatever its status
  // says.
  return record.nIndex > 0 && record.nStatus != kTransFinished;
}

// The favourite groups as the JSON list the row conversion takes; "" for none.
std::string favoritesText(const std::string& uuidhash) {
  if (uuidhash.empty()) return {};
  const std::vector<int64_t> groups = Mountsdb::shareMountsdb().getTypeForHash(uuidhash);
  if (groups.empty()) return {};
  // Groups 3 and 7 become "[3,7]"; a comma goes before each id but the first, so a single group
  // gives "[3]".
  std::string text = "[";
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) text += ",";
    text += std::to_string(groups[i]);
  }
  return text + "]";
}

}  // namespace

// Gathers link type, cache mode, transfer state and favourites for one row. A live transfer
// overwrites nStatus in the caller's item, while the database row is left alone. The upload is
// looked up first, so it wins when both directions have a live record.
JsonValue SyncManager::SyncFileItemToDictionary(SyncFileItem& item, int64_t /*parentlink*/) {
  const int64_t linkType = linkfolder_.linkTypeByWebPath(item.strWebPath);
  const int64_t cache = cachefolder_.checkByWebPath(item.strWebPath);
  auto& transfers = TransPortDB::shareTransPortDB();
  int64_t have = 0;
  bool uploading = false;
  if (live(transfers.Get_Upload(nMountID_, item.strWebPath))) {
    item.nStatus = SyncStatus::kUploadPending;
    have = 1;
    uploading = true;
  } else if (live(transfers.Get_Download(nMountID_, item.strWebPath))) {
    item.nStatus = SyncStatus::kDownloadPending;
  }
  // The first branch that applies settles `have`: the network link, then a cached copy with the
  // same content hash, then a file at the local path. If none applies, it keeps the 1 set by a
  // live upload, or 0.
  if (Util::getAppDelegate()->bLinkNetwork()) {
    have = 1;
  } else if (!item.strFileHash.empty() &&
             !SyncCache::shareSyncCache().getFullPathByFileHash(item.strFileHash).empty()) {
    have = 1;
  } else if (const std::string local = getnormalpath(item.strWebPath); !local.empty()) {
    // This assignment replaces the earlier value, so `uploading` is tested again: an item in
    // upload whose local file is gone still gets 1.
    have = Util::existfile(local) || uploading ? 1 : 0;
  }
  return item.convert2dictionary(linkType, have, cache, favoritesText(item.strUuidHash));
}

void SyncManager::sendToViews(const std::string& webpath, const PageEvent& event) const {
  sendToFolderViews(getParent(webpath), event);
}

void SyncManager::sendToFolderViews(const std::string& webfolder, const PageEvent& event) const {
  auto views = Util::getAppDelegate()->checkCurrent(nMountID_, webfolder);
  if (views.empty()) return;
  // The closure owns the view list and a copy of the event, so it doesn't depend on the caller's
  // reference when it runs.
  sendOutsideLock([views = std::move(views), event] {
    for (const auto& view : views) {
      if (view) view->setCustomEvent(event);
    }
  });
}

void SyncManager::SendUpdateFileInfo(SyncFileItem& item, bool all) {
  // The page form reads several stores: a first sync would build one per
  // file for no one while no page is open.
  auto& app = *Util::getAppDelegate();
  // With `all`, one open page anywhere is enough; otherwise a page must be showing the item's
  // parent folder.
  if (all ? !app.anyPageOpen() : app.checkCurrent(nMountID_, getParent(item.strWebPath)).empty()) {
    return;
  }
  const auto event =
      PageEvent::make("UpdateFileInfo", withMountId(SyncFileItemToDictionary(item), nMountID_));
  if (!event) return;
  if (all) {
    sendOutsideLock([event = *event] { Util::getAppDelegate()->setAllCustomEvent(event); });
  } else {
    sendToViews(item.strWebPath, *event);
  }
}

void SyncManager::SendUpdateFileInfoByWebpath(const std::string& webpath) {
  // Most changes concern folders no window shows: no row is read for them.
  if (Util::getAppDelegate()->checkCurrent(nMountID_, getParent(webpath)).empty()) return;
  // The row is read afresh from the database, so the event carries its stored state; a path
  // without a row sends nothing.
  SyncFileItem row = syncdb_->get_single_file(webpath);
  if (row.nStatus == SyncStatus::kNotFound) return;
  const auto event =
      PageEvent::make("UpdateFileInfo", withMountId(SyncFileItemToDictionary(row), nMountID_));
  if (!event) return;
  sendToViews(webpath, *event);
}

// The path is known only once the row is read, so here the lookup comes first and
// SendUpdateFileInfo does the check for open views.
void SyncManager::SendUpdateFileInfoByUuidHash(const std::string& uuidhash) {
  SyncFileItem row = syncdb_->get_uuidhash_file(uuidhash);
  if (row.nStatus == SyncStatus::kNotFound) return;
  SendUpdateFileInfo(row, false);
}

// For callers that already hold the item: no row is read, but nStatus may come back changed to a
// pending state.
void SyncManager::update_sync_item(SyncFileItem& item) {
  if (Util::getAppDelegate()->checkCurrent(nMountID_, getParent(item.strWebPath)).empty()) return;
  const auto event =
      PageEvent::make("UpdateFileInfo", withMountId(SyncFileItemToDictionary(item), nMountID_));
  if (!event) return;
  sendToViews(item.strWebPath, *event);
}

}  // namespace nb
