// The upload queue of the transfer store.

#include <optional>

#include "foundation/sqlite/FMDatabase.h"
#include "foundation/sqlite/FMResultSet.h"
#include "stores/common/SqlGuardedUpdate.h"
#include "stores/transfer/TransPortDB.h"

namespace nb {

namespace {

// The few columns of an existing row that Add_Upload needs to choose between a full and a partial
// rewrite.
struct QueuedUpload {
  std::int64_t id = 0;
  std::int64_t status = 0;
  std::uint64_t offset = 0;
  // A NULL column reads as no value, which equals no string, so a row without a hash never passes
  // for the same content and gets the full update.
  std::optional<std::string> filehash;
};

// A move of the library's paths can bring a second row to a path; the one
// still queued is the one a new upload of the path refreshes, or it would be
// left behind marked running once its task is dropped, and a finished one
// beside it revived.
std::optional<QueuedUpload> findUpload(FMDatabase& db, const TransportItem& item) {
  // SQLite yields 0 or 1 for "status = 4", so unfinished rows sort first and the lowest id wins
  // among equals. With id 3 finished and id 7 waiting, 7 is picked although it is younger.
  auto rows = db.executeQuery(
      "select id, status, offset, filehash from Upload where mountid = ? and webpath = ? "
      "order by status = 4, id limit 1",
      {item.nMountid, item.strWebpath});
  if (!rows || !rows->next()) return std::nullopt;
  QueuedUpload row{rows->longForColumn("id"), rows->longForColumn("status"),
                   static_cast<std::uint64_t>(rows->longForColumn("offset")),
                   rows->stringForColumn("filehash")};
  rows->close();
  return row;
}

// The thirteen bound values follow the order of the column list, with the error columns filled by
// literals between sync and parentpath. A new column has to be added at the same position in both
// lists.
bool insertUpload(FMDatabase& db, const TransportItem& item, const std::string& parent) {
  return db.executeUpdateRetry(
      "insert into Upload(mountid, webpath, fullpath, filehash, filesize, dir, status, offset, "
      "last, actlast, expand, sync, errornum, errormsg, parentpath) "
      "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, '', ?)",
      {item.nMountid, item.strWebpath, item.strFullpath, item.strFilehash, item.ullFilesize,
       item.bDir, item.nStatus, item.ullOffset, item.ullLast, item.ullActlast, item.nExpand,
       item.bSync, parent});
}

// Status comes as its own parameter because Add_Upload may keep a stopped row stopped against
// item.nStatus. The library id is not written, since the row was found by it.
bool fullUpdate(FMDatabase& db, std::int64_t id, const TransportItem& item, std::int64_t status,
                const std::string& parent) {
  return db.executeUpdateRetry(
      "update Upload set webpath = ?, fullpath = ?, filehash = ?, filesize = ?, dir = ?, "
      "status = ?, offset = ?, last = ?, actlast = ?, expand = ?, sync = ?, errornum = 0, "
      "errormsg = '', parentpath = ? where id = ?",
      {item.strWebpath, item.strFullpath, item.strFilehash, item.ullFilesize, item.bDir, status,
       item.ullOffset, item.ullLast, item.ullActlast, item.nExpand, item.bSync, parent, id});
}

// A hash-only upload of content the row already names keeps the row's local
// side (path, hash, size, folder flag) and takes the caller's status even
// when the row was stopped.
bool partialUpdate(FMDatabase& db, std::int64_t id, const TransportItem& item,
                   const std::string& parent) {
  // The offset written here is the row's own, which Add_Upload copied into the item beforehand, so
  // the progress made so far survives.
  return db.executeUpdateRetry(
      "update Upload set status = ?, offset = ?, last = ?, actlast = ?, expand = ?, sync = ?, "
      "errornum = 0, errormsg = '', parentpath = ? where id = ?",
      {item.nStatus, item.ullOffset, item.ullLast, item.ullActlast, item.nExpand, item.bSync,
       parent, id});
}

}  // namespace

// Lookup and write run in one store job, so no other job can add or change the row between them.
// The item is also an output: for an existing row its ullOffset is replaced, while for a new one
// the caller's value is inserted. The answer is that of the one write performed.
bool TransPortDB::Add_Upload(TransportItem& item, const std::string& parent) {
  bool ok = false;
  inDatabase([&](FMDatabase& db) {
    const auto row = findUpload(db, item);
    if (!row) {
      ok = insertUpload(db, item, parent);
      return;
    }
    const bool finished = row->status == kTransFinished;
    // Must precede the updates, as both write item.ullOffset. A waiting row at offset 4096 goes on
    // from 4096, a finished one starts again at 0.
    item.ullOffset = finished ? 0 : row->offset;
    if (finished) {
      // The finished row is reused under its old id and takes the caller's status.
      ok = fullUpdate(db, row->id, item, item.nStatus, parent);
    } else if (item.nExpand == kUploadHashOnly && row->filehash == item.strFilehash) {
      ok = partialUpdate(db, row->id, item, parent);
    } else {
      // A full rewrite does not wake a stopped row; a failed or waiting one takes the caller's
      // status.
      const std::int64_t status = row->status == kTransStopped ? kTransStopped : item.nStatus;
      ok = fullUpdate(db, row->id, item, status, parent);
    }
  });
  return ok;
}

// Despite the name this marks the row waiting (status 2), ready for Get_Uploads;
// Update_UploadStartActlast is the call that marks it running (status 1).
void TransPortDB::Update_UploadStart(std::int64_t id) { uploads_.start(id); }

void TransPortDB::Update_UploadStartActlast(std::int64_t id) { uploads_.startActlast(id); }

// Acts only on a row still at status 1, so one stopped or finished in the meantime keeps its
// state.
void TransPortDB::ResetUploadStart(std::int64_t id) { uploads_.resetStart(id); }

void TransPortDB::Update_UploadStatus(std::int64_t id, std::int64_t status) {
  uploads_.setStatus(id, status);
}

// Get_Uploads skips a waiting row until its activity time lies before the current second: given
// back at second 100, the row gets 110 and is offered from 111 on.
void TransPortDB::Update_UploadNormal(std::int64_t id, std::uint64_t offset) {
  // Unlike a download, an upload given back waits 10 s before it is offered.
  uploads_.normal(id, offset, transferNow() + 10);
}

// The stored offset is where a later Add_Upload of the same path picks up.
void TransPortDB::Update_UploadStop(std::int64_t id, std::uint64_t offset) {
  uploads_.stop(id, offset);
}

void TransPortDB::Update_UploadOffset(std::int64_t id, std::uint64_t offset) {
  uploads_.setOffset(id, offset);
}

void TransPortDB::Update_UploadFinish(std::int64_t id) { uploads_.finish(id); }

void TransPortDB::Update_UploadActlast(std::int64_t id, std::int64_t status, std::uint64_t time) {
  uploads_.setActlast(id, status, time);
}

// The row keeps its offset but leaves the job list, which takes only status 2, until something
// sets it waiting again.
void TransPortDB::Update_UploadError(std::int64_t id, std::int64_t error,
                                     const std::string& msg) {
  uploads_.fail(id, error, msg);
}

void TransPortDB::Update_UploadFilesizeAndLast(std::int64_t id, std::uint64_t filesize,
                                               std::uint64_t last) {
  // Arguments follow the assignments, not the parameter list. Both are 64-bit numbers, so a swap
  // would compile and store each in the other's column.
  uploads_.updateById(id, "last = ?, filesize = ?", {last, filesize});
}

// Answers whether the row exists, not whether it was changed.
bool TransPortDB::Update_UploadFilehashAndFilesize(std::int64_t id, const std::string& filehash,
                                                   std::uint64_t filesize) {
  // A row queued with the hash and size it goes up with is left alone.
  static const GuardedUpdate kWrite{"Upload", "id", {"filesize", "filehash"}};
  bool there = false;
  // The upload asks right after its write whether its record is still
  // queued; a write that took tells that already, and the read is left for
  // a row it left alone (or did not find).
  inDatabase([&](FMDatabase& db) {
    // The change count belongs to the latest write on the connection, so it is read in the same
    // job, directly after the update.
    if (db.executeUpdateRetry(kWrite.sql(), kWrite.args(id, {filesize, filehash})) &&
        db.changes() > 0) {
      there = true;
      return;
    }
    if (auto rows = db.executeQuery("select 1 from Upload where id = ?", {id})) {
      there = rows->next();
      rows->close();
    }
  });
  return there;
}

// Unlike Update_UploadFilesizeAndLast this also sets the row waiting; offset and activity time
// stay as stored.
void TransPortDB::Update_UploadReset(std::int64_t id, std::uint64_t filesize, std::uint64_t last) {
  uploads_.updateById(id, "filesize = ?, last = ?, status = 2", {filesize, last});
}

void TransPortDB::Delete_Upload(std::int64_t id) { uploads_.remove(id); }

// Matches the exact local path in whatever library and status, finished rows included.
void TransPortDB::Delete_UploadForPath(const std::string& fullpath) {
  uploads_.write("delete from", "where fullpath = ?", {fullpath});
}

// Takes the path and everything below it, but leaves finished rows as history.
void TransPortDB::Remove_Upload(std::int64_t mountid, const std::string& webpath) {
  uploads_.removeUnder(mountid, webpath);
}

void TransPortDB::DeleteUploadAll() { uploads_.deleteAll(); }

void TransPortDB::DeleteUploadAllFinish() { uploads_.deleteAllFinish(); }

std::vector<TransTaskItem> TransPortDB::Get_Uploads() { return uploads_.nextJobs(); }

std::vector<TransTaskItem> TransPortDB::Get_UploadFoldersPostponed() {
  return uploads_.postponedFolders();
}

std::vector<TransportItem> TransPortDB::Get_AllUpload(std::int64_t start, std::int64_t count) {
  return uploads_.page(start, count);
}

std::vector<TransportItem> TransPortDB::Get_AllUploadFinish(std::int64_t start,
                                                            std::int64_t count) {
  return uploads_.pageFinished(start, count);
}

TransportItem TransPortDB::Get_Upload(std::int64_t id) {
  return uploads_.item("where id = ?", {id});
}

// Finished rows count here too, unlike in the list overload below; without a match the record has
// nIndex 0.
TransportItem TransPortDB::Get_Upload(std::int64_t mountid, const std::string& webpath) {
  return uploads_.item("where mountid = ? and webpath = ?", {mountid, webpath});
}

std::vector<TransportItem> TransPortDB::Get_Uploads(std::int64_t mountid,
                                                    const std::string& webpath) {
  return uploads_.under(mountid, webpath);
}

std::vector<DeleteUploadAllItem> TransPortDB::Get_DeleteParentUpload() {
  std::vector<DeleteUploadAllItem> parents;
  inDatabase([&](FMDatabase& db) {
    // A NULL sync flag counts as 0; a bare "sync <> 1" would yield NULL and drop the row. The same
    // parent in two libraries gives two entries, as distinct covers both columns.
    auto rows = db.executeQuery(
        "select distinct parentpath, mountid from Upload where ifnull(sync, 0) <> 1");
    if (!rows) return;
    while (rows->next()) {
      DeleteUploadAllItem parent;
      parent.nMountid = rows->longForColumn("mountid");
      parent.strWebpath = rows->stringForColumn("parentpath").value_or("");
      parents.push_back(std::move(parent));
    }
    rows->close();
  });
  return parents;
}

bool TransPortDB::Check_Upload(std::int64_t mountid, const std::string& webpath, bool dir) {
  return uploads_.check(mountid, webpath, dir);
}

// The upload table hides no kind of record, so the flag makes no difference to the number.
std::int64_t TransPortDB::GetUploadCount() { return uploads_.countUnfinished(false); }

void TransPortDB::StartUploadAll() { uploads_.startAll(); }

void TransPortDB::StopUploadAll() { uploads_.stopAll(); }

void TransPortDB::ResetUploadError() { uploads_.resetError(); }

}  // namespace nb
