/*
 * Resolves symbolic links by walking a path from left to right, and makes directories with their
 * parents. One walk, resolveLinks, serves both the full resolution and the test for /proc, which
 * differ only in what they do with a link when it is met; resolveExisting first climbs to a part
 * that lstat finds, then hands it to the same walk. The walk keeps the resolved part in dest and
 * the text still to be read in path, and a link's target goes in front of that text.
 */
#include "host/fsutil/links.h"

#include <errno.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "host/fsutil/files.h"
#include "host/fsutil/path.h"

namespace quor::host::fsutil {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

constexpr int kMaxLinks = 255;

bool isSep(char c) { return c == filepath::kSeparator; }

// Index of the last separator of dest at or after from, or npos.
size_t lastSep(const std::string& dest, size_t from) {
  // With from at 1 the root's own separator is not found, so it cannot be cut off: "/a" gives
  // npos, "/a/b" gives 2.
  for (size_t r = dest.size(); r > from; --r) {
    if (isSep(dest[r - 1])) return r - 1;
  }
  return std::string::npos;
}

// EvalSymlinks, calling onLink with the path of each link met, before the
// link is read.
template <typename OnLink>
StatusOr<std::string> resolveLinks(std::string_view input, OnLink&& onLink) {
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
      // With no separator to cut at, or a kept ".." at the end, the ".." is written out: "/a"
      // becomes "/a/..", which Clean folds at the end.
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
      // A trailing separator counts as text left over, so "file/" fails just as "file/x" does.
      if (!S_ISDIR(st.st_mode) && end < path.size()) return Status::Plain(dest + ": not a directory");
      continue;
    }
    // A loop of links: named like the system's own error for the path asked
    // about, so the message says which file it is.
    if (++links > kMaxLinks) return osError("stat", input, ELOOP);
    onLink(dest);
    // readlink cuts a long target without an error, so only a result shorter than the buffer is
    // known to be whole. Links in /proc report size 0, hence the start at 256.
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
    path = link + path.substr(end);
    if (!link.empty() && isSep(link[0])) {
      dest = link.substr(0, 1);
      end = 1;
      vol = dest;
      volLen = 1;
    } else {
      // A relative target replaces the link's own name: with dest "/a/l" and target "../c", dest
      // goes back to "/a" and the walk restarts at "..".
      size_t r = lastSep(dest, volLen);
      if (r == std::string::npos) {
        dest = vol;
      } else {
        dest.resize(r);
      }
      end = 0;
    }
  }
  // Cleaning by text is right only now, when no element before a ".." is a link any more.
  return filepath::Clean(dest);
}

}  // namespace

StatusOr<std::string> EvalSymlinks(std::string_view path) {
  return resolveLinks(path, [](const std::string&) {});
}

// For "/a/b/c" with only "/a" there, rest grows from "c" to "b/c" and "/a" is resolved. Any lstat
// failure counts as missing, and a dangling link counts as existing, so its resolution then fails.
StatusOr<ExistingPart> resolveExisting(const std::string& path, size_t shortest) {
  ExistingPart part;
  std::string existing = path;
  for (;;) {
    struct stat st;
    if (::lstat(existing.c_str(), &st) == 0) break;
    std::string parent = filepath::Dir(existing);
    if (parent == existing || existing.size() <= shortest) return part;
    part.rest = part.rest.empty() ? filepath::Base(existing) : filepath::Join(filepath::Base(existing), part.rest);
    existing = std::move(parent);
  }
  auto real = EvalSymlinks(existing);
  if (!real.ok()) return real.status();
  part.found = true;
  part.real = std::move(real).value();
  return part;
}

// The walk's own result is dropped on purpose: a target such as "pipe:[7]" names no file, but its
// link has been seen by then. The link's directory is asked, since statfs would follow the link
// itself.
bool leadsThroughProc(std::string_view path) {
  bool through = false;
  (void)resolveLinks(path, [&](const std::string& link) {
    struct statfs fs;
    if (!through && ::statfs(filepath::Dir(link).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) through = true;
  });
  return through;
}

Status mkdirAll(const std::string& path, mode_t mode, const Disk& disk) {
  struct stat st;
  // Any failure here leads on to the creation, whose error is then the one reported.
  if (disk.statFollowing(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Ok();
    return osError("mkdir", path, ENOTDIR);
  }
  std::string parent = filepath::Dir(path);
  if (parent != path && parent != "." && parent != "/") QUOR_RETURN_IF_ERROR(mkdirAll(parent, mode, disk));
  if (int e = disk.mkdir(AT_FDCWD, path, mode); e != 0) {
    // Made in the meantime, or a name like "a/.." that exists as a directory.
    if (disk.stat(AT_FDCWD, path, &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
    return osError("mkdir", path, -e);
  }
  return Status::Ok();
}

}  // namespace quor::host::fsutil
