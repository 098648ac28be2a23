// The registry is walked by a signal handler, so everything the handler
// touches is a plain array of slots behind atomic words: no allocator, no
// lock, no standard-library container. A slot's word is its directory
// descriptor when the slot holds a name, kFree when it is free and kClaimed
// while a registration fills the name in; the handler removes only what a
// complete slot names. Blocks are chained and never freed, so a pointer the
// handler follows stays valid.
#include "host/fsutil/temp_files.h"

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

// Only async-signal-safe calls from here on: unlinkat, sigaction,
// sigprocmask, raise.
void onTermination(int sig) {
  const int saved = errno;
  for (Block* b = &firstBlock; b != nullptr; b = b->next.load(std::memory_order_acquire)) {
    for (Slot& s : b->slots) {
      const int dir = s.dir.load(std::memory_order_acquire);
      if (dir >= 0) (void)::unlinkat(dir, s.name, 0);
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

TempFile::TempFile(int dirFd, std::string name) : name_(std::move(name)) {
  if (dirFd < 0 || name_.empty() || name_.size() > NAME_MAX) return;
  Slot* s = claim();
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
