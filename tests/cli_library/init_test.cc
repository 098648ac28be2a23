// The helpers of init and the shared name helpers: slugs, selection lists,
// prefixes, YAML scalars (read back through the portable reader), the
// .gitignore line, the loading guide and the git test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "cli/core/words.h"
#include "cli/init/init.h"
#include "host/yaml/document.h"
#include "quorvane/base/utf8.h"
#include "temp_dir.h"

namespace quor::cli {
namespace {

// Reads in binary mode, so the "\r\n" of the crlf cases below is compared byte for byte. A file
// that cannot be opened gives "", the same as an empty one.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using Names = std::vector<std::string>;

// After lower-casing, a run of characters outside a-z and 0-9 becomes one hyphen, and none stays
// at either end: "  Acme__Corp--EU  " gives "acme-corp-eu". A leading digit gets "p-" before it,
// and a name with no usable character becomes "project".
TEST(CliSlugTest, LowerCaseKebabWords) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"My Shop", "my-shop"},
      {"2024 plans", "p-2024-plans"},
      {"  Acme__Corp--EU  ", "acme-corp-eu"},
      {"", "project"},
      {"--- ...", "project"},
      {"Café Ünïcode", "caf-n-code"},  // letters outside a-z separate words
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin"},  // the Kelvin sign lower-cases to k
      {"a\xFF"
       "b",
       "a-b"},  // an invalid byte is a separator
      {"9", "p-9"},
  };
  for (const Case& c : cases) EXPECT_EQ(slug(c.in), c.want) << c.in;
}

// Items keep the order in which they first appear, and blank ones are dropped. "all" in any case
// replaces even what was collected before it: "ts, All ,cobol" gives the five known names, without
// "cobol".
TEST(CliSplitListTest, ItemsLowerCasedTrimmedAndDeduplicated) {
  const Names known = {"go", "java", "other", "python", "ts"};
  struct Case {
    const char* in;
    Names want;
  } cases[] = {
      {"ts,python", {"ts", "python"}},
      {" TS , Python,ts,,python ", {"ts", "python"}},
      {"", {}},
      {",, ,", {}},
      {"cobol,ts", {"cobol", "ts"}},  // the caller checks the names
      {"ts, All ,cobol", known},      // "all" ends the walk with every known name
      {"\tALL", known},
  };
  for (const Case& c : cases) EXPECT_EQ(splitList(c.in, known), c.want) << c.in;
  // Invalid UTF-8 reads as U+FFFD, as everywhere else.
  EXPECT_EQ(splitList("x\xFF", {}), Names{"x\xEF\xBF\xBD"});
}

// Every dot-separated part has to start with a letter, so digits get a "p" part by part. "2024
// plans" has the slug "p-2024-plans"; with dots for hyphens its second part still starts with a
// digit and becomes "p2024", hence "p.p2024.plans".
TEST(CliInitPrefixTest, DerivedAndChecked) {
  EXPECT_EQ(derivePrefix("My Shop"), "my.shop");
  EXPECT_EQ(derivePrefix("2024 plans"), "p.p2024.plans");
  EXPECT_EQ(derivePrefix(""), "project");
  EXPECT_EQ(derivePrefix("Acme 3D Works"), "acme.p3d.works");
  // The last of these is a derived prefix from above, so what derivePrefix suggests also passes
  // the check. A hyphen or a digit is fine inside a part, not a digit at its start.
  for (const char* ok : {"acme", "acme.payments", "a1-b.c", "p.p2024.plans"}) EXPECT_TRUE(validPrefix(ok)) << ok;
  for (const char* bad : {"", "Acme", "acme.", ".acme", "acme..x", "1acme", "acme.2x", "acme_x", "acme pay"}) {
    EXPECT_FALSE(validPrefix(bad)) << bad;
  }
}

// A scalar stays plain only where YAML reads it as that same text. Words such as "yes", "Null" and
// "ON" are quoted in whatever case they are written, and control characters become \x with two
// upper-case hex digits, so a name never spans lines.
TEST(CliYamlScalarTest, PlainQuotedAndEscaped) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"My Shop", "My Shop"},
      {"Acme Corp", "Acme Corp"},
      {"a.b_c-d 2", "a.b_c-d 2"},
      {"yes", "\"yes\""},
      {"Null", "\"Null\""},
      {"ON", "\"ON\""},
      {"~", "\"~\""},
      {"ends with blank ", "\"ends with blank \""},
      {"2024 plans", "\"2024 plans\""},
      {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
      {"Bad\x01Name", "\"Bad\\x01Name\""},
      {"tab\tnew\nline", "\"tab\\x09new\\x0Aline\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(yamlScalar(c.in), c.want) << c.in;
}

TEST(CliYamlScalarTest, EveryNameReadsBackAsTheSameString) {
  const char* names[] = {
      "My Shop",
      "yes",
      "Null",
      "off",
      "x: y",
      "#hash",
      "- dash",
      "'single'",
      "{brace}",
      "[list]",
      "a\"b\\c",
      "Bad\x01Name",
      "tab\tnew\nline\r",
      "del\x7F",
      "c1\xC2\x85\xC2\x9F",
      "sep\xE2\x80\xA8par\xE2\x80\xA9",
      "bom\xEF\xBB\xBF",
      "Ünïcode & more",
      "",
      " lead",
      "trail ",
      "1.5",
      "0x1F",
      "@at",
      "%pct",
      "!tag",
      "&anchor",
      "*alias",
      "|pipe",
      ">fold",
      "`tick`",
      "a #b",
      "a: ",
      "?q",
      "bad\xFFutf8",  // an invalid byte reads back as U+FFFD
  };
  for (const char* name : names) {
    std::string doc = "name: " + yamlScalar(name) + "\n";
    auto parsed = host::parseYAML(doc);
    // Has to stop the test here: the lines below dereference the parsed document.
    ASSERT_TRUE(parsed.ok()) << doc << parsed.status().text();
    // Problems are listed apart from the status, so a document that parsed can still have some.
    EXPECT_TRUE(parsed->problems.empty()) << doc;
    const quorvane::Value& v = parsed->value.asObject().get("name");
    // Left unquoted, "1.5" or "Null" could come back as a number or a null instead of a string.
    ASSERT_TRUE(v.isString()) << doc;
    // Compared with the sanitized name, because the reader cannot return an invalid byte:
    // "bad\xFFutf8" comes back with U+FFFD in its place.
    EXPECT_EQ(v.asString(), quorvane::utf8::sanitize(name)) << doc;
  }
}

// An unfinished last line is ended first, with the line end the file already uses: "a\r\nb" gets
// "\r\n" after the b, then ".quor/\r\n". An entry counts as present without its slash or with
// blanks around it, but not as part of a longer pattern or a comment.
TEST(CliEnsureLineTest, AddsTheLineOnce) {
  struct Case {
    const char* name;
    const char* before;  // null: no file
    const char* after;
    bool changed;
  } cases[] = {
      {"missing", nullptr, ".quor/\n", true},
      {"empty", "", ".quor/\n", true},
      {"no final line end", "node_modules", "node_modules\n.quor/\n", true},
      {"crlf", "a\r\nb", "a\r\nb\r\n.quor/\r\n", true},
      {"listed", "a\n.quor/\n", "a\n.quor/\n", false},
      {"listed without slash, blanks around", "a\n  .quor \t\nb", "a\n  .quor \t\nb", false},
      {"listed in crlf", ".quor\r\n", ".quor\r\n", false},
      {"only inside another pattern", "x/.quor/\n# .quor\n", "x/.quor/\n# .quor\n.quor/\n", true},
  };
  for (const Case& c : cases) {
    quortest::TempDir t;
    // Null leaves the file absent while "" creates an empty one; both must end up holding just the
    // new line.
    if (c.before) t.write(".gitignore", c.before);
    auto changed = ensureLine(t.at(".gitignore"), ".quor/");
    ASSERT_TRUE(changed.ok()) << c.name << ": " << changed.status().text();
    EXPECT_EQ(*changed, c.changed) << c.name;
    // Checked for unchanged files too, so a rewrite that reports false would still show up.
    EXPECT_EQ(slurp(t.at(".gitignore")), c.after) << c.name;
  }
}

TEST(CliEnsureLineTest, KeepsTheModeAndReportsErrors) {
  quortest::TempDir t;
  t.write(".gitignore", "a\n");
  // 0600 differs from the 0644 of a new file, so a replacement that lost the old mode would be
  // noticed.
  ASSERT_EQ(::chmod(t.at(".gitignore").c_str(), 0600), 0);
  ASSERT_TRUE(ensureLine(t.at(".gitignore"), ".quor/").ok());
  struct stat st;
  ASSERT_EQ(::stat(t.at(".gitignore").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A new file gets 0644 (before the umask).
  ASSERT_TRUE(ensureLine(t.at("sub/.gitignore"), ".quor/").ok());
  // A directory in its place is an error, and nothing is replaced.
  t.mkdir("dir/.gitignore");
  auto r = ensureLine(t.at("dir/.gitignore"), ".quor/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().text(), t.at("dir/.gitignore") + ": not a regular file");
}

TEST(CliLoadingGuideTest, LanguagesInTheOrderChosenOrAll) {
  auto headings = [](const std::string& guide) {
    std::vector<std::string> out;
    std::istringstream in(guide);
    for (std::string line; std::getline(in, line);) {
      // Keeps the first word after "## ". With no further blank, find gives npos; less 3 that is
      // still a huge count, and substr stops at the end of the line.
      if (line.rfind("## ", 0) == 0) out.push_back(line.substr(3, line.find(' ', 3) - 3));
    }
    return out;
  };
  std::string two = loadingGuide("acme.example", {"ts", "python"});
  // "ts" comes before "python" here but after it in the full list below, so this shows that the
  // caller's order is kept.
  EXPECT_EQ(headings(two), (Names{"TypeScript", "Python"}));
  EXPECT_EQ(headings(loadingGuide("acme.example", {})), (Names{"Go", "Java", "Any", "Python", "TypeScript"}));
  EXPECT_EQ(two.rfind("# Loading the rules\n\n`quor compile --all` writes `build/rules/acme.example.bundle.json`", 0),
            0u);
  EXPECT_NE(two.find("\nInstall: `npm install @quorvane/core`\n"), std::string::npos);
  EXPECT_NE(two.find("\"build/rules/acme.example.bundle.json\""), std::string::npos);
  // No placeholder of the template may be left unfilled.
  EXPECT_EQ(two.find("{{"), std::string::npos);
  const std::string end = "\n\nMore: https://quorvane.dev/reference/languages/\n";
  // A guide shorter than this ending would make substr throw, as the subtraction wraps around.
  EXPECT_EQ(two.substr(two.size() - end.size()), end);
  EXPECT_NE(configTemplate("n", "p", {"ts", "python"}).find("\nlanguages: [ts, python]\n"), std::string::npos);
}

TEST(CliInsideGitTest, AnyParentWithADotGitEntry) {
  quortest::TempDir t;
  t.write("repo/.git", "gitdir: elsewhere\n");  // a worktree's .git is a file
  t.mkdir("plain");
  EXPECT_TRUE(insideGit(t.at("repo")));
  // The path does not exist yet; the search still has to climb from it to "repo".
  EXPECT_TRUE(insideGit(t.at("repo/not/made/yet")));
  // Holds only while no directory above the temporary one has a .git entry.
  EXPECT_FALSE(insideGit(t.at("plain")));
}

TEST(CliShownTextTest, ControlsEscaped) {
  EXPECT_EQ(shownText("1.0.0"), "1.0.0");
  EXPECT_EQ(shownText("Ünïcode \\ \"q\""), "Ünïcode \\ \"q\"");
  // Hex digits are lower-case here, unlike in yamlScalar, and the backslash itself is not escaped,
  // as the line above shows. The result is for reading and cannot be turned back reliably.
  EXPECT_EQ(shownText("a\x1b[31mred\r\n\x7f"), "a\\x1b[31mred\\x0d\\x0a\\x7f");
  EXPECT_EQ(shownText("c1\xC2\x9B"
                      "x"),
            "c1\\x9bx");
  // A C1 control is shown by its code point, so the two bytes C2 9B give one \x9b; an invalid byte
  // is shown as itself.
  EXPECT_EQ(shownText("bad\xFF"), "bad\\xff");
}

}  // namespace
}  // namespace quor::cli
