// The names of the schemas that a schema file defines, found by a light
// scan of the text (not a parse): OpenAPI component schemas in YAML or
// JSON, and the "$defs" or "definitions" of a JSON Schema. nullopt stands
// for "no names" (written as null).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::analyze {

using Names = std::optional<std::vector<std::string>>;

// YAML: the keys four spaces in below the first "\n  schemas:" line, up to
// the next line that starts with at most two spaces and a letter, each
// followed by ":" and nothing but white space; none gives nullopt. Without
// that line: topKeys from the first "\"schemas\"", or nullopt without one.
Names openapiSchemas(std::string_view text);

// topKeys from the first "$defs" or "definitions" member that opens an
// object; an empty list when there is none.
Names jsonSchemaDefs(std::string_view text);

// The keys of the first object in JSON-like text, in order, as their raw
// text (escapes not decoded); nullopt without an object or without keys.
Names topKeys(std::string_view text);

}  // namespace quor::analyze
