// Text helpers shared by every message of the system: a text in double
// quotes with its escapes (%q), the plain form of a list of texts (%v),
// Unicode classes, padding and trimming that count code points.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// %q: double quotes; \a \b \f \n \r \t \v \\ \" escapes; \xNN for each invalid
// UTF-8 byte and for other control bytes; \uNNNN / \UNNNNNNNN for other
// non-printable code points. Printable: Unicode L, M, N, P, S and U+0020.
std::string quote(std::string_view s);
void appendQuoted(std::string& out, std::string_view s);

// %v of a list of texts: "[a b c]".
std::string listText(const std::vector<std::string>& items);

bool isPrint(char32_t cp);
bool isDigit(char32_t cp);  // Unicode decimal digit (Nd)
// Unicode white space: tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
bool isSpace(char32_t cp);

// White space (isSpace) removed from both ends; an invalid UTF-8 byte is
// not white space, so trimming stops there.
std::string_view trimSpace(std::string_view s);

// The texts joined with sep between them (nothing before the first or
// after the last).
std::string join(const std::vector<std::string>& items, std::string_view sep);
std::string join(std::span<const std::string_view> items, std::string_view sep);

// The pieces of a text between the separators, as many as there are
// separators plus one: split("", '\n') gives one empty line, split("a\n",
// '\n') gives "a" and "". Views into text.
std::vector<std::string_view> split(std::string_view text, char sep);
// The keys of a map (the first of each pair) joined the same way.
template <class Map>
std::string joinKeys(const Map& map, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& entry : map) {
    if (!first) out += sep;
    first = false;
    out += entry.first;
  }
  return out;
}

// The hash of a text for unordered containers keyed by std::string that are
// looked up by string_view without making a string (with std::equal_to<>).
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The lowest `digits` hexadecimal digits of v, lower case, most significant
// first, appended to out.
void appendHex(std::string& out, uint64_t v, int digits);

// Every CR LF pair as a lone LF; other carriage returns stay.
std::string crlfToLF(std::string_view text);
// Every LF as CR LF: the line ends of a CR LF text put back after an edit of
// its crlfToLF form. A carriage return already before an LF stays a byte of
// its own, so that lfToCRLF(crlfToLF(t)) is t for every t whose LFs all end
// in CR LF.
std::string lfToCRLF(std::string_view text);

// Every occurrence of from replaced by to, found from left to right without
// overlapping; the text put in is not searched again. An empty from
// replaces nothing.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// One segment of a JSON Pointer decoded: "~1" as "/", then "~0" as "~", so
// that "~01" reads as "~1".
std::string unescapePointerSegment(std::string_view segment);

// Every backslash as a slash: the "/" form of a path written with either
// separator (the rule every platform keeps for a name a user gives).
std::string backslashToSlash(std::string_view path);

// One byte in the other ASCII letter case: A to Z as a to z (asciiLower),
// a to z as A to Z (asciiUpper); every other byte as it is.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// A to Z lower-cased, every other byte as it is.
std::string asciiLower(std::string_view s);
// Whether s ends with suffix when A to Z in s are taken as a to z (the
// suffix is written in lower case): a file name's ending in any letter case.
bool endsWithFold(std::string_view s, std::string_view suffix);

// Unicode simple lower-case mapping, character by character (each code
// point to one code point, without the special cases that depend on a
// language or on the letters around it); an invalid byte becomes U+FFFD,
// as the rest of the system reads it.
std::string toLower(std::string_view s);

// %-Ns: the text padded with blanks to n code points.
std::string padRight(std::string_view s, size_t n);

// Text from outside made safe to put on a terminal or into a one-line
// report cell: C0 controls (line feeds and tabs included), DEL and C1
// controls as \xNN of the code point, each byte of invalid UTF-8 as \xNN;
// everything else, backslashes included, as it is. Plain text comes back
// unchanged.
std::string escapeControls(std::string_view s);

}  // namespace quorvane
