// Attributes, the lock flag, hashes, links and folder sizes of UtilFiles.h.

#include "foundation/util/UtilFiles.h"

#include <cerrno>
#include <charconv>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "foundation/text/StringHelpers.h"
#include "platform/UniqueFd.h"

namespace nb::Util {

namespace {

namespace fs = std::filesystem;

// Holds the mode the file had before it was locked, as octal text.
constexpr char kLockAttribute[] = "user.nubren.lock";
// The write bits of owner, group and others, 0222 in octal.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Describes a link itself, not its target; an empty path or a failed call gives nothing.
std::optional<struct stat> lstatOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Changes the mode of a regular file, never of what a link names: the
// file is held by a handle that cannot follow a link, and its mode is
// changed through that very handle.
void changeRegularFileMode(const std::string& path, mode_t (*change)(mode_t)) {
  if (path.empty()) return;
  // O_PATH needs no permission on the file itself, so this works even for a file its owner can
  // neither read nor write.
  const platform::UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Drops the file type and keeps the permissions together with the set-user-ID, set-group-ID and
  // sticky bits, so that chmod() does not clear those.
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = change(mode);
  if (wanted == mode) return;
  // A handle opened for its path alone has no fchmod; its /proc name does.
  const std::string handle = "/proc/self/fd/" + std::to_string(fd.get());
  ::chmod(handle.c_str(), wanted);
}

// Whole seconds toward zero; times before 1970 read as 0.
uint64_t seconds(const struct timespec& t) {
  return t.tv_sec > 0 ? static_cast<uint64_t>(t.tv_sec) : 0;
}

// The mode kept by lock(), or nothing when the attribute cannot be read, as for a file that is not
// locked. The text is octal: "644" gives 0644.
std::optional<mode_t> savedLockMode(const std::string& path) {
  char text[16] = {};
  const ssize_t n = ::getxattr(path.c_str(), kLockAttribute, text, sizeof text - 1);
  if (n < 0) return std::nullopt;
  unsigned mode = 0;
  std::from_chars(text, text + n, mode, 8);  // unreadable text: nothing to restore
  return static_cast<mode_t>(mode);
}

// Saves the full mode, then clears the write bits: 0644 is stored as "644" and the file becomes
// 0444. A file already locked is left alone, since a second pass would save 0444 and lose the bits
// to restore. stat(), the attribute calls and chmod() all follow links, so locking a link locks
// its target.
void lock(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || isfilelock(path)) return;
  const mode_t mode = st.st_mode & 07777;
  char text[16] = {};
  const auto end = std::to_chars(text, text + sizeof text, static_cast<unsigned>(mode), 8).ptr;
  // The attribute goes first: where it cannot be kept, nothing is changed.
  if (::setxattr(path.c_str(), kLockAttribute, text, static_cast<size_t>(end - text), 0) != 0) {
    return;
  }
  ::chmod(path.c_str(), mode & ~kWriteBits);
}

// Adds back just the write bits that were saved, so other mode changes made during the lock
// survive: 0444 with a saved 0644 gives 0444 | 0200 = 0644. The chmod() comes before the removal
// because changing a "user." attribute needs write permission on the file.
void unlock(const std::string& path) {
  struct stat st {};
  const auto saved = savedLockMode(path);
  if (!saved || ::stat(path.c_str(), &st) != 0) return;
  ::chmod(path.c_str(), (st.st_mode & 07777) | (*saved & kWriteBits));
  ::removexattr(path.c_str(), kLockAttribute);
}

}  // namespace

// For a link this is the length of its target text; 0 stands for a failure as well as for an empty
// file.
uint64_t filesize(const std::string& path) {
  const auto st = lstatOf(path);
  return st ? static_cast<uint64_t>(st->st_size) : 0;
}

// A link is reported as a link even when its target is gone.
std::optional<fs::file_type> filetype(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const auto type = fs::symlink_status(path, ec).type();
  if (ec || type == fs::file_type::not_found || type == fs::file_type::none) return std::nullopt;
  return type;
}

uint64_t filemodifytime(const std::string& path) {
  const auto st = lstatOf(path);
  return st ? seconds(st->st_mtim) : 0;
}

uint64_t filecreatetime(const std::string& path) {
  struct statx stx {};
  // statx() can succeed on a file system that keeps no birth time, so the returned mask has to be
  // checked before stx_btime is used.
  if (path.empty() ||
      ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0 ||
      (stx.stx_mask & STATX_BTIME) == 0 || stx.stx_btime.tv_sec <= 0) {
    return 0;
  }
  return static_cast<uint64_t>(stx.stx_btime.tv_sec);
}

// Takes everything from one statx() call, so the facts belong to the same state of the file and
// cost one system call. On failure the result is a default FileFacts.
FileFacts filefacts(const std::string& path) {
  struct statx stx {};
  if (path.empty() || ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
                              STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return {};
  }
  FileFacts facts;
  facts.size = stx.stx_size;
  facts.modified = stx.stx_mtime.tv_sec > 0 ? static_cast<uint64_t>(stx.stx_mtime.tv_sec) : 0;
  // Keeps its sign, unlike modified: half a second before 1970 is -1 s plus 500,000,000 ns, which
  // gives -500,000,000 here and 0 there.
  facts.modifiedNs =
      static_cast<int64_t>(stx.stx_mtime.tv_sec) * 1'000'000'000 + stx.stx_mtime.tv_nsec;
  if ((stx.stx_mask & STATX_BTIME) != 0 && stx.stx_btime.tv_sec > 0) {
    facts.created = static_cast<uint64_t>(stx.stx_btime.tv_sec);
  }
  // The type bits form one number and are not separate flags: S_IFSOCK contains the bit of
  // S_IFREG. They are therefore masked and compared whole.
  switch (stx.stx_mode & S_IFMT) {
    case S_IFREG: facts.type = fs::file_type::regular; break;
    case S_IFDIR: facts.type = fs::file_type::directory; break;
    case S_IFLNK: facts.type = fs::file_type::symlink; break;
    case S_IFBLK: facts.type = fs::file_type::block; break;
    case S_IFCHR: facts.type = fs::file_type::character; break;
    case S_IFIFO: facts.type = fs::file_type::fifo; break;
    case S_IFSOCK: facts.type = fs::file_type::socket; break;
    default: facts.type = fs::file_type::unknown; break;
  }
  return facts;
}

void setfilemodifytime(const std::string& path, uint64_t dateline) {
  if (path.empty()) return;
  // UTIME_OMIT leaves the access time as it is; the flag in the call makes a link's own time
  // change, not its target's.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(dateline), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void setfilecreatetime(const std::string& /*path*/, uint64_t /*dateline*/) {
  // Linux keeps the birth time out of reach of every system call.
}

// A size of 0 asks just for the length of the value, so the attribute's presence is tested without
// reading it.
bool isfilelock(const std::string& path) {
  return !path.empty() && ::getxattr(path.c_str(), kLockAttribute, nullptr, 0) >= 0;
}

void setfilelock(const std::string& path, bool locked) {
  if (path.empty()) return;
  if (locked) {
    lock(path);
  } else {
    unlock(path);
  }
}

void setfilereadonly(const std::string& path) {
  changeRegularFileMode(path, [](mode_t mode) { return mode & ~kWriteBits; });
}

// Gives write permission to the owner alone, as setfilereadonly() keeps no record of the earlier
// mode: 0664 made read-only is 0444 and comes back as 0644.
void setfilereadwirte(const std::string& path) {
  changeRegularFileMode(path, [](mode_t mode) { return mode | S_IWUSR; });
}

std::optional<std::string> getfilehash(const std::string& path) {
  return FileMD5HashCreateWithPath(path);
}

// Adds up filesize() for each entry the walk yields, subfolders' own entries included. Links are
// counted by their own size and not followed. An error ends the walk and the sum so far is
// returned, so a missing folder gives 0.
uint64_t folderSizeAtPath(const std::string& folder) {
  uint64_t total = 0;
  std::error_code ec;
  const auto options = fs::directory_options::skip_permission_denied;
  for (fs::recursive_directory_iterator it(folder, options, ec), end; !ec && it != end;
       it.increment(ec)) {
    total += filesize(it->path().string());
  }
  return total;
}

// Here path is the new link and srcpath the text it will hold; the target need not exist. An
// existing entry at path makes the call fail.
bool createlink(const std::string& path, const std::string& srcpath) {
  if (path.empty() || srcpath.empty()) return false;
  std::error_code ec;
  fs::create_symlink(srcpath, path, ec);
  return !ec;
}

// True for a link to a file or to nothing as well, since the target is not looked at.
bool checklinkdir(const std::string& path) {
  const auto st = lstatOf(path);
  return st && S_ISLNK(st->st_mode);
}

// The target comes back as stored in the link, so it may be relative to the link's folder. A path
// that is not a link gives nothing.
std::optional<std::string> getlinksrcpath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path target = fs::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target.string();
}

}  // namespace nb::Util
