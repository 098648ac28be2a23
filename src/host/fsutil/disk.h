// The file operations that confinement, atomic replacement and the whole-file
// reads rest on, behind one narrow interface (Disk) so that tests can make
// any call fail: open a directory or a file by its path, open beneath a
// directory descriptor, stat (of a name, or of a path through its links),
// make a directory, list one, read, write, start the write-back, sync, set
// the mode, rename, unlink, and take a lock. The writers (atomic.h), the
// proposals store and the client configuration writer reach their files
// through these calls, and so does every whole-file read (files.h,
// readBeneath). Of their calls only these stay outside, on purpose: the
// checks of a path by its name (safeJoin, Root::relative, the resolution of
// links in links.h and realpath), closing a descriptor (Fd::reset, and the
// readers' close), the switch of a named pipe or device to blocking reads,
// and the removal of staged files by the termination handler (temp_files.h),
// which may use nothing but the system's calls.
//
// Opening beneath a directory means that no step of resolving the path
// leaves that directory: ".." above it, a link that leads out of it, and
// (unless the caller knows where the root lies, see OpenHow::rootPaths) an
// absolute link are refused with EXDEV. Links that stay inside are
// followed. The kernel's openat2 with RESOLVE_BENEATH does this where it is
// available; elsewhere, and for the cases it refuses that a hand walk can
// still take (an absolute link into the root, missing directories to make),
// the path is walked one element at a time with O_NOFOLLOW, each link read
// from the descriptor it was opened as and resolved inside the root by hand.
// What was opened is then used through its descriptor, never by name again,
// so a name swapped for a link after a check cannot lead anywhere else.
//
// Calls return a descriptor, a count of bytes or 0 for success and -errno
// for failure (the values of the system calls), so that each caller words
// its own messages.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace quor::host::fsutil {

// An open file descriptor, closed when the object goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; the error of close(2) as -errno, else 0.
  int reset();

 private:
  int fd_ = -1;
};

// A directory that an open under OpenHow::makeDirs made: its path beneath
// the directory the open began in, as the walk went (the links on the way
// resolved), and what it is (device and inode), so that its maker may
// remove it again when it is still that directory.
struct MadeDirectory {
  std::string rel;
  dev_t dev = 0;
  ino_t ino = 0;
};

// How openBeneath opens a path.
struct OpenHow {
  int flags = O_RDONLY;   // open(2) flags; O_CLOEXEC is always added
  mode_t mode = 0;        // the permission bits of a file O_CREAT makes
  bool makeDirs = false;  // make missing directories on the way (0755), the
                          // last element too when flags hold O_DIRECTORY
  bool noLinks = false;   // a link anywhere on the way is refused (ELOOP)
  // When set, the last element is not opened: the directory that holds it
  // is (with flags, which then name a directory), after a link as the last
  // element has been followed (unless flags hold O_NOFOLLOW), and *last
  // receives the element's name in it. So the directory and the name are
  // those of the real file behind the links, beneath the root. A last
  // element "." or ".." gives EISDIR.
  std::string* last = nullptr;
  // Where the root lies (absolute, cleaned; the path as given and the path
  // with its links resolved): an absolute link whose target lies below one
  // of them is followed inside the root. Empty: every absolute link is
  // refused.
  std::vector<std::string> rootPaths = {};
  // When set, each directory that makeDirs made is appended, outermost
  // first.
  std::vector<MadeDirectory>* made = nullptr;
};

enum class RenameMode : unsigned char {
  kReplace,    // the target is replaced when it exists
  kNoReplace,  // EEXIST when the target exists
  kExchange,   // both must exist; they trade places atomically
};

class Disk {
 public:
  virtual ~Disk() = default;

  // The directory at path (relative to the working directory or absolute;
  // links followed) opened with flags, O_RDONLY or O_PATH (O_DIRECTORY and
  // O_CLOEXEC are always added); a descriptor or -errno.
  virtual int openDirectory(const std::string& path, int flags = O_RDONLY) const;
  // The file at path (relative to the working directory or absolute; links
  // followed, the last one not under O_NOFOLLOW) opened with flags (open(2);
  // O_CLOEXEC is always added); a descriptor or -errno, EINVAL for a path
  // holding a NUL byte.
  virtual int openFile(const std::string& path, int flags) const;
  // The descriptor of rel (relative, "/"-separated) opened beneath dirFd,
  // or -errno: EXDEV for a path that would leave it, ELOOP for a link met
  // under noLinks (or as the last element under O_NOFOLLOW), EINVAL for a
  // path holding a NUL byte, an absolute path or an empty one.
  virtual int openBeneath(int dirFd, std::string_view rel, const OpenHow& how) const;
  // The status of name in the directory open as dirFd (AT_FDCWD: a path
  // relative to the working directory, or an absolute one), a link not
  // followed (fstatat with AT_SYMLINK_NOFOLLOW); of the file open as dirFd
  // itself when name is empty. 0 or -errno.
  virtual int stat(int dirFd, std::string_view name, struct ::stat* st) const;
  // The status of the file at path (relative to the working directory or
  // absolute) that its links lead to (stat(2)); 0 or -errno.
  virtual int statFollowing(const std::string& path, struct ::stat* st) const;
  // mkdirat of a name in a directory (AT_FDCWD: a path as in stat) with the
  // permission bits of mode (before the umask); 0 or -errno.
  virtual int mkdir(int dirFd, std::string_view name, mode_t mode) const;
  // The names in the directory open as dirFd (a descriptor of any kind,
  // O_PATH included), "." and ".." left out, in the order the system gives
  // them, appended to *names; 0 or -errno.
  virtual int listNames(int dirFd, std::vector<std::string>* names) const;
  // One read(2) of at most size bytes into buf, tried again when a signal
  // interrupts it; the count (0 at the end of the file) or -errno.
  virtual ssize_t read(int fd, char* buf, size_t size) const;
  // Writes all the bytes; 0 or -errno.
  virtual int write(int fd, std::string_view bytes) const;
  // Starts writing the file's changed pages to the disk without waiting
  // for them (sync_file_range with SYNC_FILE_RANGE_WRITE over the whole
  // file); 0 or -errno. A hint: the sync that follows makes the file
  // durable either way.
  virtual int startWriteBack(int fd) const;
  // fsync; 0 or -errno.
  virtual int sync(int fd) const;
  // fchmod to the permission bits of mode (07777); 0 or -errno.
  virtual int chmod(int fd, mode_t mode) const;
  // renameat2 between two directories; 0 or -errno. Where the file system
  // does not know kNoReplace, a hard link and an unlink stand in for it;
  // kExchange has no stand-in (EINVAL).
  virtual int rename(int fromDir, std::string_view from, int toDir, std::string_view to, RenameMode mode) const;
  // unlinkat of a name in a directory (of an empty directory with
  // directory set); 0 or -errno.
  virtual int unlink(int dirFd, std::string_view name, bool directory) const;
  // Tries once to take the exclusive advisory lock (flock) of the open
  // file; 0, -EWOULDBLOCK while another holds it, or -errno.
  virtual int tryLock(int fd) const;
};

// The system's own calls.
const Disk& realDisk();

// Removes name in dirFd and, when it is a directory, everything below it,
// depth first, never following a link (a link is removed itself), every
// call through disk. A missing entry is fine. Returns 0 or -errno; *failed
// receives the path (below dirPath) of the entry that could not be removed.
int removeAllAt(const Disk& disk, int dirFd, const std::string& dirPath, std::string_view name, std::string* failed);

// For tests: whether openBeneath may use openat2 (true by default); false
// makes every open take the hand walk.
void useOpenat2ForTesting(bool use);

}  // namespace quor::host::fsutil
