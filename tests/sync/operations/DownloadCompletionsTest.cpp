// What one verified download completes: every record waiting for its
// content, in the sync store, on disk and in the transfer cache.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "api/session/UserData.h"
#include "foundation/util/FileStamp.h"
#include "stores/cache/SyncCache.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/server/ServerDecisionWorld.h"

namespace nb::test {
namespace {

class DownloadCompletionsTest : public ServerDecisionWorld {
 protected:
  void SetUp() override {
    ServerDecisionWorld::SetUp();
    startLinked();
  }

  // The downloaded content where a download task leaves it.
  static std::string tempWith(const std::string& bytes) {
    const std::string folder = UserData::shareUserData().getranscache();
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/down_" + sha1HexDigest(bytes);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  TransTaskItem taskFor(const std::string& path, const std::string& bytes) {
    const TransportItem record = download(path);
    TransTaskItem task;
    task.nIndex = record.nIndex;
    task.nMountid = kMountId;
    task.strWebpath = path;
    task.strSavepath = record.strFullpath;
    task.strFilehash = record.strFilehash;
    task.ullFilesize = record.ullFilesize;
    task.bSync = record.bSync;
    task.nStatus = kTransFinished;
    task.strTemppath = tempWith(bytes);
    return task;
  }
  static int64_t statusOf(const TransportItem& record) {
    return TransPortDB::shareTransPortDB().Get_Download(kMountId, record.strWebpath).nStatus;
  }
};

TEST_F(DownloadCompletionsTest, OneDownloadCompletesEveryRecordOfItsContent) {
  const SyncFileItem row = storeRow("docs/a.txt", "shared", SyncStatus::kDownloadPending);
  storeRow("docs/b.txt", "shared", SyncStatus::kServerOnly);
  m().ADD_Download(row, local("Docs/a.txt").string(), true, 0);
  const std::string saved = (home() / "Saved" / "b.txt").string();
  m().ADD_Download(rowOf("docs/b.txt"), saved, false, 0);
  const TransTaskItem task = taskFor("docs/a.txt", "shared");

  m().DownloadFinish(task);

  EXPECT_EQ(readLocal("Docs/a.txt"), "shared");
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kSynced);
  EXPECT_EQ(readLocal(saved), "shared");
  EXPECT_EQ(statusOf(download("docs/a.txt")), kTransFinished);
  EXPECT_EQ(statusOf(download("docs/b.txt")), kTransFinished);
  EXPECT_FALSE(std::filesystem::exists(task.strTemppath));
  EXPECT_FALSE(std::filesystem::exists(task.strTemppath + "_ok"));
}

// The content is read for its hash once, by the task: its check holds for
// the placement while the file shows the stamp it had then. So that a
// second read would show, the bytes are swapped in place for others of the
// same length and the file's time put back: the trusted check places them.
TEST_F(DownloadCompletionsTest, ThePlacementTrustsTheTasksCheck) {
  const SyncFileItem row = storeRow("docs/a.txt", "shared", SyncStatus::kDownloadPending);
  m().ADD_Download(row, local("Docs/a.txt").string(), true, 0);
  TransTaskItem task = taskFor("docs/a.txt", "shared");
  task.verifiedStamp = fileStampOf(task.strTemppath);
  ASSERT_TRUE(task.verifiedStamp);
  const auto time = std::filesystem::last_write_time(task.strTemppath);
  std::fstream(task.strTemppath, std::ios::in | std::ios::out | std::ios::binary) << "SHARED";
  std::filesystem::last_write_time(task.strTemppath, time);

  m().DownloadFinish(task);

  EXPECT_EQ(readLocal("Docs/a.txt"), "SHARED");
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kSynced);
}

// The one record of a content takes the task's file itself: it is renamed
// into place, not copied, once the content cache holds its copy. A second
// record of the same content needs the file after the first is placed, so
// each gets a copy and the task's file stays where it was until the end.
TEST_F(DownloadCompletionsTest, TheOnlyRecordOfAContentTakesTheTasksFile) {
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "two records" : "one record");
    const std::string name = second ? "b" : "a";
    const std::string content = "server " + name;
    const SyncFileItem row =
        storeRow("docs/" + name + ".txt", content, SyncStatus::kDownloadPending);
    m().ADD_Download(row, local("Docs/" + name + ".txt").string(), true, 0);
    if (second) {
      const SyncFileItem twin = storeRow("docs/twin.txt", content, SyncStatus::kDownloadPending);
      m().ADD_Download(twin, local("Docs/twin.txt").string(), true, 0);
    }
    const TransTaskItem task = taskFor("docs/" + name + ".txt", content);
    struct stat before {};
    ASSERT_EQ(::stat(task.strTemppath.c_str(), &before), 0);

    m().DownloadFinish(task);

    EXPECT_EQ(readLocal("Docs/" + name + ".txt"), content);
    EXPECT_EQ(rowOf("docs/" + name + ".txt").nStatus, SyncStatus::kSynced);
    struct stat placed {};
    ASSERT_EQ(::stat(local("Docs/" + name + ".txt").c_str(), &placed), 0);
    EXPECT_EQ(placed.st_ino == before.st_ino, !second) << "renamed into place, not copied";
    EXPECT_EQ(placed.st_mode, before.st_mode);
    if (second) {
      EXPECT_EQ(readLocal("Docs/twin.txt"), content);
      EXPECT_EQ(rowOf("docs/twin.txt").nStatus, SyncStatus::kSynced);
    }
    EXPECT_FALSE(std::filesystem::exists(task.strTemppath));
    EXPECT_FALSE(std::filesystem::exists(task.strTemppath + "_ok"));
    // The cache read the content before it moved.
    const std::string cached =
        SyncCache::shareSyncCache().getFullPathByFileHash(sha1HexDigest(content));
    EXPECT_FALSE(cached.empty());
    EXPECT_TRUE(std::filesystem::exists(cached));
  }
}

TEST_F(DownloadCompletionsTest, ASavedCopyNeverReplacesAFolder) {
  const SyncFileItem row = storeRow("docs/a.txt", "shared", SyncStatus::kDownloadPending);
  storeRow("docs/b.txt", "shared", SyncStatus::kServerOnly);
  m().ADD_Download(row, local("Docs/a.txt").string(), true, 0);
  const std::string saved = (home() / "Saved" / "b.txt").string();
  writeLocal(saved + "/mine.txt", "the user's own file");
  m().ADD_Download(rowOf("docs/b.txt"), saved, false, 0);
  const TransTaskItem task = taskFor("docs/a.txt", "shared");

  m().DownloadFinish(task);

  EXPECT_EQ(readLocal(saved + "/mine.txt"), "the user's own file");
  const TransportItem refused = download("docs/b.txt");
  EXPECT_EQ(refused.nStatus, kTransFailed);
  EXPECT_EQ(refused.nError, kTransTargetTaken);
  EXPECT_EQ(refused.strError, transTargetTakenText(saved, true));
  EXPECT_EQ(readLocal("Docs/a.txt"), "shared") << "the other record is placed as before";
}

TEST_F(DownloadCompletionsTest, ContentNotPlacedIsKeptWholeOnlyWhileARecordWaitsForIt) {
  for (const bool recordLeft : {true, false}) {
    SCOPED_TRACE(recordLeft ? "a record left" : "no record left");
    const std::string name = recordLeft ? "a" : "c";
    const std::string content = "server " + name;
    // The user edited the file meanwhile: the row waits for its upload.
    const SyncFileItem row =
        storeRow("docs/" + name + ".txt", content, SyncStatus::kDownloadPending);
    m().ADD_Download(row, local("Docs/" + name + ".txt").string(), true, 0);
    m().syncdb().update_status("docs/" + name + ".txt", SyncStatus::kUploadPending);
    writeLocal("Docs/" + name + ".txt", "mine");
    if (recordLeft) {
      // A saved copy whose folder is a file: its record stays unfinished.
      storeRow("docs/b.txt", content, SyncStatus::kServerOnly);
      writeLocal((home() / "blocker").string(), "a file");
      m().ADD_Download(rowOf("docs/b.txt"), (home() / "blocker" / "b.txt").string(), false, 0);
    }
    const TransTaskItem task = taskFor("docs/" + name + ".txt", content);

    m().DownloadFinish(task);

    EXPECT_EQ(readLocal("Docs/" + name + ".txt"), "mine");
    EXPECT_FALSE(std::filesystem::exists(task.strTemppath));
    EXPECT_EQ(std::filesystem::exists(task.strTemppath + "_ok"), recordLeft);
  }
}

// Found by the random runs (seed 56001): content found at hand completes
// its download as in sync only while the row still waits for that content.
// Once the server's newer version had reached the row, the older content
// here passed for it; that version never came down, and the rename that
// followed sent the older content up over it.
TEST_F(DownloadCompletionsTest, ContentAtHandCompletesTheRowOnlyWhileItWaitsForThatContent) {
  for (const bool newerSince : {false, true}) {
    SCOPED_TRACE(newerSince ? "a newer version since" : "the same version");
    const std::string path = newerSince ? "docs/n.txt" : "docs/s.txt";
    const SyncFileItem row = storeRow(path, "older", SyncStatus::kDownloadPending);
    m().ADD_Download(row, local("Docs/" + row.strWebPath.substr(5)).string(), true, 0);
    writeLocal("Docs/" + row.strWebPath.substr(5), "older");
    const TransTaskItem task = taskFor(path, "older");
    if (newerSince) m().syncdb().update_filehashandfilesize(path, sha1HexDigest("newer!"), 6);

    m().DownloadFinishOutFile(task);

    const SyncFileItem after = rowOf(path);
    EXPECT_EQ(after.nStatus, newerSince ? SyncStatus::kDownloadPending : SyncStatus::kSynced);
    EXPECT_EQ(after.strFileHash, sha1HexDigest(newerSince ? "newer!" : "older"));
    // The newer version still comes down.
    const TransportItem record = download(path);
    EXPECT_EQ(record.nStatus == kTransFinished, !newerSince);
    if (newerSince) {
      EXPECT_EQ(record.strFilehash, sha1HexDigest("newer!"));
    }
  }
}

// Content found at hand commits its row only while the row still waits for
// it: a deletion (here or on the server) or an edit here recorded while the
// copy was made stands. Committed in sync, the deleted item's row came back
// and the edit never went up.
TEST_F(DownloadCompletionsTest, ContentAtHandLeavesARowDecidedOtherwiseMeanwhile) {
  for (const int64_t status : {SyncStatus::kUploadPending, SyncStatus::kReupload,
                               SyncStatus::kDeletedLocally, SyncStatus::kRemovedOnServer}) {
    SCOPED_TRACE(status);
    const std::string name = "m" + std::to_string(status) + ".txt";
    const SyncFileItem row = storeRow("docs/" + name, "same", SyncStatus::kDownloadPending);
    m().ADD_Download(row, local("Docs/" + name).string(), true, 0);
    writeLocal("Docs/" + name, "same");
    const TransTaskItem task = taskFor(row.strWebPath, "same");
    m().syncdb().update_status(row.strWebPath, status);

    m().DownloadFinishOutFile(task);

    EXPECT_EQ(rowOf(row.strWebPath).nStatus, status);
    EXPECT_EQ(statusOf(download(row.strWebPath)), kTransFinished);
  }
}

// An entry the feed told of inside folders it never told of itself got
// rows made for those folders, marked as kept on the server only. Once the
// entry is placed (fetched, or found at hand as a folder is), the folders
// stand here too: left at that mark, a folder deleted here stayed on the
// server.
TEST_F(DownloadCompletionsTest, FoldersMadeOnlyToHoldAnEntryAreInSyncOnceItIsPlaced) {
  for (const bool fetched : {true, false}) {
    SCOPED_TRACE(fetched ? "a fetched file" : "a folder made here");
    const std::string top = fetched ? "docs/f" : "docs/g";
    const std::string path = top + "/in/item";
    const SyncFileItem row = fetched ? storeRow(path, "content", SyncStatus::kDownloadPending)
                                     : storeFolderRow(path, SyncStatus::kDownloadPending);
    ASSERT_EQ(rowOf(top).nStatus, SyncStatus::kServerOnly);
    ASSERT_EQ(rowOf(top + "/in").nStatus, SyncStatus::kServerOnly);
    const std::string at = local("Docs/" + path.substr(5)).string();
    m().ADD_Download(row, at, true, 0);
    TransTaskItem task = taskFor(path, "content");

    if (fetched) {
      m().DownloadFinish(task);
    } else {
      std::filesystem::create_directories(at);
      task.bDir = true;
      task.strFilehash.clear();
      m().DownloadFinishOutFile(task);
    }

    EXPECT_EQ(rowOf(path).nStatus, SyncStatus::kSynced);
    EXPECT_EQ(rowOf(top + "/in").nStatus, SyncStatus::kSynced);
    EXPECT_EQ(rowOf(top).nStatus, SyncStatus::kSynced);
  }
}

TEST_F(DownloadCompletionsTest, ADownloadToOpenIsRecordedInTheOpenedFilesHistory) {
  const SyncFileItem row = storeRow("docs/o.txt", "open", SyncStatus::kServerOnly);
  const std::string opened = (home() / "Opened" / "o.txt").string();
  std::filesystem::create_directories(home() / "Opened");
  std::ofstream(opened) << "open";
  m().ADD_Download(row, opened, false, 1);
  OpenTransportItem entry;
  entry.nMountid = kMountId;
  entry.strWebpath = "docs/o.txt";
  entry.strFullpath = opened;
  TransPortDB::shareTransPortDB().AddOpenHistory(entry);
  TransTaskItem task = taskFor("docs/o.txt", "open");
  task.nExpand = 1;
  m().DownloadFinishOutFile(task);
  const OpenTransportItem history = TransPortDB::shareTransPortDB().CheckOpenHistory(opened);
  EXPECT_EQ(statusOf(download("docs/o.txt")), kTransFinished);
  EXPECT_EQ(history.ullFilesize, 4u);
  EXPECT_EQ(history.ullLast, Util::filemodifytime(opened));
}

}  // namespace
}  // namespace nb::test
