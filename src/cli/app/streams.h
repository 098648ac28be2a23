// The byte streams a command reads and writes. The process streams are file
// descriptors written with write(2): one call per text handed over (looping
// only over partial writes), nothing buffered, so a line written is a line
// sent and a peer waiting for an answer line gets it at once. A failing write
// is an error ("write /dev/stdout: broken pipe"; SIGPIPE is ignored by main).
// Tests and in-process callers use the string streams.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "quorvane/base/status.h"

namespace quor::cli {

class InStream {
 public:
  virtual ~InStream() = default;
  // Up to n bytes into buf; 0 at the end of the input.
  virtual quorvane::StatusOr<size_t> read(char* buf, size_t n) = 0;
  // The file descriptor behind the stream, or -1 when there is none.
  virtual int fd() const { return -1; }
  // True when the stream is a terminal (a person types what is read).
  bool terminal() const;
  // Everything up to the end of the input, at most limit bytes; past them
  // "<name>: larger than <limit>" (the error of file reads past their limit).
  quorvane::StatusOr<std::string> readAll(size_t limit, std::string_view name);
};

class OutStream {
 public:
  virtual ~OutStream() = default;
  // The whole text, or an error.
  virtual quorvane::Status write(std::string_view text) = 0;
  // The file descriptor behind the stream, or -1 when there is none.
  virtual int fd() const { return -1; }
};

// A file descriptor; name is the path used in error texts ("/dev/stdin").
// The descriptor is not closed.
class FdIn : public InStream {
 public:
  FdIn(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  quorvane::StatusOr<size_t> read(char* buf, size_t n) override;
  int fd() const override { return fd_; }

 private:
  int fd_;
  std::string name_;
};

class FdOut : public OutStream {
 public:
  FdOut(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  quorvane::Status write(std::string_view text) override;
  int fd() const override { return fd_; }

 private:
  int fd_;
  std::string name_;
};

// Reads a fixed text.
class StringIn : public InStream {
 public:
  explicit StringIn(std::string data) : data_(std::move(data)) {}
  quorvane::StatusOr<size_t> read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Collects what is written.
class StringOut : public OutStream {
 public:
  quorvane::Status write(std::string_view text) override {
    data_ += text;
    return quorvane::Status::Ok();
  }
  const std::string& str() const { return data_; }
  void clear() { data_.clear(); }

 private:
  std::string data_;
};

}  // namespace quor::cli
