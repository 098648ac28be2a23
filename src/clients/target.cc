#include "clients/target.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "clients/merge.h"
#include "clients/toml_merge.h"
#include "host/fsutil/atomic.h"
#include "host/fsutil/disk.h"
#include "host/fsutil/files.h"
#include "host/fsutil/links.h"
#include "host/fsutil/path.h"
#include "quorvane/base/text.h"

namespace quor::clients {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

// The path to read and replace: the file behind every symbolic link, or the
// path itself when it cannot be resolved (the file does not exist yet).
// Whatever exists there and is not a regular file is refused, a link that
// leads nowhere included: renaming over it would replace the link. The
// links are resolved by name; the kind of file is asked of disk.
StatusOr<std::string> resolve(const std::string& path, const host::fsutil::Disk& disk) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string resolved(real);
    std::free(real);
    struct stat st;
    if (disk.statFollowing(resolved, &st) == 0 && !S_ISREG(st.st_mode)) return host::fsutil::notRegularTarget(path);
    return resolved;
  }
  struct stat st;
  if (disk.stat(AT_FDCWD, path, &st) == 0 && !S_ISREG(st.st_mode)) return host::fsutil::notRegularTarget(path);
  return path;
}

// Merges the entry into t.Before as the client's format says, setting the
// rest of the plan.
Status merge(Target& t) {
  auto merged = t.client.Format == "toml" ? mergeTOML(t.Before, t.client.Key, t.Force, t.Name, t.Command, t.Args)
                                          : mergeJSON(t.Before, t.Force, t.client, t.Name, t.Command, t.Args);
  if (!merged.ok()) return Status::Wrap(t.Path, merged.status());
  t.After = std::move(merged->after);
  t.Exists = merged->exists;
  t.Same = merged->same;
  t.Changed = t.Before != t.After;
  return Status::Ok();
}

// What the file holds: empty when there is none.
StatusOr<std::string> current(const std::string& path, const host::fsutil::Disk& disk) {
  int openErrno = 0;
  auto data = host::fsutil::readRegularFile(path, host::fsutil::kReadLimit, &openErrno, disk);
  if (!data.ok() && openErrno == ENOENT) return std::string();
  return data;
}

// How often a file that another program keeps changing is merged again
// before the write gives up.
constexpr int kWriteAttempts = 3;

}  // namespace

StatusOr<host::fsutil::DirectoryLock> Lock(const std::string& path, int waitMillis, const host::fsutil::Disk& disk) {
  auto resolved = resolve(path, disk);
  if (!resolved.ok()) return resolved.status();
  const std::string dir = host::filepath::Dir(*resolved);
  // Where the directory cannot be made, no run can write the file (and
  // the write says why): there is nothing to take turns at.
  if (!host::fsutil::mkdirAll(dir, 0755, disk).ok()) return host::fsutil::DirectoryLock();
  return host::fsutil::DirectoryLock::Take(dir, "the configuration file " + path, waitMillis, disk);
}

StatusOr<Target> Plan(const std::string& path, std::string_view scope, bool force, const Client& client,
                      std::string_view name, std::string_view command, const std::vector<std::string>& args,
                      const host::fsutil::Disk& disk) {
  Target t;
  t.client = client;
  t.Path = path;
  t.Scope = std::string(scope);
  t.Force = force;
  t.Name = std::string(name);
  t.Command = std::string(command);
  t.Args = args;
  auto resolved = resolve(path, disk);
  if (!resolved.ok()) return resolved.status();
  auto data = current(path, disk);
  if (!data.ok()) return data.status();
  t.Before = std::move(*data);
  QUOR_RETURN_IF_ERROR(merge(t));
  return t;
}

Status Write(Target& target, const host::fsutil::Disk& disk) {
  namespace fsutil = host::fsutil;
  for (int attempt = 1; target.Changed; ++attempt) {
    auto resolved = resolve(target.Path, disk);
    if (!resolved.ok()) return resolved.status();
    const std::string& path = *resolved;
    const std::string dir = host::filepath::Dir(path);
    const std::string name = host::filepath::Base(path);

    const std::string content =
        target.Before.find("\r\n") != std::string::npos ? quorvane::lfToCRLF(target.After) : target.After;

    QUOR_RETURN_IF_ERROR(fsutil::mkdirAll(dir, 0755, disk));
    const int fd = disk.openDirectory(dir);
    if (fd < 0) return fsutil::osError("open", dir, -fd);
    const fsutil::Fd dirFd(fd);
    // A new file gets 0644, a replaced one keeps its permission bits.
    mode_t mode = 0644;
    struct stat st;
    if (int e = disk.stat(dirFd.get(), name, &st); e == 0) {
      mode = st.st_mode & 0777;
    } else if (e != -ENOENT) {
      return fsutil::osError("stat", path, -e);
    }
    auto temp = fsutil::stageFile(disk, dirFd.get(), dir, fsutil::kTempPattern, content, mode);
    if (!temp.ok()) return temp.status();

    // What the file holds now must still be what the plan read: another
    // program's change made meanwhile is merged into, not written over.
    auto now = current(path, disk);
    if (now.ok() && *now == target.Before) {
      if (int e = disk.rename(dirFd.get(), temp->name(), dirFd.get(), name, fsutil::RenameMode::kReplace); e != 0) {
        (void)disk.unlink(dirFd.get(), temp->name(), false);
        return Status::Plain("rename " + host::filepath::Join(dir, temp->name()) + " " + path + ": " +
                             fsutil::errnoText(-e));
      }
      // The directory entry is synced too: a tool's configuration is
      // rewritten rarely, and losing the new one to a crash would leave
      // the old entry.
      (void)disk.sync(dirFd.get());
      return Status::Ok();
    }
    (void)disk.unlink(dirFd.get(), temp->name(), false);
    if (!now.ok()) return now.status();
    if (attempt == kWriteAttempts) {
      return Status::Plain(target.Path + ": changed by another program while quor was writing it; it is left as it is");
    }
    target.Before = std::move(*now);
    QUOR_RETURN_IF_ERROR(merge(target));
  }
  return Status::Ok();
}

}  // namespace quor::clients
