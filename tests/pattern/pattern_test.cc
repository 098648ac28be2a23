#include "quorvane/pattern/pattern.h"
#include "quorvane/base/utf8.h"
#include "quorvane/pattern/regex.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

const char kGroupUnbounded[] = "a group that repeats must not contain an unbounded quantifier (*, + or {n,})";
const char kNested[] = "nested repetition counts multiply to more than 1000";
const char kCounts[] = "repetition counts must be ordered and at most 1000";
const char kBrace[] = "'{' must be escaped unless it starts a quantifier";
const char kGroups[] = "only plain (...) and non-capturing (?:...) groups are portable";
const char kHyphen[] = "a literal '-' in a character class must be escaped, first or last";
const char kRange[] = "invalid range in a character class";
const char kEmpty[] = "empty character class";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The work a compile or a search hands its charge, one entry a call.
std::vector<size_t> charged;
void recordCharge(size_t work) { charged.push_back(work); }
void refuseCharge(size_t) { throw std::runtime_error("over budget"); }
void recordAndRefuse(size_t work) {
  recordCharge(work);
  refuseCharge(work);
}
size_t chargedSum() {
  size_t sum = 0;
  for (size_t w : charged) sum += w;
  return sum;
}

TEST(PatternProblem, AcceptsThePortableSubsetAndTheEngineCompilesIt) {
  const std::vector<std::string> accepted = {
      "",          "abc",          "a.b",          "^a|b$",     "(a+)?",
      "(a+){1}",   "(\\.\\d+)?",   "(a?)*",        "(?:ab)+",   "([a-z]{1,40}-)+",
      "()*",       "a{3,}",        "a*?",          "a{2}?",     "a??",
      "a{0,1}",    "(a{10}){100}", "(a{0}){1000}", "a{0005}",   "a{1000}",
      "(a*){1}",   "((a+){0,1})?", "[\\-]",        "[a-]",      "[-a]",
      "[a-z-]",    "[-]",          "[a&b]",        "[^a]",      "[a^]",
      "[\\t-\\r]", "[\\d\\w.]",    "[\\]\\[]",     "\\/\\{\\}", "\\d\\D\\w\\W\\t\\n\\r",
      "é+ü",       "(?:)"};
  for (const std::string& p : accepted) {
    EXPECT_EQ(patternProblem(p), "") << p;
    // The engine takes everything the subset lets through.
    auto compiled = compilePattern(p);
    EXPECT_TRUE(compiled.ok()) << compiled.status().text();
  }
}

TEST(PatternProblem, RefusesWithTheFirstViolation) {
  struct Case {
    std::string pattern;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"(a+)+", kGroupUnbounded},
      {"(a*)*", kGroupUnbounded},
      {"(?:a{2,})+", kGroupUnbounded},
      {"((ab+)c)*", kGroupUnbounded},
      {"((a+)?)+", kGroupUnbounded},
      {"(a+){2}", kGroupUnbounded},
      {"(a+){0,2}", kGroupUnbounded},
      {"(a{30}){40}", kNested},
      {"(a{10}){101}", kNested},
      {"((a{10}){10}){11}", kNested},
      {"a{1001}", kCounts},
      {"a{5,3}", kCounts},
      {"a{1,1001}", kCounts},
      {"a{12345}", kBrace},
      {"a{,5}", kBrace},
      {"x{", kBrace},
      {"a{1", kBrace},
      {"a{1,2", kBrace},
      {"{", "nothing to repeat before '{'"},
      {"(*)", "nothing to repeat before '*'"},
      {"a**", "nothing to repeat before '*'"},
      {"^*", "nothing to repeat before '*'"},
      {"a|*", "nothing to repeat before '*'"},
      {"$?", "nothing to repeat before '?'"},
      {"a*+", "nothing to repeat before '+'"},
      {"a{2}{3}", "nothing to repeat before '{'"},
      {"a???", "nothing to repeat before '?'"},
      {"\\s", "escape \\s is not portable"},
      {"\\-", "escape \\- is not portable"},
      {"\\b", "escape \\b is not portable"},
      {"\\1", "escape \\1 is not portable"},
      {"\\é", "escape \\é is not portable"},
      {"ab\\", "escape \\ is not portable"},
      {"[\\s]", "escape \\s is not portable"},
      {"[a\\", "escape \\ is not portable"},
      {"[]a]", kEmpty},
      {"[^]", kEmpty},
      {"[]", kEmpty},
      {"[a-b-c]", kHyphen},
      {"[a-z-0-9]", kHyphen},
      {"[z-a]", kRange},
      {"[\\d-z]", kRange},
      {"[a-\\w]", kRange},
      {"[[:alpha:]]", "'[' inside a character class must be escaped"},
      {"[a&&b]", "'&&' inside a character class is not portable"},
      {"[a", "unterminated character class"},
      {"[^", "unterminated character class"},
      {"(?i)a", kGroups},
      {"(?P<n>a)", kGroups},
      {"(?=a)", kGroups},
      {"(?", kGroups},
      {"(", "unbalanced '('"},
      {"((a)", "unbalanced '('"},
      {")", "unbalanced ')'"},
      {"(a))", "unbalanced ')'"},
      {"}", "'}' must be escaped"},
      {"]", "']' must be escaped"},
      // The first violation from the left wins.
      {"]\\s", "']' must be escaped"},
      {"\\s]", "escape \\s is not portable"},
  };
  for (const Case& c : cases) EXPECT_EQ(patternProblem(c.pattern), c.message) << c.pattern;
}

TEST(PatternProblem, LengthCountsCodePoints) {
  EXPECT_EQ(patternProblem(repeat("é", 1000)), "");  // 2000 bytes
  EXPECT_EQ(patternProblem(repeat("é", 1001)), "a pattern has at most 1000 characters");
  // The limit comes before everything else.
  EXPECT_EQ(patternProblem(")" + repeat("a", 1000)), "a pattern has at most 1000 characters");
}

TEST(CompilePattern, ReturnsTheCachedPatternForTheSameText) {
  auto a = compilePattern("cache-same-[0-9]+");
  auto b = compilePattern("cache-same-[0-9]+");
  ASSERT_TRUE(a.ok()) << a.status().text();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->get(), b->get());
}

TEST(CompilePattern, ErrorsQuoteThePatternAndAreNotCached) {
  const size_t before = patternCacheSize();
  auto refused = compilePattern("a{5,3}\t");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().text(), "pattern \"a{5,3}\\t\": repetition counts must be ordered and at most 1000");
  // Portable but refused by the engine: its own message follows.
  auto engine = compilePattern("a\xff");
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.status().text(), "pattern \"a\\xff\": invalid UTF-8");
  EXPECT_EQ(patternCacheSize(), before);
}

// The work of compiling is handed to the caller's charge: first that of
// reading the text, before RE2 builds anything, then that of building the
// program; the same for a pattern the cache holds, nothing for one refused
// before RE2 sees it, and for a program RE2 refuses as too large, the most
// that building one takes.
TEST(CompilePattern, ReportsTheWorkOfCompiling) {
  charged.clear();
  auto fresh = compilePattern("(?:[a-z]{10}){99}work", &recordCharge);
  ASSERT_TRUE(fresh.ok());
  const size_t program = static_cast<size_t>((*fresh)->re().ProgramSize()) * kCompileWorkPerInstruction;
  EXPECT_EQ(charged, (std::vector<size_t>{(*fresh)->readWork(), program}));
  EXPECT_EQ((*fresh)->compileWork(), chargedSum());
  EXPECT_GT(program, 900 * kCompileWorkPerInstruction);
  // From the cache: the same charges, so what a caller charges does not
  // depend on what was compiled before.
  const std::vector<size_t> first = charged;
  charged.clear();
  EXPECT_TRUE(compilePattern("(?:[a-z]{10}){99}work", &recordCharge).ok());
  EXPECT_EQ(charged, first);
  charged.clear();
  EXPECT_FALSE(compilePattern("a{5,3}", &recordCharge).ok());
  EXPECT_FALSE(compilePattern("a\xff", &recordCharge).ok());
  EXPECT_TRUE(charged.empty());
  std::string listed;  // 990 characters, none adjacent
  for (char32_t c = 0x100; c < 0x100 + 2 * 990; c += 2) utf8::append(listed, c);
  auto large = compilePattern("[^" + listed + "]{1000}", &recordCharge);
  ASSERT_FALSE(large.ok());
  EXPECT_NE(large.status().text().find("pattern too large"), std::string::npos) << large.status().text();
  EXPECT_GT(chargedSum(), 200000 * kCompileWorkPerInstruction);
}

// Reading a text is charged whatever program RE2 keeps of it, before RE2
// starts: at least two steps (of 16) a byte of the texts whose program RE2
// shrinks to a few instructions, more for the copies that a count of zero
// drops and the choices that lead to one place. A charge that ends the
// evaluation there leaves nothing compiled.
TEST(CompilePattern, ChargesReadingTheTextBeforeRE2Compiles) {
  struct Case {
    std::string pattern;
    size_t atLeast;  // the work of reading it
  };
  const std::vector<Case> cases = {
      {repeat("a*", 490), 32 * 980},                        // a*
      {"(?:a" + repeat("|a", 329) + ")", 32 * 663},         // a
      {repeat("[a-y]*", 61), 32 * 366},                     // [a-y]*
      {repeat("(?:ab)?", 142), 32 * 994},                   // one count of ab
      {repeat("\\d{0}", 199), 32 * 995},                    // nothing
      {"(?:" + repeat("a{1000}", 99) + "){0}", 99000 * 4},  // nothing
      // Nothing, after 141,000 references to one a, most of them past what
      // RE2 counts in 16 bits: a step a copy.
      {"(?:" + repeat("a{1000}", 141) + "){0}", 141000 * 16},
      // RE2 merges the counts into one of 99,000 optional copies.
      {repeat("a{0,1000}?", 99), size_t{99000} * 99000 / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 40));
    ASSERT_EQ(patternProblem(c.pattern), "");
    const size_t before = patternCacheSize();
    charged.clear();
    EXPECT_THROW((void)compilePattern(c.pattern, &recordAndRefuse), std::runtime_error);
    ASSERT_EQ(charged.size(), 1u);
    EXPECT_GE(charged[0], c.atLeast);
    EXPECT_EQ(patternCacheSize(), before);
  }
}

// Classes and characters beyond ASCII that differ split the bytes into many
// classes, which RE2 computes for each byte range of the program: reading
// such a text is charged for it, before RE2 starts, several times what its
// bytes are; the usual patterns, and classes that repeat one character,
// are charged for their bytes alone.
TEST(CompilePattern, ChargesTheByteClassesOfDifferingCharacters) {
  auto each = [](size_t n, auto unit) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += unit(static_cast<char32_t>(i));
    return out;
  };
  auto negated = [](char32_t from, char32_t spacing) {
    return [=](char32_t i) {
      std::string out = "[^";
      utf8::append(out, from + spacing * i);
      return out + "]";
    };
  };
  auto readCharge = [](const std::string& pattern) {
    charged.clear();
    EXPECT_THROW((void)compilePattern(pattern, &recordAndRefuse), std::runtime_error);
    return charged.empty() ? size_t{0} : charged[0];
  };
  // Nothing to leave out in these: the bytes alone.
  for (const std::string& usual : {std::string("^[^@ ]@[^@ ]\\.[^@ ]$"), std::string("[A-Z][0-9][A-Z0-9][0-9a-f]-"),
                                   std::string("[^\\d\\w]\\D\\W.é€😀"), each(200, negated(0x10000, 0)),
                                   each(200, [](char32_t i) { return i % 2 ? "[^é]" : "[^€]"; })}) {
    SCOPED_TRACE(usual.substr(0, 40));
    EXPECT_EQ(readCharge(usual), usual.size() * kCompileWorkPerByte);
  }
  for (const std::string& differing : {each(238, negated(0x10000, 1)), each(238, negated(0x800, 37)),
                                       each(238, negated(0x100, 1)), each(190, [](char32_t i) {
                                         std::string out = "[";
                                         utf8::append(out, 0x100 + i);
                                         out += '-';
                                         utf8::append(out, 0x10FFFF - 3 * i);
                                         return out + "]";
                                       })}) {
    SCOPED_TRACE(differing.substr(0, 40));
    EXPECT_GE(readCharge(differing), 4 * differing.size() * kCompileWorkPerByte);
  }
}

TEST(CompilePattern, CacheIsEmptiedWholeWhenFull) {
  int n = 0;
  auto next = [&n] {
    auto p = compilePattern("flush-" + std::to_string(n++));
    EXPECT_TRUE(p.ok());
    return *p;
  };
  // Fill until the first flush, whatever earlier tests left behind.
  PatternPtr held = next();
  size_t last = patternCacheSize();
  for (;;) {
    next();
    size_t now = patternCacheSize();
    if (now < last) break;
    last = now;
  }
  ASSERT_EQ(patternCacheSize(), 1u);
  while (patternCacheSize() < 1024) next();
  EXPECT_EQ(patternCacheSize(), 1024u);
  next();
  EXPECT_EQ(patternCacheSize(), 1u);
  // A pattern handed out before a flush stays usable, and its text is compiled afresh.
  EXPECT_TRUE(held->search("flush-0"));
  auto again = compilePattern("flush-0");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->get(), held.get());
}

TEST(Pattern, MatchingSemantics) {
  struct Case {
    std::string pattern;
    std::string subject;
    bool match;
  };
  const std::vector<Case> cases = {
      {"b", "abc", true},  // unanchored
      {"a.c", "a\nc", true},       {"[^x]", "\n", true},      {"^b", "a\nb", false},
      {"a$", "a\nb", false},       {"a$", "a\n", false},      {"^a$", "a", true},
      {"\\d", "\xd9\xa3", false},  // ARABIC-INDIC DIGIT THREE
      {"\\w", "\xc3\xa9", false},  // é
      {"\\W", "\xc3\xa9", true},   {"\\D", "\xd9\xa3", true}, {"\\w", "_", true},
      {"^.$", "\xc3\xa9", true},  // one code point
      {"^..$", "\xc3\xa9", false}, {"A", "a", false},         {"[a-z]", "A", false},
  };
  for (const Case& c : cases) {
    auto p = compilePattern(c.pattern);
    ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.status().text();
    EXPECT_EQ((*p)->search(c.subject), c.match) << c.pattern << " on " << c.subject;
  }
}

TEST(Pattern, AlternativesAreTriedLeftmostFirst) {
  auto p = compilePattern("(a|ab)");
  ASSERT_TRUE(p.ok());
  std::string match;
  ASSERT_TRUE(re2::RE2::PartialMatch("ab", (*p)->re(), &match));
  EXPECT_EQ(match, "a");
}

// Patterns that span the whole text with classes and characters are matched
// by a walk over the code points; RE2 itself, on the same text, is the
// reference for every subject: valid and invalid UTF-8, empty, multi-byte,
// the edges of the classes and of the encoding lengths.
TEST(Pattern, AnchoredWalkGivesRE2sAnswer) {
  const std::vector<std::string> walked = {
      "^[^@ ]+@[^@ ]+$",
      "^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+$",
      "^$",
      "^a*b+c?$",
      "^[^a]$",
      "^[-a]+[a-]*$",
      "^\\.\\*[\\]\\-\\\\]$",
      "^[^\\n\\t]*$",
      "^[\x7f-\xc2\x80]?[\xc3\xa9-\xc3\xbf]*x?$",
      "^\xc3\xa9+\xe2\x82\xac?\xf0\x9f\x98\x80$",
      "^[^\xc3\xa9\xf4\x8f\xbf\xbf]*$",
      "^a+?b??$",
      "^[\xf0\x90\x80\x80-\xf4\x8f\xbf\xbf]+$",
      "^/\\/[/]$",
      // Ranges out of order, overlapping, touching and inside one another,
      // which the walk keeps sorted and merged for its bisection.
      "^[\xc3\xb0-\xc3\xb5\xc3\x80-\xc3\x85\xc3\x86-\xc3\x88\xc3\xa9-\xc3\xb1\xc4\x80\xc4\x82\xc3\x82-\xc3\x83x]*$",
      "^[^\xc3\xb0-\xc3\xb5\xc3\x80-\xc3\x85\xc3\x86-\xc3\x88\xc3\xa9-\xc3\xb1\xc4\x80\xc4\x82\xdf\xbf]?[\xc2\x80\xc2\x82\xc2\x84]+$",
  };
  const std::vector<std::string> notWalked = {
      "[^@ ]+@[^@ ]+$", "^[^@ ]+@[^@ ]+", "^a{2}$", "^(a)$", "^.$", "^\\d+$", "^[\\w]$", "^a|b$", "^a\\$",
  };
  for (const std::string& p : notWalked) {
    auto compiled = compilePattern(p);
    ASSERT_TRUE(compiled.ok()) << p << ": " << compiled.status().text();
    EXPECT_FALSE((*compiled)->anchoredWalk()) << p;
  }

  // Subjects: every text of one and two bytes, then longer ones.
  std::vector<std::string> subjects;
  subjects.push_back("");
  for (int a = 0; a < 256; ++a) {
    subjects.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) subjects.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  const std::vector<std::string> longer = {
      "ada@example.com",
      "a@b",
      "@b",
      "a@",
      "a b@c",
      "a@b@c",
      "Ada.Lovelace+x@ex-ample.org",
      "a@b\n",
      "\na@b",
      "\xc3\xa9@\xe2\x82\xac",
      "\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80",
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
      "\xf0\x9f\x98\x80",
      "\xf4\x8f\xbf\xbf",
      "\xf4\x90\x80\x80",
      "\xf0\x90\x80\x80",
      "\xf0\x8f\xbf\xbf",
      "\xed\x9f\xbf",
      "\xed\xa0\x80",
      "\xed\xbf\xbf",
      "\xee\x80\x80",
      "\xe0\xa0\x80",
      "\xe0\x9f\xbf",
      "\xef\xbf\xbf",
      "\xef\xbf\xbd",
      "\xc2\x80",
      "\xdf\xbf",
      "\xc1\xbf",
      "\xe2\x82",
      "a@\xe2\x82",
      "a@b\xff",
      "\xff@b",
      "a@\xc3\xa9\x80",
      "aaabbbc",
      "bc",
      "abcc",
      "-a-a--",
      "a-",
      ".*]",
      ".*-",
      ".*\\",
      ".*x",
      "//[",
      "///",
      "ab",
      "b",
      "aab",
      "x\ty",
      "xy",
      std::string("a\0@b", 4),
      "\xc2\x80\xc3\xa9x",
      "\x7f\xc3\xbf",
  };
  subjects.insert(subjects.end(), longer.begin(), longer.end());
  for (const std::string& a : longer) {
    for (const std::string& b : longer) subjects.push_back(a + b);
  }

  for (const std::string& p : notWalked) {
    auto compiled = compilePattern(p);
    re2::RE2 reference("(?s)" + p, regexOptions());
    for (const std::string& subject : longer) {
      ASSERT_EQ((*compiled)->searchText(subject), re2::RE2::PartialMatch(utf8::sanitize(subject), reference))
          << p << " on " << testing::PrintToString(subject);
    }
  }
  for (const std::string& p : walked) {
    SCOPED_TRACE(p);
    auto compiled = compilePattern(p);
    ASSERT_TRUE(compiled.ok()) << compiled.status().text();
    ASSERT_TRUE((*compiled)->anchoredWalk());
    re2::RE2 reference("(?s)" + p, regexOptions());
    ASSERT_TRUE(reference.ok()) << reference.error();
    for (const std::string& subject : subjects) {
      ASSERT_EQ((*compiled)->search(subject), re2::RE2::PartialMatch(subject, reference))
          << "subject bytes: " << testing::PrintToString(subject);
      // Any text: as its sanitized form.
      ASSERT_EQ((*compiled)->searchText(subject), re2::RE2::PartialMatch(utf8::sanitize(subject), reference))
          << "subject bytes: " << testing::PrintToString(subject);
    }
  }
}

// A search by RE2 is charged before it runs with (bytes + 1) times the
// program's size, the bytes being those RE2 reads (an invalid byte reads as
// the three of U+FFFD); the walk over code points is charged after it (see
// WalkIsChargedWithTheTestsItMakes), and nothing for ASCII text.
TEST(Pattern, SearchByRE2IsChargedWithItsWorkFirst) {
  struct Case {
    std::string pattern;
    std::string subject;
    size_t bytes;  // read by RE2 (for a pattern the walk answers: none)
    bool match;
  };
  const std::vector<Case> cases = {
      {"b", "abc", 3, true},
      {"b", "", 0, false},
      {"c$",
       "a\xff"
       "c",
       5, true},
      {"[ab]*a[ab]{999}[ab]*a[ab]{999}c", std::string(300, 'a') + "c", 301, false},
      {"^[^@ ]+@[^@ ]+$", "ada@example.com", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + testing::PrintToString(c.subject));
    auto p = compilePattern(c.pattern);
    ASSERT_TRUE(p.ok()) << p.status().text();
    charged.clear();
    EXPECT_EQ((*p)->searchText(c.subject, &recordCharge), c.match);
    if ((*p)->anchoredWalk()) {
      EXPECT_TRUE(charged.empty());
      continue;
    }
    const size_t size = static_cast<size_t>((*p)->re().ProgramSize());
    EXPECT_EQ(charged, std::vector<size_t>{(c.bytes + 1) * size});
  }
  // A charge that ends the evaluation ends the search with it.
  auto p = compilePattern("a+b");
  ASSERT_TRUE(p.ok());
  EXPECT_THROW((void)(*p)->searchText("aaab", &refuseCharge), std::runtime_error);
  EXPECT_TRUE((*p)->searchText("aaab"));
}

// The walk reads ASCII text by its table for nothing; every other code point
// is tested at each place the walk may be at, a bisection of a class's
// ranges for each, and that work is charged once the walk is done, so that
// a class of many characters over a text of many such code points costs
// what it takes however the subject ends.
TEST(Pattern, WalkIsChargedWithTheTestsItMakes) {
  const std::string e = "\xc3\xa9";  // U+00E9
  std::string listed;                // 990 characters, none adjacent: as many ranges
  for (char32_t c = 0x100; c < 0x100 + 2 * 990; c += 2) utf8::append(listed, c);
  // 62 classes of 11 such characters, each starred: every place stays live.
  std::string many = "^";
  for (char32_t from = 0x100; from < 0x100 + 62 * 22; from += 22) {
    many += "[^";
    for (char32_t c = from; c < from + 22; c += 2) utf8::append(many, c);
    many += "]*";
  }
  many += "$";
  auto work = [](const std::string& pattern, const std::string& subject, bool match) {
    auto p = compilePattern(pattern);
    EXPECT_TRUE(p.ok() && (*p)->anchoredWalk()) << pattern;
    if (!p.ok()) return size_t{0};
    charged.clear();
    EXPECT_EQ((*p)->searchText(subject, &recordCharge), match) << pattern;
    size_t sum = 0;
    for (size_t w : charged) sum += w;
    EXPECT_LE(charged.size(), 1u);
    return sum;
  };
  // ASCII: the table answers.
  EXPECT_EQ(work("^[^@ ]+@[^@ ]+$", "ada@example.com", true), 0u);
  EXPECT_EQ(work("^[^@ ]+@[^@ ]+$", "ada@exa mple.com", false), 0u);
  // A few other code points cost a few tests.
  EXPECT_GT(work("^[^@ ]+@[^@ ]+$", "ada\xff@example.com", true), 0u);
  EXPECT_LT(work("^[^@ ]+@[^@ ]+$", "ad" + e + "@example.com", true), 64u);
  // Each code point of the subject: one place, a bisection of 10 probes
  // among the 990 ranges. Twice the text, twice the work, match or not.
  const size_t one = work("^[^" + listed + "]*$", repeat(e, 5000), true);
  EXPECT_GE(one, 5000u * 11);
  EXPECT_EQ(work("^[^" + listed + "]*$", repeat(e, 10000), true), 2 * one);
  // The walk stops where no place is left: at the first code point here.
  EXPECT_EQ(work("^[" + listed + "]*$", repeat(e, 5000), false), 11u);
  // 62 places at each code point, 4 probes each.
  EXPECT_GE(work(many, repeat(e, 1000), true), 1000u * 62 * 4);
  // More sets of places over ASCII than the walk numbers: each byte is
  // tested at each place it may be at, about half of the 62 here.
  EXPECT_GE(work("^[ab]*a" + repeat("[ab]", 60) + "$", repeat("ab", 500), false), 1000u * 30);
}

}  // namespace
}  // namespace quorvane
