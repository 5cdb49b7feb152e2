#include "stores/cache/CacheEntryFormat.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/text/FetchedDigests.h"
#include "foundation/text/HexText.h"
#include "foundation/text/StringHelpers.h"
#include "platform/AtomicFile.h"
#include "platform/UniqueFd.h"
#include "foundation/util/UtilFiles.h"
#include "stores/cache/Rc4.h"

namespace nb {

namespace {

// Whole files are streamed in pieces of this size: RC4 is a stream cipher,
// so the pieces give the same bytes as one call over the whole content, and
// no size of file needs its size in memory.
constexpr std::size_t kChunk = 256 << 10;
constexpr std::size_t kSmallestPiece = 4096;
// Pieces in flight between the cipher and the file thread (8 MiB at most,
// and no more than the content needs). The file system's writes stall now
// and then for tens of milliseconds (page allocation, reclaim, journal):
// with four 1 MiB pieces the cipher ran dry and waited through each stall,
// although the writes as a whole keep well ahead of it. Smaller pieces in
// greater number hand each one over sooner.
constexpr std::size_t kPiecesInFlight = 32;

using platform::UniqueFd;
namespace fs = std::filesystem;

UniqueFd openRead(const std::string& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

// A fresh temporary file; a stale one from an earlier failure goes first.
UniqueFd openTemp(const std::string& path) {
  ::unlink(path.c_str());
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
}

// Reads up to `size` bytes; fewer only at the end of the file; -1 on error.
ssize_t readSome(int fd, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}


// A folder (not a link to one) at `path`: never replaced by a file. It may
// hold the user's files, and a cache read is no reason to delete them.
bool folderAt(const std::string& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Moves the finished temporary file over `destination`, clearing the lock
// flag of a file there first. A folder there makes the move fail.
bool replaceWith(const std::string& temp, const std::string& destination) {
  if (folderAt(destination)) {
    ::unlink(temp.c_str());
    return false;
  }
  if (Util::existfile(destination) || Util::checklinkdir(destination)) {
    Util::setfilelock(destination, false);
  }
  if (std::rename(temp.c_str(), destination.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::array<char, kCacheHeaderSize> header(std::uint64_t bodyLength) {
  std::array<char, kCacheHeaderSize> bytes{};
  std::memcpy(bytes.data(), kCacheMarker.data(), kCacheMarker.size());
  for (int n = 0; n < 8; ++n) bytes[16 + n] = static_cast<char>(bodyLength >> (8 * n));
  return bytes;
}

// Reads `in` in pieces for the caller to encipher in place, then hashes the
// result (when asked) and writes it to `out`, in order. A content of
// several pieces is read and written on a thread of its own while the
// caller enciphers: the file system's share (page-cache copies, page
// allocation, write-back throttling) then overlaps the cipher's instead of
// adding to it. A content of one piece is done inline, as a thread would
// cost more than it saves.
class CipherPipe {
 public:
  // `expected`: the input's length as far as known. A piece is no larger
  // than needed for it: most contents are a few KiB, and a full piece would
  // be allocated and cleared for each of them.
  CipherPipe(int in, int out, EVP_MD_CTX* sha1, std::uint64_t expected, bool ownThread)
      : in_(in),
        out_(out),
        sha1_(sha1),
        pieceSize_(static_cast<std::size_t>(
            std::clamp<std::uint64_t>(expected + 1, kSmallestPiece, kChunk))) {
    for (auto& piece : pieces_) free_.push_back(&piece);
    if (ownThread) thread_ = std::jthread([this] { pump(); });
  }
  ~CipherPipe() { finish(); }
  CipherPipe(const CipherPipe&) = delete;
  CipherPipe& operator=(const CipherPipe&) = delete;

  // The next piece read, to be enciphered in place and handed to write();
  // null at the end of the input or after a failure (finish() tells which).
  std::vector<char>* next() {
    if (!thread_.joinable()) {
      std::vector<char>* piece = &pieces_[0];
      return readInto(*piece) ? piece : nullptr;
    }
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return failed_ || atEnd_ || !read_.empty(); });
    if (failed_ || read_.empty()) return nullptr;
    std::vector<char>* piece = read_.front();
    read_.pop_front();
    return piece;
  }

  void write(std::vector<char>* piece) {
    if (!thread_.joinable()) {
      if (!hashAndWrite(*piece)) fail();
      return;
    }
    {
      std::lock_guard hold(lock_);
      enciphered_.push_back(piece);
    }
    changed_.notify_all();
  }

  // The caller cannot go on: nothing more is read or written.
  void fail() {
    {
      std::lock_guard hold(lock_);
      failed_ = true;
    }
    changed_.notify_all();
  }

  // Writes what is queued; false when a read or a write failed.
  bool finish() {
    {
      std::lock_guard hold(lock_);
      ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard hold(lock_);
    return !failed_;
  }

  // Bytes read.
  std::uint64_t total() const { return total_; }

 private:
  // Reads the next piece; false at the end or on a failure (then failed_).
  bool readInto(std::vector<char>& piece) {
    piece.resize(pieceSize_);
    const ssize_t n = readSome(in_, piece.data(), piece.size());
    if (n <= 0) {
      if (n < 0) fail();
      return false;
    }
    piece.resize(static_cast<std::size_t>(n));
    total_ += piece.size();
    return true;
  }

  bool hashAndWrite(const std::vector<char>& piece) {
    if (sha1_ != nullptr && EVP_DigestUpdate(sha1_, piece.data(), piece.size()) != 1) return false;
    return platform::writeAll(out_, std::string_view(piece.data(), piece.size()));
  }

  // The thread: writing first (it frees a buffer), reading ahead otherwise.
  void pump() {
    std::unique_lock hold(lock_);
    for (;;) {
      changed_.wait(hold, [this] {
        return failed_ || ending_ || !enciphered_.empty() || (!atEnd_ && !free_.empty());
      });
      if (failed_) return;
      if (!enciphered_.empty()) {
        std::vector<char>* piece = enciphered_.front();
        enciphered_.pop_front();
        hold.unlock();
        const bool ok = hashAndWrite(*piece);
        hold.lock();
        failed_ = failed_ || !ok;
        free_.push_back(piece);
      } else if (ending_) {
        return;
      } else {
        std::vector<char>* piece = free_.back();
        free_.pop_back();
        hold.unlock();
        const bool more = readInto(*piece);
        hold.lock();
        if (more) {
          read_.push_back(piece);
        } else {
          atEnd_ = true;
          free_.push_back(piece);
        }
      }
      changed_.notify_all();
    }
  }

  const int in_;
  const int out_;
  EVP_MD_CTX* const sha1_;  // not owned; may be null
  const std::size_t pieceSize_;
  std::array<std::vector<char>, kPiecesInFlight> pieces_;
  std::uint64_t total_ = 0;  // the reader's own
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::vector<char>*> free_;       // GUARDED_BY(lock_)
  std::deque<std::vector<char>*> read_;        // GUARDED_BY(lock_), oldest first
  std::deque<std::vector<char>*> enciphered_;  // GUARDED_BY(lock_), oldest first
  bool atEnd_ = false;                         // GUARDED_BY(lock_)
  bool failed_ = false;                        // GUARDED_BY(lock_)
  bool ending_ = false;                        // GUARDED_BY(lock_)
  std::jthread thread_;  // last: the state above outlives it
};

// Enciphers the rest of `in` (`expected` bytes long, as far as known) into
// `out`, feeding `sha1` (may be null) with the result; the number of bytes,
// or nothing.
std::optional<std::uint64_t> encipher(int in, int out, const std::string& key, EVP_MD_CTX* sha1,
                                      std::uint64_t expected) {
  Rc4 cipher(key);
  CipherPipe pipe(in, out, sha1, expected, expected > kChunk);
  while (std::vector<char>* piece = pipe.next()) {
    if (!cipher.process(piece->data(), piece->size())) {
      pipe.fail();
      break;
    }
    pipe.write(piece);
  }
  if (!pipe.finish()) return std::nullopt;
  return pipe.total();
}

bool writeEmpty(const std::string& target) {
  const std::string temp = Util::copytemppath(target);
  UniqueFd out = openTemp(temp);
  if (!out.ok() || !out.close()) {
    ::unlink(temp.c_str());
    return false;
  }
  return replaceWith(temp, target);
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

bool writeCacheEntry(const std::string& source, const std::string& entry, const std::string& key) {
  UniqueFd in = openRead(source);
  if (!in.ok()) return false;
  struct stat info{};
  if (::fstat(in.get(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  const std::string temp = entry + ".nbcopy";
  UniqueFd out = openTemp(temp);
  if (!out.ok()) return false;
  const auto expected = static_cast<std::uint64_t>(info.st_size);
  auto head = header(expected);
  bool ok = platform::writeAll(out.get(), std::string_view(head.data(), head.size()));
  const auto written = ok ? encipher(in.get(), out.get(), key, nullptr, expected) : std::nullopt;
  ok = written.has_value();
  if (ok && *written != expected) {
    // The source changed size while it was read: the length field must name
    // the body actually written.
    head = header(*written);
    ok = ::pwrite(out.get(), head.data() + 16, 8, 16) == 8;
  }
  if (!out.close() || !ok) {
    ::unlink(temp.c_str());
    return false;
  }
  return replaceWith(temp, entry);
}

std::optional<HashedDraft> hashIntoDraft(const std::string& source, const std::string& folder,
                                         const std::string& key, std::uint64_t limit) {
  UniqueFd in = openRead(source);
  if (!in.ok()) return std::nullopt;
  struct stat info{};
  if (::fstat(in.get(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  const auto expected = static_cast<std::uint64_t>(info.st_size);
  const bool drafted = !key.empty() && expected < limit;
  UniqueFd draft = drafted ? openDraft(folder) : UniqueFd();
  std::optional<Rc4> cipher;
  if (draft.ok()) cipher.emplace(key);
  DigestContext sha1(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!sha1 || EVP_DigestInit_ex(sha1.get(), fetchedSha1(), nullptr) != 1) return std::nullopt;
  // The header rides in front of the first piece, so a small content is
  // one write.
  const auto piece = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(expected + 1, kSmallestPiece, kFileHashDefaultReadSize));
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCacheHeaderSize + piece);
  const auto head = header(expected);
  std::memcpy(buffer.get(), head.data(), head.size());
  char* const data = buffer.get() + kCacheHeaderSize;
  std::uint64_t total = 0;
  for (bool first = true;; first = false) {
    const ssize_t n = readSome(in.get(), data, piece);
    if (n < 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(n);
    if (size != 0 && EVP_DigestUpdate(sha1.get(), data, size) != 1) return std::nullopt;
    total += size;
    if (draft.ok() && (first || size != 0)) {
      // A draft that cannot be finished is dropped; the hash goes on.
      const char* from = first ? buffer.get() : data;
      const std::size_t length = size + (first ? kCacheHeaderSize : 0);
      if (!cipher->process(data, size) ||
          !platform::writeAll(draft.get(), std::string_view(from, length))) {
        draft.close();
      }
    }
    if (size < piece) break;
  }
  if (draft.ok() && total != expected) {
    // The source changed size while it was read: the length field must name
    // the body actually written.
    const auto actual = header(total);
    if (::pwrite(draft.get(), actual.data() + 16, 8, 16) != 8) draft.close();
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(sha1.get(), digest.data(), &length) != 1) return std::nullopt;
  return HashedDraft{hexText({reinterpret_cast<const char*>(digest.data()), length}),
                     std::move(draft)};
}

UniqueFd openDraft(const std::string& folder) {
  // The folder is made only when it is missing: asking first would cost a
  // look per entry for folders that are nearly always there.
  auto open = [&folder] { return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644); };
  int fd = open();
  if (fd < 0 && errno == ENOENT && Util::createfolder(folder)) fd = open();
  return UniqueFd(fd);
}

DraftStream::DraftStream(UniqueFd draft, const std::string& key, std::uint64_t length)
    : draft_(std::move(draft)), cipher_(key), length_(length) {}

void DraftStream::append(std::string_view piece) {
  if (!draft_.ok() || piece.empty()) return;
  if (!writeEnciphered(piece)) draft_.close();
}

bool DraftStream::writeEnciphered(std::string_view piece) {
  // Enciphered in slices, so a large piece read back at once takes no more
  // memory than a small one.
  constexpr std::size_t kSlice = 64 << 10;
  while (!piece.empty()) {
    const std::size_t size = std::min(piece.size(), kSlice);
    const std::size_t head = headed_ ? 0 : kCacheHeaderSize;
    buffer_.resize(head + size);
    if (head != 0) {
      const auto bytes = header(length_);
      std::memcpy(buffer_.data(), bytes.data(), bytes.size());
    }
    std::memcpy(buffer_.data() + head, piece.data(), size);
    if (!cipher_.process(buffer_.data() + head, size) ||
        !platform::writeAll(draft_.get(), buffer_)) {
      return false;
    }
    headed_ = true;
    written_ += size;
    piece.remove_prefix(size);
  }
  return true;
}

HashedDraft DraftStream::end(std::string hash) {
  HashedDraft done{std::move(hash), std::move(draft_)};
  if (!done.draft.ok()) return done;
  bool ok = true;
  if (!headed_) {
    const auto bytes = header(0);
    ok = platform::writeAll(done.draft.get(), std::string_view(bytes.data(), bytes.size()));
  } else if (written_ != length_) {
    // The length field must name the body actually written.
    const auto actual = header(written_);
    ok = ::pwrite(done.draft.get(), actual.data() + 16, 8, 16) == 8;
  }
  if (!ok) done.draft.close();
  return done;
}

namespace {

// Whether this kernel links a file by its descriptor alone for the process
// that opened it: unknown (-1), no (0), yes (1).
std::atomic<int> descriptorLinks{-1};

// Links the unnamed file `fd` at `entry`; errno tells why not. By the
// descriptor alone where the kernel allows it (Linux 6.10 on): its name
// under /proc has the kernel look up three folders of their own and make
// an entry for the descriptor first, which cost more than the link itself.
// An older kernel answers ENOENT as for a missing folder, so the first
// answer of the name under /proc tells which it was.
bool linkUnnamed(int fd, const std::string& entry) {
  const int known = descriptorLinks.load(std::memory_order_relaxed);
  if (known != 0) {
    if (::linkat(fd, "", AT_FDCWD, entry.c_str(), AT_EMPTY_PATH) == 0) {
      descriptorLinks.store(1, std::memory_order_relaxed);
      return true;
    }
    if (errno != ENOENT || known == 1) return false;
  }
  const std::string handle = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, entry.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return false;
  }
  if (known < 0) descriptorLinks.store(0, std::memory_order_relaxed);
  return true;
}

}  // namespace

bool placeDraft(HashedDraft& draft, const std::string& entry) {
  if (!draft.draft.ok()) return false;
  // Linked by its descriptor: the entry appears whole or not at all, and an
  // item already at its path stays. The entry's folder is made only when
  // the link finds it missing.
  auto link = [&] { return linkUnnamed(draft.draft.get(), entry); };
  bool linked = link();
  if (!linked && errno == ENOENT && Util::createfolder(fs::path(entry).parent_path().string())) {
    linked = link();
  }
  const bool taken = !linked && errno == EEXIST;
  draft.draft.close();
  return linked || (taken && !folderAt(entry));
}

CacheReadResult readCacheEntry(const std::string& entry, const std::string& target,
                               const std::string& key) {
  if (folderAt(target)) return CacheReadResult::kFailed;
  UniqueFd in = openRead(entry);
  if (!in.ok()) return CacheReadResult::kFailed;
  struct stat info{};
  if (::fstat(in.get(), &info) != 0 || S_ISDIR(info.st_mode)) return CacheReadResult::kFailed;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  auto done = [](bool ok) { return ok ? CacheReadResult::kDone : CacheReadResult::kFailed; };
  if (size == 0) return done(writeEmpty(target));
  // A short entry, or one without the marker, is a plain copy of the content.
  std::array<char, kCacheHeaderSize> head{};
  if (size < kCacheHeaderSize ||
      readSome(in.get(), head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
      std::memcmp(head.data(), kCacheMarker.data(), kCacheMarker.size()) != 0) {
    return done(Util::copyfileneedtemp(entry, target));
  }
  if (size == kCacheHeaderSize) return done(writeEmpty(target));

  const std::string temp = Util::copytemppath(target);
  UniqueFd out = openTemp(temp);
  if (!out.ok()) return CacheReadResult::kFailed;
  DigestContext sha1(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  bool ok = sha1 && EVP_DigestInit_ex(sha1.get(), fetchedSha1(), nullptr) == 1 &&
            encipher(in.get(), out.get(), key, sha1.get(), size - kCacheHeaderSize).has_value();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(sha1.get(), digest.data(), &length) == 1;
  if (!out.close() || !ok) {
    ::unlink(temp.c_str());
    return CacheReadResult::kFailed;
  }
  // The content must be the one the entry is named after; anything else
  // (another key, a damaged body) never reaches the target.
  const std::string hash = hexText({reinterpret_cast<const char*>(digest.data()), length});
  if (entry.find(hash) == std::string::npos) {
    ::unlink(temp.c_str());
    return CacheReadResult::kNotVerified;
  }
  return done(replaceWith(temp, target));
}

}  // namespace nb
