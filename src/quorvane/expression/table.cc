// The operator table: one row per built-in operator with its name, its
// argument count and its handlers (one per argument count, so a node calls
// its operator directly). Lazy operators evaluate their argument expressions
// themselves. Built at start-up, only read afterwards; the compiler looks
// names up here once per node.
#include <array>

#include "quorvane/expression/ops.h"

namespace quorvane::expr {
namespace {

#define QUOR_EAGER(name, arity, lo, hi, fn)                                             \
  OpInfo {                                                                             \
    name, Arity::arity, lo, hi,                                                        \
        {&runEager<fn, 0>, &runEager<fn, 1>, &runEager<fn, 2>, &runEager<fn, 3>,       \
         &runEagerMany<fn>}                                                            \
  }
#define QUOR_LAZY(name, arity, lo, hi, fn) \
  OpInfo { name, Arity::arity, lo, hi, {&runLazy<fn>, &runLazy<fn>, &runLazy<fn>, &runLazy<fn>, &runLazy<fn>} }

const OpInfo kOperators[] = {
    // one argument
    QUOR_EAGER("not", kExact, 1, 1, opNot),
    QUOR_EAGER("exists", kExact, 1, 1, opExists),
    QUOR_EAGER("empty", kExact, 1, 1, opEmpty),
    QUOR_EAGER("len", kExact, 1, 1, opLen),
    QUOR_EAGER("lower", kExact, 1, 1, opLower),
    QUOR_EAGER("upper", kExact, 1, 1, opUpper),
    QUOR_EAGER("trim", kExact, 1, 1, opTrim),
    QUOR_EAGER("text", kExact, 1, 1, opText),
    QUOR_EAGER("abs", kExact, 1, 1, opAbs),
    QUOR_EAGER("typeOf", kExact, 1, 1, opTypeOf),
    // three
    QUOR_LAZY("if", kExact, 3, 3, opIf),
    QUOR_EAGER("between", kExact, 3, 3, opBetween),
    // two
    QUOR_EAGER("eq", kExact, 2, 2, opEq),
    QUOR_EAGER("ne", kExact, 2, 2, opNe),
    QUOR_EAGER("lt", kExact, 2, 2, opLt),
    QUOR_EAGER("lte", kExact, 2, 2, opLte),
    QUOR_EAGER("gt", kExact, 2, 2, opGt),
    QUOR_EAGER("gte", kExact, 2, 2, opGte),
    QUOR_EAGER("in", kExact, 2, 2, opIn),
    QUOR_EAGER("add", kExact, 2, 2, opAdd),
    QUOR_EAGER("sub", kExact, 2, 2, opSub),
    QUOR_EAGER("mul", kExact, 2, 2, opMul),
    QUOR_EAGER("div", kExact, 2, 2, opDiv),
    QUOR_EAGER("mod", kExact, 2, 2, opMod),
    QUOR_EAGER("matches", kExact, 2, 2, opMatches),
    QUOR_EAGER("startsWith", kExact, 2, 2, opStartsWith),
    QUOR_EAGER("endsWith", kExact, 2, 2, opEndsWith),
    QUOR_EAGER("contains", kExact, 2, 2, opContains),
    QUOR_LAZY("all", kExact, 2, 2, opAll),
    QUOR_LAZY("some", kExact, 2, 2, opSome),
    QUOR_LAZY("none", kExact, 2, 2, opNone),
    QUOR_LAZY("sum", kExact, 2, 2, opSum),
    QUOR_LAZY("map", kExact, 2, 2, opMap),
    QUOR_LAZY("filter", kExact, 2, 2, opFilter),
    QUOR_EAGER("daysBetween", kExact, 2, 2, opDaysBetween),
    QUOR_EAGER("yearsBetween", kExact, 2, 2, opYearsBetween),
    // a range or a lowest count
    QUOR_EAGER("round", kRange, 1, 2, opRound),
    QUOR_EAGER("substring", kRange, 2, 3, opSubstring),
    QUOR_EAGER("min", kAtLeast, 1, 0, opMin),
    QUOR_EAGER("max", kAtLeast, 1, 0, opMax),
    // any count
    QUOR_LAZY("and", kAny, 0, 0, opAnd),
    QUOR_LAZY("or", kAny, 0, 0, opOr),
    QUOR_LAZY("coalesce", kAny, 0, 0, opCoalesce),
    QUOR_EAGER("concat", kAny, 0, 0, opConcat),
    QUOR_EAGER("list", kAny, 0, 0, opList),
};

static_assert(std::size(kOperators) == 45);

const OpInfo kCustom = QUOR_EAGER("x-", kAny, 0, 0, opCustom);
const OpInfo kUnknown = QUOR_EAGER("", kAny, 0, 0, opUnknown);

#undef QUOR_EAGER
#undef QUOR_LAZY

}  // namespace

const OpInfo* findOperator(std::string_view name) {
  for (const OpInfo& op : kOperators)
    if (op.name == name) return &op;
  return nullptr;
}

const OpInfo& customOperator() { return kCustom; }
const OpInfo& unknownOperator() { return kUnknown; }

}  // namespace quorvane::expr
