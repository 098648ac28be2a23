// Number texts: the grammar test, the canonical form of a double (the
// shortest text that reads back as the same double) and the reading of a
// text into the nearest double.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "quorvane/base/text.h"
#include "quorvane/json/json.h"
#include "quorvane/json/number_form.h"

namespace quorvane {

// One forward pass moves i over sign, integer part, fraction and exponent, and the text is valid
// only if i ends exactly at its length. Empty text fails at the first digit test.
bool validNumber(std::string_view t) {
  size_t i = 0, n = t.size();
  auto digit = [&](size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (i < n && t[i] == '-') ++i;
  if (!digit(i)) return false;
  // A leading zero stands alone as the integer part: "01" stops at i = 1 and fails the final
  // length test.
  if (t[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

std::string formatFloat(double x) {
  // Negative zero also compares equal to 0, so it loses its sign here.
  if (x == 0) return "0";
  // Shortest round-trip digits in scientific form: d[.ddd]e(+|-)XX.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  bool neg = false;
  if (s.front() == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp10 = 0;
  // from_chars takes a minus sign but not a plus, so a plus is stepped over first.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out;
  if (neg) out.push_back('-');
  double ax = std::fabs(x);
  // The magnitude is compared, so negative numbers switch form at the same bounds.
  if (ax < 1e-6 || ax >= 1e21) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(exp10 < 0 ? '-' : '+');
    int ae = exp10 < 0 ? -exp10 : exp10;
    if (ae < 10) out.push_back('0');
    out += std::to_string(ae);
    return out;
  }
  // With 1234.5, digits is "12345" and exp10 is 3, so point is 4 and the last branch writes
  // "1234.5".
  int point = exp10 + 1;  // digits before the decimal point
  int nd = static_cast<int>(digits.size());
  // With 0.00015, digits is "15" and point is -3: three zeros go between "0." and the digits.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= nd) {
    // With 1500, digits is "15" and point is 4, so two zeros restore the magnitude.
    out += digits;
    out.append(static_cast<size_t>(point - nd), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point), std::string::npos);
  }
  return out;
}

StatusOr<Value> floatNumber(double x) {
  // formatFloat needs a finite value: it takes the exponent from after an 'e', which the text of
  // NaN or infinity lacks.
  if (std::isnan(x) || std::isinf(x)) {
    return Status::Plain("quorvane: NaN and infinity are not JSON numbers");
  }
  return Value::NumberText(formatFloat(x));
}

namespace {

// The nearest double of a valid number text into x (zero for one too small
// for a double); false when it is too large for one.
bool readDouble(std::string_view text, double& x) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), x);
  // from_chars gives this one error for both too large and too small and leaves x unset, so the
  // decimal exponent decides: "1e400" is refused, "1e-400" becomes zero.
  if (r.ec == std::errc::result_out_of_range) {
    if (leadingExponent(text) > 0) return false;
    x = 0;
    return true;
  }
  return !std::isinf(x);
}

}  // namespace

// Adds the place of the first non-zero digit to the written exponent: "123.4e5" gives 2 + 5 = 7,
// "0.0012e-3" gives -3 - 3 = -6.
int64_t leadingExponent(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  int64_t intDigits = 0, leadFrac = 0;
  bool nonZero = false, inFrac = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      inFrac = true;
      continue;
    }
    if (!inFrac) {
      if (nonZero || t[i] != '0') {
        nonZero = true;
        ++intDigits;
      }
    } else if (!nonZero) {
      if (t[i] == '0') ++leadFrac;
      else nonZero = true;
    }
  }
  int64_t e = 0;
  if (i < t.size()) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    for (; i < t.size(); ++i) {
      // Once e reaches 10^12 further digits are dropped, so it stays below 10^13 and cannot
      // overflow.
      if (e < 1000000000000LL) e = e * 10 + (t[i] - '0');
    }
    if (neg) e = -e;
  }
  int64_t lead = intDigits > 0 ? intDigits - 1 : -(leadFrac + 1);
  return lead + e;
}

StatusOr<Value> number(std::string_view text) {
  // The grammar test comes first because readDouble does not check that from_chars used the whole
  // text.
  if (!validNumber(text)) {
    return Status::Plain("quorvane: " + quote(text) + " is not a JSON number");
  }
  if (canonicalAsWritten(text)) return Value::NumberText(text);
  double x = 0;
  if (!readDouble(text, x)) {
    return Status::Plain("quorvane: the number " + std::string(text.substr(0, 40)) +
                         " is outside the range of a double");
  }
  return Value::NumberText(formatFloat(x));
}

// Expects text that already passed the grammar; only the verdict is kept, the double is dropped.
bool withinDoubleRange(std::string_view text) {
  double x = 0;
  return readDouble(text, x);
}

// Counts from the first to the last non-zero digit, inner zeros included: "0.01200" has them at
// positions 3 and 4, giving 2, while "1002" gives 4.
size_t significantDigits(std::string_view text) {
  size_t at = 0, first = 0, last = 0;  // digit positions, 1-based; 0: no digit other than zero yet
  for (char c : text) {
    if (c == 'e' || c == 'E') break;
    if (static_cast<unsigned char>(c - '0') >= 10) continue;  // a sign or the point
    ++at;
    if (c == '0') continue;
    if (first == 0) first = at;
    last = at;
  }
  return first == 0 ? 0 : last - first + 1;
}

}  // namespace quorvane
