#pragma once
// The SHA-1 of a file that is written at any position (ranges from several
// sources at once), taken while it is written. A write that continues the
// hashed prefix is hashed from the writer's own bytes, so a file that
// arrives in order is never read back; bytes that arrived ahead of the
// prefix are read back by another thread once the prefix reaches them,
// while they are still in the page cache. A write into bytes that were
// already there spoils the hash: it could then stand for bytes the file no
// longer holds, and the owner hashes the whole file instead.
//
// Each hashed piece also goes, in order, to a follower when one is set (a
// content cache entry written on the way).
//
// Threads: overwritten() and written() on the writing thread; catchUp() and
// digest() on one other thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/text/Sha1Stream.h"

namespace nb {

class InOrderHash {
 public:
  // Set before the first byte is written.
  void follow(std::function<void(std::string_view)> follower);
  // Bytes written before were written again.
  void overwritten();
  // `data` was written at `pos`: hashed now when it continues the hashed
  // prefix.
  void written(std::string_view data, std::uint64_t pos);
  // Reads back at most `most` bytes of `fd` from the end of the hashed
  // prefix, up to `end` (the written bytes reach at least there). False
  // when nothing more was hashed: caught up, spoiled, or a failed read.
  bool catchUp(int fd, std::uint64_t end, std::uint64_t most);
  // The hex SHA-1 of all `fd` holds, reading what was not hashed yet; no
  // byte may be written any more. Nothing when spoiled or a read failed.
  // Ends the hash.
  std::optional<std::string> digest(int fd);
  // The same for a file whose every byte is hashed already: nothing is read.
  std::optional<std::string> digest();

  std::uint64_t hashed() const;

 private:
  // Caller holds lock_.
  void takeLocked(std::string_view data);

  std::string buffer_;  // the reading thread's own
  mutable std::mutex lock_;
  Sha1Stream sha1_;            // guarded by lock_
  std::uint64_t hashed_ = 0;   // guarded by lock_: [0, hashed_) is in sha1_
  bool spoiled_ = false;       // guarded by lock_
  std::function<void(std::string_view)> follower_;  // guarded by lock_
};

}  // namespace nb
