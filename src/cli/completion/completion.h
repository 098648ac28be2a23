// `completion`: a shell completion script for bash, zsh, fish or
// PowerShell. It completes the command word from the command table and,
// after a command word, that command's options and subcommand words,
// including the AI client names and the agent tool names.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quor::cli {

class Cli;

// The runner: exactly one word, "bash", "zsh", "fish" or "powershell",
// else the usage line and 2.
int completionCommand(Cli& cli, const std::vector<std::string>& words);

// The script for a shell (one of the four names) and a program name.
std::string completionScript(std::string_view shell, std::string_view program);

}  // namespace quor::cli
