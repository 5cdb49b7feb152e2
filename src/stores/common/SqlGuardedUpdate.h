#pragma once
// The stores' write of a few columns of one row that leaves a row already
// holding the values alone. The engines write the same hash, time or flag
// of a file several times on its way through; a write that changes nothing
// still rewrote the row and its index entries and added its pages to the
// next commit. "is not" compares NULL as a value, so a NULL column still
// takes a value and a NULL value still clears a column.
//
// The statement text is made once per write kind (hold the GuardedUpdate
// in a static), so the connection's cache prepares it once.

#include <initializer_list>
#include <string>
#include <string_view>

#include "foundation/sqlite/SqlValue.h"

namespace nb {

class GuardedUpdate {
 public:
  // "update <table> set c1 = ?, c2 = ? where <key> = ? and
  //  (c1 is not ? or c2 is not ?)"
  GuardedUpdate(std::string_view table, std::string_view key,
                std::initializer_list<std::string_view> columns) {
    std::string guard;
    sql_.append("update ").append(table).append(" set ");
    for (const std::string_view column : columns) {
      if (!guard.empty()) {
        sql_.append(", ");
        guard.append(" or ");
      }
      sql_.append(column).append(" = ?");
      guard.append(column).append(" is not ?");
    }
    sql_.append(" where ").append(key).append(" = ? and (").append(guard).append(")");
  }

  const std::string& sql() const { return sql_; }

  // The values, the row's key, the values again: the order of the "?"s.
  SqlArgs args(SqlValue key, const SqlArgs& values) const {
    SqlArgs all;
    all.reserve(values.size() * 2 + 1);
    all.insert(all.end(), values.begin(), values.end());
    all.push_back(std::move(key));
    all.insert(all.end(), values.begin(), values.end());
    return all;
  }

 private:
  std::string sql_;
};

}  // namespace nb
