// The upload session's side files and its delta data.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "api/session/UserData.h"
#include "foundation/util/FileStamp.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"
#include "stores/cache/SyncCache.h"
#include "transfer/engine/TransferTask.h"
#include "transfer/upload/UploadPeer.h"

namespace nb {
namespace {

// The server's path hash names files here: nothing that could leave the
// folder or name it.
bool usableInName(const std::string& text) {
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
         text.find('\0') == std::string::npos;
}

void removeIfThere(const std::string& path) {
  if (path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Every new file's upload makes a saved-server file and a no-delta marker
// and removes both at its end. Making a file and removing it costs the file
// system an inode each way, more than the rest of the bookkeeping of a
// small file's upload; so a side file that goes is renamed to a spare name
// in its folder instead, and a later side file of the same content is a
// spare renamed back. A spare is only ever taken for a free name, and only
// with the content it was kept with (a marker's content does not matter);
// it keeps the stamp its file had when kept, which the renames leave as it
// was, so the peer that takes it knows the file it left without reading it.
// Spares are files of the transfer cache like any other: its purge once
// the transfers end takes them (and any a crash left), and a spare found
// gone is passed over.
class SpareSideFiles {
 public:
  explicit SpareSideFiles(const char* suffix) : suffix_(suffix) {}

  // Moves a spare holding `content` into the free name `path`; false when
  // there was none to move. `stamp`, when given, gets the moved file's.
  bool takeInto(const std::string& path, const std::string& content,
                std::optional<FileStamp>* stamp = nullptr) {
    const std::string folder = folderOf(path);
    for (;;) {
      std::string spare;
      std::optional<FileStamp> spareStamp;
      {
        std::lock_guard hold(lock_);
        const auto found = std::find_if(spares_.begin(), spares_.end(), [&](const Spare& s) {
          return s.content == content && folderOf(s.path) == folder;
        });
        if (found == spares_.end()) return false;
        spare = std::move(found->path);
        spareStamp = found->stamp;
        spares_.erase(found);
      }
      if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        if (stamp != nullptr) *stamp = spareStamp;
        return true;
      }
      if (errno == EEXIST) {
        keepSpare(std::move(spare), content, spareStamp);
        return false;
      }
      // The spare is gone (a cleaned cache): try another.
    }
  }

  // Moves the file at `path`, which holds `content` and shows `stamp`, to a
  // spare name; false when it did not move (then it is still there, or
  // never was).
  bool keep(const std::string& path, const std::string& content,
            const std::optional<FileStamp>& stamp = std::nullopt) {
    const std::string spare =
        folderOf(path) + "/spare_" + pid_ + "_" + std::to_string(counter_.fetch_add(1)) + suffix_;
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, spare.c_str(), RENAME_NOREPLACE) != 0) {
      return false;
    }
    keepSpare(spare, content, stamp);
    return true;
  }

 private:
  struct Spare {
    std::string path;
    std::string content;
    std::optional<FileStamp> stamp;
  };
  // As many as uploads run side by side, with room to spare.
  static constexpr std::size_t kMostSpares = 16;

  // The oldest spare makes room: it may lie in a folder that is gone (an
  // account's cache cleared).
  void keepSpare(std::string path, const std::string& content,
                 const std::optional<FileStamp>& stamp) {
    std::string dropped;
    {
      std::lock_guard hold(lock_);
      if (spares_.size() >= kMostSpares) {
        dropped = std::move(spares_.front().path);
        spares_.erase(spares_.begin());
      }
      spares_.push_back(Spare{std::move(path), content, stamp});
    }
    if (!dropped.empty()) ::unlink(dropped.c_str());
  }

  const char* const suffix_;
  // Asked once: the C library asks the kernel at every call.
  const std::string pid_ = std::to_string(::getpid());
  std::atomic<unsigned> counter_{0};
  std::mutex lock_;
  std::vector<Spare> spares_;  // GUARDED_BY(lock_)
};

SpareSideFiles& spareMarkers() {
  static SpareSideFiles spares(".nbspare");
  return spares;
}

SpareSideFiles& spareTargets() {
  static SpareSideFiles spares(".nbsparesvr");
  return spares;
}

// What the file at `path` holds, when it can be read. Side files hold a
// server's address: read straight, without a stream's set-up for each.
std::optional<std::string> contentOf(const std::string& path) {
  const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  std::string text;
  char chunk[512];
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::string UploadPeer::GetCacheTempPath() const {
  const TransTaskItem record = item();
  if (!usableInName(record.strPathhash) || !isContentHash(record.strFilehash)) return "";
  // A session asks for its side files' names a dozen times: the name is
  // made once a run (forgetSideFolder), not at every ask. The folder is not
  // looked at for it: nearly always there, it is made when a side file
  // cannot be written for want of it (writeSideFile), where two looks on
  // every upload made sure of it first.
  if (sideBase_.empty() || sidePathhash_ != record.strPathhash ||
      sideFilehash_ != record.strFilehash) {
    sideBase_ = UserData::shareUserData().transferCacheName() + "/upload_" + record.strPathhash +
                "_" + record.strFilehash;
    sidePathhash_ = record.strPathhash;
    sideFilehash_ = record.strFilehash;
  }
  return sideBase_;
}

void UploadPeer::forgetSideFolder() { sideBase_.clear(); }

bool UploadPeer::writeSideFile(const std::function<bool()>& write) const {
  if (write()) return true;
  // The user folder is made private, as getranscache() makes it.
  std::error_code ignored;
  std::filesystem::create_directories(UserData::shareUserData().getranscache(), ignored);
  return write();
}

std::string UploadPeer::sidePath(const char* suffix) const {
  const std::string base = GetCacheTempPath();
  return base.empty() ? "" : base + suffix;
}

std::string UploadPeer::GetServerTarget() const {
  const std::string path = sidePath(".nbsvr");
  if (path.empty()) return "";
  return contentOf(path).value_or("");
}

void UploadPeer::SaveServerTarget() {
  const std::string path = sidePath(".nbsvr");
  if (path.empty()) return;
  // A run that follows this peer's own on the same server (a refused delta
  // goes on plain at once) finds the file as it left it. Writing it again
  // would truncate a file just written, which the file system answers with
  // a flush at its close.
  if (savedTarget_ && savedTarget_->path == path && savedTarget_->server == strUrl()) return;
  savedTarget_.reset();
  std::optional<FileStamp> stamp;
  if (spareTargets().takeInto(path, strUrl(), &stamp)) {
    savedTarget_ = SavedTarget{path, strUrl(), stamp};
    return;
  }
  const bool written = writeSideFile([&] {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << strUrl();
    out.close();
    return static_cast<bool>(out);
  });
  if (!written) {
    NBLOG_ERROR("cannot write {}", path);
    return;
  }
  savedTarget_ = SavedTarget{path, strUrl(), fileStampOf(path)};
}

void UploadPeer::DeleteServerTarget() {
  const std::string path = sidePath(".nbsvr");
  // Kept for a later upload only as this peer wrote it: a spare must hold
  // what it is taken for. The file still showing the stamp it had as this
  // peer left it answers that without a read of it (an open, two reads and
  // a close, on every upload).
  const bool ours = savedTarget_ && savedTarget_->path == path && savedTarget_->stamp &&
                    fileStampOf(path) == savedTarget_->stamp;
  if (!ours || !spareTargets().keep(path, savedTarget_->server, savedTarget_->stamp)) {
    removeIfThere(path);
  }
  savedTarget_.reset();
}

void UploadPeer::CreateResetFile() {
  const std::string path = sidePath(".nbreset");
  resetAbsentAt_.clear();
  if (path.empty() || spareMarkers().takeInto(path, "")) return;
  const bool made = writeSideFile([&] {
    return static_cast<bool>(std::ofstream(path, std::ios::binary | std::ios::app));
  });
  if (!made) NBLOG_ERROR("cannot write {}", path);
}

bool UploadPeer::CheckResetFile() const {
  const std::string path = sidePath(".nbreset");
  std::error_code ignored;
  const bool there = !path.empty() && std::filesystem::exists(path, ignored);
  if (!there) resetAbsentAt_ = path;
  return there;
}

void UploadPeer::DeleteResetFile() {
  const std::string path = sidePath(".nbreset");
  // Only this peer makes the marker while it runs: one found absent and not
  // made since needs no removal.
  if (path.empty() || path == resetAbsentAt_) return;
  if (!spareMarkers().keep(path, "")) removeIfThere(path);
}

bool UploadPeer::CheckDifFile() const {
  const std::string path = sidePath(".nbdif");
  std::error_code ignored;
  return !path.empty() && std::filesystem::exists(path, ignored);
}

bool UploadPeer::OpenDifFile() {
  if (pDifFileHandle_) return true;
  const std::string path = sidePath(".nbdif");
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  pDifFileHandle_.emplace(fd);
  return true;
}

void UploadPeer::ClearDiffInfo() {
  pDifFileHandle_.reset();
  removeIfThere(sidePath(".nbdif"));
}

void UploadPeer::ChangeNormalUpload() {
  nPiecelen_ = 0;
  ClearDiffInfo();
}

std::uint64_t UploadPeer::GetFileSize() const {
  if (nPiecelen_ == 0) return item().ullFilesize;
  struct stat info {};
  if (pDifFileHandle_) {
    return ::fstat(pDifFileHandle_->get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size)
                                                      : 0;
  }
  const std::string path = sidePath(".nbdif");
  return !path.empty() && ::stat(path.c_str(), &info) == 0
             ? static_cast<std::uint64_t>(info.st_size)
             : 0;
}

std::uint64_t UploadPeer::GetSendSize() const { return pieceLengthFor(item().ullFilesize); }

// Writes the delta data into a fresh ".nbdif". True when the matcher gave a
// delta; false when it gave none (".nbdif" is gone again) or the files could
// not be opened (`opened` false).
bool UploadPeer::matchIntoDifFile(bool& opened) {
  opened = true;
  if (pDifFileHandle_) return true;
  const std::string path = sidePath(".nbdif");
  int fd = -1;
  if (!path.empty()) {
    writeSideFile([&] {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      return fd >= 0;
    });
  }
  if (fd >= 0) pDifFileHandle_.emplace(fd);
  if (held_ && !pFileHandle_) openHeldContent();
  if (!pFileHandle_ || !pDifFileHandle_) {
    opened = false;
    return false;
  }
  pUploadFile_.setPiece(static_cast<std::int32_t>(nPiecelen_));
  if (pUploadFile_.resolve_file(fdOf(pFileHandle_), item().ullFilesize, fdOf(pDifFileHandle_))) {
    pServerHave_ = pUploadFile_.get_serverhave();
    return true;
  }
  ClearDiffInfo();
  return false;
}

bool UploadPeer::openHeldContent() {
  // An anonymous file in memory: the content is not read from the user's
  // file again, which may have changed since it was hashed.
  platform::UniqueFd file(::memfd_create("nb-upload", MFD_CLOEXEC));
  if (!file.ok()) return false;
  std::string_view left(*held_);
  while (!left.empty()) {
    const ssize_t put = ::write(file.get(), left.data(), left.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    left.remove_prefix(static_cast<std::size_t>(put));
  }
  pFileHandle_.emplace(std::move(file));
  return true;
}

bool UploadPeer::CreateDifFileCanReset() {
  bool opened = true;
  if (matchIntoDifFile(opened)) return true;
  if (!opened) return false;
  // No delta: the whole file goes plain. The marker keeps a resumed run
  // plain too, or it would read the plain offset as a delta position.
  nPiecelen_ = 0;
  CreateResetFile();
  return true;
}

bool UploadPeer::CreateDiffile() {
  bool opened = true;
  return matchIntoDifFile(opened);
}

}  // namespace nb
