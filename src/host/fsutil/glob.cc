// matchPattern (rules in glob.h): the pattern is cut into chunks
// of a leading star run and the literal text up to the next star; each chunk
// is tried at the current position and, after a star, at every later one.
// A chunk is always read to its end, even after a mismatch, so that a
// malformed pattern is found wherever the match stops.
#include "host/fsutil/glob.h"

#include <algorithm>

#include "quorvane/base/text.h"
#include "quorvane/base/utf8.h"

namespace quor::host {

namespace {

struct Chunk {
  bool star;
  std::string_view chunk, rest;
};

Chunk scanChunk(std::string_view pattern) {
  bool star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool inRange = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      inRange = true;
    } else if (c == ']') {
      inRange = false;
    } else if (c == '*' && !inRange) {
      break;
    }
  }
  return {star, pattern.substr(0, i), pattern.substr(i)};
}

// One character of a class: the character, or a malformed pattern.
bool getEsc(std::string_view& chunk, char32_t& r) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  quorvane::utf8::Decoded d = quorvane::utf8::decode(chunk, 0);
  if (!d.valid) return false;
  r = d.cp;
  chunk.remove_prefix(static_cast<size_t>(d.width));
  return !chunk.empty();
}

struct ChunkMatch {
  std::string_view rest;
  bool ok;
  bool bad;  // malformed pattern
};

ChunkMatch matchChunk(std::string_view chunk, std::string_view s) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          quorvane::utf8::Decoded d = quorvane::utf8::decode(s, 0);
          r = d.cp;
          s.remove_prefix(static_cast<size_t>(d.width));
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        for (;;) {
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo, hi;
          if (!getEsc(chunk, lo)) return {{}, false, true};
          hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (!getEsc(chunk, hi)) return {{}, false, true};
          }
          if (lo <= r && r <= hi) match = true;
          ++nrange;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          s.remove_prefix(static_cast<size_t>(quorvane::utf8::decode(s, 0).width));
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return {{}, false, true};
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
    }
  }
  if (failed) return {{}, false, false};
  return {s, true, false};
}

}  // namespace

PatternMatch matchPattern(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    Chunk c = scanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) return {name.find('/') == std::string_view::npos, true};
    ChunkMatch m = matchChunk(c.chunk, name);
    // The last chunk must use up the name, or a later position may still do.
    if (m.ok && (m.rest.empty() || !pattern.empty())) {
      name = m.rest;
      continue;
    }
    if (m.bad) return {false, false};
    bool advanced = false;
    if (c.star) {
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        ChunkMatch t = matchChunk(c.chunk, name.substr(i + 1));
        if (t.ok) {
          if (pattern.empty() && !t.rest.empty()) continue;
          name = t.rest;
          advanced = true;
          break;
        }
        if (t.bad) return {false, false};
      }
    }
    if (advanced) continue;
    // No match: the rest of the pattern must still be well formed.
    while (!pattern.empty()) {
      Chunk r = scanChunk(pattern);
      pattern = r.rest;
      if (matchChunk(r.chunk, "").bad) return {false, false};
    }
    return {false, true};
  }
  return {name.empty(), true};
}

bool matchSegments(const std::vector<std::string_view>& glob, const std::vector<std::string_view>& path) {
  // A table over (glob position, path position) rather than trying every
  // split at each "**": a glob with many "**" segments costs glob length
  // times path length, not an exponent. reach[p]: the glob segments taken
  // so far can use up exactly the first p path segments.
  const size_t n = path.size();
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (std::string_view seg : glob) {
    std::fill(next.begin(), next.end(), 0);
    if (seg == "**") {
      char any = 0;
      for (size_t p = 0; p <= n; ++p) {
        any = any || reach[p];
        next[p] = any;
      }
    } else {
      for (size_t p = 0; p < n; ++p) {
        if (!reach[p]) continue;
        PatternMatch m = matchPattern(seg, path[p]);
        if (m.ok && m.matched) next[p + 1] = 1;
      }
    }
    reach.swap(next);
  }
  return reach[n] != 0;
}

bool globMatch(std::string_view glob, std::string_view path) {
  return matchSegments(quorvane::split(glob, '/'), quorvane::split(path, '/'));
}

}  // namespace quor::host
