// The sync manager calls carried onto the application's task queue.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sync/centre/SyncStates.h"
#include "sync/operations/CheckDownloadSyncMode.h"
#include "sync/operations/CompareFileList.h"
#include "sync/operations/PageOpsWorld.h"
#include "sync/operations/ResetSyncFileProperty.h"
#include "sync/operations/SyncAlert.h"

namespace nb::test {
namespace {

// Puts sync operations on the application's task queue and checks what they leave in links, rows,
// files and alerts. The run helper adds one operation and waits for the queue to finish, so
// assertions see its complete effect. Alerts go to a presenter that stores them in the fixture
// under a mutex, because operations may raise them from another thread than the test's.
class QueuedOperationsTest : public PageOpsWorld {
 protected:
  void SetUp() override {
    PageOpsWorld::SetUp();
    startLinked();
    // The presenter captures this fixture, so TearDown must replace it before the fixture is
    // destroyed.
    setSyncAlertPresenter([this](const std::string& message, const std::string& button) {
      std::lock_guard lock(mutex_);
      alerts_.push_back(message + "|" + button);
    });
  }
  void TearDown() override {
    setSyncAlertPresenter({});
    PageOpsWorld::TearDown();
  }
  void run(std::shared_ptr<platform::Operation> operation) {
    app().taskQueue()->addOperation(std::move(operation));
    waitTasks();
  }
  std::vector<std::string> alerts() {
    // Returns a copy made under the lock, so callers can inspect it without holding the mutex.
    std::lock_guard lock(mutex_);
    return alerts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> alerts_;
};

TEST_F(QueuedOperationsTest, AFolderWithoutDownloadRightUnlinksTheLinkWithOneAlert) {
  m().nPermissions = Permission::kFileRead | Permission::kFileWrite;
  storeFolderRow("docs/sub", SyncStatus::kSynced);
  storeFolderRow("docs/sub/secret", SyncStatus::kSynced);
  // The manager grants read and write, but this folder's own property leaves only write. It sits
  // two levels below the link, so the check has to look past direct children.
  m().syncdb().update_property("docs/sub/secret", R"({"permisson":["file_write"]})");

  run(std::make_shared<CheckDownloadSyncMode>(manager(), "docs"));
  EXPECT_TRUE(m().linkfolder().getLinkNodes().empty());
  ASSERT_EQ(alerts().size(), 1U);
  EXPECT_EQ(alerts()[0],
            "同步目录[docs]下含有无下载权限的文件夹，同步目录自动取消绑定！|我知道了");
}

TEST_F(QueuedOperationsTest, AnAllowedFolderKeepsItsLinkAndRaisesNoAlert) {
  // The same rights as in the test above, but no folder is given a narrower property, so the link
  // has to survive.
  m().nPermissions = Permission::kFileRead | Permission::kFileWrite;
  storeFolderRow("docs/sub", SyncStatus::kSynced);
  run(std::make_shared<CheckDownloadSyncMode>(manager(), "docs"));
  EXPECT_EQ(m().linkfolder().getLinkNodes().size(), 1U);
  EXPECT_TRUE(alerts().empty());
}

// The operation holds its manager: it still runs after the library left
// the centre's registry, and its entries, applied as the feed's are, stop
// with the manager as the feed does.
TEST_F(QueuedOperationsTest, AFirstListingRunsOnAManagerThatLeftTheRegistry) {
  putServerFile("docs/listed.txt", "x");
  // This shared pointer keeps the manager alive for the row check after the registry has let go of
  // it.
  const std::shared_ptr<SyncManager> held = manager();
  auto operation = std::make_shared<CompareFileList>(held, "docs", false);
  center().RemoveSyncManager(kMountId);
  ASSERT_FALSE(center().GetSyncManager(kMountId));
  // Starting the link may already have listed files, so the count is taken as a baseline and the
  // operation must add exactly one.
  const std::size_t before = callCount("/1/file/ls");
  run(operation);
  EXPECT_EQ(callCount("/1/file/ls"), before + 1);
  // One more listing together with a missing row shows that the operation ran and its entry was
  // dropped, rather than that it never ran.
  EXPECT_EQ(held->syncdb().get_single_file("docs/listed.txt").nStatus, SyncStatus::kNotFound);
}

TEST_F(QueuedOperationsTest, AReadOnlyResetMakesTheLocalCopiesReadOnly) {
  syncedFile("docs/a.txt", "alpha");
  run(std::make_shared<ResetSyncFileProperty>(manager(), "docs", false));
  // Masking with owner_write tests that bit alone, so the result does not depend on the other
  // permission bits.
  EXPECT_EQ(std::filesystem::status(local("Docs/a.txt")).permissions() &
                std::filesystem::perms::owner_write,
            std::filesystem::perms::none);
}

}  // namespace
}  // namespace nb::test
