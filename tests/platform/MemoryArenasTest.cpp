#include "platform/MemoryArenas.h"

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace nb::platform {
namespace {

// Keeps a block's allocation and use from being optimised away.
void use(void* block, std::size_t size) {
  std::memset(block, 1, size);
  asm volatile("" : : "r"(block) : "memory");
}

// glibc carves a request from a free block of its pools whatever the mapped
// bound, and earlier tests of the process (one with twenty thousand files)
// leave such blocks behind. So the body runs in a fresh copy of the program
// (a forked child would inherit the pools as they are).
#define NB_IN_FRESH_PROCESS(body)                                \
  do {                                                           \
    GTEST_FLAG_SET(death_test_style, "threadsafe");              \
    EXPECT_EXIT(                                                 \
        {                                                        \
          body;                                                  \
          std::exit(::testing::Test::HasFailure() ? 1 : 0);      \
        },                                                       \
        ::testing::ExitedWithCode(0), "");                       \
  } while (false)

// A sync's buffers follow the files' sizes: after one file of some MiB,
// the buffers of the next files of half a MiB or more must still
// be mapped on their own (so that freeing them hands them back), not be
// carved from the pools, which keep what they freed resident.
TEST(MemoryArenasTest, LaterLargeBuffersAreMappedAfterAMultiMebibyteOneWasFreed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
#endif
  NB_IN_FRESH_PROCESS({
    limitMemoryArenas();
    void* file = std::malloc(8u << 20);
    use(file, 8u << 20);
    std::free(file);
    for (const std::size_t size :
         {std::size_t{512} << 10, std::size_t{1} << 20, std::size_t{4} << 20}) {
      const std::size_t mappedBefore = mallinfo2().hblks;
      void* buffer = std::malloc(size);
      use(buffer, size);
      EXPECT_EQ(mallinfo2().hblks, mappedBefore + 1) << size << " bytes";
      std::free(buffer);
    }
  });
}

// Each request's receive buffer and each file hash's read buffer is freed
// when the file is done: the pool keeps the memory for the next file
// instead of giving the pages back and faulting them in again.
TEST(MemoryArenasTest, AFreedBufferBelowTheMappedBoundStaysInThePool) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
#endif
  NB_IN_FRESH_PROCESS({
    limitMemoryArenas();
    constexpr std::size_t kBuffer = 400u << 10;
    void* buffer = std::malloc(kBuffer);
    use(buffer, kBuffer);
    std::free(buffer);
    EXPECT_GE(mallinfo2().keepcost, kBuffer);
  });
}

}  // namespace
}  // namespace nb::platform
