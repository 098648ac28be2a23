// UTF-8 decoding with the rules every text operation of the system follows:
// an invalid sequence counts one U+FFFD per byte; surrogates, overlong forms
// and code points above U+10FFFF are invalid. "Code point" counts and cuts
// everywhere use this decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t cp;  // the code point, or U+FFFD for an invalid byte
  int width;    // bytes consumed (1 for an invalid byte)
  bool valid;   // false when the byte did not start a valid sequence
};

// Decodes the character at s[i] (i < s.size()).
Decoded decode(std::string_view s, size_t i);

// Appends the UTF-8 encoding of a code point (U+FFFD for an invalid one).
void append(std::string& out, char32_t cp);

bool valid(std::string_view s);
// Every invalid byte replaced by U+FFFD.
std::string sanitize(std::string_view s);
std::vector<char32_t> codePoints(std::string_view s);
size_t count(std::string_view s);
// The longest prefix of at most n bytes that does not end inside a valid
// multi-byte character (ASCII texts are cut at exactly n).
std::string_view cutBytes(std::string_view s, size_t n);
// The first n code points.
std::string_view firstCodePoints(std::string_view s, size_t n);

}  // namespace quorvane::utf8
