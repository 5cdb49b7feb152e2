#pragma once
// Whether the file of a finished download still holds the content its row
// names. The row outlives the file's content: the user may edit a
// downloaded file at will, and a sync download writes its row before the
// file is in place, so neither the row nor a modification time vouches for
// the bytes. Only the file's size and SHA-1 do.
//
// The SHA-1 is worked out away from the caller (a file may be gigabytes and
// the callers are the LAN threads) and remembered per (path, size,
// modification time). A question whose answer is not known yet answers no
// and starts the work, so the next question knows.
//
// Thread-safety: every member may be called from any thread.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "platform/OperationQueue.h"
#include "transfer/lan/LanContent.h"

namespace nb::lan {

class FinishedContentCheck {
 public:
  // Runs a job on some thread other than the caller's.
  using Runner = std::function<void(std::function<void()>)>;

  // Empty `runner`: a thread of this object's own, one file at a time.
  explicit FinishedContentCheck(Runner runner = {});
  FinishedContentCheck(const FinishedContentCheck&) = delete;
  FinishedContentCheck& operator=(const FinishedContentCheck&) = delete;

  // The row's path when its file holds `filehash` in the row's size; ""
  // otherwise, and while that is not known yet.
  std::string verifiedPath(const std::optional<FinishedDownload>& row, const std::string& filehash);
  // The same for a file already open, as fstat describes it: the server
  // checks the very file it would send.
  bool holds(const FinishedDownload& row, const struct stat& info, const std::string& filehash);

 private:
  using Key = std::tuple<std::string, std::uint64_t, std::int64_t>;  // path, size, mtime ns
  static Key keyOf(const std::string& path, const struct stat& info);
  void work(const std::string& path);

  // So that a user's renames and edits over months do not grow it for good.
  static constexpr std::size_t kRemembered = 4096;

  std::mutex mutex_;
  std::map<Key, std::string> digests_;  // guarded by mutex_
  std::set<std::string> pending_;      // guarded by mutex_: paths queued or hashing

  // Last: its jobs use everything above.
  std::unique_ptr<platform::OperationQueue> own_;
  Runner runner_;
};

}  // namespace nb::lan
