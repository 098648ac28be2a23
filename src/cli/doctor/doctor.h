// `doctor`: one pass over the set-up, one row per check: the installed
// program, the executable search path, the latest release, the project
// file, the project's rulesets, the ignore rule of .quor, waiting
// proposals, the MCP registrations of AI tools and the agent instructions.
// It changes nothing; every failing probe becomes a row.
#pragma once

#include <string>
#include <vector>

namespace quor::cli {

class Cli;

// One row.
struct Diagnosis {
  std::string check;   // what was checked
  std::string status;  // "ok", "warn" or "fail"
  std::string detail;  // what was found
  std::string fix;     // what to do about it; empty: nothing
};

// The rows, in the order they are made. The latest-version row is made
// only when QUOR_NO_NETWORK is empty or unset.
std::vector<Diagnosis> diagnose(Cli& cli);

// The runner: --json is the only option; a positional word or an option
// error gives the usage line and 2. Status 1 when a row failed, else 0.
int doctorCommand(Cli& cli, const std::vector<std::string>& words);

// The first executable file named `name` on PATH (empty elements meaning
// "."); empty when there is none or when the one found is not an absolute
// path (a program found through a relative PATH element is not trusted).
std::string lookPath(const std::string& name);

}  // namespace quor::cli
