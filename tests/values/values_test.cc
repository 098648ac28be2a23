#include <gtest/gtest.h>

#include "json_text.h"
#include "quorvane/json/json.h"
#include "quorvane/json/pool.h"
#include "quorvane/values/values.h"

namespace quorvane {
namespace {

using quortest::json;

TEST(Canonical, SortsKeysAndWritesPlainNumbers) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"b":1,"a":[true,null,"x"],"A":{}})", R"({"A":{},"a":[true,null,"x"],"b":1})"},
      {"[1.50, 1e2, 2.0, -0, 1e21, 0.0000001, 0.1, 1.5e-7]",
       "[1.5,100,2,0,1000000000000000000000,0.0000001,0.1,0.00000015]"},
      {R"(["<&>\n", "é"])", "[\"<&>\\n\",\"é\"]"},
      {R"({"😀":1,"｡":2,"z":3,"é":4})", R"({"z":3,"é":4,"😀":1,"｡":2})"},
  };
  for (const Case& c : cases) {
    StatusOr<std::string> got = Canonical(json(c.in));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want) << c.in;
  }
  EXPECT_FALSE(Canonical(Value::NumberText("1e400")).ok());
  // canonical() takes values as they stand: decimals in plain notation.
  EXPECT_EQ(canonical(Value(Decimal::fromParts(false, 120, -2))), "1.2");
}

TEST(Canonical, KeysOfTheSameCodeUnitsAreOrderedByTheirBytes) {
  // Two invalid bytes are each U+FFFD: their order must not depend on the
  // order in which the members were set.
  Object ab = Object::New(), ba = Object::New();
  ab.Set("\xfe", Value::NumberText("1"));
  ab.Set("\xff", Value::NumberText("2"));
  ba.Set("\xff", Value::NumberText("2"));
  ba.Set("\xfe", Value::NumberText("1"));
  EXPECT_EQ(canonical(Value(ab)), canonical(Value(ba)));
  EXPECT_EQ(canonical(Value(ab)), "{\"\xfe\":1,\"\xff\":2}");
}

TEST(Utf16Less, OrdersByCodeUnits) {
  EXPECT_TRUE(utf16Less("a", "ab"));
  EXPECT_TRUE(utf16Less("Z", "a"));
  EXPECT_TRUE(utf16Less("z", "é"));
  EXPECT_TRUE(utf16Less("\xf0\x9f\x98\x80", "\xef\xbd\xa1"));  // U+1F600 before U+FF61
  EXPECT_FALSE(utf16Less("\xef\xbd\xa1", "\xf0\x9f\x98\x80"));
  EXPECT_FALSE(utf16Less("a", "a"));
  EXPECT_FALSE(utf16Less("ab", "a"));
  EXPECT_TRUE(utf16Less("", "a"));
}

TEST(Equal, DeepByValue) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {R"({"a":1,"b":2})", R"({"b":2.0,"a":1e0})", true},
      {"[1,2]", "[2,1]", false},
      {R"("1")", "1", false},
      {"null", "{}", false},
      {"[]", "[]", true},
      {"0", "-0", true},
      {"[1,[2,{\"x\":null}]]", "[1.0,[2,{\"x\":null}]]", true},
      {R"({"a":1})", R"({"a":1,"b":1})", false},
      {"true", "1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(equal(json(c.a), json(c.b)), c.want) << c.a << " vs " << c.b;
  EXPECT_TRUE(equal(Value(Object()), json("{}")));
  EXPECT_TRUE(equal(Value::NumberText("1"), Value(Decimal::fromInt(1))));
  // equal compares the written digits exactly; Equal rounds to doubles first.
  EXPECT_FALSE(equal(json("0.1"), json("0.10000000000000001")));
  EXPECT_TRUE(Equal(json("0.1"), json("0.10000000000000001")));
  Value bad = Value::NumberText("1e400");
  EXPECT_FALSE(Equal(bad, bad));
}

TEST(Truthy, FalseForEmptyAndZero) {
  for (std::string f : {"null", "false", "0", "-0", "0.0", "0e5", "\"\"", "[]", "{}"})
    EXPECT_FALSE(truthy(json(f))) << f;
  for (std::string t : {"true", "\"0\"", "\"false\"", "[0]", "[null]", "{\"a\":null}", "0.0001"})
    EXPECT_TRUE(truthy(json(t))) << t;
  EXPECT_FALSE(truthy(Value(Object())));
  EXPECT_FALSE(truthy(Value(Decimal())));
}

// Comparing, the canonical text and truth read empty containers in place:
// they make no node for the ones the reader made.
TEST(Equal, ReadsEmptyContainersInPlace) {
  const std::string text = R"([{},[],{"a":[]},[{}]])";
  Value a = json(text), b = json(text);
  const size_t before = valueBytesInUse();
  EXPECT_TRUE(equal(a, b));
  EXPECT_FALSE(equal(a.listItems()[0], b.listItems()[1]));  // {} is not []
  EXPECT_TRUE(equal(a.listItems()[0], Value(Object())));    // the absent object reads as {}
  EXPECT_FALSE(truthy(a.listItems()[1]));
  EXPECT_TRUE(truthy(a.listItems()[2]));
  EXPECT_EQ(canonical(a), text);
  EXPECT_EQ(valueBytesInUse(), before);
}

TEST(Dec, ExactDigitsOrZero) {
  Decimal d = dec(json("1.50"));
  EXPECT_EQ(d.exp(), -2);
  EXPECT_EQ(d.toString(), "1.5");
  EXPECT_TRUE(dec(json("\"5\"")).isZero());
  EXPECT_TRUE(dec(json("true")).isZero());
  EXPECT_TRUE(dec(Value::NumberText("1e1999999")).isZero());  // refused by the decimal reader
  EXPECT_EQ(canonNum(json("-1.2300")), "-1.23");
  Value n = intNumber(-42);
  EXPECT_EQ(n.numberText(), "-42");
}

}  // namespace
}  // namespace quorvane
