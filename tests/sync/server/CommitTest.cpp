#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "api/session/UserData.h"
#include "sync/server/ServerDecisionWorld.h"

namespace nb {
namespace {

class CommitTest : public test::ServerDecisionWorld {
 protected:
  void SetUp() override {
    ServerDecisionWorld::SetUp();
    startLinked();
  }
  // A locally deleted tree: a folder, a folder in it and a file in that.
  void deletedTree() {
    putServerFile("docs/tree/sub/f.txt", "f");
    storeFolderRow("docs/tree", SyncStatus::kDeletedLocally);
    storeFolderRow("docs/tree/sub", SyncStatus::kDeletedLocally);
    storeRow("docs/tree/sub/f.txt", "f", SyncStatus::kDeletedLocally);
  }
  // Commits on another thread; false when it did not end in time.
  bool commitInTime() {
    auto done = std::async(std::launch::async, [this] { m().commit(); });
    return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }
};

TEST_F(CommitTest, DeletedTreeReachesTheServerAsOneRequest) {
  deletedTree();
  ASSERT_TRUE(commitInTime());
  EXPECT_EQ(callCount("/1/file/del"), 1U);
  EXPECT_EQ(lastCall("/1/file/del").param("fullpath"), "docs/tree/");
  EXPECT_EQ(serverTree("docs").count("tree"), 0U);
  EXPECT_EQ(storeRows().count("docs/tree/sub/f.txt"), 0U);
  EXPECT_EQ(storeRows().count("docs/tree"), 0U);
}

TEST_F(CommitTest, ServerAnswersDecideWhatHappensToTheRows) {
  struct Case {
    const char* name;
    int errorCode;  // 0: the service's own answer
    bool rowsGone;
  };
  const Case cases[] = {
      {"deleted", 0, true},
      {"already gone on the server", 40402, true},
      {"server trouble", 50001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.clearFaults();
    if (c.errorCode != 0) api_.fail("/1/file/del", test::FakeFault::errorCode(c.errorCode, 400));
    deletedTree();
    ASSERT_TRUE(commitInTime());
    EXPECT_EQ(rowOf("docs/tree").nStatus,
              c.rowsGone ? SyncStatus::kNotFound : SyncStatus::kDeletedLocally);
    EXPECT_EQ(serverTree("docs").count("tree"), c.rowsGone && c.errorCode == 0 ? 0U : 1U);
    m().syncdb().del_dir("docs/tree");
  }
}

TEST_F(CommitTest, RefusedDeletionRestoresTheFolderWithoutWaitingOnItsOwnLock) {
  deletedTree();
  api_.fail("/1/file/del", test::FakeFault::errorCode(40310, 403));
  ASSERT_TRUE(commitInTime()) << "the re-read waited on the commit's lock";
  EXPECT_TRUE(m().try_lock());
  m().unlock();
  // The folder and what it holds come back from the server.
  EXPECT_EQ(serverTree("docs").count("tree/sub/f.txt"), 1U);
  EXPECT_NE(rowOf("docs/tree").nStatus, SyncStatus::kNotFound);
  EXPECT_NE(rowOf("docs/tree").nStatus, SyncStatus::kDeletedLocally);
  EXPECT_EQ(rowOf("docs/tree/sub/f.txt").nStatus, SyncStatus::kDownloadPending);
  EXPECT_NE(download("docs/tree/sub/f.txt").nIndex, 0);
}

TEST_F(CommitTest, ARefusedFileDeletionWhoseReReadGoesUnansweredComesBackAtTheNextCommit) {
  putServerFile("docs/kept.txt", "k");
  storeRow("docs/kept.txt", "k", SyncStatus::kDeletedLocally);
  api_.fail("/1/file/del", test::FakeFault::errorCode(40310, 403));
  api_.fail("/2/file/info", test::FakeFault::drop().times(1));
  ASSERT_TRUE(commitInTime());
  ASSERT_TRUE(commitInTime());
  EXPECT_EQ(callCount("/2/file/info"), 2U);
  EXPECT_EQ(rowOf("docs/kept.txt").nStatus, SyncStatus::kDownloadPending);
  EXPECT_NE(download("docs/kept.txt").nIndex, 0);
}

// Found by the random runs (seed 56334): the user renamed a folder away,
// another member renamed theirs to its old name, and the user deleted that
// one here before it came down. The folder came back from the server for
// what the member had put in it, but the entry the re-read made for the
// folder itself carries no identity and was taken for the echo of the
// user's rename: the folder's row became one kept on the server only, and
// never read in sync though the folder came down.
TEST_F(CommitTest, AFolderComingBackAtTheOldNameOfARenameHereIsNoEchoOfIt) {
  SyncFileItem renamed = storeFolderRow("docs/moved", SyncStatus::kSynced);
  renamed.strUuidHash = "id-ours";
  m().syncdb().update_file(renamed);
  m().lastRename().addNode("docs/tree", "docs/moved", "id-ours");
  deletedTree();
  api_.fail("/1/file/del", test::FakeFault::errorCode(40310, 403));
  ASSERT_TRUE(commitInTime());
  EXPECT_EQ(rowOf("docs/tree").nStatus, SyncStatus::kDownloadPending);
  EXPECT_EQ(rowOf("docs/tree/sub/f.txt").nStatus, SyncStatus::kDownloadPending);
  EXPECT_EQ(rowOf("docs/moved").nStatus, SyncStatus::kSynced);
}

// Code reached from the commit asks whether its thread holds the lock, so
// that it never takes it a second time.
TEST_F(CommitTest, TheCommitHoldsTheLockAsItsOwnThread) {
  storeRow("docs/gone.txt", "g", SyncStatus::kRemovedOnServer);
  std::atomic<int> held{0};
  std::atomic<int> cleared{0};
  network().setOnCall([&](const test::FakeNetwork::Call& call) {
    if (call.name != "ClearTrans") return;
    ++cleared;
    if (m().holdsControllock()) ++held;
  });
  m().commit();
  network().setOnCall(nullptr);
  ASSERT_GT(cleared, 0);
  EXPECT_EQ(held, cleared);
}

TEST_F(CommitTest, RowsSettleWithoutARequestWhereTheServerNeedsNone) {
  // The parent's local folder is gone as well.
  storeFolderRow("docs/gone", SyncStatus::kSynced);
  storeRow("docs/gone/f.txt", "f", SyncStatus::kDeletedLocally);
  // Removed on the server: only the local copy is settled.
  storeRow("docs/s.txt", "s", SyncStatus::kRemovedOnServer);
  writeLocalAt("Docs/s.txt", "s", kLocalTime);

  ASSERT_TRUE(commitInTime());

  EXPECT_EQ(callCount("/1/file/del"), 0U);
  EXPECT_EQ(rowOf("docs/gone/f.txt").nStatus, SyncStatus::kNotFound);
  EXPECT_EQ(rowOf("docs/s.txt").nStatus, SyncStatus::kNotFound);
  EXPECT_FALSE(localExists("Docs/s.txt"));
}

// Found by the random runs (seed 3942): a file deleted here just after
// the server moved it into a folder made there, which is not made here yet.
// That folder's absence deletes nothing on the server: settled without a
// request, the file stayed there with no row to bring it back.
TEST_F(CommitTest, AFileDeletedHereThatTheServerMovedIntoAFolderNotYetMadeHereIsDeletedThere) {
  putServerFile("docs/new/c.txt", "c");
  storeFolderRow("docs/new", SyncStatus::kDownloadPending);
  storeRow("docs/new/c.txt", "c", SyncStatus::kDeletedLocally);
  ASSERT_FALSE(localExists("Docs/new"));

  ASSERT_TRUE(commitInTime());

  EXPECT_EQ(callCount("/1/file/del"), 1U);
  EXPECT_EQ(serverTree("docs").count("new/c.txt"), 0U);
  EXPECT_EQ(rowOf("docs/new/c.txt").nStatus, SyncStatus::kNotFound);
}

// Found by the random runs (seed 123320, under load): a file given up here
// as its upload's creation was on its way. The deletion went first, found
// nothing, and the row went; the creation then landed, and the file came
// back down. The deletion waits for the upload's end.
TEST_F(CommitTest, AFileDeletedHereWhileItsUploadIsOutIsDeletedOnceTheUploadEnds) {
  storeRow("docs/sent.txt", "s", SyncStatus::kDeletedLocally);
  network().setUploadsRunning({"docs/sent.txt"});

  ASSERT_TRUE(commitInTime());
  EXPECT_EQ(callCount("/1/file/del"), 0U);
  EXPECT_EQ(rowOf("docs/sent.txt").nStatus, SyncStatus::kDeletedLocally);

  putServerFile("docs/sent.txt", "s");  // the creation lands
  network().setUploadsRunning({});
  ASSERT_TRUE(commitInTime());
  EXPECT_EQ(callCount("/1/file/del"), 1U);
  EXPECT_EQ(serverTree("docs").count("sent.txt"), 0U);
  EXPECT_EQ(rowOf("docs/sent.txt").nStatus, SyncStatus::kNotFound);
}

// Found by the random runs (seeds 41035, 44105): a folder deleted here
// while another member put content into it there. Deleting the folder on
// the server took that content, which no one here ever saw, to the
// recycle bin.
TEST_F(CommitTest, AFolderDeletedHereKeepsWhatTheServerPutInItUnseen) {
  struct Case {
    const char* name;
    const char* kept;        // the item that must stay on the server
    const char* keptBytes;   // its content there
    int64_t keptRowStatus;   // its row here; kNotFound: none
    bool userFileGoes;       // tree/f.txt, deleted here as seen, goes there
  };
  const Case cases[] = {
      {"added there, never seen here", "tree/new.txt", "n", SyncStatus::kNotFound, true},
      // The feed moved the row in; the local copy could not follow.
      {"moved in there", "tree/moved.txt", "m", SyncStatus::kSynced, true},
      {"edited there after the deletion here", "tree/f.txt", "g", SyncStatus::kDeletedLocally,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putServerFile("docs/tree/f.txt", "f");
    putServerFile(std::string("docs/") + c.kept, c.keptBytes);
    storeFolderRow("docs/tree", SyncStatus::kDeletedLocally);
    storeRow("docs/tree/f.txt", "f", SyncStatus::kDeletedLocally);
    if (c.keptRowStatus != SyncStatus::kNotFound && std::string(c.kept) != "tree/f.txt") {
      storeRow(std::string("docs/") + c.kept, c.keptBytes, c.keptRowStatus);
    }

    ASSERT_TRUE(commitInTime());

    const auto server = serverTree("docs");
    EXPECT_EQ(server.count(c.kept), 1U);
    EXPECT_EQ(server.count("tree/f.txt"), c.userFileGoes ? 0U : 1U);
    // The folder and what it still holds come back here.
    EXPECT_EQ(rowOf("docs/tree").nStatus, SyncStatus::kDownloadPending);
    const std::string kept = std::string("docs/") + c.kept;
    EXPECT_EQ(rowOf(kept).nStatus, SyncStatus::kDownloadPending);
    EXPECT_NE(download(kept).nIndex, 0);

    m().syncdb().del_dir("docs/tree");
    TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(kMountId, "docs/tree");
    removeServer("docs/tree");
  }
}

// Found by the random runs (seeds 48075, 83669): what the server holds in a
// folder deleted here is the very file the user deleted, though its row no
// longer reads as the server's: an edit here that never went up (the
// account was full) left the row with the edit's content, or another member
// renamed the file there (at a later second: the item's time moved on).
// Taken for content unseen here, it kept the folder alive and brought back
// the version the user had overwritten and deleted.
TEST_F(CommitTest, AFolderDeletedHereGoesWholeWhenTheServerHoldsOnlyWhatTheUserDeleted) {
  struct Case {
    const char* name;
    const char* serverName;  // tree/f.txt as the server names it at the end
    const char* rowBytes;    // the content the row of tree/f.txt holds
    bool editedThereSince;   // another member's later edit: new content
    // The rename is this member's own, made before the deletion: the server
    // gave the file a time the row never took.
    bool renamedByUs = false;
    // Another member's rename a second later, which gives the file a new
    // time too; the feed read past it or not yet.
    bool renamedThereLater = false;
    bool feedReadPast = false;
  };
  const Case cases[] = {
      {"edited here, never sent", "tree/f.txt", "edit", false},
      {"edited here, never sent; renamed there in letter case", "tree/F.txt", "edit", false},
      {"renamed there", "tree/g.txt", "f", false},
      {"edited here, then edited there", "tree/f.txt", "edit", true},
      {"edited here, never sent; renamed here before", "tree/g.txt", "edit", false, true},
      {"edited here, never sent; renamed there, read from the feed", "tree/g.txt", "edit", false,
       false, true, true},
      // Unread, the rename cannot be told from an edit there.
      {"edited here, never sent; renamed there, not read yet", "tree/g.txt", "edit", false, false,
       true, false},
  };
  const test::FakeMember us{static_cast<int>(UserData::shareUserData().userID()), "us"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putServerFile("docs/tree/f.txt", "f");
    const auto known = tree().find("docs/tree/f.txt");
    ASSERT_TRUE(known);
    storeFolderRow("docs/tree", SyncStatus::kDeletedLocally);
    SyncFileItem row = storeRow("docs/tree/f.txt", c.rowBytes, SyncStatus::kDeletedLocally);
    row.strUuidHash = known->hash;
    row.ullWebLastTime = known->lastDateline;
    row.nLastID = known->lastMemberId;
    m().syncdb().update_file(row);
    if (c.editedThereSince) {
      clock().advance(std::chrono::seconds(5));
      putServerFile("docs/tree/f.txt", "g");
    }
    const std::string name = std::string(c.serverName).substr(std::string("tree/").size());
    if (c.renamedByUs) {
      clock().advance(std::chrono::seconds(5));
      ASSERT_EQ(tree().rename("docs/tree/f.txt", name, us), test::FakeTreeError::None);
    } else if (name != "f.txt") {
      if (c.renamedThereLater) clock().advance(std::chrono::seconds(5));
      renameServer("docs/tree/f.txt", name);
    }
    if (c.feedReadPast) {
      const auto renamed = tree().find(std::string("docs/") + c.serverName);
      ASSERT_TRUE(renamed);
      m().syncdb().insert_total_version("/");
      ASSERT_TRUE(m().syncdb().update_total_version({"/", renamed->lastDateline + 1, 0}));
    }

    ASSERT_TRUE(commitInTime());

    const auto server = serverTree("docs");
    if (c.editedThereSince || (c.renamedThereLater && !c.feedReadPast)) {
      EXPECT_EQ(server.count(c.serverName), 1U);
      EXPECT_EQ(rowOf("docs/tree").nStatus, SyncStatus::kDownloadPending);
    } else {
      EXPECT_EQ(server.count("tree"), 0U);
      EXPECT_EQ(rowOf("docs/tree").nStatus, SyncStatus::kNotFound);
      EXPECT_EQ(rowOf(std::string("docs/") + c.serverName).nStatus, SyncStatus::kNotFound);
    }

    m().syncdb().del_dir("docs/tree");
    TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(kMountId, "docs/tree");
    if (serverTree("docs").count("tree") == 1) removeServer("docs/tree");
    m().syncdb().update_total_version({"/", 0, 0});
  }
}

// The server deleted a folder deleted here too, after moving a file into
// it, and then restored it: the restored file was never deleted here.
TEST_F(CommitTest, AFileMovedIntoAFolderDeletedOnBothSidesComesBackWithItsRestore) {
  putServerFile("docs/tree/a.txt", "a");
  storeFolderRow("docs/tree", SyncStatus::kDeletedLocally);
  storeRow("docs/tree/a.txt", "a", SyncStatus::kSynced);
  CompareItem gone = folderEntry("docs/tree");
  gone.nCmd = CompareItem::kCmdDelete;
  ASSERT_TRUE(m().receive_datas({gone, folderEntry("docs/tree"), entry("docs/tree/a.txt", "a")},
                                nullptr, false));

  ASSERT_TRUE(commitInTime());

  EXPECT_EQ(serverTree("docs").count("tree/a.txt"), 1U);
  EXPECT_EQ(rowOf("docs/tree/a.txt").nStatus, SyncStatus::kDownloadPending);
}

// Found by the random runs (seed 51199): another member deleted a file and
// restored it in a folder the user renamed here before that rename reached
// the server, which took the restored file along. The feed tells of both
// at the folder's old name: the deletion found the file's row below the
// new name, but the restore made nothing there, and the commit then took
// the only local copy of a file the server still holds.
TEST_F(CommitTest, AFileDeletedAndRestoredInAFolderRenamedHereStays) {
  putServerFile("docs/moved/d.txt", "d");
  SyncFileItem folder = storeFolderRow("docs/moved", SyncStatus::kSynced);
  folder.strUuidHash = "id-folder";
  m().syncdb().update_file(folder);
  storeRow("docs/moved/d.txt", "d", SyncStatus::kSynced);
  writeLocalAt("Docs/moved/d.txt", "d", kLocalTime);
  m().lastRename().addNode("docs/tree", "docs/moved", "id-folder");
  CompareItem deleted = entry("docs/tree/d.txt", "d");
  deleted.strHash = "id-docs/moved/d.txt";
  deleted.nCmd = CompareItem::kCmdDelete;
  CompareItem restored = deleted;
  restored.nCmd = CompareItem::kCmdAddOrChange;
  ASSERT_TRUE(m().receive_datas({deleted, restored}, nullptr, false));

  ASSERT_TRUE(commitInTime());

  EXPECT_EQ(readLocal("Docs/moved/d.txt"), "d");
  EXPECT_NE(rowOf("docs/moved/d.txt").nStatus, SyncStatus::kNotFound);
  EXPECT_NE(rowOf("docs/moved/d.txt").nStatus, SyncStatus::kRemovedOnServer);
  EXPECT_EQ(rowOf("docs/tree/d.txt").nStatus, SyncStatus::kNotFound);
  EXPECT_FALSE(localExists("Docs/tree"));
}

TEST_F(CommitTest, ResetSyncMarksTheSubtreeAndQueuesOneEntry) {
  storeFolderRow("docs", SyncStatus::kSynced);
  storeRow("docs/a.txt", "a", SyncStatus::kSynced);
  storeRow("other.txt", "o", SyncStatus::kServerOnly);
  m().reset_sync("docs", true, true);
  m().reset_sync("docs", true, false);
  EXPECT_EQ(rowOf("docs").nStatus, SyncStatus::kSynced);
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kResetMark);
  EXPECT_EQ(rowOf("other.txt").nStatus, SyncStatus::kServerOnly);
  ASSERT_EQ(m().syncdb().get_sync_now().size(), 1U);
  EXPECT_TRUE(m().syncdb().get_overwrites().empty());
  EXPECT_TRUE(m().overwrite().checkNode("docs/a.txt"));

  m().reset_sync("", true, false);
  EXPECT_EQ(rowOf("other.txt").nStatus, SyncStatus::kResetMark);
  EXPECT_EQ(rowOf("docs").nStatus, SyncStatus::kResetMark);
}

TEST_F(CommitTest, ResetAllQueuesEveryLinkAndRescans) {
  m().bScaned = true;
  m().resetall();
  EXPECT_FALSE(m().bScaned);
  EXPECT_TRUE(m().bNeedCompare);
  const auto queued = m().syncdb().get_sync_now();
  ASSERT_EQ(queued.size(), 1U);
  EXPECT_EQ(queued.front().strWebPath, "docs");
}

}  // namespace
}  // namespace nb
