#include "transfer/lan/HttpListen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/ManualClock.h"
#include "support/TempHome.h"
#include "transfer/lan/DecryptedCopies.h"
#include "transfer/lan/LanLoopback.h"

namespace nb::test {
namespace {

using namespace std::chrono_literals;

const std::string kFive = "hello";
const std::string kFiveHash = sha1HexDigest(kFive);

class HttpListenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = makeTempDir("lanhttp");
    content = std::make_shared<FakeLanContent>(folder);
    content->addSynced(kFiveHash, writeFile(folder, "five", kFive));
  }
  void TearDown() override {
    listen.reset();
    std::filesystem::remove_all(folder);
  }

  void start(std::chrono::milliseconds idle = 60s,
             std::vector<platform::Ipv4Interface> interfaces = loopbackInterface("127.0.0.2")) {
    listen = std::make_unique<lan::HttpListen>(lan::HttpListen::Options{
        .bindAddress = "127.0.0.2",
        .port = 0,
        .idleTimeout = idle,
        .maxConnections = maxConnections,
        .decryptBudget = decryptBudget,
        .content = content,
        .serving = [this] { return localOn.load(); },
        .interfaces = [interfaces] { return interfaces; },
        .finishedCheck = finishedCheck,
    });
    ASSERT_TRUE(listen->bListen());
  }

  RawConnection connect(const std::string& from = "127.0.0.3") {
    return RawConnection("127.0.0.2", listen->nPort(), from);
  }

  // The Host a peer sends: the address and port it connects to.
  std::string host() const { return "127.0.0.2:" + std::to_string(listen->nPort()); }

  std::string request(const std::string& hash, const std::string& range = "") const {
    return "GET /download?filehash=" + hash + " HTTP/1.1\r\nHost: " + host() + "\r\n" +
           (range.empty() ? "" : "Range: " + range + "\r\n") + "\r\n";
  }

  RawConnection::Reply ask(const std::string& hash, const std::string& range = "") {
    RawConnection connection = connect();
    connection.send(request(hash, range));
    return connection.receiveReply();
  }

  // Two cached contents of 32 MiB each, and room for one deciphered copy.
  std::pair<std::string, std::string> twoLargeCachedContents() {
    std::string one(32 << 20, 'a');
    std::string two(32 << 20, 'b');
    content->addCache(sha1HexDigest(one), writeFile(folder, "one", one));
    content->addCache(sha1HexDigest(two), writeFile(folder, "two", two));
    decryptBudget = 40 << 20;
    return {std::move(one), std::move(two)};
  }

  std::filesystem::path folder;
  std::shared_ptr<FakeLanContent> content;
  std::atomic<bool> localOn{true};
  std::size_t maxConnections = 256;
  std::uint64_t decryptBudget = lan::DecryptedCopies::kDefaultBudget;
  ManualRunner checks;
  std::shared_ptr<lan::FinishedContentCheck> finishedCheck =
      std::make_shared<lan::FinishedContentCheck>(checks.runner());
  std::unique_ptr<lan::HttpListen> listen;
};

TEST_F(HttpListenTest, ServesWholeFilesAndRanges) {
  start();
  const auto whole = ask(kFiveHash);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(headerValue(whole.head, "Server"), host());
  EXPECT_EQ(headerValue(whole.head, "Content-Length"), "5");
  EXPECT_FALSE(headerValue(whole.head, "Date").empty());
  EXPECT_EQ(whole.body, kFive);

  struct Case {
    std::string range;
    std::string contentRange;
    std::string body;
  };
  const Case cases[] = {
      {"bytes=2-3", "bytes 2-3/2", "ll"},
      {"bytes=2-", "bytes 2-4/3", "llo"},
      {"bytes=0-0", "bytes 0-0/1", "h"},
      {"bytes=3-100", "bytes 3-4/2", "lo"},  // past the end: up to the end
      {"bytes=4-1", "bytes 4-4/1", "o"},
  };
  for (const Case& c : cases) {
    const auto reply = ask(kFiveHash, c.range);
    EXPECT_EQ(reply.status, 206) << c.range;
    EXPECT_EQ(headerValue(reply.head, "Content-Range"), c.contentRange) << c.range;
    EXPECT_EQ(reply.body, c.body) << c.range;
  }
}

TEST_F(HttpListenTest, RefusalsAnswer404AndClose) {
  start();
  const std::string unknown = sha1HexDigest("unknown");
  const std::string cases[] = {
      request(unknown),
      request(kFiveHash.substr(0, 39)),
      request(kFiveHash + "0"),
      request("ABCDEF" + kFiveHash.substr(6)),
      request(kFiveHash, "bytes=5-"),      // begins past the end
      request(kFiveHash, "bytes=-2"),      // suffix form: not taken
      request(kFiveHash, "bytes=-1-3"),    // negative
      request(kFiveHash, "bytes=1-2,3-4"),
      request(kFiveHash, "bytes=99999999999999999999-"),
  };
  for (const std::string& text : cases) {
    RawConnection connection = connect();
    connection.send(text);
    const auto reply = connection.receiveReply();
    EXPECT_EQ(reply.status, 404) << text;
    EXPECT_EQ(reply.head.rfind("HTTP/1.1 404  Not Found\r\nDate: ", 0), 0u) << text;
    EXPECT_TRUE(connection.waitClosed()) << text;
  }
}

TEST_F(HttpListenTest, NoReplyWithoutADownloadTargetOrWithLocalOff) {
  start();
  RawConnection other = connect();
  other.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(other.waitClosed());
  EXPECT_EQ(other.receive(1, 10ms), "");

  localOn = false;
  RawConnection off = connect();
  off.send(request(kFiveHash));
  EXPECT_TRUE(off.waitClosed());
  EXPECT_EQ(off.receive(1, 10ms), "");
}

TEST_F(HttpListenTest, SplitHeadIsAnsweredOnceComplete) {
  start();
  RawConnection connection = connect();
  const std::string text = request(kFiveHash, "bytes=1-2");
  for (const char c : text) {
    EXPECT_EQ(connection.receive(1, 1ms), "");
    connection.send(std::string(1, c));
  }
  const auto reply = connection.receiveReply();
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body, "el");
}

TEST_F(HttpListenTest, ConnectionServesSeveralRequestsThenIdlesOut) {
  start(300ms);
  RawConnection connection = connect();
  // Two requests in one burst: answered one after the other.
  connection.send(request(kFiveHash, "bytes=0-1") + request(kFiveHash, "bytes=3-4"));
  EXPECT_EQ(connection.receiveReply().body, "he");
  EXPECT_EQ(connection.receiveReply().body, "lo");
  connection.send(request(kFiveHash));
  EXPECT_EQ(connection.receiveReply().body, kFive);
  EXPECT_TRUE(connection.waitClosed(5s));

  RawConnection silent = connect();
  silent.send("GET /download?file");
  EXPECT_TRUE(silent.waitClosed(5s));
}

TEST_F(HttpListenTest, HeadThatNeverEndsIsCut) {
  start();
  RawConnection connection = connect();
  connection.send("GET /download?filehash=" + kFiveHash + " HTTP/1.1\r\nX: " + std::string(20000, 'a'));
  EXPECT_TRUE(connection.waitClosed());
}

// One host can hold only so many connections, and no host all of them.
TEST_F(HttpListenTest, ConnectionsAreCappedInAllAndPerPeer) {
  maxConnections = 40;
  start();
  std::vector<RawConnection> fromOne;
  for (int i = 0; i < 32; ++i) fromOne.push_back(connect("127.0.0.3"));
  RawConnection tooMany = connect("127.0.0.3");
  EXPECT_TRUE(tooMany.waitClosed());
  fromOne.front().send(request(kFiveHash));
  EXPECT_EQ(fromOne.front().receiveReply().body, kFive);

  std::vector<RawConnection> fromOther;
  for (int i = 0; i < 8; ++i) fromOther.push_back(connect("127.0.0.4"));
  fromOther.back().send(request(kFiveHash));
  EXPECT_EQ(fromOther.back().receiveReply().body, kFive);
  RawConnection full = connect("127.0.0.5");
  EXPECT_TRUE(full.waitClosed());

}

// Every byte keeps a connection from going idle: a head that trickles in
// has a deadline of its own.
TEST_F(HttpListenTest, RequestHeadHasADeadlineWhileBytesTrickle) {
  auto clock = std::make_shared<ManualClock>();
  ScopedClockOverride useClock(clock);
  start();
  RawConnection trickler = connect();
  // A request answered on another connection: the server has been through
  // the trickler's bytes sent before it.
  const auto pass = [&] { EXPECT_EQ(ask(kFiveHash).body, kFive); };
  trickler.send("GET /downl");
  pass();
  clock->advance(6s);
  trickler.send("oad?filehash=");
  pass();
  clock->advance(6s);
  trickler.send(kFiveHash.substr(0, 4));
  pass();
  EXPECT_TRUE(trickler.waitClosed());
}

// A head has its deadline from the accept, and again from the end of each
// reply, whether its bytes trickle in or never come.
TEST_F(HttpListenTest, RequestHeadDeadlineRunsFromTheAcceptAndFromEachReplysEnd) {
  auto clock = std::make_shared<ManualClock>();
  ScopedClockOverride useClock(clock);
  start();
  // A request answered on another connection: the server has been through
  // the bytes sent before it, and through its deadlines.
  const auto pass = [&] { EXPECT_EQ(ask(kFiveHash).body, kFive); };
  RawConnection mute = connect();
  RawConnection served = connect();
  served.send(request(kFiveHash, "bytes=0-1"));
  ASSERT_EQ(served.receiveReply().body, "he");  // both are accepted by now
  pass();  // and the reply's end is taken, before the clock moves
  clock->advance(6s);
  served.send("GET /downl");
  pass();
  clock->advance(5s);
  pass();
  EXPECT_TRUE(mute.waitClosed());
  EXPECT_TRUE(served.waitClosed());
}

// A peer that reads nothing of its reply, and sends a byte now and then,
// kept its connection and the deciphered copy the reply goes out from: the
// other cached contents found no room.
TEST_F(HttpListenTest, ReplyThatIsNotReadEndsAndReleasesItsCopy) {
  auto clock = std::make_shared<ManualClock>();
  ScopedClockOverride useClock(clock);
  const auto [one, two] = twoLargeCachedContents();
  start();
  RawConnection holder = connect();
  holder.send(request(sha1HexDigest(one)));
  ASSERT_EQ(holder.receive(12), "HTTP/1.1 200");
  ASSERT_EQ(ask(sha1HexDigest(two)).status, 404);
  // The reply stalls once the socket buffers are full: within a minute or
  // two of sending nothing more the connection must go.
  int minutes = 0;
  int status = 404;
  while (minutes < 5 && status != 200) {
    clock->advance(59s);
    ++minutes;
    holder.send("x");  // bytes that come in are no progress of the reply
    status = ask(sha1HexDigest(two)).status;
  }
  EXPECT_EQ(status, 200);
  EXPECT_LE(minutes, 3);
  EXPECT_TRUE(holder.waitClosed());
}

// A peer that reads a little of its reply now and then keeps it moving,
// too slowly for it ever to end.
TEST_F(HttpListenTest, ReplyReadALittleNowAndThenEndsAndReleasesItsCopy) {
  auto clock = std::make_shared<ManualClock>();
  ScopedClockOverride useClock(clock);
  const auto [one, two] = twoLargeCachedContents();
  start();
  RawConnection holder("127.0.0.2", listen->nPort(), "127.0.0.3", 64 << 10);
  holder.send(request(sha1HexDigest(one)));
  ASSERT_EQ(holder.receive(12), "HTTP/1.1 200");
  ASSERT_EQ(ask(sha1HexDigest(two)).status, 404);
  int steps = 0;
  int status = 404;
  std::size_t read = 0;
  // 2 MiB each 55 s: more than half of what the kernel holds for the
  // socket, so the server sends again each time, and sooner than its idle
  // time-out; slower than its floor.
  while (steps < 8 && status != 200) {
    clock->advance(55s);
    ++steps;
    read += holder.receive(2 << 20).size();
    status = ask(sha1HexDigest(two)).status;
  }
  EXPECT_EQ(status, 200);
  EXPECT_LE(steps, 3) << read << " bytes read";
}

// A page of a web site whose name was rebound to this host's address sends
// that name as its Host; a peer sends the address it connects to.
TEST_F(HttpListenTest, AnswersOnlyRequestsAddressedToTheAddressTheyCameIn) {
  start();
  const std::string port = std::to_string(listen->nPort());
  struct Case {
    std::string host;
    bool answered;
  };
  const Case cases[] = {
      {"127.0.0.2:" + port, true},
      {"127.0.0.2", true},
      {"rebound.example", false},
      {"rebound.example:" + port, false},
      {"localhost:" + port, false},
      {"127.0.0.3:" + port, false},  // another address
      {"127.0.0.2:1", false},        // another port
      {"127.0.0.2:", false},
      {"127.0.0.2:+" + port, false},
      {"127.0.0.2:" + port + "0", false},
      {"[::ffff:127.0.0.2]:" + port, false},
      {"", false},
  };
  for (const Case& c : cases) {
    RawConnection connection = connect();
    connection.send("GET /download?filehash=" + kFiveHash + " HTTP/1.1\r\n" +
                    (c.host.empty() ? "" : "Host: " + c.host + "\r\n") + "\r\n");
    if (c.answered) {
      EXPECT_EQ(connection.receiveReply().body, kFive) << c.host;
    } else {
      EXPECT_TRUE(connection.waitClosed()) << c.host;
      EXPECT_EQ(connection.receive(1, 10ms), "") << c.host;
    }
  }

  // A client run beside a local test service listens on 127.0.0.1 alone,
  // and its peers address it so.
  lan::HttpListen loopback(lan::HttpListen::Options{
      .bindAddress = "127.0.0.1",
      .port = 0,
      .content = content,
      .serving = [] { return true; },
      .interfaces = [] { return loopbackInterface("127.0.0.1"); },
  });
  ASSERT_TRUE(loopback.bListen());
  const std::string loopbackPort = std::to_string(loopback.nPort());
  for (const std::string& name : {"127.0.0.1:" + loopbackPort, "localhost:" + loopbackPort}) {
    RawConnection connection("127.0.0.1", loopback.nPort(), "127.0.0.1");
    connection.send("GET /download?filehash=" + kFiveHash + " HTTP/1.1\r\nHost: " + name +
                    "\r\n\r\n");
    EXPECT_EQ(connection.receiveReply().body, name.starts_with("127.") ? kFive : "") << name;
  }
}

// Deciphering a cached content happens beside the server, once for all the
// connections that want it.
TEST_F(HttpListenTest, CachedContentIsDecipheredOnceBesideTheServer) {
  const std::string bytes = patternBytes(3 << 20);
  const std::string hash = sha1HexDigest(bytes);
  content->addCache(hash, writeFile(folder, "entry", bytes));
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  content->setDecryptGate([gate] { gate.wait(); });
  start();
  RawConnection first = connect();
  first.send(request(hash));
  RawConnection second = connect("127.0.0.4");
  second.send(request(hash, "bytes=0-9"));
  // The server goes on serving while the copy is being made.
  EXPECT_EQ(ask(kFiveHash).body, kFive);
  release.set_value();
  EXPECT_EQ(first.receiveReply().body, bytes);
  EXPECT_EQ(second.receiveReply().body, bytes.substr(0, 10));
  EXPECT_EQ(content->decryptCount(), 1);
  EXPECT_TRUE(std::filesystem::is_empty(content->decryptFolder()));
}

// A peer that does not read keeps its copy while its reply may still go
// out; the copies together stay within their disk budget, and a refused
// content is served once room is back.
TEST_F(HttpListenTest, DecipheredCopiesStayWithinTheirBudget) {
  const auto [one, two] = twoLargeCachedContents();
  start();
  auto holder = std::make_unique<RawConnection>(connect());
  holder->send(request(sha1HexDigest(one)));
  EXPECT_EQ(holder->receive(12), "HTTP/1.1 200");
  EXPECT_EQ(ask(sha1HexDigest(two)).status, 404);
  holder.reset();
  EXPECT_EQ(ask(sha1HexDigest(two)).body, two);
}

TEST_F(HttpListenTest, SourcesAreTriedInOrder) {
  const std::string bytes = "cached content";
  const std::string hash = sha1HexDigest(bytes);
  content->addCache(hash, writeFile(folder, "entry", bytes));
  content->addSynced(hash, writeFile(folder, "synced", "synced copy!!!"));
  start();
  EXPECT_EQ(ask(hash).body, bytes);
  // The deciphered copy is gone once it is open.
  EXPECT_TRUE(std::filesystem::is_empty(content->decryptFolder()));

  // A cache entry that cannot be deciphered ends the search. Another
  // content: the server may still hold the copy above for the connection
  // that just read it, and a copy in hand is rightly sent again.
  const std::string undecipherable = "cached, then undecipherable";
  const std::string other = sha1HexDigest(undecipherable);
  content->addCache(other, writeFile(folder, "entry2", undecipherable));
  content->addSynced(other, writeFile(folder, "synced2", undecipherable));
  content->setDecryptFails(true);
  EXPECT_EQ(ask(other).status, 404);

  const std::string finished = sha1HexDigest("finished");
  content->addSynced(finished, (folder / "missing").string());
  content->addFinished(finished, writeFile(folder, "finished", "finished"));
  checks.runAll();
  EXPECT_EQ(ask(finished).status, 404);  // not known yet to hold it
  checks.runAll();
  EXPECT_EQ(ask(finished).body, "finished");

  // A folder at a synced path is never served.
  const std::string folderHash = sha1HexDigest("folder");
  std::filesystem::create_directories(folder / "adir");
  content->addSynced(folderHash, (folder / "adir").string());
  EXPECT_EQ(ask(folderHash).status, 404);

  const std::string empty = sha1HexDigest("");
  content->addSynced(empty, writeFile(folder, "empty", ""));
  RawConnection connection = connect();
  connection.send(request(empty));
  const auto reply = connection.receiveReply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(headerValue(reply.head, "Content-Length"), "0");
  EXPECT_TRUE(connection.waitClosed());  // no body follows
}

// A user may edit a downloaded file at will: its row still names the old
// content, which must never be answered with the new bytes.
TEST_F(HttpListenTest, FinishedDownloadIsServedOnlyWhileItHoldsItsContent) {
  const std::string original = patternBytes(4096, 3);
  const std::string hash = sha1HexDigest(original);
  const std::string path = writeFile(folder, "report.bin", original);
  content->addFinished(hash, path);
  const auto since = std::filesystem::last_write_time(path);
  int edits = 0;
  // Each write gets a time of its own, as edits seconds apart would.
  const auto rewrite = [&](const std::string& bytes) {
    writeFile(folder, "report.bin", bytes);
    std::filesystem::last_write_time(path, since + std::chrono::seconds(++edits));
  };
  std::string edited = original;
  edited[100] = static_cast<char>(edited[100] ^ 0x55);
  start();

  EXPECT_EQ(ask(hash).status, 404);  // the check has only started
  checks.runAll();
  EXPECT_EQ(ask(hash).body, original);

  rewrite(edited);  // same size, other bytes
  EXPECT_EQ(ask(hash).status, 404);
  checks.runAll();
  EXPECT_EQ(ask(hash).status, 404);

  rewrite(original + "more");  // another size: refused without reading it
  EXPECT_EQ(ask(hash).status, 404);
  checks.runAll();
  EXPECT_EQ(ask(hash).status, 404);

  rewrite(original);
  EXPECT_EQ(ask(hash).status, 404);
  checks.runAll();
  EXPECT_EQ(ask(hash).body, original);
}

TEST_F(HttpListenTest, RunningDownloadServesOnlyItsDoneRanges) {
  const std::string whole = patternBytes(100);
  const std::string hash = sha1HexDigest(whole);
  std::string partialFile = whole;
  for (std::size_t i = 40; i < 60; ++i) partialFile[i] = '\0';  // not written yet
  content->addRunning(hash, lan::RunningDownload{writeFile(folder, "down.tmp", partialFile), 100,
                                                 true, false, "0-39,60-99"});
  start();
  struct Case {
    std::string range;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"bytes=0-99", 206, whole.substr(0, 40)},   // cut at the hole
      {"bytes=10-", 206, whole.substr(10, 30)},
      {"bytes=60-", 206, whole.substr(60)},
      {"bytes=70-79", 206, whole.substr(70, 10)},
      {"bytes=40-50", 404, ""},
      {"bytes=59-70", 404, ""},
      {"", 404, ""},  // the whole content is not there yet
  };
  for (const Case& c : cases) {
    const auto reply = ask(hash, c.range);
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.body, c.body) << c.range;
  }
}

TEST_F(HttpListenTest, PeersOffTheAttachedSubnetsAreRefused) {
  start(60s, {*platform::parseIpv4Interface("10.1.2.3/24")});
  RawConnection connection = connect();
  connection.send(request(kFiveHash));
  EXPECT_TRUE(connection.waitClosed());
  EXPECT_EQ(connection.receive(1, 10ms), "");
}

TEST_F(HttpListenTest, LoopbackIsNoAttachedSubnet) {
  // The program's own interface list: a local process (or a page rebound
  // to 127.0.0.1) is no neighbour.
  const auto interfaces = platform::listIpv4Interfaces();
  for (const auto& item : interfaces) EXPECT_FALSE(platform::isLoopbackAddress(item.address));
  start(60s, interfaces);
  RawConnection connection = connect();
  connection.send(request(kFiveHash));
  EXPECT_TRUE(connection.waitClosed());
  EXPECT_EQ(connection.receive(1, 10ms), "");
}

TEST_F(HttpListenTest, TakenPortLeavesTheServerOff) {
  start();
  lan::HttpListen second(lan::HttpListen::Options{
      .bindAddress = "127.0.0.2",
      .port = static_cast<std::uint16_t>(listen->nPort()),
      .content = content,
      .serving = [] { return true; },
      .interfaces = [] { return loopbackInterface("127.0.0.2"); },
  });
  EXPECT_FALSE(second.bListen());
  EXPECT_EQ(second.nPort(), 0);
  EXPECT_EQ(ask(kFiveHash).body, kFive);
}

}  // namespace
}  // namespace nb::test
