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

void InOrderHash::overwritten() {
  std::lock_guard guard(lock_);
  spoiled_ = true;
}

bool InOrderHash::catchUp(int fd, std::uint64_t end, std::uint64_t most) {
  if (hashed_ >= end) return false;
  {
    std::lock_guard guard(lock_);
    if (spoiled_) return false;
  }
  const auto size = static_cast<std::size_t>(std::min(end - hashed_, most));
  if (buffer_.size() < size) buffer_.resize(size);
  const std::optional<std::size_t> got = readAt(fd, buffer_.data(), size, hashed_);
  if (!got || *got == 0) return false;
  if (!sha1_.update(std::string_view(buffer_.data(), *got))) {
    overwritten();  // a failed digest stands for nothing either
    return false;
  }
  hashed_ += *got;
  return true;
}

std::optional<std::string> InOrderHash::digest(int fd) {
  {
    std::lock_guard guard(lock_);
    if (spoiled_) return std::nullopt;
    spoiled_ = true;  // the digest ends the stream
  }
  if (buffer_.size() < kFileHashDefaultReadSize) buffer_.resize(kFileHashDefaultReadSize);
  for (;;) {
    const std::optional<std::size_t> got = readAt(fd, buffer_.data(), buffer_.size(), hashed_);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    if (!sha1_.update(std::string_view(buffer_.data(), *got))) return std::nullopt;
    hashed_ += *got;
  }
  return sha1_.hexDigest();
}

std::uint64_t InOrderHash::hashed() const { return hashed_; }

}  // namespace nb
