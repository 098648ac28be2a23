#include "cli/init/init.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "cli/agent/agent.h"
#include "cli/app/args.h"
#include "cli/app/commands.h"
#include "cli/app/context.h"
#include "cli/core/planned_files.h"
#include "cli/core/words.h"
#include "cli/derive/derive_commands.h"
#include "cli/mcp/command.h"
#include "clients/clients.h"
#include "host/fsutil/atomic.h"
#include "host/fsutil/confined_join.h"
#include "host/fsutil/files.h"
#include "host/fsutil/path.h"
#include "quorvane/base/text.h"

namespace quor::cli {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

bool segmentStart(char c) { return c >= 'a' && c <= 'z'; }
bool segmentChar(char c) { return segmentStart(c) || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

bool validPrefix(std::string_view prefix) {
  size_t from = 0;
  for (;;) {
    size_t dot = prefix.find('.', from);
    std::string_view seg = prefix.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (seg.empty() || !segmentStart(seg[0])) return false;
    for (char c : seg) {
      if (!segmentChar(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    from = dot + 1;
  }
}

std::string derivePrefix(std::string_view name) {
  std::string s = slug(name);
  std::string out;
  size_t from = 0;
  for (;;) {
    size_t dash = s.find('-', from);
    std::string part = s.substr(from, dash == std::string::npos ? std::string::npos : dash - from);
    if (!out.empty()) out.push_back('.');
    if (!part.empty() && part[0] >= '0' && part[0] <= '9') out.push_back('p');
    out += part;
    if (dash == std::string::npos) return out;
    from = dash + 1;
  }
}

bool insideGit(const std::string& dir) {
  std::string d = dir;
  for (;;) {
    struct stat st;
    if (::stat(host::filepath::Join(d, ".git").c_str(), &st) == 0) return true;
    std::string parent = host::filepath::Dir(d);
    if (parent == d) return false;
    d = std::move(parent);
  }
}

StatusOr<bool> ensureLine(const std::string& file, std::string_view line) {
  std::string data;
  struct stat st;
  if (::stat(file.c_str(), &st) == 0 || errno != ENOENT) {
    auto read = host::fsutil::readRegularFile(file, host::fsutil::kReadLimit);
    if (!read.ok()) return read.status();
    data = std::move(*read);
  }
  std::string_view bare = line;
  if (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
  std::string text;
  text.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    text.push_back(data[i]);
  }
  size_t from = 0;
  for (;;) {
    size_t nl = text.find('\n', from);
    std::string_view l = quorvane::trimSpace(
        std::string_view(text).substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (l == line || l == bare) return false;
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  const std::string eol = data.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string out = data;
  if (!out.empty() && out.back() != '\n') out += eol;
  out += line;
  out += eol;
  // Written beneath the file's own directory (the project root for the
  // project's .gitignore): a link swapped in for it cannot lead out.
  Status s = host::fsutil::writeFileBeneath(host::filepath::Dir(file), host::filepath::Base(file), out, 0644);
  if (!s.ok()) return s;
  return true;
}

namespace {

// What init is asked to do: its options, read and checked.
struct InitRequest {
  bool force = false;
  bool dryRun = false;
  bool dirGiven = false;  // a directory word was given
  std::string dir;        // the project directory as `path` resolved it
  std::string root;       // its absolute form
  std::string name;
  std::string prefix;
  std::vector<std::string> langs;  // in the order chosen
  std::string ci;                  // github or none
  std::string from;                // the code base to analyze, as typed (empty: none)
};

// The first of the keys that is not a language, or null.
const std::string* unknownLanguage(const std::vector<std::string>& keys) {
  for (const std::string& k : keys) {
    if (languages().find(k) == languages().end()) return &k;
  }
  return nullptr;
}

// Reads and checks the options into request. The exit status when init
// ends here: a refused option (its message and usage line printed, 2) or a
// directory without an absolute form (through fail).
std::optional<int> readRequest(const Cli& cli, const ParsedArgs& args, InitRequest& request) {
  if (!args.error.ok()) {
    cli.commandError("init", args.error.text(), 2);
    cli.usage("init");
    return 2;
  }
  if (args.positional.size() > 1) {
    cli.usage("init");
    return 2;
  }
  request.force = args.has("--force");
  request.dryRun = args.has("--dry-run");
  request.dirGiven = args.positional.size() == 1;
  request.dir = request.dirGiven ? cli.path(args.positional[0]) : cli.workDir();
  auto absRoot = host::filepath::Abs(request.dir);
  if (!absRoot.ok()) return cli.fail(absRoot.status());
  request.root = *absRoot;

  request.name = args.get("name").empty() ? host::filepath::Base(request.root) : args.get("name");
  request.prefix = args.get("id-prefix").empty() ? derivePrefix(request.name) : args.get("id-prefix");
  if (!validPrefix(request.prefix)) {
    return cli.commandError("init",
                            "--id-prefix " + quorvane::quote(request.prefix) +
                                " must be dot-separated lower-case segments, like acme.payments",
                            2);
  }

  const std::vector<std::string> keys = languageKeys();
  request.langs = splitList(args.get("lang"), keys);
  if (const std::string* unknown = unknownLanguage(request.langs)) {
    return cli.commandError(
        "init", "unknown language " + quorvane::quote(*unknown) + " (" + quorvane::join(keys, ", ") + ")", 2);
  }

  request.from = args.get("from");
  request.ci = args.get("ci");
  if (request.ci.empty()) request.ci = insideGit(request.root) ? "github" : "none";
  if (request.ci != "github" && request.ci != "none") return cli.commandError("init", "--ci is github or none", 2);
  return std::nullopt;
}

// The files of the new project, in the order they are written.
std::vector<FileWrite> projectFiles(const InitRequest& request) {
  const std::string exampleID = request.prefix + ".example";
  const std::string org = request.prefix.substr(0, request.prefix.find('.'));
  std::vector<FileWrite> files = {
      {"quor.yaml", configTemplate(request.name, request.prefix, request.langs)},
      {"rules/example.ruleset.yaml", exampleRuleset(exampleID, org, slug(request.name))},
      {"rules/order.schema.json", exampleSchema()},
      {"rules/LOADING.md", loadingGuide(exampleID, request.langs)},
      {".quor/.gitignore", quorIgnore()},
  };
  if (request.ci == "github") files.push_back({".github/workflows/rules.yml", ciWorkflow()});
  return files;
}

// Announces the project, writes its files and, unless it is a dry run, adds
// ".quor/" to its .gitignore, with one line for each outcome.
Status writeProject(const Cli& cli, const InitRequest& request) {
  // Names and paths come from outside: shown with their controls escaped.
  QUOR_RETURN_IF_ERROR(cli.writeOut(cli.program + " init " + shownText(request.root) + " (" + shownText(request.name) +
                                    ", ids " + request.prefix + ".*)\n"));
  WriteResult written = writeFiles(request.root, projectFiles(request), request.force, request.dryRun);
  QUOR_RETURN_IF_ERROR(cli.writeOut(outcomeLines(written.outcomes)));
  QUOR_RETURN_IF_ERROR(written.error);
  if (request.dryRun) return Status::Ok();

  // The line goes through the same confinement as the files: a
  // .gitignore that links out of the project is refused, not followed.
  auto gitignore = host::fsutil::safeJoin(request.root, ".gitignore");
  if (!gitignore.ok()) return gitignore.status();
  auto changed = ensureLine(*gitignore, ".quor/");
  if (!changed.ok()) return changed.status();
  if (!*changed) return Status::Ok();
  return cli.writeOut(outcomeLines({{".gitignore (.quor/)", "updated"}}));
}

// One command that init runs for the new project when its option is given,
// through its runner with the words the user would type.
struct Hook {
  std::string_view option;  // the key of the option that asks for it
  Runner run;               // the command's runner
  // The line printed before it, from the option's value.
  std::string (*heading)(const std::string& value);
  // Its words, from the option's value (an error ends init).
  StatusOr<std::vector<std::string>> (*words)(const Cli& cli, const InitRequest& request, const std::string& value);
};

std::string blankLine(const std::string&) { return "\n"; }

std::string analyzingLine(const std::string& from) { return "\nAnalyzing " + shownText(from) + "\n"; }

// The code base, analyzed with its schemas derived as proposals and the
// report written to .quor/analysis.md; on a dry run the report alone, on
// standard output.
StatusOr<std::vector<std::string>> analyzeWords(const Cli& cli, const InitRequest& request, const std::string& from) {
  auto base = host::filepath::Abs(cli.path(from));
  if (!base.ok()) return base.status();
  if (request.dryRun) return std::vector<std::string>{*base, "--format", "md"};
  return std::vector<std::string>{*base, "--derive", "--format",
                                  "md",  "-o",       host::filepath::Join({request.root, ".quor", "analysis.md"})};
}

StatusOr<std::vector<std::string>> agentWords(const Cli&, const InitRequest& request, const std::string& tools) {
  std::vector<std::string> words = {"install", "--for", tools};
  if (request.force) words.push_back("--force");
  if (request.dryRun) words.push_back("--dry-run");
  return words;
}

// --force is not passed on: a registration that differs is the user's.
StatusOr<std::vector<std::string>> mcpWords(const Cli&, const InitRequest& request, const std::string& clientList) {
  std::vector<std::string> words = {"install"};
  for (std::string& c : splitList(clientList, clients::Names())) words.push_back(std::move(c));
  if (request.dryRun) words.push_back("--print");
  return words;
}

constexpr Hook kHooks[] = {
    {"from", analyzeCommand, analyzingLine, analyzeWords},
    {"agent", agentCommand, blankLine, agentWords},
    {"mcp", mcpCommand, blankLine, mcpWords},
};

// Runs the hooks asked for, in order, on a copy of the context for the
// project (its directory, no project file or confinement of the caller's).
// The largest of their statuses, or the error that ends init.
StatusOr<int> runHooks(const Cli& cli, const ParsedArgs& args, const InitRequest& request) {
  Cli project = cli;
  project.dir = request.root;
  project.configPath.clear();
  project.confine.clear();
  int status = 0;
  for (const Hook& hook : kHooks) {
    const std::string value = args.get(hook.option);
    if (value.empty()) continue;
    QUOR_RETURN_IF_ERROR(cli.writeOut(hook.heading(value)));
    auto words = hook.words(cli, request, value);
    if (!words.ok()) return words.status();
    status = std::max(status, hook.run(project, *words));
  }
  return status;
}

// What to do next in the new project.
std::string nextSteps(const Cli& cli, const InitRequest& request) {
  std::string next = "\nNext:\n";
  if (request.dirGiven && !request.dir.empty()) {
    // A line to paste into a shell: the directory as one word, and one that
    // begins with "-" is not taken for an option of cd. (An empty word named
    // the working directory: there is nowhere to go.)
    std::string dir = shownText(request.dir);
    if (dir.front() == '-') dir = "./" + dir;
    next += "  cd " + shellJoin({dir}) + "\n";
  }
  next += "  " + cli.program + " check            # lint and run the golden tests\n";
  next += "  " + cli.program + " compile --all    # bundles in build/rules/\n";
  if (!request.from.empty()) {
    next += "  " + cli.program + " proposals list   # rulesets derived from " + shownText(request.from) +
            ", waiting for review\n";
  }
  return next;
}

}  // namespace

int initCommand(Cli& cli, const std::vector<std::string>& words) {
  const ParsedArgs args = parseArgs(words,
                                    {{"--name", "name"},
                                     {"--id-prefix", "id-prefix"},
                                     {"--lang", "lang"},
                                     {"--from", "from"},
                                     {"--agent", "agent"},
                                     {"--mcp", "mcp"},
                                     {"--ci", "ci"}},
                                    {"--force", "--dry-run"});
  InitRequest request;
  if (std::optional<int> refused = readRequest(cli, args, request)) return *refused;
  if (Status s = writeProject(cli, request); !s.ok()) return cli.fail(s);
  StatusOr<int> status = runHooks(cli, args, request);
  if (!status.ok()) return cli.fail(status.status());
  if (request.dryRun) return *status;
  if (int s = cli.printText(nextSteps(cli, request)); s != 0) return s;
  return *status;
}

}  // namespace quor::cli
