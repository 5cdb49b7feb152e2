/*
 * Implements the storage, lookup and lifetime of JSON values. A value is a kind plus either plain
 * bits or a pointer to a node; copying retains the node and destroying the value releases it.
 * Release drops a reference on the arena behind a parsed document, or frees a heap node along with
 * its children. The builders gather members or elements in vectors, and build moves them into one
 * heap block. An object's block also holds a hash table, which index must fill from the finished
 * members before find can use it.
 */
#include "foundation/json/JsonValue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <new>

#include "foundation/json/Json.h"
#include "foundation/json/JsonNode.h"

namespace nb {
namespace detail {

// Nodes inside the chunks are not destroyed one by one; their memory simply goes with the chunk.
// The link is read before the chunk that holds it is freed.
JsonArena::~JsonArena() {
  for (Chunk* c = chunks_; c != nullptr;) {
    Chunk* next = c->next;
    std::free(c);
    c = next;
  }
}

// Opens a new chunk and points cursor_ and end_ at it; what was left of the previous chunk is not
// used again. The header and 16 spare bytes are added to the request, so it still fits after the
// start is rounded up. A single large request may exceed kChunkSize.
void JsonArena::grow(std::size_t bytes) {
  // Chunks stay small enough for malloc to serve them from memory it keeps:
  // larger ones would be mapped and unmapped for every document, and the page
  // faults of fresh mappings cost more than the whole parse.
  std::size_t size = std::max(nextChunkSize_, bytes + sizeof(Chunk) + 16);
  // A small document outgrows the first chunk sized to its text when it is
  // mostly short keys and values, whose node headers outweigh their bytes:
  // such an answer (a file's creation, every file of a sync) took a whole
  // large chunk for a few hundred bytes more, and kept it as long as any of
  // its values. Chunks grow from the first instead, reaching the large size
  // within a few for a large document.
  nextChunkSize_ = std::min(kChunkSize, size * 4);
  auto* c = static_cast<Chunk*>(std::malloc(size));
  if (c == nullptr) {
    throw std::bad_alloc();
  }
  // Linked in only after malloc has succeeded, so a throw leaves the list as it was.
  c->next = chunks_;
  c->size = size;
  chunks_ = c;
  auto start = reinterpret_cast<std::uintptr_t>(c + 1);
  // Rounds up to a multiple of 16: an address ending in 0x18 moves to 0x20.
  start = (start + 15) & ~std::uintptr_t{15};
  cursor_ = reinterpret_cast<char*>(start);
  end_ = reinterpret_cast<char*>(c) + size;
}

// The acquire and release ordering makes the writes of other threads that dropped their references
// visible before the last one deletes the arena.
void JsonArena::release() noexcept {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
  }
}

// The kind decides which node type is destroyed, so it must be the one the node was built as.
void JsonNode::release(JsonKind kind) noexcept {
  // Arena nodes are counted together on their arena, so one small value that is kept holds the
  // memory of its whole document.
  if (storage == NodeStorage::Arena) {
    arena->release();
    return;
  }
  // The storage test comes first, so the count of a static node is never touched.
  if (storage == NodeStorage::Static || refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    return;
  }
  if (kind == JsonKind::Array) {
    auto* a = static_cast<JsonArrayNode*>(this);
    // Destroying the elements releases their own nodes, so this recurses as deep as the heap
    // values are nested.
    std::destroy_n(a->elements(), a->count);
    a->~JsonArrayNode();
  } else if (kind == JsonKind::Object) {
    auto* o = static_cast<JsonObjectNode*>(this);
    std::destroy_n(o->members(), o->count);
    o->~JsonObjectNode();
  } else {
    static_cast<JsonStringNode*>(this)->~JsonStringNode();
  }
  ::operator delete(static_cast<void*>(this));
}

namespace {

// Table sizes for objects; a size a little above each count keeps probing short.
constexpr std::array<std::uint32_t, 40> kCapacities = {
    0,        3,         7,         13,        23,         41,         71,        127,
    191,      251,       383,       631,       1087,       1723,       2803,      4523,
    7351,     11959,     19447,     31231,     50683,      81919,      132607,    214519,
    346607,   561109,    907759,    1468927,   2376191,    3845119,    6221311,   10066421,
    16287743, 26354171,  42641881,  68996069,  111638519,  180634607,  292272623, 472907251};

struct StaticEmptyString {
  JsonStringNode node;
  char nul = '\0';
  StaticEmptyString() {
    // Static storage keeps release from ever freeing this node. The hash is set as for any other
    // text so that an empty key can be found in an object.
    node.storage = NodeStorage::Static;
    node.hash = jsonHash("", 0);
  }
};

}  // namespace

// Scales by 1.33, cuts off the fraction and takes the next size in the list: 10 members want 13
// slots and get 13, 6 want 7 and get 7. No members give a capacity of 0, which find and index test
// for.
std::uint32_t jsonObjectCapacity(std::size_t members) noexcept {
  auto wanted = static_cast<std::uint64_t>(static_cast<double>(members) * 1.33);
  // At least one slot per member, which index relies on to reach a free slot.
  wanted = std::max<std::uint64_t>(wanted, members);
  auto it = std::lower_bound(kCapacities.begin(), kCapacities.end(), wanted);
  // Beyond the largest size: more slots than any document of under 4 GiB needs.
  return it == kCapacities.end() ? static_cast<std::uint32_t>(wanted) : *it;
}

// Linear probing from hash % capacity. A slot holds a member's position plus one, so 0 can mark a
// free slot and ends the search.
const JsonValue* JsonObjectNode::find(std::string_view key, std::uint32_t hash) const noexcept {
  // Also keeps the modulo below from dividing by zero.
  if (capacity == 0) {
    return nullptr;
  }
  const std::uint32_t* table = slots();
  const JsonMember* all = members();
  std::uint32_t i = hash % capacity;
  // The bound matters because a table can be full: 3 members want 3.99 slots, cut to 3, and get
  // exactly 3. A search for an absent key would then meet no free slot to stop at.
  for (std::uint32_t probes = 0; probes < capacity; ++probes) {
    std::uint32_t slot = table[i];
    if (slot == 0) {
      return nullptr;
    }
    const JsonMember& m = all[slot - 1];
    const JsonStringNode* k = asStringNode(m.keyValue());
    // Comparing hashes first spares most text comparisons, and it requires each key node to carry
    // its real hash.
    if (k->hash == hash && k->view() == key) {
      return &m.value();
    }
    if (++i == capacity) {
      i = 0;
    }
  }
  return nullptr;
}

// Fills the table and removes repeated keys in the same pass. A repeated key keeps its first
// position but takes its last value: a:1, b:2, a:3 becomes a:3, b:2 with a count of 2. It needs
// capacity, count and the members set beforehand.
void JsonObjectNode::index() noexcept {
  if (capacity == 0) {
    return;
  }
  std::uint32_t* table = slots();
  std::fill_n(table, capacity, 0u);
  JsonMember* all = members();
  std::uint32_t kept = 0;
  for (std::uint32_t m = 0; m < count; ++m) {
    const JsonStringNode* k = asStringNode(all[m].keyValue());
    std::uint32_t i = k->hash % capacity;
    bool repeated = false;
    for (; table[i] != 0; i = (i + 1 == capacity) ? 0 : i + 1) {
      JsonMember& earlier = all[table[i] - 1];
      const JsonStringNode* ek = asStringNode(earlier.keyValue());
      if (ek->hash == k->hash && ek->view() == k->view()) {
        JsonNode::placeRaw(const_cast<JsonValue*>(&earlier.value()), all[m].value());
        repeated = true;
        break;
      }
    }
    if (repeated) {
      continue;
    }
    if (kept != m) {
      // Closes the gap left by dropped members. The bytes are relocated as they are, so no
      // constructor or destructor runs and no reference count changes.
      std::memcpy(static_cast<void*>(&all[kept]), static_cast<const void*>(&all[m]), sizeof(JsonMember));
    }
    // Stores the position after the increment, so the first member is entered as 1.
    table[i] = ++kept;
  }
  count = kept;
}

const JsonStringNode* asStringNode(const JsonValue& v) noexcept {
  return static_cast<const JsonStringNode*>(JsonNode::of(v));
}

JsonNode* emptyStringNode() noexcept {
  // Created on first use, which the language makes safe across threads, and then shared by parsed
  // and heap-built values alike.
  static StaticEmptyString empty;
  return &empty.node;
}

JsonValue makeHeapString(std::string_view s) {
  if (s.empty()) {
    return JsonNode::wrap(JsonKind::String, emptyStringNode());
  }
  // The node keeps its length in 32 bits, so longer text is refused before anything is allocated.
  if (s.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("JSON text of 4 GiB or more");
  }
  void* mem = ::operator new(JsonStringNode::bytesFor(s.size()));
  auto* node = new (mem) JsonStringNode();
  node->length = static_cast<std::uint32_t>(s.size());
  node->hash = jsonHash(s.data(), s.size());
  std::memcpy(node->chars(), s.data(), s.size());
  node->chars()[s.size()] = '\0';
  return JsonNode::wrap(JsonKind::String, node);
}

}  // namespace detail

using detail::JsonArrayNode;
using detail::JsonNode;
using detail::JsonObjectNode;

JsonValue::JsonValue(std::string_view s) : JsonValue(detail::makeHeapString(s)) {}

JsonValue::JsonValue(const JsonValue& other) noexcept : data_(other.data_), kind_(other.kind_) {
  if (holdsNode()) {
    data_.node->retain();
  }
}

JsonValue::JsonValue(JsonValue&& other) noexcept : data_(other.data_), kind_(other.kind_) {
  // Left as null, the source releases nothing when it is destroyed.
  other.kind_ = JsonKind::Null;
  other.data_.u = 0;
}

JsonValue& JsonValue::operator=(const JsonValue& other) noexcept {
  if (this != &other) {
    // The copy retains the new node before the old one is released. In v = v["a"] the source lives
    // inside the node that v is about to give up, and it could vanish first otherwise.
    JsonValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    if (holdsNode()) {
      data_.node->release(kind_);
    }
    data_ = other.data_;
    kind_ = other.kind_;
    other.kind_ = JsonKind::Null;
    other.data_.u = 0;
  }
  return *this;
}

JsonValue::~JsonValue() {
  if (holdsNode()) {
    data_.node->release(kind_);
  }
}

// One shared instance lets at and operator[] return a reference even when there is nothing to
// refer to, so lookups such as v["a"]["b"] can be chained through missing members.
const JsonValue& JsonValue::null() noexcept {
  static const JsonValue kNull;
  return kNull;
}

JsonValue JsonValue::object(std::initializer_list<std::pair<std::string_view, JsonValue>> members) {
  JsonObjectBuilder builder;
  // Elements of an initializer list are const, so the values are copied here; for a repeated key
  // the last one wins, through set.
  for (const auto& [key, value] : members) {
    builder.set(key, value);
  }
  return builder.build();
}

JsonValue JsonValue::array(std::initializer_list<JsonValue> elements) {
  return array(std::vector<JsonValue>(elements));
}

JsonValue JsonValue::array(std::vector<JsonValue> elements) {
  JsonArrayBuilder builder;
  builder.reserve(elements.size());
  for (JsonValue& e : elements) {
    builder.push(std::move(e));
  }
  return builder.build();
}

// Integers beyond 2^53 may be rounded. Booleans and strings give 0.0; they are not converted as in
// toInt64.
double JsonValue::asDouble() const noexcept {
  switch (kind_) {
    case JsonKind::Int64: return static_cast<double>(data_.i);
    case JsonKind::UInt64: return static_cast<double>(data_.u);
    case JsonKind::Double: return data_.d;
    default: return 0.0;
  }
}

// The view points into the node, so it is good only while some value keeps that node alive.
std::string_view JsonValue::asString() const noexcept {
  return isString() ? detail::asStringNode(*this)->view() : std::string_view();
}

std::size_t JsonValue::size() const noexcept {
  if (isArray()) {
    return static_cast<const JsonArrayNode*>(data_.node)->count;
  }
  if (isObject()) {
    return static_cast<const JsonObjectNode*>(data_.node)->count;
  }
  return 0;
}

std::span<const JsonValue> JsonValue::elements() const noexcept {
  if (!isArray()) {
    return {};
  }
  const auto* a = static_cast<const JsonArrayNode*>(data_.node);
  return {a->elements(), a->count};
}

std::span<const JsonMember> JsonValue::members() const noexcept {
  if (!isObject()) {
    return {};
  }
  const auto* o = static_cast<const JsonObjectNode*>(data_.node);
  return {o->members(), o->count};
}

const JsonValue& JsonValue::at(std::size_t index) const noexcept {
  auto all = elements();
  return index < all.size() ? all[index] : null();
}

const JsonValue* JsonValue::find(std::string_view key) const noexcept {
  if (!isObject()) {
    return nullptr;
  }
  // The key must be hashed with the same function that filled the key nodes, or find would miss
  // keys that are present.
  return static_cast<const JsonObjectNode*>(data_.node)->find(key, detail::jsonHash(key.data(), key.size()));
}

const JsonValue& JsonValue::operator[](std::string_view key) const noexcept {
  const JsonValue* v = find(key);
  return v != nullptr ? *v : null();
}

// Kinds must match, so the integer 1 and the double 1.0 differ. Two NaNs count as equal, unlike in
// plain floating-point comparison. Arrays compare in order; for objects the order of members does
// not matter.
bool operator==(const JsonValue& a, const JsonValue& b) noexcept {
  if (a.kind_ != b.kind_) {
    return false;
  }
  switch (a.kind_) {
    case JsonKind::Null: return true;
    case JsonKind::Bool:
    case JsonKind::Int64:
    case JsonKind::UInt64: return a.data_.u == b.data_.u;
    case JsonKind::Double:
      return a.data_.d == b.data_.d || (std::isnan(a.data_.d) && std::isnan(b.data_.d));
    case JsonKind::String: return a.asString() == b.asString();
    case JsonKind::Array: return std::ranges::equal(a.elements(), b.elements());
    case JsonKind::Object:
      // With equal sizes and no repeated keys, finding each member of a in b is enough; no check
      // in the other direction is needed.
      if (a.size() != b.size()) {
        return false;
      }
      for (const JsonMember& m : a.members()) {
        const JsonValue* other = b.find(m.key());
        if (other == nullptr || !(*other == m.value())) {
          return false;
        }
      }
      return true;
  }
  return false;
}

// --- Builders ------------------------------------------------------------------

std::size_t JsonObjectBuilder::position(std::string_view key) const {
  // Up to 16 members a plain scan is used; beyond that, the map. A result of members_.size() means
  // the key is absent.
  constexpr std::size_t kScanLimit = 16;
  if (members_.size() <= kScanLimit) {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].first.asString() == key) {
        return i;
      }
    }
    return members_.size();
  }
  // Built on the first lookup that sees more than 16 members; from then on set keeps it up to
  // date.
  if (index_.empty()) {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      index_.emplace(members_[i].first.asString(), i);
    }
  }
  auto it = index_.find(key);
  return it != index_.end() ? it->second : members_.size();
}

// When the key is new, position has returned the current size, which is also the place the new
// member takes, so the same number goes into the index.
JsonObjectBuilder& JsonObjectBuilder::set(std::string_view key, JsonValue value) & {
  const std::size_t at = position(key);
  if (at < members_.size()) {
    members_[at].second = std::move(value);
    return *this;
  }
  members_.emplace_back(JsonValue(key), std::move(value));
  // While the map is still empty nothing is entered, since position will later build it from all
  // members at once.
  if (!index_.empty()) {
    index_.emplace(members_.back().first.asString(), at);
  }
  return *this;
}

// Text that does not parse leaves the builder as it was, including a value set earlier under this
// key.
JsonObjectBuilder& JsonObjectBuilder::setNestedJson(std::string_view key, std::string_view jsonText) & {
  if (std::optional<JsonValue> parsed = objectFromJSONString(jsonText)) {
    set(key, std::move(*parsed));
  }
  return *this;
}

bool JsonObjectBuilder::contains(std::string_view key) const {
  return position(key) < members_.size();
}

// Moves the members into one block sized for them and their table, and leaves the builder empty
// for another use.
JsonValue JsonObjectBuilder::build() {
  std::size_t n = members_.size();
  std::uint32_t capacity = detail::jsonObjectCapacity(n);
  void* mem = ::operator new(JsonObjectNode::bytesFor(n, capacity));
  auto* node = new (mem) JsonObjectNode();
  node->capacity = capacity;
  JsonMember* slots = node->members();
  for (std::size_t i = 0; i < n; ++i) {
    JsonNode::placeMember(&slots[i], std::move(members_[i].first), std::move(members_[i].second));
  }
  node->count = static_cast<std::uint32_t>(n);
  node->index();  // the keys are unique, so nothing is dropped
  members_.clear();
  index_.clear();
  return JsonNode::wrap(JsonKind::Object, node);
}

JsonArrayBuilder& JsonArrayBuilder::push(JsonValue value) & {
  elements_.push_back(std::move(value));
  return *this;
}

JsonValue JsonArrayBuilder::build() {
  std::size_t n = elements_.size();
  void* mem = ::operator new(JsonArrayNode::bytesFor(n));
  auto* node = new (mem) JsonArrayNode();
  // The target is raw memory, so the elements are constructed there, not assigned. Those left in
  // the vector are null afterwards, and clearing it releases no nodes.
  std::uninitialized_move_n(elements_.begin(), n, node->elements());
  node->count = n;
  elements_.clear();
  return JsonNode::wrap(JsonKind::Array, node);
}

}  // namespace nb
