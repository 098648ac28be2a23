// The reader's fast paths against its general ones: keys copied straight
// from the input (short, near the end of the text, long, decoded), repeated
// keys of every length, numbers of every form, white space of every kind
// between tokens, truncated literals, and texts too large for a slot stack
// without room tests; the validating mode against the reading one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/json/json.h"
#include "quorvane/json/number_form.h"
#include "quorvane/json/steps.h"

namespace quorvane {
namespace {

std::string compact(const Value& v) {
  std::string out;
  appendValue(out, v, "", 0);
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string readBack(const std::string& doc) {
  StatusOr<Value> v = ParseJSON(doc);
  return v.ok() ? compact(*v) : "error: " + v.status().text();
}

// A key or a string value of every length, plain or with an escape or a
// multi-byte character at every offset, comes back exactly whether it
// stands early in the text (found within sixteen bytes and copied with
// fixed-width moves when short), at its very end, or is long.
TEST(ReaderKeys, EveryLengthAndEveryPlaceReadsTheSame) {
  struct Special {
    std::string written, read;
  } specials[] = {{"", ""},
                  {"\\\"", "\""},
                  {"\\u0041", "A"},
                  {"\xc3\xa9", "\xc3\xa9"},
                  {"\xff", "\xef\xbf\xbd"},
                  {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"}};
  const std::string pad(40, 'p');
  for (size_t len = 0; len <= 40; ++len) {
    for (size_t at = 0; at <= len; ++at) {
      for (const Special& sp : specials) {
        if (sp.written.empty() && at != 0) continue;  // plain keys: once per length
        std::string written = std::string(at, 'a') + sp.written + std::string(len - at, 'b');
        std::string read = std::string(at, 'a') + sp.read + std::string(len - at, 'b');
        SCOPED_TRACE(written);
        const std::string docs[] = {
            "{\"" + written + "\":1,\"z\":\"" + pad + "\"}",   // early: room after the key
            "{\"z\":0,\"" + written + "\":1}",                 // last: the text ends soon
            "{\"" + written + "\" :1}",                        // a blank before the colon
            "{\"" + written + "\": 1,\"z\":\"" + pad + "\"}",  // a blank after it
        };
        for (const std::string& doc : docs) {
          StatusOr<Value> v = ParseJSON(doc);
          ASSERT_TRUE(v.ok()) << doc << ": " << v.status().text();
          const Value* got = v->asObject().find(read);
          ASSERT_NE(got, nullptr) << doc;
          EXPECT_EQ(got->numberText(), "1") << doc;
        }
        const std::string valueDocs[] = {
            "{\"z\":\"" + written + "\",\"y\":\"" + pad + "\"}",  // early
            "{\"z\":\"" + written + "\"}",                        // the text ends soon
        };
        for (const std::string& doc : valueDocs) {
          StatusOr<Value> v = ParseJSON(doc);
          ASSERT_TRUE(v.ok()) << doc << ": " << v.status().text();
          EXPECT_EQ(v->asObject().get("z").asString(), read) << doc;
        }
      }
    }
  }
}

// Keys that differ only inside (same length and end bytes) are distinct;
// the same key twice keeps its first place and the later value, at every
// length and in objects small and large.
TEST(ReaderKeys, RepeatedKeysOfEveryLength) {
  for (size_t len = 1; len <= 20; ++len) {
    std::string k(len, 'k'), other = k;
    if (len > 2) other[len / 2] = 'x';
    SCOPED_TRACE(len);
    EXPECT_EQ(readBack("{\"" + k + "\":1,\"" + other + "\":2,\"" + k + "\":3}"),
              len > 2 ? "{\"" + k + "\":3,\"" + other + "\":2}" : "{\"" + k + "\":3}");
    std::string large = "{", want = "{";
    for (int i = 0; i < 30; ++i) {
      std::string key = k + std::to_string(i);
      large += "\"" + key + "\":" + std::to_string(i) + ",";
      want += "\"" + key + "\":" + (i == 7 ? std::string("[7]") : std::to_string(i)) + ",";
    }
    large += "\"" + k + "7\":[7]}";
    want.back() = '}';
    EXPECT_EQ(readBack(large), want);
  }
}

// Large objects side by side and one inside another each find their own
// repeated keys: the index a depth keeps serves one object at a time.
TEST(ReaderKeys, RepeatedKeysOfLargeObjectsNestedAndSideBySide) {
  // An object of 20 keys p0..p19 whose key p3 comes again at the end with
  // the value `again`, and whose key p5 holds `inner`.
  const auto large = [](const std::string& p, const std::string& inner, const std::string& again, std::string& want) {
    std::string text = "{";
    want = "{";
    for (int i = 0; i < 20; ++i) {
      const std::string key = "\"" + p + std::to_string(i) + "\":";
      const std::string value = i == 5 ? inner : std::to_string(i);
      text += key + value + ",";
      want += key + (i == 3 ? again : value) + ",";
    }
    text += "\"" + p + "3\":" + again + "}";
    want.back() = '}';
    return text;
  };
  std::string innerWant, outerWant, firstWant, secondWant;
  const std::string inner = large("in", "true", "\"i\"", innerWant);
  const std::string outer = large("out", inner, "[3]", outerWant);
  const std::string first = large("s", "null", "1.5", firstWant), second = large("s", "{}", "2.5", secondWant);
  std::string want = outerWant;
  want.replace(want.find(inner), inner.size(), innerWant);
  EXPECT_EQ(readBack("[" + outer + "," + first + "," + second + "]"),
            "[" + want + "," + firstWant + "," + secondWant + "]");
}

// A number is read exactly when it follows the grammar, kept as written,
// and vouched for as canonical only when normalize would leave it so; the
// same whether the text ends soon after it or goes on (read from the
// sixteen bytes at hand).
TEST(ReaderNumbers, EveryFormAgainstTheGrammarAndNormalize) {
  const std::vector<std::string> signs = {"", "-", "+"};
  const std::vector<std::string> ints = {"", "0", "00", "7", "10", "123456789012345", "1234567890123456", "09"};
  const std::vector<std::string> fracs = {
      "", ".", ".0", ".5", ".50", ".000001", ".0000001", ".123456789012345", ".1234567890123456"};
  const std::vector<std::string> exps = {"", "e", "E", "e5", "E+5", "e-5", "e+", "e-07", "e400"};
  for (const std::string& s : signs) {
    for (const std::string& i : ints) {
      for (const std::string& f : fracs) {
        for (const std::string& e : exps) {
          const std::string text = s + i + f + e;
          if (text.empty()) continue;
          SCOPED_TRACE(text);
          ReadFacts facts;
          StatusOr<Value> v = ParseJSON("[" + text + "]", facts);
          const bool valid = validNumber(text);
          ASSERT_EQ(v.ok(), valid) << (v.ok() ? "" : v.status().text());
          if (!valid) continue;
          EXPECT_EQ(v->asList()[0].numberText(), text);
          ReadFacts goesOnFacts;
          StatusOr<Value> goesOn = ParseJSON("[" + text + ",\"" + std::string(16, 'p') + "\"]", goesOnFacts);
          ASSERT_TRUE(goesOn.ok()) << goesOn.status().text();
          EXPECT_EQ(goesOn->asList()[0].numberText(), text);
          EXPECT_EQ(goesOnFacts.canonicalNumbers, facts.canonicalNumbers);
          // The verdict on the whole text is the reader's on its parts.
          EXPECT_EQ(canonicalAsWritten(text), facts.canonicalNumbers);
          StatusOr<Value> n = number(text);
          if (facts.canonicalNumbers) {
            ASSERT_TRUE(n.ok());
            EXPECT_EQ(n->numberText(), text);
          }
        }
      }
    }
  }
  // The errors inside numbers, at the end of the text and before a bad byte.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"-", "error: unexpected EOF"},
      {"-x", "error: invalid character 'x' in numeric literal"},
      {"1.", "error: unexpected EOF"},
      {"1.x", "error: invalid character 'x' after decimal point in numeric literal"},
      {"1e", "error: unexpected EOF"},
      {"1e+", "error: unexpected EOF"},
      {"1ex", "error: invalid character 'x' in exponent of numeric literal"},
      {"[1.]", "error: invalid character ']' after decimal point in numeric literal"},
      {"[-]", "error: invalid character ']' in numeric literal"},
      {"{\"a\":01}", "error: invalid character '1' after object key:value pair"},
      {"[1x]", "error: invalid character 'x' after array element"},
  };
  for (const Case& c : cases) EXPECT_EQ(readBack(c.in), c.want) << c.in;
}

// The significant digits of a number text: before any exponent, without
// sign, point and the zeros at both ends.
TEST(ReaderNumbers, SignificantDigits) {
  const std::pair<const char*, size_t> cases[] = {
      {"0", 0},
      {"-0.000", 0},
      {"7", 1},
      {"120", 2},
      {"-0.00120", 2},
      {"1.5e+21", 2},
      {"1.25E-7", 3},
      {"1234567890123456", 16},
      {"123456789012345000", 15},
      {"0.1234567890123456", 16},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(significantDigits(text), want) << text;
}

// White space of every kind and length between any two tokens, or only
// after each colon, comma and bracket, reads the same as the compact text.
TEST(ReaderSpace, AnyWhiteSpaceBetweenTokens) {
  const std::string doc = R"({"a":[1,"x",{"b":null}],"c":{},"d":[],"e":true,"a-key-of-13ch":-2.5})";
  const std::vector<std::string> spaces = {" ",
                                           "  ",
                                           "   ",
                                           "\t",
                                           "\n",
                                           "\r\n",
                                           " \t \n ",
                                           std::string(7, ' '),
                                           std::string(8, ' '),
                                           std::string(9, ' '),
                                           std::string(17, ' ') + "\t "};
  for (const std::string& sp : spaces) {
    for (bool before : {true, false}) {
      std::string spaced;
      bool inString = false;
      for (char c : doc) {
        if (!inString && std::string_view("{}[],:").find(c) != std::string_view::npos) {
          spaced += (before ? sp : "") + c + sp;
          continue;
        }
        spaced += c;
        if (c == '"') inString = !inString;
      }
      SCOPED_TRACE(spaced);
      EXPECT_EQ(readBack(spaced), doc);
    }
  }
}

// A misplaced or missing separator gives the same error whether the text
// ends soon after it or goes on (where the separators are read from the
// sixteen bytes at hand).
TEST(ReaderSpace, SeparatorErrorsNearAndFarFromTheEnd) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"a":1, 2})", "invalid character '2' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{\"a\":1,\tx}", "invalid character 'x' looking for beginning of object key string"},
      {R"({"a":1 x})", "invalid character 'x' after object key:value pair"},
      {R"({"a":1])", "invalid character ']' after object key:value pair"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a": })", "invalid character '}' looking for beginning of value"},
      {R"({"a-key-of-13ch"  })", "invalid character '}' after object key"},
      {R"([1, ])", "invalid character ']' looking for beginning of value"},
      {R"([1,,2])", "invalid character ',' looking for beginning of value"},
      {R"([1 2])", "invalid character '2' after array element"},
      {R"([1})", "invalid character '}' after array element"},
  };
  const std::string pad = ",\"" + std::string(20, 'p') + "\"]";
  for (const Case& c : cases) {
    EXPECT_EQ(readBack("[" + c.in + "]"), "error: " + c.want) << c.in;
    EXPECT_EQ(readBack("[" + c.in + pad), "error: " + c.want) << c.in;
  }
}

// A literal cut at any byte, or with a wrong byte anywhere, gives the
// reader's texts.
TEST(ReaderLiterals, CutOrWrongAtEveryByte) {
  for (std::string word : {"true", "false", "null"}) {
    for (size_t n = 1; n < word.size(); ++n) {
      EXPECT_EQ(readBack(word.substr(0, n)), "error: unexpected EOF") << word.substr(0, n);
      std::string wrong = word;
      wrong[n] = 'x';
      EXPECT_EQ(readBack("[" + wrong + "]"),
                "error: invalid character 'x' in literal " + word + " (expecting '" + word[n] + "')");
    }
  }
}

// Texts whose values outnumber the slot stack kept between documents are
// read through the growing path: the same values, nested or flat.
TEST(ReaderLarge, DocumentsThatGrowTheStack) {
  for (int n : {10, 5000, 20000}) {
    std::string flat = "[", nested = "{\"k\":[";
    for (int i = 0; i < n; ++i) {
      if (i) flat += ",", nested += ",";
      flat += std::to_string(i);
      nested += "{\"i\":" + std::to_string(i) + ",\"l\":[" + std::to_string(i) + ",[]]}";
    }
    flat += "]";
    nested += "],\"end\":\"" + std::string(20, 'e') + "\"}";
    SCOPED_TRACE(n);
    EXPECT_EQ(readBack(flat), flat);
    EXPECT_EQ(readBack(nested), nested);
    EXPECT_EQ(readBack(nested.substr(0, nested.size() - 1)), "error: EOF");
  }
  // Nested brackets take a slot per byte: many elements, then lists nested
  // almost to the limit, need more slots than half the text's length.
  const std::string deep = "[" + repeat("0,", 3100) + std::string(999, '[') + "1";
  EXPECT_EQ(readBack(deep), "error: EOF");
  EXPECT_EQ(readBack(deep + std::string(1000, ']')),
            "[" + repeat("0,", 3100) + std::string(999, '[') + "1" + std::string(1000, ']'));
}

// Random trees whose containers hold from none to tens of thousands of
// values, nested so that the slots of open containers cross the end of a
// chunk of the slot stack at every depth (and move while their parents'
// stay), with repeated keys in small and large objects and white space
// here and there: each reads back as the model of the tree says, and a
// text cut anywhere fails without leaving anything behind for the next.
class RandomTree {
 public:
  explicit RandomTree(uint32_t seed) : state_(seed) {}

  // The text and what the reader must make of it, written compactly.
  void make(int depth, std::string& text, std::string& expected) {
    const uint32_t pick = next() % 10;
    if (depth == 0 || pick < 3) return scalar(text, expected);
    const size_t n = size(depth);
    if (pick < 6) {
      text += "[";
      expected += "[";
      for (size_t i = 0; i < n; ++i) {
        if (i) text += ",", expected += ",";
        space(text);
        make(depth - 1, text, expected);
      }
      text += "]";
      expected += "]";
      return;
    }
    // Keys repeat in a few objects: the first place keeps the last value.
    const bool repeats = next() % 3 == 0;
    std::vector<std::pair<std::string, std::string>> members;
    std::unordered_map<std::string, size_t> place;
    text += "{";
    for (size_t i = 0; i < n; ++i) {
      if (i) text += ",";
      space(text);
      std::string key = "k" + std::to_string(repeats ? next() % (n / 2 + 1) : i);
      text += "\"" + key + "\":";
      space(text);
      std::string value;
      make(depth - 1, text, value);
      auto [at, added] = place.emplace(key, members.size());
      if (added) members.emplace_back(std::move(key), std::move(value));
      else members[at->second].second = std::move(value);
    }
    text += "}";
    expected += "{";
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) expected += ",";
      expected += "\"" + members[i].first + "\":" + members[i].second;
    }
    expected += "}";
  }

 private:
  uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  // Mostly small, now and then around the first chunk's size or past it,
  // while the tree's budget of values lasts.
  size_t size(int depth) {
    static constexpr size_t kSizes[] = {0, 1, 2, 3, 5, 40, 1000, 4095, 4096, 4097, 30000};
    size_t s = kSizes[next() % std::size(kSizes)];
    if (s > 5 && s > budget_) s = next() % 4;
    budget_ -= std::min(s, budget_);
    return s;
  }
  void scalar(std::string& text, std::string& expected) {
    static const char* const kScalars[] = {"1",    "-2.5", "\"s\"", "true",
                                           "null", "{}",   "[]",    "\"a longer text than fits a value\""};
    const char* s = kScalars[next() % std::size(kScalars)];
    text += s;
    expected += s;
  }
  void space(std::string& text) {
    if (next() % 8 == 0) text += " \n";
  }
  uint32_t state_;
  size_t budget_ = 100000;
};

TEST(ReaderLarge, RandomTreesAcrossTheChunksOfTheStack) {
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(seed);
    RandomTree tree(seed);
    std::string text, expected;
    tree.make(5, text, expected);
    ASSERT_EQ(readBack(text), expected);
    // A container cut anywhere inside is an error (a number cut may not be).
    const size_t cut = text.size() * (seed % 7 + 1) / 8;
    if (text[0] == '[' || text[0] == '{') {
      EXPECT_EQ(readBack(text.substr(0, cut)).rfind("error: ", 0), 0u);
    }
    EXPECT_EQ(readBack("[" + text + "]"), "[" + expected + "]");
  }
}

// The validating mode accepts exactly what the reader reads (with every
// number within the range of a double), at every cut of a text, and notes
// the end of each list and object of at least the span it is given, which
// is where the step over that value ends.
TEST(ReaderValidating, AcceptsWhatTheReaderReadsAndNotesWhereContainersEnd) {
  const std::string doc =
      "{\"a\": [1, -2.5e3, \"x\\\"]\", {\"b\": null, \"\\u00e9\": [[], {}]}], \"c\": {\"d\": \"\xff\"}, \"e\": true}";
  for (size_t cut = 0; cut <= doc.size(); ++cut) {
    const std::string text = doc.substr(0, cut);
    EXPECT_EQ(ValidateJSON(text), ParseJSON(text).ok()) << text;
  }
  for (const char* number : {"[1e308]", "[-1e-400]", "[1e309]", "[-1E+999]"}) {
    EXPECT_EQ(ValidateJSON(number), normalize(*ParseJSON(number)).ok()) << number;
  }
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    RandomTree tree(seed);
    std::string text, expected;
    tree.make(5, text, expected);
    for (size_t minSpan : {size_t{0}, size_t{2}, size_t{1000}}) {
      Spans spans;
      ASSERT_TRUE(ValidateJSON(text, &spans, minSpan));
      Spans want;
      const char* const end = text.data() + text.size();
      for (const char* p = text.data(); p != end; ++p) {
        if (*p == '"') p = jsonStringEnd(p, end) - 1;
        else if (*p == '{' || *p == '[') {
          const size_t from = static_cast<size_t>(p - text.data());
          const size_t to = static_cast<size_t>(jsonValueEnd(p, end) - text.data());
          if (to - from >= minSpan) want.emplace(from, to);
        }
      }
      EXPECT_EQ(spans, want) << minSpan;
    }
  }
}

}  // namespace
}  // namespace quorvane
