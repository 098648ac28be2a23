// EvaluateExpression of an arbitrary JSON expression against a small fixed
// environment, with the conformance operators: a value or an error, never a
// crash or a hang; a value is in output form (normalizes to itself). The
// expression runs under a budget of kFuzzSteps steps, which the one that
// EvaluateExpression opens shares, so inputs that spend it end soon.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "quorvane/expression/expression.h"
#include "quorvane/json/json.h"
#include "quorvane/values/values.h"

using namespace quorvane;

static constexpr int64_t kFuzzSteps = 100000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::map<std::string, Value> env = [] {
    std::map<std::string, Value> e;
    e["data"] = *ParseJSON(R"({"n":12.5,"s":"héllo","l":[1,2,3],"o":{"a":[{"b":1}]},"d":"2024-02-29T12:00:00Z"})");
    e["params"] = *ParseJSON(R"({"limit":100,"codes":["A","B"]})");
    return e;
  }();
  static const Value functions =
      *ParseJSON(R"({"twice":{"params":["x"],"body":{"op":"mul","args":[{"var":"arg.x"},2]}},)"
                 R"("self":{"params":["x"],"body":{"fn":"self","args":[{"var":"arg.x"}]}}})");
  static const Operators ops = ConformanceOperators();
  StatusOr<Value> expr = ParseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!expr.ok()) return 0;
  EvalBudget budget(kFuzzSteps);
  ExpressionResult r = EvaluateExpression(*expr, env, functions, &ops);
  if (r.ok()) {
    StatusOr<Value> n = normalize(r.value);
    if (!n.ok() || !equal(*n, r.value)) std::abort();
  }
  return 0;
}
