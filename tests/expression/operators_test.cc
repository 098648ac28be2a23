// The built-in operators: argument counts, laziness, coercion order, results
// and error texts.
#include <gtest/gtest.h>

#include "cases.h"
#include "quorvane/json/json.h"

namespace quorvane {
namespace {

using testing::runCases;
using testing::written;

// o1 and o2 hold the same members in a different order, with 2 in one list and 2.0 in the other,
// so a comparison that minded member order or number spelling would tell them apart. word has five
// code points but six UTF-8 bytes, which separates counting characters from counting bytes.
const char kEnv[] = R"({"data": {
  "obj": {}, "o1": {"a": 1, "b": [1, 2]}, "o2": {"b": [1, 2.0], "a": 1},
  "amount": 250, "word": "héllo"}})";

// nope names no operator, so evaluating nope() gives an error of its own. When eq(1, 2, nope())
// reports the count instead, the third argument was not evaluated. An unknown operator has no
// count to check: its arguments are evaluated first, so Add(nope()) complains about nope, not Add.
TEST(ExpressionArity, CheckedBeforeAnyArgumentIsEvaluated) {
  // An expected text that starts with ! is an error message; the others are the written result.
  runCases({
      {"eq(1, 2, nope())", "!eq takes 2 argument(s), got 3"},
      {"not()", "!not takes 1 argument(s), got 0"},
      {"if(true, 1)", "!if takes 3 argument(s), got 2"},
      {"all(list())", "!all takes 2 argument(s), got 1"},
      {"min()", "!min takes at least 1 argument(s)"},
      {"max()", "!max takes at least 1 argument(s)"},
      {"round(1, 2, nope())", "!round takes 1 to 2 arguments, got 3"},
      {"substring(\"a\")", "!substring takes 2 to 3 arguments, got 1"},
      {"Add(1, 2)", "!unknown operator Add"},
      {"Add(nope())", "!unknown operator nope"},  // arguments first
      {"list(eq(1))", "!eq takes 2 argument(s), got 1"},
  });
}

// Each operand is coerced only when it is reached: and(false, "x") is false, but and(true, "x")
// must look at "x" and fails. No other type stands in for a boolean, so 1 and null are errors.
// coalesce passes over null alone; 0, "" and false are values and end the search.
TEST(ExpressionLogic, LazyOperatorsEvaluateOnlyWhatDecides) {
  runCases({
      {"and()", "true"},
      {"or()", "false"},
      {"and(false, \"x\")", "false"},
      {"and(true, \"x\")", "!boolean expected, got \"x\""},
      {"and(true, true)", "true"},
      {"or(false, 1)", "!boolean expected, got 1"},
      {"or(true, nope())", "true"},
      {"or(false, false)", "false"},
      {"if(1, 2, 3)", "!boolean expected, got 1"},
      {"if(true, 1, nope())", "1"},
      {"if(false, nope(), 2)", "2"},
      {"coalesce(null, 0)", "0"},
      {"coalesce()", "null"},
      {"coalesce(null, null)", "null"},
      {"coalesce(\"\", nope())", "\"\""},
      {"coalesce(false, 1)", "false"},
      {"not(true)", "false"},
      {"not(null)", "!boolean expected, got null"},
  });
}

// Equality compares values without converting types: "1" is not 1, while a computed div(2, 2)
// equals a plain 1. Ordering takes numbers only, so two strings fail instead of being compared.
// between includes both bounds, and it evaluates all three arguments before it coerces them from
// left to right; that is why nope is reported before "x".
TEST(ExpressionComparison, EqualityOrderingAndMembership) {
  runCases(
      {
          {"eq(1, div(2, 2))", "true"},
          {"eq(1, 1.0)", "true"},
          {"eq(\"1\", 1)", "false"},
          {"eq($data.o1, $data.o2)", "true"},
          {"eq(null, null)", "true"},
          {"ne(null, null)", "false"},
          {"ne(1, 2)", "true"},
          {"eq(list(1, \"a\"), list(1.0, \"a\"))", "true"},
          {"eq($data.obj, null)", "false"},
          {"in(1, list(div(2, 2)))", "true"},
          {"in(3, list(1, 2))", "false"},
          {"in($data.o2, list($data.o1))", "true"},
          {"in(1, null)", "!in expects a list as its second argument"},
          {"in(1, \"1\")", "!in expects a list as its second argument"},
          {"lt(\"a\", \"b\")", "!number expected, got \"a\""},
          {"lt(1, \"b\")", "!number expected, got \"b\""},
          {"lt(1, 2)", "true"},
          {"lt(2, 2)", "false"},
          {"lte(2, 2)", "true"},
          {"gt(div(1, 3), 0.333333333333333)", "true"},  // decimals, not plain
          {"gte($data.amount, 250)", "true"},
          {"gte(1, 2)", "false"},
          {"between(5, 1, 5)", "true"},
          {"between(1, 1, 5)", "true"},
          {"between(0, 1, 5)", "false"},
          {"between(1, \"a\", \"b\")", "!number expected, got \"a\""},
          {"between(\"x\", nope(), 1)", "!unknown operator nope"},  // evaluation, then coercion
      },
      kEnv);
}

// exists and empty are not opposites: 0 and false exist and are not empty, while "" and list() are
// empty. A missing member reads as null. list(null) has one element, so it is not empty.
TEST(ExpressionTests, ExistsEmptyTypeOf) {
  runCases(
      {
          {"exists(false)", "true"},
          {"exists(0)", "true"},
          {"exists(null)", "false"},
          {"exists($data.missing)", "false"},
          {"empty(0)", "false"},
          {"empty(false)", "false"},
          {"empty(null)", "true"},
          {"empty(\"\")", "true"},
          {"empty(list())", "true"},
          {"empty($data.obj)", "true"},
          {"empty($data.o1)", "false"},
          {"empty(list(null))", "false"},
          {"typeOf(null)", "\"null\""},
          {"typeOf(true)", "\"boolean\""},
          {"typeOf(1)", "\"number\""},
          {"typeOf(add(1, 1))", "\"number\""},
          {"typeOf(\"1\")", "\"string\""},
          {"typeOf(list())", "\"list\""},
          {"typeOf($data.obj)", "\"object\""},
      },
      kEnv);
}

// Rounding takes ties to the even digit: 2.5 gives 2, 3.5 gives 4, and 2.345 to two places gives
// 2.34. mod takes the sign of the dividend, so -7 mod 2 is -1 and 7 mod -2 is 1. The order of
// checks shows in the errors: div coerces both operands before it tests for zero, whereas round
// checks its places before it coerces the number, so round("x", 16) reports the places.
TEST(ExpressionArithmetic, DecimalResultsAndErrors) {
  // mul(1E+200, 1E+200) does not overflow in mul itself; 1E+400 is refused when the result is
  // written as a number or as text. At the other end, 1E-401 is written as 0.
  runCases({
      {"add(0.1, 0.2)", "0.3"},
      {"eq(add(0.1, 0.2), 0.3)", "true"},
      {"sub(1, 0.9)", "0.1"},
      {"mul(1.1, 1.1)", "1.21"},
      {"div(1, 3)", "0.333333333333333"},
      {"div(2, 3)", "0.666666666666667"},
      {"div(10, 4)", "2.5"},
      {"div(0, 5)", "0"},
      {"div(1, 0)", "!division by zero"},
      {"div(1, sub(1, 1))", "!division by zero"},
      {"div(\"a\", 0)", "!number expected, got \"a\""},
      {"div(1, \"a\")", "!number expected, got \"a\""},
      {"mod(5, 0)", "!division by zero"},
      {"mod(-7, 2)", "-1"},
      {"mod(7, -2)", "1"},
      {"mod(5.5, 2)", "1.5"},
      {"mod(1E+35, 3)", "!mod overflowed"},
      {"abs(mul(-1, 0))", "0"},
      {"abs(-2.5)", "2.5"},
      {"abs(\"1\")", "!number expected, got \"1\""},
      {"min(3, 1, 2)", "1"},
      {"max(3, 1, 2)", "3"},
      {"max(7)", "7"},
      {"min(1, \"a\", nope())", "!unknown operator nope"},
      {"min(1, \"a\", \"b\")", "!number expected, got \"a\""},
      {"round(2.5)", "2"},
      {"round(3.5)", "4"},
      {"round(-2.5)", "-2"},
      {"round(1.005, 2)", "1"},
      {"round(1.015, 2)", "1.02"},
      {"round(2.345, 2.0)", "2.34"},
      {"round(\"x\", 16)", "!round supports at most 15 decimal places"},
      {"round(1, -1)", "!round places must be a non-negative whole number"},
      {"round(1, 1.5)", "!round places must be a non-negative whole number"},
      {"round(1, \"a\")", "!number expected, got \"a\""},
      {"round(\"x\", 2)", "!number expected, got \"x\""},
      {"round(1E+30, 15)", "!round overflowed"},
      {"mul(1E+200, 1E+200)", "!number out of range"},
      {"mul(1E-300, 1E-101)", "0"},
      {"text(mul(1E+200, 1E+200))", "!number out of range"},
  });
}

TEST(ExpressionArithmetic, OverflowNamesTheOperator) {
  // Decimals near the exponent limit only arise inside the interpreter.
  Scope scope;
  // This is 9 times ten to the power 999999. Doubling it or multiplying it by ten needs a larger
  // exponent, which is what each overflow below relies on.
  Value big(Decimal::fromParts(false, 9, 999999));
  scope[Root::kData] = Value(List::New({big, big}));
  EXPECT_EQ(testing::evalRaw("add($data.0, $data.1)", scope), "!add overflowed");
  EXPECT_EQ(testing::evalRaw("mul($data.0, 10)", scope), "!mul overflowed");
  EXPECT_EQ(testing::evalRaw("div($data.0, 0.1)", scope), "!div overflowed");
  // Negating the value keeps its exponent, so this succeeds. Only the start of the very long text
  // is compared.
  EXPECT_EQ(testing::evalRaw("sub(0, $data.0)", scope).substr(0, 3), "-90");
  // sum evaluates $item for both elements of the list, and adding the second to the first
  // overflows under the name sum, not add.
  EXPECT_EQ(testing::evalRaw("sum($data, $item)", scope), "!sum overflowed");
}

// lower and upper change ASCII letters only, so À and ß stay. trim likewise removes space, tab, CR
// and LF but keeps U+00A0. substring cuts a start or length past the end down to what is there,
// even 1E+30, but refuses negative or fractional ones; its first argument is coerced before that
// check, so substring(5, -1) reports the 5.
TEST(ExpressionText, StringsByCodePoints) {
  runCases(
      {
          {"len($data.word)", "5"},
          {"len(list(1, 2, 3))", "3"},
          {"len(5)", "!len expects a string or a list"},
          {"len(null)", "!len expects a string or a list"},
          {"lower(\"ÀBc\")", "\"Àbc\""},
          {"upper(\"straße\")", "\"STRAßE\""},
          {"lower(1)", "!string expected, got 1"},
          {"trim(\" \\t\\na b\\r\\n \")", "\"a b\""},
          {"trim(\"\u00a0x \")", "\"\u00a0x\""},
          {"concat()", "\"\""},
          {"concat(\"a\", \"b\", \"c\")", "\"abc\""},
          {"concat(\"a\", 1)", "!string expected, got 1"},
          {"substring(\"hello\", 1, 3)", "\"ell\""},
          {"substring(\"hello\", 10)", "\"\""},
          {"substring(\"hello\", 2, 100)", "\"llo\""},
          {"substring(\"hello\", 1E+30)", "\"\""},
          {"substring($data.word, 1, 2)", "\"él\""},
          {"substring(\"abc\", -1)", "!substring start must be a non-negative whole number"},
          {"substring(\"abc\", 0, 0.5)", "!substring length must be a non-negative whole number"},
          {"substring(5, -1)", "!string expected, got 5"},
          {"substring(\"abc\", \"1\")", "!number expected, got \"1\""},
          {"text(1.50)", "\"1.5\""},
          {"text(null)", "\"\""},
          {"text(true)", "\"true\""},
          {"text(list(1, \"a\"))", "\"1, a\""},
          {"text(div(1, 3))", "\"0.333333333333333\""},
          {"text($data.o1)", R"("{\"a\":1,\"b\":[1,2]}")"},
          {"startsWith(\"abc\", \"\")", "true"},
          {"startsWith(\"abc\", \"ab\")", "true"},
          {"startsWith(\"abc\", \"b\")", "false"},
          {"endsWith(\"abc\", \"\")", "true"},
          {"endsWith(\"abc\", \"bc\")", "true"},
          {"endsWith(\"c\", \"bc\")", "false"},
          {"contains(\"abc\", \"\")", "true"},
          {"contains(\"abc\", \"d\")", "false"},
          {"startsWith(1, \"a\")", "!string expected, got 1"},
          {"startsWith(\"a\", 1)", "!string expected, got 1"},
          {"list()", "[]"},
      },
      kEnv);
}

// A pattern may match anywhere unless it is anchored. The dot also matches a newline, and $ means
// the very end, so "a\n" does not match a$. The pattern is checked before the subject is coerced,
// and one built by concat gets the same check as a literal.
TEST(ExpressionMatches, SearchesWithPortablePatterns) {
  runCases({
      {"matches(\"abc\", \"b\")", "true"},
      {"matches(\"abc\", \"^b\")", "false"},
      {"matches(\"a\\nb\", \"a.b\")", "true"},
      {"matches(\"a\\n\", \"a$\")", "false"},
      {"matches(\"\", \"a+\")", "false"},
      {"matches(\"\", \"(\")", "!pattern \"(\": unbalanced '('"},
      {"matches(\"\", concat(\"(\", \"\"))", "!pattern \"(\": unbalanced '('"},
      {"matches(\"x\", \"(a+)+\")",
       "!pattern \"(a+)+\": a group that repeats must not contain an unbounded quantifier "
       "(*, + or {n,})"},
      {"matches(1, \"(\")", "!pattern \"(\": unbalanced '('"},  // the pattern first
      {"matches(1, \"a\")", "!string expected, got 1"},
      {"matches(\"a\", 1)", "!string expected, got 1"},
      {"if(false, matches(\"\", \"(\"), true)", "true"},  // a bad literal only when reached
  });
}

TEST(ExpressionMatches, SubjectLimitAndInvalidBytes) {
  Scope scope;
  Object data = Object::New();
  // 9999 letters and the final b make exactly 10000 code points, the longest subject accepted; the
  // next one is one over.
  data.Set("ok", Value::String(std::string(9999, 'a') + "b"));
  data.Set("long", Value::String(std::string(10001, 'a')));
  std::string wide;
  for (int i = 0; i < 10000; ++i) wide += "é";  // 10000 code points, 20000 bytes
  data.Set("wide", Value::String(wide));
  // The literal is split because a hex escape takes every hex digit that follows it, and b is one:
  // written together, the escape would run on into the b.
  data.Set("bad", Value::String(std::string_view("a\xff"
                                                 "b")));
  scope[Root::kData] = Value(data);
  EXPECT_EQ(testing::evalRaw("matches($data.ok, \"b$\")", scope), "true");
  // At 20000 bytes this subject passes only because the limit counts code points.
  EXPECT_EQ(testing::evalRaw("matches($data.wide, \"^é+$\")", scope), "true");
  EXPECT_EQ(testing::evalRaw("matches($data.long, \"b\")", scope),
            "!matches: the subject is longer than 10000 code points");
  // A byte that is no UTF-8 is one character, U+FFFD.
  EXPECT_EQ(testing::evalRaw("matches($data.bad, \"^a.b$\")", scope), "true");
  EXPECT_EQ(testing::evalRaw("len($data.bad)", scope), "3");
}

}  // namespace
}  // namespace quorvane
