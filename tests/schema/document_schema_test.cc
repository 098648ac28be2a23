// Ruleset documents against the embedded document schema: the schema itself,
// each kind of message with its path and quoted values, the order of the
// problems, and documents built to make a naive validator slow or crash.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "json_text.h"
#include "quorvane/base/utf8.h"
#include "quorvane/expression/node.h"
#include "quorvane/json/json.h"
#include "quorvane/pattern/pattern.h"
#include "quorvane/schema/document_schema.h"
#include "support.h"

namespace quorvane {
namespace {

using quortest::normalizedJson;

// Runs the validator on a parsed value and gives the message texts in the order reported. On the
// way it checks what the problems share, the code SCHEMA_INVALID and an empty rule, so the tests
// below need to compare texts only.
std::vector<std::string> messagesOf(const Value& document) {
  StatusOr<std::vector<Problem>> problems = schemaProblems(document);
  EXPECT_TRUE(problems.ok()) << problems.status().text();
  std::vector<std::string> out;
  // A failed status gives an empty list, which also stands for a conforming document. A test that
  // wants no messages still fails in that case, because the EXPECT_TRUE above has recorded the
  // failure. The early return keeps the loop from reading a result that holds no value.
  // ASSERT_TRUE can't do this job, as it needs a function that returns void.
  if (!problems.ok()) return out;
  for (const Problem& p : *problems) {
    EXPECT_EQ(p.code, "SCHEMA_INVALID");
    EXPECT_EQ(p.rule, "");
    out.push_back(p.message);
  }
  return out;
}

// The text goes through normalizedJson before it is validated. A test about numbers exactly as
// written has to parse with ParseJSON and call messagesOf itself, as RawNumbersCompareAsDecimals
// does.
std::vector<std::string> messages(std::string_view text) { return messagesOf(normalizedJson(text)); }

// A conforming document with the given rules and further root members
// (written with a leading comma).
std::string doc(std::string_view rules = "[]", std::string_view extra = "") {
  // Tests edit this text by searching it, so its wording and member order matter. The first
  // "1.0.0" is the value of quorvane, not metadata.version, and "id":"acme" with its closing quote
  // matches only the scope entry, because the metadata id goes on as acme.claims. Put new members
  // where they don't come before these matches.
  return std::string(R"({"quorvane":"1.0.0","kind":"RuleSet",)"
                     R"("metadata":{"id":"acme.claims","version":"1.0.0","title":"Claims"},)"
                     R"("scope":[{"level":"enterprise","id":"acme"}],"rules":)") +
         std::string(rules) + std::string(extra) + "}";
}

// A conforming validation rule with further members (leading comma).
std::string rule(std::string_view extra = "") {
  // The member texts here are search targets too, and the callers pass their lengths as plain
  // numbers: "assert":true is 13 characters, {"entity":"Claim"} is 18, ["create"] is 10, "entity"
  // is 8 and "error" is 7. Changing a value or adding a space means changing those numbers as
  // well.
  return std::string(R"({"id":"claim.amount","kind":"validation","target":{"entity":"Claim"},)"
                     R"("operations":["create"],"assert":true,"severity":"error",)"
                     R"("finding":{"code":"CLAIM-001","message":"claim.amount"})") +
         std::string(extra) + "}";
}

// The extra members land behind the fixed ones, so an offset found in oneRule("") is also right in
// oneRule(extra). Several cases below search the first text and replace in the second. The rule is
// the only one in its document, so its problems have paths that begin with rules/0.
std::string oneRule(std::string_view extra) { return doc("[" + rule(extra) + "]"); }

// Every "pattern" value and "patternProperties" key anywhere in the value.
void collectPatterns(const Value& v, std::vector<std::string>& out) {
  // Lists are searched as well, since schemas also sit inside lists such as anyOf.
  if (v.isList()) {
    for (const Value& e : v.asList()) collectPatterns(e, out);
    return;
  }
  // Strings, numbers, booleans and null end the recursion.
  if (!v.isObject()) return;
  for (const Member& m : v.asObject()) {
    // The string test separates the keyword from a property that happens to be called "pattern":
    // there the value is a schema, which is not collected itself but is still searched by the
    // recursive call below.
    if (m.key == "pattern" && m.value.isString()) out.emplace_back(m.value.asString());
    // In patternProperties the patterns are the member names, so the keys are taken here. The
    // schemas they lead to may hold further patterns, which the recursive call finds.
    if (m.key == "patternProperties" && m.value.isObject())
      for (const Member& p : m.value.asObject()) out.push_back(p.key);
    // Runs for each member, including those just handled above. Skipping them would miss patterns
    // nested below a patternProperties entry.
    collectPatterns(m.value, out);
  }
}

// Ties the embedded text to the schema file and fixes the outline of the parsed schema. A new root
// keyword or definition has to be added to the lists here, at the position it has in the file.
TEST(SchemaDocument, EmbeddedSchemaIsTheShippedFileParsedOnce) {
  StatusOr<Object> schema = documentSchema();
  ASSERT_TRUE(schema.ok()) << schema.status().text();
  StatusOr<Object> again = documentSchema();
  ASSERT_TRUE(again.ok());
  // Both calls have to hand out one and the same object; a second parse with equal content is not
  // enough.
  EXPECT_TRUE(schema->sameAs(*again));

  // The path comes in as a macro from the build. The assertion stops the test when the file can't
  // be read, before the optional is dereferenced.
  std::optional<std::string> file = quortest::readFile(QUOR_SCHEMA_FILE);
  ASSERT_TRUE(file.has_value()) << QUOR_SCHEMA_FILE;
  // Compares the texts character by character, so even a change of whitespace in the file fails
  // until the embedded copy matches again.
  EXPECT_EQ(schema_detail::documentSchemaText(), *file);

  EXPECT_EQ(schema->str("$schema"), "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(schema->str("$id"), kDocumentSchemaId);
  EXPECT_EQ(schema->str("title"), "Quorvane 1.0 - RuleSet document");
  // Keys are compared as a vector, so their order counts as well as their presence.
  std::vector<std::string> keys = schema->Keys();
  EXPECT_EQ(keys, (std::vector<std::string>{"$schema", "$id", "title", "description", "type", "required", "properties",
                                            "patternProperties", "additionalProperties", "$defs"}));
  EXPECT_EQ(schema->obj("$defs").Keys(),
            (std::vector<std::string>{
                "Name",       "Id",          "SemVer",     "Pointer",     "Extensible",  "Metadata", "Scope",
                "Extends",    "Entity",      "Param",      "Expr",        "Target",      "Rule",     "FindingSpec",
                "Acceptance", "StateEffect", "Assignment", "Command",     "Overrides",   "Bindings", "Test",
                "Resolution", "Slug",        "TypeDef",    "FunctionDef", "OperatorDef", "View"}));
}

// The operator list of the schema is the interpreter's operator table. A
// built-in operator the list lacks makes every ruleset that uses it invalid;
// a listed name the table lacks validates and then fails at evaluation as
// "unknown operator".
TEST(SchemaDocument, OperatorListIsTheOperatorTable) {
  // The test works in both directions. The first loop puts each operator of the table into a
  // document and expects it to validate; the second goes through the names in the schema and looks
  // each one up in the table. Either loop alone would let one side hold extra names.
  const std::string withAssert = oneRule("");
  // The offset is looked up once and used for each operator, which works because every round edits
  // a fresh copy of withAssert.
  const size_t at = withAssert.find(R"("assert":true)");
  ASSERT_NE(at, std::string::npos);
  std::set<std::string> table;
  for (const expr::OpInfo& op : expr::builtinOperators()) {
    table.emplace(op.name);
    // The args list is left empty for every operator. The schema is expected to accept that
    // whatever number of arguments the table asks for, so a message here points to the name and
    // not to the arguments.
    const std::string document =
        std::string(withAssert).replace(at, 13, R"("assert":{"op":")" + std::string(op.name) + R"(","args":[]})");
    EXPECT_EQ(messages(document), std::vector<std::string>{})
        << op.name << ": add it to the operator list of src/quorvane/schema/quorvane.schema.json";
  }

  StatusOr<Object> schema = documentSchema();
  ASSERT_TRUE(schema.ok());
  // Reaches the list by position: the third alternative of Expr is the one with an op member, and
  // the first alternative of op holds the enum. Reordering either anyOf in the schema means
  // changing these indexes.
  Object op = schema->obj("$defs").obj("Expr").list("anyOf")[2].asObject().obj("properties").obj("op");
  std::set<std::string> listed;
  for (const Value& name : op.list("anyOf")[0].asObject().list("enum")) {
    ASSERT_TRUE(name.isString());
    // The second part of what emplace returns is false when the name was already in the set, which
    // is how a name listed twice shows up.
    EXPECT_TRUE(listed.emplace(name.asString()).second) << name.asString() << ": listed twice";
    EXPECT_TRUE(table.count(std::string(name.asString())))
        << name.asString() << ": in the schema's operator list, but no row of the operator table";
  }
}

// patternProblem gives an empty text for a pattern it accepts and otherwise the reason for
// refusing it, so a failure prints that reason next to the pattern.
TEST(SchemaDocument, EverySchemaPatternIsPortable) {
  StatusOr<Object> schema = documentSchema();
  ASSERT_TRUE(schema.ok());
  std::vector<std::string> patterns;
  collectPatterns(Value(*schema), patterns);
  // Without a lower bound the test would pass with nothing checked if collectPatterns stopped
  // finding patterns, since the loop below would then have no rounds.
  EXPECT_GE(patterns.size(), 20u);
  for (const std::string& p : patterns) EXPECT_EQ(patternProblem(p), "") << p;
}

// loadSchemaText takes the text as an argument, so faulty schemas can be tried here without
// touching the embedded one. Each case expects a failed status and compares its whole text.
TEST(SchemaDocument, BrokenEmbeddedSchemaIsAFaultWithItsText) {
  struct Case {
    std::string text, fault;
  };
  // The parser's own message for "{" is fetched here and appended to the expected fault, so that
  // rewording a parse error doesn't break this test.
  StatusOr<Value> eof = ParseJSON("{");
  ASSERT_FALSE(eof.ok());
  // Two cases fail while the text is read, and two are readable but hold a refused pattern, once
  // as a "pattern" value and once as a patternProperties key. In the last case the JSON key \\s
  // means the pattern \s. The fault quotes it in JSON form, with the backslash doubled, and then
  // names the escape with a single one.
  std::vector<Case> cases = {
      {"{", "quorvane: the embedded schema is not valid JSON: " + eof.status().text()},
      {"[1e400]",
       "quorvane: the embedded schema is not valid JSON: quorvane: the number 1e400 is outside the range of a "
       "double"},
      {R"({"properties":{"a":{"pattern":"(a+)+"}}})",
       "quorvane: the embedded schema has a pattern that is not portable: pattern \"(a+)+\": a group that "
       "repeats must not contain an unbounded quantifier (*, + or {n,})"},
      {R"({"patternProperties":{"\\s":true}})",
       "quorvane: the embedded schema has a pattern that is not portable: pattern \"\\\\s\": escape \\s is not "
       "portable"},
  };
  for (const Case& c : cases) {
    StatusOr<schema_detail::LoadedSchema> loaded = schema_detail::loadSchemaText(c.text);
    ASSERT_FALSE(loaded.ok()) << c.text;
    EXPECT_EQ(loaded.status().text(), c.fault);
  }
}

TEST(SchemaDocument, ConformingDocumentsHaveNoProblems) {
  // The bare frame with an empty rules list has to conform on its own. The case tables build on
  // it, and a problem in the frame would turn up in their results too.
  EXPECT_EQ(messages(doc()), std::vector<std::string>{});
  // Every part of the format, with x- members wherever they are accepted.
  std::string full = R"({
    "quorvane": "1.12.3", "kind": "RuleSet", "x-root": {"any": [1]},
    "metadata": {"id": "acme.claims-eu.v2", "version": "2.0.0-rc.1", "title": "Claims", "description": "d",
                 "owner": "team", "status": "active", "labels": {"a": "b"}, "x-m": 1,
                 "effective": {"from": "not a date", "until": "2030-01-01T00:00:00Z"}},
    "scope": [{"level": "enterprise", "id": "acme", "x-s": 1}, {"level": "business_Unit", "id": "eu-1"}],
    "extends": [{"ruleset": "acme.base", "version": "^1.2.3", "x-e": 1,
                 "checksum": "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}],
    "entities": {"Claim": {"description": "d", "schema": {"$ref": "openapi.yaml#/components/schemas/Claim"},
                           "fieldTypes": {"/amount": "Money", "/lines/0/net-value": "Money"}, "x-en": 1}},
    "types": {"Money": {"description": "d", "base": "number", "x-t": 1}},
    "params": {"limit": {"type": "number", "default": 5, "overridePolicy": "tighten-only",
                         "tightenDirection": "lower", "x-p": 1},
               "names": {"type": "stringList", "default": ["a"], "overridePolicy": "open"},
               "anything": {"type": "string", "default": {"deep": [null, {"x": 1}]}}},
    "functions": {"double_it": {"description": "d", "params": ["x"], "x-f": 1,
                                "body": {"op": "mul", "args": [{"var": "arg.x"}, 2]}}},
    "operators": {"x-geo-near": {"description": "d", "args": 2, "x-o": 1}},
    "rules": [
      {"id": "claim.amount", "kind": "validation", "title": "t", "description": "d", "x-r": 1,
       "target": {"entity": "Claim", "field": "/amount", "page": "claims", "screen": "edit-1",
                  "section": "s", "component": "c", "x-t": 1},
       "operations": ["create", "update"], "triggers": ["change", "submit"], "enforcement": "both",
       "forEach": "/lines", "when": {"op": "exists", "args": [{"var": "data.amount"}]},
       "priority": 10, "enabled": true, "overridePolicy": "locked", "tags": ["money"],
       "assert": {"op": "lte", "args": [{"var": "item.net-value"}, {"fn": "double_it", "args": [{"var": "params.limit"}]}]},
       "severity": "warning", "acknowledgement": "required",
       "finding": {"code": "CLAIM-AMOUNT-1", "message": "claim.amount", "x-f": 1,
                   "args": {"limit": {"var": "params.limit"}}}},
      {"id": "claim.risk", "kind": "validation", "target": {"type": "Money"}, "operations": ["approve"],
       "assert": {"op": "x-geo-near", "args": [1, "a", null, false]}, "severity": "error",
       "finding": {"code": "RISK-1", "message": "m"},
       "acceptance": {"allowed": true, "roles": ["lead"], "justification": "none", "expiresAfter": "P1Y2M3DT4H5M6S", "x-a": 1}},
      {"id": "claim.state", "kind": "state", "target": {"entity": "Claim", "fields": ["/a", "/b"]},
       "operations": ["update"], "when": true,
       "effects": [{"field": "/a", "set": {"visible": false, "readOnly": true, "x-s": 1}}]},
      {"id": "claim.total", "kind": "compute", "target": {"entity": "Claim"}, "operations": ["create"],
       "assign": [{"field": "/total", "value": {"op": "sum", "args": [{"var": "data.lines"}]}, "mode": "always"}]},
      {"id": "claim.notify", "kind": "action", "target": {"entity": "Claim"}, "operations": ["approve"],
       "enforcement": "server",
       "commands": [{"name": "claim.-approved", "type": "event", "ref": "ClaimApproved", "x-c": 1,
                     "payload": {"id": {"var": "data.id"}}, "idempotencyKey": [{"var": "data.id"}, "v1"]}]},
      {"id": "claim.audit", "kind": "x-audit", "target": {"entity": "Claim"}, "operations": ["create"]}
    ],
    "overrides": {"params": {"limit": {"anything": true}},
                  "rules": [{"rule": "base.rule", "set": {"severity": "info", "enabled": false,
                             "acknowledgement": "none", "acceptance": {"allowed": false}}, "reason": "é"}]},
    "conflictPolicy": "priority",
    "messages": {"en": {"claim.amount": "Amount {limit}"}, "de-CH": {"claim.amount": "Betrag"}},
    "defaultLocale": "de-CH",
    "bindings": {"x-b": 1, "openapi": [{"document": "openapi.yaml", "entity": "Claim", "x-o": 1,
                                        "operations": {"create": "createClaim"}}]},
    "tests": [{"name": "t", "entity": "Claim", "operation": "create", "channel": "client",
               "given": {"data": {"amount": 1}, "original": null, "actor": {}, "ctx": {}, "locale": "en",
                         "trigger": "blur", "view": {"page": "claims"},
                         "resolutions": [{"rule": "claim.amount", "type": "accept-risk", "justification": "j"}]},
               "expect": {"decision": "deny", "effects": [{}], "commands": ["claim.-approved"],
                          "findings": [{"rule": "claim.amount", "status": "open", "blocking": true,
                                        "fields": ["/amount"], "message": "m", "code": "CLAIM-AMOUNT-1",
                                        "severity": "warning", "location": {"page": "claims"}}]}}]
  })";
  // Only the shape is judged. The effective date "not a date" and an override of base.rule, which
  // no rule in this document declares, are both expected to pass.
  EXPECT_EQ(messages(full), std::vector<std::string>{});
}

// One row of the tables below. The name appears only in the failure output, and an empty want
// means that the document conforms.
struct Case {
  const char* name;
  std::string document;
  std::vector<std::string> want;
};

// Compares complete lists, so a missing, additional or reordered message fails the row. EXPECT_EQ
// lets the remaining rows run after a failure.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(messages(c.document), c.want) << c.name;
}

// A member name that breaks its pattern is reported at the map that holds it, not at a path of its
// own: the key bad-name gives the path entities. Path segments are joined with a slash and not
// escaped, so the problem below the key /c is at entities/Claim/fieldTypes//c, with two slashes.
TEST(SchemaDocument, RootMembers) {
  // Patterns are printed as JSON strings, which is why \d appears with two backslashes in the raw
  // literals. Undeclared members share one message that names them in document order, here foo
  // before bar. In the last row, 36 is the length of the whole scope list, from its opening to its
  // closing bracket.
  runCases({
      {"a list document", "[1,{}]", {R"(<root>: [1,{}] is not of type "object")"}},
      {"empty object: required in order",
       "{}",
       {R"(<root>: "quorvane" is a required property)", R"(<root>: "kind" is a required property)",
        R"(<root>: "metadata" is a required property)", R"(<root>: "scope" is a required property)",
        R"(<root>: "rules" is a required property)"}},
      {"version without patch",
       doc().replace(doc().find("1.0.0"), 5, "1.0"),
       {R"(quorvane: "1.0" does not match "^1\\.\\d+\\.\\d+$")"}},
      {"other major",
       doc().replace(doc().find("1.0.0"), 5, "2.0.0"),
       {R"(quorvane: "2.0.0" does not match "^1\\.\\d+\\.\\d+$")"}},
      {"pre-release",
       doc().replace(doc().find("1.0.0"), 5, "1.0.0-rc1"),
       {R"(quorvane: "1.0.0-rc1" does not match "^1\\.\\d+\\.\\d+$")"}},
      {"kind", doc().replace(doc().find("RuleSet"), 7, "Rules"), {R"(kind: "RuleSet" was expected)"}},
      {"two undeclared members, x- members aside",
       doc("[]", R"(,"foo":1,"x-ok":{"a":1},"bar":[2])"),
       {"<root>: additional properties are not allowed (foo, bar)"}},
      {"two parents",
       doc("[]", R"(,"extends":[{"ruleset":"a","version":"1.0.0"},{"ruleset":"b","version":"1.0.0"}])"),
       {R"(extends: [{"ruleset":"a","version":"1.0.0"},{"ruleset":"b","version":"1.0.0"}] is too long)"}},
      {"parent id breaks Id",
       doc("[]", R"(,"extends":[{"ruleset":"Acme..x","version":"1.0.0"}])"),
       {R"(extends/0/ruleset: "Acme..x" does not match "^[a-z](?:[a-z0-9-]|\\.[a-z0-9])*$")"}},
      {"entity name with a hyphen, reported at the map",
       doc("[]", R"(,"entities":{"bad-name":{"schema":{"$ref":"a.json#/A"}},"Good_1":{"schema":{"$ref":"b"}}})"),
       {R"(entities: "bad-name" does not match "^[A-Za-z][A-Za-z0-9_]*$")"}},
      {"operator args below minimum",
       doc("[]", R"(,"operators":{"x-geo":{"description":"d","args":-1},"geo":{"description":"d"}})"),
       {R"(operators: "geo" does not match "^x-[a-z][a-z0-9-]*$")",
        "operators/x-geo/args: -1 is less than the minimum of 0"}},
      {"message catalog",
       doc("[]", R"(,"messages":{"EN":{"k":"v"},"en":{"k":1}})"),
       {R"(messages: "EN" does not match "^[a-z]{2,3}(-[A-Za-z0-9]{2,8})*$")",
        R"(messages/en/k: 1 is not of type "string")"}},
      {"conflict policy",
       doc("[]", R"(,"conflictPolicy":"last")"),
       {R"(conflictPolicy: "last" is not one of ["fail","priority"])"}},
      {"field type pointer",
       doc("[]", R"(,"entities":{"Claim":{"schema":{"$ref":"a"},"fieldTypes":{"a/b":"Money","/c":"no-name"}}})"),
       {R"(entities/Claim/fieldTypes: "a/b" does not match "^/[A-Za-z0-9_-](?:[A-Za-z0-9_-]|/[A-Za-z0-9_-])*$")",
        R"(entities/Claim/fieldTypes//c: "no-name" does not match "^[A-Za-z][A-Za-z0-9_]*$")"}},
      {"empty scope", doc().replace(doc().find(R"([{"level")"), 36, "[]"), {"scope: [] is too short"}},
  });
}

// A tighten-only parameter needs a tightenDirection and a numeric type; an open one needs neither.
// The second row gives the direction, so that the type is its only problem. In the last row the
// missing default comes before the bad type, because a path sorts ahead of the paths below it.
TEST(SchemaDocument, Params) {
  runCases({
      {"tighten-only without direction",
       doc("[]", R"(,"params":{"limit":{"type":"number","default":5,"overridePolicy":"tighten-only"}})"),
       {R"(params/limit: "tightenDirection" is a required property)"}},
      {"tighten-only string",
       doc("[]", R"(,"params":{"limit":{"type":"string","default":"a","overridePolicy":"tighten-only",)"
                 R"("tightenDirection":"higher"}})"),
       {R"(params/limit/type: "string" is not one of ["number","integer"])"}},
      {"open string without direction",
       doc("[]", R"(,"params":{"limit":{"type":"string","default":"a","overridePolicy":"open"}})"),
       {}},
      {"unknown type and missing default",
       doc("[]", R"(,"params":{"limit":{"type":"date"}})"),
       {R"(params/limit: "default" is a required property)",
        R"(params/limit/type: "date" is not one of ["string","number","integer","boolean","stringList","numberList"])"}},
  });
}

// The kind of a rule decides which other members it must have or may not have, and some members
// limit others in turn: acceptance asks for severity error, and a required acknowledgement asks
// for warning.
TEST(SchemaDocument, RuleConditionals) {
  // With no kind given, a JSON Schema test on the value of that property still passes, as
  // properties says nothing about an absent member. That is why this rule is asked for the members
  // of validation, state, compute and action rules all at once.
  const std::string noKind = R"({"id":"r1","target":{"entity":"Claim"},"operations":["create"]})";
  // Left without its closing brace, so that each case can end the object itself, either directly
  // or after adding an enforcement member.
  const std::string action =
      R"({"id":"a1","kind":"action","target":{"entity":"Claim"},"operations":["approve"],)"
      R"("commands":[{"name":"claim.approved","type":"event","idempotencyKey":[{"var":"data.id"}]}])";
  // Where a case both adds members and swaps a text, the offset comes from oneRule(""), which fits
  // because the additions come later in the text. In the last row, replacing the 8 characters of
  // "entity" makes the target {"type":"Claim"}, and forEach is then refused.
  runCases({
      {"no kind: every kind conditional applies",
       doc("[" + noKind + "]"),
       {R"(rules/0: "kind" is a required property)", R"(rules/0: "assert" is a required property)",
        R"(rules/0: "severity" is a required property)", R"(rules/0: "finding" is a required property)",
        R"(rules/0: "when" is a required property)", R"(rules/0: "effects" is a required property)",
        R"(rules/0: "assign" is a required property)", R"(rules/0: "commands" is a required property)",
        R"(rules/0: "enforcement" is a required property)"}},
      {"no id and no kind: own path first, in required order",
       doc(R"([{"target":{"entity":"bad-name"},"operations":["create"]}])"),
       {R"(rules/0: "id" is a required property)", R"(rules/0: "kind" is a required property)",
        R"(rules/0: "assert" is a required property)", R"(rules/0: "severity" is a required property)",
        R"(rules/0: "finding" is a required property)", R"(rules/0: "when" is a required property)",
        R"(rules/0: "effects" is a required property)", R"(rules/0: "assign" is a required property)",
        R"(rules/0: "commands" is a required property)", R"(rules/0: "enforcement" is a required property)",
        R"(rules/0/target/entity: "bad-name" does not match "^[A-Za-z][A-Za-z0-9_]*$")"}},
      {"validation rule with effects",
       oneRule(R"(,"effects":[{"field":"/a","set":{"visible":true}}])"),
       {R"(rules/0/effects: [{"field":"/a","set":{"visible":true}}] is not allowed here)"}},
      {"x- kind needs nothing",
       doc(R"([{"id":"x1","kind":"x-audit","target":{"entity":"Claim"},"operations":["create"]}])"),
       {}},
      {"unknown kind",
       doc(R"([{"id":"x1","kind":"audit","target":{"entity":"Claim"},"operations":["create"]}])"),
       {R"(rules/0/kind: "audit" is not valid under any of the given schemas)"}},
      {"action without enforcement", doc("[" + action + "}]"), {R"(rules/0: "enforcement" is a required property)"}},
      {"action enforced on both",
       doc("[" + action + R"(,"enforcement":"both"}])"),
       {R"(rules/0/enforcement: "server" was expected)"}},
      {"action on the server", doc("[" + action + R"(,"enforcement":"server"}])"), {}},
      {"acceptance needs error",
       oneRule(R"(,"acceptance":{"allowed":true})").replace(oneRule("").find(R"("error")"), 7, R"("warning")"),
       {R"(rules/0/severity: "error" was expected)"}},
      {"required acknowledgement needs warning",
       oneRule(R"(,"acknowledgement":"required")"),
       {R"(rules/0/severity: "warning" was expected)"}},
      {"no acknowledgement with any severity", oneRule(R"(,"acknowledgement":"none")"), {}},
      {"type target on a compute rule",
       doc(R"([{"id":"c1","kind":"compute","target":{"type":"Money"},"operations":["create"],)"
           R"("assign":[{"field":"/a","value":1}]}])"),
       {R"(rules/0/kind: "validation" was expected)"}},
      {"type target with forEach",
       oneRule(R"(,"forEach":"/lines")").replace(oneRule("").find(R"("entity")"), 8, R"("type")"),
       {R"(rules/0/forEach: "/lines" is not allowed here)"}},
  });
}

// A target names an entity or a type, and combinations such as field with fields or type with
// field are refused. Those refusals are reported at the target as a whole, not at one of its
// members.
TEST(SchemaDocument, TargetsAndNames) {
  // The 18 characters replaced are the complete target object of the base rule, braces included;
  // the next three texts are made the same way.
  std::string both = oneRule("").replace(oneRule("").find(R"({"entity":"Claim"})"), 18,
                                         R"({"entity":"Claim","field":"/a","fields":["/b"]})");
  std::string typeField =
      oneRule("").replace(oneRule("").find(R"({"entity":"Claim"})"), 18, R"({"type":"Money","field":"/a"})");
  std::string neither = oneRule("").replace(oneRule("").find(R"({"entity":"Claim"})"), 18, R"({"page":"claims"})");
  // Mixes accepted and refused names on purpose: the entity Claim_Item2 and the component 0-ok are
  // fine, so only page, screen and section appear in the expected messages.
  std::string names = oneRule("").replace(oneRule("").find(R"({"entity":"Claim"})"), 18,
                                          R"({"entity":"Claim_Item2","page":"Claims","screen":"claims_x",)"
                                          R"("section":"-a","component":"0-ok"})");
  // The schema behind a "not" is printed like any shown value, cut after 80 bytes. The cut falls
  // inside the third "required", hence the ending requir followed by dots. Editing the start of
  // that schema changes this text.
  const std::string notShown = R"({"anyOf":[{"required":["field","fields"]},{"required":["type","field"]},{"requir...)";
  runCases({
      {"field and fields",
       both,
       {R"(rules/0/target: {"entity":"Claim","field":"/a","fields":["/b"]} should not be valid under )" + notShown}},
      {"type and field",
       typeField,
       {R"(rules/0/target: {"type":"Money","field":"/a"} should not be valid under )" + notShown}},
      {"neither entity nor type",
       neither,
       {R"(rules/0/target: {"page":"claims"} is not valid under any of the given schemas)"}},
      {"Name takes capitals and underscores, Slug hyphens and a leading digit",
       names,
       {R"(rules/0/target/page: "Claims" does not match "^[a-z0-9][a-z0-9-]*$")",
        R"(rules/0/target/screen: "claims_x" does not match "^[a-z0-9][a-z0-9-]*$")",
        R"(rules/0/target/section: "-a" does not match "^[a-z0-9][a-z0-9-]*$")"}},
  });
}

// Covers enums, uniqueness, sizes and types. An integer is judged by its value, so 1e2 passes as
// 100 while 1.5 doesn't. In the row with an empty override reason and set, the document writes set
// first, but the reason is reported first because problems follow their paths and not the order of
// the text.
TEST(SchemaDocument, ValuesAndBounds) {
  runCases({
      {"severity enum",
       oneRule("").replace(oneRule("").find(R"("error")"), 7, R"("fatal")"),
       {R"(rules/0/severity: "fatal" is not one of ["info","warning","error"])"}},
      {"duplicate operations",
       oneRule("").replace(oneRule("").find(R"(["create"])"), 10, R"(["create","create"])"),
       {R"(rules/0/operations: ["create","create"] has non-unique elements)"}},
      {"no operations",
       oneRule("").replace(oneRule("").find(R"(["create"])"), 10, "[]"),
       {"rules/0/operations: [] is too short"}},
      {"priority 1.5", oneRule(R"(,"priority":1.5)"), {R"(rules/0/priority: 1.5 is not of type "integer")"}},
      {"priority 1e2", oneRule(R"(,"priority":1e2)"), {}},
      {"empty state set",
       doc(R"([{"id":"s1","kind":"state","target":{"entity":"Claim"},"operations":["update"],"when":true,)"
           R"("effects":[{"field":"/a","set":{}}]}])"),
       {"rules/0/effects/0/set: {} does not have enough properties"}},
      {"override reason of one two-byte letter",
       doc("[]", R"(,"overrides":{"rules":[{"rule":"r1","set":{"enabled":false},"reason":"é"}]})"),
       {}},
      {"empty override reason and set",
       doc("[]", R"(,"overrides":{"rules":[{"rule":"r1","set":{},"reason":""}]})"),
       {"overrides/rules/0/reason: \"\" is too short", "overrides/rules/0/set: {} does not have enough properties"}},
      {"type list",
       doc("[]", R"(,"tests":[{"name":"t","entity":"Claim","operation":"create",)"
                 R"("given":{"data":{},"original":5},"expect":{"decision":"allow","findings":[]}}])"),
       {R"(tests/0/given/original: 5 is not of type ["object","null"])"}},
      {"function parameters unique",
       doc("[]", R"(,"functions":{"f":{"params":["x","x"],"body":null}})"),
       {R"(functions/f/params: ["x","x"] has non-unique elements)"}},
  });
}

TEST(SchemaDocument, RawNumbersCompareAsDecimals) {
  // Load normalizes first; the validator itself reads number texts as written.
  for (const char* priority : {"1.0", "1e2", "100E-2", "-0"}) {
    // Uses ParseJSON directly, so the validator sees the number as spelled here. All four are
    // whole numbers: 1.0 and 100E-2 are 1, 1e2 is 100 and -0 is 0.
    StatusOr<Value> v = ParseJSON(oneRule(std::string(R"(,"priority":)") + priority));
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(messagesOf(*v), std::vector<std::string>{}) << priority;
  }
  // The counterexample has a fraction, and its message has to repeat 2.50 with the trailing zero,
  // which shows that the text is quoted as written.
  StatusOr<Value> v = ParseJSON(oneRule(R"(,"priority":2.50)"));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(messagesOf(*v), std::vector<std::string>{R"(rules/0/priority: 2.50 is not of type "integer")"});
}

// A fault anywhere inside an expression gives a single message at the member that holds the
// expression. No path leads to the inner node, because an anyOf whose alternatives all fail
// reports only that none fits.
TEST(SchemaDocument, ExpressionsFailAsAWhole) {
  // Puts the expression in place of the 13 characters of "assert":true, so the expected path is
  // rules/0/assert for each refused row.
  auto assertWith = [](std::string_view expr) {
    return oneRule("").replace(oneRule("").find(R"("assert":true)"), 13, "\"assert\":" + std::string(expr));
  };
  // The first expression is 66 bytes long, below the limit for shown values, so it appears uncut
  // in its message. Keep new rows short, or expect the cut form.
  runCases({
      {"invalid argument deep inside",
       assertWith(R"({"op":"and","args":[true,{"op":"not","args":[{"var":"bogus.x"}]}]})"),
       {R"(rules/0/assert: {"op":"and","args":[true,{"op":"not","args":[{"var":"bogus.x"}]}]} is not valid under any of the given schemas)"}},
      {"literal list", assertWith("[1,2]"), {"rules/0/assert: [1,2] is not valid under any of the given schemas"}},
      {"op and fn",
       assertWith(R"({"op":"add","fn":"f","args":[]})"),
       {R"(rules/0/assert: {"op":"add","fn":"f","args":[]} is not valid under any of the given schemas)"}},
      {"op without args",
       assertWith(R"({"op":"add"})"),
       {R"(rules/0/assert: {"op":"add"} is not valid under any of the given schemas)"}},
      {"x- member in an expression",
       assertWith(R"({"var":"data.a","x-a":1})"),
       {R"(rules/0/assert: {"var":"data.a","x-a":1} is not valid under any of the given schemas)"}},
      {"custom operator and variable paths",
       assertWith(R"({"op":"x-geo","args":[{"var":"data"},{"var":"item.a-b.0"},{"fn":"f_1","args":[]}]})"),
       {}},
  });
}

// Members starting with x- are accepted in many objects, as the full document above shows, but not
// in the ones tried here. They are reported like any other undeclared member.
TEST(SchemaDocument, ExtensionMembersRefusedWhereClosed) {
  const std::string state =
      R"({"id":"s1","kind":"state","target":{"entity":"Claim"},"operations":["update"],"when":true,)"
      R"("effects":[{"field":"/a","set":{"visible":true},"x-a":1}]})";
  const std::string compute = R"({"id":"c1","kind":"compute","target":{"entity":"Claim"},"operations":["create"],)"
                              R"("assign":[{"field":"/a","value":1,"x-a":1}]})";
  // Each object carries an x- member with a different letter, so that the message tells which
  // object refused it. The expected order follows the paths, which puts expect before given
  // although given is written first.
  const std::string test = R"({"name":"t","entity":"Claim","operation":"create","x-a":1,)"
                           R"("given":{"data":{},"x-b":1,"view":{"page":"p","x-c":1},)"
                           R"("resolutions":[{"rule":"r","type":"acknowledge","x-d":1}]},)"
                           R"("expect":{"decision":"allow","x-e":1,"findings":[{"rule":"r","x-f":1}]}})";
  runCases({
      {"state effect", doc("[" + state + "]"), {"rules/0/effects/0: additional properties are not allowed (x-a)"}},
      {"assignment", doc("[" + compute + "]"), {"rules/0/assign/0: additional properties are not allowed (x-a)"}},
      {"overrides and their parts",
       doc("[]",
           R"(,"overrides":{"x-a":1,"rules":[{"rule":"r","set":{"enabled":true,"x-c":1},"reason":"r","x-b":1}]})"),
       {"overrides: additional properties are not allowed (x-a)",
        "overrides/rules/0: additional properties are not allowed (x-b)",
        "overrides/rules/0/set: additional properties are not allowed (x-c)"}},
      {"tests and their parts",
       doc("[]", ",\"tests\":[" + test + "]"),
       {"tests/0: additional properties are not allowed (x-a)",
        "tests/0/expect: additional properties are not allowed (x-e)",
        "tests/0/expect/findings/0: additional properties are not allowed (x-f)",
        "tests/0/given: additional properties are not allowed (x-b)",
        "tests/0/given/resolutions/0: additional properties are not allowed (x-d)",
        "tests/0/given/view: additional properties are not allowed (x-c)"}},
      {"entity schema reference",
       doc("[]", R"(,"entities":{"Claim":{"schema":{"$ref":"a","x-a":1}}})"),
       {"entities/Claim/schema: additional properties are not allowed (x-a)"}},
      {"effective period",
       doc().replace(doc().find(R"("title":"Claims")"), 16, R"("title":"Claims","effective":{"from":"x","x-a":1})"),
       {"metadata/effective: additional properties are not allowed (x-a)"}},
  });
}

// Segments compare as text and not as numbers, so rules/10 comes before rules/2. For the same path
// start the shorter path goes first: the missing operations of rule 2 precede the problem in its
// target.
TEST(SchemaDocument, ProblemsSortByPathSegments) {
  // Rule 2 lacks operations and has a bad target; rule 10 has no operations.
  std::vector<std::string> rules(11, rule());
  // The kind x-a asks for no further members, so these two rules have just the problems they are
  // built for. The nine others are conforming and add no messages.
  rules[2] = R"({"id":"r2","kind":"x-a","target":{"entity":"bad-name"}})";
  rules[10] = R"({"id":"r10","kind":"x-a","target":{"entity":"Claim"},"operations":[]})";
  std::string list = "[";
  for (size_t i = 0; i < rules.size(); ++i) list += (i ? "," : "") + rules[i];
  list += "]";
  EXPECT_EQ(messages(doc(list)),
            (std::vector<std::string>{
                "rules/10/operations: [] is too short", R"(rules/2: "operations" is a required property)",
                R"(rules/2/target/entity: "bad-name" does not match "^[A-Za-z][A-Za-z0-9_]*$")"}));
}

// A cut in the middle of a letter would leave invalid UTF-8 in the message, so the shown text may
// end before the limit.
TEST(SchemaDocument, ShownValuesAreCutOnACharacterBoundary) {
  // The JSON text "ab" + 40 two-byte letters: byte 80 falls inside a letter.
  std::string id = "ab";
  for (int i = 0; i < 40; ++i) id += "é";
  // Replaces the 11 characters of the scope entry's "id":"acme", which puts the problem at
  // scope/0/id.
  std::string d = doc().replace(doc().find(R"("id":"acme")"), 11, "\"id\":\"" + id + "\"");
  std::string shown = "\"ab";
  // The opening quote and ab take 3 bytes and 38 letters take 76, together 79. The next letter
  // would occupy bytes 80 and 81 and cross the limit, so it is dropped whole and the dots follow
  // directly.
  for (int i = 0; i < 38; ++i) shown += "é";
  EXPECT_EQ(messages(d),
            std::vector<std::string>{"scope/0/id: " + shown + R"(... does not match "^[a-z0-9][a-z0-9-]*$")"});
}

// {"fn":"f","args":[...]} nested `depth` times around `leaf`. With `both`
// each call names an operator and a function after its arguments: no
// alternative accepts it, and both call alternatives descend into the
// arguments before they meet the member they refuse.
std::string nestedCalls(int depth, std::string_view leaf, bool both = false) {
  // With depth 2 and the leaf true the result is {"fn":"f","args":[{"fn":"f","args":[true]}]}.
  // Each opening piece starts one object and one list and each closing piece ends both, so the two
  // loops must run equally often.
  std::string s;
  for (int i = 0; i < depth; ++i) s += both ? R"({"args":[)" : R"({"fn":"f","args":[)";
  s += leaf;
  for (int i = 0; i < depth; ++i) s += both ? R"(],"op":"not","fn":"f"})" : "]}";
  return s;
}

// Problems in the body are reported at functions/f/body. The nested calls name f itself, and this
// is no problem here, since the schema doesn't look at what a function name refers to.
std::string withFunctionBody(const std::string& body) {
  return doc("[]", R"(,"functions":{"f":{"params":["x"],"body":)" + body + "}}");
}

// No time is measured. If each of the 40 levels were validated twice, the innermost one would be
// reached 2^40 times, about 1.1 trillion, and the test would not finish in practice. Returning at
// all is therefore part of what is tested.
TEST(SchemaDocument, NestedCallsValidateInLinearTime) {
  EXPECT_EQ(messages(withFunctionBody(nestedCalls(40, "true"))), std::vector<std::string>{});

  // The wrong variable sits at the very bottom, so the refusal has to travel up through all 40
  // calls and still come out as one message for the whole body.
  std::string bad = nestedCalls(40, R"({"var":"nope"})");
  std::vector<std::string> got = messages(withFunctionBody(bad));
  // Stops the test when the count is wrong, before got[0] reads from a list that may be empty.
  ASSERT_EQ(got.size(), 1u);
  // show produces the same shortened form that the validator prints, so the cut text isn't spelled
  // out by hand.
  EXPECT_EQ(got[0], "functions/f/body: " + show(normalizedJson(bad)) + " is not valid under any of the given schemas");

  // Here the calls are refused at every level, not just at the leaf, so no alternative can succeed
  // early and spare the others their work.
  std::string hostile = nestedCalls(40, "true", true);
  got = messages(withFunctionBody(hostile));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0],
            "functions/f/body: " + show(normalizedJson(hostile)) + " is not valid under any of the given schemas");
}

// Checks that the validator copes with nesting the parser still accepts, for a conforming document
// and for one whose only fault is at the deepest point.
TEST(SchemaDocument, DeepestReadableDocumentValidates) {
  // 490 calls nest 980 levels below the body, close to the readers' bound.
  std::string open, close;
  for (int i = 0; i < 490; ++i) {
    open += R"({"op":"not","args":[)";
    close += "]}";
  }
  std::string ok = open + "true" + close;
  // Confirms first that the parser takes this depth. If its bound were lowered, the failure would
  // show here and not look like a fault of the validator.
  ASSERT_TRUE(ParseJSON(withFunctionBody(ok)).ok());
  EXPECT_EQ(messages(withFunctionBody(ok)), std::vector<std::string>{});

  // A literal list is not an expression, so replacing the leaf true with [1] makes every call
  // around it invalid too. Still only one message is expected, at the body.
  std::string bad = open + "[1]" + close;
  std::vector<std::string> got = messages(withFunctionBody(bad));
  ASSERT_EQ(got.size(), 1u);
  // Calling rfind with position 0 matches only at the very start, which makes this a prefix test.
  // The shortened middle of the value is left unchecked, and the next line looks for the reason
  // after it.
  EXPECT_EQ(got[0].rfind("functions/f/body: {\"op\":\"not\"", 0), 0u) << got[0];
  EXPECT_NE(got[0].find("is not valid under any of the given schemas"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
