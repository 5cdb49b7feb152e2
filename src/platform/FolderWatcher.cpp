#include "platform/FolderWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "platform/Log.h"
#include "platform/OrphanThreads.h"

namespace nb::platform {
namespace {

// How often an open batch's events are taken off the kernel's queue.
constexpr std::chrono::milliseconds kGatherSlice{20};

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The item's kind and, for a regular file, what stands there now: one look.
void lookAt(HandlerItem& item, uint32_t mask) {
  item.seen.reset();
  if (mask & IN_ISDIR) {
    item.type = 1;
    return;
  }
  struct stat st {};
  if (::lstat(item.path.c_str(), &st) != 0) {
    item.type = 0;
    return;
  }
  item.type = S_ISLNK(st.st_mode) ? 2 : 0;
  if (!S_ISREG(st.st_mode)) return;
  item.seen = SeenFile{static_cast<uint64_t>(st.st_size),
                       static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                       static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_dev)};
}

std::string procLimit(const char* name) {
  std::ifstream in(std::string("/proc/sys/fs/inotify/") + name);
  std::string value;
  if (!(in >> value)) value = "unknown";
  return value;
}

constexpr uint32_t kMoveMask = IN_MOVED_FROM | IN_MOVED_TO;

}  // namespace

FolderWatcher::FolderWatcher(std::string root, BatchHandler onBatch, RescanHandler onRescan)
    : FolderWatcher(std::move(root), std::move(onBatch), std::move(onRescan), Options{}) {}

FolderWatcher::FolderWatcher(std::string root, BatchHandler onBatch, RescanHandler onRescan,
                             Options options)
    : root_(withoutTrailingSlash(std::move(root))),
      onBatch_(std::move(onBatch)),
      onRescan_(std::move(onRescan)),
      options_(std::move(options)),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      inotifyErrno_(inotify_.ok() ? 0 : errno),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

FolderWatcher::~FolderWatcher() {
  stop();
  if (thread_.joinable()) {
    // Only reached when a callback destroyed its own watcher, which the
    // contract forbids; going on alone beats terminating the process.
    NBLOG_ERROR("watcher of {} destroyed on its own thread", root_);
    adoptThread(std::move(thread_), "the watcher of " + root_);
  }
}

bool FolderWatcher::start() {
  if (started_.exchange(true)) return false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void FolderWatcher::stop() {
  stopping_ = true;
  if (wake_.ok()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  }
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
  std::lock_guard lock(mutex_);
  watchingChanged_.notify_all();
}

bool FolderWatcher::waitUntilWatching(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return watchingChanged_.wait_for(lock, limit, [&] { return watching_ || stopping_; }) &&
         watching_;
}

bool FolderWatcher::retryWatches() {
  std::lock_guard lock(mutex_);
  if (!watches_ || rootGone_) return !lacksWatches_;
  watchTree(root_);
  return !lacksWatches_;
}

bool FolderWatcher::waitUntilQuiet(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The queue is read before the busy flag: the thread raises the flag
    // before it takes events off the queue, so no batch slips between.
    int queued = 0;
    const bool empty = !inotify_.ok() || (::ioctl(inotify_.get(), FIONREAD, &queued) == 0 &&
                                          queued == 0);
    if (!started_ || ended_ || (empty && !busy_ && !overflowRequested_)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void FolderWatcher::simulateOverflow() {
  overflowRequested_ = true;
  if (wake_.ok()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  }
}

bool FolderWatcher::openInotify() {
  if (inotify_.ok()) return true;
  const int error = inotifyErrno_;
  if (error == EMFILE) {
    NBLOG_ERROR("cannot watch {}: the inotify instance limit fs.inotify.max_user_instances ({}) "
                "is reached; raise it (sysctl fs.inotify.max_user_instances)",
                root_, procLimit("max_user_instances"));
  } else {
    NBLOG_ERROR("cannot watch {}: inotify_init1 failed, errno {}", root_, error);
  }
  lacksWatches_ = true;
  return false;
}

void FolderWatcher::watchTree(const std::string& folder,
                              std::vector<InotifyWatches::Listed>* listed) {
  // The root may be a link to the folder to watch (a linked folder reached
  // through one); events still name the root as given.
  const bool root = folder == root_;
  if (watches_->addTree(folder, root, listed)) {
    // A complete walk of the root covers every folder that lacked a watch,
    // unless the root itself has none (missing, or no folder).
    if (root) lacksWatches_ = !watches_->watches(root_);
    return;
  }
  lacksWatches_ = true;
  limitHit_ = true;
  reportLimit(watches_->limitErrno());
}

void FolderWatcher::reportLimit(int error) {
  if (limitLogged_) return;
  limitLogged_ = true;
  NBLOG_ERROR("folders under {} are not watched: the inotify watch limit "
              "fs.inotify.max_user_watches ({}) is reached (errno {}); raise it "
              "(sysctl fs.inotify.max_user_watches); the folder is rescanned until then",
              root_, procLimit("max_user_watches"), error);
}

void FolderWatcher::run() {
  bool opened = openInotify();
  {
    std::lock_guard lock(mutex_);
    if (opened) {
      watches_ = std::make_unique<InotifyWatches>(
          inotify_.get(), options_.addWatch,
          (InotifyWatches::kMask | (options_.attributeChanges ? IN_ATTRIB : 0u)) &
              ~(options_.closedWritesOnly ? IN_MODIFY : 0u),
          &stopping_);
      watchTree(root_);
      if (!watches_->watches(root_) && !limitHit_) {
        NBLOG_ERROR("cannot watch {}; it is rescanned before each compare until it can be",
                    root_);
      }
    }
    watching_ = true;
    watchingChanged_.notify_all();
  }
  if (lacksWatches_ && onRescan_) onRescan_();
  {
    std::lock_guard lock(mutex_);
    limitHit_ = false;  // just reported
  }
  while (!stopping_) {
    int timeout = -1;
    // While a batch is open its events are gathered in slices, not one
    // wake-up each: the batch goes out at its deadline either way, and a
    // stream of changes (a sync placing hundreds of files a second) woke
    // this thread for nearly every file. The queue is still read every
    // slice, so a burst does not overflow it.
    const bool gathering = batchOpen_;
    if (gathering) {
      // Rounded up: rounded down, the last part of a millisecond before
      // the deadline was spent in polls that return at once.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline_ - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kGatherSlice.count()));
    }
    // Left out of the poll while gathering (a negative descriptor is
    // skipped): polled for no event at all, the queue still woke the
    // thread at each event, only for it to sleep again.
    pollfd fds[2] = {{gathering ? -1 : inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
      NBLOG_ERROR("watching {} ended: poll failed, errno {}", root_, errno);
      break;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
    }
    if (stopping_) break;
    if (gathering || (fds[0].revents & POLLIN)) {
      busy_ = true;
      readAvailable();
    }
    if (overflowRequested_.exchange(false)) {
      overflowed_ = true;
      openBatch();
    }
    if (batchOpen_ && std::chrono::steady_clock::now() >= deadline_) flush();
    busy_ = batchOpen_;
  }
  ended_ = true;
}

void FolderWatcher::readAvailable() {
  bool endedOnMoveFrom = false;
  while (readOnce(endedOnMoveFrom) || endedOnMoveFrom) {
    // A steady stream of events must not hold its batch back for ever.
    if (batchOpen_ && std::chrono::steady_clock::now() >= deadline_) break;
    if (!endedOnMoveFrom) continue;
    // Give the new half of the move a moment to arrive in this batch.
    pollfd fd{inotify_.get(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(options_.movePartnerWait.count())) <= 0) break;
    endedOnMoveFrom = false;
  }
}

// Reads one buffer of events; answers false when nothing was there.
bool FolderWatcher::readOnce(bool& endedOnMoveFrom) {
  alignas(struct inotify_event) char buffer[64 * 1024];
  const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
  if (length <= 0) return false;
  std::lock_guard lock(mutex_);
  for (ssize_t offset = 0; offset < length;) {
    const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
    handleEvent(*event);
    endedOnMoveFrom = (event->mask & IN_MOVED_FROM) != 0;
    offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
  }
  return true;
}

void FolderWatcher::handleEvent(const ::inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    overflowed_ = true;
    openBatch();
    return;
  }
  if (event.mask & IN_IGNORED) {
    watches_->forget(event.wd);
    return;
  }
  if (event.mask & IN_UNMOUNT) {
    NBLOG_INFO("a file system under {} was unmounted", root_);
    return;
  }
  const std::string* folder = watches_->pathOf(event.wd);
  if (!folder || rootGone_) return;
  if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
    // Only the root's own end matters: every other folder's end is reported
    // by its parent's watch.
    if (*folder == root_) handleRootGone(event.mask);
    return;
  }
  if (event.len == 0) return;
  const std::string path = (*folder == "/" ? "" : *folder) + "/" + event.name;
  openBatch();
  if (endsWith(path, "/.DS_Store")) return;
  std::vector<InotifyWatches::Listed> listed;  // what a new folder held when watched
  if (event.mask & IN_ISDIR) {
    if (event.mask & IN_CREATE) {
      watchTree(path, &listed);
      noteFoundIn(path, listed);
    }
    if (event.mask & IN_DELETE) watches_->forgetMissed(path);
    // Held aside from the moment it leaves: a folder made at its name
    // before the batch ends is another one, whose watches must outlive it.
    if (event.mask & IN_MOVED_FROM) movedFolders_[event.cookie] = watches_->detachTree(path);
    if (event.mask & IN_MOVED_TO) {
      auto from = movedFolders_.find(event.cookie);
      if (from != movedFolders_.end()) {
        watches_->attachTree(from->second, path);
        movedFolders_.erase(from);
      }
      // A folder made and renamed within moments was gone from its first
      // name before its watch could be added: there was none to carry along.
      // One moved in from outside the tree has none either, and what was
      // moved into it before its watch is as found as in a folder made.
      if (!watches_->watches(path)) {
        std::vector<InotifyWatches::Listed> movedIn;
        watchTree(path, &movedIn);
        noteFoundIn(path, movedIn);
      }
      // So was one made in this folder just before the folder moved: it is
      // watched where the move put it, or nothing in it is ever seen.
      for (const auto& missed : watches_->missedAt(path)) watchTree(missed);
    }
  }
  HandlerItem item;
  item.path = path;
  lookAt(item, event.mask);
  addItem(std::move(item), event.mask, event.cookie);
  // Made in a new folder before its watch, an item has no event at all:
  // each item the walk listed follows the folder's own item as found,
  // unless an event of its own already tells of it.
  if (!options_.reportFound) return;
  for (const auto& entry : listed) {
    if (plainItemOf_.contains(entry.path)) continue;
    HandlerItem found;
    found.path = entry.path;
    found.type = entry.type;
    found.bFound = true;
    found.itemid = (lastId_ += 4);
    plainItemOf_[found.path] = pending_.size();
    pending_.push_back(std::move(found));
  }
}

void FolderWatcher::handleRootGone(uint32_t mask) {
  openBatch();
  HandlerItem item;
  item.path = root_;
  item.type = 1;
  item.itemid = (lastId_ += 4);
  item.bRemove = (mask & IN_DELETE_SELF) != 0;
  item.bRename = (mask & IN_MOVE_SELF) != 0;
  pending_.push_back(std::move(item));
  // Whatever the watches would report now lies outside the root.
  watches_->dropAll();
  rootGone_ = true;
}

void FolderWatcher::addItem(HandlerItem item, uint32_t mask, uint32_t cookie) {
  if (mask & kMoveMask) {
    item.bRename = true;
    auto oldHalf = moveIdOf_.find(cookie);
    if ((mask & IN_MOVED_TO) && oldHalf != moveIdOf_.end()) {
      item.itemid = oldHalf->second + 1;
      unpairedFrom_.erase(cookie);
    } else {
      item.itemid = (lastId_ += 4);
      if (mask & IN_MOVED_FROM) {
        moveIdOf_[cookie] = item.itemid;
        unpairedFrom_[cookie] = item.path;
      }
    }
    // Later plain events on either path start items of their own, so the
    // batch keeps the order of the move.
    plainItemOf_.erase(item.path);
    pending_.push_back(std::move(item));
    return;
  }
  item.bCreate = (mask & IN_CREATE) != 0;
  item.bRemove = (mask & IN_DELETE) != 0;
  item.bModify = (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) != 0;
  if (!item.bCreate && !item.bRemove && !item.bModify) return;
  if (auto same = plainItemOf_.find(item.path); same != plainItemOf_.end()) {
    HandlerItem& earlier = pending_[same->second];
    // An event of its own tells of it: it is no longer only found.
    earlier.bFound = false;
    earlier.bCreate |= item.bCreate;
    earlier.bRemove |= item.bRemove;
    earlier.bModify |= item.bModify;
    earlier.type = item.type;
    earlier.seen = item.seen;
    return;
  }
  item.itemid = (lastId_ += 4);
  plainItemOf_[item.path] = pending_.size();
  pending_.push_back(std::move(item));
}

// The items a new folder holds when its watch is added, from the walk that
// added it: moved in before that, their moves have no new half from the
// kernel. Every level counts: "mkdir -p x/y && mv a x/y/" fills a folder
// below the new one before any of them has its watch.
void FolderWatcher::noteFoundIn(const std::string& folder,
                                const std::vector<InotifyWatches::Listed>& listed) {
  const std::string below = folder + "/";
  for (const auto& entry : listed) {
    if (entry.path.starts_with(below)) foundInNew_.push_back(entry);
  }
}

// An old half still without its new half, whose name a new folder holds,
// moved there before the folder's watch was in place ("mkdir x && mv a b
// x/"): it gets that new half, so its move is not taken for a deletion and
// a new item. Only a name (and kind, folder or not) that one held old half
// and one found item share pairs: a wrong pair would move one item onto
// another's place, while no pair only costs the item its history.
void FolderWatcher::pairFoundItems() {
  if (unpairedFrom_.empty() || foundInNew_.empty()) return;
  const auto keyOf = [](const std::string& path, bool dir) {
    return std::filesystem::path(path).filename().string() + (dir ? "/" : "");
  };
  std::set<std::string> reported;
  // A found item is no event of its own: the move still gets its new half.
  for (const auto& item : pending_) {
    if (!item.bFound) reported.insert(item.path);
  }
  // A folder listed again by its own watch's walk is still one item.
  std::map<std::string, std::set<std::string>> foundByKey;
  for (const auto& found : foundInNew_) {
    if (!reported.contains(found.path)) {
      foundByKey[keyOf(found.path, found.type == 1)].insert(found.path);
    }
  }
  // By id, not path: a new half at the same path is no held old half.
  std::set<int64_t> heldIds;
  for (const auto& entry : unpairedFrom_) {
    const auto id = moveIdOf_.find(entry.first);
    if (id != moveIdOf_.end()) heldIds.insert(id->second);
  }
  const auto held = [&](const HandlerItem& item) {
    return item.bRename && heldIds.contains(item.itemid);
  };
  std::map<std::string, int> heldByKey;
  for (const auto& item : pending_) {
    if (held(item)) ++heldByKey[keyOf(item.path, item.type == 1)];
  }
  std::vector<HandlerItem> paired;
  for (auto& item : pending_) {
    paired.push_back(item);
    if (!held(item)) continue;
    const std::string key = keyOf(item.path, item.type == 1);
    const auto found = foundByKey.find(key);
    if (found == foundByKey.end() || found->second.size() != 1 || heldByKey[key] != 1) continue;
    HandlerItem newHalf;
    newHalf.path = *found->second.begin();
    newHalf.bRename = true;
    newHalf.itemid = item.itemid + 1;
    lookAt(newHalf, item.type == 1 ? IN_ISDIR : 0);
    foundByKey.erase(found);
    paired.push_back(std::move(newHalf));
  }
  pending_ = std::move(paired);
}

void FolderWatcher::openBatch() {
  if (batchOpen_) return;
  batchOpen_ = true;
  deadline_ = std::chrono::steady_clock::now() + options_.latency;
}

void FolderWatcher::flush() {
  pairFoundItems();
  unpairedFrom_.clear();
  foundInNew_.clear();
  std::vector<HandlerItem> batch;
  batch.swap(pending_);
  batchOpen_ = false;
  plainItemOf_.clear();
  moveIdOf_.clear();
  const bool overflowed = std::exchange(overflowed_, false);
  bool unwatched = false;
  {
    std::lock_guard lock(mutex_);
    if (watches_) {
      // Folders whose new half never came have left the tree.
      for (const auto& [cookie, moved] : movedFolders_) watches_->dropDetached(moved);
      // Folders made while events were lost may lack their watch.
      if (overflowed && !rootGone_) watchTree(root_);
    }
    movedFolders_.clear();
    unwatched = std::exchange(limitHit_, false);
  }
  if (onBatch_) onBatch_(std::move(batch));
  if (overflowed || unwatched) {
    NBLOG_WARN("file events under {} were lost; asking for a rescan", root_);
    if (onRescan_) onRescan_();
  }
}

}  // namespace nb::platform
