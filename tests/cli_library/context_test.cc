// The shared output operations of the context: fail, print, printJSON,
// printText, the usage forms and help, and command-line paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/app/commands.h"
#include "cli_test_util.h"
#include "quorvane/json/json.h"

namespace quor::cli {
namespace {

using quorvane::Object;
using quorvane::Problem;
using quorvane::Status;
using quorvane::Value;

// Each test builds its own TestCli, which captures standard output and standard error as text,
// calls context operations directly and compares their return status and exact output. Captured
// text accumulates across calls, so a test clears a stream before it expects only the next call's
// text, or lets several calls add up and compares the sum. Status 0 means the text was written, 1
// a failure reported through fail, and 2 a help request for an unknown command.
TEST(CliContextTest, PathResolvesAgainstTheDashCDirectory) {
  quortest::TestCli t;
  EXPECT_EQ(t.cli.path("a/../b/./c"), "a/../b/./c");  // without -C: as typed
  EXPECT_EQ(t.cli.workDir(), ".");
  t.cli.dir = "proj/";
  // With a directory set, the path is joined to it and then cleaned by name: "proj/" and
  // "a/../b/./c" give "proj/b/c", and "../x" cancels "proj" to leave "x".
  EXPECT_EQ(t.cli.path("a/../b/./c"), "proj/b/c");
  EXPECT_EQ(t.cli.path("../x"), "x");
  // Empty, "-" and absolute paths bypass the join and the cleaning, so "/abs/./p" keeps its dot.
  EXPECT_EQ(t.cli.path(""), "");
  EXPECT_EQ(t.cli.path("-"), "-");
  EXPECT_EQ(t.cli.path("/abs/./p"), "/abs/./p");
  EXPECT_EQ(t.cli.outPath("out.json"), "proj/out.json");
  EXPECT_EQ(t.cli.workDir(), "proj/");
}

TEST(CliContextTest, FailPrintsLoadProblemsFromAnywhereInTheChain) {
  quortest::TestCli t;
  Status load = Status::Load(
      {Problem{"SCHEMA_INVALID", "bad /a", "r1"}, Problem{"EXTENDS_NOT_FOUND", "x: parent y not found", ""}});
  // The load problems sit two wraps deep. Once found, they replace the whole message: one "code:
  // message" line each, without the wrap texts or the third field "r1".
  EXPECT_EQ(t.cli.fail(Status::Wrap("rules/a.yaml", Status::Wrap("loading", load))), 1);
  EXPECT_EQ(t.err->str(), "SCHEMA_INVALID: bad /a\nEXTENDS_NOT_FOUND: x: parent y not found\n");
  t.err->clear();
  // An empty problem list prints nothing but still fails, so the status alone carries the failure.
  EXPECT_EQ(t.cli.fail(Status::Load(std::vector<Problem>{})), 1);
  EXPECT_EQ(t.err->str(), "");
  EXPECT_EQ(t.cli.fail(Status::Wrap("the request", Status::Plain("unexpected EOF"))), 1);
  EXPECT_EQ(t.err->str(), "quor: the request: unexpected EOF\n");
  EXPECT_EQ(t.out->str(), "");
}

TEST(CliContextTest, PrintKeepsObjectOrderAndSortsMaps) {
  quortest::TestCli t;
  Object o = Object::New();
  // The text "1.0" comes out as 1, because the number is printed by value and not as it was
  // spelled.
  o.Set("z", Value::NumberText("1.0"));
  o.Set("a", Value::String("<&>"));
  EXPECT_EQ(t.cli.print(o), 0);
  EXPECT_EQ(t.cli.print({{"version", Value::String("v")}, {"bundleFormat", Value::String("1.0.0")}}), 0);
  EXPECT_EQ(t.out->str(),
            "{\n  \"z\": 1,\n  \"a\": \"<&>\"\n}\n{\n  \"bundleFormat\": \"1.0.0\",\n  \"version\": \"v\"\n}\n");
  // A number the value model cannot hold goes to fail.
  t.out->clear();
  // Standard output stays empty, so the value must be encoded in full before anything is written.
  EXPECT_EQ(t.cli.print(Value::NumberText("1e999")), 1);
  EXPECT_EQ(t.out->str(), "");
  EXPECT_EQ(t.err->str(), "quor: quorvane: the number 1e999 is outside the range of a double\n");
}

TEST(CliContextTest, PrintJSONWritesHtmlCharactersAsTheyAre) {
  quortest::TestCli t;
  Object o = Object::New();
  o.Set("file", Value::String("a<b>&c.yaml"));
  o.Set("ok", Value::Bool(false));
  EXPECT_EQ(t.cli.printJSON(o), 0);
  EXPECT_EQ(t.out->str(), "{\n  \"file\": \"a<b>&c.yaml\",\n  \"ok\": false\n}\n");
}

TEST(CliContextTest, AFailingWriteOnStandardOutputIsStatusOne) {
  quortest::TestCli t;
  // Only the output is replaced; standard error still captures, and is left uncleared so that the
  // four calls add one line each.
  t.cli.out = std::make_shared<quortest::BrokenOut>();
  EXPECT_EQ(t.cli.print(Value::Bool(true)), 1);
  EXPECT_EQ(t.cli.printJSON(Value::Bool(true)), 1);
  EXPECT_EQ(t.cli.helpCommand({}), 1);
  EXPECT_EQ(t.cli.printText("text\n"), 1);
  EXPECT_EQ(t.err->str(),
            "quor: write /dev/stdout: broken pipe\n"
            "quor: write /dev/stdout: broken pipe\n"
            "quor: write /dev/stdout: broken pipe\n"
            "quor: write /dev/stdout: broken pipe\n");

  quortest::TestCli ok;
  EXPECT_EQ(ok.cli.printText("as it is, no line feed added"), 0);
  EXPECT_EQ(ok.out->str(), "as it is, no line feed added");
}

TEST(CliContextTest, UsageLinesAndHelp) {
  quortest::TestCli t;
  t.cli.program = "quorvane";
  t.cli.usage("compile");
  EXPECT_EQ(t.err->str(), "usage: quorvane compile <file> [-o out.bundle.json] | --all [-o dir]\n");
  t.err->clear();
  t.cli.usage("init");  // a two-line synopsis keeps its break and indentation
  EXPECT_EQ(t.err->str(),
            "usage: quorvane init [dir] [--name <name>] [--id-prefix <prefix>] [--lang ts,python,java,go,other] "
            "[--from <path>]\n          [--agent claude,codex,cursor,copilot,gemini|all] [--mcp <client>|all] "
            "[--ci github|none] [--force] [--dry-run]\n");
  t.err->clear();
  // An unknown command name falls back to the full usage text.
  t.cli.usage("nope");
  EXPECT_EQ(t.err->str(), t.cli.usageText());

  EXPECT_EQ(t.cli.helpCommand({"version", "ignored"}), 0);
  EXPECT_EQ(t.out->str(), "usage: quorvane version [--json]\n\nprint the version\n");
  t.out->clear();
  EXPECT_EQ(t.cli.helpCommand({"proposals"}), 0);
  EXPECT_NE(t.out->str().find("through 'quorvane mcp') or\n'quorvane derive --propose' suggested."), std::string::npos);
  // The program name is filled in throughout the help text, so no placeholder may survive.
  EXPECT_EQ(t.out->str().find("{program}"), std::string::npos);
  // Synopses and summaries are printed as they stand.
  EXPECT_NE(t.out->str().find("`derive --propose` proposed"), std::string::npos);
  t.err->clear();
  // The word is looked up as a command name, not taken as an option.
  EXPECT_EQ(t.cli.helpCommand({"--help"}), 2);
  EXPECT_EQ(t.err->str(), "quorvane help: unknown command \"--help\"\n");
}

TEST(CliContextTest, UsageTextSummariesStartInColumnFifteen) {
  quortest::TestCli t;
  const std::string text = t.cli.usageText();
  const std::string head = "usage: quor [-C <dir>] [--config <quor.yaml>] [--no-color] <command> [arguments]\n\n";
  // Searching backwards from position 0 can match only at the start. The assertion stops the test
  // here because the offsets below count from the end of this head.
  ASSERT_EQ(text.rfind(head, 0), 0u);
  // One row for each row of the command table, in its order and with nothing
  // between them: two blanks, the word padded to 11, a blank, the summary.
  std::string rows;
  for (const Command& c : commands()) {
    EXPECT_LE(c.name.size(), 11u) << c.name << ": a word this long pushes its summary out of the column";
    std::string word(c.name);
    // Taking the larger size pads short words without cutting a long one, which resize to 11 would
    // do.
    word.resize(std::max<size_t>(word.size(), 11), ' ');
    rows += "  " + word + " " + std::string(c.summary) + "\n";
  }
  EXPECT_EQ(text.substr(head.size(), rows.size()), rows);
  // The footer's leading line feed must come right after the last row, which proves that no
  // further row follows the table.
  EXPECT_EQ(text.find("\nRun 'quor help <command>' for its options. Documentation: https://", head.size()),
            head.size() + rows.size());
}

}  // namespace
}  // namespace quor::cli
