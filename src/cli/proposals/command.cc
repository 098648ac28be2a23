// Every option is accepted after every sub-command and ignored where it
// means nothing; the store is opened before the sub-command is looked at,
// so a broken project file answers 3 for any of them.
//
// What a proposal holds was written by an agent or a derivation, and the
// text views put it on a reviewer's terminal: control characters in it are
// shown escaped (shownText), so no escape sequence can hide or rewrite
// what is reviewed. Line feeds and tabs stay; plain text is unchanged. The
// JSON views escape by their own rules.
#include "cli/proposals/command.h"

#include <optional>

#include "cli/app/args.h"
#include "cli/app/context.h"
#include "cli/core/words.h"
#include "cli/proposals/line_diff.h"
#include "cli/proposals/open_store.h"
#include "host/fsutil/files.h"
#include "host/fsutil/root.h"
#include "host/records/json_out.h"
#include "quorvane/base/text.h"

namespace quor::cli {

using quorvane::List;
using quorvane::Object;
using quorvane::Status;
using quorvane::Value;

namespace {

constexpr std::string_view kCommand = "proposals";

std::vector<std::string> shownAll(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& s : items) out.push_back(shownText(s));
  return out;
}

// Writes to standard output; a failed write goes to the shared failure
// output (1).
struct Out {
  const Cli& cli;
  Status status;
  bool write(std::string_view text) {
    if (status.ok()) status = cli.writeOut(text);
    return status.ok();
  }
};

int listProposals(const Cli& cli, const proposals::Store& store, const std::string& status, bool json) {
  auto list = store.List(status);
  if (!list.ok()) return cli.fail(list.status());
  if (json) {
    List records = List::New();
    for (const proposals::Proposal& p : *list) records.push_back(proposals::proposalValue(p));
    return cli.printJSON(records);
  }
  std::string text;
  if (list->empty()) {
    text = "no proposals in " + store.Dir + "\n";
  }
  for (const proposals::Proposal& p : *list) {
    text += quorvane::padRight(shownText(p.ID), 40) + " " + quorvane::padRight(shownText(p.Status), 8) + " " +
            quorvane::padRight(shownText(p.Origin), 8) + " " + p.Created.minutes() + "  " + shownText(p.Title) + "\n";
  }
  return cli.printText(text);
}

int acceptProposal(const Cli& cli, const proposals::Store& store, const std::string& id, bool force) {
  std::vector<std::string> warnings;
  auto p = store.Accept(id, force, nullptr, &warnings);
  if (!p.ok()) return cli.commandError("proposals accept", p.status().text(), 1);
  for (const std::string& w : warnings) cli.warn(w);
  std::string text = "accepted " + id + ":\n";
  for (const proposals::File& f : p->Files) text += "  wrote " + shownText(f.Path) + "\n";
  text += "Next: " + cli.program + " check, then commit the files.\n";
  return cli.printText(text);
}

int rejectProposal(const Cli& cli, const proposals::Store& store, const std::string& id, const std::string& reason) {
  auto p = store.Reject(id, reason);
  if (!p.ok()) return cli.commandError("proposals reject", p.status().text(), 1);
  return cli.printText("rejected " + id + "\n");
}

// The current text of a file a proposal replaces, opened beneath the
// project root so that a link swapped in after the name is checked leads
// nowhere; empty when it is missing, not a regular file or outside.
std::string currentText(const std::optional<host::fsutil::Root>& root, const std::string& project,
                        std::string_view rel) {
  if (!root) return {};
  auto target = proposals::TargetWithin(project, rel);
  if (!target.ok()) return {};
  auto current = host::fsutil::readBeneath(*root, *target, {});
  return current.ok() ? std::move(*current) : std::string();
}

}  // namespace

int showProposal(const Cli& cli, const proposals::Store& store, std::string_view id, bool diff, bool json) {
  auto got = store.Get(id);
  if (!got.ok()) return cli.commandError("proposals show", got.status().text(), 1);
  const proposals::Proposal& p = *got;

  if (json) {
    List files = List::New();
    for (const proposals::File& f : p.Files) {
      auto content = store.Content(id, f.Path);
      Object record = proposals::fileValue(f);
      record.Set("content", Value::String(content.ok() ? *content : std::string()));
      files.push_back(record);
    }
    return cli.printJSON(host::sortedObject({{"files", files}, {"proposal", proposals::proposalValue(p)}}));
  }

  // The project is opened once; each replaced file is read beneath it.
  std::optional<host::fsutil::Root> root;
  if (diff) {
    if (auto opened = host::fsutil::Root::Open(store.Root); opened.ok()) root.emplace(std::move(*opened));
  }
  Out out{cli, Status::Ok()};
  std::string head =
      shownText(p.ID) + "  " + shownText(p.Title) + "  (" + shownText(p.Status) + ", " + shownText(p.Origin) + ")\n";
  if (!p.Rationale.empty()) head += "\n" + shownLines(p.Rationale) + "\n";
  if (!p.SourceRefs.empty()) head += "\nFrom: " + quorvane::join(shownAll(p.SourceRefs), ", ") + "\n";
  if (!out.write(head)) return cli.fail(out.status);
  for (const proposals::File& f : p.Files) {
    std::string text =
        "\n== " + shownText(f.Path) + " (" + (f.Before.empty() ? "new file" : "replaces the existing file") + ")\n";
    for (const std::string& line : f.Problems) text += "  PROBLEM " + shownText(line) + "\n";
    for (const std::string& line : f.Notes) text += "  NOTE    " + shownText(line) + "\n";
    if (!out.write(text)) return cli.fail(out.status);
    auto content = store.Content(id, f.Path);
    if (!content.ok()) return cli.fail(content.status());
    if (diff && !f.Before.empty()) {
      std::string old = currentText(root, store.Root, f.Path);
      text = shownLines(lineDiff(old, *content));
    } else {
      text = shownLines(*content);
    }
    if (!out.write(text)) return cli.fail(out.status);
  }
  return 0;
}

int proposalsCommand(Cli& cli, const std::vector<std::string>& words) {
  if (words.empty()) {
    cli.usage(kCommand);
    return 2;
  }
  const std::string& sub = words[0];
  ParsedArgs args = parseArgs(std::vector<std::string>(words.begin() + 1, words.end()),
                              {{"--status", "status"}, {"--reason", "reason"}}, {"--json", "--diff", "--force"});
  if (!args.error.ok()) return cli.commandError(kCommand, args.error.text(), 2);
  auto s = store(cli);
  if (!s.ok()) return cli.commandError(kCommand, s.status().text(), 3);

  const size_t positional = args.positional.size();
  if (sub == "list" && positional == 0) {
    // A status outside the four states would list nothing and look like an
    // empty store: wrong use, as other bad option values are.
    const std::string status = args.get("status");
    if (!status.empty() && status != proposals::kPending && status != proposals::kInvalid &&
        status != proposals::kAccepted && status != proposals::kRejected) {
      cli.commandError(kCommand, "--status is pending, invalid, accepted or rejected", 2);
      cli.usage(kCommand);
      return 2;
    }
    return listProposals(cli, *s, status, args.has("--json"));
  }
  if (sub == "show" && positional == 1) {
    return showProposal(cli, *s, args.positional[0], args.has("--diff"), args.has("--json"));
  }
  if (sub == "accept" && positional == 1) return acceptProposal(cli, *s, args.positional[0], args.has("--force"));
  if (sub == "reject" && positional == 1) return rejectProposal(cli, *s, args.positional[0], args.get("reason"));
  cli.usage(kCommand);
  return 2;
}

}  // namespace quor::cli
