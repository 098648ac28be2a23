// Exact decimal arithmetic: the only arithmetic the system does on numbers.
//
// A decimal is (-1)^neg * coef * 10^exp with a non-negative coefficient of any
// size. The form is not unique: 1.50 keeps coefficient 150 and exponent -2, a
// zero may carry either sign and any exponent; every observable result depends
// on the value alone.
//
// Arithmetic results are rounded to 34 significant digits, half to even, with
// the adjusted exponent limited to 999999 (beyond it: the "overflowed" error)
// and no digit kept below 10^-1000032 (underflow is not an error).
//
// Representation: coefficients below 2^128 live in an unsigned __int128 and
// never touch the heap; larger ones (rare: only texts with more than 38 digits
// or exact intermediates) are GMP integers shared immutably.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

class BigInt;  // immutable arbitrary-precision magnitude (GMP), decimal.cc

class Decimal {
 public:
  // Zero: positive, coefficient 0, exponent 0.
  Decimal() = default;

  // decimalFromInt: the exact value of an integer, exponent 0.
  static Decimal fromInt(int64_t v);
  // A decimal from its parts (coefficient below 2^64, or below 2^128).
  static Decimal fromParts(bool neg, uint64_t coef, int64_t exp) { return fromWide(neg, coef, exp); }
  static Decimal fromWide(bool neg, unsigned __int128 coef, int64_t exp) {
    Decimal d;
    d.neg_ = neg;
    d.small_ = coef;
    d.exp_ = exp > kExpClamp ? kExpClamp : exp < -kExpClamp ? -kExpClamp : exp;
    return d;
  }
  // parseDecimal: the exact value of a text of the JSON number grammar, every
  // written digit kept; nullopt when refused (exponent text beyond +-1999998,
  // non-digits, missing digits).
  static std::optional<Decimal> parse(std::string_view text);

  bool neg() const { return neg_; }
  int64_t exp() const { return exp_; }
  bool isZero() const;
  // Number of decimal digits of the coefficient (1 for zero).
  int64_t digits() const;
  // exp + digits - 1 (for a zero: exp).
  int64_t adjusted() const;
  Decimal negate() const;

  // When the coefficient is below 2^64: its parts (for compact storage).
  bool smallParts(bool& neg, uint64_t& coef, int64_t& exp) const {
    if (big_ || (small_ >> 64) != 0) return false;
    neg = neg_;
    coef = static_cast<uint64_t>(small_);
    exp = exp_;
    return true;
  }

  // The same value at exponent e, rounded half to even when e > exp.
  Decimal rescale(int64_t e) const;
  // Rounded to p significant digits, half to even, never to an exponent below
  // -p - 999998. A carry may leave p+1 digits (1 followed by p zeros).
  Decimal round(int64_t p) const;
  // round(34), then the overflow test; false on overflow.
  [[nodiscard]] bool fix(Decimal& out) const;

  // Whether the value is an integer.
  bool isWhole() const;
  // For a non-negative whole value: its integer value, saturating at INT64_MAX.
  int64_t toInt() const;
  // String: plain decimal notation, no exponent, no trailing zeros, "0" for
  // every zero.
  std::string toString() const;
  void appendTo(std::string& out) const;
  // The nearest double (through the decimal text; huge magnitudes give
  // +-infinity, tiny ones zero).
  double toDouble() const;

 private:
  friend struct DecimalOps;
  // Exponents are kept within +-2^62, so that sums of two never overflow.
  static constexpr int64_t kExpClamp = int64_t{1} << 62;
  unsigned __int128 small_ = 0;        // the coefficient when big_ is null
  std::shared_ptr<const BigInt> big_;  // the coefficient when >= 2^128
  int64_t exp_ = 0;
  bool neg_ = false;
};

// The arithmetic. Each returns false on overflow ("overflowed"); `out` is
// then unspecified. div and rem need a non-zero divisor (callers check).
[[nodiscard]] bool add(const Decimal& x, const Decimal& y, Decimal& out);
[[nodiscard]] bool sub(const Decimal& x, const Decimal& y, Decimal& out);
[[nodiscard]] bool mul(const Decimal& x, const Decimal& y, Decimal& out);
[[nodiscard]] bool div(const Decimal& x, const Decimal& y, Decimal& out);
[[nodiscard]] bool rem(const Decimal& x, const Decimal& y, Decimal& out);
// Rounded half to even to `places` decimal places (0 to 15 from the
// interpreter); false when the result would need more than 34 digits.
[[nodiscard]] bool quantize(const Decimal& d, int64_t places, Decimal& out);
// -1, 0 or 1 by value.
int cmp(const Decimal& x, const Decimal& y);
int compareInts(int64_t a, int64_t b);

// The text of the arithmetic's error.
inline constexpr std::string_view kOverflowed = "overflowed";

// The largest finite double as a decimal (1.7976931348623157e308).
const Decimal& maxDoubleDecimal();

}  // namespace quorvane
