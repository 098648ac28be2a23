// The store shared by processes (the built binary, QUOR_BINARY): decisions
// made at once never both succeed, and a process killed while it writes a
// record leaves a proposal that still lists and can be decided.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proposals/store.h"
#include "support.h"
#include "temp_dir.h"

extern char** environ;

namespace quor {
namespace {

struct Ended {
  int status = -1;  // the exit status, or 128 + the signal
  std::string out, err;
};

// Starts a program with its standard output and error in files of dir.
struct Started {
  pid_t pid = -1;
  std::string outFile, errFile;
};

Started start(const std::vector<std::string>& words, const std::string& dir, const std::string& tag) {
  Started s;
  s.outFile = dir + "/." + tag + ".out";
  s.errFile = dir + "/." + tag + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, s.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, s.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&s.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

Ended finish(const Started& s) {
  Ended r;
  int status = 0;
  if (s.pid < 0 || ::waitpid(s.pid, &status, 0) != s.pid) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = quortest::readFile(s.outFile).value_or("");
  r.err = quortest::readFile(s.errFile).value_or("");
  ::unlink(s.outFile.c_str());
  ::unlink(s.errFile.c_str());
  return r;
}

std::vector<std::string> quor(const std::string& project, std::vector<std::string> words) {
  words.insert(words.begin(), {QUOR_BINARY, "-C", project});
  return words;
}

// A project with a quor.yaml and its store.
struct Project {
  quortest::TempDir t;
  proposals::Store store;
  Project() {
    t.write("quor.yaml", "quor: 1\n");
    store = {t.at(".quor/proposals"), t.path(), t.at("rules")};
  }
  void propose(const std::string& id, const std::string& path, const std::string& content) {
    proposals::Proposal p;
    p.ID = id;
    p.Title = "Title of " + id;
    p.Origin = "mcp";
    ASSERT_TRUE(store.Create(p, {{path, content}}).ok());
  }
  std::string status(const std::string& id) const {
    auto p = store.Get(id);
    return p.ok() ? p->Status : p.status().text();
  }
};

TEST(ProposalsProcessesTest, DecisionsMadeAtOnceNeverBothSucceed) {
  for (int round = 0; round < 5; ++round) {
    Project p;
    p.propose("a", "rules/a.ruleset.yaml", "a\n");
    Started accept = start(quor(p.t.path(), {"proposals", "accept", "a"}), p.t.path(), "accept");
    Started reject = start(quor(p.t.path(), {"proposals", "reject", "a"}), p.t.path(), "reject");
    Ended accepted = finish(accept), rejected = finish(reject);
    ASSERT_NE(accepted.status, rejected.status) << accepted.err << rejected.err;
    const bool acceptWon = accepted.status == 0;
    EXPECT_EQ(acceptWon ? rejected.status : accepted.status, 1);
    EXPECT_EQ(acceptWon ? rejected.err : accepted.err,
              std::string("quor proposals ") + (acceptWon ? "reject" : "accept") + ": proposal a was already " +
                  (acceptWon ? "accepted" : "rejected") + "\n");
    EXPECT_EQ(p.status("a"), acceptWon ? "accepted" : "rejected");
    EXPECT_EQ(quortest::readFile(p.t.at("rules/a.ruleset.yaml")).has_value(), acceptWon);

    // Two proposals for the same new file: one is written, the other finds
    // it changed.
    p.propose("x", "rules/t.ruleset.yaml", "x\n");
    p.propose("y", "rules/t.ruleset.yaml", "y\n");
    Started first = start(quor(p.t.path(), {"proposals", "accept", "x"}), p.t.path(), "x");
    Started second = start(quor(p.t.path(), {"proposals", "accept", "y"}), p.t.path(), "y");
    Ended x = finish(first), y = finish(second);
    ASSERT_NE(x.status, y.status) << x.err << y.err;
    const std::string winner = x.status == 0 ? "x" : "y";
    EXPECT_EQ(quortest::readFile(p.t.at("rules/t.ruleset.yaml")).value_or(""), winner + "\n");
    EXPECT_NE((x.status == 0 ? y.err : x.err).find("changed since the proposal was made: rules/t.ruleset.yaml"),
              std::string::npos);
  }
}

// strace stops the process exactly at one system call while it writes the
// record of a decision (the first write, fsync or rename of a reject; the
// record's write after the files of an accept).
TEST(ProposalsProcessesTest, AKillWhileTheRecordIsWrittenLeavesAProposalThatCanBeDecided) {
  Ended probe =
      finish(start({"strace", "-o", "/dev/null", "true"}, "/tmp", "strace-probe-" + std::to_string(::getpid())));
  if (probe.status != 0) {
    GTEST_SKIP() << "strace is missing or cannot trace here (scripts/bootstrap.sh installs it): " << probe.err;
  }
  struct Case {
    std::string command, syscall, when;
  } cases[] = {
      {"reject", "write", "1"},
      {"reject", "fsync", "1"},
      {"reject", "/^renameat2?$", "1"},
      {"accept", "write", "2"},
  };
  for (const Case& c : cases) {
    const std::string why = c.command + " killed at " + c.syscall;
    Project p;
    p.propose("a", "rules/a.ruleset.yaml", "a\n");
    Ended killed =
        finish(start({"strace", "-o", "/dev/null", "-e", "inject=" + c.syscall + ":signal=SIGKILL:when=" + c.when,
                      QUOR_BINARY, "-C", p.t.path(), "proposals", c.command, "a"},
                     p.t.path(), "killed"));
    EXPECT_EQ(killed.status, 128 + SIGKILL) << why << ": " << killed.err;
    Ended listed = finish(start(quor(p.t.path(), {"proposals", "list"}), p.t.path(), "list"));
    EXPECT_EQ(listed.status, 0) << why;
    const std::string line = "a" + std::string(40, ' ') + "pending  mcp      ";
    EXPECT_EQ(listed.out.substr(0, line.size()), line) << why;
    EXPECT_NE(listed.out.find("Title of a"), std::string::npos) << why;
    Ended decided = finish(start(quor(p.t.path(), {"proposals", "reject", "a"}), p.t.path(), "decide"));
    EXPECT_EQ(decided.status, 0) << why << ": " << decided.err;
    EXPECT_EQ(p.status("a"), "rejected") << why;
  }
}

}  // namespace
}  // namespace quor
