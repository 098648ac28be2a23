// Atomic replacement follows leveldb's file switch: write a temporary file
// next to the target, make it durable, rename it over the target, and remove
// the temporary file on every failure. The temporary file lies in the
// target's own directory so that the rename never crosses file systems, and
// both are reached through that directory's descriptor: once the directory
// is open, no change of the names above it can move the write elsewhere.
#include "host/fsutil/atomic.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <tuple>

#include "host/fsutil/files.h"
#include "host/fsutil/path.h"
#include "host/fsutil/root.h"
#include "host/fsutil/temp_files.h"
#include "quorvane/base/text.h"

namespace quor::host::fsutil {

using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

constexpr time_t kStaleAfter = 10 * 60;

Status notRegular(const std::string& path) { return Status::Plain(path + ": not a regular file; it is left as it is"); }

int openRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// A directory for writing into, by path (links followed).
StatusOr<Fd> openDir(const std::string& dir) {
  int fd = openRetry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return osError("open", dir, errno);
  return Fd(fd);
}

// A new temporary file in the directory named by the pattern, its "*"
// replaced by random digits; opened for writing and readable by the owner
// only until its mode is set, and registered for removal on a termination
// signal from the moment it exists. 0 or -errno (see createTempError); a
// caller that tries again later (out of descriptors) builds no error.
int createTemp(const Disk& disk, int dirFd, std::string_view pattern, Fd* fd, TempFile* file) {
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
      *fd = Fd(opened);
      *file = TempFile(dirFd, std::move(name));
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

// Directories and patterns whose stale temporary files were looked for.
std::mutex staleMutex;
std::set<std::tuple<dev_t, ino_t, std::string>>& staleSeen() {
  static std::set<std::tuple<dev_t, ino_t, std::string>> seen;
  return seen;
}

}  // namespace

bool matchesTempPattern(std::string_view name, std::string_view pattern) {
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos) return name == pattern;
  const std::string_view head = pattern.substr(0, star), tail = pattern.substr(star + 1);
  if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return false;
  for (char c : name.substr(head.size(), name.size() - head.size() - tail.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void removeStaleTemps(const Disk& disk, int dirFd, std::string_view pattern) {
  struct stat dir;
  if (::fstat(dirFd, &dir) != 0) return;
  {
    std::lock_guard<std::mutex> lock(staleMutex);
    if (!staleSeen().emplace(dir.st_dev, dir.st_ino, std::string(pattern)).second) return;
  }
  std::vector<std::string> names;
  if (listNames(dirFd, &names) != 0) return;
  const time_t now = ::time(nullptr);
  for (const std::string& name : names) {
    if (!matchesTempPattern(name, pattern)) continue;
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime <= kStaleAfter) continue;
    (void)disk.unlink(dirFd, name, false);
  }
}

StatusOr<TempFile> stageFile(const Disk& disk, int dirFd, const std::string& dirPath, std::string_view pattern,
                             std::string_view bytes, mode_t mode) {
  removeStaleTemps(disk, dirFd, pattern);
  Fd fd;
  TempFile file;
  if (int e = createTemp(disk, dirFd, pattern, &fd, &file); e != 0) return createTempError(dirPath, pattern, e);
  const std::string shown = filepath::Join(dirPath, file.name());
  Status s;
  if (int e = disk.write(fd.get(), bytes); e != 0) s = osError("write", shown, -e);
  if (s.ok()) {
    if (int e = disk.sync(fd.get()); e != 0) s = osError("sync", shown, -e);
  }
  if (s.ok() && ::fchmod(fd.get(), mode & 07777) != 0) s = osError("chmod", shown, errno);
  if (int e = fd.reset(); e != 0 && s.ok()) s = osError("close", shown, -e);
  if (!s.ok()) {
    (void)disk.unlink(dirFd, file.name(), false);
    return s;
  }
  return file;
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

Status replaceFile(const std::string& path, std::string_view pattern, std::string_view bytes, mode_t mode,
                   bool syncDir, const Disk& disk) {
  const std::string dir = filepath::Dir(path);
  auto fd = openDir(dir);
  if (!fd.ok()) return fd.status();
  return replaceAt(disk, fd->get(), dir, filepath::Base(path), pattern, bytes, mode, RenameMode::kReplace, syncDir);
}

Status writeFileAtomic(const std::string& target, std::string_view bytes, mode_t mode, const Disk& disk) {
  std::string path = target;
  if (auto resolved = EvalSymlinks(target); resolved.ok()) path = *resolved;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    // Links are resolved by now; one that is left could not be (dangling or
    // a loop) and is not written through.
    if (!S_ISREG(st.st_mode)) return notRegular(path);
    mode = st.st_mode & 0777;
  }
  QUOR_RETURN_IF_ERROR(mkdirAll(filepath::Dir(path), 0755));
  return replaceFile(path, "." + filepath::Base(path) + ".*.tmp", bytes, mode, false, disk);
}

StatusOr<std::string> joinBelow(const std::string& root, std::string_view rel, const JoinTexts& texts,
                                bool backslashes) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos || filepath::IsAbs(rel) || rel[0] == '/' ||
      rel[0] == '\\') {
    return Status::Plain(quorvane::quote(rel) + std::string(texts.notRelative));
  }
  std::string given(rel);
  if (backslashes) std::replace(given.begin(), given.end(), '\\', '/');
  const std::string cleaned = filepath::Clean(filepath::FromSlash(given));
  if (cleaned == ".." || cleaned.starts_with("../")) return Status::Plain(quorvane::quote(rel) + std::string(texts.leaves));
  const std::string base = filepath::Clean(root);
  const std::string joined = filepath::Join(base, cleaned);
  std::string realRoot = base;
  if (auto r = EvalSymlinks(base); r.ok()) realRoot = *r;

  // The nearest part of the target that exists decides where it leads; a
  // part that does not exist yet cannot lead anywhere else.
  std::string existing = joined;
  for (;;) {
    struct stat st;
    if (::lstat(existing.c_str(), &st) == 0) break;
    std::string parent = filepath::Dir(existing);
    if (parent == existing || existing.size() <= base.size()) return joined;
    existing = std::move(parent);
  }
  auto real = EvalSymlinks(existing);
  if (!real.ok()) return real.status();
  if (!filepath::Contains(realRoot, *real)) return Status::Plain(quorvane::quote(rel) + std::string(texts.outside));
  return joined;
}

StatusOr<std::string> safeJoin(const std::string& root, std::string_view rel, std::string_view rootName) {
  const std::string leaves = " leaves " + std::string(rootName);
  const std::string outside = " resolves outside " + std::string(rootName);
  const JoinTexts texts{": only a relative path is allowed", leaves, outside};
  // The refusals of the path come before any question about the root.
  if (rel.empty() || filepath::IsAbs(rel) || rel[0] == '\\' || rel.find('\0') != std::string_view::npos) {
    return Status::Plain(quorvane::quote(rel) + std::string(texts.notRelative));
  }
  const std::string cleaned = filepath::Clean(filepath::FromSlash(rel));
  if (cleaned == ".." || cleaned.starts_with("../")) return Status::Plain(quorvane::quote(rel) + leaves);
  auto absRoot = filepath::Abs(root);
  if (!absRoot.ok()) return absRoot.status();
  return joinBelow(*absRoot, rel, texts, false);
}

Status writeFileBeneath(const std::string& root, std::string_view rel, std::string_view bytes, mode_t mode,
                        std::string_view rootName, const Disk& disk) {
  auto joined = safeJoin(root, rel, rootName);
  if (!joined.ok()) return joined.status();
  auto absRoot = filepath::Abs(root);
  if (!absRoot.ok()) return absRoot.status();
  QUOR_RETURN_IF_ERROR(mkdirAll(*absRoot, 0755));
  auto opened = Root::Open(*absRoot, disk);
  if (!opened.ok()) return opened.status();
  const Root& r = *opened;
  auto outside = [&] { return Status::Plain(quorvane::quote(rel) + " resolves outside " + std::string(rootName)); };
  auto inside = r.relative(*joined);
  if (!inside) return outside();
  std::string name;
  int dir = r.open(*inside, {.flags = O_RDONLY | O_DIRECTORY, .makeDirs = true, .last = &name});
  if (dir == -EXDEV) return outside();
  if (dir < 0) return osError("open", filepath::Dir(*joined), -dir);
  Fd dirFd(dir);
  // The directory as a path, for messages: where the real file lies.
  std::string dirPath = filepath::Dir(*joined);
  if (auto resolved = EvalSymlinks(dirPath); resolved.ok()) dirPath = *resolved;
  const std::string shown = filepath::Join(dirPath, name);
  struct stat st;
  if (::fstatat(dirFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return notRegular(shown);
    mode = st.st_mode & 0777;
  }
  return replaceAt(disk, dirFd.get(), dirPath, name, "." + name + ".*.tmp", bytes, mode);
}

namespace {

// Temporary files of a batch open at a time: few enough to stay far below
// the descriptor limit, many enough that one wait covers them all.
constexpr size_t kBatchOpen = 128;

// removeStaleTemps for the patterns "." + name + ".*.tmp" of many names in
// the directory, from one listing of it.
void removeStaleTempsOf(const Disk& disk, int dirFd, const std::vector<std::string>& names) {
  struct stat dir;
  if (::fstat(dirFd, &dir) != 0) return;
  std::set<std::string, std::less<>> wanted;
  {
    std::lock_guard<std::mutex> lock(staleMutex);
    for (const std::string& name : names) {
      if (staleSeen().emplace(dir.st_dev, dir.st_ino, "." + name + ".*.tmp").second) wanted.insert(name);
    }
  }
  if (wanted.empty()) return;
  std::vector<std::string> listed;
  if (listNames(dirFd, &listed) != 0) return;
  const time_t now = ::time(nullptr);
  for (const std::string& entry : listed) {
    // "." + name + "." + digits + ".tmp": digits hold no ".", so the name
    // is what stands before the last run of digits and its dot.
    if (entry.size() < 7 || entry[0] != '.' || !entry.ends_with(".tmp")) continue;
    std::string_view mid = std::string_view(entry).substr(1, entry.size() - 5);
    size_t end = mid.size();
    while (end > 0 && mid[end - 1] >= '0' && mid[end - 1] <= '9') --end;
    if (end == mid.size() || end < 2 || mid[end - 1] != '.') continue;
    if (wanted.find(mid.substr(0, end - 1)) == wanted.end()) continue;
    struct stat st;
    if (::fstatat(dirFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime <= kStaleAfter) continue;
    (void)disk.unlink(dirFd, entry, false);
  }
}

// One file of a batch on its way: its directory (an index into the
// batch's directories), the names, and the temporary file while it is open.
struct Staged {
  int dir = -1;
  std::string dirPath, name;
  TempFile temp;
  mode_t mode = 0;
  Fd fd;
};

}  // namespace

BatchResult writeBatchBeneath(const std::string& root, const std::vector<BatchFile>& files, std::string_view rootName,
                              const Disk& disk) {
  BatchResult result;
  std::vector<BatchOutcome>& out = result.files;
  out.resize(files.size());
  auto failAll = [&](const Status& s) {
    for (BatchOutcome& o : out) o.status = s;
    return result;
  };
  auto absRoot = filepath::Abs(root);
  if (!absRoot.ok()) return failAll(absRoot.status());
  if (Status s = mkdirAll(*absRoot, 0755); !s.ok()) return failAll(s);
  auto opened = Root::Open(*absRoot, disk);
  if (!opened.ok()) return failAll(opened.status());
  const Root& r = *opened;

  // Where each file goes, as writeFileBeneath finds it; one descriptor per
  // directory (the directories outlive the temporary files registered in
  // them, so they are declared first).
  std::vector<Fd> dirs;
  std::vector<std::string> dirShown;
  std::vector<std::vector<std::string>> namesIn;
  std::vector<Staged> staged(files.size());
  std::map<std::pair<dev_t, ino_t>, int> dirIndex;
  std::map<std::string, std::string, std::less<>> shownDirs;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& rel = files[i].rel;
    auto outside = [&] { return Status::Plain(quorvane::quote(rel) + " resolves outside " + std::string(rootName)); };
    auto joined = safeJoin(root, rel, rootName);
    if (!joined.ok()) {
      out[i].status = joined.status();
      continue;
    }
    auto inside = r.relative(*joined);
    if (!inside) {
      out[i].status = outside();
      continue;
    }
    Staged& st = staged[i];
    int dir = r.open(*inside, {.flags = O_RDONLY | O_DIRECTORY, .makeDirs = true, .last = &st.name});
    if (dir == -EXDEV) {
      out[i].status = outside();
      continue;
    }
    if (dir < 0) {
      out[i].status = osError("open", filepath::Dir(*joined), -dir);
      continue;
    }
    Fd dirFd(dir);
    struct stat ds;
    if (::fstat(dirFd.get(), &ds) != 0) {
      out[i].status = osError("stat", filepath::Dir(*joined), errno);
      continue;
    }
    auto [at, added] = dirIndex.emplace(std::make_pair(ds.st_dev, ds.st_ino), static_cast<int>(dirs.size()));
    if (added) {
      dirs.push_back(std::move(dirFd));
      namesIn.emplace_back();
    }
    st.dir = at->second;
    const std::string dirName = filepath::Dir(*joined);
    auto shown = shownDirs.find(dirName);
    if (shown == shownDirs.end()) {
      auto resolved = EvalSymlinks(dirName);
      shown = shownDirs.emplace(dirName, resolved.ok() ? *resolved : dirName).first;
    }
    st.dirPath = shown->second;
    if (added) dirShown.push_back(st.dirPath);
    st.mode = files[i].mode;
    struct stat fs;
    if (::fstatat(dirs[st.dir].get(), st.name.c_str(), &fs, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(fs.st_mode)) {
        out[i].status = notRegular(filepath::Join(st.dirPath, st.name));
        continue;
      }
      st.mode = fs.st_mode & 0777;
    }
    namesIn[st.dir].push_back(st.name);
  }
  for (size_t d = 0; d < dirs.size(); ++d) removeStaleTempsOf(disk, dirs[d].get(), namesIn[d]);

  // The files go in batches of a bounded number of open temporary files:
  // all written (their write-back started), then each synced, given its
  // mode and closed, then each renamed over its target, in order. When the
  // process runs out of descriptors before a batch is full, the files open
  // so far are a batch of their own and no later batch is larger: every
  // file is written under any limit that leaves a few descriptors free.
  auto drop = [&](size_t i, Status s) {
    Staged& st = staged[i];
    st.fd.reset();
    (void)disk.unlink(dirs[st.dir].get(), st.temp.name(), false);
    st.temp.release();
    out[i].status = std::move(s);
  };
  std::vector<bool> renamedIn(dirs.size(), false);
  size_t limit = kBatchOpen;
  for (size_t begin = 0; begin < files.size();) {
    std::vector<size_t> open;
    size_t i = begin;
    for (; i < files.size() && open.size() < limit; ++i) {
      if (!out[i].status.ok()) continue;
      Staged& st = staged[i];
      const int dirFd = dirs[st.dir].get();
      const std::string pattern = "." + st.name + ".*.tmp";
      if (int e = createTemp(disk, dirFd, pattern, &st.fd, &st.temp); e != 0) {
        if ((e == -EMFILE || e == -ENFILE) && !open.empty()) {
          limit = open.size();
          break;  // this file begins the next batch
        }
        out[i].status = createTempError(st.dirPath, pattern, e);
        continue;
      }
      if (int e = disk.write(st.fd.get(), files[i].bytes); e != 0) {
        drop(i, osError("write", filepath::Join(st.dirPath, st.temp.name()), -e));
        continue;
      }
      // A hint only: the disk starts on this file while the next is written.
      (void)::sync_file_range(st.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
      open.push_back(i);
    }
    for (size_t j : open) {
      Staged& st = staged[j];
      const std::string shown = filepath::Join(st.dirPath, st.temp.name());
      if (int e = disk.sync(st.fd.get()); e != 0) {
        drop(j, osError("sync", shown, -e));
        continue;
      }
      if (::fchmod(st.fd.get(), st.mode & 07777) != 0) {
        drop(j, osError("chmod", shown, errno));
        continue;
      }
      if (int e = st.fd.reset(); e != 0) drop(j, osError("close", shown, -e));
    }

    // Every durable file of the batch replaces its target, in order.
    for (size_t j = begin; j < i; ++j) {
      if (!out[j].status.ok()) continue;
      Staged& st = staged[j];
      const int dirFd = dirs[st.dir].get();
      const int after = files[j].after;
      if (after >= 0 && (static_cast<size_t>(after) >= j || !out[after].status.ok() || out[after].skipped)) {
        (void)disk.unlink(dirFd, st.temp.name(), false);
        st.temp.release();
        out[j].skipped = true;
        continue;
      }
      if (int e = disk.rename(dirFd, st.temp.name(), dirFd, st.name, RenameMode::kReplace); e != 0) {
        (void)disk.unlink(dirFd, st.temp.name(), false);
        out[j].status = Status::Plain("rename " + filepath::Join(st.dirPath, st.temp.name()) + " " +
                                      filepath::Join(st.dirPath, st.name) + ": " + errnoText(-e));
        st.temp.release();
        continue;
      }
      st.temp.release();
      renamedIn[st.dir] = true;
    }
    begin = i;
  }
  // The new directory entries survive a crash too. When a directory cannot
  // be synced, the files are in place all the same, but whether they would
  // be after a crash is not known: the caller says so.
  for (size_t d = 0; d < dirs.size(); ++d) {
    if (!renamedIn[d]) continue;
    if (int e = disk.sync(dirs[d].get()); e != 0) {
      result.warnings.push_back("sync " + dirShown[d] + ": " + errnoText(-e) +
                                "; the files are written, their durability is not known");
    }
  }
  return result;
}

Object WriteOutcome::jsonValue() const {
  Object o = Object::New();
  o.Set("path", Value::String(path));
  o.Set("action", Value::String(action));
  return o;
}

WriteResult writeFiles(const std::string& root, const std::vector<FileWrite>& entries, bool force, bool dryRun,
                       const Disk& disk) {
  WriteResult result;
  for (const FileWrite& e : entries) {
    auto joined = safeJoin(root, e.path);
    if (!joined.ok()) {
      result.error = joined.status();
      return result;
    }
    std::string content = e.keepEOL ? e.content : quorvane::crlfToLF(e.content);
    mode_t mode = e.mode == 0 ? 0644 : e.mode;

    std::string_view action;
    struct stat st;
    if (::stat(joined->c_str(), &st) != 0) {
      if (errno != ENOENT) {
        result.error = osError("stat", *joined, errno);
        return result;
      }
      action = kCreated;
    } else if (!S_ISREG(st.st_mode)) {
      result.error = notRegular(*joined);
      return result;
    } else {
      auto old = readRegularFile(*joined, kReadLimit);
      if (old.ok() && *old == content) {
        action = kUnchanged;
      } else if (!force) {
        if (!old.ok()) {
          // Never written over unread: the user may not see what would be lost.
          result.error = old.status();
          return result;
        }
        action = kKept;
      } else {
        action = kOverwritten;
      }
    }
    std::string outcome(action);
    if (action == kCreated || action == kOverwritten) {
      if (dryRun) {
        outcome = "would be " + outcome;
      } else if (Status s = writeFileBeneath(root, e.path, content, mode, "the project directory", disk); !s.ok()) {
        result.error = s;
        return result;
      }
    }
    result.outcomes.push_back({e.path, std::move(outcome)});
  }
  return result;
}

std::string outcomeLines(const std::vector<WriteOutcome>& outcomes) {
  std::string text;
  for (const WriteOutcome& o : outcomes) {
    text += "  ";
    text += quorvane::padRight(o.action, 12);
    text += ' ';
    text += o.path;
    text += '\n';
  }
  return text;
}

}  // namespace quor::host::fsutil
