// Opening beneath a root descriptor (with the kernel's openat2 and with the
// hand walk), reads beneath a root, the removal of stale temporary files,
// and the atomic writer over a disk that fails one call.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "failing_disk.h"
#include "host/fsutil/atomic.h"
#include "host/fsutil/path.h"
#include "host/fsutil/root.h"
#include "support.h"
#include "temp_dir.h"

namespace quor::host::fsutil {
namespace {

using quortest::FailingDisk;

std::string slurp(const std::string& path) { return quortest::readFile(path).value_or("<missing>"); }
std::vector<std::string> names(const std::string& dir) { return quortest::listDir(dir); }

std::string contentOf(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// A project beside a directory with a secret, and links of every kind.
struct Tree {
  quortest::TempDir t;
  Tree() {
    t.write("root/rules/a.txt", "inside");
    t.write("root/other/b.txt", "other");
    t.write("outside/secret.txt", "SECRET");
    t.link("a.txt", "root/rules/rel-in");
    t.link(t.at("root/rules/a.txt"), "root/rules/abs-in");
    t.link("../other/b.txt", "root/rules/up-in");
    t.link("../../outside/secret.txt", "root/rules/out");
    t.link(t.at("outside/secret.txt"), "root/rules/abs-out");
    t.link(t.at("outside"), "root/dirout");
    t.link("loop", "root/loop");
    t.link("root", "rootlink");
  }
};

class BeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { useOpenat2ForTesting(GetParam()); }
  void TearDown() override { useOpenat2ForTesting(true); }
};

// What an open beneath the root gives: the content read, or the errno.
std::string opened(const Root& root, const std::string& rel, OpenHow how = {}) {
  int fd = root.open(rel, how);
  if (fd < 0) return std::string("errno ") + ::strerrorname_np(-fd);
  return contentOf(fd);
}

TEST_P(BeneathTest, LinksAreFollowedOnlyWhileTheyStayInside) {
  Tree tree;
  auto root = Root::Open(tree.t.at("root"));
  ASSERT_TRUE(root.ok()) << root.status().text();
  struct Case {
    std::string rel, want;
    bool noLinks = false;
  } cases[] = {
      {"rules/a.txt", "inside"},
      {"rules/rel-in", "inside"},
      {"rules/abs-in", "inside"},
      {"rules/up-in", "other"},
      {"rules/../rules/./a.txt", "inside"},
      {"../outside/secret.txt", "errno EXDEV"},
      {"rules/../../outside/secret.txt", "errno EXDEV"},
      {"rules/out", "errno EXDEV"},
      {"rules/abs-out", "errno EXDEV"},
      {"dirout/secret.txt", "errno EXDEV"},
      {"loop", "errno ELOOP"},
      {"missing/x", "errno ENOENT"},
      {"rules/a.txt/x", "errno ENOTDIR"},
      {"/etc/passwd", "errno EINVAL"},
      {std::string("rules/a.txt\0x", 13), "errno EINVAL"},
      {"rules/a.txt", "inside", true},
      {"rules/rel-in", "errno ELOOP", true},
      {"dirout/secret.txt", "errno ELOOP", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(opened(*root, c.rel, {.noLinks = c.noLinks}), c.want) << c.rel;
  }
  // O_NOFOLLOW refuses a link as the last element only.
  EXPECT_EQ(opened(*root, "rules/rel-in", {.flags = O_RDONLY | O_NOFOLLOW}), "errno ELOOP");
}

TEST_P(BeneathTest, DirectoriesAreMadeAndLastLinksResolvedBeneathTheRoot) {
  Tree tree;
  auto root = Root::Open(tree.t.at("root"));
  ASSERT_TRUE(root.ok());
  int fd = root->open("new/deep/dir", {.flags = O_RDONLY | O_DIRECTORY, .makeDirs = true});
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat st;
  EXPECT_EQ(::stat(tree.t.at("root/new/deep/dir").c_str(), &st), 0);
  EXPECT_EQ(root->open("dirout/made/here", {.flags = O_RDONLY | O_DIRECTORY, .makeDirs = true}), -EXDEV);
  EXPECT_EQ(names(tree.t.at("outside")), std::vector<std::string>{"secret.txt"});

  // The directory of the real file behind a last link, and its name there.
  std::string last;
  fd = root->open("rules/up-in", {.flags = O_RDONLY | O_DIRECTORY, .last = &last});
  ASSERT_GE(fd, 0);
  EXPECT_EQ(last, "b.txt");
  EXPECT_EQ(contentOf(::openat(fd, last.c_str(), O_RDONLY)), "other");
  ::close(fd);
  fd = root->open("rules/up-in", {.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW, .last = &last});
  ASSERT_GE(fd, 0);
  EXPECT_EQ(last, "up-in");
  ::close(fd);
  EXPECT_EQ(root->open("rules/out", {.flags = O_RDONLY | O_DIRECTORY, .last = &last}), -EXDEV);
}

INSTANTIATE_TEST_SUITE_P(KernelAndWalk, BeneathTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

TEST(RootTest, PathsAreMappedIntoTheRootAndReadBeneathIt) {
  Tree tree;
  auto root = Root::Open(tree.t.at("root"));
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->relative(tree.t.at("root")).value_or("<outside>"), ".");
  EXPECT_EQ(root->relative(tree.t.at("rootlink/rules/a.txt")).value_or("<outside>"), "rules/a.txt");
  EXPECT_EQ(root->relative(tree.t.at("rootlink/rules/not-yet")).value_or("<outside>"), "rules/not-yet");
  EXPECT_EQ(root->relative(tree.t.at("outside/secret.txt")).value_or("<outside>"), "<outside>");

  auto read = [&](const std::string& rel) {
    auto got = readBeneath(*root, tree.t.at(rel), {});
    return got.ok() ? *got : got.status().text();
  };
  EXPECT_EQ(read("rootlink/rules/rel-in"), "inside");
  EXPECT_EQ(read("root/rules/out"), tree.t.at("root/rules/out") + ": resolves outside the project");
  EXPECT_EQ(read("outside/secret.txt"), tree.t.at("outside/secret.txt") + ": resolves outside the project");
  EXPECT_EQ(read("root/nothing"), "open " + tree.t.at("root/nothing") + ": no such file or directory");
}

TEST(RemoveAllAtTest, RemovesATreeWithoutFollowingItsLinks) {
  Tree tree;
  tree.t.write("root/old/a/b/c.txt", "x");
  tree.t.link(tree.t.at("outside"), "root/old/a/out");
  Fd dir(::open(tree.t.at("root").c_str(), O_RDONLY | O_DIRECTORY));
  std::string failed;
  EXPECT_EQ(removeAllAt(realDisk(), dir.get(), tree.t.at("root"), "old", &failed), 0) << failed;
  EXPECT_EQ(names(tree.t.at("root")), (std::vector<std::string>{"dirout", "loop", "other", "rules"}));
  EXPECT_EQ(slurp(tree.t.at("outside/secret.txt")), "SECRET");
  EXPECT_EQ(removeAllAt(realDisk(), dir.get(), tree.t.at("root"), "old", &failed), 0);  // already gone
}

// A file left by a writer, last changed that many seconds ago.
void writeAged(const quortest::TempDir& t, const std::string& name, time_t seconds) {
  t.write(name, "left");
  struct timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, t.at(name).c_str(), times, 0), 0);
}

TEST(StaleTempsTest, OnlyOldFilesOfTheWritersOwnPatternGo) {
  quortest::TempDir t;
  auto age = [&](const std::string& name, time_t seconds) { writeAged(t, name, seconds); };
  age(".quor-111.tmp", 11 * 60);
  age(".quor-222.tmp", 9 * 60);       // still being written, perhaps
  age(".quor-x.tmp", 3600);           // not the pattern: letters
  age(".quor-.tmp", 3600);            // not the pattern: no digits
  age(".config.json.333.tmp", 3600);  // another writer's pattern
  age("notes.txt", 3600);
  t.mkdir(".quor-444.tmp");  // not a regular file
  ASSERT_TRUE(replaceFile(t.at("config.json"), ".quor-*.tmp", "{}", 0644, false).ok());
  EXPECT_EQ(names(t.path()), (std::vector<std::string>{".config.json.333.tmp", ".quor-.tmp", ".quor-222.tmp",
                                                       ".quor-444.tmp", ".quor-x.tmp", "config.json", "notes.txt"}));
  // writeFileAtomic's pattern is the target's own name.
  ASSERT_TRUE(writeFileAtomic(t.at("config.json"), "{}", 0644).ok());
  EXPECT_EQ(names(t.path()), (std::vector<std::string>{".quor-.tmp", ".quor-222.tmp", ".quor-444.tmp", ".quor-x.tmp",
                                                       "config.json", "notes.txt"}));
}

// A target's name too long to be kept whole in its temporary file's name:
// the sweep still finds the stale temporary files of that target, and only
// those, also not those of another long name that begins the same.
// A temporary name matches its pattern when the pattern's "*" stands for a
// whole run of digits in it, as the sweep finds them.
TEST(StaleTempsTest, TheStarOfAPatternIsAWholeRunOfDigits) {
  struct Case {
    const char* name;
    const char* pattern;
    bool want;
  } cases[] = {
      {".quor-1.tmp", ".quor-*.tmp", true},         {".quor-0123456789.tmp", ".quor-*.tmp", true},
      {".quor-.tmp", ".quor-*.tmp", false},         {".quor-1a.tmp", ".quor-*.tmp", false},
      {".quor-12.tmp.x", ".quor-*.tmp", false},     {".r1.json.42.tmp", ".r1.json.*.tmp", true},
      {".r1.json.42.tmp", ".r*.json.42.tmp", true}, {".r12.json.42.tmp", ".r1*.json.42.tmp", false},  // a part of a run
      {"proposal.json", "proposal.json", true},  // no "*": the name itself
  };
  for (const Case& c : cases) EXPECT_EQ(matchesTempPattern(c.name, c.pattern), c.want) << c.name << " " << c.pattern;
}

TEST(StaleTempsTest, ShortenedTemporaryNamesOfALongTargetAreFound) {
  quortest::TempDir t;
  auto age = [&](const std::string& name, time_t seconds) { writeAged(t, name, seconds); };
  auto tempOf = [](const std::string& target, const std::string& digits) {
    std::string name = tempPatternOf(target);
    return name.replace(name.find('*'), 1, digits);
  };
  const std::string target = std::string(245, 'b') + ".json", sibling = std::string(245, 'b') + ".yaml";
  ASSERT_NE(tempPatternOf(target), tempPatternOf(sibling));
  age(tempOf(target, "4294967295"), 11 * 60);  // the longest number createTemp draws
  age(tempOf(target, "7"), 9 * 60);
  age(tempOf(sibling, "8"), 3600);
  ASSERT_TRUE(writeFileAtomic(t.at(target), "{}", 0644).ok());
  std::vector<std::string> want{tempOf(target, "7"), tempOf(sibling, "8"), target};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(t.path()), want);
}

// Every call of the switch that can fail, failed in turn: the old file
// stays whole and no temporary file is left. The confined writer (a batch
// of one) takes the same switch beneath its root, after opening the
// target's directory and looking at the directory and the target.
TEST(AtomicSeamTest, EachFailingCallLeavesTheOldFileWhole) {
  struct Case {
    FailingDisk::Op op;
    std::string want;      // the start of the error
    int n = 1;             // the call of op that fails
    bool beneath = false;  // writeFileBeneath, else writeFileAtomic
  };
  // clang-format off
  const Case cases[] = {
      {FailingDisk::Op::kOpen, "createtemp "},
      {FailingDisk::Op::kWrite, "write "},
      {FailingDisk::Op::kSync, "sync "},
      {FailingDisk::Op::kRename, "rename "},
      {FailingDisk::Op::kOpenDir, "open "},
      {FailingDisk::Op::kChmod, "chmod "},
      {FailingDisk::Op::kOpenDir, "open ", 1, true},     // the root
      {FailingDisk::Op::kOpen, "open ", 1, true},        // the target's directory
      {FailingDisk::Op::kStat, "stat ", 1, true},        // that directory
      {FailingDisk::Op::kStat, "stat ", 2, true},        // the target
      {FailingDisk::Op::kOpen, "createtemp ", 2, true},
      {FailingDisk::Op::kWrite, "write ", 1, true},
      {FailingDisk::Op::kSync, "sync ", 1, true},
      {FailingDisk::Op::kChmod, "chmod ", 1, true},
      {FailingDisk::Op::kRename, "rename ", 1, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want + std::to_string(c.n) + (c.beneath ? " beneath" : ""));
    quortest::TempDir t;
    t.write("f.json", "old");
    FailingDisk disk(c.op, c.n);
    quorvane::Status s = c.beneath ? writeFileBeneath(t.path(), "f.json", "new", 0644, "the project directory", disk)
                                   : writeFileAtomic(t.at("f.json"), "new", 0644, disk);
    EXPECT_EQ(s.ok() ? "ok" : s.text().substr(0, c.want.size()), c.want);
    EXPECT_NE(s.text().find("input/output error"), std::string::npos) << s.text();
    EXPECT_EQ(slurp(t.at("f.json")), "old");
    EXPECT_EQ(names(t.path()), std::vector<std::string>{"f.json"});
  }
}

// The calls around the switch, failed in turn: the status of the atomic
// writer's target, the directories made on the way (the root of the
// confined writer, the target's directory of the atomic one) with the
// status each is looked at with first, the listing that looks for stale
// temporary files, and the hint that starts the write-back. A failure the
// writer answers by itself (the listing and the hint, which only help; the
// status of a directory, which the mkdir asks again) changes nothing; any
// other stops the write with its message, and nothing is made or left
// behind: a target whose status cannot be read may be no regular file, or
// a file whose permission bits would be lost. Each row writes its own
// name: stale temporary files are looked for once per directory and name.
TEST(AtomicSeamTest, TheCallsAroundTheSwitch) {
  struct Case {
    FailingDisk::Op op;
    int n;
    bool beneath;      // writeFileBeneath below "root", else writeFileAtomic
    std::string rel;   // the target
    bool fresh;        // its directory is not there yet; else an old file is
    std::string want;  // the error, the temporary directory standing for "{t}"; or "ok"
  };
  // clang-format off
  const Case cases[] = {
      {FailingDisk::Op::kStat, 1, false, "stat.json", false, "stat {t}/stat.json: input/output error"},
      {FailingDisk::Op::kMkdir, 1, false, "new/mkdir.json", true, "mkdir {t}/new: input/output error"},
      {FailingDisk::Op::kStatFollowing, 1, false, "new/stat.json", true, "ok"},
      {FailingDisk::Op::kStatFollowing, 1, false, "stat-following.json", false, "ok"},
      {FailingDisk::Op::kList, 1, false, "list.json", false, "ok"},
      {FailingDisk::Op::kMkdir, 1, true, "mkdir.json", true, "mkdir {t}/root: input/output error"},
      {FailingDisk::Op::kStatFollowing, 1, true, "stat-following.json", false, "ok"},
      {FailingDisk::Op::kList, 1, true, "list.json", false, "ok"},
      {FailingDisk::Op::kWriteBack, 1, true, "write-back.json", false, "ok"},
  };
  // clang-format on
  // Every case's directory stays until the end: the sweep of stale
  // temporary files lists a directory once per process, known by its
  // inode, which a directory made after an earlier one was removed may
  // reuse (the kList rows would then see no listing).
  std::vector<std::unique_ptr<quortest::TempDir>> dirs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel + (c.beneath ? " beneath" : ""));
    quortest::TempDir& t = *dirs.emplace_back(std::make_unique<quortest::TempDir>());
    const std::string target = c.beneath ? t.at("root/" + c.rel) : t.at(c.rel);
    if (!c.fresh) t.write(target.substr(t.path().size() + 1), "old");
    const std::vector<std::string> before = names(t.path());
    FailingDisk disk(c.op, c.n);
    quorvane::Status s = c.beneath ? writeFileBeneath(t.at("root"), c.rel, "new", 0644, "the project directory", disk)
                                   : writeFileAtomic(target, "new", 0644, disk);
    EXPECT_GE(disk.calls(c.op), c.n);
    std::string want = c.want;
    if (size_t at = want.find("{t}"); at != std::string::npos) want.replace(at, 3, t.path());
    EXPECT_EQ(s.ok() ? "ok" : s.text(), want);
    if (want == "ok") {
      EXPECT_EQ(slurp(target), "new");
      EXPECT_EQ(names(filepath::Dir(target)), std::vector<std::string>{filepath::Base(target)});
    } else {
      EXPECT_EQ(slurp(target), c.fresh ? "<missing>" : "old");
      EXPECT_EQ(names(t.path()), before);
    }
  }
}

TEST(WriteFileBeneathTest, ALinkSwappedInAfterTheCheckLeadsNowhere) {
  Tree tree;
  // Written through a link inside the root: the real file is replaced.
  ASSERT_TRUE(writeFileBeneath(tree.t.at("root"), "rules/up-in", "new", 0644).ok());
  EXPECT_EQ(slurp(tree.t.at("root/other/b.txt")), "new");
  struct stat st;
  ASSERT_EQ(::lstat(tree.t.at("root/rules/up-in").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // safeJoin refuses what leads out by name; the descriptor walk refuses
  // it when the name changed after that check (here: a disk whose first
  // open swaps the directory for a link).
  tree.t.mkdir("root/swapped");
  FailingDisk disk(FailingDisk::Op::kOpen, 0);
  disk.before = [&](FailingDisk::Op op, int n) {
    if (op == FailingDisk::Op::kOpen && n == 1) {
      ::rmdir(tree.t.at("root/swapped").c_str());
      tree.t.link(tree.t.at("outside"), "root/swapped");
    }
  };
  quorvane::Status s = writeFileBeneath(tree.t.at("root"), "swapped/x.txt", "x", 0644, "the project directory", disk);
  EXPECT_EQ(s.text(), "\"swapped/x.txt\" resolves outside the project directory");
  EXPECT_EQ(names(tree.t.at("outside")), std::vector<std::string>{"secret.txt"});
}

}  // namespace
}  // namespace quor::host::fsutil
