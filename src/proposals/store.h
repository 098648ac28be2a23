// The proposals store of one project: a directory holding one subdirectory
// per proposal, named by its id, with the record "proposal.json" and, below
// "files", a copy of each proposed file at its project path. There is no
// index; every call reads the disk afresh.
//
// Proposing never touches the project: the proposed files are copied into
// the store with the hash of what each target held at that moment, and only
// Accept writes them into the project, refusing when a target changed since.
//
// Two processes may work on one store: Create, Accept and Reject hold an
// advisory lock (flock) on the store directory for their whole work, and a
// second one waits for it (a few seconds, then an error naming the store).
// The record is replaced through a temporary file and a rename, so a kill
// leaves the old record or the new one, never a half-written one; a kill
// may leave a temporary file beside it, which the next write into that
// directory removes once it is ten minutes old. A proposal is made in a
// staged directory of the store (".quor-proposal-<digits>.tmp") that then
// takes the id's place whole. SIGINT, SIGTERM or SIGHUP while it is made
// remove that directory with all it holds, at whichever step they come:
// before the switch the store keeps the old proposal, after it the new
// one, and the old one that the switch moved under the staged name goes
// too. What SIGKILL leaves, the next create removes once it is ten minutes
// old.
//
// Every file is reached through descriptors: the store's own entries (the
// proposal directories, their records and copies) are opened beneath the
// store directory and are never links; accepted files are opened, written
// and renamed beneath a descriptor of the project root, so no link, also
// one swapped in after a check, takes a read or a write out of the project.
// Accepted files go through a temporary ".quor-*.tmp" file in their
// directory; every temporary file is written before the first rename, each
// target is hashed again just before its rename (a change since the start
// is a Conflict), a new target is created by a rename that never replaces,
// and a failed rename puts back the files renamed before it: a failure
// while writing leaves every project file as it was.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/fsutil/disk.h"
#include "proposals/record.h"
#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::proposals {

// Whether a text may name a proposal: "^[a-z0-9][a-z0-9._-]{0,79}$"
// without "..". Only such a text ever becomes part of a path.
bool ValidID(std::string_view id);

// The lower-case hexadecimal SHA-256 of the bytes (64 characters).
std::string Hash(std::string_view bytes);

// The target path below root for a project-relative path, in which "/"
// and "\" both separate elements. Refusals: "%q: a proposed path must be
// relative to the project" (empty, holding a NUL byte, absolute, or
// beginning with "/" or "\"), "%q leaves the project" (".." climbs out),
// "%q resolves outside the project" (the nearest existing part of the
// target resolves, through links, outside the resolved root); an existing
// part whose links cannot be resolved gives that error. The result is the
// joined path, not the resolved one.
quorvane::StatusOr<std::string> TargetWithin(const std::string& root, std::string_view rel);

// The text of a Conflict error: "changed since the proposal was made: "
// + the paths joined by ", " + " (review them; --force overwrites)".
std::string conflictText(const std::vector<std::string>& paths);

// The proposed content of each file by project-relative path; std::map
// keeps the paths in byte order.
using Contents = std::map<std::string, std::string>;

struct Store {
  std::string Dir;       // the proposals directory, absolute
  std::string Root;      // the project root, absolute
  std::string RulesDir;  // absolute; empty means Root joined with "rules"
  // Under the agent server: the store directory must lie below Root and is
  // opened beneath it, so a ".quor" or a proposals directory that links out
  // of the project is refused ("proposals directory %s resolves outside the
  // project"). Otherwise it is opened where the project file puts it.
  bool confined = false;
  // The file operations; null: the system's. Tests put a failing one here.
  const host::fsutil::Disk* disk = nullptr;
  // How long Create, Accept and Reject wait for another process's lock.
  int lockWaitMillis = 5000;

  // The target of a project-relative path that a proposal may write:
  // TargetWithin(Root), then "%q: a proposal may not write hidden files or
  // directories", "%q: a proposal may contain only *.ruleset.yaml,
  // *.ruleset.yml, *.ruleset.json and *.schema.json files", "%q: a proposal
  // may only write under the rules directory (%s)", "%q is inside the
  // proposals directory".
  quorvane::StatusOr<std::string> AllowedTarget(std::string_view rel) const;

  // Stores the proposal and fills in its Files (one per path in byte order
  // of the given paths, with the cleaned "/" path, the hash of the target
  // (empty only when nothing is there) and the Problems and Notes that the
  // given Files named for that exact path), Status ("invalid" when a file
  // has problems, else "pending") and Created (now, unless set). Create
  // replaces a pending or invalid proposal of the same id; CreateNew needs
  // an id not stored yet. Refusals before anything changes: "proposal id
  // %q: use lower-case letters, digits, '.', '_' and '-' (at most 80)", "a
  // proposal needs at least one file", "proposal %s exists but cannot be
  // read: %s" (a record that is there but unreadable or undecodable is
  // never replaced; so is an entry of the store that is a link), "proposal
  // %s was already %s; propose under a new id",
  // "proposal %s exists; propose under a new id (a reviewed proposal is
  // never replaced)", the refusals of AllowedTarget, "%q and %q name the
  // same file", "%q exists but cannot be read: %s" (a target whose bytes
  // cannot be hashed), and "proposal %s: <dir> is not a proposal's directory
  // (...); it is left as it is" when the id's directory holds anything but
  // "proposal.json" and "files/": only a directory of the store's own shape
  // is ever removed.
  quorvane::Status Create(Proposal& proposal, const Contents& files) const;
  quorvane::Status CreateNew(Proposal& proposal, const Contents& files) const;

  // The stored proposal. Errors: "no proposal %q" (an id that is not
  // valid), "no proposal %q in <Dir>", the read error (of at most 16 MiB;
  // "<path> is a link; the proposals store does not follow links" for an
  // entry that is one), "proposal <id>: <decoding error>". Unknown keys are
  // ignored.
  quorvane::StatusOr<Proposal> Get(std::string_view id) const;

  // The stored copy of one proposed file (a regular file, reached without a
  // link). The id is not checked here beyond ValidID: callers obtain it
  // through Get.
  quorvane::StatusOr<std::string> Content(std::string_view id, std::string_view path) const;

  // Every proposal, or those whose status equals status exactly when it is
  // not empty; later Created first, equal times by ID in byte order. A
  // missing Dir gives an empty list; entries that are not directories, or
  // whose record cannot be read, and links, are skipped.
  quorvane::StatusOr<std::vector<Proposal>> List(std::string_view status) const;

  // Writes the proposal's files into the project and records it as
  // accepted. Refusals: Get's errors, "proposal %s does not pass check (see
  // 'quor proposals show %s'); --force accepts it anyway" (invalid, without
  // force), "proposal %s was already %s", AllowedTarget's refusals, and
  // without force a Conflict error (kind Conflict, conflictText) naming each file
  // whose target is not what it was when proposed (created, changed or
  // deleted since, or there and unreadable); its paths are also given
  // through conflicts when that is not null; a target found changed just
  // before its rename is the same Conflict, with or without force, and so is
  // a target whose directory is found replaced when the accept opens it
  // again (the files of one directory share its descriptor; at most half of
  // what the open-file limit allows are held, the others closed and opened
  // again as their files need them). A target that exists and is not a
  // regular file (a link to one is replaced by the file) is refused. After a failure while writing no project file has
  // changed (a file system that cannot exchange two names keeps a replaced
  // file replaced). When only saving the record fails, the files stay
  // written and the record keeps its status. An old file that cannot be
  // removed after its target was replaced is named in warnings ("could not
  // remove <temporary file>, the old content of <path>: <error>; remove it
  // by hand"), when that is not null. A termination signal during the
  // writing removes the temporary files; from the first rename on it waits
  // until the accept is done.
  quorvane::StatusOr<Proposal> Accept(std::string_view id, bool force, std::vector<std::string>* conflicts = nullptr,
                                      std::vector<std::string>* warnings = nullptr) const;

  // Records the proposal as rejected, with the reason (left out when
  // empty). Refusals: Get's errors, "proposal %s was already %s".
  quorvane::StatusOr<Proposal> Reject(std::string_view id, std::string_view reason) const;

 private:
  quorvane::Status create(Proposal& proposal, const Contents& files, bool replace) const;
  std::string proposalDir(std::string_view id) const;
};

}  // namespace quor::proposals
