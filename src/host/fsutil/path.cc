// The lexical path rules of path.h for POSIX systems ("/" only).
// Everything here works on texts; only Getwd and Abs look at the system.
#include "host/fsutil/path.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "host/fsutil/files.h"

namespace quor::host::filepath {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

bool isSep(char c) { return c == kSeparator; }

}  // namespace

bool IsAbs(std::string_view path) { return !path.empty() && isSep(path[0]); }

// Builds the result from left to right, with out always clean so far. "a/../../b" goes through
// "a", "", ".." and ends as "../b".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = isSep(path[0]);
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  // r: next byte to read; dotdot: the length of out that ".." may not
  // remove (the root, or ".." elements already written).
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back(kSeparator);
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSep(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSep(path[r + 1]))) {
      // This branch also takes a "." that ends the path, so the next one can read path[r + 1]
      // without passing the end.
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSep(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        // Cuts the last element with the separator before it, but not below dotdot: "/a/b" becomes
        // "/a", and "/a" becomes "/".
        size_t w = out.size() - 1;
        while (w > dotdot && !isSep(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(kSeparator);
        out += "..";
        dotdot = out.size();
      }
    } else {
      // The root already ends in a separator, so the first element after it gets none.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(kSeparator);
      for (; r < n && !isSep(path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out = ".";
  return out;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined.push_back(kSeparator);
    joined += e;
    any = true;
  }
  // Returned before Clean, which would turn the empty text into ".".
  if (!any) return "";
  return Clean(joined);
}

// A trailing separator ends the directory part, so "a/b/" gives "a/b" here while Base gives "b".
std::string Dir(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) --i;
  return Clean(path.substr(0, i));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSep(path.back())) path.remove_suffix(1);
  size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) --i;
  path = path.substr(i);
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

// Scans back from the end and stops at a separator: "a.tar.gz" gives ".gz", "a.d/b" gives "", and
// ".rc" is an extension as a whole.
std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0 && !isSep(path[i - 1]); --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

// Nothing is cleaned, so the two parts put together are the path again, byte for byte.
std::pair<std::string, std::string> Split(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) --i;
  return {std::string(path.substr(0, i)), std::string(path.substr(i))};
}

StatusOr<std::string> Getwd() {
  struct stat dot;
  if (::stat(".", &dot) != 0) return fsutil::osError("stat", ".", errno);
  // Prefer $PWD when it names the same directory as ".": it keeps the
  // path the user sees (through links) instead of the resolved one.
  if (const char* pwd = std::getenv("PWD"); pwd && pwd[0] == '/') {
    struct stat d;
    // Device and inode together identify a directory; a stale $PWD fails this test and getcwd is
    // asked instead.
    if (::stat(pwd, &d) == 0 && d.st_dev == dot.st_dev && d.st_ino == dot.st_ino) return std::string(pwd);
  }
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    // ERANGE means the buffer was too small. It doubles from 4096 bytes, and the call gives up
    // once 2 MiB is not enough either.
    if (errno != ERANGE || buf.size() > (1u << 20)) return Status::Plain("getwd: " + fsutil::errnoText(errno));
    buf.resize(buf.size() * 2);
  }
}

StatusOr<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  auto wd = Getwd();
  if (!wd.ok()) return wd.status();
  // An empty path adds nothing in Join, so it gives the working directory.
  return Join(*wd, path);
}

StatusOr<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  const std::string base0 = Clean(basepath), targ = Clean(targpath);
  // Equal paths must leave here: the loop below ends only at a difference, and would compare two
  // empty ends forever.
  if (targ == base0) return std::string(".");
  // As an empty base, "." has no element to climb out of, so the target comes back as it is.
  std::string_view base = base0 == "." ? std::string_view() : std::string_view(base0);
  auto cannot = [&] {
    return Status::Plain("Rel: can't make " + std::string(targpath) + " relative to " + std::string(basepath));
  };
  const bool baseSlashed = !base.empty() && isSep(base[0]);
  const bool targSlashed = !targ.empty() && isSep(targ[0]);
  if (baseSlashed != targSlashed) return cannot();
  // Position base[b0:bi] and targ[t0:ti] at the first differing elements.
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && !isSep(base[bi])) ++bi;
    while (ti < tl && !isSep(targ[ti])) ++ti;
    if (targ.compare(t0, ti - t0, base.substr(b0, bi - b0)) != 0) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // Clean leaves ".." only at the front of a relative path, so if any is left in base, the first
  // element left is one.
  if (base.substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // Base elements are left: climb out of each before going down.
    std::string out = "..";
    // One ".." for the first element left and one more for each separator: from "a/b/c" to "a/d",
    // "b/c" is left, giving "../../d".
    for (size_t i = b0; i < bl; ++i) {
      if (isSep(base[i])) out += "/..";
    }
    if (t0 != tl) {
      out.push_back(kSeparator);
      out.append(targ, t0, std::string::npos);
    }
    return out;
  }
  return targ.substr(t0);
}

bool Contains(std::string_view base, std::string_view target) {
  const std::string b = Clean(base), t = Clean(target);
  if (IsAbs(b) != IsAbs(t)) return false;
  // The root needs its own case: it ends in the separator that the last test looks for after the
  // base.
  if (b == t || b == "/") return true;
  // "." is no text prefix of a cleaned path like "a/b", so here the target is only checked for a
  // climb at its front.
  if (b == ".") return t != ".." && !t.starts_with("../");
  // Climbing out of a base that begins with ".." cannot be expressed.
  return t.size() > b.size() && t.compare(0, b.size(), b) == 0 && t[b.size()] == '/';
}

}  // namespace quor::host::filepath
