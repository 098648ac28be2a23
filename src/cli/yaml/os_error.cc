/*
 * Turns errno values into the tool's error text and reads a file to its end with direct system
 * calls. A failed call's errno goes through errnoText into osError, and readWholeFile reports both
 * its open and its read failures that way.
 */
#include "cli/yaml/os_error.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quor::cli {

using quorvane::Status;
using quorvane::StatusOr;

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
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return osError("open", path, errno);

  std::string data;
  struct stat st;
  // The size only reserves memory. The loop below runs until read returns 0, so a file that grows
  // meanwhile is still read on.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return osError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace quor::cli
