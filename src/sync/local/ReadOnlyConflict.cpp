#include "sync/local/ReadOnlyConflict.h"

#include <ctime>
#include <optional>

#include "foundation/text/StringHelpers.h"
#include "foundation/util/FileStamp.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilUrl.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "sync/centre/SyncManager.h"

namespace nb::local {

std::string conflictSuffix(uint64_t wallSeconds) {
  const std::time_t when = static_cast<std::time_t>(wallSeconds);
  std::tm tm{};
  localtime_r(&when, &tm);
  char date[32] = {};
  std::strftime(date, sizeof date, "%m-%d %H.%M.%S", &tm);
  std::string text = Util::localizedStringForKey(kReadOnlyConflictKey);
  if (const size_t at = text.find("%@"); at != std::string::npos) text.replace(at, 2, date);
  return text;
}

std::string conflictCopyName(const std::string& name, const std::string& suffix) {
  const size_t dot = name.rfind('.');
  const bool plain = dot == std::string::npos || dot + 1 == name.size();
  std::string stem = plain ? name : name.substr(0, dot);
  const std::string tail = plain ? suffix : suffix + name.substr(dot);
  // A copy that cannot be named is never made, and the refused edit then
  // sits at the path for good, apart from the server's version. The date
  // and the extension say what the copy is; the name's own text gives way.
  if (stem.size() + tail.size() > kMaxNameBytes && tail.size() < kMaxNameBytes) {
    size_t keep = kMaxNameBytes - tail.size();
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0U) == 0x80U) --keep;
    stem.resize(keep);
  }
  return stem + tail;
}

namespace {

// How many later seconds are tried for a free copy name.
constexpr uint64_t kCopyNameSeconds = 600;

// A name in use here would be replaced by the copy, and one the server
// holds would meet a different content there: either loses an edit kept
// before (two refused edits of a file in one second, or of two long names
// cut to the same text). The next seconds' names keep the one shape every
// copy's name has. A copy of this very edit, kept already by an earlier
// event or walk, is taken again rather than doubled.
std::string freeCopyPath(SyncManager& manager, const std::string& path) {
  const std::string parent = getParent(path);
  const std::string name = getFilename(path);
  const uint64_t now = platform::nowSeconds();
  std::optional<std::string> edit;
  for (uint64_t later = 0; later < kCopyNameSeconds; ++later) {
    std::string copy = parent + "/" + conflictCopyName(name, conflictSuffix(now + later));
    if (Util::existfile(copy)) {
      if (!edit) edit = Util::getfilehash(path);
      if (edit && Util::isfile(copy) && Util::getfilehash(copy) == edit) return copy;
      continue;
    }
    const std::string webpath = manager.getrelativepath(copy);
    if (!webpath.empty() &&
        manager.syncdb().get_single_file(webpath).nStatus != SyncStatus::kNotFound) {
      continue;
    }
    return copy;
  }
  return {};
}

}  // namespace

bool copyFileOver(const std::string& from, const std::string& to) {
  return Util::copyfile(from, to);
}

namespace {

// How many times a file still being written is read before the copy waits
// for the write's own event.
constexpr int kCopyReads = 3;

bool heldStill(const Util::FileFacts& before, const Util::FileFacts& after) {
  return before.type == after.type && before.size == after.size &&
         before.modifiedNs == after.modifiedNs;
}

}  // namespace

bool refusedEditKeptAside(SyncManager& manager, const std::string& path) {
  const auto stamp = fileStampOf(path);
  return stamp && manager.refusedEditKept(*stamp);
}

std::string keepEditAside(SyncManager& manager, const std::string& path,
                          const CopyFile& copyFile) {
  // The event may come while the user's program is still writing the edit:
  // a copy read then holds the first part of it, content nobody wrote, which
  // would go up beside the copy the write's own event makes of the whole.
  // A program may also stop between two parts of its write for longer than
  // a read takes; while it holds the file open for writing, its close (an
  // event of its own) tells when the edit is whole.
  for (int read = 1; read <= kCopyReads && !Util::openforwriting(path); ++read) {
    const Util::FileFacts before = Util::filefacts(path);
    const std::string copy = freeCopyPath(manager, path);
    if (copy.empty()) break;
    const bool kept = Util::existfile(copy);  // this same edit, copied before
    if (!kept && !copyFile(path, copy)) {
      Util::deletefile(copy);
      break;
    }
    if (heldStill(before, Util::filefacts(path)) && !Util::openforwriting(path)) {
      if (const auto stamp = fileStampOf(path)) manager.noteRefusedEditKept(*stamp, copy);
      return copy;
    }
    if (!kept) Util::deletefile(copy);
  }
  return {};
}

std::string readOnlyConflictCopy(SyncManager& manager, const std::string& path,
                                 const SyncFileItem& row, const CopyFile& copyFile) {
  // This very edit, kept aside before and moved here since with its file
  // (the server renamed the item before its version came down over the
  // edit): a second copy would hold the edit twice, on both sides. The
  // server's version is asked for at this path again. A copy gone since is
  // made again, as the edit is then kept nowhere else.
  if (refusedEditKeptAside(manager, path)) {
    manager.reset_sync(row.strWebPath, row.bDir, true);
    return {};
  }
  if (std::string copy = keepEditAside(manager, path, copyFile); !copy.empty()) {
    manager.reset_sync(row.strWebPath, row.bDir, true);
    return copy;
  }
  // Fetching the server's version now would overwrite the only copy of the
  // edit: it stays until a later event, scan or pass can keep it.
  NBLOG_ERROR("cannot keep the refused edit of {} yet", path);
  manager.keepRefusedEditLater(path);
  return {};
}

}  // namespace nb::local
