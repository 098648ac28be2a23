/*
 * Pins the exact results of the text and UTF-8 helpers at their edges: malformed bytes, multi-byte
 * characters, empty input, and separators or line ends in odd places. The tests share no state;
 * each compares literal inputs with literal outputs, so a changed expectation means changed
 * behaviour for callers.
 */
#include <gtest/gtest.h>

#include "quorvane/base/text.h"
#include "quorvane/base/utf8.h"

namespace quorvane {
namespace {

TEST(Quote, GoStyleEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},                    // invalid byte
      {"\xe2\x82", "\"\\xe2\\x82\""},           // truncated sequence: one escape per byte
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // surrogate encoded in UTF-8
      {"é€😀", "\"é€😀\""},                       // printable stays
      {"\xc2\xa0", "\"\\u00a0\""},              // no-break space is not printable
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // tag character (Cf)
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},     // a real U+FFFD is printable
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Utf8, DecoderCountsOneReplacementPerBadByte) {
  // The truncated pair e2 82 counts as two, so with a and z the count is 4.
  EXPECT_EQ(utf8::count("a\xe2\x82z"), 4u);
  EXPECT_EQ(utf8::sanitize("a\xe2\x82z"), "a\xef\xbf\xbd\xef\xbf\xbdz");
  EXPECT_EQ(utf8::sanitize("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");  // overlong
  // Four bad bytes become four replacement characters of three bytes each, hence 12.
  EXPECT_EQ(utf8::sanitize("\xf4\x90\x80\x80").size(), 12u);          // above U+10FFFF
  EXPECT_TRUE(utf8::valid("héllo 😀"));
  EXPECT_FALSE(utf8::valid("\xed\xbf\xbf"));
}

TEST(Utf8, CutsBackOffToACharacterBoundary) {
  EXPECT_EQ(utf8::cutBytes("abcdef", 3), "abc");
  // The euro sign fills bytes 2 to 4, so a limit of 4 falls inside it and the cut goes back to 2.
  EXPECT_EQ(utf8::cutBytes("ab€", 4), "ab");  // € is three bytes
  EXPECT_EQ(utf8::cutBytes("ab€", 5), "ab€");
  EXPECT_EQ(utf8::firstCodePoints("é€x", 2), "é€");
}

TEST(Text, TrimSpaceIsUnicodeAware) {
  EXPECT_EQ(trimSpace(" \t\n x y \r"), "x y");
  EXPECT_EQ(trimSpace("\xe3\x80\x80x\xc2\xa0"), "x");  // ideographic space, NBSP
  EXPECT_EQ(trimSpace("   "), "");
  // An invalid byte is not space: it ends the trimming and is kept.
  EXPECT_EQ(trimSpace("x\xff "), "x\xff");
}

TEST(Text, ListAndPadding) {
  EXPECT_EQ(listText({"a", "b", "c"}), "[a b c]");
  EXPECT_EQ(listText({}), "[]");
  // Width counts characters, not bytes: the two-byte é still gets two spaces to reach 3.
  EXPECT_EQ(padRight("é", 3), "é  ");
  EXPECT_EQ(padRight("long", 2), "long");
}

TEST(Text, LinesJoinsAndEndings) {
  using Lines = std::vector<std::string_view>;
  // There is one piece more than there are separators, so empty text gives one empty piece.
  EXPECT_EQ(split("", '\n'), Lines({""}));
  EXPECT_EQ(split("a\n", '\n'), Lines({"a", ""}));
  EXPECT_EQ(split("a\r\n\nb", '\n'), Lines({"a\r", "", "b"}));
  EXPECT_EQ(split("/a//", '/'), Lines({"", "a", "", ""}));
  const Lines lines = split("x\ny\nz", '\n');
  EXPECT_EQ(join(lines, "\n"), "x\ny\nz");
  EXPECT_EQ(join(std::span(lines).subspan(1), "+"), "y+z");
  EXPECT_EQ(join(std::vector<std::string>{}, ", "), "");

  EXPECT_TRUE(endsWithFold("rules/A.RuleSet.YAML", ".ruleset.yaml"));
  EXPECT_TRUE(endsWithFold(".json", ".json"));
  EXPECT_FALSE(endsWithFold("json", ".json"));
  // Unicode case folding would turn ſ into s and make this match.
  EXPECT_FALSE(endsWithFold("a.jſon", ".json"));  // ASCII letters only

  // CR LF line ends taken off and put back: a stray carriage return before
  // a CR LF comes back as it was.
  for (std::string_view crlf : {"a\r\nb\r\n", "a\r\r\nb", "\r\n\r\n", "no line end", ""}) {
    // For a\r\r\nb the first step gives a\r\nb; the second must add a carriage return even where
    // one already precedes the line feed.
    EXPECT_EQ(lfToCRLF(crlfToLF(crlf)), crlf) << crlf;
  }
  EXPECT_EQ(lfToCRLF("a\nb\rc\n"), "a\r\nb\rc\r\n");
}

TEST(Text, ReplaceAllGoesLeftToRightAndNeverSearchesWhatItPutIn) {
  struct Case {
    std::string_view text, from, to, want;
  } cases[] = {
      {"a|b||c", "|", "\\|", "a\\|b\\|\\|c"},
      {"{{id}}: {{id}}", "{{id}}", "x", "x: x"},
      {"aaa", "aa", "b", "ba"},                // no overlapping matches
      {"a\nb\n", "\n", "\r\n", "a\r\nb\r\n"},  // the text put in holds from
      {"~01", "~1", "/", "~01"},
      {"~01", "~0", "~", "~1"},
      {"no match", "x", "y", "no match"},
      {"", "x", "y", ""},
      {"text", "", "y", "text"},  // an empty from replaces nothing
      {"{{a}}", "{{a}}", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(replaceAll(c.text, c.from, c.to), c.want) << c.text << " " << c.from;
}

TEST(Text, PointerSegmentsDecodeTheSlashBeforeTheTilde) {
  EXPECT_EQ(unescapePointerSegment("a~1b~0c"), "a/b~c");
  // Decoding ~0 first would give ~1 and then a slash.
  EXPECT_EQ(unescapePointerSegment("~01"), "~1");
  EXPECT_EQ(unescapePointerSegment("~~1"), "~/");
  EXPECT_EQ(unescapePointerSegment("plain"), "plain");
}

TEST(Text, BackslashToSlashChangesEveryBackslashAndNothingElse) {
  EXPECT_EQ(backslashToSlash("rules\\sub\\a.ruleset.yaml"), "rules/sub/a.ruleset.yaml");
  // The leading pair stays a pair; slashes are not collapsed.
  EXPECT_EQ(backslashToSlash("\\\\host\\share/x"), "//host/share/x");
  EXPECT_EQ(backslashToSlash("plain/path"), "plain/path");
  EXPECT_EQ(backslashToSlash(""), "");
}

}  // namespace
}  // namespace quorvane
