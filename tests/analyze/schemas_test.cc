/*
 * Pins down how API and JSON schemas are recognised and how the names they define are read from
 * raw text. The first tests hand strings to the extractors, where std::nullopt means that no name
 * list could be read; jsonSchemaDefs also returns an empty list when there is no definitions
 * block. The later tests run Scan over a directory and compare the path, kind and names of each
 * reported schema. Reports are expected sorted by path, while names keep the order in which the
 * text defines them.
 */
#include "analyze/schemas.h"

#include <gtest/gtest.h>

#include <string>

#include "analyze/analyze.h"
#include "support.h"
#include "temp_dir.h"

namespace quor::analyze {
namespace {

using List = std::vector<std::string>;

TEST(AnalyzeSchemaNames, OpenAPIYaml) {
  // A name is a key with nothing but blanks after its colon, so "Line_item.v2:   " counts and
  // Inline, with its value on the same line, does not. The responses: line, indented like
  // schemas:, ends the block before NotASchema.
  const std::string twoSpaces =
      "openapi: 3.0.3\n"
      "components:\n"
      "  schemas:\n"
      "    Order:\n"
      "      type: object\n"
      "    Line_item.v2:   \n"
      "      type: object\n"
      "    Inline: {type: object}\n"
      "    # a comment\n"
      "  responses:\n"
      "    NotASchema:\n"
      "      description: x\n";
  EXPECT_EQ(openapiSchemas(twoSpaces), (List{"Order", "Line_item.v2"}));

  // The same document indented by four spaces has no "\n  schemas:" line.
  std::string fourSpaces;
  for (size_t i = 0; i < twoSpaces.size(); ++i) {
    fourSpaces += twoSpaces[i];
    // Two blanks are added only where the next line is already indented. Thus components: stays at
    // column zero, while schemas: moves from two to four blanks and Order: from four to six.
    if (twoSpaces[i] == '\n' && i + 1 < twoSpaces.size() && twoSpaces[i + 1] == ' ') fourSpaces += "  ";
  }
  EXPECT_EQ(openapiSchemas(fourSpaces), std::nullopt);

  // The block is found here, but its one entry has an inline value. That leaves no names, which
  // gives nullopt and not an empty list.
  EXPECT_EQ(openapiSchemas("openapi: 3.0.0\ncomponents:\n  schemas:\n    A: {}\n"), std::nullopt);
  EXPECT_EQ(openapiSchemas("openapi: 3.0.0\npaths: {}\n"), std::nullopt);
  // The block runs to the end of the text when nothing ends it.
  EXPECT_EQ(openapiSchemas("x:\n  schemas:\n    A:\n      type: string\n    B:"), (List{"A", "B"}));
}

TEST(AnalyzeSchemaNames, OpenAPIJson) {
  // Keys nested inside Order, such as properties and id, must not appear beside the schema names.
  EXPECT_EQ(openapiSchemas(R"({"openapi": "3.0.0", "components": {"schemas": {"Order": {"type": "object",
      "properties": {"id": {"type": "string"}}}, "Pet": {}}}})"),
            (List{"Order", "Pet"}));
  // The definitions block of Swagger 2.0 is not read, so even a document that defines Order gives
  // nullopt.
  EXPECT_EQ(openapiSchemas(R"({"swagger": "2.0", "definitions": {"Order": {}}})"), std::nullopt);
}

TEST(AnalyzeSchemaNames, JsonSchemaDefs) {
  // No definitions block at all is a known answer, an empty list. The next case has the block but
  // no key in it, and that gives nullopt.
  EXPECT_EQ(jsonSchemaDefs(R"({"$schema": "https://json-schema.org/draft/2020-12/schema", "type": "object"})"), List{});
  EXPECT_EQ(jsonSchemaDefs(R"({"$defs": {}})"), std::nullopt);
  // The blank before the colon and the line feed before the brace check that the block is found
  // whatever white space surrounds the colon.
  EXPECT_EQ(jsonSchemaDefs(R"({"$defs" :
      {"Order": {"type": "object"}, "Line": {"$ref": "#/$defs/Order"}}})"),
            (List{"Order", "Line"}));
  EXPECT_EQ(jsonSchemaDefs(R"({"definitions": {"A": {}, "B": {}}})"), (List{"A", "B"}));
}

// One input for topKeys and the keys expected from it. The text may have anything before its first
// brace, and nullopt stands for no keys found.
struct KeysCase {
  const char* text;
  Names want;
};

TEST(AnalyzeSchemaNames, TopKeys) {
  const KeysCase cases[] = {
      {"no object", std::nullopt},
      {"{}", std::nullopt},
      {R"({"a": "b", "c": 1})", List{"a", "c"}},                   // string values are not keys
      {R"({"a": [1, {"x": 1}], "b": {"y": 2}})", List{"a", "b"}},  // nested keys are not
      {"{\"a\" \r\n\t : 1}", List{"a"}},
      {R"({"a}": 1, "b": 2})", List{"a}", "b"}},                // a brace inside a string
      {R"({"a\"b": 1, "c\\": 2})", List{R"(a\"b)", R"(c\\)"}},  // raw text, escapes kept
      {R"(x {"a": 1} , "b": 2})", List{"a"}},                   // the first object ends the scan
      {R"({"a": 1, ])", List{"a"}},                             // "]" at depth 1 ends it too
      {R"({"a": 1, "b")", List{"a"}},                           // a string at the very end
  };
  for (const KeysCase& c : cases) EXPECT_EQ(topKeys(c.text), c.want) << c.text;
}

// Returns a pointer into r.schemas, so the report must outlive it and stay unchanged. Null means
// that no schema has that path.
const Schema* find(const Report& r, const std::string& path) {
  for (const Schema& s : r.schemas)
    if (s.path == path) return &s;
  return nullptr;
}

TEST(AnalyzeSchemaFiles, DetectionByKind) {
  quortest::TempDir t;
  // The capital extension checks that the file type is matched without regard to case.
  t.write("api/openapi.YAML", "openapi: 3.0.3\ncomponents:\n  schemas:\n    Order:\n      type: object\n");
  t.write("api/legacy.json", "{\n  \"swagger\": \"2.0\",\n  \"definitions\": {\"Order\": {}}\n}\n");
  // A double-quoted swagger version is accepted. With no schemas block to read, the file is still
  // reported, but without names.
  t.write("api/v2.yml", "swagger: \"2.0\"\ninfo: {}\n");
  t.write("schemas/person.json",
          R"({"$schema": "https://json-schema.org/draft/2020-12/schema", "$defs": {"Name": {}, "Age": {}}})");
  t.write("schemas/old.json", R"({"$schema" : "http://json-schema.org/draft-07/schema#", "type": "object"})");
  // The .schema.json ending is enough by itself, as the content has no $schema key.
  t.write("schemas/order.schema.json", R"({"type": "object"})");
  t.write("quoted.yaml", "openapi: '3.0.3'\ninfo: {}\n");  // a quoted version is not recognised
  // A $schema key is not enough by itself: this one points away from json-schema.org, and the file
  // must not be reported.
  t.write("other.json", R"({"name": "x", "$schema": "https://example.com/schema"})");
  // This file and the next three carry a marker that is accepted in other files, yet must be left
  // out because of their names. The capital in Package.json is part of the check.
  t.write("orders.ruleset.yaml", "openapi: 3.0.0\n");
  t.write("Package.json", R"({"$schema": "https://json-schema.org/draft-07/schema"})");
  t.write("tsconfig.json", R"({"$schema": "https://json-schema.org/draft-07/schema"})");
  t.write("package-lock.json", R"({"$schema": "https://json-schema.org/draft-07/schema"})");
  // The length is given because construction from a plain literal would stop at the zero byte. The
  // text has 15 characters, and the sixteenth is the zero that makes the file binary.
  t.write("binary.yaml", std::string("openapi: 3.0.0\n\0", 16));
  t.write("notes.txt", "openapi: 3.0.0\n");  // not a schema candidate
  Report r = Scan(t.path(), {}, {}, 0, 0);

  // The count covers all 14 files written above, including those that are not reported as schemas.
  EXPECT_EQ(r.files, 14);
  std::vector<std::string> paths;
  for (const Schema& s : r.schemas) paths.push_back(s.path);
  EXPECT_EQ(paths, (List{"api/legacy.json", "api/openapi.YAML", "api/v2.yml", "schemas/old.json",
                         "schemas/order.schema.json", "schemas/person.json"}));
  struct Want {
    const char* path;
    const char* kind;
    Names names;
  };
  const Want wants[] = {
      {"api/legacy.json", "openapi", std::nullopt},
      {"api/openapi.YAML", "openapi", List{"Order"}},
      {"api/v2.yml", "openapi", std::nullopt},
      {"schemas/old.json", "json-schema", List{}},
      {"schemas/order.schema.json", "json-schema", List{}},
      {"schemas/person.json", "json-schema", List{"Name", "Age"}},
  };
  for (const Want& w : wants) {
    const Schema* s = find(r, w.path);
    // ASSERT leaves the test here on a missing schema, before the null pointer would be
    // dereferenced below.
    ASSERT_NE(s, nullptr) << w.path;
    EXPECT_EQ(s->kind, w.kind) << w.path;
    EXPECT_EQ(s->names, w.names) << w.path;
  }
}

// The public OpenAPI documents, scanned in place.
TEST(AnalyzeSchemaFiles, PublicOpenAPISuite) {
  std::string suites = quortest::suitesDir();
  if (suites.empty()) GTEST_SKIP() << quortest::kSuitesAbsent;
  Report r = Scan(suites + "/openapi", {}, {}, 0, 0);
  // Eight files are scanned but five schemas are expected, so the other three must pass without
  // being reported.
  EXPECT_EQ(r.files, 8);
  EXPECT_TRUE(r.hits.empty());
  EXPECT_FALSE(r.truncated);
  struct Want {
    const char* path;
    List names;
  };
  // Rows must stay sorted by path, since they are compared by index. "oai-petstore-expanded.yaml"
  // comes before "oai-petstore.yaml" because '-' sorts before '.'.
  const Want wants[] = {
      {"oai-petstore-expanded.yaml", {"Pet", "NewPet", "Error"}},
      {"oai-petstore.yaml", {"Pet", "Pets", "Error"}},
      {"oai-uspto.yaml", {"dataSetList"}},
      {"redocly-museum-openapi.yaml",
       {"TicketType",
        "Date",
        "Email",
        "BuyMuseumTickets",
        "TicketMessage",
        "TicketId",
        "TicketConfirmation",
        "Ticket",
        "MuseumTicketsConfirmation",
        "TicketCodeImage",
        "MuseumHours",
        "MuseumDailyHours",
        "EventId",
        "EventName",
        "EventLocation",
        "EventDescription",
        "EventDates",
        "EventPrice",
        "SpecialEventFields",
        "SpecialEvent",
        "SpecialEventCollection",
        "Error"}},
      {"swagger-petstore3-openapi.yaml", {"Order", "Category", "User", "Tag", "Pet", "ApiResponse"}},
  };
  // The sizes must agree before the loop, which indexes both lists with the same i.
  ASSERT_EQ(r.schemas.size(), std::size(wants));
  for (size_t i = 0; i < std::size(wants); ++i) {
    EXPECT_EQ(r.schemas[i].path, wants[i].path);
    EXPECT_EQ(r.schemas[i].kind, "openapi");
    EXPECT_EQ(r.schemas[i].names, Names(wants[i].names)) << wants[i].path;
  }
}

}  // namespace
}  // namespace quor::analyze
