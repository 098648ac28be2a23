// The built-in operators, one function each, grouped by the file that holds
// them; table.cc binds them to their names and argument counts.
#pragma once

#include "quorvane/expression/node.h"

namespace quorvane::expr {

#define QUOR_EAGER(name) Value name(const Node& node, const Args& a, const Scope& scope)
#define QUOR_LAZY(name) Value name(const Node& node, const Scope& scope, int depth)

// Logic, choice, comparison, membership, tests (ops_logic.cc).
QUOR_LAZY(opIf);
QUOR_LAZY(opAnd);
QUOR_LAZY(opOr);
QUOR_LAZY(opCoalesce);
QUOR_EAGER(opNot);
QUOR_EAGER(opEq);
QUOR_EAGER(opNe);
QUOR_EAGER(opLt);
QUOR_EAGER(opLte);
QUOR_EAGER(opGt);
QUOR_EAGER(opGte);
QUOR_EAGER(opBetween);
QUOR_EAGER(opIn);
QUOR_EAGER(opExists);
QUOR_EAGER(opEmpty);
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

// Text and lists (ops_text.cc).
QUOR_EAGER(opLen);
QUOR_EAGER(opLower);
QUOR_EAGER(opUpper);
QUOR_EAGER(opTrim);
QUOR_EAGER(opConcat);
QUOR_EAGER(opSubstring);
QUOR_EAGER(opText);
QUOR_EAGER(opStartsWith);
QUOR_EAGER(opEndsWith);
QUOR_EAGER(opContains);
QUOR_EAGER(opMatches);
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
#undef QUOR_LAZY

}  // namespace quorvane::expr
