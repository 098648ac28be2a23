// A JSON source kept as its bytes: the scan that decides whether a text can
// be kept so (it must accept only what the reader reads and doubleSafeCopy
// takes), and the reached part built from the bytes, which must be the part
// built from the text's whole tree.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "derive/reach.h"
#include "derive/repr.h"
#include "derive/source.h"
#include "quorvane/json/json.h"
#include "support.h"

namespace quor::derive {
namespace {

using quorvane::Value;

// What the whole-tree path makes of a text: it reads, and doubleSafeCopy takes it.
bool readsAndNormalizes(const std::string& text) {
  auto v = quorvane::ParseJSON(text);
  return v.ok() && checkDoubleSafe(*v).ok();
}

std::string nested(int depth, const std::string& inner) {
  return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

TEST(DeriveJsonText, TheScanAcceptsWhatTheReaderReadsAndNormalizeTakes) {
  const std::vector<std::string> texts = {
      "{}",
      " [ ] ",
      "\t{\r\n\"a\" :\t1 }\n",
      R"({"a": [1, -0, 0.5, -1.25e-3, 1E+2, true, false, null, "s"]})",
      R"({"k\u00e9\/\"": "\ud83d\ude00 \\ \b\f\n\r\t"})",
      "{\"\xff\": \"\xc3(\"}",
      "\"only\"",
      "12",
      "-0",
      "1e308",
      "1e-400",
      std::string(308, '9'),
      "0." + std::string(500, '1'),
      // refused by the reader
      "",
      "  ",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1: 2}",
      "[01]",
      "[1.]",
      "[.5]",
      "[-]",
      "[1e]",
      "[+1]",
      "tru",
      "nul",
      "[True]",
      "\"a\x01\"",
      "\"\\q\"",
      "\"\\u12g4\"",
      "\"abc",
      "{} {}",
      "[1] x",
      "\xEF\xBB\xBF{}",
      "[}",
      "{]",
      "{\"a\":1]",
      "[1}",
      // refused by doubleSafeCopy
      "[1e309]",
      "{\"a\": -1e999}",
      std::string(309, '9'),
      // the nesting limit of the reader
      nested(1000, ""),
      nested(1001, ""),
      nested(999, "{}"),
      nested(1000, "{}"),
      nested(999, "{\"a\":[]}"),
  };
  for (const std::string& t : texts) EXPECT_EQ(quorvane::ValidateJSON(t), readsAndNormalizes(t)) << t.substr(0, 80);
  // A refused number that a repeated key replaces never reaches doubleSafeCopy:
  // the scan refuses it all the same, and the caller then reads the text
  // whole.
  const std::string replaced = R"({"a": 1e999, "a": 1})";
  EXPECT_FALSE(quorvane::ValidateJSON(replaced));
  EXPECT_TRUE(readsAndNormalizes(replaced));
}

TEST(DeriveJsonText, TheScanAgreesWithTheReaderOnTheJSONTestSuite) {
  std::string suites = quortest::suitesDir();
  if (suites.empty()) GTEST_SKIP() << quortest::kSuitesAbsent;
  int cases = 0;
  for (const char* sub : {"/jsontestsuite/test_parsing", "/jsontestsuite/test_transform"}) {
    std::string dir = suites + sub;
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (!name.ends_with(".json")) continue;
      std::ifstream in(dir + "/" + name, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      EXPECT_EQ(quorvane::ValidateJSON(bytes.str()), readsAndNormalizes(bytes.str())) << name;
      ++cases;
    }
    closedir(d);
  }
  EXPECT_GT(cases, 300);
}

// The reached part of a text built from its bytes and from its whole tree.
void expectSamePart(const std::string& text, const std::string& pointer, bool jsonSchema) {
  std::string copy = text;
  std::unique_ptr<JsonTextSource> bytes = JsonTextSource::Read(copy);
  ASSERT_TRUE(bytes);
  auto fromBytes = reachedDocument(*bytes, pointer, jsonSchema);
  auto tree = quorvane::ParseJSON(text);
  ASSERT_TRUE(tree.ok());
  TreeSource whole(*tree);
  auto fromTree = reachedDocument(whole, pointer, jsonSchema);
  ASSERT_TRUE(fromBytes.ok() && fromTree.ok());
  EXPECT_EQ(*quorvane::Marshal(Value(*fromBytes)), *quorvane::Marshal(Value(*fromTree))) << pointer;
}

TEST(DeriveJsonText, ThePartBuiltFromTheBytesIsThePartOfTheWholeTree) {
  // Keys written with escapes, or with bytes the reader mends, are found
  // by what they read as; a repeated key keeps its first place and its last
  // value; a reference through a list, or to a missing member, adds nothing.
  expectSamePart(R"({"openapi": "3", "info": {"x": [1, {"$ref": "#/components/schemas/B"}]},
      "compon\u0065nts": {"schemas": {
        "A": {"type": "object", "properties": {"b": {"$ref": "#/components/schemas/B~1C"},
              "l": {"$ref": "#/components/schemas/L/0"}, "m": {"$ref": "#/components/schemas/Gone"},
              "e": {"$ref": "#/components/schemas/\u00e9"}, "f": {"$ref": "#/components/schemas/)"
                 "\xef\xbf\xbd"
                 R"("}}},
        "B/C": {"type": "object", "properties": {"x": {"type": "string"}}},
        "A": {"type": "object", "properties": {"b": {"$ref": "#/components/schemas/B~1C"},
              "l": {"$ref": "#/components/schemas/L/0"}, "m": {"$ref": "#/components/schemas/Gone"},
              "e": {"$ref": "#/components/schemas/\u00e9"}, "f": {"$ref": "#/components/schemas/)"
                 "\xef\xbf\xbd"
                 R"("}, "z": {"$ref": "#components/schemas/Z"}}},
        "L": [{"type": "string"}], "\u00e9": {"type": "integer", "maximum": 1E2}, )"
                 "\"\xff\""
                 R"(: {"type": "boolean"},
        "Z": {"enum": ["\ud83d\ude00", "t\tb", -0.0]}, "Unused": {"$ref": "#/components/schemas/A"}}}})",
                 "/components/schemas/A", false);
  // A member reached first, then the schema around it, which holds further
  // references (each value built anew must still be looked through).
  expectSamePart(R"({"$defs": {
        "A": {"properties": {"p": {"$ref": "#/$defs/C/properties/p"}, "q": {"$ref": "#/$defs/C"}}},
        "C": {"properties": {"p": {"properties": {"r": {"$ref": "#/$defs/D"}}}, "s": {"$ref": "#/$defs/E"}}},
        "D": {"type": "string"}, "E": {"properties": {"t": {"$ref": "#/$defs/F"}}}, "F": {"type": "number"},
        "G": {"type": "null"}}})",
                 "/$defs/A", true);
  // "#" in a JSON Schema takes the whole document.
  expectSamePart(R"({"$defs": {"N": {"properties": {"up": {"$ref": "#"}}}}, "x": [1.50, {"y": null}]})", "/$defs/N",
                 true);
}

// Texts a byte or two away from valid ones, from a fixed seed: the scan
// keeps agreeing with the reader and doubleSafeCopy, and wherever it accepts an
// object, the part built from the bytes is the part of the whole tree.
TEST(DeriveJsonText, TextsNearValidOnesAgreeWithTheReader) {
  const std::vector<std::string> seeds = {
      R"({"a": {"$ref": "#/b/c"}, "b": {"c": [1, -2.5e3, true, null, {"$ref": "#/d"}], "c": {"x": "\u00e9\n"}},
          "d": {"k\"ey": "v", "e": {"$ref": "#/b"}}, "\u0064": [[], {}, ""]})",
      "{\n \"a\": {\n  \"$ref\": \"#/b\"\n },\n \"b\": [\n  0.5,\n  \"\xff\\t\"\n ]\n}",
  };
  const std::string alphabet = "{}[]\":,\\ \n\t-+.eE019tfnul$#/\x01\xff";
  uint64_t state = 20261217;
  auto next = [&state](size_t n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<size_t>((state >> 33) % n);
  };
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[next(seeds.size())];
    for (size_t edits = 1 + next(2); edits > 0; --edits) {
      const size_t at = next(text.size());
      const char c = alphabet[next(alphabet.size())];
      switch (next(3)) {
        case 0: text[at] = c; break;
        case 1: text.insert(at, 1, c); break;
        default: text.erase(at, 1); break;
      }
    }
    const bool well = quorvane::ValidateJSON(text);
    ASSERT_EQ(well, readsAndNormalizes(text)) << text;
    if (!well || text[text.find_first_not_of(" \t\r\n")] != '{') continue;
    ++accepted;
    expectSamePart(text, "/a", true);
  }
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace quor::derive
