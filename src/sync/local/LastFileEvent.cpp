#include "sync/local/LastFileEvent.h"

#include <algorithm>

#include "foundation/text/StringHelpers.h"
#include "platform/Clock.h"

namespace nb {
namespace {

// The path is the folder itself or lies below it, spelt as given.
bool spelledWithin(const std::string& webpath, const std::string& folder) {
  return !folder.empty() && webpath.starts_with(folder) &&
         (webpath.size() == folder.size() || webpath[folder.size()] == '/');
}

}  // namespace

void LastFileEvent::addNode(const std::string& webpath, const std::string& newwebpath) {
  const uint64_t now = platform::nowSeconds();
  const std::string wanted = lowercaseString(webpath);
  std::lock_guard lock(nodeLock);
  for (LastFileEventItem& item : nodeArray) {
    if (lowercaseString(item.strWebPath) == wanted) {
      item.strNewWebPath = newwebpath;
      item.ullLastTime = now;
      return;
    }
  }
  nodeArray.push_back({webpath, newwebpath, now});
}

bool LastFileEvent::checkNode(const std::string& webpath, bool& timeout,
                              std::string* movedTo) const {
  const std::string path = lowercaseString(webpath);
  const uint64_t now = platform::nowSeconds();
  std::lock_guard lock(nodeLock);
  const LastFileEventItem* match = nullptr;
  std::size_t matched = 0;
  for (const LastFileEventItem& item : nodeArray) {
    const std::string entry = lowercaseString(item.strWebPath);
    const bool below = path.size() > entry.size() && path.compare(0, entry.size(), entry) == 0 &&
                       path[entry.size()] == '/';
    if (path != entry && !below) continue;
    // An entry of a new letter case covers the new spelling too, where it
    // says only that the item stands where the path names it. A later entry
    // for a folder above tells where the item went since, and answers
    // instead: hidden by the first, the echo of a file the folder's rename
    // took along was taken for a new item at the folder's old name.
    const bool namesPathItself = spelledWithin(webpath, item.strNewWebPath);
    if (match == nullptr || !namesPathItself) {
      match = &item;
      matched = entry.size();
    }
    if (!namesPathItself) break;
  }
  if (match == nullptr) return false;
  if (now - match->ullLastTime >= kFreshSeconds) timeout = true;
  if (movedTo != nullptr) {
    movedTo->clear();
    if (!match->strNewWebPath.empty()) *movedTo = match->strNewWebPath + path.substr(matched);
  }
  return true;
}

void LastFileEvent::delNode(const std::string& webpath) {
  const std::string wanted = lowercaseString(webpath);
  std::lock_guard lock(nodeLock);
  auto found = std::find_if(nodeArray.begin(), nodeArray.end(), [&](const auto& item) {
    return lowercaseString(item.strWebPath) == wanted;
  });
  if (found != nodeArray.end()) nodeArray.erase(found);
}

}  // namespace nb
