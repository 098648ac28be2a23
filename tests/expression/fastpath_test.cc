// The interpreter's shortcuts for ordinary numbers must give exactly what
// the general decimal path gives: checked on many generated number texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quorvane/expression/expression.h"
#include "quorvane/expression/shortnum.h"
#include "quorvane/json/json.h"

namespace quorvane {
namespace {

std::vector<std::string> numberTexts() {
  std::vector<std::string> out = {"0",   "-0",  "0.000", "1",   "-1",   "250.75", "10",
                                  "1e2", "1E+2", "100",  "0.1", "0.10", "1e-7",   "-2.50e3",
                                  "9999999999999999999", "10000000000000000000",
                                  "12345678901234567890", "0.0000000000000000000001",
                                  "1e999999", "1e100000", "1e-100000", "5e100001"};
  std::mt19937 rng(7);
  auto digits = [&](int n, bool leadingOk) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      char c = static_cast<char>('0' + rng() % 10);
      if (i == 0 && !leadingOk && c == '0') c = '1';
      s.push_back(c);
    }
    return s;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    if (rng() % 3 == 0) t += "-";
    int intDigits = static_cast<int>(rng() % 12);
    t += intDigits == 0 ? "0" : digits(intDigits, false);
    if (rng() % 2) t += "." + digits(1 + static_cast<int>(rng() % 10), true);
    if (rng() % 3 == 0) {
      t += rng() % 2 ? "e" : "E";
      int r = static_cast<int>(rng() % 3);
      if (r == 1) t += "+";
      if (r == 2) t += "-";
      t += std::to_string(rng() % 40);
    }
    out.push_back(t);
  }
  return out;
}

TEST(ExpressionFastPath, ShortNumbersReadAndCompareAsDecimals) {
  std::vector<std::string> texts = numberTexts();
  std::vector<expr::ShortNum> shorts;
  std::vector<Decimal> decs;
  for (const std::string& t : texts) {
    std::optional<Decimal> d = Decimal::parse(t);
    ASSERT_TRUE(d) << t;
    expr::ShortNum s;
    if (!expr::readShortNum(t, s)) continue;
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
    ASSERT_EQ(expr::compareShort(shorts[a], shorts[b]), cmp(decs[a], decs[b]))
        << decs[a].toString() << " vs " << decs[b].toString();
  }
  expr::ShortNum s;
  for (const char* refused : {"", "-", ".", "1.", "+1", "1e", "1e+", "1x", "1e1000000",
                              "12345678901234567890", "1e100001"})
    EXPECT_FALSE(expr::readShortNum(refused, s)) << refused;
}

TEST(ExpressionFastPath, PlainOfShortFractionsIsTheDoubleText) {
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) {
    uint64_t coef = rng() % 1000000000000000ull;  // up to 15 digits
    int64_t exp = -static_cast<int64_t>(rng() % 20) - 1;
    Decimal d = Decimal::fromParts(rng() % 2, coef, exp);
    Value got = plain(Value(d));
    Decimal r = d.round(15);
    std::string want =
        r.isWhole() ? r.toString() : formatFloat(r.toDouble());
    ASSERT_EQ(got.numberText(), want) << d.toString();
  }
}

// mul of two short numbers, read from the data and written as literals,
// holds the very coefficient and exponent of the decimal product.
TEST(ExpressionFastPath, ShortProductsAreTheDecimalProducts) {
  std::vector<std::string> texts = numberTexts();
  std::mt19937 rng(13);
  for (int i = 0; i < 6000; ++i) {
    const std::string& a = texts[rng() % texts.size()];
    const std::string& b = texts[rng() % texts.size()];
    std::optional<Decimal> da = Decimal::parse(a), db = Decimal::parse(b);
    ASSERT_TRUE(da && db);
    Decimal want;
    bool ok = mul(*da, *db, want);
    Object data = Object::New();
    data.Set("a", Value::NumberText(a));
    data.Set("b", Value::NumberText(b));
    Scope scope;
    scope[Root::kData] = Value(data);
    for (const std::string& e : {std::string(R"({"op": "mul", "args": [{"var": "data.a"}, {"var": "data.b"}]})"),
                                 R"({"op": "mul", "args": [)" + a + R"(, {"var": "data.b"}]})"}) {
      StatusOr<Value> parsed = ParseJSON(e);
      ASSERT_TRUE(parsed.ok()) << e;
      Expr x = Expr::compile(*parsed);
      std::optional<EvalError> error;
      Value got;
      error = tryEval([&] { got = ev(x, scope); });
      if (!ok) {
        ASSERT_TRUE(error.has_value()) << a << " * " << b;
        continue;
      }
      ASSERT_FALSE(error.has_value()) << a << " * " << b << ": " << error->message();
      ASSERT_TRUE(got.isDecimal()) << a << " * " << b;
      bool n1, n2;
      uint64_t c1, c2;
      int64_t e1, e2;
      bool small1 = got.asDecimal().smallParts(n1, c1, e1), small2 = want.smallParts(n2, c2, e2);
      ASSERT_EQ(small1, small2) << a << " * " << b;
      if (small1) {
        ASSERT_EQ(n1, n2) << a << " * " << b;
        ASSERT_EQ(c1, c2) << a << " * " << b;
        ASSERT_EQ(e1, e2) << a << " * " << b;
      }
      ASSERT_EQ(got.asDecimal().toString(), want.toString()) << a << " * " << b;
    }
  }
}

// plain of any decimal is the rounded notation: shortcuts for short
// coefficients give what the rounding gives.
TEST(ExpressionFastPath, PlainOfShortDecimalsIsTheRoundedNotation) {
  std::mt19937 rng(17);
  std::vector<Decimal> cases = {Decimal::fromParts(false, 0, 0), Decimal::fromParts(true, 0, -3),
                                Decimal::fromParts(false, 999999999999999ull, 0),
                                Decimal::fromParts(false, 1000000000000000ull, 0),
                                Decimal::fromParts(false, 1, -7), Decimal::fromParts(false, 1, -6),
                                Decimal::fromParts(false, 12, -8), Decimal::fromParts(false, 5, 3),
                                Decimal::fromParts(true, 1, 307), Decimal::fromParts(false, 1, 308),
                                Decimal::fromParts(false, 17976931348623157ull, 292)};
  for (int i = 0; i < 20000; ++i) {
    uint64_t coef = rng() % 3 == 0 ? rng() % 1000 : (uint64_t{rng()} << 32 | rng()) % 100000000000000000ull;
    int64_t exp = static_cast<int64_t>(rng() % 60) - 30;
    if (i % 50 == 0) exp = static_cast<int64_t>(rng() % 700) - 350;
    cases.push_back(Decimal::fromParts(rng() % 2, coef, exp));
  }
  for (const Decimal& d : cases) {
    // The notation: rounded to 15 digits, whole values and those from 1e-6
    // with at most 15 digits as their text, tiny ones as 0, the rest as the
    // double's shortest text.
    Decimal r = d.round(15);
    Decimal mag = r.neg() ? r.negate() : r;
    std::optional<EvalError> error;
    Value got;
    error = tryEval([&] { got = plain(Value(d)); });
    if (r.adjusted() >= 308 && cmp(mag, maxDoubleDecimal()) > 0) {
      EXPECT_TRUE(error.has_value()) << d.toString();
      continue;
    }
    ASSERT_FALSE(error.has_value()) << d.toString() << ": " << error->message();
    std::string want = r.isWhole()                                ? r.toString()
                       : r.adjusted() < -400                      ? "0"
                       : r.digits() <= 15 && r.adjusted() >= -6 ? r.toString()
                                                                  : formatFloat(r.toDouble());
    ASSERT_EQ(got.numberText(), want) << d.toString();
  }
}

}  // namespace
}  // namespace quorvane
