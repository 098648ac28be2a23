// The byte ranges a pattern's characters and classes become, for the work
// of compiling them. Internal to the pattern package: compilePattern counts
// them, before RE2 reads the text, while it checks the text.
//
// RE2 reads UTF-8 text by bytes: each code point range of a character or a
// class becomes one or more sequences of byte ranges, one range for each
// byte of the UTF-8 sequences that share a length and their leading bytes
// ([^ā], every code point but one, is ten sequences of 27 ranges). Once it has
// built the program, RE2 splits the 256 byte values into classes that no
// range tells apart: for each range of the program it visits every byte at
// which a range begins or ends within it, against a list that grows with
// each visit, which takes time in the square of those bytes; then it makes a
// table of one row per range and one column per class of bytes for a search
// in one pass. Both grow with the number of distinct bytes at which ranges
// end, which characters beyond ASCII that differ make many of: a pattern of
// 238 classes [^X] of different four-byte characters X splits the bytes at
// some 150 places, and its program takes three times as long to build as
// one that repeats one X.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvane {

// Ranges of code points, lo to hi.
using CodePointRanges = std::vector<std::pair<char32_t, char32_t>>;

// The ranges sorted, with those that overlap or touch made one.
void mergeRanges(CodePointRanges& ranges);

class ByteRanges {
 public:
  ByteRanges();

  // The code points lo to hi (lo <= hi <= U+10FFFF), as RE2 reads them.
  void add(char32_t lo, char32_t hi);

  // The work of splitting the bytes into classes and of the table, in the
  // units of Pattern::searchWork, where it exceeds what the instructions
  // holding the ranges are charged already (none for the usual patterns,
  // whose ranges end at a few dozen distinct bytes).
  size_t work() const;

 private:
  // The byte ranges of one UTF-8 sequence of that length.
  void addSequence(char32_t lo, char32_t hi, int length);

  std::vector<std::pair<uint8_t, uint8_t>> ranges_;  // every range, as written
  std::bitset<256> ends_;                            // the bytes after which a class of bytes ends (255 always)
};

}  // namespace quorvane
