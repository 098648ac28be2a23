// Logic and choice (lazy: only what decides is evaluated), comparison,
// membership and the tests of kind.
#include "quorvane/expression/ops.h"
#include "quorvane/values/values.h"

namespace quorvane::expr {

Value opIf(const Node& node, const Scope& scope, int depth) {
  bool cond = evalTest(node.args[0], scope, depth);
  return evalNode(node.args[cond ? 1 : 2], scope, depth);
}

bool testIf(const Node& node, const Scope& scope, int depth) {
  bool cond = evalTest(node.args[0], scope, depth);
  return evalTest(node.args[cond ? 1 : 2], scope, depth);
}

namespace {

// The step of an argument of a wide node: each past the first kFreeArgs
// costs one; `i` counts them (for the others it is not kept).
template <bool kWide>
[[gnu::always_inline]] inline void argStep(size_t& i) {
  if constexpr (kWide) {
    if (i++ >= kFreeArgs) step();
  }
}

}  // namespace

template <bool kWide>
bool testAnd(const Node& node, const Scope& scope, int depth) {
  [[maybe_unused]] size_t i = 0;
  for (const Node& a : node.args) {
    argStep<kWide>(i);
    if (!evalTest(a, scope, depth)) return false;
  }
  return true;
}

template <bool kWide>
bool testOr(const Node& node, const Scope& scope, int depth) {
  [[maybe_unused]] size_t i = 0;
  for (const Node& a : node.args) {
    argStep<kWide>(i);
    if (evalTest(a, scope, depth)) return true;
  }
  return false;
}

bool testNot(const Node& node, const Scope& scope, int depth) { return !evalTest(node.args[0], scope, depth); }

template <bool kWide>
Value opCoalesce(const Node& node, const Scope& scope, int depth) {
  [[maybe_unused]] size_t i = 0;
  for (const Node& a : node.args) {
    argStep<kWide>(i);
    Value v = evalNode(a, scope, depth);
    if (!v.isNull()) return v;
  }
  return Value();
}

template bool testAnd<false>(const Node&, const Scope&, int);
template bool testAnd<true>(const Node&, const Scope&, int);
template bool testOr<false>(const Node&, const Scope&, int);
template bool testOr<true>(const Node&, const Scope&, int);
template Value opCoalesce<false>(const Node&, const Scope&, int);
template Value opCoalesce<true>(const Node&, const Scope&, int);

namespace {

bool deep(const Value& v) { return v.isList() || v.isObject(); }

// equal, with number literals compared through their pre-parsed decimals.
bool eqArgs(const Args& a) {
  if (isNum(a[0]) && isNum(a[1])) {
    ShortNum x, y;
    if (a.shortNum(0, x) && a.shortNum(1, y)) return compareShort(x, y) == 0;
    return cmp(a.num(0), a.num(1)) == 0;
  }
  if (a[0].isString() && a[1].isString()) {
    std::string_view x = a[0].asString(), y = a[1].asString();
    if (x.size() == y.size()) textSteps(x.size());
    return sameBytes(x, y);
  }
  if (deep(a[0]) && deep(a[1])) measure(a[0]);  // the steps of the comparison
  return equal(a[0], a[1]);
}

}  // namespace

// num(a), then num(b), compared by value.
int compareDecimals(const Args& a) {
  Decimal dx = a.num(0);
  Decimal dy = a.num(1);
  return cmp(dx, dy);
}

bool isEq(const Node&, const Args& a, const Scope&) { return eqArgs(a); }
bool isNe(const Node&, const Args& a, const Scope&) { return !eqArgs(a); }

bool isBetween(const Node&, const Args& a, const Scope&) {
  ShortNum sx, slow, shigh;
  if (a.shortNum(0, sx) && a.shortNum(1, slow) && a.shortNum(2, shigh))
    return compareShort(slow, sx) <= 0 && compareShort(sx, shigh) <= 0;
  Decimal x = a.num(0);
  Decimal low = a.num(1);
  Decimal high = a.num(2);
  return cmp(low, x) <= 0 && cmp(x, high) <= 0;
}

bool isIn(const Node&, const Args& a, const Scope&) {
  if (!a[1].isList()) fail("in expects a list as its second argument");
  List list = a[1].asList();
  // Each comparison costs a step and what comparing the value costs.
  const Value& x = a[0];
  size_t each = 1 + (x.isString() ? textCost(x.asString().size()) : deep(x) ? measure(x) / 16 : 0);
  addSteps(each * list.size());
  if (x.isString()) {  // the usual case, equal of two texts in place
    std::string_view t = x.asString();
    for (const Value& e : list.items())
      if (e.isString() && sameBytes(e.asString(), t)) return true;
    return false;
  }
  for (const Value& e : list)
    if (equal(x, e)) return true;
  return false;
}

bool isExists(const Node&, const Args& a, const Scope&) { return !a[0].isNull(); }

bool isEmpty(const Node&, const Args& a, const Scope&) {
  const Value& v = a[0];
  switch (v.kind()) {
    case Kind::Null: return true;
    case Kind::String: return v.asString().empty();
    case Kind::List: return v.asList().empty();
    case Kind::Object: return v.asObject().Len() == 0;
    default: return false;
  }
}

Value opTypeOf(const Node&, const Args& a, const Scope&) { return Value::String(typeOf(a[0])); }

}  // namespace quorvane::expr
