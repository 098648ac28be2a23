// The part of a source document that one derivation can reach: the entity
// schema and, transitively, every schema that a local reference inside a
// reached schema names, with the members on the way to each of them. A
// derivation walks and load-checks this part instead of the whole
// document, so that one schema of a large API description costs what that
// schema reaches, not what the document holds.
//
// What counts as reached is a superset of what the walk and the engine's
// load check follow: every "$ref" text anywhere below a reached schema (in
// compositions, examples and every other keyword too) is taken as the
// walk reads it ("#/a/b"; "#" alone names the whole document in JSON
// Schema mode) and as the engine reads it (every leading "#" and "/"
// dropped), so both find in the part exactly what they would find in the
// whole document, and both fail alike where a reference does not resolve.
#pragma once

#include <string_view>

#include "derive/source.h"
#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::derive {

// The reached part of root, copied as doubleSafeCopy copies a value, for
// an entity schema named by the JSON Pointer entityPointer ("/components/
// schemas/Order", "/$defs/Order"). Members keep their document order; a
// member on the way to a reached schema holds only the members that lead
// on. The whole document so copied when a reference names it. Errors:
// those of doubleSafeCopy (none once checkDoubleSafe(root) passed).
quorvane::StatusOr<quorvane::Object> reachedDocument(const quorvane::Object& root, std::string_view entityPointer,
                                                     bool jsonSchema);

// The same for the document a source stands for (source.h): only the
// values reached are built.
quorvane::StatusOr<quorvane::Object> reachedDocument(Source& source, std::string_view entityPointer, bool jsonSchema);

}  // namespace quor::derive
