#include "sync/local/LocalScan.h"

#include <filesystem>

#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "platform/Log.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"
#include "sync/local/LocalSteps.h"
#include "sync/local/ReadOnlyConflict.h"
#include "sync/local/ScanPause.h"

namespace nb {
namespace {

bool found(const SyncFileItem& row) { return row.nStatus != SyncStatus::kNotFound; }

}  // namespace

void LocalScan::scandir(const std::string& dir) {
  const std::string d = lastaddslash(dir);
  const std::string webdir = manager_.getrelativepath(lastremoveslash(d));
  const int64_t linkType = manager_.linkfolder().linkTypeByWebPath(webdir);
  const auto names = Util::entryNames(d);
  size_t nextPause = 1;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i / kEntriesPerPause == nextPause) {
      ScanPause::pause();
      ++nextPause;
    }
    if (manager_.bOut()) return;
    std::optional<std::string> enter;
    {
      local::ControlHold hold(manager_);
      enter = scanEntry(d + names[i], linkType);
    }
    if (enter) {
      ScanPause::pause();
      scandir(*enter);
    }
  }
  local::tellFolder(manager_, webdir);
}

namespace {

// What the walk needs of an entry: the entry's own times and size (the
// link's for a link, as for any row), and whether it leads to a folder.
struct EntryFacts {
  bool dir = false;
  bool link = false;
  uint64_t time = 0;
  uint64_t size = 0;
  uint64_t created = 0;  // as Util::filecreatetime reads it
};

std::optional<EntryFacts> factsOf(const std::string& full) {
  const Util::FileFacts look = Util::filefacts(full);
  if (!look.type) return std::nullopt;
  EntryFacts facts;
  facts.link = *look.type == std::filesystem::file_type::symlink;
  facts.dir = facts.link ? Util::isdir(full) : *look.type == std::filesystem::file_type::directory;
  facts.time = look.modified;
  facts.size = look.size;
  facts.created = look.created;
  return facts;
}

}  // namespace

std::optional<std::string> LocalScan::scanEntry(const std::string& entry, int64_t linkType) {
  if (local::ignoredLocal(manager_, entry)) return std::nullopt;
  const std::string full = local::fixSpaces(entry);
  const std::string w = manager_.getrelativepath(full);
  if (w.empty()) return std::nullopt;
  // One look at the entry for all its facts: it is asked for every file of
  // every walk. Only a link needs its target looked at as well. An entry
  // gone since the folder was listed (moved or deleted, its event handled
  // while the walk paused) is its event's to settle: taken for an empty
  // file, it went up again from a path that no longer holds it.
  const std::optional<EntryFacts> facts = factsOf(full);
  if (!facts) return std::nullopt;
  // Listed a moment ago under this very name (a space fix may have failed
  // to rename it).
  if (full == entry) manager_.sawLocally(w);
  SyncFileItem r = manager_.syncdb().get_single_file(w);
  // Renamed or moved here while the server has not yet followed (into a
  // folder it does not have yet, say): the row at the old path stands for
  // it and follows once the server did. Taken in as new, it would go up a
  // second time and the move would end as a deletion.
  if (!found(r) && manager_.arrivesByPendingMove(full)) return std::nullopt;
  // The walk never enters a skipped twin folder: only a row found through
  // letter case needs the check.
  if (found(r) && local::skippedCaseTwin(manager_, full, w, r)) return std::nullopt;
  // Not the row's item under a new letter case, but a twin left where it
  // was deleted: the marking pass takes the row as deleted, and the twin
  // stays here alone. Renamed to its name or taken for the row's item, its
  // content replaced that item on the server.
  if (found(r) && local::twinBesideGoneItem(manager_.syncdb(), full, r)) return std::nullopt;
  // A folder sent under its new letter case was walked by its rename.
  if (manager_.respelledHere(full, w, r)) return std::nullopt;
  const bool dir = facts->dir;
  const uint64_t t = facts->time;
  if (linkType == LinkType::kSync && !manager_.getFilePropertyForWrite(w)) {
    // A file of ours still waiting to go up grew since its event: it goes
    // up whole, as for an event of the rest of it.
    if (found(r) && r.nStatus != SyncStatus::kDownloadPending &&
        r.nStatus != SyncStatus::kUploadPending && !local::deletedBeforeGoingUp(r) && !dir &&
        (r.ullFileSize != facts->size || r.ullLastTime != t)) {
      local::readOnlyConflictCopy(manager_, full, r);
    }
    if (!manager_.getFilePropertyForUpload(w)) return std::nullopt;
  }
  if (dir) {
    if (local::leadsToAncestor(full)) {
      NBLOG_WARN("{} links back to a folder above it; not walked", full);
      return std::nullopt;
    }
    return scanFolder(full, w, r, t, facts->created) ? std::optional<std::string>(full)
                                                     : std::nullopt;
  }
  if (facts->link) return std::nullopt;
  scanFile(full, w, r, t, facts->size, facts->created);
  return std::nullopt;
}

bool LocalScan::scanFolder(const std::string& full, const std::string& webpath, SyncFileItem& row,
                           uint64_t lasttime, uint64_t created) {
  if (!found(row)) {
    addRow(full, webpath, true, 0, lasttime, created);
    return true;
  }
  local::repairParent(manager_, row);
  const bool deleted = row.nStatus == SyncStatus::kRemovedOnServer ||
                       row.nStatus == SyncStatus::kDeletedLocally;
  if (row.ullLastTime == lasttime) {
    if (row.nStatus == SyncStatus::kRemovedOnServer) return false;
    if (row.nStatus == SyncStatus::kDeletedLocally) readd(full, row, lasttime, created);
    return true;
  }
  if (row.nStatus == SyncStatus::kRemovedOnServer) {
    // Its rows below still stand for copies the server had: taken back
    // alone, the folder would be made again while they stayed recorded as
    // in sync there, and what waits for upload inside would be sent into
    // a folder without them. It goes up with all of it when it holds work
    // of ours; else the commit removes it as the server did.
    return manager_.resendHoldingWork(row);
  }
  if (deleted) {
    readd(full, row, lasttime, created);
  } else {
    manager_.syncdb().update_lasttime(row.strWebPath, lasttime);
  }
  return true;
}

void LocalScan::scanFile(const std::string& full, const std::string& webpath, SyncFileItem& row,
                         uint64_t lasttime, uint64_t size, uint64_t created) {
  if (!found(row)) {
    addRow(full, webpath, false, size, lasttime, created);
    return;
  }
  if (local::twinOfDeletion(row, webpath)) return;
  local::repairParent(manager_, row);
  switch (row.nStatus) {
    case SyncStatus::kSynced:
      manager_.compare_file(full, row, false, true);
      if (row.nStatus == SyncStatus::kDownloadPending) local::queueDownload(manager_, row, full);
      if (row.nStatus == SyncStatus::kUploadPending) local::queueUpload(manager_, row, full);
      return;
    case SyncStatus::kRemovedOnServer:
      if (size == row.ullFileSize && lasttime == row.ullLastTime) return;
      [[fallthrough]];
    case SyncStatus::kDeletedLocally:
      row.ullFileSize = size;
      row.ullLastTime = lasttime;
      row.strFileHash.clear();
      row.nStatus = SyncStatus::kUploadPending;
      manager_.syncdb().update_file(row);
      local::queueUpload(manager_, row, full);
      return;
    default:
      if (lasttime != row.ullLastTime || manager_.editedInRecordedSecond(row, full)) {
        rehashFile(full, row, size, lasttime);
      }
  }
}

void LocalScan::rehashFile(const std::string& full, SyncFileItem& row, uint64_t size,
                           uint64_t lasttime) {
  const auto hash = Util::getfilehash(full);
  // Weighed by its content now: what was noted of it is spent.
  manager_.forgetDownloadBase(row.strWebPath);
  // While its upload is queued (or held back, by another member's lock
  // say), a row holds the hash of the content going up, not the server's:
  // that content here is the edit still to send, not a copy in sync.
  const bool sending =
      row.nStatus == SyncStatus::kUploadPending &&
      TransPortDB::shareTransPortDB().Check_Upload(manager_._nMountID(), row.strWebPath, false);
  if (hash && *hash == row.strFileHash && !sending) {
    Util::setfilecreatetime(full, row.ullCreatorTime);
    Util::setfilemodifytime(full, row.ullLastTime);
    row.ullLastTime = Util::filemodifytime(full);
    row.ullFileSize = size;
    row.nStatus = SyncStatus::kSynced;
    manager_.syncdb().update_file(row);
    manager_.syncdb().updateVersionTimeByWebpath(row.strWebPath, manager_.ullCompareTime);
    return;
  }
  row.ullFileSize = size;
  row.ullLastTime = lasttime;
  row.strFileHash = hash.value_or("");
  row.nStatus = SyncStatus::kUploadPending;
  manager_.syncdb().update_file(row);
  local::queueUpload(manager_, row, full);
}

void LocalScan::addRow(const std::string& full, const std::string& webpath, bool dir,
                       uint64_t size, uint64_t lasttime, uint64_t created) {
  local::addLocalRow(manager_, webpath, full, dir, size, lasttime, created);
}

void LocalScan::readd(const std::string& full, SyncFileItem& row, uint64_t lasttime,
                      uint64_t created) {
  const SyncFileItem fresh = local::newLocalRow(row.strWebPath, full, true, 0, lasttime, created);
  row.ullLastTime = fresh.ullLastTime;
  row.ullWebLastTime = fresh.ullWebLastTime;
  row.strLastName = fresh.strLastName;
  row.nLastID = fresh.nLastID;
  row.ullCreatorTime = fresh.ullCreatorTime;
  row.nStatus = SyncStatus::kUploadPending;
  row.bDir = true;
  manager_.syncdb().update_file(row);
  local::queueUpload(manager_, row, full);
}

}  // namespace nb
