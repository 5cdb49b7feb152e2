#pragma once
// The renames and moves whose server call is still pending, kept until a
// retry's call succeeds.
//
// Not thread-safe: every access holds the manager's controllock.

#include <optional>
#include <string>
#include <vector>

#include "sync/local/RecentEvents.h"

namespace nb {

struct MoveLists {
  std::vector<movefile_stx> renamelist;
  std::vector<movefile_stx> removelist;

  // True when a pending rename, then a pending move, has exactly `path` as
  // its old path.
  bool check_movelist(const std::string& path) const;
  // The new path of the pending rename, then move, whose old path is
  // exactly `path`; "" when none is pending.
  std::string departureTarget(const std::string& path) const;
  // True when `path` is exactly the new path of a pending rename or move:
  // the item there is the one the old path's row stands for.
  bool arrivesByPendingMove(const std::string& path) const;
  // The old path of the pending rename, then move, whose new path is
  // exactly `path`; "" when none brought an item there.
  std::string arrivalSource(const std::string& path) const;
  // True when `path`, or a folder above it, is the old path of a pending
  // rename or move: the item left there with it.
  bool leftByPendingMove(const std::string& path) const;
  // The pending renames whose old path lies inside the folder `folder`: the
  // item left the folder here, and the server still holds it there.
  std::vector<movefile_stx> renamesOutOf(const std::string& folder) const;
  // Where the item at `path` is now: the new path of the pending rename or
  // move of `path`, or of a folder above it (the first such entry), and
  // on through the entries that took it on from there; `path` itself when
  // none left it.
  std::string pendingTarget(const std::string& path) const;
  // Where the item at `path` was before the pending rename or move of a
  // folder above it brought it there (the first such entry): its rows
  // stay at that folder's old path until the server takes the move. The
  // folder's new name is matched without letter case: an item's own event
  // may name the folder as it was spelt for a moment in the same batch,
  // before a new letter case. "" when no pending entry took a folder
  // above it.
  std::string pendingSource(const std::string& path) const;
  // The feed reads the pending rename of exactly `path` awaits; 0 when none
  // is pending.
  uint64_t feedReadsAwaited(const std::string& path) const;

  // The engine moved the local item `from` to `to` (following the server):
  // every pending path at or under `from` names the same item under `to`.
  void follow(const std::string& from, const std::string& to);
  // The engine moved the local item `from` to the server's new name for it
  // while a rename here giving it only a new letter case waited: that
  // entry goes, as the server's name took the new letter case with it.
  // Followed instead, it named the server's rename as one made here, and
  // its retry undid whatever that member did with the item after. True
  // when an entry went.
  bool dropLetterCaseRenameOf(const std::string& from);
  // Only the entries of items below the folder `from`: those of the folder
  // itself are its own renames, still to be sent.
  void followBelow(const std::string& from, const std::string& to);
  // The server moved the folder `from` to `to` while the local folder had
  // to stay where it was: the entries of items that left the folder here
  // (from below it to a place outside it) name their server item where the
  // server put it, so their retries move that item rather than send the
  // file up again as new.
  void followLeaversOf(const std::string& from, const std::string& to);
  // The rename of exactly `path` waits for the feed to tell where another
  // member took the folder above the item.
  void awaitMoveAbove(const std::string& path);
  // The feed told that the server moved a folder, which the engine followed
  // here to `folder`: the renames below it that waited for that word are
  // due again.
  void moveAboveTold(const std::string& folder);
  // The item that arrived at `from` by a pending rename was renamed again
  // to `to` in the same folder: that rename now names `to`, and leaves
  // the list when it is back at its old path. The old path of that rename,
  // or nothing when no pending rename brought the item to `from`.
  std::optional<std::string> renameAgain(const std::string& from, const std::string& to);

 private:
  // The new path of the first entry that took `path` or a folder above it.
  std::optional<std::string> nextPlace(const std::string& path) const;
  void repoint(const std::string& from, const std::string& to, bool itself);
};

}  // namespace nb
