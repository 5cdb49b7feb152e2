#include "platform/FolderNameIndex.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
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

char foldedChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

uint64_t foldedHash(std::string_view name) {
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a, then a finaliser to spread the low bits
  for (const char c : name) h = (h ^ static_cast<unsigned char>(foldedChar(c))) * 0x100000001b3ULL;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

bool equalsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return foldedChar(x) == foldedChar(y);
         });
}

// One folder's names, looked up by their folded spelling. Thousands of
// folders are kept at once while a deep tree comes down, so a name costs
// its bytes and one slot rather than a few allocations of its own: the
// names sit one after another in one text, each slot holding part of the
// name's folded hash and where the name begins. A folder of a few names,
// the most common, has no slots: its short text is read through instead.
class NameTable {
 public:
  void add(std::string_view name) {
    if (slots_.empty()) {
      if (findInText(name) != std::string::npos) return;
      if (live_ < kFewNames) {
        appendName(text_, name);
        ++live_;
        return;
      }
    }
    const uint64_t hash = foldedHash(name);
    if (findExact(hash, name)) return;
    if ((used_ + 1) * 4 > slots_.size() * 3) {
      rebuild(std::max<size_t>(8, std::bit_ceil((live_ + 1) * 2)));
    }
    Slot& slot = freeSlot(hash);
    if (slot.at == kEmpty) ++used_;
    slot = {tagOf(hash), static_cast<uint32_t>(text_.size() + 1)};
    appendName(text_, name);
    ++live_;
  }

  void remove(std::string_view name) {
    if (slots_.empty()) {
      if (const size_t at = findInText(name); at != std::string::npos) {
        text_.erase(at, name.size() + 1);
        --live_;
      }
      return;
    }
    Slot* slot = findExact(foldedHash(name), name);
    if (!slot) return;
    slot->at = kGone;
    --live_;
    garbage_ += name.size() + 1;
    // Names that come and go (temporary files) would otherwise pile up.
    if (garbage_ > 256 && garbage_ * 2 > text_.size()) rebuild(slots_.size());
  }

  // Gives back the room the names grew into while a folder was read.
  void trim() { text_.shrink_to_fit(); }

  // The names equal to `folded` under NOCASE, in the order first seen.
  std::vector<std::string> like(std::string_view folded) const {
    std::vector<std::string> names;
    if (slots_.empty()) {
      forEachInText([&](size_t, std::string_view name) {
        if (equalsFolded(name, folded)) names.emplace_back(name);
        return false;
      });
      return names;
    }
    std::vector<std::pair<uint32_t, std::string_view>> found;
    const uint64_t hash = foldedHash(folded);
    forChain(hash, [&](const Slot& slot) {
      const std::string_view name = nameAt(slot.at);
      if (equalsFolded(name, folded)) found.emplace_back(slot.at, name);
      return false;
    });
    std::sort(found.begin(), found.end());
    names.reserve(found.size());
    for (const auto& [at, name] : found) names.emplace_back(name);
    return names;
  }

 private:
  struct Slot {
    uint32_t tag = 0;
    uint32_t at = kEmpty;  // where the name begins in text_, plus one
  };
  static constexpr uint32_t kEmpty = 0;
  static constexpr uint32_t kGone = UINT32_MAX;
  static constexpr size_t kFewNames = 16;

  static void appendName(std::string& text, std::string_view name) {
    text.append(name);
    text.push_back('\0');
  }

  // Calls `visit` with each name of the text and where it begins, until it
  // returns true. Only while there are no slots: none of the text is gone.
  template <typename Visit>
  void forEachInText(Visit&& visit) const {
    for (size_t at = 0; at < text_.size();) {
      const size_t end = text_.find('\0', at);
      if (visit(at, std::string_view(text_).substr(at, end - at))) return;
      at = end + 1;
    }
  }

  size_t findInText(std::string_view name) const {
    size_t found = std::string::npos;
    forEachInText([&](size_t at, std::string_view entry) {
      if (entry == name) found = at;
      return found != std::string::npos;
    });
    return found;
  }

  static uint32_t tagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

  std::string_view nameAt(uint32_t at) const { return std::string_view(text_.c_str() + at - 1); }

  // Calls `visit` on each live slot of the hash's chain whose tag matches,
  // until it returns true; returns that slot.
  template <typename Visit>
  const Slot* forChain(uint64_t hash, Visit&& visit) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.at == kEmpty) return nullptr;
      if (slot.at != kGone && slot.tag == tagOf(hash) && visit(slot)) return &slot;
    }
  }

  Slot* findExact(uint64_t hash, std::string_view name) {
    return const_cast<Slot*>(
        forChain(hash, [&](const Slot& slot) { return nameAt(slot.at) == name; }));
  }

  Slot& freeSlot(uint64_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].at != kEmpty && slots_[i].at != kGone) i = (i + 1) & mask;
    return slots_[i];
  }

  // Lays the live names out again, in the order first seen, over `size`
  // slots.
  void rebuild(size_t size) {
    std::vector<uint32_t> order;
    order.reserve(live_);
    if (slots_.empty()) {
      forEachInText([&](size_t at, std::string_view) {
        order.push_back(static_cast<uint32_t>(at + 1));
        return false;
      });
    }
    for (const Slot& slot : slots_) {
      if (slot.at != kEmpty && slot.at != kGone) order.push_back(slot.at);
    }
    std::sort(order.begin(), order.end());
    std::string text;
    text.reserve(text_.size() - garbage_);
    std::vector<Slot> slots(size);
    slots_.swap(slots);
    for (const uint32_t at : order) {
      const std::string_view name(text_.c_str() + at - 1);
      const uint64_t hash = foldedHash(name);
      freeSlot(hash) = {tagOf(hash), static_cast<uint32_t>(text.size() + 1)};
      appendName(text, name);
    }
    text_.swap(text);
    used_ = live_;
    garbage_ = 0;
  }

  std::string text_;  // the names, each ended by a NUL
  std::vector<Slot> slots_;  // a power of two of them, or none
  size_t live_ = 0;
  size_t used_ = 0;  // live and gone slots: a probe stops only at an empty one
  size_t garbage_ = 0;  // bytes of text_ whose names are gone
};

void applyChange(NameTable& names, bool added, std::string_view name) {
  if (added) {
    names.add(name);
  } else {
    names.remove(name);
  }
}

// How many folder listings are kept. Each keeps an inotify watch, and the
// user's watches are shared with every program's, the local change watcher
// first: a small share of them, enough to keep every folder of a large
// tree while it comes down.
size_t keptFoldersLimit() {
  static const size_t limit = [] {
    size_t watches = 0;
    if (FILE* file = std::fopen("/proc/sys/fs/inotify/max_user_watches", "re")) {
      unsigned long value = 0;
      if (std::fscanf(file, "%lu", &value) == 1) watches = value;
      std::fclose(file);
    }
    return std::clamp<size_t>(watches / 16, 256, 8192);
  }();
  return limit;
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
      // Kept by the folder itself, not by its path: whatever path leads
      // to it, its names are the same, and a folder made at a path in
      // place of another is another.
      if (const auto it = byId_.find(FolderId{st.st_dev, st.st_ino}); it != byId_.end()) {
        const std::shared_ptr<Listing> listing = it->second;
        if (listing->current(st)) {
          touchLocked(listing);
          return listing->names.like(key);
        }
        forgetLocked(listing);  // changed since it was read, unwatched
      }
    }
    return readAndKeep(folder, key);
  }

  size_t reads() const { return reads_; }

  void forgetAll() {
    std::lock_guard lock(mutex_);
    byWatch_.clear();
    byId_.clear();
    for (const auto& listing : byUse_) listing->used.reset();
    byUse_.clear();
    // Closing the instance ends all its watches at once, with the events
    // still queued for them; the next look-up opens another.
    inotify_.reset();
  }

 private:
  static constexpr std::chrono::seconds kQuiet{1};
  // A deep tree coming down looks up every folder above each file, and its
  // files come in no order of folder: a listing dropped to make room is
  // mostly wanted again soon. The least used listing makes room for a new
  // one; the listings are kept in the order of their use, so finding it
  // does not walk all of them.
  static constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

  struct Listing;
  using ByUse = std::list<std::shared_ptr<Listing>>;

  // A folder, whatever path leads to it. Folders have no hard links, and
  // one deleted (whose number a new one may take) is forgotten when its
  // event is read, before any look-up after the deletion.
  struct FolderId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FolderId&) const = default;
  };
  struct FolderIdHash {
    size_t operator()(const FolderId& id) const {
      return std::hash<uint64_t>{}(static_cast<uint64_t>(id.ino) * 0x9E3779B97F4A7C15ULL ^
                                   static_cast<uint64_t>(id.dev));
    }
  };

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
    // Changes seen while the folder is being read; the read may or may
    // not hold them, so they are applied after it.
    std::vector<std::pair<bool, std::string>> pending;
    NameTable names;
  };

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
        return known->names.like(key);
      }
    }
    ++reads_;
    NameTable names;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.add(name);
    }
    names.trim();
    std::vector<std::string> twins = names.like(key);
    std::lock_guard lock(mutex_);
    keepLocked(std::move(made), std::move(names), listedAt);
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

  // Keeps `names`, read from the folder `made` describes, for the next
  // look-ups of that folder.
  void keepLocked(std::shared_ptr<Listing> made, NameTable names,
                  std::chrono::system_clock::time_point listedAt) {
    const FolderId id{made->dev, made->ino};
    if (made->watch >= 0) {
      const auto it = byWatch_.find(made->watch);
      if (it == byWatch_.end() || it->second != made) return;  // given up meanwhile
      made->names = std::move(names);
      for (const auto& [added, name] : made->pending) applyChange(made->names, added, name);
      made->pending.clear();
      made->pending.shrink_to_fit();
    } else {
      // File times advance in clock ticks: a change made in the same tick
      // as the listing could leave the time as it was. Only a folder left
      // alone for a while is trusted to its time.
      if (made->modified() + kQuiet >= listedAt) return;
      // One read meanwhile, watched or not, is kept already.
      if (byId_.count(id)) return;
      makeRoomLocked();
      made->names = std::move(names);
    }
    if (const auto it = byId_.find(id); it != byId_.end() && it->second != made) {
      forgetLocked(it->second);  // an unwatched listing the watched one replaces
    }
    made->ready = true;
    touchLocked(made);
    byId_[id] = made;
  }

  // The listing was just used: it is the last to make room.
  void touchLocked(const std::shared_ptr<Listing>& listing) {
    if (listing->used) {
      byUse_.splice(byUse_.begin(), byUse_, *listing->used);
    } else {
      listing->used = byUse_.insert(byUse_.begin(), listing);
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
        const std::string_view name(nameAt, ::strnlen(nameAt, event.len));
        Listing& listing = *it->second;
        if (listing.ready) {
          applyChange(listing.names, added, name);
        } else {
          listing.pending.emplace_back(added, std::string(name));
        }
      }
      if (got < kRoomForOneMore) return;
    }
  }

  // Forgets the least used listings until one more fits.
  void makeRoomLocked() {
    const size_t limit = keptFoldersLimit();
    while (!byUse_.empty() && (byWatch_.size() >= limit || byId_.size() >= limit)) {
      forgetLocked(byUse_.back());
    }
  }

  void forgetLocked(const std::shared_ptr<Listing>& listing) {
    const std::shared_ptr<Listing> keep = listing;
    if (keep->watch >= 0) {
      ::inotify_rm_watch(inotify_->get(), keep->watch);
      byWatch_.erase(keep->watch);
    }
    if (const auto it = byId_.find(FolderId{keep->dev, keep->ino});
        it != byId_.end() && it->second == keep) {
      byId_.erase(it);
    }
    if (keep->used) {
      byUse_.erase(*keep->used);
      keep->used.reset();
    }
  }

  void forgetAllLocked() {
    for (const auto& [watch, listing] : byWatch_) ::inotify_rm_watch(inotify_->get(), watch);
    byWatch_.clear();
    byId_.clear();
    for (const auto& listing : byUse_) listing->used.reset();
    byUse_.clear();
  }

  std::atomic<size_t> reads_{0};
  std::mutex mutex_;
  ByUse byUse_;                                             // guarded by mutex_; latest first
  std::unique_ptr<UniqueFd> inotify_;                       // guarded by mutex_
  std::unordered_map<FolderId, std::shared_ptr<Listing>, FolderIdHash> byId_;  // guarded by mutex_
  std::unordered_map<int, std::shared_ptr<Listing>> byWatch_;  // guarded by mutex_
};

FolderNames& folderNames() {
  static FolderNames names;
  return names;
}

}  // namespace

std::string asciiFolded(std::string_view name) {
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), foldedChar);
  return key;
}

std::optional<std::vector<std::string>> folderEntriesLike(const std::string& folder,
                                                          std::string_view name) {
  return folderNames().twinsOf(folder, name);
}

size_t folderEntryReads() { return folderNames().reads(); }

size_t folderListingsKept() { return keptFoldersLimit(); }

void forgetFolderListings() { folderNames().forgetAll(); }

}  // namespace nb::platform
