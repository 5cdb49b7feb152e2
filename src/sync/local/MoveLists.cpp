#include "sync/local/MoveLists.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "foundation/text/StringHelpers.h"

namespace nb {

bool MoveLists::check_movelist(const std::string& path) const {
  const auto isOld = [&](const movefile_stx& entry) { return entry.oldpath == path; };
  return std::any_of(renamelist.begin(), renamelist.end(), isOld) ||
         std::any_of(removelist.begin(), removelist.end(), isOld);
}

bool MoveLists::arrivesByPendingMove(const std::string& path) const {
  const auto isNew = [&](const movefile_stx& entry) { return entry.newpath == path; };
  return std::any_of(renamelist.begin(), renamelist.end(), isNew) ||
         std::any_of(removelist.begin(), removelist.end(), isNew);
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

std::string MoveLists::pendingTarget(const std::string& path) const {
  const auto onePlaceOn = [this](const std::string& from) {
    for (const auto* list : {&renamelist, &removelist}) {
      for (const auto& entry : *list) {
        const std::string& old = entry.oldpath;
        if (old.empty()) continue;
        if (from == old) return entry.newpath;
        if (from.size() > old.size() && from.starts_with(old) && from[old.size()] == '/') {
          return entry.newpath + from.substr(old.size());
        }
      }
    }
    return from;
  };
  // A move waiting behind the item's rename (a new letter case, say) took
  // it on from the rename's new name: stopped there, a waiting upload read
  // nothing and waited for good. Entries that lead back round end once
  // each had its turn.
  std::string now = path;
  for (size_t turns = renamelist.size() + removelist.size(); turns > 0; --turns) {
    std::string next = onePlaceOn(now);
    if (next == now) break;
    now = std::move(next);
  }
  return now;
}

std::string MoveLists::pendingSource(const std::string& path) const {
  for (const auto* list : {&renamelist, &removelist}) {
    for (const auto& entry : *list) {
      const std::string& to = entry.newpath;
      if (to.empty() || entry.oldpath.empty() || path.size() <= to.size() ||
          path[to.size()] != '/' ||
          lowercaseString(path.substr(0, to.size())) != lowercaseString(to)) {
        continue;
      }
      return entry.oldpath + path.substr(to.size());
    }
  }
  return {};
}

uint64_t MoveLists::feedReadsAwaited(const std::string& path) const {
  for (const auto& entry : renamelist) {
    if (entry.oldpath == path) return entry.feedReadsAwaited;
  }
  return 0;
}

void MoveLists::follow(const std::string& from, const std::string& to) {
  repoint(from, to, true);
}

void MoveLists::followBelow(const std::string& from, const std::string& to) {
  repoint(from, to, false);
}

std::optional<std::string> MoveLists::renameAgain(const std::string& from,
                                                  const std::string& to) {
  const auto entry = std::find_if(renamelist.begin(), renamelist.end(),
                                  [&](const movefile_stx& e) { return e.newpath == from; });
  if (entry == renamelist.end()) return std::nullopt;
  std::string old = entry->oldpath;
  if (old == to) {
    renamelist.erase(entry);
  } else {
    entry->newpath = to;
  }
  return old;
}

void MoveLists::repoint(const std::string& from, const std::string& to, bool itself) {
  const auto moved = [&](std::string& path) {
    if (path == from) {
      if (itself) path = to;
    } else if (path.size() > from.size() && path.starts_with(from) && path[from.size()] == '/') {
      path = to + path.substr(from.size());
    }
  };
  for (auto* list : {&renamelist, &removelist}) {
    for (auto& entry : *list) {
      moved(entry.oldpath);
      moved(entry.newpath);
    }
  }
}

}  // namespace nb
