// The client table: the names of the AI clients and where each keeps its
// configuration file in each scope.
#include <gtest/gtest.h>

#include <stdexcept>

#include "clients/clients.h"

namespace quor {
namespace {

// Looks each client up in the table by name and asks Locate for its configuration file under the
// fixed project root /work/p and a given home directory. The path or the error text comes back as
// one string, so a single equality check covers both a location and a refusal. A name that the
// table does not hold throws, which fails the test, as there is no entry to return a reference to.
const clients::Client& client(std::string_view name) {
  for (const clients::Client& c : clients::Clients()) {
    if (c.Name == name) return c;
  }
  throw std::runtime_error("no client");
}

std::string locate(std::string_view scope, std::string_view name, std::string_view home = "/home/a",
                   std::string_view codexHome = "") {
  auto p = clients::Locate(scope, "/work/p", home, codexHome, client(name));
  return p.ok() ? *p : "error: " + p.status().text();
}

TEST(CliClientsTest, NamesAndConfigurationFiles) {
  // Comparing whole vectors fixes the order of the names as well as their spelling.
  EXPECT_EQ(clients::Names(), (std::vector<std::string>{"claude", "codex", "cursor", "windsurf", "gemini", "vscode"}));
  EXPECT_EQ(locate("project", "claude"), "/work/p/.mcp.json");
  EXPECT_EQ(locate("project", "vscode"), "/work/p/.vscode/mcp.json");
  // A trailing slash on the home directory must not double the separator in the path.
  EXPECT_EQ(locate("user", "cursor", "/home/a/"), "/home/a/.cursor/mcp.json");
  EXPECT_EQ(locate("user", "windsurf"), "/home/a/.codeium/windsurf/mcp_config.json");
  EXPECT_EQ(locate("user", "codex"), "/home/a/.codex/config.toml");
  EXPECT_EQ(locate("user", "codex", "/home/a", "/opt/codex/"), "/opt/codex/config.toml");
  EXPECT_EQ(locate("user", "cursor", "/home/a", "/opt/codex"), "/home/a/.cursor/mcp.json");  // codex only
  EXPECT_EQ(locate("project", "windsurf"), "error: Windsurf has no project configuration; use --scope user");
  EXPECT_EQ(locate("user", "vscode"),
            "error: VS Code (GitHub Copilot agent mode) has no user configuration file quor can write; use --scope "
            "project");
  EXPECT_EQ(locate("user", "claude"),
            "error: Claude Code has no user configuration file quor can write; use --scope project");
  EXPECT_EQ(locate("local", "claude"),
            "error: the local scope exists only through the tool's own command (claude mcp add -s local)");
  // Scope words match by exact case, and the refused word is quoted back.
  EXPECT_EQ(locate("Project", "claude"), "error: scope is project or user, not \"Project\"");
}

}  // namespace
}  // namespace quor
