// One derivation from a record of options, and the rules directory as a
// project path; shared by derive, analyze --derive and the agent tools.
#include <re2/re2.h>

#include <memory>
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

namespace {

// The record copied field by field; Source stays empty, for the derivation
// to compute.
derive::Options derivationOptions(const DeriveOptions& record, const host::fsutil::Root* beneath) {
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
  return options;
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
  derive::Options options = derivationOptions(record, beneath);
  return derive::FromText(input, std::move(bytes).value(), std::move(options));
}

SchemaFile::SchemaFile(std::string input) : input_(std::move(input)) {}

SchemaFile::~SchemaFile() = default;

StatusOr<derive::Result> SchemaFile::derive(const DeriveOptions& record) {
  // Without a name or a pointer the head decides first, as runDerive does.
  if ((record.Pointer.empty() && record.Schema.empty()) || !record.Confine.empty() ||
      record.Origin != host::fsutil::Origin::kFound)
    return runDerive(input_, record);
  if (!read_) {
    read_ = true;
    StatusOr<std::string> bytes = derive::readBytes(input_, host::fsutil::Origin::kFound, nullptr);
    if (!bytes.ok()) {
      error_ = bytes.status();
    } else {
      document_ = std::make_unique<derive::Document>(input_, std::move(bytes).value(), host::JsonErrors::kPlaced);
    }
  }
  if (!document_) return error_;
  return document_->Derive(derivationOptions(record, nullptr));
}

bool SchemaFile::namesDefs() {
  if (!defs_) defs_ = readHead(input_).find("\"$defs\"") != std::string::npos;
  return *defs_;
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
  return *rel;
}

}  // namespace quor::cli
