// The part of a source document that a derivation reaches: what it takes
// (the entity schema, every schema a local reference below it names, read
// as the walk and as the engine's load check read references, and only the
// members on the way to them), what it leaves out, and that a document is
// still checked as a whole although only its reached part is copied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "derive/derive.h"
#include "derive/reach.h"
#include "quorvane/json/json.h"

namespace quor::derive {
namespace {

using quorvane::Object;
using quorvane::Value;

Object parsed(const std::string& json) {
  auto v = quorvane::ParseJSON(json);
  EXPECT_TRUE(v.ok()) << v.status().text();
  return v->asObject();
}

std::string compact(const Object& o) { return *quorvane::Marshal(Value(o)); }

TEST(DeriveReach, TakesWhatReferencesNameAndTheMembersOnTheWayInDocumentOrder) {
  Object doc = parsed(R"({
    "openapi": "3.0.3",
    "info": {"title": "t", "version": "1"},
    "paths": {"/a": {"get": {"responses": {"200": {"$ref": "#/components/schemas/Unused"}}}}},
    "components": {"schemas": {
      "Unused": {"type": "object", "properties": {"u": {"$ref": "#/components/schemas/A"}}},
      "B": {"type": "object", "properties": {"x": {"type": "string"}},
            "oneOf": [{"$ref": "#/components/schemas/C"}]},
      "A": {"type": "object", "properties": {
        "b": {"$ref": "#/components/schemas/B"},
        "e": {"$ref": "#components/schemas/E"},
        "lost": {"$ref": "#/components/schemas/Missing"},
        "far": {"$ref": "other.yaml#/components/schemas/Unused"},
        "deep": {"$ref": "#/components/schemas/D/properties/y"},
        "self": {"$ref": "#/components/schemas/A"}}},
      "C": {"type": "string"},
      "D": {"type": "object", "properties": {"y": {"type": "integer"}, "z": {"$ref": "#/components/schemas/Unused"}}},
      "E": {"type": "boolean"}
    }}
  })");
  auto reached = reachedDocument(doc, "/components/schemas/A", false);
  ASSERT_TRUE(reached.ok()) << reached.status().text();
  // B through a property, C through a composition the walk does not enter
  // (taken all the same), E as the engine reads "#components/..." (the walk
  // does not), only y of D; not Unused, not the paths, not info.
  Object s = doc.obj("components").obj("schemas");
  EXPECT_EQ(compact(*reached),
            "{\"components\":{\"schemas\":{\"B\":" + compact(s.obj("B")) + ",\"A\":" + compact(s.obj("A")) +
                ",\"C\":" + compact(s.obj("C")) +
                ",\"D\":{\"properties\":{\"y\":{\"type\":\"integer\"}}},\"E\":" + compact(s.obj("E")) + "}}}");
}

TEST(DeriveReach, AReferenceToTheWholeDocumentTakesItWhole) {
  Object doc = parsed(R"({"$defs": {"Node": {"type": "object", "properties": {"up": {"$ref": "#"}}}},
                          "title": "Root", "type": "object", "properties": {"n": {"type": "string"}}})");
  auto reached = reachedDocument(doc, "/$defs/Node", true);
  ASSERT_TRUE(reached.ok());
  EXPECT_EQ(compact(*reached), compact(doc));
  // In OpenAPI mode "#" names the member with the empty name, as the engine
  // reads it; the walk does not follow it.
  Object api = parsed(R"({"openapi": "3.0.3", "": {"k": 1}, "other": 2,
                          "components": {"schemas": {"N": {"properties": {"up": {"$ref": "#"}}}}}})");
  auto part = reachedDocument(api, "/components/schemas/N", false);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(compact(*part), R"({"":{"k":1},"components":{"schemas":{"N":{"properties":{"up":{"$ref":"#"}}}}}})");
}

const std::string kOrderSchemas = R"("Order": {"type": "object", "required": ["id"],
      "properties": {"id": {"type": "string", "maxLength": 12}, "line": {"$ref": "#/components/schemas/Line"}}},
    "Line": {"type": "object", "properties": {"qty": {"type": "integer", "minimum": 1}}})";

Options orderOptions() {
  Options o;
  o.Schema = "Order";
  o.ID = "acme.orders.generated";
  return o;
}

TEST(DeriveReach, TheWholeDocumentIsStillCheckedAndGivesTheSameRuleset) {
  const std::string& schemas = kOrderSchemas;
  Options o = orderOptions();
  auto small = FromDocument(Value(parsed(R"({"openapi": "3.0.3", "components": {"schemas": {)" + schemas + "}}}")), o);
  ASSERT_TRUE(small.ok()) << small.status().text();
  // Schemas the entity does not reach change nothing in the output...
  auto larger = FromDocument(Value(parsed(R"({"openapi": "3.0.3", "paths": {"/x": {"get": {}}},
      "components": {"schemas": {"Before": {"type": "object", "properties": {"a": {"type": "string"}}},)" +
                                          schemas + R"(, "After": {"$ref": "#/components/schemas/Order"}}}})")),
                             o);
  ASSERT_TRUE(larger.ok()) << larger.status().text();
  EXPECT_EQ(larger->Ruleset, small->Ruleset);
  EXPECT_EQ(larger->Skipped, small->Skipped);
  // ...but a number no double can carry fails the document wherever it is.
  auto bad = FromDocument(Value(parsed(R"({"openapi": "3.0.3", "x-limit": 1e999,
      "components": {"schemas": {)" + schemas +
                                       "}}}")),
                          o);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().text(), "\"1e999\" is not a number");
}

// A JSON text is kept as bytes (source.h) unless it is refused or may be:
// then it is read whole, as any other text.
TEST(DeriveReach, AJSONTextGivesWhatItsTreeGivesAndItsErrors) {
  const std::string& schemas = kOrderSchemas;
  Options o = orderOptions();
  o.Source = "./api.json";
  const std::vector<std::string> texts = {
      R"({"openapi": "3.0.3", "components": {"schemas": {)" + schemas + "}}}",
      R"({"openapi": "3.0.3", "x": [1.0, -0, 1E2], "components": {"schemas": {)" + schemas + "}}}",
      R"({"openapi": "3.0.3", "x": 1e999, "components": {"schemas": {)" + schemas + "}}}",
      R"({"openapi": "3.0.3", "x": 1e999, "x": 0, "components": {"schemas": {)" + schemas + "}}}",
      R"({"openapi": "3.0.3", "components": {"schemas": {)" + schemas + "}}",
      R"({"openapi": "3.0.3", "components": {"schemas": {"Order": 1}}})",
      R"({"openapi": "3.0.3", "components": []})",
      "[1]",
  };
  for (const std::string& text : texts) {
    auto fromText = FromText("api.json", text, o);
    auto tree = quorvane::ParseJSON(text);
    if (!tree.ok()) {
      // The reader's error, and where it stopped (the default of Options).
      ASSERT_FALSE(fromText.ok());
      EXPECT_EQ(fromText.status().text(), "api.json: " + quor::host::parseJSONPlaced(text).status().text());
      o.Errors = quor::host::JsonErrors::kAsRead;
      EXPECT_EQ(FromText("api.json", text, o).status().text(), "api.json: " + tree.status().text());
      o.Errors = quor::host::JsonErrors::kPlaced;
      continue;
    }
    auto fromTree = FromDocument(*tree, o);
    ASSERT_EQ(fromText.ok(), fromTree.ok()) << text;
    if (!fromTree.ok()) {
      EXPECT_EQ(fromText.status().text(), fromTree.status().text());
      continue;
    }
    EXPECT_EQ(fromText->Ruleset, fromTree->Ruleset);
    EXPECT_EQ(fromText->Skipped, fromTree->Skipped);
  }
}

}  // namespace
}  // namespace quor::derive
