#include "quorvane/pattern/byte_ranges.h"

#include <algorithm>

namespace quorvane {

namespace {

// The largest code point of a UTF-8 sequence of 1, 2, 3 and 4 bytes.
constexpr char32_t kLargest[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};

int lengthOf(char32_t c) {
  int n = 1;
  while (c > kLargest[n - 1]) ++n;
  return n;
}

// Byte i (from 0) of the UTF-8 sequence of c, which has n bytes.
uint8_t byteOf(char32_t c, int n, int i) {
  static constexpr uint8_t kLead[] = {0x00, 0xC0, 0xE0, 0xF0};
  const int shift = 6 * (n - 1 - i);
  const auto bits = static_cast<uint8_t>((c >> shift) & 0x3F);
  if (i > 0) return static_cast<uint8_t>(0x80 | bits);
  return static_cast<uint8_t>(kLead[n - 1] | (c >> shift));
}

// What a range costs: visits of a byte against the list of classes, the
// square of the ends within it, and cells of the table, one for each class
// of bytes, which are written and read afresh for each pattern. Up to
// kVisitsCharged visits (16 ends) and kClassesCharged classes, the
// instruction that holds the range is charged for them already
// (kCompileWorkPerInstruction); past them, a unit of work for every
// kVisitsPerWork visits and every kCellsPerWork cells, which cost about as
// much as an instruction visited in a search.
constexpr size_t kVisitsCharged = 256;
constexpr size_t kVisitsPerWork = 12;
constexpr size_t kClassesCharged = 48;
constexpr size_t kCellsPerWork = 2;

}  // namespace

void mergeRanges(CodePointRanges& ranges) {
  std::sort(ranges.begin(), ranges.end());
  size_t kept = 0;
  for (const auto& r : ranges) {
    if (kept > 0 && r.first <= ranges[kept - 1].second + 1) {
      ranges[kept - 1].second = std::max(ranges[kept - 1].second, r.second);
    } else {
      ranges[kept++] = r;
    }
  }
  ranges.resize(kept);
}

ByteRanges::ByteRanges() { ends_.set(255); }

void ByteRanges::add(char32_t lo, char32_t hi) {
  // Ranges of one length; then ranges whose sequences share their leading
  // bytes, so that each byte runs over one range.
  for (char32_t largest : kLargest) {
    if (lo <= largest && largest < hi) {
      add(lo, largest);
      add(largest + 1, hi);
      return;
    }
  }
  const int n = lengthOf(hi);
  for (int i = 1; i < n; ++i) {
    const char32_t tail = (char32_t{1} << (6 * i)) - 1;  // the last i bytes
    if ((lo & ~tail) == (hi & ~tail)) continue;
    if ((lo & tail) != 0) {
      add(lo, lo | tail);
      add((lo | tail) + 1, hi);
      return;
    }
    if ((hi & tail) != tail) {
      add(lo, (hi & ~tail) - 1);
      add(hi & ~tail, hi);
      return;
    }
  }
  addSequence(lo, hi, n);
}

void ByteRanges::addSequence(char32_t lo, char32_t hi, int length) {
  for (int i = 0; i < length; ++i) {
    const uint8_t a = byteOf(lo, length, i), b = byteOf(hi, length, i);
    ranges_.emplace_back(a, b);
    if (a > 0) ends_.set(a - 1);
    ends_.set(b);
  }
}

size_t ByteRanges::work() const {
  // ends below[x]: the ends at the bytes below x.
  uint16_t below[257];
  below[0] = 0;
  for (size_t x = 0; x < 256; ++x) below[x + 1] = static_cast<uint16_t>(below[x] + ends_[x]);
  const size_t classes = ends_.count();
  size_t visits = 0, cells = 0;
  for (const auto& [a, b] : ranges_) {
    const size_t ends = below[b + 1] - below[a];
    if (ends * ends > kVisitsCharged) visits += ends * ends - kVisitsCharged;
    if (classes > kClassesCharged) cells += classes - kClassesCharged;
  }
  return visits / kVisitsPerWork + cells / kCellsPerWork;
}

}  // namespace quorvane
