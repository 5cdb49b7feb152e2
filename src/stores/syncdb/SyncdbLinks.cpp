// The sync store's linked folders (LINKNODE), former links (OLDLINKNODE),
// cache-mode folders (CACHENODE) and the mount points below the linked
// folders (MOUNTPOINT).

#include "foundation/sqlite/FMResultSet.h"
#include "foundation/text/StringHelpers.h"
#include "platform/Clock.h"
#include "stores/common/SqlSubtree.h"
#include "stores/syncdb/Syncdb.h"

namespace nb {

namespace {

// Updates the row of `webpath` (any letter case, so its stored case stays)
// or inserts one, in one job. `updateSql` binds `values` then the web path;
// `insertSql` binds the web path then `values`.
bool upsert(Syncdb& store, const std::string& table, const std::string& webpath,
            const std::string& updateSql, const std::string& insertSql, const SqlArgs& values) {
  bool ok = false;
  store.inDatabase([&](FMDatabase& db) {
    bool found = false;
    // A select that fails leaves found false, so the insert is then tried.
    if (auto set = db.executeQuery("select * from " + table + " where webpath = ?;", {webpath})) {
      found = set->next();
      set->close();
    }
    SqlArgs args;
    // The web path goes first for the insert and last for the update. For a cache folder with web
    // path "/a" and full path "/x", the insert binds "/a", "/x" and the update "/x", "/a".
    if (!found) args.emplace_back(webpath);
    args.insert(args.end(), values.begin(), values.end());
    if (found) args.emplace_back(webpath);
    ok = db.executeUpdateRetry(found ? updateSql : insertSql, args);
  });
  return ok;
}

bool renameRows(Syncdb& store, const std::string& table, const std::string& path,
                const std::string& newpath) {
  bool ok = false;
  store.inDatabase([&](FMDatabase& db) {
    // The rows below go first: renamed first, the row itself could land
    // inside its own old subtree (a move below itself) and be renamed twice.
    SqlArgs args{newpath, path};
    // The new and old path fill the placeholders of the rename expression, which stands before the
    // where clause, so the subtree arguments must follow them.
    appendSubtreeArgs(args, path);
    ok = db.executeUpdateRetry("update " + table + " set webpath=" + subtreeRenamed("webpath") +
                                   " where " + subtreeOf("webpath") + ";",
                               args);
    // Moving "/a" to "/a/b" shows the order at work: "/a/x" has already become "/a/b/x", and now
    // "/a" alone becomes "/a/b".
    db.executeUpdateRetry("update " + table + " set webpath = ? where webpath = ?;",
                          {newpath, path});
  });
  return ok;
}

// The rows of `path` (same) or at or below it: a where clause and its args.
std::string rowsAt(const std::string& path, bool same, SqlArgs& args) {
  // The clause and the arguments belong together: the caller's args must already hold whatever is
  // bound earlier in the statement, as the new ones are appended.
  if (same) {
    args.emplace_back(path);
    return "webpath=?";
  }
  appendAtOrSubtreeArgs(args, path);
  return atOrSubtreeOf("webpath");
}

// Works on a connection already in hand, so that remove_link can delete its rows in the same job
// as its reads.
void removeRows(FMDatabase& db, const std::string& table, const std::string& path, bool same) {
  SqlArgs args;
  const std::string where = rowsAt(path, same, args);
  db.executeUpdateRetry("delete from " + table + " where " + where + ";", args);
}

void removeRows(Syncdb& store, const std::string& table, const std::string& path, bool same) {
  store.inDatabase([&](FMDatabase& db) { removeRows(db, table, path, same); });
}

LinkFolderNode readLink(FMResultSet& set) {
  LinkFolderNode node;
  node.strWebPath = set.stringForColumn("webpath").value_or("");
  node.strFullPath = set.stringForColumn("fullpath").value_or("");
  node.bDir = set.longForColumn("dir") != 0;
  node.nType = static_cast<int32_t>(set.longForColumn("type"));
  return node;
}

}  // namespace

bool Syncdb::add_link(const LinkFolderNode& node) {
  return upsert(*this, "LINKNODE", node.strWebPath,
                "update LINKNODE set fullpath=?,dir=?,type=? where webpath=?;",
                "insert into LINKNODE(webpath,fullpath,dir,type) values(?,?,?,?);",
                {node.strFullPath, node.bDir, node.nType});
}

std::vector<LinkFolderNode> Syncdb::get_links() {
  std::vector<LinkFolderNode> links;
  inDatabase([&](FMDatabase& db) {
    auto set = db.executeQuery("select * from LINKNODE;");
    while (set && set->next()) links.push_back(readLink(*set));
  });
  return links;
}

// Only web paths change here. Mount points are kept by full path and follow a moved folder through
// move_mountpoints.
bool Syncdb::rename_link(const std::string& path, const std::string& newpath) {
  return renameRows(*this, "LINKNODE", path, newpath);
}

void Syncdb::remove_link(const std::string& path, bool same) {
  inDatabase([&](FMDatabase& db) {
    SqlArgs args;
    const std::string where = rowsAt(path, same, args);
    // The full paths are known only from the LINKNODE rows, so they are collected before those
    // rows are deleted at the end. Collecting them first also finishes the select before the
    // deletes begin.
    std::vector<std::string> folders;
    for (auto set = db.executeQuery("select fullpath from LINKNODE where " + where + ";", args);
         set && set->next();) {
      folders.push_back(set->stringForColumnIndex(0).value_or(""));
    }
    for (const auto& folder : folders) {
      // The range "folder/" up to "folder0" is the folder's subtree ("0"
      // follows "/"), byte for byte as the column compares.
      const std::string root = lastremoveslash(folder);
      // With an empty root the range would run from "/" to "0" and take in every absolute path.
      // With root "/u/a" it covers "/u/a/x" but neither "/u/ab" nor "/u/a.txt", since "b" sorts
      // after "0" and "." before "/".
      if (root.empty()) continue;
      db.executeUpdateRetry(
          "delete from MOUNTPOINT where fullpath=? or (fullpath>=? and fullpath<?);",
          {root, root + "/", root + "0"});
    }
    removeRows(db, "LINKNODE", path, same);
  });
}

bool Syncdb::add_oldlink(const LinkFolderNode& node) {
  return add_oldlink(node, platform::nowSeconds());
}

bool Syncdb::add_oldlink(const LinkFolderNode& node, uint64_t time) {
  // A later former link at the same web path overwrites the full path and time of the earlier one,
  // so get_oldlink answers the latest.
  return upsert(*this, "OLDLINKNODE", node.strWebPath,
                "update OLDLINKNODE set fullpath=?,dir=?,type=?,dateline=? where webpath=?;",
                "insert into OLDLINKNODE(webpath,fullpath,dir,type,dateline) values(?,?,?,?,?);",
                {node.strFullPath, node.bDir, node.nType, time});
}

std::string Syncdb::get_oldlink(const std::string& path) {
  // An empty answer means no row, or a row without a full path.
  std::string fullpath;
  inDatabase([&](FMDatabase& db) {
    auto set = db.executeQuery("select fullpath from OLDLINKNODE where webpath=?;", {path});
    if (set && set->next()) fullpath = set->stringForColumnIndex(0).value_or("");
    if (set) set->close();
  });
  return fullpath;
}

bool Syncdb::add_cache(const CacheFolderItem& item) {
  return upsert(*this, "CACHENODE", item.strWebPath,
                "update CACHENODE set fullpath=? where webpath=?;",
                "insert into CACHENODE(webpath,fullpath) values(?,?);", {item.strFullPath});
}

std::vector<CacheFolderItem> Syncdb::get_caches() {
  std::vector<CacheFolderItem> caches;
  inDatabase([&](FMDatabase& db) {
    auto set = db.executeQuery("select * from CACHENODE;");
    while (set && set->next()) {
      caches.push_back({set->stringForColumn("webpath").value_or(""),
                        set->stringForColumn("fullpath").value_or("")});
    }
  });
  return caches;
}

bool Syncdb::rename_cache(const std::string& path, const std::string& newpath) {
  return renameRows(*this, "CACHENODE", path, newpath);
}

// With same false the rows below path go too. Unlike remove_link, this leaves MOUNTPOINT alone.
void Syncdb::remove_cache(const std::string& path, bool same) {
  removeRows(*this, "CACHENODE", path, same);
}

void Syncdb::add_mountpoint(const std::string& folder) {
  inDatabase([&](FMDatabase& db) {
    // The folder is stored as given and must come without a trailing slash: the other mount point
    // queries add the "/" themselves, so a stored "/m/" would be compared as "/m//" and miss what
    // lies below it. A row that would break a uniqueness constraint is passed over without an
    // error.
    db.executeUpdateRetry("insert or ignore into MOUNTPOINT(fullpath) values(?);", {folder});
  });
}

void Syncdb::move_mountpoints(const std::string& from, const std::string& to) {
  inDatabase([&](FMDatabase& db) {
    // The part after the old prefix is kept and put behind the new one. From "/a/b" to "/c",
    // "/a/b/x" keeps "/x" and becomes "/c/x", and "/a/b" itself becomes "/c". "/a/bc" stays,
    // because its first five characters are not "/a/b/". Where the new path is already listed
    // under a uniqueness constraint, "or replace" drops the older row instead of failing.
    db.executeUpdateRetry(
        "update or replace MOUNTPOINT set fullpath=?||substr(fullpath,length(?)+1) where "
        "fullpath=? or substr(fullpath,1,length(?)+1)=?||'/';",
        {to, from, from, from, from});
  });
}

std::vector<std::string> Syncdb::get_mountpoints_over(const std::string& folder) {
  std::vector<std::string> folders;
  inDatabase([&](FMDatabase& db) {
    // Looks upwards: finds the folder itself and the mount points that contain it. For "/a/b/c"
    // the row "/a/b" matches, as the first five characters are "/a/b/"; for "/a/bc" it does not.
    // All matches are prefixes of one path, so ordering by length puts the outermost first.
    auto set = db.executeQuery(
        "select fullpath from MOUNTPOINT where fullpath=? or "
        "substr(?,1,length(fullpath)+1)=fullpath||'/' order by length(fullpath);",
        {folder, folder});
    while (set && set->next()) folders.push_back(set->stringForColumnIndex(0).value_or(""));
  });
  return folders;
}

}  // namespace nb
