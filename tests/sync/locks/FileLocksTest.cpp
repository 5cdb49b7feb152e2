// Server locks of files and folders, and the permission walks, against the
// fake service in the sync test world.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/json/Json.h"
#include "stores/syncdb/SyncStatus.h"
#include "support/ErrorAnswer.h"
#include "support/SyncWorld.h"
#include "sync/centre/SyncManager.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Returns only the permission bits. A path that cannot be read gives 0, the same as a file with
// mode 000. Because lstat is used, a link answers for itself and not for its target.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

using test::errorOf;

class FileLocksTest : public test::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    putServerFile("docs/a.txt", "alpha");
    putServerFile("docs/sub/b.txt", "beta");
    linkFolder("docs", "Docs");
    writeLocal("Docs/a.txt", "alpha");
    writeLocal("Docs/sub/b.txt", "beta");
    runCoordinatorPass();
    m_ = manager();
    ASSERT_TRUE(m_);
    // Parents are stored before their contents, since addRow asks the manager for the nUpID of
    // each path as it goes.
    for (const char* path : {"docs", "docs/sub"}) addRow(path, true);
    for (const char* path : {"docs/a.txt", "docs/sub/b.txt"}) addRow(path, false);
  }

  // Stores a row as already synced and sets no lock fields, so the lock values seen later come
  // from the calls under test.
  void addRow(const std::string& webpath, bool dir) {
    SyncFileItem row;
    row.strWebPath = webpath;
    row.bDir = dir;
    row.nUpID = m_->getFileUpID(webpath);
    row.nStatus = SyncStatus::kSynced;
    m_->syncdb().add_new_file(row);
  }

  // Reads the database again on each call, so an expectation sees the stored state and not an
  // earlier copy.
  SyncFileItem row(const std::string& webpath) { return m_->syncdb().get_single_file(webpath); }

  std::shared_ptr<SyncManager> m_;
};

// The server and the row count differently: a status of 1 is lock 1 on the server but nLock 2 in
// the row, with the member's id beside it. Adding the owner's write bit turns 0444 into 0644.
TEST_F(FileLocksTest, LockAndUnlockReachServerAndRowAndLeaveTheCopyWritable) {
  fs::permissions(local("Docs/a.txt"), fs::perms(0444));

  EXPECT_EQ(errorOf(m_->setfilestatus("docs/a.txt", 0, 1)), 0);
  EXPECT_EQ(tree().find("docs/a.txt")->lock, 1);
  EXPECT_EQ(row("docs/a.txt").nLock, 2);
  EXPECT_EQ(row("docs/a.txt").nLockID, user_.memberId);
  EXPECT_EQ(modeOf(local("Docs/a.txt")), 0644U);

  // Made read-only again, so the unlock has to restore the write bit itself and cannot pass on the
  // work of the lock before it.
  fs::permissions(local("Docs/a.txt"), fs::perms(0444));
  EXPECT_EQ(errorOf(m_->setfilestatus("docs/a.txt", 0, 0)), 0);
  EXPECT_EQ(tree().find("docs/a.txt")->lock, 0);
  EXPECT_EQ(row("docs/a.txt").nLock, 0);
  EXPECT_EQ(row("docs/a.txt").nLockID, 0);
  EXPECT_EQ(modeOf(local("Docs/a.txt")), 0644U);
}

// Both status 1 and status 2 end as nLock 2. Only nLockID tells them apart: it holds the member's
// id after 1 and stays 0 after 2.
TEST_F(FileLocksTest, StatusOtherThanOneIsStoredAsGivenWithoutMember) {
  EXPECT_EQ(errorOf(m_->setfilestatus("docs/a.txt", 0, 2)), 0);
  EXPECT_EQ(row("docs/a.txt").nLock, 2);
  EXPECT_EQ(row("docs/a.txt").nLockID, 0);
}

// The second argument is 1 for a folder. The mark reaches the folder's own row and the rows below
// it, while docs/a.txt, which lies beside the folder, keeps 0.
TEST_F(FileLocksTest, FolderLockMarksItsRowsAndMakesItsFilesWritable) {
  fs::permissions(local("Docs/sub/b.txt"), fs::perms(0444));
  EXPECT_EQ(errorOf(m_->setfilestatus("docs/sub", 1, 1)), 0);
  EXPECT_EQ(row("docs/sub").nLock, 2);
  EXPECT_EQ(row("docs/sub/b.txt").nLock, 2);
  EXPECT_EQ(row("docs/a.txt").nLock, 0);
  EXPECT_EQ(modeOf(local("Docs/sub/b.txt")), 0644U);
}

TEST_F(FileLocksTest, OfflineAnswers10001AndSendsNothing) {
  app_->setLinkNetwork(false);
  // Compared as a difference, so lock calls made earlier do not matter.
  const std::size_t before = callCount("/1/file/lock");
  EXPECT_EQ(errorOf(m_->setfilestatus("docs/a.txt", 0, 1)), 10001);
  EXPECT_EQ(callCount("/1/file/lock"), before);
  EXPECT_EQ(row("docs/a.txt").nLock, 0);
}

TEST_F(FileLocksTest, RefusalAnswersTheServersErrorAndChangesNothing) {
  // Another member takes the lock directly in the server tree, so the local row never hears of it.
  // That is why nLock is still 0 at the end while the server still shows 1.
  ASSERT_EQ(tree().lock("docs/a.txt", true, test::FakeMember{99, "other"}),
            test::FakeTreeError::None);
  const std::string answer = m_->setfilestatus("docs/a.txt", 0, 0);
  const auto json = objectFromJSONString(answer);
  ASSERT_TRUE(json);
  EXPECT_NE((*json)["error"].toInt64(), 0);
  EXPECT_TRUE((*json)["message"].isString());
  EXPECT_EQ(tree().find("docs/a.txt")->lock, 1);
  EXPECT_EQ(row("docs/a.txt").nLock, 0);
}

// The walks change regular files only: a link inside the folder is neither
// followed (its target lies outside) nor changed, and folders keep theirs.
TEST_F(FileLocksTest, PermissionWalksLeaveLinksAndTheirTargetsAlone) {
  writeLocal("Outside/target.txt", "outside");
  fs::create_directory_symlink(local("Outside"), local("Docs/outside-dir"));
  fs::create_symlink(local("Outside/target.txt"), local("Docs/outside-file"));
  // This link leads back to the folder being walked, so a walk that followed it would enter the
  // same tree again.
  fs::create_directory_symlink(local("Docs"), local("Docs/sub/loop"));
  fs::permissions(local("Outside/target.txt"), fs::perms(0644));

  m_->setallfileread(local("Docs").string());
  EXPECT_EQ(modeOf(local("Docs/a.txt")), 0444U);
  EXPECT_EQ(modeOf(local("Docs/sub/b.txt")), 0444U);
  EXPECT_EQ(modeOf(local("Outside/target.txt")), 0644U);
  // Only the owner's write bit is checked. A folder without it could not take new or renamed
  // entries.
  EXPECT_EQ(modeOf(local("Docs/sub")) & 0200, 0200U);

  // Read-only now, so a write walk that followed the link would show up as a changed mode.
  fs::permissions(local("Outside/target.txt"), fs::perms(0444));
  // The root has a trailing slash here and none in the read walk above; the entries below it must
  // be found either way.
  m_->setallfilewrite(local("Docs").string() + "/");
  EXPECT_EQ(modeOf(local("Docs/a.txt")), 0644U);
  EXPECT_EQ(modeOf(local("Docs/sub/b.txt")), 0644U);
  EXPECT_EQ(modeOf(local("Outside/target.txt")), 0444U);
}

// A lock asks for the owner's write bit and nothing more: a private file
// stays private, a link's target outside is not touched, and names the
// engine never syncs keep their modes.
TEST_F(FileLocksTest, LocksChangeModesOnlyAsMuchAsTheyNeed) {
  putServerFile("docs/link.txt", "link");
  writeLocal("Outside/target.txt", "outside");
  fs::permissions(local("Outside/target.txt"), fs::perms(0444));
  fs::create_symlink(local("Outside/target.txt"), local("Docs/link.txt"));
  writeLocal("Docs/sub/.env", "TOKEN=1");
  writeLocal("Docs/sub/.ssh/id_ed25519", "key");
  fs::permissions(local("Docs/sub/.env"), fs::perms(0600));
  fs::permissions(local("Docs/sub/.ssh/id_ed25519"), fs::perms(0400));

  fs::permissions(local("Docs/a.txt"), fs::perms(0600));
  // The owner can already write, so 0600 must stay as it is and not be widened to 0644.
  EXPECT_EQ(errorOf(m_->setfilestatus("docs/a.txt", 0, 0)), 0);
  EXPECT_EQ(modeOf(local("Docs/a.txt")), 0600U);
  // Here the bit is missing: 0400 plus 0200 gives 0600, still closed to group and others.
  fs::permissions(local("Docs/a.txt"), fs::perms(0400));
  EXPECT_EQ(errorOf(m_->setfilestatus("docs/a.txt", 0, 1)), 0);
  EXPECT_EQ(modeOf(local("Docs/a.txt")), 0600U);

  // chmod follows links, so changing the mode through this path would make the outside target
  // writable.
  EXPECT_EQ(errorOf(m_->setfilestatus("docs/link.txt", 0, 0)), 0);
  EXPECT_EQ(modeOf(local("Outside/target.txt")), 0444U);

  // 0440 plus 0200 gives 0640: the group keeps its read bit and others still get nothing.
  fs::permissions(local("Docs/sub/b.txt"), fs::perms(0440));
  EXPECT_EQ(errorOf(m_->setfilestatus("docs/sub", 1, 1)), 0);
  EXPECT_EQ(modeOf(local("Docs/sub/b.txt")), 0640U);
  EXPECT_EQ(modeOf(local("Docs/sub/.env")), 0600U);
  // This file lacks the write bit, so a folder walk that entered .ssh would leave it at 0600.
  EXPECT_EQ(modeOf(local("Docs/sub/.ssh/id_ed25519")), 0400U);
}

// The count starts above zero, so the reset is visible.
TEST_F(FileLocksTest, VisitClearsTheUnseenCount) {
  m_->nUpdateNum = 12;
  m_->setvisitupdatedateline(1'700'000'000);
  EXPECT_EQ(m_->nUpdateNum.load(), 0);
}

}  // namespace
}  // namespace nb
