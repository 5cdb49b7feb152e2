// Buffers handed back for reuse: which one a request gets, and the bounds
// past which the memory goes back to the allocator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/BufferStock.h"

namespace nb::platform {
namespace {

std::string withRoom(std::size_t capacity) {
  std::string buffer;
  buffer.reserve(capacity);
  buffer.assign(capacity / 2, 'x');
  return buffer;
}

TEST(BufferStockTest, TakeGivesTheSmallestKeptBufferLargeEnoughEmpty) {
  BufferStock stock;
  std::string large = withRoom(256 << 10);
  std::string small = withRoom(16 << 10);
  const char* largeBytes = large.data();
  const char* smallBytes = small.data();
  stock.give(std::move(large));
  stock.give(std::move(small));
  ASSERT_EQ(stock.keptCount(), 2u);

  const std::string first = stock.take(10 << 10);
  EXPECT_EQ(first.data(), smallBytes);
  EXPECT_TRUE(first.empty());
  const std::string second = stock.take(20 << 10);
  EXPECT_EQ(second.data(), largeBytes);
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(stock.keptCount(), 0u);
  EXPECT_EQ(stock.keptBytes(), 0u);

  const std::string fresh = stock.take(64 << 10);
  EXPECT_GE(fresh.capacity(), std::size_t{64 << 10});
  EXPECT_TRUE(fresh.empty());
}

TEST(BufferStockTest, KeepsNoMoreThanItsBounds) {
  BufferStock stock;
  // By bytes: buffers as large as a download's largest piece.
  constexpr std::size_t kLarge = 256 << 10;
  static_assert(BufferStock::kMostKeptBytes / kLarge + 4 <= BufferStock::kMostKept);
  for (std::size_t i = 0; i < BufferStock::kMostKeptBytes / kLarge + 4; ++i) stock.give(withRoom(kLarge));
  EXPECT_LE(stock.keptBytes(), BufferStock::kMostKeptBytes);
  EXPECT_GT(stock.keptBytes(), BufferStock::kMostKeptBytes - kLarge - 1);

  // By count: many small ones.
  BufferStock counted;
  for (std::size_t i = 0; i < BufferStock::kMostKept + 4; ++i) counted.give(withRoom(1024));
  EXPECT_EQ(counted.keptCount(), BufferStock::kMostKept);

  // A string short enough to hold its bytes in itself has no memory to keep.
  counted.take(1);  // room for one more
  counted.give(std::string("short"));
  EXPECT_EQ(counted.keptCount(), BufferStock::kMostKept - 1);
}

TEST(BufferStockTest, ClearLetsEveryBufferGoAndKeepsAgainAfter) {
  BufferStock stock;
  stock.give(withRoom(256 << 10));
  stock.give(withRoom(16 << 10));
  stock.clear();
  EXPECT_EQ(stock.keptCount(), 0u);
  EXPECT_EQ(stock.keptBytes(), 0u);
  EXPECT_TRUE(stock.take(1024).empty());

  std::string again = withRoom(16 << 10);
  const char* bytes = again.data();
  stock.give(std::move(again));
  EXPECT_EQ(stock.keptBytes(), std::size_t{16 << 10});
  EXPECT_EQ(stock.take(1024).data(), bytes);
}

}  // namespace
}  // namespace nb::platform
