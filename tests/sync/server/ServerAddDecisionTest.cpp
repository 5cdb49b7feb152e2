#include <filesystem>

#include <gtest/gtest.h>

#include "api/session/UserData.h"
#include "stores/syncdb/CacheFolderItem.h"
#include "sync/centre/SyncStates.h"
#include "sync/server/CacheFetchLimit.h"
#include "sync/server/ServerDecisionWorld.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

enum class Local { Missing, Unchanged, Edited };
// Echo: the same content at the local copy's own time, as the server keeps
// a file this side sent.
enum class Server { Same, New, Echo };
enum class Transfer { None, Down, Up, Both };

class ServerAddDecisionTest : public test::ServerDecisionWorld {
 protected:
  void SetUp() override {
    ServerDecisionWorld::SetUp();
    linkFolder("back", "Back", 1);
    startLinked();
  }

  Transfer queued(const std::string& path) {
    const bool down = download(path).nIndex != 0;
    const bool up = upload(path).nIndex != 0;
    if (down && up) return Transfer::Both;
    return down ? Transfer::Down : up ? Transfer::Up : Transfer::None;
  }
};

TEST_F(ServerAddDecisionTest, DecisionTable) {
  struct Case {
    const char* name;
    const char* root;  // "docs" two-way, "back" backup
    int64_t rowStatus;  // -1: no row yet
    Local local;
    Server server;
    bool overwrite;
    int64_t status;
    Transfer transfer;
    bool skipped = false;
    bool uploadWaiting = false;  // the row's upload queued before the entry
    bool downloadWaiting = false;  // a download of the path queued before the entry
  };
  const Case cases[] = {
      {"new, nothing local", "docs", -1, Local::Missing, Server::New, false, 2, Transfer::Down},
      {"new, same copy local", "docs", -1, Local::Unchanged, Server::Same, false, 3, Transfer::None},
      {"new, same copy local at its own time", "docs", -1, Local::Unchanged, Server::Echo, false,
       3, Transfer::None},
      {"new, other copy local wins", "docs", -1, Local::Edited, Server::New, false, 1, Transfer::Up},
      {"new, other copy wins over a queued download", "docs", -1, Local::Edited, Server::New,
       false, 1, Transfer::Up, false, false, true},
      {"new, other copy, overwrite", "docs", -1, Local::Edited, Server::New, true, 2, Transfer::Down},
      {"new in backup", "back", -1, Local::Missing, Server::New, false, 4, Transfer::None},
      {"synced, server edit", "docs", 3, Local::Unchanged, Server::New, false, 2, Transfer::Down},
      {"synced, unchanged", "docs", 3, Local::Unchanged, Server::Same, false, 3, Transfer::None},
      {"synced, both edited", "docs", 3, Local::Edited, Server::New, false, 1, Transfer::Up},
      {"both edited, overwrite", "docs", 3, Local::Edited, Server::New, true, 2, Transfer::Down},
      {"upload pending, server edit", "docs", 1, Local::Unchanged, Server::New, false, 1,
       Transfer::Up, false, true},
      {"upload pending, overwrite", "docs", 1, Local::Unchanged, Server::New, true, 2,
       Transfer::Down, false, true},
      {"re-upload, both edited", "docs", 8, Local::Edited, Server::New, false, 8, Transfer::None},
      {"gone here, server edit", "docs", 3, Local::Missing, Server::New, false, 2, Transfer::Down},
      {"gone here, server same", "docs", 3, Local::Missing, Server::Same, false, 3, Transfer::None},
      // Renamed or deleted here with the event still on its way: the edit
      // waiting to go up keeps its row and its upload, as it does with its
      // file in place; the event's handler takes them along or away.
      {"upload pending, gone here, server edit", "docs", 1, Local::Missing, Server::New, false, 1,
       Transfer::Up},
      {"re-upload, gone here, server edit", "docs", 8, Local::Missing, Server::New, false, 8,
       Transfer::None},
      {"reset mark, gone here", "docs", 9, Local::Missing, Server::Same, false, 2, Transfer::Down},
      {"removed on the server, back", "docs", 6, Local::Missing, Server::Same, false, 2,
       Transfer::Down},
      {"backup, both edited", "back", 3, Local::Edited, Server::New, false, 4, Transfer::None},
      {"backup, gone here", "back", 3, Local::Missing, Server::New, false, 4, Transfer::None},
      {"deleted here, same content", "docs", 7, Local::Missing, Server::Same, false, 7,
       Transfer::None, true},
      {"deleted here, new content", "docs", 7, Local::Missing, Server::New, false, 2,
       Transfer::Down},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "case" + std::to_string(n++) + ".txt";
    const std::string path = std::string(c.root) + "/" + name;
    const std::string relative = (std::string(c.root) == "docs" ? "Docs/" : "Back/") + name;
    if (c.rowStatus != -1) storeRow(path, "old", c.rowStatus);
    if (c.local == Local::Unchanged) writeLocalAt(relative, "old", kLocalTime);
    if (c.local == Local::Edited) writeLocalAt(relative, "edited!", kLocalTime + 50);
    if (c.overwrite) m().overwrite().addNode(path);
    if (c.uploadWaiting) {
      ASSERT_TRUE(m().Add_Upload(rowOf(path), local(relative).string(), true, path));
    }
    if (c.downloadWaiting) {
      SyncFileItem earlier;
      earlier.strWebPath = path;
      earlier.strFileHash = std::string(40, 'e');
      earlier.ullFileSize = 5;
      m().ADD_Download(earlier, local(relative).string(), true, 0);
    }
    // A server entry that did not change keeps the time the row recorded.
    const bool unchanged =
        (c.server == Server::Same && c.rowStatus != -1) || c.server == Server::Echo;
    const CompareItem item = entry(path, c.server == Server::New ? "new content" : "old",
                                   unchanged ? kLocalTime : kServerTime);

    const auto answer = m().receive_add(item, nullptr, true, false);

    EXPECT_EQ(answer.has_value(), !c.skipped);
    EXPECT_EQ(rowOf(path).nStatus, c.status);
    EXPECT_EQ(queued(path), c.transfer);
    if (c.transfer == Transfer::Down) {
      EXPECT_EQ(download(path).strFullpath, local(relative).string());
    }
    // Nothing the user wrote is touched by the decision itself.
    if (c.local == Local::Edited) {
      EXPECT_EQ(readLocal(relative), "edited!");
    }
  }
}

// An edit here that never reached the server (refused while another
// member's lock held the file) leaves the row the edit's hash, or none
// before its upload read the file; the file is then deleted here. An entry
// that brings no new content (the lock let go) must leave the deletion to
// the commit; one the server changed since still wins over it. Our own
// rename gave the item a server time the row never took (the feed tells of
// a move with the entry as it was before): a lock set since is still no new
// content.
TEST_F(ServerAddDecisionTest, DeletionOfAnEditNeverSentWaitsForTheCommit) {
  const int64_t me = UserData::shareUserData().userID();
  struct Case {
    const char* name;
    const char* rowHash;  // "" : none yet
    const char* bytes;  // the server's content
    bool newTime;       // a server time the row never took
    const char* identity;  // "" : the row's own item
    bool skipped;
    bool lastChangedByUs = false;  // else by the member who edited or locked it
  };
  const std::string edit = sha1HexDigest("edited here");
  const Case cases[] = {
      {"lock let go", "", "old", false, "", true},
      {"lock let go, the edit read by its upload", edit.c_str(), "old", false, "", true},
      {"edited on the server", "", "new content", true, "", false},
      {"edited on the server, the edit read", edit.c_str(), "new content", true, "", false},
      {"another item at the path", "", "old", false, "id-other", false},
      {"locked after our rename", "", "old", true, "", true, true},
      {"locked after our rename, the edit read", edit.c_str(), "old", true, "", true, true},
      {"another item at the path, made by us", "", "old", true, "id-other", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "docs/unsent" + std::to_string(n++) + ".txt";
    storeRow(path, "old", SyncStatus::kDeletedLocally);
    m().syncdb().update_filehashandfilesize(path, c.rowHash, 11);
    m().syncdb().update_lock(path, 1, me + 1);
    CompareItem item = entry(path, c.bytes, c.newTime ? kServerTime : kServerTime - 100);
    if (*c.identity != '\0') item.strHash = c.identity;
    item.nLastMemberID = c.lastChangedByUs ? me : me + 1;

    const auto answer = m().receive_add(item, nullptr, true, false);

    EXPECT_EQ(answer.has_value(), !c.skipped);
    EXPECT_EQ(rowOf(path).nStatus,
              c.skipped ? SyncStatus::kDeletedLocally : SyncStatus::kDownloadPending);
    EXPECT_EQ(download(path).nIndex != 0, !c.skipped);
    EXPECT_EQ(rowOf(path).nLock, 0);
  }
}

TEST_F(ServerAddDecisionTest, CacheModeFetchesOnlyUpToTheLimit) {
  const fs::path content = home() / "content";
  m().cachefolder().addNode(CacheFolderItem{"cached", content.string()});
  CompareItem small = entry("cached/small.bin", "small");
  CompareItem big = entry("cached/big.bin", "big");
  big.ullFileSize = kCacheFetchLimit + 1;
  CompareItem edge = entry("cached/edge.bin", "edge");
  edge.ullFileSize = kCacheFetchLimit;

  for (const auto* item : {&small, &big, &edge}) m().receive_add(*item, nullptr, true, false);

  EXPECT_EQ(rowOf("cached/small.bin").nStatus, SyncStatus::kDownloadPending);
  EXPECT_EQ(download("cached/small.bin").strFullpath,
            (content / small.strFileHash.substr(0, 2) / small.strFileHash).string());
  // The cache keeps only smaller files: one of the limit's size stays there.
  EXPECT_EQ(rowOf("cached/edge.bin").nStatus, SyncStatus::kSynced);
  EXPECT_EQ(download("cached/edge.bin").nIndex, 0);
  EXPECT_EQ(rowOf("cached/big.bin").nStatus, SyncStatus::kSynced);
  EXPECT_EQ(download("cached/big.bin").nIndex, 0);
}

TEST_F(ServerAddDecisionTest, RenameEchoIsSkippedOnlyWhileFresh) {
  m().lastRename().addNode("docs/renamed.txt");
  EXPECT_FALSE(m().receive_add(entry("docs/renamed.txt", "x"), nullptr, true, false));
  EXPECT_EQ(rowOf("docs/renamed.txt").nStatus, SyncStatus::kNotFound);

  clock().advance(std::chrono::seconds(61));
  EXPECT_TRUE(m().receive_add(entry("docs/renamed.txt", "x"), nullptr, true, false));
  EXPECT_EQ(rowOf("docs/renamed.txt").nStatus, SyncStatus::kDownloadPending);
  bool timeout = false;
  EXPECT_FALSE(m().lastRename().checkNode("docs/renamed.txt", timeout));
}

// Found by the random runs: the old name of a fresh local rename was a
// filter for everything, so another member's new item there never got a
// row nor a download. Only the renamed item itself is its echo.
TEST_F(ServerAddDecisionTest, OnlyTheRenamedItemIsTakenForTheRenameEcho) {
  struct Case {
    const char* name;
    const char* renamedFrom;  // the rename this client made
    const char* renamedTo;
    const char* entryPath;    // the server entry that arrives
    const char* bytes;
    bool sameItem;            // the entry has the identity of the renamed item
    bool rowIdentity;         // the renamed item's row knows its identity
    bool skipped;
    // The file's letter-case rename to the entry's spelling, made here
    // before the folder's.
    const char* caseRenamedFrom = nullptr;
  };
  const Case cases[] = {
      {"echo of a file rename", "docs/a.txt", "docs/b.txt", "docs/a.txt", "moved", true, true, true},
      {"new file at the old name", "docs/c.txt", "docs/d.txt", "docs/c.txt", "new", false, true,
       false},
      {"same content, another item", "docs/e.txt", "docs/f.txt", "docs/e.txt", "moved", false,
       true, false},
      {"echo inside a renamed folder", "docs/f1", "docs/f2", "docs/f1/x.txt", "moved", true, true,
       true},
      {"new file in the old folder", "docs/f3", "docs/f4", "docs/f3/y.txt", "new", false, true,
       false},
      {"no identity, same content", "docs/g.txt", "docs/h.txt", "docs/g.txt", "moved", true,
       false, true},
      {"no identity, other content", "docs/i.txt", "docs/j.txt", "docs/i.txt", "new", false,
       false, false},
      {"echo inside a renamed folder, letter case changed first", "docs/f5", "docs/f6",
       "docs/f5/Z.txt", "moved", true, true, true, "docs/f5/z.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = c.renamedFrom;
    const std::string to = c.renamedTo;
    const std::string entryPath = c.entryPath;
    const std::string movedPath = to + entryPath.substr(from.size());
    if (movedPath != to) storeFolderRow(to, SyncStatus::kSynced);
    SyncFileItem moved = storeRow(movedPath, "moved", SyncStatus::kSynced);
    if (!c.rowIdentity) {
      moved.strUuidHash.clear();
      m().syncdb().update_file(moved);
    }
    if (c.caseRenamedFrom != nullptr) m().lastRename().addNode(c.caseRenamedFrom, entryPath);
    m().lastRename().addNode(from, to);
    CompareItem item = entry(entryPath, c.bytes);
    item.strHash = c.sameItem ? "id-" + movedPath : "id-other-" + entryPath;
    if (!c.rowIdentity && !c.sameItem) item.strHash.clear();

    const bool applied = m().receive_add(item, nullptr, true, false).has_value();
    EXPECT_EQ(applied, !c.skipped);
    EXPECT_EQ(rowOf(entryPath).nStatus,
              c.skipped ? SyncStatus::kNotFound : SyncStatus::kDownloadPending);
    EXPECT_EQ(download(entryPath).nIndex != 0, !c.skipped);
    // The rename's own row is left as it was.
    EXPECT_EQ(rowOf(movedPath).nStatus, SyncStatus::kSynced);
  }
}

// Found by the random runs (seed 48101): a folder moved here, then moved
// back to its old name by another member while its row stood at the new
// one. The entry at the old name was taken for the echo of our move and
// skipped, so the folder's row kept the mark of a row made only to hold an
// entry: the folder never came down, and its row never read in sync.
TEST_F(ServerAddDecisionTest, AFolderAtTheOldNameOfOurMoveIsTheEchoOnlyWhileTheMoveStands) {
  struct Case {
    const char* name;
    const char* from;      // our move
    const char* to;
    const char* rowPath;   // the folder's row the entry meets
    int64_t rowStatus;
    bool skipped;
  };
  const Case cases[] = {
      {"moved back by another member", "docs/m1", "docs/p/m1", "docs/m1",
       SyncStatus::kServerOnly, false},
      {"echo of a letter-case rename", "docs/c1", "docs/C1", "docs/C1", SyncStatus::kSynced,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncFileItem row = storeFolderRow(c.rowPath, c.rowStatus);
    row.strUuidHash = std::string("id-") + c.from;
    m().syncdb().update_file(row);
    m().lastRename().addNode(c.from, c.to);
    CompareItem item = folderEntry(c.from);

    const bool applied = m().receive_add(item, nullptr, true, true).has_value();

    EXPECT_EQ(applied, !c.skipped);
    const int64_t status = rowOf(c.from).nStatus;
    if (c.skipped) {
      EXPECT_EQ(status, c.rowStatus);
    } else {
      EXPECT_NE(status, SyncStatus::kServerOnly);
      EXPECT_NE(status, SyncStatus::kNotFound);
    }
  }
}

// Found by the random runs (seed 49689): a folder renamed here and then
// moved on, while another member made a folder at its old name. The feed's
// word of a file our upload had put into the folder before the move made a
// row at the rename's new name only to hold it, a row that knows no
// identity, and the other member's folder was taken for the echo of our
// rename: it never came down and never got a row. The renamed folder's own
// row still tells nothing by its identity, and the entry stays its echo,
// unless the rename knew the folder's identity then (seed 54454: another
// member's copy of a folder, made at the old name, was taken for the echo;
// the folder never got its row, and the one a file inside it made kept the
// mark of a row kept on the server only).
TEST_F(ServerAddDecisionTest, AFolderAtTheOldNameOfOurRenameIsNoEchoOfARowMadeForAnEntry) {
  struct Case {
    const char* name;
    const char* from;  // our rename
    const char* to;
    int64_t rowStatus;  // of the identity-less folder row at the new name
    const char* renamedIdentity;  // what the rename knew of the folder
    bool skipped;
  };
  const Case cases[] = {
      {"a row made to hold an entry", "docs/d1", "docs/d2", SyncStatus::kServerOnly, "", false},
      {"the renamed folder's row", "docs/e1", "docs/e2", SyncStatus::kSynced, "", true},
      {"another folder where the renamed one was", "docs/g1", "docs/g2", SyncStatus::kSynced,
       "id-ours-docs/g1", false},
      {"the renamed folder itself", "docs/h1", "docs/h2", SyncStatus::kSynced,
       "id-theirs-docs/h1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storeFolderRow(c.to, c.rowStatus);
    m().lastRename().addNode(c.from, c.to, c.renamedIdentity);
    CompareItem item = folderEntry(c.from);
    item.strHash = std::string("id-theirs-") + c.from;

    const bool applied = m().receive_add(item, nullptr, true, false).has_value();

    EXPECT_EQ(applied, !c.skipped);
    EXPECT_EQ(rowOf(c.from).nStatus,
              c.skipped ? SyncStatus::kNotFound : SyncStatus::kDownloadPending);
    EXPECT_EQ(download(c.from).nIndex != 0, !c.skipped);
    EXPECT_EQ(rowOf(c.to).nStatus, c.rowStatus);
  }
}

// Our rename of a folder, with the feed's word of it told before or after
// an entry another member made at the old name.
struct RenameToldCase {
  const char* name;
  const char* from;  // our rename
  const char* to;
  bool echoFirst;  // the feed tells the rename before the other entry
};
constexpr RenameToldCase kRenameTold[] = {
    {"told before the rename", "docs/a1", "docs/a2", false},
    {"told after the rename", "docs/b1", "docs/b2", true},
};

// Found by the random runs (seed 63020): a folder renamed here whose row
// a re-read had made again, so neither it nor the rename knew the folder's
// identity; another member then copied a folder to the old name. Taken for
// the echo of our rename by kind, the copy never got its row, and the file
// in it came down into the renamed folder instead, where the server never
// had it. Told after the feed's word of the rename itself, an entry at the
// old name came after the rename.
TEST_F(ServerAddDecisionTest, AFolderToldAfterOurRenamesOwnWordIsNoEchoOfIt) {
  for (const RenameToldCase& c : kRenameTold) {
    SCOPED_TRACE(c.name);
    const std::string from = c.from;
    const std::string to = c.to;
    storeFolderRow(to, SyncStatus::kSynced);
    fs::create_directories(local("Docs/" + fs::path(to).filename().string()));
    m().lastRename().addNode(from, to);
    CompareItem echo = folderEntry(from);
    echo.nCmd = FeedCmd::kDelete;
    echo.strWebPathTo = to;
    CompareItem folder = folderEntry(from);
    folder.strHash = "id-theirs-" + from;
    const CompareItem file = entry(from + "/c.txt", "theirs");
    const std::vector<CompareItem> page =
        c.echoFirst ? std::vector{echo, folder, file} : std::vector{folder, echo, file};

    ASSERT_TRUE(m().receive_datas(page, nullptr, false));

    if (c.echoFirst) {
      EXPECT_EQ(rowOf(from).nStatus, SyncStatus::kDownloadPending);
      EXPECT_EQ(rowOf(from + "/c.txt").nStatus, SyncStatus::kDownloadPending);
      EXPECT_NE(download(from + "/c.txt").nIndex, 0);
      EXPECT_EQ(rowOf(to + "/c.txt").nStatus, SyncStatus::kNotFound);
    } else {
      EXPECT_EQ(rowOf(from).nStatus, SyncStatus::kNotFound);
    }
    EXPECT_EQ(rowOf(to).nStatus, SyncStatus::kSynced);
  }
}

// Found by the random runs (seed 141218): a folder renamed here while the
// file in it had never gone up (the account was full), so its row knew no
// identity; another member then copied that very file into a folder made at
// the old name. Taken for the echo of our rename by its content, their copy
// never got a row nor a download, and the folder stood empty here. Told
// after the feed's word of the rename, a file below the old name came
// after the rename, as a folder there does.
TEST_F(ServerAddDecisionTest, AFileToldBelowTheOldNameAfterOurRenamesOwnWordIsNoEchoOfIt) {
  for (const RenameToldCase& c : kRenameTold) {
    SCOPED_TRACE(c.name);
    const std::string from = c.from;
    const std::string to = c.to;
    const std::string folderHere = "Docs/" + fs::path(to).filename().string();
    storeFolderRow(to, SyncStatus::kSynced);
    fs::create_directories(local(folderHere));
    writeLocalAt(folderHere + "/d.txt", "same", kLocalTime);
    SyncFileItem refused = storeRow(to + "/d.txt", "same", SyncStatus::kUploadPending);
    refused.strUuidHash.clear();
    m().syncdb().update_file(refused);
    m().lastRename().addNode(from, to, "id-ours-" + from);
    CompareItem echo = folderEntry(from);
    echo.nCmd = FeedCmd::kDelete;
    echo.strWebPathTo = to;
    CompareItem folder = folderEntry(from);
    folder.strHash = "id-theirs-" + from;
    const CompareItem copy = entry(from + "/d.txt", "same");
    const std::vector<CompareItem> page =
        c.echoFirst ? std::vector{echo, folder, copy} : std::vector{folder, copy, echo};

    ASSERT_TRUE(m().receive_datas(page, nullptr, false));

    if (c.echoFirst) {
      EXPECT_EQ(rowOf(from + "/d.txt").nStatus, SyncStatus::kDownloadPending);
      EXPECT_NE(download(from + "/d.txt").nIndex, 0);
    } else {
      EXPECT_EQ(rowOf(from + "/d.txt").nStatus, SyncStatus::kNotFound);
      EXPECT_EQ(download(from + "/d.txt").nIndex, 0);
    }
    EXPECT_EQ(rowOf(to + "/d.txt").nStatus, SyncStatus::kUploadPending);
    EXPECT_TRUE(rowOf(to + "/d.txt").strUuidHash.empty());
  }
}

// Found by the random runs (seed 62654): a file went up here, the answer to
// its upload lost, and was renamed here (a to d) while its edit since still
// waited; another member then moved the server's file on (d to n), so the
// edit went up at d as a new item. The page then told the upload at a, our
// rename, their move and our new d. The row at d no longer had the renamed
// item's identity, so its word at a was taken for a new item there: it came
// down at a, where the server no longer had it, and never settled. It is
// the renamed item, which the page's later entries bring to n.
TEST_F(ServerAddDecisionTest, TheRenamedItemToldAtItsOldNameFollowsTheMovesThatCarryItOn) {
  writeLocalAt("Docs/d.txt", "ours", kLocalTime);
  SyncFileItem ours = storeRow("docs/d.txt", "ours", SyncStatus::kSynced);
  ours.strUuidHash = "id-ours";
  m().syncdb().update_file(ours);
  m().lastRename().addNode("docs/a.txt", "docs/d.txt", "id-first");
  CompareItem sent = entry("docs/a.txt", "first");
  sent.strHash = "id-first";
  CompareItem echo = sent;
  echo.nCmd = FeedCmd::kDelete;
  echo.strWebPathTo = "docs/d.txt";
  CompareItem theirs = echo;
  theirs.strWebPath = "docs/d.txt";
  theirs.strWebPathTo = "docs/n.txt";
  CompareItem again = entry("docs/d.txt", "ours");
  again.strHash = "id-ours";

  ASSERT_TRUE(m().receive_datas({sent, echo, theirs, again}, nullptr, false));

  EXPECT_EQ(rowOf("docs/a.txt").nStatus, SyncStatus::kNotFound);
  EXPECT_EQ(download("docs/a.txt").nIndex, 0);
  const SyncFileItem here = rowOf("docs/d.txt");
  EXPECT_EQ(here.strUuidHash, "id-ours");
  EXPECT_EQ(here.strFileHash, sha1HexDigest("ours"));
  EXPECT_EQ(readLocal("Docs/d.txt"), "ours");
  const SyncFileItem moved = rowOf("docs/n.txt");
  EXPECT_EQ(moved.strUuidHash, "id-first");
  EXPECT_EQ(moved.nStatus, SyncStatus::kDownloadPending);
  EXPECT_EQ(download("docs/n.txt").strFilehash, sha1HexDigest("first"));
}

// Found by the random runs (seed 62654, under load): an edit went up at a,
// renamed here to d meanwhile (the rename waiting for the upload), while the
// server's file moved on to n; the finish landed after that move, so the
// server made a new file of our edit at a. The page told the move first:
// the row went along to n, to send the edit on from there and then to d.
// Our own file at a was then taken for a new item and came down where the
// user had no file any more: the edit stood twice on both sides. Another
// member's file at the freed name, or ours with content the moved item does
// not hold, still comes down.
TEST_F(ServerAddDecisionTest, OurUploadsFileLeftAtTheNameItsItemMovedFromGoes) {
  const int64_t me = UserData::shareUserData().userID();
  struct Case {
    const char* name;
    int64_t madeBy;
    const char* content;  // of the file made at a
    bool running;         // the upload still out when the move is told
    bool goes;
  };
  const Case cases[] = {
      {"our edit, its upload out", me, "ours", true, true},
      {"our edit, no upload out", me, "ours", false, false},
      {"another member's file", 99, "ours", true, false},
      {"other content of ours", me, "other", true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = std::to_string(++n);
    const std::string a = "a" + at + ".txt";
    const std::string d = "d" + at + ".txt";
    const std::string moved = "docs/n" + at + ".txt";
    putServerFile("docs/" + a, c.content);
    SyncFileItem sending = storeRow("docs/" + a, "ours", SyncStatus::kUploadPending);
    sending.strUuidHash = "id-first";
    m().syncdb().update_file(sending);
    writeLocalAt("Docs/" + d, "ours", kLocalTime);
    {
      std::lock_guard lock(m());
      m().eventrename(local("Docs/" + a).string(), local("Docs/" + d).string(), true);
    }
    ASSERT_EQ(rowOf("docs/" + a).nStatus, SyncStatus::kUploadPending);
    network().setUploadsRunning(c.running ? std::vector<std::string>{"docs/" + a}
                                          : std::vector<std::string>{});
    CompareItem move = entry("docs/" + a, "first");
    move.strHash = "id-first";
    move.nCmd = FeedCmd::kDelete;
    move.strWebPathTo = moved;
    CompareItem made = entry("docs/" + a, c.content);
    made.strHash = "id-made" + at;
    made.nLastMemberID = c.madeBy;

    ASSERT_TRUE(m().receive_datas({move, made}, nullptr, false));

    const SyncFileItem followed = rowOf(moved);
    EXPECT_EQ(followed.strUuidHash, "id-first");
    EXPECT_EQ(followed.nStatus, SyncStatus::kUploadPending);
    EXPECT_EQ(rowOf("docs/" + a).nStatus,
              c.goes ? SyncStatus::kDeletedLocally : SyncStatus::kDownloadPending);
    EXPECT_EQ(download("docs/" + a).nIndex != 0, !c.goes);
    m().commit();
    EXPECT_EQ(serverTree("docs").count(a), c.goes ? 0U : 1U);
    EXPECT_FALSE(localExists("Docs/" + a));
    EXPECT_EQ(readLocal("Docs/" + d), "ours");
  }
}

TEST_F(ServerAddDecisionTest, ServerLockDecidesWhetherTheLocalFileIsWritable) {
  const int64_t me = UserData::shareUserData().userID();
  struct Case {
    const char* name;
    int64_t lock;
    int64_t holder;
    bool readOnly;
  };
  const Case cases[] = {{"locked by another", 1, me + 1, true},
                        {"locked by me", 1, me, false},
                        {"unlocked", 0, 0, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "locked" + std::to_string(n++) + ".txt";
    storeRow("docs/" + name, "old", SyncStatus::kSynced);
    m().syncdb().update_lock("docs/" + name, c.lock == 0 ? 1 : 0, 0);
    writeLocalAt("Docs/" + name, "old", kLocalTime);
    CompareItem item = entry("docs/" + name, "old", kLocalTime);
    item.nLock = c.lock;
    item.nLockMemberID = c.holder;
    m().receive_add(item, nullptr, true, false);
    const auto perms = fs::status(local("Docs/" + name)).permissions();
    EXPECT_EQ((perms & fs::perms::owner_write) == fs::perms::none, c.readOnly);
  }
  // A lock never changes a folder's mode, locked or unlocked: without its
  // search bits nothing below it could be opened.
  storeFolderRow("docs/sub", SyncStatus::kSynced);
  makeLocalFolder("Docs/sub");
  fs::permissions(local("Docs/sub"), fs::perms(0750));
  for (const int64_t lock : {1, 0}) {
    SCOPED_TRACE(lock);
    m().syncdb().update_lock("docs/sub", 1 - lock, 0);
    CompareItem folder = folderEntry("docs/sub");
    folder.nLock = lock;
    folder.nLockMemberID = me + 1;
    m().receive_add(folder, nullptr, true, false);
    EXPECT_EQ(fs::status(local("Docs/sub")).permissions(), fs::perms(0750));
  }
  // An unlock gives the owner writing and nobody else anything.
  storeRow("docs/private.txt", "old", SyncStatus::kSynced);
  m().syncdb().update_lock("docs/private.txt", 1, me + 1);
  writeLocalAt("Docs/private.txt", "old", kLocalTime);
  fs::permissions(local("Docs/private.txt"), fs::perms(0400));
  m().receive_add(entry("docs/private.txt", "old", kLocalTime), nullptr, true, false);
  EXPECT_EQ(fs::status(local("Docs/private.txt")).permissions(), fs::perms(0600));
}

// A link here to a file elsewhere (a key, say) or to nothing meets a server
// item of its name: it is neither sent up in the item's place nor replaced.
TEST_F(ServerAddDecisionTest, ALinkToAFileIsNeitherSentNorReplaced) {
  writeLocal("Outside/key", "private key");
  fs::create_symlink(local("Outside/key"), local("Docs/key"));
  fs::create_symlink(local("Outside/none"), local("Docs/dangling"));
  storeRow("docs/known", "old", SyncStatus::kSynced);
  fs::create_symlink(local("Outside/key"), local("Docs/known"));
  for (const char* path : {"docs/key", "docs/dangling", "docs/known"}) {
    SCOPED_TRACE(path);
    m().receive_add(entry(path, "server's"), nullptr, true, false);
    EXPECT_EQ(upload(path).nIndex, 0);
    EXPECT_EQ(download(path).nIndex, 0);
    EXPECT_EQ(rowOf(path).nStatus, SyncStatus::kServerOnly);
  }
  EXPECT_TRUE(fs::is_symlink(local("Docs/key")));
  EXPECT_EQ(readLocal("Outside/key"), "private key");
}

TEST_F(ServerAddDecisionTest, FolderTakesTheLocalFolderAndMismatchedKindsAreSkipped) {
  makeLocalFolder("Docs/new");
  EXPECT_TRUE(m().receive_add(folderEntry("docs/new"), nullptr, true, false));
  EXPECT_EQ(rowOf("docs/new").nStatus, SyncStatus::kSynced);

  storeRow("docs/kind", "old", SyncStatus::kSynced);
  EXPECT_FALSE(m().receive_add(folderEntry("docs/kind"), nullptr, true, false));
  EXPECT_FALSE(rowOf("docs/kind").bDir);
  EXPECT_EQ(rowOf("docs/kind").nStatus, SyncStatus::kSynced);
}

TEST_F(ServerAddDecisionTest, ViewsOfTheParentFolderAreCollectedOnce) {
  const auto window = app().addWindow(kMountId, "docs");
  SyncManager::ViewList views;
  m().receive_add(entry("docs/a.txt", "a"), &views, true, false);
  m().receive_add(entry("docs/b.txt", "b"), &views, true, false);
  ASSERT_EQ(views.size(), 1U);
  EXPECT_EQ(views.front(), window);
}

}  // namespace
}  // namespace nb
