// The interpreter's fast path for ordinary numbers: a number text of at most
// 19 digits with a modest exponent, read straight into a 64-bit coefficient.
// Comparisons of two such numbers never build a Decimal; everything else
// goes through the decimal package. Both paths give the same answers: a text
// read here has exactly the value (and the coefficient and exponent) that
// the decimal reader gives it.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "quorvane/decimal/decimal.h"
#include "quorvane/json/value.h"

namespace quorvane::expr {

// 10^0 to 10^19.
inline constexpr uint64_t kPow10[20] = {
    1ull, 10ull, 100ull, 1000ull,
    10000ull, 100000ull, 1000000ull, 10000000ull,
    100000000ull, 1000000000ull, 10000000000ull, 100000000000ull,
    1000000000000ull, 10000000000000ull, 100000000000000ull, 1000000000000000ull,
    10000000000000000ull, 100000000000000000ull, 1000000000000000000ull, 10000000000000000000ull};

struct ShortNum {
  uint64_t coef = 0;  // below 10^19
  int32_t exp = 0;    // within +-100000
  int32_t digits = 1; // decimal digits of coef (1 for zero)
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

// Value(w.decimal()), built in place when the value is held inline.
inline Value wideValue(const WideNum& w) {
  if ((w.coef >> 64) == 0 && w.exp >= INT32_MIN && w.exp <= INT32_MAX)
    return Value::SmallDecimal(w.neg, static_cast<uint64_t>(w.coef), static_cast<int32_t>(w.exp));
  return Value(w.decimal());
}

inline constexpr unsigned __int128 kWideLimit =
    static_cast<unsigned __int128>(10000000000000000ull) * 1000000000000000000ull;  // 10^34

// A number text of the JSON grammar in short form; false for anything else
// (more digits, a large exponent, not a number text), which the caller then
// reads with the decimal package.
bool readShortNum(std::string_view text, ShortNum& out);

// The short form is a function of the value, and a value held inline (no
// node) is all in its 16 bytes: the last answers are kept per thread in a
// small table keyed by those bytes, as the same numbers come again and again
// (quantities, prices, the totals that earlier rules wrote). A slot holding
// the bytes of null (all zero) is empty, as no number has them.
struct ShortMemo {
  uint64_t lo = 0, hi = 0;
  ShortNum num;
  bool ok = false;
};
inline constexpr size_t kShortMemoBits = 6;
inline thread_local ShortMemo shortMemo[size_t{1} << kShortMemoBits];
inline size_t memoSlot(uint64_t lo, uint64_t hi) {
  return ((lo * 0x9E3779B97F4A7C15ull) ^ (hi * 0xC2B2AE3D27D4EB4Full)) >> (64 - kShortMemoBits);
}

// shortOf when the table does not hold the value.
bool shortOfMiss(const Value& v, ShortNum& out);

// The value in short form: a number text as readShortNum reads it, or a
// decimal whose coefficient fits 64 bits, its exponent within +-100000.
// (out is unspecified when false.)
inline bool shortOf(const Value& v, ShortNum& out) {
  if (!v.isNumberText() && !v.isDecimal()) return false;
  if (v.identity() == nullptr) {
    static_assert(sizeof(Value) == 16);
    uint64_t w[2];
    std::memcpy(w, static_cast<const void*>(&v), sizeof w);
    const ShortMemo& m = shortMemo[memoSlot(w[0], w[1])];
    if (m.lo == w[0] && m.hi == w[1]) {
      out = m.num;
      return m.ok;
    }
  }
  return shortOfMiss(v, out);
}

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

}  // namespace quorvane::expr
