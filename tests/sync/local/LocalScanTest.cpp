// The walk of linked local folders and the marks for local items gone.
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/session/UserData.h"
#include "support/RealTransferEngine.h"
#include "sync/centre/SyncStates.h"
#include "sync/local/LocalScan.h"
#include "sync/local/LocalWorld.h"
#include "sync/local/ScanPause.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::LocalWorld;

class LocalScanTest : public LocalWorld {};

TEST_F(LocalScanTest, FolderOfNewFilesIsPacedAndQueued) {
  for (int i = 0; i < 45; ++i) writeLocal("Docs/many/f" + std::to_string(i) + ".txt", "x");
  makeLocalFolder("Docs/many");
  stored("docs/many", SyncStatus::kSynced, true);
  m_->syncdb().update_lasttime("docs/many", Util::filemodifytime(path("Docs/many")));
  const auto events = folderEvents();
  m_->scandir(path("Docs/many"));
  EXPECT_EQ(scanPauses(), 2U);
  size_t pending = 0;
  for (const auto& [webpath, state] : storeRows()) {
    if (webpath.starts_with("docs/many/")) pending += state.status == SyncStatus::kUploadPending;
  }
  EXPECT_EQ(pending, 45U);
  EXPECT_EQ(uploads(), 45U);
  auto window = app().addWindow(test::FakeDriveFixture::kMountId, "docs/many");
  m_->scandir(path("Docs/many"));
  EXPECT_EQ(window->events().size(), 1U);
  EXPECT_EQ(folderEvents(), events);
}

TEST_F(LocalScanTest, SubFoldersAreEnteredAfterAPause) {
  writeLocal("Docs/a/b/c.txt", "c");
  m_->scandir(path("Docs"));
  EXPECT_EQ(scanPauses(), 2U);
  EXPECT_EQ(status("docs/a"), SyncStatus::kUploadPending);
  EXPECT_EQ(status("docs/a/b/c.txt"), SyncStatus::kUploadPending);
}

// The walk's one look at a new item gives its row the birth time, and its
// upload reads from where the walk found it.
TEST_F(LocalScanTest, NewItemsKeepTheirBirthTimeAndGoUpFromWhereTheyStand) {
  writeLocal("Docs/a/new.txt", "n");
  if (Util::filecreatetime(path("Docs/a/new.txt")) == 0) {
    GTEST_SKIP() << "this file system keeps no birth times";
  }
  m_->scandir(path("Docs"));
  for (const auto& [webpath, local] : {std::pair{"docs/a", "Docs/a"},
                                       std::pair{"docs/a/new.txt", "Docs/a/new.txt"}}) {
    SCOPED_TRACE(webpath);
    EXPECT_EQ(status(webpath), SyncStatus::kUploadPending);
    EXPECT_EQ(row(webpath).ullCreatorTime, Util::filecreatetime(path(local)));
    EXPECT_EQ(uploadSource(webpath), path(local));
    EXPECT_NE(TransPortDB::shareTransPortDB().Get_Upload(kMountId, webpath).nExpand, 2);
  }
}

TEST_F(LocalScanTest, SameContentWithANewTimeIsSettledWithoutUpload) {
  writeLocal("Docs/a.txt", "alpha");
  SyncFileItem item;
  item.strWebPath = "docs/a.txt";
  item.strFileHash = sha1HexDigest("alpha");
  item.ullFileSize = 5;
  item.ullLastTime = 1'600'000'000;
  item.ullCreatorTime = 1'500'000'000;
  item.nStatus = SyncStatus::kUploadPending;
  item.nUpID = m_->getFileUpID(item.strWebPath);
  m_->syncdb().add_new_file(item);
  m_->ullCompareTime = 1'650'000'000;

  m_->scandir(path("Docs"));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(Util::filemodifytime(path("Docs/a.txt")), 1'600'000'000U);
  EXPECT_EQ(row("docs/a.txt").ullLastTime, 1'600'000'000U);
  EXPECT_EQ(m_->syncdb().getVersionTimeByWebpath("docs/a.txt"), 1'650'000'000U);
  EXPECT_FALSE(uploadQueued("docs/a.txt"));

  // Other content: the new hash is kept and the file goes up.
  writeLocal("Docs/a.txt", "alpha, edited");
  Util::setfilemodifytime(path("Docs/a.txt"), 1'600'000'100);
  m_->syncdb().update_status("docs/a.txt", SyncStatus::kUploadPending);
  m_->scandir(path("Docs"));
  EXPECT_EQ(row("docs/a.txt").strFileHash, sha1HexDigest("alpha, edited"));
  EXPECT_TRUE(uploadQueued("docs/a.txt"));
}

// A walk may find a new file of ours, waiting to go up, grown since its
// event in a folder where the member may add but not edit: it is not on the
// server to be edited, and goes up whole rather than aside as a copy.
TEST_F(LocalScanTest, ANewFileGrownInAFolderThatTakesNoEditsGoesUpWhole) {
  m_->nPermissions = Permission::kFileRead | Permission::kFileUpload;
  writeLocal("Docs/new.txt", "the first part");
  SyncFileItem item;
  item.strWebPath = "docs/new.txt";
  item.ullFileSize = 14;
  item.ullLastTime = 1'600'000'000;
  item.nStatus = SyncStatus::kUploadPending;
  item.nUpID = m_->getFileUpID(item.strWebPath);
  m_->syncdb().add_new_file(item);

  writeLocal("Docs/new.txt", "the first part and the rest");
  Util::setfilemodifytime(path("Docs/new.txt"), 1'600'000'001);
  m_->scandir(path("Docs"));
  EXPECT_EQ(localTree("Docs").size(), 1U);
  EXPECT_EQ(status("docs/new.txt"), SyncStatus::kUploadPending);
  EXPECT_EQ(row("docs/new.txt").ullFileSize, 27U);
  EXPECT_TRUE(uploadQueued("docs/new.txt"));
}

// A rescan passes by the in-sync files that are as their rows say, and
// still finds every other change, whatever the row's other fields.
TEST_F(LocalScanTest, RescanFindsEveryChangeAmongUnchangedInSyncFiles) {
  const struct {
    const char* name;
    const char* bytes;  // written after the row, "" for none
    bool sameTime;
    int64_t after;
  } cases[] = {
      {"same.txt", "", true, SyncStatus::kSynced},
      {"new-time.txt", "", false, SyncStatus::kUploadPending},
      {"new-size.txt", "xyz", true, SyncStatus::kUploadPending},
      {"same-size-new-content.txt", "y", false, SyncStatus::kUploadPending},
  };
  for (const auto& c : cases) {
    const std::string local = std::string("Docs/") + c.name;
    const SyncFileItem item = synced(std::string("docs/") + c.name, local, "x");
    if (*c.bytes != '\0') writeLocal(local, c.bytes);
    Util::setfilemodifytime(path(local), c.sameTime ? item.ullLastTime : item.ullLastTime + 100);
  }
  // A row in sync without a hash is never taken for unchanged.
  const SyncFileItem hashless = synced("docs/hashless.txt", "Docs/hashless.txt", "h");
  m_->syncdb().update_filehashandfilesize(hashless.strWebPath, "", hashless.ullFileSize);

  m_->scandir(path("Docs"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string webpath = std::string("docs/") + c.name;
    EXPECT_EQ(status(webpath), c.after);
    EXPECT_EQ(uploadQueued(webpath), c.after == SyncStatus::kUploadPending);
  }
  EXPECT_EQ(status("docs/hashless.txt"), SyncStatus::kUploadPending);
}

TEST_F(LocalScanTest, RowsMarkedDeletedComeBackWhenTheItemIsThere) {
  const struct {
    const char* name;
    int64_t status;
    bool sameTime;
    int64_t after;
  } cases[] = {
      {"removed-same", SyncStatus::kRemovedOnServer, true, SyncStatus::kRemovedOnServer},
      {"removed-new", SyncStatus::kRemovedOnServer, false, SyncStatus::kUploadPending},
      {"deleted-same", SyncStatus::kDeletedLocally, true, SyncStatus::kUploadPending},
  };
  for (const auto& c : cases) {
    for (const bool dir : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (dir ? " folder" : " file"));
      const std::string name = std::string(c.name) + (dir ? "-dir" : ".txt");
      const SyncFileItem item = synced("docs/" + name, "Docs/" + name, "x", dir);
      m_->syncdb().update_status(item.strWebPath, c.status);
      if (dir) writeLocal("Docs/" + name + "/inner.txt", "i");
      Util::setfilemodifytime(path("Docs/" + name), c.sameTime ? item.ullLastTime : 1'600'000'000);
      m_->scandir(path("Docs"));
      EXPECT_EQ(status(item.strWebPath), c.after);
      if (dir) {
        // A folder left aside is not entered.
        const bool entered = c.after != SyncStatus::kRemovedOnServer;
        EXPECT_EQ(status(item.strWebPath + "/inner.txt") == SyncStatus::kUploadPending, entered);
      }
    }
  }
}

// A folder the server deleted, found with a new time: its rows below still
// stand for copies the server deleted along with it. When it holds work of
// ours it goes up again with all of it, those rows too; taken back alone,
// it was made again on the server while they stayed recorded as in sync
// there, and the work inside was sent into a folder without them. Without
// work it is left, unentered, to the commit that removes it.
TEST_F(LocalScanTest, FolderRemovedOnTheServerGoesUpWholeOnlyWithWorkInside) {
  synced("docs/w", "Docs/w", "", true);
  synced("docs/w/sub", "Docs/w/sub", "", true);
  synced("docs/w/sub/b.txt", "Docs/w/sub/b.txt", "b");
  writeLocal("Docs/w/sub/new.txt", "n");
  synced("docs/idle", "Docs/idle", "", true);
  synced("docs/idle/c.txt", "Docs/idle/c.txt", "c");
  for (const char* folder : {"w", "idle"}) {
    m_->syncdb().update_status(std::string("docs/") + folder, SyncStatus::kRemovedOnServer);
    Util::setfilemodifytime(path(std::string("Docs/") + folder), 1'600'000'000);
  }

  m_->scandir(path("Docs"));
  for (const char* webpath : {"docs/w", "docs/w/sub", "docs/w/sub/b.txt", "docs/w/sub/new.txt"}) {
    SCOPED_TRACE(webpath);
    EXPECT_EQ(status(webpath), SyncStatus::kUploadPending);
    EXPECT_TRUE(uploadQueued(webpath));
  }
  EXPECT_EQ(status("docs/idle"), SyncStatus::kRemovedOnServer);
  EXPECT_EQ(status("docs/idle/c.txt"), SyncStatus::kSynced);
  EXPECT_FALSE(uploadQueued("docs/idle"));
  EXPECT_FALSE(uploadQueued("docs/idle/c.txt"));
}

TEST_F(LocalScanTest, LinksToFilesAreSkippedAndFolderLoopsEnd) {
  writeLocal("outside/file.txt", "f");
  writeLocal("outside/folder/inner.txt", "i");
  Util::createlink(path("Docs/file-link"), path("outside/file.txt"));
  Util::createlink(path("Docs/folder-link"), path("outside/folder"));
  writeLocal("Docs/sub/x.txt", "x");
  Util::createlink(path("Docs/sub/up"), path("Docs"));
  Util::createlink(path("Docs/sub/self"), path("Docs/sub"));
  m_->scandir(path("Docs"));
  EXPECT_EQ(status("docs/file-link"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/folder-link/inner.txt"), SyncStatus::kUploadPending);
  EXPECT_EQ(status("docs/sub/x.txt"), SyncStatus::kUploadPending);
  EXPECT_EQ(status("docs/sub/up"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/sub/self"), SyncStatus::kNotFound);
}

TEST_F(LocalScanTest, ScanWithoutTheLockWaitsForAHandler) {
  writeLocal("Docs/a.txt", "a");
  std::unique_lock hold(*m_);
  std::thread scan([&] { m_->scandir(path("Docs")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kNotFound);
  hold.unlock();
  scan.join();
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kUploadPending);
}

TEST_F(LocalScanTest, MissingItemsAreMarkedByLinkType) {
  synced("docs/f", "Docs/f", "", true);
  synced("docs/f/a.txt", "Docs/f/a.txt", "a");
  synced("docs/b.txt", "Docs/b.txt", "b");
  stored("docs/pending.txt", SyncStatus::kUploadPending);
  stored("docs/down.txt", SyncStatus::kDownloadPending);
  removeLocal("Docs/f/a.txt");
  removeLocal("Docs/b.txt");
  m_->scandel();
  EXPECT_EQ(status("docs/f"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/f/a.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(status("docs/pending.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(status("docs/down.txt"), SyncStatus::kDownloadPending);

  // Without the right to delete, nothing is marked: the server's item is
  // read again instead.
  m_->nPermissions = Permission::kFileRead;
  synced("docs/kept.txt", "Docs/kept.txt", "k");
  removeLocal("Docs/kept.txt");
  m_->scandel();
  EXPECT_NE(status("docs/kept.txt"), SyncStatus::kDeletedLocally);
  EXPECT_NE(status("docs/kept.txt"), SyncStatus::kNotFound);
}

// The first pass walks the tree once: the marking that follows the walk
// asks the disk only about rows the walk did not meet, and pauses only for
// those; what is gone is found all the same, and what the walk met counts
// for that pass alone.
TEST_F(LocalScanTest, FirstPassWalksTheTreeOnceAndStillFindsWhatIsGone) {
  synced("docs/a", "Docs/a", "", true);
  synced("docs/a/b", "Docs/a/b", "", true);
  synced("docs/a/b/kept.txt", "Docs/a/b/kept.txt", "k");
  synced("docs/c", "Docs/c", "", true);
  synced("docs/c/gone.txt", "Docs/c/gone.txt", "g");
  synced("docs/old", "Docs/old", "", true);
  synced("docs/old/inside.txt", "Docs/old/inside.txt", "i");
  writeLocal("Docs/c/new.txt", "n");
  removeLocal("Docs/c/gone.txt");
  removeLocal("Docs/old");
  const size_t before = scanPauses();

  m_->scanlinkAndMarkDeleted();
  // One pause before entering each of a, a/b and c; none in the marking.
  EXPECT_EQ(scanPauses() - before, 3U);
  EXPECT_EQ(status("docs/a/b/kept.txt"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/c"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/c/gone.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(status("docs/c/new.txt"), SyncStatus::kUploadPending);
  EXPECT_EQ(status("docs/old"), SyncStatus::kDeletedLocally);

  removeLocal("Docs/a/b/kept.txt");
  m_->scandel();
  EXPECT_EQ(status("docs/a/b/kept.txt"), SyncStatus::kDeletedLocally);
}

TEST_F(LocalScanTest, EmptyOrMissingLinkedFolderMarksNothing) {
  synced("docs/a.txt", "Docs/a.txt", "a");
  synced("docs/f", "Docs/f", "", true);
  for (const auto& entry : fs::directory_iterator(local("Docs"))) fs::remove_all(entry.path());
  m_->scandel();
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/f"), SyncStatus::kSynced);
  removeLocal("Docs");
  m_->scandel();
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kSynced);

  // With one item left the rest is taken as deleted.
  writeLocal("Docs/a.txt", "a");
  m_->scandel();
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/f"), SyncStatus::kDeletedLocally);
}

// A disk mounted below the linked folder, unmounted: its folder is empty
// (or gone), and nothing under it is deleted until it is back. The devices
// are played by the test; the folders are real.
TEST_F(LocalScanTest, UnmountedDiskBelowALinkMarksNothing) {
  synced("docs/disk", "Docs/disk", "", true);
  synced("docs/disk/a.txt", "Docs/disk/a.txt", "a");
  synced("docs/disk/sub", "Docs/disk/sub", "", true);
  synced("docs/disk/sub/b.txt", "Docs/disk/sub/b.txt", "b");
  bool mounted = true;
  const std::string disk = path("Docs/disk");
  m_->mountPoints().setDeviceOf([&](const std::string& folder) -> std::optional<uint64_t> {
    if (folder == disk && fs::exists(folder)) return mounted ? 2 : 1;
    return 1;
  });
  m_->scandel();
  EXPECT_EQ(status("docs/disk/a.txt"), SyncStatus::kSynced);

  mounted = false;
  fs::remove_all(local("Docs/disk"));
  makeLocalFolder("Docs/disk");
  for (int pass = 0; pass < 2; ++pass) {
    m_->scandel();
    for (const char* row : {"docs/disk", "docs/disk/a.txt", "docs/disk/sub", "docs/disk/sub/b.txt"}) {
      SCOPED_TRACE(row);
      EXPECT_EQ(status(row), SyncStatus::kSynced);
    }
    removeLocal("Docs/disk");
  }

  // Back, and a file deleted on it is a deletion.
  mounted = true;
  writeLocal("Docs/disk/a.txt", "a");
  writeLocal("Docs/disk/sub/b.txt", "b");
  removeLocal("Docs/disk/a.txt");
  m_->scandel();
  EXPECT_EQ(status("docs/disk/a.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(status("docs/disk/sub/b.txt"), SyncStatus::kSynced);
}

// The same for a disk whose parent folder was renamed or moved after the
// disk was seen mounted: by the user here, or by another member, the engine
// moving the folder here to follow. It is remembered where it went, after a
// restart too; the engine's own move needs no word of the folder watching.
TEST_F(LocalScanTest, UnmountedDiskBelowAFolderMovedHereOrThereMarksNothing) {
  synced("docs/in", "Docs/in", "", true);
  const struct {
    const char* name;
    const char* folder;
    const char* to;
    bool move;
    bool byServer;
  } cases[] = {{"renamed", "media1", "stuff1", false, false},
               {"moved", "media2", "in/media2", true, false},
               {"renamed there", "media3", "stuff3", false, true},
               {"moved there", "media4", "in/media4", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = std::string("Docs/") + c.folder;
    const std::string to = std::string("Docs/") + c.to;
    const std::string web = std::string("docs/") + c.to;
    synced(std::string("docs/") + c.folder, from, "", true);
    synced(std::string("docs/") + c.folder + "/disk", from + "/disk", "", true);
    synced(std::string("docs/") + c.folder + "/disk/a.txt", from + "/disk/a.txt", "a");
    bool mounted = true;
    std::string disk = path(from + "/disk");
    const auto playDevices = [&] {
      m_->mountPoints().setDeviceOf([&](const std::string& folder) -> std::optional<uint64_t> {
        if (folder == disk && fs::exists(folder)) return mounted ? 2 : 1;
        return 1;
      });
    };
    playDevices();
    m_->scandel();
    if (c.byServer) {
      if (c.move) {
        moveServer(std::string("docs/") + c.folder, "docs/in");
      } else {
        renameServer(std::string("docs/") + c.folder, c.to);
      }
      m_->startCanCompare();
      runComparePass();
      ASSERT_TRUE(fs::exists(local(to + "/disk/a.txt")));
    } else {
      fs::rename(local(from), local(to));
      EXPECT_TRUE(held([&](SyncManager& m) {
        return c.move ? m.eventremove(path(from), path(to), true)
                      : m.eventrename(path(from), path(to), true);
      }));
    }
    disk = path(to + "/disk");
    ASSERT_EQ(status(web + "/disk/a.txt"), SyncStatus::kSynced);

    mounted = false;
    fs::remove_all(local(to + "/disk"));
    makeLocalFolder(to + "/disk");
    m_->scandel();
    EXPECT_EQ(status(web + "/disk"), SyncStatus::kSynced);
    EXPECT_EQ(status(web + "/disk/a.txt"), SyncStatus::kSynced);
    restart();
    playDevices();
    m_->scandel();
    EXPECT_EQ(status(web + "/disk"), SyncStatus::kSynced);
    EXPECT_EQ(status(web + "/disk/a.txt"), SyncStatus::kSynced);
  }
}

// A disk mounted in the linked folder, or as the linked folder itself, and
// not mounted when the engine starts again (after a reboot, a disk or a
// share not mounted yet): what an earlier run learnt of it keeps its rows
// until it is back. The devices are played by the test; the folders, the
// store and the engine's restart are real.
class UnmountedAtStartTest : public LocalWorld,
                             public testing::WithParamInterface<const char*> {
 protected:
  // Everything at or below a mounted folder is on device 2, the rest on 1.
  void playDevices() {
    m_->mountPoints().setDeviceOf([this](const std::string& p) -> std::optional<uint64_t> {
      if (!fs::exists(p)) return std::nullopt;
      const std::string disk = path(GetParam());
      return mounted_ && (p == disk || p.starts_with(disk + "/")) ? 2 : 1;
    });
  }
  void restart() {
    LocalWorld::restart();
    if (!HasFatalFailure()) playDevices();
  }
  // What unmounting leaves: the folder emptied, then written to (the
  // engine's own downloads, say) or taken away.
  void unmount(bool remove) {
    mounted_ = false;
    fs::remove_all(local(GetParam()));
    if (!remove) writeLocal(std::string(GetParam()) + "/written while away.txt", "w");
  }
  void expectInSync(const std::vector<const char*>& rows) {
    for (const char* r : rows) EXPECT_EQ(status(r), SyncStatus::kSynced) << r;
  }

  bool mounted_ = true;
};

TEST_P(UnmountedAtStartTest, NothingUnderItIsTakenAsDeleted) {
  synced("docs/top.txt", "Docs/top.txt", "t");
  synced("docs/disk", "Docs/disk", "", true);
  synced("docs/disk/a.txt", "Docs/disk/a.txt", "a");
  synced("docs/disk/sub", "Docs/disk/sub", "", true);
  synced("docs/disk/sub/b.txt", "Docs/disk/sub/b.txt", "b");
  const std::vector<const char*> below = {"docs/disk/a.txt", "docs/disk/sub",
                                          "docs/disk/sub/b.txt"};
  playDevices();
  m_->scandel();

  // Only a link's folder is never taken away: the engine unlinks it then.
  const bool root = std::string(GetParam()) == "Docs";
  for (const bool remove : root ? std::vector<bool>{false} : std::vector<bool>{false, true}) {
    SCOPED_TRACE(remove ? "taken away" : "left with a file in it");
    unmount(remove);
    restart();
    m_->scandel();
    m_->mark_file_delete("docs/disk/sub");
    expectInSync(below);
    if (!root) {
      EXPECT_EQ(status("docs/top.txt"), SyncStatus::kSynced);
    }
  }

  // Back, and a file deleted on it is a deletion.
  mounted_ = true;
  if (root) writeLocal("Docs/top.txt", "t");
  writeLocal("Docs/disk/sub/b.txt", "b");
  restart();
  m_->scandel();
  EXPECT_EQ(status("docs/disk/a.txt"), SyncStatus::kDeletedLocally);
  expectInSync({"docs/disk/sub", "docs/disk/sub/b.txt"});

  // Unlinked, nothing is remembered of it.
  m_->remove_link("docs");
  EXPECT_TRUE(m_->syncdb().get_mountpoints_over(path("Docs/disk/sub")).empty());
}

INSTANTIATE_TEST_SUITE_P(BelowOrAtTheLink, UnmountedAtStartTest,
                         testing::Values("Docs/disk", "Docs"));

// The synced c.txt is gone while the client was away (or its events were
// lost) and C.txt stands beside where it was: a twin, unless it is the
// row's file under a new letter case (its size and time as recorded). A
// twin is never taken for the row's item; the row's spelling is deleted as
// an event would have it, and the twin stays here alone.
TEST_F(LocalScanTest, AFullScanTellsATwinBesideADeletionFromALetterCaseRename) {
  const struct {
    const char* name;
    const char* twin;   // the bytes at C.txt; "" for c.txt renamed there
    int64_t timeShift;  // of C.txt against the row's time
  } cases[] = {
      {"other content", "the twin's own words", 0},
      {"same size, other time", "mind", 10},
      {"renamed while away", "", 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string lower = "c" + std::to_string(i) + ".txt";
    const std::string upper = "C" + std::to_string(i) + ".txt";
    const SyncFileItem item = synced("docs/" + lower, "Docs/" + lower, "mine");
    const bool renamed = *c.twin == '\0';
    if (renamed) {
      fs::rename(local("Docs/" + lower), local("Docs/" + upper));
    } else {
      writeLocal("Docs/" + upper, c.twin);
      removeLocal("Docs/" + lower);
    }
    Util::setfilemodifytime(path("Docs/" + upper), item.ullLastTime + c.timeShift);
    const std::string here = readLocal("Docs/" + upper);
    m_->scanlinkAndMarkDeleted();
    if (!renamed) {
      EXPECT_EQ(row("docs/" + lower).strWebPath, "docs/" + lower);
      EXPECT_EQ(status("docs/" + lower), SyncStatus::kDeletedLocally);
      EXPECT_FALSE(uploadQueued("docs/" + lower));
    }
    m_->commit();

    EXPECT_EQ(readLocal("Docs/" + upper), here);
    EXPECT_FALSE(fs::exists(local("Docs/" + lower)));
    const test::Tree server = serverTree("docs");
    EXPECT_EQ(server.count(lower), 0U);
    if (renamed) {
      EXPECT_EQ(row("docs/" + lower).strWebPath, "docs/" + upper);
      EXPECT_EQ(status("docs/" + upper), SyncStatus::kSynced);
      ASSERT_EQ(server.count(upper), 1U);
      EXPECT_EQ(server.at(upper).filehash, sha1HexDigest("mine"));
    } else {
      EXPECT_EQ(server.count(upper), 0U);
    }
  }
}

// The same for a synced folder f gone while the client was away, with F
// beside it: a twin (its own items, another time) stays here alone and the
// row's spelling is deleted with all it held; f itself under a new letter
// case (its time as recorded, or one of its items) goes up as a rename.
// Once the deletion is through, the twin goes up as a folder of its own.
TEST_F(LocalScanTest, AFullScanTellsATwinFolderBesideADeletionFromALetterCaseRename) {
  const struct {
    const char* name;
    bool renamed;   // F is f renamed, else a folder of its own
    bool touched;   // F got a new file and another time
  } cases[] = {
      {"twin of its own", false, true},
      {"renamed while away", true, false},
      {"renamed and added to while away", true, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string lower = "f" + std::to_string(i);
    const std::string upper = "F" + std::to_string(i);
    synced("docs/" + lower, "Docs/" + lower, "", true);
    synced("docs/" + lower + "/x.txt", "Docs/" + lower + "/x.txt", "mine");
    const uint64_t recorded = Util::filemodifytime(path("Docs/" + lower));
    m_->syncdb().update_lasttime("docs/" + lower, recorded);
    if (c.renamed) {
      fs::rename(local("Docs/" + lower), local("Docs/" + upper));
    } else {
      removeLocal("Docs/" + lower);
    }
    if (c.touched) {
      writeLocal("Docs/" + upper + "/y.txt", "the twin's own words");
      Util::setfilemodifytime(path("Docs/" + upper), recorded + 10);
    }
    m_->scanlinkAndMarkDeleted();
    if (!c.renamed) {
      EXPECT_EQ(row("docs/" + lower).strWebPath, "docs/" + lower);
      EXPECT_EQ(status("docs/" + lower), SyncStatus::kDeletedLocally);
      EXPECT_FALSE(uploadQueued("docs/" + upper + "/y.txt"));
    }
    m_->commit();

    EXPECT_FALSE(fs::exists(local("Docs/" + lower)));
    const test::Tree server = serverTree("docs");
    EXPECT_EQ(server.count(lower), 0U);
    EXPECT_EQ(server.count(lower + "/x.txt"), 0U);
    if (c.renamed) {
      EXPECT_EQ(row("docs/" + lower).strWebPath, "docs/" + upper);
      ASSERT_EQ(server.count(upper + "/x.txt"), 1U);
      EXPECT_EQ(server.at(upper + "/x.txt").filehash, sha1HexDigest("mine"));
    } else {
      EXPECT_EQ(server.count(upper), 0U);
      EXPECT_EQ(readLocal("Docs/" + upper + "/y.txt"), "the twin's own words");
      app().setLoginFinish(true);
      UserData::shareUserData().setBTransStart(true);
      test::RealTransferEngine engine(Network::shareNetwork());
      ASSERT_TRUE(engine.drain(clock()));
      const test::Tree after = serverTree("docs");
      ASSERT_EQ(after.count(upper + "/y.txt"), 1U);
      EXPECT_EQ(after.at(upper + "/y.txt").filehash, sha1HexDigest("the twin's own words"));
      EXPECT_EQ(row("docs/" + upper).strWebPath, "docs/" + upper);
    }
  }
}

TEST_F(LocalScanTest, ScanOfOnePathFindsItsLinkExactly) {
  writeLocal("Docs/sub/a.txt", "a");
  writeLocal("Docs/b.txt", "b");
  m_->scanlink("DOCS/sub");
  EXPECT_EQ(status("docs/sub/a.txt"), SyncStatus::kNotFound);
  m_->scanlink("docs/sub");
  EXPECT_EQ(status("docs/sub/a.txt"), SyncStatus::kUploadPending);
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kNotFound);
  m_->scanlink("");
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kNotFound);
  m_->scanlink();
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kUploadPending);
  EXPECT_GE(network().count("SendCallbackAction"), 3U);
}

// Rows of a backup link whose local items are gone stay on the server.
class BackupScanTest : public LocalWorld {
 protected:
  int64_t linkType() const override { return 1; }
};

TEST_F(BackupScanTest, MissingFilesAreKeptOnTheServer) {
  synced("docs/a.txt", "Docs/a.txt", "a");
  synced("docs/b.txt", "Docs/b.txt", "b");
  removeLocal("Docs/a.txt");
  m_->scandel();
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kServerOnly);
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kSynced);
}

// The walk lists a folder once and looks at each entry in turn; a file moved
// out of the link in between (its deletion handled at the walk's pause) is
// left to that handling. Taken for an empty file of no time, its edit still
// waiting went up again from a path that no longer holds it, and in a backup
// link, whose row stays for the server, that upload waited for good.
TEST_F(BackupScanTest, FileGoneBetweenTheListingAndItsLookIsLeftToItsDeletion) {
  constexpr int kFiles = static_cast<int>(LocalScan::kEntriesPerPause) + 1;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    const SyncFileItem item = synced("docs/" + name, "Docs/" + name, "v1");
    m_->syncdb().update_uuidhash(item.strWebPath, "uuid-" + name);
    writeLocal("Docs/" + name, "v2, edited here");
    Util::setfilemodifytime(path("Docs/" + name), item.ullLastTime + 10);
    held([&](SyncManager& m) { return m.eventupdate(path("Docs/" + name)); });
    ASSERT_TRUE(uploadQueued(item.strWebPath)) << name;
  }
  // The one pause comes before the last entry listed: the listing is read
  // again in the same order, as nothing in the folder changed meanwhile.
  const std::vector<std::string> listed = Util::entryNames(path("Docs"));
  ASSERT_EQ(listed.size(), static_cast<size_t>(kFiles));
  const std::string gone = listed.back();
  const SyncFileItem before = row("docs/" + gone);
  const ScanPause::Sleeper counting = ScanPause::setSleeper([&](std::chrono::milliseconds) {
    removeLocal("Docs/" + gone);
    held([&](SyncManager& m) { return m.eventdel(path("Docs/" + gone)); });
  });

  m_->scandir(path("Docs"));
  ScanPause::setSleeper(counting);
  EXPECT_FALSE(uploadQueued("docs/" + gone));
  EXPECT_EQ(row("docs/" + gone).ullLastTime, before.ullLastTime);
  EXPECT_EQ(row("docs/" + gone).ullFileSize, before.ullFileSize);
  EXPECT_EQ(uploads(), static_cast<size_t>(kFiles - 1));
}

// Links stored with type 0: a folder never uploaded is simply forgotten.
class UnsetLinkScanTest : public LocalWorld {
 protected:
  int64_t linkType() const override { return 0; }
};

TEST_F(UnsetLinkScanTest, NeverUploadedFolderIsForgottenWithItsRows) {
  stored("docs/new", SyncStatus::kUploadPending, true);
  stored("docs/new/a.txt", SyncStatus::kUploadPending);
  synced("docs/old.txt", "Docs/old.txt", "o");
  synced("docs/keep.txt", "Docs/keep.txt", "k");
  removeLocal("Docs/old.txt");
  m_->scandel();
  EXPECT_EQ(status("docs/new"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/new/a.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/old.txt"), SyncStatus::kDeletedLocally);
}

}  // namespace
}  // namespace nb
