/*
 * Keeps the marks as a plain list, spelled as they came: adding and removing compare exact text,
 * while lookups and moves ignore letter case, so two spellings of one path can stand side by side.
 */
#include "sync/server/OverWrite.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sync/links/PathMatch.h"

namespace nb {

void OverWrite::addNode(const std::string& webpath) {
  std::lock_guard lock(nodeLock);
  if (std::find(nodeArray.begin(), nodeArray.end(), webpath) != nodeArray.end()) return;
  nodeArray.push_back(webpath);
}

bool OverWrite::checkNode(const std::string& webpath) const {
  const std::string lowerPath = lowercaseString(webpath);
  std::lock_guard lock(nodeLock);
  return std::any_of(nodeArray.begin(), nodeArray.end(), [&](const std::string& entry) {
    return lowerWebPathInFolder(lowerPath, lowercaseString(entry));
  });
}

bool OverWrite::removeNode(const std::string& webpath) {
  std::lock_guard lock(nodeLock);
  const auto found = std::find(nodeArray.begin(), nodeArray.end(), webpath);
  if (found == nodeArray.end()) return false;
  nodeArray.erase(found);
  return true;
}

void OverWrite::followMove(const std::string& from, const std::string& to) {
  if (from.empty()) return;
  std::lock_guard lock(nodeLock);
  // Rewritten marks wait here until the walk ends: appended at once, they could invalidate the
  // iterator, and a move from /a to /a/b would match its own result again.
  std::vector<std::string> moved;
  for (auto at = nodeArray.begin(); at != nodeArray.end();) {
    const size_t end = webPathPrefixEnd(*at, from);
    if (at->empty() || end == std::string::npos) {
      ++at;
      continue;
    }
    // Moving /a to /b turns the mark /A/x into /b/x.
    moved.push_back(to + at->substr(end));
    at = nodeArray.erase(at);
  }
  for (auto& path : moved) {
    // Keeps entries unique, as removeNode erases only one match.
    if (std::find(nodeArray.begin(), nodeArray.end(), path) == nodeArray.end()) {
      nodeArray.push_back(std::move(path));
    }
  }
}

}  // namespace nb
