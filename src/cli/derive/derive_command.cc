// The derive command: one derivation, then exactly one of four ends for its
// text: a proposal, a staleness check against a committed copy, a file, or
// standard output.
//
// Paths and names typed by the user are echoed with their control
// characters escaped (shownText); so are the error texts, which may quote
// file names, and the lines of what was not derived, which quote schema
// member names.
#include "cli/app/args.h"
#include "cli/app/context.h"
#include "cli/config/config.h"
#include "cli/core/words.h"
#include "cli/derive/derive_commands.h"
#include "cli/derive/support.h"
#include "cli/proposals/propose.h"
#include "host/fsutil/atomic.h"
#include "host/fsutil/files.h"
#include "host/fsutil/path.h"
#include "quorvane/base/text.h"

namespace quor::cli {

using quorvane::Status;

namespace {

constexpr std::string_view kCommand = "derive";

// A committed ruleset larger than this cannot be the derived text of any
// input the derivation reads; such a file is simply stale.
constexpr size_t kCompareLimit = size_t{64} << 20;

// The project path of the output, "/"-separated: absolute, then relative
// to the root; the output as it is when either step fails.
std::string targetPath(const std::string& root, const std::string& output) {
  auto abs = host::filepath::Abs(output);
  if (abs.ok()) {
    auto rel = host::filepath::Rel(root, *abs);
    if (rel.ok()) return *rel;
  }
  return output;
}

}  // namespace

int deriveCommand(Cli& cli, const std::vector<std::string>& words) {
  auto [scopes, rest] = repeated(words, {"--scope"});
  ParsedArgs args = parseArgs(rest,
                              {{"--schema", "schema"},
                               {"--pointer", "pointer"},
                               {"--id", "id"},
                               {"--entity", "entity"},
                               {"--version", "version"},
                               {"--title", "title"},
                               {"--tests", "tests"},
                               {"--codes-from", "codes-from"},
                               {"-o", "output"},
                               {"--output", "output"}},
                              {"--check", "--propose"});
  if (!args.error.ok()) {
    cli.commandError(kCommand, args.error.text(), 2);
    cli.usage(kCommand);
    return 2;
  }
  if (args.positional.size() != 1) {
    cli.usage(kCommand);
    return 2;
  }
  const std::string id = args.get("id");
  if (id.empty()) {
    cli.commandError(kCommand, "--id is required", 2);
    cli.usage(kCommand);
    return 2;
  }
  const bool check = args.has("--check");
  const bool propose = args.has("--propose");
  const std::string typedOutput = args.get("output");
  if (check && typedOutput.empty()) {
    return cli.commandError(kCommand, "--check needs -o, the file to compare with", 2);
  }

  const std::string& word = args.positional[0];
  const std::string input = cli.path(word);
  std::string output = cli.outPath(typedOutput);
  if (propose && output.empty()) {
    if (auto root = projectRoot(cli); root.ok()) {
      output = host::filepath::Join({*root, rulesDirRel(cli), slug(id) + ".ruleset.yaml"});
    }
  }

  DeriveOptions record;
  record.Schema = args.get("schema");
  record.Pointer = args.get("pointer");
  record.ID = id;
  record.Entity = args.get("entity");
  record.Version = args.get("version");
  record.Title = args.get("title");
  record.Tests = cli.path(args.get("tests"));
  record.CodesFrom = cli.path(args.get("codes-from"));
  record.Scope = scopes;
  record.Output = output;
  record.Origin = host::fsutil::Origin::kNamed;
  auto result = runDerive(input, record);
  if (!result.ok()) return cli.commandError(kCommand, shownText(result.status().text()), 1);

  std::string notes;
  for (const std::string& line : result->Skipped) notes += "not derived: " + shownText(line) + "\n";
  if (!notes.empty()) cli.writeErr(notes);

  if (propose) {
    auto root = projectRoot(cli);
    if (!root.ok()) return cli.fail(root.status());
    proposals::Proposal proposal;
    proposal.ID = "derive-" + slug(id);
    proposal.Title = "Derived " + id + " from " + word;
    proposal.Origin = "derive";
    proposal.SourceRefs = {word + "#" + record.Schema + record.Pointer};
    proposal.Rationale = derivedRationale(result->Skipped);
    auto stored = proposeAs(cli, std::move(proposal), {{targetPath(*root, output), result->Ruleset}}, true);
    if (!stored.ok()) return cli.fail(stored.status());
    return cli.printText("proposed " + stored->ID + " (" + stored->Status + "): " + cli.program + " proposals show " +
                         stored->ID + "\n");
  }
  if (check) {
    auto committed = host::fsutil::readRegularFile(output, kCompareLimit);
    if (!committed.ok() || quorvane::crlfToLF(*committed) != result->Ruleset) {
      cli.writeErr(shownText(typedOutput) + " is stale: run '" + cli.program +
                   " derive' without --check to regenerate it\n");
      return 1;
    }
    return cli.printText(shownText(typedOutput) + " is up to date\n");
  }
  if (!output.empty()) {
    if (Status s = host::fsutil::writeFileAtomic(output, result->Ruleset, 0644); !s.ok()) return cli.fail(s);
    return cli.printText("wrote " + shownText(typedOutput) + "\n");
  }
  return cli.printText(result->Ruleset);
}

}  // namespace quor::cli
