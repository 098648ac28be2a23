// The portable YAML reader: input -> value (compact JSON, numbers as held)
// followed by the portability problems, or the error.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "host/yaml/document.h"
#include "quorvane/json/json.h"

namespace quor::host {
namespace {

using quorvane::Value;

// Turns a parse result into one line that the tables can compare whole: the error text, or the
// value with " | " and each message after it in list order. Code and rule do not show in that
// line, so they are checked here on the way. Those checks are EXPECT because a gtest ASSERT cannot
// be used in a function that returns a value.
std::string dump(const quorvane::StatusOr<ParsedDocument>& r) {
  if (!r.ok()) return "error: " + r.status().text();
  std::string out;
  quorvane::appendValue(out, r->value, "", 0);
  for (const quorvane::Problem& p : r->problems) {
    // Another code is accepted only on the last element, where the closing count of a capped list
    // stands; the 1000 aliases of the structure test produce one. Being last is decided by
    // address, so p has to stay a reference into the vector: a copy would not match.
    if (&p != &r->problems.back() || p.code != quorvane::kTooManyProblems) {
      EXPECT_EQ(p.code, "YAML_NOT_PORTABLE");
    }
    EXPECT_EQ(p.rule, "");
    out += " | " + p.message;
  }
  return out;
}

std::string read(std::string_view in) { return dump(parseYAML(in)); }

// The YAML text and the complete output of dump for it. Since the whole string is compared, a
// missing note, an extra one or a changed order fails the row.
struct Case {
  std::string in, want;
};

// Builds the note as dump prints it, separator included, so that a row can append it straight to
// the value. The text is the scalar as written, not as read: 017 reads as 17, but the note quotes
// 017.
std::string quoteProblem(const std::string& text, int line = 1) {
  return " | line " + std::to_string(line) + ": quote '" + text + "'; YAML parsers disagree about unquoted " + text;
}

// A note depends on whether the two YAML versions read the plain text differently, so near
// neighbours differ: 1.5e+3 has none, while 1e3 without point and sign has one. Quoted and block
// scalars are plain strings without a note. Integers beyond 64 bits keep every digit, and 1e-400
// underflows to 0.0 instead of being refused.
TEST(PortableYaml, ReadsPlainScalarsAsTheCoreSchemaAndNotesDisagreements) {
  // A vector and not an array, because the loop below appends the yes/no words.
  std::vector<Case> cases = {
      {"true", "true"},
      {"False", "false"},
      {"017", "17" + quoteProblem("017")},    // YAML 1.1: octal 15
      {"0o17", "15" + quoteProblem("0o17")},  // YAML 1.1: a string
      {"0x1F", "31"},
      {"+0x1F", "\"+0x1F\"" + quoteProblem("+0x1F")},  // YAML 1.1: 31
      {"0b101", "\"0b101\"" + quoteProblem("0b101")},
      {"0x_", "\"0x_\"" + quoteProblem("0x_")},  // YAML 1.1 matches but cannot read it
      {"08", "8" + quoteProblem("08")},          // not an octal to YAML 1.1
      {"01", "1"},                               // octal 1 is 1
      {"1_000", "\"1_000\"" + quoteProblem("1_000")},
      {"1:30", "\"1:30\"" + quoteProblem("1:30")},        // YAML 1.1: 90
      {"1:30.5", "\"1:30.5\"" + quoteProblem("1:30.5")},  // YAML 1.1: 90.5
      {"-0", "0"},
      {"+5", "5"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"-000123456789012345678901234567890",  // leading zeros but not octal to YAML 1.1
       "-123456789012345678901234567890" + quoteProblem("-000123456789012345678901234567890")},
      {"0x123456789abcdef0123456789ABCDEF", "1512366075204170929049582354406559215"},
      {"1e3", "1000.0" + quoteProblem("1e3")},
      {"1.5e+3", "1500.0"},
      {"1.", "1.0"},
      {".5", "0.5"},
      {"-.5", "-0.5" + quoteProblem("-.5")},
      {"0.1", "0.1"},
      {"1e-400", "0.0" + quoteProblem("1e-400")},
      {"2001-12-14", "\"2001-12-14\"" + quoteProblem("2001-12-14")},
      {"2001-12-14 21:59:43.10 -5", "\"2001-12-14 21:59:43.10 -5\"" + quoteProblem("2001-12-14 21:59:43.10 -5")},
      {"'2001-12-14'", "\"2001-12-14\""},
      {"~", "null"},
      {"null", "null"},
      {"NULL", "null"},
      {"nULL", "\"nULL\""},
      {"\"\"", "\"\""},
      {"=", "\"=\"" + quoteProblem("=")},
      {"y", "\"y\""},
      {"oN", "\"oN\""},
      {"hello world", "\"hello world\""},
      {"'yes'", "\"yes\""},
      {"|\n  yes\n", "\"yes\\n\""},
      {">\n  no\n  more\n", "\"no more\\n\""},
  };
  // These words stay strings but are noted in three spellings: lower case, capitalised and upper
  // case. A mixed spelling such as oN, in the table above, gets no note.
  for (std::string w : {"yes", "Yes", "YES", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF"})
    cases.push_back({w, "\"" + w + "\"" + quoteProblem(w)});
  for (const Case& c : cases) EXPECT_EQ(read(c.in), c.want) << c.in;
}

// An error replaces the whole result, so no value and no notes come with it. The refusal concerns
// the number, not its letters: quoted, or tagged !!str, the same .inf is read as a string.
TEST(PortableYaml, RefusesNumbersThatAreNotJSON) {
  Case cases[] = {
      // The quote problem found first is dropped with the error.
      {".inf", "error: line 1: .inf: infinity and NaN are not JSON numbers"},
      {"a:\n  - -.Inf", "error: line 2: -.Inf: infinity and NaN are not JSON numbers"},
      {".NaN", "error: line 1: .NaN: infinity and NaN are not JSON numbers"},
      {"1e999", "error: line 1: the number 1e999 is out of range"},
      {"x: -1.0e+999", "error: line 1: the number -1.0e+999 is out of range"},
      {"'.inf'", "\".inf\""},
      {"!!str .inf", "\".inf\" | line 1: tags are not allowed in a ruleset" + quoteProblem(".inf")},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.in), c.want) << c.in;
}

TEST(PortableYaml, NotesTagsAnchorsAliasesAndMergeKeys) {
  const std::string tag = " | line 1: tags are not allowed in a ruleset";
  Case cases[] = {
      {"!!str yes", "\"yes\"" + tag + quoteProblem("yes")},
      {"!!str 12", "\"12\"" + tag},
      {"!!int \"5\"", "\"5\"" + tag},
      {"! 12", "12" + tag},
      {"!!binary aGk=", "\"aGk=\"" + tag},
      {"!!map {a: 1}", "{\"a\":1}" + tag},
      {"!custom [1]", "[1]" + tag},
      {"a: &b x\nc: 1\nd: *b\n",
       "{\"a\":\"x\",\"c\":1,\"d\":\"x\"} | line 1: anchors are not allowed in a ruleset"
       " | line 3: aliases are not allowed in a ruleset | line 1: anchors are not allowed in a ruleset"},
      {"b: &b {x: 1}\nc:\n  <<: *b\n",
       "{\"b\":{\"x\":1},\"c\":{\"<<\":{\"x\":1}}} | line 1: anchors are not allowed in a ruleset" +
           quoteProblem("<<", 3) +
           " | line 3: merge keys (<<) are not allowed in a ruleset"
           " | line 3: aliases are not allowed in a ruleset | line 1: anchors are not allowed in a ruleset"},
      {"'<<': 1", "{\"<<\":1}"},
      {"&k a: 1", "{\"a\":1} | line 1: anchors are not allowed in a ruleset"},
      {"!!str k: 1", "{\"k\":1}" + tag},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.in), c.want) << c.in;
}

// Keys are compared by the text of their value, so 1, 01 and '1' are all the member "1", and 1e3
// is named "1000.0". The message shows the key's source text and the line of the repeat. The later
// value takes the place of the first: a, b, a gives a: 2 before b: 0.
TEST(PortableYaml, NamesMembersByTheirReadingAndLetTheLaterValueWin) {
  Case cases[] = {
      {"a: 1\na: 2\n", "{\"a\":2} | line 2: the key \"a\" is repeated"},
      {"a: 1\nb: 0\na: 2\n", "{\"a\":2,\"b\":0} | line 3: the key \"a\" is repeated"},
      {"1: a\n01: b\n", "{\"1\":\"b\"} | line 2: the key \"01\" is repeated"},
      {"true: a\nTrue: b\n", "{\"true\":\"b\"} | line 2: the key \"True\" is repeated"},
      {"1: a\n'1': b\n", "{\"1\":\"b\"} | line 2: the key \"1\" is repeated"},
      {"\"a\\tb\": 1\n\"a\\tb\": 2\n", "{\"a\\tb\":2} | line 2: the key \"a\\tb\" is repeated"},
      {"1.5: a", "{\"1.5\":\"a\"}"},
      {"1e3: a", "{\"1000.0\":\"a\"}" + quoteProblem("1e3")},
      {"~: a", "{\"null\":\"a\"}"},
      {"? ~\n: a", "{\"null\":\"a\"}"},
      {"yes: a", "{\"yes\":\"a\"}" + quoteProblem("yes")},
      {"<<: 1", "{\"<<\":1}" + quoteProblem("<<") + " | line 1: merge keys (<<) are not allowed in a ruleset"},
      {"? [a]\n: 1\n", "error: line 1: a key must be a scalar"},
      {"x: 1\n? {a: 1}\n: 1\n", "error: line 2: a key must be a scalar"},
      {"a: 1\n.inf: 2\n", "error: line 2: .inf: infinity and NaN are not JSON numbers"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.in), c.want) << c.in;
}

// The value comes from the first document alone. The second is still parsed, so a syntax error or
// unknown anchor in it fails the whole read; what follows the second is not looked at, as the row
// with an unclosed "c: [" in its third document shows. Empty input is null, not an error. The byte
// order mark literal is split from "a: 1" because the hex escape would otherwise take the a as
// another digit.
TEST(PortableYaml, ReadsOneDocumentAndChecksTheSecond) {
  Case cases[] = {
      {"", "null"},
      {"# only a comment\n\n", "null"},
      {"---\n", "null"},
      {"--- # nothing\n...\n", "null"},
      {"\xEF\xBB\xBF"
       "a: 1\n",
       "{\"a\":1} | the file starts with a byte order mark"},
      {"\xEF\xBB\xBF", "null | the file starts with a byte order mark"},
      {"a: 1\n---\nb: 2\n", "{\"a\":1} | line 2: one document per file"},
      // The document problem comes before those of the first document.
      {"a: yes\n---\nb: 2\n---\nc: [\n", "{\"a\":\"yes\"} | line 2: one document per file" + quoteProblem("yes")},
      {"a: 1\n...\n---\nb: 2\n", "{\"a\":1} | line 3: one document per file"},
      {"a: 1\n---\nb: [\n", "error: yaml: line 4: did not find expected node content"},
      {"a: 1\n---\nb: *x\n", "error: yaml: line 3: unknown anchor 'x' referenced"},
      {"a: [\n", "error: yaml: line 2: did not find expected node content"},
      {"a: b: c\n", "error: yaml: line 1: mapping values are not allowed in this context"},
      {"a: \"x\x01\"\n", "error: yaml: line 1: control characters are not allowed"},
      {"a: \xff\n", "error: yaml: line 1: invalid leading UTF-8 octet"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.in), c.want) << c.in;
}

// Wraps leaf in n levels: nested(2, "[", "1", "]") is "[[1]]", and nested(2, "- ", "1", "") is "-
// - 1", block nesting on a single line that needs no closing text.
std::string nested(int n, std::string_view open, std::string_view leaf, std::string_view close) {
  std::string s;
  for (int i = 0; i < n; ++i) s += open;
  s += leaf;
  for (int i = 0; i < n; ++i) s += close;
  return s;
}

TEST(PortableYaml, RefusesHostileStructureWithAnError) {
  // Nesting: 1000 levels are read, 1001 are refused, flow or block.
  EXPECT_EQ(read(nested(1000, "[", "1", "]")).substr(0, 4), "[[[[");
  EXPECT_EQ(read(nested(1001, "[", "1", "]")), "error: yaml: line 1: exceeded max depth of 1000");
  EXPECT_EQ(read(nested(1001, "{a: ", "1", "}")), "error: yaml: line 1: exceeded max depth of 1000");
  EXPECT_EQ(read(nested(1001, "- ", "1", "")), "error: yaml: line 1: exceeded max depth of 1000");
  EXPECT_EQ(read(nested(1000, "- ", "1", "")).substr(0, 4), "[[[[");
  // Nesting reached through aliases counts the same.
  std::string deep = "a: &a " + nested(600, "[", "1", "]") + "\nb: " + nested(600, "[", "*a", "]") + "\n";
  // Each line nests 600 brackets, below the limit by itself; only with the alias followed do they
  // add up to 1200. The message has no "yaml:" prefix, unlike that for nesting written out
  // directly.
  EXPECT_EQ(read(deep), "error: line 2: exceeded max depth of 1000");

  // An anchor used inside itself, and unknown anchors.
  EXPECT_EQ(read("&a [*a]"), "error: yaml: line 1: anchor 'a' value contains itself");
  EXPECT_EQ(read("a: &a\n  b: *a\n"), "error: yaml: line 2: anchor 'a' value contains itself");
  EXPECT_EQ(read("a: *x\n"), "error: yaml: line 1: unknown anchor 'x' referenced");
  // A later anchor of the same name replaces the earlier one.
  EXPECT_EQ(read("a: &x 1\nb: &x 2\nc: *x\n"),
            "{\"a\":1,\"b\":2,\"c\":2} | line 1: anchors are not allowed in a ruleset"
            " | line 2: anchors are not allowed in a ruleset | line 3: aliases are not allowed in a ruleset"
            " | line 2: anchors are not allowed in a ruleset");

  // Billion laughs: nine levels of nine aliases each.
  std::string bomb = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i <= 9; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    bomb += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 9; ++j) bomb += (j ? ", " : "") + prev;
    bomb += "]\n";
  }
  EXPECT_EQ(read(bomb), "error: line 6: the document contains excessive aliasing");
  // A long text aliased many times costs by its length.
  std::string wide = "a: &a " + std::string(1 << 20, 'x') + "\nb: [";
  // The 2000 aliases of a text of 1048576 bytes would come to about 2 GB, though they add few
  // nodes; a limit on the number of nodes alone would let them through. The std::string is needed
  // because two C strings cannot be joined with +.
  for (int j = 0; j < 2000; ++j) wide += (j ? ", " : "") + std::string("*a");
  wide += "]\n";
  EXPECT_EQ(read(wide), "error: line 2: the document contains excessive aliasing");
  // Modest aliasing is read.
  std::string modest = "a: &a {x: 1, y: [1, 2, 3]}\nb: [";
  for (int j = 0; j < 1000; ++j) modest += (j ? ", " : "") + std::string("*a");
  modest += "]\n";
  // Just the 22 characters that show the anchored mapping are compared, as the 1000 copies and the
  // notes follow them.
  EXPECT_EQ(read(modest).substr(0, 22), "{\"a\":{\"x\":1,\"y\":[1,2,3");
}

// Notes past the cap of a list are counted, not made: the byte order mark's
// note comes first, then one for each unquoted on, then the count.
TEST(PortableYaml, NotesPastTheCapAreCounted) {
  // Builds a flow list, "[on, on]" for n = 2, with the byte order mark in front if asked. It
  // returns the parse result instead of dump's text so that the problems can be counted and
  // compared as objects.
  auto ons = [](int n, bool mark) {
    std::string in = mark ? "\xEF\xBB\xBF[" : "[";
    for (int i = 0; i < n; ++i) in += i ? ", on" : "on";
    return parseYAML(in + "]");
  };
  const quorvane::Problem on{"YAML_NOT_PORTABLE", "line 1: quote 'on'; YAML parsers disagree about unquoted on", ""};
  // The field notes is the number of single notes kept, the mark's included; closing is the
  // message of the count after them, or null when nothing was left out. With 100 words and a mark
  // there are 101 notes: 100 are kept and 1 is counted.
  struct Case {
    int ons;
    bool mark;
    size_t notes;
    const char* closing;
  } cases[] = {
      {99, false, 99, nullptr},
      {100, false, 100, nullptr},
      {101, false, 100, "1 more problem was found"},
      {99, true, 100, nullptr},
      {100, true, 100, "1 more problem was found"},
      {200000, false, 100, "199900 more problems were found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ons) + (c.mark ? " with a mark" : ""));
    auto r = ons(c.ons, c.mark);
    ASSERT_TRUE(r.ok()) << r.status().text();
    // The cap shortens the notes, not the value: all 200000 entries are still there.
    EXPECT_EQ(r->value.asList().size(), static_cast<size_t>(c.ons));
    // An ASSERT, since the lines below index into the list and would read past its end if it were
    // shorter.
    ASSERT_EQ(r->problems.size(), c.notes + (c.closing ? 1 : 0));
    EXPECT_EQ(r->problems[0].message, c.mark ? "the file starts with a byte order mark" : on.message);
    EXPECT_EQ(r->problems[c.notes - 1], on);
    if (c.closing) {
      // The parentheses around the Problem keep the preprocessor from taking the commas inside its
      // braces as separators of macro arguments.
      EXPECT_EQ(r->problems.back(), (quorvane::Problem{"TOO_MANY_PROBLEMS", c.closing, ""}));
    }
  }
}

TEST(PortableYaml, AliasesGiveCopies) {
  auto r = parseYAML("a: &a {x: 1}\nb: *a\n");
  ASSERT_TRUE(r.ok());
  quorvane::Object a = r->value.asObject().obj("a"), b = r->value.asObject().obj("b");
  // Both members hold {x: 1}, so false here means that sameAs compares identity and not content.
  EXPECT_FALSE(a.sameAs(b));
  b.Set("y", Value::Bool(true));
  EXPECT_FALSE(a.has("y"));
}

// The rows pin where the form changes: 0.0001 and 1e15 are plain, 0.00001 and 1e16 take an
// exponent, which has a sign and at least two digits. A plain whole number gets ".0", so that it
// still reads as a float, and negative zero keeps its sign. The text is the shortest that gives
// the same double back, hence 1e+23 but seventeen digits for 0.1 + 0.2.
TEST(YamlFloatText, WritesTheShortestTextPlainForModestExponents) {
  struct {
    double x;
    std::string want;
  } cases[] = {
      {1.5, "1.5"},
      {1, "1.0"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {-0.0, "-0.0"},
      {0, "0.0"},
      {123456.789, "123456.789"},
      {-2.5e-7, "-2.5e-07"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e23, "1e+23"},
      {123456789012345.6, "123456789012345.6"},
  };
  for (const auto& c : cases) EXPECT_EQ(floatText(c.x), c.want) << c.want;
}

// The ending is returned in lower case however the name spells it, and empty when there is none.
// The dot before "ruleset" is part of it, so a-ruleset.yaml has none. The row with the long s (ſ),
// which Unicode case mapping turns into S, shows that such letters do not count as their ASCII
// relatives.
TEST(YamlDocumentReader, RulesetEndingsInAnyLetterCase) {
  struct {
    std::string_view name, ending;
  } cases[] = {
      {"a.ruleset.yaml", ".ruleset.yaml"},
      {"rules/A.RuleSet.YML", ".ruleset.yml"},
      {"x.y.ruleset.json", ".ruleset.json"},
      {".ruleset.yaml", ".ruleset.yaml"},
      {"a.ruleset", ""},
      {"a.ruleset.yaml.bak", ""},
      {"a-ruleset.yaml", ""},
      {"order.schema.json", ""},
      {"a.ruleſet.yaml", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rulesetEnding(c.name), c.ending) << c.name;
}

TEST(YamlDocumentReader, ChoosesJSONByTheLastElementsExtension) {
  struct {
    std::string name;
    bool json;
  } cases[] = {
      {"a.json", true},          {"dir/a.JSON", true}, {"a.Json", true},  {".json", true},
      {"a.json.yaml", false},    {"a.yml", false},     {"a.yaml", false}, {"doc", false},
      {"rules.json/doc", false}, {"a.jsonl", false},   {"a.", false},     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isJSONName(c.name), c.json) << c.name;

  // JSON keeps the reader's rules and never has problems; the same text read
  // as YAML notes the repeated key.
  const std::string text = R"({"a": 1, "b": 1.50, "a": 2})";
  // JSON keeps the number's text, 1.50, and drops the earlier "a" without a note; the YAML reading
  // of the same text holds a float and prints 1.5.
  EXPECT_EQ(dump(parseDocument("x.JSON", text)), R"({"a":2,"b":1.50})");
  EXPECT_EQ(dump(parseDocument("x.yaml", text)), R"({"a":2,"b":1.5} | line 1: the key "a" is repeated)");
  EXPECT_EQ(dump(parseDocument("x.json", "yes")),
            "error: invalid character 'y' looking for beginning of value at line 1, column 1");
  // Empty text is an error as JSON, whereas the YAML reader gives null for it.
  EXPECT_EQ(dump(parseDocument("x.json", "")), "error: unexpected EOF at line 1, column 1");
  // With kAsRead the message ends where the reader's own text ends, without the line and column.
  EXPECT_EQ(dump(parseDocument("x.json", "yes", JsonErrors::kAsRead)),
            "error: invalid character 'y' looking for beginning of value");
}

// Where a JSON text is wrong: lines and columns from 1, columns in
// characters, the end of the text after its last character.
TEST(YamlDocumentReader, JSONErrorsSayWhereTheReaderStopped) {
  // In the row with é, 中 and 😀 each counts as one column, so x is at column 9, though it is the
  // 15th byte; each invalid byte counts as one column too. A line ends at "\n", "\r\n" or a lone
  // "\r". After a final line break the end of the text is column 1 of the next line.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"{\n  \"entity\": \"Order\",\n  \"operation\": \"create\",\n}\n",
       "invalid character '}' looking for beginning of object key string at line 4, column 1"},
      {"{\n  \"a\": [1, 2\n", "EOF at line 3, column 1"},
      {"{\"a\": [1, 2", "EOF at line 1, column 12"},
      {"[\"é\u4e2d😀\", x]", "invalid character 'x' looking for beginning of value at line 1, column 9"},
      {"[\"\xff\xfe\", x]", "invalid character 'x' looking for beginning of value at line 1, column 8"},
      {"[1,\r\n 2,\r\n x]", "invalid character 'x' looking for beginning of value at line 3, column 2"},
      {"[1,\r 2,\r x]", "invalid character 'x' looking for beginning of value at line 3, column 2"},
      {"{} {}", "unexpected data after the JSON value at line 1, column 4"},
      {"", "unexpected EOF at line 1, column 1"},
  };
  for (const Case& c : cases) {
    quorvane::ReadFacts facts;
    auto v = parseJSONPlaced(c.in, &facts);
    ASSERT_FALSE(v.ok()) << c.in;
    EXPECT_EQ(v.status().text(), c.want) << c.in;
    // The offset may equal the size, when the reader stopped at the end of the text, but must not
    // go past it.
    EXPECT_LE(facts.stoppedAt, c.in.size()) << c.in;
  }
  // An offset past the end is taken as the end: 99 in a text of five bytes gives the place after
  // the d.
  EXPECT_EQ(textPlace("ab\ncd", 99), "line 2, column 3");
}

TEST(YamlDocumentReader, ReadsFilesAndReportsFileSystemErrors) {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char tmpl[] = "/tmp/cli_yaml_testXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  auto write = [&](const std::string& name, const std::string& text) {
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before anything reads it.
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
    return dir + "/" + name;
  };
  std::string yamlFile = write("r.yaml", "a: on\n");
  std::string jsonFile = write("r.Json", "{\"a\": [1, 2]}");
  EXPECT_EQ(dump(readDocument(yamlFile, fsutil::Origin::kNamed)), "{\"a\":\"on\"}" + quoteProblem("on"));
  EXPECT_EQ(dump(readDocument(jsonFile, fsutil::Origin::kNamed)), "{\"a\":[1,2]}");
  EXPECT_EQ(dump(readDocument(dir + "/missing.yaml", fsutil::Origin::kNamed)),
            "error: open " + dir + "/missing.yaml: no such file or directory");
  // Opening a directory for reading succeeds on Linux and the read is what fails, so the message
  // says "read" where the others say "open".
  EXPECT_EQ(dump(readDocument(dir, fsutil::Origin::kNamed)), "error: read " + dir + ": is a directory");
  EXPECT_EQ(dump(readDocument(yamlFile + "/x", fsutil::Origin::kNamed)),
            "error: open " + yamlFile + "/x: not a directory");
  EXPECT_EQ(dump(readDocument("", fsutil::Origin::kNamed)), "error: open : no such file or directory");
  if (geteuid() != 0) {  // root reads everything
    std::string locked = write("locked.yaml", "a: 1\n");
    chmod(locked.c_str(), 0);
    EXPECT_EQ(dump(readDocument(locked, fsutil::Origin::kNamed)), "error: open " + locked + ": permission denied");
    // Removing a file needs write permission on its directory, not on the file, so mode 0 is no
    // obstacle.
    unlink(locked.c_str());
  }
  unlink(yamlFile.c_str());
  unlink(jsonFile.c_str());
  // rmdir removes an empty directory only, so the files have to go first.
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace quor::host
