// A Disk whose n-th call of one operation fails, for the promises of the
// writers about failures ("a failure while writing leaves every file as it
// was"), as leveldb's fault-injecting Env does for its tests. Every other
// call goes to the system; a hook may act before any call (to change a
// file behind the writer's back, as another process would).
#pragma once

#include <errno.h>

#include <functional>

#include "host/fsutil/disk.h"

namespace quortest {

class FailingDisk : public quor::host::fsutil::Disk {
 public:
  enum class Op { kOpen, kWrite, kSync, kRename, kUnlink };

  // Fails the n-th call (from 1) of op with err; n = 0 fails nothing.
  FailingDisk(Op op, int n, int err = EIO) : op_(op), n_(n), err_(err) {}

  // Called before each call with the operation and its number (from 1).
  std::function<void(Op, int)> before;

  int calls(Op op) const { return counts_[static_cast<int>(op)]; }

  int openBeneath(int dirFd, std::string_view rel, const quor::host::fsutil::OpenHow& how) const override {
    if (int e = step(Op::kOpen)) return e;
    return Disk::openBeneath(dirFd, rel, how);
  }
  int write(int fd, std::string_view bytes) const override {
    if (int e = step(Op::kWrite)) return e;
    return Disk::write(fd, bytes);
  }
  int sync(int fd) const override {
    if (int e = step(Op::kSync)) return e;
    return Disk::sync(fd);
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

 private:
  // -err for the call that fails, else 0.
  int step(Op op) const {
    int n = ++counts_[static_cast<int>(op)];
    if (before) before(op, n);
    return op == op_ && n == n_ ? -err_ : 0;
  }

  Op op_;
  int n_;
  int err_;
  mutable int counts_[5] = {};
};

}  // namespace quortest
