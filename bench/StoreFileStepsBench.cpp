// What the sync and the transfer store do for each file of a first sync, on
// stores that already hold a tree of the peer's shape (folders up to 45
// levels deep): the sync store's reads of a row by path and its writes of a
// file coming down, and the transfer store's record of a download and of an
// upload from queuing to finish. The argument is the number of rows already
// there, so a cost that grows with the table shows between the two sizes.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "api/models/TransportItem.h"
#include "stores/cache/SyncCache.h"
#include "stores/catalogue/Mountsdb.h"
#include "stores/syncdb/Syncdb.h"
#include "stores/syncdb/SyncdbReadingWrites.h"
#include "stores/transfer/TransPortDB.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 4000;
constexpr int kDepth = 45;

// The path of the n-th file: its folder lies up to kDepth levels deep.
std::string folderOf(int n) {
  const int folder = n % kFolders;
  std::string path = "peer";
  for (int level = 0; level <= folder % kDepth; ++level) {
    path += fmt::format("/d{}", (folder + level * 89) % kFolders);
  }
  return path;
}

std::string fileOf(int n) { return fmt::format("{}/f{}.bin", folderOf(n), n); }

std::string hashOf(int n) { return fmt::format("{:040x}", n); }

class Stores {
 public:
  explicit Stores(int rows) {
    std::string templ = (fs::temp_directory_path() / "nbbench-XXXXXX").string();
    dir_ = mkdtemp(templ.data()) != nullptr ? templ : fs::temp_directory_path().string();
    user_ = std::make_unique<nb::UserData>(nb::UserData::Options{dir_, "bench", {}});
    catalogue_.setPath(dir_ + "/vemountex3.db");
    cache_ = std::make_unique<nb::SyncCache>(*user_, catalogue_);
    transfers.setSession(*user_, *cache_);
    transfers.setPath(dir_ + "/vetransex3.db");
    sync = nb::Syncdb::initpath(dir_ + "/vesyncdbex3.db");
    nb::Syncdb::Transaction syncBatch(*sync);
    nb::TransPortDB::Transaction transferBatch(transfers);
    nb::SyncFileItem item;
    item.nStatus = 3;
    for (int n = 0; n < rows; ++n) {
      item.strWebPath = fileOf(n);
      item.strFileHash = hashOf(n);
      item.strUuidHash = hashOf(n + 1'000'000);
      item.ullFileSize = 40'000;
      sync->add_new_file(item);
      nb::TransportItem record = recordOf(n);
      record.nStatus = nb::kTransFinished;
      transfers.Add_Download(record);
      transfers.Add_Upload(record, folderOf(n));
    }
  }
  ~Stores() {
    sync.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  nb::TransportItem recordOf(int n) const {
    nb::TransportItem record;
    record.nMountid = 1;
    record.strWebpath = fileOf(n);
    record.strFullpath = dir_ + "/local/" + fileOf(n);
    record.strFilehash = hashOf(n);
    record.ullFilesize = 40'000;
    record.nStatus = nb::kTransWaiting;
    record.bSync = true;
    return record;
  }

  nb::TransPortDB transfers;
  std::unique_ptr<nb::Syncdb> sync;

 private:
  std::string dir_;
  std::unique_ptr<nb::UserData> user_;
  nb::Mountsdb catalogue_;
  std::unique_ptr<nb::SyncCache> cache_;
};

// Reads of rows that exist, spread over the table.
void BM_SyncRowReads(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Stores stores(rows);
  int n = 0;
  for (auto _ : state) {
    const std::string path = fileOf(n);
    benchmark::DoNotOptimize(stores.sync->get_single_file(path));
    benchmark::DoNotOptimize(stores.sync->getID(path));
    n = (n + 7919) % rows;
  }
}

// A file coming down, as the sync store sees it: its new row, then its
// placement.
void BM_SyncRowDown(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Stores stores(rows);
  nb::SyncFileItem item;
  item.nStatus = 2;
  int n = rows;
  for (auto _ : state) {
    item.strWebPath = fileOf(n);
    item.strFileHash = hashOf(n);
    item.strUuidHash = hashOf(n + 1'000'000);
    item.nUpID = stores.sync->getID(folderOf(n));
    const int64_t id = stores.sync->add_new_file(item);
    stores.sync->update_property(item.strWebPath, "");
    benchmark::DoNotOptimize(stores.sync->isRemovedWithParents(id, kDepth));
    stores.sync->update_finish(item.strWebPath, 1'700'000'000, 1'700'000'000);
    stores.sync->update_lasttime(item.strWebPath, 1'700'000'000);
    ++n;
  }
}

// A download's record from queuing to finish.
void BM_DownloadRecord(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Stores stores(rows);
  int n = rows;
  for (auto _ : state) {
    nb::TransportItem record = stores.recordOf(n++);
    stores.transfers.Add_Download(record);
    const auto queued = stores.transfers.Get_DownloadsByHash(record.strFilehash);
    const int64_t id = queued.empty() ? 0 : queued.front().nIndex;
    stores.transfers.Update_DownloadStartActlast(id);
    stores.transfers.Update_DownloadStat(id, 0);
    benchmark::DoNotOptimize(stores.transfers.Get_Upload(record.nMountid, record.strWebpath));
    benchmark::DoNotOptimize(stores.transfers.Get_DownloadsByHash(record.strFilehash));
    stores.transfers.Update_DownloadFinish(id);
  }
}

// An upload's record from queuing to finish.
void BM_UploadRecord(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Stores stores(rows);
  int n = rows;
  for (auto _ : state) {
    nb::TransportItem record = stores.recordOf(n);
    stores.transfers.Add_Upload(record, folderOf(n++));
    const int64_t id = stores.transfers.Get_Upload(record.nMountid, record.strWebpath).nIndex;
    benchmark::DoNotOptimize(stores.transfers.Get_Upload(id));
    stores.transfers.Update_UploadStartActlast(id);
    stores.transfers.Update_UploadFilehashAndFilesize(id, record.strFilehash, record.ullFilesize);
    benchmark::DoNotOptimize(stores.transfers.Get_Upload(id));
    stores.transfers.Update_UploadOffset(id, record.ullFilesize);
    benchmark::DoNotOptimize(stores.transfers.Get_Upload(id));
    stores.transfers.Update_UploadFinish(id);
  }
}

BENCHMARK(BM_SyncRowReads)->Arg(2000)->Arg(46810)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncRowDown)->Arg(2000)->Arg(46810)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DownloadRecord)->Arg(2000)->Arg(46810)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UploadRecord)->Arg(2000)->Arg(46810)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
