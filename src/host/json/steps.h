// Steps over a JSON text that the program's JSON reader has accepted: where
// a string or a value ends, found without testing the grammar again, so that
// a caller that holds a document's bytes beside its tree (or instead of it)
// can find the bytes of a member or an element. Each step takes p at the
// first byte of what it steps over and the end of the text, and gives the
// first byte after it; p must not be at the end.
#pragma once

namespace quor::host {

// p at an opening quote: past the closing one (the first quote that no
// backslash escapes).
const char* jsonStringEnd(const char* p, const char* end);

// p at the first byte of a value: past its last. A list or an object ends
// at the bracket that closes the one it opened, a scalar at the first byte
// that cannot belong to it.
const char* jsonValueEnd(const char* p, const char* end);

}  // namespace quor::host
