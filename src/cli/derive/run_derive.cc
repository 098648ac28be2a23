// One derivation from a record of options, and the rules directory as a
// project path; shared by derive, analyze --derive and the agent tools.
#include <re2/re2.h>

#include <optional>

#include "cli/config/config.h"
#include "cli/derive/derive_commands.h"
#include "cli/derive/support.h"
#include "derive/reader.h"
#include "host/fsutil/path.h"
#include "quorvane/pattern/regex.h"

namespace quor::cli {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

// A line that begins, after white space (and the opening brace of a JSON
// document written on one line), with the key openapi or swagger, quoted or
// not, and a colon: the document names its component schemas, so a schema
// name is enough. Without it the input is a JSON Schema and the entity must
// be named by a pointer.
const re2::RE2& apiKeyLine() {
  static const re2::RE2* pattern = quorvane::compileRegex(R"re((?m)^\s*\{?\s*"?(openapi|swagger)"?\s*:)re").release();
  return *pattern;
}

}  // namespace

StatusOr<derive::Result> runDerive(const std::string& input, const DeriveOptions& record) {
  // The input is read once, so that a pipe is looked at and derived from
  // alike; the head of a file that cannot be read whole (too large, say)
  // still decides which error comes first.
  std::optional<host::fsutil::Root> root;
  if (!record.Confine.empty()) {
    auto opened = host::fsutil::Root::Open(record.Confine);
    if (!opened.ok()) return Status::Plain(input + ": resolves outside the project");
    root = std::move(opened).value();
  }
  const host::fsutil::Root* beneath = root ? &*root : nullptr;
  StatusOr<std::string> bytes = derive::readBytes(input, record.Origin, beneath);
  if (record.Pointer.empty() && record.Schema.empty()) {
    std::string head = bytes.ok() ? bytes->substr(0, kHeadBytes) : readHead(input, beneath);
    if (!re2::RE2::PartialMatch(head, apiKeyLine())) {
      return Status::Derivation(input +
                                " is a JSON Schema: name the entity schema with --pointer, e.g. '/$defs/Order'");
    }
  }
  if (!bytes.ok()) return bytes.status();
  derive::Options options;
  options.Schema = record.Schema;
  options.Pointer = record.Pointer;
  options.ID = record.ID;
  options.Entity = record.Entity;
  options.Version = record.Version;
  options.Title = record.Title;
  options.Tests = record.Tests;
  options.CodesFrom = record.CodesFrom;
  options.Scope = record.Scope;
  options.Output = record.Output;
  options.Origin = record.Origin;
  options.Beneath = beneath;
  // As every document a command reads (Cli::jsonErrors): placed on the
  // command line, the reader's own text under the agent server's root.
  options.Errors = record.Confine.empty() ? host::JsonErrors::kPlaced : host::JsonErrors::kAsRead;
  return derive::FromText(input, std::move(bytes).value(), std::move(options));
}

// The rules directory is made absolute the way the proposals store makes
// it (a relative QUOR_RULES_DIR is taken from the working directory), so
// that the target paths built from this text land in the directory the
// store checks them against.
std::string rulesDirRel(const Cli& cli) {
  auto config = loadConfig(cli);
  if (!config.ok()) return "rules";
  auto root = host::filepath::Abs(config->root);
  auto rules = host::filepath::Abs(config->RulesDir());
  if (!root.ok() || !rules.ok()) return "rules";
  auto rel = host::filepath::Rel(*root, *rules);
  if (!rel.ok()) return "rules";
  return host::filepath::ToSlash(*rel);
}

}  // namespace quor::cli
