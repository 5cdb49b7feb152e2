// Applying server entries: the dispatch of a page, deletions, re-upload
// requests and the re-read of one path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "api/calls/HTTPEngine.h"
#include "api/models/RetFileInfo.h"
#include "api/session/UserData.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "stores/cache/SyncCache.h"
#include "stores/syncdb/SyncNow.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncStates.h"
#include "sync/local/Directoryhandler.h"
#include "sync/server/FeedFixture.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::FakeFault;

class ServerItemsTest : public test::FeedFixture {
 protected:
  // Applies one entry as a feed page would.
  void apply(SyncManager& m, const CompareItem& item, SyncManager::ViewList* views = nullptr) {
    EXPECT_TRUE(m.receive_datas({item}, views, false));
  }

  int64_t status(SyncManager& m, const std::string& path) {
    return m.syncdb().get_single_file(path).nStatus;
  }

  // Our folder "D1", given that letter case here and moved into "d2": its
  // rows stand at the new place, its rename waits for the feed's word.
  void ourRespelledFolderMovedIntoD2(SyncManager& m) {
    fs::create_directories(local("All/d2/D1"));
    plant(m, "d2", SyncStatus::kSynced, true);
    plant(m, "d2/D1", SyncStatus::kSynced, true);
    m.syncdb().update_uuidhash("d2/D1", "id-ours");
    m.lastRename().addNode("D1", "d2/D1", "id-ours");
  }
  // The feed's word of another member's deletion of our folder, of their
  // new folder "d1" at its name (then `inTheirs`), and of our move, sent by
  // path, carrying theirs into "d2".
  std::vector<CompareItem> theirFolderCarriedByOurMove(std::vector<CompareItem> inTheirs = {}) {
    CompareItem deleted = entry("D1", FeedCmd::kDelete, true);
    deleted.strHash = "id-ours";
    CompareItem made = entry("d1", FeedCmd::kAdd, true);
    made.strHash = "id-theirs";
    CompareItem moved = entry("d1", FeedCmd::kDelete, true);
    moved.strWebPathTo = "d2/d1";
    moved.strHash = "id-theirs";
    std::vector<CompareItem> page{deleted, made};
    page.insert(page.end(), inTheirs.begin(), inTheirs.end());
    page.push_back(moved);
    return page;
  }
};

TEST_F(ServerItemsTest, ADeletionWithoutRowOnlyRefreshesItsFolderViews) {
  const auto m = start();
  const auto docs = app().addWindow(kMountId, "docs");
  const auto top = app().addWindow(kMountId, "");
  SyncManager::ViewList views;
  apply(*m, entry("docs/x.txt", FeedCmd::kDelete), &views);
  apply(*m, entry("docs/y.txt", FeedCmd::kDelete), &views);
  ASSERT_EQ(views.size(), 1U);
  EXPECT_EQ(views[0], docs);
  EXPECT_TRUE(storeRows().empty());
  EXPECT_EQ(network().count("ClearTrans"), 0U);
}

struct StaleDownloadCase {
  const char* name;
  bool edited;
  bool recycle;
};

class StaleDownloadTest : public ServerItemsTest,
                          public testing::WithParamInterface<StaleDownloadCase> {};

TEST_P(StaleDownloadTest, AFileAwaitingDownloadGoesOnlyWhenUnchanged) {
  const StaleDownloadCase& c = GetParam();
  linkFolder("", "All");
  const auto m = start();
  // The watcher's reports of this test's own write and of the engine's
  // deletion clear the path's transfers too, whenever a loaded machine
  // lets them through: only the deletion entry's own clearing is counted.
  stopWatching("All");
  app().setRecyclebin(c.recycle);
  writeLocal("All/a.txt", "old");
  const uint64_t mtime = Util::filemodifytime(local("All/a.txt").string());
  plant(*m, "a.txt", SyncStatus::kDownloadPending, false, c.edited ? mtime - 5 : mtime);

  apply(*m, entry("a.txt", FeedCmd::kDelete));
  // Whether the desktop's Trash takes the file depends on the folders GLib
  // settled on at the process's first use, not on this test's HOME.
  if (!c.recycle) {
    EXPECT_EQ(fs::exists(local("All/a.txt")), c.edited);
  }
  EXPECT_EQ(status(*m, "a.txt"),
            c.edited ? SyncStatus::kUploadPending : SyncStatus::kRemovedOnServer);
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Upload(kMountId, "a.txt").nIndex != 0, c.edited);
  EXPECT_EQ(network().count("ClearTrans"), 1U);
}

INSTANTIATE_TEST_SUITE_P(Copies, StaleDownloadTest,
                         testing::Values(StaleDownloadCase{"unchanged", false, false},
                                         StaleDownloadCase{"unchanged, to the Trash", false, true},
                                         StaleDownloadCase{"edited here", true, false}));

TEST_F(ServerItemsTest, DeletedRowsTakeTheirStatusFromWhatTheyWere) {
  const auto m = start();
  plant(*m, "kept", SyncStatus::kServerOnly, true);
  plant(*m, "kept/a.txt", SyncStatus::kServerOnly);
  plant(*m, "done.txt", SyncStatus::kSynced);
  plant(*m, "mine.txt", SyncStatus::kUploadPending);
  plant(*m, "tree", SyncStatus::kUploadPending, true);
  plant(*m, "tree/in.txt", SyncStatus::kSynced);
  plant(*m, "tree/down.txt", SyncStatus::kDownloadPending);
  plant(*m, "tree/new.txt", SyncStatus::kUploadPending);
  m->bSpaceMax = true;

  for (const auto& [path, dir] : {std::pair{"kept", true}, std::pair{"done.txt", false},
                                  std::pair{"mine.txt", false}, std::pair{"tree", true}}) {
    apply(*m, entry(path, FeedCmd::kDelete, dir));
  }
  const std::string hash(40, 'a');
  const test::Rows expected{
      {"done.txt", {SyncStatus::kRemovedOnServer, false, hash}},
      {"mine.txt", {SyncStatus::kUploadPending, false, hash}},
      {"tree", {SyncStatus::kUploadPending, true, ""}},
      {"tree/in.txt", {SyncStatus::kDeletedLocally, false, hash}},
      {"tree/down.txt", {SyncStatus::kDeletedLocally, false, hash}},
      {"tree/new.txt", {SyncStatus::kUploadPending, false, hash}},
  };
  EXPECT_EQ(storeRows(), expected);
  EXPECT_FALSE(m->bSpaceMax);
}

struct SyncedCopyCase {
  const char* name;
  std::string bytes;  // the local copy now; the row recorded one byte
  int64_t statusAfter;
  // This side renamed the folder "old" to "new" lately, and the server
  // reports the deletion at the old name: it deleted the file before the
  // rename reached it, whose rows already moved here.
  bool renamedHere = false;
  // The local copy is spelled "A.txt" while its row says "a.txt": a letter
  // case rename here that the server, having deleted the file, refused.
  bool caseRenamedHere = false;
};

class SyncedCopyTest : public ServerItemsTest, public testing::WithParamInterface<SyncedCopyCase> {};

// A synced file deleted on the server: an untouched copy follows the
// deletion, an edited one is the user's work and goes up again. The edit's
// own event, handled later, finds the row already recording it, so the
// upload is queued here or never.
TEST_P(SyncedCopyTest, AServerDeletionOfASyncedFile) {
  const SyncedCopyCase& c = GetParam();
  linkFolder("", "All");
  const auto m = start();
  const std::string file = c.renamedHere ? "new/a.txt" : "a.txt";
  const std::string onDisk = c.caseRenamedHere ? "A.txt" : file;
  if (c.renamedHere) {
    fs::create_directories(local("All/new"));
    plant(*m, "new", SyncStatus::kSynced, true);
    m->lastRename().addNode("old", "new");
  }
  writeLocal("All/" + onDisk, "x");
  const uint64_t mtime = Util::filemodifytime(local("All/" + onDisk).string());
  plant(*m, file, SyncStatus::kSynced, false, mtime);
  if (c.bytes != "x") writeLocal("All/" + onDisk, c.bytes);

  apply(*m, entry(c.renamedHere ? "old/a.txt" : "a.txt", FeedCmd::kDelete));
  EXPECT_EQ(status(*m, file), c.statusAfter);
  EXPECT_TRUE(fs::exists(local("All/" + onDisk)));
  const TransportItem upload = TransPortDB::shareTransPortDB().Get_Upload(kMountId, file);
  if (c.statusAfter == SyncStatus::kUploadPending) {
    ASSERT_NE(upload.nIndex, 0) << "an edited copy waits for an upload that was never queued";
    EXPECT_EQ(upload.strFullpath, local("All/" + onDisk).string());
  } else {
    EXPECT_EQ(upload.nIndex, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Copies, SyncedCopyTest,
    testing::Values(SyncedCopyCase{"untouched", "x", SyncStatus::kRemovedOnServer},
                    SyncedCopyCase{"edited", "edited here", SyncStatus::kUploadPending},
                    SyncedCopyCase{"untouched, folder renamed here", "x",
                                   SyncStatus::kRemovedOnServer, true},
                    SyncedCopyCase{"edited, folder renamed here", "edited here",
                                   SyncStatus::kUploadPending, true},
                    SyncedCopyCase{"edited, letter case changed here", "edited here",
                                   SyncStatus::kUploadPending, false, true}));

struct OldNameHeldCase {
  const char* name;
  std::string identity;  // of the deleted entry; the file's row holds "id-a"
  int64_t statusAfter;
};

class OldNameHeldTest : public ServerItemsTest,
                        public testing::WithParamInterface<OldNameHeldCase> {};

// This side gave the file a new letter case, then renamed its folder "old"
// to "new"; the server deleted the file before either reached it. Another
// entry the feed reported under the old name first (a new item the server
// then took along with the folder's rename) made the folder's row there
// again. The deletion still reaches the file's own row at the new name,
// which only the identity tells apart from another item's.
TEST_P(OldNameHeldTest, AServerDeletionReachesTheFileInAFolderRenamedHere) {
  const OldNameHeldCase& c = GetParam();
  linkFolder("", "All");
  const auto m = start();
  fs::create_directories(local("All/new"));
  plant(*m, "new", SyncStatus::kSynced, true);
  plant(*m, "old", SyncStatus::kServerOnly, true);
  m->lastRename().addNode("old/a.txt", "old/A.txt");
  m->lastRename().addNode("old", "new");
  writeLocal("All/new/A.txt", "x");
  plant(*m, "new/A.txt", SyncStatus::kSynced, false,
        Util::filemodifytime(local("All/new/A.txt").string()));
  m->syncdb().update_uuidhash("new/A.txt", "id-a");

  CompareItem gone = entry("old/A.txt", FeedCmd::kDelete);
  gone.strHash = c.identity;
  apply(*m, gone);
  EXPECT_EQ(status(*m, "new/A.txt"), c.statusAfter);
  EXPECT_EQ(status(*m, "old/A.txt"), SyncStatus::kNotFound);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, OldNameHeldTest,
    testing::Values(OldNameHeldCase{"its own", "id-a", SyncStatus::kRemovedOnServer},
                    OldNameHeldCase{"another item", "id-b", SyncStatus::kSynced},
                    OldNameHeldCase{"without identity", "", SyncStatus::kSynced}));

// Found by the random runs (seed 103763): the user renamed "d1/d2" to
// "d1/d3", and the feed told that rename; another member then made a
// folder at "d1/d2" again (a copy) just before the user's rename of "d1" to
// "d3" reached the server, which took it along to "d3/d2". The feed tells
// the folder and its file at their old names. The file was followed
// through the told rename into "d3/d3", where the server never had it, and
// never came down beside its folder.
TEST_F(ServerItemsTest, AFolderMadeAgainAtANameRenamedHereTakesItsFilesAlong) {
  linkFolder("", "All");
  const auto m = start();
  fs::create_directories(local("All/d3/d3"));
  plant(*m, "d3", SyncStatus::kSynced, true);
  plant(*m, "d3/d3", SyncStatus::kSynced, true);
  m->lastRename().addNode("d1/d2", "d1/d3");
  m->lastRename().markEchoed("d1/d2");
  m->lastRename().addNode("d1", "d3");

  CompareItem file = entry("d1/d2/E.txt", FeedCmd::kAdd);
  file.strFileHash = std::string(40, 'e');
  file.ullFileSize = 1;
  EXPECT_TRUE(m->receive_datas({entry("d1/d2", FeedCmd::kAdd, true), file}, nullptr, false));
  EXPECT_NE(status(*m, "d3/d2"), SyncStatus::kNotFound);
  EXPECT_NE(status(*m, "d3/d2/E.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(status(*m, "d3/d3/E.txt"), SyncStatus::kNotFound);
}

struct FolderMadeHereAgainCase {
  const char* name;
  bool up;      // the new folder's create has answered
  bool echoed;  // the feed has told the rename
  const char* fileAt;
};

class FolderMadeHereAgainTest : public ServerItemsTest,
                                public testing::WithParamInterface<FolderMadeHereAgainCase> {};

// Found by the random runs (seed 69315): the user renamed "d2" to "d3" and
// then made a new folder "d2" here; another member had put "c.txt" into
// the old "d2" just before the rename reached the server, which took it
// along to "d3". The feed tells the file at its old name before its word of
// the rename. The new folder's row stopped the file from following the
// rename: it came down into the new folder, while the server held it in
// "d3", and the two sides never met again. A folder the feed tells at the
// old name comes after the rename's echo, and what the feed tells inside it
// is its own.
TEST_P(FolderMadeHereAgainTest, AFileToldInTheRenamedFolderFollowsTheRename) {
  const FolderMadeHereAgainCase& c = GetParam();
  linkFolder("", "All");
  const auto m = start();
  fs::create_directories(local("All/d3"));
  plant(*m, "d3", SyncStatus::kSynced, true);
  m->syncdb().update_uuidhash("d3", "id-old");
  m->lastRename().addNode("d2", "d3", "id-old");
  fs::create_directories(local("All/d2"));
  plant(*m, "d2", c.up ? SyncStatus::kSynced : SyncStatus::kUploadPending, true);
  if (c.echoed) {
    m->lastRename().markEchoed("d2");
    m->syncdb().update_uuidhash("d2", "id-new");
  } else if (c.up) {
    m->takeCreatedIdentity("d2", "id-new");
  }

  CompareItem file = entry("d2/c.txt", FeedCmd::kAdd);
  file.strHash = "id-c";
  file.strFileHash = std::string(40, 'c');
  file.ullFileSize = 1;
  apply(*m, file);
  const std::string other = std::string(c.fileAt) == "d3/c.txt" ? "d2/c.txt" : "d3/c.txt";
  EXPECT_NE(status(*m, c.fileAt), SyncStatus::kNotFound);
  EXPECT_EQ(status(*m, other), SyncStatus::kNotFound);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderMadeHereAgainTest,
    testing::Values(FolderMadeHereAgainCase{"still going up", false, false, "d3/c.txt"},
                    FolderMadeHereAgainCase{"up, untold", true, false, "d3/c.txt"},
                    FolderMadeHereAgainCase{"told after the echo", true, true, "d2/c.txt"}));

struct FolderAgainCase {
  const char* name;
  std::string identity;  // of the folder the server holds again
  std::string bytes;     // the local copy now; the row recorded "x"
  int64_t statusAfter;
};

class FolderAgainTest : public ServerItemsTest,
                        public testing::WithParamInterface<FolderAgainCase> {};

// The server deleted a folder with what it held, and the same page reports
// a folder at its path again. Another folder (made anew for an item sent up
// into the local one) takes the row, but the synced file below is gone from
// the server: it goes as its own deletion would, an edited copy goes up.
// The deleted folder itself back again keeps its rows.
TEST_P(FolderAgainTest, AFolderDeletedAndMadeAgainOnTheServer) {
  const FolderAgainCase& c = GetParam();
  linkFolder("", "All");
  const auto m = start();
  fs::create_directories(local("All/d1"));
  plant(*m, "d1", SyncStatus::kSynced, true);
  m->syncdb().update_uuidhash("d1", "id-old");
  writeLocal("All/d1/e.txt", "x");
  plant(*m, "d1/e.txt", SyncStatus::kSynced, false,
        Util::filemodifytime(local("All/d1/e.txt").string()));
  if (c.bytes != "x") writeLocal("All/d1/e.txt", c.bytes);

  CompareItem gone = entry("d1", FeedCmd::kDelete, true);
  gone.strHash = "id-old";
  CompareItem again = entry("d1", FeedCmd::kAdd, true);
  again.strHash = c.identity;
  EXPECT_TRUE(m->receive_datas({gone, again}, nullptr, false));
  EXPECT_EQ(status(*m, "d1"), SyncStatus::kSynced);
  EXPECT_EQ(status(*m, "d1/e.txt"), c.statusAfter);
  EXPECT_TRUE(fs::exists(local("All/d1/e.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderAgainTest,
    testing::Values(
        FolderAgainCase{"another folder", "id-new", "x", SyncStatus::kRemovedOnServer},
        FolderAgainCase{"another folder, edited", "id-new", "edited here",
                        SyncStatus::kUploadPending},
        FolderAgainCase{"the same folder restored", "id-old", "x", SyncStatus::kSynced}));

// The feed names only the folder; what waited below it for a download is
// gone from the server too. The folder made again at once (the echo of a
// new local folder inside it, sent up) brings none of it back.
TEST_F(ServerItemsTest, AFolderDeletionTakesTheDownloadsWaitingBelowIt) {
  linkFolder("", "All");
  const auto m = start();
  writeLocal("All/tree/old.txt", "old");
  writeLocal("All/tree/mine.txt", "mine");
  writeLocal("All/tree/in.txt", "x");
  const auto timeOf = [&](const char* name) {
    return Util::filemodifytime(local(std::string("All/tree/") + name).string());
  };
  plant(*m, "tree", SyncStatus::kSynced, true);
  const SyncFileItem fresh = plant(*m, "tree/new.txt", SyncStatus::kDownloadPending);
  plant(*m, "tree/old.txt", SyncStatus::kDownloadPending, false, timeOf("old.txt"));
  plant(*m, "tree/mine.txt", SyncStatus::kDownloadPending, false, timeOf("mine.txt") - 5);
  plant(*m, "tree/in.txt", SyncStatus::kSynced, false, timeOf("in.txt"));
  m->ADD_Download(fresh, local("All/tree/new.txt").string(), true, 0);
  ASSERT_NE(TransPortDB::shareTransPortDB().Get_Download(kMountId, "tree/new.txt").nIndex, 0);

  apply(*m, entry("tree", FeedCmd::kDelete, true));
  EXPECT_EQ(status(*m, "tree"), SyncStatus::kRemovedOnServer);
  EXPECT_EQ(status(*m, "tree/new.txt"), SyncStatus::kRemovedOnServer);
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Download(kMountId, "tree/new.txt").nIndex, 0);
  EXPECT_EQ(status(*m, "tree/old.txt"), SyncStatus::kRemovedOnServer);
  EXPECT_FALSE(fs::exists(local("All/tree/old.txt")));
  // An edit made meanwhile is the user's work: it goes up again.
  EXPECT_EQ(status(*m, "tree/mine.txt"), SyncStatus::kUploadPending);
  EXPECT_TRUE(fs::exists(local("All/tree/mine.txt")));
  // The folder's own copies are left to the commit's decision on the folder.
  EXPECT_EQ(status(*m, "tree/in.txt"), SyncStatus::kSynced);

  apply(*m, entry("tree", FeedCmd::kAdd, true));
  EXPECT_EQ(status(*m, "tree"), SyncStatus::kSynced);
  EXPECT_EQ(status(*m, "tree/new.txt"), SyncStatus::kRemovedOnServer);
  EXPECT_EQ(status(*m, "tree/old.txt"), SyncStatus::kRemovedOnServer);
}

// Found by the random runs (seed 83438): another member locked a file
// whose edit here still waited to go up, and the server then deleted it, or
// the folder above it. The lock went with the server's item; the file kept
// here goes up as a new item, which no word of that lock ever reaches, so
// it must not stay read-only. A deletion of anything else leaves the lock.
TEST_F(ServerItemsTest, AServerDeletionLetsGoOfTheLockOnAFileKeptHere) {
  linkFolder("", "All");
  const auto m = start();
  stopWatching("All");
  const int64_t me = UserData::shareUserData().userID();
  const struct {
    const char* name;
    const char* deleted;
    bool dir;
    bool lockGone;
  } cases[] = {
      {"the file", "tree0/a.txt", false, true},
      {"its folder", "tree1", true, true},
      {"another file", "tree2/b.txt", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tree = "tree" + std::to_string(n++);
    const std::string file = tree + "/a.txt";
    writeLocal("All/" + file, "edited here");
    writeLocal("All/" + tree + "/b.txt", "x");
    plant(*m, tree, SyncStatus::kSynced, true);
    plant(*m, tree + "/b.txt", SyncStatus::kSynced, false,
          Util::filemodifytime(local("All/" + tree + "/b.txt").string()));
    plant(*m, file, SyncStatus::kUploadPending, false,
          Util::filemodifytime(local("All/" + file).string()));
    m->syncdb().update_lock(file, 1, me + 1);
    Util::setfilereadonly(local("All/" + file).string());

    apply(*m, entry(c.deleted, FeedCmd::kDelete, c.dir));
    ASSERT_TRUE(fs::exists(local("All/" + file)));
    const auto perms = fs::status(local("All/" + file)).permissions();
    EXPECT_EQ((perms & fs::perms::owner_write) != fs::perms::none, c.lockGone);
    EXPECT_EQ(m->syncdb().get_single_file(file).nLock, c.lockGone ? 0 : 1);
  }
}

// Found by the random runs (seed 69763): a folder given up here (its rename
// failed, the server having deleted it) and a folder of the same name made
// here anew and sent up, before the feed told of a file in the old one and
// then of its deletion. The file waited to come down under the name, which
// now found the new folder; the deletion, naming another item than the row
// at the path, passed it by, and the file came down into the new folder as
// in sync, never to reach the server there. A file the server still holds
// below the name (brought there by a rename here) still comes down. So with
// the old folder moved away instead (seed 112775): the file came down into
// the new folder besides at the old one's new place.
TEST_F(ServerItemsTest, AFolderLeavingTakesItsDownloadsFromAnotherFolderAtItsName) {
  linkFolder("", "All");
  const auto m = start();
  stopWatching("All");
  const std::string token = UserData::shareUserData().userToken();
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved away" : "deleted");
    const std::string name = moved ? "d4" : "d3";
    const std::string told = moved ? "D4" : "D3";
    addServerFolder(name);
    putServerFile(name + "/kept.txt", "kept");
    const RetFileInfo folder = HTTPEngine::getFileInfo(token, name, kMountId, "", 0);
    const RetFileInfo kept = HTTPEngine::getFileInfo(token, name + "/kept.txt", kMountId, "", 0);
    ASSERT_TRUE(folder.pItem && kept.pItem);
    makeLocalFolder("All/" + name);
    plant(*m, name, SyncStatus::kSynced, true);
    m->syncdb().update_uuidhash(name, folder.pItem->strHash);
    const SyncFileItem waiting = plant(*m, name + "/kept.txt", SyncStatus::kDownloadPending);
    m->syncdb().update_uuidhash(name + "/kept.txt", kept.pItem->strHash);
    m->ADD_Download(waiting, local("All/" + name + "/kept.txt").string(), true, 0);

    CompareItem theirs = entry(told + "/e.txt", FeedCmd::kAdd);
    theirs.strHash = "id-e-" + name;
    theirs.strFileHash = sha1HexDigest("e");
    theirs.ullFileSize = 1;
    CompareItem left = entry(told, FeedCmd::kDelete, true);
    left.strHash = "id-old-" + name;
    if (moved) left.strWebPathTo = "d5";
    EXPECT_TRUE(m->receive_datas({theirs, left}, nullptr, false));

    const std::string e = name + "/e.txt";
    EXPECT_NE(status(*m, e), SyncStatus::kDownloadPending);
    EXPECT_NE(status(*m, e), SyncStatus::kSynced);
    EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Download(kMountId, e).nIndex, 0);
    EXPECT_EQ(status(*m, name), SyncStatus::kSynced);
    EXPECT_EQ(status(*m, name + "/kept.txt"), SyncStatus::kDownloadPending);
    EXPECT_NE(TransPortDB::shareTransPortDB().Get_Download(kMountId, name + "/kept.txt").nIndex,
              0);
  }
}

// Found by the random runs: as above, with a folder told of inside the
// deleted one, which another folder here now stands in for under another
// letter case. The folder row waited to come down, was made here as in
// sync, and a file put in it later could never go up: the server had no
// such folder. A folder the server still holds below the name still comes
// down.
TEST_F(ServerItemsTest, AFolderDeletionTakesTheFoldersWaitingBelowItFromAnotherFolder) {
  linkFolder("", "All");
  const auto m = start();
  stopWatching("All");
  addServerFolder("d1");
  addServerFolder("d1/kept");
  const std::string token = UserData::shareUserData().userToken();
  const RetFileInfo folder = HTTPEngine::getFileInfo(token, "d1", kMountId, "", 0);
  const RetFileInfo kept = HTTPEngine::getFileInfo(token, "d1/kept", kMountId, "", 0);
  ASSERT_TRUE(folder.pItem && kept.pItem);
  makeLocalFolder("All/d1");
  plant(*m, "d1", SyncStatus::kSynced, true);
  m->syncdb().update_uuidhash("d1", folder.pItem->strHash);
  const SyncFileItem waiting = plant(*m, "d1/kept", SyncStatus::kDownloadPending, true);
  m->syncdb().update_uuidhash("d1/kept", kept.pItem->strHash);
  m->ADD_Download(waiting, local("All/d1/kept").string(), true, 0);

  CompareItem theirs = entry("D1/d3", FeedCmd::kAdd, true);
  theirs.strHash = "id-d3";
  CompareItem deleted = entry("D1", FeedCmd::kDelete, true);
  deleted.strHash = "id-old";
  EXPECT_TRUE(m->receive_datas({theirs, deleted}, nullptr, false));

  EXPECT_NE(status(*m, "d1/d3"), SyncStatus::kDownloadPending);
  EXPECT_NE(status(*m, "d1/d3"), SyncStatus::kSynced);
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Download(kMountId, "D1/d3").nIndex, 0);
  EXPECT_EQ(status(*m, "d1"), SyncStatus::kSynced);
  EXPECT_EQ(status(*m, "d1/kept"), SyncStatus::kDownloadPending);
  EXPECT_NE(TransPortDB::shareTransPortDB().Get_Download(kMountId, "d1/kept").nIndex, 0);
}

// Found by the random runs (seed 114673, under load): another member
// deleted a folder as it was given a new letter case here, and our upload
// of a folder made in it here made it again there. The folder row, made
// anew, still waited for its own answer when the feed told of the
// deletion, while the row below had taken its answer: taken for what the
// deleted folder held, it was marked deleted here, and the commit deleted
// it there while it stayed here. What the server holds now stays; what it
// no longer holds is still marked.
TEST_F(ServerItemsTest, AFolderDeletionLeavesWhatWasMadeAgainBelowItsName) {
  linkFolder("", "All");
  const auto m = start();
  stopWatching("All");
  addServerFolder("D3");
  addServerFolder("D3/d2");
  const std::string token = UserData::shareUserData().userToken();
  const RetFileInfo made = HTTPEngine::getFileInfo(token, "D3/d2", kMountId, "", 0);
  ASSERT_TRUE(made.pItem);
  makeLocalFolder("All/D3/d2");
  writeLocal("All/D3/in.txt", "x");
  plant(*m, "D3", SyncStatus::kUploadPending, true);
  plant(*m, "D3/d2", SyncStatus::kSynced, true);
  m->syncdb().update_uuidhash("D3/d2", made.pItem->strHash);
  plant(*m, "D3/in.txt", SyncStatus::kSynced, false,
        Util::filemodifytime(local("All/D3/in.txt").string()));
  m->syncdb().update_uuidhash("D3/in.txt", "id-in");

  CompareItem deleted = entry("d3", FeedCmd::kDelete, true);
  deleted.strHash = "id-old";
  apply(*m, deleted);
  EXPECT_EQ(status(*m, "D3"), SyncStatus::kUploadPending);
  EXPECT_EQ(status(*m, "D3/d2"), SyncStatus::kSynced);
  EXPECT_EQ(status(*m, "D3/in.txt"), SyncStatus::kDeletedLocally);
  m->commit();
  EXPECT_EQ(serverTree().count("D3/d2"), 1U);
}

// Found by the random runs: a folder made on the server, deleted and
// restored there, all read in one page before it came down. The row the
// deletion marked met the same entry again, was taken for a local deletion
// still to be scanned, kept its mark, and the commit dropped it while the
// server kept the folder, which never came down.
TEST_F(ServerItemsTest, AnItemDeletedAndBackBeforeItCameDownStillComesDown) {
  linkFolder("", "All");
  const auto m = start();
  for (const bool dir : {true, false}) {
    SCOPED_TRACE(dir ? "folder" : "file");
    const std::string path = dir ? "back" : "back.txt";
    CompareItem made = entry(path, FeedCmd::kAdd, dir);
    made.ullWebLastTime = made.ullCreatorTime = 1700000000;
    if (!dir) {
      made.strFileHash = sha1HexDigest("back");
      made.ullFileSize = 4;
    }
    EXPECT_TRUE(m->receive_datas({made, entry(path, FeedCmd::kDelete, dir), made}, nullptr, false));
    EXPECT_EQ(status(*m, path), SyncStatus::kDownloadPending);
    if (!dir) {
      EXPECT_NE(TransPortDB::shareTransPortDB().Get_Download(kMountId, path).nIndex, 0);
    }
  }
}

// Found by the random runs: the user renamed a file to a name another
// member's file had held a moment before (restored there, then renamed
// away), and the rename went up as a new file. The page told of their file
// at that name and of its rename: taken for the item our file met there,
// ours took on its identity, followed the rename onto their file and went
// up over it. Theirs comes down at its new name; ours stays at its own,
// whether its upload is still out or has just landed as an item of its own.
TEST_F(ServerItemsTest, AFileGoingUpStaysAtANameAnItemOfThePageLeftAgain) {
  linkFolder("", "All");
  const auto m = start();
  stopWatching("All");
  putServerFile("c.txt", "theirs");
  for (const std::string identity : {"", "id-ours"}) {
    SCOPED_TRACE(identity.empty() ? "still going up" : "landed just now");
    const std::string name = identity.empty() ? "e.txt" : "f.txt";
    writeLocal("All/" + name, "ours");
    plant(*m, name, SyncStatus::kUploadPending, false,
          Util::filemodifytime(local("All/" + name).string()));
    m->syncdb().update_uuidhash(name, identity);
    CompareItem restored = entry(name, FeedCmd::kAdd);
    restored.strHash = "id-theirs";
    restored.strFileHash = sha1HexDigest("theirs");
    restored.ullFileSize = 6;
    CompareItem renamed = restored;
    renamed.nCmd = FeedCmd::kDelete;
    renamed.strWebPathTo = "c.txt";

    EXPECT_TRUE(m->receive_datas({restored, renamed}, nullptr, false));
    m->commit();
    EXPECT_EQ(readLocal("All/" + name), "ours");
    EXPECT_FALSE(fs::exists(local("All/c.txt")) && readLocal("All/c.txt") == "ours");
    const SyncFileItem ours = m->syncdb().get_single_file(name);
    EXPECT_EQ(ours.nStatus, SyncStatus::kUploadPending);
    EXPECT_EQ(ours.strUuidHash, identity);
    EXPECT_EQ(m->syncdb().get_single_file("c.txt").strUuidHash, "id-theirs");
  }
}

// Found by the random runs: another member renamed their file twice (b to
// d, then d to a) while the user made a new d here. Gone up before the page
// told of the renames, it has an identity of its own; still going up, it
// has none yet. Followed, the first rename took our file's row, sent our
// file over theirs, and the second carried our file on to a: the server's
// copy of ours then came down at d again (or ours, sent meanwhile, stood
// there already), and it stood twice on both sides. Ours stays at d;
// theirs follows to a.
TEST_F(ServerItemsTest, ANewFileAtARenamesPassingNameStaysThere) {
  linkFolder("", "All");
  const auto m = start();
  stopWatching("All");
  const auto mtime = [&](const std::string& p) { return Util::filemodifytime(local(p).string()); };
  for (const std::string identity : {"id-ours", ""}) {
    SCOPED_TRACE(identity.empty() ? "still going up" : "gone up");
    const std::string tag = identity.empty() ? "2" : "1";
    const std::string b = "b" + tag + ".txt", d = "d" + tag + ".txt", a = "a" + tag + ".txt";
    const std::string theirId = "id-theirs" + tag;
    putServerFile(a, "theirs");
    writeLocal("All/" + b, "theirs");
    SyncFileItem theirs = plant(*m, b, SyncStatus::kSynced, false, mtime("All/" + b));
    theirs.strFileHash = sha1HexDigest("theirs");
    theirs.ullFileSize = 6;
    theirs.strUuidHash = theirId;
    m->syncdb().update_file(theirs);
    m->syncdb().update_uuidhash(b, theirId);
    writeLocal("All/" + d, "ours");
    plant(*m, d, SyncStatus::kUploadPending, false, mtime("All/" + d));
    m->syncdb().update_uuidhash(d, identity);
    CompareItem first = entry(b, FeedCmd::kDelete);
    first.strWebPathTo = d;
    first.strHash = theirId;
    first.strFileHash = sha1HexDigest("theirs");
    first.ullFileSize = 6;
    CompareItem second = first;
    second.strWebPath = d;
    second.strWebPathTo = a;

    EXPECT_TRUE(m->receive_datas({first, second}, nullptr, false));
    m->commit();
    EXPECT_EQ(readLocal("All/" + d), "ours");
    const SyncFileItem ours = m->syncdb().get_single_file(d);
    EXPECT_EQ(ours.nStatus, SyncStatus::kUploadPending);
    EXPECT_EQ(ours.strUuidHash, identity);
    EXPECT_EQ(readLocal("All/" + a), "theirs");
    EXPECT_FALSE(fs::exists(local("All/" + b)));
    const SyncFileItem moved = m->syncdb().get_single_file(a);
    EXPECT_EQ(moved.strUuidHash, theirId);
    EXPECT_EQ(moved.nStatus, SyncStatus::kSynced);
  }
}

// Found by the random runs (seed 102617): another member renamed an item
// onto a name where one made here had gone up meanwhile, then deleted it
// there. The rename was left alone (the name held our item), so the row
// stayed at the old name, and the deletion, told at the new one, met our
// item's row and passed it by: the row claimed for good, in sync, an item
// the server no longer had. A folder's file told of before the rename came
// down into it, and a file made in it here went up into nothing, without
// end. The deletion reaches the row its identity names: the folder goes up
// again with the work made in it, an untouched file goes, and ours stay.
TEST_F(ServerItemsTest, AnItemDeletedAfterARenameOntoANameTakenHereLeavesItsOldName) {
  linkFolder("", "All");
  const auto m = start();
  stopWatching("All");
  const auto mtime = [&](const std::string& p) { return Util::filemodifytime(local(p).string()); };
  // An item in sync here, a file holding `whose` as its content.
  const auto synced = [&](const std::string& path, bool dir, const std::string& whose) {
    dir ? makeLocalFolder("All/" + path) : writeLocal("All/" + path, whose);
    SyncFileItem row = plant(*m, path, SyncStatus::kSynced, dir, dir ? 0 : mtime("All/" + path));
    if (!dir) {
      row.strFileHash = sha1HexDigest(whose);
      row.ullFileSize = whose.size();
      m->syncdb().update_file(row);
    }
    m->syncdb().update_uuidhash(path, "id-" + whose + "-" + path);
  };
  const auto renamedAndDeleted = [&](const std::string& from, const std::string& to, bool dir) {
    CompareItem renamed = entry(from, FeedCmd::kDelete, dir);
    renamed.strWebPathTo = to;
    renamed.strHash = "id-theirs-" + from;
    if (!dir) {
      renamed.strFileHash = sha1HexDigest("theirs");
      renamed.ullFileSize = 6;
    }
    CompareItem deleted = renamed;
    deleted.strWebPath = to;
    deleted.strWebPathTo.clear();
    return std::vector<CompareItem>{renamed, deleted};
  };
  {
    SCOPED_TRACE("a folder holding work");
    synced("d2", true, "theirs");
    writeLocal("All/d2/e.txt", "mine");
    plant(*m, "d2/e.txt", SyncStatus::kUploadPending, false, mtime("All/d2/e.txt"));
    synced("d1", true, "ours");
    CompareItem told = entry("d2/a.txt", FeedCmd::kAdd);
    told.strHash = "id-a";
    told.strFileHash = sha1HexDigest("a");
    told.ullFileSize = 1;
    std::vector<CompareItem> page = renamedAndDeleted("d2", "d1", true);
    page.insert(page.begin(), told);

    EXPECT_TRUE(m->receive_datas(page, nullptr, false));
    m->commit();
    EXPECT_EQ(readLocal("All/d2/e.txt"), "mine");
    const SyncFileItem folder = m->syncdb().get_single_file("d2");
    EXPECT_EQ(folder.nStatus, SyncStatus::kUploadPending);
    EXPECT_TRUE(folder.strUuidHash.empty());
    EXPECT_NE(TransPortDB::shareTransPortDB().Get_Upload(kMountId, "d2").nIndex, 0);
    EXPECT_NE(status(*m, "d2/a.txt"), SyncStatus::kDownloadPending);
    EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Download(kMountId, "d2/a.txt").nIndex, 0);
    EXPECT_EQ(status(*m, "d1"), SyncStatus::kSynced);
    EXPECT_EQ(m->syncdb().get_single_file("d1").strUuidHash, "id-ours-d1");
    EXPECT_TRUE(fs::is_directory(local("All/d1")));
  }
  {
    SCOPED_TRACE("an untouched file");
    synced("b.txt", false, "theirs");
    synced("d.txt", false, "ours");

    EXPECT_TRUE(m->receive_datas(renamedAndDeleted("b.txt", "d.txt", false), nullptr, false));
    m->commit();
    EXPECT_FALSE(fs::exists(local("All/b.txt")));
    EXPECT_EQ(status(*m, "b.txt"), SyncStatus::kNotFound);
    EXPECT_EQ(readLocal("All/d.txt"), "ours");
    EXPECT_EQ(status(*m, "d.txt"), SyncStatus::kSynced);
    EXPECT_EQ(m->syncdb().get_single_file("d.txt").strUuidHash, "id-ours-d.txt");
  }
}

// Found by the random runs (seed 117286): another member deleted a file and
// then moved another file onto its name, both read in one page. The deleted
// file still stood here, its deletion waiting for the commit, and blocked
// the move: it took the moved file's row and went up over it, so the
// deleted content came back on the server. It goes as the commit would
// take it, and the moved file follows. An edit made here of the deleted
// file is the user's work and stays, going up at its name.
TEST_F(ServerItemsTest, AFileMovedOntoANameTheServerJustDeletedFollowsTheMove) {
  linkFolder("", "All");
  const auto m = start();
  stopWatching("All");
  struct Case {
    const char* name;
    const char* tag;
    bool editedHere;
  };
  for (const Case& c : {Case{"untouched", "1", false}, Case{"edited here", "2", true}}) {
    SCOPED_TRACE(c.name);
    const std::string gone = std::string("a") + c.tag + ".txt";
    const std::string moved = std::string("b") + c.tag + ".txt";
    for (const std::string& path : {gone, moved}) {
      writeLocal("All/" + path, "content of " + path);
      SyncFileItem row = plant(*m, path, SyncStatus::kSynced, false,
                               Util::filemodifytime(local("All/" + path).string()));
      row.strFileHash = sha1HexDigest("content of " + path);
      row.ullFileSize = ("content of " + path).size();
      m->syncdb().update_file(row);
      m->syncdb().update_uuidhash(path, "id-" + path);
    }
    if (c.editedHere) writeLocal("All/" + gone, "edited here");
    CompareItem deleted = entry(gone, FeedCmd::kDelete);
    deleted.strHash = "id-" + gone;
    deleted.strFileHash = sha1HexDigest("content of " + gone);
    CompareItem onto = entry(moved, FeedCmd::kDelete);
    onto.strWebPathTo = gone;
    onto.strHash = "id-" + moved;
    onto.strFileHash = sha1HexDigest("content of " + moved);
    onto.ullFileSize = ("content of " + moved).size();

    EXPECT_TRUE(m->receive_datas({deleted, onto}, nullptr, false));
    m->commit();
    const TransportItem upload = TransPortDB::shareTransPortDB().Get_Upload(kMountId, gone);
    if (c.editedHere) {
      EXPECT_EQ(readLocal("All/" + gone), "edited here");
      EXPECT_NE(upload.nIndex, 0) << "the edit here never goes up";
      continue;
    }
    EXPECT_EQ(readLocal("All/" + gone), "content of " + moved);
    EXPECT_FALSE(fs::exists(local("All/" + moved)));
    EXPECT_EQ(status(*m, moved), SyncStatus::kNotFound);
    const SyncFileItem row = m->syncdb().get_single_file(gone);
    EXPECT_EQ(row.nStatus, SyncStatus::kSynced);
    EXPECT_EQ(row.strUuidHash, "id-" + moved);
    EXPECT_EQ(upload.nIndex, 0) << "the deleted file goes up over the moved one";
  }
}

// Found by the random runs (seed 99173): a file edited here that another
// member deleted on the server goes up again as a new item; its row kept
// the deleted item's identity. A member then renamed a file of theirs onto
// its name: that identity passed for a third item that took the name since,
// and the rename was never followed. The renamed file's row stayed in sync
// at its old name, which the server no longer had, for good.
TEST_F(ServerItemsTest, AnEditOutlivingTheServersDeletionLetsAnotherFileBeMovedOntoItsName) {
  linkFolder("", "All");
  const auto m = start();
  stopWatching("All");
  const auto mtime = [&](const std::string& p) { return Util::filemodifytime(local(p).string()); };
  writeLocal("All/c.txt", "edited here");
  plant(*m, "c.txt", SyncStatus::kUploadPending, false, mtime("All/c.txt"));
  m->syncdb().update_uuidhash("c.txt", "id-deleted");
  putServerFile("c.txt", "theirs");
  writeLocal("All/d.txt", "theirs");
  SyncFileItem theirs = plant(*m, "d.txt", SyncStatus::kSynced, false, mtime("All/d.txt"));
  theirs.strFileHash = sha1HexDigest("theirs");
  theirs.ullFileSize = 6;
  m->syncdb().update_file(theirs);
  m->syncdb().update_uuidhash("d.txt", "id-theirs");
  CompareItem deleted = entry("c.txt", FeedCmd::kDelete);
  deleted.strHash = "id-deleted";
  CompareItem renamed = entry("d.txt", FeedCmd::kDelete);
  renamed.strWebPathTo = "c.txt";
  renamed.strHash = "id-theirs";
  renamed.strFileHash = sha1HexDigest("theirs");
  renamed.ullFileSize = 6;

  EXPECT_TRUE(m->receive_datas({deleted, renamed}, nullptr, false));
  m->commit();
  EXPECT_EQ(readLocal("All/c.txt"), "edited here");
  EXPECT_EQ(m->syncdb().get_single_file("c.txt").nStatus, SyncStatus::kUploadPending);
  // Nothing is lost, and nothing claims in sync what the server no longer
  // holds there.
  EXPECT_EQ(readLocal("All/d.txt"), "theirs");
  EXPECT_NE(m->syncdb().get_single_file("d.txt").nStatus, SyncStatus::kSynced);
}

// Found by the random runs (seed 131957): the user moved a file here into
// the folder another member had just moved it into on the server (renamed
// there too, so the move here found nothing and the file went up as new at
// the very name the server's move gave it), and that upload waited, the
// account being full. The server's item holds what the file here holds:
// the same file, in sync. Left going up as an edit of ours, it still was
// one when another member's later edit was told, and the older content went
// up over theirs. A file edited here since is the user's work and stays so.
TEST_F(ServerItemsTest, AFileMovedHereAsTheServerMovedItTakesTheServersLaterEdit) {
  linkFolder("", "All");
  const auto m = start();
  stopWatching("All");
  struct Case {
    const char* name;
    const char* tag;
    bool hashed;  // the upload hashed the file before it waited
    bool editedHere;
  };
  for (const Case& c : {Case{"hashed as it went up", "1", true, false},
                        Case{"not hashed yet", "2", false, false},
                        Case{"edited here since", "3", true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string old = std::string("e") + c.tag + ".txt";
    const std::string folder = std::string("d") + c.tag;
    const std::string moved = folder + "/" + old;
    const std::string identity = "id-" + old;
    makeLocalFolder("All/" + folder);
    plant(*m, folder, SyncStatus::kSynced, true);
    // The move here went as the old name's deletion and a new file.
    SyncFileItem left = plant(*m, old, SyncStatus::kDeletedLocally);
    left.strFileHash = sha1HexDigest("ours");
    left.ullFileSize = 4;
    m->syncdb().update_file(left);
    m->syncdb().update_uuidhash(old, identity);
    writeLocal("All/" + moved, "ours");
    SyncFileItem made = plant(*m, moved, SyncStatus::kUploadPending, false,
                              Util::filemodifytime(local("All/" + moved).string()));
    made.strFileHash = c.hashed ? sha1HexDigest("ours") : "";
    made.ullFileSize = 4;
    m->syncdb().update_file(made);
    m->Add_Upload(made, local("All/" + moved).string(), true, moved);
    if (c.editedHere) writeLocal("All/" + moved, "edited here");
    CompareItem move = entry(old, FeedCmd::kDelete);
    move.strWebPathTo = moved;
    move.strHash = identity;
    move.strFileHash = sha1HexDigest("ours");
    move.ullFileSize = 4;
    CompareItem edit = entry(moved, FeedCmd::kAdd);
    edit.strHash = identity;
    edit.strFileHash = sha1HexDigest("theirs");
    edit.ullFileSize = 6;
    edit.ullWebLastTime = 1'700'000'100;

    apply(*m, move);
    apply(*m, edit);
    const SyncFileItem row = m->syncdb().get_single_file(moved);
    const TransportItem upload = TransPortDB::shareTransPortDB().Get_Upload(kMountId, moved);
    if (c.editedHere) {
      EXPECT_EQ(row.nStatus, SyncStatus::kUploadPending);
      EXPECT_NE(upload.nIndex, 0) << "the edit here never goes up";
      EXPECT_EQ(readLocal("All/" + moved), "edited here");
      continue;
    }
    EXPECT_EQ(row.nStatus, SyncStatus::kDownloadPending);
    EXPECT_EQ(row.strUuidHash, identity);
    EXPECT_EQ(upload.nIndex, 0) << "our older copy goes up over their edit";
    EXPECT_NE(TransPortDB::shareTransPortDB().Get_Download(kMountId, moved).nIndex, 0);
  }
}

// Found by the random runs (seed 136781): the user gave a folder a new
// letter case, "D1", and moved it into "d2"; the move went out by path
// just after another member deleted the folder and made a new one, "d1",
// at its name, and carried theirs into "d2". The feed then tells the
// deletion (met at the row our move took along) and their folder's move as
// our move's echo. The folder here took their item as its own under our
// spelling; the store, blind to case, took "d2/D1" here and "d2/d1" there
// for one in sync, and the two never met. The server's spelling wins.
TEST_F(ServerItemsTest, AFolderOurMoveMetInAnotherLetterCaseTakesTheServersSpelling) {
  linkFolder("", "All");
  const auto m = start();
  stopWatching("All");
  ourRespelledFolderMovedIntoD2(*m);

  EXPECT_TRUE(m->receive_datas(theirFolderCarriedByOurMove(), nullptr, false));
  m->commit();
  EXPECT_TRUE(fs::is_directory(local("All/d2/d1")));
  EXPECT_FALSE(fs::exists(local("All/d2/D1"))) << "our spelling stays here alone";
  const SyncFileItem row = m->syncdb().get_single_file("d2/d1");
  EXPECT_EQ(row.strWebPath, "d2/d1");
  EXPECT_EQ(row.nStatus, SyncStatus::kSynced);
  EXPECT_EQ(row.strUuidHash, "id-theirs");
}

// Found by the random runs (seed 141745): as above, but their folder held a
// file ("b.txt", a copy) the feed told of before the move, and ours held
// the user's work, still going up. Met at our folder's mark, theirs
// settled as a folder given back: the work went up again, and the row of
// their file, with nothing here yet, went with the rows of what the
// deletion took. The file stayed on the server alone for good.
TEST_F(ServerItemsTest, AFolderOurMoveMetInAnotherLetterCaseStillBringsDownWhatItHolds) {
  linkFolder("", "All");
  const auto m = start();
  stopWatching("All");
  ourRespelledFolderMovedIntoD2(*m);
  writeLocal("All/d2/D1/c.txt", "ours");
  plant(*m, "d2/D1/c.txt", SyncStatus::kUploadPending);

  CompareItem held = entry("d1/b.txt", FeedCmd::kAdd);
  held.strHash = "id-b";
  held.strFileHash = std::string(40, 'b');
  held.ullFileSize = 5;
  EXPECT_TRUE(m->receive_datas(theirFolderCarriedByOurMove({held}), nullptr, false));
  m->commit();
  ASSERT_TRUE(fs::is_directory(local("All/d2/d1")));
  const SyncFileItem theirs = m->syncdb().get_single_file("d2/d1/b.txt");
  const auto reads = m->syncdb().get_sync_now();
  const bool readAgain = std::ranges::any_of(
      reads, [](const SyncNow& read) { return read.bDir && read.strWebPath == "d2/d1"; });
  EXPECT_TRUE(theirs.nStatus == SyncStatus::kDownloadPending || readAgain)
      << "their file is known here nowhere and never comes down";
  EXPECT_EQ(m->syncdb().get_single_file("d2/d1/c.txt").nStatus, SyncStatus::kUploadPending);
}

// Found by the random runs (seed 49455): a file deleted here, and another
// renamed here to its name in another letter case, that rename waiting for
// the deletion; the server's word of the deletion came first. The local
// path of the deleted file found the other one, which took the row and
// went up under the deleted file's spelling: the server kept that spelling
// while the file here had its own. It is a new item, sent once the deletion
// is settled. The deleted file itself back at its name goes up again.
TEST_F(ServerItemsTest, AServerDeletionOfAFileDeletedHereLeavesALetterCaseTwinAlone) {
  linkFolder("", "All");
  const auto m = start();
  plant(*m, "A1.txt", SyncStatus::kDeletedLocally);
  writeLocal("All/A1.txt", "back, edited");
  plant(*m, "A2.txt", SyncStatus::kDeletedLocally);
  writeLocal("All/a2.txt", "another file");

  apply(*m, entry("A1.txt", FeedCmd::kDelete));
  apply(*m, entry("A2.txt", FeedCmd::kDelete));
  EXPECT_EQ(status(*m, "A1.txt"), SyncStatus::kUploadPending);
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Upload(kMountId, "A1.txt").strFullpath,
            local("All/A1.txt").string());
  EXPECT_EQ(status(*m, "A2.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Upload(kMountId, "A2.txt").nIndex, 0);

  m->commit();
  const SyncFileItem twin = m->syncdb().get_single_file("a2.txt");
  EXPECT_EQ(twin.strWebPath, "a2.txt");
  EXPECT_EQ(twin.nStatus, SyncStatus::kUploadPending);
  const TransportItem upload = TransPortDB::shareTransPortDB().Get_Upload(kMountId, "a2.txt");
  EXPECT_EQ(upload.strWebpath, "a2.txt");
  EXPECT_EQ(upload.strFullpath, local("All/a2.txt").string());
}

// Found by the random runs (seed 107577): a file deleted here, its
// deletion through on the server but the answer lost, so the row still
// stood deleted here when the feed told of that deletion. Another member
// then copied the same content to its name: taken for the deleted file,
// the copy was skipped, and the commit deleted it on the server as well.
TEST_F(ServerItemsTest, AFileDeletedHereWhoseDeletionTheFeedToldLeavesTheNextItemAtItsName) {
  linkFolder("", "All");
  const auto m = start();
  SyncFileItem row = plant(*m, "a.txt", SyncStatus::kDeletedLocally);
  row.strFileHash = sha1HexDigest("ours");
  row.ullFileSize = 4;
  row.strUuidHash = "id-deleted";
  m->syncdb().update_file(row);
  putServerFile("a.txt", "ours");
  CompareItem deleted = entry("a.txt", FeedCmd::kDelete);
  deleted.strHash = "id-deleted";
  CompareItem copy = entry("a.txt", FeedCmd::kAdd);
  copy.strHash = tree().find("a.txt")->hash;
  copy.strFileHash = row.strFileHash;
  copy.ullFileSize = 4;
  copy.ullWebLastTime = copy.ullCreatorTime = 1700000000;

  EXPECT_TRUE(m->receive_datas({deleted, copy}, nullptr, false));
  EXPECT_EQ(status(*m, "a.txt"), SyncStatus::kDownloadPending);
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Download(kMountId, "a.txt").strFilehash,
            row.strFileHash);
  m->commit();
  EXPECT_TRUE(tree().find("a.txt"));
  EXPECT_TRUE(api_.callsTo("/1/file/del").empty());
}

// Found by the random runs (seed 127495): a file written here again while
// its first copy went up; another member deleted the file on the server
// while the second copy went up, so that upload's finish made the file
// anew there, and the user then deleted it here. One page told of the
// deletion, then of our copy (after our first copy, when the feed had not
// told of it yet): taken as the deletion done, or met as an earlier item
// at the name, the row left the deletion, and the copy came down over it.
// Another member's copy of the same content still comes down.
TEST_F(ServerItemsTest, OurUploadMadeAnewAfterTheServersDeletionGoesWithTheDeletionHere) {
  struct Case {
    const char* name;
    std::string path;
    bool ours;
    bool firstCopyTold;  // the page tells of our first copy before its deletion
  };
  const Case cases[] = {{"our copy", "ours.txt", true, false},
                        {"our first copy, then our copy", "both.txt", true, true},
                        {"another member's copy", "theirs.txt", false, false}};
  linkFolder("", "All");
  const auto m = start();
  const int64_t me = UserData::shareUserData().userID();
  for (const Case& c : cases) {
    putServerFile(c.path, "sent");
    SyncFileItem row = plant(*m, c.path, SyncStatus::kDeletedLocally);
    row.strFileHash = sha1HexDigest("sent");
    row.ullFileSize = 4;
    // Our second upload began after the deletion: its creation answered
    // the identity of the file its finish made.
    row.strUuidHash = c.firstCopyTold ? tree().find(c.path)->hash : "id-deleted-" + c.path;
    m->syncdb().update_file(row);
    CompareItem first = entry(c.path, FeedCmd::kAdd);
    first.strHash = "id-deleted-" + c.path;
    first.strFileHash = sha1HexDigest("first");
    first.ullFileSize = 5;
    first.ullWebLastTime = first.ullCreatorTime = 1700000000;
    first.nLastMemberID = me;
    CompareItem deleted = entry(c.path, FeedCmd::kDelete);
    deleted.strHash = first.strHash;
    CompareItem copy = entry(c.path, FeedCmd::kAdd);
    copy.strHash = tree().find(c.path)->hash;
    copy.strFileHash = row.strFileHash;
    copy.ullFileSize = 4;
    copy.ullWebLastTime = copy.ullCreatorTime = 1700000001;
    copy.nLastMemberID = c.ours ? me : me + 1;
    std::vector<CompareItem> page{deleted, copy};
    if (c.firstCopyTold) page.insert(page.begin(), first);
    EXPECT_TRUE(m->receive_datas(page, nullptr, false)) << c.name;
  }

  for (const Case& c : cases) {
    EXPECT_EQ(status(*m, c.path),
              c.ours ? SyncStatus::kDeletedLocally : SyncStatus::kDownloadPending)
        << c.name;
    const TransportItem download = TransPortDB::shareTransPortDB().Get_Download(kMountId, c.path);
    EXPECT_EQ(download.nIndex != 0, !c.ours) << c.name;
  }
  m->commit();
  for (const Case& c : cases) {
    EXPECT_EQ(tree().find(c.path).has_value(), !c.ours) << c.name;
    if (c.ours) {
      EXPECT_EQ(storeRows().count(c.path), 0U) << c.name;
      EXPECT_FALSE(fs::exists(local("All/" + c.path))) << c.name;
    }
  }
}

struct DeletedIdentityCase {
  const char* name;
  const char* rowIdentity;
  const char* entryIdentity;
  int64_t statusAfter;
};

class DeletedIdentityTest : public ServerItemsTest,
                            public testing::WithParamInterface<DeletedIdentityCase> {};

// Found by the random runs: a file deleted here and another renamed here
// onto its name; the server reported the deletion after the rename had
// moved the other file's row to the name, and the deletion took that row,
// and so the renamed file here, while the server kept it.
TEST_P(DeletedIdentityTest, ADeletionTakesOnlyTheRowOfTheItemItNames) {
  const DeletedIdentityCase& c = GetParam();
  linkFolder("", "All");
  const auto m = start();
  writeLocal("All/a.txt", "x");
  plant(*m, "a.txt", SyncStatus::kSynced, false, Util::filemodifytime(local("All/a.txt").string()));
  m->syncdb().update_uuidhash("a.txt", c.rowIdentity);
  CompareItem gone = entry("a.txt", FeedCmd::kDelete);
  gone.strHash = c.entryIdentity;

  apply(*m, gone);
  EXPECT_EQ(status(*m, "a.txt"), c.statusAfter);
  EXPECT_TRUE(fs::exists(local("All/a.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Identities, DeletedIdentityTest,
    testing::Values(DeletedIdentityCase{"same", "h1", "h1", SyncStatus::kRemovedOnServer},
                    DeletedIdentityCase{"another", "h1", "h2", SyncStatus::kSynced},
                    DeletedIdentityCase{"rowUnknown", "", "h2", SyncStatus::kRemovedOnServer},
                    DeletedIdentityCase{"entryUnknown", "h1", "", SyncStatus::kRemovedOnServer}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ServerItemsTest, AFolderDeletionTakesLinksAndCacheFoldersInsideIt) {
  linkFolder("docs/sub", "Sub");
  linkFolder("other", "Other");
  const auto m = start();
  const fs::path content = fs::path(UserData::shareUserData().getuserfolderpath()) / "content-c";
  SyncCache::shareSyncCache().addCacheByPath(content.string());
  const CacheFolderItem cache{"docs/c", content.string()};
  m->cachefolder().addNode(cache);
  ASSERT_TRUE(m->syncdb().add_cache(cache));

  ASSERT_EQ(center().handlerlist().size(), 2U);

  apply(*m, entry("docs", FeedCmd::kDelete, true));
  ASSERT_EQ(m->linkfolder().getLinkNodes().size(), 1U);
  EXPECT_EQ(m->linkfolder().getLinkNodes()[0].strWebPath, "other");
  EXPECT_EQ(app().count("deleteFavorite"), 1U);
  // Unlinked for good: neither watched nor stored for the next start.
  ASSERT_EQ(center().handlerlist().size(), 1U);
  EXPECT_EQ(center().handlerlist()[0]->_srcPath(), local("Other").string() + "/");
  const auto stored = m->syncdb().get_links();
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].strWebPath, "other");
  EXPECT_TRUE(m->cachefolder().nodes().empty());
  EXPECT_TRUE(m->syncdb().get_caches().empty());
  EXPECT_FALSE(fs::exists(content));
}

TEST_F(ServerItemsTest, APageSkipsUnknownCommandsAndUnsafePaths) {
  const auto m = start();
  plant(*m, "a.txt", SyncStatus::kSynced);
  plant(*m, "b.txt", SyncStatus::kSynced);
  CompareItem escape = entry("b.txt", FeedCmd::kDelete);
  escape.strWebPathTo = "../outside.txt";
  EXPECT_TRUE(m->receive_datas({entry("a.txt", 2), entry("../a.txt", FeedCmd::kDelete), entry("", 0),
                                escape, entry("b.txt", FeedCmd::kDelete)},
                               nullptr, false));
  EXPECT_EQ(status(*m, "a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(status(*m, "b.txt"), SyncStatus::kRemovedOnServer);
  EXPECT_TRUE(m->receive_datas({}, nullptr, false));

  m->exit();
  EXPECT_FALSE(m->receive_datas({entry("a.txt", FeedCmd::kDelete)}, nullptr, false));
  EXPECT_EQ(status(*m, "a.txt"), SyncStatus::kSynced);
}

enum class Source { Local, Cache, UploadRecord, None };

struct ReuploadCase {
  const char* name;
  Source source;
  int64_t status;
  int64_t statusAfter;
  bool queued;
};

class ReuploadTest : public ServerItemsTest, public testing::WithParamInterface<ReuploadCase> {};

TEST_P(ReuploadTest, AReuploadRequestSendsWhateverCopyThereIs) {
  const ReuploadCase& c = GetParam();
  if (c.source == Source::Local) linkFolder("", "All");
  const auto m = start();
  SyncFileItem row = plant(*m, "a.txt", c.status);
  const std::string bytes = "content";
  row.strFileHash = sha1HexDigest(bytes);
  m->syncdb().update_filehashandfilesize("a.txt", row.strFileHash, bytes.size());
  std::string expectedSource;
  switch (c.source) {
    case Source::Local:
      writeLocal("All/a.txt", bytes);
      expectedSource = local("All/a.txt").string();
      break;
    case Source::Cache:
      writeLocal("elsewhere.txt", bytes);
      ASSERT_TRUE(SyncCache::shareSyncCache().addCacheFileByPath(local("elsewhere.txt").string(),
                                                                 row.strFileHash));
      expectedSource = UserData::shareUserData().getDecryptPath() + "/file_" + row.strFileHash;
      break;
    case Source::UploadRecord:
      writeLocal("picked.txt", bytes);
      expectedSource = local("picked.txt").string();
      ASSERT_TRUE(m->Add_Upload(row, expectedSource, false, "a.txt"));
      break;
    case Source::None:
      break;
  }

  apply(*m, entry("a.txt", FeedCmd::kReupload));
  EXPECT_EQ(status(*m, "a.txt"), c.statusAfter);
  EXPECT_EQ((m->nCallbackAction & 1) != 0, c.queued);
  const TransportItem upload = TransPortDB::shareTransPortDB().Get_Upload(kMountId, "a.txt");
  if (c.queued) {
    EXPECT_EQ(upload.strFullpath, expectedSource);
    EXPECT_EQ(upload.bSync, c.source == Source::Local);
    EXPECT_EQ(readLocal(expectedSource), bytes);
  } else if (c.source != Source::UploadRecord) {
    EXPECT_EQ(upload.nIndex, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ReuploadTest,
    testing::Values(
        ReuploadCase{"local copy", Source::Local, SyncStatus::kSynced, SyncStatus::kReupload, true},
        ReuploadCase{"cached copy", Source::Cache, SyncStatus::kSynced, SyncStatus::kSynced, true},
        ReuploadCase{"upload record", Source::UploadRecord, SyncStatus::kServerOnly,
                     SyncStatus::kServerOnly, true},
        ReuploadCase{"nothing", Source::None, SyncStatus::kSynced, SyncStatus::kSynced, false},
        ReuploadCase{"already uploading", Source::Local, SyncStatus::kUploadPending,
                     SyncStatus::kUploadPending, false},
        ReuploadCase{"already asked", Source::Local, SyncStatus::kReupload, SyncStatus::kReupload,
                     false}));

// Found by the random runs (seed 3999): the server deleted a file just as
// this side sent up an edit of it, which the server made anew with another
// identity. The feed then told of the deleted item's last version before
// its deletion: taken for the row's item, its content was fetched over the
// edit, and its deletion then took the only local copy.
TEST_F(ServerItemsTest, AnEntryOfAnotherItemThanTheSyncedFileWaitsForTheServersWord) {
  linkFolder("", "All");
  const auto m = start();
  putServerFile("a.txt", "edited here");
  writeLocal("All/a.txt", "edited here");
  const uint64_t mtime = Util::filemodifytime(local("All/a.txt").string());
  SyncFileItem row = plant(*m, "a.txt", SyncStatus::kSynced, false, mtime);
  row.strFileHash = sha1HexDigest("edited here");
  row.ullFileSize = 11;
  row.strUuidHash = tree().find("a.txt")->hash;
  m->syncdb().update_file(row);
  CompareItem earlier = entry("a.txt", FeedCmd::kAdd);
  earlier.strHash = "the deleted item";
  earlier.strFileHash = sha1HexDigest("before");
  earlier.ullFileSize = 6;
  earlier.ullWebLastTime = earlier.ullCreatorTime = 1700000000;
  CompareItem gone = entry("a.txt", FeedCmd::kDelete);
  gone.strHash = earlier.strHash;

  EXPECT_TRUE(m->receive_datas({earlier, gone}, nullptr, false));
  EXPECT_EQ(status(*m, "a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Download(kMountId, "a.txt").nIndex, 0);
  m->commit();
  EXPECT_EQ(status(*m, "a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(m->syncdb().get_single_file("a.txt").strUuidHash, row.strUuidHash);
  EXPECT_EQ(readLocal("All/a.txt"), "edited here");
}

// Found by the random runs (seed 119061): a file edited here while its
// first version went up, another member then moving that version away. The
// edit went up after the move, the server made it anew at the name, and the
// row took its identity; then the user deleted the file. The page still
// told of the first version at the name before its move: taken for the
// deleted file, it took the row and the deletion with it, the move carried
// both to the new name, and the deleted edit came back down at its own.
TEST_F(ServerItemsTest, AnEarlierItemAtTheNameOfAFileDeletedHereLeavesTheDeletionStanding) {
  linkFolder("", "All");
  const auto m = start();
  stopWatching("All");
  putServerFile("b.txt", "first");
  putServerFile("a.txt", "edited");
  SyncFileItem row = plant(*m, "a.txt", SyncStatus::kDeletedLocally);
  row.strFileHash = sha1HexDigest("edited");
  row.ullFileSize = 6;
  row.strUuidHash = tree().find("a.txt")->hash;
  m->syncdb().update_file(row);
  CompareItem first = entry("a.txt", FeedCmd::kAdd);
  first.strHash = tree().find("b.txt")->hash;
  first.strFileHash = sha1HexDigest("first");
  first.ullFileSize = 5;
  first.ullWebLastTime = first.ullCreatorTime = 1700000000;
  CompareItem moved = first;
  moved.nCmd = FeedCmd::kDelete;
  moved.strWebPathTo = "b.txt";
  CompareItem edited = entry("a.txt", FeedCmd::kAdd);
  edited.strHash = row.strUuidHash;
  edited.strFileHash = row.strFileHash;
  edited.ullFileSize = 6;
  edited.ullWebLastTime = edited.ullCreatorTime = 1700000001;

  EXPECT_TRUE(m->receive_datas({first, moved, edited}, nullptr, false));
  EXPECT_EQ(status(*m, "a.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Download(kMountId, "a.txt").nIndex, 0);
  m->commit();
  EXPECT_FALSE(tree().find("a.txt"));
  EXPECT_TRUE(tree().find("b.txt"));
  EXPECT_EQ(status(*m, "a.txt"), SyncStatus::kNotFound);
  EXPECT_FALSE(fs::exists(local("All/a.txt")));
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Download(kMountId, "b.txt").strFilehash,
            first.strFileHash);
}

struct DeletedHereCase {
  const char* name;
  std::vector<std::string> versions;  // the entries of one page, oldest first
  int64_t statusAfter;
};

class DeletedHereTest : public ServerItemsTest,
                        public testing::WithParamInterface<DeletedHereCase> {};

// Found by the random runs (seed 39278): a file written here twice while
// its first copy went up was sent twice, then deleted here. One page told
// of both copies; the first, older than the content deleted, was taken for
// another member's edit, fetched, and the deleted file came back. An edit
// the server holds after the deleted content still comes down.
TEST_P(DeletedHereTest, OnlyTheLatestVersionOfAPageWeighsAgainstADeletionHere) {
  const DeletedHereCase& c = GetParam();
  linkFolder("", "All");
  const auto m = start();
  putServerFile("a.txt", c.versions.back());
  SyncFileItem row = plant(*m, "a.txt", SyncStatus::kDeletedLocally);
  row.strFileHash = sha1HexDigest("deleted");
  row.ullFileSize = 7;
  row.strUuidHash = tree().find("a.txt")->hash;
  m->syncdb().update_file(row);
  std::vector<CompareItem> page;
  for (const std::string& bytes : c.versions) {
    CompareItem version = entry("a.txt", FeedCmd::kAdd);
    version.strHash = row.strUuidHash;
    version.strFileHash = sha1HexDigest(bytes);
    version.ullFileSize = bytes.size();
    version.ullWebLastTime = version.ullCreatorTime = 1700000000;
    page.push_back(version);
  }

  EXPECT_TRUE(m->receive_datas(page, nullptr, false));
  EXPECT_EQ(status(*m, "a.txt"), c.statusAfter);
  const TransportItem download = TransPortDB::shareTransPortDB().Get_Download(kMountId, "a.txt");
  if (c.statusAfter == SyncStatus::kDownloadPending) {
    EXPECT_EQ(download.strFilehash, sha1HexDigest(c.versions.back()));
    return;
  }
  EXPECT_EQ(download.nIndex, 0);
  m->commit();
  EXPECT_FALSE(tree().find("a.txt"));
  EXPECT_EQ(storeRows().count("a.txt"), 0U);
  EXPECT_FALSE(fs::exists(local("All/a.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DeletedHereTest,
    testing::Values(
        DeletedHereCase{"an earlier copy, then the one deleted", {"earlier", "deleted"},
                        SyncStatus::kDeletedLocally},
        DeletedHereCase{"two earlier copies, then the one deleted", {"first", "second", "deleted"},
                        SyncStatus::kDeletedLocally},
        DeletedHereCase{"the one deleted, then an edit", {"deleted", "edited"},
                        SyncStatus::kDownloadPending},
        DeletedHereCase{"an earlier copy, then an edit", {"earlier", "edited"},
                        SyncStatus::kDownloadPending},
        DeletedHereCase{"an edit alone", {"edited"}, SyncStatus::kDownloadPending}));

// Found by the random runs (seed 86212): another member renamed a file in
// sync. The feed tells of a move with the file as it stood before, so the
// row kept the time from before the move. The file was then edited here
// (the upload refused) and deleted; a lock set and let go since showed the
// move's time, read as that member's edit, and the server's copy came back
// over the deletion. Their real edit since the move still comes down.
TEST_F(ServerItemsTest, ADeletionHereOfAFileAnotherMemberMovedWeighsOnlyAgainstNoEdit) {
  struct Case {
    const char* name;
    bool editedThere;  // else locked and let go
  };
  const Case cases[] = {{"a lock set and let go", false}, {"their edit", true}};
  linkFolder("", "All");
  for (const Case& c : cases) {
    const std::string name = c.editedThere ? "edited" : "locked";
    putServerFile(name + ".txt", "sent");
    writeLocal("All/" + name + ".txt", "sent");
  }
  const auto m = start();
  stopWatching("All");
  clock().advance(std::chrono::seconds(30));
  for (const Case& c : cases) {
    const std::string name = c.editedThere ? "edited" : "locked";
    renameServer(name + ".txt", name + "-moved.txt");
  }
  runComparePass();
  const test::FakeMember other{99, "someone else"};
  for (const Case& c : cases) {
    const std::string path = std::string(c.editedThere ? "edited" : "locked") + "-moved.txt";
    ASSERT_EQ(status(*m, path), SyncStatus::kSynced) << c.name;
    m->syncdb().update_filehashandfilesize(path, sha1HexDigest("edited here"), 11);
    m->syncdb().update_status(path, SyncStatus::kDeletedLocally);
    removeLocal("All/" + path);
    clock().advance(std::chrono::seconds(30));
    if (c.editedThere) {
      putServerFile(path, "their edit");
    } else {
      ASSERT_EQ(tree().lock(path, true, other), test::FakeTreeError::None);
      ASSERT_EQ(tree().lock(path, false, other), test::FakeTreeError::None);
    }
  }

  runComparePass();
  for (const Case& c : cases) {
    const std::string path = std::string(c.editedThere ? "edited" : "locked") + "-moved.txt";
    EXPECT_EQ(tree().find(path).has_value(), c.editedThere) << c.name;
    const bool fetched =
        TransPortDB::shareTransPortDB().Get_Download(kMountId, path).nIndex != 0;
    EXPECT_EQ(fetched, c.editedThere) << c.name;
    if (c.editedThere) {
      EXPECT_EQ(status(*m, path), SyncStatus::kDownloadPending);
    }
  }
}

TEST_F(ServerItemsTest, ReReadingAFileGoneFromTheServerDropsItsRow) {
  const auto m = start();
  const SyncFileItem row = plant(*m, "gone.txt", SyncStatus::kUploadPending);
  m->Add_Upload(row, "", true, "gone.txt");
  plant(*m, "other.txt", SyncStatus::kSynced);
  m->compare_now("gone.txt", false, "");
  EXPECT_EQ(storeRows().count("gone.txt"), 0U);
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Upload(kMountId, "gone.txt").nIndex, 0);
  // Any other failure leaves the row.
  api_.fail("/2/file/info", FakeFault::errorCode(50000, 500));
  m->compare_now("other.txt", false, "");
  EXPECT_EQ(storeRows().count("other.txt"), 1U);
}

TEST_F(ServerItemsTest, ReReadingAFolderReadsItsFeedFromTheStart) {
  addServerFolder("docs");
  const auto m = start();
  putServerFile("docs/a.txt", "short-lived");
  putServerFile("docs/b.txt", "kept");
  removeServer("docs/a.txt");
  api_.clearCalls();
  m->compare_now("docs", true, "{}");
  EXPECT_EQ(feedParams("fullpath"), std::vector<std::string>{"/docs/"});
  EXPECT_EQ(feedParams("dateline"), std::vector<std::string>{"0"});
  EXPECT_EQ(feedParams("id"), std::vector<std::string>{"0"});
  EXPECT_EQ(feedParams("init"), std::vector<std::string>{"-"});
  // The folder itself comes first, then its whole history.
  const test::Rows rows = storeRows();
  ASSERT_EQ(rows.count("docs"), 1U);
  EXPECT_TRUE(rows.at("docs").dir);
  EXPECT_EQ(rows.count("docs/a.txt"), 0U);
  EXPECT_EQ(rows.count("docs/b.txt"), 1U);
  // The lock is free again: nothing was left holding it.
  ASSERT_TRUE(m->try_lock());
  m->unlock();
}

}  // namespace
}  // namespace nb
