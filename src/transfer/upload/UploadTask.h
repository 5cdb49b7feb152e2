#pragma once
// One upload record from its start by the upload dispatch loop to its end:
// whether it may run now (library present, account not full, file still
// there, delay rule), a private snapshot of small files so that later edits
// cannot tear the upload, folders created directly, the content hashed and
// registered with create-file (which completes at once when the server
// already holds the content), and otherwise a storage-server session over
// the saved server, the cache servers and the servers, in that order. The
// outcome goes to the library's sync manager, or, without one, into the
// transfer store and the content cache directly.
//
// Runs on one thread of the upload queue; Stop and Delete arrive as flags
// (TransferTask). Finish and Error do nothing once the task is stopped, so a
// task stopped at the last moment leaves its record as the command stored it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "foundation/util/UtilFiles.h"
#include "transfer/engine/TransferTask.h"
#include "transfer/upload/UploadEnvironment.h"

namespace nb {

class RetCreateFile;
class SyncManager;

class UploadTask final : public TransferTask {
 public:
  // Files this size or larger are read in place, smaller ones from a copy.
  static constexpr std::uint64_t kSnapshotLimit = 102'400'000;
  // A regular file up to this size is copied into memory instead of a
  // snapshot file: its hash, its cache entry and its piece come from that
  // one read, and no file is made and removed for it. Uploads run side by
  // side, so the copies stay small.
  static constexpr std::uint64_t kHeldLimit = 256 * 1024;
  // A file changed while it was read is read again up to this many times in
  // all; one written without pause goes as last read, and the watcher's
  // event for the later writes sends it again.
  static constexpr int kReads = 3;
  static constexpr std::uint64_t kPostpone = 60;         // seconds
  static constexpr double kSpaceMaxHoldOff = 600;        // seconds
  // A delay rule's time is held at most this far ahead: the store hands out
  // a record whose time lies further ahead at once.
  static constexpr std::uint64_t kLongestHold = 599;     // seconds

  UploadTask(TransTaskItem item, UploadEnvironment environment = {});

  // The whole upload; the item ends with kTransEnded.
  void run() override;

  // 0: go on with the upload; 3: the record was dealt with here (postponed,
  // dropped, finished or failed) and the task ends.
  int initUpload();
  void Finish();
  void Error(std::int64_t error, const std::string& errormsg);

  // The snapshot of a record: "<transfer cache>/upload_<sha1 of
  // "<mountid>-<webpath>-<last>">".
  static std::string snapshotPath(const TransTaskItem& item);

 private:
  struct Times {
    std::uint64_t create = 0;
    std::uint64_t last = 0;
  };

  void body();
  // `look`, when given, is the look just taken at the record's local path.
  Times chooseFile(const std::optional<Util::FileFacts>& look);
  int createFolder(SyncManager& manager, const Times& times);
  int createByHash(SyncManager& manager, const Times& times);
  int delayRule(SyncManager& manager);
  bool hashContent();
  // Reads the file at `path`, seen holding `expected` bytes, into held_;
  // false (held_ empty) when it cannot be read or holds more by now.
  bool holdContent(const std::string& path, std::uint64_t expected);
  // False when the file's size moved on while its time stayed the one its
  // kept copy was read under: the copy caught a write half done.
  bool stillAsRead() const;
  void createAndSend();
  // Takes the library's server paths shared for a creation by the record's
  // path; false when a move or rename took the record as the task started,
  // which `recordThere`, asked under the lock, tells.
  bool holdServerPaths(const TransTaskItem& record, SyncManager* manager,
                       std::shared_lock<std::shared_mutex>& paths,
                       const std::function<bool()>& recordThere);
  void sendThroughServers(const RetCreateFile& ret);
  void onCreateFailed(const RetCreateFile& ret);

  void postpone();
  bool heldOnServer(SyncManager& manager);
  void followFolderMove(SyncManager& manager);
  void drop(SyncManager& manager);
  void flagSpaceMax(SyncManager& manager, const std::string& message);
  void finishWithoutManager(const TransTaskItem& done);
  std::shared_ptr<SyncManager> manager() const;

  const UploadEnvironment environment_;
  // The creation and modification time sent with create-file.
  Times times_;
  // The content read into memory by chooseFile; null when it is sent from
  // a file (strTemppath).
  std::shared_ptr<const std::string> held_;
  // chooseFile found a regular file or a folder at strSavepath.
  bool seenInPlace_ = false;
  // The modification time (ns) of the regular file whose copy chooseFile
  // kept, as seen before that read.
  std::optional<std::int64_t> readAtNs_;
};

}  // namespace nb
