// `mcp install`: registers the program's agent server with AI coding tools.
//
// For each chosen tool it runs the tool's own registration command (claude
// and codex, when found on the search path and neither --print nor --file
// is given) or merges the server entry into the tool's configuration file;
// with --print it only shows what it would add. One line per tool goes to
// standard output, errors to standard error.
//
// The own command is planned against the file it changes, with the same
// plan as the file route: an entry equal in meaning is "unchanged" and a
// differing one "kept" without --force, and the tool is not run for either
// (codex's add would replace the entry without a word). codex has no file
// but its user file, so any other scope is refused before its command
// runs; claude's user and local scopes live in claude's own files, and its
// command, which refuses a name it already has, serves them.
//
// The registered launch command names the package at this program's own
// version ("npx -y @quorvane/cli@<version> mcp"), or, with --command binary,
// the running executable itself: a registration never drifts to whatever
// release is latest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/app/context.h"
#include "clients/clients.h"
#include "quorvane/base/status.h"

namespace quor::cli {

// The runner for the words that follow "install" (the mcp command and
// init --mcp call it). Options: --scope, --command npx|binary, --name,
// --print, --file, --force; positional words name clients
// (comma-separated lists, "all"). Status: 0 when every client was handled,
// 1 when one failed (the others are still handled) or when the project
// root or the executable's path cannot be found, 2 for wrong use (nothing
// is touched then).
int mcpInstall(Cli& cli, const std::vector<std::string>& words);

// Registers the server through the tool's own command line argv, run in
// root. True when the tool registered it or already has a server of that
// name (kept without force; with force removed and added again); false
// when the command failed and the caller is to write the configuration
// file instead (the failure is reported on standard error). A failing
// write to standard output is stored in outError when given.
bool runClientCLI(Cli& cli, const std::vector<std::string>& argv, std::string_view name, std::string_view scope,
                  bool force, const clients::Client& client, const std::string& root,
                  quorvane::Status* outError = nullptr);

}  // namespace quor::cli
