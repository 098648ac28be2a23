// Atomic replacement follows leveldb's file switch: write a temporary file
// next to the target, make it durable, rename it over the target, and remove
// the temporary file on every failure. The temporary file lies in the
// target's own directory so that the rename never crosses file systems.
#include "host/fsutil/atomic.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "host/fsutil/path.h"
#include "host/fsutil/files.h"
#include "quorvane/base/text.h"

namespace quor::host::fsutil {

using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

Status notRegular(const std::string& path) { return Status::Plain(path + ": not a regular file; it is left as it is"); }

int openRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

Status writeAll(int fd, std::string_view bytes, const std::string& name) {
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

// A new temporary file in dir named by the pattern, its "*" replaced by
// random digits; opened for writing and readable by the owner only until
// its mode is set.
StatusOr<std::pair<int, std::string>> createTemp(const std::string& dir, std::string_view pattern) {
  static std::mt19937_64 rng{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
  const size_t star = pattern.find('*');
  const std::string head(pattern.substr(0, star));
  const std::string tail(star == std::string_view::npos ? std::string_view() : pattern.substr(star + 1));
  int err = 0;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = filepath::Join(dir, head + std::to_string(static_cast<uint32_t>(rng())) + tail);
    int fd = openRetry(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_pair(fd, name);
    err = errno;
    if (err != EEXIST) break;
  }
  return osError("createtemp", filepath::Join(dir, std::string(pattern)), err);
}

}  // namespace

Status replaceFile(const std::string& path, std::string_view pattern, std::string_view bytes, mode_t mode,
                   bool syncDir) {
  const std::string dir = filepath::Dir(path);
  auto temp = createTemp(dir, pattern);
  if (!temp.ok()) return temp.status();
  auto [fd, name] = *temp;
  Status s = writeAll(fd, bytes, name);
  if (s.ok() && ::fsync(fd) != 0) s = osError("sync", name, errno);
  if (s.ok() && ::fchmod(fd, mode & 07777) != 0) s = osError("chmod", name, errno);
  if (::close(fd) != 0 && s.ok()) s = osError("close", name, errno);
  if (s.ok() && ::rename(name.c_str(), path.c_str()) != 0) {
    s = Status::Plain("rename " + name + " " + path + ": " + errnoText(errno));
  }
  if (!s.ok()) {
    ::unlink(name.c_str());
    return s;
  }
  if (syncDir) {
    // The new directory entry survives a crash too; a failure here changes
    // nothing about the file itself.
    if (int dfd = openRetry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
      (void)::fsync(dfd);
      ::close(dfd);
    }
  }
  return Status::Ok();
}

Status writeFileAtomic(const std::string& target, std::string_view bytes, mode_t mode) {
  std::string path = target;
  if (auto resolved = EvalSymlinks(target); resolved.ok()) path = *resolved;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    // Links are resolved by now; one that is left could not be (dangling or
    // a loop) and is not written through.
    if (!S_ISREG(st.st_mode)) return notRegular(path);
    mode = st.st_mode & 0777;
  }
  QUOR_RETURN_IF_ERROR(mkdirAll(filepath::Dir(path), 0755));
  return replaceFile(path, "." + filepath::Base(path) + ".*.tmp", bytes, mode, false);
}

StatusOr<std::string> safeJoin(const std::string& root, std::string_view rel, std::string_view rootName) {
  if (rel.empty() || filepath::IsAbs(rel) || rel[0] == '/' || rel[0] == '\\') {
    return Status::Plain(quorvane::quote(rel) + ": only a relative path is allowed");
  }
  std::string cleaned = filepath::Clean(filepath::FromSlash(rel));
  if (cleaned == ".." || cleaned.rfind("../", 0) == 0) {
    return Status::Plain(quorvane::quote(rel) + " leaves " + std::string(rootName));
  }
  auto absRoot = filepath::Abs(root);
  if (!absRoot.ok()) return absRoot.status();
  std::string joined = filepath::Join(*absRoot, cleaned);
  std::string realRoot = *absRoot;
  if (auto r = EvalSymlinks(*absRoot); r.ok()) realRoot = *r;

  std::string existing = joined;
  for (;;) {
    struct stat st;
    if (::lstat(existing.c_str(), &st) == 0) break;
    std::string parent = filepath::Dir(existing);
    if (parent == existing || parent.size() < absRoot->size()) return joined;
    existing = std::move(parent);
  }
  auto real = EvalSymlinks(existing);
  if (!real.ok()) return real.status();
  auto inside = filepath::Rel(realRoot, *real);
  if (!inside.ok() || *inside == ".." || inside->rfind("../", 0) == 0) {
    return Status::Plain(quorvane::quote(rel) + " resolves outside " + std::string(rootName));
  }
  return joined;
}

Object WriteOutcome::jsonValue() const {
  Object o = Object::New();
  o.Set("path", Value::String(path));
  o.Set("action", Value::String(action));
  return o;
}

WriteResult writeFiles(const std::string& root, const std::vector<FileWrite>& entries, bool force, bool dryRun) {
  WriteResult result;
  for (const FileWrite& e : entries) {
    auto joined = safeJoin(root, e.path);
    if (!joined.ok()) {
      result.error = joined.status();
      return result;
    }
    std::string content = e.keepEOL ? e.content : quorvane::crlfToLF(e.content);
    mode_t mode = e.mode == 0 ? 0644 : e.mode;

    std::string_view action;
    struct stat st;
    if (::stat(joined->c_str(), &st) != 0) {
      if (errno != ENOENT) {
        result.error = osError("stat", *joined, errno);
        return result;
      }
      action = kCreated;
    } else if (!S_ISREG(st.st_mode)) {
      result.error = notRegular(*joined);
      return result;
    } else {
      auto old = readRegularFile(*joined, kReadLimit);
      if (old.ok() && *old == content) {
        action = kUnchanged;
      } else if (!force) {
        if (!old.ok()) {
          // Never written over unread: the user may not see what would be lost.
          result.error = old.status();
          return result;
        }
        action = kKept;
      } else {
        action = kOverwritten;
      }
    }
    std::string outcome(action);
    if (action == kCreated || action == kOverwritten) {
      if (dryRun) {
        outcome = "would be " + outcome;
      } else if (Status s = writeFileAtomic(*joined, content, mode); !s.ok()) {
        result.error = s;
        return result;
      }
    }
    result.outcomes.push_back({e.path, std::move(outcome)});
  }
  return result;
}

std::string outcomeLines(const std::vector<WriteOutcome>& outcomes) {
  std::string text;
  for (const WriteOutcome& o : outcomes) {
    text += "  ";
    text += quorvane::padRight(o.action, 12);
    text += ' ';
    text += o.path;
    text += '\n';
  }
  return text;
}

}  // namespace quor::host::fsutil
