// The validator on small schemas: each keyword's reading of odd values,
// references, the order of messages at one path, equality of numbers as
// decimals, and values that would make a naive validator loop or blow up.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json_text.h"
#include "quorvane/json/json.h"
#include "quorvane/schema/validator.h"

namespace quorvane {
namespace {

using quortest::json;

// Runs validate and returns the message of each problem in the order schemaErrorProblems gives
// them; an empty list means the value was accepted. It then compiles the schema by itself, so each
// case checks the full walk and the quick yes-or-no test against each other.
std::vector<std::string> errorsOf(const Value& schema, const Value& value) {
  StatusOr<SchemaErrors> errors = validate(schema, value);
  EXPECT_TRUE(errors.ok()) << errors.status().text();
  std::vector<std::string> out;
  // A refused schema has already been recorded as a failure above. EXPECT_TRUE does not stop the
  // function, so this return keeps the lines below from reading errors that are not there.
  if (!errors.ok()) return out;
  for (const Problem& p : schemaErrorProblems(errors->first, errors->more)) out.push_back(p.message);
  // The test that stops at the first violation agrees with the full walk.
  StatusOr<std::shared_ptr<const CompiledSchema>> compiled = CompiledSchema::compile(schema, schema);
  EXPECT_EQ((*compiled)->valid(value), out.empty());
  return out;
}

// One schema with one value, both as JSON text. The order and number of messages in want matter,
// and an empty want says that the value is valid.
struct Case {
  const char* schema;
  const char* value;
  std::vector<std::string> want;
};

// Uses EXPECT_EQ so that one failing case does not hide those after it; the schema and the value
// are printed because the cases share one source line.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_EQ(errorsOf(json(c.schema), json(c.value)), c.want) << c.schema << " with " << c.value;
}

// A reference that finds nothing, or that points outside the document, constrains nothing, while
// the keywords beside it still apply. In a JSON pointer "~1" stands for "/" and "~0" for "~", so
// "a~1b" finds "a/b". "~01" must find "~1", which it does only if "~1" is replaced before "~0". A
// definition that refers to itself has to end in a message about depth instead of endless
// recursion.
TEST(SchemaValidator, References) {
  runCases({
      {R"({"$ref":"#/$defs/none","type":"string"})", "5", {R"(<root>: 5 is not of type "string")"}},
      {R"({"$defs":{"a/b":{"type":"string"},"~1":{"type":"number"}},)"
       R"("properties":{"x":{"$ref":"#/$defs/a~1b"},"y":{"$ref":"#/$defs/~01"}}})",
       R"({"x":1,"y":"s"})",
       {R"(x: 1 is not of type "string")", R"(y: "s" is not of type "number")"}},
      {R"({"$defs":{"no":false},"additionalProperties":{"$ref":"#/$defs/no"}})",
       R"({"a":1})",
       {"a: 1 is not allowed here"}},
      {R"({"$ref":"#"})", "1", {}},  // "#" names the member "", which is absent
      {R"({"$ref":"http://example.com/s.json","minimum":2})", "1", {"<root>: 1 is less than the minimum of 2"}},
      {R"({"$defs":{"a":{"$ref":"#/$defs/a"}},"$ref":"#/$defs/a"})", "1", {"<root>: 1 nests too deeply to validate"}},
  });
}

TEST(SchemaValidator, KeywordsReadOddValues) {
  runCases({
      {R"({"type":5})", R"("x")", {R"(<root>: "x" is not of type 5)"}},
      {R"({"type":[]})", "null", {"<root>: null is not of type []"}},
      {R"({"type":["integer"]})", "1.0", {}},
      {R"({"type":["integer"]})", "1.5", {R"(<root>: 1.5 is not of type ["integer"])"}},
      {R"({"type":"object"})", "null", {R"(<root>: null is not of type "object")"}},
      {R"({"minItems":1.5})", "[1]", {"<root>: [1] is too short"}},
      {R"({"minItems":1.5})", "[1,2]", {}},
      {R"({"minItems":"x","maxItems":0})", "[1]", {"<root>: [1] is too long"}},
      {R"({"minimum":"x"})", "-1", {R"(<root>: -1 is less than the minimum of "x")"}},
      {R"({"minimum":1e-1})", "0.05", {"<root>: 0.05 is less than the minimum of 1e-1"}},
      {R"({"minimum":0.10000000000000001})",
       "0.1",  // one double, two decimals
       {"<root>: 0.1 is less than the minimum of 0.10000000000000001"}},
      {R"({"uniqueItems":1})", "[1,1]", {}},
      {R"({"const":null})", "0", {"<root>: null was expected"}},
      {R"({"anyOf":[]})", "{}", {"<root>: {} is not valid under any of the given schemas"}},
      {R"({"enum":[1,"a",null]})", "1.0", {}},
      {R"({"enum":[1,"a",null]})", R"("b")", {R"(<root>: "b" is not one of [1,"a",null])"}},
      {R"({"enum":"a"})", R"("b")", {}},
      {R"({"minLength":2})", R"("é")", {R"(<root>: "é" is too short)"}},
      {R"({"minLength":2})", R"("éé")", {}},
      {R"({"required":["a",1]})", R"({"a":0})", {R"(<root>: "" is a required property)"}},
      {R"({"not":{"type":"string"}})", R"("x")", {R"(<root>: "x" should not be valid under {"type":"string"})"}},
      {R"({"if":{"const":1},"then":false})", "1", {"<root>: 1 is not allowed here"}},
      {R"({"if":{"const":1},"then":false})", "2", {}},
      {R"({"then":false,"else":false,"oneOf":[]})", "2", {}},
  });
}

// When "additionalProperties" is a schema, each failing member gets a message at its own path;
// when it is false, the object gets a single message that names all extra members. A member may
// match several patterns and must satisfy each: "x-a" matches both and fails only the string one,
// while "c-d" matches only "-" and passes. A bad property name is reported at the object, with the
// name as the offending value.
TEST(SchemaValidator, ObjectKeywords) {
  runCases({
      {R"({"properties":{"a":{}},"additionalProperties":{"type":"string"}})",
       R"({"b":2,"a":1,"c":"x"})",
       {R"(b: 2 is not of type "string")"}},
      {R"({"patternProperties":{"^x-":{"type":"string"},"-":{"type":"number"}},"additionalProperties":false})",
       R"({"x-a":1,"b":1,"c-d":1,"e":1})",
       {"<root>: additional properties are not allowed (b, e)", R"(x-a: 1 is not of type "string")"}},
      {R"({"propertyNames":{"minLength":2}})", R"({"a":1,"bb":2})", {R"(<root>: "a" is too short)"}},
      {R"({"minProperties":2})", R"({"a":1})", {R"(<root>: {"a":1} does not have enough properties)"}},
  });
}

// The messages do not follow the order of the members in the schema: "allOf" is written first, yet
// the violation of its "minimum" comes after those of "type", "enum", "const" and "anyOf".
// "minLength" adds no message because 5 is not a string.
TEST(SchemaValidator, MessagesAtOnePathKeepKeywordOrder) {
  runCases({
      {R"({"allOf":[{"minimum":9}],"type":"string","enum":["a"],"const":"a","minLength":3,)"
       R"("anyOf":[false],"not":{}})",
       "5",
       {R"(<root>: 5 is not of type "string")", R"(<root>: 5 is not one of ["a"])", R"(<root>: "a" was expected)",
        "<root>: 5 is not valid under any of the given schemas", "<root>: 5 is less than the minimum of 9",
        "<root>: 5 should not be valid under {}"}},
  });
}

// Items are equal when their values are, whatever their spelling or member order. 1e999999 and
// 10e999998 are the same number, though both overflow a double and must not be expanded into
// digits. The two 23-digit integers differ only in the last digit, which a double cannot keep
// apart.
TEST(SchemaValidator, UniqueItemsComparesValues) {
  struct U {
    const char* list;
    bool duplicates;
  };
  for (const U& u : std::vector<U>{
           {"[1,1.0]", true},
           {"[0,-0,0e7]", true},
           {R"([{"a":1,"b":2},{"b":2.0,"a":1e0}])", true},
           {"[[1],[1.0]]", true},
           {R"(["1",1])", false},
           {"[1e999999,10e999998]", true},
           {"[1e1999998,1]", false},
           {"[12345678901234567890123,1.2345678901234567890123e22]", true},
           {"[12345678901234567890123,12345678901234567890124]", false},
           {"[100000000000000000000000,1e23,-1e23]", true},
           {R"([null,false,0,"",[],{}])", false},
           {R"([{"a":[1,{"b":null}]},{"a":[1,{"b":false}]}])", false},
       }) {
    // The expected message repeats the list exactly as typed, so the numbers must keep their
    // spelling through json() and a new list has to be written the way the validator prints it.
    std::vector<std::string> want;
    if (u.duplicates) want.push_back("<root>: " + std::string(u.list) + " has non-unique elements");
    EXPECT_EQ(errorsOf(json(R"({"uniqueItems":true})"), json(u.list)), want) << u.list;
  }
}

// A pattern may match anywhere in the string unless it is anchored, and "." also matches a line
// feed.
TEST(SchemaValidator, PatternsArePortableAndSearchAnywhere) {
  runCases({
      {R"({"pattern":"b"})", R"("abc")", {}},
      {R"({"pattern":"^b"})", R"("abc")", {R"(<root>: "abc" does not match "^b")"}},
      {R"({"pattern":"^a.c$"})", "\"a\\nc\"", {}},
  });
  // An invalid byte is one character, as U+FFFD.
  Object schema = Object::New();
  // The schema and the value are built by hand here, because the string under test holds a byte
  // that is not valid UTF-8.
  schema.Set("pattern", Value::String(std::string_view("^a.b$")));
  // The literal is split because a hex escape takes every hex digit that follows: "\xffb" would be
  // read as one escape.
  EXPECT_EQ(errorsOf(Value(schema), Value::String(std::string_view("a\xff"
                                                                   "b"))),
            std::vector<std::string>{});

  // The list is empty, so the pattern is never applied to anything. The refusal therefore comes
  // from the schema itself and arrives as an error status, not as a violation.
  StatusOr<SchemaErrors> refused = validate(json(R"({"items":{"pattern":"a**"}})"), json("[]"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().text(), R"(pattern "a**": nothing to repeat before '*')");
}

// The first kMaxProblems violations found are kept, sorted; the rest are
// counted into one closing problem.
TEST(SchemaValidator, ViolationsPastTheCapAreCounted) {
  const Value schema = json(R"({"items":{"type":"string"}})");
  // Builds a list of n ones. Each fails the string type, so n is also the number of violations.
  auto numbers = [](size_t n) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i) text += i ? ",1" : "1";
    return json(text + "]");
  };
  // The sizes lie just below, at, just above and far above the cap. The closing texts below count
  // from 100, so these numbers have to change together with kMaxProblems.
  for (size_t n : {99, 100, 101, 5000}) {
    SCOPED_TRACE(n);
    StatusOr<SchemaErrors> errors = validate(schema, numbers(n));
    ASSERT_TRUE(errors.ok());
    EXPECT_EQ(errors->first.size(), std::min<size_t>(n, kMaxProblems));
    EXPECT_EQ(errors->more, n - errors->first.size());
    std::vector<Problem> problems = schemaErrorProblems(errors->first, errors->more);
    // Past the cap the list is one longer than kMaxProblems, because the closing problem is added
    // to the kept violations.
    ASSERT_EQ(problems.size(), std::min<size_t>(n, kMaxProblems + 1));
    // Sorted as texts: index 10 before index 2; index 100, found after the
    // cap, is not among them.
    EXPECT_EQ(problems[2].message, R"(10: 1 is not of type "string")");
    // Up to the cap there is no closing problem, so the last entry is still an ordinary violation.
    if (n <= kMaxProblems) {
      EXPECT_EQ(problems.back().code, "SCHEMA_INVALID");
      continue;
    }
    for (const Problem& p : problems) EXPECT_NE(p.message.substr(0, 4), "100:");
    EXPECT_EQ(
        problems.back(),
        (Problem{"TOO_MANY_PROBLEMS",
                 n == 101 ? "1 more problem was found" : std::to_string(n - 100) + " more problems were found", ""}));
  }
}

// Violations whose paths repeat a long member name: kept until their paths
// and texts reach the cap of a list's texts, the rest counted.
TEST(SchemaValidator, ViolationsPastTheCapOfTheirTextsAreCounted) {
  // Every path carries the whole key, so five violations would hold three million characters of
  // paths. The limit on text takes effect after two, long before the limit on their number.
  const std::string key(600000, 'k');
  StatusOr<SchemaErrors> errors = validate(json(R"({"additionalProperties":{"items":{"type":"string"}}})"),
                                           json(R"({")" + key + R"(":[1,1,1,1,1]})"));
  ASSERT_TRUE(errors.ok());
  ASSERT_EQ(errors->first.size(), 2u);
  EXPECT_EQ(errors->first[1].path, (std::vector<std::string>{key, "1"}));
  EXPECT_EQ(errors->more, 3u);
}

// Segments compare as text, so "10" sorts before "2", a path sorts before its own extensions, and
// "é" follows the ASCII names. The two errors at rules/2 keep their input order, a before d.
TEST(SchemaValidator, ErrorsSortStablyBySegments) {
  std::vector<SchemaError> errors = {
      {{"rules", "2"}, "a"}, {{"rules", "10", "x"}, "b"},     {{}, "c"},    {{"rules", "2"}, "d"},
      {{"rules"}, "e"},      {{"rules", "2", "target"}, "f"}, {{"Z"}, "g"}, {{"é"}, "h"},
  };
  std::vector<Problem> problems = schemaErrorProblems(errors);
  std::vector<std::string> got;
  for (const Problem& p : problems) got.push_back(p.message);
  EXPECT_EQ(got, (std::vector<std::string>{"<root>: c", "Z: g", "rules: e", "rules/10/x: b", "rules/2: a", "rules/2: d",
                                           "rules/2/target: f", "é: h"}));
  // A lone empty segment reads the same as the root, while an empty segment between others stays
  // visible as a double slash.
  EXPECT_EQ(pathText({""}), "<root>");
  EXPECT_EQ(pathText({"a", "", "b"}), "a//b");
}

}  // namespace
}  // namespace quorvane
