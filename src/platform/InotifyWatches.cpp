#include "platform/InotifyWatches.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/Log.h"

namespace nb::platform {
namespace {

int kernelAddWatch(int fd, const std::string& path, uint32_t mask) {
  return ::inotify_add_watch(fd, path.c_str(), mask);
}

bool isRoomError(int error) { return error == ENOSPC || error == ENOMEM; }

// The sub-folders of `folder`, without following symbolic links; every
// entry is added to `listed` when given.
std::vector<std::string> subFolders(const std::string& folder,
                                    std::vector<InotifyWatches::Listed>* listed) {
  std::vector<std::string> found;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string child = folder + "/" + std::string(name);
    bool isDir = entry->d_type == DT_DIR;
    bool isLink = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      const bool there = ::lstat(child.c_str(), &st) == 0;
      isDir = there && S_ISDIR(st.st_mode);
      isLink = there && S_ISLNK(st.st_mode);
    }
    if (listed) listed->push_back({child, isDir ? 1 : isLink ? 2 : 0});
    if (isDir) found.push_back(std::move(child));
  }
  return found;
}

// The half-open range of keys of `map` that lie strictly below `folder`.
template <typename Map>
auto below(Map& map, const std::string& folder) {
  return std::make_pair(map.lower_bound(folder + "/"), map.lower_bound(folder + "0"));
}

}  // namespace

const uint32_t InotifyWatches::kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF |
                                       IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR;

InotifyWatches::InotifyWatches(int fd, AddWatch addWatch, uint32_t mask,
                               const std::atomic<bool>* stop)
    : fd_(fd),
      addWatch_(addWatch ? std::move(addWatch) : AddWatch(kernelAddWatch)),
      mask_(mask),
      stop_(stop) {}

bool InotifyWatches::addTree(const std::string& folder, bool followLink,
                             std::vector<Listed>* listed) {
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    // A tree of tens of thousands of folders takes seconds, and whoever
    // stops the watcher (sign-out, on the main thread) waits for its thread.
    if (stop_ != nullptr && stop_->load()) return true;
    const std::string next = std::move(pending.back());
    pending.pop_back();
    if (watchOne(next, followLink && next == folder) < 0) {
      if (isRoomError(errno)) {
        limitErrno_ = errno;
        return false;
      }
      continue;  // gone meanwhile, unreadable or not a folder
    }
    for (std::string& child : subFolders(next, listed)) pending.push_back(std::move(child));
  }
  limitErrno_ = 0;
  return true;
}

int InotifyWatches::watchOne(const std::string& folder, bool followLink) {
  // The folder a link names is reached through "/.", which is no link
  // itself; the watch still records the path as given.
  const int wd = addWatch_(fd_, followLink ? folder + "/." : folder, mask_);
  if (wd < 0) {
    const int error = errno;
    if (!isRoomError(error)) NBLOG_DEBUG("no watch for {}: errno {}", folder, error);
    if (error == ENOENT) missed_.insert(folder);
    errno = error;
    return -1;
  }
  record(wd, folder);
  return wd;
}

void InotifyWatches::record(int wd, const std::string& folder) {
  // The kernel answers the same descriptor for a folder it already watches
  // (one moved back in, or met again on a rescan walk).
  eraseWd(wd);
  missed_.erase(folder);
  if (auto old = byPath_.find(folder); old != byPath_.end()) byWd_.erase(old->second);
  byWd_[wd] = folder;
  byPath_[folder] = wd;
}

void InotifyWatches::eraseWd(int wd) {
  auto found = byWd_.find(wd);
  if (found == byWd_.end()) return;
  byPath_.erase(found->second);
  byWd_.erase(found);
}

InotifyWatches::Detached InotifyWatches::detachTree(const std::string& folder) {
  Detached moved;
  if (auto self = byPath_.find(folder); self != byPath_.end()) {
    moved.watches.emplace_back("", self->second);
  }
  auto [first, last] = below(byPath_, folder);
  for (auto it = first; it != last; ++it) {
    moved.watches.emplace_back(it->first.substr(folder.size()), it->second);
  }
  for (const auto& [suffix, wd] : moved.watches) eraseWd(wd);
  for (const auto& path : missedAt(folder)) moved.missed.push_back(path.substr(folder.size()));
  forgetMissed(folder);
  return moved;
}

void InotifyWatches::attachTree(const Detached& moved, const std::string& to) {
  for (const auto& [suffix, wd] : moved.watches) {
    const std::string path = to + suffix;
    eraseWd(wd);
    // A folder already watched at the target was replaced by the move.
    if (auto old = byPath_.find(path); old != byPath_.end()) byWd_.erase(old->second);
    byWd_[wd] = path;
    byPath_[path] = wd;
  }
  for (const auto& suffix : moved.missed) missed_.insert(to + suffix);
}

void InotifyWatches::dropDetached(const Detached& moved) {
  for (const auto& [suffix, wd] : moved.watches) {
    if (!byWd_.contains(wd)) ::inotify_rm_watch(fd_, wd);
  }
}

void InotifyWatches::forgetMissed(const std::string& folder) {
  missed_.erase(folder);
  auto [first, last] = below(missed_, folder);
  missed_.erase(first, last);
}

void InotifyWatches::dropAll() {
  for (const auto& [wd, path] : byWd_) ::inotify_rm_watch(fd_, wd);
  byWd_.clear();
  byPath_.clear();
  missed_.clear();
}

std::vector<std::string> InotifyWatches::missedAt(const std::string& folder) const {
  std::vector<std::string> found;
  if (missed_.contains(folder)) found.push_back(folder);
  auto [first, last] = below(missed_, folder);
  found.insert(found.end(), first, last);
  return found;
}

void InotifyWatches::forget(int wd) { eraseWd(wd); }

const std::string* InotifyWatches::pathOf(int wd) const {
  auto found = byWd_.find(wd);
  return found == byWd_.end() ? nullptr : &found->second;
}

}  // namespace nb::platform
