// Date operators: strict RFC 3339 dates and date-times reduced to their UTC
// calendar date, counted in days or completed years. The calendar is the
// proleptic Gregorian one, computed here with plain integer arithmetic.
#include <cstdint>

#include "quorvane/expression/ops.h"
#include "quorvane/json/json.h"
#include "quorvane/values/values.h"

namespace quorvane::expr {
namespace {

struct Date {
  int64_t day;  // dayNumber: days from 1970-01-01
  int64_t year, month, dom;
};

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t daysInMonth(int64_t y, int64_t m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970-01-01 to a civil date. Counting years from March makes the
// leap day the last day of its year, so every month before it has a fixed
// length; 400-year cycles of 146097 days carry the rest.
int64_t dayNumber(int64_t y, int64_t m, int64_t d) {
  if (m <= 2) --y;
  int64_t cycle = floorDiv(y, 400);
  int64_t yearOfCycle = y - cycle * 400;                       // 0..399
  int64_t monthFromMarch = (m + 9) % 12;                       // March = 0
  int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + d - 1;  // 0..365
  int64_t dayOfCycle = yearOfCycle * 365 + yearOfCycle / 4 - yearOfCycle / 100 + dayOfYear;
  return cycle * 146097 + dayOfCycle - 719468;  // 719468: 0000-03-01 to 1970-01-01
}

// The civil date of a day number (the inverse of dayNumber).
Date civil(int64_t day) {
  int64_t z = day + 719468;
  int64_t cycle = floorDiv(z, 146097);
  int64_t dayOfCycle = z - cycle * 146097;  // 0..146096
  int64_t yearOfCycle = (dayOfCycle - dayOfCycle / 1460 + dayOfCycle / 36524 - dayOfCycle / 146096) / 365;
  int64_t dayOfYear = dayOfCycle - (365 * yearOfCycle + yearOfCycle / 4 - yearOfCycle / 100);
  int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  Date out;
  out.day = day;
  out.dom = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  out.month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  out.year = yearOfCycle + cycle * 400 + (out.month <= 2 ? 1 : 0);
  return out;
}

bool digitsAt(std::string_view s, size_t pos, size_t count, int64_t& out) {
  if (pos + count > s.size()) return false;
  int64_t v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

[[noreturn]] void notRfc3339(const Value& v) { fail("RFC 3339 date or date-time expected, got " + show(v)); }
[[noreturn]] void invalidDate(const Value& v) { fail("invalid date " + show(v)); }

Date toDate(const Value& v) {
  std::string_view s = text(v);
  textSteps(s.size());  // fractional seconds may be long
  int64_t year, month, dom, hour = 0, minute = 0, second = 0, offset = 0;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !digitsAt(s, 0, 4, year) || !digitsAt(s, 5, 2, month) ||
      !digitsAt(s, 8, 2, dom))
    notRfc3339(v);
  if (s.size() > 10) {
    if (s.size() < 20 || s[10] != 'T' || s[13] != ':' || s[16] != ':' || !digitsAt(s, 11, 2, hour) ||
        !digitsAt(s, 14, 2, minute) || !digitsAt(s, 17, 2, second))
      notRfc3339(v);
    size_t pos = 19;
    if (s[pos] == '.') {
      size_t first = ++pos;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
      if (pos == first) notRfc3339(v);
    }
    std::string_view zone = s.substr(pos);
    if (zone != "Z") {
      int64_t oh, om;
      if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !digitsAt(zone, 1, 2, oh) ||
          !digitsAt(zone, 4, 2, om))
        notRfc3339(v);
      if (oh > 23 || om > 59) invalidDate(v);
      offset = (zone[0] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    }
  }
  if (year < 1 || month < 1 || month > 12 || dom < 1 || dom > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    invalidDate(v);
  int64_t seconds = dayNumber(year, month, dom) * 86400 + hour * 3600 + minute * 60 + second;
  Date utc = civil(floorDiv(seconds - offset, 86400));
  if (utc.year < 1 || utc.year > 9999) invalidDate(v);
  return utc;
}

int64_t wholeYears(const Date& a, const Date& b) {
  if (b.day < a.day) return -wholeYears(b, a);
  int64_t years = b.year - a.year;
  if (b.month < a.month || (b.month == a.month && b.dom < a.dom)) --years;
  return years;
}

}  // namespace

Value opDaysBetween(const Node&, const Args& a, const Scope&) {
  Date b = toDate(a[1]);
  Date from = toDate(a[0]);
  return intNumber(b.day - from.day);
}

Value opYearsBetween(const Node&, const Args& a, const Scope&) {
  Date from = toDate(a[0]);
  Date to = toDate(a[1]);
  return intNumber(wholeYears(from, to));
}

}  // namespace quorvane::expr
