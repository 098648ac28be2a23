// How the decoders of the tool's own records (the project file, a
// proposal's record, the agent server's message envelope) match a key
// written in a document to a member name: exactly, or else without regard
// to letter case. Letter case here is the ASCII letters, and the two
// characters outside ASCII whose case fold is an ASCII letter: the Kelvin
// sign (U+212A), which folds to k, and the long s (U+017F), which folds to
// s. No other character folds: a dotless i (U+0131) or a capital I with a
// dot (U+0130) is not an i, and "ß" is not "ss".
//
// Each decoder looks for an exact match among its members first and takes
// a folded one only when there is none.
#pragma once

#include <string_view>

namespace quor::host {

// Whether key names the member under the rule above; member is a member
// name of a record (ASCII). A byte of key that is not valid UTF-8 matches
// only itself.
bool keyMatches(std::string_view key, std::string_view member);

}  // namespace quor::host
