// The evaluation request and its shape checks.
//
// A request is an Object; only `entity` and `operation` are required. For
// every other member (data, original, actor, ctx, view, resolutions, trigger,
// locale) absent and null mean the same thing. Other members are ignored.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quorvane {

// The four place names, in the order in which the checks, the selection by
// place and a finding's location take them.
inline constexpr std::array<std::string_view, 4> kPlaceKeys = {"page", "screen", "section", "component"};

// Request members holding objects may nest lists and objects this deep.
inline constexpr int kMaxRequestNesting = 64;

// The members of a request object that evaluation reads, found in one pass
// over its members (null: absent).
struct RequestMembers {
  explicit RequestMembers(const Object& request);
  const Value* entity = nullptr;
  const Value* operation = nullptr;
  const Value* data = nullptr;
  const Value* original = nullptr;
  const Value* actor = nullptr;
  const Value* ctx = nullptr;
  const Value* view = nullptr;
  const Value* resolutions = nullptr;
  const Value* trigger = nullptr;
  const Value* locale = nullptr;
  const Value* roles = nullptr;  // actor.roles, when actor is an object that has it
};

// The empty text when the value has the shape of an evaluation request, else
// the first problem (such as "'entity' must be a string"). shallow: the
// caller knows that nothing in the request nests anywhere near the limit
// (the reader counted it), so the walks of the nesting check are skipped.
std::string requestProblem(const Value& request, bool shallow = false);
// The same checks for the members of a request object.
std::string requestProblem(const RequestMembers& request, bool shallow);

// A RequestError: kind Request, text "quorvane: " followed by the message.
Status requestError(std::string_view message);
// The message of a RequestError (its text without the prefix); empty for any
// other status.
std::string_view requestErrorMessage(const Status& status);

}  // namespace quorvane
