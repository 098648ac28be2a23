// The pieces of the proposals store that its operations in store.cc share
// with the accept of a proposal's files in acceptance.cc, which defines
// Store::Accept: the store directory of one operation, a stored proposal
// and its copies, what a project file holds now, the saving of a record and
// the check that no two paths of a proposal name one file. store.cc
// defines them; nothing outside src/proposals/ includes this header.
//
// Every file is reached through a descriptor: the store's entries beneath
// the store directory and never through a link ("<path> is a link; the
// proposals store does not follow links"), project files beneath a
// descriptor of the project root.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "host/fsutil/disk.h"
#include "host/fsutil/root.h"
#include "proposals/record.h"
#include "quorvane/base/status.h"

namespace quor::proposals {

struct Store;  // store.h

// Whether a proposal's status is a decision (accepted or rejected).
bool isFinal(std::string_view status);

// A project-relative path as TargetWithin cleans it: "/" and "\" both
// separate.
std::string cleanRel(std::string_view rel);

// What a project file holds now, read beneath the root: the hash of its
// bytes, the empty text when nothing is there, or the error when something
// is there that cannot be read (no permission, not a regular file, a link
// that leads out). A proposal never records an empty hash for an existing
// file, and an accept never takes such a file for one that is still
// missing. When the open fails for want of descriptors (EMFILE, ENFILE),
// room (when given) is asked to free one, and the open is tried again
// while it does; *openErrno, when given, receives the errno of an open
// that failed in the end (0 else).
quorvane::StatusOr<std::string> hashOf(const host::fsutil::Root& root, const std::string& rel, const std::string& path,
                                       const std::function<bool()>& room = {}, int* openErrno = nullptr);

// The store directory of one operation, open for reading; with the lock
// taken when locked.
class StoreDir {
 public:
  // Opens Dir (making it with create); *missing, when given, is set instead
  // of an error when it does not exist.
  static quorvane::StatusOr<StoreDir> Open(const Store& s, bool create, bool* missing = nullptr);

  // Takes the store's lock, waiting up to wait milliseconds for another
  // process to let it go.
  quorvane::Status lock(const Store& s) const;

  bool missing() const { return !fd_.ok(); }
  int fd() const { return fd_.get(); }
  const host::fsutil::Disk& disk() const { return *disk_; }

  // The directory of a proposal, or -errno (ELOOP for a link).
  int proposal(std::string_view id, bool create) const;

 private:
  host::fsutil::Fd fd_;
  const host::fsutil::Disk* disk_ = nullptr;
};

// Writes "proposal.json" of a proposal directory through a temporary file
// and a rename.
quorvane::Status saveRecord(const StoreDir& store, int propFd, const std::string& dir, const Proposal& proposal);

// The paths of one proposal, each of which must name a file that no other
// names: two such paths would leave one copy behind two records, and an
// accept would write the one file twice (the second write finding it
// changed by the first).
class DistinctTargets {
 public:
  // "%q and %q name the same file" for a path whose cleaned form came
  // before (the path given first, then this one).
  quorvane::Status add(const std::string& path);

 private:
  std::map<std::string, std::string> byCleaned_;  // the first path given, by its cleaned form
};

// The proposal of id in an open store directory, and its directory.
struct Opened {
  Proposal proposal;
  host::fsutil::Fd dir;
};

// The stored proposal of id as Store::Get finds it, in a store directory
// that is open.
quorvane::StatusOr<Opened> getIn(const Store& s, const StoreDir& store, std::string_view id);

// The stored copy of a proposed file, beneath its proposal's directory;
// room as in hashOf.
quorvane::StatusOr<std::string> contentIn(const Store& s, const StoreDir& store, int propFd, std::string_view id,
                                          std::string_view path, const std::function<bool()>& room = {});

// The store directory of Accept and Reject: it must exist (a missing one
// holds no proposal), and it is locked.
quorvane::StatusOr<StoreDir> lockedForDecision(const Store& s, std::string_view id);

}  // namespace quor::proposals
