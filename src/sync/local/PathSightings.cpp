/*
 * Both methods split and join a path the same way, so a look-up builds the very key that insert
 * stored.
 */
#include "sync/local/PathSightings.h"

#include "sync/local/FolderKey.h"

namespace nb {

void PathSightings::insert(std::string_view path) {
  const auto [folder, name] = folderkey::split(path);
  auto found = folders_.find(folder);
  if (found == folders_.end()) {
    // The size is read before the emplace, so numbers run 0, 1, 2; with no erasing, none repeats.
    found = folders_.emplace(std::string(folder), static_cast<std::uint32_t>(folders_.size())).first;
  }
  entries_.insert(folderkey::join(found->second, name));
}

bool PathSightings::contains(std::string_view path) const {
  const auto [folder, name] = folderkey::split(path);
  const auto found = folders_.find(folder);
  return found != folders_.end() && entries_.contains(folderkey::join(found->second, name));
}

}  // namespace nb
