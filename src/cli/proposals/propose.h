// Turning proposed files into a stored proposal: the check of every proposed
// ruleset as it would sit in the project (without writing it), and the one
// way every proposer stores a proposal.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "proposals/store.h"
#include "quorvane/base/status.h"

namespace quor::cli {

class Cli;
class Pipeline;

// The note given to a ruleset that loads and has no golden tests.
inline constexpr std::string_view kNoTestsNote =
    "no golden tests: add a passing and a failing case for every rule before relying on it";

// Proposed files: each project-relative, "/"-separated path with a view of
// its text, which the caller keeps for the call (a document carried in an
// agent's message is read where the message holds it, not copied).
using Texts = std::map<std::string, std::string_view>;

// What the check found, by the project-relative path as given; only
// ruleset files (isRulesetFile) get entries, and a path appears only when
// it has at least one line.
struct Validation {
  std::map<std::string, std::vector<std::string>> problems;
  std::map<std::string, std::vector<std::string>> notes;
};

// Checks each proposed ruleset (*.ruleset.yaml, .yml, .json) as if it lay
// at its path below root: parsed from memory (JSON or portable YAML by its
// name), checked against the rulesets of its directory on disk overlaid
// with the proposed rulesets of that directory (by metadata.id, kind
// RuleSet), so proposed rulesets may extend each other. Problem lines:
// "<code>: <rule> <message>" trimmed, "TESTS: <test error>", "FAIL
// <test>: <reasons joined by "; ">", or the single "READ: <error>" for a
// file that does not parse. Files that rulesets name are read from disk.
// A path that TargetWithin refuses ends it with that error.
quorvane::StatusOr<Validation> validate(const Cli& cli, const std::string& root, const Texts& files);
// The same within a run that checks several proposals (analyze --derive):
// the pipeline reads each file on disk once for all of them.
quorvane::StatusOr<Validation> validate(Pipeline& pipeline, const Cli& cli, const std::string& root,
                                        const Texts& files);

// Checks, validates and stores a proposal. The caller fills ID, Title,
// Origin, Rationale and SourceRefs, and maps each project-relative,
// "/"-separated target path to its content; it gets back the proposal as
// stored (final id, status, files with their problems and notes, creation
// time). Steps: the project's store (store); every path through
// AllowedTarget; when derived and the id begins with "derive-", an id whose
// stored proposal was accepted or rejected becomes <id>-2, <id>-3, ...;
// validate; then Create when derived (a pending or invalid namesake is
// replaced), CreateNew otherwise (the id must be new), with copies of the
// texts made once the validation's documents are gone. The first error is
// returned and nothing is stored then. A proposal whose rulesets have
// problems is stored as "invalid".
//
// derive --propose and analyze --derive pass derived = true (or call
// propose); the agent tool propose_ruleset passes false.
// With a pipeline, the validation runs in it (see validate).
quorvane::StatusOr<proposals::Proposal> proposeAs(const Cli& cli, proposals::Proposal proposal, const Texts& files,
                                                  bool derived, Pipeline* pipeline = nullptr);

// proposeAs with derived set.
quorvane::StatusOr<proposals::Proposal> propose(const Cli& cli, proposals::Proposal proposal, const Texts& files);

}  // namespace quor::cli
