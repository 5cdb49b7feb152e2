#include "platform/FolderNameIndex.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/UniqueFd.h"

namespace nb::platform {

namespace {

using Groups = std::unordered_map<std::string, std::vector<std::string>>;

void applyChange(Groups& groups, bool added, const std::string& name) {
  const std::string key = asciiFolded(name);
  auto& group = groups[key];
  const auto at = std::find(group.begin(), group.end(), name);
  if (added && at == group.end()) group.push_back(name);
  if (!added && at != group.end()) group.erase(at);
  if (group.empty()) groups.erase(key);
}

// File systems whose every change, by any program, raises an inotify event
// here. A folder another machine may change (a network share, a FUSE
// mount) raises none for that change, so its listing can't be kept by
// events.
bool eventsShowEveryChange(int folderFd) {
  struct statfs fsInfo {};
  if (::fstatfs(folderFd, &fsInfo) != 0) return false;
  switch (static_cast<unsigned long>(fsInfo.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0xF2F52010UL:  // f2fs
    case 0x2FC12FC1UL:  // zfs
    case 0xCA451A4EUL:  // bcachefs
    case 0x01021994UL:  // tmpfs
    case 0x794C7630UL:  // overlay
    case 0x4D44UL:      // vfat
    case 0x2011BAB0UL:  // exfat
    case 0x7366746EUL:  // ntfs3
      return true;
    default:
      return false;
  }
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

class FolderNames {
 public:
  // The entries of `folder` equal to `name` under NOCASE; nothing when no
  // folder stands there.
  std::optional<std::vector<std::string>> twinsOf(const std::string& folder,
                                                  std::string_view name) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    const std::string key = asciiFolded(name);
    {
      std::lock_guard lock(mutex_);
      drainLocked();
      if (const auto it = byPath_.find(folder); it != byPath_.end()) {
        if (it->second->current(st)) {
          touchLocked(it->second);
          return groupOf(*it->second, key);
        }
        unbindPathLocked(it);  // the path names another folder now, or a changed one
      }
    }
    return readAndKeep(folder, key);
  }

  size_t reads() const { return reads_; }

 private:
  static constexpr std::chrono::seconds kQuiet{1};
  // A deep tree coming down looks up every folder above each file: the
  // folders near the top are wanted again and again, those at the bottom
  // for a while. The least used listing makes room for a new one; the
  // listings are kept in the order of their use, so finding it does not
  // walk all of them (a tree of thousands of folders coming down makes
  // room for nearly every file).
  static constexpr size_t kMaxFolders = 256;
  static constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

  struct Listing;
  using ByUse = std::list<std::shared_ptr<Listing>>;

  struct Listing {
    explicit Listing(const struct stat& st)
        : dev(st.st_dev), ino(st.st_ino), mtime(st.st_mtim) {}
    bool current(const struct stat& st) const {
      if (st.st_dev != dev || st.st_ino != ino) return false;
      return watch >= 0 ||
             (st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec);
    }
    std::chrono::system_clock::time_point modified() const {
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(mtime.tv_sec) + std::chrono::nanoseconds(mtime.tv_nsec)));
    }
    dev_t dev;
    ino_t ino;
    timespec mtime;  // what an unwatched listing is checked against
    int watch = -1;  // the inotify watch keeping it current
    bool ready = false;
    // Its place in the order of use, while one of the maps holds it.
    std::optional<ByUse::iterator> used;
    // The paths it is kept under (mostly one).
    std::vector<std::string> paths;
    // Changes seen while the folder is being read; the read may or may
    // not hold them, so they are applied after it.
    std::vector<std::pair<bool, std::string>> pending;
    Groups byKey;
  };

  static std::vector<std::string> groupOf(const Listing& listing, const std::string& key) {
    const auto group = listing.byKey.find(key);
    return group == listing.byKey.end() ? std::vector<std::string>{} : group->second;
  }

  std::vector<std::string> readAndKeep(const std::string& folder, const std::string& key) {
    const DirPtr dir(::opendir(folder.c_str()));
    struct stat st {};
    if (!dir || ::fstat(::dirfd(dir.get()), &st) != 0) return {};
    // The real clock, not the process's injectable one: file times are real.
    const auto listedAt = std::chrono::system_clock::now();
    auto made = std::make_shared<Listing>(st);
    if (eventsShowEveryChange(::dirfd(dir.get()))) {
      std::lock_guard lock(mutex_);
      if (const auto known = watchLocked(::dirfd(dir.get()), made)) {
        bindPathLocked(folder, known);
        return groupOf(*known, key);
      }
    }
    ++reads_;
    Groups groups;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") groups[asciiFolded(name)].emplace_back(name);
    }
    const auto group = groups.find(key);
    std::vector<std::string> twins =
        group == groups.end() ? std::vector<std::string>{} : group->second;
    std::lock_guard lock(mutex_);
    keepLocked(folder, std::move(made), std::move(groups), listedAt);
    return twins;
  }

  // Watches the folder open as `folderFd` for `made`. Returns the listing
  // already kept for that folder (reached by another path), if any.
  std::shared_ptr<Listing> watchLocked(int folderFd, const std::shared_ptr<Listing>& made) {
    if (!inotify_ || !inotify_->ok()) {
      inotify_ = std::make_unique<UniqueFd>(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    }
    if (!inotify_->ok()) return nullptr;
    // Watched through the open folder, so the watch, the read and the
    // identity checked later are of one folder even if the path changes.
    const std::string path = "/proc/self/fd/" + std::to_string(folderFd);
    const int watch = ::inotify_add_watch(inotify_->get(), path.c_str(), kWatchMask);
    if (watch < 0) return nullptr;
    if (const auto it = byWatch_.find(watch); it != byWatch_.end()) {
      // While another look-up reads it, this one reads it too.
      return it->second->ready ? it->second : nullptr;
    }
    made->watch = watch;
    makeRoomLocked();
    byWatch_[watch] = made;
    touchLocked(made);
    return nullptr;
  }

  // Keeps `groups`, read from the folder `made` describes, for the next
  // look-ups of `folder`.
  void keepLocked(const std::string& folder, std::shared_ptr<Listing> made, Groups groups,
                  std::chrono::system_clock::time_point listedAt) {
    if (made->watch >= 0) {
      const auto it = byWatch_.find(made->watch);
      if (it == byWatch_.end() || it->second != made) return;  // given up meanwhile
      made->byKey = std::move(groups);
      for (const auto& [added, name] : made->pending) applyChange(made->byKey, added, name);
      made->pending.clear();
    } else {
      // File times advance in clock ticks: a change made in the same tick
      // as the listing could leave the time as it was. Only a folder left
      // alone for a while is trusted to its time.
      if (made->modified() + kQuiet >= listedAt) return;
      makeRoomLocked();
      made->byKey = std::move(groups);
    }
    made->ready = true;
    touchLocked(made);
    bindPathLocked(folder, made);
  }

  // The listing was just used: it is the last to make room.
  void touchLocked(const std::shared_ptr<Listing>& listing) {
    if (listing->used) {
      byUse_.splice(byUse_.begin(), byUse_, *listing->used);
    } else {
      listing->used = byUse_.insert(byUse_.begin(), listing);
    }
  }

  void bindPathLocked(const std::string& folder, const std::shared_ptr<Listing>& listing) {
    if (const auto it = byPath_.find(folder); it != byPath_.end()) {
      if (it->second == listing) return;
      unbindPathLocked(it);
    }
    byPath_.emplace(folder, listing);
    listing->paths.push_back(folder);
  }

  // Drops one path of a listing; a listing left with no path and no watch
  // is gone.
  void unbindPathLocked(std::unordered_map<std::string, std::shared_ptr<Listing>>::iterator it) {
    const std::shared_ptr<Listing> listing = std::move(it->second);
    std::erase(listing->paths, it->first);
    byPath_.erase(it);
    if (listing->paths.empty() && listing->watch < 0 && listing->used) {
      byUse_.erase(*listing->used);
      listing->used.reset();
    }
  }

  // Applies every queued change to the listings it concerns.
  void drainLocked() {
    if (!inotify_ || !inotify_->ok()) return;
    alignas(inotify_event) char buffer[16 * 1024];
    // A read that left room for one more event took all that was queued
    // when it began: a change queued later is no older than the look-up.
    // Reading again until the queue is empty cost a read per look-up while
    // files kept arriving.
    constexpr ssize_t kRoomForOneMore =
        static_cast<ssize_t>(sizeof buffer - sizeof(inotify_event) - NAME_MAX - 1);
    for (;;) {
      const ssize_t got = ::read(inotify_->get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        inotify_event event{};
        std::memcpy(&event, buffer + at, sizeof event);
        const char* nameAt = buffer + at + sizeof event;
        at += static_cast<ssize_t>(sizeof event + event.len);
        if (event.mask & IN_Q_OVERFLOW) {
          forgetAllLocked();  // changes were lost
          continue;
        }
        const auto it = byWatch_.find(event.wd);
        if (it == byWatch_.end()) continue;
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          forgetLocked(it->second);
          continue;
        }
        if (event.len == 0) continue;
        const bool added = (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        std::string name(nameAt, ::strnlen(nameAt, event.len));
        Listing& listing = *it->second;
        if (listing.ready) {
          applyChange(listing.byKey, added, name);
        } else {
          listing.pending.emplace_back(added, std::move(name));
        }
      }
      if (got < kRoomForOneMore) return;
    }
  }

  // Forgets the least used listings until one more fits.
  void makeRoomLocked() {
    while (!byUse_.empty() && (byWatch_.size() >= kMaxFolders || byPath_.size() >= kMaxFolders)) {
      forgetLocked(byUse_.back());
    }
  }

  void forgetLocked(const std::shared_ptr<Listing>& listing) {
    const std::shared_ptr<Listing> keep = listing;
    if (keep->watch >= 0) {
      ::inotify_rm_watch(inotify_->get(), keep->watch);
      byWatch_.erase(keep->watch);
    }
    for (const auto& path : keep->paths) {
      if (const auto it = byPath_.find(path); it != byPath_.end() && it->second == keep) {
        byPath_.erase(it);
      }
    }
    keep->paths.clear();
    if (keep->used) {
      byUse_.erase(*keep->used);
      keep->used.reset();
    }
  }

  void forgetAllLocked() {
    for (const auto& [watch, listing] : byWatch_) ::inotify_rm_watch(inotify_->get(), watch);
    byWatch_.clear();
    byPath_.clear();
    for (const auto& listing : byUse_) {
      listing->used.reset();
      listing->paths.clear();
    }
    byUse_.clear();
  }

  std::atomic<size_t> reads_{0};
  std::mutex mutex_;
  ByUse byUse_;                                             // guarded by mutex_; latest first
  std::unique_ptr<UniqueFd> inotify_;                       // guarded by mutex_
  std::unordered_map<std::string, std::shared_ptr<Listing>> byPath_;  // guarded by mutex_
  std::unordered_map<int, std::shared_ptr<Listing>> byWatch_;         // guarded by mutex_
};

FolderNames& folderNames() {
  static FolderNames names;
  return names;
}

}  // namespace

std::string asciiFolded(std::string_view name) {
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return key;
}

std::optional<std::vector<std::string>> folderEntriesLike(const std::string& folder,
                                                          std::string_view name) {
  return folderNames().twinsOf(folder, name);
}

size_t folderEntryReads() { return folderNames().reads(); }

}  // namespace nb::platform
