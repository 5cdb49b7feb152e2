#pragma once
// The allocator's per-thread pools. By default glibc gives busy threads
// pools of their own, up to eight per core, and keeps what a pool freed for
// that pool: a sync runs dozens of worker threads that each pass large
// transient buffers (file content, listings, request bodies), and the
// freed memory stays resident, spread over the pools, long after the work.
// Few pools let freed memory be reused by whichever thread asks next.

namespace nb::platform {

// Limits the allocator to a few pools, and has large blocks mapped on their
// own at a fixed size bound, so that freeing them gives them back. Call
// first thing in main, before any thread starts; later calls change only
// the pools made afterwards.
void limitMemoryArenas();

// Hands the pages the allocator holds free back to the system. Called when
// a session's work has ended (sign-out): what its threads freed stays
// resident otherwise, in holes between the blocks still in use, and the
// next session adds its own peak on top of it.
void releaseFreedMemory();

}  // namespace nb::platform
