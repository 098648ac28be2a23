// The check pipeline. Problems are data: a file that cannot be read, a
// document that does not load and golden tests that cannot run all end up in
// the report; only a failing write of the report itself is an error.
#include "cli/core/check.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

#include "cli/app/context.h"
#include "cli/core/document_cache.h"
#include "cli/core/words.h"
#include "host/fsutil/atomic.h"
#include "host/fsutil/files.h"
#include "host/fsutil/glob.h"
#include "host/fsutil/path.h"
#include "host/fsutil/root.h"
#include "quorvane/base/text.h"
#include "quorvane/base/utf8.h"
#include "quorvane/golden/golden.h"
#include "quorvane/json/json.h"
#include "quorvane/json/number_form.h"
#include "quorvane/ruleset/manifest.h"
#include "quorvane/values/values.h"

namespace quor::cli {

using quorvane::List;
using quorvane::Loading;
using quorvane::Object;
using quorvane::Problem;
using quorvane::RuleSet;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

// ---- reports ----

int64_t FileReport::bad() const {
  int64_t n = static_cast<int64_t>(problems.size() + failures.size()) + overBudget + unlisted;
  if (!readError.empty()) ++n;
  if (!testError.empty()) ++n;
  return n;
}

Object problemJSON(const Problem& p) {
  Object o = Object::New();
  o.Set("code", Value::String(p.code));
  o.Set("message", Value::String(p.message));
  host::setOmitEmpty(o, "rule", Value::String(p.rule));
  return o;
}

Object FileReport::jsonValue() const {
  Object o = Object::New();
  o.Set("path", Value::String(path));
  host::setOmitEmpty(o, "readError", Value::String(readError));
  host::setOmitEmpty(o, "id", Value::String(id));
  host::setOmitEmpty(o, "version", Value::String(version));
  host::setOmitEmpty(o, "checksum", Value::String(checksum));
  o.Set("rules", quorvane::intNumber(rules));
  o.Set("clientRules", quorvane::intNumber(clientRules));
  o.Set("params", quorvane::intNumber(params));
  List ps = List::New();
  for (const Problem& p : problems) ps.push_back(problemJSON(p));
  o.Set("problems", ps);
  host::setOmitEmpty(o, "missingOperators", host::stringList(missing));
  o.Set("tests", quorvane::intNumber(tests));
  List fs = List::New();
  for (const TestFailure& f : failures) {
    Object fo = Object::New();
    fo.Set("name", Value::String(f.name));
    fo.Set("reasons", host::stringList(f.reasons));
    fs.push_back(fo);
  }
  o.Set("failures", fs);
  host::setOmitEmpty(o, "testError", Value::String(testError));
  return o;
}

// ---- numbers ----

namespace {

bool isInteger(std::string_view t) {
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The exact decimal form of an integer text: no leading zeros, "-" only
// before a value other than zero.
std::string canonicalInteger(std::string_view t) {
  bool negative = t[0] == '-';
  if (t[0] == '-' || t[0] == '+') t.remove_prefix(1);
  size_t i = 0;
  while (i + 1 < t.size() && t[i] == '0') ++i;
  t.remove_prefix(i);
  if (t == "0") return "0";
  return (negative ? "-" : "") + std::string(t);
}

void walkNumbers(const Value& v, std::string& path, quorvane::ProblemList& out) {
  switch (v.kind()) {
    case quorvane::Kind::List: {
      size_t i = 0;
      for (const Value& item : v.asList()) {
        size_t mark = path.size();
        path += '/';
        path += std::to_string(i++);
        walkNumbers(item, path, out);
        path.resize(mark);
      }
      return;
    }
    case quorvane::Kind::Object:
      for (const quorvane::Member& m : v.asObject()) {
        size_t mark = path.size();
        path += '/';
        path += m.key;
        walkNumbers(m.value, path, out);
        path.resize(mark);
      }
      return;
    case quorvane::Kind::Number: {
      std::string_view t = v.numberText();
      std::string text;
      if (isInteger(t)) {
        text = canonicalInteger(t);
      } else {
        std::string s(t);
        char* end = nullptr;
        double d = std::strtod(s.c_str(), &end);
        if (end == s.c_str() || *end != '\0' || !std::isfinite(d)) return;
        text = host::floatText(d);
      }
      if (quorvane::significantDigits(text) > quorvane::kDoubleDigits) {
        out.add(kNumberNotPortable,
                {path, ": ", text, " has more than 15 significant digits; runtimes read it as the nearest double"});
      }
      return;
    }
    default: return;
  }
}

// The entries of dir whose names match "*.ruleset.*" (directly in it), as
// dir joined with the name, in byte order; nothing when it cannot be listed.
std::vector<std::string> rulesetCandidates(const std::string& dir) {
  std::vector<std::string> found;
  const bool clean = host::filepath::Clean(dir) == dir;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return found;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!host::matchPattern("*.ruleset.*", name).matched) continue;
    // A clean dir and one element: joined as Join would, without cleaning
    // every name again.
    if (!clean) {
      found.push_back(host::filepath::Join(dir, name));
    } else if (dir == ".") {
      found.emplace_back(name);
    } else if (dir.back() == '/') {
      found.push_back(dir + std::string(name));
    } else {
      found.push_back(dir + "/" + std::string(name));
    }
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::vector<Problem> numberProblems(const Value& v, const std::string& path) {
  quorvane::ProblemList out;
  std::string p = path;
  walkNumbers(v, p, out);
  return out.take();
}

// ---- the pipeline ----

Pipeline::Pipeline(const Cli& cli) : cli_(cli), conformance_(quorvane::ConformanceOperators()) {}

bool readable(const Cli& cli, const std::string& path) {
  if (cli.confine.empty()) return true;
  auto root = host::fsutil::Root::Open(cli.confine);
  if (!root.ok()) return false;
  auto rel = root->relative(path);
  if (!rel) return false;
  host::fsutil::Fd fd(root->open(*rel, {.flags = O_PATH}));
  return fd.get() != -EXDEV;
}

StatusOr<std::string> readConfined(const Cli& cli, const std::string& path, host::fsutil::ReadOptions options) {
  if (cli.confine.empty()) return host::fsutil::readFile(path, options);
  options.origin = host::fsutil::Origin::kFound;
  auto root = host::fsutil::Root::Open(cli.confine);
  if (!root.ok()) {
    if (options.openErrno) *options.openErrno = EXDEV;
    return Status::Plain(path + ": resolves outside the project");
  }
  return host::fsutil::readBeneath(*root, path, options);
}

DocumentCache* keptDocuments(const Cli& cli) { return cli.confine.empty() ? nullptr : cli.documents.get(); }

StatusOr<host::ParsedDocument> readConfinedDocument(const Cli& cli, const std::string& path,
                                                    host::fsutil::ReadOptions options) {
  if (DocumentCache* cache = keptDocuments(cli)) return cache->read(cli.confine, path, options);
  auto bytes = readConfined(cli, path, options);
  if (!bytes.ok()) return bytes.status();
  return host::parseDocument(path, *bytes, cli.jsonErrors());
}

bool Pipeline::readable(const std::string& path) const { return cli::readable(cli_, path); }

// Under a confinement root (the agent server) the files to check and their
// registry siblings come from walks and from an agent, so they are held to
// the rule of the files rulesets name: below the root with links resolved
// (a discovered name may link anywhere), and only regular files (a pipe
// would stall the server). The command line reads what it is given.
const StatusOr<host::ParsedDocument>& Pipeline::read(const std::string& path, host::fsutil::Origin origin) {
  const bool confined = !cli_.confine.empty();
  if (confined) origin = host::fsutil::Origin::kFound;
  FileRecord& file = files_[path];
  std::optional<Read>& mine = file.of(origin);
  if (mine) return mine->doc;
  // What the other origin read serves as well unless it came from a pipe
  // or device.
  const std::optional<Read>& other =
      file.of(origin == host::fsutil::Origin::kNamed ? host::fsutil::Origin::kFound : host::fsutil::Origin::kNamed);
  if (other && !other->stream) return other->doc;
  // So do the bytes a registry candidate was read as: one read per file.
  if (origin == host::fsutil::Origin::kNamed && file.bytes && !file.bytesFromStream)
    return mine.emplace(Read{siblingDocument(path), false}).doc;
  bool stream = false;
  auto doc = readConfinedDocument(cli_, path, {.origin = origin, .stream = &stream});
  return mine.emplace(Read{std::move(doc), stream}).doc;
}

const StatusOr<host::ParsedDocument>& Pipeline::document(const std::string& path) {
  return read(path, host::fsutil::Origin::kNamed);
}

const StatusOr<host::ParsedDocument>& Pipeline::sibling(const std::string& path) {
  return read(path, host::fsutil::Origin::kFound);
}

StatusOr<host::ParsedDocument> Pipeline::siblingDocument(const std::string& path) {
  FileRecord& file = files_[path];
  if (file.named && !file.named->stream) return file.named->doc;
  if (!file.bytes) {
    bool stream = false;
    file.bytes = readConfined(cli_, path, {.origin = host::fsutil::Origin::kFound, .stream = &stream});
    file.bytesFromStream = stream;
  }
  if (!file.bytes->ok()) return file.bytes->status();
  return host::parseDocument(path, **file.bytes, cli_.jsonErrors());
}

StatusOr<host::ParsedDocument> Pipeline::candidate(const std::string& path) {
  if (keptDocuments(cli_)) return sibling(path);
  return siblingDocument(path);
}

std::optional<Value> Pipeline::parentDocument(const std::string& path) {
  if (std::optional<Value>& parent = files_[path].parent) return parent;
  auto doc = siblingDocument(path);
  if (!doc.ok()) return std::nullopt;
  return files_[path].parent = std::move(doc->value);
}

const Pipeline::Named& Pipeline::namedFile(const std::string& path) {
  std::optional<Named>& referenced = files_[path].referenced;
  if (referenced) return *referenced;
  Named n{Value()};
  int openErrno = 0;
  auto bytes = readConfined(cli_, path,
                            {.origin = host::fsutil::Origin::kFound,
                             .limit = host::fsutil::kNamedFileLimit,
                             .openErrno = &openErrno,
                             .directoryIsReadError = false});
  if (!bytes.ok()) {
    // Refused rather than failed: opened, but not a regular file or beyond
    // the limit. Missing, or out of the confinement root: absent.
    n.refused = openErrno == 0;
    n.absent = openErrno == ENOENT || openErrno == ENOTDIR || openErrno == ELOOP || openErrno == EXDEV;
    n.doc = bytes.status();
  } else if (auto parsed = host::parseDocument(path, *bytes, cli_.jsonErrors()); parsed.ok()) {
    n.doc = parsed->value;
  } else {
    n.doc = parsed.status();
  }
  return referenced.emplace(std::move(n));
}

// In the agent server the registry of a directory is kept between calls
// and used again while the directory lists the same entries and every
// candidate is the same file (see document_cache.h); a candidate that
// cannot be read (its warning) keeps nothing.
Pipeline::DirState& Pipeline::dirState(const std::string& dir) {
  auto it = dirs_.find(dir);
  if (it != dirs_.end()) return it->second;
  DirState st;
  DocumentCache* cache = keptDocuments(cli_);
  st.registry = DocumentCache::keptOrBuilt<Registry>(
      cache, "registry\n" + dir, cli_.confine, {.origin = host::fsutil::Origin::kFound},
      [&](DocumentCache::Inputs& inputs) {
        const std::vector<std::string> candidates = rulesetCandidates(dir);
        inputs.listed(dir);
        // The agent server keeps the values; the command line keeps each
        // id's file and lets every tree go once its id is known.
        auto registry = cache ? std::make_shared<Registry>() : nullptr;
        for (const std::string& file : candidates) {
          const StatusOr<host::ParsedDocument> doc = candidate(file);
          inputs.used(file);
          if (!doc.ok()) {
            st.warnings.push_back(
                {file, file + " is not readable and is left out of the registry: " + doc.status().text()});
            inputs.unkept();
            continue;
          }
          const Value& v = doc->value;
          Object o = v.asObject();
          const Value* id = o.obj("metadata").find("id");
          if (!v.isObject() || id == nullptr || !id->isString() || o.str("kind") != "RuleSet") continue;
          if (registry) (*registry)[std::string(id->asString())] = v;
          else st.files[std::string(id->asString())] = file;
        }
        return registry;
      });
  st.schemas = fileLoader(dir);
  return dirs_.emplace(dir, std::move(st)).first->second;
}

// Load looks a parent up only by the text of the first `extends` entry of
// the document or of a parent it found (normalizing a document keeps its
// texts), so the parents along that chain are all of the registry it can
// see: the same answer as with the whole registry, without copying it.
Loading Pipeline::loadingFor(const DirState& st, const Value& document) {
  Loading loading;
  loading.schemas = st.schemas;
  loading.schemasNormalized = true;
  Value current = document;
  for (;;) {
    List extends = quorvane::asObj(current).list("extends");
    if (extends.empty()) break;
    const Object entry = extends[0].asObject();
    std::string parent(entry.str("ruleset"));
    std::optional<Value> found;
    if (st.registry) {
      if (auto it = st.registry->find(parent); it != st.registry->end()) found = it->second;
    } else if (auto it = st.files.find(parent); it != st.files.end()) {
      found = parentDocument(it->second);
    }
    if (!found) break;
    current = *found;
    if (!loading.parents.emplace(std::move(parent), current).second) break;  // a cycle: already there
  }
  return loading;
}

void Pipeline::alreadyWarned(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) warned_.insert(host::filepath::Clean(p));
}

void Pipeline::warnAbout(const std::string& path, const std::string& text) {
  if (warned_.insert(host::filepath::Clean(path)).second) cli_.warn(text);
}

void Pipeline::warnAbout(const DirState& st) {
  for (const FileWarning& w : st.warnings) warnAbout(w.path, w.text);
}

const Registry& Pipeline::directoryRegistry(const std::string& dir) {
  DirState& st = dirState(dir);
  warnAbout(st);
  if (!st.registry) {
    auto registry = std::make_shared<Registry>();
    for (const auto& [id, file] : st.files)
      if (auto doc = parentDocument(file)) (*registry)[id] = std::move(*doc);
    st.registry = std::move(registry);
  }
  return *st.registry;
}

quorvane::SchemaLoader Pipeline::fileLoader(const std::string& dir) {
  return [this, dir](std::string_view name) -> StatusOr<Value> {
    std::string joined = host::filepath::Join(dir, name);
    if (joined.empty()) joined = ".";
    // Read once, beneath the confinement root when there is one: what is
    // checked is what is read.
    const Named& n = namedFile(joined);
    if (n.absent) return Value();
    if (!n.doc.ok()) {
      warnAbout(joined, joined + " is not readable: " + n.doc.status().text());
      return Value();
    }
    // Normalized once for every ruleset of the run that names the file
    // (Loading::schemasNormalized).
    std::optional<StatusOr<Value>>& normalized = files_[joined].normalized;
    if (!normalized) normalized = n.doc->isNull() ? *n.doc : quorvane::normalize(*n.doc);
    return *normalized;
  };
}

StatusOr<RuleSet> Pipeline::loadFile(const std::string& path) {
  const auto& doc = document(path);
  if (!doc.ok()) return Status::Wrap(path, doc.status());
  if (!doc->problems.empty()) return Status::Load(doc->problems);
  DirState& st = dirState(host::filepath::Dir(path));
  warnAbout(st);
  return quorvane::Load(doc->value, loadingFor(st, doc->value));
}

FileReport Pipeline::checkFile(const std::string& path) {
  const auto& doc = document(path);
  if (!doc.ok()) {
    FileReport r;
    r.path = path;
    r.readError = doc.status().text();
    return r;
  }
  std::string dir = host::filepath::Dir(path);
  DirState& st = dirState(dir);
  warnAbout(st);
  return checkWith(path, doc->value, doc->problems, loadingFor(st, doc->value), dir);
}

FileReport Pipeline::checkDocument(const std::string& path, Value& document, const std::vector<Problem>& problems,
                                   const Registry& registry, const std::string& dir) {
  Loading loading;
  loading.parents = registry;
  loading.schemas = fileLoader(dir);
  loading.schemasNormalized = true;
  return checkWith(path, document, problems, loading, dir, &document);
}

namespace {

// The second reason of the test in which a document's budget ran out: why a
// test that passes alone fails here, and how many tests after it failed too.
std::string budgetNote(int64_t after) {
  std::string note = "all golden tests of a document share this budget";
  if (after == 1) note += "; the test after this one was not run and fails with it";
  if (after > 1) note += "; the " + std::to_string(after) + " tests after this one were not run and fail with it";
  return note;
}

// The last reason of the last failed test listed, when failed tests came
// after the caps of a list of problems.
std::string unlistedNote(int64_t after) {
  if (after == 1) return "the failed test after this one is not listed";
  return "the " + std::to_string(after) + " failed tests after this one are not listed";
}

}  // namespace

FileReport Pipeline::checkWith(const std::string& path, const Value& document, const std::vector<Problem>& problems,
                               const Loading& loading, const std::string& dir, Value* own) {
  FileReport r;
  r.path = path;
  // One list for the file, of the reader's notes, the numbers, the load and
  // the bindings, each already capped: cut at the same cap, with one closing
  // problem that counts all that were left out.
  quorvane::ProblemList found;
  found.append(problems);
  found.append(numberProblems(document, ""));
  // The number texts have been read as written: from here on the caller's
  // own document is read in its normalized form, made where it lies. A
  // number that cannot be made canonical is left for Load, which reports it.
  if (own) (void)quorvane::normalizeRead(*own);

  auto rs = quorvane::Load(document, loading);
  if (!rs.ok()) {
    if (const std::vector<Problem>* ps = rs.status().loadProblems()) {
      found.append(*ps);
    } else {
      found.add({std::string(kLoadFailed), rs.status().text(), ""});
    }
    r.problems = found.take();
    return r;
  }
  found.append(bindingProblems(document, dir));
  r.problems = found.take();
  r.id = rs->ID();
  r.version = rs->Version();
  r.checksum = rs->Checksum();
  Object server = rs->Manifests().obj("server");
  Object client = rs->Manifests().obj("client");
  r.rules = static_cast<int64_t>(server.list("rules").size());
  r.clientRules = static_cast<int64_t>(client.list("rules").size());
  r.params = static_cast<int64_t>(server.obj("params").Len());

  r.missing = rs->MissingOperators(&conformance_);
  const Value& tests = document.asObject().get("tests");
  auto outcomes = quorvane::RunTests(*rs, tests, &conformance_);
  if (!outcomes.ok()) {
    r.testError = outcomes.status().text();
    return r;
  }
  r.tests = static_cast<int64_t>(outcomes->size());
  bool budgetSpent = false;
  for (const quorvane::TestOutcome& o : *outcomes) {
    if (o.overBudget && budgetSpent) {
      ++r.overBudget;
    } else if (!o.listed) {
      ++r.unlisted;
    } else if (!o.failures.empty()) {
      r.failures.push_back({o.name, o.failures});
      budgetSpent = o.overBudget;
    }
  }
  if (budgetSpent) r.failures.back().reasons.push_back(budgetNote(r.overBudget));
  if (r.unlisted > 0) r.failures.back().reasons.push_back(unlistedNote(r.unlisted));
  return r;
}

Status Pipeline::printReport(const FileReport& r) const {
  // The texts come from the files checked (their names, test names, rule
  // ids, quoted values): their control characters are shown escaped, so a
  // ruleset cannot rewrite the verdict on a terminal.
  std::string t;
  if (!r.readError.empty()) {
    t = shownText(r.path) + ": LOAD FAILED\n  " + shownText(r.readError) + "\n";
    return cli_.writeOut(t);
  }
  if (!r.id.empty()) {
    std::string sum(quorvane::utf8::firstCodePoints(r.checksum, 19));
    t += shownText(r.id) + "@" + shownText(r.version) + "  " + sum + "...  " + std::to_string(r.rules) + " rules (" +
         std::to_string(r.clientRules) + " client-safe), " + std::to_string(r.params) + " params\n";
  } else {
    t += shownText(r.path) + ": LOAD FAILED\n";
  }
  for (const Problem& p : r.problems) {
    t += "  " + shownText(p.code) + ": ";
    if (!p.rule.empty()) t += shownText(p.rule) + " ";
    t += shownText(p.message) + "\n";
  }
  if (!r.id.empty()) {
    if (!r.missing.empty()) {
      t += "  NOTE  this command does not have the custom operators " + shownText(quorvane::join(r.missing, ", ")) +
           ": rules that use them fail closed here; run their golden tests in the test suite of the host that "
           "supplies them\n";
    }
    if (!r.testError.empty()) {
      t += "  the golden tests could not run: " + shownText(r.testError) + "\n";
    } else {
      for (const TestFailure& f : r.failures) {
        t += "  FAIL  " + shownText(f.name) + "\n";
        for (const std::string& reason : f.reasons) t += "        " + shownText(reason) + "\n";
      }
      t += "  " + std::to_string(r.tests) + " golden tests, " +
           std::to_string(static_cast<int64_t>(r.failures.size()) + r.overBudget + r.unlisted) + " failed\n";
    }
  }
  return cli_.writeOut(t);
}

int Pipeline::check(const std::vector<std::string>& files, bool /*test: the same as check*/, bool json) {
  std::vector<FileReport> reports;
  reports.reserve(files.size());
  int64_t total = 0;
  for (const std::string& f : files) {
    reports.push_back(checkFile(f));
    total += reports.back().bad();
  }
  if (json) {
    Object top = Object::New();
    List list = List::New();
    for (const FileReport& r : reports) list.push_back(r.jsonValue());
    top.Set("files", list);
    top.Set("ok", Value::Bool(total == 0));
    if (cli_.printJSON(top) != 0) return 1;
  } else {
    for (const FileReport& r : reports) {
      if (Status s = printReport(r); !s.ok()) return cli_.fail(s);
    }
  }
  return total > 0 ? 1 : 0;
}

StatusOr<RuleSet> loadFile(const Cli& cli, const std::string& path) {
  Pipeline p(cli);
  return p.loadFile(path);
}

FileReport checkFile(const Cli& cli, const std::string& path) {
  Pipeline p(cli);
  return p.checkFile(path);
}

}  // namespace quor::cli
