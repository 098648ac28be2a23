// The walk keeps an explicit stack of directories, so a deep tree costs heap,
// not call stack. Each directory is listed whole, sorted by name bytes and
// closed before the walk goes into it, so at most one is open at a time.
// Nothing is followed through a symbolic link: directories are opened with
// O_NOFOLLOW and files with O_NOFOLLOW as well, and a file is read only when
// the opened descriptor is a regular file of at most 2 MiB; so an entry
// swapped for a link, a FIFO or a device after it was listed is never read
// (nor waited on: O_NONBLOCK). Whatever fails is left out without a word.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <optional>

#include "analyze/analyze.h"
#include "analyze/schemas.h"
#include "analyze/tables.h"
#include "host/fsutil/glob.h"
#include "quorvane/base/text.h"
#include "quorvane/base/utf8.h"

namespace quor::analyze {

namespace {

enum class Kind { Directory, Regular, Other };

struct Entry {
  std::string name;
  Kind kind;
};

Kind kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::Directory;
  if (S_ISREG(mode)) return Kind::Regular;
  return Kind::Other;  // links, devices, pipes, sockets
}

int openRetry(const std::string& path, int flags) {
  int fd;
  do fd = ::open(path.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The entries of a directory sorted by name bytes; empty when it cannot be
// opened. An error part-way keeps what was read.
std::vector<Entry> listDir(const std::string& path) {
  std::vector<Entry> out;
  int fd = openRetry(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return out;
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    Kind kind;
    switch (e->d_type) {
      case DT_DIR: kind = Kind::Directory; break;
      case DT_REG: kind = Kind::Regular; break;
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = kindOf(st.st_mode);
        break;
      }
      default: kind = Kind::Other;
    }
    out.push_back({std::string(name), kind});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// The whole content of a regular file of at most kMaxFileSize bytes that
// holds no zero byte; nullopt otherwise or on any failure.
std::optional<std::string> readSmallFile(const std::string& path) {
  int fd = openRetry(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxFileSize) {
    std::string data;
    data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    bool ok = true;
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      // A file that grew past the limit while being read is left out too.
      if (data.size() + static_cast<size_t>(n) > kMaxFileSize) {
        ok = false;
        break;
      }
      data.append(buf, static_cast<size_t>(n));
    }
    if (ok && data.find('\0') == std::string::npos) out = std::move(data);
  }
  ::close(fd);
  return out;
}

std::string slashed(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool anyGlob(const std::vector<std::string>& globs, std::string_view rel) {
  return std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return host::globMatch(g, rel); });
}

// Exclusion wins; an empty include list takes everything else.
bool selected(std::string_view rel, const std::vector<std::string>& include,
              const std::vector<std::string>& exclude) {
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

void Report::scanFile(const std::string& path, const std::string& rel, int64_t hitLimit) {
  if (hitLimit < 1) hitLimit = kDefaultHitLimit;
  size_t cut = rel.find_last_of("/\\");
  std::string base = quorvane::asciiLower(cut == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(cut + 1));
  size_t dot = base.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : base.substr(dot);
  bool schemaCandidate = ext == ".yaml" || ext == ".yml" || ext == ".json";
  std::string_view language = languageOf(ext);
  if (!schemaCandidate && language.empty()) return;

  std::optional<std::string> content = readSmallFile(path);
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
    hits.push_back({rel, number, std::string(language), std::string(lib->name), std::string(lib->kind),
                    snippetOf(trimmed)});
    ++byLibrary[std::string(lib->name)];
  }
}

Report Scan(const std::string& root, const std::vector<std::string>& include,
            const std::vector<std::string>& exclude, int64_t fileLimit, int64_t hitLimit) {
  if (fileLimit < 1) fileLimit = kDefaultFileLimit;
  if (hitLimit < 1) hitLimit = kDefaultHitLimit;
  Report report;
  report.root = root;

  struct stat st;
  // The root is looked up through links, but the walk starts from the entry
  // itself: a root that is a link is neither read nor entered.
  if (root.empty() || ::stat(root.c_str(), &st) != 0 || ::lstat(root.c_str(), &st) != 0) return report;
  Kind rootKind = kindOf(st.st_mode);

  // Returns false once the file limit ends the walk.
  auto visitFile = [&](const std::string& path, const std::string& rel) {
    if (!selected(rel, include, exclude)) return true;
    if (report.files >= fileLimit) {
      report.truncated = true;
      return false;
    }
    ++report.files;
    report.scanFile(path, rel, hitLimit);
    return true;
  };

  if (rootKind == Kind::Regular) {
    // The scan base is the file's directory: its relative path is its name.
    std::string_view name = root;
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    size_t cut = name.rfind('/');
    visitFile(root, slashed(std::string(cut == std::string_view::npos ? name : name.substr(cut + 1))));
  } else if (rootKind == Kind::Directory) {
    struct Frame {
      std::string path, rel;
      std::vector<Entry> entries;
      size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({root, "", listDir(root)});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.entries.size()) {
        stack.pop_back();
        continue;
      }
      Entry e = std::move(top.entries[top.next++]);
      std::string path = top.path.ends_with('/') ? top.path + e.name : top.path + "/" + e.name;
      std::string rel = slashed(top.rel.empty() ? e.name : top.rel + "/" + e.name);
      if (e.kind == Kind::Directory) {
        if (isSkippedDir(e.name) || (e.name.starts_with('.') && e.name != ".github")) continue;
        std::vector<Entry> entries = listDir(path);
        if (!entries.empty()) stack.push_back({std::move(path), std::move(rel), std::move(entries)});
      } else if (e.kind == Kind::Regular) {
        if (!visitFile(path, rel)) break;
      }
    }
  }

  std::stable_sort(report.hits.begin(), report.hits.end(), [](const Hit& a, const Hit& b) {
    return a.file != b.file ? a.file < b.file : a.line < b.line;
  });
  std::stable_sort(report.schemas.begin(), report.schemas.end(),
                   [](const Schema& a, const Schema& b) { return a.path < b.path; });
  return report;
}

}  // namespace quor::analyze
