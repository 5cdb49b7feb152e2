// Pieces read from a real file, with and without a read ahead, against the
// file's bytes and zlib's CRC-32 of them.

#include "transfer/upload/UploadPieceReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "platform/UniqueFd.h"
#include "support/RandomBytes.h"
#include "support/TempHome.h"

namespace nb {
namespace {

constexpr std::uint64_t kOneMiB = 1024 * 1024;

std::uint32_t zlibCrc(const std::string& bytes) {
  return static_cast<std::uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()),
                                            static_cast<uInt>(bytes.size())));
}

class UploadPieceReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::makeTempDir("nbpieces");
    const auto path = folder_ / "content.bin";
    std::ofstream(path, std::ios::binary)
        .write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    fd_.emplace(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd_->get(), 0);
  }

  std::string expected(std::uint64_t offset, std::uint64_t length) const {
    return offset >= bytes_.size() ? std::string() : bytes_.substr(offset, length);
  }

  void TearDown() override {
    fd_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  const std::string bytes_ = test::randomBytes(11, 3 * kOneMiB + 100);
  std::optional<platform::UniqueFd> fd_;
};

struct Range {
  std::uint64_t offset;
  std::uint64_t length;
};

struct PieceCase {
  const char* name;
  Range asked;
  std::optional<Range> readAhead;  // started before the read
};

TEST_F(UploadPieceReaderTest, APieceIsTheFilesBytesAndTheirCrcWhateverWasReadAhead) {
  const PieceCase cases[] = {
      {"whole piece", {kOneMiB, kOneMiB}, std::nullopt},
      {"short at the end", {3 * kOneMiB, kOneMiB}, std::nullopt},
      {"past the end", {4 * kOneMiB, kOneMiB}, std::nullopt},
      {"the range read ahead", {kOneMiB, kOneMiB}, Range{kOneMiB, kOneMiB}},
      {"the end read ahead", {3 * kOneMiB, kOneMiB}, Range{3 * kOneMiB, kOneMiB}},
      {"another offset read ahead", {kOneMiB, kOneMiB}, Range{2 * kOneMiB, kOneMiB}},
      {"a shorter range read ahead", {kOneMiB, kOneMiB}, Range{kOneMiB, kOneMiB / 2}},
  };
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(c.name);
    UploadPieceReader reader(fd_->get());
    if (c.readAhead) reader.readAhead(c.readAhead->offset, c.readAhead->length);
    const UploadPieceReader::Piece piece = reader.read(c.asked.offset, c.asked.length);
    const std::string want = expected(c.asked.offset, c.asked.length);
    EXPECT_EQ(piece.offset, c.asked.offset);
    EXPECT_EQ(piece.bytes.size(), want.size());
    EXPECT_TRUE(piece.bytes == want);
    EXPECT_EQ(piece.crc, zlibCrc(want));
  }
}

// As the session sends: each piece read ahead while the one before is in
// flight, its buffer handed back once sent. Two buffers serve every piece.
TEST_F(UploadPieceReaderTest, PiecesInTurnShareTwoBuffers) {
  UploadPieceReader reader(fd_->get());
  std::set<const char*> buffers;
  std::string sent;
  const std::uint64_t length = kOneMiB / 4;
  for (std::uint64_t offset = 0; offset < bytes_.size(); offset += length) {
    UploadPieceReader::Piece piece = reader.read(offset, length);
    EXPECT_EQ(piece.crc, zlibCrc(piece.bytes)) << offset;
    reader.readAhead(offset + length, length);
    buffers.insert(piece.bytes.data());
    sent += piece.bytes;
    reader.recycle(std::move(piece.bytes));
  }
  EXPECT_TRUE(sent == bytes_);
  EXPECT_LE(buffers.size(), 2u);
}

}  // namespace
}  // namespace nb
