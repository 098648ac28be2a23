#include "clients/target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

#include "clients/merge.h"
#include "host/fsutil/files.h"

namespace quor::clients {

using quor::host::fsutil::osError;
using quorvane::Status;
using quorvane::StatusOr;

namespace {

Status notRegular(const std::string& path) { return Status::Plain(path + ": not a regular file; it is left as it is"); }

// The path to read and replace: the file behind every symbolic link, or the
// path itself when it cannot be resolved (the file does not exist yet).
// Whatever exists there and is not a regular file is refused, a link that
// leads nowhere included: renaming over it would replace the link.
StatusOr<std::string> resolve(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string resolved(real);
    std::free(real);
    struct stat st;
    if (::stat(resolved.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegular(path);
    return resolved;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegular(path);
  return path;
}

std::string dirOf(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

Status mkdirAll(const std::string& dir, mode_t mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Status::Ok() : osError("mkdir", dir, ENOTDIR);
  }
  std::string parent = dirOf(dir);
  if (parent != dir && parent != ".") {
    if (Status s = mkdirAll(parent, mode); !s.ok()) return s;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
    return osError("mkdir", dir, err);
  }
  return Status::Ok();
}

std::string withCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

Status writeAll(int fd, const std::string& name, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", name, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

// Writes the bytes to a new temporary file in dir and renames it over path.
// The temporary file is removed after any failure.
Status replace(const std::string& path, const std::string& dir, std::string_view bytes, mode_t mode) {
  static std::mt19937 random{std::random_device{}()};
  const std::string prefix = (dir == "/" ? std::string() : dir) + "/.quor-";
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 10000 && fd < 0; ++attempt) {
    tmp = prefix + std::to_string(random()) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return osError("createtemp", prefix + "*.tmp", errno);
  }
  if (fd < 0) return osError("createtemp", prefix + "*.tmp", EEXIST);

  Status s = writeAll(fd, tmp, bytes);
  if (s.ok() && ::fsync(fd) != 0) s = osError("sync", tmp, errno);
  if (s.ok() && ::fchmod(fd, mode) != 0) s = osError("chmod", tmp, errno);
  if (::close(fd) != 0 && s.ok()) s = osError("close", tmp, errno);
  if (s.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) {
    s = Status::Plain("rename " + tmp + " " + path + ": " + host::fsutil::errnoText(errno));
  }
  if (!s.ok()) {
    ::unlink(tmp.c_str());
    return s;
  }
  // The new directory entry survives a crash too; a failure here changes
  // nothing about the file itself.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return Status::Ok();
}

}  // namespace

StatusOr<Target> Plan(const std::string& path, std::string_view scope, bool force, const Client& client,
                      std::string_view name, std::string_view command, const std::vector<std::string>& args) {
  Target t;
  t.client = client;
  t.Path = path;
  t.Scope = std::string(scope);
  auto resolved = resolve(path);
  if (!resolved.ok()) return resolved.status();
  int openErrno = 0;
  auto data = host::fsutil::readRegularFile(path, static_cast<size_t>(-1), &openErrno);
  if (data.ok()) {
    t.Before = std::move(*data);
  } else if (openErrno != ENOENT) {
    return data.status();
  }
  auto merged = client.Format == "toml" ? mergeTOML(t.Before, client.Key, force, name, command, args)
                                        : mergeJSON(t.Before, force, client, name, command, args);
  if (!merged.ok()) return Status::Wrap(path, merged.status());
  t.After = std::move(merged->after);
  t.Exists = merged->exists;
  t.Same = merged->same;
  t.Changed = t.Before != t.After;
  return t;
}

Status Write(const Target& target) {
  if (!target.Changed) return Status::Ok();
  auto resolved = resolve(target.Path);
  if (!resolved.ok()) return resolved.status();
  const std::string& path = *resolved;

  mode_t mode = 0644;
  if (struct stat st; ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;

  const std::string content =
      target.Before.find("\r\n") != std::string::npos ? withCRLF(target.After) : target.After;

  const std::string dir = dirOf(path);
  if (Status s = mkdirAll(dir, 0755); !s.ok()) return s;
  return replace(path, dir, content, mode);
}

}  // namespace quor::clients
