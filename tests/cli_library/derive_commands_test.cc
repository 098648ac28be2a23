// The derive and analyze commands where the black-box cases cannot reach:
// option errors as a table, the staleness compare with CRLF line ends, the
// bounded and non-blocking head read, the OpenAPI sniffing of inputs, the
// rules directory as a project path, control characters from outside, and
// a standard output that cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/app/main.h"
#include "cli/derive/derive_commands.h"
#include "cli/derive/support.h"
#include "cli_test_util.h"
#include "host/fsutil/links.h"
#include "host/fsutil/root.h"
#include "quorvane/json/json.h"
#include "support.h"
#include "temp_dir.h"

namespace quor::cli {
namespace {

using Words = std::vector<std::string>;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The project file and rules directory come from the test's tree only.
struct CleanEnv {
  quortest::ScopedEnv config{"QUOR_CONFIG", std::nullopt};
  quortest::ScopedEnv rules{"QUOR_RULES_DIR", std::nullopt};
};

std::string usageOf(const char* name) {
  quortest::TestCli t;
  t.cli.usage(name);
  return t.err->str();
}

constexpr const char* kOpenAPI =
    "openapi: 3.0.3\n"
    "info: {title: Orders, version: 1.0.0}\n"
    "paths: {}\n"
    "components:\n"
    "  schemas:\n"
    "    Order:\n"
    "      type: object\n"
    "      properties:\n"
    "        id: {type: string}\n";

struct Ran {
  int status;
  std::string out, err;
};

Ran runIn(const std::string& dir, int (*command)(Cli&, const Words&), const Words& words) {
  quortest::TestCli t;
  t.cli.dir = dir;
  int status = command(t.cli, words);
  return {status, t.out->str(), t.err->str()};
}

TEST(CliDeriveCommandTest, OptionErrors) {
  CleanEnv env;
  quortest::TempDir tmp;
  const std::string usage = usageOf("derive");
  struct Case {
    Words words;
    std::string err;
  } cases[] = {
      {{}, usage},
      {{"a.yaml", "b.yaml", "--id", "x.y"}, usage},
      {{"a.yaml"}, "quor derive: --id is required\n" + usage},
      {{"a.yaml", "--id="}, "quor derive: --id is required\n" + usage},
      {{"a.yaml", "--id"}, "quor derive: --id needs a value\n" + usage},
      {{"a.yaml", "--id", "x.y", "--propose=yes"}, "quor derive: unknown option --propose=yes\n" + usage},
      {{"a.yaml", "--id", "x.y", "--check"}, "quor derive: --check needs -o, the file to compare with\n"},
      {{"a.yaml", "--id", "x.y", "--check", "-o="}, "quor derive: --check needs -o, the file to compare with\n"},
  };
  for (const Case& c : cases) {
    Ran r = runIn(tmp.path(), deriveCommand, c.words);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.words);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.words);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CliDeriveCommandTest, ScopeTextsInOrderAndABareScopeIsChecked) {
  CleanEnv env;
  quortest::TempDir tmp;
  tmp.write("api.yaml", kOpenAPI);
  Ran r = runIn(tmp.path(), deriveCommand,
                {"--scope", "organization:acme", "api.yaml", "--schema", "Order", "--id", "acme.orders",
                 "--scope=project:pay-hub"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("scope:\n  - { level: organization, id: acme }\n  - { level: project, id: pay-hub }\n"),
            std::string::npos)
      << r.out;

  // A bare --scope as the last word is an empty scope text, refused by the
  // derivation like any other bad step.
  r = runIn(tmp.path(), deriveCommand, {"api.yaml", "--schema", "Order", "--id", "acme.orders", "--scope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is not a scope step"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(CliDeriveCommandTest, CheckIgnoresCRLFAndFindsAnyOtherDifference) {
  CleanEnv env;
  quortest::TempDir tmp;
  tmp.write("api.yaml", kOpenAPI);
  const Words derive = {"api.yaml", "--schema", "Order", "--id", "acme.orders", "-o", "out.ruleset.yaml"};
  ASSERT_EQ(runIn(tmp.path(), deriveCommand, derive).status, 0);
  const std::string text = slurp(tmp.at("out.ruleset.yaml"));
  ASSERT_NE(text.find("acme.orders"), std::string::npos);

  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  Words check = derive;
  check.push_back("--check");
  struct Case {
    std::string committed;
    int status;
  } cases[] = {
      {text, 0},        {crlf, 0}, {text + "\n", 1}, {text.substr(0, text.size() - 1), 1},
      {text + "\r", 1},  // a CR that ends no line stays
  };
  for (const Case& c : cases) {
    tmp.write("out.ruleset.yaml", c.committed);
    Ran r = runIn(tmp.path(), deriveCommand, check);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.committed.substr(c.committed.size() - 3));
    if (c.status == 0) {
      EXPECT_EQ(r.out, "out.ruleset.yaml is up to date\n");
    } else {
      EXPECT_EQ(r.err, "out.ruleset.yaml is stale: run 'quor derive' without --check to regenerate it\n");
    }
  }

  // A committed copy that is not a regular file is never read: it is stale.
  std::remove(tmp.at("out.ruleset.yaml").c_str());
  ASSERT_EQ(::mkfifo(tmp.at("out.ruleset.yaml").c_str(), 0600), 0);
  EXPECT_EQ(runIn(tmp.path(), deriveCommand, check).status, 1);
}

TEST(CliDeriveCommandTest, TypedPathsAndErrorsAreShownWithControlsEscaped) {
  CleanEnv env;
  quortest::TempDir tmp;
  tmp.write("api.yaml", kOpenAPI);
  Ran r = runIn(tmp.path(), deriveCommand,
                {"api.yaml", "--schema", "Order", "--id", "acme.orders", "-o", "out\x1b[2J.ruleset.yaml"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "wrote out\\x1b[2J.ruleset.yaml\n");
  EXPECT_FALSE(slurp(tmp.at("out\x1b[2J.ruleset.yaml")).empty());

  r = runIn(tmp.path(), deriveCommand, {"no\x07such.json", "--pointer", "/x", "--id", "acme.orders"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no\\x07such.json"), std::string::npos) << r.err;
}

TEST(CliDeriveCommandTest, AFailedWriteToStandardOutputIsAFailure) {
  CleanEnv env;
  quortest::TempDir tmp;
  tmp.write("api.yaml", kOpenAPI);
  quortest::TestCli t;
  t.cli.dir = tmp.path();
  t.cli.out = std::make_shared<quortest::BrokenOut>();
  EXPECT_EQ(deriveCommand(t.cli, {"api.yaml", "--schema", "Order", "--id", "acme.orders"}), 1);
  EXPECT_EQ(t.err->str(), "quor: write /dev/stdout: broken pipe\n");

  quortest::TestCli a;
  a.cli.dir = tmp.path();
  a.cli.out = std::make_shared<quortest::BrokenOut>();
  EXPECT_EQ(analyzeCommand(a.cli, {}), 1);
  EXPECT_EQ(a.err->str(), "quor: write /dev/stdout: broken pipe\n");
}

TEST(CliRunDeriveTest, OnlyAnOpenAPIOrSwaggerKeyLineSkipsThePointer) {
  quortest::TempDir tmp;
  struct Case {
    std::string head;
    bool api;
  } cases[] = {
      {"openapi: 3.0.3\n", true},
      {"# spec\n  \"swagger\" : \"2.0\"\n", true},
      {"{\n\t\"openapi\":\"3.1.0\"}", true},
      {"title: openapi: 3\n", false},
      {"{\"$schema\": \"x\", \"openapi\": 1}", false},  // not at the start of a line
      {"openapi3: yes\n", false},
      {std::string(kHeadBytes - 3, ' ') + "\nopenapi: 3\n", false},  // beyond the head
  };
  for (const Case& c : cases) {
    tmp.write("in.yaml", c.head);
    DeriveOptions o;
    o.ID = "acme.x";
    auto r = runDerive(tmp.at("in.yaml"), o);
    ASSERT_FALSE(r.ok());
    const bool jsonSchema = r.status().text() == tmp.at("in.yaml") +
                                                     " is a JSON Schema: name the entity schema with --pointer, "
                                                     "e.g. '/$defs/Order'";
    EXPECT_EQ(!jsonSchema, c.api) << c.head.substr(0, 40) << " -> " << r.status().text();
  }
  DeriveOptions o;
  o.ID = "acme.x";
  auto missing = runDerive(tmp.at("missing.json"), o);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().text(),
            tmp.at("missing.json") + " is a JSON Schema: name the entity schema with --pointer, e.g. '/$defs/Order'");
}

TEST(CliReadHeadTest, BoundedRegularFilesOnly) {
  quortest::TempDir tmp;
  tmp.write("big", std::string(kHeadBytes + 100, 'x'));
  tmp.write("small", "abc");
  tmp.mkdir("dir");
  ASSERT_EQ(::mkfifo(tmp.at("fifo").c_str(), 0600), 0);
  EXPECT_EQ(readHead(tmp.at("big")), std::string(kHeadBytes, 'x'));
  EXPECT_EQ(readHead(tmp.at("small")), "abc");
  EXPECT_EQ(readHead(tmp.at("missing")), "");
  EXPECT_EQ(readHead(tmp.at("dir")), "");
  EXPECT_EQ(readHead(tmp.at("fifo")), "");  // returns at once: no writer is waited for

  EXPECT_TRUE(statDir(tmp.at("dir")).isDir);
  EXPECT_FALSE(statDir(tmp.at("small")).isDir);
  DirStat missing = statDir(tmp.at("missing"));
  EXPECT_FALSE(missing.isDir);
  EXPECT_EQ(missing.error.text(), "stat " + tmp.at("missing") + ": no such file or directory");
}

TEST(CliDerivedRationaleTest, TheAdviceAndWhatWasNotDerived) {
  const std::string advice =
      "Derived from the schema constraints; regenerate it when the schema changes. Hand-written rules belong in a "
      "ruleset that extends it.";
  EXPECT_EQ(derivedRationale({}), advice);
  EXPECT_EQ(derivedRationale({"skipped /a: x", "skipped /b: y"}),
            advice + "\nNot derived (write these by hand if they matter):\n  skipped /a: x\n  skipped /b: y");
  // A name from the schema cannot add a line to what the reviewer reads.
  EXPECT_EQ(derivedRationale({"skipped /required/0: a\nb\x1b[2J is required"}),
            advice +
                "\nNot derived (write these by hand if they matter):\n  skipped /required/0: a\\x0ab\\x1b[2J is "
                "required");
}

TEST(CliRulesDirRelTest, TheRulesDirectoryAsAProjectPath) {
  CleanEnv env;
  quortest::TempDir tmp;
  quortest::TestCli t;
  t.cli.dir = tmp.at("p");
  tmp.mkdir("p");
  EXPECT_EQ(rulesDirRel(t.cli), "rules");  // no project file
  tmp.write("p/quor.yaml", "quor: 1\nrules: {dir: policies/main}\n");
  EXPECT_EQ(rulesDirRel(t.cli), "policies/main");
  tmp.write("p/quor.yaml", "quor: 1\nrules: {dir: ../shared/}\n");
  EXPECT_EQ(rulesDirRel(t.cli), "../shared");
  tmp.write("p/quor.yaml", "quor: 7\nrules: {dir: policies}\n");
  EXPECT_EQ(rulesDirRel(t.cli), "rules");  // a broken project file
  {
    quortest::ScopedEnv rules("QUOR_RULES_DIR", tmp.at("p/from-env"));
    tmp.write("p/quor.yaml", "quor: 1\n");
    EXPECT_EQ(rulesDirRel(t.cli), "from-env");
  }
}

TEST(CliAnalyzeCommandTest, OptionErrors) {
  CleanEnv env;
  quortest::TempDir tmp;
  const std::string usage = usageOf("analyze");
  struct Case {
    Words words;
    std::string err;
  } cases[] = {
      {{"a", "b"}, usage},
      {{"--derive=1"}, "quor analyze: unknown option --derive=1\n" + usage},
      {{"--format"}, "quor analyze: --format needs a value\n" + usage},
      {{"--max-files", "0"}, "quor analyze: --max-files is a positive number\n"},
      {{"--max-files=-2"}, "quor analyze: --max-files is a positive number\n"},
      {{"--max-files", "3x"}, "quor analyze: --max-files is a positive number\n"},
      {{"--max-files", "99999999999999999999"}, "quor analyze: --max-files is a positive number\n"},
      {{"--format", "MD"}, "quor analyze: --format is md or json\n"},
  };
  for (const Case& c : cases) {
    Ran r = runIn(tmp.path(), analyzeCommand, c.words);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.words);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.words);
    EXPECT_EQ(r.out, "");
  }
  // An empty value counts as not given; a number may carry a leading "+".
  EXPECT_EQ(runIn(tmp.path(), analyzeCommand, {"--max-files=", "--format", "json"}).status, 0);
  EXPECT_EQ(runIn(tmp.path(), analyzeCommand, {"--max-files", "+1", "--format", "json"}).status, 0);
}

TEST(CliAnalyzeCommandTest, MaxFilesAndTheProjectSettings) {
  CleanEnv env;
  quortest::TempDir tmp;
  tmp.write("quor.yaml", "quor: 1\nanalyze:\n  include: ['**/*.ts', quor.yaml]\n  exclude: [b.ts]\n  maxFiles: 1\n");
  tmp.write("a.ts", "");
  tmp.write("b.ts", "");
  tmp.write("c.ts", "");
  tmp.write("d.py", "");
  // The project's globs are added to the command's (which gives none here,
  // so the project's alone select); its limit applies unless --max-files is
  // given.
  Ran r = runIn(tmp.path(), analyzeCommand, {"--format", "json"});
  EXPECT_NE(r.out.find("\"filesScanned\": 1,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"truncated\": true"), std::string::npos) << r.out;
  r = runIn(tmp.path(), analyzeCommand, {"--format", "json", "--max-files", "5"});
  EXPECT_NE(r.out.find("\"filesScanned\": 3,"), std::string::npos) << r.out;  // a.ts c.ts quor.yaml
  EXPECT_EQ(r.out.find("truncated"), std::string::npos) << r.out;
}

// The JSON report is the general encoder's text: HTML characters as they
// are, the line and paragraph separators escaped; the -o file holds the
// same bytes as standard output.
TEST(CliAnalyzeCommandTest, JSONReportBytes) {
  CleanEnv env;
  quortest::TempDir tmp;
  tmp.write("src/a.ts", "if (a < b && c > d) throw new ValidationError(\"x\xe2\x80\xa8y\");\n");
  Ran printed = runIn(tmp.path(), analyzeCommand, {"src", "--format", "json"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_NE(printed.out.find(R"("snippet": "if (a < b && c > d) throw new ValidationError(\"x\u2028y\");")"),
            std::string::npos)
      << printed.out;
  Ran written = runIn(tmp.path(), analyzeCommand, {"src", "--format", "json", "-o", "r.json"});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "1 files, 0 schemas, 1 decisions in code -> r.json\n");
  EXPECT_EQ(slurp(tmp.at("r.json")), printed.out);
}

TEST(CliAnalyzeCommandTest, DeriveFromAScannedFileUsesItsDirectory) {
  CleanEnv env;
  quortest::TempDir tmp;
  tmp.write("api/orders.openapi.yaml", kOpenAPI);
  Ran r = runIn(tmp.path(), analyzeCommand, {"api/orders.openapi.yaml", "--derive", "-o", "report.md"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "1 files, 1 schemas, 0 decisions in code -> report.md\n"
            "  proposed derive-order                         Order (pending)\n"
            "1 proposal(s). Review: quor proposals list\n");
  EXPECT_EQ(r.err, "");
  const std::string file = slurp(tmp.at(".quor/proposals/derive-order/files/rules/order.generated.ruleset.yaml"));
  EXPECT_NE(file.find("  id: generated.order\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\"../api/orders.openapi.yaml#/components/schemas/Order\""), std::string::npos) << file;
}

TEST(CliAnalyzeCommandTest, AProposalThatCannotBeStoredFailsTheRun) {
  CleanEnv env;
  quortest::TempDir tmp;
  tmp.write("api/orders.openapi.yaml", kOpenAPI);
  // The store's directory is taken by a file: every proposal fails, the
  // others are still tried, and the status is 1 at the end.
  tmp.write(".quor/proposals", "not a directory");
  Ran r = runIn(tmp.path(), analyzeCommand, {"api", "--derive", "-o", "report.md"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "1 files, 1 schemas, 0 decisions in code -> report.md\n");
  EXPECT_EQ(r.err.rfind("  could not propose Order: ", 0), 0u) << r.err;
}

TEST(CliAnalyzeCommandTest, NamesFromTheTreeAreShownWithControlsEscaped) {
  CleanEnv env;
  quortest::TempDir tmp;
  const std::string name = "we\x1b]0;x\x07ird.schema.json";
  tmp.write(name, "{\"definitions\": {}}");
  Ran r = runIn(tmp.path(), analyzeCommand, {"--derive"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| `we\\x1b]0;x\\x07ird.schema.json` | json-schema |  |\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  skipped  we\\x1b]0;x\\x07ird.schema.json: no named schemas"), std::string::npos) << r.out;

  // The report written with -o escapes them the same way, and a file name
  // holding a line feed or a "|" cannot forge a second row or cell.
  tmp.write("two\n| `forged.yaml` | openapi | Order |.schema.json", "{\"definitions\": {}}");
  r = runIn(tmp.path(), analyzeCommand, {"-o", "r.md"});
  EXPECT_EQ(r.status, 0);
  const std::string md = slurp(tmp.at("r.md"));
  EXPECT_NE(md.find("| `two\\x0a\\| `forged.yaml` \\| openapi \\| Order \\|.schema.json` | json-schema |  |\n"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("| `we\\x1b]0;x\\x07ird.schema.json` |"), std::string::npos) << md;
  EXPECT_EQ(md.find("\n| `forged.yaml`"), std::string::npos) << md;
}

// The whole program, as a user runs it.
Ran runMain(const Words& args) {
  auto out = std::make_shared<StringOut>();
  auto err = std::make_shared<StringOut>();
  int status = Main("quor", args, std::make_shared<StringIn>(""), out, err);
  return {status, out->str(), err->str()};
}

// The public OpenAPI examples, read in place, as a new user would run the
// commands on them: init --from proposes a ruleset for every object schema
// it finds, every proposal accepted passes check, and derive writes a file
// that --check then finds up to date.
TEST(CliSuitesTest, InitFromDeriveAndAnalyzeOnThePublicOpenAPIExamples) {
  const std::string suites = quortest::suitesDir();
  if (suites.empty()) GTEST_SKIP() << quortest::kSuitesAbsent;
  const std::string api = suites + "/openapi";
  CleanEnv env;
  quortest::TempDir tmp;
  const std::string project = tmp.at("shop");

  Ran r = runMain({"-C", tmp.path(), "init", "shop", "--from", api, "--ci", "none"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("proposal(s). Review: quor proposals list\n"), std::string::npos) << r.out;
  // What is not derived is a component that is no object schema (a list,
  // a string, a composition), reported and passed over.
  for (size_t at = 0, next; at < r.err.size(); at = next + 1) {
    next = r.err.find('\n', at);
    const std::string line = r.err.substr(at, next - at);
    EXPECT_TRUE(line.starts_with("  skipped ") && line.ends_with(" is not an object schema with properties of its own"))
        << line;
  }

  r = runMain({"-C", project, "proposals", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto listed = quorvane::ParseJSON(r.out);
  ASSERT_TRUE(listed.ok() && listed->isList()) << r.out;
  // At least one object schema in each example file.
  EXPECT_GE(listed->asList().size(), 5u);
  for (const quorvane::Value& p : listed->asList()) {
    const quorvane::Object record = p.asObject();
    const std::string id(record.str("id"));
    EXPECT_EQ(record.str("status"), "pending") << id;
    Ran accepted = runMain({"-C", project, "proposals", "accept", id});
    EXPECT_EQ(accepted.status, 0) << id << ": " << accepted.err;
  }
  r = runMain({"-C", project, "check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  r = runMain({"-C", project, "compile", "--all"});
  EXPECT_EQ(r.status, 0) << r.err;

  // derive by hand, then --check in CI.
  const Words derive = {"-C",       project,
                        "derive",   api + "/swagger-petstore3-openapi.yaml",
                        "--schema", "Pet",
                        "--id",     "shop.pets.generated",
                        "-o",       "rules/pet.generated.ruleset.yaml"};
  r = runMain(derive);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote rules/pet.generated.ruleset.yaml\n");
  Words check = derive;
  check.push_back("--check");
  r = runMain(check);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rules/pet.generated.ruleset.yaml is up to date\n");

  r = runMain({"analyze", api, "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto report = quorvane::ParseJSON(r.out);
  ASSERT_TRUE(report.ok() && report->isObject()) << r.out;
  EXPECT_GE(report->asObject().list("schemas").size(), 5u);
  for (const quorvane::Value& schema : report->asObject().list("schemas")) {
    const quorvane::Object o = schema.asObject();
    EXPECT_EQ(o.str("kind"), "openapi") << o.str("path");
  }
}

}  // namespace
}  // namespace quor::cli

namespace quor::cli {
namespace {

constexpr const char* kApi =
    "openapi: 3.0.3\ncomponents:\n  schemas:\n    Order:\n      type: object\n"
    "      properties:\n        id: {type: string, maxLength: 12}\n";

// Under the agent server's root the input and the tests file are opened
// beneath it: a link, as the file or as a directory on the way, that
// leads out of the root is refused at the open, whatever a check by name
// said before; the same paths read by name derive.
TEST(CliRunDeriveTest, BeneathTheRootALinkThatLeavesItIsRefusedAtTheOpen) {
  quortest::TempDir outside;
  outside.write("api.yaml", kApi);
  outside.write("tests.yaml", "[]\n");
  quortest::TempDir proj;
  proj.write("api.yaml", kApi);
  proj.link(outside.at("api.yaml"), "linked.yaml");
  proj.link(outside.path(), "dir");
  proj.link(outside.at("tests.yaml"), "tests.yaml");
  const std::string root = *host::fsutil::EvalSymlinks(proj.path());
  struct Case {
    std::string input, tests, refused;  // refused: the path named in the error, empty when it derives
  } cases[] = {
      {"api.yaml", "", ""},
      {"linked.yaml", "", "linked.yaml"},
      {"dir/api.yaml", "", "dir/api.yaml"},
      {"api.yaml", "tests.yaml", "tests.yaml"},
  };
  for (const Case& c : cases) {
    DeriveOptions o;
    o.Schema = "Order";
    o.ID = "acme.orders.generated";
    if (!c.tests.empty()) o.Tests = root + "/" + c.tests;
    const std::string input = root + "/" + c.input;
    ASSERT_TRUE(runDerive(input, o).ok()) << c.input << " by name";
    o.Confine = root;
    auto r = runDerive(input, o);
    if (c.refused.empty()) {
      EXPECT_TRUE(r.ok()) << c.input << ": " << r.status().text();
    } else {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_EQ(r.status().text(), root + "/" + c.refused + ": resolves outside the project");
    }
  }
  // The head read to tell a JSON Schema from an API document is opened
  // beneath the root as well: a link out of it reads as nothing.
  auto root2 = host::fsutil::Root::Open(root);
  ASSERT_TRUE(root2.ok());
  EXPECT_EQ(readHead(root + "/linked.yaml", &*root2), "");
  EXPECT_EQ(readHead(root + "/api.yaml", &*root2), kApi);
}

// A file swapped for a link to a file outside the root, again and again,
// while the agent server derives from it: every derivation reads the file
// inside or is refused; none ever reads the one outside. (The swap lands
// where it lands; the test never depends on when.)
TEST(CliRunDeriveTest, AFileSwappedForALinkNeverTakesTheReadOutOfTheRoot) {
  quortest::TempDir outside;
  outside.write("api.yaml", std::string(kApi) + "    Secret: {type: object, properties: {s: {type: string}}}\n");
  quortest::TempDir proj;
  const std::string root = *host::fsutil::EvalSymlinks(proj.path());
  proj.write("api.yaml", kApi);
  proj.link(outside.at("api.yaml"), "swap");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) {
      ::syscall(SYS_renameat2, AT_FDCWD, (root + "/api.yaml").c_str(), AT_FDCWD, (root + "/swap").c_str(),
                RENAME_EXCHANGE);
    }
  });
  int inside = 0, refused = 0, other = 0;
  for (int i = 0; i < 300; ++i) {
    DeriveOptions o;
    o.Schema = "Secret";  // only the file outside has it
    o.ID = "acme.orders.generated";
    o.Confine = root;
    auto r = runDerive(root + "/api.yaml", o);
    ASSERT_FALSE(r.ok()) << "read the file outside the root";
    if (r.status().text() == "#/components/schemas/Secret is not in the OpenAPI document") ++inside;
    else if (r.status().text() == root + "/api.yaml: resolves outside the project") ++refused;
    else ++other;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(inside + refused, 300) << other << " other answers";
}

}  // namespace
}  // namespace quor::cli
