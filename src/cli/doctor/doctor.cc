/*
 * Collects the state of an installation and its project as a list of Diagnosis rows, then prints
 * the list as aligned text or as JSON. diagnose sets the order: the program itself, PATH and the
 * latest release first, then projectRows, clientRows and agentRow, which append to the same vector
 * through add. The status constants tie the two halves together: the probes write them, and
 * doctorCommand compares against them to pick the label and the exit status. Only projectRows can
 * add a kFail row, so only the project file and its rulesets can turn the exit status to 1.
 */
#include "cli/doctor/doctor.h"

#include <sys/stat.h>
#include <unistd.h>

#include "cli/agent/agent_tools.h"
#include "cli/app/args.h"
#include "cli/app/context.h"
#include "cli/app/program.h"
#include "cli/config/config.h"
#include "cli/core/check.h"
#include "cli/core/paths.h"
#include "cli/core/words.h"
#include "cli/doctor/latest_version.h"
#include "cli/proposals/open_store.h"
#include "clients/clients.h"
#include "host/fsutil/atomic.h"
#include "host/fsutil/path.h"
#include "host/records/json_out.h"
#include "quorvane/base/text.h"

namespace quor::cli {

using quorvane::Object;
using quorvane::Value;

namespace {

constexpr std::string_view kOk = "ok";
constexpr std::string_view kWarn = "warn";
constexpr std::string_view kFail = "fail";

// The path of the running program; empty when the system does not say.
std::string executablePath() {
  // readlink cuts a long path without saying so and writes no terminator. A result that fills all
  // 4096 bytes may therefore be cut and counts as unknown; 4095 bytes is the longest path
  // accepted.
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return "";
  buf.resize(static_cast<size_t>(n));
  // Linux adds this suffix to the link text once the running file has been unlinked, as when an
  // upgrade replaces it: "/usr/bin/quor (deleted)" is reported as "/usr/bin/quor".
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.size() > kDeleted.size() && buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    buf.resize(buf.size() - kDeleted.size());
  }
  return buf;
}

// Whether a readable regular file holds the text; unreadable counts as no.
bool fileContains(const std::string& path, std::string_view text) {
  auto data = host::fsutil::readRegularFile(path, host::fsutil::kReadLimit);
  return data.ok() && data->find(text) != std::string::npos;
}

// The braces fill Diagnosis by position, so the order here must follow the order of its fields. An
// empty fix prints no second line in the text output.
void add(std::vector<Diagnosis>& rows, std::string check, std::string_view status, std::string detail,
         std::string fix = "") {
  rows.push_back({std::move(check), std::string(status), std::move(detail), std::move(fix)});
}

void projectRows(Cli& cli, std::vector<Diagnosis>& rows) {
  auto config = loadConfig(cli);
  if (!config.ok()) {
    // No project file is only a warning, since the command may be run outside a project; a file
    // that exists but does not load is a failure. Both return here, because the checks below need
    // the loaded root and rules directory.
    if (isNoConfig(config.status())) {
      add(rows, "quor.yaml", kWarn, "no project configuration found", cli.program + " init");
    } else {
      add(rows, "quor.yaml", kFail, config.status().text(), "fix the file; " + std::string(kProjectConfigURL));
    }
    return;
  }
  add(rows, "quor.yaml", kOk, config->path);

  const std::string rulesDir = config->RulesDir();
  std::vector<std::string> leftOut;
  std::vector<std::string> files = findRulesets(cli, rulesDir, config->rules.include, &leftOut);
  if (files.empty()) {
    add(rows, "rulesets", kWarn, "none under " + rulesDir, cli.program + " init, or set rules.dir");
  } else {
    Pipeline pipeline(cli);
    pipeline.alreadyWarned(leftOut);
    size_t bad = 0;
    for (const std::string& f : files) {
      // Counts files, not problems: a ruleset with several errors adds one, so two faulty files of
      // five read "2 of 5 do not pass check".
      if (pipeline.checkFile(f).bad() > 0) ++bad;
    }
    if (bad == 0) {
      add(rows, "rulesets", kOk, std::to_string(files.size()) + " pass check");
    } else {
      add(rows, "rulesets", kFail, std::to_string(bad) + " of " + std::to_string(files.size()) + " do not pass check",
          cli.program + " check");
    }
  }

  if (fileContains(host::filepath::Join(config->root, ".gitignore"), ".quor")) {
    add(rows, ".gitignore", kOk, ".quor/ is ignored");
  } else {
    add(rows, ".gitignore", kWarn, ".quor/ is not ignored", "add .quor/ to .gitignore");
  }

  // Gives a row only when something waits. A store that does not open, a list that fails and an
  // empty list add nothing.
  if (auto s = store(cli); s.ok()) {
    if (auto pending = s->List("pending"); pending.ok() && !pending->empty()) {
      add(rows, "proposals", kWarn, std::to_string(pending->size()) + " waiting for review",
          cli.program + " proposals list");
    }
  }
}

void clientRows(Cli& cli, const std::string& root, std::vector<Diagnosis>& rows) {
  const std::string home = getEnv("HOME");
  const std::string codexHome = getEnv("CODEX_HOME");
  bool any = false;
  for (const clients::Client& client : clients::Clients()) {
    for (std::string_view scope : {"project", "user"}) {
      // Without a known home directory (or project root) the file would be
      // looked for relative to the working directory: no such file counts.
      if (scope == "project" && root.empty()) continue;
      // CODEX_HOME can stand in for HOME, but for codex alone: with HOME empty and CODEX_HOME set,
      // codex is the one client still looked up in the user scope.
      if (scope == "user" && home.empty() && !(client.Name == "codex" && !codexHome.empty())) continue;
      auto path = clients::Locate(scope, root, home, codexHome, client);
      if (!path.ok() || !fileContains(*path, "quorvane")) continue;
      add(rows, "MCP: " + std::string(client.Name), kOk, *path);
      any = true;
    }
  }
  // A single warning for all clients together; one registration in either scope is enough to
  // suppress it.
  if (!any) {
    add(rows, "MCP", kWarn, "no AI tool is configured to use the quorvane MCP server",
        cli.program + " mcp install claude (or codex, cursor, windsurf, gemini, vscode)");
  }
}

void agentRow(Cli& cli, const std::string& root, std::vector<Diagnosis>& rows) {
  const std::string fix = cli.program + " agent install";
  // An empty root is turned into an error value, so it ends in the same row as a missing or
  // unreadable AGENTS.md. fileContains would not do here, as it cannot tell a missing file from a
  // missing section.
  auto data = root.empty()
                  ? quorvane::StatusOr<std::string>(quorvane::Status::Plain("no project root"))
                  : host::fsutil::readRegularFile(host::filepath::Join(root, "AGENTS.md"), host::fsutil::kReadLimit);
  if (!data.ok()) {
    add(rows, "agent instructions", kWarn, "no AGENTS.md", fix);
  } else if (data->find(kBlockMarker) == std::string::npos) {
    add(rows, "agent instructions", kWarn, "AGENTS.md has no Quorvane section", fix);
  } else {
    add(rows, "agent instructions", kOk, "AGENTS.md");
  }
}

// Each label is four characters wide, which keeps the columns in line.
std::string label(std::string_view status) {
  if (status == kOk) return "ok  ";
  if (status == kWarn) return "WARN";
  return "FAIL";
}

}  // namespace

std::string lookPath(const std::string& name) {
  const std::string path = getEnv("PATH");
  size_t from = 0;
  for (;;) {
    size_t colon = path.find(':', from);
    // PATH "/a::/b" yields "/a", "." and "/b"; an empty PATH yields the single element ".".
    std::string dir = path.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    if (dir.empty()) dir = ".";
    std::string candidate = host::filepath::Join(dir, name);
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0) {
      // A match under a relative element ends the search with the empty text instead of moving on:
      // a shell would run that file, so naming a later one would mislead.
      return host::filepath::IsAbs(candidate) ? candidate : "";
    }
    if (colon == std::string::npos) return "";
    from = colon + 1;
  }
}

std::vector<Diagnosis> diagnose(Cli& cli) {
  std::vector<Diagnosis> rows;
  const std::string version = engineVersion();

  add(rows, "command", kOk,
      cli.program + " " + version + " on " + std::string(kBuildOS) + "/" + std::string(kBuildArch) + " (" +
          executablePath() + ")");

  if (std::string found = lookPath("quor"); !found.empty()) {
    add(rows, "PATH", kOk, found);
  } else {
    add(rows, "PATH", kWarn, "quor is not on PATH", "add the install directory to PATH, or use npx -y @quorvane/cli");
  }

  // Any non-empty value skips the request, "0" included.
  if (getEnv("QUOR_NO_NETWORK").empty()) {
    // What the network says is shown with its control characters escaped.
    auto latest = latestVersion(kLatestVersionURL);
    if (!latest.ok()) {
      add(rows, "latest version", kWarn,
          shownText("could not reach " + hostOf(kLatestVersionURL) + ": " + latest.status().text()),
          "set QUOR_NO_NETWORK=1 to skip this check offline");
    } else if (*latest != version) {
      // The versions are compared for equality, not order, so a build newer than the release lands
      // here too; hence the neutral "to change".
      add(rows, "latest version", kWarn, "this is " + version + "; the latest release is " + shownText(*latest),
          "to change, see " + std::string(kInstallURL));
    } else {
      add(rows, "latest version", kOk, shownText(*latest));
    }
  }

  projectRows(cli, rows);

  auto root = projectRoot(cli);
  // The empty text stands for "no root": clientRows then skips the project scope, and agentRow
  // warns.
  const std::string rootDir = root.ok() ? *root : "";
  clientRows(cli, rootDir, rows);
  agentRow(cli, rootDir, rows);
  return rows;
}

int doctorCommand(Cli& cli, const std::vector<std::string>& words) {
  ParsedArgs args = parseArgs(words, {}, {"--json"});
  if (!args.error.ok() || !args.positional.empty()) {
    cli.usage("doctor");
    return 2;
  }
  std::vector<Diagnosis> rows = diagnose(cli);
  bool failed = false;
  // Warnings do not count, so a run with nothing worse exits with 0 and reports "ok" as true in
  // JSON.
  for (const Diagnosis& d : rows) failed = failed || d.status == kFail;

  if (args.has("--json")) {
    quorvane::List checks = quorvane::List::New();
    for (const Diagnosis& d : rows) {
      Object row = Object::New();
      row.Set("check", Value::String(d.check));
      row.Set("status", Value::String(d.status));
      row.Set("detail", Value::String(d.detail));
      host::setOmitEmpty(row, "fix", Value::String(d.fix));
      checks.push_back(Value(row));
    }
    int s = cli.printJSON(Value(host::sortedObject({{"checks", Value(checks)}, {"ok", Value::Bool(!failed)}})));
    // A failed print takes precedence over the outcome of the checks.
    if (s != 0) return s;
  } else {
    // A row is one line, and so is its fix: the details name files and
    // quote what documents hold, so a line feed in a name is shown escaped
    // rather than starting a row of its own.
    std::string text;
    for (const Diagnosis& d : rows) {
      // Escaping comes before padding, so the width counts what is really shown. The detail starts
      // after 4 + 2 + 20 + 1 = 27 characters, and the arrow of the fix line falls under its first
      // character.
      text += label(d.status) + "  " + quorvane::padRight(shownText(d.check), 20) + " " + shownText(d.detail) + "\n";
      if (!d.fix.empty()) text += "      " + std::string(20, ' ') + " -> " + shownText(d.fix) + "\n";
    }
    if (int s = cli.printText(text); s != 0) return s;
  }
  return failed ? 1 : 0;
}

}  // namespace quor::cli
