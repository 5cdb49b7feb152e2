#include <filesystem>
#include <mutex>

#include <glib.h>
#include <gtest/gtest.h>

#include "api/session/UserData.h"
#include "foundation/util/FileStamp.h"
#include "stores/cache/SyncCache.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncStates.h"
#include "sync/server/ServerDecisionWorld.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

class ServerDeletionTest : public test::ServerDecisionWorld {
 protected:
  void SetUp() override {
    ServerDecisionWorld::SetUp();
    linkFolder("back", "Back", 1);
    startLinked();
  }
  // The Trash GLib moves files to: the test's own data folder.
  static fs::path trashed(const std::string& name) {
    return fs::path(g_get_user_data_dir()) / "Trash/files" / name;
  }
};

TEST_F(ServerDeletionTest, UnchangedFileGoesToTheTrashAndItsContentIsKept) {
  app().setRecyclebin(true);
  const SyncFileItem row = storeRow("docs/a.txt", "old", SyncStatus::kRemovedOnServer);
  writeLocalAt("Docs/a.txt", "old", kLocalTime);
  m().apply_delfile(row);
  EXPECT_FALSE(localExists("Docs/a.txt"));
  EXPECT_TRUE(fs::exists(trashed("a.txt")));
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kNotFound);
  EXPECT_FALSE(SyncCache::shareSyncCache().getFullPathByFileHash(sha1HexDigest("old")).empty());
}

TEST_F(ServerDeletionTest, FileDeletionTable) {
  struct Case {
    const char* name;
    const char* root;
    const char* localBytes;  // nullptr: nothing local
    uint64_t localTime;
    bool survives;
    int64_t statusAfter;
    // The edit here was refused and kept in a conflict copy: "" none, else
    // whether that copy still stands.
    const char* keptAside = "";
  };
  const Case cases[] = {
      {"unchanged, for good", "docs", "old", kLocalTime, false, SyncStatus::kNotFound},
      {"edited since its row", "docs", "edited!", kLocalTime + 7, true, 6},
      {"only the time differs", "docs", "old", kLocalTime - 7, true, 6},
      {"already gone", "docs", nullptr, 0, false, SyncStatus::kNotFound},
      {"backup keeps the file", "back", "old", kLocalTime, true, SyncStatus::kNotFound},
      {"a refused edit its copy keeps", "docs", "refused!", kLocalTime + 7, false,
       SyncStatus::kNotFound, "kept"},
      {"a refused edit whose copy is gone", "docs", "refused, copy gone", kLocalTime + 7, true, 6,
       "gone"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "f" + std::to_string(n++) + ".txt";
    const std::string path = std::string(c.root) + "/" + name;
    const std::string relative = (path[0] == 'd' ? "Docs/" : "Back/") + name;
    const SyncFileItem row = storeRow(path, "old", SyncStatus::kRemovedOnServer);
    if (c.localBytes != nullptr) writeLocalAt(relative, c.localBytes, c.localTime);
    if (*c.keptAside != '\0') {
      const std::string copy = relative + " copy";
      writeLocal(copy, c.localBytes);
      const auto stamp = fileStampOf(local(relative).string());
      ASSERT_TRUE(stamp);
      m().noteRefusedEditKept(*stamp, local(copy).string());
      if (std::string(c.keptAside) == "gone") fs::remove(local(copy));
    }
    m().apply_delfile(row);
    EXPECT_EQ(localExists(relative), c.survives);
    if (c.survives) {
      EXPECT_EQ(readLocal(relative), c.localBytes);
    }
    EXPECT_EQ(rowOf(path).nStatus, c.statusAfter);
  }
  EXPECT_FALSE(fs::exists(trashed("f0.txt")));
}

TEST_F(ServerDeletionTest, FolderGoesOnlyWhenEveryFileIsAsRecorded) {
  struct Case {
    const char* name;
    const char* extra;  // what else is in the folder
    bool survives;
  };
  const Case cases[] = {
      {"all recorded", nullptr, false},
      {"a file without a row", "unrecorded", true},
      {"a recorded file edited", "edited", true},
      {"an upload pending", "pending", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "docs/d" + std::to_string(n);
    const std::string localDir = "Docs/d" + std::to_string(n++);
    const SyncFileItem folder = storeFolderRow(dir, SyncStatus::kRemovedOnServer);
    storeFolderRow(dir + "/sub", SyncStatus::kRemovedOnServer);
    storeRow(dir + "/sub/a.txt", "a", SyncStatus::kRemovedOnServer);
    writeLocalAt(localDir + "/sub/a.txt", "a", kLocalTime);
    const std::string extra = c.extra ? c.extra : "";
    if (extra == "unrecorded") writeLocal(localDir + "/new.txt", "new");
    if (extra == "edited") {
      storeRow(dir + "/b.txt", "b", SyncStatus::kSynced);
      writeLocalAt(localDir + "/b.txt", "b edited", kLocalTime + 3);
    }
    if (extra == "pending") {
      storeRow(dir + "/c.txt", "c", SyncStatus::kUploadPending);
      writeLocalAt(localDir + "/c.txt", "c", kLocalTime);
    }

    m().apply_deldir(folder);

    EXPECT_EQ(localExists(localDir), c.survives);
    EXPECT_EQ(localExists(localDir + "/sub/a.txt"), c.survives);
    EXPECT_EQ(rowOf(dir).nStatus, c.survives ? SyncStatus::kUploadPending : SyncStatus::kNotFound);
    if (!c.survives) {
      EXPECT_EQ(rowOf(dir + "/sub/a.txt").nStatus, SyncStatus::kNotFound);
    }
  }
}

// Names the engine never sends exist only here, as do links to files (or
// to nothing): a server deletion of their folder takes the files the server
// had and leaves the folder with them, the Trash setting off too. Their
// content stays in the content cache.
TEST_F(ServerDeletionTest, FolderDeletionKeepsWhatOnlyExistsHere) {
  app().setRecyclebin(false);
  UserData::shareUserData().setignore("psd");
  writeLocal("private.txt", "mine");
  const struct {
    const char* name;
    const char* linkTo = nullptr;  // a symbolic link to this, not a file
  } kept[] = {{".git/objects/ab"}, {".env"}, {"~draft.tmp"}, {"notes: draft.txt"},
              {"cover.psd"}, {"empty-sub/.keep"}, {"link.txt", "private.txt"},
              {"dangling.txt", "nowhere.txt"}};
  int n = 0;
  for (const auto& [name, linkTo] : kept) {
    SCOPED_TRACE(name);
    const std::string dir = "docs/k" + std::to_string(n);
    const std::string localDir = "Docs/k" + std::to_string(n++);
    const SyncFileItem folder = storeFolderRow(dir, SyncStatus::kRemovedOnServer);
    storeFolderRow(dir + "/sub", SyncStatus::kRemovedOnServer);
    storeRow(dir + "/sub/a.txt", "a" + dir, SyncStatus::kRemovedOnServer);
    writeLocalAt(localDir + "/sub/a.txt", "a" + dir, kLocalTime);
    storeRow(dir + "/b.txt", "b", SyncStatus::kRemovedOnServer);
    writeLocalAt(localDir + "/b.txt", "b", kLocalTime);
    const fs::path mine = local(localDir + "/" + name);
    if (linkTo != nullptr) {
      fs::create_symlink(local(linkTo), mine);
    } else {
      writeLocal(localDir + "/" + name, "mine");
    }

    m().apply_deldir(folder);

    if (linkTo != nullptr) {
      EXPECT_TRUE(fs::is_symlink(mine));
    } else {
      EXPECT_EQ(readLocal(localDir + "/" + name), "mine");
    }
    EXPECT_FALSE(localExists(localDir + "/b.txt"));
    EXPECT_FALSE(localExists(localDir + "/sub"));
    EXPECT_EQ(rowOf(dir).nStatus, SyncStatus::kRemovedOnServer);
    EXPECT_EQ(rowOf(dir + "/b.txt").nStatus, SyncStatus::kNotFound);
    EXPECT_EQ(rowOf(dir + "/sub").nStatus, SyncStatus::kNotFound);
    EXPECT_FALSE(
        SyncCache::shareSyncCache().getFullPathByFileHash(sha1HexDigest("a" + dir)).empty());
    EXPECT_EQ(upload(dir).nIndex, 0);
  }
  // What a link led to is no file of the folder the server deleted.
  EXPECT_EQ(readLocal("private.txt"), "mine");
  UserData::shareUserData().setignore("");
}

// Found by the random runs (seed 114265): a comparison gave the file its
// times, recording that write as our own, and the server's deletion took
// the file. The user made a file at the same path, as large and in the same
// second, before the watcher told of the removal: read as our write, it got
// no row and never went up.
TEST_F(ServerDeletionTest, NewFileWhereTheDeletionTookOneIsNoOwnWrite) {
  app().setRecyclebin(false);
  UserData::shareUserData().setignore("psd");
  const struct {
    const char* name;
    bool folder;  // the deletion of a folder kept for a name never sent
  } cases[] = {{"the file deleted", false}, {"a file of a folder deleted", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "docs/n" + std::to_string(n);
    const std::string localDir = "Docs/n" + std::to_string(n++);
    const SyncFileItem folder = storeFolderRow(dir, SyncStatus::kRemovedOnServer);
    const SyncFileItem row = storeRow(dir + "/a.txt", "", SyncStatus::kRemovedOnServer);
    writeLocalAt(localDir + "/a.txt", "", kLocalTime);
    m().set_add_filelistinfo(row.strWebPath, 0, kLocalTime);
    if (c.folder) {
      writeLocal(localDir + "/cover.psd", "mine");
      m().apply_deldir(folder);
    } else {
      m().apply_delfile(row);
    }
    ASSERT_FALSE(localExists(localDir + "/a.txt"));

    writeLocalAt(localDir + "/a.txt", "", kLocalTime);
    {
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventadd(local(localDir + "/a.txt").string()));
    }
    EXPECT_EQ(rowOf(row.strWebPath).nStatus, SyncStatus::kUploadPending);
  }
  UserData::shareUserData().setignore("");
}

// The feed names the deleted folder alone, so the rows below it are still
// in sync when the commit comes. A folder below kept for a name never
// synced stands for nothing on the server either, and must say so: in sync,
// its row claimed a folder the server no longer has, at every later commit.
TEST_F(ServerDeletionTest, FolderKeptBelowForANameNeverSyncedTakesTheDeletionToo) {
  app().setRecyclebin(false);
  const SyncFileItem folder = storeFolderRow("docs/k", SyncStatus::kRemovedOnServer);
  storeFolderRow("docs/k/sub", SyncStatus::kSynced);
  storeFolderRow("docs/k/sub/deep", SyncStatus::kSynced);
  storeRow("docs/k/sub/deep/a.txt", "a", SyncStatus::kSynced);
  writeLocalAt("Docs/k/sub/deep/a.txt", "a", kLocalTime);
  writeLocal("Docs/k/sub/deep/why?.txt", "mine");
  storeFolderRow("docs/k/gone", SyncStatus::kSynced);
  storeRow("docs/k/gone/b.txt", "b", SyncStatus::kSynced);
  writeLocalAt("Docs/k/gone/b.txt", "b", kLocalTime);

  for (int commit = 0; commit < 2; ++commit) {
    SCOPED_TRACE(commit);
    commit == 0 ? m().apply_deldir(folder) : m().commit();
    EXPECT_EQ(readLocal("Docs/k/sub/deep/why?.txt"), "mine");
    EXPECT_FALSE(localExists("Docs/k/sub/deep/a.txt"));
    EXPECT_FALSE(localExists("Docs/k/gone"));
    for (const char* kept : {"docs/k", "docs/k/sub", "docs/k/sub/deep"}) {
      EXPECT_EQ(rowOf(kept).nStatus, SyncStatus::kRemovedOnServer) << kept;
    }
    for (const char* gone : {"docs/k/sub/deep/a.txt", "docs/k/gone", "docs/k/gone/b.txt"}) {
      EXPECT_EQ(rowOf(gone).nStatus, SyncStatus::kNotFound) << gone;
    }
    EXPECT_EQ(upload("docs/k/sub").nIndex, 0);
  }
}

// Found by the random runs (seed 68225): the server made a folder inside one
// and deleted the outer one before the inner one came down here. The outer
// folder stays for a file only made here; the rows of what never came down
// went on claiming, at every commit, items the server no longer has.
TEST_F(ServerDeletionTest, KeptFolderForgetsRowsOfWhatNeverCameDown) {
  app().setRecyclebin(false);
  m().nPermissions = Permission::kFileRead | Permission::kFileWrite | Permission::kFileUpload |
                     Permission::kFileDelete;
  storeFolderRow("docs/ro", SyncStatus::kSynced);
  m().syncdb().update_property("docs/ro", R"({"permisson":["file_read"]})");
  const SyncFileItem folder = storeFolderRow("docs/ro/k", SyncStatus::kRemovedOnServer);
  writeLocal("Docs/ro/k/mine.txt", "mine");
  storeFolderRow("docs/ro/k/d2", SyncStatus::kRemovedOnServer);
  storeFolderRow("docs/ro/k/d3", SyncStatus::kSynced);
  storeRow("docs/ro/k/d3/f.txt", "f", SyncStatus::kDownloadPending);
  storeRow("docs/ro/k/g.txt", "g", SyncStatus::kSynced);

  for (int commit = 0; commit < 2; ++commit) {
    SCOPED_TRACE(commit);
    commit == 0 ? m().apply_deldir(folder) : m().commit();
    EXPECT_EQ(readLocal("Docs/ro/k/mine.txt"), "mine");
    EXPECT_EQ(rowOf("docs/ro/k").nStatus, SyncStatus::kRemovedOnServer);
    EXPECT_EQ(upload("docs/ro/k").nIndex, 0);
    for (const char* gone :
         {"docs/ro/k/d2", "docs/ro/k/d3", "docs/ro/k/d3/f.txt", "docs/ro/k/g.txt"}) {
      EXPECT_EQ(rowOf(gone).nStatus, SyncStatus::kNotFound) << gone;
    }
  }
}

// Another member deleted a folder while work inside waited for upload: the
// queued upload aimed at a folder the server no longer has. The folder and
// everything of it still here go up again, each folder queued before what
// it holds, and nothing waits on the old records.
TEST_F(ServerDeletionTest, FolderWithLocalWorkIsSentAgainWithItsContents) {
  const SyncFileItem folder = storeFolderRow("docs/w", SyncStatus::kRemovedOnServer);
  storeFolderRow("docs/w/sub", SyncStatus::kSynced);
  storeRow("docs/w/sub/a.txt", "a", SyncStatus::kSynced);
  writeLocalAt("Docs/w/sub/a.txt", "a", kLocalTime);
  const SyncFileItem pending = storeRow("docs/w/c.txt", "c", SyncStatus::kUploadPending);
  writeLocalAt("Docs/w/c.txt", "c", kLocalTime);
  ASSERT_TRUE(m().Add_Upload(pending, local("Docs/w/c.txt").string(), true, pending.strWebPath));
  TransPortDB::shareTransPortDB().Update_UploadError(upload("docs/w/c.txt").nIndex, 40403,
                                                     "not found");
  storeRow("docs/w/edited.txt", "e", SyncStatus::kSynced);
  writeLocalAt("Docs/w/edited.txt", "e, edited", kLocalTime + 4);
  storeRow("docs/w/gone.txt", "g", SyncStatus::kSynced);

  m().apply_deldir(folder);

  EXPECT_EQ(readLocal("Docs/w/sub/a.txt"), "a");
  EXPECT_EQ(readLocal("Docs/w/c.txt"), "c");
  EXPECT_EQ(rowOf("docs/w/gone.txt").nStatus, SyncStatus::kNotFound);
  for (const char* path : {"docs/w", "docs/w/sub", "docs/w/sub/a.txt", "docs/w/c.txt",
                           "docs/w/edited.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(rowOf(path).nStatus, SyncStatus::kUploadPending);
    EXPECT_TRUE(rowOf(path).strUuidHash.empty());
    EXPECT_NE(upload(path).nIndex, 0);
    EXPECT_EQ(upload(path).nStatus, kTransWaiting);
  }
  EXPECT_LT(upload("docs/w").nIndex, upload("docs/w/sub").nIndex);
  EXPECT_LT(upload("docs/w/sub").nIndex, upload("docs/w/sub/a.txt").nIndex);
  EXPECT_LT(upload("docs/w").nIndex, upload("docs/w/c.txt").nIndex);
  EXPECT_EQ(rowOf("docs/w/edited.txt").ullLastTime, kLocalTime + 4);
  EXPECT_EQ(upload("docs/w/gone.txt").nIndex, 0);
}

// Found by the random runs (seeds 55277, 55360): another member deleted a
// folder where the member may only read, while a file the member made there
// (which never goes up) stood in it. The folder was sent again with all it
// held, the server refused it, and the server's files, known to no row any
// more, stayed here for good as copies of what it had deleted. Where the
// member may add items, the folder still goes up again.
TEST_F(ServerDeletionTest, FolderWithWorkWhereNothingMayBeAddedKeepsOnlyTheWork) {
  app().setRecyclebin(false);
  m().nPermissions = Permission::kFileRead | Permission::kFileWrite | Permission::kFileUpload |
                     Permission::kFileDelete;
  const struct {
    const char* name;
    const char* rights;
    bool sentAgain;
  } cases[] = {
      {"read only", R"({"permisson":["file_read"]})", false},
      {"read and add", R"({"permisson":["file_read","file_upload"]})", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string top = "docs/ro" + std::to_string(n);
    const std::string localTop = "Docs/ro" + std::to_string(n++);
    storeFolderRow(top, SyncStatus::kSynced);
    m().syncdb().update_property(top, c.rights);
    makeLocalFolder(localTop);
    const SyncFileItem folder = storeFolderRow(top + "/d1", SyncStatus::kRemovedOnServer);
    storeRow(top + "/d1/D.txt", "server's", SyncStatus::kSynced);
    writeLocalAt(localTop + "/d1/D.txt", "server's", kLocalTime);
    writeLocal(localTop + "/d1/e.txt", "mine");

    m().apply_deldir(folder);

    EXPECT_EQ(readLocal(localTop + "/d1/e.txt"), "mine");
    if (c.sentAgain) {
      EXPECT_EQ(readLocal(localTop + "/d1/D.txt"), "server's");
      EXPECT_NE(upload(top + "/d1").nIndex, 0);
      EXPECT_NE(upload(top + "/d1/D.txt").nIndex, 0);
      continue;
    }
    EXPECT_FALSE(localExists(localTop + "/d1/D.txt"));
    EXPECT_EQ(rowOf(top + "/d1/D.txt").nStatus, SyncStatus::kNotFound);
    EXPECT_EQ(rowOf(top + "/d1").nStatus, SyncStatus::kRemovedOnServer);
    EXPECT_EQ(upload(top + "/d1").nIndex, 0);
  }
}

// A new file lands in a folder another member has just deleted, after the
// feed told of the deletion and before the commit settled it. The folder
// keeps its deletion mark, so the commit sends it again with all it holds
// here, its in-sync items too: made again on its own, the folder would come
// back without them, and the new file would aim at a sub-folder the server
// no longer has.
TEST_F(ServerDeletionTest, NewFileInAFolderTheServerDeletedSendsTheWholeFolderAgain) {
  storeFolderRow("docs/w", SyncStatus::kRemovedOnServer);
  storeFolderRow("docs/w/sub", SyncStatus::kSynced);
  storeRow("docs/w/sub/a.txt", "a", SyncStatus::kSynced);
  writeLocalAt("Docs/w/sub/a.txt", "a", kLocalTime);
  writeLocalAt("Docs/w/sub/new.txt", "new", kLocalTime + 2);
  {
    std::lock_guard hold(m());
    ASSERT_TRUE(m().eventadd(local("Docs/w/sub/new.txt").string()));
  }
  EXPECT_EQ(rowOf("docs/w").nStatus, SyncStatus::kRemovedOnServer);

  m().commit();

  for (const char* path : {"docs/w", "docs/w/sub", "docs/w/sub/a.txt", "docs/w/sub/new.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(rowOf(path).nStatus, SyncStatus::kUploadPending);
    EXPECT_EQ(upload(path).nStatus, kTransWaiting);
  }
  EXPECT_LT(upload("docs/w").nIndex, upload("docs/w/sub").nIndex);
  EXPECT_LT(upload("docs/w/sub").nIndex, upload("docs/w/sub/new.txt").nIndex);
}

// Another member deleted a folder, and it stood on the server again (made
// anew for a folder of ours inside it, say) before the commit settled that
// deletion: the feed tells of both. The folder's row followed the server
// again, so the commit never saw the deletion, and the rows below went on
// claiming in sync what the server no longer had; a new file inside was
// sent, without end, into a sub-folder the server did not have.
TEST_F(ServerDeletionTest, FolderBackOnTheServerBeforeTheCommitSettlesWhatItHeld) {
  struct Case {
    const char* name;
    bool newWork;  // a file made here inside, not yet uploaded
  };
  for (const Case& c : {Case{"holding new work", true}, Case{"only recorded files", false}}) {
    SCOPED_TRACE(c.name);
    const std::string dir = c.newWork ? "docs/w" : "docs/r";
    const std::string localDir = c.newWork ? "Docs/w" : "Docs/r";
    storeFolderRow(dir, SyncStatus::kSynced);
    makeLocalFolder(localDir);
    storeFolderRow(dir + "/sub", SyncStatus::kSynced);
    storeRow(dir + "/sub/a.txt", "a", SyncStatus::kSynced);
    writeLocalAt(localDir + "/sub/a.txt", "a", kLocalTime);
    // A bare row the feed made to hold an entry of the old folder (seed
    // 102899): kept, it went on with the new folder's later renames, a row
    // for a folder neither side had.
    storeFolderRow(dir + "/held", SyncStatus::kServerOnly);
    if (c.newWork) {
      writeLocalAt(localDir + "/sub/new.txt", "new", kLocalTime + 2);
      std::lock_guard hold(m());
      ASSERT_TRUE(m().eventadd(local(localDir + "/sub/new.txt").string()));
    }
    CompareItem gone = folderEntry(dir);
    gone.nCmd = CompareItem::kCmdDelete;
    CompareItem back = folderEntry(dir);
    back.strHash = "id-again-" + dir;
    ASSERT_TRUE(m().receive_datas({gone, back}, nullptr, false));

    m().commit();

    EXPECT_EQ(rowOf(dir).nStatus, SyncStatus::kSynced);
    EXPECT_TRUE(localExists(localDir));
    EXPECT_EQ(rowOf(dir + "/held").nStatus, SyncStatus::kNotFound);
    if (c.newWork) {
      EXPECT_EQ(readLocal(localDir + "/sub/a.txt"), "a");
      for (const std::string& path : {dir + "/sub", dir + "/sub/a.txt", dir + "/sub/new.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(rowOf(path).nStatus, SyncStatus::kUploadPending);
        EXPECT_EQ(upload(path).nStatus, kTransWaiting);
      }
      EXPECT_LT(upload(dir + "/sub").nIndex, upload(dir + "/sub/new.txt").nIndex);
    } else {
      EXPECT_FALSE(localExists(localDir + "/sub"));
      EXPECT_EQ(rowOf(dir + "/sub").nStatus, SyncStatus::kNotFound);
      EXPECT_EQ(rowOf(dir + "/sub/a.txt").nStatus, SyncStatus::kNotFound);
    }
  }
}

// Found by the random runs (seed 132344, under load): a file made here went
// into a folder as another member put a file at its name in another letter
// case there and then deleted the folder; the feed told of both at once.
// Met by name, the row took the member's spelling, and sent again with the
// folder, the file went up under it: the server held "Notes.txt" and the
// file here stayed "notes.txt", both sides settled for good. The server's
// item that spelling came from went with the folder; what goes up anew
// takes the names it has here.
TEST_F(ServerDeletionTest, FolderSentAgainTakesTheLocalSpellingOfWhatItHolds) {
  storeFolderRow("docs/w", SyncStatus::kSynced);
  makeLocalFolder("Docs/w");
  const SyncFileItem made = storeRow("docs/w/notes.txt", "ours", SyncStatus::kUploadPending);
  writeLocalAt("Docs/w/notes.txt", "ours", kLocalTime);
  ASSERT_TRUE(m().Add_Upload(made, local("Docs/w/notes.txt").string(), true, made.strWebPath));
  CompareItem theirs = entry("docs/w/Notes.txt", "theirs");
  theirs.strHash = "id-theirs";
  theirs.nLastMemberID = 99;
  CompareItem gone = folderEntry("docs/w");
  gone.strHash = "id-w";
  gone.nCmd = CompareItem::kCmdDelete;
  ASSERT_TRUE(m().receive_datas({theirs, gone}, nullptr, false));

  m().commit();

  EXPECT_EQ(readLocal("Docs/w/notes.txt"), "ours");
  EXPECT_EQ(rowOf("docs/w/notes.txt").strWebPath, "docs/w/notes.txt");
  EXPECT_EQ(rowOf("docs/w/notes.txt").nStatus, SyncStatus::kUploadPending);
  const auto waiting = TransPortDB::shareTransPortDB().Get_Uploads(kMountId, "docs/w/notes.txt");
  ASSERT_EQ(waiting.size(), 1U);
  EXPECT_EQ(waiting.front().strWebpath, "docs/w/notes.txt");
  EXPECT_EQ(waiting.front().nStatus, kTransWaiting);
  EXPECT_LT(upload("docs/w").nIndex, waiting.front().nIndex);
}

// Found by the random runs (seed 67235): another member moved a folder out
// of the linked folders (into one kept in cache mode) while an edit inside
// waited for upload. The feed tells it as the folder's deletion here, yet
// the server still holds what the rows recorded, at the new place: only the
// work goes up again into the folder made anew, and the recorded copies go
// as a deletion takes them. Sent again with the work, they stood twice on
// the server, here and where the move took them. A deletion still sends
// everything of the folder, whose server copies went with it.
TEST_F(ServerDeletionTest, FolderMovedOutOfTheLinksSendsOnlyTheWorkAgain) {
  app().setRecyclebin(false);
  const struct {
    const char* name;
    const char* movedTo;  // nothing: deleted
    bool recordedSentAgain;
  } cases[] = {
      {"deleted", "", true},
      {"moved out of the links", "elsewhere/", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "docs/m" + std::to_string(n);
    const std::string localDir = "Docs/m" + std::to_string(n++);
    storeFolderRow(dir, SyncStatus::kSynced);
    makeLocalFolder(localDir);
    storeFolderRow(dir + "/sub", SyncStatus::kSynced);
    storeRow(dir + "/sub/a.txt", "a", SyncStatus::kSynced);
    writeLocalAt(localDir + "/sub/a.txt", "a", kLocalTime);
    storeRow(dir + "/b.txt", "b", SyncStatus::kSynced);
    writeLocalAt(localDir + "/b.txt", "b", kLocalTime);
    const SyncFileItem edit = storeRow(dir + "/e.txt", "e, edited", SyncStatus::kUploadPending);
    writeLocalAt(localDir + "/e.txt", "e, edited", kLocalTime);
    ASSERT_TRUE(m().Add_Upload(edit, local(localDir + "/e.txt").string(), true, edit.strWebPath));
    CompareItem gone = folderEntry(dir);
    gone.nCmd = CompareItem::kCmdDelete;
    if (*c.movedTo != '\0') gone.strWebPathTo = c.movedTo + localDir.substr(5);
    ASSERT_TRUE(m().receive_datas({gone}, nullptr, false));

    m().commit();

    EXPECT_EQ(readLocal(localDir + "/e.txt"), "e, edited");
    for (const std::string& path : {dir, dir + "/e.txt"}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(rowOf(path).nStatus, SyncStatus::kUploadPending);
      EXPECT_EQ(upload(path).nStatus, kTransWaiting);
    }
    EXPECT_LT(upload(dir).nIndex, upload(dir + "/e.txt").nIndex);
    for (const char* below : {"/sub", "/sub/a.txt", "/b.txt"}) {
      const std::string path = dir + below;
      SCOPED_TRACE(path);
      EXPECT_EQ(localExists(localDir + below), c.recordedSentAgain);
      if (c.recordedSentAgain) {
        EXPECT_EQ(rowOf(path).nStatus, SyncStatus::kUploadPending);
        EXPECT_EQ(upload(path).nStatus, kTransWaiting);
      } else {
        EXPECT_EQ(rowOf(path).nStatus, SyncStatus::kNotFound);
        EXPECT_EQ(upload(path).nIndex, 0);
      }
    }
  }
}

TEST_F(ServerDeletionTest, FolderOutsideOrInABackupLinkOnlyLosesItsRows) {
  const SyncFileItem outside = storeFolderRow("other", SyncStatus::kRemovedOnServer);
  storeRow("other/a.txt", "a", SyncStatus::kServerOnly);
  m().apply_deldir(outside);
  EXPECT_EQ(rowOf("other/a.txt").nStatus, SyncStatus::kNotFound);

  const SyncFileItem backup = storeFolderRow("back/d", SyncStatus::kRemovedOnServer);
  storeRow("back/d/a.txt", "a", SyncStatus::kSynced);
  writeLocalAt("Back/d/a.txt", "edited", kLocalTime + 1);
  m().apply_deldir(backup);
  EXPECT_EQ(rowOf("back/d").nStatus, SyncStatus::kNotFound);
  EXPECT_EQ(readLocal("Back/d/a.txt"), "edited");
}

// Found by the random runs (seed 118362): a folder moved into a backup
// link's folder the server had just deleted. Its rows went with the
// deletion while its file went up; the upload landed with no row, and a
// rename here later went up as new while the server kept the old name.
TEST_F(ServerDeletionTest, BackupFolderWithWorkOnItsWayUpKeepsItsRows) {
  const SyncFileItem backup = storeFolderRow("back/d", SyncStatus::kRemovedOnServer);
  storeFolderRow("back/d/moved", SyncStatus::kUploadPending);
  const SyncFileItem pending = storeRow("back/d/moved/e.txt", "e", SyncStatus::kUploadPending);
  writeLocalAt("Back/d/moved/e.txt", "e", kLocalTime);
  ASSERT_TRUE(m().Add_Upload(pending, local("Back/d/moved/e.txt").string(), true,
                             pending.strWebPath));

  m().apply_deldir(backup);

  EXPECT_EQ(readLocal("Back/d/moved/e.txt"), "e");
  for (const char* path : {"back/d", "back/d/moved", "back/d/moved/e.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(rowOf(path).nStatus, SyncStatus::kUploadPending);
    EXPECT_NE(upload(path).nIndex, 0);
  }
  EXPECT_LT(upload("back/d").nIndex, upload("back/d/moved/e.txt").nIndex);
}

TEST_F(ServerDeletionTest, ServerDeletionOfAnEditedFileKeepsItForUpload) {
  // What the deletion applier does first with a local copy, then the commit.
  SyncFileItem row = storeRow("docs/a.txt", "old", SyncStatus::kSynced);
  writeLocalAt("Docs/a.txt", "edited!", kLocalTime + 5);
  EXPECT_FALSE(m().compare_file(local("Docs/a.txt"), row, false, true));
  m().commit();
  EXPECT_EQ(readLocal("Docs/a.txt"), "edited!");
  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kUploadPending);
  EXPECT_EQ(rowOf("docs/a.txt").ullLastTime, kLocalTime + 5);
}

}  // namespace
}  // namespace nb
