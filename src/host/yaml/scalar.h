// The two readings of a plain YAML scalar: the YAML 1.2 core schema's
// (readCore) and YAML 1.1's (readOld, with underscores in numbers, base-60
// numbers, binary and old-style octal integers, yes/no/on/off booleans,
// timestamps, merge keys and the value key "="). A plain scalar is portable
// when both readings agree (sameReading); the core reading is the one kept.
#pragma once

#include <string>
#include <string_view>

namespace quor::host {

struct Reading {
  enum class Kind { Null, Bool, Int, Float, Str, Error, Merge, Timestamp, Value };
  Kind kind = Kind::Str;
  bool boolean = false;  // Bool
  double number = 0;     // Float
  // Int: the integer in canonical decimal form ("-" only for negatives, no
  // leading zeros); Error: why it is not readable; Str, Merge, Timestamp,
  // Value: the text.
  std::string text;
};

Reading readCore(std::string_view text);
Reading readOld(std::string_view text);
// The same two readings with every decision left to the schemas' patterns,
// in their order; readCore and readOld decide most texts without them and
// must agree with these on every text (the tests hold them to it).
Reading readCoreByPatterns(std::string_view text);
Reading readOldByPatterns(std::string_view text);
// Same kind and equal values: integers by value, doubles by numeric equality
// (NaN equals nothing), texts and booleans by value.
bool sameReading(const Reading& a, const Reading& b);

// Whether both schemas read the plain scalar as the string it is, without
// looking further: it begins with no digit, sign or point and is none of
// either schema's keywords (nulls, booleans, "<<", "="). Most words of a
// ruleset are; for them readCore and readOld give that string and agree.
bool plainString(std::string_view text);

// "true", "yes" or "on" in any letter case.
bool isTrue(std::string_view text);
// The lower-cased text contains "inf" or "nan".
bool infinite(std::string_view text);

}  // namespace quor::host
