// The folder watchers as the sync centre runs them for real managers.
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "support/SyncWorld.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"
#include "sync/local/Directoryhandler.h"

namespace nb {
namespace {

class WatcherWiringTest : public test::SyncWorld {};

// The handler must report that it is watching before the overflow is simulated. The effect shows
// up as flags on the manager and the centre, so the test polls for it instead of checking once.
TEST_F(WatcherWiringTest, LostEventsMakeTheManagerRescanAtTheNextCycle) {
  linkFolder("docs", "Docs");
  runCoordinatorPass();
  const auto m = manager();
  ASSERT_TRUE(m);
  ASSERT_EQ(center().handlerlist().size(), 1U);
  const auto handler = center().handlerlist()[0];
  ASSERT_TRUE(handler->waitUntilWatching());
  EXPECT_EQ(handler->_managerlist().front(), m);

  // Each flag starts at the opposite of what is expected later, so values left by the coordinator
  // pass cannot satisfy the checks.
  m->bScaned = true;
  m->bNeedCompare = false;
  center().setBCompareNow(false);
  handler->watcher().simulateOverflow();
  EXPECT_TRUE(eventually([&] { return !m->bScaned && center().bCompareNow(); }));
  // Checked once, outside the poll, so bNeedCompare has to be set no later than the two polled
  // flags.
  EXPECT_TRUE(m->bNeedCompare);
}

TEST_F(WatcherWiringTest, UnlinkingTheLastManagerStopsTheWatcher) {
  linkFolder("docs", "Docs");
  runCoordinatorPass();
  const auto m = manager();
  ASSERT_EQ(center().handlerlist().size(), 1U);
  // This shared pointer keeps the handler alive after the centre drops it from its list, so its
  // state can still be read below.
  const auto handler = center().handlerlist()[0];
  center().stopWatch(local("Docs").string(), m);
  EXPECT_TRUE(center().handlerlist().empty());
  EXPECT_FALSE(handler->_isWatchingPaths());
  EXPECT_TRUE(handler->_managerlist().empty());
}

// Unlinking a folder in one library while another links it: whichever comes
// first, the folder ends up watched for the other library.
TEST_F(WatcherWiringTest, UnlinkInOneLibraryRacingALinkInAnotherKeepsTheFolderWatched) {
  runCoordinatorPass();
  const auto one = manager();
  ASSERT_TRUE(one);
  MountItem otherMount = mountItem();
  // A different mount id makes the second manager stand for another library while both watch the
  // same root.
  otherMount.nMountID = kMountId + 1;
  const auto two = SyncManager::initwithmount(otherMount, center());
  makeLocalFolder("Docs");
  const std::string root = local("Docs").string();
  const std::vector<std::shared_ptr<LocalEventTarget>> onlyTwo{two};
  for (int round = 0; round < 100; ++round) {
    center().startWatch(root, one);
    // Both threads must arrive before either goes on, so stopWatch and startWatch begin as close
    // together as possible.
    std::latch go(2);
    std::thread unlink([&] {
      go.arrive_and_wait();
      center().stopWatch(root, one);
    });
    go.arrive_and_wait();
    center().startWatch(root, two);
    unlink.join();

    const auto handlers = center().handlerlist();
    ASSERT_EQ(handlers.size(), 1u) << "round " << round;
    ASSERT_EQ(handlers[0]->_managerlist(), onlyTwo) << "round " << round;
    ASSERT_TRUE(handlers[0]->_isWatchingPaths()) << "round " << round;
    // Empties the list again, so the next round starts with no handler left over.
    center().stopWatch(root, two);
    ASSERT_TRUE(center().handlerlist().empty());
  }
}

}  // namespace
}  // namespace nb
