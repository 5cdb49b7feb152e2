// The upload task in the sync test world: a real sync manager for the
// library, the fake service's API and storage servers, and the hand-overs
// to the sync engine recorded.

#include "transfer/upload/UploadTask.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "foundation/text/StringHelpers.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "stores/cache/SyncCache.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "support/PumpMainThread.h"
#include "support/RandomBytes.h"
#include "support/SyncWorld.h"
#include "sync/centre/AbsoluteTime.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"
#include "transfer/records/TransferRecords.h"

namespace nb {
namespace {

using test::randomBytes;

using test::FakeFault;
using test::FakeHold;

class UploadTaskTest : public test::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    addServerFolder("docs");
    if (linkDocs_) linkFolder("docs", "Docs");
    runCoordinatorPass();
    ASSERT_TRUE(manager());
    // The tests stand in for the engine's handling of local changes.
    if (linkDocs_) stopWatching("Docs");
  }

  // Whether the library's docs folder is linked to Docs, so that web paths
  // map to local paths.
  bool linkDocs_ = false;

  struct Outcome {
    std::string kind;  // "finish", "outfile", "error"
    TransTaskItem item;
    std::int64_t error = 0;
  };

  UploadEnvironment environment(bool withManager = true) {
    UploadEnvironment env;
    env.addSpeed = [this](std::uint64_t bytes) { speed_ += bytes; };
    env.sendCallback = [this](const TransTaskItem& item) { callbacks_.push_back(item); };
    env.syncManager = [this, withManager](std::int64_t mountid) {
      return withManager ? manager(mountid) : nullptr;
    };
    env.handOver.UploadFinish = [this](SyncManager&, const TransTaskItem& item) {
      outcomes_.push_back({"finish", item, 0});
    };
    env.handOver.UploadFinishOutFile = [this](SyncManager&, const TransTaskItem& item) {
      outcomes_.push_back({"outfile", item, 0});
    };
    env.handOver.UploadError = [this](SyncManager&, const TransTaskItem& item, std::int64_t error,
                                      const std::string&) {
      outcomes_.push_back({"error", item, error});
    };
    return env;
  }

  // A waiting upload record of Docs/<name> holding `bytes`, in the store.
  TransTaskItem queue(const std::string& name, const std::string& bytes, bool sync = false) {
    writeLocal("Docs/" + name, bytes);
    return record(name, bytes.size(), sync, false);
  }
  // A waiting upload record of the folder Docs/<name>, in the store.
  TransTaskItem queueFolder(const std::string& name) {
    makeLocalFolder("Docs/" + name);
    return record(name, 0, true, true);
  }
  TransTaskItem record(const std::string& name, std::uint64_t size, bool sync, bool dir) {
    TransportItem record;
    record.nMountid = kMountId;
    record.strWebpath = "docs/" + name;
    record.strFullpath = local("Docs/" + name).string();
    record.ullFilesize = size;
    record.nStatus = kTransWaiting;
    record.bSync = sync;
    record.bDir = dir;
    EXPECT_TRUE(TransPortDB::shareTransPortDB().Add_Upload(record, "docs"));
    TransTaskItem item;
    item.nIndex = TransPortDB::shareTransPortDB().Get_Upload(kMountId, record.strWebpath).nIndex;
    item.nMountid = kMountId;
    item.strWebpath = record.strWebpath;
    item.strSavepath = record.strFullpath;
    item.ullFilesize = size;
    item.nStatus = kTransWaiting;
    item.bSync = sync;
    item.bDir = dir;
    return item;
  }

  // Another member's edit of the server's file at `webpath`, and its row
  // here waiting to send the member's own edit into that item.
  SyncFileItem serverFileEditedHere(const std::string& webpath) {
    putServerFile(webpath, "their edit");
    SyncFileItem row;
    row.strWebPath = webpath;
    row.strUuidHash = tree().find(webpath)->hash;
    row.nStatus = SyncStatus::kUploadPending;
    manager()->syncdb().add_new_file(row);
    return row;
  }

  TransportItem stored(const TransTaskItem& item) {
    return TransPortDB::shareTransPortDB().Get_Upload(item.nIndex);
  }

  // Runs the task with its first request to `endpoint` held back, and
  // re-points it at `movedTo` (when given) while that request is out, as a
  // move the sync engine follows would.
  void runMovedDuringRequest(UploadTask& task, const std::string& endpoint,
                             const std::optional<std::string>& movedTo) {
    api_.fail(endpoint, FakeFault::slow(std::chrono::seconds(2)).times(1));
    std::thread runner([&] { task.run(); });
    while (callCount(endpoint) < 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (movedTo) task.updateItem([&](TransTaskItem& it) { it.strWebpath = *movedTo; });
    runner.join();
  }

  std::optional<std::string> serverContent(const std::string& path) {
    const auto entry = tree().find(path);
    if (!entry) return std::nullopt;
    return drive_->content(entry->filehash);
  }

  std::vector<Outcome> outcomes_;
  std::vector<TransTaskItem> callbacks_;
  std::uint64_t speed_ = 0;
};

TEST_F(UploadTaskTest, AFileGoesUpAndIsHandedToTheSyncManager) {
  const std::string bytes = randomBytes(1, 2 * 1024 * 1024 + 3);
  UploadTask task(queue("a.bin", bytes), environment());
  task.run();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].kind, "finish");
  EXPECT_EQ(outcomes_[0].item.nStatus, kTransFinished);
  EXPECT_EQ(outcomes_[0].item.strFilehash, sha1HexDigest(bytes));
  EXPECT_EQ(task.nStatus(), kTransEnded);
  EXPECT_EQ(serverContent("docs/a.bin"), bytes);
  EXPECT_EQ(speed_, bytes.size());
  EXPECT_EQ(stored(task.item()).strFilehash, sha1HexDigest(bytes));
  // The snapshot was what went up.
  EXPECT_EQ(outcomes_[0].item.strTemppath, UploadTask::snapshotPath(task.item()));
}

TEST_F(UploadTaskTest, ContentTheServerHoldsFinishesWithoutAStorageCall) {
  const std::string bytes = "already there";
  drive_->putContent(bytes);
  UploadTask task(queue("held.txt", bytes), environment());
  task.run();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].kind, "finish");
  EXPECT_TRUE(storage_->service().callsTo("/upload_init").empty());
  EXPECT_EQ(speed_, bytes.size()) << "the size still counts in the speed";
  EXPECT_EQ(serverContent("docs/held.txt"), bytes);
}

TEST_F(UploadTaskTest, AFailingFirstServerFailsOverToTheNext) {
  auto& second = drive_->addStorageServer();
  storage_->service().fail("/upload_init", FakeFault::errorCode(40309, 403));
  const std::string bytes = randomBytes(2, 1500000);
  UploadTask task(queue("b.bin", bytes), environment());
  task.run();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].kind, "finish");
  EXPECT_EQ(storage_->service().callsTo("/upload_init").size(), 1u);
  EXPECT_FALSE(second.service().callsTo("/upload_part").empty());
  EXPECT_EQ(serverContent("docs/b.bin"), bytes);
}

TEST_F(UploadTaskTest, ServerErrorsOnEveryServerEndWithTheLastCode) {
  storage_->service().fail("/upload_init", FakeFault::bareStatus(502));
  UploadTask task(queue("c.bin", "abc"), environment());
  task.run();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].kind, "error");
  EXPECT_EQ(outcomes_[0].item.strMsg, "0") << "no text: the code in decimal";
}

TEST_F(UploadTaskTest, CacheServersAreTriedFirst) {
  auto& cache = drive_->addStorageServer();
  cache.setCache(true);
  UploadTask task(queue("d.bin", "cached"), environment());
  task.run();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].kind, "finish");
  EXPECT_EQ(cache.service().callsTo("/upload_init").size(), 2u) << "205, then plain";
  EXPECT_TRUE(storage_->service().callsTo("/upload_init").empty());
}

TEST_F(UploadTaskTest, AHashOnlyUploadTheServerLacksFailsWithWrongInfo) {
  TransTaskItem item = queue("e.bin", "not on the server");
  item.nExpand = UploadKind::kHashOnly;
  item.strFilehash = sha1HexDigest("not on the server");
  item.strSavepath.clear();
  UploadTask task(item, environment());
  task.run();
  EXPECT_EQ(api_.callsTo("/2/file/create_file").size(), 2u);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].kind, "error");
  EXPECT_EQ(outcomes_[0].error, TransError::kWrongInfo);
}

TEST_F(UploadTaskTest, WithoutASyncManagerTheLibrarysRecordsGo) {
  const TransTaskItem item = queue("f.bin", "x");
  UploadTask task(item, environment(false));
  task.run();
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_EQ(stored(item).nIndex, 0);
  EXPECT_TRUE(api_.callsTo("/2/file/create_file").empty());
}

TEST_F(UploadTaskTest, SmallFilesAreSentFromASnapshotLargeOnesInPlace) {
  struct Case {
    std::uint64_t size;
    bool snapshot;
  };
  for (const Case c : {Case{UploadTask::kSnapshotLimit - 1, true},
                       Case{UploadTask::kSnapshotLimit, false}}) {
    TransTaskItem item = queue("sparse" + std::to_string(c.size), "");
    ASSERT_EQ(::truncate(item.strSavepath.c_str(), static_cast<off_t>(c.size)), 0);
    item.ullFilesize = c.size;
    UploadTask task(item, environment());
    EXPECT_EQ(task.initUpload(), 0);
    const std::string expected = c.snapshot ? UploadTask::snapshotPath(item) : item.strSavepath;
    EXPECT_EQ(task.item().strTemppath, expected) << c.size;
    std::filesystem::remove(UploadTask::snapshotPath(item));
  }
}

TEST_F(UploadTaskTest, AFullAccountHoldsUploadsBackForTenMinutes) {
  const TransTaskItem item = queue("g.bin", "x");
  manager()->bSpaceMax = true;
  manager()->ftSpaceMaxTime = absoluteTime();
  const std::uint64_t now = platform::nowSeconds();
  UploadTask first(item, environment());
  EXPECT_EQ(first.initUpload(), 3);
  EXPECT_EQ(stored(item).ullActlast, now + UploadTask::kPostpone);
  EXPECT_TRUE(manager()->bSpaceMax);

  clock().advance(std::chrono::seconds(601));
  UploadTask later(item, environment());
  EXPECT_EQ(later.initUpload(), 3) << "still postponed once";
  EXPECT_FALSE(manager()->bSpaceMax);
  UploadTask after(item, environment());
  EXPECT_EQ(after.initUpload(), 0);
}

TEST_F(UploadTaskTest, ADelayRuleFarAheadIsHeldAtMostTenMinutes) {
  const std::string bytes = "rule";
  TransTaskItem item = queue("h.docx", bytes, true);
  SyncFileItem row;
  row.strWebPath = "docs/h.docx";
  row.strUuidHash = "uuid-h";
  row.ullWebLastTime = platform::nowSeconds();
  manager()->syncdb().add_new_file(row);
  center().delaySyncFile().addNode(R"({"docx":3600})");
  UploadTask task(item, environment());
  EXPECT_EQ(task.initUpload(), 3);
  const TransportItem held = stored(item);
  EXPECT_EQ(held.nStatus, kTransWaiting);
  EXPECT_EQ(held.ullActlast, platform::nowSeconds() + UploadTask::kLongestHold);
}

// The server renamed the folder above just as the task began: the file,
// its row and its record are at the new path, the task still at the old
// one. What it drops is the row and record where they now are, and that
// folder is read again, so the file is taken up anew there.
TEST_F(UploadTaskTest, AFileMovedAwayUnderAStartingTaskIsDroppedWhereItNowIs) {
  const TransTaskItem item = queue("d3/e.txt", "moved", true);
  std::filesystem::rename(local("Docs/d3"), local("Docs/d2"));
  TransPortDB::shareTransPortDB().RenameTrans(kMountId, "docs/d3", "docs/d2", "", "");
  SyncFileItem row;
  row.strWebPath = "docs/d2/e.txt";
  row.nStatus = 1;
  manager()->syncdb().add_new_file(row);

  UploadTask task(item, environment());
  EXPECT_EQ(task.initUpload(), 3);
  EXPECT_EQ(stored(item).nIndex, 0) << "a record left behind stays marked running for good";
  EXPECT_LT(manager()->syncdb().get_single_file("docs/d2/e.txt").nID, 0);
  EXPECT_TRUE(api_.callsTo("/2/file/create_file").empty());
}

// The user renamed or deleted a file whose edit waited to go up, and the
// task started before the watcher's event was handled. The server holds the
// item, so the event's handler settles it: a rename points the record at
// the new place and the edit goes up into the item, which the rename then
// reaches; a deletion takes row and record. Dropped here, the row went and
// the folder was read again: the server's copy came back at the old name,
// beside the renamed file or despite the deletion.
TEST_F(UploadTaskTest, AnEditOfAServerItemThatLeftItsPathWaitsForItsEvent) {
  const SyncFileItem row = serverFileEditedHere("docs/b.txt");
  const TransTaskItem item = queue("b.txt", "our edit", true);
  std::filesystem::rename(local("Docs/b.txt"), local("Docs/a.txt"));

  UploadTask task(item, environment());
  EXPECT_EQ(task.initUpload(), 3);
  EXPECT_EQ(stored(item).nStatus, kTransWaiting);
  EXPECT_EQ(manager()->syncdb().get_single_file("docs/b.txt").strUuidHash, row.strUuidHash);
  EXPECT_TRUE(api_.callsTo("/2/file/create_file").empty());

  // The rename's handler, as it defers the rename until the edit is up.
  TransPortDB::shareTransPortDB().RenameTrans(kMountId, local("Docs/b.txt").string(),
                                              local("Docs/a.txt").string());
  TransTaskItem retried = item;
  retried.strSavepath = stored(item).strFullpath;
  UploadTask retry(retried, environment());
  retry.run();
  EXPECT_EQ(serverContent("docs/b.txt"), "our edit");
}

// A move here of a file reached the server as its upload started, and took
// the record along to the new path. Created at the old path, the edit stood
// there again beside the moved file. So for a new folder renamed as its
// creation started: the rename let it go, and it stood at both names. A
// record still queued goes up as before.
TEST_F(UploadTaskTest, ASyncUploadWhoseRecordAMoveTookSendsNothing) {
  struct Case {
    const char* name;
    bool dir;
    bool takenAway;
  };
  const Case cases[] = {{"queued.txt", false, false},
                        {"gone.txt", false, true},
                        {"queued", true, false},
                        {"gone", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes_.clear();
    api_.clearCalls();
    const std::string name = c.name;
    const TransTaskItem item = c.dir ? queueFolder(name) : queue(name, "edit of " + name, true);
    if (c.takenAway) TransPortDB::shareTransPortDB().RemoveWebpath(kMountId, item.strWebpath);
    UploadTask task(item, environment());
    task.run();
    const char* creation = c.dir ? "/2/file/create_folder" : "/2/file/create_file";
    EXPECT_EQ(api_.callsTo(creation).empty(), c.takenAway);
    EXPECT_EQ(tree().find("docs/" + name).has_value(), !c.takenAway);
    if (c.takenAway) {
      EXPECT_TRUE(outcomes_.empty());
    } else if (!c.dir) {
      EXPECT_EQ(serverContent("docs/" + name), "edit of " + name);
    }
  }
}

// The folder the file waited in was given a new letter case here, and the
// rename's handler let the old item go and sent the folder up anew with
// what it holds, all before this task, started at the old spelling, found
// its file gone. The stores find paths in any letter case: dropping by the
// old one took the new item's row and record, and it never went up.
TEST_F(UploadTaskTest, AnUploadWhoseRecordWasTakenLeavesTheItemUnderANewLetterCase) {
  const TransTaskItem item = queue("d1/e.txt", "new file", true);
  TransPortDB::shareTransPortDB().RemoveWebpathUnFinish(kMountId, item.strWebpath);
  manager()->syncdb().del_dir("docs/d1");
  std::filesystem::rename(local("Docs/d1"), local("Docs/D1"));
  SyncFileItem row;
  row.strWebPath = "docs/D1/e.txt";
  row.nStatus = SyncStatus::kUploadPending;
  manager()->syncdb().add_new_file(row);
  const TransTaskItem anew = record("D1/e.txt", 8, true, false);

  UploadTask task(item, environment());
  EXPECT_EQ(task.initUpload(), 3);
  EXPECT_EQ(manager()->syncdb().get_single_file("docs/D1/e.txt").strWebPath, "docs/D1/e.txt");
  EXPECT_EQ(stored(anew).strWebpath, "docs/D1/e.txt");
  EXPECT_TRUE(manager()->syncdb().get_sync_now().empty());
  EXPECT_TRUE(api_.callsTo("/2/file/create_file").empty());
}

// The folder of a file whose edit waited to go up got a new name (here, or
// there and followed here). The folder's rename takes the record's web path
// along but not its local path, and no event of the file's own ever comes:
// the edit goes up from where the file now is, into the item the server
// holds, instead of waiting for good.
class LinkedUploadTaskTest : public UploadTaskTest {
 protected:
  LinkedUploadTaskTest() { linkDocs_ = true; }
};

TEST_F(LinkedUploadTaskTest, AnEditWaitingUnderARenamedFolderGoesUpFromItsNewPlace) {
  addServerFolder("docs/d2");
  serverFileEditedHere("docs/d2/b.txt");
  const TransTaskItem item = queue("d1/b.txt", "our edit", true);
  std::filesystem::rename(local("Docs/d1"), local("Docs/d2"));
  TransPortDB::shareTransPortDB().RenameTrans(kMountId, "docs/d1", "docs/d2",
                                              local("Docs/d1").string(),
                                              local("Docs/d2").string());
  ASSERT_EQ(stored(item).strFullpath, item.strSavepath);

  TransTaskItem moved = item;
  moved.strWebpath = "docs/d2/b.txt";
  UploadTask task(moved, environment());
  task.run();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].kind, "finish");
  EXPECT_EQ(serverContent("docs/d2/b.txt"), "our edit");
  EXPECT_EQ(stored(item).strFullpath, local("Docs/d2/b.txt").string());
}

// A link in a linked folder names something that is not the library's: a
// sync upload never reads through it. One the user picked is not refused.
TEST_F(UploadTaskTest, ASyncUploadOfALinkSendsNothing) {
  writeLocal("Outside/key", "private key");
  std::filesystem::create_directories(local("Docs"));
  std::filesystem::create_symlink(local("Outside/key"), local("Docs/key"));
  SyncFileItem row;
  row.strWebPath = "docs/key";
  row.nStatus = 1;
  manager()->syncdb().add_new_file(row);
  const TransTaskItem item = record("key", 11, true, false);
  UploadTask task(item, environment());
  task.run();
  EXPECT_EQ(stored(item).nIndex, 0);
  EXPECT_LT(manager()->syncdb().get_single_file("docs/key").nID, 0);
  EXPECT_TRUE(api_.callsTo("/2/file/create_file").empty());
  EXPECT_FALSE(serverContent("docs/key"));
  EXPECT_TRUE(std::filesystem::is_symlink(local("Docs/key")));

  // Picked by the user, the link is theirs to send.
  UploadTask picked(record("key", 11, false, false), environment());
  EXPECT_EQ(picked.initUpload(), 0);
}

TEST_F(UploadTaskTest, AStoppedUploadKeepsItsOffsetADeletedOneAbortsTheSession) {
  struct Case {
    const char* name;
    bool deleting;
    bool startedAgain;  // the user pressed start before the task noticed the stop
    std::int64_t status;
  };
  for (const Case& c : {Case{"stop", false, false, kTransStopped},
                        Case{"stop then start", false, true, kTransWaiting},
                        Case{"delete", true, false, kTransWaiting}}) {
    SCOPED_TRACE(c.name);
    storage_->service().clearCalls();
    const std::string name = std::string(c.name) + ".bin";
    const TransTaskItem item = queue(name, randomBytes(11, 3 * 1024 * 1024));
    // The second piece hangs until the command cancels it.
    storage_->service().fail("/upload_part", FakeFault::slow(std::chrono::milliseconds(0)).times(1));
    storage_->service().fail("/upload_part", FakeFault::slow(std::chrono::seconds(20)).times(1));
    UploadTask task(item, environment());
    std::thread runner([&] { task.run(); });
    while (storage_->service().callsTo("/upload_part").size() < 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (c.deleting) {
      task.Delete();
    } else {
      // As the stop command does: the record first, then the task.
      TransPortDB::shareTransPortDB().Update_UploadStatus(item.nIndex, kTransStopped);
      if (c.startedAgain) TransPortDB::shareTransPortDB().Update_UploadStart(item.nIndex);
      task.Stop();
    }
    runner.join();
    storage_->service().clearFaults();
    EXPECT_TRUE(outcomes_.empty());
    EXPECT_TRUE(storage_->service().callsTo("/upload_finish").empty());
    const TransportItem record = stored(item);
    EXPECT_EQ(record.ullOffset, 1024u * 1024u);
    EXPECT_EQ(record.nStatus, c.status);
    EXPECT_EQ(storage_->service().callsTo("/upload_abort").size(), c.deleting ? 1u : 0u);
    EXPECT_EQ(callbacks_.size(), 1u);
    callbacks_.clear();
  }
}

TEST_F(UploadTaskTest, BytesInsideAPieceShowAndAStopInItCountsNoneOfThem) {
  const TransTaskItem item = queue("slow.bin", randomBytes(12, 3 * 1024 * 1024));
  // The second piece goes out whole; its answer is held back.
  storage_->service().fail("/upload_part", FakeFault::slow(std::chrono::milliseconds(0)).times(1));
  storage_->service().fail("/upload_part", FakeFault::slow(std::chrono::seconds(20)).times(1));
  auto task = std::make_shared<UploadTask>(item, environment());
  std::atomic<bool> done{false};
  std::thread runner([&] {
    task->run();
    done = true;
  });

  // What is shown is taken at the very look that saw a piece in flight: read
  // again after it, the first piece's end may have cleared its bytes from
  // the block offset in between (seen once in a suite run on eight cores).
  std::uint64_t shown = 0;
  const bool seen = test::pumpMainThreadUntil([&] {
    const std::uint64_t offset = task->item().ullOffset;
    const std::uint64_t block = task->ullBlockOffset();
    shown = offset + block;
    return offset > 0 && block > 0;
  });
  TransPortDB::shareTransPortDB().Update_UploadStatus(item.nIndex, kTransStopped);
  task->Stop();
  EXPECT_TRUE(test::pumpMainThreadUntil([&] { return done.load(); }));
  runner.join();
  test::pumpMainThread();  // where the session is let go

  EXPECT_TRUE(seen) << "nothing of the piece in flight showed";
  EXPECT_GT(shown, 1024u * 1024u);
  EXPECT_EQ(task->ullBlockOffset(), 0u);
  EXPECT_EQ(stored(item).ullOffset, 1024u * 1024u) << "the stopped piece is not in the offset";
  EXPECT_EQ(stored(item).nStatus, kTransStopped);
}

// While pieces go out and settle, the position a progress look reads moves
// only forward and never past the file: a piece's bytes move from the block
// offset into the record's offset in one step.
TEST_F(UploadTaskTest, ThePositionShownNeverDipsNorCountsAPieceTwice) {
  constexpr std::uint64_t kSize = 6 * 1024 * 1024 + 123;
  const TransTaskItem item = queue("watched.bin", randomBytes(13, kSize));
  UploadTask task(item, environment());
  std::atomic<bool> done{false};
  std::uint64_t highest = 0;
  std::uint64_t dips = 0;
  std::thread watcher([&] {
    while (!done.load()) {
      const std::uint64_t shown = task.shownOffset();
      if (shown < highest) ++dips;
      highest = std::max(highest, shown);
    }
  });
  std::thread runner([&] {
    task.run();
    done = true;
  });
  EXPECT_TRUE(test::pumpMainThreadUntil([&] { return done.load(); }));
  runner.join();
  watcher.join();
  test::pumpMainThread();
  EXPECT_EQ(serverContent("docs/watched.bin").value_or("").size(), kSize);
  EXPECT_LE(highest, kSize);
  EXPECT_EQ(dips, 0u);
}

// A small file's piece leaves in one write: nothing of it is shown on the
// way, so the upload gives the main thread no job, neither progress nor the
// session's release. Its bytes still count, all at the piece's end.
TEST_F(UploadTaskTest, ASmallFileGoesUpWithoutAJobForTheMainThread) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{64 * 1024}}) {
    const std::string bytes = randomBytes(size, size);
    const std::string name = "small" + std::to_string(size) + ".bin";
    speed_ = 0;
    const auto postsBefore = platform::MainThread::postsSoFar();
    UploadTask task(queue(name, bytes), environment());
    task.run();
    EXPECT_EQ(platform::MainThread::postsSoFar() - postsBefore, 0u) << size;
    EXPECT_EQ(serverContent("docs/" + name), bytes) << size;
    EXPECT_EQ(speed_, size) << size;
  }
}

// A server move of the folder above, followed while the creation was out,
// re-points the task; the server made the folder at the old path, so the
// new one is not in sync: the record waits to be sent again and nothing is
// handed over. Without the move, the creation finishes.
TEST_F(UploadTaskTest, AFolderRePointedWhileItsCreationWasOutIsSentAgain) {
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved" : "not moved");
    outcomes_.clear();
    api_.clearCalls();
    const std::string name = moved ? "d1/moved" : "d1/kept";
    const TransTaskItem item = queueFolder(name);
    UploadTask task(item, environment());
    runMovedDuringRequest(task, "/2/file/create_folder",
                          moved ? std::optional<std::string>("docs/d2/moved") : std::nullopt);
    EXPECT_TRUE(tree().find("docs/" + name).has_value());
    if (moved) {
      EXPECT_TRUE(outcomes_.empty());
      EXPECT_EQ(stored(item).nStatus, kTransWaiting);
    } else {
      ASSERT_EQ(outcomes_.size(), 1u);
      EXPECT_EQ(outcomes_[0].kind, "outfile");
    }
  }
}

// A file's creation goes the same way: the server made it at the path the
// request named, and the hand-over tells that path beside the one the task
// points at now, for the sync engine to see the two differ.
TEST_F(UploadTaskTest, AFileRePointedWhileItsCreationWasOutKeepsThePathItWentUpAt) {
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved" : "not moved");
    outcomes_.clear();
    api_.clearCalls();
    const std::string name = moved ? "moved.txt" : "kept.txt";
    UploadTask task(queue(name, "content of " + name), environment());
    runMovedDuringRequest(task, "/2/file/create_file",
                          moved ? std::optional<std::string>("docs/d2/moved.txt") : std::nullopt);
    EXPECT_EQ(serverContent("docs/" + name), "content of " + name);
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].kind, "finish");
    EXPECT_EQ(outcomes_[0].item.strCreatedWebpath, "docs/" + name);
    EXPECT_EQ(outcomes_[0].item.strWebpath, moved ? "docs/d2/moved.txt" : "docs/" + name);
  }
}

// A small file is copied into memory, not into a snapshot file: what goes
// up, and into the content cache, is what that read found, whatever the
// file holds by the time its piece is sent; with a server version to build
// on, the delta is matched against that copy too.
TEST_F(UploadTaskTest, ASmallFileGoesUpAsReadAtItsStartPlainOrAsADelta) {
  const std::string base = randomBytes(20, 200 * 1024);
  drive_->putFile(kMountId, "docs/delta.bin", base);
  storage_->setPieceLength(4096);
  struct Case {
    std::string name;
    std::string bytes;
    bool delta;
  };
  const Case cases[] = {
      {"plain.bin", randomBytes(21, 9000), false},
      {"limit.bin", randomBytes(22, UploadTask::kHeldLimit), false},
      {"delta.bin", base.substr(0, 4096 * 20) + randomBytes(23, 5000) + base.substr(4096 * 20),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes_.clear();
    api_.clearCalls();
    storage_->service().clearCalls();
    UploadTask task(queue(c.name, c.bytes), environment());
    const std::string snapshot = UploadTask::snapshotPath(task.item());
    api_.fail("/2/file/create_file", FakeFault::slow(std::chrono::seconds(1)).times(1));
    std::thread runner([&] { task.run(); });
    while (callCount("/2/file/create_file") < 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool snapshotMade = std::filesystem::exists(snapshot);
    writeLocal("Docs/" + c.name, "edited while the upload was out");
    runner.join();
    EXPECT_FALSE(snapshotMade);
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].kind, "finish");
    EXPECT_EQ(outcomes_[0].item.strTemppath, outcomes_[0].item.strSavepath);
    EXPECT_EQ(outcomes_[0].item.strFilehash, sha1HexDigest(c.bytes));
    EXPECT_TRUE(serverContent("docs/" + c.name) == c.bytes);
    const std::string entry =
        SyncCache::shareSyncCache().getFullPathByFileHash(sha1HexDigest(c.bytes));
    EXPECT_FALSE(entry.empty());
    // The commit takes the entry the read became without looking for it.
    EXPECT_EQ(outcomes_[0].item.keptCacheEntry, entry);
    EXPECT_EQ(storage_->service().callsTo("/upload_checksum_result").size(), c.delta ? 1u : 0u);
  }
}

// A file rewritten while the upload reads it: the first read catches the
// write half done (the new size, half the new bytes), which nobody wrote.
// What goes up is always one whole write, and a file written without pause
// is read a bounded number of times and goes as last read; a copy an
// earlier read made is not left behind.
TEST_F(UploadTaskTest, AFileRewrittenDuringItsReadGoesUpAsOneWholeWrite) {
  const auto overwrite = [](const std::string& path, const std::string& bytes,
                            std::size_t from, std::size_t to) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data() + from, to - from, static_cast<off_t>(from)),
              static_cast<ssize_t>(to - from));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    ::close(fd);
  };
  struct Case {
    std::string name;
    std::size_t before;
    std::size_t after;
    bool endless;  // every read finds a new whole write
  };
  const std::size_t held = UploadTask::kHeldLimit;
  const Case cases[] = {
      {"held.bin", held / 4, held / 2, false},
      {"grows.bin", held - 1000, held + 5000, false},
      {"copied.bin", held + 1000, 2 * held, false},
      {"shrinks.bin", held + 1000, held / 2, false},
      {"endless.bin", held + 1000, held + 2000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes_.clear();
    const std::string first = randomBytes(31, c.before);
    std::vector<std::string> writes;
    for (int i = 0; i < UploadTask::kReads + 1; ++i) {
      writes.push_back(randomBytes(32 + static_cast<unsigned>(i), c.after + 7 * i));
    }
    int reads = 0;
    UploadEnvironment env = environment();
    env.beforeReadForTest = [&](const std::string& path) {
      ++reads;
      if (c.endless) {
        overwrite(path, writes[reads - 1], 0, writes[reads - 1].size());
      } else if (reads == 1) {
        overwrite(path, writes[0], 0, writes[0].size() / 2);
      } else if (reads == 2) {
        overwrite(path, writes[0], writes[0].size() / 2, writes[0].size());
      }
    };
    UploadTask task(queue(c.name, first), env);
    const std::string snapshot = UploadTask::snapshotPath(task.item());
    task.run();
    const std::string& whole = c.endless ? writes[UploadTask::kReads - 1] : writes[0];
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].kind, "finish");
    EXPECT_EQ(outcomes_[0].item.strFilehash, sha1HexDigest(whole));
    EXPECT_EQ(outcomes_[0].item.ullFilesize, whole.size());
    EXPECT_TRUE(serverContent("docs/" + c.name) == whole);
    EXPECT_LE(reads, UploadTask::kReads);
    // No copy is left behind but the one the upload went from.
    EXPECT_EQ(std::filesystem::exists(snapshot), outcomes_[0].item.strTemppath == snapshot);
  }
}

// A writer held up mid-write leaves the file holding still, cut short,
// under the new time the write stamped as it began: the read takes that
// for a whole version. The rest of the bytes land under the same time while
// the piece is out; the session is not finished, so the server never holds
// the cut copy, and the upload read again sends the whole write.
TEST_F(UploadTaskTest, ACopyCutShortByAHeldUpWriteIsNeverFinishedAndIsReadAgain) {
  const std::size_t held = UploadTask::kHeldLimit;
  const std::pair<std::string, std::size_t> cases[] = {
      {"held.bin", held / 2},
      {"copied.bin", held + 1000},
  };
  for (const auto& [name, cut] : cases) {
    SCOPED_TRACE(name);
    outcomes_.clear();
    const std::string whole = randomBytes(41, cut + cut / 3 + 7);
    const TransTaskItem queued = queue(name, whole.substr(0, cut));
    struct stat written {};
    ASSERT_EQ(::stat(queued.strSavepath.c_str(), &written), 0);
    const auto piece = std::make_shared<FakeHold>();
    storage_->service().fail("/upload_part", FakeFault::held(piece).times(1));
    UploadTask task(queued, environment());
    std::thread runner([&] { task.run(); });
    ASSERT_TRUE(piece->waitEntered(std::chrono::seconds(10)));
    {
      const int fd = ::open(queued.strSavepath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(::write(fd, whole.data() + cut, whole.size() - cut),
                static_cast<ssize_t>(whole.size() - cut));
      const struct timespec times[2] = {{0, UTIME_OMIT}, written.st_mtim};
      EXPECT_EQ(::futimens(fd, times), 0);
      ::close(fd);
    }
    piece->release();
    runner.join();
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].kind, "error");
    EXPECT_EQ(outcomes_[0].error, TransError::kRetryLater);
    EXPECT_FALSE(serverContent("docs/" + name).has_value());

    outcomes_.clear();
    UploadTask again(queued, environment());
    again.run();
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].kind, "finish");
    EXPECT_EQ(outcomes_[0].item.strFilehash, sha1HexDigest(whole));
    EXPECT_TRUE(serverContent("docs/" + name) == whole);
  }
}

}  // namespace
}  // namespace nb
