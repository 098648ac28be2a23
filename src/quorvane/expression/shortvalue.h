// Short forms of values: the short number (decimal/shortnum.h) of a number
// text or a decimal value, remembered per thread, and values built in place
// from a wide number.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quorvane/decimal/shortnum.h"
#include "quorvane/json/value.h"

namespace quorvane::expr {

// Value(w.decimal()), built in place when the value is held inline.
inline Value wideValue(const WideNum& w) {
  if ((w.coef >> 64) == 0 && w.exp >= INT32_MIN && w.exp <= INT32_MAX)
    return Value::SmallDecimal(w.neg, static_cast<uint64_t>(w.coef), static_cast<int32_t>(w.exp));
  return Value(w.decimal());
}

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

}  // namespace quorvane::expr
