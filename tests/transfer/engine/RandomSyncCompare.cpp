// The final comparison of a random run: the two sides, the rows, and every
// content against what the model allows for it.

#include "RandomSyncWorld.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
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

Tree RandomSyncWorld::syncedLocalTree(std::set<std::string>* localOnly,
                                      std::set<std::string>* keptFolders) {
  Tree result;
  const fs::path root = local("Docs");
  std::error_code ec;
  const fs::path canonicalRoot = fs::canonical(root, ec);
  std::vector<std::pair<fs::path, std::string>> pending{{root, ""}};
  if (twoLinks_ && !cacheLink_) pending.emplace_back(localPath(kSecondRoot), kSecondRoot);
  std::vector<std::string> localOnlyFiles;
  const Tree server = serverSide();
  // What the member made in a folder where it may add nothing stays here:
  // its new files and the copies that keep its edits.
  const auto keptHere = [&](const std::string& relative, const std::string& hash) {
    return readOnly_ == 1 && readOnlyAt(relative) && !server.contains(relative) &&
           (madeInReadOnly_.contains(hash) || relative.find(kConflictMark) != std::string::npos);
  };
  while (!pending.empty()) {
    const auto [folder, prefix] = pending.back();
    pending.pop_back();
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string relative = join(prefix, entry.path().filename().string());
      if (entry.is_symlink()) {
        const fs::path target = fs::canonical(entry.path(), ec);
        if (ec || !fs::is_directory(target)) continue;
        // A link back into the linked folder ends the walk there.
        const std::string inside = fs::relative(target, canonicalRoot).string();
        if (!inside.starts_with("..")) continue;
        result[relative] = TreeItem{true, ""};
        pending.emplace_back(entry.path(), relative);
      } else if (entry.is_directory()) {
        result[relative] = TreeItem{true, ""};
        pending.emplace_back(entry.path(), relative);
      } else if (entry.is_regular_file()) {
        const std::string hash = sha1HexDigest(readFile(entry.path()));
        if (!localOnlyName(entry.path().filename().string()) && !keptHere(relative, hash)) {
          result[relative] = TreeItem{false, hash};
          continue;
        }
        localOnlyFiles.push_back(relative);
        if (localOnly != nullptr) localOnly->insert(hash);
      }
    }
  }
  // A folder the server deleted keeps what never went there: it stays
  // here holding only that, as local-only as its content.
  std::vector<std::string> kept;
  for (const auto& [path, item] : result) {
    if (!item.dir || server.contains(path)) continue;
    const bool holdsLocalOnly = std::ranges::any_of(
        localOnlyFiles, [&path](const std::string& file) { return file.starts_with(path + "/"); });
    const bool holdsOthers = std::ranges::any_of(result, [&path](const auto& entry) {
      return !entry.second.dir && entry.first.starts_with(path + "/");
    });
    if (holdsLocalOnly && !holdsOthers) kept.push_back(path);
  }
  for (const auto& folder : kept) {
    std::erase_if(result, [&folder](const auto& entry) {
      return entry.first == folder || entry.first.starts_with(folder + "/");
    });
    if (keptFolders != nullptr) keptFolders->insert(folder);
  }
  return result;
}

std::set<std::string> RandomSyncWorld::localTrashContent() {
  std::set<std::string> held;
  const fs::path trash = fs::path(g_get_user_data_dir()) / "Trash" / "files";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(trash, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file() && !it->is_symlink()) held.insert(sha1HexDigest(readFile(it->path())));
  }
  return held;
}

std::string RandomSyncWorld::history() const {
  std::ostringstream out;
  out << "seed " << seed_ << " (replay: NB_SYNC_SEED=" << seed_
      << " NB_SYNC_SEEDS=1 --gtest_filter='Seeds/RandomSyncTest.*')\n";
  // The model's reports name steps; a line shows the step it belongs to.
  for (size_t i = 0; i < log_.size(); ++i) {
    out << "  " << i + 1 << ". [step " << log_[i].first << "] " << log_[i].second << "\n";
  }
  return out.str();
}

void RandomSyncWorld::check() {
  // Names compare exactly: two local items that differ only in letter case
  // are two items, and the server holds at most one of them.
  std::set<std::string> localOnly;
  std::set<std::string> keptFolders;
  const Tree localSide = synced(syncedLocalTree(&localOnly, &keptFolders));
  const Tree serverSide = synced(this->serverSide());
  EXPECT_EQ(localSide, serverSide) << "the two sides differ:\n"
                                   << difference(localSide, serverSide) << history();

  // Every row in sync, one for each server item, spelt as the server spells it.
  Rows wanted;
  for (const auto& [relative, item] : serverSide) {
    wanted[webPath(relative)] = RowState{SyncStatus::kSynced, item.dir, item.filehash};
  }
  Rows rows;
  for (const auto& [webpath, row] : storeRows()) {
    if (webpath.rfind("docs/", 0) != 0 &&
        !(twoLinks_ && !backupLink_ && !cacheLink_ && webpath.starts_with("work/"))) {
      continue;
    }
    // Such a folder's row keeps the server's deletion.
    if (row.dir && row.status == SyncStatus::kRemovedOnServer &&
        keptFolders.contains(relativeOf(webpath))) {
      continue;
    }
    rows[webpath] = row;
  }
  if (rows != wanted) {
    std::ostringstream out;
    for (const auto& [path, row] : rows) {
      const auto there = wanted.find(path);
      if (there == wanted.end() || !(there->second == row)) out << "  row " << path << ": " << row << "\n";
    }
    for (const auto& [path, row] : wanted) {
      if (!rows.contains(path)) out << "  no row for " << path << "\n";
    }
    ADD_FAILURE() << "rows disagree with the server:\n" << out.str() << history();
  }

  noteLateMoves();
  noteLateCreations();
  // What another member put into a backup link stays on the server, never
  // coming down: it is kept there all the same.
  checkNothingLost(localSide, backupLink_ || cacheLink_ ? this->serverSide() : serverSide,
                   localOnly);
  checkNothingUndone(localSide);
  checkWritable(localSide);
  if (backupLink_) checkBackup();
  if (cacheLink_) checkCacheMode();
  // Nothing corrupted: every file holds content some side wrote.
  for (const Tree* side : {&localSide, &serverSide}) {
    for (const auto& [path, item] : *side) {
      if (item.dir) continue;
      EXPECT_TRUE(written_.contains(item.filehash))
          << (side == &localSide ? "local " : "server ") << path << " holds content nobody wrote\n"
          << history();
    }
  }
  checkServerHistory();
  checkLeftovers();
}

void RandomSyncWorld::checkServerHistory() {
  // A version nobody wrote that a later one covered, or that went to the
  // recycle bin with its file, leaves the end state clean, yet the member
  // could have fetched it or the service could bring it back. Every version
  // the service ever took is a change of its feed, whatever became of it.
  std::ostringstream out;
  std::set<std::pair<std::string, std::string>> told;
  for (const auto& change : tree().changes()) {
    const FakeEntry& entry = change.entry;
    if (change.cmd != 1 || entry.dir || written_.contains(entry.filehash) ||
        !told.insert({entry.fullpath, entry.filehash}).second) {
      continue;
    }
    // Read between a write's truncation and its bytes, a file here is
    // empty: a state the user's own program made, which the upload took
    // whole. Only there, and only empty: a part of the bytes is a torn read.
    if (entry.filesize == 0 && writtenHere_.contains(fold(relativeOf(entry.fullpath)))) continue;
    out << "  " << relativeOf(entry.fullpath) << ": " << entry.filehash << ", " << entry.filesize
        << " bytes (change " << change.id << ")";
    // Hints for the report: a written content cut short, or one wrapped in
    // a few bytes more (a stored copy's header; the copy may be encoded,
    // so only the size tells).
    const auto bytes = drive_->content(entry.filehash);
    for (const auto& [hash, size] : writtenSize_) {
      const auto held = bytes ? drive_->content(hash) : std::nullopt;
      if (held && held->size() > bytes->size() && held->starts_with(*bytes)) {
        out << ", the first bytes of " << hash.substr(0, 8) << " (" << written_.at(hash) << ")";
      }
      if (size != 0 && size < entry.filesize && entry.filesize - size <= 64) {
        out << ", " << entry.filesize - size << " bytes more than " << hash.substr(0, 8) << " ("
            << written_.at(hash) << ")";
      }
    }
    out << "\n";
  }
  if (!out.str().empty()) {
    ADD_FAILURE() << "the server took content nobody wrote:\n" << out.str() << history();
  }
}

void RandomSyncWorld::checkNothingLost(const Tree& localSide, const Tree& serverSide,
                                       const std::set<std::string>& localOnly) {
  // What no later user edit took back is still in a file of both trees, at
  // a place the users' operations allow; in the recycle bin, an old version
  // or the Trash only where a user's deletion or a concurrent edit allows it.
  // Content under a name the client never syncs is live where it is and
  // has no place on the server to check.
  std::set<std::string> live = localOnly;
  std::map<std::string, std::vector<std::string>> where;  // hash -> "local a.txt", ...
  std::map<std::string, std::map<const Tree*, std::set<std::string>>> at;
  for (const Tree* side : {&localSide, &serverSide}) {
    for (const auto& [path, item] : *side) {
      if (item.dir) continue;
      live.insert(item.filehash);
      if (side == &serverSide && keptLockedInBackup(item.filehash, path)) continue;
      at[item.filehash][side].insert(path);
      where[item.filehash].push_back((side == &localSide ? "local " : "server ") + path);
    }
  }
  const auto empties = emptyFilesHeld(localSide, serverSide);
  for (const auto& [key, paths] : empties) live.insert(key);
  const std::set<std::string> held = tree().heldContent();
  const std::set<std::string> trashed = localTrashContent();
  for (const auto& hash : mustSurvive_) {
    if (!required(hash)) continue;
    const auto wrote = written_.find(hash);
    const std::string written = wrote == written_.end() ? "?" : wrote->second;
    const std::set<std::string> allowed = allowedPaths(hash);
    // An empty file stands where its item may end, or it is lost: which of
    // two empty files is which the trees cannot tell.
    const bool empty = hash.starts_with("empty@");
    const std::string stored = empty ? emptyHash() : hash;
    if (empty && live.contains(hash)) continue;
    if (!empty && live.contains(hash)) {
      // Once on each side: the engine makes no copies of its own (a restore
      // makes one, and so does a folder moved on both sides).
      const auto& placed = events_.at(hash);
      const bool copied = std::any_of(placed.begin(), placed.end(), [](const Event& event) {
        return event.restored || event.split || event.copy;
      });
      bool misplaced = false;
      bool twice = false;
      for (const auto& [side, paths] : at[hash]) {
        twice |= paths.size() > 1 && !copied;
        misplaced |= std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
          return !allowsAt(allowed, path);
        });
      }
      if (misplaced || twice) {
        ADD_FAILURE() << "content " << hash.substr(0, 8) << " written at " << written
                      << " is at " << listed(where[hash]) << (twice ? ", more than once" : "")
                      << "; the operations allow " << listed(allowed) << " (once on each side)"
                      << "; the operations on it:" << operationsOn(hash)
                      << "\n"
                      << history();
      }
      continue;
    }
    if (const Allowance why = acceptedLoss(hash, live,
                                           held.contains(stored) || trashed.contains(stored),
                                           held.contains(stored))) {
      // NB_SYNC_RULES names the rule behind each loss the judge accepts, for a
      // review of the rules over many seeds.
      if (std::getenv("NB_SYNC_RULES") != nullptr) {
        std::cerr << "judge rule: seed " << seed_ << " accepts the loss of " << hash.substr(0, 8)
                  << " (" << written << ") as " << why.text() << "\n";
      }
      continue;
    }
    ADD_FAILURE() << "content lost: " << hash.substr(0, 8) << " written at " << written
                  << (held.contains(stored)      ? ", kept only in the recycle bin or old versions"
                      : trashed.contains(stored) ? ", kept only in the local Trash"
                                                 : ", kept nowhere")
                  << "; the operations allow it at " << listed(allowed) << "; its writes:"
                  << lineage(hash) << "\n  the operations on it:" << operationsOn(hash) << "\n"
                  << history();
  }
}

std::map<std::string, std::set<std::string>> RandomSyncWorld::emptyFilesHeld(
    const Tree& localSide, const Tree& serverSide) {
  std::map<std::string, std::set<std::string>> held;
  for (const auto& key : mustSurvive_) {
    if (!key.starts_with("empty@")) continue;
    const std::set<std::string> allowed = allowedPaths(key);
    for (const Tree* side : {&localSide, &serverSide}) {
      for (const auto& [path, item] : *side) {
        if (!item.dir && item.filehash == emptyHash() && allowsAt(allowed, path)) {
          held[key].insert(path);
        }
      }
    }
    // A name the client never syncs, or a file kept here in a folder the
    // member may only read (a copy beside one keeping a refused edit, too),
    // stays here alone, outside the synced tree.
    std::set<std::string> folders;
    for (const auto& path : allowed) folders.insert(parentOf(path));
    for (const auto& folder : folders) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(localPath(folder), ec)) {
        const std::string path = join(folder, entry.path().filename().string());
        if (!localSide.contains(path) && entry.is_regular_file() && !entry.is_symlink() &&
            entry.file_size() == 0 && allowsAt(allowed, path)) {
          held[key].insert(path);
        }
      }
    }
  }
  return held;
}

bool RandomSyncWorld::required(const std::string& hash) const {
  // The backup link has a judge of its own; nothing moves in or out of it.
  const auto first = writtenAt_.find(hash);
  return !backupLink_ || first == writtenAt_.end() || !inSecondLink(first->second.second) ||
         leftBackup_.contains(hash);
}

RandomSyncWorld::Allowance RandomSyncWorld::acceptedLoss(const std::string& hash,
                                                         const std::set<std::string>& live,
                                                         bool kept, bool held) const {
  if (!kept) return {};
  if (Allowance why = whyMayBeGone(hash, live)) return why;
  return held ? wonAtSamePlace(hash, live) : Allowance{};
}

void RandomSyncWorld::checkNothingUndone(const Tree& side) {
  // Content a user deleted or wrote over is live again only where the
  // other side, not knowing of it, gave it a new place or wrote beside it.
  for (const auto& [path, item] : side) {
    if (item.dir || frozen(path) || mustSurvive_.contains(item.filehash)) continue;
    // Empty files all share one content, so which write one is cannot be
    // told from the tree.
    if (item.filehash == emptyHash()) continue;
    if (!written_.contains(item.filehash)) continue;  // reported as content nobody wrote
    const std::string why = whyMayLive(item.filehash, path);
    const std::set<std::string> allowed = allowedPaths(item.filehash);
    if (!why.empty() && allowsAt(allowed, path)) {
      if (std::getenv("NB_SYNC_RULES") != nullptr) {
        std::cerr << "judge rule: seed " << seed_ << " accepts " << item.filehash.substr(0, 8)
                  << " live again at " << path << " as " << why << "\n";
      }
      continue;
    }
    ADD_FAILURE() << "content " << item.filehash.substr(0, 8) << " written at "
                  << written_.at(item.filehash) << " is live at " << path
                  << (why.empty() ? ", though a user deleted it or wrote over it"
                                  : " (" + why + ")")
                  << "; the operations allow it at "
                  << (why.empty() ? "none" : listed(allowed))
                  << "; the operations on it:" << operationsOn(item.filehash) << "\n"
                  << history();
  }
}

void RandomSyncWorld::checkBackup() {
  // Nothing of the server's comes down into a backup link: no download, no
  // deletion, no move of the local items.
  const Tree left = localTree("Work");
  EXPECT_EQ(left, backupLeft_) << "the local backup folder changed after the user left it:\n"
                               << difference(left, backupLeft_) << history();
  // What it holds goes up, unless the other member's change of the same
  // path, or a deletion here, which only reads the server's item again,
  // made the row record the server's version instead.
  const Tree server = serverTree("work");
  for (const auto& [path, item] : left) {
    if (item.dir || localOnlyName(nameOf(path))) continue;
    const std::string relative = join(kSecondRoot, path);
    if (touchedInBackup(relative)) continue;
    const auto there = server.find(path);
    EXPECT_TRUE(there != server.end() && there->second == item)
        << "the backup of " << relative << " (" << item.filehash.substr(0, 8)
        << ") is not on the server"
        << (there == server.end() ? "" : ", which holds " + there->second.filehash.substr(0, 8))
        << "\n"
        << history();
  }
  // A deletion here never reaches the server: what the server held at the
  // place stays there, unless another member changed or deleted it, or the
  // user put something at that name here since, which goes up over it.
  std::set<std::string> onServer;
  for (const auto& [path, item] : serverSide()) {
    if (!item.dir) onServer.insert(item.filehash);
  }
  const auto changedThereSince = [this](const std::string& path, int since) {
    for (const auto& [key, placed] : events_) {
      for (const auto& event : placed) {
        const bool there = isUnder(path, event.path) ||
                           (!event.from.empty() && isUnder(path, event.from));
        if (there && (event.side == Side::kServer || (!event.deleted && event.step > since))) {
          return true;
        }
      }
    }
    return std::ranges::any_of(folderMoves_, [&](const FolderMove& move) {
             return move.side == Side::kServer &&
                    (isUnder(path, move.from) || isUnder(path, move.to));
           }) ||
           std::ranges::any_of(deletedFolders_, [&](const FolderGone& gone) {
             return gone.side == Side::kServer && isUnder(path, gone.folder);
           });
  };
  for (const auto& kept : backupKept_) {
    EXPECT_TRUE(onServer.contains(kept.hash) || changedThereSince(kept.path, kept.step))
        << "a deletion here in the backup link took " << kept.path << " ("
        << kept.hash.substr(0, 8) << ") from the server\n"
        << history();
  }
}

void RandomSyncWorld::checkCacheMode() {
  // Nothing of the folder here but the client's copies: one for each file
  // the server holds there, its row in sync, and no row the server has no
  // item for.
  std::ostringstream out;
  std::error_code ec;
  if (fs::exists(localPath(kSecondRoot), ec)) out << "  a local folder was made for it\n";
  const Tree server = serverTree("work");
  Rows rows;
  for (const auto& [webpath, row] : storeRows()) {
    if (webpath.starts_with("work/")) rows[webpath] = row;
  }
  for (const auto& [path, item] : server) {
    const std::string webpath = "work/" + path;
    const auto row = rows.find(webpath);
    if (row == rows.end()) {
      out << "  no row for " << webpath << "\n";
      continue;
    }
    if (item.dir) continue;
    if (!written_.contains(item.filehash)) {
      out << "  " << webpath << " holds content nobody wrote\n";
    }
    if (!(row->second == RowState{SyncStatus::kSynced, false, item.filehash})) {
      out << "  row " << webpath << ": " << row->second << ", the server holds "
          << item.filehash.substr(0, 8) << "\n";
    }
    const std::string copy = m_->cachefolder().getNormalPathByWebPath(webpath, item.filehash);
    if (copy.empty() || !fs::is_regular_file(copy, ec)) {
      out << "  no copy of " << webpath << " (" << item.filehash.substr(0, 8) << ")\n";
    }
  }
  for (const auto& [webpath, row] : rows) {
    if (!server.contains(webpath.substr(std::string("work/").size()))) {
      out << "  row " << webpath << " (" << row << ") for nothing on the server\n";
    }
  }
  if (!out.str().empty()) {
    ADD_FAILURE() << "the folder in cache mode is not as the server holds it:\n"
                  << out.str() << history();
  }
}

void RandomSyncWorld::checkWritable(const Tree& localSide) {
  std::string out;
  for (const auto& [path, item] : localSide) {
    std::error_code ec;
    const auto carried = carriedReadOnly_.find(path);
    if (carried != carriedReadOnly_.end() && carried->second == item.filehash) continue;
    if (!item.dir && !frozen(path) && !readOnlyAt(path) &&
        (fs::status(localPath(path), ec).permissions() & fs::perms::owner_write) ==
            fs::perms::none) {
      out += "  " + path + "\n";
    }
  }
  if (!out.empty()) ADD_FAILURE() << "read-only with no lock left:\n" << out << history();
}

}  // namespace nb::test
