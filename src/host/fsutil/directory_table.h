// The directories that a confined writer writes into, beneath a root. Each
// is opened beneath the root's descriptor by the path of a file in it (the
// directory that holds that file, made with the directories on the way the
// first time it is opened), known by its device and inode, and held open
// while the writer uses it. It is closed to make room for another when the
// table holds as many as it may, and when the process runs out of
// descriptors (EMFILE, ENFILE): then the one used longest ago goes and the
// open is tried again, down to one directory open at a time, and no more
// are held open from then on than were left. A closed one is opened again
// by the same path when it is needed (never made then), and must be the
// directory it was: one moved away or replaced meanwhile is a fault of its
// own (Fault::kReplaced), since what was written into it is elsewhere now.
//
// Both confined writers stand on it, each with its own commit phase above
// it: the batch writer (writeBatchBeneath, atomic.h), whose files are
// independent, and the accept of a proposal (proposals/acceptance.cc), all
// of whose files are staged before the first is renamed. A temporary file
// is registered for the termination handler through its directory's
// descriptor (temp_files.h), so the writer must end those registrations
// before the descriptor goes: the table calls `closing` first, and never
// closes a directory that is pinned.
//
// Every call goes through the root's Disk: the opens beneath the root, the
// status of a directory through its descriptor and, when the made
// directories are removed, their status and their removal.
#pragma once

#include <errno.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/fsutil/disk.h"
#include "host/fsutil/root.h"

namespace quor::host::fsutil {

class DirectoryTable {
 public:
  // Why a directory could not be given: the call that failed (opening it
  // beneath the root, looking at its status) and its errno, or kReplaced:
  // opened again, its path leads to another directory or to none.
  struct Fault {
    enum class Call : unsigned char { kOpen, kStat, kReplaced };
    Call call = Call::kOpen;
    int err = 0;
    size_t dir = 0;  // the directory it concerns, once the table knows it
  };

  // No directory of the table (closeOne: every one may go).
  static constexpr size_t kNone = SIZE_MAX;

  // followLastLink: a link as the file that names a directory is followed
  // beneath the root, and the directory is the one that holds its target;
  // else it is the one that holds the link. At most maxOpen directories
  // are held open at a time.
  DirectoryTable(const Root& root, bool followLastLink, size_t maxOpen = SIZE_MAX);
  DirectoryTable(const DirectoryTable&) = delete;
  DirectoryTable& operator=(const DirectoryTable&) = delete;

  // Called with a directory's index just before it is closed, while its
  // descriptor is still open.
  std::function<void(size_t)> closing;

  // A directory known by the path (beneath the root) of a file in it, not
  // opened before its first use (fd): its index.
  size_t add(std::string fileRel);

  // The directory that holds fileRel, opened now (and made, with the
  // directories on the way), and found by its device and inode among the
  // ones known, so that two paths that lead to one directory share it: its
  // index, and *name the file's name in it; or nullopt and *fault (kOpen or
  // kStat, of the path).
  std::optional<size_t> place(std::string fileRel, std::string* name, Fault* fault);

  // The descriptor of directory i: the one held, or one opened (again)
  // now; or -1 and *fault.
  int fd(size_t i, Fault* fault);

  // The descriptor of directory i while it is open, else -1.
  int openFd(size_t i) const { return entries_[i].fd.get(); }

  // Closes the open directory used longest ago but keep and the pinned
  // ones, as the process ran out of descriptors (from then on no more are
  // held open than are left): 1 when one was closed, 0 when there is none,
  // -1 and *fault when its status, to know it again, cannot be read.
  int closeOne(size_t keep, Fault* fault);

  // A pinned directory stays open; pins are counted.
  void pin(size_t i) { ++entries_[i].pins; }
  void unpin(size_t i) { --entries_[i].pins; }

  // Closes every directory, pinned or not (`closing` first).
  void closeAll();

  // Whether an open made a directory.
  bool madeAny() const { return !made_.empty(); }

  // Removes the directories that the opens made, innermost first (each
  // was made after the one that holds it), where each is still empty and
  // still the directory that was made (by device and inode): one that
  // another program put something into, or put in its place, stays, and so
  // do the ones above it. Failures are ignored: what cannot be removed
  // stays. The table forgets them.
  void removeMade();

  size_t size() const { return entries_.size(); }

 private:
  using Identity = std::pair<dev_t, ino_t>;
  struct Entry {
    std::string fileRel;  // the path beneath the root of a file in it, by which it is opened
    Fd fd;
    std::optional<Identity> id;  // once known: at its first open, or as it is closed
    bool opened = false;         // opened before: it is not made again
    int pins = 0;
    uint64_t used = 0;
  };

  // The open beneath the root of the directory that holds fileRel; a
  // descriptor or -errno.
  int openHolder(const std::string& fileRel, bool make, std::string* name);
  // Closes what maxOpen_ allows no more of before one is opened; 0, or -1
  // and *fault.
  int makeRoom(size_t keep, Fault* fault);
  int closeLeastRecent(size_t keep, bool outOfDescriptors, Fault* fault);
  // closeOne as the room of openWithRoom: whether one was closed; *failed
  // (and *fault) when its status could not be read.
  bool closeForDescriptor(size_t keep, Fault* fault, bool* failed);
  void use(size_t i);

  const Root& root_;
  const Disk& disk_;
  const bool followLastLink_;
  size_t maxOpen_;
  std::vector<Entry> entries_;
  std::map<Identity, size_t> byIdentity_;
  std::set<std::pair<uint64_t, size_t>> byUse_;  // the open ones, by their last use
  uint64_t uses_ = 0;
  std::vector<MadeDirectory> made_;  // by the opens, outermost first
};

// Whether an open failed for want of descriptors, of the process or of the
// system: closing a descriptor of its own frees one either way.
inline bool outOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// What open gives (a descriptor, or 0, on success; -errno on failure),
// asked again while it fails for want of descriptors and room frees one:
// room closes a descriptor of the caller's own and says whether it did.
template <class Open, class Room>
int openWithRoom(Open&& open, Room&& room) {
  int r = open();
  while (r < 0 && outOfDescriptors(-r) && room()) r = open();
  return r;
}

}  // namespace quor::host::fsutil
