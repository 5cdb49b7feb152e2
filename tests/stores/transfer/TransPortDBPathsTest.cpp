// Per-path transfer information and bulk path changes of the transfer store.

#include <gtest/gtest.h>

#include "stores/transfer/TransPortDBFixture.h"

namespace nb::test {
namespace {

// Checks how the transfer store looks up, removes, renames and copies rows by path. The helpers
// queue uploads and downloads through the store itself, then read the tables back with plain SQL,
// so a test sees the rows as stored and not as a store reader presents them. Each test compares
// sorted lists of web or full paths before and after a bulk change. Rows of a second library check
// that a change stays within the mountid it was given.
class TransPortDBPathsTest : public TransPortDBTestBase {
 protected:
  void upload(std::int64_t mountid, const std::string& webpath, std::int64_t status = kTransWaiting,
              const std::string& fullpath = "/home/u/f") {
    TransportItem item = record(mountid, webpath, fullpath);
    item.nStatus = status;
    // A failed ASSERT returns from this helper alone, so the calling test would run on without the
    // row. The parent path "/" given here matters to the copy test, which expects a different one
    // on the copy.
    ASSERT_TRUE(store.Add_Upload(item, "/"));
  }
  void download(std::int64_t mountid, const std::string& webpath, const std::string& fullpath,
                std::int64_t status = kTransWaiting) {
    TransportItem item = record(mountid, webpath, fullpath);
    item.nStatus = status;
    store.Add_Download(item);
  }
  std::vector<std::string> paths(const char* table, std::int64_t mountid,
                                 const char* column = "webpath") {
    std::vector<std::string> out;
    store.inDatabase([&](FMDatabase& db) {
      // Table and column names cannot be bound as SQL parameters, so they are joined into the text
      // and must be literals from the tests; the library id is bound. A failed query gives an
      // empty list.
      auto rows = db.executeQuery(std::string("select ") + column + " from " + table +
                                      " where mountid = ? order by " + column,
                                  {mountid});
      while (rows && rows->next()) out.push_back(rows->stringForColumnIndex(0).value_or(""));
      if (rows) rows->close();
    });
    return out;
  }
  using Paths = std::vector<std::string>;
  // Each upload row of the library as "web path <- full path", by path then id.
  Paths uploads(std::int64_t mountid) {
    Paths out;
    store.inDatabase([&](FMDatabase& db) {
      auto rows = db.executeQuery(
          "select webpath, fullpath from Upload where mountid = ? order by webpath, id", {mountid});
      while (rows && rows->next()) {
        out.push_back(rows->stringForColumnIndex(0).value_or("") + " <- " +
                      rows->stringForColumnIndex(1).value_or(""));
      }
      if (rows) rows->close();
    });
    return out;
  }
};

TEST_F(TransPortDBPathsTest, TransferInfoPrefersTheUpload) {
  download(1, "/a", "/l/a");
  EXPECT_EQ(store.GetTransInfo("/a", 1).strFullpath, "/l/a");
  EXPECT_EQ(store.GetTransInfo("/a", 1).ullLast, 0u);
  upload(1, "/a", kTransStopped, "/up/a");
  const TransportItem info = store.GetTransInfo("/a", 1);
  EXPECT_EQ(info.strFullpath, "/up/a");
  EXPECT_EQ(info.nStatus, kTransStopped);
  EXPECT_EQ(info.ullLast, kNow - 50);
  // Library 2 holds no row for the path, so the answer is a default item with index 0 rather than
  // an error.
  const TransportItem none = store.GetTransInfo("/a", 2);
  EXPECT_EQ(none.nIndex, 0);
  EXPECT_EQ(none.strWebpath, "");
}

TEST_F(TransPortDBPathsTest, RemovalsTakeThePathAndItsDescendantsOnly) {
  // "ab" shares only leading text with "a", "axb/f" would match "a_b" if the underscore acted as a
  // wildcard, and "A/Y" lies under "a" once letter case is ignored.
  for (const char* p : {"a", "a/x", "ab", "a_b", "axb/f", "A/Y"}) {
    upload(1, p);
    download(1, p, std::string("/l/") + p);
  }
  upload(1, "a/done", kTransFinished);
  upload(2, "a");
  store.RemoveWebpathUnFinish(1, "a");
  EXPECT_EQ(paths("Upload", 1), (Paths{"a/done", "a_b", "ab", "axb/f"}));
  EXPECT_EQ(paths("Download", 1), (Paths{"a_b", "ab", "axb/f"}));
  store.RemoveWebpath(1, "a_b");
  EXPECT_EQ(paths("Upload", 1), (Paths{"a/done", "ab", "axb/f"}));
  store.RemoveWebpath(1, "a");
  EXPECT_EQ(paths("Upload", 1), (Paths{"ab", "axb/f"}));
  // An empty web path stands for the whole library: both tables lose their remaining rows of
  // library 1, while library 2 keeps its upload.
  store.RemoveWebpath(1, "");
  EXPECT_TRUE(paths("Upload", 1).empty());
  EXPECT_TRUE(paths("Download", 1).empty());
  EXPECT_EQ(paths("Upload", 2), (Paths{"a"}));
  store.RemoveMountid(2);
  EXPECT_EQ(number("select count(*) from Upload"), 0);
}

TEST_F(TransPortDBPathsTest, RenameMovesWebPathsAndOnlyDownloadFullPaths) {
  for (const char* p : {"a", "a/x", "a/x/y", "ab/x"}) upload(1, p, kTransWaiting, "/up/keep");
  download(1, "a", "/u/a");
  download(1, "a/x", "/u/a/x");
  download(1, "a/y", "/elsewhere/y");  // saved outside the old folder
  exec("insert into OPENHISTORY values(1, 'a/x', '/o/x', 1, 1, 1)");
  store.RenameTrans(1, "a", "b", "", "/u/b");  // one full path missing: web paths only
  EXPECT_EQ(paths("Upload", 1), (Paths{"ab/x", "b", "b/x", "b/x/y"}));
  EXPECT_EQ(paths("Download", 1, "fullpath"), (Paths{"/elsewhere/y", "/u/a", "/u/a/x"}));
  EXPECT_EQ(text("select webpath from OPENHISTORY"), "b/x");

  // With both full paths given, "/u/a/x" becomes "/u/b/x", but "/elsewhere/y" stays although its
  // web path moves from "b/y" to "c/y".
  store.RenameTrans(1, "b", "c", "/u/a", "/u/b");
  EXPECT_EQ(paths("Download", 1), (Paths{"c", "c/x", "c/y"}));
  EXPECT_EQ(paths("Download", 1, "fullpath"), (Paths{"/elsewhere/y", "/u/b", "/u/b/x"}));
  EXPECT_EQ(paths("Upload", 1, "fullpath"), Paths(4, "/up/keep"));
  EXPECT_EQ(text("select fullpath from OPENHISTORY"), "/o/x");
}

// Every reader of a path takes its one upload row; a rename onto a path
// that still holds one must not leave two there, or a finished upload of an
// item since gone answers for the upload now running (the file shows as not
// uploading, a re-upload goes out from the old item's file).
TEST_F(TransPortDBPathsTest, ARenameOntoAPathLeavesAFinishedRowOnlyWhenNothingElseIsThere) {
  struct Case {
    const char* what;
    std::int64_t there;
    std::int64_t moving;
    Paths after;
  };
  const Case cases[] = {
      {"finished there, running moves in", kTransFinished, kTransRunning, {"d <- /moving"}},
      {"finished there, finished moves in", kTransFinished, kTransFinished, {"d <- /moving"}},
      {"running there, finished moves in", kTransRunning, kTransFinished, {"d <- /there"}},
      {"both still to send", kTransWaiting, kTransStopped, {"d <- /there", "d <- /moving"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("delete from Upload");
    // Queued first, this row gets the lower id, which fixes the order of the two rows expected
    // when both are unfinished.
    upload(1, "d", c.there, "/there");
    upload(1, "sub/d", c.moving, "/moving");
    upload(2, "d", kTransFinished, "/other library");
    store.RenameTrans(1, "sub/d", "d", "", "");
    EXPECT_EQ(uploads(1), c.after);
    // "d <- " is five characters long, so substr(5) leaves the full path. Where two rows remain,
    // the reader must answer with the first, "/there".
    EXPECT_EQ(store.Get_Upload(1, "d").strFullpath, c.after.front().substr(5));
    EXPECT_EQ(uploads(2), (Paths{"d <- /other library"}));
  }
}

// Only rows that a moving row lands on give way: not a finished sibling at
// the target, not the moving rows themselves when the target is the
// source's own parent, and nothing when only the letter case changes.
TEST_F(TransPortDBPathsTest, ARenameOfAFolderDropsOnlyTheFinishedRowsItLandsOn) {
  upload(1, "new/d", kTransFinished, "/gone d");
  upload(1, "new/keep", kTransFinished, "/kept");
  upload(1, "old/d", kTransWaiting, "/d");
  upload(1, "old/e", kTransFinished, "/e");
  store.RenameTrans(1, "old", "new", "", "");
  EXPECT_EQ(uploads(1), (Paths{"new/d <- /d", "new/e <- /e", "new/keep <- /kept"}));

  // Ignoring case, every row here already sits on its own target. Counting that as a collision
  // would delete the finished "e" and "keep" rows.
  store.RenameTrans(1, "new", "NEW", "", "");
  EXPECT_EQ(uploads(1), (Paths{"NEW/d <- /d", "NEW/e <- /e", "NEW/keep <- /kept"}));

  exec("delete from Upload");
  upload(1, "a/b/x", kTransFinished, "/b x");
  upload(1, "a/x", kTransFinished, "/gone x");
  upload(1, "a/b/b/x", kTransWaiting, "/b b x");
  // "a/b/x" moves to "a/x" and replaces the finished row there, while "a/b/b/x" moves to "a/b/x".
  // The finished row found at "a/b/x" beforehand is itself moving away, so it must survive.
  store.RenameTrans(1, "a/b", "a", "", "");
  EXPECT_EQ(uploads(1), (Paths{"a/b/x <- /b b x", "a/x <- /b x"}));
}

TEST_F(TransPortDBPathsTest, RenameOfALocalFileMovesItsUploads) {
  upload(1, "a", kTransWaiting, "/l/old");
  // "/l/older" begins with the text "/l/old" but is another file, so a bare prefix match would
  // wrongly rename it.
  upload(1, "b", kTransWaiting, "/l/older");
  upload(2, "a", kTransWaiting, "/l/old");
  store.RenameTrans(1, "/l/old", "/l/new");
  EXPECT_EQ(paths("Upload", 1, "fullpath"), (Paths{"/l/new", "/l/older"}));
  EXPECT_EQ(paths("Upload", 2, "fullpath"), (Paths{"/l/old"}));
}

TEST_F(TransPortDBPathsTest, CopyQueuesPendingUploadsInTheTargetLibrary) {
  upload(1, "a/f", kTransStopped, "/l/f");
  // Without a where clause this changes every upload, so it must run while "a/f" is the sole row.
  exec("update Upload set expand = 3, offset = 70");
  upload(1, "a/done", kTransFinished);
  upload(1, "ab/g");
  // "a/f" becomes "c/a/f" in library 2. The copy keeps its full path and expand value but starts
  // waiting at offset 0, although its source is stopped at 70. The finished "a/done" and the
  // sibling "ab/g" are not copied.
  store.CopyTrans({MoveItem{"a", "c/a", true}}, 1, 2);
  const auto copies = store.Get_Uploads(2, "c");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].strWebpath, "c/a/f");
  EXPECT_EQ(copies[0].strFullpath, "/l/f");
  EXPECT_EQ(copies[0].nStatus, kTransWaiting);
  EXPECT_EQ(copies[0].nExpand, 3);
  EXPECT_EQ(copies[0].ullOffset, 0u);
  EXPECT_EQ(text("select parentpath from Upload where mountid = 2"), "c/a");
  EXPECT_EQ(paths("Upload", 1), (Paths{"a/done", "a/f", "ab/g"}));  // sources stay
}

}  // namespace
}  // namespace nb::test
