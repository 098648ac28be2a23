// The managed block of the instruction files that `agent install` shares with
// the user's own text (AGENTS.md, CLAUDE.md, the copilot and gemini files):
// the block between the marker lines of agent_tools.h is rewritten in place on
// every run, and everything outside it is kept byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "quorvane/base/status.h"

namespace quor::cli {

// The block for a body: the begin marker, "\n", the body without its
// trailing line feeds, "\n", the end marker and "\n".
std::string managedBlock(std::string_view body);

// The new content of a managed file from its current bytes (empty when it
// does not exist or cannot be read):
//   - blank (empty or white space only): "# " + title + "\n\n" + the block;
//   - with markers: exactly one begin and one end marker, begin first, else
//     the error "the quor:begin / quor:end markers are unbalanced; fix them
//     by hand, then run again"; the block replaces them and what lies between
//     them, and one line feed right after the end marker is dropped;
//   - without markers: the text (given a final line feed if it lacks one), a
//     blank line and the block.
// A file that holds a CR LF anywhere is read with LF line ends and written
// back with CR LF on every line, the new block included.
quorvane::StatusOr<std::string> upsertBlock(std::string_view existing, std::string_view title, std::string_view body);

}  // namespace quor::cli
