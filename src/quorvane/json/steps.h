// Steps over a JSON text that the reader has accepted (ParseJSON, or
// ValidateJSON): where white space, a string or a value ends, found without
// testing the grammar again, so that a caller that holds a document's bytes
// beside its tree (or instead of it) can find the bytes of a member or an
// element. Each step takes p at the first byte of what it steps over and the
// end of the text, and gives the first byte after it; p must not be at the
// end, except for jsonSpaceEnd.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Past the white space from p (p itself when there is none), with the
// reader's own scanner.
const char* jsonSpaceEnd(const char* p, const char* end);

// p at an opening quote: past the closing one (the first quote that no
// backslash escapes).
const char* jsonStringEnd(const char* p, const char* end);

// p at the first byte of a value: past its last. A list or an object ends
// at the bracket that closes the one it opened, a scalar at the first byte
// that cannot belong to it.
const char* jsonValueEnd(const char* p, const char* end);

// The text of a string of an accepted text given as its bytes, quotes
// included: the bytes between the quotes when they hold no escape and no
// byte that is not ASCII, else what the reader decodes them to.
std::string jsonStringText(std::string_view quoted);

}  // namespace quorvane
