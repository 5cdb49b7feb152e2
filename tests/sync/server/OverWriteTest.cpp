/*
 * Pins down how a list of path marks behaves: which paths a mark covers, and how marks follow a
 * moved path. Both ignore case, while adding and removing compare the exact text. Each table row
 * gets a fresh list, so no mark carries over into the next case.
 */
#include "sync/server/OverWrite.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nb {
namespace {

TEST(OverWriteTest, CheckNodeMatchesFoldersAboveIgnoringCase) {
  struct Case {
    const char* entry;
    const char* path;
    bool match;
  };
  // A mark covers itself and what lies below it, by whole names: "docs/a" does not reach
  // "docs/ab.txt".
  const Case cases[] = {
      {"", "any/thing.txt", true},       {"docs", "Docs/a.txt", true},
      {"Docs", "docs", true},            {"doc", "Docs/a.txt", false},
      {"docs/a.txt", "docs/a.txt", true}, {"docs/a", "docs/ab.txt", false},
      {"docs/sub", "docs", false},
  };
  for (const Case& c : cases) {
    OverWrite list;
    list.addNode(c.entry);
    EXPECT_EQ(list.checkNode(c.path), c.match) << c.entry << " vs " << c.path;
  }
  // No marks means no match, unlike a list holding the empty mark.
  EXPECT_FALSE(OverWrite().checkNode("docs"));
}

TEST(OverWriteTest, AddKeepsOneOfEachTextAndRemoveWantsTheExactText) {
  OverWrite list;
  list.addNode("Docs");
  list.addNode("Docs");
  list.addNode("docs");
  // The repeated "Docs" adds nothing; "docs" differs in text, hence two.
  EXPECT_EQ(list.nodes().size(), 2U);
  EXPECT_FALSE(list.removeNode("DOCS"));
  EXPECT_TRUE(list.removeNode("Docs"));
  EXPECT_FALSE(list.removeNode("Docs"));
  EXPECT_EQ(list.nodes(), std::vector<std::string>{"docs"});
}

TEST(OverWriteTest, MarksAtOrBelowAMovedPathFollowIt) {
  struct Case {
    const char* mark;
    const char* from;
    const char* to;
    const char* after;
  };
  // Only the moved prefix is replaced: "docs/sub/a.txt" keeps its "/a.txt" under "docs/other". A
  // mark above the moved path stays put.
  const Case cases[] = {
      {"docs/a.txt", "docs/a.txt", "docs/d.txt", "docs/d.txt"},
      {"docs/sub/a.txt", "Docs/Sub", "docs/other", "docs/other/a.txt"},
      {"docs/sub", "docs/sub", "docs/x/sub", "docs/x/sub"},
      {"docs/sub2/a.txt", "docs/sub", "docs/other", "docs/sub2/a.txt"},
      {"docs", "docs/a.txt", "docs/d.txt", "docs"},
      {"", "docs", "papers", ""},
  };
  for (const Case& c : cases) {
    OverWrite list;
    list.addNode(c.mark);
    list.followMove(c.from, c.to);
    EXPECT_EQ(list.nodes(), std::vector<std::string>{c.after}) << c.mark << " by " << c.from;
  }
  // One that lands on a mark already there is not listed twice.
  OverWrite list;
  list.addNode("docs/a.txt");
  list.addNode("docs/d.txt");
  list.followMove("docs/a.txt", "docs/d.txt");
  EXPECT_EQ(list.nodes(), std::vector<std::string>{"docs/d.txt"});
}

}  // namespace
}  // namespace nb
