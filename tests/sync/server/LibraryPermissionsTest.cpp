// The member's rights on a library as the service lists them, the verdicts
// of entry properties, the download check of a folder tree and the
// read-only walk.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncStates.h"
#include "sync/local/Directoryhandler.h"
#include "sync/local/LocalWorld.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Runs a library's rights from the service's JSON word list to their effects, first through a full
// sync world and then on entries in a local one. A changed list reaches the manager's nPermissions
// at a catalogue refresh, and from there the entry checks and the upkeep of backup links follow
// it. The second half plants permission lists on single rows and asks for verdicts, for a folder
// tree's download check and for the file modes a walk leaves. There the library's bits are set
// directly on the manager, so no refresh is involved.
class LibraryRightsTest : public test::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    addServerFolder("docs");
    addServerFolder("keep");
    linkFolder("docs", "Docs", LinkType::kSync);
    linkFolder("keep", "Keep", LinkType::kBackup);
    // Both folders and both links are in place before this pass, so the manager it brings up
    // starts with one sync and one backup link.
    runCoordinatorPass();
    ASSERT_TRUE(manager());
  }
  // The service lists these words for the member from now on; the next
  // catalogue refresh reads them.
  void serverGrants(const std::string& words) {
    // The words arrive already quoted and separated by commas, so an empty string gives an empty
    // list rather than a missing one.
    drive_->setLibraryProperty(kMountId, R"({"permissions":[)" + words + "]}");
    // Raised before the pass, because the pass is what fetches the catalogue again.
    center().setBRegetServer(true);
    runCoordinatorPassAfter(std::chrono::seconds(1));
  }
  bool watched(const std::string& relative) {
    for (const auto& handler : center().handlerlist()) {
      // A handler's source path ends in a slash, so one is added to the local path before
      // comparing.
      if (handler->_srcPath() == local(relative).string() + "/") return true;
    }
    return false;
  }
};

TEST_F(LibraryRightsTest, EachRightRemovedInTurn) {
  const struct {
    const char* words;
    // The sum of the words' bits: write 1, discuss 2, sync 4, read 8, delete 16, upload 32. Read,
    // upload and delete make 8 + 32 + 16 = 56; sync and upload make 36, yet all four checks pass
    // because sync grants everything.
    int64_t bits;
    bool read, write, upload, remove;
  } cases[] = {
      {R"("file_sync","file_upload")", 36, true, true, true, true},
      {R"("file_read","file_write","file_upload","file_delete","file_discuss")", 59, true, true,
       true, true},
      {R"("file_read","file_upload","file_delete")", 56, true, false, true, true},
      {R"("file_read","file_write","file_delete")", 25, true, true, false, true},
      {R"("file_write","file_upload","file_delete")", 49, false, true, true, true},
      {R"("file_read","file_write","file_upload")", 41, true, true, true, false},
  };
  const auto m = manager();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    // The cases share one manager, so each starts from the links the last one left. Each list
    // therefore holds writing, uploading or sync; one with none of them would drop the backup
    // link.
    serverGrants(c.words);
    EXPECT_EQ(m->nPermissions, c.bits);
    EXPECT_EQ(m->getFilePropertyForRead("docs/a.txt"), c.read);
    EXPECT_EQ(m->getFilePropertyForWrite("docs/a.txt"), c.write);
    EXPECT_EQ(m->getFilePropertyForUpload("docs/a.txt"), c.upload);
    EXPECT_EQ(m->getFilePropertyForDelete("docs/a.txt"), c.remove);
    // Writing or uploading still feeds the backup link.
    EXPECT_EQ(m->linkfolder().getLinkNodes().size(), 2U);
  }
  // An empty list grants everything, as no list does.
  serverGrants("");
  // An empty list means the opposite on an entry, where it refuses every right.
  EXPECT_EQ(m->nPermissions, Permission::kAll);
}

// Each catalogue reload re-reads the bits while transfers and entry checks
// read them on other threads: a reader never sees any other value.
TEST_F(LibraryRightsTest, ReloadingTheSameRightsNeverShowsOthersMeanwhile) {
  serverGrants(R"("file_read","file_write")");
  const auto m = manager();
  const int64_t granted = m->nPermissions;
  // If the granted bits equalled kAll, a reload that passed through kAll on its way would go
  // unnoticed by the reader.
  ASSERT_NE(granted, Permission::kAll);
  std::atomic<bool> done{false};
  std::atomic<int64_t> others{0};
  std::thread reader([&] {
    while (!done) {
      if (m->nPermissions != granted) ++others;
    }
  });
  // No fatal assertion stands between starting the reader and joining it, since leaving the test
  // with a joinable thread would end the process.
  for (int i = 0; i < 200; ++i) m->setpermisson();
  done = true;
  reader.join();
  EXPECT_EQ(others, 0);
}

TEST_F(LibraryRightsTest, ReadingAloneUnlinksEveryBackupLink) {
  const auto m = manager();
  TransPortDB& trans = TransPortDB::shareTransPortDB();
  TransportItem finished;
  finished.nMountid = kMountId;
  finished.strWebpath = "keep/done.txt";
  finished.strFullpath = local("Keep/done.txt").string();
  finished.nStatus = 2;
  trans.Add_Download(finished);
  // The row's index is assigned by the store, so it is read back before the download is marked
  // finished.
  trans.Update_DownloadFinish(trans.Get_Download(kMountId, "keep/done.txt").nIndex);
  // Forgets earlier calls, so that a ClearTrans counted below comes from the change of rights.
  network().clear();

  // Neither writing nor uploading is left, so nothing could go up from a backup folder.
  serverGrants(R"("file_read","file_delete")");
  EXPECT_EQ(m->nPermissions, Permission::kFileRead | Permission::kFileDelete);
  const auto links = m->linkfolder().getLinkNodes();
  ASSERT_EQ(links.size(), 1U);
  EXPECT_EQ(links[0].strWebPath, "docs");
  // The link has to leave the store as well as the manager's list in memory.
  ASSERT_EQ(m->syncdb().get_links().size(), 1U);
  EXPECT_FALSE(watched("Keep"));
  EXPECT_TRUE(watched("Docs"));
  // Index 0 means no such row: the finished download went with its link.
  EXPECT_EQ(trans.Get_Download(kMountId, "keep/done.txt").nIndex, 0);
  size_t cleared = 0;
  for (const auto& call : network().calls()) {
    if (call.name == "ClearTrans" && call.argument.starts_with("keep|")) ++cleared;
  }
  EXPECT_GE(cleared, 1U);
  // Unlinking ends the syncing only; the user's folder stays on disk.
  EXPECT_TRUE(fs::is_directory(local("Keep")));
}

class EntryVerdictTest : public test::LocalWorld {
 protected:
  void withProperty(const std::string& webpath, const std::string& property, bool dir) {
    stored(webpath, SyncStatus::kSynced, dir);
    m_->syncdb().update_property(webpath, property);
  }
  static mode_t mode(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // lstat looks at a link itself, not its target. A missing file leaves the zeroed struct and
    // reads as mode 0, which matches none of the expected modes.
    return st.st_mode & 0777;
  }
};

TEST_F(EntryVerdictTest, PropertyVerdictsForEachRight) {
  const struct {
    const char* property;
    // Verdicts: 0 when the entry decides nothing, 1 when it allows, 2 when it refuses. Only an
    // array under the entry's own key decides, and then each right not named in it is refused.
    int64_t read, write, upload, remove;
  } cases[] = {
      {"not json", 0, 0, 0, 0},
      {"{}", 0, 0, 0, 0},
      {"[]", 0, 0, 0, 0},
      {R"({"permisson":"file_read"})", 0, 0, 0, 0},
      {R"({"permissions":["file_read"]})", 0, 0, 0, 0},  // the library's key decides nothing here
      {R"({"permisson":[]})", 2, 2, 2, 2},
      {R"({"permisson":["file_write"]})", 2, 1, 2, 2},
      {R"({"permisson":["file_read","file_upload","file_delete"]})", 1, 2, 1, 1},
  };
  // These bits must not leak into the verdicts: "{}" still gives 0 for reading, and an empty list
  // still gives 2.
  m_->nPermissions = Permission::kFileRead | Permission::kFileWrite;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    EXPECT_EQ(SyncManager::checkFilePropertyForRead(c.property, m_->nPermissions), c.read);
    EXPECT_EQ(m_->checkFilePropertyForWrite(c.property), c.write);
    EXPECT_EQ(m_->checkFilePropertyForUpload(c.property), c.upload);
    EXPECT_EQ(m_->checkFilePropertyForDelete(c.property), c.remove);
  }
  // "file_sync" allows everything, whatever the entry says.
  m_->nPermissions = Permission::kFileSync;
  EXPECT_EQ(m_->checkFilePropertyForWrite(R"({"permisson":[]})"), 1);
  EXPECT_EQ(SyncManager::checkFilePropertyForRead(R"({"permisson":[]})", Permission::kFileSync), 1);
}

TEST_F(EntryVerdictTest, DownloadCheckFindsARefusalHoweverDeep) {
  m_->nPermissions = 0;  // the library's read bit is not asked
  withProperty("docs/a", "{}", true);
  withProperty("docs/a/b", R"({"other":1})", true);
  // This list lacks file_read, so it refuses reading, and that refusal has to surface at each
  // folder above it, up to the root "".
  withProperty("docs/a/b/c", R"({"permisson":["file_write"]})", true);
  withProperty("docs/free", R"({"permisson":["file_read"]})", true);
  withProperty("docs/a/b/c.txt", R"({"permisson":[]})", false);  // files are not asked
  for (const char* folder : {"", "docs", "docs/a", "docs/a/b", "docs/a/b/c"}) {
    EXPECT_FALSE(m_->checkCanDownloadForFolder(folder)) << folder;
  }
  EXPECT_TRUE(m_->checkCanDownloadForFolder("docs/free"));
  // No row lies here, so nothing refuses, even with the library's bits at 0.
  EXPECT_TRUE(m_->checkCanDownloadForFolder("docs/none"));
  m_->nPermissions = Permission::kFileSync;
  EXPECT_TRUE(m_->checkCanDownloadForFolder("docs"));
}

TEST_F(EntryVerdictTest, WriteRightWalksFilesWhileSubfoldersKeepTheirOwn) {
  // The library grants writing, so a file made read-only below owes it to a folder's list or to
  // the walk's argument.
  m_->nPermissions = Permission::kFileRead | Permission::kFileWrite;
  synced("docs/w", "Docs/w", "", true);
  synced("docs/w/f.txt", "Docs/w/f.txt", "f");
  synced("docs/w/plain", "Docs/w/plain", "", true);
  synced("docs/w/plain/g.txt", "Docs/w/plain/g.txt", "g");
  synced("docs/w/own", "Docs/w/own", "", true);
  synced("docs/w/own/h.txt", "Docs/w/own/h.txt", "h");
  m_->syncdb().update_property("docs/w", R"({"permisson":["file_read"]})");
  m_->syncdb().update_property("docs/w/own", R"({"permisson":["file_read","file_write"]})");
  writeLocal("Outside/t.txt", "target");
  // Set outright, so the mode expected later does not hang on the process's umask.
  fs::permissions(local("Outside/t.txt"), fs::perms(0644));
  fs::create_symlink(local("Outside/t.txt"), local("Docs/w/link.txt"));
  stored("docs/w/link.txt", SyncStatus::kSynced);

  m_->setNormalFilePropertyLower("docs/w", false);
  EXPECT_EQ(mode(local("Docs/w/f.txt")), 0444U);
  EXPECT_EQ(mode(local("Docs/w/plain/g.txt")), 0444U);  // its folder's right: refused above
  EXPECT_EQ(mode(local("Docs/w/own/h.txt")), 0644U);    // its folder grants writing
  EXPECT_EQ(mode(local("Outside/t.txt")), 0644U);       // a link's target is not changed
  // Without the owner's write bit on a folder, no file could be created, renamed or removed in it.
  EXPECT_NE(mode(local("Docs/w")) & 0200, 0U);          // folders keep their flags

  // The list on docs/w still grants reading only, yet f.txt becomes writable: for the folder's own
  // files the argument decides, not the stored property.
  m_->setNormalFilePropertyLower("docs/w", true);
  EXPECT_EQ(mode(local("Docs/w/f.txt")), 0644U);
}

}  // namespace
}  // namespace nb
