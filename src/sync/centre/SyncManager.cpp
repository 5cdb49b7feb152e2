/*
 * Keeps the working state of one library: its store, linked folders, caches, compare timing and
 * control lock. initwithmount builds a manager completely from the store, and start() sets it
 * going once the centre has registered it. Page events raised under the control lock wait in an
 * outbox until unlock has released it. Compare notices are counted, and the count taken at the
 * last reset sets how long the next compare has to wait.
 */
#include "sync/centre/SyncManager.h"

#include <algorithm>

#include "api/session/UserData.h"
#include "foundation/util/UtilFiles.h"
#include "platform/Log.h"
#include "stores/cache/SyncCache.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/AbsoluteTime.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncStates.h"
#include "sync/links/FavoriteLink.h"
#include "sync/links/LibraryPaths.h"
#include "sync/operations/Network.h"

namespace nb {

// Only copies fields. Links need shared_from_this, which works only once a shared_ptr owns the
// object, so initwithmount sets them up afterwards.
SyncManager::SyncManager(const MountItem& mount)
    : nMountID_(mount.nMountID),
      nOrgID_(mount.nOrgID),
      nEntID_(mount.nEntID),
      strMountName_(mount.strOrgName),
      mountinfo_(mount) {}

SyncManager::~SyncManager() { bOut_ = true; }

// Releases the control lock, then sends what was queued under it, so the receivers don't run while
// this thread holds the lock.
void SyncManager::unlock() {
  std::vector<std::function<void()>> pending;
  {
    std::lock_guard lock(outboxMutex_);
    // The swap leaves the outbox empty for the next holder, so no event is sent twice.
    pending.swap(outbox_);
  }
  saveMoveNotes();
  // Cleared while the lock is still held; after the release this could wipe out the id of the next
  // owner.
  controlOwner_ = std::thread::id();
  controllock_.unlock();
  for (const auto& send : pending) {
    // unlock runs in destructors of lock guards: nothing may leave it.
    try {
      send();
    } catch (const std::exception& error) {
      NBLOG_ERROR("library {}: a page event was not sent: {}", nMountID_, error.what());
    } catch (...) {
      NBLOG_ERROR("library {}: a page event was not sent", nMountID_);
    }
  }
}

// Called without the control lock, it runs send at once on the caller's thread, and an exception
// reaches the caller. Under the lock it only queues, and unlock logs a failure instead.
void SyncManager::sendOutsideLock(std::function<void()> send) const {
  if (holdsControllock()) {
    std::lock_guard lock(outboxMutex_);
    outbox_.push_back(std::move(send));
    return;
  }
  send();
}

// The store is opened first because the cursor, overwrites, links and caches are all read from it.
std::shared_ptr<SyncManager> SyncManager::initwithmount(const MountItem& mount,
                                                         SyncCenter& center) {
  std::shared_ptr<SyncManager> manager(new SyncManager(mount));
  manager->nPermissions = Permission::kAll;
  manager->openStore();
  manager->restoreMoveNotes();
  manager->initCursor();
  manager->overwrite_.addNodes(manager->syncdb_->get_overwrites());
  manager->initLinks(center);
  manager->initCaches();
  manager->setpermisson();
  return manager;
}

std::string SyncManager::getsyncdbpath(int64_t mountId) {
  return links::getsyncdbpath(UserData::shareUserData(), mountId);
}

std::string SyncManager::getsynctranscachepath() const {
  return links::getsynctranscachepath(UserData::shareUserData(), nMountID_);
}

std::string SyncManager::gGetNormalSyncPath(const std::string& webpath) {
  return links::gGetNormalSyncPath(UserData::shareUserData(), syncdb_.get(), _strMountName(),
                                   webpath);
}

std::string SyncManager::gCheckEmpty(const std::string& webpath, bool dir) const {
  return links::gCheckEmpty(linkfolder_, webpath, dir);
}

// The other methods use syncdb_ without a null check, so a failed open must still leave an object
// there.
void SyncManager::openStore() {
  const std::string path = getsyncdbpath(nMountID_);
  syncdb_ = Syncdb::initpath(path);
  if (!syncdb_) {
    // The library still works with what an empty store answers; its state
    // is fetched again from the server.
    NBLOG_ERROR("SyncManager {} cannot open its store {}", nMountID_, path);
    syncdb_ = Syncdb::unopened();
  }
}

void SyncManager::initCursor() {
  syncdb_->insert_total_version("/");
  ullCompareTime = syncdb_->get_total_version("/").ullDateline;
  // A zero time alone isn't enough: a store that already holds file rows is not on its first
  // compare.
  if (ullCompareTime == 0 && syncdb_->checkHaveFileInfo() == 0) bFirstCompare = true;
}

void SyncManager::initLinks(SyncCenter& center) {
  for (auto& link : syncdb_->get_links()) {
    if (!Util::isdir(link.strFullPath)) {
      unlinkMissing(link);
      continue;
    }
    // Copied before the move below, which may leave the link's own path empty. The node is added
    // before the watch starts, so the link is already listed when the watcher's thread begins.
    const std::string local = link.strFullPath;
    linkfolder_.addNode(std::move(link));
    center.startWatch(local, shared_from_this());
    addFavoriteLink(local);
  }
}

// A linked folder deleted while the client was away: the link goes and its
// web path is read afresh from the server; nothing local is touched.
void SyncManager::unlinkMissing(const LinkFolderNode& link) {
  NBLOG_ERROR("folder not exist {}", link.strFullPath);
  syncdb_->remove_link(link.strWebPath, true);
  // Unfinished transfers of the path are dropped from the transfer store and from the network
  // side, as their local folder is gone.
  TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(nMountID_, link.strWebPath);
  Network::shareNetwork()->ClearTrans(link.strWebPath, nMountID_);
  syncdb_->inset_sync_now(link.strWebPath, link.bDir, false);
}

void SyncManager::initCaches() {
  auto caches = syncdb_->get_caches();
  // The shared cache takes the paths first; the next line moves the list away.
  for (const auto& cache : caches) SyncCache::shareSyncCache().addCacheByPath(cache.strFullPath);
  cachefolder_.addNodes(std::move(caches));
}

void SyncManager::start() {
  bStart_ = true;
  bScaned = false;
  startCanCompare();
  InitTrans();
}

// The wait grows with the notices counted before the last reset, up to kMaxCompareWait. Three
// notices mean three times kCompareWaitPerNotice, none means no wait.
bool SyncManager::checkCanCompare() const {
  const int64_t done = nCompareDoneCount;
  if (done == 0) return true;
  const double wait = std::min(kMaxCompareWait, kCompareWaitPerNotice * static_cast<double>(done));
  return absoluteTime() > ftCompareDoneTime + wait;
}

void SyncManager::setCanCompare() {
  ++nCompareCount;
  bNeedCompare = true;
}

// Turns the notices so far into the next wait: after three, the done count becomes 3 and counting
// restarts at 0.
void SyncManager::resetCanCompare() {
  bNeedCompare = false;
  nCompareDoneCount = nCompareCount.load();
  ftCompareDoneTime = absoluteTime();
  nCompareCount = 0;
}

// A done count of 0 makes checkCanCompare true at once, so a compare asked for here skips the
// wait.
void SyncManager::startCanCompare() {
  bNeedCompare = true;
  nCompareCount = 0;
  nCompareDoneCount = 0;
  ftCompareDoneTime = 0.0;
}

std::string SyncManager::_strMountName() const {
  std::lock_guard lock(fieldsMutex_);
  return strMountName_;
}

void SyncManager::set_strMountName(std::string name) {
  std::lock_guard lock(fieldsMutex_);
  strMountName_ = std::move(name);
}

// Returns a copy, so callers read it without the lock. A later set_strMountName doesn't change the
// name held in here.
MountItem SyncManager::mountinfo() const {
  std::lock_guard lock(fieldsMutex_);
  return mountinfo_;
}

}  // namespace nb
