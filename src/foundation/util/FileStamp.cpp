/*
 * Both forms end in the same place: the path form takes an lstat() and hands it to the other,
 * which alone turns away whatever is not a regular file.
 */
#include "foundation/util/FileStamp.h"

namespace nb {

std::optional<FileStamp> fileStampOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return fileStampOf(st);
}

std::optional<FileStamp> fileStampOf(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{
      .size = static_cast<std::uint64_t>(st.st_size),
      .modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
      .inode = static_cast<std::uint64_t>(st.st_ino),
      .device = static_cast<std::uint64_t>(st.st_dev),
  };
}

}  // namespace nb
