// The planned files of the commands that set up a project (`init`, `agent
// install`): each one written below the project root through the confined
// writer (host/fsutil/atomic.h), unless it is already there as planned or
// differs and may not be replaced, and the report of what happened to each,
// one line a file.
//
// writeFiles never writes outside its root, also not through a symbolic
// link swapped in after its path was checked: every write is
// writeFileBeneath's, which opens the target's directory beneath a
// descriptor of the root. An existing file is never written over unread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/fsutil/disk.h"
#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::cli {

// One planned file below a root.
struct FileWrite {
  std::string path;  // relative to the root; "/"-separated
  std::string content;
  mode_t mode = 0;       // for a new file; 0 means 0644
  bool keepEOL = false;  // false: every CR LF in content becomes LF first
};

inline constexpr std::string_view kCreated = "created";
inline constexpr std::string_view kUnchanged = "unchanged";
inline constexpr std::string_view kKept = "kept (exists and differs; --force replaces it)";
inline constexpr std::string_view kOverwritten = "overwritten";

// What happened to one planned file.
struct WriteOutcome {
  std::string path;    // the FileWrite's path, unchanged
  std::string action;  // one of the k* texts, or "would be " + created/overwritten in a dry run

  // {"path": ..., "action": ...}
  quorvane::Object jsonValue() const;
};

struct WriteResult {
  std::vector<WriteOutcome> outcomes;  // one per entry handled, in order
  quorvane::Status error;              // the refused path or failed write that stopped the run
};

// Writes the planned files in order: each path through safeJoin, each
// file through writeFileBeneath; unchanged files are left alone, differing
// ones kept unless force; a dry run writes nothing. An existing entry that
// is not a regular file ("<path>: not a regular file; it is left as it
// is"), and an existing file that cannot be read while force is off, stop
// the run like a failed write (it is never written over unread).
WriteResult writeFiles(const std::string& root, const std::vector<FileWrite>& entries, bool force, bool dryRun,
                       const host::fsutil::Disk& disk = host::fsutil::realDisk());

// "  %-12s %s\n" for each outcome (action, path), as the commands that
// write planned files print them.
std::string outcomeLines(const std::vector<WriteOutcome>& outcomes);

}  // namespace quor::cli
