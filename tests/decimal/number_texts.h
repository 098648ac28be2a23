// Number texts for the differential tests of the number fast paths: fixed
// edge cases (signed zeros, 19 and 20 digits, exponents at and past the short
// limits) and a few thousand random texts of the JSON grammar.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "quorvane/decimal/decimal.h"

namespace quortest {

inline std::vector<std::string> numberTexts() {
  std::vector<std::string> out = {"0",
                                  "-0",
                                  "0.000",
                                  "1",
                                  "-1",
                                  "250.75",
                                  "10",
                                  "1e2",
                                  "1E+2",
                                  "100",
                                  "0.1",
                                  "0.10",
                                  "1e-7",
                                  "-2.50e3",
                                  "9999999999999999999",
                                  "10000000000000000000",
                                  "12345678901234567890",
                                  "0.0000000000000000000001",
                                  "1e999999",
                                  "1e100000",
                                  "1e-100000",
                                  "5e100001"};
  std::mt19937 rng(7);
  auto digits = [&](int n, bool leadingOk) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      char c = static_cast<char>('0' + rng() % 10);
      if (i == 0 && !leadingOk && c == '0') c = '1';
      s.push_back(c);
    }
    return s;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    if (rng() % 3 == 0) t += "-";
    int intDigits = static_cast<int>(rng() % 12);
    t += intDigits == 0 ? "0" : digits(intDigits, false);
    if (rng() % 2) t += "." + digits(1 + static_cast<int>(rng() % 10), true);
    if (rng() % 3 == 0) {
      t += rng() % 2 ? "e" : "E";
      int r = static_cast<int>(rng() % 3);
      if (r == 1) t += "+";
      if (r == 2) t += "-";
      t += std::to_string(rng() % 40);
    }
    out.push_back(t);
  }
  return out;
}

// A decimal's sign, value and exponent: equal forms are equal decimals.
inline std::string form(const quorvane::Decimal& d) {
  return (d.neg() ? "-" : "+") + d.toString() + " at " + std::to_string(d.exp());
}

}  // namespace quortest
