/*
 * Carries out the output side of a command: resolving paths, writing results to one stream and
 * messages to another, and turning failures into exit statuses. The print functions encode first
 * and pass the finished text to printText, so an encoding error leaves standard output untouched.
 * Usage and help are built from the command table, whose own help row calls back into helpCommand.
 */
#include "cli/app/context.h"

#include "cli/app/commands.h"
#include "cli/app/program.h"
#include "cli/core/words.h"
#include "host/fsutil/path.h"
#include "quorvane/base/text.h"
#include "quorvane/json/json.h"

namespace quor::cli {

using quorvane::Object;
using quorvane::Problem;
using quorvane::Status;
using quorvane::Value;

std::string Cli::path(std::string_view p) const {
  if (p.empty() || p == "-" || host::filepath::IsAbs(p) || dir.empty()) return std::string(p);
  return host::filepath::Join(dir, p);
}

Status Cli::writeOut(std::string_view text) const { return out->write(text); }

void Cli::writeErr(std::string_view text) const { (void)err->write(text); }

int Cli::fail(const Status& error) const {
  // A load error may carry several problems, and each gets its own line. An empty list prints
  // nothing, yet the status is still 1.
  if (const std::vector<Problem>* problems = error.loadProblems()) {
    std::string text;
    for (const Problem& p : *problems) {
      text += shownText(p.code);
      text += ": ";
      text += shownText(p.message);
      text += '\n';
    }
    if (!text.empty()) writeErr(text);
    return 1;
  }
  // Only the error text is escaped; the line feed is added afterwards, so it stays a real line
  // end.
  writeErr(program + ": " + shownText(error.text()) + "\n");
  return 1;
}

int Cli::commandError(std::string_view command, std::string_view text, int status) const {
  std::string line = program;
  line += ' ';
  line += command;
  line += ": ";
  line += shownText(text);
  line += '\n';
  writeErr(line);
  return status;
}

void Cli::warn(std::string_view text) const {
  std::string line = "warning: ";
  line += shownText(text);
  line += '\n';
  writeErr(line);
}

int Cli::print(const Value& v) const {
  auto text = quorvane::MarshalIndent(v, "  ");
  if (!text.ok()) return fail(text.status());
  // Added before writing, so the text and its line feed go out in one write.
  text->push_back('\n');
  return printText(*text);
}

int Cli::printText(std::string_view text) const {
  Status s = writeOut(text);
  // fail reports on the error stream, so the message can still arrive when standard output is
  // broken.
  return s.ok() ? 0 : fail(s);
}

int Cli::print(const std::map<std::string, Value>& members) const { return print(Value(host::sortedObject(members))); }

int Cli::printJSON(const Value& v, const host::JsonOptions& options) const {
  auto text = host::encodeJSON(v, options);
  if (!text.ok()) return fail(text.status());
  text->push_back('\n');
  return printText(*text);
}

std::string Cli::usageText() const {
  std::string t = "usage: " + program + " [-C <dir>] [--config <quor.yaml>] [--no-color] <command> [arguments]\n\n";
  for (const Command& c : commands()) {
    t += "  ";
    // The longest name, "completion", has 10 characters, so width 11 keeps the summaries in one
    // column.
    t += quorvane::padRight(c.name, 11);
    t += ' ';
    t += c.summary;
    t += '\n';
  }
  t += "\nRun '" + program + " help <command>' for its options. Documentation: ";
  t += kDocsSite;
  t += "/reference/cli/\n";
  t += "\nRulesets are YAML or JSON. Parents are looked up among the *.ruleset.* files next to the ruleset, and\n"
       "entity schemas are resolved relative to it.\n";
  return t;
}

namespace {

std::string usageLine(const std::string& program, const Command& c) {
  std::string line = "usage: " + program + " ";
  line += c.name;
  line += ' ';
  line += c.synopsis;
  line += '\n';
  return line;
}

// Help texts name the program as it was invoked ({program}) and, where they
// show the command that registrations run, the version they pin ({version}).
std::string replaceProgram(std::string_view text, std::string_view program) {
  // The program name goes in first, and the result is searched for {version}.
  return quorvane::replaceAll(quorvane::replaceAll(text, "{program}", program), "{version}", ProgramVersion);
}

}  // namespace

void Cli::usage(std::string_view name) const {
  const Command* c = findCommand(name);
  writeErr(c ? usageLine(program, *c) : usageText());
}

int Cli::helpCommand(const std::vector<std::string>& words) const {
  std::string text;
  if (words.empty()) {
    text = usageText();
  } else {
    const Command* c = findCommand(words[0]);
    // Status 2 marks a wrong command line, as opposed to the 1 of fail. Words after the first are
    // ignored.
    if (c == nullptr) return commandError("help", "unknown command " + quorvane::quote(words[0]), 2);
    text = usageLine(program, *c);
    text += '\n';
    text += c->summary;
    text += '\n';
    if (!c->help.empty()) {
      text += '\n';
      text += replaceProgram(c->help, program);
    }
  }
  return printText(text);
}

}  // namespace quor::cli
