// A line diff for reviewing a proposed file against the file it replaces.
#pragma once

#include <string>
#include <string_view>

namespace quor::cli {

// The lines of both texts (split at every line feed: a final line feed
// gives a last, empty line) as "  " + common line, "- " + removed line and
// "+ " + added line, each with a line feed, along a longest common
// subsequence; at a tie the removal comes first. When the product of the
// line counts exceeds 4,000,000 the result is "(too large to diff; showing
// nothing)\n".
std::string lineDiff(std::string_view oldText, std::string_view newText);

}  // namespace quor::cli
