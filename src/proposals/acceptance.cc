// The accept of a proposal's files into the project: Store::Accept and
// the writing it does. An accept does not leave the project half-written:
// every new file stands in a temporary file beside its target before the
// first rename, so that a failure before then changes nothing, and a
// failure after it is undone by the renames that put the old files back
// (an exchange keeps the old file under the temporary name until the end;
// only a file system that cannot exchange two names keeps a replaced file
// replaced). Each target is hashed again just before its rename, since
// another program may change a file while the others are staged.
//
// The files of one directory share its descriptor, in the directory table
// of the confined writers (host/fsutil/directory_table.h): at most half of
// what the open-file limit allows are held at a time, fewer when the
// process runs out of descriptors (EMFILE), at any step: then the
// directory used longest ago is closed and the step tried again, down to
// one directory open at a time, so that a proposal of any number of files,
// in any number of directories, is accepted whenever one directory and one
// file can be open. A directory that must make room for another is closed
// and opened again when one of its files needs it, by the same path beneath
// the root, and must then be the directory it was: one moved away or put
// in its place meanwhile ends the accept, which is then undone. So does a
// failure at any step; the undo also removes the directories the accept
// made on the way, when they are still empty and still the ones it made.
//
// The batch writer stands on the same table, but its commit differs: its
// files are independent, each renamed as soon as its run of temporary files
// is durable, so it pins the directories of a run instead of closing them
// with temporary files in them; the accept stages every file before the
// first rename, so it closes them and holds termination signals back.
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "host/fsutil/atomic.h"
#include "host/fsutil/directory_table.h"
#include "host/fsutil/files.h"
#include "host/fsutil/path.h"
#include "host/fsutil/root.h"
#include "host/fsutil/temp_files.h"
#include "proposals/store.h"
#include "proposals/store_internal.h"
#include "quorvane/base/text.h"

namespace quor::proposals {

namespace filepath = quor::host::filepath;
namespace fsutil = quor::host::fsutil;

using fsutil::Disk;
using fsutil::errnoText;
using fsutil::Fd;
using fsutil::osError;
using quorvane::Status;
using quorvane::StatusOr;

namespace {

using DirectoryFault = fsutil::DirectoryTable::Fault;
using fsutil::outOfDescriptors;

Status outsideProject(std::string_view rel) {
  return Status::Plain(quorvane::quote(rel) + " resolves outside the project");
}

// One accepted file on its way: its directory beneath the project root,
// the temporary file written there, and what the target held at the start.
struct Staged {
  size_t dir = 0;  // in the directory table, once staged
  std::string dirPath, name;
  fsutil::TempFile temp;  // registered while it holds the new content alone and its directory is open
  std::string rel;        // the cleaned project-relative path
  std::string path;       // the file's Path, for conflicts
  std::string startHash;
  enum class Done { kNot, kExchanged, kCreated, kReplaced } done = Done::kNot;
};

// A directory that accepted files go into, shared by them: what the
// accept knows of it beside the directory table.
struct Directory {
  std::string dirPath;  // for messages
  std::vector<size_t> files;
};

// Directories held open at a time: half of what the open-file limit
// allows, so that the reads and the temporary file of each step find
// descriptors free.
size_t openDirectoryLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return std::max<size_t>(1, static_cast<size_t>(limit.rlim_cur / 2));
}

// One accept of a proposal's files into the project, in three phases:
// checkTargets (each target allowed, and hashed to see whether it is what
// it was when proposed), stage (every file written to a temporary file
// beside its target) and commit (each target hashed again and the file
// renamed into place, the old files removed, the record saved). A failure
// while staging or committing puts back what was done before it.
class Acceptance {
 public:
  Acceptance(const Store& s, const StoreDir& store, const fsutil::Root& root, int propFd, std::string_view id,
             std::string recordDir, std::vector<std::string>* conflicts)
      : s_(s),
        store_(store),
        root_(root),
        disk_(store.disk()),
        propFd_(propFd),
        id_(id),
        recordDir_(std::move(recordDir)),
        conflicts_(conflicts),
        table_(root, false, openDirectoryLimit()) {
    table_.closing = [this](size_t dir) { closing(dir); };
  }

  // The refusals of AllowedTarget, and of a record (edited by hand) whose
  // paths name one file twice; *changed receives the paths whose targets
  // are not what they were when proposed. A target that is there but cannot be
  // read is one of them whatever the record says: it may be what the
  // proposal would overwrite.
  Status checkTargets(const Proposal& p, std::vector<std::string>* changed) {
    DistinctTargets distinct;
    for (const File& f : p.Files) {
      auto target = s_.AllowedTarget(f.Path);
      if (!target.ok()) return target.status();
      QUOR_RETURN_IF_ERROR(distinct.add(f.Path));
      Staged st;
      st.rel = cleanRel(f.Path);
      st.path = f.Path;
      st.dirPath = filepath::Dir(*target);
      st.name = filepath::Base(st.rel);
      int openErrno = 0;
      auto current = hashOf(root_, st.rel, *target, {}, &openErrno);
      if (!current.ok() && outOfDescriptors(openErrno)) return current.status();
      if (!current.ok() || *current != f.Before) changed->push_back(f.Path);
      st.startHash = current.ok() ? *current : std::string();
      staged_.push_back(std::move(st));
    }
    return Status::Ok();
  }

  // Every file is written to its temporary file first; only when all of
  // them stand are they renamed over their targets. Once a directory was
  // closed to make room, the temporary files in it are no longer the
  // termination handler's to remove, and once one was made on the way to a
  // file, the handler (which removes files only) would leave it: from then
  // on a termination signal waits, and the accept is undone when one has
  // come.
  Status stage(const Proposal& p) {
    for (size_t i = 0; i < staged_.size(); ++i) {
      Staged& st = staged_[i];
      auto content = contentIn(s_, store_, propFd_, id_, p.Files[i].Path, room(fsutil::DirectoryTable::kNone));
      if (!content.ok()) return fail(roomFault(content.status()));
      auto [at, added] = dirIndex_.emplace(st.dirPath, table_.size());
      if (added) {
        table_.add(st.rel);
        dirs_.push_back({st.dirPath, {}});
      }
      st.dir = at->second;
      auto dir = openDir(st);
      if (!dir.ok()) return fail(noted(st, dir.status()));
      auto mode = modeFor(st, *dir);
      if (!mode.ok()) return fail(mode.status());
      auto temp = fsutil::stageFile(disk_, *dir, st.dirPath, fsutil::kTempPattern, *content, *mode, room(st.dir));
      if (!temp.ok()) return fail(roomFault(temp.status()));
      st.temp = std::move(*temp);
      dirs_[st.dir].files.push_back(i);
      if (deferred_ && fsutil::DeferTermination::pending()) {
        return fail(Status::Plain("the accept was interrupted; no project file was changed"));
      }
    }
    return Status::Ok();
  }

  // From the first rename on, the accept runs to its end: a termination
  // signal waits until every target is in place (or put back) and the
  // record is saved, so that it never finds an old file under a temporary
  // name or the files accepted under a pending record. When only saving
  // the record fails, the files stay in place. The guard is the accept's
  // own, which a directory closed to make room may have begun already: one
  // begun here and another after it would end in the wrong order.
  Status commit(Proposal& p, std::vector<std::string>* warnings) {
    if (!deferred_) deferred_.emplace();
    for (Staged& st : staged_) {
      if (Status s = renameInto(st); !s.ok()) return fail(s);
    }
    removeOldFiles(warnings);
    // The directories are done with: their descriptors are free for the
    // record's temporary file.
    table_.closeAll();
    p.Decided = nowUTC();
    p.Status = std::string(kAccepted);
    return saveRecord(store_, propFd_, recordDir_, p);
  }

 private:
  Status fail(Status s) {
    undo();
    return s;
  }

  // Puts back what the renames before a failure did and removes every
  // temporary file: an exchanged target gets its old file back, a created
  // one goes. A replaced one (a file system that cannot exchange) stays, and
  // so does what lies in a directory that cannot be opened again as it was.
  // Then the directories made on the way go.
  void undo() {
    for (auto it = staged_.rbegin(); it != staged_.rend(); ++it) {
      if (it->temp.empty()) continue;
      auto opened = openDir(*it);
      if (!opened.ok()) continue;
      const int dir = *opened;
      const std::string& temp = it->temp.name();
      switch (it->done) {
        case Staged::Done::kExchanged:
          if (disk_.rename(dir, temp, dir, it->name, fsutil::RenameMode::kExchange) == 0) {
            (void)disk_.unlink(dir, temp, false);
          }
          break;
        case Staged::Done::kCreated: (void)disk_.unlink(dir, it->name, false); break;
        case Staged::Done::kReplaced: break;
        case Staged::Done::kNot: (void)disk_.unlink(dir, temp, false); break;
      }
      it->temp.release();
    }
    // A failed accept leaves no empty directory of its own behind, and none
    // of another's is removed.
    table_.closeAll();
    table_.removeMade();
  }

  // What a step asks when it runs out of descriptors (EMFILE, ENFILE):
  // the directory used longest ago but keep is closed, and the step tries
  // again while one was. No error is worded meanwhile (see
  // fsutil::createTemp). A directory whose status cannot be read as it is
  // closed ends the step; roomFault gives that error in the step's place.
  std::function<bool()> room(size_t keep) {
    return [this, keep] {
      DirectoryFault fault;
      const int closed = table_.closeOne(keep, &fault);
      if (closed < 0) roomFault_ = fault;
      return closed > 0;
    };
  }
  Status roomFault(Status s) {
    if (!roomFault_) return s;
    const DirectoryFault fault = *roomFault_;
    roomFault_.reset();
    return faulted(fault, nullptr);
  }

  // s, and when it is a conflict, st's path as the one conflict.
  Status noted(const Staged& st, Status s) const {
    if (s.kind() == quorvane::ErrorKind::Conflict && conflicts_ != nullptr) *conflicts_ = {st.path};
    return s;
  }

  // The descriptor of the directory of st, opened (and made) beneath the
  // root at its first use, and again (never made then) after it was closed
  // to make room, when it must be the directory it was: one moved away or
  // replaced meanwhile holds none of the files staged so far, and no
  // --force can change that.
  StatusOr<int> openDir(const Staged& st) {
    DirectoryFault fault;
    const int fd = table_.fd(st.dir, &fault);
    if (fd < 0) return faulted(fault, &st);
    if (table_.madeAny() && !deferred_) deferred_.emplace();
    return fd;
  }

  // The message of a directory that cannot be given; one that leads out of
  // the project names st's path.
  Status faulted(const DirectoryFault& fault, const Staged* st) const {
    const std::string& dir = dirs_[fault.dir].dirPath;
    switch (fault.call) {
      case DirectoryFault::Call::kOpen:
        if (fault.err == EXDEV && st != nullptr) return outsideProject(st->path);
        return osError("open", dir, fault.err);
      case DirectoryFault::Call::kStat: return osError("stat", dir, fault.err);
      case DirectoryFault::Call::kReplaced: break;
    }
    return Status::Plain(dir + ": the directory was moved or replaced while the accept ran");
  }

  // A directory closed to make room keeps its temporary files, but they are
  // no longer registered (their descriptor goes): from the first one on,
  // termination signals wait (see stage).
  void closing(size_t dir) {
    if (!deferred_) deferred_.emplace();
    for (size_t i : dirs_[dir].files) staged_[i].temp.release();
  }

  // A new file gets 0644, a replaced one keeps its permission bits; a
  // target that is not a regular file (after a link to it is followed
  // inside the project) is left as it is.
  StatusOr<mode_t> modeFor(const Staged& st, int dir) {
    const std::string target = filepath::Join(st.dirPath, st.name);
    struct stat info;
    if (int e = disk_.stat(dir, st.name, &info); e != 0) {
      if (e == -ENOENT) return mode_t{0644};
      return osError("stat", target, -e);
    }
    if (S_ISLNK(info.st_mode)) {
      const int fd = fsutil::openWithRoom(
          [&] { return root_.open(st.rel, {.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY}); }, room(st.dir));
      if (fd < 0 && roomFault_) return roomFault(Status::Ok());
      if (fd < 0 && outOfDescriptors(-fd)) return osError("open", target, -fd);
      if (fd < 0) return Status::Plain(target + ": a link that cannot be followed; it is left as it is");
      Fd followed(fd);
      if (int e = disk_.stat(fd, "", &info); e != 0) return osError("stat", target, -e);
    }
    if (!S_ISREG(info.st_mode)) return fsutil::notRegularTarget(target);
    return mode_t(info.st_mode & 0777);
  }

  // What the target holds now must still be what the start saw: a change
  // made while the files were staged is not overwritten. A new target is
  // created without replacing, an existing one exchanged with the new file
  // (so that undo can put it back), or replaced for good on a file system
  // that cannot exchange two names.
  Status renameInto(Staged& st) {
    auto opened = openDir(st);
    if (!opened.ok()) return noted(st, opened.status());
    const int dir = *opened;
    const std::string target = filepath::Join(st.dirPath, st.name);
    int openErrno = 0;
    auto now = hashOf(root_, st.rel, target, room(st.dir), &openErrno);
    if (!now.ok() && roomFault_) return roomFault(now.status());
    // Not a change of the target: no descriptor was left to read it with.
    if (!now.ok() && outOfDescriptors(openErrno)) return now.status();
    const bool created = st.startHash.empty();
    int e = 0;
    if (now.ok() && *now == st.startHash) {
      e = disk_.rename(dir, st.temp.name(), dir, st.name,
                       created ? fsutil::RenameMode::kNoReplace : fsutil::RenameMode::kExchange);
      if (e == 0) {
        st.done = created ? Staged::Done::kCreated : Staged::Done::kExchanged;
      } else if (!created && (e == -EINVAL || e == -ENOSYS)) {
        e = disk_.rename(dir, st.temp.name(), dir, st.name, fsutil::RenameMode::kReplace);
        if (e == 0) st.done = Staged::Done::kReplaced;
      }
    }
    // A renamed file is in place; an exchanged one left the old file under
    // the temporary name, which is not the signal handler's to remove.
    if (e == 0 && st.done != Staged::Done::kNot) st.temp.release();
    if (!now.ok() || *now != st.startHash || e == -EEXIST) return noted(st, Status::Conflict(conflictText({st.path})));
    if (e != 0) {
      return Status::Plain("rename " + filepath::Join(st.dirPath, st.temp.name()) + " " + target + ": " +
                           errnoText(-e));
    }
    return Status::Ok();
  }

  // Every target is in place; the old files that exchanges left under the
  // temporary names go. One that cannot be removed is named: it holds a
  // whole ruleset under a hidden name in the rules directory.
  void removeOldFiles(std::vector<std::string>* warnings) {
    for (Staged& st : staged_) {
      if (st.done != Staged::Done::kExchanged) continue;
      auto opened = openDir(st);
      const int e = opened.ok() ? disk_.unlink(*opened, st.temp.name(), false) : 0;
      if (warnings == nullptr || (opened.ok() && (e == 0 || e == -ENOENT))) continue;
      warnings->push_back("could not remove " + filepath::Join(st.dirPath, st.temp.name()) + ", the old content of " +
                          st.path + ": " + (opened.ok() ? errnoText(-e) : opened.status().text()) +
                          "; remove it by hand");
    }
  }

  // Held back from the first directory closed to make room, or from the
  // first rename, to the end of the accept; it goes last.
  std::optional<fsutil::DeferTermination> deferred_;
  const Store& s_;
  const StoreDir& store_;
  const fsutil::Root& root_;
  const Disk& disk_;
  const int propFd_;
  const std::string_view id_;
  const std::string recordDir_;
  std::vector<std::string>* const conflicts_;  // receives the one conflict that ends a stage or commit
  std::optional<DirectoryFault> roomFault_;    // of a directory closed to make room for a step
  // The directories outlive the temporary files registered in them: they
  // are declared first.
  fsutil::DirectoryTable table_;
  std::vector<Directory> dirs_;                          // by their index in the table
  std::map<std::string, size_t, std::less<>> dirIndex_;  // by the directory's path
  std::vector<Staged> staged_;
};

}  // namespace

StatusOr<Proposal> Store::Accept(std::string_view id, bool force, std::vector<std::string>* conflicts,
                                 std::vector<std::string>* warnings) const {
  auto store = lockedForDecision(*this, id);
  if (!store.ok()) return store.status();
  auto got = getIn(*this, *store, id);
  if (!got.ok()) return got.status();
  Proposal p = std::move(got->proposal);
  const std::string name(id);
  if (p.Status == kInvalid && !force) {
    return Status::Plain("proposal " + name + " does not pass check (see 'quor proposals show " + name +
                         "'); --force accepts it anyway");
  }
  if (isFinal(p.Status)) return Status::Plain("proposal " + name + " was already " + p.Status);
  auto root = fsutil::Root::Open(Root, store->disk());
  if (!root.ok()) return root.status();

  Acceptance accept(*this, *store, *root, got->dir.get(), id, proposalDir(id), conflicts);
  std::vector<std::string> changed;
  QUOR_RETURN_IF_ERROR(accept.checkTargets(p, &changed));
  if (conflicts != nullptr) *conflicts = changed;
  if (!changed.empty() && !force) return Status::Conflict(conflictText(changed));
  QUOR_RETURN_IF_ERROR(accept.stage(p));
  QUOR_RETURN_IF_ERROR(accept.commit(p, warnings));
  return p;
}

}  // namespace quor::proposals
