#pragma once
// The web paths the engine has just renamed on the server, so that the
// change feed's echo of its own rename is skipped while it is fresh
// (younger than kFreshSeconds). Letter case does not count; an entry also
// covers the paths below it, unless it ends with "/" (then it matches only
// its own text). An entry also names where the item went, when known, so
// that the feed's report of an item at the old path can be told apart from
// its echo: another member may put a new item there right after the rename.
//
// Every member takes nodeLock; safe from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "stores/common/NodeBase.h"

namespace nb {

struct LastFileEventItem {
  std::string strWebPath;    // as added, letter case kept
  std::string strNewWebPath; // where the item went; empty when not known
  uint64_t ullLastTime = 0;  // when added or refreshed, seconds since 1970
  // The renamed item's server identity; empty when not known.
  std::string strUuidHash;
  // The change feed has told the rename itself. The feed keeps the
  // server's order, so whatever it tells at the old path from then on was
  // made there after the rename, and is no echo of it.
  bool bEchoed = false;
};

class LastFileEvent : public NodeBase<LastFileEventItem> {
 public:
  static constexpr uint64_t kFreshSeconds = 61;

  using NodeBase::addNode;
  // Refreshes an entry equal ignoring case, or appends a new one;
  // `newwebpath` is where the renamed item now stands (empty: not known);
  // `identity`, the item's server identity (empty: not known).
  void addNode(const std::string& webpath, const std::string& newwebpath = {},
               const std::string& identity = {});
  // True when the first entry that equals `webpath` or is a folder above it
  // (ignoring case) exists. An entry whose new path is `webpath` as spelt,
  // or a folder above it (a new letter case), gives way to a later one that
  // covers `webpath` too. `timeout` becomes true when the answering entry is
  // kFreshSeconds old or older and is left alone otherwise. `movedTo`, when
  // given, becomes the path the item at `webpath` was renamed to, carried on
  // through later entries that moved that place again, or empty when the
  // entry does not know it. `identity`, when given, becomes the renamed
  // item's identity when the entry names `webpath` itself, else empty.
  // `echoed`, when given, becomes true when the entry names `webpath`
  // itself and the feed has told its rename (markEchoed), else false.
  bool checkNode(const std::string& webpath, bool& timeout, std::string* movedTo = nullptr,
                 std::string* identity = nullptr, bool* echoed = nullptr) const;
  // As checkNode, for a path the feed tells now: an entry whose rename the
  // feed has told already is passed over, since what it tells at that old
  // path since was made there after the rename, which never carried it. A
  // rename made later above it, still untold, did.
  bool checkNodeSinceEchoes(const std::string& webpath, bool& timeout,
                            std::string* movedTo) const;
  // Notes that the feed has told the rename of the entry equal to
  // `webpath` ignoring case; a later addNode of it clears the note.
  void markEchoed(const std::string& webpath);
  // Removes the first entry equal to `webpath` ignoring case.
  void delNode(const std::string& webpath);
  // Grows with every change of the entries, so that a copy kept elsewhere
  // knows when it is behind.
  uint64_t revision() const;
  // The entries younger than kFreshSeconds, in order: those that still
  // answer for an echo.
  std::vector<LastFileEventItem> freshNodes() const;

 private:
  bool answer(const std::string& webpath, bool pastEchoes, bool& timeout, std::string* movedTo,
              std::string* identity, bool* echoed) const;

  uint64_t revision_ = 0;  // guarded by nodeLock
};

}  // namespace nb
