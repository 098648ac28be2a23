// The compact JSON writer that writes straight into its caller's string.
//
// A JSON text is many small pieces (brackets, commas, keys, short strings);
// written through a raw pointer into room made once, each costs a few
// instructions instead of a library call. The sink appends to the string it
// is given: it makes room past the string's end (the room is grown when a
// piece does not fit) and, when it is dropped, cuts the string to what was
// written. Until then the string's size includes the room; only the sink
// writes to the string while it lives.
//
// The bytes are those of appendString and appendValue (compact): texts
// escaped the same way, number texts as held, decimals in their plain text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "quorvane/decimal/decimal.h"
#include "quorvane/json/value.h"

namespace quorvane {

class JsonSink {
 public:
  // Writes after what out holds, with room for about `room` bytes at first.
  explicit JsonSink(std::string& out, size_t room = 256) : out_(out), start_(out.size()) {
    out_.resize(start_ + room);
    p_ = out_.data() + start_;
    end_ = out_.data() + out_.size();
  }
  ~JsonSink() { out_.resize(size()); }
  JsonSink(const JsonSink&) = delete;
  JsonSink& operator=(const JsonSink&) = delete;

  // The bytes the string holds up to what was written (its earlier bytes
  // included), and those written by this sink.
  size_t size() const { return static_cast<size_t>(p_ - out_.data()); }
  size_t written() const { return size() - start_; }
  const char* data() const { return out_.data(); }

  // Makes sure that n more bytes fit.
  void reserve(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) grow(n);
  }
  void put(char c) {
    reserve(1);
    *p_++ = c;
  }
  void put(const char* s, size_t n) {
    reserve(n);
    char* d = p_;
    // Short pieces are copied with two overlapping fixed-size moves, which
    // compile to a few instructions; longer ones with memcpy.
    if (n >= 8 && n <= 16) {
      uint64_t a, b;
      std::memcpy(&a, s, 8);
      std::memcpy(&b, s + n - 8, 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t a, b;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + n - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + n - 4, &b, 4);
    } else if (n < 4) {
      for (size_t i = 0; i < n; ++i) d[i] = s[i];
    } else {
      std::memcpy(d, s, n);
    }
    p_ = d + n;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }

  // The text as a JSON string (appendString).
  void string(std::string_view text);
  // The compact JSON text of a value (appendValue with no indent).
  void value(const Value& v);
  // The plain text of a decimal (Decimal::appendTo).
  void decimal(const Decimal& d);

 private:
  [[gnu::noinline]] void grow(size_t n);

  std::string& out_;
  size_t start_;
  char* p_;
  char* end_;
};

}  // namespace quorvane
