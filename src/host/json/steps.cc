// The steps look at sixteen bytes at a time where that many are readable,
// with the reader's own scanning primitives, and byte by byte in the last
// few; a text the reader accepted always holds the byte each loop looks
// for, so no loop tests the end.
#include "host/json/steps.h"

#include <cstddef>

#include "quorvane/json/scan.h"

namespace quor::host {

namespace {

constexpr ptrdiff_t kWidth = static_cast<ptrdiff_t>(quorvane::scan::kWidth);

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes among sixteen from p that open or close a string, a list or
// an object.
inline unsigned structural(const char* p) {
  using quorvane::scan::equal;
  return equal(p, '"') | equal(p, '{') | equal(p, '}') | equal(p, '[') | equal(p, ']');
}

}  // namespace

const char* jsonStringEnd(const char* p, const char* end) {
  ++p;
  for (;;) {
    if (end - p >= kWidth) {
      const unsigned stops = quorvane::scan::equal(p, '"') | quorvane::scan::equal(p, '\\');
      if (stops == 0) {
        p += kWidth;
        continue;
      }
      p += quorvane::scan::first(stops);
    } else {
      while (*p != '"' && *p != '\\') ++p;
    }
    if (*p == '"') return p + 1;
    p += 2;  // a backslash and the byte it escapes
  }
}

const char* jsonValueEnd(const char* p, const char* end) {
  if (*p == '"') return jsonStringEnd(p, end);
  if (*p != '{' && *p != '[') {
    while (p != end && !isSpace(*p) && *p != ',' && *p != '}' && *p != ']') ++p;
    return p;
  }
  size_t depth = 0;
  for (;;) {
    // The next byte that opens or closes something.
    if (end - p >= kWidth) {
      const unsigned found = structural(p);
      if (found == 0) {
        p += kWidth;
        continue;
      }
      p += quorvane::scan::first(found);
    } else {
      while (*p != '"' && *p != '{' && *p != '}' && *p != '[' && *p != ']') ++p;
    }
    const char c = *p;
    if (c == '"') {
      p = jsonStringEnd(p, end);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (--depth == 0) {
      return p + 1;
    }
    ++p;
  }
}

}  // namespace quor::host
