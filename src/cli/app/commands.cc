// The command table. Synopses, summaries and help texts are the program's
// own texts, kept here character for character; "{program}" in a help text
// is replaced by the program name when it is printed.
#include "cli/app/commands.h"

#include "cli/agent/agent.h"
#include "cli/app/context.h"
#include "cli/app/program.h"
#include "cli/completion/completion.h"
#include "cli/core/engine_commands.h"
#include "cli/derive/derive_commands.h"
#include "cli/doctor/doctor.h"
#include "cli/init/init.h"
#include "cli/mcp/command.h"
#include "cli/proposals/command.h"

namespace quor::cli {

namespace {

// Reached through the init row below and printed by helpCommand after the usage line and the
// summary, with the placeholder filled in: for a program called quor, '{program} check' reads
// 'quor check'. The columns are aligned by hand with blanks, and a continuation line repeats the
// indent of the second column. In the two tables the placeholder stands only in the last column,
// so a longer program name cannot push them out of line. The accepted agent tools are spelled out
// in the row's synopsis, not built from kAgentTools, so a new tool has to be added there too.
constexpr std::string_view kInitHelp =
    "Creates, in dir (default: the current directory):\n"
    "\n"
    "  quor.yaml                       the project: rules directory, output directory, languages, sources\n"
    "  rules/example.ruleset.yaml      a first ruleset with two rules and golden tests; '{program} check' passes\n"
    "  rules/LOADING.md                how each chosen language loads the compiled bundle\n"
    "  .quor/                          proposals waiting for review (ignored by git)\n"
    "  .github/workflows/rules.yml     CI: check and compile on every pull request (--ci github, the default\n"
    "                                  when dir is inside a git repository)\n"
    "\n"
    "  --name          the project name (default: the directory name)\n"
    "  --id-prefix     the prefix of ruleset ids, for example acme.payments (default: from the name)\n"
    "  --lang          languages that load the rules: ts, python, java, go, other (comma-separated)\n"
    "  --from          an existing code base to analyze; schemas found there become proposals\n"
    "  --agent         also write agent instructions for these AI tools ('{program} agent install')\n"
    "  --mcp           also register the MCP server with these AI tools ('{program} mcp install')\n"
    "  --ci            github or none\n"
    "  --force         replace files that exist and differ\n"
    "  --dry-run       print what would be written, write nothing\n"
    "\n"
    "Existing files are never replaced without --force. Next: '{program} check', then '{program} compile --all'.\n";

// Belongs to the check row alone. The test row has an empty help text, so 'help test' ends after
// its summary and this text appears only under 'help check'. It holds no placeholder and prints
// exactly as written. The exit status and the one report per file are promises to scripts, so a
// change to what checkCommand returns or prints has to be matched here.
constexpr std::string_view kCheckHelp =
    "For each ruleset: validates it against the schema, loads it (inheritance, override policies,\n"
    "the static checks of the specification), reports YAML and numbers that are not portable, checks\n"
    "OpenAPI bindings, and runs its golden tests. Without arguments it checks every ruleset of the\n"
    "project (rules.dir of quor.yaml); a directory argument means every *.ruleset.* file under it.\n"
    "\n"
    "Exit status 1 when any file has a problem or a failing test. --json prints one report per file.\n";

// The angle brackets are meant for the reader and pass through unchanged, since replaceProgram
// fills in only {program} and {version}. As an example of the naming described here, the id
// acme.payments with the channel client gives acme.payments.bundle.json and
// acme.payments.client.manifest.json. The synopsis in the row shows the two forms, one file or
// --all, while this text says where --all puts its output, so a change to the options touches both
// places.
constexpr std::string_view kCompileHelp =
    "Compiles a ruleset into a bundle: plain JSON, checksummed, that every runtime loads without\n"
    "YAML or schema validation. With --all, compiles every ruleset of the project into output.dir of\n"
    "quor.yaml (or -o), as <id>.bundle.json, plus <id>.<channel>.manifest.json for each channel in\n"
    "output.manifests. Bundles hold server-only rules: deploy them to backends, never to browsers.\n";

// QUOR_DOCS_SITE stands between two string literals and is joined to them at compile time, so it
// must be a macro that expands to a string literal; a string_view constant would not compile in
// its place. The path that follows begins with a slash, so the macro's text should end without
// one. The single quotes around the pointer example belong to the command: without them a shell
// would expand $defs as a variable before the program saw it.
constexpr std::string_view kDeriveHelp =
    "Builds a validation ruleset from the constraints of a schema: required members, types, enums,\n"
    "lengths, patterns, ranges, item counts. Golden tests are attached from --tests. What cannot be\n"
    "expressed is listed, not guessed. The output is deterministic: run it again after the schema\n"
    "changes and review the difference.\n"
    "\n"
    "  OpenAPI 3:    {program} derive api/openapi.yaml --schema Transfer --id acme.payments.transfer-generated\n"
    "  JSON Schema:  {program} derive schemas/order.schema.json --pointer '/$defs/Order' --id acme.orders.generated\n"
    "\n"
    "  -o <file>      write the ruleset (default: standard output)\n"
    "  --check        compare with the file given by -o and fail when it is stale (for CI)\n"
    "  --propose      store it as a proposal for review instead ('{program} proposals')\n"
    "  --tests, --codes-from, --scope, --version, --title, --entity: as in the reference tool; see\n"
    "  " QUOR_DOCS_SITE
    "/reference/openapi/\n"
    "\n"
    "Derived rulesets are generated files: change the schema and derive again; put hand-written rules\n"
    "in a ruleset that extends the derived one.\n";

// The default of 20000 files and the default format are plain words in this text and are not taken
// from the code that applies them, so changing a default in analyzeCommand leaves the help as it
// was until it is edited here. The same holds for the list of recognized libraries. The text
// points to derive and agent install by name; if either command word changes in the table, these
// mentions have to follow by hand.
constexpr std::string_view kAnalyzeHelp =
    "Scans a code base for what business rules can be made from:\n"
    "\n"
    "  - API schemas: OpenAPI 3 documents and JSON Schemas, with their schema names. '{program} derive'\n"
    "    turns each into a baseline ruleset; with --derive this command does it for every schema found,\n"
    "    as proposals.\n"
    "  - decisions in code: validation libraries (Zod, Joi, Yup, class-validator, Pydantic, marshmallow,\n"
    "    Django validators, Bean Validation, Spring validators, Go validate tags, ozzo-validation,\n"
    "    FluentValidation, data annotations, Rails, Laravel, Rust validator), rule engines already in use,\n"
    "    and hand-written checks that throw or return a validation error. Each with file:line.\n"
    "\n"
    "It reads the code and never runs it. A hit is a candidate: what it decides, and whether it belongs\n"
    "in a ruleset, is for a person or an AI agent reading the code (see '{program} agent install').\n"
    "\n"
    "  --format md|json     md (default) for people, json for tools\n"
    "  -o <file>            write the report to a file\n"
    "  --derive             propose a ruleset for every schema found\n"
    "  --include <glob>     only these paths (repeatable; ** matches directories)\n"
    "  --exclude <glob>     not these (repeatable; also analyze.exclude of quor.yaml)\n"
    "  --max-files <n>      stop after n files (default 20000)\n";

// The one help text that uses {version}, which replaceProgram turns into ProgramVersion, so the
// npx command shown names the version of the program that prints it. The client names differ from
// kAgentTools: windsurf and vscode appear here and copilot does not, so the two lists cannot be
// merged or generated from one another. The row's synopsis gives the server form and the install
// form in one line, and this text explains them in the same order.
constexpr std::string_view kMcpHelp =
    "Without arguments, serves the Model Context Protocol on standard input and output for an AI\n"
    "coding tool. The project is the directory of the nearest quor.yaml (or --root). The tools read\n"
    "rulesets, check, compile, evaluate (always a dry run), derive and analyze; the only one that writes\n"
    "is propose_ruleset, and it writes only under .quor/proposals/ (none with --read-only). Nothing\n"
    "reaches the rules until a person runs '{program} proposals accept'.\n"
    "\n"
    "  --root <dir>      the project directory (default: the working directory the tool starts it in)\n"
    "  --read-only       leave out propose_ruleset\n"
    "  --list-tools      print the tools and exit\n"
    "\n"
    "install <client>... registers the server with AI coding tools: claude, codex, cursor, windsurf,\n"
    "gemini, vscode, or all. It uses the tool's own command where there is one (claude mcp add, codex mcp\n"
    "add) and otherwise merges an entry into its configuration file, keeping everything else there.\n"
    "\n"
    "  --scope project|user   project files are committed and shared; user files apply to every project\n"
    "                         (default: project where the tool has a project file)\n"
    "  --print                print the configuration and the commands, change nothing\n"
    "  --file                 write the file even when the tool's own command is available\n"
    "  --command npx|binary   start the server with 'npx -y @quorvane/cli@{version} mcp' (the default:\n"
    "                         works for everyone who clones the project) or with the path of this binary\n"
    "  --name <name>          the server name (default quorvane)\n"
    "  --force                replace an existing entry of that name that differs\n"
    "\n"
    "Check it: '{program} mcp --list-tools', then ask the agent to list its MCP tools.\n";

// The braces in quor-{analyst,author,reviewer,tester}.md are shorthand for four file names and
// reach the reader untouched, because the replacement looks for the exact text {program}, not for
// braces in general. The tools listed, and those in the synopses of the agent and init rows, are
// typed by hand, so a tool added to kAgentTools needs an edit in all three places. The promise
// that the rest of AGENTS.md is kept depends on upsertBlock, which rewrites only what lies between
// the markers, the markers included.
constexpr std::string_view kAgentHelp =
    "install [--for <tools>] [--print] [--force] [--dry-run]\n"
    "\n"
    "Writes the instructions AI coding tools read, so they find business rules in the code, write\n"
    "rulesets with golden tests, check them, and submit them as proposals instead of editing the rules:\n"
    "\n"
    "  every tool   AGENTS.md (a managed block; the rest of the file is kept)\n"
    "  claude       CLAUDE.md (imports AGENTS.md), .claude/agents/quor-{analyst,author,reviewer,tester}.md,\n"
    "               .claude/skills/quorvane/SKILL.md\n"
    "  codex        .agents/skills/quorvane/SKILL.md\n"
    "  cursor       .cursor/rules/quorvane.mdc\n"
    "  copilot      .github/copilot-instructions.md (a managed block)\n"
    "  gemini       GEMINI.md (a managed block)\n"
    "\n"
    "--for takes a comma-separated list or all (the default). The managed blocks are replaced on every\n"
    "run; other files are written only when missing, or with --force. Pair it with\n"
    "'{program} mcp install <tool>' so the agent can call the tools the instructions name.\n";

// The subcommands are described here because the table knows only the first command word:
// proposals has a single row, and list, show, accept and reject reach proposalsCommand as ordinary
// words. helpCommand likewise looks at its first word alone, so 'help proposals accept' prints
// this whole text. The two conditions under which accept refuses, and the fact that --force lifts
// both, are what a person relies on before overwriting rules, so they have to stay in step with
// the runner.
constexpr std::string_view kProposalsHelp =
    "A proposal is one or more ruleset files that an AI agent (through '{program} mcp') or\n"
    "'{program} derive --propose' suggested. It waits in .quor/proposals/ until a person decides:\n"
    "\n"
    "  list [--status pending|invalid|accepted|rejected] [--json]\n"
    "  show <id> [--diff]       the files, the problems check found, and with --diff the change to each file\n"
    "  accept <id> [--force]    write the files into the project; refused when a target file changed since\n"
    "                           the proposal was made, or when the proposal does not pass check (--force\n"
    "                           overrides both)\n"
    "  reject <id> [--reason <text>]\n"
    "\n"
    "After accepting, run '{program} check' and commit the files like any other change.\n";

// Each line is a command to be copied into a shell, so the blanks and quotes matter. For a program
// called quor, the zsh line ends in "${fpath[1]}/_quor": only the exact text {program} is
// replaced, and the shell's own ${fpath[1]} stays for zsh to expand. The file names follow the
// program name, because the shells named here find a completion file by the name of the command it
// completes.
constexpr std::string_view kCompletionHelp =
    "Prints a completion script. Install it:\n"
    "\n"
    "  bash        {program} completion bash > ~/.local/share/bash-completion/completions/{program}\n"
    "  zsh         {program} completion zsh > \"${fpath[1]}/_{program}\"\n"
    "  fish        {program} completion fish > ~/.config/fish/completions/{program}.fish\n"
    "  powershell  {program} completion powershell | Out-String | Invoke-Expression   (add it to $PROFILE)\n";

// A row needs a plain function of type Runner, and helpCommand is a const member function of Cli,
// so this wrapper fits it to the table. The parameter stays a non-const reference, although
// nothing is changed through it, because the type demands it. It must be declared before
// kCommands, whose last row names it. The call leads back to the table through findCommand, so
// help also describes itself: 'help help' prints the usage line and summary of that last row and,
// its help text being empty, nothing more.
int help(Cli& cli, const std::vector<std::string>& words) { return cli.helpCommand(words); }

// One row a command, one field a line: name, usage, summary, help, runner.
// clang-format off
const Command kCommands[] = {
    {"version",
     "[--json]",
     "print the version",
     "",
     versionCommand},
    {"init",
     "[dir] [--name <name>] [--id-prefix <prefix>] [--lang ts,python,java,go,other] [--from <path>]\n"
     "          [--agent claude,codex,cursor,copilot,gemini|all] [--mcp <client>|all] [--ci github|none] [--force] [--dry-run]",
     "create quor.yaml, a first ruleset with golden tests, and optionally agent files and MCP config",
     kInitHelp,
     initCommand},
    {"check",
     "[file|dir]... [--json]",
     "lint, load and run the golden tests of each ruleset (default: the rules of quor.yaml)",
     kCheckHelp,
     checkCommand},
    {"test",
     "[file|dir]... [--json]",
     "the same as check; named for CI scripts that run tests",
     "",
     testCommand},
    {"compile",
     "<file> [-o out.bundle.json] | --all [-o dir]",
     "compile a ruleset, or every ruleset of the project, into portable JSON bundles",
     kCompileHelp,
     compileCommand},
    {"manifest",
     "<ruleset-or-bundle> | --bundle <bundle.json> | --manifest <manifest.json> [--channel client|server] [-o out.manifest.json]",
     "print or write a manifest (default: client, or the manifest's own)",
     "",
     manifestCommand},
    {"evaluate",
     "--bundle <bundle.json> | --manifest <manifest.json> [--channel server|client] [--conformance-operators] [request.json|-]",
     "evaluate one request, read from a file or standard input",
     "",
     evaluateCommand},
    {"engine",
     "[--conformance-operators]",
     "serve the JSON Lines engine protocol on standard input and output",
     "",
     engineCommand},
    {"derive",
     "<openapi.yaml|schema.json> --id <ruleset.id> [--schema <Name> | --pointer </$defs/X>] [--entity <Name>]\n"
     "          [--scope level:id]... [--version <v>] [--title <t>] [--tests <file>] [--codes-from <file>] [-o <file>] [--check] [--propose]",
     "derive a baseline validation ruleset from an OpenAPI component schema or a JSON Schema",
     kDeriveHelp,
     deriveCommand},
    {"analyze",
     "[path] [--format md|json] [-o <file>] [--derive] [--include <glob>]... [--exclude <glob>]... [--max-files <n>]",
     "inventory the API schemas and validation code of an existing project",
     kAnalyzeHelp,
     analyzeCommand},
    {"mcp",
     "[--root <dir>] [--read-only] [--list-tools] | install <client>... [--scope project|user] [--print] [--file] [--command npx|binary] [--force]",
     "serve the Model Context Protocol on standard input and output, or register it with an AI coding tool",
     kMcpHelp,
     mcpCommand},
    {"agent",
     "install [--for claude,codex,cursor,copilot,gemini|all] [--print] [--force] [--dry-run]",
     "write agent instructions, sub-agents and skills for AI coding tools",
     kAgentHelp,
     agentCommand},
    {"proposals",
     "list [--json] | show <id> [--diff] | accept <id> [--force] | reject <id> [--reason <text>]",
     "review the rulesets an agent or `derive --propose` proposed; accepting is the only way they reach the rules",
     kProposalsHelp,
     proposalsCommand},
    {"doctor",
     "[--json]",
     "check the installation, the project and the AI tool configuration",
     "",
     doctorCommand},
    {"completion",
     "bash|zsh|fish|powershell",
     "print a shell completion script",
     kCompletionHelp,
     completionCommand},
    {"help",
     "[command]",
     "show help for a command",
     "",
     help},
};
// clang-format on

}  // namespace

// The span refers to the static table and copies nothing, so it and pointers to its rows stay
// valid as long as the program runs. The rows come in the order they are written, and usageText
// prints them in that order, so moving a row moves its line in the usage text.
std::span<const Command> commands() { return kCommands; }

// Compares the whole name, upper and lower case apart: "check" finds its row, while "Check", "che"
// and the empty text give null. The first match wins, so a second row with the same name could
// never be found. The pointer leads into the static table and must not be freed. Callers have to
// handle null, as usage does by printing the general text and helpCommand by returning 2.
const Command* findCommand(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace quor::cli
