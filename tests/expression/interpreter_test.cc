// The interpreter itself: expression forms, variables, user functions, host
// operators, depth limits, the coercions and the exits plain and render.
#include <gtest/gtest.h>

#include <stdexcept>

#include "cases.h"
#include "quorvane/json/json.h"

namespace quorvane {
namespace {

using testing::Case;
using testing::json;
using testing::runCases;
using testing::toJson;
using testing::written;

// In the case tables a leading "!" marks an expected evaluation error and the rest is its message,
// in the way the plain test below prefixes a caught message. Without the mark, the string is the
// written form of the resulting value.
const char kNotExpr[] = "!not an expression: expected a literal, {var}, {op, args} or {fn, args}";

// Lookup failures and malformed nodes are kept apart here. A path that leads nowhere (bad index,
// missing member, unknown root, a step into a string) gives null without an error, while a node of
// the wrong shape gives the one fixed message whatever is wrong with it.
TEST(ExpressionForms, LiteralsVariablesAndMalformedNodes) {
  // Each odd entry serves a case: the member named "" answers the path `$data.`, and `total` is
  // present in the environment yet must still read as null, so being in the map is not enough to
  // be reachable.
  const char* env = R"({"data": {"items": [{"price": 1.5}, {"price": 2}], "name": "x", "": 7},
                        "total": 5})";
  runCases(
      {
          {"\"abc\"", "\"abc\""},
          {"1.50", "1.5"},  // normalized on the way in
          {"null", "null"},
          {"$data.items.0.price", "1.5"},
          {"$data.items.01.price", "2"},  // leading zeros name the same index
          {"$data.items.-1", "null"},
          {"$data.items.x", "null"},
          {"$data.items.5", "null"},
          {"$data.items.99999999999999999999", "null"},  // beyond int64
          {"$data.name.first", "null"},
          {"$data.", "7"},  // an empty segment is the member with the empty name
          {"$foo.bar", "null"},
          {"$total", "null"},  // held in the environment but no root
          {"$", "null"},
          {"$data", R"({"items":[{"price":1.5},{"price":2}],"name":"x","":7})"},
          {"[1,2]", kNotExpr},
          {R"({"var":"data","x":1})", kNotExpr},
          {R"({"op":"add","args":5})", kNotExpr},
          {R"({"var":5})", kNotExpr},
          {R"({"fn":"f","args":[],"x":1})", kNotExpr},
          {R"({"op":1,"args":[]})", kNotExpr},
          {"{}", kNotExpr},
          {"list(1, 2)", "[1,2]"},
          // A malformed node is only an error when evaluation reaches it.
          {"if(true, 1, [1])", "1"},
          {"if(false, eq(1), 2)", "2"},
      },
      env);
}

// Wraps inner in n calls of op, so nested("not", 2, "true") gives not(not(true)). With the root at
// depth 1, inner sits at depth n + 1, which is the sum behind the limits in the depth tests.
std::string nested(const std::string& op, int n, const std::string& inner) {
  std::string s;
  for (int i = 0; i < n; ++i) s += op + "(";
  s += inner;
  for (int i = 0; i < n; ++i) s += ")";
  return s;
}

// The limit is inclusive: depth 128 evaluates and 129 fails. The results also follow from parity,
// since 127 negations of true give false, while the passing cases with 126 negations in total give
// true.
TEST(ExpressionDepth, CountsOperatorAndCallLevelsFromTheRoot) {
  const std::string tooDeep = "!expression nested more than 128 deep";
  // The body holds 120 `not` levels. Under nested("not", 6, ...) the call is at depth 7 and the
  // body starts at 8, so its literal lands at 8 + 120 = 128, the last depth allowed. One more
  // outer level pushes it to 129.
  const std::string functions = R"({"wrap": {"params": [], "body": )" + toJson(nested("not", 120, "true")) + "}}";
  runCases(
      {
          {nested("not", 127, "true"), "false"},  // the literal sits at depth 128
          {nested("not", 128, "true"), tooDeep},
          {nested("not", 300, "true"), tooDeep},
          // A function body is evaluated one level below the call.
          {nested("not", 6, "@wrap()"), "true"},
          {nested("not", 7, "@wrap()"), tooDeep},
          // The per-element expression is at the depth of the list expression.
          {"map(list(1), " + nested("not", 126, "true") + ")", "[true]"},
          {"map(list(1), " + nested("not", 127, "true") + ")", tooDeep},
      },
      "{}", functions);
}

// A list of literals is built once when compiled; it gives what the same
// list of computed values gives, at the same depth limit (also inside a
// function body, which lies deeper the deeper the call) and the same cost.
TEST(ExpressionDepth, ListsOfLiteralsAsComputedLists) {
  // `coalesce` serves as padding because it hands a non-null list through unchanged, so depth can
  // be added without altering the expected value.
  const std::string tooDeep = "!expression nested more than 128 deep";
  // Twin functions: `lit` has only literals in its list, while `var` reads one element from its
  // argument and so has to be computed at each call. Called with "a" they must give equal lists
  // and fail at the same depth.
  const std::string functions = R"({"lit": {"params": [], "body": )" +
                                toJson(nested("coalesce", 120, "list(1, \"a\", null, true, 2.50)")) +
                                R"(}, "var": {"params": ["a"], "body": )" +
                                toJson(nested("coalesce", 120, "list(1, $arg.a, null, true, 2.50)")) + "}}";
  // These cases check that a list of literals still acts as an ordinary value: in error messages,
  // as an operand, and inside per-element expressions. In the nested sum the inner sum is 1 + 2 =
  // 3 and is added once for each of three outer elements, giving 9.
  std::vector<Case> cases = {
      {"list(1, \"a\", null, true, 2.50)", R"([1,"a",null,true,2.5])"},
      {"list()", "[]"},
      {"concat(\"x\", list(\"a\", \"b\"))", R"(!string expected, got ["a","b"])"},
      {"in(\"b\", list(\"a\", \"b\"))", "true"},
      {"sum(list(1, 2, 3), sum(list(1, 2), $item))", "9"},
      {"map(list(1, 2), list($item, \"x\"))", R"([[1,"x"],[2,"x"]])"},
  };
  // The list's arguments at depth 127, 128 and 129.
  for (int n : {125, 126, 127}) {
    // With n wrappers the list is at n + 1 and its arguments at n + 2, so 126 is the last n that
    // fits. The arguments' depth counts even where the list was built at compile time.
    std::string want = n < 127 ? R"([1,"a"])" : tooDeep;
    cases.push_back({nested("coalesce", n, "list(1, \"a\")"), want});
    cases.push_back({nested("coalesce", n, "list(1, $data.a)"), want});
  }
  // Function bodies one level below the call.
  for (int n : {4, 5, 6}) {
    // The call is at n + 1, the body starts at n + 2, and 120 wrappers put the list at n + 122 and
    // its arguments at n + 123. For n = 5 that is 128, for n = 6 it is 129.
    std::string want = n < 6 ? R"([1,"a",null,true,2.5])" : tooDeep;
    cases.push_back({nested("coalesce", n, "@lit()"), want});
    cases.push_back({nested("coalesce", n, "@var(\"a\")"), want});
  }
  runCases(cases, R"({"data": {"a": "a"}})", functions);
}

// Two separate limits are reached here. `count` uses three depth levels per call, so its 33rd call
// is only at depth 97 and the call limit of 32 stops it. `deep` uses five per call, so its 26th
// call is at depth 126 and the body passes 128 before the call limit matters.
TEST(ExpressionFunctions, CallsBindArgumentsAndLimitTheirNesting) {
  // A usable definition needs a `params` list and a `body` member; a body of null counts as
  // present and evaluates to null. A malformed body leaves the function known and fails only when
  // called. Repeated parameter names still count toward the argument total, with the later
  // argument winning, and a parameter that is not a string binds under the empty name.
  const char* functions = R"({
    "f": {"params": ["a", "b"], "body": {"op": "add", "args": [{"var": "arg.a"}, {"var": "arg.b"}]}},
    "count": {"params": ["n"], "body": {"op": "if", "args": [
        {"op": "lte", "args": [{"var": "arg.n"}, 1]}, 1,
        {"op": "add", "args": [1, {"fn": "count", "args": [{"op": "sub", "args": [{"var": "arg.n"}, 1]}]}]}]}},
    "deep": {"params": [], "body": {"op": "not", "args": [{"op": "not", "args": [{"op": "not", "args": [
        {"op": "not", "args": [{"fn": "deep", "args": []}]}]}]}]}},
    "noBody": {"params": []},
    "noParams": {"body": 1},
    "paramsNoList": {"params": "a", "body": 1},
    "nullBody": {"params": [], "body": null},
    "seeItem": {"params": ["x"], "body": {"op": "list", "args": [{"var": "item"}, {"var": "arg.x"}]}},
    "outer": {"params": ["a"], "body": {"fn": "inner", "args": [2]}},
    "inner": {"params": ["b"], "body": {"var": "arg"}},
    "dup": {"params": ["a", "a"], "body": {"var": "arg"}},
    "odd": {"params": [1], "body": {"var": "arg"}},
    "roots": {"params": [], "body": {"op": "list", "args": [{"var": "data.x"}, {"var": "value"}]}},
    "bad": {"params": [], "body": [1]},
    "notObject": 5
  })";
  // The order of checks shows in which error wins: first the function name, then the argument
  // count, and only then the arguments, so `nope()` is not reached in either failing call. Inside
  // a body `data` stays readable, but `value` reads as null although the environment holds 9.
  runCases(
      {
          {"@f(1, 2)", "3"},
          {"@f(1)", "!function f takes 2 argument(s), got 1"},
          {"@f(nope(), 1, 2)", "!function f takes 2 argument(s), got 3"},  // nothing evaluated
          {"@count(32)", "32"},
          {"@count(33)", "!function calls nested too deeply"},
          {"@deep()", "!expression nested more than 128 deep"},
          {"@zz()", "!unknown function zz"},
          {"@zz(nope())", "!unknown function zz"},
          {"@noBody()", "!unknown function noBody"},
          {"@noParams()", "!unknown function noParams"},
          {"@paramsNoList()", "!unknown function paramsNoList"},
          {"@notObject()", "!unknown function notObject"},
          {"@nullBody()", "null"},
          {"@bad()", kNotExpr},
          {"map(list(1), @seeItem(5))", "[[null,5]]"},  // the caller's item is not seen
          {"@outer(1)", R"({"b":2})"},                  // only the callee's own arguments
          {"@dup(1, 2)", R"({"a":2})"},
          {"@odd(7)", R"({"":7})"},
          {"@roots()", "[3,null]"},
      },
      R"({"data": {"x": 3}, "value": 9})", functions);
  // Without functions no function is known.
  runCases({{"@f(1, 2)", "!unknown function f"}});
}

// The table hands out pointers to functions it keeps, and an unknown name gives a null pointer.
TEST(ExpressionFunctions, BodiesAreCompiledOncePerTable) {
  Functions table(json(R"({"f": {"params": [], "body": 1}})").asObject());
  const expr::Function* first = table.find("f");
  ASSERT_NE(first, nullptr);
  // Addresses are compared because a second compilation would yield an equal function, which a
  // comparison of results could not tell from the first.
  EXPECT_EQ(table.find("f"), first);
  EXPECT_EQ(table.find("g"), nullptr);
}

// Extends the conformance set with operators that each provoke one outcome at the host boundary.
// The return types are spelled out because the lambdas return a HostValue, a Status or nothing at
// all, and each must still yield a StatusOr.
Operators testOperators() {
  Operators ops = ConformanceOperators();
  ops["x-echo"] = [](const std::vector<HostValue>& args) -> StatusOr<HostValue> { return HostValue(HostList(args)); };
  ops["x-error"] = [](const std::vector<HostValue>&) -> StatusOr<HostValue> { return Status::Plain("bad input"); };
  ops["x-throw"] = [](const std::vector<HostValue>&) -> StatusOr<HostValue> { throw std::runtime_error("boom"); };
  // The operator itself succeeds; the failure arises when its result is converted back to a JSON
  // value, and it is still reported under the operator's name.
  ops["x-nan"] = [](const std::vector<HostValue>&) -> StatusOr<HostValue> {
    return HostValue(std::numeric_limits<double>::quiet_NaN());
  };
  ops["x-map"] = [](const std::vector<HostValue>&) -> StatusOr<HostValue> {
    HostMap m;
    m["b"] = HostValue(1);
    // The integer is 2^53 + 1, the smallest positive whole number a double cannot hold, so it
    // shows whether results from the host are normalized as doubles.
    m["a"] = HostValue(HostList{HostValue(0.1), HostValue(int64_t{9007199254740993})});
    m["B"] = HostValue("s");
    return HostValue(std::move(m));
  };
  // Builds lists nested as deep as the argument says. The loop starts at 1 because v is already
  // one list: 1 gives [] and 3 gives [[[]]]. It reads args[0] directly, so it must be called with
  // a number.
  ops["x-deep"] = [](const std::vector<HostValue>& args) -> StatusOr<HostValue> {
    HostValue v = HostValue(HostList());
    for (int i = 1; i < static_cast<int>(args[0].number()); ++i) v = HostValue(HostList{v});
    return v;
  };
  // A name bound to an empty function must be reported just like a name that is absent, rather
  // than being invoked.
  ops["x-empty"] = HostFunction();
  return ops;
}

// Failures carry different texts by where they arise. An error returned or thrown by the operator,
// or a result that cannot be converted, is prefixed with the operator's name. An argument too
// large for a double (1E+400 here) fails before the call with the plain range message.
TEST(ExpressionCustomOperators, HandOverAndFailures) {
  Operators ops = testOperators();
  runCases(
      {
          {"x-echo(1, \"a\", null, true)", R"([1,"a",null,true])"},
          {"x-echo(div(1, 3), mul(1E+20, 1))", "[0.333333333333333,100000000000000000000]"},
          {"x-echo({\"var\":\"data\"})", R"([{"a":2,"b":1}])"},  // map keys in byte order
          // The integer normalizes to 9007199254740992, then leaves with 15 digits.
          {"x-map()", R"({"B":"s","a":[0.1,9007199254740990],"b":1})"},
          {"x-error()", "!custom operator x-error failed: bad input"},
          {"x-throw()", "!custom operator x-throw failed: boom"},
          {"x-nan()", "!custom operator x-nan failed: quorvane: NaN and infinity are not JSON numbers"},
          {"x-echo(mul(1E+200, 1E+200))", "!number out of range"},
          {"x-empty()", "!custom operator x-empty is not registered"},
          {"len(x-deep(1000))", "1"},
          {"x-deep(1001)", "!custom operator x-deep failed: quorvane: a value nested more than 1000 levels deep"},
          {"x-foo(1)", "!custom operator x-foo is not registered"},
          {"x-foo(nope())", "!unknown operator nope"},  // arguments come first
      },
      R"({"data": {"b": 1, "a": 2}})", "null", &ops);
  // With no operator table passed, even a name known in the run above is unregistered.
  runCases({{"x-echo(1)", "!custom operator x-echo is not registered"}});
}

// Looks at the arguments from the host's side, where echoed output could hide a change made on the
// way in and undone on the way out.
TEST(ExpressionCustomOperators, ReceiveHostForm) {
  std::vector<HostValue> seen;
  Operators ops;
  ops["x-look"] = [&](const std::vector<HostValue>& args) -> StatusOr<HostValue> {
    // Copied out because args is only a reference, and the checks run after the evaluation has
    // ended.
    seen = args;
    return HostValue();
  };
  std::map<std::string, Value> env = testing::environment(R"({"data": {"z": 1, "a": [2]}})");
  ExpressionResult r =
      EvaluateExpression(json(toJson("x-look(0.1, div(1, 3), $data, \"s\", true, null)")), env, Value(), &ops);
  ASSERT_TRUE(r.ok()) << r.error.text();
  // Must be an ASSERT: the lines below index into the vector and would read past its end if fewer
  // arguments had arrived.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].asDouble(), 0.1);
  // The quotient is cut to fifteen digits before the host sees it, so it differs from the double
  // nearest to one third.
  EXPECT_EQ(seen[1].asDouble(), 0.333333333333333);
  ASSERT_TRUE(seen[2].isMap());
  EXPECT_EQ(seen[2].asMap().at("z").asDouble(), 1.0);
  EXPECT_EQ(seen[2].asMap().at("a").asList().at(0).asDouble(), 2.0);
  EXPECT_EQ(seen[3].asString(), "s");
  EXPECT_TRUE(seen[4].asBool());
  EXPECT_TRUE(seen[5].isNull());
}

// A std::runtime_error from an operator becomes an evaluation error, as `x-throw` shows, but a
// thrown int is neither translated nor swallowed by tryEval and reaches the caller with its type
// intact.
TEST(ExpressionExceptions, OnlyEvaluationErrorsAreCaught) {
  Operators ops;
  ops["x-odd"] = [](const std::vector<HostValue>&) -> StatusOr<HostValue> { throw 42; };
  Scope scope;
  // The scope holds a plain pointer, so the table has to outlive each evaluation that uses the
  // scope.
  scope.operators = &ops;
  Expr e = Expr::compile(json(toJson("x-odd()")));
  EXPECT_THROW((void)tryEval([&] { evalExpr(e, scope); }), int);
}

// Makes a number held as a Decimal, the counterpart of Value::NumberText, so both representations
// can be tested. The text must parse, since the result is dereferenced directly.
Value decimalText(const char* text) { return Value(*Decimal::parse(text)); }

TEST(ExpressionPlain, RoundsToFifteenDigitsAndWritesNumberTexts) {
  struct PlainCase {
    Value in;
    std::string want;
  };
  // Rounding has to work on the decimal digits, not on a double: 1.0000000000000250 and
  // 1.00000000000002500001 share the same nearest double, yet the first is a tie that stays at the
  // even digit 2 and the second lies above the tie and becomes 3.
  const PlainCase cases[] = {
      {Value::NumberText("1.50"), "1.5"},
      {Value::NumberText("1.00"), "1"},
      {Value::NumberText("-0"), "0"},
      {Value::NumberText("1E+20"), "100000000000000000000"},
      {Value::NumberText("1e21"), "1000000000000000000000"},
      {decimalText("0.3333333333333333333333333333333333"), "0.333333333333333"},
      {decimalText("0.6666666666666666666666666666666667"), "0.666666666666667"},
      {decimalText("1E-401"), "0"},
      {decimalText("1.5E-400"), "0"},  // not below 1e-400, but the nearest double is 0
      {decimalText("1E-320"), "1e-320"},
      {Value::NumberText("0.0000001"), "1e-07"},
      {Value::NumberText("0.000001"), "0.000001"},
      {Value::NumberText("0.1234567890123456"), "0.123456789012346"},
      // Half to even at the fifteenth digit.
      {Value::NumberText("1.000000000000005"), "1"},
      {Value::NumberText("1.000000000000015"), "1.00000000000002"},
      {Value::NumberText("1.0000000000000250"), "1.00000000000002"},
      {Value::NumberText("1.00000000000002500001"), "1.00000000000003"},
      {Value::NumberText("123456789012345678"), "123456789012346000"},
      {Value::NumberText("0.99999999999999999"), "1"},
      {Value::NumberText("1.79769313486231e308"), std::string("179769313486231") + std::string(294, '0')},
  };
  for (const PlainCase& c : cases) {
    std::string got;
    // An unexpected error is turned into text too, so a failing case shows its message beside the
    // input instead of ending the loop.
    if (std::optional<EvalError> e = tryEval([&] { got = written(plain(c.in)); })) got = "!" + e->message();
    EXPECT_EQ(got, c.want) << written(c.in);
  }
  // The two ends of the range differ: values too small become 0 in the table above, while values
  // too large are an error.
  std::optional<EvalError> e = tryEval([] { (void)plain(decimalText("1E+400")); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "number out of range");
  // Lists and objects are rebuilt, keys in their order.
  Value v = json(R"({"b": [1.50, {"x": 2.0}], "a": "s"})");
  Value p = plain(v);
  EXPECT_EQ(written(p), R"({"b":[1.5,{"x":2}],"a":"s"})");
  // Equal text would not show whether plain returned its input, so identity is checked: the caller
  // gets a new object.
  EXPECT_FALSE(p.asObject().sameAs(v.asObject()));
}

// Strings lose their quotes and list elements are joined with ", ". A null becomes empty text but
// keeps its separator, hence the two commas in a row. Objects are written as JSON with sorted
// keys, unlike plain, which keeps their order.
TEST(ExpressionRender, MessageTextOfEveryKind) {
  EXPECT_EQ(render(json(R"([1, "a", null, true])")), "1, a, , true");
  EXPECT_EQ(render(Value::NumberText("1E+21")), "1" + std::string(21, '0'));
  EXPECT_EQ(render(json(R"({"b": 1, "a": [2.50]})")), R"({"a":[2.5],"b":1})");
  EXPECT_EQ(render(decimalText("-1.2300")), "-1.23");
  EXPECT_EQ(render(Value()), "");
  EXPECT_EQ(render(Value::String(std::string_view("x"))), "x");
}

// typeOf must name the kind and not the representation, so number texts and decimals both answer
// "number".
TEST(ExpressionSmallOperations, TypeOfIsDigitsTooDeep) {
  EXPECT_EQ(typeOf(Value()), "null");
  EXPECT_EQ(typeOf(Value::Bool(false)), "boolean");
  EXPECT_EQ(typeOf(Value::NumberText("1")), "number");
  EXPECT_EQ(typeOf(decimalText("1")), "number");
  EXPECT_EQ(typeOf(Value::String(std::string_view(""))), "string");
  EXPECT_EQ(typeOf(json("[]")), "list");
  EXPECT_EQ(typeOf(Value(Object())), "object");

  EXPECT_TRUE(isDigits("0123"));
  EXPECT_FALSE(isDigits(""));
  EXPECT_FALSE(isDigits("1a"));
  EXPECT_FALSE(isDigits("-1"));

  // The limit counts containers and is inclusive: 64 nested lists pass a limit of 64 and 65 do
  // not. Scalars add no level, so a string passes even a limit of 0.
  EXPECT_FALSE(tooDeep(json(std::string(64, '[') + std::string(64, ']')), 64));
  EXPECT_TRUE(tooDeep(json(std::string(65, '[') + std::string(65, ']')), 64));
  EXPECT_FALSE(tooDeep(Value::String(std::string_view("x")), 0));
  // A default-constructed Object adds no level, whereas the parsed empty object on the next line
  // counts as one.
  EXPECT_FALSE(tooDeep(Value(Object()), 0));
  EXPECT_TRUE(tooDeep(json("{}"), 0));
  // The map itself is a level: one for the map and two for [[]] make 3.
  std::map<std::string, Value> m{{"a", json("[[]]")}};
  EXPECT_FALSE(tooDeep(m, 3));
  EXPECT_TRUE(tooDeep(m, 2));
}

// The coercions convert nothing between kinds: "1" is not a number and 0 is not a boolean. The
// message shows the offending value in its written form, so strings appear quoted and 1.50 appears
// as 1.5.
TEST(ExpressionCoercions, StrictKindsAndShownValues) {
  auto message = [](auto f) {
    std::optional<EvalError> e = tryEval(f);
    // Returning a text when nothing was thrown makes a missing error show up as an ordinary
    // mismatch.
    return e ? e->message() : std::string("no error");
  };
  EXPECT_EQ(message([] { num(Value::String(std::string_view("1"))); }), "number expected, got \"1\"");
  EXPECT_EQ(message([] { boolean(Value::NumberText("0")); }), "boolean expected, got 0");
  EXPECT_EQ(message([] {
              Value one = Value::NumberText("1");
              (void)text(one);
            }),
            "string expected, got 1");
  EXPECT_EQ(message([] { boolean(decimalText("1.50")); }), "boolean expected, got 1.5");
  // The shown value is cut after 80 characters: the opening quote and 79 letters, then the dots.
  // The closing quote is lost with the rest.
  EXPECT_EQ(message([] { boolean(Value::String(std::string(100, 'a'))); }),
            "boolean expected, got \"" + std::string(79, 'a') + "...");
  EXPECT_EQ(message([] { index(Value::NumberText("-1"), "substring start"); }),
            "substring start must be a non-negative whole number");
  // A value that is not a number fails the number coercion first, so the label passed in does not
  // appear in this message.
  EXPECT_EQ(message([] { index(Value::Null(), "round places"); }), "number expected, got null");
  EXPECT_EQ(index(Value::NumberText("-0"), "x"), 0);
  EXPECT_EQ(index(Value::NumberText("2.000"), "x"), 2);
  // Whole numbers beyond int64 saturate instead of failing, so callers get a huge index and need
  // no overflow case of their own.
  EXPECT_EQ(index(Value::NumberText("1e30"), "x"), INT64_MAX);
}

// Both the expression and the environment are checked before evaluation. Bad input there gives a
// failed result with evalError unset, which lets a caller tell unusable input from an expression
// that went wrong.
TEST(ExpressionStandalone, NormalizesItsInputsFirst) {
  ExpressionResult r = EvaluateExpression(Value::NumberText("1e400"), {}, Value(), nullptr);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.evalError);
  EXPECT_EQ(r.error.text(), "quorvane: the number 1e400 is outside the range of a double");

  r = EvaluateExpression(json("1"), {{"data", Value::NumberText("01")}}, Value(), nullptr);
  EXPECT_FALSE(r.evalError);
  EXPECT_EQ(r.error.text(), "quorvane: \"01\" is not a JSON number");

  // The derivation's probe: does the pattern compile?
  r = EvaluateExpression(json(toJson(R"(matches("", "("))")), {}, Value(), nullptr);
  EXPECT_TRUE(r.evalError);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and leaves the rest of the text free.
  EXPECT_EQ(r.error.text().rfind("pattern", 0), 0u) << r.error.text();
  // A pattern that compiles but does not match gives false with no error, so the probe can
  // separate an invalid pattern from a failed match.
  r = EvaluateExpression(json(toJson(R"(matches("", "a+"))")), {}, Value(), nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(written(r.value), "false");
}

// The compiled tree keeps no values from a scope: rebinding `data` changes the branch taken, from
// 5 > 1 to the "small" alternative, without compiling again.
TEST(ExpressionCompiled, OneTreeManyScopes) {
  Expr e = Expr::compile(json(toJson("if(gt($data.n, 1), $data.n, \"small\")")));
  Scope scope;
  scope[Root::kData] = json(R"({"n": 5})");
  EXPECT_EQ(written(evalExpr(e, scope)), "5");
  scope[Root::kData] = json(R"({"n": 0})");
  EXPECT_EQ(written(evalExpr(e, scope)), "\"small\"");
  // The scope's item binding is the one the collection operators replace.
  Scope withItem = scope;
  withItem[Root::kItem] = Value::NumberText("3");
  // The arguments before and after the map must both read 3, although `item` is 1 while the map
  // runs.
  EXPECT_EQ(testing::evalRaw("list($item, map(list(1), $item), $item)", withItem), "[3,[1],3]");
  // A default-constructed expression is usable and evaluates to null.
  EXPECT_EQ(written(evalExpr(Expr(), scope)), "null");
  EXPECT_EQ(written(lookup("data.n", scope)), "0");
}

// The collection operators bind `item` in the scope they are given: after
// every evaluation, ended by a value or by an error in any element, nested
// or not, the scope holds what it held before, and an argument that read
// `item` before a nested operator ran still reads the outer element.
TEST(ExpressionCompiled, CollectionOperatorsGiveTheScopeBack) {
  // One scope serves all the cases on purpose: a binding left behind by one of them would also
  // disturb those that follow.
  Scope scope;
  scope[Root::kData] = json(R"({"l": [[1, 2], [3], []], "n": [1, 2, 0]})");
  scope[Root::kItem] = json(R"({"k": 7})");
  // Keeps a handle on the original item so that the loop can check for the very same object, not
  // just an equal one.
  const Value outer = scope[Root::kItem];
  // In the first case the inner sum rebinds `item` to numbers: [1,2] gives 2 + 4 = 6, [3] gives 6
  // and the empty list 0. The first two error cases succeed on earlier elements before failing, so
  // the scope must be restored midway through the work and not only when the first element fails.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"map($data.l, sum($item, mul($item, 2)))", "[6,6,0]"},
      {"map($data.l, list($item, len($item), sum($item, $item), $item))",
       "[[[1,2],2,3,[1,2]],[[3],1,3,[3]],[[],0,0,[]]]"},
      {"filter($data.l, some($item, gt($item, 2)))", "[[3]]"},
      {"list($item.k, map($data.n, $item), $item.k, $item)", R"([7,[1,2,0],7,{"k":7}])"},
      {"all($data.n, none($data.l, eq(len($item), 5)))", "true"},
      // Errors: in the last element, in a nested operator, a coercion.
      {"map($data.n, div(1, $item))", "!division by zero"},
      {"map($data.l, sum($item, div(1, sub($item, 3))))", "!division by zero"},
      {"sum($data.l, $item)", "!number expected, got [1,2]"},
      {"all($data.n, $item)", "!boolean expected, got 1"},
  };
  for (const auto& [expr, want] : cases) {
    EXPECT_EQ(testing::evalRaw(expr, scope), want) << expr;
    EXPECT_EQ(written(scope[Root::kItem]), R"({"k":7})") << expr;
    // The text check above would accept a rebuilt copy; this one requires the original binding to
    // be put back, after errors as well as after values.
    EXPECT_TRUE(scope[Root::kItem].asObject().sameAs(outer.asObject())) << expr;
    EXPECT_EQ(written(scope[Root::kData]), R"({"l":[[1,2],[3],[]],"n":[1,2,0]})") << expr;
  }
}

}  // namespace
}  // namespace quorvane
