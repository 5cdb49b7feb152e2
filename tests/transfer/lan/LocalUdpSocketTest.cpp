#include "transfer/lan/LocalUdpSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "support/ManualClock.h"
#include "support/TempHome.h"
#include "transfer/lan/LanInterfaces.h"
#include "transfer/lan/LanLoopback.h"

namespace nb::test {
namespace {

using namespace std::chrono_literals;
using lan::LanMessage;
using lan::LanMessageType;

const std::string kHash = sha1HexDigest("some content");

class LocalUdpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = makeTempDir("lanudp");
    content = std::make_shared<FakeLanContent>(folder);
  }
  void TearDown() override {
    // The socket goes first, so nothing is still serving content when the folder is removed.
    socket.reset();
    std::filesystem::remove_all(folder);
  }

  // The socket under test on 127.0.0.2; its questions go to `stranger`.
  void start(std::vector<platform::Ipv4Interface> own = loopbackInterface("127.0.0.2")) {
    // A fixed list: the socket gets the same addresses however often it asks. Tests whose
    // addresses change pass a function instead.
    start([own] { return own; });
  }
  void start(std::function<std::vector<platform::Ipv4Interface>()> interfaces) {
    // Port 0 lets the system choose, which is why send() asks nPort() each time. The broadcast
    // address is simply the stranger's own, so its questions arrive there as ordinary datagrams.
    socket = std::make_unique<lan::LocalUdpSocket>(lan::LocalUdpSocket::Options{
        .bindAddress = "127.0.0.2",
        .port = 0,
        .broadcastAddress = "127.0.0.3",
        .broadcastPort = stranger.port(),
        .advertiseLoopback = true,
        .interfaces = std::move(interfaces),
        .content = content,
        .finishedCheck = finishedCheck,
        .answering = [this] { return answering.load(); },
        .httpPort = [] { return std::int64_t{24753}; },
        .userID = [] { return std::int64_t{0x1'0000'0007}; },
        .lanUse = [this] { return lanUse.load(); },
        .onPeer = [this](const lan::LanPeer& peer) {
          // The test may be waiting in nextPeer() on another thread, so the queue is touched only
          // under the lock.
          std::lock_guard lock(mutex);
          peers.push_back(peer);
          changed.notify_all();
        },
    });
    ASSERT_TRUE(socket->bCreate());
  }

  std::string question(const std::string& hash, std::string address, std::uint32_t port) {
    return lan::encodeLanMessage(
        LanMessage{LanMessageType::kWhoHas, hash, std::move(address), port, false, false, 0, ""});
  }
  // Needs a started socket, since the port is read from it; after a restart the new port is picked
  // up.
  void send(const std::string& bytes) {
    stranger.sendTo("127.0.0.2", static_cast<std::uint16_t>(socket->nPort()), bytes);
  }
  std::optional<lan::LanPeer> nextPeer(std::chrono::milliseconds wait = 2s) {
    std::unique_lock lock(mutex);
    // The predicate also catches a peer that was queued before the wait began, whose notification
    // is already past.
    if (!changed.wait_for(lock, wait, [&] { return !peers.empty(); })) return std::nullopt;
    lan::LanPeer peer = peers.front();
    peers.erase(peers.begin());
    return peer;
  }

  std::filesystem::path folder;
  std::shared_ptr<FakeLanContent> content;
  std::atomic<bool> answering{true};
  std::atomic<bool> lanUse{true};
  ManualRunner checks;
  // Checks of finished files pile up in `checks` until a test calls runAll(). `checks` is declared
  // first because the runner handed out here must not outlive it.
  std::shared_ptr<lan::FinishedContentCheck> finishedCheck =
      std::make_shared<lan::FinishedContentCheck>(checks.runner());
  // Bound when the fixture is built, so its port is known by the time start() passes it on as the
  // broadcast port.
  UdpPeer stranger{"127.0.0.3"};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<lan::LanPeer> peers;
  // Declared last and so destroyed first, before the lock, queue and switches its callbacks use.
  std::unique_ptr<lan::LocalUdpSocket> socket;
};

TEST_F(LocalUdpSocketTest, AsksOncePerAddressCarryingThatAddress) {
  start({*platform::parseIpv4Interface("127.0.0.2/8"),
         *platform::parseIpv4Interface("127.100.200.2/8")});
  // The second question leaves by the sockets the first one made.
  for (int round = 0; round < 2; ++round) {
    socket->checkFileHash(kHash);
    std::vector<std::string> carried;
    // Reads on until 500 ms of silence, so a surplus question would also land in `carried` and
    // fail the comparison, which checks the order of the addresses too.
    while (const auto datagram = stranger.receive(500ms)) {
      const auto decoded = lan::decodeLanMessage(datagram->bytes);
      ASSERT_EQ(decoded.status, lan::LanDecodeResult::Status::kMessage);
      EXPECT_EQ(decoded.message.type, LanMessageType::kWhoHas);
      EXPECT_EQ(decoded.message.filehash, kHash);
      EXPECT_EQ(decoded.message.port, socket->nPort());
      // Sent from the address it carries.
      EXPECT_EQ(datagram->sender, decoded.message.address);
      carried.push_back(decoded.message.address);
    }
    EXPECT_EQ(carried, (std::vector<std::string>{"127.0.0.2", "127.100.200.2"})) << "round " << round;
  }
}

TEST_F(LocalUdpSocketTest, QuestionsFollowTheAddressesTheHostHasNow) {
  auto clock = std::make_shared<ManualClock>();
  ScopedClockOverride useClock(clock);
  std::mutex ownLock;
  std::vector<platform::Ipv4Interface> own = loopbackInterface("127.0.0.2");
  // Reads `own` by reference, so the test can change the host's addresses while the socket runs;
  // both sides take `ownLock`.
  start([&] {
    std::lock_guard hold(ownLock);
    return own;
  });
  const auto senders = [&] {
    socket->checkFileHash(kHash);
    std::vector<std::string> from;
    while (const auto datagram = stranger.receive(500ms)) from.push_back(datagram->sender);
    return from;
  };
  EXPECT_EQ(senders(), std::vector<std::string>{"127.0.0.2"});
  {
    std::lock_guard hold(ownLock);
    own = loopbackInterface("127.100.200.2");
  }
  // The address list is kept for a period, so without this step the next question would still
  // leave from the old address.
  clock->advance(lan::LanInterfaces::kPeriod);
  EXPECT_EQ(senders(), std::vector<std::string>{"127.100.200.2"});
  {
    std::lock_guard hold(ownLock);
    own = loopbackInterface("127.0.0.2");
  }
  clock->advance(lan::LanInterfaces::kPeriod);
  EXPECT_EQ(senders(), std::vector<std::string>{"127.0.0.2"});
  socket.reset();  // before the addresses it reads go
}

TEST_F(LocalUdpSocketTest, QuestionsThatAreNeverSent) {
  start();
  // A well-formed hash of 40 digits, refused because it is the hash of empty content.
  socket->checkFileHash(sha1HexDigest(""));
  socket->checkFileHash("");
  socket->checkFileHash(kHash.substr(1));
  // "../" and 37 digits make 40 characters, so the length alone would let this one through.
  socket->checkFileHash("../" + kHash.substr(3));
  lanUse = false;
  socket->checkFileHash(kHash);
  // One wait covers all five calls: a datagram from any of them would show up here.
  EXPECT_FALSE(stranger.receive(200ms));
}

TEST_F(LocalUdpSocketTest, AnswersGoToTheQuestionsSourceFromEachSource) {
  content->addCache(kHash, "/cache/entry");
  const std::string running = sha1HexDigest("running");
  content->addRunning(running, lan::RunningDownload{"/tmp/x", 4 << 20, false, true, "0-1048575"});
  start();
  // The question names another host for the answer (a victim listening on
  // the same port): the answer goes to the question's source all the same.
  UdpPeer victim("127.0.0.4", stranger.port());
  send(question(kHash, "127.0.0.4", stranger.port()));
  const auto have = stranger.receive();
  ASSERT_TRUE(have);
  const auto decodedHave = lan::decodeLanMessage(have->bytes);
  EXPECT_EQ(have->bytes.size(), 68u);
  EXPECT_EQ(decodedHave.message.type, LanMessageType::kHave);
  EXPECT_EQ(decodedHave.message.port, 24753u);
  EXPECT_EQ(decodedHave.message.address, "127.0.0.2");
  EXPECT_FALSE(victim.receive(100ms));

  send(question(running, "", stranger.port()));
  const auto partial = stranger.receive();
  ASSERT_TRUE(partial);
  const auto decoded = lan::decodeLanMessage(partial->bytes);
  // The text "0-1048575" has 9 characters and follows 78 bytes of fixed fields, 87 bytes in all.
  EXPECT_EQ(partial->bytes.size(), 78u + 9u);
  EXPECT_EQ(decoded.message.type, LanMessageType::kPartial);
  EXPECT_EQ(decoded.message.have, "0-1048575");
  EXPECT_FALSE(decoded.message.bHttpAble);
  EXPECT_TRUE(decoded.message.bHttpStart);
  // The fixture's user id is 0x1'0000'0007; its low 32 bits, 7, are what the message carries.
  EXPECT_EQ(decoded.message.userid, 7);

  // A hash that no source knows gets silence, not a negative answer.
  send(question(sha1HexDigest("nobody has it"), "", stranger.port()));
  EXPECT_FALSE(stranger.receive(200ms));
}

TEST_F(LocalUdpSocketTest, FinishedDownloadIsOfferedOnlyWhileItHoldsItsContent) {
  const std::string original = patternBytes(2000, 5);
  const std::string hash = sha1HexDigest(original);
  const std::string path = writeFile(folder, "done.bin", original);
  content->addFinished(hash, path);
  // Always answered: a question after one that is not shows the first got
  // nothing, without waiting for a silence.
  const std::string marker = sha1HexDigest("marker");
  content->addCache(marker, "/cache/marker");
  start();
  // Answers the hash of the first reply. When that is `hash`, the marker's reply is still waiting
  // in the peer and must be read before the next call, or it would be taken for that call's
  // answer.
  const auto firstAnswer = [&] {
    send(question(hash, "", stranger.port()));
    send(question(marker, "", stranger.port()));
    const auto datagram = stranger.receive();
    return datagram ? lan::decodeLanMessage(datagram->bytes).message.filehash : "";
  };
  EXPECT_EQ(firstAnswer(), marker);  // not known yet: checked meanwhile
  checks.runAll();
  EXPECT_EQ(firstAnswer(), hash);
  ASSERT_TRUE(stranger.receive());  // the marker's

  std::string edited = original;
  // One flipped bit keeps the length at 2000, so the size cannot give the edit away.
  edited[7] = static_cast<char>(edited[7] ^ 1);
  const auto before = std::filesystem::last_write_time(path);
  writeFile(folder, "done.bin", edited);
  // Moved a full second on, so the time differs even where file times are coarse.
  std::filesystem::last_write_time(path, before + 1s);
  // The earlier good check does not count for the changed file; it is held back again until a new
  // check has run.
  EXPECT_EQ(firstAnswer(), marker);
  checks.runAll();
  // The new check found other bytes than the hash promises, so the file stays unoffered.
  EXPECT_EQ(firstAnswer(), marker);
}

TEST_F(LocalUdpSocketTest, NoAnswersWhileNotServingToOwnOrFarAddresses) {
  // The content is there for the whole test, so each silence below comes from the switch or the
  // address rules, not from a missing file.
  content->addSynced(kHash, "/synced");
  start();
  answering = false;
  send(question(kHash, "", stranger.port()));
  EXPECT_FALSE(stranger.receive(200ms));
  answering = true;
  // The stranger counts as this host: its own broadcast coming back.
  socket.reset();
  start({*platform::parseIpv4Interface("127.0.0.2/8"), *platform::parseIpv4Interface("127.0.0.3/8")});
  send(question(kHash, "", stranger.port()));
  EXPECT_FALSE(stranger.receive(200ms));
  // Nor to anyone off the attached subnets, whose answers are not taken
  // either.
  socket.reset();
  start({*platform::parseIpv4Interface("10.1.2.3/24")});
  send(question(kHash, "", stranger.port()));
  EXPECT_FALSE(stranger.receive(200ms));
  send(lan::encodeLanMessage(
      LanMessage{LanMessageType::kHave, kHash, "", 24753, false, false, 0, ""}));
  EXPECT_FALSE(nextPeer(200ms));
}

TEST_F(LocalUdpSocketTest, AnswersBecomePeersWithTheSendersAddress) {
  start();
  send(lan::encodeLanMessage(
      LanMessage{LanMessageType::kHave, kHash, "10.9.9.9", 24753, false, false, 0, ""}));
  const auto have = nextPeer();
  ASSERT_TRUE(have);
  EXPECT_EQ(have->url, "http://127.0.0.3:24753/download?filehash=" + kHash);
  EXPECT_FALSE(have->partial);
  EXPECT_EQ(have->toNotice().size(), 2u);

  // A partial answer split over two datagrams, then one with N = -1.
  const std::string bytes = lan::encodeLanMessage(
      LanMessage{LanMessageType::kPartial, kHash, "", 4000, true, true, -3, "0-99,200-299"});
  // The message is 78 + 12 = 90 bytes long. The first 50 are kept until the other 40 arrive, and
  // only then is there a peer.
  send(bytes.substr(0, 50));
  EXPECT_FALSE(nextPeer(100ms));
  send(bytes.substr(50));
  const auto partial = nextPeer();
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->url, "http://127.0.0.3:4000/download?filehash=" + kHash);
  EXPECT_EQ(partial->have, "0-99,200-299");
  EXPECT_EQ(partial->userid, -3);
  EXPECT_EQ(partial->toNotice().size(), 6u);

  std::string negative = bytes;
  // Bytes 74 to 77 hold N, the length of the text that starts at 78; all ones read as -1.
  negative.replace(74, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  send(negative);
  send(bytes);
  // The refused message must leave nothing behind, or the whole one sent after it would be spoiled
  // as well.
  const auto after = nextPeer();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->have, "0-99,200-299");
  // A stranger's junk in front spoils the next datagram too, not the one after.
  send(std::string(3, 'x'));
  send(bytes);
  EXPECT_FALSE(nextPeer(100ms));
  send(bytes);
  EXPECT_TRUE(nextPeer());
}

TEST_F(LocalUdpSocketTest, InterfacesAreReadOncePerPeriod) {
  auto clock = std::make_shared<ManualClock>();
  // Time moves only through advance(), so a slow run cannot slip into a second period and raise
  // the count.
  ScopedClockOverride useClock(clock);
  content->addCache(kHash, "/cache/entry");
  std::atomic<int> reads{0};
  socket = std::make_unique<lan::LocalUdpSocket>(lan::LocalUdpSocket::Options{
      .bindAddress = "127.0.0.2",
      .port = 0,
      .advertiseLoopback = true,
      .interfaces = [&reads] {
        ++reads;
        return loopbackInterface("127.0.0.2");
      },
      .content = content,
      .answering = [] { return true; },
      .httpPort = [] { return std::int64_t{24753}; },
      .userID = [] { return std::int64_t{1}; },
      .lanUse = [] { return true; },
      .onPeer = [](const lan::LanPeer&) {},
  });
  ASSERT_TRUE(socket->bCreate());
  for (int i = 0; i < 5; ++i) {
    send(question(kHash, "", stranger.port()));
    // Waiting for each answer makes sure that question was dealt with before `reads` is compared.
    ASSERT_TRUE(stranger.receive());
  }
  EXPECT_EQ(reads.load(), 1);
  clock->advance(lan::LanInterfaces::kPeriod);
  send(question(kHash, "", stranger.port()));
  ASSERT_TRUE(stranger.receive());
  EXPECT_EQ(reads.load(), 2);
}

TEST_F(LocalUdpSocketTest, TakenPortFallsBackToARandomOne) {
  // Takes the port on the very address the second socket will ask for and keeps it for the whole
  // test.
  UdpPeer holder("127.0.0.2");
  lan::LocalUdpSocket second(lan::LocalUdpSocket::Options{
      .bindAddress = "127.0.0.2",
      .port = holder.port(),
      .interfaces = [] { return loopbackInterface("127.0.0.2"); },
      .content = content,
      .answering = [] { return true; },
      .httpPort = [] { return std::int64_t{1}; },
      .userID = [] { return std::int64_t{1}; },
      .lanUse = [] { return true; },
      .onPeer = [](const lan::LanPeer&) {},
  });
  ASSERT_TRUE(second.bCreate());
  EXPECT_NE(second.nPort(), holder.port());
  // The port chosen instead is 10000 or higher.
  EXPECT_GE(second.nPort(), 10000);
}

}  // namespace
}  // namespace nb::test
