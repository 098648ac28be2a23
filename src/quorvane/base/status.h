// Failures as values.
//
// A Status is either ok (no allocation, a null pointer) or one Error. An Error
// has a kind, a text and optionally a wrapped cause: Wrap("reading x", err)
// gives the text "reading x: <err text>" while the inner error (a LoadError,
// say) stays reachable through findKind(). Content problems of documents are
// collected as Problem records and travel inside a Load error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/base/problems.h"

namespace quorvane {

enum class ErrorKind { Plain, Load, Request, Derivation, Conflict };

struct Error {
  ErrorKind kind = ErrorKind::Plain;
  std::string text;                    // own text (for Load: computed from problems)
  std::vector<Problem> problems;       // Load errors only
  std::shared_ptr<const Error> cause;  // wrapped error, or null
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // ok
  explicit Status(std::shared_ptr<const Error> e) : err_(std::move(e)) {}

  static Status Ok() { return Status(); }
  static Status Plain(std::string text);
  static Status Request(std::string text);
  static Status Derivation(std::string text);
  static Status Conflict(std::string text);
  // A LoadError: its text is each problem as "code: message", joined by "; ".
  // It holds the problems a ProblemList keeps of them, and then the closing
  // problem: a longer list is cut there.
  static Status Load(std::vector<Problem> problems);
  static Status Load(Problem p);
  // "%s: %w": the text is prefix + ": " + the cause's text; the cause stays
  // reachable. Wrapping an ok status gives ok.
  static Status Wrap(std::string prefix, const Status& cause);

  bool ok() const { return err_ == nullptr; }

  // The full text (with every wrapping prefix). Empty for ok.
  const std::string& text() const;
  ErrorKind kind() const { return err_ ? err_->kind : ErrorKind::Plain; }
  const std::shared_ptr<const Error>& error() const { return err_; }

  // The innermost error of the given kind along the cause chain, or null.
  const Error* findKind(ErrorKind k) const;
  // The problems of the LoadError along the chain, or null when there is none.
  const std::vector<Problem>* loadProblems() const;

 private:
  std::shared_ptr<const Error> err_;
};

namespace status_detail {
// Throws std::logic_error "StatusOr::value() of an error: <text>": taking the
// value of an error is a bug, an internal fault that ends the command (with
// status 1 and that message) instead of reading an empty value.
[[noreturn]] void valueOfError(const Status& s);
}  // namespace status_detail

// A value or an error. value() checks ok() first; * and -> do not, and are
// for code that has just tested ok().
template <class T>
class [[nodiscard]] StatusOr {
 public:
  StatusOr(T v) : value_(std::move(v)) {}        // NOLINT: implicit by design
  StatusOr(Status s) : status_(std::move(s)) {}  // NOLINT: implicit by design

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  T& value() & {
    if (!ok()) status_detail::valueOfError(status_);
    return *value_;
  }
  const T& value() const& {
    if (!ok()) status_detail::valueOfError(status_);
    return *value_;
  }
  T&& value() && {
    if (!ok()) status_detail::valueOfError(status_);
    return std::move(*value_);
  }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

// Text of a LoadError built from problems (used for Status::Load).
std::string loadErrorText(const std::vector<Problem>& problems);

}  // namespace quorvane

#define QUOR_RETURN_IF_ERROR(expr)       \
  do {                                   \
    ::quorvane::Status quor_s_ = (expr); \
    if (!quor_s_.ok()) return quor_s_;   \
  } while (0)
