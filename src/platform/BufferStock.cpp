#include "platform/BufferStock.h"

#include <utility>

namespace nb::platform {

namespace {
// A short string holds its bytes in the object itself: nothing to keep.
std::size_t inlineCapacity() { return std::string().capacity(); }
}  // namespace

BufferStock& BufferStock::shared() {
  static BufferStock stock;
  return stock;
}

std::string BufferStock::take(std::size_t capacity) {
  std::string found;
  {
    std::lock_guard guard(lock_);
    std::size_t best = kept_.size();
    for (std::size_t at = 0; at < kept_.size(); ++at) {
      const std::size_t room = kept_[at].capacity();
      if (room >= capacity && (best == kept_.size() || room < kept_[best].capacity())) best = at;
    }
    if (best != kept_.size()) {
      keptBytes_ -= kept_[best].capacity();
      if (best + 1 != kept_.size()) std::swap(kept_[best], kept_.back());
      found = std::move(kept_.back());
      kept_.pop_back();
    }
  }
  // Made outside the lock: the allocator may have to map fresh memory.
  if (found.capacity() < capacity) found.reserve(capacity);
  return found;
}

void BufferStock::give(std::string&& buffer) {
  std::string dropped = std::move(buffer);
  dropped.clear();
  const std::size_t room = dropped.capacity();
  if (room <= inlineCapacity()) return;
  {
    std::lock_guard guard(lock_);
    if (kept_.size() < kMostKept && keptBytes_ + room <= kMostKeptBytes) {
      keptBytes_ += room;
      kept_.push_back(std::move(dropped));
      return;
    }
  }
  // Freed outside the lock, by `dropped` going out of scope.
}

void BufferStock::clear() {
  std::vector<std::string> dropped;
  {
    std::lock_guard guard(lock_);
    dropped.swap(kept_);
    keptBytes_ = 0;
  }
  // Freed outside the lock, by `dropped` going out of scope.
}

std::size_t BufferStock::keptCount() const {
  std::lock_guard guard(lock_);
  return kept_.size();
}

std::size_t BufferStock::keptBytes() const {
  std::lock_guard guard(lock_);
  return keptBytes_;
}

}  // namespace nb::platform
