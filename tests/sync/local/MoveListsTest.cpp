#include "sync/local/MoveLists.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nb {
namespace {

TEST(MoveListsTest, PendingOldPathsMatchExactly) {
  MoveLists lists;
  EXPECT_FALSE(lists.check_movelist("/h/Sync/a.txt"));
  lists.renamelist.push_back({"/h/Sync/a.txt", "/h/Sync/b.txt"});
  lists.removelist.push_back({"/h/Sync/x/c.txt", "/h/Sync/y/c.txt"});
  EXPECT_TRUE(lists.check_movelist("/h/Sync/a.txt"));
  EXPECT_TRUE(lists.check_movelist("/h/Sync/x/c.txt"));
  EXPECT_FALSE(lists.check_movelist("/h/Sync/b.txt"));     // a new path is not pending
  EXPECT_FALSE(lists.check_movelist("/h/Sync/x"));         // only a prefix
  EXPECT_FALSE(lists.check_movelist("/h/Sync/A.txt"));     // letter case counts
}

TEST(MoveListsTest, ItemsInsideAPendingFolderLeftWithIt) {
  MoveLists lists;
  lists.renamelist.push_back({"/h/Sync/D1", "/h/Sync/d3"});
  lists.removelist.push_back({"/h/Sync/x/c.txt", "/h/Sync/y/c.txt"});
  const struct {
    const char* path;
    bool left;
  } cases[] = {
      {"/h/Sync/D1", true},
      {"/h/Sync/D1/e.txt", true},
      {"/h/Sync/D1/sub/e.txt", true},
      {"/h/Sync/x/c.txt", true},
      {"/h/Sync/D1x/e.txt", false},  // a name that only begins the same
      {"/h/Sync/d1/e.txt", false},   // letter case counts
      {"/h/Sync/d3/e.txt", false},   // the new place is not left
      {"/h/Sync/x/c.txt.bak", false},
      {"/h/Sync", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lists.leftByPendingMove(c.path), c.left) << c.path;
}

// A waiting upload reads its file where a pending rename or move took it,
// or the folder above it.
// Only renames count: a folder's deletion here waits for the renames of
// items inside it that the server still holds there.
TEST(MoveListsTest, PendingRenamesOfItemsInsideLeaveTheFolder) {
  MoveLists lists;
  lists.renamelist.push_back({"/h/Sync/d3/b.txt", "/h/Sync/d.txt"});
  lists.removelist.push_back({"/h/Sync/x/c.txt", "/h/Sync/y/c.txt"});
  const struct {
    const char* folder;
    bool left;
  } cases[] = {
      {"/h/Sync/d3", true},
      {"/h/Sync/d3/", true},
      {"/h/Sync", true},
      {"/h/Sync/d", false},          // a name that only begins the same
      {"/h/Sync/D3", false},         // letter case counts
      {"/h/Sync/d3/b.txt", false},   // the item itself is no folder it left
      {"/h/Sync/x", false},          // a move, not a rename
  };
  for (const auto& c : cases) {
    const std::vector<movefile_stx> out = lists.renamesOutOf(c.folder);
    ASSERT_EQ(out.size(), c.left ? 1U : 0U) << c.folder;
    if (c.left) {
      EXPECT_EQ(out.front().newpath, "/h/Sync/d.txt");
    }
  }
}

TEST(MoveListsTest, APathLeftByAPendingMoveIsFoundAtItsNewPlace) {
  MoveLists lists;
  lists.renamelist.push_back({"/h/Sync/c.txt", "/h/Sync/e.txt"});
  lists.renamelist.push_back({"/h/Sync/D1", "/h/Sync/d3"});
  lists.removelist.push_back({"/h/Sync/x/c.txt", "/h/Sync/y/c.txt"});
  // A move waiting behind a new letter case; and two entries leading round.
  lists.renamelist.push_back({"/h/Sync/m.txt", "/h/Sync/M.txt"});
  lists.removelist.push_back({"/h/Sync/M.txt", "/h/Sync/y/M.txt"});
  lists.renamelist.push_back({"/h/Sync/p.txt", "/h/Sync/q.txt"});
  lists.removelist.push_back({"/h/Sync/q.txt", "/h/Sync/p.txt"});
  const struct {
    const char* path;
    const char* now;
  } cases[] = {
      {"/h/Sync/m.txt", "/h/Sync/y/M.txt"},
      {"/h/Sync/M.txt", "/h/Sync/y/M.txt"},
      {"/h/Sync/c.txt", "/h/Sync/e.txt"},
      {"/h/Sync/x/c.txt", "/h/Sync/y/c.txt"},
      {"/h/Sync/D1/a.txt", "/h/Sync/d3/a.txt"},
      {"/h/Sync/D1/sub/a.txt", "/h/Sync/d3/sub/a.txt"},
      {"/h/Sync/D1x/a.txt", "/h/Sync/D1x/a.txt"},  // a name that only begins the same
      {"/h/Sync/d1/a.txt", "/h/Sync/d1/a.txt"},    // letter case counts
      {"/h/Sync/y/c.txt", "/h/Sync/y/c.txt"},      // the new place is not left
  };
  for (const auto& c : cases) EXPECT_EQ(lists.pendingTarget(c.path), c.now) << c.path;
  const std::string round = lists.pendingTarget("/h/Sync/p.txt");
  EXPECT_TRUE(round == "/h/Sync/p.txt" || round == "/h/Sync/q.txt") << round;
}

// An item renamed on while its first rename waits has an entry from the
// name that rename gave it: a waiting upload reads the file at the end of
// the chain, not at a name it left; renamed away and back, where it was.
TEST(MoveListsTest, APathLeftByPendingMovesInTurnIsFoundAtTheLastPlace) {
  MoveLists lists;
  lists.renamelist.push_back({"/h/Sync/c.txt", "/h/Sync/C.txt"});
  lists.renamelist.push_back({"/h/Sync/C.txt", "/h/Sync/d.txt"});
  lists.renamelist.push_back({"/h/Sync/D1", "/h/Sync/d3"});
  lists.removelist.push_back({"/h/Sync/d3/a.txt", "/h/Sync/x/a.txt"});
  lists.renamelist.push_back({"/h/Sync/p.txt", "/h/Sync/q.txt"});
  lists.renamelist.push_back({"/h/Sync/q.txt", "/h/Sync/p.txt"});
  const struct {
    const char* path;
    const char* now;
  } cases[] = {
      {"/h/Sync/c.txt", "/h/Sync/d.txt"},
      {"/h/Sync/C.txt", "/h/Sync/d.txt"},
      {"/h/Sync/D1/a.txt", "/h/Sync/x/a.txt"},  // its folder renamed, then itself moved
      {"/h/Sync/D1/b.txt", "/h/Sync/d3/b.txt"},
      {"/h/Sync/p.txt", "/h/Sync/p.txt"},  // renamed away and back
  };
  for (const auto& c : cases) EXPECT_EQ(lists.pendingTarget(c.path), c.now) << c.path;
}

// The engine moved a folder after the server: pending paths inside it
// follow, in both lists and on either side of an entry; a sibling whose
// name merely starts alike stays.
TEST(MoveListsTest, PendingPathsFollowAFolderTheEngineMoved) {
  MoveLists lists;
  lists.renamelist.push_back({"/h/Sync/sub/a.txt", "/h/Sync/sub/b.txt"});
  lists.removelist.push_back({"/h/Sync/c.txt", "/h/Sync/sub/deep/c.txt"});
  lists.removelist.push_back({"/h/Sync/sub2/d.txt", "/h/Sync/sub"});
  lists.follow("/h/Sync/sub", "/h/Sync/box");
  EXPECT_EQ(lists.renamelist[0].oldpath, "/h/Sync/box/a.txt");
  EXPECT_EQ(lists.renamelist[0].newpath, "/h/Sync/box/b.txt");
  EXPECT_EQ(lists.removelist[0].oldpath, "/h/Sync/c.txt");
  EXPECT_EQ(lists.removelist[0].newpath, "/h/Sync/box/deep/c.txt");
  EXPECT_EQ(lists.removelist[1].oldpath, "/h/Sync/sub2/d.txt");
  EXPECT_EQ(lists.removelist[1].newpath, "/h/Sync/box");
}

// A folder renamed here: what waits inside it follows, while a rename of
// the folder itself still waiting keeps its names. Taken along, one that
// named the folder's new name became a rename onto itself that never
// settled.
TEST(MoveListsTest, OnlyPathsBelowFollowAFolderRenamedHere) {
  MoveLists lists;
  lists.renamelist.push_back({"/h/Sync/d3", "/h/Sync/d1"});
  lists.removelist.push_back({"/h/Sync/d3/a.txt", "/h/Sync/a.txt"});
  lists.followBelow("/h/Sync/d3", "/h/Sync/d1");
  EXPECT_EQ(lists.renamelist[0].oldpath, "/h/Sync/d3");
  EXPECT_EQ(lists.renamelist[0].newpath, "/h/Sync/d1");
  EXPECT_EQ(lists.removelist[0].oldpath, "/h/Sync/d1/a.txt");
  EXPECT_EQ(lists.removelist[0].newpath, "/h/Sync/a.txt");
}

}  // namespace
}  // namespace nb
