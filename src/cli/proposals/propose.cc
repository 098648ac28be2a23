// A proposal is checked where it would land: each proposed ruleset is
// parsed from memory and put through the check pipeline with the registry
// of its target directory, in which the proposed rulesets of that directory
// replace their namesakes on disk. Nothing is written before the store's
// own Create.
#include "cli/proposals/propose.h"

#include "cli/app/context.h"
#include "cli/core/check.h"
#include "cli/core/paths.h"
#include "cli/proposals/open_store.h"
#include "host/fsutil/path.h"
#include "host/yaml/document.h"
#include "quorvane/base/text.h"

namespace quor::cli {

using quorvane::Problem;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

// One proposed ruleset as it was read.
struct Parsed {
  std::string path;  // as given
  Value doc;
  std::vector<Problem> bad;  // portability problems
  // When this is not ok, doc and bad keep their defaults, so validate tests it before using
  // either.
  Status err;                // the read or parse error
};

// The metadata.id of a RuleSet document, or empty.
std::string rulesetID(const Value& doc) {
  if (!doc.isObject()) return "";
  const quorvane::Object o = doc.asObject();
  const Value* kind = o.find("kind");
  if (kind == nullptr || !kind->isString() || kind->asString() != "RuleSet") return "";
  const quorvane::Object meta = o.obj("metadata");
  const Value* id = meta.find("id");
  if (id == nullptr || !id->isString()) return "";
  return std::string(id->asString());
}

// An empty result means the ruleset passed: validate then adds no entry for its path.
std::vector<std::string> problemLines(const FileReport& r) {
  std::vector<std::string> lines;
  for (const Problem& p : r.problems) {
    lines.emplace_back(quorvane::trimSpace(p.code + ": " + p.rule + " " + p.message));
  }
  if (!r.testError.empty()) lines.push_back("TESTS: " + r.testError);
  for (const TestFailure& f : r.failures) lines.push_back("FAIL " + f.name + ": " + quorvane::join(f.reasons, "; "));
  return lines;
}

}  // namespace

// The pipeline lives for this one call, so nothing it has read carries over to a later validation.
StatusOr<Validation> validate(const Cli& cli, const std::string& root, const Texts& files) {
  Pipeline pipeline(cli);
  return validate(pipeline, cli, root, files);
}

StatusOr<Validation> validate(Pipeline& pipeline, const Cli& cli, const std::string& root, const Texts& files) {
  // Grouped by the directory each ruleset would lie in.
  std::map<std::string, std::vector<Parsed>> groups;
  for (const auto& [path, content] : files) {
    // Files with other names get no check here, not even of their path; proposeAs has already put
    // every path through AllowedTarget.
    if (!isRulesetFile(host::filepath::Base(path))) continue;
    auto target = proposals::TargetWithin(root, path);
    if (!target.ok()) return target.status();
    Parsed p;
    p.path = path;
    auto doc = host::parseDocument(path, content, cli.jsonErrors());
    if (doc.ok()) {
      p.doc = doc->value;
      p.bad = doc->problems;
    } else {
      p.err = doc.status();
    }
    // The group key comes from the resolved target, while Parsed keeps the path as given, which
    // keys the results.
    groups[host::filepath::Dir(*target)].push_back(std::move(p));
  }

  Validation v;
  for (auto& [dir, parsed] : groups) {
    Registry registry = pipeline.directoryRegistry(dir);
    // The overlay is completed before the first check, so a ruleset can extend one whose path
    // sorts after its own.
    for (const Parsed& p : parsed) {
      // A file that did not parse has no known id, so a namesake on disk stays in the registry.
      if (!p.err.ok()) continue;
      // Files come in path order, so of two proposed rulesets with one id in the same directory
      // the later path wins.
      if (std::string id = rulesetID(p.doc); !id.empty()) registry[id] = p.doc;
    }
    for (Parsed& p : parsed) {
      if (!p.err.ok()) {
        v.problems[p.path] = {"READ: " + p.err.text()};
        continue;
      }
      FileReport r = pipeline.checkDocument(p.path, p.doc, p.bad, registry, dir);
      if (auto lines = problemLines(r); !lines.empty()) v.problems[p.path] = std::move(lines);
      // The note depends on the report having an id and is independent of problems: a ruleset can
      // get both.
      if (!r.id.empty() && r.tests == 0) v.notes[p.path] = {std::string(kNoTestsNote)};
    }
  }
  return v;
}

StatusOr<proposals::Proposal> proposeAs(const Cli& cli, proposals::Proposal proposal, const Texts& files, bool derived,
                                        Pipeline* pipeline) {
  auto s = store(cli);
  if (!s.ok()) return s.status();
  for (const auto& [path, content] : files) {
    auto allowed = s->AllowedTarget(path);
    if (!allowed.ok()) return allowed.status();
  }
  // Finds an id whose decided proposal is not overwritten. With derive-a accepted and derive-a-2
  // rejected, the loop ends at derive-a-3; were derive-a-2 pending, it would stop there and Create
  // would replace it.
  if (derived && proposal.ID.starts_with("derive-")) {
    const std::string base = proposal.ID;
    for (int n = 2;; ++n) {
      auto stored = s->Get(proposal.ID);
      // A failed Get also ends the search, which is how an unused id is recognised.
      if (!stored.ok() || (stored->Status != proposals::kAccepted && stored->Status != proposals::kRejected)) break;
      proposal.ID = base + "-" + std::to_string(n);
    }
  }
  auto found = pipeline ? validate(*pipeline, cli, s->Root, files) : validate(cli, s->Root, files);
  if (!found.ok()) return found.status();
  // The file list is rebuilt from the texts, so entries the caller left in it are dropped.
  proposal.Files.clear();
  proposals::Contents contents;
  for (const auto& [path, content] : files) {
    proposals::File f;
    f.Path = path;
    if (auto it = found->problems.find(path); it != found->problems.end()) f.Problems = it->second;
    if (auto it = found->notes.find(path); it != found->notes.end()) f.Notes = it->second;
    proposal.Files.push_back(std::move(f));
    contents.emplace(path, content);
  }
  // This is the first write, reached only after every path and the whole validation succeeded;
  // problems found in rulesets do not stop it.
  Status stored = derived ? s->Create(proposal, contents) : s->CreateNew(proposal, contents);
  if (!stored.ok()) return stored;
  return proposal;
}

StatusOr<proposals::Proposal> propose(const Cli& cli, proposals::Proposal proposal, const Texts& files) {
  return proposeAs(cli, std::move(proposal), files, true);
}

}  // namespace quor::cli
