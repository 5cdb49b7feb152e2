/*
 * Tests the read side of the sync store: lookups, child lists and their order clause, paging,
 * counts, subtree lists and the checks made before a downloaded file is placed. Tests lay out rows
 * with chosen statuses and then ask which of them each query lets through, since most differences
 * between queries lie in the statuses they accept. Statuses 6 and 7 mark removed rows, which
 * ordinary lists and counts leave out. Some queries include the row at the given path and others
 * only what lies below it, so the expected counts depend on that too.
 */
#include <gtest/gtest.h>

#include "stores/syncdb/SyncdbFixture.h"

namespace nb {
namespace {

using test::SyncdbFixture;
using Paths = std::vector<std::string>;

class SyncdbQueriesTest : public SyncdbFixture {
 protected:
  // Adds a file with a size and a server time under parent `upid`.
  void file(const std::string& p, uint64_t size, uint64_t webTime, int64_t status = 3) {
    // The row must exist before its server time is set, because update_weblasttime addresses it by
    // path.
    add(p, false, status, size);
    db->update_weblasttime(p, webTime);
  }
};

TEST_F(SyncdbQueriesTest, NotFoundAnswers) {
  EXPECT_EQ(db->getID("nothing"), -1);
  // A row that was not found is told by -1 in the status and both ids. An id of 0 would not do,
  // since 0 is the parent id of top-level rows.
  for (const SyncFileItem& item : {db->get_single_file("nothing"), db->getFileInfoById(12),
                                   db->get_uuidhash_file("u"), db->get_error_sub("nothing")}) {
    EXPECT_EQ(item.nStatus, -1);
    EXPECT_EQ(item.nID, -1);
    EXPECT_EQ(item.nUpID, -1);
    EXPECT_EQ(item.strWebPath, "");
  }
  EXPECT_EQ(db->get_synced_hash("h"), "");
  EXPECT_EQ(db->getVersionTimeByWebpath("nothing"), 0u);
  EXPECT_EQ(db->getFileAllSize(""), 0u);
  EXPECT_TRUE(db->get_all_upload_by_path(0).empty());
}

// One call of get_sort_string and the exact text it must return.
struct SortCase {
  uint64_t start, count;
  const char* sort;
  const char* sorttype;
  const char* clause;
};

// The sort type must be exactly "desc" to count as descending, so "DESC" sorts ascending, and an
// unknown key such as "Filesize" falls back to the path. Descending order also puts files before
// folders. With a size or time key the path breaks ties and stays ascending. Start 0 with count 0
// adds no limit.
TEST(SyncdbSortString, Clauses) {
  const SortCase cases[] = {
      {0, 50, "filesize", "desc", "order by dir asc,filesize desc,path collate pinyinasc limit 0,50"},
      {0, 0, "last_edit_time", "asc",
       "order by dir desc,weblasttime asc,path collate pinyinasc"},
      {0, 0, "filesize", "DESC", "order by dir desc,filesize asc,path collate pinyinasc"},
      {0, 0, "name", "asc", "order by dir desc,path collate pinyinasc"},
      {10, 20, "", "desc", "order by dir asc,path collate pinyindesc limit 10,20"},
      {3, 4, "Filesize", "asc", "order by dir desc,path collate pinyinasc limit 3,4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Syncdb::get_sort_string(c.start, c.count, c.sort, c.sorttype), c.clause);
  }
}

TEST_F(SyncdbQueriesTest, ChildListsFollowTheOrderClause) {
  const int64_t top = add("top", true);
  add("top/Beta", true);
  add("top/alpha", true);
  file("top/b.txt", 30, 100);
  file("top/A.txt", 10, 300);
  file("top/c.txt", 20, 200);
  // Status 6 marks this file as removed, so it must be missing from the lists and from the file
  // count of 3, although its size and time would put it first.
  file("top/z.txt", 99, 999, 6);
  const auto sorted = [&](uint64_t start, uint64_t count, const char* key, const char* dir) {
    return paths(db->get_all_fileanddir(top, Syncdb::get_sort_string(start, count, key, dir)));
  };
  EXPECT_EQ(sorted(0, 0, "name", "asc"),
            (Paths{"top/alpha", "top/Beta", "top/A.txt", "top/b.txt", "top/c.txt"}));
  EXPECT_EQ(sorted(0, 0, "name", "desc"),
            (Paths{"top/c.txt", "top/b.txt", "top/A.txt", "top/Beta", "top/alpha"}));
  // Files come first when descending: sizes 30, 20, 10 give b, c, A. Both folders have size 0, so
  // the ascending path decides between them.
  EXPECT_EQ(sorted(0, 0, "filesize", "desc"),
            (Paths{"top/b.txt", "top/c.txt", "top/A.txt", "top/alpha", "top/Beta"}));
  EXPECT_EQ(sorted(0, 0, "last_edit_time", "asc"),
            (Paths{"top/alpha", "top/Beta", "top/b.txt", "top/c.txt", "top/A.txt"}));
  // The limit applies after sorting: of alpha, Beta, A.txt, b.txt, c.txt it skips one and takes
  // two.
  EXPECT_EQ(sorted(1, 2, "name", "asc"), (Paths{"top/Beta", "top/A.txt"}));
  EXPECT_EQ(paths(db->get_all_dir(top, Syncdb::get_sort_string(0, 0, "name", "asc"))),
            (Paths{"top/alpha", "top/Beta"}));
  EXPECT_EQ(db->getFileCount(top), 3);
  EXPECT_EQ(db->getFolderCount(top), 2);
  EXPECT_EQ(db->get_all_fileanddir(top, "").size(), 5u);
  EXPECT_EQ(db->get_all_fileanddir(0, "").size(), 1u);
}

TEST_F(SyncdbQueriesTest, OrderClauseMustBeOneThatGetSortStringMakes) {
  const int64_t top = add("top", true);
  add("top/x", false);
  // A clause of another shape gives an empty list instead of being run. The lookup of "top/x" at
  // the end shows that the table is still there. An empty clause is accepted, as the test above
  // relies on.
  EXPECT_TRUE(db->get_all_fileanddir(top, "; drop table SYNC").empty());
  EXPECT_TRUE(db->get_all_dir(top, "order by (select 1)").empty());
  EXPECT_NE(db->getID("top/x"), -1);
}

// A start position and a count, with the files expected from newest to oldest.
struct ByTimeCase {
  int64_t start, count;
  Paths expected;
};

// Files are listed by server time, newest first, leaving out the folder and the removed file
// despite its latest time. Count 0 means the whole list when start is 0, but with start 5 it gives
// the single row at that position: f7, f6, f5, f4, f3 are passed over and f2 is returned.
TEST_F(SyncdbQueriesTest, ByTimePaging) {
  for (int i = 1; i <= 7; ++i) file("f" + std::to_string(i), 1, 100 * i);
  add("folder", true);
  file("gone", 1, 9999, 7);
  const ByTimeCase cases[] = {
      {0, 0, {"f7", "f6", "f5", "f4", "f3", "f2", "f1"}},
      {5, 0, {"f2"}},
      {0, 2, {"f7", "f6"}},
      {1, 2, {"f6", "f5"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths(db->get_all_bytime(c.start, c.count)), c.expected) << c.start << "," << c.count;
  }
}

TEST_F(SyncdbQueriesTest, DeletedSetsListTopMostFolders) {
  add("D", true, 7);
  add("D/E", true, 7);
  add("F", true, 3);
  add("F/G", true, 6);
  add("F/h", false, 6);
  add("a", false, 7);
  // "D/E" is left out because its parent "D" is removed as well. "F/G" is listed because "F" still
  // stands, and both removal statuses, 6 and 7, count.
  EXPECT_EQ(paths(db->get_all_deleted_dir()), (Paths{"D", "F/G"}));
  EXPECT_EQ(paths(db->get_all_deleted_file()), (Paths{"a", "F/h"}));
}

TEST_F(SyncdbQueriesTest, CountsLeaveOutMarkedAndSettledRows) {
  add("d", true, 1);
  for (int s = 1; s <= 9; ++s) add("d/f" + std::to_string(s), false, s, 10);
  add("d/empty", true, 3);
  // Statuses 3, 4 and 5 count as settled. Of the nine files that leaves six, and "d" with status 1
  // makes seven.
  EXPECT_EQ(db->getsyncstatuscount(""), 7);  // d itself plus 1, 2, 6, 7, 8, 9
  EXPECT_EQ(db->getsyncstatuscount("d"), 7);
  EXPECT_EQ(db->getsyncstatuscount("d/f3"), 0);
  // Here only the removed statuses 6 and 7 drop out, so seven of the nine files remain, with 10
  // bytes each. The folder count for "d" leaves out "d" itself, while empty text counts both
  // folders.
  EXPECT_EQ(db->getFileAllCount("d"), 7);
  EXPECT_EQ(db->getFileAllSize("d"), 70u);
  EXPECT_EQ(db->getFileAllSize("d/empty"), 0u);
  EXPECT_EQ(db->getFolderAllCount("d"), 1);
  EXPECT_EQ(db->getFolderAllCount(""), 2);
  EXPECT_EQ(db->checkHaveFileInfo(), 1);
}

TEST_F(SyncdbQueriesTest, LookupsAndSubtreeLists) {
  add("d", true, 1);
  add("d/b", false, 3);
  add("d/a", false, 6);
  add("d/s", true, 2);
  add("d/s/x", false, 8);
  add("dx", false, 1);
  // The row found is the removed "d/a", not the uploading "d/s/x" or the folder itself.
  EXPECT_EQ(db->get_error_sub("D").strWebPath, "d/a");
  // The list holds the folder itself and its subtree, but not the removed "d/a" nor the sibling
  // "dx".
  const auto all = db->get_all("d");  // folders first; no order inside the groups
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(all[0].bDir && all[1].bDir && !all[2].bDir && !all[3].bDir);
  const auto allPaths = paths(all);
  EXPECT_EQ(std::set<std::string>(allPaths.begin(), allPaths.end()),
            (std::set<std::string>{"d", "d/s", "d/b", "d/s/x"}));
  // True because of "d/s/x" with status 8 below it. Asked for "d/s/x" itself the answer is false,
  // as nothing lies below that row.
  EXPECT_TRUE(db->is_upload_by_path("d"));
  EXPECT_FALSE(db->is_upload_by_path("d/s/x"));
  db->update_status("d/s/x", 3);
  EXPECT_FALSE(db->is_upload_by_path("d"));  // d's own status 1 does not count

  // "d" has status 1 and "d/s" has 2, so both are in transfer. "d/s/x" was set to 3 above and is
  // out. For the whole library "dx" with status 1 joins them.
  const auto trans = paths(db->get_trans_files("d"));
  EXPECT_EQ(std::set<std::string>(trans.begin(), trans.end()), (std::set<std::string>{"d", "d/s"}));
  EXPECT_EQ(db->get_trans_files("").size(), 3u);

  db->update_filehashandfilesize("d/b", "h1", 1);
  db->update_filehashandfilesize("dx", "h1", 1);
  // Two rows hold this hash, but only "d/b" has status 3. Once it changes to 4 no synced row is
  // left, and the answer is empty.
  EXPECT_EQ(db->get_synced_hash("h1"), "d/b");
  db->update_status("d/b", 4);
  EXPECT_EQ(db->get_synced_hash("h1"), "");

  db->update_uuidhash("d/b", "u");
  db->update_uuidhash("dx", "u");
  // Two rows share the value and either may be returned, so the test asks only that one is found.
  EXPECT_FALSE(db->get_uuidhash_file("u").strWebPath.empty());
  EXPECT_EQ(db->getFileInfoById(db->getID("dx")).strWebPath, "dx");
}

// The chain a downloaded file checks before it is placed: any row above
// it gone on the server or here stops it, up to the first missing row and
// within the depth given.
TEST_F(SyncdbQueriesTest, RemovedWithParentsFollowsTheChainOfParentIds) {
  std::string path = "a";
  add(path, true);
  // Each folder is added before the one inside it, because add looks up the parent's id at that
  // moment.
  for (char c = 'b'; c <= 'h'; ++c) add(path += std::string("/") + c, true);
  const int64_t leaf = db->getID(path);  // a/b/c/d/e/f/g/h, 8 rows deep
  struct Case {
    const char* removed;  // the row set to `status`, or ""
    int64_t status;
    int maxDepth;
    bool expected;
  };
  const Case cases[] = {
      {"", 3, 4096, false},
      {"a", 6, 4096, true},
      {"a/b/c", 7, 4096, true},
      {"a/b/c/d/e/f/g/h", 6, 4096, true},  // the row itself counts
      {"a/b/c", 1, 4096, false},
      {"a", 6, 8, true},   // eight rows reach the top
      {"a", 6, 7, false},  // seven do not
      {"a", 6, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.removed) + " " + std::to_string(c.status) + " " +
                 std::to_string(c.maxDepth));
    // Clears the mark left by the previous case, so that each case has at most one removed row.
    exec("update SYNC set status=3;");
    if (*c.removed != 0) db->update_status(c.removed, c.status);
    EXPECT_EQ(db->isRemovedWithParents(leaf, c.maxDepth), c.expected);
  }
  EXPECT_FALSE(db->isRemovedWithParents(0, 4096));
  EXPECT_FALSE(db->isRemovedWithParents(-1, 4096));

  // A missing row ends the chain: what lies above it is not looked at.
  exec("update SYNC set status=3;");
  db->update_status("a", 6);
  exec("delete from SYNC where path='a/b/c/d';");
  // The walk from "h" goes through g, f and e and ends at the missing "d", so the mark on "a" is
  // not reached. From "a/b/c" the chain is whole and the mark is found.
  EXPECT_FALSE(db->isRemovedWithParents(leaf, 4096));
  EXPECT_TRUE(db->isRemovedWithParents(db->getID("a/b/c"), 4096));

  // A damaged store whose parent ids loop still answers.
  exec("update SYNC set upid=? where path='a/b/c/d/e';", {leaf});
  // The ids now run h, g, f, e and back to h. None of these rows is marked, so the depth limit is
  // what bounds the walk.
  EXPECT_FALSE(db->isRemovedWithParents(leaf, 4096));
}

// The one read a placement makes answers what the single reads it stands
// for would: the row, whether any row is marked removed, and the status and
// time of the folder row at the parent path (a file row there is no folder).
TEST_F(SyncdbQueriesTest, PlacementReadAnswersAsItsSingleReads) {
  add("a", true, 4);
  add("a/f", false, 2, 7);
  add("a/f2", false, 3);
  add("Top", false, 2);
  db->update_lasttime("a", 11);
  struct Case {
    const char* path;
    const char* parent;
    const char* removed;  // a row set to 6, or ""
    bool anyRemoved;
    int64_t parentFolderStatus;
  };
  const Case cases[] = {
      {"a/f", "a", "", false, 4},
      {"A/F", "A", "a/f2", true, 4},  // paths ignore letter case
      {"a/f", "a/f2", "", false, -1},  // a file row is no folder
      {"top", "", "a/f2", true, -1},
      {"a/none", "a", "", true, -1},  // no row: nothing else is answered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.parent + " " + c.removed);
    // Only "a/f2" is ever marked by a case, so resetting that one row is enough; the other
    // statuses must keep their values for the comparison.
    exec("update SYNC set status=3 where path='a/f2';");
    if (*c.removed != 0) db->update_status(c.removed, 6);
    const Syncdb::PlacementRead read = db->get_file_for_placement(c.path, c.parent);
    const SyncFileItem single = db->get_single_file(c.path);
    EXPECT_EQ(read.row.nID, single.nID);
    EXPECT_EQ(read.row.nStatus, single.nStatus);
    EXPECT_EQ(read.row.strWebPath, single.strWebPath);
    EXPECT_EQ(read.row.ullFileSize, single.ullFileSize);
    EXPECT_EQ(read.anyRemoved, c.anyRemoved);
    EXPECT_EQ(read.parentFolderStatus, c.parentFolderStatus);
    // The parent's time is present only together with a folder row; 11 is the time given to "a"
    // above.
    EXPECT_EQ(read.parentFolderTime,
              c.parentFolderStatus == -1 ? std::nullopt : std::optional<uint64_t>(11));
  }
}

TEST_F(SyncdbQueriesTest, MarkDeleteSetsSkipStatusesFourToSeven) {
  const int64_t d = add("d", true);
  for (int s = 1; s <= 9; ++s) {
    add("d/f" + std::to_string(s), false, s);
    add("d/g" + std::to_string(s), true, s);
  }
  // Of the nine statuses 1, 2, 3, 8 and 9 pass, which gives five files and five folders.
  EXPECT_EQ(paths(db->get_all_filesformarkdelete(d)).size(), 5u);
  EXPECT_EQ(paths(db->get_all_dirformarkdelete(d)).size(), 5u);
}

}  // namespace
}  // namespace nb
