#include "mcp/generic.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "host/records/json_out.h"
#include "quorvane/json/json.h"

namespace quor::mcp {

using quorvane::Kind;
using quorvane::List;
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

StatusOr<Value> convert(const Value& v) {
  switch (v.kind()) {
    case Kind::Number: {
      double d = 0;
      if (!parseDouble(v.numberText(), d)) {
        return Status::Plain("json: cannot unmarshal number " + std::string(v.numberText()) + " into a float64");
      }
      return Value::NumberText(floatText(d));
    }
    case Kind::Object: {
      Object in = v.asObject();
      std::vector<Member> members;
      members.reserve(in.Len());
      for (const Member& m : in) {
        auto c = convert(m.value);
        if (!c.ok()) return c.status();
        members.push_back({m.key, std::move(*c)});
      }
      return Value(Object::FromMembers(std::move(members)));
    }
    case Kind::List: {
      List in = v.asList();
      std::vector<Value> items;
      items.reserve(in.size());
      for (const Value& item : in) {
        auto c = convert(item);
        if (!c.ok()) return c.status();
        items.push_back(std::move(*c));
      }
      return Value(List::New(std::move(items)));
    }
    case Kind::Decimal: return Status::Plain("json: unsupported value: a decimal");
    default: return v;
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

StatusOr<Value> generic(const Value& v) { return convert(v); }

StatusOr<Value> decodeGeneric(std::string_view json) {
  auto v = quorvane::ParseJSON(json);
  if (!v.ok()) return v.status();
  return convert(*v);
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
