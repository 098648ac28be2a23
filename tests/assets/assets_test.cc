/*
 * Checks the lookup of document sections by number or by words, and the content of the shipped
 * documents and templates. Most section tests run on the real specification, and a small made-up
 * document covers fences and odd headings. One test compares the operator reference in section 4.3
 * with the interpreter's operator table, so a change to either needs the same change in the other.
 * Headings, topics and placeholders are compared literally, so rewording them means editing the
 * expectations here.
 */
#include "assets/assets.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvane/expression/node.h"
#include "support.h"

namespace quor::assets {
namespace {

// EXPECT is used because ASSERT cannot return from a function with a result. If the document is
// missing, the caller gets empty text and its own checks fail.
std::string spec() {
  auto doc = Doc("specification");
  EXPECT_TRUE(doc.has_value());
  return std::string(doc.value_or(""));
}

// Without a line feed, find gives npos and the whole text is returned, so empty text gives an
// empty line.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The added line feeds let the first and last lines match like the others. Only whole lines count:
// "## 4" is not found in "## 4. Expressions".
bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

TEST(AssetsMatches, SectionNumbersAndWords) {
  struct Case {
    const char* heading;
    const char* query;
    bool want;
  };
  // A numeric query must equal the whole section number, with or without a final dot: "4" finds
  // "4." but not "4.3", and "1" does not find "10." although the text contains it. Other queries
  // match as part of the heading, and an empty one matches nothing. The headings are in lower case
  // here; Section is what ignores case.
  const Case cases[] = {
      {"4. expressions (core profile 1.0)", "4", true},
      {"4. expressions (core profile 1.0)", "4.", true},
      {"4.3 operators", "4", false},
      {"4.3 operators", "4.", false},
      {"4.3 operators", "4.3", true},
      {"4.3 operators", "4.3.", true},
      {"4.30 more", "4.3", false},
      {"10. versioning", "1", false},
      {"10. versioning", "10", true},
      {"1. model", "1", true},
      {"4.4 portable patterns", "portable", true},
      {"4.4 portable patterns", "4.4 portable", true},
      {"4.4 portable patterns", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.heading, c.query), c.want) << c.heading << " / " << c.query;
}

TEST(AssetsSection, ByNumberOnTheSpecification) {
  const std::string doc = spec();
  auto four = Section(doc, "4");
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(firstLine(*four), "## 4. Expressions (core profile 1.0)");
  // The level-3 subsections belong to it; the next level-2 heading ends it.
  for (const char* sub : {"### 4.1 Values", "### 4.3 Operators", "### 4.4 Portable patterns", "### 4.7 Limits"}) {
    EXPECT_TRUE(hasLine(*four, sub)) << sub;
  }
  EXPECT_FALSE(hasLine(*four, "## 5. Loading"));
  // A final dot and surrounding white space in the query must not change the result.
  EXPECT_EQ(Section(doc, "4."), four);
  EXPECT_EQ(Section(doc, " \t4\n"), four);

  auto patterns = Section(doc, "4.4");
  ASSERT_TRUE(patterns.has_value());
  EXPECT_EQ(firstLine(*patterns), "### 4.4 Portable patterns");
  EXPECT_FALSE(hasLine(*patterns, "### 4.5 Functions"));
  EXPECT_NE(patterns->find("(a+)+"), std::string::npos);

  auto last = Section(doc, "13");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(firstLine(*last), "## 13. Engine protocol");
  // Taking as many characters from the end of the document as the section has shows that nothing
  // is left out, not even a final line feed.
  EXPECT_EQ(doc.substr(doc.size() - last->size()), *last);  // runs to the end of the document
}

TEST(AssetsSection, ByWordsAnyLevelFirstMatch) {
  const std::string doc = spec();
  // Words are matched in any case and at any heading level, so this query finds a level 3 heading
  // by part of its title.
  auto portable = Section(doc, "PORTABLE");
  ASSERT_TRUE(portable.has_value());
  EXPECT_EQ(firstLine(*portable), "### 4.4 Portable patterns");
  auto loading = Section(doc, "Loading");
  ASSERT_TRUE(loading.has_value());
  EXPECT_EQ(firstLine(*loading), "## 5. Loading");
  EXPECT_FALSE(hasLine(*loading, "## 6. Checksum"));

  EXPECT_FALSE(Section(doc, "").has_value());
  // Blanks are trimmed before matching, which leaves an empty query. If it counted as text, it
  // would be contained in the first heading.
  EXPECT_FALSE(Section(doc, "   ").has_value());
  EXPECT_FALSE(Section(doc, "no such heading anywhere").has_value());
  EXPECT_FALSE(Section(doc, "99").has_value());
}

TEST(AssetsSection, FencedHashLinesAreText) {
  const std::string doc =
      "# Title\n"
      "## A\n"
      "```yaml\n"
      "# a comment\n"
      "## not a heading\n"
      "```\n"
      "text\n"
      "### B\n"
      "#### deep\n"
      "## C\r\n"
      "#nospace\n"
      "## D\n";
  // Hash lines inside the fence must neither be found nor end section A. If they counted, the
  // query "c" below would stop at "a comment" before reaching C.
  EXPECT_FALSE(Section(doc, "not a heading").has_value());
  EXPECT_FALSE(Section(doc, "a comment").has_value());
  // A section that ends at another heading loses the line feed before that heading, so there is
  // none after "deep". The nospace section runs to the end of the text and keeps its last one.
  EXPECT_EQ(Section(doc, "a"), "## A\n```yaml\n# a comment\n## not a heading\n```\ntext\n### B\n#### deep");
  EXPECT_EQ(Section(doc, "b"), "### B\n#### deep");
  // A carriage return stays part of its line. A "#" line without a blank
  // is still a heading for Section (level 1, text "nospace"), so it ends
  // the section of C and its own section runs to the end.
  EXPECT_EQ(Section(doc, "c"), "## C\r");
  EXPECT_EQ(Section(doc, "nospace"), "#nospace\n## D\n");
  // Headings lists levels 2 and 3 only, which drops Title and deep. Unlike Section, it also passes
  // over "#nospace".
  EXPECT_EQ(Headings(doc), (std::vector<std::string>{"## A", "### B", "## C\r", "## D"}));
}

TEST(AssetsHeadings, TheSpecificationIsNumberedAsTheToolsCiteIt) {
  const std::vector<std::string> want = {
      "## 1. Model",
      "## 2. Layers and hierarchy",
      "### 2.1 Vocabulary",
      "## 3. Rules",
      "## 4. Expressions (core profile 1.0)",
      "### 4.1 Values",
      "### 4.2 Numbers",
      "### 4.3 Operators",
      "### 4.4 Portable patterns",
      "### 4.5 Functions",
      "### 4.6 Custom operators",
      "### 4.7 Limits",
      "## 5. Loading",
      "## 6. Checksum",
      "## 7. Manifests and bundles",
      "## 8. Evaluation",
      "### 8.1 Findings",
      "### 8.2 Commands",
      "## 9. Channels and trust",
      "## 10. Versioning",
      "## 11. Conformance",
      "## 12. Authoring in YAML",
      "## 13. Engine protocol",
  };
  // The full list is compared in order, so adding, renaming or moving a level 2 or 3 heading needs
  // the same edit above.
  EXPECT_EQ(Headings(spec()), want);
}

// Argument counts as the interpreter checks them: the lowest, and the
// highest or -1 for no highest.
struct Counts {
  int lo, hi;
  bool operator==(const Counts&) const = default;
};

// Lets a failed comparison print as "1 to 2" or "0 to any" instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << c.lo << " to " << (c.hi < 0 ? std::string("any") : std::to_string(c.hi));
}

// Brings the table's arity kinds to one form that can be compared with the document. hi is read
// only for kRange; an exact count repeats lo, and an open end becomes -1.
Counts tableCounts(const quorvane::expr::OpInfo& op) {
  using quorvane::expr::Arity;
  switch (op.arity) {
    case Arity::kExact: return {op.lo, op.lo};
    case Arity::kRange: return {op.lo, op.hi};
    case Arity::kAtLeast: return {op.lo, -1};
    // Shares the return after the switch, which means no lower bound and no upper one.
    case Arity::kAny: break;
  }
  return {0, -1};
}

// The counts an Arguments cell of the operator reference states: "any
// number", "one or more", or the arguments' names separated by ", ", an
// optional one followed by " (optional)".
Counts statedCounts(std::string_view cell) {
  if (cell == "any number") return {0, -1};
  if (cell == "one or more") return {1, -1};
  Counts c{0, 0};
  // Each name raises hi, and a required one pulls lo up to it. For "a, b (optional)" the first
  // pass gives 1 and 1, the second raises only hi, and the result is 1 to 2. Since lo is set and
  // not counted up, "a (optional), b" gives 2 to 2: an argument before a required one cannot be
  // left out.
  for (size_t from = 0;;) {
    const size_t comma = cell.find(", ", from);
    // For the last name npos is passed on as the length, which takes the rest of the cell.
    const std::string_view name = cell.substr(from, comma == std::string_view::npos ? comma : comma - from);
    ++c.hi;
    if (!name.ends_with(" (optional)")) c.lo = c.hi;
    if (comma == std::string_view::npos) return c;
    from = comma + 2;
  }
}

TEST(AssetsDocs, TheOperatorReferenceIsTheOperatorTable) {
  // The operator reference has one row "| `name` | arguments | result |" for
  // each row of the interpreter's operator table, with the same argument
  // counts, and no other; the agent tools answer questions about an
  // operator from its row. Its first sentence gives their number.
  auto ops = Section(spec(), "4.3");
  ASSERT_TRUE(ops.has_value());
  // std::less<> allows a lookup with a key type other than std::string.
  std::map<std::string, std::string, std::less<>> rows;  // name -> its arguments cell
  for (const std::string& line : quortest::splitLines(*ops)) {
    if (line.rfind("| `", 0) != 0) continue;
    // The name starts after the three characters "| `", and the cell after the four of "` | ". In
    // "| `abs` | x | number |" nameEnd is 6, so the name has 6 - 3 characters; the cell starts at
    // 10 and ends at 11.
    const size_t nameEnd = line.find("` | ", 3);
    ASSERT_NE(nameEnd, std::string::npos) << line;
    const size_t cellEnd = line.find(" | ", nameEnd + 4);
    ASSERT_NE(cellEnd, std::string::npos) << line;
    const std::string name = line.substr(3, nameEnd - 3);
    // emplace reports false when the name is already there, which catches an operator described
    // twice.
    EXPECT_TRUE(rows.emplace(name, line.substr(nameEnd + 4, cellEnd - nameEnd - 4)).second) << name << ": two rows";
  }
  const auto table = quorvane::expr::builtinOperators();
  for (const quorvane::expr::OpInfo& op : table) {
    auto row = rows.find(op.name);
    if (row == rows.end()) {
      ADD_FAILURE() << op.name << ": no row in the operator table of docs/SPECIFICATION.md (4.3)";
      // Going on after the failure lets a single run name all the missing rows.
      continue;
    }
    EXPECT_EQ(statedCounts(row->second), tableCounts(op)) << op.name << ": the row says " << row->second;
    // Matched rows are removed, so those still in the map after the loop belong to no operator.
    rows.erase(row);
  }
  for (const auto& [name, cell] : rows) ADD_FAILURE() << name << ": a row of the operator reference, no operator";

  const std::string lead = "There are ";
  const size_t at = ops->find(lead);
  ASSERT_NE(at, std::string::npos);
  // The text from the lead up to and including the next full stop must state the size of the
  // table, so adding an operator also means updating that sentence.
  EXPECT_EQ(ops->substr(at, ops->find('.', at) - at + 1), lead + std::to_string(table.size()) + " built-in operators.");
}

TEST(AssetsDocs, TopicsAndTheGuidesSections) {
  std::vector<std::string> topics;
  for (const auto& [topic, file] : docFiles()) topics.push_back(topic);
  EXPECT_EQ(topics,
            (std::vector<std::string>{"authoring", "cookbook", "enforcement", "naming", "openapi", "specification"}));
  for (const std::string& topic : topics) {
    auto doc = Doc(topic);
    ASSERT_TRUE(doc.has_value()) << topic;
    EXPECT_EQ(doc->substr(0, 2), "# ") << topic;
  }
  // A topic is an exact key: neither the file name nor another case of the letters will do.
  EXPECT_FALSE(Doc("SPECIFICATION.md").has_value());
  EXPECT_FALSE(Doc("Specification").has_value());
  EXPECT_FALSE(Doc("").has_value());

  const std::string authoring(*Doc("authoring"));
  // value_or turns a missing section into an empty first line, so the comparison fails instead of
  // reading an empty optional.
  EXPECT_EQ(firstLine(Section(authoring, "12").value_or("")), "## 12. Reviewing and governance");
  EXPECT_EQ(firstLine(Section(authoring, "10").value_or("")), "## 10. Golden tests");
  EXPECT_EQ(firstLine(Section(authoring, "golden tests").value_or("")), "## 10. Golden tests");
  size_t numbered = 0;
  // Adds one for each level 2 heading. "### " does not start with "## ", because its third
  // character is a hash and not a blank.
  for (const std::string& h : Headings(authoring)) numbered += h.rfind("## ", 0) == 0;
  EXPECT_EQ(numbered, 12u);
}

TEST(AssetsTemplates, EveryNameAndItsPlaceholders) {
  EXPECT_EQ(ClaudeAgents(),
            (std::vector<std::string>{"quor-analyst.md", "quor-author.md", "quor-reviewer.md", "quor-tester.md"}));
  const std::string playbook(Template("playbook.md"));
  EXPECT_EQ(playbook.substr(0, 2), "# ");
  EXPECT_NE(playbook.find("{{rules}}/"), std::string::npos);
  EXPECT_NE(playbook.find("{{out}}/"), std::string::npos);
  for (const char* h : {"## Where things live", "## How to work", "## Engineering rules for rulesets", "## Commands"}) {
    EXPECT_TRUE(hasLine(playbook, h)) << h;
  }
  const std::string skill(Template("skill.md"));
  // The front matter has to be the very first thing in the template, which is why the match is
  // fixed at position 0.
  EXPECT_EQ(skill.rfind("---\nname: quorvane\ndescription: ", 0), 0u);
  EXPECT_NE(skill.find("{{rules}}"), std::string::npos);
  const std::string cursor(Template("cursor.mdc"));
  EXPECT_EQ(cursor.rfind("---\ndescription: ", 0), 0u);
  EXPECT_TRUE(hasLine(cursor, "alwaysApply: false"));
  // The placeholder needs a line of its own, as the playbook that replaces it is text of many
  // lines.
  EXPECT_TRUE(hasLine(cursor, "{{playbook}}"));
  for (const std::string& name : ClaudeAgents()) {
    const std::string text(Template("claude-agents/" + name));
    // Drops the three characters of ".md", so "quor-author.md" must contain the name
    // "quor-author".
    const std::string stem = name.substr(0, name.size() - 3);
    EXPECT_EQ(text.rfind("---\nname: " + stem + "\ndescription: ", 0), 0u) << name;
    // Checks only how the tools line begins; an agent may list more tools after these.
    EXPECT_NE(text.find("\ntools: Read, Glob, Grep"), std::string::npos) << name;
    EXPECT_NE(text.find("mcp__quorvane__"), std::string::npos) << name;
  }
}

TEST(AssetsTemplates, AMissingTemplateIsAnInternalFault) {
  try {
    (void)Template("nope.md");
    // Reached only when Template returns normally. FAIL then leaves the test, so the handler below
    // sees just the exception from Template.
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "assets: no template nope.md");
  }
  // A template name is not followed as a path: stepping out to the documents fails, and so does
  // naming a directory of templates.
  EXPECT_THROW((void)Template("../docs/cookbook.md"), std::logic_error);
  EXPECT_THROW((void)Template("claude-agents"), std::logic_error);
}

}  // namespace
}  // namespace quor::assets
