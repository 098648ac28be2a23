/*
 * Compares cleaned paths as text, resolves and probes them, and deletes trees or overwrites files
 * through plain POSIX calls. removeAll opens the top directory and hands the descriptor to
 * emptyDir, which recurses relative to open descriptors instead of by full path. Removal and
 * writing both look at an entry first and then open it with O_NOFOLLOW, so a link put in the last
 * element between the two steps makes the open fail.
 */
#include "proposals/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "host/fsutil/files.h"

namespace quor::proposals::fs {

using quor::host::fsutil::osError;
using quorvane::Status;
using quorvane::StatusOr;

// The slash required after the prefix keeps elements whole: for base "/a/b", "/a/b/c" is below,
// while "/a/bc" has 'c' at index 4 and is not. "/" and "." are handled apart, since neither shows
// up in a cleaned target as a prefix followed by a slash.
bool below(std::string_view base, std::string_view target) {
  const bool absBase = !base.empty() && base[0] == '/';
  const bool absTarget = !target.empty() && target[0] == '/';
  if (absBase != absTarget) return false;
  if (base == target) return true;
  if (base == "/") return true;
  if (base == ".") return target != ".." && target.substr(0, 3) != "../";
  // Climbing out of a base that begins with ".." cannot be expressed.
  return target.size() > base.size() && target.substr(0, base.size()) == base && target[base.size()] == '/';
}

// realpath needs every element to exist, so a path still to be created gives an error.
StatusOr<std::string> resolve(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return osError("lstat", path, errno);
  return std::string(buf);
}

// A dangling link counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// Empties the directory open as fd (which is closed), depth first, never
// following a link: every entry is looked at relative to its directory.
Status emptyDir(int fd, const std::string& path) {
  // On success the stream owns fd and closedir closes it; on failure fd is still open and must be
  // closed here.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    return osError("open", path, err);
  }
  // The names are gathered before anything is deleted, since changing a directory while readdir
  // walks it can disturb what it returns.
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  Status result;
  for (const std::string& name : names) {
    const std::string child = path + "/" + name;
    struct stat st;
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that has vanished since the listing needs no removal.
      if (errno == ENOENT) continue;
      result = osError("lstat", child, errno);
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        result = osError("open", child, errno);
        break;
      }
      // The callee closes sub whatever happens. Errors leave the loop by break, not return, so
      // that closedir still runs.
      result = emptyDir(sub, child);
      if (!result.ok()) break;
      if (::unlinkat(::dirfd(d), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        result = osError("unlinkat", child, errno);
        break;
      }
    } else if (::unlinkat(::dirfd(d), name.c_str(), 0) != 0 && errno != ENOENT) {
      result = osError("unlinkat", child, errno);
      break;
    }
  }
  ::closedir(d);
  return result;
}

}  // namespace

Status removeAll(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return osError("lstat", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return osError("unlinkat", path, errno);
    return Status::Ok();
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
  QUOR_RETURN_IF_ERROR(emptyDir(fd, path));
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return osError("unlinkat", path, errno);
  return Status::Ok();
}

Status writeDirect(const std::string& path, std::string_view bytes, mode_t mode) {
  // Only a regular file is ever truncated: a special file met here (a FIFO
  // would block the open, a device would take the bytes) is refused before
  // and, against a swap in between, after the non-blocking open.
  auto notRegular = [&] { return Status::Plain(path + ": not a regular file"); };
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return notRegular();
  int fd;
  // O_TRUNC is left out on purpose: the contents may go only after fstat has confirmed a regular
  // file.
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return osError("open", path, errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return notRegular();
  }
  if (::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return osError("truncate", path, err);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked: if 6 of 10 are taken, the next round starts at
    // offset 6 with 4 left.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return osError("write", path, err);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return osError("close", path, errno);
  return Status::Ok();
}

}  // namespace quor::proposals::fs
