// Symbolic-link resolution and the creation of a directory with its
// parents. Part of the small file library below the command line
// (quor_files). The resolution looks at the file system by name, as a
// check of a path does; the creation goes through a Disk.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "host/fsutil/disk.h"
#include "quorvane/base/status.h"

namespace quor::host::fsutil {

// The path with every symbolic link resolved. It is walked element by
// element from the left: "." is skipped, ".." drops the element resolved
// before it, and a link is replaced by its target, which is walked in turn
// (an absolute target from "/", a relative one from the link's directory),
// at most 255 links in all. A relative path stays relative unless a link
// leads to an absolute one; the result is cleaned. Every element must
// exist, and each but the last must be a directory. Errors: "lstat
// <path>: ...", "readlink <path>: ...", "<path>: not a directory", and
// "stat <the path given>: too many levels of symbolic links" past 255 links.
quorvane::StatusOr<std::string> EvalSymlinks(std::string_view path);

// The nearest part of a path that exists (lstat: a link counts, whatever
// it leads to), with its links resolved: the path itself when it exists,
// else its longest existing ancestor, and what lies below that part as the
// path writes it. Ancestors are tried up to the first that is no longer
// than `shortest` bytes (or the root of the path); `found` is false when
// none of them exists. Errors: EvalSymlinks' of the part found.
struct ExistingPart {
  bool found = false;
  std::string real;  // the existing part, links resolved
  std::string rest;  // below it, as written ("" when the path exists)
};
quorvane::StatusOr<ExistingPart> resolveExisting(const std::string& path, size_t shortest = 0);

// Whether resolving the path's links (as EvalSymlinks does) meets a link
// that lies in /proc: /dev/stdout, /dev/fd/N and /proc/self/fd/N lead to an
// open descriptor's file, whose name is only a description of it.
bool leadsThroughProc(std::string_view path);

// Creates the directory and its missing parents with the permission bits
// (before the umask), every call through disk. An existing directory is
// fine, also behind a link; an existing entry that is not a directory gives
// "mkdir <path>: not a directory", and a directory that cannot be made
// "mkdir <path>: <reason>" (the path of that directory, a parent perhaps).
quorvane::Status mkdirAll(const std::string& path, mode_t mode, const Disk& disk = realDisk());

}  // namespace quor::host::fsutil
