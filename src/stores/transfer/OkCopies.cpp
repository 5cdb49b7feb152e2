/*
 * Finds verified copies by entry name and deletes those no unfinished download needs. The folder
 * sweep turns names into hashes and hands each to the single-copy check, which rebuilds the path
 * and asks the store.
 */
#include "stores/transfer/OkCopies.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/util/UtilFiles.h"
#include "stores/cache/SyncCache.h"
#include "stores/transfer/TransPortDB.h"

namespace nb {

namespace {

constexpr std::string_view kPrefix = "down_";
constexpr std::string_view kSuffix = "_ok";

}  // namespace

std::string okCopyHash(const std::string& name) {
  // "down_ok" passes both affix tests because they overlap, but its 7 characters minus 5 and 3
  // would wrap the unsigned length below.
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return "";
  }
  const std::string hash =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  return isContentHash(hash) ? hash : "";
}

void dropUnneededOkCopy(TransPortDB& store, const std::string& transCache,
                        const std::string& filehash) {
  // An unchecked `filehash` would become part of the path to delete.
  if (transCache.empty() || !isContentHash(filehash)) return;
  const std::string copy = transCache + "/" + std::string(kPrefix) + filehash + std::string(kSuffix);
  if (!Util::existfile(copy) || !store.Get_DownloadsByHash(filehash).empty()) return;
  Util::deletefile(copy);
}

void dropUnneededOkCopies(TransPortDB& store, const std::string& transCache) {
  std::error_code error;
  if (transCache.empty() || !std::filesystem::is_directory(transCache, error)) return;
  // Hashes are gathered first, since deleting entries during directory iteration leaves
  // unspecified what the iterator still yields.
  std::vector<std::string> hashes;
  for (const auto& entry : std::filesystem::directory_iterator(transCache, error)) {
    const std::string hash = okCopyHash(entry.path().filename().string());
    if (!hash.empty()) hashes.push_back(hash);
  }
  for (const std::string& hash : hashes) dropUnneededOkCopy(store, transCache, hash);
}

}  // namespace nb
