#include "sync/links/CaseTwins.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/FolderNameIndex.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "sync/links/LinkFolder.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// A linked local folder on the real (case-sensitive) file system whose rows
// may be spelled unlike the names on disk.
class CaseTwinsTest : public test::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    folder = (root() / "Linked").string();
    fs::create_directories(folder);
    links.addNode(LinkFolderNode{"", folder, true, 2});
  }
  void touch(const std::string& relative) {
    const fs::path path = fs::path(folder) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  std::string local(const std::string& relative) const { return folder + "/" + relative; }

  std::string folder;
  LinkFolder links;
};

TEST_F(CaseTwinsTest, RowFindsTheLocalNameSpelledOtherwise) {
  touch("work/a.txt");
  EXPECT_EQ(links.normalPathByWebPath("Work/a.txt"), local("work/a.txt"));
  EXPECT_EQ(links.normalPathByWebPath("WORK/A.TXT"), local("work/a.txt"));
  // A missing file in a folder spelled otherwise keeps its own name.
  EXPECT_EQ(links.normalPathByWebPath("Work/new.txt"), local("work/new.txt"));
  // Missing names under a folder spelled otherwise, or under one found as
  // written, keep their own spelling below the folder's.
  touch("work/sub/c.txt");
  EXPECT_EQ(links.normalPathByWebPath("Work/Sub/new/b.txt"), local("work/sub/new/b.txt"));
  EXPECT_EQ(links.normalPathByWebPath("work/sub/B.txt"), local("work/sub/B.txt"));
  EXPECT_EQ(links.normalPathByWebPath("work/sub/C.TXT"), local("work/sub/c.txt"));
  // Nothing to match: the mapping stays as given.
  EXPECT_EQ(links.normalPathByWebPath("Other/x"), local("Other/x"));
  EXPECT_EQ(links.normalPathByWebPath("Other/"), local("Other/"));
  // The text-only mapping never reads the disk.
  EXPECT_EQ(links.literalPathByWebPath("Work/a.txt"), local("Work/a.txt"));
}

// The deepest folder there is found wherever the missing part of a deep
// path begins: at the top, in the middle, at the file, or nowhere.
TEST_F(CaseTwinsTest, DeepPathsKeepTheFoldersThereWhereverTheMissingPartBegins) {
  touch("deep/L1/l2/L3/l4/L5/l6/file.txt");
  const struct {
    const char* row;
    const char* expected;
  } cases[] = {
      {"DEEP/L1/L2/L3/L4/L5/L6/FILE.TXT", "deep/L1/l2/L3/l4/L5/l6/file.txt"},
      {"DEEP/l1/L2/l3/L4/l5/L6/new/x/y.txt", "deep/L1/l2/L3/l4/L5/l6/new/x/y.txt"},
      {"deep/L1/l2/L3/x/y/z/w.txt", "deep/L1/l2/L3/x/y/z/w.txt"},
      {"Deep/l1/L2/L3/x/Y/z/w.txt", "deep/L1/l2/L3/x/Y/z/w.txt"},
      {"Deep/l1/missing/a/b/c/d/e.txt", "deep/L1/missing/a/b/c/d/e.txt"},
      {"DEEP/new.txt", "deep/new.txt"},
      {"nope/a/b/c/d/e/f/g.txt", "nope/a/b/c/d/e/f/g.txt"},
      {"deep/L1/l2/L3/l4/L5/l6/file.txt/below", "deep/L1/l2/L3/l4/L5/l6/file.txt/below"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(links.normalPathByWebPath(c.row), local(c.expected)) << c.row;
  }
}

// What the mapping tells of its looks stands for the disk: a placement and
// the first sync's decision take it instead of looking again. A link to
// nothing is something standing there; a file where the folder should be
// is no folder.
TEST_F(CaseTwinsTest, TheMappingTellsOnlyWhatTheDiskShowed) {
  touch("work/a.txt");
  touch("work/file.txt");
  fs::create_symlink(local("nowhere"), local("work/dangling"));
  const struct {
    const char* row;
    const char* expected;
    bool missing;
    bool parentIsFolder;
    mode_t found;  // the kind of what the look saw at the row's own path; 0: none
  } cases[] = {
      {"work/a.txt", "work/a.txt", false, false, S_IFREG},
      {"work", "work", false, false, S_IFDIR},
      {"work/A.TXT", "work/a.txt", false, true, 0},
      {"work/new.txt", "work/new.txt", true, true, 0},
      {"work/dangling", "work/dangling", false, false, S_IFLNK},
      {"work/file.txt/below", "work/file.txt/below", true, false, 0},
      {"gone/deeper/new.txt", "gone/deeper/new.txt", true, false, 0},
  };
  for (const auto& c : cases) {
    CaseTwinsLook look;
    look.missing = true;
    look.parentIsFolder = true;
    look.found.emplace();
    EXPECT_EQ(links.normalPathByWebPath(c.row, look), local(c.expected)) << c.row;
    EXPECT_EQ(look.missing, c.missing) << c.row;
    EXPECT_EQ(look.parentIsFolder, c.parentIsFolder) << c.row;
    ASSERT_EQ(look.found.has_value(), c.found != 0) << c.row;
    if (!look.found) continue;
    // What a caller takes instead of its own lstat of the path.
    struct stat own {};
    ASSERT_EQ(::lstat(local(c.expected).c_str(), &own), 0) << c.row;
    EXPECT_EQ(look.found->st_mode & S_IFMT, c.found) << c.row;
    EXPECT_EQ(look.found->st_ino, own.st_ino) << c.row;
    EXPECT_EQ(look.found->st_size, own.st_size) << c.row;
    EXPECT_EQ(look.found->st_mtim.tv_nsec, own.st_mtim.tv_nsec) << c.row;
  }
}

// A folder left alone is read once for many lookups; a change to it is seen
// at the next one.
TEST_F(CaseTwinsTest, AFolderThatChangesIsReadAgain) {
  touch("Readme.txt");
  const auto age = [&] {
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  };
  age();
  EXPECT_EQ(links.normalPathByWebPath("readme.txt"), local("Readme.txt"));
  EXPECT_EQ(links.normalPathByWebPath("README.txt"), local("Readme.txt"));
  fs::rename(local("Readme.txt"), local("README.TXT"));
  EXPECT_EQ(links.normalPathByWebPath("readme.txt"), local("README.TXT"));
  age();
  fs::remove(local("README.TXT"));
  EXPECT_EQ(links.normalPathByWebPath("readme.txt"), local("readme.txt"));
}

// A download maps each file's path, then writes the file: the folder
// gains a file between every two look-ups and is still read only once,
// while a twin another program makes is seen at the very next look-up.
TEST_F(CaseTwinsTest, AFolderThatGainsFilesIsReadOnce) {
  touch("Big/first.txt");
  const size_t readsBefore = caseTwinFolderReads();
  for (int i = 0; i < 50; ++i) {
    const std::string name = "file" + std::to_string(i) + ".txt";
    EXPECT_EQ(links.normalPathByWebPath("Big/" + name), local("Big/" + name));
    touch("Big/F" + name.substr(1));
    EXPECT_EQ(links.normalPathByWebPath("Big/" + name), local("Big/F" + name.substr(1)));
  }
  EXPECT_EQ(caseTwinFolderReads() - readsBefore, 1u);
}

// More changes than one read of the change queue takes: the look-up still
// applies them all, the last one included.
TEST_F(CaseTwinsTest, AFolderWithManyChangesQueuedSeesTheLast) {
  touch("Many/first.txt");
  EXPECT_EQ(links.normalPathByWebPath("many/first.txt"), local("Many/first.txt"));
  const std::string padding(48, 'p');
  for (int i = 0; i < 600; ++i) touch("Many/" + padding + std::to_string(i));
  touch("Many/Last.txt");
  EXPECT_EQ(links.normalPathByWebPath("many/last.txt"), local("Many/Last.txt"));
  EXPECT_EQ(links.normalPathByWebPath("many/" + padding + "599"),
            local("Many/" + padding + "599"));
}

// A tree coming down maps each file's path through every folder above it.
// Those near the top stay kept while the leaves pass through: with more
// leaves than are kept, every folder is still read once, and the leaves
// used last are kept.
TEST_F(CaseTwinsTest, FoldersAboveManyLeavesAreReadOnce) {
  constexpr int kLeaves = 300;
  for (int i = 0; i < kLeaves; ++i) touch("Top/d" + std::to_string(i) + "/a.txt");
  const auto lookUp = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const std::string leaf = "d" + std::to_string(i);
      EXPECT_EQ(links.normalPathByWebPath("top/" + leaf + "/A.txt"), local("Top/" + leaf + "/a.txt"));
    }
  };
  const size_t readsBefore = caseTwinFolderReads();
  lookUp(0, kLeaves);
  const size_t reads = caseTwinFolderReads() - readsBefore;
  EXPECT_LE(reads, kLeaves + 2u) << "at most the linked folder, Top and each leaf once";
  lookUp(kLeaves - 100, kLeaves);
  EXPECT_EQ(caseTwinFolderReads() - readsBefore, reads);
}

// A tree of hundreds of folders, looked up in turn and then again: the
// second round reads none of them, yet sees every change made between the
// two rounds, in the folder looked at longest ago as well.
TEST_F(CaseTwinsTest, ManyFoldersStayKeptAndSeeChangesBetweenLookUps) {
  constexpr int kLeaves = 600;
  if (platform::folderListingsKept() < kLeaves + 2) GTEST_SKIP() << "few inotify watches here";
  for (int i = 0; i < kLeaves; ++i) touch("Top/d" + std::to_string(i) + "/a.txt");
  const size_t readsBefore = caseTwinFolderReads();
  for (int i = 0; i < kLeaves; ++i) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely on longer chains.
    std::string leaf = "/d" + std::to_string(i);
    leaf += "/";
    EXPECT_EQ(links.normalPathByWebPath("top" + leaf + "A.txt"), local("Top" + leaf + "a.txt"));
  }
  const size_t reads = caseTwinFolderReads() - readsBefore;
  touch("Top/d0/B.txt");
  fs::rename(local("Top/d1/a.txt"), local("Top/d1/A.TXT"));
  fs::remove(local("Top/d2/a.txt"));
  const struct {
    const char* webPath;
    const char* expected;
  } cases[] = {
      {"top/d0/b.txt", "Top/d0/B.txt"},
      {"top/d0/A.txt", "Top/d0/a.txt"},
      {"top/d1/a.txt", "Top/d1/A.TXT"},
      {"top/d2/A.txt", "Top/d2/A.txt"},
      {"top/d599/A.txt", "Top/d599/a.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(links.normalPathByWebPath(c.webPath), local(c.expected)) << c.webPath;
  }
  EXPECT_EQ(caseTwinFolderReads() - readsBefore, reads);
}

// A session's end drops the kept folders with their watches: the next
// look-up reads each folder again, and sees what changed after the drop,
// when no watch was left to report it.
TEST_F(CaseTwinsTest, FoldersDroppedAtASessionsEndAreReadAgain) {
  touch("Kept/Readme.txt");
  touch("Kept/Sub/Notes.txt");
  EXPECT_EQ(links.normalPathByWebPath("kept/readme.txt"), local("Kept/Readme.txt"));
  EXPECT_EQ(links.normalPathByWebPath("kept/sub/notes.txt"), local("Kept/Sub/Notes.txt"));
  const size_t readsBefore = caseTwinFolderReads();
  platform::forgetFolderListings();
  fs::rename(local("Kept/Readme.txt"), local("Kept/README.TXT"));
  touch("Kept/Sub/Todo.txt");
  EXPECT_EQ(links.normalPathByWebPath("kept/readme.txt"), local("Kept/README.TXT"));
  EXPECT_EQ(links.normalPathByWebPath("kept/sub/todo.TXT"), local("Kept/Sub/Todo.txt"));
  const size_t reads = caseTwinFolderReads() - readsBefore;
  EXPECT_EQ(reads, 3u) << "the linked folder, Kept and Sub";
  // Kept again from the new reads, and watched: a later change is seen
  // without another read.
  touch("Kept/Sub/Later.txt");
  EXPECT_EQ(links.normalPathByWebPath("kept/sub/LATER.txt"), local("Kept/Sub/Later.txt"));
  EXPECT_EQ(caseTwinFolderReads() - readsBefore, reads);
}

// A kept folder is the folder, not its path: moved, it is found under its
// new path with its names as they are; a folder made anew where a kept one
// was deleted, which may take the deleted one's inode number, is read.
TEST_F(CaseTwinsTest, KeptFoldersFollowTheFolderNotThePath) {
  touch("Old/Readme.txt");
  EXPECT_EQ(links.normalPathByWebPath("old/readme.txt"), local("Old/Readme.txt"));
  const size_t readsBefore = caseTwinFolderReads();
  fs::rename(local("Old"), local("New"));
  touch("New/Notes.txt");
  EXPECT_EQ(links.normalPathByWebPath("new/readme.txt"), local("New/Readme.txt"));
  EXPECT_EQ(links.normalPathByWebPath("new/notes.txt"), local("New/Notes.txt"));
  EXPECT_EQ(caseTwinFolderReads() - readsBefore, 1u) << "the linked folder only";
  for (int round = 0; round < 20; ++round) {
    fs::remove_all(local("New"));
    const std::string name = round % 2 ? "README.txt" : "readme.TXT";
    touch("New/" + name);
    EXPECT_EQ(links.normalPathByWebPath("new/readme.txt"), local("New/" + name)) << round;
    EXPECT_EQ(links.normalPathByWebPath("new/notes.txt"), local("New/notes.txt")) << round;
  }
}

// Names that come and go by the hundred (temporary files) while a folder
// is kept: the look-ups see only the names still there, in every spelling.
TEST_F(CaseTwinsTest, AKeptFolderFollowsNamesThatComeAndGo) {
  touch("Churn/Keep.txt");
  EXPECT_EQ(links.normalPathByWebPath("churn/keep.TXT"), local("Churn/Keep.txt"));
  const size_t readsBefore = caseTwinFolderReads();
  for (int i = 0; i < 400; ++i) touch("Churn/X" + std::to_string(i));
  for (int i = 1; i < 400; i += 2) fs::remove(local("Churn/X" + std::to_string(i)));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 300; ++i) touch("Churn/tmp" + std::to_string(i) + ".part");
    for (int i = 0; i < 300; ++i) fs::remove(local("Churn/tmp" + std::to_string(i) + ".part"));
  }
  touch("Churn/X7");
  const struct {
    const char* webPath;
    const char* expected;
  } cases[] = {
      {"churn/keep.txt", "Churn/Keep.txt"},     {"churn/x8", "Churn/X8"},
      {"churn/x398", "Churn/X398"},             {"churn/x7", "Churn/X7"},
      {"churn/x9", "Churn/x9"},                 {"churn/TMP5.part", "Churn/TMP5.part"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(links.normalPathByWebPath(c.webPath), local(c.expected)) << c.webPath;
  }
  EXPECT_EQ(caseTwinFolderReads() - readsBefore, 0u);
}

// Each change is made right before the look-up that must see it, in the
// same clock tick as the folder's previous change.
TEST_F(CaseTwinsTest, ChangesRightBeforeALookUpAreSeen) {
  touch("Docs/Readme.txt");
  touch("A/Docs/one.txt");
  const auto move = [&](const std::string& from, const std::string& to) {
    return [this, from, to] { fs::rename(local(from), local(to)); };
  };
  const auto remove = [&](const std::string& relative) {
    return [this, relative] { fs::remove(local(relative)); };
  };
  const auto make = [&](const std::string& relative) {
    return [this, relative] { touch(relative); };
  };
  const struct {
    std::function<void()> change;
    std::string webPath;
    std::string expected;
  } steps[] = {
      {[] {}, "docs/readme.txt", "Docs/Readme.txt"},
      {move("Docs/Readme.txt", "Docs/README.txt"), "docs/readme.txt", "Docs/README.txt"},
      // A second twin sorts after the first.
      {make("Docs/ReadMe.txt"), "docs/readme.txt", "Docs/README.txt"},
      {remove("Docs/README.txt"), "docs/readme.txt", "Docs/ReadMe.txt"},
      {remove("Docs/ReadMe.txt"), "docs/readme.txt", "Docs/readme.txt"},
      {make("Docs/readme.TXT"), "docs/readme.txt", "Docs/readme.TXT"},
      {move("Docs", "docs2"), "docs/readme.txt", "docs/readme.txt"},
      {make("DOCS/x"), "docs/readme.txt", "DOCS/readme.txt"},
      {[] {}, "a/docs/ONE.txt", "A/Docs/one.txt"},
      // The path names another folder now; the old one, moved with its
      // parent, had no change of its own.
      {[&] {
         move("A", "B")();
         make("A/Docs/One.txt")();
       },
       "a/docs/ONE.txt", "A/Docs/One.txt"},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(links.normalPathByWebPath(step.webPath), local(step.expected)) << step.webPath;
    EXPECT_EQ(links.normalPathByWebPath(step.webPath), local(step.expected)) << step.webPath;
  }
}

TEST_F(CaseTwinsTest, ExactNamesStayDistinct) {
  touch("Sync/a.txt");
  touch("sync/b.txt");
  EXPECT_EQ(links.normalPathByWebPath("Sync/a.txt"), local("Sync/a.txt"));
  EXPECT_EQ(links.normalPathByWebPath("sync/b.txt"), local("sync/b.txt"));
  // Two twins of a missing name: the first in byte order, as the scan picks.
  EXPECT_EQ(links.normalPathByWebPath("SYNC/b.txt"), local("Sync/b.txt"));
  EXPECT_EQ(links.relativeRathByFullPath(local("sync/b.txt")), "sync/b.txt");
}

TEST_F(CaseTwinsTest, NonAsciiLettersAreNotTwins) {
  // The store folds ASCII letters only, so "Ä" and "ä" are two items.
  touch("ärger.txt");
  EXPECT_EQ(links.normalPathByWebPath("Ärger.txt"), local("Ärger.txt"));
}

TEST_F(CaseTwinsTest, OneOfTwoTwinsIsSyncedAndTheOtherLoggedOnce) {
  CaseTwins twins;
  test::LogCapture log;
  const std::vector<std::string> names{"a.txt", "b.txt", "A.txt"};
  // The row's spelling wins.
  EXPECT_EQ(twins.skipped(folder, names, {"a.txt"}), std::vector<std::string>{"A.txt"});
  EXPECT_EQ(twins.skipped(folder, names, {"A.txt", "b.txt"}), std::vector<std::string>{"a.txt"});
  // Without a row, the first name in byte order.
  EXPECT_EQ(twins.skipped(folder, names, {}), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(twins.skipped(folder, names, {"A.TXT"}), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(twins.skipped(folder, {"a.txt", "b.txt"}, {"A.txt"}).empty());

  size_t lines = 0;
  for (const auto& line : log.lines()) {
    if (line.find(local("a.txt")) != std::string::npos) ++lines;
  }
  EXPECT_EQ(lines, 1u);
}

TEST(CaseTwinForTest, PicksExactElseFirstInByteOrder) {
  EXPECT_EQ(caseTwinFor({"b", "Readme", "README"}, "readme"), "README");
  EXPECT_EQ(caseTwinFor({"b", "Readme", "README"}, "Readme"), "Readme");
  EXPECT_EQ(caseTwinFor({"b"}, "readme"), "");
  EXPECT_TRUE(equalsNoCase("Work", "wORK"));
  EXPECT_FALSE(equalsNoCase("Work", "Works"));
}

}  // namespace
}  // namespace nb
