// The planned writer of init and agent install: the outcome of each file,
// its report lines, and the run that stops at a refused entry or a failing
// call, over temporary directories.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli/core/planned_files.h"
#include "failing_disk.h"
#include "support.h"
#include "temp_dir.h"

namespace quor::cli {
namespace {

std::string slurp(const std::string& path) { return quortest::readFile(path).value_or(""); }

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// The names in a directory, sorted; temporary files would show here.
std::vector<std::string> names(const std::string& dir) { return quortest::listDir(dir); }

TEST(WriteFilesTest, OutcomesLineEndsForceAndDryRun) {
  quortest::TempDir t;
  const std::string root = t.at("p");
  t.write("p/differs.txt", "mine\n");
  std::vector<FileWrite> plan = {
      {"docs/crlf.txt", "a\r\nb\r\n", 0, false},
      {"keep.bin", "x\r\n", 0600, true},
      {"differs.txt", "theirs\n", 0, false},
  };
  WriteResult r = writeFiles(root, plan, false, false);
  ASSERT_TRUE(r.error.ok()) << r.error.text();
  EXPECT_EQ(outcomeLines(r.outcomes),
            "  created      docs/crlf.txt\n"
            "  created      keep.bin\n"
            "  kept (exists and differs; --force replaces it) differs.txt\n");
  EXPECT_EQ(slurp(t.at("p/docs/crlf.txt")), "a\nb\n");
  EXPECT_EQ(slurp(t.at("p/keep.bin")), "x\r\n");
  EXPECT_EQ(modeOf(t.at("p/keep.bin")), 0600u);
  EXPECT_EQ(slurp(t.at("p/differs.txt")), "mine\n");

  auto actions = [](const WriteResult& w) {
    std::vector<std::string> a;
    for (const WriteOutcome& o : w.outcomes) a.push_back(o.action);
    return a;
  };
  // Same plan again: the normalised text compares equal.
  r = writeFiles(root, plan, false, false);
  EXPECT_EQ(actions(r), (std::vector<std::string>{"unchanged", "unchanged", std::string(kKept)}));
  // Forced dry run: nothing changes.
  plan.push_back({"later.txt", "l", 0, false});
  r = writeFiles(root, plan, true, true);
  EXPECT_EQ(actions(r),
            (std::vector<std::string>{"unchanged", "unchanged", "would be overwritten", "would be created"}));
  EXPECT_EQ(slurp(t.at("p/differs.txt")), "mine\n");
  EXPECT_EQ(names(root), (std::vector<std::string>{"differs.txt", "docs", "keep.bin"}));
  // Forced for real.
  r = writeFiles(root, plan, true, false);
  EXPECT_EQ(actions(r), (std::vector<std::string>{"unchanged", "unchanged", "overwritten", "created"}));
  EXPECT_EQ(slurp(t.at("p/differs.txt")), "theirs\n");
}

TEST(WriteFilesTest, StopsAtTheFirstRefusedEntry) {
  quortest::TempDir t;
  const std::string root = t.at("p");
  t.mkdir("p/adir");
  t.mkdir("elsewhere");
  t.link("../elsewhere", "p/link");
  struct Case {
    FileWrite bad;
    std::string error;
  } cases[] = {
      {{"../up.txt", "x"}, "\"../up.txt\" leaves the project directory"},
      {{"link/x.txt", "x"}, "\"link/x.txt\" resolves outside the project directory"},
      {{"adir", "x"}, root + "/adir: not a regular file; it is left as it is"},
  };
  for (const Case& c : cases) {
    WriteResult r = writeFiles(root, {{"first.txt", "1"}, c.bad, {"never.txt", "n"}}, true, false);
    EXPECT_EQ(r.error.text(), c.error);
    ASSERT_EQ(r.outcomes.size(), 1u);
    EXPECT_EQ(r.outcomes[0].path, "first.txt");
  }
  EXPECT_EQ(names(root), (std::vector<std::string>{"adir", "first.txt", "link"}));
  EXPECT_TRUE(names(t.at("elsewhere")).empty());
}

// The planned writer's own calls before its confined write, failed in
// turn: the status of the target, its read (open, status, bytes) and the
// making of the root. Each stops the run with its message and changes
// nothing; only under force is a file that cannot be read written over, as
// asked.
TEST(WriteFilesTest, AFailingCallStopsTheRunAndChangesNothing) {
  using Op = quortest::FailingDisk::Op;
  struct Case {
    Op op;
    bool force;
    bool rootThere;    // else the run makes it
    std::string want;  // the error, the root standing for "{p}"; or the action
  };
  const Case cases[] = {
      {Op::kStatFollowing, false, true, "stat {p}/differs.txt: input/output error"},
      {Op::kOpenFile, false, true, "open {p}/differs.txt: input/output error"},
      {Op::kStat, false, true, "stat {p}/differs.txt: input/output error"},
      {Op::kRead, false, true, "read {p}/differs.txt: input/output error"},
      {Op::kRead, true, true, "overwritten"},
      {Op::kMkdir, false, false, "mkdir {p}: input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    quortest::TempDir t;
    const std::string root = t.at("p");
    if (c.rootThere) t.write("p/differs.txt", "mine\n");
    quortest::FailingDisk disk(c.op, 1);
    WriteResult r = writeFiles(root, {{"differs.txt", "theirs\n"}}, c.force, false, disk);
    std::string want = c.want;
    if (size_t at = want.find("{p}"); at != std::string::npos) want.replace(at, 3, root);
    if (r.error.ok()) {
      ASSERT_EQ(r.outcomes.size(), 1u);
      EXPECT_EQ(r.outcomes[0].action, want);
      EXPECT_EQ(slurp(t.at("p/differs.txt")), "theirs\n");
    } else {
      EXPECT_EQ(r.error.text(), want);
      EXPECT_TRUE(r.outcomes.empty());
      EXPECT_EQ(slurp(t.at("p/differs.txt")), c.rootThere ? "mine\n" : "");
    }
    // No root made, and no temporary file left.
    EXPECT_EQ(names(t.path()), c.rootThere ? std::vector<std::string>{"p"} : std::vector<std::string>{});
    if (c.rootThere) {
      EXPECT_EQ(names(root), std::vector<std::string>{"differs.txt"});
    }
  }
}

// The planned writer goes through the atomic switch, beneath its root: a
// failed rename leaves no temporary file.
TEST(WriteFilesTest, AFailedRenameLeavesNoTemporaryFile) {
  quortest::TempDir t;
  quortest::FailingDisk disk(quortest::FailingDisk::Op::kRename, 1);
  WriteResult r = writeFiles(t.path(), {{"a/new.txt", "x"}}, false, false, disk);
  EXPECT_EQ(r.error.text().rfind("rename ", 0), 0u) << r.error.text();
  EXPECT_EQ(names(t.at("a")), std::vector<std::string>{});
}

}  // namespace
}  // namespace quor::cli
