// The sync engine and the real transfer engine together against the fake
// service: server changes become files on disk, local files reach the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/session/UserData.h"
#include "foundation/text/StringHelpers.h"
#include "stores/cache/SyncCache.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "support/PumpMainThread.h"
#include "support/RealTransferEngine.h"
#include "support/SyncWorld.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"
#include "transfer/download/DownloadServices.h"
#include "transfer/download/DownloadTask.h"

namespace nb::test {
namespace {

class SyncEndToEndTest : public SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    app().setLoginFinish(true);
    UserData::shareUserData().setBTransStart(true);
  }
  void TearDown() override {
    engine_.reset();
    SyncWorld::TearDown();
  }
  void startEngine() { engine_ = std::make_unique<RealTransferEngine>(Network::shareNetwork()); }
  // One compare pass, then every transfer it queued run to its end.
  void syncOnce() {
    runComparePass();
    ASSERT_TRUE(engine_->drain(clock())) << "transfers did not end";
  }
  // For tests that change the folder and hand the change to the engine
  // themselves, at the moment they choose: the real watcher would report it
  // again on its own thread some time later, whenever a loaded machine lets
  // it. That late report of a folder's deletion took in what had come into
  // the folder meanwhile; that of a new file whose upload had begun sent it
  // again from the start.
  void stopWatchingDocs() { stopWatching("Docs"); }
  static std::string contentOf(int i) {
    return "file " + std::to_string(i) + " " + std::string(static_cast<size_t>(i * 37 % 5000), 'x');
  }

  std::unique_ptr<RealTransferEngine> engine_;
};

TEST_F(SyncEndToEndTest, ALibraryOfNestedFilesComesDownByteExact) {
  for (int i = 0; i < 200; ++i) {
    putServerFile("docs/d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f" +
                      std::to_string(i) + ".txt",
                  contentOf(i));
  }
  linkFolder("docs", "Docs");
  runCoordinatorPass();
  startEngine();
  syncOnce();

  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  EXPECT_EQ(readLocal("Docs/d3/s1/f10.txt"), contentOf(10));
  size_t files = 0;
  for (const auto& [path, row] : storeRows()) {
    if (path.rfind("docs/", 0) != 0) continue;
    EXPECT_EQ(row.status, SyncStatus::kSynced) << path;
    if (!row.dir) ++files;
  }
  EXPECT_EQ(files, 200u);
}

TEST_F(SyncEndToEndTest, AServerEditComesDownAndAServerDeletionRemovesTheFile) {
  putServerFile("docs/a.txt", "first");
  putServerFile("docs/b.txt", "keep me?");
  linkFolder("docs", "Docs");
  runCoordinatorPass();
  startEngine();
  syncOnce();
  ASSERT_EQ(readLocal("Docs/a.txt"), "first");

  putServerFile("docs/a.txt", "second version");
  removeServer("docs/b.txt");
  manager()->startCanCompare();
  syncOnce();
  manager()->commit();

  EXPECT_EQ(readLocal("Docs/a.txt"), "second version");
  EXPECT_FALSE(std::filesystem::exists(local("Docs/b.txt")));
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// A folder watcher may take up the engine for a late report of the
// engine's own work just as the test lets the engine go: that call still
// finds the engine whole, and the engine goes once it returned.
TEST_F(SyncEndToEndTest, ACallTakenUpAsTheEngineGoesFindsItWhole) {
  addServerFolder("docs");
  linkFolder("docs", "Docs");
  runCoordinatorPass();
  startEngine();
  std::shared_ptr<Network> taken = Network::shareNetwork();
  std::thread late([taken = std::move(taken)]() mutable {
    // The registration moves on as the engine starts to go.
    while (Network::shareNetwork() == taken) std::this_thread::yield();
    taken->ClearTrans("docs/b.txt", kMountId);
    taken.reset();
  });
  engine_.reset();
  late.join();
  EXPECT_EQ(Network::shareNetwork().get(), static_cast<Network*>(&network()));
}

// Found by the random runs (seed 54061): another member locked a file of a
// folder kept in cache mode, which queued its download again. The copy
// already in the content cache, its time not the row's, was taken for an
// edit made here, and the copy's stored bytes went up over the member's
// file once the lock went.
TEST_F(SyncEndToEndTest, AFileOfACacheModeFolderFetchedAgainNeverGoesUp) {
  const FakeMember other{99, "someone else"};
  putServerFile("media/a.txt", "theirs");
  runCoordinatorPass();
  manager()->set_cache("media", 1);
  startEngine();
  syncOnce();
  ASSERT_EQ(storeRows()["media/a.txt"].status, SyncStatus::kSynced);
  for (const bool locked : {true, false}) {
    clock().advance(std::chrono::seconds(5));
    ASSERT_EQ(tree().lock("media/a.txt", locked, other), FakeTreeError::None);
    manager()->startCanCompare();
    syncOnce();
  }
  EXPECT_EQ(callCount("/2/file/create_file"), 0U);
  EXPECT_EQ(tree().find("media/a.txt")->filehash, sha1HexDigest("theirs"));
  EXPECT_EQ(storeRows()["media/a.txt"], (RowState{SyncStatus::kSynced, false, sha1HexDigest("theirs")}));
}

TEST_F(SyncEndToEndTest, ALocalFileReachesTheServer) {
  addServerFolder("docs");
  linkFolder("docs", "Docs");
  runCoordinatorPass();
  stopWatchingDocs();
  startEngine();
  syncOnce();
  writeLocal("Docs/new.txt", "made here");
  manager()->scandir(local("Docs").string());
  ASSERT_TRUE(engine_->drain(clock()));
  EXPECT_EQ(serverTree("docs"), localTree("Docs"));
  EXPECT_EQ(storeRows()["docs/new.txt"].status, SyncStatus::kSynced);
}

// The service refuses a file whose folder it does not have yet: the file's
// create waits for its new folder's, however long that takes.
TEST_F(SyncEndToEndTest, AFileInANewFolderIsCreatedOnlyOnceTheFolderIs) {
  addServerFolder("docs");
  linkFolder("docs", "Docs");
  runCoordinatorPass();
  stopWatchingDocs();
  startEngine();
  syncOnce();
  const auto folderCreate = std::make_shared<FakeHold>();
  api_.fail("/2/file/create_folder", FakeFault::held(folderCreate).times(1));
  makeLocalFolder("Docs/New/Inner");
  writeLocal("Docs/New/Inner/f.txt", "made in a new folder");
  writeLocal("Docs/New.txt", "beside it, free to go");
  manager()->scandir(local("Docs").string());
  const auto filesCreated = [&] {
    std::vector<std::string> paths;
    for (const auto& call : api_.callsTo("/2/file/create_file")) {
      paths.push_back(call.param("fullpath").value_or(""));
    }
    return paths;
  };
  ASSERT_TRUE(engine_->runUntil(clock(), [&] {
    const auto files = filesCreated();
    return folderCreate->entered() && std::count(files.begin(), files.end(), "docs/New.txt") == 1;
  }));
  // Passes enough for any upload to start and reach the service.
  engine_->runFor(clock(), std::chrono::seconds(10));
  EXPECT_EQ(filesCreated(), (std::vector<std::string>{"docs/New.txt"}));
  EXPECT_EQ(api_.callsTo("/2/file/create_folder").size(), 1u);  // the inner one waits too
  folderCreate->release();
  ASSERT_TRUE(engine_->drain(clock()));
  EXPECT_EQ(serverTree("docs"), localTree("Docs"));
  EXPECT_EQ(storeRows()["docs/New/Inner/f.txt"].status, SyncStatus::kSynced);
}

// Another member renamed their file twice (b to d, then d to a) while a
// new d made here waited for the answer that starts its upload, so its row
// had no identity yet when the page told of both renames. Each side ends
// with theirs at a and ours at d, once.
TEST_F(SyncEndToEndTest, ANewFileGoingUpKeepsANameAnotherMembersFilePassedThrough) {
  putServerFile("docs/b.txt", "theirs");
  linkFolder("docs", "Docs");
  runCoordinatorPass();
  stopWatchingDocs();
  startEngine();
  syncOnce();
  ASSERT_EQ(readLocal("Docs/b.txt"), "theirs");
  const auto create = std::make_shared<FakeHold>();
  api_.fail("/2/file/create_file", FakeFault::held(create).times(1));
  writeLocal("Docs/d.txt", "ours");
  manager()->scandir(local("Docs").string());
  ASSERT_TRUE(engine_->runUntil(clock(), [&] { return create->entered(); }));
  renameServer("docs/b.txt", "d.txt");
  renameServer("docs/d.txt", "a.txt");
  runComparePass();
  create->release();
  ASSERT_TRUE(engine_->drain(clock()));
  syncOnce();
  const Tree expected{{"a.txt", {false, sha1HexDigest("theirs")}},
                      {"d.txt", {false, sha1HexDigest("ours")}}};
  EXPECT_EQ(serverTree("docs"), expected);
  EXPECT_EQ(localTree("Docs"), expected);
  EXPECT_EQ(storeRows()["docs/d.txt"].status, SyncStatus::kSynced);
  EXPECT_EQ(storeRows()["docs/a.txt"].status, SyncStatus::kSynced);
}

// A read of a folder asked for before it took another letter case (the
// server's rename followed here) runs once it has: the folder and what
// lies below it stay in sync, files still to come down included.
TEST_F(SyncEndToEndTest, AFolderReadAskedForUnderItsOldLetterCaseKeepsWhatItHolds) {
  putServerFile("docs/d2/a.txt", "kept");
  linkFolder("docs", "Docs");
  runCoordinatorPass();
  stopWatchingDocs();
  startEngine();
  syncOnce();
  ASSERT_EQ(readLocal("Docs/d2/a.txt"), "kept");
  renameServer("docs/d2", "D2");
  syncOnce();
  ASSERT_EQ(readLocal("Docs/D2/a.txt"), "kept");
  const RowState folder = storeRows()["docs/D2"];
  engine_.reset();  // what is queued to come down stays queued
  putServerFile("docs/D2/b.txt", "on its way");
  runComparePass();
  ASSERT_EQ(storeRows()["docs/D2/b.txt"].status, SyncStatus::kDownloadPending);

  manager()->compare_now("docs/d2", true, "", "");
  const Rows rows = storeRows();
  EXPECT_EQ(rows.count("docs/d2"), 0U);
  ASSERT_EQ(rows.count("docs/D2"), 1U);
  EXPECT_EQ(rows.at("docs/D2"), folder);
  EXPECT_EQ(rows.count("docs/D2/a.txt"), 1U);
  EXPECT_EQ(rows.count("docs/D2/b.txt"), 1U);
  startEngine();
  syncOnce();
  EXPECT_EQ(serverTree("docs"), localTree("Docs"));
  EXPECT_EQ(readLocal("Docs/D2/b.txt"), "on its way");
}

// A download task holds the record as it was when the engine took it up. A
// newer server version may arrive before the task starts: the record then
// names the newer content and the row follows it, and the task's older
// content, at hand without a request, must neither land on the file nor
// settle the row and the record in the newer version's name.
struct StaleShortcutCase {
  const char* name;
  const char* older;  // the version the task was taken up for
  bool cached;        // held in the content cache
};

std::ostream& operator<<(std::ostream& out, const StaleShortcutCase& c) { return out << c.name; }

class DownloadShortcutTest : public SyncEndToEndTest {
 protected:
  // a.txt synced, then `version` on the server and queued to come down (in
  // the content cache when `cached`): `taken` is the job as the engine's
  // loop takes it up. Nothing runs on its own from here.
  void takeUpVersion(TransTaskItem& taken, const std::string& version, bool cached) {
    putServerFile("docs/a.txt", "first");
    linkFolder("docs", "Docs");
    runCoordinatorPass();
    stopWatchingDocs();
    startEngine();
    syncOnce();
    ASSERT_EQ(readLocal("Docs/a.txt"), "first");
    // The task is run by hand.
    engine_.reset();

    auto& store = TransPortDB::shareTransPortDB();
    clock().advance(std::chrono::seconds(5));
    putServerFile("docs/a.txt", version);
    manager()->startCanCompare();
    runComparePass();
    const TransportItem record = store.Get_Download(kMountId, "docs/a.txt");
    ASSERT_EQ(record.strFilehash, sha1HexDigest(version));
    if (cached) {
      const std::string plain = local("older.bin").string();
      std::ofstream(plain, std::ios::binary) << version;
      ASSERT_TRUE(SyncCache::shareSyncCache().addCacheFileByPath(plain, record.strFilehash));
    }
    const std::vector<TransTaskItem> jobs = store.Get_Downloads();
    const auto job = std::ranges::find(jobs, record.nIndex, &TransTaskItem::nIndex);
    ASSERT_NE(job, jobs.end());
    taken = *job;
  }

  static void runByHand(const TransTaskItem& taken) {
    transfer::Network::registerSyncHandOvers();
    const auto task = DownloadTask::make(taken, DownloadServices::standard());
    std::atomic<bool> done{false};
    std::thread body([&] {
      task->run();
      done = true;
    });
    EXPECT_TRUE(pumpMainThreadUntil([&] { return done.load(); }, std::chrono::seconds(60)));
    body.join();
    transfer::Network::unregisterSyncSeam();
  }
};

class StaleDownloadShortcutTest : public DownloadShortcutTest,
                                  public testing::WithParamInterface<StaleShortcutCase> {
 protected:
  // The case's version, as above.
  void takeUpOlderVersion(TransTaskItem& taken) {
    takeUpVersion(taken, GetParam().older, GetParam().cached);
  }
};

TEST_P(StaleDownloadShortcutTest, ANewerVersionQueuedMeanwhileStillComesDown) {
  TransTaskItem taken;
  ASSERT_NO_FATAL_FAILURE(takeUpOlderVersion(taken));

  auto& store = TransPortDB::shareTransPortDB();
  clock().advance(std::chrono::seconds(5));
  putServerFile("docs/a.txt", "newer");
  manager()->startCanCompare();
  runComparePass();
  ASSERT_EQ(store.Get_Download(kMountId, "docs/a.txt").strFilehash, sha1HexDigest("newer"));

  runByHand(taken);
  EXPECT_EQ(readLocal("Docs/a.txt"), "first");

  startEngine();
  syncOnce();
  manager()->startCanCompare();
  syncOnce();
  EXPECT_EQ(readLocal("Docs/a.txt"), "newer");
  EXPECT_EQ(serverTree("docs")["a.txt"].filehash, sha1HexDigest("newer"));
  EXPECT_EQ(storeRows()["docs/a.txt"], (RowState{SyncStatus::kSynced, false, sha1HexDigest("newer")}));
}

// The same content at hand, for a file edited here as the task is taken
// up, the edit's event not handled yet: the copy must not go over the edit,
// which goes up instead.
TEST_P(StaleDownloadShortcutTest, AnEditHereNotYetHandledIsKeptAndGoesUp) {
  TransTaskItem taken;
  ASSERT_NO_FATAL_FAILURE(takeUpOlderVersion(taken));
  writeLocal("Docs/a.txt", "edited here");

  runByHand(taken);
  EXPECT_EQ(readLocal("Docs/a.txt"), "edited here");

  startEngine();
  syncOnce();
  EXPECT_EQ(readLocal("Docs/a.txt"), "edited here");
  EXPECT_EQ(serverTree("docs")["a.txt"].filehash, sha1HexDigest("edited here"));
  EXPECT_EQ(storeRows()["docs/a.txt"],
            (RowState{SyncStatus::kSynced, false, sha1HexDigest("edited here")}));
}

// Found by the random runs (seed 41145): the server moved a file into a
// folder deleted here before the deletion reached it. The file's download,
// served from a copy at hand, made the folder again; the commit then
// deleted the folder on the server, and the copy here stood alone with no
// row for good. Nothing lands in a folder deleted here.
TEST_P(StaleDownloadShortcutTest, NothingLandsInAFolderDeletedHere) {
  const StaleShortcutCase& c = GetParam();
  addServerFolder("docs/d2");
  linkFolder("docs", "Docs");
  runCoordinatorPass();
  stopWatchingDocs();
  startEngine();
  syncOnce();
  ASSERT_TRUE(std::filesystem::is_directory(local("Docs/d2")));
  // The task is run by hand.
  engine_.reset();
  std::filesystem::remove(local("Docs/d2"));
  ASSERT_TRUE(manager()->eventdel(local("Docs/d2").string()));
  ASSERT_EQ(storeRows()["docs/d2"].status, SyncStatus::kDeletedLocally);

  // The moved file's row, waiting to come down into the folder.
  putServerFile("docs/d2/a.txt", c.older);
  SyncFileItem row;
  row.strWebPath = "docs/d2/a.txt";
  row.nUpID = manager()->syncdb().get_single_file("docs/d2").nID;
  row.strFileHash = sha1HexDigest(c.older);
  row.ullFileSize = std::string(c.older).size();
  row.nStatus = SyncStatus::kDownloadPending;
  row.nID = manager()->syncdb().add_new_file(row);
  if (c.cached) {
    const std::string plain = local("older.bin").string();
    std::ofstream(plain, std::ios::binary) << c.older;
    ASSERT_TRUE(SyncCache::shareSyncCache().addCacheFileByPath(plain, row.strFileHash));
  }
  manager()->ADD_Download(row, local("Docs/d2/a.txt").string(), true, 0);
  auto& store = TransPortDB::shareTransPortDB();
  const std::vector<TransTaskItem> jobs = store.Get_Downloads();
  ASSERT_EQ(jobs.size(), 1U);

  runByHand(jobs.front());
  EXPECT_FALSE(std::filesystem::exists(local("Docs/d2")));
  EXPECT_EQ(store.GetDownloadCountAll(), 0);

  // The file came from another member and was never seen here, so the
  // folder's deletion leaves it: the folder comes back on both sides with
  // it alone.
  startEngine();
  syncOnce();
  EXPECT_EQ(readLocal("Docs/d2/a.txt"), c.older);
  EXPECT_EQ(serverTree("docs").count("d2/a.txt"), 1U);
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs (seed 73942, under load): the server gave a file
// at a new name and then moved it into a new folder, both told in one pass.
// The file's download, served from a copy at hand, had been taken up at the
// first name just before the move renamed its record and row. The copy went
// there all the same: the file stood here at a name the server no longer
// had and went up again as new, while the moved file's row waited for a
// download that the copy had marked done, and never came.
TEST_P(StaleDownloadShortcutTest, ACopyTakenUpBeforeTheServersMoveLandsAtTheNewPlace) {
  const StaleShortcutCase& c = GetParam();
  putServerFile("docs/e.txt", c.older);
  linkFolder("docs", "Docs");
  runCoordinatorPass();
  stopWatchingDocs();
  startEngine();
  syncOnce();
  ASSERT_EQ(readLocal("Docs/e.txt"), c.older);
  // The task is run by hand.
  engine_.reset();

  auto& store = TransPortDB::shareTransPortDB();
  clock().advance(std::chrono::seconds(5));
  putServerFile("docs/a b.txt", c.older);
  manager()->startCanCompare();
  runComparePass();
  const TransportItem record = store.Get_Download(kMountId, "docs/a b.txt");
  ASSERT_NE(record.nIndex, 0);
  if (c.cached) {
    const std::string plain = local("older.bin").string();
    std::ofstream(plain, std::ios::binary) << c.older;
    ASSERT_TRUE(SyncCache::shareSyncCache().addCacheFileByPath(plain, record.strFilehash));
  }
  const std::vector<TransTaskItem> jobs = store.Get_Downloads();
  const auto job = std::ranges::find(jobs, record.nIndex, &TransTaskItem::nIndex);
  ASSERT_NE(job, jobs.end());
  const TransTaskItem taken = *job;

  clock().advance(std::chrono::seconds(5));
  addServerFolder("docs/d1");
  moveServer("docs/a b.txt", "docs/d1");
  manager()->startCanCompare();
  runComparePass();
  ASSERT_EQ(storeRows().count("docs/a b.txt"), 0U);

  runByHand(taken);
  EXPECT_FALSE(std::filesystem::exists(local("Docs/a b.txt")));

  startEngine();
  syncOnce();
  EXPECT_EQ(readLocal("Docs/d1/a b.txt"), c.older);
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  EXPECT_EQ(storeRows()["docs/d1/a b.txt"],
            (RowState{SyncStatus::kSynced, false, sha1HexDigest(c.older)}));
}

// A file given a new letter case here while the server's edit of it waits
// to come down: the row's name now finds the renamed file, which still
// holds what was there before. Taken for the download, that content was
// copied to the old name as the server's version, beside the renamed file,
// and the edit never came down.
class LocalCopyShortcutTest : public DownloadShortcutTest {};

TEST_F(LocalCopyShortcutTest, ALocalFileHoldingOtherContentIsNotTakenForTheDownload) {
  TransTaskItem taken;
  ASSERT_NO_FATAL_FAILURE(takeUpVersion(taken, "second", false));
  std::filesystem::rename(local("Docs/a.txt"), local("Docs/A.txt"));

  runByHand(taken);
  // The renamed file held the synced version alone: the server's edit goes
  // into it, and nothing stands at the old name.
  EXPECT_FALSE(std::filesystem::exists(local("Docs/a.txt")));
  EXPECT_EQ(readLocal("Docs/A.txt"), "second");
}

// The wanted content at hand as the source of an earlier upload of the same
// path: copied from there onto the file, it went over an edit made here as
// the task was taken up, its event not handled yet.
TEST_F(LocalCopyShortcutTest, AnUploadsSourceIsNotCopiedOverAnEditHere) {
  TransTaskItem taken;
  ASSERT_NO_FATAL_FAILURE(takeUpVersion(taken, "second", false));
  auto& store = TransPortDB::shareTransPortDB();
  std::ofstream(local("sent.txt"), std::ios::binary) << "second";
  TransportItem sent;
  sent.nMountid = kMountId;
  sent.strWebpath = "docs/a.txt";
  sent.strFullpath = local("sent.txt").string();
  sent.ullFilesize = 6;
  sent.bSync = true;
  ASSERT_TRUE(store.Add_Upload(sent, "docs"));
  store.Update_UploadFinish(store.Get_Upload(kMountId, "docs/a.txt").nIndex);
  writeLocal("Docs/a.txt", "edited here");

  runByHand(taken);
  EXPECT_EQ(readLocal("Docs/a.txt"), "edited here");
  EXPECT_EQ(storeRows()["docs/a.txt"].status, SyncStatus::kUploadPending);

  startEngine();
  syncOnce();
  EXPECT_EQ(readLocal("Docs/a.txt"), "edited here");
  EXPECT_EQ(serverTree("docs")["a.txt"].filehash, sha1HexDigest("edited here"));
}

// Found by the random runs (seed 96290, under load): the server restored a
// file whose content stood here as the source of an upload of its path, by
// then renamed and read-only under another member's lock. The copy took that
// mode along with the content, and the lock's release reached only the
// locked file: the restored one stayed read-only here for good. The copy
// takes the mode its own item's rules give it.
struct ReadOnlySourceCase {
  const char* name;
  bool targetLocked;
};

std::ostream& operator<<(std::ostream& out, const ReadOnlySourceCase& c) { return out << c.name; }

class ReadOnlySourceShortcutTest : public DownloadShortcutTest,
                                   public testing::WithParamInterface<ReadOnlySourceCase> {};

TEST_P(ReadOnlySourceShortcutTest, TheCopyTakesItsOwnItemsMode) {
  const ReadOnlySourceCase& c = GetParam();
  TransTaskItem taken;
  ASSERT_NO_FATAL_FAILURE(takeUpVersion(taken, "second", false));
  auto& store = TransPortDB::shareTransPortDB();
  const std::string source = local("sent.txt").string();
  std::ofstream(source, std::ios::binary) << "second";
  std::filesystem::permissions(source, std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_write |
                                           std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  TransportItem sent;
  sent.nMountid = kMountId;
  sent.strWebpath = "docs/a.txt";
  sent.strFullpath = source;
  sent.ullFilesize = 6;
  sent.bSync = true;
  ASSERT_TRUE(store.Add_Upload(sent, "docs"));
  store.Update_UploadFinish(store.Get_Upload(kMountId, "docs/a.txt").nIndex);
  if (c.targetLocked) {
    manager()->syncdb().update_lock("docs/a.txt", 1, UserData::shareUserData().userID() + 1);
  }

  runByHand(taken);
  EXPECT_EQ(readLocal("Docs/a.txt"), "second");
  EXPECT_EQ(storeRows()["docs/a.txt"].status, SyncStatus::kSynced);
  const auto mode = std::filesystem::status(local("Docs/a.txt")).permissions();
  EXPECT_EQ((mode & std::filesystem::perms::owner_write) != std::filesystem::perms::none,
            !c.targetLocked);
}

INSTANTIATE_TEST_SUITE_P(Shortcuts, ReadOnlySourceShortcutTest,
                         testing::Values(ReadOnlySourceCase{"NoLock", false},
                                         ReadOnlySourceCase{"LockedByAnother", true}),
                         [](const auto& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(Shortcuts, StaleDownloadShortcutTest,
                         testing::Values(StaleShortcutCase{"EmptyFile", "", false},
                                         StaleShortcutCase{"ContentCache", "second", true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace nb::test
