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

namespace nb::test {

namespace fs = std::filesystem;

namespace {

const FakeMember kOther{99, "someone else"};
const std::vector<std::string> kFileNames{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
const std::vector<std::string> kFolderNames{"d1", "d2", "d3"};
// Names now and then given instead: a space, the same accented name composed
// and decomposed (two names on this disk), a long one, one with no dot.
const std::vector<std::string> kOddFileNames{
    "a b.txt", "\xc3\xa9t\xc3\xa9.txt", "e\xcc\x81te\xcc\x81.txt",
    std::string(200, 'l') + ".txt", "no extension"};
// Names the client never syncs: a leading tilde, characters the service
// cannot store, a final dot. Such a file stays on this computer alone.
const std::vector<std::string> kLocalOnlyNames{"~lock.txt", "a:b.txt", "why?.txt", "notes."};
// Folder levels the run makes at most.
constexpr int kMaxLevels = 4;
// One upload piece.
constexpr size_t kPiece = 1024 * 1024;
// The service refuses a new file while the account is full.
constexpr int kSpaceFull = 40321;
// How the log names a run of the client.
constexpr const char* kClientRuns = "-- the client runs";
// How far the clock may move for the transfers of one client round, and how
// many rounds the client gets to settle once the faults stop. The real-time
// bound only catches a hang.
constexpr int kPassSeconds = 30;
constexpr int kSettleRounds = 12;
constexpr auto kHangBound = std::chrono::minutes(4);
// Pumps of 20 ms before the clock moves on while a transfer runs.
constexpr int kRunningPumpsPerSecond = 25;
// Seeds in a hundred whose run ends with one call failing for good, and the
// client's rounds meanwhile: enough for every failed transfer to be tried
// again more than once (failed records wait a minute).
constexpr int kLastingFaultPercent = 10;
constexpr int kLastingRounds = 4;
constexpr int kLastingRoundSeconds = 70;
// Client rounds in a hundred, of those that queued a download of a file
// this side holds, in which that file is edited here as it comes down.
constexpr int kEditDuringDownloadPercent = 50;
// Of the rounds that queued none, those in which the other member edits a
// file for the race.
constexpr int kServerEditToRacePercent = 20;
// Steps after the others, and the shares of them (in a hundred) that copy
// on the server, lock or unlock a file there, or edit a locked file here;
// the rest are steps as above.
constexpr int kFurtherSteps = 12;
constexpr int kCopyPercent = 30;
constexpr int kLockPercent = 15;
constexpr int kLockedEditPercent = 10;

// The calls a step's fault may hit.
const std::vector<std::string> kApi{
    "/1/file/compare",  "/2/file/create_file", "/2/file/create_folder",
    "/1/file/del",      "/1/file/rename",      "/1/file/move",
    "/1/file/get_url_by_filehash", "/2/file/info"};
const std::vector<std::string> kStorage{"/upload_init", "/upload_part", "/upload_finish",
                                        "/upload_req", "/download"};
// Calls the client makes less often; the choice leaves the main sequence
// of steps as it was.
const std::vector<std::pair<bool, std::string>> kMore{
    {false, "/1/file/ls"},   {false, "/1/file/recover"},     {false, "/1/file/lock"},
    {false, "/2/file/open"}, {false, "/2/file/revert"},      {true, "/download_checksum"},
    {true, "/upload_abort"}, {true, "/upload_checksum_result"}};
// A stalled answer runs its call this long after it came, in real time.
constexpr auto kStall = std::chrono::milliseconds(2500);

// NB_SYNC_LASTING=<percent> sets the share of seeds with a fault to the end.
int lastingFaultPercent() {
  const char* text = std::getenv("NB_SYNC_LASTING");
  return text == nullptr || *text == '\0' ? kLastingFaultPercent : std::atoi(text);
}

// Seeds in a hundred that link a second folder of the library ("work" at
// "Work") beside the first; NB_SYNC_LINKS=<percent> sets the share. Seeds
// below the first one that could ran before the second link came, and keep
// the single link they were found with.
constexpr int kSecondLinkPercent = 25;
// Of those, the share whose second link is a backup link (local changes go
// up, the server's never come down); NB_SYNC_BACKUP=<percent> sets it.
constexpr int kBackupLinkPercent = 40;
constexpr uint64_t kFirstSeedWithTwoLinks = 40000;
// Seeds from here on also move items here between a backup link and the
// sync link, and draw these steps from a stream of their own; the seeds
// below keep the runs they were fixed with.
constexpr uint64_t kFirstSeedWithMore = 54000;
// Steps in a hundred, of a seed with a backup link, after which an item
// moves here into the backup link or out of it.
constexpr int kBackupMovePercent = 15;
// How the run names the second link's items: below this pseudo folder,
// which is no item of either side.
const std::string kSecondRoot = "+work";

int percentFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text == nullptr || *text == '\0' ? fallback : std::atoi(text);
}

// Of the later seeds, those in a hundred in which another member made a
// folder the member may only read ("ro"); NB_SYNC_READONLY=<percent> sets
// the share. In half of them the member may still add new items there.
constexpr int kReadOnlyPercent = 35;
const std::string kReadOnlyFolder = "ro";
// What the client marks a copy with that keeps an edit the member may not
// send: "name<date>只读冲突.ext".
const std::string kConflictMark = "只读冲突";
constexpr size_t kConflictDate = std::string_view("MM-dd HH.mm.ss").size();

// 0: no such folder; 1: read only; 2: read and add new items.
int readOnlyRights(uint64_t seed, int share) {
  if (seed < kFirstSeedWithMore) return 0;
  std::mt19937_64 draw(seed ^ 0xbf58476d1ce4e5b9ULL);
  std::uniform_int_distribution<int> percent(0, 99);
  if (percent(draw) >= share) return 0;
  return percent(draw) < 50 ? 1 : 2;
}

// The path of the file a conflict copy keeps an edit of (the path itself
// for any other).
std::string conflictOrigin(std::string path) {
  for (auto at = path.find(kConflictMark); at != std::string::npos && at >= kConflictDate;
       at = path.find(kConflictMark)) {
    path.erase(at - kConflictDate, kConflictDate + kConflictMark.size());
  }
  return path;
}

// The longest file name, in bytes, that the local file system takes.
constexpr size_t kLongestName = 255;

// Whether `copy` is a conflict copy of the file at `of` whose name was cut
// to fit kLongestName: beside it, the same extension, the copy's date and
// mark before it, and before those the start of the name of `of` (itself
// possibly a copy), cut between characters.
bool cutCopyOf(const std::string& copy, const std::string& of) {
  const size_t slash = copy.rfind('/');
  const size_t ofSlash = of.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : copy.substr(0, slash + 1);
  if (folder != (ofSlash == std::string::npos ? "" : of.substr(0, ofSlash + 1))) return false;
  const std::string name = copy.substr(folder.size());
  if (name.size() + 3 < kLongestName || name.size() > kLongestName) return false;
  const std::string ofName = of.substr(folder.size());
  const size_t dot = ofName.rfind('.');
  const bool plain = dot == std::string::npos || dot + 1 == ofName.size();
  const std::string stem = plain ? ofName : ofName.substr(0, dot);
  const std::string tail = kConflictMark + (plain ? "" : ofName.substr(dot));
  if (!name.ends_with(tail) || name.size() < tail.size() + kConflictDate) return false;
  const std::string cut = name.substr(0, name.size() - tail.size() - kConflictDate);
  return cut.size() < stem.size() && stem.starts_with(cut);
}

// Whether `copy` is named as the copy the client makes beside the file at
// `of` for an edit it may not send: the name of `of` with a date and the
// mark before its extension, or that name cut to fit.
bool copyBeside(const std::string& copy, const std::string& of) {
  const size_t at = copy.rfind(kConflictMark);
  if (at == std::string::npos || at < kConflictDate) return cutCopyOf(copy, of);
  std::string origin = copy;
  origin.erase(at - kConflictDate, kConflictDate + kConflictMark.size());
  return origin == of || cutCopyOf(copy, of);
}

// Whether `path` is one of the places `allowed`, or a copy that keeps an
// edit the member may not send beside one of them (or beside such a copy).
bool allowsAt(const std::set<std::string>& allowed, const std::string& path) {
  return allowed.contains(path) || std::ranges::any_of(allowed, [&](const std::string& each) {
           return conflictOrigin(each) == conflictOrigin(path) || cutCopyOf(path, each);
         });
}

// Of the later seeds' second links, the share in a hundred kept in cache
// mode instead (nothing of it here but the client's copies);
// NB_SYNC_CACHE=<percent> sets it.
constexpr int kCacheModePercent = 30;
constexpr int kCacheMode = 3;

// The type of the second link (2 sync, 1 backup, 3 cache mode), or 0 for none.
int secondLink(uint64_t seed) {
  if (seed < kFirstSeedWithTwoLinks) return 0;
  // A draw of its own, which leaves the seed's other choices as they were.
  std::mt19937_64 draw(seed ^ 0x27d4eb2f165667c5ULL);
  std::uniform_int_distribution<int> percent(0, 99);
  // The later seeds link a second folder more often, for the moves across
  // a backup link and the cache mode.
  const bool later = seed >= kFirstSeedWithMore;
  if (percent(draw) >= percentFromEnvironment("NB_SYNC_LINKS", later ? 45 : kSecondLinkPercent)) {
    return 0;
  }
  const int kind = percent(draw);
  const int backup = percentFromEnvironment("NB_SYNC_BACKUP", later ? 35 : kBackupLinkPercent);
  if (kind < backup) return 1;
  if (later && kind < backup + percentFromEnvironment("NB_SYNC_CACHE", kCacheModePercent)) {
    return kCacheMode;
  }
  return 2;
}

bool inSecondLink(const std::string& path) {
  return path == kSecondRoot || path.starts_with(kSecondRoot + "/");
}

std::string fold(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool localOnlyName(const std::string& name) {
  return name.starts_with("~") || name.find_first_of(":?") != std::string::npos ||
         name.ends_with(".");
}

int levels(const std::string& path) {
  const int count =
      path.empty() ? 0 : 1 + static_cast<int>(std::count(path.begin(), path.end(), '/'));
  // The second link's root is a linked folder, as "" is.
  return inSecondLink(path) ? count - 1 : count;
}

const std::string& emptyHash() {
  static const std::string hash = sha1HexDigest("");
  return hash;
}

bool isUnder(const std::string& path, const std::string& folder) {
  return fold(path) == fold(folder) || fold(path).rfind(fold(folder) + "/", 0) == 0;
}

// Moves of folders nest them a level deeper at a time, never this deep: a
// bound for following moves that undo each other.
bool possible(const std::string& path) { return std::count(path.begin(), path.end(), '/') <= 8; }

template <typename Paths>
std::string listed(const Paths& paths) {
  std::string out;
  for (const auto& path : paths) out += (out.empty() ? "" : ", ") + path;
  return "{" + out + "}";
}

// Items the run leaves alone once made: the links and what lies behind them.
bool frozen(const std::string& relative) { return relative.rfind("ln", 0) == 0; }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An edit of a file made read-only (locked by another member): the user
// makes it writable first, as a user must.
void editFile(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
  writeFile(path, bytes);
}

// What differs between two trees, one line each.
std::string difference(const Tree& local, const Tree& server) {
  std::ostringstream out;
  for (const auto& [path, item] : local) {
    const auto there = server.find(path);
    if (there == server.end()) {
      out << "  only local: " << path << " (" << item << ")\n";
    } else if (!(there->second == item)) {
      out << "  differs: " << path << " local " << item << ", server " << there->second << "\n";
    }
  }
  for (const auto& [path, item] : server) {
    if (!local.contains(path)) out << "  only on the server: " << path << " (" << item << ")\n";
  }
  return out.str();
}

}  // namespace

// A deletion names only a path. The service may run one after the client's
// wait for its answer ran out and the client went on (retried it, put
// another item at that name): what it takes then is gone by the client's
// own request, which nothing the client sends afterwards can call back.
// So may a new file's creation, which names no version it goes over: run
// late, it covers whatever the other member wrote at that name meanwhile.
struct RandomSyncWorld::LateDeletions {
  struct Running {
    std::string path;
    size_t changesBefore = 0;
    std::vector<std::pair<std::string, std::string>> held;  // relative path, content
  };
  std::mutex mutex;
  std::map<std::thread::id, Running> running;             // guarded by mutex
  std::set<std::pair<std::string, std::string>> taken;    // guarded by mutex
  std::set<std::pair<std::string, std::string>> covered;  // guarded by mutex
  // Renames and moves of the client's that the service ran late, as (from,
  // to) relative paths, not yet noted as the server's.
  std::vector<std::pair<std::string, std::string>> moved;  // guarded by mutex
};

void RandomSyncWorld::watchLateDeletions() {
  auto late = std::make_shared<LateDeletions>();
  lateDeletions_ = late;
  FakeLibraryTree& library = tree();
  api_.observeDelayedRuns([late, &library](const FakeCall& call, bool ran) {
    // A rename or move run late may find the item somewhere the user put it
    // since (renamed back by a retry that ran first, say): it takes it from
    // there as another member's would.
    if (call.path == "/1/file/rename" || call.path == "/1/file/move") {
      std::lock_guard guard(late->mutex);
      if (!ran) {
        late->running[std::this_thread::get_id()] = {
            FakeLibraryTree::normalize(call.param("fullpath").value_or("")),
            library.changes().size(),
            {}};
        return;
      }
      const auto done = late->running.extract(std::this_thread::get_id());
      if (done.empty()) return;
      const auto changes = library.changes();
      for (size_t i = changes.size(); i > done.mapped().changesBefore; --i) {
        const FakeChange& change = changes[i - 1];
        if (change.cmd == 0 && !change.fullpathTo.empty() &&
            fold(FakeLibraryTree::normalize(change.entry.fullpath)) == fold(done.mapped().path)) {
          late->moved.emplace_back(relativeOf(change.entry.fullpath),
                                   relativeOf(change.fullpathTo));
          break;
        }
      }
      return;
    }
    if (call.path != "/1/file/del" && call.path != "/2/file/create_file") return;
    std::lock_guard guard(late->mutex);
    // The file a late creation found at its name, and whether the creation
    // put a new version over it.
    if (call.path == "/2/file/create_file") {
      const std::string created = call.param("filehash").value_or("");
      if (!ran) {
        LateDeletions::Running now{
            FakeLibraryTree::normalize(call.param("fullpath").value_or("")),
            library.changes().size(), {}};
        const auto entry = library.find(now.path);
        if (entry && !entry->dir && entry->filehash != created) {
          now.held.emplace_back(relativeOf(entry->fullpath), entry->filehash);
        }
        late->running[std::this_thread::get_id()] = std::move(now);
        return;
      }
      const auto done = late->running.extract(std::this_thread::get_id());
      if (done.empty() || done.mapped().held.empty()) return;
      const auto changes = library.changes();
      for (size_t i = done.mapped().changesBefore; i < changes.size(); ++i) {
        const FakeChange& change = changes[i];
        if (change.cmd == 1 && !change.entry.dir && change.entry.filehash == created &&
            fold(FakeLibraryTree::normalize(change.entry.fullpath)) == fold(done.mapped().path)) {
          late->covered.insert(done.mapped().held.front());
        }
      }
      return;
    }
    if (!ran) {
      LateDeletions::Running now{FakeLibraryTree::normalize(call.param("fullpath").value_or("")),
                                 library.changes().size(), {}};
      std::vector<std::string> pending{now.path};
      while (!pending.empty()) {
        const std::string at = pending.back();
        pending.pop_back();
        const auto entry = library.find(at);
        if (entry && !entry->dir) now.held.emplace_back(relativeOf(entry->fullpath), entry->filehash);
        if (!entry || !entry->dir) continue;
        for (const auto& child : library.list(at).value_or(std::vector<FakeEntry>{})) {
          pending.push_back(child.fullpath);
        }
      }
      late->running[std::this_thread::get_id()] = std::move(now);
      return;
    }
    const auto done = late->running.extract(std::this_thread::get_id());
    if (done.empty()) return;
    const auto changes = library.changes();
    for (size_t i = done.mapped().changesBefore; i < changes.size(); ++i) {
      const FakeChange& change = changes[i];
      if (change.cmd == 0 && change.fullpathTo.empty() &&
          fold(FakeLibraryTree::normalize(change.entry.fullpath)) == fold(done.mapped().path)) {
        late->taken.insert(done.mapped().held.begin(), done.mapped().held.end());
      }
    }
  });
}

void RandomSyncWorld::SetUp() {
  // Stalled answers are given up after a second or two, not a minute.
  setTransportSettingsSource([] { return TransportSettings{.timeoutLimit = std::chrono::seconds(2)}; });
  LocalWorld::SetUp();
  ASSERT_FALSE(center().handlerlist().empty());
  for (const auto& handler : center().handlerlist()) ASSERT_TRUE(handler->waitUntilWatching());
  app().setLoginFinish(true);
  UserData::shareUserData().setBTransStart(true);
  engine_ = std::make_unique<RealTransferEngine>(Network::shareNetwork());
  if (cacheLink_) m_->set_cache("work", 1);
  watchLateDeletions();
}

void RandomSyncWorld::linkOthers() {
  readOnly_ = readOnlyRights(plannedSeed(), readOnlyShare());
  if (readOnly_ != 0) {
    // The library's own words leave the rights to the folders' lists.
    const std::string words =
        R"({"permissions":["file_read","file_write","file_upload","file_delete"]})";
    drive_->setLibraryProperty(kMountId, words);
    MountItem item = mountItem();
    item.strPropertys = words;
    Mountsdb::shareMountsdb().addMount(item);
    tree().restrictMember(user_.memberId);
  }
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
  engine_.reset();
  LocalWorld::TearDown();
  setTransportSettingsSource({});
}

// --- Random choices ------------------------------------------------------------------

std::string RandomSyncWorld::freshContent() {
  std::string bytes = "seed " + std::to_string(seed_) + " step " + std::to_string(step_) + "\n";
  const size_t size = chance(15) ? 64 * 1024 + pick(160 * 1024) : pick(2000);
  bytes.reserve(bytes.size() + size);
  for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>('a' + pick(26)));
  if (vary(100) < 4) {
    // Over one upload piece: sent in pieces, fetched in ranges.
    const size_t total = kPiece + vary(3 * kPiece / 2);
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

// --- What each side holds now ----------------------------------------------------------

fs::path RandomSyncWorld::localPath(const std::string& relative) const {
  if (relative.empty()) return local("Docs");
  if (relative == kSecondRoot) return local("Work");
  if (inSecondLink(relative)) return local("Work/" + relative.substr(kSecondRoot.size() + 1));
  return local("Docs/" + relative);
}

std::string RandomSyncWorld::webPath(const std::string& relative) {
  if (relative == kSecondRoot) return "work/";
  if (inSecondLink(relative)) return "work/" + relative.substr(kSecondRoot.size() + 1);
  return "docs/" + relative;
}

std::string RandomSyncWorld::relativeOf(const std::string& webpath) {
  if (webpath.starts_with("work/")) return kSecondRoot + webpath.substr(4);
  return webpath.substr(std::string("docs/").size());
}

Tree RandomSyncWorld::synced(Tree tree) const {
  if (backupLink_ || cacheLink_) {
    std::erase_if(tree, [](const auto& entry) { return inSecondLink(entry.first); });
  }
  return tree;
}

Tree RandomSyncWorld::serverSide() {
  Tree side = serverTree("docs");
  if (twoLinks_) {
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
    for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      const std::string relative = join(root, fs::relative(it->path(), base).string());
      const std::string name = it->path().filename().string();
      // The engine's own copies in progress are not the user's to touch.
      if (it->is_symlink() || frozen(relative) || name.starts_with(".") ||
          name.ends_with(".nbcopy")) {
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
  if (deeper && ((made && levels(folder) >= kMaxLevels) || widen(100) >= 50)) return std::nullopt;
  std::vector<std::string> names = dir ? kFolderNames : kFileNames;
  if (deeper) {
    std::shuffle(names.begin(), names.end(), wider_);
  } else {
    std::shuffle(names.begin(), names.end(), random_);
  }
  for (const auto& name : names) {
    if (taken(join(folder, name))) continue;
    if (!dir && vary(100) < 12) {
      const std::string& odd = kOddFileNames[vary(kOddFileNames.size())];
      if (!taken(join(folder, odd))) return odd;
    }
    return name;
  }
  return std::nullopt;
}

// --- Edits -------------------------------------------------------------------------

void RandomSyncWorld::noteWrite(Side side, const std::string& path, const std::string& bytes,
                                const std::string& what, const std::string& replaced) {
  const std::string before = contentKey(path, replaced);
  // A step may hold more than one run of the client, and a write in a later
  // one (an edit racing a download) comes after the idle point an earlier
  // run left at this step: that point saw none of it.
  if (!syncPoints_.empty() && syncPoints_.back() == step_) syncPoints_.pop_back();
  std::string hash = sha1HexDigest(bytes);
  if (bytes.empty()) {
    written_[hash] = "an empty file";
    hash = "empty@" + std::to_string(step_) + " " + path;
    emptyKeys_[fold(path)] = hash;
  } else {
    mustSurvive_.insert(hash);
  }
  written_[hash] = "step " + std::to_string(step_) + " " + what;
  writtenSize_[hash] = bytes.size();

  replaced_[hash] = before;
  writtenAt_[hash] = {side, path};
  if (side == Side::kLocal) writtenHere_.insert(fold(path));
  if (side == Side::kLocal && replaced.empty()) {
    // A file made where one was deleted or renamed away from, before that
    // reached the server, is that item changed: what the server does to
    // the item meanwhile carries it.
    for (const auto& [other, placed] : events_) {
      std::optional<std::string> was;
      for (const auto& event : placed) {
        const bool left =
            event.deleted ? fold(event.path) == fold(path)
                          : was && fold(*was) == fold(path) && fold(event.path) != fold(path);
        if (left && event.side == Side::kLocal && concurrent(event.step, step_)) {
          madeAgainOver_[hash] = other;
        }
        if (!event.deleted) was = event.path;
      }
    }
  }
  // The server edits the item that stands at the path now. When the server
  // moved what the replaced content built on away from here since that
  // content came here, what stands here is this side's upload of an edit
  // the engine sent before it read of the move: another item. So when the
  // user here moved it into the other link: the two watchers send that as
  // a deletion here and a new item there, and the edit, meeting the
  // deletion, stays here on its own.
  const bool apart = side == Side::kServer && !replaced.empty() &&
                     (movedAwaySince(Side::kServer, before, path) ||
                      movedAwaySince(Side::kLocal, before, path, true));
  events_[hash].push_back({side, step_, false, path, false, false, {}, false, apart});
  if (side == Side::kLocal && replaced.empty()) noteServerItemsMet(hash, path);
  log_.emplace_back(step_, what + " (" + hash.substr(0, 8) + ", " + std::to_string(bytes.size()) +
                               " bytes)");
}

bool RandomSyncWorld::movedAwaySince(Side side, const std::string& content,
                                     const std::string& path, bool intoOtherLink) const {
  const auto eventsOf = [this](const std::string& key) {
    const auto found = events_.find(key);
    return found == events_.end() ? std::vector<Event>{} : found->second;
  };
  int since = 0;
  for (const auto& event : eventsOf(content)) {
    if (!event.deleted && fold(event.path) == fold(path)) since = event.step;
  }
  bool moved = false;
  for (const auto& each : ancestors(content)) {
    for (const auto& event : eventsOf(each)) {
      moved |= event.side == side && !event.deleted && event.step >= since &&
               !event.from.empty() && fold(event.from) == fold(path) &&
               fold(event.path) != fold(path) &&
               (!intoOtherLink || inSecondLink(event.path) != inSecondLink(event.from));
    }
  }
  return moved;
}

void RandomSyncWorld::noteServerItemsMet(const std::string& key, const std::string& path) {
  // Only a file the server never had: one with a row is compared with the
  // server's entry instead.
  const std::set<std::string> chain = ancestors(key);
  for (const auto& each : chain) {
    const auto at = writtenAt_.find(each);
    const auto placed = events_.find(each);
    if (at == writtenAt_.end() || at->second.first != Side::kLocal || placed == events_.end() ||
        !concurrent(placed->second.front().step, step_)) {
      return;
    }
  }
  // The server's entry for the other member's item finds this file at its
  // name and the file differs, so the local copy wins: it goes up over that
  // item (which keeps the old content among its versions), and what the
  // server did to the item meanwhile, a rename or a move, carries the file.
  // The item may stand at that name only under a folder the user renamed
  // here before the engine fetched it: the engine takes the server's path
  // to the folder's new local name, where it meets this file.
  for (const auto& [other, placed] : events_) {
    if (chain.contains(other)) continue;
    for (const auto& event : placed) {
      if (event.side == Side::kServer && !event.deleted &&
          fold(underLocalRenames(event.path, event.step, step_)) == fold(path) &&
          concurrent(event.step, step_)) {
        metServerItems_[key].insert(other);
      }
    }
  }
}

std::string RandomSyncWorld::contentKey(const std::string& path, const std::string& hash) const {
  if (hash != emptyHash()) return hash;
  const auto key = emptyKeys_.find(fold(path));
  return key == emptyKeys_.end() ? hash : key->second;
}

void RandomSyncWorld::forgetLocal(const std::string& relative) {
  const fs::path at = localPath(relative);
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(at, ec))) {
    forget(sha1HexDigest(readFile(at)), relative, Side::kLocal);
  }
  if (!fs::is_directory(fs::symlink_status(at, ec))) return;
  for (auto it = fs::recursive_directory_iterator(at, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file() && !it->is_symlink()) {
      forget(sha1HexDigest(readFile(it->path())), relative, Side::kLocal);
    }
  }
}

bool RandomSyncWorld::putServerFile(const std::string& relative, const std::string& bytes,
                                    const std::string& what) {
  if (drive_->tryPutFile(kMountId, webPath(relative), bytes, kOther) == FakeTreeError::None) {
    return true;
  }
  log_.emplace_back(step_, what + " refused");
  return false;
}

void RandomSyncWorld::forgetServer(const std::string& relative) {
  if (const auto entry = tree().find(webPath(relative)); entry && !entry->dir) {
    forget(entry->filehash, relative, Side::kServer);
  }
  for (const auto& [path, item] : serverTree(webPath(relative))) {
    if (!item.dir) forget(item.filehash, relative, Side::kServer);
  }
}

// Whether the local file at `path` still holds a refused edit whose copy
// the member deletes as `copy`: the client copies the edit aside before it
// brings the server's version back over the file, so for a moment both hold
// it, and the one at `path` is already on its way out.
bool RandomSyncWorld::refusedEditLeaving(Side side, const std::string& path,
                                         const std::string& hash, const std::string& copy) {
  if (side != Side::kLocal || !madeInReadOnly_.contains(hash) || !readOnlyAt(path)) return false;
  // The file may be such a copy itself, an item of its own once it went up
  // where the member may add, and its edit refused in turn.
  if (conflictOrigin(path) == path) {
    if (conflictOrigin(copy) != path && !cutCopyOf(copy, path)) return false;
  } else if (!copyBeside(copy, path)) {
    return false;
  }
  const auto there = serverHash(path);
  return there && *there != hash;
}

void RandomSyncWorld::forget(const std::string& hash, const std::string& relative,
                             std::optional<Side> on) {
  // Content another member copied lives on in the other copies: an edit or
  // a deletion of one of them takes only that one.
  const auto placed = events_.find(hash);
  const bool copied = placed != events_.end() &&
                      std::any_of(placed->second.begin(), placed->second.end(),
                                  [](const Event& event) { return event.copy; });
  if (copied) {
    // Not where a user already deleted it or wrote over it: the other
    // side's copy of that item is on its way out.
    std::set<std::string> gone;
    // Both sides renamed the item from the same name, neither seeing the
    // other's rename: one item under two names until the client runs, each
    // side's new name paired with the other's, and with the step the later
    // rename came.
    std::map<std::string, std::vector<std::pair<std::string, int>>> twins;
    std::vector<const Event*> renames;
    for (const auto& event : placed->second) {
      // A restore there since put it back.
      if (event.deleted) {
        gone.insert(fold(event.path));
        continue;
      }
      gone.erase(fold(event.path));
      if (!event.copy && !event.from.empty()) {
        for (const Event* other : renames) {
          if (other->side == event.side || fold(other->from) != fold(event.from) ||
              !concurrent(other->step, event.step)) {
            continue;
          }
          twins[fold(event.path)].emplace_back(fold(other->path), event.step);
          twins[fold(other->path)].emplace_back(fold(event.path), event.step);
        }
        renames.push_back(&event);
      }
      // A move took that copy away: what the other side still holds at the
      // old place is the same item, which follows the move once the client
      // runs, not another copy.
      if (!event.copy && !event.from.empty() && fold(event.from) != fold(event.path)) {
        gone.insert(fold(event.from));
        // So the other way: the other side's move from here, not yet seen on
        // this side, took the very item this side edits or deletes now,
        // which follows it there once the client runs.
        if (on && event.side != *on && concurrent(event.step, step_) &&
            (fold(event.from) == fold(relative) || isUnder(event.from, relative))) {
          gone.insert(fold(event.path));
        }
      }
    }
    // The other side's rename of the item an edit went over (or a deletion
    // took), not yet met with this side's own: its new name holds that same
    // item, which ends under one of the two names with the edit in it.
    const auto twinsGone = [&](const std::string& name, int edited) {
      const auto twin = twins.find(name);
      if (twin == twins.end()) return;
      for (const auto& [other, step] : twin->second) {
        if (concurrent(step, edited)) gone.insert(other);
      }
    };
    // A user's edit went over the item where it stood then; a move of that
    // item since (or one the edit's side had not yet seen) takes the edit
    // along, so what the other side still holds at the new place is that
    // item too, waiting for the edit to come up over it. The edit's own
    // moves take that item along as well: the edit's side moved the item,
    // which the other side holds at the old content until the edit is up.
    for (const auto& [edit, before] : replaced_) {
      if (before != hash) continue;
      std::string place = fold(writtenAt_.at(edit).second);
      gone.insert(place);
      const auto& made = events_.at(edit);
      const int edited = made.front().step;
      std::vector<const Event*> moves;
      for (const auto& event : placed->second) {
        if (event.step < edited && !concurrent(event.step, edited)) continue;
        moves.push_back(&event);
      }
      for (const auto& event : made) moves.push_back(&event);
      std::stable_sort(moves.begin(), moves.end(),
                       [](const Event* a, const Event* b) { return a->step < b->step; });
      for (const Event* event : moves) {
        if (event->copy || event->deleted || event->from.empty() ||
            fold(event->from) != place) {
          continue;
        }
        place = fold(event->path);
        gone.insert(place);
      }
      twinsGone(place, edited);
    }
    twinsGone(fold(relative), step_);
    // A file of the backup link the server's move left behind here is an
    // item of its own to that link, judged there: it keeps nothing the
    // server's edit or deletion of the item moved takes.
    std::set<std::string> leftBehind;
    for (const auto& event : placed->second) {
      if (on == Side::kServer && backupLink_ && event.side == Side::kLocal && event.copy &&
          !event.deleted && inSecondLink(event.path)) {
        leftBehind.insert(fold(event.path));
      }
    }
    for (const Side side : {Side::kLocal, Side::kServer}) {
      for (const auto& item : items(side)) {
        if (item.dir || isUnder(item.path, relative) || gone.contains(fold(item.path)) ||
            (side == Side::kLocal && leftBehind.contains(fold(item.path)))) {
          continue;
        }
        const auto held = side == Side::kLocal ? localHash(item.path) : serverHash(item.path);
        if (held == hash && !refusedEditLeaving(side, item.path, hash, relative)) return;
      }
    }
  }
  mustSurvive_.erase(hash);
}

std::optional<std::string> RandomSyncWorld::localHash(const std::string& relative) {
  const fs::path at = localPath(relative);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(at, ec))) return std::nullopt;
  return sha1HexDigest(readFile(at));
}

std::optional<std::string> RandomSyncWorld::serverHash(const std::string& relative) {
  const auto entry = tree().find(webPath(relative));
  if (!entry || entry->dir) return std::nullopt;
  return entry->filehash;
}

void RandomSyncWorld::noteDeletion(Side side, const std::string& relative) {
  if (side == Side::kServer) {
    for (const auto& [key, from] : leftSyncFrom_) {
      if (from.second == runs_ && isUnder(from.first, relative)) {
        deletedWhileAway_.insert(key);
      }
    }
  }
  // The other side's item at that name (the service ignores letter case)
  // is the same item as far as the user knows.
  for (const Side each : {Side::kLocal, Side::kServer}) {
    for (const auto& item : items(each)) {
      if (item.dir || !isUnder(item.path, relative)) continue;
      const auto hash = each == Side::kLocal ? localHash(item.path) : serverHash(item.path);
      if (hash) deletedByUser_[contentKey(item.path, *hash)].insert(side);
    }
  }
  if (!serverHash(relative) && !localHash(relative)) {
    // The folder is deleted on the server by the name the server knows,
    // which may be one it had before this side renamed or moved it.
    std::string name = relative;
    deletedFolders_.push_back({side, step_, name});
    for (auto move = folderMoves_.rbegin(); move != folderMoves_.rend(); ++move) {
      if (move->side != side || fold(move->to) != fold(name)) continue;
      name = move->from;
      deletedFolders_.push_back({side, step_, name});
    }
  }
  for (const auto& item : items(side)) {
    if (item.dir || !isUnder(item.path, relative)) continue;
    const auto hash = side == Side::kLocal ? localHash(item.path) : serverHash(item.path);
    if (hash) events_[contentKey(item.path, *hash)].push_back({side, step_, true, item.path});
  }
  if (side == Side::kLocal) {
    forgetLocal(relative);
  } else {
    forgetServer(relative);
  }
}

void RandomSyncWorld::notePlacement(Side side, const std::string& from, const std::string& to,
                                    const Tree& held) {
  // What the move took, at its new place, with the content of each file.
  // The client works on threads of its own while the member acts, and may
  // already have moved it on (a rename here of a folder above it reaching
  // the server): then it is what the server held at the old place just
  // before the move.
  std::vector<std::pair<Item, std::optional<std::string>>> took;
  for (const auto& item : items(side)) {
    if (!isUnder(item.path, to)) continue;
    const auto hash = item.dir                ? std::nullopt
                      : side == Side::kLocal ? localHash(item.path)
                                             : serverHash(item.path);
    took.emplace_back(item, hash);
  }
  if (took.empty()) {
    for (const auto& [path, item] : held) {
      if (!isUnder(path, from) || frozen(path)) continue;
      took.emplace_back(Item{to + path.substr(from.size()), item.dir},
                        item.dir ? std::nullopt : std::optional(item.filehash));
    }
  }
  bool folder = false;
  for (const auto& [item, hash] : took) {
    if (item.path == to && item.dir) folder = true;
  }
  // An empty file of the other side at the old place is carried to the new
  // one once the client follows the move: an edit made there builds on it.
  // The moving side's own empty files get their keys below.
  std::map<std::string, std::string> carried;
  for (const auto& [path, key] : emptyKeys_) {
    if (isUnder(path, from)) carried[fold(to) + path.substr(from.size())] = key;
  }
  for (const auto& [path, key] : carried) emptyKeys_[path] = key;
  // The same folder moved elsewhere on both sides, neither seeing the
  // other's move: the one that reaches the server second finds nothing at
  // the old name and goes up as a new folder, while the server's comes
  // down at its own new name. Both sides then keep both.
  const bool split = folder && std::any_of(folderMoves_.begin(), folderMoves_.end(),
                                           [&](const FolderMove& move) {
                                             return move.side != side && move.from == from &&
                                                    fold(move.to) != fold(to) &&
                                                    concurrent(move.step, step_);
                                           });
  for (const auto& [item, hash] : took) {
    if (item.dir || !hash) continue;
    // An empty file keeps the key it had at its old path.
    const std::string before = from + item.path.substr(to.size());
    const std::string key = contentKey(before, *hash);
    if (*hash == emptyHash()) emptyKeys_[fold(item.path)] = key;
    // The other member's edit of a file moved away here meanwhile may stay
    // at the old place beside the file moved (as whyMayLive allows): moved
    // on from there, it is an item of its own, which later moves of the
    // older version leave where they are.
    const bool apart = side == Side::kLocal && movedAwaySince(Side::kLocal, key, before);
    // Another member's move of a file into the folder kept in cache mode,
    // while the user here moved the same file elsewhere (before or after it,
    // the client not having run between): the folder has no local place, so
    // this side sees a deletion, and the user's move then finds nothing at
    // the old name on the server and goes up as a new item at its new place.
    // The server then holds both.
    const auto intoCache = [&](const std::string& left, const std::string& went) {
      return cacheLink_ && !inSecondLink(left) && inSecondLink(went);
    };
    const auto& earlier = events_[key];
    const bool movedHereMeanwhile =
        std::any_of(earlier.begin(), earlier.end(), [&](const Event& event) {
          const bool serverIntoCache = side == Side::kServer ? intoCache(before, item.path)
                                                             : intoCache(event.from, event.path);
          return serverIntoCache && event.side != side && !event.deleted &&
                 fold(event.from) == fold(before) &&
                 fold(event.path) != fold(item.path) && concurrent(event.step, step_);
        });
    events_[key].push_back(
        {side, step_, false, item.path, false, split || movedHereMeanwhile, before, false, apart});
    if (side == Side::kLocal) noteServerItemsMet(key, item.path);
  }
  // The server's move out of a place in the backup link moves the rows
  // alone; the local files there never follow. Left with no row, each is
  // a new item to the folder's walk, which sends it up again at its old
  // name beside the one the server moved. A new letter case alone leaves
  // the row found at the item here, under the spelling this side keeps:
  // the walk takes that for a new letter case given here and sends it up
  // in place of the server's, which cannot stand beside it. Either
  // spelling may end there, the item once.
  if (side == Side::kServer && backupLink_ && inSecondLink(from)) {
    const bool newCaseOnly = fold(from) == fold(to);
    for (const auto& item : items(Side::kLocal)) {
      if (item.dir || !isUnder(item.path, from)) continue;
      const auto hash = localHash(item.path);
      if (!hash) continue;
      Event stays{Side::kLocal, step_, false, item.path};
      stays.copy = !newCaseOnly;
      const std::string key = contentKey(item.path, *hash);
      events_[key].push_back(stays);
      // An edit made here that the client had not yet seen goes up at the
      // name it had, and the server, which ignores letter case, puts it in
      // the renamed item under its own spelling. Another member's edit of
      // the item never comes down here, so what the rename took may be
      // content this edit does not build on: the edit needs the server's
      // spelling of its own, kept when the user takes the file out of the
      // link before the walk sends this side's spelling up.
      const std::string respelled = to + item.path.substr(from.size());
      const auto wrote = writtenAt_.find(key);
      if (newCaseOnly && serverHash(respelled) != hash && wrote != writtenAt_.end() &&
          wrote->second.first == Side::kLocal && concurrent(events_[key].front().step, step_)) {
        events_[key].push_back({Side::kServer, step_, false, respelled, false, false, item.path});
      }
    }
  }
  // Two moves that make a loop, each side's folder put into the other's,
  // neither side seeing the other's move: the server's move cannot be
  // followed here, where the folder it took now lies inside the one it went
  // into. That folder stays where this side has it and goes up again as
  // new, while the server's comes down at its new name: both sides keep
  // both.
  const auto loop = std::find_if(folderMoves_.begin(), folderMoves_.end(),
                                 [&](const FolderMove& move) {
                                   return folder && move.side != side &&
                                          concurrent(move.step, step_) &&
                                          isUnder(move.to, from) && isUnder(to, move.from);
                                 });
  if (loop != folderMoves_.end()) {
    const std::string left = side == Side::kServer ? from : loop->from;
    const std::string went = side == Side::kServer ? to : loop->to;
    std::vector<std::pair<Item, std::optional<std::string>>> there;
    if (side == Side::kServer) {
      there = took;
    } else {
      for (const auto& item : items(Side::kServer)) {
        if (isUnder(item.path, went)) there.emplace_back(item, serverHash(item.path));
      }
    }
    for (const auto& [item, hash] : there) {
      if (item.dir || !hash) continue;
      events_[contentKey(item.path, *hash)].push_back(
          {Side::kLocal, step_, false, left + item.path.substr(went.size()), false, true});
    }
  }
  if (folder) folderMoves_.push_back({side, step_, from, to});
  if (side == Side::kLocal) noteLockedModeMoved(from, to);
}

void RandomSyncWorld::noteLockedModeMoved(const std::string& from, const std::string& to) {
  // A file read-only from another member's lock, renamed or moved here and
  // placed again before the engine could follow (in the same batch, or
  // while the lock still held the server's rename back), reaches it as a
  // deletion at the name it left and a new item at its last one: like one
  // moved across links, the new item keeps the mode it came with, and the
  // lock's release reaches only the item left behind.
  for (const auto& item : items(Side::kLocal)) {
    if (item.dir || !isUnder(item.path, to)) continue;
    const auto hash = localHash(item.path);
    std::error_code ec;
    if (!hash || (fs::status(localPath(item.path), ec).permissions() & fs::perms::owner_write) !=
                     fs::perms::none || ec) {
      continue;
    }
    const std::string before = from + item.path.substr(to.size());
    const auto isLocked = [this](const std::string& path) {
      const auto entry = tree().find(webPath(path));
      return entry && entry->lock != 0;
    };
    // One carried read-only across links is a new item no lock holds:
    // renamed or moved on in its link, it is still that item, and no word of
    // a lock ever reaches it to change its mode.
    if (const auto carried = carriedReadOnly_.find(before);
        carried != carriedReadOnly_.end() && carried->second == *hash && !isLocked(before)) {
      carriedReadOnly_.erase(carried);
      carriedReadOnly_[item.path] = *hash;
      continue;
    }
    if (const auto moved = lockedModeMoves_.find(fold(before));
        moved != lockedModeMoves_.end() && moved->second.hash == *hash &&
        (concurrent(moved->second.step, step_) || isLocked(moved->second.origin))) {
      carriedReadOnly_[item.path] = *hash;
      lockedModeMoves_[fold(item.path)] = moved->second;
    } else if (isLocked(before)) {
      lockedModeMoves_[fold(item.path)] = {*hash, step_, before};
    }
  }
}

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
    if (*hash == emptyHash()) {
      emptyKeys_[fold(copied)] = key;
    } else {
      mustSurvive_.insert(key);
    }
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
    if (key.starts_with("empty@")) {
      emptyKeys_[fold(path)] = key;
    } else {
      mustSurvive_.insert(key);
    }
    // Back where it left the sync link, unchanged, with no run of the
    // client between: that link's watcher saw it go and come back in one
    // batch, and the engine meets the file it synced, unchanged. Another
    // member's deletion of it meanwhile then takes it, as it would have
    // had the user never moved it.
    if (const auto left = leftSyncFrom_.find(key);
        left != leftSyncFrom_.end() && left->second == std::pair{path, runs_} &&
        deletedWhileAway_.contains(key)) {
      deletedByUser_[key].insert(Side::kServer);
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
      const auto error = tree().rename(web(item.path), name, kOther);
      log_.emplace_back(step_, "server rename " + item.path + " -> " + name +
                     (error == FakeTreeError::None ? "" : " refused"));
      if (error == FakeTreeError::None) {
        notePlacement(Side::kServer, item.path, join(parentOf(item.path), name), held);
      }
      return;
    }
    case 6: {  // a move
      if (all.empty()) return;
      const Item item = all[pick(all.size())];
      const std::string target = folderList[pick(folderList.size())];
      if (!canMove(item, target)) return;
      const Tree held = serverSide();
      const auto error = tree().move(web(item.path), web(target), kOther);
      log_.emplace_back(step_, "server move " + item.path + " -> " + target + "/" +
                     (error == FakeTreeError::None ? "" : " refused"));
      if (error == FakeTreeError::None) {
        notePlacement(Side::kServer, item.path, join(target, nameOf(item.path)), held);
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
        if (entry.filehash != emptyHash()) mustSurvive_.insert(key);
        // The restore takes back the server's deletion, not one made here.
        if (const auto deleted = deletedByUser_.find(key);
            deleted != deletedByUser_.end()) {
          deleted->second.erase(Side::kServer);
          if (deleted->second.empty()) deletedByUser_.erase(deleted);
        }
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
      service.fail(path, FakeFault::slow(kStall).times(1));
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

// --- The client's own work -----------------------------------------------------------

void RandomSyncWorld::settle() { settleLocalEvents(); }

void RandomSyncWorld::engineSteps(int count) {
  for (int i = 0; i < count; ++i) {
    engine_->network().refreshCounts();
    clock().advance(std::chrono::seconds(1));
    pumpMainThreadUntil([] { return false; }, std::chrono::milliseconds(20));
  }
}

void RandomSyncWorld::pass() {
  log_.emplace_back(step_, kClientRuns);
  lastRun_ = step_;
  ++runs_;
  settle();
  // The coordinator's own round: deferred renames and moves are retried.
  clock().advance(std::chrono::seconds(3));
  runCoordinatorPass();
  m_->startCanCompare();
  runComparePass();
  if (rewrite_) {
    engineSteps(2);
    const fs::path at = localPath(*rewrite_);
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(at, ec))) {
      std::string bytes = freshContent();
      bytes.append(150 * 1024, 'w');
      const std::string before = sha1HexDigest(readFile(at));
      forgetLocal(*rewrite_);
      editFile(at, bytes);
      noteWrite(Side::kLocal, *rewrite_, bytes, "local rewrite during upload " + *rewrite_, before);
      if (readOnlyAt(*rewrite_)) madeInReadOnly_.insert(sha1HexDigest(bytes));
      if (backupLink_) backupLeft_ = localTree("Work");
    }
    rewrite_.reset();
  }
  if (raceDownloads_) editDuringDownload();
  runTransfers(kPassSeconds);
  noteLateMoves();
  lockedAtLastRun_.clear();
  for (const auto& item : items(Side::kServer)) {
    if (item.dir) continue;
    if (const auto entry = tree().find(webPath(item.path)); entry && entry->lock != 0) {
      lockedAtLastRun_.insert(fold(item.path));
    }
  }
  // Both sides have seen every edit so far: later edits are no longer
  // concurrent with them.
  if (idle()) syncPoints_.push_back(step_);
}

void RandomSyncWorld::editDuringDownload() {
  const auto draw = [this](size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(racing_);
  };
  // Files this side holds whose download is queued or under way.
  const auto downloading = [this](bool runningOnly) {
    const std::string root = local("Docs").string() + "/";
    std::vector<TransportItem> found;
    for (const auto& record : TransPortDB::shareTransPortDB().Get_AllDownload(0, 100000)) {
      if (record.bDir || record.nStatus == kTransFinished || isTransferFailed(record.nStatus) ||
          (runningOnly && record.nStatus != kTransRunning) ||
          !record.strFullpath.starts_with(root)) {
        continue;
      }
      const std::string relative = record.strFullpath.substr(root.size());
      std::error_code ec;
      if (!frozen(relative) && !localOnlyName(nameOf(relative)) && !readOnlyAt(relative) &&
          fs::is_regular_file(fs::symlink_status(local("Docs/" + relative), ec))) {
        found.push_back(record);
      }
    }
    return found;
  };
  auto queued = downloading(false);
  const int chance = static_cast<int>(draw(100));
  if (queued.empty() && chance < kServerEditToRacePercent) {
    // None queued: the other member edits a file both sides hold, so that
    // seeds reach the race often without taking it from the plain downloads.
    std::vector<std::string> synced;
    for (const auto& item : items(Side::kServer)) {
      if (!item.dir && !localOnlyName(nameOf(item.path)) && !readOnlyAt(item.path) &&
          localHash(item.path) &&
          localHash(item.path) == serverHash(item.path)) {
        synced.push_back(item.path);
      }
    }
    if (synced.empty()) return;
    const std::string path = synced[draw(synced.size())];
    clock().advance(std::chrono::seconds(1 + draw(3)));
    const std::string before = serverHash(path).value_or("");
    const std::string bytes = racingContent("server edit");
    forgetServer(path);
    if (!putServerFile(path, bytes, "server edit to race " + path)) return;
    noteWrite(Side::kServer, path, bytes, "server edit to race " + path, before);
    m_->startCanCompare();
    runComparePass();
    queued = downloading(false);
  } else if (chance >= kEditDuringDownloadPercent) {
    return;
  }
  if (queued.empty()) return;
  const std::string root = local("Docs").string() + "/";
  const size_t when = draw(3);
  if (when == 0) {
    const TransportItem& record = queued[draw(queued.size())];
    editAgainstDownload(record.strFullpath.substr(root.size()), record.strFilehash,
                        "before its download starts");
    return;
  }
  // The storage server holds back the first answer of a download, so the
  // edit lands while the task waits for its bytes.
  FakeService& storage = storage_->service();
  const auto hold = std::make_shared<FakeHold>();
  storage.fail("/download", FakeFault::held(hold).times(1));
  runTransfers(kPassSeconds, [&hold] { return hold->entered(); });
  if (hold->entered()) {
    // The file whose answer waits, not another download that may end any
    // moment: an edit then would race the placement, not the download.
    const auto running = downloading(true);
    const auto chosen = std::ranges::find_if(running, [&hold](const TransportItem& record) {
      return hold->query().find("filehash=" + record.strFilehash) != std::string::npos;
    });
    if (chosen != running.end()) {
      const TransportItem& record = *chosen;
      editAgainstDownload(record.strFullpath.substr(root.size()), record.strFilehash,
                          when == 1 ? "as it downloads" : "as it downloads, event read first");
      if (when == 2) settle();
    }
  } else {
    // No download went to the storage server (a copy at hand served it).
    storage.withdraw("/download", hold);
  }
  hold->release();
}

std::string RandomSyncWorld::racingContent(const std::string& what) {
  // Drawn from the race's own generator: the seed's steps stay as they were.
  std::string bytes = "seed " + std::to_string(seed_) + " step " + std::to_string(step_) + " " +
                      what + " racing a download\n";
  const size_t size = std::uniform_int_distribution<size_t>(0, 2000)(racing_);
  for (size_t i = 0; i < size; ++i) {
    bytes.push_back(static_cast<char>('a' + std::uniform_int_distribution<int>(0, 25)(racing_)));
  }
  return bytes;
}

void RandomSyncWorld::editAgainstDownload(const std::string& path, const std::string& coming,
                                          const std::string& when) {
  const fs::path at = localPath(path);
  const std::string before = readFile(at);
  std::error_code ec;
  const auto lastSynced = fs::last_write_time(at, ec);
  const std::string bytes = racingContent("local edit");
  forgetLocal(path);
  writeFile(at, bytes);
  // The engine tells an edit by its time in whole seconds: an edit within
  // the second the copy here was settled cannot be told, so this one comes
  // a little later, as a user's would.
  if (!ec) {
    const auto later = lastSynced + std::chrono::seconds(2);
    fs::last_write_time(at, std::max(fs::last_write_time(at, ec), later), ec);
  }
  noteWrite(Side::kLocal, path, bytes, "local edit " + when + " " + path, sha1HexDigest(before));
  const std::string key = contentKey(path, sha1HexDigest(bytes));
  editedAgainst_[key].insert(contentKey(path, coming));
}

bool RandomSyncWorld::runTransfers(int clockSeconds, const std::function<bool()>& until) {
  auto& store = TransPortDB::shareTransPortDB();
  transfer::Network& engine = engine_->network();
  const auto hang = std::chrono::steady_clock::now() + kHangBound;
  int spent = 0;
  int heldBack = 0;
  while (std::chrono::steady_clock::now() < hang) {
    if (until && until()) return true;
    const bool running = engine.GetTransCount() != 0;
    if (!running && store.GetDownloadCountAll() == 0 && store.GetUploadCount() == 0) return true;
    // What the progress threads do once a second: the loops only look for
    // work while the counts say there is some.
    engine.refreshCounts();
    // A running task talks to the service in real time: moving the clock
    // past it would time it out however well it goes, the more so the
    // busier the machine. The clock moves on while no task runs (the loops
    // and the waits of failed transfers sleep on it), and now and then
    // while one does, for a task that waits on the clock itself or on an
    // answer stalled past its time-out. With no task running, only the
    // threads a move of the clock wakes need their turn: a fixed pump a
    // second made the waits of failed records most of a run's time. A call
    // still being answered (a stalled one runs on the server after the
    // client gave up on it) keeps the fixed pace: how far the clock gets
    // before it lands decides what it lands on.
    if (!running && unansweredCalls() == 0) {
      if (spent++ >= clockSeconds) return false;
      clock().advanceAndSettle(std::chrono::seconds(1), std::chrono::milliseconds(20));
      heldBack = 0;
      pumpMainThread();
      continue;
    }
    if (!running || ++heldBack >= kRunningPumpsPerSecond) {
      if (spent++ >= clockSeconds) return false;
      clock().advance(std::chrono::seconds(1));
      heldBack = 0;
    }
    // The download sources call back on the main thread.
    pumpMainThreadUntil([] { return false; }, std::chrono::milliseconds(20));
  }
  return false;
}

bool RandomSyncWorld::idle() {
  const MoveLists lists = m_->movelists();
  return TransPortDB::shareTransPortDB().GetDownloadCountAll() == 0 &&
         TransPortDB::shareTransPortDB().GetUploadCount() == 0 &&
         engine_->network().GetTransCount() == 0 && lists.renamelist.empty() &&
         lists.removelist.empty() && !m_->bInWork && !m_->bCompareHaveData &&
         synced(syncedLocalTree()) == synced(serverSide());
}

std::string RandomSyncWorld::engineState() {
  const MoveLists lists = m_->movelists();
  std::ostringstream out;
  out << "engine: " << TransPortDB::shareTransPortDB().GetDownloadCountAll() << " downloads and "
      << TransPortDB::shareTransPortDB().GetUploadCount() << " uploads unfinished, "
      << engine_->network().GetTransCount() << " running; " << lists.renamelist.size()
      << " renames and " << lists.removelist.size() << " moves waiting; comparison "
      << (m_->bInWork ? "at work" : "idle") << (m_->bCompareHaveData ? ", more feed to read" : "")
      << "; the trees "
      << (synced(syncedLocalTree()) == synced(serverSide()) ? "agree" : "differ") << "\n";
  return out.str();
}

void RandomSyncWorld::pumpAsWhileRunning(int& heldBack) {
  if (++heldBack >= kRunningPumpsPerSecond) {
    clock().advance(std::chrono::seconds(1));
    heldBack = 0;
  }
  pumpMainThreadUntil([] { return false; }, std::chrono::milliseconds(20));
}

size_t RandomSyncWorld::unansweredCalls() const {
  static const auto calls = [] {
    std::pair<std::vector<std::string>, std::vector<std::string>> lists{kApi, kStorage};
    for (const auto& [storage, path] : kMore) {
      (storage ? lists.second : lists.first).push_back(path);
    }
    return lists;
  }();
  return api_.unanswered(calls.first) + storage_->service().unanswered(calls.second);
}

void RandomSyncWorld::quiesce() {
  api_.clearFaults();
  storage_->service().clearFaults();
  // A call stalled past its time-out runs on the server a while after the
  // client gave up on it, in real time, however far the rounds below got
  // meanwhile: on a busy machine they were over before a late deletion
  // took a folder another member had just made, and the client was judged
  // before it could hear of that deletion.
  // The client goes on meanwhile as in any round: the download sources
  // call back on the main thread, and a transfer may wait on the clock.
  const auto stallsOver = std::chrono::steady_clock::now() + kStall * 20;
  int heldBack = 0;
  while (unansweredCalls() != 0) {
    if (std::chrono::steady_clock::now() > stallsOver) {
      ADD_FAILURE() << "calls were still unanswered long after the last stall:\n"
                    << engineState() << history();
      return;
    }
    pumpAsWhileRunning(heldBack);
  }
  // The pause after a full account, and the waits of failed transfers.
  clock().advance(std::chrono::seconds(601));
  const auto hang = std::chrono::steady_clock::now() + kHangBound;
  bool settled = false;
  for (int round = 0; round < kSettleRounds && !settled; ++round) {
    pass();
    settle();
    settled = idle();
    if (std::chrono::steady_clock::now() > hang) break;
  }
  if (!settled) {
    ADD_FAILURE() << "the client did not settle within " << kSettleRounds
                  << " rounds once the faults ended:\n"
                  << engineState() << history();
    return;
  }
  // The engine remembers its own writes for half a minute and until a
  // commit: past that, and one more round for what it still had to say.
  clock().advance(std::chrono::seconds(CopyList::kKeepSeconds));
  pass();
  settle();
  if (!idle()) {
    ADD_FAILURE() << "a last round stirred the client again:\n" << engineState() << history();
  }
}

void RandomSyncWorld::settleWithLastingFault() {
  // Every call the client makes in this run, the rare ones and the
  // library list's too.
  static const std::vector<std::pair<bool, std::string>> kCalls{
      {false, "/1/file/compare"},     {false, "/2/file/create_file"},
      {false, "/2/file/create_folder"}, {false, "/1/file/del"},
      {false, "/1/file/rename"},      {false, "/1/file/move"},
      {false, "/1/file/get_url_by_filehash"}, {false, "/2/file/info"},
      {false, "/1/account/ent"},      {false, "/1/account/mount"},
      {true, "/upload_init"},         {true, "/upload_part"},
      {true, "/upload_finish"},       {true, "/upload_req"},
      {true, "/upload_abort"},        {true, "/upload_checksum_result"},
      {true, "/download"},            {true, "/download_checksum"}};
  const auto draw = [this](size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(lasting_);
  };
  const auto& [storage, path] = kCalls[draw(kCalls.size())];
  api_.clearFaults();
  storage_->service().clearFaults();
  FakeService& service = storage ? storage_->service() : api_;
  std::string what;
  // A failed record keeps the code and text the server answered, or the
  // upload session's own code once its retries are spent: a bare status,
  // or a web call left with no answer, leaves it neither.
  bool silent = !storage;
  // An upload session whose server gives no answer while the link is up
  // moves on to the next server at once; with none left, the record keeps
  // that attempt's empty outcome.
  const bool sessionStart = path == "/upload_init";
  // A piece whose connection goes after a 200 head counts as sent; the
  // finish that follows is refused as incomplete, which records nothing.
  const bool piece = path == "/upload_part";
  switch (draw(4)) {
    case 0:
      service.fail(path, FakeFault::drop());
      what = "dropped";
      silent |= sessionStart || piece;
      break;
    case 1:
      service.fail(path, FakeFault::dropAfterAnswer());
      what = "answer lost";
      silent |= sessionStart;
      break;
    case 2:
      service.fail(path, FakeFault::bareStatus(500));
      what = "500";
      silent = true;
      break;
    default:
      if (path == "/2/file/create_file") {
        service.fail(path, FakeFault::errorCode(kSpaceFull, 400, "space is full"));
        what = "the account is full";
      } else {
        service.fail(path, FakeFault::bareStatus(503));
        what = "503";
        silent = true;
      }
      break;
  }
  const std::string fault = path + " " + what;
  log_.emplace_back(step_, "fault to the end: " + fault);
  const auto hang = std::chrono::steady_clock::now() + kHangBound;
  for (int round = 0; round < kLastingRounds; ++round) {
    pass();
    // Failed records wait a minute before they are tried again.
    runTransfers(kLastingRoundSeconds);
    if (std::chrono::steady_clock::now() > hang) {
      ADD_FAILURE() << "the client hung with " << fault << " failing:\n"
                    << engineState() << history();
      return;
    }
  }
  checkGaveUpCleanly(fault, silent);
  log_.emplace_back(step_, "the fault to the end is lifted");
}

void RandomSyncWorld::checkGaveUpCleanly(const std::string& fault, bool silent) {
  std::ostringstream out;
  // The transfers under way end: a failing call ends its task.
  transfer::Network& engine = engine_->network();
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int heldBack = 0;
  while (engine.GetTransCount() != 0 && std::chrono::steady_clock::now() < bound) {
    engine.refreshCounts();
    // A task caught between two attempts of its failing call pauses on the
    // clock: held still, it would look like a task that never ends.
    pumpAsWhileRunning(heldBack);
  }
  if (engine.GetTransCount() != 0) {
    out << "  " << engine.GetTransCount() << " transfers still running a minute on\n";
  }
  // What did not get through is marked failed with the reason (a code,
  // a text or both), or waits for its next try: put off after a failed
  // call, or back from failed for another round.
  auto& store = TransPortDB::shareTransPortDB();
  const auto records = [&](const char* kind, const std::vector<TransportItem>& list) {
    for (const auto& record : list) {
      if (record.nStatus == kTransFinished || record.nStatus == kTransWaiting) continue;
      if (record.nStatus == kTransFailed &&
          (silent || record.nError != 0 || !record.strError.empty())) {
        continue;
      }
      out << "  " << kind << " record " << record.strWebpath << " -> " << record.strFullpath
          << ": status " << record.nStatus << ", error " << record.nError << " '"
          << record.strError << "'\n";
    }
  };
  if (engine.GetTransCount() == 0) {
    records("download", store.Get_AllDownload(0, 100000));
    records("upload", store.Get_AllUpload(0, 100000));
  }
  // Nothing half-written under a final name, on either side.
  const Tree localSide = syncedLocalTree();
  const Tree serverSide = this->serverSide();
  for (const Tree* side : {&localSide, &serverSide}) {
    for (const auto& [path, item] : *side) {
      if (!item.dir && !written_.contains(item.filehash)) {
        out << "  " << (side == &localSide ? "local " : "server ") << path
            << " holds content nobody wrote\n";
      }
    }
  }
  if (!out.str().empty()) {
    ADD_FAILURE() << "with " << fault << " failing to the end, the client did not give up cleanly:\n"
                  << out.str() << engineState() << history();
  }
}

// --- Checks ------------------------------------------------------------------------------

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

std::string RandomSyncWorld::lineage(const std::string& hash) const {
  std::string out;
  for (std::string at = hash; !at.empty();) {
    const auto wrote = written_.find(at);
    out += "\n    " + at.substr(0, 8) + " " + (wrote == written_.end() ? "?" : wrote->second);
    const auto before = replaced_.find(at);
    at = before == replaced_.end() ? "" : before->second;
  }
  return out;
}

std::string RandomSyncWorld::whyMayBeGone(const std::string& hash,
                                          const std::set<std::string>& live) const {
  const std::set<std::string> mine = ancestors(hash);
  for (const auto& each : mine) {
    if (deletedByUser_.contains(each)) return "a user deleted its file";
  }
  std::set<std::string> coveredLate;
  {
    std::lock_guard guard(lateDeletions_->mutex);
    for (const auto& [path, content] : lateDeletions_->covered) {
      coveredLate.insert({content, contentKey(path, content)});
    }
    for (const auto& [path, content] : lateDeletions_->taken) {
      if (content == hash || contentKey(path, content) == hash) {
        return "a deletion the client sent ran on the server after the client stopped waiting "
               "for it, and took it at " + path;
      }
    }
    for (const auto& [path, content] : lateDeletions_->covered) {
      if (content == hash || contentKey(path, content) == hash) {
        return "a new file's creation the client sent ran on the server after the client "
               "stopped waiting for it, and went over it at " + path;
      }
    }
  }
  // Put back from the recycle bin while this side's edit of it was on its
  // way: the edit goes over the restored item.
  if (const auto placed = events_.find(hash); placed != events_.end()) {
    for (const auto& event : placed->second) {
      if (!event.restored) continue;
      for (const auto& [edit, before] : replaced_) {
        if (before == hash && concurrent(events_.at(edit).front().step, event.step)) {
          return "restored as an edit of it was on its way";
        }
      }
    }
  }
  // Written in a folder the other side deleted, not after the deletion was
  // seen here: the deletion reaches the server's folder with whatever it
  // holds by then.
  if (const auto at = writtenAt_.find(hash); at != writtenAt_.end()) {
    const int wrote = events_.at(hash).front().step;
    for (const auto& [side, step, folder] : deletedFolders_) {
      if (side == at->second.first || (step < wrote && !concurrent(step, wrote))) continue;
      // The folder under the names this side gave it meanwhile, too.
      std::set<std::string> names{folder};
      for (bool grew = true; grew;) {
        grew = false;
        for (const auto& move : folderMoves_) {
          if (move.side == side || !concurrent(move.step, step)) continue;
          for (const auto& name : std::set<std::string>(names)) {
            if (!isUnder(name, move.from)) continue;
            const std::string moved = move.to + name.substr(move.from.size());
            if (possible(moved)) grew |= names.insert(moved).second;
          }
        }
      }
      for (const auto& name : names) {
        if (isUnder(at->second.second, name)) {
          return "its folder " + name + " was deleted on the other side";
        }
      }
    }
  }
  const auto isLive = [&live](const std::string& key) {
    return live.contains(key.starts_with("empty@") ? emptyHash() : key);
  };
  if (const auto before = replaced_.find(hash);
      before != replaced_.end() && isLive(before->second) &&
      mayOutliveEdit(before->second, hash)) {
    return "the local side won while its upload was pending";
  }
  // Edited on both sides: either edit may win, and the other lives on in
  // the server's versions (or the Trash). The winner is still there, or a
  // user took it back since. A version that was coming down as the file was
  // edited here never wins over that edit: the download is not placed, and
  // the edit goes up over it.
  const auto editedAgainst = [this, &mine](const std::string& other) {
    return std::ranges::any_of(mine, [&](const std::string& each) {
      const auto against = editedAgainst_.find(each);
      return against != editedAgainst_.end() && against->second.contains(other);
    });
  };
  for (const auto& entry : written_) {
    const std::string& other = entry.first;
    // A winner a user deleted since, or one a creation the service ran late
    // went over, counts as much as one still there: the deletion or the
    // creation went over the winning edit, not over this one.
    if (other == hash || (!isLive(other) && mustSurvive_.contains(other) &&
                          !deletedByUser_.contains(other) && !coveredLate.contains(other))) {
      continue;
    }
    const std::set<std::string> theirs = ancestors(other);
    if (theirs.contains(hash) || mine.contains(other) || editedAgainst(other)) continue;
    // Edits of two copies of one content are edits of two items.
    bool shared = false;
    bool apart = false;
    for (const auto& each : mine) {
      if (!theirs.contains(each)) continue;
      shared = true;
      apart |= copiedApart(each, hash, other);
    }
    if (shared && !apart) return "edited on both sides, " + other.substr(0, 8) + " won";
  }
  return "";
}

void RandomSyncWorld::noteLateMoves() {
  std::vector<std::pair<std::string, std::string>> moved;
  {
    std::lock_guard guard(lateDeletions_->mutex);
    moved.swap(lateDeletions_->moved);
  }
  for (const auto& [from, to] : moved) {
    log_.emplace_back(step_, "the server ran a stalled move late: " + from + " -> " + to);
    notePlacement(Side::kServer, from, to, Tree{});
  }
}

// The client may well have sent the content elsewhere meanwhile (the
// server renamed the file before the retry) and the server then holds it
// twice, at both names: it did what it was asked, late.
void RandomSyncWorld::noteLateCreations() {
  const auto landedLate = [this](const std::string& relative, const std::string& hash) {
    const auto placed = events_.find(contentKey(relative, hash));
    if (placed == events_.end()) return;
    Event event{Side::kServer, step_, false, relative};
    event.copy = true;
    placed->second.push_back(event);
  };
  const auto created = [](const FakeCall& call) {
    return std::pair{call.param("fullpath").value_or(""), call.param("filehash").value_or("")};
  };
  // Where a late create's content stands on the server now: the server
  // keeps the spelling of a file it holds (a create sent before a new
  // letter case of the name reached it lands in the file as now spelled),
  // and a rename or move there since, of the file or a folder above, took
  // the content along. A retry that went through while the first create
  // still hung made the first entry at the asked path; the late run, after
  // that file was moved away, put the content back there, so the last
  // creation at the asked path is the one to follow.
  const auto standsNow = [this](const std::string& webpath, const std::string& hash) {
    const std::string asked = FakeLibraryTree::normalize(webpath);
    std::string landed = asked;
    bool placed = false;
    for (const FakeChange& change : tree().changes()) {
      const std::string from = FakeLibraryTree::normalize(change.entry.fullpath);
      if (change.cmd == 1 && !change.entry.dir && change.entry.filehash == hash &&
          (fold(from) == fold(landed) || fold(from) == fold(asked))) {
        landed = from;
        placed = true;
      } else if (placed && change.cmd == 0 && !change.fullpathTo.empty()) {
        const std::string to = FakeLibraryTree::normalize(change.fullpathTo);
        if (fold(from) == fold(landed)) {
          landed = to;
        } else if (fold(landed).starts_with(fold(from) + "/")) {
          landed = to + landed.substr(from.size());
        }
      }
    }
    return landed;
  };
  for (const FakeCall& call : api_.delayedCalls()) {
    if (call.path != "/2/file/create_file") continue;
    const auto [webpath, hash] = created(call);
    if (webpath.empty() || hash.empty() || hash == emptyHash()) continue;
    landedLate(relativeOf(standsNow(webpath, hash)), hash);
  }
  // The same from a stalled upload_init: had the content reached the server
  // meanwhile (sent again at the file's new name), the late call finished
  // the create the client gave up on, at the path it asked, with no byte
  // sent. Which create it finished the call does not name: any that sent
  // the content and whose file holds it now.
  for (const FakeCall& init : storage_->service().delayedCalls()) {
    if (init.path != "/upload_init") continue;
    const std::string hash = init.header("x-nb-upload-filehash").value_or("");
    if (hash.empty() || hash == emptyHash()) continue;
    for (const FakeCall& call : api_.callsTo("/2/file/create_file")) {
      const auto [webpath, sent] = created(call);
      if (webpath.empty() || sent != hash) continue;
      const std::string landed = standsNow(webpath, hash);
      if (const auto entry = tree().find(landed); entry && entry->filehash == hash) {
        landedLate(relativeOf(landed), hash);
      }
    }
  }
  // Sent into a folder another member moved away meanwhile, before the
  // client read of the move: the server made the folder's old path again
  // to hold the file, and the engine keeps it where the server put it (or,
  // had it followed the move already, sends it again at the new place).
  std::vector<std::pair<std::string, int>> movedAway;  // old path, step
  for (const FakeChange& change : tree().changes()) {
    const FakeEntry& entry = change.entry;
    if (change.cmd == 0 && entry.dir && !change.fullpathTo.empty()) {
      const std::string from = relativeOf(entry.fullpath);
      const std::string to = relativeOf(change.fullpathTo);
      for (const auto& move : folderMoves_) {
        if (move.side == Side::kServer && move.from == from && move.to == to) {
          movedAway.emplace_back(from, move.step);
        }
      }
      continue;
    }
    if (change.cmd != 1 || entry.dir || entry.lastMemberId != user_.memberId) continue;
    const std::string relative = relativeOf(entry.fullpath);
    const auto placed = events_.find(contentKey(relative, entry.filehash));
    if (placed == events_.end()) continue;
    const int wrote = placed->second.front().step;
    for (const auto& [folder, step] : movedAway) {
      if (relative != folder && isUnder(relative, folder) && wrote <= step &&
          concurrent(wrote, step)) {
        landedLate(relative, entry.filehash);
        break;
      }
    }
  }
  // The same for a file: an edit waiting to go up, carried here to the name
  // another member's rename gave its item, was sent there as that member
  // moved the item on, before the client read of the move. The server
  // made a new file at the name the item had left, and the engine keeps
  // the edit there while the moved item comes down at its new place.
  const std::vector<FakeChange>& changes = tree().changes();
  for (std::size_t made = 0; made < changes.size(); ++made) {
    const FakeEntry& entry = changes[made].entry;
    if (changes[made].cmd != 1 || entry.dir || entry.lastMemberId != user_.memberId) continue;
    const std::string relative = relativeOf(entry.fullpath);
    const std::string key = contentKey(relative, entry.filehash);
    const auto placed = events_.find(key);
    if (placed == events_.end() || placed->second.front().side != Side::kLocal) continue;
    const int wrote = placed->second.front().step;
    // The latest change at the name before ours: the item moving away.
    std::size_t left = made;
    for (std::size_t before = made; before-- > 0;) {
      const FakeChange& change = changes[before];
      if (fold(change.entry.fullpath) == fold(entry.fullpath) ||
          fold(change.fullpathTo) == fold(entry.fullpath)) {
        left = before;
        break;
      }
    }
    if (left == made) continue;
    const FakeChange& away = changes[left];
    if (away.cmd != 0 || away.fullpathTo.empty() || away.entry.dir ||
        away.entry.lastMemberId == user_.memberId ||
        fold(away.entry.fullpath) != fold(entry.fullpath) ||
        fold(away.fullpathTo) == fold(entry.fullpath)) {
      continue;
    }
    // That move is one of the edited item's, made while the edit waited.
    bool ofTheItem = false;
    for (const auto& each : itemHistory(key)) {
      const auto found = events_.find(each);
      if (found == events_.end()) continue;
      for (const Event& event : found->second) {
        ofTheItem |= event.side == Side::kServer && !event.copy &&
                     fold(event.from) == fold(relative) &&
                     fold(event.path) == fold(relativeOf(away.fullpathTo)) &&
                     wrote <= event.step && concurrent(wrote, event.step);
      }
    }
    if (ofTheItem) landedLate(relative, entry.filehash);
  }
  // An upload the client dropped (the file was written again, or renamed
  // and sent at its new name) while its finish was on the way: the server
  // had taken the content at the upload's path before the abort came.
  const auto finished = storage_->finishedSessions();
  std::set<std::string> dropped;
  for (const FakeCall& call : storage_->service().callsTo("/upload_abort")) {
    const auto found = finished.find(call.header("x-nb-upload-session").value_or(""));
    if (found != finished.end()) dropped.insert(found->second);
  }
  for (const FakeCall& call : api_.callsTo("/2/file/create_file")) {
    const auto [webpath, hash] = created(call);
    if (!dropped.contains(hash)) continue;
    // Where the server holds it, in its own spelling of the name.
    const auto entry = tree().find(webpath);
    if (entry && !entry->dir && entry->filehash == hash) {
      landedLate(relativeOf(entry->fullpath), hash);
    }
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
  const std::set<std::string> held = tree().heldContent();
  const std::set<std::string> trashed = localTrashContent();
  for (const auto& hash : mustSurvive_) {
    // The backup link has a judge of its own; nothing moves in or out of it.
    if (const auto first = writtenAt_.find(hash); backupLink_ && first != writtenAt_.end() &&
                                                  inSecondLink(first->second.second) &&
                                                  !leftBackup_.contains(hash)) {
      continue;
    }
    const auto wrote = written_.find(hash);
    const std::string written = wrote == written_.end() ? "?" : wrote->second;
    const std::set<std::string> allowed = allowedPaths(hash);
    if (live.contains(hash)) {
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
    const bool kept = held.contains(hash) || trashed.contains(hash);
    std::string why = kept ? whyMayBeGone(hash, live) : "";
    if (why.empty() && held.contains(hash)) why = wonAtSamePlace(hash, live);
    if (!why.empty()) continue;
    ADD_FAILURE() << "content lost: " << hash.substr(0, 8) << " written at " << written
                  << (held.contains(hash)      ? ", kept only in the recycle bin or old versions"
                      : trashed.contains(hash) ? ", kept only in the local Trash"
                                               : ", kept nowhere")
                  << "; the operations allow it at " << listed(allowed) << "; its writes:"
                  << lineage(hash) << "\n  the operations on it:" << operationsOn(hash) << "\n"
                  << history();
  }
}

std::set<std::string> RandomSyncWorld::ancestors(const std::string& hash) const {
  std::set<std::string> chain;
  for (std::string at = hash; !at.empty() && chain.insert(at).second;) {
    const auto before = replaced_.find(at);
    at = before == replaced_.end() ? "" : before->second;
  }
  return chain;
}

std::set<std::string> RandomSyncWorld::itemHistory(const std::string& hash) const {
  const std::set<std::string> mine = ancestors(hash);
  std::set<std::string> contents;
  for (const auto& each : mine) {
    contents.insert(each);
    if (const auto over = madeAgainOver_.find(each); over != madeAgainOver_.end()) {
      const auto before = ancestors(over->second);
      contents.insert(before.begin(), before.end());
    }
    if (const auto met = metServerItems_.find(each); met != metServerItems_.end()) {
      for (const auto& item : met->second) {
        const auto before = ancestors(item);
        contents.insert(before.begin(), before.end());
      }
    }
    // The other side's edit of the same version, made while this one was
    // on its way, is the same item: whichever edit wins, it is where the
    // other side moved that item meanwhile.
    const auto parent = replaced_.find(each);
    const auto side = writtenAt_.find(each);
    if (parent == replaced_.end() || parent->second.empty() || side == writtenAt_.end()) continue;
    for (const auto& [other, before] : replaced_) {
      if (before != parent->second || mine.contains(other)) continue;
      const auto otherSide = writtenAt_.find(other);
      if (otherSide == writtenAt_.end() || otherSide->second.first == side->second.first) continue;
      if (!concurrent(events_.at(other).front().step, events_.at(each).front().step)) continue;
      if (copiedApart(parent->second, each, other)) continue;
      // So are that side's further edits of it made while this one was
      // still on its way: the item is the same one whatever it holds.
      std::vector<std::string> pending{other};
      std::set<std::string> seen;
      while (!pending.empty()) {
        const std::string at = pending.back();
        pending.pop_back();
        if (!seen.insert(at).second) continue;
        contents.insert(at);
        for (const auto& [next, built] : replaced_) {
          const auto nextSide = writtenAt_.find(next);
          if (built == at && nextSide != writtenAt_.end() &&
              nextSide->second.first == otherSide->second.first &&
              concurrent(events_.at(next).front().step, events_.at(each).front().step)) {
            pending.push_back(next);
          }
        }
      }
    }
  }
  return contents;
}

std::set<std::string> RandomSyncWorld::placesHeld(const std::string& hash) const {
  std::set<std::string> paths;
  for (const auto& each : itemHistory(hash)) {
    const auto found = events_.find(each);
    if (found == events_.end()) continue;
    for (const auto& event : found->second) {
      if (!event.deleted) paths.insert(event.path);
    }
  }
  // A folder renamed or moved on either side takes along what it holds,
  // there or on the other side once the two meet.
  for (bool grew = true; grew;) {
    grew = false;
    const std::set<std::string> before = paths;
    for (const auto& move : folderMoves_) {
      for (const auto& path : before) {
        if (path.size() <= move.from.size() || !isUnder(path, move.from)) continue;
        const std::string moved = move.to + path.substr(move.from.size());
        if (possible(moved)) grew |= paths.insert(moved).second;
      }
    }
  }
  return paths;
}

std::set<std::string> RandomSyncWorld::allowedPaths(const std::string& hash) const {
  // Where users put the content, or what it built on, and no later
  // placement made after seeing that one took it elsewhere: of two made on
  // different sides without a settled moment between them, either may win.
  struct Placed {
    std::string path;
    int step = 0;
    Side side;
    bool restored = false;
    std::string from;
    int movedAt = -1;  // the step of the folder move that put it here
    bool copy = false;
    // Placed by the user here and carried since by folder moves alone: a
    // move on the server that took the file itself would have placed it.
    bool unsent = false;
    std::string content;  // what the file held when placed there
    bool besideOnly = false;  // a conflict copy named after the file at `path`
    // Put there by an operation itself, not where the engine is yet to
    // take it: the item stood at `path` at `step`.
    bool stood = false;
  };
  // What the content built on was moved after the write was seen: that
  // moved the other branch, not this one.
  const auto own = events_.find(hash);
  const int wroteAt = own == events_.end() ? 0 : own->second.front().step;
  // A file made here at the name another one was renamed away from is that
  // item to the server, but here it is another file: where the user moves
  // the first one on here afterwards says nothing of it.
  const std::set<std::string> mine = ancestors(hash);
  std::map<std::string, int> otherFileSince;  // content -> step the file was made over it
  for (const auto& each : mine) {
    const auto over = madeAgainOver_.find(each);
    if (over == madeAgainOver_.end()) continue;
    for (const auto& before : ancestors(over->second)) {
      if (!mine.contains(before)) otherFileSince[before] = events_.at(each).front().step;
    }
  }
  std::vector<Placed> placed;
  bool split = false;
  for (const auto& each : itemHistory(hash)) {
    const auto found = events_.find(each);
    if (found == events_.end()) continue;
    // Where copies of the content stand: a later rename or move from there
    // takes that copy along, not the item the copy was made of.
    std::set<std::string> copies;
    // The places of the copy the content was written into, when it is an
    // edit made where a copy stood: that copy's moves are the edited item's.
    std::set<std::string> writtenCopy;
    if (const auto at = writtenAt_.find(hash); at != writtenAt_.end() && each != hash) {
      writtenCopy.insert(fold(at->second.second));
    }
    const auto other = otherFileSince.find(each);
    for (const auto& event : found->second) {
      const bool ofCopy =
          event.copy || (!event.from.empty() && copies.contains(fold(event.from)));
      if (ofCopy && !event.deleted) copies.insert(fold(event.path));
      const bool ofWrittenCopy =
          ofCopy && !event.deleted &&
          (writtenCopy.contains(fold(event.path)) ||
           (!event.from.empty() && writtenCopy.contains(fold(event.from))));
      if (ofWrittenCopy) writtenCopy.insert(fold(event.path));
      // A copy of what the content built on is another item all the same:
      // its later moves leave this one where it is.
      split |= event.copy;
      // A copy holds the content it was made of, not later edits of the
      // item it was copied from.
      if (event.deleted || (each != hash && ofCopy && !ofWrittenCopy) ||
          (each != hash && event.step > wroteAt && !concurrent(event.step, wroteAt)) ||
          (other != otherFileSince.end() && event.side == Side::kLocal &&
           event.step > other->second)) {
        continue;
      }
      placed.push_back({event.path, event.step, event.side, event.restored, event.from, -1,
                        event.copy, event.side == Side::kLocal, each, event.besideOnly, true});
      // A move of the item copied leaves the copy where it is, and the
      // other way round.
      split |= event.split || event.copy || event.apart;
    }
  }
  // Another member's copy made at a name found nothing there on either
  // side: what was placed at that name before had gone on by then (a move
  // of its folder the server saw first took it along).
  const auto copiedOver = [&](const std::string& path, int since, int until) {
    return std::any_of(serverCopies_.begin(), serverCopies_.end(), [&](const auto& copy) {
      return copy.first > since && copy.first <= until && fold(copy.second) == fold(path);
    });
  };
  // From a restore on, the item restored stands beside any copy the other
  // side kept meanwhile (one it moved as the deletion was on its way, say):
  // a later placement takes only the copy it moved from or wrote over.
  int firstRestore = -1;
  for (const auto& one : placed) {
    if (one.restored && (firstRestore < 0 || one.step < firstRestore)) firstRestore = one.step;
  }
  std::vector<Placed> current;
  for (const auto& one : placed) {
    // Once split, a move of one copy leaves the other where it is, and so
    // does an edit of the other copy at its own place. A restore is such a
    // copy of its own: the item restored was deleted (a move across links
    // here is a deletion and a new item there), so what later becomes of
    // the item elsewhere leaves the restored one where it came back.
    const bool superseded = std::any_of(placed.begin(), placed.end(), [&](const Placed& later) {
      const bool apart =
          split || one.restored || (firstRestore >= 0 && firstRestore < later.step);
      // Another member's move into a folder the user moved away or
      // deleted here before the server had that move finds no folder at
      // the local destination: the local item stays where it was (the rows
      // move all the same) and goes up from there again, rather than bring
      // back a folder the user deleted.
      const bool leftHere = later.side == Side::kServer && later.from == one.path &&
                            (folderMovedAwayHere(parentOf(later.path), one.path, later.step) ||
                             folderDeletedHere(parentOf(later.path), later.step));
      // What the user wrote or moved here stands in a local file of its
      // own: a later local rename or edit of another file, holding other
      // content, leaves it where it is, though the judge takes both for one
      // item (another member's edit of the version it built on, which the
      // engine kept apart when its own rename met that member's move, or
      // when the user's edit met that member's rename). An edit built on
      // this content is of this file, wherever a folder move took it. So is
      // a later move here of a file holding a version this content built
      // on: the file the user wrote this content into no longer holds that
      // version, so the one moved is another (the edit went up at the old
      // name as a new item, having reached the server before the client
      // read of another member's move of the item it edited).
      const bool otherFileHere =
          one.side == Side::kLocal && later.side == Side::kLocal && one.content == hash &&
          !later.content.empty() &&
          (later.from.empty()
               ? !mine.contains(later.content) && fold(later.path) != fold(one.path) &&
                     !ancestors(later.content).contains(hash)
               : later.content != hash && fold(later.from) != fold(one.path));
      // The conflict copy keeps the name it was given: renaming the file it
      // was named after (once the edit went up there again after another
      // member's deletion, say) takes that file alone.
      const bool keptBeside = one.besideOnly && !later.from.empty();
      // A rename or edit at the name after such a copy came there is the
      // copy's: the item placed there before is elsewhere by then.
      const bool copyThere = copiedOver(one.path, one.step, later.step);
      return later.step > one.step && !later.restored && !later.copy && !leftHere &&
             !otherFileHere && !keptBeside &&
             (later.side == one.side || !concurrent(one.step, later.step)) &&
             (!apart || (!copyThere && (later.from.empty() ? fold(later.path) == fold(one.path)
                                                           : later.from == one.path)));
    });
    if (!superseded) current.push_back(one);
  }
  // A move here that met another member's new letter case of the same
  // item: the server finds the item by its old spelling and moves it
  // keeping its own, and the row, with the local item, takes the server's
  // spelling. Both operations are kept: the new place with the new case.
  // The new letter case stands after another member's edit made at it
  // since: the edit leaves the name as the case rename made it.
  std::vector<Placed> spellings = current;
  for (const Placed& renamed : placed) {
    if (renamed.side != Side::kServer || renamed.from.empty()) continue;
    const bool editedThereSince =
        std::any_of(current.begin(), current.end(), [&](const Placed& edit) {
          return edit.side == Side::kServer && edit.from.empty() && edit.step > renamed.step &&
                 edit.path == renamed.path;
        });
    if (editedThereSince) spellings.push_back(renamed);
  }
  std::vector<Placed> respelled;
  for (const Placed& standing : current) {
    // So for the user's later edit of the file they moved: it lands in
    // that file, which takes the server's spelling all the same.
    const Placed* last = nullptr;
    if (standing.side == Side::kLocal && standing.from.empty()) {
      for (const Placed& before : placed) {
        if (before.side == Side::kLocal && before.step < standing.step &&
            (last == nullptr || before.step > last->step)) {
          last = &before;
        }
      }
    }
    const Placed& moved =
        last != nullptr && !last->from.empty() && last->path == standing.path ? *last : standing;
    // A move across links is a new item there, sent as the user spelled it.
    if (moved.side != Side::kLocal || moved.from.empty() ||
        nameOf(moved.path) != nameOf(moved.from) ||
        inSecondLink(moved.path) != inSecondLink(moved.from)) {
      continue;
    }
    for (const Placed& spelled : spellings) {
      if (spelled.side != Side::kServer || fold(spelled.from) != fold(moved.from) ||
          fold(spelled.path) != fold(spelled.from) || spelled.path == spelled.from ||
          !concurrent(moved.step, spelled.step)) {
        continue;
      }
      respelled.push_back({join(parentOf(moved.path), nameOf(spelled.path)),
                           std::max(standing.step, spelled.step), Side::kLocal, false,
                           moved.from});
    }
  }
  current.insert(current.end(), respelled.begin(), respelled.end());
  // The other member's move onto a name a local file that never reached the
  // server took meanwhile: that file stands where the item would go, so the
  // local item cannot follow the move. Its row goes to the new place all
  // the same, and the item left at the old one goes up there again as new.
  // A later move of the item on the server, from that name on, carries the
  // local file there (its row now), not the item left behind: the move it
  // could not follow counts though a later one superseded it.
  std::vector<Placed> leftBehind;
  const std::set<std::string> sameItem = itemHistory(hash);
  for (const Placed& moved : placed) {
    if (moved.side != Side::kServer || moved.from.empty()) continue;
    for (const auto& [key, met] : metServerItems_) {
      const auto at = writtenAt_.find(key);
      if (at == writtenAt_.end()) continue;
      const auto wrote = events_.find(key);
      const int wroteThere = wrote == events_.end() ? moved.step : wrote->second.front().step;
      const std::string target = underLocalRenames(moved.path, moved.step, wroteThere);
      if (fold(at->second.second) != fold(target)) continue;
      if (std::none_of(met.begin(), met.end(),
                       [&](const std::string& item) { return sameItem.contains(item); })) {
        continue;
      }
      leftBehind.push_back({moved.from, moved.step, Side::kLocal, false, {}});
    }
  }
  // So for a file of another item the user renamed onto that name: until
  // its rename reaches the server, its row stays at the old name, and at
  // the new one it is a file with no row, as a new one is. A later move on
  // the server from that name takes the renamed file along, not this item,
  // which stays where the move it could not follow found it.
  for (const Placed& moved : placed) {
    if (moved.side != Side::kServer || moved.from.empty()) continue;
    const bool renamedOnto = std::any_of(events_.begin(), events_.end(), [&](const auto& other) {
      return !sameItem.contains(other.first) &&
             std::any_of(other.second.begin(), other.second.end(), [&](const Event& event) {
               return event.side == Side::kLocal && !event.deleted && !event.copy &&
                      !event.from.empty() && fold(event.path) == fold(moved.path) &&
                      concurrent(event.step, moved.step);
             });
    });
    if (renamedOnto) leftBehind.push_back({moved.from, moved.step, Side::kLocal, false, {}});
  }
  // So for a file made here, never sent, in a folder the server renamed
  // unseen: following the rename carries the file to the server's name for
  // the folder, where the move into that folder finds it.
  for (const Placed& moved : placed) {
    if (moved.side != Side::kServer || moved.from.empty()) continue;
    const bool carriedOnto = std::any_of(writtenAt_.begin(), writtenAt_.end(), [&](const auto& at) {
      if (sameItem.contains(at.first) || at.second.first != Side::kLocal) return false;
      const std::set<std::string> chain = ancestors(at.first);
      return std::all_of(chain.begin(), chain.end(), [&](const std::string& each) {
               const auto wrote = writtenAt_.find(each);
               const auto made = events_.find(each);
               return wrote != writtenAt_.end() && wrote->second.first == Side::kLocal &&
                      made != events_.end() && concurrent(made->second.front().step, moved.step);
             }) &&
             fold(underServerRenames(at.second.second, events_.at(at.first).front().step,
                                     moved.step)) == fold(moved.path);
    });
    if (carriedOnto) leftBehind.push_back({moved.from, moved.step, Side::kLocal, false, {}});
  }
  current.insert(current.end(), leftBehind.begin(), leftBehind.end());
  // A rename names only a path: one the user made here away from a name
  // where another member meanwhile put another item reaches the server as
  // a rename of that item, which goes to the user's new name.
  std::vector<Placed> renamedByPath;
  for (const Placed& put : current) {
    if (put.side != Side::kServer) continue;
    for (const auto& [content, itsEvents] : events_) {
      if (sameItem.contains(content)) continue;
      for (const auto& event : itsEvents) {
        if (event.side == Side::kLocal && !event.deleted && !event.copy && !event.from.empty() &&
            fold(event.from) == fold(put.path) && concurrent(event.step, put.step)) {
          renamedByPath.push_back(
              {event.path, std::max(event.step, put.step), Side::kLocal, false, put.path});
        }
      }
    }
  }
  current.insert(current.end(), renamedByPath.begin(), renamedByPath.end());
  // A local edit the server did not have yet when it renamed or moved the
  // file the edit built on goes along: applying that move here moves the
  // local file, unsent edit and all, which then goes up at the new place.
  // Later placements of other branches of the item say nothing about it.
  const auto base = replaced_.find(hash);
  const auto author = writtenAt_.find(hash);
  if (base != replaced_.end() && author != writtenAt_.end() &&
      author->second.first == Side::kLocal) {
    const auto moved = events_.find(base->second);
    const Event* last = nullptr;
    if (moved != events_.end()) {
      for (const auto& event : moved->second) {
        if (event.side == Side::kServer && !event.deleted && !event.from.empty() &&
            concurrent(event.step, wroteAt)) {
          // Moves are applied here one at a time, and one whose local
          // destination is taken leaves the local item where the move
          // before it had put it (the rows move all the same), so the
          // edit goes up from there.
          if (last && localItemPutAt(event.path, event.step, hash)) {
            current.push_back({last->path, last->step, last->side, false, last->from});
          }
          last = &event;
        }
      }
    }
    // So does one made over a copy here still waiting for the server's
    // version of the file: that version is the item the server renamed or
    // moved, while the edit built on the older content the copy held.
    if (const auto raced = editedAgainst_.find(hash); raced != editedAgainst_.end()) {
      for (const auto& coming : raced->second) {
        const auto itsMoves = events_.find(coming);
        if (itsMoves == events_.end()) continue;
        for (const auto& event : itsMoves->second) {
          if (event.side == Side::kServer && !event.deleted && !event.copy &&
              !event.from.empty() && concurrent(event.step, wroteAt) &&
              (!last || event.step >= last->step)) {
            last = &event;
          }
        }
      }
    }
    if (last) current.push_back({last->path, last->step, last->side, false, last->from});
  }
  // So does a file renamed or moved here, as its last step, onto the name
  // of one the user deleted here before that reached the server: the
  // watcher tells the two as one rename over that file, which the engine
  // takes for an edit of it, as it takes a file written there. The other
  // member's moves of that file, unseen then, carry the renamed one along.
  if (own != events_.end()) {
    const std::vector<Event>& ownEvents = own->second;
    for (auto put = ownEvents.begin(); put != ownEvents.end(); ++put) {
      if (put->side != Side::kLocal || put->deleted || put->copy || put->from.empty() ||
          std::any_of(put + 1, ownEvents.end(),
                      [](const Event& later) { return later.side == Side::kLocal; })) {
        continue;
      }
      for (const auto& [other, itsEvents] : events_) {
        if (sameItem.contains(other)) continue;
        const bool deletedThere =
            std::any_of(itsEvents.begin(), itsEvents.end(), [&](const Event& event) {
              return event.side == Side::kLocal && event.deleted &&
                     fold(event.path) == fold(put->path) && event.step <= put->step &&
                     concurrent(event.step, put->step);
            });
        if (!deletedThere) continue;
        std::string at = put->path;
        const Event* last = nullptr;
        for (const auto& event : itsEvents) {
          if (event.side == Side::kServer && !event.deleted && !event.copy &&
              !event.from.empty() && fold(event.from) == fold(at) &&
              concurrent(event.step, put->step)) {
            at = event.path;
            last = &event;
          }
        }
        if (last) {
          current.push_back(
              {last->path, std::max(put->step, last->step), last->side, false, last->from});
        }
      }
    }
  }
  // A folder renamed or moved takes along what it holds: on the side that
  // moved it what was there before, on the other side also what was put
  // there while the move was on its way. The old place stays possible only
  // where the other side moved the same folder elsewhere meanwhile.
  std::vector<FolderMove> moves = folderMoves_;
  // A folder renamed or moved within a folder that the other side renamed
  // or moved meanwhile: the engine follows the other side's move with all
  // the folder holds, and the first move then reaches the server under the
  // new name above it, so both users' moves apply.
  for (const auto& inner : folderMoves_) {
    for (const auto& outer : folderMoves_) {
      if (inner.side == outer.side || !concurrent(inner.step, outer.step) ||
          inner.from.size() <= outer.from.size() || !isUnder(inner.from, outer.from) ||
          inner.to.size() <= outer.from.size() || !isUnder(inner.to, outer.from)) {
        continue;
      }
      moves.push_back({inner.side, inner.step, outer.to + inner.from.substr(outer.from.size()),
                       outer.to + inner.to.substr(outer.from.size())});
    }
  }
  std::stable_sort(moves.begin(), moves.end(),
                   [](const FolderMove& a, const FolderMove& b) { return a.step < b.step; });
  std::set<std::string> paths;
  // The move that put it somewhere decides which moves take it on from
  // there: a folder given a new letter case and then its old one again
  // brings it back to a name it left, and from there it stays.
  std::set<std::tuple<std::string, int, int, bool, int>> seen;
  while (!current.empty()) {
    const Placed one = current.back();
    current.pop_back();
    if (!seen.insert({one.path, one.step, static_cast<int>(one.side), one.unsent, one.movedAt})
             .second) {
      continue;
    }
    bool stays = true;
    for (const auto& move : moves) {
      if (one.path.size() <= move.from.size() || !isUnder(one.path, move.from)) continue;
      // A later move on the side whose move put it here takes it on (a
      // folder renamed twice before the other side's write reached it).
      const bool after = move.step > one.step ||
                         (one.movedAt >= 0 && move.side == one.side && move.step > one.movedAt);
      const bool meanwhile = move.side != one.side && concurrent(move.step, one.step);
      if (!after && !meanwhile) continue;
      // The folder kept in cache mode has no local place: the server's move
      // into it cannot be followed here and reaches the folder as its
      // deletion, which keeps what the server never had where it is, to go
      // up there again.
      if (one.unsent && cacheLink_ && move.side == Side::kServer && !inSecondLink(move.from) &&
          inSecondLink(move.to)) {
        continue;
      }
      const std::string moved = move.to + one.path.substr(move.from.size());
      if (!possible(moved)) continue;
      current.push_back({moved, std::max(one.step, move.step), move.side, false, {}, move.step,
                         false, one.unsent});
      // Put there while the other side moved the folder: which reached the
      // server first decides.
      if (meanwhile) continue;
      const bool rival = std::any_of(moves.begin(), moves.end(), [&](const FolderMove& other) {
        return other.side != move.side && isUnder(one.path, other.from) &&
               one.path.size() > other.from.size() && concurrent(other.step, move.step);
      });
      // Another member's move of the folder into one the user deleted or
      // moved away here before the server had that move: the local item
      // cannot follow and goes up again where it was, as a file does.
      const bool leftHere = move.side == Side::kServer &&
                            (folderMovedAwayHere(parentOf(moved), one.path, move.step) ||
                             folderDeletedHere(parentOf(moved), move.step));
      if (!rival && !leftHere) stays = false;
    }
    // Nor does it stay where a copy came later: it had gone on from there.
    // A conflict copy kept beside the file is no item at that name: it
    // keeps the name it was given, whatever came to the file's name since.
    if (one.stood && !one.besideOnly &&
        copiedOver(one.path, one.step, std::numeric_limits<int>::max())) {
      stays = false;
    }
    if (stays) paths.insert(one.path);
  }
  // A folder moved here into another, whose move went out by path while
  // another member had a folder of their own at its name in another letter
  // case (ours deleted there): the server moved theirs, keeping its
  // spelling, and the folder here follows that spelling, with what it
  // holds from both sides.
  std::set<std::string> respelledByMove;
  for (const auto& move : folderMoves_) {
    if (move.side != Side::kLocal || nameOf(move.from) != nameOf(move.to) ||
        fold(parentOf(move.from)) == fold(parentOf(move.to))) {
      continue;
    }
    std::set<std::string> theirs;  // the server's spellings of the folder's name
    for (const auto& [content, itsEvents] : events_) {
      for (const auto& event : itsEvents) {
        if (event.side != Side::kServer || event.deleted || !concurrent(event.step, move.step) ||
            event.path.size() <= move.from.size() || !isUnder(event.path, move.from)) {
          continue;
        }
        const std::string spelled = event.path.substr(0, move.from.size());
        if (spelled != move.from) theirs.insert(nameOf(spelled));
      }
    }
    for (const std::string& path : paths) {
      if (path.size() <= move.to.size() || !isUnder(path, move.to)) continue;
      for (const std::string& name : theirs) {
        respelledByMove.insert(join(parentOf(move.to), name) + path.substr(move.to.size()));
      }
    }
  }
  paths.insert(respelledByMove.begin(), respelledByMove.end());
  return paths;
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

bool RandomSyncWorld::keptLockedInBackup(const std::string& hash, const std::string& path) const {
  if (!backupLink_ || !inSecondLink(path) || !lockedPaths_.contains(fold(path))) return false;
  const auto placed = events_.find(hash);
  return placed != events_.end() &&
         std::ranges::any_of(placed->second, [&](const Event& event) {
           return event.side == Side::kLocal && !event.deleted && !event.from.empty() &&
                  fold(event.from) == fold(path);
         });
}

bool RandomSyncWorld::touchedInBackup(const std::string& path) const {
  // The server moves a backed-up item's row, never its local copy. Another
  // member's move of a file whose folder was renamed here before the
  // client heard of it names the file as it was then: the local copy stays
  // under the folder's new name, while its backup is where they put it.
  // Their edit of a file renamed or moved here counts at its new name too:
  // the rename moves the server's item, their edit in it, and the row then
  // records that version, while the local copy keeps what this side wrote
  // (already up as the item's earlier version). Only moves within the link
  // count: before one into it the item was no backup.
  std::vector<std::string> names{path};
  std::set<std::string> seen{fold(path)};
  const auto add = [&](const std::string& name) {
    if (seen.insert(fold(name)).second) names.push_back(name);
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string start = names[i];
    std::string name = start;
    for (auto move = folderMoves_.rbegin(); move != folderMoves_.rend(); ++move) {
      if (move->side != Side::kLocal || !inSecondLink(move->from) || fold(name) == fold(move->to) ||
          !isUnder(name, move->to)) {
        continue;
      }
      name = move->from + name.substr(move->to.size());
      add(name);
    }
    for (const auto& [key, placed] : events_) {
      for (const auto& event : placed) {
        if (event.side == Side::kLocal && !event.deleted && !event.from.empty() &&
            inSecondLink(event.from) && fold(event.path) == fold(start)) {
          add(event.from);
        }
      }
    }
  }
  return std::ranges::any_of(names, [this](const std::string& name) {
    return touchedInBackupAs(name);
  });
}

bool RandomSyncWorld::touchedInBackupAs(const std::string& path) const {
  for (const auto& [hash, placed] : events_) {
    for (const auto& event : placed) {
      if ((event.side == Side::kServer || event.deleted) &&
          (isUnder(path, event.path) || (!event.from.empty() && isUnder(path, event.from)))) {
        return true;
      }
    }
  }
  for (const auto& move : folderMoves_) {
    if (move.side == Side::kServer && (isUnder(path, move.from) || isUnder(path, move.to))) {
      return true;
    }
  }
  return std::any_of(deletedFolders_.begin(), deletedFolders_.end(),
                     [&](const FolderGone& gone) { return isUnder(path, gone.folder); });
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

std::string RandomSyncWorld::whyMayLive(const std::string& hash, const std::string& path) const {
  // The last of the operations that took the content away at this place
  // decides. One taken elsewhere took another copy (a restore from the
  // recycle bin makes one) or raced a move here; where the copy may be is
  // for the check of places.
  std::optional<Event> taken;
  bool elsewhere = false;
  const auto found = events_.find(hash);
  if (found != events_.end()) {
    for (const auto& event : found->second) {
      if (!event.deleted) continue;
      if (fold(event.path) != fold(path)) {
        elsewhere = true;
      } else if (!taken || event.step >= taken->step) {
        taken = event;
      }
    }
  }
  std::optional<std::string> overwrite;
  for (const auto& [edit, before] : replaced_) {
    if (before != hash) continue;
    const auto editAt = events_.find(edit);
    if (editAt == events_.end()) continue;
    const Event& wrote = editAt->second.front();
    if (fold(wrote.path) != fold(path)) {
      elsewhere = true;
    } else if (!taken || wrote.step >= taken->step) {
      taken = wrote;
      overwrite = edit;
    }
  }
  if (!taken) return elsewhere ? "taken away only at another place" : "";
  // Put at this place again since (another member's copy of it, say): a
  // new item there, which nothing took away.
  if (found != events_.end()) {
    for (const auto& event : found->second) {
      if (!event.deleted && event.step > taken->step && fold(event.path) == fold(path)) {
        return "put here again at step " + std::to_string(event.step);
      }
    }
  }
  if (overwrite) {
    if (mayOutliveEdit(hash, *overwrite)) return "its upload went over the server's edit";
    // Renamed or moved on one side as the other side wrote over it: the
    // edit stays at the old place and the content lives on at the new one.
    if (found != events_.end()) {
      for (const auto& event : found->second) {
        if (!event.deleted && !event.copy && event.side != taken->side &&
            concurrent(event.step, taken->step)) {
          return "the other side put it at " + event.path + " as the edit was made";
        }
      }
    }
    return "";
  }
  // A deletion: the other side put it somewhere meanwhile, or moved its folder.
  if (found != events_.end()) {
    for (const auto& event : found->second) {
      if (!event.deleted && !event.copy && event.side != taken->side &&
          (event.step > taken->step || concurrent(event.step, taken->step))) {
        return "the other side put it at " + event.path + " meanwhile";
      }
    }
  }
  // The server deleted a folder while something written here waited to go
  // up into it: the folder stays here and goes up again, all it holds. So
  // it does for a file renamed or moved into it here meanwhile: the server
  // answers the move "not found", and the file waits to go up as new.
  if (taken->side == Side::kServer) {
    for (const auto& gone : deletedFolders_) {
      if (gone.side != Side::kServer || !isUnder(taken->path, gone.folder)) continue;
      // The write may have gone into the folder under a name it had before
      // a move that came ahead of the deletion.
      std::set<std::string> names{gone.folder};
      for (auto move = folderMoves_.rbegin(); move != folderMoves_.rend(); ++move) {
        if (move->step > gone.step) continue;
        for (const auto& name : std::set<std::string>(names)) {
          if (isUnder(name, move->to)) names.insert(move->from + name.substr(move->to.size()));
        }
      }
      for (const auto& [other, placed] : events_) {
        for (const auto& put : placed) {
          if (put.side != Side::kLocal || put.deleted || !concurrent(put.step, gone.step)) continue;
          for (const auto& name : names) {
            if (isUnder(put.path, name)) {
              return std::string(&put == &placed.front() ? "written" : "moved") +
                     " here into its folder " + name + " as the server deleted it";
            }
          }
        }
      }
      // A new folder waiting to go up is such work too, empty as it may be.
      for (const auto& [made, madePath] : localFoldersMade_) {
        if (!concurrent(made, gone.step)) continue;
        for (const auto& name : names) {
          if (isUnder(madePath, name) && madePath != name) {
            return "a folder made here into its folder " + name + " as the server deleted it";
          }
        }
      }
    }
  }
  for (const auto& move : folderMoves_) {
    if (move.side != taken->side && concurrent(move.step, taken->step) &&
        (isUnder(taken->path, move.from) || isUnder(taken->path, move.to))) {
      return "the other side moved its folder " + move.from + " meanwhile";
    }
  }
  return "";
}

std::string RandomSyncWorld::wonAtSamePlace(const std::string& lost,
                                            const std::set<std::string>& live) const {
  const auto lostAt = events_.find(lost);
  if (lostAt == events_.end()) return "";
  std::set<std::string> places;
  for (const auto& path : placesHeld(lost)) places.insert(fold(path));
  const std::set<std::string> mine = ancestors(lost);
  for (const auto& [other, wrote] : written_) {
    if (other == lost || mine.contains(other)) continue;
    if (!live.contains(other) && mustSurvive_.contains(other)) continue;
    const auto otherAt = events_.find(other);
    if (otherAt == events_.end() || ancestors(other).contains(lost)) continue;
    const auto meets = [&](int step) {
      return std::any_of(lostAt->second.begin(), lostAt->second.end(), [&](const Event& event) {
        return !event.deleted && concurrent(step, event.step);
      });
    };
    // Written here while the lost content came there (written, moved or
    // restored), neither seeing the other.
    if (otherAt->second.front().side == Side::kLocal && meets(otherAt->second.front().step)) {
      for (const auto& path : placesHeld(other)) {
        if (places.contains(fold(path))) {
          return "a new local file " + other.substr(0, 8) + " went up over it at " + path;
        }
      }
    }
    // Renamed or moved here to the name the lost content took there
    // meanwhile: the server refuses the rename or move onto a taken name,
    // so the file stands here with no row under its new name; the server's
    // entry for that name then meets it, and a differing local copy wins
    // and goes up over the other member's file, which keeps it among its
    // versions.
    for (const auto& event : otherAt->second) {
      if (event.side != Side::kLocal || event.deleted || event.from.empty() ||
          fold(event.path) == fold(event.from) || !meets(event.step)) {
        continue;
      }
      for (const auto& path : placesHeld(other)) {
        if (places.contains(fold(path)) && fold(nameOf(path)) == fold(nameOf(event.path))) {
          return "renamed or moved here to its name, " + other.substr(0, 8) +
                 " went up over it at " + path;
        }
      }
    }
  }
  return "";
}

std::string RandomSyncWorld::operationsOn(const std::string& hash) const {
  std::map<std::pair<int, std::string>, std::string> lines;
  std::set<std::string> chain = itemHistory(hash);
  // And the writes that took its place.
  for (const auto& [edit, before] : replaced_) {
    if (ancestors(edit).contains(hash)) chain.insert(edit);
  }
  for (const auto& each : chain) {
    const auto found = events_.find(each);
    if (found == events_.end()) continue;
    for (const auto& event : found->second) {
      lines[{event.step, each}] += std::string(lines[{event.step, each}].empty() ? "" : "; ") +
                                   (event.side == Side::kLocal ? "local " : "server ") +
                                   (event.deleted ? "deleted "
                                    : event.copy  ? "copied to "
                                                  : "put at ") +
                                   event.path;
    }
  }
  const std::set<std::string> allowed = placesHeld(hash);
  std::string out;
  for (const auto& [key, text] : lines) {
    out += "\n    step " + std::to_string(key.first) + " " + key.second.substr(0, 8) + ": " + text;
  }
  for (const auto& move : folderMoves_) {
    if (std::any_of(allowed.begin(), allowed.end(),
                    [&](const std::string& path) { return isUnder(path, move.from); })) {
      out += "\n    step " + std::to_string(move.step) +
             (move.side == Side::kLocal ? " local" : " server") + " folder " + move.from +
             " -> " + move.to;
    }
  }
  for (const auto& [side, step, folder] : deletedFolders_) {
    if (std::any_of(allowed.begin(), allowed.end(),
                    [&](const std::string& path) { return isUnder(path, folder); })) {
      out += "\n    step " + std::to_string(step) + (side == Side::kLocal ? " local" : " server") +
             " folder deleted: " + folder;
    }
  }
  return out;
}

bool RandomSyncWorld::mayOutliveEdit(const std::string& older, const std::string& edit) const {
  // A file's row stays upload pending until its upload completes, and a
  // server edit met meanwhile leaves the local copy to win: it goes up over
  // the edit, which lives on among the server's versions.
  const auto olderAt = writtenAt_.find(older);
  const auto editAt = writtenAt_.find(edit);
  if (olderAt == writtenAt_.end() || editAt == writtenAt_.end()) return false;
  return olderAt->second.first == Side::kLocal && editAt->second.first == Side::kServer &&
         concurrent(events_.at(older).front().step, events_.at(edit).front().step);
}

bool RandomSyncWorld::localItemPutAt(const std::string& path, int step,
                                     const std::string& besides) const {
  for (const auto& [content, placed] : events_) {
    if (content == besides) continue;
    for (const auto& event : placed) {
      if (event.side == Side::kLocal && !event.deleted && fold(event.path) == fold(path) &&
          concurrent(event.step, step)) {
        return true;
      }
    }
  }
  return false;
}

bool RandomSyncWorld::folderMovedAwayHere(const std::string& folder, const std::string& item,
                                          int step) const {
  return !folder.empty() &&
         std::any_of(folderMoves_.begin(), folderMoves_.end(), [&](const FolderMove& move) {
           return move.side == Side::kLocal && isUnder(folder, move.from) &&
                  !isUnder(item, move.from) && move.step <= step && concurrent(move.step, step);
         });
}

bool RandomSyncWorld::folderDeletedHere(const std::string& folder, int step) const {
  // A deletion made after the server's move but before the client next ran
  // is already made when the client hears of the move: it finds no folder
  // there all the same.
  return !folder.empty() &&
         std::any_of(deletedFolders_.begin(), deletedFolders_.end(), [&](const FolderGone& gone) {
           return gone.side == Side::kLocal && isUnder(folder, gone.folder) &&
                  (gone.step <= step ? concurrent(gone.step, step)
                                     : !ranBetween(step, gone.step));
         });
}

bool RandomSyncWorld::ranBetween(int from, int to) const {
  return std::any_of(log_.begin(), log_.end(), [&](const auto& entry) {
    return entry.first >= from && entry.first < to && entry.second == kClientRuns;
  });
}

std::string RandomSyncWorld::underLocalRenames(const std::string& path, int since,
                                               int until) const {
  std::string here = path;
  for (const auto& move : folderMoves_) {
    if (move.side != Side::kLocal || move.step <= since || move.step > until ||
        !concurrent(since, move.step) || here.size() <= move.from.size() ||
        !isUnder(here, move.from)) {
      continue;
    }
    here = move.to + here.substr(move.from.size());
  }
  return here;
}

std::string RandomSyncWorld::underServerRenames(const std::string& path, int made,
                                                int until) const {
  std::string here = path;
  for (const auto& move : folderMoves_) {
    if (move.side != Side::kServer || move.step > until || !concurrent(made, move.step) ||
        here.size() <= move.from.size() || !isUnder(here, move.from)) {
      continue;
    }
    here = move.to + here.substr(move.from.size());
  }
  return here;
}

bool RandomSyncWorld::concurrent(int a, int b) const {
  if (a > b) std::swap(a, b);
  for (const int point : syncPoints_) {
    if (point >= a && point < b) return false;
  }
  return true;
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

bool RandomSyncWorld::copiedApart(const std::string& base, const std::string& a,
                                  const std::string& b) const {
  const auto found = events_.find(base);
  const auto aAt = writtenAt_.find(a);
  const auto bAt = writtenAt_.find(b);
  if (found == events_.end() || aAt == writtenAt_.end() || bAt == writtenAt_.end()) return false;
  std::set<std::string> copies;
  for (const auto& event : found->second) {
    if (event.copy) copies.insert(fold(event.path));
  }
  const std::string x = fold(aAt->second.second);
  const std::string y = fold(bAt->second.second);
  return x != y && (copies.contains(x) || copies.contains(y));
}

void RandomSyncWorld::checkLeftovers() {
  std::ostringstream out;
  const MoveLists lists = m_->movelists();
  for (const auto* list : {&lists.renamelist, &lists.removelist}) {
    for (const auto& move : *list) {
      out << "  " << (list == &lists.renamelist ? "rename" : "move") << " waits: " << move.oldpath
          << " -> " << move.newpath << "\n";
    }
  }
  for (const auto& path : m_->overwrite().nodes()) out << "  overwrite mark left: " << path << "\n";
  for (const auto& adding : m_->adlist()) out << "  folder being added: " << adding.webpath << "\n";
  auto& store = TransPortDB::shareTransPortDB();
  const auto records = [&](const char* kind, const std::vector<TransportItem>& list) {
    for (const auto& record : list) {
      if (record.nStatus == kTransFinished) continue;
      out << "  " << kind << " record " << record.strWebpath << " -> " << record.strFullpath
          << ": status " << record.nStatus << (isTransferFailed(record.nStatus) ? " (failed)" : "")
          << ", error '" << record.strError << "'\n";
    }
  };
  records("download", store.Get_AllDownload(0, 100000));
  records("upload", store.Get_AllUpload(0, 100000));
  if (engine_->network().GetTransCount() != 0) {
    out << "  transfers still running: " << engine_->network().GetTransCount() << "\n";
  }
  if (!out.str().empty()) ADD_FAILURE() << "work left behind:\n" << out.str() << history();
}

void RandomSyncWorld::runSeed(uint64_t seed, int steps, bool further) {
  seed_ = seed;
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
  raceDownloads_ = true;
  for (int i = 0; i < steps; ++i) randomStep();
  raceDownloads_ = false;
  for (int i = 0; further && i < kFurtherSteps; ++i) furtherStep();
  if (std::uniform_int_distribution<int>(0, 99)(lasting_) < lastingFaultPercent()) {
    settleWithLastingFault();
  }
  releaseLocks();
  quiesce();
  check();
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
  } else if (std::getenv("NB_SYNC_VERBOSE") != nullptr) {
    std::cerr << history();
  }
}

}  // namespace nb::test
