#include "sync/local/LastFileEvent.h"

#include <memory>

#include <gtest/gtest.h>

#include "support/ManualClock.h"

namespace nb {
namespace {

using namespace std::chrono_literals;

class LastFileEventTest : public ::testing::Test {
 protected:
  // The answer and the stale flag of checkNode, as the feed asks.
  std::pair<bool, bool> check(const std::string& webpath) {
    bool timeout = false;
    const bool found = list_.checkNode(webpath, timeout);
    return {found, timeout};
  }
  // Where the entries say the item at `webpath` stands now.
  std::string whereNow(const std::string& webpath) {
    bool timeout = false;
    std::string movedTo;
    EXPECT_TRUE(list_.checkNode(webpath, timeout, &movedTo));
    return movedTo;
  }

  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  test::ScopedClockOverride override_{clock_};
  LastFileEvent list_;
};

TEST_F(LastFileEventTest, RenamedFolderCoversItsItemsWhileFresh) {
  list_.addNode("Docs");
  clock_->advance(60s);
  const std::pair<bool, bool> fresh{true, false};
  const std::pair<bool, bool> stale{true, true};
  const std::pair<bool, bool> none{false, false};
  EXPECT_EQ(check("docs/a.txt"), fresh);
  EXPECT_EQ(check("DOCS"), fresh);
  EXPECT_EQ(check("Docs2/a.txt"), none);
  EXPECT_EQ(check("Do"), none);
  clock_->advance(1s);
  EXPECT_EQ(check("docs/a.txt"), stale);
  list_.delNode("DOCS");
  EXPECT_EQ(check("docs/a.txt"), none);
}

TEST_F(LastFileEventTest, TrailingSlashEntryMatchesOnlyItself) {
  list_.addNode("Docs/");
  EXPECT_EQ(check("Docs/").first, true);
  EXPECT_EQ(check("Docs/a.txt").first, false);
  EXPECT_EQ(check("Docs").first, false);
}

TEST_F(LastFileEventTest, AddingAgainRefreshesOneEntry) {
  list_.addNode("a.txt");
  clock_->advance(70s);
  list_.addNode("A.TXT");
  EXPECT_EQ(list_.nodes().size(), 1u);
  EXPECT_EQ(list_.nodes()[0].strWebPath, "a.txt");
  EXPECT_EQ(check("a.txt"), std::make_pair(true, false));
  // Never reported back: it stays.
  clock_->advance(3600s);
  EXPECT_EQ(check("a.txt"), std::make_pair(true, true));
}

// The renamed item's identity belongs to the item the entry names, not to
// what lies below a renamed folder.
TEST_F(LastFileEventTest, TheRenamedItemsIdentityAnswersForItsOwnPathAlone) {
  list_.addNode("docs/f1", "docs/f2", "id-f1");
  struct Case {
    const char* path;
    const char* identity;
  };
  for (const Case c : {Case{"docs/f1", "id-f1"}, Case{"DOCS/F1", "id-f1"},
                       Case{"docs/f1/a.txt", ""}}) {
    SCOPED_TRACE(c.path);
    bool timeout = false;
    std::string movedTo;
    std::string identity = "stale";
    EXPECT_TRUE(list_.checkNode(c.path, timeout, &movedTo, &identity));
    EXPECT_EQ(identity, c.identity);
  }
}

// The feed's word of the rename is noted on the renamed path itself; a
// new rename of that path starts over, its echo still to come.
TEST_F(LastFileEventTest, TheRenamesEchoIsNotedForItsOwnPathUntilItIsRenamedAgain) {
  list_.addNode("docs/f1", "docs/f2");
  const auto echoed = [&](const std::string& path) {
    bool timeout = false;
    bool seen = false;
    EXPECT_TRUE(list_.checkNode(path, timeout, nullptr, nullptr, &seen));
    return seen;
  };
  EXPECT_FALSE(echoed("docs/f1"));
  list_.markEchoed("DOCS/F1");
  EXPECT_TRUE(echoed("docs/f1"));
  EXPECT_FALSE(echoed("docs/f1/a.txt"));
  list_.addNode("docs/f1", "docs/f3");
  EXPECT_FALSE(echoed("docs/f1"));
}

TEST_F(LastFileEventTest, FirstMatchingEntryDecides) {
  list_.addNode("a");
  clock_->advance(100s);
  list_.addNode("a/b");
  EXPECT_EQ(check("a/b/c"), std::make_pair(true, true));  // "a" is older and first
}

// A file given a new letter case, then its folder renamed: asked by the
// new spelling, the folder's entry answers, fresh as it is; the spelling
// alone tells nothing of where the file went.
TEST_F(LastFileEventTest, ANewLetterCaseGivesWayToALaterRenameOfTheFolder) {
  list_.addNode("docs/d1/d.txt", "docs/d1/D.txt");
  list_.addNode("docs/e.txt", "docs/E.txt");
  clock_->advance(61s);
  list_.addNode("docs/d1", "docs/d2");
  struct Case {
    const char* path;
    bool timeout;
    const char* movedTo;
  };
  const Case cases[] = {{"docs/d1/D.txt", false, "docs/d2/d.txt"},
                        {"docs/E.txt", true, "docs/E.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    bool timeout = false;
    std::string movedTo;
    EXPECT_TRUE(list_.checkNode(c.path, timeout, &movedTo));
    EXPECT_EQ(timeout, c.timeout);
    EXPECT_EQ(movedTo, c.movedTo);
  }
}

// A folder moved, then a folder inside it renamed at its new place: the
// feed's report of a file under the first name names where it stands now,
// past both. A rename made before the move says nothing of it.
TEST_F(LastFileEventTest, AnItemMovedOnByALaterRenameIsFollowedToItsLastPlace) {
  list_.addNode("docs/d2", "docs/d4");
  list_.addNode("docs/d1", "docs/d2/d1");
  list_.addNode("docs/d2/d1/d1", "docs/d2/d1/d3");
  list_.addNode("docs/d2/d1/d3/b.txt", "docs/d2/d1/d3/B.txt");
  const std::pair<const char*, const char*> cases[] = {
      {"docs/d1/d1/a.txt", "docs/d2/d1/d3/a.txt"},
      {"docs/d1/d1/b.txt", "docs/d2/d1/d3/B.txt"},
      {"docs/d1/d2/a.txt", "docs/d2/d1/d2/a.txt"},
      {"docs/d1", "docs/d2/d1"},
      {"docs/d2/x.txt", "docs/d4/x.txt"},
  };
  for (const auto& [path, where] : cases) EXPECT_EQ(whereNow(path), where) << path;
}

// A folder renamed away, another renamed to its name, then the name
// renamed away again: what lay below the name is where the last rename of
// it put it, not back where the rename before it came from.
TEST_F(LastFileEventTest, ANameRenamedAgainIsFollowedFromItsLatestRename) {
  list_.addNode("docs/d1", "docs/d3");
  list_.addNode("docs/d2", "docs/d1");
  list_.addNode("docs/d1", "docs/d2");
  const std::pair<const char*, const char*> cases[] = {
      {"docs/d1/b.txt", "docs/d2/b.txt"},
      {"docs/d1", "docs/d2"},
      {"docs/d2/b.txt", "docs/d2/b.txt"},
  };
  for (const auto& [path, where] : cases) EXPECT_EQ(whereNow(path), where) << path;
}

// A folder renamed, its rename told by the feed, then its parent renamed:
// what the feed tells at the folder's old name since was made there after
// the first rename, so only the parent's rename carried it. Asked as
// checkNode is, both still answer, as an echo check needs them to.
TEST_F(LastFileEventTest, ARenameTheFeedToldCarriesNothingItTellsSince) {
  list_.addNode("docs/d1/d2", "docs/d1/d3");
  list_.markEchoed("docs/d1/d2");
  list_.addNode("docs/d1", "docs/d3");
  list_.addNode("docs/x", "docs/y");
  list_.markEchoed("docs/x");
  struct Case {
    const char* path;
    bool found;
    const char* movedTo;
  };
  const Case cases[] = {{"docs/d1/d2", true, "docs/d3/d2"},
                        {"docs/d1/d2/e.txt", true, "docs/d3/d2/e.txt"},
                        {"docs/d1/d4", true, "docs/d3/d4"},
                        {"docs/x/a.txt", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    bool timeout = false;
    std::string movedTo;
    EXPECT_EQ(list_.checkNodeSinceEchoes(c.path, timeout, &movedTo), c.found);
    EXPECT_EQ(movedTo, c.movedTo);
  }
  EXPECT_EQ(whereNow("docs/d1/d2/e.txt"), "docs/d3/d3/e.txt");
}

}  // namespace
}  // namespace nb
