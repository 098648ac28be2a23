// Proposal validation next to the rules directory, storing through
// proposeAs (renumbered derived ids, new ids for agents), and the line diff.
#include "cli/proposals/propose.h"

#include <gtest/gtest.h>

#include "cli/proposals/line_diff.h"
#include "cli/proposals/open_store.h"
#include "cli_test_util.h"
#include "support.h"
#include "temp_dir.h"

namespace quor {
namespace {

using proposals::Proposal;

const char* const kParent = R"(quorvane: 1.0.0
kind: RuleSet
metadata: {id: acme.parent, version: 1.0.0, title: Parent}
scope: [{level: org, id: acme}]
params:
  limit: {type: number, default: 100}
rules: []
)";

// Extends the parent and uses its parameter; one passing golden test.
const char* const kChild = R"(quorvane: 1.0.0
kind: RuleSet
metadata: {id: acme.child, version: 1.0.0, title: Child}
scope: [{level: org, id: acme}, {level: team, id: t}]
extends: [{ruleset: acme.parent, version: ^1.0.0}]
entities:
  Order: {schema: {$ref: order.schema.json#/Order}}
rules:
  - id: total.max
    kind: validation
    target: {entity: Order}
    operations: [create]
    assert: {op: lte, args: [{var: data.total}, {var: params.limit}]}
    severity: error
    finding: {code: ORD-MAX, message: max}
messages: {en: {max: "Too big"}}
tests:
  - name: small passes
    entity: Order
    operation: create
    given: {data: {total: 5}}
    expect: {decision: allow, findings: []}
  - name: wrongly expects a deny
    entity: Order
    operation: create
    given: {data: {total: 5}}
    expect: {decision: deny, findings: []}
)";

struct Env {
  quortest::TempDir t;
  quortest::TestCli c;
  Env() { c.cli.dir = t.path(); }
};

TEST(ProposalsValidateTest, ChecksRulesetsAsTheyWouldSitInTheProject) {
  Env e;
  // The schema that the child names is read from disk, not from the proposal.
  e.t.write("rules/order.schema.json", R"({"Order": {"type": "object", "properties": {"total": {"type": "number"}}}})");
  cli::Texts files{{"rules/child.ruleset.yaml", kChild},
                   {"rules/parent.ruleset.yaml", kParent},
                   {"rules/broken.ruleset.yaml", "a: [\n"},
                   {"rules/order.schema.json", "not even json"}};
  auto v = cli::validate(e.c.cli, e.t.path(), files);
  ASSERT_TRUE(v.ok()) << v.status().text();
  // The child resolves its parent from the proposal itself; its one failing
  // golden test is its only problem.
  ASSERT_EQ(v->problems.count("rules/child.ruleset.yaml"), 1u);
  ASSERT_EQ(v->problems.at("rules/child.ruleset.yaml").size(), 1u);
  EXPECT_TRUE(v->problems.at("rules/child.ruleset.yaml")[0].starts_with("FAIL wrongly expects a deny: "))
      << v->problems.at("rules/child.ruleset.yaml")[0];
  ASSERT_EQ(v->problems.at("rules/broken.ruleset.yaml").size(), 1u);
  EXPECT_TRUE(v->problems.at("rules/broken.ruleset.yaml")[0].starts_with("READ: yaml: "))
      << v->problems.at("rules/broken.ruleset.yaml")[0];
  EXPECT_EQ(v->problems.count("rules/order.schema.json"), 0u);  // schemas are not checked
  EXPECT_EQ(v->problems.count("rules/parent.ruleset.yaml"), 0u);
  // The parent loads and has no tests: the note; the child has tests.
  EXPECT_EQ(v->notes.at("rules/parent.ruleset.yaml"), std::vector<std::string>{std::string(cli::kNoTestsNote)});
  EXPECT_EQ(v->notes.count("rules/child.ruleset.yaml"), 0u);
  EXPECT_EQ(v->notes.count("rules/broken.ruleset.yaml"), 0u);
  EXPECT_EQ(e.c.err->str(), "");

  // Alone, the child misses its parent: a load problem without a rule
  // reads code, colon, two blanks, message.
  auto alone = cli::validate(e.c.cli, e.t.path(), {{"rules/child.ruleset.yaml", kChild}});
  ASSERT_TRUE(alone.ok());
  const std::string& line = alone->problems.at("rules/child.ruleset.yaml").at(0);
  EXPECT_NE(line.find(":  "), std::string::npos) << line;

  auto out = cli::validate(e.c.cli, e.t.path(), {{"../x.ruleset.yaml", kParent}});
  EXPECT_EQ(out.status().text(), "\"../x.ruleset.yaml\" leaves the project");
}

TEST(ProposalsProposeTest, DerivedIdsAreRenumberedPastDecidedProposals) {
  Env e;
  auto store = cli::store(e.c.cli);
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->Dir, e.t.path() + "/.quor/proposals");
  EXPECT_EQ(store->RulesDir, e.t.path() + "/rules");

  auto propose = [&](const std::string& id, bool derived) {
    Proposal p;
    p.ID = id;
    p.Title = "Orders";
    p.Origin = derived ? "derive" : "mcp";
    auto got = cli::proposeAs(e.c.cli, p, {{"rules/orders.ruleset.yaml", kParent}}, derived);
    return got.ok() ? got->ID + " " + got->Status : got.status().text();
  };
  EXPECT_EQ(propose("derive-orders", true), "derive-orders pending");
  EXPECT_EQ(propose("derive-orders", true), "derive-orders pending");  // a pending one is replaced
  ASSERT_TRUE(store->Accept("derive-orders", false).ok());
  EXPECT_EQ(propose("derive-orders", true), "derive-orders-2 pending");
  ASSERT_TRUE(store->Reject("derive-orders-2", "").ok());
  EXPECT_EQ(propose("derive-orders", true), "derive-orders-3 pending");
  EXPECT_EQ(propose("derive-orders", true), "derive-orders-3 pending");

  EXPECT_EQ(propose("limits", false), "limits pending");
  EXPECT_EQ(propose("limits", false),
            "proposal limits exists; propose under a new id (a reviewed proposal is never replaced)");
  // Without the derive- prefix a decided id is not renumbered.
  ASSERT_TRUE(store->Reject("limits", "").ok());
  EXPECT_EQ(propose("limits", true), "proposal limits was already rejected; propose under a new id");

  auto stored = store->Get("derive-orders-3");
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->Files.size(), 1u);
  EXPECT_EQ(stored->Files[0].Notes, std::vector<std::string>{std::string(cli::kNoTestsNote)});

  // Refused paths store nothing.
  Proposal bad;
  bad.ID = "bad";
  EXPECT_EQ(cli::proposeAs(e.c.cli, bad, {{"docs/a.ruleset.yaml", "x"}}, false).status().text(),
            "\"docs/a.ruleset.yaml\": a proposal may only write under the rules directory (" + e.t.path() + "/rules)");
  EXPECT_FALSE(store->Get("bad").ok());
}

TEST(ProposalsProposeTest, BrokenProjectFileRefusesTheStore) {
  Env e;
  e.t.write("quor.yaml", "quor: 2\n");
  Proposal p;
  p.ID = "derive-x";
  auto got = cli::proposeAs(e.c.cli, p, {{"rules/x.ruleset.yaml", kParent}}, true);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.status().text().find("quor must be 1"), std::string::npos) << got.status().text();
}

TEST(ProposalsLineDiffTest, Cases) {
  struct Case {
    std::string oldText, newText, want;
  } cases[] = {
      {"a\nb\n", "a\nc\n", "  a\n- b\n+ c\n  \n"}, {"", "x\ny\n", "+ x\n+ y\n  \n"},     {"", "", "  \n"},
      {"a\r\nb", "a\nb", "- a\r\n+ a\n  b\n"},     {"same\n", "same\n", "  same\n  \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::lineDiff(c.oldText, c.newText), c.want) << c.oldText;
}

TEST(ProposalsLineDiffTest, LargeInputsAreBounded) {
  auto lines = [](int n, const std::string& tag) {
    std::string s;
    for (int i = 0; i < n; ++i) s += tag + std::to_string(i % 7) + "\n";
    return s;
  };
  // 1,999 line feeds give 2,000 lines (the last one empty): 2,000 against
  // 2,000 are diffed, 2,001 against 2,000 are not.
  std::string a = lines(1999, "a"), b = lines(1999, "b");
  std::string d = cli::lineDiff(a, b);
  EXPECT_NE(d, "(too large to diff; showing nothing)\n");
  EXPECT_TRUE(d.ends_with("  \n"));
  EXPECT_EQ(cli::lineDiff(a + "extra\n", b), "(too large to diff; showing nothing)\n");
}

}  // namespace
}  // namespace quor
