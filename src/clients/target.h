// The planned change of one AI tool's configuration file, and writing it.
//
// Guarantees: a file that cannot be parsed is never overwritten (Plan
// fails); a configuration file that exists and is not a regular file (a
// directory, FIFO, device, or a link that leads nowhere) is refused, never
// read or replaced; the file is replaced through a temporary ".quor-*.tmp"
// file in its own directory, synced and renamed over it, so it is never
// left half-written; an existing file keeps its permission bits and its
// carriage-return line ends; a symbolic link stays a link and its target is
// rewritten.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "clients/clients.h"
#include "quorvane/base/status.h"

namespace quor::clients {

struct Target {
  Client client;
  std::string Path;      // the configuration file
  std::string Scope;     // "project" or "user"
  std::string Before;    // the content when planned; empty when there was no file
  std::string After;     // the content after the merge (Before when nothing changes)
  bool Exists = false;   // an entry of the server's name was already there
  bool Same = false;     // that entry already equals the new one
  bool Changed = false;  // After differs from Before
};

// Reads the file (a missing file is empty) and merges the entry into it as
// the client's format says. Errors: the read error as it is ("open <path>:
// permission denied"), "<path>: not a regular file; it is left as it is",
// and "<path>: <merge error>".
quorvane::StatusOr<Target> Plan(const std::string& path, std::string_view scope, bool force, const Client& client,
                                std::string_view name, std::string_view command,
                                const std::vector<std::string>& args);

// Writes After when the target changed (nothing otherwise). Errors: the
// refusal above, and the first failing step as "<op> <path>: <reason>"
// (mkdir, createtemp, write, sync, chmod, close, rename).
quorvane::Status Write(const Target& target);

}  // namespace quor::clients
