#pragma once
// The SHA-1 of a file that is written at any position (ranges from several
// sources at once), taken while it is written. A write that continues the
// prefix taken so far is handed over as it is: its bytes wait for the
// reading thread, which hashes them, in the writer's own string when it
// gives that up (a received piece), else copied, so the writing thread (the
// main thread, where every download's bytes arrive) spends at most the copy
// on them, and a file that arrives in order is not read back while the
// reading thread keeps up. Bytes that arrived ahead of the prefix, or past
// what may wait, are read back by the reading thread once the prefix reaches
// them, while they are still in the page cache. A write into bytes that were
// already there spoils the hash: it could then stand for bytes the file no
// longer holds, and the owner hashes the whole file instead.
//
// Each hashed piece also goes, in order, to a follower when one is set (a
// content cache entry written on the way), on the reading thread.
//
// Threads: overwritten() and written() on the writing thread; everything
// else on one other thread, the reading thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text/Sha1Stream.h"

namespace nb {

class InOrderHash {
 public:
  // Bytes handed over that may wait for the reading thread at once; what
  // comes on top is left in the file for it to read back. A file up to this
  // size never waits in part.
  static constexpr std::size_t kMostWaiting = 1 << 20;

  // Set before the first byte is written.
  void follow(std::function<void(std::string_view)> follower);
  // Bytes written before were written again.
  void overwritten();
  // `data` was written at `pos`: kept for the reading thread when it
  // continues the prefix taken so far.
  void written(std::string_view data, std::uint64_t pos);
  // The same for bytes the writer has no more use for: they wait as they
  // are, without a copy.
  void written(std::string&& data, std::uint64_t pos);
  // Hashes what the writer handed over.
  void takeHandedOver();
  // Hashes what the writer handed over, then reads back at most `most`
  // bytes of `fd` from the end of the prefix, up to `end` (the written
  // bytes reach at least there). True when bytes were read back; false
  // when there was nothing to read: caught up, spoiled, or a failed read.
  bool catchUp(int fd, std::uint64_t end, std::uint64_t most);
  // The hex SHA-1 of all `fd` holds, reading what was not taken yet; no
  // byte may be written any more. Nothing when spoiled or a read failed.
  // Ends the hash.
  std::optional<std::string> digest(int fd);
  // The same for a file whose every byte was taken already: nothing is read.
  std::optional<std::string> digest();

  // The prefix taken so far: hashed, or handed over and waiting.
  std::uint64_t hashed() const;

 private:
  // Hashes the bytes waiting; false when the hash is spoiled.
  bool takeWaiting();
  // Hashes `data` and passes it on. The reading thread's own.
  bool take(std::string_view data);
  // Hashes the pieces in drained_, then lets them go.
  bool takeDrained();
  // Whether a write at `pos` of `size` bytes is to wait; marks the hash
  // spoiled for a write over bytes already taken. Under lock_.
  bool waitsLocked(std::uint64_t pos, std::size_t size);
  // Lets go of pieces whose bytes are no longer needed.
  static void letGo(std::vector<std::string>& pieces);

  // The reading thread's own.
  std::string buffer_;
  std::vector<std::string> drained_;
  Sha1Stream sha1_;
  std::function<void(std::string_view)> follower_;

  mutable std::mutex lock_;
  // Guarded by lock_: bytes [taken_ - waitingBytes_, taken_) in order.
  std::vector<std::string> waiting_;
  std::size_t waitingBytes_ = 0;  // guarded by lock_
  std::uint64_t taken_ = 0;       // guarded by lock_
  bool spoiled_ = false;          // guarded by lock_
};

}  // namespace nb
