// The handlers of local additions, changes and deletions, called as the
// watcher calls them, against the fake service.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "api/session/UserData.h"
#include "sync/centre/SyncStates.h"
#include "sync/local/Directoryhandler.h"
#include "sync/local/DirectoryhandlerTask.h"
#include "sync/local/ReadOnlyConflict.h"
#include "sync/local/LocalWorld.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::LocalWorld;

class LocalEventsTest : public LocalWorld {
 protected:
  // A folder and a file in sync, deleted here: their rows carry the mark.
  void syncedThenDeletedHere() {
    synced("docs/f", "Docs/f", "", true);
    synced("docs/b.txt", "Docs/b.txt", "beta");
    for (const char* name : {"f", "b.txt"}) {
      removeLocal(std::string("Docs/") + name);
      EXPECT_TRUE(
          held([&](SyncManager& m) { return m.eventdel(path(std::string("Docs/") + name)); }));
    }
  }
  // The synced row `r` waits for another member's version of its file,
  // `content`, which the server holds: the row records that version.
  void awaitServersVersion(SyncFileItem& r, const std::string& content) {
    putServerFile(r.strWebPath, content);
    r.strFileHash = sha1HexDigest(content);
    r.ullFileSize = content.size();
    r.nStatus = SyncStatus::kDownloadPending;
    m_->syncdb().update_file(r);
  }
  // The watcher reads the making of `folder` (under the root) and, as it
  // places the folder's watch, finds `name` in it with no event of its own.
  void watchPlacedFinding(const std::string& folder, const std::string& name) {
    std::vector<platform::HandlerItem> batch(2);
    batch[0].path = path(folder);
    batch[0].itemid = 4;
    batch[0].bCreate = true;
    batch[0].type = 1;
    batch[1].path = path(folder + "/" + name);
    batch[1].itemid = 8;
    batch[1].bFound = true;
    auto handler = Directoryhandler::initpath(path("Docs"));
    handler->AddManager(m_);
    DirectoryhandlerTask(handler, std::move(batch)).main();
    handler->stopMonitoring();
  }
};

TEST_F(LocalEventsTest, NewFileIsUploadPendingAndAsksForACompare) {
  writeLocal("Docs/a.txt", "alpha");
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventadd(path("Docs/a.txt")); }));

  const SyncFileItem added = row("docs/a.txt");
  EXPECT_EQ(added.nStatus, SyncStatus::kUploadPending);
  EXPECT_EQ(added.strFileHash, "");
  EXPECT_EQ(added.ullFileSize, 5U);
  EXPECT_EQ(added.nUpID, row("docs").nID);
  EXPECT_EQ(uploadSource("docs/a.txt"), path("Docs/a.txt"));
  EXPECT_EQ(folderEvents(), 1U);
  EXPECT_TRUE(compareAsked());
}

// A page event waits for its web view; sent under the lock, one busy page
// would stall the library's engine. The handlers' events arrive once the
// watcher has let go of it.
TEST_F(LocalEventsTest, PageEventsOfTheHandlersLeaveAfterTheLockIsReleased) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  std::atomic<int> sent{0};
  std::atomic<int> underLock{0};
  const auto check = [&] {
    ++sent;
    if (m_->holdsControllock()) ++underLock;
  };
  window_->setOnEvent([&](const PageEvent&) { check(); });
  app().setOnCall([&](const std::string& name) {
    if (name == "setAllCustomEvent") check();
  });
  writeLocal("Docs/new.txt", "new");
  writeLocal("Docs/a.txt", "edited");
  held([&](SyncManager& m) { return m.eventadd(path("Docs/new.txt")); });  // the folder's list
  held([&](SyncManager& m) { return m.eventadd(path("Docs/a.txt")); });    // the file's info
  removeLocal("Docs/new.txt");
  held([&](SyncManager& m) { return m.eventdel(path("Docs/new.txt")); });  // the folder's list
  window_->setOnEvent(nullptr);
  app().setOnCall(nullptr);
  EXPECT_EQ(folderEvents(), 2U);
  EXPECT_GE(sent, 3);
  EXPECT_EQ(underLock, 0);
}

TEST_F(LocalEventsTest, EngineOwnWriteChangesNothing) {
  writeLocal("Docs/a.txt", "alpha");
  m_->set_add_filelistinfo("docs/a.txt", 5, Util::filemodifytime(path("Docs/a.txt")));
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventadd(path("Docs/a.txt")); }));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kNotFound);
  EXPECT_FALSE(uploadQueued("docs/a.txt"));
  EXPECT_FALSE(compareAsked());
}

TEST_F(LocalEventsTest, ItemsThatAreNeverSyncedGetNoRow) {
  writeLocal("elsewhere/target.txt", "outside");
  makeLocalFolder("elsewhere/folder");
  writeLocal("Docs/.hidden", "x");
  writeLocal("Docs/~lock.txt", "x");
  writeLocal("Docs/what?.txt", "x");
  Util::createlink(path("Docs/file-link"), path("elsewhere/target.txt"));
  Util::createlink(path("Docs/dangling"), path("elsewhere/none"));
  const struct {
    const char* name;
  } cases[] = {{".hidden"}, {"~lock.txt"}, {"what?.txt"}, {"file-link"}, {"dangling"}, {"absent"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(held([&](SyncManager& m) { return m.eventadd(path("Docs/") + c.name); }));
    EXPECT_FALSE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/") + c.name); }));
    EXPECT_EQ(status(std::string("docs/") + c.name), SyncStatus::kNotFound);
  }
  EXPECT_EQ(uploads(), 0U);

  // A link to a folder is taken in as the folder it shows.
  Util::createlink(path("Docs/folder-link"), path("elsewhere/folder"));
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventadd(path("Docs/folder-link")); }));
  EXPECT_TRUE(row("docs/folder-link").bDir);
}

TEST_F(LocalEventsTest, SpacesAroundANameAreTrimmedOnDisk) {
  writeLocal("Docs/ a.txt ", "alpha");
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventadd(path("Docs/ a.txt ")); }));
  EXPECT_TRUE(fs::exists(local("Docs/a.txt")));
  EXPECT_FALSE(fs::exists(local("Docs/ a.txt ")));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kUploadPending);
}

TEST_F(LocalEventsTest, NewFolderIsTakenInWithWhatItHolds) {
  writeLocal("Docs/new/one.txt", "1");
  writeLocal("Docs/new/deep/two.txt", "22");
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventadd(path("Docs/new")); }));
  for (const char* webpath : {"docs/new", "docs/new/one.txt", "docs/new/deep", "docs/new/deep/two.txt"}) {
    SCOPED_TRACE(webpath);
    EXPECT_EQ(status(webpath), SyncStatus::kUploadPending);
    EXPECT_TRUE(uploadQueued(webpath));
  }
  EXPECT_EQ(row("docs/new/deep/two.txt").nUpID, row("docs/new/deep").nID);
}

// Found by the random runs (seed 1050): a file handled before the event of
// the new folder it lies in (the folder made again, the file moved in, in
// one batch). The folder is the user's, to be sent first; as a server-only
// stand-in for a parent it never reached the server, nor did the file.
TEST_F(LocalEventsTest, AFileAheadOfItsNewFolderSendsTheFolderFirst) {
  writeLocal("Docs/new/deep/two.txt", "22");
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventadd(path("Docs/new/deep/two.txt")); }));
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/new")); }));

  for (const char* webpath : {"docs/new", "docs/new/deep", "docs/new/deep/two.txt"}) {
    SCOPED_TRACE(webpath);
    EXPECT_EQ(status(webpath), SyncStatus::kUploadPending);
    EXPECT_TRUE(uploadQueued(webpath));
  }
  EXPECT_TRUE(row("docs/new").bDir);
  EXPECT_EQ(row("docs/new").nUpID, row("docs").nID);
  EXPECT_EQ(row("docs/new/deep/two.txt").nUpID, row("docs/new/deep").nID);
  const auto queuedAt = [](const char* webpath) {
    return TransPortDB::shareTransPortDB().Get_Upload(kMountId, webpath).nIndex;
  };
  EXPECT_LT(queuedAt("docs/new"), queuedAt("docs/new/deep"));
  EXPECT_LT(queuedAt("docs/new/deep"), queuedAt("docs/new/deep/two.txt"));
}

TEST_F(LocalEventsTest, DeletionMarksTheRowAndEverythingBelow) {
  synced("docs/f", "Docs/f", "", true);
  synced("docs/f/a.txt", "Docs/f/a.txt", "alpha");
  synced("docs/b.txt", "Docs/b.txt", "beta");
  removeLocal("Docs/b.txt");
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventdel(path("Docs/b.txt")); }));
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(network().count("ClearTrans"), 1U);

  removeLocal("Docs/f");
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventdel(path("Docs/f")); }));
  EXPECT_EQ(status("docs/f"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(status("docs/f/a.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(folderEvents(), 2U);
}

// Found by the random runs: a rename of the letter case alone, read as the
// old name deleted, deleted the file on the server.
TEST_F(LocalEventsTest, TheOldNameOfALetterCaseRenameIsNoDeletion) {
  synced("docs/b.txt", "Docs/b.txt", "beta");
  std::filesystem::rename(local("Docs/b.txt"), local("Docs/B.txt"));
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventdel(path("Docs/b.txt")); }));
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kSynced);

  // Gone under every spelling: a deletion.
  removeLocal("Docs/B.txt");
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventdel(path("Docs/B.txt")); }));
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kDeletedLocally);
}

// Two local files whose names differ only in letter case: the synced one
// deleted is a deletion, and the other one's content never becomes a new
// version of the deleted item; it reaches the server as an item of its own.
TEST_F(LocalEventsTest, DeletingOneOfTwoLetterCaseTwinsIsADeletion) {
  synced("docs/c.txt", "Docs/c.txt", "synced");
  writeLocal("Docs/C.txt", "the twin, never synced");
  removeLocal("Docs/c.txt");
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventdel(path("Docs/c.txt")); }));
  EXPECT_EQ(status("docs/c.txt"), SyncStatus::kDeletedLocally);

  m_->scandir(path("Docs"));
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/C.txt")); });
  EXPECT_EQ(status("docs/c.txt"), SyncStatus::kDeletedLocally);
  EXPECT_FALSE(uploadQueued("docs/c.txt"));
  EXPECT_EQ(tree().find("docs/c.txt")->filehash, sha1HexDigest("synced"));

  m_->commit();
  EXPECT_FALSE(tree().find("docs/c.txt"));
  EXPECT_EQ(row("docs/C.txt").strWebPath, "docs/C.txt");
  EXPECT_EQ(status("docs/C.txt"), SyncStatus::kUploadPending);
  EXPECT_EQ(uploadSource("docs/C.txt"), path("Docs/C.txt"));
}

// A file or folder made beside a synced one, its name differing only in
// letter case, is one item to the server: it stays here, never synced, and
// its content never becomes a version of the synced one.
TEST_F(LocalEventsTest, ALetterCaseTwinOfASyncedItemStaysHere) {
  synced("docs/c.txt", "Docs/c.txt", "synced");
  synced("docs/sub", "Docs/sub", "", true);
  synced("docs/sub/a.txt", "Docs/sub/a.txt", "inside");
  writeLocal("Docs/C.txt", "the twin, never synced");
  writeLocal("Docs/Sub/a.txt", "in the twin folder");
  writeLocal("Docs/Sub/only.txt", "only in the twin folder");
  m_->scandir(path("Docs"));
  for (const char* twin : {"Docs/C.txt", "Docs/Sub", "Docs/Sub/a.txt", "Docs/Sub/only.txt"}) {
    SCOPED_TRACE(twin);
    held([&](SyncManager& m) { return m.eventupdate(path(twin)); });
    held([&](SyncManager& m) { return m.eventadd(path(twin)); });
  }
  for (const char* web : {"docs/c.txt", "docs/sub", "docs/sub/a.txt"}) {
    SCOPED_TRACE(web);
    EXPECT_EQ(status(web), SyncStatus::kSynced);
    EXPECT_FALSE(uploadQueued(web));
  }
  EXPECT_EQ(status("docs/sub/only.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(uploads(), 0U);

  // The synced one itself still goes up when edited.
  writeLocal("Docs/c.txt", "edited since");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/c.txt")); });
  EXPECT_EQ(uploadSource("docs/c.txt"), path("Docs/c.txt"));
}

TEST_F(LocalEventsTest, DeletionOfWhatIsNotSyncedOrIsBackAgain) {
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventdel(path("Docs/never.txt")); }));
  stored("docs/gone.txt", SyncStatus::kRemovedOnServer);
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventdel(path("Docs/gone.txt")); }));
  EXPECT_EQ(status("docs/gone.txt"), SyncStatus::kRemovedOnServer);
  EXPECT_FALSE(held([&](SyncManager& m) { return m.eventdel(path("Docs/.hidden")); }));

  // Re-created before the batch ran: only the transfers are cleaned up.
  synced("docs/back.txt", "Docs/back.txt", "b");
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventdel(path("Docs/back.txt")); }));
  EXPECT_EQ(status("docs/back.txt"), SyncStatus::kSynced);
}

// Deleted here and made again before the commit ran: the folder is the
// user's once more, empty or not, and the commit must not delete it on the
// server; a file the same way is sent again.
TEST_F(LocalEventsTest, AnItemDeletedAndMadeAgainBeforeTheCommitStaysOnTheServer) {
  syncedThenDeletedHere();
  EXPECT_EQ(status("docs/f"), SyncStatus::kDeletedLocally);
  makeLocalFolder("Docs/f");
  writeLocal("Docs/b.txt", "beta again");

  for (const char* name : {"f", "b.txt"}) {
    const std::string webpath = std::string("docs/") + name;
    SCOPED_TRACE(webpath);
    EXPECT_TRUE(held([&](SyncManager& m) { return m.eventadd(path(std::string("Docs/") + name)); }));
    EXPECT_EQ(status(webpath), SyncStatus::kUploadPending);
    EXPECT_TRUE(uploadQueued(webpath));
  }
  m_->commit();
  EXPECT_TRUE(tree().find("docs/f"));
  EXPECT_TRUE(tree().find("docs/b.txt"));
}

// The same, told by a batch of events: the watcher takes what exists by
// its update, not as an addition. The folder kept its deletion mark, the
// commit deleted it on the server and forgot its row, and the user's
// folder stayed here alone for good; the file back as it was went the
// same way.
TEST_F(LocalEventsTest, AnItemDeletedAndMadeAgainIsAnAdditionWhenToldAsAnUpdate) {
  syncedThenDeletedHere();
  const SyncFileItem before = row("docs/b.txt");
  makeLocalFolder("Docs/f");
  writeLocal("Docs/b.txt", "beta");
  Util::setfilemodifytime(path("Docs/b.txt"), before.ullLastTime);

  for (const char* name : {"f", "b.txt"}) {
    const std::string webpath = std::string("docs/") + name;
    SCOPED_TRACE(webpath);
    EXPECT_TRUE(
        held([&](SyncManager& m) { return m.eventupdate(path(std::string("Docs/") + name)); }));
    EXPECT_EQ(status(webpath), SyncStatus::kUploadPending);
  }
  m_->commit();
  EXPECT_TRUE(tree().find("docs/f"));
  EXPECT_TRUE(tree().find("docs/b.txt"));
}

TEST_F(LocalEventsTest, LinkedRootDeletedMarksNothing) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  removeLocal("Docs");
  EXPECT_FALSE(held([&](SyncManager& m) { return m.eventdel(path("Docs")); }));
  // The folder is unlinked and its path read afresh; nothing is marked for
  // deletion on the server.
  EXPECT_FALSE(m_->linkfolder().haveNode());
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kResetMark);
  EXPECT_NE(status("docs"), SyncStatus::kDeletedLocally);
}

TEST_F(LocalEventsTest, ChangedFileIsUploadedAgain) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  writeLocal("Docs/a.txt", "alpha, edited");
  Util::setfilemodifytime(path("Docs/a.txt"), 1'600'000'000);
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/a.txt")); }));
  EXPECT_TRUE(uploadQueued("docs/a.txt"));
  EXPECT_EQ(network().count("ClearTrans"), 1U);
  EXPECT_FALSE(compareAsked());
}

// Found by the random runs: the file was moved away while its edit's event
// waited for the engine. Read as an edit, its row lost the content's size,
// time and hash, so the deletion told next kept none of it, and the feed's
// word of our own upload of that content then came down as new.
TEST_F(LocalEventsTest, AnUpdateOfAFileGoneMeanwhileLeavesItsRowToTheDeletion) {
  const SyncFileItem before = synced("docs/a.txt", "Docs/a.txt", "alpha");
  removeLocal("Docs/a.txt");

  EXPECT_FALSE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/a.txt")); }));
  // Gone after the update's own look: the comparison looks again.
  EXPECT_TRUE(held([&](SyncManager& m) {
    SyncFileItem r = m.syncdb().get_single_file("docs/a.txt");
    return m.compare_modify(path("Docs/a.txt"), r);
  }));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kSynced);
  EXPECT_FALSE(uploadQueued("docs/a.txt"));

  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventdel(path("Docs/a.txt")); }));
  const SyncFileItem deleted = row("docs/a.txt");
  EXPECT_EQ(deleted.nStatus, SyncStatus::kDeletedLocally);
  EXPECT_EQ(deleted.strFileHash, before.strFileHash);
  EXPECT_EQ(deleted.ullFileSize, before.ullFileSize);
  EXPECT_EQ(deleted.ullLastTime, before.ullLastTime);
}

// Found by the random runs: the edit ended a download under way but left
// its record marked running, so the transfers never drained.
TEST_F(LocalEventsTest, AnEditDuringADownloadLeavesNoDownloadBehind) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  TransportItem running;
  running.nMountid = kMountId;
  running.strWebpath = "docs/a.txt";
  running.strFullpath = path("Docs/a.txt");
  running.nStatus = kTransRunning;
  running.bSync = true;
  TransPortDB::shareTransPortDB().Add_Download(running);
  writeLocal("Docs/a.txt", "alpha, edited");
  Util::setfilemodifytime(path("Docs/a.txt"), 1'600'000'000);
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/a.txt")); }));
  EXPECT_TRUE(uploadQueued("docs/a.txt"));
  EXPECT_EQ(TransPortDB::shareTransPortDB().GetDownloadCountAll(), 0);
}

// Found by the random runs: another member's newer version waited to come
// down when an event that changed no content (a lock's new mode, a new
// letter case) reached the file; its older copy went up over that version.
// An edit made meanwhile still goes up.
TEST_F(LocalEventsTest, AnUntouchedFileWaitingForTheServersVersionDoesNotGoUp) {
  struct Case {
    const char* name;
    bool edited;
  };
  for (const Case c : {Case{"untouched", false}, Case{"edited", true}}) {
    SCOPED_TRACE(c.name);
    const std::string web = std::string("docs/") + c.name + ".txt";
    const std::string local = std::string("Docs/") + c.name + ".txt";
    SyncFileItem r = synced(web, local, "ours");
    awaitServersVersion(r, "theirs, newer and longer");
    if (c.edited) {
      writeLocal(local, "ours, edited");
      Util::setfilemodifytime(path(local), 1'600'000'000);
    }
    fs::permissions(path(local), fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_TRUE(held([&](SyncManager& m) { return m.eventupdate(path(local)); }));
    EXPECT_EQ(uploadQueued(web), c.edited);
    EXPECT_EQ(TransPortDB::shareTransPortDB().Check_Download(kMountId, web, false), !c.edited);
    EXPECT_EQ(status(web), c.edited ? SyncStatus::kUploadPending : SyncStatus::kDownloadPending);
    fs::permissions(path(local), fs::perms::owner_write, fs::perm_options::add);
  }
}

// Found by the random runs: another member's edit of a file waited to come
// down (its first fetch failed) when the user renamed the file, and the
// rename's two halves reached the handlers in separate batches. The old
// name, read as a deletion, deleted their edit on the server. The edit comes
// down instead; a deletion of a version of our own still goes.
TEST_F(LocalEventsTest, AFileGoneWhileAnotherMembersEditWaitsKeepsThatEdit) {
  const std::int64_t us = UserData::shareUserData().userID();
  struct Case {
    const char* name;
    std::int64_t lastMember;
    bool kept;
  };
  for (const Case c : {Case{"theirs", us + 94, true}, Case{"ours", us, false}}) {
    SCOPED_TRACE(c.name);
    const std::string web = std::string("docs/") + c.name + ".txt";
    const std::string local = std::string("Docs/") + c.name + ".txt";
    SyncFileItem r = synced(web, local, "before");
    r.nLastID = c.lastMember;
    awaitServersVersion(r, "their edit");
    removeLocal(local);
    EXPECT_TRUE(held([&](SyncManager& m) { return m.eventdel(path(local)); }));
    EXPECT_EQ(status(web), c.kept ? SyncStatus::kDownloadPending : SyncStatus::kDeletedLocally);
    EXPECT_EQ(TransPortDB::shareTransPortDB().Check_Download(kMountId, web, false), c.kept);
  }
}

TEST_F(LocalEventsTest, UpdateOfAFolderKeepsItsTimeAndOfAnEchoNothing) {
  synced("docs/f", "Docs/f", "", true);
  Util::setfilemodifytime(path("Docs/f"), 1'600'000'000);
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/f")); }));
  EXPECT_EQ(row("docs/f").ullLastTime, 1'600'000'000U);
  EXPECT_EQ(status("docs/f"), SyncStatus::kSynced);

  synced("docs/a.txt", "Docs/a.txt", "alpha");
  writeLocal("Docs/a.txt", "downloaded");
  m_->set_add_filelistinfo("docs/a.txt", 10, Util::filemodifytime(path("Docs/a.txt")));
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/a.txt")); }));
  EXPECT_FALSE(uploadQueued("docs/a.txt"));
}

// Found by the random runs (seed 61276): the engine made a folder, and the
// user wrote a file into it before the watcher had read the making, so the
// folder's watch came after the file and the kernel never reported it. The
// folder's own event, an update of a folder with a row, walked nothing, and
// the file never went up. The watcher reports what it found in the folder
// when it placed the watch; the batch takes in what of that has no row,
// below folders the engine made as well, as far as the folder's rights let
// it, and leaves the engine's own files alone.
TEST_F(LocalEventsTest, WhatAFolderMadeByTheEngineHeldBeforeItsWatchIsTakenIn) {
  const struct {
    const char* name;
    const char* property;  // of the made folder's row
    bool alone;            // the folder's event, made and changed, is the batch's only event
    bool taken;
  } cases[] = {
      {"writable, with another event", "", false, true},
      {"writable, made and changed alone", "", true, true},
      {"read and add only", R"({"permisson":["file_read","file_upload"]})", false, true},
      {"read only", R"({"permisson":["file_read"]})", false, false},
  };
  // The rows' own rights decide, as in another member's shared folder.
  m_->nPermissions = Permission::kFileRead | Permission::kFileWrite | Permission::kFileUpload |
                     Permission::kFileDelete;
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "made" + std::to_string(++round);
    synced("docs/" + folder, "Docs/" + folder, "", true);
    synced("docs/" + folder + "/deep", "Docs/" + folder + "/deep", "", true);
    m_->syncdb().update_property("docs/" + folder, c.property);
    writeLocal("Docs/" + folder + "/new.txt", "mine");
    writeLocal("Docs/" + folder + "/deep/two.txt", "22");
    synced("docs/" + folder + "/placed.txt", "Docs/" + folder + "/placed.txt", "p");
    synced("docs/other" + folder + ".txt", "Docs/other" + folder + ".txt", "o");

    std::vector<platform::HandlerItem> batch(1);
    batch[0].path = path("Docs/" + folder);
    batch[0].itemid = 4;
    batch[0].bCreate = true;
    batch[0].type = 1;
    batch[0].bModify = c.alone;
    for (const char* name : {"new.txt", "placed.txt", "deep", "deep/two.txt"}) {
      platform::HandlerItem& found = batch.emplace_back();
      found.path = path("Docs/" + folder + "/" + name);
      found.itemid = 4 * static_cast<int64_t>(batch.size());
      found.type = std::string_view(name) == "deep" ? 1 : 0;
      found.bFound = true;
    }
    if (!c.alone) {
      platform::HandlerItem& other = batch.emplace_back();
      other.path = path("Docs/other" + folder + ".txt");
      other.itemid = 4 * static_cast<int64_t>(batch.size());
      other.bModify = true;
    }
    auto handler = Directoryhandler::initpath(path("Docs"));
    handler->AddManager(m_);
    DirectoryhandlerTask(handler, std::move(batch)).main();
    handler->stopMonitoring();

    for (const std::string& webpath :
         {"docs/" + folder + "/new.txt", "docs/" + folder + "/deep/two.txt"}) {
      SCOPED_TRACE(webpath);
      EXPECT_EQ(status(webpath), c.taken ? SyncStatus::kUploadPending : SyncStatus::kNotFound);
      EXPECT_EQ(uploadQueued(webpath), c.taken);
    }
    EXPECT_EQ(status("docs/" + folder), SyncStatus::kSynced);
    EXPECT_EQ(status("docs/" + folder + "/placed.txt"), SyncStatus::kSynced);
    EXPECT_FALSE(uploadQueued("docs/" + folder + "/placed.txt"));
  }
}

// The engine placed a file in a folder it made (a download into a new
// folder) before the watcher read the folder's making, and the user edited
// the file before the folder's watch was in place: no event told of the
// edit, the file was only found, and with its row in sync it was passed
// over, so the edit stayed here while the server kept the version that
// came down. A found file that differs from its row in sync goes up.
TEST_F(LocalEventsTest, AFileTheEngineLeftInAFolderItMadeEditedBeforeItsWatchGoesUp) {
  const struct {
    const char* name;
    const char* bytes;  // written over the placed "p"; null: left alone
    bool later;         // its time moved on as well
    bool sent;
  } cases[] = {
      {"longer", "edited here", false, true},
      {"same size, later time", "q", true, true},
      {"untouched", nullptr, false, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "Docs/made" + std::to_string(++round);
    const std::string webpath = "docs/made" + std::to_string(round) + "/placed.txt";
    synced(lowercaseString(folder), folder, "", true);
    synced(webpath, folder + "/placed.txt", "p");
    if (c.bytes) writeLocal(folder + "/placed.txt", c.bytes);
    if (c.later) {
      const fs::path file = local(folder + "/placed.txt");
      fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    }

    watchPlacedFinding(folder, "placed.txt");

    EXPECT_EQ(status(webpath), c.sent ? SyncStatus::kUploadPending : SyncStatus::kSynced);
    EXPECT_EQ(uploadQueued(webpath), c.sent);
  }
}

// Found by the random runs (seed 49689): the same with a new letter case.
// The user renamed the file the engine placed only in letter case before the
// folder's watch was in place; the new spelling was only found, its row
// found through letter case alone, and it was passed over: the server kept
// the old spelling for good. It goes there as the rename it was; a twin
// written beside the placed file is no rename and stays here alone.
TEST_F(LocalEventsTest, AFileTheEngineLeftInAFolderItMadeRespelledBeforeItsWatchGoesUp) {
  const struct {
    const char* name;
    bool twin;  // the placed file stays beside the new spelling
  } cases[] = {{"renamed", false}, {"a twin beside it", true}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "Docs/case" + std::to_string(++round);
    const std::string web = lowercaseString(folder);
    synced(web, folder, "", true);
    synced(web + "/e.txt", folder + "/e.txt", "placed");
    if (c.twin) {
      writeLocal(folder + "/E.txt", "the twin");
    } else {
      fs::rename(local(folder + "/e.txt"), local(folder + "/E.txt"));
    }

    watchPlacedFinding(folder, "E.txt");

    const test::Tree server = serverTree(web);
    EXPECT_EQ(server.count("E.txt"), c.twin ? 0U : 1U);
    EXPECT_EQ(server.count("e.txt"), c.twin ? 1U : 0U);
    EXPECT_EQ(row(web + "/e.txt").strWebPath, web + (c.twin ? "/e.txt" : "/E.txt"));
    EXPECT_EQ(status(web + "/e.txt"), SyncStatus::kSynced);
    EXPECT_EQ(uploads(), 0U);
  }
}

// A sync link in a library where the user may upload but not write.
class ReadOnlyFolderTest : public LocalWorld {
 protected:
  void SetUp() override {
    LocalWorld::SetUp();
    m_->nPermissions = Permission::kFileRead | Permission::kFileUpload;
    const char* tz = std::getenv("TZ");
    savedTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clock().setWallSeconds(1'700'000'000);  // 2023-11-14 22:13:20 UTC
  }
  void TearDown() override {
    if (hadTz_) {
      ::setenv("TZ", savedTz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    LocalWorld::TearDown();
  }
  std::string savedTz_;
  bool hadTz_ = false;
};

TEST_F(ReadOnlyFolderTest, EditOfASyncedFileIsKeptAsADatedCopy) {
  synced("docs/report.docx", "Docs/report.docx", "server version");
  writeLocal("Docs/report.docx", "my edit");
  EXPECT_FALSE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/report.docx")); }));
  const std::string copy = "Docs/report11-14 22.13.20只读冲突.docx";
  EXPECT_EQ(readLocal(copy), "my edit");
  // The copy's own event brings it in; the edited file is not uploaded.
  EXPECT_EQ(status("docs/report11-14 22.13.20只读冲突.docx"), SyncStatus::kNotFound);
  EXPECT_FALSE(uploadQueued("docs/report.docx"));

  // Written at once, the copy comes as one created-and-modified event.
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventupdate(path(copy)); }));
  EXPECT_EQ(status("docs/report11-14 22.13.20只读冲突.docx"), SyncStatus::kUploadPending);

  // Seen as an addition, the copy is taken in at once.
  m_->syncdb().del_file("docs/report11-14 22.13.20只读冲突.docx");
  removeLocal(copy);
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventadd(path("Docs/report.docx")); }));
  EXPECT_EQ(readLocal(copy), "my edit");
  EXPECT_EQ(status("docs/report11-14 22.13.20只读冲突.docx"), SyncStatus::kUploadPending);
}

TEST_F(ReadOnlyFolderTest, EveryRefusedEditGetsACopyOfItsOwn) {
  const std::string date = "11-14 22.13.20只读冲突";
  const std::string nextDate = "11-14 22.13.21只读冲突";
  const std::string afterDate = "11-14 22.13.22只读冲突";

  // A copy of an earlier copy of a long name (or any name near the limit)
  // would be too long to exist: the name is cut and the edit still kept.
  const std::string longName = std::string(200, 'l') + date + ".txt";
  synced("docs/" + longName, "Docs/" + longName, "the first copy");
  writeLocal("Docs/" + longName, "an edit of the copy");
  EXPECT_FALSE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/" + longName)); }));
  // The stem ends "只读冲" (the last character did not fit), 253 bytes in all.
  const std::string cut = std::string(200, 'l') + "11-14 22.13.20只读冲" + date + ".txt";
  EXPECT_EQ(readLocal("Docs/" + cut), "an edit of the copy");
  EXPECT_TRUE(compareAsked());  // the server's version comes back over the edit

  // Two refused edits in one second: the second copy may neither replace
  // the first here nor take the name the server already has for another.
  synced("docs/report.docx", "Docs/report.docx", "server version");
  stored("docs/report" + nextDate + ".docx", SyncStatus::kSynced);  // only on the server
  writeLocal("Docs/report.docx", "first edit");
  EXPECT_FALSE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/report.docx")); }));
  // Told of again before the server's version is back: kept once only.
  EXPECT_FALSE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/report.docx")); }));
  writeLocal("Docs/report.docx", "second edit, longer");
  EXPECT_FALSE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/report.docx")); }));
  EXPECT_EQ(readLocal("Docs/report" + date + ".docx"), "first edit");
  EXPECT_EQ(readLocal("Docs/report" + afterDate + ".docx"), "second edit, longer");
}

// The event of an edit may come while the user's program still writes it:
// each read of the file here ends before the next part of the edit lands.
TEST_F(ReadOnlyFolderTest, AnEditStillBeingWrittenIsNotCopiedHalfWay) {
  const std::string copy = "Docs/report11-14 22.13.20只读冲突.docx";
  int partsLeft = 0;
  const local::CopyFile writerAtWork = [&](const std::string& from, const std::string& to) {
    const bool copied = local::copyFileOver(from, to);
    if (partsLeft > 0) {
      --partsLeft;
      writeLocal("Docs/report.docx", readLocal("Docs/report.docx") + " and more");
    }
    return copied;
  };
  const auto copyNow = [&] {
    return held([&](SyncManager& m) {
      return local::readOnlyConflictCopy(m, path("Docs/report.docx"),
                                         m.syncdb().get_single_file("docs/report.docx"),
                                         writerAtWork);
    });
  };

  // Written on through every read: no copy yet, and the server's version
  // stays away from the file until the write's own event.
  synced("docs/report.docx", "Docs/report.docx", "server version");
  writeLocal("Docs/report.docx", "my edit");
  partsLeft = 100;
  EXPECT_EQ(copyNow(), "");
  EXPECT_EQ(localTree("Docs").size(), 1U);
  EXPECT_FALSE(compareAsked());

  // The last part lands after the first read: the copy holds all of it.
  writeLocal("Docs/report.docx", "my edit");
  partsLeft = 1;
  EXPECT_EQ(copyNow(), path(copy));
  EXPECT_EQ(readLocal(copy), "my edit and more");
  EXPECT_EQ(localTree("Docs").size(), 2U);
  EXPECT_TRUE(compareAsked());
}

// The kernel tells of a save's close before it counts the file as closed:
// the event of the close may find the file still open for writing, and no
// later event comes. The manager's next pass looks at it again.
TEST_F(ReadOnlyFolderTest, AnEditFoundOpenAtItsLastEventIsKeptByTheNextPass) {
  const std::string copy = "Docs/report11-14 22.13.20只读冲突.docx";
  synced("docs/report.docx", "Docs/report.docx", "server version");
  std::ofstream save(path("Docs/report.docx"), std::ios::binary | std::ios::trunc);
  save << "my edit" << std::flush;
  EXPECT_FALSE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/report.docx")); }));
  save.close();
  EXPECT_EQ(localTree("Docs").size(), 1U);
  EXPECT_FALSE(compareAsked());

  m_->retryRefusedEdits();
  EXPECT_EQ(readLocal(copy), "my edit");
  EXPECT_TRUE(compareAsked());
  // Kept once: a later pass has nothing left to look at.
  m_->retryRefusedEdits();
  EXPECT_EQ(localTree("Docs").size(), 2U);
}

// The server may rename the item before its version comes down over the
// edit kept aside: the file moves on with the edit still in it, and the
// next look at it there finds the same edit, not a new one.
TEST_F(ReadOnlyFolderTest, AnEditKeptBeforeItsFileWasRenamedIsNotKeptAgain) {
  synced("docs/report.docx", "Docs/report.docx", "server version");
  writeLocal("Docs/report.docx", "my edit");
  EXPECT_FALSE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/report.docx")); }));
  EXPECT_EQ(readLocal("Docs/report11-14 22.13.20只读冲突.docx"), "my edit");

  ASSERT_TRUE(Util::movefile(path("Docs/report.docx"), path("Docs/renamed.docx")));
  ASSERT_TRUE(m_->syncdb().move("docs/report.docx", "docs/renamed.docx",
                                m_->getFileUpID("docs/renamed.docx")));
  clock().setWallSeconds(1'700'000'003);
  EXPECT_FALSE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/renamed.docx")); }));
  EXPECT_EQ(localTree("Docs").size(), 2U);
  EXPECT_TRUE(compareAsked());

  // Its copy gone meanwhile, the edit is kept again.
  removeLocal("Docs/report11-14 22.13.20只读冲突.docx");
  EXPECT_FALSE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/renamed.docx")); }));
  EXPECT_EQ(readLocal("Docs/renamed11-14 22.13.23只读冲突.docx"), "my edit");
}

// A program saving the edit may stop between two parts of it for longer
// than any read of the copy takes: the file then holds still around the
// read, but it is still open for writing, and its close tells of the rest.
TEST_F(ReadOnlyFolderTest, AnEditStillOpenForWritingWaitsForItsClose) {
  const std::string copy = "Docs/report11-14 22.13.20只读冲突.docx";
  synced("docs/report.docx", "Docs/report.docx", "server version");
  const auto edited = [&] {
    return held([&](SyncManager& m) { return m.eventupdate(path("Docs/report.docx")); });
  };

  std::ofstream save(path("Docs/report.docx"), std::ios::binary | std::ios::trunc);
  save << "my " << std::flush;
  EXPECT_FALSE(edited());
  EXPECT_EQ(localTree("Docs").size(), 1U);
  EXPECT_FALSE(compareAsked());  // the server's version stays away from the save

  save << "edit";
  save.close();
  EXPECT_FALSE(edited());
  EXPECT_EQ(readLocal(copy), "my edit");
  EXPECT_EQ(localTree("Docs").size(), 2U);
  EXPECT_TRUE(compareAsked());
}

// A program may save a new file in parts, each told of by an event of its
// own. The file is ours and not on the server yet: the rest of it goes up
// with it. Kept aside as a refused edit, the content went up twice, once
// with the file and once as the copy.
TEST_F(ReadOnlyFolderTest, ANewFileWrittenInPartsGoesUpWhole) {
  writeLocal("Docs/new.txt", "the first part");
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventadd(path("Docs/new.txt")); }));
  EXPECT_EQ(status("docs/new.txt"), SyncStatus::kUploadPending);

  writeLocal("Docs/new.txt", "the first part and the rest");
  Util::setfilemodifytime(path("Docs/new.txt"), row("docs/new.txt").ullLastTime + 1);
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/new.txt")); });
  EXPECT_EQ(localTree("Docs").size(), 1U);
  EXPECT_EQ(status("docs/new.txt"), SyncStatus::kUploadPending);
  EXPECT_EQ(row("docs/new.txt").ullFileSize, std::string("the first part and the rest").size());
  EXPECT_TRUE(uploadQueued("docs/new.txt"));
}

// A file of ours deleted here before it went up, and made again at its name
// before the commit forgot the deletion: nothing on the server is written
// over, so the new file goes up as any addition does, however it is told of.
// Kept aside as a refused edit, its content went up twice, at the name and
// as the copy. Where the deleted file was the server's, the copy still
// keeps what would write over it.
TEST_F(ReadOnlyFolderTest, AFileMadeAgainWhereOursWasDeletedBeforeGoingUpIsAnAddition) {
  const auto told = [this](bool added) {
    return [this, added](const std::string& p) {
      held([&](SyncManager& m) { return added ? m.eventadd(p) : m.eventupdate(p); });
    };
  };
  const struct {
    const char* how;
    std::function<void(const std::string&)> tell;
  } ways[] = {
      {"added", told(true)},
      {"updated", told(false)},
      {"walked", [this](const std::string&) { m_->scandir(path("Docs")); }},
  };
  size_t files = 0;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    const std::string name = std::string(way.how) + ".txt";
    const std::string webpath = "docs/" + name;
    writeLocal("Docs/" + name, "the first file");
    EXPECT_TRUE(held([&](SyncManager& m) { return m.eventadd(path("Docs/" + name)); }));
    removeLocal("Docs/" + name);
    EXPECT_TRUE(held([&](SyncManager& m) { return m.eventdel(path("Docs/" + name)); }));
    ASSERT_EQ(status(webpath), SyncStatus::kDeletedLocally);

    writeLocal("Docs/" + name, "a second file, longer");
    way.tell(path("Docs/" + name));
    EXPECT_EQ(localTree("Docs").size(), ++files);  // no copy beside it
    EXPECT_EQ(status(webpath), SyncStatus::kUploadPending);
    EXPECT_TRUE(uploadQueued(webpath));
  }

  synced("docs/theirs.txt", "Docs/theirs.txt", "their file");
  m_->syncdb().update_uuidhash("docs/theirs.txt", "their-item");
  removeLocal("Docs/theirs.txt");
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventdel(path("Docs/theirs.txt")); }));
  writeLocal("Docs/theirs.txt", "mine over theirs");
  held([&](SyncManager& m) { return m.eventadd(path("Docs/theirs.txt")); });
  EXPECT_EQ(readLocal("Docs/theirs11-14 22.13.20只读冲突.txt"), "mine over theirs");
}

TEST_F(ReadOnlyFolderTest, NewFileIsTakenInAndUnchangedFilesAreLeftAlone) {
  writeLocal("Docs/new.txt", "n");
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventadd(path("Docs/new.txt")); }));
  EXPECT_EQ(status("docs/new.txt"), SyncStatus::kUploadPending);

  synced("docs/same.txt", "Docs/same.txt", "s");
  EXPECT_FALSE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/same.txt")); }));
  EXPECT_EQ(localTree("Docs").size(), 2U);

  // Without the upload right nothing is taken in.
  m_->nPermissions = Permission::kFileRead;
  writeLocal("Docs/refused.txt", "r");
  EXPECT_FALSE(held([&](SyncManager& m) { return m.eventadd(path("Docs/refused.txt")); }));
  EXPECT_EQ(status("docs/refused.txt"), SyncStatus::kNotFound);
}

TEST(ConflictCopyName, ExtensionStaysLastAndALongNameIsCutToFit) {
  std::string han;  // 3 bytes a character
  for (int i = 0; i < 100; ++i) han += "只";
  const struct {
    std::string name;
    std::string copy;
  } cases[] = {
      {"report.docx", "report<S>.docx"},
      {"README", "README<S>"},
      {"archive.tar.gz", "archive.tar<S>.gz"},
      {"ends.", "ends.<S>"},
      // 255 bytes exactly fit; one more and the name's own text gives way.
      {std::string(248, 'l') + ".txt", std::string(248, 'l') + "<S>.txt"},
      {std::string(249, 'l') + ".txt", std::string(248, 'l') + "<S>.txt"},
      {std::string(300, 'l'), std::string(252, 'l') + "<S>"},
      // Cut between characters: 82 of them are 246 bytes, 83 would be 249.
      {han + ".txt", han.substr(0, 246) + "<S>.txt"},
  };
  for (const auto& c : cases) {
    const std::string copy = local::conflictCopyName(c.name, "<S>");
    EXPECT_EQ(copy, c.copy) << c.name;
    EXPECT_LE(copy.size(), local::kMaxNameBytes) << c.name;
  }
}

// A backup link: the local side is sent, never deleted on the server.
class BackupLinkEventsTest : public LocalWorld {
 protected:
  int64_t linkType() const override { return 1; }
};

TEST_F(BackupLinkEventsTest, DeletedFileIsReadAgainNotMarked) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  removeLocal("Docs/a.txt");
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventdel(path("Docs/a.txt")); }));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(folderEvents(), 0U);
}

// Found by the random runs (seed 114656): a folder moved in from another
// link onto the name of one only the server has comes as the new half of a
// move, an update of a row that stands. What it holds has no event of its
// own: it is walked and goes up, while a folder in sync is not walked again.
TEST_F(BackupLinkEventsTest, FolderMovedOntoOneOnlyTheServerHasIsWalked) {
  for (const int64_t before : {SyncStatus::kServerOnly, SyncStatus::kSynced}) {
    SCOPED_TRACE(before);
    const std::string name = before == SyncStatus::kServerOnly ? "f" : "g";
    addServerFolder("docs/" + name);
    stored("docs/" + name, before, true);
    makeLocalFolder("Docs/" + name + "/sub");
    writeLocal("Docs/" + name + "/b.txt", "beta");
    writeLocal("Docs/" + name + "/sub/c.txt", "gamma");
    EXPECT_TRUE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/" + name)); }));
    const bool walked = before == SyncStatus::kServerOnly;
    for (const std::string file : {"/b.txt", "/sub/c.txt"}) {
      const std::string web = "docs/" + name + file;
      EXPECT_EQ(status(web), walked ? SyncStatus::kUploadPending : SyncStatus::kNotFound) << web;
      EXPECT_EQ(uploadSource(web), walked ? path("Docs/" + name + file) : "") << web;
    }
  }
}

}  // namespace
}  // namespace nb
