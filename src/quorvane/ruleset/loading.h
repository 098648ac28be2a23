// The context of one Load: where parent documents and schema files come
// from. The library never opens files itself; the caller fills the registry
// and supplies the loader.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quorvane {

// Reads a schema file that a ruleset names (the part of a `$ref` before "#")
// and returns its document. An error's text is reported in the problem.
using SchemaLoader = std::function<StatusOr<Value>(std::string_view file)>;

struct Loading {
  // Candidate parents by ruleset id. An absent entry and a null value both
  // mean that there is no such parent.
  std::map<std::string, Value, std::less<>> parents;
  // May be empty (no loader).
  SchemaLoader schemas;
  // Set when the loader gives its documents already normalized and fails
  // with the error normalize gave: they are then used as given, so a run
  // that loads many rulesets naming one schema file normalizes it once.
  bool schemasNormalized = false;
};

// Resolves a normalized ruleset document against its parent chain and its
// overrides into the resolved ruleset (checksum added as its last member).
// `chain` holds the ids whose resolution is under way, outermost first.
// Errors: a LoadError (the schema step carries all of the document's schema
// problems; every other step one problem), or the plain error of normalizing
// a parent document.
StatusOr<Object> resolve(const Loading& loading, const Value& document, const std::vector<std::string>& chain);

// Whether a version meets an exact version or a caret range.
bool VersionSatisfies(std::string_view version, std::string_view constraint);

// Whether a value fits a param type.
bool typeOK(std::string_view typeName, const Value& v);

// The components of a version text: the part before the first "-" split at
// every "." (empty components kept; "" gives one empty component).
std::vector<std::string> versionNumbers(std::string_view text);
// Compares two components as unbounded decimal numbers (leading zeros
// ignored, "" is 0): -1, 0 or +1. No character is refused.
int compareNumbers(std::string_view a, std::string_view b);

// A document's identity: metadata.id / metadata.version when they are texts,
// else the empty text.
std::string rulesetId(const Value& document);
std::string rulesetVersion(const Value& document);
// The origin text recorded on params, functions and rules: id "@" version.
std::string originText(const Value& document);

// The fixed severity ranks: "info" 0, "warning" 1, "error" 2; any other text
// has no rank.
std::optional<int> severityRank(std::string_view severity);

}  // namespace quorvane
