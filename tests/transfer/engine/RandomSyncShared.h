#pragma once
// What the parts of the random two-way sync run share: the names, shares and
// bounds it draws with, and the helpers for the paths it names items by.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RandomSyncWorld.h"

namespace nb::test::sync_run {

namespace fs = std::filesystem;
inline const FakeMember kOther{99, "someone else"};
inline const std::vector<std::string> kFileNames{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
inline const std::vector<std::string> kFolderNames{"d1", "d2", "d3"};
// Names now and then given instead: a space, the same accented name composed
// and decomposed (two names on this disk), a long one, one with no dot.
inline const std::vector<std::string> kOddFileNames{
    "a b.txt", "\xc3\xa9t\xc3\xa9.txt", "e\xcc\x81te\xcc\x81.txt",
    std::string(200, 'l') + ".txt", "no extension"};
// Names the client never syncs: a leading tilde, characters the service
// cannot store, a final dot. Such a file stays on this computer alone.
inline const std::vector<std::string> kLocalOnlyNames{"~lock.txt", "a:b.txt", "why?.txt", "notes."};
// Folder levels the run makes at most.
inline constexpr int kMaxLevels = 4;
// One upload piece.
inline constexpr size_t kPiece = 1024 * 1024;
// The service refuses a new file while the account is full.
inline constexpr int kSpaceFull = 40321;
// How the log names a run of the client.
inline constexpr const char* kClientRuns = "-- the client runs";
// How far the clock may move for the transfers of one client round, and how
// many rounds the client gets to settle once the faults stop. The real-time
// bound only catches a hang.
inline constexpr int kPassSeconds = 30;
inline constexpr int kSettleRounds = 12;
inline constexpr auto kHangBound = std::chrono::minutes(4);
// Pumps of 20 ms before the clock moves on while a transfer runs.
inline constexpr int kRunningPumpsPerSecond = 25;
// Seeds in a hundred whose run ends with one call failing for good, and the
// client's rounds meanwhile: enough for every failed transfer to be tried
// again more than once (failed records wait a minute).
inline constexpr int kLastingFaultPercent = 10;
inline constexpr int kLastingRounds = 4;
inline constexpr int kLastingRoundSeconds = 70;
// Client rounds in a hundred, of those that queued a download of a file
// this side holds, in which that file is edited here as it comes down.
inline constexpr int kEditDuringDownloadPercent = 50;
// Of the rounds that queued none, those in which the other member edits a
// file for the race.
inline constexpr int kServerEditToRacePercent = 20;
// Steps after the others, and the shares of them (in a hundred) that copy
// on the server, lock or unlock a file there, or edit a locked file here;
// the rest are steps as above.
inline constexpr int kFurtherSteps = 12;
inline constexpr int kCopyPercent = 30;
inline constexpr int kLockPercent = 15;
inline constexpr int kLockedEditPercent = 10;

// The calls a step's fault may hit.
inline const std::vector<std::string> kApi{
    "/1/file/compare",  "/2/file/create_file", "/2/file/create_folder",
    "/1/file/del",      "/1/file/rename",      "/1/file/move",
    "/1/file/get_url_by_filehash", "/2/file/info"};
inline const std::vector<std::string> kStorage{"/upload_init", "/upload_part", "/upload_finish",
                                        "/upload_req", "/download"};
// Calls the client makes less often; the choice leaves the main sequence
// of steps as it was.
inline const std::vector<std::pair<bool, std::string>> kMore{
    {false, "/1/file/ls"},   {false, "/1/file/recover"},     {false, "/1/file/lock"},
    {false, "/2/file/open"}, {false, "/2/file/revert"},      {true, "/download_checksum"},
    {true, "/upload_abort"}, {true, "/upload_checksum_result"}};
// A stalled answer runs its call this long after it came, in real time.
inline constexpr auto kStall = std::chrono::milliseconds(2500);

// NB_SYNC_LASTING=<percent> sets the share of seeds with a fault to the end.
inline int lastingFaultPercent() {
  const char* text = std::getenv("NB_SYNC_LASTING");
  return text == nullptr || *text == '\0' ? kLastingFaultPercent : std::atoi(text);
}

// Seeds in a hundred that link a second folder of the library ("work" at
// "Work") beside the first; NB_SYNC_LINKS=<percent> sets the share. Seeds
// below the first one that could ran before the second link came, and keep
// the single link they were found with.
inline constexpr int kSecondLinkPercent = 25;
// Of those, the share whose second link is a backup link (local changes go
// up, the server's never come down); NB_SYNC_BACKUP=<percent> sets it.
inline constexpr int kBackupLinkPercent = 40;
inline constexpr uint64_t kFirstSeedWithTwoLinks = 40000;
// Seeds from here on also move items here between a backup link and the
// sync link, and draw these steps from a stream of their own; the seeds
// below keep the runs they were fixed with.
inline constexpr uint64_t kFirstSeedWithMore = 54000;
// Steps in a hundred, of a seed with a backup link, after which an item
// moves here into the backup link or out of it.
inline constexpr int kBackupMovePercent = 15;
// How the run names the second link's items: below this pseudo folder,
// which is no item of either side.
inline const std::string kSecondRoot = "+work";

inline int percentFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text == nullptr || *text == '\0' ? fallback : std::atoi(text);
}

// Of the later seeds, those in a hundred in which another member made a
// folder the member may only read ("ro"); NB_SYNC_READONLY=<percent> sets
// the share. In half of them the member may still add new items there.
inline constexpr int kReadOnlyPercent = 35;
inline const std::string kReadOnlyFolder = "ro";
// What the client marks a copy with that keeps an edit the member may not
// send: "name<date>只读冲突.ext".
inline const std::string kConflictMark = "只读冲突";
inline constexpr size_t kConflictDate = std::string_view("MM-dd HH.mm.ss").size();

// 0: no such folder; 1: read only; 2: read and add new items.
inline int readOnlyRights(uint64_t seed, int share) {
  if (seed < kFirstSeedWithMore) return 0;
  std::mt19937_64 draw(seed ^ 0xbf58476d1ce4e5b9ULL);
  std::uniform_int_distribution<int> percent(0, 99);
  if (percent(draw) >= share) return 0;
  return percent(draw) < 50 ? 1 : 2;
}

// The path of the file a conflict copy keeps an edit of (the path itself
// for any other).
inline std::string conflictOrigin(std::string path) {
  for (auto at = path.find(kConflictMark); at != std::string::npos && at >= kConflictDate;
       at = path.find(kConflictMark)) {
    path.erase(at - kConflictDate, kConflictDate + kConflictMark.size());
  }
  return path;
}

// The longest file name, in bytes, that the local file system takes.
inline constexpr size_t kLongestName = 255;

// Whether `copy` is a conflict copy of the file at `of` whose name was cut
// to fit kLongestName: beside it, the same extension, the copy's date and
// mark before it, and before those the start of the name of `of` (itself
// possibly a copy), cut between characters.
inline bool cutCopyOf(const std::string& copy, const std::string& of) {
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
inline bool copyBeside(const std::string& copy, const std::string& of) {
  const size_t at = copy.rfind(kConflictMark);
  if (at == std::string::npos || at < kConflictDate) return cutCopyOf(copy, of);
  std::string origin = copy;
  origin.erase(at - kConflictDate, kConflictDate + kConflictMark.size());
  return origin == of || cutCopyOf(copy, of);
}

// Whether `path` is one of the places `allowed`, or a copy that keeps an
// edit the member may not send beside one of them (or beside such a copy).
inline bool allowsAt(const std::set<std::string>& allowed, const std::string& path) {
  return allowed.contains(path) || std::ranges::any_of(allowed, [&](const std::string& each) {
           return conflictOrigin(each) == conflictOrigin(path) || cutCopyOf(path, each);
         });
}

// Of the later seeds' second links, the share in a hundred kept in cache
// mode instead (nothing of it here but the client's copies);
// NB_SYNC_CACHE=<percent> sets it.
inline constexpr int kCacheModePercent = 30;
inline constexpr int kCacheMode = 3;

// The type of the second link (2 sync, 1 backup, 3 cache mode), or 0 for none.
inline int secondLink(uint64_t seed) {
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

inline bool inSecondLink(const std::string& path) {
  return path == kSecondRoot || path.starts_with(kSecondRoot + "/");
}

inline std::string fold(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

inline std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

inline std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

inline std::string nameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline bool localOnlyName(const std::string& name) {
  return name.starts_with("~") || name.find_first_of(":?") != std::string::npos ||
         name.ends_with(".");
}

inline int levels(const std::string& path) {
  const int count =
      path.empty() ? 0 : 1 + static_cast<int>(std::count(path.begin(), path.end(), '/'));
  // The second link's root is a linked folder, as "" is.
  return inSecondLink(path) ? count - 1 : count;
}

inline const std::string& emptyHash() {
  static const std::string hash = sha1HexDigest("");
  return hash;
}

inline bool isUnder(const std::string& path, const std::string& folder) {
  return fold(path) == fold(folder) || fold(path).rfind(fold(folder) + "/", 0) == 0;
}

// Moves of folders nest them a level deeper at a time, never this deep: a
// bound for following moves that undo each other.
inline bool possible(const std::string& path) {
  return std::count(path.begin(), path.end(), '/') <= 8;
}

template <typename Paths>
inline std::string listed(const Paths& paths) {
  std::string out;
  for (const auto& path : paths) out += (out.empty() ? "" : ", ") + path;
  return "{" + out + "}";
}

// Items the run leaves alone once made: the links and what lies behind them.
inline bool frozen(const std::string& relative) { return relative.rfind("ln", 0) == 0; }

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An edit of a file made read-only (locked by another member): the user
// makes it writable first, as a user must.
inline void editFile(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
  writeFile(path, bytes);
}

// What differs between two trees, one line each.
inline std::string difference(const Tree& local, const Tree& server) {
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

}  // namespace nb::test::sync_run

namespace nb::test {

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

}  // namespace nb::test
