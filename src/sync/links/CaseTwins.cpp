#include "sync/links/CaseTwins.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

#include "foundation/text/Ascii.h"
#include "foundation/text/StringHelpers.h"
#include "platform/FolderNameIndex.h"
#include "platform/Log.h"
#include "sync/links/SafeWebPath.h"

namespace nb {

namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// lstat on the text as it is: a filesystem path made of it would be split
// into its names first, work that grows with the depth of the tree.
bool existsNoFollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> splitNames(std::string_view rest) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t slash = std::min(rest.find('/', start), rest.size());
    names.emplace_back(rest.substr(start, slash - start));
    start = slash + 1;
  }
  return names;
}

}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string caseTwinFor(const std::vector<std::string>& names, std::string_view rowName) {
  std::string first;
  for (const auto& name : names) {
    if (name == rowName) return name;
    if (equalsNoCase(name, rowName) && (first.empty() || name < first)) first = name;
  }
  return first;
}

size_t caseTwinFolderReads() { return platform::folderEntryReads(); }

std::string resolveCaseTwins(const std::string& folder, const std::string& path) {
  CaseTwinsLook look;
  return resolveCaseTwins(folder, path, look);
}

std::string resolveCaseTwins(const std::string& folder, const std::string& path,
                             CaseTwinsLook& look) {
  look = {};
  if (struct stat st {}; ::lstat(path.c_str(), &st) == 0) {
    look.found = st;
    return path;
  }
  // Whatever the walk below makes of the names, a path it gives back as it
  // came is the one just found missing.
  look.missing = true;
  if (!isPathUnder(path, folder)) return path;
  std::string resolved = folder;
  while (!resolved.empty() && resolved.back() == '/') resolved.pop_back();
  if (path.size() <= resolved.size() + 1) return path;
  const std::vector<std::string> names =
      splitNames(std::string_view(path).substr(resolved.size() + 1));
  // Most paths that are missing are a new file in a folder that is there:
  // the deepest folder found is asked first, so that the names above it
  // are not looked at one by one. Every name of a folder that is there
  // stands as written.
  size_t i = names.size() - 1;
  size_t end = path.size() - names.back().size() - 1;  // the slash before the last name
  // The listing's own look at the folder tells whether it is there: one
  // look less for each new file of a download.
  if (i > 0 && !names[i - 1].empty() &&
      std::any_of(names[i].begin(), names[i].end(), isAsciiLetter)) {
    if (const auto twins = platform::folderEntriesLike(path.substr(0, end), names[i])) {
      const std::string twin = caseTwinFor(*twins, names[i]);
      look.parentIsFolder = true;
      look.missing = twin.empty();
      return twin.empty() ? path : path.substr(0, end + 1) + twin;
    }
  }
  // The deepest folder there, of those ending in a name: a path under a
  // missing folder is missing too, so halving the range finds it in a few
  // looks where asking folder by folder upwards took one per level. A first
  // sync asks for every file of a tree whose folders are not made yet, and
  // each look walks the whole path again in the kernel.
  std::vector<std::pair<size_t, size_t>> candidates;  // (i, end), shallowest first
  for (size_t at = i, stop = end; at > 0; --at) {
    if (!names[at - 1].empty()) candidates.emplace_back(at, stop);
    stop -= names[at - 1].size() + 1;
  }
  std::reverse(candidates.begin(), candidates.end());
  i = 0;
  // The shallowest folder the search found missing: the walk below need not
  // look at it again.
  std::string_view missing = path;
  if (!candidates.empty()) {
    const auto there = [&](size_t k) {
      return existsNoFollow(path.substr(0, candidates[k].second));
    };
    // The shallowest first when there are several: a first sync asks for
    // every file of a tree none of whose folders is made yet, and that
    // look is the short one. Then the deepest: most other missing paths
    // are a new item in a folder that is there.
    size_t low = 0;
    size_t high = candidates.size() - 1;
    const bool topMissing = high > 0 && !there(0);
    if (high > 0 && !topMissing) low = 1;
    if (topMissing) {
      high = 0;
    } else if (there(high)) {
      low = high + 1;
    } else {
      // Invariant: every candidate from `high` on is missing; every one
      // below `low` is there.
      while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (there(middle)) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
    }
    if (low > 0) std::tie(i, end) = candidates[low - 1];
    if (low < candidates.size()) missing = missing.substr(0, candidates[low].second);
  }
  if (i > 0) resolved = path.substr(0, end);
  for (; i < names.size(); ++i) {
    std::string name = names[i];
    // The whole path as written was looked for above and is missing.
    const std::string written = resolved + "/" + name;
    if (!name.empty() && (written == path || written == missing || !existsNoFollow(written))) {
      // Only a name with an ASCII letter can have a twin: spare the listing.
      if (std::none_of(name.begin(), name.end(), isAsciiLetter)) break;
      name = caseTwinFor(platform::folderEntriesLike(resolved, name).value_or(
                             std::vector<std::string>{}),
                         name);
      if (name.empty()) break;
    }
    resolved += "/" + name;
  }
  for (; i < names.size(); ++i) resolved += "/" + names[i];
  look.missing = resolved == path;
  return resolved;
}

std::vector<std::string> CaseTwins::skipped(const std::string& folder,
                                            const std::vector<std::string>& names,
                                            const std::vector<std::string>& rowNames) {
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& name : names) groups[platform::asciiFolded(name)].push_back(name);
  std::set<std::string> skip;
  for (auto& [key, group] : groups) {
    if (group.size() < 2) continue;
    std::string chosen = *std::min_element(group.begin(), group.end());
    for (const auto& row : rowNames) {
      if (std::find(group.begin(), group.end(), row) != group.end()) chosen = row;
    }
    for (const auto& name : group) {
      if (name != chosen) skip.insert(name);
    }
  }
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  for (const auto& name : names) {
    if (!skip.count(name)) continue;
    out.push_back(name);
    const std::string path = lastaddslash(folder) + name;
    if (logged_.insert(path).second) {
      NBLOG_INFO("not synced: {} differs only in letter case from a synced name", path);
    }
  }
  return out;
}

}  // namespace nb
