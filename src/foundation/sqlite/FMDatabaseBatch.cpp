// Write-behind batches of FMDatabase (see the header).

#include <sqlcipher/sqlite3.h>

#include <array>
#include <cctype>
#include <string>

#include "foundation/sqlite/FMDatabase.h"
#include "platform/Log.h"

namespace nb {

namespace {

// The first three words of a statement, lower-cased, for the few statement
// kinds the batch must know; the rest of the text is not read. Read before
// every statement, so nothing here goes to the heap: a word too long to be
// one of those kinds keeps only its start.
class StatementWords {
 public:
  explicit StatementWords(std::string_view sql) {
    size_t at = 0;
    while (count_ < kWords) {
      while (at < sql.size() && !std::isalpha(static_cast<unsigned char>(sql[at]))) ++at;
      if (at == sql.size()) break;
      std::string& word = words_[count_++];
      while (at < sql.size() && std::isalpha(static_cast<unsigned char>(sql[at]))) {
        if (word.size() < kLongest) {
          word += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[at])));
        }
        ++at;
      }
    }
  }
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  const std::string& operator[](size_t i) const { return words_[i]; }

 private:
  static constexpr size_t kWords = 3;
  static constexpr size_t kLongest = 15;  // a short string's room: longer than any keyword here
  std::array<std::string, kWords> words_;
  size_t count_ = 0;
};

bool isBatchedWrite(const std::string& word) {
  return word == "insert" || word == "update" || word == "delete" || word == "replace" ||
         word == "create" || word == "drop" || word == "alter";
}

// Statements that end, begin or must not run inside a transaction of ours.
bool needsBatchCommitted(const StatementWords& words) {
  if (words.empty()) return false;
  const std::string& word = words[0];
  if (word == "rollback") {
    // "rollback [transaction] to <savepoint>" stays inside the batch.
    const size_t to = words.size() > 1 && words[1] == "transaction" ? 2 : 1;
    return !(words.size() > to && words[to] == "to");
  }
  return word == "begin" || word == "commit" || word == "end" || word == "vacuum" ||
         word == "pragma" || word == "attach" || word == "detach";
}

}  // namespace

void FMDatabase::setWriteBehind(std::optional<WriteBehind> limits) {
  if (!limits) commitBatch();
  writeBehind_ = limits;
}

bool FMDatabase::batchDue() const {
  return batchOpen_ && writeBehind_ &&
         (batchWrites_ >= writeBehind_->maxWrites ||
          std::chrono::steady_clock::now() >= batchDeadline());
}

std::chrono::steady_clock::time_point FMDatabase::batchDeadline() const {
  return batchBegan_ + (writeBehind_ ? writeBehind_->maxAge : std::chrono::milliseconds(0));
}

bool FMDatabase::commitBatch() {
  if (!batchOpen_) return true;
  batchOpen_ = false;
  if (db_ == nullptr || sqlite3_get_autocommit(db_) != 0) {
    NBSQLLOG("the write batch of {} ended before its commit: {} writes were rolled back", name(),
             batchWrites_);
    return false;
  }
  if (sqlite3_exec(db_, "commit transaction", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  NBLOG_ERROR("commit of the write batch of {} failed ({}), rolling back {} writes", name(),
              lastErrorMessage(), batchWrites_);
  sqlite3_exec(db_, "rollback transaction", nullptr, nullptr, nullptr);
  return false;
}

void FMDatabase::steerBatch(std::string_view sql) {
  const StatementWords words(sql);
  if (batchOpen_ && sqlite3_get_autocommit(db_) != 0) noticeBatchLost();
  if (batchOpen_ && needsBatchCommitted(words)) commitBatch();
  if (words.empty() || !isBatchedWrite(words[0])) return;
  // Inside a caller's own transaction (or savepoint) the write is theirs.
  if (!batchOpen_ && sqlite3_get_autocommit(db_) != 0) {
    if (sqlite3_exec(db_, "begin deferred transaction", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return;  // the write runs on its own, as without write-behind
    }
    batchOpen_ = true;
    batchWrites_ = 0;
    batchBegan_ = std::chrono::steady_clock::now();
  }
  if (batchOpen_) ++batchWrites_;
}

void FMDatabase::noticeBatchLost() {
  if (!batchOpen_ || db_ == nullptr || sqlite3_get_autocommit(db_) == 0) return;
  // Errors such as a full disk or an I/O failure make SQLite roll back the
  // whole transaction, not only the failing statement.
  NBLOG_ERROR("a failed statement rolled back the write batch of {}: {} writes lost", name(),
              batchWrites_);
  batchOpen_ = false;
}

}  // namespace nb
