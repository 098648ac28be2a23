// Evaluation: one request against one compiled manifest gives one Result
// (a decision, the findings, the effects and the commands).
//
// The driver checks the request's shape, selects the manifest's rules that
// apply to it, runs the compute, state, validation and action phases in that
// order (the rules of each phase by priority, highest first, stable), turns
// every rule that raises an evaluation error into a blocking finding
// ("RULE-EVALUATION-ERROR") and decides: "deny" when a finding blocks, else
// "allow". Actions run only for an allowed request on a server manifest.
//
// Evaluation is a pure function: no clock, file or network, nothing kept
// from one call to the next. The one value it changes is the `data` object of
// the request it is given, into which compute rules write (plain values,
// never references into other values). Evaluate, the entry point of a
// RuleSet, works on its caller's request normalized (normalizeShared) and
// made writable (writableRequest), sharing every list and object that
// evaluation neither changes nor writes into. The driver evaluateCompiled,
// which the engine and the golden tests call with a manifest they hold
// compiled, works on the request it is given, as it is.
//
// Speed: each manifest is compiled once (CompiledManifest: rules sorted per
// phase, expressions compiled, pointers split, templates parsed). A RuleSet
// keeps the compiled form of each of its manifests in its compiledSlot, so
// every evaluation after the first reuses it. Use from one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "quorvane/base/status.h"
#include "quorvane/evaluate/request.h"
#include "quorvane/evaluate/result.h"
#include "quorvane/expression/host.h"
#include "quorvane/json/value.h"
#include "quorvane/ruleset/ruleset.h"

namespace quorvane {

struct CompiledManifest;

// Evaluate of a RuleSet. channel: "server", "client" or "" (the default
// manifest). Errors, in this order: those of RuleSet::Manifest, of normalize
// for the request, a RequestError, "quorvane: the manifest does not state its
// channel". The caller's request is never changed.
StatusOr<Result> Evaluate(const RuleSet& ruleset, const Value& request, std::string_view channel,
                          const Operators* operators);

// The driver, for a manifest already compiled (keptCompiledManifest,
// compileManifestAnew). The request value is used as it is (not
// normalized, not copied): compute rules write into its `data` object.
// Errors: a RequestError (requestProblem), then "quorvane: the manifest does
// not state its channel"; after these no error, rule failures become
// findings. shallow: as for requestProblem.
StatusOr<Result> evaluateCompiled(const CompiledManifest& manifest, const Value& request, const Operators* operators,
                                  bool shallow = false);
// evaluateCompiled with the result's compact JSON text appended to out, the
// bytes that appendResult gives for its Result, written straight from the
// evaluation's records (no Result is built). Nothing is appended on an error.
Status evaluateJSON(const CompiledManifest& manifest, const Value& request, const Operators* operators, bool shallow,
                    std::string& out);

// The request evaluateCompiled may write into (compute rules write into its data)
// without changing the one given: the request object, its data object and
// every object on the way to a member that a compute rule of the manifest
// writes are new objects holding the same members (copied one level); every
// other list and object is shared. A request without a data object, or a
// manifest without compute rules, is given back as it is.
Value writableRequest(const CompiledManifest& manifest, const Value& request);

// The error evaluateCompiled would return for the request against the manifest,
// found without evaluating it: a RequestError, then "quorvane: the manifest
// does not state its channel"; Ok when evaluateCompiled would run the rules.
Status checkRequest(const Object& manifest, const Value& request);

// The compiled form of one of the RuleSet's manifests, kept in the RuleSet
// (built on its first use, the same pointer after), or of another manifest,
// built anew.
std::shared_ptr<const CompiledManifest> keptCompiledManifest(const RuleSet& ruleset, const Object& manifest);
// A manifest compiled anew, kept by nothing but the caller. For tests and
// benchmarks, which evaluate a manifest that no RuleSet holds; the program
// goes through keptCompiledManifest.
std::shared_ptr<const CompiledManifest> compileManifestAnew(const Object& manifest);

// Writes the value at the pointer inside the target object: the pointer is
// split with pointerSegments (segments taken literally); every member on the
// way that is not an object is replaced by a new empty object (in place), then
// the last segment is set. The target must be a real object.
void setPointer(const Object& target, std::string_view pointer, const Value& value);

}  // namespace quorvane
