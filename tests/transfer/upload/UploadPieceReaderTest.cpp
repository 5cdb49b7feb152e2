// Pieces taken from a real file and from memory, with and without a read
// ahead, against the content's bytes and zlib's CRC-32 of them.

#include "transfer/upload/UploadPieceReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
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

  // A piece's bytes as its body would go out: in reads of a send buffer's
  // size.
  static std::string bodyOf(const UploadPieceReader& reader,
                            const UploadPieceReader::Piece& piece) {
    std::string body(piece.size, '\0');
    constexpr std::uint64_t kSendBuffer = 65536;
    for (std::uint64_t at = 0; at < piece.size; at += kSendBuffer) {
      const auto want = static_cast<std::size_t>(std::min(kSendBuffer, piece.size - at));
      if (reader.copy(piece.offset + at, body.data() + at, want) != want) return "short";
    }
    return body;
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
  for (const bool inMemory : {false, true}) {
    for (const PieceCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inMemory ? " in memory" : " from the file"));
      UploadPieceReader reader =
          inMemory ? UploadPieceReader(std::string_view(bytes_)) : UploadPieceReader(fd_->get());
      if (c.readAhead) reader.readAhead(c.readAhead->offset, c.readAhead->length);
      const UploadPieceReader::Piece piece = reader.read(c.asked.offset, c.asked.length);
      const std::string want = expected(c.asked.offset, c.asked.length);
      EXPECT_EQ(piece.offset, c.asked.offset);
      EXPECT_EQ(piece.size, want.size());
      EXPECT_TRUE(bodyOf(reader, piece) == want);
      EXPECT_EQ(piece.crc, zlibCrc(want));
    }
  }
}

// As the session sends: each piece's body copied out while the next one is
// read ahead on the reader's other thread. Pieces longer than the reader's
// chunk, and not a whole number of them, so the chunks' CRCs must join.
TEST_F(UploadPieceReaderTest, PiecesInTurnCarryTheWholeContentWhileTheNextIsReadAhead) {
  UploadPieceReader reader(fd_->get());
  std::string sent;
  const std::uint64_t length = kOneMiB / 2 + 4097;
  for (std::uint64_t offset = 0; offset < bytes_.size(); offset += length) {
    const UploadPieceReader::Piece piece = reader.read(offset, length);
    reader.readAhead(offset + length, length);
    const std::string body = bodyOf(reader, piece);
    EXPECT_EQ(piece.crc, zlibCrc(body)) << offset;
    sent += body;
  }
  EXPECT_TRUE(sent == bytes_);
}

}  // namespace
}  // namespace nb
