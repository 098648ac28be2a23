/*
 * Builds the errors a Status points to and reads them back along their cause chain. Each error is
 * filled in first and then held through a pointer to const, so copies of a Status share it without
 * changing it.
 */
#include "quorvane/base/status.h"

#include <stdexcept>

namespace quorvane {

namespace status_detail {
void valueOfError(const Status& s) { throw std::logic_error("StatusOr::value() of an error: " + s.text()); }
}  // namespace status_detail

namespace {
Status make(ErrorKind k, std::string text) {
  auto e = std::make_shared<Error>();
  e->kind = k;
  e->text = std::move(text);
  return Status(std::move(e));
}
}  // namespace

Status Status::Plain(std::string text) { return make(ErrorKind::Plain, std::move(text)); }
Status Status::Request(std::string text) { return make(ErrorKind::Request, std::move(text)); }
Status Status::Derivation(std::string text) { return make(ErrorKind::Derivation, std::move(text)); }
Status Status::Conflict(std::string text) { return make(ErrorKind::Conflict, std::move(text)); }

std::string loadErrorText(const std::vector<Problem>& problems) {
  std::string out;
  for (size_t i = 0; i < problems.size(); ++i) {
    if (i) out += "; ";
    out += problems[i].code;
    out += ": ";
    out += problems[i].message;
  }
  return out;
}

// Passing the list through a ProblemList caps it and merges closing problems it already has: 150
// short problems become the first 100 and "50 more problems were found". The text is made from the
// capped list, so it agrees with the problems stored.
Status Status::Load(std::vector<Problem> problems) {
  ProblemList capped;
  capped.append(std::move(problems));
  problems = capped.take();
  auto e = std::make_shared<Error>();
  e->kind = ErrorKind::Load;
  e->text = loadErrorText(problems);
  e->problems = std::move(problems);
  return Status(std::move(e));
}

Status Status::Load(Problem p) {
  std::vector<Problem> v;
  v.push_back(std::move(p));
  return Load(std::move(v));
}

Status Status::Wrap(std::string prefix, const Status& cause) {
  if (cause.ok()) return cause;
  auto e = std::make_shared<Error>();
  e->kind = ErrorKind::Plain;
  e->text = std::move(prefix);
  e->text += ": ";
  e->text += cause.text();
  // Shares the cause instead of copying it, so its kind and problems stay within reach of
  // findKind().
  e->cause = cause.err_;
  return Status(std::move(e));
}

const std::string& Status::text() const {
  static const std::string empty;
  return err_ ? err_->text : empty;
}

const Error* Status::findKind(ErrorKind k) const {
  const Error* found = nullptr;
  for (const Error* e = err_.get(); e; e = e->cause.get()) {
    // No break here: a later match replaces an earlier one, which makes the innermost error win.
    if (e->kind == k) found = e;
  }
  return found;
}

const std::vector<Problem>* Status::loadProblems() const {
  const Error* e = findKind(ErrorKind::Load);
  return e ? &e->problems : nullptr;
}

}  // namespace quorvane
