// The compiler's entry point and the manifests it builds.
//
// Load turns one ruleset document into a RuleSet: normalize, resolve against
// the parents and overrides (with the checksum), run the load-time static
// checks, then cut one manifest per channel from the resolved ruleset. The
// server manifest holds every rule; the client manifest only the rules that
// may run in a user interface, with the functions, params and messages they
// reach.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"
#include "quorvane/ruleset/loading.h"
#include "quorvane/ruleset/ruleset.h"

namespace quorvane {

// Compiles a ruleset document (any value). The document, its parents and the
// schema documents are normalized with normalizeShared: the RuleSet may share
// their lists and objects, which the caller leaves unchanged while it lives.
// Errors, returned unchanged: the
// plain error of normalizing the document, a parent or a schema document
// given by loading.schemas; a LoadError with the schema, resolution or
// static-check problems (the static checks' problems all together, in their
// fixed order). Nothing is built for a document that has a problem.
StatusOr<RuleSet> Load(const Value& document, const Loading& loading);

// The manifest of a channel ("client"; any other text gives the server
// manifest). Members in order: quorvane, id, version, checksum, channel,
// conflictPolicy, defaultLocale, params, fieldTypes, functions, operators,
// rules, messages. Shares the rule objects, param values, function parts and
// fieldTypes objects (and, for the server, the rules list and the messages
// object) with the resolved ruleset. Never fails: what the resolved ruleset
// lacks is read as absent.
Object manifest(const Object& resolved, std::string_view channel);

// Whether a rule belongs in the client manifest: `enforcement` "client" or
// "both" (absent counts as "both") and `kind` not "action".
bool isClientRule(const Object& rule);

// A new object with only the members whose names are in the set, in order.
Object filterKeys(const Object& object, const std::set<std::string>& names);

}  // namespace quorvane
