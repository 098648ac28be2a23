// The planned change of one AI tool's configuration file, and writing it.
//
// Guarantees: a file that cannot be parsed is never overwritten (Plan
// fails); a configuration file that exists and is not a regular file (a
// directory, FIFO, device, or a link that leads nowhere) is refused, never
// read or replaced; the file is replaced through a temporary ".quor-*.tmp"
// file in its own directory, synced and renamed over it, so it is never
// left half-written; an existing file keeps its permission bits and its
// carriage-return line ends; a symbolic link stays a link and its target is
// rewritten. quor's own runs on one file take turns (Lock), and a change
// another program makes while the new content is staged is merged again,
// not overwritten: the file is read again just before the rename.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "clients/clients.h"
#include "host/fsutil/lock.h"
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
  // What is merged, for a plan made again at write time.
  bool Force = false;
  std::string Name;
  std::string Command;
  std::vector<std::string> Args;
};

// The lock through which quor's own runs on the configuration file take
// turns from plan to write: the lock of the directory that holds the file
// behind its links, made when missing as the write would make it (none is
// taken where it cannot be made: no run can write the file there). A
// second run waits up to waitMillis, then: "the configuration file <path>
// is busy: another quor process holds its lock (waited 5 seconds); try
// again when it has finished". Other errors: Plan's refusal of what is not
// a regular file, and those of DirectoryLock::Take. The kind of the file,
// the directory and the lock are asked of disk.
quorvane::StatusOr<host::fsutil::DirectoryLock> Lock(const std::string& path,
                                                     int waitMillis = host::fsutil::kLockWaitMillis,
                                                     const host::fsutil::Disk& disk = host::fsutil::realDisk());

// Reads the file (a missing file is empty) and merges the entry into it as
// the client's format says. Errors: the read error as it is ("open <path>:
// permission denied"), "<path>: not a regular file; it is left as it is",
// and "<path>: <merge error>". The kind of the file and its content are
// asked of disk.
quorvane::StatusOr<Target> Plan(const std::string& path, std::string_view scope, bool force, const Client& client,
                                std::string_view name, std::string_view command, const std::vector<std::string>& args,
                                const host::fsutil::Disk& disk = host::fsutil::realDisk());

// Writes After when the target changed (nothing otherwise). The new content
// is staged in a temporary file; when the file no longer holds Before by
// then, another program changed it since the plan: the entry is merged into
// what it holds now, the target becomes that plan (which may find the entry
// there, or a different one kept without force) and it is staged again.
// Errors: the refusal above, the merge and read errors of Plan, the first
// failing step as "<op> <path>: <reason>" (mkdir, open, createtemp, write,
// sync, chmod, close, rename), and "<path>: changed by another program
// while quor was writing it; it is left as it is" when it changed each of
// three times. The temporary file is staged and renamed through disk.
quorvane::Status Write(Target& target, const host::fsutil::Disk& disk = host::fsutil::realDisk());

}  // namespace quor::clients
