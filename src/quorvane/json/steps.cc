// The steps look at sixteen bytes at a time where that many are readable,
// with the reader's own scanning primitives, and byte by byte in the last
// few; a text the reader accepted always holds the byte each loop looks
// for, so no loop tests the end. The walks over members and elements know
// the separators of the grammar (a colon after a key, a comma between two
// members or elements, white space around each), which the text is known
// to follow, so they only step past them.
#include "quorvane/json/steps.h"

#include <cstddef>

#include "quorvane/base/utf8.h"
#include "quorvane/json/json.h"
#include "quorvane/json/lex.h"
#include "quorvane/json/scan.h"

namespace quorvane {

namespace {

constexpr ptrdiff_t kWidth = static_cast<ptrdiff_t>(scan::kWidth);

// The bytes among sixteen from p that open or close a string, a list or
// an object.
inline unsigned structural(const char* p) {
  using scan::equal;
  return equal(p, '"') | equal(p, '{') | equal(p, '}') | equal(p, '[') | equal(p, ']');
}

// p at the opening bracket of a list or an object, or just past one of its
// members or elements: the first byte of the next one, or null when the
// closing bracket comes first.
inline const char* nextItem(const char* p, const char* end, char closer) {
  p = lex::skipWS(p, end);
  if (*p == closer) return nullptr;
  p = lex::skipWS(p + 1, end);  // past the bracket or the comma
  return *p == closer ? nullptr : p;
}

// The bytes [from, to).
inline std::string_view bytes(const char* from, const char* to) {
  return std::string_view(from, static_cast<size_t>(to - from));
}

}  // namespace

const char* jsonSpaceEnd(const char* p, const char* end) { return lex::skipWS(p, end); }

const char* jsonStringEnd(const char* p, const char* end) {
  ++p;
  for (;;) {
    if (end - p >= kWidth) {
      const unsigned stops = scan::equal(p, '"') | scan::equal(p, '\\');
      if (stops == 0) {
        p += kWidth;
        continue;
      }
      p += scan::first(stops);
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
    while (p != end && !lex::isSpace(*p) && *p != ',' && *p != '}' && *p != ']') ++p;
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
      p += scan::first(found);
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

const char* jsonValueEnd(const char* p, const char* end, const char* base, const Spans& spans) {
  if ((*p == '{' || *p == '[') && !spans.empty()) {
    auto it = spans.find(static_cast<size_t>(p - base));
    if (it != spans.end()) return base + it->second;
  }
  return jsonValueEnd(p, end);
}

std::string jsonStringText(std::string_view quoted) {
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  bool plain = true;
  for (char c : inner) plain &= c != '\\' && static_cast<unsigned char>(c) < 0x80;
  if (plain) return std::string(inner);
  StatusOr<Value> v = ParseJSON(quoted);
  return v.ok() ? std::string(v->asString()) : std::string();
}

bool JsonMembers::next() {
  const char* p = nextItem(p_, end_, '}');
  if (!p) return false;
  const char* const key = p;
  p = jsonStringEnd(p, end_);
  key_ = bytes(key, p);
  p = lex::skipWS(lex::skipWS(p, end_) + 1, end_);  // past the colon
  const char* const value = p;
  p = spans_ ? jsonValueEnd(p, end_, base_, *spans_) : jsonValueEnd(p, end_);
  value_ = bytes(value, p);
  p_ = p;
  return true;
}

bool JsonElements::next() {
  const char* p = nextItem(p_, end_, ']');
  if (!p) return false;
  const char* const value = p;
  p = jsonValueEnd(p, end_);
  value_ = bytes(value, p);
  p_ = p;
  return true;
}

std::string jsonCompact(std::string_view text) {
  // The bytes are copied in runs: from `from` up to the next white space
  // between tokens or byte that is not valid UTF-8.
  std::string out;
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* from = p;
  while (p != end) {
    if (*p == '"') {
      const char* const close = jsonStringEnd(p, end);
      for (++p; p != close; ++p) {
        if (static_cast<unsigned char>(*p) < 0x80) continue;
        const utf8::Decoded d = utf8::decode(bytes(p, close), 0);
        if (d.valid) {
          p += d.width - 1;
          continue;
        }
        out.append(from, p);
        out += "\\ufffd";
        from = p + 1;
      }
      continue;
    }
    if (lex::isSpace(*p)) {
      out.append(from, p);
      p = lex::skipWS(p, end);
      from = p;
      continue;
    }
    ++p;
  }
  out.append(from, end);
  return out;
}

}  // namespace quorvane
