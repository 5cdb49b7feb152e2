#pragma once
// One prepared statement; finalized when closed or destroyed.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3_stmt;

namespace nb {

class FMStatement {
 public:
  // Takes ownership of `statement` (may be null).
  FMStatement(sqlite3_stmt* statement, std::string query);
  ~FMStatement();
  FMStatement(const FMStatement&) = delete;
  FMStatement& operator=(const FMStatement&) = delete;

  // Finalizes the statement and forgets it; answers SQLite's code of the
  // finalize (0 when there was nothing to finalize).
  int close();
  // Rewinds the statement to its first row; answers SQLite's code.
  int reset();

  sqlite3_stmt* statement() const { return statement_; }
  const std::string& query() const { return query_; }
  void setQuery(std::string query) { query_ = std::move(query); }
  int64_t useCount() const { return useCount_; }
  void setUseCount(int64_t count) { useCount_ = count; }
  std::string description() const;

  // Each result column's lower-cased name to its position (where two
  // columns share a name the later one wins). Made once per prepared
  // statement, not per run: a store reads every row by column name. Made
  // again when the columns changed (SQLite prepares a statement again after
  // a schema change, and a "select *" then reads the table's new columns).
  using ColumnIndexes = std::unordered_map<std::string, int>;
  std::shared_ptr<const ColumnIndexes> columnIndexes();

 private:
  sqlite3_stmt* statement_;  // owned
  std::string query_;
  int64_t useCount_ = 0;
  std::shared_ptr<const ColumnIndexes> columnIndexes_;
  std::vector<std::string> columnNames_;  // as SQLite named them when the map was made
};

}  // namespace nb
