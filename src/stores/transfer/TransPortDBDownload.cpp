// The download queue of the transfer store.

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "foundation/sqlite/FMDatabase.h"
#include "foundation/sqlite/FMResultSet.h"
#include "stores/common/SqlGuardedUpdate.h"
#include "stores/common/SqlSubtree.h"
#include "stores/transfer/TransPortDB.h"

namespace nb {

namespace {

// Keeps the rows of the Download table: it queues a download, records its progress, looks it up
// and deletes it. Add_Download finds a row by library, web path and full path together; later
// calls address it by id, by path or by content hash. One web path can therefore have several
// rows, one for each local target. Status 4 is a finished row, and the conditions written here use
// it to separate live work from history. Much of the rest goes straight to the queue object
// downloads_, which checkTask also counts from when it decides whether a folder task is done.
constexpr std::string_view kUnfinishedDownloadsOfHash = "where filehash = ? and status <> 4";

// The part of an existing row that Add_Download needs to choose between resuming, restarting and
// staying stopped.
struct QueuedRow {
  std::int64_t id = 0;
  std::int64_t status = 0;
  std::uint64_t offset = 0;
};

// Looks for the row with the same library, web path and full path. All three must match, so the
// same remote file saved to a second place gets a row of its own.
std::optional<QueuedRow> findDownload(FMDatabase& db, const TransportItem& item) {
  auto rows = db.executeQuery(
      "select id, status, offset from Download "
      "where mountid = ? and webpath = ? and fullpath = ? limit 1",
      {item.nMountid, item.strWebpath, item.strFullpath});
  // A failed query gives the same answer as no match, and Add_Download then goes on to insert.
  if (!rows || !rows->next()) return std::nullopt;
  QueuedRow row{rows->longForColumn("id"), rows->longForColumn("status"),
                static_cast<std::uint64_t>(rows->longForColumn("offset"))};
  // The values are already copied into row, so the result set can be closed before Add_Download
  // writes through the same connection.
  rows->close();
  return row;
}

}  // namespace

// Lookup and write share one inDatabase block. For a row that already exists, item.ullOffset is
// overwritten with the offset to resume from, so the caller should read it after the call; for a
// new row the item is left as passed.
void TransPortDB::Add_Download(TransportItem& item) {
  inDatabase([&](FMDatabase& db) {
    const auto row = findDownload(db, item);
    if (!row) {
      db.executeUpdateRetry(
          "insert into Download(mountid, webpath, fullpath, filehash, filesize, dir, status, "
          "offset, actlast, expand, sync, stat, errornum, errormsg) "
          "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, '')",
          {item.nMountid, item.strWebpath, item.strFullpath, item.strFilehash, item.ullFilesize,
           item.bDir, item.nStatus, item.ullOffset, item.ullActlast, item.nExpand, item.bSync,
           item.nStat});
      return;
    }
    // A finished row is queued afresh; any other keeps its progress, and a
    // stopped one stays stopped until the user starts it. The paths match
    // without regard to letter case, but the file lands at the spelling the
    // caller names now: kept from an item once spelt otherwise, it came down
    // beside the local file under the old name.
    item.ullOffset = row->status == kTransFinished ? 0 : row->offset;
    // Only the row keeps the stopped state; item.nStatus is not changed. A row stopped at offset
    // 4096 and added again as waiting stays stopped at 4096, while the caller's item still says
    // waiting. A finished row with that offset takes the caller's status and restarts at 0.
    const std::int64_t status = row->status == kTransStopped ? kTransStopped : item.nStatus;
    // The library is not among the columns set, since the lookup has already matched it. The error
    // number and text are cleared, so a failed download that is added again starts without its old
    // error.
    db.executeUpdateRetry(
        "update Download set webpath = ?, fullpath = ?, filehash = ?, filesize = ?, dir = ?, "
        "status = ?, offset = ?, actlast = ?, expand = ?, sync = ?, stat = ?, errornum = 0, "
        "errormsg = '' where id = ?",
        {item.strWebpath, item.strFullpath, item.strFilehash, item.ullFilesize, item.bDir, status,
         item.ullOffset, item.ullActlast, item.nExpand, item.bSync, item.nStat, row->id});
  });
}

void TransPortDB::Update_DownloadStart(std::int64_t id) { downloads_.start(id); }

void TransPortDB::Update_DownloadStartActlast(std::int64_t id) { downloads_.startActlast(id); }

void TransPortDB::Update_DownloadStatus(std::int64_t id, std::int64_t status) {
  downloads_.setStatus(id, status);
}

void TransPortDB::Update_DownloadNormal(std::int64_t id, std::uint64_t offset) {
  downloads_.normal(id, offset, 0);
}

void TransPortDB::Update_DownloadStop(std::int64_t id, std::uint64_t offset) {
  downloads_.stop(id, offset);
}

void TransPortDB::Update_DownloadOffset(std::int64_t id, std::uint64_t offset) {
  downloads_.setOffset(id, offset);
}

void TransPortDB::Update_DownloadFinish(std::int64_t id) { downloads_.finish(id); }

void TransPortDB::Update_DownloadActlast(std::int64_t id, std::int64_t status,
                                         std::uint64_t time) {
  downloads_.setActlast(id, status, time);
}

// The statement description is built once, on the first call, and shared by later ones; only the
// id and value change.
void TransPortDB::Update_DownloadStat(std::int64_t id, std::int64_t stat) {
  // Asked for at each start with the value a new row already holds.
  static const GuardedUpdate kWrite{"Download", "id", {"stat"}};
  updateUnlessHeld(kWrite, id, {stat});
}

void TransPortDB::Update_DownloadError(std::int64_t id, std::int64_t error,
                                       const std::string& msg) {
  downloads_.fail(id, error, msg);
}

void TransPortDB::Delete_Download(std::int64_t id) { downloads_.remove(id); }

// Touches only rows at exactly this web path, not those below it, and leaves finished ones in
// place.
void TransPortDB::Delete_Download(std::int64_t mountid, const std::string& webpath) {
  downloads_.write("delete from", "where mountid = ? and webpath = ? and status <> 4",
                   {mountid, webpath});
}

void TransPortDB::Remove_Download(std::int64_t mountid, const std::string& webpath) {
  downloads_.removeUnder(mountid, webpath);
}

// Deletes rows that meet both conditions: web path at or under webpath, and full path strictly
// under folder. With "Docs" and "/home/a/Docs", the row for "Docs/x" saved as "/home/a/Docs/x"
// goes, while the same file saved as "/tmp/x" stays. Finished rows go too.
void TransPortDB::Remove_DownloadInto(std::int64_t mountid, const std::string& webpath,
                                     const std::string& folder) {
  // The arguments must be appended in the order of the placeholders in the condition: library, web
  // path, then folder.
  SqlArgs args{mountid};
  appendAtOrSubtreeArgs(args, webpath);
  appendSubtreeArgs(args, folder);
  downloads_.write("delete from", fmt::format("where mountid = ? and {} and {}",
                                              atOrSubtreeOf("webpath"), subtreeOf("fullpath")),
                   args);
}

void TransPortDB::DeleteDownloadAll() { downloads_.deleteAll(); }

void TransPortDB::DeleteDownloadAllFinish() { downloads_.deleteAllFinish(); }

std::vector<TransTaskItem> TransPortDB::Get_Downloads() { return downloads_.nextJobs(); }

std::vector<TransportItem> TransPortDB::Get_AllDownload(std::int64_t start, std::int64_t count) {
  return downloads_.page(start, count);
}

std::vector<TransportItem> TransPortDB::Get_AllDownloadFinish(std::int64_t start,
                                                              std::int64_t count) {
  return downloads_.pageFinished(start, count);
}

// Uses the same three-part key as Add_Download, so it finds the row for one particular local
// target. clearOpenRow takes an nIndex of 0 in the result to mean that there is no such row.
TransportItem TransPortDB::Get_Download(std::int64_t mountid, const std::string& webpath,
                                        const std::string& fullpath) {
  return downloads_.item("where mountid = ? and webpath = ? and fullpath = ?",
                         {mountid, webpath, fullpath});
}

TransportItem TransPortDB::Get_DownloadByIndex(std::int64_t id) {
  return downloads_.item("where id = ?", {id});
}

// Without a full path several rows may match; the last one the query yields is returned, or a
// default item when there is none. GetTransInfo falls back on this when the path has no upload.
TransportItem TransPortDB::Get_Download(std::int64_t mountid, const std::string& webpath) {
  auto found = downloads_.items("where mountid = ? and webpath = ?", {mountid, webpath});
  return found.empty() ? TransportItem{} : std::move(found.back());
}

std::vector<TransportItem> TransPortDB::Get_DownloadsByHash(const std::string& filehash) {
  return downloads_.items(kUnfinishedDownloadsOfHash, {filehash});
}

// Selects by the same condition as Get_DownloadsByHash, so both see the same set of waiting rows
// for a given content.
std::vector<TransportItem> TransPortDB::Get_DownloadsByHashFinishingSynced(
    const std::string& filehash, std::int64_t id, bool& finished) {
  return downloads_.itemsFinishingSynced(kUnfinishedDownloadsOfHash, {filehash}, id, finished);
}

bool TransPortDB::Check_Download(std::int64_t mountid, const std::string& webpath, bool dir) {
  return downloads_.check(mountid, webpath, dir);
}

// The path is the one recorded in the finished row; this method does not itself check that the
// file is still there.
std::string TransPortDB::Check_DownloadFinishByHash(const std::string& filehash) {
  return Get_DownloadFinishByHash(filehash).strFullpath;
}

TransportItem TransPortDB::Get_DownloadFinishByHash(const std::string& filehash) {
  return downloads_.item("where filehash = ? and status = 4", {filehash});
}

std::int64_t TransPortDB::GetDownloadCount() { return downloads_.countUnfinished(true); }

std::int64_t TransPortDB::GetDownloadCountAll() { return downloads_.countUnfinished(false); }

void TransPortDB::StartDownloadAll() { downloads_.startAll(); }

void TransPortDB::StopDownloadAll() { downloads_.stopAll(); }

void TransPortDB::ResetDownloadError() { downloads_.resetError(); }

void TransPortDB::ResetDownloadStart(std::int64_t id) { downloads_.resetStart(id); }

}  // namespace nb
