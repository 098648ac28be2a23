// The interpreter's fast path for ordinary numbers: a number text of at most
// 19 digits with a modest exponent, read straight into a 64-bit coefficient.
// Comparisons of two such numbers never build a Decimal; everything else
// goes through the decimal package. Both paths give the same answers: a text
// read here has exactly the value (and the coefficient and exponent) that
// the decimal reader gives it.
#pragma once

#include <cstdint>
#include <string_view>

#include "quorvane/decimal/decimal.h"
#include "quorvane/json/value.h"

namespace quorvane::expr {

struct ShortNum {
  uint64_t coef = 0;  // below 10^19
  int32_t exp = 0;    // within +-100000
  int32_t digits = 1; // decimal digits of coef (1 for zero)
  bool neg = false;

  Decimal decimal() const { return Decimal::fromParts(neg, coef, exp); }
};

// A number text of the JSON grammar in short form; false for anything else
// (more digits, a large exponent, not a number text), which the caller then
// reads with the decimal package.
bool readShortNum(std::string_view text, ShortNum& out);

// -1, 0 or 1 by value, as cmp of the two decimals.
int compareShort(const ShortNum& a, const ShortNum& b);

}  // namespace quorvane::expr
