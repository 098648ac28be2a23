// Read-only traversals over a resolved ruleset that the compiler shares: the
// walk over the nodes of one expression, the expressions a rule holds, the
// functions and custom operators a set of expressions reaches, and lookups of
// field paths in an entity's JSON Schema.
//
// Every operation is a pure function of its arguments: nothing is changed,
// nothing is cached, no error is raised. Results that are parts of schema
// documents (or the shared permissiveSchema) must not be modified.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/json/value.h"

namespace quorvane {

// Called once for every expression node (any Object in expression position)
// with the node and whether it lies inside the per-item expression of a
// collection operator.
using ExprVisitor = std::function<void(const Object& node, bool inItem)>;

// Pre-order walk: the node, then each element of its `args` list from first
// to last. Non-objects are leaves and are not visited. The second argument of
// an operator named in itemOperators (read from `op` only, never `fn`) and
// everything below it is visited with inItem true; once set it stays set.
// Iterative: any nesting depth is safe.
void walkExprs(const Value& expression, bool inItem, const ExprVisitor& visit);

// The collection operators whose second argument is evaluated per item with
// `item` bound, as listed in itemOperators (walks.cc), the one place that
// names them. Kept by hand beside the operator table, and tested against
// what its rows' handlers bind.
bool isItemOperator(std::string_view op);
const std::set<std::string, std::less<>>& itemOperators();

// A rule's expressions in a fixed order: `when` (if present), `assert` (if
// present; present null gives null), the values of `finding.args` in key
// order, one `value` per `assign` entry (null when missing), then per command
// its `payload` values in key order followed by its `idempotencyKey`
// elements. An absent rule gives an empty list.
std::vector<Value> ruleExprs(const Object& rule);

struct UsedNames {
  std::set<std::string> functions;  // names called with `fn`, declared or not
  std::set<std::string> operators;  // `op` texts of two or more characters beginning "x-"
};

// The functions and custom operators that the expressions reach. With a
// functions object (name -> definition) the search follows every called
// function's `body`, each body once; with an absent object only the calls
// written in the expressions count.
UsedNames usedNames(const std::vector<Value>& expressions, const Object& functions);

// Leading and trailing "/" removed, the rest split at every "/"; segments are
// not decoded. Always at least one segment ("" and "/" give one empty one).
std::vector<std::string> pointerSegments(std::string_view pointer);

// Follows a JSON pointer fragment through object members: leading "#" and "/"
// characters removed, split at "/", each segment "~1" -> "/" then "~0" -> "~".
// Lists are never indexed. nullopt when not found; a found null is a value.
// An empty fragment names the member whose key is the empty text.
std::optional<Value> deref(const Value& document, std::string_view reference);

// Follows local references ("$ref" texts beginning "#", resolved in root)
// from the schema, looking at no more than 64 values in all; nullopt when a
// reference does not resolve or the chain is still a reference at the 64th.
std::optional<Value> local(const Value& root, const std::optional<Value>& schema);

// The schema of a field path: through `properties` of object schemas and
// `items` of array schemas (a decimal segment selects the element, a name
// segment below an array is a property of the element schema), following
// local references at each step. nullopt when the path is not in the schema
// (a null found at the end counts as absent); permissiveSchema() when the
// schema does not constrain the rest of the path.
std::optional<Value> schemaAt(const Value& root, const Value& schema, const std::vector<std::string>& segments);

// The shared empty schema object. Never modified.
const Value& permissiveSchema();

}  // namespace quorvane
