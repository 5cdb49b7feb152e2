#pragma once
// What tells one state of a file from another without reading its content:
// its size, its modification time to the nanosecond and which file it is
// on the disk. A check of the content made at one stamp still holds while
// the file shows that stamp.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace nb {

struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;

  bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at the path (a final symbolic link is not
// followed); nothing when it cannot be read or is not a regular file.
std::optional<FileStamp> fileStampOf(const std::string& path);
// The same from an lstat() already taken, for callers that need its other
// fields too and would otherwise look at the file twice.
std::optional<FileStamp> fileStampOf(const struct stat& st);

}  // namespace nb
