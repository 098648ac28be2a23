// Whole evaluations: small rulesets through each phase, compared byte for
// byte with the expected result files; which rules a request selects; the
// order of the rules within a phase; and what Evaluate leaves untouched.

#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "quorvane/expression/expression.h"
#include "quorvane/expression/node.h"

namespace {

using namespace evaltest;

Value readJSON(const std::string& path) {
  std::optional<std::string> text = quortest::readFile(path);
  EXPECT_TRUE(text.has_value()) << "cannot read " << path;
  return text ? normalizedJson(*text) : Value();
}

// The standard test document with the case's ruleset members.
RuleSet caseRuleSet(const Object& c) {
  Object doc = normalizedJson(documentText("[]")).asObject();
  doc.update(c.obj("ruleset"));
  return load(Value(doc));
}

// Each case file holds the root members that make the ruleset differ from
// the standard test document, the request and the channel; the expected file
// is the result as printed, with {checksum} for the ruleset's checksum.
TEST(Evaluate, WholeResultsMatchExpectedFiles) {
  for (const char* name : {"compute", "state", "state-priority", "validation", "action", "action-fail"}) {
    SCOPED_TRACE(name);
    Object c = readJSON(testdata(std::string(name) + ".case.json")).asObject();
    RuleSet rs = caseRuleSet(c);
    StatusOr<Result> r = Evaluate(rs, c.get("request"), c.str("channel"), nullptr);
    ASSERT_TRUE(r.ok()) << r.status().text();

    std::optional<std::string> expected = quortest::readFile(testdata(std::string(name) + ".result.json"));
    ASSERT_TRUE(expected.has_value());
    size_t at = expected->find("{checksum}");
    ASSERT_NE(at, std::string::npos);
    expected->replace(at, 10, rs.Checksum());
    EXPECT_EQ(written(Value(r->jsonValue())), *expected);

    // The compact text holds the same keys in the same order.
    StatusOr<std::string> compact = r->MarshalJSON();
    ASSERT_TRUE(compact.ok());
    EXPECT_EQ(written(normalizedJson(*compact)), *expected);
  }
}

TEST(Evaluate, ManifestWithoutRulesAllows) {
  RuleSet rs = fromManifest(R"({"channel": "server", "rules": [], "id": "", "version": "v",
                                "checksum": "c"})");
  Result r = evaluateOk(rs, R"({"entity": "Order", "operation": "create"})");
  EXPECT_EQ(written(Value(r.jsonValue())), R"({
  "ruleset": "",
  "version": "v",
  "checksum": "c",
  "decision": "allow",
  "findings": [],
  "effects": [],
  "commands": []
}
)");
}

// Rules that always report an info finding, each with one selection
// attribute; the findings show which rules a request selected.
constexpr const char* kSelectionRules = R"([
  {"id": "plain", "target": {"entity": "Order"}, "operations": ["create"]},
  {"id": "noops", "target": {"entity": "Order"}},
  {"id": "opslist", "target": {"entity": "Order"}, "operations": ["update", "create"]},
  {"id": "opsnotlist", "target": {"entity": "Order"}, "operations": "create"},
  {"id": "disabled0", "enabled": 0, "operations": ["create"]},
  {"id": "disablednull", "enabled": null, "operations": ["create"]},
  {"id": "enabledtext", "enabled": "no", "operations": ["create"]},
  {"id": "server", "enforcement": "server", "operations": ["create"]},
  {"id": "client", "enforcement": "client", "operations": ["create"]},
  {"id": "enforcementnum", "enforcement": 1, "operations": ["create"]},
  {"id": "invoice", "target": {"entity": "Invoice"}, "operations": ["create"]},
  {"id": "entitynull", "target": {"entity": null}, "operations": ["create"]},
  {"id": "typeonly", "target": {"type": "email"}, "operations": ["create"]},
  {"id": "checkout", "target": {"page": "checkout", "section": null}, "operations": ["create"]},
  {"id": "cart", "target": {"page": "cart"}, "operations": ["create"]},
  {"id": "pagenum", "target": {"page": 1}, "operations": ["create"]},
  {"id": "blur", "triggers": ["blur", "change"], "operations": ["create"]},
  {"id": "triggerstext", "triggers": "blur", "operations": ["create"]},
  {"id": "statekind", "kind": "State", "operations": ["create"]}
])";

std::string selectionManifest(std::string_view channel) {
  Value rules = normalizedJson(kSelectionRules);
  for (const Value& r : rules.asList()) {
    Object o = r.asObject();
    if (!o.has("kind")) o.Set("kind", Value::String("validation"));
    o.Set("assert", Value::Bool(false));
    o.Set("severity", Value::String("info"));
    o.Set("finding", normalizedJson(R"({"code": "T-SEL", "message": "m"})"));
  }
  Object m = normalizedJson(R"({"id": "sel", "version": "1", "checksum": "", "rules": []})").asObject();
  m.Set("channel", Value::String(channel));
  m.Set("rules", rules);
  m.Set("fieldTypes", normalizedJson(R"({"Order": {"/email": "email"}})"));
  return written(Value(m));
}

TEST(Evaluate, SelectsRulesByEntityOperationChannelTriggerAndPlace) {
  RuleSet server = fromManifest(selectionManifest("server"));
  RuleSet client = fromManifest(selectionManifest("client"));
  struct Case {
    const RuleSet* rs;
    const char* request;
    const char* selected;
  } cases[] = {
      // A rule for a field type has no entity: it runs for the entity's bound
      // fields (Order has /email, Invoice none).
      {&server, R"({"entity": "Order", "operation": "create"})",
       "plain opslist enabledtext server typeonly checkout cart pagenum blur triggerstext"},
      {&server, R"({"entity": "Invoice", "operation": "create", "data": {"email": "x"}})",
       "enabledtext server invoice checkout cart pagenum blur triggerstext"},
      {&server, R"({"entity": "Order", "operation": "update"})", "opslist"},
      // A named place excludes the rules that name another place (or a place
      // that is no text); a null place sets no condition.
      {&server, R"({"entity": "Order", "operation": "create", "view": {"page": "checkout", "section": "x"}})",
       "plain opslist enabledtext server typeonly checkout blur triggerstext"},
      {&server, R"({"entity": "Order", "operation": "create", "view": {"page": null}})",
       "plain opslist enabledtext server typeonly checkout cart pagenum blur triggerstext"},
      // The server ignores triggers.
      {&server, R"({"entity": "Order", "operation": "create", "trigger": "blur"})",
       "plain opslist enabledtext server typeonly checkout cart pagenum blur triggerstext"},
      {&client, R"({"entity": "Order", "operation": "create"})",
       "plain opslist enabledtext client typeonly checkout cart pagenum blur triggerstext"},
      {&client, R"({"entity": "Order", "operation": "create", "trigger": "submit"})",
       "plain opslist enabledtext client typeonly checkout cart pagenum"},
      {&client, R"({"entity": "Order", "operation": "create", "trigger": "blur"})", "blur"},
      {&client, R"({"entity": "Order", "operation": "create", "trigger": "load"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Result r = evaluateOk(*c.rs, c.request);
    EXPECT_EQ(ruleIds(r), c.selected);
    EXPECT_EQ(r.decision, "allow");
  }
}

TEST(Evaluate, RunsRulesByPriorityHighestFirstStable) {
  Value rules = normalizedJson(R"([
    {"id": "none"}, {"id": "five.a", "priority": 5}, {"id": "text", "priority": "7"},
    {"id": "ten", "priority": 10}, {"id": "minus", "priority": -1}, {"id": "two.00", "priority": 2.00},
    {"id": "five.b", "priority": 5}, {"id": "two", "priority": 2}, {"id": "null", "priority": null}
  ])");
  for (const Value& r : rules.asList()) {
    Object o = r.asObject();
    o.Set("kind", Value::String("validation"));
    o.Set("operations", normalizedJson(R"(["create"])"));
    o.Set("assert", Value::Bool(false));
    o.Set("severity", Value::String("info"));
    o.Set("finding", normalizedJson(R"({"code": "T-P", "message": "m"})"));
  }
  Object m = normalizedJson(R"({"id": "p", "version": "1", "checksum": "", "channel": "server"})").asObject();
  m.Set("rules", rules);
  Result r = evaluateOk(fromManifest(written(Value(m))), R"({"entity": "E", "operation": "create"})");
  EXPECT_EQ(ruleIds(r), "ten five.a five.b two.00 two none text null minus");
}

TEST(Evaluate, LeavesTheCallersRequestUnchanged) {
  RuleSet rs = load(R"([{"id": "c.set", "kind": "compute", "target": {"entity": "Order"},
                         "operations": ["create"],
                         "assign": [{"field": "/a/b", "value": 1}, {"field": "/list/0", "mode": "always", "value": 2},
                                    {"field": "/o/p/q", "value": 3}]}])");
  Value request =
      normalizedJson(R"({"entity": "Order", "operation": "create", "data": {"list": [1], "o": {"p": {"r": 0}}}})");
  std::string before = written(request);
  Result r = evaluateOk(rs, before);
  ASSERT_EQ(r.effects.size(), 3u);
  StatusOr<Result> again = Evaluate(rs, request, "server", nullptr);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(written(request), before);
}

// The driver writes into the data of the request it is given: a list on the
// way of a pointer becomes an object that later rules read.
TEST(Evaluate, DriverWritesIntoTheGivenRequestsData) {
  RuleSet rs = load(R"([
    {"id": "c.first", "kind": "compute", "priority": 2, "target": {"entity": "Order"}, "operations": ["create"],
     "assign": [{"field": "/lines/0/qty", "mode": "always", "value": 5}]},
    {"id": "c.second", "kind": "compute", "priority": 1, "target": {"entity": "Order"}, "operations": ["create"],
     "assign": [{"field": "/seen", "value": {"var": "data.lines.0.qty"}}]}
  ])");
  Value request =
      normalizedJson(R"({"entity": "Order", "operation": "create", "data": {"lines": [{"qty": 1}, 2], "x": 0}})");
  StatusOr<Object> manifest = rs.Manifest("server");
  ASSERT_TRUE(manifest.ok());
  StatusOr<Result> r = evaluateCompiled(*keptCompiledManifest(rs, *manifest), request, nullptr);
  ASSERT_TRUE(r.ok()) << r.status().text();
  StatusOr<std::string> data = Marshal(request.asObject().get("data"));
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, R"({"lines":{"0":{"qty":5}},"x":0,"seen":5})");
}

// What the driver makes of a rule's values costs steps too: the copy of a
// list or object it stores, and every message it renders (one per pass). So
// a rule that copies a large part of the request, or a message that repeats
// it for each element, fails with the budget's error instead of growing
// with rules times passes. (A budget of 100000 steps around the request, as
// a caller may open, keeps the sizes here small.)
TEST(Evaluate, TheDriversCopiesAndMessagesCostSteps) {
  std::string zeros = "0";
  for (int i = 1; i < 200000; ++i) zeros += ",0";
  const std::string data = R"({"big": ")" + std::string(10000, 'x') + R"(", "list": [)" + zeros + "]}";
  RuleSet copy = load(R"([{"id": "c.copy", "kind": "compute", "target": {"entity": "Order"}, "operations": ["create"],
                           "assign": [{"field": "/copy", "value": {"var": "data.list"}}]}])");
  RuleSet each = load(R"([{"id": "v.each", "kind": "validation", "forEach": "/list", "target": {"entity": "Order"},
                           "operations": ["create"], "assert": false, "severity": "error",
                           "finding": {"code": "E-EACH", "message": "e.each", "args": {"big": {"var": "data.big"}}}}])",
                      R"({"en": {"e.each": "{big}"}})");
  for (const RuleSet* rs : {&copy, &each}) {
    EvalBudget budget(100000);
    Result r = evaluateOk(*rs, R"({"entity": "Order", "operation": "create", "data": )" + data + "}");
    ASSERT_FALSE(r.findings.empty());
    EXPECT_EQ(r.findings.back().code, "RULE-EVALUATION-ERROR");
    EXPECT_EQ(r.findings.back().detail, "evaluation exceeded its budget of 100000 steps");
    EXPECT_LT(r.findings.size(), 400u);
  }
}

// A request is charged what it does, not what the requests before it left
// undone: the patterns of the manifest's functions are compiled once for the
// manifest, and charge no request.
TEST(Evaluate, ARequestIsChargedTheSameStepsEveryTime) {
  RuleSet rs = fromManifest(R"({"id": "fn", "version": "1", "checksum": "c", "channel": "server",
    "functions": {"f": {"params": [], "body": {"op": "matches", "args": ["x", "(?:[a-z]{10}){99}in-a-function"]}}},
    "rules": [{"id": "v.f", "kind": "validation", "operations": ["create"], "assert": {"fn": "f", "args": []},
               "severity": "error", "finding": {"code": "V-F", "message": "m"}}]})");
  auto spent = [&] {
    EvalBudget outer;
    const int64_t before = expr::stepsLeft;
    evaluateOk(rs, R"({"entity": "Order", "operation": "create"})");
    return before - expr::stepsLeft;
  };
  const int64_t first = spent();
  EXPECT_EQ(spent(), first);
  EXPECT_LT(first, 900 * 8);  // the pattern's some thousand instructions are not in it
}

TEST(Evaluate, ReusesTheCompiledManifestOfTheRuleSet) {
  RuleSet rs = load("[]");
  StatusOr<Object> manifest = rs.Manifest("");
  ASSERT_TRUE(manifest.ok());
  std::shared_ptr<const CompiledManifest> first = keptCompiledManifest(rs, *manifest);
  EXPECT_EQ(keptCompiledManifest(rs, *manifest), first);
  RuleSet copy = rs;
  EXPECT_EQ(keptCompiledManifest(copy, *manifest), first);
  // A manifest that the RuleSet does not hold is compiled anew.
  Object other = manifest->copy();
  EXPECT_NE(keptCompiledManifest(rs, other), first);
}

}  // namespace

namespace {

using namespace evaltest;

std::string compact(const Object& o) {
  StatusOr<std::string> t = Marshal(Value(o));
  return t.ok() ? *t : t.status().text();
}

// The keys that the records leave out or write as null when they are empty.
TEST(EvaluateRecords, EmptyMembersInTheJSONForms) {
  Finding f;
  f.location = Place{};
  EXPECT_EQ(compact(f.jsonValue()), R"({"rule":"","code":"","severity":"","message":"","fields":[],"blocking":false,)"
                                    R"("status":"","resolution":"","source":"","location":{}})");
  f.location = Place{"", "", "s", ""};
  f.acceptableBy = {"r"};
  f.detail = "d";
  EXPECT_EQ(compact(f.jsonValue()),
            R"({"rule":"","code":"","severity":"","message":"","fields":[],"blocking":false,)"
            R"("status":"","resolution":"","source":"","location":{"section":"s"},"acceptableBy":["r"],"detail":"d"})");

  Effect value{"value", "/a", Value(), Object(), "r"};
  EXPECT_EQ(compact(value.jsonValue()), R"({"type":"value","field":"/a","value":null,"rule":"r"})");
  Effect state{"state", "/a", Value::Bool(true), Object(), "r"};
  EXPECT_EQ(compact(state.jsonValue()), R"({"type":"state","field":"/a","set":null,"rule":"r"})");

  Command c;
  EXPECT_EQ(compact(c.jsonValue()), R"({"name":"","type":"","rule":"","idempotencyKey":"","payload":null})");
  c.ref = "x";
  EXPECT_EQ(compact(c.jsonValue()), R"({"name":"","type":"","rule":"","idempotencyKey":"","payload":null,"ref":"x"})");
}

}  // namespace

namespace {

// The engine writes results straight from the records; the bytes must be
// those of the records' objects as the value writer writes them.
TEST(ResultWriter, WritesTheBytesOfTheObjects) {
  auto base = [] {
    Result r;
    r.ruleset = "shop";
    r.version = "1.2.0";
    r.checksum = "sha256:00";
    r.decision = "allow";
    return r;
  };
  auto finding = [] {
    Finding f;
    f.rule = "r\"1";
    f.code = "C-1";
    f.severity = "error";
    f.message = "Ünïcode \u00e9 and a line\nbreak";
    f.status = "open";
    f.resolution = "none";
    f.source = "shop@1.2.0";
    return f;
  };
  std::vector<std::pair<const char*, Result>> cases;
  cases.push_back({"empty lists, empty texts", Result()});
  cases.push_back({"no findings, effects or commands", base()});
  {
    Result r = base();
    Finding plainOne = finding();
    plainOne.fields = {"/a", "/lines/0/qty"};
    plainOne.blocking = true;
    r.findings.push_back(plainOne);
    Finding located = finding();
    located.location = Place{"", "", "totals", ""};
    located.acceptableBy = {"manager", "owner"};
    r.findings.push_back(located);
    Finding emptyPlace = finding();
    emptyPlace.location = Place{};
    emptyPlace.detail = "cannot compare";
    r.findings.push_back(emptyPlace);
    Finding everyPlace = finding();
    everyPlace.location = Place{"p", "s", "c", "k"};
    r.findings.push_back(everyPlace);
    r.decision = "deny";
    cases.push_back({"findings", r});
  }
  {
    Result r = base();
    r.effects.push_back({"value", "/total", normalizedJson(R"({"n":1.5,"l":[true,null,"x"]})"), Object(), "t"});
    r.effects.push_back({"value", "/none", Value(), Object(), "t"});
    r.effects.push_back({"value", "/d", Value(Decimal::fromParts(false, 75, -1)), Object(), "t"});
    r.effects.push_back({"state", "/gift", Value(), normalizedJson(R"({"visible":false})").asObject(), "g"});
    r.effects.push_back({"state", "/unset", Value(), Object(), "g"});
    r.effects.push_back({"other", "/o", Value::String("v"), Object(), "o"});
    cases.push_back({"effects", r});
  }
  {
    Result r = base();
    r.commands.push_back({"n", "event", "a", "k:1", normalizedJson(R"({"id":"x"})").asObject(), "Ref", true});
    r.commands.push_back({"n", "event", "a", "", Object(), "", true});
    r.commands.push_back({"n", "event", "a", "", Object::New(), "", false});
    r.commands.push_back({"n", "event", "a", "", Object(), "late", false});
    cases.push_back({"commands", r});
  }
  for (const auto& [name, r] : cases) {
    SCOPED_TRACE(name);
    std::string direct = "x";
    appendResult(direct, r);
    std::string viaObjects = "x";
    appendValue(viaObjects, Value(r.jsonValue()), "", 0);
    EXPECT_EQ(direct, viaObjects);
  }
}

}  // namespace

namespace {

// The engine's answer text, written from the evaluation's records and the
// rules' pieces, against appendResult of evaluate's Result and against the
// value writer on its jsonValue: the same bytes for every kind of finding,
// effect and command, and the same errors.
TEST(ResultWriter, AnswerTextIsTheResultsText) {
  auto same = [](const RuleSet& rs, std::string_view channel, const Value& request) {
    StatusOr<Object> manifest = rs.Manifest(channel);
    ASSERT_TRUE(manifest.ok()) << manifest.status().text();
    // Compute rules write into the request's data: each path gets a copy.
    StatusOr<Result> r = evaluateCompiled(*keptCompiledManifest(rs, *manifest), clone(request), nullptr);
    std::string direct = "x";
    Status s = evaluateJSON(*keptCompiledManifest(rs, *manifest), clone(request), nullptr, false, direct);
    if (!r.ok()) {
      EXPECT_FALSE(s.ok());
      EXPECT_EQ(s.text(), r.status().text());
      EXPECT_EQ(direct, "x");
      return;
    }
    ASSERT_TRUE(s.ok()) << s.text();
    std::string viaResult = "x";
    appendResult(viaResult, *r);
    EXPECT_EQ(direct, viaResult);
    std::string viaObjects = "x";
    appendValue(viaObjects, Value(r->jsonValue()), "", 0);
    EXPECT_EQ(direct, viaObjects);
  };

  for (const char* name : {"compute", "state", "state-priority", "validation", "action", "action-fail"}) {
    SCOPED_TRACE(name);
    Object c = readJSON(testdata(std::string(name) + ".case.json")).asObject();
    RuleSet rs = caseRuleSet(c);
    same(rs, c.str("channel"), c.get("request"));
  }

  // A hand-made manifest: texts that need escaping in every piece.
  std::string rules = R"([
    {"id": "c.sum", "kind": "compute", "target": {"entity": "Order"}, "operations": ["create"],
     "origin": "o\"rigin",
     "assign": [{"field": "/total", "mode": "always", "value": {"op": "sum", "args": [{"var": "data.lines"},
                 {"op": "mul", "args": [{"var": "item.price"}, {"var": "item.qty"}]}]}},
                {"field": "/a~1b/\"q\"", "value": {"var": "data.note"}}]},
    {"id": "c.clash", "kind": "compute", "target": {"entity": "Order"}, "operations": ["create"],
     "assign": [{"field": "/total", "mode": "always", "value": -1}]},
    {"id": "s.show\\", "kind": "state", "target": {"entity": "Order"}, "operations": ["create"],
     "effects": [{"field": "/gift\tnote", "set": {"visible": true, "label": "Gift \"note\""}},
                 {"field": "/other", "set": {"visible": false}}]},
    {"id": "v.qty", "kind": "validation", "forEach": "/lines", "origin": "t@1",
     "target": {"entity": "Order", "fields": ["/qty", "/s\"ku"], "section": "lines", "page": "p\u00e9"},
     "operations": ["create"], "assert": {"op": "gt", "args": [{"var": "item.qty"}, 0]},
     "severity": "error", "acceptance": {"allowed": true, "roles": ["manager", "o\nwner"]},
     "finding": {"code": "V-\"QTY", "message": "v.qty", "args": {"sku": {"var": "item.sku"}, "line": {"var": "item"}}}},
    {"id": "v.email", "kind": "validation", "target": {"type": "email"}, "operations": ["create"],
     "assert": {"op": "matches", "args": [{"var": "value"}, "^[^@ ]+@[^@ ]+$"]}, "severity": "warning",
     "acknowledgement": "required",
     "finding": {"code": "V-EMAIL", "message": "v.email", "args": {"field": {"var": "field"}}}},
    {"id": "v.fails", "kind": "validation", "target": {"entity": "Order", "field": "/note"}, "operations": ["create"],
     "assert": {"op": "gt", "args": [{"var": "data.note"}, 1]}, "severity": "info\u0001",
     "finding": {"code": "V-FAILS", "message": "no catalogue entry {x}"}},
    {"id": "a.go", "kind": "action", "target": {"entity": "Order"}, "operations": ["create"],
     "commands": [{"name": "order.go", "type": "event", "ref": "Go", "idempotencyKey": [{"var": "data.note"}, 1],
                   "payload": {"total": {"var": "data.total"}}},
                  {"name": "order.also", "type": "operation"}]}
  ])";
  std::string rest = R"(, "id": "t\"s", "version": "1\\0", "checksum": "sha256:\u00e9",
    "fieldTypes": {"Order": {"/email": "email", "/backup": "email"}},
    "messages": {"en": {"v.qty": "Line {sku} ({line}) needs \"{qty}\".", "v.email": "{field}"},
                 "de": {"v.qty": "Zeile {sku}"}}})";
  RuleSet server = fromManifest(R"({"channel": "server", "rules": )" + rules + rest);
  RuleSet client = fromManifest(R"({"channel": "client", "rules": )" + rules + rest);
  const char* requests[] = {
      R"({"entity": "Order", "operation": "create"})",
      R"({"entity": "Order", "operation": "create", "locale": "de-AT", "data": {"note": "n\n\"1\"",
          "email": "a b", "backup": "x@y", "lines": [{"sku": "A\u00e9\u0001", "price": 1.5, "qty": 0},
          {"sku": "B", "price": 2, "qty": 3}, {"sku": 7, "price": 1, "qty": -2}]}})",
      R"({"entity": "Order", "operation": "create", "actor": {"roles": ["o\nwner"]},
          "resolutions": [{"rule": "v.qty", "type": "accept-risk", "justification": "ok"},
                          {"rule": "v.email", "type": "acknowledge"}],
          "data": {"email": "", "lines": [{"sku": "A", "price": 1, "qty": 0}]}})",
      R"({"entity": "Order", "operation": "create", "data": {"lines": "none", "note": 0}})",
      R"({"entity": "Order", "operation": "create", "data": {"note": 5, "email": "a@b",
          "lines": [{"sku": "A", "price": -1, "qty": 1}]}})",
      R"({"entity": "Order", "operation": "update"})",
      R"({"entity": "Order", "operation": 5})",
      // Line and paragraph separators, other non-ASCII text and control
      // bytes in messages, effect values and idempotency keys.
      R"({"entity": "Order", "operation": "create", "locale": "en", "data": {"note": "a\u2028b\u2029c \u00e9\u4e2d\ud83d\ude00 \u007f\u001f\\",
          "email": "\u2028@x", "lines": [{"sku": "\u2028\"\u0000", "price": 0.1, "qty": 0},
          {"sku": "\u00e9", "price": 1e-7, "qty": 0}, {"sku": "Z", "price": 123456789012345678901234567890, "qty": 2}]}})",
      R"({"entity": "Order", "operation": "create", "data": {"note": {"k\u2028": [1.50, -0, "\u00e9"], "e": {}},
          "lines": [{"sku": "A", "price": 2.5, "qty": 4}]}})",
  };
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    same(server, "", normalizedJson(request));
    same(client, "", normalizedJson(request));
  }

  // State effects whose settings are all committed are written whole;
  // these are not: a setting committed before by another rule, two rules of
  // one id on one field, one rule naming a field twice.
  RuleSet states = fromManifest(R"({"id": "st", "version": "", "checksum": "", "channel": "server",
    "rules": [
      {"id": "s.first", "kind": "state", "priority": 9, "operations": ["create"],
       "effects": [{"field": "/f", "set": {"visible": true}}]},
      {"id": "s.more", "kind": "state", "priority": 8, "operations": ["create"],
       "effects": [{"field": "/f", "set": {"visible": true, "required": true}},
                   {"field": "/g", "set": {"label": "G"}}, {"field": "/g", "set": {"label": "G", "x": 1}}]},
      {"id": "s.twin", "kind": "state", "priority": 7, "operations": ["create"],
       "when": {"var": "data.on"}, "effects": [{"field": "/h", "set": {"a": 1}}]},
      {"id": "s.twin", "kind": "state", "priority": 6, "operations": ["create"],
       "effects": [{"field": "/h", "set": {"b": 2}}]}]})");
  for (const char* request : {R"({"entity": "E", "operation": "create", "data": {"on": true}})",
                              R"({"entity": "E", "operation": "create", "data": {"on": false}})"}) {
    SCOPED_TRACE(request);
    same(states, "", normalizedJson(request));
  }
}

}  // namespace
