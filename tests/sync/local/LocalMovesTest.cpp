// Local renames and moves told to the server, their deferral when the
// server cannot settle them, and the retry sweep.
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/calls/HTTPEngine.h"
#include "api/models/RetFileInfo.h"
#include "api/session/UserData.h"
#include "foundation/util/FileStamp.h"
#include "foundation/util/UtilFiles.h"
#include "platform/Clock.h"
#include "stores/cache/SyncCache.h"
#include "support/FakeFault.h"
#include "support/RealTransferEngine.h"
#include "sync/centre/SyncStates.h"
#include "sync/local/Directoryhandler.h"
#include "sync/local/DirectoryhandlerTask.h"
#include "sync/local/LocalWorld.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::FakeFault;
using test::LocalWorld;

class LocalMovesTest : public LocalWorld {
 protected:
  bool rename(const std::string& from, const std::string& to, bool push = true) {
    fs::rename(local(from), local(to));
    return held([&](SyncManager& m) { return m.eventrename(path(from), path(to), push); });
  }
  bool move(const std::string& from, const std::string& to, bool push = true) {
    fs::rename(local(from), local(to));
    return held([&](SyncManager& m) { return m.eventremove(path(from), path(to), push); });
  }
  // Folder `Docs/<f>` moved into `Docs/in` or renamed to `Docs/<f>-here`:
  // the two ways a folder leaves its place here.
  bool moveOrRenameHere(const std::string& f, bool moveHere) {
    return moveHere ? move("Docs/" + f, "Docs/in/" + f) : rename("Docs/" + f, "Docs/" + f + "-here");
  }
  // The watcher's word that the item at `relative` came, or went.
  bool take(const std::string& relative, bool gone) {
    return held([&](SyncManager& m) {
      return gone ? m.eventdel(path(relative)) : m.eventadd(path(relative));
    });
  }
  std::vector<std::string> renames() {
    std::vector<std::string> olds;
    for (const auto& entry : m_->movelists().renamelist) olds.push_back(entry.oldpath);
    return olds;
  }
  // Renamed here, with another member's `make` landing on the server just
  // before a rename sent for it runs there.
  void renameAsTheyMake(const std::string& from, const std::string& to,
                        const std::function<void()>& make) {
    std::atomic<bool> made{false};
    api_.observeDelayedRuns([&](const test::FakeCall& call, bool ran) {
      if (!ran && call.path == "/1/file/rename" && !made.exchange(true)) make();
    });
    api_.fail("/1/file/rename", FakeFault::slow(std::chrono::milliseconds(1)));
    rename(from, to);
    api_.observeDelayedRuns({});
    api_.clearFaults();
  }
  // A synced file whose row knows the server's identity of it, as the feed
  // gives it.
  void syncedWithIdentity(const std::string& webpath, const std::string& relative,
                          const std::string& bytes, bool dir = false) {
    synced(webpath, relative, bytes, dir);
    const RetFileInfo info = HTTPEngine::getFileInfo(UserData::shareUserData().userToken(),
                                                     webpath, kMountId, "", 0);
    ASSERT_TRUE(info.pItem);
    ASSERT_FALSE(info.pItem->strHash.empty());
    m_->syncdb().update_uuidhash(webpath, info.pItem->strHash);
  }
  // Docs/<from> going to Docs/<to>, with the web paths of both.
  struct Renaming {
    std::string from, to, webFrom, webTo;
  };
  static Renaming renaming(const std::string& from, const std::string& to) {
    return {"Docs/" + from, "Docs/" + to, "docs/" + from, "docs/" + to};
  }
  // A synced file another member holds a lock on, read-only here as the
  // feed's report of the lock left it.
  void syncedLockedBy(const test::FakeMember& other, const std::string& webpath,
                      const std::string& relative) {
    synced(webpath, relative, "locked");
    ASSERT_EQ(tree().lock(webpath, true, other), test::FakeTreeError::None);
    m_->syncdb().update_lock(webpath, 1, other.id);
    Util::setfilereadonly(path(relative));
  }
  // The feed's entry of the synced file at `webpath` as its row has it,
  // with `locker`'s lock on it, or none.
  CompareItem lockEntry(const std::string& webpath, const test::FakeMember* locker) {
    const SyncFileItem stored = row(webpath);
    CompareItem entry;
    entry.strWebPath = webpath;
    entry.strFileHash = stored.strFileHash;
    entry.ullFileSize = stored.ullFileSize;
    entry.ullWebLastTime = stored.ullWebLastTime;
    entry.strHash = stored.strUuidHash;
    entry.nLock = locker != nullptr ? 1 : 0;
    entry.nLockMemberID = locker != nullptr ? locker->id : 0;
    return entry;
  }
  // Another member's new file at `web` holding `bytes`, told by the feed with
  // the time `time`: its download is queued, then finished with the content
  // at `fetched` (not placed), or with none, taken up by the transfer engine
  // until it is placed or put off.
  void theirNewFileComesDown(const std::string& web, const std::string& bytes, uint64_t time,
                             const std::string& fetched) {
    CompareItem added;
    added.strWebPath = web;
    added.strFileHash = sha1HexDigest(bytes);
    added.ullFileSize = bytes.size();
    added.ullWebLastTime = time;
    held([&](SyncManager& m) { return m.receive_add(added, nullptr, true, false); });
    ASSERT_EQ(status(web), SyncStatus::kDownloadPending);
    if (!fetched.empty()) {
      TransTaskItem task;
      task.nMountid = kMountId;
      task.strWebpath = web;
      task.strFilehash = sha1HexDigest(bytes);
      EXPECT_FALSE(m_->finishdownload(task, fetched));
      EXPECT_EQ(status(web), SyncStatus::kDownloadPending);
      return;
    }
    auto& store = TransPortDB::shareTransPortDB();
    test::RealTransferEngine engine(Network::shareNetwork());
    ASSERT_TRUE(engine.runUntil(clock(), [&] {
      const TransportItem record = store.Get_Download(kMountId, web);
      return engine.network().GetTransCount() == 0 &&
             (record.nStatus == kTransFinished ||
              (record.nStatus == kTransWaiting && record.ullActlast > platform::nowSeconds()));
    }));
  }
  // The feed read through, from where the last pass left it.
  void readFeed() {
    m_->startCanCompare();
    runComparePass();
  }
  // Docs/e.txt moved here into Docs/d3, its move waiting (the server failed
  // it once) while another member renamed the file to a.txt there and the
  // feed told of it; then renamed here to that very name, the rename
  // waiting behind the move.
  void renamedBehindItsWaitingMove() {
    synced("docs/d3", "Docs/d3", "", true);
    syncedWithIdentity("docs/e.txt", "Docs/e.txt", "echo");
    readFeed();
    renameServer("docs/e.txt", "a.txt");
    api_.fail("/1/file/move", FakeFault::errorCode(50000, 500).times(1));
    EXPECT_FALSE(move("Docs/e.txt", "Docs/d3/e.txt"));
    readFeed();
    EXPECT_FALSE(rename("Docs/d3/e.txt", "Docs/d3/a.txt"));
  }
  // Every transfer queued so far, before any retry.
  void drainTransfers() {
    app().setLoginFinish(true);
    UserData::shareUserData().setBTransStart(true);
    test::RealTransferEngine engine(Network::shareNetwork());
    ASSERT_TRUE(engine.drain(clock()));
  }
  // Two rounds of the coordinator's retries, each followed by every
  // transfer they queued.
  void retryAndTransfer() {
    app().setLoginFinish(true);
    UserData::shareUserData().setBTransStart(true);
    for (int pass = 0; pass < 2; ++pass) {
      runCoordinatorPassAfter(std::chrono::seconds(3));
      test::RealTransferEngine engine(Network::shareNetwork());
      ASSERT_TRUE(engine.drain(clock()));
    }
  }
  // Rounds of the coordinator's retries, the feed read through and the
  // transfers they queued, as the client goes on after a change.
  void settleWithTheFeed() {
    app().setLoginFinish(true);
    UserData::shareUserData().setBTransStart(true);
    for (int round = 0; round < 3; ++round) {
      runCoordinatorPassAfter(std::chrono::seconds(3));
      m_->startCanCompare();
      runComparePass();
      test::RealTransferEngine engine(Network::shareNetwork());
      ASSERT_TRUE(engine.drain(clock()));
    }
  }
  // After the retries and the feed, the item stands once, at `webpath`
  // holding `bytes` and no longer at `left`, alike on both sides.
  void expectSettledAt(const std::string& webpath, const std::string& left,
                       const std::string& bytes) {
    retryAndTransfer();
    settleWithTheFeed();
    const test::Tree server = serverTree("docs");
    EXPECT_EQ(server.count(left), 0U);
    ASSERT_EQ(server.count(webpath), 1U);
    EXPECT_EQ(server.at(webpath).filehash, sha1HexDigest(bytes));
    EXPECT_EQ(localTree("Docs"), server);
  }
  // Runs the transfers until the storage server holds back the first answer
  // of `call`, does `meanwhile` as that answer waits, then lets it go and
  // runs the transfers to their end. False when no transfer reached `call`
  // or the transfers did not end.
  [[nodiscard]] bool whileStorageHolds(const std::string& call,
                                       const std::function<void()>& meanwhile) {
    return whileHeld(storage_->service(), call, meanwhile);
  }
  // As whileStorageHolds, for a call of the web API; the held answer is
  // `played` once let go (the endpoint's own by default).
  [[nodiscard]] bool whileApiHolds(const std::string& call, const std::function<void()>& meanwhile,
                                   const FakeFault& played = FakeFault::held(nullptr)) {
    return whileHeld(api_, call, meanwhile, played);
  }
  [[nodiscard]] bool whileHeld(test::FakeService& service, const std::string& call,
                               const std::function<void()>& meanwhile,
                               const FakeFault& played = FakeFault::held(nullptr)) {
    const auto hold = std::make_shared<test::FakeHold>();
    service.fail(call, played.heldBy(hold).times(1));
    app().setLoginFinish(true);
    UserData::shareUserData().setBTransStart(true);
    test::RealTransferEngine engine(Network::shareNetwork());
    const bool reached = engine.runUntil(clock(), [&] { return hold->entered(); });
    if (reached) meanwhile();
    hold->release();
    return reached && engine.drain(clock());
  }
  // One batch of the watcher's events, as (path, id, created; else one half
  // of a rename), decoded for the manager.
  struct Event {
    std::string relative;
    int64_t id;
    bool create;
  };
  void decode(const std::vector<Event>& events) {
    std::vector<platform::HandlerItem> batch;
    for (const Event& event : events) {
      platform::HandlerItem made;
      made.path = path(event.relative);
      made.itemid = event.id;
      made.bCreate = event.create;
      made.bRename = !event.create;
      batch.push_back(made);
    }
    auto handler = Directoryhandler::initpath(path("Docs"));
    handler->AddManager(m_);
    DirectoryhandlerTask(handler, std::move(batch)).main();
    handler->stopMonitoring();
  }
  // Runs the transfers and a coordinator pass, after which the waiting
  // moves have reached the server as moves, with nothing deleted there.
  void settleMovesWithTheServer() {
    app().setLoginFinish(true);
    UserData::shareUserData().setBTransStart(true);
    {
      test::RealTransferEngine engine(Network::shareNetwork());
      ASSERT_TRUE(engine.drain(clock()));
    }
    runCoordinatorPass();
    EXPECT_TRUE(m_->movelists().removelist.empty());
    EXPECT_EQ(callCount("/1/file/del"), 0U);
  }
  // The feed's word that the server deleted `webpath`, then the commit
  // that settles it here.
  void serverDeletionSettles(const std::string& webpath, bool dir) {
    CompareItem gone;
    gone.strWebPath = webpath;
    gone.bDir = dir;
    gone.nCmd = FeedCmd::kDelete;
    held([&](SyncManager& m) { m.receive_del(gone, nullptr); return 0; });
    m_->commit();
  }
  bool freshRename(const std::string& webpath) {
    bool timeout = false;
    return m_->lastRename().checkNode(webpath, timeout) && !timeout;
  }
};

TEST_F(LocalMovesTest, SyncedFileRenameReachesTheServer) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  EXPECT_TRUE(rename("Docs/a.txt", "Docs/b.txt"));
  EXPECT_EQ(callCount("/1/file/rename"), 1U);
  EXPECT_EQ(lastCall("/1/file/rename").param("fullpath"), "docs/a.txt");
  EXPECT_EQ(lastCall("/1/file/rename").param("newname"), "b.txt");
  EXPECT_EQ(serverTree("docs").count("b.txt"), 1U);
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kSynced);
  EXPECT_TRUE(freshRename("docs/a.txt"));
  EXPECT_EQ(folderEvents(), 1U);
}

TEST_F(LocalMovesTest, RenamedFolderTakesItsRowsAlong) {
  synced("docs/f", "Docs/f", "", true);
  synced("docs/f/a.txt", "Docs/f/a.txt", "alpha");
  EXPECT_TRUE(rename("Docs/f", "Docs/g"));
  EXPECT_EQ(lastCall("/1/file/rename").param("fullpath"), "docs/f/");
  EXPECT_EQ(status("docs/g"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/g/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/f/a.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(serverTree("docs").count("g/a.txt"), 1U);
}

// An edit here waiting to go up over the server's copy: the rename must
// reach the server, which keeps the item's history.
TEST_F(LocalMovesTest, RenameOfAPendingUploadWaitsAndFollowsTheFile) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  writeLocal("Docs/a.txt", "alpha, edited");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/a.txt")); });
  ASSERT_EQ(status("docs/a.txt"), SyncStatus::kUploadPending);
  EXPECT_FALSE(rename("Docs/a.txt", "Docs/b.txt"));
  EXPECT_EQ(callCount("/1/file/rename"), 0U);
  EXPECT_EQ(renames(), std::vector<std::string>{path("Docs/a.txt")});
  EXPECT_TRUE(m_->check_movelist(path("Docs/a.txt")));
  EXPECT_EQ(uploadSource("docs/a.txt"), path("Docs/b.txt"));
}

// Found by the random runs (seeds 60134, 60165): a file edited here whose
// upload waited (the account was full) was given a new letter case, whose
// rename waited for the upload, and was then renamed again: back to its
// old spelling, or on to another name, while the feed queued the edit
// again. The upload read the file at the spelling it had left and waited
// there for good, and the renames with it. It reads the file where it is.
TEST_F(LocalMovesTest, AnEditWaitingBehindALetterCaseRenameIsReadWhereTheFileWentNext) {
  struct Case {
    const char* name;  // the file's first name, edited here
    const char* then;  // its name after the second rename
    bool queuedAgain;  // by the feed's word of the item, after the renames
  };
  for (const Case& c : {Case{"a.txt", "a.txt", false}, Case{"e.txt", "f.txt", true}}) {
    const std::string first = std::string("Docs/") + c.name;
    const std::string respelt = std::string("Docs/") + static_cast<char>(std::toupper(c.name[0])) +
                                (c.name + 1);
    const std::string last = std::string("Docs/") + c.then;
    const std::string webpath = std::string("docs/") + c.name;
    synced(webpath, first, "alpha");
    writeLocal(first, "alpha, edited");
    held([&](SyncManager& m) { return m.eventupdate(path(first)); });
    ASSERT_EQ(status(webpath), SyncStatus::kUploadPending);
    EXPECT_FALSE(rename(first, respelt));
    rename(respelt, last);
    if (c.queuedAgain) {
      held([&](SyncManager& m) {
        return m.Add_Upload(m.syncdb().get_single_file(webpath), path(first), true, "docs");
      });
    }
    EXPECT_EQ(uploadSource(webpath), path(last)) << c.then;
  }
  retryAndTransfer();
  EXPECT_TRUE(renames().empty());
  const test::Tree server = serverTree("docs");
  for (const char* name : {"a.txt", "f.txt"}) {
    ASSERT_EQ(server.count(name), 1U) << name;
    EXPECT_EQ(server.at(name).filehash, sha1HexDigest("alpha, edited")) << name;
  }
  EXPECT_EQ(server.count("e.txt") + server.count("E.txt") + server.count("A.txt"), 0U);
}

// Found by the random runs (seed 128846): a file edited here, its upload
// waiting, was given a new letter case, whose rename waited for the upload,
// while another member renamed the file and then gave it a new letter case
// in turn. The retry, before the feed told of their first rename, found
// nothing at the old name and took the file for a new one: its row lost
// the item's identity yet followed that rename, and their new letter case,
// taken for a rename of a file of ours that had met their item by name,
// was sent back. The file follows both renames and its edit goes up there.
TEST_F(LocalMovesTest, AWaitingLetterCaseRenameOfAnEditFollowsTheServersRenamesOfIt) {
  syncedWithIdentity("docs/e.txt", "Docs/e.txt", "alpha");
  writeLocal("Docs/e.txt", "alpha, edited");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/e.txt")); });
  ASSERT_EQ(status("docs/e.txt"), SyncStatus::kUploadPending);
  EXPECT_FALSE(rename("Docs/e.txt", "Docs/E.txt"));
  ASSERT_EQ(renames().size(), 1U);

  renameServer("docs/e.txt", "a.txt");
  held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  readFeed();
  renameServer("docs/a.txt", "A.txt");
  readFeed();
  retryAndTransfer();

  EXPECT_TRUE(renames().empty());
  const test::Tree server = serverTree("docs");
  ASSERT_EQ(server.size(), 1U);
  ASSERT_EQ(server.count("A.txt"), 1U);
  EXPECT_EQ(server.at("A.txt").filehash, sha1HexDigest("alpha, edited"));
  EXPECT_EQ(localTree("Docs"), server);
}

// Found by the random runs: a file made here was renamed while it waited to
// go up, and another member then moved a file of theirs to its old name.
// The row at the old name gave way to their file, yet the upload waiting
// there still read ours, and our content went up over theirs. Ours goes up
// at its new name only.
TEST_F(LocalMovesTest, APendingUploadRenamedHereNeverGoesUpOverAFileMovedToItsOldName) {
  synced("docs/e.txt", "Docs/e.txt", "theirs");
  writeLocal("Docs/d.txt", "mine");
  held([&](SyncManager& m) { return m.eventadd(path("Docs/d.txt")); });
  EXPECT_TRUE(rename("Docs/d.txt", "Docs/a b.txt"));
  renameServer("docs/e.txt", "d.txt");
  runComparePass();
  EXPECT_EQ(readLocal("Docs/d.txt"), "theirs");
  EXPECT_FALSE(uploadQueued("docs/d.txt"));

  app().setLoginFinish(true);
  UserData::shareUserData().setBTransStart(true);
  for (int pass = 0; pass < 2; ++pass) {
    runCoordinatorPass();
    test::RealTransferEngine engine(Network::shareNetwork());
    ASSERT_TRUE(engine.drain(clock()));
  }
  const test::Tree server = serverTree("docs");
  ASSERT_EQ(server.count("d.txt"), 1U);
  EXPECT_EQ(server.at("d.txt").filehash, sha1HexDigest("theirs"));
  ASSERT_EQ(server.count("a b.txt"), 1U);
  EXPECT_EQ(server.at("a b.txt").filehash, sha1HexDigest("mine"));
}

// Found by the random runs (seeds 35044, 35082): a file made here whose
// first upload failed was renamed and then edited. Its waiting upload read
// the file at its new name yet went up at the old one, while the edit,
// finding no row at the new name, sent the file up there too: the server
// and then this side held it twice. The server has nothing to rename, so
// the file goes up at its new name alone.
TEST_F(LocalMovesTest, RenameOfANewFileWaitingToGoUpSendsItAtTheNewNameOnly) {
  writeLocal("Docs/c.txt", "first");
  held([&](SyncManager& m) { return m.eventadd(path("Docs/c.txt")); });
  EXPECT_TRUE(rename("Docs/c.txt", "Docs/e.txt"));
  writeLocal("Docs/e.txt", "edited");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/e.txt")); });
  EXPECT_EQ(callCount("/1/file/rename"), 0U);
  EXPECT_TRUE(renames().empty());
  EXPECT_FALSE(uploadQueued("docs/c.txt"));
  EXPECT_EQ(status("docs/c.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(uploadSource("docs/e.txt"), path("Docs/e.txt"));

  retryAndTransfer();
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("c.txt"), 0U);
  ASSERT_EQ(server.count("e.txt"), 1U);
  EXPECT_EQ(server.at("e.txt").filehash, sha1HexDigest("edited"));
  EXPECT_EQ(status("docs/e.txt"), SyncStatus::kSynced);
}

// Found by the random runs (seed 63159): a file made here, not up yet, was
// renamed after another member put a file of theirs at its old name in
// another letter case. The rename waited for the row to come in sync; the
// feed then took their file for the row's item, whose upload looked for
// ours at the name it had left: the rename and the upload waited for good,
// and their file never came down. Theirs is no upload of ours: ours goes
// up at its new name, theirs stays where it is and comes down.
TEST_F(LocalMovesTest, RenameOfANewFileWhoseOldNameAnotherMemberTookGoesUpAtTheNewName) {
  struct Case {
    const char* ours;
    const char* theirs;
    const char* to;
  };
  const std::vector<Case> cases = {{"E.txt", "e.txt", "f.txt"}, {"c.TXT", "C.txt", "d.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours);
    writeLocal(std::string("Docs/") + c.ours, std::string("mine ") + c.ours);
    held([&](SyncManager& m) { return m.eventadd(path(std::string("Docs/") + c.ours)); });
    putServerFile(std::string("docs/") + c.theirs, std::string("theirs ") + c.theirs);
    rename(std::string("Docs/") + c.ours, std::string("Docs/") + c.to);
    EXPECT_TRUE(renames().empty());
    EXPECT_FALSE(uploadQueued(std::string("docs/") + c.ours));
    EXPECT_EQ(uploadSource(std::string("docs/") + c.to), path(std::string("Docs/") + c.to));
  }
  settleWithTheFeed();
  EXPECT_EQ(callCount("/1/file/rename"), 0U);
  const test::Tree server = serverTree("docs");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours);
    ASSERT_EQ(server.count(c.theirs), 1U);
    EXPECT_EQ(server.at(c.theirs).filehash, sha1HexDigest(std::string("theirs ") + c.theirs));
    ASSERT_EQ(server.count(c.to), 1U);
    EXPECT_EQ(server.at(c.to).filehash, sha1HexDigest(std::string("mine ") + c.ours));
  }
  EXPECT_EQ(localTree("Docs"), server);
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(uploads(), 0U);
}

// Found by the random runs (seed 2, under load): a new file renamed here
// just as its upload ended. The server answered that it held nothing at the
// old name, the upload's finish landed before the engine dropped it, and
// the file then stood at both names on both sides. Landed, it is the item
// the rename takes to the new name.
TEST_F(LocalMovesTest, RenameOfANewFileWhoseUploadLandedMeanwhileRenamesItThere) {
  writeLocal("Docs/c.txt", "first");
  held([&](SyncManager& m) { return m.eventadd(path("Docs/c.txt")); });
  app().setLoginFinish(true);
  UserData::shareUserData().setBTransStart(true);
  {
    // Outlives the hold below: the upload's completion waits for the lock.
    test::RealTransferEngine engine(Network::shareNetwork());
    held([&](SyncManager& m) {
      EXPECT_TRUE(
          engine.runUntil(clock(), [&] { return tree().find("docs/c.txt").has_value(); }));
      // Asked before the finish landed, the server had nothing there.
      api_.fail("/2/file/info", FakeFault::errorCode(40402, 404, "not found").times(1));
      fs::rename(local("Docs/c.txt"), local("Docs/e.txt"));
      return m.eventrename(path("Docs/c.txt"), path("Docs/e.txt"), true);
    });
    ASSERT_TRUE(engine.drain(clock()));
  }
  expectSettledAt("e.txt", "c.txt", "first");
  EXPECT_EQ(status("docs/e.txt"), SyncStatus::kSynced);
}

// Found by the random runs (seed 3165, under load): a new file renamed here
// while its upload's finish was out. Asked before that finish reached it,
// the server held nothing at the old name; the engine dropped the upload and
// sent the file up again at the new name, the finish landed all the same,
// and the file stood at both names on both sides. The rename waits for the
// upload's end, and the item it made there is the one renamed.
TEST_F(LocalMovesTest, RenameOfANewFileWhoseFinishIsOutWaitsForTheUploadsEnd) {
  writeLocal("Docs/c.txt", "first");
  held([&](SyncManager& m) { return m.eventadd(path("Docs/c.txt")); });
  ASSERT_TRUE(whileStorageHolds("/upload_finish", [&] { rename("Docs/c.txt", "Docs/e.txt"); }));
  expectSettledAt("e.txt", "c.txt", "first");
  EXPECT_EQ(status("docs/e.txt"), SyncStatus::kSynced);
}

// Found by the random runs (seed 69013, under load): a folder made here was
// renamed (to another letter case, or another name) while its creation was
// out. Asked before the creation reached it, the server held nothing at the
// old name, so the engine let the folder's row go and sent the folder up
// anew at the new name; the creation landed all the same. A new letter case
// then named the server's folder under the old spelling for good, another
// name left the folder at both names on both sides. The rename waits for
// the creation's end, and renames the folder it made.
TEST_F(LocalMovesTest, RenameOfANewFolderWhoseCreationIsOutWaitsForItsEnd) {
  const std::vector<std::pair<std::string, std::string>> renamed = {{"d", "D"}, {"f", "g"}};
  for (const auto& [from, to] : renamed) {
    SCOPED_TRACE(to);
    fs::create_directory(local("Docs/" + from));
    held([&](SyncManager& m) { return m.eventadd(path("Docs/" + from)); });
    ASSERT_TRUE(
        whileApiHolds("/2/file/create_folder", [&] { rename("Docs/" + from, "Docs/" + to); }));
  }
  retryAndTransfer();
  settleWithTheFeed();
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.size(), 2U);
  EXPECT_EQ(server.count("D"), 1U);
  EXPECT_EQ(server.count("g"), 1U);
  EXPECT_EQ(localTree("Docs"), server);
  EXPECT_TRUE(renames().empty());
}

// Found by the random runs (seed 62505): a file edited here and moved into
// a folder while its edit went up. The move reached the server first, and
// the upload's end then made the file at the path it left: the edit stood
// at both places on both sides. The move waits for the upload instead, and
// the edit ends once, moved.
TEST_F(LocalMovesTest, AMoveWaitsForTheUploadOfTheFilesEditUnderWay) {
  synced("docs/in", "Docs/in", "", true);
  synced("docs/c.txt", "Docs/c.txt", "first");
  writeLocal("Docs/c.txt", "edited");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/c.txt")); });
  ASSERT_TRUE(whileStorageHolds(
      "/upload_part", [&] { EXPECT_FALSE(move("Docs/c.txt", "Docs/in/c.txt")); }));
  expectSettledAt("in/c.txt", "c.txt", "edited");
}

// Found by the random runs (seed 130643, under load): a file whose edit
// waited to go up, its row naming an item no longer at its path there
// (another member renamed ours away, then put a file of theirs at the old
// name), moved here into a folder. Sent by path, the move took their file
// into the folder and our edit went over it there, while their file, come
// down at the old name, stood in sync here with nothing on the server.
// Their file stays where it is; ours goes up as new where it went.
TEST_F(LocalMovesTest, AMoveOfAnEditWaitingToGoUpLeavesAnotherFileAtTheOldNameAlone) {
  synced("docs/in", "Docs/in", "", true);
  syncedWithIdentity("docs/e.txt", "Docs/e.txt", "mine");
  writeLocal("Docs/e.txt", "mine, edited");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/e.txt")); });
  ASSERT_EQ(status("docs/e.txt"), SyncStatus::kUploadPending);
  renameServer("docs/e.txt", "d.txt");
  putServerFile("docs/e.txt", "theirs");

  move("Docs/e.txt", "Docs/in/e.txt");
  EXPECT_EQ(callCount("/1/file/move"), 0U);
  const test::Tree server = serverTree("docs");
  ASSERT_EQ(server.count("e.txt"), 1U);
  EXPECT_EQ(server.at("e.txt").filehash, sha1HexDigest("theirs"));
  EXPECT_EQ(server.count("in/e.txt"), 0U);
  EXPECT_EQ(status("docs/e.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/in/e.txt"), SyncStatus::kUploadPending);
  EXPECT_EQ(readLocal("Docs/in/e.txt"), "mine, edited");
}

// Found by the random runs (seed 42026): a folder renamed or moved here just
// as the edit of a file in it went up, its finish still to be handed over
// (the manager busy with the folder). The rows and the records went to the
// new path, the finish found neither, and the file stood as an edit still
// to send: it went up again over another member's later edit. The folder
// waits for the upload's end instead, and their edit comes down.
TEST_F(LocalMovesTest, AFolderMovedOrRenamedWaitsForTheUploadUnderWayInIt) {
  synced("docs/in", "Docs/in", "", true);
  for (const bool moveHere : {false, true}) {
    SCOPED_TRACE(moveHere ? "moved" : "renamed");
    const std::string f = moveHere ? "m" : "r";
    synced("docs/" + f, "Docs/" + f, "", true);
    synced("docs/" + f + "/c.txt", "Docs/" + f + "/c.txt", "first");
    writeLocal("Docs/" + f + "/c.txt", "edited here");
    held([&](SyncManager& m) { return m.eventupdate(path("Docs/" + f + "/c.txt")); });
    app().setLoginFinish(true);
    UserData::shareUserData().setBTransStart(true);
    {
      test::RealTransferEngine engine(Network::shareNetwork());
      std::unique_lock busy(*m_);
      ASSERT_TRUE(engine.runUntil(clock(), [&] {
        const test::Tree server = serverTree("docs");
        const auto at = server.find(f + "/c.txt");
        return at != server.end() && at->second.filehash == sha1HexDigest("edited here");
      }));
      putServerFile("docs/" + f + "/c.txt", "their later edit");
      const std::string to = moveHere ? "Docs/in/" + f : "Docs/" + f + "-here";
      fs::rename(local("Docs/" + f), local(to));
      EXPECT_FALSE(moveHere ? m_->eventremove(path("Docs/" + f), path(to), true)
                            : m_->eventrename(path("Docs/" + f), path(to), true));
      busy.unlock();
      ASSERT_TRUE(engine.drain(clock()));
    }
    const std::string there = moveHere ? "in/" + f + "/c.txt" : f + "-here/c.txt";
    expectSettledAt(there, f + "/c.txt", "their later edit");
  }
}

// Found by the random runs (seed 38091): a synced file renamed here while
// another member deleted it on the server went up anew at its new name,
// that upload failed, and the file was renamed again and edited before
// the upload's retry. The edit is the user's work on a file the server no
// longer holds: it ends once, at its last name, on both sides.
TEST_F(LocalMovesTest, AFileTheServerDeletedRenamedTwiceHereAndEditedEndsAtItsLastNameOnly) {
  synced("docs/d.txt", "Docs/d.txt", "");
  removeServer("docs/d.txt");
  EXPECT_TRUE(rename("Docs/d.txt", "Docs/e.txt"));
  ASSERT_EQ(status("docs/e.txt"), SyncStatus::kUploadPending);
  app().setLoginFinish(true);
  UserData::shareUserData().setBTransStart(true);
  api_.fail("/2/file/create_file", FakeFault::errorCode(50000, 500));
  {
    test::RealTransferEngine engine(Network::shareNetwork());
    ASSERT_TRUE(engine.runUntil(clock(), [] {
      return TransPortDB::shareTransPortDB().Get_Upload(kMountId, "docs/e.txt").nStatus ==
             kTransFailed;
    }));
  }
  api_.clearFaults();
  rename("Docs/e.txt", "Docs/c.txt");
  writeLocal("Docs/c.txt", "edited");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/c.txt")); });

  // The failed upload's retry comes before the coordinator's round: the
  // file must not go up under the name it left.
  {
    test::RealTransferEngine engine(Network::shareNetwork());
    ASSERT_TRUE(engine.drain(clock()));
  }
  EXPECT_EQ(serverTree("docs").count("e.txt"), 0U);
  retryAndTransfer();
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("d.txt"), 0U);
  EXPECT_EQ(server.count("e.txt"), 0U);
  ASSERT_EQ(server.count("c.txt"), 1U);
  EXPECT_EQ(server.at("c.txt").filehash, sha1HexDigest("edited"));
  EXPECT_FALSE(fs::exists(local("Docs/e.txt")));
  EXPECT_EQ(readLocal("Docs/c.txt"), "edited");
  EXPECT_EQ(status("docs/c.txt"), SyncStatus::kSynced);
}

// Found by the random runs: a file renamed here while the server deleted
// it, the rename's call lost. The feed's deletion took the row the waiting
// rename left at the old name; the file then went back to that name, which
// ended the waiting rename as if nothing had happened. It stayed here
// alone, with no row and nothing queued to send it.
TEST_F(LocalMovesTest, AFileBackAtANameTheServerDeletedWhileItsRenameWaitedGoesUpAsNew) {
  synced("docs/d.txt", "Docs/d.txt", "kept");
  removeServer("docs/d.txt");
  api_.fail("/1/file/rename", FakeFault::drop().times(1));
  EXPECT_FALSE(rename("Docs/d.txt", "Docs/a.txt"));
  ASSERT_EQ(renames(), std::vector<std::string>{path("Docs/d.txt")});
  serverDeletionSettles("docs/d.txt", false);
  ASSERT_EQ(status("docs/d.txt"), SyncStatus::kNotFound);

  EXPECT_TRUE(rename("Docs/a.txt", "Docs/d.txt"));
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(status("docs/d.txt"), SyncStatus::kUploadPending);
  EXPECT_TRUE(uploadQueued("docs/d.txt"));
  retryAndTransfer();
  const test::Tree server = serverTree("docs");
  ASSERT_EQ(server.count("d.txt"), 1U);
  EXPECT_EQ(server.at("d.txt").filehash, sha1HexDigest("kept"));
  EXPECT_EQ(server.count("a.txt"), 0U);
}

// Found by the random runs (seed 34026): a file and a folder made here
// were renamed before they went up, and their folder was renamed after.
// Their renames waited under the folder's old path, which named nothing by
// their retry: the items went up under the names they had left.
TEST_F(LocalMovesTest, RenamesOfNewItemsInAFolderRenamedAfterwardsReachTheServer) {
  synced("docs/d3", "Docs/d3", "", true);
  writeLocal("Docs/d3/a b.txt", "new");
  makeLocalFolder("Docs/d3/d1");
  held([&](SyncManager& m) {
    return m.eventadd(path("Docs/d3/a b.txt")) && m.eventadd(path("Docs/d3/d1"));
  });
  rename("Docs/d3/a b.txt", "Docs/d3/c.txt");
  rename("Docs/d3/d1", "Docs/d3/d2");
  EXPECT_TRUE(rename("Docs/d3", "Docs/d2"));

  retryAndTransfer();
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("d2/c.txt"), 1U);
  EXPECT_EQ(server.count("d2/d2"), 1U);
  EXPECT_EQ(server.count("d2/a b.txt"), 0U);
  EXPECT_EQ(server.count("d2/d1"), 0U);
  EXPECT_TRUE(renames().empty());
}

TEST_F(LocalMovesTest, RenameOrMoveOutOfSightMarksTheOldRow) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  synced("docs/b.txt", "Docs/b.txt", "beta");
  makeLocalFolder("Docs/.trash");
  EXPECT_FALSE(rename("Docs/a.txt", "Docs/.a.txt"));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kDeletedLocally);
  EXPECT_FALSE(move("Docs/b.txt", "Docs/.trash/b.txt"));
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kRemovedOnServer);
  // A move out of every linked folder counts the same, and asks nothing of
  // the server (which would put the item at the library's top).
  synced("docs/c.txt", "Docs/c.txt", "gamma");
  makeLocalFolder("Outside");
  EXPECT_FALSE(move("Docs/c.txt", "Outside/c.txt"));
  EXPECT_EQ(status("docs/c.txt"), SyncStatus::kRemovedOnServer);
  EXPECT_EQ(callCount("/1/file/rename") + callCount("/1/file/move"), 0U);
}

TEST_F(LocalMovesTest, ServerAnswersDecideTheRename) {
  synced("docs/refused.txt", "Docs/refused.txt", "r");
  api_.fail("/1/file/rename", FakeFault::errorCode(40310, 403).times(1));
  EXPECT_FALSE(rename("Docs/refused.txt", "Docs/other.txt"));
  EXPECT_TRUE(renames().empty());

  synced("docs/busy.txt", "Docs/busy.txt", "b");
  api_.fail("/1/file/rename", FakeFault::errorCode(50000, 500).times(1));
  EXPECT_FALSE(rename("Docs/busy.txt", "Docs/later.txt"));
  EXPECT_EQ(renames(), std::vector<std::string>{path("Docs/busy.txt")});
  // With push NO a failure is not kept again.
  api_.fail("/1/file/rename", FakeFault::errorCode(50000, 500).times(1));
  EXPECT_FALSE(held([&](SyncManager& m) {
    return m.eventrename(path("Docs/busy.txt"), path("Docs/later.txt"), false);
  }));
  EXPECT_EQ(renames().size(), 1U);
  // The server is back: the sweep settles it.
  held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(status("docs/later.txt"), SyncStatus::kSynced);
}

// Found by the random runs: a file made here and renamed before the engine
// took it in has no row, and the server may hold another member's file at
// its old name by then. The rename went to that file, and our upload of the
// renamed one then went over it. The server's file at the old name is
// renamed only when it holds this content.
TEST_F(LocalMovesTest, RenameOfAFileWithNoRowLeavesAnotherFileAtTheOldNameAlone) {
  struct Case {
    std::string name;
    std::string server;  // the server's content at the old name
    bool renamedThere;
  };
  for (const Case& each : {Case{"theirs", "other bytes", false}, Case{"same", "mine", true}}) {
    SCOPED_TRACE(each.name);
    putServerFile("docs/" + each.name + ".txt", each.server);
    writeLocal("Docs/" + each.name + ".txt", "mine");
    const size_t before = callCount("/1/file/rename");
    EXPECT_TRUE(rename("Docs/" + each.name + ".txt", "Docs/" + each.name + "-new.txt"));
    EXPECT_EQ(callCount("/1/file/rename") - before, each.renamedThere ? 1U : 0U);
    const test::Tree server = serverTree("docs");
    ASSERT_EQ(server.count(each.name + ".txt"), each.renamedThere ? 0U : 1U);
    if (!each.renamedThere) {
      EXPECT_EQ(server.at(each.name + ".txt").filehash, sha1HexDigest(each.server));
    }
    EXPECT_EQ(status("docs/" + each.name + "-new.txt"), SyncStatus::kUploadPending);
  }
}

// Found by the random runs: the server moved a synced file away and
// another member made a new file at its old name, both before the feed
// told of it, while the file was renamed here. Sent by path, the rename
// took that member's file, and our upload then went over it. That file
// stays where it is; ours waits for the feed to tell where it went.
TEST_F(LocalMovesTest, RenameOfASyncedFileLeavesAnotherFileAtTheOldNameAlone) {
  struct Case {
    std::string name;
    bool replacedOnServer;
  };
  addServerFolder("docs/away");
  for (const Case& each : {Case{"replaced", true}, Case{"kept", false}}) {
    SCOPED_TRACE(each.name);
    const std::string old = "docs/" + each.name + ".txt";
    const std::string renamed = "docs/" + each.name + "-new.txt";
    syncedWithIdentity(old, "Docs/" + each.name + ".txt", "mine");
    if (each.replacedOnServer) {
      moveServer(old, "docs/away");
      putServerFile(old, "theirs");
    }
    const size_t before = callCount("/1/file/rename");
    rename("Docs/" + each.name + ".txt", "Docs/" + each.name + "-new.txt");
    EXPECT_EQ(callCount("/1/file/rename") - before, each.replacedOnServer ? 0U : 1U);
    const test::Tree server = serverTree("docs");
    if (each.replacedOnServer) {
      ASSERT_EQ(server.count(each.name + ".txt"), 1U);
      EXPECT_EQ(server.at(each.name + ".txt").filehash, sha1HexDigest("theirs"));
      EXPECT_EQ(status(old), SyncStatus::kSynced);
      EXPECT_EQ(renames(), std::vector<std::string>{path("Docs/" + each.name + ".txt")});
    } else {
      EXPECT_EQ(server.count(each.name + "-new.txt"), 1U);
      EXPECT_EQ(status(renamed), SyncStatus::kSynced);
    }
  }
}

// Found by the random runs (seed 65637, under load): the same, but the
// server answered that nothing stood at the old name, and another member
// made a file there just before the rename, sent by path all the same,
// reached the server: it took their file to our new name. Nothing of ours
// stands there to rename, so none is sent; ours goes up at its new name.
TEST_F(LocalMovesTest, ARenameIsNeverSentForAFileTheServerNoLongerHoldsAtTheOldName) {
  addServerFolder("docs/away");
  syncedWithIdentity("docs/b.txt", "Docs/b.txt", "mine");
  moveServer("docs/b.txt", "docs/away");
  renameAsTheyMake("Docs/b.txt", "Docs/d.txt", [&] { putServerFile("docs/b.txt", "theirs"); });

  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("d.txt"), 0U);
  EXPECT_EQ(server.at("away/b.txt").filehash, sha1HexDigest("mine"));
  EXPECT_EQ(status("docs/d.txt"), SyncStatus::kUploadPending);
  EXPECT_EQ(readLocal("Docs/d.txt"), "mine");
}

// Found by the random runs (seed 89325, under load): the same with a folder.
// Another member deleted it, then copied a folder of theirs to its name just
// before our rename, sent by path, reached the server: the rename took their
// folder to our new name, and the deletion, told next, went after it there
// and took the file ours held here. Theirs stays; ours goes up as new.
TEST_F(LocalMovesTest, ARenameIsNeverSentForAFolderTheServerNoLongerHoldsAtTheOldName) {
  syncedWithIdentity("docs/d3", "Docs/d3", "", true);
  synced("docs/d3/b.txt", "Docs/d3/b.txt", "mine");
  removeServer("docs/d3");
  renameAsTheyMake("Docs/d3", "Docs/d2", [&] {
    addServerFolder("docs/d3");
    putServerFile("docs/d3/a.txt", "theirs");
  });

  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("d2/a.txt"), 0U);
  EXPECT_EQ(status("docs/d3"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/d2"), SyncStatus::kUploadPending);
  EXPECT_EQ(readLocal("Docs/d2/b.txt"), "mine");
}

// Found by the random runs (seed 47335): the same with a folder. Another
// member deleted it and renamed a folder of theirs to its name; our rename
// by path took their folder, with what it held, to our new name.
TEST_F(LocalMovesTest, RenameOfASyncedFolderLeavesAnotherFolderAtTheOldNameAlone) {
  synced("docs/d3", "Docs/d3", "", true);
  const RetFileInfo info =
      HTTPEngine::getFileInfo(UserData::shareUserData().userToken(), "docs/d3", kMountId, "", 0);
  ASSERT_TRUE(info.pItem);
  ASSERT_FALSE(info.pItem->strHash.empty());
  m_->syncdb().update_uuidhash("docs/d3", info.pItem->strHash);
  synced("docs/d3/b.txt", "Docs/d3/b.txt", "mine");
  removeServer("docs/d3");
  addServerFolder("docs/d2");
  putServerFile("docs/d2/a.txt", "theirs");
  renameServer("docs/d2", "d3");
  rename("Docs/d3", "Docs/d1");
  const test::Tree server = serverTree("docs");
  ASSERT_EQ(server.count("d3/a.txt"), 1U);
  EXPECT_EQ(server.at("d3/a.txt").filehash, sha1HexDigest("theirs"));
  EXPECT_EQ(server.count("d1/a.txt"), 0U);
  EXPECT_EQ(status("docs/d3"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/d1"), SyncStatus::kUploadPending);
}

// Found by the random runs (seed 114673): the same with a new letter case
// alone, the folder at the name there made again by our own upload into it.
// Ours went into it, as the server ignores letter case, and the server kept
// its spelling while ours stayed here: the two sides never agreed.
TEST_F(LocalMovesTest, ANewLetterCaseOfAFolderTheServerMadeAgainReachesTheServer) {
  syncedWithIdentity("docs/d3", "Docs/d3", "", true);
  removeServer("docs/d3");
  addServerFolder("docs/d3");
  putServerFile("docs/d3/a.txt", "theirs");
  rename("Docs/d3", "Docs/D3");
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("d3"), 0U);
  ASSERT_EQ(server.count("D3/a.txt"), 1U);
  EXPECT_EQ(server.at("D3/a.txt").filehash, sha1HexDigest("theirs"));
  settleWithTheFeed();
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs (seed 410117): a folder deleted here, its
// deletion not sent yet, made again under another letter case. The store
// found the deleted row through letter case alone, and the row took the
// folder back under the spelling the user had deleted: a new one (given a
// new letter case, deleted before its creation went up, made again under
// its first spelling) went up under it, and one in sync (deleted with what
// it held) stayed there under it.
TEST_F(LocalMovesTest, AFolderDeletedAndMadeAgainInAnotherLetterCaseGoesUpInIt) {
  api_.fail("/2/file/create_folder", FakeFault::bareStatus(503).times(1));
  fs::create_directory(local("Docs/d2"));
  held([&](SyncManager& m) { return m.eventadd(path("Docs/d2")); });
  rename("Docs/d2", "Docs/D2");
  fs::remove(local("Docs/D2"));
  held([&](SyncManager& m) { return m.eventdel(path("Docs/D2")); });

  syncedWithIdentity("docs/S2", "Docs/S2", "", true);
  syncedWithIdentity("docs/S2/a.txt", "Docs/S2/a.txt", "kept there");
  fs::remove_all(local("Docs/S2"));
  held([&](SyncManager& m) {
    return m.eventdel(path("Docs/S2/a.txt")) && m.eventdel(path("Docs/S2"));
  });

  for (const std::string made : {"d2", "s2"}) {
    fs::create_directory(local("Docs/" + made));
    held([&](SyncManager& m) { return m.eventadd(path("Docs/" + made)); });
  }
  retryAndTransfer();
  settleWithTheFeed();
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.size(), 2U);
  EXPECT_EQ(server.count("d2"), 1U);
  EXPECT_EQ(server.count("s2"), 1U);
  EXPECT_EQ(localTree("Docs"), server);
}

// Found by the random runs (seed 510059): a folder made here went up, and
// once the feed had told of it the user deleted it and made it again under
// another letter case before the deletion went up. Taken back, its row
// waited to go up as a withdrawn deletion leaves it, its new letter case
// waited for that, and nothing ever sent it: the server kept the deleted
// spelling for good. So with what it held deleted along with it, and with
// a folder in it made again under another letter case too. And made under
// the new spelling beside it just before the deletion: passed over as a
// twin then, the new spelling was never sent, and the row of the old one
// stood in sync for it.
TEST_F(LocalMovesTest, AFolderTheFeedToldOfDeletedAndMadeAgainInAnotherLetterCaseGoesUpInIt) {
  struct Case {
    std::string name;      // made here, then deleted; made again in lower case
    bool feedTold;         // the feed told of the folder before the deletion
    bool holding;          // it held a folder X and a file when deleted
    bool madeAgainInside;  // and x is made again in the new folder
    bool madeFirst;        // the new spelling made before the deletion
  };
  const Case cases[] = {{"D3", false, false, false, false}, {"E3", true, false, false, false},
                        {"G3", true, true, false, false},   {"H3", true, true, true, false},
                        {"J3", true, false, false, true},   {"K3", true, true, false, true}};
  app().setLoginFinish(true);
  UserData::shareUserData().setBTransStart(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string made = "Docs/" + c.name;
    const std::string again = "Docs/" + std::string(1, static_cast<char>(std::tolower(c.name[0]))) +
                              c.name.substr(1);
    makeLocalFolder(made);
    take(made, false);
    if (c.holding) {
      makeLocalFolder(made + "/X");
      take(made + "/X", false);
      writeLocal(made + "/f.txt", "held");
      take(made + "/f.txt", false);
    }
    {
      test::RealTransferEngine engine(Network::shareNetwork());
      ASSERT_TRUE(engine.drain(clock()));
    }
    if (c.feedTold) readFeed();
    if (c.madeFirst) {
      makeLocalFolder(again);
      take(again, false);
    }
    fs::remove_all(local(made));
    if (c.holding) {
      take(made + "/f.txt", true);
      take(made + "/X", true);
    }
    take(made, true);
    if (!c.madeFirst) {
      makeLocalFolder(again);
      take(again, false);
    }
    if (c.madeAgainInside) {
      makeLocalFolder(again + "/x");
      take(again + "/x", false);
    }
    retryAndTransfer();
    settleWithTheFeed();

    EXPECT_TRUE(renames().empty());
    const test::Tree server = serverTree("docs");
    EXPECT_FALSE(server.contains(c.name));
    EXPECT_TRUE(server.contains(again.substr(5)));
    EXPECT_EQ(server.contains(again.substr(5) + "/x"), c.madeAgainInside);
    EXPECT_EQ(localTree("Docs"), server);
  }
}

// A new folder made here was deleted while its creation was out and made
// again under another letter case. Taken for one never on the server, its
// row took the new spelling; the creation then landed under the deleted
// one, its answer marked the row in sync, and the server kept that
// spelling for good. So one level deeper, with a file waiting behind the
// creation deleted along with the folder, with a file made in the new
// spelling, after a restart, and with an answer lost or a creation refused.
TEST_F(LocalMovesTest, ANewFolderDeletedAsItsCreationWasOutAndMadeAgainInAnotherCaseGoesUpInIt) {
  enum class Answer { kLate, kLost, kRefused };
  struct Case {
    std::string name;     // made here in lower case, made again in upper case
    std::string in;       // its folder in the linked one, "" for the linked one
    Answer answer;        // of the creation held while the user deletes it
    bool holding;         // it held a file, waiting behind the creation
    bool madeInside;      // a file is made in the new spelling
    bool restart;         // the client restarts once the answer came
  };
  const Case cases[] = {{"d2", "", Answer::kLate, false, false, false},
                        {"e2", "", Answer::kLate, true, true, false},
                        {"f2", "in", Answer::kLate, true, true, false},
                        {"g2", "", Answer::kLost, false, true, false},
                        {"h2", "", Answer::kRefused, false, true, false},
                        {"j2", "", Answer::kLate, false, true, true},
                        {"k2", "in", Answer::kLost, true, false, true}};
  synced("docs/in", "Docs/in", "", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = c.in.empty() ? "" : c.in + "/";
    const std::string made = "Docs/" + dir + c.name;
    const std::string again = "Docs/" + dir + static_cast<char>(std::toupper(c.name[0])) +
                              c.name.substr(1);
    makeLocalFolder(made);
    take(made, false);
    if (c.holding) {
      writeLocal(made + "/f.txt", "held");
      take(made + "/f.txt", false);
    }
    const FakeFault played = c.answer == Answer::kLate   ? FakeFault::held(nullptr)
                             : c.answer == Answer::kLost ? FakeFault::dropAfterAnswer()
                                                         : FakeFault::bareStatus(503);
    ASSERT_TRUE(whileApiHolds("/2/file/create_folder", [&] {
      fs::remove_all(local(made));
      if (c.holding) take(made + "/f.txt", true);
      take(made, true);
      makeLocalFolder(again);
      take(again, false);
      if (c.madeInside) {
        writeLocal(again + "/g.txt", "made again");
        take(again + "/g.txt", false);
      }
    }, played));
    if (c.restart) restart();
    retryAndTransfer();
    settleWithTheFeed();

    EXPECT_TRUE(renames().empty());
    const std::string name = again.substr(again.rfind('/') + 1);
    const test::Tree server = serverTree(c.in.empty() ? "docs" : "docs/" + c.in);
    EXPECT_FALSE(server.contains(c.name));
    EXPECT_TRUE(server.contains(name));
    EXPECT_FALSE(server.contains(name + "/f.txt"));
    EXPECT_EQ(server.contains(name + "/g.txt"), c.madeInside);
    const SyncFileItem folder = row("docs/" + dir + name);
    EXPECT_EQ(folder.strWebPath, "docs/" + dir + name);
    EXPECT_EQ(folder.nStatus, SyncStatus::kSynced);
    EXPECT_EQ(localTree(c.in.empty() ? "Docs" : "Docs/" + c.in), server);
  }
}

// Found by the random runs, with another member's copy made at the old
// name: when the server gave no answer on what stood there, the rename went
// out by path all the same and took that member's file. It waits for the
// retry to ask again.
TEST_F(LocalMovesTest, ARenameWaitsWhileTheServerCannotTellWhatStandsAtTheOldName) {
  addServerFolder("docs/away");
  syncedWithIdentity("docs/q.txt", "Docs/q.txt", "mine");
  moveServer("docs/q.txt", "docs/away");
  putServerFile("docs/q.txt", "theirs");
  api_.fail("/2/file/info", FakeFault::dropAfterAnswer().times(1));
  const size_t before = callCount("/1/file/rename");
  EXPECT_FALSE(rename("Docs/q.txt", "Docs/q-new.txt"));
  EXPECT_EQ(callCount("/1/file/rename"), before);
  EXPECT_EQ(renames(), std::vector<std::string>{path("Docs/q.txt")});

  held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  EXPECT_EQ(renames(), std::vector<std::string>{path("Docs/q.txt")});
  settleWithTheFeed();
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(callCount("/1/file/rename"), before);
  EXPECT_EQ(serverTree("docs").at("q.txt").filehash, sha1HexDigest("theirs"));
  EXPECT_EQ(serverTree("docs").at("away/q.txt").filehash, sha1HexDigest("mine"));
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs (seed 49527): another member renamed a synced
// file (or moved or deleted it) and put a file of theirs at its old name,
// while the file was renamed here. Taken for new at once, ours went up
// under our name and the server's rename of it came down as a new file:
// one file at two names on both sides. The rename waits for the feed: a
// server rename is followed and ours then renames the server's file; the
// file follows a move to another folder; after a deletion ours goes up as
// new.
TEST_F(LocalMovesTest, ARenameMetByTheServersRenameAndAFileAtTheOldNameEndsOnce) {
  struct Case {
    std::string name;
    std::string there;  // "renamed", "moved" or "deleted"
    std::set<std::string> mineAt;  // where our content ends, on both sides
  };
  addServerFolder("docs/away");
  const Case cases[] = {{"a", "renamed", {"a-mine.txt"}},
                        {"b", "moved", {"away/b.txt"}},
                        {"c", "deleted", {"c-mine.txt"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.there);
    const std::string old = "docs/" + c.name + ".txt";
    syncedWithIdentity(old, "Docs/" + c.name + ".txt", "mine " + c.name);
    if (c.there == "renamed") renameServer(old, c.name + "-theirs.txt");
    if (c.there == "moved") moveServer(old, "docs/away");
    if (c.there == "deleted") removeServer(old);
    putServerFile(old, "theirs " + c.name);
    rename("Docs/" + c.name + ".txt", "Docs/" + c.name + "-mine.txt");
    settleWithTheFeed();

    EXPECT_TRUE(renames().empty());
    const test::Tree server = serverTree("docs");
    ASSERT_EQ(server.count(c.name + ".txt"), 1U);
    EXPECT_EQ(server.at(c.name + ".txt").filehash, sha1HexDigest("theirs " + c.name));
    std::set<std::string> mineAt;
    for (const auto& [at, item] : server) {
      if (item.filehash == sha1HexDigest("mine " + c.name)) mineAt.insert(at);
    }
    EXPECT_EQ(mineAt, c.mineAt);
    EXPECT_EQ(localTree("Docs"), server);
  }
}

// Found by the random runs (seed 64054): the rename of a synced file found
// no answer, and meanwhile another member deleted the file and restored it.
// The feed's deletion took the row, and the restore, told while the rename
// waited, made none; the retry's rename by path found no answer either, so
// ours went up as new while the restored file stayed at the old name with
// no row here, and never came down. Once the server answers again, either
// outcome keeps both sides alike: the restored file renamed along with
// ours, or brought down beside it. The restore gives the item back to the
// row, so the rename waits for the server as for any item it holds. So
// for a file edited at its new name while the rename waited (seed 70894):
// the restore met the row still marked by the deletion, which the commit
// then dropped, and with content unlike ours the retry had nothing to tell
// that the server's file was there.
TEST_F(LocalMovesTest, ARenameWaitingWhileTheServersFileWasDeletedAndRestoredEndsAlike) {
  for (const bool editedHere : {false, true}) {
    SCOPED_TRACE(editedHere ? "edited at the new name" : "unchanged");
    const std::string from = editedHere ? "f.txt" : "d.txt";
    const std::string to = editedHere ? "g.txt" : "e.txt";
    const std::string mine = editedHere ? "mine, edited" : "mine";
    syncedWithIdentity("docs/" + from, "Docs/" + from, "mine");
    api_.fail("/1/file/rename", FakeFault::drop());
    EXPECT_FALSE(rename("Docs/" + from, "Docs/" + to));
    if (editedHere) {
      writeLocal("Docs/" + to, mine);
      held([&](SyncManager& m) { return m.eventupdate(path("Docs/" + to)); });
    }
    removeServer("docs/" + from);
    ASSERT_EQ(tree().recover({"docs/" + from}, test::FakeMember{99, "someone else"}).size(), 1U);
    settleWithTheFeed();
    EXPECT_EQ(renames(), std::vector<std::string>{path("Docs/" + from)});
    EXPECT_EQ(status("docs/" + from), SyncStatus::kSynced);
    api_.clearFaults();
    settleWithTheFeed();

    const test::Tree server = serverTree("docs");
    ASSERT_EQ(server.count(to), 1U);
    EXPECT_EQ(server.at(to).filehash, sha1HexDigest(mine));
    EXPECT_EQ(localTree("Docs"), server);
    EXPECT_EQ(status("docs/" + from) == SyncStatus::kNotFound, server.count(from) == 0U);
  }
}

// Found by the random runs: a folder's rename waited (the server gave no
// answer), and meanwhile a download of another member's edit made the old
// folder again here. The retry sent the renamed folder up as new, yet the
// files that went with it kept their rows in sync at the old place: they
// were never deleted there on the server, nor fetched again.
TEST_F(LocalMovesTest, AWaitingFolderRenameWhoseOldFolderCameBackDeletesWhatLeftWithIt) {
  syncedWithIdentity("docs/d2", "Docs/d2", "", true);
  syncedWithIdentity("docs/d2/b.txt", "Docs/d2/b.txt", "bee");
  syncedWithIdentity("docs/d2/c.txt", "Docs/d2/c.txt", "sea");
  api_.fail("/2/file/info", FakeFault::dropAfterAnswer().times(1));
  EXPECT_FALSE(rename("Docs/d2", "Docs/d3"));
  ASSERT_EQ(renames(), std::vector<std::string>{path("Docs/d2")});
  // The edit of b.txt comes down into the old folder.
  fs::create_directories(local("Docs/d2"));
  writeLocal("Docs/d2/b.txt", "bee");

  held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(status("docs/d3"), SyncStatus::kUploadPending);
  EXPECT_EQ(status("docs/d2/c.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(status("docs/d2/b.txt"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/d2"), SyncStatus::kSynced);
}

// Found by the random runs (seed 108741): a folder renamed here and a new
// one made at its old name before the rename's events were read. The
// renamed folder went up as new, yet the files that went with it kept their
// rows in sync at the old place, so the server held them there for good.
TEST_F(LocalMovesTest, AFolderRenamedWhileANewOneTookItsOldNameDeletesWhatLeftWithIt) {
  syncedWithIdentity("docs/d2", "Docs/d2", "", true);
  syncedWithIdentity("docs/d2/sub", "Docs/d2/sub", "", true);
  syncedWithIdentity("docs/d2/sub/b.txt", "Docs/d2/sub/b.txt", "bee");
  syncedWithIdentity("docs/d2/c.txt", "Docs/d2/c.txt", "sea");
  fs::rename(local("Docs/d2"), local("Docs/d3"));
  fs::create_directories(local("Docs/d2/sub"));

  held([&](SyncManager& m) { return m.eventrename(path("Docs/d2"), path("Docs/d3"), true); });
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(status("docs/d3"), SyncStatus::kUploadPending);
  EXPECT_EQ(status("docs/d2/c.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(status("docs/d2/sub/b.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(status("docs/d2/sub"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/d2"), SyncStatus::kSynced);
}

// Found by the random runs (seed 97560): a file was edited in a folder whose
// rename here waited, within the second its row recorded, and another
// member's edit of it then reached the row, still at the old path, as a
// download to come. Once the rename went through, the walk and the
// placement weighed the file against that row by its time alone, took it
// for the recorded copy, and the download went over the edit. Whether the
// server's edit comes in before or after the file's event, the edit here
// goes up over it.
TEST_F(LocalMovesTest, AnEditBehindAWaitingFolderRenameOutlivesTheServersEditInTheSameSecond) {
  for (const bool serverFirst : {false, true}) {
    SCOPED_TRACE(serverFirst ? "the server's edit first" : "the event first");
    const std::string from = serverFirst ? "f1" : "e1";
    const std::string to = serverFirst ? "f2" : "e2";
    syncedWithIdentity("docs/" + from, "Docs/" + from, "", true);
    syncedWithIdentity("docs/" + from + "/b.txt", "Docs/" + from + "/b.txt", "bee");
    api_.fail("/2/file/info", FakeFault::dropAfterAnswer().times(1));
    EXPECT_FALSE(rename("Docs/" + from, "Docs/" + to));
    ASSERT_EQ(renames(), std::vector<std::string>{path("Docs/" + from)});

    const std::string theirs = "their edit";
    putServerFile("docs/" + from + "/b.txt", theirs);
    CompareItem edit;
    edit.strWebPath = "docs/" + from + "/b.txt";
    edit.strFileHash = sha1HexDigest(theirs);
    edit.ullFileSize = theirs.size();
    edit.ullWebLastTime = row(edit.strWebPath).ullLastTime + 50;
    const auto serverEdit = [&] {
      held([&](SyncManager& m) { return m.receive_add(edit, nullptr, true, false); });
      EXPECT_EQ(status(edit.strWebPath), SyncStatus::kDownloadPending);
    };
    if (serverFirst) serverEdit();
    const std::string mine = "edited here, and longer than before";
    const std::string at = "Docs/" + to + "/b.txt";
    writeLocal(at, mine);
    Util::setfilemodifytime(path(at), row("docs/" + from + "/b.txt").ullLastTime);
    EXPECT_FALSE(held([&](SyncManager& m) { return m.eventadd(path(at)); }));
    if (!serverFirst) serverEdit();

    retryAndTransfer();
    settleWithTheFeed();
    EXPECT_TRUE(renames().empty());
    EXPECT_EQ(readLocal(at), mine);
    const test::Tree server = serverTree("docs");
    ASSERT_EQ(server.count(to + "/b.txt"), 1U);
    EXPECT_EQ(server.at(to + "/b.txt").filehash, sha1HexDigest(mine));
  }
}

// Found by the random runs (seed 50132): a file made in a folder whose
// rename waited went up at once, which made the folder at its new name on
// the server. The rename then found that name taken, the folder went up
// as new and the server's one was deleted with another member's edit in
// it, which had not come down yet.
TEST_F(LocalMovesTest, AFileMadeInAFolderWhoseRenameWaitsLeavesTheRenameToTheServer) {
  syncedWithIdentity("docs/d2", "Docs/d2", "", true);
  syncedWithIdentity("docs/d2/b.txt", "Docs/d2/b.txt", "bee");
  putServerFile("docs/d2/b.txt", "theirs");
  api_.fail("/2/file/info", FakeFault::dropAfterAnswer().times(1));
  EXPECT_FALSE(rename("Docs/d2", "Docs/d3"));
  ASSERT_EQ(renames(), std::vector<std::string>{path("Docs/d2")});
  writeLocal("Docs/d3/a.txt", "new");
  held([&](SyncManager& m) { return m.eventadd(path("Docs/d3/a.txt")); });
  drainTransfers();

  settleWithTheFeed();
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(callCount("/1/file/del"), 0U);
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("d2"), 0U);
  ASSERT_EQ(server.count("d3/b.txt"), 1U);
  EXPECT_EQ(server.at("d3/b.txt").filehash, sha1HexDigest("theirs"));
  ASSERT_EQ(server.count("d3/a.txt"), 1U);
  EXPECT_EQ(server.at("d3/a.txt").filehash, sha1HexDigest("new"));
  EXPECT_EQ(localTree("Docs"), server);
}

// Found by the random runs (seed 510398, under load): a folder renamed here
// while the server failed the rename for a moment, then a file moved into it
// here. The server had no folder at the new name for the move, so the
// engine made one there; the rename's retry found that name taken, the
// folder went up as new and the server's one was deleted, with another
// member's edit in it that had not come down yet. The move waits for the
// folder's own rename or move, one level deeper too, for a file or a
// folder moved in.
TEST_F(LocalMovesTest, AnItemMovedIntoAFolderWhoseRenameWaitsLeavesTheFolderToTheServer) {
  synced("docs/in", "Docs/in", "", true);
  struct Case {
    std::string folder;  // Docs/<folder>, synced, with a.txt and sub/ in it
    std::string to;      // where the folder goes here
    bool byMove;         // moved into another folder rather than renamed
    std::string into;    // where the item goes here, inside the folder's new place
    bool dirItem;
  };
  const std::vector<Case> cases = {
      {"f1", "f1-new", false, "f1-new", false},
      {"f2", "f2-new", false, "f2-new/sub", false},
      {"f3", "in/f3", true, "in/f3", false},
      {"f4", "f4-new", false, "f4-new/sub", true},
  };
  std::map<std::string, std::string> identities;
  for (const Case& c : cases) {
    syncedWithIdentity("docs/" + c.folder, "Docs/" + c.folder, "", true);
    syncedWithIdentity("docs/" + c.folder + "/a.txt", "Docs/" + c.folder + "/a.txt", "ours");
    syncedWithIdentity("docs/" + c.folder + "/sub", "Docs/" + c.folder + "/sub", "", true);
    const std::string item = "docs/" + c.folder + "-item";
    syncedWithIdentity(item, "Docs/" + c.folder + "-item", "moved", c.dirItem);
    identities[c.folder] = tree().find(item).value().hash;
    // Another member's edit the feed has not told of yet.
    putServerFile("docs/" + c.folder + "/a.txt", "theirs");
  }
  quiet();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    api_.fail(c.byMove ? "/1/file/move" : "/1/file/rename", FakeFault::bareStatus(503).times(1));
    EXPECT_FALSE(c.byMove ? move("Docs/" + c.folder, "Docs/" + c.to)
                          : rename("Docs/" + c.folder, "Docs/" + c.to));
    EXPECT_FALSE(move("Docs/" + c.folder + "-item", "Docs/" + c.into + "/" + c.folder + "-item"));
  }
  // Whatever the moves queued goes before the retries.
  drainTransfers();

  settleWithTheFeed();
  EXPECT_TRUE(renames().empty());
  EXPECT_TRUE(m_->movelists().removelist.empty());
  EXPECT_EQ(callCount("/1/file/del"), 0U);
  const test::Tree server = serverTree("docs");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(server.count(c.folder), 0U);
    ASSERT_EQ(server.count(c.to + "/a.txt"), 1U);
    EXPECT_EQ(server.at(c.to + "/a.txt").filehash, sha1HexDigest("theirs"));
    const std::string item = c.into + "/" + c.folder + "-item";
    ASSERT_EQ(server.count(item), 1U);
    EXPECT_EQ(tree().find("docs/" + item).value().hash, identities.at(c.folder));
  }
  EXPECT_EQ(localTree("Docs"), server);
}

// So when another member made a folder at the new name while the rename
// waited: the retry finds the name taken and the folder goes up as new
// there. Another member's edit in the old folder, told by the feed before
// the retry and not yet down here, went with the old folder's deletion to
// the recycle bin. It stays there and comes down in the old folder, one
// level deeper too; an edit the feed has not told of yet stays as well.
TEST_F(LocalMovesTest, AFolderRenamedOntoAnotherMembersNewFolderLeavesTheirEditInTheOldOne) {
  struct Case {
    std::string folder;  // Docs/<folder>, synced, renamed to <folder>-new
    std::string file;    // inside it: ours here, edited there by another member
    bool told;           // the feed told of the edit before the retry
  };
  const std::vector<Case> cases = {
      {"h1", "a.txt", true}, {"h2", "sub/a.txt", true}, {"h3", "a.txt", false}};
  for (const Case& c : cases) {
    syncedWithIdentity("docs/" + c.folder, "Docs/" + c.folder, "", true);
    if (c.file.starts_with("sub/")) {
      syncedWithIdentity("docs/" + c.folder + "/sub", "Docs/" + c.folder + "/sub", "", true);
    }
    const std::string inside = c.folder + "/" + c.file;
    syncedWithIdentity("docs/" + inside, "Docs/" + inside, "ours");
    putServerFile("docs/" + inside, "theirs");
  }
  quiet();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    api_.fail("/1/file/rename", FakeFault::bareStatus(503).times(1));
    EXPECT_FALSE(rename("Docs/" + c.folder, "Docs/" + c.folder + "-new"));
    addServerFolder("docs/" + c.folder + "-new");
    if (c.told) {
      readFeed();
      EXPECT_EQ(status("docs/" + c.folder + "/" + c.file), SyncStatus::kDownloadPending);
    }
  }

  settleWithTheFeed();
  EXPECT_TRUE(renames().empty());
  const test::Tree server = serverTree("docs");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string theirs = c.folder + "/" + c.file;
    ASSERT_EQ(server.count(theirs), 1U);
    EXPECT_EQ(server.at(theirs).filehash, sha1HexDigest("theirs"));
    const std::string ours = c.folder + "-new/" + c.file;
    ASSERT_EQ(server.count(ours), 1U);
    EXPECT_EQ(server.at(ours).filehash, sha1HexDigest("ours"));
  }
  EXPECT_EQ(localTree("Docs"), server);
}

// Found by the random runs: a move whose answer was lost had reached the
// server, and another member edited the file at its new path. The retry,
// answered "not found", sent our unchanged copy up as a new file over that
// edit. Unchanged here, the file is settled at the new path and the
// server's content comes down; edited here, it still goes up.
TEST_F(LocalMovesTest, MoveTheServerMadeAlreadyBringsDownItsLaterEdit) {
  for (const bool editedHere : {false, true}) {
    SCOPED_TRACE(editedHere ? "edited here" : "unchanged here");
    const std::string folder = editedHere ? "f2" : "f1";
    synced("docs/" + folder, "Docs/" + folder, "", true);
    synced("docs/" + folder + "/b.txt", "Docs/" + folder + "/b.txt", "old");
    synced("docs/" + folder + "-out", "Docs/" + folder + "-out", "", true);
    moveServer("docs/" + folder + "/b.txt", "docs/" + folder + "-out");
    putServerFile("docs/" + folder + "-out/b.txt", "newer, from someone else");
    if (editedHere) writeLocal("Docs/" + folder + "/b.txt", "edited here, longer");
    const std::string moved = "docs/" + folder + "-out/b.txt";
    held([&](SyncManager& m) {
      fs::rename(local("Docs/" + folder + "/b.txt"), local("Docs/" + folder + "-out/b.txt"));
      return m.eventremove(path("Docs/" + folder + "/b.txt"),
                           path("Docs/" + folder + "-out/b.txt"), true);
    });
    runComparePass();
    EXPECT_EQ(uploadQueued(moved), editedHere);
    if (!editedHere) {
      EXPECT_EQ(status(moved), SyncStatus::kDownloadPending);
      EXPECT_NE(TransPortDB::shareTransPortDB().Get_Download(kMountId, moved).nIndex, 0);
    }
  }
}

// Found by the random runs (seed 73771): a move whose answer was lost had
// reached the server, and a new file was made here under the old name
// before the retry. That file took the row left there in as an edit and
// queued its upload; the retry, finding the move made (the moved file taken
// in at its new place, or the server answering that the old name is gone),
// handled the old name as deleted and dropped that upload, so the new file
// never went up.
TEST_F(LocalMovesTest, ANewFileAtTheOldNameOfAMoveTheServerMadeStillGoesUp) {
  struct Case {
    std::string name;
    bool rowAtNewPlace;
  };
  for (const Case& each : {Case{"taken-in", true}, Case{"not-found", false}}) {
    SCOPED_TRACE(each.name);
    const std::string file = each.name + ".txt";
    const std::string folder = each.name + "-in";
    synced("docs/" + folder, "Docs/" + folder, "", true);
    synced("docs/" + file, "Docs/" + file, "moved");
    api_.fail("/1/file/move", FakeFault::dropAfterAnswer().times(1));
    EXPECT_FALSE(move("Docs/" + file, "Docs/" + folder + "/" + file));
    ASSERT_EQ(m_->movelists().removelist.size(), 1U);
    if (each.rowAtNewPlace) {
      // As the comparison of the folder leaves it: the server's file and
      // the local one agree.
      SyncFileItem there;
      there.strWebPath = "docs/" + folder + "/" + file;
      there.strFileHash = sha1HexDigest("moved");
      there.ullFileSize = 5;
      there.ullLastTime = Util::filemodifytime(path("Docs/" + folder + "/" + file));
      there.nStatus = SyncStatus::kSynced;
      there.nUpID = m_->getFileUpID(there.strWebPath);
      m_->syncdb().add_new_file(there);
    }
    writeLocal("Docs/" + file, "made here once the file had moved");
    held([&](SyncManager& m) { return m.eventadd(path("Docs/" + file)); });
    ASSERT_TRUE(uploadQueued("docs/" + file));

    held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
    EXPECT_TRUE(m_->movelists().removelist.empty());
    EXPECT_TRUE(uploadQueued("docs/" + file));
  }
  retryAndTransfer();
  settleWithTheFeed();
  const test::Tree server = serverTree("docs");
  for (const std::string name : {"taken-in", "not-found"}) {
    ASSERT_EQ(server.count(name + ".txt"), 1U) << name;
    EXPECT_EQ(server.at(name + ".txt").filehash, sha1HexDigest("made here once the file had moved"));
    ASSERT_EQ(server.count(name + "-in/" + name + ".txt"), 1U) << name;
    EXPECT_EQ(server.at(name + "-in/" + name + ".txt").filehash, sha1HexDigest("moved"));
  }
  EXPECT_EQ(localTree("Docs"), server);
}

// Found by the random runs (seed 83309): the rename reached the server but
// its answer was lost, and another member had edited the file just before.
// The feed's word of the move found the row at the old name with no local
// file there and took the file for one moved elsewhere here: its row went,
// and the renamed file, met at the new name as an unknown local copy, went
// up over that member's edit.
TEST_F(LocalMovesTest, ARenameWhoseAnswerWasLostKeepsTheEditMadeBeforeIt) {
  syncedWithIdentity("docs/a.txt", "Docs/a.txt", "as synced");
  putServerFile("docs/a.txt", "their edit");
  api_.fail("/1/file/rename", FakeFault::dropAfterAnswer().times(2));
  EXPECT_FALSE(rename("Docs/a.txt", "Docs/d.txt"));
  ASSERT_EQ(renames(), std::vector<std::string>{path("Docs/a.txt")});

  settleWithTheFeed();
  EXPECT_TRUE(m_->movelists().renamelist.empty());
  expectSettledAt("d.txt", "a.txt", "their edit");
}

// Found by the random runs (seed 79062): a file renamed here to the name of
// a file deleted here in another letter case waits until that deletion is
// through. The commit that sent it then took the renamed file in as a new
// one of its own; it went up, the waiting rename found its name taken, and
// the server's item, edited by another member meanwhile, was deleted there.
// The rename goes out once the name is free, and the edit comes down.
TEST_F(LocalMovesTest, ARenameOntoTheNameOfADeletedLetterCaseTwinKeepsTheServersEdit) {
  synced("docs/D.txt", "Docs/D.txt", "the twin");
  syncedWithIdentity("docs/c.txt", "Docs/c.txt", "as synced");
  putServerFile("docs/c.txt", "their later edit");
  removeLocal("Docs/D.txt");
  held([&](SyncManager& m) { return m.eventdel(path("Docs/D.txt")); });
  ASSERT_EQ(status("docs/D.txt"), SyncStatus::kDeletedLocally);
  EXPECT_FALSE(rename("Docs/c.txt", "Docs/d.txt"));
  ASSERT_EQ(renames(), std::vector<std::string>{path("Docs/c.txt")});

  m_->commit();
  EXPECT_FALSE(uploadQueued("docs/d.txt"));
  // The transfers run before the rename's next retry, as in the client.
  app().setLoginFinish(true);
  UserData::shareUserData().setBTransStart(true);
  {
    test::RealTransferEngine engine(Network::shareNetwork());
    ASSERT_TRUE(engine.drain(clock()));
  }
  expectSettledAt("d.txt", "c.txt", "their later edit");
  EXPECT_EQ(serverTree("docs").count("D.txt"), 0U);
}

// The server moved the item away first (its folder renamed there): the
// rename can never settle. Deferred, the row stayed in sync, followed the
// server's move and stood with no local file, so the server's copy neither
// came down nor went.
TEST_F(LocalMovesTest, RenameOfAnItemTheServerNoLongerHasGoesUpAsNew) {
  synced("docs/f", "Docs/f", "", true);
  synced("docs/f/d.txt", "Docs/f/d.txt", "delta");
  api_.fail("/1/file/rename", FakeFault::errorCode(40402, 404).times(1));
  EXPECT_TRUE(rename("Docs/f/d.txt", "Docs/f/c.txt"));
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(status("docs/f/d.txt"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(status("docs/f/c.txt"), SyncStatus::kUploadPending);
}

// Found by the random runs: another member renamed or moved a folder and put
// a file in it while the folder was renamed or moved here. Our rename or
// move can never settle; taken as deleted here, the folder's deletion
// followed the server's move and took that file, never seen here, to the
// recycle bin. The server's folder comes down as a new one instead.
TEST_F(LocalMovesTest, AFolderMovedOnBothSidesKeepsWhatTheServerPutInIt) {
  for (const bool moveHere : {false, true}) {
    SCOPED_TRACE(moveHere ? "moved here" : "renamed here");
    const std::string f = moveHere ? "f2" : "f1";
    synced("docs/" + f, "Docs/" + f, "", true);
    synced("docs/" + f + "/d.txt", "Docs/" + f + "/d.txt", "delta " + f);
    synced("docs/in", "Docs/in", "", true);
    renameServer("docs/" + f, f + "-there");
    putServerFile("docs/" + f + "-there/new.txt", "someone else's " + f);
    EXPECT_TRUE(moveOrRenameHere(f, moveHere));
    runComparePass();
    m_->commit();
    EXPECT_TRUE(serverTree("docs").contains(f + "-there/new.txt"));
    // The server's folder comes down whole, what it held before too.
    for (const char* name : {"new.txt", "d.txt"}) {
      const std::string theirs = "docs/" + f + "-there/" + name;
      EXPECT_NE(TransPortDB::shareTransPortDB().Get_Download(kMountId, theirs).nIndex, 0) << name;
    }
  }
}

// Found by the random runs (seed 41017): a folder moved or renamed here as
// another member renamed it, with nothing new put in it on the server. Our
// call found nothing at the old name and let the folder's rows go, yet the
// feed, read up to then, names the folder's rename alone: the folder came
// down empty and what it held stayed on the server only.
TEST_F(LocalMovesTest, AFolderMovedOnBothSidesComesDownWithWhatItHeld) {
  synced("docs/in", "Docs/in", "", true);
  for (const bool moveHere : {false, true}) {
    SCOPED_TRACE(moveHere ? "moved here" : "renamed here");
    const std::string f = moveHere ? "f2" : "f1";
    synced("docs/" + f, "Docs/" + f, "", true);
    synced("docs/" + f + "/sub", "Docs/" + f + "/sub", "", true);
    synced("docs/" + f + "/sub/d.txt", "Docs/" + f + "/sub/d.txt", "delta " + f);
    readFeed();
    renameServer("docs/" + f, f + "-there");
    EXPECT_TRUE(moveOrRenameHere(f, moveHere));
    readFeed();
    m_->commit();
    retryAndTransfer();
    EXPECT_EQ(readLocal("Docs/" + f + "-there/sub/d.txt"), "delta " + f);
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs (seed 72820): a folder moved or renamed here
// whose call the server ran only after the client had given up on it,
// while another member put a file in the folder, told by the feed under the
// old path. The retry, answered "not found", let the folder go and sent it
// up as new where the server's own already stood; the feed's word of the
// move then found that row and brought nothing, and the file stayed on the
// server only.
TEST_F(LocalMovesTest, AFolderMoveThatLandedUnansweredKeepsWhatTheServerPutInIt) {
  synced("docs/in", "Docs/in", "", true);
  for (const bool moveHere : {false, true}) {
    SCOPED_TRACE(moveHere ? "moved here" : "renamed here");
    const std::string f = moveHere ? "f2" : "f1";
    syncedWithIdentity("docs/" + f, "Docs/" + f, "", true);
    synced("docs/" + f + "/d.txt", "Docs/" + f + "/d.txt", "delta " + f);
    readFeed();
    putServerFile("docs/" + f + "/new.txt", "someone else's " + f);
    readFeed();
    // The lost call reached the server.
    if (moveHere) {
      moveServer("docs/" + f, "docs/in");
    } else {
      renameServer("docs/" + f, f + "-here");
    }
    EXPECT_TRUE(moveOrRenameHere(f, moveHere));
    readFeed();
    m_->commit();
    retryAndTransfer();
    const std::string there = moveHere ? "Docs/in/" + f : "Docs/" + f + "-here";
    EXPECT_EQ(readLocal(there + "/new.txt"), "someone else's " + f);
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs (seed 124028, under load): a folder renamed here
// as another member renamed the folder above it, our rename sent before the
// feed told of theirs. The server found nothing at the old path, and the
// folder was let go: ours went up as new in the folder made again at its
// old name, and the server's came down beside it, what it held twice on
// both sides. The rename waits for the feed instead, which takes the folder
// above, and the waiting rename with it, to the server's new place, where
// the rename goes out with the pass that read the move.
// Deleted there instead, the folder above is gone for good: once the feed
// has told of it, the renamed folder goes up as new, at the old place.
TEST_F(LocalMovesTest, AFolderRenamedHereAsTheServerMovedTheOneAboveEndsOnceInBoth) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted there" : "renamed there");
    const std::string top = deleted ? "d4" : "d3";
    synced("docs/" + top, "Docs/" + top, "", true);
    synced("docs/" + top + "/d3", "Docs/" + top + "/d3", "", true);
    synced("docs/" + top + "/d3/a.txt", "Docs/" + top + "/d3/a.txt", "alpha " + top);
    readFeed();
    if (deleted) {
      removeServer("docs/" + top);
    } else {
      renameServer("docs/" + top, "d2");
    }
    EXPECT_FALSE(rename("Docs/" + top + "/d3", "Docs/" + top + "/d1"));
    readFeed();
    if (!deleted) {
      EXPECT_TRUE(renames().empty());
      EXPECT_EQ(serverTree("docs").count("d2/d1/a.txt"), 1U);
    }
    m_->commit();
    retryAndTransfer();
    settleWithTheFeed();
    EXPECT_TRUE(renames().empty());
    const test::Tree server = serverTree("docs");
    const std::string there = deleted ? top : "d2";
    EXPECT_EQ(server.count(there + "/d1/a.txt"), 1U);
    EXPECT_EQ(server.count(there + "/d3"), 0U);
    if (!deleted) {
      EXPECT_EQ(server.count(top), 0U);
    }
    EXPECT_EQ(localTree("Docs"), server);
  }
}

// Found by the random runs: a folder renamed here whose rename waited for
// its retry, while a file made inside it had the server make the folder at
// its new name. Every retry was refused ("exists"), and the folder stayed on
// the server at its old name, its row in sync with nothing here.
TEST_F(LocalMovesTest, RenameOntoANameTheServerHoldsGoesUpAsNew) {
  synced("docs/d3", "Docs/d3", "", true);
  synced("docs/d3/a.txt", "Docs/d3/a.txt", "alpha");
  addServerFolder("docs/d2");
  EXPECT_TRUE(rename("Docs/d3", "Docs/d2"));
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(status("docs/d3"), SyncStatus::kDeletedLocally);
  EXPECT_EQ(status("docs/d3/a.txt"), SyncStatus::kDeletedLocally);
  EXPECT_TRUE(uploadQueued("docs/d2/a.txt"));
}

// Found by the random runs (seed 137935): the same with a file in it that
// another member locked. The file went up as new in the folder at the new
// name, free of any lock, yet kept the read-only mode the lock of the item
// left behind had put on it, and nothing would ever make it writable.
TEST_F(LocalMovesTest, RenameOntoANameTheServerHoldsLeavesTheLockOfAFileInItBehind) {
  const test::FakeMember other{99, "someone else"};
  synced("docs/d3", "Docs/d3", "", true);
  ASSERT_NO_FATAL_FAILURE(syncedLockedBy(other, "docs/d3/a.txt", "Docs/d3/a.txt"));
  addServerFolder("docs/d2");
  EXPECT_TRUE(rename("Docs/d3", "Docs/d2"));
  EXPECT_EQ(status("docs/d3/a.txt"), SyncStatus::kDeletedLocally);
  EXPECT_TRUE(uploadQueued("docs/d2/a.txt"));
  EXPECT_FALSE(SyncManager::lockedByOther(row("docs/d2/a.txt")));
  EXPECT_NE(fs::status(local("Docs/d2/a.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);
}

TEST_F(LocalMovesTest, SyncedFileMoveReachesTheServer) {
  synced("docs/sub", "Docs/sub", "", true);
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  EXPECT_TRUE(move("Docs/a.txt", "Docs/sub/a.txt"));
  EXPECT_EQ(lastCall("/1/file/move").param("target_fullpath"), "docs/sub");
  EXPECT_EQ(serverTree("docs").count("sub/a.txt"), 1U);
  EXPECT_EQ(status("docs/sub/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(row("docs/sub/a.txt").nUpID, row("docs/sub").nID);
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kNotFound);
}

// The server moves an item under the name it has there. Moved and renamed
// here in one step (at once, or once a refused first try is retried), the
// rows stood in sync at the local name for an item the server held under
// the old one: nothing ever sent the new name, and a file made here under
// the old name went up over the moved item. Seed 64241 came by the same
// story: another member renamed the file while its move here waited.
TEST_F(LocalMovesTest, AFileMovedAndRenamedHereEndsUnderItsNewNameThere) {
  synced("docs/sub", "Docs/sub", "", true);
  for (const bool waits : {false, true}) {
    SCOPED_TRACE(waits ? "the first try refused" : "at once");
    const std::string old = waits ? "c.txt" : "a.txt";
    const std::string name = waits ? "d.txt" : "b.txt";
    synced("docs/" + old, "Docs/" + old, "alpha " + old);
    if (waits) api_.fail("/1/file/move", FakeFault::errorCode(50000, 500).times(1));
    EXPECT_EQ(move("Docs/" + old, "Docs/sub/" + name), !waits);
    if (waits) held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
    EXPECT_TRUE(m_->movelists().removelist.empty());
    EXPECT_EQ(status("docs/sub/" + name), SyncStatus::kSynced);
    EXPECT_EQ(status("docs/sub/" + old), SyncStatus::kNotFound);
    expectSettledAt("sub/" + name, "sub/" + old, "alpha " + old);
  }
}

// Found by the random runs (seed 68685): a folder moved here whose move
// waited (its answer lost), then renamed, in letter case or to another name.
// The rename took the folder for a new one and sent it up as such, and the
// move's retry found nothing at the name it had left and deleted the
// original there, with what another member had put in it meanwhile: that
// came back down at the old name, beside the renamed folder.
TEST_F(LocalMovesTest, AFolderRenamedWhileItsMoveWaitsEndsThereUnderItsLastName) {
  synced("docs/d3", "Docs/d3", "", true);
  struct Case {
    std::string folder, name;
  };
  for (const Case& c : {Case{"d2", "D2"}, Case{"f2", "e2"}}) {
    SCOPED_TRACE(c.name);
    synced("docs/" + c.folder, "Docs/" + c.folder, "", true);
    synced("docs/" + c.folder + "/a.txt", "Docs/" + c.folder + "/a.txt", "alpha " + c.name);
    api_.fail("/1/file/move", FakeFault::errorCode(50000, 500).times(1));
    EXPECT_FALSE(move("Docs/" + c.folder, "Docs/d3/" + c.folder));
    putServerFile("docs/" + c.folder + "/d.txt", "theirs " + c.name);
    EXPECT_FALSE(rename("Docs/d3/" + c.folder, "Docs/d3/" + c.name));
    for (int pass = 0; pass < 2; ++pass) {
      held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
    }
    EXPECT_TRUE(m_->movelists().removelist.empty());
    EXPECT_TRUE(renames().empty());
    const test::Tree server = serverTree("docs");
    EXPECT_EQ(server.count(c.folder), 0U);
    EXPECT_EQ(server.count("d3/" + c.folder), 0U);
    EXPECT_EQ(server.count("d3/" + c.name + "/a.txt"), 1U);
    EXPECT_EQ(server.count("d3/" + c.name + "/d.txt"), 1U);
    EXPECT_EQ(status("docs/d3/" + c.name + "/a.txt"), SyncStatus::kSynced);
    EXPECT_EQ(status("docs/" + c.folder + "/a.txt"), SyncStatus::kNotFound);
  }
}

// Found by the random runs (seed 72035): a file moved here whose move
// waited while another member renamed it there, then renamed here to that
// very name. The move's retry put the server's file in the folder under
// its own name and renamed it to the one the move had named; the feed's
// word of that second step took the file renamed here for the item it
// named. The waiting rename was left naming one path twice and waited for
// good.
TEST_F(LocalMovesTest, AFileRenamedBehindItsWaitingMoveLeavesNothingWaiting) {
  renamedBehindItsWaitingMove();
  settleWithTheFeed();
  settleWithTheFeed();

  EXPECT_TRUE(m_->movelists().removelist.empty());
  EXPECT_TRUE(renames().empty());
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("a.txt") + server.count("e.txt"), 0U);
  EXPECT_EQ(server.count("d3/a.txt") + server.count("d3/e.txt"), 1U);
  EXPECT_EQ(localTree("Docs"), server);
}

// The same, with the feed read between the move's retry and the rename's:
// the server took the move and then the rename to the name the move had
// named, and the feed told both steps. The first was taken for another
// member's item at the name the user had just given the file here; the
// second then carried the user's file back to the move's name, and the
// user's rename was undone on both sides.
TEST_F(LocalMovesTest, AFileRenamedBehindItsWaitingMoveKeepsTheNameGivenHere) {
  renamedBehindItsWaitingMove();
  held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  ASSERT_TRUE(m_->movelists().removelist.empty());
  ASSERT_EQ(renames().size(), 1U);
  readFeed();
  EXPECT_TRUE(fs::exists(local("Docs/d3/a.txt")));
  settleWithTheFeed();

  EXPECT_TRUE(renames().empty());
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.size(), 2U);
  ASSERT_EQ(server.count("d3/a.txt"), 1U);
  EXPECT_EQ(server.at("d3/a.txt").filehash, sha1HexDigest("echo"));
  EXPECT_EQ(localTree("Docs"), server);
}

// Found by the random runs: another member's edit was on its way down
// when the file was moved here, and the moved file, which no longer matched
// the row's new size, went up over that edit; the move had dropped the
// download too. Untouched here since, the file still takes the server's
// version at its new place; edited here, it goes up.
TEST_F(LocalMovesTest, AFileMovedWhileTheServersEditWasOnItsWayDownStillTakesIt) {
  for (const bool editedHere : {false, true}) {
    SCOPED_TRACE(editedHere ? "edited here" : "unchanged here");
    const std::string name = editedHere ? "b.txt" : "a.txt";
    const std::string folder = editedHere ? "sub2" : "sub1";
    synced("docs/" + folder, "Docs/" + folder, "", true);
    synced("docs/" + name, "Docs/" + name, "alpha");
    const std::string newer = "newer, from someone else";
    putServerFile("docs/" + name, newer);
    CompareItem edit;
    edit.strWebPath = "docs/" + name;
    edit.strFileHash = sha1HexDigest(newer);
    edit.ullFileSize = newer.size();
    edit.ullWebLastTime = row("docs/" + name).ullLastTime + 50;
    held([&](SyncManager& m) { return m.receive_add(edit, nullptr, true, false); });
    ASSERT_EQ(status("docs/" + name), SyncStatus::kDownloadPending);
    if (editedHere) {
      writeLocal("Docs/" + name, "edited here");
      Util::setfilemodifytime(path("Docs/" + name), row("docs/" + name).ullLastTime + 100);
    }
    const std::string moved = "docs/" + folder + "/" + name;
    EXPECT_TRUE(move("Docs/" + name, "Docs/" + folder + "/" + name));
    EXPECT_EQ(uploadQueued(moved), editedHere);
    EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Download(kMountId, moved).nIndex != 0,
              !editedHere);
    EXPECT_EQ(status(moved),
              editedHere ? SyncStatus::kUploadPending : SyncStatus::kDownloadPending);
  }
}

// Found by the random runs (seed 69975): a folder moved here into another
// waited for the server. Meanwhile another member deleted the moved folder
// there and renamed the target to the moved folder's old name; the engine
// followed the rename, which took the waiting move's new path along. The
// move then named the folder now at the old name, to go into itself, which
// the server refused for good, and the moved folder never reached it. No
// folder moves into itself: the one at the old name is another, and the
// moved folder goes up as new.
TEST_F(LocalMovesTest, AMoveLeftPointingIntoItselfGoesUpAsNew) {
  synced("docs/a", "Docs/a", "", true);
  synced("docs/a/x.txt", "Docs/a/x.txt", "x");
  synced("docs/b", "Docs/b", "", true);
  api_.fail("/1/file/move", FakeFault::bareStatus(503).times(1));
  EXPECT_FALSE(move("Docs/a", "Docs/b/a"));
  ASSERT_EQ(m_->movelists().removelist.size(), 1U);
  removeServer("docs/a");
  renameServer("docs/b", "a");
  settleWithTheFeed();
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("a/a/x.txt"), 1U);
  EXPECT_EQ(localTree("Docs"), server);
  EXPECT_TRUE(m_->movelists().removelist.empty());
}

// Found by the random runs (seed 41289): another member deleted a folder
// while a move and a new letter case made here below it waited for the
// server. The waiting move held back every deletion pass, the folder's own
// too, for as long as no retry settled it (in that run, never): the folder
// never went up again and what the user had put in it stayed here alone.
// The commit settles them itself, as items the server no longer has, and
// goes on: they go up again with the folder.
TEST_F(LocalMovesTest, AFolderDeletedThereWhileMovesBelowItWaitGoesUpAgainWithThem) {
  synced("docs/d3", "Docs/d3", "", true);
  synced("docs/d3/d1", "Docs/d3/d1", "", true);
  synced("docs/d3/a.txt", "Docs/d3/a.txt", "a");
  synced("docs/d3/b.txt", "Docs/d3/b.txt", "b");
  api_.fail("/1/file/move", FakeFault::bareStatus(503).times(1));
  api_.fail("/1/file/rename", FakeFault::bareStatus(503).times(1));
  EXPECT_FALSE(move("Docs/d3/a.txt", "Docs/d3/d1/a.txt"));
  EXPECT_FALSE(rename("Docs/d3/b.txt", "Docs/d3/B.txt"));
  ASSERT_EQ(m_->movelists().removelist.size(), 1U);
  ASSERT_EQ(m_->movelists().renamelist.size(), 1U);
  removeServer("docs/d3");
  // The deletion is read, and committed, before the next retries: the
  // commit settles what waits below the folder and goes on.
  m_->startCanCompare();
  runComparePass();
  EXPECT_TRUE(m_->movelists().removelist.empty());
  EXPECT_TRUE(m_->movelists().renamelist.empty());
  EXPECT_EQ(status("docs/d3"), SyncStatus::kUploadPending);
  EXPECT_TRUE(uploadQueued("docs/d3/d1/a.txt"));
  EXPECT_TRUE(uploadQueued("docs/d3/B.txt"));
  settleWithTheFeed();
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("d3/d1/a.txt"), 1U);
  EXPECT_EQ(server.count("d3/B.txt"), 1U);
  EXPECT_EQ(localTree("Docs"), server);
  EXPECT_TRUE(m_->movelists().removelist.empty());
  EXPECT_TRUE(m_->movelists().renamelist.empty());
}

// Found by the random runs (seed 3595, under load): a file new in a folder
// waited for its upload to be tried again (the account was full) when the
// folder was moved. The move dropped the transfer records at the old path
// and queued none at the new one, so the file's row waited for an upload
// that never came. A rename of the folder already queued them again.
TEST_F(LocalMovesTest, AFolderMovedOrRenamedTakesTheUploadsWaitingInIt) {
  for (const bool byMove : {true, false}) {
    SCOPED_TRACE(byMove ? "moved" : "renamed");
    const std::string from = byMove ? "Docs/f" : "Docs/g";
    const std::string to = byMove ? "Docs/sub/f" : "Docs/h";
    const std::string web = byMove ? "docs/sub/f/b.txt" : "docs/h/b.txt";
    synced("docs/sub", "Docs/sub", "", true);
    synced("docs" + from.substr(4), from, "", true);
    writeLocal(from + "/b.txt", "new here");
    held([&](SyncManager& m) { return m.eventadd(path(from + "/b.txt")); });
    ASSERT_EQ(uploadSource("docs" + from.substr(4) + "/b.txt"), path(from + "/b.txt"));

    EXPECT_TRUE(byMove ? move(from, to) : rename(from, to));
    EXPECT_EQ(status(web), SyncStatus::kUploadPending);
    EXPECT_EQ(uploadSource(web), path(to + "/b.txt"));
  }
}

// Found by the random runs (seed 85284): an edit the server refused (the
// file locked by another member) leaves its row waiting with the hash its
// upload took up. A folder above it then renamed here, in another letter
// case or to another name, dropped that upload; the walk of the folder took
// the file for one in sync, and the server's older version came down over
// the edit once the lock went.
TEST_F(LocalMovesTest, AFolderRenamedKeepsAnEditTheServerRefusedWaiting) {
  const struct {
    const char* from;
    const char* to;
  } cases[] = {{"f", "F"}, {"g", "h"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string from = std::string("Docs/") + c.from;
    const std::string to = std::string("Docs/") + c.to;
    const std::string old = std::string("docs/") + c.from + "/b.txt";
    const std::string web = std::string("docs/") + c.to + "/b.txt";
    synced(std::string("docs/") + c.from, from, "", true);
    const SyncFileItem item = synced(old, from + "/b.txt", "the server's");
    writeLocal(from + "/b.txt", "edited here");
    Util::setfilemodifytime(path(from + "/b.txt"), item.ullLastTime + 1);
    m_->syncdb().update_status(old, SyncStatus::kUploadPending);
    m_->syncdb().update_filehashandfilesize(old, sha1HexDigest("edited here"), 11);

    EXPECT_TRUE(rename(from, to));
    EXPECT_EQ(status(web), SyncStatus::kUploadPending);
    EXPECT_EQ(uploadSource(web), path(to + "/b.txt"));
    EXPECT_EQ(readLocal(to + "/b.txt"), "edited here");
  }
}

// Found by the random runs (seeds 45153, 45008): a file edited here, its
// edit waiting to go up, was renamed, the rename waiting for the upload.
// A folder then renamed or moved here queued every waiting upload again at
// its row's path, the file's old name: the upload found nothing there and
// dropped the row, the server's older copy came back down at the old name
// and the renamed file went up as new beside it.
TEST_F(LocalMovesTest, AFolderMovedOrRenamedLeavesAWaitingRenamesUploadAtTheNewName) {
  synced("docs/sub", "Docs/sub", "", true);
  struct Case {
    const char* label;
    std::string file, renamed;  // the file and its new name, in its folder
    std::string from, to;       // the folder renamed or moved here
    bool byMove;
  };
  const Case cases[] = {
      {"a folder elsewhere renamed", "Docs/c1.txt", "e1.txt", "Docs/g1", "Docs/h1", false},
      {"a folder elsewhere moved", "Docs/c2.txt", "e2.txt", "Docs/g2", "Docs/sub/g2", true},
      {"its own folder renamed", "Docs/g3/c3.txt", "e3.txt", "Docs/g3", "Docs/h3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto web = [](const std::string& relative) { return "docs" + relative.substr(4); };
    const std::string folder = fs::path(c.file).parent_path().string();
    const std::string renamed = folder + "/" + c.renamed;
    synced(web(c.from), c.from, "", true);
    synced(web(c.file), c.file, "first");
    writeLocal(c.file, "edited");
    held([&](SyncManager& m) { return m.eventupdate(path(c.file)); });
    ASSERT_FALSE(rename(c.file, renamed));
    ASSERT_EQ(uploadSource(web(c.file)), path(renamed));

    EXPECT_TRUE(c.byMove ? move(c.from, c.to) : rename(c.from, c.to));
    const bool inside = folder == c.from;
    const std::string at = inside ? c.to + c.file.substr(folder.size()) : c.file;
    const std::string now = inside ? c.to + "/" + c.renamed : renamed;
    EXPECT_EQ(uploadSource(web(at)), path(now));

    retryAndTransfer();
    const test::Tree server = serverTree("docs");
    EXPECT_FALSE(server.contains(web(at).substr(5)));
    ASSERT_TRUE(server.contains(web(now).substr(5)));
    EXPECT_EQ(server.at(web(now).substr(5)).filehash, sha1HexDigest("edited"));
    EXPECT_FALSE(fs::exists(local(at)));
    EXPECT_EQ(status(web(now)), SyncStatus::kSynced);
  }
}

// Found by the random runs (seed 45035): a file edited here, its edit
// waiting to go up, was moved into a folder the server did not have yet,
// so the move waited too. The upload still read the file at its old path
// (the move left its record there, and the feed's word of the file queued
// it there again), found nothing, and dropped the row: the server's older
// copy came back down there and the moved file went up as new.
TEST_F(LocalMovesTest, AWaitingMoveTakesTheFilesWaitingUploadAlong) {
  synced("docs/c.txt", "Docs/c.txt", "first");
  writeLocal("Docs/c.txt", "edited");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/c.txt")); });
  makeLocalFolder("Docs/new");
  held([&](SyncManager& m) { return m.eventadd(path("Docs/new")); });
  EXPECT_FALSE(move("Docs/c.txt", "Docs/new/c.txt"));
  ASSERT_EQ(m_->movelists().removelist.size(), 1U);
  EXPECT_EQ(uploadSource("docs/c.txt"), path("Docs/new/c.txt"));

  retryAndTransfer();
  const test::Tree server = serverTree("docs");
  EXPECT_FALSE(server.contains("c.txt"));
  ASSERT_TRUE(server.contains("new/c.txt"));
  EXPECT_EQ(server.at("new/c.txt").filehash, sha1HexDigest("edited"));
  EXPECT_FALSE(fs::exists(local("Docs/c.txt")));
  EXPECT_EQ(status("docs/new/c.txt"), SyncStatus::kSynced);
}

// Found by the random runs (seed 103097): a file edited here, its upload
// refused for a full account, renamed (the rename refused for a moment),
// then edited again. The waiting upload went with the rename to read the
// file at its new name, while the second edit's event found no row there
// (it stays at the old one until the server takes the rename) and took the
// file in as new: it went up twice, as the item and under the new name,
// and once another member's move of the item won, the file left that name
// here while the server kept it. The edit goes up with the renamed item.
TEST_F(LocalMovesTest, AnEditWhileTheFilesRenameAndUploadWaitGoesUpWithTheItem) {
  synced("docs/d3", "Docs/d3", "", true);
  syncedWithIdentity("docs/a.txt", "Docs/a.txt", "first");
  writeLocal("Docs/a.txt", "second");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/a.txt")); });
  ASSERT_EQ(status("docs/a.txt"), SyncStatus::kUploadPending);
  api_.fail("/1/file/rename", FakeFault::bareStatus(503).times(1));
  ASSERT_FALSE(rename("Docs/a.txt", "Docs/e.txt"));
  ASSERT_EQ(renames().size(), 1U);
  writeLocal("Docs/e.txt", "edited");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/e.txt")); });
  EXPECT_EQ(row("docs/e.txt").nStatus, SyncStatus::kNotFound);
  moveServer("docs/a.txt", "docs/d3");
  m_->startCanCompare();
  runComparePass();

  retryAndTransfer();
  settleWithTheFeed();
  EXPECT_TRUE(renames().empty());
  const test::Tree server = serverTree("docs");
  EXPECT_FALSE(server.contains("a.txt") || server.contains("e.txt"));
  ASSERT_TRUE(server.contains("d3/a.txt"));
  EXPECT_EQ(server.at("d3/a.txt").filehash, sha1HexDigest("edited"));
  EXPECT_EQ(localTree("Docs"), server);
}

// Found by the random runs (seed 102681): a file edited here, its edit
// waiting to go up, was moved into a folder the server did not have yet (or
// renamed, the server's answer lost), so the move waited. Another member
// deleted the file there and made a new one at its name, and the feed told
// of both before the retry. The row, still at the old name, took their file
// for ours met by name; the retry then moved or renamed their file, our edit
// went up over it, and nothing stood at the old name any more. Their file
// stays at its name and ours goes up as new where the user put it.
TEST_F(LocalMovesTest, AnEditTheServerDeletedWhileItsMoveWaitedLeavesTheNewFileAtTheOldName) {
  makeLocalFolder("Docs/new");
  held([&](SyncManager& m) { return m.eventadd(path("Docs/new")); });
  const struct {
    std::string name, to;
    bool byMove;
  } cases[] = {{"m.txt", "new/m.txt", true}, {"r.txt", "r-mine.txt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    syncedWithIdentity("docs/" + c.name, "Docs/" + c.name, "first");
    writeLocal("Docs/" + c.name, "edited");
    held([&](SyncManager& m) { return m.eventupdate(path("Docs/" + c.name)); });
    if (!c.byMove) api_.fail("/1/file/rename", FakeFault::bareStatus(503).times(1));
    EXPECT_FALSE(c.byMove ? move("Docs/" + c.name, "Docs/" + c.to)
                          : rename("Docs/" + c.name, "Docs/" + c.to));
    ASSERT_EQ(m_->movelists().removelist.size() + renames().size(), 1U);
    removeServer("docs/" + c.name);
    putServerFile("docs/" + c.name, "theirs");
    readFeed();

    settleWithTheFeed();
    EXPECT_TRUE(m_->movelists().removelist.empty());
    EXPECT_TRUE(renames().empty());
    const test::Tree server = serverTree("docs");
    ASSERT_TRUE(server.contains(c.name));
    EXPECT_EQ(server.at(c.name).filehash, sha1HexDigest("theirs"));
    ASSERT_TRUE(server.contains(c.to));
    EXPECT_EQ(server.at(c.to).filehash, sha1HexDigest("edited"));
    EXPECT_EQ(localTree("Docs"), server);
  }
}

// Found by the random runs (seed 105790): a synced file renamed here, its
// rename waiting, and a new file made at its old name (another file renamed
// there, in the seed); then another member moved the renamed file into
// another folder. The feed's word of that move, read before the retry or
// after it took the renamed file in as new, carried the new file along to
// the server's new place. It stays at the name the user gave it. So when
// the rename and the new file are read in one batch (seed 109973), or the
// rename found the file gone from the server: the renamed file is taken in
// as new at once. Gone from the server when its rename was sent, it follows
// the server's item once the feed tells of the move, rather than stand
// twice on both sides (seed 123320); so when the server still held the item
// as the rename and the new file were read in one batch, and moved it only
// after (seed 500914).
TEST_F(LocalMovesTest, AFileAtTheOldNameOfAWaitingRenameStaysWhenTheServerMovesTheRenamedOne) {
  synced("docs/away", "Docs/away", "", true);
  // The feed tells of the move before the rename's retry, or after it; the
  // rename and the new file read in one batch; or the rename sent once the
  // server had moved the file already, which answers that it is gone.
  enum class Order { kFeedFirst, kRetryFirst, kOneBatch, kServerFirst };
  struct Case {
    std::string name;
    Order order;
    std::set<std::string> mineAt;  // where the renamed file's content ends
  };
  const Case cases[] = {{"f", Order::kFeedFirst, {"away/f.txt"}},
                        {"r", Order::kRetryFirst, {"away/r.txt"}},
                        {"b", Order::kOneBatch, {"away/b.txt"}},
                        {"s", Order::kServerFirst, {"away/s.txt"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old = c.name + ".txt";
    const std::string renamed = c.name + "-renamed.txt";
    syncedWithIdentity("docs/" + old, "Docs/" + old, "mine " + c.name);
    if (c.order == Order::kServerFirst) {
      moveServer("docs/" + old, "docs/away");
      EXPECT_TRUE(rename("Docs/" + old, "Docs/" + renamed));
      writeLocal("Docs/" + old, "new " + c.name);
      held([&](SyncManager& m) { return m.eventadd(path("Docs/" + old)); });
    } else if (c.order == Order::kOneBatch) {
      fs::rename(local("Docs/" + old), local("Docs/" + renamed));
      writeLocal("Docs/" + old, "new " + c.name);
      decode({{"Docs/" + old, 1, false}, {"Docs/" + renamed, 2, false}, {"Docs/" + old, 5, true}});
    } else {
      api_.fail("/1/file/rename", FakeFault::drop());
      EXPECT_FALSE(rename("Docs/" + old, "Docs/" + renamed));
      writeLocal("Docs/" + old, "new " + c.name);
      held([&](SyncManager& m) { return m.eventadd(path("Docs/" + old)); });
    }
    if (c.order != Order::kServerFirst) moveServer("docs/" + old, "docs/away");
    if (c.order == Order::kFeedFirst) readFeed();
    api_.clearFaults();
    if (c.order == Order::kRetryFirst) {
      held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
    }
    settleWithTheFeed();

    EXPECT_TRUE(renames().empty());
    const test::Tree server = serverTree("docs");
    ASSERT_EQ(server.count(old), 1U);
    EXPECT_EQ(server.at(old).filehash, sha1HexDigest("new " + c.name));
    std::set<std::string> mineAt;
    for (const auto& [at, item] : server) {
      if (item.filehash == sha1HexDigest("mine " + c.name)) mineAt.insert(at);
    }
    EXPECT_EQ(mineAt, c.mineAt);
    EXPECT_EQ(localTree("Docs"), server);
  }
}

// Found by the random runs (seed 59427): a file given a new letter case
// here while its edit waited to go up, then moved into another folder. The
// store found its row through letter case alone, so the move went to the
// server at once and kept the server's spelling, which the feed's word of
// the move then brought back here over the user's. The move waits behind
// the new letter case, and the file keeps it on both sides.
TEST_F(LocalMovesTest, AFileMovedWhileItsNewLetterCaseWaitsKeepsIt) {
  synced("docs/sub", "Docs/sub", "", true);
  synced("docs/c.txt", "Docs/c.txt", "first");
  writeLocal("Docs/c.txt", "edited");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/c.txt")); });
  ASSERT_FALSE(rename("Docs/c.txt", "Docs/C.txt"));
  EXPECT_FALSE(move("Docs/C.txt", "Docs/sub/C.txt"));
  EXPECT_EQ(callCount("/1/file/move"), 0U);

  settleWithTheFeed();
  EXPECT_TRUE(renames().empty());
  EXPECT_TRUE(m_->movelists().removelist.empty());
  const test::Tree server = serverTree("docs");
  EXPECT_FALSE(server.contains("c.txt") || server.contains("C.txt") ||
               server.contains("sub/c.txt"));
  ASSERT_TRUE(server.contains("sub/C.txt"));
  EXPECT_EQ(server.at("sub/C.txt").filehash, sha1HexDigest("edited"));
  EXPECT_TRUE(fs::exists(local("Docs/sub/C.txt")));
  EXPECT_FALSE(fs::exists(local("Docs/sub/c.txt")));
  EXPECT_EQ(row("docs/sub/C.txt").strWebPath, "docs/sub/C.txt");
  EXPECT_EQ(status("docs/sub/C.txt"), SyncStatus::kSynced);
}

// Found by the random runs (seed 510130): a file edited here, its upload
// waiting, was renamed (given a new letter case, or another name), and the
// rename waited for the upload; the user then moved the file into another
// folder, that move waiting behind the rename, as another member moved the
// file into a third folder there. The rename, pointed at the server's new
// place, tried to bring the file back there from a name it had left, and
// both entries waited for good. The moves made here win: the file ends
// where the user put it, under the name the user gave it.
TEST_F(LocalMovesTest, AFileRenamedAndMovedOnHereAsTheServerMovedItEndsWhereTheUserPutIt) {
  struct Case {
    std::string folder;  // the file's folder, "" for the linked folder itself
    std::string from, to;
    bool serverMovesFolder;  // the server moves that folder rather than the file
    bool retryFirst;         // the rename's retry comes before the feed's word
  };
  const Case cases[] = {{"", "c.txt", "C.txt", false, false},
                        {"", "e.txt", "f.txt", false, true},
                        {"", "g.txt", "G.txt", false, true},
                        {"in", "h.txt", "H.txt", true, false},
                        {"in2", "i.txt", "j.txt", true, true}};
  synced("docs/sub", "Docs/sub", "", true);
  synced("docs/away", "Docs/away", "", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    const std::string dir = c.folder.empty() ? "" : c.folder + "/";
    if (!c.folder.empty()) synced("docs/" + c.folder, "Docs/" + c.folder, "", true);
    syncedWithIdentity("docs/" + dir + c.from, "Docs/" + dir + c.from, "first " + c.from);
    readFeed();
    const std::string edited = "edited " + c.from;
    writeLocal("Docs/" + dir + c.from, edited);
    held([&](SyncManager& m) { return m.eventupdate(path("Docs/" + dir + c.from)); });
    ASSERT_FALSE(rename("Docs/" + dir + c.from, "Docs/" + dir + c.to));
    EXPECT_FALSE(move("Docs/" + dir + c.to, "Docs/sub/" + c.to));
    moveServer(c.serverMovesFolder ? "docs/" + c.folder : "docs/" + c.from, "docs/away");
    if (c.retryFirst) held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
    readFeed();
    settleWithTheFeed();

    EXPECT_TRUE(renames().empty());
    EXPECT_TRUE(m_->movelists().removelist.empty());
    const test::Tree server = serverTree("docs");
    std::set<std::string> editAt;
    for (const auto& [at, item] : server) {
      if (item.filehash == sha1HexDigest(edited)) editAt.insert(at);
    }
    EXPECT_EQ(editAt, std::set<std::string>{"sub/" + c.to});
    EXPECT_EQ(localTree("Docs"), server);
  }
}

// Found by the random runs (seed 76886): a move here waited for the server,
// and meanwhile another member put a file at the new place under another
// letter case, which the engine took in. The retry took the moved file for
// an edit of theirs and sent its content up, but skipped the new letter
// case as if the item still waited for its move: the server kept its
// spelling, this side ours, and nothing ever told of it again.
TEST_F(LocalMovesTest, AWaitingMoveOntoTheServersFileInAnotherLetterCaseGivesItOurName) {
  synced("docs/sub", "Docs/sub", "", true);
  synced("docs/A.txt", "Docs/A.txt", "theirs");
  writeLocal("Docs/A.txt", "mine");
  api_.fail("/1/file/move", FakeFault::errorCode(50000, 500).times(1));
  EXPECT_FALSE(move("Docs/A.txt", "Docs/sub/A.txt"));
  ASSERT_EQ(m_->movelists().removelist.size(), 1U);

  // Theirs, taken in by the engine: in sync at their spelling, which the
  // moved file here stands for.
  putServerFile("docs/sub/a.txt", "theirs");
  SyncFileItem item = row("docs/A.txt");
  item.nID = 0;
  item.strWebPath = "docs/sub/a.txt";
  item.nUpID = m_->getFileUpID(item.strWebPath);
  m_->syncdb().add_new_file(item);

  retryAndTransfer();
  settleWithTheFeed();
  EXPECT_TRUE(m_->movelists().removelist.empty());
  const test::Tree server = serverTree("docs");
  EXPECT_FALSE(server.contains("A.txt") || server.contains("sub/a.txt"));
  ASSERT_TRUE(server.contains("sub/A.txt"));
  EXPECT_EQ(server.at("sub/A.txt").filehash, sha1HexDigest("mine"));
  EXPECT_EQ(localTree("Docs"), server);
  EXPECT_EQ(row("docs/sub/A.txt").strWebPath, "docs/sub/A.txt");
}

// Found by the random runs (seed 47018): a file renamed here while its
// edit waited to go up, then edited again at its new name. The upload sent
// the newer content, but its completion looked for the file at the old
// name, took what it sent for an older copy and dropped the record: the row
// waited for good (or, queued again by the feed, went up without end), and
// so did the rename.
TEST_F(LocalMovesTest, AnEditAtTheNewNameOfAWaitingRenameGoesUpAndTheRenameFollows) {
  synced("docs/c.txt", "Docs/c.txt", "first");
  writeLocal("Docs/c.txt", "edited");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/c.txt")); });
  ASSERT_FALSE(rename("Docs/c.txt", "Docs/e.txt"));
  writeLocal("Docs/e.txt", "edited again, at the new name");
  Util::setfilemodifytime(path("Docs/e.txt"), row("docs/c.txt").ullLastTime + 100);

  retryAndTransfer();
  EXPECT_TRUE(renames().empty());
  const test::Tree server = serverTree("docs");
  EXPECT_FALSE(server.contains("c.txt"));
  ASSERT_TRUE(server.contains("e.txt"));
  EXPECT_EQ(server.at("e.txt").filehash, sha1HexDigest("edited again, at the new name"));
  EXPECT_EQ(status("docs/e.txt"), SyncStatus::kSynced);
}

TEST_F(LocalMovesTest, ServerAnswersDecideTheMove) {
  synced("docs/sub", "Docs/sub", "", true);
  // Unknown to the server: the new path is taken in as new.
  stored("docs/local-only.txt", SyncStatus::kSynced);
  writeLocal("Docs/local-only.txt", "l");
  EXPECT_TRUE(move("Docs/local-only.txt", "Docs/sub/local-only.txt"));
  EXPECT_EQ(status("docs/sub/local-only.txt"), SyncStatus::kUploadPending);

  // Refused: the rows go and the old folder is read again.
  synced("docs/refused.txt", "Docs/refused.txt", "r");
  api_.fail("/1/file/move", FakeFault::errorCode(40310, 403).times(1));
  EXPECT_TRUE(move("Docs/refused.txt", "Docs/sub/refused.txt"));
  EXPECT_EQ(status("docs/refused.txt"), SyncStatus::kNotFound);

  // Anything else waits for the sweep.
  synced("docs/busy.txt", "Docs/busy.txt", "b");
  api_.fail("/1/file/move", FakeFault::errorCode(50000, 500).times(1));
  EXPECT_FALSE(move("Docs/busy.txt", "Docs/sub/busy.txt"));
  ASSERT_EQ(m_->movelists().removelist.size(), 1U);
  EXPECT_EQ(m_->movelists().removelist[0].newpath, path("Docs/sub/busy.txt"));
  held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  EXPECT_TRUE(m_->movelists().removelist.empty());
  EXPECT_EQ(status("docs/sub/busy.txt"), SyncStatus::kSynced);
}

// A move the server refuses for a while (another member locked the file)
// waits under the path it left. When the folder it left was then renamed
// here, the retry looked for the file at the folder's old name, found no
// row there (or, for a new letter case, took it for a twin), and sent it up
// as new: the locked file stayed on the server in the renamed folder, its
// row in sync with no local file, and nothing ever fetched it back.
TEST_F(LocalMovesTest, AWaitingMoveFollowsARenameHereOfTheFolderItLeft) {
  const test::FakeMember other{99, "someone else"};
  for (const auto& [from, to] : {std::pair{"f1", "g1"}, std::pair{"f2", "F2"}}) {
    SCOPED_TRACE(to);
    const std::string name = std::string(from) + ".txt";
    synced("docs/" + std::string(from), "Docs/" + std::string(from), "", true);
    synced("docs/" + std::string(from) + "/" + name, "Docs/" + std::string(from) + "/" + name,
           "locked");
    ASSERT_EQ(tree().lock("docs/" + std::string(from) + "/" + name, true, other),
              test::FakeTreeError::None);
    EXPECT_FALSE(move("Docs/" + std::string(from) + "/" + name, "Docs/" + name));
    ASSERT_EQ(m_->movelists().removelist.size(), 1U);
    EXPECT_TRUE(rename("Docs/" + std::string(from), "Docs/" + std::string(to)));
    const std::string left = "docs/" + std::string(to) + "/" + name;
    ASSERT_TRUE(tree().find(left));
    tree().lock(left, false, other);
    const size_t created = callCount("/2/file/create_file");

    held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
    EXPECT_TRUE(m_->movelists().removelist.empty());
    EXPECT_EQ(status("docs/" + name), SyncStatus::kSynced);
    EXPECT_TRUE(tree().find("docs/" + name));
    EXPECT_FALSE(tree().find(left));
    EXPECT_EQ(status(left), SyncStatus::kNotFound);
    EXPECT_EQ(callCount("/2/file/create_file"), created);
  }
}

// Found by the random runs (seed 610032): a synced file moved here into a
// new folder whose creation had not reached the server waited for it, and
// the folder was then moved on here before it went up. The folder's move
// found nothing there and the folder went up as new where it went, while
// the waiting move still named its old place, where nothing stood: its
// retry took the file for deleted here, and the server's file, with another
// member's edit made meanwhile, went to the recycle bin as our older copy
// went up as new. So for a folder moved in, and one level deeper.
TEST_F(LocalMovesTest, AMoveIntoANewFolderMovedOnBeforeItWentUpKeepsTheServersItem) {
  struct Case {
    std::string moved;   // synced in Docs: a file another member edits, or a folder
    std::string parent;  // a synced folder
    std::string made;    // new folders in it, the item moved into the last
    bool editToldFirst = false;  // the feed tells of the edit before the move
  };
  const std::vector<Case> cases = {
      {"a.txt", "p1", "n1"},
      {"f", "p2", "n2"},
      {"b.txt", "p3", "n3/n4"},
      {"e.txt", "p5", "n5", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moved + " into " + c.made);
    const bool dir = c.moved.find('.') == std::string::npos;
    const std::string file = dir ? c.moved + "/c.txt" : c.moved;
    const std::string top = c.made.substr(0, c.made.find('/'));
    synced("docs/" + c.parent, "Docs/" + c.parent, "", true);
    if (dir) syncedWithIdentity("docs/" + c.moved, "Docs/" + c.moved, "", true);
    syncedWithIdentity("docs/" + file, "Docs/" + file, "ours");
    const std::string identity = row("docs/" + c.moved).strUuidHash;
    readFeed();
    // Made here, their creation not sent yet.
    fs::create_directories(local("Docs/" + c.parent + "/" + c.made));
    ASSERT_TRUE(take("Docs/" + c.parent + "/" + top, false));
    if (c.editToldFirst) {
      putServerFile("docs/" + file, "theirs");
      readFeed();
    }

    EXPECT_FALSE(move("Docs/" + c.moved, "Docs/" + c.parent + "/" + c.made + "/" + c.moved));
    ASSERT_EQ(m_->movelists().removelist.size(), 1U);
    // Told by the feed under the old path of a folder still to move, an edit
    // below it would wait to come down where nothing stands.
    if (!dir && !c.editToldFirst) putServerFile("docs/" + file, "theirs");
    // The folder's move finds nothing on the server: it goes up as new.
    move("Docs/" + c.parent + "/" + top, "Docs/" + top);
    const size_t deleted = callCount("/1/file/del");

    retryAndTransfer();
    settleWithTheFeed();
    EXPECT_EQ(callCount("/1/file/del"), deleted);
    EXPECT_TRUE(m_->movelists().removelist.empty());
    const test::Tree server = serverTree("docs");
    const std::string there = c.made + "/" + file;
    ASSERT_EQ(server.count(there), 1U);
    if (c.editToldFirst) {
      // Their edit came down at the old name while the move waited, and went
      // up from there as new once the move had left: kept, beside ours.
      EXPECT_EQ(server.count(c.moved), 1U);
      EXPECT_EQ(server.at(c.moved).filehash, sha1HexDigest("theirs"));
    } else {
      EXPECT_EQ(server.count(c.moved), 0U);
      EXPECT_EQ(server.at(there).filehash, sha1HexDigest(dir ? "ours" : "theirs"));
    }
    const auto item = tree().find("docs/" + c.made + "/" + c.moved);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->hash, identity);
    EXPECT_EQ(localTree("Docs"), server);
  }
}

// A file another member locked is read-only here, and the server refuses
// its rename or move until the lock goes. The feed's word of the release
// named the old path: it found no file there to make writable (or, read
// after the retry, was skipped as its echo and left the row locked), and
// the file stayed read-only here for good.
TEST_F(LocalMovesTest, AWaitingRenameOrMoveOfALockedFileLeavesItWritableOnceThrough) {
  const test::FakeMember other{99, "someone else"};
  synced("docs/sub", "Docs/sub", "", true);
  struct Case {
    const char* from;
    const char* to;
    bool byMove;
    bool rowLetGo;  // the feed's release reached the row before the retry
  };
  const Case cases[] = {{"r1.txt", "r2.txt", false, false},
                        {"r3.txt", "r4.txt", false, true},
                        {"m1.txt", "sub/m1.txt", true, false},
                        {"m2.txt", "sub/m2.txt", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const auto [from, to, webFrom, webTo] = renaming(c.from, c.to);
    ASSERT_NO_FATAL_FAILURE(syncedLockedBy(other, webFrom, from));
    EXPECT_FALSE(c.byMove ? move(from, to) : rename(from, to));

    tree().lock(webFrom, false, other);
    if (c.rowLetGo) m_->syncdb().update_lock(webFrom, 0, 0);
    held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
    EXPECT_TRUE(m_->movelists().renamelist.empty());
    EXPECT_TRUE(m_->movelists().removelist.empty());
    EXPECT_TRUE(tree().find(webTo));
    EXPECT_EQ(status(webTo), SyncStatus::kSynced);
    EXPECT_EQ(row(webTo).nLock, 0);
    EXPECT_NE(fs::status(local(to)).permissions() & fs::perms::owner_write, fs::perms::none);
  }
}

// Found by the random runs: another member's edit waited to come down when
// the file left here (its deferred rename found the new name gone). Marked
// deleted, the row held their version's content, so the deletion took that
// version on the server. It comes down at the old name instead.
TEST_F(LocalMovesTest, AFileLeavingWhileTheServersEditWaitsBringsTheEditDown) {
  synced("docs/a.txt", "Docs/a.txt", "ours");
  putServerFile("docs/a.txt", "their edit");
  SyncFileItem r = row("docs/a.txt");
  r.strFileHash = sha1HexDigest("their edit");
  r.ullFileSize = std::string("their edit").size();
  r.nStatus = SyncStatus::kDownloadPending;
  m_->syncdb().update_file(r);
  EXPECT_FALSE(rename("Docs/a.txt", "Docs/.a.txt"));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kDownloadPending);
  EXPECT_TRUE(TransPortDB::shareTransPortDB().Check_Download(kMountId, "docs/a.txt", false));
}

// Found by the random runs: a locked file renamed here twice while the first
// rename waited; the retry took it in as new (the old row already taken as
// deleted), read-only as the lock had left it, and the unlock of the old item
// never reached it.
TEST_F(LocalMovesTest, AWaitingRenameSettledAsANewFileLeavesItWritable) {
  const test::FakeMember other{99, "someone else"};
  ASSERT_NO_FATAL_FAILURE(syncedLockedBy(other, "docs/a.txt", "Docs/a.txt"));
  EXPECT_FALSE(rename("Docs/a.txt", "Docs/b.txt"));
  ASSERT_EQ(m_->movelists().renamelist.size(), 1U);
  m_->syncdb().update_status("docs/a.txt", SyncStatus::kDeletedLocally);
  held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  EXPECT_TRUE(m_->movelists().renamelist.empty());
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kUploadPending);
  EXPECT_NE(fs::status(local("Docs/b.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);
}

// Found by the random runs (seeds 67207, 67465): a file another member
// locked, read-only here, was renamed or moved here just as the server
// deleted it or renamed its folder. The server no longer had it where the
// call named it, so it went up as a new file, one no lock holds, yet it
// kept the read-only mode of the old item's lock, and no word of that
// lock ever reaches it again.
TEST_F(LocalMovesTest, ALockedFileRenamedOrMovedAsTheServerLetItGoGoesUpWritable) {
  const test::FakeMember other{99, "someone else"};
  enum class Server { kDeletesIt, kRenamesItsFolder };
  struct Case {
    const char* folder;
    bool byMove;
    Server server;
  };
  const Case cases[] = {{"f1", false, Server::kDeletesIt},
                        {"f2", true, Server::kDeletesIt},
                        {"f3", false, Server::kRenamesItsFolder},
                        {"f4", true, Server::kRenamesItsFolder}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = c.folder;
    const std::string from = "Docs/" + folder + "/a.txt";
    const std::string to = c.byMove ? "Docs/" + folder + ".txt" : "Docs/" + folder + "/c.txt";
    const std::string webTo = "docs/" + to.substr(std::string("Docs/").size());
    synced("docs/" + folder, "Docs/" + folder, "", true);
    ASSERT_NO_FATAL_FAILURE(syncedLockedBy(other, "docs/" + folder + "/a.txt", from));
    switch (c.server) {
      case Server::kDeletesIt: removeServer("docs/" + folder + "/a.txt"); break;
      case Server::kRenamesItsFolder: renameServer("docs/" + folder, folder + "-there"); break;
    }
    EXPECT_TRUE(c.byMove ? move(from, to) : rename(from, to));
    EXPECT_EQ(status(webTo), SyncStatus::kUploadPending);
    EXPECT_NE(fs::status(local(to)).permissions() & fs::perms::owner_write, fs::perms::none);
  }
}

// Found by the random runs (seed 126019): the same with an edit of the file
// waiting to go up (held back by a full account) when the lock came, and
// renamed here before the deletion was read. The rename settled the edit as
// a new file, which kept the mode of the lock on the item the server deleted.
TEST_F(LocalMovesTest, AnEditWaitingOnALockedFileRenamedAsTheServerDeletedItGoesUpWritable) {
  const test::FakeMember other{99, "someone else"};
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  writeLocal("Docs/a.txt", "alpha, edited");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/a.txt")); });
  ASSERT_EQ(status("docs/a.txt"), SyncStatus::kUploadPending);
  ASSERT_EQ(tree().lock("docs/a.txt", true, other), test::FakeTreeError::None);
  m_->syncdb().update_lock("docs/a.txt", 1, other.id);
  Util::setfilereadonly(path("Docs/a.txt"));
  removeServer("docs/a.txt");
  EXPECT_TRUE(rename("Docs/a.txt", "Docs/e.txt"));
  EXPECT_EQ(status("docs/e.txt"), SyncStatus::kUploadPending);
  EXPECT_NE(fs::status(local("Docs/e.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);
}

// The same moved here into a folder once the member who locked it renamed it
// away there and put a file of theirs at its old name: the move, rightly
// never sent, settled the edit as a new file where it went, which kept the
// mode of the lock on the item renamed away.
TEST_F(LocalMovesTest, AnEditWaitingOnALockedFileMovedAsAnotherTookItsNameGoesUpWritable) {
  const test::FakeMember other{99, "someone else"};
  synced("docs/in", "Docs/in", "", true);
  syncedWithIdentity("docs/e.txt", "Docs/e.txt", "mine");
  writeLocal("Docs/e.txt", "mine, edited");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/e.txt")); });
  ASSERT_EQ(status("docs/e.txt"), SyncStatus::kUploadPending);
  ASSERT_EQ(tree().lock("docs/e.txt", true, other), test::FakeTreeError::None);
  m_->syncdb().update_lock("docs/e.txt", 1, other.id);
  Util::setfilereadonly(path("Docs/e.txt"));
  renameServer("docs/e.txt", "d.txt");
  putServerFile("docs/e.txt", "theirs");

  move("Docs/e.txt", "Docs/in/e.txt");
  EXPECT_EQ(callCount("/1/file/move"), 0U);
  EXPECT_EQ(serverTree("docs").at("e.txt").filehash, sha1HexDigest("theirs"));
  EXPECT_EQ(status("docs/in/e.txt"), SyncStatus::kUploadPending);
  EXPECT_FALSE(SyncManager::lockedByOther(row("docs/in/e.txt")));
  EXPECT_NE(fs::status(local("Docs/in/e.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);
}

// Found by the random runs (seed 89325): the same with a folder holding the
// locked file, renamed or moved here as the server deleted it (and another
// member made a folder at its name, say). The folder went up as new with
// all it held, the rows of the old one let go, yet the file in it kept the
// read-only mode of a lock on an item the server no longer had.
TEST_F(LocalMovesTest, AFileInAFolderGoneUpAsNewLeavesTheOldItemsLockBehind) {
  const test::FakeMember other{99, "someone else"};
  synced("docs/in", "Docs/in", "", true);
  struct Case {
    const char* folder;
    const char* below;  // the locked file's path in the folder
    bool byMove;        // into Docs/in, else renamed in place
    bool nameTaken;     // another member made a folder at the old name since
  };
  const Case cases[] = {{"g1", "/a.txt", false, false},
                        {"g2", "/sub/a.txt", true, false},
                        {"g3", "/a.txt", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = c.folder;
    const std::string to = c.byMove ? "Docs/in/" + folder : "Docs/" + folder + "-here";
    const std::string webTo = "docs/" + to.substr(std::string("Docs/").size());
    syncedWithIdentity("docs/" + folder, "Docs/" + folder, "", true);
    if (std::string(c.below) != "/a.txt") {
      synced("docs/" + folder + "/sub", "Docs/" + folder + "/sub", "", true);
    }
    ASSERT_NO_FATAL_FAILURE(
        syncedLockedBy(other, "docs/" + folder + c.below, "Docs/" + folder + c.below));
    removeServer("docs/" + folder);
    if (c.nameTaken) addServerFolder("docs/" + folder);
    EXPECT_TRUE(c.byMove ? move("Docs/" + folder, to) : rename("Docs/" + folder, to));
    EXPECT_EQ(status(webTo + c.below), SyncStatus::kUploadPending);
    EXPECT_NE(fs::status(local(to + c.below)).permissions() & fs::perms::owner_write,
              fs::perms::none);
  }
}

// Found by the random runs (seed 58160): the engine followed the server's
// rename of x.txt to b.txt and the user renamed b.txt on at once, so the
// batch passed over the engine's half. Its record stayed, and when the user
// later renamed another x.txt to b.txt, that was taken for the echo and
// never reached the server.
TEST_F(LocalMovesTest, AnOwnRenamePassedOverInABatchTakesNoLaterUserRenameForItsEcho) {
  synced("docs/b.txt", "Docs/b.txt", "followed");
  fs::rename(local("Docs/b.txt"), local("Docs/c.txt"));
  held([&](SyncManager& m) { m.addOwnMove(path("Docs/x.txt"), path("Docs/b.txt")); return 0; });
  decode({{"Docs/x.txt", 1, false}, {"Docs/b.txt", 1, false},
          {"Docs/b.txt", 2, false}, {"Docs/c.txt", 2, false}});
  EXPECT_TRUE(tree().find("docs/c.txt"));

  synced("docs/x.txt", "Docs/x.txt", "another");
  EXPECT_TRUE(rename("Docs/x.txt", "Docs/b.txt"));
  EXPECT_FALSE(tree().find("docs/x.txt"));
  const auto moved = tree().find("docs/b.txt");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->filehash, sha1HexDigest("another"));
}

// Found by the random runs (seed 50968): a file another member locked was
// renamed here twice while its first rename waited for the lock to go. The
// second rename found no row at its old name and sent the file up as new,
// read-only as the lock had left it, while the locked item was deleted on
// the server once free: the new file stayed read-only here for good.
// Found by the random runs (seed 53173): another member locked a file, or
// let it go, while its folder's rename (or the file's own move) here still
// waited for the server. The feed named the file at its old path, where
// nothing stood any more: the row took the lock, but the file's read-only
// flag never followed, and once the rename got through the file stayed
// writable under another member's lock.
TEST_F(LocalMovesTest, ALockReportedWhileARenameOrMoveHereWaitsReachesTheMovedFile) {
  const test::FakeMember other{99, "someone else"};
  synced("docs/sub", "Docs/sub", "", true);
  struct Case {
    const char* name;
    bool folderRenamed;  // else the file itself moved
    bool locked;         // the lock taken, else let go
  };
  const Case cases[] = {{"k1", true, true}, {"k2", true, false}, {"k3", false, true},
                        {"k4", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".txt";
    std::string fromFile;
    std::string toFile;
    if (c.folderRenamed) {
      synced(std::string("docs/") + c.name, std::string("Docs/") + c.name, "", true);
      fromFile = std::string(c.name) + "/" + name;
      toFile = std::string(c.name) + "-renamed/" + name;
    } else {
      fromFile = name;
      toFile = "sub/" + name;
    }
    const std::string web = "docs/" + fromFile;
    if (c.locked) {
      synced(web, "Docs/" + fromFile, "content");
      ASSERT_EQ(tree().lock(web, true, other), test::FakeTreeError::None);
    } else {
      syncedLockedBy(other, web, "Docs/" + fromFile);
      tree().lock(web, false, other);
    }
    if (c.folderRenamed) {
      api_.fail("/1/file/rename", FakeFault::errorCode(50000, 500).times(1));
      ASSERT_FALSE(rename(std::string("Docs/") + c.name, std::string("Docs/") + c.name + "-renamed"));
    } else {
      api_.fail("/1/file/move", FakeFault::errorCode(50000, 500).times(1));
      ASSERT_FALSE(move("Docs/" + fromFile, "Docs/" + toFile));
    }

    const CompareItem entry = lockEntry(web, c.locked ? &other : nullptr);
    held([&](SyncManager& m) { return m.receive_add(entry, nullptr, true, false); });
    const auto writable = [&] {
      return (fs::status(local("Docs/" + toFile)).permissions() & fs::perms::owner_write) !=
             fs::perms::none;
    };
    EXPECT_EQ(writable(), !c.locked);
    // The server moves no file another member locked: only the folder's
    // rename is sure to get through here.
    if (!c.folderRenamed) continue;

    retryAndTransfer();
    EXPECT_TRUE(m_->movelists().renamelist.empty());
    EXPECT_EQ(row("docs/" + toFile).nLock, entry.nLock);
    EXPECT_EQ(writable(), !c.locked);
  }
}

// Found by the random runs (seed 79828): a file renamed here while another
// member locked it, its rename refused, was edited at its new name and went
// up there as a new item of its own. The feed's report of the lock named
// the old item, whose rename still waited to the file's name: the new,
// unlocked file took the lock's read-only flag, and no release of that lock
// ever reached it again.
//
// The report may also come before the engine took in the edit's event, or
// even the rename's: the file, still the renamed item's then, took the
// lock's flag, and kept it when the edit made it an item of its own.
TEST_F(LocalMovesTest, ALockOfTheOldItemLeavesAFileGoneUpAsNewAtItsWaitingNameWritable) {
  const test::FakeMember other{99, "someone else"};
  enum class Report { kLast, kBeforeTheEdit, kBeforeTheRename };
  struct Case {
    const char* name;
    Report report;
  };
  const Case cases[] = {
      {"a", Report::kLast}, {"b", Report::kBeforeTheEdit}, {"c", Report::kBeforeTheRename}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = std::string("Docs/") + c.name + ".txt";
    const std::string to = std::string("Docs/") + c.name + "-new.txt";
    const std::string web = std::string("docs/") + c.name + ".txt";
    const std::string webTo = std::string("docs/") + c.name + "-new.txt";
    synced(web, from, "content");
    ASSERT_EQ(tree().lock(web, true, other), test::FakeTreeError::None);
    const CompareItem entry = lockEntry(web, &other);
    const auto report = [&] {
      held([&](SyncManager& m) { return m.receive_add(entry, nullptr, true, false); });
    };
    const size_t waiting = renames().size();
    fs::rename(local(from), local(to));
    if (c.report == Report::kBeforeTheRename) report();
    ASSERT_FALSE(held([&](SyncManager& m) { return m.eventrename(path(from), path(to), true); }));
    ASSERT_EQ(renames().size(), waiting + 1);
    // Written as a forced save does, keeping the file's mode.
    const fs::perms mode = fs::status(local(to)).permissions();
    fs::permissions(local(to), fs::perms::owner_write, fs::perm_options::add);
    writeLocal(to, "edited at the new name");
    fs::permissions(local(to), mode);
    if (c.report == Report::kBeforeTheEdit) report();
    held([&](SyncManager& m) { return m.eventupdate(path(to)); });
    ASSERT_EQ(status(webTo), SyncStatus::kUploadPending);
    if (c.report == Report::kLast) report();
    EXPECT_EQ(row(web).nLock, 1);
    EXPECT_EQ(row(webTo).nLock, 0);
    EXPECT_NE(fs::status(local(to)).permissions() & fs::perms::owner_write, fs::perms::none);
  }
}

// Found by the random runs (seeds 50359, 43072, under load): another
// member locked a file, or let it go, just after the user renamed or moved
// it (or a folder above it) here, before the engine took in that file
// event. The report found no file at the row's path, and no waiting move
// told where it went: the file kept the mode it had under the old lock
// state once the move was taken in.
TEST_F(LocalMovesTest, ALockReportedBeforeTheMoveHereIsTakenInReachesTheMovedFile) {
  const test::FakeMember other{99, "someone else"};
  synced("docs/sub", "Docs/sub", "", true);
  struct Case {
    const char* name;
    bool folder;       // a folder above the file moves, else the file itself
    bool intoFolder;   // moved into Docs/sub, else renamed in place
    bool locked;       // the lock taken, else let go
    bool serverWaits;  // the server's call fails, so the move waits
  };
  const Case cases[] = {{"m1", false, false, true, true},
                        {"m2", false, true, false, true},
                        {"m3", true, false, true, false},
                        {"m4", true, true, false, false},
                        {"m5", true, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string ext = c.folder ? "" : ".txt";
    const std::string item = "Docs/" + name + ext;
    const std::string moved =
        c.intoFolder ? "Docs/sub/" + name + ext : "Docs/" + name + "-renamed" + ext;
    const std::string file = c.folder ? item + "/" + name + ".txt" : item;
    const std::string fileNow = c.folder ? moved + "/" + name + ".txt" : moved;
    const std::string web = "docs/" + file.substr(std::string("Docs/").size());
    if (c.folder) synced("docs/" + name, item, "", true);
    if (c.locked) {
      synced(web, file, "content");
      ASSERT_EQ(tree().lock(web, true, other), test::FakeTreeError::None);
    } else {
      ASSERT_NO_FATAL_FAILURE(syncedLockedBy(other, web, file));
      tree().lock(web, false, other);
    }
    // The user's move is on the disk; its file event is not taken in yet.
    fs::rename(local(item), local(moved));
    const CompareItem entry = lockEntry(web, c.locked ? &other : nullptr);
    held([&](SyncManager& m) { return m.receive_add(entry, nullptr, true, false); });

    const char* call = c.intoFolder ? "/1/file/move" : "/1/file/rename";
    if (c.serverWaits) api_.fail(call, FakeFault::errorCode(50000, 500).times(1));
    const auto waiting = [&] {
      const MoveLists lists = m_->movelists();
      return lists.renamelist.size() + lists.removelist.size();
    };
    const size_t waitingBefore = waiting();
    held([&](SyncManager& m) {
      return c.intoFolder ? m.eventremove(path(item), path(moved), true)
                          : m.eventrename(path(item), path(moved), true);
    });
    EXPECT_EQ(waiting() - waitingBefore, c.serverWaits ? 1U : 0U);
    const bool writable =
        (fs::status(local(fileNow)).permissions() & fs::perms::owner_write) != fs::perms::none;
    EXPECT_EQ(writable, !c.locked);
    api_.clearFaults();
  }
}

// The same report missed through two moves here, taken in one after the
// other: a folder inside another renamed, then the outer one moved. The
// first move taken in finds the file gone from where it brings it.
TEST_F(LocalMovesTest, ALockReportedBeforeTwoMovesHereAreTakenInFollowsThemBoth) {
  const test::FakeMember other{99, "someone else"};
  synced("docs/sub", "Docs/sub", "", true);
  synced("docs/d1", "Docs/d1", "", true);
  synced("docs/d1/in", "Docs/d1/in", "", true);
  synced("docs/d1/in/a.txt", "Docs/d1/in/a.txt", "content");
  ASSERT_EQ(tree().lock("docs/d1/in/a.txt", true, other), test::FakeTreeError::None);
  fs::rename(local("Docs/d1/in"), local("Docs/d1/in2"));
  fs::rename(local("Docs/d1"), local("Docs/sub/d1"));
  const CompareItem entry = lockEntry("docs/d1/in/a.txt", &other);
  held([&](SyncManager& m) { return m.receive_add(entry, nullptr, true, false); });

  EXPECT_TRUE(held([&](SyncManager& m) {
    return m.eventremove(path("Docs/d1"), path("Docs/sub/d1"), true);
  }));
  EXPECT_TRUE(held([&](SyncManager& m) {
    return m.eventrename(path("Docs/sub/d1/in"), path("Docs/sub/d1/in2"), true);
  }));
  EXPECT_EQ(row("docs/sub/d1/in2/a.txt").nLock, 1);
  EXPECT_EQ(fs::status(local("Docs/sub/d1/in2/a.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);
}

// Found by the random runs (seed 50359, under load): the same report, read
// from the feed over a minute after the moves here reached the server. The
// record of the moves no longer stood for their echo, and the entry at the
// old path, though its identity was the moved file's, was taken for a new
// item there: the lock, or its release, never reached the file.
TEST_F(LocalMovesTest, ALockReportedLongAfterTheMovesHereReachesTheMovedFile) {
  const test::FakeMember other{99, "someone else"};
  synced("docs/sub", "Docs/sub", "", true);
  struct Case {
    const char* name;
    bool folder;  // a folder above the file moved, then renamed; else the file renamed
    bool locked;  // the lock taken, else let go
  };
  for (const Case& c : {Case{"f1", true, true}, Case{"f2", false, false}}) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string web = c.folder ? "docs/" + name + "/in/a.txt" : "docs/" + name + ".txt";
    const std::string file = "D" + web.substr(1);
    const std::string webNow =
        c.folder ? "docs/sub/" + name + "/in2/a.txt" : "docs/" + name + "-renamed.txt";
    if (c.folder) {
      synced("docs/" + name, "Docs/" + name, "", true);
      synced("docs/" + name + "/in", "Docs/" + name + "/in", "", true);
    }
    syncedWithIdentity(web, file, "content");
    if (c.locked) {
      ASSERT_EQ(tree().lock(web, true, other), test::FakeTreeError::None);
    } else {
      m_->syncdb().update_lock(web, 1, other.id);
      Util::setfilereadonly(path(file));
    }
    const CompareItem entry = lockEntry(web, c.locked ? &other : nullptr);
    if (c.folder) {
      ASSERT_TRUE(move("Docs/" + name, "Docs/sub/" + name));
      ASSERT_TRUE(rename("Docs/sub/" + name + "/in", "Docs/sub/" + name + "/in2"));
    } else {
      ASSERT_TRUE(rename(file, "D" + webNow.substr(1)));
    }
    ASSERT_TRUE(tree().find(webNow).has_value());
    clock().advance(std::chrono::minutes(5));
    held([&](SyncManager& m) { return m.receive_add(entry, nullptr, true, false); });

    EXPECT_EQ(row(webNow).nLock, c.locked ? 1 : 0);
    const bool writable = (fs::status(local("D" + webNow.substr(1))).permissions() &
                           fs::perms::owner_write) != fs::perms::none;
    EXPECT_EQ(writable, !c.locked);
    EXPECT_EQ(status(web), SyncStatus::kNotFound);
  }
}

TEST_F(LocalMovesTest, AFileRenamedAgainWhileItsRenameWaitsStaysOneItem) {
  const test::FakeMember other{99, "someone else"};
  struct Case {
    const char* from;
    const char* between;
    const char* to;  // back at `from`: nothing is left to tell the server
  };
  const Case cases[] = {{"b1.txt", "e1.txt", "a1.txt"}, {"b2.txt", "e2.txt", "b2.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const auto [from, to, webFrom, webTo] = renaming(c.from, c.to);
    ASSERT_NO_FATAL_FAILURE(syncedLockedBy(other, webFrom, from));
    const size_t created = callCount("/2/file/create_file");
    EXPECT_FALSE(rename(from, std::string("Docs/") + c.between));
    rename(std::string("Docs/") + c.between, to);
    EXPECT_EQ(renames().size(), webFrom == webTo ? 0U : 1U);

    tree().lock(webFrom, false, other);
    m_->syncdb().update_lock(webFrom, 0, 0);
    retryAndTransfer();
    EXPECT_TRUE(renames().empty());
    EXPECT_EQ(callCount("/2/file/create_file"), created);
    ASSERT_TRUE(tree().find(webTo));
    EXPECT_EQ(tree().find(webTo)->filehash, sha1HexDigest("locked"));
    EXPECT_EQ(status(webTo), SyncStatus::kSynced);
    if (webFrom == webTo) continue;
    EXPECT_FALSE(tree().find(webFrom));
    EXPECT_NE(fs::status(local(to)).permissions() & fs::perms::owner_write, fs::perms::none);
  }
}

// Looking into a random run (seed 54136, where the rename and the move came
// in one batch of file events): the same with a move into another folder
// after the rename, in batches of their own. The move found no row at its
// name either, and the file went up there as new and stayed read-only. It
// waits behind the rename; where the rename can never reach the server
// (another member's file took the new name), it goes up as new all the
// same, and waits for nothing for good.
TEST_F(LocalMovesTest, AFileMovedWhileItsRenameWaitsStaysOneItem) {
  const test::FakeMember other{99, "someone else"};
  synced("docs/sub", "Docs/sub", "", true);
  struct Case {
    const char* from;
    const char* between;
    bool nameTaken;  // by another member's file before the lock goes
  };
  const Case cases[] = {{"b1.txt", "e1.txt", false}, {"b2.txt", "e2.txt", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    const std::string from = std::string("Docs/") + c.from;
    const std::string webFrom = std::string("docs/") + c.from;
    const std::string to = std::string("Docs/sub/") + c.between;
    const std::string webTo = std::string("docs/sub/") + c.between;
    ASSERT_NO_FATAL_FAILURE(syncedLockedBy(other, webFrom, from));
    const size_t created = callCount("/2/file/create_file");
    EXPECT_FALSE(rename(from, std::string("Docs/") + c.between));
    EXPECT_FALSE(move(std::string("Docs/") + c.between, to));
    held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
    EXPECT_EQ(renames().size(), 1U);
    EXPECT_EQ(m_->movelists().removelist.size(), 1U);
    EXPECT_EQ(callCount("/2/file/create_file"), created);

    if (c.nameTaken) putServerFile(std::string("docs/") + c.between, "theirs");
    tree().lock(webFrom, false, other);
    retryAndTransfer();
    EXPECT_TRUE(renames().empty());
    EXPECT_TRUE(m_->movelists().removelist.empty());
    ASSERT_TRUE(tree().find(webTo));
    EXPECT_EQ(tree().find(webTo)->filehash, sha1HexDigest("locked"));
    EXPECT_EQ(status(webTo), SyncStatus::kSynced);
    if (c.nameTaken) continue;
    EXPECT_EQ(callCount("/2/file/create_file"), created);
    EXPECT_FALSE(tree().find(webFrom));
    EXPECT_EQ(row(webTo).nLock, 0);
    EXPECT_NE(fs::status(local(to)).permissions() & fs::perms::owner_write, fs::perms::none);
  }
}

// Found by the random runs (seed 46050): a file another member locked was
// edited and renamed here; the rename waited for the lock to go, and the
// server then renamed the folder the file lies in. The retry, before the
// feed told of that, found nothing at the old path and took the file for a
// new one still waiting to go up: its row went, its edit went up over the
// moved file under the server's name, and the new name stayed here alone.
TEST_F(LocalMovesTest, AWaitingRenameOfAnEditedLockedFileWaitsForTheServersMoveOfIt) {
  const test::FakeMember other{99, "someone else"};
  struct Case {
    const char* from;
    const char* to;
    bool edited;  // made writable and edited here after the rename
  };
  const Case cases[] = {
      {"e.txt", "E.txt", false}, {"h.txt", "H.txt", true}, {"i.txt", "j.txt", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string folder = "D" + std::to_string(n);
    const std::string moved = "d" + std::to_string(n++) + "x";
    const std::string webFrom = "docs/" + folder + "/" + c.from;
    synced("docs/" + folder, "Docs/" + folder, "", true);
    syncedWithIdentity(webFrom, "Docs/" + folder + "/" + c.from, "locked");
    ASSERT_EQ(tree().lock(webFrom, true, other), test::FakeTreeError::None);
    m_->syncdb().update_lock(webFrom, 1, other.id);
    Util::setfilereadonly(path("Docs/" + folder + "/" + c.from));
    EXPECT_FALSE(rename("Docs/" + folder + "/" + c.from, "Docs/" + folder + "/" + c.to));
    ASSERT_EQ(m_->movelists().renamelist.size(), 1U);
    const std::string content = c.edited ? "edited here" : "locked";
    if (c.edited) {
      const std::string at = "Docs/" + folder + "/" + c.to;
      Util::setfilereadwirte(path(at));
      writeLocal(at, content);
      held([&](SyncManager& m) { return m.eventupdate(path(at)); });
    }

    renameServer("docs/" + folder, moved);
    held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
    m_->startCanCompare();
    runComparePass();
    ASSERT_TRUE(fs::is_directory(local("Docs/" + moved)));
    tree().lock("docs/" + moved + "/" + c.from, false, other);
    m_->startCanCompare();
    runComparePass();
    retryAndTransfer();

    EXPECT_TRUE(m_->movelists().renamelist.empty());
    const std::string webTo = "docs/" + moved + "/" + c.to;
    ASSERT_TRUE(tree().find(webTo));
    EXPECT_EQ(tree().find(webTo)->fullpath, webTo);
    EXPECT_EQ(tree().find(webTo)->filehash, sha1HexDigest(content));
    EXPECT_EQ(serverTree("docs/" + moved).size(), 1U);
    EXPECT_EQ(readLocal("Docs/" + moved + "/" + c.to), content);
    EXPECT_EQ(status(webTo), SyncStatus::kSynced);
    EXPECT_NE(fs::status(local("Docs/" + moved + "/" + c.to)).permissions() &
                  fs::perms::owner_write,
              fs::perms::none);
  }
}

// "mkdir x && mv a.txt b.txt x/" (a new folder with the selection moved
// into it) reaches the engine as one batch: the folder's creation, then the
// moves, whose new halves the watcher found in the folder. The folder's walk
// took the files in as new items before the moves came: the server deleted
// the items and got their content again as new ones.
TEST_F(LocalMovesTest, MovesIntoAFolderMadeInTheSameBatchStayMovesOnTheServer) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  synced("docs/b.txt", "Docs/b.txt", "beta");
  const std::string identity = tree().find("docs/a.txt")->hash;
  const size_t versions = tree().versions("docs/a.txt").size();
  makeLocalFolder("Docs/x");
  fs::rename(local("Docs/a.txt"), local("Docs/x/a.txt"));
  fs::rename(local("Docs/b.txt"), local("Docs/x/b.txt"));
  writeLocal("Docs/x/new.txt", "made there");
  decode({{"Docs/x", 4, true}, {"Docs/a.txt", 8, false}, {"Docs/x/a.txt", 9, false},
          {"Docs/b.txt", 12, false}, {"Docs/x/b.txt", 13, false}});
  // The server has no folder x yet: the moves wait for it, the files are
  // no new items.
  EXPECT_EQ(status("docs/x/a.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(status("docs/x/new.txt"), SyncStatus::kUploadPending);
  EXPECT_EQ(m_->movelists().removelist.size(), 2U);
  // A full rescan meanwhile takes neither the files' absence at their old
  // paths for deletions nor the files for new ones.
  m_->requestFullRescan();
  runComparePass();
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/x/a.txt"), SyncStatus::kNotFound);

  ASSERT_NO_FATAL_FAILURE(settleMovesWithTheServer());
  for (const auto& change : tree().changes()) {
    EXPECT_FALSE(change.cmd == 0 && change.fullpathTo.empty()) << "deleted " << change.entry.fullpath;
  }
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("a.txt") + server.count("b.txt"), 0U);
  EXPECT_EQ(server.count("x/b.txt"), 1U);
  EXPECT_EQ(server.count("x/new.txt"), 1U);
  ASSERT_TRUE(tree().find("docs/x/a.txt"));
  EXPECT_EQ(tree().find("docs/x/a.txt")->hash, identity);
  EXPECT_EQ(tree().versions("docs/x/a.txt").size(), versions);
  for (const char* web : {"docs/x/a.txt", "docs/x/b.txt", "docs/x/new.txt"}) {
    EXPECT_EQ(status(web), SyncStatus::kSynced) << web;
  }
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kNotFound);
}

// "mkdir -p x/y && mv a.txt x/y/": the watcher finds the move's new half
// two levels below the new folder, whose folder in between has no event of
// its own; the move still waits for the server to have the folders, and
// the item keeps its identity and versions there.
TEST_F(LocalMovesTest, AMoveIntoAFolderNestedInANewFolderStaysAMoveOnTheServer) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  const std::string identity = tree().find("docs/a.txt")->hash;
  const size_t versions = tree().versions("docs/a.txt").size();
  makeLocalFolder("Docs/x/y");
  fs::rename(local("Docs/a.txt"), local("Docs/x/y/a.txt"));
  decode({{"Docs/x", 4, true}, {"Docs/a.txt", 8, false}, {"Docs/x/y/a.txt", 9, false}});
  EXPECT_EQ(status("docs/x/y/a.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(m_->movelists().removelist.size(), 1U);

  ASSERT_NO_FATAL_FAILURE(settleMovesWithTheServer());
  for (const auto& change : tree().changes()) {
    EXPECT_FALSE(change.cmd == 0 && change.fullpathTo.empty()) << "deleted " << change.entry.fullpath;
  }
  ASSERT_TRUE(tree().find("docs/x/y/a.txt"));
  EXPECT_EQ(tree().find("docs/x/y/a.txt")->hash, identity);
  EXPECT_EQ(tree().versions("docs/x/y/a.txt").size(), versions);
  EXPECT_EQ(status("docs/x/y/a.txt"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kNotFound);
}

// The same with the new folder given a new letter case before the move
// ("mkdir x && mv x X && mv d2 X/"): the folder's walk under its last name
// took the moved folder in as new, and its move ended as a deletion on the
// server, which took another member's new file in it along.
TEST_F(LocalMovesTest, AMoveIntoAFolderMadeAndGivenANewLetterCaseStaysAMove) {
  synced("docs/d2", "Docs/d2", "", true);
  synced("docs/d2/a.txt", "Docs/d2/a.txt", "alpha");
  putServerFile("docs/d2/e.txt", "theirs");
  makeLocalFolder("Docs/x");
  fs::rename(local("Docs/x"), local("Docs/X"));
  fs::rename(local("Docs/d2"), local("Docs/X/d2"));
  decode({{"Docs/x", 4, true}, {"Docs/x", 8, false}, {"Docs/X", 9, false},
          {"Docs/d2", 12, false}, {"Docs/X/d2", 13, false}});
  EXPECT_EQ(status("docs/X/d2"), SyncStatus::kNotFound);

  ASSERT_NO_FATAL_FAILURE(settleMovesWithTheServer());
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("d2"), 0U);
  EXPECT_EQ(server.count("X/d2/a.txt"), 1U);
  EXPECT_EQ(server.count("X/d2/e.txt"), 1U);
  EXPECT_EQ(status("docs/X/d2/a.txt"), SyncStatus::kSynced);
}

// Found by the random runs (seed 99590): the folder's new letter case came
// in a later batch, while the move into it still waited for the server to
// have the folder. Let go and walked again under its new name, the folder
// left the move naming the old one: the retry took the file for gone and
// deleted it on the server, another member's edit with it, and the file
// went up anew. The move follows the folder and takes their edit along.
TEST_F(LocalMovesTest, AMoveWaitingForANewFolderFollowsItsLaterRename) {
  // A new letter case, as the run had it, and a new name.
  const std::vector<std::pair<std::string, std::string>> folders = {{"x", "X"}, {"z", "y"}};
  std::map<std::string, std::string> identities;
  std::vector<Event> made;
  std::vector<Event> renamed;
  int64_t id = 4;
  for (const auto& [from, to] : folders) {
    const std::string file = "f" + from + ".txt";
    synced("docs/" + file, "Docs/" + file, "alpha " + from);
    identities[to + "/" + file] = tree().find("docs/" + file)->hash;
    makeLocalFolder("Docs/" + from);
    fs::rename(local("Docs/" + file), local("Docs/" + from + "/" + file));
    made.push_back({"Docs/" + from, id++, true});
    made.push_back({"Docs/" + file, id++, false});
    made.push_back({"Docs/" + from + "/" + file, id++, false});
    renamed.push_back({"Docs/" + from, id++, false});
    renamed.push_back({"Docs/" + to, id++, false});
  }
  decode(made);
  ASSERT_EQ(m_->movelists().removelist.size(), 2U);
  for (const auto& [moved, identity] : identities) {
    putServerFile("docs/" + getFilename(moved), "their edit of " + moved);
  }
  for (const auto& [from, to] : folders) fs::rename(local("Docs/" + from), local("Docs/" + to));
  decode(renamed);

  ASSERT_NO_FATAL_FAILURE(settleMovesWithTheServer());
  settleWithTheFeed();
  const test::Tree server = serverTree("docs");
  for (const auto& [moved, identity] : identities) {
    SCOPED_TRACE(moved);
    EXPECT_EQ(server.count(getFilename(moved)), 0U);
    ASSERT_TRUE(tree().find("docs/" + moved));
    EXPECT_EQ(tree().find("docs/" + moved)->hash, identity);
    EXPECT_EQ(server.at(moved).filehash, sha1HexDigest("their edit of " + moved));
  }
  EXPECT_EQ(localTree("Docs"), server);
}

// The engine follows the server's new letter case on disk, and the watcher
// reports that rename back. The server, asked for the name it already has,
// refused it for good: the deferred entry then stood forever.
TEST_F(LocalMovesTest, EchoOfAFollowedLetterCaseRenameAsksTheServerNothing) {
  synced("docs/c.txt", "Docs/c.txt", "gamma");
  renameServer("docs/c.txt", "C.txt");
  held([](SyncManager& m) {
    m.receive_move("docs/c.txt", "docs/C.txt");
    return 0;
  });
  ASSERT_EQ(readLocal("Docs/C.txt"), "gamma");

  EXPECT_TRUE(held([&](SyncManager& m) {
    return m.eventrename(path("Docs/c.txt"), path("Docs/C.txt"), true);
  }));
  EXPECT_EQ(callCount("/1/file/rename"), 0U);
  EXPECT_TRUE(renames().empty());
  EXPECT_FALSE(m_->check_movelist(path("Docs/c.txt")));
  EXPECT_EQ(row("docs/C.txt").strWebPath, "docs/C.txt");
  EXPECT_EQ(status("docs/C.txt"), SyncStatus::kSynced);
  EXPECT_EQ(uploads(), 0U);
}

// An item given a new letter case here (a file edited too), whose rename's
// events never paired up: the new spelling is read as an edit or an
// addition, or found by a scan. Store and server find the item through
// letter case alone; it was synced under its old spelling, and the server
// kept that name for good while the item here had the new one.
TEST_F(LocalMovesTest, NewLetterCaseSeenWithoutItsRenameReachesTheServer) {
  enum class Seen { kEdit, kAddition, kScan };
  struct Case {
    bool dir;
    Seen seen;
  };
  const Case cases[] = {
      {false, Seen::kEdit}, {false, Seen::kAddition}, {false, Seen::kScan},
      {true, Seen::kEdit},  {true, Seen::kAddition},  {true, Seen::kScan},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const std::string name = "d" + std::to_string(i) + (c.dir ? "" : ".txt");
    const std::string upper = "D" + name.substr(1);
    const std::string inside = "/in.txt";
    if (c.dir) {
      synced("docs/" + name, "Docs/" + name, "", true);
      synced("docs/" + name + inside, "Docs/" + name + inside, "inside");
    } else {
      synced("docs/" + name, "Docs/" + name, "delta");
      writeLocal("Docs/" + name, "delta, edited here");
    }
    fs::rename(local("Docs/" + name), local("Docs/" + upper));
    const size_t renamesBefore = callCount("/1/file/rename");
    const size_t deletionsBefore = callCount("/1/file/del");
    switch (c.seen) {
      case Seen::kEdit:
        held([&](SyncManager& m) { return m.eventupdate(path("Docs/" + upper)); });
        break;
      case Seen::kAddition:
        held([&](SyncManager& m) { return m.eventadd(path("Docs/" + upper)); });
        break;
      case Seen::kScan:
        m_->requestFullRescan();
        runComparePass();
        break;
    }
    app().setLoginFinish(true);
    UserData::shareUserData().setBTransStart(true);
    {
      test::RealTransferEngine engine(Network::shareNetwork());
      ASSERT_TRUE(engine.drain(clock()));
    }
    // For a file's scan, the server's listing read earlier in the same pass
    // has queued the edit under the old spelling: the rename waits behind
    // that upload, and only a coordinator pass once the retry interval has
    // gone by sends it.
    runCoordinatorPassAfter(std::chrono::seconds(3));

    EXPECT_EQ(callCount("/1/file/rename"), renamesBefore + 1);
    EXPECT_EQ(callCount("/1/file/del"), deletionsBefore);
    const test::Tree server = serverTree("docs");
    EXPECT_EQ(server.count(name), 0U);
    ASSERT_EQ(server.count(upper), 1U);
    EXPECT_EQ(row("docs/" + upper).strWebPath, "docs/" + upper);
    EXPECT_EQ(status("docs/" + upper), SyncStatus::kSynced);
    if (c.dir) {
      EXPECT_EQ(server.count(upper + inside), 1U);
      EXPECT_EQ(row("docs/" + upper + inside).strWebPath, "docs/" + upper + inside);
      EXPECT_EQ(status("docs/" + upper + inside), SyncStatus::kSynced);
    } else {
      EXPECT_EQ(tree().find("docs/" + upper)->filehash, sha1HexDigest("delta, edited here"));
    }
    EXPECT_TRUE(renames().empty());
  }
}

// Another member renamed a file and moved another; the engine follows both
// here, and another member makes new items at the old names before the
// watcher reports what the engine did. Those reports are the engine's own:
// sent back, they asked the server to rename and move the new items.
TEST_F(LocalMovesTest, EchoOfAFollowedRenameOrMoveAsksTheServerNothing) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  synced("docs/m.txt", "Docs/m.txt", "em");
  synced("docs/f", "Docs/f", "", true);
  renameServer("docs/a.txt", "b.txt");
  moveServer("docs/m.txt", "docs/f");
  held([](SyncManager& m) {
    m.receive_move("docs/a.txt", "docs/b.txt");
    m.receive_move("docs/m.txt", "docs/f/m.txt");
    return 0;
  });
  ASSERT_EQ(readLocal("Docs/b.txt"), "alpha");
  ASSERT_EQ(readLocal("Docs/f/m.txt"), "em");
  for (const char* again : {"docs/a.txt", "docs/m.txt"}) {
    putServerFile(again, "another member's");
    stored(again, SyncStatus::kDownloadPending);
  }

  EXPECT_TRUE(held([&](SyncManager& m) {
    return m.eventrename(path("Docs/a.txt"), path("Docs/b.txt"), true);
  }));
  EXPECT_TRUE(held([&](SyncManager& m) {
    return m.eventremove(path("Docs/m.txt"), path("Docs/f/m.txt"), true);
  }));
  EXPECT_EQ(callCount("/1/file/rename"), 0U);
  EXPECT_EQ(callCount("/1/file/move"), 0U);
  EXPECT_TRUE(m_->movelists().renamelist.empty());
  EXPECT_TRUE(m_->movelists().removelist.empty());
  for (const char* again : {"docs/a.txt", "docs/m.txt"}) {
    SCOPED_TRACE(again);
    EXPECT_EQ(tree().find(again)->filehash, sha1HexDigest("another member's"));
    EXPECT_EQ(status(again), SyncStatus::kDownloadPending);
  }
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/f/m.txt"), SyncStatus::kSynced);
  EXPECT_EQ(uploads(), 0U);
}

// Another member moved a folder or a file into a new folder; the engine made
// that folder here and moved the item into it, and the user deleted the item
// there before the watcher had read the folder's making. The new folder got
// its watch only after that, so no event told of the deletion: the batch
// held the old half of the engine's move alone, at a path with no row. The
// item's row stayed in sync with nothing here, the server kept the item, and
// a file another member later put in the folder never came down. The
// deletion is taken where the engine had put the item.
TEST_F(LocalMovesTest, AnItemDeletedWhereTheEngineMovedItBeforeItsFolderWasWatchedIsDeleted) {
  const struct {
    const char* name;
    bool dir;
    bool deleted;
  } cases[] = {
      {"folder deleted", true, true},
      {"file deleted", false, true},
      {"folder still there", true, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(++round);
    const std::string item = "x" + n + (c.dir ? "" : ".txt");
    synced("docs/" + item, "Docs/" + item, c.dir ? "" : "ex", c.dir);
    if (c.dir) synced("docs/" + item + "/a.txt", "Docs/" + item + "/a.txt", "alpha");
    addServerFolder("docs/made" + n);
    moveServer("docs/" + item, "docs/made" + n);
    synced("docs/made" + n, "Docs/made" + n, "", true);
    held([&](SyncManager& m) {
      m.receive_move("docs/" + item, "docs/made" + n + "/" + item);
      return 0;
    });
    const std::string web = "docs/made" + n + "/" + item;
    ASSERT_TRUE(fs::exists(local("Docs/made" + n + "/" + item)));
    if (c.deleted) fs::remove_all(local("Docs/made" + n + "/" + item));

    decode({{"Docs/made" + n, 4, true}, {"Docs/" + item, 8, false}});
    const int64_t left = c.deleted ? SyncStatus::kDeletedLocally : SyncStatus::kSynced;
    EXPECT_EQ(status(web), left);
    if (c.dir) {
      EXPECT_EQ(status(web + "/a.txt"), left);
    }
  }
}

// A folder renamed to another letter case, given a new file, and renamed
// back, all in one batch: the file's own event names the passing spelling,
// gone by the time the batch runs, so only the rename back can find it.
TEST_F(LocalMovesTest, LetterCaseRenameBackToTheRowTakesInWhatWasMadeMeanwhile) {
  synced("docs/F", "Docs/F", "", true);
  fs::rename(local("Docs/F"), local("Docs/f"));
  writeLocal("Docs/f/new.txt", "made meanwhile");
  EXPECT_TRUE(rename("Docs/f", "Docs/F"));
  EXPECT_EQ(callCount("/1/file/rename"), 0U);
  EXPECT_EQ(row("docs/F").strWebPath, "docs/F");
  EXPECT_EQ(status("docs/F/new.txt"), SyncStatus::kUploadPending);
  EXPECT_TRUE(uploadQueued("docs/F/new.txt"));
}

// A letter-case rename and a move in one batch: the old spelling's half
// finds nothing on disk and takes the row as deleted; the move's half finds
// that same row under the new spelling.
// A letter-case twin beside a synced file ("C.txt" beside "c.txt") is never
// synced, yet the store finds the synced row for its name too: renamed,
// moved or deleted, the twin took the synced item with it on the server.
// The synced file here carries an edit not yet taken in, so its row alone
// does not show that it still stands.
TEST_F(LocalMovesTest, ALetterCaseTwinLeavingTakesNothingOfTheSyncedItem) {
  struct Case {
    const char* label;
    const char* to;     // "" for a deletion
    const char* added;  // the new item's web path, "" for none
  };
  const Case cases[] = {
      {"renamed", "Docs/1d.txt", "docs/1d.txt"},
      {"moved", "Docs/f/2C.txt", "docs/f/2C.txt"},
      {"deleted", "", ""},
      {"renamed out of sight", "Docs/.4C.txt", ""},
  };
  synced("docs/f", "Docs/f", "", true);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i + 1);
    synced("docs/" + n + "c.txt", "Docs/" + n + "c.txt", "synced");
    writeLocal("Docs/" + n + "C.txt", "the twin");
  }
  m_->scandir(path("Docs"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    writeLocal("Docs/" + std::to_string(i + 1) + "c.txt", "edited here");
  }
  const test::Tree before = serverTree("docs");
  std::vector<int64_t> statuses;
  for (size_t i = 0; i < std::size(cases); ++i) {
    statuses.push_back(status("docs/" + std::to_string(i + 1) + "c.txt"));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    const std::string n = std::to_string(i + 1);
    const std::string twin = "Docs/" + n + "C.txt";
    if (*c.to == '\0') {
      removeLocal(twin);
      held([&](SyncManager& m) { return m.eventdel(path(twin)); });
    } else if (c.label == std::string("moved")) {
      move(twin, c.to);
    } else {
      rename(twin, c.to);
    }
    const std::string web = "docs/" + n + "c.txt";
    EXPECT_EQ(status(web), statuses[i]);
    EXPECT_EQ(row(web).strWebPath, web);
    EXPECT_EQ(readLocal("Docs/" + n + "c.txt"), "edited here");
    const test::Tree now = serverTree("docs");
    const auto kept = now.find(n + "c.txt");
    EXPECT_TRUE(kept != now.end() && kept->second == before.at(n + "c.txt"));
    if (*c.added != '\0') {
      EXPECT_EQ(status(c.added), SyncStatus::kUploadPending);
      EXPECT_EQ(uploadSource(c.added), path(c.to));
    }
  }
  EXPECT_EQ(callCount("/1/file/rename") + callCount("/1/file/move"), 0U);
  EXPECT_TRUE(renames().empty());
  EXPECT_TRUE(m_->movelists().removelist.empty());
}

TEST_F(LocalMovesTest, MoveOfARowTakenAsDeletedBringsTheFileInAsNew) {
  synced("docs/sub", "Docs/sub", "", true);
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  fs::rename(local("Docs/a.txt"), local("Docs/sub/A.txt"));
  held([&](SyncManager& m) { return m.eventdel(path("Docs/a.txt")); });
  ASSERT_EQ(status("docs/a.txt"), SyncStatus::kDeletedLocally);

  EXPECT_TRUE(held([&](SyncManager& m) {
    return m.eventremove(path("Docs/A.txt"), path("Docs/sub/A.txt"), true);
  }));
  EXPECT_EQ(callCount("/1/file/move"), 0U);
  EXPECT_TRUE(m_->movelists().removelist.empty());
  EXPECT_EQ(status("docs/sub/A.txt"), SyncStatus::kUploadPending);
  // The old row still carries its deletion to the server.
  EXPECT_EQ(row("docs/a.txt").strWebPath, "docs/a.txt");
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kDeletedLocally);
}

// The same for a rename: deferred, it waited with nothing it could settle,
// and a later retry took whatever stood at the old name by then (another
// member's edit, come down there) for the renamed file and deleted it.
TEST_F(LocalMovesTest, RenameOfARowTakenAsDeletedBringsTheFileInAsNew) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  fs::rename(local("Docs/a.txt"), local("Docs/b.txt"));
  held([&](SyncManager& m) { return m.eventdel(path("Docs/a.txt")); });
  ASSERT_EQ(status("docs/a.txt"), SyncStatus::kDeletedLocally);

  EXPECT_TRUE(held([&](SyncManager& m) {
    return m.eventrename(path("Docs/A.txt"), path("Docs/b.txt"), true);
  }));
  EXPECT_EQ(callCount("/1/file/rename"), 0U);
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kUploadPending);
  EXPECT_TRUE(uploadQueued("docs/b.txt"));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kDeletedLocally);

  // The server's edit of the old name comes down there; the file renamed
  // here then leaves. Nothing may take the new file for the renamed one.
  writeLocal("Docs/a.txt", "their edit");
  m_->syncdb().update_status("docs/a.txt", SyncStatus::kSynced);
  removeLocal("Docs/b.txt");
  held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kSynced);
}

// A folder given a new letter case and its old one back within one batch,
// with a file renamed inside it meanwhile: the batch leaves the file at its
// new name to the folder's rename, which finds the row already spelt as the
// folder is now. That file never got a row and never reached the server.
TEST_F(LocalMovesTest, FolderBackInItsOwnLetterCaseTakesInWhatCameInside) {
  synced("docs/d1", "Docs/d1", "", true);
  synced("docs/d1/kept.txt", "Docs/d1/kept.txt", "k");
  writeLocal("Docs/d1/c.txt", "gamma");

  EXPECT_TRUE(held([&](SyncManager& m) {
    return m.eventrename(path("Docs/D1"), path("Docs/d1"), true);
  }));
  EXPECT_EQ(callCount("/1/file/rename"), 0U);
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(status("docs/d1"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/d1/kept.txt"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/d1/c.txt"), SyncStatus::kUploadPending);
  EXPECT_TRUE(uploadQueued("docs/d1/c.txt"));
  EXPECT_FALSE(uploadQueued("docs/d1/kept.txt"));
}

// Found by the random runs: a folder given a new letter case here whose
// rename waited (the server had deleted it), the server's deletion then
// taking the folder away here, and a new folder made at the old spelling.
// The retry found the renamed folder gone and marked the row at the old
// name as deleted here: the new folder's own row. The server deleted the
// new folder, and it stayed here with no row.
TEST_F(LocalMovesTest, ANewItemAtTheOldNameOfAWaitingRenameKeepsItsRow) {
  synced("docs/d1", "Docs/d1", "", true);
  removeServer("docs/d1");
  EXPECT_FALSE(rename("Docs/d1", "Docs/D1"));
  ASSERT_EQ(renames(), std::vector<std::string>{path("Docs/d1")});

  serverDeletionSettles("docs/d1", true);
  ASSERT_FALSE(fs::exists(local("Docs/D1")));
  ASSERT_EQ(status("docs/d1"), SyncStatus::kNotFound);

  makeLocalFolder("Docs/d1");
  EXPECT_TRUE(held([&](SyncManager& m) { return m.eventadd(path("Docs/d1")); }));
  held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(status("docs/d1"), SyncStatus::kUploadPending);
  EXPECT_TRUE(uploadQueued("docs/d1"));
}

// Found by the random runs: a folder the server deleted, kept here for a
// name the ignore rules refuse, then given a new letter case. Sent, the
// rename named nothing on the server, and a letter-case rename stays
// deferred: it waited for good, its row at the old spelling.
TEST_F(LocalMovesTest, ANewLetterCaseOfAFolderKeptForIgnoredNamesStaysHere) {
  synced("docs/d2", "Docs/d2", "", true);
  writeLocal("Docs/d2/~lock.txt", "");
  removeServer("docs/d2");
  serverDeletionSettles("docs/d2", true);
  ASSERT_TRUE(fs::exists(local("Docs/d2/~lock.txt")));
  ASSERT_EQ(status("docs/d2"), SyncStatus::kRemovedOnServer);

  EXPECT_TRUE(rename("Docs/d2", "Docs/D2"));
  held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(row("docs/D2").strWebPath, "docs/D2");
  EXPECT_EQ(status("docs/D2"), SyncStatus::kRemovedOnServer);
  EXPECT_EQ(serverTree("docs").count("D2"), 0U);
}

// The same folder given its new letter case before the server's deletion
// was read: the rename waits, and what the user makes in the folder
// meanwhile is left to the walk once it settles. Settled as the rows' own
// letter case, with no walk, the new items never got rows, and the folder
// went up again empty.
TEST_F(LocalMovesTest, ItemsMadeWhileANewLetterCaseWaitedGoUpWithTheKeptFolder) {
  synced("docs/d2", "Docs/d2", "", true);
  writeLocal("Docs/d2/~lock.txt", "");
  removeServer("docs/d2");
  EXPECT_FALSE(rename("Docs/d2", "Docs/D2"));
  ASSERT_EQ(renames().size(), 1U);
  makeLocalFolder("Docs/D2/d1");
  writeLocal("Docs/D2/new.txt", "made while the rename waited");
  for (const char* made : {"Docs/D2/d1", "Docs/D2/new.txt"}) {
    held([&](SyncManager& m) { return m.eventadd(path(made)); });
  }
  CompareItem gone;
  gone.strWebPath = "docs/d2";
  gone.bDir = true;
  gone.nCmd = FeedCmd::kDelete;
  held([&](SyncManager& m) { m.receive_del(gone, nullptr); return 0; });
  ASSERT_EQ(status("docs/d2"), SyncStatus::kRemovedOnServer);

  held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(row("docs/D2").strWebPath, "docs/D2");
  EXPECT_EQ(row("docs/D2/d1").strWebPath, "docs/D2/d1");
  EXPECT_EQ(row("docs/D2/new.txt").strWebPath, "docs/D2/new.txt");
  m_->commit();
  EXPECT_TRUE(uploadQueued("docs/D2"));
  EXPECT_TRUE(uploadQueued("docs/D2/d1"));
  EXPECT_TRUE(uploadQueued("docs/D2/new.txt"));
}

TEST_F(LocalMovesTest, SweepKeepsWhatCannotSettleInOrder) {
  // Edits waiting to go up over the server's copies: their renames wait.
  synced("docs/p1.txt", "Docs/p1.txt", "1");
  synced("docs/p3.txt", "Docs/p3.txt", "3");
  writeLocal("Docs/p1.txt", "1, edited");
  writeLocal("Docs/p3.txt", "3, edited");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/p1.txt")) && m.eventupdate(path("Docs/p3.txt")); });
  synced("docs/s2.txt", "Docs/s2.txt", "2");
  EXPECT_FALSE(rename("Docs/p1.txt", "Docs/q1.txt"));
  api_.fail("/1/file/rename", FakeFault::errorCode(50000, 500).times(1));
  EXPECT_FALSE(rename("Docs/s2.txt", "Docs/t2.txt"));
  EXPECT_FALSE(rename("Docs/p3.txt", "Docs/q3.txt"));
  ASSERT_EQ(renames().size(), 3U);

  held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  EXPECT_EQ(renames(), (std::vector<std::string>{path("Docs/p1.txt"), path("Docs/p3.txt")}));
  EXPECT_EQ(status("docs/t2.txt"), SyncStatus::kSynced);
}

TEST_F(LocalMovesTest, EntryWhoseNewPathIsGoneLeavesAfterOneRetry) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  api_.fail("/1/file/rename", FakeFault::errorCode(50000, 500).times(1));
  EXPECT_FALSE(rename("Docs/a.txt", "Docs/b.txt"));
  removeLocal("Docs/b.txt");
  held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  EXPECT_TRUE(renames().empty());
  EXPECT_FALSE(m_->check_movelist(path("Docs/a.txt")));
  // The mark stays for the commit.
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kDeletedLocally);
}

// Found by the random runs: a file moved to another folder, whose move
// waited for its retry, was deleted at its new place. That deletion found
// no row there; the retry then took the file as moved out of sight, and
// the server kept it at its old place for good.
TEST_F(LocalMovesTest, AMovedFileDeletedBeforeItsMoveReachedTheServerIsDeletedThere) {
  synced("docs/sub", "Docs/sub", "", true);
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  api_.fail("/1/file/move", FakeFault::errorCode(50000, 500).times(1));
  EXPECT_FALSE(move("Docs/a.txt", "Docs/sub/a.txt"));
  removeLocal("Docs/sub/a.txt");
  held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  EXPECT_TRUE(m_->movelists().removelist.empty());
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kDeletedLocally);
}

// Found by the random runs (seed 3236): a file just come down from the
// server was renamed here, then brought back to its first name (through a
// new letter case, so seen as gone and come) while the record of the
// download still stood. The same size and time read as the download's own
// echo: the file got no row, the server's item went with the row taken as
// deleted, and the file stayed here alone. Moved away or deleted and
// brought back, it is the same.
TEST_F(LocalMovesTest, ADownloadedFileBroughtBackToItsNameIsNoEchoOfTheDownload) {
  enum class Away { kRenamed, kMoved, kDeleted };
  struct Case {
    const char* name;
    Away away;
  };
  const Case cases[] = {
      {"a.txt", Away::kRenamed}, {"b.txt", Away::kMoved}, {"c.txt", Away::kDeleted}};
  synced("docs/sub", "Docs/sub", "", true);
  makeLocalFolder("elsewhere");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = std::string("Docs/") + c.name;
    const std::string webpath = std::string("docs/") + c.name;
    synced(webpath, first, "downloaded");
    m_->set_add_filelistinfo(webpath, 10, Util::filemodifytime(path(first)));
    std::string away;
    switch (c.away) {
      case Away::kRenamed:
        away = "Docs/x" + std::string(c.name);
        ASSERT_TRUE(rename(first, away));
        break;
      case Away::kMoved:
        away = "Docs/sub/" + std::string(c.name);
        ASSERT_TRUE(move(first, away));
        break;
      case Away::kDeleted:
        away = "elsewhere/" + std::string(c.name);
        fs::rename(local(first), local(away));
        held([&](SyncManager& m) { return m.eventdel(path(first)); });
        break;
    }
    fs::rename(local(away), local(first));
    if (c.away != Away::kDeleted) held([&](SyncManager& m) { return m.eventdel(path(away)); });
    EXPECT_TRUE(held([&](SyncManager& m) { return m.eventadd(path(first)); }));
    EXPECT_EQ(status(webpath), SyncStatus::kUploadPending);
    EXPECT_TRUE(uploadQueued(webpath));
  }
}

// Found by the random runs (seed 139048): a folder holding a file just come
// down from the server left its place here (out of the linked folder, or
// renamed), and the file, taken out of it, came back alone into a new
// folder made at the old path while the record of the download still
// stood. The same file, size and time to the nanosecond as the download
// left it passed for that download's echo: it got no row and never went
// up, and the server's item had gone with the folder.
TEST_F(LocalMovesTest, AFileBroughtBackIntoANewFolderAtItsOldPathIsNoEchoOfItsDownload) {
  struct Case {
    const char* name;
    bool renamed;  // else moved out of the linked folder
  };
  const Case cases[] = {{"out", false}, {"renamed", true}};
  makeLocalFolder("elsewhere");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string("Docs/") + c.name;
    const std::string file = folder + "/a.txt";
    const std::string webpath = std::string("docs/") + c.name + "/a.txt";
    synced(std::string("docs/") + c.name, folder, "", true);
    synced(webpath, file, "downloaded");
    const std::optional<FileStamp> placed = fileStampOf(path(file));
    ASSERT_TRUE(placed);
    m_->notePlacement(webpath, placed->size, Util::filemodifytime(path(file)), *placed);
    std::string away = std::string("elsewhere/") + c.name;
    if (c.renamed) {
      rename(folder, folder + "-here");
      fs::rename(local(folder + "-here/a.txt"), local(away));
      held([&](SyncManager& m) { return m.eventdel(path(folder + "-here/a.txt")); });
    } else {
      fs::rename(local(folder), local(away));
      held([&](SyncManager& m) { return m.eventdel(path(folder)); });
      away += "/a.txt";
    }
    makeLocalFolder(folder);
    held([&](SyncManager& m) { return m.eventadd(path(folder)); });
    fs::rename(local(away), local(file));
    EXPECT_FALSE(m_->ownPlacement(path(file)));
    EXPECT_TRUE(held([&](SyncManager& m) { return m.eventadd(path(file)); }));
    EXPECT_EQ(status(webpath), SyncStatus::kUploadPending);
    EXPECT_TRUE(uploadQueued(webpath));
  }
}

TEST_F(LocalMovesTest, StoppedManagerKeepsItsEntries) {
  synced("docs/a.txt", "Docs/a.txt", "alpha");
  api_.fail("/1/file/rename", FakeFault::errorCode(50000, 500).times(1));
  EXPECT_FALSE(rename("Docs/a.txt", "Docs/b.txt"));
  m_->stop();
  runCoordinatorPassAfter(std::chrono::seconds(3));
  EXPECT_EQ(renames().size(), 1U);
  m_->start();
  runCoordinatorPassAfter(std::chrono::seconds(3));
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kSynced);
}

// Found by the random runs (seed 49212): a folder renamed here waited for
// the server (its rename failed for a while), and another member put a file
// into the folder under its old name there. The file's download, fetched or
// copied from the content cache, made the old folder again here; the retry
// then took that folder for a new one made at the old name, the renamed
// folder went up whole as new, and the server's folder stayed with the
// files the user had moved out of it. The file waits for the rename and
// comes down where the folder went.
TEST_F(LocalMovesTest, AFileComingDownIntoAFolderWhoseRenameWaitsArrivesWhereTheFolderWent) {
  enum class Arrival { kFetched, kFromTheCache, kFetchedAsTheRenameFailed };
  struct Case {
    const char* name;
    Arrival arrival;
    std::string from, to;
  };
  const Case cases[] = {
      {"fetched", Arrival::kFetched, "f1", "g1"},
      {"copied from the content cache", Arrival::kFromTheCache, "f2", "g2"},
      {"fetched already when the rename failed", Arrival::kFetchedAsTheRenameFailed, "f3", "g3"},
  };
  app().setLoginFinish(true);
  UserData::shareUserData().setBTransStart(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string theirs = "put in by another member, " + c.from;
    synced("docs/" + c.from, "Docs/" + c.from, "", true);
    synced("docs/" + c.from + "/a.txt", "Docs/" + c.from + "/a.txt", "alpha");
    api_.fail("/1/file/rename", FakeFault::errorCode(50000, 500).times(1));
    ASSERT_FALSE(rename("Docs/" + c.from, "Docs/" + c.to));

    const std::string web = "docs/" + c.from + "/new.txt";
    putServerFile(web, theirs);
    writeLocal("elsewhere/" + c.from, theirs);
    if (c.arrival == Arrival::kFromTheCache) {
      ASSERT_TRUE(SyncCache::shareSyncCache().addCacheFileByPath(path("elsewhere/" + c.from),
                                                                 sha1HexDigest(theirs)));
    }
    ASSERT_NO_FATAL_FAILURE(
        theirNewFileComesDown(web, theirs, row("docs/" + c.from + "/a.txt").ullLastTime + 10,
                              c.arrival == Arrival::kFetchedAsTheRenameFailed
                                  ? path("elsewhere/" + c.from)
                                  : ""));
    EXPECT_FALSE(fs::exists(local("Docs/" + c.from)));

    retryAndTransfer();
    EXPECT_TRUE(renames().empty());
    const test::Tree server = serverTree("docs");
    EXPECT_FALSE(server.contains(c.from));
    EXPECT_TRUE(server.contains(c.to + "/a.txt"));
    EXPECT_EQ(readLocal("Docs/" + c.to + "/new.txt"), theirs);
    EXPECT_EQ(status("docs/" + c.to + "/new.txt"), SyncStatus::kSynced);
    EXPECT_FALSE(fs::exists(local("Docs/" + c.from)));
  }
}

// Found by the random runs (seed 50359, under load): the user renamed or
// moved a folder here (or the folder above it), and before the engine took
// in that file event, the feed told of a file another member put into the
// folder under its old name. Its download made the old folder again here,
// which the events then took for a new folder beside the moved one: the
// file went up again at the place the user had moved away from, and the
// moved folder went up whole as new. The file waits for the event and comes
// down where the folder went, as the server takes it along with the move.
TEST_F(LocalMovesTest, AFileComingDownIntoAFolderMovedHereUntoldArrivesWhereTheFolderWent) {
  enum class Arrival { kFetched, kFromTheCache, kFetchedBeforeTheMove };
  struct Case {
    const char* name;
    Arrival arrival;
    bool moved;  // moved into Docs/in, else renamed in place
    std::string from, to, below;
  };
  const Case cases[] = {
      {"renamed, fetched", Arrival::kFetched, false, "f1", "g1", ""},
      {"renamed, copied from the content cache", Arrival::kFromTheCache, false, "f2", "g2", ""},
      {"folder above moved, fetched", Arrival::kFetched, true, "f3", "in/f3", "/sub"},
      {"folder above moved, copied from the content cache", Arrival::kFromTheCache, true, "f4",
       "in/f4", "/sub"},
      {"folder above moved, fetched before the move", Arrival::kFetchedBeforeTheMove, true, "f5",
       "in/f5", "/sub"},
  };
  app().setLoginFinish(true);
  UserData::shareUserData().setBTransStart(true);
  synced("docs/in", "Docs/in", "", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string theirs = std::string("put in by another member, ") + c.name;
    synced("docs/" + c.from, "Docs/" + c.from, "", true);
    if (!c.below.empty()) synced("docs/" + c.from + c.below, "Docs/" + c.from + c.below, "", true);
    synced("docs/" + c.from + c.below + "/a.txt", "Docs/" + c.from + c.below + "/a.txt", "alpha");
    // Moved on disk; its event comes later.
    fs::rename(local("Docs/" + c.from), local("Docs/" + c.to));

    const std::string web = "docs/" + c.from + c.below + "/new.txt";
    putServerFile(web, theirs);
    writeLocal("elsewhere/" + c.from, theirs);
    if (c.arrival == Arrival::kFromTheCache) {
      ASSERT_TRUE(SyncCache::shareSyncCache().addCacheFileByPath(path("elsewhere/" + c.from),
                                                                 sha1HexDigest(theirs)));
    }
    ASSERT_NO_FATAL_FAILURE(theirNewFileComesDown(
        web, theirs, row("docs/" + c.from + c.below + "/a.txt").ullLastTime + 10,
        c.arrival == Arrival::kFetchedBeforeTheMove ? path("elsewhere/" + c.from) : ""));
    EXPECT_FALSE(fs::exists(local("Docs/" + c.from)));

    held([&](SyncManager& m) {
      return c.moved ? m.eventremove(path("Docs/" + c.from), path("Docs/" + c.to), true)
                     : m.eventrename(path("Docs/" + c.from), path("Docs/" + c.to), true);
    });
    retryAndTransfer();
    const test::Tree server = serverTree("docs");
    EXPECT_FALSE(server.contains(c.from));
    EXPECT_TRUE(server.contains(c.to + c.below + "/a.txt"));
    ASSERT_TRUE(server.contains(c.to + c.below + "/new.txt"));
    EXPECT_EQ(server.at(c.to + c.below + "/new.txt").filehash, sha1HexDigest(theirs));
    EXPECT_EQ(readLocal("Docs/" + c.to + c.below + "/new.txt"), theirs);
    EXPECT_EQ(status("docs/" + c.to + c.below + "/new.txt"), SyncStatus::kSynced);
    EXPECT_FALSE(fs::exists(local("Docs/" + c.from)));
  }
}

// Found by the random runs (seed 64958, under load): a folder moved in from
// outside the linked folders, and a file of the library moved into it right
// after, came in two batches of events. The folder's walk, in the first,
// found the file there already and took it in as new; the move, in the
// second, found that row at its new path and ended as a deletion of the
// server's item and an upload of a new one. The item keeps its identity on
// the server: the row the walk made gives way to the move.
TEST_F(LocalMovesTest, AFileMovedIntoAFolderWhoseWalkTookItInKeepsItsServerItem) {
  const struct {
    const char* name;
    std::string to;
  } cases[] = {{"moved", "x1/a.txt"}, {"moved and renamed", "x2/b.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    syncedWithIdentity("docs/a.txt", "Docs/a.txt", "alpha");
    const std::string identity = tree().find("docs/a.txt")->hash;
    const std::string folder = "Docs/" + getParent(c.to);
    makeLocalFolder(folder);
    fs::rename(local("Docs/a.txt"), local("Docs/" + c.to));
    // The first batch: the folder, walked as new.
    held([&](SyncManager& m) { return m.eventadd(path(folder)); });
    ASSERT_EQ(status("docs/" + c.to), SyncStatus::kUploadPending);
    // The second: the file's move.
    held([&](SyncManager& m) {
      return m.eventremove(path("Docs/a.txt"), path("Docs/" + c.to), true);
    });

    retryAndTransfer();
    const std::optional<test::FakeEntry> moved = tree().find("docs/" + c.to);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->hash, identity);
    EXPECT_EQ(moved->filehash, sha1HexDigest("alpha"));
    EXPECT_FALSE(tree().find("docs/a.txt").has_value());
    EXPECT_EQ(localTree("Docs"), serverTree("docs"));
    EXPECT_EQ(status("docs/" + c.to), SyncStatus::kSynced);
  }
}

// Found by the random runs (seed 82972): a file moved here out of its
// folder, its move waiting, while another member renamed it there; then
// edited at its new place, where it was taken in as new. The move's retry
// found that upload not started yet and took the new place back for the
// move, but the upload started right then and landed there: the move took
// the server's item into the new folder under the other member's name,
// where its first content stood on both sides beside the edit, gone up as
// new. Uploads wait while the retry decides; the one that waited finds its
// record gone and sends nothing, and the moved item takes the edit.
TEST_F(LocalMovesTest, AnUploadStartingAsAWaitingMoveTakesItsPlaceBackWaitsForTheMove) {
  synced("docs/d1", "Docs/d1", "", true);
  syncedWithIdentity("docs/d1/e.txt", "Docs/d1/e.txt", "first");
  const std::string identity = tree().find("docs/d1/e.txt")->hash;
  readFeed();
  api_.fail("/1/file/move", FakeFault::errorCode(50000, 500).times(1));
  EXPECT_FALSE(move("Docs/d1/e.txt", "Docs/e.txt"));
  renameServer("docs/d1/e.txt", "d.txt");
  readFeed();
  writeLocal("Docs/e.txt", "edited at the new place");
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/e.txt")); });
  ASSERT_EQ(status("docs/e.txt"), SyncStatus::kUploadPending);

  // The retry's question whether the server holds anything at the new place
  // waits, and so do the upload's end and then the move itself.
  const auto asked = std::make_shared<test::FakeHold>();
  const auto finishing = std::make_shared<test::FakeHold>();
  const auto moving = std::make_shared<test::FakeHold>();
  api_.fail("/2/file/info", FakeFault::held(asked).times(1));
  storage_->service().fail("/upload_finish", FakeFault::held(finishing).times(1));
  api_.fail("/1/file/move", FakeFault::held(moving).times(1));
  app().setLoginFinish(true);
  UserData::shareUserData().setBTransStart(false);
  test::RealTransferEngine engine(Network::shareNetwork());
  std::thread retry([&] { held([](SyncManager& m) { m.check_rename_and_remove(); return 0; }); });
  const bool retryAsked = asked->waitEntered(std::chrono::seconds(20));
  EXPECT_TRUE(retryAsked);
  // Whether an upload may create its file by path now.
  const auto uploadsMayGo = [&] {
    if (!m_->serverPathsLock().try_lock_shared()) return false;
    m_->serverPathsLock().unlock_shared();
    return true;
  };
  const auto uploadOut = [&] { return engine.network().uploadRunning(kMountId, "docs/e.txt"); };
  UserData::shareUserData().setBTransStart(true);
  if (retryAsked) {
    EXPECT_TRUE(engine.runUntil(clock(), [&] {
      return uploadOut() && (finishing->entered() || !uploadsMayGo());
    }));
  }
  asked->release();
  EXPECT_TRUE(engine.runUntil(clock(), [&] { return moving->entered() || !uploadOut(); }));
  finishing->release();
  EXPECT_TRUE(engine.runUntil(clock(), [&] { return !uploadOut() || !uploadsMayGo(); }));
  moving->release();
  retry.join();

  retryAndTransfer();
  settleWithTheFeed();
  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server, (test::Tree{{"d1", {true, ""}},
                                {"e.txt", {false, sha1HexDigest("edited at the new place")}}}));
  const std::optional<test::FakeEntry> moved = tree().find("docs/e.txt");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->hash, identity);
  EXPECT_EQ(localTree("Docs"), server);
}

// Found by the random runs (seed 53238): a folder renamed here (to d2, then
// to D2 in the same batch) waited for the server, and a file in it was
// renamed meanwhile. The file's old half came alone, under the folder's
// new name (or a spelling it had only for a moment), where the file has no
// row: its row still stood at the folder's old path. Nothing took the file
// as gone; once the folder's rename went through its row stood in sync with
// no local file, the server kept the file under its old name, and it came
// back down beside the renamed one. Under load the file's rename came
// whole, its two halves paired, in a later batch than the folder's rename:
// found by neither half, it was taken for an item the engine never took in,
// went up at its new name, and its old row went along in sync all the same.
// So for a move out of such a folder.
TEST_F(LocalMovesTest, AFileGoneFromAFolderWhoseRenameWaitsIsDeletedOnTheServer) {
  struct Case {
    const char* name;
    std::string from, to;  // the folder's rename here
    std::string gone;      // the file's old name, as the server has it once the rename is in
    std::string arrived;   // where the file went
    std::function<void()> leave;
  };
  // The file renamed on disk, and its old name's event alone, naming the
  // folder as `seenIn`.
  const auto alone = [&](const std::string& to, const std::string& seenIn) {
    return [&, to, seenIn] {
      fs::rename(local(to + "/e.txt"), local(to + "/f.txt"));
      held([&](SyncManager& m) { return m.eventdel(path(seenIn + "/e.txt")); });
    };
  };
  const Case cases[] = {
      {"alone under the folder's new name", "Docs/h1", "Docs/g1", "g1/e.txt", "g1/f.txt",
       alone("Docs/g1", "Docs/g1")},
      {"alone under a letter case the folder had for a moment", "Docs/h2", "Docs/G2", "G2/e.txt",
       "G2/f.txt", alone("Docs/G2", "Docs/g2")},
      {"renamed", "Docs/h3", "Docs/g3", "g3/e.txt", "g3/f.txt",
       [&] { rename("Docs/g3/e.txt", "Docs/g3/f.txt"); }},
      {"renamed as the next batch gives the folder a new letter case", "Docs/h4", "Docs/g4",
       "G4/e.txt", "G4/f.txt",
       [&] {
         fs::rename(local("Docs/g4/e.txt"), local("Docs/g4/f.txt"));
         fs::rename(local("Docs/g4"), local("Docs/G4"));
         decode({{"Docs/g4/e.txt", 56, false},
                 {"Docs/g4/f.txt", 57, false},
                 {"Docs/g4", 60, false},
                 {"Docs/G4", 61, false}});
       }},
      {"moved out to another folder", "Docs/h5", "Docs/g5", "g5/e.txt", "x/e.txt",
       [&] { move("Docs/g5/e.txt", "Docs/x/e.txt"); }},
  };
  synced("docs/x", "Docs/x", "", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto web = [](const std::string& relative) { return "docs" + relative.substr(4); };
    synced(web(c.from), c.from, "", true);
    synced(web(c.from) + "/e.txt", c.from + "/e.txt", "the file");
    api_.fail("/1/file/rename", FakeFault::errorCode(50000, 500).times(1));
    ASSERT_FALSE(rename(c.from, c.to));
    c.leave();

    retryAndTransfer();
    m_->commit();
    EXPECT_TRUE(renames().empty());
    const test::Tree server = serverTree("docs");
    EXPECT_FALSE(server.contains(c.gone));
    EXPECT_FALSE(server.contains(web(c.from).substr(5)));
    ASSERT_TRUE(server.contains(c.arrived));
    EXPECT_EQ(server.at(c.arrived).filehash, sha1HexDigest("the file"));
    EXPECT_EQ(status("docs/" + c.gone), SyncStatus::kNotFound);
    EXPECT_FALSE(fs::exists(local("Docs/" + c.gone)));
  }
}

// Found by the random runs (seed 76492): a folder renamed here (d3 to d1)
// waited for the server, and an item in it was given a new letter case
// meanwhile. Taken as its old name gone and a new item come, the item's
// row, which the store keeps for both spellings, went along with the
// folder marked deleted, and the new spelling found it there again: the
// server kept the old spelling for good while the new one stood here alone.
// So in a folder whose move here waits.
TEST_F(LocalMovesTest, ANewLetterCaseInAFolderWhoseRenameWaitsReachesTheServer) {
  struct Case {
    const char* name;
    std::string folder;
    bool moveHere;  // into Docs/in, else renamed to `<folder>-here`
    std::string from, to;
    bool dir;
  };
  const Case cases[] = {
      {"a folder", "h1", false, "s", "S", true},
      {"a file", "h2", false, "e.txt", "E.txt", false},
      {"a folder in a folder moved", "h3", true, "s", "S", true},
  };
  synced("docs/in", "Docs/in", "", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string moved = c.moveHere ? "in/" + c.folder : c.folder + "-here";
    synced("docs/" + c.folder, "Docs/" + c.folder, "", true);
    synced("docs/" + c.folder + "/" + c.from, "Docs/" + c.folder + "/" + c.from,
           c.dir ? "" : "the file", c.dir);
    if (c.dir) {
      synced("docs/" + c.folder + "/s/a.txt", "Docs/" + c.folder + "/s/a.txt", "the file");
    }
    api_.fail(c.moveHere ? "/1/file/move" : "/1/file/rename",
              FakeFault::errorCode(50000, 500).times(1));
    ASSERT_FALSE(moveOrRenameHere(c.folder, c.moveHere));
    rename("Docs/" + moved + "/" + c.from, "Docs/" + moved + "/" + c.to);

    retryAndTransfer();
    m_->commit();
    retryAndTransfer();
    EXPECT_TRUE(renames().empty());
    const test::Tree server = serverTree("docs");
    EXPECT_FALSE(server.contains(c.folder));
    EXPECT_FALSE(server.contains(moved + "/" + c.from));
    EXPECT_TRUE(server.contains(moved + "/" + c.to));
    const std::string kept = moved + "/" + c.to + (c.dir ? "/a.txt" : "");
    EXPECT_EQ(server.contains(kept) ? server.at(kept).filehash : "", sha1HexDigest("the file"));
    EXPECT_EQ(row("docs/" + moved + "/" + c.to).strWebPath, "docs/" + moved + "/" + c.to);
    EXPECT_EQ(status("docs/" + moved + "/" + c.to), SyncStatus::kSynced);
  }
  EXPECT_EQ(localTree("Docs"), serverTree("docs"));
}

// Found by the random runs (seed 65637): a file's rename here waited for
// the server while the user deleted a folder here, and another member moved
// the file into that folder. The folder's deletion dropped the file's rows
// with the folder's, the file came down in it again, and the retry sent the
// renamed file up as new: the content stood twice on both sides. The rename
// made here wins; then the folder's deletion goes on. So with another
// member's file at the old name, which the server's file cannot pass.
TEST_F(LocalMovesTest, AWaitingRenameTakesItsFileOutOfAFolderDeletedHere) {
  for (const bool oldNameTaken : {false, true}) {
    SCOPED_TRACE(oldNameTaken ? "old name taken there" : "old name free there");
    const std::string f = oldNameTaken ? "f2" : "f1";
    const std::string from = f + "-b.txt";
    const std::string to = f + "-d.txt";
    synced("docs/" + f, "Docs/" + f, "", true);
    synced("docs/" + f + "/a.txt", "Docs/" + f + "/a.txt", "alpha");
    ASSERT_NO_FATAL_FAILURE(syncedWithIdentity("docs/" + from, "Docs/" + from, "bee " + f));
    m_->startCanCompare();
    runComparePass();
    fs::remove_all(local("Docs/" + f));
    held([&](SyncManager& m) { return m.eventdel(path("Docs/" + f)); });
    ASSERT_EQ(status("docs/" + f), SyncStatus::kDeletedLocally);
    api_.fail("/1/file/rename", FakeFault::errorCode(50000, 500).times(1));
    ASSERT_FALSE(rename("Docs/" + from, "Docs/" + to));
    ASSERT_EQ(renames().size(), 1U);
    moveServer("docs/" + from, "docs/" + f);
    if (oldNameTaken) putServerFile("docs/" + from, "theirs");
    const size_t created = callCount("/2/file/create_file");

    // The feed brings the move, and the commit after it, before the retry.
    m_->startCanCompare();
    runComparePass();
    retryAndTransfer();
    settleWithTheFeed();
    EXPECT_TRUE(renames().empty());
    EXPECT_EQ(callCount("/2/file/create_file"), created);
    const test::Tree server = serverTree("docs");
    EXPECT_FALSE(server.contains(f));
    ASSERT_TRUE(server.contains(to));
    EXPECT_EQ(server.at(to).filehash, sha1HexDigest("bee " + f));
    EXPECT_EQ(server.contains(from), oldNameTaken);
    EXPECT_EQ(localTree("Docs"), server);
  }
}

// A backup link: nothing of the server's comes down here.
class BackupLinkMovesTest : public LocalMovesTest {
 protected:
  int64_t linkType() const override { return 1; }
};

// Found by the random runs (seeds 46046, 46084): another member edited a
// backed-up file on the server, so its row recorded that version, which
// never comes down here, and the file was then renamed here. The rename
// waited for a row in sync that nothing would ever bring, and the renamed
// file never reached the server. The member's file keeps its name there;
// ours goes up under the new one.
TEST_F(BackupLinkMovesTest, RenameOfAFileTheServerHoldsAnotherVersionOfGoesUpAsNew) {
  synced("docs/a.txt", "Docs/a.txt", "mine");
  putServerFile("docs/a.txt", "theirs");
  m_->startCanCompare();
  runComparePass();
  ASSERT_EQ(status("docs/a.txt"), SyncStatus::kServerOnly);
  ASSERT_EQ(row("docs/a.txt").strFileHash, sha1HexDigest("theirs"));
  quiet();

  EXPECT_TRUE(rename("Docs/a.txt", "Docs/b.txt"));
  EXPECT_EQ(callCount("/1/file/rename"), 0U);
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(status("docs/b.txt"), SyncStatus::kUploadPending);
  retryAndTransfer();

  const test::Tree server = serverTree("docs");
  ASSERT_EQ(server.count("a.txt"), 1U);
  EXPECT_EQ(server.at("a.txt").filehash, sha1HexDigest("theirs"));
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kServerOnly);
  EXPECT_EQ(readLocal("Docs/b.txt"), "mine");
  ASSERT_EQ(server.count("b.txt"), 1U);
  EXPECT_EQ(server.at("b.txt").filehash, sha1HexDigest("mine"));
  EXPECT_FALSE(fs::exists(local("Docs/a.txt")));
}

// Found by the random runs (seed 76039): a file new here, its upload
// waiting (the account was full), was renamed while another member's file
// stood at its old name on the server. The rename waited and pointed the
// upload at the new name; the feed then gave the row their version, and
// the rename went up as new. The upload left at the old name sent our file
// over theirs there, or, the file renamed on meanwhile, waited for good.
TEST_F(BackupLinkMovesTest, RenameOfANewFileWhoseOldNameAnotherMemberTookLeavesNoUploadThere) {
  for (const bool renamedOn : {false, true}) {
    SCOPED_TRACE(renamedOn ? "then renamed on" : "left at the new name");
    const std::string tag = renamedOn ? "2" : "1";
    const std::string from = "c" + tag + ".txt";
    const std::string to = "d" + tag + ".txt";
    const std::string last = renamedOn ? "a" + tag + ".txt" : to;
    writeLocal("Docs/" + from, "mine " + tag);
    held([&](SyncManager& m) { return m.eventadd(path("Docs/" + from)); });
    putServerFile("docs/" + from, "theirs " + tag);
    EXPECT_FALSE(rename("Docs/" + from, "Docs/" + to));
    ASSERT_FALSE(renames().empty());
    readFeed();
    ASSERT_EQ(status("docs/" + from), SyncStatus::kServerOnly);
    // The rename's retry alone: the upload still waits (for space, say).
    runCoordinatorPassAfter(std::chrono::seconds(3));
    EXPECT_TRUE(renames().empty());
    if (renamedOn) rename("Docs/" + to, "Docs/" + last);
    retryAndTransfer();

    const test::Tree server = serverTree("docs");
    ASSERT_EQ(server.count(from), 1U);
    EXPECT_EQ(server.at(from).filehash, sha1HexDigest("theirs " + tag));
    ASSERT_EQ(server.count(last), 1U);
    EXPECT_EQ(server.at(last).filehash, sha1HexDigest("mine " + tag));
    EXPECT_FALSE(uploadQueued("docs/" + from));
  }
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(uploads(), 0U);
}

// A new letter case alone names the server's item itself, so nothing can
// go up as new: the rename waited for good (seed 49127: a file edited here
// while another member locked it, renamed here before the edit's event was
// read, its row then taken to the server's version by the lock's entry).
// The server's item takes the new spelling. Another member's version there
// stays as it is; over our own version, the edit here goes up. Found by a
// later event at the new spelling instead, the rename must reach the same
// end, not loop between the rename and the event's handler.
TEST_F(BackupLinkMovesTest, ANewLetterCaseOfAFileTheServerHoldsAnotherVersionOfReachesTheServer) {
  struct Case {
    const char* label;
    bool theirs;       // the server's version is another member's, else ours
    bool renameEvent;  // the rename's own event, else the edit's at the new name
  };
  const test::FakeMember me{user_.memberId, user_.name};
  const test::FakeMember other{99, "other"};
  char name = 'a';
  for (const Case& c : {Case{"another member's version", true, true},
                        Case{"our version, edited here", false, true},
                        Case{"our version, found by the edit's event", false, false}}) {
    SCOPED_TRACE(c.label);
    const std::string from = std::string(1, name) + ".txt";
    const std::string to = std::string(1, static_cast<char>(std::toupper(name++))) + ".txt";
    synced("docs/" + from, "Docs/" + from, "mine");
    const std::string kept = c.theirs ? "theirs" : "mine";
    drive_->putFile(kMountId, "docs/" + from, kept, c.theirs ? other : me);
    const std::string here = c.theirs ? "mine" : "mine, edited here";
    if (!c.theirs) writeLocal("Docs/" + from, here);
    fs::rename(local("Docs/" + from), local("Docs/" + to));
    // The lock holds the rename back until the server's entry is read.
    ASSERT_EQ(tree().lock("docs/" + from, true, other), test::FakeTreeError::None);
    if (c.renameEvent) {
      EXPECT_FALSE(held([&](SyncManager& m) {
        return m.eventrename(path("Docs/" + from), path("Docs/" + to), true);
      }));
    }
    m_->startCanCompare();
    runComparePass();
    ASSERT_EQ(status("docs/" + from), SyncStatus::kServerOnly);
    ASSERT_EQ(row("docs/" + from).strFileHash, sha1HexDigest(kept));
    tree().lock("docs/" + from, false, other);
    quiet();

    if (!c.renameEvent) {
      EXPECT_TRUE(held([&](SyncManager& m) { return m.eventupdate(path("Docs/" + to)); }));
    }
    retryAndTransfer();

    EXPECT_TRUE(renames().empty());
    const test::Tree server = serverTree("docs");
    EXPECT_EQ(server.count(from), 0U);
    const auto there = server.find(to);
    EXPECT_TRUE(there != server.end() &&
                there->second.filehash == sha1HexDigest(c.theirs ? "theirs" : here));
    EXPECT_EQ(row("docs/" + to).strWebPath, "docs/" + to);
    EXPECT_EQ(readLocal("Docs/" + to), here);
  }
}

// Found by the random runs (seed 54052): another member renamed a backed-up
// folder on the server, and a file new in it here went up into the folder
// made again at the old name, whose row then recorded that server folder.
// Renamed here, the folder waited for good for a row in sync that nothing
// would bring, and what it held never reached the server under its new
// name. As for a file, the server's folder keeps its name and ours goes up
// as new.
TEST_F(BackupLinkMovesTest, RenameOfAFolderTheServerHoldsAloneGoesUpAsNew) {
  addServerFolder("docs/d2");
  makeLocalFolder("Docs/d2");
  stored("docs/d2", SyncStatus::kServerOnly, true);
  writeLocal("Docs/d2/x.txt", "mine");
  quiet();

  EXPECT_TRUE(rename("Docs/d2", "Docs/d1"));
  EXPECT_TRUE(renames().empty());
  EXPECT_EQ(callCount("/1/file/rename"), 0U);
  retryAndTransfer();

  const test::Tree server = serverTree("docs");
  EXPECT_EQ(server.count("d2"), 1U);
  ASSERT_EQ(server.count("d1/x.txt"), 1U);
  EXPECT_EQ(server.at("d1/x.txt").filehash, sha1HexDigest("mine"));
  EXPECT_EQ(readLocal("Docs/d1/x.txt"), "mine");
}

// Found by the random runs (seed 60139): an edit of a backed-up file waited
// to go up when another member moved the file on the server. The file
// stayed here, its row and upload went to the server's new place, the
// upload still reading the file here; the file then left its name here.
// With no row at that name, the handler took it as new (or as nothing
// the server has), and the upload left at the server's place was held
// back for good, waiting for a handler that had come already: nothing
// ever settled.
TEST_F(BackupLinkMovesTest, AFileLeavingAfterTheServerMovedItsWaitingEditLeavesNothingWaiting) {
  enum class Leaves { kRenamed, kMoved, kDeleted };
  struct Case {
    const char* file;  // under Docs/, synced, then moved by the server into docs/d
    const char* to;    // where it goes here ("" when deleted)
    Leaves how;
    bool serverOnly;  // the row there came to record the server's version
    // The file left behind got a row of its own here, taken for new (seed
    // 63159): that row's handling never reached the upload that followed
    // the server's move.
    bool rowHere = false;
  };
  const std::vector<Case> cases = {{"e.txt", "a.txt", Leaves::kRenamed, false},
                                   {"s.txt", "b.txt", Leaves::kRenamed, true},
                                   {"m.txt", "in/m.txt", Leaves::kMoved, false},
                                   {"x.txt", "", Leaves::kDeleted, false},
                                   {"y.txt", "", Leaves::kDeleted, false, true}};
  makeLocalFolder("Docs/in");
  synced("docs/in", "Docs/in", "", true);
  addServerFolder("docs/d");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = c.file;
    const std::string to = std::string("Docs/") + c.to;
    syncedWithIdentity("docs/" + file, "Docs/" + file, "first");
    writeLocal("Docs/" + file, "edited here");
    held([&](SyncManager& m) { return m.eventupdate(path("Docs/" + file)); });
    ASSERT_TRUE(uploadQueued("docs/" + file));
    moveServer("docs/" + file, "docs/d");
    held([&](SyncManager& m) {
      m.receive_move("docs/" + file, "docs/d/" + file);
      return 0;
    });
    ASSERT_EQ(uploadSource("docs/d/" + file), path("Docs/" + file));
    if (c.serverOnly) m_->syncdb().update_status("docs/d/" + file, SyncStatus::kServerOnly);
    if (c.rowHere) {
      held([&](SyncManager& m) { return m.eventadd(path("Docs/" + file)); });
      ASSERT_EQ(status("docs/" + file), SyncStatus::kUploadPending);
    }
    quiet();

    switch (c.how) {
      case Leaves::kRenamed: EXPECT_TRUE(rename("Docs/" + file, to)); break;
      case Leaves::kMoved: EXPECT_TRUE(move("Docs/" + file, to)); break;
      case Leaves::kDeleted:
        fs::remove(local("Docs/" + file));
        held([&](SyncManager& m) { return m.eventdel(path("Docs/" + file)); });
        break;
    }
    EXPECT_FALSE(uploadQueued("docs/d/" + file));
    EXPECT_FALSE(uploadQueued("docs/" + file));
    EXPECT_EQ(status("docs/d/" + file),
              c.serverOnly ? SyncStatus::kServerOnly : SyncStatus::kNotFound);
  }
  settleWithTheFeed();

  const test::Tree server = serverTree("docs");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.how != Leaves::kDeleted) {
      ASSERT_EQ(server.count(c.to), 1U);
      EXPECT_EQ(server.at(c.to).filehash, sha1HexDigest("edited here"));
      EXPECT_EQ(readLocal(std::string("Docs/") + c.to), "edited here");
    }
    ASSERT_EQ(server.count(std::string("d/") + c.file), 1U);
    EXPECT_EQ(server.at(std::string("d/") + c.file).filehash, sha1HexDigest("first"));
    EXPECT_EQ(server.count(c.file), 0U);
  }
  EXPECT_EQ(uploads(), 0U);
}

// Found by the random runs (seed 85621): an edit of a backed-up file waited
// to go up when the file left here; its deletion was handled (the server
// keeps its copy, the row stays for it, the upload went), and a folder of
// the link was renamed next. That rename queues again whatever still waits
// in the library, and the row still waited: the upload found no file, saw
// the server's copy and waited for the deletion's handler, which had come
// already, for good.
TEST_F(BackupLinkMovesTest, AFolderRenamedAfterAnEditedFileLeftQueuesNoUploadForIt) {
  synced("docs/d1", "Docs/d1", "", true);
  syncedWithIdentity("docs/e.txt", "Docs/e.txt", "first");
  writeLocal("Docs/kept.txt", "kept");
  writeLocal("Docs/e.txt", "edited here");
  held([&](SyncManager& m) { return m.eventadd(path("Docs/kept.txt")); });
  held([&](SyncManager& m) { return m.eventupdate(path("Docs/e.txt")); });
  ASSERT_TRUE(uploadQueued("docs/e.txt"));
  fs::remove(local("Docs/e.txt"));
  held([&](SyncManager& m) { return m.eventdel(path("Docs/e.txt")); });
  ASSERT_FALSE(uploadQueued("docs/e.txt"));
  quiet();

  EXPECT_TRUE(rename("Docs/d1", "Docs/d2"));
  EXPECT_FALSE(uploadQueued("docs/e.txt"));
  EXPECT_TRUE(uploadQueued("docs/kept.txt"));
  settleWithTheFeed();

  const test::Tree server = serverTree("docs");
  ASSERT_EQ(server.count("e.txt"), 1U);
  EXPECT_EQ(server.at("e.txt").filehash, sha1HexDigest("first"));
  EXPECT_EQ(server.count("d2"), 1U);
  EXPECT_EQ(server.count("kept.txt"), 1U);
  EXPECT_EQ(uploads(), 0U);
}

// Found by the random runs (seed 64591): another member deleted a backed-up
// folder on the server, which kept it here with no row, and a synced item
// was then moved into it here. The server refused the move for want of the
// folder, every retry the same, and the waiting entry never left: the
// client never settled. The folder goes up again and the move follows, the
// item keeping its identity there.
TEST_F(BackupLinkMovesTest, AMoveIntoAFolderTheServerDeletedReachesTheServerOnceTheFolderIsBack) {
  struct Case {
    const char* item;  // under Docs/, synced, moved into its own Docs/<gone>
    const char* gone;  // the backed-up folder the server deleted
    bool dir;
  };
  const std::vector<Case> cases = {{"a.txt", "d3", false}, {"f", "d4", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string item = c.item;
    const std::string gone = c.gone;
    synced("docs/" + item, "Docs/" + item, "mine", c.dir);
    if (c.dir) synced("docs/" + item + "/x.txt", "Docs/" + item + "/x.txt", "inside");
    makeLocalFolder("Docs/" + gone);
  }
  // The server's identities of the items: a move keeps them.
  std::map<std::string, std::string> identities;
  for (const Case& c : cases) {
    identities[c.item] = tree().find(std::string("docs/") + c.item).value().hash;
  }
  quiet();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string item = c.item;
    EXPECT_FALSE(move("Docs/" + item, std::string("Docs/") + c.gone + "/" + item));
  }
  retryAndTransfer();

  EXPECT_TRUE(m_->movelists().removelist.empty());
  EXPECT_EQ(callCount("/1/file/del"), 0U);
  const test::Tree server = serverTree("docs");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string item = c.item;
    const std::string there = std::string(c.gone) + "/" + item;
    EXPECT_EQ(server.count(item), 0U);
    ASSERT_EQ(server.count(there), 1U);
    EXPECT_EQ(tree().find("docs/" + there).value().hash, identities.at(item));
    EXPECT_EQ(status("docs/" + there), SyncStatus::kSynced);
    if (c.dir) {
      ASSERT_EQ(server.count(there + "/x.txt"), 1U);
      EXPECT_EQ(server.at(there + "/x.txt").filehash, sha1HexDigest("inside"));
    } else {
      EXPECT_EQ(server.at(there).filehash, sha1HexDigest("mine"));
    }
  }
}

// Found by the random runs (seed 74942): a file given a new letter case in
// a backup link, whose rename waited, was moved out of the link before the
// retry. The retry found the new name gone and took the file for deleted,
// and the commit deleted the server's copy: once the moved file was
// overwritten, its content stood nowhere but in the recycle bin.
TEST_F(BackupLinkMovesTest, AnItemLeavingUnseenIsNeverDeletedOnTheServer) {
  // Renamed or moved while the server cannot take it, and gone from its new
  // place before the retry.
  const auto goneBeforeRetry = [&](bool moved, const std::string& from, const std::string& to) {
    api_.fail(moved ? "/1/file/move" : "/1/file/rename",
              FakeFault::errorCode(50000, 500).times(1));
    moved ? move(from, to) : rename(from, to);
    removeLocal(to);
    held([](SyncManager& m) { m.check_rename_and_remove(); return 0; });
  };
  struct Case {
    const char* name;
    std::function<void()> leave;
  };
  const std::vector<Case> cases = {
      {"a.txt", [&] { goneBeforeRetry(false, "Docs/a.txt", "Docs/A.txt"); }},
      {"b.txt", [&] { rename("Docs/b.txt", "Docs/.b.txt"); }},
      {"c.txt", [&] { goneBeforeRetry(true, "Docs/c.txt", "Docs/sub/c.txt"); }},
  };
  synced("docs/sub", "Docs/sub", "", true);
  for (const auto& c : cases) {
    synced(std::string("docs/") + c.name, std::string("Docs/") + c.name, c.name);
    c.leave();
    EXPECT_NE(status(std::string("docs/") + c.name), SyncStatus::kDeletedLocally) << c.name;
  }
  m_->commit();
  const test::Tree server = serverTree("docs");
  for (const auto& c : cases) EXPECT_EQ(server.count(c.name), 1U) << c.name;
}

// Found by the random runs (seed 551016): a folder moved or renamed here
// whose call to the server waited, another member's deletion of it there,
// and a new item the user made at its old name meanwhile. The new item's
// event met the row still standing there for the folder that left, and
// was taken for it; once the move settled, the rows left the old name with
// that folder, and the new item stayed here alone, never to go up. An empty
// folder made there got its row, and then the feed's word of the deletion,
// read after the move settled, took it for the deleted folder: the commit
// removed it here. A file made where a folder was (or a folder where a file
// was) took the row of the item that left: its upload found that item still
// there, and the rename's retry, finding the old name taken, sent the
// renamed item up as new beside the server's. The waiting move was not
// remembered across a restart: an empty folder made at the name then met
// the server's deletion of the old one as that folder, and was lost on both
// sides; a file made there went up onto the folder still standing on the
// server, failed there for good, and that folder stayed beside the renamed
// one.
TEST_F(LocalMovesTest, ANewItemAtTheNameAWaitingMoveLeftGoesUp) {
  synced("docs/in", "Docs/in", "", true);
  enum class Made { kFile, kFolderWithFile, kEmptyFolder };
  struct Case {
    std::string name;
    bool moveHere;       // moved into Docs/in, else renamed in place
    bool serverDeletes;  // another member deleted the folder meanwhile
    Made made;
    bool feedBefore = false;  // the feed told of the item before it left
    bool fileLeft = false;    // a file left, else a folder holding a.txt
    bool restart = false;     // the client restarts with the entry waiting
  };
  const Case cases[] = {{"m1", true, true, Made::kFolderWithFile},
                        {"m2", true, true, Made::kFile},
                        {"r1", false, true, Made::kFolderWithFile},
                        {"r2", false, false, Made::kFolderWithFile},
                        {"m3", true, true, Made::kEmptyFolder},
                        {"r3", false, true, Made::kEmptyFolder},
                        {"m4", true, false, Made::kEmptyFolder},
                        {"r4", false, false, Made::kEmptyFolder},
                        {"m5", true, true, Made::kEmptyFolder, true},
                        {"r5", false, true, Made::kEmptyFolder, true},
                        {"m6", true, false, Made::kFile},
                        {"r6", false, false, Made::kFile},
                        {"r7", false, false, Made::kFile, true},
                        {"d8/r8", false, true, Made::kEmptyFolder, true},
                        {"d9/r9", false, false, Made::kFile},
                        {"r10", false, true, Made::kFile},
                        {"f11", false, false, Made::kEmptyFolder, true, true},
                        {"f12", true, false, Made::kFolderWithFile, false, true},
                        {"f13", false, true, Made::kEmptyFolder, true, true},
                        {"m14", true, true, Made::kEmptyFolder, false, false, true},
                        {"r14", false, true, Made::kEmptyFolder, false, false, true},
                        {"m15", true, true, Made::kEmptyFolder, true, false, true},
                        {"r16", false, false, Made::kFile, false, false, true},
                        {"m16", true, false, Made::kFile, false, false, true},
                        {"r17", false, true, Made::kFile, false, false, true},
                        {"r18", false, false, Made::kFolderWithFile, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (const size_t slash = c.name.find('/'); slash != std::string::npos) {
      synced("docs/" + c.name.substr(0, slash), "Docs/" + c.name.substr(0, slash), "", true);
    }
    if (c.fileLeft) {
      syncedWithIdentity("docs/" + c.name, "Docs/" + c.name, "moved " + c.name);
    } else {
      syncedWithIdentity("docs/" + c.name, "Docs/" + c.name, "", true);
      synced("docs/" + c.name + "/a.txt", "Docs/" + c.name + "/a.txt", "moved " + c.name);
    }
    if (c.feedBefore) readFeed();
    const std::string identity = row("docs/" + c.name).strUuidHash;
    api_.fail(c.moveHere ? "/1/file/move" : "/1/file/rename",
              FakeFault::errorCode(50000, 500).times(1));
    EXPECT_FALSE(moveOrRenameHere(c.name, c.moveHere));
    if (c.serverDeletes) removeServer("docs/" + c.name);
    const std::string fresh = "Docs/" + c.name;
    if (c.made == Made::kFile) {
      writeLocal(fresh, "new " + c.name);
    } else {
      makeLocalFolder(fresh);
      if (c.made == Made::kFolderWithFile) writeLocal(fresh + "/new.txt", "new " + c.name);
    }
    take(fresh, false);
    if (c.restart) restart();
    api_.clearFaults();
    settleWithTheFeed();

    const test::Tree server = serverTree("docs");
    const std::string folder = c.moveHere ? "in/" + c.name : c.name + "-here";
    const std::string moved = c.fileLeft ? folder : folder + "/a.txt";
    // Not deleted there, the item itself reached its new place. (A folder
    // made at the old name of a folder's rename sends the renamed one up as
    // new: the old one may be the engine's own, made again for a download
    // into it.)
    if (!c.serverDeletes && (c.moveHere || c.fileLeft || c.made == Made::kFile)) {
      const RetFileInfo there = HTTPEngine::getFileInfo(UserData::shareUserData().userToken(),
                                                        "docs/" + folder, kMountId, "", 0);
      EXPECT_EQ(there.pItem ? there.pItem->strHash : "none", identity);
    }
    std::vector<std::pair<std::string, std::string>> files = {{moved, "moved "}};
    if (c.made == Made::kEmptyFolder) {
      EXPECT_TRUE(server.count(c.name) == 1U && server.at(c.name).dir);
      EXPECT_EQ(status("docs/" + c.name), SyncStatus::kSynced);
    } else {
      const std::string made = c.made == Made::kFile ? c.name : c.name + "/new.txt";
      files.emplace_back(made, "new ");
      EXPECT_EQ(status("docs/" + made), SyncStatus::kSynced);
    }
    for (const auto& [at, bytes] : files) {
      EXPECT_EQ(server.count(at) == 1U ? server.at(at).filehash : "none",
                sha1HexDigest(bytes + c.name))
          << at;
    }
    EXPECT_EQ(localTree("Docs"), server);
  }
}

// A folder moved or renamed here, the server taking the call at once, and a
// new folder the user made at the old name right after. The feed's word of
// our own move, read once the new folder had its row, was followed onto that
// row: it went to the moved folder's path, and the new folder never reached
// the server. (So for a file, its neighbour.) So after a restart before the
// feed told of the move, with nothing of our own renames in memory: the new
// folder was lost on both sides, and the feed's earlier word of a file in
// the moved folder came down into the new one.
TEST_F(LocalMovesTest, AnItemMadeAtTheNameOurMoveLeftStaysThroughItsEcho) {
  synced("docs/in", "Docs/in", "", true);
  enum class Kind { kEmptyFolder, kFolderWithFile, kFile };
  struct Case {
    std::string name;
    bool moveHere;   // moved into Docs/in, else renamed in place
    Kind kind;       // of the item moved and of the one made at its name
    bool feedFirst;  // the feed is read before the new item goes up
    bool feedBefore = false;  // the feed told of the item before it left
    bool restart = false;     // the client restarts before the feed tells
  };
  const Case cases[] = {{"m1", true, Kind::kEmptyFolder, false},
                        {"m2", true, Kind::kFolderWithFile, false},
                        {"r1", false, Kind::kEmptyFolder, false},
                        {"r2", false, Kind::kFolderWithFile, false},
                        {"m3", true, Kind::kEmptyFolder, true},
                        {"r3", false, Kind::kFolderWithFile, true},
                        {"m4", true, Kind::kEmptyFolder, false, true},
                        {"r4", false, Kind::kFolderWithFile, true, true},
                        {"f5", true, Kind::kFile, false},
                        {"f6", false, Kind::kFile, true},
                        {"f7", false, Kind::kFile, false, true},
                        {"m8", true, Kind::kEmptyFolder, false, false, true},
                        {"r8", false, Kind::kEmptyFolder, false, false, true},
                        {"r9", false, Kind::kFolderWithFile, false, true, true},
                        {"f10", false, Kind::kFile, false, false, true},
                        {"f11", true, Kind::kFile, false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool file = c.kind == Kind::kFile;
    const std::string fresh = "Docs/" + c.name;
    const std::string there = c.moveHere ? "in/" + c.name : c.name + "-here";
    // The content that went with the move, and where it stands after.
    const std::string moved = file ? there : there + "/a.txt";
    if (file) {
      syncedWithIdentity("docs/" + c.name, fresh, "moved " + c.name);
    } else {
      syncedWithIdentity("docs/" + c.name, fresh, "", true);
      synced("docs/" + c.name + "/a.txt", fresh + "/a.txt", "moved " + c.name);
    }
    if (c.feedBefore) readFeed();
    EXPECT_TRUE(moveOrRenameHere(c.name, c.moveHere));
    if (file) {
      writeLocal(fresh, "new " + c.name);
    } else {
      makeLocalFolder(fresh);
      if (c.kind == Kind::kFolderWithFile) writeLocal(fresh + "/new.txt", "new " + c.name);
    }
    take(fresh, false);
    if (c.restart) restart();
    if (c.feedFirst) readFeed();
    settleWithTheFeed();

    const test::Tree server = serverTree("docs");
    EXPECT_TRUE(server.count(c.name) == 1U && server.at(c.name).dir == !file);
    EXPECT_EQ(status("docs/" + c.name), SyncStatus::kSynced);
    std::vector<std::pair<std::string, std::string>> files = {{moved, "moved "}};
    if (file) files.emplace_back(c.name, "new ");
    if (c.kind == Kind::kFolderWithFile) files.emplace_back(c.name + "/new.txt", "new ");
    for (const auto& [at, bytes] : files) {
      EXPECT_EQ(server.count(at) == 1U ? server.at(at).filehash : "none",
                sha1HexDigest(bytes + c.name))
          << at;
    }
    EXPECT_EQ(localTree("Docs"), server);
  }
}

// A waiting move kept over a restart whose item the user deleted while the
// client was away: the first scan has the word on it, as on any other (the
// server's copy comes back down at its old name), and the move ends rather
// than being retried for good against nothing.
TEST_F(LocalMovesTest, AWaitingMoveWhoseItemWentWhileAwayEndsAtTheRestart) {
  synced("docs/in", "Docs/in", "", true);
  for (const bool file : {false, true}) {
    for (const bool moveHere : {false, true}) {
      const std::string name = std::string(moveHere ? "m1" : "r1") + (file ? ".txt" : "");
      SCOPED_TRACE(name);
      if (file) {
        syncedWithIdentity("docs/" + name, "Docs/" + name, "moved " + name, false);
      } else {
        syncedWithIdentity("docs/" + name, "Docs/" + name, "", true);
        synced("docs/" + name + "/a.txt", "Docs/" + name + "/a.txt", "moved " + name);
      }
      api_.fail(moveHere ? "/1/file/move" : "/1/file/rename",
                FakeFault::errorCode(50000, 500).times(1));
      EXPECT_FALSE(moveOrRenameHere(name, moveHere));
      removeLocal(moveHere ? "Docs/in/" + name : "Docs/" + name + "-here");
      restart();
      api_.clearFaults();
      settleWithTheFeed();

      EXPECT_TRUE(renames().empty());
      EXPECT_TRUE(m_->movelists().removelist.empty());
      const test::Tree server = serverTree("docs");
      EXPECT_EQ(server.count(file ? name : name + "/a.txt"), 1U);
      EXPECT_EQ(localTree("Docs"), server);
    }
  }
}
}  // namespace
}  // namespace nb
