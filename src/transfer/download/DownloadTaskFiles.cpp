// The temporary file, its range index, the writes of received chunks and the
// two ways a download ends: the checked file, or an error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <algorithm>
#include <limits>
#include <string_view>

#include "foundation/util/FileStamp.h"
#include "foundation/util/UtilFiles.h"
#include "platform/BufferStock.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "stores/cache/SyncCache.h"
#include "stores/transfer/TransPortDB.h"
#include "transfer/download/DownloadTask.h"
#include "transfer/records/TransferRecords.h"

namespace nb {

namespace {

std::string parentOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// Writes all of `data` at `pos`; false on any error or short write.
bool writeAll(int fd, std::string_view data, std::uint64_t pos) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done,
                               static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

// Whether any byte from first to last inclusive is in `done`.
bool overlaps(const DataLocator& done, std::uint64_t first, std::uint64_t last) {
  const auto& ranges = done.arrayData();
  // The first range that ends at or after `first`, by its start order.
  const auto at = std::lower_bound(ranges.begin(), ranges.end(), first,
                                   [](const DataPair& range, std::uint64_t position) {
                                     return range.ullLastMark < position;
                                   });
  return at != ranges.end() && at->ullFirstMark <= last;
}

}  // namespace

std::string DownloadTask::GetIndexFilePath() const { return item().strTemppath + ".tmp"; }

bool DownloadTask::CreateFile() {
  const std::string temp = item().strTemppath;
  if (temp.empty()) return false;
  // Made new or, for a resumed download, opened as it is. A file made new
  // holds nothing an index could describe, so none is looked for. The
  // folder, nearly always there, is made only when it is found missing.
  bool made = true;
  auto create = [&temp] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); };
  int opened = create();
  if (opened < 0 && errno == ENOENT && Util::createfolder(parentOf(temp))) opened = create();
  if (opened < 0 && errno == EEXIST) {
    made = false;
    opened = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  }
  platform::UniqueFd fd(opened);
  if (!fd.ok()) return false;
  // The cache's entry is written as the content arrives in order, so the
  // finished file is read again by no one.
  std::unique_ptr<CacheDraft> draft =
      services_.cache ? services_.cache->draftFor(item().strFilehash, item().ullFilesize,
                                                  cacheLookedMissing_)
                      : nullptr;
  {
    std::lock_guard files(pFilesc());
    pFileHandle_.emplace(std::move(fd));
    // An index lives beside its temporary file only: a finished download
    // removes it before the file moves on, and no two tasks fetch one
    // content at once. A file made new has none yet.
    indexMayExist_ = !made;
    hashWhileFetching_ = true;
    draft_ = std::move(draft);
    if (draft_) inOrder_.follow([&entry = *draft_](std::string_view piece) { entry.append(piece); });
  }
  return OpenIndexFilePath(made);
}

bool DownloadTask::OpenIndexFilePath(bool fresh) {
  // A missing index is an empty one. It is made at its first save: most
  // files end before one is due, and a file made and removed for each of
  // them costs more than their whole transfer.
  platform::UniqueFd fd(fresh ? -1 : ::open(GetIndexFilePath().c_str(), O_RDWR | O_CLOEXEC));
  if (!fresh && !fd.ok() && errno != ENOENT) {
    NBLOG_ERROR("open download index error {}", item().strWebpath);
    return false;
  }
  const std::optional<std::string> text = fd.ok() ? readAll(fd.get()) : std::nullopt;
  const std::uint64_t size = item().ullFilesize;
  // Bytes the temporary file can hold at all: what lies past its end was
  // never written, whatever the index says. Without an index nothing is
  // cut, and the file is not looked at.
  const std::uint64_t written = text ? std::min(size, Util::filesize(item().strTemppath)) : 0;
  std::uint64_t offset = 0;
  {
    std::lock_guard files(pFilesc());
    pFinish().Clear();
    if (text) pFinish().LoadParisFromString(*text);
    if (pFinish().Size() > size) pFinish().Clear();
    pFinish().RemovePairs(written, std::numeric_limits<std::uint64_t>::max());
    offset = pFinish().Size();
    if (fd.ok()) pFileIndexHandle_.emplace(std::move(fd));
  }
  // The index just read is what is saved: the first save is due a period
  // from now, not with the first chunk, whose flush would hold up the main
  // thread (where every download's bytes arrive) once for nearly every file.
  ullWriteTime_.store(platform::nowSeconds());
  updateItem([offset](TransTaskItem& item) { item.ullOffset = offset; });
  return true;
}

void DownloadTask::SaveIndexFilePath() {
  std::lock_guard files(pFilesc());
  saveIndexLocked();
}

void DownloadTask::saveIndexLocked() {
  // Without the content file the task is closed: nothing is saved any more.
  if (bStop() || !pFileHandle_) return;
  if (!pFileIndexHandle_) {
    indexMayExist_ = true;
    platform::UniqueFd made(::open(GetIndexFilePath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!made.ok()) {
      NBLOG_WARN("download index not saved: {}", item().strWebpath);
      return;
    }
    pFileIndexHandle_.emplace(std::move(made));
  }
  const int fd = pFileIndexHandle_->get();
  const std::string text = pFinish().OutPut();
  if (::ftruncate(fd, 0) != 0 || !writeAll(fd, text, 0) || ::fdatasync(fd) != 0) {
    NBLOG_WARN("download index not saved: {}", item().strWebpath);
  }
}

void DownloadTask::DeleteIndexFilePath() {
  {
    std::lock_guard files(pFilesc());
    if (!indexMayExist_) return;
  }
  // Of the others, most never made one: the removal alone answers whether
  // it was there.
  ::unlink(GetIndexFilePath().c_str());
}

void DownloadTask::CloseFile() {
  std::lock_guard files(pFilesc());
  pFileHandle_.reset();
  pFileIndexHandle_.reset();
}

bool DownloadTask::WriteFile(std::string_view data, std::uint64_t pos) {
  return write(data, pos, nullptr);
}

bool DownloadTask::WriteFileKeeping(std::string data, std::uint64_t pos) {
  const bool written = write(data, pos, &data);
  // Unless the hash kept them, the bytes' buffer serves the next piece.
  platform::BufferStock::shared().give(std::move(data));
  return written;
}

bool DownloadTask::write(std::string_view data, std::uint64_t pos, std::string* kept) {
  if (bStop() || data.empty()) return false;
  std::lock_guard files(pFilesc());
  if (!pFileHandle_) return false;
  const std::uint64_t last = pos + data.size() - 1;
  if (hashWhileFetching_ && overlaps(pFinish(), pos, last)) inOrder_.overwritten();
  if (!writeAll(pFileHandle_->get(), data, pos)) return false;
  // The hashing thread takes the received string itself where it may: a
  // copy of every byte less on the main thread.
  // (`data` may view the kept string: only its size is used after this.)
  const std::size_t size = data.size();
  if (hashWhileFetching_ && kept != nullptr) {
    inOrder_.written(std::move(*kept), pos);
  } else if (hashWhileFetching_) {
    inOrder_.written(data, pos);
  }
  pFinish().InsertPart(pos, last);
  const std::uint64_t offset = pFinish().Size();
  updateItem([offset](TransTaskItem& item) { item.ullOffset = offset; });
  addTranssize(size);
  bytesWritten_.fetch_add(size);
  if (services_.addSpeedTrans) services_.addSpeedTrans(size);
  // A write that completes the file is followed by its finish, which drops
  // the index: saving it first would only cost a flush on the main thread.
  const bool complete = offset == item().ullFilesize;
  const std::uint64_t now = platform::nowSeconds();
  if (!complete && now > ullWriteTime_.load() + 2) {
    services_.store->Update_DownloadOffset(nIndex(), offset);
    saveIndexLocked();
    ullWriteTime_.store(now);
  }
  return true;
}

bool DownloadTask::endOnce() {
  if (!endItself()) return false;
  CloseFile();
  return true;
}

void DownloadTask::finish() {
  if (!endOnce()) return;
  DeleteIndexFilePath();
  const TransTaskItem before = item();
  const std::string temp = before.strTemppath;
  updateItem([](TransTaskItem& item) { item.nTransExpand = 1; });
  const std::optional<FileStamp> stamp = fileStampOf(temp);
  const std::uint64_t size = stamp ? stamp->size : Util::filesize(temp);
  bool readBack = false;
  std::optional<std::string> taken = hashTakenWhileFetching(temp, size, readBack);
  std::string keptEntry;
  if (taken && draft_ && services_.cache && services_.cache->keepDraft(*draft_, *taken)) {
    keptEntry = draft_->entry();
  }
  dropDraft();
  // Otherwise the cache's copy is written from the read that checks the
  // content.
  if (!taken) {
    readBack = true;
    report();
    taken = services_.cache ? services_.cache->hashKeeping(temp, before.strFilehash)
                            : Util::getfilehash(temp);
  }
  const std::string hash = taken.value_or("");
  // Written to while it was read, the hash stands for no one version of it.
  // Hashed as it was written, it stands for the file of this stamp: the
  // size is checked below, and the stamp goes with it to the placement.
  const bool steady = stamp && (!readBack || fileStampOf(temp) == stamp);
  updateItem([](TransTaskItem& item) {
    item.nTransExpand = 0;
    item.nStatus = kTransFinished;
  });
  TransTaskItem current = item();
  if (size == current.ullFilesize && hash == current.strFilehash) {
    if (steady) current.verifiedStamp = stamp;
    current.keptCacheEntry = std::move(keptEntry);
    const auto manager = services_.syncManager ? services_.syncManager(current.nMountid) : nullptr;
    if (!manager) {
      finishWithoutManager(current);
    } else if (!services_.downloadFinish || !services_.downloadFinish(*manager, current)) {
      keepVerified(current);
    }
    return;
  }
  NBLOG_ERROR("downloadfinish error: filesize={},{},filehash={},{} path:{}", size,
              current.ullFilesize, hash, current.strFilehash, current.strWebpath);
  const std::string aside = temp + "_error";
  if (Util::existfile(aside)) Util::deletefile(aside);
  Util::movefile(temp, aside);
  if (Util::existfile(temp)) Util::deletefile(temp);
  updateItem([](TransTaskItem& item) {
    item.nStatus = kTransFailed;
    item.strMsg = TransErrorText::kFileCheck;
  });
  report();
  services_.store->Update_DownloadError(current.nIndex, TransError::kFileCheck,
                                        TransErrorText::kFileCheck);
}

std::optional<std::string> DownloadTask::hashTakenWhileFetching(const std::string& temp,
                                                                std::uint64_t size,
                                                                bool& readBack) {
  bool whileFetching = false;
  {
    std::lock_guard files(pFilesc());
    whileFetching = hashWhileFetching_;
  }
  readBack_.reset();
  if (!whileFetching) return std::nullopt;
  // Every byte hashed as it was written: nothing is read again.
  if (inOrder_.hashed() == size) return inOrder_.digest();
  // A read back may take a while on a large file: the pages are told the
  // file is being checked now rather than at their next look.
  readBack = true;
  report();
  const platform::UniqueFd fd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  return inOrder_.digest(fd.get());
}

void DownloadTask::dropDraft() {
  // The follower goes first: it holds the draft.
  inOrder_.follow(nullptr);
  std::lock_guard files(pFilesc());
  draft_.reset();
}

bool DownloadTask::catchUpHash() {
  // Bytes read back per step: short enough that a source waiting for its
  // next range is not kept waiting.
  constexpr std::uint64_t kStep = 1 << 20;
  std::uint64_t end = 0;
  {
    std::lock_guard files(pFilesc());
    if (!hashWhileFetching_ || !pFileHandle_) return false;
    const auto& done = pFinish().arrayData();
    if (!done.empty() && done.front().ullFirstMark == 0) end = done.front().ullLastMark + 1;
  }
  // What the writer handed over is hashed in any case: it waits in memory.
  inOrder_.takeHandedOver();
  if (end <= inOrder_.hashed()) return false;
  if (!readBack_) {
    platform::UniqueFd fd(::open(item().strTemppath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return false;
    readBack_.emplace(std::move(fd));
  }
  return inOrder_.catchUp(readBack_->get(), end, kStep);
}

void DownloadTask::finishWithoutManager(const TransTaskItem& current) {
  if (failIfTargetTaken(current)) {
    // Kept checked, for the attempt after the user cleared the way.
    const std::string ok = okPath(current.strFilehash);
    if (!Util::existfile(ok)) Util::movefile(current.strTemppath, ok);
    return;
  }
  report();
  const std::string& save = current.strSavepath;
  if (!save.empty()) {
    Util::createfolder(parentOf(save));
    if (Util::existfile(save)) Util::setfilelock(save, false);
    if (!Util::copyfileneedtemp(current.strTemppath, save)) {
      keepVerified(current);
      return;
    }
  }
  NBLOG_INFO("downloadfinish:{}", save);
  services_.store->Update_DownloadFinish(current.nIndex);
  if (services_.cache) services_.cache->addCacheFileByPath(current.strTemppath, current.strFilehash);
  Util::deletefile(current.strTemppath);
}

bool DownloadTask::failIfTargetTaken(const TransTaskItem& current) {
  const std::string& save = current.strSavepath;
  if (save.empty()) return false;
  const bool taken = current.bDir ? Util::existfile(save) && !Util::isdir(save) : Util::isdir(save);
  if (!taken) return false;
  const std::string text = transTargetTakenText(save, !current.bDir);
  NBLOG_ERROR("download of {} not placed: {}", current.strWebpath, text);
  updateItem([&text](TransTaskItem& item) {
    item.nStatus = kTransFailed;
    item.strMsg = text;
  });
  report();
  services_.store->Update_DownloadError(current.nIndex, kTransTargetTaken, text);
  return true;
}

void DownloadTask::keepVerified(const TransTaskItem& current) {
  // The checked file is kept where the next attempt's first shortcut finds
  // it, instead of being fetched again.
  const std::string ok = okPath(current.strFilehash);
  if (!Util::existfile(ok) && !Util::movefile(current.strTemppath, ok)) {
    NBLOG_ERROR("verified download could not be kept: {}", current.strWebpath);
  }
  NBLOG_WARN("download placed nowhere, retried later: {}", current.strWebpath);
  postpone();
}

void DownloadTask::error(std::int64_t code, const std::string& msg) {
  if (!endOnce()) return;
  updateItem([&msg](TransTaskItem& item) {
    item.nStatus = kTransFailed;
    item.strMsg = msg;
  });
  const TransTaskItem current = item();
  if (services_.isLinked && !services_.isLinked()) {
    services_.store->Update_DownloadNormal(current.nIndex, current.ullOffset);
    setNStatus(kTransWaiting);
    report();
    return;
  }
  report();
  services_.store->Update_DownloadError(current.nIndex, code, msg);
}

}  // namespace nb
