// The subset reader against libyaml: wherever the subset takes a stream, the
// tree must be the one libyaml's events give, node for node, and libyaml must
// read the stream as exactly one document without error. Checked over the
// public YAML suite, the project's own YAML files (examples, templates, test
// cases) and many mutations of them; plus the forms rulesets use, which the
// subset must take (else it saves nothing), and forms it must leave to
// libyaml.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../support/support.h"
#include "host/yaml/subset.h"
#include "host/yaml/yaml.h"

namespace quor::host {
namespace {

// Every field of every node, texts by value; both readers number the nodes
// in document order, so equal trees give equal dumps.
std::string dump(const YamlDocument& d) {
  std::string s;
  for (NodeId id = 0; id < d.size(); ++id) {
    const YamlNode& n = d.node(id);
    s += std::to_string(id) + ": k" + std::to_string(static_cast<int>(n.kind)) + " s" +
         std::to_string(static_cast<int>(n.style)) + (n.flow ? " flow" : "") + (n.hasTag ? " tagged" : "") + " @" +
         std::to_string(n.line) + " n" + std::to_string(n.childCount) + " first" + std::to_string(n.firstChild) +
         " next" + std::to_string(n.nextSibling) + " last" + std::to_string(n.lastChild) + " target" +
         std::to_string(n.target) + " text'" + std::string(d.text(id)) + "' tag'" + std::string(d.tag(id)) +
         "' anchor'" + std::string(d.anchor(id)) + "'\n";
  }
  return s;
}

// "" when the subset declines or agrees with libyaml; else what differs.
std::string compare(const std::string& in) {
  YamlDocument mine;
  if (!readYamlSubset(in, mine)) return "";
  YamlStream lib(in, YamlStream::Reader::kLibyamlOnly);
  auto first = lib.next();
  if (!first.ok()) return "libyaml refuses what the subset reads: " + first.status().text();
  if (!first->has_value()) return "libyaml finds no document";
  auto second = lib.next();
  if (!second.ok()) return "libyaml refuses the rest of the stream: " + second.status().text();
  if (second->has_value()) return "libyaml finds a second document";
  if ((*first)->sameTree(mine)) return "";
  return "trees differ\nlibyaml:\n" + dump(**first) + "subset:\n" + dump(mine);
}

bool accepts(const std::string& in) {
  YamlDocument d;
  return readYamlSubset(in, d);
}

std::string sourceDir() { return quortest::testsDir() + "/.."; }

// The YAML files below a directory of the project, in name order.
std::vector<std::string> yamlFiles(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string p = it->path().string();
    if (p.ends_with(".yaml") || p.ends_with(".yml")) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> suiteInputs() {
  std::vector<std::string> out;
  std::string root = quortest::suitesDir() + "/yaml-test-suite";
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().filename() == "in.yaml") out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A ruleset in the shape generated projects and most hand-written ones have.
const char* kRuleset =
    "# A ruleset.\n"
    "quorvane: 1.0.0\n"
    "kind: RuleSet\n"
    "metadata:\n"
    "  id: acme.orders   # trailing comment\n"
    "  version: '1.0.0'\n"
    "  title: \"Orders: totals \\\"and\\\" limits\"\n"
    "scope:\n"
    "- level: organization\n"
    "  id: acme\n"
    "params:\n"
    "  limit:\n"
    "    type: number\n"
    "    default: -592.5\n"
    "  statuses:\n"
    "    default: [closed, draft, 'it''s', \"q\"]\n"
    "\n"
    "rules:\n"
    "  - id: r0.n0\n"
    "    target: {entity: Order, field: /total}\n"
    "    assert: {op: lte, args: [{var: data.total}, {var: params.limit}, [], {}]}\n"
    "    finding: {code: G-0-0, message: m0x0}\n"
    "    note: a #hash, a: colon-less, {braces} [and] commas, ünïcødé — too\n"
    "  -\n"
    "    id: r0.n1\n"
    "    when: http://example.com/a:b\n"
    "messages:\n"
    "  en:\n"
    "    m0x0: Total above limit\n"
    "tests:\n"
    "  - - nested\n"
    "    - sequence\n";

TEST(YamlSubset, ReadsRulesetsAsLibyamlDoes) {
  // The nested "- - x" entry is left to libyaml; without it the subset must
  // take the whole file.
  std::string common = std::string(kRuleset).substr(0, std::string(kRuleset).find("tests:\n"));
  EXPECT_TRUE(accepts(common));
  EXPECT_EQ(compare(common), "");
  EXPECT_FALSE(accepts(kRuleset));
  for (const char* dir : {"/examples", "/templates"}) {
    for (const std::string& path : yamlFiles(sourceDir() + dir)) {
      auto text = quortest::readFile(path);
      ASSERT_TRUE(text.has_value()) << path;
      EXPECT_EQ(compare(*text), "") << path;
    }
  }
}

TEST(YamlSubset, LeavesOtherFormsToLibyaml) {
  const char* declined[] = {
      "",                        // no document
      "# only a comment\n",      //
      "a: &x 1\nb: *x\n",        // anchors, aliases
      "a: !!str 1\n",            // tags
      "a: |\n  text\n",          // block scalars
      "a: >\n  text\n",          //
      "a: one\n  two\n",         // a plain scalar that goes on
      "a: 'one\n  two'\n",       // a multi-line quoted scalar
      "a: [1,\n  2]\n",          // a multi-line flow collection
      "a:\nb: 1\n",              // an empty value
      "? a\n: b\n",              // an explicit key
      "%YAML 1.2\n---\na: 1\n",  // directives, markers
      "---\na: 1\n",             //
      "a: 1\n...\n",             //
      "a: 1\n---\nb: 2\n",       //
      "a:\t1\n",                 // tabs, carriage returns
      "a: 1\r\n",                //
      "a: \"\\u00e9\"\n",        // escapes other than the common ones
      "a: \"\\'\"\n",            //
      "a: [1, 2,]\n",            // a trailing comma
      "a: {b}\n",                // a key without a value
      "a: {b:c}\n",              // a colon inside a flow scalar
      "a: [b: c]\n",             // a pair in a flow sequence
      "a: \"x\"#c\n",            // a comment without a blank before it
      "a: b: c\n",               // malformed
      "a: 1\n b: 2\n",           //
      "  a: 1\nb: 2\n",          //
      "- a\nb: 1\n",             //
      "a: \xff\n",               // bytes that are not UTF-8
      "a: \xef\xbb\xbf\n",       // a byte order mark
      "a: \xe2\x80\xa8\n",       // a line separator
      "a: \xf0\x9f\x98\x80\n",   // a character beyond the basic plane
      "a: \x01\n",               // a control character
      "[a, b]\n",                // a flow collection as the document
      "plain\n",                 // a scalar as the document
  };
  for (const char* in : declined) EXPECT_FALSE(accepts(in)) << quortest::testsDir() << " input: " << in;
  std::string longKey(1100, 'k');
  EXPECT_FALSE(accepts(longKey + ": 1\n"));
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += std::string(static_cast<size_t>(i) * 2, ' ') + "k:\n";
  deep += std::string(400, ' ') + "k: 1\n";
  EXPECT_FALSE(accepts(deep));
}

TEST(YamlSubset, AgreesWithLibyamlOnTheSuiteAndTheProjectsFiles) {
  if (quortest::suitesDir().empty()) GTEST_SKIP() << quortest::kSuitesAbsent;
  std::vector<std::string> paths = suiteInputs();
  if (paths.empty()) GTEST_SKIP() << "the YAML test suite is absent (" << quortest::suitesDir() << ")";
  for (const char* dir : {"/examples", "/templates", "/tests"})
    for (const std::string& p : yamlFiles(sourceDir() + dir)) paths.push_back(p);
  size_t taken = 0;
  for (const std::string& path : paths) {
    auto text = quortest::readFile(path);
    ASSERT_TRUE(text.has_value()) << path;
    std::string diff = compare(*text);
    EXPECT_EQ(diff, "") << path;
    taken += accepts(*text);
  }
  // The subset must take a fair share, or the comparison proves little.
  EXPECT_GT(taken, paths.size() / 10);
}

// Small edits of real inputs reach the edges of the subset: every edit the
// subset still takes must read as libyaml reads it. Rulesets and the
// project's files are edited more often than the suite's small cases.
constexpr int kOwnRounds = 2000;
constexpr int kSuiteRounds = 40;
TEST(YamlSubset, AgreesWithLibyamlOnMutatedInputs) {
  std::vector<std::string> seeds = {kRuleset, std::string(kRuleset).substr(0, std::string(kRuleset).find("tests:\n"))};
  for (const char* dir : {"/examples", "/templates"}) {
    for (const std::string& p : yamlFiles(sourceDir() + dir)) {
      auto text = quortest::readFile(p);
      if (text && text->size() < 20000) seeds.push_back(*text);
    }
  }
  const size_t ownSeeds = seeds.size();
  for (const std::string& p : suiteInputs()) {
    auto text = quortest::readFile(p);
    if (text && text->size() < 2000) seeds.push_back(*text);
  }
  static const std::string kAlphabet = " \n-:#'\"[]{},?&*!|>%@`\\.0aZ\t\r~=\xc3\xa9";
  std::mt19937 rng(20261217);
  size_t taken = 0, tried = 0;
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string& seed = seeds[i];
    const int rounds = i < ownSeeds ? kOwnRounds : kSuiteRounds;
    for (int round = 0; round < rounds; ++round) {
      std::string s = seed;
      int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits && !s.empty(); ++e) {
        size_t at = rng() % s.size();
        switch (rng() % 6) {
          case 0:  // delete a few bytes
            s.erase(at, 1 + rng() % 3);
            break;
          case 1:  // insert a character
            s.insert(at, 1, kAlphabet[rng() % kAlphabet.size()]);
            break;
          case 2:  // replace a character
            s[at] = kAlphabet[rng() % kAlphabet.size()];
            break;
          case 3: {  // indent or outdent a line
            size_t start = s.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            if (rng() % 2 && start < s.size() && s[start] == ' ') s.erase(start, 1);
            else s.insert(start, rng() % 2 ? " " : "  ");
            break;
          }
          case 4: {  // repeat a line elsewhere
            size_t start = s.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            size_t end = s.find('\n', at);
            end = end == std::string::npos ? s.size() : end + 1;
            std::string line = s.substr(start, end - start);
            s.insert(rng() % (s.size() + 1), line);
            break;
          }
          default:  // cut the input short
            s.resize(at);
            break;
        }
      }
      if (i < ownSeeds) {
        ++tried;
        taken += accepts(s);
      }
      std::string diff = compare(s);
      ASSERT_EQ(diff, "") << "input:\n" << s;
    }
  }
  // Most edits of rulesets stay in the subset, or the comparison proves little.
  EXPECT_GT(taken, tried / 10);
}

}  // namespace
}  // namespace quor::host
