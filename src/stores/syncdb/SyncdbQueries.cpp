// The sync store's reads of the file table SYNC.

#include <fmt/format.h>

#include <regex>

#include "foundation/sqlite/FMResultSet.h"
#include "platform/Log.h"
#include "stores/common/SqlSubtree.h"
#include "stores/syncdb/Syncdb.h"

namespace nb {

namespace {

using namespace SyncStatus;

// Builds the selects on SYNC and answers with file items, counts or single values. Single rows go
// through lookup, lists through list and numbers through count; reads of another shape run their
// own inDatabase job. Subtree reads splice in kSubtree, and its two bounds must be bound at the
// place where the clause stands in the text. Rows marked kRemovedOnServer or kDeletedLocally stay
// in the table, so many listings filter them out, while lookups by path and get_below still return
// them.
std::string withSubtree(std::string_view head, std::string_view tail = "") {
  return fmt::format("{}{}{};", head, kSubtree, tail);
}

// The order clause goes into the statement text, so only the forms that
// get_sort_string makes are let through.
bool isSortClause(const std::string& sort) {
  // regex_match has to cover the whole string, so a valid clause with anything after it is
  // refused. A new form in get_sort_string needs a matching change here, or the listings that take
  // it come back empty.
  static const std::regex kForm(
      "order by dir (asc|desc),(path collate pinyin(asc|desc)|(filesize|weblasttime) "
      "(asc|desc),path collate pinyinasc)( limit [0-9]+,[0-9]+)?");
  return sort.empty() || std::regex_match(sort, kForm);
}

std::string byTimeLimit(int64_t start, int64_t count) {
  // The first number is the offset. Start 20 and count 10 skip 20 rows and give 10, start 20 alone
  // gives just one row, count 10 alone gives the first 10, and two zeros set no limit.
  if (start != 0 && count != 0) return fmt::format("limit {},{}", start, count);
  if (start != 0) return fmt::format("limit {},1", start);
  if (count != 0) return fmt::format("limit {}", count);
  return {};
}

}  // namespace

int64_t Syncdb::getID(const std::string& path) {
  // -1 stands for a path without a row.
  int64_t id = -1;
  inDatabase([&](FMDatabase& db) {
    auto set = db.executeQuery("select id from SYNC where path = ?;", {path});
    if (set && set->next()) id = set->longForColumnIndex(0);
    if (set) set->close();
  });
  return id;
}

SyncFileItem Syncdb::get_single_file(const std::string& path) {
  return lookup("select * from SYNC where path = ?;", {path});
}

SyncFileItem Syncdb::getFileInfoById(int64_t id) {
  return lookup("select * from SYNC where id = ?;", {id});
}

Syncdb::PlacementRead Syncdb::get_file_for_placement(const std::string& path,
                                                     const std::string& parent) {
  // Each question asked alone was a statement of its own per file placed;
  // asked here, they are index probes of the one statement.
  PlacementRead read;
  inDatabase([&](FMDatabase& db) {
    // The parent's conditions sit in the join, not in the where clause, so a file whose parent
    // folder has no row is still returned, with parentstatus -1. If the file itself has no row,
    // nothing comes back, and the other answers, anyRemoved included, keep their defaults. The
    // arguments follow the text: both statuses, the parent, then the path.
    auto set = db.executeQuery(
        "select SYNC.*, (exists(select 1 from SYNC where status=?) or "
        "exists(select 1 from SYNC where status=?)) as anyremoved, "
        "coalesce(up.status, -1) as parentstatus, up.lasttime as parenttime "
        "from SYNC left join SYNC as up on up.path = ? and up.dir = 1 where SYNC.path = ?;",
        {kRemovedOnServer, kDeletedLocally, parent, path});
    if (set && set->next()) {
      read.row = getSyncFileItemByFMResultSet(*set);
      read.anyRemoved = set->longForColumn("anyremoved") != 0;
      read.parentFolderStatus = set->longForColumn("parentstatus");
      // SQLite reads a null column as 0, so without this check a missing parent would look like
      // one with time 0.
      if (!set->columnIsNull("parenttime")) {
        read.parentFolderTime = static_cast<uint64_t>(set->longForColumn("parenttime"));
      }
    }
    if (set) set->close();
  });
  return read;
}

bool Syncdb::isRemovedWithParents(int64_t id, int maxDepth) {
  // Parent ids end at 0 for top-level rows, so an id of 0 or less names no row to start from.
  if (id <= 0 || maxDepth <= 0) return false;
  // Most stores hold no removed row at all (a first sync): the status index
  // answers that at once, and the walk up the folders is left out.
  // One probe of the index per status: an "or" of the two is answered by
  // merging both ranges, which costs more than the probes.
  if (count("select exists(select 1 from SYNC where status=?) or "
            "exists(select 1 from SYNC where status=?);",
            {kRemovedOnServer, kDeletedLocally}) == 0) {
    return false;
  }
  // The walk starts with the row itself at depth 1 and climbs by upid until that is 0 or maxDepth
  // is reached. With maxDepth 3 it looks at the row, its parent and its grandparent. The depth
  // bound also ends the walk if parent ids form a ring, which "union all" alone would follow
  // forever.
  return count("with recursive up(upid, status, depth) as ("
               "select upid, status, 1 from SYNC where id=? union all "
               "select SYNC.upid, SYNC.status, up.depth+1 from SYNC join up on SYNC.id=up.upid "
               "where up.upid>0 and up.depth<?) "
               "select count(*) from up where status=? or status=?;",
               {id, int64_t{maxDepth}, kRemovedOnServer, kDeletedLocally}) > 0;
}

SyncFileItem Syncdb::get_uuidhash_file(const std::string& uuidhash) {
  // reset_webpath empties this column for the rows it marks, so an empty hash can match any of
  // them.
  return lookup("select * from SYNC where uuidhash = ?;", {uuidhash});
}

SyncFileItem Syncdb::get_error_sub(const std::string& dir) {
  // Answers the first row below dir in path order, whatever its status.
  return lookup(withSubtree("select * from SYNC where ", " order by path asc limit 1"),
                {subtreeFrom(dir), subtreeTo(dir)});
}

std::string Syncdb::get_synced_hash(const std::string& filehash) {
  std::string path;
  inDatabase([&](FMDatabase& db) {
    // Several files may share a hash; without an order, any one of their paths may be answered.
    auto set = db.executeQuery("select path from SYNC where filehash=? and status=? limit 1;",
                               {filehash, kSynced});
    if (set && set->next()) path = set->stringForColumnIndex(0).value_or("");
    if (set) set->close();
  });
  return path;
}

uint64_t Syncdb::getVersionTimeByWebpath(const std::string& path) {
  return static_cast<uint64_t>(count("select versiontime from SYNC where path=?;", {path}));
}

bool Syncdb::is_upload_by_path(const std::string& dir) {
  // The unary plus keeps SQLite from using an index on status, which steers it to the path range
  // of the subtree instead. The row of dir itself is not counted.
  return count(withSubtree("select count(*) from SYNC where ", " and (+status=? or +status=?)"),
               {subtreeFrom(dir), subtreeTo(dir), kUploadPending, kReupload}) > 0;
}

int64_t Syncdb::checkHaveFileInfo() {
  return count("select count(*) as 'ncount' from SYNC where upid=0;", {});
}

std::vector<SyncFileItem> Syncdb::get_all(const std::string& path) {
  // The bracket opened here closes in the tail: "and" binds tighter than "or", so without it the
  // status filter would not apply to the row of path itself. Folders come before files.
  return list(withSubtree("select * from SYNC where (path=? or ",
                          ") and status!=? and status!=? order by dir desc"),
              {path, subtreeFrom(path), subtreeTo(path), kRemovedOnServer, kDeletedLocally});
}

std::vector<SyncFileItem> Syncdb::get_below(const std::string& path) {
  return list(withSubtree("select * from SYNC where "), {subtreeFrom(path), subtreeTo(path)});
}

std::vector<SyncFileItem> Syncdb::get_reset_rows(const std::string& dir) {
  // An empty dir means the whole store. These are the rows that reset_dir has marked and that
  // delete_for_reset, called with the same dir, would delete.
  if (dir.empty()) return list("select * from SYNC where status=?;", {kResetMark});
  return list(withSubtree("select * from SYNC where status=? and "),
              {kResetMark, subtreeFrom(dir), subtreeTo(dir)});
}

std::vector<SyncFileItem> Syncdb::get_all_dirformarkdelete(int64_t upid) {
  // Covers one level only, as deeper rows carry the id of their own folder in upid.
  return list("select * from SYNC where upid = ? and dir=1 and status!=? and status!=? and "
              "status!=? and status!=?;",
              {upid, kServerOnly, kSettled, kRemovedOnServer, kDeletedLocally});
}

std::vector<SyncFileItem> Syncdb::get_all_filesformarkdelete(int64_t upid) {
  return list("select * from SYNC where upid = ? and dir=0 and status!=? and status!=? and "
              "status!=? and status!=?;",
              {upid, kServerOnly, kSettled, kRemovedOnServer, kDeletedLocally});
}

std::vector<SyncFileItem> Syncdb::get_all_fileanddir(int64_t upid, const std::string& sort) {
  // A refused clause gives the same empty list as an empty folder; the log line is the only sign
  // of the difference.
  if (!isSortClause(sort)) {
    NBLOG_ERROR("Syncdb refuses order clause {}", sort);
    return {};
  }
  return list(fmt::format("select * from SYNC where upid = ? and status!=? and status!=? {};",
                          sort),
              {upid, kRemovedOnServer, kDeletedLocally});
}

std::vector<SyncFileItem> Syncdb::get_all_dir(int64_t upid, const std::string& sort) {
  if (!isSortClause(sort)) {
    NBLOG_ERROR("Syncdb refuses order clause {}", sort);
    return {};
  }
  return list(fmt::format("select * from SYNC where upid = ? and dir=1 and status!=? and "
                          "status!=? {};",
                          sort),
              {upid, kRemovedOnServer, kDeletedLocally});
}

std::vector<SyncFileItem> Syncdb::get_all_bytime(int64_t start, int64_t count) {
  // The limit is built from integers alone, so no isSortClause check is needed. Newest files come
  // first.
  return list(fmt::format("select * from SYNC where dir = 0 and status!=? and status!=? order "
                          "by weblasttime desc {};",
                          byTimeLimit(start, count)),
              {kRemovedOnServer, kDeletedLocally});
}

std::string Syncdb::get_sort_string(uint64_t start, uint64_t count, std::string_view sort,
                                    std::string_view sorttype) {
  // Anything but "desc" counts as ascending. Ascending lists folders first and descending lists
  // files first, as dir is 1 for a folder.
  const bool desc = sorttype == "desc";
  const std::string_view dir = desc ? "order by dir asc," : "order by dir desc,";
  std::string clause;
  if (sort == "filesize" || sort == "last_edit_time") {
    // Equal sizes or times fall back to the name, ascending in both directions. For "filesize",
    // "desc", start 0 and count 50 the clause is "order by dir asc,filesize desc,path collate
    // pinyinasc limit 0,50".
    clause = fmt::format("{}{} {},path collate pinyinasc", dir,
                         sort == "filesize" ? "filesize" : "weblasttime", desc ? "desc" : "asc");
  } else {
    // Every other sort key means by name. The direction is part of the collation's name, and both
    // collations must be registered on the connection or SQLite rejects the statement.
    clause = fmt::format("{}path collate {}", dir, desc ? "pinyindesc" : "pinyinasc");
  }
  // With count 0 the start is ignored and all rows are listed.
  if (count != 0) clause += fmt::format(" limit {},{}", start, count);
  return clause;
}

std::vector<SyncFileItem> Syncdb::get_all_deleted_file() {
  return list("select * from SYNC where (status=? or status=?) and dir=0 order by path asc;",
              {kRemovedOnServer, kDeletedLocally});
}

std::vector<SyncFileItem> Syncdb::get_all_deleted_dir() {
  std::vector<SyncFileItem> items;
  inDatabase([&](FMDatabase& db) {
    auto set = db.executeQuery(
        "select * from SYNC where (status=? or status=?) and dir=1 order by path asc;",
        {kRemovedOnServer, kDeletedLocally});
    while (set && set->next()) {
      SyncFileItem item = getSyncFileItemByFMResultSet(*set);
      bool parentMarked = false;
      // Only the top folder of a marked branch is kept. If "/a" and "/a/b" are both marked, "/a"
      // alone is returned; if "/a" is not marked, "/a/b" is. A folder whose parent has no row
      // counts as a top folder.
      auto parent = db.executeQuery("select status from SYNC where id = ?;", {item.nUpID});
      if (parent && parent->next()) {
        const int64_t status = parent->longForColumnIndex(0);
        parentMarked = status == kRemovedOnServer || status == kDeletedLocally;
      }
      if (parent) parent->close();
      if (!parentMarked) items.push_back(std::move(item));
    }
  });
  return items;
}

std::vector<SyncFileItem> Syncdb::get_trans_files(const std::string& path) {
  // An empty path asks for the whole store, where no path range narrows the search, so status is
  // left without the plus that the subtree form uses.
  if (path.empty()) {
    return list("select * from SYNC where status=? or status=? or status=?;",
                {kDownloadPending, kUploadPending, kReupload});
  }
  return list(withSubtree("select * from SYNC where (path =? or ",
                          ") and (+status=? or +status=? or +status=?)"),
              {path, subtreeFrom(path), subtreeTo(path), kDownloadPending, kUploadPending, kReupload});
}

std::vector<SyncFileItem> Syncdb::get_all_upload_by_path(int64_t) {
  // Its caller removes the local copy of every row listed here, also of rows
  // that still wait for upload; the empty list keeps them all.
  return {};
}

int64_t Syncdb::getsyncstatuscount(const std::string& path) {
  // Counts whatever is not in one of the three named statuses, so rows marked as removed or
  // deleted count as well.
  if (path.empty()) {
    return count("select count(*) from SYNC where status!=? and status!=? and status!=?;",
                 {kSynced, kSettled, kServerOnly});
  }
  return count(withSubtree("select count(*) from SYNC where (status!=? and status!=? and "
                           "status!=?) and (path=? or ",
                           ")"),
               {kSynced, kSettled, kServerOnly, path, subtreeFrom(path), subtreeTo(path)});
}

int64_t Syncdb::getFileCount(int64_t upid) {
  // Counts direct children only; getFileAllCount goes through the whole subtree.
  return count("select count(*) from SYNC where status!=? and status!=? and upid=? and dir=0;",
               {kRemovedOnServer, kDeletedLocally, upid});
}

int64_t Syncdb::getFolderCount(int64_t upid) {
  return count("select count(*) from SYNC where status!=? and status!=? and upid=? and dir=1;",
               {kRemovedOnServer, kDeletedLocally, upid});
}

namespace {

// count(*) or sum(filesize) over the files (dir 0) or folders (dir 1) of the
// subtree of `path`, or of the whole library when it is empty.
std::pair<std::string, SqlArgs> aggregate(std::string_view what, int dir,
                                          const std::string& path) {
  if (path.empty()) {
    return {fmt::format("select {} from SYNC where status!=? and status!=? and dir={};", what,
                        dir),
            {kRemovedOnServer, kDeletedLocally}};
  }
  // The plus before dir keeps the search on the path range. Only kSubtree is used, so the row of
  // path itself is left out: for "/a" holding the folders "/a/b" and "/a/b/c", getFolderAllCount
  // gives 2.
  return {fmt::format("select {} from SYNC where status!=? and status!=? and {} and +dir={};",
                      what, kSubtree, dir),
          {kRemovedOnServer, kDeletedLocally, subtreeFrom(path), subtreeTo(path)}};
}

}  // namespace

int64_t Syncdb::getFileAllCount(const std::string& path) {
  const auto [sql, args] = aggregate("count(*)", 0, path);
  return count(sql, args);
}

uint64_t Syncdb::getFileAllSize(const std::string& path) {
  const auto [sql, args] = aggregate("sum(filesize)", 0, path);
  return static_cast<uint64_t>(count(sql, args));
}

int64_t Syncdb::getFolderAllCount(const std::string& path) {
  const auto [sql, args] = aggregate("count(*)", 1, path);
  return count(sql, args);
}

}  // namespace nb
