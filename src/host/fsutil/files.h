// Reading whole files, and file-system errors in the form every message of
// the tool uses: the operation, the path, a colon and the lower-case system
// text, as in "open rules/a.yaml: no such file or directory".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "quorvane/base/status.h"

namespace quor::host::fsutil {

// The system's text for an errno value with its first letter lower-cased
// ("no such file or directory", "permission denied", "is a directory").
std::string errnoText(int err);

// "<op> <path>: <errnoText(err)>" as a plain error.
quorvane::Status osError(std::string_view op, std::string_view path, int err);

// The whole file, whatever its kind (the document reader also reads
// /dev/stdin and the like). Errors: "open <path>: ...", "read <path>: ..."
// (a directory gives "is a directory").
quorvane::StatusOr<std::string> readWholeFile(const std::string& path);


// The whole content of a regular file of at most limit bytes, read without
// blocking on special files. Errors: "open <path>: ...", "read <path>: ...",
// "<path>: not a regular file", "<path>: larger than <limit text>". When
// openErrno is given it receives the errno of a failed open (0 otherwise).
quorvane::StatusOr<std::string> readRegularFile(const std::string& path,
                                                size_t limit = static_cast<size_t>(-1),
                                                int* openErrno = nullptr);

// The size limit for files that rulesets name: 16 MiB.
inline constexpr size_t kNamedFileLimit = size_t{16} << 20;

}  // namespace quor::host::fsutil
