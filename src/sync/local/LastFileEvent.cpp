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

// The path, in lower case, is the entry's own or lies below it.
bool coveredBy(const std::string& path, const std::string& entry) {
  return path == entry ||
         (path.size() > entry.size() && path.starts_with(entry) && path[entry.size()] == '/');
}

}  // namespace

void LastFileEvent::addNode(const std::string& webpath, const std::string& newwebpath,
                            const std::string& identity) {
  const uint64_t now = platform::nowSeconds();
  const std::string wanted = lowercaseString(webpath);
  std::lock_guard lock(nodeLock);
  ++revision_;
  const auto found = std::find_if(nodeArray.begin(), nodeArray.end(), [&](const auto& item) {
    return lowercaseString(item.strWebPath) == wanted;
  });
  if (found == nodeArray.end()) {
    nodeArray.push_back({webpath, newwebpath, now, identity, false});
    return;
  }
  found->strNewWebPath = newwebpath;
  found->ullLastTime = now;
  found->strUuidHash = identity;
  found->bEchoed = false;
  // The entries after one carry its item on to where later renames took
  // it. Refreshed where it stood, a rename made again (a folder renamed
  // back to a name it had before, then away again) was carried on by the
  // renames made before it: its items were followed back to the old name,
  // where no row was left.
  std::rotate(found, found + 1, nodeArray.end());
}

bool LastFileEvent::checkNode(const std::string& webpath, bool& timeout, std::string* movedTo,
                              std::string* identity, bool* echoed) const {
  return answer(webpath, false, timeout, movedTo, identity, echoed);
}

bool LastFileEvent::checkNodeSinceEchoes(const std::string& webpath, bool& timeout,
                                         std::string* movedTo) const {
  return answer(webpath, true, timeout, movedTo, nullptr, nullptr);
}

bool LastFileEvent::answer(const std::string& webpath, bool pastEchoes, bool& timeout,
                           std::string* movedTo, std::string* identity, bool* echoed) const {
  const std::string path = lowercaseString(webpath);
  const uint64_t now = platform::nowSeconds();
  std::lock_guard lock(nodeLock);
  const LastFileEventItem* match = nullptr;
  std::size_t matched = 0;
  for (const LastFileEventItem& item : nodeArray) {
    const std::string entry = lowercaseString(item.strWebPath);
    if (!coveredBy(path, entry) || (pastEchoes && item.bEchoed)) continue;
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
  if (identity != nullptr) *identity = path.size() == matched ? match->strUuidHash : std::string();
  if (echoed != nullptr) *echoed = path.size() == matched && match->bEchoed;
  if (movedTo != nullptr) {
    movedTo->clear();
    if (!match->strNewWebPath.empty()) {
      *movedTo = match->strNewWebPath + path.substr(matched);
      // A later rename of the item's new place (or a folder above it) took
      // it on. Answered with its first stop, the feed's report of the item
      // under its first name found no row there and took it for a new
      // item: a lock another member set meanwhile never reached the local
      // file.
      for (auto later = nodeArray.begin() + (match - nodeArray.data()) + 1;
           later != nodeArray.end(); ++later) {
        if (later->strNewWebPath.empty()) continue;
        const std::string entry = lowercaseString(later->strWebPath);
        if (!coveredBy(lowercaseString(*movedTo), entry)) continue;
        *movedTo = later->strNewWebPath + movedTo->substr(entry.size());
      }
    }
  }
  return true;
}

void LastFileEvent::markEchoed(const std::string& webpath) {
  const std::string wanted = lowercaseString(webpath);
  std::lock_guard lock(nodeLock);
  for (LastFileEventItem& item : nodeArray) {
    if (lowercaseString(item.strWebPath) != wanted) continue;
    if (!item.bEchoed) ++revision_;
    item.bEchoed = true;
    return;
  }
}

void LastFileEvent::delNode(const std::string& webpath) {
  const std::string wanted = lowercaseString(webpath);
  std::lock_guard lock(nodeLock);
  auto found = std::find_if(nodeArray.begin(), nodeArray.end(), [&](const auto& item) {
    return lowercaseString(item.strWebPath) == wanted;
  });
  if (found == nodeArray.end()) return;
  nodeArray.erase(found);
  ++revision_;
}

uint64_t LastFileEvent::revision() const {
  std::lock_guard lock(nodeLock);
  return revision_;
}

std::vector<LastFileEventItem> LastFileEvent::freshNodes() const {
  const uint64_t now = platform::nowSeconds();
  std::vector<LastFileEventItem> fresh;
  std::lock_guard lock(nodeLock);
  for (const LastFileEventItem& item : nodeArray) {
    if (now - item.ullLastTime < kFreshSeconds) fresh.push_back(item);
  }
  return fresh;
}

}  // namespace nb
