#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/json/json.h"

namespace quorvane {
namespace {

// The value as the writer prints it compactly without normalizing, or
// "error: <text>".
std::string parsed(std::string_view in) {
  StatusOr<Value> v = ParseJSON(in);
  if (!v.ok()) return "error: " + v.status().text();
  std::string out;
  appendValue(out, *v, "", 0);
  return out;
}

TEST(ParseJSON, ReadsValuesKeepingNumberTexts) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {" [1.0, 1e2, -0] ", "[1.0,1e2,-0]"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"\u0061":1,"a":2})", R"({"a":2})"},  // two spellings of one key
      {R"(["\ud83d\ude00"])", "[\"😀\"]"},
      {R"(["\ud800\u0041"])",
       "[\"\xef\xbf\xbd"
       "A\"]"},  // lone high surrogate
      {R"(["\udc00x"])", "[\"\xef\xbf\xbdx\"]"},
      {"[\"a\xffz\"]", "[\"a\xef\xbf\xbdz\"]"},  // invalid UTF-8 repaired
      {R"("\/\b\f\n\r\t")", R"("/\b\f\n\r\t")"},
      {"true", "true"},
      {"null", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.in), c.want) << c.in;
}

// A repeated key keeps its first place and its last value, in small objects
// (keys of one length and the same end bytes included), in large ones, with
// escaped spellings, and never across nesting levels.
TEST(ParseJSON, RepeatedKeysKeepTheFirstPlaceAndTheLastValue) {
  std::string large = "{";
  for (int i = 0; i < 20; ++i) large += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  std::string largeWant = large;
  large += R"("k3":"x","\u006b19":"y","k20":20})";
  largeWant.replace(largeWant.find("\"k3\":3"), 6, "\"k3\":\"x\"");
  largeWant.replace(largeWant.find("\"k19\":19"), 8, "\"k19\":\"y\"");
  largeWant += R"("k20":20})";
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"axb":1,"ayb":2,"axb":3})", R"({"axb":3,"ayb":2})"},
      {R"({"":1,"a":2,"":3})", R"({"":3,"a":2})"},
      {R"({"a":{"a":1,"b":2},"b":[{"a":3}],"a":{"c":4}})", R"({"a":{"c":4},"b":[{"a":3}]})"},
      {R"({"\u00e9t\u00e9":1,"été":2,"et":3})", R"({"été":2,"et":3})"},
      {R"({"k\n":1,"k\u000a":2,"k":3})", R"({"k\n":2,"k":3})"},
      {large, largeWant},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.in), c.want) << c.in;
}

// Objects, lists and texts of every size come back whole after many read
// and drop rounds (their blocks are recycled from one round to the next).
TEST(ParseJSON, ValuesOfEverySizeSurviveRecycling) {
  for (int round = 0; round < 3; ++round) {
    for (size_t n : {0, 1, 2, 3, 4, 5, 8, 13, 15, 16, 17, 40, 43, 100, 300}) {
      std::string text(n, 'a' + static_cast<char>(n % 26));
      std::string obj = "{", list = "[";
      for (size_t i = 0; i < n; ++i) {
        if (i) obj += ",", list += ",";
        obj += "\"" + text.substr(0, i) + "\":\"" + text + "\"";
        list += std::to_string(i);
      }
      obj += "}", list += "]";
      std::string doc = "[" + obj + "," + list + ",\"" + text + "\"]";
      EXPECT_EQ(parsed(doc), doc) << n;
    }
  }
}

TEST(ParseJSON, TellsTheKindsOfTruncationApart) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "error: unexpected EOF"},
      {"   ", "error: unexpected EOF"},
      {"[1,", "error: unexpected EOF"},
      {"[1", "error: EOF"},
      {"[", "error: EOF"},
      {"{", "error: EOF"},
      {R"({"a")", "error: unexpected EOF"},
      {R"({"a":)", "error: unexpected EOF"},
      {R"({"a":1)", "error: EOF"},
      {R"({"a":1,)", "error: EOF"},
      {R"("abc)", "error: unexpected EOF"},
      {"tru", "error: unexpected EOF"},
      {"-", "error: unexpected EOF"},
      {"1 2", "error: unexpected data after the JSON value"},
      {"{}x", "error: unexpected data after the JSON value"},
      {"[1]]", "error: unexpected data after the JSON value"},
      {"01", "error: unexpected data after the JSON value"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.in), c.want) << c.in;
}

TEST(ParseJSON, RefusesWhatTheGrammarForbids) {
  for (std::string in :
       {"[1,]",        "{\"a\":1,}", "[01]",      "+1",    ".5",  "[1.]",      "NaN",    "Infinity",
        "'a'",         "[1 2]",      "{\"a\" 1}", "{1:2}", "[1}", "{\"a\":1]", "/*c*/1", "\xef\xbb\xbf{}",
        "[\"a\x01\"]", "[\"\\x\"]",  "[1e]",      "[-a]"}) {
    StatusOr<Value> v = ParseJSON(in);
    EXPECT_FALSE(v.ok()) << in;
  }
  EXPECT_EQ(parsed("[1 2]"), "error: invalid character '2' after array element");
  EXPECT_EQ(parsed("x"), "error: invalid character 'x' looking for beginning of value");
  EXPECT_EQ(parsed("{\"a\" 1}"), "error: invalid character '1' after object key");
}

// Where a failed read stopped: the byte the reader could not take, or the
// end of the text when it ended too early. Each case marks that byte (or
// the end) with "@", which is taken out before reading; the longer texts
// take the fast paths of sixteen bytes.
TEST(ParseJSON, ReportsWhereItStopped) {
  for (std::string marked : {"@",
                             "   @",
                             "[1,@",
                             "[1@",
                             "{@",
                             R"({"a"@)",
                             R"({"a":@)",
                             R"({"a": @)",
                             R"({"a":1@)",
                             R"("abc@)",
                             "tru@",
                             "-@",
                             "[1e@",
                             R"("\u12@)",
                             R"("a\@)",
                             "[1,@]",
                             R"({"a":1,@})",
                             R"({"a" @1})",
                             "[1 @2]",
                             "[1@}",
                             "[@}",
                             "{@x",
                             "tru@x",
                             "nu@x",
                             "-@a",
                             "1.@x",
                             "1e@x",
                             "[\"ab@\x01\"]",
                             R"("\@x")",
                             R"("\u12@x4")",
                             "1 @2",
                             "{}@x",
                             R"({"key": "value", "other": [1, 2, 3], "last": @})",
                             R"({"key": "value", "other": [1, 2, 3],@})",
                             R"(["a long string value", "another long one", @x])",
                             "[\"\xc3\xa9\xe4\xb8\xad\", @x]",
                             R"({"a long key of a member": "é", "b":@)",
                             "[1234567890123456789, @]"}) {
    const size_t at = marked.find('@');
    std::string in = marked;
    in.erase(at, 1);
    ReadFacts facts;
    StatusOr<Value> v = ParseJSON(in, facts);
    ASSERT_FALSE(v.ok()) << marked;
    EXPECT_EQ(facts.stoppedAt, at) << marked << ": " << v.status().text();
  }
  std::string deep(1001, '[');
  ReadFacts facts;
  ASSERT_FALSE(ParseJSON(deep, facts).ok());
  EXPECT_EQ(facts.stoppedAt, 1000u);
}

// Where the value holds less than the text, as offsets: invalid UTF-8, the
// backslash of a lone surrogate escape, the quote of a repeated key; -1 for
// none.
TEST(ParseJSON, NotesWhereTheValueHoldsLessThanTheText) {
  struct Case {
    std::string text;
    long invalidUTF8, loneSurrogate, repeatedKey;
  };
  std::string manyKeys = "{";
  for (int i = 0; i < 40; ++i) manyKeys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const long repeatAt = static_cast<long>(manyKeys.size());
  manyKeys += "\"k7\":0}";
  // clang-format off
  const Case cases[] = {
      {R"({"a":"\ud83d\ude00 \\ud800 \" \/","b":{"a":1},"c":{"a":2}})", -1, -1, -1},
      {"[\"ok\", \"caf\xE9\", \"\xFF\"]", 11, -1, -1},
      {"{\"k\xC3\": 1}", 3, -1, -1},
      {R"(["x\ud83d"])", -1, 3, -1},
      {R"(["\ud83d\u0041"])", -1, 2, -1},
      {R"(["\ud83d\ud83d\ude00"])", -1, 2, -1},
      {R"(["ok", "\uDC00"])", -1, 8, -1},
      {R"(["\ud83d\ude00", "\ud800x"])", -1, 18, -1},
      {R"({"a":1,"b":2,"a":3,"b":4})", -1, -1, 13},
      {R"({"mcpServers":{},"mcp\u0053ervers":{}})", -1, -1, 17},
      {R"({"x":{"a":1},"y":[{"a":2},{"a":3,"a":4}]})", -1, -1, 33},
      {manyKeys, -1, -1, repeatAt},
      {R"({"\udc00":1,"\udc00":2})", -1, 2, 12},
  };
  // clang-format on
  auto offset = [](size_t at) { return at == ReadFacts::kNowhere ? -1L : static_cast<long>(at); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReadFacts facts;
    ASSERT_TRUE(ParseJSON(c.text, facts).ok());
    EXPECT_EQ(offset(facts.invalidUTF8), c.invalidUTF8);
    EXPECT_EQ(offset(facts.loneSurrogate), c.loneSurrogate);
    EXPECT_EQ(offset(facts.repeatedKey), c.repeatedKey);
  }
}

TEST(ParseJSON, RefusesDeepNestingWithAnError) {
  std::string ok(1000, '[');
  ok += std::string(1000, ']');
  EXPECT_TRUE(ParseJSON(ok).ok());
  std::string deep(200000, '[');
  StatusOr<Value> v = ParseJSON(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.status().text(), "exceeded max depth of 1000");
  std::string objs;
  for (int i = 0; i < 1001; ++i) objs += "{\"a\":";
  EXPECT_FALSE(ParseJSON(objs).ok());
}

TEST(Normalize, CanonicalNumberTexts) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"1.0", "1"},
      {"1e2", "100"},
      {"1.5E+3", "1500"},
      {"2.50", "2.5"},
      {"-0", "0"},
      {"-0.0", "0"},
      {"0.0000001", "1e-07"},
      {"-1.0e-7", "-1e-07"},
      {"0.000001", "0.000001"},
      {"0.00000123", "0.00000123"},
      {"1e-400", "0"},
      {"100000000000000000000", "100000000000000000000"},
      {"1e21", "1e+21"},
      {"123456789012345678901", "123456789012345680000"},
      {"12345678901234567890123", "1.2345678901234568e+22"},
      {"9007199254740993", "9007199254740992"},
      {"123456789012345", "123456789012345"},
      {"0.1", "0.1"},
      {"0.10000000000000001", "0.1"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"1e400", "error: quorvane: the number 1e400 is outside the range of a double"},
      {"-1e400", "error: quorvane: the number -1e400 is outside the range of a double"},
      {"1e999999999999999999999",
       "error: quorvane: the number 1e999999999999999999999 is outside "
       "the range of a double"},
      {"1e-99999999999999999999", "0"},
      {"01", "error: quorvane: \"01\" is not a JSON number"},
      {"+1", "error: quorvane: \"+1\" is not a JSON number"},
      {".5", "error: quorvane: \".5\" is not a JSON number"},
      {"1.", "error: quorvane: \"1.\" is not a JSON number"},
  };
  for (const Case& c : cases) {
    StatusOr<Value> v = number(c.in);
    std::string got = v.ok() ? std::string(v->numberText()) : "error: " + v.status().text();
    EXPECT_EQ(got, c.want) << c.in;
  }
  // The out-of-range message cuts the text to 40 characters.
  std::string longText = "1" + std::string(400, '0');
  StatusOr<Value> v = number(longText);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.status().text(), "quorvane: the number " + longText.substr(0, 40) + " is outside the range of a double");
}

// The reader vouches for a number only when normalize would leave it as it
// is; the plain forms are recognized, the rest left to the caller.
TEST(ParseJSON, ReportsCanonicalNumbersAndDepth) {
  struct Case {
    const char* text;
    bool vouched;
  } cases[] = {
      {"0", true},
      {"7", true},
      {"-12", true},
      {"100", true},
      {"0.5", true},
      {"-0.5", true},
      {"19.99", true},
      {"0.000001", true},
      {"0.00000123", true},
      {"123456789012345", true},
      {"12345678901234.5", true},
      {"-0", false},
      {"-0.0", false},
      {"0.0", false},
      {"2.50", false},
      {"1.0", false},
      {"1e2", false},
      {"1E-2", false},
      {"0.0000001", false},
      {"1234567890123456", false},
      {"0.10000000000000001", false},
      {"9007199254740993", false},
      {"100000000000000000000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReadFacts facts;
    StatusOr<Value> v = ParseJSON(std::string("[1,") + c.text + "]", facts);
    ASSERT_TRUE(v.ok()) << v.status().text();
    EXPECT_EQ(facts.canonicalNumbers, c.vouched);
    StatusOr<Value> n = number(c.text);
    ASSERT_TRUE(n.ok());
    if (facts.canonicalNumbers) {
      EXPECT_EQ(n->numberText(), c.text);
    }
  }
  struct Depth {
    const char* text;
    int depth;
  } depths[] = {{"1", 0},           {"\"x\"", 0}, {"[]", 1}, {"{}", 1}, {R"({"a":[[1],{"b":{}}],"c":2})", 4},
                {"[[],[[]],[]]", 3}};
  for (const Depth& d : depths) {
    ReadFacts facts;
    ASSERT_TRUE(ParseJSON(d.text, facts).ok());
    EXPECT_EQ(facts.depth, d.depth) << d.text;
  }
}

// Strings are scanned several bytes at a time: an escape, a multi-byte
// character or a control byte at any offset of a string of any length is
// still found, and the string read exactly.
TEST(ParseJSON, FindsSpecialBytesAtEveryOffset) {
  struct Special {
    std::string written, read;
  } specials[] = {{"\\\"", "\""},           {"\\\\", "\\"},           {"\\n", "\n"},
                  {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\xef\xbf\xbd"}, {"\\u0041", "A"}};
  for (size_t len = 0; len <= 40; ++len) {  // past two blocks of sixteen
    for (size_t at = 0; at <= len; ++at) {
      for (const Special& sp : specials) {
        std::string written = std::string(at, 'a') + sp.written + std::string(len - at, 'b');
        std::string read = std::string(at, 'a') + sp.read + std::string(len - at, 'b');
        std::string doc = "[\"" + written + "\",\"" + std::string(len, 'c') + "\"]";
        StatusOr<Value> v = ParseJSON(doc);
        ASSERT_TRUE(v.ok()) << doc;
        EXPECT_EQ(v->asList()[0].asString(), read) << doc;
        EXPECT_EQ(v->asList()[1].asString(), std::string(len, 'c')) << doc;
      }
      // A control byte inside a string is refused wherever it stands.
      std::string bad = "\"" + std::string(at, 'a') + "\t" + std::string(len - at, 'b') + "\"";
      EXPECT_FALSE(ParseJSON(bad).ok()) << len << " " << at;
    }
  }
}

TEST(FormatFloat, LayoutOfShortestDigits) {
  struct Case {
    double x;
    std::string want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {100, "100"},
      {0.000001, "0.000001"},
      {123.456, "123.456"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-07"},
      {1.2345678901234568e+29, "1.2345678901234568e+29"},
      {5e-324, "5e-324"},
      {1e23, "1e+23"},
      {-2.5, "-2.5"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {123456789012345680000.0, "123456789012345680000"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatFloat(c.x), c.want);
  EXPECT_FALSE(floatNumber(std::numeric_limits<double>::quiet_NaN()).ok());
  EXPECT_EQ(floatNumber(std::numeric_limits<double>::infinity()).status().text(),
            "quorvane: NaN and infinity are not JSON numbers");
}

TEST(Writer, CompactAndIndented) {
  StatusOr<Value> v = ParseJSON(R"({"a":[1],"b":{}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*MarshalIndent(*v, "  "), "{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}");
  EXPECT_EQ(*Marshal(*v), R"({"a":[1],"b":{}})");
  StatusOr<Value> e = ParseJSON(R"({"a":[],"b":{}})");
  EXPECT_EQ(*MarshalIndent(*e, "  "), "{\n  \"a\": [],\n  \"b\": {}\n}");
  // Marshal normalizes; appendValue does not.
  StatusOr<Value> n = ParseJSON("[1.0, 1e2, -0]");
  EXPECT_EQ(*Marshal(*n), "[1,100,0]");
  EXPECT_FALSE(Marshal(Value::NumberText("1e400")).ok());
}

TEST(Writer, AppendStringEscapesOnlyWhatJsonNeeds) {
  std::string out;
  appendString(out, "\x01\t\xc3\xa9<&>\xe2\x80\xa8/\x7f\"\\");
  EXPECT_EQ(out, "\"\\u0001\\t\xc3\xa9<&>\xe2\x80\xa8/\x7f\\\"\\\\\"");
}

// An escaped byte is found at every offset of texts of every short, word-
// and block-crossing length, next to bytes above 0x7f that stay as they are.
TEST(Writer, AppendStringFindsEscapesAtEveryOffset) {
  struct Special {
    char byte;
    std::string written;
  } specials[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x1f', "\\u001f"}, {'\0', "\\u0000"}};
  for (size_t len = 1; len <= 70; ++len) {
    for (size_t at = 0; at < len; ++at) {
      for (const Special& sp : specials) {
        std::string text(len, '\xe9');
        text[at] = sp.byte;
        std::string want = "\"" + text.substr(0, at) + sp.written + text.substr(at + 1) + "\"";
        std::string out;
        appendString(out, text);
        EXPECT_EQ(out, want) << len << " " << at;
      }
      std::string plain(len, 'x');
      std::string out;
      appendString(out, plain);
      EXPECT_EQ(out, "\"" + plain + "\"");
    }
  }
}

TEST(Writer, AbsentObjectsAndDecimals) {
  Value absent{Object()};
  std::string out;
  appendValue(out, absent, "", 0);
  EXPECT_EQ(out, "{}");
  EXPECT_EQ(*Marshal(absent), "null");
  EXPECT_EQ(clone(absent).asObject().absent(), false);
  EXPECT_EQ(clone(absent).asObject().Len(), 0u);
  out.clear();
  appendValue(out, Value(Decimal::fromParts(true, 150, -2)), "", 0);
  EXPECT_EQ(out, "-1.5");
  EXPECT_EQ(*Marshal(Value(Decimal::fromParts(false, 1, 21))), "1e+21");
}

// Decimals are written from their parts when the coefficient fits 64 bits:
// the same text as Decimal's own, for every placement of the point.
TEST(Writer, DecimalsAreTheirPlainText) {
  std::vector<Decimal> cases;
  for (bool neg : {false, true}) {
    for (uint64_t coef :
         {uint64_t{0}, uint64_t{1}, uint64_t{7}, uint64_t{10}, uint64_t{1500}, uint64_t{16548}, uint64_t{100000},
          uint64_t{123456789012345678}, UINT64_MAX, uint64_t{10000000000000000000u}}) {
      for (int64_t exp :
           {-70, -65, -64, -63, -25, -21, -20, -19, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 19, 20, 63, 64, 65, 70, 2000}) {
        cases.push_back(Decimal::fromParts(neg, coef, exp));
      }
    }
  }
  for (const char* text : {"123456789012345678901234567890.125", "-1e-40", "12345678901234567890123"})
    cases.push_back(*Decimal::parse(text));
  for (const Decimal& d : cases) {
    std::string out = "x";
    appendValue(out, Value(d), "", 0);
    EXPECT_EQ(out, "x" + d.toString());
  }
}

// The writer appends to what the string holds and grows its room for a
// text longer than it first made room for.
TEST(Writer, AppendsLongTextsAfterWhatTheStringHolds) {
  List big = List::New();
  std::string want = "head[";
  for (int i = 0; i < 5000; ++i) {
    big.push_back(Value::String(std::string_view("t\"\u00e9")));
    want += i ? ",\"t\\\"\u00e9\"" : "\"t\\\"\u00e9\"";
  }
  want += "]";
  std::string out = "head";
  appendValue(out, Value(big), "", 0);
  EXPECT_EQ(out, want);
  std::string text(100000, 'a');
  text[99999] = '\n';
  out = "s";
  appendString(out, text);
  EXPECT_EQ(out, "s\"" + text.substr(0, 99999) + "\\n\"");
}

TEST(Show, CutsAfter80BytesAtACharacterBoundary) {
  std::string s78(78, 'x');  // its JSON text is 80 bytes
  EXPECT_EQ(show(Value::String(s78)), "\"" + s78 + "\"");
  std::string s79(79, 'x');
  EXPECT_EQ(show(Value::String(s79)), "\"" + s79.substr(0, 79) + "...");
  // A cut inside a multi-byte character backs off to its start.
  std::string s = std::string(78, 'x') + "é";
  EXPECT_EQ(show(Value::String(s)), "\"" + std::string(78, 'x') + "...");
  // Huge values are not written out in full.
  List big = List::New();
  for (int i = 0; i < 100000; ++i) big.push_back(Value::NumberText("12345"));
  EXPECT_EQ(show(Value(big)).size(), 83u);
}

TEST(Normalize, SharesNothingWithItsInput) {
  StatusOr<Value> v = ParseJSON(R"({"a":{"b":[1.0]}})");
  StatusOr<Value> n = normalize(*v);
  ASSERT_TRUE(n.ok());
  n->asObject().obj("a").Set("c", Value::Bool(true));
  EXPECT_EQ(v->asObject().obj("a").Len(), 1u);
  std::string out;
  appendValue(out, *v, "", 0);
  EXPECT_EQ(out, R"({"a":{"b":[1.0]}})");
}

// normalizeRead makes of a tree the reader gave what normalize makes of
// it, in place, and stops at the error normalize gives; normalizeShared
// gives the same value and error, leaving the tree as it was read and
// sharing the lists and objects that do not change.
TEST(Normalize, InPlaceGivesWhatACopyGives) {
  const char* const docs[] = {
      R"({"a":[1.0,2.50,{"b":1e2,"c":[]}],"d":{},"e":"1.0","f":-0,"g":123456789012345678901})",
      R"([1,2,3])",
      R"([1.0,{"x":1e400},-1e400])",
      R"({"k":1e2,"k":2.0})",
      "1.5E+3",
  };
  for (const char* doc : docs) {
    StatusOr<Value> copied = normalize(*ParseJSON(doc));
    StatusOr<Value> v = ParseJSON(doc);
    Status inPlace = normalizeRead(*v);
    ASSERT_EQ(inPlace.ok(), copied.ok()) << doc;
    if (!copied.ok()) {
      EXPECT_EQ(inPlace.text(), copied.status().text()) << doc;
      continue;
    }
    std::string want, got;
    appendValue(want, *copied, "", 0);
    appendValue(got, *v, "", 0);
    EXPECT_EQ(got, want) << doc;
  }
  for (const char* doc : docs) {
    StatusOr<Value> copied = normalize(*ParseJSON(doc));
    StatusOr<Value> read = ParseJSON(doc);
    StatusOr<Value> shared = normalizeShared(*read);
    ASSERT_EQ(shared.ok(), copied.ok()) << doc;
    std::string asRead, left;
    appendValue(asRead, *ParseJSON(doc), "", 0);
    appendValue(left, *read, "", 0);
    EXPECT_EQ(left, asRead) << doc;
    if (!copied.ok()) {
      EXPECT_EQ(shared.status().text(), copied.status().text()) << doc;
      continue;
    }
    std::string want, got;
    appendValue(want, *copied, "", 0);
    appendValue(got, *shared, "", 0);
    EXPECT_EQ(got, want) << doc;
  }
  StatusOr<Value> read = ParseJSON(R"({"a":[1,{"b":2}],"c":{"d":[1.0]}})");
  StatusOr<Value> shared = normalizeShared(*read);
  ASSERT_TRUE(shared.ok());
  EXPECT_NE(shared->identity(), read->identity());
  EXPECT_EQ(shared->asObject().get("a").identity(), read->asObject().get("a").identity());
  EXPECT_NE(shared->asObject().get("c").identity(), read->asObject().get("c").identity());
  StatusOr<Value> canonical = ParseJSON(R"({"a":[1,{"b":2}]})");
  EXPECT_EQ(normalizeShared(*canonical)->identity(), canonical->identity());
}

TEST(Clone, IsDeep) {
  StatusOr<Value> v = ParseJSON(R"({"a":[{"b":1}]})");
  Value c = clone(*v);
  c.asObject().list("a")[0].asObject().Set("b", Value::NumberText("2"));
  EXPECT_EQ(v->asObject().list("a")[0].asObject().get("b").numberText(), "1");
}

}  // namespace
}  // namespace quorvane
