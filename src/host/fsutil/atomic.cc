// Atomic replacement follows leveldb's file switch: write a temporary file
// next to the target, make it durable, rename it over the target, and remove
// the temporary file on every failure. The temporary file lies in the
// target's own directory so that the rename never crosses file systems, and
// both are reached through that directory's descriptor: once the directory
// is open, no change of the names above it can move the write elsewhere.
#include "host/fsutil/atomic.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "host/fsutil/confined_join.h"
#include "host/fsutil/directory_table.h"
#include "host/fsutil/files.h"
#include "host/fsutil/links.h"
#include "host/fsutil/path.h"
#include "host/fsutil/root.h"
#include "host/fsutil/temp_files.h"
#include "quorvane/base/text.h"
#include "quorvane/base/utf8.h"

namespace quor::host::fsutil {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

constexpr time_t kStaleAfter = 10 * 60;

// What a temporary file's name adds to the part taken from its target: the
// dot before it, and ".<digits>.tmp" with the ten digits of the largest
// number createTemp draws.
constexpr size_t kTempNameExtra = 1 + 1 + 10 + 4;
// The longest part of a target's name that a temporary name keeps whole.
constexpr size_t kWholePart = NAME_MAX - kTempNameExtra;
// The hash that stands for the rest of a name too long to be kept whole:
// "~" and 16 hexadecimal digits.
constexpr size_t kHashPart = 1 + 16;

// FNV-1a of the bytes, the same in every process, so that a later writer
// finds the temporary files a killed one left under a shortened name.
uint64_t nameHash(std::string_view name) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : name) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

// Under the sanitizers, the first check of a type wants a pipe, which an
// exhausted descriptor table cannot give: a caller that tries again later
// (out of descriptors) builds no error, so the creation answers with the
// errno alone.
int createTemp(const Disk& disk, int dirFd, std::string_view pattern, OpenTemp* temp) {
  static std::mt19937_64 rng{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
  static std::mutex rngMutex;
  const size_t star = pattern.find('*');
  const std::string head(pattern.substr(0, star));
  const std::string tail(star == std::string_view::npos ? std::string_view() : pattern.substr(star + 1));
  int e = 0;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    uint32_t n;
    {
      std::lock_guard<std::mutex> lock(rngMutex);
      n = static_cast<uint32_t>(rng());
    }
    std::string name = head + std::to_string(n) + tail;
    // No signal between the file's creation and its registration.
    DeferTermination deferred;
    int opened = disk.openBeneath(dirFd, name, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0600});
    if (opened >= 0) {
      temp->fd = Fd(opened);
      temp->file = TempFile(dirFd, std::move(name));
      return 0;
    }
    e = opened;
    if (e != -EEXIST) break;
  }
  return e;
}

Status createTempError(const std::string& dirPath, std::string_view pattern, int e) {
  return osError("createtemp", filepath::Join(dirPath, std::string(pattern)), -e);
}

namespace {

// Directories and patterns whose stale temporary files were looked for.
std::mutex staleMutex;
std::set<std::tuple<dev_t, ino_t, std::string>>& staleSeen() {
  static std::set<std::tuple<dev_t, ino_t, std::string>> seen;
  return seen;
}

// Whether name is a temporary file of a pattern that `is` accepts: the
// pattern is the name with one of its runs of digits written as "*", which
// `is` receives as the text before the run and the text after it. One
// matcher for one pattern and for many (looked up as a whole, not tried
// one by one).
template <class Is>
bool matchesWithDigitsAsStar(std::string_view name, Is is) {
  for (size_t at = 0; at < name.size();) {
    if (name[at] < '0' || name[at] > '9') {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    if (is(name.substr(0, at), name.substr(end))) return true;
    at = end;
  }
  return false;
}

bool matchesOneOf(std::string_view name, const std::set<std::string, std::less<>>& patterns) {
  return matchesWithDigitsAsStar(name, [&](std::string_view head, std::string_view tail) {
    std::string candidate(head);
    candidate += '*';
    candidate += tail;
    return patterns.find(candidate) != patterns.end();
  });
}

}  // namespace

Status notRegularTarget(const std::string& path) {
  return Status::Plain(path + ": not a regular file; it is left as it is");
}

std::string tempPatternOf(std::string_view name) {
  if (name.size() <= kWholePart) return "." + std::string(name) + ".*.tmp";
  // A name within a few bytes of the limit keeps its start (not cut inside
  // a character, so that messages show it whole) and a hash of all of it.
  std::string part(quorvane::utf8::cutBytes(name, kWholePart - kHashPart));
  part += '~';
  quorvane::appendHex(part, nameHash(name), 16);
  return "." + part + ".*.tmp";
}

bool matchesTempPattern(std::string_view name, std::string_view pattern) {
  if (pattern.find('*') == std::string_view::npos) return name == pattern;
  return matchesWithDigitsAsStar(name, [&](std::string_view head, std::string_view tail) {
    return pattern.size() == head.size() + 1 + tail.size() && pattern.starts_with(head) &&
           pattern[head.size()] == '*' && pattern.ends_with(tail);
  });
}

void removeStaleTemps(const Disk& disk, int dirFd, const std::vector<std::string>& patterns) {
  struct stat dir;
  if (disk.stat(dirFd, "", &dir) != 0) return;
  std::set<std::string, std::less<>> wanted;
  {
    std::lock_guard<std::mutex> lock(staleMutex);
    for (const std::string& pattern : patterns) {
      if (staleSeen().emplace(dir.st_dev, dir.st_ino, pattern).second) wanted.insert(pattern);
    }
  }
  if (wanted.empty()) return;
  std::vector<std::string> names;
  if (disk.listNames(dirFd, &names) != 0) return;
  const time_t now = ::time(nullptr);
  for (const std::string& name : names) {
    if (!matchesOneOf(name, wanted)) continue;
    struct stat st;
    if (disk.stat(dirFd, name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime <= kStaleAfter) continue;
    (void)disk.unlink(dirFd, name, false);
  }
}

Status writeTemp(const Disk& disk, int dirFd, const std::string& dirPath, OpenTemp& temp, std::string_view bytes) {
  if (int e = disk.write(temp.fd.get(), bytes); e != 0) {
    temp.fd.reset();
    (void)disk.unlink(dirFd, temp.file.name(), false);
    const Status s = osError("write", filepath::Join(dirPath, temp.file.name()), -e);
    temp.file.release();
    return s;
  }
  return Status::Ok();
}

StatusOr<TempFile> makeDurable(const Disk& disk, int dirFd, const std::string& dirPath, OpenTemp temp, mode_t mode) {
  const std::string shown = filepath::Join(dirPath, temp.file.name());
  Status s;
  if (int e = disk.sync(temp.fd.get()); e != 0) s = osError("sync", shown, -e);
  if (s.ok()) {
    if (int e = disk.chmod(temp.fd.get(), mode); e != 0) s = osError("chmod", shown, -e);
  }
  if (int e = temp.fd.reset(); e != 0 && s.ok()) s = osError("close", shown, -e);
  if (!s.ok()) {
    (void)disk.unlink(dirFd, temp.file.name(), false);
    return s;
  }
  return std::move(temp.file);
}

StatusOr<TempFile> stageFile(const Disk& disk, int dirFd, const std::string& dirPath, std::string_view pattern,
                             std::string_view bytes, mode_t mode, const std::function<bool()>& room) {
  removeStaleTemps(disk, dirFd, {std::string(pattern)});
  OpenTemp temp;
  const int e = openWithRoom([&] { return createTemp(disk, dirFd, pattern, &temp); }, [&] { return room && room(); });
  if (e != 0) return createTempError(dirPath, pattern, e);
  QUOR_RETURN_IF_ERROR(writeTemp(disk, dirFd, dirPath, temp, bytes));
  return makeDurable(disk, dirFd, dirPath, std::move(temp), mode);
}

Status replaceAt(const Disk& disk, int dirFd, const std::string& dirPath, std::string_view name,
                 std::string_view pattern, std::string_view bytes, mode_t mode, RenameMode rename, bool syncDir) {
  auto temp = stageFile(disk, dirFd, dirPath, pattern, bytes, mode);
  if (!temp.ok()) return temp.status();
  if (int e = disk.rename(dirFd, temp->name(), dirFd, name, rename); e != 0) {
    (void)disk.unlink(dirFd, temp->name(), false);
    return Status::Plain("rename " + filepath::Join(dirPath, temp->name()) + " " +
                         filepath::Join(dirPath, std::string(name)) + ": " + errnoText(-e));
  }
  // In place: the name left is the target's, no longer the handler's.
  temp->release();
  // The new directory entry survives a crash too; a failure here changes
  // nothing about the file itself.
  if (syncDir) (void)disk.sync(dirFd);
  return Status::Ok();
}

Status replaceFile(const std::string& path, std::string_view pattern, std::string_view bytes, mode_t mode, bool syncDir,
                   const Disk& disk) {
  const std::string dir = filepath::Dir(path);
  const int fd = disk.openDirectory(dir);
  if (fd < 0) return osError("open", dir, -fd);
  const Fd dirFd(fd);
  return replaceAt(disk, dirFd.get(), dir, filepath::Base(path), pattern, bytes, mode, RenameMode::kReplace, syncDir);
}

Status writeFileAtomic(const std::string& target, std::string_view bytes, mode_t mode, const Disk& disk) {
  std::string path = target;
  if (auto resolved = EvalSymlinks(target); resolved.ok()) path = *resolved;
  struct stat st;
  if (int e = disk.stat(AT_FDCWD, path, &st); e == 0) {
    // Links are resolved by now; one that is left could not be (dangling or
    // a loop) and is not written through.
    if (!S_ISREG(st.st_mode)) return notRegularTarget(path);
    mode = st.st_mode & 0777;
  } else if (e != -ENOENT && e != -ENOTDIR) {
    // Whatever is there is unknown: it may be no regular file, and a file
    // would lose its permission bits.
    return osError("stat", path, -e);
  }
  QUOR_RETURN_IF_ERROR(mkdirAll(filepath::Dir(path), 0755, disk));
  return replaceFile(path, tempPatternOf(filepath::Base(path)), bytes, mode, false, disk);
}

namespace {

// Temporary files of a batch open at a time: few enough to stay far below
// the descriptor limit, many enough that one wait covers them all.
constexpr size_t kBatchOpen = 128;

// The three phases of writeBatchBeneath, over the state they share: place
// finds where each file goes, stage writes and syncs the temporary files
// of a run of them, commit renames those over their targets. A file that
// fails in a phase has its error from then on and takes no further part.
//
// The directories are the confined writers' table (directory_table.h),
// every one held open while descriptors last. The files of a batch are
// independent, each renamed once its run is durable, so the directories of
// a run are pinned while its temporary files are registered through them:
// only a directory with no temporary file in it is closed to make room,
// and a termination signal still finds every staged file. One closed after
// files were renamed into it is synced first.
class BatchWriter {
 public:
  BatchWriter(const std::vector<BatchFile>& files, std::string_view rootName, const Disk& disk)
      : files_(files), rootName_(rootName), disk_(disk), staged_(files.size()) {
    result_.files.resize(files.size());
  }

  BatchResult write(const std::string& root) {
    place(root);
    for (size_t d = 0; d < dirs_.size(); ++d) {
      DirectoryTable::Fault fault;
      const int fd = table_->fd(d, &fault);
      if (fd >= 0) removeStaleTemps(disk_, fd, dirs_[d].patterns);
    }
    for (size_t begin = 0; begin < files_.size();) {
      const size_t end = stage(begin);
      commit(begin, end);
      begin = end;
    }
    syncDirectories();
    return std::move(result_);
  }

 private:
  // What the batch knows of a directory beside the table.
  struct Directory {
    std::string shown;                  // its path with links resolved, for messages
    std::vector<std::string> patterns;  // of the temporary files of its targets
    bool renamed = false;               // a file was renamed into it since it was synced
  };
  // One file on its way: its directory, the names, and the temporary file,
  // open while it is written, then durable.
  struct Staged {
    size_t dir = 0;  // in the table
    std::string dirPath, name;
    OpenTemp open;
    TempFile temp;
    mode_t mode = 0;
  };

  Status& status(size_t i) { return result_.files[i].status; }
  std::string tempPath(const Staged& st) const { return filepath::Join(st.dirPath, st.temp.name()); }
  Status outside(std::string_view rel) const {
    return Status::Plain(quorvane::quote(rel) + " resolves outside " + std::string(rootName_));
  }

  // Place: each path checked by name first (safeJoin), then its directory
  // opened (and made) beneath the root, as writeFileBeneath finds it, and
  // the mode its file will have. The root is made and opened at the first
  // path that passes.
  void place(const std::string& root) {
    for (size_t i = 0; i < files_.size(); ++i) {
      auto joined = safeJoin(root, files_[i].rel, rootName_);
      if (!joined.ok()) {
        status(i) = joined.status();
        continue;
      }
      if (!root_) {
        root_.emplace(openRoot(root));
        if (root_->ok()) {
          table_.emplace(root_->value(), true);
          table_->closing = [this](size_t d) { closing(d); };
        }
      }
      if (!root_->ok()) {
        status(i) = root_->status();
        continue;
      }
      status(i) = placeOne(i, root_->value(), *joined);
    }
  }

  StatusOr<Root> openRoot(const std::string& root) const {
    auto absRoot = filepath::Abs(root);
    if (!absRoot.ok()) return absRoot.status();
    QUOR_RETURN_IF_ERROR(mkdirAll(*absRoot, 0755, disk_));
    return Root::Open(*absRoot, disk_);
  }

  Status placeOne(size_t i, const Root& r, const std::string& joined) {
    const std::string& rel = files_[i].rel;
    auto inside = r.relative(joined);
    if (!inside) return outside(rel);
    Staged& st = staged_[i];
    const std::string dirName = filepath::Dir(joined);
    DirectoryTable::Fault fault;
    auto placed = table_->place(*inside, &st.name, &fault);
    if (!placed) {
      if (fault.call == DirectoryTable::Fault::Call::kOpen && fault.err == EXDEV) return outside(rel);
      return osError(fault.call == DirectoryTable::Fault::Call::kOpen ? "open" : "stat", dirName, fault.err);
    }
    // The directory as a path, for messages: where the real file lies.
    auto shown = shownDirs_.find(dirName);
    if (shown == shownDirs_.end()) {
      auto resolved = EvalSymlinks(dirName);
      shown = shownDirs_.emplace(dirName, resolved.ok() ? *resolved : dirName).first;
    }
    st.dirPath = shown->second;
    if (*placed == dirs_.size()) dirs_.push_back({st.dirPath, {}, false});
    st.dir = *placed;
    Directory& d = dirs_[st.dir];
    // A new file gets the batch's mode, a replaced one keeps its own.
    st.mode = files_[i].mode;
    struct stat fs;
    if (int e = disk_.stat(table_->openFd(st.dir), st.name, &fs); e == 0) {
      if (!S_ISREG(fs.st_mode)) return notRegularTarget(filepath::Join(st.dirPath, st.name));
      st.mode = fs.st_mode & 0777;
    } else if (e != -ENOENT) {
      return osError("stat", filepath::Join(st.dirPath, st.name), -e);
    }
    d.patterns.push_back(tempPatternOf(st.name));
    return Status::Ok();
  }

  // The message of a directory that cannot be opened again.
  Status faulted(const DirectoryTable::Fault& fault, size_t i) const {
    const std::string& dir = dirs_[fault.dir].shown;
    switch (fault.call) {
      case DirectoryTable::Fault::Call::kOpen:
        if (fault.err == EXDEV) return outside(files_[i].rel);
        return osError("open", dir, fault.err);
      case DirectoryTable::Fault::Call::kStat: return osError("stat", dir, fault.err);
      case DirectoryTable::Fault::Call::kReplaced: break;
    }
    return Status::Plain(dir + ": the directory was moved or replaced while quor wrote into it");
  }

  // Stage: the temporary files of the files from begin on, at most limit_
  // open at a time: all written (their write-back started), then each
  // synced, given its mode and closed. When the process runs out of
  // descriptors before the run is full, and no directory without a
  // temporary file in it is left to close, the files open so far are a run
  // of their own and no later run is larger: every file is written under
  // any limit that leaves a few descriptors free. Returns where the run
  // ends.
  size_t stage(size_t begin) {
    std::vector<size_t> open;
    size_t i = begin;
    for (; i < files_.size() && open.size() < limit_; ++i) {
      if (!status(i).ok()) continue;
      Staged& st = staged_[i];
      DirectoryTable::Fault fault;
      const int dirFd = table_->fd(st.dir, &fault);
      if (dirFd < 0) {
        if (fault.call == DirectoryTable::Fault::Call::kOpen && outOfDescriptors(fault.err) && !open.empty()) {
          limit_ = open.size();
          break;  // this file begins the next run
        }
        status(i) = faulted(fault, i);
        continue;
      }
      const std::string pattern = tempPatternOf(st.name);
      const int e = openWithRoom([&] { return createTemp(disk_, dirFd, pattern, &st.open); },
                                 [&] { return table_->closeOne(st.dir, &fault) > 0; });
      if (e != 0) {
        if (outOfDescriptors(-e) && !open.empty()) {
          limit_ = open.size();
          break;  // this file begins the next run
        }
        status(i) = createTempError(st.dirPath, pattern, e);
        continue;
      }
      if (Status written = writeTemp(disk_, dirFd, st.dirPath, st.open, files_[i].bytes); !written.ok()) {
        status(i) = written;
        continue;
      }
      table_->pin(st.dir);
      // A hint only: the disk starts on this file while the next is written.
      (void)disk_.startWriteBack(st.open.fd.get());
      open.push_back(i);
    }
    for (size_t j : open) {
      Staged& st = staged_[j];
      auto durable = makeDurable(disk_, table_->openFd(st.dir), st.dirPath, std::move(st.open), st.mode);
      if (!durable.ok()) {
        table_->unpin(st.dir);
        status(j) = durable.status();
        continue;
      }
      st.temp = std::move(*durable);
    }
    return i;
  }

  // Commit: every durable file of the run replaces its target, in order; a
  // file whose `after` file is not in place is skipped.
  void commit(size_t begin, size_t end) {
    for (size_t j = begin; j < end; ++j) {
      if (!status(j).ok()) continue;
      Staged& st = staged_[j];
      const int dirFd = table_->openFd(st.dir);
      if (waitsInVain(j)) {
        (void)disk_.unlink(dirFd, st.temp.name(), false);
        st.temp.release();
        table_->unpin(st.dir);
        result_.files[j].skipped = true;
        continue;
      }
      if (int e = disk_.rename(dirFd, st.temp.name(), dirFd, st.name, RenameMode::kReplace); e != 0) {
        (void)disk_.unlink(dirFd, st.temp.name(), false);
        status(j) =
            Status::Plain("rename " + tempPath(st) + " " + filepath::Join(st.dirPath, st.name) + ": " + errnoText(-e));
        st.temp.release();
        table_->unpin(st.dir);
        continue;
      }
      st.temp.release();
      table_->unpin(st.dir);
      dirs_[st.dir].renamed = true;
    }
  }

  // Whether j must wait for an earlier file that failed or was skipped.
  bool waitsInVain(size_t j) const {
    const int after = files_[j].after;
    if (after < 0) return false;
    if (static_cast<size_t>(after) >= j) return true;
    const BatchOutcome& first = result_.files[static_cast<size_t>(after)];
    return !first.status.ok() || first.skipped;
  }

  // A directory closed to make room holds no temporary file (it is not
  // pinned); the files renamed into it are made to survive a crash first.
  void closing(size_t d) {
    if (dirs_[d].renamed) syncDirectory(d);
  }

  // The new directory entries survive a crash too. When a directory cannot
  // be synced, the files are in place all the same, but whether they would
  // be after a crash is not known: the caller says so.
  void syncDirectories() {
    for (size_t d = 0; d < dirs_.size(); ++d) {
      if (dirs_[d].renamed) syncDirectory(d);
    }
  }

  void syncDirectory(size_t d) {
    dirs_[d].renamed = false;
    if (int e = disk_.sync(table_->openFd(d)); e != 0) {
      result_.warnings.push_back("sync " + dirs_[d].shown + ": " + errnoText(-e) +
                                 "; the files are written, their durability is not known");
    }
  }

  const std::vector<BatchFile>& files_;
  const std::string_view rootName_;
  const Disk& disk_;
  BatchResult result_;
  size_t limit_ = kBatchOpen;
  // The root and the directories outlive the temporary files registered in
  // them: they are declared first.
  std::optional<StatusOr<Root>> root_;
  std::optional<DirectoryTable> table_;
  std::vector<Directory> dirs_;                                // by their index in the table
  std::map<std::string, std::string, std::less<>> shownDirs_;  // the lexical directory, shown
  std::vector<Staged> staged_;
};

}  // namespace

Status writeFileBeneath(const std::string& root, std::string_view rel, std::string_view bytes, mode_t mode,
                        std::string_view rootName, const Disk& disk) {
  const std::vector<BatchFile> one{{std::string(rel), std::string(bytes), mode, -1}};
  return writeBatchBeneath(root, one, rootName, disk).files.front().status;
}

BatchResult writeBatchBeneath(const std::string& root, const std::vector<BatchFile>& files, std::string_view rootName,
                              const Disk& disk) {
  return BatchWriter(files, rootName, disk).write(root);
}

}  // namespace quor::host::fsutil
