// Standalone expressions: one expression evaluated against an environment
// whose members supply the variables, under its own try.
#include "quorvane/expression/node.h"
#include "quorvane/json/json.h"

namespace quorvane {

namespace {

// The outcome of an action under its own try: the value it set, or its
// evaluation error.
template <class F>
ExpressionResult underTry(F&& action) {
  ExpressionResult out;
  if (std::optional<EvalError> err = tryEval([&] { action(out.value); })) {
    out.value = Value();
    out.error = Status::Plain(err->message());
    out.evalError = true;
  }
  return out;
}

}  // namespace

ExpressionResult evaluatePlain(const Expr& e, const Scope& scope) {
  return underTry([&](Value& v) { v = plain(evalExpr(e, scope)); });
}

ExpressionResult evaluateExpression(const Value& expression, const Object& environment, const Object& functions,
                                    const Operators* operators) {
  EvalBudget budget;
  Scope scope;
  for (const Member& m : environment)
    if (std::optional<Root> r = rootByName(m.key)) scope[*r] = m.value;
  Functions table(functions, true);
  scope.functions = functions.absent() ? nullptr : &table;
  scope.operators = operators;
  // The expression is compiled for this evaluation alone: its patterns are
  // part of its work.
  return underTry([&](Value& v) { v = plain(evalExpr(Expr::compileCharged(expression), scope)); });
}

ExpressionResult EvaluateExpression(const Value& expression, const std::map<std::string, Value>& environment,
                                    const Value& functions, const Operators* operators) {
  ExpressionResult out;
  StatusOr<Value> e = normalize(expression);
  if (!e.ok()) {
    out.error = e.status();
    return out;
  }
  Object env = Object::New();
  for (const auto& [k, v] : environment) env.Set(k, v);  // a map: keys in byte order
  StatusOr<Value> nenv = normalize(Value(env));
  if (!nenv.ok()) {
    out.error = nenv.status();
    return out;
  }
  StatusOr<Value> fns = normalize(functions);
  if (!fns.ok()) {
    out.error = fns.status();
    return out;
  }
  return evaluateExpression(*e, nenv->asObject(), fns->asObject(), operators);
}

}  // namespace quorvane
