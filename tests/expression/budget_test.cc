// The cost limits: the step budget of one evaluation and the size of the
// values operators build. Every case ends quickly with its error, however
// much work or memory the expression asks for.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cases.h"
#include "quorvane/json/json.h"

namespace quorvane::testing {
namespace {

constexpr const char* kBudget = "!evaluation exceeded its budget of 10000000 steps";
constexpr const char* kTooLarge = "!value larger than 64 MiB";

// list(1, 2, ..., n) in the compact syntax.
std::string numbers(int n) {
  std::string s = "list(";
  for (int i = 1; i <= n; ++i) s += (i > 1 ? ", " : "") + std::to_string(i);
  return s + ")";
}

// Functions h0 ... h<n>: each h<k> calls h<k+1> twice (through "pair"), h<n>
// gives 1.
std::string callChain(int n) {
  std::string s;
  for (int k = 0; k < n; ++k) {
    std::string next = "{\"fn\": \"h" + std::to_string(k + 1) + "\", \"args\": []}";
    s += ",\n    \"h" + std::to_string(k) + "\": {\"params\": [], \"body\": {\"fn\": \"pair\", \"args\": [" + next +
         ", " + next + "]}}";
  }
  return s + ",\n    \"h" + std::to_string(n) + "\": {\"params\": [], \"body\": 1}";
}

TEST(ExpressionBudget, WorkAndValuesAreBounded) {
  const std::string functions = R"({
    "twice": {"params": ["n"], "body": {"op": "if", "args": [{"op": "lte", "args": [{"var": "arg.n"}, 0]}, 0,
        {"op": "add", "args": [{"fn": "twice", "args": [{"op": "sub", "args": [{"var": "arg.n"}, 1]}]},
                               {"fn": "twice", "args": [{"op": "sub", "args": [{"var": "arg.n"}, 1]}]}]}]}},
    "f1": {"params": ["s"], "body": {"op": "concat", "args": [{"var": "arg.s"}, {"var": "arg.s"}]}},
    "f3": {"params": ["s"], "body": {"fn": "f3", "args": [{"fn": "f1", "args": [{"var": "arg.s"}]}]}},
    "nest": {"params": ["x", "n"], "body": {"op": "if", "args": [{"op": "lte", "args": [{"var": "arg.n"}, 0]},
        {"op": "len", "args": [{"var": "arg.x"}]},
        {"fn": "nest", "args": [{"op": "list", "args": [{"var": "arg.x"}, {"var": "arg.x"}]},
                                {"op": "sub", "args": [{"var": "arg.n"}, 1]}]}]}},
    "pair": {"params": ["a", "b"], "body": {"var": "arg.a"}})" + callChain(24) + R"(
  })";
  const std::string list1000 = numbers(1000);
  runCases(
      {
          // Three nested sums over 1000 numbers: 10^9 elements.
          {"sum(" + numbers(10) + ", sum(" + numbers(10) + ", $item))", "550"},
          {"sum(" + list1000 + ", sum(" + list1000 + ", sum(" + list1000 + ", $item)))", kBudget},
          // A function calling itself twice per level: 2^31 calls.
          {"@twice(10)", "0"},
          {"@twice(30)", kBudget},
          // Function calls count even without an operator between them:
          // 2^24 calls from h0, 16 from h20.
          {"@h20()", "1"},
          {"@h0()", kBudget},
          // Doubling a text at every call, and a list that holds itself twice
          // at every call (shared, but counted as often as it is held).
          {"@f3(\"ab\")", kTooLarge},
          {"@nest(1, 3)", "2"},
          {"@nest(1, 40)", kBudget},
          {"map(" + list1000 + ", $data.s)", kTooLarge},
          {"len(map(" + numbers(100) + ", $data.s))", "100"},
          // Long texts cost steps by their length: 40000 comparisons of a
          // 300 KB text are far more than 10^7 steps.
          {"all(" + list1000 + ", all(" + numbers(40) + ", contains($data.s, \"b\")))", kBudget},
          {"contains($data.s, \"\")", "true"},
          {"contains(concat($data.s, \"ab\"), \"ab\")", "true"},
      },
      R"({"data": {"s": ")" + std::string(300000, 'a') + R"("}})", functions);
}

// Evaluations of about 4 million steps each: in() counts one step and the
// steps of comparing a 32000-byte text for each of 4000 elements.
TEST(ExpressionBudget, OneBudgetPerEvaluationShared) {
  Object data = Object::New();
  data.Set("s", Value::String(std::string(32000, 'x')));
  List l = List::New();
  for (int i = 0; i < 4000; ++i) l.push_back(Value());
  data.Set("l", Value(l));
  Scope scope;
  scope[Root::kData] = Value(data);
  Expr e = Expr::compile(json(toJson("in($data.s, $data.l)")));
  auto run = [&] {
    ExpressionResult r = evaluatePlain(e, scope);
    return r.ok() ? written(r.value) : "!" + r.error.text();
  };
  // Standalone expressions open a budget each.
  Object env = Object::New();
  env.Set("data", Value(data));
  for (int i = 0; i < 3; ++i) {
    ExpressionResult r = evaluateExpression(json(toJson("in($data.s, $data.l)")), env, Object(), nullptr);
    EXPECT_EQ(r.ok() ? written(r.value) : "!" + r.error.text(), "false") << i;
  }
  {
    // Within one budget they add up; once spent it stays spent.
    EvalBudget budget;
    EXPECT_EQ(run(), "false");
    EXPECT_EQ(run(), "false");
    EXPECT_EQ(run(), kBudget);
    EXPECT_EQ(run(), kBudget);
    {
      EvalBudget inner;  // stands in for the outer one while open
      EXPECT_EQ(run(), "false");
    }
    EXPECT_EQ(run(), kBudget);
  }
  // Without an open budget nothing is counted against one.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(), "false");
}

TEST(ExpressionBudget, RenderedTextsKeepToTheSizeLimit) {
  List l = List::New();
  Value part = Value::String(std::string(1 << 20, 'x'));
  for (int i = 0; i < 70; ++i) l.push_back(part);
  std::string got;
  std::optional<EvalError> e = tryEval([&] { got = render(Value(l)); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->message(), "value larger than 64 MiB");
  l = List::New();
  for (int i = 0; i < 3; ++i) l.push_back(part);
  EXPECT_FALSE(tryEval([&] { got = render(Value(l)); }).has_value());
  EXPECT_EQ(got.size(), 3u * (1 << 20) + 2 * 2);
}

}  // namespace
}  // namespace quorvane::testing
