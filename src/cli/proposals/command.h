// The `proposals` command: list, show, accept and reject what agents and
// derivations proposed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "proposals/store.h"

namespace quor::cli {

class Cli;

// The runner of `proposals`. Statuses: 0 success; 1 a failed list, show,
// accept or reject; 2 no words, an unknown sub-command, wrong positional
// words or an option error; 3 a store that cannot be opened (checked before
// the sub-command).
int proposalsCommand(Cli& cli, const std::vector<std::string>& words);

// `proposals show <id>`: the proposal and its files as text (with diff,
// each replaced file as a line diff against the project's current file),
// or with json one object {files, proposal}.
int showProposal(const Cli& cli, const proposals::Store& store, std::string_view id, bool diff, bool json);

}  // namespace quor::cli
