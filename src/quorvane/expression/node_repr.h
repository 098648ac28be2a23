// The representation of compiled expressions: the node, the operator table
// entries, the argument view handed to operators, the handler templates,
// and the inline bodies of node.h's evaluation and member lookups. Included
// by node.h (include that instead); the operators reach it through ops.h.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/decimal/decimal.h"
#include "quorvane/expression/node.h"
#include "quorvane/expression/shortvalue.h"
#include "quorvane/json/value.h"
#include "quorvane/pattern/pattern.h"

namespace quorvane::expr {

enum class NodeKind : uint8_t { kLiteral, kNumber, kVar, kCall, kOp, kFail };

struct OpInfo;
struct Node;

// The argument values of an eager operator with the nodes that gave them, so
// that number literals hand over their pre-parsed decimals. The values are
// where the arguments found them (a literal in its node, a variable in the
// scope's values, anything else in the caller's buffer): nothing changes a
// value while an operator runs, so no argument is copied to be handed over.
struct Args {
  const Value* const* p;
  const Node* nodes;
  size_t n;

  const Value& operator[](size_t i) const { return *p[i]; }
  Decimal num(size_t i) const;
  // The argument in short form when it is an ordinary number (see shortnum.h).
  bool shortNum(size_t i, ShortNum& out) const;
  bool boolean(size_t i) const;
  std::string_view text(size_t i) const { return quorvane::text(*p[i]); }
  int64_t index(size_t i, std::string_view role) const;
};

// An operator applied to its evaluated arguments.
using EagerFn = Value (*)(const Node& node, const Args& args, const Scope& scope);
// The same for an operator whose value is a boolean, given as a bool.
using BoolFn = bool (*)(const Node& node, const Args& args, const Scope& scope);
// A node's condition (condition of its value) after the depth test, without
// making the value: boolean operators and variables have one.
using TestHandler = bool (*)(const Node& node, const Scope& scope, int depth);
// An operator that evaluates its argument expressions itself (at argDepth).
using LazyFn = Value (*)(const Node& node, const Scope& scope, int argDepth);
// The evaluation of one node after the depth test: each node carries the
// handler of its kind (for operators: of the operator and argument count).
using Handler = Value (*)(const Node& node, const Scope& scope, int depth);

enum class Arity : uint8_t { kExact, kRange, kAtLeast, kAny };

// The handler index of a node of that many arguments: 0 to 3, then 4 for
// more, and 5 for more than kFreeArgs (whose handlers charge the steps of
// the arguments past them).
inline size_t handlerIndex(size_t args) { return args > kFreeArgs ? 5 : args < 4 ? args : 4; }

struct OpInfo {
  std::string_view name;
  Arity arity;
  int lo, hi;
  Handler run[6];       // by handlerIndex of the argument count
  TestHandler test[6];  // the same for the condition, or none
  // The same for 0 to 3 arguments that are all literals or variables.
  Handler runSimple[4];
  TestHandler testSimple[4];
};

// Every built-in operator, one row each, in the table's order.
std::span<const OpInfo> builtinOperators();
// The built-in operator of that name, or null.
const OpInfo* findOperator(std::string_view name);
// The pseudo-operators for host custom operators and unknown names.
const OpInfo& customOperator();
const OpInfo& unknownOperator();

Value runLiteral(const Node& n, const Scope& scope, int depth);

// A node's number without its value, after the depth test: true with the
// number in `out` when it has a wide form, else false with the node's value
// in `v`. The arithmetic operators (add, sub, mul) have one: a caller that
// goes on computing (sum, round) takes their result without building its
// value and reading it back, with the same steps, checks and errors as the
// node's handler.
using WideHandler = bool (*)(const Node& node, const Scope& scope, int depth, WideNum& out, Value& v);

struct Node {
  Handler run = runLiteral;
  TestHandler test = nullptr;  // none: the condition of run's value
  WideHandler wide = nullptr;  // none: the node has no wide handler
  NodeKind kind = NodeKind::kLiteral;
  int8_t root = -1;   // kVar: the Root, or -1 for a name that is no root
  Value value;        // kLiteral, kNumber
  Decimal dec;        // kNumber: the literal's decimal
  ShortNum shortNum;  // kNumber with hasShort: the same value in short form
  bool hasShort = false;
  std::string text;           // kCall, kOp: the name; kFail: the message
  std::vector<Segment> path;  // kVar
  std::vector<Node> args;     // kCall, kOp
  // matches with a string literal pattern: compiled once, its error kept.
  std::shared_ptr<const StatusOr<PatternPtr>> pattern;
};

// A user function: valid when its definition has a params list and a body.
struct Function {
  bool valid = false;
  std::vector<std::string> params;
  Node body;
};

// boolean(), with the usual case in line.
inline bool condition(const Value& v) {
  if (v.isBool()) [[likely]]
    return v.asBool();
  return quorvane::boolean(v);
}

inline bool Args::boolean(size_t i) const { return condition(*p[i]); }

inline bool Args::shortNum(size_t i, ShortNum& out) const {
  if (nodes[i].kind == NodeKind::kNumber) {
    if (!nodes[i].hasShort) return false;
    out = nodes[i].shortNum;
    return true;
  }
  return shortOf(*p[i], out);
}

// Booleans without a call into the value package.
inline Value boolValue(bool b) {
  static const Value kFalse = Value::Bool(false), kTrue = Value::Bool(true);
  return b ? kTrue : kFalse;
}

inline Value evalNode(const Node& n, const Scope& scope, int depth) {
  if (depth > kMaxExpressionDepth) [[unlikely]]
    failTooDeep();
  return n.run(n, scope, depth);
}

// The null value that a missing variable reads as.
inline const Value kNullValue;

// The member named by the segment, found by a search of the object, with
// its position kept as the segment's hint; null when the object lacks it.
// Out of line: lookupRef reaches it only when the hint misses.
[[gnu::noinline]] const Value* searchMember(const Object& o, const Segment& s);
[[gnu::noinline]] const Value* searchMember(const Value& v, const Segment& s);

// The member named by the segment when it is where the hint says, else null.
[[gnu::always_inline]] inline const Value* hintedMember(const Members& ms, const Segment& s) {
  size_t at = s.hint.get();
  if (at < ms.size() * sizeof(Member)) {
    const Member& m = *reinterpret_cast<const Member*>(reinterpret_cast<const char*>(ms.data()) + at);
    if (s.is(m.key)) return &m.value;
  }
  return nullptr;
}

// The member named by the segment among the members of an object below
// kIndexFrom members, found by a scan, with its position kept as the
// segment's hint; null when missing.
inline const Value* scanMembers(const Members& ms, const Segment& s) {
  for (const Member& m : ms) {
    if (s.is(m.key)) {
      s.hint.set(static_cast<uint32_t>(reinterpret_cast<const char*>(&m) - reinterpret_cast<const char*>(ms.data())));
      return &m.value;
    }
  }
  return nullptr;
}

inline const Value* memberOf(const Object& o, const Segment& s) {
  const Members& ms = o.members();
  if (const Value* m = hintedMember(ms, s)) return m;
  if (ms.size() < detail::kIndexFrom) return scanMembers(ms, s);
  return searchMember(o, s);
}

// The variable node's value where the scope holds it (kNullValue when the
// path finds nothing): the walk from the root's binding follows pointers, so
// nothing is copied.
[[gnu::always_inline]] inline const Value* walkPath(const Value* cur, const std::vector<Segment>& path) {
  for (const Segment& s : path) {
    switch (cur->kind()) {
      case Kind::List: {
        const Items& items = cur->listItems();
        if (static_cast<uint64_t>(s.index) >= items.size()) return &kNullValue;  // -1 too
        cur = &items[static_cast<size_t>(s.index)];
        break;
      }
      case Kind::Object: {
        const Members& ms = cur->objectMembers();
        if (const Value* m = hintedMember(ms, s)) {
          cur = m;
          break;
        }
        cur = searchMember(*cur, s);
        if (!cur) return &kNullValue;
        break;
      }
      default: return &kNullValue;
    }
  }
  return cur;
}

inline const Value* lookupRef(const Node& n, const Scope& scope) {
  if (n.root < 0) return &kNullValue;
  return walkPath(&scope.vars[static_cast<size_t>(n.root)], n.path);
}

inline Value lookupVar(const Node& n, const Scope& scope) { return *lookupRef(n, scope); }

[[gnu::always_inline]] inline const Value* argRef(const Node& c, const Scope& scope, int depth, Value& slot) {
  if (depth > kMaxExpressionDepth) [[unlikely]]
    failTooDeep();
  switch (c.kind) {
    case NodeKind::kLiteral:
    case NodeKind::kNumber: return &c.value;
    case NodeKind::kVar: return lookupRef(c, scope);
    default: slot = c.run(c, scope, depth); return &slot;
  }
}

// Handlers of operator nodes: eager operators get their arguments evaluated
// left to right at the argument depth, then F of them (R: Value for an
// operator's value, bool for a boolean operator's condition).
template <class R, R (*F)(const Node&, const Args&, const Scope&), size_t N>
R withArgs(const Node& n, const Scope& scope, int depth) {
  step();
  Value buf[N > 0 ? N : 1];
  const Value* p[N > 0 ? N : 1];
  for (size_t i = 0; i < N; ++i) p[i] = argRef(n.args[i], scope, depth + 1, buf[i]);
  return F(n, Args{p, n.args.data(), N}, scope);
}

// withArgs for arguments that are all literals or variables: each is where
// it is, found without a handler, so there is nothing to keep them in.
template <class R, R (*F)(const Node&, const Args&, const Scope&), size_t N>
R withSimpleArgs(const Node& n, const Scope& scope, int depth) {
  step();
  const Value* p[N > 0 ? N : 1];
  if constexpr (N > 0) {
    if (depth + 1 > kMaxExpressionDepth) [[unlikely]]
      failTooDeep();
    for (size_t i = 0; i < N; ++i) {
      const Node& c = n.args[i];
      p[i] = c.kind == NodeKind::kVar ? lookupRef(c, scope) : &c.value;
    }
  }
  return F(n, Args{p, n.args.data(), N}, scope);
}

template <class R, R (*F)(const Node&, const Args&, const Scope&)>
R withManyArgs(const Node& n, const Scope& scope, int depth) {
  step();
  size_t count = n.args.size();
  std::vector<Value> vals(count);
  std::vector<const Value*> p(count);
  for (size_t i = 0; i < count; ++i) p[i] = argRef(n.args[i], scope, depth + 1, vals[i]);
  return F(n, Args{p.data(), n.args.data(), count}, scope);
}

// withManyArgs for more than kFreeArgs arguments: each past them a step.
template <class R, R (*F)(const Node&, const Args&, const Scope&)>
R withWideArgs(const Node& n, const Scope& scope, int depth) {
  addSteps(n.args.size() - kFreeArgs);
  return withManyArgs<R, F>(n, scope, depth);
}

template <LazyFn F>
Value runLazy(const Node& n, const Scope& scope, int depth) {
  step();
  return F(n, scope, depth + 1);
}

inline bool evalTest(const Node& n, const Scope& scope, int depth) {
  if (depth > kMaxExpressionDepth) [[unlikely]]
    failTooDeep();
  if (n.test) return n.test(n, scope, depth);
  return condition(n.run(n, scope, depth));
}

// The value handler of a boolean operator (its condition handler is
// withArgs<bool, F, N>).
template <BoolFn F>
Value valueOf(const Node& n, const Args& a, const Scope& scope) {
  return boolValue(F(n, a, scope));
}

// A lazy boolean operator: given its node, the scope and its arguments' depth.
using LazyTest = bool (*)(const Node& node, const Scope& scope, int argDepth);

template <LazyTest F>
bool testLazy(const Node& n, const Scope& scope, int depth) {
  step();
  return F(n, scope, depth + 1);
}

template <LazyTest F>
Value lazyValueOf(const Node& n, const Scope& scope, int argDepth) {
  return boolValue(F(n, scope, argDepth));
}

// The condition of a variable, read in place.
bool testVar(const Node& n, const Scope& scope, int depth);

Value runVar(const Node& n, const Scope& scope, int depth);
Value runCall(const Node& n, const Scope& scope, int depth);
// runCall of more than kFreeArgs arguments.
Value runWideCall(const Node& n, const Scope& scope, int depth);
Value runFail(const Node& n, const Scope& scope, int depth);

// callCustom: plain and hostValue of every argument, the host function under
// a catch of std::exception, normalizing of its result.
Value callCustom(const std::string& name, const Args& args, const Scope& scope);

// index() of a decimal already taken with num.
int64_t indexOf(const Decimal& d, std::string_view role);

// Messages shared by the operators.
[[noreturn]] void failOverflow(std::string_view op);

}  // namespace quorvane::expr
