// readHead opens without blocking and refuses anything but a regular file:
// the sniffing of an input document must not hang on a FIFO a user (or an
// agent) names, nor read a device.
#include "cli/derive/support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/core/words.h"
#include "host/fsutil/files.h"

namespace quor::cli {

std::string readHead(const std::string& path, const host::fsutil::Root* beneath) {
  int fd = -1;
  if (beneath) {
    std::optional<std::string> rel = beneath->relative(path);
    if (rel) fd = beneath->open(*rel, {.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY});
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) return "";
  std::string head;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    head.resize(kHeadBytes);
    size_t got = 0;
    while (got < kHeadBytes) {
      ssize_t n = ::read(fd, head.data() + got, kHeadBytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    head.resize(got);
  }
  ::close(fd);
  return head;
}

DirStat statDir(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {false, host::fsutil::osError("stat", path, errno)};
  return {S_ISDIR(st.st_mode), quorvane::Status::Ok()};
}

std::string derivedRationale(const std::vector<std::string>& skipped) {
  std::string text =
      "Derived from the schema constraints; regenerate it when the schema changes. Hand-written rules belong in "
      "a ruleset that extends it.";
  if (skipped.empty()) return text;
  text += "\nNot derived (write these by hand if they matter):\n  ";
  for (size_t i = 0; i < skipped.size(); ++i) {
    if (i) text += "\n  ";
    text += shownText(skipped[i]);
  }
  return text;
}

}  // namespace quor::cli
