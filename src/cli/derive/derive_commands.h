// The derive and analyze commands, and the operations the agent tools share
// with them: one derivation from a record of options, a scan with the
// project's analyze settings added, and the rules directory as a project
// path.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyze/analyze.h"
#include "derive/derive.h"
#include "host/fsutil/files.h"
#include "quorvane/base/status.h"

namespace quor::cli {

class Cli;

// What a caller fills for one derivation (deriveOptions); empty texts mean
// "not given". Paths are already resolved by the caller.
struct DeriveOptions {
  std::string Schema;
  std::string Pointer;
  std::string ID;
  std::string Entity;
  std::string Version;
  std::string Title;
  std::string Tests;
  std::string CodesFrom;
  std::vector<std::string> Scope;
  std::string Output;
  // The derive command names its files on the user's behalf (a pipe is read
  // too); analyze --derive and the agent tools read only regular files.
  host::fsutil::Origin Origin = host::fsutil::Origin::kFound;
  // The agent server's confinement root (Cli::confine): when set, the input,
  // Tests and CodesFrom are opened beneath it, never read by name, and a
  // path or link that leads out of it is "<path>: resolves outside the
  // project".
  std::string Confine;
};

// One derivation of the document at `input`: the options copied field by
// field into the derivation's Options (Source left empty). The input is
// read once: without a schema name or a pointer, its first 64 KiB must hold
// an openapi or swagger key (else "<input> is a JSON Schema: name the
// entity schema with --pointer, e.g. '/$defs/Order'").
quorvane::StatusOr<quor::derive::Result> runDerive(const std::string& input, const DeriveOptions& options);

// The derivations of several schemas of one file (analyze --derive): the
// file is read and parsed once, on the first derivation, and each derive
// gives what runDerive of the file gives for that record. A record without
// a schema name or a pointer, or with a confinement root or a user-named
// origin, goes through runDerive itself.
class SchemaFile {
 public:
  explicit SchemaFile(std::string input);
  ~SchemaFile();
  SchemaFile(const SchemaFile&) = delete;
  SchemaFile& operator=(const SchemaFile&) = delete;

  quorvane::StatusOr<quor::derive::Result> derive(const DeriveOptions& options);
  // Whether the head of the file (readHead) names "$defs"; read once.
  bool namesDefs();

 private:
  std::string input_;
  bool read_ = false;
  quorvane::Status error_;
  std::unique_ptr<quor::derive::Document> document_;
  std::optional<bool> defs_;
};

// The code-base scan of `path` with the project's analyze settings added.
quor::analyze::Report analyze(const Cli& cli, const std::string& path, const std::vector<std::string>& include,
                              const std::vector<std::string>& exclude, int64_t maxFiles);

// The --derive step of analyze: one derived proposal per named schema.
int deriveAll(Cli& cli, const std::string& path, const quor::analyze::Report& report);

// The rules directory relative to the project root, "/"-separated; "rules"
// when the project file cannot be loaded or no relative path exists.
std::string rulesDirRel(const Cli& cli);

// The runners of the command table.
int deriveCommand(Cli& cli, const std::vector<std::string>& words);
int analyzeCommand(Cli& cli, const std::vector<std::string>& words);

}  // namespace quor::cli
