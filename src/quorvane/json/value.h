// The JSON value model of the whole system.
//
// A Value is exactly one of: null, boolean, string, number (held as its
// text), object (a reference to an ordered Object, possibly absent), list
// (a reference to a sequence of values), and, inside the evaluator only, a
// decimal (a computed number that never reaches a document or a result).
//
// Values are 16 bytes. Strings and number texts of up to 14 bytes, and
// decimals whose coefficient fits 64 bits, are stored inline; everything else
// lives in a reference-counted node. Objects and lists have reference
// semantics: copying a Value or a handle shares the node, and a change made
// through one reference is seen through all. clone() is the only deep copy.
// Reference counts are not atomic: the engine runs on one thread.
//
// Accessors that return views (asString, numberText) are deleted on
// temporaries so that a view can never outlive the value that holds it.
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

#include "quorvane/decimal/decimal.h"
#include "quorvane/json/arena_block.h"

namespace quorvane {

enum class Kind : uint8_t { Null, Bool, String, Number, Object, List, Decimal };

class Value;
struct Member;
class Object;
class List;
class LineArena;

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
  // A new object node (one reference) with room for n members.
  static inline ObjectData* object(size_t n);
  // A new list node (one reference) with room for n items.
  static inline ListData* list(size_t n);
  // v (null) takes the node's reference.
  static inline void into(Value& v, ObjectData* d);
  static inline void into(Value& v, ListData* d);
  // v (null) takes a string or number text of n <= 14 bytes whose first
  // byte is at p, with sixteen bytes readable from p.
  static inline void text(Value& v, Kind k, const char* p, size_t n);
};

}  // namespace detail

class Value {
 public:
  Value() { std::memset(raw_, 0, sizeof raw_); }  // null
  Value(const Value& o) {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    if (o.onHeap()) detail::retain(o.node());
  }
  Value(Value&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    std::memset(o.raw_, 0, sizeof o.raw_);
  }
  Value& operator=(const Value& o) {
    if (this != &o) {
      if (o.onHeap()) detail::retain(o.node());
      reset();
      std::memcpy(raw_, o.raw_, sizeof raw_);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      reset();
      std::memcpy(raw_, o.raw_, sizeof raw_);
      std::memset(o.raw_, 0, sizeof o.raw_);
    }
    return *this;
  }
  ~Value() { reset(); }

  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value String(std::string_view s) {
    Value v;
    v.setText(Kind::String, s);
    return v;
  }
  static Value String(std::string&& s) { return String(std::string_view(s)); }
  static Value String(const char* s) { return String(std::string_view(s)); }
  // A number text; the caller guarantees the JSON number grammar (the reader,
  // the number forms of this package) or relies on the writer not testing it.
  static Value NumberText(std::string_view text) {
    Value v;
    v.setText(Kind::Number, text);
    return v;
  }
  Value(const Object& o);  // NOLINT: an object value (absent when o is absent)
  Value(const List& l);    // NOLINT: a list value
  explicit Value(const Decimal& d);
  // Value(Decimal::fromParts(neg, coef, exp)) for an exponent that fits 32
  // bits: held inline, built in place.
  static Value SmallDecimal(bool neg, uint64_t coef, int32_t exp) {
    Value v;
    std::memcpy(v.raw_, &coef, 8);
    std::memcpy(v.raw_ + 8, &exp, 4);
    v.raw_[12] = neg ? 1 : 0;
    v.raw_[kTag] = static_cast<uint8_t>(Kind::Decimal);
    return v;
  }

  Kind kind() const { return static_cast<Kind>(raw_[kTag] & 0x7F); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isString() const { return kind() == Kind::String; }
  bool isNumberText() const { return kind() == Kind::Number; }
  bool isObject() const { return kind() == Kind::Object; }
  bool isList() const { return kind() == Kind::List; }
  bool isDecimal() const { return kind() == Kind::Decimal; }

  bool asBool() const { return kind() == Kind::Bool && raw_[0] != 0; }
  // The string's bytes; empty when the value is not a string.
  std::string_view asString() const&;
  std::string_view asString() const&& = delete;
  // The number text; empty when the value is not a number text.
  std::string_view numberText() const&;
  std::string_view numberText() const&& = delete;
  // The object (absent when the value is not an object).
  Object asObject() const;
  // The list (absent when the value is not a list).
  List asList() const;
  // The decimal of a decimal value; zero for anything else.
  Decimal asDecimal() const;
  // The parts of a decimal value held inline (SmallDecimal's); false for
  // anything else.
  bool smallDecimal(bool& neg, uint64_t& coef, int32_t& exp) const {
    if (raw_[kTag] != static_cast<uint8_t>(Kind::Decimal)) return false;
    std::memcpy(&coef, raw_, 8);
    std::memcpy(&exp, raw_ + 8, 4);
    neg = raw_[12] != 0;
    return true;
  }
  // The members of an object value and the items of a list value (empty for
  // any other value), read in place: no handle, no reference taken.
  const std::vector<Member, detail::PoolAllocator<Member>>& objectMembers() const&;
  const std::vector<Value, detail::PoolAllocator<Value>>& listItems() const&;

  // Identity of the shared node (objects and lists), for cycle checks.
  const void* identity() const { return onHeap() ? node() : nullptr; }

 private:
  friend class Object;
  friend class List;
  friend class LineArena;
  friend void detail::arenaTakes(const void* container, const Value& v);
  friend void detail::arenaGivesUp(const void* container, const Value& v);
  friend struct detail::Build;
  static constexpr int kTag = 15;       // kind in bits 0..6, bit 7: on heap
  static constexpr int kInlineLen = 14;  // inline text length byte
  static constexpr uint8_t kHeap = 0x80;

  bool onHeap() const { return (raw_[kTag] & kHeap) != 0; }
  detail::Node* node() const {
    detail::Node* n;
    std::memcpy(&n, raw_, sizeof n);
    return n;
  }
  void setNode(Kind k, detail::Node* n) {
    std::memset(raw_, 0, sizeof raw_);
    std::memcpy(raw_, &n, sizeof n);
    raw_[kTag] = static_cast<uint8_t>(k) | (n ? kHeap : 0);
  }
  // Short texts are copied with a few fixed-width moves (no call); bytes
  // past the text stay zero.
  void setText(Kind k, std::string_view s) {
    const size_t n = s.size();
    if (n > kInlineLen) return setLongText(k, s);
    std::memset(raw_, 0, sizeof raw_);
    const char* p = s.data();
    if (n >= 8) {
      uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
      std::memcpy(raw_, &a, 8);
      std::memcpy(raw_ + n - 8, &b, 8);
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      std::memcpy(raw_, &a, 4);
      std::memcpy(raw_ + n - 4, &b, 4);
    } else if (n > 0) {
      raw_[0] = static_cast<unsigned char>(p[0]);
      raw_[n / 2] = static_cast<unsigned char>(p[n / 2]);
      raw_[n - 1] = static_cast<unsigned char>(p[n - 1]);
    }
    raw_[kInlineLen] = static_cast<unsigned char>(n);
    raw_[kTag] = static_cast<uint8_t>(k);
  }
  void setLongText(Kind k, std::string_view s);
  inline std::string_view text() const;
  void reset() {
    if (onHeap()) detail::release(node());
    std::memset(raw_, 0, sizeof raw_);
  }

  alignas(8) unsigned char raw_[16];
};

static_assert(sizeof(Value) == 16);

struct Member {
  std::string key;
  Value value;
};

// A key given to Members::emplace_back(KeyText{...}, value): the member's key
// is made from it in place.
struct KeyText {
  std::string_view text;
  operator std::string() const { return std::string(text); }  // NOLINT: made in place
};

// The members of an object and the items of a list.
using Members = std::vector<Member, detail::PoolAllocator<Member>>;
using Items = std::vector<Value, detail::PoolAllocator<Value>>;

namespace detail {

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

// The ordered JSON object: keys in first-insertion order. A default-made
// Object is absent: every reading operation treats it as empty; Set needs a
// real object (NewObject). Members are never removed.
class Object {
 public:
  Object() = default;  // absent
  Object(const Object& o) : d_(o.d_) { detail::retain(node()); }
  Object(Object&& o) noexcept : d_(std::exchange(o.d_, nullptr)) {}
  Object& operator=(Object o) noexcept {
    std::swap(d_, o.d_);
    return *this;
  }
  ~Object() { detail::release(node()); }

  static Object New();  // NewObject
  // An object holding these members in this order; the keys must be
  // distinct (the reader, normalize and clone build objects this way).
  static Object FromMembers(std::vector<Member>&& members);

  bool absent() const { return d_ == nullptr; }
  size_t Len() const { return d_ ? d_->members.size() : 0; }
  std::vector<std::string> Keys() const;
  // The members in key order (empty for an absent object); read only.
  const Members& members() const { return d_ ? d_->members : detail::emptyMembers(); }
  auto begin() const { return members().begin(); }
  auto end() const { return members().end(); }

  // Get: the member, or null when the key is missing or the object absent.
  const Value* find(std::string_view key) const {
    if (!d_) return nullptr;
    if (d_->members.size() < detail::kIndexFrom) {
      for (const Member& m : d_->members)
        if (m.key == key) return &m.value;
      return nullptr;
    }
    const Member* m = detail::findIndexed(d_, key);
    return m ? &m->value : nullptr;
  }
  const Value& get(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }
  // The member when it is a string, else empty.
  std::string_view str(std::string_view key) const&;
  std::string_view str(std::string_view key) const&& = delete;
  // The member when it is an object, else absent.
  Object obj(std::string_view key) const;
  // The member when it is a list, else absent (callers treat it as empty).
  List list(std::string_view key) const;

  // A new key goes to the end; a present key keeps its place.
  void Set(std::string_view key, Value v) const;
  // Set for a caller that has looked the key up itself: `found` is what
  // find(key) gave (null: the key is missing and is added at the end).
  void SetFound(const Value* found, std::string_view key, Value v) const;
  // Calls f(key, value) once for each key present when each() starts, in key
  // order, reading each value at the moment of the call.
  template <class F>
  void each(F&& f) const {
    size_t n = Len();
    for (size_t i = 0; i < n; ++i) {
      const Member& m = members()[i];
      std::string key = m.key;
      Value v = m.value;
      f(key, v);
    }
  }
  // A new object with the same members (values shared).
  Object copy() const;
  // Set of every member of the other object, in its key order.
  void update(const Object& other) const;
  // This object, or a new empty one when absent.
  Object orEmpty() const;

  bool sameAs(const Object& o) const { return d_ == o.d_; }

 private:
  friend class Value;
  explicit Object(detail::ObjectData* d) : d_(d) {}
  detail::Node* node() const { return d_; }
  detail::ObjectData* d_ = nullptr;
};

// A list of values. A default-made List is absent and reads as empty.
class List {
 public:
  List() = default;
  List(const List& o) : d_(o.d_) { detail::retain(node()); }
  List(List&& o) noexcept : d_(std::exchange(o.d_, nullptr)) {}
  List& operator=(List o) noexcept {
    std::swap(d_, o.d_);
    return *this;
  }
  ~List() { detail::release(node()); }

  static List New();
  static List New(std::vector<Value> items);

  bool absent() const { return d_ == nullptr; }
  size_t size() const { return d_ ? d_->items.size() : 0; }
  bool empty() const { return size() == 0; }
  const Items& items() const { return d_ ? d_->items : detail::emptyItems(); }
  const Value& operator[](size_t i) const { return items()[i]; }
  auto begin() const { return items().begin(); }
  auto end() const { return items().end(); }
  // Needs a real list.
  void push_back(Value v) const;
  void reserve(size_t n) const;

 private:
  friend class Value;
  explicit List(detail::ListData* d) : d_(d) {}
  detail::Node* node() const { return d_; }
  detail::ListData* d_ = nullptr;
};

// ---- inline accessors of Value (need the node types above) ----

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
  alignas(16) static constexpr unsigned char kKeep[32] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  w = _mm_and_si128(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 16 - n)));
  w = _mm_insert_epi16(w, static_cast<int>(n | (static_cast<unsigned>(k) << 8)), 7);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v.raw_), w);
#else
  v.setText(k, std::string_view(p, n));
#endif
}

inline std::string_view Value::text() const {
  if (onHeap()) return static_cast<detail::StrNode*>(node())->view();
  return std::string_view(reinterpret_cast<const char*>(raw_), raw_[kInlineLen]);
}

inline std::string_view Value::asString() const& {
  return kind() == Kind::String ? text() : std::string_view();
}

inline std::string_view Value::numberText() const& {
  return kind() == Kind::Number ? text() : std::string_view();
}

inline Object Value::asObject() const {
  if (kind() != Kind::Object || !onHeap()) return Object();
  auto* d = static_cast<detail::ObjectData*>(node());
  detail::retain(d);
  return Object(d);
}

inline List Value::asList() const {
  if (kind() != Kind::List || !onHeap()) return List();
  auto* d = static_cast<detail::ListData*>(node());
  detail::retain(d);
  return List(d);
}

inline const Members& Value::objectMembers() const& {
  if (kind() != Kind::Object || !onHeap()) return detail::emptyMembers();
  return static_cast<detail::ObjectData*>(node())->members;
}

inline const Items& Value::listItems() const& {
  if (kind() != Kind::List || !onHeap()) return detail::emptyItems();
  return static_cast<detail::ListData*>(node())->items;
}

// Free operations on values.
Object asObj(const Value& v);
// The member when the key is present (even when null), else the default.
Value orDefault(const Object& o, std::string_view key, const Value& def);
// The name of a value's kind as "%T" shows it in messages.
std::string_view kindName(Kind k);

}  // namespace quorvane
