// The check pipeline: ruleset files into loaded rulesets (loadFile) and into
// check reports (checkFile, checkDocument), with the registry of sibling
// rulesets that Load looks parents up in, the loader of files that a
// ruleset names, the number portability check, the OpenAPI bindings check
// and the two report forms of `check` and `test`.
//
// A Pipeline lives for one run (one command, or one agent tool call). It
// reads every document once: parsed documents, registries and named files
// are kept by path for the run, so checking a directory of N rulesets parses
// each file once instead of N times for the registries. It warns about each
// file it leaves out or cannot read once: a registry entry left out, an
// unreadable named file and a file a walk already left out (alreadyWarned)
// get one warning for the run, however many of its rulesets consult them.
//
// The files checked or loaded are the ones the user named (or a directory
// walk kept: regular files); they may be pipes. The candidates of a
// registry are found by the pipeline itself and are read only when they are
// regular files; anything else gets the registry warning. Every read stops
// at the read limit (16 MiB) and no open waits for a FIFO's writer.
//
// Files that rulesets name (the file part of an entity's `$ref`, the
// OpenAPI documents of bindings) are never fetched from the network, are
// read only when they are regular files of at most 16 MiB, and only below
// the context's confinement root when it has one (readable).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/yaml/document.h"
#include "quorvane/base/status.h"
#include "quorvane/expression/host.h"
#include "quorvane/json/value.h"
#include "quorvane/ruleset/loading.h"
#include "quorvane/ruleset/ruleset.h"

namespace quor::cli {

class Cli;
class DocumentCache;

inline constexpr std::string_view kNumberNotPortable = "NUMBER_NOT_PORTABLE";
inline constexpr std::string_view kLoadFailed = "LOAD_FAILED";
inline constexpr std::string_view kBindingMismatch = "BINDING_MISMATCH";

// One failed golden test.
struct TestFailure {
  std::string name;
  std::vector<std::string> reasons;  // never empty
};

// The check report of one ruleset file.
struct FileReport {
  std::string path;       // as given to the pipeline
  std::string readError;  // why the file could not be read or parsed
  std::string id, version, checksum;
  int64_t rules = 0;        // rules of the server manifest
  int64_t clientRules = 0;  // rules of the client manifest
  int64_t params = 0;       // members of the server manifest's params
  // The reader's notes, the numbers', the load's and the bindings' problems:
  // as many as a list of problems holds (ProblemList), then the closing
  // problem when there were more.
  std::vector<quorvane::Problem> problems;
  std::vector<std::string> missing;  // custom operators this program lacks, sorted
  int64_t tests = 0;                 // golden tests run
  std::vector<TestFailure> failures;
  // Failed tests that failures leaves out: those after the test in which the
  // document's budget ran out. They fail with the budget's error, which that
  // test's failure states once, with their number.
  int64_t overBudget = 0;
  // Failed tests that failures leaves out: those after the caps of a list of
  // problems (the first failed tests are listed, as many as one holds). The
  // last listed failure states their number.
  int64_t unlisted = 0;
  std::string testError;  // why the golden tests could not run

  // Problems plus failed tests, plus one for a read or test error.
  int64_t bad() const;
  // The JSON record: path, readError, id, version, checksum, rules,
  // clientRules, params, problems, missingOperators, tests, failures,
  // testError; the texts and missingOperators left out when empty, the two
  // lists of problems and failures always written.
  quorvane::Object jsonValue() const;
};

// {"code", "message", "rule"}: the rule left out when empty.
quorvane::Object problemJSON(const quorvane::Problem& p);

// Candidate parent documents by ruleset id.
using Registry = std::map<std::string, quorvane::Value, std::less<>>;

// NUMBER_NOT_PORTABLE for every number whose significant digits a double
// cannot carry: integers by their exact digits, other numbers by the
// shortest text of their nearest double. Paths are "/" + key or index per
// level, keys unescaped; the top call passes "". As many as a list of
// problems holds, then the closing problem when there were more.
std::vector<quorvane::Problem> numberProblems(const quorvane::Value& v, const std::string& path);

// Whether a file may be read under the context's confinement root: always
// without one; else only when its absolute path, links resolved as far as
// they exist, lies below the root (a path that does not exist is taken as
// written).
bool readable(const Cli& cli, const std::string& path);

// The bytes of a file read as fsutil::readFile reads it, under the
// context's confinement root: without one, by its path; with one, only a
// regular file (whatever the origin), opened beneath a descriptor of the
// root without following a link that leaves it, so that what is read is
// what lies below the root when it is opened, also when a name is swapped
// for a link after any check. Outside the root: "<path>: resolves outside
// the project" (options.openErrno then holds EXDEV).
quorvane::StatusOr<std::string> readConfined(const Cli& cli, const std::string& path,
                                             host::fsutil::ReadOptions options);

// The agent server's cache of parsed files and what it builds from them
// (Cli::documents, see document_cache.h): null without a confinement root.
DocumentCache* keptDocuments(const Cli& cli);

// readConfined, then parseDocument of the bytes: the document of a file,
// or the read or parse error (a JSON one as cli.jsonErrors() says). Under a confinement root with the agent
// server's cache of parsed files (Cli::documents), a file unchanged since
// an earlier call is not read again (see document_cache.h).
quorvane::StatusOr<host::ParsedDocument> readConfinedDocument(const Cli& cli, const std::string& path,
                                                              host::fsutil::ReadOptions options);

class Pipeline {
 public:
  explicit Pipeline(const Cli& cli);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // readable on the run's context.
  bool readable(const std::string& path) const;

  // The rulesets of a directory by id (the files "*.ruleset.*" directly in
  // it, in byte order; a later id wins). Unreadable candidates are left out
  // with a warning, the first time the run meets them.
  const Registry& directoryRegistry(const std::string& dir);

  // Files the run's caller already warned about as left out (the walk's of
  // findRulesets): no later warning of the run names them again.
  void alreadyWarned(const std::vector<std::string>& paths);

  // The loader Load receives: a name a ruleset gives, relative to dir, to
  // its document; null when it is not readable here, does not exist or
  // cannot be read (the last with a warning).
  quorvane::SchemaLoader fileLoader(const std::string& dir);

  // One compiled ruleset from a file. Errors: "<path>: <read error>"; a
  // LoadError with the file's portability problems; Load's errors.
  quorvane::StatusOr<quorvane::RuleSet> loadFile(const std::string& path);

  FileReport checkFile(const std::string& path);
  // The report of a document already read: the given problems first, then
  // the number problems, the load problems and the binding problems; counts
  // and golden tests when it loads. The document is the caller's own: once
  // its number problems are found, its numbers are made canonical where
  // they lie (quorvane::normalizeRead), so that loading it shares its values
  // instead of normalizing a copy.
  FileReport checkDocument(const std::string& path, quorvane::Value& document,
                           const std::vector<quorvane::Problem>& problems, const Registry& registry,
                           const std::string& dir);

  // BINDING_MISMATCH problems of the document's bindings.openapi against
  // the OpenAPI documents they name (relative to dir), capped as
  // numberProblems is.
  std::vector<quorvane::Problem> bindingProblems(const quorvane::Value& document, const std::string& dir);

  // `check` and `test`: every file checked, then the reports (text, or with
  // json one object {files, ok}); 1 when any report is bad, else 0; 1 also
  // when standard output cannot be written.
  int check(const std::vector<std::string>& files, bool test, bool json);

  // The text form of one report on standard output.
  quorvane::Status printReport(const FileReport& report) const;

  // The document of a file the user named (or a directory walk found and
  // kept: a regular file), read once per path for the run; it may be a
  // pipe. Read errors as readDocument gives them. Under a confinement root
  // only a regular file below it is read (readConfined); anything else is
  // an error: "<path>: resolves outside the project", or the refusal of the
  // bounded reader.
  const quorvane::StatusOr<host::ParsedDocument>& document(const std::string& path);

 private:
  // A warning about one file, and the file.
  struct FileWarning {
    std::string path, text;
  };
  struct DirState {
    std::vector<FileWarning> warnings;  // of its candidates left out, given at every use (warnAbout)
    // The registry of values: the agent server's, kept between calls, or
    // one that directoryRegistry was asked for. Else (the command line)
    // only the file of each id is known here, and a parent's document is
    // made from that file's bytes when a chain reaches it.
    std::shared_ptr<const Registry> registry;
    std::map<std::string, std::string, std::less<>> files;  // id -> candidate path
    quorvane::SchemaLoader schemas;                         // fileLoader(dir)
  };
  DirState& dirState(const std::string& dir);
  // The warning on standard error unless the run warned about the file
  // before (by its cleaned path).
  void warnAbout(const std::string& path, const std::string& text);
  void warnAbout(const DirState& st);
  // What Load of document needs: the parents of its chain in the registry
  // of st, and its loader.
  quorvane::Loading loadingFor(const DirState& st, const quorvane::Value& document);
  // A named file's document (regular file, size limit, readConfined), once
  // per path. refused: the file exists but is not a regular file or is too
  // large; absent: it does not exist, or leads out of the confinement root.
  struct Named {
    quorvane::StatusOr<quorvane::Value> doc;
    bool refused = false;
    bool absent = false;
  };
  const Named& namedFile(const std::string& path);
  // own: the document itself when it may be normalized in place
  // (checkDocument's), else null.
  FileReport checkWith(const std::string& path, const quorvane::Value& document,
                       const std::vector<quorvane::Problem>& problems, const quorvane::Loading& loading,
                       const std::string& dir, quorvane::Value* own = nullptr);

  // A registry candidate: read only when it is a regular file.
  const quorvane::StatusOr<host::ParsedDocument>& sibling(const std::string& path);
  // A registry candidate on the command line: read once, its bytes kept
  // for the run and parsed again whenever its document is needed. A
  // directory's rulesets as value trees take about five times their bytes,
  // so a check of one file would hold a whole project's trees for the few
  // parents its chain reaches.
  quorvane::StatusOr<host::ParsedDocument> siblingDocument(const std::string& path);
  // The document of a registry candidate as dirState reads it: the tree the
  // agent server keeps (sibling), or one made from the kept bytes on the
  // command line (siblingDocument).
  quorvane::StatusOr<host::ParsedDocument> candidate(const std::string& path);
  // The document of a candidate that read and parsed: the one the run
  // holds for it, or one made from its kept bytes (once).
  std::optional<quorvane::Value> parentDocument(const std::string& path);
  const quorvane::StatusOr<host::ParsedDocument>& read(const std::string& path, host::fsutil::Origin origin);

  // What the run read of one path, and what it made of it: each slot is
  // filled at most once.
  struct Read {
    quorvane::StatusOr<host::ParsedDocument> doc;
    bool stream = false;  // the path is a pipe or a device
  };
  struct FileRecord {
    // Its document, by the origin it was read with. A read of a regular
    // file serves both origins; one of a pipe or device only its own (a
    // named one is read, a found one refused, and a pipe gives its bytes
    // only once).
    std::optional<Read> found, named;
    // Command line, a registry candidate: its bytes, and the parent
    // document made from them when a chain reaches it.
    std::optional<quorvane::StatusOr<std::string>> bytes;
    bool bytesFromStream = false;
    std::optional<quorvane::Value> parent;
    // As a file a ruleset names (namedFile), and its document as normalize
    // gives it.
    std::optional<Named> referenced;
    std::optional<quorvane::StatusOr<quorvane::Value>> normalized;

    std::optional<Read>& of(host::fsutil::Origin origin) {
      return origin == host::fsutil::Origin::kNamed ? named : found;
    }
  };

  const Cli& cli_;
  quorvane::Operators conformance_;
  std::map<std::string, FileRecord, std::less<>> files_;
  std::map<std::string, DirState, std::less<>> dirs_;
  std::set<std::string, std::less<>> warned_;  // the files warned about, cleaned paths
};

// One-off forms for callers outside a run (a fresh Pipeline each).
quorvane::StatusOr<quorvane::RuleSet> loadFile(const Cli& cli, const std::string& path);
FileReport checkFile(const Cli& cli, const std::string& path);

}  // namespace quor::cli
