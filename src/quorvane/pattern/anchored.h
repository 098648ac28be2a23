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
// next set, so an ASCII run costs one table read per byte. Any other code
// point (and every one, when the sets are too many to number) is tested
// against each place the walk may be at: a bit for an ASCII character, a
// bisection of the class's sorted ranges for the rest. It answers only for
// valid UTF-8; at the first byte that is not, it gives no answer, and RE2
// decides.
//
// The work of those tests is counted for the caller, in the units of a
// search by RE2 (Pattern::searchWork: an instruction visited): one for the
// code point and, for each place tested, one for an ASCII character or one
// per probe of the bisection. The table's reads count nothing: they cost
// what reading the text costs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/pattern/byte_ranges.h"
#include "quorvane/pattern/pattern.h"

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
  // UTF-8. The work of testing code points against places is handed to
  // `charge` (when given and there is any) once the walk ends, with an
  // answer or without; charge may throw.
  std::optional<bool> matches(std::string_view subject, Pattern::ChargeWork charge = nullptr) const;

  // The work of building the matcher, in the same units, four tests of a
  // place for one: numbering a set steps each ASCII byte over the set's
  // places and looks the next set up among those numbered.
  size_t buildWork() const { return sets_.size() * 128 * (items_.size() + sets_.size()) / 4; }

 private:
  enum class Repeat : uint8_t { kOnce, kOptional, kAny };
  struct Item {
    uint64_t ascii[2] = {0, 0};  // the code points below 128 that match
    bool negated = false;        // the ranges name what does not match
    // Code points from 128 on, sorted, neither overlapping nor adjacent.
    CodePointRanges ranges;
    Repeat repeat = Repeat::kOnce;

    bool has(char32_t c) const;
    // Adds the code points lo to hi (before a negation is applied).
    void add(char32_t lo, char32_t hi);
  };

  // The three phases of build. The items of the pattern, one a character or
  // class with its repetition (x+ as x then x*), and the most probes of a
  // bisection among their ranges; false when the pattern is not of the
  // matcher's shape.
  bool parse(std::string_view pattern);
  // The class that begins at cps[i] ('['), up to the final '$' at end, into
  // item; i is left after its ']'. False when the class is not of the shape.
  static bool parseClass(const std::vector<char32_t>& cps, size_t& i, size_t end, Item& item);
  // By place, the places reached from it without reading (closure_).
  void close();
  // The sets reached over ASCII text, numbered from the start, with the
  // table of next sets (sets_, next_); no table when there are more than 64
  // of them: the pattern is then walked by sets alone.
  void numberAsciiSets();

  // The places reached from the set by reading c (empty: none).
  uint64_t step(uint64_t at, char32_t c) const;
  // The work of testing c at each place of the set.
  size_t testWork(uint64_t at, char32_t c) const;
  // matches from byte i on, the walk being at the places `at`, each code
  // point tested at each place.
  std::optional<bool> walk(std::string_view subject, size_t i, uint64_t at, Pattern::ChargeWork charge) const;

  static constexpr uint8_t kDead = 0xFF;

  std::vector<Item> items_;
  size_t probes_ = 1;              // the most probes of a bisection among the items' ranges
  std::vector<uint64_t> closure_;  // by place: the places reached without reading
  std::vector<uint64_t> sets_;     // the numbered sets, the first the start
  std::vector<uint8_t> next_;      // by set number * 128 + ASCII byte (kDead: no set)
};

}  // namespace quorvane
