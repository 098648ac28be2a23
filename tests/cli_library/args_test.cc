// The option parser and the extraction of repeatable options: words in, a
// compact dump of options and positional words (or the error) out.
#include <gtest/gtest.h>

#include "cli/app/args.h"

namespace quor::cli {
namespace {

std::string dump(const ParsedArgs& a) {
  if (!a.error.ok()) {
    EXPECT_TRUE(a.options.empty());
    EXPECT_TRUE(a.positional.empty());
    return "error: " + a.error.text();
  }
  std::string out = "{";
  for (const auto& [k, v] : a.options) out += (out.size() > 1 ? " " : "") + k + "=" + v;
  out += "} [";
  for (size_t i = 0; i < a.positional.size(); ++i) out += (i ? " " : "") + ("'" + a.positional[i] + "'");
  return out + "]";
}

TEST(CliParseArgsTest, Conventions) {
  const ValueOptions values = {{"-o", "output"}, {"--output", "output"}, {"--channel", "channel"}};
  const std::vector<std::string> booleans = {"--json", "--all"};
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{}, "{} []"},
      {{"a", "--json", "b"}, "{--json=true} ['a' 'b']"},
      {{"-o", "x", "--channel=client"}, "{channel=client output=x} []"},
      // The next word is the value whatever it looks like.
      {{"-o", "--json"}, "{output=--json} []"},
      {{"-o", "--"}, "{output=--} []"},
      {{"--output=", "a"}, "{output=} ['a']"},
      {{"--output=a=b"}, "{output=a=b} []"},
      // Last occurrence wins, across forms sharing a key.
      {{"-o", "first", "--output=second"}, "{output=second} []"},
      {{"--json", "--json"}, "{--json=true} []"},
      {{"-o"}, "error: -o needs a value"},
      {{"a", "--channel"}, "error: --channel needs a value"},
      // A boolean with "=" is no option of the command.
      {{"--json=true"}, "error: unknown option --json=true"},
      {{"--all=", "x"}, "error: unknown option --all="},
      {{"-5"}, "error: unknown option -5"},
      {{"-x=1", "--json"}, "error: unknown option -x=1"},
      // The value form is recognised by its exact text only.
      {{"-output", "x"}, "error: unknown option -output"},
      {{"-", "", "b"}, "{} ['-' '' 'b']"},
      {{"a", "--", "--json", "-o"}, "{} ['a' '--json' '-o']"},
      {{"--json", "--", "--"}, "{--json=true} ['--']"},
      // The first error ends parsing.
      {{"--bad", "-o"}, "error: unknown option --bad"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(parseArgs(c.words, values, booleans)), c.want);
}

TEST(CliParseArgsTest, PresenceAndText) {
  ParsedArgs a = parseArgs({"--bundle="}, {{"--bundle", "bundle"}}, {});
  EXPECT_TRUE(a.has("bundle"));
  EXPECT_EQ(a.get("bundle"), "");
  EXPECT_FALSE(a.has("manifest"));
  EXPECT_EQ(a.get("manifest"), "");
}

TEST(CliRepeatedTest, TakesEveryOccurrenceOut) {
  auto [values, rest] =
      repeated({"--include", "a/**", "x", "--include=b", "--", "--exclude", "c", "--include"}, {"--include"});
  EXPECT_EQ(values, (std::vector<std::string>{"a/**", "b", ""}));
  EXPECT_EQ(rest, (std::vector<std::string>{"x", "--", "--exclude", "c"}));
  auto [ex, rest2] = repeated(rest, {"--exclude"});
  EXPECT_EQ(ex, (std::vector<std::string>{"c"}));
  EXPECT_EQ(rest2, (std::vector<std::string>{"x", "--"}));
}

}  // namespace
}  // namespace quor::cli
