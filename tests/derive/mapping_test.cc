// The schema walk's parts: names, value tests, portable patterns, type
// checks and the order of rules and skips on small schemas.
#include <gtest/gtest.h>

#include <string>

#include "derive/derive.h"
#include "derive/mapping.h"
#include "json_text.h"
#include "quorvane/json/json.h"

namespace quor::derive {
namespace {

using quorvane::Object;
using quorvane::StatusOr;
using quorvane::Value;

using quortest::json;

// Tests compare this text whole, so they pin member order and the spelling of numbers as well as
// the values; the expected strings therefore carry no spaces or line breaks.
std::string compact(const Value& v) {
  std::string out;
  quorvane::appendValue(out, v, "", 0);
  return out;
}

TEST(DeriveNames, WordsKebabLabelCountEscape) {
  struct Case {
    std::string in, kebab;
  };
  // In a run of capitals the last one starts a new word when a small letter follows, so
  // "HTTPServer" splits before "Server", while the run that ends "beneficiaryIBAN" stays one word.
  // A digit stays with the word before it. Separators collapse and are dropped at both ends, which
  // leaves "_" with an empty name.
  std::vector<Case> cases = {
      {"fooBar", "foo-bar"},
      {"HTTPServer", "http-server"},
      {"beneficiaryIBAN", "beneficiary-iban"},
      {"line2Total", "line2-total"},
      {"zip_code", "zip-code"},
      {"exclusiveMinimum", "exclusive-minimum"},
      {"_", ""},
      {"--a--b--", "a-b"},
      {"ABC", "abc"},
      {"order_line", "order-line"},
      {"getHTTPResponseCode", "get-http-response-code"},
  };
  for (const Case& c : cases) EXPECT_EQ(kebab(c.in), c.kebab) << c.in;
  // The path's words are joined with spaces and just the first letter is raised; a label that
  // starts with a digit stays as it is.
  EXPECT_EQ(label({"lines", "quantity"}), "Lines quantity");
  EXPECT_EQ(label({"placedAt"}), "Placed at");
  EXPECT_EQ(label({"2fa"}), "2fa");
  EXPECT_EQ(count("3", "character"), "3 characters");
  EXPECT_EQ(count("1", "entry"), "1 entry");
  EXPECT_EQ(count("2", "entry"), "2 entries");
  EXPECT_EQ(count("0", "character"), "0 characters");
  // The count goes by value and not by spelling: "01" is printed as 1 and takes the singular.
  EXPECT_EQ(count("01", "entry"), "1 entry");
  // The tilde has to be escaped before the slash. In the other order "a/b~c" would first become
  // "a~1b~c", and the new tilde would then be escaped again, giving "a~01b~0c".
  EXPECT_EQ(escape("a/b~c"), "a~1b~0c");
}

TEST(DeriveNames, ValueTests) {
  // Spelling decides here: a minus sign is accepted before zero, and leading zeros do no harm.
  for (std::string t : {"0", "12", "-0", "007"}) EXPECT_TRUE(isCount(Value::NumberText(t))) << t;
  // 3.0 and 1e2 are whole numbers by value, yet a fraction or an exponent in the text rules them
  // out as counts.
  for (std::string t : {"3.0", "1e2", "-1"}) EXPECT_FALSE(isCount(Value::NumberText(t))) << t;
  EXPECT_FALSE(isCount(Value::String("3")));

  // The long integer lies beyond 64 bits and must still pass, so a reading as a machine integer
  // would not do.
  for (std::string t : {"1", "+2", "0.5", "1e-300", "123456789012345678901234567890"}) EXPECT_TRUE(positive(t)) << t;
  // 1e-400 is above zero on paper but below the smallest double, so it counts as zero. Text that
  // is no number is answered with false too.
  for (std::string t : {"0", "-1", "0.0", "-0.5", "1e-400", "x"}) EXPECT_FALSE(positive(t)) << t;

  // A list or object counts by having entries, whatever they hold: [0] and {"a": null} are both
  // truthy.
  for (std::string j : {"true", "1", "0.5", "\"x\"", "[0]", "{\"a\": null}"}) EXPECT_TRUE(truthy(json(j))) << j;
  for (std::string j : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) EXPECT_FALSE(truthy(json(j))) << j;
}

TEST(DerivePatterns, PortablePatternsAndTheEnginesReasons) {
  // An empty answer means the pattern is accepted; otherwise the answer is the reason for refusing
  // it.
  EXPECT_EQ(matchesRefusal("^[A-Z]{3}-[0-9]{4}$"), "");
  EXPECT_EQ(matchesRefusal(""), "");
  EXPECT_EQ(matchesRefusal("\\s+"), "escape \\s is not portable");
  // One character over the limit, with a pattern that is otherwise plain, so that length is the
  // sole ground for refusal.
  EXPECT_EQ(matchesRefusal(std::string(1001, 'a')), "a pattern has at most 1000 characters");
  // Just the presence of a reason is checked, so the wording for a broken pattern may change
  // without touching this test.
  EXPECT_FALSE(matchesRefusal("(").empty());
}

// The walk of an entity schema: rule ids and skips, in order.
struct Walk {
  std::vector<std::string> ids;
  std::vector<std::string> skips;
};

// Finds the entity schema by its pointer, resolves it and derives from it, with "" meaning the
// root. Segments are looked up as written, without undoing ~0 or ~1, so the entity's own pointer
// must not need escapes.
Walk walk(std::string_view document, std::string_view entityPointer, bool jsonSchema = true) {
  Object root = json(document).asObject();
  Derivation d(root, "Order", jsonSchema);
  Value schema = Value(root);
  std::string_view rest = entityPointer;
  // Each round drops the leading slash and takes one segment: "/components/schemas/Order" yields
  // "components" and leaves "/schemas/Order". At the last segment no slash is found, so the rest
  // is taken whole and the loop ends.
  while (!rest.empty()) {
    rest.remove_prefix(1);
    size_t cut = rest.find('/');
    schema = schema.asObject().get(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
  }
  Walk w;
  auto resolved = d.resolve(schema, std::string(entityPointer));
  // When the schema can't be resolved nothing is derived, but the skips gathered so far are still
  // returned.
  if (resolved) d.object(resolved->first, resolved->second, Place{});
  for (const Object& r : d.rules()) w.ids.emplace_back(r.str("id"));
  for (const Skip& s : d.skips()) w.skips.push_back(s.pointer + ": " + s.reason);
  return w;
}

TEST(DeriveWalk, RuleOrderForOneProperty) {
  // The keywords of v stand in the reverse of the order expected below, so the test fails if rules
  // follow the document instead of the walk's fixed order. The type list names five types so that
  // string, number and list keywords can all sit on one property.
  Walk w = walk(R"({"type": "object", "required": ["v"], "properties": {"v": {
      "maxItems": 3, "minItems": 1, "multipleOf": 2, "exclusiveMaximum": 9, "maximum": 8,
      "exclusiveMinimum": 0, "minimum": 1, "format": "date", "pattern": "^a", "maxLength": 5,
      "minLength": 1, "enum": ["a", null, 1, true], "type": ["string", "number", "boolean", "array", "object"],
      "items": {"type": "object", "properties": {"x": {"type": "boolean"}}}}}})",
                "");
  // The entries' own properties come last, and their ids show no list level: x inside the items of
  // v is simply order.v.x.type.
  EXPECT_EQ(w.ids, (std::vector<std::string>{"order.v.required", "order.v.type", "order.v.enum", "order.v.min-length",
                                             "order.v.max-length", "order.v.pattern", "order.v.format",
                                             "order.v.minimum", "order.v.exclusive-minimum", "order.v.maximum",
                                             "order.v.exclusive-maximum", "order.v.multiple-of", "order.v.min-items",
                                             "order.v.max-items", "order.v.items-type", "order.v.x.type"}));
  EXPECT_TRUE(w.skips.empty());
}

// The engine looks a path below a schema with items (or the type array) up
// among the properties of its entries, so properties and required written
// beside them are not derived: their rules would name paths that the load
// check refuses, and the whole entity would be lost.
TEST(DeriveWalk, PropertiesBesideItemsAreNotDerived) {
  constexpr std::string_view kReason =
      "not derived next to items or the type array: a path below a list names a property of its entries";
  struct Case {
    std::string_view name, schema;
    std::vector<std::string> ids, skips;
  };
  const std::string lines = "/properties/lines";
  // Either sign of a list is enough: the second case has the type without items, the third items
  // without the type. In each, the list's own rules remain and the neighbours turn into skips, one
  // for each keyword present.
  const Case cases[] = {
      {"items",
       R"({"type": "array", "items": {"type": "object", "properties": {"q": {"type": "integer"}}},
                    "properties": {"total": {"type": "number"}}, "required": ["total"]})",
       {"order.lines.type", "order.lines.items-type", "order.lines.q.type"},
       {lines + "/properties: " + std::string(kReason), lines + "/required: " + std::string(kReason)}},
      {"type array alone",
       R"({"type": "array", "properties": {"total": {"type": "number"}}})",
       {"order.lines.type"},
       {lines + "/properties: " + std::string(kReason)}},
      {"items without a type",
       R"({"items": {"type": "string"}, "required": ["n"]})",
       {"order.lines.items-type"},
       {lines + "/required: " + std::string(kReason)}},
  };
  for (const Case& c : cases) {
    // The closing braces end "properties" and the root object, so each case's schema becomes the
    // value of "lines".
    Walk w = walk(R"({"type": "object", "properties": {"lines": )" + std::string(c.schema) + "}}", "");
    EXPECT_EQ(w.ids, c.ids) << c.name;
    EXPECT_EQ(w.skips, c.skips) << c.name;
  }

  // The derivation of such an entity loads (before, its load check refused
  // the whole entity).
  Options o;
  o.ID = "acme.orders";
  o.Schema = "Order";
  StatusOr<Result> r = FromDocument(json(R"({"openapi": "3.0.3", "components": {"schemas": {"Order": {
      "type": "object", "properties": {"lines": {"type": "array", "items": {"type": "string"},
      "properties": {"count": {"type": "integer", "minimum": 1}}, "required": ["count"]}}}}}})"),
                                    o);
  ASSERT_TRUE(r.ok()) << r.status().text();
  // Through the public entry point a skip gains the prefix "skipped " and a pointer from the root
  // of the document, not from the entity.
  EXPECT_EQ(r->Skipped, (std::vector<std::string>{
                            "skipped /components/schemas/Order/properties/lines/properties: " + std::string(kReason),
                            "skipped /components/schemas/Order/properties/lines/required: " + std::string(kReason)}));
}

TEST(DeriveWalk, ExpressionsOfTypeEnumAndGuards) {
  Object root = json(R"({"type": "object", "required": ["b"], "properties": {
      "n": {"type": "integer"},
      "s": {"type": ["string", "null"], "enum": ["a", null, 2]},
      "b": {"type": "object", "required": ["c"], "properties": {"c": {"type": "string"}}},
      "t": {"type": "null"}}})")
                    .asObject();
  Derivation d(root, "Order", true);
  d.object(root, "", Place{});
  std::map<std::string, Object> byId;
  for (const Object& r : d.rules()) byId[std::string(r.str("id"))] = r;
  // An integer is a number whose remainder by 1 is 0: 3 passes, while 2.5 leaves 0.5 and fails.
  EXPECT_EQ(compact(byId["order.n.type"].get("assert")),
            R"({"op":"and","args":[{"op":"eq","args":[{"op":"typeOf","args":[{"var":"data.n"}]},"number"]},)"
            R"({"op":"eq","args":[{"op":"mod","args":[{"var":"data.n"},1]},0]}]})");
  // "null" is dropped from the type list; with one type left, a plain comparison is enough.
  EXPECT_EQ(compact(byId["order.s.type"].get("assert")),
            R"({"op":"eq","args":[{"op":"typeOf","args":[{"var":"data.s"}]},"string"]})");
  // The null entry is dropped here as well, and the finding below must show the same shortened
  // list that the assertion tests.
  EXPECT_EQ(compact(byId["order.s.enum"].get("assert")),
            R"({"op":"in","args":[{"var":"data.s"},{"op":"list","args":["a",2]}]})");
  EXPECT_EQ(compact(byId["order.s.enum"].obj("finding").get("args")),
            R"({"field":"S","allowed":{"op":"list","args":["a",2]}})");
  EXPECT_FALSE(byId["order.b.required"].has("when"));
  // c is demanded only while b is an object, so a missing b is reported by its own rule and not a
  // second time through c. b itself lies directly in the entity and needs no such guard.
  EXPECT_EQ(compact(byId["order.b.c.required"].get("when")),
            R"({"op":"eq","args":[{"op":"typeOf","args":[{"var":"data.b"}]},"object"]})");
  // A type of null alone gives neither a rule nor a skip. The lookup uses count because operator[]
  // would insert an empty entry.
  EXPECT_EQ(byId.count("order.t.type"), 0u);
  EXPECT_TRUE(d.skips().empty());
  // Three notations meet in one rule: the target field is a pointer into the data, the variable is
  // a dotted path, and the origin is a pointer into the schema that ends at the entry's index in
  // "required".
  EXPECT_EQ(compact(Value(byId["order.b.c.required"])),
            R"({"id":"order.b.c.required","kind":"validation","title":"B c is required",)"
            R"("target":{"entity":"Order","field":"/b/c"},"operations":["create","update"],)"
            R"("triggers":["blur","submit"],)"
            R"("when":{"op":"eq","args":[{"op":"typeOf","args":[{"var":"data.b"}]},"object"]},)"
            R"("assert":{"op":"exists","args":[{"var":"data.b.c"}]},"severity":"error",)"
            R"("finding":{"code":null,"message":"generated.required","args":{"field":"B c"}},)"
            R"("x-generated-from":"/properties/b/required/0"})");
}

TEST(DeriveWalk, ReferencesInOpenAPIAndJSONSchemaMode) {
  std::string doc = R"({"components": {"schemas": {
      "Order": {"type": "object", "properties": {
        "self": {"$ref": "#/components/schemas/Order"},
        "root": {"$ref": "#"},
        "num": {"$ref": 5},
        "tilde": {"$ref": "#/components/schemas/a~1b"},
        "kids": {"type": "array", "items": {"$ref": "#/components/schemas/Order"}}}},
      "a/b": {"type": "string", "maxLength": 2}}}})";
  Walk open = walk(doc, "/components/schemas/Order", false);
  // "a~1b" is decoded to the schema name "a/b", whose rules appear under the referring property's
  // name. kids keeps its list rule although its items lead back to Order.
  EXPECT_EQ(open.ids, (std::vector<std::string>{"order.tilde.type", "order.tilde.max-length", "order.kids.type"}));
  EXPECT_EQ(open.skips,
            (std::vector<std::string>{
                "/components/schemas/Order/properties/self/$ref: #/components/schemas/Order refers back to a "
                "schema that contains it; recursion is not derived",
                "/components/schemas/Order/properties/root/$ref: # is in another document; only local references "
                "are followed",
                "/components/schemas/Order/properties/num/$ref: 5 is in another document; only local references "
                "are followed",
                "/components/schemas/Order/properties/kids/items/$ref: #/components/schemas/Order refers back to "
                "a schema that contains it; recursion is not derived"}));
  // In JSON Schema mode "#" alone names the root, which here is no schema.
  Walk schema = walk(doc, "/components/schemas/Order", true);
  EXPECT_EQ(schema.ids, open.ids);
  // The root has no type or properties to derive from, so following "#" adds no rule and no skip.
  // One skip fewer than before moves the one for num from index 2 to 1.
  ASSERT_EQ(schema.skips.size(), 3u);
  EXPECT_EQ(schema.skips[1], open.skips[2]);
}

TEST(DeriveWalk, SiblingsOfAReferenceAndReadOnly) {
  Walk w = walk(R"({"$defs": {"Id": {"type": "string"}}, "type": "object", "required": ["a", "b"],
                   "properties": {
                     "a": {"$ref": "#/$defs/Id", "readOnly": true, "description": "x", "type": "string",
                           "additionalProperties": true},
                     "b": {"$ref": "#/$defs/Id", "readOnly": false}}})",
                "");
  // readOnly is honoured even beside a reference: a loses its required rule but keeps the type
  // rule from the referenced schema, while b, with readOnly false, keeps both.
  EXPECT_EQ(w.ids, (std::vector<std::string>{"order.a.type", "order.b.required", "order.b.type"}));
  // The type beside the reference is skipped although it agrees with the referenced one;
  // description and readOnly raise no skip. The reference's skips come before the one for
  // "required".
  EXPECT_EQ(w.skips, (std::vector<std::string>{
                         "/properties/a/type: a constraint next to $ref is not derived; move it into the "
                         "referenced schema",
                         "/properties/a/additionalProperties: a constraint next to $ref is not derived; move it "
                         "into the referenced schema",
                         "/required/0: a is readOnly: the server assigns it, so a request need not carry it"}));
}

}  // namespace
}  // namespace quor::derive
