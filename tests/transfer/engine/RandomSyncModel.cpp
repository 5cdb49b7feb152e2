// The model of a random run: what each side did to each content (writes,
// moves, deletions, copies, and the client's own requests the service ran
// late), from which the judge works out what may become of it.

#include "RandomSyncWorld.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>

#include <glib.h>

#include "api/calls/TransportSettings.h"
#include "api/session/UserData.h"
#include "stores/catalogue/Mountsdb.h"
#include "support/PumpMainThread.h"
#include "sync/local/CopyList.h"
#include "sync/local/Directoryhandler.h"

#include "RandomSyncShared.h"

namespace nb::test {

namespace fs = std::filesystem;
using namespace sync_run;

void RandomSyncWorld::watchLateDeletions() {
  auto late = std::make_shared<LateDeletions>();
  lateDeletions_ = late;
  FakeLibraryTree& library = tree();
  api_.observeDelayedRuns([late, &library](const FakeCall& call, bool ran) {
    // A rename or move run late may find the item somewhere the user put it
    // since (renamed back by a retry that ran first, say): it takes it from
    // there as another member's would.
    if (call.path == "/1/file/rename" || call.path == "/1/file/move") {
      std::lock_guard guard(late->mutex);
      if (!ran) {
        late->running[std::this_thread::get_id()] = {
            FakeLibraryTree::normalize(call.param("fullpath").value_or("")),
            library.changes().size(),
            {}};
        return;
      }
      const auto done = late->running.extract(std::this_thread::get_id());
      if (done.empty()) return;
      const auto changes = library.changes();
      for (size_t i = changes.size(); i > done.mapped().changesBefore; --i) {
        const FakeChange& change = changes[i - 1];
        if (change.cmd == 0 && !change.fullpathTo.empty() &&
            fold(FakeLibraryTree::normalize(change.entry.fullpath)) == fold(done.mapped().path)) {
          late->moved.emplace_back(relativeOf(change.entry.fullpath),
                                   relativeOf(change.fullpathTo));
          break;
        }
      }
      return;
    }
    if (call.path != "/1/file/del" && call.path != "/2/file/create_file") return;
    std::lock_guard guard(late->mutex);
    // The file a late creation found at its name, and whether the creation
    // put a new version over it.
    if (call.path == "/2/file/create_file") {
      const std::string created = call.param("filehash").value_or("");
      if (!ran) {
        LateDeletions::Running now{
            FakeLibraryTree::normalize(call.param("fullpath").value_or("")),
            library.changes().size(), {}};
        const auto entry = library.find(now.path);
        if (entry && !entry->dir && entry->filehash != created) {
          now.held.emplace_back(relativeOf(entry->fullpath), entry->filehash);
        }
        late->running[std::this_thread::get_id()] = std::move(now);
        return;
      }
      const auto done = late->running.extract(std::this_thread::get_id());
      if (done.empty() || done.mapped().held.empty()) return;
      const auto changes = library.changes();
      for (size_t i = done.mapped().changesBefore; i < changes.size(); ++i) {
        const FakeChange& change = changes[i];
        if (change.cmd == 1 && !change.entry.dir && change.entry.filehash == created &&
            fold(FakeLibraryTree::normalize(change.entry.fullpath)) == fold(done.mapped().path)) {
          late->covered.insert(done.mapped().held.front());
        }
      }
      return;
    }
    if (!ran) {
      LateDeletions::Running now{FakeLibraryTree::normalize(call.param("fullpath").value_or("")),
                                 library.changes().size(), {}};
      std::vector<std::string> pending{now.path};
      while (!pending.empty()) {
        const std::string at = pending.back();
        pending.pop_back();
        const auto entry = library.find(at);
        if (entry && !entry->dir) now.held.emplace_back(relativeOf(entry->fullpath), entry->filehash);
        if (!entry || !entry->dir) continue;
        for (const auto& child : library.list(at).value_or(std::vector<FakeEntry>{})) {
          pending.push_back(child.fullpath);
        }
      }
      late->running[std::this_thread::get_id()] = std::move(now);
      return;
    }
    const auto done = late->running.extract(std::this_thread::get_id());
    if (done.empty()) return;
    const auto changes = library.changes();
    for (size_t i = done.mapped().changesBefore; i < changes.size(); ++i) {
      const FakeChange& change = changes[i];
      if (change.cmd == 0 && change.fullpathTo.empty() &&
          fold(FakeLibraryTree::normalize(change.entry.fullpath)) == fold(done.mapped().path)) {
        late->taken.insert(done.mapped().held.begin(), done.mapped().held.end());
      }
    }
  });
}

void RandomSyncWorld::noteWrite(Side side, const std::string& path, const std::string& bytes,
                                const std::string& what, const std::string& replaced) {
  const std::string before = contentKey(path, replaced);
  // A step may hold more than one run of the client, and a write in a later
  // one (an edit racing a download) comes after the idle point an earlier
  // run left at this step: that point saw none of it.
  if (!syncPoints_.empty() && syncPoints_.back() == step_) syncPoints_.pop_back();
  std::string hash = sha1HexDigest(bytes);
  if (bytes.empty()) {
    written_[hash] = "an empty file";
    hash = "empty@" + std::to_string(step_) + " " + path;
    emptyKeys_[fold(path)] = hash;
  }
  mustSurvive_.insert(hash);
  written_[hash] = "step " + std::to_string(step_) + " " + what;
  writtenSize_[hash] = bytes.size();

  replaced_[hash] = before;
  writtenAt_[hash] = {side, path};
  if (side == Side::kLocal) writtenHere_.insert(fold(path));
  if (side == Side::kLocal && replaced.empty()) {
    // A file made where one was deleted or renamed away from, before that
    // reached the server, is that item changed: what the server does to
    // the item meanwhile carries it.
    for (const auto& [other, placed] : events_) {
      std::optional<std::string> was;
      for (const auto& event : placed) {
        const bool left =
            event.deleted ? fold(event.path) == fold(path)
                          : was && fold(*was) == fold(path) && fold(event.path) != fold(path);
        if (left && event.side == Side::kLocal && concurrent(event.step, step_)) {
          madeAgainOver_[hash] = other;
        }
        if (!event.deleted) was = event.path;
      }
    }
  }
  // The server edits the item that stands at the path now. When the server
  // moved what the replaced content built on away from here since that
  // content came here, what stands here is this side's upload of an edit
  // the engine sent before it read of the move: another item. So when the
  // user here moved it into the other link: the two watchers send that as
  // a deletion here and a new item there, and the edit, meeting the
  // deletion, stays here on its own.
  const bool apart = side == Side::kServer && !replaced.empty() &&
                     (movedAwaySince(Side::kServer, before, path) ||
                      movedAwaySince(Side::kLocal, before, path, true));
  events_[hash].push_back({side, step_, false, path, false, false, {}, false, apart});
  if (side == Side::kLocal && replaced.empty()) noteServerItemsMet(hash, path);
  log_.emplace_back(step_, what + " (" + hash.substr(0, 8) + ", " + std::to_string(bytes.size()) +
                               " bytes)");
}

bool RandomSyncWorld::movedAwaySince(Side side, const std::string& content,
                                     const std::string& path, bool intoOtherLink) const {
  const auto eventsOf = [this](const std::string& key) {
    const auto found = events_.find(key);
    return found == events_.end() ? std::vector<Event>{} : found->second;
  };
  int since = 0;
  for (const auto& event : eventsOf(content)) {
    if (!event.deleted && fold(event.path) == fold(path)) since = event.step;
  }
  bool moved = false;
  for (const auto& each : ancestors(content)) {
    for (const auto& event : eventsOf(each)) {
      moved |= event.side == side && !event.deleted && event.step >= since &&
               !event.from.empty() && fold(event.from) == fold(path) &&
               fold(event.path) != fold(path) &&
               (!intoOtherLink || inSecondLink(event.path) != inSecondLink(event.from));
    }
  }
  return moved;
}

void RandomSyncWorld::noteServerItemsMet(const std::string& key, const std::string& path) {
  // Only a file the server never had: one with a row is compared with the
  // server's entry instead.
  const std::set<std::string> chain = ancestors(key);
  for (const auto& each : chain) {
    const auto at = writtenAt_.find(each);
    const auto placed = events_.find(each);
    if (at == writtenAt_.end() || at->second.first != Side::kLocal || placed == events_.end() ||
        !concurrent(placed->second.front().step, step_)) {
      return;
    }
  }
  // The server's entry for the other member's item finds this file at its
  // name and the file differs, so the local copy wins: it goes up over that
  // item (which keeps the old content among its versions), and what the
  // server did to the item meanwhile, a rename or a move, carries the file.
  // The item may stand at that name only under a folder the user renamed
  // here before the engine fetched it: the engine takes the server's path
  // to the folder's new local name, where it meets this file.
  for (const auto& [other, placed] : events_) {
    if (chain.contains(other)) continue;
    for (const auto& event : placed) {
      if (event.side == Side::kServer && !event.deleted &&
          fold(underLocalRenames(event.path, event.step, step_)) == fold(path) &&
          concurrent(event.step, step_)) {
        metServerItems_[key].insert(other);
      }
    }
  }
}

void RandomSyncWorld::require(const std::string& key) {
  if (key != emptyHash()) mustSurvive_.insert(key);
}

std::string RandomSyncWorld::contentKey(const std::string& path, const std::string& hash) const {
  if (hash != emptyHash()) return hash;
  const auto key = emptyKeys_.find(fold(path));
  // The engine carries an empty file along the server's renames as it
  // carries any other, which the path alone does not follow: the empty
  // file here is the item that may stand here now, the latest of them.
  std::string found;
  int latest = -1;
  for (const auto& each : mustSurvive_) {
    if (!each.starts_with("empty@")) continue;
    const auto placed = events_.find(each);
    if (placed == events_.end() || placed->second.front().step < latest) continue;
    const std::set<std::string> allowed = allowedPaths(each);
    // Or the copy beside one that keeps an edit the member may not send.
    const auto here = [&](const std::string& at) { return fold(at) == fold(path); };
    if (std::ranges::none_of(allowed, here) && !allowsAt(allowed, path)) continue;
    if (key != emptyKeys_.end() && key->second == each) return each;
    found = each;
    latest = placed->second.front().step;
  }
  if (!found.empty()) return found;
  return key == emptyKeys_.end() ? hash : key->second;
}

void RandomSyncWorld::forgetLocal(const std::string& relative) {
  const fs::path at = localPath(relative);
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(at, ec))) {
    forget(contentKey(relative, sha1HexDigest(readFile(at))), relative, Side::kLocal);
  }
  if (!fs::is_directory(fs::symlink_status(at, ec))) return;
  for (auto it = fs::recursive_directory_iterator(at, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file() && !it->is_symlink()) {
      const std::string below = join(relative, fs::relative(it->path(), at).string());
      forget(contentKey(below, sha1HexDigest(readFile(it->path()))), relative, Side::kLocal);
    }
  }
}

void RandomSyncWorld::forgetServer(const std::string& relative) {
  if (const auto entry = tree().find(webPath(relative)); entry && !entry->dir) {
    forget(contentKey(relative, entry->filehash), relative, Side::kServer);
  }
  for (const auto& [path, item] : serverTree(webPath(relative))) {
    if (!item.dir) forget(contentKey(join(relative, path), item.filehash), relative, Side::kServer);
  }
}

// Whether the local file at `path` still holds a refused edit whose copy
// the member deletes as `copy`: the client copies the edit aside before it
// brings the server's version back over the file, so for a moment both hold
// it, and the one at `path` is already on its way out.
bool RandomSyncWorld::refusedEditLeaving(Side side, const std::string& path,
                                         const std::string& hash, const std::string& copy) {
  if (side != Side::kLocal || !madeInReadOnly_.contains(hash) || !readOnlyAt(path)) return false;
  // The file may be such a copy itself, an item of its own once it went up
  // where the member may add, and its edit refused in turn.
  if (conflictOrigin(path) == path) {
    if (conflictOrigin(copy) != path && !cutCopyOf(copy, path)) return false;
  } else if (!copyBeside(copy, path)) {
    return false;
  }
  const auto there = serverHash(path);
  return there && *there != hash;
}

void RandomSyncWorld::forget(const std::string& hash, const std::string& relative,
                             std::optional<Side> on) {
  // Content another member copied lives on in the other copies: an edit or
  // a deletion of one of them takes only that one.
  const auto placed = events_.find(hash);
  const bool copied = placed != events_.end() &&
                      std::any_of(placed->second.begin(), placed->second.end(),
                                  [](const Event& event) { return event.copy; });
  if (copied) {
    // Not where a user already deleted it or wrote over it: the other
    // side's copy of that item is on its way out.
    std::set<std::string> gone;
    std::map<std::string, int> leftAt;  // a place the item left, and when
    // Both sides renamed the item from the same name, neither seeing the
    // other's rename: one item under two names until the client runs, each
    // side's new name paired with the other's, and with the step the later
    // rename came.
    std::map<std::string, std::vector<std::pair<std::string, int>>> twins;
    std::vector<const Event*> renames;
    for (const auto& event : placed->second) {
      // A restore there since put it back.
      if (event.deleted) {
        gone.insert(fold(event.path));
        leftAt[fold(event.path)] = event.step;
        continue;
      }
      gone.erase(fold(event.path));
      if (!event.copy && !event.from.empty()) {
        for (const Event* other : renames) {
          if (other->side == event.side || fold(other->from) != fold(event.from) ||
              !concurrent(other->step, event.step)) {
            continue;
          }
          twins[fold(event.path)].emplace_back(fold(other->path), event.step);
          twins[fold(other->path)].emplace_back(fold(event.path), event.step);
        }
        renames.push_back(&event);
      }
      // A move took that copy away: what the other side still holds at the
      // old place is the same item, which follows the move once the client
      // runs, not another copy.
      if (!event.copy && !event.from.empty() && fold(event.from) != fold(event.path)) {
        gone.insert(fold(event.from));
        leftAt[fold(event.from)] = event.step;
        // So the other way: the other side's move from here, not yet seen on
        // this side, took the very item this side edits or deletes now,
        // which follows it there once the client runs.
        if (on && event.side != *on && concurrent(event.step, step_) &&
            (fold(event.from) == fold(relative) || isUnder(event.from, relative))) {
          gone.insert(fold(event.path));
        }
      }
    }
    // A folder renamed here after the item left it carries the other
    // side's copy of the item along: the engine sends the rename to the
    // server at once, while a deletion waits for its deletion pass, so for
    // a while the item that left stands on the server in the folder's new
    // name. It is the same item on its way out, not another copy.
    for (const auto& move : folderMoves_) {
      if (move.side != Side::kLocal) continue;
      const std::string from = fold(move.from);
      for (const auto& [name, since] : std::map(leftAt)) {
        if (move.step < since || !gone.contains(name) || !isUnder(name, from)) continue;
        const std::string moved = fold(move.to) + name.substr(from.size());
        gone.insert(moved);
        leftAt.emplace(moved, since);
      }
    }
    // The other side's rename of the item an edit went over (or a deletion
    // took), not yet met with this side's own: its new name holds that same
    // item, which ends under one of the two names with the edit in it.
    const auto twinsGone = [&](const std::string& name, int edited) {
      const auto twin = twins.find(name);
      if (twin == twins.end()) return;
      for (const auto& [other, step] : twin->second) {
        if (concurrent(step, edited)) gone.insert(other);
      }
    };
    // A user's edit went over the item where it stood then; a move of that
    // item since (or one the edit's side had not yet seen) takes the edit
    // along, so what the other side still holds at the new place is that
    // item too, waiting for the edit to come up over it. The edit's own
    // moves take that item along as well: the edit's side moved the item,
    // which the other side holds at the old content until the edit is up.
    for (const auto& [edit, before] : replaced_) {
      if (before != hash) continue;
      std::string place = fold(writtenAt_.at(edit).second);
      gone.insert(place);
      const auto& made = events_.at(edit);
      const int edited = made.front().step;
      std::vector<const Event*> moves;
      for (const auto& event : placed->second) {
        if (event.step < edited && !concurrent(event.step, edited)) continue;
        moves.push_back(&event);
      }
      for (const auto& event : made) moves.push_back(&event);
      std::stable_sort(moves.begin(), moves.end(),
                       [](const Event* a, const Event* b) { return a->step < b->step; });
      for (const Event* event : moves) {
        if (event->copy || event->deleted || event->from.empty() ||
            fold(event->from) != place) {
          continue;
        }
        place = fold(event->path);
        gone.insert(place);
      }
      twinsGone(place, edited);
    }
    twinsGone(fold(relative), step_);
    // A file of the backup link the server's move left behind here is an
    // item of its own to that link, judged there: it keeps nothing the
    // server's edit or deletion of the item moved takes.
    std::set<std::string> leftBehind;
    for (const auto& event : placed->second) {
      if (on == Side::kServer && backupLink_ && event.side == Side::kLocal && event.copy &&
          !event.deleted && inSecondLink(event.path)) {
        leftBehind.insert(fold(event.path));
      }
    }
    for (const Side side : {Side::kLocal, Side::kServer}) {
      for (const auto& item : items(side)) {
        if (item.dir || isUnder(item.path, relative) || gone.contains(fold(item.path)) ||
            (side == Side::kLocal && leftBehind.contains(fold(item.path)))) {
          continue;
        }
        const auto held = side == Side::kLocal ? localHash(item.path) : serverHash(item.path);
        if (held && contentKey(item.path, *held) == hash &&
            !refusedEditLeaving(side, item.path, *held, relative)) {
          return;
        }
      }
    }
  }
  mustSurvive_.erase(hash);
}

void RandomSyncWorld::noteDeletion(Side side, const std::string& relative) {
  if (side == Side::kServer) {
    for (const auto& [key, from] : leftSyncFrom_) {
      if (from.second == runs_ && isUnder(from.first, relative)) {
        deletedWhileAway_.insert(key);
      }
    }
  }
  // The other side's item at that name (the service ignores letter case)
  // is the same item as far as the user knows.
  for (const Side each : {Side::kLocal, Side::kServer}) {
    for (const auto& item : items(each)) {
      if (item.dir || !isUnder(item.path, relative)) continue;
      const auto hash = each == Side::kLocal ? localHash(item.path) : serverHash(item.path);
      if (hash) deletedByUser_[contentKey(item.path, *hash)].insert(side);
    }
  }
  // What the deletion takes for good: on the deleting side what stood at
  // the path as spelt then (a twin here in another letter case is another
  // item); a deletion made here reaches the server by name, under the name
  // the server knows the item by, and takes whatever stands there in any
  // letter case, another member's unseen edit too. Another member's
  // deletion takes nothing of this side's own: a file here that differs
  // from the row stays and goes up again.
  std::set<std::string> names{relative};
  if (side == Side::kLocal) {
    for (auto move = folderMoves_.rbegin(); move != folderMoves_.rend(); ++move) {
      if (move->side != Side::kLocal || !concurrent(move->step, step_)) continue;
      for (const auto& name : std::set<std::string>(names)) {
        if (isUnder(name, move->to)) names.insert(move->from + name.substr(move->to.size()));
      }
    }
    for (const auto& item : items(Side::kLocal)) {
      const auto hash = item.dir ? std::nullopt : localHash(item.path);
      const auto placed = hash ? events_.find(contentKey(item.path, *hash)) : events_.end();
      if (!isUnder(item.path, relative) || placed == events_.end()) continue;
      for (const auto& event : placed->second) {
        if (event.side == Side::kLocal && !event.deleted && !event.from.empty() &&
            fold(event.path) == fold(item.path) && concurrent(event.step, step_)) {
          names.insert(event.from);
        }
      }
    }
  }
  const auto spelt = [](const std::string& path, const std::string& name) {
    return path == name || path.starts_with(name + "/");
  };
  // A deletion here in the backup link never reaches the server: what the
  // server holds there stays, which checkBackup holds it to.
  const bool backedUp = side == Side::kLocal && backupLink_ && inSecondLink(relative);
  if (backedUp) {
    for (const auto& item : items(Side::kServer)) {
      if (item.dir || !isUnder(item.path, relative)) continue;
      if (const auto hash = serverHash(item.path)) backupKept_.push_back({item.path, *hash, step_});
    }
  }
  for (const Side each : {Side::kLocal, Side::kServer}) {
    if (side == Side::kServer && each == Side::kLocal) continue;
    if (backedUp && each == Side::kServer) continue;
    for (const auto& item : items(each)) {
      if (item.dir) continue;
      const bool taken = std::ranges::any_of(names, [&](const std::string& name) {
        return each == Side::kLocal ? spelt(item.path, relative) : isUnder(item.path, name);
      });
      const auto hash = each == Side::kLocal ? localHash(item.path) : serverHash(item.path);
      if (taken && hash) {
        takenByDeletion_[contentKey(item.path, *hash)].push_back({side, step_, relative});
      }
    }
  }
  if (side == Side::kLocal && !backedUp) {
    for (const auto& name : names) localDeletions_.push_back({side, step_, name});
  }
  // A file here whose row waits for another member's version to come down
  // goes to the Trash when that member deletes the item, whatever it holds:
  // an edit here the engine had not yet taken in goes with it.
  if (side == Side::kServer) {
    for (const auto& item : items(Side::kLocal)) {
      if (item.dir || !isUnder(item.path, relative)) continue;
      const auto here = localHash(item.path);
      const auto there = serverHash(item.path);
      if (!here || !there || *here == *there) continue;
      const std::string key = contentKey(item.path, *here);
      const std::string coming = contentKey(item.path, *there);
      const auto wrote = writtenAt_.find(coming);
      const auto made = events_.find(key);
      if (wrote == writtenAt_.end() || wrote->second.first != Side::kServer ||
          made == events_.end() || ancestors(key).contains(coming) ||
          !concurrent(made->second.back().step, step_)) {
        continue;
      }
      takenByDeletion_[key].push_back({side, step_, relative});
    }
  }
  if (!serverHash(relative) && !localHash(relative)) {
    // The folder is deleted on the server by the name the server knows,
    // which may be one it had before this side renamed or moved it.
    std::string name = relative;
    deletedFolders_.push_back({side, step_, name});
    for (auto move = folderMoves_.rbegin(); move != folderMoves_.rend(); ++move) {
      if (move->side != side || fold(move->to) != fold(name)) continue;
      name = move->from;
      deletedFolders_.push_back({side, step_, name});
    }
  }
  for (const auto& item : items(side)) {
    if (item.dir || !isUnder(item.path, relative)) continue;
    const auto hash = side == Side::kLocal ? localHash(item.path) : serverHash(item.path);
    if (hash) events_[contentKey(item.path, *hash)].push_back({side, step_, true, item.path});
  }
  if (side == Side::kLocal) {
    forgetLocal(relative);
  } else {
    forgetServer(relative);
  }
}

// The client's uploads may land between the look at the tree and the
// member's move (an edit of a file moved, a new file inside a folder moved):
// the move then took them, which the server's record of the move tells, not
// the look just before. The record is the first move of `path` after
// `mark`, the feed's length before the member acted.
Tree RandomSyncWorld::asMovedThere(Tree held, const std::string& path, std::size_t mark) {
  const std::vector<FakeChange> changes = tree().changes();
  for (std::size_t i = mark; i < changes.size(); ++i) {
    const FakeChange& change = changes[i];
    if (change.cmd != 0 || change.fullpathTo.empty() ||
        relativeOf(FakeLibraryTree::normalize(change.entry.fullpath)) != path) {
      continue;
    }
    std::erase_if(held, [&](const auto& entry) { return isUnder(entry.first, path); });
    for (const FakeEntry& entry : change.took) {
      held[relativeOf(FakeLibraryTree::normalize(entry.fullpath))] =
          TreeItem{entry.dir, entry.dir ? "" : entry.filehash};
    }
    break;
  }
  return held;
}

void RandomSyncWorld::notePlacement(Side side, const std::string& from, const std::string& to,
                                    const Tree& held) {
  // What the move took, at its new place, with the content of each file.
  // The client works on threads of its own while the member acts, and may
  // already have moved it on (a rename here of a folder above it reaching
  // the server): then it is what the server held at the old place just
  // before the move.
  std::vector<std::pair<Item, std::optional<std::string>>> took;
  for (const auto& item : items(side)) {
    if (!isUnder(item.path, to)) continue;
    const auto hash = item.dir                ? std::nullopt
                      : side == Side::kLocal ? localHash(item.path)
                                             : serverHash(item.path);
    took.emplace_back(item, hash);
  }
  if (took.empty()) {
    for (const auto& [path, item] : held) {
      if (!isUnder(path, from) || frozen(path)) continue;
      took.emplace_back(Item{to + path.substr(from.size()), item.dir},
                        item.dir ? std::nullopt : std::optional(item.filehash));
    }
  }
  bool folder = false;
  for (const auto& [item, hash] : took) {
    if (item.path == to && item.dir) folder = true;
  }
  // An empty file of the other side at the old place is carried to the new
  // one once the client follows the move: an edit made there builds on it.
  // The moving side's own empty files get their keys below.
  std::map<std::string, std::string> carried;
  for (const auto& [path, key] : emptyKeys_) {
    if (isUnder(path, from)) carried[fold(to) + path.substr(from.size())] = key;
  }
  for (const auto& [path, key] : carried) emptyKeys_[path] = key;
  // The same folder moved elsewhere on both sides, neither seeing the
  // other's move: the one that reaches the server second finds nothing at
  // the old name and goes up as a new folder, while the server's comes
  // down at its own new name. Both sides then keep both.
  const bool split = folder && std::any_of(folderMoves_.begin(), folderMoves_.end(),
                                           [&](const FolderMove& move) {
                                             return move.side != side && move.from == from &&
                                                    fold(move.to) != fold(to) &&
                                                    concurrent(move.step, step_);
                                           });
  for (const auto& [item, hash] : took) {
    if (item.dir || !hash) continue;
    // An empty file keeps the key it had at its old path.
    const std::string before = from + item.path.substr(to.size());
    const std::string key = contentKey(before, *hash);
    if (*hash == emptyHash()) emptyKeys_[fold(item.path)] = key;
    // The other member's edit of a file moved away here meanwhile may stay
    // at the old place beside the file moved (as whyMayLive allows): moved
    // on from there, it is an item of its own, which later moves of the
    // older version leave where they are.
    const bool apart = side == Side::kLocal && movedAwaySince(Side::kLocal, key, before);
    // Another member's move of a file into the folder kept in cache mode,
    // while the user here moved the same file elsewhere (before or after it,
    // the client not having run between): the folder has no local place, so
    // this side sees a deletion, and the user's move then finds nothing at
    // the old name on the server and goes up as a new item at its new place.
    // The server then holds both.
    const auto intoCache = [&](const std::string& left, const std::string& went) {
      return cacheLink_ && !inSecondLink(left) && inSecondLink(went);
    };
    const auto& earlier = events_[key];
    const bool movedHereMeanwhile =
        std::any_of(earlier.begin(), earlier.end(), [&](const Event& event) {
          const bool serverIntoCache = side == Side::kServer ? intoCache(before, item.path)
                                                             : intoCache(event.from, event.path);
          return serverIntoCache && event.side != side && !event.deleted &&
                 fold(event.from) == fold(before) &&
                 fold(event.path) != fold(item.path) && concurrent(event.step, step_);
        });
    events_[key].push_back(
        {side, step_, false, item.path, false, split || movedHereMeanwhile, before, false, apart});
    if (side == Side::kLocal) noteServerItemsMet(key, item.path);
  }
  // The server's move out of a place in the backup link moves the rows
  // alone; the local files there never follow. Left with no row, each is
  // a new item to the folder's walk, which sends it up again at its old
  // name beside the one the server moved. A new letter case alone leaves
  // the row found at the item here, under the spelling this side keeps:
  // the walk takes that for a new letter case given here and sends it up
  // in place of the server's, which cannot stand beside it. Either
  // spelling may end there, the item once.
  if (side == Side::kServer && backupLink_ && inSecondLink(from)) {
    const bool newCaseOnly = fold(from) == fold(to);
    for (const auto& item : items(Side::kLocal)) {
      if (item.dir || !isUnder(item.path, from)) continue;
      const auto hash = localHash(item.path);
      if (!hash) continue;
      Event stays{Side::kLocal, step_, false, item.path};
      stays.copy = !newCaseOnly;
      const std::string key = contentKey(item.path, *hash);
      events_[key].push_back(stays);
      // An edit made here that the client had not yet seen goes up at the
      // name it had, and the server, which ignores letter case, puts it in
      // the renamed item under its own spelling. Another member's edit of
      // the item never comes down here, so what the rename took may be
      // content this edit does not build on: the edit needs the server's
      // spelling of its own, kept when the user takes the file out of the
      // link before the walk sends this side's spelling up.
      const std::string respelled = to + item.path.substr(from.size());
      const auto wrote = writtenAt_.find(key);
      if (newCaseOnly && serverHash(respelled) != hash && wrote != writtenAt_.end() &&
          wrote->second.first == Side::kLocal && concurrent(events_[key].front().step, step_)) {
        events_[key].push_back({Side::kServer, step_, false, respelled, false, false, item.path});
      }
    }
  }
  // Two moves that make a loop, each side's folder put into the other's,
  // neither side seeing the other's move: the server's move cannot be
  // followed here, where the folder it took now lies inside the one it went
  // into. That folder stays where this side has it and goes up again as
  // new, while the server's comes down at its new name: both sides keep
  // both.
  const auto loop = std::find_if(folderMoves_.begin(), folderMoves_.end(),
                                 [&](const FolderMove& move) {
                                   return folder && move.side != side &&
                                          concurrent(move.step, step_) &&
                                          isUnder(move.to, from) && isUnder(to, move.from);
                                 });
  if (loop != folderMoves_.end()) {
    const std::string left = side == Side::kServer ? from : loop->from;
    const std::string went = side == Side::kServer ? to : loop->to;
    std::vector<std::pair<Item, std::optional<std::string>>> there;
    if (side == Side::kServer) {
      there = took;
    } else {
      for (const auto& item : items(Side::kServer)) {
        if (isUnder(item.path, went)) there.emplace_back(item, serverHash(item.path));
      }
    }
    for (const auto& [item, hash] : there) {
      if (item.dir || !hash) continue;
      events_[contentKey(item.path, *hash)].push_back(
          {Side::kLocal, step_, false, left + item.path.substr(went.size()), false, true});
    }
  }
  if (folder) folderMoves_.push_back({side, step_, from, to});
  if (side == Side::kLocal) noteLockedModeMoved(from, to);
}

void RandomSyncWorld::noteLockedModeMoved(const std::string& from, const std::string& to) {
  // A file read-only from another member's lock, renamed or moved here and
  // placed again before the engine could follow (in the same batch, or
  // while the lock still held the server's rename back), reaches it as a
  // deletion at the name it left and a new item at its last one: like one
  // moved across links, the new item keeps the mode it came with, and the
  // lock's release reaches only the item left behind.
  for (const auto& item : items(Side::kLocal)) {
    if (item.dir || !isUnder(item.path, to)) continue;
    const auto hash = localHash(item.path);
    std::error_code ec;
    if (!hash || (fs::status(localPath(item.path), ec).permissions() & fs::perms::owner_write) !=
                     fs::perms::none || ec) {
      continue;
    }
    const std::string before = from + item.path.substr(to.size());
    const auto isLocked = [this](const std::string& path) {
      const auto entry = tree().find(webPath(path));
      return entry && entry->lock != 0;
    };
    // One carried read-only across links is a new item no lock holds:
    // renamed or moved on in its link, it is still that item, and no word of
    // a lock ever reaches it to change its mode.
    if (const auto carried = carriedReadOnly_.find(before);
        carried != carriedReadOnly_.end() && carried->second == *hash && !isLocked(before)) {
      carriedReadOnly_.erase(carried);
      carriedReadOnly_[item.path] = *hash;
      continue;
    }
    if (const auto moved = lockedModeMoves_.find(fold(before));
        moved != lockedModeMoves_.end() && moved->second.hash == *hash &&
        (concurrent(moved->second.step, step_) || isLocked(moved->second.origin))) {
      carriedReadOnly_[item.path] = *hash;
      lockedModeMoves_[fold(item.path)] = moved->second;
    } else if (isLocked(before)) {
      lockedModeMoves_[fold(item.path)] = {*hash, step_, before};
    }
  }
}

void RandomSyncWorld::noteLateMoves() {
  std::vector<std::pair<std::string, std::string>> moved;
  {
    std::lock_guard guard(lateDeletions_->mutex);
    moved.swap(lateDeletions_->moved);
  }
  for (const auto& [from, to] : moved) {
    log_.emplace_back(step_, "the server ran a stalled move late: " + from + " -> " + to);
    notePlacement(Side::kServer, from, to, Tree{});
  }
}

// The client may well have sent the content elsewhere meanwhile (the
// server renamed the file before the retry) and the server then holds it
// twice, at both names: it did what it was asked, late.
void RandomSyncWorld::noteLateCreations() {
  const auto landedLate = [this](const std::string& relative, const std::string& hash) {
    const auto placed = events_.find(contentKey(relative, hash));
    if (placed == events_.end()) return;
    Event event{Side::kServer, step_, false, relative};
    event.copy = true;
    placed->second.push_back(event);
  };
  const auto created = [](const FakeCall& call) {
    return std::pair{call.param("fullpath").value_or(""), call.param("filehash").value_or("")};
  };
  // Where a late create's content stands on the server now: the server
  // keeps the spelling of a file it holds (a create sent before a new
  // letter case of the name reached it lands in the file as now spelled),
  // and a rename or move there since, of the file or a folder above, took
  // the content along. A retry that went through while the first create
  // still hung made the first entry at the asked path; the late run, after
  // that file was moved away, put the content back there, so the last
  // creation at the asked path is the one to follow. None when no file
  // ever held the content there: the server had not the bytes when the
  // late create ran, so it only waited for an upload the client, having
  // given up on that create, never sent; the file the client went on with
  // is the one the user's operations follow.
  const auto standsNow = [this](const std::string& webpath,
                                const std::string& hash) -> std::optional<std::string> {
    const std::string asked = FakeLibraryTree::normalize(webpath);
    std::string landed = asked;
    bool placed = false;
    for (const FakeChange& change : tree().changes()) {
      const std::string from = FakeLibraryTree::normalize(change.entry.fullpath);
      if (change.cmd == 1 && !change.entry.dir && change.entry.filehash == hash &&
          (fold(from) == fold(landed) || fold(from) == fold(asked))) {
        landed = from;
        placed = true;
      } else if (placed && change.cmd == 0 && !change.fullpathTo.empty()) {
        const std::string to = FakeLibraryTree::normalize(change.fullpathTo);
        if (fold(from) == fold(landed)) {
          landed = to;
        } else if (fold(landed).starts_with(fold(from) + "/")) {
          landed = to + landed.substr(from.size());
        }
      }
    }
    if (!placed) return std::nullopt;
    return landed;
  };
  for (const FakeCall& call : api_.delayedCalls()) {
    if (call.path != "/2/file/create_file") continue;
    const auto [webpath, hash] = created(call);
    if (webpath.empty() || hash.empty() || hash == emptyHash()) continue;
    if (const auto landed = standsNow(webpath, hash)) landedLate(relativeOf(*landed), hash);
  }
  // The same from a stalled upload_init: had the content reached the server
  // meanwhile (sent again at the file's new name), the late call finished
  // the create the client gave up on, at the path it asked, with no byte
  // sent. Which create it finished the call does not name: any that sent
  // the content and whose file holds it now.
  for (const FakeCall& init : storage_->service().delayedCalls()) {
    if (init.path != "/upload_init") continue;
    const std::string hash = init.header("x-nb-upload-filehash").value_or("");
    if (hash.empty() || hash == emptyHash()) continue;
    for (const FakeCall& call : api_.callsTo("/2/file/create_file")) {
      const auto [webpath, sent] = created(call);
      if (webpath.empty() || sent != hash) continue;
      const auto landed = standsNow(webpath, hash);
      if (!landed) continue;
      if (const auto entry = tree().find(*landed); entry && entry->filehash == hash) {
        landedLate(relativeOf(*landed), hash);
      }
    }
  }
  // Sent into a folder another member moved away meanwhile, before the
  // client read of the move: the server made the folder's old path again
  // to hold the file, and the engine keeps it where the server put it (or,
  // had it followed the move already, sends it again at the new place).
  std::vector<std::pair<std::string, int>> movedAway;  // old path, step
  for (const FakeChange& change : tree().changes()) {
    const FakeEntry& entry = change.entry;
    if (change.cmd == 0 && entry.dir && !change.fullpathTo.empty()) {
      const std::string from = relativeOf(entry.fullpath);
      const std::string to = relativeOf(change.fullpathTo);
      for (const auto& move : folderMoves_) {
        if (move.side == Side::kServer && move.from == from && move.to == to) {
          movedAway.emplace_back(from, move.step);
        }
      }
      continue;
    }
    if (change.cmd != 1 || entry.dir || entry.lastMemberId != user_.memberId) continue;
    const std::string relative = relativeOf(entry.fullpath);
    const auto placed = events_.find(contentKey(relative, entry.filehash));
    if (placed == events_.end()) continue;
    const int wrote = placed->second.front().step;
    for (const auto& [folder, step] : movedAway) {
      if (relative != folder && isUnder(relative, folder) && wrote <= step &&
          concurrent(wrote, step)) {
        landedLate(relative, entry.filehash);
        break;
      }
    }
  }
  // The same for a file: an edit waiting to go up, carried here to the name
  // another member's rename gave its item, was sent there as that member
  // moved the item on, before the client read of the move. The server
  // made a new file at the name the item had left, and the engine keeps
  // the edit there while the moved item comes down at its new place.
  const std::vector<FakeChange>& changes = tree().changes();
  for (std::size_t made = 0; made < changes.size(); ++made) {
    const FakeEntry& entry = changes[made].entry;
    if (changes[made].cmd != 1 || entry.dir || entry.lastMemberId != user_.memberId) continue;
    const std::string relative = relativeOf(entry.fullpath);
    const std::string key = contentKey(relative, entry.filehash);
    const auto placed = events_.find(key);
    if (placed == events_.end() || placed->second.front().side != Side::kLocal) continue;
    const int wrote = placed->second.front().step;
    // The latest change at the name before ours: the item moving away.
    std::size_t left = made;
    for (std::size_t before = made; before-- > 0;) {
      const FakeChange& change = changes[before];
      if (fold(change.entry.fullpath) == fold(entry.fullpath) ||
          fold(change.fullpathTo) == fold(entry.fullpath)) {
        left = before;
        break;
      }
    }
    if (left == made) continue;
    const FakeChange& away = changes[left];
    if (away.cmd != 0 || away.fullpathTo.empty() || away.entry.dir ||
        away.entry.lastMemberId == user_.memberId ||
        fold(away.entry.fullpath) != fold(entry.fullpath) ||
        fold(away.fullpathTo) == fold(entry.fullpath)) {
      continue;
    }
    // That move is one of the edited item's, made while the edit waited.
    bool ofTheItem = false;
    for (const auto& each : itemHistory(key)) {
      const auto found = events_.find(each);
      if (found == events_.end()) continue;
      for (const Event& event : found->second) {
        ofTheItem |= event.side == Side::kServer && !event.copy &&
                     fold(event.from) == fold(relative) &&
                     fold(event.path) == fold(relativeOf(away.fullpathTo)) &&
                     wrote <= event.step && concurrent(wrote, event.step);
      }
    }
    if (ofTheItem) landedLate(relative, entry.filehash);
  }
  // An upload the client dropped (the file was written again, or renamed
  // and sent at its new name) while its finish was on the way: the server
  // had taken the content at the upload's path before the abort came.
  const auto finished = storage_->finishedSessions();
  std::set<std::string> dropped;
  for (const FakeCall& call : storage_->service().callsTo("/upload_abort")) {
    const auto found = finished.find(call.header("x-nb-upload-session").value_or(""));
    if (found != finished.end()) dropped.insert(found->second);
  }
  for (const FakeCall& call : api_.callsTo("/2/file/create_file")) {
    const auto [webpath, hash] = created(call);
    if (!dropped.contains(hash)) continue;
    // Where the server holds it, in its own spelling of the name.
    const auto entry = tree().find(webpath);
    if (entry && !entry->dir && entry->filehash == hash) {
      landedLate(relativeOf(entry->fullpath), hash);
    }
  }
}

std::set<std::string> RandomSyncWorld::ancestors(const std::string& hash) const {
  std::set<std::string> chain;
  for (std::string at = hash; !at.empty() && chain.insert(at).second;) {
    const auto before = replaced_.find(at);
    at = before == replaced_.end() ? "" : before->second;
  }
  return chain;
}

std::set<std::string> RandomSyncWorld::itemHistory(const std::string& hash) const {
  const std::set<std::string> mine = ancestors(hash);
  std::set<std::string> contents;
  for (const auto& each : mine) {
    contents.insert(each);
    if (const auto over = madeAgainOver_.find(each); over != madeAgainOver_.end()) {
      const auto before = ancestors(over->second);
      contents.insert(before.begin(), before.end());
    }
    if (const auto met = metServerItems_.find(each); met != metServerItems_.end()) {
      for (const auto& item : met->second) {
        const auto before = ancestors(item);
        contents.insert(before.begin(), before.end());
      }
    }
    // The other side's edit of the same version, made while this one was
    // on its way, is the same item: whichever edit wins, it is where the
    // other side moved that item meanwhile.
    const auto parent = replaced_.find(each);
    const auto side = writtenAt_.find(each);
    if (parent == replaced_.end() || parent->second.empty() || side == writtenAt_.end()) continue;
    for (const auto& [other, before] : replaced_) {
      if (before != parent->second || mine.contains(other)) continue;
      const auto otherSide = writtenAt_.find(other);
      if (otherSide == writtenAt_.end() || otherSide->second.first == side->second.first) continue;
      if (!concurrent(events_.at(other).front().step, events_.at(each).front().step)) continue;
      if (copiedApart(parent->second, each, other)) continue;
      // So are that side's further edits of it made while this one was
      // still on its way: the item is the same one whatever it holds.
      std::vector<std::string> pending{other};
      std::set<std::string> seen;
      while (!pending.empty()) {
        const std::string at = pending.back();
        pending.pop_back();
        if (!seen.insert(at).second) continue;
        contents.insert(at);
        for (const auto& [next, built] : replaced_) {
          const auto nextSide = writtenAt_.find(next);
          if (built == at && nextSide != writtenAt_.end() &&
              nextSide->second.first == otherSide->second.first &&
              concurrent(events_.at(next).front().step, events_.at(each).front().step)) {
            pending.push_back(next);
          }
        }
      }
    }
  }
  return contents;
}

std::set<std::string> RandomSyncWorld::placesHeld(const std::string& hash) const {
  std::set<std::string> paths;
  for (const auto& each : itemHistory(hash)) {
    const auto found = events_.find(each);
    if (found == events_.end()) continue;
    for (const auto& event : found->second) {
      if (!event.deleted) paths.insert(event.path);
    }
  }
  // A folder renamed or moved on either side takes along what it holds,
  // there or on the other side once the two meet.
  for (bool grew = true; grew;) {
    grew = false;
    const std::set<std::string> before = paths;
    for (const auto& move : folderMoves_) {
      for (const auto& path : before) {
        if (path.size() <= move.from.size() || !isUnder(path, move.from)) continue;
        const std::string moved = move.to + path.substr(move.from.size());
        if (possible(moved)) grew |= paths.insert(moved).second;
      }
    }
  }
  return paths;
}

bool RandomSyncWorld::ranBetween(int from, int to) const {
  return std::any_of(log_.begin(), log_.end(), [&](const auto& entry) {
    return entry.first >= from && entry.first < to && entry.second == kClientRuns;
  });
}

bool RandomSyncWorld::concurrent(int a, int b) const {
  if (a > b) std::swap(a, b);
  for (const int point : syncPoints_) {
    if (point >= a && point < b) return false;
  }
  return true;
}

std::string RandomSyncWorld::lineage(const std::string& hash) const {
  std::string out;
  for (std::string at = hash; !at.empty();) {
    const auto wrote = written_.find(at);
    out += "\n    " + at.substr(0, 8) + " " + (wrote == written_.end() ? "?" : wrote->second);
    const auto before = replaced_.find(at);
    at = before == replaced_.end() ? "" : before->second;
  }
  return out;
}

std::string RandomSyncWorld::operationsOn(const std::string& hash) const {
  std::map<std::pair<int, std::string>, std::string> lines;
  std::set<std::string> chain = itemHistory(hash);
  // And the writes that took its place.
  for (const auto& [edit, before] : replaced_) {
    if (ancestors(edit).contains(hash)) chain.insert(edit);
  }
  for (const auto& each : chain) {
    const auto found = events_.find(each);
    if (found == events_.end()) continue;
    for (const auto& event : found->second) {
      lines[{event.step, each}] += std::string(lines[{event.step, each}].empty() ? "" : "; ") +
                                   (event.side == Side::kLocal ? "local " : "server ") +
                                   (event.deleted ? "deleted "
                                    : event.copy  ? "copied to "
                                                  : "put at ") +
                                   event.path;
    }
  }
  const std::set<std::string> allowed = placesHeld(hash);
  std::string out;
  for (const auto& [key, text] : lines) {
    out += "\n    step " + std::to_string(key.first) + " " + key.second.substr(0, 8) + ": " + text;
  }
  for (const auto& move : folderMoves_) {
    if (std::any_of(allowed.begin(), allowed.end(),
                    [&](const std::string& path) { return isUnder(path, move.from); })) {
      out += "\n    step " + std::to_string(move.step) +
             (move.side == Side::kLocal ? " local" : " server") + " folder " + move.from +
             " -> " + move.to;
    }
  }
  for (const auto& [side, step, folder] : deletedFolders_) {
    if (std::any_of(allowed.begin(), allowed.end(),
                    [&](const std::string& path) { return isUnder(path, folder); })) {
      out += "\n    step " + std::to_string(step) + (side == Side::kLocal ? " local" : " server") +
             " folder deleted: " + folder;
    }
  }
  return out;
}

}  // namespace nb::test
