// Renaming a library item from a page: told to the server first, carried
// out as copy and delete when the server cannot take it.
#include <sys/stat.h>

#include "api/calls/HTTPEngine.h"
#include "api/session/UserData.h"
#include "foundation/app/AppState.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilStatus.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncManager.h"
#include "sync/links/SafeWebPath.h"
#include "sync/operations/Network.h"

namespace nb {
namespace {

constexpr int64_t kRenameRefused = 403201;

// Something stands at `other` that is not the item at `path` (or that
// stands alone, the item being gone).
bool standsApart(const std::string& path, const std::string& other) {
  struct stat mine {};
  struct stat theirs {};
  if (other.empty() || other == path || ::lstat(other.c_str(), &theirs) != 0) return false;
  return ::lstat(path.c_str(), &mine) != 0 || mine.st_dev != theirs.st_dev ||
         mine.st_ino != theirs.st_ino;
}

}  // namespace

std::string SyncManager::gRenameFile(const std::string& oldwebpath,
                                     const std::string& newwebpath) {
  if (!isSafeEntryPath(oldwebpath) || !isSafeEntryPath(newwebpath)) {
    NBLOG_ERROR("library {}: a page rename with an unsafe path was refused", nMountID_);
    return Util::errorInfoWithCode(Util::kBadParameters);
  }
  const auto refuseTaken = [&](bool dir) {
    Network::shareNetwork()->ClearTrans(oldwebpath, nMountID_);
    return Util::errorInfoWithCode(dir ? Util::kFolderExists : Util::kFileExists);
  };
  std::string answer = Util::errorInfoWithCode(0);
  const bool caseOnly = lowercaseString(oldwebpath) == lowercaseString(newwebpath);
  const SyncFileItem taken = syncdb_->get_single_file(newwebpath);
  if (taken.nStatus != SyncStatus::kNotFound && !caseOnly) return refuseTaken(taken.bDir);
  const std::string oldLocal = getnormalpath(oldwebpath);
  // The new spelling of a letter-case rename maps to the item as it stands;
  // the local item takes the new name in its own folder.
  const std::string newLocal = caseOnly && !oldLocal.empty()
                                   ? getParent(oldLocal) + "/" + getFilename(newwebpath)
                                   : getnormalpath(newwebpath);
  // The new spelling of a letter-case rename may name another item here, a
  // twin the store cannot tell from this one: its name is taken, as for
  // any other. Renamed all the same, the rows moved to the new spelling,
  // which then mapped to the twin, and its content went up as this item's
  // new version.
  if (caseOnly && standsApart(oldLocal, newLocal)) return refuseTaken(Util::isdir(newLocal));
  const uint64_t now = platform::nowSeconds();
  // A change of letter case alone keeps the one row and the one local item
  // (the local name keeps its case; the mapping still finds it). Copying
  // the row onto itself and deleting the source would delete the item.
  const auto renameCase = [&] {
    renameFoldersAt(oldwebpath, newwebpath);
    placeRows(oldwebpath, newwebpath);
  };
  if (!Util::getAppDelegate()->bLinkNetwork()) {
    if (caseOnly) {
      renameCase();
    } else {
      renameByCopy(oldwebpath, newwebpath, oldLocal, newLocal, now);
      if (!newLocal.empty() && Util::existfile(newLocal)) Util::setfilemodifytime(newLocal, now);
    }
  } else if (syncdb_->get_single_file(oldwebpath).nStatus != SyncStatus::kNotFound) {
    const RequestRet ret =
        HTTPEngine::setFileRename(UserData::shareUserData().userToken(), oldwebpath, nMountID_,
                                  getFilename(newwebpath), 0);
    if (ret.nStatusCode() == 200) {
      applyServerRename(oldwebpath, newwebpath, oldLocal, newLocal);
    } else if (ret.nErrorCode() == kRenameRefused) {
      answer = Util::errorInfoWithCode(kRenameRefused, ret.strErrorMsg());
    } else if (caseOnly) {
      renameCase();
    } else {
      NBLOG_WARN("library {}: the server did not rename {} (status {}, code {}); copied instead",
                 nMountID_, oldwebpath, ret.nStatusCode(), ret.nErrorCode());
      renameByCopy(oldwebpath, newwebpath, oldLocal, newLocal, now);
    }
  }
  Network::shareNetwork()->ClearTrans(oldwebpath, nMountID_);
  return answer;
}

void SyncManager::applyServerRename(const std::string& oldwebpath, const std::string& newwebpath,
                                    const std::string& oldlocal, const std::string& newlocal) {
  lastRename_.addNode(oldwebpath, newwebpath);
  TransPortDB::shareTransPortDB().RenameTrans(nMountID_, oldwebpath, newwebpath, oldlocal,
                                              newlocal);
  Network::shareNetwork()->RenameWebpath(nMountID_, oldwebpath, newwebpath);
  renameFoldersAt(oldwebpath, newwebpath);
  placeRows(oldwebpath, newwebpath);
  const uint64_t now = platform::nowSeconds();
  syncdb_->update_lasttime(newwebpath, now);
  syncdb_->update_weblasttime(newwebpath, now);
  if (linkfolder_.checkLinkByWebPath(newwebpath) && !oldlocal.empty() && !newlocal.empty() &&
      Util::existfile(oldlocal)) {
    if (Util::movefile(oldlocal, newlocal)) {
      addOwnMove(oldlocal, newlocal);
      MountPoints::moved(*syncdb_, oldlocal, newlocal);
    } else {
      NBLOG_WARN("library {}: could not move {} to {}", nMountID_, oldlocal, newlocal);
    }
  }
  // The local item's time is the row's, so that the folder watching sees
  // nothing to upload.
  if (!newlocal.empty() && Util::existfile(newlocal)) Util::setfilemodifytime(newlocal, now);
}

// The linked and cache-mode folders follow before the source is marked
// deleted: the deletion would otherwise unlink them.
void SyncManager::renameByCopy(const std::string& oldwebpath, const std::string& newwebpath,
                               const std::string& oldlocal, const std::string& newlocal,
                               uint64_t now) {
  TransPortDB::shareTransPortDB().RenameTrans(nMountID_, oldwebpath, newwebpath, oldlocal,
                                              newlocal);
  Network::shareNetwork()->RenameWebpath(nMountID_, oldwebpath, newwebpath);
  std::vector<SyncFileItem> rows = getfilelistrename(oldwebpath, newwebpath);
  addfile(rows, true, newwebpath);
  renameFoldersAt(oldwebpath, newwebpath);
  delfile({oldwebpath});
  syncdb_->update_lasttime(newwebpath, now);
  syncdb_->update_weblasttime(newwebpath, now);
  if (linkfolder_.checkLinkByWebPath(newwebpath) && !oldlocal.empty() && !newlocal.empty() &&
      Util::existfile(oldlocal)) {
    if (Util::movefile(oldlocal, newlocal)) {
      MountPoints::moved(*syncdb_, oldlocal, newlocal);
    } else {
      NBLOG_WARN("library {}: could not move {} to {}", nMountID_, oldlocal, newlocal);
    }
  }
}

}  // namespace nb
