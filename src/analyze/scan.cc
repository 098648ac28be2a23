// The tree is walked with the shared directory walk (host/fsutil/walk.h):
// entries in byte order of their names, depth first, nothing followed
// through a symbolic link. A file is read with the shared reader as a file
// found by the program: opened without following a link in its last element
// and without waiting (O_NONBLOCK), and read only when the opened descriptor
// is a regular file of at most 2 MiB; so an entry swapped for a link, a FIFO
// or a device after it was listed is never read, nor waited on. Beneath a
// root (the agent server), a file is opened beneath its descriptor, so a
// directory on the way swapped for a link after it was listed cannot take a
// read out of the root either. Whatever fails is left out without a word.
#include <fcntl.h>
#include <sys/stat.h>

#include <re2/re2.h>

#include <algorithm>
#include <optional>

#include "analyze/analyze.h"
#include "analyze/schemas.h"
#include "analyze/tables.h"
#include "host/fsutil/files.h"
#include "host/fsutil/glob.h"
#include "host/fsutil/walk.h"
#include "quorvane/base/text.h"
#include "quorvane/base/utf8.h"

namespace quor::analyze {

namespace {

using host::fsutil::EntryKind;
using host::fsutil::WalkAction;
using host::fsutil::WalkEntry;

// Whether a file's status says it is a regular file above kMaxFileSize.
bool aboveCap(const struct stat& st) { return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxFileSize; }

// The whole content of a regular file of at most kMaxFileSize bytes that
// holds no zero byte; nullopt otherwise or on any failure.
std::optional<std::string> smallText(quorvane::StatusOr<std::string> data) {
  if (!data.ok() || data->find('\0') != std::string::npos) return std::nullopt;
  return std::move(*data);
}

constexpr host::fsutil::ReadOptions kSmallFile = {.limit = kMaxFileSize, .noFollow = true};

// The file at path by name; *large set when it is above the cap (looked
// up first only to count what the cap leaves out: the read enforces the
// cap whatever the file does meanwhile).
std::optional<std::string> readSmallFile(const std::string& path, bool* large) {
  if (struct stat st; ::lstat(path.c_str(), &st) == 0 && aboveCap(st)) {
    *large = true;
    return std::nullopt;
  }
  return smallText(host::fsutil::readFile(path, kSmallFile));
}

// The same beneath a root: the file is opened there (no link as its last
// element, no wait), its size taken from what was opened, and what was
// opened is what is read.
std::optional<std::string> readSmallFileBeneath(const host::fsutil::Root& root, const std::string& path, bool* large) {
  std::optional<std::string> rel = root.relative(path);
  if (!rel) return std::nullopt;
  host::fsutil::Fd fd(root.open(*rel, {.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW}));
  if (!fd.ok()) return std::nullopt;
  if (struct stat st; ::fstat(fd.get(), &st) == 0 && aboveCap(st)) {
    *large = true;
    return std::nullopt;
  }
  return smallText(host::fsutil::readOpened(fd.release(), path, kSmallFile));
}

bool anyGlob(const std::vector<std::string>& globs, std::string_view rel) {
  return std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return host::globMatch(g, rel); });
}

// Exclusion wins; an empty include list takes everything else.
bool selected(std::string_view rel, const std::vector<std::string>& include, const std::vector<std::string>& exclude) {
  if (anyGlob(exclude, rel)) return false;
  return include.empty() || anyGlob(include, rel);
}

bool matches(const std::shared_ptr<const re2::RE2>& re, std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
}

// The trimmed line as a snippet: at most kSnippetBytes bytes (backing off to
// a character boundary) and "..." when cut, every invalid byte as U+FFFD.
std::string snippetOf(std::string_view trimmed) {
  std::string out;
  if (trimmed.size() > kSnippetBytes) {
    out = quorvane::utf8::sanitize(quorvane::utf8::cutBytes(trimmed, kSnippetBytes));
    out += "...";
  } else {
    out = quorvane::utf8::sanitize(trimmed);
  }
  return out;
}

}  // namespace

void Report::scanFile(const std::string& path, const std::string& rel, int64_t hitLimit,
                      const host::fsutil::Root* beneath) {
  if (hitLimit < 1) hitLimit = kDefaultHitLimit;
  size_t cut = rel.find_last_of("/\\");
  std::string base =
      quorvane::asciiLower(cut == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(cut + 1));
  size_t dot = base.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : base.substr(dot);
  bool schemaCandidate = ext == ".yaml" || ext == ".yml" || ext == ".json";
  std::string_view language = languageOf(ext);
  if (!schemaCandidate && language.empty()) return;

  bool large = false;
  std::optional<std::string> content =
      beneath ? readSmallFileBeneath(*beneath, path, &large) : readSmallFile(path, &large);
  if (large) ++tooLarge;
  if (!content) return;
  std::string_view text = *content;

  if (schemaCandidate) {
    if (base.find(".ruleset.") != std::string::npos || base == "package.json" || base == "package-lock.json" ||
        base == "tsconfig.json")
      return;
    const SchemaPatterns& p = schemaPatterns();
    if (matches(p.openapi3, text) || matches(p.swagger2, text)) {
      schemas.push_back({rel, "openapi", openapiSchemas(text)});
    } else if (matches(p.jsonSchema, text) || base.ends_with(".schema.json")) {
      schemas.push_back({rel, "json-schema", jsonSchemaDefs(text)});
    }
    return;
  }

  bool hashComments = language != "rs" && language != "cs";
  int64_t number = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // The line buffer holds at most kMaxLine bytes: a line of that many
    // bytes or more, with its line feed or without one, does not fit.
    if (line.size() >= kMaxLine) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    std::string_view trimmed = quorvane::trimSpace(line);
    if (trimmed.empty() || trimmed.starts_with("//") || trimmed.starts_with("*") ||
        (hashComments && trimmed.starts_with("#")))
      continue;
    const Library* lib = libraryFor(line, language);
    if (lib == nullptr) continue;
    if (static_cast<int64_t>(hits.size()) >= hitLimit) {
      truncated = true;
      return;
    }
    hits.push_back(
        {rel, number, std::string(language), std::string(lib->name), std::string(lib->kind), snippetOf(trimmed)});
    ++byLibrary[std::string(lib->name)];
  }
}

Report Scan(const std::string& root, const std::vector<std::string>& include, const std::vector<std::string>& exclude,
            int64_t fileLimit, int64_t hitLimit, const host::fsutil::Root* beneath) {
  if (fileLimit < 1) fileLimit = kDefaultFileLimit;
  if (hitLimit < 1) hitLimit = kDefaultHitLimit;
  Report report;
  report.root = root;

  struct stat st;
  // The root is looked up through links, but the walk starts from the entry
  // itself: a root that is a link is neither read nor entered.
  if (root.empty() || ::stat(root.c_str(), &st) != 0) return report;

  // Returns false once the file limit ends the walk.
  auto visitFile = [&](const std::string& path, const std::string& rel) {
    if (!selected(rel, include, exclude)) return true;
    if (report.files >= fileLimit) {
      report.truncated = true;
      return false;
    }
    ++report.files;
    report.scanFile(path, rel, hitLimit, beneath);
    return true;
  };

  host::fsutil::walkDir(root, [&](const WalkEntry& e) {
    if (e.rel == ".") {
      // A root that is a file: the scan base is its directory, so its
      // relative path is its name.
      if (e.kind == EntryKind::Regular) visitFile(root, quorvane::backslashToSlash(e.name));
      return WalkAction::Continue;
    }
    if (e.kind == EntryKind::Directory) {
      bool skip = isSkippedDir(e.name) || (e.name.starts_with('.') && e.name != ".github");
      return skip ? WalkAction::SkipDir : WalkAction::Continue;
    }
    if (e.kind != EntryKind::Regular) return WalkAction::Continue;
    return visitFile(e.path, quorvane::backslashToSlash(e.rel)) ? WalkAction::Continue : WalkAction::Stop;
  });

  std::stable_sort(report.hits.begin(), report.hits.end(),
                   [](const Hit& a, const Hit& b) { return a.file != b.file ? a.file < b.file : a.line < b.line; });
  std::stable_sort(report.schemas.begin(), report.schemas.end(),
                   [](const Schema& a, const Schema& b) { return a.path < b.path; });
  return report;
}

}  // namespace quor::analyze
