// The document reader: every document the command line reads from a file
// comes through here. JSON or YAML is chosen by the file name; both give the
// same value model (ordered objects, lists, strings, booleans, null and
// number texts).
//
// YAML is read by the portable reader. Rulesets must mean the same thing to
// every runtime, and runtimes use YAML 1.1 or YAML 1.2 parsers; so the reader
// accepts YAML but records, as problems with the code "YAML_NOT_PORTABLE",
// every construct that is not plain JSON-shaped data or that the two schemas
// read differently: a byte order mark, a second document, anchors, aliases,
// tags, merge keys, repeated keys and plain scalars the schemas disagree on.
// The value is always the YAML 1.2 core schema's. Whether the problems matter
// is the caller's decision.
//
// YAML scalars become: null, booleans, integers as exact number texts (any
// size), floats as the number text floatText gives (the same double; the
// model holds no doubles), everything else strings. A repeated key keeps its
// first place and takes the later value.
//
// Limits on hostile input (each an error, never a crash): nesting deeper than
// 1000 levels (also when reached through aliases), an anchor used inside
// itself, unknown anchors, and aliases that expand the document beyond a
// node budget proportional to its own size ("excessive aliasing").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/fsutil/files.h"
#include "quorvane/base/status.h"
#include "quorvane/json/json.h"
#include "quorvane/json/value.h"

namespace quor::host {

inline constexpr std::string_view kYamlNotPortable = "YAML_NOT_PORTABLE";

// A document read without error: its value (null when the input holds no
// document) and its portability problems in the order found (code
// "YAML_NOT_PORTABLE", empty rule; always empty for JSON): as many as a list
// of problems holds, then the closing problem when there were more.
struct ParsedDocument {
  quorvane::Value value;
  std::vector<quorvane::Problem> problems;
};

// Whether the error of a JSON text that does not read says where the reader
// stopped (parseJSONPlaced) or is the reader's text alone. The command line's reads
// say where; the agent server keeps its answers to the reader's text.
enum class JsonErrors { kPlaced, kAsRead };

// The whole file through parseDocument, read by fsutil::readFile with the
// read limit: a found file only when it is a regular file, a named one also
// from a pipe or device. A file that cannot be read gives the file-system
// error ("open <path>: no such file or directory", "<path>: larger than
// 16 MiB").
quorvane::StatusOr<ParsedDocument> readDocument(const std::string& path, fsutil::Origin origin,
                                                JsonErrors errors = JsonErrors::kPlaced);

// Bytes with their file name: JSON (parseJSONPlaced, or ParseJSON for kAsRead)
// when the extension of the name's last "/" element is ".json" in any letter
// case, else parseYAML. The name is not added to errors: callers name the
// file.
quorvane::StatusOr<ParsedDocument> parseDocument(std::string_view name, std::string_view bytes,
                                                 JsonErrors errors = JsonErrors::kPlaced);

// ParseJSON, its error followed by where the reader stopped (textPlace):
// "invalid character '}' looking for beginning of object key string at
// line 4, column 1". facts: as ParseJSON fills them (stoppedAt included).
quorvane::StatusOr<quorvane::Value> parseJSONPlaced(std::string_view bytes, quorvane::ReadFacts* facts = nullptr);

// "line L, column C" of the byte at offset (the end of the text when it is
// past it). Lines and columns count from 1, as the YAML reader's lines do;
// a line ends at a line feed, a carriage return and line feed, or a lone
// carriage return; a column counts characters, not bytes (the marks of the
// YAML parser count them so), as the project's UTF-8 decoder reads them: each
// byte of an invalid sequence is one character. The end of a text is the
// place after its last character.
std::string textPlace(std::string_view bytes, size_t offset);

// Whether a name's last element has the extension ".json" in any letter case.
bool isJSONName(std::string_view name);

// The endings of a ruleset file's name, matched in any ASCII letter case.
inline constexpr std::string_view kRulesetEndings[] = {".ruleset.yaml", ".ruleset.yml", ".ruleset.json"};
// The one of kRulesetEndings the name ends with (endsWithFold), or "" when
// it ends with none.
std::string_view rulesetEnding(std::string_view name);

// The portable YAML reader: the first document of the stream. Errors: the
// YAML parser's ("yaml: line N: ..."), for the first or the second document;
// "line N: a key must be a scalar", "line N: unsupported YAML node",
// "line N: the number X is out of range", "line N: X: <reason>",
// "cannot read the number X", "line N: exceeded max depth of 1000" and
// "line N: the document contains excessive aliasing".
quorvane::StatusOr<ParsedDocument> parseYAML(std::string_view bytes);

// The shortest text that reads back as x: plain decimal notation for decimal
// exponents -4 to 15, with ".0" when it has no point (1.0, 0.0001, -0.0,
// 1000000000000000.0), else exponent form with a sign and at least two
// exponent digits (1e-05, 1e+16, 1.5e+300). Non-finite: "+Inf", "-Inf", "NaN".
std::string floatText(double x);

// The member name of a key's value: null "null", booleans "true"/"false",
// strings themselves, numbers their text.
std::string keyText(const quorvane::Value& v);

// The number value ParseJSON gives for text; else the error
// "cannot read the number <text>".
quorvane::StatusOr<quorvane::Value> jsonNumber(std::string_view text);

}  // namespace quor::host
