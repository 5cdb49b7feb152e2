/*
 * Answers where an item is or was while its rename or move waits, and rewrites the waiting entries
 * when folders move under them. Look-ups that return a path search renamelist before removelist
 * and take the first match, so the order of entries matters. Questions match either a whole path
 * or a folder prefix ending at a slash. The follow methods change the stored paths in place, so
 * later look-ups see the new places.
 */
#include "sync/local/MoveLists.h"

#include <algorithm>
#include <initializer_list>

#include "foundation/text/StringHelpers.h"

namespace nb {
namespace {

// `path` lies strictly inside the folder `folder`.
bool inside(const std::string& path, const std::string& folder) {
  // The size test keeps the index in range, and the slash test keeps "/a/bc" out of "/a/b".
  // `folder` must come without a trailing slash, or nothing matches.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

bool MoveLists::check_movelist(const std::string& path) const {
  const auto isOld = [&](const movefile_stx& entry) { return entry.oldpath == path; };
  return std::any_of(renamelist.begin(), renamelist.end(), isOld) ||
         std::any_of(removelist.begin(), removelist.end(), isOld);
}

std::string MoveLists::departureTarget(const std::string& path) const {
  for (const auto* list : {&renamelist, &removelist}) {
    for (const auto& entry : *list) {
      if (entry.oldpath == path) return entry.newpath;
    }
  }
  return {};
}

bool MoveLists::arrivesByPendingMove(const std::string& path) const {
  const auto isNew = [&](const movefile_stx& entry) { return entry.newpath == path; };
  return std::any_of(renamelist.begin(), renamelist.end(), isNew) ||
         std::any_of(removelist.begin(), removelist.end(), isNew);
}

std::string MoveLists::arrivalSource(const std::string& path) const {
  for (const auto* list : {&renamelist, &removelist}) {
    for (const auto& entry : *list) {
      if (entry.newpath == path) return entry.oldpath;
    }
  }
  return {};
}

bool MoveLists::leftByPendingMove(const std::string& path) const {
  const auto holds = [&](const movefile_stx& entry) {
    const std::string& old = entry.oldpath;
    // An empty old path would become "/" below and match every path that starts with a slash.
    if (old.empty()) return false;
    if (path == old) return true;
    const std::string folder = old.back() == '/' ? old : old + "/";
    return path.starts_with(folder);
  };
  return std::any_of(renamelist.begin(), renamelist.end(), holds) ||
         std::any_of(removelist.begin(), removelist.end(), holds);
}

std::vector<movefile_stx> MoveLists::renamesOutOf(const std::string& folder) const {
  const std::string inside = folder.ends_with('/') ? folder : folder + "/";
  std::vector<movefile_stx> out;
  for (const auto& entry : renamelist) {
    // The size test leaves out an entry for the folder itself spelt with its trailing slash.
    if (entry.oldpath.size() > inside.size() && entry.oldpath.starts_with(inside)) {
      out.push_back(entry);
    }
  }
  return out;
}

std::optional<std::string> MoveLists::nextPlace(const std::string& path) const {
  for (const auto* list : {&renamelist, &removelist}) {
    for (const auto& entry : *list) {
      const std::string& old = entry.oldpath;
      if (old.empty()) continue;
      if (path == old) return entry.newpath;
      // The rest keeps its leading slash: with "/a" moved to "/b", "/a/x" gives "/b" + "/x".
      if (inside(path, old)) return entry.newpath + path.substr(old.size());
    }
  }
  return std::nullopt;
}

// An item renamed or moved on while its first entry waits has an entry of
// its own from the place the first one gave it, waiting behind it. Stopped
// at that place, an upload queued again meanwhile (the feed's word of
// another member's edit, say) read a path the file had left: it waited
// there for good, and the renames with it. Entries that bring it back
// where it was leave it there; no more hops are taken than there are
// entries, so a round among other entries ends too.
std::string MoveLists::pendingTarget(const std::string& path) const {
  std::string now = path;
  // With entries a to b and b to c, "a" goes to b, then c, and the two hops are used up. Each hop
  // searches both lists from the start.
  for (size_t hops = renamelist.size() + removelist.size(); hops > 0; --hops) {
    std::optional<std::string> next = nextPlace(now);
    if (!next) break;
    if (*next == path) return path;
    now = std::move(*next);
  }
  return now;
}

std::string MoveLists::pendingSource(const std::string& path) const {
  for (const auto* list : {&renamelist, &removelist}) {
    for (const auto& entry : *list) {
      const std::string& to = entry.newpath;
      // The size test comes before the index. A path equal to the new path itself is passed over
      // too, as only items below the folder are answered for; arrivalSource covers the exact path.
      if (to.empty() || entry.oldpath.empty() || path.size() <= to.size() ||
          path[to.size()] != '/' ||
          lowercaseString(path.substr(0, to.size())) != lowercaseString(to)) {
        continue;
      }
      // The tail keeps the caller's spelling: for "/Old" renamed to "/Docs", "/docs/a.txt" gives
      // "/Old/a.txt".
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

void MoveLists::awaitMoveAbove(const std::string& path) {
  for (auto& entry : renamelist) {
    if (entry.oldpath == path) entry.awaitsMoveAbove = true;
  }
}

void MoveLists::moveAboveTold(const std::string& folder) {
  for (auto& entry : renamelist) {
    // The old path is what is matched, so the entries must already have been repointed to
    // `folder`, or they go on waiting.
    if (entry.awaitsMoveAbove && inside(entry.oldpath, folder)) {
      entry.awaitsMoveAbove = false;
      entry.due = true;
    }
  }
}

void MoveLists::follow(const std::string& from, const std::string& to) {
  repoint(from, to, true);
}

bool MoveLists::dropLetterCaseRenameOf(const std::string& from) {
  // With "/a/Doc" to "/a/doc" waiting and `from` "/a/doc", the entry goes. One that changes more
  // than letter case stays, and so does one whose two paths are equal.
  return std::erase_if(renamelist, [&](const movefile_stx& entry) {
           return entry.newpath == from && entry.oldpath != from &&
                  lowercaseString(entry.oldpath) == lowercaseString(from);
         }) != 0;
}

void MoveLists::followBelow(const std::string& from, const std::string& to) {
  repoint(from, to, false);
}

void MoveLists::followLeaversOf(const std::string& from, const std::string& to) {
  for (auto* list : {&renamelist, &removelist}) {
    for (auto& entry : *list) {
      // Only the old path is rewritten, as the new one lies outside the folder. When "/A" goes to
      // "/B", "/A/x" to "/C/x" becomes "/B/x" to "/C/x", while "/A/x" to "/A/y" is left alone.
      if (inside(entry.oldpath, from) && !inside(entry.newpath, from) && entry.newpath != from) {
        entry.oldpath = to + entry.oldpath.substr(from.size());
      }
    }
  }
}

std::optional<std::string> MoveLists::renameAgain(const std::string& from,
                                                  const std::string& to) {
  const auto entry = std::find_if(renamelist.begin(), renamelist.end(),
                                  [&](const movefile_stx& e) { return e.newpath == from; });
  if (entry == renamelist.end()) return std::nullopt;
  // Copied first, because the erase or the change of the entry below would leave nothing to
  // return.
  std::string old = entry->oldpath;
  // Renamed a to b and then back to a, the item needs no server call, so the entry goes; the
  // caller still gets "a".
  if (old == to) {
    renamelist.erase(entry);
  } else {
    entry->newpath = to;
  }
  return old;
}

void MoveLists::repoint(const std::string& from, const std::string& to, bool itself) {
  // Each path is rewritten at most once, even when `to` lies inside `from`. With `itself` false, a
  // path equal to `from` stays as it is and only those below it change.
  const auto moved = [&](std::string& path) {
    if (path == from) {
      if (itself) path = to;
    } else if (inside(path, from)) {
      path = to + path.substr(from.size());
    }
  };
  for (auto* list : {&renamelist, &removelist}) {
    for (auto& entry : *list) {
      // Both ends are changed, since an entry may start below the folder, end below it, or do
      // both.
      moved(entry.oldpath);
      moved(entry.newpath);
    }
  }
}

}  // namespace nb
