// Include globs: the one-segment pattern (with the malformed forms that
// match nothing) and "**" across segments.
#include <gtest/gtest.h>

#include "host/fsutil/glob.h"

namespace quor::host {
namespace {

// Pins down matching at two levels. matchPattern compares one pattern with one name and reports
// the match and the pattern's validity separately; globMatch compares a whole path and gives a
// single yes or no. In both, "*" and "?" stop at a slash, and "**" as a segment of its own is what
// lets a glob cross directories.
TEST(MatchPatternTest, OneSegment) {
  // A star must be able to grow past an early fit. For "a*b?c*x" on "abxbbxdbxebxczzx" the first
  // star takes "bxbbxdbxe", so that "b?c" can fall on "bxc"; the second takes "zz".
  struct Case {
    const char *pattern, *name;
    bool matched, ok;
  } cases[] = {
      {"abc", "abc", true, true},
      {"*", "abc", true, true},
      {"*c", "abc", true, true},
      {"a*", "a", true, true},
      {"a*", "ab/c", false, true},
      {"a*/b", "a/c/b", false, true},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true, true},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false, true},
      {"a*b?c*x", "abxbbxdbxebxczzx", true, true},
      {"a*b?c*x", "abxbbxdbxebxczzy", false, true},
      {"ab[b-d]", "abc", true, true},
      {"ab[e-g]", "abc", false, true},
      {"ab[^c]", "abc", false, true},
      {"ab[^e-g]", "abc", true, true},
      {"a\\*b", "a*b", true, true},
      {"a\\*b", "ab", false, true},
      {"a?b", "a\u263Ab", true, true},  // "?" is one character, not one byte
      {"a???b", "a\u263Ab", false, true},
      {"[a-\u03B6]*", "\u03B1", true, true},
      {"a?b", "a/b", false, true},
      {"[\\]a]", "]", true, true},
      {"[x\\-]", "-", true, true},
      {"[x\\-]", "z", false, true},
      {"*x", "xxx", true, true},
      // Malformed: never a match, wherever the match would stop.
      {"[]a]", "]", false, false},
      {"[-]", "-", false, false},
      {"[x-]", "x", false, false},
      {"[-x]", "x", false, false},
      {"\\", "a", false, false},
      {"[a-b-c]", "a", false, false},
      {"[", "a", false, false},
      {"[^bc", "a", false, false},
      {"a[", "a", false, false},
      {"a[", "x", false, false},
      {"x*[", "y", false, false},
  };
  for (const Case& c : cases) {
    PatternMatch m = matchPattern(c.pattern, c.name);
    EXPECT_EQ(m.matched, c.matched) << c.pattern << " ~ " << c.name;
    // A plain mismatch and a bad pattern both have matched false, and ok tells them apart. The
    // pattern is checked to its end even after the name has failed: "a[" against "x" differs at
    // the first character and still reports ok false.
    EXPECT_EQ(m.ok, c.ok) << c.pattern << " ~ " << c.name;
  }
}

TEST(GlobMatchTest, DoubleStarSpansSegments) {
  struct Case {
    const char *glob, *path;
    bool want;
  } cases[] = {
      {"**/*.ruleset.yaml", "a.ruleset.yaml", true},
      {"**/*.ruleset.yaml", "x/y/z/a.ruleset.yaml", true},
      {"**/*.ruleset.yaml", "x/a.ruleset.json", false},
      {"*.ruleset.yaml", "a.ruleset.yaml", true},
      {"*.ruleset.yaml", "x/a.ruleset.yaml", false},
      {"payments/**", "payments/a.yaml", true},
      {"payments/**", "payments/deep/er/b.txt", true},
      {"payments/**", "payments", true},  // "**" takes zero segments too
      {"payments/**", "orders/a.yaml", false},
      {"a/**/b/**/c", "a/b/c", true},
      {"a/**/b/**/c", "a/x/b/y/z/c", true},
      {"a/**/b/**/c", "a/x/y/c", false},
      {"**", "anything/at/all", true},
      {"**/**/x", "x", true},
      {"/*.yaml", "a.yaml", false},  // a leading "/" or "./" matches nothing
      {"./*.yaml", "a.yaml", false},
      {"a/[/b", "a/x/b", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(globMatch(c.glob, c.path), c.want) << c.glob << " ~ " << c.path;
}

}  // namespace
}  // namespace quor::host
