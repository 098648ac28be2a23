// Collection operators: a per-element expression evaluated for every
// element of a list with the element bound to `item`. Every element is
// evaluated before any result is coerced (no early stop), so an evaluation
// error of a later element wins over a coercion error of an earlier result;
// the first coercion failure in element order is kept and raised afterwards.
#include <optional>
#include <string>

#include "quorvane/expression/ops.h"
#include "quorvane/json/json.h"
#include "quorvane/values/values.h"

namespace quorvane::expr {
namespace {

enum class Collect { kAll, kSome, kNone, kSum, kMap, kFilter };

// The list the first argument gives (null: none), or "%s expects a list".
List elements(const Node& node, const Scope& scope, int depth) {
  Value v = evalNode(node.args[0], scope, depth);
  if (v.isNull()) return List();
  if (!v.isList()) fail(node.text + " expects a list");
  return v.asList();
}

template <Collect kind>
Value collection(const Node& node, const Scope& scope, int depth) {
  List list = elements(node, scope, depth);
  const Node& each = node.args[1];
  Scope es = scope;
  std::optional<std::string> failure;  // the first coercion failure, in order
  size_t trues = 0;
  Decimal total;
  List out;
  if constexpr (kind == Collect::kMap || kind == Collect::kFilter) {
    out = List::New();
    if constexpr (kind == Collect::kMap) out.reserve(list.size());
  }
  [[maybe_unused]] size_t size = 0;  // kMap: the size of the list built so far
  addSteps(list.size());            // a step for each element
  for (const Value& e : list) {
    es[Root::kItem] = e;
    Value r = evalNode(each, es, depth);
    if constexpr (kind == Collect::kMap) {
      size = measure(r, size);
      checkSize(size);
      out.push_back(std::move(r));
    } else if constexpr (kind == Collect::kSum) {
      if (failure) continue;
      if (!isNum(r)) {
        failure = "number expected, got " + show(r);
        continue;
      }
      Decimal next;
      if (!add(total, num(r), next)) {
        failure = std::string(node.text) + " overflowed";
        continue;
      }
      total = next;
    } else {
      if (failure) continue;
      if (!r.isBool()) {
        failure = "boolean expected, got " + show(r);
        continue;
      }
      if (r.asBool()) {
        ++trues;
        if constexpr (kind == Collect::kFilter) out.push_back(e);
      }
    }
  }
  if (failure) fail(std::move(*failure));
  switch (kind) {
    case Collect::kAll: return boolValue(trues == list.size());
    case Collect::kSome: return boolValue(trues > 0);
    case Collect::kNone: return boolValue(trues == 0);
    case Collect::kSum: return Value(total);
    case Collect::kMap:
    case Collect::kFilter: return Value(out);
  }
  return Value();
}

}  // namespace

Value opAll(const Node& n, const Scope& s, int d) { return collection<Collect::kAll>(n, s, d); }
Value opSome(const Node& n, const Scope& s, int d) { return collection<Collect::kSome>(n, s, d); }
Value opNone(const Node& n, const Scope& s, int d) { return collection<Collect::kNone>(n, s, d); }
Value opSum(const Node& n, const Scope& s, int d) { return collection<Collect::kSum>(n, s, d); }
Value opMap(const Node& n, const Scope& s, int d) { return collection<Collect::kMap>(n, s, d); }
Value opFilter(const Node& n, const Scope& s, int d) {
  return collection<Collect::kFilter>(n, s, d);
}

}  // namespace quorvane::expr
