// The 128-bit path and the general (GMP) path of every operation must give
// the same decimal: the same sign, coefficient and exponent, not only the
// same value. The operands straddle every boundary where the fast path gives
// up: 2^64, 2^128, 38 and 39 digits, 34-digit results, carries, exponents
// near the limits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quorvane/decimal/decimal.h"
#include "quorvane/decimal/decimal_internal.h"

namespace quorvane {
namespace {

using namespace decimal_internal;

// A failed operation yields one fixed text, so whatever it left in d is never compared. The " big"
// suffix makes the answer of isBig part of the result: equal digits and exponents still mismatch
// when only one side is big.
std::string form(bool ok, const Decimal& d) {
  if (!ok) return std::string(kOverflowed);
  return (d.neg() ? "-" : "+") + coefText(d) + "e" + std::to_string(d.exp()) + (isBig(d) ? " big" : "");
}
std::string form(const Decimal& d) { return form(true, d); }

std::vector<Decimal> operands() {
  std::vector<std::string> coefs = {"0", "1", "2", "3", "5", "7", "9", "15", "25", "99", "125"};
  // Each k gives 10^k - 1, 10^k, 5 * 10^(k-1) and 10^k + 1; for k = 2 these are 99, 100, 50 and
  // 101.
  for (int k : {2, 17, 18, 19, 20, 33, 34, 35, 36, 37, 38, 39, 40, 41, 46, 70}) {
    coefs.push_back(std::string(k, '9'));
    coefs.push_back("1" + std::string(k, '0'));
    coefs.push_back("5" + std::string(k - 1, '0'));
    coefs.push_back("1" + std::string(k - 1, '0') + "1");
  }
  coefs.push_back("18446744073709551615");  // 2^64 - 1
  coefs.push_back("18446744073709551616");
  coefs.push_back("340282366920938463463374607431768211455");  // 2^128 - 1
  coefs.push_back("340282366920938463463374607431768211456");
  // The constant seed gives both tests the same operands on every run, so a failure can be
  // repeated.
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 40; ++i) {
    int len = 1 + static_cast<int>(rng() % 42);
    // The first digit is 1 to 9, so len is the true digit count.
    std::string s(1, static_cast<char>('1' + rng() % 9));
    for (int j = 1; j < len; ++j) s += static_cast<char>('0' + rng() % 10);
    coefs.push_back(s);
  }
  const int64_t exps[] = {0,  -1, -2,  1,       3,      -17,    -34,      -35,      -36,
                          33, 36, -70, -999999, 999999, 999966, -1000032, -1000033, -999966};
  std::vector<Decimal> out;
  for (const std::string& c : coefs) {
    // Every coefficient enters twice: once with an exponent from -4 to 4, where operands overlap,
    // and once with one drawn from exps, which may lie far away or near a limit.
    for (int k = 0; k < 2; ++k) {
      int64_t e = k == 0 ? static_cast<int64_t>(rng() % 9) - 4 : exps[rng() % (sizeof exps / sizeof exps[0])];
      out.push_back(make(rng() % 2 == 0, c, e));
    }
  }
  return out;
}

TEST(DecimalPaths, BinaryOperationsAgree) {
  std::vector<Decimal> ops = operands();
  int mismatches = 0;
  for (const Decimal& x : ops) {
    for (const Decimal& y : ops) {
      Decimal f, g;
      bool fo, go;
      // Reads fo, f, go and g by reference, so it must run right after both paths have filled them
      // and before the next operation reuses them.
      auto check = [&](const char* name) {
        // The count rises only when the forms differ. Printing stops after 20, but counting goes
        // on for the total checked at the end.
        if (form(fo, f) != form(go, g) && ++mismatches <= 20) {
          ADD_FAILURE() << name << " " << form(x) << " " << form(y) << ": fast " << form(fo, f) << " general "
                        << form(go, g);
        }
      };
      fo = add(x, y, f);
      go = addGeneral(x, y, g);
      check("add");
      fo = mul(x, y, f);
      go = mulGeneral(x, y, g);
      check("mul");
      if (!y.isZero()) {
        fo = div(x, y, f);
        go = divGeneral(x, y, g);
        check("div");
        fo = rem(x, y, f);
        go = remGeneral(x, y, g);
        check("rem");
      }
      int a = cmp(x, y), b = cmpGeneral(x, y);
      if (a != b && ++mismatches <= 20) ADD_FAILURE() << "cmp " << form(x) << " " << form(y) << ": " << a << " " << b;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(DecimalPaths, UnaryOperationsAgree) {
  std::vector<Decimal> ops = operands();
  for (const Decimal& d : ops) {
    for (int64_t e : {-40, -36, -5, -1, 0, 1, 2, 5, 20, 36, 40}) {
      // The target is relative to the operand's own exponent, so 999999 with a step of 40 asks for
      // 1000039.
      int64_t target = d.exp() + e;
      EXPECT_EQ(form(d.rescale(target)), form(rescaleGeneral(d, target))) << form(d) << " at " << target;
    }
    for (int64_t p : {1, 2, 15, 33, 34, 35, 38, 39, 40, 50}) {
      EXPECT_EQ(form(d.round(p)), form(roundGeneral(d, p))) << form(d) << " to " << p;
    }
    for (int64_t places : {-3, 0, 2, 15, 34}) {
      Decimal f, g;
      bool fo = quantize(d, places, f), go = quantizeGeneral(d, places, g);
      EXPECT_EQ(form(fo, f), form(go, g)) << form(d) << " to " << places << " places";
    }
    EXPECT_EQ(d.isWhole(), isWholeGeneral(d)) << form(d);
    // isWhole above sees the operand with its fraction; toInt is compared only at exponent 0.
    Decimal w = d.rescale(0);
    EXPECT_EQ(w.toInt(), toIntGeneral(w)) << form(w);
    // The text round-trips to the same value (small exponents: the text of
    // 1e999999 has a million digits).
    if (d.exp() < -100 || d.exp() > 100) continue;
    std::optional<Decimal> back = Decimal::parse(d.toString());
    // Stops the test here, since the next line dereferences back.
    ASSERT_TRUE(back.has_value()) << form(d);
    // Compares with cmp, not form, so the reread decimal may carry another exponent.
    EXPECT_EQ(cmp(*back, d), 0) << form(d);
  }
}

TEST(DecimalPaths, DigitCountsAtPowersOfTen) {
  for (int k = 1; k <= 45; ++k) {
    std::string nines(static_cast<size_t>(k), '9');
    EXPECT_EQ(make(false, nines, 0).digits(), k);
    EXPECT_EQ(make(false, "1" + std::string(static_cast<size_t>(k), '0'), 0).digits(), k + 1);
  }
  EXPECT_EQ(make(false, "340282366920938463463374607431768211455", 0).digits(), 39);
  // Zero counts as one digit.
  EXPECT_EQ(make(false, "0", 5).digits(), 1);
  EXPECT_EQ(make(false, "0", 5).adjusted(), 5);
  // The adjusted exponent is exp + digits - 1: here 5 + 3 - 1 = 7.
  EXPECT_EQ(make(false, "123", 5).adjusted(), 7);
}

}  // namespace
}  // namespace quorvane
