// Which running transfers a library path names.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "transfer/engine/WebpathMatch.h"

namespace nb::test {
namespace {

// A path matches itself and whatever goes on from it after a slash, so "a/bc" is not in "a/b", and
// neither is the parent "a". An empty path matches "x", which names no folder above it.
TEST(WebpathMatchTest, AtOrUnderKeepsLetterCase) {
  struct Case {
    const char* webpath;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"a/b", "a/b", true},  {"a/b/c", "a/b", true}, {"a/bc", "a/b", false},
      {"A/b", "a/b", false}, {"a", "a/b", false},    {"x", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.webpath) + " in " + c.path);
    EXPECT_EQ(isAtOrUnder(c.webpath, c.path), c.match);
  }
}

// The name must be the first whole part of the webpath with something below it: "NewX/f" and
// "Old/New/f" both fail.
TEST(WebpathMatchTest, UnderIgnoresLetterCaseAndNeedsADeeperPath) {
  struct Case {
    const char* webpath;
    bool under;
  };
  const Case cases[] = {
      {"New/f", true}, {"new/Inner/f", true}, {"New", false}, {"New.txt", false},
      {"NewX/f", false}, {"Old/New/f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.webpath);
    EXPECT_EQ(isUnderIgnoringCase(c.webpath, "New"), c.under);
  }
  // Unlike isAtOrUnder, an empty folder name has nothing under it.
  EXPECT_FALSE(isUnderIgnoringCase("f", ""));
}

TEST(WebpathMatchTest, RenameIgnoresLetterCase) {
  struct Case {
    const char* webpath;
    std::optional<std::string> renamed;
  };
  // Just the leading part is swapped, "a/c" to "X/c"; nullopt says the rename does not touch the
  // path.
  const Case cases[] = {
      {"a/c", "X/c"}, {"A", "X"}, {"ab", std::nullopt}, {"b/a", std::nullopt},
      {"Ä/c", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.webpath);
    EXPECT_EQ(renamedWebpath(c.webpath, "A", "X"), c.renamed);
  }
  EXPECT_EQ(renamedWebpath("ÄB/f", "äb", "n"), "n/f");  // beyond ASCII
}

}  // namespace
}  // namespace nb::test
