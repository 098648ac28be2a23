// The YAML text of a derived ruleset, in one fixed layout, so that the same
// derivation always gives the same bytes (derive --check compares them).
//
// Layout: a header comment, then the top-level keys with an empty line
// between them (none between quorvane and kind); the items of rules and
// tests are block-style objects separated by empty lines. Below a top-level
// key a value is written in block style down to a nesting budget (entities
// and messages 2 levels, every other key 1), and from there as one flow line
// wherever that line has at most 120 code points, else in block style again.
// Indentation is two spaces per level; lines end in a line feed.
//
// Strings are written plain only when every YAML 1.2 and YAML 1.1 reader
// reads them back as that string; otherwise double-quoted with escapes.
// Numbers are written in canonical plain decimal notation (canonNum).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quorvane/json/value.h"

namespace quor::derive {

inline constexpr size_t kLineWidth = 120;

// The document's YAML text with the header lines as "# " comments (trailing
// blanks removed; characters a YAML reader refuses or takes as a line break
// written as escapes). Never fails.
std::string toYAML(const quorvane::Object& document, const std::vector<std::string>& header);

// The one-line flow text of a value: [a, b], [ [1], {} ], { k: v }, scalars.
std::string flow(const quorvane::Value& v);

// null, true/false, canonNum of a number text, a string plain or quoted.
std::string scalarText(const quorvane::Value& v);

// Whether a string is written without quotes.
bool isPlain(std::string_view s);

// The double-quoted scalar with escapes.
std::string quoted(std::string_view s);

}  // namespace quor::derive
