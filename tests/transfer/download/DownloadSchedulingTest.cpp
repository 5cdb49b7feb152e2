// Which source fetches which bytes of a download, and the election between
// clients on the local network that want the same content.
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "support/ManualClock.h"
#include "support/PumpMainThread.h"
#include "transfer/download/DownloadTask.h"
#include "transfer/download/RecordingPeer.h"

namespace nb::test {
namespace {

// Positions in a range are inclusive, so the last byte of this file is 10,485,759 and a range that
// starts at kSize lies wholly past the end.
constexpr std::uint64_t kSize = 10'485'760;
const std::string kHash(40, 'b');

// Scheduling is tested without a network: makeTask installs recording peers, a test sets flags or
// moves the clock, calls GetRunPeer for one pass, and then reads from the `started` list of a peer
// which ranges it was given.
class DownloadSchedulingTest : public ::testing::Test {
 protected:
  // The user id is captured by value, so the callback stays valid after this function has
  // returned.
  std::shared_ptr<DownloadTask> makeTask(std::int64_t ownUserId = 9) {
    TransTaskItem item;
    item.nIndex = 1;
    item.nMountid = 7;
    item.strFilehash = kHash;
    item.ullFilesize = kSize;
    DownloadServices services;
    useRecordingPeers(services);
    services.userId = [ownUserId] { return ownUserId; };
    return DownloadTask::make(item, std::move(services));
  }
  // The cast is unchecked and holds only for tasks whose services went through useRecordingPeers.
  // Sources are indexed in the order they were added, and at() throws for an index past the list.
  // The reference must not outlive the source.
  static RecordingPeer& peer(DownloadTask& task, std::size_t i) {
    return static_cast<RecordingPeer&>(*task.downloadPeers().at(i));
  }
  // Only the host changes with n. The port is the same for all, so a test that needs one client at
  // a new port writes that address out itself.
  static std::string lan(int n) {
    return "http://10.0.0." + std::to_string(n) + ":24753/download?filehash=" + kHash;
  }

  // Must stay above clockOverride_: members are initialised in the order of declaration, and the
  // override is built from this pointer.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  ScopedClockOverride clockOverride_{clock_};
};

TEST_F(DownloadSchedulingTest, FirstPassGivesEachServerSourceItsOwnRange) {
  auto task = makeTask();
  ASSERT_TRUE(task->AddHttpPeer("https://s1/a"));
  ASSERT_TRUE(task->AddHttpPeer("https://s2/b"));
  EXPECT_FALSE(task->AddHttpPeer("https://s1/a"));  // listed once

  EXPECT_TRUE(task->GetRunPeer());
  using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // A new source is given 1024 bytes. The second range starts at 1024 although no byte has arrived
  // yet, so a range handed out within the pass already counts as taken.
  EXPECT_EQ(peer(*task, 0).started, (Ranges{{0, 1023}}));
  EXPECT_EQ(peer(*task, 1).started, (Ranges{{1024, 2047}}));
  EXPECT_TRUE(task->bHttpStart());

  // Both are running: nothing more to give.
  EXPECT_FALSE(task->GetRunPeer());
  EXPECT_EQ(peer(*task, 0).started.size(), 1u);
  EXPECT_EQ(peer(*task, 1).started.size(), 1u);
}

TEST_F(DownloadSchedulingTest, AnEmptyListStartsNothingAndLetsThisClientFetch) {
  auto task = makeTask();
  EXPECT_FALSE(task->GetRunPeer());
  EXPECT_TRUE(task->bHttpAble());
  EXPECT_FALSE(task->bHttpStart());
}

// One server source and one LAN client announcing part of the file.
struct ElectionCase {
  const char* name;
  std::int64_t ownId;
  std::int64_t peerId;
  bool peerHttpStart;
  bool peerHttpAble;
  // Expected twice over: the server source was given a range, and the task reports bHttpStart
  // after the pass.
  bool serverUsed;
  // Expected bHttpAble after the pass. It can be true while serverUsed is false, as in
  // LowerIdWins, where this client gives way but still counts as able.
  bool announcedAble;
};

class DownloadElectionTest : public DownloadSchedulingTest,
                             public ::testing::WithParamInterface<ElectionCase> {};

TEST_P(DownloadElectionTest, DecidesWhetherServerSourcesFetch) {
  const ElectionCase& c = GetParam();
  auto task = makeTask(c.ownId);
  ASSERT_TRUE(task->AddHttpPeer("https://s1/a"));
  // The server source was added first, so it is index 0 and this client is index 1. It holds bytes
  // 0 to 5,000,000 only, about half of the file.
  ASSERT_TRUE(task->AddUdpPeerPartial(lan(5), c.peerHttpStart, c.peerHttpAble, c.peerId,
                                      "0-5000000"));

  EXPECT_TRUE(task->GetRunPeer());
  EXPECT_EQ(!peer(*task, 0).started.empty(), c.serverUsed);
  EXPECT_EQ(peer(*task, 1).started.size(), 1u) << "LAN sources fetch in every case";
  EXPECT_EQ(task->bHttpAble(), c.announcedAble);
  EXPECT_EQ(task->bHttpStart(), c.serverUsed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadElectionTest,
    ::testing::Values(
        // Another client with a lower user id may fetch: it does; this one
        // still says it could.
        ElectionCase{"LowerIdWins", 9, 5, false, true, false, true},
        ElectionCase{"HigherIdLoses", 5, 9, false, true, true, true},
        // A lower id that may not fetch takes no part.
        ElectionCase{"LowerIdNotAble", 9, 5, false, false, true, true},
        // A client already fetching from the service keeps this one off it.
        ElectionCase{"PeerAlreadyFetching", 5, 9, true, true, false, false},
        ElectionCase{"NoUserId", 9, 0, false, true, true, true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(DownloadSchedulingTest, PartialAnnouncementsAddOnlyWhatIsStillNeeded) {
  auto task = makeTask();
  {
    // The finished ranges are changed under the lock, and the block releases it before the task is
    // called again.
    std::lock_guard files(task->pFilesc());
    task->pFinish().InsertPart(0, 4999);
  }
  EXPECT_FALSE(task->AddUdpPeerPartial(lan(1), false, true, 5, "0-4999"));
  EXPECT_FALSE(task->AddUdpPeerPartial(lan(1), false, true, 5, ""));
  EXPECT_TRUE(task->downloadPeers().empty());

  ASSERT_TRUE(task->AddUdpPeerPartial(lan(1), false, true, 5, "0-9999"));
  // Announced again: refreshed, not added; the user id stays.
  EXPECT_FALSE(task->AddUdpPeerPartial(lan(1), true, false, 3, "0-19999"));
  // AddUdpPeerPartial returns false for a refusal and for a refresh alike, so only the list shows
  // which of the two happened.
  const auto peers = task->downloadPeers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_TRUE(peers[0]->bHttpStart());
  EXPECT_FALSE(peers[0]->bHttpAble());
  EXPECT_EQ(peers[0]->nUserId(), 5);

  // Scheduling skips what is done and starts after it.
  EXPECT_TRUE(task->GetRunPeer());
  EXPECT_EQ(peer(*task, 0).started.at(0).first, 5000u);
}

TEST_F(DownloadSchedulingTest, RangesPastTheEndNeitherAddASourceNorHoldTheServerBack) {
  auto task = makeTask();
  ASSERT_TRUE(task->AddHttpPeer("https://s1/a"));
  EXPECT_FALSE(task->AddUdpPeerPartial(lan(1), true, true, 5, "20000000000-20000000001"));
  // The nearest miss: the range starts at 10,485,760, one past the last byte. Both refused
  // announcements claim to be fetching from the service, so listing either would have kept the
  // server source idle, as in PeerAlreadyFetching.
  EXPECT_FALSE(task->AddUdpPeerPartial(lan(1), true, true, 5,
                                       std::to_string(kSize) + "-" + std::to_string(kSize + 9)));
  EXPECT_EQ(task->downloadPeers().size(), 1u);

  EXPECT_TRUE(task->GetRunPeer());
  EXPECT_EQ(peer(*task, 0).started.size(), 1u) << "the server source fetches";
}

TEST_F(DownloadSchedulingTest, OneSourcePerClientANewPortReplacesTheAddress) {
  auto task = makeTask();
  const std::string moved = "http://10.0.0.1:30000/download?filehash=" + kHash;
  ASSERT_TRUE(task->AddUdpPeerWhole(lan(1)));
  task->downloadPeers()[0]->SetBad();
  // The same host at another port returns false because nothing is added; the address of the
  // listed source is replaced in place. The partial announcement below moves it back in the same
  // way.
  EXPECT_FALSE(task->AddUdpPeerWhole(moved));
  EXPECT_EQ(task->downloadPeers()[0]->strUrl(), moved);
  EXPECT_FALSE(task->AddUdpPeerPartial(lan(1), false, true, 5, "0-99"));
  ASSERT_TRUE(task->AddUdpPeerWhole(lan(2))) << "another client is another source";

  const auto peers = task->downloadPeers();
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0]->strUrl(), lan(1));
  // Three failures in a row make a source bad. If a move reset the count, a failing client could
  // change ports and never get there.
  EXPECT_EQ(peers[0]->nBadNum(), 1) << "a move sheds no failure";
}

TEST_F(DownloadSchedulingTest, StaleLanSourceBecomesBadAndThenTheTaskHasNoSource) {
  auto task = makeTask();
  ASSERT_TRUE(task->AddUdpPeerWhole(lan(2)));
  EXPECT_FALSE(task->AddUdpPeerWhole(lan(2)));
  clock_->advance(std::chrono::seconds(30));
  EXPECT_TRUE(task->GetRunPeer());  // still fresh at 30 s
  // Clears the running flag by hand, so the next pass meets an idle source that was last announced
  // 61 s ago, not a running request that fell silent.
  peer(*task, 0).setBStart(false);

  clock_->advance(std::chrono::seconds(31));
  EXPECT_FALSE(task->GetRunPeer());
  EXPECT_TRUE(task->downloadPeers()[0]->bBad());
  EXPECT_FALSE(task->bBadPeer()) << "counted as bad from the next pass on";
  EXPECT_FALSE(task->GetRunPeer());
  EXPECT_TRUE(task->bBadPeer());
}

TEST_F(DownloadSchedulingTest, EveryServerSourceExpiredAsksForNewAddresses) {
  auto task = makeTask();
  ASSERT_TRUE(task->AddHttpPeer("https://s1/a"));
  ASSERT_TRUE(task->AddHttpPeer("https://s2/b"));
  task->downloadPeers()[0]->setBUrlTimeOut(true);
  EXPECT_TRUE(task->GetRunPeer());
  EXPECT_FALSE(task->bResetUrl());
  // Without this the next pass could return false merely because the source is still running.
  // Idle, it is passed over for its expired address.
  peer(*task, 1).setBStart(false);
  task->downloadPeers()[1]->setBUrlTimeOut(true);
  EXPECT_FALSE(task->GetRunPeer());
  EXPECT_TRUE(task->bResetUrl());
}

TEST_F(DownloadSchedulingTest, SilentRunningSourceIsGivenUpAndItsRangeGoesToAnother) {
  auto task = makeTask();
  ASSERT_TRUE(task->AddHttpPeer("https://s1/a"));
  ASSERT_TRUE(task->GetRunPeer());
  // Added after the first pass, so it is idle and holds no range when the silent source is given
  // up.
  ASSERT_TRUE(task->AddHttpPeer("https://s2/b"));
  // One second more than the 30 s a running request may go without data.
  clock_->advance(std::chrono::seconds(31));

  // The silent one is stopped and counted; the new one takes its bytes.
  EXPECT_TRUE(task->GetRunPeer());
  EXPECT_EQ(task->downloadPeers()[0]->nBadNum(), 1);
  EXPECT_EQ(peer(*task, 1).started.at(0).first, 0u);
  // Stopped but still marked running: counted again each pass, bad by the third.
  peer(*task, 1).setBStart(false);
  // The clock needs no further advance: this pass takes the failures of source 0 from one to two,
  // and the next one to three.
  task->GetRunPeer();
  peer(*task, 1).setBStart(false);
  task->GetRunPeer();
  EXPECT_TRUE(task->downloadPeers()[0]->bBad());
}

// A client that says it fetches from the service, and then sends one
// correct byte every 2 s, kept this one off the service for good.
TEST_F(DownloadSchedulingTest, TricklingLanSourceIsDroppedAndNotTakenAgain) {
  auto task = makeTask();
  const std::string whole = "0-" + std::to_string(kSize - 1);
  ASSERT_TRUE(task->AddHttpPeer("https://s1/a"));
  ASSERT_TRUE(task->AddUdpPeerPartial(lan(5), true, true, 3, whole));
  ASSERT_TRUE(task->GetRunPeer());
  ASSERT_TRUE(peer(*task, 0).started.empty()) << "held back while the client fetches";
  int seconds = 0;
  // The limit of 80 s ends the loop even if the server source is held back for good; the checks
  // below then fail instead of the test hanging.
  while (seconds < 80 && peer(*task, 0).started.empty()) {
    clock_->advance(std::chrono::seconds(2));
    seconds += 2;
    // Each byte restarts the idle limit, so only the rate check for LAN sources can catch this
    // client.
    if (!peer(*task, 1).bStop()) peer(*task, 1).deliver(1);
    task->GetRunPeer();
  }
  EXPECT_EQ(peer(*task, 0).started.size(), 1u) << "the server source fetches";
  // The first byte comes at 2 s, so the ten seconds of the rate check are over at 12 s. Failures
  // counted at 12, 14 and 16 s make the source bad, which leaves room for a further pass or two.
  EXPECT_LE(seconds, 20) << "a window and three passes";
  EXPECT_TRUE(task->downloadPeers()[1]->bBad());
  EXPECT_TRUE(task->bHttpAble());

  // Another port, or the sources renewed as new addresses come: the same
  // client is not taken again by this download; another one is.
  const std::string moved = "http://10.0.0.5:30001/download?filehash=" + kHash;
  EXPECT_FALSE(task->AddUdpPeerPartial(moved, true, true, 3, whole));
  task->ClearPeer();
  pumpMainThread();
  // The source list is empty by now, so the refusal rests on something the task remembers apart
  // from that list.
  EXPECT_FALSE(task->AddUdpPeerPartial(moved, true, true, 3, whole));
  EXPECT_FALSE(task->AddUdpPeerWhole(lan(5)));
  EXPECT_TRUE(task->AddUdpPeerWhole(lan(6)));
  ASSERT_TRUE(task->AddHttpPeer("https://s1/a"));
  EXPECT_TRUE(task->GetRunPeer());
  // Index 1 is now the server source, because the list was cleared and the client lan(6) was added
  // first.
  EXPECT_EQ(peer(*task, 1).started.size(), 1u) << "the renewed server source fetches";
}

TEST_F(DownloadSchedulingTest, StoppedTaskStartsNothing) {
  auto task = makeTask();
  ASSERT_TRUE(task->AddHttpPeer("https://s1/a"));
  task->Stop();
  EXPECT_FALSE(task->GetRunPeer());
  EXPECT_TRUE(peer(*task, 0).started.empty());
}

TEST_F(DownloadSchedulingTest, InternalStorageIsAnAddressOutsideTheConfiguredDomains) {
  struct Case {
    std::vector<std::string> domains;
    std::string url;
    bool internal;
  };
  const std::vector<Case> cases = {
      {{}, "https://10.1.1.1/x", false},  // nothing configured
      {{".nubren.com", ".objects.example"}, "https://a.nubren.com/x", false},
      {{".nubren.com", ".objects.example"}, "https://10.1.1.1/x", true},
  };
  for (const auto& c : cases) {
    TransTaskItem item;
    item.ullFilesize = kSize;
    DownloadServices services;
    useRecordingPeers(services);
    // Capturing c by reference is enough, since the task is destroyed at the end of each turn of
    // the loop.
    services.storageDomains = [&c] { return c.domains; };
    auto task = DownloadTask::make(item, std::move(services));
    task->AddHttpPeer(c.url);
    task->AddUdpPeerWhole(lan(3));  // LAN sources are never internal storage
    EXPECT_EQ(task->checkUrlsIsCache(), c.internal) << c.url;
  }
}

}  // namespace
}  // namespace nb::test
