/*
 * Answers requests about a project's rulesets and proposals: each handler takes a JSON arguments
 * object and returns a value or an error status. The argument readers turn an absent or wrongly
 * typed member into an empty result, so handlers test for emptiness, not for type. A ruleset is
 * reached either by id, through rulesetIndex and rulesetByID, or by path, through projectFiles,
 * which resolves the path against the project root before anything is opened. Results are
 * assembled as ordered objects, and most pass through toAny on the way out. The document cache
 * behind rulesetIndex is what carries over from one call to the next.
 */
#include "cli/mcp/project_tools.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <optional>

#include "cli/config/config.h"
#include "cli/core/check.h"
#include "cli/core/document_cache.h"
#include "cli/core/paths.h"
#include "cli/core/words.h"
#include "cli/derive/derive_commands.h"
#include "cli/proposals/open_store.h"
#include "cli/proposals/propose.h"
#include "host/fsutil/files.h"
#include "host/fsutil/path.h"
#include "host/records/json_out.h"
#include "host/yaml/document.h"
#include "mcp/generic.h"
#include "proposals/record.h"
#include "proposals/store.h"
#include "quorvane/base/text.h"
#include "quorvane/evaluate/evaluate.h"
#include "quorvane/expression/host.h"
#include "quorvane/json/json.h"

namespace quor::cli {

using quorvane::List;
using quorvane::Object;
using quorvane::RuleSet;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

Value text(std::string_view s) { return Value::String(s); }

// A member as it is, or null when absent.
Value memberOrNull(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  return v ? *v : Value();
}

// The number argument max_files: truncated toward zero; 0 for anything but
// a number. Magnitudes beyond an int64 are held at its ends.
int64_t argCount(const Object& arguments, std::string_view name) {
  const Value* v = arguments.find(name);
  double d = 0;
  if (v == nullptr || !mcp::numberValue(*v, d)) return 0;
  d = std::trunc(d);
  // Casting a double outside the int64 range is undefined, so the ends are cut off first, a little
  // inside the true limit of about 9.223e18. 2.9 gives 2, -2.9 gives -2 and 1e19 gives the largest
  // int64.
  if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// The one file of a path argument, confined to the project.
StatusOr<std::string> projectFile(const Cli& cli, const std::string& path) {
  auto files = projectFiles(cli, {path});
  if (!files.ok()) return files.status();
  // On success projectFiles returns one entry for each path it was given, so front() exists here.
  return files->front();
}

// A ruleset file of the project, loaded; its load error reworded.
StatusOr<RuleSet> loadProjectFile(const Cli& cli, const std::string& path) {
  auto file = projectFile(cli, path);
  if (!file.ok()) return file.status();
  auto rs = loadFile(cli, *file);
  if (!rs.ok()) return loadErr(rs.status());
  return rs;
}

// The text with each CR LF made LF: read in place when it holds none, else
// a copy kept in `changed` for the call.
std::string_view withLineFeeds(std::string_view text, std::list<std::string>& changed) {
  // The result points either into the caller's text or into a string owned by `changed`, so both
  // must outlive it. `changed` is a list because its elements stay where they are when more are
  // added; a growing vector could move the strings and leave earlier views dangling.
  if (text.find("\r\n") == std::string_view::npos) return text;
  return changed.emplace_back(quorvane::crlfToLF(text));
}

// The rules of the ruleset's server manifest.
StatusOr<List> serverRules(const RuleSet& rs) {
  auto manifest = rs.Manifest("server");
  if (!manifest.ok()) return manifest.status();
  return manifest->list("rules");
}

}  // namespace

std::string argString(const Object& arguments, std::string_view name) { return std::string(argText(arguments, name)); }

// The view points into the arguments and is good only while they live; argString makes a copy for
// callers that keep the text. A member that is not a string reads the same as an absent one.
std::string_view argText(const Object& arguments, std::string_view name) {
  const Value* v = arguments.find(name);
  return v != nullptr && v->isString() ? v->asString() : std::string_view();
}

// Accepts a list or a single string, and never returns an empty vector: callers can take a value
// to mean at least one entry. ["a", 3, "b"] gives a and b, "a" gives one entry, and [], [3] and ""
// all give nullopt, the same as no argument.
std::optional<std::vector<std::string>> argStrings(const Object& arguments, std::string_view name) {
  const Value* v = arguments.find(name);
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> out;
  if (v->isList()) {
    for (const Value& item : v->asList()) {
      if (item.isString()) out.emplace_back(item.asString());
    }
  } else if (v->isString() && !v->asString().empty()) {
    out.emplace_back(v->asString());
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Keeps the order of the paths and returns one result for each. The first path that is refused
// ends the call, so a caller never gets part of the list.
StatusOr<std::vector<std::string>> projectFiles(const Cli& cli, const std::vector<std::string>& paths) {
  auto root = projectRoot(cli);
  if (!root.ok()) return root.status();
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& given : paths) {
    std::string p = given;
    // An absolute path below the root is made relative before the check. With the root /work/p,
    // /work/p/rules/a.yaml becomes rules/a.yaml, while /etc/x would become ../../etc/x and is
    // therefore left absolute for TargetWithin to judge.
    if (host::filepath::IsAbs(p)) {
      auto rel = host::filepath::Rel(*root, p);
      if (rel.ok() && !rel->starts_with("..")) p = *rel;
    }
    auto inside = proposals::TargetWithin(*root, p);
    if (!inside.ok()) return inside.status();
    out.push_back(std::move(*inside));
  }
  return out;
}

// Maps each ruleset id to its file. With a configuration the walk starts at its rules directory
// and uses its include globs; without one it starts at the project root with no globs. A
// configuration that exists but cannot be loaded is an error, not a reason to fall back to the
// root.
StatusOr<std::shared_ptr<const RulesetIndex>> rulesetIndex(const Cli& cli) {
  std::string base;
  std::vector<std::string> globs;
  auto config = loadConfig(cli);
  if (config.ok()) {
    base = config->RulesDir();
    globs = config->rules.include;
  } else if (isNoConfig(config.status())) {
    auto root = projectRoot(cli);
    // With neither a configuration nor a root the index is empty rather than an error, so a lookup
    // by id ends in the "no ruleset" message.
    if (!root.ok()) return std::make_shared<const RulesetIndex>();
    base = *root;
  } else {
    return config.status();
  }
  // Only files below the confinement root, opened beneath it, and only
  // regular files of a bounded size: a ruleset name may link out of the
  // project, to a device or to a pipe that would stall the server.
  const host::fsutil::ReadOptions options{
      .origin = host::fsutil::Origin::kFound, .limit = host::fsutil::kNamedFileLimit, .directoryIsReadError = false};
  // The agent server keeps the index between calls while the walked
  // directories list the same entries and every file is the same one.
  std::string key = "index\n" + base;
  // The base and the globs are part of the key, so an edited configuration gets an index of its
  // own instead of one built from the old globs.
  for (const std::string& g : globs) key += "\n" + g;
  return DocumentCache::keptOrBuilt<RulesetIndex>(
      keptDocuments(cli), key, cli.confine, options, [&](DocumentCache::Inputs& inputs) {
        RulesetWalk walked;
        const std::vector<std::string> files = findRulesets(base, globs, nullptr, &walked);
        for (const std::string& dir : walked.dirs) inputs.listed(dir);
        // What a link points to can change while the directory holding the link lists the same
        // entries, so an index built across links is not kept.
        if (walked.links) inputs.unkept();
        auto index = std::make_shared<RulesetIndex>();
        for (const std::string& file : files) {
          auto doc = readConfinedDocument(cli, file, options);
          // Recorded before the result is tested: a file that could not be read is an input too,
          // and mending it must lead to a new index.
          inputs.used(file);
          if (!doc.ok()) continue;
          const Object metadata = doc->value.asObject().obj("metadata");
          const Value* id = metadata.find("id");
          // Files without a non-empty string id are left out of the index. When two files carry
          // the same id, the later one in the walk's order replaces the earlier.
          if (id != nullptr && id->isString() && !id->asString().empty()) (*index)[std::string(id->asString())] = file;
        }
        return index;
      });
}

// The index supplies only the path; the ruleset is loaded separately, and a load error is returned
// as loadFile gave it, without the rewording of loadErr. An unknown id is answered with the known
// ones, so that the caller can correct it.
StatusOr<RuleSet> rulesetByID(const Cli& cli, std::string_view id) {
  auto found = rulesetIndex(cli);
  if (!found.ok()) return found.status();
  const RulesetIndex& index = **found;
  auto it = index.find(std::string(id));
  if (it == index.end()) {
    return Status::Plain("no ruleset " + quorvane::quote(id) +
                         " in the project; known: " + quorvane::joinKeys(index, ", "));
  }
  // A load of its own, whose output can only reach standard error.
  Cli load = cli;
  load.out = cli.err;
  return loadFile(load, it->second);
}

// Goes through JSON text, so the answer is rebuilt from what the encoder writes and not from the
// tree itself. Keys keep the order in which they were set. A value that cannot be encoded is
// returned as an error.
StatusOr<Value> toAny(const Value& v) {
  auto encoded = host::encodeJSON(v, host::JsonOptions{.indent = "", .escapeHTML = true, .sortKeys = false});
  if (!encoded.ok()) return encoded.status();
  return mcp::decodeGeneric(*encoded);
}

// A status without a list of problems passes through unchanged. Otherwise each problem becomes a
// line of its own: code X1, rule r1 and message "bad" give "X1: r1 bad". Trimming removes the gap
// left at the end when the message is empty.
Status loadErr(const Status& error) {
  const std::vector<quorvane::Problem>* problems = error.loadProblems();
  if (problems == nullptr) return error;
  std::string out = "the ruleset does not load:";
  for (const quorvane::Problem& p : *problems) {
    out += "\n";
    out += quorvane::trimSpace(p.code + ": " + p.rule + " " + p.message);
  }
  return Status::Plain(std::move(out));
}

// Checks text that need not exist as a file. It is handed to validate under a made-up name in the
// rules directory, and the same name is then the key under which its problems and notes are found.
StatusOr<Value> checkDraft(const Cli& cli, std::string_view content) {
  auto root = projectRoot(cli);
  if (!root.ok()) return root.status();
  std::string rules = rulesDirRel(cli);
  // The first character that is not white space decides the format: "{" means JSON, anything else
  // YAML.
  std::string name =
      rules + (quorvane::trimSpace(content).starts_with("{") ? "/.draft.ruleset.json" : "/.draft.ruleset.yaml");
  // Must stay alive until validate returns, since the view passed to it may point into this list.
  std::list<std::string> changed;
  auto found = validate(cli, *root, {{name, withLineFeeds(content, changed)}});
  if (!found.ok()) return found.status();
  std::vector<std::string> problems, notes;
  if (auto it = found->problems.find(name); it != found->problems.end()) problems = it->second;
  if (auto it = found->notes.find(name); it != found->notes.end()) notes = it->second;
  Object result = Object::New();
  // Only problems decide the verdict; a draft with nothing but notes is still ok. Notes are null
  // when there are none.
  result.Set("ok", Value::Bool(problems.empty()));
  result.Set("problems", host::stringList(problems));
  result.Set("notes", notes.empty() ? Value() : host::stringList(notes));
  return Value(result);
}

// Lists rules of the server manifest whose target names exactly the given entity. An empty
// operation means no filter; otherwise one of the rule's operations must equal it. Entries without
// the expected shape are skipped, not reported.
StatusOr<Value> listRules(const Cli& cli, const Object& arguments) {
  auto rs = rulesetByID(cli, argString(arguments, "ruleset"));
  if (!rs.ok()) return rs.status();
  auto rules = serverRules(*rs);
  if (!rules.ok()) return rules.status();
  const std::string entity = argString(arguments, "entity");
  const std::string operation = argString(arguments, "operation");
  List summaries = List::New();
  for (const Value& item : *rules) {
    if (!item.isObject()) continue;
    Object rule = item.asObject();
    const Value* target = rule.find("target");
    if (target == nullptr || !target->isObject()) continue;
    const Value* named = target->asObject().find("entity");
    if (named == nullptr || !named->isString() || named->asString() != entity) continue;
    if (!operation.empty()) {
      bool listed = false;
      for (const Value& op : rule.list("operations")) {
        if (op.isString() && op.asString() == operation) listed = true;
      }
      if (!listed) continue;
    }
    Object summary = Object::New();
    // Every summary has these keys, with null where the rule lacks one, so a reader need not test
    // for their presence.
    for (std::string_view key : {"id", "title", "kind", "severity", "operations", "enforcement"}) {
      summary.Set(key, memberOrNull(rule, key));
    }
    summary.Set("field", memberOrNull(target->asObject(), "field"));
    const Value* acceptance = rule.find("acceptance");
    if (acceptance != nullptr && acceptance->isObject()) {
      const Value* allowed = acceptance->asObject().find("allowed");
      // acceptableBy appears only when acceptance is allowed with a boolean true; its absence
      // tells the reader that the rule does not say it can be accepted.
      if (allowed != nullptr && allowed->isBool() && allowed->asBool()) {
        summary.Set("acceptableBy", memberOrNull(acceptance->asObject(), "roles"));
      }
    }
    summaries.push_back(Value(summary));
  }
  Object result = Object::New();
  result.Set("ruleset", text(rs->ID()));
  result.Set("version", text(rs->Version()));
  result.Set("rules", Value(summaries));
  return toAny(Value(result));
}

// Builds an evaluation request from separate arguments and runs it against the ruleset. The three
// *_json arguments hold JSON as text, so each is parsed here and a syntax error names the argument
// it came from.
StatusOr<Value> evaluateRules(const Cli& cli, const Object& arguments) {
  auto rs = rulesetByID(cli, argString(arguments, "ruleset"));
  if (!rs.ok()) return rs.status();
  Object request = Object::New();
  request.Set("entity", text(argString(arguments, "entity")));
  request.Set("operation", text(argString(arguments, "operation")));
  for (auto [arg, member] : {std::pair<std::string_view, std::string_view>{"data_json", "data"},
                             {"original_json", "original"},
                             {"resolutions_json", "resolutions"}}) {
    // Read where the arguments hold it: the line's text is not copied.
    const std::string_view given = argText(arguments, arg);
    if (given.empty()) continue;
    quorvane::ReadFacts facts;
    auto parsed = quorvane::ParseJSON(given, facts);
    if (!parsed.ok()) {
      return Status::Plain(std::string(arg) + " is not valid JSON: " + parsed.status().text());
    }
    // The tree is this call's own: its numbers are made canonical where they
    // lie, so that Evaluate shares it rather than normalizing a copy (a
    // number that cannot be is left for Evaluate to report, in its order).
    if (!facts.canonicalNumbers) (void)quorvane::normalizeRead(*parsed);
    // A text of "null" leaves the member out, just as an empty argument does; {"a":1} in data_json
    // sets data to that object.
    if (!parsed->isNull()) request.Set(member, *parsed);
  }
  // The request has an actor only when at least one role is given. The id is a fixed placeholder,
  // since the arguments name no person.
  if (auto roles = argStrings(arguments, "actor_roles")) {
    Object actor = Object::New();
    actor.Set("id", text("mcp-dry-run"));
    actor.Set("roles", host::stringList(*roles));
    request.Set("actor", Value(actor));
  }
  std::string channel = argString(arguments, "channel");
  if (channel.empty()) channel = "server";
  const quorvane::Operators operators = quorvane::ConformanceOperators();
  auto result = quorvane::Evaluate(*rs, Value(request), channel, &operators);
  if (!result.ok()) return result.status();
  return toAny(Value(result->jsonValue()));
}

// Returns the whole rule as the server manifest has it, where listRules gives a summary. The first
// rule with the id is taken.
StatusOr<Value> explainRule(const Cli& cli, const Object& arguments) {
  auto rs = rulesetByID(cli, argString(arguments, "ruleset"));
  if (!rs.ok()) return rs.status();
  auto rules = serverRules(*rs);
  if (!rules.ok()) return rules.status();
  const std::string id = argString(arguments, "rule_id");
  for (const Value& item : *rules) {
    if (!item.isObject()) continue;
    const Value* rid = item.asObject().find("id");
    if (rid != nullptr && rid->isString() && rid->asString() == id) return toAny(item);
  }
  return Status::Plain("no rule " + quorvane::quote(id) + " in " + rs->ID());
}

// Takes its input from the first source present: content, then paths, then the configured
// rulesets. With content given, paths is not read; an empty paths list counts as absent and leads
// to the configured rulesets.
StatusOr<Value> checkRulesets(const Cli& cli, std::string_view tool, const Object& arguments) {
  if (std::string_view content = argText(arguments, "content"); !content.empty()) return checkDraft(cli, content);
  std::vector<std::string> files, leftOut;
  if (auto paths = argStrings(arguments, "paths")) {
    auto inside = projectFiles(cli, *paths);
    if (!inside.ok()) return inside.status();
    files = expand(cli, *inside, &leftOut);
  } else {
    Rulesets found = configuredRulesets(cli, tool);
    if (found.status != 0) {
      return Status::Plain("no rulesets found: pass paths, or create quor.yaml with 'quor init'");
    }
    files = std::move(found.files);
    leftOut = std::move(found.leftOut);
  }
  Pipeline pipeline(cli);
  // The files left out while collecting are handed over before the first check, so the pipeline
  // knows of them when it starts.
  pipeline.alreadyWarned(leftOut);
  bool ok = true;
  List reports = List::New();
  for (const std::string& file : files) {
    FileReport report = pipeline.checkFile(file);
    // A bad file turns the overall verdict but does not end the loop, so the answer reports on
    // every file.
    if (report.bad() > 0) ok = false;
    reports.push_back(Value(report.jsonValue()));
  }
  Object result = Object::New();
  result.Set("ok", Value::Bool(ok));
  result.Set("files", Value(reports));
  return toAny(Value(result));
}

StatusOr<Value> compileRuleset(const Cli& cli, const Object& arguments) {
  auto rs = loadProjectFile(cli, argString(arguments, "path"));
  if (!rs.ok()) return rs.status();
  Object result = Object::New();
  result.Set("id", text(rs->ID()));
  result.Set("version", text(rs->Version()));
  result.Set("checksum", text(rs->Checksum()));
  result.Set("channels", host::stringList(rs->Channels()));
  const Value* include = arguments.find("include_bundle");
  // The bundle is added only for a boolean true; the string "true" does not ask for it.
  if (include != nullptr && include->isBool() && include->asBool()) result.Set("bundle", Value(rs->Bundle()));
  return toAny(Value(result));
}

StatusOr<Value> manifestOf(const Cli& cli, const Object& arguments) {
  auto rs = loadProjectFile(cli, argString(arguments, "path"));
  if (!rs.ok()) return rs.status();
  std::string channel = argString(arguments, "channel");
  // The default here is the client channel, whereas evaluateRules falls back to server.
  if (channel.empty()) channel = "client";
  auto manifest = rs->Manifest(channel);
  if (!manifest.ok()) return manifest.status();
  return toAny(Value(*manifest));
}

// Returns the derived ruleset as text along with a suggested path, leaving the saving to the
// caller. With rules as the rules directory and a slug of orders, the path is
// rules/orders.ruleset.yaml.
StatusOr<Value> deriveRuleset(const Cli& cli, const Object& arguments) {
  auto source = projectFile(cli, argString(arguments, "source"));
  if (!source.ok()) return source.status();
  const std::string id = argString(arguments, "id");
  const std::string rules = rulesDirRel(cli);
  const std::string file = slug(id) + ".ruleset.yaml";
  auto root = projectRoot(cli);
  DeriveOptions options;
  options.Schema = argString(arguments, "schema");
  options.Pointer = argString(arguments, "pointer");
  options.ID = id;
  options.Entity = argString(arguments, "entity");
  options.Scope = argStrings(arguments, "scope").value_or(std::vector<std::string>{});
  // Where the ruleset would lie, so that the schema reference it writes is
  // relative to that directory; nothing is written there.
  options.Output = host::filepath::Join({root.ok() ? *root : std::string(), rules, file});
  options.Confine = cli.confine;
  auto derived = runDerive(*source, options);
  if (!derived.ok()) return derived.status();
  Object result = Object::New();
  result.Set("ruleset_yaml", text(derived->Ruleset));
  result.Set("skipped", derived->Skipped.empty() ? Value() : host::stringList(derived->Skipped));
  result.Set("suggested_path", text(rules + "/" + file));
  return Value(result);
}

StatusOr<Value> analyzeProject(const Cli& cli, const Object& arguments) {
  // An absent path means the whole project; absent filters are passed on as empty lists and an
  // absent max_files as 0.
  std::string path = argString(arguments, "path");
  if (path.empty()) path = ".";
  auto base = projectFile(cli, path);
  if (!base.ok()) return base.status();
  analyze::Report report =
      analyze(cli, *base, argStrings(arguments, "include").value_or(std::vector<std::string>{}),
              argStrings(arguments, "exclude").value_or(std::vector<std::string>{}), argCount(arguments, "max_files"));
  return toAny(Value(report.jsonValue()));
}

StatusOr<Value> proposeRuleset(const Cli& cli, const Object& arguments) {
  Texts files;
  // Holds the converted copies of texts with CR LF; it is declared outside the loop so that they
  // last until proposeAs has run.
  std::list<std::string> changed;
  if (const Value* given = arguments.find("files"); given != nullptr && given->isList()) {
    for (const Value& item : given->asList()) {
      const Object element = item.asObject();
      const std::string path = quorvane::backslashToSlash(argString(element, "path"));
      // One entry without a path refuses the whole proposal, and nothing has been stored by then.
      if (path.empty()) return Status::Plain("every file needs a path");
      // Backslashes are already slashes here, so rules\a.yaml and rules/a.yaml are the same file,
      // and the later content wins.
      files[path] = withLineFeeds(argText(element, "content"), changed);
    }
  }
  proposals::Proposal proposal;
  proposal.ID = argString(arguments, "id");
  proposal.Title = argString(arguments, "title");
  proposal.Rationale = argString(arguments, "rationale");
  proposal.SourceRefs = argStrings(arguments, "source_refs").value_or(std::vector<std::string>{});
  proposal.Origin = "mcp";
  auto stored = proposeAs(cli, std::move(proposal), files, false);
  if (!stored.ok()) return stored.status();
  Object result = Object::New();
  result.Set("proposal", Value(proposals::proposalValue(*stored)));
  // The proposal is only recorded; this sentence asks the agent to pass on the commands with which
  // the user looks at it and accepts it.
  result.Set("next",
             text("Tell the user: quor proposals show " + stored->ID + ", then quor proposals accept " + stored->ID));
  return toAny(Value(result));
}

StatusOr<Value> listProposals(const Cli& cli, const Object& arguments) {
  auto opened = store(cli);
  if (!opened.ok()) return opened.status();
  // An absent status reaches the store as an empty string.
  auto listed = opened->List(argString(arguments, "status"));
  if (!listed.ok()) return listed.status();
  List records = List::New();
  for (const proposals::Proposal& p : *listed) records.push_back(Value(proposals::proposalValue(p)));
  Object result = Object::New();
  result.Set("proposals", Value(records));
  return toAny(Value(result));
}

StatusOr<Value> getProposal(const Cli& cli, const Object& arguments) {
  auto opened = store(cli);
  if (!opened.ok()) return opened.status();
  const std::string id = argString(arguments, "id");
  auto proposal = opened->Get(id);
  if (!proposal.ok()) return proposal.status();
  Object contents = Object::New();
  for (const proposals::File& f : proposal->Files) {
    auto content = opened->Content(id, f.Path);
    // A file whose content cannot be read appears with an empty text, so one such file does not
    // hide the record and the other files.
    contents.Set(f.Path, text(content.ok() ? *content : std::string()));
  }
  Object result = Object::New();
  result.Set("proposal", Value(proposals::proposalValue(*proposal)));
  result.Set("contents", Value(contents));
  return toAny(Value(result));
}

}  // namespace quor::cli
