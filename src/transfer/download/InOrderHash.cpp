#include "transfer/download/InOrderHash.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/text/StringHelpers.h"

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
  std::lock_guard guard(lock_);
  follower_ = std::move(follower);
}

void InOrderHash::overwritten() {
  std::lock_guard guard(lock_);
  spoiled_ = true;
}

void InOrderHash::takeLocked(std::string_view data) {
  if (!sha1_.update(data)) {
    spoiled_ = true;  // a failed digest stands for nothing either
    return;
  }
  hashed_ += data.size();
  if (follower_) follower_(data);
}

void InOrderHash::written(std::string_view data, std::uint64_t pos) {
  std::lock_guard guard(lock_);
  if (spoiled_ || data.empty()) return;
  if (pos == hashed_) {
    takeLocked(data);
  } else if (pos < hashed_) {
    spoiled_ = true;  // over bytes already hashed
  }
}

bool InOrderHash::catchUp(int fd, std::uint64_t end, std::uint64_t most) {
  std::uint64_t from = 0;
  {
    std::lock_guard guard(lock_);
    if (spoiled_ || hashed_ >= end) return false;
    from = hashed_;
  }
  // Read without the lock: the writer is not held up by a read.
  const auto size = static_cast<std::size_t>(std::min(end - from, most));
  if (buffer_.size() < size) buffer_.resize(size);
  const std::optional<std::size_t> got = readAt(fd, buffer_.data(), size, from);
  if (!got || *got == 0) return false;
  std::lock_guard guard(lock_);
  if (spoiled_) return false;
  // The writer may have hashed some or all of these bytes meanwhile.
  const std::uint64_t skip = hashed_ - from;
  if (skip < *got) {
    takeLocked(std::string_view(buffer_.data() + skip, *got - static_cast<std::size_t>(skip)));
  }
  return !spoiled_;
}

std::optional<std::string> InOrderHash::digest(int fd) {
  std::lock_guard guard(lock_);
  if (spoiled_) return std::nullopt;
  if (buffer_.size() < kFileHashDefaultReadSize) buffer_.resize(kFileHashDefaultReadSize);
  for (;;) {
    const std::optional<std::size_t> got = readAt(fd, buffer_.data(), buffer_.size(), hashed_);
    if (!got) {
      spoiled_ = true;
      return std::nullopt;
    }
    if (*got == 0) break;
    takeLocked(std::string_view(buffer_.data(), *got));
    if (spoiled_) return std::nullopt;
  }
  spoiled_ = true;  // the digest ends the stream
  return sha1_.hexDigest();
}

std::optional<std::string> InOrderHash::digest() {
  std::lock_guard guard(lock_);
  if (spoiled_) return std::nullopt;
  spoiled_ = true;  // the digest ends the stream
  return sha1_.hexDigest();
}

std::uint64_t InOrderHash::hashed() const {
  std::lock_guard guard(lock_);
  return hashed_;
}

}  // namespace nb
