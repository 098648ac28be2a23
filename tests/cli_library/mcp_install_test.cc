// `mcp install`: wrong use, the per-client lines and files, --print, and the
// own commands of claude and codex (fake programs on PATH that record their
// arguments; real tools never run).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cli/core/words.h"
#include "cli/mcp/install.h"
#include "cli_test_util.h"
#include "temp_dir.h"

namespace quor::cli {
namespace {

using Words = std::vector<std::string>;

const std::string kUsage =
    "usage: quor mcp install <claude|codex|cursor|windsurf|gemini|vscode|all>... [--scope project|user] [--print] "
    "[--file] [--command npx|binary] [--force]\n";
const std::string kArgv = "npx -y @quorvane/cli@1.0.0-alpha.5 mcp";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A project at p/, a home directory at home/, and bin/ as the whole search
// path (empty unless a test puts a fake tool there).
struct McpInstallTest : ::testing::Test {
  quortest::TempDir t;
  quortest::TestCli tc;
  quortest::ScopedEnv home{"HOME", t.at("home")};
  quortest::ScopedEnv path{"PATH", t.at("bin")};
  quortest::ScopedEnv codexHome{"CODEX_HOME", std::nullopt};
  quortest::ScopedEnv config{"QUOR_CONFIG", std::nullopt};

  McpInstallTest() {
    t.mkdir("p");
    t.mkdir("home");
    t.mkdir("bin");
  }

  std::string p(const std::string& rel) const { return t.at("p/" + rel); }

  int run(const Words& words) {
    tc.out = std::make_shared<StringOut>();
    tc.err = std::make_shared<StringOut>();
    tc.cli.out = tc.out;
    tc.cli.err = tc.err;
    tc.cli.dir = t.at("p");
    return mcpInstall(tc.cli, words);
  }
  std::string out() const { return tc.out->str(); }
  std::string err() const { return tc.err->str(); }

  // A fake tool: logs each call's arguments (blank-separated) and working
  // directory; "add" answers "already exists" while the file "registered"
  // exists, "remove" deletes that file; with fail set every add fails.
  void fakeTool(const std::string& name, bool registered, bool fail = false) {
    const std::string log = t.at("log");
    const std::string flag = t.at("registered");
    t.write("bin/" + name,
            "#!/bin/sh\n"
            "echo \"$*\" >> '" +
                log +
                "'\n"
                "pwd >> '" +
                log +
                "'\n"
                "if [ \"$2\" = remove ]; then /bin/rm -f '" +
                flag + "'; exit 0; fi\n" + (fail ? "echo '  boom  ' >&2; exit 1\n" : "") + "if [ -e '" + flag +
                "' ]; then echo 'MCP server quorvane Already Exists in project config' >&2; exit 1; fi\n"
                "echo added\n");
    ::chmod(t.at("bin/" + name).c_str(), 0755);
    if (registered) t.write("registered", "");
  }
};

TEST_F(McpInstallTest, WrongUseChangesNothing) {
  struct Case {
    Words words;
    std::string err;
  };
  const Case cases[] = {
      {{}, kUsage},
      {{"claude", "--scope"}, "quor mcp install: --scope needs a value\n" + kUsage},
      {{"claude,foo"},
       "quor mcp install: unknown client \"foo\" (claude, codex, cursor, windsurf, gemini, vscode, all)\n"},
      {{"vscode", "Foo"},
       "quor mcp install: unknown client \"foo\" (claude, codex, cursor, windsurf, gemini, vscode, all)\n"},
      {{"claude", "--command", "docker"}, "quor mcp install: --command is npx or binary\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.words), 2) << testing::PrintToString(c.words);
    EXPECT_EQ(err(), c.err);
    EXPECT_EQ(out(), "");
  }
  EXPECT_FALSE(exists(p(".mcp.json")));
  EXPECT_FALSE(exists(p(".vscode")));
}

TEST_F(McpInstallTest, AddedThenUnchanged) {
  EXPECT_EQ(run({"vscode"}), 0);
  EXPECT_EQ(out(), "vscode    added      " + p(".vscode/mcp.json") + "\n");
  EXPECT_EQ(err(), "");
  const std::string written = slurp(p(".vscode/mcp.json"));
  EXPECT_EQ(written,
            "{\n  \"servers\": {\n    \"quorvane\": {\n      \"type\": \"stdio\",\n      \"command\": \"npx\",\n"
            "      \"args\": [\n        \"-y\",\n        \"@quorvane/cli@1.0.0-alpha.5\",\n        \"mcp\"\n      ]\n"
            "    }\n  }\n}\n");
  EXPECT_EQ(run({"vscode"}), 0);
  EXPECT_EQ(out(), "vscode    unchanged  " + p(".vscode/mcp.json") + "\n");
  EXPECT_EQ(slurp(p(".vscode/mcp.json")), written);
}

TEST_F(McpInstallTest, DifferentEntryKeptUnlessForced) {
  const std::string before = R"({"mcpServers": {"quorvane": {"command": "old"}}})";
  t.write("p/.cursor/mcp.json", before);
  EXPECT_EQ(run({"cursor"}), 0);
  EXPECT_EQ(out(), "cursor    kept       " + p(".cursor/mcp.json") +
                       " has a different \"quorvane\" entry; --force replaces it\n");
  EXPECT_EQ(slurp(p(".cursor/mcp.json")), before);

  EXPECT_EQ(run({"cursor", "--force"}), 0);
  EXPECT_EQ(out(), "cursor    replaced   " + p(".cursor/mcp.json") + "\n");
  EXPECT_NE(slurp(p(".cursor/mcp.json")).find("@quorvane/cli@1.0.0-alpha.5"), std::string::npos);
}

TEST_F(McpInstallTest, AllInTableOrderWithoutTheTools) {
  quortest::ScopedEnv codex("CODEX_HOME", t.at("codex-home"));
  EXPECT_EQ(run({"all", "--name="}), 0);
  EXPECT_EQ(err(), "");
  EXPECT_EQ(out(), "claude    added      " + p(".mcp.json") + "\n" + "codex     added      " +
                       t.at("codex-home/config.toml") + "\n" + "cursor    added      " + p(".cursor/mcp.json") + "\n" +
                       "windsurf  added      " + t.at("home/.codeium/windsurf/mcp_config.json") + "\n" +
                       "gemini    added      " + p(".gemini/settings.json") + "\n" + "vscode    added      " +
                       p(".vscode/mcp.json") + "\n");
  EXPECT_EQ(slurp(t.at("codex-home/config.toml")),
            "[mcp_servers.quorvane]\ncommand = \"npx\"\nargs = [\"-y\", \"@quorvane/cli@1.0.0-alpha.5\", \"mcp\"]\n");
  // A client named twice is handled twice.
  EXPECT_EQ(run({"claude", "claude,CLAUDE"}), 0);
  EXPECT_EQ(out(), "claude    unchanged  " + p(".mcp.json") + "\n" + "claude    unchanged  " + p(".mcp.json") + "\n");
}

TEST_F(McpInstallTest, ClientFailuresDoNotStopTheOthers) {
  EXPECT_EQ(run({"windsurf,vscode", "--scope", "project"}), 1);
  EXPECT_EQ(err(), "windsurf: Windsurf has no project configuration; use --scope user\n");
  EXPECT_EQ(out(), "vscode    added      " + p(".vscode/mcp.json") + "\n");

  // A file that does not parse is reported and left alone.
  t.write("p/.gemini/settings.json", "{,}");
  EXPECT_EQ(run({"gemini"}), 1);
  EXPECT_EQ(err().rfind("gemini: " + p(".gemini/settings.json") + ": not plain JSON (", 0), 0u) << err();
  EXPECT_EQ(slurp(p(".gemini/settings.json")), "{,}");

  // Without a home directory no user file is written anywhere.
  quortest::ScopedEnv noHome("HOME", std::nullopt);
  EXPECT_EQ(run({"cursor", "--scope", "user"}), 1);
  EXPECT_EQ(err(), "cursor: $HOME is not defined\n");
  EXPECT_FALSE(exists(p(".cursor")));
}

TEST_F(McpInstallTest, ProjectFilesStayInTheProject) {
  // A link out of the project is not followed for a write; one inside is.
  t.mkdir("outside");
  t.link(t.at("outside"), "p/.cursor");
  t.mkdir("p/shared");
  t.link("shared", "p/.vscode");
  EXPECT_EQ(run({"cursor,vscode"}), 1);
  EXPECT_EQ(err(), "cursor: \".cursor/mcp.json\" resolves outside the project directory\n");
  EXPECT_EQ(out(), "vscode    added      " + p(".vscode/mcp.json") + "\n");
  EXPECT_FALSE(exists(t.at("outside/mcp.json")));
  EXPECT_TRUE(exists(p("shared/mcp.json")));
}

TEST_F(McpInstallTest, PrintShowsAndWritesNothing) {
  fakeTool("claude", false);
  EXPECT_EQ(run({"claude,codex", "--print"}), 0);
  EXPECT_EQ(err(), "");
  EXPECT_EQ(out(),
            "# Claude Code (project scope): add to " + p(".mcp.json") +
                "\n{\n  \"mcpServers\": {\n    \"quorvane\": {\n      \"command\": \"npx\",\n      \"args\": [\n"
                "        \"-y\",\n        \"@quorvane/cli@1.0.0-alpha.5\",\n        \"mcp\"\n      ]\n    }\n  }\n}\n"
                "# or run:\nclaude mcp add -s project quorvane -- " +
                kArgv +
                "\n\n"
                "# OpenAI Codex CLI and IDE extension (user scope): add to " +
                t.at("home/.codex/config.toml") +
                "\n[mcp_servers.quorvane]\ncommand = \"npx\"\nargs = [\"-y\", \"@quorvane/cli@1.0.0-alpha.5\", "
                "\"mcp\"]\n# or run:\ncodex mcp add quorvane -- " +
                kArgv + "\n\n");
  EXPECT_FALSE(exists(t.at("log")));
  EXPECT_FALSE(exists(p(".mcp.json")));

  // No file for the scope: a tool with a command line still shows it; one
  // without fails as without --print.
  EXPECT_EQ(run({"claude", "--print", "--scope", "user", "--name", "q s"}), 0);
  EXPECT_EQ(out(), "# or run:\nclaude mcp add -s user 'q s' -- " + kArgv + "\n\n");
  EXPECT_EQ(run({"windsurf", "--print", "--scope", "project"}), 1);
  EXPECT_EQ(err(), "windsurf: Windsurf has no project configuration; use --scope user\n");
  EXPECT_EQ(out(), "");
}

TEST_F(McpInstallTest, BinaryCommandIsThisExecutable) {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  const std::string exe(buf, static_cast<size_t>(n));
  EXPECT_EQ(run({"codex", "--print", "--command", "binary", "--scope", "local"}), 0);
  EXPECT_EQ(out(), "# or run:\ncodex mcp add quorvane -- " + shellJoin({exe}) + " mcp\n\n");
}

TEST_F(McpInstallTest, OwnCommandAdds) {
  fakeTool("claude", false);
  EXPECT_EQ(run({"claude"}), 0);
  EXPECT_EQ(err(), "");
  EXPECT_EQ(out(), "claude    added      with 'claude mcp add -s project quorvane -- " + kArgv + "'\n");
  EXPECT_EQ(slurp(t.at("log")), "mcp add -s project quorvane -- " + kArgv + "\n" + t.at("p") + "\n");
  EXPECT_FALSE(exists(p(".mcp.json")));

  // --scope reaches the command as it is.
  EXPECT_EQ(run({"claude", "--scope", "local"}), 0);
  EXPECT_EQ(out(), "claude    added      with 'claude mcp add -s local quorvane -- " + kArgv + "'\n");
}

TEST_F(McpInstallTest, OwnCommandAlreadyRegistered) {
  fakeTool("codex", true);
  EXPECT_EQ(run({"codex"}), 0);
  EXPECT_EQ(out(),
            "codex     kept       OpenAI Codex CLI and IDE extension already has a \"quorvane\" server; "
            "--force replaces it\n");
  EXPECT_EQ(slurp(t.at("log")), "mcp add quorvane -- " + kArgv + "\n" + t.at("p") + "\n");

  // --force: removed, then added again.
  ::unlink(t.at("log").c_str());
  EXPECT_EQ(run({"codex", "--force"}), 0);
  EXPECT_EQ(err(), "");
  EXPECT_EQ(out(), "codex     added      with 'codex mcp add quorvane -- " + kArgv + "'\n");
  EXPECT_EQ(slurp(t.at("log")), "mcp add quorvane -- " + kArgv + "\n" + t.at("p") + "\n" + "mcp remove quorvane\n" +
                                    t.at("p") + "\n" + "mcp add quorvane -- " + kArgv + "\n" + t.at("p") + "\n");
  EXPECT_FALSE(exists(t.at("home/.codex/config.toml")));
}

TEST_F(McpInstallTest, OwnCommandFailsOrIsBypassed) {
  fakeTool("claude", false, true);
  EXPECT_EQ(run({"claude"}), 0);
  EXPECT_EQ(err(), "claude    'claude mcp add -s project quorvane -- " + kArgv +
                       "' failed (exit status 1): boom; writing the file instead\n");
  EXPECT_EQ(out(), "claude    added      " + p(".mcp.json") + "\n");

  // --file never runs the tool.
  ::unlink(t.at("log").c_str());
  ::unlink(p(".mcp.json").c_str());
  EXPECT_EQ(run({"claude", "--file"}), 0);
  EXPECT_EQ(out(), "claude    added      " + p(".mcp.json") + "\n");
  EXPECT_FALSE(exists(t.at("log")));
}

// The own command is planned against the tool's file first: an entry equal
// in meaning (as claude writes it) is unchanged and a differing one kept,
// neither running the tool; --force runs it. Where quor knows no file for
// the scope, claude's command still serves it; codex, which has only its
// user file, is refused for any other scope without being run.
TEST_F(McpInstallTest, OwnCommandPlansAgainstTheFileFirst) {
  fakeTool("claude", false);
  t.write("p/.mcp.json",
          "{\"mcpServers\": {\"quorvane\": {\"type\": \"stdio\", \"command\": \"npx\", \"args\": "
          "[\"-y\", \"@quorvane/cli@1.0.0-alpha.5\", \"mcp\"], \"env\": {}}}}");
  EXPECT_EQ(run({"claude"}), 0);
  EXPECT_EQ(out(), "claude    unchanged  " + p(".mcp.json") + "\n");
  t.write("p/.mcp.json", "{\"mcpServers\": {\"quorvane\": {\"command\": \"quor\", \"args\": [\"mcp\"]}}}");
  EXPECT_EQ(run({"claude"}), 0);
  EXPECT_EQ(out(),
            "claude    kept       " + p(".mcp.json") + " has a different \"quorvane\" entry; --force replaces it\n");
  EXPECT_FALSE(exists(t.at("log")));
  EXPECT_EQ(run({"claude", "--force"}), 0);
  EXPECT_EQ(out(), "claude    added      with 'claude mcp add -s project quorvane -- " + kArgv + "'\n");
  EXPECT_EQ(run({"claude", "--scope", "user"}), 0);
  EXPECT_EQ(out(), "claude    added      with 'claude mcp add -s user quorvane -- " + kArgv + "'\n");

  ::unlink(t.at("log").c_str());
  fakeTool("codex", false);
  EXPECT_EQ(run({"codex", "--scope", "project"}), 1);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(err(), "codex: OpenAI Codex CLI and IDE extension has no project configuration; use --scope user\n");
  EXPECT_FALSE(exists(t.at("log")));
}

TEST_F(McpInstallTest, BrokenStandardOutput) {
  tc.cli.dir = t.at("p");
  tc.cli.out = std::make_shared<quortest::BrokenOut>();
  EXPECT_EQ(mcpInstall(tc.cli, {"vscode,cursor"}), 1);
  EXPECT_EQ(tc.err->str(), "quor: write /dev/stdout: broken pipe\n");
}

TEST(McpShellJoinTest, QuotesOnlyWhatAShellWouldRead) {
  EXPECT_EQ(shellJoin({"claude", "mcp", "add", "-s", "project", "quorvane", "--", "cmd", "/c", "npx", "-y",
                       "@quorvane/cli", "mcp"}),
            "claude mcp add -s project quorvane -- cmd /c npx -y @quorvane/cli mcp");
  EXPECT_EQ(shellJoin({"it's", "", "a b", "$x", "~", "a=b,c:d"}), "'it'\\''s' '' 'a b' '$x' '~' a=b,c:d");
  // A comment and a history expansion would cut or change the word.
  EXPECT_EQ(shellJoin({"cd", "#proj", "a!b", "a#b"}), "cd '#proj' 'a!b' 'a#b'");
  // A line feed would end the command: the word is quoted.
  EXPECT_EQ(shellJoin({"claude", "a\nrm -rf x"}), "claude 'a\nrm -rf x'");
}

}  // namespace
}  // namespace quor::cli
