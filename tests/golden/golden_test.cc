// Golden tests of a ruleset: each test's result compared with what it
// expects, with the failure texts the document check prints, and the errors
// that end a run.

#include <gtest/gtest.h>

#include <string>

#include "../evaluate/fixture.h"
#include "quorvane/golden/golden.h"

namespace {

using namespace evaltest;

// The total decides which rules speak: 100 gives a tax of 10 and no finding, 5 breaks v.min, and
// 2000 breaks only v.warn, which a resolution in the request can acknowledge. v.line is checked
// once per entry of /lines, so two entries with qty 0 give two findings with the same rule id.
// s.vis and a.go have no condition that depends on the data.
constexpr const char* kRules = R"([
  {"id": "c.tax", "kind": "compute", "target": {"entity": "Order"}, "operations": ["create"],
   "assign": [{"field": "/tax", "mode": "always", "value": {"op": "mul", "args": [{"var": "data.total"}, 0.1]}}]},
  {"id": "s.vis", "kind": "state", "target": {"entity": "Order"}, "operations": ["create"], "when": true,
   "effects": [{"field": "/note", "set": {"visible": true, "required": true}}]},
  {"id": "v.min", "kind": "validation", "target": {"entity": "Order", "fields": ["/total", "/limit"]},
   "operations": ["create"], "priority": 1,
   "assert": {"op": "gte", "args": [{"var": "data.total"}, 10]}, "severity": "error",
   "finding": {"code": "G-MIN", "message": "g.min", "args": {"min": 10}}},
  {"id": "v.line", "kind": "validation", "forEach": "/lines", "target": {"entity": "Order", "field": "/qty"},
   "operations": ["create"], "assert": {"op": "gt", "args": [{"var": "item.qty"}, 0]}, "severity": "error",
   "finding": {"code": "G-LINE", "message": "g.line"}},
  {"id": "v.warn", "kind": "validation", "target": {"entity": "Order"}, "operations": ["create"],
   "assert": {"op": "lte", "args": [{"var": "data.total"}, 1000]}, "severity": "warning",
   "acknowledgement": "required", "finding": {"code": "G-WARN", "message": "g.warn"}},
  {"id": "a.go", "kind": "action", "enforcement": "server", "target": {"entity": "Order"},
   "operations": ["create"], "commands": [{"name": "go", "type": "event", "idempotencyKey": ["k"]}]}
])";

// {min} is filled from the args of the finding, so v.min reads "Total below 10."
constexpr const char* kMessages = R"({"en": {"g.min": "Total below {min}.", "g.line": "Line.", "g.warn": "Large."}})";

// A passed test leaves only its name and a colon, so comparing the whole text also proves that no
// unexpected failure was reported.
std::string outcomesText(const std::vector<TestOutcome>& outcomes) {
  std::string out;
  for (const TestOutcome& o : outcomes) {
    out += o.name + ":";
    for (const std::string& f : o.failures) out += "\n  " + f;
    out += "\n";
  }
  return out;
}

TEST(Golden, ComparesResultsWithExpectations) {
  RuleSet rs = load(kRules, kMessages);
  // In the last test neither the channel 7, which is no string, nor the entity inside given
  // disturbs the evaluation: its only failure is about the commands.
  Value tests = normalizedJson(R"([
    {"name": "passes", "entity": "Order", "operation": "create", "given": {"data": {"total": 100}},
     "expect": {"decision": "allow", "findings": [],
                "effects": [{"type": "value", "field": "/tax", "value": 10.0},
                            {"type": "state", "set": {"required": true, "visible": true}}, {"rule": "s.vis"}],
                "commands": ["go"]}},
    {"name": "decision", "entity": "Order", "operation": "create", "given": {"data": {"total": 5}},
     "expect": {"decision": "allow", "findings": [{"rule": "v.min", "message": "Total below 10.", "blocking": true,
                                                   "fields": ["/total", "/limit"]}]}},
    {"name": "no decision", "entity": "Order", "operation": "create", "given": {"data": {"total": 100}},
     "expect": {}},
    {"name": "ids in any order", "entity": "Order", "operation": "create",
     "given": {"data": {"total": 5, "lines": [{"qty": 0}]}},
     "expect": {"decision": "deny", "findings": [{"rule": "v.line", "fields": ["/lines/0/qty"]}, {"rule": "v.min"}]}},
    {"name": "multiset", "entity": "Order", "operation": "create",
     "given": {"data": {"total": 100, "lines": [{"qty": 0}, {"qty": 0}]}},
     "expect": {"decision": "deny", "findings": [{"rule": "v.line"}]}},
    {"name": "members", "entity": "Order", "operation": "create",
     "given": {"data": {"total": 2000}, "resolutions": [{"rule": "v.warn", "type": "acknowledge"}]},
     "expect": {"decision": "allow", "findings": [{"rule": "v.warn", "status": "open"}],
                "effects": [{"type": "state", "field": "/note", "set": {"visible": true}},
                            {"type": "value", "value": 200.00}]}},
    {"name": "fields whole", "entity": "Order", "operation": "create", "given": {"data": {"total": 1}},
     "expect": {"decision": "deny", "findings": [{"rule": "v.min", "fields": ["/total"]}], "commands": []}},
    {"name": "commands", "entity": "Order", "operation": "create", "given": {"data": {"total": 100}},
     "expect": {"decision": "allow", "findings": [], "commands": []}},
    {"name": "commands not a list", "entity": "Order", "operation": "create", "channel": 7,
     "given": {"data": {"total": 100}, "entity": "Ignored"},
     "expect": {"decision": "allow", "findings": [], "commands": "go"}}
  ])");
  StatusOr<std::vector<TestOutcome>> outcomes = RunTests(rs, tests, nullptr);
  ASSERT_TRUE(outcomes.ok()) << outcomes.status().text();
  // The decision is compared even when the test expects none, while other absent expectations are
  // skipped. Findings are compared first by rule id, regardless of order but with repeats counted;
  // if the ids differ, the two id lists are the only finding failure. With equal ids, each
  // expected finding is matched by the members it names. Effects need no complete list: each
  // expected one must be found. A named member is compared whole, so a set of only visible does
  // not match one that also holds required, and /total alone does not match /total and /limit.
  EXPECT_EQ(outcomesText(*outcomes), R"(passes:
decision:
  decision "deny" != "allow"
no decision:
  decision "allow" != null
ids in any order:
multiset:
  findings [v.line v.line] != [v.line]
members:
  no finding matches {"rule":"v.warn","status":"open"}
  missing effect {"type":"state","field":"/note","set":{"visible":true}}
fields whole:
  no finding matches {"rule":"v.min","fields":["/total"]}
commands:
  commands ["go"] != []
commands not a list:
  commands ["go"] != "go"
)");
  EXPECT_TRUE((*outcomes)[0].passed());
}

// A tests value of another type is not an error: the run succeeds with an empty vector, so a
// caller cannot tell it from an empty list by the status.
TEST(Golden, TestsThatAreNoListGiveNoOutcomes) {
  RuleSet rs = load(kRules, kMessages);
  for (const char* tests : {"null", "{}", "\"tests\""}) {
    StatusOr<std::vector<TestOutcome>> outcomes = RunTests(rs, normalizedJson(tests), nullptr);
    ASSERT_TRUE(outcomes.ok()) << outcomes.status().text();
    EXPECT_TRUE(outcomes->empty());
  }
}

TEST(Golden, ErrorsEndTheRun) {
  RuleSet rs = load(kRules, kMessages);
  const char* passing = R"({"name": "ok", "entity": "Order", "operation": "create", "given": {},
                           "expect": {"decision": "allow"}})";

  // The first test would pass, yet its outcome is not returned: one refused request replaces the
  // whole result with an error. The name is quoted with its inner quotes escaped.
  StatusOr<std::vector<TestOutcome>> r =
      RunTests(rs, normalizedJson(std::string("[") + passing + R"(, {"name": "no \"entity\"", "operation": "create",
                                                     "given": {}, "expect": {}}])"),
               nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().text(), R"(test "no \"entity\"": quorvane: 'entity' must be a string)");
  // The message for a request error drops both the test's name and the quorvane prefix.
  EXPECT_EQ(requestErrorMessage(r.status()), "'entity' must be a string");

  StatusOr<Object> server = rs.Manifest("server");
  ASSERT_TRUE(server.ok());
  // Rebuilt from the server manifest alone, this ruleset cannot serve a test that asks for the
  // client channel.
  RuleSet serverOnly = *FromManifest(Value(*server));
  r = RunTests(serverOnly, normalizedJson(std::string("[") + passing + R"(, {"name": "c", "channel": "client",
                 "entity": "Order", "operation": "create", "given": {}, "expect": {}}])"),
               nullptr);
  ASSERT_FALSE(r.ok());
  // Unlike the refused request above, this error carries no test name, since it concerns the
  // ruleset.
  EXPECT_EQ(r.status().text(), "quorvane: ruleset t.rules has no client manifest");
}

// Each test evaluates a copy of its request: the tests value is unchanged
// and a later test does not see what compute rules wrote for an earlier one.
TEST(Golden, EveryTestGetsItsOwnRequest) {
  // The rule writes /seen into the data it evaluates, so a shared request would show the write in
  // the tests value.
  RuleSet rs = load(R"([{"id": "c.count", "kind": "compute", "target": {"entity": "Order"}, "operations": ["create"],
                         "assign": [{"field": "/seen", "value": true}]}])");
  Value tests = normalizedJson(R"([{"name": "a", "entity": "Order", "operation": "create", "given": {"data": {}},
                        "expect": {"decision": "allow", "effects": [{"field": "/seen", "value": true}]}},
                       {"name": "b", "entity": "Order", "operation": "create", "given": {"data": {}},
                        "expect": {"decision": "allow", "effects": [{"field": "/seen", "value": true}]}}])");
  std::string before = written(tests);
  StatusOr<std::vector<TestOutcome>> r = RunTests(rs, tests, nullptr);
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_EQ(outcomesText(*r), "a:\nb:\n");
  // Comparing the written text catches a change at any depth, such as a /seen added to given.data.
  EXPECT_EQ(written(tests), before);
}

// The tests of one run share one budget: a heavy rule that costs about 4
// million steps fits twice, light tests still run in between, and the test
// in which the budget runs out and all after it fail with its error; the
// tests after it are not evaluated, but one that evaluate would refuse still
// ends the run.
TEST(Golden, AllTheTestsShareOneBudget) {
  // The list holds the numbers 1 to 2000. The rule sums over it and, for each element, sums 1 over
  // it again: 2000 times 2000 makes 4 million inner evaluations. The result is never below 0, so
  // the rule costs steps without giving a finding.
  std::string list = "{\"op\": \"list\", \"args\": [1";
  for (int i = 2; i <= 2000; ++i) list += ", " + std::to_string(i);
  list += "]}";
  RuleSet rs = load(R"([{"id": "v.grid", "kind": "validation", "target": {"entity": "Order"},
    "operations": ["create"], "when": {"var": "data.heavy"},
    "assert": {"op": "gte", "args": [{"op": "sum", "args": [)" +
                        list + R"(, {"op": "sum", "args": [)" + list +
                        R"(, 1]}]}, 0]}, "severity": "error", "finding": {"code": "G-GRID", "message": "g.grid"}}])",
                    R"({"en": {"g.grid": "Grid."}})");
  // Only a heavy test meets the rule's when condition; a light one skips the sums. Both expect the
  // same result, so a failure can come only from the budget.
  auto test = [](const char* name, bool heavy) {
    return std::string(R"({"name": ")") + name + R"(", "entity": "Order", "operation": "create",
      "given": {"data": {"heavy": )" +
           (heavy ? "true" : "false") + R"(}}, "expect": {"decision": "allow", "findings": []}})";
  };
  // The closing bracket is left off so that one more test can be appended below. Two heavy tests
  // use about 8 of the 10 million steps, and the third runs out. light 3 would be cheap but comes
  // after that point, so it fails too.
  std::string tests = "[" + test("light 1", false) + "," + test("heavy 1", true) + "," + test("heavy 2", true) + "," +
                      test("light 2", false) + "," + test("heavy 3", true) + "," + test("light 3", false);
  StatusOr<std::vector<TestOutcome>> r = RunTests(rs, normalizedJson(tests + "]"), nullptr);
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_EQ(outcomesText(*r),
            "light 1:\nheavy 1:\nheavy 2:\nlight 2:\n"
            "heavy 3:\n  evaluation exceeded its budget of 10000000 steps\n"
            "light 3:\n  evaluation exceeded its budget of 10000000 steps\n");
  // light 2 runs after both heavy tests and still fits, so its flag must be clear.
  EXPECT_FALSE((*r)[3].overBudget);
  EXPECT_TRUE((*r)[4].overBudget && (*r)[5].overBudget);

  // The added test has no entity. It stands after the budget is spent, so this error shows that
  // requests are still checked there.
  r = RunTests(rs, normalizedJson(tests + R"(, {"name": "x", "operation": "create", "given": {}, "expect": {}}])"),
               nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().text(), R"(test "x": quorvane: 'entity' must be a string)");

  // A run on its own has its own budget.
  r = RunTests(rs, normalizedJson("[" + test("heavy 1", true) + "]"), nullptr);
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_EQ(outcomesText(*r), "heavy 1:\n");
}

// Every test spends a step for each rule of its manifest, whether the rule
// applies or costs nothing else: 1000 rules fit about 10000 tests.
TEST(Golden, EveryTestSpendsAStepPerRule) {
  // The rules apply to update and the tests ask for create, so no assertion is evaluated and what
  // remains is the step for each rule.
  std::string rules = "[";
  for (int i = 0; i < 1000; ++i) {
    rules += std::string(i ? "," : "") + R"({"id": "v.)" + std::to_string(i) +
             R"(", "kind": "validation", "target": {"entity": "Order"}, "operations": ["update"],
               "assert": true, "severity": "error", "finding": {"code": "G-)" +
             std::to_string(i) + R"(", "message": "g.x"}})";
  }
  RuleSet rs = load(rules + "]", R"({"en": {"g.x": "X."}})");
  std::string tests = "[";
  // 10001 tests of 1000 rules need at least 10001000 steps, just over the budget of 10000000, so
  // the last test must fail.
  for (int i = 0; i < 10001; ++i) {
    tests += std::string(i ? "," : "") +
             R"({"name": "t", "entity": "Order", "operation": "create", "given": {}, "expect": {"decision": "allow"}})";
  }
  StatusOr<std::vector<TestOutcome>> r = RunTests(rs, normalizedJson(tests + "]"), nullptr);
  ASSERT_TRUE(r.ok()) << r.status().text();
  ASSERT_EQ(r->size(), 10001u);
  // Index 9000 is the 9001st test, at 9001000 steps for the rules. The distance to the limit
  // leaves each test up to 110 further steps before this check would break.
  EXPECT_TRUE((*r)[9000].passed());
  EXPECT_TRUE((*r)[10000].overBudget);
}

// The failures of the first failed tests are described, as many as a list
// of problems holds (by number, and by the bytes of their names and texts);
// a later failed test is marked, not listed, its failures empty texts.
TEST(Golden, FailuresPastTheCapAreMarkedNotDescribed) {
  RuleSet rs = load(kRules, kMessages);
  // Each test expects deny where the rules allow, so all of them fail with the same single text.
  // The number after the padding keeps the names distinct, and nameBytes sets their size.
  auto failing = [](size_t n, size_t nameBytes) {
    std::string tests = "[";
    for (size_t i = 0; i < n; ++i) {
      tests += std::string(i ? "," : "") + R"({"name": ")" + std::string(nameBytes, 'n') + std::to_string(i) +
               R"(", "entity": "Order", "operation": "create", "given": {"data": {"total": 100}},
                 "expect": {"decision": "deny"}})";
    }
    return tests + "]";
  };
  // The first four cases probe the limit by number: 99 and 100 are all listed, and from 101 on the
  // count stays at 100. The last has only five tests, but names of 600000 bytes each, so the limit
  // by bytes stops it after two.
  struct Case {
    size_t tests, nameBytes, listed;
  } cases[] = {{99, 1, 99}, {100, 1, 100}, {101, 1, 100}, {3000, 1, 100}, {5, 600000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tests) + " tests, names of " + std::to_string(c.nameBytes));
    StatusOr<std::vector<TestOutcome>> r = RunTests(rs, normalizedJson(failing(c.tests, c.nameBytes)), nullptr);
    ASSERT_TRUE(r.ok()) << r.status().text();
    ASSERT_EQ(r->size(), c.tests);
    for (size_t i = 0; i < c.tests; ++i) {
      const TestOutcome& o = (*r)[i];
      EXPECT_FALSE(o.passed());
      EXPECT_EQ(o.listed, i < c.listed) << i;
      // An unlisted test keeps one failure with an empty text instead of an empty vector, so the
      // list still has an entry and passed() stays false.
      EXPECT_EQ(o.failures, std::vector<std::string>{o.listed ? R"(decision "allow" != "deny")" : ""}) << i;
    }
  }
}

// subset is the comparison by named members: what the expected value names must be in the actual
// object with an equal value, and further members of the actual object do not matter.
TEST(Golden, Subset) {
  Object actual = normalizedJson(R"({"a": 1, "b": {"c": [1, 2]}, "d": null})").asObject();
  // 1.0 equals 1 here, and a null is matched by a member that is present and null.
  EXPECT_TRUE(subset(normalizedJson(R"({"a": 1.0, "d": null})"), actual));
  // An expected value that is an empty list names no member, so it matches just as the empty
  // object does.
  EXPECT_TRUE(subset(normalizedJson("[]"), actual));
  EXPECT_TRUE(subset(normalizedJson("{}"), actual));
  // A missing member does not count as null: e has to exist in the actual object.
  EXPECT_FALSE(subset(normalizedJson(R"({"e": null})"), actual));
  // Only the top level is a subset. The value of b is compared whole, so [1] does not match [1,
  // 2].
  EXPECT_FALSE(subset(normalizedJson(R"({"b": {"c": [1]}})"), actual));
}

}  // namespace
