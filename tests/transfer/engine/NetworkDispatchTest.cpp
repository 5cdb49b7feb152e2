// The dispatch loops against a real transfer store: order, width, the
// conditions that hold them, hold-backs, one task per record, restarts.

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/PumpMainThread.h"
#include "transfer/engine/NetworkFixture.h"
#include "transfer/records/TransferRecords.h"

namespace nb::test {
namespace {

using namespace std::chrono_literals;

class NetworkDispatchTest : public NetworkTestBase {};

const std::string kHashA(40, 'a');
const std::string kHashB(40, 'b');

TEST_F(NetworkDispatchTest, WaitingUploadsStartInTheStoresOrderUpToTheWidth) {
  const std::int64_t plain1 = putUpload(1, "/p1");
  const std::int64_t full = putUpload(1, "/full", UploadKind::kFull);
  const std::int64_t plain2 = putUpload(1, "/p2");
  const std::int64_t hashOnly = putUpload(1, "/h", UploadKind::kHashOnly);
  network->SetUTaskMax(2);
  network->start();
  network->refreshCounts();

  ASSERT_TRUE(runUntilMade(2, 0));
  runFor(1s);
  EXPECT_EQ(uploads.ids(), (std::vector<std::int64_t>{full, hashOnly}));  // larger kind first
  EXPECT_EQ(uploadStatus(full), kTransRunning);
  EXPECT_EQ(uploadStatus(plain1), kTransWaiting);
  EXPECT_EQ(network->GetTransCount(), 2);

  uploads.find(full)->end();
  ASSERT_TRUE(runUntilMade(3, 0));
  EXPECT_EQ(uploads.ids().back(), plain1);  // then the lower id
  uploads.find(hashOnly)->end();
  ASSERT_TRUE(runUntilMade(4, 0));
  EXPECT_EQ(uploads.ids().back(), plain2);
}

TEST_F(NetworkDispatchTest, DownloadsStartOnTheirOwnQueue) {
  const std::int64_t first = putDownload(1, "/a", kHashA);
  const std::int64_t prefetch = putDownload(1, "/b", kHashB, DownloadKind::kPrefetch);
  network->SetDTaskMax(1);
  network->start();
  network->refreshCounts();
  network->dManager().SetTransStart();

  ASSERT_TRUE(runUntilMade(0, 1));
  EXPECT_EQ(downloads.ids().front(), prefetch);
  EXPECT_EQ(downloadStatus(prefetch), kTransRunning);
  downloads.find(prefetch)->end();
  ASSERT_TRUE(runUntilMade(0, 2));
  EXPECT_EQ(downloads.ids().back(), first);
  EXPECT_EQ(uploads.size(), 0u);
}

// Each condition that holds both loops: nothing starts while it holds, the
// waiting records start once it is lifted.
TEST_F(NetworkDispatchTest, NothingStartsWhileAConditionHolds) {
  struct Case {
    const char* name;
    std::function<void(bool hold)> set;
  };
  const Case cases[] = {
      {"signed out", [this](bool hold) { app->setLoginFinish(!hold); }},
      {"offline", [this](bool hold) { app->setLinkStatus(!hold); }},
      {"transfer switch off", [this](bool hold) { transStart = !hold; }},
      {"libraries not loaded", [this](bool hold) { librariesLoaded = !hold; }},
      {"bulk add open",
       [this](bool hold) {
         if (hold) {
           network->AddTransAction();
         } else {
           network->DelTransAction();
         }
       }},
  };
  network->start();
  std::int64_t mountid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(true);
    // Both loops asleep at one moment after the hold: whatever either does
    // next begins with a look at the gate. Advancing time alone is not
    // enough: a loop held up between its look and its fetch would pick up
    // the records queued below.
    ASSERT_TRUE(clock->waitForSleepers(2));
    runFor(3s);
    const std::int64_t up = putUpload(++mountid, "/u");
    const std::int64_t down = putDownload(mountid, "/d", std::string(40, char('0' + mountid)));
    network->refreshCounts();
    network->dManager().SetTransStart();
    runFor(5s);
    EXPECT_EQ(uploads.find(up), nullptr);
    EXPECT_EQ(downloads.find(down), nullptr);
    EXPECT_EQ(uploadStatus(up), kTransWaiting);

    c.set(false);
    EXPECT_TRUE(runUntil([&] { return uploads.find(up) && downloads.find(down); }));
  }
}

TEST_F(NetworkDispatchTest, ABulkAddHoldsNewTasksWhileRunningOnesGoOn) {
  const std::int64_t first = putUpload(1, "/a");
  network->start();
  network->refreshCounts();
  ASSERT_TRUE(runUntilMade(1, 0));

  network->AddTransAction();
  const std::int64_t second = putUpload(1, "/b");
  network->refreshCounts();
  runFor(5s);
  EXPECT_EQ(uploads.find(second), nullptr);
  EXPECT_FALSE(uploads.find(first)->bStop());
  EXPECT_EQ(network->GetTransCount(), 1);

  network->DelTransAction();
  EXPECT_TRUE(runUntil([&] { return uploads.find(second) != nullptr; }));
}

TEST_F(NetworkDispatchTest, SecondRecordOfTheSameTransferWaitsForTheFirst) {
  const std::int64_t down1 = putDownload(1, "/a", kHashA);
  const std::int64_t down2 = putDownload(2, "/other", kHashA);  // same content
  const std::int64_t up1 = putUpload(1, "/Doc");
  const std::int64_t up2 = putUpload(2, "/Doc");  // another library: free to run
  network->start();
  network->refreshCounts();
  network->dManager().SetTransStart();
  ASSERT_TRUE(runUntilMade(2, 1));
  runFor(3s);
  EXPECT_EQ(downloads.ids(), (std::vector<std::int64_t>{down1}));
  EXPECT_EQ(downloadStatus(down2), kTransWaiting);
  EXPECT_NE(uploads.find(up1), nullptr);
  EXPECT_NE(uploads.find(up2), nullptr);

  downloads.find(down1)->end();
  EXPECT_TRUE(runUntil([&] { return downloads.find(down2) != nullptr; }));
}

// A new folder held back because the folder above it still goes up leaves
// the list; what it holds, further down the same list, waits with it rather
// than start the moment the folder above is done and overtake it.
TEST_F(NetworkDispatchTest, WhatAHeldBackFolderHoldsWaitsForIt) {
  const std::int64_t outer = putUpload(1, "/A");
  const std::int64_t inner = putUpload(1, "/A/B");
  exec("update Upload set dir = 1 where id in (?, ?)", {outer, inner});
  std::vector<std::int64_t> files;
  for (int i = 0; i < 10; ++i) files.push_back(putUpload(1, "/A/B/f" + std::to_string(i)));
  network->start();
  network->refreshCounts();
  ASSERT_TRUE(runUntil([&] { return uploads.size() >= 1; }));
  runFor(300ms);  // the inner folder and the first files are held back
  ASSERT_EQ(uploads.ids(), (std::vector<std::int64_t>{outer}));

  uploads.find(outer)->end();
  ASSERT_TRUE(runUntil([&] { return uploads.size() >= 2; }));
  runFor(2s);
  EXPECT_EQ(uploads.ids(), (std::vector<std::int64_t>{outer, inner}));
  uploads.find(inner)->end();
  ASSERT_TRUE(runUntil([&] { return uploads.size() >= 7; }));
  for (const std::int64_t started : uploads.ids()) {
    if (started != outer && started != inner) {
      EXPECT_NE(std::find(files.begin(), files.end(), started), files.end());
    }
  }
}

// A folder whose create failed waits in the store for a later try. What it
// holds waits with it, whether the try was put off before the list was read
// or by the folder's own task as the list was worked through, while the rest
// of the queue goes on: started, each would be refused ("not found") and
// come back only later. Once the folder is made they follow; once it is
// given up (its record gone, as a refused create leaves it) they start and
// meet the service's answer, as before.
TEST_F(NetworkDispatchTest, WhatAPostponedFolderHoldsWaitsForIt) {
  struct Case {
    const char* name;
    bool putOffByItsTask;
    bool madeAtLast;
  };
  const Case cases[] = {
      {"put off before the list, made at last", false, true},
      {"put off before the list, given up", false, false},
      {"put off by its task, made at last", true, true},
      {"put off by its task, given up", true, false},
  };
  // The clock moves only once the threads it woke sleep again: moved
  // freely, it would carry the time past the put-off before the loop looked.
  const auto settleUntil = [&](const std::function<bool()>& done,
                               std::chrono::milliseconds span) {
    for (auto passed = 0ms; !done(); passed += 100ms) {
      if (passed >= span) return false;
      clock->advanceAndSettle(100ms, 5s);
    }
    return true;
  };
  const auto never = [] { return false; };
  network->start();
  std::int64_t mountid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The gate held while the records go in, so that one list holds them all.
    transStart = false;
    ASSERT_TRUE(clock->waitForSleepers(2));
    ++mountid;
    const std::int64_t folder = putUpload(mountid, "/A");
    const std::vector<std::int64_t> inside{putUpload(mountid, "/A/f"),
                                           putUpload(mountid, "/a/B/g")};
    const std::int64_t elsewhere = putUpload(mountid, "/AB");
    exec("update Upload set dir = 1 where id = ?", {folder});
    // As a failed create leaves it: waiting, not offered for a minute.
    const auto putOff = [&] {
      exec("update Upload set status = 2, actlast = ? where id = ?",
           {static_cast<std::int64_t>(clock->wallSeconds() + 60), folder});
    };
    if (!c.putOffByItsTask) putOff();
    transStart = true;
    network->refreshCounts();
    ASSERT_TRUE(settleUntil([&] { return uploads.find(elsewhere) != nullptr; }, 10s));
    if (c.putOffByItsTask) {
      ASSERT_TRUE(settleUntil([&] { return uploads.find(folder) != nullptr; }, 10s));
      putOff();
      uploads.find(folder)->end();
    }
    settleUntil(never, 5s);
    for (const std::int64_t id : inside) {
      EXPECT_TRUE(uploads.find(id) == nullptr) << "record " << id;
      EXPECT_EQ(uploadStatus(id), kTransWaiting) << "record " << id;
    }

    if (c.madeAtLast) {
      const auto tries = [&] { return std::ranges::count(uploads.ids(), folder); };
      const auto before = tries();
      clock->advanceAndSettle(61s, 5s);
      // Due now, and nothing else waits on the clock: however far the
      // clock runs on while the loop gets its turn, only the folder starts.
      ASSERT_TRUE(runUntil([&] { return tries() > before; }));
      settleUntil(never, 3s);
      for (const std::int64_t id : inside) {
        EXPECT_TRUE(uploads.find(id) == nullptr) << "record " << id;
      }
      exec("update Upload set status = 4 where id = ?", {folder});
      for (const auto& task : uploads.tasks()) {
        if (task->nIndex() == folder) task->end();
      }
    } else {
      exec("delete from Upload where id = ?", {folder});
    }
    // Bounded by real time, not by the clock's: on a loaded machine the
    // loop may get no turn while the clock's span passes.
    EXPECT_TRUE(runUntil([&] {
      return std::ranges::all_of(inside,
                                 [&](std::int64_t id) { return uploads.find(id) != nullptr; });
    }));
    for (const auto& task : uploads.tasks()) task->end();
  }
}

TEST_F(NetworkDispatchTest, ARecordStartedAgainWhileItsTaskRunsKeepsOneTask) {
  const std::int64_t id = putUpload(1, "/a");
  network->start();
  network->refreshCounts();
  ASSERT_TRUE(runUntilMade(1, 0));

  network->StartUpload({id});  // waiting again in the store, task still running
  EXPECT_EQ(uploadStatus(id), kTransWaiting);
  runFor(5s);
  EXPECT_EQ(uploads.size(), 1u);
  EXPECT_FALSE(uploads.find(id)->bStop());  // start touches only the store
}

TEST_F(NetworkDispatchTest, ExitThenStartLeavesOneLoopPerDirection) {
  app->setLoginFinish(false);  // every loop sleeps 2 s a pass
  network->start();
  ASSERT_TRUE(clock->waitForSleepers(2));
  network->exit();
  network->start();
  ASSERT_TRUE(clock->waitForSleepers(2));
  for (int i = 0; i < 5; ++i) {
    clock->advance(2s);
    ASSERT_TRUE(clock->waitForSleepers(2));
    // A loop left over from before the restart would be a third sleeper.
    EXPECT_LE(clock->sleepers(), 2u);
  }
  EXPECT_FALSE(clock->waitForSleepers(3, 500ms));
}

TEST_F(NetworkDispatchTest, ASessionsEndStopsItsTransfersAndTheNextSessionWaitsForThem) {
  const std::int64_t up = putUpload(1, "/u");
  const std::int64_t down = putDownload(1, "/d", kHashA);
  uploads.setLingering(true);
  downloads.setLingering(true);
  network->start();
  network->refreshCounts();
  network->dManager().SetTransStart();
  ASSERT_TRUE(runUntilMade(1, 1));

  network->endSession();
  bool nextSession = false;
  network->afterSessionEnded([&] { nextSession = true; });
  const auto stops = [&] {
    std::lock_guard lock(resetsMutex);
    return stopsSeen;
  };
  ASSERT_TRUE(runUntil([&] { return stops().size() == 2; })) << "the transfers went on";
  for (const auto& [id, deleting, status] : stops()) {
    EXPECT_FALSE(deleting);
    // Not paused: the next sign-in's reset makes a running record wait again.
    EXPECT_EQ(status, kTransRunning) << id;
  }
  pumpMainThread();
  EXPECT_FALSE(nextSession) << "a task of the old session still runs";

  uploads.find(up)->end();
  downloads.find(down)->end();
  EXPECT_TRUE(pumpMainThreadUntil([&] { return nextSession; }));
}

// A task stopped as the engine ends still reports through it (a download
// counts the bytes it took in): both managers stay reachable until every
// task has returned.
TEST_F(NetworkDispatchTest, TasksStoppedAsTheEngineEndsStillReachBothManagers) {
  putDownload(1, "/d", kHashA);
  putUpload(1, "/u");
  transfer::Network* engine = network.get();
  std::mutex mutex;
  std::set<const FakeTransferTask*> reported;  // guarded by mutex
  // At a task's first stop, while its body may still run: the manager's
  // destructor stops the ended task again, with the engine half gone.
  const FakeTransferTask::StopProbe report = [&](FakeTransferTask& task, bool) {
    std::lock_guard lock(mutex);
    if (!reported.insert(&task).second) return;
    engine->dManager().AddSpeedTrans(1);
    engine->uManager().AddSpeedTrans(1);
  };
  network->dManager().setTaskFactory(downloads.factory(report));
  network->uManager().setTaskFactory(uploads.factory(report));
  network->start();
  network->refreshCounts();
  network->dManager().SetTransStart();
  ASSERT_TRUE(runUntilMade(1, 1));

  network.reset();
  EXPECT_EQ(reported.size(), 2U);
}

TEST_F(NetworkDispatchTest, StartZeroesTheCountersAndTheBulkAddCounter) {
  network->setNUploadCount(4);
  network->setNDownloadSpeed(9);
  network->AddTransAction();
  network->start();
  EXPECT_EQ(network->nUploadCount(), 0);
  EXPECT_EQ(network->nDownloadSpeed(), 0u);
  EXPECT_EQ(network->nTransAction(), 0);
  network->DelTransAction();  // a scope ending after the restart stays at 0
  EXPECT_EQ(network->nTransAction(), 0);
}

// A task whose body throws: the upload is postponed a minute instead of
// showing running until the next sign-in; the download fails with 21.
TEST_F(NetworkDispatchTest, ATaskEndedByAnExceptionLeavesItsRecordDispatchable) {
  const std::int64_t up = putUpload(1, "/a");
  const std::int64_t down = putDownload(1, "/b", kHashA);
  network->start();
  network->refreshCounts();
  network->dManager().SetTransStart();
  ASSERT_TRUE(runUntil([&] { return network->GetTransCount() == 2; }));
  app->setLoginFinish(false);  // no loop re-queues the failure meanwhile
  runFor(3s);
  ASSERT_TRUE(clock->waitForSleepers(2));  // both loops hold, nothing half done
  const std::uint64_t thrownAt = clock->wallSeconds();
  uploads.find(up)->end(true);
  downloads.find(down)->end(true);
  ASSERT_TRUE(runUntil([&] { return network->GetTransCount() == 0; }));

  EXPECT_EQ(uploadStatus(up), kTransWaiting);
  const std::int64_t actlast = number("select actlast from Upload where id = ?", {up});
  EXPECT_GE(actlast, static_cast<std::int64_t>(thrownAt + 60));
  EXPECT_LE(actlast, static_cast<std::int64_t>(clock->wallSeconds() + 60));
  // Stored as failed; a loop's re-queue of failures, which may already have
  // run, keeps the number and the text.
  EXPECT_NE(downloadStatus(down), kTransRunning);
  EXPECT_EQ(number("select errornum from Download where id = ?", {down}), 21);
  EXPECT_EQ(text("select errormsg from Download where id = ?", {down}), "failed");
}

TEST_F(NetworkDispatchTest, FailedRecordsReturnAtTheFirstEmptyPollThenOncePerMinute) {
  const std::int64_t failed = putUpload(1, "/a", 0, false, kTransFailed);
  const std::uint64_t started = clock->wallSeconds();
  network->start();
  network->refreshCounts();
  ASSERT_TRUE(runUntil([&] { return network->GetTransCount() == 1; }));  // the first empty poll
  uploads.find(failed)->end();
  ASSERT_TRUE(runUntil([&] { return network->GetTransCount() == 0; }));
  exec("update Upload set status = 5 where id = ?", {failed});
  const std::uint64_t since = clock->wallSeconds();

  ASSERT_TRUE(runUntilMade(2, 0));
  // The first reset came at or after the start; the next not before 61 s.
  EXPECT_GE(clock->wallSeconds(), started + 61) << since;
}

}  // namespace
}  // namespace nb::test
