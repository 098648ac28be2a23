// The reader of every document a derivation starts from: the OpenAPI or
// JSON Schema source, the golden-tests file and the codes-from ruleset.
//
// Its YAML reading is strict where a derivation could silently go wrong and
// quiet about everything else: exactly one document, no repeated keys, no
// keys that are collections, no numbers a double cannot carry, no nesting
// deeper than 1000 levels; anchors, aliases, tags, merge keys ("<<" is an
// ordinary key) and a byte order mark are read without remark. It is not the
// command line's portable reader, which reports such constructs instead.
//
// YAML scalars: quoted, block and "!!str"-tagged plain scalars are strings;
// plain scalars follow the YAML 1.2 core schema (null, booleans, integers in
// decimal, 0o octal and 0x hex, floats); integers keep their exact digits,
// floats become the shortest exponent form of their double (1.5e+00).
#pragma once

#include <string>
#include <string_view>

#include "host/fsutil/files.h"
#include "host/fsutil/root.h"
#include "host/yaml/document.h"
#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::derive {

// The bytes of a file a derivation reads, through the one reader of the
// program and under its one limit (16 MiB), so that a derived ruleset never
// names a document that check, compile and the agent tools refuse to read.
// A file the program found (analyze --derive, the agent tools) must be a
// regular file; a path the user named may also be a pipe (`quor derive
// /dev/stdin`, `--tests <(...)`). Errors: the reader's ("open <path>: no
// such file or directory", "<path>: not a regular file", "<path>: larger
// than 16 MiB").
//
// With a root (the agent server's project), the file is opened beneath it
// (host/fsutil/root.h): a path, or a link on its way, that leads out of the
// root is "<path>: resolves outside the project", and what was opened is
// what is read, so a name swapped for a link after its check cannot take the
// read elsewhere. Only regular files are read there, whatever the origin.
quorvane::StatusOr<std::string> readBytes(const std::string& path, host::fsutil::Origin origin,
                                          const host::fsutil::Root* beneath = nullptr);

// The document in bytes read from path: JSON when the path ends in ".json"
// (letter case counts), else YAML. A parse error is "<path>: <error>", a
// JSON one followed by where the reader stopped unless errors is kAsRead
// ("... at line 4, column 1", host/yaml/document.h).
quorvane::StatusOr<quorvane::Value> parseDocument(const std::string& path, std::string_view bytes,
                                                  host::JsonErrors errors = host::JsonErrors::kPlaced);

// readBytes, then parseDocument.
quorvane::StatusOr<quorvane::Value> readFile(const std::string& path,
                                             host::fsutil::Origin origin = host::fsutil::Origin::kFound,
                                             const host::fsutil::Root* beneath = nullptr,
                                             host::JsonErrors errors = host::JsonErrors::kPlaced);

// One YAML document (null for a stream without one). Errors: the parser's
// ("yaml: line N: ..."), "line N: expected a single document", "the document
// is nested too deeply", "line N: a key must be a scalar", "line N: duplicate
// key 'k'", "line N: X is outside the range of a double", "line N: x is not
// a number JSON can carry", "line N: the document contains excessive
// aliasing".
quorvane::StatusOr<quorvane::Value> parseYAML(std::string_view bytes);

// The member name of a scalar key: null "null", booleans "true"/"false",
// strings themselves, integers wholeText, other numbers floatText (so 1 and
// '1' are the same key, and 1.0 reads as "1.0"). Error for a list or an
// object: "a key must be a scalar".
quorvane::StatusOr<std::string> keyText(const quorvane::Value& v);

}  // namespace quor::derive
