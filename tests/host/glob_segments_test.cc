#include "host/fsutil/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::host {
namespace {

struct GlobCase {
  const char* glob;
  const char* path;
  bool want;
};

TEST(GlobSegments, Table) {
  const GlobCase cases[] = {
      {"**/*.ts", "src/a.ts", true},
      {"src/*.ts", "src/a.ts", true},
      {"**/*.ts", "a.ts", true},
      {"**/*.ts", "a/b/c/d.ts", true},
      {"*.ts", "src/a.ts", false},
      {"src/*.ts", "src/x/a.ts", false},
      {"src/**", "src/a/b/c.ts", true},
      {"src/**", "src", true},  // "**" takes zero segments too
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/c", false},
      {"**", "a/b", true},
      {"/a.ts", "a.ts", false},
      {"./a.ts", "a.ts", false},
      {"src/", "src", false},
      {"?.ts", "a.ts", true},
      {"?.ts", "ab.ts", false},
      {"?.ts", "\xc3\xa9.ts", true},  // one character, two bytes
      {"*a*b", "xaybzb", true},
      {"a*", "a", true},
      {"*x", "abc", false},
      {"[a-c].ts", "b.ts", true},
      {"[^a-c].ts", "b.ts", false},
      {"[^a-c].ts", "d.ts", true},
      {"[ab][cd]", "bd", true},
      {"\\*.ts", "*.ts", true},
      {"\\*.ts", "a.ts", false},
      // Malformed segments match nothing, even where the text would fit.
      {"[a-.ts", "a.ts", false},
      {"[].ts", "].ts", false},
      {"a[", "a[", false},
      {"x*[", "xyz", false},
      {"a.ts\\", "a.ts\\", false},
      {"*.ts", "", false},
  };
  for (const GlobCase& c : cases) EXPECT_EQ(globMatch(c.glob, c.path), c.want) << c.glob << " ~ " << c.path;
}

// Alternating "**" segments that cannot match must not take exponential
// time: this one would try billions of splits one split at a time.
TEST(GlobSegments, ManyDoubleStarsStayCheap) {
  std::string glob, path;
  for (int i = 0; i < 30; ++i) glob += "**/a/";
  glob += "b";
  for (int i = 0; i < 60; ++i) path += "a/";
  path += "c";
  EXPECT_FALSE(globMatch(glob, path));
  path.back() = 'b';
  EXPECT_TRUE(globMatch(glob, path));
}

}  // namespace
}  // namespace quor::host
