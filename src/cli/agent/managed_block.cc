/*
 * Builds and updates the marked block inside a text that otherwise belongs to the user.
 * upsertBlock works on a copy with LF line ends, counts the markers to choose between a new file,
 * a replacement and an append, and restores CR LF last.
 */
#include "cli/agent/managed_block.h"

#include "cli/agent/agent_tools.h"
#include "quorvane/base/text.h"

namespace quor::cli {

namespace {

size_t countOf(std::string_view text, std::string_view what) {
  size_t n = 0;
  // The search resumes behind each hit, so the text sought must not be empty, or the loop would
  // never advance.
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

std::string managedBlock(std::string_view body) {
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  std::string block(kBlockBegin);
  block += '\n';
  block += body;
  block += '\n';
  block += kBlockEnd;
  block += '\n';
  return block;
}

quorvane::StatusOr<std::string> upsertBlock(std::string_view existing, std::string_view title, std::string_view body) {
  const bool crlf = existing.find("\r\n") != std::string_view::npos;
  const std::string text = quorvane::crlfToLF(existing);
  const size_t begins = countOf(text, kBlockBegin);
  const size_t ends = countOf(text, kBlockEnd);
  const std::string block = managedBlock(body);

  std::string result;
  if (begins == 0 && ends == 0 && quorvane::trimSpace(text).empty()) {
    result = "# " + std::string(title) + "\n\n" + block;
  } else if (begins > 0 || ends > 0) {
    const size_t begin = text.find(kBlockBegin);
    const size_t end = text.find(kBlockEnd);
    if (begins != 1 || ends != 1 || end < begin) {
      return quorvane::Status::Plain(
          "the quor:begin / quor:end markers are unbalanced; fix them by hand, then run again");
    }
    size_t after = end + kBlockEnd.size();
    // Without this skip, each run would add one more blank line below the block.
    if (after < text.size() && text[after] == '\n') ++after;  // the block brings its own
    result = text.substr(0, begin) + block + text.substr(after);
  } else {
    result = text;
    // back() needs a non-empty text, which the blank case above guarantees.
    if (result.back() != '\n') result += '\n';
    result += '\n';
    result += block;
  }
  if (crlf) result = quorvane::lfToCRLF(result);
  return result;
}

}  // namespace quor::cli
