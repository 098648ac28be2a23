// The token scanners of the JSON reader, shared by its two modes
// (parse.cc) and by the steps over an accepted text (steps.h): white space
// between tokens, and the end of a plain string. Internal to the json
// package; every look at sixteen bytes goes through the primitives of
// scan.h.
#pragma once

#include <cstddef>

#include "quorvane/json/scan.h"

namespace quorvane::lex {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Sixteen bytes of blanks.
inline constexpr unsigned kAllBlank = (1u << scan::kWidth) - 1;

// The first byte at or after p, which has sixteen readable bytes, that is
// not a blank, when one is among them; else null.
inline const char* pastBlanks(const char* p) {
  const unsigned blanks = scan::equal(p, ' ');
  return blanks == kAllBlank ? nullptr : p + scan::first(~blanks);
}

// The bytes among sixteen from p that are white space.
inline unsigned spaces(const char* p) {
  return scan::equal(p, ' ') | scan::equal(p, '\n') | scan::equal(p, '\t') | scan::equal(p, '\r');
}

// White space from p on, sixteen bytes at a time (an indentation after a
// line feed is one window). Each file that includes it has its own copy
// (static): the compiler then knows which registers a call clobbers, and
// the reader's loops keep theirs across it.
[[gnu::noinline]] static inline const char* skipSpaces(const char* p, const char* end) {
  while (end - p >= static_cast<ptrdiff_t>(scan::kWidth)) {
    const unsigned other = ~spaces(p) & kAllBlank;
    if (other != 0) return p + scan::first(other);
    p += scan::kWidth;
  }
  while (p != end && isSpace(*p)) ++p;
  return p;
}

// Compact text has no white space between tokens: one test then. One blank
// before a token (after a colon or a comma), or a few (an indentation), is
// stepped over without a call.
[[gnu::always_inline]] inline const char* skipWS(const char* p, const char* end) {
  if (p != end && static_cast<unsigned char>(*p) > ' ') return p;
  if (p != end && *p == ' ') {
    ++p;
    if (p != end && static_cast<unsigned char>(*p) > ' ') return p;
  }
  if (end - p >= static_cast<ptrdiff_t>(scan::kWidth)) {
    const char* q = pastBlanks(p);
    if (q && static_cast<unsigned char>(*q) > ' ') return q;
  }
  return skipSpaces(p, end);
}

// p just past an opening quote: the closing quote when the string runs to
// it without an escape, a control byte or a non-ASCII byte, else null.
[[gnu::always_inline]] inline const char* plainEnd(const char* p, const char* end) {
  while (end - p >= static_cast<ptrdiff_t>(scan::kWidth)) {
    if (const unsigned mask = scan::stops(p)) {
      p += scan::first(mask);
      return *p == '"' ? p : nullptr;
    }
    p += scan::kWidth;
  }
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p;
    if (c == '\\' || c < 0x20 || c >= 0x80) return nullptr;
  }
  return nullptr;
}

}  // namespace quorvane::lex
