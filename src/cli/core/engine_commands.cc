#include "cli/core/engine_commands.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <span>

#include "cli/app/args.h"
#include "cli/app/context.h"
#include "cli/app/program.h"
#include "cli/config/config.h"
#include "cli/core/check.h"
#include "cli/core/paths.h"
#include "cli/core/words.h"
#include "host/fsutil/atomic.h"
#include "host/fsutil/files.h"
#include "host/fsutil/path.h"
#include "host/yaml/document.h"
#include "quorvane/base/text.h"
#include "quorvane/engine/engine.h"
#include "quorvane/evaluate/evaluate.h"
#include "quorvane/json/json.h"

namespace quor::cli {

using quorvane::Object;
using quorvane::Operators;
using quorvane::RuleSet;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

constexpr std::string_view kSpecificationVersion = "1.0.0";
constexpr std::string_view kBundleFormat = "1.0.0";

// An engine record as a file: two-blank indentation and a line feed.
StatusOr<std::string> recordText(const Value& v) {
  auto text = quorvane::MarshalIndent(v, "  ");
  if (!text.ok()) return text.status();
  text->push_back('\n');
  return text;
}

// A target reached through a descriptor's link (/dev/stdout, /dev/fd/N):
// written in place (truncated), since a rename would give the file's name a
// new file and leave the descriptor's holder writing into the old one. Only
// a regular file is written: the open cannot wait (O_NONBLOCK), and the
// opened file is tested again before a byte is written. *intoOut is set
// when that file is the one standard output (descriptor outFd) writes into.
Status writeDirect(const std::string& path, std::string_view bytes, int outFd, bool* intoOut) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return host::fsutil::osError("open", path, errno);
  host::fsutil::Fd out(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return host::fsutil::notRegularTarget(path);
  }
  struct stat outSt;
  *intoOut = outFd >= 0 && ::fstat(outFd, &outSt) == 0 && outSt.st_dev == st.st_dev && outSt.st_ino == st.st_ino;
  if (int e = host::fsutil::realDisk().write(fd, bytes); e != 0) return host::fsutil::osError("write", path, -e);
  if (int e = out.reset(); e != 0) return host::fsutil::osError("close", path, -e);
  return Status::Ok();
}

// The -o files of compile and manifest, replaced whole through the atomic
// writer like every other file the tool writes: a full disk or a failed
// write leaves the old bytes, never a part of the new ones. Links are
// resolved (the real file is replaced, the link stays) and a replaced file
// keeps its permission bits. As for a file created in place, a new file gets
// 0644 less the umask and needs its directory to exist, and a file that may
// not be written is not replaced ("open <path>: permission denied"). Only a
// regular file is written: a FIFO, device or socket in its place (itself or
// behind a link) is refused before anything is opened. A target reached
// through a descriptor's link is written in place (writeDirect), and
// *intoOut tells whether it was standard output's own file.
Status writeOutput(const std::string& path, std::string_view bytes, int outFd, bool* intoOut) {
  *intoOut = false;
  mode_t mode = 0644;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    struct stat dir;
    if (err != ENOENT || ::stat(host::filepath::Dir(path).c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
      return host::fsutil::osError("open", path, err);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  } else if (S_ISDIR(st.st_mode)) {
    return host::fsutil::osError("open", path, EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    return host::fsutil::notRegularTarget(path);
  } else if (host::fsutil::leadsThroughProc(path)) {
    return writeDirect(path, bytes, outFd, intoOut);
  } else if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return host::fsutil::osError("open", path, errno);
  }
  return host::fsutil::writeFileAtomic(path, bytes, mode);
}

// Writes the record to the output file and prints the "wrote ..." line,
// unless the file is standard output's own (-o /dev/stdout > file): the
// line would be written over the start of the record there.
int writeRecord(const Cli& cli, const Value& record, const std::string& output, const std::string& line) {
  auto text = recordText(record);
  if (!text.ok()) return cli.fail(text.status());
  bool intoOut = false;
  if (Status s = writeOutput(output, *text, cli.out->fd(), &intoOut); !s.ok()) return cli.fail(s);
  return intoOut ? 0 : cli.printText(line);
}

// Collects what is written into the text it points at (a ruleset's share of
// standard error while compile --all loads it, replayed in order later).
class Capture : public OutStream {
 public:
  std::string* target = nullptr;
  Status write(std::string_view text) override {
    if (target) target->append(text);
    return Status::Ok();
  }
};

// A file that does not load as what it was given as, shown as compile --all
// shows a ruleset that does not load: the file on a line of its own, then
// its error through the shared failure output, then the hint, when there
// is one, as "<program>: <hint>". Returns 1.
int failIn(const Cli& cli, const std::string& file, const Status& error, const std::string& hint = "") {
  cli.writeErr(shownText(file) + ":\n");
  cli.fail(error);
  if (!hint.empty()) cli.fail(Status::Plain(hint));
  return 1;
}

// How manifest and evaluate were given a file: with --bundle, with
// --manifest, or as the positional word of manifest (a ruleset source or a
// bundle).
enum class GivenAs { kBundle, kManifest, kPositional };

// The name compile's hint writes a ruleset source's bundle to: the file's
// base name without its ruleset ending (or its extension) and with
// ".bundle.json" ("rules/orders.ruleset.yaml" -> "orders.bundle.json").
std::string bundleNameOf(const std::string& file) {
  std::string base = host::filepath::Base(file);
  const std::string_view ending = host::rulesetEnding(base);
  const size_t cut = ending.empty() ? base.rfind('.') : base.size() - ending.size();
  if (cut != std::string::npos) base.resize(cut);
  return (base.empty() ? "ruleset" : base) + ".bundle.json";
}

// When a file given to manifest or evaluate (command) is another of the
// tool's documents than it was given as, what it is and what the user runs
// instead:
//   "<file> is a ruleset source, not a bundle; compile it into a bundle first: <compile>"
//   "<file> is a ruleset source, not a manifest; give it without --manifest: <program> manifest <file>"
//   "<file> is a client manifest, not a bundle; give it with --manifest"
//   "<file> is a bundle, not a manifest; give it with --bundle"
//   "<file> is a client manifest, not a ruleset source or a bundle; give it with --manifest: <manifest>"
// where <compile> is "<program> compile <file> -o <name>.bundle.json" (for
// evaluate; manifest is given the file without the option instead) and
// <manifest> "<program> manifest --manifest <file>" (the positional word
// of manifest). Commands are written to be pasted into a shell
// (shellJoin), with the file as the command line resolved it. Empty when
// the document is none of these, or is what it was given as.
std::string misplacedHint(const Cli& cli, std::string_view command, const std::string& file, const Value& doc,
                          GivenAs as) {
  if (!doc.isObject()) return "";
  const Object o = doc.asObject();
  const std::string_view wanted = as == GivenAs::kBundle     ? "a bundle"
                                  : as == GivenAs::kManifest ? "a manifest"
                                                             : "a ruleset source or a bundle";
  if (o.has("quorvaneBundle")) {
    return as == GivenAs::kManifest ? file + " is a bundle, not a manifest; give it with --bundle" : "";
  }
  if (quorvane::usableManifest(doc)) {
    if (as == GivenAs::kManifest) return "";
    std::string hint = file + " is a " + std::string(o.str("channel")) + " manifest, not " + std::string(wanted) +
                       "; give it with --manifest";
    if (as == GivenAs::kPositional) hint += ": " + shellJoin({cli.program, "manifest", "--manifest", file});
    return hint;
  }
  if (o.str("kind") == "RuleSet" && as != GivenAs::kPositional) {
    const std::string head = file + " is a ruleset source, not " + std::string(wanted);
    if (command == "manifest") {
      return head + "; give it without " + (as == GivenAs::kBundle ? "--bundle" : "--manifest") + ": " +
             shellJoin({cli.program, "manifest", file});
    }
    return head +
           "; compile it into a bundle first: " + shellJoin({cli.program, "compile", file, "-o", bundleNameOf(file)});
  }
  return "";
}

// The RuleSet of the bundle file (bundlePath not empty) or the manifest
// file that manifest or evaluate (command) was given; nothing once the
// failure is shown (the command's status is then 1): a file that cannot be
// read or parsed as "<program>: <path>: <error>", one that does not load as
// what it was given as through failIn, with misplacedHint.
std::optional<RuleSet> loadSource(const Cli& cli, std::string_view command, const std::string& bundlePath,
                                  const std::string& manifestPath) {
  const bool bundle = !bundlePath.empty();
  const std::string& path = bundle ? bundlePath : manifestPath;
  auto doc = host::readDocument(path, host::fsutil::Origin::kNamed, cli.jsonErrors());
  if (!doc.ok()) {
    cli.fail(Status::Wrap(path, doc.status()));
    return std::nullopt;
  }
  StatusOr<RuleSet> rs = bundle ? quorvane::FromBundle(doc->value) : quorvane::FromManifest(doc->value);
  if (!rs.ok()) {
    failIn(cli, path, rs.status(),
           misplacedHint(cli, command, path, doc->value, bundle ? GivenAs::kBundle : GivenAs::kManifest));
    return std::nullopt;
  }
  return std::move(rs).value();
}

// Rulesets compile --all loads before their files are written together.
constexpr size_t kCompileBatch = 64;

// One ruleset of compile --all: what loading it printed, and its files.
struct Compiled {
  // One file of the ruleset: its name and its place in the batch's writes,
  // or why it could not be rendered.
  struct Output {
    std::string name;
    size_t write = 0;
    Status rendered;
  };
  std::string file, warnings;
  Status error;                 // the load error, or the refusal of a repeated id
  std::string line;             // "<id>@<version>  <checksum>  -> "
  std::vector<Output> outputs;  // the bundle's first; none after a bundle that was not rendered
};

// compile --all, one batch of rulesets at a time, in three steps: load
// (each ruleset, what loading prints kept per ruleset, its files rendered),
// write (the batch's files together through writeBatchBeneath: one wait
// for the disk for the batch instead of one per file) and report (each
// ruleset's messages and its line, in order, as a run that wrote file by
// file would have printed them).
class CompileAll {
 public:
  CompileAll(const Cli& cli, const Config& config, std::string outDir, const host::fsutil::Disk& disk)
      : cli_(cli), config_(config), outDir_(std::move(outDir)), disk_(disk), loading_(cli), pipeline_(loading_) {
    loading_.err = capture_;
  }

  // leftOut: the files the walk warned about (Pipeline::alreadyWarned).
  int run(const std::vector<std::string>& files, const std::vector<std::string>& leftOut) {
    pipeline_.alreadyWarned(leftOut);
    for (size_t begin = 0; begin < files.size(); begin += kCompileBatch) {
      const size_t end = std::min(files.size(), begin + kCompileBatch);
      std::vector<host::fsutil::BatchFile> writes;
      std::vector<Compiled> batch;
      for (size_t f = begin; f < end; ++f) batch.push_back(load(files[f], writes));
      const host::fsutil::BatchResult written =
          host::fsutil::writeBatchBeneath(outDir_, writes, "the output directory", disk_);
      if (Status s = report(batch, written); !s.ok()) return cli_.fail(s);
    }
    return status_;
  }

 private:
  Compiled load(const std::string& file, std::vector<host::fsutil::BatchFile>& writes) {
    Compiled c;
    c.file = file;
    capture_->target = &c.warnings;
    auto rs = pipeline_.loadFile(file);
    capture_->target = nullptr;
    if (!rs.ok()) {
      c.error = rs.status();
      return c;
    }
    const std::string& id = rs->ID();
    if (auto seen = compiledFrom_.find(id); seen != compiledFrom_.end()) {
      c.error =
          Status::Plain("ruleset id " + id + " is already used by " + seen->second + "; this ruleset is not written");
      return c;
    }
    compiledFrom_.emplace(id, file);
    c.line = id + "@" + rs->Version() + "  " + rs->Checksum() + "  -> ";
    const int bundle = static_cast<int>(writes.size());
    if (!add(c, writes, id + ".bundle.json", recordText(Value(rs->Bundle())), -1)) return c;
    for (const std::string& channel : config_.output.manifests) {
      if (!rs->Manifests().has(channel)) continue;
      auto m = rs->Manifest(channel);
      // A manifest replaces its target only once its bundle is in place.
      add(c, writes, id + "." + channel + ".manifest.json", m.ok() ? recordText(Value(*m)) : m.status(), bundle);
    }
    return c;
  }

  // One output of c: written after the write after (-1: none) when it was
  // rendered; whether it was.
  static bool add(Compiled& c, std::vector<host::fsutil::BatchFile>& writes, std::string name,
                  StatusOr<std::string> text, int after) {
    if (!text.ok()) {
      c.outputs.push_back({std::move(name), 0, text.status()});
      return false;
    }
    c.outputs.push_back({name, writes.size(), Status::Ok()});
    writes.push_back({std::move(name), std::move(*text), 0644, after});
    return true;
  }

  // The error of a write's line, which ends the run.
  Status report(const std::vector<Compiled>& batch, const host::fsutil::BatchResult& written) {
    auto outcome = [&](const Compiled::Output& o) -> const Status& {
      return o.rendered.ok() ? written.files[o.write].status : o.rendered;
    };
    for (const Compiled& c : batch) {
      if (!c.warnings.empty()) cli_.writeErr(c.warnings);
      if (!c.error.ok()) {
        failIn(cli_, c.file, c.error);
        status_ = 1;
        continue;
      }
      // Without its bundle a ruleset is not written: no line.
      if (const Status& bundle = outcome(c.outputs.front()); !bundle.ok()) {
        failed(bundle);
        continue;
      }
      std::vector<std::string> names;
      for (const Compiled::Output& o : c.outputs) {
        if (const Status& s = outcome(o); !s.ok()) {
          failed(s);
        } else {
          names.push_back(o.name);
        }
      }
      QUOR_RETURN_IF_ERROR(cli_.writeOut(c.line + quorvane::join(names, ", ") + "\n"));
    }
    for (const std::string& w : written.warnings) cli_.warn(w);
    return Status::Ok();
  }

  void failed(const Status& s) {
    cli_.fail(s);
    status_ = 1;
  }

  const Cli& cli_;
  const Config& config_;
  const std::string outDir_;
  const host::fsutil::Disk& disk_;
  std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
  Cli loading_;  // cli_ with standard error going to the ruleset being loaded
  Pipeline pipeline_;
  std::map<std::string, std::string, std::less<>> compiledFrom_;  // id -> the file that gave it
  int status_ = 0;
};

}  // namespace

int compile(Cli& cli, const std::string& file, const std::string& output) {
  Pipeline pipeline(cli);
  auto rs = pipeline.loadFile(file);
  if (!rs.ok()) return cli.fail(rs.status());
  if (output.empty()) return cli.print(Value(rs->Bundle()));
  return writeRecord(
      cli, Value(rs->Bundle()), output,
      "wrote " + shownText(output) + "  " + rs->ID() + "@" + rs->Version() + "  " + rs->Checksum() + "\n");
}

int manifest(Cli& cli, const std::string& file, const std::string& bundlePath, const std::string& manifestPath,
             const std::string& channel, const std::string& output) {
  Pipeline pipeline(cli);
  std::optional<RuleSet> rs;
  if (!file.empty()) {
    const auto& doc = pipeline.document(file);
    if (!doc.ok()) return cli.fail(Status::Wrap(file, doc.status()));
    if (doc->value.isObject() && doc->value.asObject().has("quorvaneBundle")) {
      auto bundle = quorvane::FromBundle(doc->value);
      if (!bundle.ok()) return failIn(cli, file, bundle.status());
      rs.emplace(std::move(bundle).value());
    } else {
      auto loaded = pipeline.loadFile(file);
      if (!loaded.ok()) {
        // A ruleset source's problems are shown as compile shows them; a
        // manifest given here is named, with what to run instead.
        std::string hint = misplacedHint(cli, "manifest", file, doc->value, GivenAs::kPositional);
        return hint.empty() ? cli.fail(loaded.status()) : failIn(cli, file, loaded.status(), hint);
      }
      rs.emplace(std::move(loaded).value());
    }
  } else {
    rs = loadSource(cli, "manifest", bundlePath, manifestPath);
    if (!rs) return 1;
  }
  const RuleSet& ruleset = *rs;
  std::string want = channel;
  if (want.empty() && ruleset.Manifests().has("client")) want = "client";
  auto m = ruleset.Manifest(want);
  if (!m.ok()) return cli.fail(m.status());
  if (output.empty()) return cli.print(Value(*m));
  return writeRecord(cli, Value(*m), output,
                     "wrote " + shownText(output) + "  " + ruleset.ID() + "@" + ruleset.Version() + "  " +
                         std::string(m->str("channel")) + " manifest\n");
}

int evaluate(Cli& cli, const std::string& bundlePath, const std::string& manifestPath, const std::string& channel,
             const std::string& request, const Operators* operators) {
  std::optional<RuleSet> rs = loadSource(cli, "evaluate", bundlePath, manifestPath);
  if (!rs) return 1;
  Value req;
  if (request == "-") {
    // At a terminal the read would wait in silence for a request nobody
    // knows is expected: say so, once, on standard error. From a pipe or a
    // file nothing is added, so scripts see the same output.
    if (cli.in->terminal()) {
      cli.writeErr(cli.program + " evaluate: reading the request (JSON) from standard input; end it with Ctrl-D\n");
    }
    // Standard input is read under the read limit of files.
    auto bytes = cli.in->readAll(host::fsutil::kReadLimit, "/dev/stdin");
    if (!bytes.ok()) return cli.fail(Status::Wrap("the request", bytes.status()));
    auto parsed = host::parseJSONPlaced(*bytes);
    if (!parsed.ok()) return cli.fail(Status::Wrap("the request", parsed.status()));
    req = *parsed;
  } else {
    // A read error names the file already; a parse error is given the name.
    auto bytes = host::fsutil::readFile(request, {.origin = host::fsutil::Origin::kNamed});
    if (!bytes.ok()) return cli.fail(Status::Wrap("the request", bytes.status()));
    auto doc = host::parseDocument(request, *bytes);
    if (!doc.ok()) return cli.fail(Status::Wrap("the request", Status::Wrap(request, doc.status())));
    req = doc->value;
  }
  auto result = quorvane::Evaluate(*rs, req, channel, operators);
  if (!result.ok()) return cli.fail(result.status());
  return cli.print(Value(result->jsonValue()));
}

int compileAll(Cli& cli, const std::string& output) { return compileAll(cli, output, host::fsutil::realDisk()); }

int compileAll(Cli& cli, const std::string& output, const host::fsutil::Disk& disk) {
  auto config = loadConfig(cli);
  if (!config.ok()) return cli.commandError("compile --all", config.status().text(), 3);
  const std::string outDir = output.empty() ? config->OutDir() : cli.path(output);
  const std::string rulesDir = config->RulesDir();
  std::vector<std::string> leftOut;
  std::vector<std::string> files = findRulesets(cli, rulesDir, config->rules.include, &leftOut);
  if (files.empty()) return cli.commandError("compile --all", "no *.ruleset.* files under " + rulesDir, 1);
  if (Status s = host::fsutil::mkdirAll(outDir, 0755); !s.ok()) return cli.fail(s);
  return CompileAll(cli, *config, outDir, disk).run(files, leftOut);
}

namespace {

// One accepted form of a value option and its key ("-o" -> "output").
struct OptionForm {
  std::string_view form;
  std::string_view key;
};

// A command of the table below: its options and its runner. A runner gets
// the parsed words and answers with the exit status, or with nothing when
// the words do not fit the command (the usage line, status 2).
struct CoreCommand {
  std::string_view name;
  std::span<const OptionForm> valueOptions;
  std::span<const std::string_view> booleans;
  std::optional<int> (*run)(Cli& cli, std::string_view name, const ParsedArgs& a);
};

// The one source of manifest and evaluate: --bundle or --manifest.
int sourcesGiven(const ParsedArgs& a) { return (a.has("bundle") ? 1 : 0) + (a.has("manifest") ? 1 : 0); }

// The conformance suite's custom operators, when --conformance-operators is given.
std::optional<Operators> operatorsOf(const ParsedArgs& a) {
  if (!a.has("--conformance-operators")) return std::nullopt;
  return quorvane::ConformanceOperators();
}

std::optional<int> runVersion(Cli& cli, std::string_view, const ParsedArgs& a) {
  if (!a.positional.empty()) return std::nullopt;
  if (a.has("--json")) {
    return cli.print(std::map<std::string, Value>{{"bundleFormat", Value::String(kBundleFormat)},
                                                  {"program", Value::String(cli.program)},
                                                  {"specification", Value::String(kSpecificationVersion)},
                                                  {"version", Value::String(engineVersion())}});
  }
  return cli.printText(cli.program + " " + engineVersion() + " (specification " + std::string(kSpecificationVersion) +
                       ", bundle format " + std::string(kBundleFormat) + ")\n");
}

// check and test: the files named, or the rulesets of the project.
std::optional<int> runCheck(Cli& cli, std::string_view name, const ParsedArgs& a) {
  std::vector<std::string> files, leftOut;
  if (!a.positional.empty()) {
    files = expand(cli, a.positional, &leftOut);
  } else {
    Rulesets r = configuredRulesets(cli, name);
    if (r.status != 0) return r.status;
    files = std::move(r.files);
    leftOut = std::move(r.leftOut);
  }
  Pipeline pipeline(cli);
  pipeline.alreadyWarned(leftOut);
  return pipeline.check(files, name == "test", a.has("--json"));
}

std::optional<int> runCompile(Cli& cli, std::string_view, const ParsedArgs& a) {
  const std::vector<std::string>& pos = a.positional;
  if (a.has("--all") && pos.empty()) return compileAll(cli, a.get("output"));
  if (!a.has("--all") && pos.size() == 1) return compile(cli, cli.path(pos[0]), cli.outPath(a.get("output")));
  return std::nullopt;
}

std::optional<int> runManifest(Cli& cli, std::string_view, const ParsedArgs& a) {
  const std::vector<std::string>& pos = a.positional;
  if (sourcesGiven(a) + (pos.size() == 1 ? 1 : 0) != 1 || pos.size() > 1) return std::nullopt;
  return manifest(cli, pos.empty() ? "" : cli.path(pos[0]), cli.path(a.get("bundle")), cli.path(a.get("manifest")),
                  a.get("channel"), cli.outPath(a.get("output")));
}

std::optional<int> runEvaluate(Cli& cli, std::string_view, const ParsedArgs& a) {
  const std::vector<std::string>& pos = a.positional;
  if (sourcesGiven(a) != 1 || pos.size() > 1) return std::nullopt;
  std::string request = pos.empty() ? "-" : pos[0];
  if (request != "-") request = cli.path(request);
  std::optional<Operators> operators = operatorsOf(a);
  return evaluate(cli, cli.path(a.get("bundle")), cli.path(a.get("manifest")), a.get("channel"), request,
                  operators ? &*operators : nullptr);
}

std::optional<int> runEngine(Cli& cli, std::string_view, const ParsedArgs& a) {
  if (!a.positional.empty()) return std::nullopt;
  std::optional<Operators> operators = operatorsOf(a);
  quorvane::Engine engine(engineVersion(), operators ? std::move(*operators) : Operators());
  const auto& in = cli.in;
  const auto& out = cli.out;
  Status s = engine.Serve([&in](char* buf, size_t n) { return in->read(buf, n); },
                          [&out](std::string_view text) { return out->write(text); });
  if (!s.ok()) return cli.commandError("engine", s.text(), 1);
  return 0;
}

constexpr std::string_view kJsonFlag[] = {"--json"};
constexpr std::string_view kAllFlag[] = {"--all"};
constexpr std::string_view kOperatorsFlag[] = {"--conformance-operators"};
constexpr OptionForm kCompileValues[] = {{"-o", "output"}, {"--output", "output"}};
constexpr OptionForm kManifestValues[] = {{"--channel", "channel"},
                                          {"--bundle", "bundle"},
                                          {"--manifest", "manifest"},
                                          {"-o", "output"},
                                          {"--output", "output"}};
constexpr OptionForm kEvaluateValues[] = {{"--bundle", "bundle"}, {"--manifest", "manifest"}, {"--channel", "channel"}};

constexpr CoreCommand kCoreCommands[] = {
    {"version", {}, kJsonFlag, runVersion},
    {"check", {}, kJsonFlag, runCheck},
    {"test", {}, kJsonFlag, runCheck},
    {"compile", kCompileValues, kAllFlag, runCompile},
    {"manifest", kManifestValues, {}, runManifest},
    {"evaluate", kEvaluateValues, kOperatorsFlag, runEvaluate},
    {"engine", {}, kOperatorsFlag, runEngine},
};

}  // namespace

int core(Cli& cli, std::string_view name, const std::vector<std::string>& words) {
  const CoreCommand* command = nullptr;
  for (const CoreCommand& c : kCoreCommands) {
    if (c.name == name) command = &c;
  }
  // A name not in the table takes no option and no words.
  ValueOptions valueOptions;
  std::vector<std::string> booleans;
  if (command != nullptr) {
    for (const OptionForm& o : command->valueOptions) valueOptions.emplace(o.form, o.key);
    booleans.assign(command->booleans.begin(), command->booleans.end());
  }
  ParsedArgs a = parseArgs(words, valueOptions, booleans);
  if (!a.error.ok()) return cli.commandError(name, a.error.text(), 2);
  if (command != nullptr) {
    if (std::optional<int> status = command->run(cli, name, a)) return *status;
  }
  cli.usage(name);
  return 2;
}

int versionCommand(Cli& cli, const std::vector<std::string>& words) { return core(cli, "version", words); }
int checkCommand(Cli& cli, const std::vector<std::string>& words) { return core(cli, "check", words); }
int testCommand(Cli& cli, const std::vector<std::string>& words) { return core(cli, "test", words); }
int compileCommand(Cli& cli, const std::vector<std::string>& words) { return core(cli, "compile", words); }
int manifestCommand(Cli& cli, const std::vector<std::string>& words) { return core(cli, "manifest", words); }
int evaluateCommand(Cli& cli, const std::vector<std::string>& words) { return core(cli, "evaluate", words); }
int engineCommand(Cli& cli, const std::vector<std::string>& words) { return core(cli, "engine", words); }

}  // namespace quor::cli
