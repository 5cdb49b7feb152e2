#pragma once
// What a folder watcher asks of each sync manager it serves: the five local
// event handlers, the manager's lock around each call, and the full rescan
// when file events were lost. SyncManager implements it; tests use fakes.

#include <string>

#include "foundation/util/FileStamp.h"

namespace nb {

class LocalEventTarget {
 public:
  virtual ~LocalEventTarget() = default;

  // The manager's controllock (plain, not re-entrant). The watcher takes it
  // around each single handler call, never across two.
  virtual void lock() = 0;
  virtual void unlock() = 0;

  // The local event handlers, each called with the lock held. Paths are
  // absolute local paths. The watcher ignores the results.
  virtual bool eventadd(const std::string& path) = 0;
  virtual bool eventdel(const std::string& path) = 0;
  virtual bool eventupdate(const std::string& path) = 0;
  virtual bool eventrename(const std::string& path, const std::string& newpath, bool push) = 0;
  virtual bool eventremove(const std::string& path, const std::string& newpath, bool push) = 0;

  // Whether the rename or move from `from` to `to` (absolute local paths) is
  // one the manager made itself, its event still to come. Read with the
  // lock held; nothing is taken.
  virtual bool ownMove(const std::string& /*from*/, const std::string& /*to*/) {
    return false;
  }

  // The event of that rename or move came, as one half of a batch whose
  // item went on elsewhere: the record goes, so that the same rename made
  // later by the user is no echo of it. Called with the lock held.
  virtual void forgetOwnMove(const std::string& /*from*/, const std::string& /*to*/) {}

  // Whether the file at `path` (an absolute local path) stands exactly as
  // the manager's own placing of a download left it: its event is only the
  // echo of that. Read with the lock held; nothing is taken.
  virtual bool ownPlacement(const std::string& /*path*/) { return false; }
  // The same for a state of that file already looked at: `stamp` is what
  // stood at `path`. Read with the lock held; nothing is taken.
  virtual bool ownPlacementAs(const std::string& /*path*/, const FileStamp& /*stamp*/) {
    return false;
  }

  // An item the watcher found in a new folder when it placed the folder's
  // watch, with no event of its own: it may have been there before the
  // watch, and then no event ever tells of it. What the manager has no row
  // for is taken in, in a folder that was taken in itself; a file in sync
  // that no longer matches its row was edited meanwhile. Called with the
  // lock held, after the batch's other calls (a move into the folder made
  // meanwhile has its row by then).
  virtual void takeInFound(const std::string& /*path*/) {}

  // The manager exited (its library went or the user signed out): it is
  // handed no event any more. Read with the lock held.
  virtual bool bOut() const { return false; }

  // Changes under a watched root may have been lost: rescan the linked
  // folders at the next compare pass (bScaned = NO, startCanCompare) and
  // ask the sync centre for a compare cycle now (bCompareNow). Called
  // without the lock.
  virtual void requestFullRescan() = 0;
};

}  // namespace nb
