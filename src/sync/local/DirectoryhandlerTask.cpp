#include "sync/local/DirectoryhandlerTask.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "platform/Log.h"
#include "sync/local/Directoryhandler.h"

namespace nb {
namespace {

using platform::HandlerItem;

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', start)) {
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  parts.push_back(path.substr(start));
  return parts;
}

// The engine writes downloads aside under this extension and renames them
// into place; that rename is its own and reaches no manager.
bool isOwnCopy(std::string_view path) {
  const std::string name = getFilename(path);
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && lowercaseString(std::string_view(name).substr(dot + 1)) == "nbcopy";
}

// Whether one server call takes an item from `from` to `to`: a rename keeps
// the folder, a move keeps the name.
bool oneServerStep(std::string_view from, std::string_view to) {
  const auto a = components(from);
  const auto b = components(to);
  return a.back() == b.back() ||
         (a.size() == b.size() && std::equal(a.begin(), a.end() - 1, b.begin()));
}

bool isPairCandidate(const HandlerItem& a, const HandlerItem& b) {
  if (!b.bRename && !b.bCreate) return false;
  return b.itemid == a.itemid + 1 ||
         (b.itemid == a.itemid + 2 && lowercaseString(a.path) == lowercaseString(b.path));
}

}  // namespace

DirectoryhandlerTask::DirectoryhandlerTask(std::shared_ptr<Directoryhandler> handler,
                                           std::vector<HandlerItem> array)
    : handler_(std::move(handler)), array_(std::move(array)) {}

template <typename Call>
void DirectoryhandlerTask::apply(Call call) {
  for (const auto& manager : handler_->_managerlist()) {
    std::lock_guard<LocalEventTarget> lock(*manager);
    // A batch queued before the library went may still run.
    if (manager->bOut()) continue;
    call(*manager);
  }
}

void DirectoryhandlerTask::main() {
  if (!handler_) return;
  handler_->enteredQueue();
  try {
    decode();
  } catch (const std::exception& error) {
    NBLOG_ERROR("file events under {} were dropped: {}", handler_->_srcPath(), error.what());
    handler_->requestRescan();
  } catch (...) {
    NBLOG_ERROR("file events under {} were dropped: unknown exception", handler_->_srcPath());
    handler_->requestRescan();
  }
}

void DirectoryhandlerTask::decode() {
  if (!handler_->_isWatchingPaths()) return;
  if (array_.size() == 1) {
    decodeSingle(array_.front());
    takeInFound();
    return;
  }
  early_.assign(array_.size(), false);
  carried_.clear();
  toldOf_.assign(array_.size(), false);
  for (size_t i = 0; i < array_.size(); ++i) {
    const HandlerItem& item = array_[i];
    if (early_[i] || item.bFound) continue;
    if ((item.bRename || item.bCreate) && pairPartners(i)) continue;
    if (item.bUse) continue;  // the new half of an earlier pair
    if (isPlacementEcho(item)) continue;
    if (movedLater(i) || arrivesLater(i)) continue;
    if ((item.bCreate || unpairedMoveIn(i)) && movesIntoNewFolder(i)) {
      // Walked as new whatever its row says: an addition made for a move
      // above must not spare the folder its walk.
      apply([&](LocalEventTarget& m) { m.eventadd(item.path); });
      continue;
    }
    applyByExistence(pathAtTurn(i));
  }
  // Passed over, the event left the record of the engine's move standing:
  // the user's own rename along the same names, made later on another
  // item, was then taken for its echo and never reached the server.
  for (const auto& seen : ownSeen_) {
    apply([&](LocalEventTarget& m) { m.forgetOwnMove(seen.first, seen.second); });
  }
  takeInFound();
}

// A folder the engine made itself has its row already, so its event is an
// update that walks nothing; a file the user wrote into it before its watch
// was in place had no event at all and never went up. The watcher found it
// when it placed the watch.
void DirectoryhandlerTask::takeInFound() {
  for (const HandlerItem& item : array_) {
    if (!item.bFound) continue;
    apply([&](LocalEventTarget& m) { m.takeInFound(item.path); });
  }
}

// A folder made and given items moved from elsewhere in the tree within one
// batch ("mkdir x && mv a b x/", a new folder with the selection moved into
// it): those moves are applied before the folder, so that its walk finds
// them waiting for the server to follow, instead of taking them in as new
// items while their moves end as deletions there.
bool DirectoryhandlerTask::movesIntoNewFolder(size_t i) {
  return Util::isdir(array_[i].path) && movesInto(array_[i].path, i);
}

// A folder moved in from outside the root (another linked folder, say) comes
// as the new half of a move with no old half here: to this root it is as new
// as one made, and the moves of the batch into it need the same order, or its
// walk takes their items in as new while the moves end as deletions.
bool DirectoryhandlerTask::unpairedMoveIn(size_t i) const {
  return array_[i].bRename && std::ranges::none_of(array_, [&](const HandlerItem& from) {
           return &from != &array_[i] && isPairCandidate(from, array_[i]);
         });
}

// A move applied already (for the folder's earlier event of the batch, made
// or moved in twice) is not applied again: told twice, it took the rows a
// second time, below its own new name.
bool DirectoryhandlerTask::movesInto(const std::string& path, size_t i) {
  const std::string folder = path + "/";
  bool moved = false;
  for (size_t j = i + 1; j < array_.size(); ++j) {
    const HandlerItem& from = array_[j];
    if (early_[j] || !from.bRename || from.bUse || from.path.starts_with(folder)) continue;
    const bool into = std::ranges::any_of(array_, [&](const HandlerItem& to) {
      return isPairCandidate(from, to) && to.path.starts_with(folder);
    });
    if (into && pairPartners(j)) {
      early_[j] = true;
      moved = true;
    }
  }
  return moved;
}

// An item changed and then moved away within one batch is gone from its
// path, yet it was not deleted: the move's own handling looks at it where
// the move put it. Only an item found there was carried along. One that had
// already left on its own (the old half of a rename whose new half a later
// folder rename took too, or a deletion) is gone from where its row stands:
// skipped here, nothing would ever mark that row. A file removed and made
// again (the engine's download replacing it, say) stood there when its
// folder moved, if it stands where the move put it: taken for a deletion,
// its row went along marked deleted, and the move's walk sent the unchanged
// copy up over a newer edit on the server.
bool DirectoryhandlerTask::movedLater(size_t i) const {
  const std::string& path = array_[i].path;
  if ((array_[i].bRemove && !array_[i].bCreate) || Util::existfile(path)) return false;
  return carriedOnFrom(path, i + 1);
}

// Followed through every later rename that takes it along: the folder's
// rename, then one of a folder above its new name (a new letter case, say),
// leaves the item under neither rename's first target.
bool DirectoryhandlerTask::carriedOnFrom(const std::string& path, size_t first) const {
  for (size_t j = first; j < array_.size(); ++j) {
    const HandlerItem& later = array_[j];
    if (!later.bRename || (later.path != path && !path.starts_with(later.path + "/"))) continue;
    for (const HandlerItem& to : array_) {
      if (!isPairCandidate(later, to) || to.path == later.path) continue;
      const std::string there = to.path + path.substr(later.path.size());
      if (Util::existfile(there) || carriedOnFrom(there, j + 1)) return true;
    }
  }
  return false;
}

// A file deleted or moved out of the root, then its folder renamed, with a
// rename inside the folder before both: that rename took the folder's along
// ahead of its place, so the rows stand at the folder's new name when the
// file's turn comes. Told at the old name, the deletion found no row, the
// row stayed in sync with no file, and the server kept the file for good.
//
// Each rename is followed where it took the rows, not to a new half it
// could have paired with (a rename followed on through later ones went to
// the last name at once), and in the order told: a rename inside a folder
// renamed later is told after the folder's, under its new name.
std::string DirectoryhandlerTask::pathAtTurn(size_t i) const {
  std::string path = array_[i].path;
  if (Util::existfile(path)) return path;
  // A folder renamed on again carries the path on.
  for (const Carried& rename : carried_) {
    if (rename.item > i && early_[rename.item] && path.starts_with(rename.from + "/")) {
      path = rename.to + path.substr(rename.from.size());
    }
  }
  return path;
}

// A file deleted (or changed) and another renamed or moved onto its name
// within one batch: by existence, the earlier event found the renamed item
// and took it in as new ahead of its rename, and it went up at the new name
// while the rename itself waited (for another member's lock to go, say);
// the rename then failed for the name taken, and the item, read-only from
// that lock, was taken for a deletion and a new file. The rename's own
// handling looks at what is there now. Gone again (renamed on), the path
// is decided by existence as before: what stood there was deleted.
bool DirectoryhandlerTask::arrivesLater(size_t i) const {
  const HandlerItem& item = array_[i];
  if (item.bRename || !Util::existfile(item.path)) return false;
  for (size_t j = i + 1; j < array_.size(); ++j) {
    const HandlerItem& to = array_[j];
    if (!to.bRename || to.path != item.path) continue;
    for (size_t k = 0; k < j; ++k) {
      const HandlerItem& from = array_[k];
      if (from.bRename && from.path != item.path && isPairCandidate(from, to)) return true;
    }
  }
  return false;
}

void DirectoryhandlerTask::decodeSingle(const HandlerItem& item) {
  if (item.bFound) return;  // taken in after the batch
  const std::string& path = item.path;
  if ((!item.bCreate || item.bModify) && isPlacementEcho(item)) return;
  if (!Util::existfile(path)) {
    apply([&](LocalEventTarget& m) { m.eventdel(path); });
  } else if (!item.bCreate || item.bModify) {
    applyUpdate(path);
  } else {
    apply([&](LocalEventTarget& m) { m.eventadd(path); });
  }
}

bool DirectoryhandlerTask::pairPartners(size_t i) {
  bool found = false;
  for (size_t j = 0; j < array_.size(); ++j) {
    const HandlerItem& item = array_[i];
    if (!isPairCandidate(item, array_[j])) continue;
    // The engine's own placing of a download, or its own following of a
    // server move, is no rename of the user's: a rename of the item made
    // right after it stays a rename of its own.
    std::vector<std::pair<size_t, size_t>> passed;
    const bool here = Util::existfile(array_[j].path);
    const bool own = !here && (isOwnCopy(item.path) || ownMove(item.path, array_[j].path));
    const size_t to = here ? j : own ? array_.size() : renamedOnwards(i, j, passed);
    if (to == array_.size()) {
      if (!here && !own && pairAfterFolderRename(i, j)) {
        found = true;
        array_[j].bUse = true;
      }
      continue;
    }
    if (item.path == array_[to].path) continue;  // identical paths: no pair
    // A move and a rename together (a new letter case, then a move to
    // another folder) are no one step: each is told on its own.
    if (!passed.empty() && !oneServerStep(item.path, array_[to].path)) continue;
    // A folder made in this batch and renamed (given a new letter case,
    // say) is as new at its last name: the moves into it go first, as for
    // one made there, or its walk takes their items in as new ones.
    if (madeInBatch(i) && Util::isdir(array_[to].path)) movesInto(array_[to].path, i);
    applyPairOf(i, item, array_[to]);
    found = true;
    array_[j].bUse = true;
    array_[to].bUse = true;
    // The new halves between were the old names of the renames after them:
    // done with too, though no rows went along on their own.
    for (const auto& [old, reached] : passed) {
      early_[old] = true;
      if (reached != to) early_[reached] = true;
      carried_.push_back({old, array_[old].path, array_[reached].path});
    }
  }
  return found;
}

bool DirectoryhandlerTask::madeInBatch(size_t i) const {
  return std::any_of(array_.begin(), array_.begin() + static_cast<std::ptrdiff_t>(i),
                     [&](const HandlerItem& made) {
                       return made.bCreate && made.path == array_[i].path;
                     });
}

// The new name of a rename that a later rename of the batch took on (a
// folder renamed twice within moments, or renamed and then given another
// letter case) is gone from disk. Paired with the name the last rename left,
// the item is renamed once on the server; taken by existence, its first name
// would be deleted there, with whatever the server has put in it meanwhile.
size_t DirectoryhandlerTask::renamedOnwards(size_t item, size_t half,
                                           std::vector<std::pair<size_t, size_t>>& passed) const {
  for (size_t at = half; 2 * passed.size() < array_.size();) {
    size_t next = array_.size();
    // Only renames still to be decoded: an earlier one was applied already.
    for (size_t k = std::max(at, item) + 1; k < array_.size() && next == array_.size(); ++k) {
      const HandlerItem& again = array_[k];
      if (!again.bRename || early_[k] || again.path != array_[at].path) continue;
      for (size_t c = 0; c < array_.size(); ++c) {
        if (c != k && isPairCandidate(again, array_[c]) && array_[c].path != again.path) {
          passed.emplace_back(k, c);
          next = c;
          break;
        }
      }
    }
    if (next == array_.size()) return next;
    if (Util::existfile(array_[next].path)) return next;
    at = next;
  }
  return array_.size();
}

// A folder renamed, then the folder above it renamed too (given a new
// letter case, say), within one batch: the first rename's new half is gone
// from disk. Taken by existence, the folder's old name was deleted on the
// server, with whatever another member had put in it meanwhile, and the
// folder walked in again as new. The folder above goes first, and the
// rename follows it, as the server will see them. The folder's rename may
// have been applied already, as the last step of an earlier rename of that
// folder followed on to its last name: the rows stand there then. Passed
// over, the rename inside was lost: its row stayed with no file, and the
// file went up as a new one.
bool DirectoryhandlerTask::pairAfterFolderRename(size_t i, size_t half) {
  const std::string& target = array_[half].path;
  for (size_t k = std::max(i, half) + 1; k < array_.size(); ++k) {
    const HandlerItem& later = array_[k];
    const std::string above = later.path + "/";
    if (!later.bRename || later.bUse || !target.starts_with(above)) continue;
    for (size_t c = 0; c < array_.size(); ++c) {
      if (c == k || !isPairCandidate(later, array_[c]) || array_[c].path == later.path) continue;
      HandlerItem to = array_[half];
      to.path = array_[c].path + target.substr(later.path.size());
      if (!Util::existfile(to.path) || (!early_[k] && !pairPartners(k))) continue;
      early_[k] = true;
      HandlerItem from = array_[i];
      if (from.path.starts_with(above)) {
        from.path = array_[c].path + from.path.substr(later.path.size());
      }
      applyPairOf(i, from, to);
      return true;
    }
  }
  return false;
}

bool DirectoryhandlerTask::ownMove(const std::string& from, const std::string& to) {
  bool own = false;
  apply([&](LocalEventTarget& m) { own = own || m.ownMove(from, to); });
  if (own) ownSeen_.emplace_back(from, to);
  return own;
}

// Told twice (a second new half), the rename found the rows gone: they
// stay where the first took them.
void DirectoryhandlerTask::applyPairOf(size_t i, const HandlerItem& from, const HandlerItem& to) {
  applyPair(from, to);
  if (!toldOf_[i]) carried_.push_back({i, from.path, to.path});
  toldOf_[i] = true;
}

void DirectoryhandlerTask::applyPair(const HandlerItem& from, const HandlerItem& to) {
  const auto a = components(from.path);
  const auto b = components(to.path);
  bool rename = false;
  if (a.size() == b.size()) {
    size_t first = 0;
    while (a[first] == b[first]) ++first;  // the paths differ somewhere
    rename = first + 1 == a.size();
  }
  if (!rename) {
    apply([&](LocalEventTarget& m) { m.eventremove(from.path, to.path, true); });
  } else if (!isOwnCopy(from.path)) {
    apply([&](LocalEventTarget& m) { m.eventrename(from.path, to.path, true); });
  }
}

// The echo of a manager's own placing of a download is known by the file's
// stamp alone, before the handler's look at the row and the file.
void DirectoryhandlerTask::applyUpdate(const std::string& path) {
  apply([&](LocalEventTarget& m) {
    if (!m.ownPlacement(path)) m.eventupdate(path);
  });
}

// Known from the watcher's look at the file, the echo costs no look of its
// own; the times a placement sets after its rename may have come after that
// look, and then one look now tells. The walk through the batch would look
// at the file three times to come to the same end.
bool DirectoryhandlerTask::isPlacementEcho(const HandlerItem& item) {
  if (item.bRemove || item.type != 0 || !item.seen) return false;
  const FileStamp seen{item.seen->size, item.seen->modifiedNs, item.seen->inode, item.seen->device};
  if (placedByAll(item.path, seen)) return true;
  const std::optional<FileStamp> now = fileStampOf(item.path);
  return now && *now != seen && placedByAll(item.path, *now);
}

bool DirectoryhandlerTask::placedByAll(const std::string& path, const FileStamp& stamp) {
  bool any = false;
  bool all = true;
  apply([&](LocalEventTarget& m) {
    if (!all) return;
    all = m.ownPlacementAs(path, stamp);
    any = any || all;
  });
  return any && all;
}

void DirectoryhandlerTask::applyByExistence(const std::string& path) {
  if (Util::existfile(path)) {
    applyUpdate(path);
  } else {
    apply([&](LocalEventTarget& m) { m.eventdel(path); });
  }
}

}  // namespace nb
