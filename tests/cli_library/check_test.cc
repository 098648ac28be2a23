// The parts of the check pipeline that the black-box cases cannot reach:
// the number check's table, the guards on files that rulesets name
// (confinement root, special files, the size limit) and the cap of the
// problems a report holds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cli/core/check.h"
#include "cli_test_util.h"
#include "host/fsutil/atomic.h"
#include "quorvane/json/json.h"
#include "temp_dir.h"

namespace quor::cli {
namespace {

using quorvane::Problem;

TEST(CliNumberProblemsTest, SignificantDigitsOfIntegersAndDoubles) {
  struct Case {
    const char* json;
    const char* want;  // the problem texts after "NUMBER_NOT_PORTABLE ", joined by "|"
  } cases[] = {
      {R"({"a": {"b": 12345678901234567}})", "/a/b: 12345678901234567"},
      {R"({"a": [1, 123456789012345678]})", "/a/1: 123456789012345678"},
      {R"(1000000000000000000000)", ""},
      {R"(-12345678901234500000)", ""},  // 15 digits once the trailing zeros are gone
      {R"(0.1)", ""},
      {R"(3.14159265358979323846)", ": 3.141592653589793"},
      {R"(1.00000000000000001)", ""},
      {R"(-0)", ""},
      {R"(1e400)", ""},  // beyond a double: not counted
      {R"(-1234567890123456.5e2)", ": -1.2345678901234565e+17"},
      {R"({"x/y": [[0.12345678901234567]]})", "/x/y/0/0: 0.12345678901234566"},
  };
  for (const Case& c : cases) {
    auto v = quorvane::ParseJSON(c.json);
    ASSERT_TRUE(v.ok()) << c.json;
    std::string got;
    for (const Problem& p : numberProblems(*v, "")) {
      EXPECT_EQ(p.code, "NUMBER_NOT_PORTABLE");
      const std::string tail = " has more than 15 significant digits; runtimes read it as the nearest double";
      ASSERT_GT(p.message.size(), tail.size());
      EXPECT_EQ(p.message.substr(p.message.size() - tail.size()), tail);
      got += (got.empty() ? "" : "|") + p.message.substr(0, p.message.size() - tail.size());
    }
    EXPECT_EQ(got, c.want) << c.json;
  }
}

// A ruleset in <root>/rules whose one entity's schema is the given $ref.
std::string rulesetNaming(const std::string& ref) {
  return R"({"quorvane": "1.0.0", "kind": "RuleSet",
             "metadata": {"id": "acme.t", "version": "1.0.0", "title": "T"},
             "scope": [{"level": "org", "id": "acme"}],
             "entities": {"Order": {"schema": {"$ref": ")" +
         ref + R"("}}}, "rules": []})";
}

TEST(CliFileLoaderTest, NamedFilesAreConfinedRegularAndBounded) {
  quortest::TempDir t;
  const std::string schema = R"({"Order": {"type": "object"}})";
  t.write("proj/rules/ok.json", schema);
  t.write("outside/schema.json", schema);
  t.link("../../outside", "proj/rules/linked");
  ASSERT_EQ(::mkfifo(t.at("proj/rules/fifo.json").c_str(), 0644), 0);
  t.write("proj/rules/huge.json");
  ASSERT_EQ(::truncate(t.at("proj/rules/huge.json").c_str(), static_cast<off_t>(host::fsutil::kNamedFileLimit) + 1), 0);

  struct Case {
    std::string ref;
    bool confined;
    std::string problem;  // the SCHEMA_REF_UNRESOLVED message, or "" when it loads
    std::string warning;
  } cases[] = {
      {"ok.json#/Order", true, "", ""},
      {"../../outside/schema.json#/Order", false, "", ""},
      {"../../outside/schema.json#/Order", true, "entity Order: ../../outside/schema.json#/Order not found", ""},
      {"linked/schema.json#/Order", true, "entity Order: linked/schema.json#/Order not found", ""},
      {"missing.json#/Order", false, "entity Order: missing.json#/Order not found", ""},
      {"https://example.com/schema.json#/Order", false,
       "entity Order: https://example.com/schema.json#/Order not found", ""},
      {"fifo.json#/Order", false, "entity Order: fifo.json#/Order not found",
       "warning: " + t.at("proj/rules/fifo.json") + " is not readable: " + t.at("proj/rules/fifo.json") +
           ": not a regular file\n"},
      {"huge.json#/Order", false, "entity Order: huge.json#/Order not found",
       "warning: " + t.at("proj/rules/huge.json") + " is not readable: " + t.at("proj/rules/huge.json") +
           ": larger than 16 MiB\n"},
  };
  for (const Case& c : cases) {
    quortest::TestCli tc;
    if (c.confined) tc.cli.confine = *host::fsutil::EvalSymlinks(t.at("proj"));
    t.write("proj/rules/t.ruleset.json", rulesetNaming(c.ref));
    Pipeline pipeline(tc.cli);
    FileReport r = pipeline.checkFile(t.at("proj/rules/t.ruleset.json"));
    std::string problems;
    for (const Problem& p : r.problems) problems += (problems.empty() ? "" : "|") + p.message;
    EXPECT_EQ(problems, c.problem) << c.ref;
    EXPECT_EQ(r.id.empty(), !c.problem.empty()) << c.ref;
    EXPECT_EQ(tc.err->str(), c.warning) << c.ref;
  }
}

// A ruleset file is read once per run, whether it is checked, a candidate
// of its directory's registry or a parent that a chain reaches: a file
// changed during the run is seen as it was when it was first read.
TEST(CliPipelineTest, EachRulesetFileIsReadOnceWhateverItServesAs) {
  quortest::TempDir t;
  const std::string parent = R"({"quorvane": "1.0.0", "kind": "RuleSet",
      "metadata": {"id": "acme.p", "version": "1.0.0", "title": "P"},
      "scope": [{"level": "organization", "id": "acme"}], "rules": []})";
  auto child = [](const std::string& id) {
    return R"({"quorvane": "1.0.0", "kind": "RuleSet",
        "metadata": {"id": ")" +
           id + R"(", "version": "1.0.0", "title": "C"},
        "scope": [{"level": "organization", "id": "acme"}, {"level": "project", "id": "x"}],
        "extends": [{"ruleset": "acme.p", "version": "^1.0.0"}], "rules": []})";
  };
  t.write("rules/a.ruleset.json", child("acme.a"));
  t.write("rules/b.ruleset.json", child("acme.b"));
  t.write("rules/p.ruleset.json", parent);
  quortest::TestCli tc;
  Pipeline pipeline(tc.cli);
  FileReport a = pipeline.checkFile(t.at("rules/a.ruleset.json"));
  EXPECT_EQ(a.id, "acme.a");
  EXPECT_TRUE(a.problems.empty());

  t.write("rules/p.ruleset.json", "{not: [a ruleset");
  t.write("rules/b.ruleset.json", child("acme.changed"));
  FileReport b = pipeline.checkFile(t.at("rules/b.ruleset.json"));
  EXPECT_EQ(b.id, "acme.b");
  EXPECT_TRUE(b.problems.empty());
  FileReport p = pipeline.checkFile(t.at("rules/p.ruleset.json"));
  EXPECT_EQ(p.id, "acme.p");
  EXPECT_TRUE(p.readError.empty()) << p.readError;
  EXPECT_EQ(pipeline.directoryRegistry(t.at("rules")).size(), 3u);
  EXPECT_EQ(tc.err->str(), "");
}

// A file's report is one list: the reader's notes, the numbers' problems and
// the load's, cut at the cap of a list with one closing problem that counts
// what all of them left out; a file of a million problems is reported in a
// hundred lines.
TEST(CliPipelineTest, AReportHoldsTheCapOfProblems) {
  quortest::TempDir t;
  std::string yaml =
      "quorvane: 1.0.0\nkind: RuleSet\nmetadata: {id: acme.t, version: 1.0.0, title: T}\n"
      "scope: [{level: org, id: acme}]\nrules: [{}, {}, {}, {}, {}]\nx-on: [on";
  for (int i = 1; i < 60; ++i) yaml += ", on";
  yaml += "]\nx-n: [12345678901234567";
  for (int i = 1; i < 30; ++i) yaml += ", 12345678901234567";
  t.write("rules/t.ruleset.yaml", yaml + "]\n");
  std::string json = R"({"quorvane":"1.0.0","kind":"RuleSet","metadata":{"id":"acme.j","version":"1.0.0","title":"J"},)"
                     R"("scope":[{"level":"org","id":"acme"}],"rules":[{})";
  for (int i = 1; i < 100000; ++i) json += ",{}";
  t.write("rules/j.ruleset.json", json + "]}");

  quortest::TestCli tc;
  Pipeline pipeline(tc.cli);
  FileReport r = pipeline.checkFile(t.at("rules/t.ruleset.yaml"));
  ASSERT_EQ(r.problems.size(), quorvane::kMaxProblems + 1);
  EXPECT_EQ(r.problems[59].code, "YAML_NOT_PORTABLE");
  EXPECT_EQ(r.problems[60].code, "NUMBER_NOT_PORTABLE");
  EXPECT_EQ(r.problems[89].code, "NUMBER_NOT_PORTABLE");
  EXPECT_EQ(r.problems[90], (Problem{"SCHEMA_INVALID", "rules/0: \"id\" is a required property", ""}));
  EXPECT_EQ(r.problems.back(), (Problem{"TOO_MANY_PROBLEMS", "50 more problems were found", ""}));

  ASSERT_EQ(pipeline.check({t.at("rules/j.ruleset.json")}, false, false), 1);
  const std::string out = tc.out->str();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 102);
  EXPECT_TRUE(
      out.ends_with("\n  SCHEMA_INVALID: rules/8: \"operations\" is a required property\n"
                    "  TOO_MANY_PROBLEMS: 1199900 more problems were found\n"))
      << out;
}

// The failed golden tests of a report are listed as its problems are: the
// first ones, and the number of the rest on the last one listed.
TEST(CliPipelineTest, AReportListsTheFirstFailedTests) {
  quortest::TempDir t;
  auto ruleset = [](int tests) {
    std::string doc =
        R"({"quorvane":"1.0.0","kind":"RuleSet","metadata":{"id":"acme.t","version":"1.0.0","title":"T"},)"
        R"("scope":[{"level":"org","id":"acme"}],"rules":[],"tests":[)";
    for (int i = 0; i < tests; ++i) {
      doc +=
          std::string(i ? "," : "") + R"({"name":"t)" + std::to_string(i) +
          R"(","entity":"Order","operation":"create","given":{"data":{}},"expect":{"decision":"deny","findings":[]}})";
    }
    return doc + "]}";
  };
  const std::string reason = R"(decision "allow" != "deny")";
  struct Case {
    int tests;
    size_t listed;
    std::vector<std::string> lastReasons;
    const char* summary;
  } cases[] = {
      {100, 100, {reason}, "  100 golden tests, 100 failed\n"},
      {101, 100, {reason, "the failed test after this one is not listed"}, "  101 golden tests, 101 failed\n"},
      {150, 100, {reason, "the 50 failed tests after this one are not listed"}, "  150 golden tests, 150 failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tests);
    t.write("rules/t.ruleset.json", ruleset(c.tests));
    quortest::TestCli tc;
    Pipeline pipeline(tc.cli);
    FileReport r = pipeline.checkFile(t.at("rules/t.ruleset.json"));
    ASSERT_EQ(r.failures.size(), c.listed);
    EXPECT_EQ(r.failures.back().name, "t99");
    EXPECT_EQ(r.failures.back().reasons, c.lastReasons);
    EXPECT_EQ(r.bad(), c.tests);
    ASSERT_EQ(pipeline.check({t.at("rules/t.ruleset.json")}, false, false), 1);
    EXPECT_TRUE(tc.out->str().ends_with(c.summary)) << tc.out->str().substr(tc.out->str().size() - 200);
  }
}

}  // namespace
}  // namespace quor::cli
