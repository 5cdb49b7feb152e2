// The outcomes the users' operations allow: where a content may end, why
// it may be gone, why content taken back may be live again. Each rule
// names what in the run allows the outcome.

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

RandomSyncWorld::Allowance RandomSyncWorld::whyMayBeGone(const std::string& hash,
                                                         const std::set<std::string>& live) const {
  const std::set<std::string> mine = ancestors(hash);
  // A user deleted the file that held it, or the folder above.
  // Another member's copy of it elsewhere is another item, which that
  // deletion leaves alone.
  if (const auto taken = takenByDeletion_.find(hash);
      taken != takenByDeletion_.end() && !taken->second.empty()) {
    const auto tookAt = [&](const std::string& path) {
      return std::ranges::any_of(taken->second,
                                 [&](const Deletion& gone) { return isUnder(path, gone.path); });
    };
    const auto placed = events_.find(hash);
    const bool copyElsewhere =
        placed != events_.end() && std::ranges::any_of(placed->second, [&](const Event& event) {
          return event.copy && !event.deleted && !tookAt(event.path);
        });
    const Deletion& last = taken->second.back();
    if (!copyElsewhere) {
      return {"a user deleted the file holding it", hash, last.side, last.step, last.path};
    }
  }
  // Put on the server at a name a deletion made here took, before that
  // deletion reached the server: it deletes by name whatever stands there.
  if (const auto placed = events_.find(hash); placed != events_.end()) {
    for (const auto& event : placed->second) {
      if (event.side != Side::kServer || event.deleted) continue;
      for (const auto& gone : localDeletions_) {
        if (isUnder(event.path, gone.path) && event.step >= gone.step &&
            concurrent(gone.step, event.step)) {
          return {"put on the server at a name a deletion made here took before it ran", hash,
                  gone.side, gone.step, gone.path};
        }
      }
    }
  }
  std::set<std::string> coveredLate;
  {
    std::lock_guard guard(lateDeletions_->mutex);
    for (const auto& late : {&lateDeletions_->covered, &lateDeletions_->taken}) {
      for (const auto& [path, content] : *late) coveredLate.insert(contentKey(path, content));
    }
    for (const auto& [path, content] : lateDeletions_->taken) {
      if (content == hash || contentKey(path, content) == hash) {
        return {"a deletion the client sent ran on the server after the client stopped "
                "waiting for it",
                hash, Side::kLocal, step_, path};
      }
    }
    for (const auto& [path, content] : lateDeletions_->covered) {
      if (content == hash || contentKey(path, content) == hash) {
        return {"a new file's creation the client sent ran on the server after the client "
                "stopped waiting for it, and went over it",
                hash, Side::kLocal, step_, path};
      }
    }
  }
  // Put back from the recycle bin while this side's edit of it was on its
  // way: the edit's upload, at the name the item came back to, goes over
  // the restored item. An edit of the same content in another file (a copy
  // of it) goes over nothing there.
  if (const auto placed = events_.find(hash); placed != events_.end()) {
    for (const auto& event : placed->second) {
      if (!event.restored) continue;
      for (const auto& [edit, before] : replaced_) {
        const auto editAt = writtenAt_.find(edit);
        if (before != hash || editAt == writtenAt_.end() ||
            editAt->second.first != Side::kLocal ||
            !concurrent(events_.at(edit).front().step, event.step)) {
          continue;
        }
        // Renamed or moved on either side unseen, the item carries the
        // restored version to the name the edit goes up at.
        if (placesOfOneItem(ancestors(edit), event.path, event.step, editAt->second.second,
                            events_.at(edit).front().step)) {
          return {"restored as an edit of it was on its way", hash, event.side, event.step,
                  event.path};
        }
      }
    }
  }
  // Written by another member in a folder deleted here, not after the
  // deletion was seen there: the deletion reaches the server's folder by
  // its name, with whatever it holds by then. Not the other way round:
  // their deletion of a folder leaves here what differs from the rows,
  // which goes up again.
  if (const auto at = writtenAt_.find(hash);
      at != writtenAt_.end() && at->second.first == Side::kServer) {
    const int wrote = events_.at(hash).front().step;
    for (const auto& [side, step, folder] : deletedFolders_) {
      if (side != Side::kLocal || (step < wrote && !concurrent(step, wrote))) continue;
      // The folder under the names the server gave it meanwhile, too.
      std::set<std::string> names{folder};
      for (bool grew = true; grew;) {
        grew = false;
        for (const auto& move : folderMoves_) {
          if (move.side == Side::kLocal || !concurrent(move.step, step)) continue;
          for (const auto& name : std::set<std::string>(names)) {
            if (!isUnder(name, move.from)) continue;
            const std::string moved = move.to + name.substr(move.from.size());
            if (possible(moved)) grew |= names.insert(moved).second;
          }
        }
      }
      for (const auto& name : names) {
        if (isUnder(at->second.second, name)) {
          return {"its folder was deleted here", hash, side, step, name};
        }
      }
    }
  }
  const auto isLive = [&live](const std::string& key) { return live.contains(key); };
  // The winner is still there, or a user took it back since: deleted it, or
  // another member's later edit built on it.
  if (const auto before = replaced_.find(hash);
      before != replaced_.end() &&
      (isLive(before->second) || deletedByUser_.contains(before->second) ||
       editedOnThereSince(before->second, hash)) &&
      mayOutliveEdit(before->second, hash)) {
    return {"the local side won while its upload was pending", before->second,
            writtenAt_.at(before->second).first, events_.at(before->second).front().step,
            writtenAt_.at(before->second).second};
  }
  // Edited on both sides: either edit may win, and the other lives on in
  // the server's versions (or the Trash). The winner is still there, or a
  // user took it back since. A version that was coming down as the file was
  // edited here never wins over that edit: the download is not placed, and
  // the edit goes up over it.
  const auto editedAgainst = [this, &mine](const std::string& other) {
    return std::ranges::any_of(mine, [&](const std::string& each) {
      const auto against = editedAgainst_.find(each);
      return against != editedAgainst_.end() && against->second.contains(other);
    });
  };
  for (const auto& entry : written_) {
    const std::string& other = entry.first;
    // A winner a user deleted since, or one a creation or deletion the
    // service ran late went over, counts as much as one still there: the
    // deletion or the creation went over the winning edit, not this one.
    if (other == hash || (!isLive(other) && mustSurvive_.contains(other) &&
                          !deletedByUser_.contains(other) && !coveredLate.contains(other))) {
      continue;
    }
    const std::set<std::string> theirs = ancestors(other);
    if (theirs.contains(hash) || mine.contains(other) || editedAgainst(other)) continue;
    // Rivals are two versions of one item, one made on each side with no
    // settled moment between them: once both sides had seen one, the next
    // edit of the item built on it.
    const auto mineAt = writtenAt_.find(hash);
    const auto theirsAt = writtenAt_.find(other);
    if (mineAt == writtenAt_.end() || theirsAt == writtenAt_.end() ||
        mineAt->second.first == theirsAt->second.first ||
        !concurrent(events_.at(hash).front().step, events_.at(other).front().step)) {
      continue;
    }
    // Edits of two copies of one content are edits of two items.
    bool shared = false;
    bool apart = false;
    for (const auto& each : mine) {
      if (!theirs.contains(each)) continue;
      shared = true;
      apart |= copiedApart(each, hash, other);
    }
    if (shared && !apart && metAsOneItem(hash, other)) {
      const auto at = writtenAt_.find(other);
      if (at == writtenAt_.end()) return {"edited on both sides", other};
      return {"edited on both sides", other, at->second.first, events_.at(other).front().step,
              at->second.second};
    }
  }
  return {};
}

std::set<std::string> RandomSyncWorld::allowedPaths(const std::string& hash) const {
  // Where users put the content, or what it built on, and no later
  // placement made after seeing that one took it elsewhere: of two made on
  // different sides without a settled moment between them, either may win.
  struct Placed {
    std::string path;
    int step = 0;
    Side side;
    bool restored = false;
    std::string from;
    int movedAt = -1;  // the step of the folder move that put it here
    bool copy = false;
    // Placed by the user here and carried since by folder moves alone: a
    // move on the server that took the file itself would have placed it.
    bool unsent = false;
    std::string content;  // what the file held when placed there
    bool besideOnly = false;  // a conflict copy named after the file at `path`
    // Put there by an operation itself, not where the engine is yet to
    // take it: the item stood at `path` at `step`.
    bool stood = false;
  };
  // What the content built on was moved after the write was seen: that
  // moved the other branch, not this one.
  const auto own = events_.find(hash);
  const int wroteAt = own == events_.end() ? 0 : own->second.front().step;
  // A file made here at the name another one was renamed away from is that
  // item to the server, but here it is another file: where the user moves
  // the first one on here afterwards says nothing of it.
  const std::set<std::string> mine = ancestors(hash);
  std::map<std::string, int> otherFileSince;  // content -> step the file was made over it
  for (const auto& each : mine) {
    const auto over = madeAgainOver_.find(each);
    if (over == madeAgainOver_.end()) continue;
    for (const auto& before : ancestors(over->second)) {
      if (!mine.contains(before)) otherFileSince[before] = events_.at(each).front().step;
    }
  }
  std::vector<Placed> placed;
  bool split = false;
  for (const auto& each : itemHistory(hash)) {
    const auto found = events_.find(each);
    if (found == events_.end()) continue;
    // Where copies of the content stand: a later rename or move from there
    // takes that copy along, not the item the copy was made of.
    std::set<std::string> copies;
    // The places of the copy the content was written into, when it is an
    // edit made where a copy stood: that copy's moves are the edited item's.
    std::set<std::string> writtenCopy;
    if (const auto at = writtenAt_.find(hash); at != writtenAt_.end() && each != hash) {
      writtenCopy.insert(fold(at->second.second));
    }
    const auto other = otherFileSince.find(each);
    for (const auto& event : found->second) {
      const bool ofCopy =
          event.copy || (!event.from.empty() && copies.contains(fold(event.from)));
      if (ofCopy && !event.deleted) copies.insert(fold(event.path));
      const bool ofWrittenCopy =
          ofCopy && !event.deleted &&
          (writtenCopy.contains(fold(event.path)) ||
           (!event.from.empty() && writtenCopy.contains(fold(event.from))));
      if (ofWrittenCopy) writtenCopy.insert(fold(event.path));
      // A copy of what the content built on is another item all the same:
      // its later moves leave this one where it is.
      split |= event.copy;
      // A copy holds the content it was made of, not later edits of the
      // item it was copied from.
      if (event.deleted || (each != hash && ofCopy && !ofWrittenCopy) ||
          (each != hash && event.step > wroteAt && !concurrent(event.step, wroteAt)) ||
          (other != otherFileSince.end() && event.side == Side::kLocal &&
           event.step > other->second)) {
        continue;
      }
      placed.push_back({event.path, event.step, event.side, event.restored, event.from, -1,
                        event.copy, event.side == Side::kLocal, each, event.besideOnly, true});
      // A move of the item copied leaves the copy where it is, and the
      // other way round.
      split |= event.split || event.copy || event.apart;
    }
  }
  // Another member's copy made at a name found nothing there on either
  // side: what was placed at that name before had gone on by then (a move
  // of its folder the server saw first took it along).
  const auto copiedOver = [&](const std::string& path, int since, int until) {
    return std::any_of(serverCopies_.begin(), serverCopies_.end(), [&](const auto& copy) {
      return copy.first > since && copy.first <= until && fold(copy.second) == fold(path);
    });
  };
  // From a restore on, the item restored stands beside any copy the other
  // side kept meanwhile (one it moved as the deletion was on its way, say):
  // a later placement takes only the copy it moved from or wrote over.
  int firstRestore = -1;
  for (const auto& one : placed) {
    if (one.restored && (firstRestore < 0 || one.step < firstRestore)) firstRestore = one.step;
  }
  std::vector<Placed> current;
  for (const auto& one : placed) {
    // Once split, a move of one copy leaves the other where it is, and so
    // does an edit of the other copy at its own place. A restore is such a
    // copy of its own: the item restored was deleted (a move across links
    // here is a deletion and a new item there), so what later becomes of
    // the item elsewhere leaves the restored one where it came back.
    const bool superseded = std::any_of(placed.begin(), placed.end(), [&](const Placed& later) {
      const bool apart =
          split || one.restored || (firstRestore >= 0 && firstRestore < later.step);
      // Another member's move into a folder the user moved away or
      // deleted here before the server had that move finds no folder at
      // the local destination: the local item stays where it was (the rows
      // move all the same) and goes up from there again, rather than bring
      // back a folder the user deleted.
      const bool leftHere = later.side == Side::kServer && later.from == one.path &&
                            (folderMovedAwayHere(parentOf(later.path), one.path, later.step) ||
                             folderDeletedHere(parentOf(later.path), later.step));
      // What the user wrote or moved here stands in a local file of its
      // own: a later local rename or edit of another file, holding other
      // content, leaves it where it is, though the judge takes both for one
      // item (another member's edit of the version it built on, which the
      // engine kept apart when its own rename met that member's move, or
      // when the user's edit met that member's rename). An edit built on
      // this content is of this file, wherever a folder move took it. So is
      // a later move here of a file holding a version this content built
      // on: the file the user wrote this content into no longer holds that
      // version, so the one moved is another (the edit went up at the old
      // name as a new item, having reached the server before the client
      // read of another member's move of the item it edited).
      const bool otherFileHere =
          one.side == Side::kLocal && later.side == Side::kLocal && one.content == hash &&
          !later.content.empty() &&
          (later.from.empty()
               ? !mine.contains(later.content) && fold(later.path) != fold(one.path) &&
                     !ancestors(later.content).contains(hash)
               : later.content != hash && fold(later.from) != fold(one.path));
      // The conflict copy keeps the name it was given: renaming the file it
      // was named after (once the edit went up there again after another
      // member's deletion, say) takes that file alone.
      const bool keptBeside = one.besideOnly && !later.from.empty();
      // A rename or edit at the name after such a copy came there is the
      // copy's: the item placed there before is elsewhere by then.
      const bool copyThere = copiedOver(one.path, one.step, later.step);
      return later.step > one.step && !later.restored && !later.copy && !leftHere &&
             !otherFileHere && !keptBeside &&
             (later.side == one.side || !concurrent(one.step, later.step)) &&
             (!apart || (!copyThere && (later.from.empty() ? fold(later.path) == fold(one.path)
                                                           : later.from == one.path)));
    });
    if (!superseded) current.push_back(one);
  }
  // A new letter case given here to a file another member edited meanwhile
  // at its old spelling: the rename reaches the server, which ignores
  // letter case, as a rename of the item with their edit in it, and the
  // edit comes down under the new spelling; met the other way round, the
  // row takes the server's spelling. Either may end on both sides.
  for (const Placed& edit : placed) {
    if (edit.side != Side::kServer || !edit.from.empty() || edit.content != hash) continue;
    for (const Placed& renamed : placed) {
      if (renamed.side == Side::kLocal && !renamed.from.empty() &&
          renamed.from != renamed.path && fold(renamed.from) == fold(renamed.path) &&
          fold(renamed.from) == fold(edit.path) && concurrent(renamed.step, edit.step)) {
        current.push_back({renamed.path, std::max(edit.step, renamed.step), Side::kLocal, false,
                           renamed.from});
      }
    }
  }
  // A move here that met another member's new letter case of the same
  // item: the server finds the item by its old spelling and moves it
  // keeping its own, and the row, with the local item, takes the server's
  // spelling. Both operations are kept: the new place with the new case.
  // The new letter case stands after another member's edit made at it
  // since: the edit leaves the name as the case rename made it.
  std::vector<Placed> spellings = current;
  for (const Placed& renamed : placed) {
    if (renamed.side != Side::kServer || renamed.from.empty()) continue;
    const bool editedThereSince =
        std::any_of(current.begin(), current.end(), [&](const Placed& edit) {
          return edit.side == Side::kServer && edit.from.empty() && edit.step > renamed.step &&
                 edit.path == renamed.path;
        });
    if (editedThereSince) spellings.push_back(renamed);
  }
  std::vector<Placed> respelled;
  for (const Placed& standing : current) {
    // So for the user's later edit of the file they moved: it lands in
    // that file, which takes the server's spelling all the same.
    const Placed* last = nullptr;
    if (standing.side == Side::kLocal && standing.from.empty()) {
      for (const Placed& before : placed) {
        if (before.side == Side::kLocal && before.step < standing.step &&
            (last == nullptr || before.step > last->step)) {
          last = &before;
        }
      }
    }
    const Placed& moved =
        last != nullptr && !last->from.empty() && last->path == standing.path ? *last : standing;
    // A move across links is a new item there, sent as the user spelled it.
    if (moved.side != Side::kLocal || moved.from.empty() ||
        nameOf(moved.path) != nameOf(moved.from) ||
        inSecondLink(moved.path) != inSecondLink(moved.from)) {
      continue;
    }
    for (const Placed& spelled : spellings) {
      if (spelled.side != Side::kServer || fold(spelled.from) != fold(moved.from) ||
          fold(spelled.path) != fold(spelled.from) || spelled.path == spelled.from ||
          !concurrent(moved.step, spelled.step)) {
        continue;
      }
      respelled.push_back({join(parentOf(moved.path), nameOf(spelled.path)),
                           std::max(standing.step, spelled.step), Side::kLocal, false,
                           moved.from});
    }
  }
  current.insert(current.end(), respelled.begin(), respelled.end());
  // The other member's move onto a name a local file that never reached the
  // server took meanwhile: that file stands where the item would go, so the
  // local item cannot follow the move. Its row goes to the new place all
  // the same, and the item left at the old one goes up there again as new.
  // A later move of the item on the server, from that name on, carries the
  // local file there (its row now), not the item left behind: the move it
  // could not follow counts though a later one superseded it.
  std::vector<Placed> leftBehind;
  const std::set<std::string> sameItem = itemHistory(hash);
  for (const Placed& moved : placed) {
    if (moved.side != Side::kServer || moved.from.empty()) continue;
    for (const auto& [key, met] : metServerItems_) {
      const auto at = writtenAt_.find(key);
      if (at == writtenAt_.end()) continue;
      const auto wrote = events_.find(key);
      const int wroteThere = wrote == events_.end() ? moved.step : wrote->second.front().step;
      const std::string target = underLocalRenames(moved.path, moved.step, wroteThere);
      if (fold(at->second.second) != fold(target)) continue;
      if (std::none_of(met.begin(), met.end(),
                       [&](const std::string& item) { return sameItem.contains(item); })) {
        continue;
      }
      leftBehind.push_back({moved.from, moved.step, Side::kLocal, false, {}});
    }
  }
  // So for a file of another item the user renamed onto that name: until
  // its rename reaches the server, its row stays at the old name, and at
  // the new one it is a file with no row, as a new one is. A later move on
  // the server from that name takes the renamed file along, not this item,
  // which stays where the move it could not follow found it.
  for (const Placed& moved : placed) {
    if (moved.side != Side::kServer || moved.from.empty()) continue;
    const bool renamedOnto = std::any_of(events_.begin(), events_.end(), [&](const auto& other) {
      return !sameItem.contains(other.first) &&
             std::any_of(other.second.begin(), other.second.end(), [&](const Event& event) {
               return event.side == Side::kLocal && !event.deleted && !event.copy &&
                      !event.from.empty() && fold(event.path) == fold(moved.path) &&
                      concurrent(event.step, moved.step);
             });
    });
    if (renamedOnto) leftBehind.push_back({moved.from, moved.step, Side::kLocal, false, {}});
  }
  // So for a file made here, never sent, in a folder the server renamed
  // unseen: following the rename carries the file to the server's name for
  // the folder, where the move into that folder finds it.
  for (const Placed& moved : placed) {
    if (moved.side != Side::kServer || moved.from.empty()) continue;
    const bool carriedOnto = std::any_of(writtenAt_.begin(), writtenAt_.end(), [&](const auto& at) {
      if (sameItem.contains(at.first) || at.second.first != Side::kLocal) return false;
      const std::set<std::string> chain = ancestors(at.first);
      return std::all_of(chain.begin(), chain.end(), [&](const std::string& each) {
               const auto wrote = writtenAt_.find(each);
               const auto made = events_.find(each);
               return wrote != writtenAt_.end() && wrote->second.first == Side::kLocal &&
                      made != events_.end() && concurrent(made->second.front().step, moved.step);
             }) &&
             fold(underServerRenames(at.second.second, events_.at(at.first).front().step,
                                     moved.step)) == fold(moved.path);
    });
    if (carriedOnto) leftBehind.push_back({moved.from, moved.step, Side::kLocal, false, {}});
  }
  current.insert(current.end(), leftBehind.begin(), leftBehind.end());
  // A rename names only a path: one the user made here away from a name
  // where another member meanwhile put another item reaches the server as
  // a rename of that item, which goes to the user's new name.
  std::vector<Placed> renamedByPath;
  for (const Placed& put : current) {
    if (put.side != Side::kServer) continue;
    for (const auto& [content, itsEvents] : events_) {
      if (sameItem.contains(content)) continue;
      for (const auto& event : itsEvents) {
        if (event.side == Side::kLocal && !event.deleted && !event.copy && !event.from.empty() &&
            fold(event.from) == fold(put.path) && concurrent(event.step, put.step)) {
          renamedByPath.push_back(
              {event.path, std::max(event.step, put.step), Side::kLocal, false, put.path});
        }
      }
    }
  }
  current.insert(current.end(), renamedByPath.begin(), renamedByPath.end());
  // A local edit the server did not have yet when it renamed or moved the
  // file the edit built on goes along: applying that move here moves the
  // local file, unsent edit and all, which then goes up at the new place.
  // Later placements of other branches of the item say nothing about it.
  const auto base = replaced_.find(hash);
  const auto author = writtenAt_.find(hash);
  if (base != replaced_.end() && author != writtenAt_.end() &&
      author->second.first == Side::kLocal) {
    // The version the server moved may be one that an earlier unsent edit
    // here built on: the edits since went into the same file.
    std::vector<Event> baseMoves;
    for (std::string at = base->second; !at.empty();) {
      if (const auto found = events_.find(at); found != events_.end()) {
        baseMoves.insert(baseMoves.end(), found->second.begin(), found->second.end());
      }
      const auto under = writtenAt_.find(at);
      const auto next = replaced_.find(at);
      if (under == writtenAt_.end() || under->second.first != Side::kLocal ||
          next == replaced_.end() || !concurrent(events_.at(at).front().step, wroteAt)) {
        break;
      }
      at = next->second;
    }
    std::stable_sort(baseMoves.begin(), baseMoves.end(),
                     [](const Event& a, const Event& b) { return a.step < b.step; });
    const Event* last = nullptr;
    for (const auto& event : baseMoves) {
      if (event.side == Side::kServer && !event.deleted && !event.from.empty() &&
          concurrent(event.step, wroteAt)) {
        // Moves are applied here one at a time, and one whose local
        // destination is taken leaves the local item where the move
        // before it had put it (the rows move all the same), so the
        // edit goes up from there.
        if (last && localItemPutAt(event.path, event.step, hash)) {
          current.push_back({last->path, last->step, last->side, false, last->from});
        }
        last = &event;
      }
    }
    // So does one made over a copy here still waiting for the server's
    // version of the file: that version is the item the server renamed or
    // moved, while the edit built on the older content the copy held.
    if (const auto raced = editedAgainst_.find(hash); raced != editedAgainst_.end()) {
      for (const auto& coming : raced->second) {
        const auto itsMoves = events_.find(coming);
        if (itsMoves == events_.end()) continue;
        for (const auto& event : itsMoves->second) {
          if (event.side == Side::kServer && !event.deleted && !event.copy &&
              !event.from.empty() && concurrent(event.step, wroteAt) &&
              (!last || event.step >= last->step)) {
            last = &event;
          }
        }
      }
    }
    if (last) current.push_back({last->path, last->step, last->side, false, last->from});
  }
  // So does a file renamed or moved here, as its last step, onto the name
  // of one the user deleted here before that reached the server: the
  // watcher tells the two as one rename over that file, which the engine
  // takes for an edit of it, as it takes a file written there. The other
  // member's moves of that file, unseen then, carry the renamed one along.
  if (own != events_.end()) {
    const std::vector<Event>& ownEvents = own->second;
    for (auto put = ownEvents.begin(); put != ownEvents.end(); ++put) {
      if (put->side != Side::kLocal || put->deleted || put->copy || put->from.empty() ||
          std::any_of(put + 1, ownEvents.end(),
                      [](const Event& later) { return later.side == Side::kLocal; })) {
        continue;
      }
      for (const auto& [other, itsEvents] : events_) {
        if (sameItem.contains(other)) continue;
        const bool deletedThere =
            std::any_of(itsEvents.begin(), itsEvents.end(), [&](const Event& event) {
              return event.side == Side::kLocal && event.deleted &&
                     fold(event.path) == fold(put->path) && event.step <= put->step &&
                     concurrent(event.step, put->step);
            });
        if (!deletedThere) continue;
        std::string at = put->path;
        const Event* last = nullptr;
        for (const auto& event : itsEvents) {
          if (event.side == Side::kServer && !event.deleted && !event.copy &&
              !event.from.empty() && fold(event.from) == fold(at) &&
              concurrent(event.step, put->step)) {
            at = event.path;
            last = &event;
          }
        }
        if (last) {
          current.push_back(
              {last->path, std::max(put->step, last->step), last->side, false, last->from});
        }
      }
    }
  }
  // A folder renamed or moved takes along what it holds: on the side that
  // moved it what was there before, on the other side also what was put
  // there while the move was on its way. The old place stays possible only
  // where the other side moved the same folder elsewhere meanwhile.
  std::vector<FolderMove> moves = folderMoves_;
  // A folder renamed or moved within a folder that the other side renamed
  // or moved meanwhile: the engine follows the other side's move with all
  // the folder holds, and the first move then reaches the server under the
  // new name above it, so both users' moves apply.
  for (const auto& inner : folderMoves_) {
    for (const auto& outer : folderMoves_) {
      if (inner.side == outer.side || !concurrent(inner.step, outer.step) ||
          inner.from.size() <= outer.from.size() || !isUnder(inner.from, outer.from) ||
          inner.to.size() <= outer.from.size() || !isUnder(inner.to, outer.from)) {
        continue;
      }
      moves.push_back({inner.side, inner.step, outer.to + inner.from.substr(outer.from.size()),
                       outer.to + inner.to.substr(outer.from.size())});
    }
  }
  std::stable_sort(moves.begin(), moves.end(),
                   [](const FolderMove& a, const FolderMove& b) { return a.step < b.step; });
  std::set<std::string> paths;
  // The move that put it somewhere decides which moves take it on from
  // there: a folder given a new letter case and then its old one again
  // brings it back to a name it left, and from there it stays.
  std::set<std::tuple<std::string, int, int, bool, int>> seen;
  while (!current.empty()) {
    const Placed one = current.back();
    current.pop_back();
    if (!seen.insert({one.path, one.step, static_cast<int>(one.side), one.unsent, one.movedAt})
             .second) {
      continue;
    }
    bool stays = true;
    for (const auto& move : moves) {
      if (one.path.size() <= move.from.size() || !isUnder(one.path, move.from)) continue;
      // A later move on the side whose move put it here takes it on (a
      // folder renamed twice before the other side's write reached it).
      const bool after = move.step > one.step ||
                         (one.movedAt >= 0 && move.side == one.side && move.step > one.movedAt);
      const bool meanwhile = move.side != one.side && concurrent(move.step, one.step);
      if (!after && !meanwhile) continue;
      // The folder kept in cache mode has no local place: the server's move
      // into it cannot be followed here and reaches the folder as its
      // deletion, which keeps what the server never had where it is, to go
      // up there again.
      if (one.unsent && cacheLink_ && move.side == Side::kServer && !inSecondLink(move.from) &&
          inSecondLink(move.to)) {
        continue;
      }
      const std::string moved = move.to + one.path.substr(move.from.size());
      if (!possible(moved)) continue;
      current.push_back({moved, std::max(one.step, move.step), move.side, false, {}, move.step,
                         false, one.unsent});
      // Put there while the other side moved the folder: which reached the
      // server first decides.
      if (meanwhile) continue;
      const bool rival = std::any_of(moves.begin(), moves.end(), [&](const FolderMove& other) {
        return other.side != move.side && isUnder(one.path, other.from) &&
               one.path.size() > other.from.size() && concurrent(other.step, move.step);
      });
      // Another member's move of the folder into one the user deleted or
      // moved away here before the server had that move: the local item
      // cannot follow and goes up again where it was, as a file does.
      const bool leftHere = move.side == Side::kServer &&
                            (folderMovedAwayHere(parentOf(moved), one.path, move.step) ||
                             folderDeletedHere(parentOf(moved), move.step));
      if (!rival && !leftHere) stays = false;
    }
    // Nor does it stay where a copy came later: it had gone on from there.
    // A conflict copy kept beside the file is no item at that name: it
    // keeps the name it was given, whatever came to the file's name since.
    if (one.stood && !one.besideOnly &&
        copiedOver(one.path, one.step, std::numeric_limits<int>::max())) {
      stays = false;
    }
    if (stays) paths.insert(one.path);
  }
  // A folder moved here into another, whose move went out by path while
  // another member had a folder of their own at its name in another letter
  // case (ours deleted there): the server moved theirs, keeping its
  // spelling, and the folder here follows that spelling, with what it
  // holds from both sides.
  std::set<std::string> respelledByMove;
  for (const auto& move : folderMoves_) {
    if (move.side != Side::kLocal || nameOf(move.from) != nameOf(move.to) ||
        fold(parentOf(move.from)) == fold(parentOf(move.to))) {
      continue;
    }
    std::set<std::string> theirs;  // the server's spellings of the folder's name
    for (const auto& [content, itsEvents] : events_) {
      for (const auto& event : itsEvents) {
        if (event.side != Side::kServer || event.deleted || !concurrent(event.step, move.step) ||
            event.path.size() <= move.from.size() || !isUnder(event.path, move.from)) {
          continue;
        }
        const std::string spelled = event.path.substr(0, move.from.size());
        if (spelled != move.from) theirs.insert(nameOf(spelled));
      }
    }
    for (const std::string& path : paths) {
      if (path.size() <= move.to.size() || !isUnder(path, move.to)) continue;
      for (const std::string& name : theirs) {
        respelledByMove.insert(join(parentOf(move.to), name) + path.substr(move.to.size()));
      }
    }
  }
  paths.insert(respelledByMove.begin(), respelledByMove.end());
  // A folder renamed here twice, and a new folder made at the name between
  // before the events were read: a rename whose old name stands on disk
  // again is no rename to the engine but a new item at the new name, so the
  // engine sends the renamed folder up as new and the server's folder stays
  // at the name between, which the new folder here then takes for its own.
  // What another member put in the folder meanwhile, unseen here, stays in
  // it there. The disk tells names apart by letter case: a folder made in
  // another case leaves the rename a rename.
  for (const auto& first : folderMoves_) {
    for (const auto& second : folderMoves_) {
      if (first.side != Side::kLocal || second.side != Side::kLocal ||
          second.step < first.step || second.from != first.to ||
          !concurrent(first.step, second.step)) {
        continue;
      }
      const bool madeAgain = std::ranges::any_of(localFoldersMade_, [&](const auto& made) {
        return made.first >= second.step && concurrent(made.first, second.step) &&
               made.second == first.to;
      });
      if (!madeAgain) continue;
      for (const Placed& one : placed) {
        if (one.side == Side::kServer && one.stood && concurrent(one.step, first.step) &&
            one.path.size() > first.from.size() && isUnder(one.path, first.from)) {
          paths.insert(first.to + one.path.substr(first.from.size()));
        }
      }
    }
  }
  return paths;
}

std::string RandomSyncWorld::whyMayLive(const std::string& hash, const std::string& path) const {
  // The last of the operations that took the content away at this place
  // decides. One taken elsewhere took another copy (a restore from the
  // recycle bin makes one) or raced a move here; where the copy may be is
  // for the check of places.
  std::optional<Event> taken;
  bool elsewhere = false;
  const auto found = events_.find(hash);
  if (found != events_.end()) {
    for (const auto& event : found->second) {
      if (!event.deleted) continue;
      if (fold(event.path) != fold(path)) {
        elsewhere = true;
      } else if (!taken || event.step >= taken->step) {
        taken = event;
      }
    }
  }
  std::optional<std::string> overwrite;
  for (const auto& [edit, before] : replaced_) {
    if (before != hash) continue;
    const auto editAt = events_.find(edit);
    if (editAt == events_.end()) continue;
    const Event& wrote = editAt->second.front();
    if (fold(wrote.path) != fold(path)) {
      elsewhere = true;
    } else if (!taken || wrote.step >= taken->step) {
      taken = wrote;
      overwrite = edit;
    }
  }
  if (!taken) return elsewhere ? "taken away only at another place" : "";
  // Put at this place again since (another member's copy of it, say): a
  // new item there, which nothing took away.
  if (found != events_.end()) {
    for (const auto& event : found->second) {
      if (!event.deleted && event.step > taken->step && fold(event.path) == fold(path)) {
        return "put here again at step " + std::to_string(event.step);
      }
    }
  }
  if (overwrite) {
    if (mayOutliveEdit(hash, *overwrite)) return "its upload went over the server's edit";
    // Renamed or moved on one side as the other side wrote over it: the
    // edit stays at the old place and the content lives on at the new one.
    if (found != events_.end()) {
      for (const auto& event : found->second) {
        if (!event.deleted && !event.copy && event.side != taken->side &&
            concurrent(event.step, taken->step)) {
          return "the other side put it at " + event.path + " as the edit was made";
        }
      }
    }
    return "";
  }
  // A deletion: the other side put it somewhere meanwhile, or moved its folder.
  if (found != events_.end()) {
    for (const auto& event : found->second) {
      if (!event.deleted && !event.copy && event.side != taken->side &&
          (event.step > taken->step || concurrent(event.step, taken->step))) {
        return "the other side put it at " + event.path + " meanwhile";
      }
    }
  }
  // The server deleted a folder while something written here waited to go
  // up into it: the folder stays here and goes up again, all it holds. So
  // it does for a file renamed or moved into it here meanwhile: the server
  // answers the move "not found", and the file waits to go up as new.
  if (taken->side == Side::kServer) {
    for (const auto& gone : deletedFolders_) {
      if (gone.side != Side::kServer || !isUnder(taken->path, gone.folder)) continue;
      // The write may have gone into the folder under a name it had before
      // a move that came ahead of the deletion.
      std::set<std::string> names{gone.folder};
      for (auto move = folderMoves_.rbegin(); move != folderMoves_.rend(); ++move) {
        if (move->step > gone.step) continue;
        for (const auto& name : std::set<std::string>(names)) {
          if (isUnder(name, move->to)) names.insert(move->from + name.substr(move->to.size()));
        }
      }
      for (const auto& [other, placed] : events_) {
        for (const auto& put : placed) {
          if (put.side != Side::kLocal || put.deleted || !concurrent(put.step, gone.step)) continue;
          for (const auto& name : names) {
            if (isUnder(put.path, name)) {
              return std::string(&put == &placed.front() ? "written" : "moved") +
                     " here into its folder " + name + " as the server deleted it";
            }
          }
        }
      }
      // A new folder waiting to go up is such work too, empty as it may be.
      for (const auto& [made, madePath] : localFoldersMade_) {
        if (!concurrent(made, gone.step)) continue;
        for (const auto& name : names) {
          if (isUnder(madePath, name) && madePath != name) {
            return "a folder made here into its folder " + name + " as the server deleted it";
          }
        }
      }
    }
  }
  for (const auto& move : folderMoves_) {
    if (move.side != taken->side && concurrent(move.step, taken->step) &&
        (isUnder(taken->path, move.from) || isUnder(taken->path, move.to))) {
      return "the other side moved its folder " + move.from + " meanwhile";
    }
  }
  return "";
}

RandomSyncWorld::Allowance RandomSyncWorld::wonAtSamePlace(const std::string& lost,
                                                           const std::set<std::string>& live) const {
  const auto lostAt = events_.find(lost);
  if (lostAt == events_.end()) return {};
  const std::set<std::string> mine = ancestors(lost);
  // Another member put the lost content at `path` (or where a folder the
  // user renamed here unseen takes that path, or at the place a folder they
  // renamed there unseen takes `path` to) with no settled moment between
  // that and `step`: a file here with no row met the server's entry there.
  const auto putThereMeanwhile = [&](const std::string& path, int step) {
    return std::any_of(lostAt->second.begin(), lostAt->second.end(), [&](const Event& event) {
      const int until = std::max(step, event.step);
      return event.side == Side::kServer && !event.deleted && concurrent(step, event.step) &&
             (fold(event.path) == fold(path) ||
              fold(underLocalRenames(event.path, event.step, until, true)) == fold(path) ||
              fold(underServerRenames(path, step, until)) == fold(event.path));
    });
  };
  for (const auto& [other, wrote] : written_) {
    if (other == lost || mine.contains(other)) continue;
    if (!live.contains(other) && mustSurvive_.contains(other)) continue;
    const auto otherAt = events_.find(other);
    if (otherAt == events_.end() || ancestors(other).contains(lost)) continue;
    // A new file made here at the name, neither side seeing the other: the
    // server's entry meets a local file with no row, which differs, and the
    // local copy wins and goes up over the other member's item, which keeps
    // the lost content among its versions.
    // Not an edit refused in a read-only folder: the copy that keeps it
    // stands beside the file and goes over nothing.
    const Event& made = otherAt->second.front();
    const auto before = replaced_.find(other);
    const bool besideOnly = std::ranges::any_of(
        otherAt->second, [](const Event& event) { return event.besideOnly; });
    if (made.side == Side::kLocal && !made.deleted && !besideOnly && before != replaced_.end() &&
        before->second.empty() && putThereMeanwhile(made.path, made.step)) {
      return {"a new local file went up over it", other, made.side, made.step, made.path};
    }
    // Renamed or moved here to the name the lost content took there
    // meanwhile: the server refuses the rename or move onto a taken name,
    // so the file stands here with no row under its new name; the server's
    // entry for that name then meets it, and a differing local copy wins
    // and goes up over the other member's file, which keeps it among its
    // versions.
    for (const auto& event : otherAt->second) {
      if (event.side == Side::kLocal && !event.deleted && !event.from.empty() &&
          fold(event.path) != fold(event.from) && putThereMeanwhile(event.path, event.step)) {
        return {"renamed or moved here to its name, it went up over it", other, event.side,
                event.step, event.path};
      }
    }
  }
  return {};
}

bool RandomSyncWorld::mayOutliveEdit(const std::string& older, const std::string& edit) const {
  // A file's row stays upload pending until its upload completes, and a
  // server edit met meanwhile leaves the local copy to win: it goes up over
  // the edit, which lives on among the server's versions.
  const auto olderAt = writtenAt_.find(older);
  const auto editAt = writtenAt_.find(edit);
  if (olderAt == writtenAt_.end() || editAt == writtenAt_.end()) return false;
  return olderAt->second.first == Side::kLocal && editAt->second.first == Side::kServer &&
         concurrent(events_.at(older).front().step, events_.at(edit).front().step);
}

bool RandomSyncWorld::editedOnThereSince(const std::string& older,
                                         const std::string& edit) const {
  // The server held `older` again after `edit`: the pending upload went up
  // over the edit, and the other member then edited what they found.
  const auto edited = events_.find(edit);
  const auto editAt = writtenAt_.find(edit);
  if (edited == events_.end() || edited->second.empty() || editAt == writtenAt_.end()) {
    return false;
  }
  // Two empty files hold the same bytes, and the key a write records for
  // the empty file it replaced is a guess among them (another member's
  // empty file there, taken back by the very edit that lost, say): at the
  // place of the lost edit, an edit of any empty file there is an edit of
  // what the pending upload left.
  const auto heldOlder = [&](const std::string& base, const std::string& where) {
    return base == older || (older.starts_with("empty@") && base.starts_with("empty@") &&
                             fold(where) == fold(editAt->second.second));
  };
  return std::ranges::any_of(replaced_, [&](const auto& replacement) {
    const auto& [later, base] = replacement;
    const auto at = writtenAt_.find(later);
    const auto placed = events_.find(later);
    return later != edit && at != writtenAt_.end() && heldOlder(base, at->second.second) &&
           at->second.first == Side::kServer && placed != events_.end() &&
           !placed->second.empty() &&
           placed->second.front().step >= edited->second.front().step;
  });
}

bool RandomSyncWorld::localItemPutAt(const std::string& path, int step,
                                     const std::string& besides) const {
  for (const auto& [content, placed] : events_) {
    if (content == besides) continue;
    for (const auto& event : placed) {
      if (event.side == Side::kLocal && !event.deleted && fold(event.path) == fold(path) &&
          concurrent(event.step, step)) {
        return true;
      }
    }
  }
  return false;
}

bool RandomSyncWorld::folderMovedAwayHere(const std::string& folder, const std::string& item,
                                          int step) const {
  return !folder.empty() &&
         std::any_of(folderMoves_.begin(), folderMoves_.end(), [&](const FolderMove& move) {
           return move.side == Side::kLocal && isUnder(folder, move.from) &&
                  !isUnder(item, move.from) && move.step <= step && concurrent(move.step, step);
         });
}

bool RandomSyncWorld::folderDeletedHere(const std::string& folder, int step) const {
  // A deletion made after the server's move but before the client next ran
  // is already made when the client hears of the move: it finds no folder
  // there all the same.
  return !folder.empty() &&
         std::any_of(deletedFolders_.begin(), deletedFolders_.end(), [&](const FolderGone& gone) {
           return gone.side == Side::kLocal && isUnder(folder, gone.folder) &&
                  (gone.step <= step ? concurrent(gone.step, step)
                                     : !ranBetween(step, gone.step));
         });
}

std::string RandomSyncWorld::underLocalRenames(const std::string& path, int since, int until,
                                               bool before) const {
  std::string here = path;
  for (const auto& move : folderMoves_) {
    if (move.side != Side::kLocal || (move.step <= since && !before) || move.step > until ||
        !concurrent(since, move.step) || here.size() <= move.from.size() ||
        !isUnder(here, move.from)) {
      continue;
    }
    here = move.to + here.substr(move.from.size());
  }
  return here;
}

std::string RandomSyncWorld::underServerRenames(const std::string& path, int made,
                                                int until) const {
  std::string here = path;
  for (const auto& move : folderMoves_) {
    if (move.side != Side::kServer || move.step > until || !concurrent(made, move.step) ||
        here.size() <= move.from.size() || !isUnder(here, move.from)) {
      continue;
    }
    here = move.to + here.substr(move.from.size());
  }
  return here;
}

bool RandomSyncWorld::metAsOneItem(const std::string& a, const std::string& b) const {
  const auto aAt = writtenAt_.find(a);
  const auto bAt = writtenAt_.find(b);
  if (aAt == writtenAt_.end() || bAt == writtenAt_.end()) return false;
  std::set<std::string> chain = ancestors(a);
  chain.merge(ancestors(b));
  return placesOfOneItem(chain, aAt->second.second, events_.at(a).front().step,
                         bAt->second.second, events_.at(b).front().step);
}

bool RandomSyncWorld::placesOfOneItem(const std::set<std::string>& chain, const std::string& x,
                                      int aStep, const std::string& y, int bStep) const {
  // The two met once both existed: a move made after the later of them
  // took what stood at one name then, and links no two names they had.
  const int both = std::max(aStep, bStep);
  const auto unseen = [&](int step) {
    return step <= both && (concurrent(step, aStep) || concurrent(step, bStep));
  };
  // The same folder moved elsewhere on both sides, neither seeing the
  // other's move: the second to reach the server finds nothing to move and
  // goes up as a new folder, so each side's move took a folder of its own.
  std::vector<FolderMove> split;
  for (const auto& one : folderMoves_) {
    for (const auto& other : folderMoves_) {
      if (one.side != other.side && fold(one.from) == fold(other.from) &&
          fold(one.to) != fold(other.to) && concurrent(one.step, other.step)) {
        split.push_back(one);
      }
    }
  }
  const auto splitBy = [&](const std::string& from, const std::string& to) {
    return std::ranges::any_of(split, [&](const FolderMove& move) {
      return isUnder(from, move.from) &&
             fold(to) == fold(move.to + from.substr(std::min(from.size(), move.from.size())));
    });
  };
  // The renames and moves of the item itself, and of the folders above it,
  // that either side made while one of the two edits was unseen: they carry
  // the item from one name to the other (the service ignores letter case).
  // A copy's moves are another item's, wherever the copy goes.
  std::vector<std::pair<std::string, std::string>> moves;
  for (const auto& each : chain) {
    const auto found = events_.find(each);
    if (found == events_.end()) continue;
    std::set<std::string> copies;
    // Restored at the name a move here took it from, after the client had
    // sent that move: the move took the item away, and the restore brought
    // back another beside it.
    const auto restoredBehind = [&](const Event& moved) {
      return moved.side == Side::kLocal &&
             std::ranges::any_of(found->second, [&](const Event& back) {
               return back.restored && fold(back.path) == fold(moved.from) &&
                      back.step >= moved.step && ranBetween(moved.step, back.step);
             });
    };
    for (const auto& event : found->second) {
      const bool ofCopy =
          event.copy || (!event.from.empty() && copies.contains(fold(event.from)));
      if (ofCopy && !event.deleted) copies.insert(fold(event.path));
      if (!ofCopy && !event.deleted && !event.from.empty() && !event.split &&
          unseen(event.step) && !splitBy(event.from, event.path) && !restoredBehind(event)) {
        moves.emplace_back(fold(event.from), fold(event.path));
      }
    }
  }
  for (const auto& move : folderMoves_) {
    if (unseen(move.step) && !splitBy(move.from, move.to)) {
      moves.emplace_back(fold(move.from), fold(move.to));
    }
  }
  const std::string goal = fold(y);
  std::set<std::string> places{fold(x)};
  std::vector<std::string> pending(places.begin(), places.end());
  while (!pending.empty()) {
    const std::string at = pending.back();
    pending.pop_back();
    if (at == goal) return true;
    for (const auto& [from, to] : moves) {
      for (const auto& [one, other] : {std::pair{from, to}, std::pair{to, from}}) {
        if (at != one && !at.starts_with(one + "/")) continue;
        const std::string moved = other + at.substr(one.size());
        if (possible(moved) && places.insert(moved).second) pending.push_back(moved);
      }
    }
  }
  return false;
}

bool RandomSyncWorld::copiedApart(const std::string& base, const std::string& a,
                                  const std::string& b) const {
  const auto found = events_.find(base);
  const auto aAt = writtenAt_.find(a);
  const auto bAt = writtenAt_.find(b);
  if (found == events_.end() || aAt == writtenAt_.end() || bAt == writtenAt_.end()) return false;
  // Where the copies stood, moved on or not: an edit at any of those names
  // is the copy's.
  std::set<std::string> copies;
  int copiedAt = -1;
  for (const auto& event : found->second) {
    if (!event.deleted &&
        (event.copy || (!event.from.empty() && copies.contains(fold(event.from))))) {
      copies.insert(fold(event.path));
      if (copiedAt < 0) copiedAt = event.step;
    }
  }
  const std::string x = fold(aAt->second.second);
  const std::string y = fold(bAt->second.second);
  if (x == y || !(copies.contains(x) || copies.contains(y))) return false;
  // A folder moved above the copy after it was made carries it on: the two
  // names are one copy's, before and after the move.
  for (const auto& [from, to] : {std::pair{x, y}, std::pair{y, x}}) {
    std::string at = from;
    for (const auto& move : folderMoves_) {
      if (move.step < copiedAt) continue;
      const std::string above = fold(move.from);
      if (at.starts_with(above + "/")) at = fold(move.to) + at.substr(above.size());
    }
    if (at == to) return false;
  }
  return true;
}

bool RandomSyncWorld::keptLockedInBackup(const std::string& hash, const std::string& path) const {
  if (!backupLink_ || !inSecondLink(path) || !lockedPaths_.contains(fold(path))) return false;
  const auto placed = events_.find(hash);
  return placed != events_.end() &&
         std::ranges::any_of(placed->second, [&](const Event& event) {
           return event.side == Side::kLocal && !event.deleted && !event.from.empty() &&
                  fold(event.from) == fold(path);
         });
}

bool RandomSyncWorld::touchedInBackup(const std::string& path) const {
  // The server moves a backed-up item's row, never its local copy. Another
  // member's move of a file whose folder was renamed here before the
  // client heard of it names the file as it was then: the local copy stays
  // under the folder's new name, while its backup is where they put it.
  // Their edit of a file renamed or moved here counts at its new name too:
  // the rename moves the server's item, their edit in it, and the row then
  // records that version, while the local copy keeps what this side wrote
  // (already up as the item's earlier version). Only moves within the link
  // count: before one into it the item was no backup.
  std::vector<std::string> names{path};
  std::set<std::string> seen{fold(path)};
  const auto add = [&](const std::string& name) {
    if (seen.insert(fold(name)).second) names.push_back(name);
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string start = names[i];
    std::string name = start;
    for (auto move = folderMoves_.rbegin(); move != folderMoves_.rend(); ++move) {
      if (move->side != Side::kLocal || !inSecondLink(move->from) || fold(name) == fold(move->to) ||
          !isUnder(name, move->to)) {
        continue;
      }
      name = move->from + name.substr(move->to.size());
      add(name);
    }
    for (const auto& [key, placed] : events_) {
      for (const auto& event : placed) {
        if (event.side == Side::kLocal && !event.deleted && !event.from.empty() &&
            inSecondLink(event.from) && fold(event.path) == fold(start)) {
          add(event.from);
        }
      }
    }
  }
  return std::ranges::any_of(names, [this](const std::string& name) {
    return touchedInBackupAs(name);
  });
}

bool RandomSyncWorld::touchedInBackupAs(const std::string& path) const {
  for (const auto& [hash, placed] : events_) {
    for (const auto& event : placed) {
      if ((event.side == Side::kServer || event.deleted) &&
          (isUnder(path, event.path) || (!event.from.empty() && isUnder(path, event.from)))) {
        return true;
      }
    }
  }
  for (const auto& move : folderMoves_) {
    if (move.side == Side::kServer && (isUnder(path, move.from) || isUnder(path, move.to))) {
      return true;
    }
  }
  return std::any_of(deletedFolders_.begin(), deletedFolders_.end(),
                     [&](const FolderGone& gone) { return isUnder(path, gone.folder); });
}

}  // namespace nb::test
