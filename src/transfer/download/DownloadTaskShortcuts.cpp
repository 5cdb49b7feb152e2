// The ways a download completes without the network: a copy of the content
// that is already on this computer.
#include <filesystem>
#include <mutex>
#include <optional>

#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "stores/cache/SyncCache.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/OkCopies.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncManager.h"
#include "transfer/download/DownloadTask.h"
#include "transfer/records/TransferRecords.h"

namespace nb {

namespace {

std::string parentOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// The library's control lock while a copy lands in it; nothing without a
// manager.
std::unique_lock<SyncManager> controlLock(const std::shared_ptr<SyncManager>& manager) {
  return manager ? std::unique_lock<SyncManager>(*manager) : std::unique_lock<SyncManager>();
}

std::string okPathIn(const std::string& transCache, const std::string& filehash) {
  return transCache + "/down_" + filehash + "_ok";
}

// A copy of another file here takes its content, not its mode: that file
// may be read-only for a rule of its own item (another member's lock on it,
// say), whose release reaches only that item. The hand-over gives the copy
// the mode its own item's rules ask for.
bool copyFileAtHand(const std::string& from, const std::string& to) {
  if (!Util::copyfileneedtemp(from, to)) return false;
  Util::setfilereadwirte(to);
  return true;
}

}  // namespace

struct DownloadTask::Row {
  std::int64_t nStatus = 0;
  std::string strFileHash;
  std::uint64_t ullCreatorTime = 0;
  std::uint64_t ullWebLastTime = 0;
  // A blank row (no manager) always disagrees, a missing one never does.
  bool disagrees(const std::string& filehash) const {
    return nStatus != SyncStatus::kNotFound && strFileHash != filehash;
  }
};

// The row, read when a shortcut first asks for it: a file that comes over
// the network, nearly every file of a first sync, asks nothing of it, and
// the read was a store job for each of them.
class DownloadTask::RowOnDemand {
 public:
  RowOnDemand(const DownloadTask& task, const std::shared_ptr<SyncManager>& manager,
              const TransTaskItem& item)
      : task_(task), manager_(manager), item_(item) {}
  const Row& operator()() const {
    if (!row_) row_ = task_.syncRow(manager_, item_);
    return *row_;
  }

 private:
  const DownloadTask& task_;
  const std::shared_ptr<SyncManager>& manager_;
  const TransTaskItem& item_;
  mutable std::optional<Row> row_;
};

std::string DownloadTask::okPath(const std::string& filehash) const {
  return okPathIn(services_.transCache(), filehash);
}

DownloadTask::Row DownloadTask::syncRow(const std::shared_ptr<SyncManager>& manager,
                                        const TransTaskItem& current) const {
  Row row;
  if (!manager) return row;
  const SyncFileItem found = manager->syncdb().get_single_file(current.strWebpath);
  row.nStatus = found.nStatus;
  row.strFileHash = found.strFileHash;
  row.ullCreatorTime = found.ullCreatorTime;
  row.ullWebLastTime = found.ullWebLastTime;
  return row;
}

int DownloadTask::initDownload() {
  const TransTaskItem current = item();
  const auto manager = services_.syncManager ? services_.syncManager(current.nMountid) : nullptr;
  const RowOnDemand row(*this, manager, current);
  setNStatus(kTransRunning);
  if (waitsForFolderMove(manager, current)) return postpone();
  // Every copy below replaces whatever stands at a file's save path.
  if (!current.bDir && failIfTargetTaken(current)) return kDealtWith;
  const bool named = isContentHash(current.strFilehash);
  // Asked once: each answer makes sure the folder is there, at a look each.
  const std::string transCache = named ? services_.transCache() : std::string();
  if (named && Util::existfile(okPathIn(transCache, current.strFilehash))) {
    const int result = okFileShortcut(manager, current, row());
    // The last record the copy served leaves no use for it.
    dropUnneededOkCopy(*services_.store, transCache, current.strFilehash);
    return result;
  }
  if (named) {
    const std::string temp = transCache + "/down_" + current.strFilehash;
    updateItem([&temp](TransTaskItem& item) { item.strTemppath = temp; });
  }
  if (current.bDir) return folderShortcut(manager, current);
  if (current.ullFilesize == 0) return emptyFileShortcut(manager, current, row());
  // Only a well-formed content hash may name the temporary file.
  if (!named) {
    error(TransError::kOpenFile, TransErrorText::kDownloadOpenFile);
    return kDealtWith;
  }
  bool used = false;
  int result = uploadRecordShortcut(manager, current, row, used);
  if (!used) result = cacheShortcut(manager, current, row, used);
  if (!used) result = localFileShortcut(manager, current, row, used);
  return result;
}

int DownloadTask::folderShortcut(const std::shared_ptr<SyncManager>& manager,
                                 const TransTaskItem& current) {
  auto lock = controlLock(manager);
  const std::string& save = current.strSavepath;
  if (manager && current.bSync && !manager->mayMakeFolder(current.strWebpath)) {
    services_.store->Update_DownloadFinish(current.nIndex);
    setNStatus(kTransFinished);
    return kDealtWith;
  }
  if (failIfTargetTaken(current)) return kDealtWith;
  Util::createfolder(save);
  if (!save.empty() && !Util::isdir(save)) return postpone();
  return handOver(manager, current);
}

int DownloadTask::emptyFileShortcut(const std::shared_ptr<SyncManager>& manager,
                                    const TransTaskItem& current, const Row& row) {
  const std::string& save = current.strSavepath;
  if (save.empty()) return handOver(manager, current);
  auto lock = controlLock(manager);
  if (overtaken(manager, current)) return kDealtWith;
  Util::createfolder(parentOf(save));
  if (failIfTargetTaken(current)) return kDealtWith;
  if (Util::existfile(save)) Util::deletefile(save);
  Util::createfile(save);
  if (!Util::isfile(save)) return postpone();
  return completeCopy(manager, current, row, false);
}

int DownloadTask::uploadRecordShortcut(const std::shared_ptr<SyncManager>& manager,
                                       const TransTaskItem& current, const RowOnDemand& row,
                                       bool& used) {
  // Without a library the row is blank, and a blank row disagrees.
  if (!manager) return kFetch;
  const TransportItem upload = services_.store->Get_Upload(current.nMountid, current.strWebpath);
  if (upload.nIndex == 0 || current.strSavepath.empty()) return kFetch;
  if (row().disagrees(current.strFilehash)) return kFetch;
  std::string candidate = upload.strFullpath;
  if (upload.nStatus == kTransFinished &&
      Util::getfilehash(candidate).value_or("") != current.strFilehash) {
    candidate.clear();
  }
  if (candidate.empty() || !Util::isfile(candidate) ||
      Util::filesize(candidate) != upload.ullFilesize) {
    return kFetch;
  }
  used = true;
  auto lock = controlLock(manager);
  // Another file's copy lands on the save path: asked again under the lock,
  // as for every copy at hand, or it went over an edit made here meanwhile.
  const bool copies = candidate != current.strSavepath;
  if (copies && overtaken(manager, current)) return kDealtWith;
  Util::createfolder(parentOf(current.strSavepath));
  if (copies && !copyFileAtHand(candidate, current.strSavepath)) return postpone();
  if (!manager) {
    services_.store->Update_DownloadFinish(current.nIndex);
    return kDealtWith;
  }
  if (services_.addSpeedTrans) services_.addSpeedTrans(upload.ullFilesize);
  return handOver(manager, current);
}

int DownloadTask::cacheShortcut(const std::shared_ptr<SyncManager>& manager,
                                const TransTaskItem& current, const RowOnDemand& row, bool& used) {
  if (!services_.cache) return kFetch;
  const std::string entry = services_.cache->getFullPathByFileHash(current.strFilehash);
  // The draft the fetch then writes need not look for the entry again.
  cacheLookedMissing_ = entry.empty();
  if (entry.empty()) return kFetch;
  const std::uint64_t size = Util::filesize(entry);
  if (size != current.ullFilesize && size != current.ullFilesize + 32) return kFetch;
  used = true;
  // A prefetch into the cache has nothing more to do.
  if (current.strSavepath.empty()) return completeCopy(manager, current, row(), true);
  auto lock = controlLock(manager);
  if (overtaken(manager, current)) return kDealtWith;
  Util::createfolder(parentOf(current.strSavepath));
  if (!services_.cache->copyDecrypt(entry, current.strSavepath)) return postpone();
  return completeCopy(manager, current, row(), true);
}

int DownloadTask::localFileShortcut(const std::shared_ptr<SyncManager>& manager,
                                    const TransTaskItem& current, const RowOnDemand& row,
                                    bool& used) {
  if (!manager || current.strSavepath.empty()) return kFetch;
  // Whatever names the disk lends it, the mapped path differs from the
  // literal one in ASCII letter case alone: a file saved at the literal
  // path has no other copy to take (see below), and the disk is not asked.
  if (manager->linkfolder().literalPathByWebPath(current.strWebpath) == current.strSavepath) {
    return kFetch;
  }
  if (row().disagrees(current.strFilehash)) return kFetch;
  const std::string local = manager->getnormalpath(current.strWebpath);
  if (local.empty() || local == current.strSavepath || !Util::existfile(local)) return kFetch;
  // The save path in another letter case is the item's own file, renamed so
  // here (the mapping finds it under its new spelling): no other copy of the
  // content, and copied it stood twice here, once in each spelling.
  if (lowercaseString(local) == lowercaseString(current.strSavepath)) return kFetch;
  // The row names the content the record wants, yet the file it maps to
  // may hold something else: an older version still waiting for this very
  // download, or a twin in another letter case that the name now finds.
  // Copied, that would stand under the wanted version's name.
  if (Util::getfilehash(local).value_or("") != current.strFilehash) return kFetch;
  used = true;
  auto lock = controlLock(manager);
  if (overtaken(manager, current)) return kDealtWith;
  Util::createfolder(parentOf(current.strSavepath));
  if (!copyFileAtHand(local, current.strSavepath)) return postpone();
  return completeCopy(manager, current, row(), true);
}

int DownloadTask::okFileShortcut(const std::shared_ptr<SyncManager>& manager,
                                 const TransTaskItem& current, const Row& row) {
  const std::string ok = okPath(current.strFilehash);
  if (current.strSavepath.empty()) {
    if (services_.cache) services_.cache->addCacheFileByPath(ok, current.strFilehash);
    return completeCopy(manager, current, row, true);
  }
  auto lock = controlLock(manager);
  if (overtaken(manager, current)) return kDealtWith;
  Util::createfolder(parentOf(current.strSavepath));
  if (!Util::copyfileneedtemp(ok, current.strSavepath)) return postpone();
  return completeCopy(manager, current, row, true);
}

int DownloadTask::completeCopy(const std::shared_ptr<SyncManager>& manager,
                               const TransTaskItem& current, const Row& row, bool countBytes) {
  const std::string& save = current.strSavepath;
  if (current.bSync && !save.empty()) {
    Util::setfilecreatetime(save, row.ullCreatorTime);
    Util::setfilemodifytime(save, row.ullWebLastTime);
  }
  if (!manager) {
    services_.store->Update_DownloadFinish(current.nIndex);
    setNStatus(kTransFinished);
    return kDealtWith;
  }
  if (current.bSync) {
    manager->set_add_filelistinfo(current.strWebpath, current.ullFilesize,
                                  Util::filemodifytime(save));
  }
  if (countBytes && current.ullFilesize > 0 && services_.addSpeedTrans) {
    services_.addSpeedTrans(current.ullFilesize);
  }
  return handOver(manager, current);
}

int DownloadTask::handOver(const std::shared_ptr<SyncManager>& manager,
                           const TransTaskItem& current) {
  if (!manager) {
    services_.store->Update_DownloadFinish(current.nIndex);
    setNStatus(kTransFinished);
    return kDealtWith;
  }
  if (!services_.downloadFinishOutFile || !services_.downloadFinishOutFile(*manager, current)) {
    return postpone();
  }
  setNStatus(kTransFinished);
  return kDealtWith;
}

bool DownloadTask::overtaken(const std::shared_ptr<SyncManager>& manager,
                             const TransTaskItem& current) {
  if (!manager || !current.bSync) return false;
  // Deleted here or on the server since it was queued, or a folder above
  // it was: the content lands nowhere, as a fetched file's placement
  // decides. Copied, it made the deleted folder again here, which the
  // commit then deleted on the server, leaving the copy with no row.
  if (!manager->mayMakeFolder(current.strWebpath)) {
    NBLOG_INFO("download of {} overtaken: it or a folder above it was deleted",
               current.strWebpath);
    services_.store->Update_DownloadFinish(current.nIndex);
    setNStatus(kTransFinished);
    return true;
  }
  const Row row = syncRow(manager, current);
  if (row.nStatus == SyncStatus::kNotFound && movedAway(current)) return true;
  if (!row.disagrees(current.strFilehash)) return editedHere(*manager, current);
  // The row moved on since the record was taken up (read again under the
  // control lock, which the server's changes take too): a newer version on
  // the server, or an edit here. This content lands nowhere. A record that
  // was aimed at the newer version meanwhile is taken up afresh as it is
  // now; finishing it would settle the row in that version's name with
  // none of its bytes.
  const TransportItem now = services_.store->Get_Download(current.nMountid, current.strWebpath);
  NBLOG_INFO("download of {} overtaken: its row no longer holds {}", current.strWebpath,
             current.strFilehash);
  if (now.nIndex == current.nIndex && now.strFilehash != current.strFilehash) {
    services_.store->Update_DownloadActlast(current.nIndex, kTransWaiting, platform::nowSeconds());
    setNStatus(kTransWaiting);
  } else {
    services_.store->Update_DownloadFinish(current.nIndex);
    setNStatus(kTransFinished);
  }
  return true;
}

// The server moved the item since the record was taken up: the change
// feed, under the control lock this copy holds now, carried the row and the
// record (its save path with it) to the new place. Copied to the place read
// before, the content stood at a name the server no longer has, went up
// from there as new, and the record, finished here, left the row at the new
// place waiting for good. The record is taken up afresh as it is now.
bool DownloadTask::movedAway(const TransTaskItem& current) {
  const TransportItem there = services_.store->Get_DownloadByIndex(current.nIndex);
  if (there.nIndex == 0 || there.strWebpath == current.strWebpath) return false;
  NBLOG_INFO("download of {} overtaken: the item moved on the server", current.strWebpath);
  services_.store->Update_DownloadActlast(current.nIndex, kTransWaiting, platform::nowSeconds());
  setNStatus(kTransWaiting);
  return true;
}

bool DownloadTask::waitsForFolderMove(const std::shared_ptr<SyncManager>& manager,
                                      const TransTaskItem& current) {
  if (!manager || !current.bSync || current.strSavepath.empty()) return false;
  return manager->downloadWaitsFor(parentOf(current.strSavepath));
}

int DownloadTask::postpone() {
  services_.store->Update_DownloadActlast(nIndex(), kTransWaiting,
                                          platform::nowSeconds() + kPostpone);
  setNStatus(kTransWaiting);
  return kDealtWith;
}

bool DownloadTask::editedHere(SyncManager& manager, const TransTaskItem& current) {
  // The file was edited here since its row was settled, and the edit's
  // event is still on its way: a copy now would go over the user's edit.
  // As a fetched file's placement does, the edit wins and goes up; the
  // server's version stays in its history.
  const std::string& save = current.strSavepath;
  if (save.empty() || !Util::isfile(save)) return false;
  // A copy in a cache-mode folder's content directory is the client's own,
  // kept in its stored form: no user edits it, and sent up it would put
  // those stored bytes over the server's file.
  const std::string cached = manager.cachefolder().getFullPathByWebPath(current.strWebpath);
  if (!cached.empty() && save.starts_with(cached + "/")) return false;
  SyncFileItem row = manager.syncdb().get_single_file(current.strWebpath);
  const std::uint64_t mtime = Util::filemodifytime(save);
  if (row.nStatus == SyncStatus::kNotFound ||
      (mtime == row.ullLastTime && !manager.editedInRecordedSecond(row, save))) {
    return false;
  }
  NBLOG_INFO("download of {} overtaken: the file was edited here", current.strWebpath);
  manager.syncdb().update_status_lasttime(current.strWebpath, SyncStatus::kUploadPending, mtime);
  manager.forgetDownloadBase(current.strWebpath);
  row.nStatus = SyncStatus::kUploadPending;
  row.ullLastTime = mtime;
  // The edit's event may find the row already as it left it and queue nothing.
  manager.Add_Upload(row, save, true, row.strWebPath);
  services_.store->Update_DownloadFinish(current.nIndex);
  setNStatus(kTransFinished);
  return true;
}

}  // namespace nb
