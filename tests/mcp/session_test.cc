// One scripted session with the program's own agent server per protocol
// version it speaks: every answer line is valid UTF-8 and valid JSON, and
// validates against the official MCP JSON Schema of the version that
// initialize negotiated (../shared/suites/mcp/schema-<version>.json, read
// in place), checked with the project's own schema validator: the envelope
// against JSONRPCResponse or JSONRPCError, the result against the result
// type of its method.
//
// The official schemas give RequestId as a string or an integer, while
// JSON-RPC 2.0 answers a line that cannot be read with id null; such an
// answer is checked with its id set to 0 after asserting that it is null.
// Every tool is called once, the project tools on a fixture project where
// each must succeed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/mcp/command.h"
#include "cli_test_util.h"
#include "quorvane/base/utf8.h"
#include "quorvane/json/json.h"
#include "quorvane/schema/validator.h"
#include "support.h"
#include "temp_dir.h"

namespace quor::cli {
namespace {

using quorvane::Object;
using quorvane::Value;

// A project with one ruleset (and its entity schema), so that the resources
// hold a ruleset besides the documents.
struct Project {
  quortest::TempDir t;
  Project() {
    const std::string fixtures = quortest::testsDir() + "/cli/cases/fixtures/";
    t.write("quor.yaml", "quor: 1\n");
    t.write("rules/base.ruleset.yaml", quortest::readFile(fixtures + "base.ruleset.yaml").value_or(""));
    t.write("rules/order.schema.json", quortest::readFile(fixtures + "order.schema.json").value_or(""));
  }
};

class Schema {
 public:
  explicit Schema(Value root) : root_(std::move(root)) {}

  // The violations of the value against definitions/<name>, as text lines.
  std::string violations(const std::string& name, const Value& value) const {
    if (!has(name)) return "no definition " + name;
    Object ref = Object::New();
    ref.Set("$ref", Value::String("#/definitions/" + name));
    auto compiled = quorvane::CompiledSchema::compile(Value(ref), root_);
    if (!compiled.ok()) return compiled.status().text();
    std::string out;
    for (const quorvane::SchemaError& e : (*compiled)->check(value).first) {
      out += name + ": " + quorvane::pathText(e.path) + ": " + e.message + "\n";
    }
    return out;
  }
  bool has(const std::string& name) const {
    const Object definitions = root_.asObject().obj("definitions");
    return definitions.find(name) != nullptr;
  }

 private:
  Value root_;
};

// The result type of each method of the script.
std::string resultType(const std::string& method) {
  if (method == "initialize") return "InitializeResult";
  if (method == "tools/list") return "ListToolsResult";
  if (method == "tools/call") return "CallToolResult";
  if (method == "resources/list") return "ListResourcesResult";
  if (method == "resources/read") return "ReadResourceResult";
  if (method == "resources/templates/list") return "ListResourceTemplatesResult";
  if (method == "prompts/list") return "ListPromptsResult";
  return "EmptyResult";
}

// Checks one response (not a batch) of the method: envelope and result.
void checkResponse(const Schema& schema, const std::string& method, Value response, const std::string& line) {
  SCOPED_TRACE(line.substr(0, 300));
  ASSERT_TRUE(response.isObject());
  Object r = response.asObject();
  if (r.find("error") != nullptr) {
    if (const Value* id = r.find("id"); id != nullptr && id->isNull()) {
      Object copy = quorvane::clone(response).asObject();
      copy.Set("id", Value::NumberText("0"));
      response = Value(copy);
    }
    EXPECT_EQ(schema.violations("JSONRPCError", response), "");
    return;
  }
  EXPECT_EQ(schema.violations("JSONRPCResponse", response), "");
  EXPECT_EQ(schema.violations(resultType(method), *r.find("result")), "");
}

struct Step {
  std::string method;
  std::string line;
  bool answered = true;
  bool toolSucceeds = false;  // a tools/call whose result must not be a tool error
};

std::vector<Step> script(const std::string& version) {
  auto req = [](const std::string& id, const std::string& method, const std::string& params) {
    return Step{method, "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method + "\"" +
                            (params.empty() ? "" : ",\"params\":" + params) + "}"};
  };
  auto tool = [&](const std::string& id, const std::string& params) {
    Step s = req(id, "tools/call", params);
    s.toolSucceeds = true;
    return s;
  };
  return {
      req("1", "initialize",
          "{\"protocolVersion\":\"" + version +
              "\",\"capabilities\":{},\"clientInfo\":{\"name\":\"session-test\",\"version\":\"1.0\"}}"),
      Step{"notifications/initialized", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", false},
      req("2", "ping", ""),
      req("\"three\"", "tools/list", "{}"),
      req("4", "tools/call", R"({"name":"get_spec_section","arguments":{"section":"4.4"}})"),
      req("5", "tools/call", R"({"name":"get_authoring_guide","arguments":{"topic":"guide"}})"),
      req("6", "tools/call", R"({"name":"get_operator_reference","arguments":{}})"),
      req("7", "tools/call", R"({"name":"list_proposals","arguments":{}})"),
      req("8", "tools/call", R"({"name":"explain_rule","arguments":{"ruleset":"acme.base"}})"),
      // Each project tool once, on the project of the fixture.
      tool("30", R"({"name":"list_rules","arguments":{"ruleset":"acme.base","entity":"Order"}})"),
      tool("31", R"({"name":"evaluate_rules","arguments":{"ruleset":"acme.base","entity":"Order",)"
                 R"("operation":"create","data_json":"{\"total\":500}"}})"),
      tool("32", R"({"name":"explain_rule","arguments":{"ruleset":"acme.base","rule_id":"order.total.max"}})"),
      tool("33", R"({"name":"check","arguments":{}})"),
      tool("34", R"({"name":"test","arguments":{}})"),
      tool("35", R"({"name":"compile","arguments":{"path":"rules/base.ruleset.yaml","include_bundle":true}})"),
      tool("36", R"({"name":"manifest","arguments":{"path":"rules/base.ruleset.yaml"}})"),
      tool("37", R"({"name":"derive","arguments":{"source":"rules/order.schema.json","id":"acme.derived",)"
                 R"("pointer":"/Order"}})"),
      tool("38", R"({"name":"analyze","arguments":{}})"),
      tool("39", R"({"name":"propose_ruleset","arguments":{"id":"session-test","title":"A proposal",)"
                 R"("files":[{"path":"rules/p.ruleset.yaml","content":"quorvane: 1.0.0\nkind: RuleSet\n)"
                 R"(metadata: {id: acme.p, version: 1.0.0}\nrules: []\n"}]}})"),
      tool("40", R"({"name":"get_proposal","arguments":{"id":"session-test"}})"),
      req("41", "tools/call", R"({"name":"get_proposal","arguments":{"id":"no-such-proposal"}})"),
      req("9", "resources/list", ""),
      req("10", "resources/read", R"({"uri":"quor://docs/naming"})"),
      req("11", "resources/read", R"({"uri":"quor://rulesets/acme.base"})"),
      req("12", "resources/templates/list", ""),
      req("13", "prompts/list", ""),
      req("14", "logging/setLevel", R"({"level":"info"})"),
      req("15", "no/such/method", ""),
      req("16", "tools/call", R"({"name":"no_such_tool"})"),
      req("17", "resources/read", R"({"uri":"quor://nothing"})"),
      req("18", "ping", "[]"),
      Step{"", "{not json"},
      Step{"", "[]"},
      Step{"batch", R"([{"jsonrpc":"2.0","id":19,"method":"ping"},{"jsonrpc":"2.0","id":20,"method":"prompts/list"}])"},
  };
}

class SessionTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SessionTest, EveryAnswerValidatesAgainstTheNegotiatedVersionsSchema) {
  const std::string version = GetParam();
  const std::string dir = quortest::suitesDir();
  if (dir.empty()) GTEST_SKIP() << quortest::kSuitesAbsent;
  auto text = quortest::readFile(dir + "/mcp/schema-" + version + ".json");
  if (!text) GTEST_SKIP() << "no MCP schema for " << version << " in " << dir << "/mcp";
  auto root = quorvane::ParseJSON(*text);
  ASSERT_TRUE(root.ok()) << root.status().text();
  const Schema schema(*root);
  // The check is not vacuous: answers that break the schema are caught.
  EXPECT_NE(schema.violations("InitializeResult", *quorvane::ParseJSON(R"({"protocolVersion":1})")), "");
  EXPECT_NE(schema.violations("CallToolResult", *quorvane::ParseJSON(R"({"content":[{"text":"x"}]})")), "");
  EXPECT_NE(schema.violations("JSONRPCError", *quorvane::ParseJSON(R"({"jsonrpc":"2.0","id":null,"error":{}})")), "");

  Project project;
  quortest::TestCli tc;
  tc.cli.dir = project.t.path();
  std::unique_ptr<mcp::Server> server = mcpServer(tc.cli, false);

  for (const Step& step : script(version)) {
    std::optional<std::string> answer = server->Handle(step.line);
    if (!step.answered) {
      EXPECT_FALSE(answer.has_value()) << step.line;
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << step.line;
    ASSERT_TRUE(quorvane::utf8::valid(*answer)) << *answer;
    auto parsed = quorvane::ParseJSON(*answer);
    ASSERT_TRUE(parsed.ok()) << parsed.status().text() << "\n" << *answer;

    if (step.method == "batch") {
      ASSERT_TRUE(parsed->isList());
      if (schema.has("JSONRPCBatchResponse")) {
        EXPECT_EQ(schema.violations("JSONRPCBatchResponse", *parsed), "");
      }
      const std::vector<std::string> methods = {"ping", "prompts/list"};
      ASSERT_EQ(parsed->asList().size(), methods.size());
      for (size_t i = 0; i < methods.size(); ++i) checkResponse(schema, methods[i], parsed->asList()[i], *answer);
      continue;
    }
    checkResponse(schema, step.method, *parsed, *answer);
    const Object result = parsed->asObject().obj("result");
    if (step.method == "initialize") {
      EXPECT_EQ(result.str("protocolVersion"), version);
    }
    if (step.method == "tools/list") {
      EXPECT_EQ(result.list("tools").size(), 15u);
    }
    if (step.toolSucceeds) {
      EXPECT_FALSE(result.find("isError") != nullptr && result.find("isError")->asBool()) << *answer;
    }
  }
  EXPECT_EQ(tc.out->str(), "");
}

INSTANTIATE_TEST_SUITE_P(Versions, SessionTest, ::testing::Values("2025-06-18", "2025-03-26", "2024-11-05"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return "v" + name;
                         });

}  // namespace
}  // namespace quor::cli
