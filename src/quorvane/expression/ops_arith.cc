// Arithmetic: decimal results of 34 significant digits, rounded half to
// even; an overflow names the operator.
#include "quorvane/expression/ops.h"

namespace quorvane::expr {
namespace {

using DecOp = bool (*)(const Decimal&, const Decimal&, Decimal&);

Value binary(const Node& node, const Args& a, DecOp f, bool divides) {
  Decimal x = a.num(0);
  Decimal y = a.num(1);
  if (divides && y.isZero()) fail("division by zero");
  Decimal out;
  if (!f(x, y, out)) failOverflow(node.text);
  return Value(out);
}

// add and sub (x + -y) of two short numbers whose sum needs no rounding:
// what add gives (addWide), without reading either into a Decimal first.
Value sumOf(const Node& n, const Args& a, bool subtract) {
  ShortNum x, y;
  if (a.shortNum(0, x) && a.shortNum(1, y)) {
    WideNum acc{x.coef, x.exp, x.neg};
    if (addWide(acc, WideNum{y.coef, y.exp, y.neg != subtract})) return wideValue(acc);
  }
  return binary(n, a, subtract ? sub : add, false);
}

}  // namespace

Value opAdd(const Node& n, const Args& a, const Scope&) { return sumOf(n, a, false); }
Value opSub(const Node& n, const Args& a, const Scope&) { return sumOf(n, a, true); }
Value opMul(const Node& n, const Args& a, const Scope&) {
  // Two ordinary numbers whose coefficients multiply within 64 bits: the
  // product that mul gives (exact: at most 20 digits, the exponents far
  // from the limits), without reading either into a Decimal first.
  ShortNum x, y;
  uint64_t p;
  if (a.shortNum(0, x) && a.shortNum(1, y) && !__builtin_mul_overflow(x.coef, y.coef, &p))
    return wideValue(WideNum{p, int64_t{x.exp} + y.exp, x.neg != y.neg});
  return binary(n, a, mul, false);
}
Value opDiv(const Node& n, const Args& a, const Scope&) { return binary(n, a, div, true); }
Value opMod(const Node& n, const Args& a, const Scope&) { return binary(n, a, rem, true); }

Value opAbs(const Node&, const Args& a, const Scope&) {
  Decimal x = a.num(0);
  return Value(x.neg() ? x.negate() : x);
}

namespace {

// The least (sign -1) or greatest (sign 1) argument; the earliest wins a tie.
Value extreme(const Args& a, int sign) {
  Decimal best = a.num(0);
  for (size_t i = 1; i < a.n; ++i) {
    Decimal d = a.num(i);
    if (cmp(d, best) * sign > 0) best = d;
  }
  return Value(best);
}

}  // namespace

Value opMin(const Node&, const Args& a, const Scope&) { return extreme(a, -1); }
Value opMax(const Node&, const Args& a, const Scope&) { return extreme(a, 1); }

namespace {

// The places of round (its second argument, 0 without one), checked.
int64_t roundPlaces(const Args& a) {
  if (a.n < 2) return 0;
  int64_t places = a.index(1, "round places");
  if (places > 15) fail("round supports at most 15 decimal places");
  return places;
}

}  // namespace

Value opRound(const Node& node, const Args& a, const Scope&) {
  const int64_t places = roundPlaces(a);
  ShortNum s;
  WideNum w;
  if (a.shortNum(0, s) && quantizeShort(s, places, w)) return wideValue(w);
  Decimal x = a.num(0);
  Decimal out;
  if (!quantize(x, places, out)) failOverflow(node.text);
  return Value(out);
}

namespace {

// The arguments of an arithmetic node evaluated as its handler evaluates
// them (after its depth test and step; kSimple: literals and variables read
// in place, as withSimpleArgs does), then F of them.
template <bool (*F)(const Node&, const Args&, const Scope&, WideNum&, Value&), bool kSimple>
bool wideOf(const Node& n, const Scope& scope, int depth, WideNum& out, Value& v) {
  if (depth > kMaxExpressionDepth) [[unlikely]]
    failTooDeep();
  step();
  const Value* p[2];
  if constexpr (kSimple) {
    if (depth + 1 > kMaxExpressionDepth) [[unlikely]]
      failTooDeep();
    for (size_t i = 0; i < 2; ++i) {
      const Node& c = n.args[i];
      // The variable's walk in line: the callers (sum over elements, round)
      // run this once per element, where a call costs as much as the walk.
      if (c.kind != NodeKind::kVar) p[i] = &c.value;
      else if (c.root < 0) p[i] = &kNullValue;
      else p[i] = walkPath(&scope.vars[static_cast<size_t>(c.root)], c.path);
    }
    return F(n, Args{p, n.args.data(), 2}, scope, out, v);
  } else {
    Value buf[2];
    for (size_t i = 0; i < 2; ++i) p[i] = argRef(n.args[i], scope, depth + 1, buf[i]);
    return F(n, Args{p, n.args.data(), 2}, scope, out, v);
  }
}

// The value of add or sub where their wide form declines (out of line: the
// wide handlers keep only their short path inline).
[[gnu::noinline]] Value sumValue(const Node& n, const Args& a, bool subtract) {
  return binary(n, a, subtract ? sub : add, false);
}
[[gnu::noinline]] Value productValue(const Node& n, const Args& a, const Scope& scope) { return opMul(n, a, scope); }

// add and sub: the sum that sumOf gives, as it is when it needs no rounding.
template <bool kSubtract>
[[gnu::always_inline]] inline bool wideSumOf(const Node& n, const Args& a, const Scope&, WideNum& out, Value& v) {
  ShortNum x, y;
  if (a.shortNum(0, x) && a.shortNum(1, y)) {
    out = WideNum{x.coef, x.exp, x.neg};
    if (addWide(out, WideNum{y.coef, y.exp, y.neg != kSubtract})) return true;
  }
  v = sumValue(n, a, kSubtract);
  return false;
}

// mul: the product of two short numbers below 10^34 (exact, as mul gives
// it: mulWide declines exactly where mul would round).
[[gnu::always_inline]] inline bool wideProductOf(const Node& n, const Args& a, const Scope& scope, WideNum& out,
                                                 Value& v) {
  ShortNum x, y;
  if (a.shortNum(0, x) && a.shortNum(1, y) && mulWide(x, y, out)) return true;
  v = productValue(n, a, scope);
  return false;
}

}  // namespace

WideHandler wideHandler(std::string_view op, bool simpleArgs) {
  if (op == "add") return simpleArgs ? &wideOf<wideSumOf<false>, true> : &wideOf<wideSumOf<false>, false>;
  if (op == "sub") return simpleArgs ? &wideOf<wideSumOf<true>, true> : &wideOf<wideSumOf<true>, false>;
  if (op == "mul") return simpleArgs ? &wideOf<wideProductOf, true> : &wideOf<wideProductOf, false>;
  return nullptr;
}

// round(x) and round(x, places) where x has a wide handler: what the general
// handler gives (the same steps, depth tests and errors, in the same order),
// with a short x quantized as it is, without building its value and reading
// it back.
Value runRoundOfWide(const Node& n, const Scope& scope, int depth) {
  step();       // round
  Value value;  // x, when it is not quantized here
  WideNum x;
  bool got = n.args[0].wide(n.args[0], scope, depth + 1, x, value);
  Value slot;
  const Value* p[2] = {&value, n.args.size() > 1 ? argRef(n.args[1], scope, depth + 1, slot) : nullptr};
  Args a{p, n.args.data(), n.args.size()};
  if (got) {
    ShortNum s;
    WideNum w;
    if (shortOfWide(x, s) && quantizeShort(s, roundPlaces(a), w)) return wideValue(w);
    value = wideValue(x);
  }
  return opRound(n, a, scope);
}

}  // namespace quorvane::expr
