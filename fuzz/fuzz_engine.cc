// One engine protocol line against an engine that has a ruleset loaded:
// every line gets exactly one answer, a valid JSON object on one line with
// `ok`, and the engine keeps serving.
//
// The line runs under a budget of kFuzzSteps steps, opened here around the
// engine's own per-request budget (which then shares it): a line that spends
// it is answered with the budget error a hundred times sooner than under the
// engine's budget, so the fuzzer explores instead of waiting on such lines,
// and the program itself keeps its budget.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quorvane/engine/engine.h"
#include "quorvane/expression/expression.h"
#include "quorvane/expression/host.h"
#include "quorvane/json/json.h"

using namespace quorvane;

static constexpr int64_t kFuzzSteps = 100000;

static void check(bool ok) {
  if (!ok) std::abort();
}

static Engine& engine() {
  static Engine* e = [] {
    auto* en = new Engine("1.0.0-alpha.5", ConformanceOperators());
    const char* load =
        R"({"command":"compile","document":{"quorvane":"1.0.0","kind":"RuleSet",)"
        R"("metadata":{"id":"fz.orders","version":"1.0.0","title":"t"},)"
        R"("scope":[{"level":"org","id":"fz"}],"entities":{"Order":{"schema":{"$ref":"o.json#/Order"}}},"params":{"max":{"type":"number","default":10}},)"
        R"("rules":[{"id":"r.qty","kind":"validation","target":{"entity":"Order"},)"
        R"("operations":["create"],"assert":{"op":"lte","args":[{"var":"data.qty"},)"
        R"({"var":"params.max"}]},"severity":"error","finding":{"code":"FZ-1","message":"m","args":{"max":{"var":"params.max"}}}},)"
        R"({"id":"r.total","kind":"compute","target":{"entity":"Order"},"operations":["create"],)"
        R"("assign":[{"field":"/total","value":{"op":"mul","args":[{"var":"data.qty"},2.5]}}]}],)"
        R"("messages":{"en":{"m":"at most {max}"}}}})";
    std::string bundle = en->HandleLine(load);
    StatusOr<Value> v = ParseJSON(bundle);
    if (!v.ok() || !v->asObject().get("ok").asBool()) {
      std::fprintf(stderr, "setup: %s\n", bundle.c_str());
      std::abort();
    }
    std::string line;
    appendString(line, "");  // warm the writer
    line = R"({"command":"load","bundle":)";
    appendValue(line, v->asObject().get("result"), "", 0);
    line += "}";
    check(ParseJSON(en->HandleLine(line))->asObject().get("ok").asBool());
    return en;
  }();
  return *e;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Engine& e = engine();
  std::string answer;
  {
    EvalBudget budget(kFuzzSteps);
    answer = e.HandleLine(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  check(answer.find('\n') == std::string::npos);
  StatusOr<Value> v = ParseJSON(answer);
  check(v.ok() && v->isObject() && v->asObject().get("ok").isBool());
  // The loaded ruleset still answers.
  std::string probe = e.HandleLine(
      R"({"command":"evaluate","ruleset":"fz.orders","request":{"entity":"Order","operation":"create","data":{"qty":3}}})");
  StatusOr<Value> pv = ParseJSON(probe);
  check(pv.ok() && pv->asObject().get("ok").asBool());
  return 0;
}
