/*
 * Answers the LAN code's questions about local content from the application's shared stores: the
 * sync cache, the sync centre, the transfer database and the download manager. It keeps no state
 * of its own, so each call reflects what those stores hold at that moment.
 */
#include "api/session/UserData.h"
#include "stores/cache/SyncCache.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncCenter.h"
#include "transfer/engine/Network.h"
#include "transfer/lan/LanContent.h"

namespace nb::lan {
namespace {

class SharedLanContent final : public LanContent {
 public:
  std::string cachePath(const std::string& filehash) override {
    return SyncCache::shareSyncCache().getFullPathByFileHash(filehash);
  }
  bool decryptCache(const std::string& entry, const std::string& target) override {
    return SyncCache::shareSyncCache().copyDecrypt(entry, target);
  }
  std::string decryptFolder() override { return UserData::shareUserData().getDecryptPath(); }
  std::string syncedPath(const std::string& filehash) override {
    return SyncCenter::shareSyncCenter().get_local_hash(filehash);
  }
  std::optional<FinishedDownload> finished(const std::string& filehash) override {
    const TransportItem row = TransPortDB::shareTransPortDB().Get_DownloadFinishByHash(filehash);
    // A row with an empty path stands for no finished download with this hash.
    if (row.strFullpath.empty()) return std::nullopt;
    return FinishedDownload{row.strFullpath, row.ullFilesize};
  }
  std::optional<RunningDownload> running(const std::string& filehash) override {
    DownloadManager& manager = transfer::Network::shareNetwork().dManager();
    const auto file = manager.GetDownloadInfo(filehash);
    if (!file) return std::nullopt;
    // Progress comes from a second query, so both must succeed before a result is put together
    // from them.
    const auto have = manager.GetDownloadHaveInfo(filehash);
    // The task may have ended between the two questions.
    if (!have) return std::nullopt;
    return RunningDownload{file->temppath, file->filesize, have->bHttpAble, have->bHttpStart,
                           have->have};
  }
};

}  // namespace

std::shared_ptr<LanContent> sharedLanContent() {
  // Built on the first call and then shared: every caller gets the same object, and C++ makes this
  // initialisation safe between threads.
  static const std::shared_ptr<LanContent> content = std::make_shared<SharedLanContent>();
  return content;
}

}  // namespace nb::lan
