#pragma once
// The SHA-1 of a file that is written at any position (ranges from several
// sources at once), taken while it is written: a reader hashes the written
// prefix as it grows, reading it back while it is still in the page cache,
// so that the end has little or nothing left to read. The writing thread
// does no hashing (it is where every download's bytes arrive, and the
// slowest step of a download already). A write into bytes that were
// already there spoils the hash: it could then stand for bytes the file no
// longer holds, and the owner hashes the whole file instead.
//
// Threads: overwritten() on the writing thread; catchUp() and digest() on
// one other thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/text/Sha1Stream.h"

namespace nb {

class InOrderHash {
 public:
  // Bytes written before were written again.
  void overwritten();
  // Reads back at most `most` bytes of `fd` from the end of the hashed
  // prefix, up to `end` (the written bytes reach at least there). False
  // when nothing more was hashed: caught up, spoiled, or a failed read.
  bool catchUp(int fd, std::uint64_t end, std::uint64_t most);
  // The hex SHA-1 of all `fd` holds, reading what was not hashed yet; no
  // byte may be written any more. Nothing when spoiled or a read failed.
  // Ends the hash.
  std::optional<std::string> digest(int fd);

  std::uint64_t hashed() const;

 private:
  Sha1Stream sha1_;           // the reading thread's own
  std::uint64_t hashed_ = 0;  // the reading thread's own: [0, hashed_) is in sha1_
  std::string buffer_;        // the reading thread's own
  mutable std::mutex lock_;
  bool spoiled_ = false;  // guarded by lock_
};

}  // namespace nb
