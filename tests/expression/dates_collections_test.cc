// Date operators (strict RFC 3339, UTC calendar dates) and the collection
// operators that bind `item`.
#include <gtest/gtest.h>

#include "cases.h"

namespace quorvane {
namespace {

using testing::runCases;

// The arguments go between the quotes unescaped, so they must hold no quote or backslash.
std::string days(const std::string& a, const std::string& b) { return "daysBetween(\"" + a + "\", \"" + b + "\")"; }
std::string years(const std::string& a, const std::string& b) { return "yearsBetween(\"" + a + "\", \"" + b + "\")"; }
// For text whose shape is wrong, such as a one-digit month.
std::string notRfc(const std::string& s) { return "!RFC 3339 date or date-time expected, got \"" + s + "\""; }
// For text of the right shape with a field out of range, such as month 13 or hour 24.
std::string invalid(const std::string& s) { return "!invalid date \"" + s + "\""; }

// Shape and field values fail with different errors, so each failing case also pins which check
// refuses it. 1900 has no 29 February but 2000 has one, hence 2 days from 28 February 2000 to 1
// March.
TEST(ExpressionDates, StrictFormsAndValidFields) {
  // A valid first argument leaves the second as the cause of an error. The results of 0 show that
  // time of day does not count.
  const std::string ok = "2024-01-01";
  runCases({
      {days("2024-02-29", "2024-03-01"), "1"},
      {days(ok, "2023-02-29"), invalid("2023-02-29")},
      {days(ok, "2024-13-01"), invalid("2024-13-01")},
      {days(ok, "2024-04-31"), invalid("2024-04-31")},
      {days(ok, "2024-00-10"), invalid("2024-00-10")},
      {days(ok, "0000-01-01"), invalid("0000-01-01")},
      {days(ok, "1900-02-29"), invalid("1900-02-29")},
      {days("2000-02-28", "2000-03-01"), "2"},
      {days(ok, "2024-1-01"), notRfc("2024-1-01")},
      {days(ok, "2024/01/01"), notRfc("2024/01/01")},
      {days(ok, "2024-01-01 "), notRfc("2024-01-01 ")},
      {days(ok, "2024-01-01T10:00:00Z"), "0"},
      {days(ok, "2024-01-01T10:00:00.5+02:00"), "0"},
      {days(ok, "2024-01-01T10:00:00.123456789Z"), "0"},
      {days(ok, "2024-01-01T10:00Z"), notRfc("2024-01-01T10:00Z")},
      {days(ok, "2024-01-01t10:00:00Z"), notRfc("2024-01-01t10:00:00Z")},
      {days(ok, "2024-01-01T10:00:00z"), notRfc("2024-01-01T10:00:00z")},
      {days(ok, "2024-01-01 10:00:00Z"), notRfc("2024-01-01 10:00:00Z")},
      {days(ok, "2024-01-01T10:00:00+0200"), notRfc("2024-01-01T10:00:00+0200")},
      {days(ok, "2024-01-01T10:00:00+2:00"), notRfc("2024-01-01T10:00:00+2:00")},
      {days(ok, "2024-01-01T10:00:00.Z"), notRfc("2024-01-01T10:00:00.Z")},
      {days(ok, "2024-01-01T10:00:00"), notRfc("2024-01-01T10:00:00")},
      {days(ok, "2024-01-01T10:00:00+02:00x"), notRfc("2024-01-01T10:00:00+02:00x")},
      {days(ok, "2024-01-01T24:00:00Z"), invalid("2024-01-01T24:00:00Z")},
      {days(ok, "2024-01-01T23:60:00Z"), invalid("2024-01-01T23:60:00Z")},
      {days(ok, "2024-01-01T23:59:60Z"), invalid("2024-01-01T23:59:60Z")},
      {days(ok, "2024-01-01T10:00:00+24:00"), invalid("2024-01-01T10:00:00+24:00")},
      {days(ok, "2024-01-01T10:00:00+01:60"), invalid("2024-01-01T10:00:00+01:60")},
      {"daysBetween(\"2024-01-01\", 5)", "!string expected, got 5"},
      {"yearsBetween(null, \"2024-01-01\")", "!string expected, got null"},
  });
}

// The offset is applied before the date is taken: 00:30 at +01:00 on 1 January 2024 is 23:30 UTC
// on 31 December, so the distance from that day is 0. The year must still lie in 1 to 9999 after
// the shift, which is why two timestamps with valid fields are refused. 1 January to 1 March 2024
// is 31 + 29 = 60 days.
TEST(ExpressionDates, TheUtcDateDecides) {
  runCases({
      {days("2023-12-31", "2024-01-01T00:30:00+01:00"), "0"},
      {days("2024-01-01", "2023-12-31T23:30:00-01:00"), "0"},
      {days("2024-01-01", "0001-01-01T00:00:00+01:00"), invalid("0001-01-01T00:00:00+01:00")},
      {days("2024-01-01", "9999-12-31T23:00:00-02:00"), invalid("9999-12-31T23:00:00-02:00")},
      {days("0001-01-01", "9999-12-31"), "3652058"},
      {days("1970-01-01", "1969-12-31"), "-1"},
      {days("2024-01-01", "2024-03-01"), "60"},
      {days("2024-03-01", "2024-01-01"), "-60"},
      {days("2024-01-01", "2024-01-01"), "0"},
      {days("2024-01-01T23:00:00-02:00", "2024-01-02"), "0"},
      // Both arguments bad: daysBetween names its second, yearsBetween its first.
      {days("x", "y"), notRfc("y")},
      {years("x", "y"), notRfc("x")},
  });
}

// A year counts once its anniversary is reached, so 14 March 2024 gives 23 and 15 March gives 24.
// From 29 February, the anniversary in a year without that day is 1 March.
TEST(ExpressionDates, CompletedYears) {
  runCases({
      {years("2000-03-15", "2024-03-14"), "23"},
      {years("2000-03-15", "2024-03-15"), "24"},
      {years("2024-03-14", "2000-03-15"), "-23"},
      {years("2000-02-29", "2001-02-28"), "0"},
      {years("2000-02-29", "2001-03-01"), "1"},
      {years("2000-03-15", "2000-03-15"), "0"},
      {years("2000-01-01T00:30:00+01:00", "2000-12-31"), "1"},  // from 1999-12-31
  });
}

// With a null list the result is fixed and the body is not evaluated, or nope() would raise its
// error. Other values that are no list are errors.
TEST(ExpressionCollections, BindItemAndEvaluateEveryElement) {
  // The outer item shows that a binding ends with its operator: after map has bound item to 1, the
  // next argument reads outer again. Only the second order has all its lines ok, so some is true
  // and all is false.
  const char* env = R"({"item": "outer", "data": {
    "orders": [{"lines": [{"ok": false}]}, {"lines": [{"ok": true}, {"ok": true}]}],
    "nums": [1, 2, 3]}})";
  // The sum of 0.1 and 0.2 equals 0.3 because it is added in decimal; doubles would give
  // 0.30000000000000004.
  runCases(
      {
          {"all(null, nope())", "true"},
          {"some(null, nope())", "false"},
          {"none(null, nope())", "true"},
          {"sum(null, nope())", "0"},
          {"map(null, nope())", "[]"},
          {"filter(null, nope())", "[]"},
          {"all(\"s\", true)", "!all expects a list"},
          {"filter(1, true)", "!filter expects a list"},
          {"map($data.nums, mul($item, 2))", "[2,4,6]"},
          {"filter($data.nums, gt($item, 1))", "[2,3]"},
          {"all($data.nums, gt($item, 0))", "true"},
          {"all($data.nums, gt($item, 1))", "false"},
          {"some($data.nums, gt($item, 2))", "true"},
          {"some($data.nums, gt($item, 3))", "false"},
          {"none($data.nums, gt($item, 3))", "true"},
          {"none($data.nums, gt($item, 2))", "false"},
          {"all(list(), false)", "true"},
          {"sum(list(0.1, 0.2), $item)", "0.3"},
          {"eq(sum(list(0.1, 0.2), $item), 0.3)", "true"},
          {"sum(list(1, \"a\"), $item)", "!number expected, got \"a\""},
          // No early stop: every element is evaluated before results are coerced.
          {"all(list(false, 1), $item)", "!boolean expected, got 1"},
          {"some(list(true, 2), if(eq($item, 2), nope(), true))", "!unknown operator nope"},
          {"all(list(1, 2), if(eq($item, 2), nope(), $item))", "!unknown operator nope"},
          {"sum(list(\"a\", 2), if(eq($item, 2), nope(), $item))", "!unknown operator nope"},
          {"sum(list(\"a\", \"b\"), $item)", "!number expected, got \"a\""},
          // Nested collections bind their own item; the caller's item is hidden.
          {"some($data.orders, all($item.lines, $item.ok))", "true"},
          {"all($data.orders, all($item.lines, $item.ok))", "false"},
          {"list(map(list(1), $item), $item)", "[[1],\"outer\"]"},
          {"map(list(list(1, 2)), map($item, $item))", "[[1,2]]"},
      },
      env);
}

}  // namespace
}  // namespace quorvane
