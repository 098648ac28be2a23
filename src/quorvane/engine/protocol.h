// Internal to the engine package: the failure of one request, the outcome of
// a command and the envelope writer shared by the frame and the commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/engine/engine.h"
#include "quorvane/evaluate/result.h"
#include "quorvane/json/value.h"

namespace quorvane {

// The codes a response can carry; no other code is ever written.
inline constexpr std::string_view kBadRequest = "BAD_REQUEST";
inline constexpr std::string_view kUnknownRuleset = "UNKNOWN_RULESET";
inline constexpr std::string_view kChannelUnavailable = "CHANNEL_UNAVAILABLE";
inline constexpr std::string_view kLoadFailed = "LOAD_FAILED";
inline constexpr std::string_view kEvaluationError = "EVALUATION_ERROR";

// The failure of one request. `problems` is written only for a failed load
// (hasProblems), even when the list is empty.
struct ProtocolError {
  std::string_view code;
  std::string message;
  std::vector<Problem> problems;
  bool hasProblems = false;

  // The error object: code, message, then problems when carried.
  Object value() const;
};

inline ProtocolError badRequest(std::string message) {
  return ProtocolError{kBadRequest, std::move(message), {}, false};
}

// A failed read or compilation: LOAD_FAILED with the problems when the error
// is or wraps a LoadError, else BAD_REQUEST with the error's text.
ProtocolError loadFailed(const Status& error);

// The message answered for a line whose handling ran out of memory.
inline constexpr std::string_view kOutOfMemory = "not enough memory to handle the request";
// The whole answer for such a line when nothing more can be built, with and
// without its line feed.
inline constexpr std::string_view kOutOfMemoryAnswer =
    R"({"ok":false,"error":{"code":"BAD_REQUEST","message":"not enough memory to handle the request"}})"
    "\n";
inline constexpr std::string_view kOutOfMemoryLine = kOutOfMemoryAnswer.substr(0, kOutOfMemoryAnswer.size() - 1);

// The members of a request line that the frame and the commands naming a
// ruleset read, found in one pass over its members (null: absent). The
// first member of a key counts, as for Object::find.
struct LineMembers {
  explicit LineMembers(const Object& line);
  const Value* id = nullptr;
  const Value* command = nullptr;
  const Value* bundle = nullptr;
  const Value* manifest = nullptr;
  const Value* ruleset = nullptr;
  const Value* channel = nullptr;
  const Value* request = nullptr;
};

// What dispatch gives back: the command's result, or its error.
// An evaluation's result is kept as the record, so that the frame writes
// it straight into the answer line.
struct Engine::Answer {
  Answer(Value v) : result(std::move(v)) {}         // NOLINT: implicit by design
  Answer(ProtocolError e) : error(std::move(e)) {}  // NOLINT: implicit by design
  Answer(const Object& o) : result(Value(o)) {}     // NOLINT: implicit by design
  Answer(Result&& r) : evaluated(std::move(r)) {}   // NOLINT: implicit by design
  // The command wrote its result into the line being answered (after the
  // `"ok":true,"result":` that the frame wrote).
  struct Written {};
  Answer(Written) : written(true) {}  // NOLINT: implicit by design

  Value result;
  std::optional<Result> evaluated;  // when set, the result in place of `result`
  std::optional<ProtocolError> error;
  bool written = false;
};

}  // namespace quorvane
