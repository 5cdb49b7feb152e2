#include "sync/local/MoveLists.h"

#include <algorithm>

namespace nb {

bool MoveLists::check_movelist(const std::string& path) const {
  const auto isOld = [&](const movefile_stx& entry) { return entry.oldpath == path; };
  return std::any_of(renamelist.begin(), renamelist.end(), isOld) ||
         std::any_of(removelist.begin(), removelist.end(), isOld);
}

bool MoveLists::leftByPendingMove(const std::string& path) const {
  const auto holds = [&](const movefile_stx& entry) {
    const std::string& old = entry.oldpath;
    if (old.empty()) return false;
    if (path == old) return true;
    const std::string folder = old.back() == '/' ? old : old + "/";
    return path.starts_with(folder);
  };
  return std::any_of(renamelist.begin(), renamelist.end(), holds) ||
         std::any_of(removelist.begin(), removelist.end(), holds);
}

}  // namespace nb
