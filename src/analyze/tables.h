// The fixed tables of the scan: file extensions to language keys, the
// directory names never entered, the rows of code patterns, and the
// patterns that recognise schema files. Built once on first use, read-only
// afterwards.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace quor::analyze {

// The language key of a lower-cased extension such as ".ts" ("ts", "js",
// "py", "java", "kt", "go", "cs", "rb", "php", "rs", "swift", "dart"), or
// the empty view when it has none.
std::string_view languageOf(std::string_view extension);

// Whether a directory of this name is never entered (exact, case-sensitive).
bool isSkippedDir(std::string_view name);

// One row of the code-pattern table.
struct Library {
  std::string_view name;
  std::string_view kind;                    // "schema", "constraint", "check" or "rule-definition"
  std::vector<std::string_view> languages;  // empty: every language
  std::shared_ptr<const re2::RE2> pattern;

  bool appliesTo(std::string_view language) const;
  // Whether the pattern matches anywhere in the line.
  bool matches(std::string_view line) const;
};

// The rows in the order they are tried.
const std::vector<Library>& libraries();

// The first row that applies to the language and matches the line (as read,
// not trimmed), or null.
const Library* libraryFor(std::string_view line, std::string_view language);

// The schema-file patterns.
struct SchemaPatterns {
  std::shared_ptr<const re2::RE2> openapi3, swagger2, jsonSchema;
  std::shared_ptr<const re2::RE2> yamlName;      // group 1: a key four spaces in, nothing after ":"
  std::shared_ptr<const re2::RE2> jsonDefs;      // "$defs" or "definitions" opening an object
  std::shared_ptr<const re2::RE2> yamlBlockEnd;  // a line feed, at most two spaces, a letter
};
const SchemaPatterns& schemaPatterns();

}  // namespace quor::analyze
