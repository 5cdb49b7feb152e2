// Moves inside one library: asked by a page (told to the server, or
// carried out as copy and delete) and reported by the change feed.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncStates.h"
#include "sync/operations/PageOpsWorld.h"

namespace nb::test {
namespace {

namespace fs = std::filesystem;

class PageMovesTest : public PageOpsWorld {
 protected:
  void SetUp() override {
    PageOpsWorld::SetUp();
    startLinked();
  }
  void expectAllRowsSynced() {
    for (const auto& [webpath, row] : storeRows()) {
      EXPECT_EQ(row.status, SyncStatus::kSynced) << webpath;
    }
  }

  // A local folder renamed here and told to the server, then the feed read
  // and everything it started carried out.
  void renameHereThenSettle(const std::string& from, const std::string& to) {
    fs::rename(local(from), local(to));
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventrename(local(from).string(), local(to).string(), true));
    }
    m().startCanCompare();
    runComparePass();
    settle();
  }

  struct MoveFolders {
    std::string from;     // in sync, moved by the server into `into`
    std::string into;     // in sync, renamed here to `renamed`
    std::string renamed;
  };
  // The folders of the n-th case of a server move into a folder renamed here.
  MoveFolders foldersForMoveInto(int n) {
    const std::string tag = std::to_string(n);
    MoveFolders names{"docs/s" + tag, "docs/t" + tag, "docs/u" + tag};
    syncedFolder(names.from);
    syncedFolder(names.into);
    return names;
  }

  // A synced folder d3 holding a.txt, renamed d1 by another member as the
  // user gives it a new letter case here (D3); the client not told yet.
  void folderRenamedThereAndRespelledHere() {
    syncedFolder("docs/d3");
    m().syncdb().update_uuidhash("docs/d3", tree().find("docs/d3")->hash);
    syncedFile("docs/d3/a.txt", "alpha");
    m().startCanCompare();
    runComparePass();
    renameServer("docs/d3", "d1");
    fs::rename(local("Docs/d3"), local("Docs/D3"));
  }

  // Two rounds of feed, waiting renames and moves retried, and transfers.
  void passesWithRetries() {
    for (int pass = 0; pass < 2; ++pass) {
      m().startCanCompare();
      runComparePass();
      {
        std::lock_guard hold(m());
        m().check_rename_and_remove();
      }
      settle();
    }
  }
};

TEST_F(PageMovesTest, AMoveIntoItselfIsRefusedAndChangesNothing) {
  syncedFolder("docs/a");
  EXPECT_TRUE(SyncManager::checksub({item("a", "a/b/a")}));
  EXPECT_FALSE(SyncManager::checksub({item("a", "ab/a")}));
  EXPECT_FALSE(SyncManager::checksub({item("a", "a")}));
  EXPECT_EQ(errorOf(m().gMoveFile({item("docs/a", "docs/a/b/a", true)})), 10004);
  EXPECT_EQ(callCount("/1/file/move"), 0U);
  EXPECT_EQ(status("docs/a"), SyncStatus::kSynced);
}

TEST_F(PageMovesTest, AnOnlineMoveInsideTheLinkMovesServerRowsAndLocalFile) {
  syncedFolder("docs/sub");
  syncedFile("docs/a.txt", "alpha");
  EXPECT_EQ(errorOf(m().gMoveFile({item("docs/a.txt", "docs/sub/a.txt")})), 0);

  EXPECT_FALSE(serverHas("docs/a.txt"));
  EXPECT_TRUE(serverHas("docs/sub/a.txt"));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/sub/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(rowOf("docs/sub/a.txt").nUpID, rowOf("docs/sub").nID);
  EXPECT_FALSE(localExists("Docs/a.txt"));
  EXPECT_EQ(readLocal("Docs/sub/a.txt"), "alpha");
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

TEST_F(PageMovesTest, AMoveOutOfEveryLinkLeavesNoLocalCopyInTheLink) {
  addServerFolder("other");
  syncedFile("docs/a.txt", "alpha");
  EXPECT_EQ(errorOf(m().gMoveFile({item("docs/a.txt", "other/a.txt")})), 0);
  EXPECT_TRUE(serverHas("other/a.txt"));
  EXPECT_EQ(status("other/a.txt"), SyncStatus::kSynced);
  EXPECT_FALSE(localExists("Docs/a.txt"));  // in the Trash
}

// The first item is refused (a 5xx): it is re-created at its destination
// from its content hash and its source deleted; the second is still moved
// by the server. Nothing is lost once the uploads and the commit ran.
TEST_F(PageMovesTest, ARefusedItemFallsBackToCopyAndTheNextIsStillMoved) {
  syncedFolder("docs/sub");
  syncedFile("docs/a.txt", "alpha");
  syncedFile("docs/b.txt", "beta");
  api_.fail("/1/file/move", FakeFault::errorCode(50001, 500).times(1));

  EXPECT_EQ(errorOf(m().gMoveFile({item("docs/a.txt", "docs/sub/a.txt"),
                                   item("docs/b.txt", "docs/sub/b.txt")})),
            0);
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(status("docs/sub/a.txt"), SyncStatus::kServerOnly);
  EXPECT_EQ(upload("docs/sub/a.txt").nExpand, 2);
  EXPECT_EQ(readLocal("Docs/sub/a.txt"), "alpha");
  EXPECT_TRUE(serverHas("docs/sub/b.txt"));
  EXPECT_FALSE(serverHas("docs/b.txt"));

  settle();
  EXPECT_FALSE(serverHas("docs/a.txt"));
  ASSERT_TRUE(serverHas("docs/sub/a.txt"));
  EXPECT_EQ(tree().find("docs/sub/a.txt")->filehash, sha1HexDigest("alpha"));
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

TEST_F(PageMovesTest, A403201RefusalIsAnsweredAndNothingElseHappens) {
  syncedFolder("docs/sub");
  syncedFile("docs/a.txt", "alpha");
  api_.fail("/1/file/move", FakeFault::errorCode(403201, 403, "not here"));
  const auto answer = objectFromJSONString(m().gMoveFile({item("docs/a.txt", "docs/sub/a.txt")}));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["error"].toInt64(), 403201);
  EXPECT_EQ((*answer)["message"].toText(), "not here");
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/sub/a.txt"), SyncStatus::kNotFound);
  EXPECT_TRUE(localExists("Docs/a.txt"));
}

TEST_F(PageMovesTest, AMoveOntoAnExistingRowNeverAsksTheServer) {
  syncedFile("docs/a.txt", "alpha");
  storeRow("docs/b.txt", "old", SyncStatus::kServerOnly);
  EXPECT_EQ(errorOf(m().gMoveFile({item("docs/a.txt", "docs/b.txt")})), 0);
  EXPECT_EQ(callCount("/1/file/move"), 0U);
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(rowOf("docs/b.txt").strFileHash, sha1HexDigest("alpha"));
  EXPECT_NE(upload("docs/b.txt").nIndex, 0);
}

TEST_F(PageMovesTest, OfflineAMoveIsBookkeepingAndLocalFilesStay) {
  syncedFolder("docs/sub");
  syncedFile("docs/a.txt", "alpha");
  app().setLinkNetwork(false);
  EXPECT_EQ(errorOf(m().gMoveFile({item("docs/a.txt", "docs/sub/a.txt")})), 0);
  EXPECT_EQ(callCount("/1/file/move"), 0U);
  EXPECT_EQ(readLocal("Docs/a.txt"), "alpha");
  EXPECT_FALSE(localExists("Docs/sub/a.txt"));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(status("docs/sub/a.txt"), SyncStatus::kServerOnly);
  EXPECT_EQ(upload("docs/sub/a.txt").nExpand, 2);
}

TEST_F(PageMovesTest, AnUnsafeDestinationIsRefused) {
  syncedFile("docs/a.txt", "alpha");
  EXPECT_EQ(errorOf(m().gMoveFile({item("docs/a.txt", "docs/../../x")})), 10007);
  EXPECT_EQ(callCount("/1/file/move"), 0U);
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kSynced);
}

// --- Moves the change feed reports ---------------------------------------------------

TEST_F(PageMovesTest, AServerMoveInsideASyncLinkMovesTheLocalFile) {
  syncedFolder("docs/sub");
  syncedFile("docs/a.txt", "alpha");
  {
    std::lock_guard hold(m());
    m().receive_move("docs/a.txt", "docs/sub/a.txt");
  }
  EXPECT_EQ(status("docs/sub/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(readLocal("Docs/sub/a.txt"), "alpha");
  EXPECT_FALSE(localExists("Docs/a.txt"));
  // The folder watching takes the new file for the engine's own write.
  EXPECT_TRUE(m().isOwnWrite("docs/sub/a.txt", 5, localTime("Docs/sub/a.txt")));
  EXPECT_EQ(network().count("RenameWebpath"), 1U);
}

// Found by the random runs: a file deleted here (its deletion still
// waiting), then a new one made under the same name in another letter case,
// as the server moved the deleted one away. The move took the new file
// along to the server's name, where the deletion of the old one then ended
// it on the server while it stayed here alone. It stays where the user put
// it; the deletion follows the server's item.
TEST_F(PageMovesTest, AServerMoveOfAFileDeletedHereLeavesANewOneAtItsNameAlone) {
  syncedFile("docs/b.txt", "bee");
  fs::remove(local("Docs/b.txt"));
  m().syncdb().update_status("docs/b.txt", SyncStatus::kDeletedLocally);
  writeLocal("Docs/B.txt", "mine, new");
  {
    std::lock_guard hold(m());
    m().receive_move("docs/b.txt", "docs/e.txt");
  }
  EXPECT_EQ(readLocal("Docs/B.txt"), "mine, new");
  EXPECT_FALSE(fs::exists(local("Docs/e.txt")));
  EXPECT_EQ(status("docs/e.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Upload(kMountId, "docs/B.txt").strFullpath,
            local("Docs/B.txt").string());
}

// The feed re-reads a rename this side followed before, and a file not yet
// sent now holds the new name (here with the size and time of the moved
// row, as files written in the same second can). It stays and is sent; the
// server's later deletion of the name does not take it for the copy the
// moved row recorded.
TEST_F(PageMovesTest, AServerMoveOntoAFileNotYetSentKeepsAndSendsIt) {
  syncedFile("docs/a.txt", "alpha");
  writeLocal("Docs/c.txt", "gamma");
  Util::setfilemodifytime(local("Docs/c.txt").string(), localTime("Docs/a.txt"));
  {
    std::lock_guard hold(m());
    m().receive_move("docs/a.txt", "docs/c.txt");
  }
  EXPECT_EQ(readLocal("Docs/a.txt"), "alpha");
  EXPECT_EQ(readLocal("Docs/c.txt"), "gamma");
  EXPECT_EQ(status("docs/c.txt"), SyncStatus::kUploadPending);
  EXPECT_EQ(rowOf("docs/c.txt").strFileHash, "");
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Upload(kMountId, "docs/c.txt").strFullpath,
            local("Docs/c.txt").string());

  CompareItem gone;
  gone.strWebPath = "docs/c.txt";
  gone.nCmd = FeedCmd::kDelete;
  {
    std::lock_guard hold(m());
    m().receive_del(gone, nullptr);
  }
  m().commit();
  EXPECT_EQ(readLocal("Docs/c.txt"), "gamma");
  EXPECT_EQ(status("docs/c.txt"), SyncStatus::kUploadPending);
}

// Found by the random runs: an edit here the member may not send, kept in a
// conflict copy, waited for the server's version to be fetched over it as
// another member renamed the file. The mark stayed at the old name for good,
// and at the new one the edit went up again, was refused, and was kept in a
// second conflict copy.
TEST_F(PageMovesTest, AServerRenameTakesAlongTheMarkToFetchTheServersVersion) {
  syncedFile("docs/a.txt", "alpha");
  writeLocal("Docs/a.txt", "my refused edit");
  m().reset_sync("docs/a.txt", false, true);
  renameServer("docs/a.txt", "d.txt");
  m().startCanCompare();
  runComparePass();
  m().startCanCompare();
  runComparePass();
  settle();
  EXPECT_EQ(m().overwrite().nodes(), std::vector<std::string>{});
  EXPECT_EQ(readLocal("Docs/d.txt"), "alpha");
  EXPECT_FALSE(localExists("Docs/a.txt"));
  EXPECT_EQ(status("docs/d.txt"), SyncStatus::kSynced);
}

TEST_F(PageMovesTest, AServerMoveOfTheLinkRootRenamesTheLinkAndKeepsTheFolder) {
  syncedFile("docs/a.txt", "alpha");
  {
    std::lock_guard hold(m());
    m().receive_move("docs", "papers");
  }
  ASSERT_EQ(m().linkfolder().getLinkNodes().size(), 1U);
  EXPECT_EQ(m().linkfolder().getLinkNodes()[0].strWebPath, "papers");
  EXPECT_EQ(m().syncdb().get_links()[0].strWebPath, "papers");
  EXPECT_EQ(status("papers/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(readLocal("Docs/a.txt"), "alpha");
  EXPECT_EQ(m().getnormalpath("papers/a.txt"), local("Docs/a.txt").string());
}

TEST_F(PageMovesTest, AServerMoveThroughTheFeedIsApplied) {
  syncedFolder("docs/sub");
  syncedFile("docs/a.txt", "alpha");
  moveServer("docs/a.txt", "docs/sub");
  m().startCanCompare();
  runComparePass();
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/sub/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(readLocal("Docs/sub/a.txt"), "alpha");
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs: a server move of an item with no local copy
// left its rows to the deletion of the old path, so the item at its new
// path had no row and never arrived (or, deleted here, stayed there).
// Seed 3217: moved into a folder new on the server, not yet made here, the
// deletion was forgotten as if the folder had been deleted here with it.
TEST_F(PageMovesTest, AServerMoveOfAnItemWithNoLocalCopyTakesItsRowAlong) {
  struct Case {
    const char* name;
    int64_t rowStatus;  // the row when the move arrives; the local file is gone
    bool folderHere;    // the folder moved into is in sync, not new on the server
    bool serverKeeps;   // the moved item is still on the server in the end
  };
  const Case cases[] = {
      {"deleted here", SyncStatus::kDeletedLocally, true, false},
      {"download waiting", SyncStatus::kDownloadPending, true, true},
      {"deleted here, into a new server folder", SyncStatus::kDeletedLocally, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "docs/sub" + std::to_string(n++);
    if (c.folderHere) {
      syncedFolder(folder);
    } else {
      addServerFolder(folder);
    }
    syncedFile("docs/a.txt", "alpha");
    std::filesystem::remove(local("Docs/a.txt"));
    m().syncdb().update_status("docs/a.txt", c.rowStatus);
    if (c.rowStatus == SyncStatus::kDownloadPending) {
      m().ADD_Download(rowOf("docs/a.txt"), local("Docs/a.txt").string(), true, 0);
    }
    moveServer("docs/a.txt", folder);
    m().startCanCompare();
    runComparePass();
    settle();
    EXPECT_EQ(status("docs/a.txt"), SyncStatus::kNotFound);
    EXPECT_EQ(serverHas(folder + "/a.txt"), c.serverKeeps);
    EXPECT_EQ(status(folder + "/a.txt"),
              c.serverKeeps ? SyncStatus::kSynced : SyncStatus::kNotFound);
    EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  }
}

// Found by the random runs (seed 135751): another member edited a file in a
// folder deleted here, its deletion not yet through, so the edit's download
// was dropped rather than bring the folder back; they then moved the file
// out of the folder. Its row followed, still waiting for that download,
// which nothing queued again: the file stayed on the server alone.
TEST_F(PageMovesTest, AServerEditMovedOutOfAFolderDeletedHereComesDownWhereItWent) {
  syncedFolder("docs/f");
  syncedFolder("docs/sub");
  syncedFile("docs/f/a.txt", "alpha");
  m().startCanCompare();
  runComparePass();
  fs::remove_all(local("Docs/f"));
  {
    std::lock_guard hold(m());
    ASSERT_TRUE(m().eventdel(local("Docs/f").string()));
  }
  clock().advance(std::chrono::seconds(5));
  putServerFile("docs/f/a.txt", "their edit");
  // The feed read and the edit's download run before the deletion is sent.
  ASSERT_TRUE(m().receive_from_server());
  app().setLoginFinish(true);
  UserData::shareUserData().setBTransStart(true);
  {
    RealTransferEngine engine(Network::shareNetwork());
    ASSERT_TRUE(engine.drain(clock()));
  }
  ASSERT_FALSE(localExists("Docs/f"));
  ASSERT_EQ(status("docs/f/a.txt"), SyncStatus::kDownloadPending);
  moveServer("docs/f/a.txt", "docs/sub");
  for (int pass = 0; pass < 2; ++pass) {
    m().startCanCompare();
    runComparePass();
    settle();
  }
  EXPECT_EQ(readLocal("Docs/sub/a.txt"), "their edit");
  EXPECT_EQ(status("docs/sub/a.txt"), SyncStatus::kSynced);
  EXPECT_FALSE(serverHas("docs/f"));
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs: a folder made here reached the server just
// after another member renamed the folder above it, so the server made the
// old folder again to hold it. Following the rename took the new folder
// and its row along; the server's entry for it, met later in the feed, was
// then fetched as another folder, and the moved one stayed here with a row
// claiming a server item that is not there. A file sent so goes the same
// way. So it goes too when the folder's letter case was changed here just
// before (seed 4535): that rename of our own left the path where it was and
// explains nothing of an item found elsewhere.
TEST_F(PageMovesTest, AnItemSentIntoAFolderRenamedMeanwhileEndsWhereTheServerPutIt) {
  struct Case {
    const char* folder;
    const char* renamedTo;
    const char* caseRenamedFrom;  // a rename here to the folder's spelling, still fresh
  };
  const Case cases[] = {{"d1", "d3", nullptr}, {"e1", "e3", "docs/E1"}};
  for (const Case& c : cases) {
    const std::string folder = std::string("docs/") + c.folder;
    const std::string localFolder = std::string("Docs/") + c.folder;
    syncedFolder(folder);
    m().syncdb().update_uuidhash(folder, tree().find(folder)->hash);
    if (c.caseRenamedFrom != nullptr) m().lastRename().addNode(c.caseRenamedFrom, folder);
    renameServer(folder, c.renamedTo);
    // Ours, sent after that rename: the server made the folder again for them.
    addServerFolder(folder + "/d2");
    makeLocalFolder(localFolder + "/d2");
    storeFolderRow(folder + "/d2", SyncStatus::kSynced);
    m().syncdb().update_uuidhash(folder + "/d2", tree().find(folder + "/d2")->hash);
    syncedFile(folder + "/a.txt", "alpha");
  }

  m().startCanCompare();
  runComparePass();
  settle();
  for (const Case& c : cases) {
    const std::string folder = std::string("docs/") + c.folder;
    const std::string renamed = std::string("docs/") + c.renamedTo;
    SCOPED_TRACE(folder);
    EXPECT_EQ(status(renamed + "/d2"), SyncStatus::kNotFound);
    EXPECT_EQ(status(renamed + "/a.txt"), SyncStatus::kNotFound);
    EXPECT_EQ(status(folder + "/d2"), SyncStatus::kSynced);
    EXPECT_EQ(status(folder + "/a.txt"), SyncStatus::kSynced);
    EXPECT_EQ(readLocal(std::string("Docs/") + c.folder + "/a.txt"), "alpha");
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs: another member's new items in a folder renamed
// here, which the feed reports under the folder's old name before the
// rename's own echo, got rows at the old name; the echo then dropped them
// with that name while the server kept them at the new one, so they never
// arrived.
TEST_F(PageMovesTest, ServerItemsMadeInAFolderRenamedHereFollowTheRename) {
  syncedFolder("docs/d3");
  syncedFile("docs/d3/kept.txt", "kept");
  addServerFolder("docs/d3/new");
  putServerFile("docs/d3/new/x.txt", "from another member");
  putServerFile("docs/d3/y.txt", "also new");
  renameHereThenSettle("Docs/d3", "Docs/d1");
  EXPECT_EQ(status("docs/d3"), SyncStatus::kNotFound);
  for (const char* path : {"docs/d1/kept.txt", "docs/d1/new", "docs/d1/new/x.txt", "docs/d1/y.txt"}) {
    EXPECT_EQ(status(path), SyncStatus::kSynced) << path;
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs: the server moved a file into a folder just
// before this side's rename of that folder reached it, and the feed told
// of the move only after. Followed to the folder's old name, which no
// longer was here, the move left the file behind to be sent again, and the
// server's copy in the renamed folder never arrived.
TEST_F(PageMovesTest, AServerMoveIntoAFolderRenamedHereEndsInTheRenamedFolder) {
  syncedFolder("docs/d3");
  syncedFile("docs/a.txt", "alpha");
  moveServer("docs/a.txt", "docs/d3");
  renameHereThenSettle("Docs/d3", "Docs/d2");
  EXPECT_EQ(status("docs/d3"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/d2/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(readLocal("Docs/d2/a.txt"), "alpha");
  EXPECT_FALSE(serverHas("docs/a.txt"));
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs: the server renamed or deleted a file in a
// folder just before this side's rename of that folder reached it, and the
// feed named the file by the folder's old name. Looked for there, its row
// (gone along with the rename) was missed and kept claiming, as in sync, a
// file the server no longer had at that name. (A rename onto a name that a
// new file took here meanwhile: the file is not found by its identity at
// the new name either.)
TEST_F(PageMovesTest, AServerChangeInAFolderRenamedHereReachesTheRenamedFolder) {
  struct Case {
    const char* name;
    bool rename;  // else a deletion
    std::vector<std::string> contents;
  };
  const Case cases[] = {{"rename", true, {"alpha, new here", "echo"}},
                        {"deletion", false, {"alpha, new here"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = std::string("docs/") + (c.rename ? "r3" : "x3");
    const std::string to = std::string("docs/") + (c.rename ? "r1" : "x1");
    const std::string here = "D" + from.substr(1);
    const std::string there = "D" + to.substr(1);
    syncedFolder(from);
    syncedFile(from + "/e.txt", "echo");
    if (c.rename) {
      renameServer(from + "/e.txt", "a.txt");
    } else {
      removeServer(from + "/e.txt");
    }
    fs::rename(local(here), local(there));
    writeLocal(there + "/a.txt", "alpha, new here");
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventrename(local(here).string(), local(there).string(), true));
      m().eventadd(local(there + "/a.txt").string());
    }
    for (int pass = 0; pass < 2; ++pass) {
      m().startCanCompare();
      runComparePass();
      settle();
    }
    EXPECT_EQ(localTree(there), serverTree(to));
    std::vector<std::string> contents;
    for (const auto& entry : fs::directory_iterator(local(there))) {
      contents.push_back(readLocal(there + "/" + entry.path().filename().string()));
    }
    std::ranges::sort(contents);
    EXPECT_EQ(contents, c.contents);
  }
  expectAllRowsSynced();
}

// Found by the random runs: another member edited a file just before this
// side's rename or move of its folder reached the server. The feed told of
// the edit at the folder's old name (skipped as a rename's echo; for a
// move, given a row at the old name that the move's echo then dropped), and
// the folder's own entry carries no content: the row went on claiming the
// old content in sync, and the edit never arrived.
TEST_F(PageMovesTest, AServerEditJustBeforeAFolderRenameOrMoveHereArrivesInTheMovedFolder) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    bool move;  // to another folder, else renamed in its own
  };
  const Case cases[] = {{"rename", "d1", "d2", false}, {"move", "d4", "d3/d4", true}};
  syncedFolder("docs/d3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = std::string("docs/") + c.from;
    const std::string to = std::string("docs/") + c.to;
    const std::string here = "D" + from.substr(1);
    const std::string there = "D" + to.substr(1);
    syncedFolder(from);
    syncedFile(from + "/a.txt", "alpha");
    // The feed read past what the store already knows.
    m().startCanCompare();
    runComparePass();
    putServerFile(from + "/a.txt", "beta");
    fs::rename(local(here), local(there));
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(c.move ? m().eventremove(local(here).string(), local(there).string(), true)
                         : m().eventrename(local(here).string(), local(there).string(), true));
    }
    m().startCanCompare();
    runComparePass();
    settle();
    EXPECT_EQ(readLocal(there + "/a.txt"), "beta");
    EXPECT_EQ(status(to + "/a.txt"), SyncStatus::kSynced);
    EXPECT_EQ(status(from + "/a.txt"), SyncStatus::kNotFound);
    EXPECT_FALSE(fs::exists(local(here)));
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs: another member locked a file, or let its lock
// go, just before this side's rename of its folder reached the server. The
// feed told of the lock at the folder's old name and was skipped as the
// rename's echo: the row and the local file's read-only flag kept the lock
// as it had been.
TEST_F(PageMovesTest, ALockChangeJustBeforeAFolderRenameHereReachesTheRenamedFile) {
  const test::FakeMember other{99, "someone else"};
  const auto writable = [this](const std::string& relative) {
    return (fs::status(local(relative)).permissions() & fs::perms::owner_write) != fs::perms::none;
  };
  // Locked just before the rename, or let go of a lock taken before.
  for (const bool locks : {true, false}) {
    SCOPED_TRACE(locks ? "locked" : "let go");
    const std::string name = locks ? "l1" : "g1";
    const std::string file = "docs/" + name + "/a.txt";
    const std::string renamed = "docs/" + name + "x/a.txt";
    syncedFolder("docs/" + name);
    syncedFile(file, "alpha");
    if (!locks) tree().lock(file, true, other);
    m().startCanCompare();
    runComparePass();
    ASSERT_EQ(writable("Docs/" + name + "/a.txt"), locks);
    tree().lock(file, locks, other);
    fs::rename(local("Docs/" + name), local("Docs/" + name + "x"));
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventrename(local("Docs/" + name).string(),
                                  local("Docs/" + name + "x").string(), true));
    }
    m().startCanCompare();
    runComparePass();
    settle();
    EXPECT_EQ(m().syncdb().get_single_file(renamed).nLock, locks ? 1 : 0);
    EXPECT_EQ(writable("Docs/" + name + "x/a.txt"), !locks);
  }
  expectAllRowsSynced();
}

// Found by the random runs: a server move of a file that had lost its row
// here (an upload dropped as its file was gone, the server's copy meant to
// come back) gave no row at the new path either, so it never arrived.
TEST_F(PageMovesTest, AServerMoveOfAFileWithoutRowBringsItInAtItsNewPath) {
  syncedFolder("docs/sub");
  syncedFile("docs/a.txt", "alpha");
  m().startCanCompare();
  runComparePass();
  m().syncdb().del_file("docs/a.txt");
  fs::remove(local("Docs/a.txt"));
  moveServer("docs/a.txt", "docs/sub");
  m().startCanCompare();
  runComparePass();
  settle();
  EXPECT_EQ(status("docs/sub/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs: another member renamed a folder and made one
// again at its old name just before this side's rename of it reached the
// server, which renamed the new one instead. The rows had gone with the
// rename here, so the server's move of the folder found none to move, and
// the folder at the name it moved to never arrived.
TEST_F(PageMovesTest, AFolderRenamedHereAsTheServerRenamedItAndMadeItsNameAgainEndsAlike) {
  syncedFolder("docs/d1");
  m().syncdb().update_uuidhash("docs/d1", tree().find("docs/d1")->hash);
  syncedFile("docs/d1/a.txt", "alpha");
  m().startCanCompare();
  runComparePass();
  renameServer("docs/d1", "d2");
  addServerFolder("docs/d1");
  renameHereThenSettle("Docs/d1", "Docs/d3");
  m().startCanCompare();
  runComparePass();
  settle();
  EXPECT_EQ(readLocal("Docs/d2/a.txt"), "alpha");
  EXPECT_TRUE(serverHas("docs/d3"));
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs: a file the server deleted just before this
// side's rename of its folder reached it, told by the feed under the
// folder's old name. Its row had gone with the rename and stayed in sync
// at the new name with a local file the server no longer held.
TEST_F(PageMovesTest, AServerDeletionInAFolderRenamedHereMeanwhileReachesTheRenamedFile) {
  struct Case {
    const char* folder;
    const char* renamed;
    bool editedHere;
  };
  const Case cases[] = {{"d1", "d3", false}, {"e1", "e3", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = std::string("docs/") + c.folder;
    const std::string renamed = std::string("docs/") + c.renamed;
    syncedFolder(folder);
    syncedFile(folder + "/d.txt", "delta");
    m().startCanCompare();
    runComparePass();
    removeServer(folder + "/d.txt");
    if (c.editedHere) {
      writeLocal(localOf(folder + "/d.txt"), "delta, edited");
      Util::setfilemodifytime(local(localOf(folder + "/d.txt")).string(),
                              localTime(localOf(folder + "/d.txt")) + 5);
    }
    renameHereThenSettle(localOf(folder), localOf(renamed));
    m().startCanCompare();
    runComparePass();
    settle();
    if (c.editedHere) {
      EXPECT_EQ(readLocal(localOf(renamed + "/d.txt")), "delta, edited");
      EXPECT_EQ(status(renamed + "/d.txt"), SyncStatus::kSynced);
    } else {
      EXPECT_EQ(status(renamed + "/d.txt"), SyncStatus::kNotFound);
    }
    EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  }
}

// Found by the random runs: as above, for a folder whose row in sync has no
// server identity to match the deletion's. It stayed, with all it held, at
// the new name in sync, and the server never had it there.
TEST_F(PageMovesTest, AServerDeletionOfAFolderInAFolderRenamedHereMeanwhileReachesIt) {
  syncedFolder("docs/d1");
  syncedFolder("docs/d1/d2");
  syncedFile("docs/d1/d2/a.txt", "alpha");
  m().startCanCompare();
  runComparePass();
  m().syncdb().update_uuidhash("docs/d1/d2", "");
  removeServer("docs/d1/d2");
  renameHereThenSettle("Docs/d1", "Docs/d3");
  m().startCanCompare();
  runComparePass();
  settle();
  EXPECT_EQ(status("docs/d3/d2"), SyncStatus::kNotFound);
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs: a file moved here while the server renamed it
// is unknown to the server at its old name; its row stayed in sync there
// with no local file, and the server's rename then carried it to the new
// name, where nothing ever fetched the file nor removed it.
TEST_F(PageMovesTest, AFileMovedHereWhileTheServerRenamedItEndsAlikeOnBothSides) {
  syncedFolder("docs/sub");
  syncedFile("docs/a.txt", "alpha");
  m().startCanCompare();
  runComparePass();
  renameServer("docs/a.txt", "b.txt");
  fs::rename(local("Docs/a.txt"), local("Docs/sub/a.txt"));
  {
    std::lock_guard hold(m());
    m().eventremove(local("Docs/a.txt").string(), local("Docs/sub/a.txt").string(), true);
  }
  m().startCanCompare();
  runComparePass();
  settle();
  m().startCanCompare();
  runComparePass();
  settle();
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/sub/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs (seed 39214): a file moved here while another
// member gave it a new letter case. The server found it by its old spelling
// and moved it keeping its own; the echo found the row through the store's
// case-blind lookup and left both the row and the local file in the old
// spelling, so the two sides never came to agree.
TEST_F(PageMovesTest, AFileMovedHereWhileTheServerGaveItANewLetterCaseTakesTheServersCase) {
  syncedFolder("docs/d1");
  syncedFile("docs/d1/a b.txt", "alpha");
  m().startCanCompare();
  runComparePass();
  renameServer("docs/d1/a b.txt", "A b.txt");
  fs::rename(local("Docs/d1/a b.txt"), local("Docs/a b.txt"));
  {
    std::lock_guard hold(m());
    m().eventremove(local("Docs/d1/a b.txt").string(), local("Docs/a b.txt").string(), true);
  }
  passesWithRetries();
  ASSERT_TRUE(serverHas("docs/A b.txt"));
  EXPECT_EQ(readLocal("Docs/A b.txt"), "alpha");
  EXPECT_FALSE(localExists("Docs/a b.txt"));
  EXPECT_EQ(rowOf("docs/A b.txt").strWebPath, "docs/A b.txt");
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs (seed 54020): another member gave a file in a
// folder kept in cache mode a new letter case. With no local item to move,
// its row stayed under the old spelling, which the server no longer had,
// and the store's case-blind lookup kept the entry from making one at the
// new spelling.
TEST_F(PageMovesTest, ALetterCaseRenameInACacheModeFolderTakesTheRowAlong) {
  addServerFolder("media");
  putServerFile("media/a.txt", "alpha");
  m().set_cache("media", 1);
  m().startCanCompare();
  runComparePass();
  settle();
  ASSERT_EQ(status("media/a.txt"), SyncStatus::kSynced);
  renameServer("media/a.txt", "A.txt");
  m().startCanCompare();
  runComparePass();
  settle();
  EXPECT_EQ(rowOf("media/A.txt").strWebPath, "media/A.txt");
  EXPECT_EQ(status("media/A.txt"), SyncStatus::kSynced);
  EXPECT_FALSE(storeRows().contains("media/a.txt"));
}

// Found by the random runs (seed 65899): another member renamed a folder in
// a folder kept in cache mode and made another at the old name before the
// client heard of either. The folder's row was taken as deleted and then as
// the new folder, so the rows below it, for copies already fetched, stayed
// at the old name as in sync, for files the server no longer had there.
TEST_F(PageMovesTest, AFolderRenamedInACacheModeFolderTakesItsRowsAlong) {
  addServerFolder("media");
  addServerFolder("media/d3");
  putServerFile("media/d3/d.txt", "delta");
  m().set_cache("media", 1);
  m().startCanCompare();
  runComparePass();
  settle();
  ASSERT_EQ(status("media/d3/d.txt"), SyncStatus::kSynced);
  renameServer("media/d3", "d2");
  addServerFolder("media/d3");
  m().startCanCompare();
  runComparePass();
  settle();
  EXPECT_FALSE(storeRows().contains("media/d3/d.txt"));
  EXPECT_EQ(status("media/d2/d.txt"), SyncStatus::kSynced);
  const std::string copy =
      m().cachefolder().getNormalPathByWebPath("media/d2/d.txt", sha1HexDigest("delta"));
  EXPECT_TRUE(Util::isfile(copy));
}

// Found by the random runs (seed 89651): another member moved a folder out of
// a folder kept in cache mode into the linked one, put a file into it there
// and moved it back, all before the client read the feed. The file, never
// seen by the cache-mode folder, got no row there and never came in.
TEST_F(PageMovesTest, AFolderMovedOutOfACacheModeFolderAndBackBringsWhatWasPutInIt) {
  if (!serverHas("docs")) addServerFolder("docs");
  addServerFolder("media");
  addServerFolder("media/d3");
  addServerFolder("media/d4");
  putServerFile("media/d4/b.txt", "beta");  // a folder that held a file already
  m().set_cache("media", 1);
  m().startCanCompare();
  runComparePass();
  settle();
  ASSERT_EQ(status("media/d4/b.txt"), SyncStatus::kSynced);
  for (const std::string& folder : std::vector<std::string>{"d3", "d4"}) {
    moveServer("media/" + folder, "docs");
    putServerFile("docs/" + folder + "/a.txt", "alpha");
    moveServer("docs/" + folder, "media");
  }
  m().startCanCompare();
  runComparePass();
  settle();
  for (const std::string& file :
       std::vector<std::string>{"media/d3/a.txt", "media/d4/a.txt", "media/d4/b.txt"}) {
    EXPECT_EQ(status(file), SyncStatus::kSynced) << file;
  }
  EXPECT_FALSE(localExists("Docs/d3"));
  EXPECT_FALSE(localExists("Docs/d4"));
  for (const auto& [webpath, row] : storeRows()) {
    EXPECT_FALSE(webpath.starts_with("docs/d")) << webpath;
  }
}

// Found by the random runs (seed 62602): another member moved a file out of
// a folder kept in cache mode while its download into the folder's content
// directory waited (queued again by a lock change, say). The record went
// along to the new path still saving to the content directory; it found
// the stored copy there (header and all), took it for an edit made here and
// sent it up over the member's file, and copied it to the user's file.
TEST_F(PageMovesTest, AnItemMovedOutOfACacheModeFolderComesDownAsTheServerHoldsIt) {
  struct Case {
    std::string moved;  // moved by the server into "docs"
    std::string file;   // the file in it, before the move
    std::string after;  // the file after the move
  };
  const std::vector<Case> cases = {
      {"media/a.txt", "media/a.txt", "docs/a.txt"},
      {"media/sub", "media/sub/b.txt", "docs/sub/b.txt"},
  };
  if (!serverHas("docs")) addServerFolder("docs");
  addServerFolder("media");
  addServerFolder("media/sub");
  for (const Case& c : cases) putServerFile(c.file, "content of " + c.file);
  m().set_cache("media", 1);
  m().startCanCompare();
  runComparePass();
  settle();
  for (const Case& c : cases) {
    ASSERT_EQ(status(c.file), SyncStatus::kSynced) << c.file;
    const SyncFileItem row = rowOf(c.file);
    const std::string copy = m().cachefolder().getNormalPathByWebPath(c.file, row.strFileHash);
    ASSERT_TRUE(Util::isfile(copy)) << c.file;
    // Queued again into the content directory, as the server's lock change does.
    m().syncdb().update_status(c.file, SyncStatus::kDownloadPending);
    m().ADD_Download(rowOf(c.file), copy, true, 0);
  }
  for (const Case& c : cases) moveServer(c.moved, "docs");
  m().startCanCompare();
  runComparePass();
  settle();
  for (const Case& c : cases) {
    const auto entry = tree().find(c.after);
    ASSERT_TRUE(entry.has_value()) << c.after;
    EXPECT_EQ(entry->version, 1) << c.after;
    EXPECT_EQ(entry->filehash, sha1HexDigest("content of " + c.file)) << c.after;
    EXPECT_EQ(readLocal(localOf(c.after)), "content of " + c.file) << c.after;
    EXPECT_EQ(status(c.after), SyncStatus::kSynced) << c.after;
  }
}

// Found by the random runs (seed 38088): a file given a new letter case here
// while the server's edit of it waited to come down. The rename waits for
// the download; the download took the file under its new spelling for a
// copy of the content it was to fetch and copied the old content back under
// the old spelling. Both spellings then stood here, the old content went up
// over the server's edit, and the rename waited for good.
TEST_F(PageMovesTest, ALetterCaseRenameHereWhileTheServersEditWaitsTakesTheEditAlong) {
  syncedFile("docs/A.txt", "alpha");
  m().startCanCompare();
  runComparePass();
  clock().advance(std::chrono::seconds(5));
  putServerFile("docs/A.txt", "alpha, edited on the server");
  m().startCanCompare();
  runComparePass();
  ASSERT_EQ(status("docs/A.txt"), SyncStatus::kDownloadPending);
  fs::rename(local("Docs/A.txt"), local("Docs/a.txt"));
  {
    std::lock_guard hold(m());
    m().eventrename(local("Docs/A.txt").string(), local("Docs/a.txt").string(), true);
  }
  passesWithRetries();
  EXPECT_FALSE(localExists("Docs/A.txt"));
  EXPECT_EQ(readLocal("Docs/a.txt"), "alpha, edited on the server");
  EXPECT_TRUE(m().movelists().renamelist.empty());
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs: a file edited here, then given a new letter
// case, as the server renamed it. The rename here named nothing on the
// server and waited; following the server's rename moved the edited file
// to the new name and noted it as the engine's own write, so the edit,
// whose event went with the rename, was taken for that write when the
// move's echo came: the row stood in sync over the server's old content.
TEST_F(PageMovesTest, AFileEditedAndRespelledHereAsTheServerRenamesItSendsTheEdit) {
  syncedFile("docs/c.txt", "alpha");
  m().startCanCompare();
  runComparePass();
  renameServer("docs/c.txt", "b.txt");
  writeLocal("Docs/c.txt", "");
  fs::rename(local("Docs/c.txt"), local("Docs/C.txt"));
  {
    std::lock_guard hold(m());
    ASSERT_FALSE(
        m().eventrename(local("Docs/c.txt").string(), local("Docs/C.txt").string(), true));
  }
  m().startCanCompare();
  runComparePass();
  ASSERT_TRUE(localExists("Docs/b.txt"));
  // The folder watching tells of the engine's own move.
  {
    std::lock_guard hold(m());
    m().eventrename(local("Docs/C.txt").string(), local("Docs/b.txt").string(), true);
  }
  passesWithRetries();
  EXPECT_EQ(readLocal("Docs/b.txt"), "");
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs: a file edited here as the server renamed it.
// The edit's upload found the old name free and made a new file there; the
// feed then told of the rename, which carried the edited file along to the
// new name, where the server still held the old content: its row claimed
// the edit in sync there, or (the upload still finishing) waited for an
// upload nothing had queued. The rename is not that file's: it stays, and
// the renamed item comes down at its new name. The edit's upload may have
// ended before the feed is read or still be under way.
TEST_F(PageMovesTest, AServerRenameMetByAnEditSentToTheOldNameKeepsBoth) {
  struct Case {
    const char* name;
    const char* renamedTo;
    bool uploadEnded;
  };
  const Case cases[] = {{"a.txt", "b.txt", true}, {"c.txt", "d.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uploadEnded ? "upload ended" : "upload under way");
    const std::string from = std::string("docs/") + c.name;
    const std::string to = std::string("docs/") + c.renamedTo;
    syncedFile(from, "alpha");
    m().startCanCompare();
    runComparePass();
    renameServer(from, c.renamedTo);
    writeLocal(localOf(from), "alpha, edited");
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventadd(local(localOf(from)).string()));
    }
    if (c.uploadEnded) {
      settle();
      ASSERT_EQ(status(from), SyncStatus::kSynced);
    } else {
      // What the upload's first request left: the server's new file at the
      // old name, and its identity on the row.
      putServerFile(from, "alpha, edited");
      m().syncdb().update_uuidhash(from, tree().find(from)->hash);
      ASSERT_EQ(status(from), SyncStatus::kUploadPending);
    }
    m().startCanCompare();
    runComparePass();
    EXPECT_EQ(readLocal(localOf(from)), "alpha, edited");
    EXPECT_EQ(upload(to).nIndex, 0);
    settle();
    EXPECT_EQ(readLocal(localOf(from)), "alpha, edited");
    EXPECT_EQ(readLocal(localOf(to)), "alpha");
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs: an item renamed here, whose rename got no answer
// and waited for its retry, renamed on the server meanwhile. Its rows
// followed the server's rename to a name with nothing here, where they
// stayed in sync and nothing ever fetched the item; a folder's retried
// rename sent the local folder up as a new one. The waiting entry may name
// the folder itself or a folder the file left with; a file's own waiting
// rename follows the server's instead (see below).
TEST_F(PageMovesTest, AServerRenameOfAnItemRenamedHereMeanwhileKeepsBothNames) {
  struct Case {
    const char* name;
    const char* folder;  // synced first, when not empty
    const char* serverFrom;
    const char* serverTo;  // new name in the same folder
    const char* localFrom;
    const char* localTo;
    std::vector<std::string> copies;  // where "alpha" stands at the end
    // The request that gets no answer. A folder the server no longer holds
    // at the old name is never renamed there by path: its rename waits only
    // when the look at what stands there gets no answer.
    const char* unanswered;
  };
  const Case cases[] = {
      {"folder", "docs/d2", "docs/d2", "d3", "Docs/d2", "Docs/d1",
       {"Docs/d3/a.txt", "Docs/d1/a.txt"}, "/2/file/info"},
      {"file inside the folder", "docs/f", "docs/f/a.txt", "e.txt", "Docs/f", "Docs/g",
       {"Docs/g/a.txt", "Docs/g/e.txt"}, "/1/file/rename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.folder != '\0') syncedFolder(c.folder);
    syncedFile(*c.folder != '\0' ? std::string(c.folder) + "/a.txt" : "docs/a.txt", "alpha");
    m().startCanCompare();
    runComparePass();
    renameServer(c.serverFrom, c.serverTo);
    fs::rename(local(c.localFrom), local(c.localTo));
    api_.fail(c.unanswered, FakeFault::drop().times(1));
    {
      std::lock_guard hold(m());
      ASSERT_FALSE(m().eventrename(local(c.localFrom).string(), local(c.localTo).string(), true));
    }
    passesWithRetries();
    for (const std::string& copy : c.copies) EXPECT_EQ(readLocal(copy), "alpha") << copy;
    EXPECT_EQ(localTree("Docs"), serverTree("docs"));
    expectAllRowsSynced();
  }
}

// Found by the random runs: the same, with the server moving the file out
// of the folder renamed here. Both moves stand; let go as a file moved
// here, it went up again in the renamed folder while the server's came
// down at its new place, one file twice on both sides.
TEST_F(PageMovesTest, AServerMoveOutOfAFolderRenamedHereMeanwhileEndsOnceAtTheServersPlace) {
  struct Case {
    const char* name;
    const char* from;    // the folder, renamed here to its name with "r"
    const char* target;  // where the server moves the file
    bool answerLost;     // else the rename never reached the server at first
  };
  const Case cases[] = {
      {"to the top, the rename made there", "docs/m1", "docs", true},
      {"into another folder, the rename refused at first", "docs/m2", "docs/t2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.from).substr(5);
    const std::string here = "Docs/" + name;
    const std::string renamed = here + "r";
    syncedFolder(c.from);
    if (std::string(c.target) != "docs") syncedFolder(c.target);
    syncedFile(std::string(c.from) + "/" + name + ".txt", "moved " + name);
    m().startCanCompare();
    runComparePass();
    moveServer(std::string(c.from) + "/" + name + ".txt", c.target);
    fs::rename(local(here), local(renamed));
    api_.fail("/1/file/rename",
              (c.answerLost ? FakeFault::dropAfterAnswer() : FakeFault::drop()).times(1));
    {
      std::lock_guard hold(m());
      m().eventrename(local(here).string(), local(renamed).string(), true);
    }
    passesWithRetries();
    const std::string there = "D" + std::string(c.target).substr(1) + "/" + name + ".txt";
    EXPECT_EQ(readLocal(there), "moved " + name);
    EXPECT_FALSE(fs::exists(local(renamed + "/" + name + ".txt")));
    EXPECT_TRUE(fs::is_directory(local(renamed)));
    EXPECT_EQ(localTree("Docs"), serverTree("docs"));
    expectAllRowsSynced();
  }
}

// Found by the random runs: a folder given a new letter case here, that
// rename waiting as the server had renamed the folder meanwhile. Following
// the server's rename took the folder here to the server's name, and the
// waiting entry with it: it then named the server's own rename as ours.
// Once another member renamed the folder back, the retry sent that rename
// and undid theirs. The server's name took the new letter case with it.
TEST_F(PageMovesTest, ALetterCaseRenameHereOvertakenByTheServersRenameIsNotSentLater) {
  folderRenamedThereAndRespelledHere();
  {
    std::lock_guard hold(m());
    ASSERT_FALSE(m().eventrename(local("Docs/d3").string(), local("Docs/D3").string(), true));
  }
  m().startCanCompare();
  runComparePass();
  settle();
  ASSERT_EQ(readLocal("Docs/d1/a.txt"), "alpha");
  renameServer("docs/d1", "d3");
  {
    std::lock_guard hold(m());
    m().check_rename_and_remove();
  }
  passesWithRetries();
  EXPECT_TRUE(m().movelists().renamelist.empty());
  EXPECT_TRUE(serverHas("docs/d3/a.txt"));
  EXPECT_EQ(readLocal("Docs/d3/a.txt"), "alpha");
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs: a file made here in a folder whose new letter
// case waited, as the server had renamed the folder meanwhile, was left to
// the walk once that rename settled. Following the server's rename settled
// it by dropping the entry, and nothing walked the folder: the file stayed
// here alone, with no row and nothing to send it.
TEST_F(PageMovesTest, AFileMadeInAFolderWhoseLetterCaseWaitedGoesUpWhenTheServerRenamesIt) {
  folderRenamedThereAndRespelledHere();
  writeLocal("Docs/D3/c.txt", "gamma, new here");
  {
    std::lock_guard hold(m());
    ASSERT_FALSE(m().eventrename(local("Docs/d3").string(), local("Docs/D3").string(), true));
    m().eventadd(local("Docs/D3/c.txt").string());
  }
  m().startCanCompare();
  runComparePass();
  passesWithRetries();
  EXPECT_TRUE(m().movelists().renamelist.empty());
  EXPECT_TRUE(serverHas("docs/d1/c.txt"));
  EXPECT_EQ(readLocal("Docs/d1/c.txt"), "gamma, new here");
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs: a file moved here into a folder the server had
// just renamed could not be moved there on the server, and waited for its
// retry. Following the server's rename took the folder, and the file in
// it, to the new name; the waiting move still named the old one, so the
// retry found nothing there and took the file as gone out of sight. Its
// row went, while the server kept the file at its old place for good.
TEST_F(PageMovesTest, AMoveWaitingForTheServerFollowsItsFolderRenamedByTheServer) {
  syncedFolder("docs/sub");
  syncedFile("docs/a.txt", "alpha");
  m().startCanCompare();
  runComparePass();
  renameServer("docs/sub", "box");
  fs::rename(local("Docs/a.txt"), local("Docs/sub/a.txt"));
  {
    std::lock_guard hold(m());
    ASSERT_FALSE(
        m().eventremove(local("Docs/a.txt").string(), local("Docs/sub/a.txt").string(), true));
  }
  ASSERT_EQ(m().movelists().removelist.size(), 1U);
  passesWithRetries();
  EXPECT_TRUE(m().movelists().removelist.empty());
  EXPECT_FALSE(serverHas("docs/a.txt"));
  EXPECT_EQ(readLocal("Docs/box/a.txt"), "alpha");
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs: a new letter case alone left the transfer
// records at the old name; the server's next edit of the item reused the
// finished download record and copied the local file's old content to the
// old name beside it, and that content then went up over the edit.
TEST_F(PageMovesTest, AServerLetterCaseRenameTakesTheTransferRecordsAlong) {
  putServerFile("docs/c.txt", "gamma");
  m().startCanCompare();
  runComparePass();
  settle();
  ASSERT_EQ(readLocal("Docs/c.txt"), "gamma");

  renameServer("docs/c.txt", "C.txt");
  m().startCanCompare();
  runComparePass();
  EXPECT_EQ(readLocal("Docs/C.txt"), "gamma");
  const TransportItem record = TransPortDB::shareTransPortDB().Get_Download(kMountId, "docs/C.txt");
  EXPECT_EQ(record.strWebpath, "docs/C.txt");
  EXPECT_EQ(record.strFullpath, local("Docs/C.txt").string());

  clock().advance(std::chrono::seconds(5));
  putServerFile("docs/C.txt", "gamma, edited");
  m().startCanCompare();
  runComparePass();
  settle();
  EXPECT_EQ(readLocal("Docs/C.txt"), "gamma, edited");
  EXPECT_FALSE(localExists("Docs/c.txt"));
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs (seed 36072): the server moved an item into a
// folder it had just made, whose download had not made it here yet. The
// local item could not follow and went up again as new from its old place,
// so both sides held it twice.
TEST_F(PageMovesTest, AServerMoveIntoAFolderNotYetMadeHereTakesTheItemThere) {
  struct Case {
    const char* name;
    const char* moved;     // under docs/
    const char* folder;    // new on the server, under docs/
    const char* contents;  // a file's, or the file the folder holds
  };
  const Case cases[] = {{"a file", "a.txt", "sub", ""},
                        {"a folder", "f", "deep/sub", "x.txt"},
                        {"a file, two new levels down", "b.txt", "n1/n2", ""}};
  for (const Case& c : cases) {
    const std::string from = std::string("docs/") + c.moved;
    const std::string folder = std::string("docs/") + c.folder;
    const std::string file = *c.contents == '\0' ? from : from + "/" + c.contents;
    if (file != from) syncedFolder(from);
    syncedFile(file, c.name);
    addServerFolder(folder);
    moveServer(from, folder);
  }
  m().startCanCompare();
  runComparePass();
  settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = std::string("docs/") + c.moved;
    const std::string to = std::string("docs/") + c.folder + "/" + c.moved;
    const std::string file = *c.contents == '\0' ? "" : std::string("/") + c.contents;
    EXPECT_FALSE(localExists(localOf(from)));
    EXPECT_FALSE(serverHas(from));
    EXPECT_EQ(readLocal(localOf(to + file)), c.name);
    EXPECT_EQ(status(to + file), SyncStatus::kSynced);
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs (seed 30208, under load): another member edited
// a file and moved it into a folder just renamed here, before that rename
// was handled. The file could not follow and went up again as new from its
// old place with its old content, undoing their edit there. Holding nothing
// the server lacks, it now goes to the Trash and the server's copy comes
// down. A copy with an edit of its own is still taken in as a new file and
// sent to its old place: left without a row it was never sent, and a
// deletion of the new place here would have taken the only copy of the
// edit.
TEST_F(PageMovesTest, AFileLeftBehindByAServerMoveGoesUpAgainOnlyWithAnEditOfItsOwn) {
  struct Case {
    const char* name;
    const char* serverEdit;  // another member's edit before the move, or none
    const char* localEdit;   // an edit here not yet sent, or none
  };
  const Case cases[] = {{"unchanged", nullptr, nullptr},
                        {"edited on the server", "edited there", nullptr},
                        {"edited here", nullptr, "edited here"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [from, into, renamed] = foldersForMoveInto(n++);
    syncedFile(from + "/b.txt", "old");
    m().startCanCompare();
    runComparePass();
    if (c.serverEdit != nullptr) putServerFile(from + "/b.txt", c.serverEdit);
    moveServer(from + "/b.txt", into);
    if (c.localEdit != nullptr) {
      const std::string file = localOf(from) + "/b.txt";
      writeLocalAt(file, c.localEdit, localTime(file) + 5);
    }
    // Renamed here; its event not handled yet when the feed is read.
    fs::rename(local(localOf(into)), local(localOf(renamed)));
    m().startCanCompare();
    runComparePass();
    EXPECT_EQ(localExists(localOf(from) + "/b.txt"), c.localEdit != nullptr);
    EXPECT_EQ(upload(from + "/b.txt").strFullpath,
              c.localEdit != nullptr ? local(localOf(from) + "/b.txt").string() : "");
    EXPECT_EQ(upload(into + "/b.txt").nIndex, 0);
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventrename(local(localOf(into)).string(),
                                  local(localOf(renamed)).string(), true));
    }
    passesWithRetries();
    EXPECT_EQ(serverHas(from + "/b.txt"), c.localEdit != nullptr);
    EXPECT_EQ(readLocal(localOf(renamed) + "/b.txt"),
              c.serverEdit != nullptr ? c.serverEdit : "old");
    if (c.localEdit != nullptr) {
      EXPECT_EQ(readLocal(localOf(from) + "/b.txt"), c.localEdit);
    }
    EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  }
  expectAllRowsSynced();
}

// Found by the random runs (seed 80236): a folder made here went up into a
// folder the server had just moved into one renamed here (the server made
// the old place again to hold it). The moved folder could not follow, and
// its rows took the new folder's along: fetched at the server's new place,
// it came down where the server never had it, its row in sync for good.
// The server's own folder there still comes down.
TEST_F(PageMovesTest, AFolderSentUpIntoAFolderTheServerMovedComesDownOnlyWhereTheServerHasIt) {
  syncedFolder("docs/d3");
  syncedFolder("docs/d2");
  syncedFolder("docs/d2/s");
  m().syncdb().update_uuidhash("docs/d2/s", tree().find("docs/d2/s")->hash);
  m().startCanCompare();
  runComparePass();
  moveServer("docs/d2", "docs/d3");
  makeLocalFolder("Docs/d2/n");
  {
    std::lock_guard hold(m());
    m().eventadd(local("Docs/d2/n").string());
  }
  settle();
  ASSERT_TRUE(serverHas("docs/d2/n"));
  ASSERT_FALSE(rowOf("docs/d2/n").strUuidHash.empty());
  // Renamed here; its event not handled yet when the feed is read.
  fs::rename(local("Docs/d3"), local("Docs/d1"));
  m().startCanCompare();
  runComparePass();
  {
    std::lock_guard hold(m());
    ASSERT_TRUE(m().eventrename(local("Docs/d3").string(), local("Docs/d1").string(), true));
  }
  passesWithRetries();
  EXPECT_TRUE(serverHas("docs/d1/d2/s"));
  EXPECT_FALSE(serverHas("docs/d1/d2/n"));
  EXPECT_TRUE(localExists("Docs/d1/d2/s"));
  EXPECT_FALSE(localExists("Docs/d1/d2/n"));
  EXPECT_EQ(status("docs/d1/d2/n"), SyncStatus::kNotFound);
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs: the server renamed a file onto the name of a
// file new here and not yet sent, then renamed it on. The new file took
// the moved row, as its own edit of the server's item, and the file at the
// old name was left with none: the new file went up over the server's
// copy, and the old content stayed here alone, never sent.
TEST_F(PageMovesTest, AServerRenameOntoAFileNewHereKeepsBothContents) {
  syncedFile("docs/e.txt", "echo");
  m().startCanCompare();
  runComparePass();
  writeLocal("Docs/a.txt", "alpha, new here");
  {
    std::lock_guard hold(m());
    m().eventadd(local("Docs/a.txt").string());
  }
  renameServer("docs/e.txt", "a.txt");
  renameServer("docs/a.txt", "c.txt");
  for (int pass = 0; pass < 2; ++pass) {
    m().startCanCompare();
    runComparePass();
    settle();
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  std::vector<std::string> contents;
  for (const auto& entry : fs::directory_iterator(local("Docs"))) {
    if (entry.is_regular_file()) {
      contents.push_back(readLocal("Docs/" + entry.path().filename().string()));
    }
  }
  std::ranges::sort(contents);
  EXPECT_EQ(contents, (std::vector<std::string>{"alpha, new here", "echo"}));
  expectAllRowsSynced();
}

// Found by the random runs (seed 105999): another member edited a file and
// renamed it onto the name of a file made here. The file made here keeps
// the name and goes up; the file left at the old name, holding only what
// their edit wrote over, went up again as new there and brought that
// content back. It now goes to the Trash; one unchanged there, or edited
// here since, is still sent, being the only copy of what it holds.
TEST_F(PageMovesTest, AFileThatCannotFollowOntoAFileMadeHereGoesUpAgainOnlyUnlessEditedThere) {
  struct Case {
    const char* name;
    const char* serverEdit;  // another member's edit before the rename, or none
    const char* localEdit;   // an edit here of the file at the old name, or none
    const char* leftHere;    // what then stays at the old name, here and there
  };
  const Case cases[] = {{"unchanged", nullptr, nullptr, "echo"},
                        {"edited there", "echo, edited there", nullptr, nullptr},
                        {"edited there and here", "echo, edited there", "echo, edited here",
                         "echo, edited here"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(n++);
    const std::string from = "docs/e" + tag + ".txt";
    const std::string to = "docs/a" + tag + ".txt";
    syncedFile(from, "echo");
    m().startCanCompare();
    runComparePass();
    writeLocal(localOf(to), "alpha, new here");
    {
      std::lock_guard hold(m());
      m().eventadd(local(localOf(to)).string());
    }
    if (c.serverEdit != nullptr) putServerFile(from, c.serverEdit);
    renameServer(from, "a" + tag + ".txt");
    if (c.localEdit != nullptr) {
      writeLocalAt(localOf(from), c.localEdit, localTime(localOf(from)) + 5);
    }
    passesWithRetries();
    EXPECT_EQ(readLocal(localOf(to)), "alpha, new here");
    EXPECT_EQ(localExists(localOf(from)), c.leftHere != nullptr);
    EXPECT_EQ(serverHas(from), c.leftHere != nullptr);
    if (c.leftHere != nullptr) {
      EXPECT_EQ(readLocal(localOf(from)), c.leftHere);
      EXPECT_EQ(tree().find(from)->filehash, sha1HexDigest(c.leftHere));
    }
    EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  }
  expectAllRowsSynced();
}

// Found by the random runs (seed 88347): in a folder the member may only
// read, the server renamed a file onto the name of a file made here, which
// may not go up. That file took the moved row as its edit, was refused and
// kept aside, and the server's copy came down at the new name; the file
// left at the old name was never taken in, as nothing may be added there,
// and stood here alone as a second copy of the server's.
TEST_F(PageMovesTest, AServerRenameOntoAFileMadeInAReadOnlyFolderLeavesTheServersCopyOnce) {
  m().nPermissions = Permission::kFileRead | Permission::kFileWrite | Permission::kFileUpload |
                     Permission::kFileDelete;
  const std::string readOnly = R"({"permisson":["file_read"]})";
  syncedFolder("docs/ro");
  ASSERT_EQ(tree().setProperty("docs/ro", readOnly), FakeTreeError::None);
  tree().restrictMember(static_cast<int>(UserData::shareUserData().userID()));
  m().syncdb().update_property("docs/ro", readOnly);
  syncedFile("docs/ro/c.txt", "charlie");
  m().startCanCompare();
  runComparePass();
  writeLocal("Docs/ro/e.txt", "made here");
  {
    std::lock_guard hold(m());
    m().eventadd(local("Docs/ro/e.txt").string());
  }
  ASSERT_EQ(status("docs/ro/e.txt"), SyncStatus::kNotFound);
  renameServer("docs/ro/c.txt", "e.txt");
  passesWithRetries();
  EXPECT_FALSE(localExists("Docs/ro/c.txt"));
  EXPECT_EQ(readLocal("Docs/ro/e.txt"), "charlie");
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(local("Docs/ro"))) {
    const std::string name = entry.path().filename().string();
    if (name != "e.txt") kept.push_back(readLocal("Docs/ro/" + name));
  }
  EXPECT_EQ(kept, std::vector<std::string>{"made here"});
  EXPECT_FALSE(serverHas("docs/ro/c.txt"));
  EXPECT_EQ(status("docs/ro/e.txt"), SyncStatus::kSynced);
}

// Found by the random runs: the server renamed a folder onto the name of a
// folder new here whose contents had not gone up yet. The new folder lost
// its rows to the server's, the local folder could not follow the rename
// onto it, and what the new folder held had no row left to send it.
TEST_F(PageMovesTest, AServerRenameOntoAFolderNewHereStillSendsWhatItHolds) {
  syncedFolder("docs/d1");
  m().startCanCompare();
  runComparePass();
  makeLocalFolder("Docs/d3");
  writeLocal("Docs/d3/b.txt", "bravo, new here");
  {
    std::lock_guard hold(m());
    m().eventadd(local("Docs/d3").string());
  }
  renameServer("docs/d1", "d3");
  for (int pass = 0; pass < 2; ++pass) {
    m().startCanCompare();
    runComparePass();
    settle();
  }
  EXPECT_TRUE(serverHas("docs/d3/b.txt"));
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs (seed 61184): another member renamed a folder
// onto the name of a folder just made here. The renamed folder could not
// follow onto it and was taken in again at its old name: what it held went
// up again there and stood at both names on both sides. It now goes into
// the folder made here, beside what that holds of its own; a name there
// that clashes with one of its items leaves it where it is.
TEST_F(PageMovesTest, AServerRenameOntoAFolderNewHereMovesWhatTheRenamedOneHoldsIntoIt) {
  struct Case {
    const char* name;
    const char* ownFile;  // a file in the folder made here, or none
    bool clash;           // that file has the name of the renamed folder's file
  };
  const Case cases[] = {{"empty", nullptr, false},
                        {"holding a file of its own", "b.txt", false},
                        {"holding a file of the same name", "a.txt", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(n++);
    const std::string from = "docs/s" + tag;
    const std::string to = "docs/t" + tag;
    syncedFolder(from);
    syncedFile(from + "/a.txt", "alpha");
    m().startCanCompare();
    runComparePass();
    makeLocalFolder(localOf(to));
    if (c.ownFile != nullptr) writeLocal(localOf(to) + "/" + c.ownFile, "ours");
    {
      std::lock_guard hold(m());
      m().eventadd(local(localOf(to)).string());
    }
    renameServer(from, "t" + tag);
    passesWithRetries();
    EXPECT_EQ(localExists(localOf(from)), c.clash);
    EXPECT_EQ(serverHas(from), c.clash);
    if (!c.clash) {
      EXPECT_EQ(readLocal(localOf(to) + "/a.txt"), "alpha");
    }
    if (c.ownFile != nullptr) {
      EXPECT_EQ(readLocal(localOf(to) + "/" + c.ownFile), "ours");
      EXPECT_TRUE(serverHas(to + "/" + c.ownFile));
    }
    EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  }
  expectAllRowsSynced();
}

// Found by the random runs (seed 59244): another member moved a folder
// into one renamed here before the client heard of the move, as a file in
// it waited to go up. The folder could not follow and was taken in again at
// its old place, but the file's upload had gone along with the rows and
// still read the file where it stayed: its content went up at both places,
// and the row at the new place claimed a local copy that was never there.
TEST_F(PageMovesTest, AnUploadLeftBehindByAServerMoveGoesUpOnlyWhereItsFileStayed) {
  struct Case {
    const char* name;
    bool folderMoves;    // the server moves the file's folder, else the file alone
    const char* synced;  // the server's content before the edit here, or none: new here
  };
  const Case cases[] = {{"new here, its folder moved", true, nullptr},
                        {"edited here, its folder moved", true, "old"},
                        {"edited here, moved alone", false, "old"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [from, into, renamed] = foldersForMoveInto(n++);
    const std::string file = from + "/b.txt";
    if (c.synced != nullptr) syncedFile(file, c.synced);
    m().startCanCompare();
    runComparePass();
    const std::string content = "bravo in " + from + ", not sent yet";
    writeLocalAt(localOf(file), content, clock().wallSeconds() + 5);
    {
      std::lock_guard hold(m());
      if (c.synced != nullptr) {
        m().eventupdate(local(localOf(file)).string());
      } else {
        m().eventadd(local(localOf(file)).string());
      }
    }
    ASSERT_EQ(upload(file).strFullpath, local(localOf(file)).string());
    moveServer(c.folderMoves ? from : file, into);
    const std::string moved =
        c.folderMoves ? into + "/" + getFilename(from) + "/b.txt" : into + "/b.txt";
    // Renamed here; its event not handled yet when the feed is read.
    fs::rename(local(localOf(into)), local(localOf(renamed)));
    m().startCanCompare();
    runComparePass();
    EXPECT_EQ(readLocal(localOf(file)), content);
    EXPECT_EQ(upload(moved).nIndex, 0);
    EXPECT_EQ(upload(file).strFullpath, local(localOf(file)).string());
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventrename(local(localOf(into)).string(),
                                  local(localOf(renamed)).string(), true));
    }
    passesWithRetries();
    const std::string movedNow = renamed + moved.substr(into.size());
    EXPECT_EQ(readLocal(localOf(file)), content);
    ASSERT_TRUE(serverHas(file));
    EXPECT_EQ(tree().find(file)->filehash, sha1HexDigest(content));
    EXPECT_EQ(serverHas(movedNow), c.synced != nullptr);
    if (c.synced != nullptr) {
      EXPECT_EQ(tree().find(movedNow)->filehash, sha1HexDigest(c.synced));
    }
    EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  }
  expectAllRowsSynced();
}

// Found by the random runs (seed 77405): another member locked a file whose
// edit here waited to go up, so the file was read-only here, then moved it
// (or its folder) into a folder renamed here. The file could not follow and
// went up again as new from its old place, with no lock on it; the word of
// the lock's release names the server's new place, where no local file
// stands, so the file stayed read-only for good.
TEST_F(PageMovesTest, AFileLeftBehindByAServerMoveOfALockedItemIsWritableAgain) {
  const test::FakeMember other{99, "someone else"};
  const auto writable = [this](const std::string& relative) {
    return (fs::status(local(relative)).permissions() & fs::perms::owner_write) != fs::perms::none;
  };
  int n = 0;
  for (const bool folderMoves : {true, false}) {
    SCOPED_TRACE(folderMoves ? "its folder moved" : "moved alone");
    const auto [from, into, renamed] = foldersForMoveInto(n++);
    const std::string file = from + "/b.txt";
    syncedFile(file, "old");
    m().startCanCompare();
    runComparePass();
    const std::string content = "bravo in " + from + ", not sent yet";
    writeLocalAt(localOf(file), content, clock().wallSeconds() + 5);
    {
      std::lock_guard hold(m());
      m().eventupdate(local(localOf(file)).string());
    }
    tree().lock(file, true, other);
    m().startCanCompare();
    runComparePass();
    ASSERT_FALSE(writable(localOf(file)));
    moveServer(folderMoves ? from : file, into);
    // Renamed here; its event not handled yet when the feed is read.
    fs::rename(local(localOf(into)), local(localOf(renamed)));
    m().startCanCompare();
    runComparePass();
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventrename(local(localOf(into)).string(),
                                  local(localOf(renamed)).string(), true));
    }
    passesWithRetries();
    EXPECT_EQ(readLocal(localOf(file)), content);
    ASSERT_TRUE(serverHas(file));
    EXPECT_EQ(tree().find(file)->lock, 0);
    EXPECT_TRUE(writable(localOf(file)));
  }
}

// Found by the random runs: a file renamed here in a new letter case was
// edited, another member deleted it before the edit went up, and the
// upload put it on the server again. The feed then told of the deletion
// and of the new item; the new item was taken for the echo of the rename,
// and the row's deletion went on to remove the only local copy.
TEST_F(PageMovesTest, AnItemBackOnTheServerAfterItsDeletionIsNoRenameEcho) {
  syncedFile("docs/e.txt", "echo");
  m().startCanCompare();
  runComparePass();
  fs::rename(local("Docs/e.txt"), local("Docs/E.txt"));
  {
    std::lock_guard hold(m());
    ASSERT_TRUE(m().eventrename(local("Docs/e.txt").string(), local("Docs/E.txt").string(), true));
  }
  m().startCanCompare();
  runComparePass();
  removeServer("docs/E.txt");
  writeLocal("Docs/E.txt", "echo, edited");
  Util::setfilemodifytime(local("Docs/E.txt").string(), localTime("Docs/E.txt") + 5);
  {
    std::lock_guard hold(m());
    m().eventupdate(local("Docs/E.txt").string());
  }
  settle();
  ASSERT_TRUE(serverHas("docs/E.txt"));
  m().startCanCompare();
  runComparePass();
  settle();
  EXPECT_EQ(readLocal("Docs/E.txt"), "echo, edited");
  EXPECT_EQ(status("docs/E.txt"), SyncStatus::kSynced);
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs: an upload record moved with its file kept the
// old local path; sent again and again from a path that no longer existed,
// it never matched the row and rewrote the server's copy without end. A
// new letter case alone found the item's own row at the new name and left
// even the record's web path behind.
TEST_F(PageMovesTest, AServerMoveTakesTheUploadOfTheMovedFileAlong) {
  struct Case {
    const char* from;
    const char* to;
  };
  const Case cases[] = {{"docs/a.txt", "docs/sub/a.txt"}, {"docs/b.txt", "docs/B.txt"}};
  syncedFolder("docs/sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    syncedFile(c.from, "alpha");
    writeLocal(localOf(c.from), "alpha, edited");
    SyncFileItem row = rowOf(c.from);
    row.nStatus = SyncStatus::kUploadPending;
    m().syncdb().update_file(row);
    ASSERT_TRUE(m().Add_Upload(row, local(localOf(c.from)).string(), true, c.from));
    {
      std::lock_guard hold(m());
      m().receive_move(c.from, c.to);
    }
    ASSERT_EQ(readLocal(localOf(c.to)), "alpha, edited");
    const TransportItem record = TransPortDB::shareTransPortDB().Get_Upload(kMountId, c.to);
    EXPECT_EQ(record.strWebpath, c.to);
    EXPECT_EQ(record.strFullpath, local(localOf(c.to)).string());
  }
}

// Found by the random runs (seed 55121): a file edited here as another
// member moved it out of the linked folder. Nothing here follows such a
// move and the row stays, waiting for the edit to go up; but its upload was
// carried to the new place, outside the link, and dropped there, and the
// edit never went up.
TEST_F(PageMovesTest, AnEditOfAFileTheServerMovedOutOfTheLinkGoesUpWhereItIs) {
  addServerFolder("other");
  syncedFile("docs/a.txt", "alpha");
  writeLocal("Docs/a.txt", "alpha, edited");
  SyncFileItem row = rowOf("docs/a.txt");
  row.nStatus = SyncStatus::kUploadPending;
  m().syncdb().update_file(row);
  ASSERT_TRUE(m().Add_Upload(row, local("Docs/a.txt").string(), true, "docs/a.txt"));
  moveServer("docs/a.txt", "other");
  m().startCanCompare();
  runComparePass();
  settle();
  EXPECT_EQ(readLocal("Docs/a.txt"), "alpha, edited");
  ASSERT_TRUE(serverHas("docs/a.txt"));
  EXPECT_EQ(tree().find("docs/a.txt")->filehash, sha1HexDigest("alpha, edited"));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kSynced);
  // The moved file is the other member's: the edit made here is not laid
  // over it.
  EXPECT_EQ(tree().find("other/a.txt")->filehash, sha1HexDigest("alpha"));
}

// Found by the random runs (seed 31293): the server renamed a folder onto
// the name of one deleted here, whose row still waited for the commit. The
// rows of the renamed folder took that name, and its running transfers were
// re-pointed there, but its stored records stayed at the old name: a new
// folder inside went up at the old name, and its row at the new one waited
// for good, and with it every file later made in it.
TEST_F(PageMovesTest, AServerRenameOntoARowDeletedHereTakesTheUploadsAlong) {
  syncedFolder("docs/d2");
  syncedFolder("docs/d3");
  fs::remove(local("Docs/d3"));
  m().syncdb().update_status("docs/d3", SyncStatus::kDeletedLocally);
  removeServer("docs/d3");
  renameServer("docs/d2", "d3");
  makeLocalFolder("Docs/d2/d1");
  const SyncFileItem row = storeFolderRow("docs/d2/d1", SyncStatus::kUploadPending);
  ASSERT_TRUE(m().Add_Upload(row, local("Docs/d2/d1").string(), true, "docs/d2/d1"));
  {
    std::lock_guard hold(m());
    m().receive_move("docs/d2", "docs/d3");
  }
  ASSERT_TRUE(fs::is_directory(local("Docs/d3/d1")));
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Upload(kMountId, "docs/d2/d1").nIndex, 0);
  settle();
  EXPECT_TRUE(serverHas("docs/d3/d1"));
  EXPECT_FALSE(serverHas("docs/d2/d1"));
  EXPECT_EQ(status("docs/d3/d1"), SyncStatus::kSynced);
}

class BackupMovesTest : public PageOpsWorld {
 protected:
  void SetUp() override {
    PageOpsWorld::SetUp();
    startLinked(1);
  }
};

TEST_F(BackupMovesTest, AServerMoveInsideABackupLinkMovesRowsButNotTheFile) {
  syncedFolder("docs/sub");
  syncedFile("docs/a.txt", "alpha");
  {
    std::lock_guard hold(m());
    m().receive_move("docs/a.txt", "docs/sub/a.txt");
  }
  EXPECT_EQ(status("docs/sub/a.txt"), SyncStatus::kSynced);
  EXPECT_TRUE(localExists("Docs/a.txt"));
  EXPECT_FALSE(localExists("Docs/sub/a.txt"));
}

// Found by the random runs (seed 102398): a file of the backup link sent up,
// then renamed here while the server refused the rename for a moment. The
// feed's word of the upload found no file at the old name and kept the row
// for the server alone, as for another member's version: the retried rename
// then sent the file up as new, and the server kept it under both names.
TEST_F(BackupMovesTest, AFileRenamedHereAsTheFeedTellsOfItsUploadIsRenamedThere) {
  writeLocal("Docs/a.txt", "alpha");
  {
    std::lock_guard hold(m());
    m().eventadd(local("Docs/a.txt").string());
  }
  settle();
  ASSERT_TRUE(serverHas("docs/a.txt"));
  fs::rename(local("Docs/a.txt"), local("Docs/b.txt"));
  api_.fail("/1/file/rename", FakeFault::bareStatus(503).times(1));
  {
    std::lock_guard hold(m());
    ASSERT_FALSE(m().eventrename(local("Docs/a.txt").string(), local("Docs/b.txt").string(), true));
  }
  m().startCanCompare();
  runComparePass();
  {
    std::lock_guard hold(m());
    m().check_rename_and_remove();
  }
  settle();
  EXPECT_TRUE(m().movelists().renamelist.empty());
  EXPECT_FALSE(serverHas("docs/a.txt"));
  EXPECT_EQ(readLocal("Docs/b.txt"), "alpha");
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs (seed 66137): a file moved here into a folder of
// the backup link, its upload still out, as another member renamed the
// folder. The local folder stays where it is, and so does the file; but its
// upload went along with the rows and put it in the renamed folder, where
// the server never had it, beside the copy sent again from its old place.
// Seed 108459: with its upload dropped, nothing sent it from there, and the
// file was backed up nowhere.
TEST_F(BackupMovesTest, AnUploadThatNeverReachedAFolderTheServerRenamedStaysBehind) {
  struct Case {
    const char* what;
    std::string folder;
    std::string renamed;
    std::string madeHere;  // a new folder the file lies in, waiting to go up with it
  };
  for (const Case& c : {Case{"a file moved in", "docs/d2", "d1", ""},
                        Case{"in a new folder", "docs/d4", "d3", "f"}}) {
    SCOPED_TRACE(c.what);
    syncedFolder(c.folder);
    std::string folder = c.folder;
    if (!c.madeHere.empty()) {
      folder += "/" + c.madeHere;
      makeLocalFolder(localOf(folder));
      const SyncFileItem made = storeFolderRow(folder, SyncStatus::kUploadPending);
      ASSERT_TRUE(m().Add_Upload(made, local(localOf(folder)).string(), true, folder));
    }
    const std::string file = folder + "/e.txt";
    writeLocal(localOf(file), "mine");
    SyncFileItem row =
        storeRow(file, "mine", SyncStatus::kUploadPending, localTime(localOf(file)));
    row.strUuidHash.clear();  // never on the server
    m().syncdb().update_uuidhash(row.strWebPath, row.strUuidHash);
    ASSERT_TRUE(m().Add_Upload(row, local(localOf(file)).string(), true, file));
    renameServer(c.folder, c.renamed);
    const std::string there = "docs/" + c.renamed + file.substr(c.folder.size());
    m().startCanCompare();
    runComparePass();
    EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Upload(kMountId, there).nIndex, 0);
    EXPECT_EQ(status(there), SyncStatus::kNotFound);
    settle();
    EXPECT_FALSE(serverHas(there));
    EXPECT_EQ(readLocal(localOf(file)), "mine");
    ASSERT_TRUE(serverHas(file));
    EXPECT_EQ(tree().find(file)->filehash, sha1HexDigest("mine"));
    EXPECT_EQ(status(file), SyncStatus::kSynced);
  }
}

// Found by the random runs (seed 107292): another member renamed a folder of
// the backup link, and a folder made here in it went up before the feed told
// of the rename, so the server made the folder again at the old name to hold
// it. The rename, told in a page of its own, took the new folder's rows
// along, and with them the upload of the file made in it: sent to the new
// place, where the server never had the folder, it was refused without end.
TEST_F(BackupMovesTest, WhatWentUpAfterTheServerRenamedItsFolderStaysWhereItWent) {
  struct Case {
    const char* what;
    std::string folder;
    std::string renamed;
    bool fileSentFirst;  // the file went up too before the rename was told
  };
  for (const Case& c : {Case{"its file waiting", "docs/d1", "d3", false},
                        Case{"its file sent", "docs/d2", "d4", true}}) {
    SCOPED_TRACE(c.what);
    syncedFolder(c.folder);
    const std::string identity = tree().find(c.folder)->hash;
    m().syncdb().update_uuidhash(c.folder, identity);
    renameServer(c.folder, c.renamed);
    const std::string made = c.folder + "/n";
    const std::string file = made + "/e.txt";
    makeLocalFolder(localOf(made));
    if (c.fileSentFirst) writeLocal(localOf(file), "mine");
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventadd(local(localOf(made)).string()));
    }
    settle();
    ASSERT_TRUE(serverHas(made));
    if (!c.fileSentFirst) {
      writeLocal(localOf(file), "mine");
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventadd(local(localOf(file)).string()));
    }
    CompareItem rename;
    rename.nCmd = FeedCmd::kDelete;
    rename.bDir = true;
    rename.strHash = identity;
    rename.strWebPath = c.folder;
    rename.strWebPathTo = "docs/" + c.renamed;
    ASSERT_TRUE(m().receive_datas({rename}, nullptr, false));
    const std::string there = "docs/" + c.renamed + "/n";
    EXPECT_EQ(status(there), SyncStatus::kNotFound);
    EXPECT_TRUE(TransPortDB::shareTransPortDB().Get_Uploads(kMountId, there).empty());
    settle();
    runComparePass();
    settle();
    EXPECT_FALSE(serverHas(there));
    ASSERT_TRUE(serverHas(file));
    EXPECT_EQ(tree().find(file)->filehash, sha1HexDigest("mine"));
    EXPECT_EQ(status(file), SyncStatus::kSynced);
    EXPECT_EQ(readLocal(localOf(file)), "mine");
  }
}

// Found by the random runs (seed 67690): a file put here in the backup link
// at the name of another member's file, whose version the row only recorded,
// while they renamed their file (and edited it). The local file stays where
// the user put it; its upload went along with the rows all the same and sent
// it over their file at its new name, taking the place of what they had there.
// Seed 75625: a file of ours once sent to the new name and since gone left
// its finished upload record there, which was taken for the waiting one.
TEST_F(BackupMovesTest, AFileTheServerRenamedWhileItsUploadWaitedGoesUpWhereItIs) {
  struct Case {
    const char* what;
    std::string from;
    std::string to;
    bool editedThere;
    bool sentThereBefore;
  };
  for (const Case& c : {Case{"edited after the rename", "docs/a.txt", "d.txt", true, false},
                        Case{"renamed only", "docs/b.txt", "e.txt", false, false},
                        Case{"renamed to a name we sent to before", "docs/c.txt", "f.txt",
                             false, true}}) {
    SCOPED_TRACE(c.what);
    const std::string& from = c.from;
    const std::string& to = c.to;
    const std::string theirs = c.editedThere ? "theirs, edited" : "theirs";
    if (c.sentThereBefore) {
      const std::string earlier = "docs/" + to;
      writeLocal(localOf(earlier), "earlier");
      SyncFileItem sent = storeRow(earlier, "earlier", SyncStatus::kUploadPending,
                                   localTime(localOf(earlier)));
      ASSERT_TRUE(m().Add_Upload(sent, local(localOf(earlier)).string(), true, earlier));
      TransPortDB::shareTransPortDB().Update_UploadFinish(upload(earlier).nIndex);
      fs::remove(local(localOf(earlier)));
      m().syncdb().del_file(earlier);
    }
    putServerFile(from, "theirs");
    SyncFileItem row = storeRow(from, "theirs", SyncStatus::kServerOnly, kServerTime);
    m().syncdb().update_uuidhash(row.strWebPath, tree().find(from)->hash);
    writeLocal(localOf(from), "mine");
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventadd(local(localOf(from)).string()));
    }
    ASSERT_EQ(status(from), SyncStatus::kUploadPending);
    ASSERT_GT(upload(from).nIndex, 0);
    renameServer(from, to);
    if (c.editedThere) putServerFile("docs/" + to, theirs);
    m().startCanCompare();
    runComparePass();
    settle();
    runComparePass();
    settle();
    ASSERT_TRUE(serverHas("docs/" + to));
    EXPECT_EQ(tree().find("docs/" + to)->filehash, sha1HexDigest(theirs));
    ASSERT_TRUE(serverHas(from));
    EXPECT_EQ(tree().find(from)->filehash, sha1HexDigest("mine"));
    EXPECT_EQ(readLocal(localOf(from)), "mine");
    EXPECT_FALSE(localExists("Docs/" + to));
  }
}

// Found by the random runs: another member's file made in a folder just
// before this side's letter-case rename of the folder reached the server.
// A re-read of the library marked every row, and the entries below the
// renamed folder were skipped as the rename's echo, so the file's row kept
// its mark and the re-read's sweep removed it: the file never came down.
TEST_F(PageMovesTest, AReReadAfterARenameHereSettlesWhatTheFolderHolds) {
  syncedFolder("docs/d1");
  putServerFile("docs/d1/c.txt", "theirs");
  m().startCanCompare();
  runComparePass();
  ASSERT_EQ(status("docs/d1/c.txt"), SyncStatus::kDownloadPending);
  fs::rename(local("Docs/d1"), local("Docs/D1"));
  {
    std::lock_guard hold(m());
    ASSERT_TRUE(m().eventrename(local("Docs/d1").string(), local("Docs/D1").string(), true));
  }
  ASSERT_TRUE(serverHas("docs/D1/c.txt"));
  m().syncdb().reset_dir("docs");
  m().syncdb().inset_sync_now("docs", true, false);

  m().comparenow();
  EXPECT_EQ(status("docs/D1/c.txt"), SyncStatus::kDownloadPending);
  EXPECT_EQ(status("docs/D1"), SyncStatus::kSynced);
  settle();
  EXPECT_EQ(readLocal("Docs/D1/c.txt"), "theirs");
  expectAllRowsSynced();
}

// Found by the random runs (seed 2042): the file went up from here with
// this side's file time, later than the time the server gave another
// member's edit made just before this side's rename of its folder. The
// edit, told at the folder's old name, read as an earlier state of the
// file and was skipped. The server's version at the new name decides: an
// edit comes down, an earlier state of the file itself does not.
TEST_F(PageMovesTest, AServerEditDatedBeforeOurUploadArrivesInAFolderRenamedHere) {
  struct Case {
    const char* name;
    std::vector<std::string> serverEdits;  // the last one is the row's content
    const char* wanted;
  };
  const Case cases[] = {{"another member's edit", {"beta"}, "beta"},
                        {"an earlier state", {"beta", "gamma"}, "gamma"}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = "docs/f" + std::to_string(++round);
    const std::string to = from + "x";
    syncedFolder(from);
    syncedFile(from + "/a.txt", "alpha");
    m().startCanCompare();
    runComparePass();
    SyncFileItem row = rowOf(from + "/a.txt");
    for (const auto& bytes : c.serverEdits) putServerFile(from + "/a.txt", bytes);
    if (c.serverEdits.size() > 1) {
      writeLocal(localOf(from) + "/a.txt", c.serverEdits.back());
      row.strFileHash = sha1HexDigest(c.serverEdits.back());
      row.ullFileSize = c.serverEdits.back().size();
      row.ullLastTime = localTime(localOf(from) + "/a.txt");
    }
    row.ullWebLastTime = kServerTime + 10'000'000;
    m().syncdb().update_file(row);
    fs::rename(local(localOf(from)), local(localOf(to)));
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(
          m().eventrename(local(localOf(from)).string(), local(localOf(to)).string(), true));
    }
    m().startCanCompare();
    runComparePass();
    settle();
    EXPECT_EQ(readLocal(localOf(to) + "/a.txt"), c.wanted);
    EXPECT_EQ(status(to + "/a.txt"), SyncStatus::kSynced);
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs (seed 2733): another member renamed a file in a
// folder just before this side's move of the folder reached the server.
// The feed told of the rename by the folder's old path; the file's row had
// gone along with the move, so the rename was never followed: the file
// stayed here under its old name, its row claiming it in sync, beside the
// renamed one brought down. A folder made here again at the old path (its
// row there before the feed's report) must not send the rename there.
TEST_F(PageMovesTest, AServerRenameInAFolderMovedHereIsFollowedWhereTheFolderWent) {
  for (const bool madeAgain : {false, true}) {
    SCOPED_TRACE(madeAgain ? "a folder made again at the old path" : "nothing at the old path");
    const std::string name = madeAgain ? "s2" : "s1";
    const std::string from = "docs/top/" + name;
    const std::string to = "docs/" + name;
    syncedFolder("docs/top");
    syncedFolder(from);
    syncedFile(from + "/e.txt", "echo");
    m().startCanCompare();
    runComparePass();
    renameServer(from + "/e.txt", "b.txt");
    fs::rename(local(localOf(from)), local(localOf(to)));
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(
          m().eventremove(local(localOf(from)).string(), local(localOf(to)).string(), true));
    }
    if (madeAgain) {
      makeLocalFolder(localOf(from));
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventadd(local(localOf(from)).string()));
    }
    m().startCanCompare();
    runComparePass();
    settle();
    EXPECT_EQ(readLocal(localOf(to) + "/b.txt"), "echo");
    EXPECT_FALSE(localExists(localOf(to) + "/e.txt"));
    EXPECT_EQ(status(to + "/e.txt"), SyncStatus::kNotFound);
    EXPECT_EQ(status(to + "/b.txt"), SyncStatus::kSynced);
  }
  m().startCanCompare();
  runComparePass();
  settle();
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs (seed 2866): another member deleted a file and
// restored it just before this side's rename of it reached the server. The
// feed told of the deletion after the rename, which took the renamed row as
// removed on the server; the rename's echo then found that row at its new
// name and left it marked, so the commit removed the only local copy while
// the server kept the file there.
TEST_F(PageMovesTest, AFileRestoredBeforeARenameHereReachedTheServerStays) {
  syncedFile("docs/e.txt", "echo");
  m().startCanCompare();
  runComparePass();
  removeServer("docs/e.txt");
  tree().recover({"docs/e.txt"}, FakeMember{99, "someone else"});
  fs::rename(local("Docs/e.txt"), local("Docs/b.txt"));
  {
    std::lock_guard hold(m());
    ASSERT_TRUE(m().eventrename(local("Docs/e.txt").string(), local("Docs/b.txt").string(), true));
  }
  ASSERT_TRUE(serverHas("docs/b.txt"));
  m().startCanCompare();
  runComparePass();
  settle();
  EXPECT_EQ(readLocal("Docs/b.txt"), "echo");
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kSynced);
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs (seed 3774): the same for a folder, empty or
// not. The deletion marked the renamed folder's row removed on the server,
// and the commit took the local folder away; the server kept it at the new
// name, so only its next new file brought it back, under a row that
// claimed it was on the server only.
// So it went for a folder whose row holds no server identity (seed 114741):
// the echo found it at the new name as another folder given back there,
// and the rows below, told again by the restore, went with the deletion.
TEST_F(PageMovesTest, AFolderRestoredBeforeARenameHereReachedTheServerStays) {
  struct Case {
    const char* name;
    bool withFile;
    bool identityKnown;
  };
  const Case cases[] = {{"empty", false, true}, {"full", true, true}, {"bare", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const bool withFile = c.withFile;
    syncedFolder("docs/" + name);
    if (withFile) syncedFile("docs/" + name + "/a.txt", "inside");
    m().startCanCompare();
    runComparePass();
    if (!c.identityKnown) m().syncdb().update_uuidhash("docs/" + name, "");
    removeServer("docs/" + name);
    tree().recover({"docs/" + name}, FakeMember{99, "someone else"});
    fs::rename(local("Docs/" + name), local("Docs/" + name + "2"));
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventrename(local("Docs/" + name).string(),
                                  local("Docs/" + name + "2").string(), true));
    }
    ASSERT_TRUE(serverHas("docs/" + name + "2"));
    m().startCanCompare();
    runComparePass();
    settle();
    EXPECT_TRUE(fs::is_directory(local("Docs/" + name + "2")));
    if (withFile) {
      EXPECT_EQ(readLocal("Docs/" + name + "2/a.txt"), "inside");
    }
    EXPECT_EQ(status("docs/" + name + "2"), SyncStatus::kSynced);
    EXPECT_EQ(localTree("Docs"), serverTree("docs"));
    expectAllRowsSynced();
  }
}

// Found by the random runs (seed 3061): a file the engine had just written
// (downloaded, its times set) was moved away, by the server's rename that
// the engine followed or by a rename here, and the user renamed it back in
// a burst the watching told as an addition and a deletion. The engine's
// record of its write still stood at the old name, so the file back there
// read as that write and got no row; the deletion of the other name then
// took the only server copy away.
TEST_F(PageMovesTest, AFileRenamedBackToWhereTheEngineJustWroteItIsTakenIn) {
  struct Case {
    const char* name;
    const char* movedTo;
    bool byServer;
  };
  const Case cases[] = {{"a.txt", "e.txt", true}, {"b.txt", "f.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byServer ? "moved away by the server" : "moved away here");
    const std::string back = std::string("Docs/") + c.name;
    const std::string away = std::string("Docs/") + c.movedTo;
    putServerFile(std::string("docs/") + c.name, c.name);
    m().startCanCompare();
    runComparePass();
    settle();
    ASSERT_EQ(readLocal(back), c.name);
    if (c.byServer) {
      renameServer(std::string("docs/") + c.name, c.movedTo);
      m().startCanCompare();
      runComparePass();
    } else {
      fs::rename(local(back), local(away));
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventrename(local(back).string(), local(away).string(), true));
    }
    ASSERT_EQ(readLocal(away), c.name);
    fs::rename(local(away), local(back));
    {
      std::lock_guard hold(m());
      m().eventadd(local(back).string());
      m().eventdel(local(away).string());
    }
    settle();
    m().startCanCompare();
    runComparePass();
    settle();
    EXPECT_EQ(status(std::string("docs/") + c.name), SyncStatus::kSynced);
    EXPECT_EQ(status(std::string("docs/") + c.movedTo), SyncStatus::kNotFound);
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs (seed 3355): a folder deleted here while another
// member made a folder in it on the server, and the deletion's first request
// went unanswered. The new folder's download made it here, and the deleted
// folder with it; the next commit still deleted the folder on the server,
// and the one made here stayed without a row. Seeds 41035 and 44105: what
// is new on the server in a folder deleted here was never seen here, so it
// is not this user's to delete: only what the user deleted goes, and the
// folder comes back on both sides with the new item alone, each with a row.
TEST_F(PageMovesTest, ANewServerItemInAFolderDeletedHereBringsTheFolderBackWithItAlone) {
  for (const bool newFolder : {false, true}) {
    SCOPED_TRACE(newFolder ? "a new folder" : "a new file");
    const std::string folder = newFolder ? "docs/d1" : "docs/f1";
    const std::string added = folder + (newFolder ? "/d2" : "/b.txt");
    syncedFolder(folder);
    syncedFile(folder + "/a.txt", "alpha");
    m().startCanCompare();
    runComparePass();
    fs::remove_all(local(localOf(folder)));
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventdel(local(localOf(folder)).string()));
    }
    if (newFolder) {
      addServerFolder(added);
    } else {
      putServerFile(added, "beta");
    }
    // The pass's own commit does not get the deletion through, so the
    // download runs while the folder is still marked deleted here.
    api_.fail("/1/file/del", FakeFault::drop().times(1));
    for (int pass = 0; pass < 2; ++pass) {
      m().startCanCompare();
      runComparePass();
      settle();
    }
    EXPECT_FALSE(serverHas(folder + "/a.txt"));
    EXPECT_FALSE(localExists(localOf(folder + "/a.txt")));
    EXPECT_TRUE(serverHas(added));
    EXPECT_TRUE(localExists(localOf(added)));
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs (seeds 33095, 33195): a folder renamed here as
// another member put a file in it and renamed or moved it on the server.
// Our rename found nothing at the old name and let the folder's rows go, so
// that it would come down whole at the server's new place. The new file's
// entry, told before the move, made a bare row for its folder; the move
// then carried that row along and the folder was taken as known: what it
// held besides the new file never came down, and its row stayed a server
// copy's.
TEST_F(PageMovesTest, AFolderRenamedHereAsTheServerMovedItComesDownWholeWithItsNewFile) {
  struct Case {
    const char* folder;
    const char* file;      // in sync below the folder
    const char* added;     // another member's new file, told before the move
    const char* serverTo;  // the server's new path of the folder
    const char* hereTo;    // the rename here
  };
  const Case cases[] = {
      {"docs/d1", "docs/d1/a.txt", "docs/d1/b.txt", "docs/d2", "docs/d3"},
      {"docs/e1", "docs/e1/sub/a.txt", "docs/e1/sub/b.txt", "docs/f/e1", "docs/e3"},
  };
  syncedFolder("docs/f");
  for (const Case& c : cases) {
    syncedFolder(c.folder);
    if (getParent(c.file) != c.folder) syncedFolder(getParent(c.file));
    syncedFile(c.file, "alpha");
  }
  m().startCanCompare();
  runComparePass();
  for (const Case& c : cases) {
    putServerFile(c.added, "beta");
    if (getParent(c.serverTo) == "docs") {
      renameServer(c.folder, getFilename(c.serverTo));
    } else {
      moveServer(c.folder, getParent(c.serverTo));
    }
  }
  for (const Case& c : cases) {
    fs::rename(local(localOf(c.folder)), local(localOf(c.hereTo)));
    std::lock_guard hold(m());
    m().eventrename(local(localOf(c.folder)).string(), local(localOf(c.hereTo)).string(), true);
  }
  passesWithRetries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string below = std::string(c.file).substr(std::string(c.folder).size());
    const std::string added = std::string(c.added).substr(std::string(c.folder).size());
    EXPECT_EQ(readLocal(localOf(c.serverTo + below)), "alpha");
    EXPECT_EQ(readLocal(localOf(c.serverTo + added)), "beta");
    EXPECT_EQ(readLocal(localOf(c.hereTo + below)), "alpha");
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}


// Found by the random runs (seed 42093): a file moved here into a folder
// another member deleted, as they gave the file a new letter case. The move
// was refused for want of the folder and waited; following the server's
// rename moved the file's row to a name with nothing here, so the file came
// down there, while the retried move took the file here for a new one: it
// went up inside the folder, made again for it, and stood twice on both
// sides. So did a file renamed here whose rename got no answer as the
// server renamed it. The waiting entry now follows the server's rename, and
// its retry moves or renames the server's file itself.
TEST_F(PageMovesTest, AFileWhoseMoveHereWaitsAsTheServerRenamesItEndsOnceOnBothSides) {
  struct Case {
    const char* name;
    const char* folder;      // synced, then deleted on the server, when not empty
    const char* serverFrom;  // renamed on the server to serverTo in its folder
    const char* serverTo;
    const char* localTo;  // where the file goes here
    const char* ends;     // where the file ends on both sides
  };
  const Case cases[] = {
      {"renamed here with no answer", "", "docs/a.txt", "e.txt", "Docs/c.txt", "Docs/c.txt"},
      {"moved into a folder deleted there, given a new letter case there", "docs/d2",
       "docs/b.txt", "B.txt", "Docs/d2/b.txt", "Docs/d2/B.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = std::string("alpha of ") + c.serverFrom;
    if (*c.folder != '\0') syncedFolder(c.folder);
    syncedFile(c.serverFrom, content);
    m().startCanCompare();
    runComparePass();
    if (*c.folder != '\0') removeServer(c.folder);
    renameServer(c.serverFrom, c.serverTo);
    const std::string from = localOf(c.serverFrom);
    fs::rename(local(from), local(c.localTo));
    const bool rename = getParent(from) == getParent(c.localTo);
    if (rename) api_.fail("/1/file/rename", FakeFault::drop().times(1));
    {
      std::lock_guard hold(m());
      if (rename) {
        m().eventrename(local(from).string(), local(c.localTo).string(), true);
      } else {
        m().eventremove(local(from).string(), local(c.localTo).string(), true);
      }
    }
    passesWithRetries();
    passesWithRetries();
    EXPECT_EQ(readLocal(c.ends), content);
    std::vector<std::string> held;
    for (const auto& [path, item] : localTree("Docs")) {
      if (item.filehash == sha1HexDigest(content)) held.push_back(path);
    }
    EXPECT_EQ(held.size(), 1U);
    EXPECT_EQ(localTree("Docs"), serverTree("docs"));
    expectAllRowsSynced();
  }
}



// Found by the random runs (seed 41022): a file given a new letter case,
// then its folder renamed, here, as another member renamed the file. Read
// after the folder's rename, the file's rename found nothing at its new
// name and took the file as deleted; the folder's rename got no answer and
// waited. Following the server's rename dropped the deleted row, and so
// did the deletion pass, which took the folder for deleted too: the
// server's file stayed and came down beside the one the scan of the
// renamed folder sent up. The deletion waits for the folder's rename and
// reaches the server's file where the folder ends.
TEST_F(PageMovesTest, AFileRenamedThenItsFolderRenamedHereAsTheServerRenamesItEndsOnce) {
  syncedFolder("docs/d2");
  syncedFile("docs/d2/e.txt", "alpha");
  m().startCanCompare();
  runComparePass();
  renameServer("docs/d2/e.txt", "c.txt");
  fs::rename(local("Docs/d2/e.txt"), local("Docs/d2/E.txt"));
  fs::rename(local("Docs/d2"), local("Docs/d1"));
  api_.fail("/1/file/rename", FakeFault::errorCode(50001, 500).times(1));
  {
    std::lock_guard hold(m());
    m().eventrename(local("Docs/d2/e.txt").string(), local("Docs/d2/E.txt").string(), true);
    ASSERT_FALSE(m().eventrename(local("Docs/d2").string(), local("Docs/d1").string(), true));
  }
  passesWithRetries();
  passesWithRetries();
  EXPECT_EQ(readLocal("Docs/d1/E.txt"), "alpha");
  EXPECT_FALSE(localExists("Docs/d1/c.txt"));
  EXPECT_FALSE(serverHas("docs/d2"));
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs (seed 101529): a file moved here out of its
// folder, its move waiting for the server, as another member moved that
// folder into one deleted here. The folder could not follow and stayed
// behind; the file's row went with the server's folder and, with no file
// at its new place, was fetched there, while the retried move found no row
// at the old place and sent the file up as new: one file stood twice on
// both sides. The waiting move now names the server's new place, and its
// retry moves the server's file itself.
TEST_F(PageMovesTest, AFileMovedOutOfAFolderTheServerMovedIntoOneDeletedHereEndsOnce) {
  syncedFolder("docs/d1");
  syncedFolder("docs/d2");
  syncedFolder("docs/d3");
  syncedFile("docs/d3/e.txt", "alpha");
  syncedFile("docs/d3/f.txt", "beta");
  m().startCanCompare();
  runComparePass();
  fs::remove_all(local("Docs/d2"));
  fs::rename(local("Docs/d3/e.txt"), local("Docs/d1/e.txt"));
  api_.fail("/1/file/del", FakeFault::drop().times(1));
  api_.fail("/1/file/move", FakeFault::drop().times(1));
  {
    std::lock_guard hold(m());
    ASSERT_TRUE(m().eventdel(local("Docs/d2").string()));
    ASSERT_FALSE(m().eventremove(local("Docs/d3/e.txt").string(),
                                 local("Docs/d1/e.txt").string(), true));
  }
  ASSERT_EQ(m().movelists().removelist.size(), 1U);
  moveServer("docs/d3", "docs/d2");
  passesWithRetries();
  passesWithRetries();
  EXPECT_EQ(readLocal("Docs/d1/e.txt"), "alpha");
  EXPECT_TRUE(serverHas("docs/d1/e.txt"));
  EXPECT_FALSE(serverHas("docs/d2/d3/e.txt"));
  EXPECT_FALSE(localExists("Docs/d2/d3/e.txt"));
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs (seed 102320): a file made here met another
// member's new file at its name before its upload ran; the file here wins
// there and took on their item's identity, so when they renamed their file
// it followed the rename and went up over it at its new name: their file
// survived only in its history, and ours left the name the user gave it.
// The two are different files: ours stays, theirs comes down where they
// put it. Once our upload has reached the server, the item they rename
// holds our content and ours follows as before.
TEST_F(PageMovesTest, AFileNewHereMeetingAServerFileRenamedBeforeItsUploadStaysAtItsName) {
  for (const bool uploadedFirst : {false, true}) {
    SCOPED_TRACE(uploadedFirst ? "uploaded before the rename" : "renamed before the upload");
    const std::string folder = uploadedFirst ? "docs/u" : "docs/r";
    const std::string localFolder = localOf(folder);
    syncedFolder(folder);
    m().startCanCompare();
    runComparePass();
    writeLocal(localFolder + "/d.txt", "mine");
    {
      std::lock_guard hold(m());
      m().eventadd(local(localFolder + "/d.txt").string());
    }
    putServerFile(folder + "/d.txt", "theirs");
    m().startCanCompare();
    runComparePass();
    if (uploadedFirst) settle();
    renameServer(folder + "/d.txt", "a b.txt");
    for (int pass = 0; pass < 2; ++pass) {
      m().startCanCompare();
      runComparePass();
      settle();
    }
    if (uploadedFirst) {
      EXPECT_EQ(readLocal(localFolder + "/a b.txt"), "mine");
      EXPECT_FALSE(localExists(localFolder + "/d.txt"));
    } else {
      EXPECT_EQ(readLocal(localFolder + "/d.txt"), "mine");
      EXPECT_EQ(readLocal(localFolder + "/a b.txt"), "theirs");
    }
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs (seed 123320): a file renamed here just after
// another member moved it into another folder, the feed not read yet. The
// rename found nothing at the old name there, so the file went up as new
// at the name the user gave it, and the server's came down where the move
// took it: one file twice on both sides. The server's move wins, as it does
// over a rename still waiting; a file made at the old name since stays.
TEST_F(PageMovesTest, AFileRenamedHereAsTheServerMovesItAwayEndsOnceAtTheServersPlace) {
  struct Case {
    const char* name;
    const char* tag;         // the file is Docs/<tag>.txt, renamed to Docs/<tag>c.txt
    bool newAtOldName;       // a file made at the old name since, its event read too
    bool endsAtServersPlace; // else at the name given here
  };
  // With nothing at the old name, the rename's refusal settles the old row
  // as deleted here, which the move carries along: the renamed file stays.
  const Case cases[] = {
      {"a new file at the old name", "n", true, true},
      {"nothing at the old name", "e", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = c.tag;
    const std::string from = "Docs/" + tag + ".txt";
    const std::string to = "Docs/" + tag + "c.txt";
    const std::string there = "Docs/" + tag + "2/" + tag + ".txt";
    syncedFolder("docs/" + tag + "2");
    syncedFile("docs/" + tag + ".txt", "moved " + tag);
    m().startCanCompare();
    runComparePass();
    moveServer("docs/" + tag + ".txt", "docs/" + tag + "2");
    fs::rename(local(from), local(to));
    if (c.newAtOldName) writeLocal(from, "new " + tag);
    {
      std::lock_guard hold(m());
      m().eventrename(local(from).string(), local(to).string(), true);
      if (c.newAtOldName) m().eventadd(local(from).string());
    }
    passesWithRetries();
    EXPECT_EQ(readLocal(c.endsAtServersPlace ? there : to), "moved " + tag);
    EXPECT_FALSE(localExists(c.endsAtServersPlace ? to : there));
    if (c.newAtOldName) {
      EXPECT_EQ(readLocal(from), "new " + tag);
    }
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

// Found by the random runs (seed 123588, under load): another member made a
// folder and renamed it away just before our rename of another folder took
// its old name; the feed, read after our rename, tells of their folder at
// that name first. Its identity taken by our folder's row, their rename was
// followed with our folder: the edit made here went up in their folder, and
// ours came down again at its name with the content the edit had replaced.
TEST_F(PageMovesTest, AFolderRenamedHereOntoANameAnotherMemberJustLeftIsNotTheirs) {
  syncedFolder("docs/r2");
  syncedFile("docs/r2/a.txt", "before");
  m().startCanCompare();
  runComparePass();
  addServerFolder("docs/r1");
  renameServer("docs/r1", "r3");
  fs::rename(local("Docs/r2"), local("Docs/r1"));
  writeLocal("Docs/r1/a.txt", "edited here");
  {
    std::lock_guard hold(m());
    ASSERT_TRUE(m().eventrename(local("Docs/r2").string(), local("Docs/r1").string(), true));
    m().eventupdate(local("Docs/r1/a.txt").string());
  }
  passesWithRetries();
  EXPECT_EQ(readLocal("Docs/r1/a.txt"), "edited here");
  EXPECT_TRUE(fs::is_directory(local("Docs/r3")));
  EXPECT_FALSE(localExists("Docs/r3/a.txt"));
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  expectAllRowsSynced();
}

}  // namespace
}  // namespace nb::test
