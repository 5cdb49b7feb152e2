#pragma once
// The records of a sync manager's short-lived lists: what the engine has
// just done itself, so that the echo of its own work is not taken for a new
// change, and the folders being added from outside. The operations on
// these lists belong to the manager.

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/util/FileStamp.h"

#include "sync/local/LastFileEvent.h"

namespace nb {

// A local file the engine has just written (key: its web path).
struct copy_file_stx {
  uint64_t filesize = 0;
  uint64_t lasttime = 0;  // modification time after writing, seconds since 1970
  uint64_t addtime = 0;   // when the entry was made, seconds since 1970
  // A download put in place: the file exactly as the engine left it.
  std::optional<FileStamp> placed;
};

// The two halves of a rename or move whose server call is still pending:
// absolute local paths.
struct movefile_stx {
  std::string oldpath;
  std::string newpath;
  // Complete reads of the change feed after which the server's word on
  // the item has surely come: until then another item at the old name may
  // stand there because the server moved ours away, a move the feed has
  // yet to tell.
  uint64_t feedReadsAwaited = 0;
  // A folder renamed here whose folder above was gone from the server when
  // the rename went out: another member moved or deleted that one, and
  // only the feed tells which.
  bool awaitsMoveAbove = false;
  // The feed told of that move, which took the entry along: it goes out
  // again at the commit that follows, not only at the next retry.
  bool due = false;
  // Read back from the store at start-up and not retried since: what became
  // of its new place happened while the client was away, unseen.
  bool keptOverRestart = false;
};

// A library folder being added from outside.
struct add_or_del_stx {
  std::string webpath;
  int64_t status = 0;   // 0 adding, 1 stop asked for
  double fttime = 0.0;  // monotonic seconds when the stop was first asked for
};


}  // namespace nb
