#pragma once
// The "pinyinasc" / "pinyindesc" collations of every connection: ICU's
// Chinese (zh_CN) collator, which orders Chinese characters by pinyin, with
// digit runs compared as numbers ("a2" before "a10") and case kept apart.

#include <memory>
#include <string_view>

struct sqlite3;
struct UCollator;

namespace nb {

class PinyinCollator {
 public:
  PinyinCollator() = default;
  ~PinyinCollator();
  PinyinCollator(const PinyinCollator&) = delete;
  PinyinCollator& operator=(const PinyinCollator&) = delete;

  // False when ICU could not make the collator; compare then orders by bytes.
  bool valid() const { return collator() != nullptr; }

  // -1, 0 or 1. Ill-formed UTF-8 compares as if each bad byte were U+FFFD.
  int compare(std::string_view a, std::string_view b) const;

  // Registers both collations on `db`; the collator must outlive the handle's
  // use of them. Not thread-safe on one collator: one per connection.
  bool registerOn(sqlite3* db);

 private:
  // ICU's collator is made at the first comparison: every connection
  // registers the collations, few ever sort by them, and making one pages in
  // over a MiB of ICU's code and tables.
  UCollator* collator() const;

  mutable UCollator* collator_ = nullptr;  // owned
  mutable bool opened_ = false;            // made, or failed to be
};

}  // namespace nb
