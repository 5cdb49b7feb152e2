#include "foundation/sqlite/NocaseCollation.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/sqlite/FMDatabase.h"
#include "foundation/sqlite/FMDatabaseAdditions.h"
#include "foundation/sqlite/FMResultSet.h"
#include "support/TempHome.h"

namespace nb {
namespace {

// SQLite's own NOCASE rule, through the library's exported compare.
int builtIn(const std::string& a, const std::string& b) {
  const int r = sqlite3_strnicmp(a.data(), b.data(), static_cast<int>(std::min(a.size(), b.size())));
  return r != 0 ? r : static_cast<int>(a.size()) - static_cast<int>(b.size());
}

int ours(const std::string& a, const std::string& b) {
  return compareNocase(a.data(), a.size(), b.data(), b.size());
}

using namespace std::string_literals;

TEST(NocaseCollationTest, AnswersWhatTheBuiltInAnswersWhereverTheFirstDifferenceLies) {
  const std::string deep = "d1/d17/d230/d1999/d2400/d3100/d3571/";  // longer than a few words
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a", ""},
      {"abc", "ABC"},
      {"abc", "abd"},
      {"A", "_"},  // folded, a letter sorts after '_'; unfolded it sorts before
      {"Z", "["},
      {"z", "{"},
      {"\xc3\xa9", "\xc3\x89"},  // only ASCII letters fold
      {deep + "f1.bin", deep + "F1.BIN"},
      {deep + "f1.bin", deep + "f2.bin"},
      {deep + "f10.bin", deep + "f1.bin"},
      {deep, deep + "x"},
      {"abcdefgh", "ABCDEFGH"},
      {"abcdefgH", "abcdefgi"},
      {"abcdefghijklmnop", "abcdefghijklmnoQ"},
      // A zero byte on the left ends the compare: what follows it is not read.
      {"abc\0x"s, "abc\0y"s},
      {"abc\0xy"s, "abc\0y"s},
      {"abcdefg\0tail"s, "abcdefg\0TAIL"s},
      {"abcdefgh\0ijklmn"s, "abcdefgh\0ijklmo"s},
      {"ab\0"s, "abc"},
      {"abc", "ab\0"s},
  };
  for (const auto& [a, b] : cases) {
    EXPECT_EQ(ours(a, b), builtIn(a, b)) << '"' << a << "\" vs \"" << b << '"';
    EXPECT_EQ(ours(b, a), builtIn(b, a)) << '"' << b << "\" vs \"" << a << '"';
  }
}

TEST(NocaseCollationTest, AnswersWhatTheBuiltInAnswersOnLongSharedPrefixes) {
  // Few letters, both cases, a zero byte and a high byte, over shared
  // prefixes of every length around the word size.
  const std::string alphabet = "aAbB_/\0\xc3"s;
  std::mt19937 random(4681);
  const auto pick = [&] { return alphabet[random() % alphabet.size()]; };
  for (int round = 0; round < 20000; ++round) {
    std::string prefix;
    for (unsigned i = random() % 40; i > 0; --i) prefix += pick();
    std::string a = prefix;
    std::string b = prefix;
    for (unsigned i = random() % 12; i > 0; --i) a += pick();
    for (unsigned i = random() % 12; i > 0; --i) b += pick();
    ASSERT_EQ(ours(a, b), builtIn(a, b)) << round;
  }
}

class NocaseFileTest : public test::TempHome {};

// A store written by a connection with the built-in collation (an older
// client, or the sqlite tool) reads whole and in order under ours, and the
// reverse: the index order is the same to the byte.
TEST_F(NocaseFileTest, AFileIndexedUnderEitherCompareReadsTheSameUnderTheOther) {
  const std::string path = (root() / "t.db").string();
  std::vector<std::string> paths;
  for (int n = 0; n < 400; ++n) {
    std::string folder = "Peer";
    for (int level = 0; level <= n % 45; ++level) folder += "/d" + std::to_string(level * 7 % 40);
    paths.push_back(folder + (n % 3 == 0 ? "/F" : "/f") + std::to_string(n) + ".bin");
  }
  const auto fill = [&](FMDatabase& db, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      ASSERT_TRUE(db.executeUpdate("insert into t(path) values(?)", {paths[i]})) << paths[i];
    }
  };
  {
    FMDatabase builtInOnly(path);
    ASSERT_TRUE(builtInOnly.openWithFlags(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    ASSERT_TRUE(builtInOnly.executeUpdate(
        "create table t(id integer primary key, path varchar[1000] collate nocase unique)"));
    fill(builtInOnly, 0, paths.size() / 2);
  }
  {
    FMDatabase db(path);
    ASSERT_TRUE(db.open());
    fill(db, paths.size() / 2, paths.size());
    // A letter-case twin is the same key under either.
    std::string twin = paths[7];
    std::transform(twin.begin(), twin.end(), twin.begin(), ::toupper);
    EXPECT_FALSE(db.executeUpdate("insert into t(path) values(?)", {twin}));
    EXPECT_EQ(longForQuery(db, "select id from t where path = ?", {twin}), 8);
  }
  for (const bool builtInCompare : {true, false}) {
    FMDatabase db(path);
    ASSERT_TRUE(builtInCompare ? db.openWithFlags(SQLITE_OPEN_READWRITE) : db.open());
    auto check = db.executeQuery("pragma integrity_check");
    ASSERT_TRUE(check && check->next());
    EXPECT_EQ(check->stringForColumnIndex(0), "ok") << builtInCompare;
    check->close();
    for (size_t i = 0; i < paths.size(); i += 37) {
      EXPECT_EQ(longForQuery(db, "select id from t where path = ?", {paths[i]}),
                static_cast<int64_t>(i + 1))
          << paths[i];
    }
  }
}

}  // namespace
}  // namespace nb
