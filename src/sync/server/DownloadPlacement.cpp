// A finished download becomes the local file: written aside, renamed into
// place, given the server's times. A user's edit is never overwritten and a
// row deleted meanwhile never brings its file back.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text/StringHelpers.h"
#include "foundation/util/FileStamp.h"
#include "foundation/util/UtilFiles.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"
#include "stores/cache/SyncCache.h"
#include "stores/syncdb/SyncStatus.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"
#include "sync/links/PathMatch.h"
#include "sync/operations/PageNotices.h"

namespace nb {

namespace {

// Whether the downloaded file holds the content of the hash. The task
// checked it when it finished: that check holds while the file is still the
// one it read, and the content is not read a second time.
bool holdsContent(const TransTaskItem& record, const std::string& temppath, const std::string& hash) {
  if (record.verifiedStamp && record.strFilehash == hash && fileStampOf(temppath) == record.verifiedStamp) {
    return true;
  }
  return Util::getfilehash(temppath) == hash;
}

// The folder a download is placed in, held open across the placement's
// steps: each step then names the file alone, where the full path of a file
// forty folders deep had the kernel walk every folder above it again at each
// step. A folder that is a link, or that cannot be opened, leaves the steps
// to the full path, as they were.
class PlacementFolder {
 public:
  explicit PlacementFolder(const std::string& local)
      : local_(local), parent_(getParent(local)), name_(getFilename(local)) {}

  // The directory and the name the file is known by for an *at call.
  int dir() const { return opened() ? folder_->get() : AT_FDCWD; }
  const char* name() const { return opened() ? name_.c_str() : local_.c_str(); }

  // Renames `temppath` to the file. The folder is made only when it is
  // found missing: it is nearly always there, and a look for it before
  // each file cost a look per file.
  bool takeFrom(const std::string& temppath) {
    if (open() || (errno == ENOENT && Util::createfolder(parent_) && open())) {
      return ::renameat(AT_FDCWD, temppath.c_str(), folder_->get(), name_.c_str()) == 0;
    }
    return ::rename(temppath.c_str(), local_.c_str()) == 0 ||
           (errno == ENOENT && Util::createfolder(parent_) &&
            ::rename(temppath.c_str(), local_.c_str()) == 0);
  }

  // What stands at the folder itself; nothing when it was not opened.
  std::optional<struct stat> folderStat() const {
    struct stat st {};
    if (!opened() || ::fstat(folder_->get(), &st) != 0) return std::nullopt;
    return st;
  }

 private:
  bool opened() const { return folder_ && folder_->ok(); }

  bool open() {
    if (parent_.empty()) return false;
    const int fd = ::open(parent_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    folder_.emplace(fd);
    errno = error;
    return fd >= 0;
  }

  std::string local_;
  std::string parent_;
  std::string name_;
  std::optional<platform::UniqueFd> folder_;
};

// The downloaded file becomes the local one. When no one else needs it, it
// is renamed into place: that spares writing the content a second time and
// deleting the first copy, and a reader still never sees half a file. Where
// the rename cannot be done (another file system), it is copied in through
// a temporary name as any other.
bool putInPlace(const std::string& temppath, const std::string& local, PlacementFolder& folder,
                bool mayTakeTemp, bool& tempTaken) {
  if (mayTakeTemp) {
    tempTaken = folder.takeFrom(temppath);
    if (tempTaken) return true;
  }
  Util::createfolder(getParent(local));
  return Util::copyfileneedtemp(temppath, local);
}

// The placed file takes the server's modification time. Set together with
// the access time, the kernel tells watchers of it as a change of
// attributes, which the sync's own watcher does not ask for; the time alone
// counts as a modification, a second event for every file placed, while the
// placement's echo is known from the file as it stands anyway.
void setPlacedTime(const PlacementFolder& folder, uint64_t mtime) {
  const struct timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(mtime), 0}};
  ::utimensat(folder.dir(), folder.name(), times, AT_SYMLINK_NOFOLLOW);
}

// What stands at a local path, from one look where it is no link: whether
// anything stands there and is a folder (a link followed), and its own
// modification time (a link not followed).
struct Standing {
  bool exists = false;
  bool folder = false;
  uint64_t mtime = 0;
  std::optional<FileStamp> stamp;  // a regular file's
};

// What a look that found no link saw.
Standing standingOf(const struct stat& st) {
  return {true, S_ISDIR(st.st_mode),
          st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0, fileStampOf(st)};
}

// What stands at `local`, given the lstat of it.
Standing standingAt(const std::string& local, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    return {Util::existfile(local), Util::isdir(local), Util::filemodifytime(local), {}};
  }
  return standingOf(st);
}

Standing standingAt(const std::string& local) {
  struct stat st {};
  if (::lstat(local.c_str(), &st) != 0) return {};
  return standingAt(local, st);
}

// What stands at `local`, mapped with `look` a moment before: the mapping's
// own lstat of it when it made one, so a path dozens deep is not walked to a
// second time for the same answer.
Standing standingAt(const std::string& local, const CaseTwinsLook& look) {
  return look.found ? standingAt(local, *look.found) : standingAt(local);
}

int64_t wholeSeconds(const FileStamp& stamp) { return stamp.modifiedNs / 1'000'000'000; }

// The entries of a map or set keyed by web path at or below `from` are
// keyed below `to` instead, as the rows they speak for moved there.
template <typename Keyed>
void rekeyBelow(Keyed& keyed, const std::string& from, const std::string& to) {
  const auto keyOf = [](const auto& entry) -> const std::string& {
    if constexpr (requires { entry.first; }) {
      return entry.first;
    } else {
      return entry;
    }
  };
  std::vector<typename Keyed::node_type> moved;
  for (auto at = keyed.begin(); at != keyed.end();) {
    const auto here = at++;
    if (webPathPrefixEnd(keyOf(*here), from) != std::string::npos) {
      moved.push_back(keyed.extract(here));
    }
  }
  for (auto& node : moved) {
    std::string& key = [&node]() -> std::string& {
      if constexpr (requires { node.key(); }) {
        return node.key();
      } else {
        return node.value();
      }
    }();
    key = to + key.substr(webPathPrefixEnd(key, from));
    keyed.erase(key);
    keyed.insert(std::move(node));
  }
}

// Parent chains deeper than this are taken as a damaged store.
constexpr int kMaxParentDepth = 4096;

// The content directory of the cache-mode folder holding the path; "".
std::string cacheContentDir(const CacheFolder& folders, const std::string& webpath) {
  for (const auto& folder : folders.nodes()) {
    if (webPathInFolder(webpath, folder.strWebPath)) return folder.strFullPath;
  }
  return {};
}

}  // namespace

bool SyncManager::finishdownload(const TransTaskItem& record, const std::string& temppath,
                                 bool mayTakeTemp, std::optional<SyncFileItem>* placed,
                                 bool* tempTaken) {
  const std::string contentDir = cacheContentDir(cachefolder_, record.strWebpath);
  std::optional<SyncFileItem> announce;
  bool done = false;
  bool taken = false;
  {
    // A cache-mode download reads and sets the row as a placement does, so
    // it waits for the appliers too: unlocked, it set 3 over a deletion
    // decided meanwhile, and the item came back.
    std::lock_guard lock(*this);
    done = contentDir.empty() ? placeDownload(record, temppath, mayTakeTemp, announce, taken)
                              : keepCachedDownload(record, temppath, contentDir, announce);
  }
  if (announce) sendUpdateFileInfo(*this, *announce);
  if (placed) *placed = std::move(announce);
  if (tempTaken) *tempTaken = taken;
  return done;
}

bool SyncManager::keepCachedDownload(const TransTaskItem& record, const std::string& temppath,
                                     const std::string& contentDir,
                                     std::optional<SyncFileItem>& announce) {
  const std::string& path = record.strWebpath;
  const SyncFileItem row = syncdb_->get_single_file(path);
  if (row.nStatus == SyncStatus::kNotFound || SyncStatus::isDeletionMark(row.nStatus)) return true;
  if (!row.strFileHash.empty() && !record.strFilehash.empty() &&
      row.strFileHash != record.strFilehash) {
    NBLOG_INFO("library {}: stale download of {} dropped", nMountID_, path);
    return true;
  }
  // Only a copy the cache holds makes the row in sync.
  if (!SyncCache::shareSyncCache().addCacheFileByPath(temppath, record.strFilehash, contentDir)) {
    NBLOG_ERROR("library {}: the content cache did not keep the download of {}", nMountID_, path);
    return false;
  }
  syncdb_->update_status_versiontime(path, SyncStatus::kSynced, ullCompareTime);
  announce = syncdb_->get_single_file(path);
  return true;
}

bool SyncManager::placeDownload(const TransTaskItem& record, const std::string& temppath,
                                bool mayTakeTemp, std::optional<SyncFileItem>& announce,
                                bool& tempTaken) {
  const std::string& path = record.strWebpath;
  // Read under the lock, so a decision made while the file travelled counts.
  // The rows of its folder and of any deletion are asked in the same read:
  // only the placement below, under this same hold, writes to the store
  // before they are weighed, and it writes neither.
  const std::string parent = getParent(path);
  Syncdb::PlacementRead read = syncdb_->get_file_for_placement(path, parent);
  SyncFileItem& row = read.row;
  if (row.nStatus == SyncStatus::kNotFound) return true;
  // The mapping looks at the path and, for a new file, at its folder: the
  // looks below that would ask the same again take its answers instead.
  CaseTwinsLook look;
  const std::string local = getnormalpath(path, look);
  if (local.empty()) return true;
  // Removed on the server or deleted here meanwhile: nothing comes back.
  if (SyncStatus::isDeletionMark(row.nStatus)) return true;
  // The user's edit was recorded meanwhile; it is uploaded instead.
  if (SyncStatus::isUploadPending(row.nStatus)) return false;
  // A newer server version replaced this one in the row; its own download
  // brings it.
  if (!row.strFileHash.empty() && !record.strFilehash.empty() &&
      row.strFileHash != record.strFilehash) {
    NBLOG_INFO("library {}: stale download of {} dropped", nMountID_, path);
    return true;
  }
  const Standing before = look.missing ? Standing{} : standingAt(local, look);
  if (before.folder) {
    NBLOG_ERROR("library {}: a folder stands where {} should go", nMountID_, local);
    return false;
  }
  // Any other time than the one recorded is an edit, also an older one (a
  // restore with its old time, a server clock ahead of this one).
  if (before.exists) {
    const uint64_t mtime = before.mtime;
    if (mtime != row.ullLastTime || (before.stamp && editedSince(row, *before.stamp))) {
      syncdb_->update_status_lasttime(path, SyncStatus::kUploadPending, mtime);
      forgetDownloadBase(path);
      // Queued here, not left to the edit's own event: that event may find
      // the row already as this leaves it, or come folded into a rename of
      // the file, and queue nothing; the row then waited for good, and so
      // did a rename of the file, deferred until the upload settles it.
      row.nStatus = SyncStatus::kUploadPending;
      row.ullLastTime = mtime;
      Add_Upload(row, local, true, row.strWebPath);
      return false;
    }
  }
  if (read.anyRemoved && parentDeleted(row)) return true;
  // Its folder was renamed or moved here and the server or the engine has
  // not taken that yet: the folder's old path must not come back. The
  // download is tried again; once the move is taken in, the rows and their
  // downloads follow the folder. A folder the mapping found there left no
  // place behind.
  if (!look.parentIsFolder && downloadWaitsFor(getParent(local))) return false;
  // Only content that is what the server holds replaces the local file.
  if (!row.strFileHash.empty() && !holdsContent(record, temppath, row.strFileHash)) {
    NBLOG_ERROR("library {}: downloaded content of {} does not match its hash", nMountID_, path);
    return false;
  }

  if (before.exists) {
    Util::setfilereadwirte(local);
    if (Util::isfilelock(local)) Util::setfilelock(local, false);
  }
  PlacementFolder folder(local);
  if (!putInPlace(temppath, local, folder, mayTakeTemp, tempTaken)) return false;
  forgetDownloadBase(path);
  Util::setfilecreatetime(local, row.ullCreatorTime);
  setPlacedTime(folder, row.ullWebLastTime);
  // One look at the placed file gives its time, its kind and its stamp.
  // The stamp lets the placement's own file event be known at one look,
  // while any later change of the file (a user's edit) shows in it: taken
  // before the row is written, an edit made meanwhile shows as one.
  struct stat st {};
  if (::fstatat(folder.dir(), folder.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const uint64_t mtime = st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
  const std::optional<FileStamp> placed = fileStampOf(st);
  const bool noWrite =
      linkfolder_.linkTypeByWebPath(path) == LinkType::kSync && !getFilePropertyForWrite(path);
  if (placed && (lockedByOther(row) || noWrite)) Util::setfilereadonly(local);

  // The version time goes in the same write: the row is in sync with the
  // compare pass's version from the moment it says in sync.
  if (!syncdb_->update_finish(path, mtime, ullCompareTime)) {
    NBLOG_ERROR("downloadfinish:{},{}", local, mtime);
    return true;
  }
  NBLOG_INFO("downloadfinish:{},{}", local, mtime);
  if (placed) {
    notePlacement(path, row.ullFileSize, mtime, *placed);
  } else {
    set_add_filelistinfo(path, row.ullFileSize, mtime);
  }
  // The folder as it stands after the file came in: no link, as it was
  // opened, so its own time is the one a look at its path would give.
  if (const std::optional<struct stat> there = folder.folderStat()) {
    // Most files of a folder come down within the second its time already
    // holds: the folder row's time, read with the row under this hold, spares
    // the write that would set it again.
    const uint64_t folderTime = standingOf(*there).mtime;
    if (read.parentFolderTime != folderTime) syncdb_->update_lasttime(parent, folderTime);
  } else {
    update_parenttime(parent, getParent(local));
  }
  // The settling ends at the first folder above that is no server-only
  // folder row, so a parent that is none leaves nothing to settle.
  if (read.parentFolderStatus == SyncStatus::kServerOnly) settleFoldersMadeFor(path);
  row.nStatus = SyncStatus::kSynced;
  row.ullLastTime = mtime;
  announce = row;
  return true;
}

void SyncManager::noteDownloadBase(const SyncFileItem& row, const std::string& local) {
  const std::optional<FileStamp> copy = local.empty() ? std::nullopt : fileStampOf(local);
  std::lock_guard lock(listsMutex_);
  editedBehindMove_.erase(row.strWebPath);
  if (copy && row.nStatus == SyncStatus::kDownloadPending) {
    downloadBases_[row.strWebPath] = DownloadBase{row.strFileHash, *copy};
  } else {
    downloadBases_.erase(row.strWebPath);
  }
}

void SyncManager::forgetDownloadBase(const std::string& webpath) {
  std::lock_guard lock(listsMutex_);
  editedBehindMove_.erase(webpath);
  downloadBases_.erase(webpath);
}

void SyncManager::followDownloadBases(const std::string& from, const std::string& to) {
  if (from.empty()) return;
  std::lock_guard lock(listsMutex_);
  rekeyBelow(downloadBases_, from, to);
  rekeyBelow(editedBehindMove_, from, to);
}

bool SyncManager::editedInRecordedSecond(const SyncFileItem& row, const std::string& local) {
  // Most rows have no copy noted: the file is looked at only for one that has.
  {
    std::lock_guard lock(listsMutex_);
    if (row.nStatus == SyncStatus::kDownloadPending &&
        editedBehindMove_.contains(row.strWebPath)) {
      return true;
    }
    if (!downloadBases_.contains(row.strWebPath)) return false;
  }
  const std::optional<FileStamp> now = fileStampOf(local);
  return now && editedSince(row, *now);
}

// The noted copy speaks only for the download it was noted for and while
// the row still records its second: any other row has been settled since,
// and its own time test holds.
bool SyncManager::editedSince(const SyncFileItem& row, const FileStamp& now) {
  std::lock_guard lock(listsMutex_);
  if (row.nStatus == SyncStatus::kDownloadPending && editedBehindMove_.contains(row.strWebPath)) {
    return true;
  }
  const auto found = downloadBases_.find(row.strWebPath);
  if (found == downloadBases_.end() || row.nStatus != SyncStatus::kDownloadPending ||
      found->second.serverHash != row.strFileHash ||
      wholeSeconds(found->second.copy) != static_cast<int64_t>(row.ullLastTime)) {
    return false;
  }
  return found->second.copy != now;
}

// A parent row removed on the server or deleted here: the file would
// resurrect a folder the user or the server has done away with.
bool SyncManager::parentDeleted(const SyncFileItem& row) {
  // Asked in one read: a file deep in the tree would otherwise cost a read
  // per folder above it.
  return syncdb_->isRemovedWithParents(row.nUpID, kMaxParentDepth);
}

// A folder's download has no content for placeDownload to weigh, so it
// asks here alone. Made under a folder deleted here, it brought that folder
// back, and the commit still deleted the folder on the server, leaving the
// one made here without a row.
bool SyncManager::mayMakeFolder(const std::string& webpath) {
  const SyncFileItem row = syncdb_->get_single_file(webpath);
  return !SyncStatus::isDeletionMark(row.nStatus) && !parentDeleted(row);
}

void SyncManager::update_parenttime(const std::string& webpath) {
  CaseTwinsLook look;
  const std::string local = getnormalpath(webpath, look);
  const Standing folder = local.empty() ? Standing{} : standingAt(local, look);
  if (folder.exists) syncdb_->update_lasttime(webpath, folder.mtime);
}

void SyncManager::update_parenttime(const std::string& webpath, const std::string& local) {
  const Standing folder = local.empty() ? Standing{} : standingAt(local);
  if (folder.exists) syncdb_->update_lasttime(webpath, folder.mtime);
}

// The feed may tell of an entry in a folder it never tells of itself (the
// folder came along with another member's rename of the one above, after
// our own move of it there failed): the row made to hold the entry kept
// the mark of an item kept on the server only, while placing the entry
// made the folder here. The folder then stood on both sides with a row
// that says otherwise, and deleted here, it stayed on the server for good.
void SyncManager::settleFoldersMadeFor(const std::string& webpath) {
  for (std::string folder = getParent(webpath); !folder.empty(); folder = getParent(folder)) {
    const SyncFileItem row = syncdb_->get_single_file(folder);
    if (!bareFolderRow(row) || !Util::isdir(getnormalpath(folder))) return;
    syncdb_->update_status(folder, SyncStatus::kSynced);
  }
}

}  // namespace nb
