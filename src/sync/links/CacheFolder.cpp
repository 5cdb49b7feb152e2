/*
 * Keeps the list that maps web folders of a library to their content directories, and answers path
 * questions by walking it from the front. Lookups and removal compare lowercased copies, while the
 * stored web path keeps its own spelling. Because the first match decides, the order of nodeArray
 * is part of the result, and the editing methods preserve it. Results are copied out, so nothing
 * handed to a caller refers into the list once nodeLock is released.
 */
#include "sync/links/CacheFolder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>

#include "foundation/text/StringHelpers.h"
#include "platform/Log.h"
#include "sync/links/PathMatch.h"

namespace nb {

namespace {

// Compares the text of both paths only, so links on disk are not resolved. Under "/c", the path
// "/c/ab/x" leaves "ab/x" and passes; "/c/../x" leaves "../x" and "/c" itself leaves ".", and both
// are refused.
bool insideFolder(const std::string& path, const std::string& folder) {
  const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  const std::filesystem::path relative = normal.lexically_relative(
      std::filesystem::path(folder).lexically_normal());
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

void CacheFolder::addNode(CacheFolderItem item) {
  const std::string lower = lowercaseString(item.strWebPath);
  std::lock_guard lock(nodeLock);
  for (auto& present : nodeArray) {
    if (lowercaseString(present.strWebPath) != lower) continue;
    // The entry keeps its place in the list and its first spelling of the web path.
    present.strFullPath = std::move(item.strFullPath);
    return;
  }
  nodeArray.push_back(std::move(item));
}

std::string CacheFolder::getFullPathByWebPath(const std::string& webpath) const {
  const std::string lowerPath = lowercaseString(webpath);
  std::lock_guard lock(nodeLock);
  for (const auto& item : nodeArray) {
    if (lowerWebPathInFolder(lowerPath, lowercaseString(item.strWebPath))) return item.strFullPath;
  }
  return {};
}

int64_t CacheFolder::checkByWebPath(const std::string& webpath) const {
  const std::string lowerPath = lowercaseString(webpath);
  std::lock_guard lock(nodeLock);
  for (const auto& item : nodeArray) {
    const std::string lowerFolder = lowercaseString(item.strWebPath);
    if (!lowerWebPathInFolder(lowerPath, lowerFolder)) continue;
    // An empty folder stands for the whole library, so even an empty path gets 2 here, not 1.
    return !lowerFolder.empty() && lowerFolder == lowerPath ? 1 : 2;
  }
  return 0;
}

std::string CacheFolder::getNormalPathByWebPath(const std::string& webpath,
                                                const std::string& filehash) const {
  const std::string lowerPath = lowercaseString(webpath);
  std::lock_guard lock(nodeLock);
  for (const auto& item : nodeArray) {
    if (!lowerWebPathInFolder(lowerPath, lowercaseString(item.strWebPath))) continue;
    // The hash comes from the server and names a file this client deletes
    // and writes: only a hash keeps it inside the content folder.
    const bool hex = filehash.size() == 40 && std::ranges::all_of(filehash, [](unsigned char c) {
                       // The unsigned char parameter matters: isxdigit is undefined for negative
                       // char values.
                       return std::isxdigit(c) != 0;
                     });
    const std::string path = item.strFullPath + "/" + filehash.substr(0, 2) + "/" + filehash;
    if (!hex || !insideFolder(path, item.strFullPath)) {
      NBLOG_ERROR("refused the content hash \"{}\" of {}", filehash, webpath);
      // A refused hash ends the search; later entries are not tried.
      return {};
    }
    return path;
  }
  return {};
}

bool CacheFolder::removeByWebPath(const std::string& webpath,
                                  std::vector<CacheFolderItem>& nodes) {
  const std::string lowerFolder = lowercaseString(webpath);
  std::lock_guard lock(nodeLock);
  // The partition must be stable, since the remaining entries are still matched in list order.
  const auto kept = std::stable_partition(nodeArray.begin(), nodeArray.end(),
                                          [&](const CacheFolderItem& item) {
    return !lowerWebPathInFolder(lowercaseString(item.strWebPath), lowerFolder);
  });
  if (kept == nodeArray.end()) return false;
  std::move(kept, nodeArray.end(), std::back_inserter(nodes));
  nodeArray.erase(kept, nodeArray.end());
  return true;
}

bool CacheFolder::renameByWebPath(const std::string& oldwebpath, const std::string& newwebpath) {
  std::lock_guard lock(nodeLock);
  bool changed = false;
  for (auto& item : nodeArray) {
    const size_t end = webPathPrefixEnd(item.strWebPath, oldwebpath);
    if (end == std::string::npos) continue;
    // With old path "docs", new path "work" and an end of 4, "docs/a" becomes "work/a".
    item.strWebPath = newwebpath + item.strWebPath.substr(end);
    changed = true;
  }
  return changed;
}

}  // namespace nb
