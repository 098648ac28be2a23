/*
 * Answers questions about values: which number one stands for, what its canonical JSON text is,
 * whether two are equal and whether one counts as true. Numbers are read through dec, so a number
 * text and a decimal of the same value print, compare and test for zero alike. The canonical text
 * comes from one recursive walker that either fills a single buffer or hands it on in pieces; the
 * joined bytes are the same. The lower-case canonical and equal take values as they are, while
 * Canonical and Equal run normalize first.
 */
#include "quorvane/values/values.h"

#include <algorithm>
#include <vector>

#include "quorvane/base/utf8.h"
#include "quorvane/json/json.h"

namespace quorvane {

// Since a refused text becomes zero here, it also prints, compares and tests as zero in the
// functions built on this one.
Decimal dec(const Value& v) {
  if (v.isNumberText()) {
    std::optional<Decimal> d = Decimal::parse(v.numberText());
    return d ? *d : Decimal();
  }
  if (v.isDecimal()) return v.asDecimal();
  return Decimal();
}

Value intNumber(int64_t n) { return Value::NumberText(std::to_string(n)); }

std::string canonNum(const Value& v) { return dec(v).toString(); }

// Decodes both texts one code unit at a time. Byte order would not do: U+FF5E comes before U+1F600
// in UTF-8 bytes, but after it here, because U+1F600 starts with the unit 0xD83D.
bool utf16Less(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  // Pending low surrogate of a character above U+FFFF, or 0.
  char32_t pa = 0, pb = 0;
  // Returns the next code unit, or -1 at the end. The pending unit is looked at before the end of
  // the text, because the low surrogate of a last character is still due when k has reached the
  // size.
  auto next = [](std::string_view s, size_t& k, char32_t& pending) -> int32_t {
    if (pending) {
      char32_t u = pending;
      pending = 0;
      return static_cast<int32_t>(u);
    }
    if (k >= s.size()) return -1;
    utf8::Decoded d = utf8::decode(s, k);
    k += d.width;
    if (d.cp >= 0x10000) {
      // U+1F600 leaves 0xF600: its upper bits give 0xD83D now, its low ten bits 0xDE00 for the
      // next call.
      char32_t c = d.cp - 0x10000;
      pending = 0xDC00 + (c & 0x3FF);
      return static_cast<int32_t>(0xD800 + (c >> 10));
    }
    return static_cast<int32_t>(d.cp);
  };
  for (;;) {
    int32_t ua = next(a, i, pa);
    int32_t ub = next(b, j, pb);
    // When both end together the answer is false, as a strict ordering needs for equal texts.
    if (ua < 0) return ub >= 0;  // a is a prefix of b (shorter first)
    if (ub < 0) return false;
    if (ua != ub) return ua < ub;
  }
}

namespace {

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The canonical walker. With pieces, the text written so far is handed on
// and the buffer emptied whenever it reaches kPiece bytes after a member or
// an element, so it never holds much more than that (and one long text).
using Pieces = std::function<void(std::string_view)>;
constexpr size_t kPiece = 64 * 1024;

void walkCanonical(std::string& buf, const Value& v, NumberWriter number, const Pieces* pieces) {
  auto handOn = [&] {
    if (pieces && buf.size() >= kPiece) [[unlikely]] {
      (*pieces)(buf);
      buf.clear();
    }
  };
  switch (v.kind()) {
    case Kind::Null: buf += "null"; return;
    case Kind::Bool: buf += v.asBool() ? "true" : "false"; return;
    case Kind::String: appendString(buf, v.asString()); return;
    case Kind::Number:
    case Kind::Decimal: number(buf, v); return;
    case Kind::Object: {
      const Members& ms = v.objectMembers();
      // Sorting pointers leaves the members of the value in their own order and copies no keys or
      // values.
      std::vector<const Member*> order;
      order.reserve(ms.size());
      bool ascii = true;
      for (const Member& m : ms) {
        order.push_back(&m);
        if (ascii && !isAscii(m.key)) ascii = false;
      }
      // For ASCII keys UTF-16 order is byte order. Otherwise two keys can
      // have the same code units only when invalid UTF-8 bytes (each one
      // U+FFFD) differ: their bytes break the tie, so the order never
      // depends on the order of insertion.
      if (ascii) {
        std::sort(order.begin(), order.end(), [](const Member* x, const Member* y) { return x->key < y->key; });
      } else {
        std::sort(order.begin(), order.end(), [](const Member* x, const Member* y) {
          // Both directions are asked, since a single false does not tell equal keys from a
          // greater one.
          if (utf16Less(x->key, y->key)) return true;
          if (utf16Less(y->key, x->key)) return false;
          return x->key < y->key;
        });
      }
      buf.push_back('{');
      for (size_t k = 0; k < order.size(); ++k) {
        if (k) buf.push_back(',');
        appendString(buf, order[k]->key);
        buf.push_back(':');
        walkCanonical(buf, order[k]->value, number, pieces);
        // The comma is written by the next round, so a piece may end between members; only the
        // joined pieces are valid JSON.
        handOn();
      }
      buf.push_back('}');
      return;
    }
    case Kind::List: {
      buf.push_back('[');
      bool first = true;
      for (const Value& e : v.listItems()) {
        if (!first) buf.push_back(',');
        first = false;
        walkCanonical(buf, e, number, pieces);
        handOn();
      }
      buf.push_back(']');
      return;
    }
  }
}

}  // namespace

void appendCanonical(std::string& buf, const Value& v, NumberWriter number) { walkCanonical(buf, v, number, nullptr); }

void canonicalPieces(const Value& v, const std::function<void(std::string_view)>& take) {
  std::string buf;
  // 64 KiB plus a quarter is 80 KiB: a last member of up to 16 KiB can run past the mark without
  // the buffer growing.
  buf.reserve(kPiece + kPiece / 4);
  walkCanonical(buf, v, appendPlainNumber, &take);
  // The walker hands on only after a member or an element, so a closing bracket or a lone scalar
  // is still in the buffer here.
  if (!buf.empty()) take(buf);
}

void appendPlainNumber(std::string& buf, const Value& v) { dec(v).appendTo(buf); }

void appendCanonical(std::string& buf, const Value& v) { appendCanonical(buf, v, appendPlainNumber); }

std::string canonical(const Value& v) {
  std::string buf;
  appendCanonical(buf, v);
  return buf;
}

StatusOr<std::string> Canonical(const Value& v) {
  StatusOr<Value> n = normalize(v);
  if (!n.ok()) return n.status();
  return canonical(*n);
}

bool equal(const Value& a, const Value& b) {
  switch (a.kind()) {
    case Kind::Null: return b.isNull();
    case Kind::Number:
    case Kind::Decimal:
      if (!isNum(b)) return false;
      // Identical texts need no parsing; different ones such as 1.0 and 1 may still be equal by
      // value.
      if (a.isNumberText() && b.isNumberText() && a.numberText() == b.numberText()) return true;
      return cmp(dec(a), dec(b)) == 0;
    case Kind::String: return b.isString() && a.asString() == b.asString();
    case Kind::Bool: return b.isBool() && a.asBool() == b.asBool();
    case Kind::Object: {
      // Read in place: an empty container is compared without a node.
      if (!b.isObject()) return false;
      const Members& xm = a.objectMembers();
      // With equal sizes and distinct keys, finding each key of a in b is enough; b cannot hold an
      // extra one.
      if (xm.size() != b.objectMembers().size()) return false;
      if (xm.empty()) return true;
      Object y = b.asObject();
      for (const Member& m : xm) {
        const Value* other = y.find(m.key);
        if (!other || !equal(m.value, *other)) return false;
      }
      return true;
    }
    case Kind::List: {
      if (!b.isList()) return false;
      const Items& x = a.listItems();
      const Items& y = b.listItems();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!equal(x[i], y[i])) return false;
      return true;
    }
  }
  return false;
}

// A value that cannot be normalized is not even equal to itself.
bool Equal(const Value& a, const Value& b) {
  StatusOr<Value> na = normalize(a);
  if (!na.ok()) return false;
  StatusOr<Value> nb = normalize(b);
  if (!nb.ok()) return false;
  return equal(*na, *nb);
}

// Containers and strings are judged by emptiness alone, so "0", "false" and [0] are true.
bool truthy(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return false;
    case Kind::Bool: return v.asBool();
    case Kind::Number:
    case Kind::Decimal: return !dec(v).isZero();
    case Kind::String: return !v.asString().empty();
    case Kind::Object: return !v.objectMembers().empty();
    case Kind::List: return !v.listItems().empty();
  }
  return true;
}

}  // namespace quorvane
