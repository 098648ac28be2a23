#include "quorvane/json/value.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <memory>
#include <new>
#include <random>
#include <utility>

#include "quorvane/json/arena_block.h"
#include "quorvane/json/key_hash.h"
#include "quorvane/json/poison.h"
#include "quorvane/json/pool.h"

namespace quorvane {
namespace detail {

namespace {

// The free lists: one per size class (8-byte steps up to 128 bytes, then
// half powers of two up to kLargest), each holding at most a bounded number
// of blocks; larger requests and blocks beyond the bound go to the
// allocator. A list is an array of its own (made on the class's first
// release), not a chain of links inside the blocks: a block on a list is
// poisoned whole for AddressSanitizer, so any use after release is reported
// in the sanitizer builds, and LeakSanitizer, which follows no pointer kept
// in poisoned memory, still finds every kept block through the array (a
// chain would hide all but the first block of a list from it, and a leak
// check made while they wait would report them lost).
// The state is trivially destructible, so a block released during the
// thread's or the program's end (after the lists were emptied) still finds
// it, sees `closed` and goes straight to the allocator.
constexpr size_t kSmall = 128;
constexpr size_t kLargest = 2048;
constexpr size_t kSmallClasses = kSmall / 8;    // classes 1..16
constexpr size_t kClasses = kSmallClasses + 9;  // then 192, 256, ..., 2048
constexpr uint32_t kKeepSmall = 1024;
constexpr uint32_t kKeepLarge = 128;
struct FreeLists {
  void** blocks[kClasses];  // a class's kept blocks, then null slots (null until its first release)
  uint32_t count[kClasses];
  bool armed;   // the drain below is registered
  bool closed;  // the drain has run
  // Bytes taken from the allocator and not given back (in use or kept);
  // what they were when valuesGrewBy last looked, and the most since.
  size_t held;
  size_t mark;
  size_t peak;
};
thread_local FreeLists freeLists;  // zero-initialized

// The class of a request of 1..kLargest bytes, and the block size of a class.
size_t classOf(size_t bytes) {
  if (bytes <= kSmall) return bytes == 0 ? 1 : (bytes + 7) / 8;
  // 2^p >= bytes > 2^(p-1), p in 8..11: the class 1.5 * 2^(p-1) or 2^p.
  const int p = 64 - __builtin_clzll(bytes - 1);
  const size_t half = size_t{3} << (p - 2);
  return kSmallClasses + 2 * static_cast<size_t>(p - 8) + (bytes <= half ? 1 : 2);
}
size_t blockSize(size_t cls) {
  if (cls <= kSmallClasses) return cls * 8;
  const size_t k = cls - kSmallClasses - 1;  // 0: 192, 1: 256, 2: 384, ...
  const size_t pow = size_t{128} << (k / 2 + 1);
  return k % 2 == 0 ? pow / 4 * 3 : pow;
}
uint32_t keepOf(size_t cls) { return cls <= kSmallClasses ? kKeepSmall : kKeepLarge; }

// Empties the lists when the thread ends (registered on first release).
struct FreeListsDrain {
  bool armed = false;
  ~FreeListsDrain() {
    for (size_t cls = 1; cls < kClasses; ++cls) {
      for (uint32_t i = 0; i < freeLists.count[cls]; ++i) {
        ASAN_UNPOISON_MEMORY_REGION(freeLists.blocks[cls][i], blockSize(cls));
        ::operator delete(freeLists.blocks[cls][i]);
      }
      delete[] freeLists.blocks[cls];
      freeLists.blocks[cls] = nullptr;
      freeLists.count[cls] = 0;
    }
    freeLists.closed = true;
  }
};
thread_local FreeListsDrain freeListsDrain;

// A block of the allocator, counted (out of line: the lists serve the
// common case).
[[gnu::noinline]] void* fromAllocator(FreeLists& lists, size_t bytes) {
  void* p = ::operator new(bytes);
  lists.held += bytes;
  if (lists.held > lists.peak) lists.peak = lists.held;
  return p;
}
[[gnu::noinline]] void toAllocator(FreeLists& lists, void* p, size_t bytes) noexcept {
  ::operator delete(p);
  lists.held -= std::min(bytes, lists.held);
}

}  // namespace

void* poolTake(size_t bytes) {
#ifdef QUOR_ARENA_POISON
  if (void* p = arenaCut(bytes)) {
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
    return p;
  }
#endif
  FreeLists& lists = freeLists;
  if (bytes > kLargest) return fromAllocator(lists, bytes);
  const size_t cls = classOf(bytes);
  if (uint32_t n = lists.count[cls]) {
    // The slot is cleared, so that it cannot keep a block handed out (and
    // maybe leaked by its next holder) in the leak checker's sight.
    void* b = std::exchange(lists.blocks[cls][n - 1], nullptr);
    lists.count[cls] = n - 1;
    ASAN_UNPOISON_MEMORY_REGION(b, blockSize(cls));
    return b;
  }
  return fromAllocator(lists, blockSize(cls));
}

void poolFree(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (inArena(p)) {
    // Given back with the whole arena.
    ASAN_POISON_MEMORY_REGION(p, bytes);
    return;
  }
  FreeLists& lists = freeLists;
  if (bytes <= kLargest) {
    const size_t cls = classOf(bytes);
    if (!lists.closed && lists.count[cls] < keepOf(cls)) {
      if (!lists.blocks[cls]) {
        lists.blocks[cls] = new (std::nothrow) void*[keepOf(cls)]();
        if (!lists.blocks[cls]) {
          toAllocator(lists, p, blockSize(cls));
          return;
        }
        if (!lists.armed) {
          freeListsDrain.armed = true;  // constructs it, so its destructor runs
          lists.armed = true;
        }
      }
      lists.blocks[cls][lists.count[cls]++] = p;
      ASAN_POISON_MEMORY_REGION(p, blockSize(cls));
      return;
    }
    bytes = blockSize(cls);
  }
  toAllocator(lists, p, bytes);
}

void arenaTakes(const void* container, const Value& v) {
  if (!inArena(container) || !v.onHeap() || !v.node() || inArena(v.node())) return;
  ArenaState& a = arena;
  if (a.outsideCount < kArenaOutside) a.outside[a.outsideCount++] = v.node();
  else a.refersOut = true;
}

void arenaGivesUp(const void* container, const Value& v) {
  if (!inArena(container) || !v.onHeap() || !v.node()) return;
  ArenaState& a = arena;
  Node* n = v.node();
  if (inArena(n)) {
    // A container of the tree leaves it: what it holds is found by a walk.
    if (n->kind == static_cast<uint8_t>(Kind::Object) || n->kind == static_cast<uint8_t>(Kind::List))
      a.refersOut = true;
    return;
  }
  for (int i = 0; i < a.outsideCount; ++i) {
    if (a.outside[i] == n) {
      a.outside[i] = a.outside[--a.outsideCount];
      return;
    }
  }
  a.refersOut = true;
}

struct DecNode : Node {
  Decimal d;
};

void destroy(Node* n) {
  switch (static_cast<Kind>(n->kind)) {
    case Kind::String:
    case Kind::Number: {
      auto* t = static_cast<StrNode*>(n);
      const size_t bytes = sizeof(StrNode) + t->size;
      t->~StrNode();
      poolFree(t, bytes);
      break;
    }
    case Kind::Object: delete static_cast<ObjectData*>(n); break;
    case Kind::List: delete static_cast<ListData*>(n); break;
    case Kind::Decimal: delete static_cast<DecNode*>(n); break;
    default: break;
  }
}

uint64_t keyHashSeed() {
  // The system's random source; where it cannot be read, the address of a
  // local, which the loader places at random, still differs between runs.
  uint64_t seed = 0;
  try {
    std::random_device source;
    seed = (uint64_t{source()} << 32) ^ source();
  } catch (...) {
  }
  return seed ^ (reinterpret_cast<uintptr_t>(&seed) * 0x9e3779b97f4a7c15ull);
}

namespace {

void indexInsert(ObjectData* d, uint32_t pos) {
  uint64_t h = keyHash(d->members[pos].key);
  uint32_t i = static_cast<uint32_t>(h) & d->indexMask;
  while (d->index[i] != 0) i = (i + 1) & d->indexMask;
  d->index[i] = pos + 1;
}

void buildIndex(ObjectData* d) {
  if (inArena(d)) arena.refersOut = true;  // the index is not cut from the arena
  size_t slots = 16;
  while (slots < d->members.size() * 2 + 2) slots *= 2;
  d->index.reset(new uint32_t[slots]());
  d->indexMask = static_cast<uint32_t>(slots - 1);
  for (uint32_t p = 0; p < d->members.size(); ++p) indexInsert(d, p);
}

}  // namespace

const Member* findIndexed(ObjectData* d, std::string_view key) {
  auto& ms = d->members;
  if (!d->index) buildIndex(d);
  uint32_t i = static_cast<uint32_t>(keyHash(key)) & d->indexMask;
  while (uint32_t slot = d->index[i]) {
    const Member& m = ms[slot - 1];
    if (m.key == key) return &m;
    i = (i + 1) & d->indexMask;
  }
  return nullptr;
}

namespace {
const Member* findMember(ObjectData* d, std::string_view key) {
  if (!d) return nullptr;
  if (d->members.size() < kIndexFrom) {
    for (const Member& m : d->members)
      if (m.key == key) return &m;
    return nullptr;
  }
  return findIndexed(d, key);
}
}  // namespace
}  // namespace detail

using detail::DecNode;
using detail::ListData;
using detail::ObjectData;
using detail::StrNode;

// ---- Value ----

void Value::setLongText(Kind k, std::string_view s) {
  if (s.size() > SIZE_MAX - sizeof(StrNode)) throw std::bad_alloc();
  auto* n = ::new (detail::poolAlloc(sizeof(StrNode) + s.size())) StrNode;
  n->kind = static_cast<uint8_t>(k);
  n->size = s.size();
  std::memcpy(n->bytes(), s.data(), s.size());
  setNode(k, n);
}

detail::Node* Value::share() const {
  // A value of a tree in the line arena gets its node there (or marks the
  // tree as referring out when the arena is full), any other from the pool,
  // whether or not the arena serves at the moment.
  detail::ArenaServingExactly serving(detail::inArena(this));
  detail::Node* n = kind() == Kind::Object ? static_cast<detail::Node*>(detail::Build::object(0))
                                           : static_cast<detail::Node*>(detail::Build::list(0));
  std::memcpy(raw_, &n, sizeof n);  // the tag keeps the kind and the heap bit
  return n;
}

const void* Value::bareIdentity() const {
  static const char object = 0, list = 0;
  return kind() == Kind::Object ? &object : &list;
}

Value Value::Bool(bool b) {
  Value v;
  v.raw_[0] = b ? 1 : 0;
  v.raw_[kTag] = static_cast<uint8_t>(Kind::Bool);
  return v;
}

Value::Value(const Object& o) {
  detail::retain(o.node());
  setNode(Kind::Object, o.node());
}

Value::Value(const List& l) {
  detail::retain(l.node());
  setNode(Kind::List, l.node());
}

// Decimals with a 64-bit coefficient and a 32-bit exponent are stored inline:
// bytes 0..7 coefficient, 8..11 exponent, 12 sign.
Value::Value(const Decimal& d) {
  std::memset(raw_, 0, sizeof raw_);
  bool neg;
  uint64_t coef;
  int64_t exp;
  if (d.smallParts(neg, coef, exp) && exp >= INT32_MIN && exp <= INT32_MAX) {
    auto e32 = static_cast<int32_t>(exp);
    std::memcpy(raw_, &coef, 8);
    std::memcpy(raw_ + 8, &e32, 4);
    raw_[12] = neg ? 1 : 0;
    raw_[kTag] = static_cast<uint8_t>(Kind::Decimal);
    return;
  }
  auto* n = new DecNode;
  n->kind = static_cast<uint8_t>(Kind::Decimal);
  n->d = d;
  setNode(Kind::Decimal, n);
}

Decimal Value::asDecimal() const {
  if (kind() != Kind::Decimal) return Decimal();
  if (onHeap()) return static_cast<DecNode*>(node())->d;
  uint64_t coef;
  int32_t e32;
  std::memcpy(&coef, raw_, 8);
  std::memcpy(&e32, raw_ + 8, 4);
  return Decimal::fromParts(raw_[12] != 0, coef, e32);
}

// ---- Object ----

Object Object::New() {
  auto* d = new ObjectData;
  d->kind = static_cast<uint8_t>(Kind::Object);
  return Object(d);
}

Object Object::FromMembers(std::vector<Member>&& members) {
  Object o = New();
  o.d_->members.assign(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
  return o;
}

std::vector<std::string> Object::Keys() const {
  std::vector<std::string> out;
  out.reserve(Len());
  for (const Member& m : members()) out.push_back(m.key);
  return out;
}

const Value& Object::get(std::string_view key) const {
  static const Value null;
  const Value* v = find(key);
  return v ? *v : null;
}

std::string_view Object::str(std::string_view key) const& {
  const Value* v = find(key);
  return v ? v->asString() : std::string_view();
}

Object Object::obj(std::string_view key) const {
  const Value* v = find(key);
  return v ? v->asObject() : Object();
}

List Object::list(std::string_view key) const {
  const Value* v = find(key);
  return v ? v->asList() : List();
}

void Object::Set(std::string_view key, Value v) const {
  detail::arenaTakes(d_, v);
  if (const Member* m = detail::findMember(d_, key)) {
    detail::arenaGivesUp(d_, m->value);
    const_cast<Member*>(m)->value = std::move(v);
    return;
  }
  {
    // An object of the line arena grows there; a long key is a block of
    // its own.
    const bool local = detail::inArena(d_);
    if (local && key.size() > detail::kLocalText) detail::arena.refersOut = true;
    detail::ArenaServing serving(local);
    d_->members.push_back(Member{std::string(key), std::move(v)});
  }
  if (d_->index) {
    if (d_->members.size() * 2 + 2 > d_->indexMask + 1) {
      detail::buildIndex(d_);
    } else {
      detail::indexInsert(d_, static_cast<uint32_t>(d_->members.size() - 1));
    }
  }
}

void Object::SetFound(const Value* found, std::string_view key, Value v) const {
  // An index is kept up to date by Set alone.
  if (d_->index) return Set(key, std::move(v));
  detail::arenaTakes(d_, v);
  if (found) {
    detail::arenaGivesUp(d_, *found);
    *const_cast<Value*>(found) = std::move(v);
    return;
  }
  const bool local = detail::inArena(d_);
  if (local && key.size() > detail::kLocalText) detail::arena.refersOut = true;
  detail::ArenaServing serving(local);
  d_->members.emplace_back(KeyText{key}, std::move(v));
}

Object Object::copy() const {
  Object o = New();
  o.d_->members = members();
  return o;
}

void Object::update(const Object& other) const {
  if (other.d_ == d_) return;
  for (const Member& m : other.members()) Set(m.key, m.value);
}

Object Object::orEmpty() const { return d_ ? *this : New(); }

// ---- List ----

List List::New() {
  auto* d = new ListData;
  d->kind = static_cast<uint8_t>(Kind::List);
  return List(d);
}

List List::New(std::vector<Value> items) {
  List l = New();
  l.d_->items.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return l;
}

void List::push_back(Value v) const {
  detail::arenaTakes(d_, v);
  detail::ArenaServing serving(detail::inArena(d_));
  d_->items.push_back(std::move(v));
}
void List::reserve(size_t n) const {
  detail::ArenaServing serving(detail::inArena(d_));
  d_->items.reserve(n);
}

// ---- free operations ----

Object asObj(const Value& v) { return v.asObject(); }

Value orDefault(const Object& o, std::string_view key, const Value& def) {
  const Value* v = o.find(key);
  return v ? *v : def;
}

bool valuesGrewBy(size_t bytes) {
  detail::FreeLists& lists = detail::freeLists;
  const bool grew = lists.peak > lists.mark && lists.peak - lists.mark > bytes;
  lists.mark = lists.peak = lists.held;
  return grew;
}

void giveBackMemory() {
  detail::FreeLists& lists = detail::freeLists;
  // The blocks freed last go first: those of the large tree, while the
  // ones kept are those the lines before it used.
  for (size_t cls = 1; cls < detail::kClasses; ++cls) {
    while (lists.count[cls] > kKeptAfterGiveBack) {
      void* b = std::exchange(lists.blocks[cls][--lists.count[cls]], nullptr);
      ASAN_UNPOISON_MEMORY_REGION(b, detail::blockSize(cls));
      detail::toAllocator(lists, b, detail::blockSize(cls));
    }
  }
  lists.mark = lists.peak = lists.held;
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

size_t keptValueBytes() {
  const detail::FreeLists& lists = detail::freeLists;
  size_t bytes = 0;
  for (size_t cls = 1; cls < detail::kClasses; ++cls) bytes += lists.count[cls] * detail::blockSize(cls);
  return bytes;
}

size_t valueBytesInUse() { return detail::freeLists.held - keptValueBytes(); }

std::string_view kindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "true/false";
    case Kind::String: return "text";
    case Kind::Number:
    case Kind::Decimal: return "number";
    case Kind::Object: return "object";
    case Kind::List: return "list";
  }
  return "unknown";
}

}  // namespace quorvane
