// The walk keeps an explicit stack of directories, so a deep tree costs heap,
// not call stack. A directory is listed whole and closed before the walk goes
// into it, so at most one directory is open at a time. Directories below the
// root are opened with O_NOFOLLOW: a directory that was swapped for a link
// after it was listed is not entered.
#include "host/fsutil/walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "host/fsutil/path.h"

namespace quor::host::fsutil {

namespace {

EntryKind kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISREG(mode)) return EntryKind::Regular;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

struct Listed {
  std::string name;
  EntryKind kind;
};

// The entries of the directory open as fd, sorted by name bytes; fd is
// closed. Entries whose kind cannot be told are left out.
std::vector<Listed> list(int fd) {
  std::vector<Listed> out;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return out;
  }
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) break;  // the end, or an error: keep what was read
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind;
    switch (e->d_type) {
      case DT_DIR: kind = EntryKind::Directory; break;
      case DT_REG: kind = EntryKind::Regular; break;
      case DT_LNK: kind = EntryKind::Symlink; break;
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = kindOf(st.st_mode);
        break;
      }
      default: kind = EntryKind::Other;
    }
    out.push_back({std::string(name), kind});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return out;
}

int openDir(const std::string& path, bool follow) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!follow) flags |= O_NOFOLLOW;
  int fd;
  do fd = ::open(path.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

struct Frame {
  std::string path, rel;
  std::vector<Listed> entries;
  size_t next = 0;
  bool clean = false;  // path is clean: a name joins it without cleaning again
};

// filepath::Join(dir, name) for a name of one element (not "." or "..").
std::string joinName(const Frame& f, const std::string& name) {
  if (!f.clean) return filepath::Join(f.path, name);
  if (f.path == ".") return name;
  if (!f.path.empty() && f.path.back() == '/') return f.path + name;
  return f.path + "/" + name;
}

}  // namespace

void walkDir(const std::string& root, const std::function<WalkAction(const WalkEntry&)>& visit, WalkOptions options) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) return;
  EntryKind rootKind = kindOf(st.st_mode);
  bool followed = false;
  if (rootKind == EntryKind::Symlink && options.followRootLink) {
    struct stat target;
    if (::stat(root.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      rootKind = EntryKind::Directory;
      followed = true;
    }
  }
  WalkAction a = visit({root, ".", filepath::Base(root), rootKind});
  if (rootKind != EntryKind::Directory || a != WalkAction::Continue) return;

  std::vector<Frame> stack;
  int fd = openDir(root, followed);
  if (fd < 0) return;
  stack.push_back({root, "", list(fd), 0, filepath::Clean(root) == root});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Listed& e = top.entries[top.next++];
    WalkEntry entry{joinName(top, e.name), top.rel.empty() ? e.name : top.rel + "/" + e.name, e.name, e.kind};
    a = visit(entry);
    if (a == WalkAction::Stop) return;
    if (e.kind != EntryKind::Directory || a == WalkAction::SkipDir) continue;
    int sub = openDir(entry.path, false);
    if (sub < 0) continue;  // unreadable: nothing below it
    Frame f{std::move(entry.path), std::move(entry.rel), list(sub), 0, true};
    stack.push_back(std::move(f));  // `top` is not used after this
  }
}

}  // namespace quor::host::fsutil
