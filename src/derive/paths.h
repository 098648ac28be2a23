// The path operations of a derivation: how the derived ruleset names its
// source document, relative to the directory of the file it is meant for.
// Paths are compared after their symbolic links are resolved, so that a
// source reached through a link is named where it really lies.
#pragma once

#include <string>
#include <string_view>

namespace quor::derive {

// The path made absolute, with the links of its nearest ancestor that
// resolves (the path itself first) resolved and the remaining elements
// appended; the absolute path when nothing resolves; the path unchanged
// when it cannot be made absolute.
std::string realPath(const std::string& p);

// The directory of realPath(output), or realPath of the process's working
// directory when output is empty.
std::string home(const std::string& output);

// realPath(path) relative to base with "/" separators: unchanged when it
// begins with "." (../schemas/order.yaml, .specs/order.yaml), else with
// "./" in front (./order.yaml). When no relative path exists, the real
// absolute path.
std::string relative(const std::string& path, const std::string& base);

}  // namespace quor::derive
