// The analyze command: the code-base scan with the project's analyze
// settings, its report as Markdown or JSON, and with --derive one derived
// proposal for every named schema the scan found.
//
// What the scan found (paths, schema names, code snippets) comes from the
// scanned tree. The Markdown report escapes its control characters itself
// (on standard output and in the -o file alike), the progress lines of
// --derive escape the names they show, and the JSON form escapes by its own
// rules.
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>

#include "cli/app/args.h"
#include "cli/app/context.h"
#include "cli/config/config.h"
#include "cli/core/check.h"
#include "cli/core/words.h"
#include "cli/derive/derive_commands.h"
#include "cli/derive/support.h"
#include "cli/proposals/propose.h"
#include "host/fsutil/atomic.h"
#include "host/fsutil/path.h"
#include "host/records/json_out.h"
#include "quorvane/base/text.h"

namespace quor::cli {

using quorvane::Status;

namespace {

constexpr std::string_view kCommand = "analyze";

// A whole number: an optional sign (+ or -) and at least one decimal digit,
// nothing else, within the range of a signed 64-bit integer.
std::optional<int64_t> wholeNumber(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr uint64_t kMax = uint64_t{INT64_MAX};
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (negative) return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// The last path element without the text from its last ".".
std::string stem(std::string_view path) {
  std::string base = host::filepath::Base(path);
  if (size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
  return base;
}

}  // namespace

analyze::Report analyze(const Cli& cli, const std::string& path, const std::vector<std::string>& include,
                        const std::vector<std::string>& exclude, int64_t maxFiles) {
  std::vector<std::string> includes = include;
  std::vector<std::string> excludes = exclude;
  if (auto config = loadConfig(cli); config.ok()) {
    includes.insert(includes.end(), config->analyze.include.begin(), config->analyze.include.end());
    excludes.insert(excludes.end(), config->analyze.exclude.begin(), config->analyze.exclude.end());
    if (maxFiles == 0) maxFiles = config->analyze.maxFiles;
  }
  // Under the agent server every file is read beneath the project root;
  // a root that cannot be opened reads nothing.
  if (!cli.confine.empty()) {
    auto root = host::fsutil::Root::Open(cli.confine);
    if (!root.ok()) {
      analyze::Report empty;
      empty.root = path;
      return empty;
    }
    return analyze::Scan(path, includes, excludes, maxFiles, 0, &*root);
  }
  return analyze::Scan(path, includes, excludes, maxFiles, 0);
}

int analyzeCommand(Cli& cli, const std::vector<std::string>& words) {
  auto [includes, afterIncludes] = repeated(words, {"--include"});
  auto [excludes, rest] = repeated(afterIncludes, {"--exclude"});
  ParsedArgs args =
      parseArgs(rest, {{"--format", "format"}, {"-o", "output"}, {"--output", "output"}, {"--max-files", "max-files"}},
                {"--derive"});
  if (!args.error.ok()) {
    cli.commandError(kCommand, args.error.text(), 2);
    cli.usage(kCommand);
    return 2;
  }
  if (args.positional.size() > 1) {
    cli.usage(kCommand);
    return 2;
  }
  const std::string scanPath = args.positional.empty() ? cli.workDir() : cli.path(args.positional[0]);

  int64_t maxFiles = 0;
  if (std::string text = args.get("max-files"); !text.empty()) {
    std::optional<int64_t> n = wholeNumber(text);
    if (!n || *n < 1) return cli.commandError(kCommand, "--max-files is a positive number", 2);
    maxFiles = *n;
  }

  analyze::Report report = analyze(cli, scanPath, includes, excludes, maxFiles);

  const std::string format = args.get("format");
  const std::string typedOutput = args.get("output");
  std::string text;
  if (format.empty() || format == "md") {
    text = analyze::Markdown(report);
  } else if (format == "json") {
    if (typedOutput.empty()) return cli.printJSON(report.jsonValue());
    auto json = host::encodeJSON(report.jsonValue());
    if (!json.ok()) return cli.fail(json.status());
    text = *json + "\n";
  } else {
    return cli.commandError(kCommand, "--format is md or json", 2);
  }

  if (!typedOutput.empty()) {
    if (Status s = host::fsutil::writeFileAtomic(cli.outPath(typedOutput), text, 0644); !s.ok()) return cli.fail(s);
    if (int s = cli.printText(std::to_string(report.files) + " files, " + std::to_string(report.schemas.size()) +
                              " schemas, " + std::to_string(report.hits.size()) + " decisions in code -> " +
                              shownText(typedOutput) + "\n");
        s != 0) {
      return s;
    }
  } else if (int s = cli.printText(text); s != 0) {
    return s;
  }
  return args.has("--derive") ? deriveAll(cli, scanPath, report) : 0;
}

int deriveAll(Cli& cli, const std::string& path, const analyze::Report& report) {
  std::string prefix = "generated";
  if (auto config = loadConfig(cli); config.ok() && !config->project.idPrefix.empty()) {
    prefix = config->project.idPrefix + ".generated";
  }
  const std::string rules = rulesDirRel(cli);
  std::string root;
  if (auto found = projectRoot(cli); found.ok()) root = *found;

  // The report's paths of a scanned file are relative to its directory.
  std::string base = path;
  if (DirStat st = statDir(path); st.error.ok() && !st.isDir) base = host::filepath::Dir(path);

  // One run: every proposal is checked in one pipeline, which reads the
  // project's rulesets and the schema files they name once for all.
  Pipeline pipeline(cli);
  std::set<std::string> used;
  int proposed = 0;
  bool failed = false;
  for (const analyze::Schema& schema : report.schemas) {
    if (!schema.names || schema.names->empty()) {
      if (int s = cli.printText("  skipped  " + shownText(schema.path) +
                                ": no named schemas ($defs, definitions or components.schemas); derive it "
                                "with --pointer\n");
          s != 0) {
        return s;
      }
      continue;
    }
    const std::string file = host::filepath::Join(base, schema.path);
    SchemaFile source(file);
    for (const std::string& name : *schema.names) {
      std::string entity = name;
      if (entity.empty()) {
        entity = stem(schema.path);
        constexpr std::string_view kSchemaSuffix = ".schema";
        if (entity.ends_with(kSchemaSuffix)) entity.resize(entity.size() - kSchemaSuffix.size());
      }
      // A name seen before takes its file's name in front; while that is
      // taken too (a third file of the same name, or a composite part that
      // an earlier name already gave), a number follows, so that every
      // schema gets a proposal of its own and none replaces another.
      std::string idPart = slug(entity);
      if (used.count(idPart)) {
        const std::string composite = slug(stem(schema.path)) + "-" + idPart;
        idPart = composite;
        for (int n = 2; used.count(idPart); ++n) idPart = composite + "-" + std::to_string(n);
      }
      used.insert(idPart);

      DeriveOptions options;
      options.ID = prefix + "." + idPart;
      if (schema.kind == "openapi") {
        options.Schema = name;
      } else if (!name.empty()) {
        const bool defs = source.namesDefs();
        options.Pointer = (defs ? "/$defs/" : "/definitions/") + name;
        options.Entity = name;
      }
      const std::string target = rules + "/" + idPart + ".generated.ruleset.yaml";
      options.Output = host::filepath::Join(root, target);

      auto result = source.derive(options);
      if (!result.ok()) {
        cli.writeErr("  skipped " + shownText(schema.path) + " " + shownText(name) + ": " +
                     shownText(result.status().text()) + "\n");
        continue;
      }
      proposals::Proposal proposal;
      proposal.ID = "derive-" + idPart;
      proposal.Title = "Baseline rules for " + entity + " from " + schema.path;
      proposal.Origin = "analyze";
      proposal.SourceRefs = {schema.path + "#" + name};
      proposal.Rationale = derivedRationale(result->Skipped);
      auto stored = proposeAs(cli, std::move(proposal), {{target, result->Ruleset}}, true, &pipeline);
      if (!stored.ok()) {
        cli.writeErr("  could not propose " + shownText(entity) + ": " + shownText(stored.status().text()) + "\n");
        failed = true;
        continue;
      }
      ++proposed;
      if (int s = cli.printText("  proposed " + quorvane::padRight(shownText(stored->ID), 36) + " " +
                                shownText(entity) + " (" + stored->Status + ")\n");
          s != 0) {
        return s;
      }
    }
  }
  if (proposed > 0) {
    if (int s = cli.printText(std::to_string(proposed) + " proposal(s). Review: " + cli.program + " proposals list\n");
        s != 0) {
      return s;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace quor::cli
