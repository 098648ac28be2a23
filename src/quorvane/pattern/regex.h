// The options every regular expression of the program is compiled with,
// portable pattern or not: RE2 syntax, UTF-8 (or Latin-1, where every byte
// must count as one character), and no logging, since RE2 would otherwise
// print each compile error on standard error, which belongs to the
// program's own messages (and to nothing at all in the agent server).
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string_view>

namespace quorvane {

enum class RegexEncoding { UTF8, Latin1 };

re2::RE2::Options regexOptions(RegexEncoding encoding = RegexEncoding::UTF8);

// A new compiled expression with regexOptions; check ok() for a pattern
// that may be malformed.
std::unique_ptr<re2::RE2> compileRegex(std::string_view pattern, RegexEncoding encoding = RegexEncoding::UTF8);

}  // namespace quorvane
