/*
 * Remembers files this process wrote and moves it made, so that later checks can tell them from
 * other changes. A file is keyed by its folder's number and its name, which keeps the folder's
 * text in one place; byNumber_ leads from a number back to that folder. New entries come in
 * through entryAt and leave through erase, which together keep the folder counts and both folder
 * maps in step. Moves are kept apart, and the sweep ages out both kinds.
 */
#include "sync/local/CopyList.h"

#include <set>

#include "platform/Clock.h"

namespace nb {

// A lookup never creates a folder: an unknown one means that no entry can exist, so the answer is
// nothing.
std::optional<std::string> CopyList::keyOf(std::string_view webpath) const {
  const auto [folder, name] = folderkey::split(webpath);
  const auto found = folders_.find(folder);
  if (found == folders_.end()) return std::nullopt;
  return folderkey::join(found->second.number, name);
}

copy_file_stx& CopyList::entryAt(std::string_view webpath) {
  const auto [folder, name] = folderkey::split(webpath);
  auto found = folders_.find(folder);
  if (found == folders_.end()) {
    // Numbers are not reused while the list lives: a key never names a
    // folder that went and another that came in its place.
    found = folders_.emplace(std::string(folder), Folder{nextNumber_++, 0}).first;
    // This stores the address of the element in folders_, so that container must not relocate its
    // elements while others are added or removed.
    byNumber_.emplace(found->second.number, &*found);
  }
  const auto [entry, made] = entries_.try_emplace(folderkey::join(found->second.number, name));
  // Overwriting an existing entry must not count again, or the folder's count would never return
  // to zero and the folder would stay.
  if (made) ++found->second.entries;
  return entry->second;
}

void CopyList::erase(Entries::iterator entry) {
  // The number is read from the key first, since erasing the entry destroys the key.
  const auto folder = byNumber_.find(folderkey::folderOf(entry->first));
  entries_.erase(entry);
  if (folder == byNumber_.end()) return;
  if (--folder->second->second.entries == 0) {
    // The folder's text is reached through byNumber_, so folders_ is cleared first and the
    // number's row last.
    folders_.erase(folders_.find(folder->second->first));
    byNumber_.erase(folder);
  }
}

void CopyList::set_add_filelistinfo(const std::string& webpath, uint64_t filesize,
                                    uint64_t lasttime) {
  // The whole entry is replaced, so a placement stamp from an earlier write is dropped along with
  // the old size and times.
  entryAt(webpath) = copy_file_stx{filesize, lasttime, platform::nowSeconds()};
}

void CopyList::notePlacement(const std::string& webpath, uint64_t filesize, uint64_t lasttime,
                             const FileStamp& placed) {
  entryAt(webpath) = copy_file_stx{filesize, lasttime, platform::nowSeconds(), placed};
}

bool CopyList::isPlacement(const std::string& webpath, const FileStamp& now) const {
  const auto at = keyOf(webpath);
  if (!at) return false;
  const auto found = entries_.find(*at);
  // An entry without a stamp matches no file.
  return found != entries_.end() && found->second.placed == now;
}

bool CopyList::isOwnWrite(const std::string& webpath, uint64_t filesize, uint64_t lasttime) const {
  const auto at = keyOf(webpath);
  if (!at) return false;
  const auto found = entries_.find(*at);
  return found != entries_.end() && found->second.filesize == filesize &&
         found->second.lasttime == lasttime;
}

void CopyList::forget(const std::string& webpath) {
  const auto at = keyOf(webpath);
  if (!at) return;
  if (const auto found = entries_.find(*at); found != entries_.end()) erase(found);
}

void CopyList::forgetTree(const std::string& webpath) {
  forget(webpath);
  // Folders keep their last "/": "a/" and "a/b/" lie below "a", "ab/" not.
  const std::string folder = webpath + "/";
  // The numbers are collected in a pass of their own, because erase() may remove rows from
  // folders_ and must not do so during a walk over it.
  std::set<uint32_t> below;
  for (const auto& [path, held] : folders_) {
    if (path.starts_with(folder)) below.insert(held.number);
  }
  if (below.empty()) return;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    const auto next = std::next(entry);
    if (below.contains(folderkey::folderOf(entry->first))) erase(entry);
    entry = next;
  }
}

void CopyList::updateLastTime(const std::string& webpath, uint64_t lasttime) {
  const auto at = keyOf(webpath);
  if (!at) return;
  if (auto found = entries_.find(*at); found != entries_.end()) {
    // The add time stays, so the entry does not live longer. The stamp goes, so isPlacement stops
    // matching until the next notePlacement.
    found->second.lasttime = lasttime;
    found->second.placed.reset();
  }
}

void CopyList::addOwnMove(const std::string& from, const std::string& to) {
  // Noting the same move again renews its time instead of adding a second record.
  moves_[{from, to}] = platform::nowSeconds();
}

bool CopyList::takeOwnMove(const std::string& from, const std::string& to) {
  // Taking a move uses it up: a second call for the same pair answers false unless the move was
  // noted again.
  return moves_.erase({from, to}) != 0;
}

std::vector<std::string> CopyList::ownMoveTargets(const std::string& from) const {
  std::vector<std::string> targets;
  // Moves are ordered by source and then target, and the empty string sorts before every target,
  // so the walk starts at the first move from this source and ends where the source changes.
  for (auto it = moves_.lower_bound({from, std::string()});
       it != moves_.end() && it->first.first == from; ++it) {
    targets.push_back(it->first.second);
  }
  return targets;
}

// Covers entries and moves alike; nothing is answered when both are empty.
std::optional<uint64_t> CopyList::oldestAddTime() const {
  std::optional<uint64_t> oldest;
  const auto older = [&oldest](uint64_t added) {
    if (!oldest || added < *oldest) oldest = added;
  };
  for (const auto& [key, entry] : entries_) older(entry.addtime);
  for (const auto& [move, added] : moves_) older(added);
  return oldest;
}

void CopyList::check_and_clear_copylist() {
  const uint64_t now = platform::nowSeconds();
  lastSweep_ = now;
  // Unsigned, as the times are: a clock set back makes entries look old.
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    const auto next = std::next(entry);
    // An entry exactly kKeepSeconds old already goes. One added at 100 when the clock now says 90
    // gives a huge unsigned difference and goes too.
    if (now - entry->second.addtime >= kKeepSeconds) erase(entry);
    entry = next;
  }
  std::erase_if(moves_, [&](const auto& entry) { return now - entry.second >= kKeepSeconds; });
}

}  // namespace nb
