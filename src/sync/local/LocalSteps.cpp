#include "sync/local/LocalSteps.h"

#include <sys/stat.h>

#include <algorithm>

#include "api/session/UserData.h"
#include "foundation/app/AppState.h"
#include "foundation/app/PageEvent.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilNames.h"
#include "platform/Log.h"
#include "stores/syncdb/Syncdb.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"
#include "sync/links/CaseTwins.h"
#include "sync/local/IgnoreRules.h"
#include "sync/operations/Network.h"

namespace nb::local {

ControlHold::ControlHold(SyncManager& manager)
    : manager_(manager), taken_(!manager.holdsControllock()) {
  if (taken_) manager_.lock();
}

ControlHold::~ControlHold() {
  if (taken_) manager_.unlock();
}

bool ignoredLocal(SyncManager& manager, const std::string& path) {
  for (const auto& link : manager.linkfolder().getLinkNodes()) {
    if (ruleText(path, link.strFullPath) != path) return isigonoreLocal(path, link.strFullPath);
  }
  return isigonore(path);
}

bool ignoredWeb(const std::string& webpath) { return isigonore("/" + webpath); }

std::string fixSpaces(const std::string& path) {
  if (!Util::findspace(path)) return path;
  const std::string fixed = Util::replacespace(path);
  if (!Util::movefile(path, fixed)) NBLOG_WARN("cannot rename {} without its spaces", path);
  return fixed;
}

bool recordedByRow(const std::string& path, const SyncFileItem& row) {
  if (row.bDir) return Util::isdir(path);
  return Util::isfile(path) && Util::filesize(path) == row.ullFileSize &&
         Util::filemodifytime(path) == row.ullLastTime;
}

bool twinOfDeletion(const SyncFileItem& row, const std::string& webpath) {
  return row.nStatus == SyncStatus::kDeletedLocally && !row.bDir &&
         getFilename(row.strWebPath) != getFilename(webpath);
}

namespace {

// The local item at `path` is the row's own under another letter case: a
// file as the row recorded it; a folder holding an item of the row's
// folder as recorded, or empty as the row's folder was. A folder's time
// tells nothing: a twin made in the same second has it too.
bool ownUnderNewCase(Syncdb& db, const std::string& path, const SyncFileItem& row) {
  if (!row.bDir || !Util::isdir(path)) return recordedByRow(path, row);
  const auto held = db.get_all_fileanddir(row.nID, "");
  if (held.empty()) return Util::entryNames(path).empty();
  return std::any_of(held.begin(), held.end(), [&](const SyncFileItem& child) {
    return recordedByRow(path + "/" + getFilename(child.strWebPath), child);
  });
}

}  // namespace

bool twinBesideGoneItem(Syncdb& db, const std::string& path, const SyncFileItem& row) {
  if (row.nStatus != SyncStatus::kSynced && row.nStatus != SyncStatus::kUploadPending) {
    return false;
  }
  const std::string had = getFilename(row.strWebPath);
  const std::string name = getFilename(path);
  if (had == name || !equalsNoCase(had, name)) return false;
  struct stat st {};
  if (::lstat((getParent(path) + "/" + had).c_str(), &st) == 0) return false;
  return !ownUnderNewCase(db, path, row);
}

bool skippedCaseTwin(SyncManager& manager, const std::string& path, const std::string& webpath,
                     const SyncFileItem& row) {
  if (row.nStatus == SyncStatus::kNotFound) {
    // New here: inside a twin folder it is the twin's, and stays with it.
    const std::string parent = getParent(webpath);
    if (parent.empty()) return false;
    return skippedCaseTwin(manager, getParent(path), parent,
                           manager.syncdb().get_single_file(parent));
  }
  if (row.strWebPath == webpath) return false;
  // The names below the link map one to one; compared from the last up.
  std::string local = path;
  std::string web = webpath;
  std::string spelled = row.strWebPath;
  while (!web.empty() && !spelled.empty()) {
    const std::string name = getFilename(local);
    const std::string rowName = getFilename(spelled);
    const std::string folder = getParent(local);
    if (name != rowName && getFilename(web) == name) {
      // A name gone from its folder (renamed, moved or deleted just now)
      // is judged among its twins as it stood there.
      auto names = Util::entryNames(folder);
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      const auto skipped = manager.caseTwins().skipped(folder, names, {rowName});
      if (std::find(skipped.begin(), skipped.end(), name) != skipped.end()) return true;
    }
    if (web.find('/') == std::string::npos || spelled.find('/') == std::string::npos) break;
    local = folder;
    web = getParent(web);
    spelled = getParent(spelled);
  }
  return false;
}

bool isFileLink(const std::string& path) { return Util::checklinkdir(path) && !Util::isdir(path); }

bool leadsToAncestor(const std::string& path) {
  struct stat target {};
  if (!Util::checklinkdir(path) || ::stat(path.c_str(), &target) != 0) return false;
  for (std::string folder = getParent(path); !folder.empty(); folder = getParent(folder)) {
    struct stat above {};
    if (::stat(folder.c_str(), &above) == 0 && above.st_dev == target.st_dev &&
        above.st_ino == target.st_ino) {
      return true;
    }
  }
  struct stat root {};
  return ::stat("/", &root) == 0 && root.st_dev == target.st_dev && root.st_ino == target.st_ino;
}

uint64_t itemSize(const std::string& path, bool dir) { return dir ? 0 : Util::filesize(path); }

SyncFileItem newLocalRow(const std::string& webpath, const std::string& path, bool dir,
                         uint64_t size, uint64_t lasttime, std::optional<uint64_t> created) {
  const UserData& user = UserData::shareUserData();
  SyncFileItem row;
  row.strWebPath = webpath;
  row.ullFileSize = size;
  row.ullLastTime = lasttime;
  row.ullWebLastTime = lasttime;
  row.strLastName = user.userWebName();
  row.nLastID = user.userID();
  row.ullCreatorTime = created ? *created : Util::filecreatetime(path);
  row.nStatus = SyncStatus::kUploadPending;
  row.bDir = dir;
  return row;
}

SyncFileItem addLocalRow(SyncManager& manager, const std::string& webpath, const std::string& path,
                         bool dir, uint64_t size, uint64_t lasttime,
                         std::optional<uint64_t> created) {
  SyncFileItem row = newLocalRow(webpath, path, dir, size, lasttime, created);
  const std::string parent = getParent(webpath);
  const std::string localParent = getParent(path);
  // The parent's id read here is the one the row takes: every item a walk
  // adds asked the store for it twice.
  const int64_t parentId = parent.empty() ? 0 : manager.syncdb().getID(parent);
  if (parentId != -1) {
    row.nUpID = parentId;
  } else if (manager.linkfolder().checkInLinkByWebPath(parent) && Util::isdir(localParent)) {
    row.nUpID = addLocalRow(manager, parent, localParent, true, 0,
                            Util::filemodifytime(localParent)).nID;
  } else {
    row.nUpID = manager.getFileUpID(webpath);
  }
  if (row.nUpID == -1) NBLOG_ERROR("getFileUpID error {}", webpath);
  row.nID = manager.syncdb().add_new_file(row);
  // A caller that read the birth time found the item at `path` just now.
  if (created) {
    manager.addUploadFoundAt(row, path);
    regetUploads();
  } else {
    queueUpload(manager, row, path);
  }
  return row;
}

void queueUpload(SyncManager& manager, const SyncFileItem& row, const std::string& path) {
  manager.Add_Upload(row, path, true, row.strWebPath);
  regetUploads();
}

void queueDownload(SyncManager& manager, const SyncFileItem& row, const std::string& path) {
  manager.ADD_Download(row, path, true, 0);
  Network::shareNetwork()->SendCallbackAction(TransDirection::Download, "reget");
}

void keepDownloadQueued(SyncManager& manager, const SyncFileItem& row, const std::string& path) {
  if (!TransPortDB::shareTransPortDB().Check_Download(manager._nMountID(), row.strWebPath, false)) {
    queueDownload(manager, row, path);
  }
}

void regetUploads() { Network::shareNetwork()->SendCallbackAction(TransDirection::Upload, "reget"); }

// A download ended here leaves its record marked running, which no
// dispatch offers again and no later finish clears: the local item now
// decides, and whoever still wants the server's version queues it anew.
void dropTransfers(const SyncManager& manager, const std::string& webpath) {
  Network::shareNetwork()->ClearTrans(webpath, manager._nMountID());
  TransPortDB::shareTransPortDB().Delete_Download(manager._nMountID(), webpath);
}

void tellFolder(const SyncManager& manager, const std::string& webfolder) {
  if (const auto event = PageEvent::fromJsonText("UpdateFileList", "{}")) {
    manager.sendToFolderViews(webfolder, *event);
  }
}

void askCompare(SyncManager& manager) {
  manager.startCanCompare();
  SyncCenter::shareSyncCenter().setBCompareNow(true);
}

void repairParent(SyncManager& manager, const SyncFileItem& row) {
  if (row.nUpID == 0) return;
  Syncdb& store = manager.syncdb();
  if (store.getFileInfoById(row.nUpID).nStatus != SyncStatus::kNotFound) return;
  const SyncFileItem parent = store.get_single_file(getParent(row.strWebPath));
  if (parent.nStatus == SyncStatus::kNotFound) return;
  store.updateErrorUpId(row.nUpID, parent.nID);
}

}  // namespace nb::local
