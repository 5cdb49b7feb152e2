#pragma once
// Counts the commits of a store's connection while it lives, so a test can
// tell writes that share a commit from writes that commit one by one.

#include <sqlcipher/sqlite3.h>

#include <atomic>

#include "foundation/sqlite/FMDatabase.h"
#include "foundation/sqlite/MySqlite.h"

namespace nb::test {

class CommitCounter {
 public:
  explicit CommitCounter(MySqlite& store) : store_(store) {
    store_.inDatabase([this](FMDatabase& db) {
      sqlite3_commit_hook(db.sqliteHandle(), &CommitCounter::onCommit, this);
    });
  }
  ~CommitCounter() {
    store_.inDatabase([](FMDatabase& db) { sqlite3_commit_hook(db.sqliteHandle(), nullptr, nullptr); });
  }
  CommitCounter(const CommitCounter&) = delete;
  CommitCounter& operator=(const CommitCounter&) = delete;

  int commits() const { return commits_.load(); }

 private:
  static int onCommit(void* self) {
    ++static_cast<CommitCounter*>(self)->commits_;
    return 0;  // the commit goes on
  }

  MySqlite& store_;
  std::atomic<int> commits_{0};
};

}  // namespace nb::test
