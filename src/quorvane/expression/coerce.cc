// The coercions every operator and evaluation phase shares, and the two
// exits from the interpreter: plain (values leaving as data) and render
// (values becoming message text).
#include <cstring>

#include "quorvane/expression/node.h"
#include "quorvane/json/json.h"
#include "quorvane/json/number_form.h"
#include "quorvane/values/values.h"

namespace quorvane {

Decimal num(const Value& v) {
  if (v.isNumberText()) {
    ShortNum sn;
    if (expr::shortOf(v, sn)) return sn.decimal();
    std::optional<Decimal> d = Decimal::parse(v.numberText());
    return d ? *d : Decimal();
  }
  if (v.isDecimal()) return v.asDecimal();
  fail("number expected, got " + show(v));
}

bool boolean(const Value& v) {
  if (!v.isBool()) fail("boolean expected, got " + show(v));
  return v.asBool();
}

std::string_view text(const Value& v) {
  if (!v.isString()) fail("string expected, got " + show(v));
  return v.asString();
}

int64_t index(const Value& v, std::string_view role) { return expr::indexOf(num(v), role); }

namespace expr {

int64_t indexOf(const Decimal& d, std::string_view role) {
  if (!d.isWhole() || (d.neg() && !d.isZero())) fail(std::string(role) + " must be a non-negative whole number");
  return d.isZero() ? 0 : d.toInt();
}

}  // namespace expr

namespace {

// The digits of a number leaving the interpreter.
constexpr int64_t kPlainDigits = static_cast<int64_t>(kDoubleDigits);

// A number leaving the interpreter: rounded to kDoubleDigits significant
// digits; whole values in plain digits, tiny ones as 0, the rest as the
// shortest text of the nearest double. A value of at most kDoubleDigits
// digits at or above 1e-6 reads back from its double unchanged, so its plain
// notation is that text.
Value plainNumber(const Decimal& d) {
  Decimal r = d.round(kPlainDigits);
  if (r.adjusted() >= 308) {
    Decimal mag = r.neg() ? r.negate() : r;
    if (cmp(mag, maxDoubleDecimal()) > 0) fail("number out of range");
  }
  if (r.isWhole()) return Value::NumberText(r.toString());
  if (r.adjusted() < -400) return Value::NumberText("0");
  if (r.digits() <= kPlainDigits && r.adjusted() >= -6) return Value::NumberText(r.toString());
  return Value::NumberText(formatFloat(r.toDouble()));
}

// "00" to "99".
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kDigitPairs;

// 10^kDoubleDigits: the least coefficient of more digits than that.
constexpr uint64_t kPastPlainDigits = [] {
  uint64_t p = 1;
  for (size_t i = 0; i < kDoubleDigits; ++i) p *= 10;
  return p;
}();

// The usual case, from the parts: a coefficient of at most kDoubleDigits
// digits is not rounded, and from 1e-6 up (whole or not) its notation is toString's text
// (the digits without trailing zeros, the point where the exponent puts it,
// zeros to fill); zero is "0". False for anything else, and for whole values
// with more than 24 zeros after their digits (toString writes those).
bool plainShort(bool neg, uint64_t coef, int64_t exp, Value& out) {
  if (coef == 0) {
    out = Value::NumberText("0");
    return true;
  }
  if (coef >= kPastPlainDigits) return false;
  // The digits, right-aligned at digs + 16 (fixed-size copies below read
  // whole 16-byte blocks from first).
  char digs[40];
  char* q = digs + 16;
  uint64_t c = coef;
  while (c >= 100) {
    std::memcpy(q -= 2, kDigitPairs.text + 2 * (c % 100), 2);
    c /= 100;
  }
  if (c >= 10) {
    std::memcpy(q -= 2, kDigitPairs.text + 2 * c, 2);
  } else {
    *--q = static_cast<char>('0' + c);
  }
  const char* first = q;
  const int64_t n = digs + 16 - q;
  const int64_t adjusted = exp + n - 1;
  if (adjusted < -6 || adjusted >= 308) return false;
  int64_t t = n;
  while (t > 1 && first[t - 1] == '0') --t;
  const int64_t point = exp + n;
  if (point - t > 24) return false;
  char buf[80];
  char* p = buf;
  *p = '-';
  p += neg;
  if (point >= t) {  // whole: the digits, then zeros
    std::memcpy(p, first, 16);
    p += t;
    std::memset(p, '0', 24);
    p += point - t;
  } else if (point <= 0) {  // below one: at most 5 zeros after the point
    std::memcpy(p, "0.00000", 8);
    p += 2 - point;
    std::memcpy(p, first, 16);
    p += t;
  } else {
    std::memcpy(p, first, 16);
    p += point;
    *p++ = '.';
    std::memcpy(p, first + point, 16);
    p += t - point;
  }
  out = Value::NumberText(std::string_view(buf, static_cast<size_t>(p - buf)));
  return true;
}

Value plainOf(const Value& v) {
  Value out;
  if (v.isNumberText()) {
    // A text normalize leaves as written is its own plain notation too.
    if (canonicalAsWritten(v.numberText())) return v;
    ShortNum s;
    if (expr::shortOf(v, s) && plainShort(s.neg, s.coef, s.exp, out)) return out;
    return plainNumber(dec(v));
  }
  bool neg;
  uint64_t coef;
  int32_t exp32;
  if (v.smallDecimal(neg, coef, exp32)) {
    if (plainShort(neg, coef, exp32, out)) return out;
    return plainNumber(Decimal::fromParts(neg, coef, exp32));
  }
  Decimal d = v.asDecimal();
  int64_t exp;
  if (d.smallParts(neg, coef, exp) && plainShort(neg, coef, exp, out)) return out;
  return plainNumber(d);
}

}  // namespace

Value plain(const Value& v) {
  switch (v.kind()) {
    case Kind::Number:
    case Kind::Decimal: return plainOf(v);
    // Read in place, so that an empty container without a node gets none;
    // an empty one made here gets its node when it is shared.
    case Kind::List: {
      const Items& in = v.listItems();
      if (in.empty()) return Value::EmptyList();
      List out = List::New();
      out.reserve(in.size());
      for (const Value& e : in) out.push_back(plain(e));
      return Value(out);
    }
    case Kind::Object: {
      const Members& in = v.objectMembers();
      if (in.empty()) return Value::EmptyObject();
      Object out = Object::New();
      for (const Member& m : in) out.Set(m.key, plain(m.value));
      return Value(out);
    }
    default: return v;
  }
}

namespace {

// The limit counts the rendered text alone: the bytes of out from base on.
void appendRender(std::string& out, const Value& v, size_t base) {
  switch (v.kind()) {
    case Kind::Null: return;
    case Kind::Bool: out += v.asBool() ? "true" : "false"; return;
    case Kind::Number:
    case Kind::Decimal: dec(v).appendTo(out); return;
    case Kind::String:
      expr::checkSize(out.size() - base + v.asString().size());
      out += v.asString();
      return;
    case Kind::List: {
      bool first = true;
      for (const Value& e : v.asList()) {
        if (!first) out += ", ";
        first = false;
        appendRender(out, e, base);
        expr::checkSize(out.size() - base);
      }
      return;
    }
    case Kind::Object: appendCanonical(out, v); return;
  }
}

}  // namespace

std::string render(const Value& v) {
  std::string out;
  appendRender(out, v, 0);
  return out;
}

void renderInto(std::string& out, const Value& v) { appendRender(out, v, out.size()); }

std::string_view typeOf(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Number:
    case Kind::Decimal: return "number";
    case Kind::String: return "string";
    case Kind::List: return "list";
    case Kind::Object: return "object";
  }
  return "object";
}

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool tooDeep(const Value& v, int limit) {
  // Only lists and objects nest: the elements that are neither are passed
  // over without a call.
  auto nested = [](const Value& e) { return e.isList() || e.isObject(); };
  switch (v.kind()) {
    case Kind::List:
      if (limit <= 0) return true;
      for (const Value& e : v.listItems())
        if (nested(e) && tooDeep(e, limit - 1)) return true;
      return false;
    case Kind::Object: {
      if (v.identity() == nullptr) return false;  // the absent object
      if (limit <= 0) return true;
      for (const Member& m : v.objectMembers())
        if (nested(m.value) && tooDeep(m.value, limit - 1)) return true;
      return false;
    }
    default: return false;
  }
}

bool tooDeep(const std::map<std::string, Value>& m, int limit) {
  if (limit <= 0) return true;
  for (const auto& [k, v] : m)
    if (tooDeep(v, limit - 1)) return true;
  return false;
}

}  // namespace quorvane
