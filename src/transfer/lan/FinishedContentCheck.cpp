/*
 * Answers whether a file on disk still holds the wanted content, from a table of digests keyed by
 * path, size and modification time. A lookup that misses hands the runner one hashing job per path
 * and answers no; the job fills the table, so a later question can get its yes. Both sides share
 * the table under one mutex, which is not held while a file is read.
 */
#include "transfer/lan/FinishedContentCheck.h"

#include "foundation/text/StringHelpers.h"
#include "platform/Log.h"

namespace nb::lan {

FinishedContentCheck::FinishedContentCheck(Runner runner) : runner_(std::move(runner)) {
  if (runner_) return;
  own_ = std::make_unique<platform::OperationQueue>(1);
  runner_ = [queue = own_.get()](std::function<void()> job) { queue->addOperation(std::move(job)); };
}

FinishedContentCheck::Key FinishedContentCheck::keyOf(const std::string& path,
                                                      const struct stat& info) {
  return {path, static_cast<std::uint64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::string FinishedContentCheck::verifiedPath(const std::optional<FinishedDownload>& row,
                                               const std::string& filehash) {
  struct stat info {};
  if (!row || row->path.empty() || ::stat(row->path.c_str(), &info) != 0) return {};
  return holds(*row, info, filehash) ? row->path : std::string();
}

bool FinishedContentCheck::holds(const FinishedDownload& row, const struct stat& info,
                                 const std::string& filehash) {
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != row.filesize) {
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    const auto it = digests_.find(keyOf(row.path, info));
    if (it != digests_.end()) return it->second == filehash;
    if (!pending_.insert(row.path).second) return false;
  }
  // Called with the lock released: work() takes the same non-recursive mutex, so a runner that ran
  // the job at once would deadlock.
  runner_([this, path = row.path] { work(path); });
  return false;
}

void FinishedContentCheck::work(const std::string& path) {
  // The file may change while it is read: a digest counts only for the
  // size and time it had both before and after.
  struct stat before {};
  struct stat after {};
  std::optional<std::string> digest;
  if (::stat(path.c_str(), &before) == 0) digest = FileMD5HashCreateWithPath(path);
  const bool steady = digest && ::stat(path.c_str(), &after) == 0 &&
                      keyOf(path, before) == keyOf(path, after);
  std::lock_guard lock(mutex_);
  // Erased on failure too, or the path could never be queued again.
  pending_.erase(path);
  if (!steady) return;
  // At 4096 entries the whole table goes; a file asked about later is hashed again.
  if (digests_.size() >= kRemembered) digests_.clear();
  digests_[keyOf(path, before)] = *digest;
}

}  // namespace nb::lan
