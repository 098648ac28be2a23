// The agent tools that work on the project, and the operations they share:
// reading tool arguments, confining paths to the project, finding a project
// ruleset by its id, re-encoding results as generic values, rewording load
// errors, and checking a draft ruleset that is not on disk.
//
// Every handler runs on the tools' context (see command.h): its standard
// output is the command's standard error, and files that rulesets name are
// read only below its confinement root. The handlers read the project file,
// the rulesets and the proposals store afresh at every call (the rulesets,
// the index and the registries through the cache of parsed files, which
// answers as a fresh read would) and never write into the project; propose_ruleset stores a proposal, nothing else.
// Failures are error values, which the server reports as tool errors.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/context.h"
#include "quorvane/base/status.h"
#include "quorvane/json/value.h"
#include "quorvane/ruleset/ruleset.h"

namespace quor::cli {

// A text argument: the member when it is a text, else "".
std::string argString(const quorvane::Object& arguments, std::string_view name);
// The same read in place, without a copy: a view of the member's text, which
// lives as long as the arguments (for a document carried in an argument).
std::string_view argText(const quorvane::Object& arguments, std::string_view name);
// A text-list argument: the text elements of a list, or a non-empty text as
// a list of one; nothing for anything else and for a list without texts.
std::optional<std::vector<std::string>> argStrings(const quorvane::Object& arguments, std::string_view name);

// Each path as an absolute path inside the project (projectRoot): an
// absolute path inside the root is first made relative to it; then
// TargetWithin confines it. The first error is returned.
quorvane::StatusOr<std::vector<std::string>> projectFiles(const Cli& cli, const std::vector<std::string>& paths);

// Ruleset id -> the file declaring it (of two, the one whose path sorts
// last). Without a project file the project root is searched; with one,
// its rules directory and include globs; a project file that cannot be
// read or is invalid is the error. Files outside the confinement root
// (links resolved), files that are not regular files or are larger than the
// named-file limit, and files that do not parse are left out. In the agent
// server it is kept between calls while nothing it was built from changed
// (see document_cache.h).
using RulesetIndex = std::map<std::string, std::string>;
quorvane::StatusOr<std::shared_ptr<const RulesetIndex>> rulesetIndex(const Cli& cli);

// The project's ruleset of that id, loaded from its source file (errors of
// loadFile unchanged); else "no ruleset %q in the project; known: <ids>".
quorvane::StatusOr<quorvane::RuleSet> rulesetByID(const Cli& cli, std::string_view id);

// The value written by the general encoder and read back as a generic value.
quorvane::StatusOr<quorvane::Value> toAny(const quorvane::Value& v);

// A load error (or one wrapping it) reworded: "the ruleset does not load:"
// and one line per problem, "<code>: <rule> <message>" trimmed. Any other
// error unchanged.
quorvane::Status loadErr(const quorvane::Status& error);

// The check of a draft ruleset as if it lay in the rules directory (as
// ".draft.ruleset.yaml", or ".json" when it begins with "{"), next to the
// project's rulesets: {ok, problems, notes}. Nothing is written.
quorvane::StatusOr<quorvane::Value> checkDraft(const Cli& cli, std::string_view content);

// The handlers, one per tool. check and test share one, which passes the
// tool's name on to the discovery of the project's rulesets.
quorvane::StatusOr<quorvane::Value> listRules(const Cli& cli, const quorvane::Object& arguments);
quorvane::StatusOr<quorvane::Value> evaluateRules(const Cli& cli, const quorvane::Object& arguments);
quorvane::StatusOr<quorvane::Value> explainRule(const Cli& cli, const quorvane::Object& arguments);
quorvane::StatusOr<quorvane::Value> checkRulesets(const Cli& cli, std::string_view tool,
                                                  const quorvane::Object& arguments);
quorvane::StatusOr<quorvane::Value> compileRuleset(const Cli& cli, const quorvane::Object& arguments);
quorvane::StatusOr<quorvane::Value> manifestOf(const Cli& cli, const quorvane::Object& arguments);
quorvane::StatusOr<quorvane::Value> deriveRuleset(const Cli& cli, const quorvane::Object& arguments);
quorvane::StatusOr<quorvane::Value> analyzeProject(const Cli& cli, const quorvane::Object& arguments);
quorvane::StatusOr<quorvane::Value> proposeRuleset(const Cli& cli, const quorvane::Object& arguments);
quorvane::StatusOr<quorvane::Value> listProposals(const Cli& cli, const quorvane::Object& arguments);
quorvane::StatusOr<quorvane::Value> getProposal(const Cli& cli, const quorvane::Object& arguments);

}  // namespace quor::cli
