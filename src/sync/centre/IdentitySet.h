#pragma once
// A set of the server's item identities, held compactly. The identities of
// the items a first sync makes are kept until the change feed tells of them,
// which on a large tree comes after the whole upload: as a set of strings
// each took a tree node and a heap copy of its text (128 bytes of the heap
// apiece), one more small block per file left among the upload's freed
// ones. Lower-case hex text, as the server's identities are, is packed into
// a fixed-size key in one open table; any other text is kept as it is.
// Membership is by the exact text, as a set of strings has it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nb {

class IdentitySet {
 public:
  // Answers whether it was not there yet.
  bool insert(std::string_view identity);
  // Answers whether it was there.
  bool erase(std::string_view identity);
  bool contains(std::string_view identity) const;
  std::size_t size() const { return packedCount_ + others_.size(); }
  bool empty() const { return size() == 0; }

 private:
  // Up to 40 hex digits, a nibble each, and the digit count in the top
  // byte; all zero is a free slot, which no packed text (at least one
  // digit) gives.
  using Key = std::array<std::uint64_t, 3>;
  static constexpr std::size_t kMaxDigits = 40;

  static bool pack(std::string_view identity, Key& key);
  static std::size_t hashOf(const Key& key);
  static bool isFree(const Key& key) { return key == Key{}; }
  // The slot holding `key`, or the free slot where it would go.
  std::size_t slotOf(const Key& key) const;
  void resize(std::size_t slots);

  std::vector<Key> slots_;  // a power of two in size, or none
  std::size_t packedCount_ = 0;
  std::set<std::string, std::less<>> others_;
};

}  // namespace nb
