// Reading whole files, and file-system errors in the form every message of
// the tool uses: the operation, the path, a colon and the lower-case system
// text, as in "open rules/a.yaml: no such file or directory".
//
// Every read of a whole file goes through readFile: no open waits (a FIFO
// without a writer is opened with O_NONBLOCK), and no read takes more than
// its limit, so no file can hang a command or exhaust its memory. What may be
// read depends on where the path came from:
//   - a file the program found by itself (a ruleset's siblings, a directory
//     walk, the project file found upward) is read only when it is a regular
//     file; anything else is "<path>: not a regular file";
//   - a path the user named may also be a pipe or a device (`quor check
//     <(...)`, /dev/stdin): once opened, it is read like any stream, under
//     the same limit.
// The open, the status and every read go through a Disk (disk.h), the
// system's unless the caller gives another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "host/fsutil/disk.h"
#include "quorvane/base/status.h"

namespace quor::host::fsutil {

// The system's text for an errno value with its first letter lower-cased
// ("no such file or directory", "permission denied", "is a directory").
std::string errnoText(int err);

// "<op> <path>: <errnoText(err)>" as a plain error.
quorvane::Status osError(std::string_view op, std::string_view path, int err);

// The read limit of every document the command line reads (rulesets, their
// siblings, bundles, manifests, requests, the project file, the files that
// rulesets name): 16 MiB.
inline constexpr size_t kReadLimit = size_t{16} << 20;
// The same limit under the name its first callers know.
inline constexpr size_t kNamedFileLimit = kReadLimit;

// Where a path came from (see the top of this file).
enum class Origin : uint8_t { kFound, kNamed };

struct ReadOptions {
  Origin origin = Origin::kFound;
  size_t limit = kReadLimit;
  // A symbolic link as the last element is not followed (the open fails).
  bool noFollow = false;
  // Receives the errno of a failed open (0 otherwise).
  int* openErrno = nullptr;
  // Set to whether the opened file is a pipe or a device (false when the
  // open failed).
  bool* stream = nullptr;
  // A directory gives the error a read of it gives ("read <path>: is a
  // directory"); false: "<path>: not a regular file", like any other file
  // that is not regular.
  bool directoryIsReadError = true;
  // Receives the status of the opened file, taken from its descriptor before
  // anything is read (left as it is when the open or the status fails).
  struct ::stat* opened = nullptr;
};

// The whole content of the file under the options. A path holding a NUL
// byte is refused ("open <path>: invalid argument"). Errors: "open <path>:
// ...", "read <path>: ..." (a directory gives "read <path>: is a
// directory"), "<path>: not a regular file" (found files only),
// "<path>: larger than <limit>" ("16 MiB", or a number of bytes), and
// "stat <path>: ..." when the opened file's status cannot be read.
quorvane::StatusOr<std::string> readFile(const std::string& path, const ReadOptions& options,
                                         const Disk& disk = realDisk());

// The whole content of a file already open (the descriptor is closed
// here), named path in messages: readFile after its open, so that what is
// read is what was opened. openErrno is not touched.
quorvane::StatusOr<std::string> readOpened(int fd, const std::string& path, const ReadOptions& options,
                                           const Disk& disk = realDisk());

// A found file of at most limit bytes (16 MiB by default); unlike
// readFile, a directory is "<path>: not a regular file" as well.
quorvane::StatusOr<std::string> readRegularFile(const std::string& path, size_t limit = kReadLimit,
                                                int* openErrno = nullptr, const Disk& disk = realDisk());

// "<name>: larger than <limit>", the error of a read past its limit, for
// readers of streams that are not files (standard input).
quorvane::Status tooLarge(std::string_view name, size_t limit);

}  // namespace quor::host::fsutil
