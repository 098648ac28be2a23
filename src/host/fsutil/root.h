// A confinement root: a directory held open by descriptor, beneath which
// the files of a project are opened and read (see disk.h for what
// "beneath" promises). The agent server's readers of project files (the
// check pipeline under its confinement root, the ruleset index, the
// resources) read this way, and the proposals store writes and reads its
// own files and the accepted ones this way, so a name that is checked and
// then swapped for a link cannot take a read or a write out of the root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/fsutil/disk.h"
#include "host/fsutil/files.h"
#include "quorvane/base/status.h"

namespace quor::host::fsutil {

class Root {
 public:
  // Opens the directory at path; links in path itself are followed (the
  // root is where its caller says it is). Errors: "open <path>: ...".
  static quorvane::StatusOr<Root> Open(const std::string& path, const Disk& disk = realDisk());

  int fd() const { return fd_.get(); }
  // Absolute and cleaned, as given.
  const std::string& path() const { return path_; }
  // With its links resolved (path() when they cannot be).
  const std::string& real() const { return real_; }
  const Disk& disk() const { return *disk_; }

  // The path relative to the root ("." for the root itself) of an absolute
  // path, or of one relative to the working directory: lexically below
  // path() or real(), or else below real() once the links of its existing
  // part are resolved. nullopt when it lies outside, and for a path that
  // holds a NUL byte. The answer only chooses what to open: opening beneath
  // the root is what keeps the open inside.
  std::optional<std::string> relative(std::string_view path) const;

  // Disk::openBeneath of rel beneath the root, absolute links that lead
  // into the root followed; a descriptor or -errno.
  int open(std::string_view rel, OpenHow how) const;

 private:
  Root() = default;
  Fd fd_;
  std::string path_, real_;
  const Disk* disk_ = nullptr;
};

// A file under the root, read as readFile reads it once the path is mapped
// into the root (relative) and opened there (Root::open, O_NONBLOCK: no open
// waits), through the root's Disk. Errors: "<path>: resolves outside <rootName>" when the path, or a
// link on its way, leads out of the root (openErrno then holds EXDEV), and
// otherwise the texts of readFile for the path.
quorvane::StatusOr<std::string> readBeneath(const Root& root, const std::string& path, const ReadOptions& options,
                                            std::string_view rootName = "the project");

}  // namespace quor::host::fsutil
