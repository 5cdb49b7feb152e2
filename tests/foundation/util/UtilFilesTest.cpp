/*
 * Exercises the file operations of Util on real files in a work folder under a temporary home:
 * creating, copying, moving, merging, deleting, trashing, modes, times and hashes. The fixture's
 * write, read and at take names relative to that folder, while the functions under test get full
 * paths. Most tests check the return value and then the disk, because a refused operation must
 * also leave both sides as they were. Several run a table in one folder and clear the names they
 * reuse before each row.
 */
#include "foundation/util/UtilFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/TempHome.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

class UtilFiles : public test::TempHome {
 protected:
  void SetUp() override {
    // The base class goes first, because the next line already uses root().
    TempHome::SetUp();
    base_ = (root() / "work").string();
    fs::create_directories(base_);
  }

  std::string at(const std::string& rel) const { return base_ + "/" + rel; }

  // Missing parent folders are created and an old file is overwritten. The full path comes back,
  // so the call can stand as an argument.
  std::string write(const std::string& rel, const std::string& content) {
    const std::string p = at(rel);
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  // A missing file reads as empty text, so where that matters the tests ask existfile as well.
  // Links are followed.
  std::string read(const std::string& rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string base_;
};

TEST_F(UtilFiles, CreateFolderAndFile) {
  const std::string file = write("f", "x");
  // A file in the way is a failure, while a folder already there counts as success and keeps its
  // content.
  EXPECT_FALSE(Util::createfolder(file));
  EXPECT_EQ(read("f"), "x");

  write("d/keep", "k");
  EXPECT_TRUE(Util::createfolder(at("d")));
  EXPECT_EQ(read("d/keep"), "k");

  EXPECT_TRUE(Util::createfolder(at("p/q/r")));
  EXPECT_TRUE(Util::isdir(at("p/q/r")));

  // createfile answers true for anything that already exists, even a folder. Unlike createfolder
  // it does not make missing parents, as the last line shows.
  EXPECT_TRUE(Util::createfile(at("d")));
  EXPECT_TRUE(Util::isdir(at("d")));
  EXPECT_TRUE(Util::createfile(file));
  EXPECT_EQ(read("f"), "x");
  EXPECT_TRUE(Util::createfile(at("new")));
  EXPECT_TRUE(Util::isfile(at("new")));
  EXPECT_EQ(Util::filesize(at("new")), 0U);
  EXPECT_FALSE(Util::createfile(at("missing/new")));
}

TEST_F(UtilFiles, KindTestsFollowLinksWhileLinkTestsDoNot) {
  write("f", "abc");
  fs::create_directory(at("d"));
  // The link's own path comes first and its target second.
  ASSERT_TRUE(Util::createlink(at("to-d"), at("d")));
  ASSERT_TRUE(Util::createlink(at("dangling"), at("nothing")));
  // existfile answers false for a dangling link although the name is taken, so that answer does
  // not mean a path is free.
  EXPECT_FALSE(Util::createlink(at("dangling"), at("f")));  // already there

  const struct {
    std::string rel;
    bool exists, dir, file, link;
    std::optional<fs::file_type> type;
  } cases[] = {
      {"f", true, false, true, false, fs::file_type::regular},
      {"d", true, true, false, false, fs::file_type::directory},
      {"to-d", true, true, false, true, fs::file_type::symlink},
      {"dangling", false, false, false, true, fs::file_type::symlink},
      {"nothing", false, false, false, false, std::nullopt},
  };
  // For "to-d" both isdir and checklinkdir are true: one looks at the target, the other at the
  // entry itself. Code that must not enter links has to ask the second as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(Util::existfile(at(c.rel)), c.exists);
    EXPECT_EQ(Util::isdir(at(c.rel)), c.dir);
    EXPECT_EQ(Util::isfile(at(c.rel)), c.file);
    EXPECT_EQ(Util::checklinkdir(at(c.rel)), c.link);
    EXPECT_EQ(Util::filetype(at(c.rel)), c.type);
  }
  EXPECT_EQ(Util::getlinksrcpath(at("dangling")), at("nothing"));
  EXPECT_EQ(Util::getlinksrcpath(at("f")), std::nullopt);
  EXPECT_EQ(Util::filesize(at("f")), 3U);
  EXPECT_EQ(Util::filesize(at("dangling")), at("nothing").size());  // the link's own size
}

TEST_F(UtilFiles, EmptyFolderIgnoresDotNamesAndFolderIcon) {
  write("only-hidden/.DS_Store", "");
  // The name ends in a carriage return. Plain "Icon", tested below, is an ordinary file and makes
  // the folder count as filled.
  write("only-hidden/Icon\r", "");
  EXPECT_TRUE(Util::isemptydir(at("only-hidden")));
  EXPECT_TRUE(Util::isemptydir(at("missing")));
  write("visible/a.txt", "");
  EXPECT_FALSE(Util::isemptydir(at("visible")));
  write("icon-like/Icon", "");
  EXPECT_FALSE(Util::isemptydir(at("icon-like")));
}

TEST_F(UtilFiles, CopyWithReplaceFlag) {
  write("src", "new");
  write("dst", "old");
  // With the flag off, an existing destination is left alone and the answer is still true, so true
  // does not prove that a copy was made.
  EXPECT_TRUE(Util::copyfile(at("src"), at("dst"), false));
  EXPECT_EQ(read("dst"), "old");
  EXPECT_TRUE(Util::copyfile(at("src"), at("dst"), true));
  EXPECT_EQ(read("dst"), "new");
  // Removing the destination before the copy would here remove the source.
  EXPECT_TRUE(Util::copyfile(at("src"), at("src"), true));
  EXPECT_EQ(read("src"), "new");
}

TEST_F(UtilFiles, CopyNeverDestroysTheDestinationForNothing) {
  write("dst", "precious");
  // The source has to be checked before the old destination is touched, or a failed copy would
  // cost the file it was to replace.
  EXPECT_FALSE(Util::copyfile(at("missing"), at("dst"), true));
  EXPECT_FALSE(Util::copyfile(at("missing"), at("dst")));
  EXPECT_EQ(read("dst"), "precious");

  // The same file under another spelling, or reached through a link.
  EXPECT_FALSE(Util::copyfile(at("dst"), base_ + "//dst"));
  ASSERT_TRUE(Util::createlink(at("link"), at("dst")));
  // The link leads to the destination itself; clearing the destination first would leave the link
  // pointing at nothing.
  EXPECT_TRUE(Util::copyfile(at("link"), at("dst"), true));
  EXPECT_EQ(read("dst"), "precious");

  // A folder into itself.
  write("tree/a", "a");
  // A recursive copy into its own subfolder would keep meeting the entries it has just made. The
  // refusal must come before "sub" is created.
  EXPECT_FALSE(Util::copyfile(at("tree"), at("tree/sub")));
  EXPECT_FALSE(Util::existfile(at("tree/sub")));
}

TEST_F(UtilFiles, CopyKeepsTreeLinksModesAndTimes) {
  write("tree/a", "a");
  write("tree/sub/b", "b");
  // The target is stored as the bare text "a", so the copied link leads to the file inside the
  // copy and not back to the original tree.
  fs::create_symlink("a", at("tree/rel-link"));
  fs::permissions(at("tree/a"), fs::perms(0750));
  Util::setfilemodifytime(at("tree/sub/b"), 1500000000);
  ASSERT_TRUE(Util::copyfile(at("tree"), at("copy")));
  EXPECT_EQ(read("copy/a"), "a");
  EXPECT_EQ(read("copy/sub/b"), "b");
  EXPECT_EQ(Util::getlinksrcpath(at("copy/rel-link")), "a");
  EXPECT_EQ(fs::status(at("copy/a")).permissions(), fs::perms(0750));
  EXPECT_EQ(Util::filemodifytime(at("copy/sub/b")), 1500000000U);
}

TEST_F(UtilFiles, MoveFailsOnExistingDestination) {
  write("a", "a");
  write("b", "b");
  // A plain rename() would silently replace "b", so the destination has to be looked at
  // beforehand.
  EXPECT_FALSE(Util::movefile(at("a"), at("b")));
  EXPECT_EQ(read("a"), "a");
  EXPECT_EQ(read("b"), "b");
  EXPECT_TRUE(Util::movefile(at("a"), at("c")));
  EXPECT_FALSE(Util::existfile(at("a")));
  EXPECT_EQ(read("c"), "a");
}

// rename() cannot cross file systems: the move copies, then removes.
TEST_F(UtilFiles, MoveAcrossFileSystems) {
  struct stat shm {}, work {};
  // Different device numbers prove that rename() would fail between the two places; on one file
  // system the test would not reach the copying path.
  if (stat("/dev/shm", &shm) != 0 || stat(base_.c_str(), &work) != 0 || shm.st_dev == work.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  std::string templ = "/dev/shm/nbmove-XXXXXX";
  // mkdtemp fills in the X characters in place, so templ may be read only after this call.
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const fs::path other = templ;
  const std::string src = (other / "tree").string();
  fs::create_directories(src + "/sub");
  std::ofstream(src + "/sub/f") << "f";
  fs::create_symlink("sub/f", src + "/link");
  EXPECT_TRUE(Util::movefile(src, at("moved")));
  EXPECT_FALSE(Util::existfile(src));
  EXPECT_EQ(read("moved/sub/f"), "f");
  // The link still holds "sub/f" and resolves beside its new place. Had it been replaced by the
  // file's content this line would pass too, but a link left unresolved would read as empty.
  EXPECT_EQ(read("moved/link"), "f");

  write("back", "b");
  std::ofstream((other / "taken").string()) << "t";
  // The refusal of an existing destination holds across file systems too, and the source must not
  // be removed after it.
  EXPECT_FALSE(Util::movefile(at("back"), (other / "taken").string()));
  EXPECT_EQ(read("back"), "b");
  // This folder lies outside the test home, so the test has to remove it itself.
  fs::remove_all(other);
}

TEST_F(UtilFiles, CopyThroughTemporaryName) {
  write("src", "fresh");
  write("dst", "stale");
  // A leftover temporary must neither block the copy nor end up in the result.
  write("dst.nbcopy", "left over from a failed run");
  EXPECT_TRUE(Util::copyfileneedtemp(at("src"), at("dst")));
  EXPECT_EQ(read("dst"), "fresh");
  EXPECT_FALSE(Util::existfile(at("dst.nbcopy")));

  write("tree/x", "x");
  write("dir-dst/old", "old");
  // A folder is replaced as a whole and not merged, so "old" disappears.
  EXPECT_TRUE(Util::copyfileneedtemp(at("tree"), at("dir-dst")));
  EXPECT_EQ(read("dir-dst/x"), "x");
  EXPECT_FALSE(Util::existfile(at("dir-dst/old")));
  EXPECT_FALSE(Util::existfile(at("dir-dst.nbcopy")));

  EXPECT_FALSE(Util::copyfileneedtemp(at("missing"), at("dst")));
  EXPECT_EQ(read("dst"), "fresh");
}

// A name near the 255-byte limit has no room for the temporary suffix: the
// temporary name is cut short instead, and two such names stay apart.
TEST_F(UtilFiles, CopyThroughTemporaryNameReachesTheLongestNames) {
  const std::string wide = "只读冲突";  // 3 bytes a character: cuts fall inside them
  // ".nbcopy" takes 7 bytes: 248 + 7 = 255 still fits and 249 + 7 does not. The last name is 231 +
  // 2 * 12 = 255 bytes long, so shortening it has to cut among the three-byte characters.
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"248 bytes, the suffix still fits", std::string(248, 'a')},
      {"249 bytes", std::string(249, 'b')},
      {"255 bytes", std::string(255, 'c')},
      {"wide characters at the cut", std::string(231, 'd') + wide + wide},
  };
  const std::string src = write("source", "fresh");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Util::copyfileneedtemp(src, at(c.name)));
    EXPECT_EQ(read(c.name), "fresh");
    const std::string temp = Util::copytemppath(at(c.name));
    // The limit applies to one name and not to the path, so the folder and its slash are taken
    // off.
    EXPECT_LE(temp.size() - base_.size() - 1, 255U);
    EXPECT_TRUE(temp.ends_with(".nbcopy"));
    EXPECT_FALSE(Util::existfile(temp));
    // Each target goes away again because the entries of the folder are counted at the end.
    fs::remove(at(c.name));
  }

  // Two long names alike up to the cut, copied over by one left over: each
  // gets its own content and nothing is left beside them.
  const std::string one = std::string(250, 'e') + "1.txt";
  const std::string two = std::string(250, 'e') + "2.txt";
  EXPECT_NE(Util::copytemppath(at(one)), Util::copytemppath(at(two)));
  std::ofstream(Util::copytemppath(at(one))) << "left over";
  ASSERT_TRUE(Util::copyfileneedtemp(write("first", "first"), at(one)));
  ASSERT_TRUE(Util::copyfileneedtemp(write("second", "second"), at(two)));
  EXPECT_EQ(read(one), "first");
  EXPECT_EQ(read(two), "second");
  // The five are "source", "first", "second" and the two long names; a sixth would be a forgotten
  // temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(base_), fs::directory_iterator()), 5);
}

// A file's copy keeps its mode and modification time whatever stood at the
// target, and never writes through the target into another file.
TEST_F(UtilFiles, CopyThroughTemporaryNameKeepsModeAndTimeAndReplacesTheEntry) {
  const struct {
    const char* name;
    // Sets up what stands at the target before the copy. It gets the full path, and the rows cut
    // base_ and the slash off again where write wants a relative name.
    std::function<void(const std::string& target)> before;
  } cases[] = {
      {"nothing", [](const std::string&) {}},
      {"a file", [this](const std::string& t) { write(t.substr(base_.size() + 1), "stale"); }},
      {"a folder", [this](const std::string& t) { write(t.substr(base_.size() + 1) + "/in", "i"); }},
      {"a link to a file",
       [this](const std::string& t) { fs::create_symlink(write("linked", "keep me"), t); }},
      {"a hard link of a file",
       [this](const std::string& t) { fs::create_hard_link(write("linked", "keep me"), t); }},
      {"a temporary folder left over",
       [this](const std::string& t) { write(t.substr(base_.size() + 1) + ".nbcopy/x", "x"); }},
  };
  const std::string src = write("source", "fresh content");
  ::chmod(src.c_str(), 0640);
  // The access time is left alone. The odd nanoseconds show whether the copy keeps the full
  // modification time or just its seconds.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'456'789}};
  ::utimensat(AT_FDCWD, src.c_str(), times, 0);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Just the two link rows make this file, so it must be gone before the others, or the check at
    // the end of the loop would look at a leftover.
    fs::remove_all(at("linked"));
    const std::string target = at("target" + std::to_string(n++));
    c.before(target);
    ASSERT_TRUE(Util::copyfileneedtemp(src, target));
    EXPECT_EQ(read(target.substr(base_.size() + 1)), "fresh content");
    struct stat st {};
    // lstat looks at the entry itself: a link still standing at the target would fail the next
    // line, whereas stat would follow it and hide that.
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'789);
    // symlink_status does not follow links, so even a dangling temporary would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target + ".nbcopy")));
    if (fs::exists(at("linked"))) {
      EXPECT_EQ(read("linked"), "keep me");
    }
  }
  EXPECT_EQ(read("source"), "fresh content");
  // A copy onto the file itself leaves it whole.
  EXPECT_TRUE(Util::copyfileneedtemp(src, src));
  EXPECT_EQ(read("source"), "fresh content");
}

TEST_F(UtilFiles, MoveFolderWithFileSourceCopiesIt) {
  write("file", "f");
  // A file as the source is copied and stays, although the call is a move. A missing source counts
  // as done: the answer is true and nothing is created.
  EXPECT_TRUE(Util::movefolder(at("file"), at("dest"), false));
  EXPECT_EQ(read("file"), "f");
  EXPECT_EQ(read("dest"), "f");
  EXPECT_TRUE(Util::movefolder(at("missing"), at("dest2"), true));
  EXPECT_FALSE(Util::existfile(at("dest2")));
}

TEST_F(UtilFiles, FolderMergeTouchesTheTopLevelOnly) {
  // "only-src" exists on one side and is simply moved or copied; "shared" exists on both and
  // replace decides whose version stays, as a whole. With move and no replace, "only-src" leaves
  // the source while the destination keeps "from-dst".
  const struct {
    bool move, replace;
    std::string sharedInDest;  // whose "shared/" ends up in the destination
    bool onlyStaysInSource;
  } cases[] = {
      {true, true, "src", false},
      {true, false, "dst", false},
      {false, true, "src", true},
      {false, false, "dst", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "move " << c.move << " replace " << c.replace);
    // Both folders are rebuilt for each row, because the row before has moved or replaced entries
    // in them.
    fs::remove_all(at("s"));
    fs::remove_all(at("t"));
    write("s/shared/from-src", "src");
    write("s/only-src", "o");
    write("t/shared/from-dst", "dst");
    const bool ok = c.move ? Util::movefolder(at("s"), at("t"), c.replace)
                           : Util::copyfolder(at("s"), at("t"), c.replace);
    EXPECT_TRUE(ok);
    EXPECT_EQ(read("t/only-src"), "o");
    const bool srcVersion = c.sharedInDest == "src";
    EXPECT_EQ(Util::existfile(at("t/shared/from-src")), srcVersion);
    EXPECT_EQ(Util::existfile(at("t/shared/from-dst")), !srcVersion);  // never a mix
    // A clashing entry is copied, never moved, so it stays in the source.
    EXPECT_TRUE(Util::existfile(at("s/shared/from-src")));
    EXPECT_EQ(Util::existfile(at("s/only-src")), c.onlyStaysInSource);
    // The source folder itself outlives a move, since clashing entries remain in it.
    EXPECT_TRUE(Util::isdir(at("s")));
  }
}

TEST_F(UtilFiles, DeleteRemovesAtOnce) {
  write("tree/a/b", "b");
  EXPECT_TRUE(Util::deletefile(at("tree")));
  EXPECT_FALSE(Util::existfile(at("tree")));
  // A second delete finds nothing and answers false, unlike deletefileinfolder, for which a
  // missing folder is a success.
  EXPECT_FALSE(Util::deletefile(at("tree")));
  ASSERT_TRUE(Util::createlink(at("dangling"), at("nothing")));
  // The dangling link has to be found as an entry; a check with existfile would take it for
  // missing. The flag chooses between the Trash, when true, and removal at once.
  EXPECT_TRUE(Util::deletefolder(at("dangling"), false));
  EXPECT_FALSE(Util::checklinkdir(at("dangling")));

  write("mixed/f1", "");
  write("mixed/sub/f2", "");
  fs::create_symlink(at("mixed/sub"), at("mixed/link-to-sub"));
  // Files and links directly in the folder go, subfolders and their content stay. A link to a
  // folder must be unlinked and not entered, or "f2" would be lost.
  EXPECT_TRUE(Util::deletefileinfolder(at("mixed"), false));
  EXPECT_FALSE(Util::existfile(at("mixed/f1")));
  EXPECT_FALSE(Util::checklinkdir(at("mixed/link-to-sub")));  // the link, not its folder
  EXPECT_TRUE(Util::existfile(at("mixed/sub/f2")));
  EXPECT_TRUE(Util::deletefileinfolder(at("missing"), false));
}

// Every Trash case, in the test's own home.
TEST_F(UtilFiles, TrashGoesToTheUsersTrashFolder) {
  const fs::path trash = home() / ".local/share/Trash";
  write("doc.txt", "doc");
  EXPECT_TRUE(Util::deletefile2recyclebin(at("doc.txt")));
  EXPECT_FALSE(Util::existfile(at("doc.txt")));
  EXPECT_TRUE(fs::exists(trash / "files/doc.txt"));
  // The Trash keeps the item under "files" and a record of the same name with ".trashinfo" under
  // "info"; a file manager needs the record to restore the item.
  EXPECT_TRUE(fs::exists(trash / "info/doc.txt.trashinfo"));

  write("folder/inner", "i");
  EXPECT_TRUE(Util::deletefolder(at("folder"), true));
  EXPECT_TRUE(fs::exists(trash / "files/folder/inner"));

  write("mixed/f1", "");
  write("mixed/sub/f2", "");
  EXPECT_TRUE(Util::deletefileinfolder(at("mixed"), true));
  // The entry arrives under its own name, without the "mixed" folder around it.
  EXPECT_TRUE(fs::exists(trash / "files/f1"));
  EXPECT_TRUE(Util::existfile(at("mixed/sub/f2")));

  EXPECT_FALSE(Util::deletefile2recyclebin(at("missing")));
  EXPECT_FALSE(Util::deletefile2recyclebin(""));
}

// Read-only takes every write bit away; writable gives the owner's back
// and nothing to group or world. Links and folders keep their modes.
TEST_F(UtilFiles, Permissions) {
  write("f", "");
  fs::permissions(at("f"), fs::perms(0775));
  // 0775 without the write bits 0222 is 0555. Giving back 0200 then makes 0755, so the group's
  // write bit is lost for good; 0400 likewise becomes 0600.
  Util::setfilereadonly(at("f"));
  EXPECT_EQ(fs::status(at("f")).permissions(), fs::perms(0555));
  Util::setfilereadwirte(at("f"));
  EXPECT_EQ(fs::status(at("f")).permissions(), fs::perms(0755));
  fs::permissions(at("f"), fs::perms(0400));
  Util::setfilereadwirte(at("f"));
  EXPECT_EQ(fs::status(at("f")).permissions(), fs::perms(0600));

  fs::permissions(at("f"), fs::perms(0444));
  fs::create_symlink(at("f"), at("link"));
  // chmod follows links, so the link has to be recognised beforehand or the mode of "f" would
  // change to 0644.
  Util::setfilereadwirte(at("link"));
  EXPECT_EQ(fs::status(at("f")).permissions(), fs::perms(0444));
  fs::create_directory(at("dir"));
  fs::permissions(at("dir"), fs::perms(0750));
  Util::setfilereadwirte(at("dir"));
  Util::setfilereadonly(at("dir"));
  EXPECT_EQ(fs::status(at("dir")).permissions(), fs::perms(0750));
}

TEST_F(UtilFiles, LockIsAFlagOfItsOwnThatRemovesWriteBits) {
  write("f", "");
  fs::permissions(at("f"), fs::perms(0664));
  EXPECT_FALSE(Util::isfilelock(at("f")));
  // The old mode has to be remembered: 0664 becomes 0444, and merely giving the owner's bit back
  // would end at 0644 instead of 0664. A second lock must not record 0444 as the mode to restore.
  Util::setfilelock(at("f"), true);
  EXPECT_TRUE(Util::isfilelock(at("f")));
  EXPECT_EQ(fs::status(at("f")).permissions(), fs::perms(0444));
  Util::setfilelock(at("f"), true);  // locking twice keeps the first mode
  Util::setfilelock(at("f"), false);
  EXPECT_FALSE(Util::isfilelock(at("f")));
  EXPECT_EQ(fs::status(at("f")).permissions(), fs::perms(0664));
  Util::setfilelock(at("f"), false);  // unlocking an unlocked file changes nothing
  EXPECT_EQ(fs::status(at("f")).permissions(), fs::perms(0664));

  Util::setfilelock(at("missing"), true);
  EXPECT_FALSE(Util::isfilelock(at("missing")));
}

TEST_F(UtilFiles, TimesAreWholeSeconds) {
  write("f", "");
  // One nanosecond short of the next second: the fraction must be cut off and not rounded up to
  // 1600000001.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 999999999}};
  ASSERT_EQ(utimensat(AT_FDCWD, at("f").c_str(), times, 0), 0);
  EXPECT_EQ(Util::filemodifytime(at("f")), 1600000000U);
  Util::setfilemodifytime(at("f"), 1234567890);
  EXPECT_EQ(Util::filemodifytime(at("f")), 1234567890U);
  // Zero stands for "no such file", so a caller cannot tell it from a file dated to the start of
  // 1970.
  EXPECT_EQ(Util::filemodifytime(at("missing")), 0U);
  EXPECT_EQ(Util::filecreatetime(at("missing")), 0U);

  // Where the file system keeps a birth time it is recent; setting it is a no-op.
  const uint64_t born = Util::filecreatetime(at("f"));
  const auto now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch()).count());
  // Zero means that no birth time is known, and there is nothing to compare. The ten minutes below
  // leave room for a slow run.
  if (born != 0) {
    EXPECT_LE(born, now);
    EXPECT_GT(born + 600, now);
  }
  Util::setfilecreatetime(at("f"), 1000);
  EXPECT_EQ(Util::filecreatetime(at("f")), born);
}

// The one-look answer agrees with each single question, for every kind.
TEST_F(UtilFiles, FileFactsAgreeWithTheSingleQuestions) {
  write("file", "12345");
  write("folder/in", "i");
  fs::create_symlink(at("folder"), at("link"));
  fs::create_symlink(at("gone"), at("dangling"));
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 5}};
  ASSERT_EQ(utimensat(AT_FDCWD, at("file").c_str(), times, 0), 0);
  // "link" and "dangling" matter most here: facts read through a link would give the size and type
  // of its target instead of its own.
  for (const char* name : {"file", "folder", "link", "dangling", "missing"}) {
    SCOPED_TRACE(name);
    const Util::FileFacts facts = Util::filefacts(at(name));
    EXPECT_EQ(facts.size, Util::filesize(at(name)));
    EXPECT_EQ(facts.modified, Util::filemodifytime(at(name)));
    EXPECT_EQ(facts.created, Util::filecreatetime(at(name)));
    EXPECT_EQ(facts.type, Util::filetype(at(name)));
  }
  // Agreement alone would also hold if both ways were wrong alike, so known numbers are checked
  // too.
  EXPECT_EQ(Util::filefacts(at("file")).modified, 1600000000U);
  EXPECT_EQ(Util::filefacts(at("file")).size, 5U);
}

TEST_F(UtilFiles, HashAndFolderSize) {
  write("empty", "");
  // This is the SHA-1 of no bytes at all: an empty file has a hash, a missing one has none.
  EXPECT_EQ(Util::getfilehash(at("empty")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Util::getfilehash(at("missing")), std::nullopt);

  write("tree/a", std::string(1000, 'a'));
  write("tree/sub/b", std::string(24, 'b'));
  fs::create_symlink("a", at("tree/link"));
  // The link adds its own size, one byte for the target "a", and not the 1000 bytes behind it. The
  // subfolder's entry counts with a size that depends on the file system, so it is asked for. The
  // top folder does not count, which is why an empty one gives 0.
  const uint64_t expected = 1000 + 24 + 1 + Util::filesize(at("tree/sub"));
  EXPECT_EQ(Util::folderSizeAtPath(at("tree")), expected);
  EXPECT_EQ(Util::folderSizeAtPath(at("missing")), 0U);
  fs::create_directory(at("empty-dir"));
  EXPECT_EQ(Util::folderSizeAtPath(at("empty-dir")), 0U);
}

}  // namespace
}  // namespace nb
