/*
 * Wraps zlib's inflate and deflate as streaming codecs that take input piece by piece and return
 * the output each piece yields. A constructor opens the zlib stream and the destructor closes it;
 * in between, the calls must pass the pieces in order, because the stream keeps state across them.
 * Inflating is also held to a process-wide cap on the total output of one stream. The static
 * one-shot forms run a temporary codec over a single buffer.
 */
#include "http/gzip/ASIDataDecompressor.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace nb::http {

namespace {

// 15 is zlib's largest window, and adding 32 makes inflate detect a gzip or zlib header by itself.
constexpr int kGzipOrZlibWindow = 15 + 32;

std::atomic<uint64_t>& inflateCap() {
  // 1 GiB to begin with; atomic because one value serves the codecs of all threads.
  static std::atomic<uint64_t> cap = 1ull << 30;
  return cap;
}

void give(ASIErrorPtr* place, ASIErrorPtr error) {
  // Written only on failure, so a caller that tests the error afterwards has to start with an
  // empty one.
  if (place != nullptr) *place = std::move(error);
}

// Room for at least `step` more bytes, growing the container geometrically.
void makeRoom(std::string& out, size_t used, size_t step) {
  if (out.size() - used >= step) return;
  // With 100 bytes all used and a step of 50 the size becomes 200; doubling keeps the number of
  // regrowths small.
  out.resize(std::max(out.size() * 2, used + step));
}

// Room for at least `step` more bytes, growing geometrically but never past
// `ceiling`: a vector's reserve takes exactly what it is asked, so the output
// held stays near the cap however far a hostile body would inflate.
void makeRoom(std::vector<char>& out, size_t used, size_t step, size_t ceiling) {
  if (out.size() - used >= step || out.size() >= ceiling) return;
  const size_t target = std::min(std::max(out.size() * 2, used + step), ceiling);
  out.reserve(target);
  out.resize(target);
}

}  // namespace

// A constructor cannot return the error; a failed setup leaves streamReady_ false, which
// uncompressBytes reports on its first non-empty piece.
ASIDataDecompressor::ASIDataDecompressor() { setupStream(); }

ASIDataDecompressor::~ASIDataDecompressor() { closeStream(); }

ASIErrorPtr ASIDataDecompressor::setupStream() {
  if (streamReady_) return nullptr;
  // Zeroed fields make zlib use its default allocator, and inflateInit2 reads them, so this must
  // come first.
  zStream_ = z_stream{};
  const int status = inflateInit2(&zStream_, kGzipOrZlibWindow);
  if (status != Z_OK) return inflateErrorWithCode(status);
  streamReady_ = true;
  ended_ = false;
  produced_ = 0;
  return nullptr;
}

ASIErrorPtr ASIDataDecompressor::closeStream() {
  if (!streamReady_) return nullptr;
  // Cleared before the stream is freed, so an explicit close followed by the destructor does not
  // free it twice.
  streamReady_ = false;
  const int status = inflateEnd(&zStream_);
  return status == Z_OK ? nullptr : inflateErrorWithCode(status);
}

std::optional<std::string> ASIDataDecompressor::uncompressBytes(std::string_view bytes,
                                                                ASIErrorPtr* error) {
  if (bytes.empty()) return std::nullopt;
  if (!streamReady_) {
    give(error, inflateErrorWithCode(Z_STREAM_ERROR));
    return std::nullopt;
  }
  // Bytes after the end of the stream are ignored and yield an empty text rather than an error.
  if (ended_) return std::string();
  // At least 1, because half of a one-byte piece rounds down to 0 and the buffer would then never
  // be asked to grow.
  const size_t step = std::max<size_t>(1, bytes.size() / 2);
  // One byte past what the cap still allows shows an overrun.
  const uint64_t cap = maxInflatedSize();
  const uint64_t allowed = cap > produced_ ? cap - produced_ : 0;
  // With a cap of 100 and 90 bytes already produced, 10 are allowed and the ceiling is 11; an
  // eleventh byte proves the overrun. Limiting to SIZE_MAX - 1 first keeps the addition from
  // wrapping to 0.
  const size_t ceiling = static_cast<size_t>(std::min<uint64_t>(allowed, SIZE_MAX - 1) + 1);
  const size_t first = std::min(bytes.size() + bytes.size() / 2, ceiling);
  std::vector<char> out;
  out.reserve(first);
  out.resize(first);
  size_t used = 0;
  // next_in is not a pointer to const by default, hence the cast; inflate only reads the input.
  zStream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zStream_.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    makeRoom(out, used, step, ceiling);
    zStream_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    zStream_.avail_out = static_cast<uInt>(out.size() - used);
    const int status = inflate(&zStream_, Z_NO_FLUSH);
    used = out.size() - zStream_.avail_out;
    // Counts the earlier pieces too, so a body cannot pass the cap by arriving in many small ones.
    // This call's output is dropped.
    if (produced_ + used > cap) {
      give(error, inflateErrorWithCode(Z_MEM_ERROR));
      return std::nullopt;
    }
    if (status == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    // No progress with all input used: the output room was exactly filled
    // by the last call and the stream wants its next chunk. Not an error.
    if (status == Z_BUF_ERROR && zStream_.avail_in == 0) break;
    if (status != Z_OK) {
      give(error, inflateErrorWithCode(status));
      return std::nullopt;
    }
    // zlib may hold more output when it filled the room it was given.
    if (zStream_.avail_in == 0 && zStream_.avail_out != 0) break;
  }
  produced_ += used;
  return std::string(out.data(), used);
}

std::optional<std::string> ASIDataDecompressor::uncompressData(std::string_view bytes,
                                                               ASIErrorPtr* error) {
  ASIDataDecompressor decompressor;
  // Input that stops before the end of the stream gives what was decoded so far, without an error.
  return decompressor.uncompressBytes(bytes, error);
}

ASIErrorPtr ASIDataDecompressor::inflateErrorWithCode(int status) {
  return ASIError::make(ASICompressionError,
                        fmt::format("Decompression of data failed with code {}", status));
}

uint64_t ASIDataDecompressor::maxInflatedSize() { return inflateCap().load(); }

void ASIDataDecompressor::setMaxInflatedSize(uint64_t bytes) { inflateCap().store(bytes); }

ASIDataCompressor::ASIDataCompressor() { setupStream(); }

ASIDataCompressor::~ASIDataCompressor() { closeStream(); }

ASIErrorPtr ASIDataCompressor::setupStream() {
  if (streamReady_) return nullptr;
  zStream_ = z_stream{};
  // Adding 16 to the window size selects a gzip header and trailer instead of the zlib ones.
  const int status =
      deflateInit2(&zStream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) return deflateErrorWithCode(status);
  streamReady_ = true;
  return nullptr;
}

ASIErrorPtr ASIDataCompressor::closeStream() {
  if (!streamReady_) return nullptr;
  streamReady_ = false;
  const int status = deflateEnd(&zStream_);
  // A stream ended before its finish reports Z_DATA_ERROR; nothing is lost then.
  return status == Z_OK || status == Z_DATA_ERROR ? nullptr : deflateErrorWithCode(status);
}

std::optional<std::string> ASIDataCompressor::compressBytes(std::string_view bytes,
                                                            bool shouldFinish, ASIErrorPtr* error) {
  // An empty piece still has work to do when finishing: the held-back output and the gzip trailer
  // must be written.
  if (bytes.empty() && !shouldFinish) return std::nullopt;
  if (!streamReady_) {
    give(error, deflateErrorWithCode(Z_STREAM_ERROR));
    return std::nullopt;
  }
  // The minimum of 64 leaves room for the header and trailer when the piece is tiny or empty.
  const size_t step = std::max<size_t>(64, bytes.size() / 2);
  std::string out(step, '\0');
  size_t used = 0;
  zStream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zStream_.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    makeRoom(out, used, step);
    zStream_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    zStream_.avail_out = static_cast<uInt>(out.size() - used);
    const int status = deflate(&zStream_, shouldFinish ? Z_FINISH : Z_NO_FLUSH);
    used = out.size() - zStream_.avail_out;
    if (status == Z_STREAM_END) break;
    // Z_BUF_ERROR only says that no progress was possible with this room; the next round offers
    // more.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      give(error, deflateErrorWithCode(status));
      return std::nullopt;
    }
    // Without finishing, used-up input and spare room mean deflate has given all it will for now.
    // It may hold data back for later calls, so the result can be empty. When finishing, only
    // Z_STREAM_END ends the loop.
    if (zStream_.avail_out != 0 && zStream_.avail_in == 0 && !shouldFinish) break;
  }
  out.resize(used);
  return out;
}

std::optional<std::string> ASIDataCompressor::compressData(std::string_view bytes,
                                                           ASIErrorPtr* error) {
  ASIDataCompressor compressor;
  // Finishing at once makes the result a complete gzip stream, even for empty input.
  return compressor.compressBytes(bytes, true, error);
}

ASIErrorPtr ASIDataCompressor::deflateErrorWithCode(int status) {
  return ASIError::make(ASICompressionError,
                        fmt::format("Compression of data failed with code {}", status));
}

}  // namespace nb::http
