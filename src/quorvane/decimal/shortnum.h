// Short numbers: the fast path of the arithmetic for ordinary numbers. A
// number text of at most 19 digits with a modest exponent is read straight
// into a 64-bit coefficient (ShortNum); sums and products of such numbers
// are kept exact in 128 bits (WideNum) while they stay below 10^34.
// Comparisons, products, sums and rounding of these forms never build a
// Decimal; everything they decline goes through the decimal operations.
// Both paths give the same answers: a text read here has exactly the value
// (and the coefficient and exponent) that the decimal reader gives it, and
// each operation here gives the very sign, coefficient and exponent of the
// decimal operation it stands for, or declines (tests/decimal/shortnum_test.cc
// checks each against the decimal one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/decimal/decimal.h"

namespace quorvane {

// 10^0 to 10^19.
inline constexpr uint64_t kPow10[20] = {1ull,
                                        10ull,
                                        100ull,
                                        1000ull,
                                        10000ull,
                                        100000ull,
                                        1000000ull,
                                        10000000ull,
                                        100000000ull,
                                        1000000000ull,
                                        10000000000ull,
                                        100000000000ull,
                                        1000000000000ull,
                                        10000000000000ull,
                                        100000000000000ull,
                                        1000000000000000ull,
                                        10000000000000000ull,
                                        100000000000000000ull,
                                        1000000000000000000ull,
                                        10000000000000000000ull};

struct ShortNum {
  uint64_t coef = 0;   // below 10^19
  int32_t exp = 0;     // within +-100000
  int32_t digits = 1;  // decimal digits of coef (1 for zero)
  bool neg = false;

  Decimal decimal() const { return Decimal::fromParts(neg, coef, exp); }
};

// An exact number with a coefficient below 10^34 (kWideLimit): as many
// digits as the arithmetic keeps unrounded, so sums and products of such
// numbers that stay below the limit are what the decimal operations give.
struct WideNum {
  unsigned __int128 coef = 0;
  int64_t exp = 0;
  bool neg = false;

  Decimal decimal() const { return Decimal::fromWide(neg, coef, exp); }
};

inline constexpr unsigned __int128 kWideLimit =
    static_cast<unsigned __int128>(10000000000000000ull) * 1000000000000000000ull;  // 10^34

// A number text of the JSON grammar in short form; false for anything else
// (more digits, a large exponent, not a number text), which the caller then
// reads with the decimal package.
bool readShortNum(std::string_view text, ShortNum& out);

// The short form of a decimal's parts: false when the coefficient has 20
// digits or more or the exponent lies beyond +-100000.
bool shortOfParts(bool neg, uint64_t coef, int64_t exp, ShortNum& out);

// -1, 0 or 1 by value, as cmp of the two decimals.
int compareShortAligned(const ShortNum& a, const ShortNum& b);
inline int compareShort(const ShortNum& a, const ShortNum& b) {
  // The usual cases: one sign, one exponent (amounts, counts), or a zero
  // on either side (a test for positive or negative), told by the signs.
  if (a.exp == b.exp && a.neg == b.neg && a.coef != 0 && b.coef != 0) {
    int s = a.neg ? -1 : 1;
    return a.coef < b.coef ? -s : a.coef > b.coef ? s : 0;
  }
  if (a.coef == 0 || b.coef == 0) {
    int sa = a.coef == 0 ? 0 : a.neg ? -1 : 1;
    int sb = b.coef == 0 ? 0 : b.neg ? -1 : 1;
    return (sa > sb) - (sa < sb);
  }
  return compareShortAligned(a, b);
}

// x * y as mul gives it (the same sign, coefficient and exponent) when the
// product is below kWideLimit; false otherwise.
inline bool mulWide(const ShortNum& x, const ShortNum& y, WideNum& out) {
  unsigned __int128 p = static_cast<unsigned __int128>(x.coef) * y.coef;
  if (p >= kWideLimit) return false;
  out.coef = p;
  out.exp = int64_t{x.exp} + y.exp;
  out.neg = x.neg != y.neg;
  return true;
}

// A product's short form where shortOf of its value has one (a coefficient
// below 10^19, the exponent within +-100000); false otherwise.
bool shortOfWide(const WideNum& w, ShortNum& out);

// quantize(x, places) as the decimal package gives it (the same sign,
// coefficient and exponent) for places 0 to 15; false where it would fail.
bool quantizeShort(const ShortNum& x, int64_t places, WideNum& out);

// acc + x as add(acc, x) gives it (the same sign, coefficient and exponent)
// when the sum needs no rounding and x is below kWideLimit; false otherwise,
// acc unchanged.
bool addWideGeneral(WideNum& acc, const WideNum& x);
inline bool addWide(WideNum& acc, const WideNum& x) {
  // The usual case in line: two terms of one sign, both and their sum below
  // 2^64 once aligned at the smaller exponent (then below the limit too).
  if (((acc.coef | x.coef) >> 64) == 0 && acc.neg == x.neg && acc.coef != 0 && x.coef != 0) {
    uint64_t a = static_cast<uint64_t>(acc.coef), b = static_cast<uint64_t>(x.coef), sum;
    int64_t d = acc.exp - x.exp;
    bool fits = d >= 0 ? d <= 19 && !__builtin_mul_overflow(a, kPow10[d], &a)
                       : d >= -19 && !__builtin_mul_overflow(b, kPow10[-d], &b);
    if (fits && !__builtin_add_overflow(a, b, &sum)) {
      acc.coef = sum;
      if (d > 0) acc.exp = x.exp;
      return true;
    }
  }
  return addWideGeneral(acc, x);
}

}  // namespace quorvane
