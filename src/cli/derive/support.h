// Small pieces the derive and analyze commands share: the first bytes of a
// file, whether a path is a directory and the rationale of a derived
// proposal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/fsutil/root.h"
#include "quorvane/base/status.h"

namespace quor::cli {

// How much of a file readHead returns: 64 KiB.
inline constexpr size_t kHeadBytes = size_t{64} << 10;

// The first kHeadBytes bytes of a regular file. Empty when the file cannot
// be opened or is not a regular file (a FIFO or device is never read, so
// nothing blocks); a read error ends the text where it happened. With a
// root, the file is opened beneath it (host/fsutil/root.h), so a path that
// leads out of the root gives the empty text.
std::string readHead(const std::string& path, const host::fsutil::Root* beneath = nullptr);

// Whether the path (links followed) is a directory, with the error of the
// status call when it fails (then isDir is false).
struct DirStat {
  bool isDir = false;
  quorvane::Status error;
};
DirStat statDir(const std::string& path);

// The rationale of a derived proposal: the fixed advice, and the lines of
// what was not derived when there are any. Those lines quote the schema's
// own text; their control characters are escaped (shownText), so that a
// name holding a line break cannot add a line to what a reviewer reads.
std::string derivedRationale(const std::vector<std::string>& skipped);

}  // namespace quor::cli
