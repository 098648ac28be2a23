#include "host/fsutil/files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quor::host::fsutil {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

int openRetry(const char* path, int flags) {
  int fd;
  do fd = ::open(path, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

std::string limitText(size_t limit) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (limit >= kMiB && limit % kMiB == 0) return std::to_string(limit / kMiB) + " MiB";
  return std::to_string(limit) + " bytes";
}

// Reads fd to its end (closing it), refusing more than limit bytes.
StatusOr<std::string> readAll(int fd, const std::string& path, size_t expected, size_t limit) {
  auto tooLarge = [&] { return Status::Plain(path + ": larger than " + limitText(limit)); };
  std::string data;
  if (expected > 0 && expected <= limit) data.reserve(expected);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return osError("read", path, err);
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      return tooLarge();
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

std::string errnoText(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not live in buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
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

StatusOr<std::string> readWholeFile(const std::string& path) {
  int fd = openRetry(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
  struct stat st;
  size_t expected = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    expected = static_cast<size_t>(st.st_size);
  return readAll(fd, path, expected, static_cast<size_t>(-1));
}


StatusOr<std::string> readRegularFile(const std::string& path, size_t limit, int* openErrno) {
  if (openErrno) *openErrno = 0;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the descriptor is
  // then refused by the test below.
  int fd = openRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (openErrno) *openErrno = errno;
    return osError("open", path, errno);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return osError("stat", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Plain(path + ": not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return Status::Plain(path + ": larger than " + limitText(limit));
  }
  return readAll(fd, path, static_cast<size_t>(st.st_size), limit);
}

}  // namespace quor::host::fsutil
