// The lexical path rules: tables of input and expected text.
#include <gtest/gtest.h>

#include "host/fsutil/path.h"
#include "temp_dir.h"

namespace quor::host::filepath {
namespace {

// Checks the path functions against literal expected text. All but Abs are given strings alone, so
// none of the paths in their tables has to exist. Abs also depends on process state, so its test
// builds a directory with a link to it, enters through the link, and then changes $PWD. The table
// loops stream their input into each failure message, which is how a broken row is found.
TEST(FilepathTest, CleanResolvesDotsLexically) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {"a/b/c", "a/b/c"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      {"abc/", "abc"},
      {"abc/def/", "abc/def"},
      {"/abc/", "/abc"},
      {"//abc", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"},
      {"a/../b/./c/", "b/c"},
      {"..a", "..a"},
      {".../x", ".../x"},
  };
  // A ".." removes the name before it, or stays when a relative path has no name left. In
  // "abc/def/../../../ghi/jkl/../../../mno" the first two cancel def and abc and the third stays;
  // the next two cancel jkl and ghi and the last stays too, giving "../../mno". Below "/" a
  // surplus ".." is dropped instead.
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(FilepathTest, JoinCleansAndKeepsAbsoluteRightSideBelowLeft) {
  // Nothing to join gives empty text, not the "." that Clean makes of an empty path.
  EXPECT_EQ(Join({}), "");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"a", ""}), "a");
  EXPECT_EQ(Join({"", "b"}), "b");
  EXPECT_EQ(Join("a", "b"), "a/b");
  EXPECT_EQ(Join("a/", "/b"), "a/b");
  EXPECT_EQ(Join("dir", "/abs/x"), "dir/abs/x");  // std::filesystem would give /abs/x
  // The parts are joined before cleaning, so the ".." cancels "sub" and the result need not lie
  // below the left side.
  EXPECT_EQ(Join("sub", "../x/./y"), "x/y");
  EXPECT_EQ(Join({"/", "a", "..", ".."}), "/");
}

TEST(FilepathTest, DirBaseExtSplit) {
  struct Case {
    const char *in, *dir, *base, *ext;
  } cases[] = {
      {"", ".", ".", ""},
      {"a", ".", "a", ""},
      {"a/b.json", "a", "b.json", ".json"},
      {"/a/b/", "/a/b", "b", ""},
      {"/", "/", "/", ""},
      {"//", "/", "/", ""},
      {"a.d/b", "a.d", "b", ""},
      {"x.ruleset.yaml", ".", "x.ruleset.yaml", ".yaml"},
      {".hidden", ".", ".hidden", ".hidden"},
  };
  // A trailing slash shows how Dir and Base differ: for "/a/b/" Dir keeps everything before the
  // last slash, "/a/b", while Base drops that slash first and gives "b". Ext looks at the last
  // element alone, so the dot in "a.d/b" does not count.
  for (const Case& c : cases) {
    EXPECT_EQ(Dir(c.in), c.dir) << c.in;
    EXPECT_EQ(Base(c.in), c.base) << c.in;
    EXPECT_EQ(Ext(c.in), c.ext) << c.in;
  }
  // Split leaves the slash on the directory half, so the two halves put together give the input
  // again.
  EXPECT_EQ(Split("a/b/c.txt"), (std::pair<std::string, std::string>{"a/b/", "c.txt"}));
  EXPECT_EQ(Split("c.txt"), (std::pair<std::string, std::string>{"", "c.txt"}));
}

TEST(FilepathTest, RelIsLexical) {
  struct Case {
    const char *base, *target, *want;
  } cases[] = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"./a/b", "a/b", "."},
      {"ab/cd", "ab/cde", "../cde"},
      {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/../c", "a/b", "../b"},
      {"a/b/c", "a/c/d", "../../c/d"},
      {"a/b", "c/d", "../../c/d"},
      {"a/b/c/d", "a/b", "../.."},
      {"a/b/c/d/", "a/b/", "../.."},
      {"../../a/b", "../../a/b/c/d", "c/d"},
      {"/a/b", "/a/b", "."},
      {"/a/b/c/d", "/a/b", "../.."},
      {"/ab/cd", "/ab/cde", "../cde"},
      {"/", "/a/b", "a/b"},
      {".", "a/b", "a/b"},
      {".", "..", ".."},
  };
  // Whole segments are compared, not text. From "ab/cd" to "ab/cde" only "ab" is shared, so one
  // ".." leaves "cd" and "cde" follows.
  for (const Case& c : cases) {
    auto r = Rel(c.base, c.target);
    ASSERT_TRUE(r.ok()) << c.base << " " << c.target << ": " << r.status().text();
    EXPECT_EQ(*r, c.want) << c.base << " " << c.target;
  }
  // These fail because a ".." left over in the base would need the name of an unknown directory to
  // undo it, or because one side is absolute and the other is not. The first element spells out
  // std::pair so that the list's type can be deduced.
  for (auto [base, target] : {std::pair{"..", "."}, {"..", "a"}, {"../..", ".."}, {"a", "/a"}, {"/a", "a"}}) {
    auto r = Rel(base, target);
    ASSERT_FALSE(r.ok()) << base << " " << target;
    EXPECT_EQ(r.status().text(), std::string("Rel: can't make ") + target + " relative to " + base);
  }
}

TEST(FilepathTest, AbsJoinsTheWorkingDirectoryAsPwdNamesIt) {
  quortest::TempDir tmp;
  tmp.mkdir("real/sub");
  tmp.link("real", "alias");
  // Entered through the link: $PWD keeps the link's name, as a shell shows it.
  quortest::ScopedCwd cwd(tmp.at("alias"));
  auto a = Abs("sub/../x");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, tmp.at("alias/x"));
  // An absolute path takes nothing from the working directory and is just cleaned.
  EXPECT_EQ(*Abs("/y/./z/"), "/y/z");
  {
    // A $PWD that names another directory is not believed.
    quortest::ScopedEnv pwd("PWD", tmp.at("real/sub"));
    auto b = Abs(".");
    ASSERT_TRUE(b.ok());
    // The last name alone tells the cases apart: "real" is the directory itself, "alias" the link,
    // and "sub" what $PWD claims.
    EXPECT_EQ(Base(*b), "real");
  }
}

}  // namespace
}  // namespace quor::host::filepath
