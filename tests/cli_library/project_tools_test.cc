// The agent server's project tools, called as the server registers them on
// its tools' context: their results against the command line's answers on
// the same project, the reading of arguments, the confinement of what they
// read (links, pipes, rules outside the project), read-only mode and the
// life of a proposal from propose_ruleset to `quor proposals accept`.
// The error texts as an agent receives them are in the black-box cases of
// tests/cli/cases/mcp-tools/.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "cli/app/main.h"
#include "cli/core/document_cache.h"
#include "cli/mcp/command.h"
#include "cli/mcp/project_tools.h"
#include "cli_test_util.h"
#include "mcp/generic.h"
#include "quorvane/base/text.h"
#include "quorvane/json/json.h"
#include "temp_dir.h"

namespace quor::cli {
namespace {

using quorvane::Object;
using quorvane::StatusOr;
using quorvane::Value;

constexpr const char* kOrders = R"(quorvane: 1.0.0
kind: RuleSet
metadata: {id: acme.orders, version: 1.2.0, title: Orders}
scope: [{level: org, id: acme}]
entities:
  Order: {schema: {$ref: order.schema.json#/Order}}
  Customer: {schema: {$ref: order.schema.json#/Customer}}
params:
  limit: {type: number, default: 100}
rules:
  - id: order.total.max
    kind: validation
    title: An order stays within the limit
    target: {entity: Order, field: /total}
    operations: [create]
    assert: {op: lte, args: [{var: data.total}, {var: params.limit}]}
    severity: error
    acceptance: {allowed: true, roles: [supervisor], justification: required}
    finding: {code: ORD-MAX, message: order.max}
  - id: order.note.long
    kind: validation
    target: {entity: Order, field: /note}
    operations: [create, update]
    when: {op: eq, args: [{op: typeOf, args: [{var: data.note}]}, string]}
    assert: {op: lte, args: [{op: len, args: [{var: data.note}]}, 20]}
    severity: error
    acceptance: {allowed: false}
    finding: {code: ORD-NOTE, message: order.note}
  - id: customer.name.required
    kind: validation
    target: {entity: Customer, field: /name}
    operations: [create]
    assert: {op: exists, args: [{var: data.name}]}
    severity: error
    acceptance: {allowed: true}
    finding: {code: CUS-NAME, message: customer.name}
messages:
  en: {order.max: Total above limit, order.note: Note too long, customer.name: Name missing}
tests:
  - name: small order passes
    entity: Order
    operation: create
    given: {data: {total: 5}}
    expect: {decision: allow, findings: []}
  - name: big order is denied
    entity: Order
    operation: create
    given: {data: {total: 500}}
    expect: {decision: deny, findings: [{rule: order.total.max}]}
)";

constexpr const char* kSchema =
    R"({"Order": {"type": "object", "properties": {"total": {"type": "number"}, "note": {"type": "string"}}},
 "Customer": {"type": "object", "properties": {"name": {"type": "string"}}}}
)";

// A ruleset of the given id whose Order schema is the given $ref.
std::string smallRuleset(const std::string& id, const std::string& ref = "order.schema.json#/Order") {
  return "quorvane: 1.0.0\nkind: RuleSet\nmetadata: {id: " + id +
         ", version: 1.0.0, title: T}\nscope: [{level: org, id: acme}]\nentities:\n  Order: {schema: {$ref: " + ref +
         "}}\nrules: []\n";
}

// A ruleset of a narrower scope that extends the given parent.
std::string childOf(const std::string& parent) {
  return "quorvane: 1.0.0\nkind: RuleSet\nmetadata: {id: acme.child, version: 1.0.0, title: T}\n"
         "scope: [{level: org, id: acme}, {level: team, id: shop}]\n"
         "extends: [{ruleset: " +
         parent + ", version: ^1.0.0}]\nrules: []\n";
}

std::string canon(const Value& v) {
  auto text = mcp::writeGeneric(v, "", false);
  return text.ok() ? *text : "unwritable: " + text.status().text();
}

struct CliRun {
  int status;
  std::string out, err;
};

// The command line in a directory, in process.
CliRun quorIn(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", dir});
  auto out = std::make_shared<StringOut>();
  auto err = std::make_shared<StringOut>();
  int status = Main("quor", args, std::make_shared<StringIn>(""), out, err);
  return {status, out->str(), err->str()};
}

// One project in a temporary directory: <tmp>/p with quor.yaml and rules/.
struct Project {
  quortest::TempDir t;
  std::string root = t.at("p");

  Project() {
    t.write("p/quor.yaml", "quor: 1\nproject: {name: shop}\n");
    t.write("p/rules/orders.ruleset.yaml", kOrders);
    t.write("p/rules/order.schema.json", kSchema);
  }

  CliRun quor(const std::vector<std::string>& args) const { return quorIn(root, args); }
  // The command line's JSON answer as a generic value, written canonically.
  std::string quorJSON(const std::vector<std::string>& args) const {
    CliRun r = quor(args);
    auto v = mcp::decodeGeneric(r.out);
    return v.ok() ? canon(*v) : "status " + std::to_string(r.status) + ": " + r.err;
  }
};

// The tools of the server for a project, called by name with arguments
// written as JSON. The tools' standard error is kept.
struct Tools {
  std::shared_ptr<StringOut> err = std::make_shared<StringOut>();
  std::map<std::string, mcp::Tool> byName;
  std::vector<std::string> names;

  explicit Tools(const std::string& root, bool readOnly = false, std::shared_ptr<DocumentCache> documents = nullptr) {
    Cli cli("quor", std::make_shared<StringIn>(""), std::make_shared<StringOut>(), err);
    cli.dir = root;
    for (mcp::Tool& tool : mcpServer(cli, readOnly, std::move(documents))->Tools()) {
      names.push_back(tool.Name);
      byName.emplace(tool.Name, std::move(tool));
    }
  }

  StatusOr<Value> call(const std::string& name, const std::string& arguments = "{}") {
    auto args = mcp::decodeGeneric(arguments);
    if (!args.ok()) throw std::runtime_error("bad test arguments: " + args.status().text() + ": " + arguments);
    auto it = byName.find(name);
    if (it == byName.end()) throw std::runtime_error("no tool " + name);
    return it->second.Call(args->asObject());
  }
  // The result written canonically, or "error: <text>".
  std::string text(const std::string& name, const std::string& arguments = "{}") {
    auto v = call(name, arguments);
    return v.ok() ? canon(*v) : "error: " + v.status().text();
  }
  std::string error(const std::string& name, const std::string& arguments) {
    auto v = call(name, arguments);
    return v.ok() ? "ok: " + canon(*v) : v.status().text();
  }
};

std::string member(const StatusOr<Value>& v, std::string_view key) {
  if (!v.ok()) return "error: " + v.status().text();
  const Value* m = v->asObject().find(key);
  return m ? canon(*m) : "absent";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry below dir: kind, mode, and the bytes of files or the target
// of links.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + ":";
    if (S_ISREG(st.st_mode)) what += readFile(e.path());
    if (S_ISLNK(st.st_mode)) what += fs::read_symlink(e.path()).string();
    out[e.path().string()] = what;
  }
  return out;
}

TEST(McpProjectToolsTest, ResultsEqualTheCommandLineOnTheSameProject) {
  Project p;
  Tools tools(p.root);
  const std::string file = "rules/orders.ruleset.yaml";

  EXPECT_EQ(tools.text("manifest", R"({"path": "rules/orders.ruleset.yaml"})"), p.quorJSON({"manifest", file}));
  EXPECT_EQ(tools.text("manifest", R"({"path": "rules/orders.ruleset.yaml", "channel": "server"})"),
            p.quorJSON({"manifest", "--channel", "server", file}));

  auto compiled = tools.call("compile", R"({"path": "rules/orders.ruleset.yaml", "include_bundle": true})");
  const std::string bundle = p.quorJSON({"compile", file});
  EXPECT_EQ(member(compiled, "bundle"), bundle);
  auto parsedBundle = mcp::decodeGeneric(bundle);
  ASSERT_TRUE(parsedBundle.ok());
  EXPECT_EQ(member(compiled, "checksum"), canon(parsedBundle->asObject().get("checksum")));
  EXPECT_EQ(member(compiled, "id"), "\"acme.orders\"");
  EXPECT_EQ(member(compiled, "version"), "\"1.2.0\"");
  EXPECT_EQ(member(compiled, "channels"), R"(["client","server"])");
  // Only the boolean true asks for the bundle.
  auto summary = tools.call("compile", R"({"path": "rules/orders.ruleset.yaml", "include_bundle": "true"})");
  EXPECT_EQ(member(summary, "bundle"), "absent");
  EXPECT_EQ(member(summary, "checksum"), member(compiled, "checksum"));

  // evaluate_rules is quor evaluate on the compiled bundle with the
  // conformance operators, for the request the arguments describe.
  p.t.write("b.json", p.quor({"compile", file}).out);
  p.t.write("req.json", R"({"entity": "Order", "operation": "create", "data": {"total": 500, "note": "x"},
                            "actor": {"id": "mcp-dry-run", "roles": ["supervisor"]}})");
  for (std::string channel : {"server", "client"}) {
    std::string args = R"({"ruleset": "acme.orders", "entity": "Order", "operation": "create",
                           "data_json": "{\"total\": 500, \"note\": \"x\"}", "original_json": "null",
                           "actor_roles": "supervisor", "channel": ")" +
                       channel + "\"}";
    EXPECT_EQ(tools.text("evaluate_rules", args), p.quorJSON({"evaluate", "--bundle", p.t.at("b.json"), "--channel",
                                                              channel, "--conformance-operators", p.t.at("req.json")}))
        << channel;
  }

  // check and test without arguments take the project's rulesets.
  const std::string checked = p.quorJSON({"check", "--json"});
  EXPECT_EQ(tools.text("check"), checked);
  EXPECT_EQ(tools.text("test"), checked);
  EXPECT_EQ(tools.text("check", R"({"paths": "rules"})"), p.quorJSON({"check", "--json", p.root + "/rules"}));

  // explain_rule gives the compiled rule of the server manifest.
  auto server = mcp::decodeGeneric(p.quor({"manifest", "--channel", "server", file}).out);
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(tools.text("explain_rule", R"({"ruleset": "acme.orders", "rule_id": "order.note.long"})"),
            canon(server->asObject().list("rules")[1]));
  EXPECT_EQ(tools.err->str(), "");
}

TEST(McpProjectToolsTest, ListRulesFiltersByEntityAndOperation) {
  Project p;
  Tools tools(p.root);
  auto ids = [&](const std::string& args) {
    auto v = tools.call("list_rules", args);
    if (!v.ok()) return "error: " + v.status().text();
    std::string out;
    for (const Value& r : v->asObject().list("rules")) {
      Object rule = r.asObject();
      out += std::string(rule.str("id")) + " ";
    }
    return out;
  };
  EXPECT_EQ(ids(R"({"ruleset": "acme.orders", "entity": "Order"})"), "order.total.max order.note.long ");
  EXPECT_EQ(ids(R"({"ruleset": "acme.orders", "entity": "Order", "operation": null})"),
            "order.total.max order.note.long ");
  EXPECT_EQ(ids(R"({"ruleset": "acme.orders", "entity": "Order", "operation": "update"})"), "order.note.long ");
  EXPECT_EQ(ids(R"({"ruleset": "acme.orders", "entity": "Nobody"})"), "");

  auto rules = tools.call("list_rules", R"({"ruleset": "acme.orders", "entity": "Order"})");
  ASSERT_TRUE(rules.ok());
  EXPECT_EQ(canon(*rules),
            R"({"rules":[{"acceptableBy":["supervisor"],"enforcement":null,"field":"/total","id":"order.total.max",)"
            R"("kind":"validation","operations":["create"],"severity":"error","title":"An order stays within the )"
            R"(limit"},{"enforcement":null,"field":"/note","id":"order.note.long","kind":"validation",)"
            R"("operations":["create","update"],"severity":"error","title":null}],"ruleset":"acme.orders",)"
            R"("version":"1.2.0"})");
  // allowed true without roles: acceptableBy is there, and null.
  auto customer = tools.call("list_rules", R"({"ruleset": "acme.orders", "entity": "Customer"})");
  ASSERT_TRUE(customer.ok());
  EXPECT_EQ(canon(customer->asObject().list("rules")[0].asObject().get("acceptableBy")), "null");
  EXPECT_TRUE(customer->asObject().list("rules")[0].asObject().has("acceptableBy"));
}

TEST(McpProjectToolsTest, RulesetIndexIsReadAtEveryCallAndTheLastPathWins) {
  Project p;
  Tools tools(p.root);
  EXPECT_EQ(tools.error("list_rules", R"({"ruleset": "acme.zz", "entity": "Order"})"),
            "no ruleset \"acme.zz\" in the project; known: acme.orders");
  // Added while the server runs: seen at once. Of two files declaring one
  // id, the one whose path sorts last is used.
  p.t.write("p/rules/a/dup.ruleset.yaml", smallRuleset("acme.dup").replace(0, 0, "# a\n"));
  p.t.write("p/rules/b/dup.ruleset.yaml",
            "quorvane: 1.0.0\nkind: RuleSet\nmetadata: {id: acme.dup, version: 2.0.0, title: T}\n"
            "scope: [{level: org, id: acme}]\nentities:\n  Order: {schema: {$ref: ../order.schema.json#/Order}}\n"
            "rules: []\n");
  p.t.write("p/rules/b/order.schema.json", "{}");
  auto listed = tools.call("list_rules", R"({"ruleset": "acme.dup", "entity": "Order"})");
  EXPECT_EQ(member(listed, "version"), "\"2.0.0\"");
  EXPECT_EQ(tools.error("explain_rule", R"({"ruleset": "", "rule_id": "x"})"),
            "no ruleset \"\" in the project; known: acme.dup, acme.orders");

  // A ruleset that does not load by id keeps loadFile's own error.
  p.t.write("p/rules/c/broken.ruleset.yaml", smallRuleset("acme.broken", "missing.json#/Order"));
  EXPECT_EQ(tools.error("list_rules", R"({"ruleset": "acme.broken", "entity": "Order"})"),
            "SCHEMA_REF_UNRESOLVED: entity Order: missing.json#/Order not found");
  // compile and manifest reword it.
  EXPECT_EQ(tools.error("compile", R"({"path": "rules/c/broken.ruleset.yaml"})"),
            "the ruleset does not load:\nSCHEMA_REF_UNRESOLVED:  entity Order: missing.json#/Order not found");
}

// The server keeps parsed rulesets between calls; a change made between two
// calls, even one that keeps the file's size and lands within the tick of
// the file system's clock, is in the next answer.
TEST(McpProjectToolsTest, AnswersFollowAChangeBetweenTwoCalls) {
  Project p;
  Tools tools(p.root);
  const std::string request =
      R"({"ruleset": "acme.orders", "entity": "Order", "operation": "create", "data_json": "{\"total\": 500}"})";
  EXPECT_EQ(member(tools.call("evaluate_rules", request), "decision"), "\"deny\"");
  std::string raised = kOrders;
  raised.replace(raised.find("default: 100"), 12, "default: 900");
  p.t.write("p/rules/orders.ruleset.yaml", raised);
  EXPECT_EQ(member(tools.call("evaluate_rules", request), "decision"), "\"allow\"");
  EXPECT_EQ(member(tools.call("list_rules", R"({"ruleset": "acme.orders", "entity": "Order"})"), "version"),
            "\"1.2.0\"");
}

struct timespec inAnHour() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += 3600;
  return t;
}

// A file's content replaced by one of the same size, its modification time
// set back to the old one: only its change time (and inode data) differ.
void rewriteKeepingTimes(const Project& p, const std::string& rel, const std::string& content) {
  struct stat st {};
  ASSERT_EQ(::stat(p.t.at(rel).c_str(), &st), 0);
  p.t.write(rel, content);
  struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.t.at(rel).c_str(), times, 0), 0);
}

// With the clock an hour ahead every file and directory has settled, so the
// server keeps its id index and registries between calls: every change made
// between two calls is still in the next answer, in the ruleset asked
// about, in a parent found through the registry, and in the set of
// rulesets (added, removed, in a new subdirectory).
TEST(McpProjectToolsTest, KeptIndexAndRegistriesFollowEveryChangeBetweenTwoCalls) {
  Project p;
  p.t.write("p/rules/child.ruleset.yaml", childOf("acme.orders"));
  Tools tools(p.root, false, std::make_shared<DocumentCache>(inAnHour));
  auto decision = [&tools](const std::string& id) {
    return member(tools.call("evaluate_rules", R"({"ruleset": ")" + id +
                                                   R"(", "entity": "Order", "operation": "create", )"
                                                   R"("data_json": "{\"total\": 500}"})"),
                  "decision");
  };
  EXPECT_EQ(decision("acme.child"), "\"deny\"");
  EXPECT_EQ(decision("acme.child"), "\"deny\"");  // from what was kept
  std::this_thread::sleep_for(std::chrono::milliseconds(30));

  std::string raised = kOrders;
  raised.replace(raised.find("default: 100"), 12, "default: 900");
  rewriteKeepingTimes(p, "p/rules/orders.ruleset.yaml", raised);
  EXPECT_EQ(decision("acme.child"), "\"allow\"");
  EXPECT_EQ(decision("acme.orders"), "\"allow\"");

  p.t.write("p/rules/zz.ruleset.yaml", smallRuleset("acme.zz"));
  EXPECT_EQ(member(tools.call("list_rules", R"({"ruleset": "acme.zz", "entity": "Order"})"), "version"), "\"1.0.0\"");
  p.t.write("p/rules/sub/one.ruleset.yaml", smallRuleset("acme.one", "../order.schema.json#/Order"));
  EXPECT_EQ(member(tools.call("list_rules", R"({"ruleset": "acme.one", "entity": "Order"})"), "version"), "\"1.0.0\"");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  p.t.write("p/rules/sub/two.ruleset.yaml", smallRuleset("acme.two", "../order.schema.json#/Order"));
  EXPECT_EQ(member(tools.call("list_rules", R"({"ruleset": "acme.two", "entity": "Order"})"), "version"), "\"1.0.0\"");

  std::filesystem::remove(p.t.at("p/rules/orders.ruleset.yaml"));
  EXPECT_EQ(tools.error("evaluate_rules", R"({"ruleset": "acme.child", "entity": "Order", "operation": "create"})"),
            "EXTENDS_NOT_FOUND: acme.child: parent acme.orders not found");
  EXPECT_EQ(tools.error("list_rules", R"({"ruleset": "acme.orders", "entity": "Order"})"),
            "no ruleset \"acme.orders\" in the project; known: acme.child, acme.one, acme.two, acme.zz");
}

TEST(McpProjectToolsTest, CheckOfADraftWritesNothing) {
  Project p;
  Tools tools(p.root);
  const auto before = snapshot(p.root);
  // A draft that extends the project's ruleset finds it as its parent;
  // paths are ignored when there is content.
  std::string child = childOf("acme.orders");
  auto draft = tools.call("check", R"({"paths": ["../x"], "content": )" + quorvane::quote(child) + "}");
  EXPECT_EQ(canon(*draft), R"({"notes":["no golden tests: add a passing and a failing case for every rule before )"
                           R"(relying on it"],"ok":true,"problems":[]})");
  // A draft that begins with "{" after blanks is read as JSON: YAML's flow
  // mapping without quotes does not parse there.
  auto json = tools.call("check", R"({"content": "  {kind: RuleSet}"})");
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(member(json, "ok"), "false");
  EXPECT_EQ(member(json, "notes"), "null");
  EXPECT_EQ(member(json, "problems").rfind("[\"READ: ", 0), 0u) << member(json, "problems");
  auto yaml = tools.call("check", R"({"content": "kind: RuleSet\r\n"})");
  EXPECT_EQ(member(yaml, "problems").find("READ: "), std::string::npos) << member(yaml, "problems");
  EXPECT_EQ(snapshot(p.root), before);
}

TEST(McpProjectToolsTest, DeriveAndAnalyzeReadTheirArgumentsAsDocumented) {
  Project p;
  Tools tools(p.root);
  const auto before = snapshot(p.root);
  auto derived = tools.call("derive", R"({"source": "rules/order.schema.json", "pointer": "/Order",
                                          "id": "acme.payments.transfer-generated", "scope": "org:acme"})");
  ASSERT_TRUE(derived.ok()) << derived.status().text();
  EXPECT_EQ(member(derived, "suggested_path"), "\"rules/acme-payments-transfer-generated.ruleset.yaml\"");
  EXPECT_EQ(member(derived, "skipped"), "null");
  // The schema reference is relative to the suggested file's directory.
  EXPECT_NE(member(derived, "ruleset_yaml").find("order.schema.json#/Order"), std::string::npos);
  EXPECT_EQ(member(derived, "ruleset_yaml").find("rules/order.schema.json"), std::string::npos);

  for (int i = 0; i < 5; ++i) p.t.write("p/src/f" + std::to_string(i) + ".ts", "if (x) throw new Error('a');\n");
  auto scanned = [&](const std::string& maxFiles) {
    return member(tools.call("analyze", R"({"path": "src", "max_files": )" + maxFiles + "}"), "filesScanned");
  };
  EXPECT_EQ(scanned("2.9"), "2");
  EXPECT_EQ(scanned("-1"), "5");
  EXPECT_EQ(scanned("\"2\""), "5");
  for (int i = 0; i < 5; ++i) ::unlink(p.t.at("p/src/f" + std::to_string(i) + ".ts").c_str());
  ::rmdir(p.t.at("p/src").c_str());
  EXPECT_EQ(snapshot(p.root), before);
}

// What a tool reads stays below the project root with links resolved, and
// nothing it reads is a pipe or a device that could stall the server.
TEST(McpProjectToolsTest, ConfinementFailsClosed) {
  Project p;
  const quortest::TempDir& t = p.t;
  const std::string& root = p.root;
  t.write("outside/secret.ruleset.yaml", smallRuleset("acme.secret"));
  t.write("outside/order.schema.json", kSchema);
  t.link(t.at("outside/secret.ruleset.yaml"), "p/rules/secret.ruleset.yaml");
  t.link(t.at("outside"), "p/linked");
  ASSERT_EQ(::mkfifo(t.at("p/rules/pipe.ruleset.yaml").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(t.at("p/api.yaml").c_str(), 0644), 0);
  t.write("p/rules/out.ruleset.yaml", smallRuleset("acme.out", "../../outside/order.schema.json#/Order"));
  t.link(t.at("outside/order.schema.json"), "p/rules/linked.schema.json");
  t.write("p/rules/via-link.ruleset.yaml", smallRuleset("acme.via", "linked.schema.json#/Order"));

  Tools tools(root);
  struct Case {
    std::string tool, args, want;
  } cases[] = {
      {"compile", R"({"path": "../outside/secret.ruleset.yaml"})",
       "\"../outside/secret.ruleset.yaml\" leaves the project"},
      {"compile", R"({"path": "rules/../../x"})", "\"rules/../../x\" leaves the project"},
      {"manifest", R"({"path": ")" + t.at("outside/secret.ruleset.yaml") + "\"}",
       quorvane::quote(t.at("outside/secret.ruleset.yaml")) + ": a proposed path must be relative to the project"},
      {"check", R"({"paths": ["rules", "/etc"]})", "\"/etc\": a proposed path must be relative to the project"},
      {"compile", R"({"path": "rules/secret.ruleset.yaml"})",
       "\"rules/secret.ruleset.yaml\" resolves outside the project"},
      {"derive", R"({"source": "linked/order.schema.json", "id": "x", "pointer": "/Order"})",
       "\"linked/order.schema.json\" resolves outside the project"},
      {"analyze", R"({"path": "linked"})", "\"linked\" resolves outside the project"},
      {"compile", R"({"path": ""})", "\"\": a proposed path must be relative to the project"},
      // A schema reference that leads out, directly or through a link: the
      // ruleset does not load.
      {"compile", R"({"path": "rules/out.ruleset.yaml"})",
       "the ruleset does not load:\nSCHEMA_REF_UNRESOLVED:  entity Order: ../../outside/order.schema.json#/Order not "
       "found"},
      {"manifest", R"({"path": "rules/via-link.ruleset.yaml"})",
       "the ruleset does not load:\nSCHEMA_REF_UNRESOLVED:  entity Order: linked.schema.json#/Order not found"},
      // Pipes are refused, not waited on.
      {"compile", R"({"path": "rules/pipe.ruleset.yaml"})",
       root + "/rules/pipe.ruleset.yaml: " + root + "/rules/pipe.ruleset.yaml: not a regular file"},
      {"derive", R"({"source": "api.yaml", "id": "x", "schema": "Order"})", "api.yaml: not a regular file"},
      // A ruleset file found in the rules directory that links out is not
      // in the index.
      {"list_rules", R"({"ruleset": "acme.secret", "entity": "Order"})",
       "no ruleset \"acme.secret\" in the project; known: acme.orders, acme.out, acme.via"},
  };
  for (const Case& c : cases) {
    std::string got = tools.error(c.tool, c.args);
    if (c.tool == "derive" && c.want == "api.yaml: not a regular file") {
      EXPECT_NE(got.find(c.want), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.want) << c.tool << " " << c.args;
    }
  }
  // An absolute path inside the project is taken as relative to it.
  EXPECT_EQ(member(tools.call("compile", R"({"path": ")" + root + "/rules/orders.ruleset.yaml\"}"), "id"),
            "\"acme.orders\"");

  // The project's rulesets as check finds them: the linked one is reported
  // unread, the pipe is left out of the walk, the others are checked.
  auto checked = tools.call("check");
  ASSERT_TRUE(checked.ok());
  std::map<std::string, std::string> readErrors;
  for (const Value& f : checked->asObject().list("files")) {
    Object r = f.asObject();
    readErrors[std::string(r.str("path")).substr(root.size() + 1)] = std::string(r.str("readError"));
  }
  EXPECT_EQ(readErrors["rules/secret.ruleset.yaml"], root + "/rules/secret.ruleset.yaml: resolves outside the project");
  EXPECT_EQ(readErrors.count("rules/pipe.ruleset.yaml"), 0u);
  EXPECT_EQ(readErrors["rules/orders.ruleset.yaml"], "");
  EXPECT_EQ(member(checked, "ok"), "false");
  // ... and a sibling that links out is no parent: left out of the
  // registry with a warning on standard error.
  EXPECT_NE(tools.err->str().find("warning: " + root +
                                  "/rules/secret.ruleset.yaml is not readable and is left out of the registry: " +
                                  root + "/rules/secret.ruleset.yaml: resolves outside the project\n"),
            std::string::npos)
      << tools.err->str();
  std::string child = childOf("acme.secret");
  auto draft = tools.call("check", R"({"content": )" + quorvane::quote(child) + "}");
  EXPECT_NE(member(draft, "problems").find("acme.secret"), std::string::npos) << member(draft, "problems");
  EXPECT_EQ(member(draft, "ok"), "false");

  // The command line itself, without a confinement root, reads what the
  // project names.
  ::unlink(t.at("p/rules/pipe.ruleset.yaml").c_str());
  EXPECT_EQ(quorIn(root, {"compile", "rules/out.ruleset.yaml"}).status, 0);
  EXPECT_EQ(quorIn(root, {"compile", "rules/secret.ruleset.yaml"}).status, 0);
}

TEST(McpProjectToolsTest, RulesOutsideTheProjectAreNotRead) {
  Project p;
  const quortest::TempDir& t = p.t;
  t.write("p/quor.yaml", "quor: 1\nrules: {dir: ../elsewhere}\n");
  t.write("elsewhere/orders.ruleset.yaml", kOrders);
  t.write("elsewhere/order.schema.json", kSchema);
  Tools tools(p.root);
  EXPECT_EQ(tools.error("list_rules", R"({"ruleset": "acme.orders", "entity": "Order"})"),
            "no ruleset \"acme.orders\" in the project; known: ");
  EXPECT_EQ(tools.error("check", R"({"content": "kind: RuleSet\n"})"),
            "\"../elsewhere/.draft.ruleset.yaml\" leaves the project");
  auto checked = tools.call("check");
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(canon(checked->asObject().list("files")[0].asObject().get("readError")),
            quorvane::quote(t.at("elsewhere/orders.ruleset.yaml") + ": resolves outside the project"));
}

TEST(McpProjectToolsTest, ReadOnlyServerAnswersAndLeavesTheTreeByteIdentical) {
  Project p;
  {
    Tools writable(p.root);
    ASSERT_TRUE(writable
                    .call("propose_ruleset", R"({"id": "one", "title": "One",
                          "files": [{"path": "rules/one.ruleset.yaml", "content": "a: 1\n"}]})")
                    .ok());
  }
  for (int i = 0; i < 3; ++i) p.t.write("p/src/f" + std::to_string(i) + ".py", "if x:\n    raise ValueError('a')\n");
  p.t.write("p/quor.yaml", "quor: 1\nmcp: {readOnly: true}\n");

  const auto before = snapshot(p.root);
  Tools tools(p.root, false);  // read-only by the project file
  EXPECT_EQ(tools.names.size(), 14u);
  EXPECT_EQ(tools.byName.count("propose_ruleset"), 0u);
  const std::map<std::string, std::string> calls = {
      {"list_rules", R"({"ruleset": "acme.orders", "entity": "Order"})"},
      {"evaluate_rules", R"({"ruleset": "acme.orders", "entity": "Order", "operation": "create",
                             "data_json": "{\"total\": 1}"})"},
      {"explain_rule", R"({"ruleset": "acme.orders", "rule_id": "order.total.max"})"},
      {"check", R"({})"},
      {"test", R"({"content": "kind: RuleSet\n"})"},
      {"compile", R"({"path": "rules/orders.ruleset.yaml", "include_bundle": true})"},
      {"manifest", R"({"path": "rules/orders.ruleset.yaml"})"},
      {"derive", R"({"source": "rules/order.schema.json", "pointer": "/Order", "id": "acme.gen"})"},
      {"analyze", R"({})"},
      {"list_proposals", R"({"status": "invalid"})"},
      {"get_proposal", R"({"id": "one"})"},
      {"get_spec_section", R"({})"},
      {"get_operator_reference", R"({"operator": "lte"})"},
      {"get_authoring_guide", R"({"topic": "naming"})"},
  };
  for (const std::string& name : tools.names) {
    ASSERT_TRUE(calls.count(name)) << name;
    auto v = tools.call(name, calls.at(name));
    EXPECT_TRUE(v.ok()) << name << ": " << v.status().text();
  }
  EXPECT_EQ(snapshot(p.root), before);
}

TEST(McpProjectToolsTest, ProposalLifeCycle) {
  Project p;
  Tools tools(p.root);
  const std::string proposed = smallRuleset("acme.limits");
  const auto rulesBefore = snapshot(p.root + "/rules");

  // A file element without a path stores nothing.
  EXPECT_EQ(tools.error("propose_ruleset", R"({"id": "limits", "title": "Limits",
                         "files": [{"path": "rules/limits.ruleset.yaml", "content": "a"}, {"content": "b"}]})"),
            "every file needs a path");
  EXPECT_EQ(tools.error("propose_ruleset", R"({"id": "limits", "title": "Limits",
                         "files": [{"path": "../limits.ruleset.yaml", "content": "a"}]})"),
            "\"../limits.ruleset.yaml\" leaves the project");
  EXPECT_EQ(tools.text("list_proposals"), R"({"proposals":[]})");

  // The later of two elements with one path wins; backslashes are slashes
  // and CRLF is LF.
  auto stored = tools.call("propose_ruleset", R"({"id": "limits", "title": "Limits", "rationale": "why",
      "source_refs": "src/limits.py:3",
      "files": [{"path": "rules\\limits.ruleset.yaml", "content": "first"},
                {"path": "rules/limits.ruleset.yaml", "content": )" +
                                                  quorvane::quote(proposed + "\r\n") + "}]}");
  ASSERT_TRUE(stored.ok()) << stored.status().text();
  EXPECT_EQ(member(stored, "next"), "\"Tell the user: quor proposals show limits, then quor proposals accept limits\"");
  Object record = stored->asObject().obj("proposal");
  EXPECT_EQ(record.str("status"), "pending");
  EXPECT_EQ(record.str("origin"), "mcp");
  EXPECT_EQ(canon(record.get("sourceRefs")), R"(["src/limits.py:3"])");
  EXPECT_EQ(canon(record.list("files")[0]),
            R"({"before":"","notes":["no golden tests: add a passing and a failing case for every rule before )"
            R"(relying on it"],"path":"rules/limits.ruleset.yaml"})");

  // The person sees it; the rules are untouched until they accept.
  CliRun listed = p.quor({"proposals", "list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out.rfind("limits                                   pending  mcp      ", 0), 0u) << listed.out;
  EXPECT_EQ(snapshot(p.root + "/rules"), rulesBefore);
  auto got = tools.call("get_proposal", R"({"id": "limits"})");
  Object contents = Object::New();
  contents.Set("rules/limits.ruleset.yaml", Value::String(proposed + "\n"));
  EXPECT_EQ(member(got, "contents"), canon(Value(contents)));
  EXPECT_EQ(member(got, "proposal"), canon(Value(record)));
  EXPECT_EQ(member(tools.call("list_proposals", R"({"status": "pending"})"), "proposals"),
            "[" + canon(Value(record)) + "]");

  CliRun accepted = p.quor({"proposals", "accept", "limits"});
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_EQ(readFile(p.root + "/rules/limits.ruleset.yaml"), proposed + "\n");
  EXPECT_EQ(tools.error("propose_ruleset", R"({"id": "limits", "title": "Again",
                         "files": [{"path": "rules/limits.ruleset.yaml", "content": "a: 1\n"}]})"),
            "proposal limits was already accepted; propose under a new id");

  // A proposal whose target changes before it is accepted is a conflict.
  auto second = tools.call("propose_ruleset", R"({"id": "limits-2", "title": "Change",
                            "files": [{"path": "rules/limits.ruleset.yaml", "content": )" +
                                                  quorvane::quote(smallRuleset("acme.limits2")) + "}]}");
  ASSERT_TRUE(second.ok()) << second.status().text();
  Object secondRecord = second->asObject().obj("proposal");
  EXPECT_EQ(secondRecord.str("status"), "pending");
  p.t.write("p/rules/limits.ruleset.yaml", "edited by hand\n");
  CliRun conflict = p.quor({"proposals", "accept", "limits-2"});
  EXPECT_EQ(conflict.status, 1);
  EXPECT_EQ(conflict.err,
            "quor proposals accept: changed since the proposal was made: rules/limits.ruleset.yaml (review them; "
            "--force overwrites)\n");
  EXPECT_EQ(readFile(p.root + "/rules/limits.ruleset.yaml"), "edited by hand\n");

  // A stored copy that has gone reads as the empty text.
  ::unlink((p.root + "/.quor/proposals/limits-2/files/rules/limits.ruleset.yaml").c_str());
  EXPECT_EQ(member(tools.call("get_proposal", R"({"id": "limits-2"})"), "contents"),
            R"({"rules/limits.ruleset.yaml":""})");
}

}  // namespace
}  // namespace quor::cli
