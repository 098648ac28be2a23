// The AI coding tools with which the agent server can be registered, where
// each keeps its configuration for a scope, and the argument vector of the
// tools' own registration commands.
//
// The table is fixed; its order is the order of every listing (completion,
// doctor, `mcp install all`). Merging a server entry into a configuration
// file is in merge.h (JSON) and toml_merge.h (TOML), planning and writing
// the change in target.h.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/status.h"

namespace quor::clients {

struct Client {
  std::string_view Name;     // the name on the command line
  std::string_view Title;    // the tool's name for people
  std::string_view CLI;      // the tool's own program; empty when quor never runs it
  std::string_view Project;  // configuration file below the project root ("/"); empty: none
  std::string_view User;     // configuration file below the home directory ("/"); empty: none quor writes
  std::string_view Key;      // the member (JSON) or table (TOML) that holds the servers
  std::string_view Format;   // "json" or "toml"; anything but "toml" is JSON
};

// claude, codex, cursor, windsurf, gemini, vscode.
std::span<const Client> Clients();

// The names of Clients in table order.
std::vector<std::string> Names();

// The row whose Name is exactly name (letter case counts), or null.
const Client* Find(std::string_view name);

// "project" when the client has a project configuration file, else "user".
std::string DefaultScope(const Client& client);

// The argument vector of the tool's own registration command, or none:
// - claude: claude mcp add -s <scope> <name> -- <command> <args...>
// - codex:  codex mcp add <name> -- <command> <args...>
// - gemini: gemini mcp add -s <scope> <name> <command> -- <args...>
// Every value is one word of the vector, whatever it holds.
std::optional<std::vector<std::string>> CLIArgs(const Client& client, std::string_view scope, std::string_view name,
                                                std::string_view command, const std::vector<std::string>& args);

// The configuration file of a client for a scope:
// - "project": the project root joined with Project, else "<Title> has no
//   project configuration; use --scope user";
// - "user": for codex with a non-empty codexHome (the value of CODEX_HOME)
//   that directory's "config.toml", else the home directory joined with
//   User; "<Title> has no user configuration file quor can write; use
//   --scope project" when User is empty;
// - "local": "the local scope exists only through the tool's own command
//   (<CLI> mcp add -s local)";
// - anything else: "scope is project or user, not %q".
// Joining skips empty elements and cleans the result lexically.
quorvane::StatusOr<std::string> Locate(std::string_view scope, std::string_view projectRoot, std::string_view home,
                                       std::string_view codexHome, const Client& client);

}  // namespace quor::clients
