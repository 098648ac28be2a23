// The temporary files that writers have staged and not yet renamed or
// removed, and their removal when a termination signal (SIGINT, SIGTERM,
// SIGHUP) ends the process: Ctrl-C during `compile --all` or `proposals
// accept` leaves no hidden copy in a project directory, where `git add -A`
// would pick it up. SIGKILL cannot be caught; what it leaves is removed by
// the ten-minute sweep of each writer (removeStaleTemps).
//
// The registry is a list of fixed slots (a directory descriptor and a name
// each) that the signal handler walks without allocating or locking: it
// calls unlinkat for every slot in use, restores the signal's default
// disposition and raises the signal again, so the process ends with the
// status the signal gives. Slots are claimed and published with atomic
// operations, so a handler that interrupts a registration sees the slot
// either empty or complete; more slots are added in blocks when all are in
// use, and a block is never freed.
//
// A registered name is removed by the handler through the descriptor it was
// registered with: the descriptor must stay open until the registration
// goes (TempFile::release, or its destructor).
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

 private:
  sigset_t old_;
};

// One staged temporary file: its name in the directory open as dirFd,
// registered for removal on a termination signal while this object holds
// it. Moving hands the registration on; release (or the destructor) ends
// it, once the file is renamed into place or removed. Registration cannot
// fail for want of room; a name longer than a directory entry can be is not
// registered (no such file can exist).
class TempFile {
 public:
  TempFile() = default;
  TempFile(int dirFd, std::string name);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { release(); }

  const std::string& name() const { return name_; }
  bool empty() const { return name_.empty(); }
  // The file is no longer the signal handler's to remove (the name stays,
  // for the caller's messages and steps).
  void release();

 private:
  void* slot_ = nullptr;
  std::string name_;
};

// Installs the handler that removes the registered files for SIGINT,
// SIGTERM and SIGHUP. A signal that is ignored when this runs (a job
// started with nohup, a background job of a script) stays ignored.
void removeTempFilesOnTermination();

// The number of registered files, for tests.
size_t registeredTempFilesForTesting();

}  // namespace quor::host::fsutil
