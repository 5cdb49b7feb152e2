#pragma once
// Folders below a linked folder that are mount points: another file system
// than their parent's. Unmounted, such a folder is empty (or gone), and
// every in-sync row under it would read as deleted here and be deleted on
// the server; so the folders seen mounted are remembered, and one found
// unmounted later stands for its rows as they were until it is back.
//
// Not thread-safe: the manager calls it under controllock.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace nb {

class MountPoints {
 public:
  // The device of the item at a path, without following a link; nothing
  // when it cannot be read.
  using DeviceOf = std::function<std::optional<uint64_t>(const std::string&)>;

  MountPoints();

  // Whether the local folder is a remembered mount point that is not
  // mounted now (logged once per absence). A folder found mounted is
  // remembered.
  bool unmounted(const std::string& folder);

  // Tests replace how devices are read.
  void setDeviceOf(DeviceOf deviceOf) { deviceOf_ = std::move(deviceOf); }

 private:
  DeviceOf deviceOf_;
  std::set<std::string> mounted_;  // seen as mount points
  std::set<std::string> absent_;   // logged as unmounted since last seen
};

}  // namespace nb
