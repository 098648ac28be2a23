// The general (GMP) path of the decimal operations, for the package's own
// tests. Each public operation first tries a 128-bit path that applies when
// every intermediate fits, and otherwise runs the general path below, which
// accepts any operands. Both must give the same results; the tests feed the
// same operands to both and compare.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/decimal/decimal.h"

namespace quorvane::decimal_internal {

bool addGeneral(const Decimal& x, const Decimal& y, Decimal& out);
bool mulGeneral(const Decimal& x, const Decimal& y, Decimal& out);
bool divGeneral(const Decimal& x, const Decimal& y, Decimal& out);
bool remGeneral(const Decimal& x, const Decimal& y, Decimal& out);
bool quantizeGeneral(const Decimal& d, int64_t places, Decimal& out);
int cmpGeneral(const Decimal& x, const Decimal& y);
Decimal rescaleGeneral(const Decimal& d, int64_t e);
Decimal roundGeneral(const Decimal& d, int64_t p);
bool isWholeGeneral(const Decimal& d);
int64_t toIntGeneral(const Decimal& d);

// Whether the coefficient is held as a GMP integer (it is 2^128 or more).
bool isBig(const Decimal& d);
// The coefficient's decimal digits ("0" for zero).
std::string coefText(const Decimal& d);
// A decimal from a sign, a coefficient written in decimal digits and an
// exponent (test construction of any coefficient size).
Decimal make(bool neg, std::string_view digits, int64_t exp);

}  // namespace quorvane::decimal_internal
