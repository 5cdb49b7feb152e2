#pragma once
// One file-system event as the folder watchers hand it out: the sync
// engine's folder watcher and the watcher of files opened for editing both
// deliver batches of these.

#include <cstdint>
#include <optional>
#include <string>

namespace nb::platform {

// What a watcher saw of a regular file when it read an event about it.
struct SeenFile {
  uint64_t size = 0;
  int64_t modifiedNs = 0;  // modification time, nanoseconds since 1970
  uint64_t inode = 0;
  uint64_t device = 0;
};

struct HandlerItem {
  std::string path;     // absolute path of the item, never with a trailing "/"
  int64_t type = 0;     // 0 file, 1 folder, 2 symbolic link
  // Grows over time. The two halves of one move are the only neighbours
  // (old path n, new path n + 1); every other event is a multiple of 4 apart.
  int64_t itemid = 0;
  bool bCreate = false;
  bool bRemove = false;
  bool bRename = false;  // one half of a rename or move
  bool bModify = false;
  // Listed in a new folder when its watch was placed, with no event of its
  // own in the batch (no other flag is set): it may have arrived before the
  // watch, so that no event ever tells of it.
  bool bFound = false;
  // Set by the batch decoding when the item was taken as the new half of a
  // rename; false as delivered.
  bool bUse = false;
  // The file at `path` as the watcher saw it when it read the item's last
  // event (it looks at each item for its kind anyway); unset when no
  // regular file stood there. A reader can tell an event about a state of
  // the file it knows from a change without looking again: any change made
  // after that look comes as an event of its own.
  std::optional<SeenFile> seen;
};

}  // namespace nb::platform
