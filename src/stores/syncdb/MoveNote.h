#pragma once
// One row of MOVENOTE: a move or rename of the engine's own that a restart
// must not forget, because until the server or its change feed has settled
// it, the rows alone cannot tell the moved item from a new one the user
// made at the name it left.

#include <cstdint>
#include <string>

namespace nb {

struct MoveNote {
  enum class Kind : int64_t {
    kWaitingRename = 0,  // the rename's server call waits for a retry
    kWaitingMove = 1,    // the move's server call waits for a retry
    kSentRename = 2,     // the server took it; its echo may still come
    kNameLeft = 3,       // a settled move left the name, a new item took it
  };
  Kind kind = Kind::kWaitingRename;
  // Local paths for waiting entries, web paths otherwise.
  std::string oldpath;
  std::string newpath;
  std::string identity;  // the moved item's server identity, when known
  // What the kind needs of the entry's progress (flags, feed reads to go).
  int64_t state = 0;
  // Of a sent rename: when the server took it, seconds since 1970.
  uint64_t time = 0;

  bool operator==(const MoveNote&) const = default;
};

}  // namespace nb
