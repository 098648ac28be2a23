// The project file: decoding and its messages, the search, and the
// project's directories.
#include <gtest/gtest.h>

#include "cli/config/config.h"
#include "cli_test_util.h"
#include "host/yaml/document.h"
#include "quorvane/json/json.h"
#include "temp_dir.h"

namespace quor::cli {
namespace {

// The text (JSON when it begins with "{", else YAML) decoded as a project
// file named "q.yaml": "ok" or the error.
std::string decode(std::string_view yaml, Config* out = nullptr) {
  // substr(0, 1) of an empty text is an empty view, not an error, so the empty case goes to the
  // YAML reader and ends in the version message with 0.
  auto doc = host::parseDocument(yaml.substr(0, 1) == "{" ? "q.json" : "q.yaml", yaml);
  // The parse and normalize stages put their own prefix on a failure, so an expected text also
  // tells which stage refused. The 1e999 case stops at "normalize:" and never reaches
  // decodeConfig, whose messages begin with the file name instead.
  if (!doc.ok()) return "parse: " + doc.status().text();
  auto v = quorvane::normalize(doc->value);
  if (!v.ok()) return "normalize: " + v.status().text();
  auto c = decodeConfig(*v, "q.yaml");
  if (!c.ok()) return c.status().text();
  // Written only on success, so after a failed decode the caller's Config still holds what it held
  // before.
  if (out) *out = *c;
  return "ok";
}

// Whole messages are compared, so each case fixes the path to the bad value (rules.include[1]
// counts from 0) and which of two errors is reported. The version is judged before the language
// names: "quor: 2" with the language rust reports only the version. Channel names are judged in
// turn, so "Server" is reported and "nope" in the later manifests list is not.
TEST(CliConfigDecodeTest, Messages) {
  struct Case {
    const char *yaml, *want;
  } cases[] = {
      {"quor: 1", "ok"},
      {"quor: 1.0", "ok"},  // canonical numbers: 1.0 is 1
      {"quor: 2", "q.yaml: quor must be 1 (the version of this file's format), not 2"},
      {"", "q.yaml: quor must be 1 (the version of this file's format), not 0"},
      {"rules: {dir: x}", "q.yaml: quor must be 1 (the version of this file's format), not 0"},
      {"quor: 1\nbogus: 1", "q.yaml: unknown key \"bogus\""},
      {"quor: 1\nrules: {dir: r, Globs: []}", "q.yaml: rules: unknown key \"Globs\""},
      {"quor: 1\npath: /x", "q.yaml: unknown key \"path\""},  // never read from the file
      {"quor: \"1\"", "q.yaml: quor: expected a whole number, got a text"},
      {"quor: 1.5", "q.yaml: quor: expected a whole number, got 1.5"},
      {"quor: 1\nanalyze: {maxFiles: 1e30}", "q.yaml: analyze.maxFiles: expected a whole number, got 1e+30"},
      {"quor: 1\nanalyze: {maxFiles: 100000000000000000000}",
       "q.yaml: analyze.maxFiles: 100000000000000000000 is out of range"},
      {"quor: 1\nanalyze: {maxFiles: [1]}", "q.yaml: analyze.maxFiles: expected a whole number, got a list"},
      {"quor: 1\nrules: [a]", "q.yaml: rules: expected an object, got a list"},
      {"quor: 1\nrules: {include: a}", "q.yaml: rules.include: expected a list of texts, got a text"},
      {"quor: 1\nrules: {include: [a, 5]}", "q.yaml: rules.include[1]: expected a text, got a number"},
      {"quor: 1\nproject: {name: {a: 1}}", "q.yaml: project.name: expected a text, got an object"},
      {"quor: 1\nmcp: {readOnly: yes}", "q.yaml: mcp.readOnly: expected true or false, got a text"},
      {"quor: 1\nmcp: {actor: {id: true}}", "q.yaml: mcp.actor.id: expected a text, got true"},
      {"quor: 1\nsources: {openapi: x}", "q.yaml: sources.openapi: expected a list of objects, got a text"},
      {"quor: 1\nsources: {openapi: [{path: a, schemas: x}]}",
       "q.yaml: sources.openapi[0].schemas: expected a list of texts, got a text"},
      {"quor: 1\nsources: {openapi: [{path: a}, {path: a, extra: 1}]}",
       "q.yaml: sources.openapi[1]: unknown key \"extra\""},
      {"- 1", "q.yaml: expected an object, got a list"},
      {"just text", "q.yaml: expected an object, got a text"},
      // The first failure in document order wins.
      {"bogus: 1\nquor: x", "q.yaml: unknown key \"bogus\""},
      {"quor: 1\nchannels: [client, Server]\noutput: {manifests: [nope]}",
       "q.yaml: unknown channel \"Server\" (client or server)"},
      {"quor: 1\noutput: {manifests: [server, \"cli\\tent\"]}",
       "q.yaml: unknown channel \"cli\\tent\" (client or server)"},
      {"quor: 1\nlanguages: [ts, rust]", "q.yaml: unknown language \"rust\" (go, java, other, python, ts)"},
      {"quor: 2\nlanguages: [rust]", "q.yaml: quor must be 1 (the version of this file's format), not 2"},
      {"{\"quor\": 1, \"analyze\": {\"maxFiles\": 1e999}}",
       "normalize: quorvane: the number 1e999 is outside the range of a double"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.yaml), c.want) << c.yaml;
}

// The same keys as in an ordinary project file, in mixed letter case; the checks after the decode
// prove that each value reached its field, since an ignored key would leave a default behind
// without an error.
TEST(CliConfigDecodeTest, KeysMatchExactlyOrWithoutLetterCase) {
  Config c;
  ASSERT_EQ(decode("QUOR: 1\nRules: {DIR: a, Include: ['**/*.yaml']}\nproject: {IDPREFIX: acme}\n"
                   "mcp: {readonly: true, Actor: {ID: bot, roles: [r]}}\n"
                   "ſources: {jsonschema: [{Path: s.json, schemas: [A, B], idprefix: p}]}\n"
                   "analyze: {maxfiles: 7, exclude: [x]}\nproposals: {dir: .p}\nchannels: [server]\n"
                   "languages: [go, ts]\noutput: {dir: out, manifests: [client]}",
                   &c),
            "ok");
  EXPECT_EQ(c.quor, 1);
  EXPECT_EQ(c.rules.dir, "a");
  EXPECT_EQ(c.rules.include, std::vector<std::string>{"**/*.yaml"});
  EXPECT_EQ(c.project.idPrefix, "acme");
  EXPECT_TRUE(c.mcp.readOnly);
  EXPECT_EQ(c.mcp.actor.id, "bot");
  EXPECT_EQ(c.mcp.actor.roles, std::vector<std::string>{"r"});
  // Asserted rather than expected, because the next lines index element 0, which must exist.
  ASSERT_EQ(c.sources.jsonSchema.size(), 1u);  // "ſ" (U+017F) folds to "s"
  EXPECT_EQ(c.sources.jsonSchema[0].path, "s.json");
  EXPECT_EQ(c.sources.jsonSchema[0].schemas, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(c.sources.jsonSchema[0].idPrefix, "p");
  EXPECT_EQ(c.analyze.maxFiles, 7);
  EXPECT_EQ(c.analyze.exclude, std::vector<std::string>{"x"});
  EXPECT_EQ(c.proposals.dir, ".p");
  EXPECT_EQ(c.output.manifests, std::vector<std::string>{"client"});
}

// A null counts as a key that was not given: "project: ~" raises no type error and maxFiles stays
// 0. A record given twice is merged, so the second one, which sets only include, does not reset
// the dir that the first one set.
TEST(CliConfigDecodeTest, NullLeavesDefaultsAndLaterKeysWin) {
  Config c;
  ASSERT_EQ(decode("quor: 1\nrules: {dir: a}\nRules: {include: [x]}\nproject: ~\nanalyze: {maxFiles: null}", &c), "ok");
  // Both spellings decode into the same record, one after the other.
  EXPECT_EQ(c.rules.dir, "a");
  EXPECT_EQ(c.rules.include, std::vector<std::string>{"x"});
  EXPECT_EQ(c.analyze.maxFiles, 0);
}

TEST(CliConfigTest, DirectoriesAndTheirOverrides) {
  // Both variables are removed first, since a value from the environment of the test run would
  // replace the directories checked below.
  quortest::ScopedEnv r("QUOR_RULES_DIR", std::nullopt), o("QUOR_OUT_DIR", std::nullopt);
  Config c;
  c.root = "/p/q";
  EXPECT_EQ(c.RulesDir(), "/p/q/rules");
  EXPECT_EQ(c.OutDir(), "/p/q/build/rules");
  EXPECT_EQ(c.ProposalsDir(), "/p/q/.quor/proposals");
  // Joined to the root this is /p/q/src//rules/./x/.., which cleans to /p/q/src/rules: the double
  // slash and the "." go, and "x/.." cancels out. In the same way "../shared/proposals" climbs out
  // of q and gives /p/shared/proposals, while an absolute path ignores the root.
  c.rules.dir = "src//rules/./x/..";
  c.output.dir = "/abs/out";
  c.proposals.dir = "../shared/proposals";
  EXPECT_EQ(c.RulesDir(), "/p/q/src/rules");
  EXPECT_EQ(c.OutDir(), "/abs/out");
  EXPECT_EQ(c.ProposalsDir(), "/p/shared/proposals");
  // The variables outrank the directories set in the file, and their text is neither joined to the
  // root nor cleaned: "o//" keeps its slashes even though output.dir is /abs/out.
  quortest::ScopedEnv r2("QUOR_RULES_DIR", "rel/rules"), o2("QUOR_OUT_DIR", "o//");
  EXPECT_EQ(c.RulesDir(), "rel/rules");  // unchanged, relative to the process
  EXPECT_EQ(c.OutDir(), "o//");
  quortest::ScopedEnv r3("QUOR_RULES_DIR", "");  // empty counts as unset
  // The answer comes from rules.dir again, not from the "rel/rules" that r2 had set, because r3
  // replaced that value.
  EXPECT_EQ(c.RulesDir(), "/p/q/src/rules");
}

// GoogleTest builds a new fixture for each test, so files and command-line settings made in one
// test do not reach the next.
class CliFindConfigTest : public ::testing::Test {
 protected:
  // QUOR_CONFIG names the project file outright and so bypasses the search; it has to be unset for
  // the tests that rely on searching.
  quortest::ScopedEnv qc_{"QUOR_CONFIG", std::nullopt};
  quortest::TempDir t_;
  quortest::TestCli c_;
};

TEST_F(CliFindConfigTest, SearchesUpwardInNameOrder) {
  t_.write("quor.yaml", "quor: 1\n");
  t_.write("quor.json", "{\"quor\": 1}");
  t_.write("a/quor.yml", "quor: 1\n");
  t_.mkdir("a/b/c");
  c_.cli.dir = t_.at("a/b/c");
  // The nearest directory wins before the order of names matters: going up from a/b/c, the search
  // meets a/quor.yml and never gets to the quor.yaml one level higher.
  EXPECT_EQ(*findConfig(c_.cli), t_.at("a/quor.yml"));
  c_.cli.dir = t_.path();
  // Here both names lie in one directory, and quor.yaml is taken before quor.json.
  EXPECT_EQ(*findConfig(c_.cli), t_.at("quor.yaml"));
  // Without -C the search starts in the working directory.
  c_.cli.dir.clear();
  quortest::ScopedCwd cwd(t_.at("a/b"));
  EXPECT_EQ(*findConfig(c_.cli), t_.at("a/quor.yml"));
}

TEST_F(CliFindConfigTest, NamedFilesAreNotTested) {
  c_.cli.dir = t_.path();
  c_.cli.configPath = "conf/../my.yaml";
  // findConfig returns the named path although no such file was written; its absence shows only
  // when loadConfig opens it.
  EXPECT_EQ(*findConfig(c_.cli), t_.at("my.yaml"));  // against -C, cleaned
  auto loaded = loadConfig(c_.cli);
  ASSERT_FALSE(loaded.ok());
  // A named file that is missing is an error of its own, distinct from a search that found
  // nothing, which is what isNoConfig reports.
  EXPECT_FALSE(isNoConfig(loaded.status()));
  EXPECT_EQ(loaded.status().text(), t_.at("my.yaml") + ": open " + t_.at("my.yaml") + ": no such file or directory");
  // Cleared so that the variable alone names the file.
  c_.cli.configPath.clear();
  quortest::ScopedEnv env("QUOR_CONFIG", "rel/q.yaml");
  EXPECT_EQ(*findConfig(c_.cli), "rel/q.yaml");  // unchanged, not against -C
}

TEST_F(CliFindConfigTest, NoProjectFileAndBrokenOnes) {
  c_.cli.dir = t_.path();
  auto none = loadConfig(c_.cli);
  // The temporary directory's parents may hold a project file of their own;
  // only check the message when none does.
  if (!none.ok() && isNoConfig(none.status())) {
    EXPECT_EQ(none.status().text(), "no quor.yaml in this directory or above it (run 'quor init', or pass --config)");
    // With no project file the -C directory serves as the root, so this lookup succeeds where
    // loadConfig fails.
    EXPECT_EQ(*projectRoot(c_.cli), t_.path());
  }
  // A directory of that name stops the search and fails to read.
  t_.mkdir("quor.yaml");
  // The search accepts the directory by its name alone, so the failure comes from reading it and
  // is not the message about a missing project file.
  auto dir = loadConfig(c_.cli);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.status().text(), t_.at("quor.yaml") + ": read " + t_.at("quor.yaml") + ": is a directory");
  // A broken project file: projectRoot still answers with the -C directory.
  EXPECT_EQ(*projectRoot(c_.cli), t_.path());
}

TEST_F(CliFindConfigTest, ReadConfigSetsPathAndRoot) {
  t_.write("p/quor.json", "{\"quor\": 1, \"rules\": {\"dir\": \"r\"}}");
  // p/sub is never created, so the ".." has to be resolved in the text of the path; opening
  // p/sub/../quor.json as written would fail on the missing directory.
  c_.cli.dir = t_.at("p/sub/..");
  auto c = loadConfig(c_.cli);
  ASSERT_TRUE(c.ok()) << c.status().text();
  EXPECT_EQ(c->path, t_.at("p/quor.json"));
  // The root is the directory that holds the project file, and the relative rules directory "r" is
  // resolved against it.
  EXPECT_EQ(c->root, t_.at("p"));
  EXPECT_EQ(c->RulesDir(), t_.at("p/r"));
  EXPECT_EQ(*projectRoot(c_.cli), t_.at("p"));
  // An empty JSON file fails in the reader; an empty YAML file decodes to
  // defaults and then fails the version check.
  t_.write("e/quor.json", "");
  c_.cli.dir = t_.at("e");
  EXPECT_EQ(loadConfig(c_.cli).status().text(), t_.at("e/quor.json") + ": unexpected EOF at line 1, column 1");
  // Under a confinement root (the agent server) the reader's text stays as
  // it is.
  c_.cli.confine = t_.at("e");
  // The file is the same as in the check above and only confine differs, so the missing position
  // is due to that setting alone.
  EXPECT_EQ(loadConfig(c_.cli).status().text(), t_.at("e/quor.json") + ": unexpected EOF");
}

}  // namespace
}  // namespace quor::cli
