/*
 * Takes an exclusive lock by trying at fixed steps until it is free or the wait is used up.
 * DirectoryLock::Take opens the directory, runs that loop on its descriptor and keeps the
 * descriptor in the returned object, whose life is the lock's.
 */
#include "host/fsutil/lock.h"

#include <time.h>

#include <cerrno>

#include "host/fsutil/files.h"

namespace quor::host::fsutil {

namespace {

constexpr int kLockStep = 20;  // ms between two tries

}  // namespace

quorvane::Status lockWithin(const Disk& disk, int fd, std::string_view path, std::string_view what, int waitMillis) {
  // Polled rather than waited for in flock itself, so that the wait has an
  // end without a timer signal.
  for (int waited = 0;; waited += kLockStep) {
    const int e = disk.tryLock(fd);
    if (e == 0) return quorvane::Status::Ok();
    if (e != -EWOULDBLOCK && e != -EINTR) return osError("flock", path, -e);
    // Checked after a try, so a wait of 0 still tries once. Steps are counted, not clock time: 30
    // ms means tries at 0, 20 and 40.
    if (waited >= waitMillis) {
      const std::string time =
          waitMillis % 1000 == 0 ? std::to_string(waitMillis / 1000) + " seconds" : std::to_string(waitMillis) + " ms";
      return quorvane::Status::Plain(std::string(what) + " is busy: another quor process holds its lock (waited " +
                                     time + "); try again when it has finished");
    }
    struct timespec step {
      0, kLockStep * 1000000L
    };
    ::nanosleep(&step, nullptr);
  }
}

quorvane::StatusOr<DirectoryLock> DirectoryLock::Take(const std::string& dir, std::string_view what, int waitMillis,
                                                      const Disk& disk) {
  const int fd = disk.openDirectory(dir);
  if (fd < 0) return osError("open", dir, -fd);
  // Owned before the lock is tried, so a failed wait does not leak the descriptor.
  Fd held(fd);
  QUOR_RETURN_IF_ERROR(lockWithin(disk, held.get(), dir, what, waitMillis));
  return DirectoryLock(std::move(held));
}

}  // namespace quor::host::fsutil
