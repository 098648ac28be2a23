// The expression interpreter.
//
// Rules state their conditions and values as JSON expressions of four forms:
// a literal (null, boolean, number, string), a variable {"var": "a.b.0"}, a
// call of a manifest function {"fn": name, "args": [...]} and an operator
// {"op": name, "args": [...]} (built-in, or a host custom operator for a name
// that begins with "x-"). Evaluation is a pure function of the expression,
// the scope of variables, the manifest's functions and the host's operators.
//
// Expressions are compiled once (Expr::compile) into a node tree and
// evaluated many times; the compiled form behaves exactly like walking the
// JSON form: a malformed sub-expression, a wrong argument count or a bad
// literal pattern is an error only when evaluation reaches it, and depth
// limits count the same levels.
//
// Typical use by an evaluation phase:
//
//   Expr cond = Expr::compile(rule.get("when"));          // once per manifest
//   Functions fns(manifest.obj("functions"));              // once per manifest
//   Scope scope;                                           // per request
//   scope[Root::kData] = data; ...  scope.functions = &fns; scope.operators = ops;
//   Value v;
//   if (std::optional<EvalError> e = tryEval([&] { v = evalExpr(cond, scope); })) ...
//   bool b = boolean(v);  // or plain(v), render(plain(v)), each inside tryEval
//
// Errors: every failure inside an evaluation is an EvalError raised by fail()
// and caught only by tryEval(). EvalError is not a std::exception, so no
// other catch handler takes it, and tryEval lets every other exception pass.
//
// Threading: a compiled expression may be evaluated from several threads at
// once, each evaluation with its own Scope (the expression's only changing
// state, lookup position hints, is atomic). A
// Functions table compiles bodies on first use: use one table from one
// thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "quorvane/base/status.h"
#include "quorvane/base/text.h"
#include "quorvane/decimal/decimal.h"
#include "quorvane/expression/host.h"
#include "quorvane/json/value.h"

namespace quorvane {

// ---- Errors ----

// An evaluation error: its text is its message alone.
class EvalError {
 public:
  explicit EvalError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Raises an EvalError with the message.
[[noreturn]] void fail(std::string message);

// Runs the action; returns the EvalError it raised, or nothing when it
// completed. Any other exception passes on.
template <class F>
std::optional<EvalError> tryEval(F&& action) {
  try {
    std::forward<F>(action)();
  } catch (EvalError& e) {
    return std::move(e);
  }
  return std::nullopt;
}

// ---- Limits ----

inline constexpr int kMaxExpressionDepth = 128;
inline constexpr int kMaxCallDepth = 32;
inline constexpr size_t kMaxMatchSubject = 10000;  // code points

// The cost limits of one evaluation. A step is one operator application,
// one user-function call or one element a collection operator evaluates;
// work that grows with the data counts one step more for every element of a
// list and every 32 bytes of text an operator builds, compares or searches,
// and one more for every argument of a node past its eighth, so that no
// application costs much more than a step. A search of `matches` counts
// one more for every 16 instructions RE2 may visit, or for every 16 tests
// of code points against the places of the walk over code points, and
// compiling a pattern (one from a variable, the literals of a standalone
// expression and of the functions it calls) 4 for every byte of its text,
// more for counted repetitions and choices, and 8 for every instruction of
// its program (compilePattern), once per evaluation for each pattern text
// (compileCharge): a manifest's own patterns are compiled with the manifest
// and charge nothing. A host custom operator's call costs the same for the
// values it is handed and the value it returns. No string or list an
// operator builds or a host operator returns may exceed kMaxValueBytes (the
// bytes of its texts and 16 for each value it holds, a list held twice
// counting twice).
inline constexpr int64_t kStepBudget = 10000000;
inline constexpr size_t kMaxValueBytes = size_t{64} << 20;
inline constexpr std::string_view kBudgetExceeded = "evaluation exceeded its budget of 10000000 steps";
inline constexpr std::string_view kValueTooLarge = "value larger than 64 MiB";

// A step budget on this thread, open from construction to destruction: past
// its steps every further step raises the EvalError "evaluation exceeded its
// budget of <steps> steps" (kBudgetExceeded for kStepBudget), so all later
// rules of the evaluation fail too. Without an open budget steps are not
// limited. The evaluation driver opens one per request, evaluateExpression
// one per expression, RunTests one for all the tests of a document.
//
// Budgets nest by sharing: an inner budget has at most what is left of the
// outer one, and what it spends is spent from the outer one when it closes.
// So the requests of a document's golden tests draw on the document's one
// budget, an evaluation that a host operator starts draws on the budget of
// the evaluation that called it, and a caller (a fuzz target) may open a
// smaller budget around whole requests.
class EvalBudget {
 public:
  explicit EvalBudget(int64_t steps = kStepBudget);
  ~EvalBudget();
  EvalBudget(const EvalBudget&) = delete;
  EvalBudget& operator=(const EvalBudget&) = delete;

  // Whether the steps are spent: a step has failed, and every further one
  // fails until the budget closes.
  bool spent() const;
  // The message of that EvalError, naming the steps of the budget that binds.
  std::string error() const;

 private:
  int64_t saved_;      // the steps left outside when it opened
  int64_t start_;      // the steps left inside when it opened
  int64_t savedSize_;  // the size the outside's message names
};

// Spends n steps of the open budget, raising its EvalError past it: the
// charge for work that a caller of the evaluator does per request (see
// RunTests).
void spendSteps(size_t n);

// ---- Variables ----

// The nine variable roots; only these names are ever read from a scope.
enum class Root : uint8_t { kData, kOriginal, kActor, kCtx, kParams, kItem, kValue, kField, kArg };
inline constexpr size_t kRootCount = 9;

// The root of a name ("data", "item", ...), or nothing for any other name.
std::optional<Root> rootByName(std::string_view name);

class Functions;

// The evaluation context: the bound roots (null when unbound), the
// manifest's functions, the host's operators and the number of user-function
// calls currently open. Values are shared, never copied deeply.
//
// A scope serves one evaluation at a time. The collection operators bind
// `item` to each element in the scope they are given, in its one slot rather
// than in a copy of all the roots, and put the earlier binding back before
// they return or fail; so the slot is mutable, and a caller sees its scope
// unchanged after every evaluation.
struct Scope {
  mutable std::array<Value, kRootCount> vars;
  const Functions* functions = nullptr;  // none: no function is known
  const Operators* operators = nullptr;  // none: no custom operator is known
  int depth = 0;

  Value& operator[](Root r) { return vars[static_cast<size_t>(r)]; }
  const Value& operator[](Root r) const { return vars[static_cast<size_t>(r)]; }
};

// A root bound in a scope in place for a while (a collection's `item`, a
// rule's `value` and `field`): binding costs one value's reference, not a
// copy of every root, and the earlier binding comes back when it ends,
// however it ends. A scope serves one evaluation at a time, so nothing else
// reads the slot meanwhile, and a binding opened inside (a collection over
// an element's own lists) gives the slot back as it found it.
class RootBinding {
 public:
  RootBinding(const Scope& scope, Root root) : slot_(scope.vars[static_cast<size_t>(root)]), saved_(std::move(slot_)) {}
  ~RootBinding() { slot_ = std::move(saved_); }
  RootBinding(const RootBinding&) = delete;
  RootBinding& operator=(const RootBinding&) = delete;

  void bind(const Value& v) { slot_ = v; }
  void bind(Value&& v) { slot_ = std::move(v); }

 private:
  Value& slot_;
  Value saved_;
};

// The value at a dotted path ("data.items.0.price"): null when the first
// segment is no root or anything along the path is missing. List segments
// are ASCII digits (leading zeros allowed) below the list's length.
Value lookup(std::string_view path, const Scope& scope);

// ---- Compiled expressions ----

namespace expr {
struct Node;
struct Function;
}  // namespace expr

// A compiled expression; cheap to copy (the node tree is shared and never
// changed). A default Expr is the literal null.
class Expr {
 public:
  Expr();
  // params: when given, the value that every evaluation of the expression
  // binds to the params root; its variables then read it once, here.
  static Expr compile(const Value& expression, const Value* params = nullptr);
  // compile within an evaluation, which pays for it: compiling each pattern
  // is charged to the open budget as it is done (chargeCompile), so that an
  // expression of many patterns stops compiling at the budget's error.
  // Raises EvalError.
  static Expr compileCharged(const Value& expression);
  const expr::Node& root() const { return *root_; }

 private:
  explicit Expr(std::shared_ptr<const expr::Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const expr::Node> root_;
};

// The manifest's user functions (name -> {"params": [...], "body": expr}),
// each body compiled on its first call and kept. An absent object knows no
// function. The object must not change while the table is in use.
class Functions {
 public:
  // charged: the table belongs to one evaluation (a standalone
  // expression's), which pays for compiling the patterns of the bodies it
  // calls (chargeCompile). A manifest's table is compiled once for all its
  // evaluations, as its rules are, and charges nothing: what one request
  // is charged must not depend on the requests before it.
  explicit Functions(Object definitions = Object(), bool charged = false);
  ~Functions();
  Functions(const Functions&) = delete;
  Functions& operator=(const Functions&) = delete;

  const Object& definitions() const { return defs_; }
  // The compiled function of that name, or null when there is none or its
  // definition lacks a params list or a body ("unknown function %s").
  const expr::Function* find(std::string_view name) const;

 private:
  Object defs_;
  bool charged_;
  mutable std::unordered_map<std::string, std::unique_ptr<expr::Function>, TextHash, std::equal_to<>> compiled_;
};

// Evaluates a compiled expression from its root (depth 1). Raises EvalError.
Value evalExpr(const Expr& e, const Scope& scope);

// ---- Coercions (raise EvalError; none converts between kinds) ----

// A number text's exact decimal or a decimal itself; "number expected, got %s".
Decimal num(const Value& v);
// "boolean expected, got %s".
bool boolean(const Value& v);
// The string's bytes (valid while v lives); "string expected, got %s".
std::string_view text(const Value& v);
std::string_view text(const Value&& v) = delete;
// A non-negative whole number, saturating at INT64_MAX; num's message for a
// non-number, else "<role> must be a non-negative whole number".
int64_t index(const Value& v, std::string_view role);

// ---- Exits and small operations ----

// A value as it leaves the interpreter as data: new lists and objects, every
// number a number text rounded to kDoubleDigits (15) significant digits
// (half to even); "number out of range" beyond the range of a double.
Value plain(const Value& v);
// A value as message text: null "", booleans, numbers in plain notation,
// strings themselves, lists joined by ", ", objects as canonical JSON.
// A text growing past kMaxValueBytes raises kValueTooLarge.
std::string render(const Value& v);
// render of the value appended to out (the limit counts the rendered text).
void renderInto(std::string& out, const Value& v);
// "null", "boolean", "number", "string", "list" or "object".
std::string_view typeOf(const Value& v);
// A non-empty text of ASCII digits only.
bool isDigits(std::string_view s);
// Whether lists and objects nest deeper than the limit (64 containers pass
// the limit 64, 65 do not; an empty container counts as a level).
bool tooDeep(const Value& v, int limit);
bool tooDeep(const std::map<std::string, Value>& m, int limit);

// ---- Standalone expressions ----

// The outcome of a standalone expression: the value (after plain), or an
// error. `evalError` tells an evaluation error from a failure to normalize
// the inputs (EvaluateExpression only).
struct ExpressionResult {
  Value value;
  Status error;
  bool evalError = false;
  bool ok() const { return error.ok(); }
};

// The exported entry point: normalizes the expression, then the environment,
// then the functions (the first failure is returned, nothing is evaluated),
// then evaluateExpression.
ExpressionResult EvaluateExpression(const Value& expression, const std::map<std::string, Value>& environment,
                                    const Value& functions, const Operators* operators);
// Inputs already normalized: the environment's members are the variables
// (only roots are read), functions and operators may be absent.
ExpressionResult evaluateExpression(const Value& expression, const Object& environment, const Object& functions,
                                    const Operators* operators);

// Compiled form for callers that evaluate one expression in a scope of their
// own and want plain of the result or the evaluation error. For tests and
// benchmarks (the budget's tables); the program evaluates through
// EvaluateExpression and the rule driver.
ExpressionResult evaluatePlain(const Expr& e, const Scope& scope);

}  // namespace quorvane
