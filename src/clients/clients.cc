/*
 * Answers every question about a client from one fixed table of rows. A caller gets a row from
 * Find or Clients and hands it back to DefaultScope, Locate or CLIArgs, none of which keeps state
 * or touches the disk. An empty path column means there is no such file, and both DefaultScope and
 * Locate decide by it.
 */
#include "clients/clients.h"

#include "host/fsutil/path.h"
#include "quorvane/base/text.h"

namespace quor::clients {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

// The columns are filled by position and are all string views, so two swapped values would still
// compile.
constexpr Client kClients[] = {
    {"claude", "Claude Code", "claude", ".mcp.json", "", "mcpServers", "json"},
    {"codex", "OpenAI Codex CLI and IDE extension", "codex", "", ".codex/config.toml", "mcp_servers", "toml"},
    {"cursor", "Cursor", "", ".cursor/mcp.json", ".cursor/mcp.json", "mcpServers", "json"},
    {"windsurf", "Windsurf", "", "", ".codeium/windsurf/mcp_config.json", "mcpServers", "json"},
    {"gemini", "Gemini CLI", "", ".gemini/settings.json", ".gemini/settings.json", "mcpServers", "json"},
    {"vscode", "VS Code (GitHub Copilot agent mode)", "", ".vscode/mcp.json", "", "servers", "json"},
};

}  // namespace

// The table has static storage, so this span and the pointers from Find stay valid for the whole
// run.
std::span<const Client> Clients() { return kClients; }

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const Client& c : kClients) names.emplace_back(c.Name);
  return names;
}

const Client* Find(std::string_view name) {
  for (const Client& c : kClients) {
    if (c.Name == name) return &c;
  }
  return nullptr;
}

// Only Project decides: cursor has both files and gives "project", while codex and windsurf give
// "user".
std::string DefaultScope(const Client& client) { return client.Project.empty() ? "user" : "project"; }

std::optional<std::vector<std::string>> CLIArgs(const Client& client, std::string_view scope, std::string_view name,
                                                std::string_view command, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  // The forms are chosen by Name, not by the CLI column, so a new row gets no command until it has
  // a branch here.
  if (client.Name == "claude") {
    argv = {"claude", "mcp", "add", "-s", std::string(scope), std::string(name), "--", std::string(command)};
  } else if (client.Name == "codex") {
    // This form has no place for a scope, so the argument is ignored.
    argv = {"codex", "mcp", "add", std::string(name), "--", std::string(command)};
  } else if (client.Name == "gemini") {
    argv = {"gemini", "mcp", "add", "-s", std::string(scope), std::string(name), std::string(command), "--"};
  } else {
    return std::nullopt;
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

StatusOr<std::string> Locate(std::string_view scope, std::string_view projectRoot, std::string_view home,
                             std::string_view codexHome, const Client& client) {
  if (scope == "project") {
    if (client.Project.empty()) {
      return Status::Plain(std::string(client.Title) + " has no project configuration; use --scope user");
    }
    return quor::host::filepath::Join(projectRoot, client.Project);
  }
  if (scope == "user") {
    if (client.User.empty()) {
      return Status::Plain(std::string(client.Title) +
                           " has no user configuration file quor can write; use --scope project");
    }
    // codexHome stands in for the home directory and its ".codex" together: "/x" gives
    // "/x/config.toml", not "/x/.codex/config.toml".
    if (client.Name == "codex" && !codexHome.empty()) return quor::host::filepath::Join(codexHome, "config.toml");
    return quor::host::filepath::Join(home, client.User);
  }
  if (scope == "local") {
    return Status::Plain("the local scope exists only through the tool's own command (" + std::string(client.CLI) +
                         " mcp add -s local)");
  }
  return Status::Plain("scope is project or user, not " + quorvane::quote(scope));
}

}  // namespace quor::clients
