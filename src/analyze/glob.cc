// The segment matcher follows the shell-pattern rules of Go's path.Match,
// which the project's other glob matcher shares: the pattern is taken in
// chunks (a run of stars and the literal text up to the next star outside a
// class); each chunk is tried where the name stands and, after a star, one
// byte further on each time. A chunk is always read to its end, also after
// a mismatch, so a malformed pattern never matches, whatever the name.
//
// The segment lists are matched by a table over (glob position, path
// position) rather than by trying every split at each "**", so a glob with
// many "**" segments costs glob length times path length, not an exponent.
#include "analyze/glob.h"

#include <algorithm>

#include "quorvane/base/utf8.h"

namespace quor::analyze {

namespace {

struct Chunk {
  bool star = false;
  std::string_view text, rest;
};

Chunk nextChunk(std::string_view pattern) {
  Chunk c;
  while (!pattern.empty() && pattern.front() == '*') {
    pattern.remove_prefix(1);
    c.star = true;
  }
  bool inClass = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char ch = pattern[i];
    if (ch == '\\') {
      if (i + 1 < pattern.size()) ++i;
    } else if (ch == '[') {
      inClass = true;
    } else if (ch == ']') {
      inClass = false;
    } else if (ch == '*' && !inClass) {
      break;
    }
  }
  c.text = pattern.substr(0, i);
  c.rest = pattern.substr(i);
  return c;
}

// One class character (a "\" escapes the next one); false when malformed,
// which includes a class that ends right after it.
bool classChar(std::string_view& chunk, char32_t& out) {
  if (chunk.empty() || chunk.front() == '-' || chunk.front() == ']') return false;
  if (chunk.front() == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  quorvane::utf8::Decoded d = quorvane::utf8::decode(chunk, 0);
  if (!d.valid) return false;
  out = d.cp;
  chunk.remove_prefix(static_cast<size_t>(d.width));
  return !chunk.empty();
}

enum class ChunkResult { Match, NoMatch, Malformed };

// Matches chunk against the start of s; on a match s is left at the rest.
ChunkResult matchChunk(std::string_view chunk, std::string_view& s) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    char c = chunk.front();
    if (c == '[') {
      char32_t r = 0;
      if (!failed) {
        quorvane::utf8::Decoded d = quorvane::utf8::decode(s, 0);
        r = d.cp;
        s.remove_prefix(static_cast<size_t>(d.width));
      }
      chunk.remove_prefix(1);
      bool negated = !chunk.empty() && chunk.front() == '^';
      if (negated) chunk.remove_prefix(1);
      bool in = false;
      for (int ranges = 0;; ++ranges) {
        if (!chunk.empty() && chunk.front() == ']' && ranges > 0) {
          chunk.remove_prefix(1);
          break;
        }
        char32_t lo = 0, hi = 0;
        if (!classChar(chunk, lo)) return ChunkResult::Malformed;
        hi = lo;
        if (chunk.front() == '-') {
          chunk.remove_prefix(1);
          if (!classChar(chunk, hi)) return ChunkResult::Malformed;
        }
        if (lo <= r && r <= hi) in = true;
      }
      if (in == negated) failed = true;
      continue;
    }
    if (c == '?') {
      if (!failed) {
        if (s.front() == '/') failed = true;
        s.remove_prefix(static_cast<size_t>(quorvane::utf8::decode(s, 0).width));
      }
      chunk.remove_prefix(1);
      continue;
    }
    if (c == '\\') {
      chunk.remove_prefix(1);
      if (chunk.empty()) return ChunkResult::Malformed;
    }
    if (!failed) {
      if (chunk.front() != s.front()) failed = true;
      s.remove_prefix(1);
    }
    chunk.remove_prefix(1);
  }
  return failed ? ChunkResult::NoMatch : ChunkResult::Match;
}

}  // namespace

bool matchSegment(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    Chunk c = nextChunk(pattern);
    pattern = c.rest;
    if (c.star && c.text.empty()) return name.find('/') == std::string_view::npos;
    std::string_view rest = name;
    ChunkResult r = matchChunk(c.text, rest);
    // The last chunk has to use the name up; an earlier one may leave a rest.
    if (r == ChunkResult::Match && (rest.empty() || !pattern.empty())) {
      name = rest;
      continue;
    }
    if (r == ChunkResult::Malformed) return false;
    bool moved = false;
    if (c.star) {
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        std::string_view later = name.substr(i + 1);
        ChunkResult t = matchChunk(c.text, later);
        if (t == ChunkResult::Malformed) return false;
        if (t == ChunkResult::Match) {
          if (pattern.empty() && !later.empty()) continue;
          name = later;
          moved = true;
          break;
        }
      }
    }
    if (moved) continue;
    return false;
  }
  return name.empty();
}

bool match(const std::vector<std::string_view>& glob, const std::vector<std::string_view>& path) {
  // reach[p]: the glob segments taken so far can use up exactly the first p
  // path segments.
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
      for (size_t p = 0; p < n; ++p)
        if (reach[p] && matchSegment(seg, path[p])) next[p + 1] = 1;
    }
    reach.swap(next);
  }
  return reach[n] != 0;
}

namespace {

std::vector<std::string_view> segments(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find('/');
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

bool Glob(std::string_view glob, std::string_view path) { return match(segments(glob), segments(path)); }

}  // namespace quor::analyze
