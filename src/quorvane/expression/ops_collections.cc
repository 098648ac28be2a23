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
// `v`. A mul of two literals or variables is worked out from its arguments
// in place, with its handler's step and depth tests, without building its
// value (mulWide declines exactly where mul would round); its variables
// rooted at `item` are read from the element itself, the others from the
// scope, so the element needs no scope of its own.
bool mulElement(const Node& each, const Scope& scope, const Value& item, int depth, WideNum& out,
                Value& v) {
  if (depth > kMaxExpressionDepth) [[unlikely]]
    failTooDeep();
  step();
  if (depth + 1 > kMaxExpressionDepth) [[unlikely]]
    failTooDeep();
  const Value* p[2];
  for (size_t i = 0; i < 2; ++i) {
    const Node& c = each.args[i];
    if (c.kind != NodeKind::kVar)
      p[i] = &c.value;
    else if (c.root == static_cast<int8_t>(Root::kItem))
      p[i] = walkPath(&item, c.path);
    else
      p[i] = lookupRef(c, scope);
  }
  Args a{p, each.args.data(), 2};
  ShortNum x, y;
  if (a.shortNum(0, x) && a.shortNum(1, y) && mulWide(x, y, out)) return true;
  v = opMul(each, a, scope);
  return false;
}

bool wideElement(const Node& each, const Scope& es, int depth, WideNum& out, Value& v) {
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
  // Whether the next short term may go straight to addWide.
  bool exact() const { return isWide_ && !failure_; }
  WideNum& wide() { return wide_; }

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
  if (each.shape == Shape::kMulOfSimple) {
    for (const Value& e : items) {
      WideNum x;
      Value r;
      bool got = mulElement(each, scope, e, depth, x, r);
      if (got && total.exact() && addWide(total.wide(), x)) continue;
      total.add(node, got, x, r);
    }
    return total.value();
  }
  Scope es = scope;  // with the element bound
  for (const Value& e : items) {
    es[Root::kItem] = e;
    WideNum x;
    Value r;
    bool got = wideElement(each, es, depth, x, r);
    total.add(node, got, x, r);
  }
  return total.value();
}

template <Collect kind>
Value collection(const Node& node, const Scope& scope, int depth) {
  List list = elements(node, scope, depth);
  const Node& each = node.args[1];
  Scope es = scope;
  std::optional<std::string> failure;  // the first coercion failure, in order
  size_t trues = 0;
  List out;
  if constexpr (kind == Collect::kMap || kind == Collect::kFilter) {
    out = List::New();
    if constexpr (kind == Collect::kMap) out.reserve(list.size());
  }
  [[maybe_unused]] size_t size = 0;  // kMap, kFilter: the size of the list built so far
  addSteps(list.size());            // a step for each element
  for (const Value& e : list) {
    es[Root::kItem] = e;
    Value r = evalNode(each, es, depth);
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
Value opFilter(const Node& n, const Scope& s, int d) {
  return collection<Collect::kFilter>(n, s, d);
}

}  // namespace quorvane::expr
