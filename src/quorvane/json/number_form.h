// The verdicts on the form of a number text, each made in one place: how
// many significant digits every double carries, whether a text is already
// in the form normalize gives it (canonical), and how many significant
// digits a text has. The reader makes the canonical verdict from the parts
// it read, for every number, so that verdict is inline; normalize, the
// interpreter's plain numbers and the checks of a document ask the same
// questions of a whole text.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane {

// The significant digits that every double carries: a decimal text of at
// most this many reads back from its nearest double unchanged (and is then
// the shortest text of that double). Past it, a number may not survive a
// reader that keeps only the double.
inline constexpr size_t kDoubleDigits = 15;

// A number without an exponent as written, [-]int[.frac], in parts.
struct PlainNumber {
  bool neg = false;
  bool zeroInt = false;  // the integer part is "0"
  size_t intDigits = 0;
  size_t fracDigits = 0;      // 0: no fraction
  size_t fracZeros = 0;       // the fraction's leading zeros, counted when zeroInt
  bool trailingZero = false;  // the fraction ends with '0'
};

// Whether normalize leaves such a number's text as written: an integer, or a
// fraction without trailing zeros, of at most kDoubleDigits significant
// digits, not a negative zero, not below 1e-6 (whose canonical text has an
// exponent). Only these forms are recognized; a number with an exponent is
// never canonical as written. Such a text is also its own plain notation
// (the interpreter's form of a number leaving it). Kept inline: the reader
// asks it for every number it reads, and a call costs more than the test.
[[gnu::always_inline]] inline bool canonicalAsWritten(const PlainNumber& n) {
  if (n.fracDigits == 0) return !(n.zeroInt && n.neg) && (n.zeroInt || n.intDigits <= kDoubleDigits);
  if (n.trailingZero) return false;
  if (n.zeroInt) return n.fracZeros < 6 && n.fracDigits - n.fracZeros <= kDoubleDigits;
  return n.intDigits + n.fracDigits <= kDoubleDigits;
}

// The same verdict on a whole text; false for any text that is not a JSON
// number without an exponent.
inline bool canonicalAsWritten(std::string_view t) {
  const auto digit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
  PlainNumber n;
  const size_t size = t.size();
  size_t i = 0;
  n.neg = size != 0 && t[0] == '-';
  i += n.neg;
  const size_t intStart = i;
  while (i < size && digit(t[i])) ++i;
  n.intDigits = i - intStart;
  if (n.intDigits == 0) return false;
  n.zeroInt = t[intStart] == '0';
  if (n.zeroInt && n.intDigits > 1) return false;
  if (i != size) {
    if (t[i] != '.') return false;
    const size_t fracStart = ++i;
    while (i < size && digit(t[i])) ++i;
    if (i != size || i == fracStart) return false;
    n.fracDigits = i - fracStart;
    if (n.zeroInt) {
      size_t z = fracStart;
      while (z < size && t[z] == '0') ++z;
      n.fracZeros = z - fracStart;
    }
    n.trailingZero = t[size - 1] == '0';
  }
  return canonicalAsWritten(n);
}

// The significant digits of a number text: its digits before any exponent,
// without the zeros at both ends (0 for zero).
size_t significantDigits(std::string_view text);

}  // namespace quorvane
