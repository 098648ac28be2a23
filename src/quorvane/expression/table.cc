// The operator table: one row per built-in operator with its name, its
// argument count and its handlers (one per argument count, so a node calls
// its operator directly). Lazy operators evaluate their argument expressions
// themselves. Built at start-up, only read afterwards; the compiler looks
// names up here once per node.
#include <array>
#include <span>

#include "quorvane/expression/ops.h"

namespace quorvane::expr {
namespace {

// The rows of the operator table and the macros that lay them out, by hand.
// clang-format off
// By handlerIndex: 0 to 3 arguments, more, more than kFreeArgs.
#define QUOR_EAGER(name, arity, lo, hi, fn)                                         \
  OpInfo {                                                                          \
    name, Arity::arity, lo, hi,                                                     \
        {&withArgs<Value, fn, 0>, &withArgs<Value, fn, 1>, &withArgs<Value, fn, 2>, \
         &withArgs<Value, fn, 3>, &withManyArgs<Value, fn>,                         \
         &withWideArgs<Value, fn>},                                                 \
        {},                                                                         \
        {&withSimpleArgs<Value, fn, 0>, &withSimpleArgs<Value, fn, 1>,              \
         &withSimpleArgs<Value, fn, 2>, &withSimpleArgs<Value, fn, 3>},             \
        {}                                                                          \
  }
// wide: the same operator for more than kFreeArgs arguments.
#define QUOR_LAZY(name, arity, lo, hi, fn, wide)                                                \
  OpInfo {                                                                                      \
    name, Arity::arity, lo, hi,                                                                 \
        {&runLazy<fn>, &runLazy<fn>, &runLazy<fn>, &runLazy<fn>, &runLazy<fn>, &runLazy<wide>}, \
        {}, {}, {}                                                                              \
  }
#define QUOR_BOOL(name, arity, lo, hi, fn)                                                  \
  OpInfo {                                                                                  \
    name, Arity::arity, lo, hi,                                                             \
        {&withArgs<Value, &valueOf<fn>, 0>, &withArgs<Value, &valueOf<fn>, 1>,              \
         &withArgs<Value, &valueOf<fn>, 2>, &withArgs<Value, &valueOf<fn>, 3>,              \
         &withManyArgs<Value, &valueOf<fn>>, &withWideArgs<Value, &valueOf<fn>>},           \
        {&withArgs<bool, fn, 0>, &withArgs<bool, fn, 1>, &withArgs<bool, fn, 2>,            \
         &withArgs<bool, fn, 3>, &withManyArgs<bool, fn>, &withWideArgs<bool, fn>},         \
        {&withSimpleArgs<Value, &valueOf<fn>, 0>, &withSimpleArgs<Value, &valueOf<fn>, 1>,  \
         &withSimpleArgs<Value, &valueOf<fn>, 2>, &withSimpleArgs<Value, &valueOf<fn>, 3>}, \
        {&withSimpleArgs<bool, fn, 0>, &withSimpleArgs<bool, fn, 1>,                        \
         &withSimpleArgs<bool, fn, 2>, &withSimpleArgs<bool, fn, 3>}                        \
  }
#define QUOR_LAZY_BOOL(name, arity, lo, hi, fn, wide)                                           \
  OpInfo {                                                                                      \
    name, Arity::arity, lo, hi,                                                                 \
        {&runLazy<&lazyValueOf<fn>>, &runLazy<&lazyValueOf<fn>>, &runLazy<&lazyValueOf<fn>>,    \
         &runLazy<&lazyValueOf<fn>>, &runLazy<&lazyValueOf<fn>>, &runLazy<&lazyValueOf<wide>>}, \
        {&testLazy<fn>, &testLazy<fn>, &testLazy<fn>, &testLazy<fn>, &testLazy<fn>,             \
         &testLazy<wide>},                                                                      \
        {},                                                                                     \
        {}                                                                                      \
  }

constexpr OpInfo kOperators[] = {
    // one argument
    QUOR_LAZY_BOOL("not", kExact, 1, 1, testNot, testNot),
    QUOR_BOOL("exists", kExact, 1, 1, isExists),
    QUOR_BOOL("empty", kExact, 1, 1, isEmpty),
    QUOR_EAGER("len", kExact, 1, 1, opLen),
    QUOR_EAGER("lower", kExact, 1, 1, opLower),
    QUOR_EAGER("upper", kExact, 1, 1, opUpper),
    QUOR_EAGER("trim", kExact, 1, 1, opTrim),
    QUOR_EAGER("text", kExact, 1, 1, opText),
    QUOR_EAGER("abs", kExact, 1, 1, opAbs),
    QUOR_EAGER("typeOf", kExact, 1, 1, opTypeOf),
    // three
    // if has a condition handler of its own: the condition of the branch taken.
    OpInfo{"if", Arity::kExact, 3, 3,
           {&runLazy<opIf>, &runLazy<opIf>, &runLazy<opIf>, &runLazy<opIf>, &runLazy<opIf>, &runLazy<opIf>},
           {&testLazy<testIf>, &testLazy<testIf>, &testLazy<testIf>, &testLazy<testIf>,
            &testLazy<testIf>, &testLazy<testIf>},
           {},
           {}},
    QUOR_BOOL("between", kExact, 3, 3, isBetween),
    // two
    QUOR_BOOL("eq", kExact, 2, 2, isEq),
    QUOR_BOOL("ne", kExact, 2, 2, isNe),
    QUOR_BOOL("lt", kExact, 2, 2, isLt),
    QUOR_BOOL("lte", kExact, 2, 2, isLte),
    QUOR_BOOL("gt", kExact, 2, 2, isGt),
    QUOR_BOOL("gte", kExact, 2, 2, isGte),
    QUOR_BOOL("in", kExact, 2, 2, isIn),
    QUOR_EAGER("add", kExact, 2, 2, opAdd),
    QUOR_EAGER("sub", kExact, 2, 2, opSub),
    QUOR_EAGER("mul", kExact, 2, 2, opMul),
    QUOR_EAGER("div", kExact, 2, 2, opDiv),
    QUOR_EAGER("mod", kExact, 2, 2, opMod),
    QUOR_BOOL("matches", kExact, 2, 2, isMatches),
    QUOR_BOOL("startsWith", kExact, 2, 2, isStartsWith),
    QUOR_BOOL("endsWith", kExact, 2, 2, isEndsWith),
    QUOR_BOOL("contains", kExact, 2, 2, isContains),
    QUOR_LAZY("all", kExact, 2, 2, opAll, opAll),
    QUOR_LAZY("some", kExact, 2, 2, opSome, opSome),
    QUOR_LAZY("none", kExact, 2, 2, opNone, opNone),
    QUOR_LAZY("sum", kExact, 2, 2, opSum, opSum),
    QUOR_LAZY("map", kExact, 2, 2, opMap, opMap),
    QUOR_LAZY("filter", kExact, 2, 2, opFilter, opFilter),
    QUOR_EAGER("daysBetween", kExact, 2, 2, opDaysBetween),
    QUOR_EAGER("yearsBetween", kExact, 2, 2, opYearsBetween),
    // a range or a lowest count
    QUOR_EAGER("round", kRange, 1, 2, opRound),
    QUOR_EAGER("substring", kRange, 2, 3, opSubstring),
    QUOR_EAGER("min", kAtLeast, 1, 0, opMin),
    QUOR_EAGER("max", kAtLeast, 1, 0, opMax),
    // any count
    QUOR_LAZY_BOOL("and", kAny, 0, 0, testAnd<false>, testAnd<true>),
    QUOR_LAZY_BOOL("or", kAny, 0, 0, testOr<false>, testOr<true>),
    QUOR_LAZY("coalesce", kAny, 0, 0, opCoalesce<false>, opCoalesce<true>),
    QUOR_EAGER("concat", kAny, 0, 0, opConcat),
    QUOR_EAGER("list", kAny, 0, 0, opList),
};
// clang-format on

// What a row can get wrong that no evaluation shows at once. A new row also
// needs its name in the operator list of the document schema
// (src/quorvane/schema/quorvane.schema.json), else no ruleset that uses it
// validates, and its line in the operator table of docs/SPECIFICATION.md;
// tests/schema and tests/assets walk this table and name what is missing.
constexpr bool namesAreUnique() {
  for (size_t i = 0; i < std::size(kOperators); ++i)
    for (size_t j = 0; j < i; ++j)
      if (kOperators[i].name == kOperators[j].name) return false;
  return true;
}
constexpr bool namesLeaveTheCustomSpace() {
  for (const OpInfo& op : kOperators)
    if (op.name.empty() || op.name.starts_with("x-")) return false;
  return true;
}
constexpr bool countsFitTheirKind() {
  for (const OpInfo& op : kOperators) {
    bool fits = false;
    switch (op.arity) {
      case Arity::kExact: fits = op.lo >= 0 && op.hi == op.lo; break;
      case Arity::kRange: fits = op.lo >= 0 && op.hi > op.lo; break;
      case Arity::kAtLeast: fits = op.lo >= 1 && op.hi == 0; break;
      case Arity::kAny: fits = op.lo == 0 && op.hi == 0; break;
    }
    if (!fits) return false;
  }
  return true;
}
static_assert(namesAreUnique(), "an operator name has two rows: findOperator only ever finds the first");
static_assert(namesLeaveTheCustomSpace(),
              "an operator name is empty or begins with \"x-\", the names of the host's custom operators");
static_assert(countsFitTheirKind(),
              "an operator's argument counts do not fit its kind: kExact lo == hi, kRange lo < hi, "
              "kAtLeast lo >= 1 and hi 0, kAny 0 and 0");

const OpInfo kCustom = QUOR_EAGER("x-", kAny, 0, 0, opCustom);
const OpInfo kUnknown = QUOR_EAGER("", kAny, 0, 0, opUnknown);

#undef QUOR_EAGER
#undef QUOR_LAZY
#undef QUOR_BOOL
#undef QUOR_LAZY_BOOL

}  // namespace

std::span<const OpInfo> builtinOperators() { return kOperators; }

const OpInfo* findOperator(std::string_view name) {
  for (const OpInfo& op : kOperators)
    if (op.name == name) return &op;
  return nullptr;
}

const OpInfo& customOperator() { return kCustom; }
const OpInfo& unknownOperator() { return kUnknown; }

}  // namespace quorvane::expr
