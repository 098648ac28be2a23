// The one whole-file reader. The open never waits: O_NONBLOCK makes opening
// a FIFO without a writer return at once, and O_NOCTTY keeps a terminal from
// becoming the controlling one. The kind of file is then told from the open
// descriptor (not from the path, which may have changed since), and a named
// pipe or device is switched back to blocking reads, so that a writer that
// is slow to send is waited for like any pipe.
#include "host/fsutil/files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quorvane/base/text.h"

namespace quor::host::fsutil {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

std::string limitText(size_t limit) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (limit >= kMiB && limit % kMiB == 0) return std::to_string(limit / kMiB) + " MiB";
  return std::to_string(limit) + " bytes";
}

// Reads fd to its end (closing it), refusing more than limit bytes.
StatusOr<std::string> readAll(const Disk& disk, int fd, const std::string& path, size_t expected, size_t limit) {
  std::string data;
  if (expected > 0 && expected <= limit) data.reserve(expected);
  char buf[65536];
  for (;;) {
    ssize_t n = disk.read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return osError("read", path, static_cast<int>(-n));
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      return tooLarge(path, limit);
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

StatusOr<std::string> readDescriptor(const Disk& disk, int fd, const std::string& path, const ReadOptions& o) {
  if (o.stream) *o.stream = false;
  struct stat st;
  if (int e = disk.stat(fd, "", &st); e != 0) {
    ::close(fd);
    return osError("stat", path, -e);
  }
  if (o.opened) *o.opened = st;
  if (S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > o.limit) {
      ::close(fd);
      return tooLarge(path, o.limit);
    }
    // The size is a hint only: a file that grows while it is read is still
    // stopped at the limit.
    return readAll(disk, fd, path, static_cast<size_t>(st.st_size), o.limit);
  }
  if (S_ISDIR(st.st_mode) && o.directoryIsReadError) {
    ::close(fd);
    return osError("read", path, EISDIR);
  }
  bool stream = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  if (o.stream) *o.stream = stream;
  if (o.origin == Origin::kNamed && stream) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
      int err = errno;
      ::close(fd);
      return osError("read", path, err);
    }
    return readAll(disk, fd, path, 0, o.limit);
  }
  ::close(fd);
  return Status::Plain(path + ": not a regular file");
}

}  // namespace

std::string errnoText(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not live in buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = quorvane::asciiLower(text[0]);
  return text;
}

Status osError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errnoText(err);
  return Status::Plain(std::move(text));
}

Status tooLarge(std::string_view name, size_t limit) {
  return Status::Plain(std::string(name) + ": larger than " + limitText(limit));
}

StatusOr<std::string> readFile(const std::string& path, const ReadOptions& o, const Disk& disk) {
  if (o.openErrno) *o.openErrno = 0;
  if (o.stream) *o.stream = false;
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  if (o.noFollow) flags |= O_NOFOLLOW;
  const int fd = disk.openFile(path, flags);
  if (fd < 0) {
    if (o.openErrno) *o.openErrno = -fd;
    return osError("open", path, -fd);
  }
  return readDescriptor(disk, fd, path, o);
}

StatusOr<std::string> readOpened(int fd, const std::string& path, const ReadOptions& options, const Disk& disk) {
  return readDescriptor(disk, fd, path, options);
}

StatusOr<std::string> readRegularFile(const std::string& path, size_t limit, int* openErrno, const Disk& disk) {
  return readFile(
      path, {.origin = Origin::kFound, .limit = limit, .openErrno = openErrno, .directoryIsReadError = false}, disk);
}

}  // namespace quor::host::fsutil
