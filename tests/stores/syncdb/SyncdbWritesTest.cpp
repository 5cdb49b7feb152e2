/*
 * Tests the write side of the sync store: inserting and updating rows, moving and renaming
 * subtrees, marking by status, and the two-step resets that mark rows first and later delete those
 * still marked. Paths match without regard to letter case, but a subtree is bounded by the slash,
 * so siblings with a common prefix must stay untouched. The subtree tests share one set of awkward
 * names laid out in SetUp, and the others start from an empty store. Results are read back through
 * the store's own getters or by direct SQL, which also shows columns left as NULL.
 */
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stores/syncdb/SyncdbFixture.h"
#include "stores/syncdb/SyncdbReadingWrites.h"

namespace nb {
namespace {

using test::SyncdbFixture;

class SyncdbWritesTest : public SyncdbFixture {};

TEST_F(SyncdbWritesTest, UpsertKeepsIdCaseAndVersionTime) {
  // An empty path is refused with -1 and leaves no row behind.
  EXPECT_EQ(add("", false), -1);
  EXPECT_EQ(scalar("select count(*) from SYNC"), 0);

  const int64_t id = add("Docs/Report.txt", false, 1, 10);
  ASSERT_GT(id, 0);
  EXPECT_EQ(scalar("select versiontime from SYNC where id=?", {id}), 0);
  db->updateVersionTimeByWebpath("docs/report.txt", 55);

  // The same path in other letters, with new values in several fields. The insert must land on the
  // existing row and return its id, keeping the first spelling of the path and the version time of
  // 55.
  SyncFileItem again;
  again.strWebPath = "DOCS/report.TXT";
  again.nUpID = 0;
  again.nStatus = 3;
  again.ullFileSize = 20;
  again.strLastName = "O'Brien";
  again.strProperty = R"({"note":"it's"})";
  EXPECT_EQ(db->add_new_file(again), id);
  SyncFileItem stored = db->get_single_file("docs/report.txt");
  EXPECT_EQ(stored.strWebPath, "Docs/Report.txt");
  EXPECT_EQ(stored.ullFileSize, 20u);
  EXPECT_EQ(stored.strLastName, "O'Brien");
  EXPECT_EQ(stored.strProperty, R"({"note":"it's"})");
  EXPECT_EQ(db->getVersionTimeByWebpath("Docs/Report.txt"), 55u);

  // Unlike add_new_file, update_file also writes the path as given, so the stored spelling
  // changes. The version time is still left alone.
  db->update_file(again);
  EXPECT_EQ(db->get_single_file("docs/report.txt").strWebPath, "DOCS/report.TXT");
  EXPECT_EQ(db->getVersionTimeByWebpath("docs/report.txt"), 55u);
}

TEST_F(SyncdbWritesTest, MissingTextsAreStoredAsEmptyTextNotNull) {
  add("f", false);
  // In SQL a comparison with NULL is not true, so the row is counted only if all four columns hold
  // real empty text.
  EXPECT_EQ(scalar("select count(*) from SYNC where filehash='' and uuidhash='' and "
                   "lastname='' and property=''"),
            1);
}

TEST_F(SyncdbWritesTest, IdsAboveThirtyTwoBitsReadWhole) {
  add("big", false);
  // Above 4,294,967,296, so reading it through a 32-bit integer would yield 705,032,704 instead.
  const int64_t big = int64_t{5'000'000'000};
  db->updateErrorId(db->getID("big"), big);
  EXPECT_EQ(db->getID("big"), big);
  EXPECT_EQ(db->get_single_file("big").nID, big);
  SyncFileItem child;
  child.strWebPath = "big/c";
  child.nUpID = big;
  db->add_new_file(child);
  EXPECT_EQ(db->get_single_file("big/c").nUpID, big);
  // Ids given out after the change continue above the largest one in the table.
  EXPECT_GT(add("next", false), big);
}

// Subtree edge cases: siblings sharing a prefix, letter case, and "%" and
// "_" in names, which must match only themselves.
class SyncdbSubtreeTest : public SyncdbFixture {
 protected:
  // The base SetUp opens the store and must run first. Parents stand before their children in the
  // list so that add finds their ids. "axb" and "50x" would be caught if "_" or "%" worked as
  // wildcards, and the backslash name if it were taken as an escape.
  void SetUp() override {
    SyncdbFixture::SetUp();
    for (const char* p : {"A", "A/b", "a/c", "a/c/d", "AB", "AB/e", "a_b", "a_b/x", "axb",
                          "axb/y", "50%", "50%/z", "50x", "50x/w", "b\\", "b\\/v", "bx/u"}) {
      // Names without a slash become folders, as does "a/c", which has a child; the rest are
      // files.
      add(p, std::string(p).find('/') == std::string::npos || std::string(p) == "a/c");
    }
  }
};

// A folder path and the rows expected strictly below it.
struct SubtreeCase {
  const char* dir;
  std::set<std::string> below;
};

// Each path is checked twice: by which rows get status 7, and by the counts. The counts must be 0
// while the subtree is marked, since removed rows are left out, and must equal the size of the set
// once the status is back to 3.
TEST_F(SyncdbSubtreeTest, SubtreeSelectsOnlyRowsBelowThePath) {
  const SubtreeCase cases[] = {
      {"A", {"A/b", "a/c", "a/c/d"}},
      {"a", {"A/b", "a/c", "a/c/d"}},
      {"a/C", {"a/c/d"}},
      {"AB", {"AB/e"}},
      {"a_b", {"a_b/x"}},
      {"axb", {"axb/y"}},
      {"50%", {"50%/z"}},
      {"b\\", {"b\\/v"}},
      {"A/b", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    exec("update SYNC set status=3");
    db->update_status_deletebyparent(c.dir);
    EXPECT_EQ(pathsWithStatus(7), c.below) << c.dir;
    // Empty text marks no rows in update_status_deletebyparent, yet the count methods take it as
    // the whole library, so the two cannot be compared for it.
    if (*c.dir == '\0') continue;  // empty text counts the whole library
    EXPECT_EQ(db->getFileAllCount(c.dir) + db->getFolderAllCount(c.dir), 0) << c.dir;
    exec("update SYNC set status=3");
    EXPECT_EQ(db->getFileAllCount(c.dir) + db->getFolderAllCount(c.dir),
              static_cast<int64_t>(c.below.size()))
        << c.dir;
  }
}

TEST_F(SyncdbSubtreeTest, DelDirRemovesRowAndSubtreeOnly) {
  db->del_dir("a_b");
  // Takes "A", "A/b", "a/c" and "a/c/d", since letter case does not matter. "AB" only shares the
  // first letter and stays.
  db->del_dir("a");
  EXPECT_EQ(allPaths(), (std::set<std::string>{"AB", "AB/e", "axb", "axb/y", "50%", "50%/z",
                                                "50x", "50x/w", "b\\", "b\\/v", "bx/u"}));
  // del_file removes the single row, even when rows lie below it.
  db->del_file("AB");
  EXPECT_EQ(db->getID("AB"), -1);
  EXPECT_NE(db->getID("AB/e"), -1);
}

TEST_F(SyncdbSubtreeTest, MoveRenamesRowAndSubtreeAndResetsVersionTime) {
  exec("update SYNC set versiontime=9");
  const int64_t idA = db->getID("A");
  const int64_t upidOfChild = db->get_single_file("a/c/d").nUpID;
  // The new parent id 42 goes to the moved row alone. Rows below keep theirs, because the ids of
  // their folders do not change with the path.
  ASSERT_TRUE(db->move("A", "X/Y", 42));
  EXPECT_EQ(db->getID("X/Y"), idA);
  EXPECT_EQ(db->get_single_file("X/Y").nUpID, 42);
  EXPECT_EQ(db->get_single_file("X/Y/c/d").nUpID, upidOfChild);
  for (const char* p : {"X/Y", "X/Y/b", "X/Y/c", "X/Y/c/d"}) {
    EXPECT_NE(db->getID(p), -1) << p;
    // The version times are cleared on the whole moved subtree, while "AB/e" outside it keeps its
    // 9.
    EXPECT_EQ(db->getVersionTimeByWebpath(p), 0u) << p;
  }
  EXPECT_EQ(db->getVersionTimeByWebpath("AB/e"), 9u);
  EXPECT_NE(db->getID("AB"), -1);
  EXPECT_EQ(db->getID("a/c"), -1);
}

TEST_F(SyncdbSubtreeTest, MoveBelowItselfDoesNotRenameTwice) {
  // "axb/y" must become "axb/sub/y". Were the renamed rows matched again, the new prefix "axb"
  // would be replaced a second time.
  ASSERT_TRUE(db->move("axb", "axb/sub", 0));
  EXPECT_NE(db->getID("axb/sub"), -1);
  EXPECT_NE(db->getID("axb/sub/y"), -1);
  EXPECT_EQ(db->getID("axb/sub/sub"), -1);
}

// The subtree moves first; the row's own rename then collides with AB, and
// the whole move is undone, also inside a caller's open transaction.
TEST_F(SyncdbSubtreeTest, RefusedMoveChangesNothing) {
  const auto before = allPaths();
  // An outer transaction stays open throughout, so undoing a refused move must not end it: the row
  // added at the end still has to be written and found.
  Syncdb::Transaction transaction(*db);
  EXPECT_FALSE(db->move("A", "AB", 0));
  EXPECT_EQ(allPaths(), before);
  EXPECT_FALSE(db->rename("a_b", "axb"));
  EXPECT_EQ(allPaths(), before);
  add("later", false);
  EXPECT_NE(db->getID("later"), -1);
}

TEST_F(SyncdbSubtreeTest, RenameKeepsParentsAndVersionTimes) {
  exec("update SYNC set versiontime=9");
  const int64_t upid = db->get_single_file("a_b").nUpID;
  // Unlike move, rename leaves the parent id and the version times as they are. The "_" in the old
  // name must not match "axb", and the "%" in the new one is plain text.
  ASSERT_TRUE(db->rename("a_b", "c%d"));
  EXPECT_EQ(db->get_single_file("c%d").nUpID, upid);
  EXPECT_EQ(db->getVersionTimeByWebpath("c%d/x"), 9u);
  EXPECT_NE(db->getID("axb/y"), -1);
  // A change of letter case only.
  ASSERT_TRUE(db->rename("AB", "ab"));
  EXPECT_EQ(db->get_single_file("AB/e").strWebPath, "ab/e");
}

// A re-read waiting under a folder that moves goes with its rows, from the
// beginning again; the same re-read at the old path would ask for a folder
// the server no longer holds, for ever, and the moved rows keep their marks.
TEST_F(SyncdbSubtreeTest, WaitingReReadsFollowTheRowsFromTheStart) {
  // Maps each waiting path to its dateline and its type, where type 0 means queued.
  const auto waiting = [&] {
    std::map<std::string, std::pair<uint64_t, int64_t>> out;
    for (const SyncNow& entry : db->get_sync_now()) {
      out[entry.strWebPath] = {entry.ullDateline, db->get_sync_nowtype(entry.strWebPath, entry.bDir)};
    }
    return out;
  };
  db->inset_sync_now("A", true, 70, 1, false);
  db->inset_sync_now("a/c", true, 80, 1, false);
  db->inset_sync_now("AB", true, 90, 1, false);
  db->inset_sync_now("X/Y/c", true, 5, 0, false);  // stale: what stood there is gone
  // "A" and "a/c" turn into "X/Y" and "X/Y/c", both queued with dateline 0 in place of 70 and 80.
  // The old entry at "X/Y/c" is replaced, and "AB" keeps 90 and type 1.
  ASSERT_TRUE(db->move("A", "X/Y", 0));
  using Entries = std::map<std::string, std::pair<uint64_t, int64_t>>;
  EXPECT_EQ(waiting(), (Entries{{"X/Y", {0, 0}}, {"X/Y/c", {0, 0}}, {"AB", {90, 1}}}));

  ASSERT_TRUE(db->rename("X/Y/c", "X/Y/k"));
  EXPECT_EQ(waiting(), (Entries{{"X/Y", {0, 0}}, {"X/Y/k", {0, 0}}, {"AB", {90, 1}}}));

  // A refused move leaves them where they were.
  EXPECT_FALSE(db->move("X/Y", "AB", 0));
  EXPECT_EQ(waiting(), (Entries{{"X/Y", {0, 0}}, {"X/Y/k", {0, 0}}, {"AB", {90, 1}}}));
}

TEST_F(SyncdbSubtreeTest, StatusMarks) {
  exec("update SYNC set status=id % 10");  // a spread of 0..9
  // The earlier statuses are saved because the expected result depends on what each row held
  // before.
  std::map<std::string, int64_t> before;
  for (const auto& p : allPaths()) before[p] = db->get_single_file(p).nStatus;

  db->update_status_deletebyparentwheresync("A");
  for (const char* p : {"A/b", "a/c", "a/c/d"}) {
    const int64_t was = before[p];
    // Only statuses 2 to 5 turn into 7. Rows with another status keep it, so a pending upload with
    // status 1 is not lost, and the folder itself is not marked.
    const bool marks = was >= 2 && was <= 5;
    EXPECT_EQ(db->get_single_file(p).nStatus, marks ? 7 : was) << p;
  }
  EXPECT_EQ(db->get_single_file("A").nStatus, before["A"]);

  exec("update SYNC set status=6 where path='AB'");
  exec("update SYNC set status=8 where path='axb'");
  // reset_del turns the removed status 6 back into 1 but leaves a row with status 8 as it is.
  db->reset_del("AB");
  db->reset_del("axb");
  EXPECT_EQ(db->get_single_file("AB").nStatus, 1);
  EXPECT_EQ(db->get_single_file("axb").nStatus, 8);
}

TEST_F(SyncdbSubtreeTest, ResetMarksThenDeletesWhatStillHoldsTheMark) {
  // The mark 9 goes to the rows below "A", not to "A" itself.
  db->reset_dir("A");
  EXPECT_EQ(pathsWithStatus(9), (std::set<std::string>{"A/b", "a/c", "a/c/d"}));
  // Stands for a row seen again between the two steps: its status is no longer 9, so
  // delete_for_reset spares it even though its child "a/c/d" goes.
  db->update_status("a/c", 3);
  db->delete_for_reset("A");
  EXPECT_EQ(db->getID("A/b"), -1);
  EXPECT_EQ(db->getID("a/c/d"), -1);
  EXPECT_NE(db->getID("a/c"), -1);

  // With empty text the reset covers the whole library, top-level rows included, unlike the
  // subtree marks, which select nothing for it.
  db->reset_dir("");
  EXPECT_EQ(pathsWithStatus(9), allPaths());
  db->update_status("AB", 1);
  db->delete_for_reset("");
  EXPECT_EQ(allPaths(), (std::set<std::string>{"AB"}));
}

TEST_F(SyncdbSubtreeTest, ResetLeavesRowsWaitingForUploadUnmarked) {
  db->update_status("A/b", 1);
  db->update_status("a/c/d", 8);
  // Statuses 1 and 8 hold local changes still to be uploaded. Marking them would let the second
  // step delete their rows, so only "a/c" gets the 9.
  db->reset_dir("A");
  EXPECT_EQ(pathsWithStatus(9), (std::set<std::string>{"a/c"}));
  db->delete_for_reset("A");
  EXPECT_EQ(db->get_single_file("A/b").nStatus, 1);
  EXPECT_EQ(db->get_single_file("a/c/d").nStatus, 8);

  db->update_status("AB", 1);
  // The same holds for a reset of the whole library: "A/b", "AB" and "a/c/d" keep their statuses.
  db->reset_dir("");
  EXPECT_EQ(pathsWithStatus(1), (std::set<std::string>{"A/b", "AB"}));
  EXPECT_EQ(pathsWithStatus(8), (std::set<std::string>{"a/c/d"}));
}

TEST_F(SyncdbSubtreeTest, LockDirCoversRowAndSubtree) {
  db->update_lock_dir("a", 2, 77);
  // The four rows are "A", "A/b", "a/c" and "a/c/d".
  EXPECT_EQ(scalar("select count(*) from SYNC where lock=2 and lockid=77"), 4);
  EXPECT_EQ(db->get_single_file("AB").nLock, 0);
}

TEST_F(SyncdbWritesTest, SingleFieldUpdates) {
  add("f", false, 1);
  // The one time given, 1234, is written as both the local and the server time.
  db->update_filesizeandlastandweblast("F", 300, 1234, 9, "Ann");
  SyncFileItem f = db->get_single_file("f");
  EXPECT_EQ(f.ullFileSize, 300u);
  EXPECT_EQ(f.ullLastTime, 1234u);
  EXPECT_EQ(f.ullWebLastTime, 1234u);
  EXPECT_EQ(f.nLastID, 9);
  EXPECT_EQ(f.strLastName, "Ann");

  // Rows are selected here by the id of the last editor, not by path; "f" matches because the call
  // above stored 9.
  db->update_lastname(9, "Bea");
  EXPECT_EQ(db->get_single_file("f").strLastName, "Bea");

  // Sets the status to 3 along with the local time and, through the third argument, the version
  // time.
  EXPECT_TRUE(db->update_finish("f", 99, 7));
  f = db->get_single_file("f");
  EXPECT_EQ(f.nStatus, 3);
  EXPECT_EQ(f.ullLastTime, 99u);
  EXPECT_EQ(db->getVersionTimeByWebpath("f"), 7u);
  // As with the cursors, true says that the statement ran, even though no row matched.
  EXPECT_TRUE(db->update_finish("no-such-row", 1));

  db->update_filehashandfilesize("f", std::string(40, 'a'), 5);
  db->update_uuidhash("f", "u1");
  db->update_lock("f", 1, 4);
  db->update_property("f", "{}");
  f = db->get_single_file("f");
  EXPECT_EQ(f.strFileHash, std::string(40, 'a'));
  EXPECT_EQ(f.ullFileSize, 5u);
  EXPECT_EQ(f.strUuidHash, "u1");
  EXPECT_EQ(f.nLock, 1);
  EXPECT_EQ(f.nLockID, 4);
  EXPECT_EQ(f.strProperty, "{}");
}

// The single-field writes skip a row that already holds the value; a row
// holding another value, or NULL (a column an older file never filled),
// still takes it, whatever the letter case of the path asked.
TEST_F(SyncdbWritesTest, SingleFieldWritesChangeOnlyWhatDiffers) {
  // A column, a write that sets it, and the text the column must then hold.
  struct Case {
    const char* column;
    std::function<void(Syncdb&, const std::string&)> write;
    const char* stored;  // the column's value after the write, as text
  };
  // Writes that set two columns are given the reset value for the other one, so that only the
  // named column differs. A check that looked at just one of the two would skip the write and fail
  // here.
  const std::vector<Case> cases = {
      {"filehash", [](Syncdb& s, const std::string& p) { s.update_filehashandfilesize(p, "h", 0); },
       "h"},
      {"filesize", [](Syncdb& s, const std::string& p) { s.update_filehashandfilesize(p, "", 7); },
       "7"},
      {"lasttime", [](Syncdb& s, const std::string& p) { s.update_lasttime(p, 11); }, "11"},
      {"uuidhash", [](Syncdb& s, const std::string& p) { s.update_uuidhash(p, "u"); }, "u"},
      {"uuidhash", [](Syncdb& s, const std::string& p) { takeUuidhash(s, p, "t"); }, "t"},
      {"filehash",
       [](Syncdb& s, const std::string& p) { updateContentReadVersionTime(s, p, "c", 0); }, "c"},
      {"property", [](Syncdb& s, const std::string& p) { s.update_property(p, "{}"); }, "{}"},
      {"versiontime", [](Syncdb& s, const std::string& p) { s.updateVersionTimeByWebpath(p, 5); },
       "5"},
  };
  // SQLite's total_changes() counts the rows written on this connection, including rows updated to
  // the value they already had. An unchanged count therefore proves that no row was touched.
  const auto changes = [&] { return scalar("select total_changes()"); };
  const auto text = [&](const char* column) {
    std::string value = "<none>";
    db->inDatabase([&](FMDatabase& c) {
      auto set = c.executeQuery(std::string("select ") + column + " from SYNC where path='f'");
      if (set && set->next()) value = set->stringForColumnIndex(0).value_or("<null>");
    });
    return value;
  };
  add("f", false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // NULL needs its own case because "column <> value" is not true for NULL, so a plain
    // inequality would skip such a row for good.
    for (const char* before : {"null", "'other'", "0"}) {
      // Puts the other columns back to known values, so that a difference left by an earlier case
      // cannot trigger the write by itself.
      exec("update SYNC set filehash='',filesize=0,lasttime=0,uuidhash='',property='',"
           "versiontime=0");
      exec(std::string("update SYNC set ") + c.column + "=" + before);
      c.write(*db, "F");
      EXPECT_EQ(text(c.column), c.stored) << "over " << before;
    }
    const int64_t written = changes();
    // The column holds the value by now, so repeating the write must change nothing, though the
    // path is spelled differently this time.
    c.write(*db, "f");
    EXPECT_EQ(changes(), written) << "a write of the value held changed the row";
  }
}

// The writes that also read answer what the row held: whether it had no
// identity before the one taken (no row at all counts as none), and its
// version time, whatever the letter case of the path asked.
TEST_F(SyncdbWritesTest, WritesThatReadAnswerWhatTheRowHeld) {
  struct Case {
    const char* uuidhashBefore;  // SQL value; nullptr: no row
    bool hadNone;
  };
  // NULL and empty text both count as having no identity. "'u2'" is the value about to be written:
  // the row already had an identity, so the answer is false although nothing new is stored.
  for (const Case c : {Case{nullptr, true}, Case{"null", true}, Case{"''", true},
                       Case{"'other'", false}, Case{"'u2'", false}}) {
    SCOPED_TRACE(c.uuidhashBefore ? c.uuidhashBefore : "no row");
    exec("delete from SYNC");
    if (c.uuidhashBefore) {
      add("f", false);
      exec(std::string("update SYNC set uuidhash=") + c.uuidhashBefore + ",versiontime=6");
    }
    EXPECT_EQ(takeUuidhash(*db, "F", "u2"), c.hadNone);
    // Returns the version time read from the row, 6, or 0 when there is no row, while the hash and
    // size are written by the same call.
    EXPECT_EQ(updateContentReadVersionTime(*db, "F", std::string(40, 'd'), 9),
              c.uuidhashBefore ? 6u : 0u);
    if (c.uuidhashBefore) {
      const SyncFileItem f = db->get_single_file("f");
      EXPECT_EQ(f.strUuidHash, "u2");
      EXPECT_EQ(f.strFileHash, std::string(40, 'd'));
      EXPECT_EQ(f.ullFileSize, 9u);
    }
  }
  EXPECT_EQ(scalar("select count(*) from SYNC"), 1);
}

TEST_F(SyncdbWritesTest, FinishWithContentSetsHashSizeTimeAndStatusAtOnce) {
  add("f", false, 1, 3);
  db->updateVersionTimeByWebpath("f", 8);
  // The version time of 8 set before must survive, since this call has no argument for it.
  EXPECT_TRUE(db->update_finish_content("F", std::string(40, 'c'), 42, 1700));
  const SyncFileItem f = db->get_single_file("f");
  EXPECT_EQ(f.strFileHash, std::string(40, 'c'));
  EXPECT_EQ(f.ullFileSize, 42u);
  EXPECT_EQ(f.ullLastTime, 1700u);
  EXPECT_EQ(f.nStatus, 3);
  EXPECT_EQ(db->getVersionTimeByWebpath("f"), 8u);
  // A missing path still answers true but must not create a row, as the count below shows.
  EXPECT_TRUE(db->update_finish_content("no-such-row", "", 0, 0));
  EXPECT_EQ(scalar("select count(*) from SYNC"), 1);
}

TEST_F(SyncdbWritesTest, ParentIdRepairsAndReListing) {
  const int64_t dir = add("d", true);
  add("d/1", false);
  add("d/2", false);
  // Gives the children of one parent id another one: both rows that pointed at "d" now point at
  // 500.
  db->updateErrorUpId(dir, 500);
  EXPECT_EQ(db->get_single_file("d/1").nUpID, 500);
  EXPECT_EQ(db->get_single_file("d/2").nUpID, 500);

  // The reset prepares the rows under parent 500 for deletion. Writing an identity to "d/2"
  // afterwards takes it out again, so the delete that follows removes "d/1" alone. The write must
  // come between the two calls.
  db->reset_webpath(500);
  db->update_uuidhash("d/2", "still-listed");
  db->delete_reset_webpath(500);
  EXPECT_EQ(db->getID("d/1"), -1);
  EXPECT_NE(db->getID("d/2"), -1);
}

}  // namespace
}  // namespace nb
