#include "sync/centre/IdentitySet.h"

#include <utility>

namespace nb {

namespace {

constexpr std::size_t kFirstSlots = 16;

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

}  // namespace

bool IdentitySet::pack(std::string_view identity, Key& key) {
  if (identity.empty() || identity.size() > kMaxDigits) return false;
  key = Key{};
  for (std::size_t i = 0; i < identity.size(); ++i) {
    const char c = identity[i];
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else {
      // Upper case too: packed, "AB" would be found as "ab".
      return false;
    }
    key[i / 16] |= digit << (i % 16 * 4);
  }
  key[2] |= static_cast<std::uint64_t>(identity.size()) << 56;
  return true;
}

std::size_t IdentitySet::hashOf(const Key& key) {
  // The server's identities may count up in their last digits alone.
  return static_cast<std::size_t>(mix(key[0] + mix(key[1] + mix(key[2]))));
}

std::size_t IdentitySet::slotOf(const Key& key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hashOf(key) & mask;
  while (!isFree(slots_[slot]) && slots_[slot] != key) slot = (slot + 1) & mask;
  return slot;
}

void IdentitySet::resize(std::size_t slots) {
  std::vector<Key> old(slots);
  old.swap(slots_);
  for (const Key& key : old) {
    if (!isFree(key)) slots_[slotOf(key)] = key;
  }
}

bool IdentitySet::insert(std::string_view identity) {
  Key key;
  if (!pack(identity, key)) return others_.emplace(identity).second;
  if (slots_.empty()) resize(kFirstSlots);
  std::size_t slot = slotOf(key);
  if (!isFree(slots_[slot])) return false;
  // At most seven slots in eight taken, so a probe always ends.
  if ((packedCount_ + 1) * 8 > slots_.size() * 7) {
    resize(slots_.size() * 2);
    slot = slotOf(key);
  }
  slots_[slot] = key;
  ++packedCount_;
  return true;
}

bool IdentitySet::erase(std::string_view identity) {
  Key key;
  if (!pack(identity, key)) {
    const auto found = others_.find(identity);
    if (found == others_.end()) return false;
    others_.erase(found);
    return true;
  }
  if (slots_.empty()) return false;
  std::size_t hole = slotOf(key);
  if (isFree(slots_[hole])) return false;
  // The keys after the hole that probed past it move back into it, so that
  // no search stops short at a freed slot.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t next = (hole + 1) & mask; !isFree(slots_[next]); next = (next + 1) & mask) {
    const std::size_t home = hashOf(slots_[next]) & mask;
    const bool homeAfterHole =
        hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (homeAfterHole) continue;
    slots_[hole] = slots_[next];
    hole = next;
  }
  slots_[hole] = Key{};
  --packedCount_;
  // Once the feed has told of most of them, the table goes with them.
  if (packedCount_ == 0) {
    std::vector<Key>().swap(slots_);
  } else if (slots_.size() > 4 * kFirstSlots && packedCount_ * 8 < slots_.size()) {
    resize(slots_.size() / 4);
  }
  return true;
}

bool IdentitySet::contains(std::string_view identity) const {
  Key key;
  if (!pack(identity, key)) return others_.find(identity) != others_.end();
  return !slots_.empty() && !isFree(slots_[slotOf(key)]);
}

}  // namespace nb
