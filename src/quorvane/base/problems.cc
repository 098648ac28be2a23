// The closing problem is made only here; a list that is appended to another
// is read back through it (its code, and its number at the start of its
// message), so that a report made of several capped lists states one exact
// number.
#include "quorvane/base/problems.h"

#include <charconv>
#include <utility>

namespace quorvane {

Problem moreProblems(size_t n) {
  std::string message = std::to_string(n);
  message += n == 1 ? " more problem was found" : " more problems were found";
  return Problem{std::string(kTooManyProblems), std::move(message), ""};
}

void ProblemList::add(Problem p) {
  if (full()) {
    ++more_;
    return;
  }
  cap_.keep(p.code.size() + p.message.size() + p.rule.size());
  kept_.push_back(std::move(p));
}

void ProblemList::add(std::string_view code, std::initializer_list<std::string_view> message, std::string_view rule) {
  if (full()) {
    ++more_;
    return;
  }
  size_t size = 0;
  for (std::string_view piece : message) size += piece.size();
  std::string text;
  text.reserve(size);
  for (std::string_view piece : message) text += piece;
  add(Problem{std::string(code), std::move(text), std::string(rule)});
}

void ProblemList::append(std::vector<Problem> problems) {
  for (Problem& p : problems) {
    if (p.code == kTooManyProblems) {
      size_t n = 0;
      std::from_chars(p.message.data(), p.message.data() + p.message.size(), n);
      more_ += n;
    } else {
      add(std::move(p));
    }
  }
}

std::vector<Problem> ProblemList::take() {
  std::vector<Problem> out = std::move(kept_);
  if (more_ > 0) out.push_back(moreProblems(more_));
  kept_.clear();
  cap_ = {};
  more_ = 0;
  return out;
}

}  // namespace quorvane
