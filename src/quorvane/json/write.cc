// The order-keeping writer, normalize, clone and show.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "quorvane/base/utf8.h"
#include "quorvane/json/arena_block.h"
#include "quorvane/json/json.h"
#include "quorvane/json/scan.h"
#include "quorvane/json/sink.h"

namespace quorvane {

namespace {

// Bytes that appendString writes as an escape: the double quote, the
// backslash and every byte below 0x20.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

}  // namespace

namespace {

// The length of the longest prefix of p[0..n) that needs no escape, looking
// at eight bytes at a time: a word passes when none of its bytes is below
// 0x20, a double quote or a backslash.
inline uint64_t escapeBits(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t below = (w - kOnes * 0x20) & ~w;
  uint64_t q = w ^ (kOnes * '"');
  uint64_t b = w ^ (kOnes * '\\');
  return (below | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh;
}

size_t plainPrefix(const char* p, size_t n) {
  size_t i = 0;
  if (n < 8) {
    // A short text in one word: two overlapping halves, or its first,
    // middle and last bytes over harmless filler (which covers all of 1..3).
    uint64_t w;
    if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      w = a | uint64_t{b} << 32;
    } else if (n > 0) {
      w = (0x6161616161000000ull) | static_cast<unsigned char>(p[0]) |
          uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 | uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    } else {
      return 0;
    }
    if (!escapeBits(w)) return n;
  }
  if (n >= scan::kWidth) {
    // Sixteen bytes at a time, the last block overlapping the one before.
    for (; i + scan::kWidth <= n; i += scan::kWidth) {
      if (unsigned m = scan::escapes(p + i)) return i + scan::first(m);
    }
    if (i == n) return n;
    // The bytes before n - 16 passed: the first hit of the last block is
    // the first of the text.
    unsigned m = scan::escapes(p + n - scan::kWidth);
    return m ? n - scan::kWidth + scan::first(m) : n;
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (escapeBits(w)) break;
  }
  if (i < n && n >= 8 && i + 8 > n) {
    // The last, overlapping word of the text.
    uint64_t w;
    std::memcpy(&w, p + n - 8, 8);
    if (!escapeBits(w)) return n;
  }
  while (i < n && !kNeedsEscape[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

}  // namespace

void appendString(std::string& buf, std::string_view text) {
  JsonSink out(buf, text.size() + 2);
  out.string(text);
}

void JsonSink::grow(size_t n) {
  const size_t used = size();
  // At least double what this sink wrote, so that a long text is grown a
  // few times only.
  out_.resize(used + std::max(n, written() + 256));
  p_ = out_.data() + used;
  end_ = out_.data() + out_.size();
}

void JsonSink::string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* s = text.data();
  const size_t n = text.size();
  reserve(n + 2);
  size_t i = plainPrefix(s, n);
  if (i == n) {
    // The common case: nothing to escape, one copy.
    *p_++ = '"';
    put(s, n);
    *p_++ = '"';
    return;
  }
  put('"');
  put(s, i);
  for (;;) {
    auto c = static_cast<unsigned char>(s[i++]);
    switch (c) {
      case '"': put("\\\"", 2); break;
      case '\\': put("\\\\", 2); break;
      case '\b': put("\\b", 2); break;
      case '\t': put("\\t", 2); break;
      case '\n': put("\\n", 2); break;
      case '\f': put("\\f", 2); break;
      case '\r': put("\\r", 2); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        put(esc, 6);
      }
    }
    if (i == n) break;
    size_t run = plainPrefix(s + i, n - i);
    put(s + i, run);
    i += run;
    if (i == n) break;
  }
  put('"');
}

void JsonSink::decimal(const Decimal& d) {
  // Exponents this far from zero are written from the parts; beyond, the
  // zeros are many and Decimal writes them.
  constexpr int64_t kPartsExp = 64;
  bool neg;
  uint64_t coef;
  int64_t exp;
  if (!d.smallParts(neg, coef, exp) || exp < -kPartsExp || exp > kPartsExp) {
    std::string text;
    d.appendTo(text);
    put(text);
    return;
  }
  if (coef == 0) {
    put('0');
    return;
  }
  // The digits, then as Decimal::appendTo: trailing zeros of the
  // coefficient dropped, the point placed by the exponent.
  char buf[20];
  char* const last = buf + sizeof buf;
  char* digits = last;
  do {
    *--digits = static_cast<char>('0' + coef % 10);
    coef /= 10;
  } while (coef != 0);
  const auto n = static_cast<int64_t>(last - digits);
  int64_t t = n;
  while (t > 1 && digits[t - 1] == '0') --t;
  const int64_t point = exp + n;
  reserve(static_cast<size_t>(2 * kPartsExp + 48));
  char* o = p_;
  if (neg) *o++ = '-';
  auto copy = [&o](const char* from, int64_t count) {
    std::memcpy(o, from, static_cast<size_t>(count));
    o += count;
  };
  auto zeros = [&o](int64_t count) {
    std::memset(o, '0', static_cast<size_t>(count));
    o += count;
  };
  if (point >= t) {
    copy(digits, t);
    zeros(point - t);
  } else if (point <= 0) {
    *o++ = '0';
    *o++ = '.';
    zeros(-point);
    copy(digits, t);
  } else {
    copy(digits, point);
    *o++ = '.';
    copy(digits + point, t - point);
  }
  p_ = o;
}

namespace {

void newline(JsonSink& out, std::string_view indent, int depth) {
  out.put('\n');
  for (int i = 0; i < depth; ++i) out.put(indent);
}

// Writes v; when limit is set, stops (returning false) as soon as the output
// holds more than limit bytes, so show() never builds a huge text.
bool write(JsonSink& out, const Value& v, std::string_view indent, int depth, size_t limit) {
  if (out.written() > limit) return false;
  switch (v.kind()) {
    case Kind::Null: out.put("null", 4); return true;
    case Kind::Bool:
      if (v.asBool()) out.put("true", 4);
      else out.put("false", 5);
      return true;
    case Kind::Number: out.put(v.numberText()); return true;
    case Kind::String: out.string(v.asString()); return true;
    case Kind::Decimal: out.decimal(v.asDecimal()); return true;
    case Kind::Object: {
      const Members& ms = v.objectMembers();
      if (ms.empty()) {
        out.put("{}", 2);
        return true;
      }
      out.put('{');
      bool first = true;
      for (const Member& m : ms) {
        if (!first) out.put(',');
        first = false;
        if (!indent.empty()) newline(out, indent, depth + 1);
        out.string(m.key);
        out.put(':');
        if (!indent.empty()) out.put(' ');
        if (!write(out, m.value, indent, depth + 1, limit)) return false;
      }
      if (!indent.empty()) newline(out, indent, depth);
      out.put('}');
      return true;
    }
    case Kind::List: {
      const Items& items = v.listItems();
      if (items.empty()) {
        out.put("[]", 2);
        return true;
      }
      out.put('[');
      bool first = true;
      for (const Value& e : items) {
        if (!first) out.put(',');
        first = false;
        if (!indent.empty()) newline(out, indent, depth + 1);
        if (!write(out, e, indent, depth + 1, limit)) return false;
      }
      if (!indent.empty()) newline(out, indent, depth);
      out.put(']');
      return true;
    }
  }
  return true;
}

}  // namespace

void JsonSink::value(const Value& v) { write(*this, v, "", 0, std::string::npos); }

void appendValue(std::string& buf, const Value& v, std::string_view indent, int depth) {
  JsonSink out(buf);
  write(out, v, indent, depth, std::string::npos);
}

namespace {

// A new empty list or object of v's kind: it shares nothing with v.
Value emptyLike(const Value& v) { return v.isObject() ? Value::EmptyObject() : Value::EmptyList(); }

}  // namespace

StatusOr<Value> normalize(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
    case Kind::Bool:
    case Kind::String: return v;
    case Kind::Number: return number(v.numberText());
    case Kind::Decimal: return number(v.asDecimal().toString());
    case Kind::Object: {
      if (detail::Build::isAbsent(v)) return Value::Null();
      const Members& o = v.objectMembers();
      if (o.empty()) return emptyLike(v);
      std::vector<Member> ms;
      ms.reserve(o.size());
      for (const Member& m : o) {
        StatusOr<Value> e = normalize(m.value);
        if (!e.ok()) return e.status();
        ms.push_back(Member{m.key, std::move(e).value()});
      }
      return Value(Object::FromMembers(std::move(ms)));
    }
    case Kind::List: {
      const Items& l = v.listItems();
      if (l.empty()) return emptyLike(v);
      std::vector<Value> items;
      items.reserve(l.size());
      for (const Value& e : l) {
        StatusOr<Value> n = normalize(e);
        if (!n.ok()) return n.status();
        items.push_back(std::move(n).value());
      }
      return Value(List::New(std::move(items)));
    }
  }
  return v;
}

namespace {

// The value v as normalize gives it, where it differs from v: set into out
// (true); false when normalize would give a tree equal to v, which is then
// shared as it is. A container is made anew only when one of its values
// changes, its other values shared.
StatusOr<bool> changedForm(const Value& v, Value& out) {
  // A value kept in a container made anew: shared, but an empty list or
  // object gets a new one of its own (a copy would make its node).
  auto kept = [](const Value& e) {
    const bool empty = (e.isObject() && e.objectMembers().empty()) || (e.isList() && e.listItems().empty());
    return empty ? emptyLike(e) : e;
  };
  switch (v.kind()) {
    case Kind::Null:
    case Kind::Bool:
    case Kind::String: return false;
    case Kind::Number: {
      StatusOr<Value> n = number(v.numberText());
      if (!n.ok()) return n.status();
      if (n->numberText() == v.numberText()) return false;
      out = std::move(n).value();
      return true;
    }
    case Kind::Decimal: {
      StatusOr<Value> n = number(v.asDecimal().toString());
      if (!n.ok()) return n.status();
      out = std::move(n).value();
      return true;
    }
    case Kind::Object: {
      if (detail::Build::isAbsent(v)) {
        out = Value::Null();
        return true;
      }
      const Members& o = v.objectMembers();
      std::vector<Member> ms;  // filled once a member changes
      bool anew = false;
      for (size_t i = 0; i < o.size(); ++i) {
        Value n;
        StatusOr<bool> changed = changedForm(o[i].value, n);
        if (!changed.ok()) return changed.status();
        if (*changed && !anew) {
          anew = true;
          ms.reserve(o.size());
          for (size_t j = 0; j < i; ++j) ms.push_back(Member{o[j].key, kept(o[j].value)});
        }
        if (anew) ms.push_back(Member{o[i].key, *changed ? std::move(n) : kept(o[i].value)});
      }
      if (!anew) return false;
      out = Value(Object::FromMembers(std::move(ms)));
      return true;
    }
    case Kind::List: {
      const Items& l = v.listItems();
      std::vector<Value> items;  // filled once an item changes
      bool anew = false;
      for (size_t i = 0; i < l.size(); ++i) {
        Value n;
        StatusOr<bool> changed = changedForm(l[i], n);
        if (!changed.ok()) return changed.status();
        if (*changed && !anew) {
          anew = true;
          items.reserve(l.size());
          for (size_t j = 0; j < i; ++j) items.push_back(kept(l[j]));
        }
        if (anew) items.push_back(*changed ? std::move(n) : kept(l[i]));
      }
      if (!anew) return false;
      out = Value(List::New(std::move(items)));
      return true;
    }
  }
  return false;
}

}  // namespace

StatusOr<Value> normalizeShared(const Value& v) {
  Value out;
  StatusOr<bool> changed = changedForm(v, out);
  if (!changed.ok()) return changed.status();
  if (*changed) return out;
  return v;
}

Status normalizeRead(Value& v) {
  switch (v.kind()) {
    case Kind::Number: {
      // A new text of a value in the line arena's tree is made there.
      detail::ArenaServingExactly serving(detail::inArena(&v));
      StatusOr<Value> n = number(v.numberText());
      if (!n.ok()) return n.status();
      if (n->numberText() != v.numberText()) v = std::move(n).value();
      return Status::Ok();
    }
    case Kind::Object:
      // The tree is the caller's alone: its members are changed where they are.
      for (const Member& m : v.objectMembers()) QUOR_RETURN_IF_ERROR(normalizeRead(const_cast<Value&>(m.value)));
      return Status::Ok();
    case Kind::List:
      for (const Value& e : v.listItems()) QUOR_RETURN_IF_ERROR(normalizeRead(const_cast<Value&>(e)));
      return Status::Ok();
    default: return Status::Ok();
  }
}

StatusOr<std::string> MarshalIndent(const Value& v, std::string_view indent) {
  StatusOr<Value> n = normalize(v);
  if (!n.ok()) return n.status();
  std::string buf;
  appendValue(buf, *n, indent, 0);
  return buf;
}

StatusOr<std::string> Marshal(const Value& v) { return MarshalIndent(v, ""); }

Value clone(const Value& v) {
  switch (v.kind()) {
    case Kind::Object: {
      const Members& o = v.objectMembers();
      if (o.empty()) return emptyLike(v);  // the absent object too: a new empty one
      std::vector<Member> ms;
      ms.reserve(o.size());
      for (const Member& m : o) ms.push_back(Member{m.key, clone(m.value)});
      return Value(Object::FromMembers(std::move(ms)));
    }
    case Kind::List: {
      const Items& l = v.listItems();
      if (l.empty()) return emptyLike(v);
      std::vector<Value> items;
      items.reserve(l.size());
      for (const Value& e : l) items.push_back(clone(e));
      return Value(List::New(std::move(items)));
    }
    default: return v;
  }
}

std::string show(const Value& v) {
  constexpr size_t kShow = 80;
  std::string text;
  {
    JsonSink out(text, 2 * kShow);
    write(out, v, "", 0, kShow);
  }
  if (text.size() <= kShow) return text;
  std::string shown(utf8::cutBytes(text, kShow));
  shown += "...";
  return shown;
}

}  // namespace quorvane
