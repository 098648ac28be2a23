// `agent install`: the instruction files from which AI coding tools learn how
// to work with the project's business rules. AGENTS.md (always) and the
// tools' shared instruction files get a managed block (managed_block.h);
// sub-agent, skill and editor-rule files come whole from the embedded
// templates and are written only when missing, or replaced with --force.
// Every file goes through the confined writer below the project root.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cli/core/planned_files.h"

namespace quor::cli {

class Cli;

// The runner of `agent` in the command table: "install" and its options
// --for <tools>|all, --print, --force, --dry-run.
int agentCommand(Cli& cli, const std::vector<std::string>& words);

struct AgentFiles {
  std::vector<FileWrite> files;       // managed files first, then template files
  std::set<std::string> managed;      // the paths that hold a managed block
  std::vector<std::string> problems;  // "<path>: <why the file cannot be read or its block placed>"
};

// The planned files for the selected tools (names of agentTools, in the
// order to write them) below the project root.
AgentFiles agentFiles(const Cli& cli, const std::string& root, const std::vector<std::string>& tools);

}  // namespace quor::cli
