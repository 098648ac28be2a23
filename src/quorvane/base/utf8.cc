/*
 * Turns UTF-8 bytes into code points and back. The scanning functions walk a text from its start
 * and step by the width decode reports, which is at least 1 and never passes the end, so each loop
 * finishes and stays in bounds. The views returned by the cutting functions point into the
 * caller's text.
 */
#include "quorvane/base/utf8.h"

namespace quorvane::utf8 {

Decoded decode(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size() - i;
  unsigned char c0 = p[i];
  if (c0 < 0x80) return {c0, 1, true};
  const Decoded bad{kReplacement, 1, false};
  // The bounds test comes first, so a sequence cut off by the end of the text is invalid rather
  // than read past it.
  auto cont = [&](size_t k) { return k < n && (p[i + k] & 0xC0) == 0x80; };
  if (c0 < 0xC2) return bad;  // continuation byte or overlong 2-byte lead
  if (c0 < 0xE0) {
    if (!cont(1)) return bad;
    return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (p[i + 1] & 0x3F)), 2, true};
  }
  if (c0 < 0xF0) {
    if (n < 2) return bad;
    unsigned char c1 = p[i + 1];
    unsigned char lo = 0x80, hi = 0xBF;
    // E0 9F BF would give U+07FF, which fits two bytes, so the second byte must start at A0.
    if (c0 == 0xE0) lo = 0xA0;       // overlong
    else if (c0 == 0xED) hi = 0x9F;  // surrogates
    if (c1 < lo || c1 > hi || !cont(2)) return bad;
    // For E2 82 AC the parts are 0x2000, 0x80 and 0x2C, giving U+20AC.
    return {static_cast<char32_t>(((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (p[i + 2] & 0x3F)), 3, true};
  }
  if (c0 < 0xF5) {
    if (n < 2) return bad;
    unsigned char c1 = p[i + 1];
    unsigned char lo = 0x80, hi = 0xBF;
    if (c0 == 0xF0) lo = 0x90;       // overlong
    else if (c0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    if (c1 < lo || c1 > hi || !cont(2) || !cont(3)) return bad;
    return {
        static_cast<char32_t>(((c0 & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F)),
        4, true};
  }
  return bad;
}

void append(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so U+FFFD goes out through the three-byte branch.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decode(s, i);
    // Tests the flag, not the code point, because a text may properly contain an encoded U+FFFD.
    if (!d.valid) return false;
    i += d.width;
  }
  return true;
}

std::string sanitize(std::string_view s) {
  std::string out;
  // Only a starting size: each invalid byte grows to three.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    if (d.valid) out.append(s.substr(i, d.width));
    else append(out, kReplacement);
    i += d.width;
  }
  return out;
}

std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  // No character is shorter than a byte, so this is enough room.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    out.push_back(d.cp);
    i += d.width;
  }
  return out;
}

size_t count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += decode(s, i).width;
  return n;
}

std::string_view cutBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    // With n = 3, "a" followed by a three-byte character stops here at i = 1 and yields "a".
    if (i + d.width > n) break;
    i += d.width;
    end = i;
  }
  return s.substr(0, end);
}

std::string_view firstCodePoints(std::string_view s, size_t n) {
  size_t i = 0;
  // A text with fewer than n code points comes back whole.
  for (size_t k = 0; k < n && i < s.size(); ++k) i += decode(s, i).width;
  return s.substr(0, i);
}

}  // namespace quorvane::utf8
