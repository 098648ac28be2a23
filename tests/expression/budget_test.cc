// The cost limits: the step budget of one evaluation and the size of the
// values operators build. Every case ends quickly with its error, however
// much work or memory the expression asks for.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cases.h"
#include "quorvane/base/utf8.h"
#include "quorvane/expression/host.h"
#include "quorvane/expression/node.h"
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
    "pair": {"params": ["a", "b"], "body": {"var": "arg.a"}})" +
                                callChain(24) + R"(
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
      EvalBudget inner;  // shares what is left of the outer one
      EXPECT_EQ(run(), kBudget);
    }
    EXPECT_EQ(run(), kBudget);
  }
  {
    // A request's budget inside a document's: the document's steps bound
    // both, and what the request spends is gone from the document.
    EvalBudget document;
    {
      EvalBudget request;
      EXPECT_EQ(run(), "false");
      EXPECT_EQ(run(), "false");
    }
    EXPECT_FALSE(document.spent());
    {
      EvalBudget request;
      EXPECT_EQ(run(), kBudget);
    }
    EXPECT_TRUE(document.spent());
    EXPECT_EQ(document.error(), kBudget + 1);
  }
  {
    // A smaller budget inside binds and names its own steps; running out of
    // it costs the outer one at most what it had.
    EvalBudget outer;
    {
      EvalBudget small(1000);
      EXPECT_EQ(run(), "!evaluation exceeded its budget of 1000 steps");
      EXPECT_TRUE(small.spent());
    }
    EXPECT_FALSE(outer.spent());
    EXPECT_EQ(run(), "false");
    EXPECT_EQ(run(), "false");
    EXPECT_EQ(run(), kBudget);
  }
  // Without an open budget nothing is counted against one.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(), "false");
}

// A host's own operators are charged like built-in work on texts and lists:
// a step per value of their arguments and results and one per 32 bytes of
// their texts, and their results keep to the size limit. Each row runs
// under a budget of 100000 steps, which the expression's own budget shares,
// so that a few hundred KiB show the charge.
TEST(ExpressionBudget, HostOperatorsAreChargedAroundTheCall) {
  Operators ops;
  ops["x-one"] = [](const std::vector<HostValue>&) -> StatusOr<HostValue> { return HostValue(1); };
  // x-text(n): a text of n bytes; x-nulls(n): a list of n nulls.
  ops["x-text"] = [](const std::vector<HostValue>& a) -> StatusOr<HostValue> {
    return HostValue(std::string(static_cast<size_t>(a[0].number()), 'x'));
  };
  ops["x-nulls"] = [](const std::vector<HostValue>& a) -> StatusOr<HostValue> {
    return HostValue(HostList(static_cast<size_t>(a[0].number())));
  };
  std::string zeros = "0";
  for (int i = 1; i < 2048; ++i) zeros += ",0";
  const std::map<std::string, Value> env =
      environment(R"({"data": {"s": ")" + std::string(32768, 'a') + R"(", "l": [)" + zeros + "]}}");
  constexpr const char* kSmallBudget = "!evaluation exceeded its budget of 100000 steps";
  const std::string list100 = numbers(100);
  const std::vector<Case> cases = {
      // Calls handed a 32 KiB text (1024 steps each) or a list of 2048
      // values (3072 steps).
      {"len(map(" + numbers(50) + ", x-one($data.s)))", "50"},
      {"len(map(" + list100 + ", x-one($data.s)))", kSmallBudget},
      {"len(map(" + list100 + ", x-one($data.l)))", kSmallBudget},
      // Results of the same sizes.
      {"len(x-text(32768))", "32768"},
      {"all(" + list100 + ", eq(x-text(32768), \"\"))", kSmallBudget},
      {"all(" + list100 + ", eq(x-nulls(2048), null))", kSmallBudget},
  };
  for (const Case& c : cases) {
    EvalBudget small(100000);
    ExpressionResult r = EvaluateExpression(json(toJson(c.expr)), env, Value(), &ops);
    EXPECT_EQ(r.ok() ? written(r.value) : "!" + r.error.text(), c.want) << c.expr.substr(0, 60);
  }
  // A result beyond 64 MiB is refused.
  runCases({{"len(x-text(67108864))", kTooLarge}, {"len(x-text(1048576))", "1048576"}}, "{}", "null", &ops);
}

// n copies of a compact argument, joined by commas.
std::string copies(const std::string& each, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i > 0 ? ", " : "") + each;
  return s;
}

// Work that a step of its own did not cover: the arguments of a node of
// many, a long text that trim reads, the walk of a pattern over code points
// that are no ASCII, patterns compiled while evaluating. Each row runs
// under a budget of 100000 steps, and its pair, a tenth of the work or so,
// fits: the work is charged, not refused.
TEST(ExpressionBudget, EveryPartOfTheWorkIsCharged) {
  std::string listed;  // 990 characters, none adjacent: a class of as many ranges
  for (char32_t c = 0x100; c < 0x100 + 2 * 990; c += 2) utf8::append(listed, c);
  std::string e10000;
  for (int i = 0; i < 10000; ++i) e10000 += "\xc3\xa9";
  // Patterns no other test compiles, each 995 instructions of RE2's.
  std::string patterns;
  for (int i = 0; i < 20; ++i)
    patterns += std::string(i ? ", " : "") + "\"(?:[a-z]{10}){99}budget" + std::to_string(i) + "\"";
  const std::string env = R"({"data": {"spaces": ")" + std::string(32768, ' ') + R"(", "e": ")" + e10000 +
                          R"(", "patterns": [)" + patterns + "]}}";
  const std::string functions = "{\"f\": {\"params\": [" + copies("\"p\"", 200) + "], \"body\": true}}";
  constexpr const char* kSmallBudget = "!evaluation exceeded its budget of 100000 steps";
  const std::string hostile = "matches($data.e, \"^[^" + listed + "]*$\")";
  const std::string email = "matches(\"ada@example.com\", \"^[^@ ]+@[^@ ]+$\")";
  Operators ops = ConformanceOperators();
  const std::string list1000 = numbers(1000);
  const std::vector<Case> cases = {
      // 200 arguments: 192 steps past the first 8, however cheap each is.
      {"all(" + list1000 + ", and(" + copies("true", 200) + "))", kSmallBudget},
      {"all(" + numbers(50) + ", and(" + copies("true", 200) + "))", "true"},
      {"all(" + list1000 + ", not(or(" + copies("false", 200) + ")))", kSmallBudget},
      {"all(" + list1000 + ", eq(coalesce(" + copies("null", 200) + "), null))", kSmallBudget},
      {"all(" + list1000 + ", eq(min(" + copies("1", 200) + "), 1))", kSmallBudget},
      {"all(" + list1000 + ", eq(concat(" + copies("\"\"", 200) + "), \"\"))", kSmallBudget},
      {"all(" + list1000 + ", eq(len(list(" + copies("$item", 200) + ")), 200))", kSmallBudget},
      {"all(" + numbers(50) + ", eq(len(list(" + copies("$item", 200) + ")), 200))", "true"},
      {"all(" + list1000 + ", @f(" + copies("1", 200) + "))", kSmallBudget},
      {"all(" + list1000 + ", eq(x-test-sum(" + copies("1", 200) + "), 200))", kSmallBudget},
      // trim reads all of a text of white space.
      {"all(" + numbers(100) + ", eq(trim($data.spaces), \"\"))", kSmallBudget},
      {"all(" + numbers(10) + ", eq(trim($data.spaces), \"\"))", "true"},
      // A class of 990 characters over 10000 of another: some 7500 steps a
      // search, where the text alone counts 625.
      {"all(" + numbers(20) + ", " + hostile + ")", kSmallBudget},
      {"all(" + numbers(2) + ", " + hostile + ")", "true"},
      // An ordinary search of ASCII text still costs its one step.
      {"all(" + numbers(40000) + ", " + email + ")", "true"},
      // Patterns that the cache does not hold, compiled one after the
      // other: 8 steps an instruction.
      {"some($data.patterns, matches(\"x\", $item))", kSmallBudget},
      // The same pattern again: compiled once, then found in the cache.
      {"some(" + numbers(100) + ", matches(\"x\", $data.patterns.0))", "false"},
      {"and(false, matches(\"x\", \"(?:[a-z]{10}){99}literal\"))", "false"},
  };
  for (const Case& c : cases) {
    EvalBudget small(100000);
    ExpressionResult r = EvaluateExpression(json(toJson(c.expr)), environment(env), json(functions), &ops);
    EXPECT_EQ(r.ok() ? written(r.value) : "!" + r.error.text(), c.want) << c.expr.substr(0, 60);
  }
  // The literal patterns of an expression are compiled for it, and charged
  // to it: 20 new ones of 995 instructions each are more than 100000 steps,
  // before anything is evaluated.
  std::string literals;
  for (int i = 0; i < 20; ++i) literals += ", matches(\"x\", \"(?:[a-z]{10}){99}literal" + std::to_string(i) + "\")";
  EvalBudget small(100000);
  ExpressionResult r = EvaluateExpression(json(toJson("and(false" + literals + ")")), {}, Value(), nullptr);
  EXPECT_EQ(r.ok() ? written(r.value) : "!" + r.error.text(), kSmallBudget);
}

// The steps an evaluation of the compact expression spends, in the
// environment (JSON text), or -1 when it fails with that error.
int64_t stepsSpent(const std::string& compact, const std::string& env, const Object& functions = Object(),
                   const std::string& error = "") {
  EvalBudget outer;
  const int64_t before = expr::stepsLeft;
  ExpressionResult r = EvaluateExpression(json(toJson(compact)), environment(env), functions, nullptr);
  if (!error.empty()) {
    EXPECT_EQ(r.ok() ? "" : r.error.text(), error) << compact.substr(0, 60);
    return -1;
  }
  EXPECT_TRUE(r.ok()) << r.error.text();
  return before - expr::stepsLeft;
}

// What an evaluation is charged for compiling a pattern depends on the
// evaluation alone: the same whether the process compiled the pattern
// before or not, once for each text however often it is applied, and
// nothing for a manifest's functions, which are compiled once for all the
// evaluations of the manifest.
TEST(ExpressionBudget, CompilingIsChargedOncePerEvaluationWhateverTheCacheHolds) {
  const std::string env = R"({"data": {"p": "(?:[a-z]{10}){99}charged-once", "q": "(?:[a-z]{10}){99}other"}})";
  auto spent = [&](const std::string& compact, const Object& functions = Object()) {
    return stepsSpent(compact, env, functions);
  };
  const int64_t first = spent("matches(\"x\", $data.p)");
  EXPECT_GT(first, 900 * 8);  // some thousand instructions, 8 steps each
  EXPECT_EQ(spent("matches(\"x\", $data.p)"), first);
  // Applied to many elements, compiled and charged once: ten more
  // applications cost their searches, less than one compile.
  const int64_t ten = spent("some(" + numbers(10) + ", matches(\"x\", $data.p))");
  const int64_t twenty = spent("some(" + numbers(20) + ", matches(\"x\", $data.p))");
  EXPECT_LT(twenty - ten, first);
  EXPECT_GT(2 * ten - twenty, 900 * 8);
  // Two texts, two charges.
  EXPECT_GT(spent("or(matches(\"x\", $data.p), matches(\"x\", $data.q))"), 2 * first - 100);

  // A standalone expression's functions belong to it: their patterns are charged, once.
  const Object functions =
      json(R"({"f": {"params": [], "body": {"op": "matches", "args": ["x", "(?:[a-z]{10}){99}in-a-body"]}}})")
          .asObject();
  const int64_t called = spent("@f()", functions);
  EXPECT_GT(called, 900 * 8);
  EXPECT_EQ(spent("@f()", functions), called);
  EXPECT_LT(spent("and(@f(), @f(), @f())", functions), called + 100);
}

// Compiling a pattern from a variable is charged with what RE2 does to read
// its text, whatever program it keeps: it merges a run of repetitions of one
// thing into one (a*a*... into a*, a?a?... into one count), folds
// alternatives that begin alike, writes out the copies of a count before a
// count of zero drops them, and takes time in the square of the choices that
// lead to one place; and with what the walk over code points builds, its
// table of the sets of places it reaches over ASCII. Each text of 1,000
// characters costs at least 2 steps a character, each copy a quarter of a
// step; the merged count is charged more than a budget before RE2 starts
// on it (building its program would take RE2 half a minute).
TEST(ExpressionBudget, CompilingIsChargedByTheTextAsWellAsTheProgram) {
  auto longest = [](const std::string& head, const std::string& unit, const std::string& tail) {
    std::string s = head;
    while (s.size() + unit.size() + tail.size() <= 1000) s += unit;
    return s + tail;
  };
  struct Form {
    std::string text;
    int64_t atLeast;  // steps
  };
  const std::vector<Form> forms = {
      {longest("", "a*", ""), 2000},
      {longest("(?:a", "|a", ")"), 2000},
      {longest("", "[a-y]*", ""), 2000},
      {longest("", "(?:ab)?", ""), 2000},
      {longest("", "a?", ""), 2000},
      {longest("", "(?:)", ""), 2000},
      {longest("(?:", "a{1000}", "){0}"), 141000 / 4},  // 141 copies of a{1000}
      // 64 sets of places, each stepped over the 128 ASCII bytes: a step
      // for every 16.
      {"^[ab]*a[ab][ab][ab][ab][ab]$", 64 * 128 / 16},
  };
  for (const Form& f : forms) {
    const std::string env = "{\"data\": {\"p\": \"" + f.text + "\"}}";
    EXPECT_GE(stepsSpent("matches(\"ab\", $data.p)", env), f.atLeast) << f.text.substr(0, 40);
  }
  std::string merged = "a{0,1000}?";
  while (merged.size() + 10 <= 1000) merged += "a{0,1000}?";
  stepsSpent("matches(\"ab\", $data.p)", "{\"data\": {\"p\": \"" + merged + "\"}}", Object(),
             "evaluation exceeded its budget of 10000000 steps");
}

// An evaluation that meets more pattern texts than the process keeps
// compiled may compile a text again when it meets it again: it is charged
// again, as the cache forgets, so that going round 1,100 texts twice costs
// twice going round them once; 1,000 texts twice cost one compile each.
TEST(ExpressionBudget, CompilingIsChargedAgainAfterAsManyTextsAsTheCacheKeeps) {
  auto spent = [](int texts, const char* rounds) {
    std::string ps;
    for (int i = 0; i < texts; ++i)
      ps += std::string(i ? ", " : "") + "\"round-" + std::to_string(i) + "-(?:[a-z]{10}){9}\"";
    const std::string env = "{\"data\": {\"rounds\": " + std::string(rounds) + ", \"ps\": [" + ps + "]}}";
    return stepsSpent("some($data.rounds, some($data.ps, matches(\"x\", $item)))", env);
  };
  const int64_t once = spent(1100, "[1]");
  EXPECT_GT(spent(1100, "[1, 2]"), 2 * once - once / 10);
  const int64_t fewer = spent(1000, "[1]");
  EXPECT_LT(spent(1000, "[1, 2]"), fewer + fewer / 10);
}

// filter, like map, builds a list of at most 64 MiB, also from a list that
// was not built by an operator (here 70 MiB of one shared text).
TEST(ExpressionBudget, FilterKeepsToTheSizeLimitLikeMap) {
  Value part = Value::String(std::string(1 << 20, 'x'));
  List big = List::New(), small = List::New();
  for (int i = 0; i < 70; ++i) big.push_back(part);
  for (int i = 0; i < 60; ++i) small.push_back(part);
  Object data = Object::New();
  data.Set("big", Value(big));
  data.Set("small", Value(small));
  Scope scope;
  scope[Root::kData] = Value(data);
  auto run = [&](const char* compact) {
    ExpressionResult r = evaluatePlain(Expr::compile(json(toJson(compact))), scope);
    return r.ok() ? written(r.value) : "!" + r.error.text();
  };
  EvalBudget budget;
  EXPECT_EQ(run("len(filter($data.big, true))"), kTooLarge);
  EXPECT_EQ(run("len(map($data.big, $item))"), kTooLarge);
  EXPECT_EQ(run("len(filter($data.big, false))"), "0");
  EXPECT_EQ(run("len(filter($data.small, true))"), "60");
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
