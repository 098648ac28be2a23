// Main: the global options, the dispatch of the command word and the exit
// status, for the process entry and for tests that run the program in
// process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/app/streams.h"

namespace quor::cli {

// Reads the global options from the front of args (-C, --config, --no-color,
// -h/--help, --version/-V), looks the command word up in the table and
// returns its runner's status. Statuses: 0 success and every help output,
// 1 failure, 2 wrong use, 3 an unusable project file (where a command says
// so). An exception escaping a runner (an internal fault) gives
// "<program>: internal error: <what>" and status 1.
int Main(const std::string& program, const std::vector<std::string>& args, std::shared_ptr<InStream> in,
         std::shared_ptr<OutStream> out, std::shared_ptr<OutStream> err);

}  // namespace quor::cli
