// The completion scripts against the command table: the command list is the
// table's words in its order, every word list belongs to a command of the
// table, and a command that has a word list is offered every option its
// synopsis names. The word lists are written by hand, so a renamed command
// or an option added to a synopsis shows here.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/app/commands.h"
#include "cli/completion/completion.h"

namespace quor::cli {
namespace {

std::set<std::string> wordsOf(std::string_view text) {
  std::set<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) words.insert(w);
  return words;
}

// The options a synopsis names: each "-x" or "--name" at the start of one of
// its words or after "[" or "|".
std::set<std::string> synopsisOptions(std::string_view synopsis) {
  std::set<std::string> options;
  for (size_t i = 0; i < synopsis.size(); ++i) {
    if (synopsis[i] != '-' || (i > 0 && synopsis[i - 1] != ' ' && synopsis[i - 1] != '[' && synopsis[i - 1] != '|'))
      continue;
    size_t end = i;
    while (end < synopsis.size() && synopsis[end] == '-') ++end;
    if (end == synopsis.size() || synopsis[end] < 'a' || synopsis[end] > 'z') continue;
    while (end < synopsis.size() && ((synopsis[end] >= 'a' && synopsis[end] <= 'z') || synopsis[end] == '-')) ++end;
    options.emplace(synopsis.substr(i, end - i));
    i = end;
  }
  return options;
}

TEST(CompletionWords, FollowTheCommandTable) {
  // The zsh script holds the lists most plainly: "    compadd -- <commands>"
  // and one "    <command>) compadd -- <words>; _files ;;" for each list.
  std::string commandList;
  std::map<std::string, std::string> lists;
  std::istringstream script(completionScript("zsh", "quor"));
  for (std::string line; std::getline(script, line);) {
    const std::string list = "    compadd -- ";
    if (line.rfind(list, 0) == 0) commandList = line.substr(list.size());
    const size_t at = line.find(") compadd -- ");
    if (at != std::string::npos && line.ends_with("; _files ;;")) {
      const size_t from = at + 13;
      lists.emplace(line.substr(4, at - 4), line.substr(from, line.size() - 11 - from));
    }
  }

  std::string names;
  for (const Command& c : commands()) names += (names.empty() ? "" : " ") + std::string(c.name);
  EXPECT_EQ(commandList, names);
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists["help"], names);
  size_t options = 0;
  for (const auto& [word, words] : lists) {
    const Command* c = findCommand(word);
    if (c == nullptr) {
      ADD_FAILURE() << word << ": a word list in src/cli/completion/completion.cc, but no command";
      continue;
    }
    const std::set<std::string> offered = wordsOf(words);
    for (const std::string& option : synopsisOptions(c->synopsis)) {
      EXPECT_TRUE(offered.count(option)) << word << " " << option << ": add it to its word list in wordLists";
      ++options;
    }
  }
  EXPECT_GT(options, 0u);  // the synopses were read
}

}  // namespace
}  // namespace quor::cli
