#include "mcp/generic.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "host/records/json_out.h"
#include "host/records/kinds.h"
#include "quorvane/json/json.h"

namespace quor::mcp {

using quorvane::Kind;
using quorvane::Member;
using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

// The nearest double of a JSON number text; false when it overflows.
bool parseDouble(std::string_view text, double& out) {
  std::string s(text);  // strtod needs a terminated text
  errno = 0;
  double d = std::strtod(s.c_str(), nullptr);
  // Underflow also sets ERANGE; it gives zero or a subnormal, which is the
  // nearest double. Only an infinite result is out of range.
  if (std::isinf(d)) return false;
  out = d;
  return true;
}

// Whether a number text is within the range of a double without reading
// it: no exponent, and too short for 309 digits before its point.
bool plainlyInRange(std::string_view text) {
  if (text.size() > 308) return false;
  for (char c : text) {
    if (c == 'e' || c == 'E') return false;
  }
  return true;
}

// Where a value lies in what is converted: a chain on the stack, made into
// a path (host/records/kinds.h) only for a message.
struct Place {
  const Place* up;
  bool member;  // a member of an object (key), else an item of a list (index)
  std::string_view key;
  size_t index;
};

std::string pathOf(const Place* at) {
  if (at == nullptr) return "";
  return at->member ? host::memberPath(pathOf(at->up), at->key) : host::itemPath(pathOf(at->up), at->index);
}

// The one walk of generic and checkGeneric: the first failure in the order
// of members and items, with the path of where it lies (at: the value's
// place, null at the top). With replace, every number before the failure
// is replaced where it lies by the text of its nearest double (the tree is
// the caller's alone); without, nothing is changed or built.
Status convert(const Value& v, const Place* at, bool replace) {
  switch (v.kind()) {
    case Kind::Number: {
      std::string_view text = v.numberText();
      if (!replace && plainlyInRange(text)) return Status::Ok();
      double d = 0;
      if (!parseDouble(text, d)) return host::outOfRange(pathOf(at), text);
      if (!replace) return Status::Ok();
      std::string shortest = floatText(d);
      if (shortest != text) const_cast<Value&>(v) = Value::NumberText(shortest);
      return Status::Ok();
    }
    case Kind::Object:
      for (const Member& m : v.objectMembers()) {
        const Place here{at, true, m.key, 0};
        if (Status s = convert(m.value, &here, replace); !s.ok()) return s;
      }
      return Status::Ok();
    case Kind::List: {
      size_t index = 0;
      for (const Value& item : v.listItems()) {
        const Place here{at, false, {}, index++};
        if (Status s = convert(item, &here, replace); !s.ok()) return s;
      }
      return Status::Ok();
    }
    case Kind::Decimal: return Status::Plain("json: unsupported value: a decimal");
    default: return Status::Ok();
  }
}

}  // namespace

std::string floatText(double x) {
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  std::string s = quorvane::formatFloat(x);
  // formatFloat pads small exponents to two digits (1e-07); the wire form
  // does not (1e-7). Large exponents are at least 21 and stay as they are.
  if (size_t e = s.find("e-0"); e != std::string::npos) s.erase(e + 2, 1);
  return s;
}

Status generic(Value& v, std::string_view member) {
  const Place root{nullptr, true, member, 0};
  return convert(v, member.empty() ? nullptr : &root, true);
}

Status checkGeneric(const Value& v) { return convert(v, nullptr, false); }

StatusOr<Value> decodeGeneric(std::string_view json) {
  auto v = quorvane::ParseJSON(json);
  if (!v.ok()) return v.status();
  if (Status s = generic(*v); !s.ok()) return s;
  return v;
}

StatusOr<std::string> writeGeneric(const Value& v, std::string_view indent, bool escapeHTML) {
  host::JsonOptions options;
  options.indent = std::string(indent);
  options.escapeHTML = escapeHTML;
  options.sortKeys = true;
  return host::encodeJSON(v, options);
}

bool numberValue(const Value& v, double& out) {
  if (!v.isNumberText()) return false;
  return parseDouble(v.numberText(), out);
}

}  // namespace quor::mcp
