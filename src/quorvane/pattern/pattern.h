// Portable patterns: the one small regular-expression dialect every ruleset
// is written in, so that every runtime gives the same answer, and the only
// way any code compiles a pattern.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "quorvane/base/status.h"

namespace re2 {
class RE2;
}

namespace quorvane {

class AnchoredMatcher;

// The work of compiling a pattern, in the units of Pattern::searchWork (see
// compilePattern), and the number of patterns the process keeps compiled.
inline constexpr size_t kCompileWorkPerInstruction = 128;
inline constexpr size_t kCompileWorkPerByte = 64;
inline constexpr size_t kCompileWorkPerCopy = 8;
// RE2 counts the references to a part of a pattern in 16 bits, and past
// that in a table behind a lock; a run of counts of one thing it merges
// (a{1000}a{1000}...) makes that many references to one part, and each
// copy past kCopiesCountedInline costs several times one below.
inline constexpr size_t kCopiesCountedInline = 65535;
inline constexpr size_t kCompileWorkPerCopyPastInline = 24;
inline constexpr size_t kChoicePairsPerWork = 2;
inline constexpr size_t kPatternCacheLimit = 1024;

// A compiled pattern for an unanchored search over valid UTF-8 subjects.
// The engine never matches an invalid byte with '.' or a class, so callers
// pass sanitized text (utf8::sanitize) when a subject may hold one.
// A pattern that spans the whole text with classes and characters only
// (such as "^[^@ ]+@[^@ ]+$") is matched by a walk over the code points
// (anchored.h), which gives RE2's answer; RE2 answers everything else.
// Both count their work in instructions visited by RE2, or what costs about
// as much.
//
// RE2 reads a subject with an automaton whose states it builds as it goes
// and keeps in a bounded memory; a pattern such as "[ab]*a[ab]{50}c" can
// need a new state at nearly every byte, or more states than the memory
// holds, and RE2 then simulates the program instead. Either way a search
// of n bytes visits at most (n + 1) times the program's instructions: that
// is the work a search is charged with, whatever the pattern's length.
class Pattern {
 public:
  // textWork: the work of reading the pattern's text, as compilePattern
  // counted it before RE2 read the text (readWork).
  explicit Pattern(std::unique_ptr<re2::RE2> re, size_t textWork = 0);
  ~Pattern();
  // True when the pattern matches anywhere in the subject.
  bool search(std::string_view subject) const;
  // Handed the work of compiling (compilePattern) or of a search: that of a
  // search by RE2 (searchWork of the bytes it reads) just before it runs,
  // so that a budget can end it first, and that of the walk over code
  // points once the walk is done; it may throw. The one type of charge of
  // the pattern package, the walk's included.
  using ChargeWork = void (*)(size_t work);
  // search of any text, every byte that is no UTF-8 read as U+FFFD (the
  // subject utf8::sanitize gives), as every text operation reads it. The
  // walk over code points is charged after it with the work of testing
  // code points against the places it may be at (anchored.h): nothing for
  // a text it reads by its table alone, ASCII text for the usual patterns.
  bool searchText(std::string_view subject, ChargeWork charge = nullptr) const;
  // The most instructions a search by RE2 of that many bytes visits:
  // (bytes + 1) times the program's size.
  size_t searchWork(size_t bytes) const { return (bytes + 1) * programSize_; }
  // The work of compiling the pattern, in the units of searchWork: that of
  // reading its text (readWork, compilePattern's) and that of building what
  // searches (buildWork: kCompileWorkPerInstruction for each instruction of
  // RE2's program, and the walk's table). compileWork, their sum, is for
  // tests: compilePattern charges the two apart.
  size_t compileWork() const { return readWork_ + buildWork_; }
  size_t readWork() const { return readWork_; }
  size_t buildWork() const { return buildWork_; }
  const re2::RE2& re() const { return *re_; }
  // Whether search answers by the walk over code points (for tests).
  bool anchoredWalk() const;

 private:
  std::unique_ptr<re2::RE2> re_;
  std::unique_ptr<const AnchoredMatcher> anchored_;  // null: RE2 alone
  size_t programSize_ = 0;                           // RE2's instructions
  size_t readWork_ = 0;
  size_t buildWork_ = 0;
};

using PatternPtr = std::shared_ptr<const Pattern>;

// The empty text when the pattern lies in the portable subset, otherwise the
// message of the first construct that leaves it.
std::string patternProblem(std::string_view pattern);

// From the process-wide cache (at most kPatternCacheLimit entries, emptied
// whole when a new text arrives at that many or more), else checked and
// compiled with "(?s)" in front. Errors: "pattern %q: %s" (portability) or
// "pattern %q: %v" (engine).
//
// When `charge` is given, it is handed the work of compiling, in the units
// of Pattern::searchWork, and may throw to end it: first, before RE2 reads
// the text, the work of reading it, which RE2 does whatever program it
// keeps (kCompileWorkPerByte for each byte, kCompileWorkPerCopy for each
// copy that a counted repetition stands for, kCompileWorkPerCopyPastInline
// for each past kCopiesCountedInline, the square of the ways to
// leave something out over kChoicePairsPerWork, and the work of its byte
// ranges beyond what their instructions are charged, byte_ranges.h, which
// classes of differing characters beyond ASCII make large); then the work
// of building what searches (Pattern::buildWork: kCompileWorkPerInstruction for each
// instruction of the program, 8 steps, about what RE2 takes to build one,
// a few tenths of a microsecond, and the table of the walk over code
// points). The charges are the same whether the cache held the pattern or
// not, so that what an evaluation is charged never depends on what the
// process compiled before. For a text RE2 refuses as too large, the work of
// reading it and that of the largest program it builds; nothing for one
// refused as not portable or as no UTF-8. `charge` runs while the cache's
// lock is held, as the whole call does: it must not compile a pattern
// itself. A charge that throws before the program is built leaves the cache
// as it was; one that throws for building it, holding the new pattern.
StatusOr<PatternPtr> compilePattern(std::string_view pattern, Pattern::ChargeWork charge = nullptr);

// The number of cached patterns (for tests).
size_t patternCacheSize();

}  // namespace quorvane
