// The document schema: the JSON Schema of a ruleset document, carried inside
// the program, and the validation of documents against it.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"
#include "quorvane/schema/validator.h"

namespace quorvane {

// The address the schema names itself by ("$id").
inline constexpr std::string_view kDocumentSchemaId = "https://quorvane.dev/schema/v1/quorvane.schema.json";

// The embedded schema as an object: parsed and normalized on the first call,
// the same object on every later one. Its only error is a broken embedded
// schema, an internal fault of the build ("quorvane: the embedded schema is
// not valid JSON: ..." or "quorvane: the embedded schema has a pattern that
// is not portable: ..."), returned by every call.
StatusOr<Object> documentSchema();

// The violations of the document schema, as SCHEMA_INVALID problems sorted
// by path (empty when the document conforms): the first ones found, as many
// as a list of problems holds, then the closing problem when there were more. A document never makes this
// fail; the error is the internal fault of a broken embedded schema.
StatusOr<std::vector<Problem>> schemaProblems(const Value& document);

namespace schema_detail {

struct LoadedSchema {
  Object schema;
  std::shared_ptr<const CompiledSchema> compiled;
};

// Parses, normalizes and compiles a schema text the way the embedded one is
// loaded, with its fault texts.
StatusOr<LoadedSchema> loadSchemaText(std::string_view text);

// The embedded text itself.
std::string_view documentSchemaText();

}  // namespace schema_detail
}  // namespace quorvane
