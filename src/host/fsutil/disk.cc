// The real file operations. openBeneath asks the kernel first (openat2 with
// RESOLVE_BENEATH, which resolves the whole path in one call and refuses
// every way out); the hand walk below takes over where the kernel lacks
// openat2, where the caller wants missing directories made, and where the
// kernel refused an absolute link that may still lead into the root.
//
// The walk holds a descriptor for every directory it went through, so ".."
// returns to the directory it came from (never to whatever the name ".."
// names by then) and stops at the starting directory. Each element is
// opened with O_PATH | O_NOFOLLOW: a link is opened as itself, and its
// target is read from that descriptor, so the link that is resolved is the
// one that was met, not one swapped in under its name afterwards.
#include "host/fsutil/disk.h"

#include <dirent.h>
#include <errno.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <optional>

#include "host/fsutil/path.h"

namespace quor::host::fsutil {

namespace {

// Links followed in one open, as the kernel allows.
constexpr int kMaxLinks = 40;
// Elements handled in one open (links and made directories included):
// bounds a walk that races with someone who keeps changing the tree.
constexpr size_t kMaxSteps = 1 << 16;

std::atomic<bool> openat2Allowed{true};
// Cleared once the kernel (or a sandbox) has refused the call itself.
std::atomic<bool> openat2Present{true};

int retryOpenat(int dirFd, const char* name, int flags, mode_t mode) {
  int fd;
  do fd = ::openat(dirFd, name, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The elements of a "/"-separated path, in order, pushed in front of parts.
void pushFront(std::deque<std::string>& parts, std::string_view path) {
  std::vector<std::string> elems;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) elems.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  for (auto it = elems.rbegin(); it != elems.rend(); ++it) parts.push_front(std::move(*it));
}

// The target of the link open as fd (O_PATH | O_NOFOLLOW); 0 or -errno.
int readLinkOf(int fd, std::string& target) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(fd, "", buf.data(), buf.size());
    if (n < 0) return -errno;
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      target = std::move(buf);
      return 0;
    }
    if (buf.size() > (size_t{1} << 20)) return -ENAMETOOLONG;
    buf.resize(buf.size() * 2);
  }
}

// An absolute link target as a path relative to the root, when it lies
// below one of the root's paths.
bool mapIntoRoot(const std::vector<std::string>& roots, std::string_view target, std::string& rel) {
  const std::string t = filepath::Clean(target);
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    if (t == root) {
      rel = ".";
      return true;
    }
    const std::string prefix = root == "/" ? root : root + "/";
    if (t.starts_with(prefix)) {
      rel = t.substr(prefix.size());
      return true;
    }
  }
  return false;
}

// The hand walk of openBeneath, one element of the path at a time. Each
// element is one of three cases: one before the last (a directory to go
// into), the last when the caller wants the directory that holds it
// (OpenHow::last), and the last opened with the caller's flags. A link met
// in any of them puts its target in front of the elements still to go.
class Walk {
 public:
  Walk(int dirFd, std::string_view rel, const OpenHow& how)
      : dirFd_(dirFd), how_(how), noFollowLast_((how.flags & O_NOFOLLOW) != 0) {
    pushFront(parts_, rel);
    if (parts_.empty()) parts_.emplace_back(".");
  }

  // A descriptor, or -errno.
  int run() {
    for (size_t steps = 0; !parts_.empty(); ++steps) {
      if (steps > kMaxSteps) return -ELOOP;
      std::string name = std::move(parts_.front());
      parts_.pop_front();
      if (name == "..") {
        if (stack_.empty()) return -EXDEV;
        stack_.pop_back();
        names_.pop_back();
        if (!parts_.empty()) continue;
        name = ".";
      } else if (name == "." && !parts_.empty()) {
        continue;
      }
      const Step step = !parts_.empty()        ? enter(std::move(name))
                        : how_.last != nullptr ? holder(std::move(name))
                                               : openLast(std::move(name));
      if (step) return *step;
    }
    return -ENOENT;
  }

 private:
  // What a step gives: nothing while the walk goes on, else the walk's
  // result (a descriptor or -errno).
  using Step = std::optional<int>;
  static Step goOn(int err) { return err == 0 ? Step() : Step(err); }

  int cur() const { return stack_.empty() ? dirFd_ : stack_.back().get(); }

  // An element before the last: the directory to go on in, made when it is
  // missing and the caller wants it.
  Step enter(std::string name) {
    int fd = retryOpenat(cur(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
      int err = errno;
      if (err == ENOENT && how_.makeDirs) return makeDir(std::move(name));
      return -err;
    }
    Fd f(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return -errno;
    if (S_ISLNK(st.st_mode)) return goOn(follow(fd));
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    stack_.push_back(std::move(f));
    names_.push_back(std::move(name));
    return std::nullopt;
  }

  // The last element under OpenHow::last: the directory that holds it,
  // once a link as the element is followed (unless O_NOFOLLOW).
  Step holder(std::string name) {
    if (name == "." || name == "..") return -EISDIR;
    struct stat st;
    if (!noFollowLast_ && ::fstatat(cur(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      int l = retryOpenat(cur(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
      if (l < 0) return -errno;
      Fd link(l);
      if (::fstat(l, &st) != 0) return -errno;
      if (S_ISLNK(st.st_mode)) return goOn(follow(l));
    }
    int dir = retryOpenat(cur(), ".", (how_.flags & ~O_NOFOLLOW) | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0) return -errno;
    *how_.last = std::move(name);
    return dir;
  }

  // The last element, opened with the caller's flags; a link is never
  // followed by the kernel here, but by the walk.
  Step openLast(std::string name) {
    int fd = retryOpenat(cur(), name.c_str(), how_.flags | O_NOFOLLOW | O_CLOEXEC, how_.mode);
    if (fd >= 0) {
      if ((how_.flags & O_PATH) != 0 && !noFollowLast_) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
          Fd link(fd);
          return goOn(follow(fd));
        }
      }
      return fd;
    }
    int err = errno;
    if (err == ENOENT && how_.makeDirs && (how_.flags & O_DIRECTORY) != 0) return makeDir(std::move(name));
    if (err != ELOOP && err != ENOTDIR) return -err;
    // O_NOFOLLOW met a link (ELOOP, or ENOTDIR together with O_DIRECTORY),
    // or the entry is not a directory after all.
    int l = retryOpenat(cur(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (l < 0) return -err;
    Fd link(l);
    struct stat st;
    if (::fstat(l, &st) != 0) return -errno;
    if (!S_ISLNK(st.st_mode)) {
      if (err != ELOOP) return -err;
      // Swapped for something else in the meantime: try the name again.
      parts_.push_front(std::move(name));
      return std::nullopt;
    }
    if (noFollowLast_) return -ELOOP;
    return goOn(follow(l));
  }

  // Makes the missing directory name in the current one, and takes the
  // element again.
  Step makeDir(std::string name) {
    if (::mkdirat(cur(), name.c_str(), 0755) == 0) {
      struct stat st;
      if (how_.made != nullptr && ::fstatat(cur(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(st.st_mode)) {
        std::string rel;
        for (const std::string& n : names_) rel += n + "/";
        how_.made->push_back({rel + name, st.st_dev, st.st_ino});
      }
    } else if (errno != EEXIST) {
      return -errno;
    }
    parts_.push_front(std::move(name));
    return std::nullopt;
  }

  // Goes on at the target of the link open as fd, met in the current
  // directory; 0 or -errno.
  int follow(int fd) {
    if (how_.noLinks || ++links_ > kMaxLinks) return -ELOOP;
    std::string target;
    if (int e = readLinkOf(fd, target); e != 0) return e;
    if (target.empty()) return -ENOENT;
    if (target[0] == '/') {
      std::string inside;
      if (!mapIntoRoot(how_.rootPaths, target, inside)) return -EXDEV;
      stack_.clear();
      names_.clear();
      pushFront(parts_, inside);
    } else {
      pushFront(parts_, target);
    }
    if (parts_.empty()) parts_.emplace_back(".");
    return 0;
  }

  const int dirFd_;
  const OpenHow& how_;
  const bool noFollowLast_;
  std::deque<std::string> parts_;   // the elements still to go
  std::vector<Fd> stack_;           // the directories entered below dirFd
  std::vector<std::string> names_;  // and their names
  int links_ = 0;
};

int viaOpenat2(int dirFd, const std::string& rel, const OpenHow& how) {
  struct open_how h {};
  h.flags = static_cast<uint64_t>(how.flags | O_CLOEXEC);
  if ((how.flags & O_CREAT) != 0) h.mode = how.mode;
  h.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (how.noLinks ? RESOLVE_NO_SYMLINKS : 0);
  long fd;
  do fd = ::syscall(SYS_openat2, dirFd, rel.c_str(), &h, sizeof h);
  while (fd < 0 && errno == EINTR);
  return fd >= 0 ? static_cast<int>(fd) : -errno;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Fd::reset() {
  if (fd_ < 0) return 0;
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0 || errno == EINTR ? 0 : -errno;
}

int Disk::openDirectory(const std::string& path, int flags) const {
  int fd;
  do fd = ::open(path.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd >= 0 ? fd : -errno;
}

int Disk::openFile(const std::string& path, int flags) const {
  if (path.find('\0') != std::string::npos) return -EINVAL;
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd >= 0 ? fd : -errno;
}

int Disk::openBeneath(int dirFd, std::string_view rel, const OpenHow& how) const {
  if (rel.empty() || rel[0] == '/' || rel.find('\0') != std::string_view::npos) return -EINVAL;
  const std::string path(rel);
  if (!how.makeDirs && how.last == nullptr && openat2Allowed.load() && openat2Present.load()) {
    int fd = viaOpenat2(dirFd, path, how);
    if (fd >= 0) return fd;
    switch (-fd) {
      case ENOSYS:
      case EPERM:  // a sandbox that forbids the call
        openat2Present.store(false);
        break;
      case EXDEV:
        // An absolute link may still lead into the root.
        if (how.rootPaths.empty() || how.noLinks) return fd;
        break;
      case EAGAIN:  // a rename raced with the resolution
        break;
      default: return fd;
    }
  }
  return Walk(dirFd, path, how).run();
}

ssize_t Disk::read(int fd, char* buf, size_t size) const {
  ssize_t n;
  do n = ::read(fd, buf, size);
  while (n < 0 && errno == EINTR);
  return n >= 0 ? n : -errno;
}

int Disk::write(int fd, std::string_view bytes) const {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int Disk::stat(int dirFd, std::string_view name, struct ::stat* st) const {
  if (name.empty()) return ::fstat(dirFd, st) == 0 ? 0 : -errno;
  const std::string n(name);
  return ::fstatat(dirFd, n.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int Disk::statFollowing(const std::string& path, struct ::stat* st) const {
  return ::stat(path.c_str(), st) == 0 ? 0 : -errno;
}

int Disk::mkdir(int dirFd, std::string_view name, mode_t mode) const {
  const std::string n(name);
  return ::mkdirat(dirFd, n.c_str(), mode) == 0 ? 0 : -errno;
}

int Disk::listNames(int dirFd, std::vector<std::string>* names) const {
  int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -errno;
  // A descriptor opened with O_PATH cannot be read: reopen the directory.
  int readable = retryOpenat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  ::close(fd);
  if (readable < 0) return -errno;
  DIR* d = ::fdopendir(readable);
  if (d == nullptr) {
    int err = errno;
    ::close(readable);
    return -err;
  }
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names->emplace_back(n);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  return -err;
}

int Disk::startWriteBack(int fd) const { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : -errno; }

int Disk::sync(int fd) const { return ::fsync(fd) == 0 ? 0 : -errno; }

int Disk::chmod(int fd, mode_t mode) const { return ::fchmod(fd, mode & 07777) == 0 ? 0 : -errno; }

int Disk::rename(int fromDir, std::string_view from, int toDir, std::string_view to, RenameMode mode) const {
  const std::string a(from), b(to);
  unsigned flags = mode == RenameMode::kNoReplace  ? RENAME_NOREPLACE
                   : mode == RenameMode::kExchange ? RENAME_EXCHANGE
                                                   : 0;
  if (flags == 0) return ::renameat(fromDir, a.c_str(), toDir, b.c_str()) == 0 ? 0 : -errno;
  if (::renameat2(fromDir, a.c_str(), toDir, b.c_str(), flags) == 0) return 0;
  int err = errno;
  if (mode == RenameMode::kNoReplace && (err == EINVAL || err == ENOSYS)) {
    // A file system without the flag: a new link fails just as the rename
    // would when the target exists.
    if (::linkat(fromDir, a.c_str(), toDir, b.c_str(), 0) != 0) return -errno;
    (void)::unlinkat(fromDir, a.c_str(), 0);
    return 0;
  }
  return -err;
}

int Disk::unlink(int dirFd, std::string_view name, bool directory) const {
  const std::string n(name);
  return ::unlinkat(dirFd, n.c_str(), directory ? AT_REMOVEDIR : 0) == 0 ? 0 : -errno;
}

int Disk::tryLock(int fd) const { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : -errno; }

const Disk& realDisk() {
  static const Disk disk;
  return disk;
}

void useOpenat2ForTesting(bool use) { openat2Allowed.store(use); }

int removeAllAt(const Disk& disk, int dirFd, const std::string& dirPath, std::string_view name, std::string* failed) {
  auto fail = [&](int err, const std::string& path) {
    if (failed != nullptr) *failed = path;
    return err;
  };
  const std::string top(name);
  const std::string topPath = filepath::Join(dirPath, top);
  struct stat st;
  if (int e = disk.stat(dirFd, top, &st); e != 0) return e == -ENOENT ? 0 : fail(e, topPath);
  if (!S_ISDIR(st.st_mode)) {
    int e = disk.unlink(dirFd, top, false);
    return e == 0 || e == -ENOENT ? 0 : fail(e, topPath);
  }
  // Depth first without recursion: a hostile tree may be very deep.
  struct Frame {
    Fd dir;
    std::string path, name;
    std::vector<std::string> children;
    size_t next = 0;
  };
  std::vector<Frame> frames;
  auto enter = [&](int parent, const std::string& child, const std::string& path) -> int {
    int fd = disk.openBeneath(parent, child, {.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW, .noLinks = true});
    if (fd < 0) return fd;
    Frame f{Fd(fd), path, child, {}, 0};
    if (int e = disk.listNames(fd, &f.children); e != 0) return e;
    frames.push_back(std::move(f));
    return 0;
  };
  if (int e = enter(dirFd, top, topPath); e != 0) return fail(e, topPath);
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next < f.children.size()) {
      const std::string child = f.children[f.next++];
      const std::string path = filepath::Join(f.path, child);
      if (int e = disk.stat(f.dir.get(), child, &st); e != 0) {
        if (e == -ENOENT) continue;
        return fail(e, path);
      }
      if (S_ISDIR(st.st_mode)) {
        if (int e = enter(f.dir.get(), child, path); e != 0) return fail(e, path);
      } else if (int e = disk.unlink(f.dir.get(), child, false); e != 0 && e != -ENOENT) {
        return fail(e, path);
      }
      continue;
    }
    const std::string path = f.path, done = f.name;
    frames.pop_back();
    const int parent = frames.empty() ? dirFd : frames.back().dir.get();
    if (int e = disk.unlink(parent, done, true); e != 0 && e != -ENOENT) return fail(e, path);
  }
  return 0;
}

}  // namespace quor::host::fsutil
