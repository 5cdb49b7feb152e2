// The sync manager's scans of the local side: the walk of a local folder,
// and the marks for rows whose local item is gone.
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "platform/Log.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"
#include "sync/local/LocalScan.h"
#include "sync/local/LocalSteps.h"
#include "sync/local/ScanPause.h"

namespace nb {
namespace {

bool pending(int64_t status) {
  return status == SyncStatus::kSynced || status == SyncStatus::kUploadPending;
}

// Statuses the marking pass leaves alone (and rows that went meanwhile).
bool settledOrMarked(int64_t status) {
  return status == SyncStatus::kNotFound ||
         (status >= SyncStatus::kServerOnly && status <= SyncStatus::kDeletedLocally);
}

// An unmounted disk leaves its mount point empty (or takes the folder
// away); every row under it would then be sent to the server as deleted.
bool looksUnmounted(SyncManager& manager, const LinkFolderNode& link) {
  if (Util::isdir(link.strFullPath) && !Util::entryNames(link.strFullPath).empty()) return false;
  Syncdb& store = manager.syncdb();
  const auto rows = link.strWebPath.empty() ? store.get_all_fileanddir(0, "")
                                            : store.get_all(link.strWebPath);
  for (const auto& row : rows) {
    if (row.strWebPath != link.strWebPath && row.nStatus == SyncStatus::kSynced) return true;
  }
  return false;
}

}  // namespace

void SyncManager::scandir(const std::string& dir) { LocalScan(*this).scandir(dir); }

void SyncManager::scandel() {
  for (const auto& link : linkfolder_.getLinkNodes()) {
    if (looksUnmounted(*this, link)) {
      NBLOG_WARN("library {}: linked folder {} is empty or gone while its rows are in sync; "
                 "nothing under it is taken as deleted",
                 nMountID_, link.strFullPath);
      continue;
    }
    mark_file_delete(link.strWebPath);
  }
}

void SyncManager::scanlinkAndMarkDeleted() {
  {
    std::lock_guard hold(sightingsMutex_);
    sightings_.emplace();
  }
  scanlink();
  scandel();
  std::lock_guard hold(sightingsMutex_);
  sightings_.reset();
}

void SyncManager::sawLocally(const std::string& webpath) {
  std::lock_guard hold(sightingsMutex_);
  if (sightings_) sightings_->insert(webpath);
}

bool SyncManager::seenLocally(const std::string& webpath) {
  std::lock_guard hold(sightingsMutex_);
  return sightings_ && sightings_->contains(webpath);
}

// The folders on the way down are looked at by markGone; the folder the
// pass starts at (a linked folder, or one the server listed again) never
// passes through it, and may itself be, or lie below, a disk not mounted.
void SyncManager::mark_file_delete(const std::string& webpath) {
  {
    local::ControlHold hold(*this);
    const std::string lp = getnormalpath(webpath);
    if (!lp.empty() && mountPoints_.unmountedAtOrAbove(*syncdb_, lp)) return;
  }
  markGoneBelow(webpath);
}

void SyncManager::markGoneBelow(const std::string& webpath) {
  // The whole library's top-level rows name parent 0.
  const int64_t id = webpath.empty() ? 0 : syncdb_->getID(webpath);
  if (id == -1) return;
  for (const auto& listed : syncdb_->get_all_dirformarkdelete(id)) {
    if (bOut_) return;
    const MarkBelow below = markGone(listed);
    if (below == MarkBelow::Nothing) continue;
    if (below == MarkBelow::EnterAfterDiskLook) ScanPause::pause();
    markGoneBelow(listed.strWebPath);
  }
  for (const auto& listed : syncdb_->get_all_filesformarkdelete(id)) {
    if (bOut_) return;
    markGone(listed);
  }
}

// One row of the marking pass, decided under controllock on its current
// state. A folder's rows below are visited when its local folder exists or
// it lies outside every link; the pause between folders is only owed to the
// disk where the disk was asked.
SyncManager::MarkBelow SyncManager::markGone(const SyncFileItem& listed) {
  const auto enter = [](const SyncFileItem& row, MarkBelow how) {
    return row.bDir ? how : MarkBelow::Nothing;
  };
  bool restore = false;
  SyncFileItem row;
  {
    local::ControlHold hold(*this);
    if (listed.strWebPath.empty()) {
      syncdb_->del_file("");
      return MarkBelow::Nothing;
    }
    if (local::ignoredWeb(listed.strWebPath)) return MarkBelow::Nothing;
    row = syncdb_->get_single_file(listed.strWebPath);
    if (settledOrMarked(row.nStatus)) return MarkBelow::Nothing;
    // A file the walk met moments ago is there, as for any item below, and
    // is never entered: its local path, which may lie dozens of folders
    // deep, need not be resolved for it.
    if (!row.bDir && seenLocally(row.strWebPath)) return MarkBelow::Nothing;
    std::string lp = getnormalpath(row.strWebPath);
    if (lp.empty()) return enter(row, MarkBelow::Enter);
    // Found through letter case alone, a twin is no sign of the row's item:
    // its own spelling is what is looked for.
    const bool besideTwin = local::twinBesideGoneItem(*syncdb_, lp, row);
    if (besideTwin) lp = getParent(lp) + "/" + getFilename(row.strWebPath);
    if (row.bDir && mountPoints_.unmounted(*syncdb_, lp)) return MarkBelow::Nothing;
    // An item the walk met moments ago is there: a removal since then
    // arrives as an event of its own.
    if (seenLocally(row.strWebPath)) return enter(row, MarkBelow::Enter);
    if (Util::existfile(lp)) return enter(row, MarkBelow::EnterAfterDiskLook);
    // Renamed or moved away, and the server has not followed yet (the
    // folder it went into may not be there yet): the rename or move
    // settles the row once it has. Marked deleted, the item would be taken
    // from the server and its new place sent up as a new one.
    if (leftByPendingMove(lp)) return MarkBelow::Nothing;
    restore = markMissing(row);
    // A folder gone beside its twin goes whole, as its deletion event would
    // have it. Left in sync, what it held kept the server's folder from
    // being deleted, and the folder came back into the twin, the only local
    // folder its path still finds.
    if (besideTwin && row.bDir &&
        syncdb_->get_single_file(row.strWebPath).nStatus == SyncStatus::kDeletedLocally) {
      syncdb_->update_status_deletebyparent(row.strWebPath);
    }
  }
  if (!restore) return MarkBelow::Nothing;
  // compare_now takes controllock: a caller that holds it has the re-read
  // run once the commit lets go of it.
  if (holdsControllock()) {
    deferCompareNow(row.strWebPath, row.bDir, row.strProperty);
  } else {
    compare_now(row.strWebPath, row.bDir, row.strProperty);
  }
  return MarkBelow::Nothing;
}

// A row whose local item is gone. Answers true when the server's item is
// to be fetched again instead (no right to delete it there).
bool SyncManager::markMissing(const SyncFileItem& row) {
  const int64_t type = linkfolder_.linkTypeByWebPath(row.strWebPath);
  const std::string& path = row.strWebPath;
  if (type == LinkType::kSync) {
    if (!pending(row.nStatus)) return false;
    if (!getFilePropertyForDelete(path)) return true;
    syncdb_->update_status(path, SyncStatus::kDeletedLocally);
  } else if (type == LinkType::kUnset) {
    // A folder never uploaded has nothing on the server to delete.
    if (row.bDir && row.nStatus == SyncStatus::kUploadPending) {
      syncdb_->del_dir(path);
    } else if (pending(row.nStatus)) {
      syncdb_->update_status(path, SyncStatus::kDeletedLocally);
    }
  } else if (!row.bDir) {
    if (row.nStatus == SyncStatus::kSynced) syncdb_->update_status(path, SyncStatus::kServerOnly);
    if (row.nStatus == SyncStatus::kUploadPending) return true;
  }
  return false;
}

}  // namespace nb
