/*
 * Takes a store through its life on real files: creation, backup, damage and restore, reopening,
 * use from two threads and the size of its page cache. KeyValueStore is a minimal subclass whose
 * put and get run as inDatabase jobs, so the tests drive the base class through it. The files
 * beside the store show what happened: "_old" is the backup, "_error" the damaged file set aside,
 * and "_old_reset" the backup once a restore has used it. Garbage is written only while no
 * connection to the file is open.
 */
#include "foundation/sqlite/MySqlite.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include "foundation/sqlite/FMDatabaseAdditions.h"
#include "foundation/sqlite/SqlTestSupport.h"
#include "support/TempHome.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// The smallest real store: one key-value table.
class KeyValueStore : public MySqlite {
 public:
  // init is called in this body, when the object is already a KeyValueStore, so the createTable it
  // leads to is the override below and the counter is already set to 0.
  KeyValueStore(const std::string& path, bool integrity) { init(path, integrity); }
  KeyValueStore() = default;

  void createTable(bool) override {
    ++createTableCalls;
    inDatabase([](FMDatabase& db) {
      // After a restore this runs on a file that already has the table, hence "if not exists".
      db.executeUpdate("create table if not exists kv(k text primary key, v text)");
    });
  }
  void put(const std::string& k, const std::string& v) {
    inDatabase([&](FMDatabase& db) {
      db.executeUpdateRetry("insert or replace into kv(k, v) values(?, ?)", {k, v});
    });
  }
  std::string get(const std::string& k) {
    // Stays empty when the key is absent and also when the job never runs, so callers cannot tell
    // the two apart.
    std::string v;
    inDatabase([&](FMDatabase& db) {
      v = stringForQuery(db, "select v from kv where k = ?", {k}).value_or("");
    });
    return v;
  }

  int createTableCalls = 0;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so all bytes are written before a
  // store opens the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class MySqliteTest : public test::TempHome {
 protected:
  std::string path() const { return (root() / "store.db").string(); }
  // Without SQLite's header at its start, such a file is no database at all.
  const std::string garbage = std::string(4096, 'x');
};

TEST_F(MySqliteTest, DamagedFileIsSetAsideAndTheBackupPutBack) {
  {
    KeyValueStore store(path(), true);
    store.put("kept", "1");
    store.backup();
    // Written after the backup, so the restore cannot bring it back; "kept" and "lost" show which
    // state was put back.
    store.put("lost", "2");
  }
  writeFile(path(), garbage);

  KeyValueStore store(path(), true);
  EXPECT_EQ(store.createTableCalls, 2);  // once on the damaged file, once after the restore
  EXPECT_EQ(store.get("kept"), "1");
  EXPECT_EQ(store.get("lost"), "");
  EXPECT_EQ(readFile(path() + "_error"), garbage);
  EXPECT_FALSE(fs::exists(path() + "_old"));
  EXPECT_TRUE(fs::exists(path() + "_old_reset"));
  EXPECT_TRUE(store.checkIntegrity());
}

TEST_F(MySqliteTest, RestoreMovesTheJournalFilesWithTheDamagedFile) {
  KeyValueStore store(path(), true);
  store.put("kept", "1");
  store.backup();
  // The connection has to be gone before the file is overwritten beneath it.
  store.close();
  writeFile(path(), garbage);
  writeFile(path() + "-journal", "stale journal");
  writeFile(path() + "-wal", "stale log");

  store.reset();
  EXPECT_EQ(readFile(path() + "_error"), garbage);
  // The suffix stays last ("_error-journal", not "-journal_error"), so the set-aside files still
  // belong together by SQLite's naming. Left in place, they would be taken for the restored file's
  // own journal and log.
  EXPECT_EQ(readFile(path() + "_error-journal"), "stale journal");
  EXPECT_EQ(readFile(path() + "_error-wal"), "stale log");
  EXPECT_FALSE(fs::exists(path() + "-journal"));
  EXPECT_FALSE(fs::exists(path() + "-wal"));
  EXPECT_EQ(readFile(path()), readFile(path() + "_old_reset"));
  EXPECT_EQ(store.get("kept"), "1");
}

TEST_F(MySqliteTest, DamagedFileWithoutBackupStartsEmptyAndKeepsTheDamage) {
  writeFile(path(), garbage);
  KeyValueStore store(path(), true);
  EXPECT_EQ(readFile(path() + "_error"), garbage);
  store.put("a", "b");
  EXPECT_EQ(store.get("a"), "b");
}

TEST_F(MySqliteTest, DamagedFileIsLeftAloneWithoutTheIntegrityFlag) {
  writeFile(path(), garbage);
  KeyValueStore store(path(), false);
  EXPECT_EQ(store.get("a"), "");
  EXPECT_FALSE(fs::exists(path() + "_error"));
  // Neither opening the store nor the failed read has changed a byte.
  EXPECT_EQ(readFile(path()), garbage);
}

TEST_F(MySqliteTest, SecondBackupReplacesTheFirst) {
  KeyValueStore store(path(), true);
  EXPECT_EQ(store.ftBackupTime(), 0.0);
  store.put("a", "1");
  store.backup();
  const double first = store.ftBackupTime();
  EXPECT_GT(first, 0.0);
  store.put("a", "2");
  store.backup();
  // Not strictly greater: two backups can fall on the same clock reading.
  EXPECT_GE(store.ftBackupTime(), first);
  EXPECT_FALSE(fs::exists(path() + "_old.tmp"));

  // The backup is itself a complete store, so it can be opened under its own path to look at what
  // it holds.
  KeyValueStore copy(path() + "_old", true);
  EXPECT_EQ(copy.get("a"), "2");
}

// A store with a write-ahead log: its last commits sit in the log, not yet
// in the file that the backup copies.
class LoggedStore : public KeyValueStore {
 public:
  // Builds on the default constructor and calls init here. Called from KeyValueStore's
  // constructor, init would still reach KeyValueStore's createTable, and the log would not be
  // switched on.
  explicit LoggedStore(const std::string& path) { init(path, true); }
  void createTable(bool integrity) override {
    useWriteAheadLog();
    KeyValueStore::createTable(integrity);
  }
  std::string journalMode() {
    std::string mode;
    inDatabase([&](FMDatabase& db) { mode = stringForQuery(db, "pragma journal_mode").value_or(""); });
    return mode;
  }
};

TEST_F(MySqliteTest, ALoggedStoreBacksUpItsLastCommitAndReopensLogged) {
  {
    LoggedStore store(path());
    EXPECT_EQ(store.journalMode(), "wal");
    store.put("a", "1");
    store.put("b", "2");
    store.backup();
    store.put("a", "3");  // after the backup: only the store has it
    // A reopened connection keeps the log mode, which stays with the file.
    store.close();
    EXPECT_EQ(store.journalMode(), "wal");
    EXPECT_EQ(store.get("a"), "3");
  }
  KeyValueStore copy(path() + "_old", true);
  EXPECT_EQ(copy.get("a"), "1");
  EXPECT_EQ(copy.get("b"), "2");
}

TEST_F(MySqliteTest, BackupWithoutPathOnlyStampsTheTime) {
  // The default constructor never calls init, so this store has no path.
  KeyValueStore store;
  store.backup();
  EXPECT_GT(store.ftBackupTime(), 0.0);
  EXPECT_TRUE(fs::is_empty(root() / "home") || !fs::exists(path()));
  EXPECT_FALSE(fs::exists(path() + "_old"));
}

TEST_F(MySqliteTest, UnopenableStoreAnswersDefaultsAndDropsWrites) {
  test::SqlLogCapture log;
  // The folder "missing" does not exist and SQLite creates no folders, so the open fails.
  const std::string bad = (root() / "missing/store.db").string();
  KeyValueStore store(bad, true);
  EXPECT_EQ(store.dbQueue(), nullptr);
  store.put("a", "b");
  EXPECT_EQ(store.get("a"), "");
  EXPECT_FALSE(store.checkIntegrity());
  // At least one line; how often later operations log it again is left open.
  EXPECT_GE(log.count("Could not create database queue for path " + bad), 1);
}

TEST_F(MySqliteTest, StoreOperationInsideItsOwnJobIsRefused) {
  KeyValueStore store(path(), true);
  store.put("a", "1");
  // A value get cannot return here, so the "" below proves that the inner call came back, neither
  // deadlocked nor skipped.
  std::string inner = "unset";
  EXPECT_TRUE(store.inDatabase([&](FMDatabase&) { inner = store.get("a"); }));
  // The refused job never ran its lambda, so get handed back its untouched empty string.
  EXPECT_EQ(inner, "");
  EXPECT_EQ(store.get("a"), "1");
}

TEST_F(MySqliteTest, TwoThreadsOnOneStoreKeepEveryWrite) {
  KeyValueStore store(path(), true);
  auto writer = [&](const std::string& prefix) {
    // The prefixes keep the keys apart (a0 to a99, b0 to b99), so no write replaces another and
    // each lost one lowers the count: 2 x 100 = 200 rows.
    for (int i = 0; i < 100; ++i) store.put(prefix + std::to_string(i), std::to_string(i));
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  int64_t rows = 0;
  store.inDatabase([&](FMDatabase& db) { rows = longForQuery(db, "select count(*) from kv"); });
  EXPECT_EQ(rows, 200);
}

// Fills `store` with `rows` rows of 1 KiB, reads them all through its
// connection and answers the bytes its page cache then holds.
int pageCacheAfterReadThrough(KeyValueStore& store, int rows) {
  const std::string value(1024, 'v');
  store.inDatabase([&](FMDatabase& db) {
    // One transaction around all inserts; otherwise each row would be a commit of its own.
    db.executeUpdate("begin");
    for (int i = 0; i < rows; ++i) {
      db.executeUpdate("insert into kv(k, v) values(?, ?)", {std::to_string(i), value});
    }
    db.executeUpdate("commit");
  });
  int used = 0;
  int highwater = 0;
  store.inDatabase([&](FMDatabase& db) {
    // Summing the lengths makes SQLite read every value, which brings the table's pages through
    // the cache. For 4000 rows the sum is 4096000.
    EXPECT_EQ(longForQuery(db, "select sum(length(v)) from kv"), int64_t{rows} * 1024);
    // The page cache belongs to a connection, so the figure has to be asked of the handle that did
    // the reading.
    sqlite3_db_status(db.sqliteHandle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
  });
  return used;
}

// A store of tens of thousands of rows read through: its connection keeps
// no more of the file in memory than the bound, whatever SQLite's default.
TEST_F(MySqliteTest, AStoreReadThroughKeepsItsPageCacheBounded) {
  KeyValueStore store(path(), true);
  const int used = pageCacheAfterReadThrough(store, 4000);
  // The pages alone reach the bound; their headers add a little.
  EXPECT_GT(used, MySqlite::kPageCacheKiB * 1024 / 2);
  // The lower check shows that the cache really filled up, so this limit is not met merely because
  // too little was read.
  EXPECT_LT(used, MySqlite::kPageCacheKiB * 1024 * 5 / 4);
}

// A logged store (the ones a first sync rewrites row by row) keeps more of
// its file, still within its own bound.
TEST_F(MySqliteTest, ALoggedStoreKeepsALargerPageCacheStillBounded) {
  LoggedStore store(path());
  // Twice the rows of the test above, 8000 KiB of values. If kBusyPageCacheKiB is raised, the rows
  // must grow with it, or the lower check fails for want of data.
  const int used = pageCacheAfterReadThrough(store, 8000);
  EXPECT_GT(used, MySqlite::kBusyPageCacheKiB * 1024 * 3 / 4);
  EXPECT_LT(used, MySqlite::kBusyPageCacheKiB * 1024 * 5 / 4);
}

TEST_F(MySqliteTest, ClosedStoreReopensOnTheNextOperation) {
  KeyValueStore store(path(), true);
  store.put("a", "1");
  store.close();
  // Nothing reopens the store explicitly; the job inside get does it.
  EXPECT_EQ(store.get("a"), "1");
}

}  // namespace
}  // namespace nb
