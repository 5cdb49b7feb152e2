// Two-way sync end to end: the real folder watcher, the real sync engine and
// the real transfer engine against the fake service. Every change is made on
// one side as a user would make it; after the engine has run, the server
// tree, the local tree and the sync store's rows must agree.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/calls/HTTPEngine.h"
#include "api/models/RetCompare.h"
#include "api/session/UserData.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/syncdb/SyncVersion.h"
#include "stores/transfer/TransPortDB.h"
#include "support/FakeFault.h"
#include "support/RealTransferEngine.h"
#include "sync/centre/SyncStates.h"
#include "sync/local/Directoryhandler.h"
#include "sync/local/LocalWorld.h"

namespace nb::test {
namespace {

namespace fs = std::filesystem;

class TwoWaySyncTest : public LocalWorld {
 protected:
  void SetUp() override {
    LocalWorld::SetUp();
    ASSERT_FALSE(center().handlerlist().empty());
    for (const auto& handler : center().handlerlist()) ASSERT_TRUE(handler->waitUntilWatching());
    app().setLoginFinish(true);
    UserData::shareUserData().setBTransStart(true);
    engine_ = std::make_unique<RealTransferEngine>(Network::shareNetwork());
  }
  void TearDown() override {
    engine_.reset();
    LocalWorld::TearDown();
  }
  bool watching() const override { return true; }

  void settle() { settleLocalEvents(); }

  // What the client does on its own while it runs: local events handled,
  // compare passes reading the server's changes and committing deletions,
  // transfers run to their end.
  void sync() {
    for (int round = 0; round < 3; ++round) {
      settle();
      m_->startCanCompare();
      runComparePass();
      ASSERT_TRUE(engine_->drain(clock())) << "transfers did not end";
    }
    settle();
  }

  // The page the engine's next read of the library's feed gets, read now.
  RetCompare nextFeedPage() {
    const SyncVersion cursor = m_->syncdb().get_total_version("/");
    return HTTPEngine::getFileCompare(UserData::shareUserData().userToken(), cursor.strWebPath,
                                      kMountId, cursor.ullDateline, cursor.bCompareInit, 0,
                                      cursor.ullIndex);
  }

  // The server tree, the local tree and the rows describe the same items,
  // every row in sync.
  void expectAgree(const Tree& expected) {
    const Tree server = serverTree("docs");
    EXPECT_EQ(server, expected);
    EXPECT_EQ(localTree("Docs"), server);
    Rows wanted;
    for (const auto& [relative, item] : server) {
      wanted["docs/" + relative] = RowState{SyncStatus::kSynced, item.dir, item.filehash};
    }
    Rows rows;
    for (const auto& [webpath, row] : storeRows()) {
      if (webpath.rfind("docs/", 0) == 0) rows[webpath] = row;
    }
    EXPECT_EQ(rows, wanted);
  }

  // a.txt, f/x.txt and the empty folder g, in sync on both sides.
  Tree startWithSyncedTree() {
    putServerFile("docs/a.txt", "alpha");
    putServerFile("docs/f/x.txt", "x in f");
    addServerFolder("docs/g");
    sync();
    const Tree start = serverTree("docs");
    EXPECT_EQ(start.size(), 4U);
    expectAgree(start);
    return start;
  }

  // docs/a.txt in sync, locked by another member, is edited here: its
  // upload is refused while the lock holds. Once they let it go, the upload
  // is tried again and its call to `path` of `service` (by default its first
  // piece, at the storage server) is held until the returned hold is
  // released.
  std::shared_ptr<FakeHold> retryLockedEditWithItsCallHeld(FakeService* service = nullptr,
                                                           const std::string& path = "/upload_part") {
    putServerFile("docs/a.txt", "first");
    sync();
    const FakeMember other{99, "someone else"};
    EXPECT_EQ(tree().lock("docs/a.txt", true, other), FakeTreeError::None);
    clock().advance(std::chrono::seconds(5));
    sync();
    fs::permissions(local("Docs/a.txt"), fs::perms::owner_write, fs::perm_options::add);
    writeLocal("Docs/a.txt", std::string(300000, 'e'));
    settle();
    auto& store = TransPortDB::shareTransPortDB();
    const bool refused = engine_->runUntil(clock(), [&] {
      return isTransferFailed(store.Get_Upload(kMountId, "docs/a.txt").nStatus);
    });
    EXPECT_TRUE(refused) << "the upload was not refused while the lock held";
    EXPECT_EQ(tree().lock("docs/a.txt", false, other), FakeTreeError::None);
    auto hold = std::make_shared<FakeHold>();
    (service ? *service : storage_->service()).fail(path, FakeFault::held(hold).times(1));
    m_->startCanCompare();
    runComparePass();
    const bool held = refused && engine_->runUntil(clock(), [&] { return hold->entered(); });
    if (!held) ADD_FAILURE() << "the retried upload's call to " << path << " never came";
    return hold;
  }

  // The engine starts again: its own recent renames are forgotten.
  void restart() {
    LocalWorld::restart();
    for (const auto& handler : center().handlerlist()) ASSERT_TRUE(handler->waitUntilWatching());
  }

  std::unique_ptr<RealTransferEngine> engine_;
};

enum class Side { kLocal, kServer };
enum class Change { kCreateFile, kCreateFolder, kEdit, kRename, kMove, kDelete };

struct Scenario {
  const char* name;
  Side side;
  Change change;
  const char* path;  // below the linked folder
  const char* to;    // new name (rename), target folder (move), content (create, edit)
};

std::ostream& operator<<(std::ostream& out, const Scenario& s) { return out << s.name; }

class TwoWayScenarioTest : public TwoWaySyncTest, public testing::WithParamInterface<Scenario> {
 protected:
  void applyLocally(const Scenario& s) {
    const std::string at = std::string("Docs/") + s.path;
    switch (s.change) {
      case Change::kCreateFile:
      case Change::kEdit: writeLocal(at, s.to); break;
      case Change::kCreateFolder: makeLocalFolder(at); break;
      case Change::kRename: fs::rename(local(at), local(at).parent_path() / s.to); break;
      case Change::kMove:
        fs::rename(local(at), local(std::string("Docs/") + s.to) / local(at).filename());
        break;
      case Change::kDelete: removeLocal(at); break;
    }
  }
  void applyOnServer(const Scenario& s) {
    const std::string at = std::string("docs/") + s.path;
    switch (s.change) {
      case Change::kCreateFile:
      case Change::kEdit: putServerFile(at, s.to); break;
      case Change::kCreateFolder: addServerFolder(at); break;
      case Change::kRename: renameServer(at, s.to); break;
      case Change::kMove: moveServer(at, std::string("docs/") + s.to); break;
      case Change::kDelete: removeServer(at); break;
    }
  }
};

TEST_P(TwoWayScenarioTest, TheChangeReachesTheOtherSide) {
  const Scenario& s = GetParam();
  startWithSyncedTree();
  Tree expected;
  if (s.side == Side::kLocal) {
    applyLocally(s);
    expected = localTree("Docs");
  } else {
    // The server's change times must differ from the synced ones.
    clock().advance(std::chrono::seconds(5));
    applyOnServer(s);
    expected = serverTree("docs");
  }
  sync();
  expectAgree(expected);
}

constexpr Scenario kScenarios[] = {
    {"LocalNewFile", Side::kLocal, Change::kCreateFile, "new.txt", "made here"},
    {"LocalNewFileInNewFolder", Side::kLocal, Change::kCreateFile, "n/m/y.txt", "deep"},
    {"LocalNewFolder", Side::kLocal, Change::kCreateFolder, "empty", ""},
    {"LocalEdit", Side::kLocal, Change::kEdit, "f/x.txt", "x edited here"},
    {"LocalFileRename", Side::kLocal, Change::kRename, "a.txt", "b.txt"},
    {"LocalFolderRename", Side::kLocal, Change::kRename, "f", "h"},
    {"LocalFileMove", Side::kLocal, Change::kMove, "a.txt", "g"},
    {"LocalFolderMove", Side::kLocal, Change::kMove, "f", "g"},
    {"LocalFileDelete", Side::kLocal, Change::kDelete, "a.txt", ""},
    {"LocalFolderDelete", Side::kLocal, Change::kDelete, "f", ""},
    {"ServerNewFile", Side::kServer, Change::kCreateFile, "new.txt", "made there"},
    {"ServerNewFileInNewFolder", Side::kServer, Change::kCreateFile, "n/m/y.txt", "deep"},
    {"ServerNewFolder", Side::kServer, Change::kCreateFolder, "empty", ""},
    {"ServerEdit", Side::kServer, Change::kEdit, "f/x.txt", "x edited there"},
    {"ServerFileRename", Side::kServer, Change::kRename, "a.txt", "b.txt"},
    {"ServerFolderRename", Side::kServer, Change::kRename, "f", "h"},
    {"ServerFileMove", Side::kServer, Change::kMove, "a.txt", "g"},
    {"ServerFolderMove", Side::kServer, Change::kMove, "f", "g"},
    {"ServerFileDelete", Side::kServer, Change::kDelete, "a.txt", ""},
    {"ServerFolderDelete", Side::kServer, Change::kDelete, "f", ""},
};

INSTANTIATE_TEST_SUITE_P(BothWays, TwoWayScenarioTest, testing::ValuesIn(kScenarios),
                         [](const auto& test) { return std::string(test.param.name); });


// --- Edited on both sides -------------------------------------------------------

TEST_F(TwoWaySyncTest, EditedOnBothSidesTheLocalEditIsUploaded) {
  startWithSyncedTree();
  clock().advance(std::chrono::seconds(5));
  putServerFile("docs/a.txt", "server edit");
  writeLocal("Docs/a.txt", "local edit");
  sync();
  EXPECT_EQ(readLocal("Docs/a.txt"), "local edit");
  expectAgree(localTree("Docs"));
}

TEST_F(TwoWaySyncTest, EditedOnBothSidesOnTheOverwriteListTheServerVersionWins) {
  startWithSyncedTree();
  m_->overwrite().addNode("docs/a.txt");
  clock().advance(std::chrono::seconds(5));
  putServerFile("docs/a.txt", "server edit");
  writeLocal("Docs/a.txt", "local edit");
  sync();
  EXPECT_EQ(readLocal("Docs/a.txt"), "server edit");
  expectAgree(serverTree("docs"));
}

// The local items whose name holds the read-only conflict mark.
std::vector<std::string> conflictCopies(const Tree& tree) {
  std::vector<std::string> found;
  for (const auto& [relative, item] : tree) {
    if (relative.find("只读冲突") != std::string::npos) found.push_back(relative);
  }
  return found;
}

TEST_F(TwoWaySyncTest, EditedOnBothSidesInAFolderWithoutWriteRightTheEditIsKeptAsACopy) {
  // Every right in the library without the one that grants all.
  m_->nPermissions = Permission::kFileRead | Permission::kFileWrite | Permission::kFileUpload |
                     Permission::kFileDelete;
  startWithSyncedTree();
  putServerFile("docs/ro/r.txt", "first");
  // The member may read and upload in "ro", not change what is there.
  ASSERT_EQ(tree().setProperty("docs/ro", R"({"permisson":["file_read","file_upload"]})"),
            FakeTreeError::None);
  sync();
  ASSERT_EQ(readLocal("Docs/ro/r.txt"), "first");
  ASSERT_FALSE(m_->getFilePropertyForWrite("docs/ro/r.txt"));

  clock().advance(std::chrono::seconds(5));
  putServerFile("docs/ro/r.txt", "server edit");
  writeLocal("Docs/ro/r.txt", "local edit");
  sync();
  EXPECT_EQ(readLocal("Docs/ro/r.txt"), "server edit");
  const auto copies = conflictCopies(localTree("Docs"));
  ASSERT_EQ(copies.size(), 1U);
  EXPECT_EQ(copies[0].rfind("ro/r", 0), 0U) << copies[0];
  EXPECT_EQ(readLocal("Docs/" + copies[0]), "local edit");
  expectAgree(localTree("Docs"));
}

// --- Letter case ----------------------------------------------------------------
// Found by the random runs (seed 2): the server's echo of a local rename that
// changed only the letter case deleted the renamed folder on both sides' rows
// and took it away locally.

struct CaseRename {
  const char* name;
  const char* from;
  const char* to;
  const char* thenDelete;  // removed locally in the same batch; "" none
};

std::ostream& operator<<(std::ostream& out, const CaseRename& c) { return out << c.name; }

class CaseRenameTest : public TwoWaySyncTest, public testing::WithParamInterface<CaseRename> {};

TEST_P(CaseRenameTest, TheRenamedItemStaysOnBothSides) {
  const CaseRename& c = GetParam();
  startWithSyncedTree();
  fs::rename(local(std::string("Docs/") + c.from), local(std::string("Docs/") + c.to));
  if (*c.thenDelete != '\0') removeLocal(std::string("Docs/") + c.thenDelete);
  sync();
  EXPECT_EQ(serverTree("docs").count(c.to), 1U);
  expectAgree(localTree("Docs"));
}

constexpr CaseRename kCaseRenames[] = {
    {"File", "a.txt", "A.txt", ""},
    {"Folder", "f", "F", ""},
    {"FolderThenADeletionInside", "f", "F", "F/x.txt"},
};

INSTANTIATE_TEST_SUITE_P(Locally, CaseRenameTest, testing::ValuesIn(kCaseRenames),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(TwoWaySyncTest, ACaseRenameRightAfterADownloadKeepsTheFile) {
  startWithSyncedTree();
  clock().advance(std::chrono::seconds(5));
  putServerFile("docs/a.txt", "edited there");
  sync();
  ASSERT_EQ(readLocal("Docs/a.txt"), "edited there");
  fs::rename(local("Docs/a.txt"), local("Docs/A.txt"));
  sync();
  EXPECT_EQ(serverTree("docs").count("A.txt"), 1U);
  expectAgree(localTree("Docs"));
}

// Found by the random runs (seed 15): the echo filter of the client's own
// rename also dropped another member's edit made right after it.
TEST_F(TwoWaySyncTest, AServerEditRightAfterALocalCaseRenameArrives) {
  startWithSyncedTree();
  fs::rename(local("Docs/a.txt"), local("Docs/A.txt"));
  sync();
  ASSERT_EQ(serverTree("docs").count("A.txt"), 1U);
  clock().advance(std::chrono::seconds(5));
  putServerFile("docs/A.txt", "edited there after the rename");
  sync();
  EXPECT_EQ(readLocal("Docs/A.txt"), "edited there after the rename");
  expectAgree(serverTree("docs"));
}

// Found by the random runs (seed 1031): the server's echo of a local case
// rename was followed as a move of the file onto itself, and the file as it
// then stood, with an edit not yet uploaded, was taken for a write of the
// engine's own.
TEST_F(TwoWaySyncTest, AnEditRightAfterALocalCaseRenameIsUploaded) {
  startWithSyncedTree();
  fs::rename(local("Docs/a.txt"), local("Docs/A.txt"));
  settle();
  clock().advance(std::chrono::seconds(5));
  // The echo is read before the watcher hands over the edit.
  writeLocal("Docs/A.txt", "edited here after the rename");
  m_->startCanCompare();
  runComparePass();
  sync();
  const auto server = serverTree("docs");
  ASSERT_EQ(server.count("A.txt"), 1U);
  EXPECT_EQ(server.at("A.txt").filehash, sha1HexDigest("edited here after the rename"));
  expectAgree(localTree("Docs"));
}

// A synced item is deleted while no event tells of it (the client stopped,
// or its events lost), beside a twin of other content that stays here:
// the full scan sends the deletion, never the twin's content as the server
// item's under either name. A folder goes with all it held.
struct UnseenTwin {
  const char* name;
  const char* gone;  // below the linked folder
  const char* twin;  // the twin's file, made before the deletion
  const char* held;  // the content the gone item held
};

std::ostream& operator<<(std::ostream& out, const UnseenTwin& c) { return out << c.name; }

class UnseenTwinTest : public TwoWaySyncTest, public testing::WithParamInterface<UnseenTwin> {};

TEST_P(UnseenTwinTest, TheDeletionReachesTheServerAndTheTwinStays) {
  const UnseenTwin& c = GetParam();
  startWithSyncedTree();
  const std::string twin = std::string("Docs/") + c.twin;
  writeLocal(twin, "the twin's own content");
  sync();
  ASSERT_EQ(serverTree("docs").count(c.twin), 0U);
  center().stopWatch(path("Docs"), m_);
  removeLocal(std::string("Docs/") + c.gone);
  const size_t deletions = callCount("/1/file/del");
  const size_t renames = callCount("/1/file/rename");
  m_->requestFullRescan();
  sync();
  const Tree server = serverTree("docs");
  for (const auto& [relative, item] : server) {
    EXPECT_FALSE(relative.starts_with(c.gone)) << relative;
    EXPECT_NE(item.filehash, sha1HexDigest(c.held)) << relative;
  }
  EXPECT_EQ(callCount("/1/file/del"), deletions + 1);
  EXPECT_EQ(callCount("/1/file/rename"), renames);
  EXPECT_EQ(readLocal(twin), "the twin's own content");
  EXPECT_FALSE(fs::exists(local(std::string("Docs/") + c.gone)));
}

constexpr UnseenTwin kUnseenTwins[] = {
    {"File", "a.txt", "A.txt", "alpha"},
    {"Folder", "f", "F/y.txt", "x in f"},
};

INSTANTIATE_TEST_SUITE_P(DeletedUnseen, UnseenTwinTest, testing::ValuesIn(kUnseenTwins),
                         [](const auto& test) { return std::string(test.param.name); });

// Another member's case rename: the local file takes the server's spelling
// (resolving the new name used to find the file under its old one).
TEST_F(TwoWaySyncTest, AServerCaseRenameIsFollowedLocally) {
  startWithSyncedTree();
  clock().advance(std::chrono::seconds(5));
  renameServer("docs/a.txt", "A.txt");
  sync();
  EXPECT_TRUE(fs::exists(local("Docs/A.txt")));
  EXPECT_FALSE(fs::exists(local("Docs/a.txt")));
  expectAgree(localTree("Docs"));
}

// --- Edits around moves ---------------------------------------------------------

// Found by the random runs (seed 1007): another member's edit made just
// before our own rename reached the server's item, but its entry at the old
// name was taken for the echo of the rename and the file stayed as it was.
TEST_F(TwoWaySyncTest, AServerEditJustBeforeALocalRenameArrivesAtTheNewName) {
  startWithSyncedTree();
  clock().advance(std::chrono::seconds(5));
  putServerFile("docs/a.txt", "edited there before the rename");
  fs::rename(local("Docs/a.txt"), local("Docs/b.txt"));
  sync();
  EXPECT_EQ(readLocal("Docs/b.txt"), "edited there before the rename");
  expectAgree(serverTree("docs"));
}

// A file edited and then moved before the watcher closed its batch: the
// edit's event names a path that is gone, which is no deletion.
struct EditThenMove {
  const char* name;
  const char* edited;  // below the linked folder
  const char* from;    // what is moved, and where to
  const char* to;
  const char* endsAt;  // where the edited file ends up
};

std::ostream& operator<<(std::ostream& out, const EditThenMove& c) { return out << c.name; }

class EditThenMoveTest : public TwoWaySyncTest, public testing::WithParamInterface<EditThenMove> {};

TEST_P(EditThenMoveTest, TheEditIsUploadedWhereTheMovePutIt) {
  const EditThenMove& c = GetParam();
  startWithSyncedTree();
  clock().advance(std::chrono::seconds(5));
  writeLocal(std::string("Docs/") + c.edited, "edited here before the move");
  fs::rename(local(std::string("Docs/") + c.from), local(std::string("Docs/") + c.to));
  sync();
  const auto server = serverTree("docs");
  ASSERT_EQ(server.count(c.endsAt), 1U);
  EXPECT_EQ(server.at(c.endsAt).filehash, sha1HexDigest("edited here before the move"));
  expectAgree(localTree("Docs"));
}

constexpr EditThenMove kEditsThenMoves[] = {
    {"Renamed", "a.txt", "a.txt", "b.txt", "b.txt"},
    {"MovedToAnotherFolder", "a.txt", "a.txt", "g/a.txt", "g/a.txt"},
    {"ItsFolderRenamed", "f/x.txt", "f", "h", "h/x.txt"},
};

INSTANTIATE_TEST_SUITE_P(InOneBatch, EditThenMoveTest, testing::ValuesIn(kEditsThenMoves),
                         [](const auto& test) { return std::string(test.param.name); });

// Found by the random runs (seed 1010): a deletion is no edit to look at
// after the move, also when the folder above it is renamed in the same
// batch.
TEST_F(TwoWaySyncTest, AFileDeletedThenItsFolderRenamedInOneBatchIsDeletedOnTheServer) {
  startWithSyncedTree();
  removeLocal("Docs/f/x.txt");
  fs::rename(local("Docs/f"), local("Docs/h"));
  sync();
  const auto server = serverTree("docs");
  EXPECT_EQ(server.count("h"), 1U);
  EXPECT_EQ(server.count("h/x.txt"), 0U);
  expectAgree(localTree("Docs"));
}

// Found by the random runs (seed 114947): a file removed and written again
// as it was (as a download replaces it), then its folder renamed, all in one
// batch, is no deletion. Taken for one, its row went along marked deleted,
// and the rename's walk sent the unchanged copy up over another member's
// edit made on the server meanwhile.
TEST_F(TwoWaySyncTest, AFileWrittenAgainThenItsFolderRenamedInOneBatchLetsTheServerEditIn) {
  startWithSyncedTree();
  const fs::path x = local("Docs/f/x.txt");
  const auto stamp = fs::last_write_time(x);
  removeLocal("Docs/f/x.txt");
  writeLocal("Docs/f/x.txt", "x in f");
  fs::last_write_time(x, stamp);
  fs::rename(local("Docs/f"), local("Docs/h"));
  putServerFile("docs/f/x.txt", "edited by another member");
  sync();
  const auto server = serverTree("docs");
  ASSERT_EQ(server.count("h/x.txt"), 1U);
  EXPECT_EQ(server.at("h/x.txt").filehash, sha1HexDigest("edited by another member"));
  EXPECT_EQ(readLocal("Docs/h/x.txt"), "edited by another member");
  expectAgree(server);
}

// Found by the random runs (seed 1130): an item renamed in its folder and
// then the folder renamed, before the watcher closed its batch. The rename's
// new half is gone by the time the batch is read, so it pairs with nothing;
// the old name must still leave the server, not stay on it in sync with no
// local item.
struct RenameThenFolderRename {
  const char* name;
  const char* item;  // below f, renamed there to "renamed"
  bool folder;
};

std::ostream& operator<<(std::ostream& out, const RenameThenFolderRename& c) {
  return out << c.name;
}

class RenameThenFolderRenameTest : public TwoWaySyncTest,
                                   public testing::WithParamInterface<RenameThenFolderRename> {};

TEST_P(RenameThenFolderRenameTest, TheServerEndsWithTheNewNamesOnly) {
  const RenameThenFolderRename& c = GetParam();
  startWithSyncedTree();
  if (c.folder) {
    addServerFolder(std::string("docs/f/") + c.item);
    sync();
  }
  fs::rename(local(std::string("Docs/f/") + c.item), local("Docs/f/renamed"));
  fs::rename(local("Docs/f"), local("Docs/h"));
  sync();
  const auto server = serverTree("docs");
  EXPECT_EQ(server.count("h/renamed"), 1U);
  EXPECT_EQ(server.count(std::string("h/") + c.item), 0U);
  EXPECT_EQ(server.count("f"), 0U);
  expectAgree(localTree("Docs"));
}

constexpr RenameThenFolderRename kRenamesThenFolderRenames[] = {
    {"AFile", "x.txt", false},
    {"AFolder", "sub", true},
};

INSTANTIATE_TEST_SUITE_P(InOneBatch, RenameThenFolderRenameTest,
                         testing::ValuesIn(kRenamesThenFolderRenames),
                         [](const auto& test) { return std::string(test.param.name); });

// Found by the random runs (seed 75315): a folder renamed here while the
// server moved the folder above it. The rename finds nothing at the old path;
// the feed then tells only of the move above, so the server's folder must
// still stand where the move took it. Let go at once and sent up as new,
// the renamed folder stood there beside the server's, what it held twice on
// both sides (seed 124028): the rename waits for the feed's word of the
// move, which takes it along, and goes out there.
TEST_F(TwoWaySyncTest, AFolderRenamedHereWhileTheServerMovedItsParentIsKeptOnBothSides) {
  startWithSyncedTree();
  addServerFolder("docs/f/s");
  sync();
  ASSERT_TRUE(fs::is_directory(local("Docs/f/s")));
  clock().advance(std::chrono::seconds(5));
  moveServer("docs/f", "docs/g");
  fs::rename(local("Docs/f/s"), local("Docs/f/t"));
  sync();
  const auto server = serverTree("docs");
  // The server's folder, with the name given here, inside the moved one.
  EXPECT_EQ(server.count("g/f/t"), 1U);
  EXPECT_EQ(server.count("g/f/s"), 0U);
  EXPECT_EQ(server.count("f"), 0U);
  expectAgree(localTree("Docs"));
}

// Another member moved x.txt out of f (or out of a folder in it) and
// deleted f, while the user renamed f to h (or moved it into g) here. The
// server has no f to rename or move, and the folder goes up as new; x.txt
// is the item the member moved, one file at their place on both sides,
// with the edit made here that reached the server first. Edited here
// since, it is a file of its own, which goes up in the folder.
struct MovedOutOfRenamed {
  const char* name;
  const char* from;  // x.txt's folder below the linked one
  const char* edit;  // written to x.txt here; "" for none
  bool sent;         // the edit went up before the member's move
  const char* to;    // where f went here: renamed, or moved into g
};

std::ostream& operator<<(std::ostream& out, const MovedOutOfRenamed& c) { return out << c.name; }

class MovedOutOfRenamedTest : public TwoWaySyncTest,
                              public testing::WithParamInterface<MovedOutOfRenamed> {};

TEST_P(MovedOutOfRenamedTest, TheMovedFileStandsOnceWhereTheServerPutIt) {
  const MovedOutOfRenamed& c = GetParam();
  const std::string from = c.from;
  const std::string x = "Docs/" + from + "/x.txt";
  startWithSyncedTree();
  if (from != "f") {
    addServerFolder("docs/" + from);
    moveServer("docs/f/x.txt", "docs/" + from);
    sync();
  }
  const bool edited = *c.edit != '\0';
  if (edited && c.sent) {
    // Sent, and the feed not read since: it tells of the new version only
    // where the member's move put it.
    writeLocal(x, c.edit);
    settle();
    ASSERT_TRUE(engine_->drain(clock()));
    ASSERT_EQ(serverTree("docs").at(from + "/x.txt").filehash, sha1HexDigest(c.edit));
  }
  clock().advance(std::chrono::seconds(5));
  moveServer("docs/" + from + "/x.txt", "docs");
  removeServer("docs/f");
  if (edited && !c.sent) writeLocal(x, c.edit);
  fs::rename(local("Docs/f"), local(std::string("Docs/") + c.to));
  sync();
  const auto server = serverTree("docs");
  const std::string kept = c.to + from.substr(1) + "/x.txt";
  const bool twoItems = edited && !c.sent;
  for (const auto& [relative, item] : server) {
    if (item.dir || relative.find('/') == std::string::npos) continue;
    EXPECT_TRUE(twoItems && relative == kept) << relative;
  }
  ASSERT_EQ(server.count("x.txt"), 1U);
  EXPECT_EQ(server.at("x.txt").filehash, sha1HexDigest(c.sent ? c.edit : "x in f"));
  if (twoItems) {
    ASSERT_EQ(server.count(kept), 1U);
    EXPECT_EQ(server.at(kept).filehash, sha1HexDigest(c.edit));
  }
  expectAgree(localTree("Docs"));
}

constexpr MovedOutOfRenamed kMovedOutOfRenamed[] = {
    {"Unchanged", "f", "", false, "h"},
    {"EditedHere", "f", "x edited here", false, "h"},
    {"EditSentFirst", "f", "x edited and sent", true, "h"},
    {"FromAFolderInIt", "f/s", "", false, "h"},
    {"MovedHere", "f", "", false, "g/f"},
};

INSTANTIATE_TEST_SUITE_P(ServerMovedOut, MovedOutOfRenamedTest,
                         testing::ValuesIn(kMovedOutOfRenamed),
                         [](const auto& test) { return std::string(test.param.name); });

// Found by the random runs (seed 41070): a file the user had moved out of
// a folder, whose edit here then won over another member's version coming
// down; before it went up (the account full), that member moved the file
// back into the folder, which the user then moved into another and deleted
// here. The file could not follow, and their move's entry passed for the
// echo of the user's own move: the edit, left behind, lost its row and
// never went up. It goes up where it stands, beside their file.
TEST_F(TwoWaySyncTest, AnEditLeftBehindByAServerMoveItCouldNotFollowGoesUpWhereItIs) {
  putServerFile("docs/d2/a b.txt", "first");
  addServerFolder("docs/d1");
  sync();
  fs::rename(local("Docs/d2/a b.txt"), local("Docs/a b.txt"));
  sync();
  ASSERT_EQ(serverTree("docs").count("a b.txt"), 1U);
  clock().advance(std::chrono::seconds(5));
  putServerFile("docs/a b.txt", "their edit");
  // Their version is told of; before it comes down the user edits the file.
  m_->startCanCompare();
  runComparePass();
  ASSERT_EQ(m_->syncdb().get_single_file("docs/a b.txt").nStatus, SyncStatus::kDownloadPending);
  writeLocal("Docs/a b.txt", "edited here");
  const fs::path edited = local("Docs/a b.txt");
  fs::last_write_time(edited, fs::last_write_time(edited) + std::chrono::seconds(5));
  settle();
  api_.fail("/2/file/create_file", FakeFault::errorCode(40321, 400, "space is full"));
  auto& store = TransPortDB::shareTransPortDB();
  ASSERT_TRUE(engine_->runUntil(clock(), [&] {
    return store.GetDownloadCountAll() == 0 &&
           isTransferFailed(store.Get_Upload(kMountId, "docs/a b.txt").nStatus);
  }));
  ASSERT_EQ(readLocal("Docs/a b.txt"), "edited here");
  moveServer("docs/a b.txt", "docs/d2");
  fs::rename(local("Docs/d2"), local("Docs/d1/d2"));
  fs::remove_all(local("Docs/d1"));
  settle();
  api_.clearFaults();
  clock().advance(std::chrono::seconds(601));
  sync();
  const auto server = serverTree("docs");
  ASSERT_EQ(server.count("a b.txt"), 1U);
  EXPECT_EQ(server.at("a b.txt").filehash, sha1HexDigest("edited here"));
  EXPECT_EQ(readLocal("Docs/a b.txt"), "edited here");
  const auto theirs = std::count_if(server.begin(), server.end(), [](const auto& entry) {
    return entry.second.filehash == sha1HexDigest("their edit");
  });
  EXPECT_EQ(theirs, 1);
  expectAgree(localTree("Docs"));
}

// --- A name another member took after deleting the item there -----------------
// Found by the random runs (seed 410366): another member renamed a synced
// file, deleted it, and made a file of their own at its new name before the
// client read the feed. The file here is the deleted item's: followed to
// the new name, it stood there waiting for their file to come down over
// it, and the user's edit of it in the meantime went up as a version of
// their file, whose content was left only in its old versions.

struct DeletedThenTaken {
  const char* name;
  const char* synced;   // below the linked folder
  const char* renamed;  // its new name on the server, in its folder; "" none
  const char* theirs;   // their new file, below the linked folder
  const char* respelledHere;  // the synced file's new letter case here; "" none
  bool editedBeforeTheFeed;   // else edited once the feed was read, if it still stands
};

std::ostream& operator<<(std::ostream& out, const DeletedThenTaken& c) { return out << c.name; }

class DeletedThenTakenTest : public TwoWaySyncTest,
                             public testing::WithParamInterface<DeletedThenTaken> {
 protected:
  // The case's story up to the last sync, the new file at the name made by
  // `by`; whether the user edited the deleted file's copy.
  bool runStory(const FakeMember& by);
};

bool DeletedThenTakenTest::runStory(const FakeMember& by) {
  const DeletedThenTaken& c = GetParam();
  const std::string synced = std::string("docs/") + c.synced;
  putServerFile(synced, "first");
  sync();
  clock().advance(std::chrono::seconds(5));
  std::string gone = synced;
  if (*c.renamed != '\0') {
    renameServer(synced, c.renamed);
    gone = getParent(synced) + "/" + c.renamed;
  }
  removeServer(gone);
  drive_->putFile(kMountId, std::string("docs/") + c.theirs, "theirs", by);
  if (*c.respelledHere != '\0') {
    fs::rename(local(std::string("Docs/") + c.synced),
               local(std::string("Docs/") + c.respelledHere));
  }
  // The user edits whatever copy of the deleted file stands here: before
  // the client reads the feed, or once it has, before their file comes down.
  bool edited = false;
  const auto editCopies = [&] {
    for (const auto& [relative, item] : localTree("Docs")) {
      if (item.filehash != sha1HexDigest("first")) continue;
      const fs::path at = local("Docs/" + relative);
      const auto stamp = fs::last_write_time(at);
      writeLocal("Docs/" + relative, "mine");
      fs::last_write_time(at, stamp + std::chrono::seconds(2));
      edited = true;
    }
  };
  if (c.editedBeforeTheFeed) editCopies();
  settle();
  m_->startCanCompare();
  runComparePass();
  if (!c.editedBeforeTheFeed) editCopies();
  sync();
  return edited;
}

TEST_P(DeletedThenTakenTest, AnEditOfTheDeletedFileNeverGoesUpOverTheirs) {
  const DeletedThenTaken& c = GetParam();
  const bool edited = runStory(FakeMember{99, "someone else"});
  const Tree server = serverTree("docs");
  ASSERT_EQ(server.count(c.theirs), 1U);
  EXPECT_EQ(server.at(c.theirs).filehash, sha1HexDigest("theirs"));
  EXPECT_EQ(readLocal(std::string("Docs/") + c.theirs), "theirs");
  const auto mine = std::count_if(server.begin(), server.end(), [](const auto& entry) {
    return entry.second.filehash == sha1HexDigest("mine");
  });
  EXPECT_EQ(mine, edited ? 1 : 0);
  expectAgree(localTree("Docs"));
}

// The new file is the user's own, made on another device: the client never
// removes the deleted file's copy from under it, so the watcher has no
// removal to read as the user deleting that file, and no deletion goes up.
TEST_P(DeletedThenTakenTest, OurOwnNewFileFromAnotherDeviceIsNeverDeleted) {
  const size_t deletions = callCount("/1/file/del");
  runStory(user_.member());
  EXPECT_EQ(callCount("/1/file/del"), deletions);
}

constexpr DeletedThenTaken kDeletedThenTaken[] = {
    {"RenamedFirst", "d.txt", "été.txt", "été.txt", "", false},
    {"RenamedFirstAsANewLetterCaseWasGivenHere", "d.txt", "été.txt", "été.txt", "D.txt", false},
    {"RenamedFirstOneFolderDeeper", "f/d.txt", "été.txt", "f/été.txt", "", false},
    {"RenamedFirstTakenInAnotherLetterCase", "d.txt", "e.txt", "E.txt", "", false},
    {"DeletedWhereItStood", "d.txt", "", "d.txt", "", false},
    {"EditedFirstRenamedFirst", "d.txt", "été.txt", "été.txt", "", true},
    {"EditedFirstOneFolderDeeper", "f/d.txt", "été.txt", "f/été.txt", "", true},
    {"EditedFirstTakenInAnotherLetterCase", "d.txt", "e.txt", "E.txt", "", true},
    {"EditedFirstDeletedWhereItStood", "d.txt", "", "d.txt", "", true},
};

INSTANTIATE_TEST_SUITE_P(AtTheName, DeletedThenTakenTest, testing::ValuesIn(kDeletedThenTaken),
                         [](const auto& test) { return std::string(test.param.name); });

// Found by the random runs (seeds 40088 and 40613, under load): an edit
// of a file another member had locked was refused while the lock held, and
// sent again once they let it go. The engine let go of the upload while
// its first piece was out; the running count now holds such a task until
// its body ends. Whether the body is still running when the test looks
// depends on how soon the engine's own cancel of the piece lands, so the
// test checks only that the dropped upload ends and both sides agree.
TEST_F(TwoWaySyncTest, AnUploadLetGoWhileItsPieceIsOutRunsUntilThePieceIsAnswered) {
  const auto hold = retryLockedEditWithItsCallHeld();
  ASSERT_FALSE(HasFailure());
  // The user deletes the file as its piece goes: the engine lets go of it.
  removeLocal("Docs/a.txt");
  settle();
  ASSERT_EQ(TransPortDB::shareTransPortDB().GetUploadCount(), 0);
  hold->release();
  ASSERT_TRUE(engine_->runUntil(clock(), [&] { return engine_->network().GetTransCount() == 0; }));
  sync();
  expectAgree(localTree("Docs"));
}

// Found by the random runs (seeds 510129 and 500413, under load): a page of
// the feed read just before a later upload of ours landed told of the
// earlier one. Taken for a newer version, it came down over the file here,
// which held the later edit, and the user's next edit went up over that:
// the later edit lived on only in the server's old versions. The server's
// item is read again instead, and the file keeps the content it holds.
TEST_F(TwoWaySyncTest, AnEarlierUploadOfOursToldAfterALaterOneLandedNeverComesBackDown) {
  for (const std::string path : {"d.txt", "f/d.txt"}) {
    SCOPED_TRACE(path);
    putServerFile("docs/" + path, "as it began");
    sync();
    writeLocal("Docs/" + path, "first edit");
    settle();
    ASSERT_TRUE(engine_->drain(clock()));
    RetCompare page = nextFeedPage();
    ASSERT_EQ(page.nStatusCode(), 200);
    ASSERT_TRUE(page.itemlist);
    writeLocal("Docs/" + path, "the second edit");
    settle();
    ASSERT_TRUE(engine_->drain(clock()));
    ASSERT_EQ(serverTree("docs").at(path).filehash, sha1HexDigest("the second edit"));

    // The page is taken in only now, as a busy client may.
    m_->receive_datas(*page.itemlist, nullptr, false);
    m_->commit();
    ASSERT_TRUE(engine_->drain(clock()));
    EXPECT_EQ(readLocal("Docs/" + path), "the second edit");
    sync();
    expectAgree(localTree("Docs"));
  }
}

// Another member's version renamed here: the feed tells of our rename with
// the entry as it stood, their content under their name as its last
// change. Read just before an edit of ours landed and taken in after, that
// content came down over the file as a newer server version, and the
// user's edit lived on only in the server's old versions.
TEST_F(TwoWaySyncTest, OurRenameToldAfterALaterEditOfOursLandedBringsNoOlderContentDown) {
  for (const std::string folder : {"", "f/"}) {
    SCOPED_TRACE(folder);
    putServerFile("docs/" + folder + "b.txt", "their version");
    sync();
    fs::rename(local("Docs/" + folder + "b.txt"), local("Docs/" + folder + "c.txt"));
    settle();
    ASSERT_TRUE(engine_->drain(clock()));
    ASSERT_TRUE(serverTree("docs").contains(folder + "c.txt"));
    RetCompare page = nextFeedPage();
    ASSERT_EQ(page.nStatusCode(), 200);
    ASSERT_TRUE(page.itemlist);
    writeLocal("Docs/" + folder + "c.txt", "");
    settle();
    ASSERT_TRUE(engine_->drain(clock()));
    ASSERT_EQ(serverTree("docs").at(folder + "c.txt").filehash, sha1HexDigest(""));

    m_->receive_datas(*page.itemlist, nullptr, false);
    m_->commit();
    ASSERT_TRUE(engine_->drain(clock()));
    EXPECT_EQ(readLocal("Docs/" + folder + "c.txt"), "");
    sync();
    expectAgree(localTree("Docs"));
  }
}

// The engine lets go of an upload whose creation is still being asked
// for: the call goes on to its answer, as nothing cancels it, and the
// upload counts as running until then, though its record is gone. Read as
// idle, the engine let a wait for it settle with the call still out.
TEST_F(TwoWaySyncTest, AnUploadLetGoWhileItsCreationIsAskedForRunsUntilTheAnswer) {
  const auto hold = retryLockedEditWithItsCallHeld(&api_, "/2/file/create_file");
  ASSERT_FALSE(HasFailure());
  removeLocal("Docs/a.txt");
  settle();
  ASSERT_EQ(TransPortDB::shareTransPortDB().GetUploadCount(), 0);
  EXPECT_EQ(engine_->network().GetTransCount(), 1);
  hold->release();
  ASSERT_TRUE(engine_->runUntil(clock(), [&] { return engine_->network().GetTransCount() == 0; }));
  sync();
  expectAgree(localTree("Docs"));
}

// While the piece of an upload is out, whoever waits for the engine to
// settle must see it still at work: read as idle, the wait ended with the
// piece unanswered and the edit not yet on the server. Nothing here lets go
// of the upload, so nothing cancels the held piece.
TEST_F(TwoWaySyncTest, ARetriedUploadCountsAsRunningWhileItsFirstPieceIsOut) {
  const auto hold = retryLockedEditWithItsCallHeld();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(engine_->network().GetTransCount(), 1);
  EXPECT_EQ(TransPortDB::shareTransPortDB().GetUploadCount(), 1);
  hold->release();
  ASSERT_TRUE(engine_->drain(clock()));
  sync();
  const Tree server = serverTree("docs");
  ASSERT_EQ(server.count("a.txt"), 1U);
  EXPECT_EQ(server.at("a.txt").filehash, sha1HexDigest(std::string(300000, 'e')));
  expectAgree(localTree("Docs"));
}

// Found by the random runs (seed 70964): another member renamed a file
// twice and moved it into a folder, passing through the name the user gave
// another file here. Taken for the item there, the user's file went up over
// it in the folder, and the item came back at the name it had left. Each
// keeps its own place and content, whether the user's rename reached the
// server first or the client ran only after both.
class PassedThroughNameTest : public TwoWaySyncTest, public testing::WithParamInterface<bool> {};

TEST_P(PassedThroughNameTest, TheServersItemGoesOnAndTheUsersFileStays) {
  const bool clientRan = GetParam();
  putServerFile("docs/b.txt", "the user's file");
  putServerFile("docs/e.txt", "their file");
  addServerFolder("docs/d3/d1");
  sync();
  ASSERT_EQ(readLocal("Docs/e.txt"), "their file");
  if (!clientRan) stopWatching("Docs");
  clock().advance(std::chrono::seconds(5));
  renameServer("docs/e.txt", "E.txt");
  renameServer("docs/E.txt", "d.txt");
  moveServer("docs/d.txt", "docs/d3/d1");
  fs::rename(local("Docs/b.txt"), local("Docs/d.txt"));
  if (clientRan) settle();
  // As the client finds its folders when it starts.
  m_->requestFullRescan();
  sync();
  const auto server = serverTree("docs");
  ASSERT_EQ(server.count("d3/d1/d.txt"), 1U);
  EXPECT_EQ(server.at("d3/d1/d.txt").filehash, sha1HexDigest("their file"));
  ASSERT_EQ(server.count("d.txt"), 1U);
  EXPECT_EQ(server.at("d.txt").filehash, sha1HexDigest("the user's file"));
  EXPECT_EQ(server.count("E.txt"), 0U);
  EXPECT_EQ(server.count("b.txt"), 0U);
  expectAgree(localTree("Docs"));
}

INSTANTIATE_TEST_SUITE_P(RenameHere, PassedThroughNameTest, testing::Bool(),
                         [](const auto& test) {
                           return std::string(test.param ? "SentFirst" : "WhileStopped");
                         });

// Found by the random runs (seed 400858): another member renamed a file in
// a folder and then deleted it (or renamed it on), while the user renamed
// the folder here and made a file of their own at the file's new name,
// which went up before the client read the member's changes. Their item's
// row could not follow the rename onto the user's file and stayed at the
// old name; the deletion, told by the folder's old path, never reached it:
// the old file stood here alone, in sync with nothing, for good. The
// user's file stays theirs, and the member's changes take effect.
struct RenamedAwayFromNewFile {
  const char* name;
  const char* folder;  // the file's folder below f ("" for f itself)
  bool newFirst;       // the user's file made before the folder rename
  const char* onTo;    // where the member renamed a.txt next; "" to delete it
  bool restart;        // the engine starts again before it reads the feed
  bool remade;         // the user then made a folder f again here
};

std::ostream& operator<<(std::ostream& out, const RenamedAwayFromNewFile& c) {
  return out << c.name;
}

class RenamedAwayFromNewFileTest : public TwoWaySyncTest,
                                   public testing::WithParamInterface<RenamedAwayFromNewFile> {};

TEST_P(RenamedAwayFromNewFileTest, TheirChangesTakeEffectAndTheUsersFileStays) {
  const RenamedAwayFromNewFile& c = GetParam();
  const std::string below = *c.folder == '\0' ? "" : std::string("/") + c.folder;
  putServerFile("docs/f" + below + "/c.txt", "their file");
  sync();
  ASSERT_EQ(readLocal("Docs/f" + below + "/c.txt"), "their file");
  clock().advance(std::chrono::seconds(5));
  renameServer("docs/f" + below + "/c.txt", "a.txt");
  if (*c.onTo == '\0') {
    removeServer("docs/f" + below + "/a.txt");
  } else {
    renameServer("docs/f" + below + "/a.txt", c.onTo);
  }
  if (c.newFirst) writeLocal("Docs/f" + below + "/a.txt", "made here");
  fs::rename(local("Docs/f"), local("Docs/h"));
  if (c.remade) {
    settle();
    makeLocalFolder("Docs/f");
  }
  if (!c.newFirst) writeLocal("Docs/h" + below + "/a.txt", "made here");
  // The folder's rename and the user's file reach the server first.
  settle();
  ASSERT_TRUE(engine_->drain(clock()));
  ASSERT_EQ(serverTree("docs").count("h" + below + "/a.txt"), 1U);
  if (c.restart) restart();
  sync();
  Tree expected = {{"h", {true, ""}},
                   {"h" + below + "/a.txt", {false, sha1HexDigest("made here")}}};
  if (!below.empty()) expected["h" + below] = {true, ""};
  if (c.remade) expected["f"] = {true, ""};
  if (*c.onTo != '\0') {
    expected["h" + below + "/" + c.onTo] = {false, sha1HexDigest("their file")};
  }
  expectAgree(expected);
}

constexpr RenamedAwayFromNewFile kRenamedAwayFromNewFile[] = {
    {"Deleted", "", false, "", false, false},
    {"DeletedInAFolderBelow", "s", false, "", false, false},
    {"DeletedTheFileMadeBeforeTheRename", "", true, "", false, false},
    {"DeletedAfterARestart", "", false, "", true, false},
    {"DeletedInAFolderBelowAfterARestart", "s", false, "", true, false},
    {"DeletedWithTheFolderMadeAgain", "", false, "", false, true},
    {"RenamedOn", "", false, "z.txt", false, false},
    {"RenamedOnInAFolderBelow", "s", false, "z.txt", false, false},
    {"RenamedOnAfterARestart", "", false, "z.txt", true, false},
};

INSTANTIATE_TEST_SUITE_P(FolderRenamedHere, RenamedAwayFromNewFileTest,
                         testing::ValuesIn(kRenamedAwayFromNewFile),
                         [](const auto& test) { return std::string(test.param.name); });

// A folder renamed here, the rename sent, and the engine started again
// before it read another member's rename of a file in the folder (or move
// of it out to another folder), told by the folder's old name: the engine
// no longer remembers its own rename, and only the file's identity leads to
// its row. Missed, the file came down at its new place beside the old one,
// which stood here alone in sync with nothing.
class MovedInFolderRenamedBeforeRestartTest : public TwoWaySyncTest,
                                              public testing::WithParamInterface<bool> {};

TEST_P(MovedInFolderRenamedBeforeRestartTest, TheServersMoveIsFollowed) {
  const bool out = GetParam();
  putServerFile("docs/f/c.txt", "their file");
  addServerFolder("docs/g");
  sync();
  clock().advance(std::chrono::seconds(5));
  if (out) {
    moveServer("docs/f/c.txt", "docs/g");
  } else {
    renameServer("docs/f/c.txt", "a.txt");
  }
  fs::rename(local("Docs/f"), local("Docs/h"));
  settle();
  ASSERT_TRUE(engine_->drain(clock()));
  ASSERT_EQ(serverTree("docs").count("h"), 1U);
  restart();
  sync();
  expectAgree({{"g", {true, ""}},
               {"h", {true, ""}},
               {out ? "g/c.txt" : "h/a.txt", {false, sha1HexDigest("their file")}}});
}

INSTANTIATE_TEST_SUITE_P(Restart, MovedInFolderRenamedBeforeRestartTest, testing::Bool(),
                         [](const auto& test) {
                           return std::string(test.param ? "MovedOut" : "RenamedInIt");
                         });

// --- Links and mount points -----------------------------------------------------

TEST_F(TwoWaySyncTest, ALinkToAFileGetsNoRowAndStaysLocal) {
  const Tree start = startWithSyncedTree();
  writeLocal("outside/target.txt", "t");
  fs::create_symlink(local("outside/target.txt"), local("Docs/link.txt"));
  m_->requestFullRescan();
  sync();
  EXPECT_EQ(status("docs/link.txt"), SyncStatus::kNotFound);
  EXPECT_EQ(serverTree("docs"), start);
}

TEST_F(TwoWaySyncTest, AFolderLinkToAnAncestorEndsTheScan) {
  startWithSyncedTree();
  writeLocal("outside/o.txt", "from a linked folder");
  fs::create_symlink(local("outside"), local("Docs/f/out"));
  fs::create_symlink(local("Docs"), local("Docs/f/loop"));
  fs::create_symlink(local("Docs/f"), local("Docs/f/out-loop"));
  // Inside the linked folder, back to the linked folder itself.
  fs::create_symlink(local("outside"), local("outside/again"));
  m_->requestFullRescan();
  sync();
  const Tree server = serverTree("docs");
  EXPECT_EQ(server.count("f/out/o.txt"), 1U);
  EXPECT_EQ(server.count("f/loop"), 0U);
  EXPECT_EQ(server.count("f/out-loop"), 0U);
  EXPECT_EQ(server.count("f/out/again"), 0U);
  EXPECT_EQ(status("docs/f/out/o.txt"), SyncStatus::kSynced);
  EXPECT_EQ(status("docs/f/loop"), SyncStatus::kNotFound);
}

TEST_F(TwoWaySyncTest, AnEmptyMountPointSendsNoDeletion) {
  const Tree start = startWithSyncedTree();
  // An unmounted disk: its files go without a single file event and leave
  // the empty mount point behind.
  center().stopWatch(path("Docs"), m_);
  for (const auto& entry : fs::directory_iterator(local("Docs"))) fs::remove_all(entry.path());
  m_->requestFullRescan();
  const size_t deletions = callCount("/1/file/del");
  sync();
  EXPECT_EQ(callCount("/1/file/del"), deletions);
  EXPECT_EQ(serverTree("docs"), start);
  EXPECT_EQ(status("docs/a.txt"), SyncStatus::kSynced);
}


// A second sync link, "lib/inner" at "Inner", inside a server folder.
class NestedLinkTwoWayTest : public TwoWaySyncTest {
 protected:
  void linkOthers() override {
    putServerFile("lib/inner/i.txt", "inside");
    linkFolder("lib/inner", "Inner");
  }
};

TEST_F(NestedLinkTwoWayTest, AServerDeletionOfAFolderHoldingALinkUnlinksIt) {
  sync();
  ASSERT_EQ(readLocal("Inner/i.txt"), "inside");
  ASSERT_EQ(center().handlerlist().size(), 2U);

  removeServer("lib");
  sync();
  const auto links = m_->linkfolder().getLinkNodes();
  ASSERT_EQ(links.size(), 1U);
  EXPECT_EQ(links[0].strWebPath, "docs");
  const auto stored = m_->syncdb().get_links();
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].strWebPath, "docs");
  ASSERT_EQ(center().handlerlist().size(), 1U);
  EXPECT_EQ(center().handlerlist()[0]->_srcPath(), path("Docs") + "/");
  for (const auto& [webpath, row] : storeRows()) {
    EXPECT_NE(webpath.rfind("lib", 0), 0U) << webpath << " " << row;
  }
}

}  // namespace
}  // namespace nb::test
