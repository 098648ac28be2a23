// Decimal arithmetic at 34 digits, half to even.
//
// Every operation has two paths. The fast one keeps the coefficient and all
// intermediates in an unsigned __int128 and is taken whenever they fit (every
// ordinary number: money, counts, percentages). The general one works on GMP
// integers and accepts anything; it borrows its temporaries from a per-thread
// pool, so once warm it allocates only for results of 2^128 or more (which
// arithmetic never produces: a rounded result has at most 35 digits).
// The two paths follow the same steps and give the same results; the tests
// compare them on the same operands.
//
// The intermediates stay near the operands' size whatever the exponents:
// add replaces an operand lying wholly below the other's digits by a one-digit
// sticky value, div forms a quotient of 35 or 36 digits, rem and quantize stop
// before aligning when the result could not fit, and rescale learns from the
// digit count that a result is zero before it forms a power of ten.
//
// Exponents of results are kept within +-2^62 so exponent sums never overflow;
// any value that far out is an overflow or rounds to zero anyway.
#include "quorvane/decimal/decimal.h"

#include <gmp.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "quorvane/decimal/bigint.h"
#include "quorvane/decimal/decimal_internal.h"

static_assert(GMP_NUMB_BITS == 64 && GMP_NAIL_BITS == 0, "64-bit GMP limbs expected");

namespace quorvane {

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr int64_t kPrecision = 34;
constexpr int64_t kEmax = 999999;
constexpr int64_t kExpLimit = int64_t{1} << 62;
// Every coefficient of up to 38 digits fits 128 bits (10^38 < 2^128 < 10^39).
constexpr int64_t kSmallDigits = 38;
constexpr u128 kU64Max = std::numeric_limits<uint64_t>::max();

struct Pow10Table {
  u128 v[39];
  constexpr Pow10Table() : v() {
    u128 p = 1;
    for (auto& x : v) {
      x = p;
      p *= 10;
    }
  }
};
constexpr Pow10Table kPow10;

int64_t clampExp(i128 e) {
  if (e > kExpLimit) return kExpLimit;
  if (e < -kExpLimit) return -kExpLimit;
  return static_cast<int64_t>(e);
}

// The exponent below which round(p) never goes: -p - 999998.
i128 roundFloor(int64_t p) { return -static_cast<i128>(p) - 999998; }

inline int bitWidth(u128 v) {
  uint64_t hi = static_cast<uint64_t>(v >> 64);
  if (hi) return 128 - __builtin_clzll(hi);
  uint64_t lo = static_cast<uint64_t>(v);
  return lo ? 64 - __builtin_clzll(lo) : 0;
}

// Decimal digits of v (1 for zero). floor(bits * log10(2)) is the digit count
// or one less.
inline int64_t digits128(u128 v) {
  if (v == 0) return 1;
  int t = (bitWidth(v) * 1233) >> 12;
  return t + (v >= kPow10.v[t] ? 1 : 0);
}

// v mod 5, without a 128-bit division (2^64 is 1 modulo 5).
unsigned mod5(u128 v) {
  return static_cast<unsigned>((static_cast<uint64_t>(v >> 64) % 5 + static_cast<uint64_t>(v) % 5) % 5);
}

// (hi * 2^64 + lo) / d for hi < d: the quotient fits 64 bits.
inline uint64_t div128by64(uint64_t hi, uint64_t lo, uint64_t d, uint64_t& r) {
#if defined(__x86_64__)
  uint64_t q;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
  return q;
#else
  u128 n = (static_cast<u128>(hi) << 64) | lo;
  r = static_cast<uint64_t>(n % d);
  return static_cast<uint64_t>(n / d);
#endif
}

// q = c / p, r = c % p; one or two hardware divisions when p fits 64 bits.
inline void divmod(u128 c, u128 p, u128& q, u128& r) {
  if ((p >> 64) != 0) {
    q = c / p;
    r = c - q * p;
    return;
  }
  uint64_t d = static_cast<uint64_t>(p);
  uint64_t hi = static_cast<uint64_t>(c >> 64), lo = static_cast<uint64_t>(c);
  uint64_t rem;
  if (hi == 0) {
    q = lo / d;
    r = lo % d;
    return;
  }
  if (hi < d) {
    q = div128by64(hi, lo, d, rem);
    r = rem;
    return;
  }
  uint64_t qhi = hi / d;
  uint64_t qlo = div128by64(hi % d, lo, d, rem);
  q = (static_cast<u128>(qhi) << 64) | qlo;
  r = rem;
}

// c / D and c % D for a constant D below 2^32, in three 64-bit divisions by
// the constant (which the compiler turns into multiplications).
template <uint64_t D>
inline void divSmallConst(u128 c, u128& q, u128& r) {
  static_assert(D < (uint64_t{1} << 32));
  uint64_t hi = static_cast<uint64_t>(c >> 64), lo = static_cast<uint64_t>(c);
  uint64_t qhi = hi / D, rem = hi % D;
  uint64_t mid = (rem << 32) | (lo >> 32);
  uint64_t qmid = mid / D;
  rem = mid % D;
  uint64_t low = (rem << 32) | (lo & 0xffffffffu);
  uint64_t qlow = low / D;
  r = low % D;
  q = (static_cast<u128>(qhi) << 64) | (static_cast<u128>(qmid) << 32) | qlow;
}

// c / 10^k and c % 10^k, by constants for the small k that rounding meets
// most (a 35- or 36-digit quotient loses one or two digits).
inline void divPow10(u128 c, int k, u128& q, u128& r) {
  switch (k) {
    case 1: return divSmallConst<10>(c, q, r);
    case 2: return divSmallConst<100>(c, q, r);
    case 3: return divSmallConst<1000>(c, q, r);
    case 4: return divSmallConst<10000>(c, q, r);
    default: return divmod(c, kPow10.v[k], q, r);
  }
}

// Writes the digits of v before `end` and returns where they start.
char* formatU128(u128 v, char* end) {
  constexpr uint64_t k19 = 10000000000000000000ull;
  char* p = end;
  while (v > kU64Max) {
    u128 q, r;
    divmod(v, k19, q, r);
    uint64_t chunk = static_cast<uint64_t>(r);
    v = q;
    for (int i = 0; i < 19; ++i) {
      *--p = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  }
  uint64_t lo = static_cast<uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + lo % 10);
    lo /= 10;
  } while (lo);
  return p;
}

// ---- GMP helpers ----------------------------------------------------------

// A per-thread pool of GMP integers for temporaries: they keep their limbs
// between operations, so the general path does not allocate once warm. Taken
// and given back in stack order by ZTemp.
struct ZPool {
  static constexpr int kSize = 32;
  mpz_t z[kSize];
  int used = 0;
  ZPool() {
    for (auto& x : z) mpz_init(x);
  }
  ~ZPool() {
    for (auto& x : z) mpz_clear(x);
  }
};
thread_local ZPool tPool;

class ZTemp {
 public:
  ZTemp() {
    ZPool& p = tPool;
    if (p.used < ZPool::kSize) {
      z_ = p.z[p.used++];
    } else {
      mpz_init(own_);
      z_ = own_;
    }
  }
  ~ZTemp() {
    if (z_ == own_) {
      mpz_clear(own_);
      return;
    }
    // Give back the limbs of a huge temporary rather than keep them.
    if (z_->_mp_alloc > 256) {
      mpz_clear(z_);
      mpz_init(z_);
    }
    --tPool.used;
  }
  ZTemp(const ZTemp&) = delete;
  ZTemp& operator=(const ZTemp&) = delete;
  mpz_ptr get() { return z_; }
  operator mpz_ptr() { return z_; }

 private:
  mpz_ptr z_;
  mpz_t own_;
};

// 10^n for n below kN, built once and only read afterwards.
struct Pow10Z {
  static constexpr int64_t kN = 160;
  mpz_t v[kN];
  Pow10Z() {
    for (int64_t i = 0; i < kN; ++i) {
      mpz_init(v[i]);
      mpz_ui_pow_ui(v[i], 10, static_cast<unsigned long>(i));
    }
  }
  ~Pow10Z() {
    for (auto& x : v) mpz_clear(x);
  }
};
const Pow10Z& pow10Table() {
  static const Pow10Z table;
  return table;
}

// 10^n, from the table or computed into `spare`.
mpz_srcptr pow10z(int64_t n, ZTemp& spare) {
  if (n < Pow10Z::kN) return pow10Table().v[n];
  mpz_ui_pow_ui(spare, 10, static_cast<unsigned long>(n));
  return spare.get();
}

u128 toU128(mpz_srcptr z) {
  size_t n = mpz_size(z);
  u128 v = 0;
  if (n > 0) v = mpz_getlimbn(z, 0);
  if (n > 1) v |= static_cast<u128>(mpz_getlimbn(z, 1)) << 64;
  return v;
}

bool fitsU128(mpz_srcptr z) { return mpz_size(z) <= 2; }

// Decimal digits of a non-negative z (1 for zero). mpz_sizeinbase may answer
// one too many; a comparison with 10^(n-1) settles it.
int64_t digitsZ(mpz_srcptr z) {
  if (fitsU128(z)) return digits128(toU128(z));
  int64_t n = static_cast<int64_t>(mpz_sizeinbase(z, 10));
  ZTemp spare;
  return mpz_cmp(z, pow10z(n - 1, spare)) < 0 ? n - 1 : n;
}

}  // namespace

// ---- operations -------------------------------------------------------------

struct DecimalOps {
  static void setSmall(Decimal& out, bool neg, u128 c, int64_t exp) {
    if (out.big_) out.big_.reset();
    out.neg_ = neg;
    out.small_ = c;
    out.exp_ = exp;
  }

  static int64_t digitsOf(const Decimal& d) { return d.big_ ? d.big_->digits() : digits128(d.small_); }
  static int64_t adjustedOf(const Decimal& d) { return !d.big_ && d.small_ == 0 ? d.exp_ : d.exp_ + digitsOf(d) - 1; }

  static Decimal small(bool neg, u128 c, int64_t exp) {
    Decimal d;
    d.neg_ = neg;
    d.small_ = c;
    d.exp_ = exp;
    return d;
  }

  // A decimal with coefficient c; digits is c's digit count when known, else -1.
  static Decimal fromZ(bool neg, mpz_srcptr c, int64_t exp, int64_t digits = -1) {
    if (fitsU128(c)) return small(neg, toU128(c), exp);
    Decimal d;
    d.neg_ = neg;
    d.exp_ = exp;
    d.big_ = std::make_shared<const BigInt>(c, digits >= 0 ? digits : digitsZ(c));
    return d;
  }

  // A read-only GMP view of a decimal's coefficient (no copy, no allocation).
  class View {
   public:
    explicit View(const Decimal& d) {
      if (d.big_) {
        p_ = d.big_->get();
      } else {
        limbs_[0] = static_cast<mp_limb_t>(d.small_);
        limbs_[1] = static_cast<mp_limb_t>(d.small_ >> 64);
        p_ = mpz_roinit_n(view_, limbs_, 2);
      }
    }
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    mpz_srcptr get() const { return p_; }
    operator mpz_srcptr() const { return p_; }

   private:
    mp_limb_t limbs_[2];
    mpz_t view_;
    mpz_srcptr p_;
  };

  // ---- rounding, fast path

  // c at the higher exponent e (k = e - exp > 0), rounded half to even.
  static Decimal rescaleUpSmall(bool neg, u128 c, int64_t exp, int64_t e) {
    i128 k = static_cast<i128>(e) - exp;
    int64_t n = digits128(c);
    // Fewer than k digits: below half a unit. k = 39 with 39 digits: c is
    // below 2^128 < 5 * 10^38, so also below half a unit.
    if (n < k || k > kSmallDigits) return small(neg, 0, e);
    u128 p = kPow10.v[static_cast<int>(k)];
    u128 q, r;
    divPow10(c, static_cast<int>(k), q, r);
    u128 twice = r << 1;  // r < p <= 10^38: no overflow
    if (twice > p || (twice == p && (q & 1))) ++q;
    return small(neg, q, e);
  }

  static Decimal roundSmall(bool neg, u128 c, int64_t exp, int64_t p) {
    if (c == 0) return small(neg, 0, exp);
    i128 b = static_cast<i128>(exp) + digits128(c) - p;
    b = std::max(b, roundFloor(p));
    if (exp < b) return rescaleUpSmall(neg, c, exp, clampExp(b));
    return small(neg, c, exp);
  }

  // fix of (neg, c, exp) with a 128-bit coefficient, into out (which may be
  // an operand: everything is read before out is written).
  static bool fixSmall(bool neg, u128 c, int64_t exp, Decimal& out) {
    if (c == 0) {
      setSmall(out, neg, 0, exp);
      return true;
    }
    int64_t n = digits128(c);
    // The common case: nothing to round.
    if (n <= kPrecision && exp >= roundFloor(kPrecision)) {
      setSmall(out, neg, c, exp);
      return exp + n - 1 <= kEmax;
    }
    out = roundSmall(neg, c, exp, kPrecision);
    return out.small_ == 0 || static_cast<i128>(out.exp_) + digits128(out.small_) - 1 <= kEmax;
  }

  // ---- rounding, general path

  [[gnu::noinline]] static Decimal rescaleUpZ(bool neg, mpz_srcptr c, int64_t exp, int64_t e, int64_t n) {
    i128 k = static_cast<i128>(e) - exp;
    if (n < k) return small(neg, 0, e);
    ZTemp q, r, spare;
    mpz_srcptr p = pow10z(static_cast<int64_t>(k), spare);
    mpz_tdiv_qr(q, r, c, p);
    mpz_mul_2exp(r, r, 1);
    int c2 = mpz_cmp(r, p);
    if (c2 > 0 || (c2 == 0 && mpz_odd_p(q.get()))) mpz_add_ui(q, q, 1);
    return fromZ(neg, q, e);
  }

  [[gnu::noinline]] static Decimal rescaleZ(bool neg, mpz_srcptr c, int64_t exp, int64_t e) {
    if (e == exp) return fromZ(neg, c, exp);
    if (mpz_sgn(c) == 0) return small(neg, 0, e);
    int64_t n = digitsZ(c);
    if (e < exp) {
      int64_t shift = exp - e;
      ZTemp t, spare;
      mpz_mul(t, c, pow10z(shift, spare));
      return fromZ(neg, t, e, n + shift);
    }
    return rescaleUpZ(neg, c, exp, e, n);
  }

  [[gnu::noinline]] static Decimal roundZ(bool neg, mpz_srcptr c, int64_t exp, int64_t p) {
    if (mpz_sgn(c) == 0) return small(neg, 0, exp);
    int64_t n = digitsZ(c);
    i128 b = static_cast<i128>(exp) + n - p;
    b = std::max(b, roundFloor(p));
    if (exp < b) return rescaleUpZ(neg, c, exp, clampExp(b), n);
    return fromZ(neg, c, exp, n);
  }

  static bool overflowed(const Decimal& r) { return !r.isZero() && static_cast<i128>(r.exp_) + r.digits() - 1 > kEmax; }

  static bool fixZ(bool neg, mpz_srcptr c, int64_t exp, Decimal& out) {
    out = roundZ(neg, c, exp, kPrecision);
    return !overflowed(out);
  }

  [[gnu::noinline]] static bool fixGeneral(const Decimal& d, Decimal& out) {
    View c(d);
    return fixZ(d.neg_, c, d.exp_, out);
  }

  // ---- members

  static Decimal rescale(const Decimal& d, int64_t e) {
    if (e == d.exp_) return d;
    if (d.isZero()) return small(d.neg_, 0, e);
    if (!d.big_) {
      if (e > d.exp_) return rescaleUpSmall(d.neg_, d.small_, d.exp_, e);
      i128 shift = static_cast<i128>(d.exp_) - e;
      if (digits128(d.small_) + shift <= kSmallDigits) {
        return small(d.neg_, d.small_ * kPow10.v[static_cast<int>(shift)], e);
      }
    }
    return rescaleGeneral(d, e);
  }

  [[gnu::noinline]] static Decimal rescaleGeneral(const Decimal& d, int64_t e) {
    View c(d);
    return rescaleZ(d.neg_, c, d.exp_, e);
  }

  static Decimal round(const Decimal& d, int64_t p) {
    if (!d.big_) return roundSmall(d.neg_, d.small_, d.exp_, p);
    return roundGeneral(d, p);
  }

  [[gnu::noinline]] static Decimal roundGeneral(const Decimal& d, int64_t p) {
    View c(d);
    return roundZ(d.neg_, c, d.exp_, p);
  }

  static bool fix(const Decimal& d, Decimal& out) {
    if (!d.big_) return fixSmall(d.neg_, d.small_, d.exp_, out);
    return fixGeneral(d, out);
  }

  // ---- add

  // The operand order and the sticky digit, shared by both paths.
  struct AddPlan {
    const Decimal* a;  // the smaller exponent
    const Decimal* b;  // the larger exponent
    bool sticky;       // a counts as (a's sign, coefficient 1, aexp)
    int64_t aexp;      // a's exponent after the replacement
  };

  static AddPlan plan(const Decimal& x, const Decimal& y) {
    AddPlan pl;
    pl.a = &y;
    pl.b = &x;
    if (x.exp_ < y.exp_) {
      pl.a = &x;
      pl.b = &y;
    }
    i128 e = static_cast<i128>(pl.b->exp_) + std::min<int64_t>(digitsOf(*pl.b) - 36, -1);
    pl.sticky = adjustedOf(*pl.a) < e;
    pl.aexp = pl.sticky ? static_cast<int64_t>(e) : pl.a->exp_;
    return pl;
  }

  static bool add(const Decimal& x, const Decimal& y, Decimal& out) {
    if (x.isZero()) return fix(y, out);
    if (y.isZero()) return fix(x, out);
    if (!x.big_ && !y.big_) {
      // Equal exponents (amounts of one currency): no sticky digit can
      // apply, and operands below 2^127 cannot overflow the sum.
      if (x.exp_ == y.exp_ && ((x.small_ | y.small_) >> 127) == 0) {
        if (x.neg_ == y.neg_) return fixSmall(x.neg_, x.small_ + y.small_, x.exp_, out);
        if (x.small_ == y.small_) return fixSmall(false, 0, x.exp_, out);
        if (x.small_ > y.small_) return fixSmall(x.neg_, x.small_ - y.small_, x.exp_, out);
        return fixSmall(y.neg_, y.small_ - x.small_, x.exp_, out);
      }
      AddPlan pl = plan(x, y);
      u128 ac = pl.sticky ? 1 : pl.a->small_;
      i128 shift = static_cast<i128>(pl.b->exp_) - pl.aexp;
      if (digits128(ac) <= kSmallDigits && digits128(pl.b->small_) + shift <= kSmallDigits) {
        u128 bc = pl.b->small_ * kPow10.v[static_cast<int>(shift)];
        // Both below 10^38: the sum stays below 2^128.
        if (pl.a->neg_ == pl.b->neg_) return fixSmall(pl.b->neg_, bc + ac, pl.aexp, out);
        if (bc == ac) return fixSmall(false, 0, pl.aexp, out);
        if (bc > ac) return fixSmall(pl.b->neg_, bc - ac, pl.aexp, out);
        return fixSmall(pl.a->neg_, ac - bc, pl.aexp, out);
      }
    }
    return addGeneral(x, y, out);
  }

  [[gnu::noinline]] static bool addGeneral(const Decimal& x, const Decimal& y, Decimal& out) {
    if (x.isZero()) return fixGeneral(y, out);
    if (y.isZero()) return fixGeneral(x, out);
    AddPlan pl = plan(x, y);
    View av(*pl.a), bv(*pl.b);
    ZTemp s, t, spare;
    if (pl.sticky) {
      mpz_set_ui(t, 1);
    } else {
      mpz_set(t, av);
    }
    if (pl.a->neg_) mpz_neg(t, t);
    mpz_mul(s, bv, pow10z(pl.b->exp_ - pl.aexp, spare));
    if (pl.b->neg_) mpz_neg(s, s);
    mpz_add(s, s, t);
    bool neg = mpz_sgn(s.get()) < 0;
    mpz_abs(s, s);
    return fixZ(neg, s, pl.aexp, out);
  }

  // ---- mul

  static bool mul(const Decimal& x, const Decimal& y, Decimal& out) {
    if (!x.big_ && !y.big_) {
      u128 p;
      if (!__builtin_mul_overflow(x.small_, y.small_, &p)) {
        return fixSmall(x.neg_ != y.neg_, p, clampExp(static_cast<i128>(x.exp_) + y.exp_), out);
      }
    }
    return mulGeneral(x, y, out);
  }

  [[gnu::noinline]] static bool mulGeneral(const Decimal& x, const Decimal& y, Decimal& out) {
    View xc(x), yc(y);
    ZTemp p;
    mpz_mul(p, xc, yc);
    return fixZ(x.neg_ != y.neg_, p, clampExp(static_cast<i128>(x.exp_) + y.exp_), out);
  }

  // ---- div

  static bool div(const Decimal& x, const Decimal& y, Decimal& out) {
    if (x.isZero()) {
      out = Decimal();
      return true;
    }
    // Callers refuse a zero divisor first; refuse it here too rather than
    // divide by zero.
    if (y.isZero()) return false;
    if (!x.big_ && !y.big_) {
      int64_t xd = digits128(x.small_), yd = digits128(y.small_);
      int64_t shift = yd - xd + 35;
      u128 q = 0, r = 0;
      bool done = false;
      if (shift < 0) {
        // x has at least 36 digits more than y: y * 10^-shift has xd - 35 <= 4 digits.
        divmod(x.small_, y.small_ * kPow10.v[-shift], q, r);
        done = true;
      } else if (xd + shift <= kSmallDigits) {
        divmod(x.small_ * kPow10.v[shift], y.small_, q, r);
        done = true;
      } else if ((y.small_ >> 64) == 0) {
        // Long division by a 64-bit divisor, up to 19 digits a step: the
        // remainder stays below 2^64, so remainder * 10^19 fits 128 bits.
        divmod(x.small_, y.small_, q, r);
        for (int64_t left = shift; left > 0;) {
          int j = static_cast<int>(std::min<int64_t>(left, 19));
          u128 tq, tr;
          divmod(r * kPow10.v[j], y.small_, tq, tr);
          q = q * kPow10.v[j] + tq;
          r = tr;
          left -= j;
        }
        done = true;
      }
      if (done) {
        if (r != 0 && mod5(q) == 0) ++q;
        return fixSmall(x.neg_ != y.neg_, q, clampExp(static_cast<i128>(x.exp_) - y.exp_ - shift), out);
      }
    }
    return divGeneral(x, y, out);
  }

  [[gnu::noinline]] static bool divGeneral(const Decimal& x, const Decimal& y, Decimal& out) {
    if (x.isZero()) {
      out = Decimal();
      return true;
    }
    if (y.isZero()) return false;
    View xc(x), yc(y);
    int64_t shift = y.digits() - x.digits() + 35;
    ZTemp n, d, q, r, spare;
    if (shift >= 0) {
      mpz_mul(n, xc, pow10z(shift, spare));
      mpz_set(d, yc);
    } else {
      mpz_set(n, xc);
      mpz_mul(d, yc, pow10z(-shift, spare));
    }
    mpz_tdiv_qr(q, r, n, d);
    if (mpz_sgn(r.get()) != 0 && mpz_divisible_ui_p(q, 5)) mpz_add_ui(q, q, 1);
    return fixZ(x.neg_ != y.neg_, q, clampExp(static_cast<i128>(x.exp_) - y.exp_ - shift), out);
  }

  // ---- rem

  // The steps before the division: true when they decide the result (ok
  // tells whether out holds it), false when the division must run.
  static bool remShortcut(const Decimal& x, const Decimal& y, Decimal& out, bool& ok) {
    if (x.isZero()) {
      out = Decimal();
      ok = true;
      return true;
    }
    if (y.isZero()) {
      ok = false;
      return true;
    }
    i128 d = static_cast<i128>(x.adjusted()) - y.adjusted();
    if (d < -1) {
      ok = fix(x, out);
      return true;
    }
    if (d > kPrecision) {
      ok = false;
      return true;
    }
    return false;
  }

  static bool rem(const Decimal& x, const Decimal& y, Decimal& out) {
    bool ok;
    if (remShortcut(x, y, out, ok)) return ok;
    if (!x.big_ && !y.big_) {
      int64_t m = std::min(x.exp_, y.exp_);
      int64_t sx = x.exp_ - m, sy = y.exp_ - m;
      if (digits128(x.small_) + sx <= kSmallDigits && digits128(y.small_) + sy <= kSmallDigits) {
        u128 q, r;
        divmod(x.small_ * kPow10.v[sx], y.small_ * kPow10.v[sy], q, r);
        if (digits128(q) > kPrecision) return false;
        return fixSmall(x.neg_, r, m, out);
      }
    }
    return remGeneral(x, y, out);
  }

  [[gnu::noinline]] static bool remGeneral(const Decimal& x, const Decimal& y, Decimal& out) {
    if (x.isZero()) {
      out = Decimal();
      return true;
    }
    if (y.isZero()) return false;
    i128 d = static_cast<i128>(x.adjusted()) - y.adjusted();
    if (d < -1) return fixGeneral(x, out);
    if (d > kPrecision) return false;
    View xc(x), yc(y);
    int64_t m = std::min(x.exp_, y.exp_);
    ZTemp a, b, q, r, spare;
    mpz_mul(a, xc, pow10z(x.exp_ - m, spare));
    mpz_mul(b, yc, pow10z(y.exp_ - m, spare));
    mpz_tdiv_qr(q, r, a, b);
    if (digitsZ(q) > kPrecision) return false;
    return fixZ(x.neg_, r, m, out);
  }

  // ---- quantize

  static bool quantize(const Decimal& d, int64_t places, Decimal& out, bool general) {
    int64_t target = clampExp(-static_cast<i128>(places));
    if (d.isZero()) {
      out = small(false, 0, target);
      return true;
    }
    if (static_cast<i128>(places) + d.adjusted() + 1 > kPrecision) return false;
    Decimal r = general ? rescaleGeneral(d, target) : rescale(d, target);
    if (r.digits() > kPrecision) return false;
    out = r;
    return true;
  }

  // ---- cmp

  static int signOf(const Decimal& d) { return !d.big_ && d.small_ == 0 ? 0 : d.neg_ ? -1 : 1; }

  static int cmp(const Decimal& x, const Decimal& y, bool general) {
    int sx = signOf(x), sy = signOf(y);
    if (sx != sy || sx == 0) return sx < sy ? -1 : sx > sy ? 1 : 0;
    int64_t ax = adjustedOf(x), ay = adjustedOf(y);
    if (ax != ay) return ax < ay ? -sx : sx;
    // Equal adjusted exponents: aligning gives both the larger digit count.
    if (!general && !x.big_ && !y.big_ && std::max(digits128(x.small_), digits128(y.small_)) <= kSmallDigits) {
      u128 a = x.small_, b = y.small_;
      if (x.exp_ > y.exp_) a *= kPow10.v[x.exp_ - y.exp_];
      if (y.exp_ > x.exp_) b *= kPow10.v[y.exp_ - x.exp_];
      return a < b ? -sx : a > b ? sx : 0;
    }
    return sx * cmpAligned(x, y);
  }

  // The order of the magnitudes of two decimals with equal adjusted exponents.
  [[gnu::noinline]] static int cmpAligned(const Decimal& x, const Decimal& y) {
    View xc(x), yc(y);
    ZTemp t, spare;
    int c;
    if (x.exp_ > y.exp_) {
      mpz_mul(t, xc, pow10z(x.exp_ - y.exp_, spare));
      c = mpz_cmp(t, yc);
    } else if (y.exp_ > x.exp_) {
      mpz_mul(t, yc, pow10z(y.exp_ - x.exp_, spare));
      c = mpz_cmp(xc, t);
    } else {
      c = mpz_cmp(xc, yc);
    }
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }

  // ---- tests and conversions

  static bool isWhole(const Decimal& d, bool general) {
    if (d.exp_ >= 0 || d.isZero()) return true;
    int64_t n = d.digits();
    if (n <= -d.exp_) return false;
    // -exp < n here, so the power of ten is no larger than the coefficient.
    if (!general && !d.big_) {
      u128 q, r;
      divPow10(d.small_, static_cast<int>(-d.exp_), q, r);
      return r == 0;
    }
    View c(d);
    ZTemp spare;
    return mpz_divisible_p(c, pow10z(-d.exp_, spare)) != 0;
  }

  static int64_t toInt(const Decimal& d, bool general) {
    if (d.isZero()) return 0;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr u128 kMaxMag = static_cast<u128>(kMax);
    u128 mag;
    if (d.adjusted() > 18) {
      mag = kMaxMag + 2;  // saturates either way
    } else {
      // At most 19 integer digits: the rescaled coefficient is small.
      Decimal r = general ? rescaleGeneral(d, 0) : rescale(d, 0);
      mag = r.small_;
    }
    if (!d.neg_) return mag > kMaxMag ? kMax : static_cast<int64_t>(mag);
    if (mag > kMaxMag) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(mag);
  }

  // The coefficient's digits into buf (small) or text (big).
  static std::string_view coefDigits(const Decimal& d, char (&buf)[48], std::string& text) {
    if (!d.big_) {
      char* p = formatU128(d.small_, buf + sizeof buf);
      return std::string_view(p, static_cast<size_t>(buf + sizeof buf - p));
    }
    text.resize(mpz_sizeinbase(d.big_->get(), 10) + 2);
    mpz_get_str(text.data(), 10, d.big_->get());
    text.resize(std::strlen(text.data()));
    return text;
  }

  static void appendTo(const Decimal& d, std::string& out) {
    if (d.isZero()) {
      out += '0';
      return;
    }
    char buf[48];
    std::string text;
    std::string_view digs = coefDigits(d, buf, text);
    size_t t = digs.size();
    while (t > 1 && digs[t - 1] == '0') --t;
    i128 point = static_cast<i128>(d.exp_) + static_cast<int64_t>(digs.size());
    if (d.neg_) out += '-';
    if (point >= static_cast<i128>(t)) {
      out.append(digs.data(), t);
      out.append(static_cast<size_t>(point - t), '0');
    } else if (point <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-point), '0');
      out.append(digs.data(), t);
    } else {
      size_t pt = static_cast<size_t>(point);
      out.append(digs.data(), pt);
      out += '.';
      out.append(digs.data() + pt, t - pt);
    }
  }

  static bool isBig(const Decimal& d) { return d.big_ != nullptr; }

  static double toDouble(const Decimal& d) {
    if (d.isZero()) return 0.0;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Doubles span about 4.9e-324 to 1.8e308: decide the far ends from the
    // adjusted exponent, without any text.
    int64_t adj = d.adjusted();
    if (adj > 400) return d.neg_ ? -kInf : kInf;
    if (adj < -400) return d.neg_ ? -0.0 : 0.0;
    // The same value as the plain text, in the shorter form digits "e" exp.
    char buf[48];
    std::string text;
    std::string_view digs = coefDigits(d, buf, text);
    std::string s(digs);
    s += 'e';
    s += std::to_string(d.exp_);
    double v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec == std::errc::result_out_of_range) v = adj > 0 ? kInf : 0.0;
    return d.neg_ ? -v : v;
  }

  static std::optional<Decimal> parse(std::string_view s) {
    // One pass: [-] digits [. digits] [e|E [+|-] digits], at least one digit
    // in the mantissa and in an exponent. This is the split at the first "e"
    // and the first "." with every other character refused.
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, n = s.size();
    bool neg = false;
    if (i < n && s[i] == '-') {
      neg = true;
      ++i;
    }
    size_t intBegin = i;
    while (i < n && isDigit(s[i])) ++i;
    std::string_view ip = s.substr(intBegin, i - intBegin), fp;
    if (i < n && s[i] == '.') {
      size_t fracBegin = ++i;
      while (i < n && isDigit(s[i])) ++i;
      fp = s.substr(fracBegin, i - fracBegin);
    }
    if (ip.empty() && fp.empty()) return std::nullopt;
    int64_t e = 0;
    if (i < n) {
      if (s[i] != 'e' && s[i] != 'E') return std::nullopt;
      if (++i == n) return std::nullopt;
      bool eneg = false;
      if (s[i] == '+' || s[i] == '-') eneg = s[i++] == '-';
      if (i == n) return std::nullopt;
      for (; i < n; ++i) {
        if (!isDigit(s[i])) return std::nullopt;
        e = e * 10 + (s[i] - '0');
        if (e > 1999998) return std::nullopt;
      }
      if (eneg) e = -e;
    }
    int64_t exp = clampExp(static_cast<i128>(e) - static_cast<int64_t>(fp.size()));

    // Skip leading zeros, across the point.
    size_t ii = 0, fi = 0;
    while (ii < ip.size() && ip[ii] == '0') ++ii;
    if (ii == ip.size())
      while (fi < fp.size() && fp[fi] == '0') ++fi;
    size_t sig = (ip.size() - ii) + (fp.size() - fi);
    if (sig <= static_cast<size_t>(kSmallDigits)) {
      u128 c = 0;
      uint64_t chunk = 0;
      int inChunk = 0;
      auto put = [&](char ch) {
        chunk = chunk * 10 + static_cast<uint64_t>(ch - '0');
        if (++inChunk == 19) {
          c = c * kPow10.v[19] + chunk;
          chunk = 0;
          inChunk = 0;
        }
      };
      for (size_t j = ii; j < ip.size(); ++j) put(ip[j]);
      for (size_t j = fi; j < fp.size(); ++j) put(fp[j]);
      if (inChunk) c = c * kPow10.v[inChunk] + chunk;
      return small(neg, c, exp);
    }
    // Digits already checked: mpz_set_str would otherwise skip white space.
    std::string text;
    text.reserve(sig);
    text.append(ip.substr(ii));
    text.append(fp.substr(fi));
    ZTemp z;
    mpz_set_str(z, text.c_str(), 10);
    return fromZ(neg, z, exp, static_cast<int64_t>(sig));
  }
};

// ---- Decimal members -------------------------------------------------------

Decimal Decimal::fromInt(int64_t v) {
  uint64_t mag = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  return DecimalOps::small(v < 0, mag, 0);
}

std::optional<Decimal> Decimal::parse(std::string_view text) { return DecimalOps::parse(text); }

bool Decimal::isZero() const { return !big_ && small_ == 0; }

int64_t Decimal::digits() const { return big_ ? big_->digits() : digits128(small_); }

int64_t Decimal::adjusted() const { return isZero() ? exp_ : exp_ + digits() - 1; }

Decimal Decimal::negate() const {
  Decimal d = *this;
  d.neg_ = !neg_;
  return d;
}

Decimal Decimal::rescale(int64_t e) const { return DecimalOps::rescale(*this, e); }
Decimal Decimal::round(int64_t p) const { return DecimalOps::round(*this, p); }
bool Decimal::fix(Decimal& out) const { return DecimalOps::fix(*this, out); }
bool Decimal::isWhole() const { return DecimalOps::isWhole(*this, false); }
int64_t Decimal::toInt() const { return DecimalOps::toInt(*this, false); }

std::string Decimal::toString() const {
  std::string s;
  DecimalOps::appendTo(*this, s);
  return s;
}

void Decimal::appendTo(std::string& out) const { DecimalOps::appendTo(*this, out); }

double Decimal::toDouble() const { return DecimalOps::toDouble(*this); }

// ---- free functions ------------------------------------------------------------

bool add(const Decimal& x, const Decimal& y, Decimal& out) { return DecimalOps::add(x, y, out); }
bool sub(const Decimal& x, const Decimal& y, Decimal& out) { return DecimalOps::add(x, y.negate(), out); }
bool mul(const Decimal& x, const Decimal& y, Decimal& out) { return DecimalOps::mul(x, y, out); }
bool div(const Decimal& x, const Decimal& y, Decimal& out) { return DecimalOps::div(x, y, out); }
bool rem(const Decimal& x, const Decimal& y, Decimal& out) { return DecimalOps::rem(x, y, out); }
bool quantize(const Decimal& d, int64_t places, Decimal& out) { return DecimalOps::quantize(d, places, out, false); }
int cmp(const Decimal& x, const Decimal& y) { return DecimalOps::cmp(x, y, false); }
int compareInts(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

const Decimal& maxDoubleDecimal() {
  static const Decimal d = *Decimal::parse("1.7976931348623157e308");
  return d;
}

// ---- the general path, for tests --------------------------------------------

namespace decimal_internal {

bool addGeneral(const Decimal& x, const Decimal& y, Decimal& out) { return DecimalOps::addGeneral(x, y, out); }
bool mulGeneral(const Decimal& x, const Decimal& y, Decimal& out) { return DecimalOps::mulGeneral(x, y, out); }
bool divGeneral(const Decimal& x, const Decimal& y, Decimal& out) { return DecimalOps::divGeneral(x, y, out); }
bool remGeneral(const Decimal& x, const Decimal& y, Decimal& out) { return DecimalOps::remGeneral(x, y, out); }
bool quantizeGeneral(const Decimal& d, int64_t places, Decimal& out) {
  return DecimalOps::quantize(d, places, out, true);
}
int cmpGeneral(const Decimal& x, const Decimal& y) { return DecimalOps::cmp(x, y, true); }
Decimal rescaleGeneral(const Decimal& d, int64_t e) { return DecimalOps::rescaleGeneral(d, e); }
Decimal roundGeneral(const Decimal& d, int64_t p) { return DecimalOps::roundGeneral(d, p); }
bool isWholeGeneral(const Decimal& d) { return DecimalOps::isWhole(d, true); }
int64_t toIntGeneral(const Decimal& d) { return DecimalOps::toInt(d, true); }

bool isBig(const Decimal& d) { return DecimalOps::isBig(d); }

std::string coefText(const Decimal& d) {
  char buf[48];
  std::string text;
  return std::string(DecimalOps::coefDigits(d, buf, text));
}

Decimal make(bool neg, std::string_view digits, int64_t exp) {
  ZTemp z;
  std::string s(digits);
  mpz_set_str(z, s.c_str(), 10);
  return DecimalOps::fromZ(neg, z, exp);
}

}  // namespace decimal_internal

}  // namespace quorvane
