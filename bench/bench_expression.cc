// The interpreter's hot path: typical rule expressions, compiled once and
// evaluated against one request scope; the time is per evaluation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quorvane/expression/expression.h"
#include "quorvane/json/json.h"

namespace {

using namespace quorvane;

// Turns benchmark text into a normalized value, the form in which both expressions and request
// data are used below. Text that does not parse aborts the run, since the inputs are constants of
// this file.
Value js(const std::string& text) {
  StatusOr<Value> v = ParseJSON(text);
  if (!v.ok()) {
    std::fprintf(stderr, "bad JSON in benchmark: %s\n", v.status().text().c_str());
    std::abort();
  }
  StatusOr<Value> n = normalize(*v);
  return *n;
}

const char* const kData = R"({
  "amount": 250.75, "currency": "EUR", "blocked": false, "iban": "DE89370400440532013000",
  "price": 19.99, "quantity": 3, "taxRate": 0.19,
  "birthDate": "1990-05-17", "orderedAt": "2024-03-01T10:15:00+01:00",
  "items": [{"price": 1.5}, {"price": 2.25}, {"price": 3}, {"price": 4.75}, {"price": 5},
            {"price": 6.1}, {"price": 7}, {"price": 8.5}, {"price": 9.99}, {"price": 10}]
})";

struct Case {
  const char* name;
  const char* expression;
};

// BM_CompileAnd4 uses entry 0 and BM_PlainResult entry 1, so keep these two in place. With kData
// all four conditions of the first hold, so no false one can end the conjunction early. The second
// gives 19.99 * 3 * 1.19 = 71.3643, rounded to 71.36.
const Case kCases[] = {
    {"and4_comparison",
     R"({"op":"and","args":[
          {"op":"gte","args":[{"var":"data.amount"},10]},
          {"op":"lt","args":[{"var":"data.amount"},1000]},
          {"op":"eq","args":[{"var":"data.currency"},"EUR"]},
          {"op":"not","args":[{"var":"data.blocked"}]}]})"},
    {"money_arithmetic",
     R"({"op":"round","args":[{"op":"mul","args":[
          {"op":"mul","args":[{"var":"data.price"},{"var":"data.quantity"}]},
          {"op":"add","args":[1,{"var":"data.taxRate"}]}]},2]})"},
    {"matches_literal", R"({"op":"matches","args":[{"var":"data.iban"},"^[A-Z]{2}[0-9]{2}[A-Z0-9]{11,30}$"]})"},
    {"days_between", R"({"op":"daysBetween","args":[{"var":"data.birthDate"},{"var":"data.orderedAt"}]})"},
    {"sum_10_items", R"({"op":"sum","args":[{"var":"data.items"},{"var":"item.price"}]})"},
    {"var_lookup", R"({"var":"data.items.3.price"})"},
};

void BM_Expression(benchmark::State& state, const Case& c) {
  Expr e = Expr::compile(js(c.expression));
  Scope scope;
  scope[Root::kData] = js(kData);
  Functions fns;
  // The scope holds only a pointer, so fns has to live as long as the scope is evaluated.
  scope.functions = &fns;
  // One trial run before timing reports an expression that fails as a skipped benchmark, so the
  // loop below can call evalExpr without a handler.
  if (std::optional<EvalError> err = tryEval([&] { evalExpr(e, scope); })) {
    state.SkipWithError(err->message().c_str());
    return;
  }
  for (auto _ : state) {
    Value v = evalExpr(e, scope);
    benchmark::DoNotOptimize(v);
  }
}

// Evaluates the same expression as the money_arithmetic case and passes the result through
// plain(), so the gap between the two figures is the cost of that conversion. No function table is
// set because the expression calls no user function.
void BM_PlainResult(benchmark::State& state) {
  Expr e = Expr::compile(js(kCases[1].expression));
  Scope scope;
  scope[Root::kData] = js(kData);
  for (auto _ : state) {
    Value v = plain(evalExpr(e, scope));
    benchmark::DoNotOptimize(v);
  }
}

void BM_CompileAnd4(benchmark::State& state) {
  // The JSON is parsed once out here, so the loop measures compiling alone.
  Value src = js(kCases[0].expression);
  for (auto _ : state) {
    Expr e = Expr::compile(src);
    benchmark::DoNotOptimize(e);
  }
}

// Registers at run time so that each case gets its own name, such as BM_Expression/var_lookup. The
// return value exists only to initialize kRegistered.
int registerAll() {
  for (const Case& c : kCases)
    benchmark::RegisterBenchmark((std::string("BM_Expression/") + c.name).c_str(), BM_Expression, c);
  benchmark::RegisterBenchmark("BM_PlainResult/money_arithmetic", BM_PlainResult);
  benchmark::RegisterBenchmark("BM_CompileAnd4", BM_CompileAnd4);
  return 0;
}

// Initializing this constant runs the registration before main. kCases holds only pointers to
// literals and is ready by then.
const int kRegistered = registerAll();

}  // namespace
