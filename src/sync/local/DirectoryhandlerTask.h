#pragma once
// One batch of file events of a watched root, decoded into the local event
// handlers of every manager the root serves: single events by the existence
// of their path, the two halves of a rename or move paired by their ids.
//
// Each handler call holds that manager's lock for the call only. An
// exception ends the batch: the lock is released, the exception logged and
// a full rescan asked for, since the rest of the batch is lost.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/util/FileStamp.h"
#include "platform/HandlerItem.h"
#include "platform/Operation.h"

namespace nb {

class Directoryhandler;
class LocalEventTarget;

class DirectoryhandlerTask : public platform::Operation {
 public:
  // initWithTask:array: the task holds the handler until it is released.
  DirectoryhandlerTask(std::shared_ptr<Directoryhandler> handler,
                       std::vector<platform::HandlerItem> array);

  const std::vector<platform::HandlerItem>& _array() const { return array_; }

  // Decodes and applies the batch. Public so that tests can run a batch on
  // their own thread.
  void main() override;

 private:
  void decode();
  void decodeSingle(const platform::HandlerItem& item);
  void takeInFound();
  // Pairs item i with its partners; answers whether one was found.
  bool pairPartners(size_t i);
  // Follows the new half at `half` of item `item`'s rename, gone from disk,
  // through later renames of the batch to a new half that exists; answers
  // its index, or the batch's size when the chain ends elsewhere. `passed`
  // gets the later renames in between, each as its old half and the new
  // half it took the item to (the last one's being the answer).
  size_t renamedOnwards(size_t item, size_t half,
                        std::vector<std::pair<size_t, size_t>>& passed) const;
  // Applies item i's rename to the new half at `half`, gone from disk
  // because a later rename of the batch took a folder above it along,
  // after that later rename; answers whether it did.
  bool pairAfterFolderRename(size_t i, size_t half);
  // Whether a served manager made the rename or move itself.
  bool ownMove(const std::string& from, const std::string& to);
  void applyPair(const platform::HandlerItem& from, const platform::HandlerItem& to);
  // applyPair for item i, whose rows go along now: pathAtTurn follows them
  // there when the rename stands after an earlier item of the batch.
  void applyPairOf(size_t i, const platform::HandlerItem& from, const platform::HandlerItem& to);
  void applyByExistence(const std::string& path);
  void applyUpdate(const std::string& path);
  // Whether the item tells only of the served managers' own placing of a
  // download: the file stands (or stood when the watcher read the event)
  // exactly as placed. Any later change comes as an event of its own.
  bool isPlacementEcho(const platform::HandlerItem& item);
  // Whether every served manager that has not exited placed the file at
  // `path` as `stamp` shows it (and there is one).
  bool placedByAll(const std::string& path, const FileStamp& stamp);
  // Whether item i's path is gone because a later item of the batch moved
  // it (or a folder above it) away, and it stands where that move put it.
  bool movedLater(size_t i) const;
  // Item i's path as the rows know it at its turn: a folder above it that
  // a later item renamed, that rename applied ahead of its place, took the
  // rows of a gone item along to the new name.
  std::string pathAtTurn(size_t i) const;
  // Whether a rename of the batch from item `first` on takes `path` (or a
  // folder above it) to where the item stands now, through any later ones.
  bool carriedOnFrom(const std::string& path, size_t first) const;
  // Whether what stands at item i's path now came there by a later rename
  // or move of the batch, item i telling of what stood there before.
  bool arrivesLater(size_t i) const;
  // Applies the moves of the batch into the folder item i made, if any;
  // answers whether there were such moves.
  bool movesIntoNewFolder(size_t i);
  // Whether item i is the new half of a move whose old half lies outside the
  // root: no item of the batch pairs with it.
  bool unpairedMoveIn(size_t i) const;
  // Applies the moves of the batch after item i into the folder at `path`;
  // answers whether there were such moves.
  bool movesInto(const std::string& path, size_t i);
  // Whether an item before i made item i's path.
  bool madeInBatch(size_t i) const;

  // Calls `call` on every served manager that has not exited, each under
  // its lock.
  template <typename Call>
  void apply(Call call);

  std::shared_ptr<Directoryhandler> handler_;
  std::vector<platform::HandlerItem> array_;
  std::vector<bool> early_;  // per item: applied ahead of its place
  // Where the renames told so far took the rows, in the order told: each
  // item's rename as told (a rename a chain passed through, as that step of
  // the chain took them).
  struct Carried {
    size_t item;
    std::string from;
    std::string to;
  };
  std::vector<Carried> carried_;
  std::vector<bool> toldOf_;  // per item: its rename told already
  // The managers' own renames or moves whose events the batch passed over.
  std::vector<std::pair<std::string, std::string>> ownSeen_;
};

}  // namespace nb
