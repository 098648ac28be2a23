// The confined joins: a path given by a caller is refused by its name, or
// joined below the root, over a temporary directory with links in it.
#include <gtest/gtest.h>

#include <string>

#include "host/fsutil/confined_join.h"
#include "temp_dir.h"

namespace quor::host::fsutil {
namespace {

TEST(SafeJoinTest, RefusesPathsOutOfTheRoot) {
  quortest::TempDir t;
  t.mkdir("root/in");
  t.mkdir("outside");
  t.link("../outside", "root/out");
  t.link("in", "root/inner");
  t.link("nowhere", "root/dangling");
  const std::string root = t.at("root");
  struct Case {
    std::string rel;
    const char* want;  // the joined path below root, or the error
  } cases[] = {
      {"", "\"\": only a relative path is allowed"},
      // The C string would stop at the NUL: "x.json" would be written.
      {std::string("x.json\0.txt", 11), "\"x.json\\x00.txt\": only a relative path is allowed"},
      {"/etc/passwd", "\"/etc/passwd\": only a relative path is allowed"},
      {"\\x", "\"\\\\x\": only a relative path is allowed"},
      {"..", "\"..\" leaves the project directory"},
      {"../x", "\"../x\" leaves the project directory"},
      {"a/../../x", "\"a/../../x\" leaves the project directory"},
      {"a/../b//c", "/b/c"},
      {"new/deeper/file.txt", "/new/deeper/file.txt"},
      {"out/x.json", "\"out/x.json\" resolves outside the project directory"},
      {"out/not/yet/there.json", "\"out/not/yet/there.json\" resolves outside the project directory"},
      {"out", "\"out\" resolves outside the project directory"},
      {"inner/x.json", "/inner/x.json"},
  };
  for (const Case& c : cases) {
    auto got = safeJoin(root, c.rel);
    std::string text = got.ok() ? got->substr(root.size()) : got.status().text();
    EXPECT_EQ(text, c.want) << c.rel;
  }
  // A dangling link is the resolution error itself.
  auto dangling = safeJoin(root, "dangling/x");
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.status().text(), "lstat " + root + "/nowhere: no such file or directory");
}

}  // namespace
}  // namespace quor::host::fsutil
