// Atomic replacement, the confined writers and link resolution, over
// temporary directories.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "failing_disk.h"
#include "host/fsutil/atomic.h"
#include "open_file_limit.h"
#include "quorvane/base/utf8.h"
#include "support.h"
#include "temp_dir.h"

namespace quor::host::fsutil {
namespace {

using quorvane::Status;

std::string slurp(const std::string& path) { return quortest::readFile(path).value_or(""); }

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

bool isLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The names in a directory, sorted; temporary files would show here.
std::vector<std::string> names(const std::string& dir) { return quortest::listDir(dir); }

TEST(WriteFileAtomicTest, NewFilesExistingFilesAndLinks) {
  quortest::TempDir t;
  // A new file in directories that do not exist yet gets the given mode.
  ASSERT_TRUE(writeFileAtomic(t.at("a/b/new.json"), "one", 0640).ok());
  EXPECT_EQ(slurp(t.at("a/b/new.json")), "one");
  EXPECT_EQ(modeOf(t.at("a/b/new.json")), 0640u);
  // A replaced file keeps its own mode, and no temporary file stays.
  ::chmod(t.at("a/b/new.json").c_str(), 0600);
  ASSERT_TRUE(writeFileAtomic(t.at("a/b/new.json"), "two", 0644).ok());
  EXPECT_EQ(slurp(t.at("a/b/new.json")), "two");
  EXPECT_EQ(modeOf(t.at("a/b/new.json")), 0600u);
  EXPECT_EQ(names(t.at("a/b")), std::vector<std::string>{"new.json"});
  // Through a link the real file is replaced and the link stays.
  t.write("real/target.txt", "old");
  t.link("../real/target.txt", "links/l.txt");
  ASSERT_TRUE(writeFileAtomic(t.at("links/l.txt"), "new", 0644).ok());
  EXPECT_TRUE(isLink(t.at("links/l.txt")));
  EXPECT_EQ(slurp(t.at("real/target.txt")), "new");
  EXPECT_EQ(names(t.at("real")), std::vector<std::string>{"target.txt"});
}

TEST(WriteFileAtomicTest, TargetsThatAreNoRegularFilesAreLeftAlone) {
  quortest::TempDir t;
  t.mkdir("dir");
  ASSERT_EQ(::mkfifo(t.at("fifo").c_str(), 0644), 0);
  t.link("nowhere", "dangling");
  for (const char* name : {"dir", "fifo", "dangling"}) {
    Status s = writeFileAtomic(t.at(name), "x", 0644);
    EXPECT_EQ(s.text(), t.at(name) + ": not a regular file; it is left as it is") << name;
  }
  EXPECT_TRUE(isLink(t.at("dangling")));
  EXPECT_EQ(names(t.path()), (std::vector<std::string>{"dangling", "dir", "fifo"}));
}

TEST(WriteFileAtomicTest, AFailedWriteLeavesTheOldFileWhole) {
  quortest::TempDir t;
  t.write("f.json", "old content");
  // A file-size limit makes the write of the temporary file fail (EFBIG).
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Status s = writeFileAtomic(t.at("f.json"), "new content, longer than the limit", 0644);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.text().rfind("write " + t.at(".f.json."), 0), 0u) << s.text();
  EXPECT_NE(s.text().find(".tmp: file too large"), std::string::npos) << s.text();
  EXPECT_EQ(slurp(t.at("f.json")), "old content");
  EXPECT_EQ(names(t.path()), std::vector<std::string>{"f.json"});
}

// A target whose name is near the 255 bytes a name may have is written by
// both writers: its temporary file's name fits the limit too and is
// registered for removal on a termination signal while it is staged. Up to
// 239 bytes the temporary name holds the target's whole name; beyond, its
// start (not cut inside a character) and a hash.
TEST(WriteFileAtomicTest, TargetNamesNearTheLimitAreWritten) {
  using Op = quortest::FailingDisk::Op;
  // A cut at 222 bytes would fall inside the 111th "é".
  std::string accented = "x";
  while (accented.size() < 249) accented += "\xc3\xa9";
  const std::string cases[] = {
      std::string(234, 'a') + ".json",  // the longest name kept whole
      std::string(235, 'a') + ".json", std::string(245, 'b') + ".json", std::string(255, 'c'), accented + ".json",
  };
  for (const std::string& name : cases) {
    SCOPED_TRACE(std::to_string(name.size()) + " bytes");
    const std::string pattern = tempPatternOf(name);
    if (name.size() <= 239) {
      EXPECT_EQ(pattern, "." + name + ".*.tmp");
    } else {
      EXPECT_LE(pattern.size() + 9, 255u);  // with the ten digits of the largest number
      EXPECT_TRUE(quorvane::utf8::valid(pattern));
      EXPECT_EQ(pattern.substr(0, 20), "." + name.substr(0, 19));
    }
    for (bool beneath : {false, true}) {
      quortest::TempDir t;
      quortest::FailingDisk disk(Op::kOpen, 0);
      std::vector<std::string> staged;
      size_t registered = 0;
      disk.before = [&](Op op, int) {
        if (op != Op::kSync || !staged.empty()) return;
        staged = names(t.path());
        registered = registeredTempFilesForTesting();
      };
      Status s = beneath ? writeFileBeneath(t.path(), name, "bytes", 0644, "the output directory", disk)
                         : writeFileAtomic(t.at(name), "bytes", 0644, disk);
      ASSERT_TRUE(s.ok()) << s.text();
      EXPECT_EQ(slurp(t.at(name)), "bytes");
      EXPECT_EQ(names(t.path()), std::vector<std::string>{name});
      ASSERT_EQ(staged.size(), 1u);
      EXPECT_TRUE(matchesTempPattern(staged[0], pattern)) << staged[0];
      EXPECT_EQ(registered, 1u);
    }
  }
}

// Out of descriptors, the batch writer commits the temporary files it has
// open when the next one cannot be opened, and goes on in batches of that
// size: every file is written, none is left behind. Once by the failing
// disk (EMFILE at the 60th temporary file), once under a real open-file
// limit.
TEST(WriteBatchTest, WritesEveryFileWhenDescriptorsRunOut) {
  using Op = quortest::FailingDisk::Op;
  std::vector<BatchFile> files;
  for (int i = 0; i < 300; ++i) files.push_back({"out/f" + std::to_string(i) + ".json", "bytes " + std::to_string(i)});
  for (bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "open-file limit" : "injected EMFILE");
    quortest::TempDir t;
    // The opens of the 300 directories (and the root) come first.
    quortest::FailingDisk disk(Op::kOpen, limited ? 0 : 301 + 60, EMFILE);
    int batches = 0;  // the writes that follow a rename
    Op last = Op::kOpen;
    disk.before = [&](Op op, int) {
      if (op == Op::kWrite && last == Op::kRename) ++batches;
      if (op != Op::kOpen) last = op;
    };
    std::optional<quortest::LowOpenFileLimit> limit;
    if (limited) limit.emplace(12);
    BatchResult r = writeBatchBeneath(t.path(), files, "the output directory", disk);
    limit.reset();
    for (const BatchOutcome& o : r.files) EXPECT_TRUE(o.status.ok() && !o.skipped) << o.status.text();
    // With descriptors enough, 128, 128 and 44 files: two renames followed
    // by writes.
    EXPECT_GT(batches, limited ? 10 : 2);
    EXPECT_EQ(names(t.at("out")).size(), 300u);
    EXPECT_EQ(slurp(t.at("out/f299.json")), "bytes 299");
    EXPECT_TRUE(r.warnings.empty());
  }
}

// A disk on which the directory at one path fails as the batch writer
// opens it again after closing it to make room: its open (one that makes
// no directory), or from the n-th look at its status through a descriptor
// of it on (the first is when it is placed), or its sync.
class ReopenDisk : public quortest::FailingDisk {
 public:
  enum class Fails { kNothing, kOpen, kStat, kSync };
  ReopenDisk(std::string dir, std::string rel, Fails fails, int n = 0)
      : FailingDisk(Op::kOpen, 0), dir_(std::move(dir)), rel_(std::move(rel)), fails_(fails), n_(n) {}
  int openBeneath(int dirFd, std::string_view rel, const OpenHow& how) const override {
    if (fails_ == Fails::kOpen && rel == rel_ && !how.makeDirs) return -EIO;
    return FailingDisk::openBeneath(dirFd, rel, how);
  }
  int stat(int dirFd, std::string_view name, struct ::stat* st) const override {
    if (fails_ == Fails::kStat && name.empty() && isDir(dirFd) && ++seen_ >= n_) return -EIO;
    return FailingDisk::stat(dirFd, name, st);
  }
  int sync(int fd) const override {
    if (fails_ == Fails::kSync && isDir(fd)) return -EIO;
    return FailingDisk::sync(fd);
  }

 private:
  bool isDir(int fd) const {
    struct ::stat want, got;
    return ::stat(dir_.c_str(), &want) == 0 && ::fstat(fd, &got) == 0 && want.st_ino == got.st_ino &&
           want.st_dev == got.st_dev;
  }
  std::string dir_, rel_;
  Fails fails_;
  int n_;
  mutable int seen_ = 0;
};

// 300 files, each in a directory of its own, under an open-file limit far
// below that: the batch writer closes the directories that hold no
// temporary file of the run (syncing first one that files were renamed
// into) and opens each again when a file needs it, as the directory it
// was. Every file is written and none is left behind; the calls of opening
// a directory again fail for its file alone: its open, the look at its
// status, and a directory that was moved and replaced meanwhile (its file
// is not written into the new one); the failed sync of one closed is a
// warning.
TEST(WriteBatchTest, WritesIntoMoreDirectoriesThanDescriptorsAllow) {
  using Fails = ReopenDisk::Fails;
  constexpr int kDirs = 300;
  std::vector<BatchFile> files;
  for (int i = 0; i < kDirs; ++i)
    files.push_back({"dirs/d" + std::to_string(i) + "/f.json", "new " + std::to_string(i)});
  struct Case {
    const char* name;
    Fails fails;
    int n = 0;
    bool replace = false;  // d150 moved away and replaced before the first rename
  } cases[] = {
      {"nothing fails", Fails::kNothing},
      {"the open of d150 again", Fails::kOpen},
      {"the status of d150 opened again", Fails::kStat, 2},
      {"the sync of d0 as it is closed", Fails::kSync},
      {"d150 replaced", Fails::kNothing, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quortest::TempDir t;
    for (int i = 0; i < kDirs; i += 2) t.write("dirs/d" + std::to_string(i) + "/f.json", "old");
    const std::string faulty = c.fails == Fails::kSync ? "dirs/d0" : "dirs/d150";
    ReopenDisk disk(t.at(faulty), faulty + "/f.json", c.fails, c.n);
    disk.before = [&](quortest::FailingDisk::Op op, int n) {
      if (!c.replace || op != quortest::FailingDisk::Op::kRename || n != 1) return;
      ASSERT_EQ(::rename(t.at("dirs/d150").c_str(), t.at("dirs/d150-old").c_str()), 0);
      t.mkdir("dirs/d150");
    };
    std::optional<quortest::LowOpenFileLimit> limit(std::in_place, 12);
    BatchResult r = writeBatchBeneath(t.path(), files, "the output directory", disk);
    limit.reset();
    for (int i = 0; i < kDirs; ++i) {
      const std::string dir = "dirs/d" + std::to_string(i);
      if (i == 150 && c.fails != Fails::kNothing && c.fails != Fails::kSync) {
        EXPECT_EQ(r.files[i].status.text(), std::string(c.fails == Fails::kOpen ? "open " : "stat ") +
                                                t.at("dirs/d150") + ": input/output error");
        EXPECT_EQ(slurp(t.at(dir + "/f.json")), "old");
      } else if (i == 150 && c.replace) {
        EXPECT_EQ(r.files[i].status.text(),
                  t.at("dirs/d150") + ": the directory was moved or replaced while quor wrote into it");
        EXPECT_EQ(names(t.at("dirs/d150")), std::vector<std::string>{});
        EXPECT_EQ(names(t.at("dirs/d150-old")), std::vector<std::string>{"f.json"});
        EXPECT_EQ(slurp(t.at("dirs/d150-old/f.json")), "old");
      } else {
        EXPECT_TRUE(r.files[i].status.ok()) << i << ": " << r.files[i].status.text();
        EXPECT_EQ(slurp(t.at(dir + "/f.json")), "new " + std::to_string(i));
        EXPECT_EQ(names(t.at(dir)), std::vector<std::string>{"f.json"}) << i;
      }
    }
    if (c.fails == Fails::kSync) {
      EXPECT_EQ(r.warnings, std::vector<std::string>{"sync " + t.at("dirs/d0") +
                                                     ": input/output error; the files are written, their "
                                                     "durability is not known"});
    } else {
      EXPECT_EQ(r.warnings, std::vector<std::string>{});
    }
  }
}

TEST(EvalSymlinksTest, ResolvesLinksAndKeepsRelativePathsRelative) {
  quortest::TempDir t;
  t.write("d/f.txt");
  t.link("d", "l1");
  t.link("l1/f.txt", "l2");
  t.link(t.at("d"), "abs");
  quortest::ScopedCwd cwd(t.path());
  EXPECT_EQ(*EvalSymlinks("l2"), "d/f.txt");
  EXPECT_EQ(*EvalSymlinks("./l1/../l1/f.txt"), "d/f.txt");
  EXPECT_EQ(*EvalSymlinks("abs/f.txt"), t.at("d/f.txt"));
  EXPECT_EQ(EvalSymlinks("d/f.txt/x").status().text(), "d/f.txt: not a directory");
  t.link("loop", "loop");
  EXPECT_EQ(EvalSymlinks("loop").status().text(), "stat loop: too many levels of symbolic links");
  EXPECT_EQ(EvalSymlinks("./loop/x").status().text(), "stat ./loop/x: too many levels of symbolic links");
}

// A descriptor's link (which the -o writers write in place) is told from
// an ordinary path, links and all.
TEST(LeadsThroughProcTest, DescriptorLinksAndOrdinaryPaths) {
  quortest::TempDir t;
  t.write("d/f.json");
  t.link("d/f.json", "l.json");
  EXPECT_FALSE(leadsThroughProc(t.at("d/f.json")));
  EXPECT_FALSE(leadsThroughProc(t.at("l.json")));
  EXPECT_TRUE(leadsThroughProc("/proc/self/fd/0"));
  EXPECT_TRUE(leadsThroughProc("/dev/fd/0"));  // /dev/fd links to /proc/self/fd
}

}  // namespace
}  // namespace quor::host::fsutil
