/*
 * Sets up a sync world, runs one seed's edits through it and has the outcome checked, with runSeed
 * fixing the order of these phases. The other methods mostly answer what a step must know before
 * it acts: what each side holds, which name is free, whether a move is allowed. They share one way
 * of naming items, relative to the first linked folder and with the second folder's items below
 * kSecondRoot, which localPath, webPath and relativeOf translate. Links and rights are settled in
 * linkOthers, so they have to be in place before runSeed starts.
 */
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

void RandomSyncWorld::SetUp() {
  // Stalled answers are given up after a second or two, not a minute.
  setTransportSettingsSource([] { return TransportSettings{.timeoutLimit = std::chrono::seconds(2)}; });
  LocalWorld::SetUp();
  ASSERT_FALSE(center().handlerlist().empty());
  // An edit made before its folder is watched could pass without an event, so no step may run
  // until every handler reports that it is watching.
  for (const auto& handler : center().handlerlist()) ASSERT_TRUE(handler->waitUntilWatching());
  app().setLoginFinish(true);
  UserData::shareUserData().setBTransStart(true);
  engine_ = std::make_unique<RealTransferEngine>(Network::shareNetwork());
  // Relies on linkOthers having set cacheLink_ by now; it stays false until then.
  if (cacheLink_) m_->set_cache("work", 1);
  watchLateDeletions();
}

void RandomSyncWorld::linkOthers() {
  // Uses plannedSeed() because seed_ is only set in runSeed, after the links are made. Both must
  // be the same seed, or the links and rights would belong to another run.
  readOnly_ = readOnlyRights(plannedSeed(), readOnlyShare());
  if (readOnly_ != 0) {
    // The library's own words leave the rights to the folders' lists.
    const std::string words =
        R"({"permissions":["file_read","file_write","file_upload","file_delete"]})";
    drive_->setLibraryProperty(kMountId, words);
    MountItem item = mountItem();
    item.strPropertys = words;
    // The client's own table gets the same words as the fake library, so that both start from the
    // same rights.
    Mountsdb::shareMountsdb().addMount(item);
    tree().restrictMember(user_.memberId);
  }
  // 0 means no second link, 1 a backup link and kCacheMode a folder in cache mode; with any other
  // type both flags stay false and the folder is linked with that type.
  const int type = secondLink(plannedSeed());
  twoLinks_ = type != 0;
  backupLink_ = type == 1;
  cacheLink_ = type == kCacheMode;
  if (!twoLinks_) return;
  addServerFolder("work");
  // A folder in cache mode has no local folder: it is switched on once
  // the manager runs.
  if (!cacheLink_) linkFolder("work", "Work", type);
}

int RandomSyncWorld::readOnlyShare() const {
  return percentFromEnvironment("NB_SYNC_READONLY", kReadOnlyPercent);
}

void RandomSyncWorld::TearDown() {
  api_.observeDelayedRuns({});
  // The engine goes while the base world still stands, and the short time limit is lifted only
  // after that world is down.
  engine_.reset();
  LocalWorld::TearDown();
  setTransportSettingsSource({});
}

std::string RandomSyncWorld::freshContent() {
  // The first line differs from step to step, so contents from different steps do not share a hash
  // even when few or no letters follow. The run tells contents apart by hash.
  std::string bytes = "seed " + std::to_string(seed_) + " step " + std::to_string(step_) + "\n";
  const size_t size = chance(15) ? 64 * 1024 + pick(160 * 1024) : pick(2000);
  bytes.reserve(bytes.size() + size);
  for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>('a' + pick(26)));
  if (vary(100) < 4) {
    // Over one upload piece: sent in pieces, fetched in ranges.
    const size_t total = kPiece + vary(3 * kPiece / 2);
    // A copy, because bytes grows in the loop while the same block is appended each time. The last
    // append is cut to end exactly at total: a block of 1000 bytes and a total of 2500 gives
    // appends of 1000 and 500.
    const std::string block = bytes;
    while (bytes.size() < total) {
      bytes.append(block, 0, std::min(block.size(), total - bytes.size()));
    }
  }
  return bytes;
}

std::string RandomSyncWorld::emptied(std::string bytes) {
  // Now and then a file is left with nothing in it.
  if (widen(100) < 8) bytes.clear();
  return bytes;
}

fs::path RandomSyncWorld::localPath(const std::string& relative) const {
  if (relative.empty()) return local("Docs");
  if (relative == kSecondRoot) return local("Work");
  // The extra 1 drops the slash as well, so kSecondRoot followed by "/a.txt" becomes "Work/a.txt".
  if (inSecondLink(relative)) return local("Work/" + relative.substr(kSecondRoot.size() + 1));
  return local("Docs/" + relative);
}

std::string RandomSyncWorld::webPath(const std::string& relative) {
  if (relative == kSecondRoot) return "work/";
  if (inSecondLink(relative)) return "work/" + relative.substr(kSecondRoot.size() + 1);
  return "docs/" + relative;
}

std::string RandomSyncWorld::relativeOf(const std::string& webpath) {
  // Cutting 4 characters keeps the slash, so "work/a.txt" becomes kSecondRoot followed by
  // "/a.txt". Any other path is taken to start with "docs/", without a test.
  if (webpath.starts_with("work/")) return kSecondRoot + webpath.substr(4);
  return webpath.substr(std::string("docs/").size());
}

Tree RandomSyncWorld::synced(Tree tree) const {
  // Cache mode is left out too, as its files have no local folder to compare with.
  if (backupLink_ || cacheLink_) {
    std::erase_if(tree, [](const auto& entry) { return inSecondLink(entry.first); });
  }
  return tree;
}

Tree RandomSyncWorld::serverSide() {
  Tree side = serverTree("docs");
  if (twoLinks_) {
    // The prefix keeps equal names in the two folders apart: "a.txt" in both gives two entries,
    // not one overwriting the other.
    for (const auto& [path, item] : serverTree("work")) side[join(kSecondRoot, path)] = item;
  }
  return side;
}

std::vector<RandomSyncWorld::Item> RandomSyncWorld::items(Side side) {
  std::vector<Item> found;
  if (side == Side::kServer) {
    for (const auto& [path, item] : serverSide()) {
      if (!frozen(path)) found.push_back(Item{path, item.dir});
    }
    return found;
  }
  for (const std::string& root : {std::string(), kSecondRoot}) {
    if (!root.empty() && (!twoLinks_ || cacheLink_)) continue;
    const fs::path base = localPath(root);
    std::error_code ec;
    // An error ends the walk of this root quietly, and what was found so far is kept; a root that
    // is missing adds nothing.
    for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      const std::string relative = join(root, fs::relative(it->path(), base).string());
      const std::string name = it->path().filename().string();
      // The engine's own copies in progress are not the user's to touch.
      if (it->is_symlink() || frozen(relative) || name.starts_with(".") ||
          name.ends_with(".nbcopy")) {
        // Skipping the entry alone would still let the iterator walk into the folder, so descent
        // is turned off as well. is_directory() follows links, hence the second test.
        if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
        continue;
      }
      found.push_back(Item{relative, it->is_directory()});
    }
  }
  return found;
}

std::vector<std::string> RandomSyncWorld::folders(Side side) {
  std::vector<std::string> found{""};
  if (twoLinks_ && !(cacheLink_ && side == Side::kLocal)) found.push_back(kSecondRoot);
  for (const auto& item : items(side)) {
    if (item.dir) found.push_back(item.path);
  }
  return found;
}

bool RandomSyncWorld::readOnlyAt(const std::string& path) const {
  // Without the first test, a seed that has no such folder would treat an ordinary one of that
  // name as read-only.
  return readOnly_ != 0 && isUnder(path, kReadOnlyFolder);
}

bool RandomSyncWorld::taken(const std::string& path) {
  for (const Side side : {Side::kLocal, Side::kServer}) {
    for (const auto& item : items(side)) {
      if (fold(item.path) == fold(path)) return true;
    }
  }
  return false;
}

int RandomSyncWorld::levelsBelow(const std::string& path) {
  int below = 0;
  for (const Side side : {Side::kLocal, Side::kServer}) {
    for (const auto& item : items(side)) {
      // With path "a", a folder "a/b/c" counts 2. Files are passed over, since only folders add
      // depth.
      if (item.dir && isUnder(item.path, path)) below = std::max(below, levels(item.path) - levels(path));
    }
  }
  return below;
}

bool RandomSyncWorld::canMove(const Item& item, const std::string& target, bool here) {
  // Nothing moves into the read-only folder or out of it.
  if (readOnlyAt(item.path) || readOnlyAt(target)) return false;
  // A move into a backup link, or out of one, is made here alone (the
  // server's side of it is left out), and only by the later seeds.
  if (backupLink_ && inSecondLink(item.path) != inSecondLink(target) &&
      !(here && seed_ >= kFirstSeedWithMore)) {
    return false;
  }
  // A folder cannot go into itself or anything below it, and a move to the folder the item already
  // lies in would change nothing.
  if (isUnder(target, item.path) || fold(target) == fold(parentOf(item.path))) return false;
  // Mostly two levels of folders; now and then a folder goes deeper.
  if (item.dir && target.find('/') != std::string::npos &&
      (widen(100) >= 40 || levels(target) + 1 + levelsBelow(item.path) > kMaxLevels)) {
    return false;
  }
  return !taken(join(target, nameOf(item.path)));
}

std::optional<std::string> RandomSyncWorld::freeName(const std::string& folder, bool dir,
                                                    bool made) {
  // Two levels of folders are enough to move things around in; now and
  // then a new folder goes deeper, and a folder down there gets a new name.
  const bool deeper = dir && levels(folder) >= 1;
  // A new folder at the depth limit is refused before the draw is made; otherwise half of the
  // deeper requests end here.
  if (deeper && ((made && levels(folder) >= kMaxLevels) || widen(100) >= 50)) return std::nullopt;
  std::vector<std::string> names = dir ? kFolderNames : kFileNames;
  // Deeper folders shuffle with wider_, so that they take nothing from random_, which the seed's
  // steps draw on.
  if (deeper) {
    std::shuffle(names.begin(), names.end(), wider_);
  } else {
    std::shuffle(names.begin(), names.end(), random_);
  }
  for (const auto& name : names) {
    if (taken(join(folder, name))) continue;
    // Drawn once a free ordinary name is found, and for files only. If the odd name is taken, the
    // ordinary one still serves.
    if (!dir && vary(100) < 12) {
      const std::string& odd = kOddFileNames[vary(kOddFileNames.size())];
      if (!taken(join(folder, odd))) return odd;
    }
    return name;
  }
  return std::nullopt;
}

std::optional<std::string> RandomSyncWorld::localHash(const std::string& relative) {
  const fs::path at = localPath(relative);
  std::error_code ec;
  // symlink_status does not follow links, so a link to a file gives no hash, just like a folder or
  // a missing path.
  if (!fs::is_regular_file(fs::symlink_status(at, ec))) return std::nullopt;
  return sha1HexDigest(readFile(at));
}

std::optional<std::string> RandomSyncWorld::serverHash(const std::string& relative) {
  const auto entry = tree().find(webPath(relative));
  if (!entry || entry->dir) return std::nullopt;
  return entry->filehash;
}

bool RandomSyncWorld::putServerFile(const std::string& relative, const std::string& bytes,
                                    const std::string& what) {
  if (drive_->tryPutFile(kMountId, webPath(relative), bytes, kOther) == FakeTreeError::None) {
    return true;
  }
  log_.emplace_back(step_, what + " refused");
  return false;
}

void RandomSyncWorld::runSeed(uint64_t seed, int steps, bool further) {
  seed_ = seed;
  // The generators are all reseeded before the first draw, so the run's choices follow from the
  // seed alone.
  random_.seed(seed);
  variety_.seed(seed ^ 0x9e3779b97f4a7c15ULL);
  wider_.seed(seed ^ 0xc2b2ae3d27d4eb4fULL);
  lasting_.seed(seed ^ 0x165667b19e3779f9ULL);
  racing_.seed(seed ^ 0x27d4eb2f165667c5ULL);
  further_.seed(seed ^ 0x27d4eb2f165667c5ULL);
  more_.seed(seed ^ 0x94d049bb133111ebULL);
  if (readOnly_ != 0) {
    // Another member's folder, where the member may read and, in half of
    // the seeds, add new items, but neither change nor delete any.
    tree().addFolder(webPath(kReadOnlyFolder), kOther);
    tree().setProperty(webPath(kReadOnlyFolder), readOnly_ == 1
                                                    ? R"({"permisson":["file_read"]})"
                                                    : R"({"permisson":["file_read","file_upload"]})");
    log_.emplace_back(step_, std::string("server new folder ") + kReadOnlyFolder +
                                 (readOnly_ == 1 ? ", read only" : ", read and add only"));
  }
  // A tree to start from, in sync.
  for (int i = 0; i < 4; ++i) {
    ++step_;
    serverStep();
  }
  pass();
  // On for the random steps alone: neither the first pass nor the further steps and the settling
  // may race an edit against a download.
  raceDownloads_ = true;
  for (int i = 0; i < steps; ++i) randomStep();
  raceDownloads_ = false;
  for (int i = 0; further && i < kFurtherSteps; ++i) furtherStep();
  // Draws 0 to 99, so a share of 30 takes the draws 0 to 29, 0 takes none and 100 takes every
  // seed.
  if (std::uniform_int_distribution<int>(0, 99)(lasting_) < lastingFaultPercent()) {
    settleWithLastingFault();
  }
  // The order matters: locks still held would keep files read-only here, and check() compares two
  // sides that must already have come to rest.
  releaseLocks();
  quiesce();
  check();
  // Also true for a failure noted earlier in the test, not just in check(). The probe below
  // therefore runs only after a run with no failure at all.
  if (HasFailure()) {
    std::cerr << "the local items:\n";
    for (const auto& [path, item] : syncedLocalTree()) {
      std::cerr << "  " << path << " " << (item.dir ? "dir" : item.filehash.substr(0, 8)) << "\n";
    }
    std::cerr << "FAILED " << history() << "the server's changes:\n";
    for (const auto& change : tree().changes()) {
      std::cerr << "  " << change.id << " cmd " << change.cmd << " " << change.entry.fullpath
                << (change.fullpathTo.empty() ? "" : " -> " + change.fullpathTo) << " by "
                << change.entry.lastMemberId << " "
                << (change.entry.dir ? "dir" : change.entry.filehash.substr(0, 8)) << "\n";
    }
  } else {
    // Being set is enough for both variables here, whatever they hold.
    if (std::getenv("NB_SYNC_VERBOSE") != nullptr) std::cerr << history();
    if (std::getenv("NB_SYNC_PROBE") != nullptr) probeJudge();
  }
}

}  // namespace nb::test
