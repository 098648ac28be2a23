/*
 * Turns an argument list into one command run and an exit status. Main builds the Cli from the
 * program name and the streams and hands it to dispatch, which stores the leading global options
 * in it, finds the command word and calls that command's runner. An exception leaving dispatch
 * ends in Main as a message on err and status 1.
 */
#include "cli/app/main.h"

#include <cstdlib>
#include <exception>

#include "cli/app/commands.h"
#include "cli/app/context.h"
#include "quorvane/base/text.h"

namespace quor::cli {

namespace {

int dispatch(Cli& cli, const std::vector<std::string>& args) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "-h" || w == "--help")
      return cli.helpCommand({args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()});
    if (w == "--version" || w == "-V") return findCommand("version")->run(cli, {});
    if (w == "--no-color") {
      // For child processes; nothing in the program reads it.
      ::setenv("NO_COLOR", "1", 1);
      continue;
    }
    // Both spellings work: --config=a=b splits at the first '=' and yields a=b, while --config a
    // consumes the next argument.
    size_t eq = w.find('=');
    std::string_view name = std::string_view(w).substr(0, eq);
    if (name != "-C" && name != "--config") break;
    std::string value;
    if (eq != std::string::npos) {
      value = w.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      cli.writeErr(cli.program + ": " + std::string(name) + " needs a value\n");
      return 2;
    }
    (name == "-C" ? cli.dir : cli.configPath) = std::move(value);
  }
  if (i == args.size()) {
    cli.writeErr(cli.usageText());
    return 2;
  }
  const std::string& word = args[i];
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  // Only the word right after the command is tested, so a later --help reaches the runner. The
  // help command is exempt and gets its words unchanged.
  if (word != "help" && !rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) return cli.helpCommand({word});
  const Command* c = findCommand(word);
  if (c == nullptr) {
    cli.writeErr(cli.program + ": unknown command " + quorvane::quote(word) + "\n\n" + cli.usageText());
    return 2;
  }
  return c->run(cli, rest);
}

}  // namespace

int Main(const std::string& program, const std::vector<std::string>& args, std::shared_ptr<InStream> in,
         std::shared_ptr<OutStream> out, std::shared_ptr<OutStream> err) {
  // err is copied, not moved, because the handlers below still write to it.
  Cli cli(program, std::move(in), std::move(out), err);
  try {
    return dispatch(cli, args);
  } catch (const std::exception& e) {
    (void)err->write(program + ": internal error: " + e.what() + "\n");
  } catch (...) {
    (void)err->write(program + ": internal error\n");
  }
  return 1;
}

}  // namespace quor::cli
