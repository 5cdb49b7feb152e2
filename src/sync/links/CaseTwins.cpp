#include "sync/links/CaseTwins.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "platform/Log.h"
#include "sync/links/SafeWebPath.h"

namespace nb {

namespace fs = std::filesystem;

namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string foldedKey(std::string_view name) {
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), asciiLower);
  return key;
}

bool existsNoFollow(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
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

// The names of folders grouped by their NOCASE form. Each listing is kept
// while the folder's inode and modification time stay the same, so mapping
// every file of a large folder reads the folder once, not once per file.
class FolderNames {
 public:
  // The entries of `folder` equal to `name` under NOCASE.
  std::vector<std::string> twinsOf(const std::string& folder, std::string_view name) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return {};
    // The real clock, not the process's injectable one: file times are real.
    const auto listedAt = std::chrono::system_clock::now();
    std::shared_ptr<const Listing> listing;
    {
      std::lock_guard lock(mutex_);
      if (const auto it = listings_.find(folder); it != listings_.end() && it->second->matches(st)) {
        listing = it->second;
      }
    }
    if (!listing) {
      auto made = std::make_shared<Listing>(st);
      for (auto& entry : Util::entryNames(folder)) {
        made->byKey[foldedKey(entry)].push_back(std::move(entry));
      }
      listing = made;
      // File times advance in clock ticks: a change made in the same tick
      // as the listing could leave the time as it was. Only a folder left
      // alone for a while is trusted to its time.
      if (made->modified() + kQuiet < listedAt) {
        std::lock_guard lock(mutex_);
        if (listings_.size() >= kMaxFolders) listings_.clear();
        listings_[folder] = std::move(made);
      }
    }
    const auto group = listing->byKey.find(foldedKey(name));
    return group == listing->byKey.end() ? std::vector<std::string>{} : group->second;
  }

 private:
  static constexpr std::chrono::seconds kQuiet{1};
  static constexpr size_t kMaxFolders = 64;

  struct Listing {
    explicit Listing(const struct stat& st)
        : dev(st.st_dev), ino(st.st_ino), mtime(st.st_mtim) {}
    bool matches(const struct stat& st) const {
      return st.st_dev == dev && st.st_ino == ino && st.st_mtim.tv_sec == mtime.tv_sec &&
             st.st_mtim.tv_nsec == mtime.tv_nsec;
    }
    std::chrono::system_clock::time_point modified() const {
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(mtime.tv_sec) + std::chrono::nanoseconds(mtime.tv_nsec)));
    }
    dev_t dev;
    ino_t ino;
    timespec mtime;
    std::unordered_map<std::string, std::vector<std::string>> byKey;
  };

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Listing>> listings_;  // guarded by mutex_
};

FolderNames& folderNames() {
  static FolderNames names;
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

std::string resolveCaseTwins(const std::string& folder, const std::string& path) {
  if (existsNoFollow(path) || !isPathUnder(path, folder)) return path;
  std::string resolved = folder;
  while (!resolved.empty() && resolved.back() == '/') resolved.pop_back();
  if (path.size() <= resolved.size() + 1) return path;
  const std::vector<std::string> names =
      splitNames(std::string_view(path).substr(resolved.size() + 1));
  size_t i = 0;
  for (; i < names.size(); ++i) {
    std::string name = names[i];
    if (!name.empty() && !existsNoFollow(resolved + "/" + name)) {
      // Only a name with an ASCII letter can have a twin: spare the listing.
      if (std::none_of(name.begin(), name.end(), isAsciiLetter)) break;
      name = caseTwinFor(folderNames().twinsOf(resolved, name), name);
      if (name.empty()) break;
    }
    resolved += "/" + name;
  }
  for (; i < names.size(); ++i) resolved += "/" + names[i];
  return resolved;
}

std::vector<std::string> CaseTwins::skipped(const std::string& folder,
                                            const std::vector<std::string>& names,
                                            const std::vector<std::string>& rowNames) {
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& name : names) groups[foldedKey(name)].push_back(name);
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
