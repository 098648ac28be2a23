// Values as derivations show and write them: the repr notation in which
// messages and skip reasons quote a value ('name', None, True, [1, 2.5],
// {'a': 1}), the canonical number text that derived rulesets carry, and the
// copy of a value into the model that checks its numbers.
//
// These differ on purpose from the value layer's functions of similar names:
// number texts here keep their written form until they are shown or written,
// and the repr notation is not JSON.
#pragma once

#include <string>
#include <string_view>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::derive {

// The value in repr notation: None, True, False; integer texts as their
// digits (wholeText), other numbers as floatText of their nearest double;
// strings with reprString; lists [a, b]; objects {'k': v} in member order.
std::string pyRepr(const quorvane::Value& v);

// The string between single quotes, or double quotes when it holds a single
// quote and no double quote; the chosen quote and the backslash escaped,
// tab/line feed/carriage return as \t \n \r, the space and the characters of
// the categories L, M, N, P and S as themselves (an invalid byte counts as
// U+FFFD), everything else as \xhh, \uhhhh or \Uhhhhhhhh.
std::string reprString(std::string_view s);

// An integer text's exact digits after one leading "+" is dropped ("007" ->
// "7", "-0" -> "0", any length); any other text unchanged.
std::string wholeText(std::string_view t);

// The canonical plain decimal text of a number text: integers up to 2^53 in
// magnitude exactly, everything else through its nearest double (1.50 ->
// 1.5, 1e2 -> 100, -0.0 -> 0, 9007199254740993 -> 9007199254740992); a text
// that is no number comes back unchanged.
std::string canonNum(std::string_view t);

// The shortest exponent form of a double (1.5e+00, 1e+02, -0e+00).
// Error: "infinity and NaN are not JSON numbers".
quorvane::StatusOr<quorvane::Value> floatNumber(double x);

// A deep copy in which every number text reads as a double within range
// (else "%q is not a number"); texts stay as written. Decimals (values the
// engine computes) become their plain text. Not the JSON layer's
// normalize, which makes number texts canonical: here they stay as written.
quorvane::StatusOr<quorvane::Value> doubleSafeCopy(const quorvane::Value& v);

// The error doubleSafeCopy would give for v (in the same order), or Ok,
// without making the copy.
quorvane::Status checkDoubleSafe(const quorvane::Value& v);

// ---- number texts (shared by the reader, the mapping and the writer) ----

// The exact-integer limit of a double, 2^53.
inline constexpr std::string_view kExactLimit = "9007199254740992";

// Whether a number text is an integer text (none of ".", "e", "E").
bool isIntegerText(std::string_view t);

enum class DoubleRead { Ok, OutOfRange, Invalid };
// The nearest double of a decimal text (one leading "+" allowed; "." with or
// without digits around it; an exponent). A value too small for a double is
// a zero of its sign; too large is OutOfRange; inf and nan are Invalid.
DoubleRead nearestDouble(std::string_view t, double& out);

// Shortest round-trip digits in exponent form; x must be finite.
std::string shortestExponent(double x);

// The digits of a decimal integer text (optional sign, then digits) without
// sign and leading zeros ("0" for zero); false when the text is not one.
bool integerDigits(std::string_view t, bool& negative, std::string& digits);

}  // namespace quor::derive
