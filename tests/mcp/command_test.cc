// The program's agent server: resources read from disk at every call, the
// documentation tools' texts over the embedded documents, firstSentence,
// and the process's ends (the built binary): the end of the input, a
// read error and a reader that went away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "assets/assets.h"
#include "cli/mcp/command.h"
#include "cli/mcp/doc_tools.h"
#include "cli_test_util.h"
#include "quorvane/json/json.h"
#include "support.h"
#include "temp_dir.h"

extern char** environ;

namespace quor::cli {
namespace {

using quorvane::Object;
using quorvane::Value;

std::string ruleset(const std::string& id) {
  return "quorvane: 1.0.0\nkind: RuleSet\nmetadata: {id: " + id +
         ", version: 1.0.0, title: T}\nscope: [{level: org, id: acme}]\nrules: []\n";
}

// The "text" of a resources/read answer, or its error message.
std::string readResource(mcp::Server& s, const std::string& uri) {
  auto answer = s.Handle(R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":")" + uri + "\"}}");
  auto v = quorvane::ParseJSON(answer.value_or(""));
  if (!v.ok()) return "<bad answer>";
  const Object o = v->asObject();
  if (o.has("error")) {
    const Object error = o.obj("error");
    return "error " + std::string(error.str("message"));
  }
  const Object result = o.obj("result");
  const Object item = result.list("contents")[0].asObject();
  return std::string(item.str("text"));
}

std::vector<std::string> resourceURIs(mcp::Server& s) {
  auto v = quorvane::ParseJSON(s.Handle(R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})").value_or(""));
  std::vector<std::string> uris;
  if (!v.ok()) return uris;
  const Object result = v->asObject().obj("result");
  for (const Value& r : result.list("resources")) {
    const Object o = r.asObject();
    uris.emplace_back(o.str("uri"));
  }
  return uris;
}

TEST(McpCommandTest, ResourcesFollowTheFilesOnDisk) {
  quortest::TempDir t;
  t.write("quor.yaml", "quor: 1\n");
  t.write("rules/b.ruleset.yaml", ruleset("acme.b"));
  quortest::TestCli tc;
  tc.cli.dir = t.path();
  auto server = mcpServer(tc.cli, false);
  const std::vector<std::string> docs = {"quor://docs/authoring", "quor://docs/cookbook", "quor://docs/enforcement",
                                         "quor://docs/naming",    "quor://docs/openapi",  "quor://docs/specification"};

  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = docs;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  EXPECT_EQ(resourceURIs(*server), with({"quor://rulesets/acme.b"}));
  EXPECT_EQ(readResource(*server, "quor://rulesets/acme.b"), ruleset("acme.b"));
  EXPECT_EQ(readResource(*server, "quor://docs/naming"), std::string(*assets::Doc("naming")));

  // Changed, added and removed files are seen while the server runs.
  t.write("rules/b.ruleset.yaml", ruleset("acme.b") + "# changed\n");
  t.write("rules/a.ruleset.json",
          R"({"quorvane":"1.0.0","kind":"RuleSet","metadata":{"id":"acme.a","version":"1.0.0","title":"A"},)"
          R"("scope":[{"level":"org","id":"acme"}],"rules":[]})");
  EXPECT_EQ(readResource(*server, "quor://rulesets/acme.b"), ruleset("acme.b") + "# changed\n");
  EXPECT_EQ(resourceURIs(*server), with({"quor://rulesets/acme.a", "quor://rulesets/acme.b"}));
  ::unlink(t.at("rules/b.ruleset.yaml").c_str());
  EXPECT_EQ(resourceURIs(*server), with({"quor://rulesets/acme.a"}));
  EXPECT_EQ(readResource(*server, "quor://rulesets/acme.b"), "error resource not found: quor://rulesets/acme.b");

  // A project file that no longer loads leaves the documents alone.
  t.write("quor.yaml", "quor: [\n");
  EXPECT_EQ(resourceURIs(*server), docs);
  EXPECT_EQ(tc.out->str(), "");
}

// While a session reads, another thread keeps swapping a ruleset file and
// a directory of rulesets for links to a directory outside the project
// that holds a secret ruleset: no answer ever carries what lies outside.
TEST(McpCommandTest, ASessionNeverReadsThroughNamesSwappedForLinks) {
  quortest::TempDir t;
  t.write("project/quor.yaml", "quor: 1\n");
  t.write("project/rules/a.ruleset.yaml", ruleset("acme.a"));
  t.write("project/rules/sub/b.ruleset.yaml", ruleset("acme.b"));
  t.write("outside/secret.ruleset.yaml", ruleset("acme.secret"));
  t.write("outside/b.ruleset.yaml", ruleset("acme.secret"));
  t.link(t.at("outside/secret.ruleset.yaml"), "project/rules/swapfile");
  t.link(t.at("outside"), "project/rules/swapdir");
  quortest::TestCli tc;
  tc.cli.dir = t.at("project");
  auto server = mcpServer(tc.cli, true);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string file = t.at("project/rules/a.ruleset.yaml"), fileLink = t.at("project/rules/swapfile");
    const std::string dir = t.at("project/rules/sub"), dirLink = t.at("project/rules/swapdir");
    while (!stop.load()) {
      ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, fileLink.c_str(), RENAME_EXCHANGE);
      ::renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, dirLink.c_str(), RENAME_EXCHANGE);
    }
  });
  const std::vector<std::string> requests = {
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"compile","arguments":{"path":"rules/a.ruleset.yaml"}}})",
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"check","arguments":{"paths":["rules/a.ruleset.yaml","rules/sub/b.ruleset.yaml"]}}})",
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_rules","arguments":{"ruleset":"acme.secret","entity":"Order"}}})",
      R"({"jsonrpc":"2.0","id":4,"method":"resources/read","params":{"uri":"quor://rulesets/acme.a"}})",
      R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})",
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  int answers = 0, leaked = 0, readInside = 0;
  std::string example;
  while (std::chrono::steady_clock::now() < until) {
    for (const std::string& request : requests) {
      const std::string answer = server->Handle(request).value_or("");
      ++answers;
      if (answer.find("acme.secret") != std::string::npos &&
          answer.find("no ruleset \\\"acme.secret\\\"") == std::string::npos) {
        ++leaked;
        example = answer;
      }
      if (answer.find("\"id\":\"acme.a\"") != std::string::npos) ++readInside;
    }
  }
  stop.store(true);
  swapper.join();
  EXPECT_EQ(leaked, 0) << "of " << answers << " answers, e.g. " << example;
  EXPECT_GT(readInside, 0);  // the project's own files were still read
}

std::string text(const quorvane::StatusOr<Value>& v) {
  if (!v.ok()) return "error: " + v.status().text();
  return std::string(v->asString());
}

Object args(std::initializer_list<std::pair<const char*, const char*>> members) {
  Object o = Object::New();
  for (const auto& [k, v] : members) o.Set(k, Value::String(v));
  return o;
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t nl = s.find('\n', from);
    out.push_back(s.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) return out;
    from = nl + 1;
  }
}

TEST(McpDocToolsTest, SectionsGuidesAndTheirErrors) {
  const std::string spec(*assets::Doc("specification"));
  std::string headings = "Sections:";
  for (const std::string& h : assets::Headings(spec)) headings += "\n" + h;
  EXPECT_EQ(headings.rfind("Sections:\n## 1. Model\n", 0), 0u);

  EXPECT_EQ(text(getSpecSection(Object::New())), headings);
  EXPECT_EQ(text(getAuthoringGuide(args({{"topic", "specification"}}))), headings);
  const std::string patterns = text(getSpecSection(args({{"section", "4.4"}})));
  EXPECT_EQ(patterns.rfind("### 4.4 Portable patterns\n", 0), 0u);
  EXPECT_EQ(patterns.find("### 4.5"), std::string::npos);
  EXPECT_EQ(text(getAuthoringGuide(args({{"topic", "cookbook"}}))), std::string(*assets::Doc("cookbook")));
  EXPECT_EQ(text(getAuthoringGuide(args({{"topic", "authoring"}, {"section", "golden tests"}}))),
            *assets::Section(*assets::Doc("authoring"), "golden tests"));

  EXPECT_EQ(text(getAuthoringGuide(args({{"topic", "guide"}}))),
            "error: unknown topic \"guide\" (authoring, cookbook, enforcement, naming, openapi, specification)");
  EXPECT_EQ(text(getSpecSection(args({{"section", "99"}}))),
            "error: no section \"99\"; the sections are:\n" + headings.substr(std::string("Sections:\n").size()));
}

TEST(McpDocToolsTest, OperatorReference) {
  const std::string operators = *assets::Section(*assets::Doc("specification"), "4.3");
  EXPECT_EQ(operators.rfind("### 4.3 Operators\n", 0), 0u);
  EXPECT_EQ(text(getOperatorReference(Object::New())), operators);

  // The specification's lines first, then the cookbook's.
  const std::vector<std::string> lte = lines(text(getOperatorReference(args({{"operator", "lte"}}))));
  ASSERT_GE(lte.size(), 2u);
  EXPECT_NE(operators.find(lte[0]), std::string::npos);
  EXPECT_NE(lte[0].find("`lte`"), std::string::npos);
  for (const std::string& l : lte) {
    EXPECT_TRUE(l.find("`lte`") != std::string::npos || l.find("op: lte,") != std::string::npos) << l;
  }
  EXPECT_EQ(operators.find(lte.back()), std::string::npos) << "the last line is the cookbook's";

  // An operator the cookbook uses often stops at 41 lines.
  EXPECT_EQ(lines(text(getOperatorReference(args({{"operator", "eq"}})))).size(), 41u);

  EXPECT_EQ(text(getOperatorReference(args({{"operator", "nope"}}))),
            "error: operator \"nope\" is not in the specification; call without operator for the list");
}

TEST(McpCommandTest, FirstSentence) {
  EXPECT_EQ(firstSentence("One. Two. Three."), "One.");
  EXPECT_EQ(firstSentence("By number (\"4.4\" patterns) or words. Rest"), "By number (\"4.4\" patterns) or words.");
  EXPECT_EQ(firstSentence("No period followed by a blank."), "No period followed by a blank.");
  EXPECT_EQ(firstSentence(". Only at the start"), ". Only at the start");
  EXPECT_EQ(firstSentence(""), "");
}

// Runs the built `quor mcp` with the input on standard input; the reader of
// its standard output closes it at once when closeOutput is set.
struct Exit {
  int status = -1;
  bool signaled = false;
  std::string err;
};

Exit runServer(const std::string& input, bool closeOutput, int stdinFd = -1) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdinFd >= 0 ? stdinFd : in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::string word0 = "quor", word1 = "mcp";
  char* argv[] = {word0.data(), word1.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, QUOR_BINARY, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) return {};
  if (closeOutput) ::close(out[0]);
  // Our own end of a closed pipe must not kill this test either.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  for (size_t done = 0; done < input.size();) {
    ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(in[1]);
  if (!closeOutput) {
    char buf[4096];
    while (::read(out[0], buf, sizeof buf) > 0) {
    }
    ::close(out[0]);
  }
  Exit r;
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::sigaction(SIGPIPE, &old, nullptr);
  r.signaled = WIFSIGNALED(status);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(McpProcessTest, StreamsEndTheServerWithAStatusNeverASignal) {
  const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
  Exit eof = runServer(ping + ping, false);
  EXPECT_EQ(eof.status, 0);
  EXPECT_EQ(eof.err, "");

  // Nobody reads the answers: EPIPE, reported, status 1 (SIGPIPE is ignored).
  Exit gone = runServer(ping, true);
  EXPECT_FALSE(gone.signaled);
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "quor mcp: write /dev/stdout: broken pipe\n");

  // Standard input that cannot be read.
  quortest::TempDir t;
  int dir = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  Exit unreadable = runServer("", false, dir);
  ::close(dir);
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.err, "quor mcp: read /dev/stdin: is a directory\n");
}

#ifndef QUORTEST_NO_MEMORY_LIMIT

// About n bytes of lists of one element nested 50 deep, side by side: the
// shape whose values cost the most per byte of text.
std::string nestedLists(size_t n) {
  const std::string one = std::string(50, '[') + "1" + std::string(50, ']');
  std::string out = "[" + one;
  while (out.size() < n) out += "," + one;
  return out + "]";
}

// A project ruleset with a compute rule, so that evaluation writes into the
// data it is given.
constexpr std::string_view kOrders =
    R"({"quorvane":"1.0.0","kind":"RuleSet","metadata":{"id":"acme.orders","version":"1.0.0","title":"Orders"},)"
    R"("scope":[{"level":"org","id":"acme"}],"entities":{"Order":{"schema":{"$ref":"order.schema.json#/Order"}}},)"
    R"("rules":[{"id":"order.total","kind":"compute",)"
    R"("target":{"entity":"Order"},"operations":["create"],"assign":[{"field":"/total/n","value":1}]}]})";

// A tools/call line of the tool with these arguments (a JSON object).
std::string toolCall(std::string_view tool, const std::string& arguments, int id = 1) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":)" + arguments + "}}";
}

// A JSON text as a JSON string.
std::string jsonString(std::string_view text) {
  std::string out;
  quorvane::appendString(out, text);
  return out;
}

// The agent server answers a line after a tiny one of the same kind (which
// loads what any call needs) within `factor` bytes of address space per
// byte of the line and a few MiB: results, no tool error and no error. An
// answer that must hold a text (a refused draft's closing problem) is also
// shorter than 1 MiB.
int agentLineChild(const std::string& tiny, const std::string& line, size_t factor, std::string_view holds = {}) {
  int code = 1;
  {
    quortest::TempDir t;
    t.write("quor.yaml", "quor: 1\n");
    t.write("rules/orders.ruleset.json", std::string(kOrders));
    t.write("rules/order.schema.json", R"({"Order":{"type":"object"}})");
    quortest::TestCli tc;
    tc.cli.dir = t.path();
    auto server = mcpServer(tc.cli, false);
    if (!server->Handle(tiny)) return 2;
    quortest::limitMemory((8u << 20) + factor * line.size());
    const std::string answer = server->Handle(line).value_or("");
    if (answer.find(R"("result":{"content")") != std::string::npos && answer.find("isError") == std::string::npos &&
        answer.find(R"("error":{"code":)") == std::string::npos)
      code = 0;
    if (!holds.empty() && (answer.find(holds) == std::string::npos || answer.size() >= (1u << 20))) code = 3;
  }
  return code;
}

// A document carried in a message (a draft's content, data in data_json, a
// large argument) is read from the message without a second copy of its
// text or its values: the line is answered within the sizing rule's 42
// bytes per byte (a draft in YAML within the factor its reader's node tree
// adds, 70). So is a draft that does not load, with its first problems
// and the number of the rest.
TEST(McpCommandMemory, ADocumentInsideAMessageIsNotCopied) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto evaluate = [](const std::string& data, int id = 1) {
    return toolCall("evaluate_rules",
                    R"({"ruleset":"acme.orders","entity":"Order","operation":"create","data_json":)" +
                        jsonString(R"({"quantity":3,"x":)" + data + "}") + "}",
                    id);
  };
  // A draft whose golden test carries the data.
  auto draft = [](const std::string& data) {
    return std::string(kOrders.substr(0, kOrders.size() - 1)) +
           R"(,"tests":[{"name":"large","entity":"Order","operation":"create","given":{"data":{"x":)" + data +
           R"(}},"expect":{"decision":"allow","findings":[]}}]})";
  };
  auto yaml = [](const std::string& data, std::string_view rules = "[]") {
    return "quorvane: 1.0.0\nkind: RuleSet\nmetadata: {id: acme.draft, version: 1.0.0, title: D}\n"
           "scope: [{level: org, id: acme}]\nrules: " +
           std::string(rules) + "\nx-data: " + data + "\n";
  };
  auto proposeFile = [](const std::string& id, std::string_view path, const std::string& content) {
    return toolCall("propose_ruleset", R"({"id":")" + id + R"(","title":"T","files":[{"path":")" + std::string(path) +
                                           R"(","content":)" + jsonString(content) + "}]}");
  };
  auto propose = [&](const std::string& id, const std::string& data) {
    return proposeFile(id, "rules/d.ruleset.json", draft(data));
  };
  // Drafts that do not load: rules that are empty objects (twelve problems
  // each); in YAML, unquoted on scalars (a note each) as well.
  auto emptyRules = [](size_t n) {
    std::string rules = "[{}";
    while (rules.size() < n) rules += ",{}";
    return rules + "]";
  };
  auto invalid = [&](size_t n) {
    return std::string(kOrders.substr(0, kOrders.find(R"("rules":)"))) + R"("rules":)" + emptyRules(n) + "}";
  };
  auto ons = [](size_t n) {
    std::string out = "[on";
    while (out.size() < n) out += ", on";
    return out + "]";
  };
  // A draft whose rules all find something and whose tests expect nothing:
  // each failure names every rule.
  auto failing = [](int rules, int tests) {
    std::string doc =
        R"({"quorvane":"1.0.0","kind":"RuleSet","metadata":{"id":"acme.failing","version":"1.0.0","title":"F"},)"
        R"("scope":[{"level":"org","id":"acme"}],"entities":{"Order":{"schema":{"$ref":"order.schema.json#/Order"}}},)"
        R"("messages":{"en":{"m":"M"}},"rules":[)";
    for (int i = 0; i < rules; ++i) {
      doc += std::string(i ? "," : "") + R"({"id":"r)" + std::string(100, 'a') + std::to_string(i) +
             R"(","kind":"validation","target":{"entity":"Order"},"operations":["create"],"assert":false,)"
             R"("severity":"error","finding":{"code":"R-)" +
             std::to_string(i) + R"(","message":"m"}})";
    }
    doc += R"(],"tests":[)";
    for (int i = 0; i < tests; ++i) {
      doc += std::string(i ? "," : "") + R"({"name":"t)" + std::to_string(i) +
             R"(","entity":"Order","operation":"create","given":{"data":{}},)"
             R"("expect":{"decision":"allow","findings":[]}})";
    }
    return doc + "]}";
  };
  auto check = [](std::string_view tool, const std::string& content) {
    return toolCall(tool, R"({"content":)" + jsonString(content) + "}");
  };
  const std::string data = nestedLists(3u << 20), tiny = nestedLists(1);
  const std::string_view closing = "TOO_MANY_PROBLEMS";
  struct Case {
    const char* name;
    std::string tiny, line;
    size_t factor;
    std::string_view holds = {};
  } cases[] = {
      {"evaluate_rules", evaluate(tiny), evaluate(data), 42},
      {"a large argument", toolCall("list_rules", R"({"ruleset":"acme.orders","entity":"Order","x":)" + tiny + "}"),
       toolCall("list_rules", R"({"ruleset":"acme.orders","entity":"Order","x":)" + data + "}"), 42},
      {"check content", toolCall("check", R"({"content":)" + jsonString(draft(tiny)) + "}"),
       toolCall("check", R"({"content":)" + jsonString(draft(data)) + "}"), 42},
      {"propose_ruleset", propose("tiny", tiny), propose("large", data), 42},
      {"a batch", "[" + evaluate(tiny) + "]", "[" + evaluate(tiny, 1) + "," + evaluate(data, 2) + "]", 42},
      {"check content in YAML", toolCall("check", R"({"content":)" + jsonString(yaml(tiny)) + "}"),
       toolCall("check", R"({"content":)" + jsonString(yaml(data)) + "}"), 70},
      {"check of an invalid draft", check("check", invalid(1)), check("check", invalid(3u << 20)), 42, closing},
      {"test of an invalid draft", check("test", invalid(1)), check("test", invalid(3u << 20)), 42, closing},
      {"propose_ruleset of an invalid draft", proposeFile("tiny", "rules/d.ruleset.json", invalid(1)),
       proposeFile("large", "rules/d.ruleset.json", invalid(3u << 20)), 42, closing},
      {"check of a draft whose golden tests fail", check("check", failing(1, 1)), check("check", failing(40, 8000)), 42,
       "failed tests after this one are not listed"},
      {"check of a YAML draft of notes", check("check", yaml(ons(1))), check("check", yaml(ons(3u << 20))), 70,
       closing},
      {"check of an invalid YAML draft", check("check", yaml("1", emptyRules(1))),
       check("check", yaml("1", emptyRules(3u << 20))), 70, closing},
      {"test of a YAML draft of notes", check("test", yaml(ons(1))), check("test", yaml(ons(3u << 20))), 70, closing},
      {"propose_ruleset of a YAML draft of notes", proposeFile("tiny", "rules/d.ruleset.yaml", yaml(ons(1))),
       proposeFile("large", "rules/d.ruleset.yaml", yaml(ons(3u << 20))), 70, closing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(std::exit(agentLineChild(c.tiny, c.line, c.factor, c.holds)), testing::ExitedWithCode(0), "");
  }
}

#else

TEST(McpCommandMemory, ADocumentInsideAMessageIsNotCopied) {
  GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
}

#endif

}  // namespace
}  // namespace quor::cli
