/*
 * Turns a static table of tools into an agent protocol server. mcpCommand reads the options and
 * asks mcpServer for the server, which settles the read-only mode, the confinement root and the
 * document cache in its own copy of the context, and only then registers the tools and the
 * resource callback. That order matters because each registered closure copies the context, so a
 * field set later would not reach it. The copies share one document cache, which is told that a
 * new call begins before a tool runs or the resources are listed. mcpCommand then prints the
 * finished server's tools or serves it on the context's streams.
 */
#include "cli/mcp/command.h"

#include <initializer_list>
#include <utility>

#include "assets/assets.h"
#include "cli/app/args.h"
#include "cli/app/program.h"
#include "cli/config/config.h"
#include "cli/core/check.h"
#include "cli/core/document_cache.h"
#include "cli/core/words.h"
#include "cli/mcp/doc_tools.h"
#include "cli/mcp/install.h"
#include "cli/mcp/project_tools.h"
#include "host/fsutil/files.h"
#include "host/fsutil/links.h"
#include "quorvane/base/text.h"

namespace quor::cli {

using quorvane::List;
using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

// ---- the shapes of the input schemas ----

using Property = std::pair<std::string_view, Value>;

Value text(std::string_view s) { return Value::String(s); }

// Keeps the order given; no items give an empty list, not null, which is how a schema without
// mandatory arguments still gets its "required" entry.
Value texts(std::initializer_list<std::string_view> items) {
  List list = List::New();
  for (std::string_view s : items) list.push_back(text(s));
  return Value(list);
}

// {type: object, properties, required (always present), additionalProperties: false}.
Value schema(std::initializer_list<Property> properties, std::initializer_list<std::string_view> required) {
  Object props = Object::New();
  for (const Property& p : properties) props.Set(p.first, p.second);
  Object s = Object::New();
  s.Set("type", text("object"));
  s.Set("properties", Value(props));
  s.Set("required", texts(required));
  // Closes the schema: an argument name that is not among the properties does not conform, so a
  // new argument of a handler has to be added to its row as well.
  s.Set("additionalProperties", Value::Bool(false));
  return Value(s);
}

// The type is a Value, not a string, because JSON Schema allows one name or a list of names here:
// str passes "string", nullableText passes ["string", "null"]. An empty description is left out
// rather than written as "".
Value typed(Value type, std::string_view description) {
  Object p = Object::New();
  p.Set("type", std::move(type));
  if (!description.empty()) p.Set("description", text(description));
  return Value(p);
}

Value str(std::string_view description) { return typed(text("string"), description); }

// An array whose items are plain strings. Unlike typed and enumeration, it writes the description
// even when that is empty.
Value strs(std::string_view description) {
  Object items = Object::New();
  items.Set("type", text("string"));
  Object p = Object::New();
  p.Set("type", text("array"));
  p.Set("items", Value(items));
  p.Set("description", text(description));
  return Value(p);
}

// Lets a caller send an explicit null as well as leave the argument out. The properties built with
// it are also absent from their tools' required lists, so a handler can meet text, null or no
// entry at all.
Value nullableText(std::string_view description) { return typed(texts({"string", "null"}), description); }

// A closed set of strings. The manifest channel and the guide topic pass an empty description, so
// their schemas hold just the type and the values.
Value enumeration(std::initializer_list<std::string_view> values, std::string_view description) {
  Object p = Object::New();
  p.Set("type", text("string"));
  p.Set("enum", texts(values));
  if (!description.empty()) p.Set("description", text(description));
  return Value(p);
}

Value boolean(std::string_view description) { return typed(text("boolean"), description); }
Value integer(std::string_view description) { return typed(text("integer"), description); }

// The check and test properties.
Value checkSchema() {
  // Shared by the check and test rows, so both accept the same arguments. Nothing is required: an
  // empty object conforms.
  return schema({{"paths", strs("Ruleset files or directories, relative to the project. Default: every ruleset of "
                                "the project.")},
                 {"content", str("Optional: the YAML or JSON of a draft ruleset to check without writing it. Checked "
                                 "next to the project's rulesets in rules.dir (so its parent is found).")}},
                {});
}

Value proposeFiles() {
  Object p = Object::New();
  p.Set("type", text("array"));
  p.Set("description", text("The files, with paths relative to the project: *.ruleset.yaml/.yml/.json or "
                            "*.schema.json files under the rules directory (anything else is refused)."));
  // Each item is itself a closed object that needs both path and content, so a file without its
  // whole text does not conform.
  p.Set("items",
        schema({{"path", str("e.g. rules/payments-transfer.ruleset.yaml")}, {"content", str("The whole file.")}},
               {"path", "content"}));
  return Value(p);
}

// ---- the tool table ----

// Every handler as the table holds it: the tools' context, the tool's name
// (which check and test pass on) and the arguments.
using Handler = StatusOr<Value> (*)(const Cli& tools, std::string_view name, const Object& arguments);

// Adapts a handler that does not need the tool's name to the Handler signature. The function is a
// template argument, not a captured value, so each instance is an ordinary function whose address
// fits in the table. checkRulesets stands in its rows without this wrapper because it takes the
// name itself.
template <StatusOr<Value> (*F)(const Cli&, const Object&)>
StatusOr<Value> onProject(const Cli& tools, std::string_view, const Object& arguments) {
  return F(tools, arguments);
}

// The same for handlers of the embedded documents, which get the arguments alone: neither the
// context nor the name is passed on.
template <StatusOr<Value> (*F)(const Object&)>
StatusOr<Value> onDocs(const Cli&, std::string_view, const Object& arguments) {
  return F(arguments);
}

// One row: a tool as the server lists it and the handler it calls. A
// read-only server leaves out the rows that are not read-only.
struct ToolRow {
  // Views of string literals, which live as long as the program; the closures made in
  // registerTools can therefore keep the name without copying its text.
  std::string_view name;
  std::string_view description;
  // A function rather than a finished Value, so that the schema is built when the row is
  // registered and not during static initialisation.
  Value (*inputSchema)();
  // Decides whether a read-only server registers the row, and is also copied to the tool, where
  // --list-tools shows it as read or write. A row whose handler changes project state must say
  // false, or a read-only server would offer it.
  bool readOnly;
  Handler handler;
};

const ToolRow kTools[] = {
    {"list_rules",
     "List the business rules that apply to an operation on an entity, with severity and plain-language titles. "
     "Call this before proposing a change so the user hears the constraints up front.",
     [] {
       return schema(
           {{"ruleset", str("Ruleset id, e.g. acme.payments.transfer.")},
            {"entity", str("Entity name, e.g. Transfer.")},
            {"operation", nullableText("create, read, update, delete, list or a custom action. Null for all.")}},
           {"ruleset", "entity"});
     },
     true, onProject<listRules>},
    {"evaluate_rules",
     "Check a proposed operation against the business rules without changing anything (a dry run on the "
     "project's source rulesets). Returns decision (allow or deny), findings with severity and field pointers, "
     "effects and commands.",
     [] {
       // The entity states and resolutions travel as JSON text inside string properties. This
       // schema can therefore only require a string; the structure of the JSON within it is not
       // described to the protocol.
       return schema(
           {{"ruleset", str("Ruleset id.")},
            {"entity", str("Entity name.")},
            {"operation", str("create, read, update, delete, list or a custom action.")},
            {"data_json", str("The proposed entity state as a JSON object, serialised to a string.")},
            {"original_json",
             nullableText("The stored state as a JSON string, for update, delete and custom actions.")},
            {"channel", enumeration({"server", "client"}, "Default server.")},
            {"actor_roles", strs("Roles of a hypothetical actor, to see how acceptance rules behave. A test value "
                                 "only: in production the actor always comes from authentication.")},
            {"resolutions_json", nullableText("Answers to findings, as a JSON array of {rule, type: "
                                              "acknowledge|accept-risk, justification}.")}},
           {"ruleset", "entity", "operation", "data_json"});
     },
     true, onProject<evaluateRules>},
    {"explain_rule",
     "Return one rule in full: its target, condition, severity, enforcement, acceptance, messages, and where in "
     "the hierarchy it was defined or overridden.",
     [] {
       return schema({{"ruleset", str("Ruleset id.")}, {"rule_id", str("Rule id.")}}, {"ruleset", "rule_id"});
     },
     true, onProject<explainRule>},
    {"check",
     "Lint rulesets, load them (schema, inheritance, override policies, static checks) and run their golden tests. "
     "Run it until it reports ok before proposing.",
     checkSchema, true, checkRulesets},
    {"test", "Run the golden tests of rulesets (the same checks as check; named for test runs).", checkSchema, true,
     checkRulesets},
    {"compile",
     "Compile one ruleset and return a summary of its bundle (id, version, checksum, rule counts) and, if asked, "
     "the bundle itself. Writes nothing.",
     [] {
       return schema({{"path", str("The ruleset file, relative to the project.")},
                      {"include_bundle", boolean("Return the whole bundle (can be large).")}},
                     {"path"});
     },
     true, onProject<compileRuleset>},
    {"manifest",
     "Return the client or server manifest of a ruleset: what a browser (client) or a backend (server) receives.",
     [] {
       return schema({{"path", str("The ruleset file, relative to the project.")},
                      {"channel", enumeration({"client", "server"}, "")}},
                     {"path"});
     },
     true, onProject<manifestOf>},
    {"derive",
     "Derive a baseline validation ruleset (required, enum, length, pattern, range) from an OpenAPI component "
     "schema or a JSON Schema. Returns the YAML and what could not be derived; writes nothing. Submit it with "
     "propose_ruleset.",
     [] {
       // Only source and id are required, since schema belongs to OpenAPI sources and pointer to
       // JSON Schema sources. That dependency is told in the descriptions alone; the schema itself
       // accepts either, both or neither.
       return schema({{"source", str("The OpenAPI document or JSON Schema file, relative to the project.")},
                      {"id", str("The ruleset id to give it, e.g. acme.payments.transfer-generated.")},
                      {"schema", str("OpenAPI: the component schema name.")},
                      {"pointer", str("JSON Schema: a JSON pointer to the entity schema, e.g. /$defs/Order (the root "
                                      "of the document cannot be one).")},
                      {"entity", str("The entity name (default: the schema name).")},
                      {"scope", strs("level:id pairs, e.g. organization:acme.")}},
                     {"source", "id"});
     },
     true, onProject<deriveRuleset>},
    {"analyze",
     "Inventory an existing code base: API schemas (OpenAPI, JSON Schema) and validation code (Zod, Joi, "
     "class-validator, Pydantic, marshmallow, Bean Validation, Go validate tags, FluentValidation, Rails "
     "validates, hand-written if/throw checks) with file:line. Each hit is a candidate rule; read the code around "
     "it.",
     [] {
       return schema({{"path", str("Directory or file, relative to the project. Default: the project.")},
                      {"include", strs("Glob patterns to include.")},
                      {"exclude", strs("Glob patterns to exclude.")},
                      {"max_files", integer("Stop after this many files (default 20000).")}},
                     {});
     },
     true, onProject<analyzeProject>},
    {"propose_ruleset",
     "Submit new or changed ruleset files for a person to review. Writes only under .quor/proposals/<id>/; the "
     "project's files change only when a person runs 'quor proposals accept <id>'. Each ruleset is checked; a "
     "proposal that does not pass is stored as invalid with its problems, so run check first.",
     [] {
       return schema(
           {{"id", str("Proposal id: lower case, digits, '.', '_' or '-', e.g. transfer-limits-from-service.")},
            {"title", str("One line: what the proposal does.")},
            {"files", proposeFiles()},
            {"rationale", str("Why: the decisions in the code these rules capture, and anything the reviewer "
                              "must check.")},
            {"source_refs", strs("Where the rules come from: file:line of the code or schema.")}},
           {"id", "title", "files"});
     },
     false, onProject<proposeRuleset>},
    {"list_proposals", "List proposals and their status (pending, invalid, accepted, rejected).",
     [] {
       return schema({{"status", str("Filter by status.")}}, {});
     },
     true, onProject<listProposals>},
    {"get_proposal", "Return one proposal with the content of its files and the problems check found.",
     [] {
       return schema({{"id", str("Proposal id.")}}, {"id"});
     },
     true, onProject<getProposal>},
    {"get_spec_section",
     "Return a section of the Quorvane specification by number (\"4.4\" portable patterns, \"5\" loading, \"8\" "
     "evaluation, \"13\" engine protocol) or by words. Without a section, the list of headings.",
     [] {
       return schema({{"section", str("Section number or words.")}}, {});
     },
     true, onDocs<getSpecSection>},
    {"get_operator_reference",
     "Return the operator reference of the expression language (specification 4.3), or the part about one "
     "operator.",
     [] {
       return schema({{"operator", str("An operator, e.g. lte, matches, all. Omit for the whole list.")}}, {});
     },
     true, onDocs<getOperatorReference>},
    {"get_authoring_guide",
     "Return a guide: authoring (the MUST/SHOULD rules for rulesets), naming, enforcement (from API to UI), "
     "openapi (derivation and bindings) or cookbook (rules to copy). With section, only that part.",
     [] {
       return schema({{"topic", enumeration({"authoring", "naming", "enforcement", "openapi", "cookbook"}, "")},
                      {"section", str("Optional section number or words, e.g. \"10\" or \"golden tests\".")}},
                     {"topic"});
     },
     true, onDocs<getAuthoringGuide>},
};

// Each call of a tool is one call for the cache of parsed project files:
// whatever the tool reads is checked against the disk again.
void registerTools(mcp::Server& server, const Cli& tools, bool readOnly) {
  for (const ToolRow& row : kTools) {
    // The row is skipped before registration, so in read-only mode the tool is neither listed nor
    // callable, and its handler needs no mode check of its own.
    if (readOnly && !row.readOnly) continue;
    mcp::Tool t;
    t.Name = std::string(row.name);
    t.Description = std::string(row.description);
    t.InputSchema = row.inputSchema();
    t.ReadOnly = row.readOnly;
    // The context is captured by value because the parameter refers to a local of mcpServer, which
    // is gone by the time an agent calls the tool.
    t.Call = [tools, handler = row.handler, name = row.name](const Object& arguments) {
      if (tools.documents) tools.documents->beginCall();
      return handler(tools, name, arguments);
    };
    server.AddTool(t);
  }
}

// The embedded documents, then the project's rulesets by id; the index is
// as current at every call as a fresh read (see document_cache.h).
std::vector<mcp::Resource> resources(const Cli& tools) {
  std::vector<mcp::Resource> out;
  for (const auto& [topic, file] : assets::docFiles()) {
    mcp::Resource r;
    r.URI = "quor://docs/" + topic;
    r.Name = topic;
    r.Description = "Quorvane " + topic;
    r.MimeType = "text/markdown";
    // The closure owns a copy of the topic, as it outlives the loop. A topic without a document
    // reads as empty text, not as an error.
    r.Read = [topic = topic]() -> StatusOr<std::string> { return std::string(assets::Doc(topic).value_or("")); };
    out.push_back(std::move(r));
  }
  auto index = rulesetIndex(tools);
  // Without an index the embedded documents are still offered, so a project whose rulesets cannot
  // be indexed does not lose the guides.
  if (!index.ok()) return out;
  for (const auto& [id, path] : **index) {
    mcp::Resource r;
    r.URI = "quor://rulesets/" + id;
    r.Name = id;
    r.Description = "Source of ruleset " + id;
    r.MimeType = "text/yaml";
    // A regular file of bounded size below the project, opened beneath it:
    // the same rule the index read it by, applied again when it is read.
    r.Read = [tools, path = path]() {
      // Runs when the resource is read, not when it is listed: listing builds the entries from the
      // index, and the text returned is what the file holds at the later moment.
      return readConfined(tools, path,
                          {.origin = host::fsutil::Origin::kFound,
                           .limit = host::fsutil::kNamedFileLimit,
                           .directoryIsReadError = false});
    };
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// "Run it. Then stop." finds the period at index 6 and gives "Run it."; the dots in
// "acme.payments.transfer" do not count, as no blank follows them. An abbreviation does: "e.g.
// one" gives "e.g.", so keep such forms out of the opening sentence of a tool description.
std::string firstSentence(std::string_view text) {
  size_t at = text.find(". ");
  if (at != std::string_view::npos && at > 0) return std::string(text.substr(0, at + 1));
  return std::string(text);
}

std::unique_ptr<mcp::Server> mcpServer(const Cli& cli, bool readOnly, std::shared_ptr<DocumentCache> documents) {
  auto server = mcp::NewServer("quorvane", engineVersion());
  server->Instructions = std::string(kMcpInstructions);

  Cli tools = cli;
  tools.out = cli.err;
  // Drops a confinement inherited from the caller, so the project file and root are looked up
  // without it. The new one is set below, once the root is known.
  tools.confine.clear();
  // Fail closed: a project file that is there but does not load may be
  // the one that says readOnly, so the server then serves read-only.
  if (auto config = loadConfig(tools); config.ok()) {
    // The mode is only ever tightened: mcp.readOnly false in the project file does not undo a true
    // passed in by the caller.
    if (config->mcp.readOnly) readOnly = true;
  } else if (!isNoConfig(config.status())) {
    readOnly = true;
    // Having no project file at all does not come here: the requested mode then stands, without a
    // warning.
    cli.warn(config.status().text() +
             "; the agent server is read-only (no propose_ruleset) until the project file loads: fix it, then "
             "start the server again");
  }
  if (auto root = projectRoot(tools); root.ok()) {
    auto resolved = host::fsutil::EvalSymlinks(*root);
    // If /work/p is a link to /srv/p, the confinement becomes /srv/p. When the links cannot be
    // resolved, the root is used as it was found.
    tools.confine = resolved.ok() ? *resolved : *root;
  }

  tools.documents = documents ? std::move(documents) : std::make_shared<DocumentCache>();
  registerTools(*server, tools, readOnly);
  // The list is built anew each time the callback runs, whereas the read-only mode and the
  // confinement root stay as they were at construction. The cache needs no null test here, since
  // the assignment above always provides one.
  server->SetResources([tools]() {
    tools.documents->beginCall();
    return resources(tools);
  });
  return server;
}

int mcpCommand(Cli& cli, const std::vector<std::string>& words) {
  // Tested before parseArgs so that the options of install are not judged against those of the
  // server. The word itself is dropped: "install", "x" passes on just "x".
  if (!words.empty() && words[0] == "install") {
    return mcpInstall(cli, std::vector<std::string>(words.begin() + 1, words.end()));
  }
  const ParsedArgs args = parseArgs(words, {{"--root", "root"}}, {"--read-only", "--list-tools"});
  if (!args.error.ok()) {
    cli.commandError("mcp", args.error.text(), 2);
    cli.usage("mcp");
    return 2;
  }
  if (!args.positional.empty()) {
    cli.usage("mcp");
    return 2;
  }
  // --root is taken from the working directory, like -C itself.
  Cli project = cli;
  // An absent or empty --root keeps the directory the context already has. The change is made on a
  // copy, leaving the caller's context as it was.
  if (std::string root = args.get("root"); !root.empty()) project.dir = root;
  std::unique_ptr<mcp::Server> server = mcpServer(project, args.has("--read-only"));

  if (args.has("--list-tools")) {
    std::string listing;
    // The listing comes from the finished server, so it shows what an agent would get: with
    // --read-only, or when the project file makes the server read-only, propose_ruleset is
    // missing.
    for (const mcp::Tool& tool : server->Tools()) {
      // The longest name, get_operator_reference, has 22 characters and fits the 24 columns; read
      // or write then starts at offset 25 and the sentence at 31. A longer name in the table needs
      // a wider column to keep them aligned.
      listing += quorvane::padRight(tool.Name, 24) + " " + quorvane::padRight(tool.ReadOnly ? "read" : "write", 5) +
                 " " + firstSentence(tool.Description) + "\n";
    }
    return cli.printText(listing);
  }

  // A logged line names the method an agent sent: shown escaped, on its one
  // line.
  server->Log = [&cli](std::string_view line) {
    // The newline is taken off before escaping, so that it is not treated as part of the text, and
    // one is added back after it.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    cli.writeErr(shownText(line) + "\n");
  };
  const std::shared_ptr<InStream> in = cli.in;
  const std::shared_ptr<OutStream> out = cli.out;
  // Protocol text goes to the command's real standard output, unlike what the tools print. The
  // lambdas may hold the streams by reference because both locals outlive this call.
  Status served = server->Serve([&in](char* buf, size_t n) { return in->read(buf, n); },
                                [&out](std::string_view text) { return out->write(text); });
  if (!served.ok()) return cli.commandError("mcp", served.text(), 1);
  return 0;
}

}  // namespace quor::cli
