#include "quorvane/json/value.h"

#include <memory>
#include <new>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace quorvane {
namespace detail {

namespace {

// The free lists: one per block size in steps of 8 bytes up to kLargest,
// each holding at most kKeep blocks; larger nodes and blocks beyond the
// bound go to the allocator. A block on a list is poisoned for
// AddressSanitizer (its first word, the link, is unpoisoned only while the
// list reads or writes it), so a use after release is still reported.
// The state is trivially destructible, so a node released during the
// thread's or the program's end (after the lists were emptied) still finds
// it, sees `closed` and goes straight to the allocator.
constexpr size_t kLargest = 128;
constexpr size_t kKeep = 1024;
struct FreeBlock {
  FreeBlock* next;
};
struct FreeLists {
  FreeBlock* head[kLargest / 8 + 1];
  uint32_t count[kLargest / 8 + 1];
  bool armed;   // the drain below is registered
  bool closed;  // the drain has run
};
thread_local FreeLists freeLists;  // zero-initialized

// Empties the lists when the thread ends (registered on first release).
struct FreeListsDrain {
  bool armed = false;
  ~FreeListsDrain() {
    for (size_t slot = 0; slot <= kLargest / 8; ++slot) {
      while (FreeBlock* b = freeLists.head[slot]) {
        ASAN_UNPOISON_MEMORY_REGION(b, slot * 8);
        freeLists.head[slot] = b->next;
        ::operator delete(b);
      }
      freeLists.count[slot] = 0;
    }
    freeLists.closed = true;
  }
};
thread_local FreeListsDrain freeListsDrain;

size_t slotOf(size_t size) { return (size + 7) / 8; }

}  // namespace

void* Node::operator new(size_t size) {
  size_t slot = slotOf(size);
  if (slot <= kLargest / 8) {
    FreeLists& lists = freeLists;
    if (FreeBlock* b = lists.head[slot]) {
      ASAN_UNPOISON_MEMORY_REGION(b, slot * 8);
      lists.head[slot] = b->next;
      --lists.count[slot];
      return b;
    }
    return ::operator new(slot * 8);
  }
  return ::operator new(size);
}

void Node::operator delete(void* p, size_t size) noexcept {
  size_t slot = slotOf(size);
  if (slot <= kLargest / 8) {
    FreeLists& lists = freeLists;
    if (!lists.closed && lists.count[slot] < kKeep) {
      if (!lists.armed) {
        freeListsDrain.armed = true;  // constructs it, so its destructor runs
        lists.armed = true;
      }
      auto* b = static_cast<FreeBlock*>(p);
      b->next = lists.head[slot];
      lists.head[slot] = b;
      ++lists.count[slot];
      ASAN_POISON_MEMORY_REGION(b, slot * 8);
      return;
    }
    ::operator delete(p);
    return;
  }
  ::operator delete(p);
}

struct DecNode : Node {
  Decimal d;
};

void destroy(Node* n) {
  switch (static_cast<Kind>(n->kind)) {
    case Kind::String:
    case Kind::Number:
      delete static_cast<StrNode*>(n);
      break;
    case Kind::Object:
      delete static_cast<ObjectData*>(n);
      break;
    case Kind::List:
      delete static_cast<ListData*>(n);
      break;
    case Kind::Decimal:
      delete static_cast<DecNode*>(n);
      break;
    default:
      break;
  }
}

namespace {

uint64_t hashKey(std::string_view k) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : k) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h ^ (h >> 29);
}

void indexInsert(ObjectData* d, uint32_t pos) {
  uint64_t h = hashKey(d->members[pos].key);
  uint32_t i = static_cast<uint32_t>(h) & d->indexMask;
  while (d->index[i] != 0) i = (i + 1) & d->indexMask;
  d->index[i] = pos + 1;
}

void buildIndex(ObjectData* d) {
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
  uint32_t i = static_cast<uint32_t>(hashKey(key)) & d->indexMask;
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

void Value::setText(Kind k, std::string_view s) {
  std::memset(raw_, 0, sizeof raw_);
  if (s.size() <= kInlineLen) {
    if (!s.empty()) std::memcpy(raw_, s.data(), s.size());
    raw_[kInlineLen] = static_cast<unsigned char>(s.size());
    raw_[kTag] = static_cast<uint8_t>(k);
    return;
  }
  auto* n = new StrNode;
  n->kind = static_cast<uint8_t>(k);
  n->s.assign(s.data(), s.size());
  setNode(k, n);
}

Value Value::Bool(bool b) {
  Value v;
  v.raw_[0] = b ? 1 : 0;
  v.raw_[kTag] = static_cast<uint8_t>(Kind::Bool);
  return v;
}

Value Value::String(std::string_view s) {
  Value v;
  v.setText(Kind::String, s);
  return v;
}

Value Value::String(std::string&& s) {
  Value v;
  if (s.size() <= kInlineLen) {
    v.setText(Kind::String, s);
    return v;
  }
  auto* n = new StrNode;
  n->kind = static_cast<uint8_t>(Kind::String);
  n->s = std::move(s);
  v.setNode(Kind::String, n);
  return v;
}

Value Value::NumberText(std::string_view text) {
  Value v;
  v.setText(Kind::Number, text);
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
  o.d_->members = std::move(members);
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
  if (const Member* m = detail::findMember(d_, key)) {
    const_cast<Member*>(m)->value = std::move(v);
    return;
  }
  d_->members.push_back(Member{std::string(key), std::move(v)});
  if (d_->index) {
    if (d_->members.size() * 2 + 2 > d_->indexMask + 1) {
      detail::buildIndex(d_);
    } else {
      detail::indexInsert(d_, static_cast<uint32_t>(d_->members.size() - 1));
    }
  }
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
  l.d_->items = std::move(items);
  return l;
}

void List::push_back(Value v) const { d_->items.push_back(std::move(v)); }
void List::reserve(size_t n) const { d_->items.reserve(n); }

// ---- free operations ----

Object asObj(const Value& v) { return v.asObject(); }

Value orDefault(const Object& o, std::string_view key, const Value& def) {
  const Value* v = o.find(key);
  return v ? *v : def;
}

std::string_view kindName(Kind k) {
  switch (k) {
    case Kind::Null: return "nil";
    case Kind::Bool: return "bool";
    case Kind::String: return "string";
    case Kind::Number: return "json.Number";
    case Kind::Object: return "*quorvane.Object";
    case Kind::List: return "[]interface {}";
    case Kind::Decimal: return "quorvane.decimal";
  }
  return "?";
}

}  // namespace quorvane
