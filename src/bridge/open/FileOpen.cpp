/*
 * Turns a page's request for a library file into an opened local copy or a queued download. run
 * checks the request and takes the lock for its key; runLocked then settles write access and the
 * target path and picks a route. The routes lead to commonSteps, which tries the linked file, an
 * upload's file, the content cache and last a download, or to byHashOpen, which goes by the page's
 * hash alone. record_ is filled along the way and is what the history and the download queue
 * receive, so its path must be final before either call.
 */
#include "bridge/open/FileOpen.h"

#include "api/calls/HTTPEngine.h"
#include "api/models/CompareItem.h"
#include "api/session/UserData.h"
#include "bridge/open/KeyedLocks.h"
#include "bridge/open/OpenActions.h"
#include "foundation/app/AppState.h"
#include "foundation/json/Json.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilStatus.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "shell/tasks/OpenHistory.h"
#include "stores/cache/SyncCache.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"
#include "sync/links/SafeWebPath.h"
#include "sync/local/IgnoreRules.h"
#include "sync/operations/Network.h"
#include "transfer/engine/Network.h"

namespace nb::bridge {

namespace {

// Bounds the server's open call. When that call fails, the open goes on with the page's hash or
// the local row, if there is one.
constexpr int kOpenTimeoutSeconds = 5;
// Compared with nExpand of an upload record, to tell an edited opened copy from other uploads. The
// constant below has the same value but is written to download records, so the two are not
// interchangeable.
constexpr std::int64_t kUploadOpenedCopy = 1;
constexpr std::int64_t kDownloadToOpen = 1;

// One set of locks serves all FileOpen objects. Each object handles a single request, so a lock
// kept as a member would exclude nobody.
KeyedLocks& copyLocks() {
  static KeyedLocks locks;
  return locks;
}

bool online() { return Util::getAppDelegate()->bLinkNetwork(); }

std::string token() { return UserData::shareUserData().userToken(); }

// copyPathIn appends the name to a folder path: an empty name or "." would mean that folder itself
// and ".." its parent, not a file in it.
bool badLastName(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// A row as the server's open answer describes the entry.
void takeOpenAnswer(SyncFileItem& row, const RetOpen& ret) {
  row.strFileHash = ret.strFileHash;
  row.ullFileSize = ret.ullFileSize;
  row.strUuidHash = ret.strUuidHash;
  row.nLockID = ret.nLockID;
  row.nLock = ret.nLock;
  // Size 0 without a hash is read as a folder, while size 0 with a hash stays a file and ends in
  // makeEmptyCopy. The flag is only ever set here, so a row that was already a folder remains one.
  if (ret.strFileHash.empty() && ret.ullFileSize == 0) row.bDir = true;
}

}  // namespace

OpenRequest OpenRequest::from(const JsonValue& args) {
  OpenRequest r;
  r.webpath = jsonTextOrEmpty(args, "webpath");
  r.opentype = jsonTextOrEmpty(args, "opentype");
  r.filehash = jsonTextOrEmpty(args, "filehash");
  r.openpath = jsonTextOrEmpty(args, "openpath");
  r.mountid = jsonInt64(args, "mount_id");
  // hid and type may arrive as number or text and are kept as text, because the steps of the open
  // only ask whether they are empty or pass hid on.
  r.hid = jsonNumberOrText(args, "hid");
  r.uuidhash = jsonTextOrEmpty(args, "uuidhash");
  r.type = jsonNumberOrText(args, "type");
  r.readonly = jsonFlag(args, "readonly");
  r.lock = jsonFlag(args, "lock");
  return r;
}

FileOpen::FileOpen(OpenRequest request, std::int64_t hwnd)
    : request_(std::move(request)), hwnd_(hwnd) {}

// Success and failure look the same to the page here: error is 0 in both cases, and showdlg 0
// tells it that there is no download to show.
std::string FileOpen::plainAnswer() const {
  return JSONString(JsonObjectBuilder()
                        .set("message", "")
                        .set("error", 0)
                        .set("showdlg", 0)
                        .set("mount_id", 0)
                        .set("webpath", "")
                        .set("fullpath", "")
                        .set("hid", request_.hid)
                        .build())
      .value_or("{}");
}

// showdlg 1 together with the library, web path and full path describes the queued download to the
// page.
std::string FileOpen::downloadAnswer(bool readonly) const {
  return JSONString(JsonObjectBuilder()
                        .set("message", "")
                        .set("error", 0)
                        .set("showdlg", 1)
                        .set("mount_id", request_.mountid)
                        .set("webpath", request_.webpath)
                        .set("fullpath", record_.strFullpath)
                        .set("hid", request_.hid)
                        .set("readonly", readonly ? 1 : 0)
                        .build())
      .value_or("{}");
}

std::string FileOpen::run() {
  if (request_.mountid == 0) {
    // A local file, named by its own path.
    if (Util::existfile(request_.webpath)) {
      // The read-only mark is set before the open is posted, so the application already finds it
      // when it starts.
      if (request_.readonly) Util::setfilelock(request_.webpath, true);
      openDesktop(request_.webpath);
    }
    return plainAnswer();
  }
  // An empty hash is allowed and means that the page named no content; a non-empty one must be
  // well formed, since it is used for cache and server lookups.
  if (!request_.filehash.empty() && !isContentHash(request_.filehash)) {
    NBLOG_WARN("open of {} refused: the content hash is malformed", request_.webpath);
    return plainAnswer();
  }
  // The web path becomes part of local paths, through name_ and through the linked path, so it is
  // checked before either is derived.
  if (!request_.webpath.empty() && !isSafeEntryPath(request_.webpath)) {
    NBLOG_WARN("open refused: unsafe library path");
    return plainAnswer();
  }
  // The manager may be null, and the later steps test for it. Such a library has no local rows or
  // linked paths here, and its files go through openOther.
  manager_ = SyncCenter::shareSyncCenter().GetSyncManager(request_.mountid);
  name_ = getFilename(request_.webpath);
  // Library 7 and "docs/a.txt" hash "7_docs/a.txt". The number ends at the first underscore, so
  // different pairs cannot form the same text: 1 with "2_x" gives "1_2_x", 12 with "x" gives
  // "12_x".
  key_ = sha1HexDigest(std::to_string(request_.mountid) + "_" + request_.webpath);
  // The hold lasts until runLocked has returned, so clearing, writing and queueing for one path do
  // not interleave. hid is not part of the key: versions of the same file also wait for each
  // other, as they can share a target path.
  KeyedLocks::Hold hold(copyLocks(), key_);
  return runLocked();
}

// A folder per key lets the copy keep its real name: "a/report.txt" and "b/report.txt" of one
// library do not collide. The folder is created at once, even if no copy follows.
std::string FileOpen::copyPathIn(const std::string& folder) const {
  const std::string dir = folder + "/" + key_ + "/";
  Util::createfolder(dir);
  return dir + name_;
}

std::string FileOpen::runLocked() {
  // True for the current version in a library with a manager, unless the page asked by type to go
  // by content hash.
  const bool managedCurrent = manager_ && request_.hid.empty() && request_.type.empty();
  if (managedCurrent && request_.webpath.empty()) {
    // The library itself: its linked root. A folder is never marked
    // read-only: the sync engine writes into it.
    const std::string root = manager_->getnormalpath("");
    if (!root.empty()) openDesktop(root);
    return plainAnswer();
  }
  if (badLastName(name_)) return plainAnswer();
  const bool canWrite = manager_ && manager_->getFilePropertyForWrite(request_.webpath);
  // Not simply the opposite of canWrite: without a manager both are false, so the copy goes to the
  // temporary folder but is not forced to be read-only.
  noWrite_ = manager_ && !canWrite;
  const UserData& user = UserData::shareUserData();
  // A history version stays out of the watched folder even for a user who may write, because an
  // edit there would go up as a change to the current file.
  const bool toOpenFolder = manager_ && canWrite && request_.hid.empty();
  record_.nMountid = request_.mountid;
  record_.strWebpath = request_.webpath;
  record_.strFilehash = request_.filehash;
  record_.nStatus = kTransWaiting;
  record_.nExpand = kDownloadToOpen;
  record_.strFullpath = copyPathIn(toOpenFolder ? user.openPath() : user.tempPath());
  return managedCurrent ? openManagedCurrent() : openOther();
}

std::string FileOpen::openManagedCurrent() {
  Syncdb& store = manager_->syncdb();
  SyncFileItem row = store.get_single_file(request_.webpath);
  // With no local row only the page's hash can identify the content; without a hash there is
  // nothing to open.
  if (row.nStatus == SyncStatus::kNotFound) {
    return request_.filehash.empty() ? plainAnswer() : byHashOpen(ByHashForm::B);
  }
  // Offline, the local row is the best knowledge of the file and is used as it stands.
  if (!online()) return commonSteps(row);
  const RetOpen ret = HTTPEngine::getFileOpen(token(), request_.webpath, request_.mountid,
                                              request_.hid, kOpenTimeoutSeconds, 0);
  if (ret.nStatusCode() == 200) {
    row.nStatus = 0;
    row.strWebPath = request_.webpath;
    takeOpenAnswer(row, ret);
    CompareItem item;
    row.ChangeToCompareItem(item);
    {
      // The manager itself is the lock. The block ends before commonSteps, so file copying does
      // not run while it is held.
      std::lock_guard hold(*manager_);
      manager_->receive_add(item, nullptr, false, true);
    }
    store.updateVersionTimeByWebpath(request_.webpath, ret.ullDateline);
    return commonSteps(row);
  }
  if (!request_.filehash.empty()) {
    const std::string answer = byHashOpen(ByHashForm::A);
    // Writes back the version time that the row carried before the server was asked.
    store.updateVersionTimeByWebpath(request_.webpath, row.ullWebLastTime);
    return answer;
  }
  return commonSteps(row);
}

std::string FileOpen::openOther() {
  // Without a row commonSteps can do no more than open a linked file that already exists.
  if (!online()) return commonSteps(std::nullopt);
  if (request_.type.empty()) {
    const RetOpen ret = HTTPEngine::getFileOpen(token(), request_.webpath, request_.mountid,
                                                request_.hid, kOpenTimeoutSeconds, 0);
    if (ret.nStatusCode() == 200) {
      SyncFileItem row;
      row.strWebPath = request_.webpath;
      takeOpenAnswer(row, ret);
      // Replaces the lock fields that takeOpenAnswer has just copied, so it must come after that
      // call; readOnlyCopyFor then sees these values and not the server's.
      row.nLock = 1;
      row.nLockID = 0;
      return commonSteps(row);
    }
  }
  return request_.filehash.empty() ? plainAnswer() : byHashOpen(ByHashForm::C);
}

bool FileOpen::readOnlyCopyFor(const std::optional<SyncFileItem>& row) const {
  if (noWrite_) return true;
  return row && SyncManager::lockedByOther(*row);
}

std::optional<std::string> FileOpen::useLinkedPath(const std::optional<SyncFileItem>& row) {
  // The linked file stands for the current version, so a history version must not be opened from
  // it or written over it.
  if (!manager_ || !request_.hid.empty()) return std::nullopt;
  const std::string linked = manager_->getnormalpath(request_.webpath);
  if (linked.empty() || isigonore(request_.webpath)) return std::nullopt;
  // Redirects the record before testing for the file: when this method returns no answer, the
  // later steps of commonSteps create the missing copy at the linked path itself.
  record_.strFullpath = linked;
  record_.bSync = true;
  if (Util::existfile(linked)) {
    // A linked file that exists is opened as it is, without comparing its content with the row.
    openCopy(linked);
    return plainAnswer();
  }
  if (!row) return std::nullopt;
  if (row->bDir) {
    Util::createfolder(linked);
    openDesktop(linked);
    return plainAnswer();
  }
  manager_->syncdb().update_status(request_.webpath, SyncStatus::kDownloadPending);
  return std::nullopt;
}

std::string FileOpen::commonSteps(std::optional<SyncFileItem> row) {
  std::string source;
  // An empty result means that the cache has no entry for the hash; the test on source further
  // down relies on that.
  if (row) source = SyncCache::shareSyncCache().getFullPathByFileHash(row->strFileHash);
  // Cache entries go through copyDecrypt. This turns true when the source is an upload's own file,
  // which is copied byte for byte.
  bool plainCopy = false;
  if (auto answer = useLinkedPath(row)) return *answer;
  // Without a row nothing says what the file holds: whatever is at the
  // copy path stays as it is, and an empty file never replaces it.
  if (!row) return plainAnswer();
  // A folder outside every link has no copy to make.
  if (row->bDir) return plainAnswer();
  const bool readOnlyCopy = readOnlyCopyFor(row);
  // Uploads concern the current version, so a history version skips them.
  if (request_.hid.empty()) {
    const TransportItem upload =
        TransPortDB::shareTransPortDB().Get_Upload(request_.mountid, request_.webpath);
    if (upload.nIndex != 0) {
      if (upload.nExpand == kUploadOpenedCopy) {
        if (upload.nStatus != kTransFinished) {
          // The edited copy is still on its way up: the user goes on with it.
          Util::setfilelock(upload.strFullpath, readOnlyCopy);
          openCopy(upload.strFullpath);
          return plainAnswer();
        }
      } else if (upload.nStatus != kTransFinished ||
                 Util::getfilehash(upload.strFullpath).value_or("") == row->strFileHash) {
        // The uploaded file takes precedence over the cache while its upload is unfinished, or
        // afterwards if its hash still matches the row. If it was changed since, it is not used as
        // a source.
        source = upload.strFullpath;
        plainCopy = true;
      }
    }
  }
  // Comes before clearTarget because makeEmptyCopy clears the target itself. No source or download
  // is needed for zero bytes.
  if (row->ullFileSize == 0) return makeEmptyCopy(readOnlyCopy);
  if (!clearTarget()) return plainAnswer();
  if (!source.empty() && Util::existfile(source)) {
    return copyFromSource(source, plainCopy, readOnlyCopy);
  }
  return downloadToOpen(*row, readOnlyCopy);
}

// True means that the path is free. On false the callers give up the open, so whatever stands
// there is not overwritten.
bool FileOpen::clearTarget() {
  const std::string& path = record_.strFullpath;
  if (!Util::existfile(path)) return true;
  if (Util::isdir(path)) {
    NBLOG_WARN("a folder stands where the copy {} goes", path);
    return false;
  }
  // The copy there may hold edits that never went up. It goes only when
  // the cache took its bytes under their own hash (the cache refuses large
  // files); otherwise it is moved aside, never lost.
  const std::optional<std::string> hash = Util::getfilehash(path);
  if (hash && SyncCache::shareSyncCache().addCacheFileByPath(path, *hash)) {
    Util::setfilelock(path, false);
    return Util::deletefile(path);
  }
  const std::string keep = UserData::shareUserData().tempPath();
  Util::createfolder(keep);
  // At second 1700000000 a file a.txt becomes kept_1700000000_<key>_a.txt. Time and key tell kept
  // copies apart, and the name at the end preserves the extension.
  const std::string aside =
      keep + "/kept_" + std::to_string(platform::nowSeconds()) + "_" + key_ + "_" + name_;
  Util::setfilelock(path, false);
  if (!Util::movefile(path, aside)) {
    NBLOG_ERROR("the copy {} can neither be cached nor moved aside: it stays", path);
    return false;
  }
  NBLOG_WARN("the copy {} was not cached: kept as {}", path, aside);
  return true;
}

// Copies made here pass their modification time; downloads pass 0, as their file is not there yet.
void FileOpen::addHistory(std::uint64_t uploadtime) { recordOpenHistory(record_, uploadtime); }

void FileOpen::lockWhenAsked(bool readOnlyCopy) {
  // A lock is taken for editing, so a copy that will be read-only gets none even when the page
  // asked.
  if (request_.lock && !readOnlyCopy && !request_.readonly) {
    SyncCenter::shareSyncCenter().lockPath(record_.strFullpath);
  }
}

std::string FileOpen::copyFromSource(const std::string& source, bool plainCopy,
                                     bool readOnlyCopy) {
  const std::string& path = record_.strFullpath;
  Util::setfilelock(path, false);
  const bool copied = plainCopy ? Util::copyfileneedtemp(source, path)
                                : SyncCache::shareSyncCache().copyDecrypt(source, path);
  if (!copied) {
    NBLOG_WARN("no copy of {} could be made at {}", request_.webpath, path);
    return plainAnswer();
  }
  const std::uint64_t now = platform::nowSeconds();
  Util::setfilemodifytime(path, now);
  record_.ullFilesize = Util::filesize(path);
  // The time is read back from the file instead of reusing now, so the record holds what the file
  // system actually reports.
  record_.ullLast = Util::filemodifytime(path);
  addHistory(record_.ullLast);
  lockWhenAsked(readOnlyCopy);
  Util::setfilelock(path, readOnlyCopy);
  openMadeCopy(path);
  return plainAnswer();
}

std::string FileOpen::downloadToOpen(const SyncFileItem& row, bool readOnlyCopy) {
  if (!isContentHash(row.strFileHash)) {
    NBLOG_WARN("{} has no usable content hash: nothing to download", request_.webpath);
    return plainAnswer();
  }
  record_.ullFilesize = row.ullFileSize;
  // The row's hash replaces the one from the page, which may name an older content than the row
  // does.
  record_.strFilehash = row.strFileHash;
  addHistory(0);
  lockWhenAsked(readOnlyCopy);
  record_.nStat = 0;
  // The second argument is false because lockWhenAsked has already run; true would lock the path a
  // second time.
  return queueDownload(readOnlyCopy || request_.readonly, false);
}

std::string FileOpen::makeEmptyCopy(bool readOnlyCopy) {
  const std::string& path = record_.strFullpath;
  if (!clearTarget()) return plainAnswer();
  Util::createfile(path);
  // The result of createfile is not looked at, so the file's presence decides whether the open
  // goes on.
  if (!Util::existfile(path)) return plainAnswer();
  record_.ullFilesize = Util::filesize(path);
  Util::setfilemodifytime(path, platform::nowSeconds());
  record_.ullLast = Util::filemodifytime(path);
  addHistory(record_.ullLast);
  Util::setfilelock(path, readOnlyCopy);
  lockWhenAsked(readOnlyCopy);
  openMadeCopy(path);
  return plainAnswer();
}

// Form A follows a failed server call for a known row, B a missing row, and C the requests of
// openOther. They differ in the offline check, the history entry and the lock.
std::string FileOpen::byHashOpen(ByHashForm form) {
  // Overrides the target chosen by runLocked: content named by hash need not be the current
  // version, so it stays out of the watched and the linked folders.
  record_.strFullpath = copyPathIn(UserData::shareUserData().tempPath());
  record_.bSync = false;
  const std::string& path = record_.strFullpath;
  SyncCache& cache = SyncCache::shareSyncCache();
  const std::string entry = cache.getFullPathByFileHash(request_.filehash);
  if (!entry.empty()) {
    Util::setfilelock(path, false);
    if (cache.copyDecrypt(entry, path)) {
      if (form == ByHashForm::C) {
        record_.ullFilesize = Util::filesize(path);
        record_.ullLast = Util::filemodifytime(path);
      }
      // A copy taken from the cache by hash is read-only whatever the page asked, so openCopy is
      // enough and openMadeCopy's extra marking is not needed.
      Util::setfilelock(path, true);
      openCopy(path);
    }
    return plainAnswer();
  }
  // Only B can get here offline: A is reached after the online check of openManagedCurrent, and
  // openOther turns away earlier when offline.
  if (form == ByHashForm::B && !online()) return plainAnswer();
  const RetGetDownload ret = HTTPEngine::getUrlByFileHash(
      token(), request_.mountid, request_.filehash, request_.uuidhash, 0, "", 0);
  if (ret.nStatusCode() != 200) return plainAnswer();
  record_.ullFilesize = ret.filesize;
  record_.strFilehash = request_.filehash;
  record_.nStat = 1;
  if (form == ByHashForm::B) addHistory(0);
  return queueDownload(noWrite_ || request_.readonly, form == ByHashForm::B);
}

std::string FileOpen::queueDownload(bool readonly, bool lockAfterAdd) {
  // The record goes in before the "reget" callback, so whoever reloads the downloads on that
  // signal can find it.
  TransPortDB::shareTransPortDB().Add_Download(record_);
  if (lockAfterAdd && request_.lock && !noWrite_ && !request_.readonly) {
    SyncCenter::shareSyncCenter().lockPath(record_.strFullpath);
  }
  if (auto network = Network::shareNetwork()) {
    network->SendCallbackAction(TransDirection::Download, "reget");
  }
  // Only the real engine has downloads to send back to waiting.
  if (auto engine = std::dynamic_pointer_cast<transfer::Network>(Network::shareNetwork())) {
    engine->dManager().StopDownloadForOpen();
  }
  // Returns without waiting for the transfer; nothing is opened in this call.
  return downloadAnswer(readonly);
}

void FileOpen::openCopy(const std::string& path) {
  if (Util::CheckNote(request_.opentype)) {
    openInNoteEditor(path, request_.mountid, request_.webpath, hwnd_);
  } else {
    openDesktop(path);
  }
}

void FileOpen::openMadeCopy(const std::string& path) {
  if (Util::CheckNote(request_.opentype)) {
    openInNoteEditor(path, request_.mountid, request_.webpath, hwnd_);
    // A note returns before the marking below and keeps the mark its caller has set.
    return;
  }
  if (request_.readonly) Util::setfilelock(path, true);
  openDesktop(path);
}

void FileOpen::openDesktop(const std::string& path) {
  // The application named by the page passes through allowedApplication, so one that is not
  // offered is replaced by the default.
  openWithDesktop(path, request_.opentype, allowedApplication(path, request_.openpath));
}

}  // namespace nb::bridge
