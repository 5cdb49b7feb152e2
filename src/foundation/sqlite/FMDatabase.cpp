/*
 * Runs SQL text on one SQLite handle, from opening and keying to closing. Queries and updates
 * share one path: prepareAndBind raises the in-use flag, takes an idle statement from the cache or
 * prepares a new one, and binds the values. An update then steps the statement to its end and puts
 * it back in the cache, while a query hands it to a result set that does the stepping. Both
 * callers lower the flag once they are done. Closing undoes this in order: result sets first, then
 * cached statements, the open batch and last the handle.
 */
#include "foundation/sqlite/FMDatabase.h"

#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <thread>
#include <vector>

#include "foundation/sqlite/FMResultSet.h"
#include "foundation/sqlite/FMStatement.h"
#include "foundation/sqlite/NocaseCollation.h"
#include "foundation/sqlite/PinyinCollator.h"
#include "foundation/sqlite/SqliteBusyWait.h"
#include "platform/Log.h"

namespace nb {

namespace {

// Compares with the primary result codes, which SQLite returns unless extended codes are switched
// on for the connection.
bool isBusy(int rc) { return rc == SQLITE_BUSY || rc == SQLITE_LOCKED; }

// Two retries after the first run make three runs, with at most 1 s slept between them; busy waits
// inside a run come on top.
constexpr auto kUpdateRetryDelay = std::chrono::milliseconds(500);
constexpr int kUpdateRetries = 2;

}  // namespace

FMDatabase::FMDatabase(std::optional<std::string> path) : path_(std::move(path)) {}

std::unique_ptr<FMDatabase> FMDatabase::databaseWithPath(std::optional<std::string> path) {
  return std::make_unique<FMDatabase>(std::move(path));
}

FMDatabase::~FMDatabase() { close(); }

// Makes an owned string because sqlite3_open_v2 needs a terminating zero, which a string_view does
// not promise.
std::string FMDatabase::name() const { return std::string(nameView()); }

// The view points into path_, which is const, so it holds as long as the connection. An empty path
// is not the same as nullopt: it is passed on as "", which SQLite opens as a temporary database.
std::string_view FMDatabase::nameView() const {
  return path_ ? std::string_view(*path_) : std::string_view(":memory:");
}

bool FMDatabase::openWithFlags(int flags) {
  // An open handle is kept as it is, even when `flags` differ from those it was opened with.
  if (db_ != nullptr) return true;
  const int rc = sqlite3_open_v2(name().c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    NBSQLLOG("error opening!: {}", rc);
    sqlite3_close(db_);  // SQLite hands out a handle even when the open fails
    db_ = nullptr;
    return false;
  }
  return true;
}

bool FMDatabase::open() {
  if (db_ != nullptr) return true;
  if (!openWithFlags(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) return false;
  registerCollations();
  return true;
}

// NOCASE is replaced by an equal but faster compare (NocaseCollation.h).
bool FMDatabase::registerCollations() {
  // The collator survives close, so reopening the same connection registers the existing one again
  // instead of building another.
  if (!collator_) collator_ = std::make_unique<PinyinCollator>();
  return registerNocase(db_) && collator_->registerOn(db_);
}

bool FMDatabase::close() {
  // Detach first, so that a set's close does not edit the set we walk.
  const auto sets = std::move(openResultSets_);
  // A moved-from set has no promised content, so it is emptied explicitly.
  openResultSets_.clear();
  for (FMResultSet* set : sets) {
    set->setParentDB(nullptr);
    set->close();
  }
  // sqlite3_close answers SQLITE_BUSY while a statement of the handle is not finalized, so the
  // idle ones must go before it.
  cachedStatements_.clear();  // finalizes
  if (db_ == nullptr) return true;
  // Closing rolls back what is not committed.
  commitBatch();

  BusyWait wait("close", nameView(), busyRetryTimeout_);
  bool finalizedLeaked = false;
  int rc = sqlite3_close(db_);
  while (isBusy(rc)) {
    if (!wait.retry()) {
      NBSQLLOG("Database busy, unable to close");
      return false;
    }
    if (!finalizedLeaked) {
      finalizedLeaked = true;
      // Each finalize removes the statement from the handle's list, so asking for the first one
      // again walks the whole list. This happens once, after the first busy answer; the close that
      // follows then no longer fails because of them.
      while (sqlite3_stmt* leaked = sqlite3_next_stmt(db_, nullptr)) {
        NBSQLLOG("Closing leaked statement");
        sqlite3_finalize(leaked);
      }
    }
    rc = sqlite3_close(db_);
  }
  if (rc != SQLITE_OK) NBSQLLOG("error closing!: {}", rc);
  db_ = nullptr;
  inTransaction_ = false;
  return true;
}

// The key goes in with its length, so it may hold any bytes, zeros included. SQLCipher needs it
// before the first statement that reads the file.
bool FMDatabase::setKey(const std::string& key) {
  if (key.empty() || db_ == nullptr) return false;
  return sqlite3_key(db_, key.data(), static_cast<int>(key.size())) == SQLITE_OK;
}

bool FMDatabase::rekey(const std::string& key) {
  if (key.empty() || db_ == nullptr) return false;
  const int rc = sqlite3_rekey(db_, key.data(), static_cast<int>(key.size()));
  if (rc != SQLITE_OK) {
    NBSQLLOG("error on rekey: {}", rc);
    NBSQLLOG("{}", lastErrorMessage());
  }
  return rc == SQLITE_OK;
}

// On success the flag stays set and the caller must clear it; each failure after it was raised
// clears it here. When `named` is given, `args` is ignored. `kind` only labels the logs and the
// busy wait.
std::unique_ptr<FMStatement> FMDatabase::prepareAndBind(std::string_view sql, const SqlArgs* args,
                                                        const SqlNamedArgs* named,
                                                        const char* kind) {
  if (db_ == nullptr) {
    NBSQLLOG("The FMDatabase {} is not open.", name());
    return nullptr;
  }
  if (isExecutingStatement_) {
    NBSQLLOG("The FMDatabase {} is currently in use.", name());
    return nullptr;
  }
  // Done while the flag is still clear: a begin or commit sent through executeUpdate would be
  // refused once it is set.
  if (writeBehind_) steerBatch(sql);
  isExecutingStatement_ = true;
  auto statement = takeCachedStatement(sql);
  if (!statement) {
    sqlite3_stmt* prepared = nullptr;
    BusyWait wait(kind, nameView(), busyRetryTimeout_);
    // The length is passed because `sql` need not end in a zero.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &prepared, nullptr);
    while (isBusy(rc) && wait.retry()) {
      rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &prepared, nullptr);
    }
    statement = std::make_unique<FMStatement>(prepared, std::string(sql));
    // Text without a statement, such as "" or a lone comment, prepares with SQLITE_OK but gives no
    // statement, and counts as a failure too. A busy wait that reached its limit also ends here,
    // with rc still busy.
    if (rc != SQLITE_OK || prepared == nullptr) {
      if (logsErrors_) {
        NBSQLLOG("DB Error: {} \"{}\"", lastErrorCode(), lastErrorMessage());
        NBSQLLOG("DB Query: {}", sql);
        NBSQLLOG("DB Path: {}", name());
      }
      isExecutingStatement_ = false;
      return nullptr;
    }
  }
  sqlite3_stmt* raw = statement->statement();

  const int count = sqlite3_bind_parameter_count(raw);
  bool bound = true;
  if (named != nullptr) {
    bound = bindNamed(*statement, *named, sql, kind);
  } else if (args != nullptr && static_cast<int>(args->size()) != count) {
    NBSQLLOG("Error: the bind count is not correct for the # of variables ({}) ({})", sql, kind);
    bound = false;
  } else {
    for (int i = 0; bound && args != nullptr && i < count; ++i) {
      // SQLite numbers parameters from 1, the values count from 0.
      bound = bindSqlValue(raw, i + 1, (*args)[i]) == SQLITE_OK;
      if (!bound) NBSQLLOG("could not bind value {} of {}: {}", i + 1, sql, lastErrorMessage());
    }
  }
  if (!bound) {
    isExecutingStatement_ = false;
    return nullptr;
  }
  return statement;
}

// A name used twice in the text is one parameter and takes one value. A key without a parameter is
// logged and skipped: keys a and x against ":a, :b" pass the count, x is skipped, and :b runs as
// NULL.
bool FMDatabase::bindNamed(FMStatement& statement, const SqlNamedArgs& args,
                           std::string_view sql, const char* kind) {
  sqlite3_stmt* raw = statement.statement();
  if (static_cast<int>(args.size()) != sqlite3_bind_parameter_count(raw)) {
    NBSQLLOG("Error: the bind count is not correct for the # of variables ({}) ({})", sql, kind);
    return false;
  }
  for (const auto& [key, value] : args) {
    const int index = sqlite3_bind_parameter_index(raw, (":" + key).c_str());
    if (index == 0) {
      NBSQLLOG("Could not find index for {}", key);
      continue;
    }
    if (bindSqlValue(raw, index, value) != SQLITE_OK) return false;
  }
  return true;
}

// Nothing is stepped here, so an error that only shows when rows are read is not seen by this
// call. The flag is cleared at once, which lets other statements run while the set is still open.
std::unique_ptr<FMResultSet> FMDatabase::query(std::string_view sql, const SqlArgs* args,
                                               const SqlNamedArgs* named) {
  auto statement = prepareAndBind(sql, args, named, "executeQuery");
  if (!statement) return nullptr;
  statement->setUseCount(statement->useCount() + 1);
  auto set = std::make_unique<FMResultSet>(std::move(statement), this, std::string(sql));
  openResultSets_.insert(set.get());
  isExecutingStatement_ = false;
  return set;
}

std::unique_ptr<FMResultSet> FMDatabase::executeQuery(std::string_view sql, const SqlArgs& args) {
  return query(sql, &args, nullptr);
}

std::unique_ptr<FMResultSet> FMDatabase::executeQueryWithParameterDictionary(
    std::string_view sql, const SqlNamedArgs& args) {
  return query(sql, nullptr, &args);
}

// An entry whose statement is out holds null, which the caller treats like a miss: a nested run of
// the same text prepares its own.
std::unique_ptr<FMStatement> FMDatabase::takeCachedStatement(std::string_view sql) {
  const auto found = cachedStatements_.find(sql);
  if (found == cachedStatements_.end()) return nullptr;
  return std::move(found->second);  // the entry stays, empty, for its return
}

void FMDatabase::recycleStatement(std::unique_ptr<FMStatement> statement) {
  if (!statement || statement->statement() == nullptr || db_ == nullptr) return;
  if (statement->reset() != SQLITE_OK) return;  // finalized on the way out
  // A reset keeps the bound values; without this the next run could see old ones.
  sqlite3_clear_bindings(statement->statement());
  if (const auto found = cachedStatements_.find(std::string_view(statement->query()));
      found != cachedStatements_.end()) {
    // A second run of the same text while this one was out keeps its own.
    if (!found->second) found->second = std::move(statement);
    return;
  }
  // Entries of statements in use count too, and nothing is evicted: the first 64 texts keep their
  // places until close, and later ones are prepared on every run.
  if (cachedStatements_.size() >= kMaxCachedStatements) return;
  cachedStatements_.try_emplace(statement->query(), std::move(statement));
}

int FMDatabase::stepUpdate(FMStatement& statement) {
  sqlite3_stmt* raw = statement.statement();
  BusyWait wait("executeUpdate", nameView(), busyRetryTimeout_);
  int rc = sqlite3_step(raw);
  while (isBusy(rc)) {
    // After SQLITE_LOCKED a statement must be reset before it can be stepped again. That reset
    // repeats the error of the failed step, so SQLITE_LOCKED is the expected answer and others are
    // logged.
    if (rc == SQLITE_LOCKED) {
      const int reset = sqlite3_reset(raw);
      if (reset != SQLITE_LOCKED) NBSQLLOG("Unexpected result from sqlite3_reset ({}) eu", reset);
    }
    if (!wait.retry()) break;
    rc = sqlite3_step(raw);
  }
  return rc;
}

bool FMDatabase::update(std::string_view sql, const SqlArgs* args, const SqlNamedArgs* named) {
  auto statement = prepareAndBind(sql, args, named, "executeUpdate");
  if (!statement) return false;
  const int rc = stepUpdate(*statement);
  const bool ok = rc == SQLITE_DONE || rc == SQLITE_OK;
  // Some errors, a full disk for one, can make SQLite roll back the whole transaction and not just
  // the statement.
  if (!ok && batchOpen_) noticeBatchLost();
  if (!ok) {
    const std::string message = lastErrorMessage();
    if (rc == SQLITE_ERROR) {
      NBSQLLOG("Error calling sqlite3_step ({}: {}) SQLITE_ERROR", rc, message);
    } else if (rc == SQLITE_MISUSE) {
      NBSQLLOG("Error calling sqlite3_step ({}: {}) SQLITE_MISUSE", rc, message);
    } else {
      NBSQLLOG("Unknown error calling sqlite3_step ({}: {}) eu", rc, message);
      if (rc == SQLITE_ROW) NBSQLLOG("A executeUpdate is being called with a query string '{}'", sql);
    }
    NBSQLLOG("DB Query: {}", sql);
  }
  // After a failed step the finalize repeats the step's error; only a
  // finalize that fails on its own is news. A statement that ran well is
  // kept for reuse.
  const int closed = ok ? statement->reset() : statement->close();
  if (ok && closed == SQLITE_OK) recycleStatement(std::move(statement));
  if (ok && closed != SQLITE_OK) {
    NBSQLLOG("Unknown error finalizing or resetting statement ({}: {})", closed, lastErrorMessage());
    NBSQLLOG("DB Query: {}", sql);
  }
  isExecutingStatement_ = false;
  return ok;
}

bool FMDatabase::executeUpdate(std::string_view sql, const SqlArgs& args) {
  return update(sql, &args, nullptr);
}

bool FMDatabase::executeUpdateWithParameterDictionary(std::string_view sql,
                                                      const SqlNamedArgs& args) {
  return update(sql, nullptr, &args);
}

// Retries after every kind of failure, not only a busy one: a text with a syntax error also runs
// three times and costs about 1 s.
bool FMDatabase::executeUpdateRetry(std::string_view sql, const SqlArgs& args) {
  bool ok = update(sql, &args, nullptr);
  for (int retry = 0; !ok && retry < kUpdateRetries; ++retry) {
    std::this_thread::sleep_for(kUpdateRetryDelay);
    ok = update(sql, &args, nullptr);
    NBSQLLOG("{} {} {}", sql, retry, ok ? 1 : 0);
  }
  return ok;
}

// Takes the lock at once, so waiting for other connections happens here and not in the writes that
// follow.
bool FMDatabase::beginTransaction() {
  const bool ok = executeUpdate("begin exclusive transaction");
  if (ok) inTransaction_ = true;
  return ok;
}

// Takes no lock yet; the first read or write does, so a busy wait can still come in the middle of
// the transaction.
bool FMDatabase::beginDeferredTransaction() {
  const bool ok = executeUpdate("begin deferred transaction");
  if (ok) inTransaction_ = true;
  return ok;
}

// A failed commit leaves inTransaction_ set, so the caller can try again or roll back.
bool FMDatabase::commit() {
  const bool ok = executeUpdate("commit transaction");
  if (ok) inTransaction_ = false;
  return ok;
}

bool FMDatabase::rollback() {
  const bool ok = executeUpdate("rollback transaction");
  if (ok) inTransaction_ = false;
  return ok;
}

bool FMDatabase::goodConnection() {
  if (db_ == nullptr) return false;
  // No row is read. A fresh prepare has to load the schema, and that fails when the key is wrong
  // or the file is no database.
  auto set = executeQuery("select name from sqlite_master where type='table'");
  return set != nullptr;
}

std::string FMDatabase::lastErrorMessage() const {
  // Copied because SQLite may overwrite its message on the next call.
  return db_ != nullptr ? sqlite3_errmsg(db_) : std::string();
}

int FMDatabase::lastErrorCode() const { return db_ != nullptr ? sqlite3_errcode(db_) : 0; }

bool FMDatabase::hadError() const {
  const int code = lastErrorCode();
  // The upper bound keeps out SQLITE_ROW (100) and SQLITE_DONE (101), which are no errors.
  return code > 0 && code < 100;
}

int64_t FMDatabase::lastInsertRowId() const {
  if (db_ == nullptr || isExecutingStatement_) return 0;
  return sqlite3_last_insert_rowid(db_);
}

// Only INSERT, UPDATE and DELETE set this count, so after a "create table" it still tells of the
// write before.
int FMDatabase::changes() const {
  if (db_ == nullptr || isExecutingStatement_) return 0;
  return sqlite3_changes(db_);
}

std::string FMDatabase::sqliteLibVersion() { return sqlite3_libversion(); }

// Tells how the library was built. A nonzero answer includes the mode in which one connection must
// still not be used by two threads at once.
bool FMDatabase::isSQLiteThreadSafe() { return sqlite3_threadsafe() != 0; }

}  // namespace nb
