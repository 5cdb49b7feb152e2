// Mapping paths that are not on disk yet into one local folder, as a
// download of a large folder does: each name is looked up among the
// folder's entries for a twin spelled in another letter case. The time per
// path must not grow with the folder's size, whether the folder is left
// alone or gains a file between two look-ups. A tree of more folders than
// the look-ups keep listings of, its files mapped in no order of folder (as
// a deep tree comes down), makes room for nearly every path: that must not
// cost a walk over every kept listing. A first sync maps every file of a
// deep tree before any of its folders is made: the look for the deepest
// folder there must not cost much more per path as the tree gets deeper.

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "sync/links/CaseTwins.h"

namespace {

namespace fs = std::filesystem;

std::string nameOf(const char* prefix, int64_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%06lld.txt", prefix, static_cast<long long>(i));
  return name;
}

// A folder holding `count` files "File000000.txt"..., left alone for a while
// (its time set a minute back), as a folder is between two syncs.
class Folder {
 public:
  explicit Folder(int64_t count) {
    std::string templ = (fs::temp_directory_path() / "nbtwinsbench-XXXXXX").string();
    root_ = mkdtemp(templ.data()) != nullptr ? templ : fs::temp_directory_path().string();
    for (int64_t i = 0; i < count; ++i) add(nameOf("File", i));
    struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
    ::utimensat(AT_FDCWD, root_.c_str(), times, 0);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  void add(const std::string& name) const { touch(root_ + "/" + name); }
  static void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }

 private:
  std::string root_;
};

// Every file of the folder mapped once under the server's spelling
// ("file000000.txt"), which is not on disk: each finds its twin.
void BM_MapEveryFileOfOneFolder(benchmark::State& state) {
  const int64_t count = state.range(0);
  const Folder folder(count);
  std::vector<std::string> paths;
  for (int64_t i = 0; i < count; ++i) paths.push_back(folder.root() + "/" + nameOf("file", i));
  for (auto _ : state) {
    for (const auto& path : paths) benchmark::DoNotOptimize(nb::resolveCaseTwins(folder.root(), path));
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetComplexityN(count);
}
BENCHMARK(BM_MapEveryFileOfOneFolder)
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A first download into an empty folder: each file's path is mapped (no
// twin on disk), then the file is written, so the folder has changed
// before every look-up. Only the mapping is timed.
void BM_MapEachFileOfAGrowingFolder(benchmark::State& state) {
  const int64_t count = state.range(0);
  std::vector<std::string> names;
  for (int64_t i = 0; i < count; ++i) names.push_back(nameOf("file", i));
  for (auto _ : state) {
    state.PauseTiming();
    {
      const Folder folder(0);
      for (const auto& name : names) {
        const std::string path = folder.root() + "/" + name;
        state.ResumeTiming();
        benchmark::DoNotOptimize(nb::resolveCaseTwins(folder.root(), path));
        state.PauseTiming();
        folder.add(name);
      }
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetComplexityN(count);
}
BENCHMARK(BM_MapEachFileOfAGrowingFolder)
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// `folders` small folders of a few files each; one file per folder mapped
// under a name not on disk, the folders taken in a shuffled order. Every
// folder's names are kept while a tree comes down, so the heap they hold
// is reported too.
void BM_MapAcrossManyFolders(benchmark::State& state) {
  const int64_t folders = state.range(0);
  const Folder top(0);
  std::vector<std::string> paths;
  for (int64_t f = 0; f < folders; ++f) {
    const std::string folder = top.root() + "/" + nameOf("d", f);
    fs::create_directory(folder);
    for (int i = 0; i < 4; ++i) Folder::touch(folder + "/" + nameOf("File", i));
    paths.push_back(folder + "/" + nameOf("new", f));
  }
  std::shuffle(paths.begin(), paths.end(), std::mt19937(7));
  // A first look-up lets go of the listings of an earlier run's folders,
  // gone now; the first round, untimed, is the one that keeps new ones.
  benchmark::DoNotOptimize(nb::resolveCaseTwins(top.root(), top.root() + "/none"));
  const size_t heapBefore = ::mallinfo2().uordblks;
  for (const auto& path : paths) benchmark::DoNotOptimize(nb::resolveCaseTwins(top.root(), path));
  const double keptBytes = static_cast<double>(::mallinfo2().uordblks - heapBefore);
  for (auto _ : state) {
    for (const auto& path : paths) benchmark::DoNotOptimize(nb::resolveCaseTwins(top.root(), path));
  }
  state.SetItemsProcessed(state.iterations() * folders);
  state.counters["kept_heap_KiB"] = keptBytes / 1024.0;
}
BENCHMARK(BM_MapAcrossManyFolders)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// 1,000 files, each `depth` folders below the top, in folders none of which
// is made yet; only the top folder stands.
void BM_MapDeepPathsNotMadeYet(benchmark::State& state) {
  const int64_t depth = state.range(0);
  const Folder top(0);
  std::vector<std::string> paths;
  for (int64_t f = 0; f < 1000; ++f) {
    std::string path = top.root();
    for (int64_t level = 0; level < depth; ++level) path += "/" + nameOf("Dir", (f + level) % 7);
    paths.push_back(path + "/" + nameOf("File", f));
  }
  for (auto _ : state) {
    for (const auto& path : paths) benchmark::DoNotOptimize(nb::resolveCaseTwins(top.root(), path));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}
BENCHMARK(BM_MapDeepPathsNotMadeYet)->Arg(4)->Arg(24)->Arg(45)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
