// The code-base inventory: API schema files (OpenAPI 3, Swagger 2 and JSON
// Schema documents) with the names of the schemas they define, and code
// lines where validation or business decisions are made, recognised by a
// table of patterns for common validation libraries, rule engines and
// hand-written checks.
//
// Scan walks a file or directory tree and never fails: what it cannot read
// (a missing root, unreadable directories and files, files holding a zero
// byte, over-long lines) it leaves out silently; schema and code files above
// 2 MiB are left out too, and counted, so that the report can say so (large
// API documents are the common case). It never follows symbolic links and
// reads regular files only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/fsutil/root.h"
#include "quorvane/json/value.h"

namespace quor::analyze {

// The note every report carries.
inline constexpr std::string_view kNote =
    "Schemas can be turned into baseline rulesets with 'quor derive' (deterministic). Hits are "
    "candidates: read the code around each one to learn what it decides, then write the rule. "
    "Pattern matching finds where decisions are made, not what they mean.";

// Limits of one scan. A file or hit limit below 1 takes its default.
inline constexpr int64_t kDefaultFileLimit = 20000;
inline constexpr int64_t kDefaultHitLimit = 5000;
inline constexpr uint64_t kMaxFileSize = uint64_t{2} << 20;  // larger files are not read
inline constexpr size_t kMaxLine = size_t{1} << 20;          // a longer line ends a file's reading
inline constexpr size_t kSnippetBytes = 200;

// One schema file: its path relative to the scan base ("/"-separated), its
// kind ("openapi", Swagger 2 included, or "json-schema") and the names of
// the schemas it defines (nullopt is written as null).
struct Schema {
  std::string path;
  std::string kind;
  std::optional<std::vector<std::string>> names;

  // {"path", "kind", "names"}.
  quorvane::Object jsonValue() const;
};

// One matched code line.
struct Hit {
  std::string file;      // relative path, as for Schema
  int64_t line = 0;      // 1-based
  std::string language;  // the language key of the file's extension
  std::string library;   // the pattern row's name
  std::string kind;      // "schema", "constraint", "check" or "rule-definition"
  std::string snippet;   // the trimmed line, cut to 200 bytes followed by "..."

  // {"file", "line", "language", "library", "kind", "snippet"}.
  quorvane::Object jsonValue() const;
};

struct Report {
  std::string root;                          // the path given to Scan, unchanged
  int64_t files = 0;                         // regular files selected by the globs, read or not
  int64_t tooLarge = 0;                      // schema or code files among them above kMaxFileSize, not read
  std::vector<Schema> schemas;               // sorted by path
  std::vector<Hit> hits;                     // sorted by file, then line
  std::map<std::string, int64_t> byLibrary;  // hits per library name
  bool truncated = false;                    // a file or hit limit was reached
  std::string note{kNote};

  // The record: root, filesScanned, filesTooLarge (left out when 0),
  // schemas, hits, byLibrary (keys in byte order), truncated (left out when
  // false), note. The lists and the map are always written, empty when
  // there is nothing.
  quorvane::Object jsonValue() const;

  // The scan of one regular file found at path, recorded under rel (its
  // "/"-form path relative to the scan base): a schema file is added to
  // schemas, matching code lines to hits while fewer than hitLimit hits are
  // held (reaching it sets truncated and ends this file). Files that are
  // neither schema candidates nor code, or cannot be read, add nothing; a
  // candidate above kMaxFileSize adds one to tooLarge. With a root, the
  // file is opened beneath it (host/fsutil/root.h): a path, or a link on
  // its way, that leads out of the root adds nothing.
  void scanFile(const std::string& path, const std::string& rel, int64_t hitLimit,
                const host::fsutil::Root* beneath = nullptr);
};

// Scans root (a file or a directory). include and exclude are globs over the
// "/"-separated relative paths (see Glob): a path is taken when no exclude
// glob matches it and the include list is empty or one include glob matches
// it. Limits below 1 take the defaults. With beneath (the agent server's
// project root), every file is opened beneath that root and read through
// the descriptor opened, never by name (scanFile).
Report Scan(const std::string& root, const std::vector<std::string>& include, const std::vector<std::string>& exclude,
            int64_t fileLimit, int64_t hitLimit, const host::fsutil::Root* beneath = nullptr);

// The "Rule inventory" Markdown document of a report. What it shows of the
// scanned tree has its C0, DEL and C1 control characters (and any invalid
// UTF-8 byte) written as \xNN, so every table row stays one line, and every
// "|" in a table cell written "\|", so that it stays one cell.
std::string Markdown(const Report& report);

}  // namespace quor::analyze
