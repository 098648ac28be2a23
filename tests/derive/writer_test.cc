// The derived-ruleset YAML writer: plain-or-quoted, scalars, flow texts and
// the block/flow layout.
#include <gtest/gtest.h>

#include <string>

#include "derive/reader.h"
#include "derive/writer.h"
#include "json_text.h"
#include "quorvane/json/json.h"

namespace quor::derive {
namespace {

using quorvane::Object;
using quorvane::Value;

using quortest::json;

// Quoting a string needlessly costs two characters, but leaving one plain that some reader takes
// for a number, boolean or date changes its type. "1.0.0" may stay plain because its second dot
// keeps it from being a number.
TEST(DeriveWriter, PlainOnlyWhereEveryYamlReaderReadsTheString) {
  for (std::string s : {"1.0.0", "a.b", "$ref", "/x/y", "x-", "_1", "Y", "n", "inf", "2024-1-1", "Order total (EUR)",
                        "it's fine", "GEN-ORDER-001", "order.lines.quantity.minimum", "user@example", "a+b"})
    EXPECT_TRUE(isPlain(s)) << s;
  // Besides core schema forms, this list has words and numbers of older schemas (On, 0755, 1:30),
  // YAML's indicator characters, outer or doubled spaces, and non-ASCII text.
  for (std::string s : {"",
                        "yes",
                        "On",
                        "NULL",
                        "1.0",
                        "12",
                        "0755",
                        "0b101",
                        "1_000",
                        "2024-01-01",
                        "-x",
                        ".5",
                        "a  b",
                        "a:b",
                        "{field} is required.",
                        "caf\xC3\xA9",
                        " a",
                        "a ",
                        "a\n",
                        "<<",
                        "=",
                        "!",
                        "&",
                        "*",
                        "1:30",
                        "1e3",
                        "0x1F",
                        "0o17",
                        "~",
                        "FALSE",
                        "a#b",
                        "2001-12-14t21:59:43.10-05:00"})
    EXPECT_FALSE(isPlain(s)) << s;
}

// Escapes use upper-case hex, with two, four or eight digits according to the code point. U+0085
// and U+00A0 are escaped, but U+00A1 right after them stays. Unlike reprString, this also escapes
// the emoji; an invalid byte becomes a literal U+FFFD in both.
TEST(DeriveWriter, QuotedScalarsEscapeWhatAReaderWouldChange) {
  struct Case {
    std::string in, want;
  };
  std::vector<Case> cases = {
      {"", "\"\""},
      {"a\n", "\"a\\n\""},
      {"tab\tcr\r", "\"tab\\tcr\\r\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\x01\x1f\x7f", "\"\\x01\\x1F\\x7F\""},
      {"\xC2\x85\xC2\xA0\xC2\xA1", "\"\\x85\\xA0\xC2\xA1\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xE2\x80\xA8\xE2\x80\xA9\xEF\xBB\xBF\xEF\xBF\xBE\xEF\xBF\xBF", "\"\\u2028\\u2029\\uFEFF\\uFFFE\\uFFFF\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"\xF0\x9F\x98\x80", "\"\\U0001F600\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(derive::quoted(c.in), c.want) << c.in;
}

// Number texts are rewritten in plain decimal, so 1.5e+00 becomes 1.5. Brackets hug their content
// when a list holds just scalars, as in [1, 2]; a list containing a list or mapping gets inner
// spaces, as in [ [] ]. Non-empty mappings have the spaces too. Keys follow the same quoting rule
// as values, hence "on" in quotes.
TEST(DeriveWriter, ScalarsAndFlowTexts) {
  struct Case {
    std::string json, want;
  };
  std::vector<Case> cases = {
      {"null", "null"},
      {"true", "true"},
      {"1.5e+00", "1.5"},
      {"1e+02", "100"},
      {"-0e+00", "0"},
      {"1.50", "1.5"},
      {"\"yes\"", "\"yes\""},
      {"\"a.b\"", "a.b"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1, 2]", "[1, 2]"},
      {"[[1, 2], {}]", "[ [1, 2], {} ]"},
      {"[[]]", "[ [] ]"},
      {R"({"a": 1, "b": ["x", "y z"], "c d": {}})", R"({ a: 1, b: [x, y z], c d: {} })"},
      {R"({"on": {"op": "eq", "args": [{"var": "data.a"}, "1"]}})",
       R"({ "on": { op: eq, args: [ { var: data.a }, "1" ] } })"},
  };
  for (const Case& c : cases) EXPECT_EQ(flow(json(c.json)), c.want) << c.json;
  // Without the quotes this string would read back as the number 12.
  EXPECT_EQ(scalarText(Value::String("12")), "\"12\"");
}

// Blank lines set off the top-level sections and the rules, but not the two leading scalars. A
// rule's finding fits on one line and stays in flow style, while metadata is written as a block
// although it would fit.
TEST(DeriveWriter, LayoutOfADocument) {
  Value doc = json(R"({
    "quorvane": "1.0.0",
    "kind": "RuleSet",
    "metadata": {"id": "acme.orders", "version": "1.0.0", "title": "Order rules"},
    "scope": [{"level": "organization", "id": "acme"}],
    "entities": {"Order": {"schema": {"$ref": "./o.yaml#/components/schemas/Order"}}},
    "rules": [
      {"id": "order.id.required", "operations": ["create", "update"], "when": null, "finding": {"code": "GEN-ORDER-001", "args": {}}},
      {"id": "r2", "nested": [[1, 2], {"a": [1]}], "list": [], "obj": {}}
    ],
    "messages": {"en": {"generated.required": "{field} is required."}},
    "tests": []
  })");
  std::string want =
      "# first\n"
      "#\n"
      "# third\n"
      "quorvane: 1.0.0\n"
      "kind: RuleSet\n"
      "\n"
      "metadata:\n"
      "  id: acme.orders\n"
      "  version: 1.0.0\n"
      "  title: Order rules\n"
      "\n"
      "scope:\n"
      "  - { level: organization, id: acme }\n"
      "\n"
      "entities:\n"
      "  Order:\n"
      "    schema: { $ref: \"./o.yaml#/components/schemas/Order\" }\n"
      "\n"
      "rules:\n"
      "  - id: order.id.required\n"
      "    operations: [create, update]\n"
      "    when: null\n"
      "    finding: { code: GEN-ORDER-001, args: {} }\n"
      "\n"
      "  - id: r2\n"
      "    nested: [ [1, 2], { a: [1] } ]\n"
      "    list: []\n"
      "    obj: {}\n"
      "\n"
      "messages:\n"
      "  en:\n"
      "    generated.required: \"{field} is required.\"\n"
      "\n"
      "tests: []\n";
  // An empty header line becomes a bare "#", and trailing blanks are trimmed, so "third" ends
  // without its spaces and tab.
  EXPECT_EQ(toYAML(doc.asObject(), {"first", "", "third  \t"}), want);
}

TEST(DeriveWriter, FlowLinesUpToTheLineWidthInCodePoints) {
  // The member line is `    k: [<n x>]` (9 code points and n) or, quoted, `    k: ["<n é>"]` (11 and n).
  auto member = [](const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    Value doc = json(R"({"rules": [{"id": "r", "k": [")" + s + R"("]}]})");
    return toYAML(doc.asObject(), {});
  };
  // Cuts out the line of k without its newline. When the list has been broken into a block, what
  // remains is the bare "    k:".
  auto kLine = [](const std::string& text) {
    size_t at = text.find("    k:");
    return text.substr(at, text.find('\n', at) - at);
  };
  // The limit is 120 code points: 9 + 111 is exactly 120 and fits, while 9 + 112 is 121 and moves
  // the list to the next lines.
  EXPECT_EQ(kLine(member("x", 111)), "    k: [" + std::string(111, 'x') + "]");
  EXPECT_EQ(kLine(member("x", 112)), "    k:");
  EXPECT_NE(member("x", 112).find("    k:\n      - xxx"), std::string::npos);
  // Two bytes a character: 109 of them still fit.
  EXPECT_EQ(kLine(member("\xC3\xA9", 109)).size(), 11u + 218u);
  // Quoted, 11 + 110 makes 121 code points. The line of 109 characters before it takes 229 bytes
  // and still fits, so bytes are not what is counted.
  EXPECT_EQ(kLine(member("\xC3\xA9", 110)), "    k:");
}

TEST(DeriveWriter, BlockStyleReachesIntoListsOfLists) {
  // With its brackets and ", z" the inner list needs 123 characters even before indentation, so it
  // cannot stay in flow style. Its dash then stands alone on a line, with the items indented below
  // it.
  std::string big(118, 'y');
  Value doc = json(R"({"x": [[")" + big + R"(", "z"], 1]})");
  EXPECT_EQ(toYAML(doc.asObject(), {}),
            "x:\n"
            "  -\n"
            "    - " +
                big +
                "\n"
                "    - z\n"
                "  - 1\n");
}

// A line break inside a header text would end the comment and turn the rest into a member, so it
// is written as \x0A. U+2028 is escaped as well, because YAML 1.1 counts it as a line break. An
// invalid byte shows as \xFF here, whereas quoted() replaces it.
TEST(DeriveWriter, HeaderCommentsCannotAddContent) {
  Object doc = Object::New();
  doc.Set("a", Value::String("b"));
  std::string text = toYAML(doc, {"name\nevil: 1", "bad \x01 \xFF byte", "ls\xE2\x80\xA8x", "tab\tkept"});
  EXPECT_EQ(text,
            "# name\\x0Aevil: 1\n"
            "# bad \\x01 \\xFF byte\n"
            "# ls\\u2028x\n"
            "# tab\tkept\n"
            "a: b\n");
  quorvane::StatusOr<Value> back = parseYAML(text);
  ASSERT_TRUE(back.ok()) << back.status().text();
  // A count of one shows that "evil" did not become a key.
  EXPECT_EQ(back->asObject().Len(), 1u);
}

// Strings that look like other types must return as strings. Numbers return equal as doubles but
// not in the same text: 1.50 is written as 1.5 and read as 1.5e+00, 1e2 returns as the integer
// 100, and the twenty-digit integer returns with the shortest digits of its double, padded with
// zeros.
TEST(DeriveWriter, OutputReadsBackAsTheSameValue) {
  Value doc = json(R"({"s": ["yes", "1.0", "", "a: b", "caf\u00e9", "x\n", "-1", "0o7", "~", "null"],
                       "n": [1.50, -0, 1e2, 12345678901234567890],
                       "k": {"true": 1, "12": 2, "a b": 3}})");
  std::string text = toYAML(doc.asObject(), {});
  quorvane::StatusOr<Value> back = parseYAML(text);
  ASSERT_TRUE(back.ok()) << back.status().text() << "\n" << text;
  std::string out;
  quorvane::appendValue(out, *back, "", 0);
  EXPECT_EQ(out, R"({"s":["yes","1.0","","a: b","café","x\n","-1","0o7","~","null"],)"
                 R"("n":[1.5e+00,0,100,12345678901234567000],"k":{"true":1,"12":2,"a b":3}})");
}

}  // namespace
}  // namespace quor::derive
