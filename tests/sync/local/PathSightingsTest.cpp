#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/local/PathSightings.h"

namespace nb {
namespace {

TEST(PathSightings, OnlyThePathsMetByteForByte) {
  PathSightings seen;
  const std::vector<std::string> met = {
      "lib/a/b/report.docx", "lib/a/b", "lib/a", "lib", "x", "/x", "", "lib/a/b/a name longer than the rest.txt",
  };
  for (const auto& path : met) seen.insert(path);
  seen.insert("lib/a/b");  // met twice
  for (const auto& path : met) EXPECT_TRUE(seen.contains(path)) << path;
  EXPECT_EQ(seen.size(), met.size());
  const char* notMet[] = {
      "lib/a/b/report.docx/", "lib/a/b/", "lib/a//b", "lib/a/report.docx", "lib/a/b/Report.docx",
      "lib/a/b/report.doc", "/lib", "x/", "//x", "/", "lib/b", "a/b", "report.docx",
  };
  for (const char* path : notMet) EXPECT_FALSE(seen.contains(path)) << path;
  EXPECT_FALSE(PathSightings().contains(""));
}

// Names of one folder count apart, and one name in many folders too, also
// past the point where the folder's number grows into a key's second byte.
TEST(PathSightings, ManyFoldersAndNames) {
  PathSightings seen;
  for (int folder = 0; folder < 600; ++folder) {
    for (int file = 0; file < 3; ++file) {
      seen.insert("t/d" + std::to_string(folder) + "/f" + std::to_string(file + folder % 2));
    }
  }
  EXPECT_EQ(seen.size(), 1800u);
  for (int folder = 0; folder < 600; ++folder) {
    const std::string dir = "t/d" + std::to_string(folder) + "/f";
    EXPECT_EQ(seen.contains(dir + "0"), folder % 2 == 0) << folder;
    EXPECT_TRUE(seen.contains(dir + "2")) << folder;
    EXPECT_EQ(seen.contains(dir + "3"), folder % 2 == 1) << folder;
  }
  EXPECT_FALSE(seen.contains("t/d600/f2"));
}

}  // namespace
}  // namespace nb
