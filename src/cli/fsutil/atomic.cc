// Atomic replacement follows leveldb's file switch: write a temporary file
// next to the target, make it durable, rename it over the target, and remove
// the temporary file on every failure. The temporary file lies in the
// target's own directory so that the rename never crosses file systems.
#include "cli/fsutil/atomic.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "cli/app/context.h"
#include "cli/fsutil/path.h"
#include "cli/fsutil/files.h"
#include "quorvane/base/text.h"

namespace quor::cli::fsutil {

using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

// EvalSymlinks gives up at the 256th link it meets in one call, so a cycle such as a -> b -> a
// ends in an error instead of looping forever.
constexpr int kMaxLinks = 255;

bool isSep(char c) { return c == filepath::kSeparator; }

// Index of the last separator of dest at or after from, or npos.
size_t lastSep(const std::string& dest, size_t from) {
  // r stays one past the index it tests, so the unsigned counter never drops below zero. With from
  // = 1, "/a/b" gives 2 and "/a" gives npos, which keeps the root separator out of reach.
  for (size_t r = dest.size(); r > from; --r) {
    if (isSep(dest[r - 1])) return r - 1;
  }
  return std::string::npos;
}

Status notRegular(const std::string& path) { return Status::Plain(path + ": not a regular file; it is left as it is"); }

int openRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

Status writeAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered; the loop drops what was taken and offers the rest.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", name, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

// A new temporary file "<dir>/.<base>.<digits>.tmp", opened for writing and
// readable by the owner only until its mode is set.
StatusOr<std::pair<int, std::string>> createTemp(const std::string& dir, const std::string& base) {
  static std::mt19937_64 rng{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
  int err = 0;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = filepath::Join(dir, "." + base + "." + std::to_string(static_cast<uint32_t>(rng())) + ".tmp");
    // O_EXCL makes the open fail with EEXIST on a name already there, even a symbolic link, so a
    // file of someone else is never reused.
    int fd = openRetry(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_pair(fd, name);
    err = errno;
    // Only a name collision is worth another random name; an error such as a missing directory or
    // no permission would repeat.
    if (err != EEXIST) break;
  }
  return osError("createtemp", filepath::Join(dir, "." + base + ".*.tmp"), err);
}

}  // namespace

// Walks path one element at a time, with dest holding the resolved part so far. A link's text is
// put in front of the unread rest and the walk starts over on that. Every element other than "."
// and ".." must exist, so a missing last element is an error too.
StatusOr<std::string> EvalSymlinks(std::string_view input) {
  std::string path(input);
  size_t volLen = !path.empty() && isSep(path[0]) ? 1 : 0;
  std::string vol = path.substr(0, volLen);
  std::string dest = vol;
  int links = 0;
  for (size_t start = volLen, end = volLen; start < path.size(); start = end) {
    while (start < path.size() && isSep(path[start])) ++start;
    end = start;
    while (end < path.size() && !isSep(path[end])) ++end;
    if (end == start) break;
    std::string_view elem = std::string_view(path).substr(start, end - start);
    if (elem == ".") continue;
    if (elem == "..") {
      size_t r = lastSep(dest, volLen);
      // With nothing left to drop, or a ".." already kept at the end, the ".." is appended;
      // otherwise the last element goes. Since dest is already free of links, dropping it gives
      // the real parent. "/a/.." becomes "/a/..", which Clean reduces to "/".
      if (r == std::string::npos || dest.compare(r + 1, std::string::npos, "..") == 0) {
        if (dest.size() > volLen) dest.push_back(filepath::kSeparator);
        dest += "..";
      } else {
        dest.resize(r);
      }
      continue;
    }
    if (dest.size() > 0 && !isSep(dest.back())) dest.push_back(filepath::kSeparator);
    dest += elem;
    struct stat st;
    if (::lstat(dest.c_str(), &st) != 0) return osError("lstat", dest, errno);
    if (!S_ISLNK(st.st_mode)) {
      // More text after a non-directory is an error, even if it is only a trailing separator:
      // "file/" is refused, "file" is not.
      if (!S_ISDIR(st.st_mode) && end < path.size()) return Status::Plain(dest + ": not a directory");
      continue;
    }
    if (++links > kMaxLinks) return Status::Plain("EvalSymlinks: too many links");
    // One byte more than the reported size, because readlink cuts off silently: only a result
    // shorter than the buffer is known to be whole. A reported size of 0 starts at 257 bytes, and
    // the buffer doubles until the text fits.
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlink(dest.c_str(), link.data(), link.size());
      if (n < 0) return osError("readlink", dest, errno);
      if (static_cast<size_t>(n) < link.size()) {
        link.resize(static_cast<size_t>(n));
        break;
      }
      link.resize(link.size() * 2);
    }
    // For "/p/cur/x" with cur -> "v2", path becomes "v2/x" and dest falls back to "/p", so the
    // walk goes on to "/p/v2" and "/p/v2/x". An absolute link restarts dest at the root instead.
    path = link + path.substr(end);
    if (!link.empty() && isSep(link[0])) {
      dest = link.substr(0, 1);
      end = 1;
      vol = dest;
      volLen = 1;
    } else {
      size_t r = lastSep(dest, volLen);
      if (r == std::string::npos) {
        dest = vol;
      } else {
        dest.resize(r);
      }
      end = 0;
    }
  }
  return filepath::Clean(dest);
}

// Creates missing parents first by recursion, which stops at "/", "." or a directory that exists.
// stat follows links, so a link to a directory counts as one.
Status mkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Ok();
    return osError("mkdir", path, ENOTDIR);
  }
  std::string parent = filepath::Dir(path);
  if (parent != path && parent != "." && parent != "/") QUOR_RETURN_IF_ERROR(mkdirAll(parent, mode));
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved because the lstat below may overwrite errno.
    int err = errno;
    // Made in the meantime, or a name like "a/.." that exists as a directory.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
    return osError("mkdir", path, err);
  }
  return Status::Ok();
}

Status writeFileAtomic(const std::string& target, std::string_view bytes, mode_t mode) {
  std::string path = target;
  // A target that does not exist yet cannot be resolved; the path is then used as given.
  if (auto resolved = EvalSymlinks(target); resolved.ok()) path = *resolved;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    // Links are resolved by now; one that is left could not be (dangling or
    // a loop) and is not written through.
    if (!S_ISREG(st.st_mode)) return notRegular(path);
    // A file being replaced keeps its own permission bits; the mode argument counts only for a new
    // one.
    mode = st.st_mode & 0777;
  }
  const std::string dir = filepath::Dir(path);
  QUOR_RETURN_IF_ERROR(mkdirAll(dir, 0755));
  auto temp = createTemp(dir, filepath::Base(path));
  if (!temp.ok()) return temp.status();
  auto [fd, name] = *temp;
  Status s = writeAll(fd, bytes, name);
  // Synced before the rename, or a crash could leave the target's name on incomplete content.
  if (s.ok() && ::fsync(fd) != 0) s = osError("sync", name, errno);
  // fchmod is not subject to the umask, unlike the mode given to open.
  if (s.ok() && ::fchmod(fd, mode & 07777) != 0) s = osError("chmod", name, errno);
  // The descriptor is closed on every path, and an earlier error is the one reported.
  if (::close(fd) != 0 && s.ok()) s = osError("close", name, errno);
  if (s.ok() && ::rename(name.c_str(), path.c_str()) != 0) {
    s = Status::Plain("rename " + name + " " + path + ": " + errnoText(errno));
  }
  if (!s.ok()) ::unlink(name.c_str());
  return s;
}

// Checks rel twice: by its text, then by where its existing part really leads. With root "/p" and
// "a" a link to "/etc", "a/b.txt" passes the first check, but "/etc" lies at "../etc" from "/p"
// and is refused. The path returned is the joined one, with its links unresolved.
StatusOr<std::string> safeJoin(const std::string& root, std::string_view rel) {
  if (rel.empty() || filepath::IsAbs(rel) || rel[0] == '/' || rel[0] == '\\') {
    return Status::Plain(quorvane::quote(rel) + ": only a relative path is allowed");
  }
  std::string cleaned = filepath::Clean(filepath::FromSlash(rel));
  if (cleaned == ".." || cleaned.rfind("../", 0) == 0) {
    return Status::Plain(quorvane::quote(rel) + " leaves the project directory");
  }
  auto absRoot = filepath::Abs(root);
  if (!absRoot.ok()) return absRoot.status();
  std::string joined = filepath::Join(*absRoot, cleaned);
  std::string realRoot = *absRoot;
  // The root may itself be reached through a link, so both sides of the comparison must be
  // resolved.
  if (auto r = EvalSymlinks(*absRoot); r.ok()) realRoot = *r;

  std::string existing = joined;
  for (;;) {
    struct stat st;
    if (::lstat(existing.c_str(), &st) == 0) break;
    std::string parent = filepath::Dir(existing);
    // The climb went above the root without finding anything, so no link below the root can exist.
    if (parent == existing || parent.size() < absRoot->size()) return joined;
    existing = std::move(parent);
  }
  // lstat also finds a dangling link; resolving it fails here, so it is refused rather than taken
  // for a missing file.
  auto real = EvalSymlinks(existing);
  if (!real.ok()) return real.status();
  auto inside = filepath::Rel(realRoot, *real);
  if (!inside.ok() || *inside == ".." || inside->rfind("../", 0) == 0) {
    return Status::Plain(quorvane::quote(rel) + " resolves outside the project directory");
  }
  return joined;
}

Object WriteOutcome::jsonValue() const {
  Object o = Object::New();
  o.Set("path", Value::String(path));
  o.Set("action", Value::String(action));
  return o;
}

// Handles the entries in order and stops at the first error; outcomes then lists those finished
// before it, whose files stay written.
WriteResult writeFiles(const std::string& root, const std::vector<FileWrite>& entries, bool force, bool dryRun) {
  WriteResult result;
  for (const FileWrite& e : entries) {
    auto joined = safeJoin(root, e.path);
    if (!joined.ok()) {
      result.error = joined.status();
      return result;
    }
    std::string content = e.content;
    if (!e.keepEOL) {
      std::string lf;
      lf.reserve(content.size());
      for (size_t i = 0; i < content.size(); ++i) {
        // Drops only a CR directly before an LF: "a\r\nb" becomes "a\nb", and a lone CR stays.
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
        lf.push_back(content[i]);
      }
      content = std::move(lf);
    }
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
      auto old = readRegularFile(*joined, static_cast<size_t>(-1));
      // The file on disk is compared byte for byte with the converted content, so one that differs
      // only in CR LF line ends counts as different.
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

Status printOutcomes(const Cli& cli, const std::vector<WriteOutcome>& outcomes) {
  std::string text;
  for (const WriteOutcome& o : outcomes) {
    text += "  ";
    text += quorvane::padRight(o.action, 12);
    text += ' ';
    text += o.path;
    text += '\n';
  }
  if (text.empty()) return Status::Ok();
  return cli.writeOut(text);
}

}  // namespace quor::cli::fsutil
