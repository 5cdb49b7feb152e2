// Local changes through the real folder watcher and the real engine to the
// fake service: what the local side does on its own (rows, server renames
// and moves, queued uploads, deferred retries).
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "api/calls/HTTPEngine.h"
#include "api/models/RetFileInfo.h"
#include "api/session/UserData.h"
#include "support/FakeFault.h"
#include "support/RealTransferEngine.h"
#include "sync/local/Directoryhandler.h"
#include "sync/local/LocalWorld.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::FakeFault;
using test::LocalWorld;

class LocalEndToEndTest : public LocalWorld {
 protected:
  void SetUp() override {
    LocalWorld::SetUp();
    ASSERT_EQ(center().handlerlist().size(), 1U);
    ASSERT_TRUE(center().handlerlist()[0]->waitUntilWatching());
  }
  bool watching() const override { return true; }
  void settle() { center().handlerlist()[0]->waitUntilIdle(); }
  // Rounds of the coordinator's retries, the feed and the transfers they
  // queued, as the client goes on after a change.
  void settleWithTheFeed() {
    app().setLoginFinish(true);
    UserData::shareUserData().setBTransStart(true);
    for (int round = 0; round < 3; ++round) {
      settle();
      runCoordinatorPassAfter(std::chrono::seconds(3));
      m_->startCanCompare();
      runComparePass();
      test::RealTransferEngine engine(Network::shareNetwork());
      ASSERT_TRUE(engine.drain(clock()));
    }
    settle();
  }
};

TEST_F(LocalEndToEndTest, AddEditRenameMoveDeleteOfAFile) {
  writeLocal("Docs/a.txt", "alpha");
  ASSERT_TRUE(eventually([&] { return status("docs/a.txt") == SyncStatus::kUploadPending; }));
  // The row is stored before its upload record: the watcher's thread may
  // still be between the two.
  EXPECT_TRUE(eventually([&] { return uploadQueued("docs/a.txt"); }));

  // As the finished upload leaves it.
  putServerFile("docs/a.txt", "alpha");
  held([&](SyncManager& m) {
    return m.syncdb().update_finish("docs/a.txt", Util::filemodifytime(path("Docs/a.txt")));
  });
  fs::rename(local("Docs/a.txt"), local("Docs/b.txt"));
  ASSERT_TRUE(eventually([&] { return status("docs/b.txt") == SyncStatus::kSynced; }));
  EXPECT_EQ(serverTree("docs").count("b.txt"), 1U);
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kNotFound);

  makeLocalFolder("Docs/sub");
  ASSERT_TRUE(eventually([&] { return status("docs/sub") == SyncStatus::kUploadPending; }));
  addServerFolder("docs/sub");
  held([](SyncManager& m) { return m.syncdb().update_status("docs/sub", SyncStatus::kSynced), 0; });
  fs::rename(local("Docs/b.txt"), local("Docs/sub/b.txt"));
  ASSERT_TRUE(eventually([&] { return status("docs/sub/b.txt") == SyncStatus::kSynced; }));
  EXPECT_EQ(serverTree("docs").count("sub/b.txt"), 1U);

  removeLocal("Docs/sub/b.txt");
  ASSERT_TRUE(eventually([&] { return status("docs/sub/b.txt") == SyncStatus::kDeletedLocally; }));
}

TEST_F(LocalEndToEndTest, LinkToAFileGetsNoRow) {
  writeLocal("outside/target.txt", "t");
  Util::createlink(path("Docs/link.txt"), path("outside/target.txt"));
  writeLocal("Docs/after.txt", "a");
  ASSERT_TRUE(eventually([&] { return status("docs/after.txt") == SyncStatus::kUploadPending; }));
  settle();
  EXPECT_EQ(status("docs/link.txt"), SyncStatus::kNotFound);
  EXPECT_FALSE(uploadQueued("docs/link.txt"));
}

TEST_F(LocalEndToEndTest, DeferredRenameWhoseNewPathIsGoneLeavesAfterOneRetry) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  api_.fail("/1/file/rename", FakeFault::errorCode(50000, 500));
  fs::rename(local("Docs/a.txt"), local("Docs/b.txt"));
  ASSERT_TRUE(eventually([&] { return m_->check_movelist(path("Docs/a.txt")); }));
  removeLocal("Docs/b.txt");
  settle();
  runCoordinatorPassAfter(std::chrono::seconds(3));
  EXPECT_FALSE(m_->check_movelist(path("Docs/a.txt")));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(serverTree("docs").count("a.txt"), 1U);
}

// Found by the random runs (seed 500914): a synced file renamed twice here,
// a new file made at its first new name before the watcher read the
// renames; another member then renamed the server's item, which the first
// rename had reached, before the new file went up over it. The file renamed
// on went up as new and the server's item came down at its new name: one
// file twice on both sides. It follows the server's item there instead,
// and the new file stays where the user made it.
TEST_F(LocalEndToEndTest, AFileRenamedOnPastANewFileAtItsNameFollowsTheServersRenameOfIt) {
  synced("docs/b.txt", "Docs/b.txt", "mine");
  const RetFileInfo info =
      HTTPEngine::getFileInfo(UserData::shareUserData().userToken(), "docs/b.txt", kMountId, "", 0);
  ASSERT_TRUE(info.pItem);
  held([&](SyncManager& m) {
    return m.syncdb().update_uuidhash("docs/b.txt", info.pItem->strHash), 0;
  });
  // All made before the engine may take in the first event.
  held([&](SyncManager&) {
    fs::rename(local("Docs/b.txt"), local("Docs/a.txt"));
    fs::rename(local("Docs/a.txt"), local("Docs/c.txt"));
    writeLocal("Docs/a.txt", "new");
    return 0;
  });
  ASSERT_TRUE(eventually([&] { return status("docs/c.txt") == SyncStatus::kUploadPending; }));
  settle();
  ASSERT_EQ(serverTree("docs").count("a.txt"), 1U);
  renameServer("docs/a.txt", "d.txt");
  settleWithTheFeed();

  const test::Tree server = serverTree("docs");
  std::set<std::string> mineAt;
  for (const auto& [at, item] : server) {
    if (item.filehash == sha1HexDigest("mine")) mineAt.insert(at);
  }
  EXPECT_EQ(mineAt, std::set<std::string>{"d.txt"});
  ASSERT_EQ(server.count("a.txt"), 1U);
  EXPECT_EQ(server.at("a.txt").filehash, sha1HexDigest("new"));
  EXPECT_EQ(localTree("Docs"), server);
}

}  // namespace
}  // namespace nb
