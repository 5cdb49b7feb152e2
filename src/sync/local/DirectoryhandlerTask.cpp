#include "sync/local/DirectoryhandlerTask.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>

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

bool sameFolder(std::string_view a, std::string_view b) {
  return a.substr(0, a.rfind('/')) == b.substr(0, b.rfind('/'));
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
    return;
  }
  early_.assign(array_.size(), false);
  for (size_t i = 0; i < array_.size(); ++i) {
    const HandlerItem& item = array_[i];
    if (early_[i]) continue;
    if ((item.bRename || item.bCreate) && pairPartners(i)) continue;
    if (item.bUse) continue;  // the new half of an earlier pair
    if (movedLater(i)) continue;
    if (item.bCreate && movesIntoNewFolder(i)) {
      // Walked as new whatever its row says: an addition made for a move
      // above must not spare the folder its walk.
      apply([&](LocalEventTarget& m) { m.eventadd(item.path); });
      continue;
    }
    applyByExistence(item.path);
  }
}

// A folder made and given items moved from elsewhere in the tree within one
// batch ("mkdir x && mv a b x/", a new folder with the selection moved into
// it): those moves are applied before the folder, so that its walk finds
// them waiting for the server to follow, instead of taking them in as new
// items while their moves end as deletions there.
bool DirectoryhandlerTask::movesIntoNewFolder(size_t i) {
  const std::string folder = array_[i].path + "/";
  if (!Util::isdir(array_[i].path)) return false;
  bool moved = false;
  for (size_t j = i + 1; j < array_.size(); ++j) {
    const HandlerItem& from = array_[j];
    if (!from.bRename || from.bUse || from.path.starts_with(folder)) continue;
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
// skipped here, nothing would ever mark that row.
bool DirectoryhandlerTask::movedLater(size_t i) const {
  const std::string& path = array_[i].path;
  if (array_[i].bRemove || Util::existfile(path)) return false;
  for (size_t j = i + 1; j < array_.size(); ++j) {
    const HandlerItem& later = array_[j];
    if (!later.bRename || (later.path != path && !path.starts_with(later.path + "/"))) continue;
    for (const HandlerItem& to : array_) {
      if (!isPairCandidate(later, to) || to.path == later.path) continue;
      if (Util::existfile(to.path + path.substr(later.path.size()))) return true;
    }
  }
  return false;
}

void DirectoryhandlerTask::decodeSingle(const HandlerItem& item) {
  const std::string& path = item.path;
  if (!Util::existfile(path)) {
    apply([&](LocalEventTarget& m) { m.eventdel(path); });
  } else if (!item.bCreate || item.bModify) {
    apply([&](LocalEventTarget& m) { m.eventupdate(path); });
  } else {
    apply([&](LocalEventTarget& m) { m.eventadd(path); });
  }
}

bool DirectoryhandlerTask::pairPartners(size_t i) {
  bool found = false;
  for (size_t k = 0; k < array_.size(); ++k) {
    HandlerItem& partner = array_[k];
    const HandlerItem& item = array_[i];
    if (!isPairCandidate(item, partner)) continue;
    if (item.path == partner.path) continue;  // identical paths: no pair
    std::optional<size_t> to = k;
    std::vector<size_t> steps;
    // The engine's own copy put in place is no move of the user's: one the
    // user made of the placed file is followed on its own. Only renames in
    // one folder make one rename: a move carries the name it had.
    if (!Util::existfile(partner.path)) {
      const bool follow = !isOwnCopy(item.path) && sameFolder(item.path, partner.path);
      to = follow ? movedOnTo(k, steps) : std::nullopt;
    }
    // Moved back where it was: no move to follow.
    if (!to || array_[*to].path == item.path) continue;
    applyPair(item, array_[*to]);
    found = true;
    partner.bUse = true;
    for (size_t step : steps) early_[step] = true;
  }
  return found;
}

// An item renamed on again before the batch ran (a -> b, then b -> c, in
// one folder): the index of the new half where it stands now, following
// the renames of the batch from the new half at `newHalf`; the halves
// passed on the way go into `steps`. Paired step by step, the first move found
// nothing at b and counted as a deletion of a, whose server copy went with
// whatever others had put in it since, and the last one, with no row at b
// to move, sent the item up as new.
std::optional<size_t> DirectoryhandlerTask::movedOnTo(size_t newHalf, std::vector<size_t>& steps) {
  const std::string& at = array_[newHalf].path;
  for (size_t j = newHalf + 1; j < array_.size(); ++j) {
    const HandlerItem& next = array_[j];
    if (!next.bRename || next.bUse || early_[j] || next.path != at) continue;
    for (size_t k = j + 1; k < array_.size(); ++k) {
      if (!isPairCandidate(next, array_[k]) || array_[k].path == at) continue;
      if (!sameFolder(at, array_[k].path)) return std::nullopt;
      steps.push_back(j);
      steps.push_back(k);
      if (Util::existfile(array_[k].path)) return k;
      return movedOnTo(k, steps);
    }
    return std::nullopt;
  }
  return std::nullopt;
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

void DirectoryhandlerTask::applyByExistence(const std::string& path) {
  if (Util::existfile(path)) {
    apply([&](LocalEventTarget& m) { m.eventupdate(path); });
  } else {
    apply([&](LocalEventTarget& m) { m.eventdel(path); });
  }
}

}  // namespace nb
