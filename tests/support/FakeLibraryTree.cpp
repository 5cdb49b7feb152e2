/*
 * Keeps one mount's files and folders in memory, as an ordered map from full path to entry, and
 * logs edits in a change feed that clients page through. An edit takes lock_, brings the caller's
 * path into the spelling the tree holds, checks it, changes entries_ and then calls record. The
 * private helpers (spelled, subtree, checkEditable, place, drop, record, relocate) take no lock
 * themselves and count on the caller holding it. Version lists are keyed by path like the entries,
 * so they have to move, go to the trash and come back together with them.
 */
#include "support/FakeLibraryTree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <utility>

namespace nb::test {

namespace {

// "a/b/c" gives "a/b"; a top-level "c" gives the empty string, which stands for the root
// throughout.
std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The folder itself counts as under it. The added slash keeps "ab/c" from passing as a child of
// "a", and an empty folder, the root, contains everything.
bool isUnder(const std::string& path, const std::string& folder) {
  return folder.empty() || path == folder || path.starts_with(folder + "/");
}

}  // namespace

// The command and the target path belong to a change rather than to the entry, so the caller
// passes them in. The version counter is not part of the answer.
nlohmann::json FakeEntry::toJson(int cmd, const std::string& fullpathTo) const {
  return {{"hash", hash},
          {"fullpath", fullpath},
          {"fullpath_to", fullpathTo},
          {"filehash", filehash},
          {"filesize", filesize},
          {"cmd", cmd},
          {"dir", dir ? 1 : 0},
          {"create_dateline", createDateline},
          {"last_member_id", lastMemberId},
          {"last_member_name", lastMemberName},
          {"last_dateline", lastDateline},
          {"lock", lock},
          {"lock_member_id", lockMemberId},
          {"property", property}};
}

int FakeLibraryTree::errorCode(FakeTreeError error) {
  switch (error) {
    case FakeTreeError::None: return 0;
    case FakeTreeError::NotFound: return 40402;
    case FakeTreeError::Exists: return 40901;
    case FakeTreeError::NoParent: return 40403;
    case FakeTreeError::Locked: return 40302;
    case FakeTreeError::BadName: return 40004;
    case FakeTreeError::Refused: return 40310;
  }
  // Reached only by a value outside the cases above.
  return 50000;
}

FakeLibraryTree::FakeLibraryTree(int64_t mountId, Clock clock)
    : mountId_(mountId), clock_(std::move(clock)) {}

// Strips outer slashes only: "//a/b/" becomes "a/b", while "/" becomes the empty root path.
// Slashes doubled in the middle stay.
std::string FakeLibraryTree::normalize(const std::string& path) {
  std::size_t first = 0;
  std::size_t last = path.size();
  while (first < last && path[first] == '/') ++first;
  while (last > first && path[last - 1] == '/') --last;
  return path.substr(first, last - first);
}

// Without a clock given to the constructor, the system time in seconds is used.
uint64_t FakeLibraryTree::now() const {
  return clock_ ? clock_() : static_cast<uint64_t>(std::time(nullptr));
}

std::string FakeLibraryTree::nextHash() {
  // Two 64-bit numbers at 16 hex digits each, plus the terminating null. Mount 1 with counter 2
  // gives fifteen zeros and "1", then fifteen zeros and "2", so hashes stay distinct within a
  // mount and between mounts of different ids.
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(mountId_),
                static_cast<unsigned long long>(++nextHash_));
  return text;
}

// Ids rise by one per change, so feed_ is ordered by id and changes made in the same second can
// still be told apart. Call it with lock_ held.
void FakeLibraryTree::record(int cmd, const FakeEntry& entry, const std::string& fullpathTo) {
  feed_.push_back(FakeChange{++nextId_, now(), cmd, entry, fullpathTo});
}

bool FakeLibraryTree::parentExists(const std::string& path) const {
  const std::string parent = parentOf(path);
  // The root has no entry of its own, so an empty parent must be accepted here or nothing could be
  // placed at the top level.
  if (parent.empty()) return true;
  const auto found = entries_.find(parent);
  return found != entries_.end() && found->second.dir;
}

// Only the last name is folded; the parent stays as given. "Docs/Read.TXT" becomes "Docs", a null
// character, "read.txt". A lookup therefore hits only when the parent is already in the spelling
// the tree holds, which is why spelled works from the top down.
std::string FakeLibraryTree::foldedKey(const std::string& path) {
  std::string key = parentOf(path);
  key.push_back('\0');
  for (const char c : nameOf(path)) {
    key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return key;
}

// entries_ and spellings_ must change together, here and in drop: a path missing from spellings_
// would no longer be found in another letter case.
void FakeLibraryTree::place(const std::string& path, const FakeEntry& entry) {
  entries_[path] = entry;
  spellings_[foldedKey(path)].insert(path);
}

void FakeLibraryTree::drop(const std::string& path) {
  entries_.erase(path);
  const auto found = spellings_.find(foldedKey(path));
  if (found == spellings_.end()) return;
  found->second.erase(path);
  // No empty set may stay behind, since spelled takes the first element of whatever set it finds.
  if (found->second.empty()) spellings_.erase(found);
}

// Turns a normalized path into the one the tree holds, ignoring letter case; names it does not
// hold stay as given. With "Docs/Plan.txt" held, "docs/plan.TXT" gives "Docs/Plan.txt" and
// "docs/New" gives "Docs/New". The result may thus name nothing, and callers still have to look it
// up.
std::string FakeLibraryTree::spelled(const std::string& path) const {
  // Most paths come as the tree spells them, and a held path's folders are
  // spelled as it is: a walk of a deep path costs a lookup per level.
  if (entries_.contains(path)) return path;
  std::string walked;
  std::size_t start = 0;
  // When the parent is held as written, only the last name is left to resolve and the walk starts
  // there.
  if (const auto slash = path.rfind('/'); slash != std::string::npos &&
                                          entries_.contains(path.substr(0, slash))) {
    walked = path.substr(0, slash);
    start = slash + 1;
  }
  while (start < path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string::npos ? path.size() : slash;
    std::string next = join(walked, path.substr(start, end - start));
    if (!entries_.contains(next)) {
      // Looked up by folded name: a scan of the folder for every new name
      // made a folder of thousands of files take minutes to fill.
      const auto found = spellings_.find(foldedKey(next));
      if (found != spellings_.end()) next = *found->second.begin();
    }
    walked = next;
    start = end + 1;
  }
  return walked;
}

// A lock stops other members only; its holder may go on editing. The root cannot be edited and
// counts as not found.
FakeTreeError FakeLibraryTree::checkEditable(const std::string& path, const FakeMember& by) const {
  const auto found = entries_.find(path);
  if (path.empty() || found == entries_.end()) return FakeTreeError::NotFound;
  if (found->second.lock != 0 && found->second.lockMemberId != by.id) return FakeTreeError::Locked;
  return FakeTreeError::None;
}

// The entry itself comes first, then what is below it; remove relies on that order. The result is
// a copy of the paths, so callers may change entries_ while going through it.
std::vector<std::string> FakeLibraryTree::subtree(const std::string& path) const {
  std::vector<std::string> paths;
  for (auto it = entries_.lower_bound(path); it != entries_.end(); ++it) {
    // The scan cannot stop at the first path that fails: "-" sorts before "/", so a sibling "a-b"
    // stands between "a" and "a/c".
    if (it->first == path || it->first.starts_with(path + "/")) paths.push_back(it->first);
  }
  return paths;
}

// Creates missing parents on the way down, each with its own change in the feed. A folder that
// exists already is a success and records nothing; a file anywhere on the path gives Exists. A
// dateline of 0 means now.
FakeTreeError FakeLibraryTree::addFolder(const std::string& rawPath, const FakeMember& by,
                                         uint64_t createDateline, uint64_t lastDateline) {
  if (normalize(rawPath).empty()) return FakeTreeError::BadName;
  std::lock_guard guard(lock_);
  const std::string path = spelled(normalize(rawPath));
  std::string walked;
  std::size_t start = 0;
  // For "a/b" the start goes 0, 2, 4: the last name ends at the path's size, and stepping past it
  // ends the loop.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string::npos ? path.size() : slash;
    walked = join(walked, path.substr(start, end - start));
    start = end + 1;
    const auto found = entries_.find(walked);
    if (found != entries_.end()) {
      if (!found->second.dir) return FakeTreeError::Exists;
      continue;
    }
    const uint64_t time = now();
    FakeEntry entry{.fullpath = walked, .dir = true, .hash = nextHash(),
                    .createDateline = createDateline ? createDateline : time,
                    .lastDateline = lastDateline ? lastDateline : time,
                    .lastMemberId = by.id, .lastMemberName = by.name};
    place(walked, entry);
    record(1, entry);
  }
  return FakeTreeError::None;
}

// Creates the file or adds a version to it. An existing file keeps its hash and creation date, so
// createDateline matters only for a new one. Missing parents are not created here, unlike in
// addFolder.
FakeTreeError FakeLibraryTree::putFile(const std::string& rawPath, const std::string& filehash,
                                       uint64_t filesize, const FakeMember& by,
                                       uint64_t createDateline, uint64_t lastDateline) {
  if (normalize(rawPath).empty()) return FakeTreeError::BadName;
  std::lock_guard guard(lock_);
  const std::string path = spelled(normalize(rawPath));
  if (!parentExists(path)) return FakeTreeError::NoParent;
  const uint64_t time = now();
  auto found = entries_.find(path);
  if (found == entries_.end()) {
    // Taking the reservation out of the map uses it up: the file gets the hash reserveHash
    // promised, and a later new file at this path gets another.
    const auto reserved = reserved_.extract(path);
    place(path, FakeEntry{.fullpath = path,
                          .hash = reserved ? reserved.mapped() : nextHash(),
                          .createDateline = createDateline ? createDateline : time});
    found = entries_.find(path);
  } else if (found->second.dir) {
    return FakeTreeError::Exists;
  } else if (const auto refused = checkEditable(path, by); refused != FakeTreeError::None) {
    return refused;
  } else {
    ++found->second.version;
  }
  FakeEntry& entry = found->second;
  entry.filehash = filehash;
  entry.filesize = filesize;
  entry.lastDateline = lastDateline ? lastDateline : time;
  entry.lastMemberId = by.id;
  entry.lastMemberName = by.name;
  // The version id joins the file's hash and its counter, such as "<hash>-3". As the hash survives
  // overwrites, the counter is what tells versions apart, and revert looks them up by this id.
  versions_[path].push_back(FakeVersion{entry.hash + "-" + std::to_string(entry.version), filehash,
                                        filesize, entry.lastDateline});
  record(1, entry);
  return FakeTreeError::None;
}

std::string FakeLibraryTree::reserveHash(const std::string& path) {
  std::lock_guard guard(lock_);
  const std::string key = spelled(normalize(path));
  // A new version of a file keeps the file's identity: a fresh one handed
  // out here would later name another member's new file at the path.
  if (const auto found = entries_.find(key); found != entries_.end() && !found->second.dir) {
    return found->second.hash;
  }
  // An empty string means the slot was just made. Repeated calls for a path get the same hash
  // until putFile takes it.
  auto& hash = reserved_[key];
  if (hash.empty()) hash = nextHash();
  return hash;
}

// Moves the entry, all below it and their version lists into one trash record, which recover can
// put back whole.
FakeTreeError FakeLibraryTree::remove(const std::string& rawPath, const FakeMember& by) {
  std::lock_guard guard(lock_);
  const std::string path = spelled(normalize(rawPath));
  if (const auto refused = checkEditable(path, by); refused != FakeTreeError::None) return refused;
  Trashed trashed;
  for (const auto& each : subtree(path)) {
    trashed.entries.push_back(entries_.at(each));
    if (const auto v = versions_.find(each); v != versions_.end()) {
      trashed.versions[each] = std::move(v->second);
      versions_.erase(v);
    }
    drop(each);
  }
  // One change stands for the whole subtree, and the front entry is the removed path itself. It
  // has to be read before the record is moved into the trash.
  record(0, trashed.entries.front());
  trash_[path].push_back(std::move(trashed));
  return FakeTreeError::None;
}

// Shared by rename and move, which hold lock_ and pass a path already in the tree's spelling. All
// checks come before the first change, so a refusal leaves the tree as it was.
FakeTreeError FakeLibraryTree::relocate(const std::string& from, const std::string& to,
                                        const FakeMember& by) {
  if (const auto refused = checkEditable(from, by); refused != FakeTreeError::None) return refused;
  // This also refuses a target equal to the source, and a folder moved into itself.
  if (to.empty() || isUnder(to, from)) return FakeTreeError::BadName;
  // Another entry by that name in any letter case; the entry itself may
  // take a new case.
  if (entries_.contains(to) || (spelled(to) != to && spelled(to) != from)) {
    return FakeTreeError::Exists;
  }
  if (!parentExists(to)) return FakeTreeError::NoParent;
  const FakeEntry before = entries_.at(from);
  std::vector<FakeEntry> took;
  for (const auto& each : subtree(from)) {
    FakeEntry entry = entries_.at(each);
    took.push_back(entry);
    drop(each);
    // Swaps the front of the path: from "a/b" to "x/b", "a/b/c.txt" keeps "/c.txt" and becomes
    // "x/b/c.txt". For the entry itself the rest is empty.
    const std::string moved = to + each.substr(from.size());
    entry.fullpath = moved;
    place(moved, entry);
    // The version list follows its file by a change of key; left behind, it would be missing from
    // versions and revert at the new path.
    if (auto v = versions_.extract(each); !v.empty()) {
      v.key() = moved;
      versions_.insert(std::move(v));
    }
  }
  // Only the moved entry gets a new date and member; what lies below a folder keeps its own.
  FakeEntry& after = entries_.at(to);
  after.lastDateline = now();
  after.lastMemberId = by.id;
  after.lastMemberName = by.name;
  record(0, before, to);
  // The change just recorded is the last one, as lock_ is still held. It receives the entries as
  // they were, under their old paths.
  feed_.back().took = std::move(took);
  return FakeTreeError::None;
}

FakeTreeError FakeLibraryTree::rename(const std::string& path, const std::string& newname,
                                      const FakeMember& by) {
  // A slash in the new name would turn a rename into a move to another folder.
  if (newname.empty() || newname.find('/') != std::string::npos || newname == "." ||
      newname == "..") {
    return FakeTreeError::BadName;
  }
  std::lock_guard guard(lock_);
  const std::string from = spelled(normalize(path));
  return relocate(from, join(parentOf(from), newname), by);
}

FakeTreeError FakeLibraryTree::move(const std::string& path, const std::string& targetFolder,
                                    const FakeMember& by) {
  std::lock_guard guard(lock_);
  const std::string from = spelled(normalize(path));
  // The target folder may be in any letter case, and empty means the root. Moving "a/f.txt" to "b"
  // asks for "b/f.txt".
  return relocate(from, join(spelled(normalize(targetFolder)), nameOf(from)), by);
}

FakeTreeError FakeLibraryTree::copy(const std::string& path, const std::string& to,
                                   const FakeMember& by) {
  std::lock_guard guard(lock_);
  const std::string from = spelled(normalize(path));
  const std::string target = normalize(to);
  if (from.empty() || !entries_.contains(from)) return FakeTreeError::NotFound;
  if (target.empty() || isUnder(target, from)) return FakeTreeError::BadName;
  if (entries_.contains(spelled(target))) return FakeTreeError::Exists;
  if (!parentExists(spelled(target))) return FakeTreeError::NoParent;
  // The folder part is spelled as the tree holds it, the last name as the caller wrote it.
  const std::string placed = join(parentOf(spelled(target)), nameOf(target));
  const uint64_t time = now();
  for (const auto& each : subtree(from)) {
    FakeEntry entry = entries_.at(each);
    entry.fullpath = placed + each.substr(from.size());
    // A copy is a new file to clients: it gets its own hash and no lock, and starts at version 1
    // without the source's history. Each copied entry is recorded by itself, where a move records
    // one change.
    entry.hash = nextHash();
    entry.createDateline = entry.lastDateline = time;
    entry.lock = entry.lockMemberId = 0;
    entry.version = 1;
    entry.lastMemberId = by.id;
    entry.lastMemberName = by.name;
    if (!entry.dir) {
      versions_[entry.fullpath] = {FakeVersion{entry.hash + "-1", entry.filehash, entry.filesize,
                                               entry.lastDateline}};
    }
    place(entry.fullpath, entry);
    record(1, entry);
  }
  return FakeTreeError::None;
}

// Since checkEditable comes first, only the holder can release a lock or take it again. Folders
// can be locked too.
FakeTreeError FakeLibraryTree::lock(const std::string& rawPath, bool on, const FakeMember& by) {
  std::lock_guard guard(lock_);
  const std::string path = spelled(normalize(rawPath));
  if (const auto refused = checkEditable(path, by); refused != FakeTreeError::None) return refused;
  FakeEntry& entry = entries_.at(path);
  entry.lock = on ? 1 : 0;
  entry.lockMemberId = on ? by.id : 0;
  record(1, entry);
  return FakeTreeError::None;
}

// The text is stored unparsed; checkRight reads it later and passes over what is not a JSON object
// with a list of rights.
FakeTreeError FakeLibraryTree::setProperty(const std::string& rawPath, const std::string& property) {
  const std::string path = normalize(rawPath);
  std::lock_guard guard(lock_);
  const auto found = entries_.find(path);
  if (found == entries_.end()) return FakeTreeError::NotFound;
  found->second.property = property;
  record(1, found->second);
  return FakeTreeError::None;
}

// Members not named here pass checkRight whatever the properties say.
void FakeLibraryTree::restrictMember(int memberId) {
  std::lock_guard guard(lock_);
  restricted_.insert(memberId);
}

// Climbs from the path towards the root, and the nearest entry with a "permisson" list decides
// alone. For "a/b/c.txt" a list on "a/b" without the right refuses, even if "a" grants it. No list
// on the way up means allowed. The editing methods do not call this, so a caller has to ask first.
FakeTreeError FakeLibraryTree::checkRight(const std::string& rawPath, const std::string& right,
                                          const FakeMember& by) const {
  std::lock_guard guard(lock_);
  if (!restricted_.contains(by.id)) return FakeTreeError::None;
  for (std::string path = spelled(normalize(rawPath)); !path.empty();) {
    if (const auto found = entries_.find(path); found != entries_.end()) {
      // With exceptions turned off, text that does not parse gives a discarded value, which is no
      // object and is skipped.
      const auto property = nlohmann::json::parse(found->second.property, nullptr, false);
      if (property.is_object() && property.contains("permisson") &&
          property["permisson"].is_array()) {
        const auto& words = property["permisson"];
        return std::find(words.begin(), words.end(), right) == words.end() ? FakeTreeError::Refused
                                                                          : FakeTreeError::None;
      }
    }
    const auto slash = path.rfind('/');
    path = slash == std::string::npos ? "" : path.substr(0, slash);
  }
  return FakeTreeError::None;
}

// Brings back the latest removal at each path. A path is skipped without an error when it is not
// in the trash, is taken again or has lost its parent folder, so the result tells what came back.
// A folder must be listed before things trashed separately from inside it.
std::vector<FakeEntry> FakeLibraryTree::recover(const std::vector<std::string>& paths,
                                                const FakeMember& by) {
  std::vector<FakeEntry> back;
  std::lock_guard guard(lock_);
  for (const auto& raw : paths) {
    const std::string path = normalize(raw);
    const auto found = trash_.find(path);
    if (found == trash_.end() || entries_.contains(path) || !parentExists(path)) continue;
    Trashed trashed = std::move(found->second.back());
    found->second.pop_back();
    if (found->second.empty()) trash_.erase(found);
    for (auto& entry : trashed.entries) {
      entry.lastMemberId = by.id;
      entry.lastMemberName = by.name;
      place(entry.fullpath, entry);
      record(1, entry);
      back.push_back(entry);
    }
    // With its versions back, a recovered file can be reverted to them again.
    for (auto& [each, list] : trashed.versions) versions_[each] = std::move(list);
  }
  return back;
}

// Puts an entry into the feed once more, under a command of the caller's choice, and leaves the
// tree unchanged.
FakeTreeError FakeLibraryTree::announce(const std::string& rawPath, int cmd) {
  const std::string path = normalize(rawPath);
  std::lock_guard guard(lock_);
  const auto found = entries_.find(path);
  if (path.empty() || found == entries_.end()) return FakeTreeError::NotFound;
  record(cmd, found->second);
  return FakeTreeError::None;
}

// Puts the old content on top as a new version and drops nothing: a file at version 3 reverted to
// its first becomes version 4 with the first one's content. A lock held by another member refuses
// it through putFile.
FakeTreeError FakeLibraryTree::revert(const std::string& rawPath, const std::string& hid,
                                      const FakeMember& by) {
  const std::string path = normalize(rawPath);
  FakeVersion chosen;
  {
    // The lock ends with this block because putFile takes it itself. The version is copied out
    // first, since the list may change once the lock is released.
    std::lock_guard guard(lock_);
    const auto list = versions_.find(path);
    if (list == versions_.end()) return FakeTreeError::NotFound;
    const auto match = std::find_if(list->second.begin(), list->second.end(),
                                     [&](const FakeVersion& v) { return v.hid == hid; });
    if (match == list->second.end()) return FakeTreeError::NotFound;
    chosen = *match;
  }
  return putFile(path, chosen.filehash, chosen.filesize, by);
}

std::optional<FakeEntry> FakeLibraryTree::find(const std::string& path) const {
  std::lock_guard guard(lock_);
  const auto found = entries_.find(spelled(normalize(path)));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

// A missing folder or a file gives no value, an empty folder an empty list. The root can always be
// listed.
std::optional<std::vector<FakeEntry>> FakeLibraryTree::list(const std::string& rawFolder) const {
  std::lock_guard guard(lock_);
  const std::string folder = spelled(normalize(rawFolder));
  if (!folder.empty()) {
    const auto found = entries_.find(folder);
    if (found == entries_.end() || !found->second.dir) return std::nullopt;
  }
  std::vector<FakeEntry> children;
  // A folder's descendants sit together in the path order: only they are
  // walked, so that listing a small folder of a large tree stays cheap.
  const std::string prefix = folder.empty() ? std::string() : folder + "/";
  for (auto it = entries_.lower_bound(prefix); it != entries_.end() && it->first.starts_with(prefix);
       ++it) {
    // The prefix also matches deeper paths, such as "a/b/c" when listing "a"; comparing the parent
    // keeps direct children only.
    if (it->first != folder && parentOf(it->first) == folder) children.push_back(it->second);
  }
  return children;
}

std::vector<FakeVersion> FakeLibraryTree::versions(const std::string& path) const {
  std::lock_guard guard(lock_);
  const auto found = versions_.find(normalize(path));
  return found == versions_.end() ? std::vector<FakeVersion>{} : found->second;
}

std::vector<FakeEntry> FakeLibraryTree::lockedFiles() const {
  std::lock_guard guard(lock_);
  std::vector<FakeEntry> locked;
  for (const auto& [path, entry] : entries_) {
    if (!entry.dir && entry.lock != 0) locked.push_back(entry);
  }
  return locked;
}

// Gathers the content hashes of current files, of their versions and of all in the trash. Content
// outside this set cannot come back through revert or recover.
std::set<std::string> FakeLibraryTree::heldContent() const {
  std::lock_guard guard(lock_);
  std::set<std::string> held;
  const auto keep = [&held](const std::map<std::string, std::vector<FakeVersion>>& versions) {
    for (const auto& [path, list] : versions) {
      for (const auto& version : list) held.insert(version.filehash);
    }
  };
  for (const auto& [path, entry] : entries_) {
    if (!entry.dir) held.insert(entry.filehash);
  }
  keep(versions_);
  for (const auto& [path, list] : trash_) {
    for (const auto& trashed : list) {
      for (const auto& entry : trashed.entries) {
        if (!entry.dir) held.insert(entry.filehash);
      }
      keep(trashed.versions);
    }
  }
  return held;
}

std::vector<FakeChange> FakeLibraryTree::changes() const {
  std::lock_guard guard(lock_);
  return feed_;
}

// Returns changes that touch the inside of a folder after the position (dateline, id), and the
// position to ask from next. An unknown folder gives no value.
std::optional<FakeLibraryTree::FeedPage> FakeLibraryTree::feed(const std::string& rawFolder,
                                                               uint64_t dateline, uint64_t id,
                                                               std::size_t pageSize) const {
  const std::string folder = normalize(rawFolder);
  std::lock_guard guard(lock_);
  if (!folder.empty()) {
    const auto found = entries_.find(folder);
    if (found == entries_.end() || !found->second.dir) return std::nullopt;
  }
  // Starting from the caller's position, a page without changes hands the same position back, and
  // the client can ask again from there.
  FeedPage page{dateline, id, {}};
  // A folder read from the start gets what it holds now. Its history by
  // path would also replay what an earlier folder of that name held (gone
  // with it, or renamed away with it) and miss what came in by a move.
  if (!folder.empty() && dateline == 0 && id <= 1) {
    const std::string spelledFolder = spelled(folder);
    for (const auto& [path, entry] : entries_) {
      if (path == spelledFolder || !isUnder(path, spelledFolder)) continue;
      page.changes.push_back(FakeChange{0, 0, 1, entry, ""});
    }
    // The snapshot carries the position of the newest change, so the next read goes on with what
    // happens after it. It is sent whole, without regard to pageSize.
    if (!feed_.empty()) {
      page.dateline = feed_.back().dateline;
      page.id = feed_.back().id;
    }
    for (auto& change : page.changes) {
      change.dateline = page.dateline;
      change.id = page.id;
    }
    return page;
  }
  for (const auto& change : feed_) {
    if (page.changes.size() >= pageSize) break;
    // A position with an id is exact: what follows that change. Clients
    // also send an id of their own with a dateline (a re-read starts at
    // index 1), so the pair is compared as a whole, never the id alone.
    const bool after = id > 0 ? std::pair(change.dateline, change.id) > std::pair(dateline, id)
                              : change.dateline > dateline;
    // A move counts when either end lies in the folder, so a client sees entries both leave and
    // arrive.
    const bool inside = isUnder(change.entry.fullpath, folder) ||
                        (!change.fullpathTo.empty() && isUnder(change.fullpathTo, folder));
    if (!after || !inside || change.entry.fullpath == folder) continue;
    page.changes.push_back(change);
    // The position moves only with changes put on the page, so a full page resumes right after its
    // last one.
    page.dateline = change.dateline;
    page.id = change.id;
  }
  return page;
}

}  // namespace nb::test
