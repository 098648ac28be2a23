#include "cli/init/init.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>

#include "cli/app/args.h"
#include "cli/app/commands.h"
#include "cli/app/context.h"
#include "cli/core/words.h"
#include "host/fsutil/path.h"
#include "clients/clients.h"
#include "quorvane/base/text.h"

namespace quor::cli {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

bool segmentStart(char c) { return c >= 'a' && c <= 'z'; }
bool segmentChar(char c) { return segmentStart(c) || (c >= '0' && c <= '9') || c == '-'; }

// Runs another command's runner through the table, as the user would.
int runHook(Cli& cli, std::string_view name, const std::vector<std::string>& words) {
  const Command* c = findCommand(name);
  if (c == nullptr) return cli.commandError(name, "not available in this build", 1);
  return runCommand(cli, *c, words);
}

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

int initCommand(Cli& cli, const std::vector<std::string>& words) {
  ParsedArgs args = parseArgs(words,
                              {{"--name", "name"},
                               {"--id-prefix", "id-prefix"},
                               {"--lang", "lang"},
                               {"--from", "from"},
                               {"--agent", "agent"},
                               {"--mcp", "mcp"},
                               {"--ci", "ci"}},
                              {"--force", "--dry-run"});
  if (!args.error.ok()) {
    cli.commandError("init", args.error.text(), 2);
    cli.usage("init");
    return 2;
  }
  if (args.positional.size() > 1) {
    cli.usage("init");
    return 2;
  }
  const bool force = args.has("--force");
  const bool dryRun = args.has("--dry-run");
  const bool dirGiven = args.positional.size() == 1;
  const std::string dir = dirGiven ? cli.path(args.positional[0]) : cli.workDir();
  auto absRoot = host::filepath::Abs(dir);
  if (!absRoot.ok()) return cli.fail(absRoot.status());
  const std::string root = *absRoot;

  const std::string name = args.get("name").empty() ? host::filepath::Base(root) : args.get("name");
  const std::string prefix = args.get("id-prefix").empty() ? derivePrefix(name) : args.get("id-prefix");
  if (!validPrefix(prefix)) {
    return cli.commandError(
        "init", "--id-prefix " + quorvane::quote(prefix) + " must be dot-separated lower-case segments, like acme.payments",
        2);
  }

  const std::vector<std::string> keys = languageKeys();
  const std::vector<std::string> langs = splitList(args.get("lang"), keys);
  for (const std::string& l : langs) {
    if (languages().find(l) == languages().end()) {
      std::string known;
      for (const std::string& k : keys) known += (known.empty() ? "" : ", ") + k;
      return cli.commandError("init", "unknown language " + quorvane::quote(l) + " (" + known + ")", 2);
    }
  }

  std::string ci = args.get("ci");
  if (ci.empty()) ci = insideGit(root) ? "github" : "none";
  if (ci != "github" && ci != "none") return cli.commandError("init", "--ci is github or none", 2);

  const std::string exampleID = prefix + ".example";
  const std::string org = prefix.substr(0, prefix.find('.'));
  std::vector<host::fsutil::FileWrite> files = {
      {"quor.yaml", configTemplate(name, prefix, langs)},
      {"rules/example.ruleset.yaml", exampleRuleset(exampleID, org, slug(name))},
      {"rules/order.schema.json", exampleSchema()},
      {"rules/LOADING.md", loadingGuide(exampleID, langs)},
      {".quor/.gitignore", quorIgnore()},
  };
  if (ci == "github") files.push_back({".github/workflows/rules.yml", ciWorkflow()});

  // Names and paths come from outside: shown with their controls escaped.
  if (Status s = cli.writeOut(cli.program + " init " + shownText(root) + " (" + shownText(name) + ", ids " + prefix +
                              ".*)\n");
      !s.ok()) {
    return cli.fail(s);
  }
  host::fsutil::WriteResult written = host::fsutil::writeFiles(root, files, force, dryRun);
  if (Status s = cli.writeOut(host::fsutil::outcomeLines(written.outcomes)); !s.ok()) return cli.fail(s);
  if (!written.error.ok()) return cli.fail(written.error);

  if (!dryRun) {
    // The line goes through the same confinement as the files: a
    // .gitignore that links out of the project is refused, not followed.
    auto gitignore = host::fsutil::safeJoin(root, ".gitignore");
    if (!gitignore.ok()) return cli.fail(gitignore.status());
    auto changed = ensureLine(*gitignore, ".quor/");
    if (!changed.ok()) return cli.fail(changed.status());
    if (*changed) {
      if (Status s = cli.writeOut(host::fsutil::outcomeLines({{".gitignore (.quor/)", "updated"}})); !s.ok()) return cli.fail(s);
    }
  }

  Cli project = cli;
  project.dir = root;
  project.configPath.clear();
  project.confine.clear();
  int status = 0;
  auto note = [&](const std::string& text) {
    Status s = cli.writeOut(text);
    return s.ok() ? 0 : cli.fail(s);
  };
  if (std::string from = args.get("from"); !from.empty()) {
    if (int s = note("\nAnalyzing " + shownText(from) + "\n"); s != 0) return s;
    auto base = host::filepath::Abs(cli.path(from));
    if (!base.ok()) return cli.fail(base.status());
    std::vector<std::string> hook = {*base, "--format", "md"};
    if (!dryRun) hook = {*base, "--derive", "--format", "md", "-o", host::filepath::Join({root, ".quor", "analysis.md"})};
    status = std::max(status, runHook(project, "analyze", hook));
  }
  if (std::string agent = args.get("agent"); !agent.empty()) {
    if (int s = note("\n"); s != 0) return s;
    std::vector<std::string> hook = {"install", "--for", agent};
    if (force) hook.push_back("--force");
    if (dryRun) hook.push_back("--dry-run");
    status = std::max(status, runHook(project, "agent", hook));
  }
  if (std::string mcp = args.get("mcp"); !mcp.empty()) {
    if (int s = note("\n"); s != 0) return s;
    std::vector<std::string> hook = {"install"};
    for (std::string& c : splitList(mcp, clients::Names())) hook.push_back(std::move(c));
    if (dryRun) hook.push_back("--print");
    status = std::max(status, runHook(project, "mcp", hook));
  }
  if (dryRun) return status;

  std::string next = "\nNext:\n";
  if (dirGiven) next += "  cd " + shownText(dir) + "\n";
  next += "  " + cli.program + " check            # lint and run the golden tests\n";
  next += "  " + cli.program + " compile --all    # bundles in build/rules/\n";
  if (std::string from = args.get("from"); !from.empty()) {
    next += "  " + cli.program + " proposals list   # rulesets derived from " + shownText(from) + ", waiting for review\n";
  }
  if (int s = note(next); s != 0) return s;
  return status;
}

}  // namespace quor::cli
