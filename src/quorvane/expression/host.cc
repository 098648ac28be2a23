// Host custom operators: the hand-over of values in host form, the call
// under a catch of std::exception (the one place where a host failure is
// turned into an evaluation error), the cost of the call, and the
// normalizing of the result.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <vector>

#include "quorvane/expression/ops.h"
#include "quorvane/json/json.h"

namespace quorvane {

HostValue hostValue(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return HostValue();
    case Kind::Bool: return HostValue(v.asBool());
    case Kind::String: return HostValue(v.asString());
    case Kind::Number: {
      std::string_view t = v.numberText();
      double d = 0;
      auto r = std::from_chars(t.data(), t.data() + t.size(), d);
      if (r.ec == std::errc::result_out_of_range) {
        // from_chars reports underflow the same way; only a large exponent
        // is out of range.
        std::optional<Decimal> x = Decimal::parse(t);
        if (x && !x->isZero() && x->adjusted() > 0) fail("number out of range");
        d = t.front() == '-' ? -0.0 : 0.0;
      } else if (r.ec != std::errc() || !std::isfinite(d)) {
        fail("number out of range");
      }
      return HostValue(d);
    }
    case Kind::Decimal: {
      double d = v.asDecimal().toDouble();
      if (!std::isfinite(d)) fail("number out of range");
      return HostValue(d);
    }
    case Kind::List: {
      HostList out;
      out.reserve(v.asList().size());
      for (const Value& e : v.asList()) out.push_back(hostValue(e));
      return HostValue(std::move(out));
    }
    case Kind::Object: {
      HostMap out;
      for (const Member& m : v.asObject()) out.insert_or_assign(m.key, hostValue(m.value));
      return HostValue(std::move(out));
    }
  }
  return HostValue();
}

namespace {

// A host result nested beyond what the readers accept is refused, so that
// the recursive walks over values stay within the stack.
StatusOr<Value> normalizeHostAt(const HostValue& h, int depth) {
  if (h.isNull()) return Value();
  if (h.isBool()) return Value::Bool(h.asBool());
  if (h.isInt()) return number(std::to_string(h.asInt()));
  if (h.isDouble()) return floatNumber(h.asDouble());
  if (h.isString()) return Value::String(h.asString());
  if (depth > kMaxNesting)
    return Status::Plain("quorvane: a value nested more than " + std::to_string(kMaxNesting) + " levels deep");
  if (h.isList()) {
    List out = List::New();
    out.reserve(h.asList().size());
    for (const HostValue& e : h.asList()) {
      StatusOr<Value> v = normalizeHostAt(e, depth + 1);
      if (!v.ok()) return v.status();
      out.push_back(std::move(*v));
    }
    return Value(out);
  }
  // A map: its keys in byte order.
  std::vector<const std::pair<const std::string, HostValue>*> entries;
  entries.reserve(h.asMap().size());
  for (const auto& e : h.asMap()) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](const auto* x, const auto* y) { return x->first < y->first; });
  Object out = Object::New();
  for (const auto* e : entries) {
    StatusOr<Value> v = normalizeHostAt(e->second, depth + 1);
    if (!v.ok()) return v.status();
    out.Set(e->first, std::move(*v));
  }
  return Value(out);
}

}  // namespace

StatusOr<Value> normalizeHost(const HostValue& h) { return normalizeHostAt(h, 1); }

namespace expr {
namespace {

StatusOr<HostValue> callHost(const HostFunction& f, const std::vector<HostValue>& args) {
  try {
    return f(args);
  } catch (const std::exception& e) {
    return Status::Plain(e.what());
  }
}

// The steps of handing a value to the host: a step for every value in a
// list or object and one per 32 bytes of its texts, a lone text included.
void chargeArgument(const Value& v) {
  if (v.isString()) textSteps(v.asString().size());
  measure(v);
}

// The size of a host result as kMaxValueBytes counts values, with the steps
// of going through it as measure takes them for a value; the count stops
// soon after it passes the limit.
size_t hostSize(const HostValue& h) {
  constexpr size_t kValueBytes = sizeof(Value);
  if (h.isString()) {
    textSteps(h.asString().size());
    return kValueBytes + h.asString().size();
  }
  // Nested lists and maps are queued, not recursed into: a host may return
  // any depth.
  std::vector<const HostValue*> queue{&h};
  size_t sum = kValueBytes;
  auto own = [&](const HostValue& e) {
    sum += kValueBytes;
    if (e.isString()) sum += e.asString().size();
    if (e.isList() || e.isMap()) queue.push_back(&e);
  };
  while (!queue.empty() && sum <= kMaxValueBytes) {
    const HostValue* cur = queue.back();
    queue.pop_back();
    size_t before = sum;
    if (cur->isList()) {
      addSteps(cur->asList().size());
      for (const HostValue& e : cur->asList()) own(e);
    } else {
      addSteps(cur->asMap().size());
      for (const auto& [key, e] : cur->asMap()) {
        sum += key.size();
        own(e);
      }
    }
    textSteps(sum - before);
  }
  return sum;
}

}  // namespace

// The host's work is bounded from both sides of the call: its arguments are
// charged before it runs and its result, before it is copied in, is charged
// and held to the size limit, whatever host registered the operator.
Value callCustom(const std::string& name, const Args& args, const Scope& scope) {
  const HostFunction* f = nullptr;
  if (scope.operators) {
    auto it = scope.operators->find(name);
    if (it != scope.operators->end() && it->second) f = &it->second;
  }
  if (!f) fail("custom operator " + name + " is not registered");
  std::vector<HostValue> host;
  host.reserve(args.n);
  for (size_t i = 0; i < args.n; ++i) {
    chargeArgument(args[i]);
    host.push_back(hostValue(plain(args[i])));
  }
  StatusOr<HostValue> r = callHost(*f, host);
  if (!r.ok()) fail("custom operator " + name + " failed: " + r.status().text());
  checkSize(hostSize(*r));
  StatusOr<Value> v = normalizeHost(*r);
  if (!v.ok()) fail("custom operator " + name + " failed: " + v.status().text());
  return std::move(*v);
}

Value opCustom(const Node& node, const Args& a, const Scope& scope) { return callCustom(node.text, a, scope); }

Value opUnknown(const Node& node, const Args&, const Scope&) { fail("unknown operator " + node.text); }

}  // namespace expr
}  // namespace quorvane
