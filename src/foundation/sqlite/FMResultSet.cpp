/*
 * Walks the rows of one prepared statement and converts columns to C++ values. next() steps the
 * statement and sets onRow_; the getters check that flag and the index through readable() before
 * they touch SQLite, and give a default otherwise. By-name getters first turn the name into an
 * index through a map taken from the statement. Reaching the end, an error or destruction leads to
 * close(), which gives the statement back to the connection and tells it that the set is done.
 */
#include "foundation/sqlite/FMResultSet.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>

#include "foundation/sqlite/FMDatabase.h"
#include "foundation/sqlite/FMStatement.h"
#include "foundation/sqlite/SqliteBusyWait.h"
#include "platform/Log.h"

namespace nb {

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return out;
}

}  // namespace

FMResultSet::FMResultSet(std::unique_ptr<FMStatement> statement, FMDatabase* parent,
                         std::string query)
    : parentDB_(parent), statement_(std::move(statement)), query_(std::move(query)) {}

FMResultSet::~FMResultSet() { close(); }

void FMResultSet::close() {
  onRow_ = false;
  FMDatabase* parent = parentDB_;
  // Cleared before the calls below, so a second close, such as the destructor's after next()
  // reached the end, does not notify the connection again.
  parentDB_ = nullptr;
  if (statement_) {
    // The connection keeps the statement for the next run of the same text;
    // without one it is finalized here.
    if (parent != nullptr) {
      parent->recycleStatement(std::move(statement_));
    } else {
      statement_.reset();
    }
  }
  if (parent != nullptr) parent->resultSetDidClose(this);
}

// False means either the end of the rows or an error; the difference shows only in the log. Both
// close the set.
bool FMResultSet::next() {
  if (!statement_ || statement_->statement() == nullptr) return false;
  sqlite3_stmt* raw = statement_->statement();
  // The parent stays for the whole step: only close() lets it go.
  BusyWait wait("next", parentDB_ != nullptr ? parentDB_->nameView() : std::string_view(),
                parentDB_ != nullptr ? parentDB_->busyRetryTimeout() : 0);
  int rc = sqlite3_step(raw);
  while (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    if (rc == SQLITE_LOCKED) {
      // A locked statement has to be reset before it can be stepped again. sqlite3_reset repeats
      // the error of the last step, so SQLITE_LOCKED is the expected result here, not a new
      // failure.
      const int reset = sqlite3_reset(raw);
      if (reset != SQLITE_LOCKED) NBSQLLOG("Unexpected result from sqlite3_reset ({}) rs", reset);
    }
    // When the wait gives up, rc is still busy or locked, so it is logged below as an error and
    // the set closes.
    if (!wait.retry()) break;
    rc = sqlite3_step(raw);
  }
  if (rc == SQLITE_ROW) {
    onRow_ = true;
    return true;
  }
  if (rc != SQLITE_DONE) {
    // Read before close() gives the statement away, since the message is reached through it.
    const char* message = sqlite3_errmsg(sqlite3_db_handle(raw));
    if (rc == SQLITE_ERROR || rc == SQLITE_MISUSE) {
      NBSQLLOG("Error calling sqlite3_step ({}: {}) rs", rc, message);
    } else {
      NBSQLLOG("Unknown error calling sqlite3_step ({}: {}) rs", rc, message);
    }
  }
  close();
  return false;
}

int FMResultSet::columnCount() const {
  return statement_ ? sqlite3_column_count(statement_->statement()) : 0;
}

std::optional<std::string> FMResultSet::columnNameForIndex(int index) const {
  if (index < 0 || index >= columnCount()) return std::nullopt;
  const char* name = sqlite3_column_name(statement_->statement(), index);
  return name != nullptr ? std::optional<std::string>(name) : std::nullopt;
}

void FMResultSet::setupColumnNames() {
  // The map is fetched once and kept for the life of the set, so later lookups by name cost no new
  // scan.
  if (columnIndexes_ || !statement_) return;
  columnIndexes_ = statement_->columnIndexes();
}

int FMResultSet::columnIndexForName(std::string_view name) {
  setupColumnNames();
  const std::string key = lowered(name);
  if (columnIndexes_) {
    const auto it = columnIndexes_->find(key);
    if (it != columnIndexes_->end()) return it->second;
  }
  NBSQLLOG("Warning: I could not find the column named '{}'.", key);
  // readable() rejects -1, so an unknown name reads as NULL, 0 or false rather than failing.
  return -1;
}

// SQLite leaves a column read undefined without a current row or with an index out of range; every
// typed getter relies on this check.
bool FMResultSet::readable(int index) const {
  return onRow_ && statement_ && index >= 0 && index < columnCount();
}

int32_t FMResultSet::intForColumnIndex(int index) const {
  // SQLite converts other types: the text "12abc" gives 12. An integer wider than 32 bits loses
  // its upper bits, so use longForColumnIndex for those.
  return readable(index) ? sqlite3_column_int(statement_->statement(), index) : 0;
}

int64_t FMResultSet::longForColumnIndex(int index) const {
  return readable(index) ? sqlite3_column_int64(statement_->statement(), index) : 0;
}

// Goes through the integer conversion, so 0.5 is cut to 0 and gives false, as does the text
// "true".
bool FMResultSet::boolForColumnIndex(int index) const { return intForColumnIndex(index) != 0; }

double FMResultSet::doubleForColumnIndex(int index) const {
  return readable(index) ? sqlite3_column_double(statement_->statement(), index) : 0.0;
}

bool FMResultSet::columnIndexIsNull(int index) const {
  // A column that cannot be read counts as NULL, which lets the string, blob and object getters
  // use this as their only guard.
  return !readable(index) || sqlite3_column_type(statement_->statement(), index) == SQLITE_NULL;
}

std::optional<std::string> FMResultSet::stringForColumnIndex(int index) const {
  if (columnIndexIsNull(index)) return std::nullopt;
  sqlite3_stmt* raw = statement_->statement();
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, index));
  if (text == nullptr) return std::nullopt;
  // The size is asked after sqlite3_column_text, which may convert the value, so it matches the
  // UTF-8 text. Copying by length keeps embedded zero bytes, and the copy outlives the next step,
  // unlike SQLite's pointer.
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(raw, index)));
}

std::optional<SqlBlob> FMResultSet::dataForColumnIndex(int index) const {
  if (columnIndexIsNull(index)) return std::nullopt;
  sqlite3_stmt* raw = statement_->statement();
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(raw, index));
  const int size = sqlite3_column_bytes(raw, index);
  // SQLite returns a null pointer for a zero-length blob. NULL was ruled out above, so this is an
  // empty value and not nullopt.
  if (bytes == nullptr || size <= 0) return SqlBlob{};
  return SqlBlob(bytes, bytes + size);
}

SqlValue FMResultSet::objectForColumnIndex(int index) const {
  if (columnIndexIsNull(index)) return SqlNull{};
  // The stored type is read before any getter converts the value, as SQLite does not define it
  // after a conversion. With NULL handled, text is what remains for the default.
  switch (sqlite3_column_type(statement_->statement(), index)) {
    case SQLITE_INTEGER: return longForColumnIndex(index);
    case SQLITE_FLOAT: return doubleForColumnIndex(index);
    case SQLITE_BLOB: return *dataForColumnIndex(index);
    default: return *stringForColumnIndex(index);
  }
}

int32_t FMResultSet::intForColumn(std::string_view name) {
  return intForColumnIndex(columnIndexForName(name));
}
int64_t FMResultSet::longForColumn(std::string_view name) {
  return longForColumnIndex(columnIndexForName(name));
}
bool FMResultSet::boolForColumn(std::string_view name) {
  return boolForColumnIndex(columnIndexForName(name));
}
double FMResultSet::doubleForColumn(std::string_view name) {
  return doubleForColumnIndex(columnIndexForName(name));
}
std::optional<std::string> FMResultSet::stringForColumn(std::string_view name) {
  return stringForColumnIndex(columnIndexForName(name));
}
std::optional<SqlBlob> FMResultSet::dataForColumn(std::string_view name) {
  return dataForColumnIndex(columnIndexForName(name));
}
// True for an unknown name as well, so it cannot tell a misspelt column from a NULL one.
bool FMResultSet::columnIsNull(std::string_view name) {
  return columnIndexIsNull(columnIndexForName(name));
}
SqlValue FMResultSet::objectForColumnName(std::string_view name) {
  return objectForColumnIndex(columnIndexForName(name));
}

std::optional<std::map<std::string, SqlValue>> FMResultSet::resultDict() {
  // sqlite3_data_count is 0 when the statement has no current row, so this needs a next() that
  // returned true.
  if (!onRow_ || !statement_ || sqlite3_data_count(statement_->statement()) == 0) {
    NBSQLLOG("Warning: There seem to be no columns in this set.");
    return std::nullopt;
  }
  setupColumnNames();
  std::map<std::string, SqlValue> row;
  if (columnIndexes_) {
    // One entry per name: two result columns both called "id" share a single entry. Give them
    // aliases in the query to get both.
    for (const auto& [name, index] : *columnIndexes_) row[name] = objectForColumnIndex(index);
  }
  return row;
}

}  // namespace nb
