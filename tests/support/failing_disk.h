// A Disk whose n-th call of one operation fails, for the promises of the
// writers about failures ("a failure while writing leaves every file as it
// was"), as leveldb's fault-injecting Env does for its tests. Every other
// call goes to the system; a hook may act before each step of a write (to
// change a file behind the writer's back, as another process would, or to
// send a signal at a known point).
#pragma once

#include <errno.h>

#include <functional>
#include <string_view>

#include "host/fsutil/disk.h"

namespace quortest {

class FailingDisk : public quor::host::fsutil::Disk {
 public:
  // The steps of a write (open beneath a directory, write, sync, rename,
  // unlink), then the calls around them: opening a directory by its path,
  // stat, chmod, taking a lock, making a directory, listing one, reading,
  // opening a file by its path, stat through links, and starting the
  // write-back.
  enum class Op {
    kOpen,
    kWrite,
    kSync,
    kRename,
    kUnlink,
    kOpenDir,
    kStat,
    kChmod,
    kLock,
    kMkdir,
    kList,
    kRead,
    kOpenFile,
    kStatFollowing,
    kWriteBack,
  };

  // Fails the n-th call (from 1) of op with err; n = 0 fails nothing.
  FailingDisk(Op op, int n, int err = EIO) : op_(op), n_(n), err_(err) {}

  // Called before each step of a write (kOpen to kUnlink) with the
  // operation and its number (from 1). The other calls fail and are
  // counted, but are not steps a hook waits for: the order of the steps
  // stays what the writers promise it to be.
  std::function<void(Op, int)> before;

  int calls(Op op) const { return counts_[static_cast<int>(op)]; }

  int openDirectory(const std::string& path, int flags) const override {
    if (int e = step(Op::kOpenDir)) return e;
    return Disk::openDirectory(path, flags);
  }
  int openFile(const std::string& path, int flags) const override {
    if (int e = step(Op::kOpenFile)) return e;
    return Disk::openFile(path, flags);
  }
  int openBeneath(int dirFd, std::string_view rel, const quor::host::fsutil::OpenHow& how) const override {
    if (int e = step(Op::kOpen)) return e;
    return Disk::openBeneath(dirFd, rel, how);
  }
  int stat(int dirFd, std::string_view name, struct ::stat* st) const override {
    if (int e = step(Op::kStat)) return e;
    return Disk::stat(dirFd, name, st);
  }
  int statFollowing(const std::string& path, struct ::stat* st) const override {
    if (int e = step(Op::kStatFollowing)) return e;
    return Disk::statFollowing(path, st);
  }
  int mkdir(int dirFd, std::string_view name, mode_t mode) const override {
    if (int e = step(Op::kMkdir)) return e;
    return Disk::mkdir(dirFd, name, mode);
  }
  int listNames(int dirFd, std::vector<std::string>* names) const override {
    if (int e = step(Op::kList)) return e;
    return Disk::listNames(dirFd, names);
  }
  ssize_t read(int fd, char* buf, size_t size) const override {
    if (int e = step(Op::kRead)) return e;
    return Disk::read(fd, buf, size);
  }
  int write(int fd, std::string_view bytes) const override {
    if (int e = step(Op::kWrite)) return e;
    return Disk::write(fd, bytes);
  }
  int startWriteBack(int fd) const override {
    if (int e = step(Op::kWriteBack)) return e;
    return Disk::startWriteBack(fd);
  }
  int sync(int fd) const override {
    if (int e = step(Op::kSync)) return e;
    return Disk::sync(fd);
  }
  int chmod(int fd, mode_t mode) const override {
    if (int e = step(Op::kChmod)) return e;
    return Disk::chmod(fd, mode);
  }
  int rename(int fromDir, std::string_view from, int toDir, std::string_view to,
             quor::host::fsutil::RenameMode mode) const override {
    if (int e = step(Op::kRename)) return e;
    return Disk::rename(fromDir, from, toDir, to, mode);
  }
  int unlink(int dirFd, std::string_view name, bool directory) const override {
    if (int e = step(Op::kUnlink)) return e;
    return Disk::unlink(dirFd, name, directory);
  }
  int tryLock(int fd) const override {
    if (int e = step(Op::kLock)) return e;
    return Disk::tryLock(fd);
  }

 private:
  // -err for the call that fails, else 0.
  int step(Op op) const {
    int n = ++counts_[static_cast<int>(op)];
    if (before && op <= Op::kUnlink) before(op, n);
    return op == op_ && n == n_ ? -err_ : 0;
  }

  Op op_;
  int n_;
  int err_;
  mutable int counts_[static_cast<int>(Op::kWriteBack) + 1] = {};
};

// Whether text is want, where each "{n}" in want stands for the one or more
// digits that name a temporary file ("write <dir>/.quor-{n}.tmp: ...").
inline bool sameMessage(std::string_view text, std::string_view want) {
  for (;;) {
    const size_t at = want.find("{n}");
    if (at == std::string_view::npos) return text == want;
    if (text.substr(0, at) != want.substr(0, at)) return false;
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at) return false;
    text.remove_prefix(end);
    want.remove_prefix(at + 3);
  }
}

}  // namespace quortest
