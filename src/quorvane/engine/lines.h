// The read-and-answer loop of a protocol of one request per line, shared by
// the engine and the agent protocol server. It does no I/O of its own: the
// caller hands in the read, the write and the clock, and the answer of one
// line; the loop frames the lines and decides when the answers go out.
//
// Input is read in large chunks into one buffer that is reused from line to
// line; a line is held whole however long it is, and the buffer shrinks back
// once a very long line has been answered. After such a line, or one whose
// values took much memory, the memory of its values is given back too
// (json/pool.h) before the next read, so a long session keeps no memory
// from earlier lines. The buffer grows by half its size at a time
// and is reallocated in place where it can be (the system's allocator
// remaps a large block instead of copying it), so a line of N bytes needs
// no more than about 1.5 N bytes of buffer, address space included.
//
// With Gathering::kGather (the engine), answers are gathered while more
// whole request lines wait in the buffer and handed to the writer together:
// when no whole line is left (before every read, which may block), when
// 64 KiB are pending, when the oldest pending answer is 1 ms old, and before
// the loop returns. A host that waits for each answer before sending the
// next request gets it at once; a host that sends many lines at once gets
// their answers in few writes. The clock is read only for an answer that
// another whole line follows (any other is written before the next read),
// once for each such answer. With Gathering::kEach (the agent server,
// whose lines may take seconds each), every answer is written as soon as it
// is made, and a failing write ends the loop before the next line is
// handled.
//
// One line never ends the loop: a line that holds only white space gets no
// answer, and a line that cannot be held or answered for want of memory
// gets the protocol's fixed out-of-memory answer. Only the end of the input
// (Ok) or a failing read or write (that error) ends it; what was read
// before either, a last line without a line feed included, is answered
// first.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "quorvane/base/status.h"
#include "quorvane/base/text.h"
#include "quorvane/json/pool.h"

namespace quorvane {

namespace lines {

inline constexpr size_t kChunk = 64 * 1024;
// Buffers grown beyond this by one long line are given back afterwards, and
// so is the memory of values that grew by more than this in a line.
inline constexpr size_t kKeepAtMost = 1024 * 1024;
// Pending answers are written once they reach this size or this age.
inline constexpr size_t kFlushAt = 64 * 1024;
inline constexpr std::chrono::microseconds kMaxAge{1000};

}  // namespace lines

enum class Gathering : unsigned char { kGather, kEach };

// The pending input: bytes [begin, end) of data, of which [begin, scanned)
// are known to hold no line feed.
class LineBuffer {
 public:
  LineBuffer() : data_(allocate(lines::kChunk)), cap_(lines::kChunk) {}

  // The next whole line (line feed included), or empty when none is buffered.
  std::string_view nextLine() {
    if (!lineWaits()) return {};
    std::string_view line(data_.get() + begin_, stop_ - begin_);
    begin_ = scanned_ = stop_;
    stop_ = 0;
    return line;
  }

  // Whether a whole line is buffered (nextLine gives it without a search).
  bool lineWaits() {
    if (stop_) return true;
    const void* nl = std::memchr(data_.get() + scanned_, '\n', end_ - scanned_);
    if (!nl) {
      scanned_ = end_;
      return false;
    }
    stop_ = static_cast<size_t>(static_cast<const char*>(nl) - data_.get()) + 1;
    return true;
  }

  // Everything still buffered (the last line, without a line feed).
  std::string_view rest() {
    std::string_view r(data_.get() + begin_, end_ - begin_);
    begin_ = scanned_ = end_;
    stop_ = 0;
    return r;
  }

  void clear() { begin_ = scanned_ = end_ = stop_ = 0; }

  // Room for at least one chunk after the pending bytes (may throw
  // bad_alloc while a long line grows the buffer); true when a long line is
  // done and the buffer has given its memory back.
  bool makeRoom() {
    size_t pending = end_ - begin_;
    if (cap_ > lines::kKeepAtMost && pending < lines::kChunk) {
      resize(2 * lines::kChunk);
      return true;
    }
    if (cap_ - end_ < lines::kChunk) {
      resize(pending + lines::kChunk <= cap_ ? cap_ : std::max(cap_ + cap_ / 2, pending + lines::kChunk));
    }
    return false;
  }

  char* space() { return data_.get() + end_; }
  size_t room() const { return cap_ - end_; }
  void filled(size_t n) { end_ += std::min(n, room()); }  // a reader never gives more

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  static char* allocate(size_t n) {
    auto* p = static_cast<char*>(std::malloc(n));
    if (!p) throw std::bad_alloc();
    return p;
  }

  // Moves the pending bytes to the front of a buffer of that capacity; on
  // a failure to grow, the buffer is as it was, its bytes moved.
  void resize(size_t cap) {
    size_t pending = end_ - begin_;
    std::memmove(data_.get(), data_.get() + begin_, pending);
    scanned_ -= begin_;
    if (stop_) stop_ -= begin_;
    begin_ = 0;
    end_ = pending;
    if (cap == cap_) return;
    auto* p = static_cast<char*>(std::realloc(data_.get(), cap));
    if (!p) throw std::bad_alloc();
    (void)data_.release();  // realloc took it
    data_.reset(p);
    cap_ = cap;
  }

  std::unique_ptr<char, Free> data_;
  size_t cap_;
  size_t begin_ = 0, scanned_ = 0, end_ = 0;
  size_t stop_ = 0;  // past the line feed of the next whole line, when found (else 0)
};

// Runs the loop until the input ends (Ok) or a read or write fails (that
// error).
//   read(buf, n) -> StatusOr<size_t>: up to n bytes into buf, 0 at the end.
//   write(text) -> Status: the whole text (one or more whole answer lines).
//   now() -> steady_clock::time_point: for the age of pending answers.
//   answer(line, out): appends the answer of one line that is not blank
//     (its line feed, when it has one, included in `line`) to out, line
//     feed included, or nothing. It may throw std::bad_alloc: what it
//     appended is then dropped and outOfMemory is written in its place.
//   outOfMemory: the whole fixed answer, line feed included, for a line
//     that could not be held or answered; it needs no memory, so it is
//     written on its own, after what is pending, keeping the order.
template <class Read, class Write, class Now, class Answer>
Status serveLines(const Read& read, const Write& write, const Now& now, Answer&& answer, std::string_view outOfMemory,
                  Gathering gathering = Gathering::kGather) {
  LineBuffer in;
  // The answers made but not yet written, each with its line feed, and when
  // the oldest of them was made.
  std::string out;
  std::chrono::steady_clock::time_point oldest{};
  // Set while the bytes of a line too long to hold are skipped: that line
  // is answered with the out-of-memory answer once its end is reached.
  bool skipping = false;

  auto flush = [&]() -> Status {
    if (out.empty()) return Status::Ok();
    Status written = write(std::string_view(out));
    out.clear();
    if (out.capacity() > lines::kKeepAtMost) std::string().swap(out);
    return written;
  };
  auto answerOutOfMemory = [&]() -> Status {
    QUOR_RETURN_IF_ERROR(flush());
    return write(outOfMemory);
  };
  auto answerOne = [&](std::string_view line) -> Status {
    // A line that starts with a visible ASCII byte is not blank; only the
    // others are trimmed to find out.
    const auto first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
    if ((first <= ' ' || first >= 0x7f) && trimSpace(line).empty()) return Status::Ok();
    const size_t start = out.size();
    try {
      answer(line, out);
    } catch (const std::bad_alloc&) {
      out.resize(start);
      return answerOutOfMemory();
    }
    if (gathering == Gathering::kEach || out.size() >= lines::kFlushAt) return flush();
    // With no whole line after it, the answer goes out before the next
    // read: only an answer that waits for others needs the time.
    if (!in.lineWaits()) return Status::Ok();
    const auto made = now();
    if (start == 0) {
      oldest = made;
    } else if (made - oldest >= lines::kMaxAge) {
      return flush();
    }
    return Status::Ok();
  };
  auto answerSkipped = [&]() -> Status {
    skipping = false;
    return answerOutOfMemory();
  };

  for (;;) {
    if (skipping) {
      // Drop everything up to the end of the line that could not be held.
      std::string_view line = in.nextLine();
      if (line.empty()) {
        in.clear();
      } else {
        QUOR_RETURN_IF_ERROR(answerSkipped());
        continue;
      }
    } else {
      std::string_view line = in.nextLine();
      if (!line.empty()) {
        QUOR_RETURN_IF_ERROR(answerOne(line));
        continue;
      }
    }

    // No whole line is left: the read below may block, so what is pending
    // goes out first.
    QUOR_RETURN_IF_ERROR(flush());
    bool longLine = false;
    try {
      longLine = in.makeRoom();
    } catch (const std::bad_alloc&) {
      skipping = true;
      in.clear();
    }
    // After a long line, or a line whose values took much memory, what they
    // used goes back before a read that may wait.
    if (valuesGrewBy(lines::kKeepAtMost) || longLine) giveBackMemory();
    StatusOr<size_t> n = read(in.space(), in.room());
    if (!n.ok() || *n == 0) {
      // The input ended or failed: what was read before is answered first.
      if (skipping) {
        QUOR_RETURN_IF_ERROR(answerSkipped());
      } else {
        QUOR_RETURN_IF_ERROR(answerOne(in.rest()));
      }
      QUOR_RETURN_IF_ERROR(flush());
      return n.ok() ? Status::Ok() : n.status();
    }
    in.filled(*n);
  }
}

}  // namespace quorvane
