#pragma once
// The copy kept of a user's edit that may not reach the server: the edited
// file is copied next to itself under a dated name, and the path is fetched
// again from the server over the edit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "stores/syncdb/SyncFileItem.h"
#include "stores/syncdb/SyncStatus.h"

namespace nb {

class SyncManager;

namespace local {

// The language key of the copy's suffix; "%@" stands for the date.
inline constexpr const char* kReadOnlyConflictKey = "%@只读冲突";

// The suffix for a copy made at `wallSeconds`: the localized key (the key
// itself when untranslated) with the local time as "MM-dd HH.mm.ss".
std::string conflictSuffix(uint64_t wallSeconds);
// The longest name, in bytes, one path component may have on the file
// systems the linked folders live on.
inline constexpr size_t kMaxNameBytes = 255;

// "report.docx" + suffix -> "report" suffix ".docx"; a name without an
// extension takes the suffix at its end. When that would not fit in
// kMaxNameBytes, the name's own text is cut short (between characters).
std::string conflictCopyName(const std::string& name, const std::string& suffix);

// Whether the row is the deletion here of a file that never reached the
// server (it has no server identity): a file made at its path since writes
// over nobody's content, and goes up as an addition. Kept aside as a refused
// edit, the one content went up twice, as the file and as its copy. Should
// the server hold something at the path after all, its refusal of the upload
// keeps the content aside then.
inline bool deletedBeforeGoingUp(const SyncFileItem& row) {
  return row.nStatus == SyncStatus::kDeletedLocally && row.strUuidHash.empty();
}

// Copies the file `from` to `to`, replacing what is there; false on failure.
using CopyFile = std::function<bool(const std::string& from, const std::string& to)>;
// Util::copyfile.
bool copyFileOver(const std::string& from, const std::string& to);

// Copies the local file at `path` to its conflict name and notes the edit
// as kept there (see refusedEditKeptAside), touching no row. Answers the
// copy's path; "" when no whole copy could be made. The caller holds
// controllock.
std::string keepEditAside(SyncManager& manager, const std::string& path,
                          const CopyFile& copyFile = copyFileOver);

// Copies the local file at `path` (row `row`) to its conflict name, then
// resets the row's path with overwrite. A name already taken here (unless by
// this same edit) or known to the server is passed over for the one of the
// next second. Only a copy of a file that held still around the read, with
// no program holding it open for writing, is kept. Answers the copy's path;
// "" when the copy could not be made, and then nothing is reset and the
// manager's next pass looks at the path again; "" too when this very edit
// was copied before (its file since renamed here), and then the path is
// reset only. The caller holds controllock.
std::string readOnlyConflictCopy(SyncManager& manager, const std::string& path,
                                 const SyncFileItem& row, const CopyFile& copyFile = copyFileOver);

// Whether the local file at `path` holds an edit refused here that its
// conflict copy still keeps: the file itself only waits for the server's
// version to come back over it.
bool refusedEditKeptAside(SyncManager& manager, const std::string& path);

}  // namespace local
}  // namespace nb
