// Small text helpers shared by several commands: the slug of a name, the
// comma-separated selection lists of init, mcp install and agent install,
// and the form in which untrusted text is shown on a terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor::cli {

// A name as lower-case kebab words: the text lower-cased (Unicode simple
// case mapping), every run of characters other than a-z and 0-9 replaced by
// one "-", "-" trimmed at both ends; "project" when nothing is left, and
// "p-" in front of a result that begins with a digit. "My Shop" -> "my-shop",
// "2024 plans" -> "p-2024-plans".
std::string slug(std::string_view name);

// A comma-separated selection: each item lower-cased, then trimmed of
// Unicode white space; an item "all" ends the walk and gives a copy of
// known; otherwise empty items and items seen before are dropped and the
// rest come back in their order. The names are not checked here.
std::vector<std::string> splitList(std::string_view text, const std::vector<std::string>& known);

// Text from outside (the network, a file name, a user's argument) made safe
// to show: C0 controls, DEL and C1 controls as \xNN, each byte of invalid
// UTF-8 as \xNN; everything else, backslashes included, as it is. Plain
// text comes back unchanged.
std::string shownText(std::string_view text);

// Multi-line text from outside (a rationale, a file, a report) with each
// line made safe by shownText; line feeds and tabs are kept.
std::string shownLines(std::string_view text);

// The words as one command line for a POSIX shell: a word that is empty or
// holds a blank, tab, line feed or one of "'$`\|&;<>()*?[]{}~#! is put in single quotes
// (a single quote inside written as '\''); words joined by blanks.
std::string shellJoin(const std::vector<std::string>& words);

}  // namespace quor::cli
