// Questions about values answered in one place: what number a value stands
// for, its one canonical JSON text (the bytes the ruleset checksum hashes),
// deep equality and truthiness.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "quorvane/base/status.h"
#include "quorvane/decimal/decimal.h"
#include "quorvane/json/value.h"

namespace quorvane {

// Whether the value is a number text or a decimal.
inline bool isNum(const Value& v) { return v.isNumberText() || v.isDecimal(); }
// The exact decimal of a number value (every written digit kept); zero for
// anything else and for a text the decimal reader refuses.
Decimal dec(const Value& v);
// The number text of an integer.
Value intNumber(int64_t n);
// The plain notation of dec(v).
std::string canonNum(const Value& v);

// normalize, then canonical.
StatusOr<std::string> Canonical(const Value& v);
// Compact, keys sorted by UTF-16 code units, numbers in plain notation.
std::string canonical(const Value& v);
void appendCanonical(std::string& buf, const Value& v);
// The canonical walker with its own form of numbers: compact, members sorted
// by the UTF-16 code units of their keys (the keys' bytes break a tie, which
// only keys holding invalid UTF-8 can have), number values written by number.
using NumberWriter = void (*)(std::string& buf, const Value& number);
void appendCanonical(std::string& buf, const Value& v, NumberWriter number);
// The bytes of canonical(v) handed to take in pieces of about 64 KiB, in
// order, so that the text of a large value is never held whole (the ruleset
// checksum hashes it so).
void canonicalPieces(const Value& v, const std::function<void(std::string_view)>& take);
// The plain notation of dec(v), the number form of canonical.
void appendPlainNumber(std::string& buf, const Value& v);
bool utf16Less(std::string_view a, std::string_view b);

// Equality after normalizing both (false when either cannot be normalized).
bool Equal(const Value& a, const Value& b);
// Deep equality: numbers by value, key order ignored, absent object = {}.
bool equal(const Value& a, const Value& b);
// null, false, zero, "", [] and {} (absent too) are false.
bool truthy(const Value& v);

}  // namespace quorvane
