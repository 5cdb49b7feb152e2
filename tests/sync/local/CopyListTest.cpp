#include "sync/local/CopyList.h"

#include <initializer_list>
#include <memory>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "support/ManualClock.h"

namespace nb {
namespace {

using namespace std::chrono_literals;

class CopyListTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  test::ScopedClockOverride override_{clock_};
  CopyList list_;

  // Whether a write of this size and time at the path is taken for the
  // engine's own.
  struct OwnCase {
    const char* path;
    uint64_t size;
    uint64_t time;
    bool own;
  };
  void expectOwnWrites(std::initializer_list<OwnCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(list_.isOwnWrite(c.path, c.size, c.time), c.own);
    }
  }
};

TEST_F(CopyListTest, OwnWriteIsAnEchoUntilThirtyOneSecondsAndACommit) {
  const uint64_t added = platform::nowSeconds();
  list_.set_add_filelistinfo("docs/a.txt", 10, 5000);
  EXPECT_EQ(list_.lastSweep(), std::nullopt);
  clock_->advance(2s);
  EXPECT_TRUE(list_.isOwnWrite("docs/a.txt", 10, 5000));
  EXPECT_FALSE(list_.isOwnWrite("docs/a.txt", 11, 5000));  // another size: a real change
  EXPECT_FALSE(list_.isOwnWrite("docs/a.txt", 10, 5001));
  EXPECT_FALSE(list_.isOwnWrite("docs/b.txt", 10, 5000));

  clock_->advance(28s);  // 30 s old: a commit keeps it
  list_.check_and_clear_copylist();
  EXPECT_TRUE(list_.isOwnWrite("docs/a.txt", 10, 5000));
  EXPECT_EQ(list_.oldestAddTime(), added);
  EXPECT_EQ(list_.lastSweep(), added + 30);
  clock_->advance(1s);  // 31 s: still there until a commit
  EXPECT_TRUE(list_.isOwnWrite("docs/a.txt", 10, 5000));
  list_.check_and_clear_copylist();
  EXPECT_FALSE(list_.isOwnWrite("docs/a.txt", 10, 5000));
  EXPECT_EQ(list_.size(), 0u);
  EXPECT_EQ(list_.oldestAddTime(), std::nullopt);
}

TEST_F(CopyListTest, ANewWriteReplacesTheEntryAndItsAge) {
  list_.set_add_filelistinfo("a.txt", 10, 5000);
  clock_->advance(30s);
  list_.set_add_filelistinfo("a.txt", 20, 6000);
  clock_->advance(30s);
  list_.check_and_clear_copylist();
  EXPECT_FALSE(list_.isOwnWrite("a.txt", 10, 5000));
  EXPECT_TRUE(list_.isOwnWrite("a.txt", 20, 6000));
  list_.updateLastTime("a.txt", 7000);
  EXPECT_TRUE(list_.isOwnWrite("a.txt", 20, 7000));
}

// A placement is known by the whole stamp of the file it left: any other
// stamp, or a later write or time reset by the engine, falls back to the
// size-and-time check.
TEST_F(CopyListTest, APlacementIsKnownOnlyByTheStampItLeft) {
  const FileStamp placed{.size = 10, .modifiedNs = 5'000'000'000'000, .inode = 7, .device = 1};
  struct Case {
    const char* name;
    FileStamp now;
    void (*after)(CopyList&);
    bool own;
  };
  auto with = [&](auto change) {
    FileStamp stamp = placed;
    change(stamp);
    return stamp;
  };
  const Case cases[] = {
      {"as placed", placed, nullptr, true},
      {"other size", with([](FileStamp& s) { s.size = 11; }), nullptr, false},
      {"time a nanosecond on", with([](FileStamp& s) { ++s.modifiedNs; }), nullptr, false},
      {"another file", with([](FileStamp& s) { s.inode = 8; }), nullptr, false},
      {"another disk", with([](FileStamp& s) { s.device = 2; }), nullptr, false},
      {"written again", placed, [](CopyList& l) { l.set_add_filelistinfo("a.txt", 10, 5000); }, false},
      {"times reset", placed, [](CopyList& l) { l.updateLastTime("a.txt", 6000); }, false},
      {"forgotten", placed, [](CopyList& l) { l.forget("a.txt"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopyList list;
    list.notePlacement("a.txt", 10, 5000, placed);
    EXPECT_TRUE(list.isOwnWrite("a.txt", 10, 5000));
    if (c.after) c.after(list);
    EXPECT_EQ(list.isPlacement("a.txt", c.now), c.own);
    EXPECT_FALSE(list.isPlacement("b.txt", placed));
  }
}

// Entries are kept by folder and name: only the exact path matches, however
// the same letters split into folder and name, and a folder is held only
// while an entry lies in it.
TEST_F(CopyListTest, OnlyTheExactPathMatchesAndFoldersGoWithTheirLastEntry) {
  list_.set_add_filelistinfo("docs/a/b.txt", 1, 100);
  list_.set_add_filelistinfo("docs/a/c.txt", 2, 200);
  list_.set_add_filelistinfo("docs/ab.txt", 3, 300);
  list_.set_add_filelistinfo("top.txt", 4, 400);
  expectOwnWrites({
      {"docs/a/b.txt", 1, 100, true},   {"docs/a/c.txt", 2, 200, true},
      {"docs/ab.txt", 3, 300, true},    {"top.txt", 4, 400, true},
      {"docs/a/ab.txt", 3, 300, false}, {"docs/a/b.txt", 2, 200, false},
      {"docs/a/", 1, 100, false},       {"/top.txt", 4, 400, false},
      {"docs/a/b.tx", 1, 100, false},   {"docs/a/b.txt/", 1, 100, false},
      {"Docs/a/b.txt", 1, 100, false},  {"", 0, 0, false},
  });
  EXPECT_EQ(list_.folders(), 3u);

  list_.forget("docs/a/b.txt");
  EXPECT_EQ(list_.folders(), 3u);  // c.txt is still there
  list_.forget("docs/a/c.txt");
  list_.forget("docs/a/c.txt");  // twice: nothing more goes
  EXPECT_EQ(list_.folders(), 2u);
  EXPECT_TRUE(list_.isOwnWrite("docs/ab.txt", 3, 300));

  // The folder back with another entry: the old ones stay gone.
  list_.set_add_filelistinfo("docs/a/d.txt", 5, 500);
  EXPECT_FALSE(list_.isOwnWrite("docs/a/c.txt", 2, 200));
  EXPECT_TRUE(list_.isOwnWrite("docs/a/d.txt", 5, 500));

  clock_->advance(31s);
  list_.set_add_filelistinfo("docs/a/e.txt", 6, 600);
  list_.check_and_clear_copylist();
  EXPECT_EQ(list_.size(), 1u);
  EXPECT_EQ(list_.folders(), 1u);
  EXPECT_TRUE(list_.isOwnWrite("docs/a/e.txt", 6, 600));
  EXPECT_FALSE(list_.isOwnWrite("docs/a/d.txt", 5, 500));
  clock_->advance(31s);
  list_.check_and_clear_copylist();
  EXPECT_EQ(list_.size(), 0u);
  EXPECT_EQ(list_.folders(), 0u);
}

// A folder that leaves takes along the entries at it and below it, however
// deep; a neighbour whose name only starts the same keeps its own.
TEST_F(CopyListTest, AFolderLeavingTakesTheEntriesBelowIt) {
  list_.set_add_filelistinfo("docs/a", 0, 100);
  list_.set_add_filelistinfo("docs/a/b.txt", 1, 100);
  list_.set_add_filelistinfo("docs/a/x/y/c.txt", 2, 200);
  list_.set_add_filelistinfo("docs/ab/d.txt", 3, 300);
  list_.set_add_filelistinfo("docs/a.txt", 4, 400);
  list_.set_add_filelistinfo("docs/e.txt", 5, 500);
  list_.forgetTree("docs/a");
  expectOwnWrites({
      {"docs/a", 0, 100, false},           {"docs/a/b.txt", 1, 100, false},
      {"docs/a/x/y/c.txt", 2, 200, false}, {"docs/ab/d.txt", 3, 300, true},
      {"docs/a.txt", 4, 400, true},        {"docs/e.txt", 5, 500, true},
  });
  EXPECT_EQ(list_.size(), 3u);
  EXPECT_EQ(list_.folders(), 2u);  // "docs/" and "docs/ab/"

  // A file leaving is forgotten as before, its folder's other entries kept.
  list_.forgetTree("docs/a.txt");
  EXPECT_FALSE(list_.isOwnWrite("docs/a.txt", 4, 400));
  EXPECT_TRUE(list_.isOwnWrite("docs/e.txt", 5, 500));
}

}  // namespace
}  // namespace nb
