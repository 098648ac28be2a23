// The temporary files and directories that writers have staged and not yet
// renamed or removed, and their removal when a termination signal (SIGINT,
// SIGTERM, SIGHUP) ends the process: Ctrl-C during `compile --all`,
// `proposals accept` or the making of a proposal leaves no hidden copy in a
// project directory, where `git add -A` would pick it up, and no staged
// proposal in the store. SIGKILL cannot be caught; what it leaves is
// removed by the ten-minute sweep of each writer (removeStaleTemps, and the
// store's own sweep of its staged directories).
//
// The registry is a list of fixed slots (a directory descriptor, a name and
// its kind each) that the signal handler walks without allocating or
// locking: it calls unlinkat for every file slot in use and removes every
// tree slot with everything below it, restores the signal's default
// disposition and raises the signal again, so the process ends with the
// status the signal gives. Slots are claimed and published with atomic
// operations, so a handler that interrupts a registration sees the slot
// either empty or complete; more slots are added in blocks when all are in
// use, and a block is never freed.
//
// A tree is removed by a walk in the handler, not from a list of its
// entries made beforehand. A staged directory gains its subdirectories
// several at a time inside one open beneath it (each mkdirat a step a
// signal may follow), so a list would need a registration per entry, kept
// in step with every mkdirat, and a descriptor per directory (or paths
// whose inner parts would be followed if they became links). The walk
// needs one slot for the whole tree and finds what is there when the
// signal comes, also an entry whose making the signal cut short. It is
// bounded and allocation-free: at most two descriptors open at a time; on
// the stack a path of PATH_MAX bytes below the tree and a 4 KiB buffer of
// directory entries (getdents64); each directory is opened from the
// registered descriptor one element at a time with O_NOFOLLOW, so a link
// is removed as an entry and never followed; the walk stops at the first
// entry it cannot remove (that entry and the directories above it stay)
// and after a fixed number of system calls (a quarter of a million: far
// more than a staged proposal needs, and about a second at most). What the
// tree holds is removed whoever put it there, as removeAllAt would:
// register only a directory of a random name that this process made.
//
// A registered name is removed by the handler through the descriptor it was
// registered with: the descriptor must stay open until the registration
// goes (TempFile::release, or its destructor). The name is used as it
// stands when the signal comes: a tree renamed away is not followed, and
// whatever a rename put under the registered name is what goes.
#pragma once

#include <signal.h>

#include <string>
#include <string_view>

namespace quor::host::fsutil {

// While it lives, SIGINT, SIGTERM and SIGHUP are held back in this thread
// (blocked); one that arrives meanwhile is delivered when the guard goes and
// the mask it found is back. For steps that must not be cut in two by the
// handler: the creation of a temporary file and its registration, or a
// sequence of renames that must finish once begun. Guards nest.
class DeferTermination {
 public:
  DeferTermination();
  ~DeferTermination();
  DeferTermination(const DeferTermination&) = delete;
  DeferTermination& operator=(const DeferTermination&) = delete;

  // Whether one of the signals has come and waits for the guard to go, and
  // will end the process then: a long step under a guard asks, to give up
  // and clean up at once. A signal that is ignored is not counted (it is
  // dropped when the guard goes).
  static bool pending();

 private:
  sigset_t old_;
};

// One staged temporary file, or with kTree one staged directory and
// everything below it: its name in the directory open as dirFd, registered
// for removal on a termination signal while this object holds it. Moving
// hands the registration on; release (or the destructor) ends it, once the
// file or directory is renamed into place or removed. Registration cannot
// fail for want of room; a name that no single directory entry can have
// (longer than NAME_MAX, holding "/" or a NUL byte, "." or "..") is not
// registered.
class TempFile {
 public:
  enum class Kind : unsigned char { kFile, kTree };

  TempFile() = default;
  TempFile(int dirFd, std::string name, Kind kind = Kind::kFile);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { release(); }

  const std::string& name() const { return name_; }
  bool empty() const { return name_.empty(); }
  // The entry is no longer the signal handler's to remove (the name stays,
  // for the caller's messages and steps).
  void release();

 private:
  void* slot_ = nullptr;
  std::string name_;
};

// Installs the handler that removes the registered entries for SIGINT,
// SIGTERM and SIGHUP. A signal that is ignored when this runs (a job
// started with nohup, a background job of a script) stays ignored.
void removeTempFilesOnTermination();

// The number of registered entries, for tests.
size_t registeredTempFilesForTesting();

}  // namespace quor::host::fsutil
