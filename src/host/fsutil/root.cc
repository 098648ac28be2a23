/*
 * Confines file reads to a directory held open by descriptor. A path first becomes a name relative
 * to the root, worked out from its text and, where needed, its resolved links. That name is then
 * opened from the descriptor, and a refusal at either stage ends in the same "resolves outside"
 * error. The descriptor and both spellings of the root are set once in Open and shared by the
 * later steps.
 */
#include "host/fsutil/root.h"

#include <errno.h>
#include <sys/stat.h>

#include "host/fsutil/links.h"
#include "host/fsutil/path.h"

namespace quor::host::fsutil {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

// The path of target relative to base when it lies at or below it.
std::optional<std::string> below(const std::string& base, const std::string& target) {
  if (!filepath::Contains(base, target)) return std::nullopt;
  auto rel = filepath::Rel(base, target);
  if (!rel.ok()) return std::nullopt;
  return *rel;
}

}  // namespace

StatusOr<Root> Root::Open(const std::string& path, const Disk& disk) {
  auto abs = filepath::Abs(path);
  if (!abs.ok()) return abs.status();
  const int fd = disk.openDirectory(*abs, O_PATH);
  // The disk returns a negated errno, so the sign is turned back for the message.
  if (fd < 0) return osError("open", path, -fd);
  Root r;
  r.fd_ = Fd(fd);
  r.path_ = *abs;
  auto real = EvalSymlinks(*abs);
  r.real_ = real.ok() ? *real : *abs;
  r.disk_ = &disk;
  return r;
}

std::optional<std::string> Root::relative(std::string_view path) const {
  // A system call would stop at the NUL and open a shorter name than the one compared here.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  auto abs = filepath::Abs(path);
  if (!abs.ok()) return std::nullopt;
  // With path_ /w/link and real_ /data/p, /w/link/a.txt fails here and gives "a.txt" on the next
  // line.
  if (auto rel = below(real_, *abs)) return rel;
  if (auto rel = below(path_, *abs)) return rel;
  // Reached through a link (the root itself, or a directory inside it):
  // the nearest existing part with its links resolved.
  auto part = resolveExisting(*abs);
  if (!part.ok() || !part->found) return std::nullopt;
  // The rest need not exist: if /alias leads to /data/p, /alias/new/x gives "new/x".
  return below(real_, filepath::Join(part->real, part->rest));
}

int Root::open(std::string_view rel, OpenHow how) const {
  how.rootPaths = {path_, real_};
  return disk_->openBeneath(fd_.get(), rel, how);
}

StatusOr<std::string> readBeneath(const Root& root, const std::string& path, const ReadOptions& options,
                                  std::string_view rootName) {
  if (options.openErrno) *options.openErrno = 0;
  if (options.stream) *options.stream = false;
  auto outside = [&] {
    if (options.openErrno) *options.openErrno = EXDEV;
    return Status::Plain(path + ": resolves outside " + std::string(rootName));
  };
  auto rel = root.relative(path);
  if (!rel) return outside();
  // O_NONBLOCK keeps a FIFO without a writer from holding up the open; O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  if (options.noFollow) flags |= O_NOFOLLOW;
  int fd = root.open(*rel, {.flags = flags});
  // Tested before the general failure, which would report it as a plain open error.
  if (fd == -EXDEV) return outside();
  if (fd < 0) {
    if (options.openErrno) *options.openErrno = -fd;
    return osError("open", path, -fd);
  }
  return readOpened(fd, path, options, root.disk());
}

}  // namespace quor::host::fsutil
