#pragma once
// A seeded random run of two-way sync: the real watcher, sync engine and
// transfer engine against the fake service, with a stream of random edits
// on both sides (and faults on the wire) between the client's own passes.
// After the run the service stops failing, the client settles, and the two
// sides, the rows and every piece of content are checked: each content
// against what the users' operations allow for it (where it may end, whether
// it may be gone or be live again), computed from the operations the run made.
//
// One run is one seed; the same seed makes the same choices, so a failing
// seed replays with NB_SYNC_SEED=<seed> NB_SYNC_SEEDS=1.
//
// The run is kept in files by concern: the users' steps (RandomSyncSteps),
// the client's work (RandomSyncClient), the model of what each side did
// (RandomSyncModel), the outcomes it allows (RandomSyncAllowed), the final
// comparison (RandomSyncCompare) and the work left behind
// (RandomSyncLeftovers).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/RealTransferEngine.h"
#include "sync/local/LocalWorld.h"

namespace nb::test {

class RandomSyncWorld : public LocalWorld {
 protected:
  void SetUp() override;
  void TearDown() override;
  bool watching() const override { return true; }
  void linkOthers() override;
  // The seed the test will run, known before the links are made: some
  // seeds link a second folder.
  virtual uint64_t plannedSeed() const { return 0; }
  // Of the later seeds, those in a hundred with a folder the member may
  // only read (NB_SYNC_READONLY, or the default share).
  virtual int readOnlyShare() const;
  // A seed that failed under load once a stall met another of the requests
  // racing to `path` names that request: the parameter, and what it holds.
  virtual std::pair<std::string, std::string> stalledRequest(const std::string& /*path*/) const {
    return {};
  }

  // The whole run of one seed; failures name the seed and list the steps.
  // `further`: then the steps of the fourth draw (copies on the server,
  // locks), which seeds fixed before they came run without.
  void runSeed(uint64_t seed, int steps, bool further = true);
  // After a run the judge passed: whether it would also have passed the
  // engine losing each content it requires, and why. Fails the test for an
  // acceptance that names no event of the run concerning that content's
  // item. NB_SYNC_PROBE=<file> makes every run that passed do it and add its
  // figures to the file.
  void probeJudge();

 private:
  struct Item {
    std::string path;  // below the linked folder
    bool dir = false;
  };
  enum class Side { kLocal, kServer };
  // What allows an outcome the judge accepts: the rule it applies, and the
  // event of the run the rule rests on (the content it happened to, the
  // side, the step and the place).
  struct Allowance {
    std::string rule;
    std::string content;
    Side side = Side::kLocal;
    int step = 0;
    std::string path;
    explicit operator bool() const { return !rule.empty(); }
    std::string text() const;
  };
  // A user's deletion that took a content: the side, the step and the path
  // the user deleted (the file or a folder above it).
  struct Deletion {
    Side side;
    int step = 0;
    std::string path;
  };

  // --- Random choices ------------------------------------------------------------
  size_t pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
  // Draws of their own for the kinds of names, sizes and failing calls, so
  // that they leave the sequence of steps of a seed as it was.
  size_t vary(size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(variety_);
  }
  // A third draw for the kinds of file and folder added later (empty
  // files, ignored names, deeper folders), for the same reason.
  size_t widen(size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(wider_);
  }
  // A fourth for the steps after the last of the others, so that a seed's
  // steps stay as they were: copies on the server, locks, edits of locked
  // files.
  size_t further(size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(further_);
  }
  // A fifth for the steps only the later seeds make (moves across a
  // backup link), so that the seeds fixed before keep their runs.
  size_t more(size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(more_);
  }
  std::string freshContent();
  // `bytes`, or now and then nothing.
  std::string emptied(std::string bytes);

  // --- What each side holds now ------------------------------------------------------
  // Where an item the run names by `relative` lies: below the first linked
  // folder, or below the second one for a path under "+work".
  std::filesystem::path localPath(const std::string& relative) const;
  static std::string webPath(const std::string& relative);
  static std::string relativeOf(const std::string& webpath);
  // The server's linked folders as one tree, named as the run names them.
  Tree serverSide();
  // `tree` without the second link's items when that link is a backup,
  // which the two sides never agree on.
  Tree synced(Tree tree) const;
  std::vector<Item> items(Side side);
  std::vector<std::string> folders(Side side);  // "" (the linked folder) first
  // Whether `path` lies in the folder the member may only read.
  bool readOnlyAt(const std::string& path) const;
  bool refusedEditLeaving(Side side, const std::string& path, const std::string& hash,
                          const std::string& copy);
  // Whether a name is taken at `path` on either side, letters compared
  // without regard to case (the service's own rule).
  bool taken(const std::string& path);
  // `made`: for a new folder, which must stay within the run's depth; a
  // renamed one keeps its level.
  std::optional<std::string> freeName(const std::string& folder, bool dir, bool made = false);
  // Whether the item may go into `target` as it is named now; `here`: a
  // move made on this side.
  bool canMove(const Item& item, const std::string& target, bool here = false);
  // How many folder levels lie below `path` on either side (0 for a file or
  // an empty folder).
  int levelsBelow(const std::string& path);

  // --- Edits -------------------------------------------------------------------------
  void randomStep();
  // After the last of the steps above: the same steps, and copies made on
  // the server.
  void furtherStep();
  void serverCopy();
  // Another member locks a file, or lets go of one of its locks.
  void lockStep();
  void editLocked();
  // Before the settle: with the faults over, the files still locked are
  // read-only here and nothing went up over a lock; then every lock goes.
  void releaseLocks();
  void localStep();
  void serverStep();
  void injectFault();
  void makeSymlink();
  // A local move from one linked folder into the other, which the two
  // folders' watchers see as a deletion and a new item.
  void moveAcrossLinks(const Item& item, const std::string& to);
  // A local move between the backup link and the sync link, either way.
  void moveAcrossBackup();
  // A local move out of the backup link to `to` in the sync link.
  void leaveBackup(const Item& item, const std::string& to);
  // Whether the local file at `path`, holding `hash`, keeps its read-only
  // mode from another member's lock when a move across links takes it.
  bool lockModeMovesAlong(const std::string& path, const std::string& hash);
  // `path`: where in the backup link the content came back to.
  void cameBackToBackup(const std::string& key, const std::string& path);
  // Before a local deletion of `relative` in the backup link.
  void deletedRightAfterRename(const std::string& relative);
  // `replaced`: the content the write took the place of on its side.
  void noteWrite(Side side, const std::string& path, const std::string& bytes,
                 const std::string& what, const std::string& replaced = "");
  // Whether `side` moved `content`, or what it built on, away from `path`
  // since `content` came there: what stands at `path` now is another item.
  // `intoOtherLink`: only a move into the other linked folder counts.
  bool movedAwaySince(Side side, const std::string& content, const std::string& path,
                      bool intoOtherLink = false) const;
  // Notes what a user's deletion at `relative` on `side` takes, on both sides.
  void noteDeletion(Side side, const std::string& relative);
  std::optional<std::string> localHash(const std::string& relative);
  std::optional<std::string> serverHash(const std::string& relative);
  void forgetLocal(const std::string& relative);
  void forgetServer(const std::string& relative);
  // Another member's write of a file; false when the server refused it (the
  // client deleted, moved or took the path meanwhile), then logged as such.
  bool putServerFile(const std::string& relative, const std::string& bytes,
                     const std::string& what);
  // `hash` need no longer survive for what happened at `relative` (on the
  // side `on`, when known).
  void forget(const std::string& hash, const std::string& relative,
              std::optional<Side> on = std::nullopt);
  // The key the run knows content by: its hash, except for an empty file,
  // which is known by the write that emptied the file at that path (all
  // empty files share one hash).
  std::string contentKey(const std::string& path, const std::string& hash) const;
  // The judge requires the content of `key` to survive; an empty file no
  // write is known for has no item to follow and is not required.
  void require(const std::string& key);

  // --- The client's own work -----------------------------------------------------
  void settle();
  void pass();
  // Now and then, a file whose download the round queued is edited here:
  // before the download starts, or while its answer is held (the edit's
  // event read before the answer goes on, or not).
  void editDuringDownload();
  // The edit itself, of the file a download of `coming` (its content) is
  // bringing down.
  std::string racingContent(const std::string& what);
  void editAgainstDownload(const std::string& path, const std::string& coming,
                           const std::string& when);
  void engineSteps(int count);
  // Runs the transfer engine, the clock moving on as it waits, until no
  // record is left unfinished or `clockSeconds` passed on the clock; false
  // then. `until`: stops it early, true then.
  bool runTransfers(int clockSeconds, const std::function<bool()>& until = {});
  // Faults stop, the full-account pause runs out, and rounds of the client
  // run until it is idle: nothing to transfer, no move waiting, no
  // comparison at work, and the two sides agree. A bound of rounds fails
  // the seed with the engine's state.
  void quiesce();
  // Calls of the kinds the steps' faults may hit that the fake services
  // are still answering.
  size_t unansweredCalls() const;
  // One pump of the main thread as a round gives it while a task runs: the
  // clock moves on a second every kRunningPumpsPerSecond pumps (`heldBack`
  // counts them), for a task that waits on the clock.
  void pumpAsWhileRunning(int& heldBack);
  // For a share of seeds, before the faults end: one call keeps failing
  // through rounds of the client, which must give up on what needs it
  // cleanly and go on with the rest.
  void settleWithLastingFault();
  // `silent`: the fault leaves a failed record no code or text to keep.
  void checkGaveUpCleanly(const std::string& fault, bool silent);
  bool idle();
  std::string engineState();
  // Notes what each deletion the client sent took on the server when the
  // service ran it only after the client had stopped waiting for it.
  void watchLateDeletions();

  // --- Checks ------------------------------------------------------------------------
  // The local tree as the engine is meant to see it: links to files and
  // dangling links are not items, a link to a folder outside is walked, a
  // link back into the tree ends there.
  // Files whose names the client never syncs are left out, their content
  // going to `localOnly`; so are folders the server no longer has that hold
  // nothing else (their paths go to `keptFolders`).
  Tree syncedLocalTree(std::set<std::string>* localOnly = nullptr,
                       std::set<std::string>* keptFolders = nullptr);
  std::set<std::string> localTrashContent();
  void check();
  // A new file's creation stalled past the client's time-out still runs
  // once its delay ends, wherever the client sent the file since: noted as
  // a new item of that content at the path it named, as a copy is.
  void noteLateCreations();
  // A rename or move of the client's stalled past its time-out still runs
  // once its delay ends, after the client's retry and whatever the user did
  // since: noted as the server's own move of the item at that time.
  void noteLateMoves();
  void checkNothingLost(const Tree& localSide, const Tree& serverSide,
                        const std::set<std::string>& localOnly);
  void checkNothingUndone(const Tree& side);
  // The empty files the judge requires that stand where their items may
  // end, with the places holding them: all empty files hold the same bytes,
  // so an empty file is known by its item's place.
  std::map<std::string, std::set<std::string>> emptyFilesHeld(const Tree& localSide,
                                                             const Tree& serverSide);
  // The backup link: the local folder is as the user left it, and what it
  // holds is on the server where nothing on the server's side touched it.
  void checkBackup();
  // Whether the other member, or a deletion here, touched `path` (or a
  // folder above it) at any time, under that name or one it had before it,
  // or a folder above it, was renamed or moved here.
  bool touchedInBackup(const std::string& path) const;
  bool touchedInBackupAs(const std::string& name) const;
  // Whether the server may keep `hash` at `path` in the backup link though
  // the user renamed or moved it away here: another member locked the file
  // there, so the server refused to move it, and a backup never deletes on
  // the server what left the local folder; the new name goes up as new.
  bool keptLockedInBackup(const std::string& hash, const std::string& path) const;
  // The second link in cache mode: the client holds a copy of every file
  // the server has there, and nothing of it in a local folder.
  void checkCacheMode();
  // Why content a user deleted or wrote over may be live at `path`; empty
  // when nothing allows it.
  std::string whyMayLive(const std::string& hash, const std::string& path) const;
  // Every version of every file the server ever took, old versions and
  // the recycle bin's too, holds content some operation wrote.
  void checkServerHistory();
  // Work the engine must not leave behind once it settled.
  void checkLeftovers();
  // With no lock left, no synced file stays read-only.
  void checkWritable(const Tree& localSide);
  // Whether the writes `a` and `b`, both built on `base`, changed two
  // different copies of it, not one item.
  bool copiedApart(const std::string& base, const std::string& a, const std::string& b) const;
  // Whether the writes `a` and `b`, made on the two sides, met as versions
  // of one item: written at one name, or at names the item's own renames
  // and moves (or its folders') made while one of them was unseen link.
  bool metAsOneItem(const std::string& a, const std::string& b) const;
  // Whether the place `x` an item of the contents `chain` held at step `a`
  // and the place `y` at step `b` are one, or linked by the renames and
  // moves of that item, or of its folders, that either side made while one
  // of the two was unseen, before both existed.
  bool placesOfOneItem(const std::set<std::string>& chain, const std::string& x, int a,
                       const std::string& y, int b) const;
  // Why content that survives only in the recycle bin, an old version or
  // the Trash may do so; empty when nothing allows it.
  Allowance whyMayBeGone(const std::string& hash, const std::set<std::string>& live) const;
  // Whether an allowance rests on an event of `hash`'s own item, at a place
  // the item held, not before the item could have met it.
  bool concerns(const Allowance& allowance, const std::string& hash) const;
  // Why content the judge requires may be gone from every tree (`live`
  // holds what the trees hold); `kept`: in the recycle bin, an old version
  // or the Trash; `held`: among the server's own.
  Allowance acceptedLoss(const std::string& hash, const std::set<std::string>& live, bool kept,
                         bool held) const;
  // Whether the judge requires `hash` (the backup link has a judge of its own).
  bool required(const std::string& hash) const;
  std::string lineage(const std::string& hash) const;
  // No moment when both sides had seen everything lies between the steps.
  // Whether a local file of other content than `besides` was put at `path`
  // with no settled moment between that and `step`.
  bool localItemPutAt(const std::string& path, int step, const std::string& besides) const;
  // Whether the user renamed or moved `folder` (or one above it), without
  // `item` in it, here by `step` with no settled moment in between.
  bool folderMovedAwayHere(const std::string& folder, const std::string& item, int step) const;
  // Whether the user deleted `folder` (or one above it) here by `step` with
  // no settled moment in between, or after `step` before the client ran.
  bool folderDeletedHere(const std::string& folder, int step) const;
  // Whether the client ran at a step from `from` up to, not including, `to`
  // (a run comes after the step's own operation).
  bool ranBetween(int from, int to) const;
  bool concurrent(int a, int b) const;
  // Where the engine finds locally an item the server put at `path` at
  // `since`: under the new name of any folder above it that the user here
  // renamed or moved after that, unseen, up to `until`; `before`: or before
  // that, the server not having had the move yet.
  std::string underLocalRenames(const std::string& path, int since, int until,
                                bool before = false) const;
  // Where a file made here at `path` at `made` stands once the engine has
  // followed the folder renames the server made unseen around then, up to
  // `until`: the folder carries the file to the server's name for it.
  std::string underServerRenames(const std::string& path, int made, int until) const;
  // Whether the older content may outlive the server edit that replaced it.
  bool mayOutliveEdit(const std::string& older, const std::string& edit) const;
  // Whether another member edited `older` after `edit` had replaced it.
  bool editedOnThereSince(const std::string& older, const std::string& edit) const;
  // --- The model: what the users' operations allow for each content --------------
  // The content and every content its writes built on, back to the first.
  std::set<std::string> ancestors(const std::string& hash) const;
  // The contents that were the same item: the ancestors, and the item a
  // file made again at a path took the place of.
  std::set<std::string> itemHistory(const std::string& hash) const;
  // Every place a user put a content or a content it built on, carried
  // along by the folders either side renamed or moved, whenever they did.
  std::set<std::string> placesHeld(const std::string& hash) const;
  // Where the content may end: its latest places (either of two made on
  // the two sides unseen by each other), carried along by later folder
  // moves.
  std::set<std::string> allowedPaths(const std::string& hash) const;
  // Whether a content another side wrote at the same place, unseen by the
  // writer of `lost`, may have gone up over it.
  Allowance wonAtSamePlace(const std::string& lost, const std::set<std::string>& live) const;
  // The users' operations on a content and on what it built on.
  std::string operationsOn(const std::string& hash) const;
  // The server's items as another member's move of `path` took them:
  // `held`, read just before the move, with what lay at `path` as the
  // server's record of the move (the first after feed position `mark`)
  // tells it.
  Tree asMovedThere(Tree held, const std::string& path, std::size_t mark);
  // `held`: the side's items as they were just before the move.
  void notePlacement(Side side, const std::string& from, const std::string& to,
                     const Tree& held = {});
  void noteLockedModeMoved(const std::string& from, const std::string& to);
  // Notes the other member's items that stood at `path`, unseen, when a
  // local file that never reached the server came there.
  void noteServerItemsMet(const std::string& key, const std::string& path);
  std::string history() const;

  std::unique_ptr<RealTransferEngine> engine_;
  std::mt19937_64 random_;
  std::mt19937_64 variety_;
  std::mt19937_64 wider_;
  // A draw of its own for the fault that stays to the end, which comes
  // after a seed's steps and leaves them as they were.
  std::mt19937_64 lasting_;
  // And one for the edits made here while a download of the file runs,
  // made only among the seed's steps.
  std::mt19937_64 racing_;
  bool raceDownloads_ = false;
  std::mt19937_64 further_;
  std::mt19937_64 more_;
  // Content moved here out of the backup link: judged in the sync link,
  // while the server keeps it at its place in the backup link too.
  // The step each left at.
  std::map<std::string, int> leftBackup_;
  // And the place each left, with the count of the client's runs then.
  std::map<std::string, std::pair<std::string, int>> leftBackupFrom_;
  // Content moved from the sync link into the backup link: the place it
  // left, with the count of the client's runs then; and those whose place
  // the server deleted since, with no run between.
  std::map<std::string, std::pair<std::string, int>> leftSyncFrom_;
  std::set<std::string> deletedWhileAway_;
  // The step of the client's last run: what users did since, the engine may
  // have seen only as one batch of events.
  int lastRun_ = 0;
  int runs_ = 0;
  // The version of each file (by the server's identity) when another
  // member locked it.
  std::map<std::string, int> lockedAt_;
  // And the step it was locked at.
  std::map<std::string, int> lockedStep_;
  // The places (folded) of the files another member ever locked.
  std::set<std::string> lockedPaths_;
  // The places (folded) of the files another member held locked when the
  // client's last run ended: a lock gone since has not reached it yet.
  std::set<std::string> lockedAtLastRun_;
  uint64_t seed_ = 0;
  int step_ = 0;
  std::vector<std::pair<int, std::string>> log_;  // the step, what happened
  // Content every side ever wrote (hash -> the step that wrote it), and what
  // of it no later edit has taken back.
  std::map<std::string, std::string> written_;
  std::map<std::string, size_t> writtenSize_;  // by the same keys
  std::set<std::string> mustSurvive_;
  // The content each write replaced on its side ("" for a new file): two
  // writes that share an ancestor and do not build on each other are
  // concurrent edits of one file, of which either may win.
  std::map<std::string, std::string> replaced_;
  // The places (folded) of files written here: a write opens the file
  // truncated before its bytes go in, so an upload may read it empty there.
  std::set<std::string> writtenHere_;
  // The key of the write that left each path (folded) empty.
  std::map<std::string, std::string> emptyKeys_;
  // A new local file made where the content (the value) was deleted or
  // renamed away from, before that reached the server.
  std::map<std::string, std::string> madeAgainOver_;
  // A local file that never reached the server, put at a name where another
  // member's item stood unseen (the contents of those items): the engine
  // may take the file for such an item.
  std::map<std::string, std::set<std::string>> metServerItems_;
  // A local edit made while the other member's version of the file came
  // down (the contents of those versions): the edit wins over them, which
  // live on among the server's versions.
  std::map<std::string, std::set<std::string>> editedAgainst_;
  // Content of items a user deleted (on either side), and what the other
  // side held at that path then: a deletion may take it to the recycle bin
  // or the Trash.
  std::map<std::string, std::set<Side>> deletedByUser_;  // by the sides that deleted it
  // What each deletion took of those: on the deleting side the content at
  // the path as it was spelt then, and for a deletion here, which reaches
  // the server by name, whatever the server held at that name.
  std::map<std::string, std::vector<Deletion>> takenByDeletion_;
  // Every deletion here, for versions the other member put at that name
  // before it reached the server.
  std::vector<Deletion> localDeletions_;
  // What the server held where the user deleted something here in the
  // backup link: the place, the content and the step.
  struct BackupKept {
    std::string path;
    std::string hash;
    int step = 0;
  };
  std::vector<BackupKept> backupKept_;
  // Where each content was written, and the folders users deleted.
  std::map<std::string, std::pair<Side, std::string>> writtenAt_;
  struct FolderGone {
    Side side;
    int step = 0;
    std::string folder;
  };
  std::vector<FolderGone> deletedFolders_;
  // The folders a user made here, with the step: one still waiting to go
  // up is work the folder above holds.
  std::vector<std::pair<int, std::string>> localFoldersMade_;
  // What users did with each content (by its hash), in order: put it at a
  // path (written, renamed, moved, restored) or deleted it.
  struct Event {
    Side side;
    int step = 0;
    bool deleted = false;
    std::string path;
    // Put back from the recycle bin: a copy beside any the other side kept.
    bool restored = false;
    // Taken along by a folder move that met the other side's move of the
    // same folder elsewhere: a second copy, beside the other side's.
    bool split = false;
    std::string from;  // where a move took it from
    // Another member's copy: a new item of the same content, beside the
    // one it was copied from.
    bool copy = false;
    // The copy the client keeps of an edit refused in the read-only folder:
    // it stands beside the file at `path` under a name of its own, so a
    // later rename of that file leaves it where it is.
    bool besideOnly = false;
    // Another member's edit, at a name the server had moved the item away
    // from, of the file this side sent there before it learnt of the move:
    // a second item, which the first one's later moves leave where it is.
    // So is a local move of another member's edit from a name this side
    // had moved the older version away from meanwhile.
    bool apart = false;
  };
  std::map<std::string, std::vector<Event>> events_;
  // The files another member's copies made, with the step: nothing stood
  // at such a name on either side when the copy came.
  std::vector<std::pair<int, std::string>> serverCopies_;
  struct FolderMove {
    Side side;
    int step = 0;
    std::string from;
    std::string to;
  };
  std::vector<FolderMove> folderMoves_;
  std::vector<int> syncPoints_;  // steps after which the client was idle
  std::vector<std::string> serverRemoved_;
  std::set<int> links_;  // kinds of link made so far
  bool twoLinks_ = false;  // a second folder of the library linked too
  bool backupLink_ = false;  // that link only sends this side's changes up
  bool cacheLink_ = false;  // that folder is kept in cache mode, not linked
  // The rights in the folder "ro" another member made: 0 no such folder,
  // 1 read only, 2 read and add new items.
  int readOnly_ = 0;
  // Content this side wrote in that folder (its own files, and the edits
  // the copies beside the server's files keep).
  std::set<std::string> madeInReadOnly_;
  // Files a move across links took along read-only (path there -> content).
  std::map<std::string, std::string> carriedReadOnly_;
  // Files read-only from another member's lock that a local rename or move
  // took away from the locked item (folded path here -> content, step,
  // the item's path).
  struct LockedModeMove {
    std::string hash;
    int step = 0;
    std::string origin;
  };
  std::map<std::string, LockedModeMove> lockedModeMoves_;
  Tree backupLeft_;  // the local backup folder as the last local step left it
  std::optional<std::string> rewrite_;  // a file to write again while it uploads
  struct LateDeletions;
  // Shared with the service's threads, which fill it in.
  std::shared_ptr<LateDeletions> lateDeletions_;
};

}  // namespace nb::test
