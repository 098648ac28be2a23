// Derivations end to end: small schemas against expected files byte for
// byte, every refusal with its message, codes kept from an earlier
// derivation, golden tests from a tests file, and how the derived ruleset
// names its source.
//
// QUOR_UPDATE_GOLDEN=1 rewrites the expected files from the current output
// (review the diff before keeping it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "derive/derive.h"
#include "derive/reader.h"
#include "derive/repr.h"
#include "json_text.h"
#include "quorvane/json/json.h"
#include "support.h"
#include "temp_dir.h"

namespace quor::derive {
namespace {

using quorvane::Object;
using quorvane::StatusOr;
using quorvane::Value;

std::string fixture(const std::string& name) { return quortest::testsDir() + "/derive/testdata/" + name; }

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

void compareOrUpdate(const std::string& path, const std::string& got) {
  if (const char* u = std::getenv("QUOR_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::optional<std::string> want = quortest::readFile(path);
  ASSERT_TRUE(want.has_value()) << "missing " << path;
  EXPECT_EQ(got, *want) << path;
}

struct Golden {
  std::string input;
  Options options;
  std::string expected;  // base name of the .expected.yaml and .skipped.txt files
};

TEST(DeriveGolden, SmallSchemasGiveTheirExpectedFilesByteForByte) {
  std::vector<Golden> cases;
  {
    Options o;
    o.Schema = "Order";
    o.ID = "acme.orders.generated";
    cases.push_back({"order.openapi.yaml", o, "order"});
  }
  {
    Options o;
    o.ID = "acme.things";
    o.Pointer = "/$defs/Thing";
    cases.push_back({"skips.schema.json", o, "skips"});
  }
  {
    Options o;
    o.Pointer = "/$defs/Order";
    o.ID = "acme.shop.orders";
    o.Version = "2.1.0";
    o.Scope = {"organization:acme,project:payments-hub"};
    o.Tests = fixture("shop.tests.yaml");
    cases.push_back({"shop.schema.json", o, "shop"});
  }
  for (Golden& c : cases) {
    c.options.Output = fixture(c.expected + ".expected.yaml");
    StatusOr<Result> r = FromFile(fixture(c.input), c.options);
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.status().text();
    compareOrUpdate(fixture(c.expected + ".expected.yaml"), r->Ruleset);
    compareOrUpdate(fixture(c.expected + ".skipped.txt"), joinLines(r->Skipped));
    // The same inputs always give the same bytes.
    StatusOr<Result> again = FromFile(fixture(c.input), c.options);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->Ruleset, r->Ruleset);
  }
}

using quortest::json;

constexpr std::string_view kRootRefused =
    "the root of a JSON Schema document cannot be an entity schema (a schema reference names a member of its "
    "document, never the whole document); name the entity schema with a pointer, e.g. /$defs/Order";

constexpr std::string_view kOpenAPI = R"({
  "openapi": "3.0.3",
  "components": {"schemas": {
    "Order": {"type": "object", "properties": {"id": {"type": "string"}}},
    "a/b": {"type": "object", "properties": {"id": {"type": "string"}}},
    "Str": {"type": "string"},
    "Elsewhere": {"$ref": "other.yaml#/Order", "maxLength": 3}
  }}})";

constexpr std::string_view kJSONSchema = R"({
  "$defs": {"Order": {"type": "object", "properties": {"id": {"type": "string"}}}},
  "definitions": {"order-line": {"type": "object", "properties": {"n": {"type": "integer"}}}}})";

TEST(DeriveOptions, EveryRefusalNamesWhatIsWrong) {
  quortest::TempDir dir;
  dir.write("text.yaml", "just a string\n");
  dir.write("list.yaml", "[1, 2]\n");
  std::string missing = dir.at("missing.yaml");

  struct Case {
    std::string name;
    Value document;
    Options options;
    std::string want;
    bool derivation = true;  // a DerivationError, else another error
  };
  auto opts = [](auto&& fill) {
    Options o;
    o.ID = "acme.orders";
    fill(o);
    return o;
  };
  Value openAPI = json(kOpenAPI), jsonSchema = json(kJSONSchema);
  std::vector<Case> cases = {
      {"number beyond a double", Value(quorvane::List::New({Value::NumberText("1e999")})), opts([](Options&) {}),
       "\"1e999\" is not a number", false},
      {"not an object", json("[1]"), opts([](Options&) {}), "the OpenAPI document must be an object"},
      {"tests unreadable", openAPI, opts([&](Options& o) { o.Tests = missing; }),
       "open " + missing + ": no such file or directory", false},
      {"tests not a list", openAPI, opts([&](Options& o) { o.Tests = dir.at("text.yaml"); }),
       dir.at("text.yaml") + " must hold a list of tests"},
      {"codes-from unreadable", openAPI, opts([&](Options& o) { o.CodesFrom = missing; }),
       "open " + missing + ": no such file or directory", false},
      {"codes-from not a ruleset", openAPI, opts([&](Options& o) { o.CodesFrom = dir.at("list.yaml"); }),
       dir.at("list.yaml") + " does not hold a ruleset"},
      {"no schema name", openAPI, opts([](Options&) {}), "an OpenAPI document needs the name of a component schema"},
      {"tests checked first", openAPI, opts([&](Options& o) { o.Tests = dir.at("text.yaml"); }),
       dir.at("text.yaml") + " must hold a list of tests"},
      {"pointer without slash", jsonSchema, opts([](Options& o) { o.Pointer = "$defs/Order"; }),
       "'$defs/Order' is not a JSON pointer (it starts with /, e.g. /$defs/Order)"},
      {"pointer missing", jsonSchema, opts([](Options& o) { o.Pointer = "/$defs/Missing"; }),
       "#/$defs/Missing is not in the JSON Schema document"},
      {"pointer through a non-object", jsonSchema, opts([](Options& o) { o.Pointer = "/$defs/Order/type/x"; }),
       "#/$defs/Order/type/x is not in the JSON Schema document"},
      // What a shell leaves of an unquoted /$defs/Order and /$defs: the
      // empty first segment earns the hint to quote the pointer.
      {"pointer with an empty first segment", jsonSchema, opts([](Options& o) { o.Pointer = "//Order"; }),
       "#//Order is not in the JSON Schema document (its first segment is empty, which is what a shell leaves of "
       "an unquoted /$defs/...: quote the pointer, as in --pointer '/$defs/Order')"},
      {"pointer of one empty segment", jsonSchema, opts([](Options& o) { o.Pointer = "/"; }),
       "#/ is not in the JSON Schema document (its first segment is empty, which is what a shell leaves of an "
       "unquoted /$defs/...: quote the pointer, as in --pointer '/$defs/Order')"},
      {"entity from the pointer", jsonSchema, opts([](Options& o) { o.Pointer = "/definitions/order-line"; }),
       "'order-line' is not an entity name (letters, digits and _); pass entity="},
      // An entity reference cannot name the root of its document ("#" names
      // the member with the empty name), so a ruleset derived from it would
      // never load in check: the root is refused, titled or not.
      {"root", jsonSchema, opts([](Options&) {}), std::string(kRootRefused)},
      {"titled root", json(R"({"title": "Order", "type": "object", "properties": {"id": {"type": "string"}}})"),
       opts([](Options&) {}), std::string(kRootRefused)},
      {"bad ruleset id", openAPI, opts([](Options& o) {
         o.Schema = "Order";
         o.ID = "Acme.Orders";
       }),
       "'Acme.Orders' is not a ruleset id (lower-case, dot-separated: acme.generated.customer)"},
      {"empty ruleset id", openAPI, opts([](Options& o) {
         o.Schema = "Order";
         o.ID = "";
       }),
       "'' is not a ruleset id (lower-case, dot-separated: acme.generated.customer)"},
      {"bad entity", openAPI, opts([](Options& o) {
         o.Schema = "Order";
         o.Entity = "it's";
       }),
       "\"it's\" is not an entity name (letters, digits and _); pass entity="},
      {"scope without id", openAPI, opts([](Options& o) {
         o.Schema = "Order";
         o.Scope = {"organization"};
       }),
       "{'level': 'organization', 'id': ''} is not a scope step: level is a name, id is lower-case kebab-case"},
      {"empty scope text", openAPI, opts([](Options& o) {
         o.Schema = "Order";
         o.Scope = {"organization:acme", ""};
       }),
       "{'level': '', 'id': ''} is not a scope step: level is a name, id is lower-case kebab-case"},
      {"scope id upper-case", openAPI, opts([](Options& o) {
         o.Schema = "Order";
         o.Scope = {"org:Acme"};
       }),
       "{'level': 'org', 'id': 'Acme'} is not a scope step: level is a name, id is lower-case kebab-case"},
      {"component missing", openAPI, opts([](Options& o) { o.Schema = "Nope"; }),
       "#/components/schemas/Nope is not in the OpenAPI document"},
      {"component missing, name unescaped", openAPI, opts([](Options& o) {
         o.Schema = "x/y~z";
         o.Entity = "X";
       }),
       "#/components/schemas/x/y~z is not in the OpenAPI document"},
      {"not an object schema", openAPI, opts([](Options& o) { o.Schema = "Str"; }),
       "#/components/schemas/Str is not an object schema with properties of its own"},
      {"entity behind a foreign reference", openAPI, opts([](Options& o) { o.Schema = "Elsewhere"; }),
       "#/components/schemas/Elsewhere is not an object schema with properties of its own"},
  };
  for (const Case& c : cases) {
    StatusOr<Result> r = FromDocument(c.document, c.options);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.status().text(), c.want) << c.name;
    EXPECT_EQ(isDerivationError(r.status()), c.derivation) << c.name;
  }
}

TEST(DeriveOptions, ARulesetTheEngineRejectsIsNotHandedOut) {
  Options o;
  o.Schema = "Order";
  o.ID = "acme.orders";
  o.Version = "banana";
  StatusOr<Result> r = FromDocument(json(kOpenAPI), o);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().text().starts_with("the derived ruleset does not load: SCHEMA_INVALID: "))
      << r.status().text();
  ASSERT_NE(r.status().loadProblems(), nullptr);
  EXPECT_EQ(r.status().loadProblems()->front().code, "SCHEMA_INVALID");
  EXPECT_FALSE(isDerivationError(r.status()));
}

// The value of a member path in the YAML text of a result.
Value member(const Result& r, std::initializer_list<std::string_view> path) {
  StatusOr<Value> v = parseYAML(r.Ruleset);
  EXPECT_TRUE(v.ok()) << v.status().text();
  Value at = v.ok() ? *v : Value();
  for (std::string_view p : path) {
    if (at.isList()) at = at.asList()[static_cast<size_t>(std::stoi(std::string(p)))];
    else at = at.asObject().get(p);
  }
  return at;
}

std::string text(const Value& v) { return std::string(v.asString()); }

TEST(DeriveModes, OpenAPIAndJSONSchemaNameTheirEntity) {
  Options o;
  o.ID = "acme.orders";

  // An OpenAPI name holding "/" is escaped in the reference, not in the header.
  Options slash = o;
  slash.Schema = "a/b";
  slash.Entity = "AB";
  StatusOr<Result> r = FromDocument(json(kOpenAPI), slash);
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_EQ(text(member(*r, {"entities", "AB", "schema", "$ref"})), "./openapi.yaml#/components/schemas/a~1b");
  EXPECT_NE(r->Ruleset.find("\n# ./openapi.yaml#/components/schemas/a/b\n"), std::string::npos);
  EXPECT_EQ(text(member(*r, {"rules", "0", "finding", "code"})), "GEN-AB-001");

  // Both "openapi" and "swagger": OpenAPI. "swagger" alone: a JSON Schema.
  Value both = json(R"({"openapi": null, "swagger": "2.0",
                        "components": {"schemas": {"Pet": {"properties": {"n": {"type": "string"}}}}}})");
  Options pet = o;
  pet.Schema = "Pet";
  r = FromDocument(both, pet);
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_EQ(text(member(*r, {"metadata", "title"})), "Pet - baseline rules derived from the OpenAPI schema");

  Value swagger = json(R"({"swagger": "2.0", "definitions": {"Pet": {"properties": {"n": {"type": "string"}}}}})");
  r = FromDocument(swagger, pet);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().text(), kRootRefused);
  Options pointer = o;
  pointer.Pointer = "/definitions/Pet";
  r = FromDocument(swagger, pointer);
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_EQ(text(member(*r, {"metadata", "title"})), "Pet - baseline rules derived from the JSON Schema");
  EXPECT_EQ(text(member(*r, {"entities", "Pet", "schema", "$ref"})), "./schema.json#/definitions/Pet");
  EXPECT_NE(r->Ruleset.find("# Do not edit this file: change the JSON Schema and derive it again.\n"),
            std::string::npos);

  // Title, version and entity as given.
  Options given = o;
  given.Schema = "Order";
  given.Entity = "Purchase";
  given.Title = "Purchases";
  given.Version = "3.0.0";
  r = FromDocument(json(kOpenAPI), given);
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_EQ(text(member(*r, {"metadata", "title"})), "Purchases");
  EXPECT_EQ(text(member(*r, {"metadata", "version"})), "3.0.0");
  EXPECT_EQ(text(member(*r, {"rules", "0", "id"})), "purchase.id.type");
  EXPECT_EQ(text(member(*r, {"rules", "0", "target", "entity"})), "Purchase");
  EXPECT_EQ(text(member(*r, {"scope", "0", "id"})), "acme");
}

// Rule id -> finding code of a result.
std::vector<std::pair<std::string, std::string>> codes(const Result& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Value& rule : member(r, {"rules"}).asList()) {
    Object o = rule.asObject();
    Object finding = o.obj("finding");
    out.emplace_back(std::string(o.str("id")), std::string(finding.str("code")));
  }
  return out;
}

TEST(DeriveCodes, KeptCodesStayAndNewOnesContinueAfterTheHighest) {
  quortest::TempDir dir;
  dir.write("earlier.yaml",
            "rules:\n"
            "  - {id: order.id.minimum, finding: {code: GEN-ORDER-007}}\n"
            "  - {id: order.gone.required, finding: {code: GEN-ORDER-041}}\n"  // gone, still counts
            "  - {id: order.id.type, finding: {code: GEN-OTHER-050}}\n"        // another entity's prefix
            "  - {id: order.lines.required, finding: {code: GEN-ORDER-X1}}\n"  // not a kept code
            "  - {id: order.huge.required, finding: {code: GEN-ORDER-99999999999999999999}}\n"
            "  - {id: order.id.required, finding: {code: GEN-ORDER-002}}\n"
            "  - {id: order.id.required, finding: {code: GEN-ORDER-003}}\n"  // the later code wins
            "  - {id: no-finding}\n"
            "  - {finding: null}\n");
  Options o;
  o.Pointer = "/$defs/Order";
  o.ID = "acme.shop.orders";
  o.CodesFrom = dir.at("earlier.yaml");
  StatusOr<Result> r = FromFile(fixture("shop.schema.json"), o);
  ASSERT_TRUE(r.ok()) << r.status().text();
  std::vector<std::pair<std::string, std::string>> got = codes(*r);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], std::make_pair(std::string("order.id.required"), std::string("GEN-ORDER-003")));
  EXPECT_EQ(got[1], std::make_pair(std::string("order.id.type"), std::string("GEN-ORDER-042")));
  EXPECT_EQ(got[2], std::make_pair(std::string("order.id.minimum"), std::string("GEN-ORDER-007")));
  EXPECT_EQ(got[3].second, "GEN-ORDER-043");

  // Deriving again with the codes of the last derivation changes nothing.
  dir.write("last.yaml", r->Ruleset);
  Options again = o;
  again.CodesFrom = dir.at("last.yaml");
  StatusOr<Result> r2 = FromFile(fixture("shop.schema.json"), again);
  ASSERT_TRUE(r2.ok()) << r2.status().text();
  EXPECT_EQ(r2->Ruleset, r->Ruleset);
}

TEST(DeriveCodes, WithoutKeptCodesTheyCountFromOneInRuleOrder) {
  Options o;
  o.Pointer = "/$defs/Order";
  o.ID = "acme.shop.orders";
  o.Entity = "order_line2";
  StatusOr<Result> r = FromFile(fixture("shop.schema.json"), o);
  ASSERT_TRUE(r.ok()) << r.status().text();
  std::vector<std::pair<std::string, std::string>> got = codes(*r);
  for (size_t i = 0; i < got.size(); ++i) {
    char want[64];
    std::snprintf(want, sizeof want, "GEN-ORDERLINE2-%03zu", i + 1);
    EXPECT_EQ(got[i].second, want);
  }
  EXPECT_EQ(got[0].first, "order-line2.id.required");
}

TEST(DeriveTests, TestsFileFormsAndTheHeaderLine) {
  quortest::TempDir dir;
  std::string test =
      "{name: t, entity: Order, operation: create, given: {data: {id: 1, lines: []}}, "
      "expect: {decision: allow, findings: []}}";
  dir.write("list.yaml", "[" + test + "]\n");
  dir.write("object.yaml", "tests: [" + test + "]\nother: 1\n");
  dir.write("none.yaml", "other: 1\n");
  dir.write("null.yaml", "");
  dir.write("empty.yaml", "[]\n");
  struct Case {
    std::string file;
    bool attached;
  };
  for (const Case& c : std::vector<Case>{{"list.yaml", true},
                                         {"object.yaml", true},
                                         {"none.yaml", false},
                                         {"null.yaml", false},
                                         {"empty.yaml", false}}) {
    Options o;
    o.Pointer = "/$defs/Order";
    o.ID = "acme.shop.orders";
    o.Tests = dir.at(c.file);
    o.Output = dir.at("out/order.ruleset.yaml");
    StatusOr<Result> r = FromFile(fixture("shop.schema.json"), o);
    ASSERT_TRUE(r.ok()) << c.file << ": " << r.status().text();
    EXPECT_NE(r->Ruleset.find("# The golden tests are attached from ../" + c.file + ".\n"), std::string::npos)
        << c.file;
    Value tests = member(*r, {"tests"});
    EXPECT_EQ(tests.isList(), c.attached) << c.file;
    if (c.attached) {
      EXPECT_EQ(r->Ruleset.substr(r->Ruleset.rfind("\n\ntests:\n")),
                "\n\ntests:\n"
                "  - name: t\n"
                "    entity: Order\n"
                "    operation: create\n"
                "    given: { data: { id: 1, lines: [] } }\n"
                "    expect: { decision: allow, findings: [] }\n");
    }
  }
}

TEST(DeriveSource, TheReferenceIsRelativeToTheOutputDirectory) {
  quortest::TempDir dir;
  std::string schema = "$defs: {Order: {type: object, properties: {id: {type: string}}}}\n";
  dir.write("schemas/order.yaml", schema);
  dir.write(".specs/order.yaml", schema);
  dir.write("rules/order.yaml", schema);
  dir.mkdir("elsewhere");
  dir.link(dir.at("schemas/order.yaml"), "elsewhere/linked.yaml");
  dir.link(dir.at("rules"), "via");
  dir.link(dir.at("nowhere/order.ruleset.yaml"), "rules/dangling.ruleset.yaml");

  struct Case {
    std::string input, output, want;
  };
  std::vector<Case> cases = {
      {"schemas/order.yaml", "rules/order.ruleset.yaml", "../schemas/order.yaml"},
      {"rules/order.yaml", "rules/order.ruleset.yaml", "./order.yaml"},
      {".specs/order.yaml", "order.ruleset.yaml", ".specs/order.yaml"},
      {"elsewhere/linked.yaml", "rules/out.yaml", "../schemas/order.yaml"},  // links resolved
      {"rules/order.yaml", "rules/not/yet/there.yaml", "../../order.yaml"},
      // An output that is a link leading nowhere lies where its directory does.
      {"rules/order.yaml", "via/dangling.ruleset.yaml", "./order.yaml"},
  };
  for (const Case& c : cases) {
    Options o;
    o.ID = "acme.orders";
    o.Pointer = "/$defs/Order";
    o.Output = dir.at(c.output);
    StatusOr<Result> r = FromFile(dir.at(c.input), o);
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.status().text();
    EXPECT_EQ(text(member(*r, {"entities", "Order", "schema", "$ref"})), c.want + "#/$defs/Order") << c.input;
    EXPECT_NE(r->Ruleset.find("\n# " + c.want + "#/$defs/Order\n"), std::string::npos) << c.input;
  }

  // A directory above the output is a link and the output's directories do
  // not exist yet: the reference is the same before and after they are
  // made, so the first write is not stale on the next run.
  dir.mkdir("real/project");
  dir.link(dir.at("real/project"), "linked");
  Options via;
  via.ID = "acme.orders";
  via.Pointer = "/$defs/Order";
  via.Output = dir.at("linked/rules/generated/order.ruleset.yaml");
  StatusOr<Result> before = FromFile(dir.at("schemas/order.yaml"), via);
  ASSERT_TRUE(before.ok()) << before.status().text();
  EXPECT_EQ(text(member(*before, {"entities", "Order", "schema", "$ref"})),
            "../../../../schemas/order.yaml#/$defs/Order");
  dir.mkdir("real/project/rules/generated");
  StatusOr<Result> after = FromFile(dir.at("schemas/order.yaml"), via);
  ASSERT_TRUE(after.ok()) << after.status().text();
  EXPECT_EQ(after->Ruleset, before->Ruleset);

  // Without an output the working directory is the base.
  quortest::ScopedCwd cwd(dir.at("rules"));
  Options o;
  o.ID = "acme.orders";
  o.Pointer = "/$defs/Order";
  StatusOr<Result> r = FromFile("../schemas/order.yaml", o);
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_EQ(text(member(*r, {"entities", "Order", "schema", "$ref"})), "../schemas/order.yaml#/$defs/Order");

  // A source given by the caller is used as it is.
  o.Source = "api/order.yaml";
  r = FromFile("../schemas/order.yaml", o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(text(member(*r, {"entities", "Order", "schema", "$ref"})), "api/order.yaml#/$defs/Order");
}

TEST(DeriveHostile, DeepReferenceChainsAreCutOff) {
  // A chain of 2000 definitions, each holding the next: deeper than any
  // object nesting a document can write, reachable only through references.
  std::string defs;
  for (int i = 0; i < 2000; ++i) {
    if (i) defs += ",";
    defs += "\"D" + std::to_string(i) + "\": {\"type\": \"object\", \"properties\": {\"n\": {\"$ref\": \"#/$defs/D" +
            std::to_string(i + 1) + "\"}}}";
  }
  defs += ",\"D2000\": {\"type\": \"string\"}";
  Options o;
  o.ID = "acme.chain";
  o.Pointer = "/$defs/D0";
  o.Entity = "Chain";
  StatusOr<Result> r = FromDocument(json("{\"$defs\": {" + defs + "}}"), o);
  ASSERT_TRUE(r.ok()) << r.status().text();
  ASSERT_EQ(r->Skipped.size(), 1u);
  EXPECT_EQ(r->Skipped[0], "skipped /$defs/D512: object schemas nested more than 512 levels deep are not derived");
}

// Definitions L0..L<levels-1>, each with ten properties that refer to the
// next one, and the leaf L<levels>: 10^levels paths to the leaf.
std::string fanOut(int levels, const std::string& leaf) {
  std::string defs;
  for (int i = 0; i < levels; ++i) {
    defs += "\"L" + std::to_string(i) + "\": {\"type\": \"object\", \"properties\": {";
    for (int k = 0; k < 10; ++k)
      defs += std::string(k ? "," : "") + "\"p" + std::to_string(k) + "\": {\"$ref\": \"#/$defs/L" +
              std::to_string(i + 1) + "\"}";
    defs += "}},";
  }
  return "{\"$defs\": {" + defs + "\"L" + std::to_string(levels) + "\": " + leaf + "}}";
}

TEST(DeriveHostile, FanOutThroughReferencesSpendsOneBudget) {
  // A leaf with 2,000 required names that no property declares: 2,000
  // skips wherever it is reached. A leaf with 300 constrained fields, each
  // enum holding 20 long texts. A leaf reached 10^20 times.
  std::string required = "{\"type\": \"object\", \"required\": [";
  for (int i = 0; i < 2000; ++i) required += std::string(i ? "," : "") + "\"name" + std::to_string(i) + "\"";
  required += "]}";
  std::string fields = "{\"type\": \"object\", \"properties\": {";
  for (int i = 0; i < 300; ++i) {
    fields += std::string(i ? "," : "") + "\"f" + std::to_string(i) + "\": {\"type\": \"string\", \"enum\": [";
    for (int j = 0; j < 20; ++j) fields += std::string(j ? "," : "") + "\"" + std::string(60, 'a' + j) + "\"";
    fields += "], \"maxLength\": 60}";
  }
  fields += "}}";
  struct Case {
    int levels;
    std::string leaf;
  };
  std::vector<Case> cases = {{3, required}, {4, required}, {2, fields}, {20, "{\"type\": \"string\"}"}};
  for (const Case& c : cases) {
    Options o;
    o.ID = "acme.fan";
    o.Entity = "Fan";
    o.Pointer = "/$defs/L0";
    StatusOr<Result> r = FromDocument(json(fanOut(c.levels, c.leaf)), o);
    ASSERT_FALSE(r.ok()) << c.levels << " levels";
    EXPECT_EQ(r.status().text(),
              "the schema is too large to derive: its rules and skipped constraints would pass 16 MiB "
              "(references that reach the same schemas many times multiply what they hold)");
    EXPECT_TRUE(isDerivationError(r.status()));
  }

  // One level of the same fan-out stays well within the budget.
  Options o;
  o.ID = "acme.fan";
  o.Entity = "Fan";
  o.Pointer = "/$defs/L0";
  StatusOr<Result> r = FromDocument(json(fanOut(1, "{\"type\": \"object\", \"required\": [\"a\", \"b\"]}")), o);
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_EQ(r->Skipped.size(), 20u);
}

}  // namespace
}  // namespace quor::derive
