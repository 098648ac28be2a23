// Problems: why a document, bundle or manifest is rejected, as data.
//
// Every list of problems that one document gets (the schema step, the
// static checks, the portability notes of the YAML reader, a file's check
// report, the text of a LoadError) holds at most kMaxProblems of them, and
// no more once their texts reach kMaxProblemBytes; past that the problems
// are only counted, and one closing problem says how many more were found.
// A hostile document can have a problem for every few of its bytes, each
// with a text many times longer than those bytes, or a hundred problems that
// each repeat one long text of it: the caps keep its answer, and the time
// and memory spent on its problems, in proportion to the document. No
// document a person writes reaches either.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// One reason why a document, bundle or manifest is rejected.
struct Problem {
  std::string code;  // upper-case words joined by underscores
  std::string message;
  std::string rule;  // the rule's id, or empty (left out of the JSON form)

  bool operator==(const Problem&) const = default;
};

// How many problems a list holds before the closing problem.
inline constexpr size_t kMaxProblems = 100;
// The texts (code, message, rule) of the problems a list holds: once they
// reach this size, later problems are counted (the one that reaches it is
// kept, so a list holds at least its first problem).
inline constexpr size_t kMaxProblemBytes = size_t{1} << 20;

// The code of the closing problem, whose message is "<N> more problems were
// found" ("1 more problem was found"), with no rule.
inline constexpr std::string_view kTooManyProblems = "TOO_MANY_PROBLEMS";

// The closing problem of a list past which n (at least 1) more were found.
Problem moreProblems(size_t n);

// The caps of a list of problems, for one kept in a form of its own (the
// schema step's violations, a run's failed golden tests): how many it
// holds and the bytes of their texts.
class ProblemCap {
 public:
  // Whether a later problem is only counted.
  bool reached() const { return kept_ >= kMaxProblems || bytes_ >= kMaxProblemBytes; }
  // One more problem kept, with that many bytes of texts.
  void keep(size_t bytes) {
    ++kept_;
    bytes_ += bytes;
  }

 private:
  size_t kept_ = 0;
  size_t bytes_ = 0;
};

// A list of problems being collected: it keeps the first problems in the
// order they are added, up to kMaxProblems and kMaxProblemBytes, and counts
// the rest.
class ProblemList {
 public:
  // Whether a later problem is only counted: a caller that would build a
  // problem's text asks first, and calls count().
  bool full() const { return cap_.reached(); }
  // Keeps the problem, or counts it when the list is full.
  void add(Problem p);
  // The same for a problem whose message is the pieces joined, which are
  // joined only when it is kept.
  void add(std::string_view code, std::initializer_list<std::string_view> message, std::string_view rule = {});
  // Counts one problem without keeping it.
  void count() { ++more_; }
  // Adds the problems of a list that take() gave (here or elsewhere): its
  // closing problem, when it has one, adds its number to this list's.
  void append(std::vector<Problem> problems);

  bool empty() const { return kept_.empty() && more_ == 0; }
  // Every problem found, kept and counted.
  size_t found() const { return kept_.size() + more_; }

  // The kept problems, followed by the closing problem when more were found.
  // The list is left empty.
  std::vector<Problem> take();

 private:
  std::vector<Problem> kept_;
  ProblemCap cap_;  // of kept_
  size_t more_ = 0;
};

}  // namespace quorvane
