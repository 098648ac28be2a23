// The built-in operators, one function each, grouped by the file that holds
// them; table.cc binds them to their names and argument counts. Operators
// whose value is a boolean give it as a bool (QUOR_BOOL): the table makes
// their value handler and the condition handler that skips the value.
#pragma once

#include "quorvane/expression/node.h"

namespace quorvane::expr {

#define QUOR_EAGER(name) Value name(const Node& node, const Args& a, const Scope& scope)
#define QUOR_BOOL(name) bool name(const Node& node, const Args& a, const Scope& scope)
#define QUOR_LAZY(name) Value name(const Node& node, const Scope& scope, int depth)
#define QUOR_TEST(name) bool name(const Node& node, const Scope& scope, int depth)

// Logic, choice, comparison, membership, tests (ops_logic.cc).
QUOR_LAZY(opIf);
QUOR_TEST(testIf);
// kWide: more than kFreeArgs arguments, each past them a step as it is
// evaluated.
template <bool kWide>
QUOR_LAZY(opCoalesce);
template <bool kWide>
QUOR_TEST(testAnd);
template <bool kWide>
QUOR_TEST(testOr);
QUOR_TEST(testNot);
QUOR_BOOL(isEq);
QUOR_BOOL(isNe);
// num of each argument, compared by value: in short form when both have
// one (inline, so that a comparison handler does it in place).
int compareDecimals(const Args& a);
inline int compareArgs(const Args& a) {
  ShortNum x, y;
  if (a.shortNum(0, x) && a.shortNum(1, y)) return compareShort(x, y);
  return compareDecimals(a);
}
inline QUOR_BOOL(isLt) { return compareArgs(a) < 0; }
inline QUOR_BOOL(isLte) { return compareArgs(a) <= 0; }
inline QUOR_BOOL(isGt) { return compareArgs(a) > 0; }
inline QUOR_BOOL(isGte) { return compareArgs(a) >= 0; }
QUOR_BOOL(isBetween);
QUOR_BOOL(isIn);
QUOR_BOOL(isExists);
QUOR_BOOL(isEmpty);
QUOR_EAGER(opTypeOf);

// Arithmetic (ops_arith.cc).
QUOR_EAGER(opAdd);
QUOR_EAGER(opSub);
QUOR_EAGER(opMul);
QUOR_EAGER(opDiv);
QUOR_EAGER(opMod);
QUOR_EAGER(opAbs);
QUOR_EAGER(opMin);
QUOR_EAGER(opMax);
QUOR_EAGER(opRound);
// The wide handler of the operator (add, sub and mul have one, see
// WideHandler) with two arguments, all literals or variables or not; null
// for the others.
WideHandler wideHandler(std::string_view op, bool simpleArgs);
// The handler of round whose first argument has a wide handler: the number
// rounded as it is (the compiler chooses it).
Value runRoundOfWide(const Node& node, const Scope& scope, int depth);

// Text and lists (ops_text.cc).
QUOR_EAGER(opLen);
QUOR_EAGER(opLower);
QUOR_EAGER(opUpper);
QUOR_EAGER(opTrim);
QUOR_EAGER(opConcat);
QUOR_EAGER(opSubstring);
QUOR_EAGER(opText);
QUOR_BOOL(isStartsWith);
QUOR_BOOL(isEndsWith);
QUOR_BOOL(isContains);
QUOR_BOOL(isMatches);
QUOR_EAGER(opList);

// Dates (ops_dates.cc).
QUOR_EAGER(opDaysBetween);
QUOR_EAGER(opYearsBetween);

// Collections (ops_collections.cc).
QUOR_LAZY(opAll);
QUOR_LAZY(opSome);
QUOR_LAZY(opNone);
QUOR_LAZY(opSum);
QUOR_LAZY(opMap);
QUOR_LAZY(opFilter);

// Host custom operators and unknown names (host.cc).
QUOR_EAGER(opCustom);
QUOR_EAGER(opUnknown);

#undef QUOR_EAGER
#undef QUOR_BOOL
#undef QUOR_LAZY
#undef QUOR_TEST

}  // namespace quorvane::expr
