// Loading the embedded document schema, once.
//
// The text is compiled into the binary (cmake/embed.cmake). A failure to
// parse it or to compile one of its patterns is a fault of the build, never
// of a document; it is kept and handed to every caller, so the first and
// every later use report the same fault.
#include "quorvane/schema/document_schema.h"

#include <utility>

#include "embedded/documentSchemaJson.h"
#include "quorvane/json/json.h"

namespace quorvane {
namespace schema_detail {

std::string_view documentSchemaText() { return quorembed::documentSchemaJsonText(); }

StatusOr<LoadedSchema> loadSchemaText(std::string_view text) {
  constexpr std::string_view kNotJSON = "quorvane: the embedded schema is not valid JSON: ";
  StatusOr<Value> parsed = ParseJSON(text);
  if (!parsed.ok()) return Status::Plain(std::string(kNotJSON) + parsed.status().text());
  StatusOr<Value> normalized = normalize(*parsed);
  if (!normalized.ok()) return Status::Plain(std::string(kNotJSON) + normalized.status().text());
  if (!normalized->isObject()) return Status::Plain(std::string(kNotJSON) + "quorvane: not a JSON object");
  StatusOr<std::shared_ptr<const CompiledSchema>> compiled = CompiledSchema::compile(*normalized, *normalized);
  if (!compiled.ok()) {
    return Status::Plain("quorvane: the embedded schema has a pattern that is not portable: " +
                         compiled.status().text());
  }
  return LoadedSchema{normalized->asObject(), std::move(*compiled)};
}

namespace {

// A function-local static: concurrent first callers wait for one load.
const StatusOr<LoadedSchema>& embedded() {
  static const StatusOr<LoadedSchema> loaded = loadSchemaText(documentSchemaText());
  return loaded;
}

}  // namespace
}  // namespace schema_detail

StatusOr<Object> documentSchema() {
  const auto& loaded = schema_detail::embedded();
  if (!loaded.ok()) return loaded.status();
  return loaded->schema;
}

StatusOr<std::vector<Problem>> schemaProblems(const Value& document) {
  const auto& loaded = schema_detail::embedded();
  if (!loaded.ok()) return loaded.status();
  SchemaErrors errors = loaded->compiled->check(document);
  return schemaErrorProblems(std::move(errors.first), errors.more);
}

}  // namespace quorvane
