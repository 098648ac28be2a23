// The derivation's document reader: YAML text -> value (compact JSON with
// number texts as held), or the error.
#include <gtest/gtest.h>

#include <string>

#include "derive/reader.h"
#include "quorvane/json/json.h"
#include "temp_dir.h"

namespace quor::derive {
namespace {

using quorvane::StatusOr;
using quorvane::Value;

// Folds value and failure into one string, so a single EXPECT_EQ can cover either. A YAML string
// shows up inside JSON quotes, so it cannot be mistaken for the unquoted "error: " prefix. The
// value is dereferenced only after ok() has been checked.
std::string dump(const StatusOr<Value>& v) {
  if (!v.ok()) return "error: " + v.status().text();
  std::string out;
  quorvane::appendValue(out, *v, "", 0);
  return out;
}

// For texts without a file; errors from here carry no path prefix, unlike those of readFile below.
std::string read(std::string_view yaml) { return dump(parseYAML(yaml)); }

struct Case {
  std::string in, want;
};

// Integers keep their exact digits at this length: twenty hex F's give 2^80 - 1 in full. Floats
// come out in shortest exponent form, so 100.0 reads as 1e+02. The integer -0 loses its sign while
// -0.0 keeps it, and 1e-400 underflows to a zero instead of being refused.
TEST(DeriveReader, PlainScalarsFollowTheCoreSchema) {
  std::vector<Case> cases = {
      {"", "null"},
      {"# a comment only\n", "null"},
      {"~", "null"},
      {"null", "null"},
      {"NULL", "null"},
      {"True", "true"},
      {"FALSE", "false"},
      {"12", "12"},
      {"0x1F", "31"},
      {"0o17", "15"},
      {"+5", "5"},
      {"+007", "7"},
      {"-0", "0"},
      {"-12", "-12"},
      {"1152921504606846976", "1152921504606846976"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"0x" + std::string(20, 'F'), "1208925819614629174706175"},
      {"1e3", "1e+03"},
      {"1.", "1e+00"},
      {".5", "5e-01"},
      {"+.5", "5e-01"},
      {"1.5", "1.5e+00"},
      {"100.0", "1e+02"},
      {"-0.0", "-0e+00"},
      {"-2.5E-7", "-2.5e-07"},
      {"1e-400", "0e+00"},
      {"-1e-400", "-0e+00"},
      // Strings: other schemas' forms, and forms the core schema does not know.
      {"-0x1F", "\"-0x1F\""},
      {"-0o17", "\"-0o17\""},
      {"yes", "\"yes\""},
      {"on", "\"on\""},
      {"0b1010", "\"0b1010\""},
      {"1_000", "\"1_000\""},
      {"12:30", "\"12:30\""},
      {"2024-01-01", "\"2024-01-01\""},
      {"'12'", "\"12\""},
      {"\"true\"", "\"true\""},
      {"!!str 12", "\"12\""},
      {"!!int '12'", "\"12\""},
      {"!!float 12", "12"},  // other tags on plain scalars are ignored
      {"|\n  a\n  b\n", "\"a\\nb\\n\""},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.in), c.want) << c.in;
}

// Keys become strings after their scalar is resolved, so 0x10 turns into "16" and ~ into "null". A
// float key takes the plain form ("100.0" for 1e2), not the exponent form used for values. The
// merge key is not merged: "<<" stays an ordinary member holding the expanded alias. The byte
// order mark is a separate literal because a following 'a' would be taken as another hex digit of
// \xBF.
TEST(DeriveReader, MappingsKeyTextsAnchorsAndMergeKeys) {
  std::vector<Case> cases = {
      {"a: 1\nb: [x, 'y', {c: null}]\n", R"({"a":1,"b":["x","y",{"c":null}]})"},
      {"1.0: a\n0x10: b\nTrue: c\n~: d\n1: e\n", R"({"1.0":"a","16":"b","true":"c","null":"d","1":"e"})"},
      {"1e2: a\n", R"({"100.0":"a"})"},
      {"base: &b {x: 1}\nuse:\n  <<: *b\n  y: 2\n", R"({"base":{"x":1},"use":{"<<":{"x":1},"y":2}})"},
      {"a: &s [1]\nb: *s\nc: *s\n", R"({"a":[1],"b":[1],"c":[1]})"},
      {"\xEF\xBB\xBF"
       "a: 1\n",
       R"({"a":1})"},
      {"--- !!map\na: !custom 1\n", R"({"a":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.in), c.want) << c.in;
}

// Duplicates are judged on the resolved key text, so 1 and '1' collide, as do true and True; the
// line reported is that of the later key. An integer is refused once a double cannot hold it: 0x1
// and 300 zeros is 2^1200, past the limit near 2^1024. An alias inside its own anchor ends at the
// depth limit instead of recursing without end.
TEST(DeriveReader, RefusesWhatADerivationCouldMisread) {
  std::vector<Case> cases = {
      {"a: 1\nb: 1E999\n", "error: line 2: 1e999 is not a number JSON can carry"},
      {".inf", "error: line 1: .inf is not a number JSON can carry"},
      {"-.INF", "error: line 1: -.inf is not a number JSON can carry"},
      {".NaN", "error: line 1: .nan is not a number JSON can carry"},
      {std::string(400, '9'), "error: line 1: " + std::string(400, '9') + " is outside the range of a double"},
      {"0x1" + std::string(300, '0'),
       "error: line 1: 0x1" + std::string(300, '0') + " is outside the range of a double"},
      {"a: 1\nb: 2\na: 3\n", "error: line 3: duplicate key 'a'"},
      {"1: a\n'1': b\n", "error: line 2: duplicate key '1'"},
      {"true: a\nTrue: b\n", "error: line 2: duplicate key 'true'"},
      {"x:\n  ? [a, b]\n  : c\n", "error: line 2: a key must be a scalar"},
      {"a: &m {x: 1}\n*m : y\n", "error: line 2: a key must be a scalar"},
      {"a: 1\n---\nb: 2\n", "error: line 2: expected a single document"},
      {"&a [*a]", "error: the document is nested too deeply"},
      {"a: [1\n", "error: yaml: line 2: did not find expected ',' or ']'"},
  };
  // Cut to 40 characters because two of the inputs run to hundreds of digits.
  for (const Case& c : cases) EXPECT_EQ(read(c.in), c.want) << c.in.substr(0, 40);
}

TEST(DeriveReader, NestingIsReadToAThousandLevels) {
  // 999 lists and a scalar: the scalar is 1000 levels below the document.
  EXPECT_EQ(parseYAML(std::string(999, '[') + "1" + std::string(999, ']')).ok(), true);
  // The innermost list is itself at level 1000 and, being empty, puts nothing at level 1001.
  EXPECT_EQ(parseYAML(std::string(1000, '[') + std::string(1000, ']')).ok(), true);
  // A scalar inside the thousandth list would sit at level 1001, as would one more empty list.
  EXPECT_EQ(read(std::string(1000, '[') + "1" + std::string(1000, ']')), "error: the document is nested too deeply");
  EXPECT_EQ(read(std::string(1001, '[') + std::string(1001, ']')), "error: the document is nested too deeply");
  // Aliases count against the same limit.
  std::string viaAlias = "a: &x " + std::string(600, '[') + std::string(600, ']') + "\nb: " + std::string(600, '[') +
                         "*x" + std::string(600, ']') + "\n";
  // Neither half exceeds the limit alone; 600 written lists around an alias to 600 more make 1200.
  EXPECT_EQ(read(viaAlias), "error: the document is nested too deeply");
}

TEST(DeriveReader, AliasExpansionIsBounded) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = c;
  }
  EXPECT_EQ(read(bomb), "error: line 5: the document contains excessive aliasing");
}

TEST(DeriveReader, FilesByExtension) {
  quortest::TempDir dir;
  dir.write("a.json", R"({"id": 1, "id": 2})");
  // This content is not JSON, so a successful read shows that the YAML reader was chosen.
  dir.write("a.JSON", "id: 1\n");
  dir.write("dup.yaml", "x: 1\nid: 1\nid: 2\n");
  dir.write("empty.json", "");
  dir.write("empty.yaml", "");
  dir.mkdir("sub");

  EXPECT_EQ(dump(readFile(dir.at("a.json"))), R"({"id":2})");  // JSON keeps its reader's rules
  EXPECT_EQ(dump(readFile(dir.at("a.JSON"))), R"({"id":1})");  // only ".json" is JSON
  EXPECT_EQ(dump(readFile(dir.at("dup.yaml"))), "error: " + dir.at("dup.yaml") + ": line 3: duplicate key 'id'");
  EXPECT_EQ(dump(readFile(dir.at("empty.yaml"))), "null");
  // Only the prefix is compared, since the rest is the JSON reader's own wording. An empty JSON
  // file is an error, whereas an empty YAML file reads as null.
  EXPECT_TRUE(dump(readFile(dir.at("empty.json"))).starts_with("error: " + dir.at("empty.json") + ": "));
  EXPECT_EQ(dump(readFile(dir.at("missing.yaml"))),
            "error: open " + dir.at("missing.yaml") + ": no such file or directory");
  EXPECT_EQ(dump(readFile(dir.at("sub"))), "error: " + dir.at("sub") + ": not a regular file");
  // The device opens and reads as empty, so without the file type check it would look like an
  // empty document.
  EXPECT_EQ(dump(readFile("/dev/null")), "error: /dev/null: not a regular file");
}

}  // namespace
}  // namespace quor::derive
