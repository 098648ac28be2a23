// Safe file access for the files the tool writes for the user and the files
// that rulesets name: atomic replacement of one file, the writing of one or
// several files confined below a root, link resolution (EvalSymlinks in
// links.h), and a bounded read of a regular file.
//
// Guarantees: a replaced file is never left half-written (temporary file in
// the target's directory, fsync, rename, both through the directory's
// descriptor); an existing file keeps its permission bits; a target that
// exists and is not a regular file (a directory, FIFO, device, socket or a
// link that cannot be resolved) is an error and is neither read nor
// replaced; the confined writers never write outside their root, also not
// through a symbolic link swapped in after its path was checked: they open
// the target's directory beneath a descriptor of the root. Every write into
// a directory first removes the temporary files of its own name pattern
// there that are older than ten minutes (left by a process that was
// killed). A temporary file that is staged and not yet renamed is removed
// when a termination signal ends the process (see temp_files.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/fsutil/disk.h"
#include "host/fsutil/files.h"
#include "host/fsutil/links.h"
#include "host/fsutil/temp_files.h"
#include "quorvane/base/status.h"

namespace quor::host::fsutil {

// "<path>: not a regular file; it is left as it is": the refusal of a
// target that exists and is not a regular file, by every writer.
quorvane::Status notRegularTarget(const std::string& path);

// The pattern of the temporary files of the writers that name them after
// no target: the accept of a proposal's files and the writer of an AI
// tool's configuration file.
inline constexpr std::string_view kTempPattern = ".quor-*.tmp";

// Replaces the target with the bytes: links in the target are resolved (the
// real file is replaced, the link stays); an existing file's permission bits
// replace mode; the directory is created with its parents (755); a
// temporary file of tempPatternOf(base) in that directory is written,
// synced, given the mode and renamed over the target; the temporary file is
// removed after any failure, so the old file stays whole. A target that
// exists and is not a regular file gives "<path>: not a regular file; it is
// left as it is", and one whose status cannot be read (for another reason
// than that nothing is there) "stat <path>: ...". Every call but the
// resolution of links goes through disk.
quorvane::Status writeFileAtomic(const std::string& target, std::string_view bytes, mode_t mode,
                                 const Disk& disk = realDisk());

// The switch under every atomic replacement: a new temporary file in the
// directory of path, named by pattern ("*" becomes random digits, as in
// ".quor-*.tmp"), created exclusively and readable by the owner only, gets
// the bytes, is synced, given the mode and renamed over path; with syncDir
// the directory is synced after the rename (best effort). The temporary
// file is removed after any failure, so the old file stays whole. path is
// the file itself (links already resolved) in a directory that exists.
// Errors: "open <dir>: ...", "createtemp <dir>/<pattern>: ...", then
// "write", "sync", "chmod", "close" of the temporary file, "rename <temp>
// <path>: ...".
quorvane::Status replaceFile(const std::string& path, std::string_view pattern, std::string_view bytes, mode_t mode,
                             bool syncDir, const Disk& disk = realDisk());

// The temporary file of a replacement in the directory open as dirFd
// (named dirPath in messages), complete: created by pattern beneath the
// directory (never through a link), written, synced, given the mode and
// closed. Stale temporary files of the same pattern in the directory are
// removed first (removeStaleTemps). The file, registered for removal on a
// termination signal until the caller releases it (once it is renamed or
// removed; dirFd must stay open until then), or the errors of replaceFile;
// nothing is left behind after a failure. When the process or the system
// runs out of descriptors (EMFILE, ENFILE) as the temporary file is
// created, room (when given) is asked to free one, and the creation is
// tried again while it does. Its steps, which a writer that waits for the
// disk once for many files takes apart: createTemp and writeTemp (the first
// half), makeDurable (the second).
quorvane::StatusOr<TempFile> stageFile(const Disk& disk, int dirFd, const std::string& dirPath,
                                       std::string_view pattern, std::string_view bytes, mode_t mode,
                                       const std::function<bool()>& room = {});

// A temporary file on its way: registered, and open for writing.
struct OpenTemp {
  TempFile file;
  Fd fd;
};

// A new temporary file in the directory open as dirFd, named by pattern
// ("*" becomes random digits), created exclusively beneath it (never
// through a link), readable by the owner only until its mode is set, and
// registered for removal on a termination signal from the moment it
// exists: 0 and *temp, or -errno and nothing made. No error is built, so
// that a caller short of descriptors may try again at no cost;
// createTempError words the failure: "createtemp <dir>/<pattern>: ...".
int createTemp(const Disk& disk, int dirFd, std::string_view pattern, OpenTemp* temp);
quorvane::Status createTempError(const std::string& dirPath, std::string_view pattern, int err);

// The bytes written into a temporary file that createTemp made; after a
// failure it is removed (and no longer registered): "write <temp>: ...".
quorvane::Status writeTemp(const Disk& disk, int dirFd, const std::string& dirPath, OpenTemp& temp,
                           std::string_view bytes);

// The second half of stageFile: the file synced, given the mode and
// closed, or removed after a failure ("sync", "chmod", "close" of the
// temporary file). The file stays registered.
quorvane::StatusOr<TempFile> makeDurable(const Disk& disk, int dirFd, const std::string& dirPath, OpenTemp temp,
                                         mode_t mode);

// stageFile, then the rename of the temporary file to name in the same
// directory with the given mode of renaming; the temporary file is removed
// when the rename fails; syncDir as in replaceFile.
quorvane::Status replaceAt(const Disk& disk, int dirFd, const std::string& dirPath, std::string_view name,
                           std::string_view pattern, std::string_view bytes, mode_t mode,
                           RenameMode rename = RenameMode::kReplace, bool syncDir = false);

// Removes, in the directory open as dirFd, the regular files whose names
// match one of the patterns ("*" standing for one or more digits, between
// two characters that are not digits, as in ".quor-*.tmp") and that were
// last changed more than ten minutes ago: what a killed writer of these
// patterns left. Nothing else is touched; failures are ignored. Each
// directory and pattern is looked at once per process, all the patterns of
// one call in one listing of the directory.
void removeStaleTemps(const Disk& disk, int dirFd, const std::vector<std::string>& patterns);

// The pattern of the temporary files of the writers for a target name:
// "." + name + ".*.tmp", and for a name longer than 239 bytes, whose
// temporary file would not fit the 255 bytes a name may have, its first
// bytes (at most 222, not cut inside a character) + "~" + 16 hexadecimal
// digits of a hash of the whole name in place of name. Either way a
// temporary name fits, and it is the same in every process, so that the
// stale ones of a target are found again (removeStaleTemps).
std::string tempPatternOf(std::string_view name);

// Whether name matches a temporary-file pattern: the text before "*", one
// or more digits (the whole run of them), the text after it.
bool matchesTempPattern(std::string_view name, std::string_view pattern);

// writeFileAtomic of safeJoin(root, rel) (confined_join.h), done beneath
// a descriptor of the root: the target's directory is opened (and made)
// beneath it, a link as the target is followed beneath it (the real file
// is replaced, the link stays), and the temporary file is written and
// renamed through that directory's descriptor, which is then synced (best
// effort). A batch of one file of writeBatchBeneath. Errors: those of
// safeJoin, "%q resolves outside <rootName>" when a link met on the way
// leads out, "open <dir>: ...", "stat <path>: ..." (of the directory, or
// of a target whose status cannot be read), "<path>: not a regular file;
// it is left as it is", and those of replaceFile.
quorvane::Status writeFileBeneath(const std::string& root, std::string_view rel, std::string_view bytes, mode_t mode,
                                  std::string_view rootName = "the project directory", const Disk& disk = realDisk());

// One file of a batch written beneath a root (writeBatchBeneath).
struct BatchFile {
  std::string rel;  // below the root, "/"-separated
  std::string bytes;
  mode_t mode = 0644;  // for a new file
  // The index of an earlier file of the batch that must be in place before
  // this one replaces its target; when that one failed or was skipped, this
  // one is skipped (left as it was, nothing reported). -1: none.
  int after = -1;
};

struct BatchOutcome {
  quorvane::Status status;  // as writeFileBeneath would give it
  bool skipped = false;     // not written because its `after` file was not
};

struct BatchResult {
  std::vector<BatchOutcome> files;  // one per file, in order
  // One per directory that could not be synced after its renames: "sync
  // <dir>: <error>; the files are written, their durability is not known".
  std::vector<std::string> warnings;
};

// writeFileBeneath of every file, with the same guarantee (each file is
// durable before it replaces its target, and a target is either left whole
// or replaced whole), but with one wait for the disk for many files. Three
// phases: place (each path checked, its directory opened beneath the root,
// once per directory, in the confined writers' directory table, and its
// target's mode found), stage (the temporary files of a run written first,
// their write-back started together, then each synced, the syncs finding
// their data mostly written) and commit (the run's renames, in order); each
// directory written into is synced once at the end, or before it is closed
// to make room. A file that fails at any step leaves its target as it was
// and no temporary file behind; the others go on. A run holds at most 128
// open temporary files, and fewer when the process runs out of descriptors
// (EMFILE, ENFILE) and no directory without a temporary file of the run is
// left to close: the files open by then are committed and the rest go on
// in runs of that size. A directory closed to make room is opened again for
// its next file, which fails with "open <dir>: ...", "stat <dir>: ..." or
// "<dir>: the directory was moved or replaced while quor wrote into it"
// when it cannot be opened as the directory it was. A path refused by
// safeJoin gets that refusal; the root is made and opened once a path
// passes, and its error is given to every file that passed.
BatchResult writeBatchBeneath(const std::string& root, const std::vector<BatchFile>& files,
                              std::string_view rootName = "the project directory", const Disk& disk = realDisk());

}  // namespace quor::host::fsutil
