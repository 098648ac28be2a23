// Byte equality of short texts (member keys, path segments, codes) without
// a call of memcmp: a text of up to 16 bytes is summed up by two words
// that hold all its bytes (overlapping 8- or 4-byte loads from each end,
// or its first, middle and last byte when shorter), so that two texts of
// one length are equal exactly when their words are. A name compared
// often keeps its words (ShortBytes::of once) and loads only the other
// side's bytes: t.size() == n && ShortBytes::of(t) == words.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvane {

inline constexpr size_t kShortBytes = 16;

struct ShortBytes {
  uint64_t head = 0, tail = 0;

  // The words of the n <= kShortBytes bytes at p.
  static ShortBytes of(const char* p, size_t n) {
    ShortBytes w;
    if (n >= 8) {
      std::memcpy(&w.head, p, 8);
      std::memcpy(&w.tail, p + n - 8, 8);
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      w.head = a;
      w.tail = b;
    } else if (n > 0) {
      w.head = static_cast<unsigned char>(p[0]) | static_cast<unsigned>(static_cast<unsigned char>(p[n / 2])) << 8 |
               static_cast<unsigned>(static_cast<unsigned char>(p[n - 1])) << 16;
    }
    return w;
  }
  static ShortBytes of(std::string_view s) { return of(s.data(), s.size()); }

  bool operator==(const ShortBytes& o) const { return head == o.head && tail == o.tail; }
};

// Whether two texts have the same bytes.
inline bool sameBytes(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n <= kShortBytes) return ShortBytes::of(a.data(), n) == ShortBytes::of(b.data(), n);
  return std::memcmp(a.data(), b.data(), n) == 0;
}

}  // namespace quorvane
