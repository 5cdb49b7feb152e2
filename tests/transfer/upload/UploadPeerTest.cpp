// The storage-server session against the fake storage server, which keeps
// what it receives, so each test compares the server's bytes with the file.

#include "transfer/upload/UploadPeer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "api/calls/HTTPEngine.h"
#include "api/calls/TransportSettings.h"
#include "api/session/UserData.h"
#include "foundation/text/StringHelpers.h"
#include "http/request/ASIHTTPRequest.h"
#include "support/RandomBytes.h"
#include "support/FakeDriveFixture.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "transfer/engine/TransferTask.h"
#include "transfer/records/TransferRecords.h"

namespace nb {
namespace {

using test::randomBytes;

using test::FakeFault;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The error lines of a session; tests register no client identity, so the
// HTTP layer's line about that is left out.
std::vector<std::string> sessionErrors(const test::LogCapture& log) {
  std::vector<std::string> lines = log.errorLines();
  std::erase_if(lines, [](const std::string& line) {
    return line.find("no application identity registered") != std::string::npos;
  });
  return lines;
}

class HeldTask final : public TransferTask {
 public:
  using TransferTask::TransferTask;
  void run() override {}
};

class UploadPeerTest : public test::FakeDriveFixture {
 protected:
  void SetUp() override {
    FakeDriveFixture::SetUp();
    UserData::shareUserData().setUserToken(token_);
    tree().addFolder("docs", user_.member());
  }

  // A task for `bytes` at docs/<name>, registered with create-file as the
  // upload task would (the servers it names in `servers_`).
  std::unique_ptr<HeldTask> makeTask(const std::string& bytes, const std::string& name = "f.bin") {
    const std::filesystem::path file = home() / name;
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    TransTaskItem item;
    item.nIndex = 1;
    item.nMountid = kMountId;
    item.strWebpath = "docs/" + name;
    item.strSavepath = file.string();
    item.strTemppath = file.string();
    item.ullFilesize = bytes.size();
    item.strFilehash = sha1HexDigest(bytes);
    const RetCreateFile created = HTTPEngine::setFileCreateFile(
        token_, item.strWebpath, kMountId, item.strFilehash, bytes.size(), 0, 0, 0);
    EXPECT_EQ(created.nStatusCode(), 200);
    item.strPathhash = created.strHash;
    item.strStoragePoint = created.strStoragePoint;
    servers_ = created.arrayCacheServers.value_or(std::vector<std::string>{});
    for (const auto& server : created.arrayServers.value_or(std::vector<std::string>{})) {
      servers_.push_back(server);
    }
    return std::make_unique<HeldTask>(item);
  }

  UploadEnvironment environment() {
    UploadEnvironment env;
    env.addSpeed = [this](std::uint64_t bytes) { speed_ += bytes; };
    env.sendCallback = [](const TransTaskItem&) {};
    env.syncManager = [](std::int64_t) { return nullptr; };
    return env.resolved();
  }

  // Runs a session as the upload task does: the saved server first, then
  // the listed ones while the session asks for another.
  void runSession(UploadPeer& peer) {
    std::string current = peer.GetServerTarget();
    std::size_t next = 0;
    for (;;) {
      if (current.empty()) {
        if (next >= servers_.size()) break;
        current = servers_[next++];
      }
      peer.SetUrl(current);
      peer.Run();
      if (!peer.bResetServer()) break;
      peer.DeleteServerTarget();
      current.clear();
    }
  }

  // Runs a session whose one piece the storage server holds until
  // `whilePieceHeld` has run.
  void runWithPieceHeld(UploadPeer& peer, const std::function<void()>& whilePieceHeld) {
    const auto piece = std::make_shared<test::FakeHold>();
    storage_->service().fail("/upload_part", FakeFault::held(piece).times(1));
    auto session = std::async(std::launch::async, [&] { runSession(peer); });
    if (piece->waitEntered(std::chrono::seconds(30))) {
      whilePieceHeld();
    } else {
      ADD_FAILURE() << "no piece came";
    }
    piece->release();
    session.get();
  }

  static std::string sideFile(const TransTaskItem& record, const char* suffix) {
    return UserData::shareUserData().transferCacheName() + "/upload_" + record.strPathhash + "_" +
           record.strFilehash + suffix;
  }

  static std::string contentAt(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::optional<std::string> serverContent(const std::string& path) {
    const auto entry = tree().find(path);
    if (!entry) return std::nullopt;
    return drive_->content(entry->filehash);
  }

  std::vector<std::string> pieceRanges(test::FakeStorageServer& server) {
    std::vector<std::string> ranges;
    for (const auto& call : server.service().callsTo("/upload_part")) {
      ranges.push_back(call.header("x-nb-upload-range").value_or(""));
    }
    return ranges;
  }

  std::vector<std::string> servers_;
  std::uint64_t speed_ = 0;
};

TEST_F(UploadPeerTest, FilesArriveByteExactInPiecesOfTheirSize) {
  struct Case {
    std::size_t size;
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {0, {}},
      {2 * kMiB + 1, {"0-1048575", "1048576-2097151", "2097152-2097152"}},
      {10 * kMiB - 1, {}},  // 1 MiB pieces: ten of them
      {25 * kMiB, {}},      // 4 MiB pieces: seven of them
  };
  int round = 0;
  for (const Case& c : cases) {
    storage_->service().clearCalls();
    const std::string bytes = randomBytes(static_cast<std::uint64_t>(c.size), c.size);
    const std::string name = "f" + std::to_string(round++);
    auto task = makeTask(bytes, name);
    UploadPeer peer(*task, environment());
    runSession(peer);
    EXPECT_TRUE(peer.bFinish()) << c.size << " error " << peer.nError();
    EXPECT_EQ(serverContent("docs/" + name), bytes) << c.size;
    EXPECT_EQ(task->item().ullOffset, c.size);
    const auto ranges = pieceRanges(*storage_);
    if (!c.ranges.empty() || c.size == 0) {
      EXPECT_EQ(ranges, c.ranges) << c.size;
    }
    const std::uint64_t piece = UploadPeer::pieceLengthFor(c.size);
    EXPECT_EQ(ranges.size(), (c.size + piece - 1) / piece) << c.size;
    const auto finish = storage_->service().callsTo("/upload_finish");
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].header("x-nb-upload-filesize"), std::to_string(c.size));
    EXPECT_FALSE(peer.CheckResetFile()) << "completion clears the markers";
    EXPECT_EQ(peer.GetServerTarget(), "");
  }
}

TEST_F(UploadPeerTest, PieceLengthFollowsTheFileSize) {
  struct Case {
    std::uint64_t size;
    std::uint64_t piece;
  };
  for (const Case c : {Case{0, kMiB}, Case{10 * kMiB - 1, kMiB}, Case{10 * kMiB, 4 * kMiB},
                       Case{100 * kMiB - 1, 4 * kMiB}, Case{100 * kMiB, 8 * kMiB},
                       Case{1024 * kMiB - 1, 8 * kMiB}, Case{1024 * kMiB, 10 * kMiB}}) {
    EXPECT_EQ(UploadPeer::pieceLengthFor(c.size), c.piece) << c.size;
  }
}

TEST_F(UploadPeerTest, PiecesCarryTheirHeadersInOrder) {
  const std::string bytes = "piece of content";
  auto task = makeTask(bytes);
  UploadPeer peer(*task, environment());
  runSession(peer);
  ASSERT_TRUE(peer.bFinish());
  const auto calls = storage_->service().callsTo("/upload_part");
  ASSERT_EQ(calls.size(), 1u);
  const test::FakeCall& call = calls[0];
  EXPECT_EQ(call.header("x-nb-upload-range"), "0-15");
  EXPECT_EQ(call.header("x-nb-upload-crc"), std::to_string(crc32(bytes)));
  EXPECT_EQ(call.header("Content-Length"), "16");
  // The order as the request sends them (the fake server sorts them).
  ASSERT_TRUE(peer.pRequest());
  std::vector<std::string> names;
  const auto sent = peer.pRequest()->requestHeaders();
  for (const auto& [name, value] : sent.fields()) {
    names.push_back(name);
  }
  // No user agent is registered in tests, so none goes.
  EXPECT_EQ(names, (std::vector<std::string>{"x-nb-upload-session", "x-nb-upload-range",
                                             "Content-Length", "x-nb-upload-crc",
                                             "Accept-Language"}));
  EXPECT_EQ(speed_, bytes.size());
  EXPECT_EQ(task->ullTranssize(), bytes.size());
}

// No delta is possible for a new file: the server answers 205, and the same
// run goes on plain at once instead of failing. Every new file meets it, so
// it leaves no error line to bury the real ones.
TEST_F(UploadPeerTest, ANoDeltaAnswerFinishesInTheSameRun) {
  const std::string bytes = randomBytes(3, 3 * kMiB);
  auto task = makeTask(bytes);
  const test::LogCapture log;
  UploadPeer peer(*task, environment());
  runSession(peer);
  EXPECT_EQ(sessionErrors(log), std::vector<std::string>{});
  EXPECT_TRUE(peer.bFinish());
  EXPECT_EQ(peer.nError(), 0);
  EXPECT_EQ(task->item().nStatus, kTransRunning);
  EXPECT_EQ(storage_->service().callsTo("/download_checksum").size(), 1u);
  EXPECT_EQ(storage_->service().callsTo("/upload_init").size(), 2u);
  EXPECT_EQ(serverContent("docs/f.bin"), bytes);
}

// The plain run that follows a refused delta goes to the same server: the
// saved-server file the first run wrote stays as it is, not written again
// (truncating a file just written costs a flush). It still goes with the
// upload's end.
TEST_F(UploadPeerTest, ThePlainRunAfterARefusedDeltaLeavesTheSavedServerFileAsItIs) {
  const std::string bytes = randomBytes(9, 1000);
  auto task = makeTask(bytes);
  const TransTaskItem record = task->item();
  const std::string saved = UserData::shareUserData().getranscache() + "/upload_" +
                            record.strPathhash + "_" + record.strFilehash + ".nbsvr";
  const auto firstInit = std::make_shared<test::FakeHold>();
  const auto piece = std::make_shared<test::FakeHold>();
  storage_->service().fail("/upload_init", FakeFault::held(firstInit).times(1));
  storage_->service().fail("/upload_part", FakeFault::held(piece).times(1));
  UploadPeer peer(*task, environment());
  auto session = std::async(std::launch::async, [&] { runSession(peer); });
  const auto releaseAll = [&] {
    firstInit->release();
    piece->release();
  };
  constexpr auto kHangGuard = std::chrono::seconds(30);
  if (!firstInit->waitEntered(kHangGuard)) {
    releaseAll();
    FAIL() << "the first upload_init never came";
  }
  // Dated far back: a second write would date it now.
  const struct timespec longAgo[2] = {{0, UTIME_OMIT}, {1000, 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, saved.c_str(), longAgo, 0), 0);
  firstInit->release();
  if (!piece->waitEntered(kHangGuard)) {
    releaseAll();
    FAIL() << "no piece came";
  }
  struct stat info {};
  EXPECT_EQ(::stat(saved.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000);
  std::ifstream in(saved, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), storage_->baseUrl());
  releaseAll();
  session.get();
  EXPECT_TRUE(peer.bFinish());
  EXPECT_EQ(storage_->service().callsTo("/upload_init").size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(saved));
  EXPECT_EQ(serverContent("docs/f.bin"), bytes);
}

// Each new file's upload writes a saved-server file and a no-delta marker
// and removes both at its end. The next upload takes those files back
// instead of making new ones (a file made and removed costs an inode each
// way), and they say what new ones would: the server, and no delta.
TEST_F(UploadPeerTest, TheNextUploadTakesBackTheSideFilesTheLastOneRemoved) {
  // The first upload's files, by inode and time to the nanosecond: a file
  // written anew for the second would differ in its time at least.
  std::map<std::string, std::pair<ino_t, struct timespec>> first;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string bytes = randomBytes(12 + round, 1000);
    const std::string name = "s" + std::to_string(round) + ".bin";
    auto task = makeTask(bytes, name);
    const std::string saved = sideFile(task->item(), ".nbsvr");
    const std::string marker = sideFile(task->item(), ".nbreset");
    UploadPeer peer(*task, environment());
    runWithPieceHeld(peer, [&] {
      struct stat info {};
      for (const std::string& path : {saved, marker}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        const std::string suffix = path.substr(path.rfind('.'));
        if (round == 0) {
          first[suffix] = {info.st_ino, info.st_mtim};
        } else {
          EXPECT_EQ(info.st_ino, first[suffix].first);
          EXPECT_EQ(info.st_mtim.tv_sec, first[suffix].second.tv_sec);
          EXPECT_EQ(info.st_mtim.tv_nsec, first[suffix].second.tv_nsec);
        }
      }
      EXPECT_EQ(contentAt(saved), storage_->baseUrl());
    });
    EXPECT_TRUE(peer.bFinish());
    EXPECT_FALSE(std::filesystem::exists(saved));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(serverContent("docs/" + name), bytes);
  }
}

// A saved-server file rewritten by someone else while the upload ran no
// longer holds what this upload wrote: it goes at the end rather than being
// kept for the next upload, which names its own server.
TEST_F(UploadPeerTest, ASavedServerFileRewrittenMeanwhileIsNotTakenBackByTheNextUpload) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto task = makeTask(randomBytes(31 + round, 1000), "w" + std::to_string(round) + ".bin");
    const std::string saved = sideFile(task->item(), ".nbsvr");
    UploadPeer peer(*task, environment());
    runWithPieceHeld(peer, [&] {
      EXPECT_EQ(contentAt(saved), storage_->baseUrl());
      if (round == 0) std::ofstream(saved, std::ios::binary | std::ios::trunc) << "http://elsewhere";
    });
    EXPECT_TRUE(peer.bFinish());
    EXPECT_FALSE(std::filesystem::exists(saved));
  }
}

// The side files' folder is not looked at before each upload: gone (the
// transfer cache cleared by hand, say), it is made again when the first
// side file is written.
TEST_F(UploadPeerTest, AnUploadMakesTheSideFilesFolderAgainWhenItIsGone) {
  const std::string bytes = randomBytes(41, 1000);
  auto task = makeTask(bytes, "gone.bin");
  const std::string saved = sideFile(task->item(), ".nbsvr");
  std::filesystem::remove_all(UserData::shareUserData().transferCacheName());
  UploadPeer peer(*task, environment());
  runWithPieceHeld(peer, [&] { EXPECT_EQ(contentAt(saved), storage_->baseUrl()); });
  EXPECT_TRUE(peer.bFinish());
  EXPECT_FALSE(std::filesystem::exists(saved));
  EXPECT_EQ(serverContent("docs/gone.bin"), bytes);
}

TEST_F(UploadPeerTest, AnUploadStoppedAfterTwoPiecesResumesFromTheThird) {
  const std::string bytes = randomBytes(4, 3 * kMiB + 100);
  auto task = makeTask(bytes);
  // Two pieces get through; the third fails until the loop gives up.
  storage_->service().fail("/upload_part", FakeFault::slow(std::chrono::milliseconds(0)).times(2));
  storage_->service().fail("/upload_part", FakeFault::bareStatus(500).times(5));
  {
    UploadPeer first(*task, environment());
    runSession(first);
    EXPECT_FALSE(first.bFinish());
    EXPECT_EQ(first.nError(), 500);
    EXPECT_EQ(task->item().ullOffset, 2 * kMiB);
  }
  EXPECT_EQ(storage_->heldBytes(task->item().strPathhash), 2 * kMiB);
  EXPECT_FALSE(tree().find("docs/f.bin").has_value());

  // A new session, as after a restart: the saved server, its offset.
  storage_->service().clearCalls();
  auto again = std::make_unique<HeldTask>(task->item());
  again->updateItem([](TransTaskItem& item) { item.ullOffset = 0; });
  UploadPeer second(*again, environment());
  EXPECT_EQ(second.GetServerTarget(), storage_->baseUrl());
  servers_.clear();
  runSession(second);
  EXPECT_TRUE(second.bFinish());
  EXPECT_EQ(pieceRanges(*storage_),
            (std::vector<std::string>{"2097152-3145727", "3145728-3145827"}));
  EXPECT_EQ(serverContent("docs/f.bin"), bytes);
}

TEST_F(UploadPeerTest, OutOfOrderAndFullAnswersMoveThePosition) {
  const std::string bytes = randomBytes(5, 2 * kMiB + 10);
  auto task = makeTask(bytes);
  // The server says it wants byte 0 while at 0: a failure in a row that
  // changes nothing; then it claims to hold everything.
  storage_->service().fail("/upload_part", FakeFault::errorCode(40900, 409).times(1));
  storage_->service().fail("/upload_part", FakeFault::bareStatus(202).times(1));
  UploadPeer peer(*task, environment());
  runSession(peer);
  // The 202 ends the loop; the finish finds bytes missing and records
  // nothing.
  EXPECT_FALSE(peer.bFinish());
  EXPECT_EQ(task->item().ullOffset, bytes.size());
  EXPECT_EQ(storage_->service().callsTo("/upload_finish").size(), 1u);
  EXPECT_EQ(peer.nError(), 0);
}

// An upload's pieces go over one connection of their own. A piece that
// failed in any way leaves it: the next piece goes out whole on a new one,
// which the pieces after it share in turn.
TEST_F(UploadPeerTest, PiecesShareAConnectionThatAFailedPieceEnds) {
  struct Case {
    const char* name;
    std::optional<FakeFault> second;  // played on the second piece
    // The piece of each call, and whether the call came on a new connection.
    std::vector<int> pieces;
    std::vector<bool> fresh;
  };
  const Case cases[] = {
      {"no fault", std::nullopt, {0, 1, 2, 3}, {true, false, false, false}},
      {"error answer", FakeFault::bareStatus(500), {0, 1, 1, 2, 3},
       {true, false, true, false, false}},
      // Its change stands: only the answer is cut after its head.
      {"answer cut", FakeFault::dropAfterAnswer(), {0, 1, 2, 3}, {true, false, true, false}},
      {"cut mid-piece", FakeFault::cut(), {0, 1, 1, 2, 3}, {true, false, true, false, false}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_->service().clearCalls();
    storage_->service().clearFaults();
    if (c.second) {
      storage_->service().fail("/upload_part", FakeFault::slow(std::chrono::milliseconds(0)).times(1));
      storage_->service().fail("/upload_part", c.second->times(1));
    }
    const std::string bytes = randomBytes(20 + round, 4 * kMiB);
    const std::string name = "c" + std::to_string(round++);
    auto task = makeTask(bytes, name);
    UploadPeer peer(*task, environment());
    runSession(peer);
    EXPECT_TRUE(peer.bFinish()) << peer.nError();
    EXPECT_EQ(serverContent("docs/" + name), bytes);
    const auto calls = storage_->service().callsTo("/upload_part");
    ASSERT_EQ(calls.size(), c.pieces.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::uint64_t first = static_cast<std::uint64_t>(c.pieces[i]) * kMiB;
      EXPECT_EQ(calls[i].header("x-nb-upload-range"),
                std::to_string(first) + "-" + std::to_string(first + kMiB - 1)) << i;
      EXPECT_EQ(calls[i].header("x-nb-upload-crc"),
                std::to_string(crc32(bytes.substr(first, kMiB)))) << i;
      if (i > 0) {
        EXPECT_EQ(calls[i].clientPort != calls[i - 1].clientPort, c.fresh[i]) << i;
      }
    }
  }
}

// The connection outlives the session: the thread's next upload to the same
// server sends its pieces over it, unless that connection was shut after
// the last piece before (its answer cut off).
TEST_F(UploadPeerTest, ANextUploadOnTheThreadTakesOverThePieceConnection) {
  struct Case {
    const char* name;
    std::optional<FakeFault> lastOfFirst;  // played on the first upload's last piece
    bool fresh;                            // the second upload's first piece
  };
  const Case cases[] = {
      {"all sent", std::nullopt, false},
      {"answer cut", FakeFault::dropAfterAnswer(), true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_->service().clearCalls();
    storage_->service().clearFaults();
    if (c.lastOfFirst) {
      storage_->service().fail("/upload_part", FakeFault::slow(std::chrono::milliseconds(0)).times(1));
      storage_->service().fail("/upload_part", c.lastOfFirst->times(1));
    }
    const std::string first = randomBytes(40 + round, kMiB + 10);
    const std::string second = randomBytes(41 + round, 100);
    const std::string tag = std::to_string(round++);
    auto one = makeTask(first, "a" + tag);
    UploadPeer peerOne(*one, environment());
    runSession(peerOne);
    auto two = makeTask(second, "b" + tag);
    UploadPeer peerTwo(*two, environment());
    runSession(peerTwo);
    EXPECT_TRUE(peerOne.bFinish()) << peerOne.nError();
    EXPECT_TRUE(peerTwo.bFinish()) << peerTwo.nError();
    EXPECT_EQ(serverContent("docs/b" + tag), second);
    const auto calls = storage_->service().callsTo("/upload_part");
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.back().header("x-nb-upload-range"), "0-99");
    EXPECT_EQ(calls.back().clientPort != calls[calls.size() - 2].clientPort, c.fresh);
  }
}

// The server ends a session with the finish it takes. A finish taken whose
// answer was lost leaves its retry no session: the content at the upload's
// path shows the upload done. A session unknown from the first finish on is
// no such end.
TEST_F(UploadPeerTest, AFinishTakenWhoseAnswerWasLostEndsTheUpload) {
  struct Case {
    const char* name;
    FakeFault fault;
    bool finished;
  };
  const Case cases[] = {
      {"answer lost", FakeFault::dropAfterAnswer().times(1), true},
      {"session unknown", FakeFault::errorCode(40110, 401, "unknown session"), false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_->service().clearFaults();
    storage_->service().fail("/upload_finish", c.fault);
    const std::string bytes = randomBytes(60 + round, 100);
    const std::string name = "lost" + std::to_string(round++);
    auto task = makeTask(bytes, name);
    UploadPeer peer(*task, environment());
    runSession(peer);
    EXPECT_EQ(peer.bFinish(), c.finished);
    EXPECT_EQ(peer.nError(), c.finished ? 0 : 40110);
    EXPECT_EQ(serverContent("docs/" + name), c.finished ? std::optional(bytes) : std::nullopt);
  }
}

// Found by the random runs (seed 126610): a finish held on the server past
// the time-out, its retry refused with a 5xx, and the session given up
// without a word. The held finish ran later and made the content a version
// over the one another member had written at the path meanwhile. The end
// of the session is sent again when it got no answer.
TEST_F(UploadPeerTest, ASessionGivenUpAfterAnUnansweredFinishIsEndedSoTheHeldFinishMakesNothing) {
  TransportSettings settings = currentTransportSettings();
  settings.timeoutLimit = std::chrono::seconds(1);
  setTransportSettingsSource([settings] { return settings; });
  storage_->service().fail("/upload_finish",
                           FakeFault::slow(std::chrono::milliseconds(1500)).times(1));
  storage_->service().fail("/upload_finish", FakeFault::bareStatus(503).times(1));
  storage_->service().fail("/upload_abort", FakeFault::drop().times(1));
  auto task = makeTask(randomBytes(9, 100));
  servers_ = {storage_->baseUrl()};
  UploadPeer peer(*task, environment());
  runSession(peer);
  setTransportSettingsSource(nullptr);
  EXPECT_FALSE(peer.bFinish());
  ASSERT_TRUE(storage_->service().waitUntilAnswered({"/upload_finish"}, std::chrono::seconds(10)));
  EXPECT_EQ(storage_->service().callsTo("/upload_abort").size(), 2u);
  EXPECT_FALSE(tree().find("docs/f.bin").has_value());
  EXPECT_TRUE(storage_->finishedSessions().empty());
}

TEST_F(UploadPeerTest, FiveFailedPiecesInARowEndTheLoopAndFinishIsStillSent) {
  const std::string bytes = randomBytes(6, 100);
  auto task = makeTask(bytes);
  storage_->service().fail("/upload_part", FakeFault::bareStatus(503));
  UploadPeer peer(*task, environment());
  runSession(peer);
  EXPECT_FALSE(peer.bFinish());
  EXPECT_EQ(storage_->service().callsTo("/upload_part").size(), 5u);
  EXPECT_EQ(storage_->service().callsTo("/upload_finish").size(), 1u);
}

// A 200 head is a piece taken, even when the connection goes before the
// body: the loop moves past it, and the finish refused as incomplete leaves
// the session with no code and no text. The next session asks for the
// position and sends the piece again.
TEST_F(UploadPeerTest, APieceCutAfterItsHeadEndsTheSessionWithNoReasonAndGoesAgainNextTime) {
  const std::string bytes = randomBytes(7, 100);
  auto task = makeTask(bytes);
  storage_->service().fail("/upload_part", FakeFault::drop().times(1));
  {
    UploadPeer first(*task, environment());
    runSession(first);
    EXPECT_FALSE(first.bFinish());
    EXPECT_FALSE(first.bResetServer());
    EXPECT_EQ(first.nError(), 0);
    EXPECT_EQ(first.strError(), "");
    EXPECT_EQ(task->item().nStatus, kTransRunning);
    EXPECT_EQ(storage_->service().callsTo("/upload_part").size(), 1u);
    EXPECT_EQ(storage_->service().callsTo("/upload_finish").size(), 1u);
  }
  EXPECT_FALSE(tree().find("docs/f.bin").has_value());

  UploadPeer second(*task, environment());
  runSession(second);
  EXPECT_TRUE(second.bFinish()) << second.nError();
  EXPECT_EQ(serverContent("docs/f.bin"), bytes);
}

TEST_F(UploadPeerTest, AContentChangedSinceHashingFailsWithOpenError) {
  const std::string bytes = "original";
  auto task = makeTask(bytes);
  task->updateItem([](TransTaskItem& item) { item.ullFilesize = 99; });
  UploadPeer peer(*task, environment());
  runSession(peer);
  EXPECT_EQ(peer.nError(), TransError::kOpenFile);
  EXPECT_EQ(peer.strError(), TransErrorText::kUploadOpenFile);
  EXPECT_EQ(task->item().nStatus, kTransFailed);
  EXPECT_TRUE(storage_->service().callsTo("/upload_init").empty());
}

TEST_F(UploadPeerTest, HashesThatCannotNameASideFileAreRefused) {
  for (const std::string pathhash : {"", ".", "..", "a/b"}) {
    auto task = makeTask("x");
    task->updateItem([&](TransTaskItem& item) { item.strPathhash = pathhash; });
    UploadPeer peer(*task, environment());
    EXPECT_EQ(peer.GetCacheTempPath(), "") << pathhash;
    runSession(peer);
    EXPECT_FALSE(peer.bFinish());
    EXPECT_EQ(peer.nError(), TransError::kSessionOpen) << pathhash;
  }
}

TEST_F(UploadPeerTest, DeleteAbortsTheSessionAndRemovesTheSideFiles) {
  const std::string bytes = randomBytes(7, 2 * kMiB);
  auto task = makeTask(bytes);
  storage_->service().fail("/upload_part", FakeFault::slow(std::chrono::milliseconds(0)).times(1));
  storage_->service().fail("/upload_part", FakeFault::bareStatus(500));
  UploadPeer peer(*task, environment());
  task->addPeer(std::shared_ptr<PeerBase>(std::shared_ptr<void>(), &peer));
  task->Delete();
  runSession(peer);
  EXPECT_FALSE(peer.bFinish());
  EXPECT_TRUE(storage_->service().callsTo("/upload_part").empty()) << "stopped before a piece";
  EXPECT_EQ(storage_->service().callsTo("/upload_abort").size(), 1u);
  EXPECT_EQ(peer.GetServerTarget(), "");
  EXPECT_FALSE(peer.CheckResetFile());
  EXPECT_EQ(storage_->openSessions(), 0);
  task->clearPeers();
}

// Found by the random runs: the engine's shutdown stops every task and
// waits for it, and an upload pausing between attempts slept the pause
// out, for good on a clock that no longer moved.
TEST_F(UploadPeerTest, AStopEndsThePauseBetweenAttemptsAtOnce) {
  auto task = makeTask(randomBytes(8, 100));
  storage_->service().fail("/upload_req", FakeFault::bareStatus(500));
  auto clock = std::make_shared<test::ManualClock>();
  test::ScopedClockOverride overrideClock(clock);
  UploadPeer peer(*task, environment());
  task->addPeer(std::shared_ptr<PeerBase>(std::shared_ptr<void>(), &peer));
  auto session = std::async(std::launch::async, [&] { runSession(peer); });
  ASSERT_TRUE(clock->waitForSleepers(1));
  task->Stop();
  const bool ended = session.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Failed or not, the session must end before the peer goes.
  while (session.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    clock->advance(std::chrono::seconds(1));
  }
  EXPECT_TRUE(ended);
  EXPECT_FALSE(peer.bFinish());
  EXPECT_EQ(storage_->service().callsTo("/upload_req").size(), 1u);
  task->clearPeers();
}

// Pieces carry the access token and the content, so a TLS storage server is
// trusted exactly as the deployment says: its own CA named, or not at all.
TEST_F(UploadPeerTest, PiecesToATlsStorageServerTrustTheDeploymentsCaOnly) {
  test::FakeStorageServer& secure = drive_->addStorageServer(/*https=*/true);
  for (const bool caNamed : {false, true}) {
    TransportSettings settings = currentTransportSettings();
    if (caNamed) settings.tls.caFile = secure.service().caFile().string();
    setTransportSettingsSource([settings] { return settings; });
    const std::string name = caNamed ? "named.bin" : "system.bin";
    const std::string bytes = randomBytes(2 * kMiB + 5, caNamed ? 1 : 2);
    auto task = makeTask(bytes, name);
    servers_ = {secure.baseUrl()};
    UploadPeer peer(*task, environment());
    runSession(peer);
    EXPECT_EQ(peer.bFinish(), caNamed) << name;
    EXPECT_EQ(serverContent("docs/" + name) == bytes, caNamed) << name;
  }
  setTransportSettingsSource(nullptr);
}

// The server holds an earlier version of the path: only what changed goes.
class UploadPeerDeltaTest : public UploadPeerTest {
 protected:
  void SetUp() override {
    UploadPeerTest::SetUp();
    storage_->setPieceLength(kBlock);
    base_ = randomBytes(8, 4 * kMiB);
    drive_->putFile(kMountId, "docs/f.bin", base_);
    edited_ = edited(9);
  }

  // 2.2 MiB inserted after the first MiB: the delta data spans three 1 MiB
  // pieces. Each seed gives content the server does not hold yet.
  std::string edited(std::uint64_t seed) const {
    return base_.substr(0, kMiB) + randomBytes(seed, 2 * kMiB + 200000) + base_.substr(kMiB);
  }

  std::uint64_t deltaBytes() const { return 2 * kMiB + 200000 + kBlock; }

  static constexpr int kBlock = 64 * 1024;
  std::string base_;
  std::string edited_;
};

TEST_F(UploadPeerDeltaTest, AnEditedFileGoesUpAsADeltaAndIsRebuiltExactly) {
  auto task = makeTask(edited_);
  UploadPeer peer(*task, environment());
  runSession(peer);
  ASSERT_TRUE(peer.bFinish()) << peer.nError();
  EXPECT_EQ(serverContent("docs/f.bin"), edited_);
  const auto finish = storage_->service().callsTo("/upload_finish");
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0].header("x-nb-upload-filesize"), std::to_string(deltaBytes()));
  EXPECT_EQ(pieceRanges(*storage_).size(), 3u);
  EXPECT_FALSE(peer.CheckDifFile()) << "completion removes the delta data";
  EXPECT_EQ(storage_->service().callsTo("/upload_checksum_result").size(), 1u);
}

TEST_F(UploadPeerDeltaTest, AStoppedDeltaResumesWithOrWithoutItsDeltaData) {
  for (const bool keepDif : {true, false}) {
    SCOPED_TRACE(keepDif ? "delta data kept" : "delta data lost");
    storage_->service().clearFaults();
    storage_->service().clearCalls();
    const std::string name = keepDif ? "f.bin" : "g.bin";
    if (!keepDif) drive_->putFile(kMountId, "docs/g.bin", base_);
    const std::string content = edited(keepDif ? 20 : 21);
    auto task = makeTask(content, name);
    storage_->service().fail("/upload_part", FakeFault::slow(std::chrono::milliseconds(0)).times(2));
    storage_->service().fail("/upload_part", FakeFault::bareStatus(500).times(5));
    {
      UploadPeer first(*task, environment());
      runSession(first);
      ASSERT_FALSE(first.bFinish());
      EXPECT_TRUE(first.CheckDifFile());
      if (!keepDif) std::filesystem::remove(first.GetCacheTempPath() + ".nbdif");
    }
    EXPECT_TRUE(storage_->isDelta(task->item().strPathhash));
    storage_->service().clearCalls();
    auto again = std::make_unique<HeldTask>(task->item());
    again->updateItem([](TransTaskItem& item) { item.ullOffset = 0; });
    UploadPeer second(*again, environment());
    runSession(second);
    ASSERT_TRUE(second.bFinish()) << second.nError();
    EXPECT_EQ(serverContent("docs/" + name), content);
    EXPECT_TRUE(storage_->service().callsTo("/upload_checksum_result").empty())
        << "the records are not sent again";
    EXPECT_EQ(storage_->service().callsTo("/download_checksum").size(), keepDif ? 0u : 1u);
    EXPECT_EQ(pieceRanges(*storage_),
              std::vector<std::string>{"2097152-" + std::to_string(deltaBytes() - 1)});
  }
}

// Nothing in common with the server's version: the match gives up and the
// whole file goes plain, with the marker that keeps a resumed run plain.
TEST_F(UploadPeerDeltaTest, AFailedMatchGoesOnPlainAndStaysPlain) {
  const std::string other = randomBytes(10, 3 * kMiB);
  auto task = makeTask(other);
  storage_->service().fail("/upload_part", FakeFault::slow(std::chrono::milliseconds(0)).times(1));
  storage_->service().fail("/upload_part", FakeFault::bareStatus(500).times(5));
  {
    UploadPeer first(*task, environment());
    runSession(first);
    ASSERT_FALSE(first.bFinish());
    EXPECT_TRUE(first.CheckResetFile());
    EXPECT_FALSE(first.CheckDifFile());
  }
  EXPECT_TRUE(storage_->service().callsTo("/upload_checksum_result").empty());
  auto again = std::make_unique<HeldTask>(task->item());
  UploadPeer second(*again, environment());
  runSession(second);
  ASSERT_TRUE(second.bFinish()) << second.nError();
  EXPECT_EQ(second.nPiecelen(), 0);
  EXPECT_EQ(serverContent("docs/f.bin"), other);
}

TEST_F(UploadPeerDeltaTest, ARefusedDeltaOrAFullKindGoesPlain) {
  struct Case {
    const char* name;
    std::int64_t kind;
    bool refuseRecords;
  };
  for (const Case c : {Case{"a.bin", UploadKind::kFull, false},
                       Case{"b.bin", UploadKind::kNormal, true}}) {
    SCOPED_TRACE(c.name);
    storage_->service().clearCalls();
    drive_->putFile(kMountId, std::string("docs/") + c.name, base_);
    const std::string content = edited(c.refuseRecords ? 30 : 31);
    auto task = makeTask(content, c.name);
    task->updateItem([&](TransTaskItem& item) { item.nExpand = c.kind; });
    if (c.refuseRecords) {
      storage_->service().fail("/upload_checksum_result", FakeFault::bareStatus(205).times(1));
    }
    const test::LogCapture log;
    UploadPeer peer(*task, environment());
    runSession(peer);
    ASSERT_TRUE(peer.bFinish()) << peer.nError();
    EXPECT_EQ(sessionErrors(log), std::vector<std::string>{});
    EXPECT_EQ(peer.nPiecelen(), 0);
    EXPECT_EQ(serverContent(std::string("docs/") + c.name), content);
    EXPECT_EQ(storage_->service().callsTo("/upload_finish")[0].header("x-nb-upload-filesize"),
              std::to_string(content.size()));
  }
}

TEST_F(UploadPeerDeltaTest, ARefusedDeltaStaysPlainWhenItsMarkerCannotBeWritten) {
  const std::string content = edited(32);
  auto task = makeTask(content);
  UploadPeer peer(*task, environment());
  // A marker that cannot be made: a link into a folder that is not there.
  std::filesystem::create_symlink(home() / "missing" / "marker",
                                  peer.GetCacheTempPath() + ".nbreset");
  storage_->service().fail("/upload_checksum_result", FakeFault::bareStatus(205).times(3));

  runSession(peer);

  ASSERT_TRUE(peer.bFinish()) << peer.nError();
  EXPECT_FALSE(peer.CheckResetFile());
  EXPECT_EQ(storage_->service().callsTo("/upload_checksum_result").size(), 1u)
      << "the delta was tried again after the server refused it";
  EXPECT_EQ(serverContent("docs/f.bin"), content);
}

}  // namespace
}  // namespace nb
