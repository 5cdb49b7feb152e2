// The own-write list of a busy sync: a first sync up settles every file it
// sent when the change feed reports it, and each such file stays in the list
// for the keeping time (31 s), some ten thousand files at a time. The paths
// are those of a deep library: 23 folders on average, 11 files a folder.
//
// BM_CopyListHeld: the heap the list holds per entry (held_bytes_per_entry,
// taken from the allocator's own count) with `range(0)` entries.
// BM_CopyListLookup: one look-up of an own write, as each file event does.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sync/local/CopyList.h"

namespace {

constexpr std::size_t kFilesPerFolder = 11;
constexpr int kDepth = 23;

// `count` file paths, kFilesPerFolder to a folder, each folder kDepth deep.
std::vector<std::string> deepPaths(std::size_t count) {
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t folder = i / kFilesPerFolder;
    std::string path;
    for (int level = 0; level < kDepth; ++level) {
      path += "d" + std::to_string((folder * 7 + static_cast<std::size_t>(level) * 13) % 97) + "/";
    }
    path += "f" + std::to_string(folder) + "_" + std::to_string(i) + ".bin";
    paths.push_back(std::move(path));
  }
  return paths;
}

void BM_CopyListHeld(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<std::string> paths = deepPaths(count);
  double perEntry = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    auto list = std::make_unique<nb::CopyList>();
    for (std::size_t i = 0; i < count; ++i) list->set_add_filelistinfo(paths[i], i, 1'700'000'000);
    const std::size_t after = mallinfo2().uordblks;
    perEntry = static_cast<double>(after - before) / static_cast<double>(count);
    benchmark::DoNotOptimize(list.get());
  }
  state.counters["held_bytes_per_entry"] = perEntry;
}

void BM_CopyListLookup(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<std::string> paths = deepPaths(count);
  nb::CopyList list;
  for (std::size_t i = 0; i < count; ++i) list.set_add_filelistinfo(paths[i], i, 1'700'000'000);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list.isOwnWrite(paths[i], i, 1'700'000'000));
    i = i + 1 == count ? 0 : i + 1;
  }
}

}  // namespace

BENCHMARK(BM_CopyListHeld)->Arg(13000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyListLookup)->Arg(13000);

BENCHMARK_MAIN();
