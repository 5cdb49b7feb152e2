#pragma once
// The sync engine of one library: its sync store, the lists that steer its
// decisions, its locks, and the flags and counters that decide when its
// next comparison pass pulls the server's change feed.
//
// Made by the sync centre for each library of the signed-in user and kept
// in its registry until the library goes or the user signs out; folder
// watchers and queued comparison passes hold it too while they exist.
// Every flag and counter is atomic and safe from any thread; the lists
// carry their own locks. controllock serialises the manager's event
// handling, server-item application, commit, rename retries and download
// placement; it is not recursive, and the main thread never takes it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "api/models/CompareItem.h"
#include "api/models/MountItem.h"
#include "api/models/TransTaskItem.h"
#include "foundation/app/BaseWebWindowController.h"
#include "foundation/app/PageEvent.h"
#include "foundation/json/JsonValue.h"
#include "foundation/util/FileStamp.h"
#include "stores/syncdb/SyncFileItem.h"
#include "stores/syncdb/SyncVersion.h"
#include "stores/syncdb/Syncdb.h"
#include "stores/transfer/MoveItem.h"
#include "sync/centre/IdentitySet.h"
#include "sync/centre/MarkGetFileList.h"
#include "sync/links/CacheFolder.h"
#include "sync/links/CaseTwins.h"
#include "sync/links/LinkFolder.h"
#include "sync/local/CopyList.h"
#include "sync/local/LocalEventTarget.h"
#include "sync/local/MountPoints.h"
#include "sync/local/MoveLists.h"
#include "sync/local/PathSightings.h"
#include "sync/local/RecentEvents.h"
#include "sync/server/OverWrite.h"

namespace nb {

class SyncCenter;

class SyncManager : public LocalEventTarget, public std::enable_shared_from_this<SyncManager> {
 public:
  // The cap, in seconds, of the wait the compare gating puts between pulls.
  static constexpr double kMaxCompareWait = 600.0;
  // Seconds of gating wait per notice counted at the last pull.
  static constexpr double kCompareWaitPerNotice = 20.0;

  // Creation: opens the library's store, fills the lists from it, watches
  // the linked folders that exist (through `center`) and unlinks those that
  // are gone. The manager is not started. Runs on the caller's thread
  // (the coordinator or the page-call queue).
  static std::shared_ptr<SyncManager> initwithmount(const MountItem& mount, SyncCenter& center);
  // Destruction sets bOut first, so a long loop still running on another
  // holder's thread returns early.
  ~SyncManager();
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  // --- Life cycle -------------------------------------------------------------
  // bStart YES, bScaned NO, startCanCompare, InitTrans, in this order.
  void start();
  void stop() { bStart_ = false; }
  void exit() { bOut_ = true; }
  // Queues the transfers of every row still waiting for one (statuses 1, 2
  // and 8), then tells both transfer lists of the pages to reload.
  void InitTrans();

  // Retries the deferred renames, then the deferred moves, each entry once
  // with push NO; an entry leaves when its call settles it, or when its new
  // path is gone, ignored or outside the linked folders (it never could).
  // The caller holds controllock.
  void check_rename_and_remove();
  // Retries only the deferred renames the change feed made due (see
  // MoveLists::moveAboveTold). The caller holds controllock.
  void retryRenamesDue();

  // --- Compare gating -----------------------------------------------------------
  // True when no notice had been counted at the last reset, else only
  // strictly after ftCompareDoneTime + min(600, 20 n) seconds.
  bool checkCanCompare() const;
  // A compare notice named the library.
  void setCanCompare();
  // After a successful pull while the push channel is up.
  void resetCanCompare();
  // The next pass pulls at once.
  void startCanCompare();

  // --- controllock (BasicLockable, for std::lock_guard / std::unique_lock) -------
  // The holder's thread is noted, so that a scan reached from an event
  // handler runs inside the handler's hold instead of waiting on itself.
  void lock() override {
    controllock_.lock();
    controlOwner_ = std::this_thread::get_id();
  }
  // Sends the page events deferred while the lock was held, once it is free.
  void unlock() override;
  bool try_lock() {
    if (!controllock_.try_lock()) return false;
    controlOwner_ = std::this_thread::get_id();
    return true;
  }
  // True when the calling thread holds controllock.
  bool holdsControllock() const { return controlOwner_.load() == std::this_thread::get_id(); }
  // Runs `send` (the sending of a page event) now, or right after the
  // calling thread releases controllock when it holds it: a page event waits
  // for its web view, and a busy page must not stall the library's engine.
  // Events keep their order.
  void sendOutsideLock(std::function<void()> send) const;
  // `event` to the windows showing the library's folder `webfolder`, outside
  // controllock as above.
  void sendToFolderViews(const std::string& webfolder, const PageEvent& event) const;
  // Held alone by a move made here from its request to the server until its
  // rows and transfer records have followed, and shared by the uploads
  // while each creates its file by path: one created at the old path after
  // the move landed there stood twice on the server. Taken after
  // controllock, never before it; no holder takes controllock.
  std::shared_mutex& serverPathsLock() { return serverPathsMutex_; }

  // --- Local events (sync/local/SyncManagerEvents.cpp) -------------------------
  // The five handlers of one local change; the caller holds controllock.
  bool eventadd(const std::string& path) override;
  bool eventdel(const std::string& path) override;
  bool eventupdate(const std::string& path) override;
  bool eventrename(const std::string& path, const std::string& newpath, bool push) override;
  bool eventremove(const std::string& path, const std::string& newpath, bool push) override;
  // File events were lost: bScaned NO, startCanCompare, and the centre's
  // bCompareNow, so the next pass rescans the linked folders.
  void requestFullRescan() override;
  // A refused edit not yet copied aside, as its writer still held it: the
  // kernel tells of a close before it counts the file as closed, so the
  // event that was to bring the whole edit may be the one that found it
  // open, and no other comes. The next pass looks at the path again.
  void keepRefusedEditLater(const std::string& path);
  // The looks owed to the refused edits above; takes controllock itself.
  void retryRefusedEdits();
  // A refused edit copied aside to `copy`, known by its file's stamp: a
  // rename keeps it, so the edit moved on with its file (the server renamed
  // the item before its version came down over the edit) is still known as
  // kept, as long as its copy stands.
  void noteRefusedEditKept(const FileStamp& stamp, const std::string& copy);
  bool refusedEditKept(const FileStamp& stamp);
  bool ownMove(const std::string& from, const std::string& to) override;
  void forgetOwnMove(const std::string& from, const std::string& to) override;
  bool ownPlacement(const std::string& path) override;
  bool ownPlacementAs(const std::string& path, const FileStamp& stamp) override;
  void takeInFound(const std::string& path) override;

  // --- Recent-event lists -----------------------------------------------------------
  // The engine wrote a local file (copy list, kept >= 31 s and until a commit).
  void set_add_filelistinfo(const std::string& webpath, uint64_t filesize, uint64_t lasttime);
  // The engine put a download in place; `placed` is the file after it.
  void notePlacement(const std::string& webpath, uint64_t filesize, uint64_t lasttime,
                     const FileStamp& placed);
  // The item is the echo of the engine's own write.
  bool isOwnWrite(const std::string& webpath, uint64_t filesize, uint64_t lasttime);
  // The item at `webpath` is the user's from now on, as written.
  void forgetOwnWrite(const std::string& webpath);
  // The engine renamed or moved a local item itself (following the server);
  // the watcher's report of it is its echo, once.
  void addOwnMove(const std::string& from, const std::string& to);
  bool takeOwnMove(const std::string& from, const std::string& to);
  // The item at this local path left it here (renamed, moved or deleted):
  // whatever stands there later is no write of the engine's.
  void leftPathHere(const std::string& path);
  // Another member's edit of a file recorded but not yet fetched here.
  bool editOfAnotherOnItsWay(const SyncFileItem& row) const;
  // At every commit: drops the old copy-list entries.
  void check_and_clear_copylist();
  // The engine reset a local file's times: its copy-list entry, if any,
  // follows so that the echo of that write is still recognised.
  void update_copylist_lasttime(const std::string& webpath, uint64_t lasttime);
  // A rename or move of exactly this local path is still pending.
  bool check_movelist(const std::string& path);
  // A rename or move to exactly this local path is still pending.
  bool arrivesByPendingMove(const std::string& path);
  // A rename or move of this local path, or of a folder above it, is still
  // pending.
  bool leftByPendingMove(const std::string& path);
  // The path lies inside a folder whose rename or move here is pending.
  bool belowWaitingMove(const std::string& path);
  // The server deleted the item of the file row at `webpath`, whose edit
  // waits to go up while the file's rename or move here waits too: the
  // file goes up as new where the user put it, and its row and entry let
  // go of the old name now. False, with nothing done, when that cannot be
  // settled yet.
  bool editGoesUpWhereMoved(const std::string& webpath);
  // The server deleted the item of the file row at `webpath` while an edit
  // of it waited here, which now goes up as a new item: another member's
  // item told at that name afterwards is not the one the edit was made of.
  // takeEditOfDeletedItem answers, and forgets, whether the path holds one.
  void noteEditOfDeletedItem(const std::string& webpath);
  bool takeEditOfDeletedItem(const std::string& webpath);
  // The item of a row deleted here is gone from the server: the row and
  // any unfinished transfer at its path go, the deletion being done.
  void forgetDeletionDone(const std::string& webpath, bool dir);
  // Where an upload reads the file of this local path: the path itself
  // when something stands there; else where a pending rename or move (of
  // it or of a folder above it) took it, if one did.
  std::string uploadReadsFrom(const std::string& path);
  // Whether a download into the local folder waits: the folder left its
  // place here, by a rename or move still waiting for the server or by one
  // whose file event has not been taken in yet.
  bool downloadWaitsFor(const std::string& folder);
  // When the copy list's oldest entry came and when the last commit swept
  // it (for tests and diagnostics).
  std::pair<std::optional<uint64_t>, std::optional<uint64_t>> copylistAges() const {
    std::lock_guard lock(listsMutex_);
    return {copylist_.oldestAddTime(), copylist_.lastSweep()};
  }
  // A copy of the pending renames and moves (for tests and diagnostics).
  MoveLists movelists() {
    std::lock_guard lock(listsMutex_);
    return movelists_;
  }

  // --- Transfer submission --------------------------------------------------------
  // Queues a waiting upload record of the row from `fullpath` (may be empty:
  // the file is then made on the server from its content hash alone).
  // True when the transfer store accepted it.
  bool Add_Upload(const SyncFileItem& item, const std::string& fullpath, bool sync,
                  const std::string& parent);
  // Add_Upload of a sync row whose item a look just found at `fullpath`:
  // it is read from there without looking again.
  bool addUploadFoundAt(const SyncFileItem& item, const std::string& fullpath);
  // The form the opened-files watcher uses: a local file gets an empty
  // content hash (the transfer engine hashes it), and `open` marks the
  // record as an edit of an opened file whatever else was chosen.
  bool Add_Upload(const SyncFileItem& item, const std::string& fullpath, bool sync,
                  const std::string& parent, bool open);
  // Queues a waiting download record of the row to `fullpath`.
  void ADD_Download(const SyncFileItem& item, const std::string& fullpath, bool sync,
                    int64_t expand);
  // Queues a plain download of the row at `webpath` (and, for a folder, of
  // every row under it) to the local target `fullpath`. Paths that would
  // leave the target are refused.
  void gSaveAs(const std::string& webpath, const std::string& fullpath);

  // --- Page file-info events (sync/operations/FileInfoEvents) ----------------------
  // The page form of the row. A live transfer of the path overrides the row
  // object's status (upload 1, download 2); the store is not changed.
  JsonValue SyncFileItemToDictionary(SyncFileItem& item, int64_t parentlink = 0);
  // "UpdateFileInfo" (the row's form plus "mount_id") to every window with
  // `all`, else to the windows showing the row's folder.
  void SendUpdateFileInfo(SyncFileItem& item, bool all);
  void SendUpdateFileInfoByWebpath(const std::string& webpath);
  void SendUpdateFileInfoByUuidHash(const std::string& uuidhash);
  void update_sync_item(SyncFileItem& item);

  // --- Transfer completions (sync/operations/TransferCompletions) --------------------
  // Called by the transfer engine on its task threads. DownloadFinish takes
  // controllock (through finishdownload); DownloadFinishOutFile never does,
  // as the engine may hold it. The sync-upload check and commit of
  // UploadFinish run under controllock.
  void DownloadFinish(const TransTaskItem& task);
  void DownloadFinishOutFile(const TransTaskItem& task);
  // Whether a folder's download may still make the folder: not once its row
  // or a folder above it is marked deleted, here or on the server. The
  // caller holds controllock.
  bool mayMakeFolder(const std::string& webpath);
  // The local copy a row's waiting download is to replace, as it stands
  // now: the row keeps only its time in whole seconds, beside the server's
  // size and hash. Called where the row takes up the download.
  void noteDownloadBase(const SyncFileItem& row, const std::string& local);
  // Whether the local file was edited after its row took up the download,
  // within the very second the row recorded, which its time alone cannot
  // tell: the file is no longer the copy noted then. False where no copy
  // was noted for the row's download.
  bool editedInRecordedSecond(const SyncFileItem& row, const std::string& local);
  void forgetDownloadBase(const std::string& webpath);
  // The copies noted at or below `from` now stand for the rows moved to `to`.
  void followDownloadBases(const std::string& from, const std::string& to);
  // The file `path` changed while its row stood elsewhere, at the old path
  // of a folder's rename or move here still waiting for the server: seen
  // edited against that row, it is taken as edited once the row, then
  // waiting for a download, reaches it.
  void noteEditBehindMove(const std::string& path);
  // An edit of the file at `path`, which a rename or move still waiting for
  // the server brought there: weighed against the row at the old path when
  // that row's own edit waits to go up. Answers whether it was.
  bool editBehindWaitingMove(const std::string& path);
  // The row, as `before`, took up a download as `row` with its file gone
  // from `local` along with such a waiting move: the file is weighed where
  // it went, while the row still records the copy it synced.
  void weighFileBehindMove(const SyncFileItem& before, const SyncFileItem& row,
                           const std::string& local);
  void UploadFinish(const TransTaskItem& task);
  void UploadFinishOutFile(const TransTaskItem& task);
  void UploadError(const TransTaskItem& task, int64_t error, const std::string& errormsg);
  void DownloadError(const TransTaskItem& task, int64_t error, const std::string& errormsg);

  // --- Paths --------------------------------------------------------------------
  // The local path of a web path through the linked folders; "" outside.
  std::string getnormalpath(const std::string& webpath) const {
    return linkfolder_.normalPathByWebPath(webpath);
  }
  // The same, telling in `look` what the disk showed on the way: a caller
  // about to look at the path or its folder may know the answer already.
  std::string getnormalpath(const std::string& webpath, CaseTwinsLook& look) const {
    return linkfolder_.normalPathByWebPath(webpath, look);
  }
  // The web path of a local path through the linked folders; "" outside.
  std::string getrelativepath(const std::string& fullpath) const {
    return linkfolder_.relativeRathByFullPath(fullpath);
  }
  // The local folder to propose when the user links `webpath`: its last
  // linked folder, else the default sync folder, library name and path.
  std::string gGetNormalSyncPath(const std::string& webpath);
  // The page answer "0"/"1" of gCheckEmpty (see links::gCheckEmpty).
  std::string gCheckEmpty(const std::string& webpath, bool dir) const;
  // The library's folder in the user folder (created) and its store path.
  static std::string getsyncdbpath(int64_t mountId);
  // The same folder (created) and "<folder>/cache".
  std::string getsynctranscachepath() const;

  // Reads the library's name and permission bits from the catalogue; when
  // the bits grant neither writing nor uploading, every backup link is
  // unlinked (its folder stays) and its path read afresh.
  void setpermisson();

  // --- Server locks and permission walks (sync/locks) ------------------------------
  // Locks (status != 0) or unlocks the file or folder (dir == 1) on the
  // server and records it; answers a status answer as JSON text.
  std::string setfilestatus(const std::string& webpath, int64_t dir, int64_t status);
  // Every file under the folder 0644 / 0444; links are neither followed nor
  // changed, folders keep their permissions.
  void setallfilewrite(const std::string& folder);
  void setallfileread(const std::string& folder);
  // The user looked at the library's changes: the unseen count goes to 0.
  void setvisitupdatedateline(uint64_t dateline);

  // --- Folder rows and first listing (sync/operations) -----------------------------
  // The parent row id of a web path: 0 at the top level, -1 when a missing
  // parent folder row could not be stored (missing ones are made top-down).
  int64_t getFileUpID(const std::string& webpath);
  // A server-only folder row for the web path, stored unless its own parent
  // id is -1 (then nID stays -1).
  SyncFileItem createNewFolder(const std::string& webpath);
  // Applies the server's list of the folder's direct children as the feed's
  // entries are applied, and drops the rows that only mirrored an item the
  // list no longer names. Takes controllock per entry; never call it holding it.
  void firstCompareFileList(const std::string& webpath, bool check);

  // --- New file or folder from a page (sync/operations) ----------------------------
  // `templ` is a template file name in the template folder ("" for none).
  std::string gNewFile(const std::string& webpath, int64_t dir, const std::string& property,
                       const std::string& templ);

  // --- Server change feed and server items (sync/server) ----------------------------
  // Window controllers showing a folder an applied entry touched; the caller
  // sends them "UpdateFileList" once it has released controllock.
  using ViewList = std::vector<std::shared_ptr<BaseWebWindowController>>;
  // One regular pull over every stored cursor; false offline or on failure.
  bool receive_from_server();
  bool receive_server_version(const std::vector<SyncVersion>& versions, bool bChange,
                              bool bSyncNow);
  // Works the list of paths marked for immediate re-sync. Takes controllock
  // itself: never call it while holding it.
  void comparenow();
  // Applies a page of entries, taking controllock around each one.
  bool receive_datas(const std::vector<CompareItem>& items, ViewList* views, bool comparenow);
  // The appliers below expect controllock held by the caller.
  // A move whose item the row at its old path is known not to stand for
  // (`notTheRowsItem`) leaves that row where it is.
  void receive_del(const CompareItem& item, ViewList* views, bool notTheRowsItem = false);
  void receive_reset(const CompareItem& item);
  // Re-reads one path from the server at once. Takes controllock itself per
  // applied entry: a holder of controllock defers its calls until it releases it.
  // A folder re-read with `identity` happens only while the server holds
  // that very folder at `webpath`.
  void compare_now(const std::string& webpath, bool dir, const std::string& property,
                   const std::string& identity = {});

  // --- Server add and update decision, comparison, local effects, commit -------------
  // Expects controllock held. Empty when the entry was skipped. `known` is
  // the entry's row as read under the same hold, with no write since.
  std::optional<SyncFileItem> receive_add(const CompareItem& item, ViewList* views,
                                          bool checkhotfile, bool comparenow,
                                          const SyncFileItem* known = nullptr);
  void compare_data(SyncFileItem& row, const CompareItem& item, bool comparenow);
  // True when the local item at `fullpath` matches the row (or was settled).
  bool compare_file(const std::string& fullpath, SyncFileItem& row, bool bCheck,
                    bool bNeedOverwrite);
  // True when nothing is to be uploaded.
  bool compare_modify(const std::string& fullpath, SyncFileItem& row);
  // Places a finished download from `temppath`; true when the record needs
  // nothing more. Takes controllock itself. With `mayTakeTemp` the file at
  // `temppath` itself may become the local file (it is then gone), as no
  // one else needs it. `placed`, when given, gets the row as the placement
  // left it, or nothing when it wrote no row; `tempTaken`, whether the file
  // at `temppath` became the local file.
  bool finishdownload(const TransTaskItem& record, const std::string& temppath,
                      bool mayTakeTemp = false, std::optional<SyncFileItem>* placed = nullptr,
                      bool* tempTaken = nullptr);
  // Expect controllock held. The server re-read that apply_delfile asks for
  // an ignored path runs at the end of the commit, after the lock is released.
  void apply_delfile(const SyncFileItem& row);
  void apply_deldir(const SyncFileItem& row);
  // A folder the server deleted (its row in 6) that still holds local work
  // (an upload pending, or a file that is not as recorded) goes up again
  // with everything in it, as its commit would send it. Answers whether it
  // did; one without work is left to the commit. Expects controllock held.
  bool resendHoldingWork(const SyncFileItem& folder);
  // Whether the server moved the folder at `webpath`, or one above it, out
  // of every linked folder and the commit has not settled that yet: the
  // server still holds at the new place what the rows recorded here.
  // Expects controllock held.
  bool movedOutOfLinks(const std::string& webpath) const;
  // Whether the local item `p` (web path `w`), found through its row `r`
  // by letter case alone, is that item given a new letter case here: true
  // when that rename, sent as any local rename is, settled the item.
  bool respelledHere(const std::string& p, const std::string& w, const SyncFileItem& r);
  // A folder the server deleted (its row in 6) stands there again before
  // the commit settled the deletion: what lies below is settled now, as the
  // commit would have. Expects controllock held.
  void settleFolderBack(const SyncFileItem& folder);
  void update_parenttime(const std::string& webpath);
  // The same where the folder's local path is known already: the file just
  // placed in it resolved it, and resolving it again costs a look per name.
  void update_parenttime(const std::string& webpath, const std::string& local);
  // The folders above an item just come down, whose rows were made only to
  // hold it, stand here now as well: their rows are in sync.
  void settleFoldersMadeFor(const std::string& webpath);
  // Takes controllock; pushes local deletions, removes the local copies of
  // server deletions and ages the copy list. The server re-reads that these
  // steps ask for run after the lock is released.
  void commit();
  // The deletion pass of commit; the caller holds controllock.
  void check_syncdb_delete();
  // Marks a path for a fresh comparison with the server. Takes no lock.
  void reset_sync(const std::string& webpath, bool dir, bool overwrite);
  // reset_sync of every linked folder, then a full rescan.
  void resetall();

  // --- Library and entry permissions ----------------------------------------------------
  // Verdicts: 1 allowed, 2 refused, 0 undecided (no "permisson" list). The
  // bits' "file_sync" allows all. Read takes the bits; the others use
  // nPermissions.
  static int64_t checkFilePropertyForRead(const std::string& property, int64_t permission);
  // Whether another member holds the row's lock: the file stays read-only here.
  static bool lockedByOther(const SyncFileItem& row);
  int64_t checkFilePropertyForWrite(const std::string& property) const;
  int64_t checkFilePropertyForUpload(const std::string& property) const;
  int64_t checkFilePropertyForDelete(const std::string& property) const;
  // False when the folder ("" the library) or any folder below it refuses
  // reading by its own property; the library's read bit is not asked.
  bool checkCanDownloadForFolder(const std::string& webpath);
  // The signed-in user's effective right at a web path: the library's
  // "file_sync" grants all; else the nearest row (the path, then its
  // folders) whose property lists "permisson" decides; else the library bit.
  bool getFilePropertyForRead(const std::string& webpath);
  bool getFilePropertyForWrite(const std::string& webpath);
  bool getFilePropertyForUpload(const std::string& webpath);
  bool getFilePropertyForDelete(const std::string& webpath);
  // Makes the local copies under the web path writable or read-only: files
  // take `write`, each folder below its own write right; folders keep their
  // own flags and symbolic links are left alone.
  void setNormalFilePropertyLower(const std::string& webpath, bool write);

  // --- Local tree scan (sync/local) ---------------------------------------------------
  // Records every new, changed or re-appeared item below the local folder
  // (rows to 1, uploads queued), pausing now and then. Runs inside the
  // caller's hold of controllock when it has one, else takes it per entry.
  void scandir(const std::string& dir);
  // Marks rows whose local items are gone under every linked folder; a
  // linked folder found empty or missing while rows under it are in sync
  // (an unmounted disk) is left alone. Takes controllock per row; never call
  // it while holding it.
  void scandel();
  // Marks the rows below the folder whose local items are gone; nothing when
  // the folder, or a mount point above it, is a disk not mounted now. Takes
  // controllock per row.
  void mark_file_delete(const std::string& webpath);
  // The first pass's look at the disk: every linked folder walked, then the
  // rows whose local items are gone marked. The marking trusts what the walk
  // just met and looks on the disk only for rows the walk did not meet, so
  // the tree is walked once.
  void scanlinkAndMarkDeleted();
  // Tells the marking pass of scanlinkAndMarkDeleted that the walk met the
  // item of this web path on the disk. Safe from any thread.
  void sawLocally(const std::string& webpath);
  // The mount points below the links (remembered in the store); use under
  // controllock.
  MountPoints& mountPoints() { return mountPoints_; }

  // --- Linking and unlinking (sync/links) ----------------------------------------------
  // Scans every linked local folder, or the local side of one web path.
  void scanlink();
  void scanlink(const std::string& webpath);
  // Links the web path ("" the whole library) to the local folder
  // `fullpath` (made when missing) as a backup (1) or sync (2) link: a
  // folder row when the library has none, the link stored, a fresh sync of
  // the path (on the overwrite list with bOverWrite), the cache-mode
  // folders inside it switched off with their copies kept in the general
  // content cache, the folder watched and put in the favourites. Callers
  // run check_Link and check_dir_legecy first. An unsafe web path changes
  // nothing. Always true.
  bool add_link(const std::string& webpath, const std::string& fullpath, bool bOverWrite,
                int64_t type);
  // Unlinks the folder linked at exactly `webpath` (compared lower-cased):
  // favourite, watch, stored link and unfinished transfers go, the path is
  // read afresh. Nothing on disk is deleted.
  void remove_link(const std::string& webpath);
  // This manager stops being served by the watcher of the local folder.
  void removelink(const std::string& fullpath);
  // Whether a link or cache-mode folder of `type` (0 any, 1 backup, 2 sync,
  // 3 cache) may be set at the web path: status answer 0, or 10011 naming
  // the overlapping folder and its kind.
  std::string check_Link(const std::string& webpath, int64_t type);
  // False, with the clashing link's local folder in `linkpath`, when the
  // local folder equals, lies in or holds a linked folder (letter case
  // ignored); "" is always accepted (with `linkpath` emptied).
  bool check_dir_legecy(const std::string& path, std::string& linkpath) const;
  // One summary object per link, appended to `list` in link order.
  void getlinkpathjson(std::vector<JsonValue>& list);

  // --- Cache-mode folders (sync/links) ---------------------------------------------------
  // status != 0 switches the folder into cache mode (a new content
  // directory taking in the copies of those at or below it), 0 switches it
  // out (content directories, transfers and transfer records at or below it
  // gone). The manager is stopped meanwhile. Always true.
  bool set_cache(const std::string& webpath, int64_t status);
  // Copies every file below the local folder that still has the size and
  // time of its row into the general content cache, before the folder is
  // deleted. Symbolic links are not followed; nothing in the folder changes.
  void movetocache(const std::string& folder);

  // --- Folders being added from the computer (sync/operations/AddingFolders) ------------
  // Entries are kept lower-cased under adlock; none of these calls out.
  // Appends (webpath, adding) unless the same path is listed.
  void addadlist(const std::string& webpath);
  // Removes the first entry of the path.
  void deladlist(const std::string& webpath);
  // Whether the path's add is still to be waited for: an entry whose stop
  // was asked more than 30 s ago is removed and answers false.
  bool checkadlist(const std::string& webpath);
  // Whether the add of a folder holding the path goes on: false when the
  // first entry holding it was asked to stop, or when none holds it.
  bool checksubadlist(const std::string& webpath);
  // Asks the add of the path to stop; the time of the first request stays.
  void updateadlist(const std::string& webpath);

  // --- Adding local items from a page (sync/operations/AddFiles) ------------------------
  // Registers each item (frompath local, topath the destination web path)
  // and queues its upload; answers {"list":[...]} with the rows shown. The
  // first argument is not used.
  std::string gAddFile(const std::string& parent, const std::vector<MoveItem>& paths);
  // Queues the plain uploads of the local folder's tree under `webpath`;
  // false when the folder's add was asked to stop before the end. A folder
  // link leading back into the walk's own chain is skipped, not walked.
  bool AddUploadSubFiles(const std::string& webpath, const std::string& fullpath,
                         const std::string& parent);

  // --- Copy and move bookkeeping (sync/operations/MoveBookkeeping) ------------------------
  // Some item's destination lies inside its own source (byte comparison).
  static bool checksub(const std::vector<MoveItem>& items);
  // The live rows of every source subtree rewritten under its destination.
  std::vector<SyncFileItem> getfilelist(const std::vector<MoveItem>& items);
  // The live rows of one subtree under its new name, status 1.
  std::vector<SyncFileItem> getfilelistrename(const std::string& oldwebpath,
                                              const std::string& newwebpath);
  // Stores the rows (server time now) and, with `addtrans`, queues their
  // uploads from the content hash with `parent` ("" each row's own path).
  void addfile(std::vector<SyncFileItem>& rows, bool addtrans, const std::string& parent);
  // Marks each subtree deleted locally (7) and drops the links, cache-mode
  // folders, transfer records and running transfers at or under it. Local
  // files stay.
  void delfile(const std::vector<std::string>& webpaths);

  // --- Moves within the library (sync/operations/PageMoves) ------------------------------
  // Page items (source and destination web paths); answers a status answer,
  // "" for an empty list while online.
  std::string gMoveFile(const std::vector<MoveItem>& items);
  // A move the change feed reported. Expects controllock held.
  void receive_move(const std::string& oldwebpath, const std::string& newwebpath);
  // A folder whose rename or move the server refused as not found, its rows
  // dropped so that it comes down afresh where the server's move took it.
  void rememberFolderLetGo(const std::string& webpath, const std::string& identity);
  // A file made here met another member's item at its name before it went
  // up, and its row took on that item's identity (its upload will be the
  // item's next version). Until that upload lands the two are different
  // files: a move of theirs is not ours to follow. takeNameMet answers,
  // and forgets, whether `webpath` holds such a file with `identity`.
  void noteNameMet(const std::string& webpath, const std::string& identity);
  // The user renamed here the file of the server item `identity` as the
  // server no longer held it at the old name, and the file at `local` goes
  // up as new. See followRenamedCopy.
  void noteRenamedCopy(const std::string& identity, const std::string& local);
  void forgetNameMet(const std::string& webpath);
  bool takeNameMet(const std::string& webpath, const std::string& identity);
  // The identity a create answered for the row at `webpath`. A new item
  // this side made is remembered until the feed tells of it. The feed tells
  // in the server's order: an item not told yet when it tells a move of the
  // folder above was made after that move, in a folder the server made
  // again at the old name, and the move did not take it along.
  void takeCreatedIdentity(const std::string& webpath, const std::string& identity);
  // The entry's row when it was read for the note.
  std::optional<SyncFileItem> noteToldByFeed(const CompareItem& entry);
  bool madeHereUntold(const std::string& identity) const;
  // The file at `local` holds the content of `filehash`.
  static bool sameContentHere(const std::string& local, const std::string& filehash);
  void compareAtMoveTarget(const CompareItem& item, ViewList* views);
  bool settleSameMoveHere(const CompareItem& item, ViewList* views);
  bool followRenamedCopy(const CompareItem& item);
  void followServersCase(const CompareItem& item);
  bool bareFolderRow(const SyncFileItem& row) const;
  // Where a move target the feed names stands now, after this side's own
  // recent folder renames.
  std::string moveTargetNow(const std::string& webpath) const;
  // The folder's row stands for one made here at a name a rename of ours
  // freed, which the feed has told of neither yet.
  bool madeHereSinceRename(const SyncFileItem& folder) const;
  // The path below the new name of the item's folder, when this side renamed
  // that folder lately and its row stands there; empty otherwise.
  std::string belowRenamedFolder(const std::string& webpath) const;
  // Where the row of a deleted or moved entry stands now, after this side's
  // own recent folder renames.
  std::string entryPathNow(const CompareItem& item) const;
  // The row of an entry whose folder has no row here, found by the entry's
  // identity; the entry's own path when none stands elsewhere.
  std::string rowBelowFolderGoneHere(const CompareItem& item) const;
  // Where a fresh rename or move of this side's own took the item at the
  // path (or the folder above it); empty when none did or where unknown.
  std::string renamedHereTo(const std::string& webpath) const;
  // The feed's move entry is the echo of a move or rename this side made
  // lately (its rows went along then).
  bool ownMoveEcho(const CompareItem& entry) const;
  // The row a rename of this side's own carried away from a path the feed
  // still names by its old name; kNotFound status when there is none.
  SyncFileItem rowRenamedHere(const CompareItem& item) const;

  // --- Rename, delete and restore from a page (sync/operations) --------------------------
  // Page paths that isSafeEntryPath refuses are answered 10007 (a deletion
  // skips them) and change nothing.
  // Answers 0, 10000 / 10012 when another item holds the new path, or the
  // server's 403201; any other refusal is carried out as copy and delete.
  std::string gRenameFile(const std::string& oldwebpath, const std::string& newwebpath);
  // Always answers success; the server is told when online.
  std::string gDeleteFile(const std::vector<std::string>& webpaths);
  // The server deletion of one row and what its answer settles.
  void deletefileforserver(const SyncFileItem& row);
  // Answers 0, the server's code and text, or 10001 when no code came back.
  std::string gRecover(const std::vector<std::string>& webpaths);

  // --- Fields -------------------------------------------------------------------
  int64_t _nMountID() const { return nMountID_; }
  int64_t _nOrgID() const { return nOrgID_; }
  int64_t _nEntID() const { return nEntID_; }
  std::string _strMountName() const;
  void set_strMountName(std::string name);
  MountItem mountinfo() const;

  Syncdb& syncdb() { return *syncdb_; }
  LinkFolder& linkfolder() { return linkfolder_; }
  CaseTwins& caseTwins() { return caseTwins_; }
  CacheFolder& cachefolder() { return cachefolder_; }
  OverWrite& overwrite() { return overwrite_; }
  MarkGetFileList& markgetfilelist() { return markgetfilelist_; }
  LastFileEvent& lastRename() { return lastRename_; }

  std::atomic<bool> bScaned{false};
  std::atomic<bool> bNeedCompare{false};
  std::atomic<bool> bSpaceMax{false};
  std::atomic<bool> bFirstCompare{false};
  // A comparison pass of this manager is queued or running.
  std::atomic<bool> bInWork{false};
  // The current pass got a full feed page; another cycle is wanted at once.
  std::atomic<bool> bCompareHaveData{false};
  std::atomic<int64_t> nCompareCount{0};
  std::atomic<int64_t> nCompareDoneCount{0};
  // Monotonic clock seconds (platform::Clock) of the last gating reset.
  std::atomic<double> ftCompareDoneTime{0.0};
  // Monotonic clock seconds of the last "space full" answer.
  std::atomic<double> ftSpaceMaxTime{0.0};
  std::atomic<int64_t> nPermissions{0};
  // Server dateline of the last feed answer for the whole library.
  std::atomic<uint64_t> ullCompareTime{0};
  std::atomic<int64_t> nUpdateNum{0};
  // Reads of the change feed that went through to its end.
  std::atomic<uint64_t> nFeedReads{0};
  // Bit 1: an upload was queued in this feed pass; bit 2: a download.
  std::atomic<int64_t> nCallbackAction{0};

  bool bStart() const { return bStart_; }
  bool bOut() const override { return bOut_; }

  // A copy of the folders being added (for tests and diagnostics).
  std::vector<add_or_del_stx> adlist() {
    std::lock_guard lock(adlock_);
    return adlist_;
  }

 private:
  explicit SyncManager(const MountItem& mount);

  // Creation steps.
  void openStore();
  void initCursor();
  void initLinks(SyncCenter& center);
  void unlinkMissing(const LinkFolderNode& link);
  void initCaches();
  // The waiting moves, our recent renames and the names our moves left,
  // as the store kept them when the manager before this one last let go
  // of controllock.
  void restoreMoveNotes();
  // Writes them to the store when they changed since the last write; run
  // by unlock while controllock is still held, so writes keep its order.
  void saveMoveNotes();
  // A backup link the library's bits no longer feed (setpermisson).
  void dropBackupLink(const LinkFolderNode& link, const std::string& property);
  // The cache-mode folders at or below the web path leave the list and the
  // store; answers them.
  std::vector<CacheFolderItem> takeCachesAt(const std::string& webpath);
  // Drops the folder's child rows that only mirrored the server and that
  // its listing no longer names (sync/operations/FolderRows).
  void sweepUnlisted(int64_t folderId, const std::vector<CompareItem>& items);
  // The server side of gNewFile (sync/operations/NewFile).
  bool createOnServer(SyncFileItem& row, bool linked, uint64_t now);
  // InitTrans's test for an upload row of a backup link whose file left
  // here, the server's copy kept (sync/operations/TransferSubmission).
  bool leftBackupLink(const SyncFileItem& row, const std::string& local);
  // The read-only step of eventadd: true when the item is not taken in.
  bool readOnlyRefusesAdd(const std::string& p, const std::string& w, const SyncFileItem& r,
                          bool dir, uint64_t size, uint64_t t);
  // Renames and moves (sync/local/LocalMoves): whether a moved item's new
  // path is still synced; else the old row gets `mark` (true); the rows
  // following a move the server made; one retry sweep over a list.
  bool inScope(const std::string& path);
  bool leftScope(const std::string& oldpath, const std::string& newpath, int64_t mark);
  void moveRows(const std::string& wo, const std::string& wn);
  // A moved file whose size or time is not its row's is looked at as edited.
  void examineMoved(const std::string& path, const std::string& webpath);
  // The item at `path`, renamed or moved with its rows, is looked at there
  // as a renamed item is. True.
  bool settleMovedHere(const std::string& path);
  // The rows alone follow (the transfer records stay).
  void placeRows(const std::string& wo, const std::string& wn);
  // The store's move of the rows at or below `from` to `to`; the overwrite
  // marks there go along. False (nothing moved) when `to` is taken.
  bool moveStoredRows(const std::string& from, const std::string& to);
  // The waiting renames and moves at or below the local folder `from`
  // follow it to `to`.
  void followWaitingMoves(const std::string& from, const std::string& to);
  // After a folder's rows moved with its rename or move on the server.
  void followFolderHere(const std::string& from, const std::string& to);
  // Whether the retry of the rename of `path` to `fresh` meets, at the old
  // name, an item of another kind made there since (see eventadd).
  bool anotherKindLeftBehind(const std::string& path, const std::string& fresh, bool push);
  // Whether the folder at `path`, the old name of a folder whose rename
  // waited, was taken in as new, the server holding nothing there any more.
  bool takeInFolderServerLeft(const std::string& path);
  // An item made at `oldpath` while a rename or move from there waited,
  // once that entry settled, is taken in as new. `left` is the server
  // identity of the item that left (empty: unknown).
  void takeInMadeAtOldName(const std::string& oldpath, const std::string& left);
  // Whether the entry tells of the item that left its path by a settled
  // rename or move here, while the row there stands for an item made at
  // the name since. A deletion or move of it forgets the note.
  bool toldOfItemThatLeft(const CompareItem& item, const SyncFileItem& row, bool forget);
  // A rename or move of the file at `path` (web path `webpath`) that had
  // to wait reached the server at last: no other member's lock holds it.
  void lockGoneWithWait(const std::string& path, const std::string& webpath);
  // The item at `newpath` goes up as new in place of the row `old`'s, which
  // the server no longer holds where the rename or move named it: as
  // eventadd, and the mode the old item's lock left on the file goes.
  bool addInPlaceOf(const SyncFileItem& old, const std::string& newpath);
  // The same for the folder at `newpath`, whose old rows at web path `wo`
  // are let go first.
  bool addFolderInPlaceOf(const std::string& wo, const std::string& newpath);
  // The files below web path `wo` that carry another member's lock, taken
  // before the folder's rows go; then, its new item at local path `fresh`
  // taken in, their new rows drop the mode those locks left.
  std::vector<SyncFileItem> lockedFilesBelow(const std::string& wo);
  void dropLockModesBelow(const std::vector<SyncFileItem>& locked, const std::string& wo,
                          const std::string& fresh);
  // The files below web path `wo` whose row waits for another member's
  // version to come down.
  std::vector<SyncFileItem> editsOfOthersBelow(const std::string& wo);
  // The file at `path` stands for an item of its own, no longer for the
  // row `old`: the mode another member's lock on `old` left on it goes,
  // unless the row at `path` carries such a lock itself.
  void dropLockModeOf(const SyncFileItem& old, const std::string& path);
  // A new row was taken in for the file at `path`, where a rename or move
  // here still waits to bring the item of another row.
  void newItemAtWaitingTarget(const std::string& path);
  // The user's rename or move of the item at web path `wo` to the local
  // path `newlocal` is taken in: the lock reports that found none of its
  // files (see followLock) reach them where they stand now.
  void placeMissedLocks(const std::string& wo, const std::string& newlocal);
  // A rename or move of the item of row `ro` from `oldpath` to `newpath`
  // (web path `wn`) that the server answered "not found": true, with the
  // rows moved, when the server holds the item at the new path already. A
  // file is read again there, and only when the local one is as the row
  // last saw it; a folder must be the row's own (its identity).
  bool movedThereAlready(const SyncFileItem& ro, const std::string& wn, const std::string& oldpath,
                         const std::string& newpath);
  bool folderMovedThereAlready(const SyncFileItem& ro, const std::string& wn,
                               const std::string& oldpath, const std::string& newpath);
  // Whether the row at a move's new path `wn` is a new file the walk of a
  // folder took in ahead of the move of `ro` there, with nothing of it on
  // the server yet: true, with that row and its upload dropped.
  bool takenInAheadOfMove(const SyncFileItem& ro, const std::string& wn);
  // A waiting rename of the file of row `ro` (web path `wo`) to `newpath`
  // (web path `wn`), whose file the server moved meanwhile into a folder
  // deleted here: true once the server's file has the new name and place,
  // false while the server cannot take it yet, nothing when the folder was
  // not deleted here or a name on the way is taken there.
  std::optional<bool> renameOutOfFolderDeletedHere(const SyncFileItem& ro, const std::string& wo,
                                                   const std::string& wn,
                                                   const std::string& newpath);
  // A waiting rename of the file of row `ro` from `oldpath` (web path `wo`,
  // where the server moved it meanwhile) to `newpath` (web path `wn`), whose
  // file went on from there by a move here waiting behind it: true once
  // that move names the server's file, under the new name where it can,
  // false while the server cannot take the rename yet, nothing when no
  // move here took the file on.
  std::optional<bool> renameAheadOfMoveOn(const SyncFileItem& ro, const std::string& oldpath,
                                          const std::string& wo, const std::string& wn,
                                          const std::string& newpath);
  // The marking pass (sync/local/SyncManagerScan): one listed row, and a
  // row whose local item is gone (true: fetch it again from the server).
  // What the marking pass does below one listed row.
  enum class MarkBelow { Nothing, Enter, EnterAfterDiskLook };
  void markGoneBelow(const std::string& webpath);
  MarkBelow markGone(const SyncFileItem& listed);
  bool seenLocally(const std::string& webpath);
  bool markMissing(const SyncFileItem& row);
  // The local path where the row of the item that left `path` still
  // stands: the rename or move here of a folder above it waits for the
  // server, which keeps its rows at the folder's old path. "" when there
  // is none, or an item stands at that path again.
  std::string rowBehindWaitingMove(const std::string& path);
  // The local path where the engine's own move from `path` put an item
  // whose row stands there while nothing does any more: "" when there is
  // none.
  std::string ownMoveTargetGone(const std::string& path);
  // The rows below a folder whose rename found it here again.
  void markLeftWithRename(const std::string& folder);
  void retryMoves(std::vector<movefile_stx> MoveLists::*list,
                  bool (SyncManager::*handler)(const std::string&, const std::string&, bool),
                  bool dueOnly = false);

  // Parts of receive_add (sync/server/ServerAddDecision).
  struct AddPlace;
  AddPlace placeEntry(const CompareItem& item, const SyncFileItem* known = nullptr);
  bool followKnownEntry(const CompareItem& item);
  // A new item told at the name of another the server deleted, whose row
  // stands there still (its deletion waiting for the commit, or its edit
  // here going up as new): that deletion is settled, an edit kept aside.
  // Answers whether the row went.
  bool settleDeletedItemAtName(const CompareItem& item, const AddPlace& place);
  // Makes the local folder to take an item followed to `webpath` (local
  // path `local`) when the server's folder there is known to the store.
  bool folderToFollowInto(const std::string& webpath, const std::string& local);
  void checkEntryPermissions(const CompareItem& item, const AddPlace& place);
  std::optional<SyncFileItem> addNewRow(const CompareItem& item, AddPlace& place,
                                        ViewList* views);
  std::optional<SyncFileItem> updateRow(const CompareItem& item, AddPlace& place,
                                        ViewList* views, bool checkhotfile, bool comparenow);
  void meetLocalCopy(SyncFileItem& row, const std::string& local);
  // Whether a new entry at a path this client has just renamed away from is
  // that rename's echo, not another member's new item at the freed name.
  // `renamed`: the renamed item's identity the rename recorded (empty: not known);
  // `echoed`: the feed has told the rename itself already.
  bool isRenameEcho(const CompareItem& item, const std::string& movedTo,
                    const std::string& renamed, bool echoed) const;
  // Whether the entry is the item renamed away from its path (by the
  // identity `renamed` it had then), and the row at `movedTo` another item
  // since. Not once the feed has told the rename (`echoed`).
  bool renamedItemMovedOn(const CompareItem& item, const std::string& movedTo,
                          const std::string& renamed, bool echoed) const;
  // Our upload of the row's file was still out at its path when the feed
  // told of the server's move (`entry`) of its item away from there: the
  // finish may yet make a new file of our content at that path.
  void noteUploadOutAtMove(const CompareItem& entry, const SyncFileItem& row);
  // The finish of our upload of `content` made a file at `webpath`, which
  // the item known by `identity` had left (see noteUploadOutAtMove).
  void noteSentCopyLeftBehind(const std::string& webpath, const std::string& identity,
                              const std::string& content);
  // Whether a new entry is such a file (see noteUploadOutAtMove): our
  // content, made at the name the item had left, while the item, followed
  // here, still holds that content. Answers once for each noted path.
  bool sentCopyLeftBehind(const CompareItem& item, const AddPlace& place);
  // Whether the folder entry tells of the folder our own rename or move
  // took from its path, before that call was told, while `row` there is
  // another folder made at the name since.
  bool ownMovedFolderBeforeItsEcho(const CompareItem& item, const SyncFileItem& row) const;
  // Whether the server identities prove a new entry at a path renamed away
  // from to be the item that rename took to `movedTo`.
  bool isRenamedItem(const CompareItem& item, const std::string& movedTo,
                     const std::string& renamed) const;
  // An entry at a name renamed here that carries a lock change of the
  // renamed file: followed at the row's new path.
  void followLockBeforeRename(const CompareItem& item, const std::string& movedTo);
  // An entry at a name renamed here that is newer content of the renamed
  // item: compared at the row's new path.
  void compareEditBeforeRename(const CompareItem& item, const std::string& movedTo,
                               ViewList* views);
  void followLock(const CompareItem& item, const AddPlace& place);
  // The server's content of a backed-up file it moved while an upload of
  // the file waited here: the upload, left reading the file at its old
  // place, goes, and the file there goes up as new. Answers whether it did.
  bool meetEditLeftBehind(const CompareItem& item, const AddPlace& place);
  void queueAfterComparison(SyncFileItem& row, const AddPlace& place, bool checkhotfile);
  void addParentViews(const std::string& webpath, ViewList* views) const;

  // Cases of compare_data (sync/server/LocalComparison).
  void compareUnchanged(SyncFileItem& row, const CompareItem& item, const std::string& local,
                        bool backup);
  void compareChanged(SyncFileItem& row, const CompareItem& item, const std::string& local,
                      uint64_t size, uint64_t mtime, bool backup);
  void compareMissing(SyncFileItem& row, const CompareItem& item, const std::string& local,
                      bool backup, bool comparenow);
  void setLocalTimes(SyncFileItem& row, const std::string& local, uint64_t created,
                     uint64_t modified);

  // Parts of finishdownload and the server deletions (sync/server).
  // The answer of finishdownload once controllock is held; `announce` gets
  // the row to tell the pages about after the lock is released.
  bool placeDownload(const TransTaskItem& record, const std::string& temppath,
                     bool mayTakeTemp, std::optional<SyncFileItem>& announce, bool& tempTaken);
  // The same for a download into a cache-mode folder, whose content only
  // the content cache keeps.
  bool keepCachedDownload(const TransTaskItem& record, const std::string& temppath,
                          const std::string& contentDir, std::optional<SyncFileItem>& announce);
  bool parentDeleted(const SyncFileItem& row);
  bool editedSince(const SyncFileItem& row, const FileStamp& now);
  // What a local folder the server deleted holds besides what its rows
  // recorded.
  enum class LocalHolding { kRecorded, kRecordedAndIgnored, kWork };
  LocalHolding localHolding(const std::string& folder);
  // `keepWaiting`: a file whose row waits to go up stays, however it matches.
  bool removeRecordedFiles(const std::string& folder, bool keepWaiting = false);
  void forgetRowsWithNothingHere(const std::string& folder);
  // A folder the server deleted while it held local work goes up again.
  void resendFolder(const SyncFileItem& folder);

  // Parts of the transfer completions (sync/operations).
  // False, having done nothing, when the upload's row is gone.
  bool completeSyncUpload(const TransTaskItem& task);
  // Commits a finished upload of a file whose folder moved while it went
  // up at the path the server made it at, when that is still its place.
  bool followSentCopy(const TransTaskItem& task, SyncFileItem& row);
  void publishCommittedUpload(const TransTaskItem& task, SyncFileItem& row,
                              const std::string& webpath);
  void commitSyncUpload(const TransTaskItem& task, SyncFileItem& row);
  void finishNonSyncUpload(const TransTaskItem& task, SyncFileItem& row);
  void queueCreatedFromHash(const TransTaskItem& task, SyncFileItem& row, bool download);
  void finishOpenedUpload(const TransTaskItem& task, SyncFileItem& row);
  void applyReadOnlyRule(const SyncFileItem& row, const std::string& local, bool lockOnly);
  void refusedSyncUpload(const TransTaskItem& task);
  // The server lacks the folder that the item here at `webpath` needs:
  // true when it goes up again (the item waits for it meanwhile).
  bool remakeMissingFolder(const std::string& webpath);
  // `event` to the windows showing the folder of `webpath`.
  void sendToViews(const std::string& webpath, const PageEvent& event) const;

  // Page operations (sync/operations): the linked and cache-mode folders at
  // or under a path follow a move or rename, with their records; or they
  // go (favourites, watches, records, content directories).
  void renameFoldersAt(const std::string& oldwebpath, const std::string& newwebpath);
  void dropFoldersAt(const std::string& webpath);
  // Repeats asking the add of the path to stop until it has (at most about
  // 30 s after the first request, on the injectable clock).
  void waitForAddToStop(const std::string& webpath);
  // The copy-and-delete rename and one item's copy-and-delete move.
  void renameByCopy(const std::string& oldwebpath, const std::string& newwebpath,
                    const std::string& oldlocal, const std::string& newlocal, uint64_t now);
  void moveByCopy(const MoveItem& item);
  // One item of an online page move; the item's answer.
  std::string moveOnServer(const MoveItem& item);
  // What became of the local item of a move the change feed reported.
  enum class LocalFollow { kStayed, kMoved, kLeftBehind, kSetAside };
  // The rows and local item of a move the change feed reported, both
  // places lying in linked folders. kLeftBehind: the local item could not
  // follow (its new folder is missing here, say) and has no row any more.
  // kSetAside: so, and it went to the Trash, holding nothing the server
  // lacks.
  LocalFollow followServerMove(const std::string& oldwebpath, const std::string& newwebpath,
                               const std::string& oldlocal, const std::string& newlocal);
  // A folder that could not follow the server's move onto a folder made
  // here: what it holds goes into that folder, when no name there clashes
  // with it (letters compared without regard to case), and the emptied
  // folder goes. False, with nothing moved, when that is not the case.
  bool mergeIntoFolderHere(const std::string& oldlocal, const std::string& newlocal);
  // Makes the local folder a followed move goes into, when the server made
  // it and its download has not made it here yet.
  void makeFolderAwaitingDownload(const std::string& webpath, const std::string& local);
  // A file row whose local item left by a move (its own or its folder's)
  // still waiting for the server.
  bool movedAwayHere(const std::string& webpath, const std::string& local);
  // A file taken along by its folder's move or rename here, still waiting
  // for the server, which moved the file itself out of that folder
  // meanwhile: the file here goes from where the folder took it to the
  // server's new place, and its rows with it. False, with nothing moved,
  // when that is not the case.
  bool followOutOfWaitingFolder(const std::string& oldwebpath, const std::string& newwebpath,
                                const std::string& oldlocal, const std::string& newlocal);
  // A file whose own move or rename here waits for the server, which moved
  // it meanwhile: its rows follow the server, and the waiting entry names
  // the file at the server's new place. False when that is not the case.
  bool carryWaitingMove(const std::string& oldwebpath, const std::string& newwebpath,
                        const std::string& oldlocal, const std::string& newlocal);
  // A file at the old path of a file whose own move or rename here waits,
  // which the server moved meanwhile: the file here is another one and
  // stays; the rows and the waiting entry follow the server. False, with
  // nothing moved, when that is not the case.
  bool carryWaitingMovePastNewFile(const std::string& oldwebpath, const std::string& newwebpath,
                                   const std::string& oldlocal, const std::string& newlocal);
  // The upload records that moved with a followed item read its file from
  // the new local place.
  void moveUploadSources(const std::string& newwebpath, const std::string& oldlocal,
                         const std::string& newlocal);
  // A folder the feed moved already has its row at the new path: the rows
  // still under the old path follow it to their new places.
  void followRowsLeftBehind(const std::string& oldwebpath, const std::string& newwebpath);
  // A file row left under the old path with other content than the row at
  // its new place: that content is compared at the new place.
  void compareLeftBehindEdit(const SyncFileItem& left, const SyncFileItem& there);
  // Synced rows at or under the path whose local copies are missing are
  // fetched again. `askFirst`: a folder the server knows by an identity is
  // fetched only once the server says it holds that folder there.
  void fetchMissingCopies(const std::string& webpath, bool askFirst = false);
  // The answer for a folder row waiting on that word: its download, or
  // without a folder of that identity at its path, the row with all below.
  void fetchFolderIfThere(const std::string& webpath, const std::string& property,
                          const std::string& identity);
  // The server time and member of the file another member moved to
  // `webpath`, taken into its row while the row is in sync with that very
  // content (timesOfMovesByOthers_).
  void takeTimeOfMove(const std::string& webpath);
  // The item stayed at `oldlocal` when the server moved it to `newwebpath`:
  // the uploads that went along with its rows, still reading from there,
  // are dropped, and their rows settled at the new place. `newOnly`: only
  // those of items the server never had (rows without an identity). Gives
  // the local paths of the items whose rows went with their uploads.
  std::vector<std::string> dropUploadsLeftBehind(const std::string& newwebpath,
                                                 const std::string& oldlocal,
                                                 bool newOnly = false);
  // The items below the server's move to `newwebpath` made here after that
  // move (see takeCreatedIdentity) lose the rows and transfers that went
  // along; gives their local paths, still at `oldlocal`, to be taken in again.
  std::vector<std::string> dropMadeSinceMove(const std::string& newwebpath,
                                             const std::string& oldlocal);
  // The files left at `oldlocal` that another member's lock at the server's
  // new place made read-only are writable again, as the right there allows.
  void releaseLocksLeftBehind(const std::string& oldwebpath, const std::string& newwebpath,
                              const std::string& oldlocal);
  // An item leaving the folder in cache mode whose copies lie in `content`:
  // its downloads into that directory are stopped and dropped.
  void dropContentCopies(const std::string& oldwebpath, const std::string& content);
  // The item at `oldlocal` left it here with no row at its web path
  // `webpath`: uploads that a backup link's rows took to another member's
  // new place of it, still reading it there, are dropped as above.
  void dropUploadsOfItemGone(const std::string& webpath, const std::string& oldlocal);
  // After a failed move of the local item: true when a file of its own
  // stood at the target and was recorded as a local edit to upload.
  bool keepFileAtMoveTarget(const std::string& newwebpath, const std::string& oldlocal,
                            const std::string& newlocal);
  // After a failed move of the local file: true when it held nothing the
  // server lacks (what `row`, the moved item's, recorded) and went to the
  // Trash rather than up again as new.
  bool setAsideServersCopy(const std::string& newwebpath, const std::string& oldlocal,
                           const SyncFileItem& row);
  void applyServerRename(const std::string& oldwebpath, const std::string& newwebpath,
                         const std::string& oldlocal, const std::string& newlocal);
  void deleteOne(const SyncFileItem& row);
  // One item of gAddFile: its page form when the answer lists it.
  std::optional<JsonValue> addOne(const MoveItem& item);
  // A folder added by plain upload: listed as being added, its folder task
  // recorded and its background add started.
  void startFolderAdd(const std::string& webpath, const std::string& local);
  // The row and upload record of one item met by AddUploadSubFiles.
  void addSubItem(const std::string& webpath, const std::string& local, const std::string& parent);

  // One row of the deletion pass; false when the pass must end here.
  bool settleDeletion(const SyncFileItem& listed);
  // A server re-read asked for by a holder of controllock, run once the
  // holder has released it (compare_now takes the lock itself). With
  // `fetch`, the folder row waiting at `webpath` for the folder `identity`
  // is fetched only once the server shows it there (fetchFolderIfThere).
  void deferCompareNow(const std::string& webpath, bool dir, const std::string& property,
                       const std::string& identity = {}, bool fetch = false);
  // Folders let go below `oldwebpath`: re-read where the server's move put them.
  void fetchFoldersLetGo(const std::string& oldwebpath, const std::string& newwebpath);
  // A pending move whose old local path contains `local`.
  bool removelistTouches(const std::string& local);
  // A pending rename whose retry takes a synced file out of the local
  // folder `local` on the server.
  bool renameTakesFileOut(const std::string& local);

  const int64_t nMountID_;
  const int64_t nOrgID_;
  const int64_t nEntID_;

  std::atomic<bool> bStart_{false};
  std::atomic<bool> bOut_{false};

  mutable std::mutex fieldsMutex_;
  std::string strMountName_;  // guarded by fieldsMutex_
  MountItem mountinfo_;       // guarded by fieldsMutex_

  // Taken only through lock() / try_lock(), never directly: holdsControllock
  // must see every holder.
  std::mutex controllock_;
  std::atomic<std::thread::id> controlOwner_{};  // the holder of controllock_
  mutable std::mutex outboxMutex_;
  // Page events of the holder of controllock_, sent by unlock().
  mutable std::vector<std::function<void()>> outbox_;  // guarded by outboxMutex_
  std::unique_ptr<Syncdb> syncdb_;  // never null after creation
  LinkFolder linkfolder_;
  CacheFolder cachefolder_;
  OverWrite overwrite_;
  MarkGetFileList markgetfilelist_;
  LastFileEvent lastRename_;

  std::shared_mutex serverPathsMutex_;

  mutable std::mutex listsMutex_;
  MoveLists movelists_;  // guarded by listsMutex_: renamelist, removelist
  // The new path of the waiting rename or move a retry is settling now
  // (controllock held); "" outside a retry.
  std::string settlingMoveTo_;
  // The entry being retried was kept over a restart and not retried since
  // (controllock held); false outside a retry.
  bool retryingKeptMove_ = false;
  CopyList copylist_;    // guarded by listsMutex_
  struct DownloadBase {
    std::string serverHash;  // the version the download brings
    FileStamp copy;          // the local file it is to replace
  };
  std::map<std::string, DownloadBase> downloadBases_;  // guarded by listsMutex_
  // Rows (web paths) whose file noteEditBehindMove found edited; they speak
  // while the row waits for a download, until it is weighed again.
  std::set<std::string> editedBehindMove_;  // guarded by listsMutex_
  // The lock reports that found no local file to set the mode of, by the
  // file's lower-cased web path. Guarded by listsMutex_.
  struct MissedLock {
    std::string webpath;
    bool byOther = false;  // another member holds the lock
  };
  std::map<std::string, MissedLock> missedLocks_;
  std::set<std::string> refusedEditsLater_;  // local paths; guarded by listsMutex_
  struct KeptEdit {
    FileStamp stamp;
    std::string copy;
  };
  std::vector<KeptEdit> refusedEditsKept_;  // guarded by listsMutex_
  // Folders let go, by web path, with the identity the server knows them by.
  std::map<std::string, std::string> foldersLetGo_;  // guarded by listsMutex_
  // Names a settled rename or move here left, where the user made a new
  // item meanwhile: lower-cased web path to the identity of the item that
  // left (see toldOfItemThatLeft).
  std::map<std::string, std::string> namesLeft_;  // guarded by listsMutex_
  // What the store holds of the waiting moves and names left, and of our
  // renames as of revision notedRenames_ of lastRename_. Guarded by
  // controllock_.
  std::vector<MoveNote> notedWaiting_;
  std::vector<MoveNote> notedSent_;
  uint64_t notedRenames_ = 0;
  bool notesToWrite_ = false;  // written whether changed or not
  // Files met by name (see noteNameMet): lower-cased web path to identity.
  std::map<std::string, std::string> namesMet_;  // guarded by listsMutex_
  // Edits of deleted items going up as new (see noteEditOfDeletedItem), by
  // lower-cased web path.
  std::set<std::string> editsOfDeletedItems_;  // guarded by listsMutex_
  // Files renamed here from a name their item had left on the server (see
  // noteRenamedCopy): identity to local path.
  std::map<std::string, std::string> renamedCopies_;  // guarded by listsMutex_
  // Identities of items made here the feed has not told yet,
  // and those it told before the create's answer was read.
  IdentitySet madeHereUntold_;  // guarded by listsMutex_
  IdentitySet toldBeforeMade_;  // guarded by listsMutex_

  std::mutex adlock_;
  std::vector<add_or_del_stx> adlist_;  // guarded by adlock_

  struct DeferredCompare {
    std::string webpath;
    bool dir = false;
    std::string property;
    std::string identity;
    // A folder row waits for this answer to be fetched (fetchFolderIfThere).
    bool fetch = false;
  };
  std::vector<DeferredCompare> deferredCompares_;  // guarded by controllock_
  // Files another member moved, by their new paths: the feed tells of a
  // move with the item as it stood before, so the row never learns the
  // server time the move gave it, and a later entry of the same content (a
  // lock set or let go) read as that member's edit. Asked for after the pass.
  std::vector<std::string> timesOfMovesByOthers_;  // guarded by controllock_
  // Uploads out at a file's path when the feed told of the server's move of
  // its item (noteUploadOutAtMove), by the lower-cased path: the moved
  // item's identity and the content sent.
  struct UploadOutAtMove {
    std::string identity;
    std::string content;
  };
  std::map<std::string, UploadOutAtMove> uploadsOutAtMove_;  // guarded by controllock_
  // Web paths of items the server moved out of every linked folder, until
  // their rows no longer wait for the commit to settle it. Kept as the
  // server spelt them: the store's lookup folds ASCII letters only, and a
  // path lowered by Unicode's rule found no row there, and a deletion pass
  // that left the folder for a later one dropped the note.
  std::set<std::string> movedOutOfLinks_;           // guarded by controllock_
  MountPoints mountPoints_;                         // guarded by controllock_
  CaseTwins caseTwins_;

  // Web paths the walk of scanlinkAndMarkDeleted met on the disk; none
  // outside it.
  std::mutex sightingsMutex_;
  std::optional<PathSightings> sightings_;  // guarded by sightingsMutex_
};

}  // namespace nb
