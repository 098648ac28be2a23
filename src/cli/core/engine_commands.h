// The seven commands that give the command line the engine's services:
// version, check, test, compile (one file, or --all for the project),
// manifest, evaluate and engine. They share one runner, core, which looks
// the command up in its table of options and runners, parses the command's
// options, and lets the row's runner check the positional words and call
// the operation below.
//
// Statuses: 0 success (an evaluation whatever its decision); 1 a failure
// reported through the shared failure output, problems found, or a failing
// write on standard output; 2 an option error ("<program> <command>:
// <error>", no usage line) or wrong positional words (the usage line); 3 an
// unusable project file (check/test without files, compile --all).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/expression/host.h"
#include "quorvane/ruleset/ruleset.h"

namespace quor::host::fsutil {
class Disk;
}

namespace quor::cli {

class Cli;
class Pipeline;

// The shared runner: the command name and the words after it.
int core(Cli& cli, std::string_view name, const std::vector<std::string>& words);

// The rows of the command table.
int versionCommand(Cli& cli, const std::vector<std::string>& words);
int checkCommand(Cli& cli, const std::vector<std::string>& words);
int testCommand(Cli& cli, const std::vector<std::string>& words);
int compileCommand(Cli& cli, const std::vector<std::string>& words);
int manifestCommand(Cli& cli, const std::vector<std::string>& words);
int evaluateCommand(Cli& cli, const std::vector<std::string>& words);
int engineCommand(Cli& cli, const std::vector<std::string>& words);

// One ruleset file into its bundle: printed, or written to output with the
// line "wrote <output>  <id>@<version>  <checksum>" (the output's name shown
// escaped, shownText). The output file is
// replaced whole through the atomic writer (old bytes or new, nothing
// between; 0644 less the umask for a new file, in a directory that exists);
// one reached through a descriptor's link (/dev/stdout) is written in
// place; anything but a regular file is refused.
int compile(Cli& cli, const std::string& file, const std::string& output);

// The source of manifest and evaluate is a bundle file (when bundlePath is
// not empty) or a manifest file. One that cannot be read or parsed fails
// with "<program>: <path>: <error>". One that does not load as what it was
// given as is shown as compile --all shows a ruleset that does not load:
// the file on a line of its own ("<path>:"), then the error (a LoadError's
// "<code>: <message>" lines, as the engine gives them); when the file is a
// ruleset source, a manifest given as a bundle or a bundle given as a
// manifest, a last line says so and what to run instead:
//
//   rules/orders.ruleset.yaml:
//   BUNDLE_UNSUPPORTED: not a Quorvane 1.x bundle
//   quor: rules/orders.ruleset.yaml is a ruleset source, not a bundle; compile it into a bundle
//     first: quor compile rules/orders.ruleset.yaml -o orders.bundle.json
//
// (the last line is one line; it is cut here to fit).
//
// One manifest of a ruleset or bundle file (file), or of the source; the
// client manifest when there is one and no channel is given. Printed, or
// written to output as compile writes its bundle. A file that is a bundle
// and does not load is named as a source is; a manifest given as file is
// named, with the hint to give it with --manifest, after the problems of
// loading it as a ruleset source.
int manifest(Cli& cli, const std::string& file, const std::string& bundlePath, const std::string& manifestPath,
             const std::string& channel, const std::string& output);

// One request ("-": JSON on standard input) against the source; the result
// printed with the order-keeping writer.
int evaluate(Cli& cli, const std::string& bundlePath, const std::string& manifestPath, const std::string& channel,
             const std::string& request, const quorvane::Operators* operators);

// Every ruleset of the project into the output directory (output as
// written, or output.dir): <id>.bundle.json and <id>.<channel>.manifest.json
// for each channel of output.manifests, each through the atomic writer and
// confined below the output directory. A second ruleset with an id already
// compiled in this run is refused: nothing of the first is overwritten.
//
// The files of a batch of rulesets are written together, each durable
// before it replaces its target (see fsutil::writeBatchBeneath), so the run
// waits for the disk once per batch, not once per file. What is printed,
// and in which order, is what writing file by file would print. An output
// directory that cannot be synced after the renames gives a warning (the
// files are written, their durability is not known).
int compileAll(Cli& cli, const std::string& output);
// The same on the given disk (tests make its calls fail).
int compileAll(Cli& cli, const std::string& output, const host::fsutil::Disk& disk);

}  // namespace quor::cli
