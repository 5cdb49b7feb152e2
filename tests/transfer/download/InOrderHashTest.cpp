// The hash of a file written in any order, taken while it is written: what
// it reads back, and when it refuses to stand for the file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "foundation/text/StringHelpers.h"
#include "platform/UniqueFd.h"
#include "support/RandomBytes.h"
#include "support/TempHome.h"
#include "transfer/download/InOrderHash.h"

namespace nb::test {
namespace {

constexpr std::size_t kHashedSize = 1 << 20;
constexpr std::size_t kHashedHalf = kHashedSize / 2;
constexpr std::size_t kHashedQuarter = kHashedSize / 4;

struct Write {
  std::size_t first;
  std::size_t length;
};

// Writes, each but the last left to the end followed by the reader
// catching up to the written prefix.
struct OrderCase {
  const char* name;
  std::vector<Write> writes;
  std::size_t leftToTheEnd;       // the last writes the end reads
  std::uint64_t hashedBeforeEnd;  // the prefix hashed before the end's read
  bool standsForFile;             // whether the end answers the file's hash
};

// A file written through one descriptor and read back through another.
template <typename Case>
class WrittenFile : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    folder_ = makeTempDir("nb-inorder");
    const std::string path = (folder_ / "f").string();
    writer_.emplace(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    reader_.emplace(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(writer_->ok() && reader_->ok());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
  std::optional<platform::UniqueFd> writer_;
  std::optional<platform::UniqueFd> reader_;
};

using InOrderHashTest = WrittenFile<OrderCase>;

TEST_P(InOrderHashTest, AnswersTheFilesHashOrNothing) {
  const OrderCase& c = GetParam();
  const std::string content = randomBytes(69, kHashedSize);
  InOrderHash hash;
  std::vector<bool> done(kHashedSize, false);
  for (std::size_t at = 0; at < c.writes.size(); ++at) {
    const Write& w = c.writes[at];
    bool overwrote = false;
    for (std::size_t i = w.first; i < w.first + w.length; ++i) overwrote = overwrote || done[i];
    if (overwrote) hash.overwritten();
    ASSERT_EQ(::pwrite(writer_->get(), content.data() + w.first, w.length, static_cast<off_t>(w.first)),
              static_cast<ssize_t>(w.length));
    std::fill_n(done.begin() + static_cast<std::ptrdiff_t>(w.first), w.length, true);
    const auto prefix = static_cast<std::uint64_t>(std::find(done.begin(), done.end(), false) - done.begin());
    while (at + c.leftToTheEnd < c.writes.size() && hash.catchUp(reader_->get(), prefix, 64 << 10)) {
    }
  }
  EXPECT_EQ(hash.hashed(), c.hashedBeforeEnd);

  const auto answer = hash.digest(reader_->get());

  if (c.standsForFile) {
    EXPECT_EQ(answer, sha1HexDigest(content));
  } else {
    EXPECT_EQ(answer, std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, InOrderHashTest,
    ::testing::Values(
        OrderCase{"InOrder", {{0, kHashedHalf}, {kHashedHalf, kHashedHalf}}, 0, kHashedSize, true},
        // The later half first: nothing to read until the prefix reaches it.
        OrderCase{"OutOfOrder", {{kHashedHalf, kHashedHalf}, {0, kHashedHalf}}, 0, kHashedSize,
                  true},
        // A range that joined the prefix too late is read by the end.
        OrderCase{"RestLeftToTheEnd",
                  {{0, kHashedQuarter}, {kHashedHalf, kHashedHalf}, {kHashedQuarter, kHashedQuarter}},
                  1, kHashedQuarter, true},
        OrderCase{"WriteOverHashedBytes", {{0, kHashedHalf}, {kHashedQuarter, kHashedHalf}}, 0,
                  kHashedHalf, false},
        OrderCase{"WriteOverBytesNotHashedYet",
                  {{kHashedHalf, kHashedHalf}, {kHashedHalf, 16}, {0, kHashedHalf}}, 0, 0, false}),
    [](const auto& param) { return std::string(param.param.name); });

// The writer hands over what it wrote: a write that continues the hashed
// prefix is hashed from its own bytes, the rest is read back; the follower
// sees every hashed byte once, in order.
struct HandedCase {
  const char* name;
  std::vector<Write> writes;
  bool readsBack;          // whether anything had to be read back
  bool standsForFile;
  bool handsItsStrings = false;  // the writer gives up its strings instead of viewing them
};

using InOrderHashHandedTest = WrittenFile<HandedCase>;

TEST_P(InOrderHashHandedTest, HashesTheWritersBytesAndReadsBackOnlyTheRest) {
  const HandedCase& c = GetParam();
  const std::string content = randomBytes(70, kHashedSize);
  InOrderHash hash;
  std::string followed;
  hash.follow([&followed](std::string_view piece) { followed.append(piece); });
  std::vector<bool> done(kHashedSize, false);
  bool readBack = false;
  for (const Write& w : c.writes) {
    bool overwrote = false;
    for (std::size_t i = w.first; i < w.first + w.length; ++i) overwrote = overwrote || done[i];
    if (overwrote) hash.overwritten();
    ASSERT_EQ(::pwrite(writer_->get(), content.data() + w.first, w.length, static_cast<off_t>(w.first)),
              static_cast<ssize_t>(w.length));
    if (c.handsItsStrings) {
      hash.written(content.substr(w.first, w.length), w.first);
    } else {
      hash.written(std::string_view(content).substr(w.first, w.length), w.first);
    }
    std::fill_n(done.begin() + static_cast<std::ptrdiff_t>(w.first), w.length, true);
    const auto prefix = static_cast<std::uint64_t>(std::find(done.begin(), done.end(), false) - done.begin());
    while (hash.catchUp(reader_->get(), prefix, 64 << 10)) readBack = true;
  }
  EXPECT_EQ(readBack, c.readsBack);
  const auto answer = hash.hashed() == kHashedSize ? hash.digest() : hash.digest(reader_->get());
  if (c.standsForFile) {
    EXPECT_EQ(answer, sha1HexDigest(content));
    EXPECT_TRUE(followed == content);
  } else {
    EXPECT_EQ(answer, std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, InOrderHashHandedTest,
    ::testing::Values(
        HandedCase{"InOrder", {{0, kHashedQuarter}, {kHashedQuarter, kHashedQuarter * 3}}, false,
                   true},
        HandedCase{"OutOfOrder",
                   {{kHashedHalf, kHashedHalf}, {kHashedQuarter, kHashedQuarter}, {0, kHashedQuarter}},
                   true, true},
        HandedCase{"WriteOverHashedBytes", {{0, kHashedHalf}, {kHashedQuarter, kHashedHalf}}, false,
                   false},
        HandedCase{"SameBytesAgain", {{0, kHashedHalf}, {0, kHashedHalf}, {kHashedHalf, kHashedHalf}},
                   false, false},
        HandedCase{"StringsInOrder", {{0, kHashedQuarter}, {kHashedQuarter, kHashedQuarter * 3}},
                   false, true, true},
        HandedCase{"StringsOutOfOrder",
                   {{kHashedHalf, kHashedHalf}, {kHashedQuarter, kHashedQuarter}, {0, kHashedQuarter}},
                   true, true, true},
        HandedCase{"StringsOverHashedBytes", {{0, kHashedHalf}, {kHashedQuarter, kHashedHalf}},
                   false, false, true}),
    [](const auto& param) { return std::string(param.param.name); });

// The writer (the main thread, in a download) only hands its bytes over:
// the hash and the follower's work (the cache entry's cipher and write) run
// on the reading thread. Past what may wait, the rest is read back.
struct WaitingCase {
  const char* name;
  std::size_t size;
  std::uint64_t takenFromTheWriter;
};

using InOrderHashWaitingTest = WrittenFile<WaitingCase>;

TEST_P(InOrderHashWaitingTest, HashesOnTheReadingThreadOnly) {
  const WaitingCase& c = GetParam();
  constexpr std::size_t kPiece = 16 << 10;
  const std::string content = randomBytes(71, c.size);
  InOrderHash hash;
  std::set<std::thread::id> followers;
  std::string followed;
  hash.follow([&](std::string_view piece) {
    followers.insert(std::this_thread::get_id());
    followed.append(piece);
  });
  std::thread writer([&] {
    for (std::size_t at = 0; at < c.size; at += kPiece) {
      const std::size_t length = std::min(kPiece, c.size - at);
      ASSERT_EQ(::pwrite(writer_->get(), content.data() + at, length, static_cast<off_t>(at)),
                static_cast<ssize_t>(length));
      hash.written(std::string_view(content).substr(at, length), at);
    }
  });
  writer.join();
  EXPECT_TRUE(followers.empty());
  EXPECT_EQ(hash.hashed(), c.takenFromTheWriter);

  const auto answer = hash.hashed() == c.size ? hash.digest() : hash.digest(reader_->get());

  EXPECT_EQ(answer, sha1HexDigest(content));
  EXPECT_TRUE(followed == content);
  EXPECT_EQ(followers, std::set{std::this_thread::get_id()});
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, InOrderHashWaitingTest,
    ::testing::Values(WaitingCase{"SmallFile", 40'000, 40'000},
                      WaitingCase{"PastWhatMayWait", InOrderHash::kMostWaiting * 2,
                                  InOrderHash::kMostWaiting}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace nb::test
