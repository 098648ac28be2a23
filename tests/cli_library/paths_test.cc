// Ruleset discovery over small trees in a temporary directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cli/core/paths.h"
#include "cli_test_util.h"
#include "temp_dir.h"

namespace quor::cli {
namespace {

using Files = std::vector<std::string>;

// The found paths relative to the temporary directory.
Files rel(const quortest::TempDir& t, Files paths) {
  // The list is taken by value, so the caller's copy keeps its full paths. A path outside the
  // temporary directory passes through unchanged, as /abs/x.yaml does in the expand test.
  for (std::string& p : paths) {
    // The slash belongs to the compared prefix, so a sibling directory whose name merely starts
    // with the same text is not cut; the + 1 then drops that slash.
    if (p.rfind(t.path() + "/", 0) == 0) p = p.substr(t.path().size() + 1);
  }
  return paths;
}

TEST(CliIsRulesetFileTest, EndingsInAnyLetterCase) {
  for (const char* yes : {"a.ruleset.yaml", "A.RuleSet.YML", "x.y.ruleset.json", ".ruleset.yaml"})
    EXPECT_TRUE(isRulesetFile(yes)) << yes;
  // Each name misses by one detail: no format ending, no ruleset part, a further ending after it,
  // or no dot before "ruleset".
  for (const char* no : {"a.yaml", "a.ruleset", "a.ruleset.yaml.bak", "rulesetyaml", "a-ruleset.yaml"})
    EXPECT_FALSE(isRulesetFile(no)) << no;
}

TEST(CliFindRulesetsTest, SortedRulesetFilesWithoutSkippedDirectories) {
  quortest::TempDir t;
  // The files are created out of order so that the result shows the sorting. It goes by bytes:
  // capitals come before small letters, so B and Vendor precede a.
  for (const char* f : {"build/z.ruleset.yaml", "build/b/x.RULESET.JSON", "build/a.ruleset.yml", "build/plain.yaml",
                        "build/node_modules/m.ruleset.yaml", "build/sub/build/deep.ruleset.yaml",
                        "build/.git/g.ruleset.yaml", "build/Vendor/v.ruleset.yaml", "build/B.ruleset.yaml"})
    t.write(f);
  // The root is walked whatever its name; "build" below it is skipped, but
  // the names are case-sensitive ("Vendor" is walked).
  EXPECT_EQ(rel(t, findRulesets(t.at("build"), {})),
            (Files{"build/B.ruleset.yaml", "build/Vendor/v.ruleset.yaml", "build/a.ruleset.yml",
                   "build/b/x.RULESET.JSON", "build/z.ruleset.yaml"}));
}

TEST(CliFindRulesetsTest, LinksBelowTheRootAreNotFollowed) {
  quortest::TempDir t;
  t.write("elsewhere/far.ruleset.yaml");
  t.write("rules/own.ruleset.yaml");
  // A link's target is resolved from the directory holding the link, hence the "../" to get from
  // rules/ to elsewhere/.
  t.link("../elsewhere", "rules/linked");
  t.link("../elsewhere/far.ruleset.yaml", "rules/alias.ruleset.yaml");
  t.link("rules", "rules-link");
  // A linked directory is an entry that is not a directory; a link named
  // like a ruleset is a candidate (reading it follows it).
  EXPECT_EQ(rel(t, findRulesets(t.at("rules"), {})), (Files{"rules/alias.ruleset.yaml", "rules/own.ruleset.yaml"}));
  // A glob replaces the test on the name, so the link itself is listed, yet
  // rules/linked/far.ruleset.yaml is not: the walk never enters it.
  EXPECT_EQ(rel(t, findRulesets(t.at("rules"), {"**"})),
            (Files{"rules/alias.ruleset.yaml", "rules/linked", "rules/own.ruleset.yaml"}));
  // The named root is followed when it is a link to a directory.
  EXPECT_EQ(rel(t, findRulesets(t.at("rules-link"), {})),
            (Files{"rules-link/alias.ruleset.yaml", "rules-link/own.ruleset.yaml"}));
  // A missing root and a root that is a file both give an empty list, so a caller cannot tell them
  // from an empty directory by the result.
  EXPECT_EQ(findRulesets(t.at("missing"), {}), Files{});
  EXPECT_EQ(findRulesets(t.at("rules/own.ruleset.yaml"), {}), Files{});
}

TEST(CliFindRulesetsTest, GlobsAreRelativeToTheRootAndTakeAnyName) {
  quortest::TempDir t;
  for (const char* f : {"r/top.ruleset.yaml", "r/a/b/c/deep.ruleset.yaml", "r/pay/notes.txt", "r/pay/x/y.ruleset.json",
                        "r/node_modules/n.ruleset.yaml"})
    t.write(f);
  EXPECT_EQ(rel(t, findRulesets(t.at("r"), {"**/*.ruleset.yaml"})),
            (Files{"r/a/b/c/deep.ruleset.yaml", "r/top.ruleset.yaml"}));
  EXPECT_EQ(rel(t, findRulesets(t.at("r"), {"*.ruleset.yaml"})), (Files{"r/top.ruleset.yaml"}));
  EXPECT_EQ(rel(t, findRulesets(t.at("r"), {"pay/**", "top.*"})),
            (Files{"r/pay/notes.txt", "r/pay/x/y.ruleset.json", "r/top.ruleset.yaml"}));
  // Globs are compared with paths like "top.ruleset.yaml" as written; a leading "./" or "/" is not
  // cleaned away and matches nothing.
  EXPECT_EQ(findRulesets(t.at("r"), {"./top.ruleset.yaml", "/top.ruleset.yaml"}), Files{});
}

TEST(CliFindRulesetsTest, ResultPathsAreTheRootJoinedAndCleaned) {
  quortest::TempDir t;
  t.write("r/s/a.ruleset.yaml");
  quortest::ScopedCwd cwd(t.path());
  EXPECT_EQ(findRulesets("./r//", {}), (Files{"r/s/a.ruleset.yaml"}));
}

TEST(CliExpandTest, DirectoriesBecomeTheirRulesetsAndFilesStay) {
  quortest::TempDir t;
  t.write("p/rules/b.ruleset.yaml");
  t.write("p/rules/a.ruleset.json");
  t.mkdir("p/empty");
  t.write("p/one.yaml");
  quortest::TestCli c;
  c.cli.dir = t.at("p");
  // Arguments keep their order and sorting applies only within a directory. Naming rules twice
  // yields its files twice, empty adds nothing, and the missing file stays in the list.
  EXPECT_EQ(rel(t, expand(c.cli, {"one.yaml", "rules", "missing.yaml", "empty", "rules/../rules", "/abs/x.yaml"})),
            (Files{"p/one.yaml", "p/rules/a.ruleset.json", "p/rules/b.ruleset.yaml", "p/missing.yaml",
                   "p/rules/a.ruleset.json", "p/rules/b.ruleset.yaml", "/abs/x.yaml"}));
}

TEST(CliConfiguredRulesetsTest, StatusesAndMessages) {
  // Both variables are unset so that the environment of whoever runs the test cannot choose
  // another configuration.
  quortest::ScopedEnv a("QUOR_CONFIG", std::nullopt), b("QUOR_RULES_DIR", std::nullopt);
  quortest::TempDir t;
  quortest::TestCli c;
  c.cli.dir = t.path();

  Rulesets r = configuredRulesets(c.cli, "check");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(c.err->str(),
            "quor check: no quor.yaml in this directory or above it (run 'quor init', or pass --config)\n"
            "usage: quor check [file|dir]... [--json]\n");

  // The error text accumulates over calls, so it is cleared before each step to compare that
  // step's message alone.
  c.err->clear();
  t.write("quor.yaml", "quor: 1\nrules: [\n");
  r = configuredRulesets(c.cli, "test");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(c.err->str().rfind("quor test: " + t.at("quor.yaml") + ": yaml: ", 0), 0u) << c.err->str();
  EXPECT_EQ(c.err->str().find("usage:"), std::string::npos);

  c.err->clear();
  // src/rules does not exist yet: a missing rules directory gives status 1, apart from 2 for no
  // project file and 3 for an unreadable one.
  t.write("quor.yaml", "quor: 1\nrules: {dir: src/rules}\n");
  r = configuredRulesets(c.cli, "check");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(c.err->str(), "quor check: no *.ruleset.* files under " + t.at("src/rules") + "\n");

  c.err->clear();
  t.write("src/rules/x.ruleset.yaml");
  r = configuredRulesets(c.cli, "check");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.files, Files{t.at("src/rules/x.ruleset.yaml")});
  EXPECT_EQ(c.err->str(), "");
}

}  // namespace
}  // namespace quor::cli
