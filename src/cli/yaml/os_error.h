// File-system errors in the form every message of the tool uses: the
// operation, the path, a colon and the lower-case system text, as in
// "open rules/a.yaml: no such file or directory".
#pragma once

#include <string>
#include <string_view>

#include "quorvane/base/status.h"

namespace quor::cli {

// The system's text for an errno value with its first letter lower-cased
// ("no such file or directory", "permission denied", "is a directory").
std::string errnoText(int err);

// "<op> <path>: <errnoText(err)>" as a plain error.
quorvane::Status osError(std::string_view op, std::string_view path, int err);

// The whole file. Errors: "open <path>: ..." when it cannot be opened,
// "read <path>: ..." when reading fails (a directory gives "is a directory").
quorvane::StatusOr<std::string> readWholeFile(const std::string& path);

}  // namespace quor::cli
