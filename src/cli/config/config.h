// The project file (quor.yaml, quor.yml or quor.json) and the project's
// directories.
//
// The file is found from the -C directory (or the working directory) upward,
// or named by --config or QUOR_CONFIG. It is read by the document reader,
// normalized (numbers in canonical form, so 1.0 reads as 1) and decoded
// strictly: a key that matches no member, exactly or else without regard to
// letter case, is refused, as is a value of the wrong kind; null leaves a
// member at its default. Then the format version, the channel names and the
// language names are checked. Every message begins with the path of the
// project file as it was found or named.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/fsutil/files.h"
#include "host/yaml/document.h"
#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::cli {

class Cli;

// One entry of sources.openapi or sources.jsonSchema; stored only.
struct SchemaSource {
  std::string path;
  std::vector<std::string> schemas;
  std::string pointer;
  std::string entity;
  std::string idPrefix;
};

struct Config {
  int64_t quor = 0;  // the format version; must be 1
  struct Project {
    std::string name;
    std::string idPrefix;  // prefix of the ids of derived rulesets
  } project;
  struct Rules {
    std::string dir;                   // default "rules"
    std::vector<std::string> include;  // globs below the rules directory; empty: every *.ruleset.* file
  } rules;
  struct Output {
    std::string dir;                     // default "build/rules"
    std::vector<std::string> manifests;  // channels compile --all writes besides each bundle
  } output;
  std::vector<std::string> languages;  // keys of the language table
  std::vector<std::string> channels;   // "client" or "server"
  struct Sources {
    std::vector<SchemaSource> openAPI;
    std::vector<SchemaSource> jsonSchema;
  } sources;
  struct Analyze {
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    int64_t maxFiles = 0;
  } analyze;
  struct MCP {
    bool readOnly = false;
    struct Actor {
      std::string id;
      std::vector<std::string> roles;
    } actor;
  } mcp;
  struct Proposals {
    std::string dir;  // default ".quor/proposals"
  } proposals;

  // Never read from the file: the absolute path of the project file (empty
  // when it could not be made) and the directory holding it.
  std::string path;
  std::string root;

  // A path from the project file: unchanged when absolute, else joined to
  // the root (and so cleaned).
  std::string abs(std::string_view p) const;
  // QUOR_RULES_DIR when set (unchanged), else abs of rules.dir or "rules".
  std::string RulesDir() const;
  // QUOR_OUT_DIR when set (unchanged), else abs of output.dir or "build/rules".
  std::string OutDir() const;
  // abs of proposals.dir or ".quor/proposals".
  std::string ProposalsDir() const;
};

// "no quor.yaml in this directory or above it (run 'quor init', or pass
// --config)". Recognise it with isNoConfig.
const quorvane::Status& errNoConfig();
// Whether the error is errNoConfig or wraps it.
bool isNoConfig(const quorvane::Status& s);

// The project file names tried in each directory, in order.
inline constexpr std::string_view kConfigNames[] = {"quor.yaml", "quor.yml", "quor.json"};

// The language keys languages may hold, in byte order.
inline constexpr std::string_view kLanguageKeys[] = {"go", "java", "other", "python", "ts"};

// The project file's path: --config resolved against -C; else QUOR_CONFIG
// unchanged; else the first of kConfigNames that exists (following links; a
// directory counts) in the absolute working directory or a parent of it;
// else errNoConfig. A named file is not tested.
quorvane::StatusOr<std::string> findConfig(const Cli& cli);

// findConfig, then readConfig.
quorvane::StatusOr<Config> loadConfig(const Cli& cli);

// The root of the loaded project file; after any error of loadConfig the
// absolute form of the working directory (an error only when that cannot be
// made).
quorvane::StatusOr<std::string> projectRoot(const Cli& cli);

// Reads, decodes and checks one project file. Errors: "<path>: <read or
// parse error>" (a JSON one says where, unless errors is kAsRead), "<path>:
// unknown key \"<key>\"" (after the path of the member that holds it, as in
// "rules: unknown key ..."), "<path>: <member>: expected <kind>, got <kind>"
// in the words of host/records/kinds.h, "<path>: <member>: <number> is out of
// range", "<path>: quor must be 1 (the version of this file's format), not
// <n>", "<path>: unknown channel %q (client or server)", "<path>: unknown
// language %q (go, java, other, python, ts)".
// A project file found upward is read only when it is a regular file
// ("<path>: <path>: not a regular file" otherwise); a named one (--config,
// QUOR_CONFIG) may be a pipe.
quorvane::StatusOr<Config> readConfig(const std::string& path,
                                      host::fsutil::Origin origin = host::fsutil::Origin::kNamed,
                                      host::JsonErrors errors = host::JsonErrors::kPlaced);

// The strict decode and the checks on a document already read; path is the
// name used in messages. Path and Root are left empty.
quorvane::StatusOr<Config> decodeConfig(const quorvane::Value& document, const std::string& path);

}  // namespace quor::cli
