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
// An empty list or object that the reader makes (and EmptyObject,
// EmptyList, and clone, normalize and plain of an empty one) has no node
// until a second reference to it is made: a copy of the value, or a handle
// (asObject, asList) through which it may be changed; a move hands on the
// one reference. Until then it is the only reference to its container, so
// nothing could tell a node from none, and reading it in place
// (objectMembers, listItems, the writers, equal) makes none. A document of
// a million empty containers thus costs their values alone, and reference
// semantics hold as ever.
//
// Accessors that return views (asString, numberText) are deleted on
// temporaries so that a view can never outlive the value that holds it.
//
// This header is the contract. The representation (the nodes, their pool
// and allocator, the line arena's hooks, the reader's in-place builders, and
// the inline bodies that need them) is in value_repr.h, included at the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/decimal/decimal.h"

namespace quorvane {

enum class Kind : uint8_t { Null, Bool, String, Number, Object, List, Decimal };

class Value;
struct Member;
class Object;
class List;
class LineArena;

// The least of the representation (value_repr.h) the classes below name.
namespace detail {

// The allocator of the member and item buffers.
template <class T>
struct PoolAllocator;

struct Node;
struct ObjectData;
struct ListData;
struct Build;

// Reference counting of the nodes that values and handles hold.
inline void retain(Node* n);
inline void release(Node* n);

// Arena hooks, declared here for Value's friend list.
void arenaTakes(const void* container, const Value& v);
void arenaGivesUp(const void* container, const Value& v);

}  // namespace detail

class Value {
 public:
  Value() { std::memset(raw_, 0, sizeof raw_); }  // null
  Value(const Value& o) {
    if (o.onHeap()) detail::retain(o.heldNode());
    std::memcpy(raw_, o.raw_, sizeof raw_);
  }
  Value(Value&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    std::memset(o.raw_, 0, sizeof o.raw_);
  }
  Value& operator=(const Value& o) {
    if (this != &o) {
      if (o.onHeap()) detail::retain(o.heldNode());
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
  // A new empty object or list, its node made when it is first shared:
  // what the reader makes of {} and [].
  static Value EmptyObject();
  static Value EmptyList();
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

  // Identity of the shared node (objects and lists), for cycle checks and
  // memos; null for an absent object and for values held inline. An empty
  // list or object without a node has the one identity of its kind: such
  // containers cannot be told apart by anything they hold.
  const void* identity() const {
    if (!onHeap()) return nullptr;
    const detail::Node* n = node();
    return n ? static_cast<const void*>(n) : bareIdentity();
  }

 private:
  friend class Object;
  friend class List;
  friend class LineArena;
  friend void detail::arenaTakes(const void* container, const Value& v);
  friend void detail::arenaGivesUp(const void* container, const Value& v);
  friend struct detail::Build;
  static constexpr int kTag = 15;        // kind in bits 0..6, bit 7: on heap
  static constexpr int kInlineLen = 14;  // inline text length byte
  // Set for a value that refers to a node, and for an empty list or object
  // whose node is made when it is first shared (the node pointer is then
  // null); clear for inline values and the absent object.
  static constexpr uint8_t kHeap = 0x80;

  bool onHeap() const { return (raw_[kTag] & kHeap) != 0; }
  detail::Node* node() const {
    detail::Node* n;
    std::memcpy(&n, raw_, sizeof n);
    return n;
  }
  // The node of a value on the heap, made first for an empty container
  // that has none yet.
  detail::Node* heldNode() const {
    detail::Node* n = node();
    if (n) [[likely]]
      return n;
    return share();
  }
  // Makes the node of an empty container that has none: where the value
  // lives, in the line arena or outside it.
  [[gnu::noinline, gnu::returns_nonnull]] detail::Node* share() const;
  const void* bareIdentity() const;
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

  // Mutable: an empty container that is shared gets its node in place,
  // through whatever reference it is shared.
  alignas(8) mutable unsigned char raw_[16];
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

// The members of an object and the items of a list (over the pool allocator
// of value_repr.h).
using Members = std::vector<Member, detail::PoolAllocator<Member>>;
using Items = std::vector<Value, detail::PoolAllocator<Value>>;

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
  size_t Len() const;
  std::vector<std::string> Keys() const;
  // The members in key order (empty for an absent object); read only.
  const Members& members() const;
  auto begin() const;
  auto end() const;

  // Get: the member, or null when the key is missing or the object absent.
  const Value* find(std::string_view key) const;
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
  void each(F&& f) const;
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
  detail::Node* node() const;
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
  size_t size() const;
  bool empty() const { return size() == 0; }
  const Items& items() const;
  const Value& operator[](size_t i) const;
  auto begin() const;
  auto end() const;
  // Needs a real list.
  void push_back(Value v) const;
  void reserve(size_t n) const;

 private:
  friend class Value;
  explicit List(detail::ListData* d) : d_(d) {}
  detail::Node* node() const;
  detail::ListData* d_ = nullptr;
};

// Free operations on values.
Object asObj(const Value& v);
// The member when the key is present (even when null), else the default.
Value orDefault(const Object& o, std::string_view key, const Value& def);
// The name of a value's kind in messages: "null", "true/false", "text",
// "number" (a number text or a decimal), "object", "list".
std::string_view kindName(Kind k);

}  // namespace quorvane

#include "quorvane/json/value_repr.h"
