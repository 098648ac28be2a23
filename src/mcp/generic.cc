#include "mcp/generic.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "host/records/json_out.h"
#include "host/records/kinds.h"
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

StatusOr<Value> convert(const Value& v, const Place* at) {
  switch (v.kind()) {
    case Kind::Number: {
      double d = 0;
      if (!parseDouble(v.numberText(), d)) return host::outOfRange(pathOf(at), v.numberText());
      return Value::NumberText(floatText(d));
    }
    case Kind::Object: {
      Object in = v.asObject();
      std::vector<Member> members;
      members.reserve(in.Len());
      for (const Member& m : in) {
        const Place here{at, true, m.key, 0};
        auto c = convert(m.value, &here);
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
        const Place here{at, false, {}, items.size()};
        auto c = convert(item, &here);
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

StatusOr<Value> generic(const Value& v) { return convert(v, nullptr); }

StatusOr<Value> decodeGeneric(std::string_view json) {
  auto v = quorvane::ParseJSON(json);
  if (!v.ok()) return v.status();
  return convert(*v, nullptr);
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
