// The compiled form of an expression as the evaluator and the operators use
// it: compiling a node, evaluating it (its value, its condition, an argument
// in place), the cost accounting of an evaluation, and the precompiled
// member names of variable paths. Internal to the expression package and
// the evaluation phases. The representation (the node, the operator table,
// the handler templates) is in node_repr.h, included at the end for the
// inline bodies.
//
// Every JSON node becomes one Node. Whatever the JSON walk would only find
// out when it reached a node (a shape that is no expression, a wrong
// argument count, a node too deep to ever be evaluated) becomes a kFail node
// that raises that message when evaluation reaches it, after the depth test,
// exactly where the walk would have raised it.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "quorvane/expression/expression.h"
#include "quorvane/json/short_bytes.h"
#include "quorvane/json/value.h"
#include "quorvane/pattern/pattern.h"

namespace quorvane::expr {

inline constexpr std::string_view kTooDeep = "expression nested more than 128 deep";
inline constexpr std::string_view kNotExpression =
    "not an expression: expected a literal, {var}, {op, args} or {fn, args}";

struct Node;

// Compiles an expression whose root sits at the given level (1 for a root);
// params as for Expr::compile. Charged: as Expr::compileCharged.
Node compileNode(const Value& e, int level, const Value* params = nullptr, bool charged = false);

[[noreturn, gnu::cold]] void failTooDeep();

// ---- Evaluation ----

// The evaluation of one node at a depth: the depth test comes first, for
// every kind of node.
inline Value evalNode(const Node& n, const Scope& scope, int depth);
// The condition of a node at a depth (condition(evalNode(...))): the depth
// test, then the node's condition handler, or the condition of its value.
inline bool evalTest(const Node& n, const Scope& scope, int depth);
// An argument where its value is: literals and variables in place (most
// arguments are, and the indirect call would cost more than they do),
// anything else through its handler into `slot`. The pointer is valid while
// the node, the scope's values and `slot` are.
[[gnu::always_inline]] inline const Value* argRef(const Node& c, const Scope& scope, int depth, Value& slot);

// ---- Cost (see kStepBudget) ----

// The steps left of the open budget on this thread; without one, more than
// any evaluation takes.
inline thread_local int64_t stepsLeft = INT64_MAX;

[[noreturn, gnu::cold]] void failBudget();
[[noreturn, gnu::cold]] void failTooLarge();

// One step.
[[gnu::always_inline]] inline void step() {
  if (--stepsLeft < 0) [[unlikely]]
    failBudget();
}
// n steps more (n is at most a value's size).
inline void addSteps(size_t n) {
  stepsLeft -= static_cast<int64_t>(n);
  if (stepsLeft < 0) [[unlikely]]
    failBudget();
}
// The arguments of one node past the first kFreeArgs cost a step each as
// they are evaluated (a literal or a variable costs none of its own), so
// that a node of thousands of arguments costs what it does. Nodes of a few
// arguments, the usual ones, cost their one step: the compiler gives the
// others handlers of their own.
inline constexpr size_t kFreeArgs = 8;
// The steps of work over that many bytes of text: one for every 32. So the
// texts built in one evaluation never add up to more than 320 MB.
inline size_t textCost(size_t bytes) { return bytes >> 5; }
inline void textSteps(size_t bytes) {
  if (bytes >= 32) addSteps(textCost(bytes));
}
// The steps of a search that can visit `work` instructions of a pattern's
// program (Pattern::searchWork): one for every 16. A visit costs up to some
// 30 ns where RE2 builds a new state at nearly every byte, so the searches
// of one budget end within a few seconds; a search of a short text with an
// ordinary pattern costs a few steps to a few dozen.
inline void matchSteps(size_t work) { addSteps(work >> 4); }
// The charge for compiling a pattern (compilePattern's `charge`): matchSteps
// the first time the evaluation meets the pattern's text, and none again
// within it (the budgets open on the thread, nested or not, count one
// evaluation) until it has met as many other texts as the process's cache
// keeps, which may by then have dropped this one: then it is charged
// anew, as the process may compile it anew. So a pattern that a collection
// applies to every element is charged once, what an evaluation is charged
// depends on it alone, not on the patterns the process has compiled before,
// and no evaluation compiles a text again without paying for it. Without
// an open budget, none, and nothing is kept.
Pattern::ChargeWork compileCharge(std::string_view pattern);
// Fails when a built string or list would hold more than kMaxValueBytes.
inline void checkSize(size_t bytes) {
  if (bytes > kMaxValueBytes) [[unlikely]]
    failTooLarge();
}

// The size of a value as kMaxValueBytes counts it (16 bytes for each value,
// plus the bytes of each text and key), added to `sum`; the count stops
// soon after it passes kMaxValueBytes. Going through a list or object costs
// a step per value in it and textSteps of its texts, so measuring costs
// what it measures.
size_t measureDeep(const Value& v, size_t sum);
inline size_t measure(const Value& v, size_t sum = 0) {
  switch (v.kind()) {
    case Kind::String: return sum + sizeof(Value) + v.asString().size();
    case Kind::List:
    case Kind::Object: return measureDeep(v, sum);
    default: return sum + sizeof(Value);
  }
}

// ---- Short texts and member names ----

// Short texts are compared by their ShortBytes words (json/short_bytes.h):
// sameBytes for two texts, a segment's kept words for a member key.
using ::quorvane::sameBytes;

// A position remembered across evaluations. Relaxed atomic loads and stores
// cost what plain ones do, and keep evaluations from several threads free of
// data races.
class Hint {
 public:
  Hint() = default;
  Hint(const Hint& o) : v_(o.get()) {}
  Hint& operator=(const Hint& o) {
    set(o.get());
    return *this;
  }
  uint32_t get() const { return v_.load(std::memory_order_relaxed); }
  void set(uint32_t v) const { v_.store(v, std::memory_order_relaxed); }

 private:
  mutable std::atomic<uint32_t> v_{0};
};

// One segment of a variable path after the root.
struct Segment {
  explicit Segment(std::string n = std::string());

  std::string name;
  int64_t index = -1;  // the list index when the segment is digits fitting int64, else -1
  // Where the member was found last time, as a byte offset into the members:
  // objects of one request shape hold their members at the same positions,
  // so the next lookup checks there first. Always verified, so a stale hint
  // only costs the normal search.
  Hint hint;
  // The name's ShortBytes words when it has at most 16 bytes: a member key is
  // compared with them, only its own bytes loaded.
  ShortBytes words;

  // Whether the key is this name.
  bool is(const std::string& key) const {
    size_t n = name.size();
    if (key.size() != n) return false;
    if (n > 16) return std::memcmp(key.data(), name.data(), n) == 0;
    return ShortBytes::of(key.data(), n) == words;
  }
};

// The member of the object named by the segment, or null.
inline const Value* memberOf(const Object& o, const Segment& s);

}  // namespace quorvane::expr

#include "quorvane/expression/node_repr.h"
