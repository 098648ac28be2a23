// The handlers of variables, function calls and failures, and the parts of
// the evaluation that operators share.
#include <vector>

#include "quorvane/expression/node.h"
#include "quorvane/json/json.h"
#include "quorvane/values/values.h"

namespace quorvane {

void fail(std::string message) { throw EvalError(std::move(message)); }

namespace {

// rootByName casts an index of this table to Root, so the names must stand in the order of the
// enumerators: "item" at index 5 becomes Root::kItem.
constexpr std::string_view kRootNames[kRootCount] = {"data", "original", "actor", "ctx", "params",
                                                     "item", "value",    "field", "arg"};

}  // namespace

std::optional<Root> rootByName(std::string_view name) {
  for (size_t i = 0; i < kRootCount; ++i)
    if (kRootNames[i] == name) return static_cast<Root>(i);
  return std::nullopt;
}

namespace expr {
namespace {

// Two depths run here: depth counts levels of the expression tree, scope.depth the user-function
// calls now open. The step is spent before the name is looked up, so a call to an unknown function
// costs one too.
Value callFunction(const Node& n, const Scope& scope, int depth) {
  step();
  const Function* f = scope.functions ? scope.functions->find(n.text) : nullptr;
  if (!f) fail("unknown function " + n.text);
  if (n.args.size() != f->params.size())
    fail("function " + n.text + " takes " + std::to_string(f->params.size()) + " argument(s), got " +
         std::to_string(n.args.size()));
  // With the limit at 32, a call from a scope of depth 31 still runs and one from depth 32 fails,
  // before its arguments are evaluated.
  if (scope.depth + 1 > kMaxCallDepth) fail("function calls nested too deeply");
  Object arg = Object::New();
  // Arguments are evaluated in the caller's scope, in order and before the body, so one that fails
  // ends the call even if the body never reads it.
  for (size_t i = 0; i < n.args.size(); ++i) arg.Set(f->params[i], evalNode(n.args[i], scope, depth + 1));
  Scope callee;
  callee.vars = scope.vars;
  // The body shares the caller's other roots but not its element or field bindings; what it needs
  // of those must come in through arg.
  callee[Root::kItem] = Value();
  callee[Root::kValue] = Value();
  callee[Root::kField] = Value();
  callee[Root::kArg] = Value(arg);
  callee.functions = scope.functions;
  callee.operators = scope.operators;
  callee.depth = scope.depth + 1;
  // The body goes on from the caller's tree depth instead of starting again at 1, so nesting
  // through calls counts towards the same limit.
  return evalNode(f->body, callee, depth + 1);
}

}  // namespace

Segment::Segment(std::string n) : name(std::move(n)) {
  if (name.size() <= 16) words = ShortBytes::of(name.data(), name.size());
}

const Value* searchMember(const Object& o, const Segment& s) {
  const Members& ms = o.members();
  if (ms.size() < detail::kIndexFrom) return scanMembers(ms, s);
  const Value* m = o.find(s.name);
  if (m) {
    // The hint is the byte distance from the first member's value to the one found, not an index.
    // A miss leaves the earlier hint as it was.
    s.hint.set(static_cast<uint32_t>(reinterpret_cast<const char*>(m) - reinterpret_cast<const char*>(&ms[0].value)));
  }
  return m;
}

const Value* searchMember(const Value& v, const Segment& s) {
  const Members& ms = v.objectMembers();
  if (ms.size() < detail::kIndexFrom) return scanMembers(ms, s);
  return searchMember(v.asObject(), s);  // the members are held by v
}

void failTooDeep() { fail(std::string(kTooDeep)); }

Value runLiteral(const Node& n, const Scope&, int) { return n.value; }

Value runVar(const Node& n, const Scope& scope, int) { return lookupVar(n, scope); }
bool testVar(const Node& n, const Scope& scope, int) { return condition(*lookupRef(n, scope)); }
Value runCall(const Node& n, const Scope& scope, int depth) { return callFunction(n, scope, depth); }
Value runWideCall(const Node& n, const Scope& scope, int depth) {
  // The subtraction is unsigned, so this handler needs a node with at least kFreeArgs arguments;
  // with fewer it would wrap to a huge charge.
  addSteps(n.args.size() - kFreeArgs);
  return callFunction(n, scope, depth);
}
Value runFail(const Node& n, const Scope&, int) { fail(n.text); }

Decimal Args::num(size_t i) const {
  if (nodes[i].kind == NodeKind::kNumber) return nodes[i].dec;
  return quorvane::num(*p[i]);
}

int64_t Args::index(size_t i, std::string_view role) const {
  const Node& n = nodes[i];
  if (n.kind != NodeKind::kNumber) return quorvane::index(*p[i], role);
  // A literal of digits alone (or a zero) is its value, saturating as toInt does.
  if (n.hasShort && n.shortNum.exp == 0 && (!n.shortNum.neg || n.shortNum.coef == 0))
    return n.shortNum.coef > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(n.shortNum.coef);
  // Reached by literals such as -3, where neg is set and coef is not zero, or those with a
  // non-zero exponent.
  return indexOf(n.dec, role);
}

void failOverflow(std::string_view op) { fail(std::string(op) + " overflowed"); }

}  // namespace expr

Value evalExpr(const Expr& e, const Scope& scope) { return expr::evalNode(e.root(), scope, 1); }

// The path is compiled afresh as a var node on each call, so it follows the same rules as a
// variable in an expression.
Value lookup(std::string_view path, const Scope& scope) {
  Object o = Object::New();
  o.Set("var", Value::String(path));
  return expr::evalNode(expr::compileNode(Value(o), 1), scope, 1);
}

}  // namespace quorvane
