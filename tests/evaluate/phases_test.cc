// What single rules do inside their phases: compute writes and their
// conflicts under both policies, forEach passes, and when the action phase
// runs at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fixture.h"
#include "quorvane/expression/expression.h"

namespace {

using namespace evaltest;

// "field=value rule" of each effect (state effects show their set).
std::string effectsDump(const Result& r) {
  // One line per effect, in the order of the result, so a comparison also checks which rule wrote
  // first.
  std::string out;
  for (const Effect& e : r.effects) {
    // A value that cannot be written shows its error text in the line, so the comparison fails
    // with the reason in view.
    StatusOr<std::string> v = Marshal(e.type == "state" ? Value(e.set) : e.value);
    out += e.field + "=" + (v.ok() ? *v : v.status().text()) + " " + e.rule + "\n";
  }
  return out;
}

// The parts are joined as plain text: id is not escaped, and assign must be the JSON text of a
// whole list. The rule is bound to Order and create, so a request has to name both for it to run.
std::string computeRule(std::string_view id, int priority, std::string_view assign) {
  return "{\"id\": \"" + std::string(id) + "\", \"kind\": \"compute\", \"priority\": " + std::to_string(priority) +
         ", \"target\": {\"entity\": \"Order\"}, \"operations\": [\"create\"], \"assign\": " + std::string(assign) +
         "}";
}

TEST(EvaluateCompute, WritesAndConflicts) {
  // The higher priority number runs first, whatever the order in the list. Where two rules write
  // equal values, the effect stays with the first writer; 2 equals 2.0, and the order of an
  // object's members does not matter.
  struct Case {
    const char* name;
    std::string rules;
    // The policy is spliced in as JSON text, so it carries its own quotation marks.
    const char* policy;  // conflictPolicy, or null for none
    // For the default mode a null counts as no value. That is why a null written by c.a lets c.b
    // try again, but the earlier write is still remembered, and "second" against null is a
    // conflict.
    const char* data;
    const char* effects;
    // In a conflict the first value stands and the finding belongs to the later writer, naming the
    // earlier one. In the last row 1E+200 times 1E+200 passes the range of a double: /a and /b
    // stay written, and /d is not reached.
    const char* findings;
  } cases[] = {
      {"equal values meet without a conflict",
       "[" + computeRule("c.a", 2, R"([{"field": "/n", "value": 2}, {"field": "/o", "value": {"var": "data.src"}}])") +
           "," + computeRule("c.b", 1, R"([{"field": "/n", "mode": "always", "value": 2.0},
                                           {"field": "/o", "mode": "always", "value": {"var": "data.swapped"}}])") +
           "]",
       nullptr, R"({"src": {"x": 1, "y": [1]}, "swapped": {"y": [1.0], "x": 1}})",
       "/n=2 c.a\n/o={\"x\":1,\"y\":[1]} c.a\n", ""},
      {"default mode skips a field that holds a value, even false, 0 or empty",
       "[" + computeRule("c.a", 1, R"([{"field": "/f", "value": 1}, {"field": "/z", "value": 1},
                                        {"field": "/e", "value": 1}, {"field": "/n", "value": 1},
                                        {"field": "/m", "value": 1}])") +
           "]",
       nullptr, R"({"f": false, "z": 0, "e": "", "n": null})", "/n=1 c.a\n/m=1 c.a\n", ""},
      {"a later default assignment sees the earlier write",
       "[" + computeRule("c.a", 2, R"([{"field": "/x", "value": "first"}])") + "," +
           computeRule("c.b", 1, R"([{"field": "/x", "value": "second"}])") + "]",
       nullptr, "{}", "/x=\"first\" c.a\n", ""},
      {"a field set to null by an earlier rule is computed again and conflicts",
       "[" + computeRule("c.a", 2, R"([{"field": "/x", "value": null}])") + "," +
           computeRule("c.b", 1, R"([{"field": "/x", "value": "second"}])") + "]",
       nullptr, "{}", "/x=null c.a\n", "c.b RULE-EVALUATION-ERROR open none blocking: conflicting /x from c.a\n"},
      {"under priority the higher rule's value stands silently",
       "[" + computeRule("c.low", 5, R"([{"field": "/x", "mode": "always", "value": 5}])") + "," +
           computeRule("c.high", 10, R"([{"field": "/x", "mode": "always", "value": 10}])") + "]",
       "\"priority\"", "{}", "/x=10 c.high\n", ""},
      {"under priority equal priorities still conflict",
       "[" + computeRule("c.a", 5, R"([{"field": "/x", "mode": "always", "value": 1}])") + "," +
           computeRule("c.b", 5, R"([{"field": "/x", "mode": "always", "value": 2}])") + "]",
       "\"priority\"", "{}", "/x=1 c.a\n", "c.b RULE-EVALUATION-ERROR open none blocking: conflicting /x from c.a\n"},
      {"one rule writing one place twice names itself, under either policy",
       "[" + computeRule("c.a", 5, R"([{"field": "/x", "mode": "always", "value": 1},
                                        {"field": "/x", "mode": "always", "value": 2}])") +
           "]",
       "\"priority\"", "{}", "/x=1 c.a\n", "c.a RULE-EVALUATION-ERROR open none blocking: conflicting /x from c.a\n"},
      {"a failing value keeps the writes before it",
       "[" + computeRule("c.a", 1, R"([{"field": "/a", "value": 1}, {"field": "/b", "value": 2},
                                        {"field": "/c", "value": {"op": "mul", "args": [1E+200, 1E+200]}},
                                        {"field": "/d", "value": 4}])") +
           "]",
       nullptr, "{}", "/a=1 c.a\n/b=2 c.a\n", "c.a RULE-EVALUATION-ERROR open none blocking: number out of range\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a policy the text is empty, and documentText then leaves out both the member and its
    // comma.
    std::string extra = c.policy ? std::string("\"conflictPolicy\": ") + c.policy : "";
    RuleSet rs = load(c.rules, "{}", extra);
    Result r = evaluateOk(rs, std::string(R"({"entity": "Order", "operation": "create", "data": )") + c.data + "}");
    EXPECT_EQ(effectsDump(r), c.effects);
    EXPECT_EQ(findingsDump(r), c.findings);
  }
}

// Compute writes find their members by compiled keys: on every shape of
// data they land where setPointer puts them, run after run of one manifest.
TEST(EvaluateCompute, WritesLandWhereSetPointerPutsThem) {
  // Keys of 1, 3, 7 and 20 characters, nested places, the empty key "/" and an empty key in the
  // middle. /a comes before /a//b, so the later write has to go through whatever the earlier one
  // just put there.
  const std::vector<std::string> fields = {
      "/a", "/b/c",  "/n/m",     "/deep/x/y", "/abc", "/abcdefg", "/k1234567890123456789",
      "/",  "/a//b", "/many/m7", "/many/new"};
  std::string assign = "[";
  // All writes use mode always, so members that already hold a value are overwritten instead of
  // skipped. The closing bracket is added where the rule is built.
  for (const std::string& f : fields) {
    if (assign.size() > 1) assign += ",";
    assign += R"({"field": ")" + f + R"(", "mode": "always", "value": {"var": "data.v"}})";
  }
  // A hand-made manifest: a document admits neither "/" nor "/a//b".
  RuleSet rs = fromManifest(R"({"id": "w", "version": "", "checksum": "", "channel": "server",
                                "rules": [)" +
                            computeRule("c.w", 1, assign + "]") + "]}");
  // Taken once, before the loop, so that each set of data runs against the same manifest and not a
  // fresh one.
  const Object manifest = *rs.Manifest("");
  // Twenty members m0 to m19: /many/m7 replaces one among many, and /many/new adds one beside
  // them.
  std::string many = "{";
  for (int i = 0; i < 20; ++i) many += (i ? ",\"m" : "\"m") + std::to_string(i) + "\": " + std::to_string(i);
  many += "}";
  // The shapes differ in what stands on the way to a field: nothing at all, an object, null, a
  // list or a plain value, and also in the kind of value that is copied from v.
  const std::string datas[] = {
      R"({"v": 1})",
      R"({"v": "x", "a": 1, "b": {"c": 2, "d": 3}, "abc": [1], "abcdefg": null})",
      R"({"b": 5, "n": null, "v": {"o": [1, {"p": 2}]}, "": 7, "k1234567890123456789": 1})",
      R"({"n": [1], "deep": {"x": 3}, "a": {"": {"b": 0}}, "v": true, "many": )" + many + "}",
      R"({"abcdefg": 1, "abc": 2, "a": 3, "v": null, "deep": {"x": {"y": 1, "z": 2}}, "many": {}})",
  };
  for (const std::string& data : datas) {
    SCOPED_TRACE(data);
    Value request = normalizedJson(R"({"entity": "Order", "operation": "create", "data": )" + data + "}");
    // This is the request's own data and not a copy: the evaluation writes into it, and the
    // comparison at the end reads the outcome here.
    Object written = request.asObject().obj("data");
    // The deep copy has to be made before the run, while the data is still as given.
    Object expected = clone(Value(written)).asObject();
    // The pointers are applied in the order of the rule's assignments, since a later one such as
    // /a//b depends on what an earlier one left.
    for (const std::string& f : fields) setPointer(expected, f, plain(expected.get("v")));
    StatusOr<Result> r = evaluateCompiled(*keptCompiledManifest(rs, manifest), request, nullptr);
    ASSERT_TRUE(r.ok()) << r.status().text();
    // The texts are compared, so new members must also stand in the same order as setPointer adds
    // them.
    EXPECT_EQ(*Marshal(Value(written)), *Marshal(Value(expected)));
  }
}

// The data keeps within the readers' nesting of 1000 levels (the data object
// the first, each pointer segment one more, then the levels of the value):
// a write past it fails its rule, and the rules after it, which copy,
// compare and print the data, run on data they can walk. A pointer of
// 100000 segments used to nest it so deep that they overflowed the stack.
TEST(EvaluateCompute, WritesKeepTheDataWithinTheReadersNesting) {
  // Gives n segments of one letter: for 'a' and 3 it is /a/a/a. Different letters keep the deep
  // writes apart, so none passes through the members of another.
  auto pointer = [](char segment, int n) {
    std::string p;
    for (int i = 0; i < n; ++i) p += std::string("/") + segment;
    return p;
  };
  auto write = [](const std::string& field, std::string_view value) {
    return R"({"field": ")" + field + R"(", "mode": "always", "value": )" + std::string(value) + "}";
  };
  // The copied value {"x": {}} has two levels of its own. With 998 segments it comes to 998 + 2 =
  // 1000 levels and fits; with 999 it comes to 1001 and fails. The plain 1 has no level of its
  // own, so it may have 1000 segments.
  const std::string tooDeep = pointer('c', 999);
  const std::string assign = "[" + write(pointer('a', 1000), "1") + "," + write("/v2", R"({"var": "data.v"})") + "," +
                             write(pointer('b', 998), R"({"var": "data.v"})") + "," +
                             write(tooDeep, R"({"var": "data.v"})") + "]";
  const std::string huge = pointer('d', 100000);
  // By priority c.levels runs before c.huge, and v.all then walks the data in three ways: as text,
  // in a comparison and as a message argument. The text of the data is not empty, so its assertion
  // gives false and an ordinary finding, not an evaluation error.
  RuleSet rs = fromManifest(R"({"id": "w", "version": "", "checksum": "", "channel": "server", "rules": [)" +
                            computeRule("c.levels", 2, assign) + "," +
                            computeRule("c.huge", 1, "[" + write(huge, "1") + "]") + R"(,
      {"id": "v.all", "kind": "validation", "operations": ["create"], "assert": {"op": "eq", "args": [
         {"op": "text", "args": [{"var": "data"}]}, ""]}, "severity": "error",
       "finding": {"code": "X-1", "message": "m", "args": {"data": {"var": "data"}}}}]})");
  Result r = evaluateOk(rs, R"({"entity": "Order", "operation": "create", "data": {"v": {"x": {}}}})");
  // The first three writes fit (1000 levels each), the fourth would need 1001.
  std::string effects = effectsDump(r);
  // Counts the lines instead of comparing them, as the pointers are very long; for the same reason
  // a failure prints no more than the first 200 characters.
  EXPECT_EQ(std::count(effects.begin(), effects.end(), '\n'), 3) << effects.substr(0, 200);
  // Each message holds the whole pointer, even that of 100000 segments. The failed write of
  // c.levels does not take back the three before it.
  EXPECT_EQ(findingsDump(r), "c.levels RULE-EVALUATION-ERROR open none blocking: writing " + tooDeep +
                                 " would nest the data more than 1000 deep\n"
                                 "c.huge RULE-EVALUATION-ERROR open none blocking: writing " +
                                 huge +
                                 " would nest the data more than 1000 deep\n"
                                 "v.all X-1 open none blocking\n");
}

// A state rule finds its own earlier settings by key, however many it has;
// a rule that fails leaves none of them pending for the rules after it.
TEST(EvaluateState, ARulesOwnSettingsAndAFailedRulesLeaveNothing) {
  // The rules have no target, so the request's entity does not matter; the priority alone puts
  // them in order.
  auto stateRule = [](std::string_view id, int priority, const std::string& effects) {
    return "{\"id\": \"" + std::string(id) + "\", \"kind\": \"state\", \"priority\": " + std::to_string(priority) +
           R"(, "operations": ["create"], "effects": [)" + effects + "]}";
  };
  // One setting of one property; value is JSON text and is placed without quotation marks.
  auto set = [](const std::string& field, const char* property, const char* value) {
    return R"({"field": ")" + field + R"(", "set": {")" + property + "\": " + value + "}}";
  };
  std::string many;
  // The second loop repeats the 5000 settings of the first with equal values, which is no conflict
  // and must add no further effects.
  for (int i = 0; i < 5000; ++i) many += set("/f" + std::to_string(i), "visible", "true") + ",";
  for (int i = 0; i < 5000; ++i) many += set("/f" + std::to_string(i), "visible", "true") + ",";
  // Another property of a field that is already set joins its effect instead of making a new one.
  many += set("/f4999", "required", "true");
  std::string manyFailing;  // a rule of many settings whose last conflicts with its first
  for (int i = 0; i < 20; ++i) manyFailing += set("/g" + std::to_string(i), "visible", "true") + ",";
  manyFailing += set("/g0", "visible", "false");
  // The order of running is s.failsMany, s.fails, s.after, s.many. s.after sets /a and /b to
  // false, where s.fails had set them to true before it failed, so a setting left over from
  // s.fails would show up here as a conflict.
  RuleSet rs =
      fromManifest(R"({"id": "s", "version": "", "checksum": "", "channel": "server", "rules": [)" +
                   stateRule("s.failsMany", 4, manyFailing) + "," +
                   stateRule("s.fails", 3,
                             set("/a", "visible", "true") + "," + set("/b", "visible", "true") + "," +
                                 set("/a", "visible", "false")) +
                   "," + stateRule("s.after", 2, set("/b", "visible", "false") + "," + set("/a", "visible", "false")) +
                   "," + stateRule("s.many", 1, many) + "]}");
  Result r = evaluateOk(rs, R"({"entity": "Order", "operation": "create"})");
  EXPECT_EQ(findingsDump(r),
            "s.failsMany RULE-EVALUATION-ERROR open none blocking: conflicting visible of /g0 from s.failsMany\n"
            "s.fails RULE-EVALUATION-ERROR open none blocking: conflicting visible of /a from s.fails\n");
  std::string effects = effectsDump(r);
  // Cuts the dump before the first effect of s.many. What remains must be the two lines of
  // s.after, so any /a, /b or /g setting of a failed rule would be seen. Unlike a compute rule, a
  // failed state rule keeps none of its earlier work.
  EXPECT_EQ(effects.substr(0, effects.find("/f0")), "/b={\"visible\":false} s.after\n/a={\"visible\":false} s.after\n");
  // Two effects of s.after and one for each field of s.many, although that rule has 10001
  // settings.
  EXPECT_EQ(std::count(effects.begin(), effects.end(), '\n'), 2 + 5000);
  EXPECT_NE(effects.find("/f4999={\"visible\":true,\"required\":true} s.many\n"), std::string::npos);
}

// A rule for a type runs once per pointer of the request's entity bound to
// an equal type, in byte order of the pointers: found by name for a text
// (among many bindings of other types and entities), and by equality for a
// type of another kind, which only a hand-made manifest holds.
TEST(EvaluateValidation, TypePassesFindTheirPointers) {
  // The types include the number 1 written in two ways, the text "1" and a list around "money", to
  // show which of them count as equal. /z stands before /a so that the expected order cannot come
  // from the order of writing.
  std::string bindings = R"("/z": "money", "/b": 1, "/a": "money", "/c": 1.0, "/d": "1", "/e": ["money"])";
  for (int i = 0; i < 3000; ++i) bindings += ",\"/p" + std::to_string(i) + "\": \"t" + std::to_string(i) + "\"";
  // The message prints the variable field, which holds the pointer of the current pass, so the
  // findings show where each rule ran.
  auto rule = [](std::string_view id, std::string_view type) {
    return R"({"id": ")" + std::string(id) +
           R"(", "kind": "validation", "operations": ["create"], "target": {"type": )" + std::string(type) +
           R"(}, "assert": false, "severity": "info", "finding": {"code": "T-1", "message": "{f}",
           "args": {"f": {"var": "field"}}}})";
  };
  RuleSet rs = fromManifest(R"({"id": "t", "version": "", "checksum": "", "channel": "server",
      "fieldTypes": {"Other": {"/x": "money"}, "Order": {)" +
                            bindings + R"(}}, "rules": [)" + rule("money", "\"money\"") + "," + rule("one", "1") + "," +
                            rule("t2999", "\"t2999\"") + "," + rule("none", "\"nothing\"") + "]}");
  // The request has no data at all: the passes come from the manifest's bindings, and whether the
  // field exists plays no part.
  Result r = evaluateOk(rs, R"({"entity": "Order", "operation": "create"})");
  std::string got;
  for (const Finding& f : r.findings) got += f.rule + " " + f.message + "\n";
  // The number 1 matches 1 and 1.0 but not the text "1", and "money" does not match the list
  // holding it. /x belongs to the entity Other and is left out, and a type without bindings gives
  // no finding.
  EXPECT_EQ(got, "money /a\nmoney /z\none /b\none /c\nt2999 /p2999\n");
}

TEST(EvaluateValidation, ForEachOverWhatIsNotAList) {
  // The guard is given as JSON text, so the same rule can be built with a constant or with an
  // expression over item.
  auto rule = [](std::string_view when) {
    return std::string(R"([{"id": "v.each", "kind": "validation", "forEach": "/lines",
      "target": {"entity": "Order"}, "operations": ["create"], "when": )") +
           std::string(when) +
           R"(, "assert": false, "severity": "error", "finding": {"code": "V-EACH", "message": "each"}}])";
  };
  // With the guard at false no element can give a finding. The errors expected below thus come
  // from the check of the list itself, which is made even though the guard would refuse every
  // element.
  RuleSet rs = load(rule("false"), R"({"en": {"each": "each"}})");
  struct Case {
    const char* data;
    const char* findings;
  } cases[] = {
      {"{}", ""},
      {R"({"lines": null})", ""},
      {R"({"lines": []})", ""},
      {R"({"lines": {"a": 1}})", "v.each RULE-EVALUATION-ERROR open none blocking: forEach /lines is not a list\n"},
      {R"({"lines": 3})", "v.each RULE-EVALUATION-ERROR open none blocking: forEach /lines is not a list\n"},
  };
  // A missing member, null and an empty list all mean no passes; any other value that is not a
  // list fails the rule.
  for (const Case& c : cases) {
    Result r = evaluateOk(rs, std::string(R"({"entity": "Order", "operation": "create", "data": )") + c.data + "}");
    EXPECT_EQ(findingsDump(r), c.findings) << c.data;
  }

  // Without target fields each element's finding lists no field; a guard
  // that fails on one element keeps the findings of the elements before.
  rs = load(rule(R"({"op": "not", "args": [{"var": "item.stop"}]})"), R"({"en": {"each": "each"}})");
  // For the first element not(false) is true, so the rule applies and its assertion fails. The
  // second has the number 1, which not refuses. The third is like the first, and that it has no
  // finding shows that the passes end at the error.
  Result r = evaluateOk(rs, R"({"entity": "Order", "operation": "create",
                              "data": {"lines": [{"stop": false}, {"stop": 1}, {"stop": false}]}})");
  EXPECT_EQ(findingsDump(r),
            "v.each V-EACH open none blocking\n"
            "v.each RULE-EVALUATION-ERROR open none blocking: boolean expected, got 1\n");
  EXPECT_TRUE(r.findings[0].fields.empty());
}

TEST(EvaluateValidation, AssertionMustGiveABoolean) {
  // The assertion gives 1 + 2 = 3, and a number other than zero is not taken for true.
  RuleSet rs = load(R"([{"id": "v.num", "kind": "validation", "target": {"entity": "Order"}, "operations": ["create"],
                         "assert": {"op": "add", "args": [1, 2]}, "severity": "info",
                         "finding": {"code": "V-NUM", "message": "num"}}])",
                    R"({"en": {"num": "num"}})");
  Result r = evaluateOk(rs, R"({"entity": "Order", "operation": "create"})");
  EXPECT_EQ(findingsDump(r), "v.num RULE-EVALUATION-ERROR open none blocking: boolean expected, got 3\n");
  // The rule's own severity is just info, but the evaluation error that replaces its finding
  // blocks, so the request is denied.
  EXPECT_EQ(r.decision, "deny");
}

// The gate turns data.block into a decision: true makes the assertion false and gives a blocking
// error, false lets the action follow.
constexpr const char* kActionRules = R"([
  {"id": "v.gate", "kind": "validation", "target": {"entity": "Order"}, "operations": ["create"],
   "assert": {"op": "not", "args": [{"var": "data.block"}]}, "severity": "error",
   "finding": {"code": "V-GATE", "message": "gate"}},
  {"id": "a.go", "kind": "action", "enforcement": "server", "target": {"entity": "Order"}, "operations": ["create"],
   "commands": [{"name": "go", "type": "event", "idempotencyKey": ["k"]}]}
])";

TEST(EvaluateActions, RunOnlyForAnAllowedServerEvaluation) {
  RuleSet rs = load(kActionRules, R"({"en": {"gate": "gate"}})");
  Result allowed = evaluateOk(rs, R"({"entity": "Order", "operation": "create", "data": {"block": false}})");
  ASSERT_EQ(allowed.commands.size(), 1u);
  EXPECT_EQ(allowed.commands[0].name, "go");

  // The same rules and request with block turned to true: the action rule itself matches as
  // before, and only the decision holds it back.
  Result denied = evaluateOk(rs, R"({"entity": "Order", "operation": "create", "data": {"block": true}})");
  EXPECT_EQ(denied.decision, "deny");
  EXPECT_TRUE(denied.commands.empty());
  // The written result keeps the member commands as an empty list instead of leaving it out.
  EXPECT_EQ(written(denied.jsonValue().get("commands")), "[]\n");

  // A hand-made client manifest holding an action rule still issues nothing.
  RuleSet client = fromManifest(R"({"id": "c", "version": "", "checksum": "", "channel": "client",
    "rules": [{"id": "a.go", "kind": "action", "operations": ["create"],
               "commands": [{"name": "go", "type": "event", "idempotencyKey": ["k"]}]}]})");
  // Nothing blocks here and the decision is allow, so it is the manifest's client channel that
  // holds the command back.
  Result r = evaluateOk(client, R"({"entity": "Order", "operation": "create"})");
  EXPECT_EQ(r.decision, "allow");
  EXPECT_TRUE(r.commands.empty());
}

TEST(EvaluateActions, CustomOperatorsReachTheRules) {
  RuleSet rs = fromManifest(R"({"id": "c", "version": "", "checksum": "", "channel": "server",
    "rules": [{"id": "a.rev", "kind": "action", "operations": ["create"],
               "commands": [{"name": "rev", "type": "event",
                             "idempotencyKey": [{"op": "x-test-reverse", "args": ["abc"]}],
                             "payload": {"n": {"op": "x-missing", "args": []}}}]}]})");
  // The table has x-test-reverse but not x-missing. The expected finding names the second alone,
  // and the unknown operator fails its rule, not the whole evaluation.
  Operators ops = ConformanceOperators();
  Result r = evaluateOk(rs, R"({"entity": "Order", "operation": "create"})", "", &ops);
  EXPECT_EQ(findingsDump(r),
            "a.rev RULE-EVALUATION-ERROR open none blocking: custom operator x-missing is not registered\n");
}

}  // namespace

namespace {

// An evaluation nested inside another (a custom operator that evaluates a
// ruleset) works on tables of its own: both answers are whole and are those
// of the same evaluations made one after the other.
TEST(EvaluateNested, AnEvaluationInsideAnOperatorKeepsBothAnswers) {
  // The inner rules use both kinds of output: a message with the argument 21 and a computed /n2 of
  // 21 * 2 = 42. A mix-up with the outer tables could show in either.
  const char* inner = R"({"id": "in", "version": "1", "checksum": "c1", "channel": "server",
    "rules": [{"id": "i.v", "kind": "validation", "operations": ["create"], "assert": false,
               "severity": "warning", "finding": {"code": "I-V", "message": "inner {n}",
                                                  "args": {"n": {"var": "data.n"}}}},
              {"id": "i.c", "kind": "compute", "operations": ["create"],
               "assign": [{"field": "/n2", "value": {"op": "mul", "args": [{"var": "data.n"}, 2]}}]}]})";
  RuleSet innerRs = fromManifest(inner);
  const Object innerManifest = *innerRs.Manifest("");
  const char* innerRequest = R"({"entity": "Order", "operation": "create", "data": {"n": 21}})";
  // The answer without any nesting, made first, is the measure for the nested runs and for the
  // last one.
  std::string innerAlone;
  ASSERT_TRUE(evaluateJSON(*keptCompiledManifest(innerRs, innerManifest), normalizedJson(innerRequest), nullptr, false,
                           innerAlone)
                  .ok());

  std::string innerNested;
  Operators ops;
  // The operator captures by reference, so the inner RuleSet, its manifest and innerNested must
  // live as long as ops is used.
  ops["x-inner"] = [&](const std::vector<HostValue>&) -> StatusOr<HostValue> {
    // The operator runs once in each of the two outer evaluations; emptying the string first
    // leaves it with the answer of the latest run alone.
    innerNested.clear();
    Status s = evaluateJSON(*keptCompiledManifest(innerRs, innerManifest), normalizedJson(innerRequest), nullptr, false,
                            innerNested);
    // A failed inner evaluation becomes the failure of the operator, so it would turn up as an
    // error in the outer findings instead of being lost.
    if (!s.ok()) return s;
    return HostValue(std::string("ran"));
  };
  // The nesting rule stands between two plain ones: o.first has its finding before the inner
  // evaluation starts, and o.last makes its own after it has ended. Both must come out unharmed.
  RuleSet outer = fromManifest(R"({"id": "out", "version": "2", "checksum": "c2", "channel": "server",
    "messages": {"en": {"m": "outer {x}"}},
    "rules": [{"id": "o.first", "kind": "validation", "operations": ["create"], "assert": false,
               "severity": "error", "finding": {"code": "O-1", "message": "m", "args": {"x": "a"}}},
              {"id": "o.nest", "kind": "validation", "operations": ["create"], "assert": false,
               "severity": "error", "finding": {"code": "O-2", "message": "m",
                                                "args": {"x": {"op": "x-inner", "args": []}}}},
              {"id": "o.last", "kind": "validation", "operations": ["create"], "assert": false,
               "severity": "error", "finding": {"code": "O-3", "message": "m", "args": {"x": "z"}}}]})");
  const Object outerManifest = *outer.Manifest("");
  const char* outerRequest = R"({"entity": "Order", "operation": "create"})";
  std::string direct;
  ASSERT_TRUE(
      evaluateJSON(*keptCompiledManifest(outer, outerManifest), normalizedJson(outerRequest), &ops, false, direct)
          .ok());
  EXPECT_EQ(innerNested, innerAlone);
  // The same evaluation again through a Result. It runs the operator a second time, so the inner
  // answer is compared once more afterwards.
  StatusOr<Result> r =
      evaluateCompiled(*keptCompiledManifest(outer, outerManifest), normalizedJson(outerRequest), &ops);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(innerNested, innerAlone);
  std::string viaResult;
  appendResult(viaResult, *r);
  // Writing the answer directly and writing it from a Result must give the same text, nested
  // evaluation included.
  EXPECT_EQ(direct, viaResult);
  EXPECT_EQ(findingsDump(*r),
            "o.first O-1 open none blocking\no.nest O-2 open none blocking\n"
            "o.last O-3 open none blocking\n");
  // The value "ran" returned by the operator fills {x}, so the outer rule goes on with its own
  // template and arguments after the inner run.
  EXPECT_EQ(r->findings[1].message, "outer ran");
  // And the thread's tables serve the next evaluation as before.
  std::string again;
  ASSERT_TRUE(
      evaluateJSON(*keptCompiledManifest(innerRs, innerManifest), normalizedJson(innerRequest), nullptr, false, again)
          .ok());
  EXPECT_EQ(again, innerAlone);
}

}  // namespace
