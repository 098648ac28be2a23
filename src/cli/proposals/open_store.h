// The proposals store of the current project, as every command and agent
// tool that reads or writes proposals opens it.
#pragma once

#include <string>

#include "proposals/store.h"
#include "quorvane/base/status.h"

namespace quor::cli {

class Cli;

// With a project file: its proposals directory, its root and its rules
// directory (absolute). Without one (errNoConfig): the absolute -C or
// working directory as the root, with ".quor/proposals" and "rules" below
// it. Any other error of the project file is returned. Nothing is created
// or checked on disk. Under a confinement root (the agent server) the store
// is confined: it must resolve below the project root.
quorvane::StatusOr<proposals::Store> store(const Cli& cli);

}  // namespace quor::cli
