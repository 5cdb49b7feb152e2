#include "sync/local/MountPoints.h"

#include <sys/stat.h>

#include <utility>

#include "foundation/text/StringHelpers.h"
#include "platform/Log.h"

namespace nb {

MountPoints::MountPoints()
    : deviceOf_([](const std::string& path) -> std::optional<uint64_t> {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
        return static_cast<uint64_t>(st.st_dev);
      }) {}

bool MountPoints::unmounted(const std::string& folder) {
  const std::optional<uint64_t> here = deviceOf_(folder);
  const std::optional<uint64_t> above = deviceOf_(getParent(folder));
  if (here && above && *here != *above) {
    mounted_.insert(folder);
    absent_.erase(folder);
    return false;
  }
  if (!mounted_.contains(folder)) return false;
  if (absent_.insert(folder).second) {
    NBLOG_WARN("{} is not mounted; nothing under it is taken as deleted until it is back", folder);
  }
  return true;
}

}  // namespace nb
