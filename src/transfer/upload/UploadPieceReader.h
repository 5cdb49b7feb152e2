#pragma once
// Takes the size and CRC-32 of an upload's pieces ahead of their PUTs, and
// copies a piece's bytes out as its body goes. The checksum pass runs
// through one small buffer that stays in cache, and the body is read
// straight into the request's own send buffer when it goes out: a piece is
// never held whole, which would cost a copy of every byte into memory that
// has left the cache by the time the piece is sent. The pass over the piece
// after the one in flight can run meanwhile on a thread of its own, so a
// PUT need not wait for a disk read and a checksum of its own.
//
// One thread takes pieces; only the read ahead runs on another, and copy()
// may run on any.

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace nb {

class UploadPieceReader {
 public:
  struct Piece {
    std::uint64_t offset = 0;
    // Fewer bytes than asked at the end of the file or after a read error;
    // none when nothing could be read.
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
  };

  // `fd` is read with pread only and must stay open for the reader's life.
  explicit UploadPieceReader(int fd);
  // Pieces of content already in memory, which must outlive the reader.
  explicit UploadPieceReader(std::string_view held);
  // Ends a read ahead at its next chunk and waits for it.
  ~UploadPieceReader();
  UploadPieceReader(const UploadPieceReader&) = delete;
  UploadPieceReader& operator=(const UploadPieceReader&) = delete;

  // Up to `length` bytes from `offset`: the read ahead's when it was of that
  // range, else taken now.
  Piece read(std::uint64_t offset, std::uint64_t length);
  // Starts on the range a later read() will likely ask for. A read ahead not
  // yet taken is dropped.
  void readAhead(std::uint64_t offset, std::uint64_t length);
  // Up to `size` bytes of the content from `at` into `into`; how many, fewer
  // only at the end of the content or after a read error. A content changed
  // since its piece was taken no longer matches the piece's CRC.
  std::size_t copy(std::uint64_t at, char* into, std::size_t size) const;

 private:
  // Takes `length` bytes from `piece.offset` into its size and CRC.
  void fill(Piece& piece, std::uint64_t length, const std::stop_token& stop);
  void dropAhead();

  const int fd_;
  // Read instead of fd_ when not null.
  const std::string_view held_;
  // What a pass over the file reads into, one chunk at a time; used by one
  // pass at a time.
  std::string chunk_;
  // Written by the read ahead's thread only while it runs; read after the
  // join.
  Piece ahead_;
  std::uint64_t aheadLength_ = 0;
  std::jthread thread_;  // last: the state above outlives it
};

}  // namespace nb
