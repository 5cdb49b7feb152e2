// The housekeeping loop on a manual clock: transfer-state events, the
// idle-sleep block, the transfer-cache purge and the hot-file refresh.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "shell/housekeeping/TimerThread.h"
#include "stores/transfer/TransPortDB.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

namespace nb::test {
namespace {

using namespace std::chrono_literals;

// Counts idle-sleep blocks instead of asking the system. `asked` counts the requests, refused ones
// included, while `held` follows the blocks alive at the moment. The loop and the test work on
// different threads, hence the atomics.
class FakePower final : public platform::PowerManagement {
 public:
  class Block final : public platform::IdleSleepBlock {
   public:
    // Holds a reference to the counter of FakePower, so a block must be gone before its FakePower
    // is.
    explicit Block(std::atomic<int>& held) : held_(held) { ++held_; }
    ~Block() override { --held_; }

   private:
    std::atomic<int>& held_;
  };

  bool onMainsPower() override { return mains; }
  std::unique_ptr<platform::IdleSleepBlock> blockIdleSleep(const std::string&,
                                                           const std::string& why) override {
    // Stored before the block raises `held`, so a test that has seen the count rise can read the
    // text.
    lastWhy = why;
    ++asked;
    if (refuse) return nullptr;
    return std::make_unique<Block>(held);
  }

  std::atomic<bool> mains{true};
  std::atomic<bool> refuse{false};  // no inhibitor service, as on CI
  std::atomic<int> asked{0};
  std::atomic<int> held{0};
  std::string lastWhy;  // written by the loop before `held` changes
};

// Runs the real loop thread against counters that the test sets. The loop sleeps on the manual
// clock, so a pass happens when pass() moves the time, and values changed between two calls are
// seen together by the next one.
class TimerThreadTest : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    cache_ = root() / "user_ok" / "transcache";  // "_ok" in the folder's own path
    std::filesystem::create_directories(cache_);
  }
  void TearDown() override {
    // The loop calls back into the fixture and works in the cache folder, so it has to stop before
    // the home folder is taken down.
    timer_.reset();
    TempHome::TearDown();
  }

  // Starts the loop and returns after its first pass. Flags and counters set before the call are
  // therefore already visible to that pass.
  void start() {
    TimerThread::Sources sources;
    sources.GetTransCount = [this] { return running_.load(); };
    sources.nDownloadCount = [this] { return downloads_.load(); };
    sources.nUploadCount = [] { return std::int64_t{0}; };
    // Prefetches appear in this count but not in nDownloadCount, so a test can have a prefetch
    // running while the count of pending transfers is 0.
    sources.nDownloadRealCount = [this] { return downloads_ + prefetches_; };
    sources.transferCache = [this] { return cache_.string(); };
    sources.timehotfile = [this] {
      ++hotFileRefreshes_;
      return true;
    };
    sources.updateUI = [] {};
    sources.sendToMain = [this](const PageEvent& event) {
      // The event arrives on the loop thread while the test may be reading the list.
      std::lock_guard lock(mutex_);
      events_.push_back(event.detail());
    };
    sources.power = power_;
    timer_ = std::make_unique<TimerThread>(app_, std::move(sources));
    waitForPass(0);
  }
  // Lets one more pass run: advances past the pass interval and waits until
  // the loop has finished the pass and sleeps again.
  void pass(std::chrono::milliseconds by = 1100ms) {
    // Read before the clock moves. Read afterwards, the count might already include the new pass,
    // and the wait would run to its limit.
    const std::uint64_t before = timer_->passes();
    clock_->advance(by);
    waitForPass(before);
  }
  void waitForPass(std::uint64_t before) {
    // Real time, not the manual clock, which stands still here; a loop that hangs fails the test
    // after 30 seconds.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (timer_->passes() <= before && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(timer_->passes(), before);
    // The next advance must find the loop asleep, or the loop would begin its sleep from the later
    // time and miss it. A failed ASSERT leaves only this helper, not the test.
    ASSERT_TRUE(clock_->waitForSleepers(1));
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    // Empties the list, so each call returns the events since the previous one.
    return std::exchange(events_, {});
  }
  void put(const std::string& name) { std::ofstream(cache_ / name) << "x"; }
  bool has(const std::string& name) const { return std::filesystem::exists(cache_ / name); }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  // Initialised from clock_, so it has to be declared after it.
  ScopedClockOverride clockOverride_{clock_};
  // Shared: the hourly update check hands itself on.
  std::shared_ptr<AppDelegate> appOwner_ =
      std::make_shared<AppDelegate>(AppDelegate::Options{.resourceFolders = {"/nonexistent"}});
  AppDelegate& app_ = *appOwner_;
  std::shared_ptr<FakePower> power_ = std::make_shared<FakePower>();
  std::filesystem::path cache_;
  std::atomic<std::int64_t> running_{0};
  std::atomic<std::int64_t> downloads_{0};
  std::atomic<std::int64_t> prefetches_{0};
  std::atomic<int> hotFileRefreshes_{0};
  std::mutex mutex_;
  std::vector<std::string> events_;
  // Declared last and so destroyed first, while everything the loop refers to still exists.
  std::unique_ptr<TimerThread> timer_;
};

TEST_F(TimerThreadTest, TransferStateOnlyOnEdgesSeenByAPass) {
  app_.setBLoginFinish(true);
  start();
  pass();
  // The loop is asleep on the unmoved clock, so no pass sees the 2.
  running_ = 2;  // starts and ends between two passes
  running_ = 0;
  pass();
  EXPECT_TRUE(events().empty());

  running_ = 2;
  pass();
  EXPECT_EQ(app_.nTransCount(), 2);
  EXPECT_EQ(events(), (std::vector<std::string>{R"({"state":1})"}));
  // From 2 to 1 the state stays busy. Events mark the change between zero and above zero, not each
  // new count.
  running_ = 1;
  pass();
  EXPECT_TRUE(events().empty());
  running_ = 0;
  pass();
  EXPECT_EQ(events(), (std::vector<std::string>{R"({"state":0})"}));
}

TEST_F(TimerThreadTest, NothingIsSampledBeforeTheSessionStarts) {
  // The login flag is left unset: passes run, yet the counts and events stay as they were.
  start();
  running_ = 3;
  downloads_ = 3;
  pass();
  pass();
  EXPECT_EQ(app_.nTransCount(), 0);
  EXPECT_EQ(app_.nAllTransCount(), 0);
  EXPECT_TRUE(events().empty());
}

TEST_F(TimerThreadTest, IdleSleepIsBlockedWhilePendingOnMainsPower) {
  app_.setBLoginFinish(true);
  power_->mains = false;
  start();
  downloads_ = 1;
  pass();
  // The count is sampled on battery too, so it is the power source alone that holds the block
  // back.
  EXPECT_EQ(app_.nAllTransCount(), 1);
  EXPECT_EQ(power_->held, 0);  // on battery
  power_->mains = true;
  pass();
  EXPECT_EQ(power_->held, 1);
  EXPECT_TRUE(timer_->dormancyDisabled());
  EXPECT_EQ(power_->lastWhy, "Disabled Dormancy");
  pass();
  EXPECT_EQ(power_->held, 1);  // held once, not again each pass
  downloads_ = 0;
  pass();
  EXPECT_EQ(power_->held, 0);
  EXPECT_FALSE(timer_->dormancyDisabled());
}

// Each pass asks again, but a refusal shows once until a block is taken or
// the transfers end; a machine without the service is no fault, so the line
// is no warning.
TEST_F(TimerThreadTest, ARefusedBlockIsLoggedOncePerSpell) {
  const LogCapture log;
  // Counts the lines logged since the start of the test, so the figure grows over both spells.
  // Each match is also checked for its level.
  const auto warnings = [&log] {
    int count = 0;
    for (const std::string& line : log.lines()) {
      if (line.find("no service took the block") == std::string::npos) continue;
      EXPECT_EQ(line.find(" WARN "), std::string::npos) << line;
      ++count;
    }
    return count;
  };
  app_.setBLoginFinish(true);
  power_->refuse = true;
  downloads_ = 1;
  start();
  for (int i = 0; i < 5; ++i) pass();
  EXPECT_GE(power_->asked, 5);
  EXPECT_FALSE(timer_->dormancyDisabled());
  EXPECT_EQ(warnings(), 1);

  downloads_ = 0;  // the spell ends; the next one may be refused again
  // A pass has to see the 0. Going from 1 to 0 and back with no pass between would leave the old
  // spell running and log no second line.
  pass();
  downloads_ = 1;
  pass();
  pass();
  EXPECT_EQ(warnings(), 2);
}

TEST_F(TimerThreadTest, TheBlockGoesWithTheLoop) {
  app_.setBLoginFinish(true);
  downloads_ = 1;
  start();
  pass();
  EXPECT_EQ(power_->held, 1);
  timer_.reset();
  // The fixture shares ownership of power_, so the count can still be read after the loop is gone.
  EXPECT_EQ(power_->held, 0);
}

TEST_F(TimerThreadTest, PurgeWaitsForARunningPrefetchAndKeepsFinishedDownloads) {
  // A prefetch file has the name of a download but no "_ok" mark, so the purge may take it once
  // nothing writes to it.
  const std::string prefetch = "down_" + std::string(40, 'a');
  put("a.tmp");
  put("down_x_ok");
  put(prefetch);
  app_.setBLoginFinish(true);
  downloads_ = 1;
  prefetches_ = 1;
  start();
  pass();  // the total is sampled
  pass();
  // The prefetch is still counted: 0 downloads plus 1 prefetch leave the real count at 1, which
  // holds the purge back until prefetches_ drops to 0.
  downloads_ = 0;
  pass();  // the total drops to 0
  pass();  // the purge is due, but the prefetch still writes
  EXPECT_TRUE(has(prefetch));
  EXPECT_TRUE(has("a.tmp"));
  prefetches_ = 0;
  pass();
  EXPECT_FALSE(has("a.tmp"));
  EXPECT_FALSE(has(prefetch));
  EXPECT_TRUE(has("down_x_ok"));
}

TEST_F(TimerThreadTest, PurgeOfAFolderIsBoundedToItsEntries) {
  put("a.tmp");
  put("down_y_ok.tmp");
  TimerThread::timeremovefile(cache_.string());
  EXPECT_FALSE(has("a.tmp"));
  // The mark counts anywhere in the file's name, here before ".tmp". It does not count in the
  // folder's path: a.tmp is gone although the folder lies below "user_ok".
  EXPECT_TRUE(has("down_y_ok.tmp"));
  TimerThread::timeremovefile((root() / "missing").string());  // nothing to do
  TimerThread::timeremovefile("");
}

TEST_F(TimerThreadTest, PurgeDropsTheVerifiedCopiesNoRecordWaitsFor) {
  TransPortDB store;
  store.setPath((root() / "transfers.db").string());
  const std::string waitedFor(40, 'c');
  TransportItem record;
  record.nMountid = 1;
  record.strWebpath = "/w.bin";
  record.strFullpath = (root() / "w.bin").string();
  record.strFilehash = waitedFor;
  record.ullFilesize = 5;
  // A failed download still counts as waiting for its data, so its verified copy has to stay.
  record.nStatus = kTransFailed;
  store.Add_Download(record);
  const std::string kept = "down_" + waitedFor + "_ok";
  const std::string spare = "down_" + std::string(40, 'd') + "_ok";
  put(kept);
  put(spare);

  // With a store the "_ok" mark alone no longer saves a file. The hash between "down_" and "_ok"
  // must belong to a record: the one of c's does, the one of d's does not.
  TimerThread::timeremovefile(cache_.string(), store);

  EXPECT_TRUE(has(kept));
  EXPECT_FALSE(has(spare));
}

TEST_F(TimerThreadTest, HotFilesWhenTheSyncCentreAsks) {
  // No login flag is set here; the hot-file refresh does not depend on the session.
  start();
  pass();
  EXPECT_EQ(hotFileRefreshes_, 0);
  app_.setBResetHotFile(true);
  pass();
  EXPECT_EQ(hotFileRefreshes_, 1);
  // The pass that refreshes also clears the request, so the pass after it does not refresh again.
  EXPECT_FALSE(app_.bResetHotFile());
  pass();
  EXPECT_EQ(hotFileRefreshes_, 1);
}

}  // namespace
}  // namespace nb::test
