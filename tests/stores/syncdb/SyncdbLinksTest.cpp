/*
 * Tests the tables that tie library paths to local folders: links, caches, former links and
 * remembered mount points. Library paths are matched without regard to letter case, while local
 * folders are compared byte for byte. The tests write through Syncdb and read back either through
 * its getters or with direct SQL where no getter shows the value. Mount points hang on the local
 * folder of a link, so removing a link by its library path also changes that table.
 */
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "stores/syncdb/SyncdbFixture.h"
#include "support/ManualClock.h"

namespace nb {
namespace {

using test::SyncdbFixture;

class SyncdbLinksTest : public SyncdbFixture {
 protected:
  // Sorted here so that the tests do not depend on the order in which get_links returns rows. The
  // sort is by bytes, so "A/x" comes before "AB" and "a%" comes last.
  std::vector<std::string> linkPaths() {
    std::vector<std::string> out;
    for (const auto& node : db->get_links()) out.push_back(node.strWebPath);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> cachePaths() {
    std::vector<std::string> out;
    for (const auto& item : db->get_caches()) out.push_back(item.strWebPath);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Each link gets the local folder "/l/" plus its library path, so "A/x" points at "/l/A/x". A
  // failing ASSERT leaves this helper but not the test that called it.
  void links(std::initializer_list<const char*> webPaths) {
    for (const char* p : webPaths) ASSERT_TRUE(db->add_link({p, std::string("/l/") + p, true, 2}));
  }
  void caches(std::initializer_list<const char*> webPaths) {
    for (const char* p : webPaths) ASSERT_TRUE(db->add_cache({p, std::string("/c/") + p}));
  }
};

TEST_F(SyncdbLinksTest, UpsertsUpdateInPlaceAndKeepStoredCase) {
  ASSERT_TRUE(db->add_link({"Docs/It's", "/home/a", false, 1}));
  // The same path in other letter case hits the existing row: folder, directory flag and type are
  // replaced, while the path text keeps its first spelling.
  ASSERT_TRUE(db->add_link({"DOCS/IT'S", "/home/b", true, 2}));
  auto stored = db->get_links();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].strWebPath, "Docs/It's");
  EXPECT_EQ(stored[0].strFullPath, "/home/b");
  EXPECT_TRUE(stored[0].bDir);
  EXPECT_EQ(stored[0].nType, 2);

  ASSERT_TRUE(db->add_cache({"Cache", "/x"}));
  ASSERT_TRUE(db->add_cache({"cache", "/y"}));
  auto cached = db->get_caches();
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].strWebPath, "Cache");
  EXPECT_EQ(cached[0].strFullPath, "/y");
}

TEST_F(SyncdbLinksTest, RemoveSameOrWithSubtree) {
  links({"", "A", "A/x", "A/x/y", "AB", "A_", "a%"});
  // The second argument true removes just the named row. The next call, with false, still clears
  // "A/x" and "A/x/y" although the row "A" itself is already gone.
  db->remove_link("A", true);
  EXPECT_EQ(linkPaths(), (std::vector<std::string>{"", "A/x", "A/x/y", "AB", "A_", "a%"}));
  db->remove_link("a", false);
  EXPECT_EQ(linkPaths(), (std::vector<std::string>{"", "AB", "A_", "a%"}));
  // "%" and "_" are no wildcards, and the whole-library link has no subtree.
  db->remove_link("A_", false);
  db->remove_link("", false);
  EXPECT_EQ(linkPaths(), (std::vector<std::string>{"AB", "a%"}));

  caches({"C", "C/d", "CD"});
  db->remove_cache("c", false);
  EXPECT_EQ(cachePaths(), (std::vector<std::string>{"CD"}));
}

TEST_F(SyncdbLinksTest, RenameMovesRowAndSubtree) {
  links({"A", "A/x", "AB"});
  // The tail of each path below the folder is kept, so "A/x" becomes "B/x", while "AB" shares only
  // a prefix and stays.
  EXPECT_TRUE(db->rename_link("a", "B"));
  EXPECT_EQ(linkPaths(), (std::vector<std::string>{"AB", "B", "B/x"}));
  // Nothing to move still answers that the statement ran.
  EXPECT_TRUE(db->rename_link("none", "other"));
  // A move below itself renames each row once.
  EXPECT_TRUE(db->rename_link("B", "B/in"));
  EXPECT_EQ(linkPaths(), (std::vector<std::string>{"AB", "B/in", "B/in/x"}));

  caches({"C", "C/d"});
  EXPECT_TRUE(db->rename_cache("C", "E"));
  EXPECT_EQ(cachePaths(), (std::vector<std::string>{"E", "E/d"}));
}

TEST_F(SyncdbLinksTest, FormerLinksKeepTheirTime) {
  auto clock = std::make_shared<test::ManualClock>(1'600'000'000);
  // The clock must be replaced before the first add_oldlink, because the form without a time
  // argument stamps the row with the current time.
  test::ScopedClockOverride useClock(clock);
  EXPECT_EQ(db->get_oldlink("never"), "");

  ASSERT_TRUE(db->add_oldlink({"A", "/home/a", true, 2}));
  EXPECT_EQ(db->get_oldlink("a"), "/home/a");
  EXPECT_EQ(scalar("select dateline from OLDLINKNODE where webpath='A'"), 1'600'000'000);

  // An explicit time of 0 is stored as given and is not taken to mean "now". The count below shows
  // that the other spelling updated the same row.
  ASSERT_TRUE(db->add_oldlink({"a", "/home/b", true, 2}, 0));
  EXPECT_EQ(db->get_oldlink("A"), "/home/b");
  EXPECT_EQ(scalar("select dateline from OLDLINKNODE where webpath='A'"), 0);
  EXPECT_EQ(scalar("select count(*) from OLDLINKNODE"), 1);
}

// Local folders keep their letter case; a link that goes takes the mount
// points at or below its local folder with it, and no other.
TEST_F(SyncdbLinksTest, MountPointsGoWithTheirLink) {
  ASSERT_TRUE(db->add_link({"A", "/l/A", true, 2}));
  ASSERT_TRUE(db->add_link({"B", "/l/A0", true, 2}));
  for (const char* folder : {"/l/A", "/l/A/disk", "/l/A/disk/inner", "/l/a/disk", "/l/A0/disk"}) {
    db->add_mountpoint(folder);
  }
  // Adding a folder again must not make a second row; the lists and the count below would show a
  // duplicate.
  db->add_mountpoint("/l/A/disk");
  EXPECT_EQ(db->get_mountpoints_over("/l/A/disk/inner/x"),
            (std::vector<std::string>{"/l/A", "/l/A/disk", "/l/A/disk/inner"}));
  EXPECT_EQ(db->get_mountpoints_over("/l/A/disk"), (std::vector<std::string>{"/l/A", "/l/A/disk"}));
  // Matching stops at whole folder names: "/l/A/disk" is a text prefix of "/l/A/diskette" but does
  // not lie over it.
  EXPECT_EQ(db->get_mountpoints_over("/l/A/diskette"), (std::vector<std::string>{"/l/A"}));

  // The link is found without regard to case, but its stored folder "/l/A" is compared exactly.
  // Three of the five mount points go, and "/l/a/disk" and "/l/A0/disk" remain.
  db->remove_link("a", false);
  EXPECT_EQ(scalar("select count(*) from MOUNTPOINT"), 2);
  EXPECT_EQ(db->get_mountpoints_over("/l/a/disk"), (std::vector<std::string>{"/l/a/disk"}));
  // Even when just the link's own row is removed, the mount points below its local folder go with
  // it.
  db->remove_link("B", true);
  EXPECT_EQ(db->get_mountpoints_over("/l/A0/disk"), (std::vector<std::string>{}));
}

// A folder renamed or moved takes the mount points at and below it along,
// byte for byte: a sibling sharing its name as a prefix, one in another
// letter case and one outside stay where they are.
TEST_F(SyncdbLinksTest, MountPointsFollowTheirFolder) {
  for (const char* folder : {"/l/a/b", "/l/a/b/disk", "/l/a/b/disk/inner", "/l/a/bc/disk",
                             "/l/a/B/disk", "/l/x/disk"}) {
    db->add_mountpoint(folder);
  }
  db->move_mountpoints("/l/a/b", "/l/z/b2");
  std::vector<std::string> remembered;
  // The first path collects the three moved rows, the next three give one row each, and the old
  // path at the end must add nothing.
  for (const auto& folder : {"/l/z/b2/disk/inner", "/l/a/bc/disk", "/l/a/B/disk", "/l/x/disk",
                             "/l/a/b/disk/inner"}) {
    const auto over = db->get_mountpoints_over(folder);
    remembered.insert(remembered.end(), over.begin(), over.end());
  }
  EXPECT_EQ(remembered, (std::vector<std::string>{"/l/z/b2", "/l/z/b2/disk",
                                                  "/l/z/b2/disk/inner", "/l/a/bc/disk",
                                                  "/l/a/B/disk", "/l/x/disk"}));
  EXPECT_EQ(scalar("select count(*) from MOUNTPOINT"), 6);

  // Onto a folder already remembered: one row stays.
  db->add_mountpoint("/l/y");
  // There are seven rows once "/l/y" is added. The move would give two rows the same folder, so
  // they merge and six are left.
  db->move_mountpoints("/l/x/disk", "/l/y");
  EXPECT_EQ(db->get_mountpoints_over("/l/y"), (std::vector<std::string>{"/l/y"}));
  EXPECT_EQ(scalar("select count(*) from MOUNTPOINT"), 6);
}

}  // namespace
}  // namespace nb
