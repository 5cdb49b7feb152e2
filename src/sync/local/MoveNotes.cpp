// The engine's own moves kept in the sync store across a restart: without
// them a new item the user made at a name a waiting or unechoed move left
// reads, after a restart, as the moved item itself, and goes where the
// move's echo or another member's deletion of that item sends it.

#include <algorithm>

#include "platform/Log.h"
#include "sync/centre/SyncManager.h"

namespace nb {
namespace {

// The state of a waiting entry: its two flags and the complete feed reads
// it still awaits (0: none awaited).
constexpr int64_t kAwaitsMoveAbove = 1;
constexpr int64_t kDue = 2;
constexpr int64_t kReadsShift = 2;

MoveNote waitingNote(MoveNote::Kind kind, const movefile_stx& entry, uint64_t feedReads) {
  int64_t reads = 0;
  if (entry.feedReadsAwaited != 0) {
    // Counted from this manager's own reads, which a restart starts again
    // from 0; one already come is asked again of the next read, as the
    // feed read after a restart starts where the store's cursor stands.
    reads = entry.feedReadsAwaited > feedReads
                ? static_cast<int64_t>(entry.feedReadsAwaited - feedReads)
                : 1;
  }
  const int64_t flags = (entry.awaitsMoveAbove ? kAwaitsMoveAbove : 0) | (entry.due ? kDue : 0);
  return MoveNote{kind, entry.oldpath, entry.newpath, {}, (reads << kReadsShift) | flags, 0};
}

movefile_stx waitingEntry(const MoveNote& note) {
  movefile_stx entry;
  entry.oldpath = note.oldpath;
  entry.newpath = note.newpath;
  entry.feedReadsAwaited = static_cast<uint64_t>(std::max<int64_t>(note.state >> kReadsShift, 0));
  entry.awaitsMoveAbove = (note.state & kAwaitsMoveAbove) != 0;
  entry.due = (note.state & kDue) != 0;
  entry.keptOverRestart = true;
  return entry;
}

}  // namespace

void SyncManager::restoreMoveNotes() {
  const std::vector<MoveNote> notes = syncdb_->get_move_notes();
  if (notes.empty()) return;
  std::vector<LastFileEventItem> renames;
  {
    std::lock_guard lock(listsMutex_);
    for (const MoveNote& note : notes) {
      switch (note.kind) {
        case MoveNote::Kind::kWaitingRename:
          movelists_.renamelist.push_back(waitingEntry(note));
          break;
        case MoveNote::Kind::kWaitingMove:
          movelists_.removelist.push_back(waitingEntry(note));
          break;
        case MoveNote::Kind::kSentRename:
          renames.push_back(
              {note.oldpath, note.newpath, note.time, note.identity, note.state != 0});
          break;
        case MoveNote::Kind::kNameLeft: namesLeft_[note.oldpath] = note.identity; break;
        default: break;
      }
    }
  }
  // Renames gone stale meanwhile answer for no echo (the freshness rule
  // drops them at their first question); the store's copy loses them at
  // the first release of controllock.
  lastRename_.addNodes(std::move(renames));
  notedRenames_ = lastRename_.revision();
  notesToWrite_ = true;
  NBLOG_INFO("library {}: {} waiting or unechoed moves of ours kept from before", nMountID_,
             notes.size());
}

void SyncManager::saveMoveNotes() {
  std::vector<MoveNote> waiting;
  {
    std::lock_guard lock(listsMutex_);
    const uint64_t reads = nFeedReads;
    for (const auto& entry : movelists_.renamelist) {
      waiting.push_back(waitingNote(MoveNote::Kind::kWaitingRename, entry, reads));
    }
    for (const auto& entry : movelists_.removelist) {
      waiting.push_back(waitingNote(MoveNote::Kind::kWaitingMove, entry, reads));
    }
    for (const auto& [name, identity] : namesLeft_) {
      waiting.push_back(MoveNote{MoveNote::Kind::kNameLeft, name, {}, identity, 0, 0});
    }
  }
  const uint64_t renames = lastRename_.revision();
  const bool rewriteSent = renames != notedRenames_ || notesToWrite_;
  if (!rewriteSent && waiting == notedWaiting_) return;
  notesToWrite_ = false;
  if (rewriteSent) {
    std::vector<MoveNote> sent;
    for (const LastFileEventItem& item : lastRename_.freshNodes()) {
      sent.push_back(MoveNote{MoveNote::Kind::kSentRename, item.strWebPath, item.strNewWebPath,
                              item.strUuidHash, item.bEchoed ? 1 : 0, item.ullLastTime});
    }
    notedSent_ = std::move(sent);
    notedRenames_ = renames;
  }
  notedWaiting_ = std::move(waiting);
  std::vector<MoveNote> notes = notedWaiting_;
  notes.insert(notes.end(), notedSent_.begin(), notedSent_.end());
  // Not written, they are tried again at their next change: the manager
  // works from memory meanwhile, and only a restart would miss them.
  if (!syncdb_->replace_move_notes(notes)) {
    NBLOG_ERROR("library {}: the waiting moves were not written to the store", nMountID_);
  }
}

}  // namespace nb
