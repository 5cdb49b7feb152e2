#pragma once
// Byte buffers handed back once their bytes have gone where they were going,
// for the next piece of content to be gathered in. A download's body goes
// from curl into a buffer on the network thread, through the main thread to
// the file and to the hashing thread, and is let go there; made new for each
// piece, every buffer of a first sync was fresh memory, its pages faulted in
// at the first write of each piece and given back by the allocator soon
// after. Kept here they stay mapped and warm.
//
// Safe from any thread. Bounded in count and in bytes, so what it keeps
// beyond that goes back to the allocator as before.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace nb::platform {

class BufferStock {
 public:
  // Room for the pieces a sync's downloads hold at once (received, queued
  // for the main thread, waiting for their hash); with a quarter of this a
  // first sync still faulted in a fresh page for about every file.
  static constexpr std::size_t kMostKept = 32;
  static constexpr std::size_t kMostKeptBytes = 4 * 1024 * 1024;

  // The process's stock.
  static BufferStock& shared();

  // An empty string with room for at least `capacity` bytes: the smallest
  // kept one large enough, else a new one.
  std::string take(std::size_t capacity);
  // Keeps `buffer`'s memory for a later take when there is room; its bytes
  // are dropped either way.
  void give(std::string&& buffer);

  // Lets every kept buffer go, at sign-out: a first sync down leaves the
  // stock full, up to its 4 MiB resident into the next session, which may
  // move no content for a long while.
  void clear();

  // What is kept now.
  std::size_t keptCount() const;
  std::size_t keptBytes() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> kept_;  // guarded by lock_
  std::size_t keptBytes_ = 0;      // guarded by lock_: the capacities in kept_
};

}  // namespace nb::platform
