// The command context `cli` that every runner receives, and the output
// operations shared by every command.
//
// Runners write only to the context's streams, never to the process streams:
// results to `out`, messages, warnings and usage lines to `err`. The context
// is copied, never shared: a copy keeps the same streams (they are shared
// objects) unless it replaces them, as the agent server does with `out`.
//
// Message forms: "<program>: <text>" for errors of the program as a whole
// and of the shared failure output (fail), "<program> <command>: <text>" for
// errors a command reports itself (commandError); a LoadError prints one
// "<code>: <message>" line per problem and no program name. Each message is
// one line: the texts name files and quote what documents, the command line
// and the network hold, so every control character in them, line feeds and
// tabs included, is shown escaped (shownText), and a file name cannot begin
// a line that reads as the program's own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/streams.h"
#include "host/records/json_out.h"
#include "host/yaml/document.h"
#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::cli {

class DocumentCache;

class Cli {
 public:
  Cli(std::string program, std::shared_ptr<InStream> in, std::shared_ptr<OutStream> out, std::shared_ptr<OutStream> err)
      : program(std::move(program)), in(std::move(in)), out(std::move(out)), err(std::move(err)) {}

  std::string program;             // begins every message, replaces {program} in help texts
  std::shared_ptr<InStream> in;    // the command's standard input
  std::shared_ptr<OutStream> out;  // where results go
  std::shared_ptr<OutStream> err;  // where messages, warnings and usage lines go
  std::string dir;                 // the -C directory as written; empty when none was given
  std::string configPath;          // the --config path as written; empty when none was given
  std::string confine;             // root below which files rulesets name may be read; empty: anywhere
  // Parsed project files kept from one agent tool call to the next (the
  // agent server's tools only; see core/document_cache.h); null: none kept.
  std::shared_ptr<DocumentCache> documents;

  // How a JSON text that does not read is reported: with where the reader
  // stopped on the command line; under a confinement root (the agent
  // server) as the reader gives it, so that the server's answers keep the
  // reader's text.
  host::JsonErrors jsonErrors() const {
    return confine.empty() ? host::JsonErrors::kPlaced : host::JsonErrors::kAsRead;
  }

  // The -C directory, or "." when none was given.
  std::string workDir() const { return dir.empty() ? "." : dir; }

  // A command-line path: unchanged when empty, "-" or absolute; else joined
  // to the -C directory (and so cleaned) when one was given; else unchanged.
  std::string path(std::string_view p) const;
  // The same rule, for the values of -o/--output.
  std::string outPath(std::string_view p) const { return path(p); }

  // Standard output: the whole text, or the write error.
  quorvane::Status writeOut(std::string_view text) const;
  // Standard error; a failing write there has nowhere to be reported.
  void writeErr(std::string_view text) const;

  // The shared failure output: a LoadError anywhere in the error's chain as
  // one "<code>: <message>" line per problem; any other error as
  // "<program>: <text>". Returns 1. Code, message and text are shown
  // escaped (shownText), each on its one line.
  int fail(const quorvane::Status& error) const;
  // "<program> <command>: <text>" and a line feed on standard error, the
  // text shown escaped (shownText); returns status.
  int commandError(std::string_view command, std::string_view text, int status) const;
  // A warning line: "warning: <text>" on standard error, the text's control
  // characters escaped (shownText); the status is not changed by it.
  void warn(std::string_view text) const;

  // An engine record through the order-keeping writer, indented by two
  // blanks, and a line feed; 0, or fail's 1 for a writer or write error.
  int print(const quorvane::Value& v) const;
  // A map from text to values: its keys in byte order.
  int print(const std::map<std::string, quorvane::Value>& members) const;
  // One of the tool's own records through the general encoder (two-blank
  // indent, HTML escaping off unless the options say otherwise) and a line
  // feed; 0, or fail's 1 for an encoder or write error.
  int printJSON(const quorvane::Value& v, const host::JsonOptions& options = {}) const;
  // The text on standard output as it is; 0, or fail's 1 for a write error.
  int printText(std::string_view text) const;

  // The general usage text.
  std::string usageText() const;
  // The usage line of a command on standard error ("usage: <program>
  // <name> <synopsis>"), or the whole usage text for a name not in the
  // table. Callers return 2 after it.
  void usage(std::string_view name) const;
  // The runner of `help`: the usage text, or one command's help, on
  // standard output (0); "<program> help: unknown command %q" (2).
  int helpCommand(const std::vector<std::string>& words) const;
};

}  // namespace quor::cli
