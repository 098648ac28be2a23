// The planned files of `agent install` and its runner. The templates carry
// {{rules}} and {{out}} (the project's directories as project paths) and the
// editor rule {{playbook}}; they are filled here and nowhere else.
#include "cli/agent/agent.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "assets/assets.h"
#include "cli/agent/agent_tools.h"
#include "cli/agent/managed_block.h"
#include "cli/app/args.h"
#include "cli/app/context.h"
#include "cli/config/config.h"
#include "cli/core/words.h"
#include "host/fsutil/confined_join.h"
#include "host/fsutil/files.h"
#include "host/fsutil/links.h"
#include "host/fsutil/path.h"
#include "quorvane/base/text.h"

namespace quor::cli {

namespace {

using quorvane::Status;

constexpr std::string_view kClaudeBody =
    "Business rules: follow the Quorvane section of @AGENTS.md. Sub-agents: quor-analyst,\n"
    "quor-author, quor-reviewer, quor-tester (.claude/agents/). Skill: quorvane.\n";

// A managed file: where it lives, the title of a new file, and its body.
struct Managed {
  std::string path;
  std::string title;
  std::string body;
};

// A template file: where it lives and its content.
struct Whole {
  std::string path;
  std::string content;
};

// The project directory as a "/"-separated path relative to the root, or
// the default when no relative path can be formed.
std::string projectPath(const std::string& root, const std::string& dir, std::string_view fallback) {
  auto rel = host::filepath::Rel(root, dir);
  if (!rel.ok()) return std::string(fallback);
  return quorvane::backslashToSlash(*rel);
}

// One pass over the text, so that a replacement value is never read again
// as a placeholder.
std::string fill(std::string_view text, const std::string& rules, const std::string& out) {
  static constexpr std::string_view kRules = "{{rules}}";
  static constexpr std::string_view kOut = "{{out}}";
  std::string result;
  result.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, kRules.size(), kRules) == 0) {
      result += rules;
      at += kRules.size();
    } else if (text.compare(at, kOut.size(), kOut) == 0) {
      result += out;
      at += kOut.size();
    } else {
      result += text[at++];
    }
  }
  return result;
}

std::string withPlaybook(std::string_view text, const std::string& playbook) {
  static constexpr std::string_view kPlaybook = "{{playbook}}";
  std::string result(text);
  if (size_t at = result.find(kPlaybook); at != std::string::npos) result.replace(at, kPlaybook.size(), playbook);
  return result;
}

// The current bytes of a managed file. A missing file is empty. So is a
// path the writer will refuse anyway (outside the project, not a regular
// file), which then reports it. A file that exists but cannot be read
// (permissions, size) is an error: taking it for empty would replace the
// user's text with a bare block.
quorvane::StatusOr<std::string> currentContent(const std::string& root, const std::string& rel) {
  auto full = host::fsutil::safeJoin(root, rel);
  if (!full.ok()) return std::string();
  int openErrno = 0;
  auto bytes = host::fsutil::readRegularFile(*full, host::fsutil::kNamedFileLimit, &openErrno);
  if (bytes.ok()) return bytes;
  if (openErrno == ENOENT || openErrno == ENOTDIR) return std::string();
  struct stat st;
  if (openErrno == 0 && ::stat(full->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::string();
  return bytes.status();
}

int usage(Cli& cli) {
  cli.usage("agent");
  return 2;
}

}  // namespace

AgentFiles agentFiles(const Cli& cli, const std::string& root, const std::vector<std::string>& tools) {
  std::string rules = "rules";
  std::string out = "build/rules";
  if (auto config = loadConfig(cli); config.ok()) {
    rules = projectPath(root, config->RulesDir(), "rules");
    out = projectPath(root, config->OutDir(), "build/rules");
  }
  const std::string playbook = fill(assets::Template("playbook.md"), rules, out);
  const std::string skill = fill(assets::Template("skill.md"), rules, out);

  std::vector<Managed> managed = {{"AGENTS.md", "Agent instructions", playbook}};
  std::vector<Whole> whole;
  for (const std::string& tool : tools) {
    if (tool == "claude") {
      managed.push_back({"CLAUDE.md", "CLAUDE.md", std::string(kClaudeBody)});
      for (const std::string& name : assets::ClaudeAgents()) {
        whole.push_back({".claude/agents/" + name, fill(assets::Template("claude-agents/" + name), rules, out)});
      }
      whole.push_back({".claude/skills/quorvane/SKILL.md", skill});
    } else if (tool == "codex") {
      whole.push_back({".agents/skills/quorvane/SKILL.md", skill});
    } else if (tool == "cursor") {
      whole.push_back({".cursor/rules/quorvane.mdc", withPlaybook(assets::Template("cursor.mdc"), playbook)});
    } else if (tool == "copilot") {
      managed.push_back({".github/copilot-instructions.md", "Copilot instructions", playbook});
    } else if (tool == "gemini") {
      managed.push_back({"GEMINI.md", "GEMINI.md", playbook});
    }
  }

  // A managed path that leads by links to the same file as an earlier one
  // (CLAUDE.md as a link to AGENTS.md is common) gets the earlier one's
  // block: a file holds one block, and two different ones would replace
  // each other on every run.
  std::vector<std::string> targets;
  for (size_t i = 0; i < managed.size(); ++i) {
    std::string target;
    if (auto full = host::fsutil::safeJoin(root, managed[i].path); full.ok()) {
      if (auto real = host::fsutil::EvalSymlinks(*full); real.ok()) target = std::move(*real);
    }
    for (size_t j = 0; j < i && !target.empty(); ++j) {
      if (targets[j] == target) {
        managed[i].title = managed[j].title;
        managed[i].body = managed[j].body;
        break;
      }
    }
    targets.push_back(std::move(target));
  }

  AgentFiles result;
  for (const Managed& m : managed) {
    auto existing = currentContent(root, m.path);
    if (!existing.ok()) {
      result.problems.push_back(m.path + ": " + existing.status().text());
      continue;
    }
    auto content = upsertBlock(*existing, m.title, m.body);
    if (!content.ok()) {
      result.problems.push_back(m.path + ": " + content.status().text());
      continue;
    }
    // A file past the read limit could not be read again: the next run
    // would refuse it instead of finding it unchanged.
    static_assert(host::fsutil::kNamedFileLimit == size_t{16} << 20, "the message names the limit");
    if (content->size() > host::fsutil::kNamedFileLimit) {
      result.problems.push_back(m.path + ": with the block it would be larger than 16 MiB; it is left as it is");
      continue;
    }
    result.files.push_back({m.path, std::move(*content), 0, /*keepEOL=*/true});
    result.managed.insert(m.path);
  }
  for (Whole& w : whole) result.files.push_back({w.path, std::move(w.content), 0, /*keepEOL=*/false});
  return result;
}

int agentCommand(Cli& cli, const std::vector<std::string>& words) {
  if (words.empty() || words[0] != "install") return usage(cli);
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  ParsedArgs args = parseArgs(rest, {{"--for", "for"}}, {"--print", "--force", "--dry-run"});
  if (!args.error.ok()) {
    cli.commandError("agent install", args.error.text(), 2);
    return usage(cli);
  }
  if (!args.positional.empty()) return usage(cli);

  const std::vector<std::string> known = agentTools();
  std::vector<std::string> tools = known;
  if (std::string list = args.get("for"); !list.empty()) tools = splitList(list, known);
  for (const std::string& tool : tools) {
    if (std::find(known.begin(), known.end(), tool) == known.end()) {
      cli.writeErr(cli.program + " agent install: unknown tool " + quorvane::quote(tool) + " (" +
                   quorvane::join(known, ", ") + ", all)\n");
      return 2;
    }
  }

  auto root = projectRoot(cli);
  if (!root.ok()) return cli.fail(root.status());

  AgentFiles plan = agentFiles(cli, *root, tools);
  if (!plan.problems.empty()) {
    for (const std::string& p : plan.problems) cli.commandError("agent install", p, 1);
    return 1;
  }

  if (args.has("--print")) {
    std::string text;
    for (const FileWrite& f : plan.files) text += "==> " + f.path + " <==\n" + f.content + "\n";
    return cli.printText(text);
  }

  const bool force = args.has("--force");
  const bool dryRun = args.has("--dry-run");
  if (int s = cli.printText(cli.program + " agent install --for " + quorvane::join(tools, ",") + " (" +
                            shownText(*root) + ")\n");
      s != 0) {
    return s;
  }

  std::vector<FileWrite> managed, other;
  for (FileWrite& f : plan.files) (plan.managed.count(f.path) ? managed : other).push_back(std::move(f));
  // Managed blocks are always brought up to date; template files only with --force.
  WriteResult written = writeFiles(*root, managed, /*force=*/true, dryRun);
  if (written.error.ok()) {
    WriteResult rest = writeFiles(*root, other, force, dryRun);
    written.outcomes.insert(written.outcomes.end(), rest.outcomes.begin(), rest.outcomes.end());
    written.error = rest.error;
  }
  for (WriteOutcome& o : written.outcomes) {
    if (o.action == kOverwritten && plan.managed.count(o.path)) o.action = "updated";
  }
  if (int s = cli.printText(outcomeLines(written.outcomes)); s != 0) return s;
  if (!written.error.ok()) return cli.fail(written.error);
  return 0;
}

}  // namespace quor::cli
