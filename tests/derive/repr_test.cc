// The repr notation, number texts and doubleSafeCopy of the derivation.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "derive/repr.h"
#include "host/yaml/document.h"
#include "json_text.h"
#include "quorvane/json/json.h"

namespace quor::derive {
namespace {

using quorvane::Value;

using quortest::json;

// What `in` holds depends on the test: JSON text for pyRepr, the string itself for reprString, a
// number text for wholeText and canonNum.
struct Case {
  std::string in, want;
};

// The number's text decides its kind: 100 prints as an integer, while 1E2 has an exponent and
// prints as the float 100.0. Integers keep their digits however long they are here.
TEST(DeriveRepr, ValuesInReprNotation) {
  std::vector<Case> cases = {
      {"null", "None"},
      {"true", "True"},
      {"false", "False"},
      {"5", "5"},
      {"100", "100"},
      {"-0", "0"},
      {"007", "7"},  // not JSON, but a number text the model may hold
      {"5.0", "5.0"},
      {"1E2", "100.0"},
      {"1e16", "1e+16"},
      {"1e15", "1000000000000000.0"},
      {"0.00001", "1e-05"},
      {"0.0001", "0.0001"},
      {"-2.5", "-2.5"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"[1, 2.5]", "[1, 2.5]"},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"({"a": 1, "b": [null, "x"]})", "{'a': 1, 'b': [None, 'x']}"},
      {R"({"level": "organization", "id": ""})", "{'level': 'organization', 'id': ''}"},
  };
  for (const Case& c : cases) {
    // A leading zero is not valid JSON, so this number text is put into the value directly instead
    // of being parsed.
    Value v = c.in == "007" ? Value::NumberText("007") : json(c.in);
    EXPECT_EQ(pyRepr(v), c.want) << c.in;
  }
}

TEST(DeriveRepr, StringsChooseTheirQuoteAndEscapeWhatIsNotPrintable) {
  std::vector<Case> cases = {
      {"", "''"},
      {"order-line", "'order-line'"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"back\\slash", "'back\\\\slash'"},
      {"a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
      {"\x01\x7f", "'\\x01\\x7f'"},
      {"\xC2\xA0", "'\\xa0'"},                     // no-break space: a separator, not the space
      {"\xC2\xAD", "'\\xad'"},                     // soft hyphen: a format character
      {"\xE2\x80\x8B", "'\\u200b'"},               // zero-width space
      {"\xEE\x80\x80", "'\\ue000'"},               // private use
      {"\xF4\x8F\xBF\xBF", "'\\U0010ffff'"},       // unassigned
      {"\xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80'"},  // a symbol stays as it is
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},
      {"\xFF", "'\xEF\xBF\xBD'"},  // an invalid byte counts as U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(reprString(c.in), c.want) << c.in;
}

TEST(DeriveRepr, FloatTextIsPlainBetweenExponentsMinusFourAndFifteen) {
  struct F {
    double x;
    std::string want;
  };
  // Both limits are tested from either side: 0.0001 and 1e15 are plain, 1e-5 and 1e16 take an
  // exponent. Whole values keep ".0", so they still read as floats, and negative zero keeps its
  // sign.
  std::vector<F> cases = {
      {100, "100.0"},        {0.0001, "0.0001"}, {1.5, "1.5"},         {1e15, "1000000000000000.0"},
      {-0.0, "-0.0"},        {0, "0.0"},         {1e16, "1e+16"},      {1e-5, "1e-05"},
      {1.5e300, "1.5e+300"}, {0.1, "0.1"},       {123.456, "123.456"},
  };
  for (const F& c : cases) EXPECT_EQ(host::floatText(c.x), c.want) << c.x;
}

// The 40-digit case would lose digits if it passed through a double. A plus sign, leading zeros
// and the sign of -0 are dropped; text that is not an integer, including "" and a lone "-", comes
// back unchanged.
TEST(DeriveRepr, WholeTextGivesExactIntegerDigits) {
  std::vector<Case> cases = {
      {"007", "7"},   {"-0", "0"},
      {"+5", "5"},    {"-12", "-12"},
      {"0", "0"},     {"1234567890123456789012345678901234567890", "1234567890123456789012345678901234567890"},
      {"1.5", "1.5"}, {"x", "x"},
      {"", ""},       {"-", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(wholeText(c.in), c.want) << c.in;
}

// Unlike wholeText, this rounds to a double: 9007199254740993 is 2^53 + 1, which a double cannot
// hold, so it becomes 2^53. The shortest digits that identify the double are then padded with
// zeros, which is why 2^60 ends in 7000 and not 6976. Zero loses its sign, and underflow gives 0.
TEST(DeriveRepr, CanonNumWritesPlainDecimalNotation) {
  std::vector<Case> cases = {
      {"9007199254740992", "9007199254740992"},
      {"-9007199254740992", "-9007199254740992"},
      {"9007199254740993", "9007199254740992"},
      {"1152921504606846976", "1152921504606847000"},
      {"-0", "0"},
      {"+12", "12"},
      {"007", "7"},
      {"1.50", "1.5"},
      {"1e2", "100"},
      {"1e-7", "0.0000001"},
      {"-0.0", "0"},
      {"1.5e+00", "1.5"},
      {"1e+02", "100"},
      {"-0e+00", "0"},
      {"0.1", "0.1"},
      {"1e21", "1000000000000000000000"},
      {"1e-400", "0"},
      {"1e300", "1" + std::string(300, '0')},
      {"1e999", "1e999"},  // beyond a double: unchanged
      {"abc", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonNum(c.in), c.want) << c.in;
}

TEST(DeriveRepr, FloatNumberGivesTheShortestExponentForm) {
  EXPECT_EQ(floatNumber(1.5)->numberText(), "1.5e+00");
  EXPECT_EQ(floatNumber(100)->numberText(), "1e+02");
  EXPECT_EQ(floatNumber(-2.5e-7)->numberText(), "-2.5e-07");
  EXPECT_EQ(floatNumber(1.2345e100)->numberText(), "1.2345e+100");
  // JSON has no notation for these values, so the conversion has to be able to fail; NaN and
  // infinity share one message.
  EXPECT_EQ(floatNumber(std::numeric_limits<double>::quiet_NaN()).status().text(),
            "infinity and NaN are not JSON numbers");
  EXPECT_EQ(floatNumber(-std::numeric_limits<double>::infinity()).status().text(),
            "infinity and NaN are not JSON numbers");
}

TEST(DeriveRepr, DoubleSafeCopyCopiesDeeplyAndRefusesNumbersBeyondADouble) {
  Value in = json(R"({"a": [1.50, {"b": 1e-400}], "c": "x"})");
  quorvane::StatusOr<Value> out = derive::doubleSafeCopy(in);
  ASSERT_TRUE(out.ok());
  std::string text;
  quorvane::appendValue(text, *out, "", 0);
  EXPECT_EQ(text, R"({"a":[1.50,{"b":1e-400}],"c":"x"})");  // numbers stay as written
  // Differing identities show that the nested list was rebuilt, not shared with the input.
  EXPECT_FALSE(out->asObject().get("a").identity() == in.asObject().get("a").identity());

  // Overflow is refused, although the underflowing 1e-400 above is kept as written.
  EXPECT_EQ(derive::doubleSafeCopy(json(R"({"a": [1e999]})")).status().text(), "\"1e999\" is not a number");

  std::string deep(1000, '[');
  deep += std::string(1000, ']');
  EXPECT_TRUE(derive::doubleSafeCopy(json(deep)).ok());
  Value deeper = json(deep);
  // The 1001st level is wrapped around the built value, not written in the text, so the refusal
  // comes from the copy's own depth check.
  deeper = Value(quorvane::List::New({deeper}));
  EXPECT_EQ(derive::doubleSafeCopy(deeper).status().text(), "the document is nested too deeply");
}

}  // namespace
}  // namespace quor::derive
