/*
 * Tests how the agent files of a project are planned. upsertBlock puts a marked block into a
 * user's text, and agentFiles gathers the files to write for the named agents. The agentFiles
 * tests lay out a temporary project, point cli.dir at it and inspect the returned plan: its
 * problems, its files and the paths it lists as managed. A problem with AGENTS.md must not stop
 * the other files from being planned.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "cli/agent/agent.h"
#include "cli/agent/agent_tools.h"
#include "cli/agent/managed_block.h"
#include "cli_test_util.h"
#include "temp_dir.h"

namespace quor::cli {
namespace {

const std::string kBegin(kBlockBegin);
const std::string kEnd(kBlockEnd);
// The block as expected in text with plain line feeds; the cases with carriage returns spell out
// their own form.
const std::string kBlock = kBegin + "\nbody\n" + kEnd + "\n";
const char* const kUnbalanced = "the quor:begin / quor:end markers are unbalanced; fix them by hand, then run again";

TEST(AgentBlock, PlacesTheBlockAndKeepsTheUsersText) {
  struct Case {
    std::string existing;
    std::string want;
  };
  // Blank text counts as empty and gets the title as a heading. Otherwise the block goes after the
  // user's text, or replaces the old one where it stands. Text that uses "\r\n" gets a block with
  // "\r\n" too, even if the old block had plain line feeds, as in the last case.
  const Case cases[] = {
      {"", "# T\n\n" + kBlock},
      {" \n\t\n", "# T\n\n" + kBlock},
      {"notes", "notes\n\n" + kBlock},  // a missing final line feed is added
      {"notes\n", "notes\n\n" + kBlock},
      {"a\n" + kBegin + "\nold\n" + kEnd + "\nb\n", "a\n" + kBlock + "b\n"},
      {"a\n" + kBegin + "\nold\n" + kEnd, "a\n" + kBlock},
      {"a\n" + kBegin + "\nold\n" + kEnd + "\n\nb", "a\n" + kBlock + "\nb"},  // one line feed dropped
      {"a\r\nb\r\n", "a\r\nb\r\n\r\n" + kBegin + "\r\nbody\r\n" + kEnd + "\r\n"},
      {"a\r\n" + kBegin + "\nold\n" + kEnd + "\n", "a\r\n" + kBegin + "\r\nbody\r\n" + kEnd + "\r\n"},
  };
  for (const Case& c : cases) {
    // The two line feeds at the end of the body must shrink to one, or the end marker would follow
    // an empty line.
    auto got = upsertBlock(c.existing, "T", "body\n\n");
    ASSERT_TRUE(got.ok()) << c.existing;
    EXPECT_EQ(*got, c.want) << c.existing;
  }
}

TEST(AgentBlock, RefusesMarkersThatDoNotPair) {
  // In turn: two begins for one end, an end before its begin, a begin alone, an end alone, and two
  // ends for one begin.
  for (const std::string& existing : {kBegin + "\n" + kBegin + "\n" + kEnd + "\n", kEnd + "\n" + kBegin + "\n",
                                      "x\n" + kBegin + "\n", kEnd + "\n", kBegin + kEnd + kEnd}) {
    auto got = upsertBlock(existing, "T", "body");
    ASSERT_FALSE(got.ok()) << existing;
    EXPECT_EQ(got.status().text(), kUnbalanced);
  }
}

TEST(AgentFiles, AFileThatCannotBeReadIsAProblemNotAnEmptyFile) {
  // Taking an unreadable AGENTS.md for empty would replace the user's text
  // with a bare block; it is reported and left alone instead.
  quortest::TempDir dir;
  dir.write("AGENTS.md", "the user's notes\n");
  // Growing the file with truncate fills it with zero bytes up to 17 MiB, past the 16 MiB read
  // limit, without writing that much data.
  ASSERT_EQ(::truncate(dir.at("AGENTS.md").c_str(), (off_t{17} << 20)), 0);
  quortest::TestCli t;
  t.cli.dir = dir.path();
  AgentFiles plan = agentFiles(t.cli, dir.path(), {"codex"});
  ASSERT_EQ(plan.problems.size(), 1u);
  // rfind with position 0 finds the text only at the very start, so this pins the beginning of the
  // message and leaves its ending free.
  EXPECT_EQ(plan.problems[0].rfind("AGENTS.md: " + dir.at("AGENTS.md") + ": larger than", 0), 0u) << plan.problems[0];
  ASSERT_EQ(plan.files.size(), 1u);
  EXPECT_EQ(plan.files[0].path, ".agents/skills/quorvane/SKILL.md");
  EXPECT_TRUE(plan.managed.empty());
}

TEST(AgentFiles, AFileTheBlockWouldTakePastTheReadLimitIsAProblem) {
  // Written, it could not be read again: the next run would refuse it
  // instead of finding it unchanged. It is reported and left alone.
  quortest::TempDir dir;
  dir.write("AGENTS.md", "the user's notes\n");
  // At 100 bytes below 16 MiB the file can still be read, but there is no room for the block. This
  // reaches the second size check, which has its own message.
  ASSERT_EQ(::truncate(dir.at("AGENTS.md").c_str(), (off_t{16} << 20) - 100), 0);
  quortest::TestCli t;
  t.cli.dir = dir.path();
  AgentFiles plan = agentFiles(t.cli, dir.path(), {"codex"});
  ASSERT_EQ(plan.problems.size(), 1u);
  EXPECT_EQ(plan.problems[0], "AGENTS.md: with the block it would be larger than 16 MiB; it is left as it is");
  ASSERT_EQ(plan.files.size(), 1u);
  EXPECT_EQ(plan.files[0].path, ".agents/skills/quorvane/SKILL.md");
  EXPECT_TRUE(plan.managed.empty());

  // Just under the limit with the block, it is planned as usual.
  ASSERT_EQ(::truncate(dir.at("AGENTS.md").c_str(), (off_t{16} << 20) - 20000), 0);
  // The block and its separators must fit in the 20000 bytes left free, so a block that outgrows
  // them fails here.
  plan = agentFiles(t.cli, dir.path(), {"codex"});
  EXPECT_TRUE(plan.problems.empty());
  EXPECT_EQ(plan.managed.count("AGENTS.md"), 1u);
}

TEST(AgentFiles, PlaceholdersNameTheProjectDirectories) {
  quortest::TempDir dir;
  dir.write("quor.yaml", "quor: 1\nrules:\n  dir: policy/rules\noutput:\n  dir: dist/rules\n");
  quortest::TestCli t;
  t.cli.dir = dir.path();
  AgentFiles plan = agentFiles(t.cli, dir.path(), {"claude", "cursor"});
  ASSERT_TRUE(plan.problems.empty());
  for (const FileWrite& f : plan.files) {
    EXPECT_EQ(f.content.find("{{"), std::string::npos) << f.path;
    // keepEOL must be set for exactly those files that hold a managed block in the user's text;
    // files written whole do not have it.
    EXPECT_EQ(f.keepEOL, plan.managed.count(f.path) == 1) << f.path;
  }
  ASSERT_EQ(plan.files[0].path, "AGENTS.md");
  EXPECT_NE(plan.files[0].content.find("`policy/rules/`"), std::string::npos);
  EXPECT_NE(plan.files[0].content.find("`dist/rules/`"), std::string::npos);
  // A reference into plan.files, so the plan must not be changed while it is in use.
  const FileWrite& cursor = plan.files.back();
  ASSERT_EQ(cursor.path, ".cursor/rules/quorvane.mdc");
  EXPECT_NE(cursor.content.find("\n---\n# Quorvane"), std::string::npos);  // the playbook in place of its line
  EXPECT_NE(cursor.content.find("`policy/rules/`"), std::string::npos);
}

}  // namespace
}  // namespace quor::cli
