/*
 * Builds and runs the SQL for both transfer tables, with a TransferTable supplying the table name,
 * the column list and the extra condition of page lists. Changes to one row mostly go through
 * updateById into write, and lists through items or taskItems, each call being one job of the
 * store. A row's status is 1 running, 2 waiting, 3 stopped, 4 finished or 5 failed, and together
 * with actlast it decides what nextJobs hands out. Bound arguments have to stand in the order of
 * the question marks in the assembled text.
 */
#include "stores/transfer/TransferQueue.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/sqlite/FMDatabase.h"
#include "foundation/sqlite/FMDatabaseAdditions.h"
#include "foundation/sqlite/FMResultSet.h"
#include "foundation/sqlite/MySqlite.h"
#include "platform/Clock.h"

namespace nb {

// The last text is appended directly behind a status condition, hence its leading space and AND.
// Its 256 has to stay equal to kDownloadHidden.
const TransferTable kDownloadTable{
    "Download",
    "id, mountid, webpath, fullpath, filehash, filesize, dir, status, offset, actlast, expand, "
    "sync, errornum, errormsg, stat",
    false, " AND expand <> 256"};

// Selects last where the download table selects stat; fillShared reads one or the other by the
// upload flag, so flag and column list must agree.
const TransferTable kUploadTable{
    "Upload",
    "id, mountid, webpath, fullpath, filehash, filesize, dir, status, offset, last, actlast, "
    "expand, sync, errornum, errormsg",
    true, ""};

namespace {

// The next-job lists hold back a waiting record whose activity time lies in
// [now, now + kPostponeWindow] and take at most kMaxNextJobs rows.
constexpr std::int64_t kPostponeWindow = 600;
constexpr int kMaxNextJobs = 1000;

// Shared by finish and itemsFinishingSynced so both end a row alike. It holds one question mark,
// for the time, which therefore is bound before the id.
constexpr std::string_view kFinishAssignments = "offset = filesize, status = 4, actlast = ?";

std::string text(FMResultSet& row, std::string_view column) {
  return row.stringForColumn(column).value_or("");
}

// Keeps size minus offset from wrapping below zero in unsigned arithmetic: size 100 with offset
// 150 reads as 100. A negative stored offset becomes a huge number in the cast and also ends up as
// the size.
std::uint64_t clampedOffset(FMResultSet& row) {
  const auto size = static_cast<std::uint64_t>(row.longForColumn("filesize"));
  const auto offset = static_cast<std::uint64_t>(row.longForColumn("offset"));
  return offset > size ? size : offset;
}

// The fields a queue record and a next-job record share.
template <typename Record>
void fillShared(FMResultSet& row, const TransferTable& table, Record& record) {
  record.nIndex = row.longForColumn("id");
  record.nMountid = row.longForColumn("mountid");
  record.strWebpath = text(row, "webpath");
  record.strFilehash = text(row, "filehash");
  record.ullFilesize = static_cast<std::uint64_t>(row.longForColumn("filesize"));
  record.bDir = row.boolForColumn("dir");
  record.nStatus = row.longForColumn("status");
  record.ullOffset = clampedOffset(row);
  record.nExpand = row.longForColumn("expand");
  record.bSync = row.boolForColumn("sync");
  // Only the column named in the table's select list may be read; the other field stays as
  // constructed.
  if (table.upload) {
    record.ullLast = static_cast<std::uint64_t>(row.longForColumn("last"));
  } else {
    record.nStat = row.longForColumn("stat");
  }
}

}  // namespace

TransportItem readTransportItem(FMResultSet& row, const TransferTable& table) {
  TransportItem item;
  fillShared(row, table, item);
  item.strFullpath = text(row, "fullpath");
  item.ullActlast = static_cast<std::uint64_t>(row.longForColumn("actlast"));
  item.nError = row.longForColumn("errornum");
  item.strError = text(row, "errormsg");
  return item;
}

// The local path lands in strSavepath here, and the activity time and error columns are selected
// but not carried over.
TransTaskItem readTransTaskItem(FMResultSet& row, const TransferTable& table) {
  TransTaskItem task;
  fillShared(row, table, task);
  task.strSavepath = text(row, "fullpath");
  return task;
}

std::int64_t transferNow() { return static_cast<std::int64_t>(platform::nowSeconds()); }

// Takes the arguments by value because the id is appended for the final question mark. For id 7,
// "status = ?" with {3} becomes "set status = ? where id = ?" bound to 3, 7.
void TransferQueue::updateById(std::int64_t id, std::string_view assignments,
                               SqlArgs args) const {
  args.emplace_back(id);
  write("update", fmt::format("set {} where id = ?", assignments), args);
}

// The job fills a local by reference, so this relies on inDatabase returning only after the job
// has run; if it does not run, the answer stays false.
bool TransferQueue::write(std::string_view verb, std::string_view rest,
                          const SqlArgs& args) const {
  const std::string sql = fmt::format("{} {} {}", verb, table_.name, rest);
  bool ok = false;
  store_.inDatabase([&](FMDatabase& db) { ok = db.executeUpdateRetry(sql, args); });
  return ok;
}

std::vector<TransportItem> TransferQueue::items(std::string_view rest,
                                                const SqlArgs& args) const {
  const std::string sql = fmt::format("select {} from {} {}", table_.columns, table_.name, rest);
  std::vector<TransportItem> result;
  store_.inDatabase([&](FMDatabase& db) { result = readItems(db, sql, args); });
  return result;
}

// Kept apart from items so that it can be called inside a job already running, as
// itemsFinishingSynced does; items would start a second job within the first.
std::vector<TransportItem> TransferQueue::readItems(FMDatabase& db, const std::string& sql,
                                                    const SqlArgs& args) const {
  std::vector<TransportItem> result;
  auto rows = db.executeQuery(sql, args);
  if (!rows) return result;
  while (rows->next()) result.push_back(readTransportItem(*rows, table_));
  // Closed here so that no open result set is left when the caller goes on to write on the same
  // connection.
  rows->close();
  return result;
}

// The rows are read before the update, so the finished record appears in the result with its
// former status and offset. A row outside the selection, or without the sync flag, is not
// finished.
std::vector<TransportItem> TransferQueue::itemsFinishingSynced(std::string_view rest,
                                                               const SqlArgs& args,
                                                               std::int64_t finishing,
                                                               bool& finished) const {
  const std::string sql = fmt::format("select {} from {} {}", table_.columns, table_.name, rest);
  const std::string finish =
      fmt::format("update {} set {} where id = ?", table_.name, kFinishAssignments);
  std::vector<TransportItem> result;
  // Reset first, because the job assigns it only when the row is found.
  finished = false;
  // A download's end reads the records of its content and finishes its own
  // one right after: one turn of the store for both, where each turn of a
  // store several transfer threads share is a hand-over between them.
  store_.inDatabase([&](FMDatabase& db) {
    result = readItems(db, sql, args);
    const bool there = std::any_of(result.begin(), result.end(), [&](const TransportItem& item) {
      return item.nIndex == finishing && item.bSync;
    });
    if (there) finished = db.executeUpdateRetry(finish, {transferNow(), finishing});
  });
  return result;
}

// Appends its own limit, so the passed text must not end in one.
TransportItem TransferQueue::item(std::string_view rest, const SqlArgs& args) const {
  auto found = items(fmt::format("{} limit 1", rest), args);
  return found.empty() ? TransportItem{} : std::move(found.front());
}

std::int64_t TransferQueue::number(std::string_view sql, const SqlArgs& args) const {
  std::int64_t value = 0;
  store_.inDatabase([&](FMDatabase& db) { value = longForQuery(db, sql, args); });
  return value;
}

// Zero lies before the current time, so nextJobs offers the row at once and ahead of others of its
// kind with a later time. The old error message stays in the row.
void TransferQueue::start(std::int64_t id) const {
  updateById(id, "status = 2, errornum = 0, actlast = 0", {});
}

void TransferQueue::startActlast(std::int64_t id) const {
  updateById(id, "status = 1, actlast = ?", {transferNow()});
}

void TransferQueue::setStatus(std::int64_t id, std::int64_t status) const {
  updateById(id, "status = ?", {status});
}

void TransferQueue::normal(std::int64_t id, std::uint64_t offset, std::int64_t actlast) const {
  updateById(id, "status = 2, offset = ?, actlast = ?", {offset, actlast});
}

// Leaves actlast alone; status 3 by itself keeps the row out of nextJobs.
void TransferQueue::stop(std::int64_t id, std::uint64_t offset) const {
  updateById(id, "offset = ?, status = 3", {offset});
}

void TransferQueue::setOffset(std::int64_t id, std::uint64_t offset) const {
  updateById(id, "offset = ?", {offset});
}

void TransferQueue::finish(std::int64_t id) const {
  updateById(id, kFinishAssignments, {transferNow()});
}

void TransferQueue::setActlast(std::int64_t id, std::int64_t status, std::uint64_t time) const {
  updateById(id, "status = ?, actlast = ?", {status, time});
}

// Offset and activity time stay, so a retry can go on from the stored offset.
void TransferQueue::fail(std::int64_t id, std::int64_t error, const std::string& msg) const {
  updateById(id, "status = 5, errornum = ?, errormsg = ?", {error, msg});
}

void TransferQueue::remove(std::int64_t id) const { write("delete from", "where id = ?", {id}); }

// The limit is added behind the passed text, which may therefore end in an order clause but not in
// a limit.
std::vector<TransTaskItem> TransferQueue::taskItems(std::string_view rest,
                                                   const SqlArgs& args) const {
  const std::string sql = fmt::format("select {} from {} {} limit {}", table_.columns,
                                      table_.name, rest, kMaxNextJobs);
  std::vector<TransTaskItem> result;
  store_.inDatabase([&](FMDatabase& db) {
    auto rows = db.executeQuery(sql, args);
    if (!rows) return;
    while (rows->next()) result.push_back(readTransTaskItem(*rows, table_));
    rows->close();
  });
  return result;
}

// At second 1000 a row with actlast 999 is offered, those from 1000 to 1600 are held back, and
// 1601 is offered again. The upper bound means that a time far ahead, as after the clock is set
// back, does not block a row until then.
std::vector<TransTaskItem> TransferQueue::nextJobs() const {
  const std::int64_t now = transferNow();
  return taskItems(
      "where status = 2 and (actlast > ? or actlast < ?) "
      "order by expand desc, actlast asc, id asc",
      {now + kPostponeWindow, now});
}

// Uses the same two bounds as nextJobs, both inclusive here and exclusive there, so at a given
// second a waiting folder falls in exactly one of the two selections.
std::vector<TransTaskItem> TransferQueue::postponedFolders() const {
  const std::int64_t now = transferNow();
  // The status and time lead, so the index on them finds the few rows put
  // off without walking the waiting ones.
  return taskItems("where status = 2 and actlast >= ? and actlast <= ? and dir = 1",
                   {now, now + kPostponeWindow});
}

// The limit comes first in the SQL, so count is bound before start. A start of 40 with a count of
// 20 gives the 41st to the 60th row.
std::vector<TransportItem> TransferQueue::page(std::int64_t start, std::int64_t count) const {
  return items(fmt::format("where status <> 4{} order by expand desc, id asc limit ? offset ?",
                           table_.visible),
               {count, start});
}

std::vector<TransportItem> TransferQueue::pageFinished(std::int64_t start,
                                                       std::int64_t count) const {
  return items(
      fmt::format("where status = 4{} order by actlast desc limit ? offset ?", table_.visible),
      {count, start});
}

// The library id is bound first, then the values appended for the subtree condition, matching
// their places in the text. Hidden kinds are included, since table_.visible is not applied.
std::vector<TransportItem> TransferQueue::under(std::int64_t mountid,
                                                const std::string& webpath) const {
  SqlArgs args{mountid};
  appendAtOrSubtreeArgs(args, webpath);
  return items(fmt::format("where mountid = ? and status <> 4 and {}", atOrSubtreeOf("webpath")),
               args);
}

// Has the same condition as under, so it deletes what that call would list; a change to one
// belongs in the other.
void TransferQueue::removeUnder(std::int64_t mountid, const std::string& webpath) const {
  SqlArgs args{mountid};
  appendAtOrSubtreeArgs(args, webpath);
  write("delete from",
        fmt::format("where mountid = ? and status <> 4 and {}", atOrSubtreeOf("webpath")), args);
}

// A folder matches through its whole subtree, a file only by its exact path. A count that cannot
// be read is 0 and so answers false.
bool TransferQueue::check(std::int64_t mountid, const std::string& webpath, bool dir) const {
  SqlArgs args{mountid};
  std::string match = "webpath = ?";
  if (dir) {
    match = atOrSubtreeOf("webpath");
    appendAtOrSubtreeArgs(args, webpath);
  } else {
    args.emplace_back(webpath);
  }
  return number(fmt::format("select count(*) from {} where mountid = ? and status <> 4{} and {}",
                            table_.name, table_.visible, match),
                args) > 0;
}

// Failed rows, status 5, are what the second range adds.
std::int64_t TransferQueue::countUnfinished(bool visibleOnly) const {
  // Two ranges of the status index, not "<> 4", which walks every row: the
  // finished ones pile up in the table, and the counts are asked for
  // every second.
  return number(fmt::format("select count(*) from {} where (status < 4 or status > 4){}",
                            table_.name, visibleOnly ? table_.visible : ""));
}

// Reaches stopped and failed rows. Waiting ones are skipped, so a row that was put off keeps its
// activity time and its delay.
void TransferQueue::startAll() const {
  write("update",
        "set status = 2, errornum = 0, actlast = 0 "
        "where status <> 2 and status <> 1 and status <> 4");
}

// Running and failed rows become stopped too, and the failed ones lose their error number, but
// offsets stay for a later start.
void TransferQueue::stopAll() const {
  write("update", "set status = 3, errornum = 0, actlast = 0 where status <> 3 and status <> 4");
}

// At 1,700,000,000 seconds the condition holds for error numbers up to 14,166,666. The number
// stays in the row, whereas start clears it.
void TransferQueue::resetError() const {
  // The error-number condition is the historical selection; for every error
  // number the engine stores it holds, so in effect every failed row returns.
  write("update", "set status = 2, actlast = 0 where status = 5 and errornum * 120 < ?",
        {transferNow()});
}

// The status test sits in the statement itself, so checking and changing are one step. Unlike
// start, this also empties the error message.
void TransferQueue::resetStart(std::int64_t id) const {
  write("update",
        "set status = 2, errornum = 0, errormsg = '', actlast = 0 where id = ? and status = 1",
        {id});
}

// Spares finished rows and those of the sync engine; a NULL sync flag counts as not synced.
void TransferQueue::deleteAll() const {
  write("delete from", "where status <> 4 and ifnull(sync, 0) <> 1");
}

// Has no sync condition, so finished sync rows go as well.
void TransferQueue::deleteAllFinish() const { write("delete from", "where status = 4"); }

}  // namespace nb
