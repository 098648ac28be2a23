#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyze/analyze.h"
#include "temp_dir.h"

namespace quor::analyze {
namespace {

using Tree = quortest::TempDir;
using List = std::vector<std::string>;

// A line that every language reports (the hand-written row).
const std::string kCheck = "throw new ValidationError('bad');\n";

// "file:line" of every hit.
List where(const Report& r) {
  List out;
  for (const Hit& h : r.hits) out.push_back(h.file + ":" + std::to_string(h.line));
  return out;
}

TEST(AnalyzeScan, MissingRootGivesAnEmptyReport) {
  Report r = Scan("/nonexistent/quor-analyze", {}, {}, 0, 0);
  EXPECT_EQ(r.root, "/nonexistent/quor-analyze");
  EXPECT_EQ(r.files, 0);
  EXPECT_TRUE(r.schemas.empty());
  EXPECT_TRUE(r.hits.empty());
  EXPECT_TRUE(r.byLibrary.empty());
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.note, kNote);
  EXPECT_EQ(Scan("", {}, {}, 0, 0).files, 0);
}

TEST(AnalyzeScan, SkippedAndHiddenDirectories) {
  Tree t;
  for (const char* dir : {"vendor", ".idea", ".quor", "node_modules", "build", ".hidden", "src/dist", "src/.git"})
    t.write(std::string(dir) + "/a.ts", kCheck);
  t.write(".github/workflows/check.js", kCheck);
  t.write(".eslintrc.js", kCheck);
  t.write("Vendor/a.ts", kCheck);  // names are compared exactly
  t.write("src/a.ts", kCheck);
  Report r = Scan(t.path(), {}, {}, 0, 0);
  EXPECT_EQ(where(r), (List{".eslintrc.js:1", ".github/workflows/check.js:1", "Vendor/a.ts:1", "src/a.ts:1"}));
  EXPECT_EQ(r.files, 4);
  EXPECT_EQ(r.byLibrary, (std::map<std::string, int64_t>{{"hand-written", 4}}));

  // A root of a skipped or hidden name is entered all the same.
  EXPECT_EQ(where(Scan(t.at("build"), {}, {}, 0, 0)), (List{"a.ts:1"}));
  EXPECT_EQ(where(Scan(t.at(".hidden"), {}, {}, 0, 0)), (List{"a.ts:1"}));
}

TEST(AnalyzeScan, RootThatIsAFileOrALink) {
  Tree t;
  t.write("src/a.ts", kCheck);
  t.link("src/a.ts", "file-link.ts");
  t.link("src", "dir-link");
  Report one = Scan(t.at("src/a.ts"), {}, {}, 0, 0);
  EXPECT_EQ(one.files, 1);
  EXPECT_EQ(where(one), (List{"a.ts:1"}));
  // Selection applies to a file root as well, by its name.
  EXPECT_EQ(Scan(t.at("src/a.ts"), {}, {"*.ts"}, 0, 0).files, 0);
  // A root that is a link is looked up but neither read nor walked.
  for (const char* link : {"file-link.ts", "dir-link"}) {
    Report r = Scan(t.at(link), {}, {}, 0, 0);
    EXPECT_EQ(r.files, 0) << link;
    EXPECT_TRUE(r.hits.empty()) << link;
  }
}

TEST(AnalyzeScan, LinksAndSpecialFilesArePassedOver) {
  Tree outside;
  outside.write("secret.ts", kCheck);
  outside.write("openapi.yaml", "openapi: 3.0.0\n");
  Tree t;
  t.write("real.ts", kCheck);
  t.link("real.ts", "alias.ts");
  t.link(outside.at("secret.ts"), "secret.ts");
  t.link(outside.at("openapi.yaml"), "openapi.yaml");
  t.link(outside.path(), "elsewhere");
  t.fifo("pipe.ts");  // would block a reader that opened it
  t.link("/dev/zero", "zero.ts");
  Report r = Scan(t.path(), {}, {}, 0, 0);
  EXPECT_EQ(r.files, 1);
  EXPECT_EQ(where(r), (List{"real.ts:1"}));
  EXPECT_TRUE(r.schemas.empty());
  // A special file given as the root is left out as well.
  EXPECT_EQ(Scan(t.at("pipe.ts"), {}, {}, 0, 0).files, 0);
}

TEST(AnalyzeScan, UnreadableFilesAndDirectoriesAreLeftOut) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not keep root out";
  Tree t;
  t.write("a.ts", kCheck);
  t.write("locked.ts", kCheck);
  t.write("closed/b.ts", kCheck);
  t.write("z.ts", kCheck);
  ASSERT_EQ(::chmod(t.at("locked.ts").c_str(), 0), 0);
  ASSERT_EQ(::chmod(t.at("closed").c_str(), 0), 0);
  Report r = Scan(t.path(), {}, {}, 0, 0);
  EXPECT_EQ(where(r), (List{"a.ts:1", "z.ts:1"}));
  EXPECT_EQ(r.files, 3);  // the unreadable file is selected, just not read
}

TEST(AnalyzeScan, FileAndLineLimits) {
  Tree t;
  // Exactly 2 MiB is read, one byte more is not (but both are counted).
  std::string big = kCheck;
  big.resize(kMaxFileSize, 'a');
  t.write("big.ts", big);
  t.write("bigger.ts", big + "a");
  t.write("zero.ts", kCheck + std::string(1, '\0'));
  // A line of 1 MiB ends the file's reading; hits before it stay. One byte
  // less (with its line feed) still fits.
  t.write("long.ts", kCheck + std::string(kMaxLine, 'x') + "\n" + kCheck);
  t.write("fits.ts", kCheck + std::string(kMaxLine - 1, 'x') + "\n" + kCheck);
  t.write("tail.ts", kCheck + std::string(kMaxLine, 'x'));
  // CRLF line ends, and a last line without a line feed.
  t.write("crlf.ts", "x\r\n" + kCheck.substr(0, kCheck.size() - 1) + "\r\n\r\n" + "y\r\nraise ValueError('x')");
  Report r = Scan(t.path(), {}, {}, 0, 0);
  EXPECT_EQ(r.files, 7);
  EXPECT_EQ(where(r), (List{"big.ts:1", "crlf.ts:2", "crlf.ts:5", "fits.ts:1", "fits.ts:3", "long.ts:1", "tail.ts:1"}));
  ASSERT_EQ(r.hits.size(), 7u);
  EXPECT_EQ(r.hits[1].snippet, "throw new ValidationError('bad');");  // crlf.ts:2
}

TEST(AnalyzeScan, FileLimit) {
  Tree t;
  for (const char* f : {"a.ts", "b.ts", "c.ts"}) t.write(f, kCheck);
  t.write("skip.md", "x");
  Report three = Scan(t.path(), {}, {"*.md"}, 3, 0);
  EXPECT_EQ(three.files, 3);
  EXPECT_FALSE(three.truncated);
  t.write("d.ts", kCheck);
  Report four = Scan(t.path(), {}, {"*.md"}, 3, 0);
  EXPECT_EQ(four.files, 3);
  EXPECT_TRUE(four.truncated);
  EXPECT_EQ(where(four), (List{"a.ts:1", "b.ts:1", "c.ts:1"}));
  // Limits below 1 take the defaults.
  for (int64_t limit : {0, -5}) {
    Report r = Scan(t.path(), {}, {}, limit, limit);
    EXPECT_EQ(r.files, 5);
    EXPECT_FALSE(r.truncated);
  }
}

TEST(AnalyzeScan, HitLimit) {
  Tree t;
  t.write("a.ts", kCheck + kCheck + kCheck);
  t.write("b.ts", "let x = 1;\n" + kCheck);
  t.write("c.ts", kCheck);
  Report r = Scan(t.path(), {}, {}, 0, 2);
  EXPECT_EQ(where(r), (List{"a.ts:1", "a.ts:2"}));
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.files, 3);  // later files are still counted
  EXPECT_EQ(r.byLibrary.at("hand-written"), 2);
}

TEST(AnalyzeScan, IncludeAndExclude) {
  Tree t;
  for (const char* f : {"a.ts", "src/a.ts", "src/b.js", "lib/c.ts", "lib/deep/d.ts"}) t.write(f, kCheck);
  struct Case {
    List include, exclude, want;
  };
  const Case cases[] = {
      {{}, {}, {"a.ts:1", "lib/c.ts:1", "lib/deep/d.ts:1", "src/a.ts:1", "src/b.js:1"}},
      {{"**/*.ts"}, {}, {"a.ts:1", "lib/c.ts:1", "lib/deep/d.ts:1", "src/a.ts:1"}},
      {{"src/*.ts"}, {}, {"src/a.ts:1"}},
      {{"src/*.ts", "*.ts"}, {}, {"a.ts:1", "src/a.ts:1"}},
      {{"**/*.ts"}, {"lib/**"}, {"a.ts:1", "src/a.ts:1"}},
      {{"src/**"}, {"src/**"}, {}},  // exclusion wins
      {{}, {"**/*.js", "lib/*/*"}, {"a.ts:1", "lib/c.ts:1", "src/a.ts:1"}},
  };
  for (const Case& c : cases) {
    Report r = Scan(t.path(), c.include, c.exclude, 0, 0);
    EXPECT_EQ(where(r), c.want);
    EXPECT_EQ(r.files, static_cast<int64_t>(c.want.size()));
  }
}

TEST(AnalyzeScan, CommentLinesArePassedOver) {
  Tree t;
  t.write("a.rb", "# validates :name\n  validates :name, presence: true\n");
  t.write("a.rs", "#[validate(length(min = 1))]\n// #[validate(email)]\n");
  t.write("a.cs", "#region raise ValueError\n");  // "#" is no comment in C#
  t.write("a.ts", "// z.object(\n * z.object(\n\n  z.object({\n# z.object(\n");
  t.write("a.py", "  # raise ValueError('x')\nraise ValueError('x')\n");
  Report r = Scan(t.path(), {}, {}, 0, 0);
  EXPECT_EQ(where(r), (List{"a.cs:1", "a.py:2", "a.rb:2", "a.rs:1", "a.ts:4"}));
  ASSERT_EQ(r.hits.size(), 5u);
  EXPECT_EQ(r.hits[2].library, "rails");
  EXPECT_EQ(r.hits[2].kind, "constraint");
  EXPECT_EQ(r.hits[2].language, "rb");
  EXPECT_EQ(r.hits[3].library, "validator-rs");
  EXPECT_EQ(r.hits[4].snippet, "z.object({");  // trimmed
}

TEST(AnalyzeScan, ExtensionsAndLanguages) {
  Tree t;
  t.write("A.TSX", kCheck);
  t.write("b.Scala", kCheck);
  t.write("c.c", kCheck);  // no language: not read
  t.write("Makefile", kCheck);
  Report r = Scan(t.path(), {}, {}, 0, 0);
  EXPECT_EQ(r.files, 4);
  ASSERT_EQ(r.hits.size(), 2u);
  EXPECT_EQ(r.hits[0].language, "ts");
  EXPECT_EQ(r.hits[1].language, "java");
}

TEST(AnalyzeScan, Snippets) {
  Tree t;
  std::string line = "throw new ValidationError('" + std::string(250, 'x') + "');";
  std::string accent =
      "throw new ValidationError('" + std::string(172, 'y') + "\xc3\xa9xxxxx');";  // é at bytes 199-200
  t.write("a.ts", "   " + line + "  \n" + accent + "\nraise ValueError('\xff')\n");
  Report r = Scan(t.path(), {}, {}, 0, 0);
  ASSERT_EQ(r.hits.size(), 3u);
  EXPECT_EQ(r.hits[0].snippet, line.substr(0, 200) + "...");
  // A cut inside a character backs off to its start, so the text stays UTF-8.
  EXPECT_EQ(r.hits[1].snippet, accent.substr(0, 199) + "...");
  EXPECT_EQ(r.hits[2].snippet, "raise ValueError('\xef\xbf\xbd')");
}

TEST(AnalyzeScan, ResultsAreSortedByPathBytes) {
  Tree t;
  // The walk visits "a" (and a/b.ts) before "a-c.ts", but "-" sorts before "/".
  t.write("a/b.ts", kCheck + "x\n" + kCheck);
  t.write("a-c.ts", kCheck);
  t.write("a/x.yaml", "openapi: 3.0.0\n");
  t.write("a-x.yaml", "openapi: 3.0.0\n");
  Report r = Scan(t.path(), {}, {}, 0, 0);
  EXPECT_EQ(where(r), (List{"a-c.ts:1", "a/b.ts:1", "a/b.ts:3"}));
  ASSERT_EQ(r.schemas.size(), 2u);
  EXPECT_EQ(r.schemas[0].path, "a-x.yaml");
  EXPECT_EQ(r.schemas[1].path, "a/x.yaml");
}

// A chain of directories deeper than a path can name: what lies within
// reach is found, the rest is left out, and nothing fails.
TEST(AnalyzeScan, DeepTree) {
  Tree t;
  int fd = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const int depth = PATH_MAX / 2 + 100;
  for (int i = 0; i < depth; ++i) {
    if (i == 10 || i == depth - 1) {
      int f = ::openat(fd, "a.ts", O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(f, 0);
      ASSERT_EQ(::write(f, kCheck.data(), kCheck.size()), static_cast<ssize_t>(kCheck.size()));
      ::close(f);
    }
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  Report r = Scan(t.path(), {}, {}, 0, 0);
  ASSERT_EQ(r.hits.size(), 1u);
  std::string want;
  for (int i = 0; i < 10; ++i) want += "d/";
  EXPECT_EQ(r.hits[0].file, want + "a.ts");
}

}  // namespace
}  // namespace quor::analyze

namespace quor::analyze {
namespace {

// Beneath a root (the agent server), a file is opened below the root's
// descriptor: a path through a directory that was swapped for a link out of
// the root, or a link as the file itself, adds nothing, where the read by
// name would take it; files inside are read, and counted as too large by
// what was opened.
TEST(AnalyzeScan, BeneathARootNothingOutsideItIsRead) {
  Tree outside;
  outside.write("secret.ts", kCheck);
  outside.write("openapi.yaml", "openapi: 3.0.0\n");
  Tree t;
  t.write("inside.ts", kCheck);
  t.write("big.yaml", "openapi: 3.0.0\n" + std::string(kMaxFileSize, '#'));
  t.link(outside.path(), "swapped");
  t.link(outside.at("secret.ts"), "secret.ts");
  auto root = host::fsutil::Root::Open(t.path());
  ASSERT_TRUE(root.ok());

  Report byName;
  byName.scanFile(t.at("swapped/secret.ts"), "swapped/secret.ts", 0);
  byName.scanFile(t.at("swapped/openapi.yaml"), "swapped/openapi.yaml", 0);
  EXPECT_EQ(where(byName), (List{"swapped/secret.ts:1"}));
  EXPECT_EQ(byName.schemas.size(), 1u);

  Report beneath;
  for (const char* rel : {"swapped/secret.ts", "swapped/openapi.yaml", "secret.ts", "inside.ts", "big.yaml"})
    beneath.scanFile(t.at(rel), rel, 0, &*root);
  EXPECT_EQ(where(beneath), (List{"inside.ts:1"}));
  EXPECT_TRUE(beneath.schemas.empty());
  EXPECT_EQ(beneath.tooLarge, 1);
  // A whole scan beneath the root gives what the scan by name gives inside.
  Report all = Scan(t.path(), {}, {}, 0, 0, &*root);
  EXPECT_EQ(where(all), (List{"inside.ts:1"}));
  EXPECT_EQ(all.tooLarge, 1);
}

}  // namespace
}  // namespace quor::analyze
