// The first sync of a large library, both ways, through the real sync engine
// and transfer engine against the fake service: 46,810 files in 4,210
// folders (sizes from a fixed seed: most under 16 KiB, a dozen of a few MiB)
// come down into an empty linked folder, and the same tree goes up from a
// local folder into an empty library folder. The argument is the number of
// files (folders scale with it), so smaller trees run while iterating.
// BM_PeerTreeSync{Down,Up} do the same with the tree of the side-by-side
// run against another tool (see makePeerTree: 46,810 files, about 1.6 GiB
// of random content). The service keeps every file's content on disk, in a
// folder of the child's own that goes when it ends.
//
// The fake service runs in a child process (this program started again
// with --serve-fake) and holds every file's content there; this process is
// the client alone, so its memory and CPU figures are the client's. The two
// talk over a pipe: the child answers its API address and a token, builds
// the server tree on request, writes the local tree of an "up" run and
// counts the files a folder holds. The tree's description (46,810 paths,
// some a dozen folders deep) is made in the child only: held here through
// the sync it took 12 MiB of what the client's resident memory reported.
//
// The timed sync runs as a signed-in session does: the sync centre's
// coordinator on its own thread (its one-second passes and compare cycles,
// the folder watches it sets up), the transfer engine's dispatch loops, and
// the counts refreshed once a second as the progress thread does. It ends
// when every file row is in sync and no transfer is left.
//
// The client runs as the program does: its scans sleep their pacing
// pauses, and it logs at the program's level to stderr and to the rolling
// log file start-up opens (in the world's home; run the bench with stderr
// sent to a file, as bench/peer/side-by-side.sh does).
//
// Reported per run: wall time, files/s, the client's peak resident memory
// during the sync (the high-water mark is reset when the sync starts), the
// peak of its own anonymous part of it (peak_anon_MiB, sampled each tenth
// of a second: the rest is mapped program and library code), its resident
// memory before the sync, and the client's CPU seconds during the sync
// (client_cpu_s, of which client_sys_s in the kernel; poll_cpu_s of it the
// bench's own checks for the end and samples of the memory), the fake
// service's CPU seconds (fake_cpu_s: the child shares the cores), with per file the
// client's context switches (switches_per_file), the jobs handed to its
// main thread (main_posts_per_file), the folder listings read to find names
// in another letter case (folder_reads_per_file), and the bytes and lines
// the rolling log file gained (log_bytes_per_file, log_lines_per_file), and
// the seconds the local scans slept in their pauses (scan_pause_s: part of
// the wall time, none of the CPU time). The
// "up" run also reports how many files the service holds in the end.
//
// BM_IdleCost: a synced library of N files, nothing changing; the client's
// CPU time (user + system) over 60 s of a running session, as a share of
// one core. The first 60 s after the sync are reported apart (settle_*):
// they hold the sync's own echo (the feed's record of what the first sync
// did, applied once), which a session pays once, not every minute.
//
//   bench_SyncScaleBench --benchmark_filter=/46810   (a Release tree gives real figures)
//   bench_SyncScaleBench --write-peer-tree <folder> <files>   (the peer's tree, nothing timed)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/calls/HTTPEngine.h"
#include "api/session/UserData.h"
#include "foundation/sqlite/FMDatabase.h"
#include "foundation/sqlite/FMResultSet.h"
#include "http/shared/ASIHTTPRequestDefaults.h"
#include "platform/BufferStock.h"
#include "platform/Clock.h"
#include "platform/FolderNameIndex.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/MemoryArenas.h"
#include "platform/RollingFileSink.h"
#include "support/FakeAppState.h"
#include "support/FakeDrive.h"
#include "support/FakeNetwork.h"
#include "support/FakeService.h"
#include "support/FakeStorageServer.h"
#include "support/ManualClock.h"
#include "support/PumpMainThread.h"
#include "support/RealTransferEngine.h"
#include "support/SyncWorld.h"
#include "support/TempHome.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"
#include "sync/local/ScanPause.h"
#include "sync/links/CaseTwins.h"
#include "transfer/engine/Network.h"
#include "transfer/lan/HttpThread.h"

extern char** environ;

namespace {

// Milliseconds the scans slept in their pauses, over the whole process.
std::atomic<std::uint64_t>& scanPauseMs() {
  static std::atomic<std::uint64_t> slept{0};
  return slept;
}

using Clock = std::chrono::steady_clock;

struct TreeFile {
  std::string path;  // relative to the synced folder
  std::size_t size = 0;
};

// 10 x 20 x 20 leaf folders under 210 inner ones; files spread evenly over
// the leaves. Sizes log-uniform from 64 B to 16 KiB, except a dozen of 2-6 MiB.
std::vector<TreeFile> makeTree(std::size_t files) {
  std::mt19937_64 random(20261211);
  std::uniform_real_distribution<double> logSize(std::log(64.0), std::log(16384.0));
  std::uniform_int_distribution<std::size_t> bigSize(2u << 20, 6u << 20);
  std::vector<TreeFile> tree;
  tree.reserve(files);
  const std::size_t bigEvery = files / 12 + 1;
  for (std::size_t i = 0; i < files; ++i) {
    const std::size_t leaf = i % 4000;
    TreeFile file;
    // Appended piece by piece: GCC 12 at -O3 warns falsely on "t" + ... chains.
    for (const auto& [prefix, number] : {std::pair{"t", leaf / 400}, std::pair{"/m", leaf / 20 % 20},
                                         std::pair{"/l", leaf % 20}, std::pair{"/f", i}}) {
      file.path += prefix;
      file.path += std::to_string(number);
    }
    file.path += ".dat";
    file.size = i % bigEvery == bigEvery / 2 ? bigSize(random)
                                             : static_cast<std::size_t>(std::exp(logSize(random)));
    tree.push_back(std::move(file));
  }
  return tree;
}

// The shape of the side-by-side run with another sync tool (bench/peer/,
// which takes the tree from --write-peer-tree): 46,810 files in 4,000 folders, each folder made under
// one of the 200 folders made just before it (the top counting as the
// first), each file in a folder picked at random; sizes uniform in 0-16 KiB
// for 97% of the files, in 16 KiB-1 MiB for 2.7%, in 1-8 MiB for 0.3%
// (about 1.6 GiB). A smaller count scales the folders with it.
std::vector<TreeFile> makePeerTree(std::size_t files) {
  std::mt19937_64 random(46810);
  const std::size_t folders = std::max<std::size_t>(1, files * 4000 / 46810);
  std::vector<std::string> made{""};  // the top
  made.reserve(folders + 1);
  for (std::size_t n = 1; n <= folders; ++n) {
    const std::size_t window = std::min<std::size_t>(made.size(), 200);
    const std::size_t parent = made.size() - 1 - random() % window;
    std::string path = made[parent];
    if (!path.empty()) path += '/';
    path += 'd';
    path += std::to_string(n);
    made.push_back(std::move(path));
  }
  std::uniform_real_distribution<double> share(0.0, 1.0);
  std::vector<TreeFile> tree;
  tree.reserve(files);
  for (std::size_t i = 0; i < files; ++i) {
    TreeFile file;
    file.path = made[1 + random() % folders];
    file.path += "/f";
    file.path += std::to_string(i);
    file.path += ".bin";
    const double kind = share(random);
    const auto between = [&random](std::size_t low, std::size_t high) {
      return low + static_cast<std::size_t>(random() % (high - low + 1));
    };
    file.size = kind < 0.97    ? between(0, 16u << 10)
                : kind < 0.997 ? between((16u << 10) + 1, 1u << 20)
                               : between((1u << 20) + 1, 8u << 20);
    tree.push_back(std::move(file));
  }
  return tree;
}

enum class Shape { kOwn, kPeer };

std::vector<TreeFile> makeTree(Shape shape, std::size_t files) {
  return shape == Shape::kPeer ? makePeerTree(files) : makeTree(files);
}

std::string contentOf(const TreeFile& file, std::size_t i) {
  std::string bytes(file.size, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (i + 1);
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return bytes;
}

// Writes the tree's files under `folder`, as the client's local folder gets
// them (the side-by-side script hands the same tree to the other tool).
bool writeTree(const std::vector<TreeFile>& tree, const std::filesystem::path& folder) {
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto path = folder / tree[i].path;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contentOf(tree[i], i);
    if (!out) return false;
  }
  return true;
}

// The figures of /proc/self/status, in KiB: VmRSS now, VmHWM the peak.
long statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == field) {
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

long currentRssKiB() { return statusKiB("VmRSS:"); }
long peakRssKiB() { return statusKiB("VmHWM:"); }
// The resident memory that is the process's own (heap, stacks, pages it
// wrote); the rest of VmRSS is mapped program and library files, shared
// with other processes and given back under memory pressure.
long anonymousRssKiB() { return statusKiB("RssAnon:"); }

// Starts the peak over from the present resident size, so that a run's
// peak is its own and not an earlier run's in the same process.
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double secondsOf(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
}

// The calling thread's CPU time (user + system).
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The kernel's part of the client's CPU time (sockets, wake-ups, file I/O).
double systemCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return secondsOf(usage.ru_stime);
}

// The times the client's threads gave up the processor, waiting (a lock, a
// reply, a queue) or pushed off it: most of the kernel's part goes to these.
double contextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

constexpr int64_t kMountId = 7;
const nb::test::FakeUser kUser{.memberId = 5, .name = "tester"};
const nb::test::FakeLibrary kLibrary{.mountId = kMountId, .orgId = 3, .orgName = "Team"};
constexpr const char* kServeFlag = "--serve-fake";
constexpr const char* kWriteFlag = "--write-peer-tree";  // <folder> <files>
// The pipe ends the child reads its commands from and writes its answers to.
constexpr int kCommandFd = 3;
constexpr int kAnswerFd = 4;

// The child's side: the fake service with the test world's user, library
// and storage server, its changes dated by a fixed clock as the test
// world's are; then one answer line per command line until the pipe closes:
//   put <folder> <files>    the first <files> files of the tree under <folder>
//   putpeer <folder> <files>  the same with the peer's tree shape
//   folder <path>           an empty folder
//   write <local folder> <files>  the first <files> files of the tree
//                           written under the client's local folder
//   writepeer <local folder> <files>  the same with the peer's tree shape
//   bytes <files>, bytespeer <files>  the size of that tree's content
//   count <folder>          how many files the folder holds, at any depth
//   signin                  a fresh token of the user
int serveFake() {
  nb::platform::logger()->set_level(spdlog::level::critical);
  FILE* commands = fdopen(kCommandFd, "r");
  FILE* answers = fdopen(kAnswerFd, "w");
  if (commands == nullptr || answers == nullptr) return 2;
  const nb::test::ManualClock clock;
  nb::test::FakeService api;
  nb::test::FakeDrive drive(api, [&clock] { return clock.wallSeconds(); });
  const nb::test::FakeUser user = drive.addUser(kUser);
  nb::test::FakeLibraryTree& tree = drive.addLibrary(kLibrary);
  // A first sync's files are new at their paths: the server offers no
  // delta for them at upload_init, as one that knows the path holds no
  // version does, rather than offering one and refusing it a call later
  // (the tests' default, which keeps the client's fallback covered).
  nb::test::FakeStorageServer& storageServer = drive.addStorageServer();
  storageServer.setDeltaOnlyOverAVersion(true);
  // Nothing here reads the requests back: keeping each one cost the
  // service (on the client's cores) a copy per request.
  api.setRecordCalls(false);
  storageServer.service().setRecordCalls(false);
  const nb::test::FakeMember someoneElse{99, "someone else"};
  // Every file's content, put here or uploaded, is kept on disk as a
  // service keeps it: held in memory, the up tree alone took 1.95 GB.
  std::filesystem::path contentFolder;
  char contentTemplate[] = "/tmp/nbscale-content-XXXXXX";
  if (mkdtemp(contentTemplate) != nullptr) {
    contentFolder = contentTemplate;
    drive.keepContentIn(contentFolder);
  }
  std::fprintf(answers, "%s %s\n", api.host().c_str(), drive.signIn(user).c_str());
  std::fflush(answers);
  char* line = nullptr;
  std::size_t capacity = 0;
  while (getline(&line, &capacity, commands) > 0) {
    std::istringstream in(line);
    std::string command;
    std::string folder;
    in >> command >> folder;
    std::string answer = "ok";
    if (command == "put" || command == "putpeer") {
      std::size_t files = 0;
      in >> files;
      const bool peer = command == "putpeer";
      const auto served = makeTree(peer ? Shape::kPeer : Shape::kOwn, files);
      for (std::size_t i = 0; i < served.size(); ++i) {
        drive.putFile(kMountId, folder + "/" + served[i].path, contentOf(served[i], i), someoneElse);
      }
    } else if (command == "write" || command == "writepeer") {
      std::size_t files = 0;
      in >> files;
      const Shape shape = command == "writepeer" ? Shape::kPeer : Shape::kOwn;
      if (!writeTree(makeTree(shape, files), folder)) answer = "failed";
    } else if (command == "bytes" || command == "bytespeer") {
      // The file count comes where the others have their folder.
      double bytes = 0;
      const std::size_t files = std::strtoull(folder.c_str(), nullptr, 10);
      const Shape shape = command == "bytespeer" ? Shape::kPeer : Shape::kOwn;
      for (const auto& file : makeTree(shape, files)) {
        bytes += static_cast<double>(file.size);
      }
      answer = std::to_string(bytes);
    } else if (command == "folder") {
      if (tree.addFolder(folder, someoneElse) != nb::test::FakeTreeError::None) answer = "refused";
    } else if (command == "count") {
      std::size_t count = 0;
      std::vector<std::string> pending{folder};
      while (!pending.empty()) {
        const std::string current = pending.back();
        pending.pop_back();
        for (const auto& entry : tree.list(current).value_or(std::vector<nb::test::FakeEntry>{})) {
          if (entry.dir) pending.push_back(entry.fullpath);
          else ++count;
        }
      }
      answer = std::to_string(count);
    } else if (command == "signin") {
      answer = drive.signIn(user);
    }
    std::fprintf(answers, "%s\n", answer.c_str());
    std::fflush(answers);
  }
  std::free(line);
  // The storage servers check tokens with the API service: they stop first.
  for (nb::test::FakeStorageServer* storage : drive.storageServers()) storage->service().stop();
  api.stop();
  std::error_code ignored;
  if (!contentFolder.empty()) std::filesystem::remove_all(contentFolder, ignored);
  return 0;
}

// The parent's side: the child started, asked line by line (from any
// thread: a token refresh asks too), and waited for at the end.
class FakeServiceProcess {
 public:
  FakeServiceProcess() {
    int commands[2];
    int answers[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, commands[0], kCommandFd);
    posix_spawn_file_actions_adddup2(&actions, answers[1], kAnswerFd);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string flag = kServeFlag;
    char* argv[] = {self.data(), flag.data(), nullptr};
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(commands[0]);
    close(answers[1]);
    commands_ = fdopen(commands[1], "w");
    answers_ = fdopen(answers[0], "r");
    std::istringstream first(readLine());
    first >> host_ >> token_;
  }
  ~FakeServiceProcess() {
    if (commands_ != nullptr) std::fclose(commands_);
    if (answers_ != nullptr) std::fclose(answers_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  FakeServiceProcess(const FakeServiceProcess&) = delete;
  FakeServiceProcess& operator=(const FakeServiceProcess&) = delete;

  bool running() const { return !host_.empty() && !token_.empty(); }
  const std::string& host() const { return host_; }
  const std::string& token() const { return token_; }

  // The child's CPU seconds so far (user + system): it shares the cores
  // with the client, so its time counts against the wall time too.
  double cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which closes with the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
      if (n >= 14) ticks += std::strtod(field.c_str(), nullptr);  // utime, stime
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  // One command, its one-line answer ("" when the child is gone).
  std::string ask(const std::string& command) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (commands_ == nullptr) return {};
    std::fprintf(commands_, "%s\n", command.c_str());
    std::fflush(commands_);
    return readLine();
  }

 private:
  std::string readLine() {
    if (answers_ == nullptr) return {};
    char* line = nullptr;
    std::size_t capacity = 0;
    std::string text;
    const ssize_t length = getline(&line, &capacity, answers_);
    if (length > 0) text.assign(line, static_cast<std::size_t>(line[length - 1] == '\n' ? length - 1 : length));
    std::free(line);
    return text;
  }

  pid_t pid_ = -1;
  FILE* commands_ = nullptr;
  FILE* answers_ = nullptr;
  std::mutex lock_;
  std::string host_;
  std::string token_;
};

// The client of the sync test world, run outside a test against the fake
// service in the child: its checks report to gtest's ad-hoc result, and the
// benchmark reads the outcome itself.
class ScaleWorld : public nb::test::TempHome {
 public:
  void TestBody() override {}

  bool start() {
    if (!service_.running()) return false;
    TempHome::SetUp();
    app_->useServerAt(root(), service_.host());
    app_->setUseHttps(false);
    // Signed in from the tray: no page is open until the user opens one.
    app_->setPagesOpen(false);
    nb::UserData::shareUserData().setDevicename("test-machine");
    nb::HTTPEngine::setTokenRefresher([this](const std::string&) { return service_.ask("signin"); });
    clockOverride_ = std::make_unique<nb::test::ScopedClockOverride>(clock_);
    network_ = std::make_unique<nb::test::ScopedNetwork>();
    // The scans sleep their pauses, as in the program; the time they slept
    // is kept, to tell it from the work in the wall time.
    nb::ScanPause::setSleeper([](std::chrono::milliseconds pause) {
      nb::platform::sleepFor(pause);
      scanPauseMs().fetch_add(static_cast<std::uint64_t>(pause.count()));
    });
    // The rolling log file start-up opens, here in the world's own home;
    // removed again when the world stops.
    std::filesystem::create_directories(nb::platform::defaultLogFolder());
    logFile_ = std::make_shared<nb::platform::RollingFileSink>(nb::platform::defaultLogFolder(), "nubren");
    nb::platform::addLogSink(logFile_);
    nb::test::openSyncSession(*app_, home(), kUser, service_.token(), {kLibrary});
    return true;
  }

  // The content bytes of the tree's first `files` files.
  double treeBytes(Shape shape, std::size_t files) {
    return std::strtod(service_.ask(std::string(shape == Shape::kPeer ? "bytespeer " : "bytes ") +
                                    std::to_string(files)).c_str(), nullptr);
  }

  double syncDown(Shape shape, std::size_t files, benchmark::State& state) {
    const std::string put = shape == Shape::kPeer ? "putpeer" : "put";
    if (service_.ask(put + " down " + std::to_string(files)) != "ok") return -1;
    if (!linkFolder("down", "Down")) return -1;
    return timedFirstSync(files, state);
  }

  double syncUp(Shape shape, std::size_t files, benchmark::State& state) {
    if (service_.ask("folder up") != "ok") return -1;
    if (!writeLocalTree(shape, "Up", files) || !linkFolder("up", "Up")) return -1;
    const double seconds = timedFirstSync(files, state);
    const std::string received = service_.ask("count up");
    state.counters["server_files"] = std::strtod(received.c_str(), nullptr);
    if (seconds > 0 && received != std::to_string(files)) {
      state.SkipWithError("the service does not hold every file");
      return -1;
    }
    return seconds;
  }

  struct IdleCpu {
    double settle = -1;  // the first `seconds` after the sync
    double steady = -1;  // the `seconds` after those
  };

  // The tree on both sides, linked and synced, then twice `seconds` of the
  // session with nothing changing; answers the client's CPU seconds over
  // each span.
  IdleCpu idle(std::size_t files, int seconds, benchmark::State& state) {
    IdleCpu cpu;
    if (service_.ask("put idle " + std::to_string(files)) != "ok") return cpu;
    if (!writeLocalTree(Shape::kOwn, "Idle", files) || !linkFolder("idle", "Idle")) return cpu;
    if (timedFirstSync(files, state) < 0) return cpu;
    cpu.settle = sessionCpuOver(std::chrono::seconds(seconds));
    cpu.steady = sessionCpuOver(std::chrono::seconds(seconds));
    return cpu;
  }

  double sessionCpuOver(std::chrono::seconds span) {
    const double before = cpuSeconds();
    const auto until = Clock::now() + span;
    while (Clock::now() < until) runSession(std::chrono::seconds(1));
    return cpuSeconds() - before;
  }

  // Rows of files in sync (status 3), counted in the store.
  std::size_t syncedFiles() {
    const auto m = nb::SyncCenter::shareSyncCenter().GetSyncManager(kMountId);
    std::size_t synced = 0;
    if (!m) return synced;
    m->syncdb().inDatabase([&](nb::FMDatabase& db) {
      const auto set = db.executeQuery("select count(*) from SYNC where dir=0 and status=3");
      if (set && set->next()) synced = static_cast<std::size_t>(set->longForColumnIndex(0));
      if (set) set->close();
    });
    return synced;
  }

  void stop() {
    nb::SyncCenter& center = nb::SyncCenter::shareSyncCenter();
    center.exit();
    center.joinCoordinator();
    engine_.reset();
    realTime_.reset();
    nb::test::closeSyncSession();
    network_.reset();
    if (logFile_) nb::platform::removeLogSink(logFile_);
    logFile_.reset();
    clockOverride_.reset();
    nb::HTTPEngine::setTokenRefresher({});
    TempHome::TearDown();
    // As the program does at sign-out: the next run's resident memory
    // starts from what the client still holds, not from what it freed.
    nb::platform::forgetFolderListings();
    nb::platform::BufferStock::shared().clear();
    nb::platform::releaseFreedMemory();
  }

 private:
  std::filesystem::path localRoot() const { return home() / "Sync"; }

  bool writeLocalTree(Shape shape, const std::string& localFolder, std::size_t files) {
    const std::string write = shape == Shape::kPeer ? "writepeer " : "write ";
    const std::string folder = (localRoot() / localFolder).string();
    return service_.ask(write + folder + " " + std::to_string(files)) == "ok";
  }

  bool linkFolder(const std::string& webpath, const std::string& localFolder) const {
    return nb::test::linkSyncFolder(webpath, localRoot() / localFolder, /*type=*/2, kMountId);
  }

  // What the session's other threads do meanwhile for `span`: the counts
  // refreshed (the progress thread, once a second) and the main thread's
  // jobs run (the download sources call back there). The recording
  // application state keeps every page event it is sent, where a session's
  // windows keep none: its record is emptied, or a file's event would count
  // as the client's memory.
  void runSession(std::chrono::milliseconds span) {
    const auto now = Clock::now();
    if (now >= nextCounts_) {
      engine_->network().refreshCounts();
      nextCounts_ = now + std::chrono::seconds(1);
    }
    nb::test::pumpMainThreadFor(span);
    app_->clear();
  }

  // Asked every tenth of a second, so the cheap test comes first: the
  // store's counts walk their tables and are the client's CPU time too.
  bool finished(std::size_t files) {
    auto& store = nb::TransPortDB::shareTransPortDB();
    return engine_->network().GetTransCount() == 0 && store.GetDownloadCountAll() == 0 &&
           store.GetUploadCount() == 0 && syncedFiles() == files;
  }

  struct LogVolume {
    double bytes = 0;
    double lines = 0;
  };

  // What the rolling log files hold, once every line logged so far is in.
  static LogVolume logVolume() {
    nb::platform::logger()->flush();
    LogVolume volume;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(nb::platform::defaultLogFolder(), ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      char buffer[1 << 16];
      while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        volume.bytes += static_cast<double>(in.gcount());
        volume.lines += static_cast<double>(std::count(buffer, buffer + in.gcount(), '\n'));
      }
    }
    return volume;
  }

  // Wall seconds until every file is in sync; -1 when it did not end.
  double timedFirstSync(std::size_t files, benchmark::State& state) {
    app_->setLoginFinish(true);
    nb::UserData::shareUserData().setBTransStart(true);
    const long before = currentRssKiB();
    resetPeakRss();
    const LogVolume logBefore = logVolume();
    const double cpuBefore = cpuSeconds();
    const double fakeBefore = service_.cpuSeconds();
    const double systemBefore = systemCpuSeconds();
    const double switchesBefore = contextSwitches();
    const std::uint64_t postsBefore = nb::platform::MainThread::postsSoFar();
    const std::size_t folderReadsBefore = nb::caseTwinFolderReads();
    const std::uint64_t pausedBefore = scanPauseMs().load();
    // The engines run on the real clock, so their own pacing (coordinator
    // passes, dispatch passes, retry waits) costs real time as it would for
    // a user.
    realTime_ = std::make_unique<nb::test::ScopedClockOverride>(nb::platform::Clock::system());
    const auto began = Clock::now();
    engine_ = std::make_unique<nb::test::RealTransferEngine>(nb::Network::shareNetwork());
    // The session's coordinator on its own thread, as at sign-in.
    nb::SyncCenter::shareSyncCenter().setinit(nb::UserData::shareUserData().getMessageDb(),
                                              /*coordinatorThread=*/true);
    const auto limit = began + std::chrono::hours(1);
    bool done = false;
    long peakAnonymous = 0;  // sampled: the kernel keeps no high-water mark of it
    double pollCpu = 0;  // this thread's CPU time in the bench's own checks
    for (;;) {
      const double pollBegan = threadCpuSeconds();
      done = finished(files);
      pollCpu += threadCpuSeconds() - pollBegan;
      if (done || Clock::now() >= limit) break;
      runSession(std::chrono::milliseconds(100));
      const double sampleBegan = threadCpuSeconds();
      peakAnonymous = std::max(peakAnonymous, anonymousRssKiB());
      pollCpu += threadCpuSeconds() - sampleBegan;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const LogVolume logAfter = logVolume();
    state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
    state.counters["peak_anon_MiB"] = static_cast<double>(peakAnonymous) / 1024.0;
    state.counters["client_cpu_s"] = cpuSeconds() - cpuBefore;
    state.counters["client_sys_s"] = systemCpuSeconds() - systemBefore;
    state.counters["fake_cpu_s"] = service_.cpuSeconds() - fakeBefore;
    state.counters["poll_cpu_s"] = pollCpu;
    const auto perFile = [files](double count) { return count / static_cast<double>(files); };
    state.counters["switches_per_file"] = perFile(contextSwitches() - switchesBefore);
    state.counters["main_posts_per_file"] =
        perFile(static_cast<double>(nb::platform::MainThread::postsSoFar() - postsBefore));
    state.counters["folder_reads_per_file"] =
        perFile(static_cast<double>(nb::caseTwinFolderReads() - folderReadsBefore));
    state.counters["scan_pause_s"] = static_cast<double>(scanPauseMs().load() - pausedBefore) / 1000.0;
    state.counters["log_bytes_per_file"] = perFile(logAfter.bytes - logBefore.bytes);
    state.counters["log_lines_per_file"] = perFile(logAfter.lines - logBefore.lines);
    if (!done) {
      state.SkipWithError("the first sync did not end within an hour");
      return -1;
    }
    return seconds;
  }

  FakeServiceProcess service_;
  const std::shared_ptr<nb::test::ManualClock> clock_ = std::make_shared<nb::test::ManualClock>();
  nb::test::ScopedAppState app_;
  std::unique_ptr<nb::test::ScopedClockOverride> clockOverride_;
  std::unique_ptr<nb::test::ScopedNetwork> network_;
  spdlog::sink_ptr logFile_;  // the rolling log file start-up opens
  std::unique_ptr<nb::test::ScopedClockOverride> realTime_;
  std::unique_ptr<nb::test::RealTransferEngine> engine_;
  Clock::time_point nextCounts_;  // when runSession next refreshes the counts
};

void report(benchmark::State& state, double seconds, std::size_t files, std::size_t synced) {
  state.SetIterationTime(seconds);
  state.counters["files"] = static_cast<double>(files);
  state.counters["synced"] = static_cast<double>(synced);
  state.counters["client_cpu_ms_per_file"] = state.counters["client_cpu_s"] * 1000.0 / static_cast<double>(files);
  state.counters["files_per_s"] = static_cast<double>(files) / seconds;
  state.counters["peak_rss_MiB"] = static_cast<double>(peakRssKiB()) / 1024.0;
  if (synced != files) state.SkipWithError("not every file ended in sync");
}

// What the program sets up at launch that the transfers use: the
// allocator's few pools, the application identity its requests carry, and
// the LAN service each download asks who else holds its content (here on
// loopback alone, as the program's loopback switch has it). The log is the
// program's (its level, the console and the rolling file of each world):
// send stderr to a file, as a session's goes to the journal.
void launchLikeTheProgram() {
  nb::platform::limitMemoryArenas();
  nb::lan::HttpThread::useLoopbackOnly();
  nb::lan::HttpThread::registerAsLanService();
  // The LAN setting as a new user has it: on.
  nb::lan::HttpThread::setLanUseSeam([] { return true; });
  nb::http::ASIHTTPRequestDefaults::registerApplicationIdentity({"nubren", "1.0", "1.0"});
}

// One first sync of the tree, down into an empty linked folder or up from
// a local folder into an empty library folder.
void firstSync(benchmark::State& state, bool down, Shape shape = Shape::kOwn) {
  launchLikeTheProgram();
  const auto files = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    ScaleWorld world;
    if (!world.start()) {
      state.SkipWithError("the fake service did not start");
      break;
    }
    state.counters["tree_GB"] = world.treeBytes(shape, files) / 1e9;
    const double seconds =
        down ? world.syncDown(shape, files, state) : world.syncUp(shape, files, state);
    if (seconds > 0) report(state, seconds, files, world.syncedFiles());
    world.stop();
  }
}

void BM_FirstSyncDown(benchmark::State& state) { firstSync(state, true); }
void BM_FirstSyncUp(benchmark::State& state) { firstSync(state, false); }
void BM_PeerTreeSyncDown(benchmark::State& state) { firstSync(state, true, Shape::kPeer); }
void BM_PeerTreeSyncUp(benchmark::State& state) { firstSync(state, false, Shape::kPeer); }

void BM_IdleCost(benchmark::State& state) {
  launchLikeTheProgram();
  const auto files = static_cast<std::size_t>(state.range(0));
  constexpr int kSeconds = 60;
  for (auto _ : state) {
    ScaleWorld world;
    if (!world.start()) {
      state.SkipWithError("the fake service did not start");
      break;
    }
    const auto cpu = world.idle(files, kSeconds, state);
    state.SetIterationTime(kSeconds);
    state.counters["files"] = static_cast<double>(files);
    state.counters["settle_cpu_s"] = cpu.settle;
    state.counters["settle_cpu_pct"] = 100.0 * cpu.settle / kSeconds;
    state.counters["idle_cpu_s"] = cpu.steady;
    state.counters["idle_cpu_pct"] = 100.0 * cpu.steady / kSeconds;
    state.counters["peak_rss_MiB"] = static_cast<double>(peakRssKiB()) / 1024.0;
    world.stop();
  }
}

}  // namespace

BENCHMARK(BM_FirstSyncDown)->Arg(2000)->Arg(10000)->Arg(46810)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FirstSyncUp)->Arg(2000)->Arg(10000)->Arg(46810)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PeerTreeSyncDown)->Arg(500)->Arg(2000)->Arg(10000)->Arg(46810)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PeerTreeSyncUp)->Arg(500)->Arg(2000)->Arg(10000)->Arg(46810)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleCost)->Arg(2000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  // Started again as the fake service: no benchmark runs in this process.
  if (argc == 2 && std::strcmp(argv[1], kServeFlag) == 0) return serveFake();
  // The peer's tree written into a folder, for the side-by-side script.
  if (argc == 4 && std::strcmp(argv[1], kWriteFlag) == 0) {
    return writeTree(makePeerTree(std::strtoull(argv[3], nullptr, 10)), argv[2]) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
