// Include globs: "/"-separated segments where "**" stands for any number of
// path segments (none included) and every other segment is a one-segment
// pattern ("*" any run of characters, "?" one character, "[...]" one
// character of a class with ranges and a leading "^" for negation, "\"
// taking the next character literally). A malformed pattern matches nothing.
// Used for the project file's include globs and the scan's include and
// exclude globs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor::host {

// Whether the glob matches the relative "/"-form path.
bool globMatch(std::string_view glob, std::string_view path);

// The work of globMatch on the two lists of segments.
bool matchSegments(const std::vector<std::string_view>& glob, const std::vector<std::string_view>& path);

// One pattern against the whole of one name: "*" matches any run of
// characters but "/", "?" any one character but "/", "[...]" one
// character of a class of characters and ranges ("a-z"; a leading "^"
// negates it), and a backslash makes the next character literal; every
// other character matches itself. ok is false for a malformed pattern (a
// class left open or empty, a range without its ends, a trailing backslash).
struct PatternMatch {
  bool matched;
  bool ok;
};
PatternMatch matchPattern(std::string_view pattern, std::string_view name);

}  // namespace quor::host
