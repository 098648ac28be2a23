// The command table: one row per command word, in the order of the usage
// text, the completion word lists and the help lookup. Dispatch, usage and
// help all read it; a runner plugs in by filling the `run` of its row.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor::cli {

class Cli;

// A runner: the context and the words after the command word in, the exit
// status out.
using Runner = int (*)(Cli& cli, const std::vector<std::string>& words);

struct Command {
  std::string_view name;      // the command word (matched exactly)
  std::string_view synopsis;  // the argument summary of usage lines (may span two lines)
  std::string_view summary;   // one line
  std::string_view help;      // longer text or empty; "{program}" stands for the program name
  Runner run;                 // every row has one
};

std::span<const Command> commands();

// The row of a command word, or null.
const Command* findCommand(std::string_view name);

}  // namespace quor::cli
