// Batched commits of a store connection: a second connection stands for
// every other reader and for what survives a crash (it sees only commits).

#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/sqlite/FMDatabaseAdditions.h"
#include "foundation/sqlite/FMDatabaseQueue.h"
#include "foundation/sqlite/FMResultSet.h"
#include "support/TempHome.h"

namespace nb {
namespace {

using namespace std::chrono_literals;

class FMDatabaseWriteBehindTest : public test::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    queue = FMDatabaseQueue::databaseQueueWithPath(path());
    ASSERT_TRUE(queue);
    queue->inDatabase([](FMDatabase& db) {
      if (auto set = db.executeQuery("pragma journal_mode=WAL")) set->close();
      db.executeUpdate("create table item(name text primary key)");
    });
    other = FMDatabase::databaseWithPath(path());
    ASSERT_TRUE(other->open());
  }
  void TearDown() override {
    other.reset();
    queue.reset();
    TempHome::TearDown();
  }

  std::string path() const { return (root() / "wb.db").string(); }

  // Write-behind on, and a count of the connection's commits from here on.
  void batch(std::chrono::milliseconds maxAge = 1h, int maxWrites = 1000) {
    queue->inDatabase([&](FMDatabase& db) {
      db.setWriteBehind(FMDatabase::WriteBehind{maxAge, maxWrites});
      sqlite3_commit_hook(db.sqliteHandle(), &FMDatabaseWriteBehindTest::onCommit, this);
    });
  }
  static int onCommit(void* self) {
    auto* test = static_cast<FMDatabaseWriteBehindTest*>(self);
    {
      std::lock_guard lock(test->commitMutex);
      ++test->commits;
      test->committers.insert(std::this_thread::get_id());
    }
    test->committed.notify_all();
    return 0;  // go on with the commit
  }

  bool add(const std::string& name) {
    bool ok = false;
    queue->inDatabase([&](FMDatabase& db) { ok = db.executeUpdate("insert into item values(?)", {name}); });
    return ok;
  }
  // The names a reader on another connection sees, in insertion order.
  std::string seen() {
    std::string names;
    auto set = other->executeQuery("select name from item order by rowid");
    while (set && set->next()) names += set->stringForColumnIndex(0).value_or("?");
    return names;
  }
  int commitCount() {
    std::lock_guard lock(commitMutex);
    return commits;
  }

  std::shared_ptr<FMDatabaseQueue> queue;
  std::unique_ptr<FMDatabase> other;  // a reader of its own
  std::mutex commitMutex;
  std::condition_variable committed;
  int commits = 0;                         // guarded by commitMutex
  std::set<std::thread::id> committers;    // guarded by commitMutex
};

TEST_F(FMDatabaseWriteBehindTest, WritesOfManyJobsCommitOnceAndTogether) {
  batch();
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(add(name));
  int64_t here = -1;
  queue->inDatabase([&](FMDatabase& db) { here = longForQuery(db, "select count(*) from item"); });
  EXPECT_EQ(here, 3) << "the store's own connection reads its batch";
  EXPECT_EQ(seen(), "") << "nothing is committed yet";
  EXPECT_EQ(commitCount(), 0);

  ASSERT_TRUE(queue->commitPending());
  EXPECT_EQ(seen(), "abc");
  EXPECT_EQ(commitCount(), 1);
}

TEST_F(FMDatabaseWriteBehindTest, ABatchCommitsAtTheJobThatFillsIt) {
  batch(1h, /*maxWrites=*/2);
  add("a");
  add("b");
  add("c");
  EXPECT_EQ(seen(), "ab");
  EXPECT_EQ(commitCount(), 1);
}

TEST_F(FMDatabaseWriteBehindTest, AFailingStatementFailsAloneAndTheBatchKeepsTheRest) {
  batch();
  EXPECT_TRUE(add("a"));
  EXPECT_FALSE(add("a")) << "the duplicate is its own job's failure";
  // A job that undoes its own work to a savepoint leaves the others' alone.
  queue->inDatabase([](FMDatabase& db) {
    db.executeUpdate("savepoint mine");
    db.executeUpdate("insert into item values('x')");
    db.executeUpdate("rollback to mine");
    db.executeUpdate("release mine");
  });
  EXPECT_TRUE(add("b"));
  ASSERT_TRUE(queue->commitPending());
  EXPECT_EQ(seen(), "ab");
}

TEST_F(FMDatabaseWriteBehindTest, AJobsOwnTransactionCommitsTheBatchBeforeItselfAndOnReturn) {
  batch();
  add("a");
  std::string seenInside;
  // Deferred: an exclusive transaction would keep the reader out meanwhile.
  queue->inDeferredTransaction([&](FMDatabase& db, bool&) {
    seenInside = seen();
    db.executeUpdate("insert into item values('b')");
  });
  EXPECT_EQ(seenInside, "a") << "the batch committed before the transaction began";
  EXPECT_EQ(seen(), "ab") << "the caller's transaction is committed when the call returns";
  // A transaction the job rolls back takes only its own writes with it.
  add("c");
  queue->inTransaction([](FMDatabase& db, bool& rollback) {
    db.executeUpdate("insert into item values('d')");
    rollback = true;
  });
  EXPECT_EQ(seen(), "abc");
}

TEST_F(FMDatabaseWriteBehindTest, ClosingTheConnectionCommitsTheBatch) {
  batch();
  add("a");
  queue->close();
  EXPECT_EQ(seen(), "a");
  add("b");  // a reopened connection writes each statement on its own again
  EXPECT_EQ(seen(), "ab");
  batch();
  add("c");
  queue.reset();
  EXPECT_EQ(seen(), "abc");
}

TEST_F(FMDatabaseWriteBehindTest, ABatchNoLaterJobEndsIsCommittedOnceDue) {
  batch(/*maxAge=*/20ms);
  // A job that ends after its batch fell due commits it itself, on its own
  // thread; on a loaded machine one write can take that long, so write until
  // a batch is left open for the timer.
  std::string names;
  int before = 0;
  bool leftOpen = false;
  for (char name = 'a'; name <= 'z' && !leftOpen; ++name) {
    {
      std::lock_guard lock(commitMutex);
      committers.clear();
      before = commits;
    }
    ASSERT_TRUE(add(std::string(1, name)));
    names += name;
    leftOpen = commitCount() == before;
  }
  ASSERT_TRUE(leftOpen) << "every write outlasted the batch's age";
  std::unique_lock lock(commitMutex);
  ASSERT_TRUE(committed.wait_for(lock, 30s, [&] { return commits > before; }));
  EXPECT_FALSE(committers.contains(std::this_thread::get_id()));
  lock.unlock();
  queue->inDatabase([](FMDatabase&) {});  // the committing job has ended
  EXPECT_EQ(seen(), names);
}

}  // namespace
}  // namespace nb
