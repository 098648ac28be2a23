// Derivation of a baseline validation ruleset from an OpenAPI component
// schema or a JSON Schema.
//
// One call reads the source document (and the optional tests and codes-from
// files), checks the options, walks the entity schema into one validation
// rule per structural constraint (mapping.h), gives every rule a stable
// finding code, assembles the ruleset with its messages, proves that it
// loads with the engine against the same source document, and renders it as
// YAML with a header comment (writer.h). The walk and the load check see
// only the part of the document that the entity schema reaches (reach.h);
// the whole document is still held to the checks of doubleSafeCopy. A JSON
// source is kept as its bytes, and only the values of that part are built
// from it (source.h). The result holds the YAML text and one line per
// constraint that was not derived.
//
// Modes: a document whose top-level object has a member "openapi" is read
// as OpenAPI (the entity is the component schema named by Schema); any other
// document as JSON Schema (the entity is the value that Pointer names; the
// whole document cannot be one, since an entity reference names a member of
// its document, and is refused).
//
// Errors:
// - a refusal of the options or of the document (nothing was derived): a
//   Status of kind Derivation (the DerivationError), its text the message,
//   values quoted in repr notation ("'order-line' is not an entity name
//   (letters, digits and _); pass entity=");
// - a derived ruleset that the engine rejects: "the derived ruleset does not
//   load: <problems>", with the engine's LoadError reachable as the cause;
// - file and parse errors of the inputs, and the engine's other errors,
//   unchanged.
//
// Typical use (the derive command):
//
//   quor::derive::Options o;
//   o.Schema = "Order"; o.ID = "acme.orders.generated"; o.Output = outPath;
//   quorvane::StatusOr<quor::derive::Result> r = quor::derive::FromFile(input, o);
//   if (!r.ok()) ... r.status().text() ...
//   for (const std::string& line : r->Skipped) ...   // "skipped <pointer>: <reason>"
//   write r->Ruleset
//
// Files named by the options are never fetched and are read through the
// program's one reader under its one limit of 16 MiB (reader.h): only
// regular files, unless Origin says the user named them, when a pipe is
// read as well; beneath a root when Beneath is set.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/fsutil/files.h"
#include "host/fsutil/root.h"
#include "host/yaml/document.h"
#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::derive {

// Passed by value; every field may be empty.
struct Options {
  std::string Schema;              // component schema name (OpenAPI mode)
  std::string Pointer;             // JSON Pointer of the entity schema (JSON Schema mode); empty: refused
  std::string ID;                  // ruleset id; required
  std::string Entity;              // entity name; empty: the schema name or the pointer's last segment
  std::vector<std::string> Scope;  // each "level:id", several joined by ","; empty: organization:<first id segment>
  std::string Version;             // empty: "1.0.0"
  std::string Title;               // empty: "<Entity> - baseline rules derived from the ..."
  std::string Tests;               // file of golden tests (a list, or an object with "tests")
  std::string CodesFrom;           // an earlier derived ruleset whose finding codes are kept
  std::string Output;  // the file the result is meant for; the source reference is relative to its directory
  std::string Source;  // how the ruleset names the source; empty: computed by FromFile
  // Where the paths of the source, Tests and CodesFrom came from: found by
  // the program (regular files only) or named by the user (pipes too).
  host::fsutil::Origin Origin = host::fsutil::Origin::kFound;
  // When set (the agent server), the source, Tests and CodesFrom are opened
  // beneath this root and never read by name (see readBytes in reader.h).
  // Not owned; it outlives the call.
  const host::fsutil::Root* Beneath = nullptr;
  // How a JSON source, Tests or CodesFrom file that does not read is
  // reported: with where the reader stopped (the command line), or as the
  // reader says it (the agent server, whose answers keep that text).
  host::JsonErrors Errors = host::JsonErrors::kPlaced;
};

struct Result {
  std::string Ruleset;               // the YAML text
  std::vector<std::string> Skipped;  // "skipped <pointer>: <reason>", in walk order
};

// Reads the source document at path (JSON for ".json", else YAML) and
// derives from it; an empty Source becomes the path relative to the
// directory of Output (or to the working directory).
quorvane::StatusOr<Result> FromFile(const std::string& path, Options options);

// The same for the bytes already read from path (a caller that looked at
// them first, so that a pipe is read once). The bytes of a JSON text that
// reads and passes the checks of doubleSafeCopy are kept through the
// derivation instead of its value tree; any other text's bytes are let go
// once it is read, before the derivation.
quorvane::StatusOr<Result> FromText(const std::string& path, std::string bytes, Options options);

class Source;  // source.h

// One source document read once and derived from several times (analyze
// --derive takes every named schema of a file): its bytes are read, and the
// whole document held to the checks of doubleSafeCopy, only once. Each Derive
// gives what FromText of the same path and bytes gives for its options
// (options.Errors is taken from the constructor).
class Document {
 public:
  Document(const std::string& path, std::string bytes, host::JsonErrors errors);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  quorvane::StatusOr<Result> Derive(Options options);

 private:
  std::string path_;
  quorvane::Status error_;          // the reader's error, when the text does not read
  std::unique_ptr<Source> source_;  // null when it does not
};

// Derives from a document already decoded. An empty Source becomes
// "./openapi.yaml" or "./schema.json".
quorvane::StatusOr<Result> FromDocument(const quorvane::Value& document, Options options);

// Whether an error is a DerivationError (the derivation could not start).
// For tests, which tell it from the other errors of a derivation.
inline bool isDerivationError(const quorvane::Status& s) {
  return !s.ok() && s.kind() == quorvane::ErrorKind::Derivation;
}

}  // namespace quor::derive
