// The decimal type: reading and writing number text, the arithmetic at 34
// digits half to even with its exponent limits, and the tests and
// conversions. One table per operation family; each row is one behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "quorvane/decimal/decimal.h"
#include "quorvane/decimal/decimal_internal.h"

namespace quorvane {
namespace {

// Turns the text of the test tables into Decimals and checks what the decimal operations make of
// them. Operands and expected values alike pass through this helper; the arithmetic and quantize
// rows then go to expectResult, which judges the returned flag and the value together. Text that
// does not parse is recorded as a failure without stopping the test, and a default Decimal, equal
// to zero, stands in for it. Later checks of that row can then fail as well, so look at the parse
// message first.
Decimal D(const std::string& s) {
  std::optional<Decimal> d = Decimal::parse(s);
  EXPECT_TRUE(d.has_value()) << "cannot parse " << s;
  return d ? *d : Decimal();
}

std::string rep(const std::string& digit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += digit;
  return s;
}

// 34 significant digits: the zero before the point does not count toward the precision, so a third
// is cut after 34 threes.
const std::string kThirds = "0." + rep("3", 34);
// The 35th digit of two thirds is a 6, above half, so the 34th digit goes up from 6 to 7.
const std::string kTwoThirds = "0." + rep("6", 33) + "7";
// The largest integer of 34 digits. Adding 1 carries through all of them to 1e34, which makes it
// the edge value for carry and rounding rows.
const std::string kNines34 = rep("9", 34);

// Stands in the want column of a row whose operation must return false.
const std::string kOver(kOverflowed);

// A result is "overflowed" or a value; values are compared by cmp and by the
// plain text.
void expectResult(const std::string& label, bool ok, const Decimal& got, const std::string& want) {
  // Tested before want is parsed, because the marker stands for no value. The contents of got are
  // not checked on this path.
  if (want == kOver) {
    EXPECT_FALSE(ok) << label << " gave " << got.toString();
    return;
  }
  // A failed ASSERT returns from this helper alone, so the calling loop still goes on to its next
  // row.
  ASSERT_TRUE(ok) << label << " overflowed, want " << want;
  Decimal w = D(want);
  // Neither this nor the text check sees the exponent: 10.00 and 10 are equal to cmp and print
  // alike. A test that cares about the exponent has to check exp() itself.
  EXPECT_EQ(cmp(got, w), 0) << label << ": " << got.toString() << " want " << want;
  EXPECT_EQ(got.toString(), w.toString()) << label;
}

struct BinCase {
  const char* op;
  std::string x, y, want;
};

// Passes on the flag of the chosen operation. The ADD_FAILURE matters for a mistyped operator: the
// false returned with it would otherwise satisfy a row that wants overflow.
bool apply(const std::string& op, const Decimal& x, const Decimal& y, Decimal& out) {
  if (op == "+") return add(x, y, out);
  if (op == "-") return sub(x, y, out);
  if (op == "*") return mul(x, y, out);
  if (op == "/") return div(x, y, out);
  if (op == "%") return rem(x, y, out);
  ADD_FAILURE() << "unknown op " << op;
  return false;
}

// At 34 digits 1e34 - 0.5 is 34 nines and a half; the nines end in an odd digit, so the tie goes
// up to 1e34, while subtracting 0.6 leaves .4 and rounds down. Near the top, the last place of
// 9.99...e999999 is 10^999966, so adding 5e999965 is a tie that carries past the limit. Remainder
// overflows when the whole quotient needs more than 34 digits: 3 % 1e-34 has quotient 3e34, 35
// digits, but 3 % 1e-32 has 33.
TEST(DecimalArithmetic, Table) {
  const BinCase cases[] = {
      // Exact decimal results that binary floating point misses.
      {"+", "0.1", "0.2", "0.3"},
      {"*", "1.1", "1.1", "1.21"},
      {"/", "10", "4", "2.5"},
      {"-", "0.3", "0.1", "0.2"},
      // Division to 34 digits, half to even.
      {"/", "1", "3", kThirds},
      {"/", "2", "3", kTwoThirds},
      {"/", "-1", "3", "-" + kThirds},
      {"/", "1", "-3", "-" + kThirds},
      {"/", "100.00", "3", "33.33333333333333333333333333333333"},
      {"/", "1", "7", "0.1428571428571428571428571428571429"},
      {"/", "0", "7", "0"},
      {"/", "1", "8", "0.125"},
      // A quotient whose 35th digit is an exact 5 followed by more digits
      // must round up, not to even: 1 / (2 * (1 + 1e-35)) style.
      {"/", "1", "1.999999999999999999999999999999999", "0.5000000000000000000000000000000003"},
      // Rounding of sums.
      {"+", "1e34", "1", "1e34"},
      {"+", "1", "5e-34", "1"},
      {"+", "1", "1.5e-33", "1.000000000000000000000000000000002"},
      {"+", "1", "1e-33", "1.000000000000000000000000000000001"},
      {"-", "1", "1e-100", "1"},
      {"-", "1", "6e-35", "0." + rep("9", 34)},
      {"+", kNines34, "1", "1e34"},
      {"-", "1e34", "0.6", kNines34},
      {"-", "1e34", "0.5", "1e34"},
      {"-", "1e34", "1e-50", "1e34"},
      {"+", "-5", "5", "0"},
      // Operands far apart: the smaller one only decides the rounding.
      {"+", "1", "1e-999999", "1"},
      {"-", "1", "1e-999999", "1"},
      {"+", "1e999999", "1e-999999", "1e999999"},
      {"+", "5e-34", "1", "1"},
      {"+", "5.000000000000000000000000000000001e-34", "1", "1.000000000000000000000000000000001"},
      // The exponent limits.
      {"*", "1e999999", "10", kOver},
      {"*", "9.999e999999", "1", "9.999e999999"},
      {"+", "9.999999999999999999999999999999999e999999", "5e999965", kOver},
      {"+", "9.999999999999999999999999999999999e999999", "4e999965", "9.999999999999999999999999999999999e999999"},
      {"*", "1e-999999", "1e-40", "0"},
      {"/", "1e-999999", "1000", "1e-1000002"},
      // Below 10^-999999 digits go, none below 10^-1000032 stays.
      {"*", "1e-999999", "1e-33", "1e-1000032"},
      {"*", "1.5e-999999", "1e-33", "2e-1000032"},
      {"*", "2.5e-999999", "1e-33", "2e-1000032"},
      {"*", "1.5e-999999", "1e-34", "0"},
      {"*", "6e-999999", "1e-34", "1e-1000032"},
      {"*", "1.234567e-999990", "1e-40", "1.23e-1000030"},
      {"*", "1e-1000032", "0.6", "1e-1000032"},
      {"*", "1e-1000032", "0.5", "0"},
      {"/", "1e999999", "0.1", kOver},
      {"-", "-9e999999", "1e999999", kOver},
      // Remainder: the sign of the dividend, truncation toward zero.
      {"%", "-7", "2", "-1"},
      {"%", "7", "-2", "1"},
      {"%", "5.5", "2", "1.5"},
      {"%", "1", "1e40", "1"},
      {"%", "1e34", "3", "1"},
      {"%", "1e35", "3", kOver},
      {"%", "0", "3", "0"},
      {"%", "0.5", "0.3", "0.2"},
      {"%", "10", "0.3", "0.1"},
      {"%", "3", "1e-31", "0"},
      {"%", "3", "7e-32", "6e-32"},
      {"%", "3", "1e-32", "0"},
      {"%", "3", "1e-34", kOver},
      {"%", "123456789012345678901234567890123.4", "0.7", "0.2"},
      // Coefficients of more than 128 bits.
      {"+", "12345678901234567890123456789012345678901234567890", "0", "1.234567890123456789012345678901235e49"},
      {"*", "1" + rep("0", 45) + "1", "1", "1e46"},
      {"-", "1" + rep("0", 45) + "1", "1" + rep("0", 46), "1"},
      {"/", "1" + rep("0", 60), "3", "3.333333333333333333333333333333333e59"},
      {"%", "1" + rep("0", 34), "7", "4"},
      {"%", "1" + rep("0", 40), "7", kOver},
      {"%", "1" + rep("0", 40), "7" + rep("0", 20), "2" + rep("0", 20)},
  };
  for (const BinCase& c : cases) {
    // Declared inside the loop so that no row can pass on a result left by the one before.
    Decimal out;
    bool ok = apply(c.op, D(c.x), D(c.y), out);
    expectResult(c.x + " " + c.op + " " + c.y, ok, out, c.want);
  }
}

TEST(DecimalArithmetic, OperandsAreUnchangedAndZeroSignsDoNotShow) {
  Decimal x = D("-0.00"), y = D("0e5"), out;
  ASSERT_TRUE(add(x, y, out));
  EXPECT_EQ(out.toString(), "0");
  // The operand keeps its sign and its exponent of -2 although it is zero; the sign is hidden by
  // toString, not lost in parsing.
  EXPECT_TRUE(x.neg());
  EXPECT_EQ(x.exp(), -2);
  ASSERT_TRUE(mul(D("-3"), D("0"), out));
  EXPECT_EQ(out.toString(), "0");
  EXPECT_EQ(cmp(out, Decimal()), 0);
}

TEST(DecimalArithmetic, ResultMayBeAnOperand) {
  Decimal a = D("1.5"), b = D("2.25");
  // The output is also an operand here, so an operation must finish reading both inputs before it
  // writes the result. Writing sign, coefficient or exponent early would spoil this sum and the
  // square below.
  ASSERT_TRUE(add(a, b, a));
  EXPECT_EQ(a.toString(), "3.75");
  ASSERT_TRUE(mul(a, a, a));
  EXPECT_EQ(a.toString(), "14.0625");
  // 51 digits, too many for a 128-bit coefficient, so aliasing is tried on the big form too. The
  // exact sum ends in 2, which rounding to 34 digits drops, leaving 2e50.
  Decimal big = D("1" + rep("0", 49) + "1");
  ASSERT_TRUE(add(big, big, big));
  EXPECT_EQ(big.toString(), "2" + rep("0", 50));
  Decimal x = D("7"), y = D("3");
  ASSERT_TRUE(div(x, y, y));
  EXPECT_EQ(y.toString(), "2." + rep("3", 33));
}

TEST(DecimalArithmetic, ZeroDivisorIsRefusedWithoutDividing) {
  // Callers refuse a zero divisor first; the operations still never divide by it.
  Decimal out;
  EXPECT_FALSE(div(D("1"), D("0"), out));
  EXPECT_FALSE(rem(D("1"), D("0.00"), out));
  // A zero dividend gives 0 even over a zero divisor, so the flag returned by div cannot serve as
  // a test for division by zero. Callers have to look at the divisor themselves.
  EXPECT_TRUE(div(D("0"), D("0"), out));
  EXPECT_EQ(out.toString(), "0");
}

TEST(DecimalRounding, FixRoundRescale) {
  Decimal out;
  ASSERT_TRUE(D(rep("9", 35)).fix(out));
  EXPECT_EQ(out.toString(), "1" + rep("0", 35));
  // A carry leaves 1 followed by p zeros.
  Decimal r = D(rep("9", 35)).round(34);
  // Rounding 35 nines to 34 digits drops one digit, giving exponent 1, and the carry turns the
  // coefficient into 10^34. That is 35 digits long: round does not shorten it again, so a caller
  // may get p + 1 digits.
  EXPECT_EQ(r.digits(), 35);
  EXPECT_EQ(r.exp(), 1);
  // One nine more than fits: rounding carries to 1e1000000, above the largest exponent. The next
  // line has 34 digits, needs no rounding and passes.
  EXPECT_FALSE(D("9.9999999999999999999999999999999999e999999").fix(out));
  EXPECT_TRUE(D("9.999999999999999999999999999999999e999999").fix(out));
  // Below the smallest exponent: 1.5e-1000032 keeps one digit, a half goes away.
  ASSERT_TRUE(D("1.5e-1000032").fix(out));
  EXPECT_EQ(cmp(out, D("2e-1000032")), 0);
  // Exactly half of the smallest step, 10^-1000032, so the tie goes to the even neighbour, zero;
  // 5.1 lies above half and goes up to one step.
  ASSERT_TRUE(D("5e-1000033").fix(out));
  EXPECT_TRUE(out.isZero());
  ASSERT_TRUE(D("5.1e-1000033").fix(out));
  EXPECT_EQ(cmp(out, D("1e-1000032")), 0);
  // Far out of range inputs (the parser admits exponents up to 1999998).
  EXPECT_FALSE(D("1e1999998").fix(out));
  // Too small is a success with value zero, whereas too large returns false.
  ASSERT_TRUE(D("1e-1999998").fix(out));
  EXPECT_TRUE(out.isZero());

  EXPECT_EQ(D("1.2345").round(3).toString(), "1.23");
  // Both this and the next line are ties: 1.2355 goes up to the even 6, 1.2345 stays at the even
  // 4.
  EXPECT_EQ(D("1.2355").round(4).toString(), "1.236");
  EXPECT_EQ(D("1.2345").round(4).toString(), "1.234");
  EXPECT_EQ(D("123456789012345678").round(15).toString(), "123456789012346000");
  // round never goes below -p - 999998.
  EXPECT_EQ(D("1.23456e-1000000").round(15).exp(), -1000005);
  // 15 digits alone would give exponent -1000014, but the floor is -15 - 999998 = -1000013, so 14
  // digits remain. The value in the line above has its last digit at -1000005 and is left as it
  // is.
  EXPECT_EQ(D("1.234567890123456789e-1000000").round(15).exp(), -1000013);

  struct {
    std::string d;
    int64_t e;
    std::string want;
    // Kept apart from want because the text cannot show it: zero at exponent 7 and zero at
    // exponent -2 both print as 0.
    int64_t wantExp;
  } rescales[] = {
      {"1.5", -3, "1.5", -3}, {"2.5", 0, "2", 0},       {"3.5", 0, "4", 0},     {"-2.5", 0, "-2", 0},
      {"2.51", 0, "3", 0},    {"0.0049", -2, "0", -2},  {"0.005", -2, "0", -2}, {"0.0051", -2, "0.01", -2},
      {"123", 5, "0", 5},     {"0", 7, "0", 7},         {"4.5", 1, "0", 1},     {"5.5", 1, "10", 1},
      {"9.5", 0, "10", 0},    {"1e50", 20, "1e50", 20},
  };
  for (const auto& c : rescales) {
    Decimal got = D(c.d).rescale(c.e);
    EXPECT_EQ(got.toString(), D(c.want).toString()) << c.d << " at " << c.e;
    EXPECT_EQ(got.exp(), c.wantExp) << c.d << " at " << c.e;
  }
  // Moving the exponent from -1 to -50 appends 49 zeros to 15, which makes 51 digits. rescale does
  // not cap the coefficient at 34 digits.
  EXPECT_EQ(D("1.5").rescale(-50).digits(), 51);
  EXPECT_TRUE(decimal_internal::isBig(D("1.5").rescale(-50)));
}

// quantize fails when the result would need more than 34 digits at the asked places: 1e18 with 15
// places has 19 + 15 = 34 and fits, 1e19 has 35. The count is taken after rounding, so 34 nines
// and .5 at 0 places carry to 35 digits and fail, while 33 nines and .5 give 1e33 and pass.
TEST(DecimalQuantize, Table) {
  struct {
    std::string d;
    int64_t places;
    std::string want;
  } cases[] = {
      {"2.5", 0, "2"},
      {"3.5", 0, "4"},
      {"-2.5", 0, "-2"},
      {"1.005", 2, "1.00"},
      {"1.015", 2, "1.02"},
      {"9.995", 2, "10.00"},
      {"0", 2, "0"},
      {"1e30", 15, kOver},
      {"1e18", 15, "1e18"},
      {"1e19", 15, kOver},
      {kNines34 + ".5", 0, kOver},
      {rep("9", 33) + ".5", 0, "1e33"},
      {kNines34 + ".4", 0, kNines34},
      {"1e-999999", 15, "0"},
      {"-0.0001", 2, "0"},
      {"12.345678", 15, "12.345678"},
  };
  for (const auto& c : cases) {
    Decimal out;
    bool ok = quantize(D(c.d), c.places, out);
    expectResult(c.d + " to " + std::to_string(c.places), ok, out, c.want);
    if (ok) {
      // The places asked for must be there even when they are zeros, as in 0 to 2 places, which
      // has exponent -2.
      EXPECT_EQ(out.exp(), -c.places) << c.d;
    }
  }
  Decimal out;
  ASSERT_TRUE(quantize(D("-0.00000"), 2, out));
  // A zero result drops the sign of its operand.
  EXPECT_FALSE(out.neg());
}

TEST(DecimalCompare, Table) {
  struct {
    std::string x, y;
    int want;
  } cases[] = {
      {"2", "2.0", 0},
      {"2.00", "2", 0},
      {"-0", "0", 0},
      {"0e-5", "-0e9", 0},
      {"-1", "1e-999999", -1},
      {"1e-999999", "0", 1},
      {"-1e-999999", "0", -1},
      {"10", "9.99", 1},
      {"-10", "-9.99", -1},
      {"1.234", "1.2341", -1},
      {"123e-2", "1.23", 0},
      {"1" + rep("0", 50), "1e50", 0},
      {"1" + rep("0", 49) + "1", "1e50", 1},
      {"-1" + rep("0", 49) + "1", "-1e50", -1},
      {"1e1999998", "9e1999997", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmp(D(c.x), D(c.y)), c.want) << c.x << " vs " << c.y;
    // Swapping the operands must flip the sign, which catches a comparison that treats its two
    // sides differently.
    EXPECT_EQ(cmp(D(c.y), D(c.x)), -c.want) << c.y << " vs " << c.x;
  }
  EXPECT_EQ(compareInts(1, 2), -1);
  EXPECT_EQ(compareInts(2, 2), 0);
  // The difference of these two does not fit in int64_t, so compareInts cannot work by
  // subtracting.
  EXPECT_EQ(compareInts(std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()), 1);
}

TEST(DecimalPredicates, IsWholeAndToInt) {
  for (const char* s : {"1.000", "1e3", "120e-1", "0", "-0.000", "0e-50", "-12"}) {
    EXPECT_TRUE(D(s).isWhole()) << s;
  }
  for (const char* s : {"0.5", "1e-40", "1.0000000001", "-2.5"}) {
    EXPECT_FALSE(D(s).isWhole()) << s;
  }
  // Wholeness depends on the value, not on a negative exponent: this is 10^10 written with 50
  // fraction zeros. The 1 appended in the next line sits at 10^-50 and makes it fractional.
  EXPECT_TRUE(D("1" + rep("0", 60) + "e-50").isWhole());
  EXPECT_FALSE(D("1" + rep("0", 60) + "1e-50").isWhole());

  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // toInt stops at the int64_t maximum instead of wrapping, so a result of kMax may mean that
  // value or anything larger. Zero stays 0 whatever its exponent.
  struct {
    std::string d;
    int64_t want;
  } ints[] = {
      {"12.0", 12},
      {"0", 0},
      {"0e99", 0},
      {"1e19", kMax},
      {"9223372036854775807", kMax},
      {"9223372036854775806", kMax - 1},
      {"9223372036854775808", kMax},
      {"1e18", 1000000000000000000},
      {"12e2", 1200},
      {"1" + rep("0", 60) + "e-60", 1},
      {"1e1999998", kMax},
  };
  for (const auto& c : ints) EXPECT_EQ(D(c.d).toInt(), c.want) << c.d;
}

// The stored exponent is the written one less the number of fraction digits, so 0.5e-1999998 gives
// coefficient 5 and exponent -1999999, below what may be written. Leading zeros are dropped,
// trailing zeros stay.
TEST(DecimalText, ParseKeepsEveryDigit) {
  struct {
    std::string text;
    bool neg;
    std::string coef;
    int64_t exp;
  } cases[] = {
      {"1.50", false, "150", -2},
      {"1.5", false, "15", -1},
      {"0.010", false, "10", -3},
      {"-0", true, "0", 0},
      {"-1.2300", true, "12300", -4},
      {"12e2", false, "12", 2},
      {"1E+5", false, "1", 5},
      {"1e-5", false, "1", -5},
      {"1.", false, "1", 0},
      {".5", false, "5", -1},
      {"007", false, "7", 0},
      {"1e0001999998", false, "1", 1999998},
      {"1e1999998", false, "1", 1999998},
      {"1e-1999998", false, "1", -1999998},
      {"0.5e-1999998", false, "5", -1999999},
      {"340282366920938463463374607431768211455", false, "340282366920938463463374607431768211455", 0},
      {"340282366920938463463374607431768211456", false, "340282366920938463463374607431768211456", 0},
      {"1234567890123456789012345678901234567890.1234567890", false,
       "12345678901234567890123456789012345678901234567890", -10},
      {"0.000000000000000000000000000000000000000000000000001", false, "1", -51},
  };
  for (const auto& c : cases) {
    Decimal d = D(c.text);
    EXPECT_EQ(d.neg(), c.neg) << c.text;
    EXPECT_EQ(decimal_internal::coefText(d), c.coef) << c.text;
    EXPECT_EQ(d.exp(), c.exp) << c.text;
    // Zero counts as one digit, since its coefficient text is "0".
    EXPECT_EQ(d.digits(), c.coef.size()) << c.text;
  }
  // 2^128 - 1 still fits the 128-bit coefficient, 2^128 does not.
  EXPECT_FALSE(decimal_internal::isBig(D("340282366920938463463374607431768211455")));
  EXPECT_TRUE(decimal_internal::isBig(D("340282366920938463463374607431768211456")));
}

TEST(DecimalText, ParseRefuses) {
  // The written exponent is bounded at 1999998 either way, and one with too many digits for 64
  // bits must be refused, not wrapped. The last text is a digit outside ASCII.
  for (const char* s : {"",         "-",    ".",         "-.",         "e5",
                        ".e5",      "1e",   "1E",        "1e+",        "1e-",
                        "+1",       "--1",  "1..2",      "1.2.3",      "1e5.5",
                        "1e5e3",    " 1",   "1 ",        "1\t",        "\n1",
                        "1_000",    "0x10", "1e1999999", "1e-1999999", "1e99999999999999999999999",
                        "Infinity", "NaN",  "1,5",       "1e+-5",      "١"})
    EXPECT_FALSE(Decimal::parse(s).has_value()) << '"' << s << '"';
  // White space inside long texts too (the big-integer reader would skip it).
  EXPECT_FALSE(Decimal::parse(rep("1", 30) + " " + rep("2", 30)).has_value());
  EXPECT_FALSE(Decimal::parse(rep("1", 60) + "\n").has_value());
}

TEST(DecimalText, StringIsPlainNotation) {
  struct {
    std::string text, want;
  } cases[] = {
      {"1.50", "1.5"},
      {"1e3", "1000"},
      {"12e2", "1200"},
      {"0.05", "0.05"},
      {"-1.2300", "-1.23"},
      {"1e-7", "0.0000001"},
      {"-0", "0"},
      {"0e5", "0"},
      {"-0.000", "0"},
      {"100", "100"},
      {"1200e-2", "12"},
      {"123.456", "123.456"},
      {"-0.00123", "-0.00123"},
      {"5e-1", "0.5"},
      {"1" + rep("0", 45) + "e-45", "1"},
      {"12345678901234567890123456789012345678901234567890e-25", "1234567890123456789012345.678901234567890123456789"},
      {"12345678901234567890123456789012345678901234567890e-60",
       "0.0000000000"
       "1234567890123456789012345678901234567890123456789"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(D(c.text).toString(), c.want) << c.text;
    // Starts with text already in the string, to show that appendTo adds to it and does not
    // replace it.
    std::string s = "x=";
    D(c.text).appendTo(s);
    EXPECT_EQ(s, "x=" + c.want) << c.text;
  }
  std::string huge = D("1e1000").toString();
  // With no exponent in the output, the length grows with the exponent: 1e1000 takes 1001
  // characters.
  EXPECT_EQ(huge.size(), 1001u);
  EXPECT_EQ(huge, "1" + std::string(1000, '0'));
}

TEST(DecimalConversions, FromIntPartsAndDouble) {
  EXPECT_EQ(Decimal::fromInt(0).toString(), "0");
  EXPECT_EQ(Decimal::fromInt(-42).toString(), "-42");
  // The magnitude of the minimum, 2^63, is one more than int64_t can hold, so negating it as a
  // signed value would overflow.
  EXPECT_EQ(Decimal::fromInt(std::numeric_limits<int64_t>::min()).toString(), "-9223372036854775808");
  EXPECT_EQ(Decimal::fromInt(std::numeric_limits<int64_t>::max()).toString(), "9223372036854775807");
  EXPECT_EQ(Decimal::fromParts(true, 1250, -3).toString(), "-1.25");

  bool neg;
  uint64_t coef;
  int64_t exp;
  // Without its point this is 2^64 - 1, the largest coefficient that fits in uint64_t. ASSERT is
  // needed because the three outputs have no value until the call succeeds.
  ASSERT_TRUE(D("-184467440737095516.15").smallParts(neg, coef, exp));
  EXPECT_TRUE(neg);
  EXPECT_EQ(coef, 18446744073709551615u);
  EXPECT_EQ(exp, -2);
  EXPECT_FALSE(D("18446744073709551616").smallParts(neg, coef, exp));
  // The value is just 1e50, but smallParts does not strip the zeros to make the coefficient fit.
  EXPECT_FALSE(D("1" + rep("0", 50)).smallParts(neg, coef, exp));

  const double inf = std::numeric_limits<double>::infinity();
  struct {
    std::string text;
    double want;
  } doubles[] = {
      {"0.1", 0.1},
      {"-2.5", -2.5},
      {"1e400", inf},
      {"-1e1999998", -inf},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1.7976931348623159e308", inf},
      {"5e-324", std::numeric_limits<double>::denorm_min()},
      {"2e-324", 0.0},
      {"1" + rep("0", 50), 1e50},
      {"9007199254740993", 9007199254740992.0},  // the tie goes to even
      {"9007199254740993.0000000000000000000000001", 9007199254740994.0},
      {"0.30000000000000000000000000000000001", 0.3},
  };
  for (const auto& c : doubles) EXPECT_EQ(D(c.text).toDouble(), c.want) << c.text;
  // Needs signbit because -0.0 == 0.0, so an equality check would miss a lost sign.
  EXPECT_TRUE(std::signbit(D("-1e-400").toDouble()));
  EXPECT_TRUE(std::signbit(D("-1e-1999998").toDouble()));
  EXPECT_FALSE(std::signbit(D("-0").toDouble()));  // "0" as text

  // This is the 17-digit text of the largest double, not its exact value, which has many more
  // digits; the next line shows that it still converts back to that double.
  EXPECT_EQ(maxDoubleDecimal().toString(), D("1.7976931348623157e308").toString());
  EXPECT_EQ(maxDoubleDecimal().toDouble(), std::numeric_limits<double>::max());
}

}  // namespace
}  // namespace quorvane
