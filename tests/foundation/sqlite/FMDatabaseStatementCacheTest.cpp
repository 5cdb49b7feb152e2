/*
 * Checks that running the same SQL text again on one connection gives the same results as a fresh
 * statement would. The fixture fills a small table with k from 0 to 2 and v as "v0" to "v2". The
 * tests then repeat a text with other values, nest it in itself, change the schema between runs
 * and close the database while statements are cached.
 */
#include <gtest/gtest.h>

#include "foundation/sqlite/FMDatabase.h"
#include "foundation/sqlite/FMDatabaseAdditions.h"
#include "foundation/sqlite/FMResultSet.h"
#include "foundation/sqlite/SqlTestSupport.h"

namespace nb {
namespace {

// Reused statements must behave as freshly prepared ones.
class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.executeUpdate("create table t(k integer, v text)"));
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(db.executeUpdate("insert into t values(?, ?)", {k, "v" + std::to_string(k)}));
    }
  }
  // Opened without a path, so its contents do not survive a close; the last test relies on that.
  FMDatabase db{std::nullopt};
};

TEST_F(StatementCacheTest, ReuseBindsTheNewValues) {
  // Each run binds another key, so a value left over from the run before would return the wrong
  // row.
  for (int k = 2; k >= 0; --k) {
    EXPECT_EQ(stringForQuery(db, "select v from t where k = ?", {k}), "v" + std::to_string(k));
  }
}

TEST_F(StatementCacheTest, NestedRunsOfOneTextAreIndependent) {
  auto outer = db.executeQuery("select k from t order by k");
  int rows = 0;
  while (outer && outer->next()) {
    // The outer set is still being stepped, so the inner run needs a statement of its own. Sharing
    // one would send the outer loop back to the first row or end it early.
    auto inner = db.executeQuery("select k from t order by k");
    ASSERT_TRUE(inner && inner->next());
    EXPECT_EQ(inner->intForColumnIndex(0), 0);
    EXPECT_EQ(outer->intForColumnIndex(0), rows++);
  }
  EXPECT_EQ(rows, 3);
}

TEST_F(StatementCacheTest, SchemaChangeIsSeenByACachedText) {
  ASSERT_EQ(intForQuery(db, "select count(*) from t"), 3);
  ASSERT_TRUE(db.executeUpdate("drop table t"));
  ASSERT_TRUE(db.executeUpdate("create table t(x)"));
  // The same text ran before the drop, so a stale result would still say 3.
  EXPECT_EQ(intForQuery(db, "select count(*) from t"), 0);
}

// Columns read by name follow the table a cached "select *" reads, whether
// a column is added or the table is made again with other names.
TEST_F(StatementCacheTest, ColumnNamesFollowASchemaChange) {
  const auto row = [this](const char* column) {
    auto set = db.executeQuery("select * from t where k = ?", {1});
    std::optional<std::string> value;
    if (set && set->next()) value = set->stringForColumn(column);
    // An open read would block the drop of the table further down.
    if (set) set->close();
    return value;
  };
  // Column names are looked up without regard to case.
  ASSERT_EQ(row("V"), "v1");
  ASSERT_TRUE(db.executeUpdate("alter table t add column extra text default 'e'"));
  EXPECT_EQ(row("extra"), "e");
  EXPECT_EQ(row("v"), "v1");
  ASSERT_TRUE(db.executeUpdate("drop table t"));
  ASSERT_TRUE(db.executeUpdate("create table t(k integer, w text, extra text)"));
  ASSERT_TRUE(db.executeUpdate("insert into t values(1, 'w1', 'x')"));
  EXPECT_EQ(row("w"), "w1");
  // The row exists but the name is gone, so an outdated name map would wrongly return "w1" here.
  EXPECT_EQ(row("v"), std::nullopt);
}

TEST_F(StatementCacheTest, CloseFinalizesCachedStatementsQuietly) {
  test::SqlLogCapture log;
  ASSERT_EQ(intForQuery(db, "select count(*) from t"), 3);
  EXPECT_TRUE(db.close());
  EXPECT_EQ(log.count("leaked"), 0);
  EXPECT_TRUE(db.open());
  // The reopened database is empty, and the query must run on the new connection, not on a
  // statement of the closed one.
  EXPECT_EQ(intForQuery(db, "select count(*) from sqlite_master"), 0);
}

}  // namespace
}  // namespace nb
