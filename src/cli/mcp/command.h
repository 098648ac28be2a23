// The `mcp` command and the program's one agent protocol server: its name,
// version and instructions, the context its tools run in, whether it is
// read-only, the fifteen tools with their descriptions and input schemas,
// and the resources it offers (the embedded documents and the project's
// ruleset files). `mcp install` is handed to its own runner.
//
// The tools' context is one copy of the command's context, made when the
// server is built: its standard output is the command's standard error, so
// that nothing a tool prints can come between the protocol lines, and its
// confinement root is the project root with its links resolved, so that
// every project file a tool or a resource reads is opened beneath it and
// read only inside the project.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/context.h"
#include "mcp/server.h"

namespace quor::cli {

inline constexpr std::string_view kMcpInstructions =
    "Quorvane: business rules as YAML rulesets, checked and compiled by quor and evaluated identically in every "
    "language. Find decisions in code with analyze, derive baseline rules from API schemas with derive, write the "
    "rest following get_authoring_guide, run check until it is clean, then submit with propose_ruleset. Never edit "
    "ruleset files directly; a person accepts proposals with 'quor proposals accept <id>'. evaluate_rules is a dry "
    "run and changes nothing.";

// The runner of the mcp row: a first word "install" goes to mcp install;
// otherwise --root <dir>, --read-only and --list-tools, then the tool list
// or the server on standard input and output (0 at the end of the input,
// 1 after a read or write error, 2 for wrong use).
int mcpCommand(Cli& cli, const std::vector<std::string>& words);

// The server for the project of the context's directory. Read-only (no
// propose_ruleset) when asked, when the project file says mcp.readOnly, and
// when a project file is found but does not load (then with one warning on
// the context's standard error). The tools share documents, the cache of
// parsed project files (a new one when null).
std::unique_ptr<mcp::Server> mcpServer(const Cli& cli, bool readOnly,
                                       std::shared_ptr<DocumentCache> documents = nullptr);

// The text up to and including the first period that is followed by a
// blank, when that period is not the first character; else the whole text.
std::string firstSentence(std::string_view text);

}  // namespace quor::cli
