#pragma once
// The files the engine has just written on the local disk, by web path, and
// the local items it has just renamed or moved, so that the file event of
// its own work is not taken for a user's change. An entry lives at least
// kKeepSeconds and until the first commit after.
//
// Not thread-safe: every access holds the manager's controllock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sync/local/FolderKey.h"
#include "sync/local/RecentEvents.h"

namespace nb {

class CopyList {
 public:
  static constexpr uint64_t kKeepSeconds = 31;

  // Records a write (addtime = now), replacing an earlier entry.
  void set_add_filelistinfo(const std::string& webpath, uint64_t filesize, uint64_t lasttime);
  // Records a download put in place, as the file stands after it.
  void notePlacement(const std::string& webpath, uint64_t filesize, uint64_t lasttime,
                     const FileStamp& placed);
  // True when the file at `webpath` still stands exactly as a recorded
  // placement left it: the same file, size and time to the nanosecond.
  bool isPlacement(const std::string& webpath, const FileStamp& now) const;
  // True when the item at `webpath` with this size (0 for a folder) and
  // modification time is the engine's own write.
  bool isOwnWrite(const std::string& webpath, uint64_t filesize, uint64_t lasttime) const;
  // The item at `webpath` is no write of the engine's any more, whatever
  // its size and time.
  void forget(const std::string& webpath);
  // The item at `webpath` left its place: neither it nor anything that was
  // below it (when it was a folder) is a write of the engine's any more.
  void forgetTree(const std::string& webpath);
  // The engine reset a file's times: its entry, if any, follows.
  void updateLastTime(const std::string& webpath, uint64_t lasttime);
  // Records a rename or move of the engine's own, by absolute local paths.
  void addOwnMove(const std::string& from, const std::string& to);
  // True, once, for the event of a recorded rename or move.
  bool takeOwnMove(const std::string& from, const std::string& to);
  // Whether that rename or move is recorded, leaving the record in place.
  bool hasOwnMove(const std::string& from, const std::string& to) const {
    return moves_.contains({from, to});
  }
  // The places recorded moves of the engine's own took an item to from
  // `from`.
  std::vector<std::string> ownMoveTargets(const std::string& from) const;
  // At every commit: drops the entries kKeepSeconds old or older.
  void check_and_clear_copylist();

  // When the oldest entry (a write or an own move) came, and when the last
  // sweep ran; for checks that nothing outlived its keeping time.
  std::optional<uint64_t> oldestAddTime() const;
  std::optional<uint64_t> lastSweep() const { return lastSweep_; }

  size_t size() const { return entries_.size(); }
  // Folders the entries lie in.
  size_t folders() const { return folders_.size(); }

 private:
  struct Folder {
    uint32_t number = 0;
    uint32_t entries = 0;
  };
  using Folders = std::unordered_map<std::string, Folder, folderkey::Hash, std::equal_to<>>;
  using Entries = std::unordered_map<std::string, copy_file_stx>;

  // Entries are keyed by their folder's number and their own name
  // (FolderKey.h): a sync settles thousands of files within the keeping
  // time, and their paths held whole were half of what the list took.
  // The key of an entry at `webpath`, when its folder has entries.
  std::optional<std::string> keyOf(std::string_view webpath) const;
  // The entry at `webpath`, made (empty) when missing.
  copy_file_stx& entryAt(std::string_view webpath);
  // Drops an entry; its folder goes with its last entry.
  void erase(Entries::iterator entry);

  Entries entries_;
  Folders folders_;
  // Elements of folders_, which stay where they are as it grows.
  std::unordered_map<uint32_t, Folders::value_type*> byNumber_;
  uint32_t nextNumber_ = 0;
  std::map<std::pair<std::string, std::string>, uint64_t> moves_;  // to the time added
  std::optional<uint64_t> lastSweep_;
};

}  // namespace nb
