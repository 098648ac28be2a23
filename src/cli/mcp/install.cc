#include "cli/mcp/install.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "cli/app/args.h"
#include "cli/app/program.h"
#include "cli/config/config.h"
#include "cli/core/words.h"
#include "clients/command.h"
#include "clients/merge.h"
#include "clients/target.h"
#include "host/fsutil/confined_join.h"
#include "host/fsutil/files.h"
#include "quorvane/base/text.h"

namespace quor::cli {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

constexpr std::string_view kCommand = "mcp install";
constexpr std::string_view kDefaultName = "quorvane";

// The package the npx form starts. It is pinned to this program's version:
// a project that commits the registration gets the server it was set up
// with, not whatever release is newest on the day a tool starts it.
std::string pinnedPackage() { return "@quorvane/cli@" + engineVersion(); }

std::string usageLine(const Cli& cli) {
  return "usage: " + cli.program + " mcp install <" + quorvane::join(clients::Names(), "|") +
         "|all>... [--scope project|user] [--print] [--file] [--command npx|binary] [--force]\n";
}

// The absolute path of the running program.
StatusOr<std::string> executablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return host::fsutil::osError("readlink", "/proc/self/exe", errno);
  if (n == 0 || static_cast<size_t>(n) >= buf.size())
    return host::fsutil::osError("readlink", "/proc/self/exe", ENAMETOOLONG);
  buf.resize(static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.size() > kDeleted.size() && buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    buf.resize(buf.size() - kDeleted.size());
  }
  return buf;
}

// The first failing write to standard output is kept; later writes are
// skipped, and the runner ends with it.
struct Out {
  const Cli& cli;
  Status error;
  void operator()(std::string_view text) {
    if (error.ok()) error = cli.writeOut(text);
  }
};

// The client's configuration file for the scope. Without a known home
// directory a user file is refused: joined to an empty home it would land
// in whatever the working directory is.
StatusOr<std::string> locate(std::string_view scope, const std::string& root, const std::string& home,
                             const std::string& codexHome, const clients::Client& client) {
  if (scope == "user" && !client.User.empty() && home.empty() && !(client.Name == "codex" && !codexHome.empty())) {
    return Status::Plain("$HOME is not defined");
  }
  return clients::Locate(scope, root, home, codexHome, client);
}

// A project file is written only when it stays inside the project: a
// link that a cloned repository carries must not lead the write to a file
// elsewhere on the machine. Links inside the project are followed.
Status confined(std::string_view scope, const std::string& root, const clients::Client& client) {
  if (scope != "project") return Status::Ok();
  auto joined = host::fsutil::safeJoin(root, client.Project);
  return joined.ok() ? Status::Ok() : joined.status();
}

}  // namespace

bool runClientCLI(Cli& cli, const std::vector<std::string>& argv, std::string_view name, std::string_view scope,
                  bool force, const clients::Client& client, const std::string& root, Status* outError) {
  Out out{cli, Status::Ok()};
  const std::string label = quorvane::padRight(client.Name, 9);
  clients::RunResult run = clients::Run(argv, root);
  if (!run.error.ok() && quorvane::asciiLower(run.output).find("already exists") != std::string::npos) {
    if (!force) {
      out(label + " kept       " + std::string(client.Title) + " already has a " + quorvane::quote(name) +
          " server; --force replaces it\n");
      if (outError) *outError = out.error;
      return true;
    }
    std::vector<std::string> remove = {argv[0], "mcp", "remove"};
    if (client.Name == "claude") {
      remove.emplace_back("-s");
      remove.emplace_back(scope);
    }
    remove.emplace_back(name);
    if (clients::Run(remove, root).error.ok()) run = clients::Run(argv, root);
  }
  if (!run.error.ok()) {
    // What the tool printed is its own text: shown escaped, on this one line.
    cli.writeErr(label + " '" + shownText(shellJoin(argv)) + "' failed (" + shownText(run.error.text()) +
                 "): " + shownText(quorvane::trimSpace(run.output)) + "; writing the file instead\n");
    return false;
  }
  out(label + " added      with '" + shellJoin(argv) + "'\n");
  if (outError) *outError = out.error;
  return true;
}

namespace {

// The server entry that is registered: its name and launch command.
struct Entry {
  std::string name;
  std::string command;
  std::vector<std::string> args;
};

// What mcp install is asked to do: its options, read and checked, and
// where it works.
struct InstallRequest {
  std::vector<const clients::Client*> chosen;  // in the order named
  Entry entry;
  std::string scope;  // --scope as given (empty: each client's default)
  bool print = false;
  bool fileOnly = false;
  bool force = false;
  std::string root;  // the project root
  std::string home;
  std::string codexHome;
};

// The clients the words name, in order; the first name that is no client
// is stored in unknown.
std::vector<const clients::Client*> chosenClients(const std::vector<std::string>& words, std::string& unknown) {
  std::vector<const clients::Client*> chosen;
  for (const std::string& word : words) {
    for (const std::string& item : splitList(word, clients::Names())) {
      const clients::Client* c = clients::Find(item);
      if (c == nullptr) {
        unknown = item;
        return {};
      }
      chosen.push_back(c);
    }
  }
  return chosen;
}

// Reads and checks the options into request, resolving every client before
// any is touched. The exit status when mcp install ends here: wrong use
// (its message printed, 2), or an executable path or project root that
// cannot be found (through fail, 1).
std::optional<int> readRequest(const Cli& cli, const std::vector<std::string>& words, InstallRequest& request) {
  const ParsedArgs args = parseArgs(words, {{"--scope", "scope"}, {"--command", "command"}, {"--name", "name"}},
                                    {"--print", "--file", "--force"});
  if (!args.error.ok()) {
    cli.commandError(kCommand, args.error.text(), 2);
    cli.writeErr(usageLine(cli));
    return 2;
  }
  if (args.positional.empty()) {
    cli.writeErr(usageLine(cli));
    return 2;
  }

  std::string unknown;
  request.chosen = chosenClients(args.positional, unknown);
  if (!unknown.empty()) {
    return cli.commandError(
        kCommand,
        "unknown client " + quorvane::quote(unknown) + " (" + quorvane::join(clients::Names(), ", ") + ", all)", 2);
  }

  request.entry.name = args.get("name");
  if (request.entry.name.empty()) request.entry.name = kDefaultName;
  if (const std::string how = args.get("command"); how.empty() || how == "npx") {
    request.entry.command = "npx";
    request.entry.args = {"-y", pinnedPackage(), "mcp"};
  } else if (how == "binary") {
    auto exe = executablePath();
    if (!exe.ok()) return cli.fail(exe.status());
    request.entry.command = *exe;
    request.entry.args = {"mcp"};
  } else {
    return cli.commandError(kCommand, "--command is npx or binary", 2);
  }

  auto root = projectRoot(cli);
  if (!root.ok()) return cli.fail(root.status());
  request.root = *root;
  request.home = getEnv("HOME");
  request.codexHome = getEnv("CODEX_HOME");
  request.scope = args.get("scope");
  request.print = args.has("--print");
  request.fileOnly = args.has("--file");
  request.force = args.has("--force");
  return std::nullopt;
}

// Reports a client that cannot be handled, on standard error; false.
bool failed(const Cli& cli, const clients::Client& client, const Status& error) {
  cli.writeErr(std::string(client.Name) + ": " + shownText(error.text()) + "\n");
  return false;
}

// What --print shows for a client: the file's snippet when a file was
// found, the tool's own command line when it has one, then an empty line.
std::string printed(const clients::Client& client, const std::string& scope, const StatusOr<std::string>& path,
                    const std::optional<std::vector<std::string>>& own, const Entry& entry) {
  std::string text;
  if (path.ok()) {
    text += "# " + std::string(client.Title) + " (" + scope + " scope): add to " + *path + "\n" +
            clients::Snippet(client, entry.name, entry.command, entry.args);
  }
  if (own) text += "# or run:\n" + shellJoin(*own) + "\n";
  return text + "\n";
}

// Carries out a planned change of the client's file: unchanged, written
// (added or replaced) or kept; false when the write failed. The write may
// plan again (another program changed the file meanwhile): what is
// reported is the plan it carried out.
bool applyPlan(const Cli& cli, const InstallRequest& request, const clients::Client& client, const std::string& scope,
               clients::Target& target, Out& out) {
  const std::string label = quorvane::padRight(client.Name, 9);
  if (target.Changed) {
    Status w = confined(scope, request.root, client);
    if (w.ok()) w = clients::Write(target);
    if (!w.ok()) return failed(cli, client, w);
  }
  if (target.Same) {
    out(label + " unchanged  " + target.Path + "\n");
  } else if (target.Changed) {
    out(label + " " + quorvane::padRight(target.Exists ? "replaced" : "added", 10) + " " + target.Path + "\n");
  } else {
    out(label + " kept       " + target.Path + " has a different " + quorvane::quote(request.entry.name) +
        " entry; --force replaces it\n");
  }
  return true;
}

// Registers the server with one client: printed, through the tool's own
// command, or merged into its configuration file. False when the client
// failed (reported on standard error); a failing write to standard output
// is kept in out.
bool installOne(Cli& cli, const InstallRequest& request, const clients::Client& client, Out& out) {
  const Entry& entry = request.entry;
  const std::string scope = request.scope.empty() ? clients::DefaultScope(client) : request.scope;
  const auto own = clients::CLIArgs(client, scope, entry.name, entry.command, entry.args);
  const auto path = locate(scope, request.root, request.home, request.codexHome, client);
  // claude or codex through its own command: on the search path, and
  // neither --print nor --file given.
  const bool ownRoute = own && !request.print && !request.fileOnly &&
                        (client.Name == "claude" || client.Name == "codex") && !clients::LookPath((*own)[0]).empty();
  // Where quor knows no file for the scope, claude's own command still
  // serves it (its user and local scopes live in claude's own files, and
  // it refuses a name it already has). codex has no file but its user
  // file: any other scope is refused before its command could change
  // that one.
  const bool ownWithoutFile = ownRoute && client.Name == "claude";
  if (!path.ok() && !(request.print && own) && !ownWithoutFile) return failed(cli, client, path.status());

  if (request.print) {
    out(printed(client, scope, path, own, entry));
    return true;
  }

  // The plan of the file, also when the tool's own command is to change
  // it: codex's add replaces an entry of the name without a word, so the
  // command runs only when there is no entry, or with --force; an entry
  // that differs is kept, one equal in meaning is unchanged.
  auto plan = [&]() {
    return clients::Plan(*path, scope, request.force, client, entry.name, entry.command, entry.args);
  };
  // quor's own runs on the file take turns from plan to write; the tool's
  // own command, which changes the file itself, runs without the lock.
  std::optional<host::fsutil::DirectoryLock> lock;
  auto takeLock = [&]() {
    auto taken = clients::Lock(*path);
    if (taken.ok()) lock = std::move(*taken);
    return taken.status();
  };
  std::optional<clients::Target> target;
  if (path.ok()) {
    if (!ownRoute) {
      if (Status s = takeLock(); !s.ok()) return failed(cli, client, s);
    }
    auto planned = plan();
    if (!planned.ok()) return failed(cli, client, planned.status());
    target = std::move(*planned);
  }

  if (ownRoute && (!target || (!target->Same && (!target->Exists || request.force)))) {
    Status written;
    const bool done = runClientCLI(cli, *own, entry.name, scope, request.force, client, request.root, &written);
    if (!written.ok()) out.error = written;
    if (done) return true;
    // The command failed: the file is written instead, planned again in
    // case the command got as far as changing it.
    if (!path.ok()) return failed(cli, client, path.status());
    if (Status s = takeLock(); !s.ok()) return failed(cli, client, s);
    auto planned = plan();
    if (!planned.ok()) return failed(cli, client, planned.status());
    target = std::move(*planned);
  }
  return applyPlan(cli, request, client, scope, *target, out);
}

}  // namespace

int mcpInstall(Cli& cli, const std::vector<std::string>& words) {
  InstallRequest request;
  if (std::optional<int> refused = readRequest(cli, words, request)) return *refused;
  Out out{cli, Status::Ok()};
  int status = 0;
  for (const clients::Client* client : request.chosen) {
    if (!out.error.ok()) break;
    if (!installOne(cli, request, *client, out)) status = 1;
  }
  if (!out.error.ok()) return cli.fail(out.error);
  return status;
}

}  // namespace quor::cli
