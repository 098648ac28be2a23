// The short-number arithmetic must give exactly what the decimal operations
// give: reading, comparing, adding, multiplying and rounding checked on many
// generated numbers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "number_texts.h"
#include "quorvane/decimal/decimal.h"
#include "quorvane/decimal/shortnum.h"

namespace quorvane {
namespace {

using quortest::form;
using quortest::numberTexts;

TEST(ShortNumbers, ShortNumbersReadAndCompareAsDecimals) {
  std::vector<std::string> texts = numberTexts();
  std::vector<ShortNum> shorts;
  std::vector<Decimal> decs;
  for (const std::string& t : texts) {
    std::optional<Decimal> d = Decimal::parse(t);
    ASSERT_TRUE(d) << t;
    ShortNum s;
    if (!readShortNum(t, s)) continue;
    // The same coefficient and exponent the decimal reader keeps.
    Decimal fast = s.decimal();
    bool n1, n2;
    uint64_t c1, c2;
    int64_t e1, e2;
    ASSERT_TRUE(fast.smallParts(n1, c1, e1)) << t;
    ASSERT_TRUE(d->smallParts(n2, c2, e2)) << t;
    EXPECT_EQ(n1, n2) << t;
    EXPECT_EQ(c1, c2) << t;
    EXPECT_EQ(e1, e2) << t;
    shorts.push_back(s);
    decs.push_back(*d);
  }
  EXPECT_GT(shorts.size(), texts.size() * 9 / 10);
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    size_t a = rng() % shorts.size(), b = rng() % shorts.size();
    if (i % 4 == 0) b = a;
    ASSERT_EQ(compareShort(shorts[a], shorts[b]), cmp(decs[a], decs[b]))
        << decs[a].toString() << " vs " << decs[b].toString();
  }
  ShortNum s;
  for (const char* refused :
       {"", "-", ".", "1.", "+1", "1e", "1e+", "1x", "1e1000000", "12345678901234567890", "1e100001"})
    EXPECT_FALSE(readShortNum(refused, s)) << refused;
}

// Operands of the wide shortcuts: short numbers and their products, signed
// zeros, coefficients next to 10^34, exponents far apart.
std::vector<WideNum> wideOperands() {
  std::vector<WideNum> out;
  std::vector<ShortNum> shorts;
  for (const std::string& t : numberTexts()) {
    ShortNum s;
    if (readShortNum(t, s)) shorts.push_back(s);
  }
  std::mt19937 rng(23);
  for (size_t i = 0; i < 400; ++i) {
    const ShortNum& s = shorts[rng() % shorts.size()];
    out.push_back({s.coef, s.exp, s.neg});
    WideNum p;
    if (mulWide(s, shorts[rng() % shorts.size()], p)) out.push_back(p);
  }
  unsigned __int128 big = kWideLimit;
  for (unsigned __int128 c : {big - 1, big, big + 1, big / 10, big / 10 - 1, big / 2}) {
    for (int64_t e : {-2, 0, 5}) out.push_back({c, e, rng() % 2 == 0});
  }
  for (int64_t e : {-40, -34, -33, -2, 0, 3, 33, 34}) {
    out.push_back({0, e, false});
    out.push_back({0, e, true});
    out.push_back({1, e, false});
    out.push_back({99, e, true});
  }
  return out;
}

// Each shortcut that applies gives the very decimal (sign, coefficient,
// exponent) of the operation it stands for, and declines where that one
// would round.
TEST(ShortNumbers, WideSumsAndProductsAreTheDecimalOnes) {
  std::vector<WideNum> ops = wideOperands();
  size_t taken = 0;
  for (const WideNum& x : ops) {
    WideNum negated = x;
    negated.neg = !x.neg;
    for (size_t k = 0; k < 62; ++k) {
      const WideNum& y = k == 0 ? x : k == 1 ? negated : ops[(k * 7919 + taken) % ops.size()];
      if (x.coef >= kWideLimit) continue;  // never a running total
      WideNum acc = x;
      Decimal want;
      bool ok = add(x.decimal(), y.decimal(), want);
      if (!addWide(acc, y)) {
        EXPECT_EQ(acc.coef, x.coef);  // unchanged
        continue;
      }
      ++taken;
      ASSERT_TRUE(ok);
      ASSERT_EQ(form(acc.decimal()), form(want)) << form(x.decimal()) << " + " << form(y.decimal());
      ASSERT_LT(acc.coef, kWideLimit);
    }
  }
  EXPECT_GT(taken, ops.size() * 20);
  std::vector<std::string> texts = numberTexts();
  std::mt19937 rng(29);
  for (int i = 0; i < 20000; ++i) {
    ShortNum a, b;
    if (!readShortNum(texts[rng() % texts.size()], a) || !readShortNum(texts[rng() % texts.size()], b)) continue;
    Decimal want;
    ASSERT_TRUE(mul(a.decimal(), b.decimal(), want));
    WideNum p;
    if (!mulWide(a, b, p)) {
      EXPECT_GE(Decimal(a.decimal()).digits() + Decimal(b.decimal()).digits(), 34);
      continue;
    }
    ASSERT_EQ(form(p.decimal()), form(want)) << a.decimal().toString() << " * " << b.decimal().toString();
  }
}

// round of a short number to 0 to 15 places is quantize's decimal, halves
// to even, signed zeros, carries and overflows included.
TEST(ShortNumbers, ShortRoundingIsQuantize) {
  std::vector<std::string> texts = numberTexts();
  for (const char* t :
       {"0.5", "1.5", "2.5", "-2.5", "0.125", "0.135", "9.995", "-0.004", "0.005", "0.0051", "1234567890123456789",
        "9999999999999999999", "5e-16", "-5e-17", "1e33", "1e18", "123456789012345678e-3", "0.9999999999999999999"})
    texts.push_back(t);
  size_t taken = 0;
  for (const std::string& t : texts) {
    ShortNum x;
    if (!readShortNum(t, x)) continue;
    for (int64_t places = 0; places <= 15; ++places) {
      Decimal want;
      bool ok = quantize(x.decimal(), places, want);
      WideNum got;
      ASSERT_EQ(quantizeShort(x, places, got), ok) << t << " to " << places;
      if (!ok) continue;
      ++taken;
      ASSERT_EQ(form(got.decimal()), form(want)) << t << " to " << places;
    }
  }
  EXPECT_GT(taken, texts.size() * 10);
}

}  // namespace
}  // namespace quorvane
