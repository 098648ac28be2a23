// Each test is compared with its result's JSON form in four steps: decision,
// findings (rule ids as multisets first, then each expected finding against
// some actual one), effects that must be present, and, only when `expect`
// names them, the command names in order.
#include "quorvane/golden/golden.h"

#include <algorithm>
#include <memory>

#include "quorvane/base/text.h"
#include "quorvane/evaluate/evaluate.h"
#include "quorvane/expression/expression.h"
#include "quorvane/json/json.h"
#include "quorvane/values/values.h"

namespace quorvane {

namespace {

// The `rule` texts of a list of findings (a member that is not text, or an
// element that is not an object, gives the empty text), sorted by bytes.
std::vector<std::string> ruleIds(const List& findings) {
  std::vector<std::string> ids;
  ids.reserve(findings.size());
  for (const Value& f : findings) {
    Object o = f.asObject();
    ids.emplace_back(o.str("rule"));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool anyHas(const List& actual, const Value& expected) {
  spendSteps(actual.size());  // the expected values are compared with each
  for (const Value& a : actual) {
    if (subset(expected, a.asObject())) return true;
  }
  return false;
}

// The failed checks of a test, each with its text when `describe` is set and
// as an empty text otherwise: the same checks run either way, so a test
// spends the same steps whether its failures are described or not.
std::vector<std::string> compare(const Object& actual, const Object& expect, bool describe) {
  std::vector<std::string> failures;
  auto fail = [&](auto text) { failures.push_back(describe ? text() : std::string()); };

  const Value& decision = actual.get("decision");
  const Value& wanted = expect.get("decision");
  if (!equal(decision, wanted)) fail([&] { return "decision " + show(decision) + " != " + show(wanted); });

  List findings = actual.list("findings");
  List expectedFindings = expect.list("findings");
  std::vector<std::string> got = ruleIds(findings), want = ruleIds(expectedFindings);
  if (got != want) {
    fail([&] { return "findings " + listText(got) + " != " + listText(want); });
  } else {
    for (const Value& e : expectedFindings) {
      if (!anyHas(findings, e)) fail([&] { return "no finding matches " + show(e); });
    }
  }

  List effects = actual.list("effects");
  for (const Value& e : expect.list("effects")) {
    if (!anyHas(effects, e)) fail([&] { return "missing effect " + show(e); });
  }

  if (const Value* commands = expect.find("commands")) {
    List names = List::New();
    for (const Value& c : actual.list("commands")) names.push_back(c.asObject().get("name"));
    if (!equal(Value(names), *commands)) {
      fail([&] { return "commands " + show(Value(names)) + " != " + show(*commands); });
    }
  }
  return failures;
}

}  // namespace

bool subset(const Value& expected, const Object& actual) {
  if (!expected.isObject()) return true;
  for (const Member& m : expected.asObject()) {
    const Value* a = actual.find(m.key);
    if (!a || !equal(m.value, *a)) return false;
  }
  return true;
}

StatusOr<std::vector<TestOutcome>> RunTests(const RuleSet& ruleset, const Value& tests, const Operators* operators) {
  StatusOr<Value> normalized = normalizeShared(tests);
  if (!normalized.ok()) return normalized.status();
  std::vector<TestOutcome> outcomes;
  if (!normalized->isList()) return outcomes;

  EvalBudget budget;  // one for all the tests: each request draws on it
  // The failed tests described so far, with their names and texts: past a
  // list of problems' caps, failures are only marked.
  ProblemCap described;
  auto describing = [&] { return !described.reached(); };
  auto push = [&](TestOutcome o) {
    if (!o.passed()) {
      o.listed = describing();
      if (o.listed) {
        size_t texts = o.name.size();
        for (const std::string& f : o.failures) texts += f.size();
        described.keep(texts);
      }
    }
    outcomes.push_back(std::move(o));
  };
  for (const Value& t : normalized->asList()) {
    Object test = t.asObject();
    std::string name(test.str("name"));

    Object request = test.obj("given").copy();
    request.Set("entity", test.get("entity"));
    request.Set("operation", test.get("operation"));

    const Value& channel = test.get("channel");
    StatusOr<Object> manifest = ruleset.Manifest(channel.isString() ? channel.asString() : "server");
    if (!manifest.ok()) return manifest.status();

    auto overBudget = [&] { push({std::move(name), {budget.error()}, true}); };
    if (budget.spent() || tryEval([&] { spendSteps(manifest->list("rules").size()); })) {
      // Not evaluated; a request that evaluateCompiled would refuse still ends the run.
      Status refused = checkRequest(*manifest, Value(request));
      if (!refused.ok()) return Status::Wrap("test " + quote(name), refused);
      overBudget();
      continue;
    }

    // The test's data is shared, apart from what compute rules write into.
    std::shared_ptr<const CompiledManifest> compiled = keptCompiledManifest(ruleset, *manifest);
    StatusOr<Result> result = evaluateCompiled(*compiled, writableRequest(*compiled, Value(request)), operators);
    if (!result.ok()) return Status::Wrap("test " + quote(name), result.status());

    std::vector<std::string> failures;
    const bool describe = describing();
    if (tryEval([&] { failures = compare(result->jsonValue(), test.obj("expect"), describe); }) || budget.spent()) {
      overBudget();
      continue;
    }
    push({std::move(name), std::move(failures)});
  }
  return outcomes;
}

}  // namespace quorvane
