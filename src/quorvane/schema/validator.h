// The schema validator: the part of JSON Schema draft 2020-12 that the
// document schema uses, with messages of its own.
//
// Keywords applied: $ref (local JSON pointers into the root only), type,
// enum, const; items, minItems, maxItems, uniqueItems; minimum; required,
// properties, patternProperties, additionalProperties, propertyNames,
// minProperties; minLength, pattern; anyOf, allOf, not, and if with then.
// Every other member of a schema is ignored. Numbers compare as exact
// decimals, patterns are portable patterns searched anywhere in the text.
//
// A failing value is checked in full: every violation is found, each with
// the path of the value it is about; the first ones found are reported, as
// many as a list of problems holds (ProblemList), and the rest only counted,
// without their texts. The alternatives of anyOf, not and if
// are only asked whether they pass: that test stops at its first violation
// and its verdict is remembered per schema and value, so nested alternatives
// cost linear time. A value nested deeper than the validator descends
// (kMaxSchemaDepth schema levels, far beyond what a document the readers
// accept can reach) is reported instead of exhausting the stack.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quorvane {

namespace schema_detail {
struct Node;
struct Store;
}  // namespace schema_detail

// How many schemas may be applied inside one another before the validator
// gives up on a value with "%s nests too deeply to validate".
inline constexpr int kMaxSchemaDepth = 5000;

// One violation: the member names and list indexes (in decimal) from the
// root of the value to the failing value, and the text of the violation.
struct SchemaError {
  std::vector<std::string> path;
  std::string message;

  bool operator==(const SchemaError&) const = default;
};

// The violations of a value: the first ones in the order found (not sorted),
// as many as a list of problems holds, and how many more were found after
// them.
struct SchemaErrors {
  std::vector<SchemaError> first;
  size_t more = 0;
};

// A schema prepared for validation. Every sub-schema reached from it is
// compiled once, references included; the result is read only.
class CompiledSchema {
 public:
  // Compiles `schema`; "$ref" values are resolved against `root` (usually the
  // schema itself). The only error is a pattern (a "pattern" value or a
  // "patternProperties" key) that compilePattern refuses, with its text.
  static StatusOr<std::shared_ptr<const CompiledSchema>> compile(const Value& schema, const Value& root);

  CompiledSchema(const CompiledSchema&) = delete;
  CompiledSchema& operator=(const CompiledSchema&) = delete;
  ~CompiledSchema();

  // The violations of the value.
  SchemaErrors check(const Value& value) const;
  // Whether the value has no violation; stops at the first.
  bool valid(const Value& value) const;

 private:
  CompiledSchema();
  std::unique_ptr<schema_detail::Store> store_;
  const schema_detail::Node* top_ = nullptr;
};

// Compiles the schema against itself as root and checks the value.
StatusOr<SchemaErrors> validate(const Value& schema, const Value& value);

// Sorts errors stably by path: segment by segment as byte strings, a path
// that is a prefix of another first (so index 10 sorts before index 2).
void sortErrors(std::vector<SchemaError>& errors);

// The path as problems show it: the segments joined by "/", or "<root>".
std::string pathText(const std::vector<std::string>& path);

// Sorts the errors and turns each into a SCHEMA_INVALID problem whose
// message is the path text, ": " and the error's message; when `more` were
// found after them, the closing problem (moreProblems) follows.
std::vector<Problem> schemaErrorProblems(std::vector<SchemaError> errors, size_t more = 0);

}  // namespace quorvane
