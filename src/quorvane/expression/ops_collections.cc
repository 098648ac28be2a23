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

enum class Collect { kAll, kSome, kNone, kMap, kFilter };

// The list the first argument gives (null: none), or "%s expects a list".
List elements(const Node& node, const Scope& scope, int depth) {
  Value slot;
  const Value& v = *argRef(node.args[0], scope, depth, slot);
  if (v.isNull()) return List();
  if (!v.isList()) fail(node.text + " expects a list");
  return v.asList();
}

// The number an element's expression gives for sum, where it has a short
// form: true with it in `out`, else false with the expression's value in
// `v`. An arithmetic expression gives its number through its wide handler,
// without building its value.
bool wideElement(const Node& each, const Scope& es, int depth, WideNum& out, Value& v) {
  if (each.wide) return each.wide(each, es, depth, out, v);
  v = evalNode(each, es, depth);
  ShortNum x;
  if (!shortOf(v, x)) return false;
  out.coef = x.coef;
  out.exp = x.exp;
  out.neg = x.neg;
  return true;
}

// The running total of sum: while every element is a short number and no
// partial sum needs rounding, a WideNum; from the first that is not, a
// Decimal. The first coercion failure in element order ends the adding
// (the elements after it are still evaluated) and is raised at the end.
class SumTotal {
 public:
  // Adds one element: its number x when got, else its value r.
  void add(const Node& node, bool got, const WideNum& x, const Value& r) {
    if (failure_) return;
    if (got && isWide_ && addWide(wide_, x)) return;
    if (isWide_) {
      total_ = wide_.decimal();
      isWide_ = false;
    }
    if (!got && !isNum(r)) {
      failure_ = "number expected, got " + show(r);
      return;
    }
    Decimal next;
    if (!quorvane::add(total_, got ? x.decimal() : num(r), next)) {
      failure_ = std::string(node.text) + " overflowed";
      return;
    }
    total_ = next;
  }

  Value value() {
    if (failure_) fail(std::move(*failure_));
    return isWide_ ? wideValue(wide_) : Value(total_);
  }

 private:
  bool isWide_ = true;
  WideNum wide_;
  Decimal total_;
  std::optional<std::string> failure_;
};

Value sum(const Node& node, const Scope& scope, int depth) {
  List list = elements(node, scope, depth);
  const Node& each = node.args[1];
  const Items& items = list.items();
  addSteps(items.size());  // a step for each element
  SumTotal total;
  RootBinding item(scope, Root::kItem);
  for (const Value& e : items) {
    item.bind(e);
    WideNum x;
    Value r;
    bool got = wideElement(each, scope, depth, x, r);
    total.add(node, got, x, r);
  }
  return total.value();
}

template <Collect kind>
Value collection(const Node& node, const Scope& scope, int depth) {
  List list = elements(node, scope, depth);
  const Node& each = node.args[1];
  std::optional<std::string> failure;  // the first coercion failure, in order
  size_t trues = 0;
  List out;
  if constexpr (kind == Collect::kMap || kind == Collect::kFilter) {
    out = List::New();
    if constexpr (kind == Collect::kMap) out.reserve(list.size());
  }
  [[maybe_unused]] size_t size = 0;  // kMap, kFilter: the size of the list built so far
  addSteps(list.size());             // a step for each element
  RootBinding item(scope, Root::kItem);
  for (const Value& e : list) {
    item.bind(e);
    Value r = evalNode(each, scope, depth);
    if constexpr (kind == Collect::kMap) {
      size = measure(r, size);
      checkSize(size);
      out.push_back(std::move(r));
    } else {
      if (failure) continue;
      if (!r.isBool()) {
        failure = "boolean expected, got " + show(r);
        continue;
      }
      if (r.asBool()) {
        ++trues;
        if constexpr (kind == Collect::kFilter) {
          size = measure(e, size);
          checkSize(size);
          out.push_back(e);
        }
      }
    }
  }
  if (failure) fail(std::move(*failure));
  switch (kind) {
    case Collect::kAll: return boolValue(trues == list.size());
    case Collect::kSome: return boolValue(trues > 0);
    case Collect::kNone: return boolValue(trues == 0);
    case Collect::kMap:
    case Collect::kFilter: return Value(out);
  }
  return Value();
}

}  // namespace

Value opAll(const Node& n, const Scope& s, int d) { return collection<Collect::kAll>(n, s, d); }
Value opSome(const Node& n, const Scope& s, int d) { return collection<Collect::kSome>(n, s, d); }
Value opNone(const Node& n, const Scope& s, int d) { return collection<Collect::kNone>(n, s, d); }
Value opSum(const Node& n, const Scope& s, int d) { return sum(n, s, d); }
Value opMap(const Node& n, const Scope& s, int d) { return collection<Collect::kMap>(n, s, d); }
Value opFilter(const Node& n, const Scope& s, int d) { return collection<Collect::kFilter>(n, s, d); }

}  // namespace quorvane::expr
