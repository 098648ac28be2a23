// Main in process: global options, dispatch, statuses, and the program name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/app/main.h"
#include "cli/app/program.h"
#include "cli_test_util.h"
#include "temp_dir.h"

namespace quor::cli {
namespace {

struct Outcome {
  int status;
  std::string out, err;
};

// Runs Main with empty standard input. When the caller passes its own out, nothing reaches the
// local buffer and Outcome.out stays empty; standard error is captured either way.
Outcome run(std::vector<std::string> args, std::shared_ptr<OutStream> out = nullptr) {
  auto o = std::make_shared<StringOut>();
  auto e = std::make_shared<StringOut>();
  int status = Main("quor", args, std::make_shared<StringIn>(""), out ? out : o, e);
  return {status, o->str(), e->str()};
}

// Takes the expected text from the program's own usageText, so the tests check where it is written
// and with which status, not its wording.
std::string usage() {
  quortest::TestCli t;
  return t.cli.usageText();
}

// The same usage text is an error without arguments (standard error, status 2) and an answer when
// asked for (standard output, status 0). Words after the command in a help request are ignored.
TEST(CliMainTest, UsageAndHelpRequests) {
  Outcome r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, usage());
  for (auto args : {std::vector<std::string>{"help"}, {"-h"}, {"--help"}, {"-C", "d", "--help"}}) {
    r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage());
    EXPECT_EQ(r.err, "");
  }
  std::string checkHelp = run({"help", "check"}).out;
  EXPECT_EQ(checkHelp.rfind("usage: quor check [file|dir]... [--json]\n\nlint, load", 0), 0u);
  EXPECT_EQ(run({"-h", "check", "more"}).out, checkHelp);
  EXPECT_EQ(run({"check", "--help"}).out, checkHelp);
  EXPECT_EQ(run({"check", "-h", "x"}).out, checkHelp);
}

TEST(CliMainTest, WordsThatNameNoCommand) {
  Outcome r = run({"frob\x01"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quor: unknown command \"frob\\x01\"\n\n" + usage());
  // With --help the word is looked up as a help topic, so the message starts with "quor help:" and
  // no usage text follows.
  r = run({"Check", "--help"});  // matching is case-sensitive
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quor help: unknown command \"Check\"\n");
  // The word after help is taken as a command name even if it looks like an option.
  r = run({"help", "--help"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quor help: unknown command \"--help\"\n");
  // -C joined to its value, and -V with a value, are command words.
  EXPECT_EQ(run({"-Cdir", "check"}).err.rfind("quor: unknown command \"-Cdir\"\n", 0), 0u);
  EXPECT_EQ(run({"-V=1"}).err.rfind("quor: unknown command \"-V=1\"\n", 0), 0u);
}

TEST(CliMainTest, GlobalOptionValues) {
  Outcome r = run({"-C"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quor: -C needs a value\n");
  r = run({"-C", "d", "--config"});
  EXPECT_EQ(r.err, "quor: --config needs a value\n");
  // The next word is the value whatever it looks like; "=" may give an empty
  // one; the command word follows.
  r = run({"-C", "--help", "--config=", "--config", "-x", "frob"});
  EXPECT_EQ(r.status, 2);
  // -C takes "--help", "--config=" takes the empty value and the second --config takes "-x", which
  // leaves "frob" as the command.
  EXPECT_EQ(r.err.rfind("quor: unknown command \"frob\"", 0), 0u);
  // -C after the command word belongs to the command.
  r = run({"help", "-C"});
  EXPECT_EQ(r.err, "quor help: unknown command \"-C\"\n");
}

TEST(CliMainTest, NoColorSetsTheEnvironmentForChildren) {
  // Unset first, so that a value found afterwards can only come from the run; Main changes the
  // environment of this very process.
  quortest::ScopedEnv env("NO_COLOR", std::nullopt);
  EXPECT_EQ(run({"--no-color", "help"}).status, 0);
  ASSERT_NE(std::getenv("NO_COLOR"), nullptr);
  EXPECT_STREQ(std::getenv("NO_COLOR"), "1");
}

TEST(CliMainTest, VersionFlagIgnoresTheWordsAfterIt) {
  Outcome r = run({"--version", "extra", "words"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "quor 1.0.0-alpha.5 (specification 1.0.0, bundle format 1.0.0)\n");
  EXPECT_EQ(r.err, "");
}

TEST(CliMainTest, InternalFaultsAndWriteErrorsEndWithStatusOne) {
  // An exception thrown while writing is turned into a message and status 1 instead of leaving
  // Main. A failed write, below, is reported without "internal error".
  Outcome r = run({"help"}, std::make_shared<quortest::ThrowingOut>());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quor: internal error: boom\n");
  r = run({"help", "check"}, std::make_shared<quortest::BrokenOut>());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quor: write /dev/stdout: broken pipe\n");
}

TEST(CliProgramNameTest, FromTheInvokedPathOrTheEnvironment) {
  // The variable takes precedence over the path, so one set by the caller's shell would decide the
  // cases below.
  quortest::ScopedEnv unset("QUOR_PROGRAM_NAME", std::nullopt);
  struct Case {
    const char *invoked, *want;
  } cases[] = {
      {"quor", "quor"},
      {"/usr/local/bin/quor", "quor"},
      {"./rules-tool", "quor"},
      {"", "quor"},
      {"/opt/Quorvane", "quorvane"},
      {"quorvane-1.0-linux", "quorvane"},
      {"C:\\tools\\QUORVANE.EXE", "quorvane"},
      {"C:\\tools\\quor.exe", "quor"},
      {"bin/quorvan", "quor"},
      {"quorvane/quor", "quor"},  // only the last element counts
  };
  // The last element, after a slash or a backslash, is matched without regard to case and must
  // start with "quorvane": "QUORVANE.EXE" does, "quorvan" is a letter short and falls back to
  // "quor".
  for (const Case& c : cases) EXPECT_EQ(ProgramName(c.invoked), c.want) << c.invoked;
  {
    quortest::ScopedEnv env("QUOR_PROGRAM_NAME", "quorvane");
    EXPECT_EQ(ProgramName("/bin/quor"), "quorvane");
  }
  // Unlike the path, the variable must match exactly, so "Quorvane" is ignored and the path
  // decides.
  for (const char* ignored : {"Quorvane", "other", ""}) {
    quortest::ScopedEnv env("QUOR_PROGRAM_NAME", ignored);
    EXPECT_EQ(ProgramName("/bin/quor"), "quor") << ignored;
  }
}

TEST(CliProgramVersionTest, EngineVersionFallsBackToTheConstant) {
  // ProgramVersion is shared by the whole process and has to be put back for other tests. The
  // checks are EXPECT, not ASSERT, so a failed one still reaches the last line.
  std::string saved = ProgramVersion;
  ProgramVersion.clear();
  EXPECT_EQ(engineVersion(), "1.0.0-alpha.5");
  ProgramVersion = "2.0.0";
  EXPECT_EQ(engineVersion(), "2.0.0");
  ProgramVersion = saved;
}

}  // namespace
}  // namespace quor::cli
