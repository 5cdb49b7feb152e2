// What a finished or failed upload leaves in the sync store, the transfer
// store and the local folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/util/UtilSession.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncStates.h"
#include "sync/server/ServerDecisionWorld.h"

namespace nb::test {
namespace {

class UploadCompletionsTest : public ServerDecisionWorld {
 protected:
  // Online unless a test says otherwise: the host's own network never decides.
  void SetUp() override {
    ServerDecisionWorld::SetUp();
    Util::setLinkOverride(true);
    startLinked();
  }
  void TearDown() override {
    Util::setLinkOverride(std::nullopt);
    ServerDecisionWorld::TearDown();
  }

  // A sync upload of `path` as the engine would have sent it: the row in
  // status 1, the local file, the waiting record, and the task state.
  TransTaskItem sentUpload(const std::string& path, const std::string& relative,
                           const std::string& bytes, bool sync = true, int64_t expand = 0) {
    writeLocalAt(relative, bytes, kLocalTime);
    SyncFileItem row = storeRow(path, bytes, SyncStatus::kUploadPending);
    m().Add_Upload(row, local(relative).string(), sync, path);
    const TransportItem record = upload(path);
    TransTaskItem task;
    task.nIndex = record.nIndex;
    task.nMountid = kMountId;
    task.strWebpath = path;
    task.strSavepath = record.strFullpath;
    task.strTemppath = record.strFullpath;  // no snapshot: the file itself
    task.strFilehash = sha1HexDigest(bytes);
    task.ullFilesize = bytes.size();
    task.ullLast = kLocalTime;
    task.bSync = sync;
    task.nExpand = expand;
    task.nStatus = kTransFinished;
    return task;
  }
  static TransportItem record(int64_t id) { return TransPortDB::shareTransPortDB().Get_Upload(id); }
};

TEST_F(UploadCompletionsTest, AnUnchangedFileIsCommittedAsInSync) {
  const TransTaskItem task = sentUpload("docs/a.txt", "Docs/a.txt", "hello");
  m().UploadFinish(task);
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kSynced);
  EXPECT_EQ(rowOf("docs/a.txt").ullLastTime, kLocalTime);
  EXPECT_EQ(record(task.nIndex).nStatus, kTransFinished);
  // The user's own file is never taken for a transfer copy.
  EXPECT_EQ(readLocal("Docs/a.txt"), "hello");
}

TEST_F(UploadCompletionsTest, AFileSavedDuringItsUploadIsQueuedAgainNotCommitted) {
  const TransTaskItem task = sentUpload("docs/a.txt", "Docs/a.txt", "hello");
  writeLocalAt("Docs/a.txt", "HELLO", kLocalTime + 30);  // same size, new time
  m().UploadFinish(task);
  const SyncFileItem row = rowOf("docs/a.txt");
  EXPECT_EQ(row.nStatus, SyncStatus::kUploadPending);
  EXPECT_EQ(row.ullLastTime, kLocalTime + 30);
  const TransportItem again = record(task.nIndex);
  EXPECT_EQ(again.nStatus, kTransWaiting);
  EXPECT_EQ(again.ullLast, kLocalTime + 30);
}

// The server holds the sent copy; the newer one here is still the user's
// only copy of that work.
TEST_F(UploadCompletionsTest, AFileSavedDuringItsUploadOutlivesTheSentCopysEchoAndDeletion) {
  const TransTaskItem task = sentUpload("docs/a.txt", "Docs/a.txt", "hello");
  m().syncdb().update_filehashandfilesize("docs/a.txt", task.strFilehash, task.ullFilesize);
  writeLocalAt("Docs/a.txt", "HELLO", kLocalTime + 30);
  m().UploadFinish(task);
  EXPECT_TRUE(rowOf("docs/a.txt").strFileHash.empty());

  SyncFileItem row = rowOf("docs/a.txt");
  m().compare_data(row, entry("docs/a.txt", "hello"), false);
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kUploadPending);

  CompareItem deleted = entry("docs/a.txt", "hello");
  deleted.nCmd = FeedCmd::kDelete;
  m().receive_del(deleted, nullptr);
  EXPECT_NE(rowOf("docs/a.txt").nStatus, SyncStatus::kRemovedOnServer);
  EXPECT_EQ(readLocal("Docs/a.txt"), "HELLO");
}

// The echo of the sent content settled the row while the upload was out and
// gave the file the server's time: the engine's own re-timing is no edit, so
// another member's later version comes down instead of being sent over.
TEST_F(UploadCompletionsTest, AnEchoSettledDuringTheUploadIsNotTakenForAnEdit) {
  const TransTaskItem task = sentUpload("docs/a.txt", "Docs/a.txt", "hello");
  SyncFileItem row = rowOf("docs/a.txt");
  m().compare_data(row, entry("docs/a.txt", "hello"), false);
  ASSERT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kSynced);
  ASSERT_NE(rowOf("docs/a.txt").ullLastTime, task.ullLast);

  m().UploadFinish(task);
  row = rowOf("docs/a.txt");
  EXPECT_EQ(row.nStatus, SyncStatus::kSynced);
  EXPECT_EQ(row.strFileHash, task.strFilehash);
  EXPECT_EQ(record(task.nIndex).nStatus, kTransFinished);

  m().compare_data(row, entry("docs/a.txt", "a member's newer version", kServerTime + 50), false);
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kDownloadPending);
  EXPECT_EQ(readLocal("Docs/a.txt"), "hello");
}

// Found by the random runs (seed 57081, under load): the sent copy's echo
// settled the row while the upload's answer was still out, and another
// member's edit of that very copy, told of next, left the row waiting for
// their version. The finish took the row's new size for an edit here: the
// row waited to go up with no upload left to send it, their version's
// download was refused over it, and the two sides kept their own contents.
TEST_F(UploadCompletionsTest, AMembersEditOfTheSentCopyComesDownAfterTheUploadEnds) {
  // The echo carries our file's own time, or another the file then takes.
  for (const uint64_t echoTime : {kLocalTime, kServerTime}) {
    SCOPED_TRACE(echoTime);
    const std::string name = "a" + std::to_string(echoTime) + ".txt";
    const std::string path = "docs/" + name;
    const TransTaskItem task = sentUpload(path, "Docs/" + name, "hello");
    ASSERT_TRUE(m().receive_add(entry(path, "hello", echoTime), nullptr, true, false));
    ASSERT_EQ(rowOf(path).nStatus, SyncStatus::kSynced);
    const std::string theirs = "their edit of it, longer";
    ASSERT_TRUE(m().receive_add(entry(path, theirs, kServerTime + 50), nullptr, true, false));
    ASSERT_EQ(rowOf(path).nStatus, SyncStatus::kDownloadPending);

    m().UploadFinish(task);
    EXPECT_EQ(rowOf(path).nStatus, SyncStatus::kDownloadPending);
    EXPECT_EQ(rowOf(path).strFileHash, sha1HexDigest(theirs));
    EXPECT_NE(record(task.nIndex).nStatus, kTransWaiting) << "nothing goes up again";

    const std::filesystem::path temp = home() / "transfer" / name;
    std::filesystem::create_directories(temp.parent_path());
    writeLocal(temp.string(), theirs);
    TransTaskItem fetched;
    fetched.nMountid = kMountId;
    fetched.strWebpath = path;
    fetched.strFilehash = sha1HexDigest(theirs);
    EXPECT_TRUE(m().finishdownload(fetched, temp.string()));
    EXPECT_EQ(readLocal("Docs/" + name), theirs);
    EXPECT_EQ(rowOf(path).nStatus, SyncStatus::kSynced);
  }
}

TEST_F(UploadCompletionsTest, AnEditHandledDuringTheUploadKeepsTheRowWaiting) {
  const TransTaskItem task = sentUpload("docs/a.txt", "Docs/a.txt", "hello");
  // The event handler recorded the edit in the row before the upload ended.
  writeLocalAt("Docs/a.txt", "hello again", kLocalTime + 60);
  m().syncdb().update_filesizeandlast("docs/a.txt", 11, kLocalTime + 60);
  m().UploadFinish(task);
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kUploadPending);
  EXPECT_EQ(record(task.nIndex).ullFilesize, 11u);
}

TEST_F(UploadCompletionsTest, ALocalFileGoneAfterItsSnapshotCommitsOnlyWhenTheRowWasSent) {
  const TransTaskItem same = sentUpload("docs/a.txt", "Docs/a.txt", "hello");
  const TransTaskItem changed = sentUpload("docs/b.txt", "Docs/b.txt", "world");
  m().syncdb().update_filesizeandlast("docs/b.txt", 9, kLocalTime + 5);
  removeLocal("Docs/a.txt");
  removeLocal("Docs/b.txt");
  m().UploadFinish(same);
  m().UploadFinish(changed);
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kSynced);
  EXPECT_EQ(record(changed.nIndex).nIndex, 0) << "the record of a changed row is dropped";
}

// The deletion was handled while the sent copy was being committed: the
// user's deletion stands, and the commit pass takes the copy off the server.
TEST_F(UploadCompletionsTest, ADeletionHandledBeforeTheUploadEndedStands) {
  const TransTaskItem task = sentUpload("docs/a.txt", "Docs/a.txt", "hello");
  removeLocal("Docs/a.txt");
  ASSERT_TRUE(m().eventdel(local("Docs/a.txt").string()));
  ASSERT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kDeletedLocally);
  m().UploadFinish(task);
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kDeletedLocally);
  EXPECT_FALSE(std::filesystem::exists(local("Docs/a.txt")));
}

TEST_F(UploadCompletionsTest, AnUploadWhosePathLeftTheLinksIsLeftAsItIs) {
  SyncFileItem row = storeRow("elsewhere/a.txt", "x", SyncStatus::kUploadPending);
  m().Add_Upload(row, "/tmp/none", true, row.strWebPath);
  TransTaskItem task;
  task.nIndex = upload("elsewhere/a.txt").nIndex;
  task.strWebpath = "elsewhere/a.txt";
  task.bSync = true;
  task.ullFilesize = 1;
  m().UploadFinish(task);
  EXPECT_EQ(record(task.nIndex).nStatus, kTransWaiting);
  EXPECT_EQ(rowOf("elsewhere/a.txt").nStatus, SyncStatus::kUploadPending);
}

// Found by the random runs: the server renamed a folder while a new file in
// it went up. The upload named the old path, so the server made the folder
// again there to hold the file, while the rename, followed here meanwhile,
// took the row and the record to the new path. Committed there, the row
// claimed in sync a file the server did not hold there, and nothing ever
// sent it. Under load the rename is followed as the upload ends, after the
// task was handed over naming the old path: the row was not found there and
// the record was dropped, so the row waited at the new path for good.
TEST_F(UploadCompletionsTest, AFileWhoseFolderMovedWhileItWentUpIsSentAgainAtItsNewPath) {
  struct Case {
    const char* name;
    std::string folder;
    std::string renamed;  // empty: not moved
    bool taskRepointed;
  };
  for (const Case& c :
       {Case{"not moved", "d4", "", false}, Case{"moved, the task re-pointed", "d2", "d3", true},
        Case{"moved, the task handed over before", "d5", "d6", false}}) {
    SCOPED_TRACE(c.name);
    const bool moved = !c.renamed.empty();
    const std::string sent = "docs/" + c.folder + "/a.txt";
    storeFolderRow("docs/" + c.folder, SyncStatus::kSynced);
    TransTaskItem task = sentUpload(sent, "Docs/" + c.folder + "/a.txt", "hello");
    task.strCreatedWebpath = sent;
    const std::string now = moved ? "docs/" + c.renamed + "/a.txt" : sent;
    if (moved) {
      {
        std::lock_guard hold(m());
        m().receive_move("docs/" + c.folder, "docs/" + c.renamed);
      }
      // As the transfer engine re-points the running task.
      if (c.taskRepointed) {
        task.strWebpath = now;
        task.strSavepath = local("Docs/" + c.renamed + "/a.txt").string();
      }
    }
    m().UploadFinish(task);
    EXPECT_EQ(rowOf(now).nStatus, moved ? SyncStatus::kUploadPending : SyncStatus::kSynced);
    const TransportItem again = record(task.nIndex);
    EXPECT_EQ(again.nStatus, moved ? kTransWaiting : kTransFinished);
    EXPECT_EQ(again.strWebpath, now);
  }
}

// Found by the random runs: as above, but a subfolder made here meanwhile
// made the old folder again on the server before the upload ended, so the
// server took the file there. Sent again at its new path as well, the
// content stood twice on both sides; it follows the server's place instead,
// as the subfolder did.
TEST_F(UploadCompletionsTest, AFileTheServerMadeInItsFolderMadeAgainFollowsItThere) {
  // The task handed over before the rename re-pointed it names the old path.
  for (const bool taskRepointed : {true, false}) {
    SCOPED_TRACE(taskRepointed ? "the task re-pointed" : "the task handed over before");
    const std::string folder = taskRepointed ? "d2" : "d5";
    const std::string renamed = taskRepointed ? "d3" : "d6";
    const std::string sent = "docs/" + folder + "/a.txt";
    const std::string moved = "docs/" + renamed + "/a.txt";
    addServerFolder("docs/" + renamed);  // the member's rename of the folder
    addServerFolder("docs/" + folder);
    putServerFile(sent, "hello");  // what the finish made
    storeFolderRow("docs/" + folder, SyncStatus::kSynced);
    TransTaskItem task = sentUpload(sent, "Docs/" + folder + "/a.txt", "hello");
    task.strCreatedWebpath = sent;
    {
      std::lock_guard hold(m());
      m().receive_move("docs/" + folder, "docs/" + renamed);
    }
    if (taskRepointed) {
      task.strWebpath = moved;
      task.strSavepath = local("Docs/" + renamed + "/a.txt").string();
    }
    // The feed brought the folder made again; it still waits to come down.
    storeFolderRow("docs/" + folder, SyncStatus::kDownloadPending);

    m().UploadFinish(task);
    const SyncFileItem row = rowOf(sent);
    EXPECT_EQ(row.nStatus, SyncStatus::kSynced);
    EXPECT_EQ(row.strUuidHash, tree().find(sent)->hash);
    EXPECT_EQ(rowOf(moved).nStatus, SyncStatus::kNotFound);
    EXPECT_EQ(record(task.nIndex).nStatus, kTransFinished);
    EXPECT_EQ(readLocal("Docs/" + folder + "/a.txt"), "hello");
    EXPECT_FALSE(std::filesystem::exists(local("Docs/" + renamed + "/a.txt")));

    runComparePass();
    EXPECT_EQ(localTree("Docs"), serverTree("docs"));
  }
}

// Found by the random runs: another member renamed the file while our edit
// of it went up, and the rename was followed here before the finish, which
// made the edit a new file at the old name. The edit goes back there; the
// member's file, whose row it had taken along, never came down at its new
// name.
TEST_F(UploadCompletionsTest, AnEditFollowedBackToItsOldNameLetsTheRenamedFileComeDown) {
  for (const bool taskRepointed : {true, false}) {
    SCOPED_TRACE(taskRepointed ? "the task re-pointed" : "the task handed over before");
    const std::string name = taskRepointed ? "a" : "c";
    const std::string renamed = taskRepointed ? "b" : "d";
    const std::string sent = "docs/" + name + ".txt";
    putServerFile(sent, "first " + name);
    TransTaskItem task = sentUpload(sent, "Docs/" + name + ".txt", "edit " + name);
    task.strCreatedWebpath = sent;
    m().syncdb().update_uuidhash(sent, tree().find(sent)->hash);
    renameServer(sent, renamed + ".txt");
    putServerFile(sent, "edit " + name);  // what the finish made
    const std::string theirs = "docs/" + renamed + ".txt";
    {
      std::lock_guard hold(m());
      m().receive_move(sent, theirs);
    }
    ASSERT_EQ(record(task.nIndex).strWebpath, theirs);
    ASSERT_EQ(readLocal("Docs/" + renamed + ".txt"), "edit " + name);
    if (taskRepointed) {
      task.strWebpath = theirs;
      task.strSavepath = local("Docs/" + renamed + ".txt").string();
    }

    m().UploadFinish(task);
    const SyncFileItem row = rowOf(sent);
    EXPECT_EQ(row.nStatus, SyncStatus::kSynced);
    EXPECT_EQ(row.strUuidHash, tree().find(sent)->hash);
    EXPECT_EQ(readLocal("Docs/" + name + ".txt"), "edit " + name);
    EXPECT_EQ(record(task.nIndex).nStatus, kTransFinished);
    // The feed told of the rename already; only the commit's re-read is left.
    m().commit();
    EXPECT_EQ(rowOf(theirs).nStatus, SyncStatus::kDownloadPending);
    EXPECT_EQ(download(theirs).strFilehash, sha1HexDigest("first " + name));
  }
}

// Found by the random runs: another member renamed the file while our edit
// of it went up, and the finish made the file anew at the path the upload
// named. Renamed here meanwhile, ours waited to be renamed there; taken for
// the member's file by the identity the creation had answered, the rename
// took theirs to our new name and left ours at the old one.
TEST_F(UploadCompletionsTest, AnEditTheServerMadeAnewIsRenamedThereAsItself) {
  putServerFile("docs/a.txt", "first");
  const TransTaskItem task = sentUpload("docs/a.txt", "Docs/a.txt", "edit");
  m().syncdb().update_uuidhash("docs/a.txt", tree().find("docs/a.txt")->hash);
  renameServer("docs/a.txt", "b.txt");
  putServerFile("docs/a.txt", "edit");  // what the finish made
  std::filesystem::rename(local("Docs/a.txt"), local("Docs/d.txt"));
  {
    std::lock_guard hold(m());
    ASSERT_FALSE(m().eventrename(local("Docs/a.txt").string(), local("Docs/d.txt").string(), true))
        << "the rename waits for the upload";
  }
  // The service failing once as the upload ends changes nothing.
  api_.fail("/2/file/info", FakeFault::bareStatus(503).times(1));
  m().UploadFinish(task);
  EXPECT_EQ(rowOf("docs/a.txt").strUuidHash, tree().find("docs/a.txt")->hash);

  for (int pass = 0; pass < 2; ++pass) {
    {
      std::lock_guard hold(m());
      m().check_rename_and_remove();
    }
    runComparePass();
  }
  const Tree server = serverTree("docs");
  EXPECT_EQ(server.count("a.txt"), 0u);
  ASSERT_EQ(server.count("d.txt"), 1u);
  EXPECT_EQ(server.at("d.txt").filehash, sha1HexDigest("edit"));
  ASSERT_EQ(server.count("b.txt"), 1u);
  EXPECT_EQ(server.at("b.txt").filehash, sha1HexDigest("first"));
  EXPECT_EQ(rowOf("docs/d.txt").strFileHash, sha1HexDigest("edit"));
  EXPECT_EQ(readLocal("Docs/d.txt"), "edit");
}

// Found by the random runs (seed 62654, under load): as above, but the feed
// told of the member's rename before the upload's end was taken in. The row
// went along to their new name, to send the edit on from there, and our own
// file that the finish had made at the old name then came down as a new
// item, where the user had no file any more: the edit stood twice on both
// sides. It goes from the server instead.
TEST_F(UploadCompletionsTest, AnEditTheServerMadeAnewBehindTheFollowedRenameGoes) {
  putServerFile("docs/a.txt", "first");
  TransTaskItem task = sentUpload("docs/a.txt", "Docs/a.txt", "edit");
  task.strCreatedWebpath = "docs/a.txt";
  const std::string theirs = tree().find("docs/a.txt")->hash;
  m().syncdb().update_uuidhash("docs/a.txt", theirs);
  renameServer("docs/a.txt", "b.txt");
  putServerFile("docs/a.txt", "edit");  // what the finish made
  std::filesystem::rename(local("Docs/a.txt"), local("Docs/d.txt"));
  {
    std::lock_guard hold(m());
    ASSERT_FALSE(m().eventrename(local("Docs/a.txt").string(), local("Docs/d.txt").string(), true))
        << "the rename waits for the upload";
  }
  CompareItem renamed = entry("docs/a.txt", "first");
  renamed.strHash = theirs;
  renamed.nCmd = FeedCmd::kDelete;
  renamed.strWebPathTo = "docs/b.txt";
  ASSERT_TRUE(m().receive_datas({renamed}, nullptr, false));
  ASSERT_EQ(rowOf("docs/b.txt").strUuidHash, theirs);
  task.strWebpath = "docs/b.txt";  // as the transfer engine re-points the running task
  m().UploadFinish(task);
  CompareItem made = entry("docs/a.txt", "edit");
  made.strHash = tree().find("docs/a.txt")->hash;
  made.nLastMemberID = UserData::shareUserData().userID();

  ASSERT_TRUE(m().receive_datas({made}, nullptr, false));

  EXPECT_EQ(download("docs/a.txt").nIndex, 0);
  EXPECT_EQ(rowOf("docs/b.txt").nStatus, SyncStatus::kUploadPending);
  m().commit();
  EXPECT_EQ(serverTree("docs").count("a.txt"), 0U);
  EXPECT_FALSE(std::filesystem::exists(local("Docs/a.txt")));
  EXPECT_EQ(readLocal("Docs/d.txt"), "edit");
}

// Found by the random runs under load: another member renamed the file as
// our edit of it went up, and the feed's rename, followed here just as the
// upload ended, took the row, the file and the record to the new name. The
// finished task still named the old path, where the server had made our file
// anew. Taken for a task whose row was gone, it dropped the record, and the
// row at the new name waited for good with our edit, while the server kept
// the member's file there.
TEST_F(UploadCompletionsTest, AnUploadWithoutRowDropsItsRecord) {
  const TransTaskItem task = sentUpload("docs/a.txt", "Docs/a.txt", "hello");
  m().syncdb().del_file("docs/a.txt");
  m().UploadFinish(task);
  EXPECT_EQ(record(task.nIndex).nIndex, 0);
}

TEST_F(UploadCompletionsTest, AnEntryMadeFromAHashComesDownOnlyIntoATwoWayLink) {
  struct Case {
    const char* path;
    bool linked;
    int64_t status;
    bool download;
  };
  // "docs" is a two-way link; "other" lies in no link.
  for (const Case& c : {Case{"docs/c.txt", true, SyncStatus::kDownloadPending, true},
                        Case{"other/c.txt", false, SyncStatus::kServerOnly, false}}) {
    SCOPED_TRACE(c.path);
    SyncFileItem row = storeRow(c.path, "made", SyncStatus::kServerOnly);
    m().Add_Upload(row, "", false, c.path);
    TransTaskItem task;
    task.nIndex = upload(c.path).nIndex;
    task.nMountid = kMountId;
    task.strWebpath = c.path;
    task.nExpand = 2;
    task.strFilehash = row.strFileHash;
    task.ullFilesize = row.ullFileSize;
    m().UploadFinishOutFile(task);
    EXPECT_EQ(rowOf(c.path).nStatus, c.status);
    EXPECT_EQ(download(c.path).nIndex > 0, c.download);
    EXPECT_EQ(record(task.nIndex).nStatus, kTransFinished);
  }
}

TEST_F(UploadCompletionsTest, ServerBusyOrOfflinePutsTheUploadBackToWaiting) {
  const struct {
    const char* name;
    bool online;
    int64_t error;
  } cases[] = {{"server busy", true, 202}, {"offline", false, 40310}, {"offline busy", false, 202}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Util::setLinkOverride(c.online);
    TransTaskItem task = sentUpload("docs/a.txt", "Docs/a.txt", "hello");
    task.ullOffset = 3;
    m().UploadError(task, c.error, "");
    const TransportItem waiting = record(task.nIndex);
    EXPECT_EQ(waiting.nStatus, kTransWaiting);
    EXPECT_EQ(waiting.ullOffset, 3u);
    EXPECT_EQ(waiting.nError, 0);
    EXPECT_TRUE(localExists("Docs/a.txt"));
  }
}

TEST_F(UploadCompletionsTest, AnErrorOfANonSyncUploadIsStored) {
  const TransTaskItem task = sentUpload("docs/a.txt", "Docs/a.txt", "hello", false);
  m().UploadError(task, 40310, "refused");
  const TransportItem failed = record(task.nIndex);
  EXPECT_EQ(failed.nStatus, kTransFailed);
  EXPECT_EQ(failed.nError, 40310);
  EXPECT_TRUE(localExists("Docs/a.txt"));
}

// With a backup link "work" beside the sync link "docs".
class UploadIntoMissingFolderTest : public UploadCompletionsTest {
 protected:
  void SetUp() override {
    ServerDecisionWorld::SetUp();
    Util::setLinkOverride(true);
    linkFolder("work", "Work", 1);
    startLinked();
    center().stopWatch(local("Work").string(), manager());
  }
};

// The server answers "no such folder" for a file whose folder still stands
// here: another member deleted it, or it was only ever recorded as the
// server's. The folder goes up again before the file is tried once more.
// A folder the store still believes in sync waits for the server's own
// word on it (a deletion or a move), which the failed upload outlasts.
TEST_F(UploadIntoMissingFolderTest, TheFolderIsSentAgainFirst) {
  const struct {
    const char* folder;  // in the backup link "work" or the sync link "docs"
    int64_t status;      // kNotFound: the folder's rows were dropped
    bool remade;
  } cases[] = {{"work/rows-dropped", SyncStatus::kNotFound, true},
               {"work/recorded-from-server", SyncStatus::kServerOnly, true},
               {"docs/stand-in", SyncStatus::kServerOnly, true},
               {"docs/believed-in-sync", SyncStatus::kSynced, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = c.folder;
    const std::string file = folder + "/a.txt";
    const std::string localFile = (folder.starts_with("work") ? "Work" : "Docs") +
                                  file.substr(file.find('/'));
    const TransTaskItem task = sentUpload(file, localFile, "mine");
    if (c.status == SyncStatus::kNotFound) {
      m().syncdb().del_dir(folder);
    } else {
      m().syncdb().update_status(folder, c.status);
    }
    m().UploadError(task, 40403, "not found");
    const SyncFileItem row = rowOf(folder);
    if (c.remade) {
      EXPECT_TRUE(row.bDir);
      EXPECT_EQ(row.nStatus, SyncStatus::kUploadPending);
      EXPECT_EQ(upload(folder).nStatus, kTransWaiting);
      EXPECT_EQ(record(task.nIndex).nStatus, kTransWaiting);
    } else {
      EXPECT_EQ(row.nStatus, c.status);
      EXPECT_EQ(upload(folder).nIndex, 0);
      EXPECT_EQ(record(task.nIndex).nStatus, kTransFailed);
      EXPECT_EQ(record(task.nIndex).nError, 40403);
    }
    EXPECT_EQ(readLocal(localFile), "mine");
  }
}

TEST_F(UploadCompletionsTest, ARefusedEditOfASyncFileIsKeptAsAConflictCopy) {
  const TransTaskItem task = sentUpload("docs/a.txt", "Docs/a.txt", "my edit");
  m().UploadError(task, 40310, "");
  EXPECT_EQ(record(task.nIndex).nIndex, 0);
  int copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(local("Docs"))) {
    const std::string name = entry.path().filename().string();
    if (name == "a.txt") continue;
    ++copies;
    EXPECT_EQ(name.substr(0, 1), "a");
    EXPECT_EQ(name.substr(name.size() - 4), ".txt");
    EXPECT_EQ(readLocal("Docs/" + name), "my edit");
  }
  EXPECT_EQ(copies, 1);
}

// The refusal answers the retry of an upload the server took while its
// answer was lost: the server's file is the content here, and a copy of it
// would only stand beside it twice, here and there. Content of its own at
// the path is another member's, which comes down over the edit kept aside.
TEST_F(UploadCompletionsTest, ARefusedEditIsKeptAsideOnlyWhenTheServerHoldsOtherContent) {
  const struct {
    const char* name;
    const char* serverBytes;
    int copies;
  } cases[] = {{"our own content", "my edit", 0}, {"a member's content", "theirs", 1}};
  ASSERT_EQ(tree().addFolder("docs", user_.member()), test::FakeTreeError::None);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.serverBytes;
    ASSERT_EQ(tree().putFile("docs/a.txt", sha1HexDigest(bytes), bytes.size(), user_.member()),
              test::FakeTreeError::None);
    const TransTaskItem task = sentUpload("docs/a.txt", "Docs/a.txt", "my edit");
    m().UploadError(task, 40310, "");
    EXPECT_EQ(record(task.nIndex).nIndex, 0);
    int copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(local("Docs"))) {
      if (entry.path().filename() == "a.txt") continue;
      ++copies;
      EXPECT_EQ(readLocal("Docs/" + entry.path().filename().string()), "my edit");
      std::filesystem::remove(entry.path());
    }
    EXPECT_EQ(copies, c.copies);
    EXPECT_EQ(readLocal("Docs/a.txt"), "my edit");
    m().syncdb().del_file("docs/a.txt");
  }
}

}  // namespace
}  // namespace nb::test
