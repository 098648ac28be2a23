// The program's own custom operators, called through the interpreter as any
// host operator is.
#include <gtest/gtest.h>

#include "cases.h"

namespace quorvane {
namespace {

using testing::runCases;

// The first number passes because its digits, with every second one from the right doubled and 9
// taken off results above 9, add up to 70; ending in 0 instead of 3 they give 67.
TEST(ExpressionConformanceOperators, LuhnReverseSum) {
  Operators ops = ConformanceOperators();
  EXPECT_EQ(ops.size(), 3u);
  const std::string luhnArity = "!custom operator x-luhn failed: x-luhn takes one argument";
  // A wrong type and a wrong count share this text. The case aéb needs reversal by character,
  // since turning the bytes round would split the two-byte é.
  const std::string reverseErr = "!custom operator x-test-reverse failed: x-test-reverse expects a string";
  const std::string sumErr = "!custom operator x-test-sum failed: x-test-sum expects numbers";
  runCases(
      {
          {"x-luhn(\"79927398713\")", "true"},
          {"x-luhn(\"79927398710\")", "false"},
          {"x-luhn(\"00\")", "true"},
          {"x-luhn(\"0\")", "false"},
          {"x-luhn(79927398713)", "false"},
          {"x-luhn(\"7992 7398 713\")", "false"},
          {"x-luhn(\"4111-1111\")", "false"},
          {"x-luhn()", luhnArity},
          {"x-luhn(\"00\", \"00\")", luhnArity},
          {"x-test-reverse(\"abc\")", "\"cba\""},
          {"x-test-reverse(\"aéb\")", "\"béa\""},
          {"x-test-reverse(\"\")", "\"\""},
          {"x-test-reverse(5)", reverseErr},
          {"x-test-reverse(null)", reverseErr},
          {"x-test-reverse(\"a\", \"b\")", reverseErr},
          {"x-test-sum()", "0"},
          {"x-test-sum(1, 2.5)", "3.5"},
          {"x-test-sum(1, \"a\")", sumErr},
          {"x-test-sum(true)", sumErr},
          {"x-test-sum(null)", sumErr},
      },
      "{}", "null", &ops);
}

// runCases would show 0.3 here, as plain rounds to 15 digits, so evalRaw is used to see the
// double's rounding error.
TEST(ExpressionConformanceOperators, SumIsDoubleArithmetic) {
  Operators ops = ConformanceOperators();
  Scope scope;
  // The scope holds only the address, so ops has to outlive the evaluation.
  scope.operators = &ops;
  // The value before plain: the double sum's own text.
  EXPECT_EQ(testing::evalRaw("x-test-sum(0.1, 0.2)", scope), "0.30000000000000004");
  // Each call builds a new map.
  ConformanceOperators().erase("x-luhn");
  EXPECT_EQ(ConformanceOperators().count("x-luhn"), 1u);
}

}  // namespace
}  // namespace quorvane
