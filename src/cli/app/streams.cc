/*
 * Moves bytes between commands and file descriptors or a fixed text. readAll is built on the
 * virtual read, so it serves descriptor and string streams alike, and takes a count of 0 as the
 * end of the input. Descriptor calls interrupted by a signal are repeated; other failures become
 * statuses carrying the stream's name.
 */
#include "cli/app/streams.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host/fsutil/files.h"

namespace quor::cli {

using quorvane::Status;
using quorvane::StatusOr;

bool InStream::terminal() const { return fd() >= 0 && ::isatty(fd()) == 1; }

StatusOr<std::string> InStream::readAll(size_t limit, std::string_view name) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = read(buf, sizeof buf);
    if (!n.ok()) return n.status();
    if (*n == 0) return out;
    // Tested before appending, so out never grows past limit; exactly limit bytes still pass.
    if (out.size() + *n > limit) return host::fsutil::tooLarge(name, limit);
    out.append(buf, *n);
  }
}

StatusOr<size_t> FdIn::read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return host::fsutil::osError("read", name_, errno);
  }
}

Status FdOut::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(fd_, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return host::fsutil::osError("write", name_, errno);
    }
    // A partial write of 4 bytes out of 10 leaves 6 for the next round.
    text.remove_prefix(static_cast<size_t>(put));
  }
  return Status::Ok();
}

StatusOr<size_t> StringIn::read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

}  // namespace quor::cli
