// BigInt: an immutable non-negative integer of any size, the coefficient of a
// decimal once it no longer fits 128 bits. It is made once, never changed and
// shared between copies of a decimal, so copying a decimal never copies limbs.
// It also keeps its number of decimal digits, which the arithmetic asks for
// on every operation and which GMP only estimates.
#pragma once

#include <gmp.h>

#include <cstdint>

namespace quorvane {

class BigInt {
 public:
  // A copy of v (non-negative) with its exact decimal digit count.
  BigInt(mpz_srcptr v, int64_t digits) : digits_(digits) { mpz_init_set(z_, v); }
  ~BigInt() { mpz_clear(z_); }
  BigInt(const BigInt&) = delete;
  BigInt& operator=(const BigInt&) = delete;

  mpz_srcptr get() const { return z_; }
  int64_t digits() const { return digits_; }

 private:
  mpz_t z_;
  int64_t digits_;
};

}  // namespace quorvane
