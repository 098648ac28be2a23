// The repr notation follows the conventions of a well-known scripting
// language's repr(): it is what users of schema tooling expect to read in a
// message ('order-line', None, True), and it tells a string from a number at
// a glance, which JSON-style quoting inside an English sentence does not.
#include "derive/repr.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "host/yaml/document.h"
#include "quorvane/base/text.h"
#include "quorvane/base/utf8.h"
#include "quorvane/json/json.h"
#include "quorvane/values/values.h"

namespace quor::derive {

using quorvane::Kind;
using quorvane::List;
using quorvane::Member;
using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

// Looks only for the three characters, so "" and "abc" pass as well. Callers that need real digits
// go on to integerDigits, which checks each character.
bool isIntegerText(std::string_view t) { return t.find_first_of(".eE") == std::string_view::npos; }

// On success "-007" gives negative = true and digits = "7". On failure digits keeps whatever the
// caller had in it, while negative may already have been set from the sign.
bool integerDigits(std::string_view t, bool& negative, std::string& digits) {
  negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  // A text of zeros only has no first nonzero digit, so "000" has to be mapped to "0" here instead
  // of being cut to nothing.
  size_t first = t.find_first_not_of('0');
  digits = first == std::string_view::npos ? "0" : std::string(t.substr(first));
  // Zero carries no sign, so that "-0" and "0" end up as the same text in wholeText and canonNum.
  if (digits == "0") negative = false;
  return true;
}

// Writes out only when it returns Ok; on the other results the caller's value stays as it was.
DoubleRead nearestDouble(std::string_view t, double& out) {
  // from_chars takes a leading minus but no plus, so the plus is removed first. Without the second
  // test "+-5" would then be read as -5.
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) return DoubleRead::Invalid;
  }
  if (t.empty()) return DoubleRead::Invalid;
  // from_chars also reads inf, nan and hexadecimal forms; only decimal
  // number texts are numbers here.
  for (char c : t) {
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    if (!ok) return DoubleRead::Invalid;
  }
  double x = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), x);
  // from_chars stops at the first character that does not fit and still reports success for what
  // came before: "1.2.3" would pass as 1.2 if the unread ".3" were not noticed here.
  if (r.ptr != t.data() + t.size()) return DoubleRead::Invalid;
  // The same error code covers both ends of the range and leaves x unset, so the exponent of the
  // text has to tell them apart: "1e400" is refused, while "-1e-400" becomes -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    if (quorvane::leadingExponent(t) > 0) return DoubleRead::OutOfRange;
    out = t[0] == '-' ? -0.0 : 0.0;
    return DoubleRead::Ok;
  }
  if (r.ec != std::errc()) return DoubleRead::Invalid;
  if (!std::isfinite(x)) return DoubleRead::OutOfRange;
  out = x;
  return DoubleRead::Ok;
}

std::string shortestExponent(double x) {
  char buf[64];
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
  // the buffer cannot run out. to_chars writes no terminating zero, hence the end pointer in the
  // string's constructor.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  return std::string(buf, r.ptr);
}

std::string wholeText(std::string_view t) {
  std::string_view rest = t;
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  bool negative = false;
  std::string digits;
  if (!integerDigits(rest, negative, digits)) return std::string(t);
  return negative ? "-" + digits : digits;
}

namespace {

// |digits| > 2^53, for canonical digit strings without sign.
bool aboveExactLimit(const std::string& digits) {
  // Without leading zeros a longer text is a larger number, and texts of equal length compare as
  // strings in numeric order.
  if (digits.size() != kExactLimit.size()) return digits.size() > kExactLimit.size();
  return digits > kExactLimit;
}

}  // namespace

std::string canonNum(std::string_view t) {
  std::string text(t);
  if (isIntegerText(t)) {
    std::string_view rest = t;
    if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
    bool negative = false;
    std::string digits;
    if (integerDigits(rest, negative, digits)) {
      // Integers up to the limit never pass through a double: "+007" leaves here as "7".
      if (!aboveExactLimit(digits)) return negative ? "-" + digits : digits;
      double x = 0;
      // Beyond 2^53: the nearest double, ties to even (from_chars rounds
      // correctly); an integer too large for a double stays as written.
      if (nearestDouble(rest, x) == DoubleRead::Ok) text = shortestExponent(x);
    }
  } else {
    double x = 0;
    if (nearestDouble(t, x) == DoubleRead::Ok) text = shortestExponent(x);
  }
  // The exponent form is only a step on the way: "1e2" becomes "1e+02" above and "100" here. Where
  // Canonical refuses the text, it is returned as it stands.
  StatusOr<std::string> c = quorvane::Canonical(Value::NumberText(text));
  return c.ok() ? *c : text;
}

StatusOr<Value> floatNumber(double x) {
  // Must come before the formatting, since to_chars would write "inf" or "nan", which are no
  // number texts.
  if (!std::isfinite(x)) return Status::Plain("infinity and NaN are not JSON numbers");
  return Value::NumberText(shortestExponent(x));
}

std::string reprString(std::string_view s) {
  bool hasSingle = s.find('\'') != std::string_view::npos;
  bool hasDouble = s.find('"') != std::string_view::npos;
  // it's is written as "it's" with nothing escaped; a string holding both quotes falls back to
  // single quotes and escapes the single ones inside.
  char q = hasSingle && !hasDouble ? '"' : '\'';
  std::string out(1, q);
  for (size_t i = 0; i < s.size();) {
    quorvane::utf8::Decoded d = quorvane::utf8::decode(s, i);
    i += d.width;
    char32_t c = d.cp;
    if (c == static_cast<char32_t>(q) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (quorvane::isPrint(c)) {
      quorvane::utf8::append(out, c);
    } else {
      char buf[16];
      if (c <= 0xFF) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      else if (c <= 0xFFFF) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  out += q;
  return out;
}

namespace {

// Nested values append to the one string passed down, so the text of an inner list is not copied
// again at each level around it.
void appendRepr(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out += "None"; return;
    case Kind::Bool: out += v.asBool() ? "True" : "False"; return;
    case Kind::Number: {
      std::string_view t = v.numberText();
      // Integers stay off the double path, so a long identifier beyond 2^53 is shown with all its
      // digits.
      if (isIntegerText(t)) {
        out += wholeText(t);
        return;
      }
      double x = 0;
      // A number outside the range of a double, such as 1e400, is shown as written.
      if (nearestDouble(t, x) == DoubleRead::Ok) out += host::floatText(x);
      else out += t;
      return;
    }
    // This is the value layer's function, which takes a Value, not the canonNum above, which takes
    // a text.
    case Kind::Decimal: out += quorvane::canonNum(v); return;
    case Kind::String: out += reprString(v.asString()); return;
    case Kind::Object: {
      out += '{';
      bool first = true;
      for (const Member& m : v.asObject()) {
        if (!first) out += ", ";
        first = false;
        out += reprString(m.key);
        out += ": ";
        appendRepr(out, m.value);
      }
      out += '}';
      return;
    }
    case Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& item : v.asList()) {
        if (!first) out += ", ";
        first = false;
        appendRepr(out, item);
      }
      out += ']';
      return;
    }
  }
}

}  // namespace

std::string pyRepr(const Value& v) {
  std::string out;
  appendRepr(out, v);
  return out;
}

namespace {

// The copy into the model; with copy false only its checks, in the same
// order, so that a caller learns the copy's first error without paying for
// the copy (the value itself comes back).
StatusOr<Value> copyIn(const Value& v, int depth, bool copy) {
  switch (v.kind()) {
    case Kind::Null:
    case Kind::Bool:
    case Kind::String: return v;
    case Kind::Number: {
      double x = 0;
      // Out of range counts as a failure just like malformed text, so 1e400 gets this message too.
      if (nearestDouble(v.numberText(), x) != DoubleRead::Ok)
        return Status::Plain(quorvane::quote(v.numberText()) + " is not a number");
      return v;
    }
    case Kind::Decimal:
      // A decimal passes the check as it is; only the copy turns it into a number text.
      if (!copy) return v;
      return Value::NumberText(quorvane::canonNum(v));
    case Kind::Object: {
      // The root has depth 0, so exactly kMaxNesting containers may lie inside one another. One
      // more is refused even when it is empty, while a scalar in the deepest one still passes.
      if (depth >= quorvane::kMaxNesting) return Status::Plain("the document is nested too deeply");
      std::vector<Member> members;
      Object o = v.asObject();
      if (copy) members.reserve(o.Len());
      for (const Member& m : o) {
        StatusOr<Value> c = copyIn(m.value, depth + 1, copy);
        // The first failing member in document order ends the walk, and the members gathered so
        // far are dropped.
        if (!c.ok()) return c.status();
        if (copy) members.push_back(Member{m.key, std::move(c).value()});
      }
      if (!copy) return v;
      return Value(Object::FromMembers(std::move(members)));
    }
    case Kind::List: {
      if (depth >= quorvane::kMaxNesting) return Status::Plain("the document is nested too deeply");
      List out = copy ? List::New() : List();
      List l = v.asList();
      if (copy) out.reserve(l.size());
      for (const Value& item : l) {
        StatusOr<Value> c = copyIn(item, depth + 1, copy);
        if (!c.ok()) return c.status();
        if (copy) out.push_back(std::move(c).value());
      }
      if (!copy) return v;
      return Value(out);
    }
  }
  return Status::Plain("a value of kind " + std::string(quorvane::kindName(v.kind())) + " is not a JSON value");
}

}  // namespace

StatusOr<Value> doubleSafeCopy(const Value& v) { return copyIn(v, 0, true); }

// Running the same walk from the same depth keeps both functions in step: a rule added to copyIn
// holds for the check and the copy alike.
Status checkDoubleSafe(const Value& v) { return copyIn(v, 0, false).status(); }

}  // namespace quor::derive
