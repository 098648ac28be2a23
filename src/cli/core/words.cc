#include "cli/core/words.h"

#include <algorithm>

#include "quorvane/base/text.h"

namespace quor::cli {

std::string slug(std::string_view name) {
  std::string lowered = quorvane::toLower(name);
  std::string out;
  bool pending = false;  // a run of other characters since the last kept one
  for (char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (pending && !out.empty()) out.push_back('-');
      pending = false;
      out.push_back(c);
    } else {
      pending = true;
    }
  }
  if (out.empty()) return "project";
  if (out[0] >= '0' && out[0] <= '9') out.insert(0, "p-");
  return out;
}

std::vector<std::string> splitList(std::string_view text, const std::vector<std::string>& known) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t comma = text.find(',', from);
    std::string_view raw = text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    std::string item(quorvane::trimSpace(quorvane::toLower(raw)));
    if (item == "all") return known;
    if (!item.empty() && std::find(out.begin(), out.end(), item) == out.end()) out.push_back(std::move(item));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return out;
}

std::string shownText(std::string_view text) { return quorvane::escapeControls(text); }

std::string shownLines(std::string_view text) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\t') {
      out += shownText(text.substr(start, i - start));
      if (i < text.size()) out.push_back(text[i]);
      start = i + 1;
    }
  }
  return out;
}

std::string shellJoin(const std::vector<std::string>& words) {
  // A line feed ends a command in a shell: a word holding one is quoted too,
  // so that the line pasted into a shell is still the one command. "#"
  // begins a comment and "!" a history expansion in an interactive shell.
  constexpr std::string_view kSpecial = " \t\n\"'$`\\|&;<>()*?[]{}~#!";
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    const std::string& w = words[i];
    if (!w.empty() && w.find_first_of(kSpecial) == std::string::npos) {
      out += w;
      continue;
    }
    out.push_back('\'');
    for (char c : w) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out.push_back(c);
      }
    }
    out.push_back('\'');
  }
  return out;
}

}  // namespace quor::cli
