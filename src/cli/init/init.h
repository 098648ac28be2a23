// `init`: turns a directory into a project. It writes quor.yaml, a first
// ruleset with golden tests and the schema it references, a guide to
// loading the compiled rules in the chosen languages, the ignore file of
// .quor and, inside a git repository, a CI workflow; it adds ".quor/" to
// the project's .gitignore; on request it runs `analyze --derive`, `agent
// install` and `mcp install` for the new project through their runners.
//
// Every file is written below the project root through the confined writer
// (a path that leaves the root, also through a symbolic link, is refused);
// an existing file that differs is kept unless --force.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/base/status.h"

namespace quor::cli {

class Cli;

int initCommand(Cli& cli, const std::vector<std::string>& words);

// One target language of the loading guide. In `load`, "{{out}}" stands for
// the output directory and "{{id}}" for the example ruleset's id.
struct Language {
  std::string title;
  std::string install;
  std::string load;
};

// The five languages by key (go, java, other, python, ts); the keys are also
// what `languages` of the project file accepts.
const std::map<std::string, Language>& languages();
// The keys in byte order.
std::vector<std::string> languageKeys();

// Whether dir or one of its parents holds an entry named ".git".
bool insideGit(const std::string& dir);

// Adds line to a text file unless a line of it, trimmed of white space,
// already equals line or line without its trailing "/". A missing file is
// created; the file's line end (CR LF when it holds one anywhere, else LF)
// is used, and a missing final line end is added first. The file is
// replaced atomically and keeps its permission bits. Returns whether it
// changed.
quorvane::StatusOr<bool> ensureLine(const std::string& file, std::string_view line);

// A text as a YAML scalar: plain when it is a simple word sequence
// (^[A-Za-z][A-Za-z0-9 ._-]*$ without a trailing blank) that no YAML schema
// reads as null or a boolean; else double-quoted with "\" and '"' escaped
// and every character that YAML cannot carry literally in a double-quoted
// scalar escaped (controls as \xNN, invalid UTF-8 bytes as \uFFFD, the
// Unicode line and paragraph separators and the byte order mark as \uNNNN).
std::string yamlScalar(std::string_view text);

// The 19 lines of quor.yaml; languages in the order chosen.
std::string configTemplate(std::string_view name, std::string_view prefix, const std::vector<std::string>& languages);

// rules/LOADING.md for the example id and the chosen languages (all, in key
// order, when none were chosen).
std::string loadingGuide(std::string_view exampleID, const std::vector<std::string>& languages);

// The example ruleset with its placeholders filled in: the id, the
// organisation (the first segment of the prefix) and the owner (the slug of
// the project name).
std::string exampleRuleset(std::string_view id, std::string_view org, std::string_view owner);

// rules/order.schema.json.
std::string exampleSchema();

// .github/workflows/rules.yml: runs the CLI package pinned to this
// program's version.
std::string ciWorkflow();

// .quor/.gitignore.
std::string quorIgnore();

// Whether a ruleset id prefix is dot-separated lower-case segments
// (^[a-z][a-z0-9-]*(\.[a-z][a-z0-9-]*)*$).
bool validPrefix(std::string_view prefix);

// The prefix derived from a project name: its slug split at "-", each part
// that begins with a digit prefixed with "p", joined with ".".
std::string derivePrefix(std::string_view name);

}  // namespace quor::cli
