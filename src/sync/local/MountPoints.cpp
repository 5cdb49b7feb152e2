/*
 * Tells an unmounted disk from an emptied folder by comparing a folder's device number with its
 * parent's. unmounted writes a folder it finds mounted to the store, and that record is what later
 * makes a plain or missing folder count as an absent disk. absent_ only limits the logging and
 * decides no answer.
 */
#include "sync/local/MountPoints.h"

#include <sys/stat.h>

#include <utility>

#include "foundation/text/StringHelpers.h"
#include "platform/Log.h"
#include "stores/syncdb/Syncdb.h"

namespace nb {

MountPoints::MountPoints()
    : deviceOf_([](const std::string& path) -> std::optional<uint64_t> {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
        return static_cast<uint64_t>(st.st_dev);
      }) {}

bool MountPoints::mountedNow(const std::string& folder) const {
  const std::optional<uint64_t> here = deviceOf_(folder);
  const std::optional<uint64_t> above = deviceOf_(getParent(folder));
  // An unreadable device on either side gives false, so a missing folder goes on to the store
  // check in unmounted.
  return here && above && *here != *above;
}

void MountPoints::noteAbsent(const std::string& folder) {
  if (absent_.insert(folder).second) {
    NBLOG_WARN("{} is not mounted; nothing under it is taken as deleted until it is back", folder);
  }
}

bool MountPoints::unmounted(Syncdb& store, const std::string& folder) {
  const std::string path = lastremoveslash(folder);
  if (mountedNow(path)) {
    // Written each time it is seen: unlinking forgets it in the store.
    store.add_mountpoint(path);
    absent_.erase(path);
    return false;
  }
  const auto over = store.get_mountpoints_over(path);
  // Without a record the folder is an ordinary one. The test of back() relies on the store listing
  // the path itself last.
  if (over.empty() || over.back() != path) return false;
  noteAbsent(path);
  return true;
}

void MountPoints::moved(Syncdb& store, const std::string& from, const std::string& to) {
  store.move_mountpoints(lastremoveslash(from), lastremoveslash(to));
}

bool MountPoints::unmountedAtOrAbove(Syncdb& store, const std::string& folder) {
  const std::string path = lastremoveslash(folder);
  if (unmounted(store, path)) return true;
  for (const std::string& above : store.get_mountpoints_over(path)) {
    if (above == path || mountedNow(above)) continue;
    noteAbsent(above);
    return true;
  }
  return false;
}

}  // namespace nb
