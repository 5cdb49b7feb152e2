// Renaming library items from a page, online and offline.
#include <gtest/gtest.h>

#include "sync/operations/PageOpsWorld.h"

namespace nb::test {
namespace {

// Renames items inside a linked folder and checks that the server tree, the store rows and the
// local disk agree afterwards. Tests seed items in sync, set connectivity or inject a server
// fault, then call gRenameFile and read its error code and the three places. Online, the server is
// asked to rename. Offline, or after a 503, the rename falls back to a copy plus a delete, except
// for a change of letter case, where source and target share one row. The link must be started
// before an item is seeded, so SetUp does that first.
class PageRenameTest : public PageOpsWorld {
 protected:
  void SetUp() override {
    PageOpsWorld::SetUp();
    startLinked();
  }
};

TEST_F(PageRenameTest, AnOnlineRenameRenamesServerRowsAndLocalFile) {
  syncedFile("docs/a.txt", "alpha");
  EXPECT_EQ(errorOf(m().gRenameFile("docs/a.txt", "docs/b.txt")), 0);
  EXPECT_FALSE(serverHas("docs/a.txt"));
  EXPECT_TRUE(serverHas("docs/b.txt"));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kSynced);
  // The row's time and the file's modification time must both be the clock's current second, since
  // a synced row carries the local time of its file.
  EXPECT_EQ(rowOf("docs/b.txt").ullLastTime, clock().wallSeconds());
  EXPECT_EQ(readLocal("Docs/b.txt"), "alpha");
  EXPECT_EQ(localTime("Docs/b.txt"), clock().wallSeconds());
  EXPECT_FALSE(localExists("Docs/a.txt"));
  bool timeout = false;
  // The manager remembers the finished rename under the old path, so the lookup uses the name that
  // no longer exists.
  EXPECT_TRUE(m().lastRename().checkNode("docs/a.txt", timeout));
  EXPECT_EQ(network().count("ClearTrans"), 1U);
}

TEST_F(PageRenameTest, AnOnlineLetterCaseRenameRenamesTheLocalItem) {
  syncedFile("docs/Report.doc", "report");
  syncedFolder("docs/Sub");
  syncedFile("docs/Sub/a.txt", "alpha");
  EXPECT_EQ(errorOf(m().gRenameFile("docs/Report.doc", "docs/report.doc")), 0);
  EXPECT_EQ(errorOf(m().gRenameFile("docs/Sub", "docs/sub")), 0);
  // Row lookup does not tell the two spellings apart, so only the path stored in the returned row
  // proves that the row was renamed.
  EXPECT_EQ(rowOf("docs/report.doc").strWebPath, "docs/report.doc");
  EXPECT_EQ(readLocal("Docs/report.doc"), "report");
  EXPECT_FALSE(localExists("Docs/Report.doc"));
  EXPECT_EQ(readLocal("Docs/sub/a.txt"), "alpha");
  EXPECT_FALSE(localExists("Docs/Sub"));
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

TEST_F(PageRenameTest, RenamingAFolderCarriesALinkInsideIt) {
  syncedFolder("docs/sub");
  syncedFile("docs/sub/a.txt", "alpha");
  EXPECT_EQ(errorOf(m().gRenameFile("docs/sub", "docs/box")), 0);
  // Only the folder is named in the call, yet the child's row must follow by its prefix:
  // docs/sub/a.txt becomes docs/box/a.txt and stays synced.
  EXPECT_EQ(status("docs/box/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(readLocal("Docs/box/a.txt"), "alpha");
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

TEST_F(PageRenameTest, OfflineACaseOnlyRenameMovesRowsAndLinksOnly) {
  syncedFile("docs/Report.doc", "report");
  app().setLinkNetwork(false);
  EXPECT_EQ(errorOf(m().gRenameFile("docs/Report.doc", "docs/report.doc")), 0);
  EXPECT_EQ(callCount("/1/file/rename"), 0U);
  // An index of 0 means that no upload was queued: the content is unchanged, so nothing needs to
  // be sent.
  EXPECT_EQ(upload("docs/report.doc").nIndex, 0);
  const SyncFileItem row = rowOf("docs/report.doc");
  EXPECT_EQ(row.strWebPath, "docs/report.doc");
  EXPECT_EQ(row.nStatus, SyncStatus::kSynced);
  // The local file keeps its name; the mapping still finds it.
  EXPECT_EQ(readLocal("Docs/Report.doc"), "report");
  EXPECT_EQ(m().getnormalpath("docs/report.doc"), local("Docs/Report.doc").string());
}

TEST_F(PageRenameTest, OfflineARenameIsCopyAndDelete) {
  syncedFile("docs/a.txt", "alpha");
  app().setLinkNetwork(false);
  EXPECT_EQ(errorOf(m().gRenameFile("docs/a.txt", "docs/b.txt")), 0);
  EXPECT_EQ(callCount("/1/file/rename"), 0U);
  // The old row stays, marked as deleted locally, because the later commit needs it to push the
  // deletion to the server.
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kUploadPending);
  EXPECT_EQ(upload("docs/b.txt").nExpand, 2);
  EXPECT_EQ(readLocal("Docs/b.txt"), "alpha");
  EXPECT_EQ(localTime("Docs/b.txt"), clock().wallSeconds());
}

TEST_F(PageRenameTest, RenamingOntoAnExistingItemIsRefused) {
  struct Case {
    bool dir;
    int64_t code;
  };
  // The code depends on what occupies the target, not on what is being renamed: the source is a
  // file in both rounds, but a file in the way gives 10000 and a folder gives 10012.
  for (const Case& c : {Case{false, 10000}, Case{true, 10012}}) {
    syncedFile("docs/a.txt", "alpha");
    if (c.dir) {
      storeFolderRow("docs/taken", SyncStatus::kSynced);
    } else {
      storeRow("docs/taken", "t", SyncStatus::kSynced);
    }
    // Clearing the log here limits the ClearTrans count below to this round's call, which must
    // clear once even when refused.
    network().clear();
    EXPECT_EQ(errorOf(m().gRenameFile("docs/a.txt", "docs/taken")), c.code);
    EXPECT_EQ(network().count("ClearTrans"), 1U);
    EXPECT_EQ(status("docs/a.txt"), SyncStatus::kSynced);
    // Frees the name so that the next round can store an item of the other kind there.
    m().syncdb().del_dir("docs/taken");
  }
  EXPECT_EQ(callCount("/1/file/rename"), 0U);
}

// A twin stands here at the new spelling (one name the store cannot tell
// from the item's): online or off, nothing moves on the server, in the rows
// or on disk, and the twin's content never goes up as the item's.
TEST_F(PageRenameTest, ALetterCaseRenameOntoATwinIsRefused) {
  syncedFile("docs/report.txt", "mine");
  // This needs a case-sensitive disk; where case is folded, this write would replace "mine"
  // instead of creating a second file.
  writeLocal("Docs/Report.txt", "the twin");
  syncedFolder("docs/sub");
  syncedFile("docs/sub/a.txt", "alpha");
  writeLocal("Docs/Sub/b.txt", "in the twin folder");
  // Both snapshots are taken before the loop and compared after it, so a change made in either the
  // online or the offline round shows up.
  const Tree server = serverTree("docs");
  const Tree here = localTree("Docs");
  for (const bool online : {true, false}) {
    SCOPED_TRACE(online ? "online" : "offline");
    app().setLinkNetwork(online);
    EXPECT_EQ(errorOf(m().gRenameFile("docs/report.txt", "docs/Report.txt")), 10000);
    EXPECT_EQ(errorOf(m().gRenameFile("docs/sub", "docs/Sub")), 10012);
    EXPECT_EQ(rowOf("docs/report.txt").strWebPath, "docs/report.txt");
    EXPECT_EQ(rowOf("docs/sub/a.txt").strWebPath, "docs/sub/a.txt");
    EXPECT_EQ(status("docs/report.txt"), SyncStatus::kSynced);
    EXPECT_EQ(upload("docs/Report.txt").nIndex, 0);
  }
  EXPECT_EQ(callCount("/1/file/rename"), 0U);
  EXPECT_EQ(serverTree("docs"), server);
  EXPECT_EQ(localTree("Docs"), here);
  // Without the twin the rename goes through.
  removeLocal("Docs/Report.txt");
  app().setLinkNetwork(true);
  // The same call that gave 10000 now succeeds, so the refusal came from the occupied spelling and
  // not from the change of case.
  EXPECT_EQ(errorOf(m().gRenameFile("docs/report.txt", "docs/Report.txt")), 0);
  EXPECT_EQ(readLocal("Docs/Report.txt"), "mine");
}

TEST_F(PageRenameTest, A403201RefusalIsAnswered) {
  syncedFile("docs/a.txt", "alpha");
  // Unlike a bare 503, this coded refusal is handed back to the caller and starts no copy and
  // delete, so the row and the file stay as they were.
  api_.fail("/1/file/rename", FakeFault::errorCode(403201, 403, "no"));
  EXPECT_EQ(errorOf(m().gRenameFile("docs/a.txt", "docs/b.txt")), 403201);
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kSynced);
  EXPECT_TRUE(localExists("Docs/a.txt"));
}

TEST_F(PageRenameTest, AServerErrorEndsInCopyAndDeleteWithNothingLost) {
  syncedFile("docs/a.txt", "alpha");
  // Only the first rename request fails. The call still returns 0 because the fallback has done
  // the work locally.
  api_.fail("/1/file/rename", FakeFault::bareStatus(503).times(1));
  EXPECT_EQ(errorOf(m().gRenameFile("docs/a.txt", "docs/b.txt")), 0);
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(readLocal("Docs/b.txt"), "alpha");
  // The upload of docs/b.txt drains before the commit pushes the deletion of docs/a.txt, so the
  // content reaches the server before the old item goes.
  settle();
  EXPECT_FALSE(serverHas("docs/a.txt"));
  ASSERT_TRUE(serverHas("docs/b.txt"));
  EXPECT_EQ(tree().find("docs/b.txt")->filehash, sha1HexDigest("alpha"));
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// A refused case-only rename must not copy the row onto itself and then
// delete it.
TEST_F(PageRenameTest, AServerErrorOnACaseOnlyRenameKeepsTheItem) {
  syncedFile("docs/Report.doc", "report");
  api_.fail("/1/file/rename", FakeFault::bareStatus(503).times(1));
  EXPECT_EQ(errorOf(m().gRenameFile("docs/Report.doc", "docs/report.doc")), 0);
  // Either spelling finds this row, so the check shows that it was not marked deleted, not which
  // spelling it holds.
  EXPECT_EQ(status("docs/report.doc"), SyncStatus::kSynced);
  EXPECT_EQ(readLocal("Docs/Report.doc"), "report");
}

}  // namespace
}  // namespace nb::test
