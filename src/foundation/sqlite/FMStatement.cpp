/*
 * Owns one SQLite statement handle and caches the map from its column names to positions. Closing
 * nulls the handle, after which closing or resetting answers SQLITE_OK and no map is given.
 */
#include "foundation/sqlite/FMStatement.h"

#include <sqlcipher/sqlite3.h>

#include <fmt/format.h>

#include <string_view>

namespace nb {

FMStatement::FMStatement(sqlite3_stmt* statement, std::string query)
    : statement_(statement), query_(std::move(query)) {}

FMStatement::~FMStatement() { close(); }

int FMStatement::close() {
  if (statement_ == nullptr) return SQLITE_OK;
  const int rc = sqlite3_finalize(statement_);
  // Cleared whatever the code: finalize frees the handle even when it reports the last run's
  // error.
  statement_ = nullptr;
  return rc;
}

int FMStatement::reset() {
  return statement_ != nullptr ? sqlite3_reset(statement_) : SQLITE_OK;
}

std::shared_ptr<const FMStatement::ColumnIndexes> FMStatement::columnIndexes() {
  if (statement_ == nullptr) return nullptr;
  const int count = sqlite3_column_count(statement_);
  const auto nameAt = [this](int i) {
    const char* name = sqlite3_column_name(statement_, i);
    return std::string_view(name != nullptr ? name : "");
  };
  // The cached map stands only while the column count and each name, case included, still match.
  bool same = columnIndexes_ && static_cast<int>(columnNames_.size()) == count;
  for (int i = 0; same && i < count; ++i) same = nameAt(i) == columnNames_[i];
  if (same) return columnIndexes_;
  // A fresh map, since result sets may still share the old one.
  auto indexes = std::make_shared<ColumnIndexes>();
  columnNames_.clear();
  for (int i = 0; i < count; ++i) {
    columnNames_.emplace_back(nameAt(i));
    std::string key(nameAt(i));
    // Columns "Id", "name", "ID" give id 2 and name 1.
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    (*indexes)[std::move(key)] = i;
  }
  columnIndexes_ = std::move(indexes);
  return columnIndexes_;
}

std::string FMStatement::description() const {
  return fmt::format("FMStatement {} hit(s) for query {}", useCount_, query_);
}

}  // namespace nb
