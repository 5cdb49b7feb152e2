/*
 * Computes the size and CRC-32 of byte ranges, from a descriptor or from memory, and hands out the
 * bytes themselves on request. A read ahead leaves its result in shared members, and the next take
 * joins that thread before it looks at them. Copying touches none of that state, so it can run
 * beside a checksum pass.
 */
#include "transfer/upload/UploadPieceReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "foundation/text/Crc32.h"

namespace nb {
namespace {

// Small enough that a chunk is still in the processor's cache when its
// checksum is taken right after the read.
constexpr std::size_t kCachedChunk = 256 * 1024;

}  // namespace

UploadPieceReader::UploadPieceReader(int fd) : fd_(fd) {}

UploadPieceReader::UploadPieceReader(std::string_view held) : fd_(-1), held_(held) {}

UploadPieceReader::~UploadPieceReader() = default;

std::size_t UploadPieceReader::copy(std::uint64_t at, char* into, std::size_t size) const {
  // Tests the pointer, not the size, so empty content with a non-null pointer still counts as
  // memory and the descriptor of -1 is not read.
  if (held_.data() != nullptr) {
    if (at >= held_.size()) return 0;
    const auto from = static_cast<std::size_t>(at);
    const std::size_t got = std::min(size, held_.size() - from);
    std::memcpy(into, held_.data() + from, got);
    return got;
  }
  std::size_t have = 0;
  // pread may return less than asked, so only end of file or an error other than EINTR ends the
  // loop early.
  while (have < size) {
    const ssize_t got = ::pread(fd_, into + have, size - have, static_cast<off_t>(at + have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  return have;
}

void UploadPieceReader::fill(Piece& piece, std::uint64_t length, const std::stop_token& stop) {
  std::uint32_t crc = 0;
  std::uint64_t have = 0;
  if (held_.data() != nullptr) {
    // Nothing to read: the checksum goes over the bytes where they are.
    if (piece.offset < held_.size()) {
      const auto from = static_cast<std::size_t>(piece.offset);
      have = std::min<std::uint64_t>(length, held_.size() - from);
      crc = crc32Update(crc, held_.substr(from, static_cast<std::size_t>(have)));
    }
  } else {
    if (chunk_.size() < kCachedChunk) chunk_.resize(kCachedChunk);
    // Only the destructor of thread_ requests a stop, so a range cut short this way is never
    // handed out by read(). A length of 600 KiB goes as 256, 256 and 88 KiB.
    while (have < length && !stop.stop_requested()) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kCachedChunk, length - have));
      const std::size_t got = copy(piece.offset + have, chunk_.data(), want);
      if (got == 0) break;
      crc = crc32Update(crc, std::string_view(chunk_.data(), got));
      have += got;
      if (got < want) break;
    }
  }
  piece.size = have;
  piece.crc = crc;
}

void UploadPieceReader::dropAhead() {
  if (thread_.joinable()) thread_.join();
  ahead_ = Piece{};
  aheadLength_ = 0;
}

UploadPieceReader::Piece UploadPieceReader::read(std::uint64_t offset, std::uint64_t length) {
  if (thread_.joinable()) thread_.join();
  // Compares the length asked for, not the size found: a 4096-byte request that met the file's end
  // after 100 bytes still matches.
  if (aheadLength_ != 0 && ahead_.offset == offset && aheadLength_ == length) {
    aheadLength_ = 0;
    return std::exchange(ahead_, Piece{});
  }
  dropAhead();
  Piece piece{.offset = offset};
  fill(piece, length, std::stop_token());
  return piece;
}

void UploadPieceReader::readAhead(std::uint64_t offset, std::uint64_t length) {
  dropAhead();
  if (length == 0) return;
  ahead_ = Piece{.offset = offset};
  aheadLength_ = length;
  thread_ = std::jthread(
      [this, length](const std::stop_token& stop) { fill(ahead_, length, stop); });
}

}  // namespace nb
