#include "transfer/download/InOrderHash.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/text/StringHelpers.h"
#include "platform/BufferStock.h"

namespace nb {

namespace {

// Reads up to `size` bytes at `pos`, fewer only at the end of the file.
std::optional<std::size_t> readAt(int fd, char* buffer, std::size_t size, std::uint64_t pos) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

void InOrderHash::follow(std::function<void(std::string_view)> follower) {
  follower_ = std::move(follower);
}

void InOrderHash::overwritten() {
  std::lock_guard guard(lock_);
  spoiled_ = true;
}

bool InOrderHash::waitsLocked(std::uint64_t pos, std::size_t size) {
  if (spoiled_ || size == 0) return false;
  if (pos < taken_) spoiled_ = true;  // over bytes already taken
  // Past the limit the bytes stay in the file only: the prefix stops here
  // and the reading thread reads them back.
  return pos == taken_ && waitingBytes_ < kMostWaiting;
}

void InOrderHash::written(std::string_view data, std::uint64_t pos) {
  {
    std::lock_guard guard(lock_);
    if (!waitsLocked(pos, data.size())) return;
  }
  // Copied outside the lock, so the reading thread is not held up by the
  // copy. The prefix cannot pass `pos` meanwhile: the reading thread reads
  // back only bytes the owner has marked written, which these are not yet.
  std::string piece = platform::BufferStock::shared().take(data.size());
  piece.assign(data);
  written(std::move(piece), pos);
}

void InOrderHash::written(std::string&& data, std::uint64_t pos) {
  std::string piece = std::move(data);
  {
    std::lock_guard guard(lock_);
    if (waitsLocked(pos, piece.size())) {
      waitingBytes_ += piece.size();
      taken_ += piece.size();
      waiting_.push_back(std::move(piece));
      return;
    }
  }
  platform::BufferStock::shared().give(std::move(piece));
}

void InOrderHash::letGo(std::vector<std::string>& pieces) {
  for (std::string& piece : pieces) platform::BufferStock::shared().give(std::move(piece));
  pieces.clear();
}

bool InOrderHash::take(std::string_view data) {
  if (data.empty()) return true;
  if (!sha1_.update(data)) {
    std::lock_guard guard(lock_);
    spoiled_ = true;  // a failed digest stands for nothing either
    return false;
  }
  if (follower_) follower_(data);
  return true;
}

bool InOrderHash::takeDrained() {
  bool ok = true;
  for (const std::string& piece : drained_) {
    if (ok) ok = take(piece);
  }
  letGo(drained_);
  return ok;
}

bool InOrderHash::takeWaiting() {
  {
    std::lock_guard guard(lock_);
    if (spoiled_) return false;
    drained_.swap(waiting_);
    waitingBytes_ = 0;
  }
  // Hashed without the lock: the writer hands over its next bytes meanwhile,
  // and they wait behind these.
  return takeDrained();
}

void InOrderHash::takeHandedOver() { takeWaiting(); }

bool InOrderHash::catchUp(int fd, std::uint64_t end, std::uint64_t most) {
  if (!takeWaiting()) return false;
  std::uint64_t from = 0;
  {
    std::lock_guard guard(lock_);
    if (spoiled_ || taken_ >= end) return false;
    from = taken_;
  }
  // Read without the lock: the writer is not held up by a read.
  const auto size = static_cast<std::size_t>(std::min(end - from, most));
  if (buffer_.size() < size) buffer_.resize(size);
  const std::optional<std::size_t> got = readAt(fd, buffer_.data(), size, from);
  if (!got || *got == 0) return false;
  std::string_view fresh;
  {
    std::lock_guard guard(lock_);
    if (spoiled_) return false;
    // The writer may have handed over some or all of these bytes meanwhile:
    // those go first, then what was read past them.
    const std::uint64_t skip = taken_ - from;
    if (skip < *got) {
      drained_.swap(waiting_);
      waitingBytes_ = 0;
      fresh = std::string_view(buffer_.data() + skip, *got - static_cast<std::size_t>(skip));
      taken_ = from + *got;
    }
  }
  return takeDrained() && take(fresh);
}

std::optional<std::string> InOrderHash::digest(int fd) {
  if (!takeWaiting()) return std::nullopt;
  std::uint64_t from = 0;
  {
    std::lock_guard guard(lock_);
    from = taken_;
  }
  if (buffer_.size() < kFileHashDefaultReadSize) buffer_.resize(kFileHashDefaultReadSize);
  bool ok = true;
  for (;;) {
    const std::optional<std::size_t> got = readAt(fd, buffer_.data(), buffer_.size(), from);
    if (!got) ok = false;
    if (!got || *got == 0) break;
    if (!take(std::string_view(buffer_.data(), *got))) return std::nullopt;
    from += *got;
  }
  std::lock_guard guard(lock_);
  taken_ = from;
  const bool stands = ok && !spoiled_;
  spoiled_ = true;  // the digest ends the stream
  if (!stands) return std::nullopt;
  return sha1_.hexDigest();
}

std::optional<std::string> InOrderHash::digest() {
  if (!takeWaiting()) return std::nullopt;
  std::lock_guard guard(lock_);
  if (spoiled_) return std::nullopt;
  spoiled_ = true;  // the digest ends the stream
  return sha1_.hexDigest();
}

std::uint64_t InOrderHash::hashed() const {
  std::lock_guard guard(lock_);
  return taken_;
}

}  // namespace nb
