#pragma once
// The set of inotify watches of one watched tree: a watch per folder, each
// knowing the folder's current path. Moves inside the tree rewrite the
// paths of a whole subtree (the kernel's watches follow the folders);
// folders that leave the tree drop their watches.
//
// Not thread-safe: its owner serialises every call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nb::platform {

class InotifyWatches {
 public:
  // Adds a watch to the inotify instance `fd`; answers the watch descriptor,
  // or -1 with errno set. inotify_add_watch unless a test replaces it.
  using AddWatch = std::function<int(int fd, const std::string& path, uint32_t mask)>;

  // The events every folder watch asks for. No IN_ATTRIB: permission and
  // time changes alone are not changes to sync.
  static const uint32_t kMask;

  // `mask`: the events each folder watch asks for. `stop`, when given, ends
  // a walk of addTree once it is set (the owner is going away); it must
  // outlive this object.
  InotifyWatches(int fd, AddWatch addWatch, uint32_t mask = kMask,
                 const std::atomic<bool>* stop = nullptr);
  InotifyWatches(const InotifyWatches&) = delete;
  InotifyWatches& operator=(const InotifyWatches&) = delete;

  // Watches `folder` and every folder below it, never through symbolic
  // links below it. Each folder is watched before it is listed, so an item
  // made during the walk shows up as an event or in the listing. Folders
  // that vanish or cannot be read meanwhile are skipped. Answers false when
  // the kernel refused a watch for lack of room (limitErrno() tells which
  // limit); the walk stops there. A walk cut short by `stop` answers true:
  // nobody reads the watches any more. With `followLink`, `folder` itself
  // may be a symbolic link to a folder: that folder is watched, and its
  // watches keep the paths under `folder`. `listed`, when given, gets every
  // entry the walk listed below `folder`; a folder comes before what it
  // holds.
  struct Listed {
    std::string path;
    int64_t type = 0;  // 0 file, 1 folder, 2 symbolic link (as HandlerItem)
  };
  bool addTree(const std::string& folder, bool followLink = false,
               std::vector<Listed>* listed = nullptr);

  // The watches of a folder that moved away from its path, held aside until
  // the move's new half places them or the folder turns out to have left
  // the tree.
  struct Detached {
    std::vector<std::pair<std::string, int>> watches;  // path below the folder ("" itself), wd
    std::vector<std::string> missed;                   // paths below the folder
  };

  // `folder` moved away: the watches of its subtree, and the folders of it
  // that were missed, no longer stand for any path of the tree. A folder
  // made (or moved) at the same path before the move is settled is watched
  // as itself, never taken for the one that left.
  Detached detachTree(const std::string& folder);

  // The moved folder arrived at `to`: its watches and missed folders carry
  // the paths below it.
  void attachTree(const Detached& moved, const std::string& to);

  // The moved folder left the tree: its watches end, except those watching
  // a folder of the tree again (the kernel answers the same descriptor for
  // a folder moved back in and watched anew).
  void dropDetached(const Detached& moved);

  // The folders at or below `folder` that were gone when their watch was to
  // be added, under the paths the moves since have given them. Such a
  // folder left its path by a deletion or a move whose event is read after
  // its making: when that was the move of a folder above it, it stands
  // where the move put it and can be watched there.
  std::vector<std::string> missedAt(const std::string& folder) const;
  // `folder` was deleted: whatever was missed at or below it is gone too.
  void forgetMissed(const std::string& folder);
  // Removes every watch.
  void dropAll();

  // The kernel removed watch `wd` (IN_IGNORED): forget it.
  void forget(int wd);

  // Whether `folder` itself has a watch.
  bool watches(const std::string& folder) const { return byPath_.contains(folder); }

  // The folder path of watch `wd`; nullptr for an unknown watch.
  const std::string* pathOf(int wd) const;

  size_t size() const { return byWd_.size(); }

  // The errno of the last refusal for lack of room (ENOSPC, ENOMEM), 0 when
  // none happened since the last addTree that completed.
  int limitErrno() const { return limitErrno_; }

 private:
  // Adds one watch, through a link at `folder` itself with `followLink`;
  // answers -1 on failure.
  int watchOne(const std::string& folder, bool followLink = false);
  void record(int wd, const std::string& folder);
  void eraseWd(int wd);

  const int fd_;
  const AddWatch addWatch_;
  const uint32_t mask_;
  const std::atomic<bool>* const stop_;  // may be null
  std::unordered_map<int, std::string> byWd_;
  std::map<std::string, int> byPath_;  // ordered: a subtree is one range
  std::set<std::string> missed_;       // ordered too
  int limitErrno_ = 0;
};

}  // namespace nb::platform
