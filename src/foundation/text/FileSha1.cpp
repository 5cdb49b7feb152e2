// The streamed file SHA-1 of StringHelpers.h.

#include <cerrno>
#include <memory>
#include <string_view>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/text/Sha1Stream.h"
#include "foundation/text/StringHelpers.h"

namespace nb {

namespace {

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

// Reads up to `size` bytes, retrying interrupted reads. -1 on error.
ssize_t readSome(int fd, unsigned char* buf, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) {
      return n;
    }
  }
}

}  // namespace

std::optional<std::string> FileMD5HashCreateWithPath(const std::string& path,
                                                     size_t readSize) {
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    return std::nullopt;
  }
  // A folder opens read-only on Linux and only fails at the first read
  // (EISDIR); answer it up front.
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  Sha1Stream sha1;
  // A buffer no larger than the file needs, left uncleared: on a tree of
  // small files, clearing a whole read's worth for each costs more than the
  // digest.
  const size_t limit = readSize != 0 ? readSize : kFileHashDefaultReadSize;
  const size_t size = st.st_size >= 0 && static_cast<uint64_t>(st.st_size) < limit
                          ? static_cast<size_t>(st.st_size) + 1
                          : limit;
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(size);
  for (;;) {
    const ssize_t n = readSome(file.fd, buffer.get(), size);
    if (n < 0) {
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    if (!sha1.update(std::string_view(reinterpret_cast<const char*>(buffer.get()),
                                      static_cast<size_t>(n)))) {
      return std::nullopt;
    }
  }
  return sha1.hexDigest();
}

}  // namespace nb
