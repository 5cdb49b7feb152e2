// The fake service's library tree: the server side that later tests of the
// client compare against, so its feed order and edit rules are pinned here.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeLibraryTree.h"

namespace nb::test {
namespace {

// Edits are made directly on a FakeLibraryTree, with no HTTP between, and then read back through
// its feed, its lookups and its version lists. A counting clock held by the fixture makes
// datelines predictable, and two members let the tests tell one's locks and rights from the
// other's. The tests pin the order of feed records, resuming from a position, who keeps an
// identity through an edit, and which error a refused edit gives. Within a test the edits build on
// one another, so their order matters.
const std::string kHashA(40, 'a');
const std::string kHashB(40, 'b');

class FakeLibraryTreeTest : public ::testing::Test {
 protected:
  // The clock moves on by one at each reading, beginning with 1001, so no two readings share a
  // dateline. It reads time_ through this fixture, which is why time_ is declared ahead of tree_
  // and is set before the tree can ask for it.
  FakeLibraryTreeTest() : tree_(7, [this] { return ++time_; }) {}

  // The feed of `folder` from the start as "cmd:path[>to]" texts.
  std::vector<std::string> feedText(const std::string& folder = "") const {
    std::vector<std::string> out;
    // An unknown folder gives no page, and value() then throws and fails the test.
    const auto page = tree_.feed(folder, 0, 0).value();
    for (const auto& change : page.changes) {
      out.push_back(std::to_string(change.cmd) + ":" + change.entry.fullpath +
                    (change.fullpathTo.empty() ? "" : ">" + change.fullpathTo));
    }
    return out;
  }

  uint64_t time_ = 1000;
  FakeMember me_{1, "me"};
  FakeMember other_{2, "other"};
  FakeLibraryTree tree_;
};

TEST_F(FakeLibraryTreeTest, FeedReportsAddsChangesMovesAndDeletesInOrder) {
  // Slashes at either end are ignored and missing parents are created, so this one call puts two
  // records in the feed: a, then a/b.
  ASSERT_EQ(tree_.addFolder("/a/b/", me_), FakeTreeError::None);
  ASSERT_EQ(tree_.putFile("a/b/f.txt", kHashA, 3, me_), FakeTreeError::None);
  ASSERT_EQ(tree_.putFile("a/b/f.txt", kHashB, 4, me_), FakeTreeError::None);
  ASSERT_EQ(tree_.addFolder("c", me_), FakeTreeError::None);
  ASSERT_EQ(tree_.rename("a/b/f.txt", "g.txt", me_), FakeTreeError::None);
  ASSERT_EQ(tree_.move("a/b", "c", me_), FakeTreeError::None);
  ASSERT_EQ(tree_.remove("c/b/g.txt", me_), FakeTreeError::None);
  // Adding a file and giving it new content both read as command 1 with the same path. Moves,
  // renames and deletes share command 0, and a delete is told apart by its empty target.
  EXPECT_EQ(feedText(), (std::vector<std::string>{"1:a", "1:a/b", "1:a/b/f.txt", "1:a/b/f.txt",
                                                  "1:c", "0:a/b/f.txt>a/b/g.txt", "0:a/b>c/b",
                                                  "0:c/b/g.txt"}));
  // Each move's record holds its subtree at the old place as it went, a
  // file's content included.
  const auto changes = tree_.changes();
  const auto folderMove = std::find_if(changes.begin(), changes.end(),
                                       [](const FakeChange& c) { return c.fullpathTo == "c/b"; });
  // The iterator is dereferenced below, so a missing record has to stop the test here.
  ASSERT_NE(folderMove, changes.end());
  // The folder itself comes first and then what it held, here a/b and a/b/g.txt. The file already
  // has its new name because the rename came before the move.
  ASSERT_EQ(folderMove->took.size(), 2U);
  EXPECT_EQ(folderMove->took[0].fullpath, "a/b");
  EXPECT_EQ(folderMove->took[1].fullpath, "a/b/g.txt");
  EXPECT_EQ(folderMove->took[1].filehash, kHashB);
  // A folder read from the start is what it holds now: the folder moved in
  // with its history under the old name, the deleted file not at all.
  EXPECT_EQ(feedText("c"), (std::vector<std::string>{"1:c/b"}));
  const auto snapshot = tree_.feed("c", 0, 1).value();
  ASSERT_EQ(tree_.putFile("c/b/h.txt", kHashA, 3, me_), FakeTreeError::None);
  // Handing back a page's dateline and id resumes just behind it, so the one change made since is
  // all that arrives.
  const auto after = tree_.feed("c", snapshot.dateline, snapshot.id).value();
  ASSERT_EQ(after.changes.size(), 1U);
  EXPECT_EQ(after.changes[0].entry.fullpath, "c/b/h.txt");
  EXPECT_FALSE(tree_.feed("nowhere", 0, 0).has_value());
  EXPECT_EQ(tree_.find("c/b")->dir, true);
  EXPECT_FALSE(tree_.find("a/b").has_value());
}

TEST_F(FakeLibraryTreeTest, FeedPagesResumeFromTheLastPosition) {
  for (int i = 0; i < 5; ++i) tree_.addFolder("d" + std::to_string(i), me_);
  // The last argument limits the page: d0 and d1 come now, and the next page starts at d2.
  const auto first = tree_.feed("", 0, 0, 2).value();
  ASSERT_EQ(first.changes.size(), 2u);
  const auto second = tree_.feed("", first.dateline, first.id, 2).value();
  EXPECT_EQ(second.changes.front().entry.fullpath, "d2");
  // With an id of 0 the dateline alone sets the position. Two of the five changes are at or before
  // it, which leaves three.
  const auto byDateline = tree_.feed("", first.dateline, 0, 10).value();
  EXPECT_EQ(byDateline.changes.size(), 3u);
  const auto last = tree_.changes().back();
  // Reading from the very end gives an empty page that still carries the last id, so a client that
  // stores the page's position does not fall back to the start.
  const auto end = tree_.feed("", last.dateline, last.id).value();
  EXPECT_TRUE(end.changes.empty());
  EXPECT_EQ(end.id, tree_.changes().back().id);
}

// A new version keeps the file's identity; only a new file gets a new one,
// and another member's file made later at a path that had a file gets its
// own, not one handed out for a version of the file before.
TEST_F(FakeLibraryTreeTest, ReservedIdentitiesNameNewFilesOnly) {
  // The identity is handed out before the file exists, and the put that follows must take it up.
  const std::string fresh = tree_.reserveHash("f.txt");
  ASSERT_EQ(tree_.putFile("f.txt", kHashA, 1, me_), FakeTreeError::None);
  EXPECT_EQ(tree_.find("f.txt")->hash, fresh);
  // Once the file exists, reserving returns the identity it already has.
  EXPECT_EQ(tree_.reserveHash("f.txt"), fresh);
  ASSERT_EQ(tree_.putFile("f.txt", kHashB, 2, me_), FakeTreeError::None);
  EXPECT_EQ(tree_.find("f.txt")->hash, fresh);
  ASSERT_EQ(tree_.remove("f.txt", me_), FakeTreeError::None);
  // The path is the same but the file is new and belongs to another member, so neither the
  // reserved identity nor the deleted file's may return.
  ASSERT_EQ(tree_.putFile("f.txt", kHashA, 1, other_), FakeTreeError::None);
  EXPECT_NE(tree_.find("f.txt")->hash, fresh);
}

TEST_F(FakeLibraryTreeTest, EditRulesAnswerTheirErrors) {
  tree_.addFolder("a", me_);
  tree_.putFile("a/f", kHashA, 1, me_);
  tree_.putFile("a/g", kHashA, 1, me_);
  // Unlike addFolder, putting a file does not create missing parents.
  EXPECT_EQ(tree_.putFile("x/f", kHashA, 1, me_), FakeTreeError::NoParent);
  EXPECT_EQ(tree_.rename("a/f", "g", me_), FakeTreeError::Exists);
  EXPECT_EQ(tree_.rename("a/f", "../f", me_), FakeTreeError::BadName);
  // A folder cannot go inside itself; this counts as a bad name, not as an existing target.
  EXPECT_EQ(tree_.move("a", "a", me_), FakeTreeError::BadName);
  EXPECT_EQ(tree_.remove("a/none", me_), FakeTreeError::NotFound);
  ASSERT_EQ(tree_.lock("a/f", true, other_), FakeTreeError::None);
  // The lock records who holds it, here the second member, and so the first member's edits below
  // are refused until that member lets go.
  EXPECT_EQ(tree_.find("a/f")->lockMemberId, 2);
  EXPECT_EQ(tree_.remove("a/f", me_), FakeTreeError::Locked);
  EXPECT_EQ(tree_.putFile("a/f", kHashB, 2, me_), FakeTreeError::Locked);
  EXPECT_EQ(tree_.lock("a/f", false, other_), FakeTreeError::None);
  EXPECT_EQ(tree_.remove("a/f", me_), FakeTreeError::None);
  EXPECT_EQ(FakeLibraryTree::errorCode(FakeTreeError::NotFound), 40402);
}

// A restricted member's rights come from the nearest list above an entry;
// another member, and any member where no list is, may do anything.
TEST_F(FakeLibraryTreeTest, RightsFollowTheNearestPermissionList) {
  tree_.addFolder("ro/open", me_);
  tree_.putFile("ro/f", kHashA, 1, me_);
  tree_.putFile("ro/open/g", kHashA, 1, me_);
  ASSERT_EQ(tree_.setProperty("ro", R"({"permisson":["file_read","file_upload"]})"),
            FakeTreeError::None);
  ASSERT_EQ(tree_.setProperty("ro/open", R"({"permisson":["file_write"]})"), FakeTreeError::None);
  tree_.restrictMember(me_.id);
  struct Case {
    const char* path;
    const char* right;
    // The answer expected for the restricted member; the other one is expected to get None in
    // every case.
    FakeTreeError mine;
  };
  // The nearest list replaces those above it and does not add to them: ro grants file_upload, yet
  // ro/open/g is refused it because ro/open lists just file_write. A folder's own list also covers
  // the folder itself, letter case makes no difference, and a path with no entry can be asked
  // about.
  for (const Case& c : {Case{"ro/f", "file_write", FakeTreeError::Refused},
                        Case{"RO/F", "file_delete", FakeTreeError::Refused},
                        Case{"ro", "file_upload", FakeTreeError::None},
                        Case{"ro/open/g", "file_write", FakeTreeError::None},
                        Case{"ro/open/g", "file_upload", FakeTreeError::Refused},
                        Case{"elsewhere/h", "file_write", FakeTreeError::None}}) {
    SCOPED_TRACE(std::string(c.path) + " " + c.right);
    EXPECT_EQ(tree_.checkRight(c.path, c.right, me_), c.mine);
    EXPECT_EQ(tree_.checkRight(c.path, c.right, other_), FakeTreeError::None);
  }
  EXPECT_EQ(FakeLibraryTree::errorCode(FakeTreeError::Refused), 40310);
}

TEST_F(FakeLibraryTreeTest, RecoverBringsBackTheSubtreeWithItsVersions) {
  tree_.addFolder("a/b", me_);
  tree_.putFile("a/b/f", kHashA, 1, me_);
  tree_.putFile("a/b/f", kHashB, 2, me_);
  // Kept from before the delete, to show that recovery restores the old identity and does not make
  // a new one.
  const std::string hash = tree_.find("a")->hash;
  ASSERT_EQ(tree_.remove("a", me_), FakeTreeError::None);
  EXPECT_FALSE(tree_.list("").value().size());
  // A path that was never deleted is skipped without spoiling the rest. The three entries returned
  // are a, a/b and a/b/f, with the named folder first.
  const auto back = tree_.recover({"a", "never"}, me_);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].hash, hash);
  EXPECT_EQ(tree_.find("a/b/f")->filehash, kHashB);
  const auto versions = tree_.versions("a/b/f");
  ASSERT_EQ(versions.size(), 2u);
  // Versions are listed oldest first, so index 0 is the content from the first put.
  ASSERT_EQ(tree_.revert("a/b/f", versions[0].hid, me_), FakeTreeError::None);
  EXPECT_EQ(tree_.find("a/b/f")->filehash, kHashA);
  // Reverting adds a version on top, going from 2 to 3, and does not drop the newer one.
  EXPECT_EQ(tree_.find("a/b/f")->version, 3);
  EXPECT_EQ(tree_.revert("a/b/f", "nope", me_), FakeTreeError::NotFound);
}

TEST_F(FakeLibraryTreeTest, CopyAddsTheSubtreeAgainAsNewUnlockedEntries) {
  tree_.addFolder("a/b", me_);
  tree_.putFile("a/b/f", kHashA, 1, me_);
  tree_.putFile("a/b/f", kHashB, 2, me_);
  tree_.lock("a/b/f", true, me_);
  tree_.addFolder("c", me_);
  // Marks where the feed stood, so that the loop below collects just the records the copy adds.
  const size_t before = tree_.changes().size();
  // The source is found in another letter case, and the copy takes the name given as its target.
  ASSERT_EQ(tree_.copy("A", "c/a2", other_), FakeTreeError::None);
  const auto copied = tree_.find("c/a2/b/f").value();
  EXPECT_EQ(copied.filehash, kHashB);
  EXPECT_NE(copied.hash, tree_.find("a/b/f")->hash);
  EXPECT_EQ(copied.lock, 0);
  EXPECT_EQ(copied.lastMemberId, other_.id);
  // Just the current content is copied, not the history: the source has two versions and the copy
  // starts with one.
  EXPECT_EQ(tree_.versions("c/a2/b/f").size(), 1u);
  EXPECT_EQ(tree_.find("a/b/f")->lock, 1);
  std::vector<std::string> added;
  const auto changes = tree_.changes();
  for (size_t i = before; i < changes.size(); ++i) {
    added.push_back(std::to_string(changes[i].cmd) + ":" + changes[i].entry.fullpath);
  }
  EXPECT_EQ(added, (std::vector<std::string>{"1:c/a2", "1:c/a2/b", "1:c/a2/b/f"}));
  struct Refused {
    const char* from;
    const char* to;
    FakeTreeError error;
  };
  // A copy into the source's own subtree is refused as a bad name, and an existing target is
  // recognised in any letter case.
  for (const auto& [from, to, error] :
       {Refused{"none", "c/x", FakeTreeError::NotFound}, Refused{"a", "a/b/x", FakeTreeError::BadName},
        Refused{"a/b/f", "C/A2", FakeTreeError::Exists},
        Refused{"a/b/f", "no/x", FakeTreeError::NoParent}}) {
    EXPECT_EQ(tree_.copy(from, to, other_), error) << from << " -> " << to;
  }
}

// A lock stays with its file through its folder's moves, and the one look
// at every locked file finds it where it went.
TEST_F(FakeLibraryTreeTest, LockedFilesFollowTheirFolderAndLeaveTheUnlockedOut) {
  tree_.addFolder("a/b", me_);
  tree_.addFolder("c", me_);
  tree_.putFile("a/b/f", kHashA, 1, me_);
  tree_.putFile("a/b/g", kHashA, 1, me_);
  tree_.putFile("c/h", kHashB, 1, me_);
  ASSERT_EQ(tree_.lock("a/b/f", true, other_), FakeTreeError::None);
  ASSERT_EQ(tree_.lock("c/h", true, other_), FakeTreeError::None);
  ASSERT_EQ(tree_.move("a", "c", me_), FakeTreeError::None);
  // The locked file goes from a/b/f to c/a/b/f with the move and to c/a/d/f with this rename,
  // while a/b/g makes the same trip unlocked and must stay out of the list.
  ASSERT_EQ(tree_.rename("c/a/b", "d", me_), FakeTreeError::None);
  const auto paths = [this] {
    std::vector<std::string> out;
    for (const auto& entry : tree_.lockedFiles()) out.push_back(entry.fullpath);
    return out;
  };
  EXPECT_EQ(paths(), (std::vector<std::string>{"c/a/d/f", "c/h"}));
  ASSERT_EQ(tree_.lock("c/h", false, other_), FakeTreeError::None);
  EXPECT_EQ(paths(), (std::vector<std::string>{"c/a/d/f"}));
}

// Names are found in any letter case after every kind of edit: each one
// leaves the entry findable under its spelling now, and nothing under the
// spelling it left.
TEST_F(FakeLibraryTreeTest, AnyLetterCaseFindsTheEntryAsSpelledAfterEachEdit) {
  struct Step {
    const char* what;
    std::function<FakeTreeError()> edit;
    const char* asked;    // a spelling in another letter case
    const char* spelled;  // how the tree spells what it finds ("" nothing)
  };
  // Each step starts from the tree the one before left. Putting a file again keeps its first
  // spelling, whatever case the path uses. Renaming docs to DOCS respells the folder in its
  // children's paths, so the later copy to Docs/Copy.txt is found as DOCS/Copy.txt: parents are
  // spelled as the tree has them and the last name as given. The "renamed" step edits nothing and
  // just looks again under the new name.
  const std::vector<Step> steps{
      {"put", [&] { return tree_.addFolder("Docs", me_) == FakeTreeError::None
                               ? tree_.putFile("Docs/Big.TXT", kHashA, 3, me_)
                               : FakeTreeError::NoParent; },
       "docs/big.txt", "Docs/Big.TXT"},
      {"put again", [&] { return tree_.putFile("DOCS/big.txt", kHashB, 4, me_); }, "docs/BIG.txt",
       "Docs/Big.TXT"},
      {"rename", [&] { return tree_.rename("docs/big.txt", "Small.txt", me_); }, "docs/big.txt", ""},
      {"renamed", [] { return FakeTreeError::None; }, "DOCS/SMALL.TXT", "Docs/Small.txt"},
      {"new case", [&] { return tree_.rename("docs", "DOCS", me_); }, "docs/small.txt",
       "DOCS/Small.txt"},
      {"move", [&] { return tree_.addFolder("Work", me_) == FakeTreeError::None
                                ? tree_.move("docs/small.txt", "work", me_)
                                : FakeTreeError::Exists; },
       "WORK/small.TXT", "Work/Small.txt"},
      {"copy", [&] { return tree_.copy("work/small.txt", "Docs/Copy.txt", me_); }, "docs/COPY.txt",
       "DOCS/Copy.txt"},
      {"remove", [&] { return tree_.remove("work/SMALL.txt", me_); }, "work/small.txt", ""},
      {"recover",
       [&] { return tree_.recover({"Work/Small.txt"}, me_).size() == 1 ? FakeTreeError::None
                                                                        : FakeTreeError::NotFound; },
       "work/small.txt", "Work/Small.txt"},
  };
  for (const auto& step : steps) {
    // A failed edit stops the test, since the steps after it would run on the wrong tree.
    ASSERT_EQ(step.edit(), FakeTreeError::None) << step.what;
    const auto found = tree_.find(step.asked);
    EXPECT_EQ(found ? found->fullpath : "", step.spelled) << step.what;
  }
}

TEST_F(FakeLibraryTreeTest, EntryJsonCarriesTheFeedKeys) {
  // The last two arguments set the creation and change datelines, in that order, in place of the
  // clock's.
  tree_.addFolder("a", me_, 11, 12);
  const auto json = tree_.find("a")->toJson(1);
  EXPECT_EQ(json["fullpath"], "a");
  EXPECT_EQ(json["dir"], 1);
  EXPECT_EQ(json["create_dateline"], 11);
  EXPECT_EQ(json["last_dateline"], 12);
  EXPECT_EQ(json["last_member_name"], "me");
  // The exact count makes a key that is added or dropped fail here, even one not checked by name
  // above.
  EXPECT_EQ(json.size(), 14u);
}

}  // namespace
}  // namespace nb::test
