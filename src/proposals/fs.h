// The file-system helpers only the store needs. Paths follow POSIX rules
// ("/" separates elements; a backslash is an ordinary character); the
// Go-like path functions are those of cli/fsutil/path.h.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "quorvane/base/status.h"

namespace quor::proposals::fs {

// Whether target lies at or below base, both cleaned and of the same kind
// (absolute or relative): the lexical test "Rel(base, target) neither is
// '..' nor begins with '../'". Mixed kinds are never below.
bool below(std::string_view base, std::string_view target);

// The path with every symbolic link resolved (realpath). Errors: "lstat
// <path>: <system text>".
quorvane::StatusOr<std::string> resolve(const std::string& path);

// Whether an entry exists at the path, the last element not followed.
bool exists(const std::string& path);

// Removes the path and everything below it, never following a link (a link
// is removed itself). A missing path is fine. Errors: "unlinkat <path>:
// ...", "open <path>: ...".
quorvane::Status removeAll(const std::string& path);

// Writes the bytes straight into the file (created with the mode before the
// umask, else truncated). A link in the last element is refused (the
// store's own files are never written through a link), and so is an entry
// that is not a regular file. Errors: "open <path>: ...", "<path>: not a
// regular file", "write <path>: ...", "close <path>: ...".
quorvane::Status writeDirect(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace quor::proposals::fs
