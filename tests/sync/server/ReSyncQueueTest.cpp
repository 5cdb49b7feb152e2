// Working the paths marked for an immediate re-read.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/util/FileStamp.h"
#include "foundation/util/UtilFiles.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncStates.h"
#include "sync/server/FeedFixture.h"

namespace nb {
namespace {

using test::FakeFault;

class ReSyncQueueTest : public test::FeedFixture {
 protected:
  // A page of the folder's feed as the service would send it.
  static nlohmann::json page(uint64_t dateline, uint64_t id, int items) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < items; ++i) list.push_back({{"fullpath", "docs/x"}, {"cmd", 2}});
    return {{"dateline", dateline}, {"id", id}, {"list", list}};
  }
  // The started manager of a linked "docs" whose a.txt came in sync, the
  // server then deleted it and the copy here took `edit`; null when the
  // file did not come in sync. The tests stand for the event the edit made
  // by setting its outcome up themselves: the folder's watcher is stopped,
  // or it would hand the same edit in again as a plain one to upload, at
  // whatever moment a loaded machine lets it run.
  std::shared_ptr<SyncManager> editedAfterTheServerDeletedIt(const std::string& edit) {
    putServerFile("docs/a.txt", "server");
    linkFolder("docs", "Docs");
    writeLocal("Docs/a.txt", "server");
    auto m = start();
    if (m->syncdb().get_single_file("docs/a.txt").nStatus != SyncStatus::kSynced) return nullptr;
    stopWatching("Docs");
    removeServer("docs/a.txt");
    writeLocal("Docs/a.txt", edit);
    return m;
  }
};

struct FileEntryCase {
  const char* name;
  bool onServer;
  std::optional<FakeFault> fault;
  bool entryKept;
  bool rowKept;
};

class FileEntryTest : public ReSyncQueueTest, public testing::WithParamInterface<FileEntryCase> {};

TEST_P(FileEntryTest, FileEntriesAreAskedForAlone) {
  const FileEntryCase& c = GetParam();
  const auto m = start();
  if (c.onServer) putServerFile("a.txt", "server");
  const SyncFileItem row = plant(*m, "a.txt", SyncStatus::kUploadPending);
  m->Add_Upload(row, "", true, "a.txt");
  m->syncdb().inset_sync_now("a.txt", false, true);
  m->overwrite().addNode("a.txt");
  if (c.fault) api_.fail("/2/file/info", *c.fault);
  const auto window = app().addWindow(kMountId, "elsewhere");

  m->comparenow();
  const auto entries = m->syncdb().get_sync_now();
  EXPECT_EQ(entries.size(), c.entryKept ? 1U : 0U);
  if (c.entryKept) {
    EXPECT_EQ(m->syncdb().get_sync_nowtype("a.txt", false), 1);
  }
  EXPECT_EQ(storeRows().count("a.txt"), c.rowKept ? 1U : 0U);
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Upload(kMountId, "a.txt").nIndex != 0, c.rowKept);
  // The server's answer settles the mark with the entry, whatever it was.
  EXPECT_EQ(m->overwrite().nodes().empty(), !c.entryKept);
  EXPECT_EQ(window->events().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FileEntryTest,
    testing::Values(FileEntryCase{"on the server", true, std::nullopt, false, true},
                    FileEntryCase{"gone", false, std::nullopt, false, false},
                    FileEntryCase{"refused", true, FakeFault::errorCode(40003, 400), false, false},
                    FileEntryCase{"server down", true, FakeFault::errorCode(50000, 500), true, true}));

// Found by the random runs (seed 59243): an edit refused in a read-only
// folder was kept aside and its file marked to be fetched again; the
// server's deletion came first, so the edit waited to go up as new. The
// re-read found nothing on the server and dropped the row with its upload,
// and the file stayed here unseen by anything short of a full scan.
TEST_F(ReSyncQueueTest, AFileGoneFromTheServerWhileItsEditWaitsToGoUpIsTakenInAgain) {
  const auto m = editedAfterTheServerDeletedIt("edited here");
  ASSERT_TRUE(m);
  SyncFileItem row = m->syncdb().get_single_file("docs/a.txt");
  row.nStatus = SyncStatus::kUploadPending;
  row.ullFileSize = std::filesystem::file_size(local("Docs/a.txt"));
  row.ullLastTime = Util::filemodifytime(local("Docs/a.txt").string());
  row.strFileHash.clear();
  m->syncdb().update_file(row);
  m->Add_Upload(row, "", true, "docs/a.txt");
  m->reset_sync("docs/a.txt", false, true);

  m->comparenow();
  EXPECT_TRUE(m->syncdb().get_sync_now().empty());
  EXPECT_EQ(m->syncdb().get_single_file("docs/a.txt").nStatus, SyncStatus::kUploadPending);
  EXPECT_NE(TransPortDB::shareTransPortDB().Get_Upload(kMountId, "docs/a.txt").nIndex, 0);
  EXPECT_EQ(readLocal("Docs/a.txt"), "edited here");
}

// Found by the random runs (seed 69099): an edit refused where the member
// may add but not write was kept in a conflict copy, and its file marked to
// be fetched again. The server deleted the file (with its folder) before
// its version came down: the re-read dropped the row and left the file,
// which the next scan sent up as new, the refused edit then standing
// twice. The deletion takes the file as it takes one in sync; the copy
// keeps the edit.
TEST_F(ReSyncQueueTest, AFileGoneFromTheServerOverARefusedEditKeptAsideGoesHereToo) {
  const auto m = editedAfterTheServerDeletedIt("refused here");
  ASSERT_TRUE(m);
  writeLocal("Docs/a copy.txt", "refused here");
  const auto stamp = fileStampOf(local("Docs/a.txt").string());
  ASSERT_TRUE(stamp);
  m->noteRefusedEditKept(*stamp, local("Docs/a copy.txt").string());
  m->reset_sync("docs/a.txt", false, true);

  m->comparenow();
  EXPECT_TRUE(m->syncdb().get_sync_now().empty());
  m->commit();
  EXPECT_FALSE(std::filesystem::exists(local("Docs/a.txt")));
  EXPECT_EQ(m->syncdb().get_single_file("docs/a.txt").nStatus, SyncStatus::kNotFound);
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Upload(kMountId, "docs/a.txt").nIndex, 0);
  EXPECT_EQ(readLocal("Docs/a copy.txt"), "refused here");
}

// Found by the random runs (seed 81493): a file marked to be fetched again
// came down in sync, and the server then deleted it. The feed told of the
// deletion first, and the re-read after it found nothing on the server and
// dropped the row the commit was to settle: the copy here stayed for good.
// A copy as its row recorded it goes at the commit, however the deletion
// was learnt; an edit made here stays.
TEST_F(ReSyncQueueTest, AFileReadAgainKeepsTheServersDeletionForTheCommit) {
  struct Case {
    const char* file;
    int64_t statusAtReread;  // the deletion told by the feed, or found by the re-read
    const char* edit;        // written here after it came in sync, or none
  };
  const Case cases[] = {{"a.txt", SyncStatus::kRemovedOnServer, nullptr},
                        {"b.txt", SyncStatus::kSynced, nullptr},
                        {"c.txt", SyncStatus::kRemovedOnServer, "edited here"},
                        {"d.txt", SyncStatus::kSynced, "edited here"}};
  linkFolder("docs", "Docs");
  for (const Case& c : cases) {
    putServerFile(std::string("docs/") + c.file, c.file);
    writeLocal(std::string("Docs/") + c.file, c.file);
  }
  const auto m = start();
  stopWatching("Docs");
  for (const Case& c : cases) {
    const std::string webpath = std::string("docs/") + c.file;
    ASSERT_EQ(m->syncdb().get_single_file(webpath).nStatus, SyncStatus::kSynced) << c.file;
    m->reset_sync(webpath, false, true);
    removeServer(webpath);
    m->syncdb().update_status(webpath, c.statusAtReread);
    if (c.edit != nullptr) writeLocal(std::string("Docs/") + c.file, c.edit);
  }

  m->comparenow();
  EXPECT_TRUE(m->syncdb().get_sync_now().empty());
  m->commit();
  for (const Case& c : cases) {
    const std::string copy = std::string("Docs/") + c.file;
    if (c.edit == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(local(copy))) << c.file;
      EXPECT_EQ(m->syncdb().get_single_file(std::string("docs/") + c.file).nStatus,
                SyncStatus::kNotFound)
          << c.file;
    } else {
      EXPECT_EQ(readLocal(copy), c.edit) << c.file;
    }
  }
}

TEST_F(ReSyncQueueTest, AnEmptyQueueSendsNothing) {
  const auto m = start();
  const auto window = app().addWindow(kMountId, "");
  m->comparenow();
  EXPECT_TRUE(window->events().empty());
}

TEST_F(ReSyncQueueTest, AFolderIsReadAgainAndItsLeftoverMarksDropped) {
  addServerFolder("docs");
  const auto m = start();
  plant(*m, "docs/stale.txt", SyncStatus::kResetMark);
  plant(*m, "docs/fine.txt", SyncStatus::kSynced);
  plant(*m, "other.txt", SyncStatus::kResetMark);
  m->syncdb().inset_sync_now("docs", true, false);
  api_.clearCalls();

  m->comparenow();
  EXPECT_EQ(feedParams("fullpath"), std::vector<std::string>{"/docs/"});
  EXPECT_EQ(feedParams("dateline"), std::vector<std::string>{"0"});
  EXPECT_EQ(feedParams("id"), std::vector<std::string>{"1"});
  EXPECT_EQ(feedParams("init"), std::vector<std::string>{"1"});
  const test::Rows rows = storeRows();
  EXPECT_EQ(rows.count("docs/stale.txt"), 0U);
  EXPECT_EQ(rows.count("docs/fine.txt"), 1U);
  EXPECT_EQ(rows.count("other.txt"), 1U);
  EXPECT_TRUE(m->syncdb().get_sync_now().empty());
  EXPECT_EQ(network().calls().front(),
            (test::FakeNetwork::Call{"ClearTrans", "docs|7|both"}));
}

// An upload dropped for a vanished file has its folder read again; a sibling
// edited here and still waiting for upload must not be fetched over.
TEST_F(ReSyncQueueTest, AFolderReadAgainKeepsTheEditsWaitingForUpload) {
  putServerFile("docs/a.txt", "edited there");
  linkFolder("docs", "Docs");
  writeLocal("Docs/a.txt", "edited here");
  const auto m = start();
  SyncFileItem row = m->syncdb().get_single_file("docs/a.txt");
  ASSERT_NE(row.nStatus, SyncStatus::kNotFound);
  row.nStatus = SyncStatus::kUploadPending;
  row.ullFileSize = std::filesystem::file_size(local("Docs/a.txt"));
  row.ullLastTime = Util::filemodifytime(local("Docs/a.txt").string());
  row.strFileHash = std::string(40, 'e');
  m->syncdb().update_file(row);
  network().clear();

  m->reset_sync("docs", true, false);
  m->comparenow();
  EXPECT_TRUE(m->syncdb().get_sync_now().empty());
  EXPECT_EQ(m->syncdb().get_single_file("docs/a.txt").nStatus, SyncStatus::kUploadPending);
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Download(kMountId, "docs/a.txt").nIndex, 0);
  EXPECT_EQ(readLocal("Docs/a.txt"), "edited here");
}

// A file deleted here while its folder was read again, the deletion not yet
// on the server: the listing names it there unchanged, which is no reason to
// fetch it back. The commit then takes it off the server; a sibling in sync
// stays on both sides.
TEST_F(ReSyncQueueTest, AFolderReadAgainKeepsTheDeletionsMadeHere) {
  linkFolder("docs", "Docs");
  for (const char* name : {"a.txt", "b.txt"}) {
    putServerFile(std::string("docs/") + name, name);
    writeLocal(std::string("Docs/") + name, name);
  }
  const auto m = start();
  ASSERT_EQ(m->syncdb().get_single_file("docs/a.txt").nStatus, SyncStatus::kSynced);
  stopWatching("Docs");
  std::filesystem::remove(local("Docs/a.txt"));
  {
    std::lock_guard hold(*m);
    ASSERT_TRUE(m->eventdel(local("Docs/a.txt").string()));
  }
  ASSERT_EQ(m->syncdb().get_single_file("docs/a.txt").nStatus, SyncStatus::kDeletedLocally);

  m->reset_sync("docs", true, false);
  m->comparenow();
  EXPECT_EQ(m->syncdb().get_single_file("docs/a.txt").nStatus, SyncStatus::kDeletedLocally);
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Download(kMountId, "docs/a.txt").nIndex, 0);
  m->commit();
  EXPECT_FALSE(std::filesystem::exists(local("Docs/a.txt")));
  EXPECT_EQ(m->syncdb().get_single_file("docs/a.txt").nStatus, SyncStatus::kNotFound);
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("a.txt"), 0U);
  EXPECT_EQ(server.count("b.txt"), 1U);
  EXPECT_EQ(readLocal("Docs/b.txt"), "b.txt");
}

// Found by the random runs (seed 30670): a file the server deleted, its
// copy here unchanged, was dropped from the rows by a re-read of its folder
// (whether the feed had told of the deletion before the re-read was asked
// or the re-read found it so), and the scan that ends the re-read took the
// copy for a new file here and sent it back.
TEST_F(ReSyncQueueTest, AFolderReadAgainKeepsTheServersDeletionForTheCommit) {
  struct Case {
    const char* file;
    int64_t statusAtReset;  // the deletion told by the feed, or found by the re-read
  };
  const Case cases[] = {{"a.txt", SyncStatus::kRemovedOnServer}, {"c.txt", SyncStatus::kSynced}};
  linkFolder("docs", "Docs");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    putServerFile(std::string("docs/") + name, name);
    writeLocal(std::string("Docs/") + name, name);
  }
  const auto m = start();
  for (const Case& c : cases) {
    const std::string webpath = std::string("docs/") + c.file;
    ASSERT_EQ(m->syncdb().get_single_file(webpath).nStatus, SyncStatus::kSynced) << c.file;
    removeServer(webpath);
    m->syncdb().update_status(webpath, c.statusAtReset);
  }

  m->reset_sync("docs", true, false);
  m->comparenow();
  for (const Case& c : cases) {
    const std::string webpath = std::string("docs/") + c.file;
    EXPECT_EQ(m->syncdb().get_single_file(webpath).nStatus, SyncStatus::kRemovedOnServer)
        << c.file;
    EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Upload(kMountId, webpath).nIndex, 0) << c.file;
  }
  m->commit();
  for (const Case& c : cases) {
    EXPECT_FALSE(std::filesystem::exists(local(std::string("Docs/") + c.file))) << c.file;
    EXPECT_EQ(m->syncdb().get_single_file(std::string("docs/") + c.file).nStatus,
              SyncStatus::kNotFound)
        << c.file;
  }
  EXPECT_EQ(readLocal("Docs/b.txt"), "b.txt");
  EXPECT_EQ(m->syncdb().get_single_file("docs/b.txt").nStatus, SyncStatus::kSynced);
}

// Found by the random runs (seed 77548): a folder the server deleted, as it
// came down here, was marked by a re-read of its parent; the re-read did
// not list it and its row went, and the scan that ends the re-read took the
// folder for a new one here. Where the member may add nothing it could not
// go up, and it stayed here for good; elsewhere the deletion was undone.
TEST_F(ReSyncQueueTest, AFolderReadAgainKeepsTheServersDeletionOfAFolderInside) {
  struct Case {
    const char* folder;
    const char* file;  // in sync inside it, or none
  };
  const Case cases[] = {{"empty", nullptr}, {"full", "a.txt"}};
  linkFolder("docs", "Docs");
  putServerFile("docs/b.txt", "b.txt");
  writeLocal("Docs/b.txt", "b.txt");
  for (const Case& c : cases) {
    const std::string folder = std::string("docs/") + c.folder;
    addServerFolder(folder);
    makeLocalFolder(std::string("Docs/") + c.folder);
    if (c.file == nullptr) continue;
    putServerFile(folder + "/" + c.file, c.file);
    writeLocal(std::string("Docs/") + c.folder + "/" + c.file, c.file);
  }
  const auto m = start();
  for (const Case& c : cases) {
    const std::string folder = std::string("docs/") + c.folder;
    ASSERT_EQ(m->syncdb().get_single_file(folder).nStatus, SyncStatus::kSynced) << c.folder;
    removeServer(folder);
  }

  m->reset_sync("docs", true, false);
  m->comparenow();
  for (const Case& c : cases) {
    EXPECT_EQ(m->syncdb().get_single_file(std::string("docs/") + c.folder).nStatus,
              SyncStatus::kRemovedOnServer)
        << c.folder;
  }
  m->commit();
  const test::Rows rows = storeRows();
  for (const Case& c : cases) {
    const std::string folder = std::string("docs/") + c.folder;
    EXPECT_FALSE(std::filesystem::exists(local(std::string("Docs/") + c.folder))) << c.folder;
    EXPECT_EQ(rows.count(folder), 0U) << c.folder;
    if (c.file != nullptr) {
      EXPECT_EQ(rows.count(folder + "/" + c.file), 0U) << c.folder;
    }
  }
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("empty"), 0U);
  EXPECT_EQ(server.count("full"), 0U);
  EXPECT_EQ(readLocal("Docs/b.txt"), "b.txt");
  EXPECT_EQ(m->syncdb().get_single_file("docs/b.txt").nStatus, SyncStatus::kSynced);
}

// Found by the random runs: a folder renamed here whose rename waited for
// its retry while its parent was read again kept the re-read's mark, and
// the end of the re-read dropped its row. The retry found no row, the
// folder went up as new at its new name, and the server's folder at the old
// name never came down again.
TEST_F(ReSyncQueueTest, AFolderWhoseRenameWaitsKeepsItsRowThroughAReRead) {
  addServerFolder("docs/old");
  linkFolder("docs", "Docs");
  makeLocalFolder("Docs/old");
  const auto m = start();
  plant(*m, "docs/old", SyncStatus::kSynced, true);
  // The rename is handed over here: the watcher's own report of it, on a
  // loaded machine, would come first and take the refused try.
  stopWatching("Docs");
  std::filesystem::rename(local("Docs/old"), local("Docs/new"));
  api_.fail("/1/file/rename", FakeFault::errorCode(50000, 500).times(1));
  {
    std::lock_guard hold(*m);
    EXPECT_FALSE(m->eventrename(local("Docs/old").string(), local("Docs/new").string(), true));
  }
  ASSERT_TRUE(m->check_movelist(local("Docs/old").string()));

  m->reset_sync("docs", true, false);
  m->comparenow();
  EXPECT_EQ(m->syncdb().get_single_file("docs/old").nStatus, SyncStatus::kSynced);
  {
    std::lock_guard hold(*m);
    m->check_rename_and_remove();
  }
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("new"), 1U);
  EXPECT_EQ(server.count("old"), 0U);
  EXPECT_EQ(m->syncdb().get_single_file("docs/new").nStatus, SyncStatus::kSynced);
}

// The server renamed a folder whose re-read was still waiting. Asked for at
// its old name, the folder is "not found" on every pass and the rows that
// followed the rename keep their marks for ever; the re-read goes with them.
TEST_F(ReSyncQueueTest, AFolderRenamedBeforeItsReReadIsReadAtItsNewName) {
  putServerFile("docs/old/a.txt", "kept");
  linkFolder("docs", "Docs");
  writeLocal("Docs/old/a.txt", "kept");
  const auto m = start();
  ASSERT_EQ(storeRows().count("docs/old/a.txt"), 1U);
  m->syncdb().update_status("docs/old/a.txt", SyncStatus::kResetMark);
  plant(*m, "docs/old/stale.txt", SyncStatus::kResetMark);
  m->syncdb().inset_sync_now("docs/old", true, false);
  renameServer("docs/old", "new");

  runComparePass();
  const test::Rows rows = storeRows();
  ASSERT_EQ(rows.count("docs/new/a.txt"), 1U);
  EXPECT_NE(rows.at("docs/new/a.txt").status, SyncStatus::kResetMark);
  EXPECT_EQ(rows.count("docs/new/stale.txt"), 0U);
  EXPECT_EQ(rows.count("docs/old/a.txt"), 0U);
  EXPECT_TRUE(m->syncdb().get_sync_now().empty());
}

// Found by the random runs (seed 81320): the server moved an item out of a
// folder whose re-read was waiting. Its rows took the re-read's marks to
// the new place, where that re-read neither lists nor sweeps them, and the
// rows kept their marks for good.
TEST_F(ReSyncQueueTest, AnItemMovedOutOfAFolderBeingReadAgainIsSettledAtItsNewPlace) {
  struct Case {
    const char* moved;  // below docs/d2, moved to docs
    const char* file;   // the file that ends in docs
  };
  const Case cases[] = {{"b.txt", "b.txt"}, {"sub", "sub/c.txt"}};
  linkFolder("docs", "Docs");
  addServerFolder("docs/d2/sub");
  makeLocalFolder("Docs/d2/sub");
  for (const char* file : {"d2/b.txt", "d2/sub/c.txt"}) {
    putServerFile(std::string("docs/") + file, file);
    writeLocal(std::string("Docs/") + file, file);
  }
  const auto m = start();
  ASSERT_EQ(m->syncdb().get_single_file("docs/d2/sub/c.txt").nStatus, SyncStatus::kSynced);

  m->reset_sync("docs/d2", true, false);
  for (const Case& c : cases) moveServer(std::string("docs/d2/") + c.moved, "docs");
  runComparePass();
  const test::Rows rows = storeRows();
  for (const Case& c : cases) {
    const std::string moved = std::string("docs/") + c.moved;
    for (const std::string& path : {moved, std::string("docs/") + c.file}) {
      ASSERT_EQ(rows.count(path), 1U) << path;
      EXPECT_EQ(rows.at(path).status, SyncStatus::kSynced) << path;
    }
    EXPECT_TRUE(std::filesystem::exists(local(std::string("Docs/") + c.file))) << c.file;
  }
  EXPECT_TRUE(m->syncdb().get_reset_rows("").empty());
  EXPECT_TRUE(m->syncdb().get_sync_now().empty());
}

TEST_F(ReSyncQueueTest, AnInterruptedReReadResumesWhereItGot) {
  const auto m = start();
  plant(*m, "docs/stale.txt", SyncStatus::kResetMark);
  m->syncdb().inset_sync_now("docs", true, false);
  bool serverUp = false;
  api_.on("POST", "/1/file/compare", [&](const test::FakeCall& call) {
    if (serverUp) return test::FakeReply::json(page(90, 12, 0));
    if (call.param("dateline") == "0") return test::FakeReply::json(page(77, 5, 1000));
    return test::FakeReply::error(500, 50000, "down");
  });

  m->comparenow();
  auto entries = m->syncdb().get_sync_now();
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].ullDateline, 77U);
  EXPECT_EQ(storeRows().count("docs/stale.txt"), 1U);

  serverUp = true;
  api_.clearCalls();
  m->comparenow();
  EXPECT_EQ(feedParams("dateline"), std::vector<std::string>{"77"});
  EXPECT_TRUE(m->syncdb().get_sync_now().empty());
  EXPECT_EQ(storeRows().count("docs/stale.txt"), 0U);
}

TEST_F(ReSyncQueueTest, AFolderMarkedAgainWhileReadKeepsItsEntryAndMarks) {
  addServerFolder("docs");
  const auto m = start();
  plant(*m, "docs/stale.txt", SyncStatus::kResetMark);
  m->syncdb().inset_sync_now("docs", true, false);
  // The new mark lands while the re-read runs (its transfers are dropped
  // just before the feed is read).
  network().setOnCall([&](const test::FakeNetwork::Call& call) {
    if (call.name == "ClearTrans") m->syncdb().inset_sync_now("docs", true, false);
  });
  m->comparenow();
  network().setOnCall({});
  EXPECT_EQ(m->syncdb().get_sync_now().size(), 1U);
  EXPECT_EQ(m->syncdb().get_sync_nowtype("docs", true), 0);
  EXPECT_EQ(storeRows().count("docs/stale.txt"), 1U);
}

}  // namespace
}  // namespace nb
