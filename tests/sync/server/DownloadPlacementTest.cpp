#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "api/models/TransTaskItem.h"
#include "api/session/UserData.h"
#include "stores/cache/SyncCache.h"
#include "stores/syncdb/CacheFolderItem.h"
#include "sync/local/Directoryhandler.h"
#include "sync/server/ServerDecisionWorld.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

class DownloadPlacementTest : public test::ServerDecisionWorld {
 protected:
  void SetUp() override {
    ServerDecisionWorld::SetUp();
    startLinked();
  }

  // The transfer engine's finished temporary file for the row's content.
  std::string finished(const std::string& name, const std::string& bytes) {
    const fs::path temp = home() / "transfer" / name;
    fs::create_directories(temp.parent_path());
    writeLocal(temp.string(), bytes);
    return temp.string();
  }
  static TransTaskItem record(const std::string& path, const std::string& bytes) {
    TransTaskItem task;
    task.nMountid = kMountId;
    task.strWebpath = path;
    task.strFilehash = sha1HexDigest(bytes);
    return task;
  }
  // A row waiting for `server` content, recorded over a local copy at kLocalTime.
  SyncFileItem waitingRow(const std::string& path, const std::string& server, int64_t status) {
    SyncFileItem row = storeRow(path, server, status);
    m().syncdb().update_weblasttime(path, kServerTime);
    return rowOf(path);
  }
};

TEST_F(DownloadPlacementTest, PlacesOnlyOverWhatTheRowRecorded) {
  enum class Local { None, AsRecorded, OlderEdit, NewerEdit };
  struct Case {
    const char* name;
    int64_t rowStatus;
    Local local;
    int64_t parentStatus;  // 0: no parent row
    bool answer;
    bool placed;
    int64_t statusAfter;
    // Queued here: an edit found by the placement goes up whatever its own
    // event does (folded into a rename of the file, it queues nothing).
    bool uploadQueued;
  };
  const Case cases[] = {
      {"nothing local", 2, Local::None, 0, true, true, 3, false},
      {"old copy replaced by a larger version", 2, Local::AsRecorded, 0, true, true, 3, false},
      {"edit recorded meanwhile", 1, Local::NewerEdit, 0, false, false, 1, false},
      {"edit with an older time", 2, Local::OlderEdit, 0, false, false, 1, true},
      {"newer edit not yet recorded", 2, Local::NewerEdit, 0, false, false, 1, true},
      {"removed on the server meanwhile", 6, Local::None, 0, true, false, 6, false},
      {"deleted here meanwhile", 7, Local::None, 0, true, false, 7, false},
      {"parent deleted here", 2, Local::None, 7, true, false, 2, false},
      {"parent removed on the server", 2, Local::None, 6, true, false, 2, false},
  };
  const std::string server = "the server's much larger content";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "d" + std::to_string(n++);
    const std::string path = "docs/" + dir + "/a.txt";
    const std::string relative = "Docs/" + dir + "/a.txt";
    if (c.parentStatus != 0) storeFolderRow("docs/" + dir, c.parentStatus);
    waitingRow(path, server, c.rowStatus);
    if (c.local == Local::AsRecorded) writeLocalAt(relative, "old", kLocalTime);
    if (c.local == Local::OlderEdit) writeLocalAt(relative, "mine", kLocalTime - 1000);
    if (c.local == Local::NewerEdit) writeLocalAt(relative, "mine", kLocalTime + 1000);

    EXPECT_EQ(m().finishdownload(record(path, server), finished(dir, server)), c.answer);

    EXPECT_EQ(rowOf(path).nStatus, c.statusAfter);
    const TransportItem queued = upload(path);
    EXPECT_EQ(queued.nIndex != 0, c.uploadQueued);
    if (c.uploadQueued) {
      EXPECT_EQ(queued.strFullpath, local(relative).string());
    }
    if (c.placed) {
      EXPECT_EQ(readLocal(relative), server);
      EXPECT_EQ(localTime(relative), kServerTime);
      EXPECT_EQ(rowOf(path).ullLastTime, kServerTime);
      EXPECT_FALSE(fs::exists(local(relative + ".nbcopy")));
    } else if (c.local == Local::None) {
      EXPECT_FALSE(localExists(relative));
    } else {
      EXPECT_EQ(readLocal(relative), "mine");
    }
  }
}

// A row that takes up another member's version keeps the local copy's
// time in whole seconds beside that version's size and hash. An edit made
// after that within the same second (a copy whose time ran ahead of the
// clock, or a save right after the last one) reads as no change by the row
// alone; whoever meets it next, the download or the edit's own event or
// the next version's word, must still keep the edit and send it up. An
// untouched copy still takes the download.
TEST_F(DownloadPlacementTest, AnEditWithinTheRecordedSecondIsNeverPlacedOver) {
  enum class Meets { Placement, Event, NextVersion, Scan };
  const struct {
    const char* name;
    Meets meets;
  } meetings[] = {
      {"the placement", Meets::Placement},
      {"its event", Meets::Event},
      {"the next version", Meets::NextVersion},
      {"a scan", Meets::Scan},
  };
  const std::string server = "the other member's version";
  const struct {
    const char* name;
    std::string edit;  // "" for the untouched copy
  } edits[] = {
      {"untouched", ""},
      {"edited", "the user's edit, within the same second"},
      {"edited to the version's size", std::string(server.size(), 'e')},
  };
  int n = 0;
  for (const auto& meeting : meetings) {
    for (const auto& edit : edits) {
      SCOPED_TRACE(std::string(edit.name) + ", met by " + meeting.name);
      const std::string name = "f" + std::to_string(n++) + ".txt";
      const std::string path = "docs/" + name;
      const std::string relative = "Docs/" + name;
      storeRow(path, "old", SyncStatus::kSynced);
      writeLocalAt(relative, "old", kLocalTime);
      SyncFileItem row = rowOf(path);
      m().compare_data(row, entry(path, server), false);
      ASSERT_EQ(rowOf(path).nStatus, SyncStatus::kDownloadPending);
      if (!edit.edit.empty()) {
        writeLocal(relative, edit.edit);
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {static_cast<time_t>(kLocalTime), 500'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, local(relative).c_str(), times, 0), 0);
        ASSERT_EQ(localTime(relative), kLocalTime);
      }
      switch (meeting.meets) {
        case Meets::Placement:
          m().finishdownload(record(path, server), finished(name, server));
          break;
        case Meets::Event: {
          std::lock_guard lock(m());
          m().eventupdate(local(relative).string());
          break;
        }
        case Meets::NextVersion: {
          SyncFileItem waiting = rowOf(path);
          m().compare_data(waiting, entry(path, server + ", newer"), false);
          break;
        }
        case Meets::Scan:
          m().scandir(local("Docs").string());
          break;
      }
      if (edit.edit.empty()) {
        EXPECT_NE(rowOf(path).nStatus, SyncStatus::kUploadPending);
        EXPECT_EQ(upload(path).nIndex, 0);
        if (meeting.meets == Meets::Placement) {
          EXPECT_EQ(readLocal(relative), server);
        }
      } else {
        EXPECT_EQ(rowOf(path).nStatus, SyncStatus::kUploadPending);
        EXPECT_EQ(readLocal(relative), edit.edit);
        if (meeting.meets != Meets::NextVersion) {
          EXPECT_NE(upload(path).nIndex, 0);
        }
      }
    }
  }
}

TEST_F(DownloadPlacementTest, ContentThatIsNotTheRowsIsNeverPlaced) {
  waitingRow("docs/a.txt", "expected", SyncStatus::kDownloadPending);
  writeLocalAt("Docs/a.txt", "old", kLocalTime);
  EXPECT_FALSE(m().finishdownload(record("docs/a.txt", "expected"), finished("a", "truncat")));
  EXPECT_EQ(readLocal("Docs/a.txt"), "old");
  // A newer server version took the row meanwhile: the stale one is dropped.
  EXPECT_TRUE(m().finishdownload(record("docs/a.txt", "stale"), finished("b", "stale")));
  EXPECT_EQ(readLocal("Docs/a.txt"), "old");
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kDownloadPending);
}

// The task's check of the content holds while the file shows the stamp it
// had then: the content is not read again. So that a second read would
// show, the file's bytes are swapped in place for others of the same length
// and its time put back; only a file changed in a way its stamp tells is
// read, and refused.
TEST_F(DownloadPlacementTest, TheTasksCheckHoldsWhileTheFileIsUnchanged) {
  enum class Change { None, Time, Size, Replaced };
  const struct {
    const char* name;
    Change change;
    bool placed;
  } cases[] = {
      {"unchanged", Change::None, true},
      {"touched", Change::Time, false},
      {"grown", Change::Size, false},
      {"replaced by another file", Change::Replaced, false},
  };
  const std::string server = "the server's content";
  const std::string swapped(server.size(), 'x');
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "v" + std::to_string(n++);
    const std::string path = "docs/" + dir + "/a.txt";
    waitingRow(path, server, SyncStatus::kDownloadPending);
    const std::string temp = finished(dir, server);
    TransTaskItem task = record(path, server);
    task.verifiedStamp = fileStampOf(temp);
    ASSERT_TRUE(task.verifiedStamp);
    const auto time = fs::last_write_time(temp);
    if (c.change == Change::Replaced) {
      writeLocal(temp + ".new", swapped);
      fs::rename(temp + ".new", temp);
    } else {
      std::fstream(temp, std::ios::in | std::ios::out | std::ios::binary) << swapped;
    }
    if (c.change == Change::Size) std::ofstream(temp, std::ios::app | std::ios::binary) << "y";
    fs::last_write_time(temp, c.change == Change::Time ? time + std::chrono::seconds(1) : time);

    EXPECT_EQ(m().finishdownload(task, temp), c.placed);
    EXPECT_EQ(localExists("Docs/" + dir + "/a.txt"), c.placed);
    EXPECT_EQ(rowOf(path).nStatus, c.placed ? SyncStatus::kSynced : SyncStatus::kDownloadPending);
  }
}

TEST_F(DownloadPlacementTest, LockHolderDecidesReadOnly) {
  const int64_t me = UserData::shareUserData().userID();
  for (const auto& [name, holder, readOnly] :
       {std::tuple{"other.txt", me + 1, true}, std::tuple{"mine.txt", me, false}}) {
    const std::string path = std::string("docs/") + name;
    waitingRow(path, "x", SyncStatus::kDownloadPending);
    m().syncdb().update_lock(path, 1, holder);
    ASSERT_TRUE(m().finishdownload(record(path, "x"), finished(name, "x")));
    const auto perms = fs::status(local(std::string("Docs/") + name)).permissions();
    EXPECT_EQ((perms & fs::perms::owner_write) == fs::perms::none, readOnly) << name;
  }
}

TEST_F(DownloadPlacementTest, PlacementRefreshesTheParentFolderTime) {
  // In sync, the folder stands here: one gone is a move whose event is on
  // its way, and nothing is placed into it.
  storeFolderRow("docs/sub", SyncStatus::kSynced);
  makeLocalFolder("Docs/sub");
  waitingRow("docs/sub/a.txt", "x", SyncStatus::kDownloadPending);
  ASSERT_TRUE(m().finishdownload(record("docs/sub/a.txt", "x"), finished("a", "x")));
  EXPECT_EQ(rowOf("docs/sub").ullLastTime, localTime("Docs/sub"));
  EXPECT_NE(rowOf("docs/sub").ullLastTime, 0U);
  // The engine's own write is known, so its file event is not an edit.
  EXPECT_TRUE(m().isOwnWrite("docs/sub/a.txt", 1, kServerTime));
  EXPECT_TRUE(m().try_lock());
  m().unlock();
}

// A folder that is a link here is reached through the link, as its path
// reaches it: the file lands in the folder linked to, and the link stays a
// link. A file whose folders are not made yet has them made.
TEST_F(DownloadPlacementTest, FilesLandThroughAFolderLinkAndInFoldersMadeForThem) {
  storeFolderRow("docs/linked", SyncStatus::kSynced);
  makeLocalFolder("Outside/real");
  fs::create_directory_symlink(local("Outside/real"), local("Docs/linked"));
  waitingRow("docs/linked/a.txt", "linked", SyncStatus::kDownloadPending);
  ASSERT_TRUE(m().finishdownload(record("docs/linked/a.txt", "linked"), finished("a", "linked")));
  EXPECT_TRUE(fs::is_symlink(local("Docs/linked")));
  EXPECT_EQ(readLocal("Outside/real/a.txt"), "linked");
  EXPECT_EQ(rowOf("docs/linked/a.txt").nStatus, SyncStatus::kSynced);
  EXPECT_EQ(rowOf("docs/linked/a.txt").ullLastTime, localTime("Outside/real/a.txt"));

  // Folders still coming down: a folder in sync that is missing would be a
  // move on its way, which the placement waits for.
  storeFolderRow("docs/new", SyncStatus::kDownloadPending);
  storeFolderRow("docs/new/deeper", SyncStatus::kDownloadPending);
  waitingRow("docs/new/deeper/b.txt", "made", SyncStatus::kDownloadPending);
  ASSERT_TRUE(m().finishdownload(record("docs/new/deeper/b.txt", "made"), finished("b", "made")));
  EXPECT_EQ(readLocal("Docs/new/deeper/b.txt"), "made");
  EXPECT_EQ(rowOf("docs/new/deeper/b.txt").nStatus, SyncStatus::kSynced);
  EXPECT_EQ(rowOf("docs/new/deeper/b.txt").ullLastTime, kServerTime);
  EXPECT_EQ(rowOf("docs/new/deeper").ullLastTime, localTime("Docs/new/deeper"));
}

// The file event of a placement is known by the placed file's stamp and
// changes nothing; an edit made right after the placement, also one that
// keeps the size, goes up, whether its event comes alone or in a batch.
TEST_F(DownloadPlacementTest, APlacementsEventIsItsEchoAndAnEditRightAfterGoesUp) {
  enum class Edit { None, Appended, SameSize };
  const struct {
    const char* name;
    Edit edit;
  } cases[] = {
      {"as placed", Edit::None},
      {"appended to", Edit::Appended},
      {"same size, a second on", Edit::SameSize},
  };
  const std::string server = "the server's content";
  const auto handler = Directoryhandler::initpath(local("Docs").string());
  handler->AddManager(manager());
  for (const bool batched : {false, true}) {
    std::vector<platform::HandlerItem> batch;
    for (const auto& c : cases) {
      const std::string name = std::string(batched ? "b" : "s") + std::to_string(batch.size() + 1);
      const std::string path = "docs/" + name + ".txt";
      waitingRow(path, server, SyncStatus::kDownloadPending);
      ASSERT_TRUE(m().finishdownload(record(path, server), finished(name, server)));
      const std::string placed = local("Docs/" + name + ".txt").string();
      if (c.edit == Edit::Appended) std::ofstream(placed, std::ios::app) << ", edited";
      if (c.edit == Edit::SameSize) {
        std::fstream(placed, std::ios::in | std::ios::out | std::ios::binary) << "THE";
        Util::setfilemodifytime(placed, kServerTime + 1);
      }
      platform::HandlerItem moved;
      moved.path = placed;
      moved.bRename = true;
      moved.itemid = 4 * static_cast<int64_t>(batch.size() + 1);
      batch.push_back(moved);
      if (!batched) {
        handler->_SCEventsCallBack({moved});
        handler->waitUntilIdle();
      }
    }
    if (batched) {
      handler->_SCEventsCallBack(batch);
      handler->waitUntilIdle();
    }
    for (std::size_t n = 0; n < batch.size(); ++n) {
      SCOPED_TRACE(std::string(cases[n].name) + (batched ? ", in a batch" : ", alone"));
      const bool edited = cases[n].edit != Edit::None;
      const std::string path =
          "docs/" + std::string(batched ? "b" : "s") + std::to_string(n + 1) + ".txt";
      EXPECT_EQ(rowOf(path).nStatus, edited ? SyncStatus::kUploadPending : SyncStatus::kSynced);
      EXPECT_EQ(upload(path).nIndex != 0, edited);
    }
  }
  handler->stopMonitoring();
}

// What the folder watcher saw of the file at `path` when it read an event.
platform::SeenFile seenAt(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_dev)};
}

// The watcher's look at the file when it read the event tells the echo of
// a placement without another look; one taken before the placement set the
// file's times is told by a look now. An edit seen in that look, or made
// after it and come with an event of its own, goes up.
TEST_F(DownloadPlacementTest, ThePlacementsEchoIsToldByWhatTheWatcherSaw) {
  enum class Seen { AsPlaced, BeforeItsTimes, Edited, AsPlacedThenEdited };
  const struct {
    const char* name;
    Seen seen;
    bool edited;
  } cases[] = {
      {"seen as placed", Seen::AsPlaced, false},
      {"seen before its times were set", Seen::BeforeItsTimes, false},
      {"seen edited", Seen::Edited, true},
      {"seen as placed, edited after with an event of its own", Seen::AsPlacedThenEdited, true},
  };
  const std::string server = "the server's content";
  const auto handler = Directoryhandler::initpath(local("Docs").string());
  handler->AddManager(manager());
  std::vector<platform::HandlerItem> batch;
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const std::string path = "docs/w" + std::to_string(n) + ".txt";
    waitingRow(path, server, SyncStatus::kDownloadPending);
    ASSERT_TRUE(m().finishdownload(record(path, server), finished("w" + std::to_string(n), server)));
    const std::string placed = local("Docs/w" + std::to_string(n) + ".txt").string();
    platform::HandlerItem moved;
    moved.path = placed;
    moved.bRename = true;
    moved.itemid = 4 * static_cast<int64_t>(batch.size() + 1);
    moved.seen = seenAt(placed);
    if (cases[n].seen == Seen::BeforeItsTimes) moved.seen->modifiedNs -= 1'000'000'000;
    if (cases[n].edited) std::ofstream(placed, std::ios::app) << ", edited";
    if (cases[n].seen == Seen::Edited) moved.seen = seenAt(placed);
    batch.push_back(moved);
    if (cases[n].seen == Seen::AsPlacedThenEdited) {
      platform::HandlerItem edit;
      edit.path = placed;
      edit.bModify = true;
      edit.itemid = 4 * static_cast<int64_t>(batch.size() + 1);
      edit.seen = seenAt(placed);
      batch.push_back(edit);
    }
  }
  handler->_SCEventsCallBack(batch);
  handler->waitUntilIdle();
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(cases[n].name);
    const std::string path = "docs/w" + std::to_string(n) + ".txt";
    EXPECT_EQ(rowOf(path).nStatus,
              cases[n].edited ? SyncStatus::kUploadPending : SyncStatus::kSynced);
    EXPECT_EQ(upload(path).nIndex != 0, cases[n].edited);
  }
  handler->stopMonitoring();
}

// A download into a cache-mode folder ends in the content cache only: the
// row becomes in sync only when the cache kept the copy, and a deletion
// decided while it travelled stands.
TEST_F(DownloadPlacementTest, CacheModeDownloadFollowsTheRowAndTheCache) {
  const fs::path content = home() / "content";
  fs::create_directories(content);
  m().cachefolder().addNode(CacheFolderItem{"cached", content.string()});
  struct Case {
    const char* name;
    int64_t rowStatus;
    bool refusedBySize;
    bool answer;
    int64_t statusAfter;
    bool kept;
  };
  const Case cases[] = {
      {"waiting", SyncStatus::kDownloadPending, false, true, SyncStatus::kSynced, true},
      {"removed on the server meanwhile", SyncStatus::kRemovedOnServer, false, true,
       SyncStatus::kRemovedOnServer, false},
      {"deleted here meanwhile", SyncStatus::kDeletedLocally, false, true,
       SyncStatus::kDeletedLocally, false},
      {"too large for the cache", SyncStatus::kDownloadPending, true, false,
       SyncStatus::kDownloadPending, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "c" + std::to_string(n++);
    const std::string bytes = "cached content " + name;
    const std::string path = "cached/" + name + ".bin";
    storeRow(path, bytes, c.rowStatus);
    const std::string temp = finished(name, bytes);
    if (c.refusedBySize) fs::resize_file(temp, kCacheMaxFileSize);
    EXPECT_EQ(m().finishdownload(record(path, bytes), temp), c.answer);
    EXPECT_EQ(rowOf(path).nStatus, c.statusAfter);
    const std::string hash = sha1HexDigest(bytes);
    EXPECT_EQ(fs::exists(content / hash.substr(0, 2) / hash), c.kept);
  }
}

TEST_F(DownloadPlacementTest, NoRowMeansNothingMoreToDo) {
  EXPECT_TRUE(m().finishdownload(record("docs/none.txt", "x"), finished("n", "x")));
  EXPECT_FALSE(localExists("Docs/none.txt"));
}

}  // namespace
}  // namespace nb
