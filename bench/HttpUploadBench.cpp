// Uploads 1 GiB through a storage-server session (10 MiB pieces, each a
// synchronous PUT with its range and CRC-32) to the loopback fake storage
// server, and the same file with `curl -T` to a PUT endpoint of the same
// server in the same run, for comparison. Both report bytes per second.
// The server takes both bodies as they arrive into a CRC-32 and a running
// SHA-1 (never whole in memory); the session's are checked, so a wrong byte
// fails the run. Each also reports the client's CPU seconds per GiB
// (client_cpu_s): curl's process, or this process less the server's threads;
// and the server's CPU seconds per GiB (server_cpu_s). The server's thread
// is what sets the pace on two cores: a client that keeps it busy for less
// of the run than curl does shows as a server_cpu_s alike but a longer time.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "api/session/UserData.h"
#include "foundation/text/Crc32.h"
#include "foundation/util/UtilFiles.h"
#include "support/FakeDrive.h"
#include "support/FakeService.h"
#include "support/FakeStorageServer.h"
#include "transfer/engine/TransferTask.h"
#include "transfer/upload/UploadPeer.h"

namespace {

constexpr std::uint64_t kBytes = 1ull << 30;
constexpr std::int64_t kMountId = 7;

class BenchTask final : public nb::TransferTask {
 public:
  using TransferTask::TransferTask;
  void run() override {}
};

struct World {
  World() {
    char templ[] = "/tmp/nbuploadbench.XXXXXX";
    root = mkdtemp(templ);
    setenv("HOME", root.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                             "XDG_CACHE_HOME"}) {
      setenv(name, (root / name).c_str(), 1);
    }
    drive = std::make_unique<nb::test::FakeDrive>(api);
    storage = &drive->addStorageServer();
    storage->setDigestOnly(true);
    storage->setPieceLength(0);
    storage->service().setRecordBodies(false);
    // curl's upload gets the same server work per byte as a piece: taken
    // as it arrives into a CRC-32 (the same fast one as a piece's) and a
    // running SHA-1.
    storage->service().onStream(
        "/sink",
        [](const nb::test::FakeCall&, const nb::test::FakeBodyReader& read) {
          std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                         &EVP_MD_CTX_free);
          EVP_DigestInit_ex(digest.get(), EVP_sha1(), nullptr);
          std::uint32_t crc = 0;
          const bool whole = read([&](std::string_view piece) {
            crc = nb::crc32Update(crc, piece);
            return EVP_DigestUpdate(digest.get(), piece.data(), piece.size()) == 1;
          });
          benchmark::DoNotOptimize(crc);
          unsigned char out[EVP_MAX_MD_SIZE];
          unsigned int length = 0;
          EVP_DigestFinal_ex(digest.get(), out, &length);
          return nb::test::FakeReply::text(whole ? "ok" : "short", whole ? 200 : 400);
        },
        nb::test::kOpenEndpoint);
    const auto& user = drive->addUser(nb::test::FakeUser{.memberId = 5});
    nb::UserData::shareUserData().setUserToken(drive->signIn(user));
    drive->addLibrary(nb::test::FakeLibrary{.mountId = kMountId});

    file = root / "big.bin";
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 random(1);
    std::string block(1 << 20, '\0');
    for (char& byte : block) byte = static_cast<char>(random() & 0xFF);
    for (std::uint64_t written = 0; written < kBytes; written += block.size()) {
      block[0] = static_cast<char>(written >> 20);  // no two blocks alike
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    // Written back now rather than by the kernel's flusher in the middle of
    // whichever benchmark runs when the dirty pages expire.
    if (const int fd = ::open(file.c_str(), O_RDONLY); fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    filehash = nb::Util::getfilehash(file.string()).value_or("");
  }
  ~World() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::filesystem::path root;
  nb::test::FakeService api;
  std::unique_ptr<nb::test::FakeDrive> drive;
  nb::test::FakeStorageServer* storage = nullptr;
  std::filesystem::path file;
  std::string filehash;
};

double secondsOf(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpuSecondsOf(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
}

// CPU seconds of every live thread of this process but the caller's, by
// thread id.
std::map<pid_t, double> otherThreadsCpu() {
  std::map<pid_t, double> seconds;
  const pid_t self = gettid();
  const auto tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const pid_t id = static_cast<pid_t>(std::strtol(task.path().filename().c_str(), nullptr, 10));
    if (id == self) continue;
    std::ifstream in(task.path() / "stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state, then fields 4..13, then utime and stime.
    std::istringstream rest(line.substr(close + 1));
    std::string skipped;
    for (int field = 3; field <= 13; ++field) rest >> skipped;
    long user = 0;
    long system = 0;
    rest >> user >> system;
    seconds[id] = static_cast<double>(user + system) / tick;
  }
  return seconds;
}

// The client's CPU time over a stretch of this process: all of it but what
// the threads alive at its end spent in it. Those are the servers' (and the
// idle network thread's); the piece reader's threads have ended by then.
class ClientCpu {
 public:
  ClientCpu() : process_(cpuSecondsOf(RUSAGE_SELF)), threads_(otherThreadsCpu()) {}
  double seconds() const {
    double spent = cpuSecondsOf(RUSAGE_SELF) - process_;
    for (const auto& [id, now] : otherThreadsCpu()) {
      const auto before = threads_.find(id);
      spent -= now - (before == threads_.end() ? 0.0 : before->second);
    }
    return spent;
  }

 private:
  double process_;
  std::map<pid_t, double> threads_;
};

// The world lives to the end (its servers' threads outlive the benchmarks),
// but its gigabyte of files goes with the process.
World& world() {
  static World* const instance = [] {
    auto* const made = new World();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(world().root, ignored);
    });
    return made;
  }();
  return *instance;
}

void BM_UploadSession(benchmark::State& state) {
  World& w = world();
  int round = 0;
  double cpu = 0;
  double server = 0;
  for (auto _ : state) {
    const double process = cpuSecondsOf(RUSAGE_SELF);
    const ClientCpu client;
    const std::string pathhash = "bench" + std::to_string(++round);
    w.drive->addPending(nb::test::FakePendingUpload{pathhash, kMountId, "big.bin", w.filehash,
                                                    kBytes});
    nb::TransTaskItem item;
    item.nIndex = round;
    item.nMountid = kMountId;
    item.strWebpath = "big.bin";
    item.strTemppath = w.file.string();
    item.ullFilesize = kBytes;
    item.strFilehash = w.filehash;
    item.strPathhash = pathhash;
    item.strStoragePoint = w.storage->storagePoint();
    BenchTask task(item);
    nb::UploadEnvironment environment;
    environment.addSpeed = [](std::uint64_t) {};
    environment.sendCallback = [](const nb::TransTaskItem&) {};
    environment.syncManager = [](std::int64_t) { return nullptr; };
    nb::UploadPeer peer(task, environment.resolved());
    peer.SetUrl(w.storage->baseUrl());
    peer.Run();
    if (!peer.bFinish()) state.SkipWithError("upload failed");
    const double spent = client.seconds();
    cpu += spent;
    server += cpuSecondsOf(RUSAGE_SELF) - process - spent;
  }
  state.counters["client_cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["server_cpu_s"] = server / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_CurlUploadFile(benchmark::State& state) {
  World& w = world();
  const std::string command =
      "curl -s -f -o /dev/null -T " + w.file.string() + " " + w.storage->baseUrl() + "/sink";
  const double before = cpuSecondsOf(RUSAGE_CHILDREN);
  const double server = cpuSecondsOf(RUSAGE_SELF);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.counters["client_cpu_s"] =
      (cpuSecondsOf(RUSAGE_CHILDREN) - before) / static_cast<double>(state.iterations());
  state.counters["server_cpu_s"] =
      (cpuSecondsOf(RUSAGE_SELF) - server) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_UploadSession)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlUploadFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
