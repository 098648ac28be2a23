// The scan's include and exclude globs: "/"-separated segments where "**"
// stands for any number of whole path segments (none included) and every
// other segment matches exactly one path segment as a shell pattern: "*" any
// run of characters, "?" one character, "[...]" one character of a class
// with ranges and a leading "^" for negation, "\" taking the next character
// literally. A malformed segment matches nothing. The match succeeds when
// the glob and the path are used up together.
#pragma once

#include <string_view>
#include <vector>

namespace quor::analyze {

// Whether the glob matches the "/"-separated path. Both are split at "/";
// an empty text is one empty segment.
bool Glob(std::string_view glob, std::string_view path);

// The work of Glob on the two lists of segments.
bool match(const std::vector<std::string_view>& glob, const std::vector<std::string_view>& path);

// One segment pattern against one path segment; false for a malformed
// pattern (wherever the mismatch happens).
bool matchSegment(std::string_view pattern, std::string_view name);

}  // namespace quor::analyze
