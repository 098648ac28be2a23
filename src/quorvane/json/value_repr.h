// The representation of JSON values: the nodes behind values, objects and
// lists, the pool and the allocator their blocks come from, the line arena's
// hooks, the reader's in-place builders, and the inline bodies of value.h
// that need them. Included by value.h (include that instead). It is kept
// apart so that value.h reads as the contract its callers rely on, while
// the bodies stay inline where the engine's hot paths call them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "quorvane/json/arena_block.h"
#include "quorvane/json/value.h"

namespace quorvane {
namespace detail {

// Blocks for nodes and for the member and item buffers of objects and lists
// come from and go back to bounded per-thread free lists by size class
// (value.cc): a request line builds and drops dozens of them, and the lists
// spare the allocator that traffic. The size given back must be the size
// asked for.
// While the line arena serves (arena_block.h), blocks are cut from it
// instead.
void* poolTake(size_t bytes);
inline void* poolAlloc(size_t bytes) {
#ifndef QUOR_ARENA_POISON
  if (void* p = arenaCut(bytes)) return p;
#endif
  return poolTake(bytes);
}
void poolFree(void* p, size_t bytes) noexcept;

// The allocator of the member and item buffers.
template <class T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}  // NOLINT: rebinding
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(poolAlloc(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { poolFree(p, n * sizeof(T)); }
  // Elements are list-initialized in place, so that a member made from a
  // KeyText and a value builds its key where it stays (no move of it).
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U{std::forward<Args>(args)...};
  }
  // An element that a maker builds in place (the reader's members and
  // items, inserted as a range): nothing is made first and then moved.
  template <class U, class M>
  requires requires(M&& m, U* p) { std::forward<M>(m).makeAt(p); }
  void construct(U* p, M&& m) { std::forward<M>(m).makeAt(p); }
  template <class U>
  bool operator==(const PoolAllocator<U>&) const noexcept {
    return true;
  }
};

struct Node {
  uint32_t refs = 1;
  uint8_t kind = 0;  // a Kind

  static void* operator new(size_t size) { return poolAlloc(size); }
  static void operator delete(void* p, size_t size) noexcept { poolFree(p, size); }
};
struct StrNode;
struct ObjectData;
struct ListData;
struct DecNode;

inline void retain(Node* n) {
  if (n) ++n->refs;
}
void destroy(Node* n);
inline void release(Node* n) {
  if (n && --n->refs == 0) destroy(n);
}

// The line arena (arena.h) notes the reference when a container in it
// takes a value whose node is outside it, and forgets it when the container
// gives the value up.
void arenaTakes(const void* container, const Value& v);
void arenaGivesUp(const void* container, const Value& v);

// Members of room an object cut from the line arena gets beyond its own.
inline constexpr size_t kArenaRoom = 4;

// Nodes built in place for the reader and handed to a value that is null.
struct Build {
  // The longest text a value holds inline (Value::kInlineLen).
  static constexpr size_t kInlineText = Value::kInlineLen;
  // A new object node (one reference) with room for n members.
  static inline ObjectData* object(size_t n);
  // A new list node (one reference) with room for n items.
  static inline ListData* list(size_t n);
  // v (null) takes the node's reference.
  static inline void into(Value& v, ObjectData* d);
  static inline void into(Value& v, ListData* d);
  // v (null) becomes an empty list or object (k) without a node: it gets
  // one when it is first shared (value.h).
  static void bare(Value& v, Kind k) {
    std::memset(v.raw_, 0, sizeof v.raw_);  // a null cell of the reader may hold a key's bytes
    v.raw_[Value::kTag] = static_cast<uint8_t>(k) | Value::kHeap;
  }
  // Whether v is such an empty container, its node not made yet.
  static bool isBare(const Value& v) { return v.onHeap() && v.node() == nullptr; }
  // Whether v is the absent object.
  static bool isAbsent(const Value& v) { return v.kind() == Kind::Object && !v.onHeap(); }
  // A cell of the reader's stack (a null value) holding a pending
  // member's key: its address or offset, and its length with the reader's
  // flags, below bit 56. The tag byte stays zero: to anything else the
  // cell is null.
  static void setKey(Value& cell, uintptr_t key, uint64_t len) {
    QUOR_ASSUME(len >> 56 == 0);
    std::memcpy(cell.raw_, &key, 8);
    std::memcpy(cell.raw_ + 8, &len, 8);
  }
  static uintptr_t keyAt(const Value& cell) {
    uintptr_t key;
    std::memcpy(&key, cell.raw_, 8);
    return key;
  }
  static uint64_t keyLen(const Value& cell) {
    uint64_t len;
    std::memcpy(&len, cell.raw_ + 8, 8);
    return len;
  }
  // v (null) takes a string or number text of n <= 14 bytes whose first
  // byte is at p, with sixteen bytes readable from p.
  static inline void text(Value& v, Kind k, const char* p, size_t n);
};

// A string or number text longer than the inline form: the bytes follow the
// node in the same block.
struct StrNode : Node {
  size_t size;
  const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  std::string_view view() const { return std::string_view(bytes(), size); }
};

// Objects keep their members in a vector; past a few members a small
// open-addressing index (slot -> member position + 1) is built on the first
// lookup and kept up to date by Set, so lookups stay O(1) on big objects
// while small ones pay nothing.
struct ObjectData : Node {
  Members members;
  std::unique_ptr<uint32_t[]> index;
  uint32_t indexMask = 0;  // slots - 1 (0: no index)
};

struct ListData : Node {
  Items items;
};

inline constexpr size_t kIndexFrom = 16;
// The member of an object with an index (kIndexFrom members or more).
const Member* findIndexed(ObjectData* d, std::string_view key);

inline const Members& emptyMembers() {
  static const Members empty;
  return empty;
}
inline const Items& emptyItems() {
  static const Items empty;
  return empty;
}

}  // namespace detail

// ---- inline bodies of value.h (need the node types above) ----

inline detail::ObjectData* detail::Build::object(size_t n) {
  auto* d = new ObjectData;
  d->kind = static_cast<uint8_t>(Kind::Object);
  std::unique_ptr<ObjectData> hold(d);  // while the buffer is allocated
  // A request's objects cut from the line arena get room for the members
  // compute rules add, so that those do not move the others. Once the arena
  // is full (a large document) objects get none: their buffers are their
  // own, and the room would cost more memory than the document itself.
  const bool room = arena.serving && !arena.full;
  d->members.reserve(n + (room ? kArenaRoom : 0));
  return hold.release();
}

inline detail::ListData* detail::Build::list(size_t n) {
  auto* d = new ListData;
  d->kind = static_cast<uint8_t>(Kind::List);
  std::unique_ptr<ListData> hold(d);
  d->items.reserve(n);
  return hold.release();
}

inline void detail::Build::into(Value& v, ObjectData* d) { v.setNode(Kind::Object, d); }
inline void detail::Build::into(Value& v, ListData* d) { v.setNode(Kind::List, d); }

// One sixteen-byte move: the text's bytes kept by a mask, the length and the
// kind put into the last two bytes.
inline void detail::Build::text(Value& v, Kind k, const char* p, size_t n) {
#ifdef __SSE2__
  static_assert(Value::kInlineLen == 14 && Value::kTag == 15);
  alignas(16) static constexpr unsigned char kKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  w = _mm_and_si128(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 16 - n)));
  w = _mm_insert_epi16(w, static_cast<int>(n | (static_cast<unsigned>(k) << 8)), 7);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v.raw_), w);
#else
  v.setText(k, std::string_view(p, n));
#endif
}

inline Value Value::EmptyObject() {
  Value v;
  detail::Build::bare(v, Kind::Object);
  return v;
}

inline Value Value::EmptyList() {
  Value v;
  detail::Build::bare(v, Kind::List);
  return v;
}

inline std::string_view Value::text() const {
  if (onHeap()) return static_cast<detail::StrNode*>(node())->view();
  return std::string_view(reinterpret_cast<const char*>(raw_), raw_[kInlineLen]);
}

inline std::string_view Value::asString() const& { return kind() == Kind::String ? text() : std::string_view(); }

inline std::string_view Value::numberText() const& { return kind() == Kind::Number ? text() : std::string_view(); }

inline Object Value::asObject() const {
  if (kind() != Kind::Object || !onHeap()) return Object();
  auto* d = static_cast<detail::ObjectData*>(heldNode());
  ++d->refs;
  return Object(d);
}

inline List Value::asList() const {
  if (kind() != Kind::List || !onHeap()) return List();
  auto* d = static_cast<detail::ListData*>(heldNode());
  ++d->refs;
  return List(d);
}

// An object or a list refers to its node, or holds a null pointer (absent,
// or empty without a node yet): read in place, both are empty.
inline const Members& Value::objectMembers() const& {
  if (kind() != Kind::Object || !node()) return detail::emptyMembers();
  return static_cast<detail::ObjectData*>(node())->members;
}

inline const Items& Value::listItems() const& {
  if (kind() != Kind::List || !node()) return detail::emptyItems();
  return static_cast<detail::ListData*>(node())->items;
}

inline size_t Object::Len() const { return d_ ? d_->members.size() : 0; }
inline const Members& Object::members() const { return d_ ? d_->members : detail::emptyMembers(); }
inline auto Object::begin() const { return members().begin(); }
inline auto Object::end() const { return members().end(); }

inline const Value* Object::find(std::string_view key) const {
  if (!d_) return nullptr;
  if (d_->members.size() < detail::kIndexFrom) {
    for (const Member& m : d_->members)
      if (m.key == key) return &m.value;
    return nullptr;
  }
  const Member* m = detail::findIndexed(d_, key);
  return m ? &m->value : nullptr;
}

template <class F>
inline void Object::each(F&& f) const {
  size_t n = Len();
  for (size_t i = 0; i < n; ++i) {
    const Member& m = members()[i];
    std::string key = m.key;
    Value v = m.value;
    f(key, v);
  }
}

inline detail::Node* Object::node() const { return d_; }

inline size_t List::size() const { return d_ ? d_->items.size() : 0; }
inline const Items& List::items() const { return d_ ? d_->items : detail::emptyItems(); }
inline const Value& List::operator[](size_t i) const { return items()[i]; }
inline auto List::begin() const { return items().begin(); }
inline auto List::end() const { return items().end(); }
inline detail::Node* List::node() const { return d_; }

}  // namespace quorvane
