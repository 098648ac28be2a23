// A termination signal while a writer has staged temporary files: the
// files go and the process ends with the signal's own status, every target
// old or new. The signal is sent by the disk double at a chosen call, in a
// child process that handles signals as the program does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "failing_disk.h"
#include "host/fsutil/atomic.h"
#include "signal_child.h"
#include "support.h"
#include "temp_dir.h"

namespace quor::host::fsutil {
namespace {

using quortest::FailingDisk;

// More files than one batch of the batch writer holds open (128).
constexpr int kFiles = 140;

std::string fileName(int i) { return "f" + std::to_string(1000 + i) + ".json"; }
std::string newBytes(int i) { return "new " + std::to_string(i) + "\n"; }

TEST(TerminationTest, RemovesStagedFilesAndEndsWithTheSignal) {
  struct Case {
    bool batch;          // writeBatchBeneath of kFiles files, else writeFileAtomic of one
    FailingDisk::Op op;  // the signal comes just before this call...
    int n;               // ...the n-th of its kind
    int sig;
    int wantNew;           // the targets replaced by then
    bool ignored = false;  // the signal was ignored when the program started
  } cases[] = {
      // The creation of a temporary file and its registration are one step.
      {false, FailingDisk::Op::kOpen, 1, SIGTERM, 0},
      {false, FailingDisk::Op::kWrite, 1, SIGINT, 0},
      {false, FailingDisk::Op::kSync, 1, SIGHUP, 0},
      {false, FailingDisk::Op::kRename, 1, SIGTERM, 0},
      {true, FailingDisk::Op::kWrite, 5, SIGTERM, 0},
      {true, FailingDisk::Op::kRename, 3, SIGHUP, 2},
      // In the second batch: the first one is in place.
      {true, FailingDisk::Op::kSync, 130, SIGINT, 128},
      {true, FailingDisk::Op::kRename, 135, SIGTERM, 134},
      // The directory's sync: every file is in place.
      {true, FailingDisk::Op::kSync, kFiles + 1, SIGTERM, kFiles},
      // An ignored signal stays ignored: the write runs to its end.
      {true, FailingDisk::Op::kSync, 5, SIGHUP, kFiles, true},
  };
  for (const Case& c : cases) {
    const std::string why = std::string(c.batch ? "batch" : "one file") + ", call " + std::to_string(c.n) + " of op " +
                            std::to_string(static_cast<int>(c.op)) + ", signal " + std::to_string(c.sig);
    quortest::TempDir t;
    const int count = c.batch ? kFiles : 1;
    std::vector<BatchFile> files;
    for (int i = 0; i < count; ++i) {
      t.write("d/" + fileName(i), "old\n");
      files.push_back({fileName(i), newBytes(i)});
    }
    const int status = quortest::runInChild(
        [&] {
          FailingDisk disk(c.op, 0);
          disk.before = [&](FailingDisk::Op op, int n) {
            if (op == c.op && n == c.n) ::raise(c.sig);
          };
          if (c.batch) {
            (void)writeBatchBeneath(t.at("d"), files, "the output directory", disk);
          } else {
            (void)writeFileAtomic(t.at("d/" + fileName(0)), newBytes(0), 0644, disk);
          }
        },
        c.ignored ? std::initializer_list<int>{c.sig} : std::initializer_list<int>{});
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << why << ": " << quortest::waitText(status);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << why << ": " << quortest::waitText(status);
    }
    const std::vector<std::string> names = quortest::listDir(t.at("d"));
    ASSERT_EQ(names.size(), static_cast<size_t>(count)) << why;  // no temporary file left
    int replaced = 0;
    for (int i = 0; i < count; ++i) {
      const std::string now = quortest::readFile(t.at("d/" + fileName(i))).value_or("<missing>");
      EXPECT_TRUE(now == "old\n" || now == newBytes(i)) << why << ": " << fileName(i);
      replaced += now == newBytes(i) ? 1 : 0;
    }
    EXPECT_EQ(replaced, c.wantNew) << why;
  }
}

// A registered directory goes with everything below it, however deep or
// wide: nested far deeper than one directory's name, holding more names
// than one read of entries brings, and links, which are removed and never
// followed. A directory whose registration ended stays, and a registered
// name that holds nothing is no error.
TEST(TerminationTest, RemovesAStagedDirectoryWithAllItHolds) {
  quortest::TempDir t;
  t.write("outside/keep.json", "keep\n");
  t.write("kept/a.json", "a\n");
  std::string deep = "staged";
  for (int i = 0; i < 300; ++i) deep += "/level" + std::to_string(i);
  t.write(deep + "/leaf.json", "x");
  for (int i = 0; i < 300; ++i) t.write("staged/wide/" + std::string(60, 'n') + std::to_string(i), "w");
  t.mkdir("staged/empty/inner");
  t.link(t.at("outside"), "staged/to-dir");
  t.link(t.at("outside/keep.json"), "staged/wide/to-file");
  const int status = quortest::runInChild([&] {
    Fd dir(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    TempFile staged(dir.get(), "staged", TempFile::Kind::kTree);
    TempFile kept(dir.get(), "kept", TempFile::Kind::kTree);
    kept.release();
    TempFile never(dir.get(), "never-made", TempFile::Kind::kTree);
    ::raise(SIGTERM);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << quortest::waitText(status);
  EXPECT_EQ(quortest::listDir(t.path()), (std::vector<std::string>{"kept", "outside"}));
  EXPECT_EQ(quortest::readFile(t.at("outside/keep.json")).value_or("<missing>"), "keep\n");
  EXPECT_EQ(quortest::readFile(t.at("kept/a.json")).value_or("<missing>"), "a\n");
}

// A signal that comes while the guard holds it back is pending, but one
// that is ignored (as nohup leaves SIGHUP) is not reported: it is dropped
// when the guard goes. Each child ends while its guard still holds, with
// what it saw.
TEST(TerminationTest, OnlyASignalThatEndsTheProcessIsPending) {
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
    for (bool ignored : {false, true}) {
      const int status = quortest::runInChild(
          [&] {
            DeferTermination deferred;
            const bool before = DeferTermination::pending();
            ::raise(sig);
            ::_exit(!before && DeferTermination::pending() ? 10 : 20);
          },
          ignored ? std::initializer_list<int>{sig} : std::initializer_list<int>{});
      EXPECT_EQ(quortest::waitText(status), ignored ? "exit 20" : "exit 10") << sig << " ignored " << ignored;
    }
  }
}

// The registry follows the files: a staged file is registered until it is
// renamed or removed, and a failed write leaves no registration behind.
TEST(TerminationTest, RegistrationsEndWithTheirFiles) {
  quortest::TempDir t;
  ASSERT_EQ(registeredTempFilesForTesting(), 0u);
  ASSERT_TRUE(writeFileAtomic(t.at("a.json"), "a", 0644).ok());
  FailingDisk failing(FailingDisk::Op::kSync, 1);
  EXPECT_FALSE(writeFileAtomic(t.at("b.json"), "b", 0644, failing).ok());
  std::vector<BatchFile> files;
  for (int i = 0; i < 200; ++i) files.push_back({fileName(i), newBytes(i)});
  BatchResult r = writeBatchBeneath(t.at("d"), files);
  for (const BatchOutcome& o : r.files) EXPECT_TRUE(o.status.ok()) << o.status.text();
  EXPECT_EQ(registeredTempFilesForTesting(), 0u);
  // Many staged files at once take more than one block of slots.
  Fd dir(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<TempFile> held;
  for (int i = 0; i < 150; ++i) held.emplace_back(dir.get(), ".x." + std::to_string(i) + ".tmp");
  EXPECT_EQ(registeredTempFilesForTesting(), 150u);
  held.erase(held.begin(), held.begin() + 100);
  EXPECT_EQ(registeredTempFilesForTesting(), 50u);
  held.clear();
  EXPECT_EQ(registeredTempFilesForTesting(), 0u);
}

}  // namespace
}  // namespace quor::host::fsutil
