// The interpreter's shortcuts for ordinary numbers must give exactly what
// the general decimal path gives: checked on many generated number texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../decimal/number_texts.h"
#include "cases.h"
#include "quorvane/expression/expression.h"
#include "quorvane/expression/node.h"
#include "quorvane/expression/shortvalue.h"
#include "quorvane/json/json.h"
#include "quorvane/values/values.h"

namespace quorvane {
namespace {

using quortest::form;
using quortest::numberTexts;

TEST(ExpressionFastPath, PlainOfShortFractionsIsTheDoubleText) {
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) {
    uint64_t coef = rng() % 1000000000000000ull;  // up to 15 digits
    int64_t exp = -static_cast<int64_t>(rng() % 20) - 1;
    Decimal d = Decimal::fromParts(rng() % 2, coef, exp);
    Value got = plain(Value(d));
    Decimal r = d.round(15);
    std::string want = r.isWhole() ? r.toString() : formatFloat(r.toDouble());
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
      error = tryEval([&] { got = evalExpr(x, scope); });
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

// add and sub of numbers read from the data, and of a literal and the data,
// hold the very decimal of the operation, or fail with its error.
TEST(ExpressionFastPath, ShortSumsAndDifferencesAreTheDecimalOnes) {
  std::vector<std::string> texts = numberTexts();
  for (const char* t : {"0", "-0", "0.00", "-0.0", "9999999999999999999", "1e-40", "1e40", "-1e33"}) texts.push_back(t);
  std::mt19937 rng(43);
  for (int i = 0; i < 8000; ++i) {
    const std::string& a = texts[rng() % texts.size()];
    const std::string& b = i % 5 == 0 ? a : texts[rng() % texts.size()];
    Object data = Object::New();
    data.Set("a", Value::NumberText(a));
    data.Set("b", Value::NumberText(b));
    Scope scope;
    scope[Root::kData] = Value(data);
    for (const char* op : {"add", "sub"}) {
      Decimal want;
      bool ok = std::string(op) == "add" ? add(*Decimal::parse(a), *Decimal::parse(b), want)
                                         : sub(*Decimal::parse(a), *Decimal::parse(b), want);
      for (const std::string& e :
           {std::string(R"({"op": ")") + op + R"(", "args": [{"var": "data.a"}, {"var": "data.b"}]})",
            std::string(R"({"op": ")") + op + R"(", "args": [)" + a + R"(, {"var": "data.b"}]})"}) {
        Expr x = Expr::compile(*ParseJSON(e));
        Value got;
        std::optional<EvalError> error = tryEval([&] { got = evalExpr(x, scope); });
        ASSERT_EQ(error.has_value(), !ok) << a << " " << op << " " << b;
        if (!ok) continue;
        ASSERT_EQ(form(got.asDecimal()), form(want)) << a << " " << op << " " << b;
      }
    }
  }
}

// plain of any decimal is the rounded notation: shortcuts for short
// coefficients give what the rounding gives.
TEST(ExpressionFastPath, PlainOfShortDecimalsIsTheRoundedNotation) {
  std::mt19937 rng(17);
  std::vector<Decimal> cases = {Decimal::fromParts(false, 0, 0),
                                Decimal::fromParts(true, 0, -3),
                                Decimal::fromParts(false, 999999999999999ull, 0),
                                Decimal::fromParts(false, 1000000000000000ull, 0),
                                Decimal::fromParts(false, 1, -7),
                                Decimal::fromParts(false, 1, -6),
                                Decimal::fromParts(false, 12, -8),
                                Decimal::fromParts(false, 5, 3),
                                Decimal::fromParts(true, 1, 307),
                                Decimal::fromParts(false, 1, 308),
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
    std::string want = r.isWhole()                              ? r.toString()
                       : r.adjusted() < -400                    ? "0"
                       : r.digits() <= 15 && r.adjusted() >= -6 ? r.toString()
                                                                : formatFloat(r.toDouble());
    ASSERT_EQ(got.numberText(), want) << d.toString();
  }
}

// Results built in place from their parts are Value(Decimal) to the byte
// (the short-form memo keys on those bytes), and read back as their parts.
TEST(ExpressionFastPath, DecimalsBuiltInPlaceAreTheDecimalValues) {
  const WideNum cases[] = {{0, 0, false},
                           {0, -3, true},
                           {1, 0, false},
                           {12345, -2, true},
                           {~uint64_t{0}, 7, false},
                           {static_cast<unsigned __int128>(~uint64_t{0}) + 1, 0, false},
                           {5, INT32_MAX, false},
                           {5, INT32_MIN, true},
                           {5, int64_t{INT32_MAX} + 1, false},
                           {5, int64_t{INT32_MIN} - 1, true}};
  for (const WideNum& w : cases) {
    Value got = expr::wideValue(w), want(w.decimal());
    const bool inlineHeld = want.identity() == nullptr;
    ASSERT_EQ(got.identity() == nullptr, inlineHeld);
    EXPECT_EQ(cmp(got.asDecimal(), w.decimal()), 0);
    bool neg = false;
    uint64_t coef = 0;
    int32_t exp = 0;
    ASSERT_EQ(got.smallDecimal(neg, coef, exp), inlineHeld);
    if (inlineHeld) {
      EXPECT_EQ(std::memcmp(&got, &want, sizeof(Value)), 0);
      EXPECT_EQ(cmp(Decimal::fromParts(neg, coef, exp), w.decimal()), 0);
    }
  }
  bool neg = false;
  uint64_t coef = 0;
  int32_t exp = 0;
  EXPECT_FALSE(Value::NumberText("1").smallDecimal(neg, coef, exp));
}

// shortOf remembers answers by a value's bytes: read in any order, with
// slots taken over by other values in between, every value keeps its own
// answer (the reader's for texts, the parts for decimals).
TEST(ExpressionFastPath, ShortFormsOfValuesAreTheirOwnWhateverCameBefore) {
  std::vector<Value> values;
  for (const std::string& t : numberTexts()) {
    values.push_back(Value::NumberText(t));
    if (std::optional<Decimal> d = Decimal::parse(t)) values.push_back(Value(*d));
  }
  values.push_back(Value::String("12"));
  values.push_back(Value());
  std::mt19937 rng(37);
  for (int round = 0; round < 4; ++round) {
    for (size_t k = 0; k < values.size(); ++k) {
      const Value& v = values[round == 0 ? k : rng() % values.size()];
      ShortNum want, got;
      bool ok = false;
      if (v.isNumberText()) {
        ok = readShortNum(v.numberText(), want);
      } else if (v.isDecimal()) {
        bool neg;
        uint64_t coef;
        int64_t exp;
        ok = v.asDecimal().smallParts(neg, coef, exp) && coef < 10000000000000000000ull && exp >= -100000 &&
             exp <= 100000;
        if (ok) {
          want.coef = coef;
          want.exp = static_cast<int32_t>(exp);
          want.neg = neg;
          want.digits = static_cast<int32_t>(Decimal::fromParts(false, coef, 0).digits());
        }
      }
      ASSERT_EQ(expr::shortOf(v, got), ok) << k;
      if (!ok) continue;
      EXPECT_EQ(got.coef, want.coef) << k;
      EXPECT_EQ(got.exp, want.exp) << k;
      EXPECT_EQ(got.digits, want.digits) << k;
      EXPECT_EQ(got.neg, want.neg) << k;
    }
  }
}

// Variables find members by a remembered position and a comparison of the
// name's bytes: names of every length, near misses (one byte changed at the
// start, the middle or the end) and objects whose members sit elsewhere than
// last time all find what a search finds.
TEST(ExpressionFastPath, VariablesFindTheirMembersWhereverTheyAre) {
  // Groups of names of one length: a name and its near misses.
  std::vector<std::vector<std::string>> groups;
  for (size_t n = 0; n <= 20; ++n) {
    std::string base;
    for (size_t i = 0; i < n; ++i) base.push_back(static_cast<char>('a' + (i * 7) % 26));
    std::vector<std::string> group = {base};
    for (size_t at : {size_t{0}, n / 2, n ? n - 1 : 0}) {
      if (n == 0) break;
      std::string near = base;
      near[at] = near[at] == 'z' ? 'y' : static_cast<char>(near[at] + 1);
      if (std::find(group.begin(), group.end(), near) == group.end()) group.push_back(near);
    }
    groups.push_back(group);
  }
  std::vector<std::string> names;
  for (const auto& g : groups) names.insert(names.end(), g.begin(), g.end());
  std::vector<Expr> lookups;
  for (const std::string& name : names) {
    Object o = Object::New();
    o.Set("var", Value::String("data." + name));
    lookups.push_back(Expr::compile(Value(o)));
  }
  std::mt19937 rng(41);
  for (int round = 0; round < 60; ++round) {
    // Each group rotated by the round (so the place a name was found at last
    // holds a near miss of it), and from round 4 on random subsets of the
    // names in random orders.
    std::vector<size_t> order;
    size_t first = 0;
    for (const auto& g : groups) {
      for (size_t k = 0; k < g.size(); ++k) order.push_back(first + (k + round) % g.size());
      first += g.size();
    }
    if (round >= 4) std::shuffle(order.begin(), order.end(), rng);
    // Odd rounds from 5 on keep objects small (found by a scan, not an index).
    bool small = round >= 5 && round % 2 == 1;
    Object data = Object::New();
    std::vector<bool> present(names.size(), false);
    for (size_t i : order) {
      if (round >= 4 && !(small ? rng() % 12 == 0 : rng() % 3 != 0)) continue;
      data.Set(names[i], Value::String("v" + std::to_string(i)));
      present[i] = true;
    }
    Scope scope;
    scope[Root::kData] = Value(data);
    for (size_t i = 0; i < names.size(); ++i) {
      Value got = evalExpr(lookups[i], scope);
      if (!present[i]) {
        EXPECT_TRUE(got.isNull()) << '"' << names[i] << '"';
        continue;
      }
      EXPECT_EQ(got.asString(), "v" + std::to_string(i)) << '"' << names[i] << '"';
    }
  }
}

// An expression compiled with the params it will be evaluated with reads
// them once: every result and every error is the one of the variables.
TEST(ExpressionFastPath, ParamsReadWhenCompiledGiveWhatTheirVariablesGive) {
  StatusOr<Value> params =
      ParseJSON(R"({"max": 5000, "rate": 0.19, "big": 123456789012345678901234567890, "names": ["DE", "AT"],)"
                R"( "nested": {"a": {"b": [1, "x", 2.5e3]}}, "pattern": "^[a-z]+$", "bad": "[", "flag": true,)"
                R"( "places": 2, "zero": 0, "text": "ab"})");
  ASSERT_TRUE(params.ok());
  Object data = Object::New();
  data.Set("n", Value::NumberText("12.5"));
  data.Set("s", Value::String("de"));
  data.Set("xs", Value(List::New({Value::NumberText("1"), Value::NumberText("2")})));
  Scope scope;
  scope[Root::kData] = Value(data);
  scope[Root::kParams] = *params;
  const char* cases[] = {
      R"({"var": "params.max"})",
      R"({"var": "params"})",
      R"({"var": "params.missing.deeper"})",
      R"({"var": "params.nested.a.b.2"})",
      R"({"var": "params.nested.a.b.7"})",
      R"({"op": "lte", "args": [{"var": "data.n"}, {"var": "params.max"}]})",
      R"({"op": "mul", "args": [{"var": "data.n"}, {"var": "params.rate"}]})",
      R"({"op": "mul", "args": [{"var": "params.big"}, {"var": "params.big"}]})",
      R"({"op": "add", "args": [{"var": "params.big"}, {"var": "params.rate"}]})",
      R"({"op": "round", "args": [{"var": "params.rate"}, {"var": "params.places"}]})",
      R"({"op": "round", "args": [{"var": "params.rate"}, {"var": "params.rate"}]})",
      R"({"op": "div", "args": [1, {"var": "params.zero"}]})",
      R"({"op": "in", "args": [{"op": "upper", "args": [{"var": "data.s"}]}, {"var": "params.names"}]})",
      R"({"op": "list", "args": [{"var": "params.max"}, {"var": "params.text"}, 3]})",
      R"({"op": "matches", "args": [{"var": "params.text"}, {"var": "params.pattern"}]})",
      R"({"op": "matches", "args": [{"var": "params.text"}, {"var": "params.bad"}]})",
      R"({"op": "substring", "args": [{"var": "params.text"}, {"var": "params.rate"}]})",
      R"({"op": "if", "args": [{"var": "params.flag"}, {"var": "params.names"}, 0]})",
      R"({"op": "not", "args": [{"var": "params.max"}]})",
      R"({"op": "sum", "args": [{"var": "data.xs"}, {"op": "mul", "args": [{"var": "item"}, {"var": "params.max"}]}]})",
      R"({"op": "map", "args": [{"var": "params.names"}, {"op": "concat", "args": [{"var": "item"}, {"var": "params.text"}]}]})",
  };
  for (const char* c : cases) {
    StatusOr<Value> e = ParseJSON(c);
    ASSERT_TRUE(e.ok()) << c;
    Expr asVariables = Expr::compile(*e), asRead = Expr::compile(*e, &*params);
    Value want, got;
    std::optional<EvalError> e1 = tryEval([&] { want = plain(evalExpr(asVariables, scope)); });
    std::optional<EvalError> e2 = tryEval([&] { got = plain(evalExpr(asRead, scope)); });
    ASSERT_EQ(e1.has_value(), e2.has_value()) << c;
    if (e1) {
      EXPECT_EQ(e1->message(), e2->message()) << c;
      continue;
    }
    EXPECT_TRUE(equal(want, got) && canonical(want) == canonical(got)) << c;
  }
}

// What an evaluation gives under a budget of its own: its text ("!" and the
// message for an error) and the steps left after it.
template <class F>
std::pair<std::string, int64_t> budgeted(const F& evaluate) {
  EvalBudget budget;
  std::string outcome;
  std::optional<EvalError> err = tryEval([&] { outcome = evaluate(); });
  if (err) outcome = "!" + err->message();
  return {outcome, expr::stepsLeft};
}

// The condition handlers (conditions of when, assert, if, and, or, not
// without making their boolean values) give what the condition of the value
// gives: the same answer or error, after the same number of steps.
TEST(ExpressionFastPath, ConditionsAreTheConditionsOfTheirValues) {
  std::vector<std::string> cases = {
      "eq(1, 1.0)",
      "ne($data.a, $data.b)",
      "lt($data.n, 2)",
      "lte($data.n, $data.n)",
      "gt($data.s, 1)",
      "gte(1, \"x\")",
      "between($data.n, 0, 10)",
      "between(1, \"a\", 2)",
      "in($data.s, $data.xs)",
      "in(1, 2)",
      "in($data.s, list(\"b\", \"ab\"))",
      "exists($data.zz)",
      "empty($data.xs)",
      "empty(\"\")",
      "matches($data.s, \"^a+b$\")",
      "matches(1, \"x\")",
      "matches($data.s, \"(\")",
      "startsWith($data.s, \"a\")",
      "endsWith($data.s, 1)",
      "contains($data.s, \"b\")",
      "not(true)",
      "not(1)",
      "not(not(empty($data.xs)))",
      "not(nope())",
      "and()",
      "and(true, $data.t, eq(1, 1))",
      "and(true, 1)",
      "and(false, nope())",
      "or()",
      "or(false, $data.f, $data.t)",
      "or(false, \"x\")",
      "if($data.t, lt(1, 2), 3)",
      "if($data.f, 1, $data.zz)",
      "if(1, true, true)",
      "$data.t",
      "$data.f",
      "$data.n",
      "$zz.q",
      "true",
      "1",
      "list(true)",
      "add(1, 2)",
      "all($data.bs, $item)",
      "some($data.bs, not($item))",
      "coalesce(null, $data.t)",
      "@yes()",
      "@yes(1)",
      "x-custom(1)",
  };
  // Nested deeper than evaluation reaches, and just within.
  for (int depth : {126, 127, 128, 129}) {
    std::string e = "true";
    for (int i = 1; i < depth; ++i) e = "not(" + e + ")";
    cases.push_back(e);
  }
  Object data =
      testing::json(
          R"({"a": 1, "b": 2, "n": 5, "s": "ab", "xs": ["x", "ab"], "t": true, "f": false, "bs": [true, false]})")
          .asObject();
  StatusOr<Value> fns = ParseJSON(R"({"yes": {"params": [], "body": true}})");
  ASSERT_TRUE(fns.ok());
  Functions functions(fns->asObject());
  Scope scope;
  scope[Root::kData] = Value(data);
  scope.functions = &functions;
  for (const std::string& c : cases) {
    StatusOr<Value> e = ParseJSON(testing::toJson(c));
    ASSERT_TRUE(e.ok()) << c;
    Expr x = Expr::compile(*e);
    auto ofValue = budgeted([&] { return std::string(boolean(evalExpr(x, scope)) ? "true" : "false"); });
    auto ofTest = budgeted([&] { return std::string(expr::evalTest(x.root(), scope, 1) ? "true" : "false"); });
    EXPECT_EQ(ofTest, ofValue) << c;
  }
}

// Operators whose arguments are all literals or variables take handlers that
// read them in place, and round of an add, sub or mul takes that number
// without its value: values, conditions, errors and steps are those of the
// general handlers, at every depth up to the limit.
TEST(ExpressionFastPath, SimpleArgumentsGiveWhatTheGeneralHandlersGive) {
  std::vector<std::string> cases = {
      "eq($data.n, 5)",
      "ne($data.s, \"ab\")",
      "lt($data.n, $data.m)",
      "lte(1, $data.s)",
      "gt($data.zz, 0)",
      "gte($data.m, $data.n)",
      "between($data.n, 1, $data.m)",
      "in($data.s, $data.xs)",
      "in($data.s, $data.s)",
      "exists($data.zz)",
      "empty($data.xs)",
      "matches($data.s, \"^a\")",
      "startsWith($data.s, $data.t)",
      "endsWith($data.s, 3)",
      "contains($data.s, \"b\")",
      "add($data.n, 0.5)",
      "sub($data.n, $data.s)",
      "mul($data.m, $data.m)",
      "div($data.n, 0)",
      "mod($data.m, 4)",
      "abs($data.neg)",
      "round($data.r, 1)",
      "round($data.r)",
      "round($data.r, 99)",
      "min($data.n, 2, $data.m)",
      "max($data.n)",
      "len($data.s)",
      "upper($data.s)",
      "lower(1)",
      "trim($data.s)",
      "concat($data.s, 1, null)",
      "substring($data.s, 1)",
      "substring($data.s, 0, 9)",
      "text($data.n)",
      "typeOf($data.xs)",
      "list($data.n, $data.s)",
      "daysBetween($data.d1, $data.d2)",
      "yearsBetween($data.d1, $data.d2)",
      "x-op($data.n)",
      "nope($data.n)",
      "round(mul($data.m, $data.r), 2)",
      "round(mul($data.m, 3), 0)",
      "round(mul($data.r, $data.r), 15)",
      "round(mul(-0.5, 0), 0)",
      "round(mul($data.big, $data.big), 2)",
      "round(mul($data.big, 10), 1)",
      "round(mul($data.tiny, $data.tiny), 2)",
      "round(mul($data.s, 2), 1)",
      "round(mul($data.zz, 1), 2)",
      "round(mul($data.m, $data.r), 16)",
      "round(mul($data.m, $data.r), -1)",
      "round(mul($data.m, $data.r), \"2\")",
      "round(add($data.m, $data.r), 1)",
      "round(sub($data.n, mul($data.m, $data.r)), 2)",
      "round(mul(add($data.m, 1), $data.r))",
      "round(add($data.big, $data.big), 0)",
      "round(sub($data.s, 1), 2)",
      "round(mul($data.m, 2), $data.n)",
      "round(add($data.m, 2), add(1, 1))",
      "round(mul($data.m, $data.r), $data.s)",
      "round(sub($data.tiny, $data.big), 3)",
      "round(mul(mul($data.big, $data.big), $data.big), 2)",
      "round(add(mul($data.m, $data.m), nope(1)), 2)",
  };
  Object data = testing::json(
                    R"({"n": 5, "m": 12.5, "s": "ab", "t": "a", "xs": ["x", "ab"], "neg": -3, "r": 2.345,
          "d1": "2024-01-31", "d2": "2025-03-01", "big": 9999999999999999999, "tiny": 1e-99999})")
                    .asObject();
  Scope scope;
  scope[Root::kData] = Value(data);
  for (const std::string& c : cases) {
    for (int depth : {1, 100, 127, 128}) {
      StatusOr<Value> e = ParseJSON(testing::toJson(c));
      ASSERT_TRUE(e.ok()) << c;
      // Compiled as a root, evaluated deeper (as a function body may be).
      expr::Node fast = expr::compileNode(*e, 1);
      expr::Node general = fast;
      const expr::OpInfo* op = expr::findOperator(general.text);
      if (!op) op = general.text.substr(0, 2) == "x-" ? &expr::customOperator() : &expr::unknownOperator();
      size_t k = std::min<size_t>(general.args.size(), 4);
      general.run = op->run[k];
      general.test = op->test[k];
      for (bool asCondition : {false, true}) {
        auto run = [&](const expr::Node& n) {
          return budgeted([&] {
            return asCondition ? std::string(expr::evalTest(n, scope, depth) ? "true" : "false")
                               : canonical(plain(expr::evalNode(n, scope, depth)));
          });
        };
        EXPECT_EQ(run(fast), run(general)) << c << " at " << depth;
      }
    }
  }
}

// sum of add, sub or mul per element takes each number without its value:
// the same totals and errors as the same arithmetic behind an if, which
// takes the values (random short and long numbers, texts that are none),
// with a second argument read from the element, from another root, from a
// name that is no root (null) or a literal.
TEST(ExpressionFastPath, SumsOfArithmeticAreTheSumsOfTheirValues) {
  std::vector<std::string> texts = numberTexts();
  std::mt19937 rng(37);
  for (const char* op : {"add", "sub", "mul"})
    for (const char* second : {R"({"var": "item.b"})", R"({"var": "data.k"})", R"({"var": "nope.b"})", "2.5"}) {
      std::string each = std::string(R"({"op": ")") + op + R"(", "args": [{"var": "item.a"}, )" + second + "]}";
      StatusOr<Value> wide = ParseJSON(R"({"op": "sum", "args": [{"var": "data.xs"}, )" + each + "]}");
      StatusOr<Value> valued =
          ParseJSON(R"({"op": "sum", "args": [{"var": "data.xs"}, {"op": "if", "args": [true, )" + each + ", 0]}]}");
      ASSERT_TRUE(wide.ok() && valued.ok());
      Expr fast = Expr::compile(*wide), general = Expr::compile(*valued);
      for (int i = 0; i < 600; ++i) {
        List xs = List::New();
        for (size_t k = rng() % 6; k > 0; --k) {
          Object item = Object::New();
          std::string a = texts[rng() % texts.size()], b = texts[rng() % (i % 2 ? 30 : texts.size())];
          item.Set("a", rng() % 50 == 0 ? Value::String(a) : Value::NumberText(a));
          item.Set("b", Value::NumberText(b));
          xs.push_back(Value(item));
        }
        Object data = Object::New();
        data.Set("xs", Value(xs));
        data.Set("k", Value::NumberText(texts[rng() % texts.size()]));
        Scope scope;
        scope[Root::kData] = Value(data);
        auto outcome = [&](const Expr& x) {
          Value got;
          std::optional<EvalError> e = tryEval([&] { got = evalExpr(x, scope); });
          return e ? "!" + e->message() : form(num(got));
        };
        ASSERT_EQ(outcome(fast), outcome(general)) << op << " " << second << " " << i;
      }
    }
}

// plain of number texts takes the same shortcut as plain of decimals (a
// text that is canonical as written is returned as it is, below 1 too).
TEST(ExpressionFastPath, PlainOfNumberTextsIsThePlainOfTheirDecimals) {
  std::vector<std::string> texts = numberTexts();
  for (const char* t : {"0.5", "-0.000001", "0.0000001", "0.123456789012345", "0.1234567890123456", "-0.0",
                        "123456789012345", "1234567890123456", "99999.9999999999"})
    texts.push_back(t);
  for (const std::string& t : texts) {
    std::optional<Decimal> d = Decimal::parse(t);
    ASSERT_TRUE(d) << t;
    Value fromText, fromDecimal;
    std::optional<EvalError> e1 = tryEval([&] { fromText = plain(Value::NumberText(t)); });
    std::optional<EvalError> e2 = tryEval([&] { fromDecimal = plain(Value(*d)); });
    ASSERT_EQ(e1.has_value(), e2.has_value()) << t;
    if (e1) continue;
    ASSERT_EQ(fromText.numberText(), fromDecimal.numberText()) << t;
  }
}

// sum over a list, with and without a mul per element, gives what adding the
// decimals one after another gives, also when the total leaves the short
// form part way (long coefficients, far exponents, texts that are no
// numbers).
TEST(ExpressionFastPath, SumsAreTheDecimalSums) {
  std::vector<std::string> texts = numberTexts();
  std::mt19937 rng(31);
  StatusOr<Value> plainSum = ParseJSON(R"({"op": "sum", "args": [{"var": "data.xs"}, {"var": "item.a"}]})");
  StatusOr<Value> mulSum = ParseJSON(
      R"({"op": "sum", "args": [{"var": "data.xs"}, {"op": "mul", "args": [{"var": "item.a"}, {"var": "item.b"}]}]})");
  ASSERT_TRUE(plainSum.ok() && mulSum.ok());
  Expr sumA = Expr::compile(*plainSum), sumAB = Expr::compile(*mulSum);
  for (int i = 0; i < 3000; ++i) {
    List xs = List::New();
    // What adding the decimals in order gives: a total, or the first failure.
    // A failing mul raises at once; a sum's coercion failure and overflow
    // are raised after the last element.
    Decimal wantA, wantAB;
    std::string deferredA, deferredAB, raisedAB;
    size_t n = rng() % 6;
    for (size_t k = 0; k < n; ++k) {
      Object item = Object::New();
      std::string a = texts[rng() % (i % 3 == 0 ? 30 : texts.size())];
      std::string b = texts[rng() % texts.size()];
      Value va = rng() % 40 == 0 ? Value::String(a) : Value::NumberText(a);
      item.Set("a", va);
      item.Set("b", Value::NumberText(b));
      xs.push_back(Value(item));
      if (!va.isNumberText()) {
        if (deferredA.empty()) deferredA = "number expected, got \"" + a + "\"";
        if (raisedAB.empty()) raisedAB = "number expected, got \"" + a + "\"";
        continue;
      }
      Decimal da = *Decimal::parse(a), db = *Decimal::parse(b), p, next;
      if (deferredA.empty()) {
        if (add(wantA, da, next)) wantA = next;
        else deferredA = "sum overflowed";
      }
      if (!mul(da, db, p)) {
        if (raisedAB.empty()) raisedAB = "mul overflowed";
        continue;
      }
      if (deferredAB.empty()) {
        if (add(wantAB, p, next)) wantAB = next;
        else deferredAB = "sum overflowed";
      }
    }
    Object data = Object::New();
    data.Set("xs", Value(xs));
    Scope scope;
    scope[Root::kData] = Value(data);
    for (int which = 0; which < 2; ++which) {
      Value got;
      std::optional<EvalError> e = tryEval([&] { got = evalExpr(which ? sumAB : sumA, scope); });
      std::string fail = which ? (raisedAB.empty() ? deferredAB : raisedAB) : deferredA;
      if (!fail.empty()) {
        ASSERT_TRUE(e.has_value()) << i;
        ASSERT_EQ(e->message(), fail) << i;
        continue;
      }
      ASSERT_FALSE(e.has_value()) << e->message();
      ASSERT_TRUE(got.isDecimal());
      ASSERT_EQ(form(got.asDecimal()), form(which ? wantAB : wantA)) << i << " " << which;
    }
  }
}

}  // namespace
}  // namespace quorvane
