#pragma once
// One folder's entries grouped by their ASCII-folded spelling, kept current
// while the folder changes.
//
// Looking up many names of one large folder, while files keep arriving in
// it (a first download), reads the folder once: a listing is kept and
// brought up to date by inotify. The kernel queues a folder's event before
// the call that changed it returns, so each look-up first applies every
// queued change and never answers from an older state than the one any
// program left before it began. Where inotify can't vouch for that (no
// instance or watch to spare, a network share or FUSE mount another machine
// may change), a listing is kept only while the folder's modification time
// stays the same and is older than a second.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb::platform {

// `name` with its ASCII letters in lower case: the key entries are grouped
// by, as the sync store's NOCASE compares.
std::string asciiFolded(std::string_view name);

// The entries of `folder` equal to `name` with ASCII letters folded, in the
// order first seen; none when the folder can't be read, and nothing at all
// when no folder stands at the path (links followed): a caller that must
// know whether the folder is there learns it from the same look.
// Thread-safe.
std::optional<std::vector<std::string>> folderEntriesLike(const std::string& folder,
                                                          std::string_view name);

// How many times folderEntriesLike has read a folder's entries.
size_t folderEntryReads();

// How many folders' entries folderEntriesLike keeps at most.
size_t folderListingsKept();

// Drops every kept listing and its watch, as a session ends: the next
// session's folders are read anew.
void forgetFolderListings();

}  // namespace nb::platform
