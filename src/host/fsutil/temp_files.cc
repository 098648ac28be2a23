// The registry is walked by a signal handler, so everything the handler
// touches is a plain array of slots behind atomic words: no allocator, no
// lock, no standard-library container. A slot's word is its directory
// descriptor when the slot holds a name, kFree when it is free and kClaimed
// while a registration fills the name and kind in; the handler removes only
// what a complete slot names. Blocks are chained and never freed, so a
// pointer the handler follows stays valid.
//
// The removal of a tree keeps its state on the handler's own stack, not in
// static buffers, so that two threads that take a signal at once do not
// share one.
#include "host/fsutil/temp_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace quor::host::fsutil {

namespace {

constexpr int kFree = -1;
constexpr int kClaimed = -2;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Slot {
  std::atomic<int> dir{kFree};
  TempFile::Kind kind = TempFile::Kind::kFile;
  char name[NAME_MAX + 1] = {};
};

constexpr size_t kSlotsPerBlock = 64;

struct Block {
  Slot slots[kSlotsPerBlock];
  std::atomic<Block*> next{nullptr};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<Block*>::is_always_lock_free,
              "the signal handler reads the registry through lock-free atomics only");

constinit Block firstBlock;

// A free slot, claimed (its word kClaimed); a new block when all are taken.
Slot* claim() {
  for (Block* b = &firstBlock;;) {
    for (Slot& s : b->slots) {
      int expected = kFree;
      if (s.dir.load(std::memory_order_relaxed) == kFree &&
          s.dir.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) {
        return &s;
      }
    }
    Block* next = b->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      Block* fresh = new Block;
      if (b->next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel)) {
        next = fresh;
      } else {
        delete fresh;  // another thread chained one first; next is that one
      }
    }
    b = next;
  }
}

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

// Only async-signal-safe calls from here on: openat, getdents64 (a bare
// system call), unlinkat, close, sigaction, sigprocmask, raise. No library
// string function either: the copies below are plain loops.

constexpr int kWalkOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Copies n bytes of from into to and ends them with a NUL.
void copyName(char* to, const char* from, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
  to[n] = '\0';
}

size_t nameLength(const char* name) {
  size_t n = 0;
  while (name[n] != '\0') ++n;
  return n;
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The removal of one registered tree: top in the directory open as dir,
// and the path below top of the directory being emptied, which grows by
// one element for each directory that still holds something and shrinks
// as each one is removed. Each step opens that directory afresh from dir,
// so no descriptor is kept between steps. The walk makes at most
// kMaxCalls system calls, a second or so of work: far more than a staged
// proposal needs, and a bound on what a tree that another program keeps
// filling can cost a process that is asked to end.
class TreeRemoval {
 public:
  TreeRemoval(int dir, const char* top) : dir_(dir), top_(top) {}

  void run() {
    char sub[NAME_MAX + 1];
    while (calls_ > 0) {
      const int fd = openPath(len_);
      if (fd < 0) return;  // gone, or not a directory this walk may enter
      const int cleared = clearEntries(fd, sub);
      (void)::close(fd);
      if (cleared < 0) return;
      if (cleared > 0) {
        if (!descend(sub)) return;
        continue;
      }
      if (len_ == 0) {
        if (spend()) (void)::unlinkat(dir_, top_, AT_REMOVEDIR);
        return;
      }
      // The emptied directory goes from its parent; one that something was
      // put into meanwhile is emptied again.
      size_t cut = len_;
      while (cut > 0 && path_[cut - 1] != '/') --cut;
      const size_t parentLen = cut == 0 ? 0 : cut - 1;
      copyName(sub, path_ + cut, len_ - cut);
      const int parent = openPath(parentLen);
      if (parent < 0 || !spend()) return;
      const int removed = ::unlinkat(parent, sub, AT_REMOVEDIR);
      const int err = errno;
      (void)::close(parent);
      if (removed == 0 || err == ENOENT) {
        len_ = parentLen;
      } else if (err != ENOTEMPTY && err != EEXIST) {
        return;
      }
    }
  }

 private:
  static constexpr long kMaxCalls = 1L << 18;

  bool spend() { return calls_-- > 0; }

  int openDir(int at, const char* name) {
    int fd = -1;
    do {
      if (!spend()) return -1;
      fd = ::openat(at, name, kWalkOpen);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  // The directory at the first len bytes of the path (empty: top itself),
  // opened one element at a time without following a link; -1 when it
  // cannot be.
  int openPath(size_t len) {
    int fd = openDir(dir_, top_);
    char element[NAME_MAX + 1];
    for (size_t i = 0; fd >= 0 && i < len;) {
      size_t j = i;
      while (j < len && path_[j] != '/') ++j;
      copyName(element, path_ + i, j - i);
      const int next = openDir(fd, element);
      (void)::close(fd);
      fd = next;
      i = j + 1;
    }
    return fd;
  }

  // Whether the path has room for one more element, which it then ends in.
  bool descend(const char* name) {
    const size_t n = nameLength(name);
    const size_t sep = len_ == 0 ? 0 : 1;
    if (len_ + sep + n >= sizeof path_) return false;
    if (sep != 0) path_[len_] = '/';
    copyName(path_ + len_ + sep, name, n);
    len_ += sep + n;
    return true;
  }

  // Removes every entry of the directory open as fd that can go at once
  // (files, links, empty directories); the first directory that still
  // holds something is named in sub and ends the pass. 1 with sub, 0 when
  // the directory was left empty, -1 when an entry cannot be removed or
  // the calls are spent.
  int clearEntries(int fd, char (&sub)[NAME_MAX + 1]) {
    alignas(struct dirent64) char buf[4096];
    for (;;) {
      if (!spend()) return -1;
      const ssize_t n = ::getdents64(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? 0 : -1;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
        at += e->d_reclen;
        const char* name = e->d_name;
        if (isDotOrDotDot(name)) continue;
        if (!spend()) return -1;
        if (::unlinkat(fd, name, 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR && errno != EPERM) return -1;
        if (!spend()) return -1;
        if (::unlinkat(fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
        if (errno != ENOTEMPTY && errno != EEXIST) return -1;
        copyName(sub, name, nameLength(name));
        return 1;
      }
    }
  }

  const int dir_;
  const char* const top_;
  long calls_ = kMaxCalls;
  char path_[PATH_MAX];
  size_t len_ = 0;
};

void onTermination(int sig) {
  const int saved = errno;
  for (Block* b = &firstBlock; b != nullptr; b = b->next.load(std::memory_order_acquire)) {
    for (Slot& s : b->slots) {
      const int dir = s.dir.load(std::memory_order_acquire);
      if (dir < 0) continue;
      if (s.kind == TempFile::Kind::kTree) {
        TreeRemoval(dir, s.name).run();
      } else {
        (void)::unlinkat(dir, s.name, 0);
      }
    }
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)::sigaction(sig, &dfl, nullptr);
  // The signal is blocked while its handler runs: let it through, so that
  // the raise below ends the process now, with the signal's own status.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  (void)::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(sig);
  errno = saved;
}

}  // namespace

DeferTermination::DeferTermination() {
  const sigset_t set = terminationSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}

DeferTermination::~DeferTermination() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

bool DeferTermination::pending() {
  sigset_t waiting;
  if (::sigpending(&waiting) != 0) return false;
  for (int s : kSignals) {
    if (sigismember(&waiting, s) != 1) continue;
    // A blocked signal stays pending even when it is ignored (a job started
    // with nohup, SIGINT in a background job); it is dropped when the guard
    // goes and ends nothing, so it is not a reason to give up.
    struct sigaction now {};
    if (::sigaction(s, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) continue;
    return true;
  }
  return false;
}

TempFile::TempFile(int dirFd, std::string name, Kind kind) : name_(std::move(name)) {
  if (dirFd < 0 || name_.empty() || name_.size() > NAME_MAX || name_ == "." || name_ == ".." ||
      name_.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return;
  }
  Slot* s = claim();
  s->kind = kind;
  std::memcpy(s->name, name_.data(), name_.size());
  s->name[name_.size()] = '\0';
  s->dir.store(dirFd, std::memory_order_release);
  slot_ = s;
}

TempFile::TempFile(TempFile&& other) noexcept : slot_(other.slot_), name_(std::move(other.name_)) {
  other.slot_ = nullptr;
  other.name_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = other.slot_;
    name_ = std::move(other.name_);
    other.slot_ = nullptr;
    other.name_.clear();
  }
  return *this;
}

void TempFile::release() {
  if (slot_ != nullptr) static_cast<Slot*>(slot_)->dir.store(kFree, std::memory_order_release);
  slot_ = nullptr;
}

void removeTempFilesOnTermination() {
  struct sigaction sa {};
  sa.sa_handler = onTermination;
  sa.sa_mask = terminationSignals();  // one cleanup at a time
  sa.sa_flags = SA_RESTART;
  for (int s : kSignals) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;
    (void)::sigaction(s, &sa, nullptr);
  }
}

size_t registeredTempFilesForTesting() {
  size_t n = 0;
  for (Block* b = &firstBlock; b != nullptr; b = b->next.load(std::memory_order_acquire)) {
    for (Slot& s : b->slots) n += s.dir.load(std::memory_order_acquire) >= 0 ? 1 : 0;
  }
  return n;
}

}  // namespace quor::host::fsutil
