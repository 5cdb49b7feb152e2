#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "api/models/TransTaskItem.h"
#include "sync/server/ServerDecisionWorld.h"

namespace nb {
namespace {

class LocalComparisonTest : public test::ServerDecisionWorld {
 protected:
  void SetUp() override {
    ServerDecisionWorld::SetUp();
    linkFolder("back", "Back", 1);
    startLinked();
  }
};

TEST_F(LocalComparisonTest, CompareFileSettlesOrMarksForUpload) {
  struct Case {
    const char* name;
    int64_t rowStatus;
    const char* localBytes;
    uint64_t localTime;
    bool check;
    bool answer;
    int64_t status;
  };
  const Case cases[] = {
      {"as recorded", 3, "old", kLocalTime, false, true, 3},
      {"deleted here, back unchanged", 7, "old", kLocalTime, false, false, 1},
      {"edited", 3, "edited!", kLocalTime + 9, false, false, 1},
      {"download pending, same content", 2, "old", kLocalTime + 9, true, true, 3},
      {"download pending, other content", 2, "other", kLocalTime + 9, true, false, 2},
      {"download pending, no check", 2, "other", kLocalTime + 9, false, false, 2},
      // The row's size and time are the server's, which a local file may share.
      {"download pending, same size and time, same content", 2, "old", kLocalTime, true, true, 3},
      {"download pending, same size and time, other content", 2, "new", kLocalTime, true, false,
       2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "f" + std::to_string(n++) + ".txt";
    SyncFileItem row = storeRow("docs/" + name, "old", c.rowStatus);
    writeLocalAt("Docs/" + name, c.localBytes, c.localTime);
    EXPECT_EQ(m().compare_file(local("Docs/" + name), row, c.check, true), c.answer);
    EXPECT_EQ(rowOf("docs/" + name).nStatus, c.status);
    EXPECT_EQ(row.nStatus, c.status);
  }
  // A row waiting for download keeps the server's size but follows the
  // local time, so the download does not take the copy for an edit.
  EXPECT_EQ(rowOf("docs/f4.txt").ullLastTime, kLocalTime + 9);
  // Same content: the local file takes the row's times.
  EXPECT_EQ(localTime("Docs/f3.txt"), kLocalTime);
  // Nothing local: no match, nothing stored.
  SyncFileItem none = rowOf("docs/f0.txt");
  EXPECT_FALSE(m().compare_file(local("Docs/none.txt"), none, false, true));
  EXPECT_EQ(rowOf("docs/f0.txt").nStatus, SyncStatus::kSynced);
}

TEST_F(LocalComparisonTest, LocalFolderForAFolderRowWaitingForDownloadIsInSync) {
  SyncFileItem row = storeFolderRow("docs/sub", SyncStatus::kDownloadPending);
  makeLocalFolder("Docs/sub");
  EXPECT_TRUE(m().compare_file(local("Docs/sub"), row, false, true));
  EXPECT_EQ(rowOf("docs/sub").nStatus, SyncStatus::kSynced);
}

TEST_F(LocalComparisonTest, OverwriteTakesTheServerVersionUnlessTheContentIsAlreadyHere) {
  m().overwrite().addNode("docs");
  // Edited locally, but to exactly what the server now holds: in sync.
  storeRow("docs/same.txt", "old", SyncStatus::kSynced);
  writeLocalAt("Docs/same.txt", "new", kLocalTime + 5);
  SyncFileItem same = rowOf("docs/same.txt");
  m().compare_data(same, entry("docs/same.txt", "new"), false);
  EXPECT_EQ(rowOf("docs/same.txt").nStatus, SyncStatus::kSynced);
  EXPECT_EQ(rowOf("docs/same.txt").strFileHash, sha1HexDigest("new"));
  EXPECT_EQ(localTime("Docs/same.txt"), kServerTime);

  storeRow("docs/other.txt", "old", SyncStatus::kSynced);
  writeLocalAt("Docs/other.txt", "mine", kLocalTime + 5);
  SyncFileItem other = rowOf("docs/other.txt");
  m().compare_data(other, entry("docs/other.txt", "new"), false);
  EXPECT_EQ(rowOf("docs/other.txt").nStatus, SyncStatus::kDownloadPending);
  EXPECT_EQ(rowOf("docs/other.txt").ullLastTime, kLocalTime + 5);
}

TEST_F(LocalComparisonTest, BackupLinkOnlyRecordsTheServer) {
  for (const char* bytes : {"old", "edited!"}) {
    const std::string path = std::string("back/") + (bytes[0] == 'o' ? "a.txt" : "b.txt");
    storeRow(path, "old", SyncStatus::kSynced);
    writeLocalAt("Back/" + path.substr(5), bytes, kLocalTime + (bytes[0] == 'o' ? 0 : 3));
    SyncFileItem row = rowOf(path);
    m().compare_data(row, entry(path, "server"), false);
    const SyncFileItem stored = rowOf(path);
    EXPECT_EQ(stored.nStatus, SyncStatus::kServerOnly) << path;
    EXPECT_EQ(stored.strFileHash, sha1HexDigest("server")) << path;
    EXPECT_EQ(stored.ullLastTime, kServerTime) << path;
    EXPECT_EQ(readLocal("Back/" + path.substr(5)), bytes);
  }
}

// Found by the random runs (seed 62374): the feed told of our first upload
// of a backed-up file after its second one had settled the row, so the row
// took the first one's content as the server's alone; the feed's word of
// the second one, which the file here holds, left it so. Renamed here, the
// file then went up as new and the server kept it at the old name too.
TEST_F(LocalComparisonTest, BackupFileHoldingTheVersionToldOfIsBackInSync) {
  storeRow("back/a.txt", "second", SyncStatus::kSynced, kServerTime);
  writeLocalAt("Back/a.txt", "second", kServerTime);
  SyncFileItem row = rowOf("back/a.txt");
  m().compare_data(row, entry("back/a.txt", "first, longer"), false);
  ASSERT_EQ(rowOf("back/a.txt").nStatus, SyncStatus::kServerOnly);
  row = rowOf("back/a.txt");
  m().compare_data(row, entry("back/a.txt", "second"), false);
  EXPECT_EQ(rowOf("back/a.txt").nStatus, SyncStatus::kSynced);
  EXPECT_EQ(rowOf("back/a.txt").strFileHash, sha1HexDigest("second"));
  EXPECT_EQ(upload("back/a.txt").nIndex, 0);

  // Another size or another time is another file: the server's stays its own.
  struct Case {
    const char* name;
    const char* localBytes;
    uint64_t localTime;
  };
  const Case others[] = {
      {"same size, another time", "second", kServerTime + 1},
      {"same time, another size", "second!", kServerTime},
  };
  int n = 0;
  for (const Case& c : others) {
    SCOPED_TRACE(c.name);
    const std::string name = "o" + std::to_string(n++) + ".txt";
    storeRow("back/" + name, "first, longer", SyncStatus::kServerOnly, kServerTime);
    writeLocalAt("Back/" + name, c.localBytes, c.localTime);
    row = rowOf("back/" + name);
    m().compare_data(row, entry("back/" + name, "second"), false);
    EXPECT_EQ(rowOf("back/" + name).nStatus, SyncStatus::kServerOnly);
    EXPECT_EQ(rowOf("back/" + name).strFileHash, sha1HexDigest("second"));
    EXPECT_EQ(readLocal("Back/" + name), c.localBytes);
  }
}

TEST_F(LocalComparisonTest, DownloadPendingRowEditedWithTheSameTimeKeepsWaiting) {
  // B2: the size differs but the time is the one recorded.
  storeRow("docs/b2.txt", "old", SyncStatus::kDownloadPending);
  writeLocalAt("Docs/b2.txt", "longer", kLocalTime);
  SyncFileItem row = rowOf("docs/b2.txt");
  m().compare_data(row, entry("docs/b2.txt", "server"), false);
  EXPECT_EQ(rowOf("docs/b2.txt").nStatus, SyncStatus::kDownloadPending);
  EXPECT_EQ(rowOf("docs/b2.txt").strFileHash, sha1HexDigest("server"));
}

// Found by the random runs: one comparison met our own upload coming back
// (the file takes the server's times) and then another member's newer
// version (the row takes its size and waits for the download). The file
// event of the times set, handled after both, read as a local edit and sent
// the old content up over that version.
TEST_F(LocalComparisonTest, TheEventOfTimesSetHereIsTheEnginesOwn) {
  storeRow("docs/a.txt", "mine", SyncStatus::kSynced);
  writeLocalAt("Docs/a.txt", "mine", kLocalTime);
  SyncFileItem row = rowOf("docs/a.txt");
  m().compare_data(row, entry("docs/a.txt", "mine"), false);
  ASSERT_EQ(localTime("Docs/a.txt"), kServerTime);
  row = rowOf("docs/a.txt");
  m().compare_data(row, entry("docs/a.txt", "theirs, longer", kServerTime + 5), false);
  ASSERT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kDownloadPending);

  {
    std::lock_guard hold(m());
    EXPECT_TRUE(m().eventupdate(local("Docs/a.txt").string()));
  }
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kDownloadPending);
  EXPECT_EQ(rowOf("docs/a.txt").strFileHash, sha1HexDigest("theirs, longer"));
  EXPECT_EQ(upload("docs/a.txt").nIndex, 0);
}

// Found by the random runs (seed 33251): an edit within the second of the
// copy whose upload had begun was taken in by a scan, which gave the row the
// edit's size and time but left it the sent copy's hash. Our upload's echo
// then read as the file in sync, and another member's newer version came
// down over the edit.
TEST_F(LocalComparisonTest, AnEditTheRowTookInIsNeverTakenForTheCopySentBefore) {
  storeRow("docs/a.txt", "sent", SyncStatus::kUploadPending);
  writeLocalAt("Docs/a.txt", "edited, longer", kLocalTime);
  SyncFileItem row = rowOf("docs/a.txt");
  EXPECT_FALSE(m().compare_file(local("Docs/a.txt").string(), row, false, true));
  EXPECT_TRUE(rowOf("docs/a.txt").strFileHash.empty());

  row = rowOf("docs/a.txt");
  m().compare_data(row, entry("docs/a.txt", "sent"), false);
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kUploadPending);
  row = rowOf("docs/a.txt");
  m().compare_data(row, entry("docs/a.txt", "theirs", kServerTime + 5), false);
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kUploadPending);
  EXPECT_EQ(download("docs/a.txt").nIndex, 0);
  EXPECT_EQ(readLocal("Docs/a.txt"), "edited, longer");
}

// Found by the random runs (seed 122916, under load): the user renamed a
// file whose row still awaited the download of another member's version,
// so the rename waited, and their next version was told of meanwhile. The
// row kept the version awaited; its download, still under way, then landed
// at the name the file had left as in sync, and the newer version, told of
// already, never came down.
TEST_F(LocalComparisonTest, ANewerVersionReplacesTheOneAwaitedWhileTheFilesRenameWaits) {
  storeRow("docs/d.txt", "theirs", SyncStatus::kDownloadPending);
  writeLocalAt("Docs/a.txt", "mine", kLocalTime);
  {
    std::lock_guard hold(m());
    m().eventrename(local("Docs/d.txt").string(), local("Docs/a.txt").string(), true);
  }
  ASSERT_TRUE(m().check_movelist(local("Docs/d.txt").string()));

  ASSERT_TRUE(m().receive_add(entry("docs/d.txt", "theirs, later", kServerTime + 5), nullptr,
                              true, false));

  const std::string later = sha1HexDigest("theirs, later");
  EXPECT_EQ(rowOf("docs/d.txt").nStatus, SyncStatus::kDownloadPending);
  EXPECT_EQ(rowOf("docs/d.txt").strFileHash, later);
  EXPECT_EQ(rowOf("docs/d.txt").ullFileSize, std::string("theirs, later").size());
  EXPECT_EQ(download("docs/d.txt").strFilehash, later);
  EXPECT_EQ(download("docs/d.txt").strFullpath, local("Docs/d.txt").string());

  // The earlier version's download finishes now: it is dropped.
  const std::filesystem::path temp = home() / "transfer" / "earlier";
  std::filesystem::create_directories(temp.parent_path());
  writeLocal(temp.string(), "theirs");
  TransTaskItem earlier;
  earlier.nMountid = kMountId;
  earlier.strWebpath = "docs/d.txt";
  earlier.strFilehash = sha1HexDigest("theirs");
  EXPECT_TRUE(m().finishdownload(earlier, temp.string()));
  EXPECT_FALSE(localExists("Docs/d.txt"));
  EXPECT_EQ(rowOf("docs/d.txt").nStatus, SyncStatus::kDownloadPending);
  EXPECT_EQ(readLocal("Docs/a.txt"), "mine");
}

TEST_F(LocalComparisonTest, CompareModifyTable) {
  struct Case {
    const char* name;
    int64_t rowStatus;
    const char* localBytes;
    uint64_t localTime;
    bool answer;
    int64_t status;
  };
  const Case cases[] = {
      {"download pending, as recorded", 2, "old", kLocalTime, true, 3},
      {"removed on server, as recorded", 6, "old", kLocalTime, true, 1},
      {"in sync, as recorded", 3, "old", kLocalTime, true, 3},
      {"edited", 3, "edited", kLocalTime + 1, false, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "m" + std::to_string(n++) + ".txt";
    SyncFileItem row = storeRow("docs/" + name, "old", c.rowStatus);
    writeLocalAt("Docs/" + name, c.localBytes, c.localTime);
    EXPECT_EQ(m().compare_modify(local("Docs/" + name), row), c.answer);
    EXPECT_EQ(rowOf("docs/" + name).nStatus, c.status);
  }
  EXPECT_TRUE(rowOf("docs/m3.txt").strFileHash.empty());
}

}  // namespace
}  // namespace nb
