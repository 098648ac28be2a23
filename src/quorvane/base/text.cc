/*
 * Formats and converts text: quoting and escaping, trimming, joining and splitting, line ends,
 * replacement and letter case. The functions keep no state between calls. Those that must know
 * whole characters step through the text by the width utf8::decode gives, while the others work on
 * single bytes, which leaves multi-byte characters intact because they look only for ASCII.
 */
#include "quorvane/base/text.h"

#include <utf8proc.h>

#include <algorithm>

#include "quorvane/base/utf8.h"

namespace quorvane {

// Writes the highest of the wanted digits first and drops what lies above them: 0x1F with 2 digits
// gives "1f", with 4 "001f", and 0x123 with 2 gives "23". digits must not exceed 16, or the shift
// would reach the width of v.
void appendHex(std::string& out, uint64_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

// Among white space only the ASCII space counts as printable. Others, such as U+00A0, fall to the
// default with controls, format characters and unassigned code points, so appendQuoted shows them
// as escapes.
bool isPrint(char32_t cp) {
  if (cp == U' ') return true;
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp < 0x7F) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO: return true;
    default: return false;
  }
}

// Beyond ASCII, decimal digits of other scripts count too, so a true result does not mean that cp
// - '0' is its value.
bool isDigit(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ND;
}

bool isSpace(char32_t cp) {
  switch (cp) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::decode(s, i);
    // A byte that is not valid UTF-8 is shown by its own value, and decoding resumes at the very
    // next byte, so valid text after it is kept.
    if (!d.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    char32_t r = d.cp;
    if (r == U'"' || r == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (isPrint(r)) {
      out.append(s.substr(i, d.width));
    } else {
      switch (r) {
        case U'\a': out += "\\a"; break;
        case U'\b': out += "\\b"; break;
        case U'\f': out += "\\f"; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        case U'\v': out += "\\v"; break;
        default:
          if (r < U' ' || r == 0x7F) {
            out += "\\x";
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
          } else {
            out += "\\U";
            appendHex(out, r, 8);
          }
      }
    }
    i += d.width;
  }
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return out;
}

// Unlike appendQuoted, this leaves quotes and backslashes alone and writes U+0085 and a stray byte
// 0x85 both as \x85, so the result is for display and cannot be turned back into the input.
std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::decode(s, i);
    if (!d.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else if (d.cp < 0x20 || d.cp == 0x7F || (d.cp >= 0x80 && d.cp <= 0x9F)) {
      out += "\\x";
      appendHex(out, static_cast<unsigned>(d.cp), 2);
    } else {
      out.append(s.substr(i, static_cast<size_t>(d.width)));
    }
    i += static_cast<size_t>(d.width);
  }
  return out;
}

std::string listText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(' ');
    out += items[i];
  }
  out.push_back(']');
  return out;
}

// The result is a view into s and is valid only as long as the text behind s.
std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    utf8::Decoded d = utf8::decode(s, start);
    if (!d.valid || !isSpace(d.cp)) break;
    start += d.width;
  }
  size_t end = s.size();
  // Continuation bytes have the form 10xxxxxx, so k moves back over them, at most to end - 4, the
  // longest UTF-8 character. For a final U+3000 (E3 80 80) it goes from end - 1 to end - 3, and
  // the decoded width of 3 must then lead exactly to end.
  while (end > start) {
    // Step back to the start of the last character.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    utf8::Decoded d = utf8::decode(s, k);
    if (!d.valid || k + d.width != end) {
      // Not a well-formed character ending here: stop (it is not white space).
      break;
    }
    if (!isSpace(d.cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

// The padding is worked out from utf8::count, not from bytes, and text that already has n or more
// is returned uncut.
std::string padRight(std::string_view s, size_t n) {
  std::string out(s);
  size_t have = utf8::count(s);
  if (have < n) out.append(n - have, ' ');
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string join(std::span<const std::string_view> items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// There is one piece more than there are separators, empty ones included: "a,,b" gives "a", "" and
// "b", and an empty text gives one empty piece. The pieces are views into text, which must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(sep, from);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(from));
      return pieces;
    }
    pieces.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

// Only a "\r" directly before "\n" is dropped; a lone one stays, so "\r\r\n" becomes "\r\n".
std::string crlfToLF(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Expects text with plain "\n" line ends: an existing "\r\n" would become "\r\r\n".
std::string lfToCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty from would be found at every position without moving at forward, and the loop would
  // not end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  // Matches are taken from left to right without overlap, and inserted text is not searched again:
  // "aa" to "b" turns "aaa" into "ba".
  for (size_t next; (next = text.find(from, at)) != std::string_view::npos; at = next + from.size()) {
    out.append(text, at, next - at);
    out += to;
  }
  out.append(text, at);
  return out;
}

std::string unescapePointerSegment(std::string_view segment) {
  // "~1" has to be replaced before "~0": "~01" stands for "~1", but the other order would first
  // make "~1" and then "/" of it.
  return replaceAll(replaceAll(segment, "~1", "/"), "~0", "~");
}

std::string backslashToSlash(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// Only s is folded, so suffix must be given in lower case: "A.TXT" ends with ".txt" here but not
// with ".TXT".
bool endsWithFold(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (asciiLower(s[i]) != suffix[i]) return false;
  }
  return true;
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::decode(s, i);
    // Maps one code point to one code point, but the byte length can change: the Kelvin sign
    // U+212A takes three bytes and its lower case "k" one.
    utf8::append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.cp))));
    i += static_cast<size_t>(d.width);
  }
  return out;
}

}  // namespace quorvane
