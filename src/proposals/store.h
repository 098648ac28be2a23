// The proposals store of one project: a directory holding one subdirectory
// per proposal, named by its id, with the record "proposal.json" and, below
// "files", a copy of each proposed file at its project path. There is no
// index and no lock; every call reads the disk afresh.
//
// Proposing never touches the project: the proposed files are copied into
// the store with the hash of what each target held at that moment, and only
// Accept writes them into the project, refusing when a target changed since.
// Accepted files are written only below the project root (never through a
// link that leads out of it, never over an entry that is not a regular
// file), each through a temporary ".quor-*.tmp" file in its directory and a
// rename; every temporary file is written before the first rename, so a
// failure while writing leaves every project file as it was.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "proposals/record.h"
#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::proposals {

// Whether a text may name a proposal: "^[a-z0-9][a-z0-9._-]{0,79}$"
// without "..". Only such a text ever becomes part of a path.
bool ValidID(std::string_view id);

// The lower-case hexadecimal SHA-256 of the bytes (64 characters).
std::string Hash(std::string_view bytes);

// The path below root for a project-relative path. Refusals: "%q: a
// proposed path must be relative to the project" (empty, absolute, or
// beginning with "/" or "\"), "%q leaves the project" (".." climbs out),
// "%q resolves outside the project" (the nearest existing part of the
// target resolves, through links, outside the resolved root); an existing
// part whose links cannot be resolved gives that error. The result is the
// joined path, not the resolved one.
quorvane::StatusOr<std::string> Within(const std::string& root, std::string_view rel);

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

  // Whether a proposal may write this project-relative path: Within(Root),
  // then "%q: a proposal may not write hidden files or directories", "%q: a
  // proposal may contain only *.ruleset.yaml, *.ruleset.yml, *.ruleset.json
  // and *.schema.json files", "%q: a proposal may only write under the
  // rules directory (%s)", "%q is inside the proposals directory". Returns
  // the target.
  quorvane::StatusOr<std::string> Allowed(std::string_view rel) const;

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
  // never replaced), "proposal %s was already %s; propose under a new id",
  // "proposal %s exists; propose under a new id (a reviewed proposal is
  // never replaced)", the refusals of Allowed, "%q and %q name the same
  // file", "%q exists but cannot be read: %s" (a target whose bytes cannot
  // be hashed), and "proposal %s: <dir> is not a proposal's directory
  // (...); it is left as it is" when the id's directory holds anything but
  // "proposal.json" and "files/": only a directory of the store's own shape
  // is ever removed.
  quorvane::Status Create(Proposal& proposal, const Contents& files) const;
  quorvane::Status CreateNew(Proposal& proposal, const Contents& files) const;

  // The stored proposal. Errors: "no proposal %q" (an id that is not
  // valid), "no proposal %q in <Dir>", the read error, "proposal <id>:
  // <decoding error>". Unknown keys are ignored.
  quorvane::StatusOr<Proposal> Get(std::string_view id) const;

  // The stored copy of one proposed file (a regular file). The id is not
  // checked here beyond ValidID: callers obtain it through Get.
  quorvane::StatusOr<std::string> Content(std::string_view id, std::string_view path) const;

  // Every proposal, or those whose status equals status exactly when it is
  // not empty; later Created first, equal times by ID in byte order. A
  // missing Dir gives an empty list; entries that are not directories, or
  // whose record cannot be read, are skipped.
  quorvane::StatusOr<std::vector<Proposal>> List(std::string_view status) const;

  // Writes the proposal's files into the project and records it as
  // accepted. Refusals: Get's errors, "proposal %s does not pass check (see
  // 'quor proposals show %s'); --force accepts it anyway" (invalid, without
  // force), "proposal %s was already %s", Allowed's refusals, and without
  // force a Conflict error (kind Conflict, conflictText) naming each file
  // whose target is not what it was when proposed (created, changed or
  // deleted since, or there and unreadable); its paths are also given
  // through conflicts when that is not null. A target that exists and is not a regular file (a link to
  // one is replaced by the file) is refused. After a failure while writing
  // no project file has changed; a failing rename (rare) leaves the files
  // renamed before it in place.
  quorvane::StatusOr<Proposal> Accept(std::string_view id, bool force,
                                      std::vector<std::string>* conflicts = nullptr) const;

  // Records the proposal as rejected, with the reason (left out when
  // empty). Refusals: Get's errors, "proposal %s was already %s".
  quorvane::StatusOr<Proposal> Reject(std::string_view id, std::string_view reason) const;

 private:
  quorvane::Status create(Proposal& proposal, const Contents& files, bool replace) const;
  // Writes "proposal.json" into the directory of id.
  quorvane::Status save(const Proposal& proposal, std::string_view id) const;
  std::string proposalDir(std::string_view id) const;
};

}  // namespace quor::proposals
