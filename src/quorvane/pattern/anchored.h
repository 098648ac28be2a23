// A matcher for the most common shape of pattern, a whole text made of
// character classes and characters, each maybe repeated: "^[^@ ]+@[^@ ]+$",
// "^[A-Z]{0}[0-9]*$" is not one (counted repetition), nor is anything with a
// group, an alternative, a dot or a class escape. Internal to the pattern
// package: Pattern::search asks it first and RE2 when it has no answer.
//
// It walks the subject's code points once with the set of places the
// pattern may have reached (at most 64), so it takes time linear in the
// subject and never backtracks. The sets reached over ASCII characters are
// numbered when the matcher is built, with a table from (set, byte) to the
// next set, so an ASCII run costs one table read per byte. It answers only
// for valid UTF-8; at the first byte that is not, it gives no answer, and
// RE2 decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// The characters that have a meaning of their own in a pattern (anchors,
// the dot, repetitions, groups, classes, counts and alternatives); a
// backslash before one makes it stand for itself.
bool isPatternSyntax(char32_t c);

class AnchoredMatcher {
 public:
  // The matcher for the pattern (a portable pattern, as written), or none
  // when the pattern is not of that shape.
  static std::optional<AnchoredMatcher> build(std::string_view pattern);

  // Whether the whole subject matches; none when the subject is not valid
  // UTF-8.
  std::optional<bool> matches(std::string_view subject) const;

 private:
  enum class Repeat : uint8_t { kOnce, kOptional, kAny };
  struct Item {
    uint64_t ascii[2] = {0, 0};                         // the code points below 128 that match
    bool negated = false;                               // the ranges name what does not match
    std::vector<std::pair<char32_t, char32_t>> ranges;  // of code points from 128 on
    Repeat repeat = Repeat::kOnce;

    bool has(char32_t c) const;
  };

  // The places reached from the set by reading c (empty: none).
  uint64_t step(uint64_t at, char32_t c) const;

  static constexpr uint8_t kDead = 0xFF;

  std::vector<Item> items_;
  std::vector<uint64_t> closure_;  // by place: the places reached without reading
  std::vector<uint64_t> sets_;     // the numbered sets, the first the start
  std::vector<uint8_t> next_;      // by set number * 128 + ASCII byte (kDead: no set)
};

}  // namespace quorvane
