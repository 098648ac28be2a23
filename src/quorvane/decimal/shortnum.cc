#include "quorvane/decimal/shortnum.h"

namespace quorvane {
namespace {

// Decimal digits of v (1 for zero): floor(bits * log10(2)) is the count or
// one less.
int32_t digits64(uint64_t v) {
  int32_t t = ((64 - __builtin_clzll(v | 1)) * 1233) >> 12;
  return v == 0 ? 1 : t + (v >= kPow10[t] ? 1 : 0);
}

using u128 = unsigned __int128;

constexpr u128 pow10Wide(int n) {
  u128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// kShiftLimit[d]: the coefficients that stay below 10^34 times 10^d, are
// below this (10^(34 - d)).
struct ShiftTable {
  u128 limit[34];
  u128 pow[34];
  constexpr ShiftTable() : limit(), pow() {
    for (int d = 0; d < 34; ++d) {
      limit[d] = pow10Wide(34 - d);
      pow[d] = pow10Wide(d);
    }
  }
};
constexpr ShiftTable kShift;

}  // namespace

bool shortOfParts(bool neg, uint64_t coef, int64_t exp, ShortNum& out) {
  if (exp < -100000 || exp > 100000 || coef >= kPow10[19]) return false;
  out.coef = coef;
  out.exp = static_cast<int32_t>(exp);
  out.digits = digits64(coef);
  out.neg = neg;
  return true;
}

bool shortOfWide(const WideNum& w, ShortNum& out) {
  if (w.coef >= kPow10[19] || w.exp < -100000 || w.exp > 100000) return false;
  out.coef = static_cast<uint64_t>(w.coef);
  out.exp = static_cast<int32_t>(w.exp);
  out.digits = digits64(out.coef);
  out.neg = w.neg;
  return true;
}

// quantize: a zero is +0 at the target exponent; a value with too many
// digits fails; otherwise the coefficient is scaled to the target exponent,
// dropped digits rounded half to even (all of them dropped: a zero that
// keeps the sign).
bool quantizeShort(const ShortNum& x, int64_t places, WideNum& out) {
  int64_t target = -places;
  out.exp = target;
  if (x.coef == 0) {
    out.coef = 0;
    out.neg = false;
    return true;
  }
  if (places + (int64_t{x.exp} + x.digits - 1) + 1 > 34) return false;
  out.neg = x.neg;
  if (x.exp >= target) {
    out.coef = static_cast<u128>(x.coef) * kShift.pow[x.exp - target];  // at most 34 digits
    return true;
  }
  int64_t k = target - x.exp;
  if (x.digits < k) {
    out.coef = 0;
    return true;
  }
  uint64_t p = kPow10[k];  // k <= digits <= 19
  uint64_t q = x.coef / p, r = x.coef % p;
  // 2r may not fit 64 bits when p is 10^19: compare r with p - r instead.
  if (r > p - r || (r == p - r && (q & 1))) ++q;
  out.coef = q;
  return true;
}

// The cases of add: a zero operand gives the other (a zero total takes the
// term's form, zeros included), then the coefficients aligned at the smaller
// exponent are added or subtracted (equal magnitudes give +0). The decimal
// add drops far digits into a sticky digit only when the aligned sum has
// more than 35 digits, which is past the limit here.
bool addWideGeneral(WideNum& acc, const WideNum& x) {
  if (x.coef >= kWideLimit) return false;
  if (acc.coef == 0) {
    acc = x;
    return true;
  }
  if (x.coef == 0) return true;
  u128 a = acc.coef, b = x.coef;
  int64_t e = acc.exp;
  if (acc.exp > x.exp) {
    int64_t d = acc.exp - x.exp;
    if (d > 33 || a >= kShift.limit[d]) return false;
    a *= kShift.pow[d];
    e = x.exp;
  } else if (x.exp > acc.exp) {
    int64_t d = x.exp - acc.exp;
    if (d > 33 || b >= kShift.limit[d]) return false;
    b *= kShift.pow[d];
  }
  if (acc.neg == x.neg) {
    u128 sum = a + b;
    if (sum >= kWideLimit) return false;
    acc.coef = sum;
  } else if (a == b) {
    acc.coef = 0;
    acc.neg = false;
  } else if (a > b) {
    acc.coef = a - b;
  } else {
    acc.coef = b - a;
    acc.neg = x.neg;
  }
  acc.exp = e;
  return true;
}

namespace {

// Every text of the grammar (and the refusals).
[[gnu::noinline]] bool readGeneral(std::string_view t, ShortNum& out) {
  const char* p = t.data();
  const char* end = p + t.size();
  bool neg = p < end && *p == '-';
  p += neg;
  const char* first = p;
  while (p < end && *p == '0') ++p;
  // The digits of coef start here: after the leading zeros, and after the
  // zeros that follow the point when nothing but zeros came before it.
  const char* sig = p;
  uint64_t coef = 0;
  unsigned d;
  // A digit is a byte whose distance from '0' is at most 9 (unsigned).
  for (; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) coef = coef * 10 + d;
  int64_t skipped = 0;  // the point, when there is one, is no digit of coef
  int64_t e = 0;
  if (p < end && *p == '.') {
    const char* f = ++p;
    if (coef == 0) {
      while (p < end && *p == '0') ++p;
      sig = p;
    } else {
      skipped = 1;
    }
    for (; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) coef = coef * 10 + d;
    if (p == f) return false;
    e = f - p;
  } else if (p == first) {
    return false;
  }
  int64_t significant = p - sig - skipped;
  if (significant > 19) return false;
  if (p < end) {
    if (*p != 'e' && *p != 'E') return false;
    ++p;
    bool eneg = false;
    if (p < end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
    const char* f = p;
    uint64_t x = 0;
    for (; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) x = x * 10 + d;
    if (p == f || p - f > 6 || p != end) return false;
    e += eneg ? -static_cast<int64_t>(x) : static_cast<int64_t>(x);
  }
  if (e < -100000 || e > 100000) return false;
  out.coef = coef;
  out.exp = static_cast<int32_t>(e);
  out.digits = significant > 0 ? static_cast<int32_t>(significant) : 1;
  out.neg = neg;
  return true;
}

}  // namespace

// The usual text first: an optional sign, digits from a first digit 1 to 9,
// an optional point with digits, nothing else, at most 19 digits.
bool readShortNum(std::string_view t, ShortNum& out) {
  const char* p = t.data();
  size_t n = t.size();
  size_t i = n != 0 && p[0] == '-';
  if (n - i - 1 < 20 && static_cast<unsigned char>(p[i] - '1') <= 8) {
    uint64_t coef = 0;
    unsigned d;
    size_t j = i;
    for (; j < n && (d = static_cast<unsigned char>(p[j]) - unsigned{'0'}) <= 9; ++j) coef = coef * 10 + d;
    size_t point = 0, frac = 0;
    if (j < n && p[j] == '.') {
      point = 1;
      size_t f = ++j;
      for (; j < n && (d = static_cast<unsigned char>(p[j]) - unsigned{'0'}) <= 9; ++j) coef = coef * 10 + d;
      frac = j - f;
    }
    size_t digits = n - i - point;
    if (j == n && frac >= point && digits <= 19) {
      out.coef = coef;
      out.exp = -static_cast<int32_t>(frac);
      out.digits = static_cast<int32_t>(digits);
      out.neg = i != 0;
      return true;
    }
  }
  return readGeneral(t, out);
}

int compareShortAligned(const ShortNum& a, const ShortNum& b) {
  int sa = a.coef == 0 ? 0 : a.neg ? -1 : 1;
  int sb = b.coef == 0 ? 0 : b.neg ? -1 : 1;
  if (sa != sb || sa == 0) return sa < sb ? -1 : sa > sb ? 1 : 0;
  int64_t adjA = int64_t{a.exp} + a.digits, adjB = int64_t{b.exp} + b.digits;
  if (adjA != adjB) return adjA < adjB ? -sa : sa;
  // Equal adjusted exponents: the exponents differ by less than 19 and the
  // aligned coefficient has the other's digit count, so it fits 64 bits.
  uint64_t ca = a.coef, cb = b.coef;
  if (a.exp > b.exp) ca *= kPow10[a.exp - b.exp];
  if (b.exp > a.exp) cb *= kPow10[b.exp - a.exp];
  return ca < cb ? -sa : ca > cb ? sa : 0;
}

}  // namespace quorvane
