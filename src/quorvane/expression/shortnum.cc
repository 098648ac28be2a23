#include "quorvane/expression/shortnum.h"

namespace quorvane::expr {
namespace {

constexpr uint64_t kPow10[20] = {1ull,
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

}  // namespace

bool readShortNum(std::string_view t, ShortNum& out) {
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
  for (; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p)
    coef = coef * 10 + d;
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
    for (; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p)
      coef = coef * 10 + d;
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
    for (; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p)
      x = x * 10 + d;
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

int compareShort(const ShortNum& a, const ShortNum& b) {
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

}  // namespace quorvane::expr
