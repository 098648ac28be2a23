/*
 * Turns an anchored pattern into a list of items and answers match questions by tracking which
 * items the text may have reached, one bit for each place in a 64-bit word. Building parses the
 * items, then works out which places can be reached by skipping optional ones, then numbers the
 * sets that ASCII text can lead to; each phase reads what the one before it stored. Matching runs
 * through the table of numbered sets until the first non-ASCII byte, then goes on code point by
 * code point from the set reached. A pattern outside the supported shape yields no matcher.
 */
#include "quorvane/pattern/anchored.h"

#include <algorithm>
#include <bit>

#include "quorvane/base/utf8.h"

namespace quorvane {

namespace {

constexpr size_t kMaxPlaces = 63;  // items; the place after the last is bit 63 at most
constexpr size_t kMaxSets = 64;    // numbered sets of places (kDead is above)

// The character an escape outside the class escapes (\d, \w and the like
// are classes of their own: none).
std::optional<char32_t> escaped(char32_t e) {
  switch (e) {
    case 't': return 9;
    case 'n': return 10;
    case 'r': return 13;
    case 'd':
    case 'D':
    case 'w':
    case 'W': return std::nullopt;
    default:
      // The portable escapes of a character stand for that character.
      if (isPatternSyntax(e) || e == '/' || e == '-') return e;
      return std::nullopt;
  }
}

}  // namespace

bool isPatternSyntax(char32_t c) {
  switch (c) {
    case '^':
    case '$':
    case '\\':
    case '.':
    case '*':
    case '+':
    case '?':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '|': return true;
    default: return false;
  }
}

bool AnchoredMatcher::Item::has(char32_t c) const {
  // The ASCII bits already have a negation applied, so this returns before `negated` is looked at;
  // only the ranges still need it.
  if (c < 128) return (ascii[c >> 6] >> (c & 63)) & 1;
  // The last range that starts at or below c holds it, if any does.
  auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                [](char32_t x, const std::pair<char32_t, char32_t>& r) { return x < r.first; });
  bool in = after != ranges.begin() && c <= std::prev(after)->second;
  return in != negated;
}

// A range that crosses 128 is split: 0x61 to 0xFF sets the bits 0x61 to 0x7F and stores the range
// 0x80 to 0xFF.
void AnchoredMatcher::Item::add(char32_t lo, char32_t hi) {
  for (char32_t c = lo; c <= hi && c < 128; ++c) ascii[c >> 6] |= uint64_t{1} << (c & 63);
  if (hi >= 128) ranges.emplace_back(lo < 128 ? 128 : lo, hi);
}

std::optional<AnchoredMatcher> AnchoredMatcher::build(std::string_view pattern) {
  AnchoredMatcher m;
  if (!m.parse(pattern)) return std::nullopt;
  m.close();
  m.numberAsciiSets();
  return m;
}

bool AnchoredMatcher::parseClass(const std::vector<char32_t>& cps, size_t& i, size_t end, Item& item) {
  ++i;  // '['
  if (i < end && cps[i] == '^') {
    item.negated = true;
    ++i;
  }
  // The members as written: characters (escaped or not) and the
  // unescaped hyphens, which make a range between two characters and
  // stand for themselves first or last.
  struct Member {
    char32_t c;
    bool hyphen;
  };
  std::vector<Member> members;
  while (i < end && cps[i] != ']') {
    char32_t x = cps[i];
    if (x == '[') return false;
    if (x == '\\') {
      if (i + 1 >= end) return false;
      std::optional<char32_t> e = escaped(cps[i + 1]);
      if (!e) return false;
      members.push_back({*e, false});
      i += 2;
      continue;
    }
    members.push_back({x, x == '-'});
    ++i;
  }
  if (i >= end || members.empty()) return false;
  ++i;  // ']'
  for (size_t k = 0; k < members.size();) {
    // A hyphen with a member on both sides makes a range, so "a-c" takes three members at once. An
    // escaped hyphen has `hyphen` false and can be an end of a range; an unescaped one cannot.
    if (k + 2 < members.size() && members[k + 1].hyphen) {
      const Member& lo = members[k];
      const Member& hi = members[k + 2];
      if (lo.hyphen || hi.hyphen || lo.c > hi.c) return false;
      item.add(lo.c, hi.c);
      k += 3;
      continue;
    }
    // Refuses a hyphen left over in the middle: in "[a-c-e]" the first three members make a range
    // and the second hyphen is neither first nor last.
    if (members[k].hyphen && k != 0 && k != members.size() - 1) return false;
    item.add(members[k].c, members[k].c);
    ++k;
  }
  // Only the ASCII bits are flipped here. The ranges stay as written and has() inverts their
  // answer, so a negated class with no ranges matches every code point from 128 on.
  if (item.negated) {
    item.ascii[0] = ~item.ascii[0];
    item.ascii[1] = ~item.ascii[1];
  }
  mergeRanges(item.ranges);
  return true;
}

bool AnchoredMatcher::parse(std::string_view pattern) {
  const std::vector<char32_t> cps = utf8::codePoints(pattern);
  const size_t n = cps.size();
  if (n < 2 || cps[0] != '^' || cps[n - 1] != '$') return false;
  size_t i = 1;
  const size_t end = n - 1;  // the final '$'
  while (i < end) {
    Item item;
    char32_t c = cps[i];
    if (c == '[') {
      if (!parseClass(cps, i, end, item)) return false;
    } else if (c == '\\') {
      // Also refuses a pattern whose final '$' is escaped: in "^a\$" the backslash is the last
      // character before `end`.
      if (i + 1 >= end) return false;
      std::optional<char32_t> e = escaped(cps[i + 1]);
      if (!e) return false;
      item.add(*e, *e);
      i += 2;
    } else if (isPatternSyntax(c)) {
      return false;
    } else {
      item.add(c, c);
      ++i;
    }
    // The repetition: x+ is x followed by x*.
    bool more = false;
    if (i < end && (cps[i] == '*' || cps[i] == '+' || cps[i] == '?')) {
      if (cps[i] == '*') item.repeat = Repeat::kAny;
      if (cps[i] == '?') item.repeat = Repeat::kOptional;
      more = cps[i] == '+';
      ++i;
      // A lazy mark changes which match is found, not whether there is one.
      if (i < end && cps[i] == '?') ++i;
    }
    // A count, or a second repetition as in "a**" or "a*+", is outside the shape.
    if (i < end && (cps[i] == '{' || cps[i] == '*' || cps[i] == '+' || cps[i] == '?')) return false;
    // "ab+" becomes the three items a, b and b*, so a plus uses two of the available places.
    if (more) {
      items_.push_back(item);
      item.repeat = Repeat::kAny;
    }
    items_.push_back(std::move(item));
    if (items_.size() > kMaxPlaces) return false;
  }
  // The bit width bounds the comparisons of a bisection: 5 ranges take at most 3.
  for (const Item& item : items_) probes_ = std::max<size_t>(probes_, std::bit_width(item.ranges.size()));
  return true;
}

void AnchoredMatcher::close() {
  const size_t k = items_.size();
  closure_.assign(k + 1, 0);
  closure_[k] = uint64_t{1} << k;
  // Runs from the last place down because each entry builds on the one after it. For "a?b*c" the
  // entries from place 3 to place 0 are 1000, 0100, 0110 and 0111 in binary.
  for (size_t p = k; p-- > 0;) {
    closure_[p] = uint64_t{1} << p;
    if (items_[p].repeat != Repeat::kOnce) closure_[p] |= closure_[p + 1];
  }
}

void AnchoredMatcher::numberAsciiSets() {
  sets_.push_back(closure_[0]);
  // `sets_` grows while this loop runs, and the loop ends once no set leads to a new one. Rows are
  // appended in set order, 128 entries each, which is what lets matches() index by set * 128 +
  // byte.
  for (size_t at = 0; at < sets_.size(); ++at) {
    for (char32_t c = 0; c < 128; ++c) {
      uint64_t next = step(sets_[at], c);
      size_t number = 0;
      while (number < sets_.size() && sets_[number] != next) ++number;
      if (next == 0) {
        number = kDead;
      } else if (number == sets_.size()) {
        if (number >= kMaxSets) {
          // An empty table tells matches() to walk from the start place by place.
          next_.clear();
          return;
        }
        sets_.push_back(next);
      }
      next_.push_back(static_cast<uint8_t>(number));
    }
  }
}

uint64_t AnchoredMatcher::step(uint64_t at, char32_t c) const {
  const uint64_t last = uint64_t{1} << items_.size();
  uint64_t next = 0;
  // The mask drops the place after the last item, which has nothing to read; `rest & (rest - 1)`
  // clears the lowest place just handled.
  for (uint64_t rest = at & (last - 1); rest; rest &= rest - 1) {
    auto p = static_cast<size_t>(__builtin_ctzll(rest));
    const Item& item = items_[p];
    // An item that repeats freely keeps its own place, and its closure also holds the places after
    // it; any other item moves on to the next place.
    if (item.has(c)) next |= item.repeat == Repeat::kAny ? closure_[p] : closure_[p + 1];
  }
  return next;
}

size_t AnchoredMatcher::testWork(uint64_t at, char32_t c) const {
  const uint64_t last = uint64_t{1} << items_.size();
  const auto places = static_cast<size_t>(__builtin_popcountll(at & (last - 1)));
  // With 3 places and 2 probes, a non-ASCII code point costs 1 + 3 * 2 = 7 and an ASCII one 1 + 3
  // = 4.
  return 1 + places * (c < 128 ? 1 : probes_);
}

std::optional<bool> AnchoredMatcher::matches(std::string_view subject, Pattern::ChargeWork charge) const {
  const uint64_t last = uint64_t{1} << items_.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(subject.data());
  const size_t n = subject.size();
  size_t i = 0;
  uint64_t at = closure_[0];
  if (!next_.empty()) {
    size_t set = 0;
    for (; i < n && bytes[i] < 0x80; ++i) {
      set = next_[set * 128 + bytes[i]];
      if (set == kDead) return false;
    }
    if (i == n) return (sets_[set] & last) != 0;
    // The walk takes over from the set reached so far and does not return to the table, even if
    // ASCII follows.
    at = sets_[set];
  }
  return walk(subject, i, at, charge);
}

std::optional<bool> AnchoredMatcher::walk(std::string_view subject, size_t i, uint64_t at,
                                          Pattern::ChargeWork charge) const {
  const uint64_t last = uint64_t{1} << items_.size();
  size_t work = 0;
  auto done = [&](std::optional<bool> answer) {
    if (work != 0 && charge != nullptr) charge(work);
    return answer;
  };
  while (i < subject.size()) {
    utf8::Decoded d = utf8::decode(subject, i);
    if (!d.valid) return done(std::nullopt);
    i += static_cast<size_t>(d.width);
    // Counted before the step, since the tests are made at the places held before `c` is read.
    work += testWork(at, d.cp);
    at = step(at, d.cp);
    // No place is left: the text up to here already fails every way of
    // matching, whatever follows (RE2 refuses it too).
    if (!at) return done(false);
  }
  return done((at & last) != 0);
}

}  // namespace quorvane
