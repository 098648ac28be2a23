// Symbolic-link resolution and directory creation, as Go's
// filepath.EvalSymlinks and os.MkdirAll do them. Part of the small file
// library below the command line (quor_files).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "quorvane/base/status.h"

namespace quor::host::fsutil {

// The path with every symbolic link resolved, as Go's EvalSymlinks gives
// it: a relative path stays relative unless a link leads to an absolute
// one; the result is cleaned. Every element must exist. Errors: "lstat
// <path>: ...", "readlink <path>: ...", "<path>: not a directory",
// "EvalSymlinks: too many links".
quorvane::StatusOr<std::string> EvalSymlinks(std::string_view path);

// Whether resolving the path's links (as EvalSymlinks does) meets a link
// that lies in /proc: /dev/stdout, /dev/fd/N and /proc/self/fd/N lead to an
// open descriptor's file, whose name is only a description of it.
bool leadsThroughProc(std::string_view path);

// Creates the directory and its missing parents with the permission bits
// (before the umask). An existing directory is fine; an existing entry that
// is not a directory gives "mkdir <path>: not a directory".
quorvane::Status mkdirAll(const std::string& path, mode_t mode);

}  // namespace quor::host::fsutil
