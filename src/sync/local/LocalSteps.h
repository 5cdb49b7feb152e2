#pragma once
// The steps the local event handlers and the local tree scan share: which
// local paths count, how an item is measured, how rows are made for what
// the user added, and how transfers, pages and the compare cycle are told.
//
// Every step that touches rows expects the caller to hold the manager's
// controllock (ControlHold gives it where the caller may not).

#include <cstdint>
#include <optional>
#include <string>

#include "stores/syncdb/SyncFileItem.h"

namespace nb {

class SyncManager;
class Syncdb;

namespace local {

// Holds controllock for a scope unless the calling thread already holds it
// (a scan reached from an event handler runs inside the handler's hold).
class ControlHold {
 public:
  explicit ControlHold(SyncManager& manager);
  ~ControlHold();
  ControlHold(const ControlHold&) = delete;
  ControlHold& operator=(const ControlHold&) = delete;

 private:
  SyncManager& manager_;
  const bool taken_;
};

// The ignore rules on an absolute local path, read from below the linked
// folder that holds it (the linked folder's own path never decides).
bool ignoredLocal(SyncManager& manager, const std::string& path);
// The ignore rules on a web path of the library.
bool ignoredWeb(const std::string& webpath);

// When the last name begins or ends with a space, the item is renamed on
// disk without them; answers the path to go on with (the new one, even when
// the rename failed, as the rest of the step expects).
std::string fixSpaces(const std::string& path);

// A symbolic link that is not a link to a folder (to a file, or dangling):
// never synced, as the upload would send the target while the row keeps
// the link's own size and time.
bool isFileLink(const std::string& path);
// A link to a folder that is the item's own folder or one above it:
// walking it would never end.
bool leadsToAncestor(const std::string& path);

// Whether the local item at `path` is the one the row recorded: a folder
// for a folder row, a file with the row's size and time for a file row.
bool recordedByRow(const std::string& path, const SyncFileItem& row);
// The row was found for the local `webpath` only through letter case, and
// its own item was deleted here: the item at `webpath` is a twin of the
// deleted one, not its return. It is taken up as new once the deletion
// reached the server; never as a new version of the deleted item.
bool twinOfDeletion(const SyncFileItem& row, const std::string& webpath);
// The local item at `path` was found for the row (in sync, or waiting to
// go up) only through letter case, the row's own spelling is gone from the
// folder, and the item is not the one the row recorded: a twin left beside
// the row's item deleted while no event told of it, not that item given a
// new letter case. A file is the row's when its size and time are; a
// folder when it holds one of the row's folder's items as recorded, or is
// empty as the row's folder was. A twin's content is never the row's
// item's; the row's spelling counts as deleted.
bool twinBesideGoneItem(Syncdb& db, const std::string& path, const SyncFileItem& row);

// The row was found for the local item at `path` (web path `webpath`) only
// through letter case, and another local name of the same item, differing
// only in letter case, is the one the row stands for: the item at `path`
// stays here, never synced, as its content would replace the row's item on
// the server. An item without a row is judged by the nearest folder above
// that has one. An item that has just left `path` (renamed, moved or
// deleted) is judged as it stood there: a twin leaving takes nothing of the
// row's item with it. Reads the folders where the spellings differ.
bool skippedCaseTwin(SyncManager& manager, const std::string& path, const std::string& webpath,
                     const SyncFileItem& row);

// Size as rows keep it: 0 for a folder.
uint64_t itemSize(const std::string& path, bool dir);

// A row for a local item the user added: status 1, no content hash yet, the
// signed-in user as last editor. nUpID is left for the caller. `created`,
// when given, is the item's birth time as a look just taken read it; else
// the item is looked at for it. Given to addLocalRow, it also tells that
// the look found the item at `path`, from where its upload reads.
SyncFileItem newLocalRow(const std::string& webpath, const std::string& path, bool dir,
                         uint64_t size, uint64_t lasttime,
                         std::optional<uint64_t> created = std::nullopt);

// newLocalRow stored with its parent id and its upload queued. A folder
// above it without a row, strictly inside a link, is the user's own too (its
// event may come later in the batch than what it holds): it gets such a row
// first, its upload queued before what it holds, where the server-only row
// that stands for a parent the server never listed would keep it from the
// server for good.
SyncFileItem addLocalRow(SyncManager& manager, const std::string& webpath, const std::string& path,
                         bool dir, uint64_t size, uint64_t lasttime,
                         std::optional<uint64_t> created = std::nullopt);

// The transfer queue, each followed by a reload of that transfer list.
void queueUpload(SyncManager& manager, const SyncFileItem& row, const std::string& path);
void queueDownload(SyncManager& manager, const SyncFileItem& row, const std::string& path);
// queueDownload, unless the row's download already waits in the store.
void keepDownloadQueued(SyncManager& manager, const SyncFileItem& row, const std::string& path);
// "reget" to the pages following the upload list.
void regetUploads();
// Running transfers at and below the web path are dropped.
void dropTransfers(const SyncManager& manager, const std::string& webpath);

// "UpdateFileList" to the windows showing exactly that folder.
void tellFolder(const SyncManager& manager, const std::string& webfolder);
// The next compare pass pulls at once and the centre starts a cycle now.
void askCompare(SyncManager& manager);

// A row whose parent id names no row any more gets the id of its parent
// folder's row, with every other row that carries the stale id.
void repairParent(SyncManager& manager, const SyncFileItem& row);

}  // namespace local
}  // namespace nb
