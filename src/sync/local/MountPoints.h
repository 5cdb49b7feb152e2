#pragma once
// Folders below a linked folder that are mount points: another file system
// than their parent's, or the linked folder itself when it is one.
// Unmounted, such a folder is empty (or gone), and every in-sync row under
// it would read as deleted here and be deleted on the server; so the
// folders seen mounted are remembered in the library's sync store, and one
// found unmounted later, in this run or after a restart (a disk or a share
// not mounted yet), stands for its rows as they were until it is back.
//
// Not thread-safe: the manager calls it under controllock.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace nb {

class Syncdb;

class MountPoints {
 public:
  // The device of the item at a path, without following a link; nothing
  // when it cannot be read.
  using DeviceOf = std::function<std::optional<uint64_t>(const std::string&)>;

  MountPoints();

  // Whether the local folder is a remembered mount point that is not
  // mounted now: missing, or on its parent's device (logged once per
  // absence). A folder found mounted is remembered in `store`.
  bool unmounted(Syncdb& store, const std::string& folder);
  // unmounted, for the folder or any remembered mount point above it: where
  // a pass that marks the rows below a folder starts.
  bool unmountedAtOrAbove(Syncdb& store, const std::string& folder);

  // The local folder `from` was renamed or moved to `to`, here or by the
  // engine following the server: what is remembered at or below it goes
  // along. Left at the old path only, a disk there read as a folder
  // emptied here once unmounted, and all it held was deleted on the server.
  static void moved(Syncdb& store, const std::string& from, const std::string& to);

  // Tests replace how devices are read.
  void setDeviceOf(DeviceOf deviceOf) { deviceOf_ = std::move(deviceOf); }

 private:
  bool mountedNow(const std::string& folder) const;
  void noteAbsent(const std::string& folder);

  DeviceOf deviceOf_;
  std::set<std::string> absent_;  // logged as unmounted since last seen
};

}  // namespace nb
