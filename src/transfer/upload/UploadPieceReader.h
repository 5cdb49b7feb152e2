#pragma once
// Reads an upload's pieces from its content, each with its CRC-32 taken in
// the same pass while the bytes are still in cache. The piece after the one
// in flight can be read meanwhile on a thread of its own, so a piece's PUT
// need not wait for a disk read and a checksum of its own, and the buffers
// go from piece to piece instead of being made (and faulted in) anew.
//
// One thread uses a reader; only the read ahead runs on another.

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
    std::string bytes;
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
  // range, else read now.
  Piece read(std::uint64_t offset, std::uint64_t length);
  // Starts reading the range a later read() will likely ask for. A read
  // ahead not yet taken is dropped.
  void readAhead(std::uint64_t offset, std::uint64_t length);
  // A piece's buffer back, for a later piece.
  void recycle(std::string buffer);

 private:
  // Fills `piece.bytes` (already sized to the length asked) from the file,
  // then cuts it to what was read.
  void fill(Piece& piece, const std::stop_token& stop) const;
  std::string spareBuffer();
  void dropAhead();

  const int fd_;
  // Read instead of fd_ when not null.
  const std::string_view held_;
  std::string spare_;
  // Written by the read ahead's thread only while it runs; read after the
  // join.
  Piece ahead_;
  std::uint64_t aheadLength_ = 0;
  std::jthread thread_;  // last: the state above outlives it
};

}  // namespace nb
