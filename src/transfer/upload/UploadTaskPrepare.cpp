// The upload's preparation: whether it may run now, which file it sends,
// folders and uploads by content hash, and the delay rule.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "api/calls/HTTPEngine.h"
#include "api/session/UserData.h"
#include "foundation/app/AppState.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/AbsoluteTime.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"
#include "sync/local/LocalSteps.h"
#include "transfer/records/TransferRecords.h"
#include "transfer/upload/UploadTask.h"

namespace nb {
namespace {

constexpr std::int64_t kTokenUnknown = 40101;
constexpr std::int64_t kTokenExpired = 40102;
constexpr std::int64_t kRefused = 40310;
constexpr std::int64_t kSpaceFull = 40321;

// Whether something stands at `path` as existfile sees it, through a link,
// given the look at the path itself.
bool thereThroughLinks(const Util::FileFacts& facts, const std::string& path) {
  if (!facts.type) return false;
  return *facts.type != std::filesystem::file_type::symlink || Util::existfile(path);
}

std::string parentOf(const std::string& webpath) {
  const auto slash = webpath.rfind('/');
  return slash == std::string::npos ? "" : webpath.substr(0, slash);
}

}  // namespace

std::string UploadTask::snapshotPath(const TransTaskItem& item) {
  const std::string key = std::to_string(item.nMountid) + "-" + item.strWebpath + "-" +
                          std::to_string(item.ullLast);
  return UserData::shareUserData().getranscache() + "/upload_" + sha1HexDigest(key);
}

int UploadTask::initUpload() {
  const std::shared_ptr<SyncManager> found = manager();
  if (!found) {
    // The library is gone: none of its transfers can complete.
    environment_.transStore().RemoveMountid(item().nMountid);
    return 3;
  }
  SyncManager& syncManager = *found;
  // One look at the local item answers whether it is a link, whether it is
  // there and what chooseFile reads of it: the path may lie dozens of
  // folders deep, and each look walks all of them in the kernel.
  const TransTaskItem queued = item();
  std::optional<Util::FileFacts> seen;
  if (!queued.strSavepath.empty()) seen = Util::filefacts(queued.strSavepath);
  // A link in a linked folder is never the library's file: read through, it
  // would send whatever it names (a key outside the folder, say).
  if (queued.bSync && !queued.bDir && seen && seen->type == std::filesystem::file_type::symlink) {
    NBLOG_WARN("library {}: not sending {}: {} is a symbolic link", queued.nMountid,
               queued.strWebpath, queued.strSavepath);
    drop(syncManager);
    return 3;
  }
  if (syncManager.bSpaceMax) {
    if (absoluteTime() - syncManager.ftSpaceMaxTime > kSpaceMaxHoldOff) {
      syncManager.bSpaceMax = false;
    }
    postpone();
    return 3;
  }
  if (queued.bSync && seen && !thereThroughLinks(*seen, queued.strSavepath)) {
    followFolderMove(syncManager);
    // Pointed elsewhere, the task reads where the file went.
    if (item().strSavepath != queued.strSavepath) seen.reset();
  }
  // The times create-file sends are these, read with the snapshot taken
  // from them, not read again when the request goes.
  times_ = chooseFile(seen);
  const Times& times = times_;
  const TransTaskItem record = item();
  if (record.bDir) return createFolder(syncManager, times);
  if (record.nExpand == UploadKind::kHashOnly) {
    if (record.strFilehash.empty()) {
      updateItem([](TransTaskItem& it) { it.nExpand = UploadKind::kNormal; });
    } else if (const int done = createByHash(syncManager, times); done != 0) {
      return done;
    }
  }
  // A file or folder chooseFile saw is there; any other kind is looked at
  // as existfile looks, through a link.
  if (!record.strSavepath.empty() && !seenInPlace_ && !Util::existfile(record.strSavepath)) {
    if (record.bSync && heldOnServer(syncManager)) {
      postpone();
      return 3;
    }
    drop(syncManager);
    return 3;
  }
  if (!record.bSync) return 0;
  return delayRule(syncManager);
}

UploadTask::Times UploadTask::chooseFile(const std::optional<Util::FileFacts>& look) {
  held_.reset();
  seenInPlace_ = false;
  readAtNs_.reset();
  TransTaskItem record = item();
  Times times;
  std::string send;
  if (!record.strSavepath.empty()) {
    const std::string& local = record.strSavepath;
    // One look answers every question below about the file.
    Util::FileFacts facts = look ? *look : Util::filefacts(local);
    const auto note = [&](const Util::FileFacts& seen) {
      seenInPlace_ = seen.type == std::filesystem::file_type::regular ||
                     seen.type == std::filesystem::file_type::directory;
      if (!record.bSync) return;
      times.last = seen.modified;
      times.create = seen.created;
      if (times.last != record.ullLast) {
        record.ullLast = times.last;
        record.ullFilesize = seen.size;
        updateItem([&](TransTaskItem& it) {
          it.ullLast = record.ullLast;
          it.ullFilesize = record.ullFilesize;
        });
        environment_.transStore().Update_UploadFilesizeAndLast(record.nIndex, record.ullFilesize,
                                                               record.ullLast);
      }
    };
    note(facts);
    // Named once: a copy taken again goes over the first.
    std::string snapshot;
    for (int read = 1;; ++read) {
      held_.reset();
      send = local;
      // A link is asked where it leads, as a folder's copy is no snapshot.
      const bool folder = facts.type == std::filesystem::file_type::symlink
                              ? Util::isdir(local)
                              : facts.type == std::filesystem::file_type::directory;
      const bool small = facts.type == std::filesystem::file_type::regular &&
                         facts.size <= kHeldLimit;
      const bool copying = !record.bDir && !folder && facts.size < kSnapshotLimit;
      if (copying && environment_.beforeReadForTest) environment_.beforeReadForTest(local);
      bool copied = false;
      if (!record.bDir && small && holdContent(local, facts.size)) {
        // The copy in memory is the snapshot; strTemppath names the file it
        // was read from, which nothing removes as a transfer's copy.
        copied = true;
      } else if (copying) {
        if (snapshot.empty()) {
          snapshot = snapshotPath(record);
          std::error_code ignored;
          std::filesystem::create_directories(std::filesystem::path(snapshot).parent_path(),
                                              ignored);
        }
        if (Util::copyfileneedtemp(local, snapshot)) {
          send = snapshot;
          copied = true;
        }
      }
      if (copied && facts.type == std::filesystem::file_type::regular) {
        readAtNs_ = facts.modifiedNs;
      } else {
        readAtNs_.reset();
      }
      // The hash, the cache entry and the pieces all come from the copy: a
      // copy read while the file was being written holds content nobody
      // wrote, so it is only kept when the file held still around the read.
      if (!copied || read == kReads) break;
      const Util::FileFacts after = Util::filefacts(local);
      if (after.size == facts.size && after.modifiedNs == facts.modifiedNs &&
          after.type == facts.type) {
        break;
      }
      facts = after;
      note(facts);
    }
    // An earlier read's copy the last read did not go to (held in memory,
    // sent in place, or the copy failed) is removed by nothing else.
    if (!snapshot.empty() && send != snapshot) {
      std::error_code ignored;
      std::filesystem::remove(snapshot, ignored);
    }
  }
  updateItem([&](TransTaskItem& it) {
    it.nStatus = kTransRunning;
    it.strTemppath = send;
  });
  return times;
}

bool UploadTask::holdContent(const std::string& path, std::uint64_t expected) {
  held_.reset();
  const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return false;
  // One byte more than was seen shows a file that grew since: it goes the
  // way of a larger file.
  auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(expected) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    const ssize_t got = ::read(file.get(), bytes->data() + have, bytes->size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
    if (have == bytes->size()) return false;
  }
  bytes->resize(have);
  held_ = std::move(bytes);
  return true;
}

// A write stamps the file's time as it begins and extends the file as its
// bytes land: a writer held up between the two shows a file holding still
// at the new time, cut short. Only its later growth under that same time
// tells the copy was never a whole version; an edit of its own after the
// read stamps a new time, and the copy goes up as read.
bool UploadTask::stillAsRead() const {
  if (!readAtNs_) return true;
  const Util::FileFacts now = Util::filefacts(item().strSavepath);
  return now.type != std::filesystem::file_type::regular || now.modifiedNs != *readAtNs_ ||
         now.size == item().ullFilesize;
}

int UploadTask::createFolder(SyncManager& syncManager, const Times& times) {
  const TransTaskItem record = item();
  std::shared_lock<std::shared_mutex> paths;
  const auto recordThere = [&] {
    return environment_.transStore().Get_Upload(record.nIndex).nIndex != 0;
  };
  if (!holdServerPaths(record, &syncManager, paths, recordThere)) return 3;
  const RetCreateFile ret =
      HTTPEngine::setFileCreateFolder(UserData::shareUserData().userToken(), record.strWebpath,
                                      record.nMountid, times.create, times.last, 0);
  if (paths.owns_lock()) paths.unlock();
  if (ret.nStatusCode() == 200) {
    // A server move of a folder above, followed while the request was out,
    // re-points the task at the new path; but the server made the folder at
    // the old one (making that path again to hold it), so the row at the
    // new path is not in sync yet: the folder is sent again there, and the
    // one at the old path arrives through the change feed like any other.
    // Checked and finished under controllock, so no move slips in between.
    local::ControlHold hold(syncManager);
    const TransTaskItem now = item();
    if (now.strWebpath != record.strWebpath) {
      postpone();
      return 3;
    }
    syncManager.takeCreatedIdentity(record.strWebpath, ret.strHash);
    environment_.handOver.UploadFinishOutFile(syncManager, now);
    return 3;
  }
  if (ret.nErrorCode() == kTokenUnknown || ret.nErrorCode() == kTokenExpired) {
    postpone();
    UserData::shareUserData().regettoken();
  } else if (ret.nErrorCode() == kRefused) {
    drop(syncManager);
  } else {
    postpone();
  }
  return 3;
}

int UploadTask::createByHash(SyncManager& syncManager, const Times& times) {
  const TransTaskItem record = item();
  const RetCreateFile ret = HTTPEngine::setFileCreateFile(
      UserData::shareUserData().userToken(), record.strWebpath, record.nMountid,
      record.strFilehash, record.ullFilesize,
      syncManager.syncdb().getVersionTimeByWebpath(record.strWebpath), times.create, times.last,
      0);
  if (ret.nStatusCode() != 200) {
    postpone();
    if (ret.nErrorCode() == kTokenUnknown || ret.nErrorCode() == kTokenExpired) {
      UserData::shareUserData().regettoken();
    } else if (ret.nErrorCode() == kRefused) {
      drop(syncManager);
    } else if (ret.nErrorCode() == kSpaceFull) {
      syncManager.bSpaceMax = true;
      syncManager.ftSpaceMaxTime = absoluteTime();
      Util::getAppDelegate()->setGrowlNotificationDescripation(ret.strErrorMsg(), std::nullopt);
    }
    return 3;
  }
  if (ret.nState == RetCreateFile::kStateComplete && !ret.strHash.empty()) {
    syncManager.takeCreatedIdentity(record.strWebpath, ret.strHash);
    if (ret.ullLastDateline != 0) {
      syncManager.syncdb().update_weblasttime(record.strWebpath, ret.ullLastDateline);
    }
    if (environment_.addSpeed) environment_.addSpeed(record.ullFilesize);
    environment_.handOver.UploadFinishOutFile(syncManager, item());
    return 3;
  }
  return 0;
}

int UploadTask::delayRule(SyncManager& syncManager) {
  const TransTaskItem record = item();
  const SyncFileItem row = syncManager.syncdb().get_single_file(record.strWebpath);
  if (row.nID < 0 || row.strUuidHash.empty()) return 0;
  std::uint64_t time = row.ullWebLastTime;
  if (SyncCenter::shareSyncCenter().delaySyncFile().checkFile(record.strWebpath, time)) return 0;
  // Held no further ahead than the store keeps a record back; a later time
  // would come back at once and be copied and postponed again every pass.
  const std::uint64_t until = std::min(time, platform::nowSeconds() + kLongestHold);
  environment_.transStore().Update_UploadActlast(record.nIndex, kTransWaiting, until);
  return 3;
}

void UploadTask::postpone() {
  environment_.transStore().Update_UploadActlast(item().nIndex, kTransWaiting,
                                                 platform::nowSeconds() + kPostpone);
}

// The file of an item the server holds left its path here: renamed, moved
// or deleted by the user, the event not handled yet. Its handler settles
// the row (a rename points this record at the new place, a deletion takes
// both), so the record only waits. Dropped, the row went and the folder
// was read again: the server's copy came back at the old name, beside the
// renamed file or despite the deletion.
bool UploadTask::heldOnServer(SyncManager& syncManager) {
  local::ControlHold hold(syncManager);
  std::string webpath = item().strWebpath;
  const TransportItem stored = environment_.transStore().Get_Upload(item().nIndex);
  if (stored.nIndex != 0) webpath = stored.strWebpath;
  const SyncFileItem row = syncManager.syncdb().get_single_file(webpath);
  return row.nID >= 0 && !row.strUuidHash.empty();
}

// A folder above renamed or moved, here or on the server and followed here,
// takes the web paths of the uploads below it along, never their local
// paths. The record's web path maps to where the file went: read there.
// Left at the stale path, an edit of an item the server holds waited for a
// handler that never comes, the rename having been the folder's.
void UploadTask::followFolderMove(SyncManager& syncManager) {
  local::ControlHold hold(syncManager);
  const TransTaskItem record = item();
  const TransportItem stored = environment_.transStore().Get_Upload(record.nIndex);
  if (stored.nIndex == 0 || stored.strFullpath != record.strSavepath) return;
  const std::string there = syncManager.getnormalpath(stored.strWebpath);
  if (there.empty() || there == record.strSavepath || !Util::existfile(there) ||
      Util::isdir(there) != record.bDir || Util::checklinkdir(there)) {
    return;
  }
  environment_.transStore().RenameTrans(record.nMountid, record.strSavepath, there);
  updateItem([&](TransTaskItem& it) {
    it.strSavepath = there;
    it.strWebpath = stored.strWebpath;
  });
}

void UploadTask::drop(SyncManager& syncManager) {
  // A server move of a folder above moves the local file, the rows and the
  // record together under controllock, and the task learns of it last: the
  // record's own path, read under the lock, is where the row now is. The
  // stale one would miss the row and the record, leaving the row pending
  // and the record marked running with no task to run either.
  local::ControlHold hold(syncManager);
  TransTaskItem record = item();
  const TransportItem stored = environment_.transStore().Get_Upload(record.nIndex);
  // The record left the store as the task started: whoever took it settled
  // the row (a folder given a new letter case here, sent up anew under it,
  // say). The stores find paths in any letter case, so the stale path named
  // the new item: its row and record went, and it stayed here alone.
  if (record.nIndex != 0 && stored.nIndex == 0) return;
  if (stored.nIndex != 0) record.strWebpath = stored.strWebpath;
  syncManager.syncdb().del_dir(record.strWebpath);
  environment_.transStore().Remove_Upload(record.nMountid, record.strWebpath);
  syncManager.reset_sync(parentOf(record.strWebpath), true, false);
}

void UploadTask::flagSpaceMax(SyncManager& syncManager, const std::string& message) {
  if (syncManager.bSpaceMax) return;
  syncManager.bSpaceMax = true;
  syncManager.ftSpaceMaxTime = absoluteTime();
  Util::getAppDelegate()->setGrowlNotificationDescripation(message, std::nullopt);
}

std::shared_ptr<SyncManager> UploadTask::manager() const {
  return environment_.syncManager(item().nMountid);
}

}  // namespace nb
