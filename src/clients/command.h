// Running an AI tool's own command line: the program looked up on the
// executable search path and started directly with its argument vector (no
// shell, so every word reaches it as it is), its standard output and
// standard error collected together.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/status.h"

namespace quor::clients {

// The program's path: a name holding "/" is taken as it is when it names an
// executable file; any other name is looked for in each absolute directory
// of PATH (relative entries, the empty one included, are skipped, so a
// program in the working directory is never picked up by accident). Empty
// when nothing is found.
std::string LookPath(std::string_view file);

struct RunResult {
  // ok, or "exit status <n>", "signal: <name>", "exec: %q: executable file
  // not found in $PATH", "fork/exec <path>: <reason>".
  quorvane::Status error;
  std::string output;  // standard output and standard error as one text
};

// Runs argv[0] (found with LookPath) with the other words as its arguments
// in dir (the current directory when empty), standard input /dev/null, and
// waits for it to end.
RunResult Run(const std::vector<std::string>& argv, const std::string& dir);

}  // namespace quor::clients
