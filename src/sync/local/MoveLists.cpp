#include "sync/local/MoveLists.h"

#include <algorithm>
#include <initializer_list>

namespace nb {

bool MoveLists::check_movelist(const std::string& path) const {
  const auto isOld = [&](const movefile_stx& entry) { return entry.oldpath == path; };
  return std::any_of(renamelist.begin(), renamelist.end(), isOld) ||
         std::any_of(removelist.begin(), removelist.end(), isOld);
}

void MoveLists::follow(const std::string& from, const std::string& to) {
  const auto repoint = [&](std::string& path) {
    if (path == from) {
      path = to;
    } else if (path.size() > from.size() && path.starts_with(from) && path[from.size()] == '/') {
      path = to + path.substr(from.size());
    }
  };
  for (auto* list : {&renamelist, &removelist}) {
    for (auto& entry : *list) {
      repoint(entry.oldpath);
      repoint(entry.newpath);
    }
  }
}

}  // namespace nb
