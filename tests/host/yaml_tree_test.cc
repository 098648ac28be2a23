// The node tree from libyaml events, and the two scalar readings.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "host/yaml/scalar.h"
#include "host/yaml/yaml.h"

namespace quor::host {
namespace {

// A compact dump: kind@line, then tag (!), anchor (&), style and text.
std::string dumpNode(const YamlDocument& d, NodeId id) {
  const YamlNode& n = d.node(id);
  // Both tables are indexed by the enum's numeric value, so their order must follow the
  // declarations of YamlKind and the scalar style; a reordered or extended enum would print wrong
  // names or read past the end.
  static const char* kinds[] = {"doc", "map", "seq", "scalar", "alias"};
  static const char* styles[] = {"plain", "single", "double", "literal", "folded"};
  std::string s = std::string(kinds[static_cast<int>(n.kind)]) + "@" + std::to_string(n.line);
  // The resolved tag follows the dump's own "!", so `!local` prints as `!!local`, while `!!str`
  // prints as `!tag:yaml.org,2002:str`.
  if (n.hasTag) s += " !" + std::string(d.tag(id));
  if (d.hasAnchor(id)) s += " &" + std::string(d.anchor(id));
  if (n.kind == YamlKind::Scalar)
    s += " " + std::string(styles[static_cast<int>(n.style)]) + " '" + std::string(d.text(id)) + "'";
  // An alias prints its target's id and does not descend into it, so an anchored subtree is dumped
  // once, where it stands.
  if (n.kind == YamlKind::Alias) s += " *" + std::string(d.text(id)) + "->" + std::to_string(n.target);
  if (n.kind == YamlKind::Mapping || n.kind == YamlKind::Sequence) s += n.flow ? " flow" : " block";
  // An empty collection gets no parentheses: `{}` ends at "flow".
  if (n.childCount) {
    s += "(";
    bool first = true;
    // A mapping's children are its keys and values in turn, so `a: plain` gives two neighbouring
    // scalars, not a pair.
    for (NodeId c : d.children(id)) {
      s += (first ? "" : ", ") + dumpNode(d, c);
      first = false;
    }
    s += ")";
  }
  return s;
}

TEST(YamlTree, RecordsKindsStylesTagsAnchorsAndLines) {
  std::string in =
      "a: plain\n"
      "'b': \"dq\"\n"
      "c: |\n  lit\n"
      "d: >\n  fold\n"
      "e: !!str &x [1, !local 2]\n"
      "f: *x\n"
      "g: !<tag:example.com,2000:t> {}\n";
  YamlStream s(in);
  auto doc = s.next();
  // The result has two layers: the status tells an error, the optional inside it tells a document
  // from the end of the stream. The status must be checked before the optional is touched.
  ASSERT_TRUE(doc.ok()) << doc.status().text();
  ASSERT_TRUE(doc->has_value());
  EXPECT_EQ(dumpNode(**doc, 0),
            "doc@1(map@1 block(scalar@1 plain 'a', scalar@1 plain 'plain', scalar@2 single 'b', "
            "scalar@2 double 'dq', scalar@3 plain 'c', scalar@3 literal 'lit\n', scalar@5 plain 'd', "
            "scalar@5 folded 'fold\n', scalar@7 plain 'e', "
            "seq@7 !tag:yaml.org,2002:str &x flow(scalar@7 plain '1', scalar@7 !!local plain '2'), "
            "scalar@8 plain 'f', alias@8 *x->11, scalar@9 plain 'g', "
            "map@9 !tag:example.com,2000:t flow))");
  auto end = s.next();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());
}

TEST(YamlTree, ReadsOneDocumentAfterAnother) {
  YamlStream s("a\n--- b\n...\n---\n# c\n");
  std::string got;
  for (;;) {
    auto d = s.next();
    ASSERT_TRUE(d.ok()) << d.status().text();
    if (!d->has_value()) break;
    got += dumpNode(**d, 0) + "; ";
  }
  EXPECT_EQ(got, "doc@1(scalar@1 plain 'a'); doc@2(scalar@2 plain 'b'); doc@4(scalar@6 plain ''); ");

  // Anchors belong to their document; after an error the stream is done.
  YamlStream t("a: &x 1\n---\nb: *x\n");
  // The first document is read only to define x and to move the stream on to the second. The line
  // in the error below counts from the start of the stream, not of the document.
  ASSERT_TRUE(t.next().ok());
  auto bad = t.next();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().text(), "yaml: line 3: unknown anchor 'x' referenced");
  // The error is given once; the next call looks like an ordinary end, so a caller that ignores
  // the first failure can't tell the stream was cut short.
  auto after = t.next();
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value());
}

// Flattens a reading to one string, so that a single comparison covers kind and content. Merge,
// timestamp and value print their kind alone, so a difference in their other fields would not
// show.
std::string reading(const Reading& r) {
  switch (r.kind) {
    case Reading::Kind::Null: return "null";
    case Reading::Kind::Bool: return r.boolean ? "bool true" : "bool false";
    // Integers are compared as decimal text, which leaves room for values past 64 bits, such as
    // the thirteen-part base-60 case below: 60^12 + 1 = 2176782336000000000001.
    case Reading::Kind::Int: return "int " + r.text;
    case Reading::Kind::Float: {
      // NaN is named by hand because C libraries differ in how they print its sign and payload.
      if (std::isnan(r.number)) return "float nan";
      char buf[64];
      // Seventeen significant digits tell any two different doubles apart, so a last-bit
      // difference between two readings shows up.
      std::snprintf(buf, sizeof buf, "float %.17g", r.number);
      return buf;
    }
    case Reading::Kind::Str: return "str " + r.text;
    case Reading::Kind::Error: return "error " + r.text;
    case Reading::Kind::Merge: return "merge";
    case Reading::Kind::Timestamp: return "timestamp";
    case Reading::Kind::Value: return "value";
  }
  return "?";
}

TEST(YamlScalars, ReadsBothSchemas) {
  // Each text has the reading expected from readCore, then from readOld. `017` is decimal 17 in
  // the first and octal 1*8+7 = 15 in the second; `1:30` is a string, then base 60: 1*60+30 = 90;
  // `-1_0.5E+1` loses its underscore and becomes -10.5*10 = -105.
  struct {
    std::string text, core, old;
  } cases[] = {
      {"017", "int 17", "int 15"},
      {"-0_17", "str -0_17", "int -15"},
      {"0b1_01", "str 0b1_01", "int 5"},
      {"-0x_1f", "str -0x_1f", "int -31"},
      {"0o17", "int 15", "str 0o17"},
      {"1:30", "str 1:30", "int 90"},
      {"-1:00:00", "str -1:00:00", "int -3600"},
      {"1:0:0:0:0:0:0:0:0:0:0:0:1", "str 1:0:0:0:0:0:0:0:0:0:0:0:1", "int 2176782336000000000001"},
      {"1:30.5", "str 1:30.5", "float 90.5"},
      {"-1_0.5E+1", "str -1_0.5E+1", "float -105"},
      {"+.INF", "error infinity and NaN are not JSON numbers", "float inf"},
      {".NaN", "error infinity and NaN are not JSON numbers", "float nan"},
      {"1e999", "float inf", "str 1e999"},
      {"0", "int 0", "int 0"},
      {"-0", "int 0", "int 0"},
      {"Off", "str Off", "bool false"},
      {"ON", "str ON", "bool true"},
      {"<<", "str <<", "merge"},
      {"=", "str =", "value"},
      {"2001-1-2 3:04:05.5 +1:00", "str 2001-1-2 3:04:05.5 +1:00", "timestamp"},
      {"", "null", "null"},
      {"NULL", "null", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reading(readCore(c.text)), c.core) << c.text;
    EXPECT_EQ(reading(readOld(c.text)), c.old) << c.text;
  }
}

// readCore and readOld decide most texts without the patterns (keyword
// tables, the first character, integer and fraction shapes); the readings
// must be those the patterns alone give, on every text.
TEST(YamlScalars, TheFastPathReadsAsThePatternsDo) {
  int failures = 0;
  auto agree = [&failures](const std::string& text) {
    // Stops after 20 reports, since one wrong rule could otherwise fail on thousands of the
    // generated texts.
    if (failures >= 20) return;
    std::string fastCore = reading(readCore(text)), slowCore = reading(readCoreByPatterns(text));
    std::string fastOld = reading(readOld(text)), slowOld = reading(readOldByPatterns(text));
    // A text plainString passes must be the same string to both schemas.
    if (plainString(text)) {
      // The shortcut is held against the pattern readers, not the fast ones, which could share its
      // mistake. Only a yes is checked: plainString may decline a text that is a string after all.
      Reading core = readCoreByPatterns(text), old = readOldByPatterns(text);
      if (core.kind != Reading::Kind::Str || old.kind != Reading::Kind::Str || core.text != text || old.text != text) {
        ++failures;
        ADD_FAILURE() << "'" << text << "' is taken as a plain string: core " << slowCore << ", old " << slowOld;
        return;
      }
    }
    if (fastCore == slowCore && fastOld == slowOld) return;
    ++failures;
    ADD_FAILURE() << "'" << text << "': core " << fastCore << " (patterns: " << slowCore << "), old " << fastOld
                  << " (patterns: " << slowOld << ")";
  };

  // Near misses of each form: wrong letter case, a missing digit, a stray sign or space, a date
  // one digit too long. Many are longer than the exhaustive texts below can reach.
  const char* tricky[] = {
      "",
      "~",
      "null",
      "Null",
      "NULL",
      "nULL",
      "null ",
      " null",
      "true",
      "True",
      "TRUE",
      "tRUE",
      "false",
      "False",
      "FALSE",
      "yes",
      "Yes",
      "YES",
      "yES",
      "no",
      "No",
      "NO",
      "nO",
      "on",
      "On",
      "ON",
      "oN",
      "off",
      "Off",
      "OFF",
      "y",
      "n",
      "Y",
      "N",
      "<<",
      "<",
      "<<<",
      "=",
      "==",
      "0",
      "00",
      "000",
      "-0",
      "+0",
      "-00",
      "07",
      "08",
      "-07",
      "+08",
      "0777",
      "0778",
      "1",
      "-1",
      "+1",
      "12345678901234567890123",
      "-",
      "+",
      ".",
      "-.",
      "+.",
      "..",
      "1.",
      "-1.",
      "+1.",
      ".5",
      "-.5",
      "+.5",
      "1.5",
      "01.5",
      "1.5.",
      "1..5",
      "1.2.3",
      "1.0.0",
      "-1.2.3",
      "1.5e3",
      "1.5e+3",
      "1.5E-3",
      "1e3",
      "1e+3",
      "-1e3",
      "1.e3",
      "1.e+3",
      ".5e+3",
      "e3",
      "1e",
      "1e+",
      "1e+3x",
      "1.5e3",
      "1.e3",
      "1.5e-3",
      "-1.5E+03",
      "1E3",
      "00e5",
      "0e5",
      "0.e+1",
      "0x",
      "0x1F",
      "0X1F",
      "0x1f_",
      "-0x1F",
      "0o",
      "0o17",
      "0o18",
      "-0o17",
      "0b101",
      "0b1_01",
      "-0b1",
      "0b2",
      "1_000",
      "1__0",
      "_1",
      "1_",
      "1_.5",
      "1:30",
      "1:60",
      "1:30:00",
      "-1:30",
      "0:30",
      "1:30.5",
      "1:3.5",
      ".inf",
      ".Inf",
      ".INF",
      ".iNf",
      "+.inf",
      "-.INF",
      ".nan",
      ".NaN",
      ".NAN",
      "-.nan",
      "+.nan",
      "inf",
      "nan",
      "-inf",
      "1e999",
      "-1e999",
      "1.0e+999",
      "2001-12-14",
      "2001-12-14 ",
      "2001-1-2",
      "1234-56-78",
      "2001-12-1",
      "2001-12-145",
      "+2001-12-14",
      "2001-12-1x",
      "2001_12-14",
      "2001-12114",
      "2001-1-214",
      "2001-12-14t21:59:43.10-05:00",
      "2001-12-14 21:59:43.10 -5",
      "2001-12-14\t21:59:43 Z",
      "2001-12-14T21:59:43",
      "2001-12-14T21:59:43.",
      "2001-12-14T21:59:43Z",
      "2001-12-1421:59:43",
      "20011-12-14",
      "3 items",
      "5kg",
      "1 000",
      "1\t2",
      "12:30 pm",
      "v1",
      "x86_64",
      "a.b.c",
      "-x",
      "+x",
      ".x",
      ".e",
      "-e",
      "é",
      "1é",
      "\xC3\xA9",
      "1\n2",
      "validation",
      "data.total",
      "m0x1",
      "G-0-1",
      "Order",
      "/total",
      "$ref",
      "order.schema.json#/Order",
      "a:b",
      "a b",
      "~x",
      "<x",
      "=x",
      "nulls",
      "Yes!",
  };
  for (const char* t : tricky) agree(t);

  // Every text of up to three characters of a small alphabet ...
  const std::string chars = "017+-.eE:_xob tnfalsuryNTFOYZi~<=";
  std::vector<std::string> texts = {""};
  // Each round extends the texts of the previous length, which lie in [from, to): first [0, 1),
  // then [1, 34), then [34, 1123). With 33 characters that makes 1 + 33 + 1089 + 35937 = 37060
  // texts.
  for (size_t len = 1, from = 0; len <= 3; ++len) {
    // Taken before the loop because the vector grows inside it; testing against texts.size() would
    // never end. Indexes are used since growth invalidates iterators.
    size_t to = texts.size();
    for (size_t i = from; i < to; ++i)
      for (char c : chars) texts.push_back(texts[i] + c);
    from = to;
  }
  for (const std::string& t : texts) agree(t);

  // ... and longer ones of pieces that numbers, keywords and timestamps are
  // made of, drawn by a fixed seed.
  const char* pieces[] = {"0",   "1",   "2",          "5",        "7",  "8",  "9",   "+",   "-",   ".",
                          "e",   "E",   ":",          "_",        "0x", "0o", "0b",  "f",   "inf", "nan",
                          "Inf", "NaN", "true",       "null",     "no", "on", "yes", "Off", "T",   "t",
                          " ",   "Z",   "2001-12-14", "21:59:43", "~",  "<<", "="};
  // The engine's sequence is fixed by the standard, but the distributions' is not, so another
  // standard library may draw other texts. A failure prints its text, which can then be added to
  // the list above.
  std::mt19937 random(30);
  // Both bounds are inclusive, hence the size minus one.
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), count(1, 8);
  for (int i = 0; i < 100000; ++i) {
    std::string t;
    for (size_t n = count(random); n > 0; --n) t += pieces[pick(random)];
    agree(t);
  }
}

TEST(YamlScalars, ComparesReadingsByValue) {
  // Values are compared, not spellings: 0x1F is 1*16+15 = 31.
  EXPECT_TRUE(sameReading(readCore("0x1F"), readOld("31")));
  EXPECT_TRUE(sameReading(readCore("1.50"), readOld("1.5")));
  EXPECT_FALSE(sameReading(readOld(".nan"), readOld(".nan")));  // NaN equals nothing
  EXPECT_TRUE(sameReading(readCore("~"), readOld("null")));
  EXPECT_FALSE(sameReading(readCore("1"), readOld("1.")));  // int and float differ in kind
  // Letter case is ignored, but the single letter y does not count as true.
  EXPECT_TRUE(isTrue("oN") && isTrue("YES") && !isTrue("y"));
  // This looks for the letters of inf or nan in any case, even inside other text, so a yes does
  // not mean that the text reads as a float.
  EXPECT_TRUE(infinite("-.InF") && infinite("xnaNx") && !infinite("1e5"));
}

}  // namespace
}  // namespace quor::host
