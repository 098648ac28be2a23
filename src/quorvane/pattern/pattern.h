// Portable patterns: the one small regular-expression dialect every ruleset
// is written in, so that every runtime gives the same answer, and the only
// way any code compiles a pattern.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "quorvane/base/status.h"

namespace re2 {
class RE2;
}

namespace quorvane {

class AnchoredMatcher;

// A compiled pattern for an unanchored search over valid UTF-8 subjects.
// The engine never matches an invalid byte with '.' or a class, so callers
// pass sanitized text (utf8::sanitize) when a subject may hold one.
// A pattern that spans the whole text with classes and characters only
// (such as "^[^@ ]+@[^@ ]+$") is matched by a walk over the code points
// (anchored.h), which gives RE2's answer; RE2 answers everything else.
class Pattern {
 public:
  explicit Pattern(std::unique_ptr<re2::RE2> re);
  ~Pattern();
  // True when the pattern matches anywhere in the subject.
  bool search(std::string_view subject) const;
  // search of any text, every byte that is no UTF-8 read as U+FFFD (the
  // subject utf8::sanitize gives), as every text operation reads it.
  bool searchText(std::string_view subject) const;
  const re2::RE2& re() const { return *re_; }
  // Whether search answers by the walk over code points (for tests).
  bool anchoredWalk() const;

 private:
  std::unique_ptr<re2::RE2> re_;
  std::unique_ptr<const AnchoredMatcher> anchored_;  // null: RE2 alone
};

using PatternPtr = std::shared_ptr<const Pattern>;

// The empty text when the pattern lies in the portable subset, otherwise the
// message of the first construct that leaves it.
std::string patternProblem(std::string_view pattern);

// From the process-wide cache (at most 1024 entries, emptied whole when a new
// text arrives at 1024 or more), else checked and compiled with "(?s)" in
// front. Errors: "pattern %q: %s" (portability) or "pattern %q: %v" (engine).
StatusOr<PatternPtr> compilePattern(std::string_view pattern);

// The number of cached patterns (for tests).
size_t patternCacheSize();

}  // namespace quorvane
