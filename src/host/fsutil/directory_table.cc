// A directory is known by its identity, not by its path: the path only
// says where to look again, and what is found there is checked against
// what was there before. The identity of a directory that the accept
// opened is taken as it is closed (it is needed only then), that of one the
// batch writer placed as it is opened (the writer shares one descriptor
// among the paths that lead to it).
#include "host/fsutil/directory_table.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "host/fsutil/path.h"

namespace quor::host::fsutil {

DirectoryTable::DirectoryTable(const Root& root, bool followLastLink, size_t maxOpen)
    : root_(root), disk_(root.disk()), followLastLink_(followLastLink), maxOpen_(std::max<size_t>(1, maxOpen)) {}

size_t DirectoryTable::add(std::string fileRel) {
  entries_.push_back({std::move(fileRel), Fd(), std::nullopt, false, 0, 0});
  return entries_.size() - 1;
}

int DirectoryTable::openHolder(const std::string& fileRel, bool make, std::string* name) {
  std::string last;
  const int flags = O_RDONLY | O_DIRECTORY | (followLastLink_ ? 0 : O_NOFOLLOW);
  const int fd =
      root_.open(fileRel, {.flags = flags, .makeDirs = make, .last = name != nullptr ? name : &last, .made = &made_});
  return fd;
}

std::optional<size_t> DirectoryTable::place(std::string fileRel, std::string* name, Fault* fault) {
  if (makeRoom(kNone, fault) != 0) return std::nullopt;
  bool closeFailed = false;
  const int fd = openWithRoom([&] { return openHolder(fileRel, true, name); },
                              [&] { return closeForDescriptor(kNone, fault, &closeFailed); });
  if (closeFailed) return std::nullopt;
  if (fd < 0) {
    *fault = {Fault::Call::kOpen, -fd, kNone};
    return std::nullopt;
  }
  Fd opened(fd);
  struct stat st;
  if (int e = disk_.stat(fd, "", &st); e != 0) {
    *fault = {Fault::Call::kStat, -e, kNone};
    return std::nullopt;
  }
  const Identity id{st.st_dev, st.st_ino};
  auto [at, added] = byIdentity_.emplace(id, entries_.size());
  if (added) entries_.push_back({std::move(fileRel), Fd(), id, true, 0, 0});
  Entry& e = entries_[at->second];
  // A directory known and open keeps its descriptor, and the new one goes;
  // one that was closed takes it: it is the same directory.
  if (!e.fd.ok()) e.fd = std::move(opened);
  use(at->second);
  return at->second;
}

int DirectoryTable::fd(size_t i, Fault* fault) {
  Entry& e = entries_[i];
  if (e.fd.ok()) {
    use(i);
    return e.fd.get();
  }
  if (makeRoom(i, fault) != 0) return -1;
  bool closeFailed = false;
  const int fd = openWithRoom([&] { return openHolder(e.fileRel, !e.opened, nullptr); },
                              [&] { return closeForDescriptor(i, fault, &closeFailed); });
  if (closeFailed) return -1;
  if (fd < 0) {
    const bool gone = e.opened && (fd == -ENOENT || fd == -ENOTDIR);
    *fault = {gone ? Fault::Call::kReplaced : Fault::Call::kOpen, -fd, i};
    return -1;
  }
  Fd opened(fd);
  if (e.id) {
    struct stat now;
    if (int err = disk_.stat(fd, "", &now); err != 0) {
      *fault = {Fault::Call::kStat, -err, i};
      return -1;
    }
    if (Identity{now.st_dev, now.st_ino} != *e.id) {
      *fault = {Fault::Call::kReplaced, 0, i};
      return -1;
    }
  }
  e.fd = std::move(opened);
  e.opened = true;
  use(i);
  return e.fd.get();
}

void DirectoryTable::use(size_t i) {
  Entry& e = entries_[i];
  byUse_.erase({e.used, i});
  e.used = ++uses_;
  byUse_.insert({e.used, i});
}

int DirectoryTable::makeRoom(size_t keep, Fault* fault) {
  while (byUse_.size() >= maxOpen_) {
    const int closed = closeLeastRecent(keep, false, fault);
    if (closed < 0) return -1;
    if (closed == 0) break;
  }
  return 0;
}

int DirectoryTable::closeOne(size_t keep, Fault* fault) { return closeLeastRecent(keep, true, fault); }

bool DirectoryTable::closeForDescriptor(size_t keep, Fault* fault, bool* failed) {
  const int closed = closeLeastRecent(keep, true, fault);
  *failed = closed < 0;
  return closed > 0;
}

int DirectoryTable::closeLeastRecent(size_t keep, bool outOfDescriptors, Fault* fault) {
  for (auto it = byUse_.begin(); it != byUse_.end(); ++it) {
    const size_t i = it->second;
    Entry& e = entries_[i];
    if (i == keep || e.pins > 0) continue;
    if (!e.id) {
      struct stat was;
      if (int err = disk_.stat(e.fd.get(), "", &was); err != 0) {
        *fault = {Fault::Call::kStat, -err, i};
        return -1;
      }
      e.id = Identity{was.st_dev, was.st_ino};
    }
    if (outOfDescriptors) maxOpen_ = std::min(maxOpen_, std::max<size_t>(1, byUse_.size() - 1));
    if (closing) closing(i);
    e.fd.reset();
    byUse_.erase(it);
    return 1;
  }
  return 0;
}

void DirectoryTable::closeAll() {
  for (const auto& [used, i] : byUse_) {
    if (closing) closing(i);
    entries_[i].fd.reset();
  }
  byUse_.clear();
}

void DirectoryTable::removeMade() {
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    const std::string parent = filepath::Dir(it->rel), name = filepath::Base(it->rel);
    Fd opened;
    if (parent != ".") {
      const int fd = root_.open(parent, {.flags = O_RDONLY | O_DIRECTORY, .noLinks = true});
      if (fd < 0) continue;
      opened = Fd(fd);
    }
    const int at = opened.ok() ? opened.get() : root_.fd();
    struct stat now;
    if (disk_.stat(at, name, &now) != 0 || !S_ISDIR(now.st_mode)) continue;
    if (now.st_dev != it->dev || now.st_ino != it->ino) continue;
    (void)disk_.unlink(at, name, true);
  }
  made_.clear();
}

}  // namespace quor::host::fsutil
