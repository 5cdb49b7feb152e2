#include "platform/MemoryArenas.h"

#include <malloc.h>

namespace nb::platform {

namespace {
// Two pools held a first sync's peak to half of what the default reached,
// at the same speed.
constexpr int kArenas = 2;
// Blocks this large or larger are mapped on their own and go back to the
// system when freed. Left to itself glibc raises this bound to the largest
// block freed so far (up to 32 MiB), and then keeps twice that much free
// at the top of each pool instead of returning it: once a sync had moved a
// few files of some MiB, every later file's buffers came from the pools and
// stayed resident after the work, into the next session's peak. Above each
// request's 256 KiB receive buffer, which would otherwise be mapped and
// unmapped at every request.
constexpr int kMappedBlock = 512 * 1024;
// Free memory a pool keeps at its top before it gives it back. Fixing the
// mapped-block bound also left this at glibc's 128 KiB, below one request's
// receive buffer: each request's end gave the buffer's pages back and the
// next request faulted them in again, two system calls and a flush of every
// core's address cache per file in a first sync. Bounded, so a pool still
// holds at most this much freed memory.
constexpr int kKeptAtTop = 2 * kMappedBlock;
}  // namespace

void limitMemoryArenas() {
  mallopt(M_ARENA_MAX, kArenas);
  mallopt(M_MMAP_THRESHOLD, kMappedBlock);
  mallopt(M_TRIM_THRESHOLD, kKeptAtTop);
}

void releaseFreedMemory() { malloc_trim(0); }

}  // namespace nb::platform
