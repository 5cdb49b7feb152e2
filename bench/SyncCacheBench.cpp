// The content cache's cipher paths on a 1 GiB file: writing an entry
// (copyEncrypt), reading it back with its SHA-1 check (copyDecrypt), next to
// a plain file copy of the same file, and, in the same run, the bounds they
// are measured against: OpenSSL's RC4 alone over 1 GiB in memory (for
// copyEncrypt) and RC4 followed by SHA-1 (for copyDecrypt). The cache itself
// refuses files of 100 MiB and more; the size here shows the streaming rate.
// Rates are of wall time, and CPU time is the whole process's: the cache
// reads and writes on a thread of its own. The files go to $TMPDIR (a tmpfs
// there leaves the disk out of the figures).

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "stores/cache/Rc4.h"
#include "stores/cache/SyncCache.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileSize = std::size_t{1} << 30;

class CacheFiles {
 public:
  CacheFiles() {
    std::string templ = (fs::temp_directory_path() / "nbcachebench-XXXXXX").string();
    dir_ = mkdtemp(templ.data()) != nullptr ? templ : fs::temp_directory_path().string();
    user_ = std::make_unique<nb::UserData>(nb::UserData::Options{dir_, "bench", {}});
    catalogue_.setPath(dir_ + "/vemountex3.db");
    cache = std::make_unique<nb::SyncCache>(*user_, catalogue_);
    cache->setPath(dir_ + "/cache");
    // Incompressible content: one random MiB repeated.
    std::mt19937 random(1);
    std::string chunk(1 << 20, '\0');
    for (auto& c : chunk) c = static_cast<char>(random());
    std::ofstream out(source(), std::ios::binary);
    for (std::size_t n = 0; n < kFileSize / chunk.size(); ++n) out << chunk;
    out.close();
    hash = nb::Util::getfilehash(source()).value_or("");
    entry = dir_ + "/cache/" + hash.substr(0, 2) + "/" + hash;
    nb::Util::createfolder(dir_ + "/cache/" + hash.substr(0, 2));
    cache->copyEncrypt(source(), entry);
  }
  ~CacheFiles() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string source() const { return dir_ + "/source.bin"; }
  std::string target() const { return dir_ + "/target.bin"; }

  std::unique_ptr<nb::SyncCache> cache;
  std::string hash;
  std::string entry;

 private:
  std::string dir_;
  std::unique_ptr<nb::UserData> user_;
  nb::Mountsdb catalogue_;
};

CacheFiles& files() {
  static CacheFiles made;
  return made;
}

// A new file each time, as a cache entry is: freeing the last run's 1 GiB
// is not the copy's work.
void removeTarget(benchmark::State& state, CacheFiles& f) {
  state.PauseTiming();
  std::error_code ignored;
  fs::remove(f.target(), ignored);
  state.ResumeTiming();
}

void BM_CopyEncrypt(benchmark::State& state) {
  auto& f = files();
  for (auto _ : state) {
    removeTarget(state, f);
    benchmark::DoNotOptimize(f.cache->copyEncrypt(f.source(), f.target()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_CopyDecrypt(benchmark::State& state) {
  auto& f = files();
  for (auto _ : state) {
    removeTarget(state, f);
    if (!f.cache->copyDecrypt(f.entry, f.target())) state.SkipWithError("read-back failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_PlainCopy(benchmark::State& state) {
  auto& f = files();
  for (auto _ : state) {
    removeTarget(state, f);
    benchmark::DoNotOptimize(nb::Util::copyfile(f.source(), f.target()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// The cache's pieces are 256 KiB; the bounds run over the same pieces.
void rc4Bound(benchmark::State& state, bool sha1) {
  std::mt19937 random(2);
  std::string chunk(256 << 10, '\0');
  for (auto& c : chunk) c = static_cast<char>(random());
  for (auto _ : state) {
    nb::Rc4 cipher("065a1a71e20a812293ef9a9b0493af098ca094de");
    if (!cipher.usesOpenSsl()) state.SkipWithError("no legacy provider");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(digest.get(), EVP_sha1(), nullptr);
    for (std::size_t n = 0; n < kFileSize / chunk.size(); ++n) {
      cipher.process(chunk.data(), chunk.size());
      if (sha1) EVP_DigestUpdate(digest.get(), chunk.data(), chunk.size());
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), out, &length);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_OpenSslRc4(benchmark::State& state) { rc4Bound(state, false); }
void BM_OpenSslRc4ThenSha1(benchmark::State& state) { rc4Bound(state, true); }

BENCHMARK(BM_CopyEncrypt)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_CopyDecrypt)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_OpenSslRc4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_OpenSslRc4ThenSha1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
