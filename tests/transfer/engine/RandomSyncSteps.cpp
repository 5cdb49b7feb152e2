// The users' steps of a random run: edits, moves and deletions on either
// side, copies and locks of another member, faults on the wire.

#include "RandomSyncWorld.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>

#include <glib.h>

#include "api/calls/TransportSettings.h"
#include "api/session/UserData.h"
#include "stores/catalogue/Mountsdb.h"
#include "support/PumpMainThread.h"
#include "sync/local/CopyList.h"
#include "sync/local/Directoryhandler.h"

#include "RandomSyncShared.h"

namespace nb::test {

namespace fs = std::filesystem;
using namespace sync_run;

void RandomSyncWorld::randomStep() {
  ++step_;
  const size_t what = pick(100);
  if (what < 45) {
    localStep();
    if (backupLink_) backupLeft_ = localTree("Work");
  } else if (what < 85) {
    serverStep();
  } else if (what < 95) {
    injectFault();
  } else {
    pass();
  }
  // The client runs now and then while the edits go on.
  if (chance(30)) pass();
  if (seed_ >= kFirstSeedWithMore && backupLink_ && more(100) < kBackupMovePercent) {
    ++step_;
    moveAcrossBackup();
    backupLeft_ = localTree("Work");
  }
}

void RandomSyncWorld::moveAcrossBackup() {
  // Out of the backup link or into it, at even odds.
  const bool out = more(2) == 0;
  std::vector<Item> from;
  for (const auto& item : items(Side::kLocal)) {
    if (inSecondLink(item.path) == out && !readOnlyAt(item.path)) from.push_back(item);
  }
  std::vector<std::string> into;
  for (const auto& folder : folders(Side::kLocal)) {
    if (inSecondLink(folder) != out) into.push_back(folder);
  }
  if (from.empty() || into.empty()) return;
  const Item item = from[more(from.size())];
  const std::string target = into[more(into.size())];
  if (canMove(item, target, true)) moveAcrossLinks(item, join(target, nameOf(item.path)));
}

void RandomSyncWorld::furtherStep() {
  const size_t what = further(100);
  if (what >= kCopyPercent + kLockPercent + kLockedEditPercent) {
    randomStep();
    return;
  }
  ++step_;
  if (what < kCopyPercent) {
    serverCopy();
  } else if (what < kCopyPercent + kLockPercent) {
    lockStep();
  } else {
    editLocked();
    // The user's edit, in a backup link too: what the folder is left as.
    if (backupLink_) backupLeft_ = localTree("Work");
  }
  if (further(100) < 30) pass();
}

void RandomSyncWorld::editLocked() {
  std::vector<std::string> locked;
  for (const auto& item : items(Side::kServer)) {
    const auto entry = item.dir ? std::nullopt : tree().find(webPath(item.path));
    if (entry && entry->lock != 0 && localHash(item.path) && !readOnlyAt(item.path)) {
      locked.push_back(item.path);
    }
  }
  if (locked.empty()) return;
  const std::string path = locked[further(locked.size())];
  const fs::path at = localPath(path);
  const std::string before = readFile(at);
  std::string bytes = freshContent();
  if (bytes.size() == before.size()) bytes.push_back('!');
  forgetLocal(path);
  editFile(at, bytes);
  noteWrite(Side::kLocal, path, bytes, "local edit of locked " + path, sha1HexDigest(before));
}

void RandomSyncWorld::serverCopy() {
  clock().advance(std::chrono::seconds(1 + further(3)));
  const auto all = items(Side::kServer);
  if (all.empty()) return;
  const Item item = all[further(all.size())];
  const auto folderList = folders(Side::kServer);
  const std::string target = folderList[further(folderList.size())];
  // A copy of the read-only folder would be read-only too.
  if (readOnly_ != 0 && fold(item.path) == kReadOnlyFolder) return;
  if (isUnder(target, item.path) ||
      (item.dir && levels(target) + 1 + levelsBelow(item.path) > kMaxLevels)) {
    return;
  }
  std::string name = nameOf(item.path);
  if (taken(join(target, name))) {
    const auto fresh = freeName(target, item.dir);
    if (!fresh) return;
    name = *fresh;
  }
  const std::string to = join(target, name);
  const auto error = tree().copy(webPath(item.path), webPath(to), kOther);
  log_.emplace_back(step_, "server copy " + item.path + " -> " + to +
                               (error == FakeTreeError::None ? "" : " refused"));
  if (error != FakeTreeError::None) return;
  // Each file of the copy is a new item of the content it was copied from.
  std::vector<std::pair<std::string, std::string>> files;  // from, to
  if (!item.dir) files.emplace_back(item.path, to);
  for (const auto& [path, entry] : item.dir ? serverTree(webPath(to)) : Tree{}) {
    if (!entry.dir) files.emplace_back(join(item.path, path), join(to, path));
  }
  for (const auto& [from, copied] : files) {
    const auto hash = serverHash(copied);
    if (!hash) continue;
    const std::string key = contentKey(from, *hash);
    if (*hash == emptyHash()) emptyKeys_[fold(copied)] = key;
    require(key);
    Event event{Side::kServer, step_, false, copied};
    event.copy = true;
    events_[key].push_back(event);
    serverCopies_.emplace_back(step_, copied);
  }
}

void RandomSyncWorld::lockStep() {
  std::vector<FakeEntry> locked;
  std::vector<FakeEntry> unlocked;
  for (const auto& item : items(Side::kServer)) {
    if (item.dir) continue;
    if (const auto entry = tree().find(webPath(item.path))) {
      (entry->lock != 0 ? locked : unlocked).push_back(*entry);
    }
  }
  const bool release = !locked.empty() && (unlocked.empty() || further(100) < 35);
  const auto& choices = release ? locked : unlocked;
  if (choices.empty()) return;
  const FakeEntry entry = choices[further(choices.size())];
  clock().advance(std::chrono::seconds(1));
  const auto error = tree().lock(entry.fullpath, !release, kOther);
  if (!release) {
    // The client's threads go on meanwhile: a version of its own may have
    // gone up since the look above, before the lock. The lock holds what it
    // found, and only a write after it is one over the lock.
    const auto held = error == FakeTreeError::None ? tree().find(entry.fullpath) : std::nullopt;
    const FakeEntry& at = held ? *held : entry;
    lockedAt_[at.hash] = at.version;
    lockedStep_[at.hash] = step_;
    if (error == FakeTreeError::None) lockedPaths_.insert(fold(relativeOf(entry.fullpath)));
  }
  log_.emplace_back(step_, std::string(release ? "server unlock " : "server lock ") +
                               relativeOf(entry.fullpath) +
                               (error == FakeTreeError::None ? "" : " refused"));
}

void RandomSyncWorld::releaseLocks() {
  // In one look at the server: the client may still be sending moves the
  // user made since its last run, and a walk folder by folder missed a
  // locked file whose folder moved meanwhile from one not yet walked into
  // one walked already. The lock was never let go, and the file rightly
  // stayed read-only for good.
  const auto lockedNow = [this] {
    std::vector<FakeEntry> locked = tree().lockedFiles();
    std::erase_if(locked, [this](const FakeEntry& entry) {
      return !entry.fullpath.starts_with("docs/") &&
             !(twoLinks_ && entry.fullpath.starts_with("work/"));
    });
    return locked;
  };
  if (lockedNow().empty()) return;
  api_.clearFaults();
  storage_->service().clearFaults();
  clock().advance(std::chrono::seconds(601));
  pass();
  pass();
  std::ostringstream out;
  for (const auto& entry : lockedNow()) {
    const std::string relative = relativeOf(entry.fullpath);
    const auto at = lockedAt_.find(entry.hash);
    if (entry.lastMemberId != kOther.id && (at == lockedAt_.end() || at->second != entry.version)) {
      out << "  server " << relative << " took a version from this side over the lock\n";
    }
    // A local edit keeps the file as the user left it; an unchanged copy
    // is the locked file. A backup folder is the user's own: another
    // member's lock keeps their edits off the server, never the user's
    // files from being written.
    // So is one the user wrote since the lock, even back to the locked
    // content: the engine takes that write for an edit waiting to go up.
    const auto since = lockedStep_.find(entry.hash);
    bool writtenHere = false;
    for (const auto& [hash, placed] : events_) {
      writtenHere |= std::ranges::any_of(placed, [&](const Event& event) {
        return event.side == Side::kLocal && !event.deleted &&
               fold(event.path) == fold(relative) && since != lockedStep_.end() &&
               event.step >= since->second;
      });
    }
    std::error_code ec;
    const fs::path here = localPath(relative);
    if (!(backupLink_ && inSecondLink(relative)) && !writtenHere &&
        localHash(relative) == entry.filehash &&
        (fs::status(here, ec).permissions() & fs::perms::owner_write) != fs::perms::none) {
      out << "  local " << relative << " is writable though another member locked it\n";
    }
  }
  if (!out.str().empty()) {
    ADD_FAILURE() << "with files locked by another member:\n" << out.str() << engineState()
                  << history();
  }
  // A move that takes the file's folder between the look and the unlock
  // leaves nothing at the path: the next look finds the file where it went.
  for (int round = 0; round < 10; ++round) {
    const auto locked = lockedNow();
    if (locked.empty()) break;
    for (const auto& entry : locked) {
      if (tree().lock(entry.fullpath, false, kOther) != FakeTreeError::None) continue;
      log_.emplace_back(step_, "server unlock (before the settle) " +
                                   relativeOf(entry.fullpath));
    }
  }
}

void RandomSyncWorld::localStep() {
  const auto all = items(Side::kLocal);
  std::vector<Item> files;
  for (const auto& item : all) {
    if (!item.dir) files.push_back(item);
  }
  const auto folderList = folders(Side::kLocal);
  const auto at = [this](const std::string& relative) { return localPath(relative); };
  switch (pick(11)) {
    case 0:
    case 1: {  // a new file
      const std::string folder = folderList[pick(folderList.size())];
      auto name = freeName(folder, false);
      if (!name) return;
      if (const std::string& odd = kLocalOnlyNames[widen(kLocalOnlyNames.size())];
          widen(100) < 10 && !taken(join(folder, odd))) {
        name = odd;
      }
      const std::string bytes = emptied(freshContent());
      writeFile(at(join(folder, *name)), bytes);
      noteWrite(Side::kLocal, join(folder, *name), bytes, "local new " + join(folder, *name));
      if (readOnlyAt(folder)) madeInReadOnly_.insert(sha1HexDigest(bytes));
      return;
    }
    case 2: {  // a new folder
      const std::string folder = folderList[pick(folderList.size())];
      // One the member may not add would stay here alone with all it holds.
      if (readOnly_ == 1 && readOnlyAt(folder)) return;
      const auto name = freeName(folder, true, true);
      if (!name) return;
      fs::create_directory(at(join(folder, *name)));
      localFoldersMade_.emplace_back(step_, join(folder, *name));
      log_.emplace_back(step_, "local new folder " + join(folder, *name));
      return;
    }
    case 3:
    case 4: {  // an edit
      if (files.empty()) return;
      const std::string path = files[pick(files.size())].path;
      const std::string before = readFile(at(path));
      // In the read-only folder: a file of the server's, as it came down,
      // or one of this side's own that stays here.
      const bool refused = readOnlyAt(path) && serverHash(path);
      if (refused && serverHash(path) != sha1HexDigest(before)) return;
      if (readOnlyAt(path) && !refused && readOnly_ == 2) return;
      std::string bytes = freshContent();
      if (!before.empty()) bytes = emptied(bytes);
      // Same size within the same second is no change to the engine.
      if (bytes.size() == before.size()) bytes.push_back('!');
      if (refused) {
        // The edit goes into a copy beside the file, an item of its own,
        // and the server's version comes back over it: nothing wrote over
        // that.
        editFile(at(path), bytes);
        noteWrite(Side::kLocal, path, bytes, "local edit (no right to write) " + path);
        madeInReadOnly_.insert(sha1HexDigest(bytes));
        // Should the other member delete the file meanwhile, the edit also
        // survives at its place, as an edit met by a deletion does, and
        // goes up there as a new file where the member may add one.
        Event copy{Side::kLocal, step_, false, path};
        copy.copy = true;
        copy.besideOnly = true;
        events_[contentKey(path, sha1HexDigest(bytes))].push_back(copy);
        return;
      }
      forgetLocal(path);
      editFile(at(path), bytes);
      noteWrite(Side::kLocal, path, bytes, "local edit " + path, sha1HexDigest(before));
      if (readOnlyAt(path)) madeInReadOnly_.insert(sha1HexDigest(bytes));
      return;
    }
    case 5: {  // a rename
      if (all.empty()) return;
      const Item item = all[pick(all.size())];
      if (readOnlyAt(item.path)) return;
      const auto name = freeName(parentOf(item.path), item.dir);
      if (!name) return;
      std::error_code ec;
      fs::rename(at(item.path), at(join(parentOf(item.path), *name)), ec);
      log_.emplace_back(step_,
                        "local rename " + item.path + " -> " + *name + (ec ? " failed" : ""));
      if (!ec) notePlacement(Side::kLocal, item.path, join(parentOf(item.path), *name));
      return;
    }
    case 6: {  // a move
      if (all.empty()) return;
      const Item item = all[pick(all.size())];
      const std::string target = folderList[pick(folderList.size())];
      if (!canMove(item, target, true)) return;
      if (inSecondLink(item.path) != inSecondLink(target)) {
        moveAcrossLinks(item, join(target, nameOf(item.path)));
        return;
      }
      std::error_code ec;
      fs::rename(at(item.path), at(join(target, nameOf(item.path))), ec);
      log_.emplace_back(step_,
                        "local move " + item.path + " -> " + target + "/" + (ec ? " failed" : ""));
      if (!ec) notePlacement(Side::kLocal, item.path, join(target, nameOf(item.path)));
      return;
    }
    case 7: {  // a deletion
      if (all.empty()) return;
      const Item item = all[pick(all.size())];
      if (readOnlyAt(item.path) && (item.dir || serverHash(item.path))) {
        // The server refuses it, and its file comes back here.
        if (item.dir) return;
        // An edit not yet taken in goes with the file: only the server's
        // version comes back.
        if (const auto here = localHash(item.path); here && here != serverHash(item.path)) {
          const std::string key = contentKey(item.path, *here);
          deletedByUser_[key].insert(Side::kLocal);
          takenByDeletion_[key].push_back({Side::kLocal, step_, item.path});
          forget(key, item.path);
        }
        std::error_code ec;
        fs::remove(at(item.path), ec);
        log_.emplace_back(step_, "local delete (no right to delete) " + item.path);
        return;
      }
      if (backupLink_ && inSecondLink(item.path)) deletedRightAfterRename(item.path);
      noteDeletion(Side::kLocal, item.path);
      std::error_code ec;
      fs::remove_all(at(item.path), ec);
      log_.emplace_back(step_, "local delete " + item.path);
      return;
    }
    case 8: {  // a rename that changes only the letter case
      if (all.empty()) return;
      const Item item = all[pick(all.size())];
      if (readOnlyAt(item.path)) return;
      std::string name = nameOf(item.path);
      name[0] = std::isupper(static_cast<unsigned char>(name[0]))
                    ? static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])))
                    : static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
      std::error_code ec;
      fs::rename(at(item.path), at(join(parentOf(item.path), name)), ec);
      log_.emplace_back(step_, "local case rename " + item.path + " -> " + name);
      if (!ec) notePlacement(Side::kLocal, item.path, join(parentOf(item.path), name));
      return;
    }
    case 9: {  // a new file that changes again while it uploads
      const std::string folder = folderList[pick(folderList.size())];
      // Sent up there, the second write would be an edit the member may
      // not make.
      if (readOnly_ == 2 && readOnlyAt(folder)) return;
      const auto name = freeName(folder, false);
      if (!name) return;
      std::string bytes = freshContent();
      bytes.append(200 * 1024, 'u');
      writeFile(at(join(folder, *name)), bytes);
      if (readOnlyAt(folder)) madeInReadOnly_.insert(sha1HexDigest(bytes));
      noteWrite(Side::kLocal, join(folder, *name), bytes,
                "local new (rewritten while it uploads) " + join(folder, *name));
      rewrite_ = join(folder, *name);
      return;
    }
    default: makeSymlink(); return;
  }
}

void RandomSyncWorld::moveAcrossLinks(const Item& item, const std::string& to) {
  if (backupLink_ && inSecondLink(item.path)) {
    leaveBackup(item, to);
    return;
  }
  // Each linked folder has a watcher of its own, so the two halves of the
  // move never meet: the old place is a deletion sent to the server, the
  // new one a new item that goes up. What the other member did meanwhile at
  // the old place meets a deletion; what moved is no deletion of its own.
  struct Moving {
    std::string key;
    std::string hash;
    std::string suffix;
    bool readOnly;
  };
  std::vector<Moving> moving;
  for (const auto& each : items(Side::kLocal)) {
    if (each.dir || !isUnder(each.path, item.path)) continue;
    if (const auto hash = localHash(each.path)) {
      moving.push_back({contentKey(each.path, *hash), *hash, each.path.substr(item.path.size()),
                        lockModeMovesAlong(each.path, *hash)});
    }
  }
  const auto deletedBefore = deletedByUser_;
  const auto takenBefore = takenByDeletion_;
  std::set<std::string> survived;
  for (const auto& one : moving) {
    if (mustSurvive_.contains(one.key)) survived.insert(one.key);
  }
  noteDeletion(Side::kLocal, item.path);
  std::error_code ec;
  fs::rename(localPath(item.path), localPath(to), ec);
  log_.emplace_back(step_, "local move across links " + item.path + " -> " + parentOf(to) + "/" +
                               (ec ? " failed" : ""));
  for (const auto& one : moving) {
    const std::string path = to + one.suffix;
    if (const auto was = deletedBefore.find(one.key); was != deletedBefore.end()) {
      deletedByUser_[one.key] = was->second;
    } else {
      deletedByUser_.erase(one.key);
    }
    if (const auto was = takenBefore.find(one.key); was != takenBefore.end()) {
      takenByDeletion_[one.key] = was->second;
    } else {
      takenByDeletion_.erase(one.key);
    }
    if (ec) continue;
    // Read-only from another member's lock, the file takes its mode along:
    // the lock and its release stay with the item left behind, and what
    // arrives is a new item there, whose mode the engine leaves as it is.
    if (one.readOnly) carriedReadOnly_[path] = one.hash;
    if (survived.contains(one.key)) mustSurvive_.insert(one.key);
    if (one.hash == emptyHash()) emptyKeys_[fold(path)] = one.key;
    // Where it came from: the move takes this file on, not another member's
    // copy of its content, which stays where they put it.
    events_[one.key].push_back(
        {Side::kLocal, step_, false, path, false, false, item.path + one.suffix});
    if (backupLink_ && inSecondLink(to)) {
      leftSyncFrom_[one.key] = {item.path + one.suffix, runs_};
      deletedWhileAway_.erase(one.key);
      cameBackToBackup(one.key, path);
    }
  }
}

bool RandomSyncWorld::lockModeMovesAlong(const std::string& path, const std::string& hash) {
  // The lock as the client last saw it: one gone since (let go, or taken
  // with the item the server deleted) has not reached the file, which
  // leaves read-only all the same, the engine unable to tell the halves of
  // the move from a deletion and an unrelated new file. So for a file that
  // came read-only from an earlier such move: a new item with no lock, it
  // keeps the mode it arrived with, and leaves with it again.
  std::error_code mode;
  if ((fs::status(localPath(path), mode).permissions() & fs::perms::owner_write) !=
          fs::perms::none ||
      mode) {
    return false;
  }
  const auto entry = tree().find(webPath(path));
  const auto carried = carriedReadOnly_.find(path);
  return (entry && entry->lock != 0) || lockedAtLastRun_.contains(fold(path)) ||
         (carried != carriedReadOnly_.end() && carried->second == hash);
}

void RandomSyncWorld::cameBackToBackup(const std::string& key, const std::string& path) {
  // Back where it left, unchanged, with no run of the client between: the
  // engine never saw it go, and the backup link's own judge takes it on
  // again, as though it never left. Whatever the server did to the item
  // meanwhile (another member's rename, which the local copy never
  // follows) is then what it would have been had the user not moved it.
  if (const auto from = leftBackupFrom_.find(key);
      from != leftBackupFrom_.end() && from->second == std::pair{path, runs_}) {
    leftBackup_.erase(key);
    leftBackupFrom_.erase(from);
  }
  // Out of the backup link and back into it with the client seeing neither
  // half: the engine meets the item it left as it was (the same file,
  // perhaps renamed), not a new one, and sends what the user wrote to it
  // meanwhile over the server's copy left at its old place, keeping that
  // version among the old ones. The user's edit took back what it replaced.
  for (const auto& version : ancestors(key)) {
    const auto left = leftBackup_.find(version);
    if (version == key || left == leftBackup_.end() || !concurrent(left->second, step_)) continue;
    // Its names in the backup link: the server's copy is at one of them.
    std::set<std::string> kept;
    for (const Event& event : events_.at(version)) {
      const bool leaving = event.side == Side::kServer && event.step == left->second;
      if (!event.deleted && inSecondLink(event.path) && (!event.copy || leaving)) {
        kept.insert(fold(event.path));
      }
    }
    bool elsewhere = false;
    for (const Side side : {Side::kLocal, Side::kServer}) {
      for (const auto& item : items(side)) {
        if (item.dir || (side == Side::kServer && kept.contains(fold(item.path)))) continue;
        const auto held = side == Side::kLocal ? localHash(item.path) : serverHash(item.path);
        elsewhere |= held == version;
      }
    }
    if (!elsewhere) mustSurvive_.erase(version);
  }
}

void RandomSyncWorld::deletedRightAfterRename(const std::string& relative) {
  // Renamed in the backup link and deleted there with no run of the client
  // between: the watcher's batch may hold both, and a rename whose new name
  // is gone has no new half to pair with, so the old name reads as deleted.
  // A deletion here never goes to the server, which keeps the item at the
  // name it had before the rename (or the renames, one after another).
  for (const auto& item : items(Side::kLocal)) {
    if (item.dir || !isUnder(item.path, relative)) continue;
    const auto hash = localHash(item.path);
    if (!hash) continue;
    const std::string key = contentKey(item.path, *hash);
    const auto placed = events_.find(key);
    if (placed == events_.end()) continue;
    std::string at = fold(item.path);
    std::vector<std::string> names;
    for (auto was = placed->second.rbegin(); was != placed->second.rend(); ++was) {
      if (was->step <= lastRun_) break;
      if (was->side != Side::kLocal || was->deleted || was->copy || was->from.empty() ||
          !inSecondLink(was->from) || fold(was->path) != at) {
        continue;
      }
      names.push_back(was->from);
      at = fold(was->from);
    }
    for (const auto& name : names) events_[key].push_back({Side::kServer, step_, false, name});
  }
}

void RandomSyncWorld::leaveBackup(const Item& item, const std::string& to) {
  // A deletion in a backup link never goes to the server, which keeps the
  // item where it was; in the sync link it is a new item that goes up. The
  // content then stands twice on the server, as a copy would.
  std::vector<std::pair<std::string, std::string>> moving;  // key, path below the item
  // Those read-only from another member's lock, with their content: the
  // sync link meets a new item, whose mode the engine leaves as it is.
  std::map<std::string, std::string> readOnly;
  for (const auto& each : items(Side::kLocal)) {
    if (each.dir || !isUnder(each.path, item.path)) continue;
    if (const auto hash = localHash(each.path)) {
      const std::string suffix = each.path.substr(item.path.size());
      moving.emplace_back(contentKey(each.path, *hash), suffix);
      if (lockModeMovesAlong(each.path, *hash)) readOnly[suffix] = *hash;
    }
  }
  std::error_code ec;
  fs::rename(localPath(item.path), localPath(to), ec);
  log_.emplace_back(step_, "local move out of the backup link " + item.path + " -> " +
                               parentOf(to) + "/" + (ec ? " failed" : ""));
  if (ec) return;
  for (const auto& [key, suffix] : moving) {
    const std::string path = to + suffix;
    if (const auto mode = readOnly.find(suffix); mode != readOnly.end()) {
      carriedReadOnly_[path] = mode->second;
    }
    // Whatever the server did to it in the backup link, here it is the
    // user's file, new to the sync link.
    if (key.starts_with("empty@")) emptyKeys_[fold(path)] = key;
    require(key);
    // Back where it left the sync link, unchanged, with no run of the
    // client between: that link's watcher saw it go and come back in one
    // batch, and the engine meets the file it synced, unchanged. Another
    // member's deletion of it meanwhile then takes it, as it would have
    // had the user never moved it.
    if (const auto left = leftSyncFrom_.find(key);
        left != leftSyncFrom_.end() && left->second == std::pair{path, runs_} &&
        deletedWhileAway_.contains(key)) {
      deletedByUser_[key].insert(Side::kServer);
      takenByDeletion_[key].push_back({Side::kServer, step_, path});
    }
    // Renamed in the backup link and moved out of it with no run of the
    // client between: the rename may reach the server before the file left
    // or meet nothing here to rename, and the server keeps its copy at the
    // name the rename found. So with runs between but no settled moment:
    // the rename waits through them behind its edit's upload (which a full
    // account holds back, say). A new letter case given to the version
    // before an edit counts too: the row keeps one spelling for both, and
    // while that rename waits (the server deleted the item, say, and the
    // edit goes up again) the edit lands at the old spelling.
    std::vector<std::string> namesSince;
    for (const auto& version : ancestors(key)) {
      const auto placed = events_.find(version);
      if (placed == events_.end()) continue;
      for (const Event& was : placed->second) {
        if (was.side != Side::kLocal || was.deleted || was.from.empty() ||
            !inSecondLink(was.from)) {
          continue;
        }
        const bool waited = version == key
                                ? was.step >= lastRun_ || concurrent(was.step, step_)
                                : fold(was.from) == fold(was.path) && concurrent(was.step, step_);
        if (waited) namesSince.push_back(was.from);
      }
    }
    for (const auto& name : namesSince) {
      Event kept{Side::kServer, step_, false, name};
      kept.copy = true;
      events_[key].push_back(kept);
    }
    Event event{Side::kLocal, step_, false, path};
    event.copy = true;
    events_[key].push_back(event);
    leftBackup_[key] = step_;
    leftBackupFrom_[key] = {item.path + suffix, runs_};
  }
}

void RandomSyncWorld::makeSymlink() {
  const int kind = static_cast<int>(pick(4));
  if (!links_.insert(kind).second) return;
  const fs::path outside = local("outside");
  fs::create_directories(outside / "folder");
  const std::string name = "ln" + std::to_string(kind);
  const fs::path link = local("Docs/" + name);
  switch (kind) {
    case 0: {  // to a file outside: no row, stays local
      const std::string bytes = "outside file " + std::to_string(seed_);
      writeFile(outside / "file.txt", bytes);
      written_[sha1HexDigest(bytes)] = "outside file";
      fs::create_symlink(outside / "file.txt", link);
      break;
    }
    case 1: fs::create_symlink(outside / "nothing-here", link); break;
    case 2: fs::create_symlink(local("Docs"), link); break;
    default: {  // to a folder outside, whose contents the run leaves alone
      const std::string bytes = "behind a folder link " + std::to_string(seed_);
      writeFile(outside / "folder" / "o.txt", bytes);
      written_[sha1HexDigest(bytes)] = "outside folder";
      fs::create_symlink(outside / "folder", link);
      break;
    }
  }
  log_.emplace_back(step_, "local link " + name);
  // No watch follows a link: the scan finds what lies behind it.
  m_->requestFullRescan();
}

void RandomSyncWorld::serverStep() {
  // The server's change times must differ from the synced ones.
  clock().advance(std::chrono::seconds(1 + pick(3)));
  const auto all = items(Side::kServer);
  std::vector<Item> files;
  for (const auto& item : all) {
    if (!item.dir) files.push_back(item);
  }
  const auto folderList = folders(Side::kServer);
  const auto web = [](const std::string& relative) { return webPath(relative); };
  switch (pick(10)) {
    case 0:
    case 1: {  // a new file
      const std::string folder = folderList[pick(folderList.size())];
      const auto name = freeName(folder, false);
      if (!name) return;
      const std::string bytes = emptied(freshContent());
      const std::string what = "server new " + join(folder, *name);
      if (!putServerFile(join(folder, *name), bytes, what)) return;
      noteWrite(Side::kServer, join(folder, *name), bytes, what);
      return;
    }
    case 2: {  // a new folder
      const std::string folder = folderList[pick(folderList.size())];
      const auto name = freeName(folder, true, true);
      if (!name) return;
      tree().addFolder(web(join(folder, *name)), kOther);
      log_.emplace_back(step_, "server new folder " + join(folder, *name));
      return;
    }
    case 3:
    case 4: {  // an edit: a new version
      if (files.empty()) return;
      const std::string path = files[pick(files.size())].path;
      // Another member's edit replaces what the server held; that content
      // needs to live on only where another side still holds it.
      const std::string before = serverHash(path).value_or("");
      std::string bytes = freshContent();
      if (before != emptyHash()) bytes = emptied(bytes);
      // The client's threads go on meanwhile: its move of the file's folder
      // may land between the look above and the write, which the service
      // then refuses. A refused edit wrote over nothing, and the content
      // goes on with the move.
      const std::set<std::string> kept = mustSurvive_;
      forgetServer(path);
      if (!putServerFile(path, bytes, "server edit " + path)) {
        mustSurvive_ = kept;
        return;
      }
      noteWrite(Side::kServer, path, bytes, "server edit " + path, before);
      return;
    }
    case 5: {  // a rename, now and then one of the letter case alone (files)
      if (all.empty()) return;
      const Item item = all[pick(all.size())];
      std::string name;
      if (!item.dir && chance(30)) {
        name = nameOf(item.path);
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        if (name == nameOf(item.path)) return;
      } else {
        const auto fresh = freeName(parentOf(item.path), item.dir);
        if (!fresh) return;
        name = *fresh;
      }
      if (readOnly_ != 0 && fold(item.path) == kReadOnlyFolder) return;
      const Tree held = serverSide();
      const std::size_t mark = tree().changes().size();
      const auto error = tree().rename(web(item.path), name, kOther);
      log_.emplace_back(step_, "server rename " + item.path + " -> " + name +
                     (error == FakeTreeError::None ? "" : " refused"));
      if (error == FakeTreeError::None) {
        notePlacement(Side::kServer, item.path, join(parentOf(item.path), name),
                      asMovedThere(held, item.path, mark));
      }
      return;
    }
    case 6: {  // a move
      if (all.empty()) return;
      const Item item = all[pick(all.size())];
      const std::string target = folderList[pick(folderList.size())];
      if (!canMove(item, target)) return;
      const Tree held = serverSide();
      const std::size_t mark = tree().changes().size();
      const auto error = tree().move(web(item.path), web(target), kOther);
      log_.emplace_back(step_, "server move " + item.path + " -> " + target + "/" +
                     (error == FakeTreeError::None ? "" : " refused"));
      if (error == FakeTreeError::None) {
        notePlacement(Side::kServer, item.path, join(target, nameOf(item.path)),
                      asMovedThere(held, item.path, mark));
      }
      return;
    }
    case 7:
    case 8: {  // a deletion (to the recycle bin)
      if (all.empty()) return;
      const Item item = all[pick(all.size())];
      if (readOnly_ != 0 && fold(item.path) == kReadOnlyFolder) return;
      noteDeletion(Side::kServer, item.path);
      tree().remove(web(item.path), kOther);
      serverRemoved_.push_back(item.path);
      log_.emplace_back(step_, "server delete " + item.path);
      return;
    }
    default: {  // a restore from the recycle bin
      if (serverRemoved_.empty()) return;
      const size_t index = pick(serverRemoved_.size());
      const std::string path = serverRemoved_[index];
      const std::string parent = parentOf(path);
      if (taken(path) || (!parent.empty() && !tree().find(web(parent)))) return;
      serverRemoved_.erase(serverRemoved_.begin() + static_cast<std::ptrdiff_t>(index));
      const auto back = tree().recover({web(path)}, kOther);
      for (const auto& entry : back) {
        if (entry.dir) continue;
        const std::string relative = relativeOf(entry.fullpath);
        const std::string key = contentKey(relative, entry.filehash);
        require(key);
        // The restore takes back the server's deletion, not one made here.
        if (const auto deleted = deletedByUser_.find(key);
            deleted != deletedByUser_.end()) {
          deleted->second.erase(Side::kServer);
          if (deleted->second.empty()) deletedByUser_.erase(deleted);
        }
        // Back from the recycle bin, it is live again whoever deleted it.
        takenByDeletion_.erase(key);
        events_[key].push_back({Side::kServer, step_, false, relative, true});
      }
      log_.emplace_back(step_, "server restore " + path + (back.empty() ? " (nothing)" : ""));
      return;
    }
  }
}

void RandomSyncWorld::injectFault() {
  bool storage = chance(40);
  std::string path = storage ? kStorage[pick(kStorage.size())] : kApi[pick(kApi.size())];
  if (vary(100) < 35) std::tie(storage, path) = kMore[vary(kMore.size())];
  FakeService& service = storage ? storage_->service() : api_;
  const int times = 1 + static_cast<int>(pick(2));
  std::string what;
  switch (pick(6)) {
    case 0: service.fail(path, FakeFault::drop().times(times)); what = "dropped"; break;
    case 1: service.fail(path, FakeFault::dropAfterAnswer().times(times)); what = "answer lost"; break;
    case 2:
      service.fail(path, FakeFault::bareStatus(500 + static_cast<int>(pick(4))).times(times));
      what = "5xx";
      break;
    case 3:
      // Past the time-out: two seconds for calls, the manual clock's ten for
      // transfers.
      if (const auto [param, holding] = stalledRequest(path); !param.empty()) {
        service.fail(path, FakeFault::slow(kStall).times(1).onlyWhere(param, holding));
      } else {
        service.fail(path, FakeFault::slow(kStall).times(1));
      }
      what = "stalled";
      break;
    case 4:
      api_.fail("/2/file/create_file",
                FakeFault::errorCode(kSpaceFull, 400, "space is full").times(times));
      log_.emplace_back(step_, "fault: the account is full x" + std::to_string(times));
      return;
    default: service.fail(path, FakeFault::bareStatus(503).times(times)); what = "503"; break;
  }
  log_.emplace_back(step_, "fault: " + path + " " + what + " x" + std::to_string(times));
}

}  // namespace nb::test
