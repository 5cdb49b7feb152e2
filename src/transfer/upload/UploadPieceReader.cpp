#include "transfer/upload/UploadPieceReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

void UploadPieceReader::fill(Piece& piece, const std::stop_token& stop) const {
  std::string& bytes = piece.bytes;
  std::uint32_t crc = 0;
  std::size_t have = 0;
  while (have < bytes.size() && !stop.stop_requested()) {
    const std::size_t want = std::min(kCachedChunk, bytes.size() - have);
    ssize_t got = 0;
    if (held_.data() != nullptr) {
      const std::uint64_t at = piece.offset + have;
      const std::size_t left = at < held_.size() ? held_.size() - static_cast<std::size_t>(at) : 0;
      got = static_cast<ssize_t>(std::min(want, left));
      if (got > 0) {
        held_.copy(bytes.data() + have, static_cast<std::size_t>(got),
                   static_cast<std::size_t>(at));
      }
    } else {
      got = ::pread(fd_, bytes.data() + have, want, static_cast<off_t>(piece.offset + have));
    }
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    crc = crc32Update(crc, std::string_view(bytes.data() + have, static_cast<std::size_t>(got)));
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  piece.crc = crc;
}

std::string UploadPieceReader::spareBuffer() { return std::exchange(spare_, std::string()); }

void UploadPieceReader::dropAhead() {
  if (thread_.joinable()) thread_.join();
  if (ahead_.bytes.capacity() > spare_.capacity()) recycle(std::move(ahead_.bytes));
  ahead_ = Piece{};
  aheadLength_ = 0;
}

UploadPieceReader::Piece UploadPieceReader::read(std::uint64_t offset, std::uint64_t length) {
  if (thread_.joinable()) thread_.join();
  if (aheadLength_ != 0 && ahead_.offset == offset && aheadLength_ == length) {
    aheadLength_ = 0;
    return std::exchange(ahead_, Piece{});
  }
  dropAhead();
  Piece piece{.offset = offset, .bytes = spareBuffer()};
  piece.bytes.resize(static_cast<std::size_t>(length));
  fill(piece, std::stop_token());
  return piece;
}

void UploadPieceReader::readAhead(std::uint64_t offset, std::uint64_t length) {
  dropAhead();
  if (length == 0) return;
  ahead_ = Piece{.offset = offset, .bytes = spareBuffer()};
  ahead_.bytes.resize(static_cast<std::size_t>(length));
  aheadLength_ = length;
  thread_ = std::jthread([this](const std::stop_token& stop) { fill(ahead_, stop); });
}

void UploadPieceReader::recycle(std::string buffer) {
  if (buffer.capacity() > spare_.capacity()) spare_ = std::move(buffer);
}

}  // namespace nb
