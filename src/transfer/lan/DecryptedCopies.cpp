/*
 * Hands out deciphered copies of cached files, made in the background and shared between
 * connections by content hash. `acquire` answers at once: with a live copy, with a waiting state
 * while a job runs, or with the default outcome when there is none to be had. A finished job parks
 * its result and calls `ready_`; a pass opened by `beginPass` and closed by `endOfPass` then
 * offers it to the waiting connections. One mutex guards the maps and sets that callers and jobs
 * share, and the size budget covers live copies and running jobs together.
 */
#include "transfer/lan/DecryptedCopies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Log.h"

namespace nb::lan {

DecryptedCopies::DecryptedCopies(LanContent& content, std::function<void()> ready,
                                 std::uint64_t budget)
    : content_(content), ready_(std::move(ready)), budget_(budget) {}

DecryptedCopies::~DecryptedCopies() { queue_.cancelAllOperations(); }

DecryptedCopies::Outcome DecryptedCopies::acquire(const std::string& filehash,
                                                  const std::string& entry) {
  std::error_code error;
  const std::uint64_t estimate = std::filesystem::file_size(entry, error);
  {
    std::lock_guard lock(mutex_);
    if (const auto it = copies_.find(filehash); it != copies_.end()) {
      // The map does not own the copies, so an entry can outlive its copy; such an entry is
      // removed and the lookup goes on as if it had not been there.
      if (auto copy = it->second.lock()) return {State::kReady, std::move(copy)};
      copies_.erase(it);
    }
    if (failed_.contains(filehash) || refused_.contains(filehash)) return {};
    if (pending_.contains(filehash)) return {State::kWaiting, nullptr};
    // Tested after the lookups, so a live copy is still served when the cached file is gone. It
    // must come before the sums, as a failed `file_size` gives the largest possible value.
    if (error) return {};
    std::uint64_t inUse = 0;
    for (auto it = copies_.begin(); it != copies_.end();) {
      if (const auto copy = it->second.lock()) {
        inUse += copy->size;
        ++it;
      } else {
        it = copies_.erase(it);
      }
    }
    // Running jobs count with their estimates, so several requests in a row cannot overbook the
    // budget. With a budget of 100, a live copy of 60 and a running job of 30, a request for 20 is
    // refused and one for 10 is accepted.
    for (const auto& [hash, size] : pending_) inUse += size;
    if (inUse + estimate > budget_) {
      NBLOG_WARN("LAN server: no room to decipher {} now ({} bytes in use)", filehash, inUse);
      return {};
    }
    // Entered under the same lock as the check, so a second request for this hash waits for the
    // job instead of starting another.
    pending_[filehash] = estimate;
  }
  const std::string target = content_.decryptFolder() + "/file_" + filehash + "_lan" +
                             std::to_string(++nextName_);
  queue_.addOperation([this, filehash, entry, target] {
    std::shared_ptr<Copy> copy;
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), made);
    if (content_.decryptCache(entry, target)) {
      // The open descriptor keeps the content readable after the name is unlinked below, and the
      // space is freed when the last holder closes it.
      platform::UniqueFd file(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
      struct stat info {};
      if (file.ok() && ::fstat(file.get(), &info) == 0) {
        copy = std::make_shared<Copy>(Copy{std::move(file), static_cast<std::uint64_t>(info.st_size)});
      }
    } else {
      NBLOG_WARN("LAN server: the cached copy of {} could not be deciphered", filehash);
    }
    ::unlink(target.c_str());
    {
      std::lock_guard lock(mutex_);
      pending_.erase(filehash);
      if (copy) {
        // Held by the map until the first waiting connection takes it.
        parked_[filehash] = copy;
        copies_[filehash] = copy;
      } else {
        failed_.insert(filehash);
      }
    }
    // Called after the lock is released and the result is in place, so the callback may call
    // `acquire` itself.
    if (ready_) ready_();
  });
  return {State::kWaiting, nullptr};
}

void DecryptedCopies::beginPass() {
  std::lock_guard lock(mutex_);
  // Results that arrive during a pass stay in `parked_` and `failed_` until the next one begins,
  // so closing the current pass cannot drop a copy before it was offered.
  offered_.merge(parked_);
  parked_.clear();
  refused_.merge(failed_);
  failed_.clear();
}

void DecryptedCopies::endOfPass() {
  std::lock_guard lock(mutex_);
  // Drops the map's own hold: a copy that no connection took is freed here, and a hash that had
  // failed may be tried again.
  offered_.clear();
  refused_.clear();
}

}  // namespace nb::lan
