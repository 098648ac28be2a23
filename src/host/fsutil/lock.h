// Advisory locks (flock) through which quor's own processes take turns at
// something they change: the proposals store, an AI tool's configuration
// file. They bind only processes that take them; a program that does not
// is not held back.
//
// A lock is taken on a descriptor of something that stays in place while
// it is held: a file that is replaced by a rename would leave the lock on
// the old file, so a file that is replaced is locked through its directory.
// A second process waits, trying again every 20 ms, up to a given time,
// and then says what it waited for.
#pragma once

#include <string>
#include <string_view>

#include "host/fsutil/disk.h"
#include "quorvane/base/status.h"

namespace quor::host::fsutil {

// How long a second process waits for a lock by default.
inline constexpr int kLockWaitMillis = 5000;

// Takes the exclusive lock of the open descriptor fd, waiting up to
// waitMillis while another process holds it. Errors: "flock <path>:
// <reason>", and when the wait ends "<what> is busy: another quor process
// holds its lock (waited 5 seconds); try again when it has finished" (the
// time in ms when it is no whole number of seconds).
quorvane::Status lockWithin(int fd, std::string_view path, std::string_view what, int waitMillis);

// The lock of a directory, held until the object goes.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  DirectoryLock(DirectoryLock&&) noexcept = default;
  DirectoryLock& operator=(DirectoryLock&&) noexcept = default;

  // Opens the directory and takes its lock as lockWithin does. Errors:
  // "open <dir>: <reason>", and those of lockWithin.
  static quorvane::StatusOr<DirectoryLock> Take(const std::string& dir, std::string_view what,
                                                int waitMillis = kLockWaitMillis);

 private:
  explicit DirectoryLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;  // closing it lets the lock go
};

}  // namespace quor::host::fsutil
