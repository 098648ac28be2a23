// Load-time static checks of a resolved ruleset: what would make a rule fail
// or mean nothing at evaluation time and can be seen without data. Every
// problem found is collected, in a fixed order (entity schema references,
// field bindings, function bodies, recursion, then rule by rule), up to the
// cap of a list of problems (ProblemList).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"
#include "quorvane/ruleset/loading.h"

namespace quorvane {

// Whether the expression nests deeper than the limit: the expression itself
// is depth 1, each argument of an operator or function call one deeper. Stops
// at the limit, so it is safe on any input.
bool expressionTooDeep(const Value& expression, int limit);

// The problems of the resolved ruleset, in order: as many as a list of
// problems holds, then the closing problem when there were more. Rule expressions and
// function bodies nested more than 128 deep are refused (EXPRESSION_TOO_DEEP),
// the bound the evaluator applies as well. Checks against entity
// schemas run only when loading.schemas is set; the loader is called once
// per entity with the part of the entity's `$ref` before "#". A loader result
// that is an error or null resolves no reference (SCHEMA_REF_UNRESOLVED). The
// only error is the plain error of normalizing a document the loader gave.
StatusOr<std::vector<Problem>> staticProblems(const Loading& loading, const Object& resolved);

// One match of the placeholder pattern \{([A-Za-z0-9_]+)\} in a message
// template: bytes [begin, end) of the whole match and the captured name.
struct PlaceholderMatch {
  size_t begin = 0;
  size_t end = 0;
  std::string_view name;
};
// Every match, left to right and not overlapping (views into the template).
std::vector<PlaceholderMatch> placeholderMatches(std::string_view tmpl);

}  // namespace quorvane
