// Portable patterns.
//
// The subset exists so that a backtracking engine elsewhere gives the same
// answer as RE2 here in bounded time: it forbids an unbounded quantifier
// inside a group that itself repeats (the classic exponential case), caps
// counts at 1000, caps the product of nested counts at 1000 (which is also
// RE2's own nesting limit, so nothing accepted here is refused there for
// that reason) and caps the length at 1000 code points.
//
// patternProblem is one left-to-right pass over the code points. Each open
// group has a frame with the largest repetition product seen inside it and
// whether anything inside it is unbounded; closing the group makes it the
// previous item with those two marks, so a quantifier on the group sees them.
// The same pass counts what RE2 builds beyond the text (Expansion), for the
// work of compiling.

#include "quorvane/pattern/pattern.h"

#include <re2/re2.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "quorvane/base/text.h"
#include "quorvane/base/utf8.h"
#include "quorvane/pattern/anchored.h"
#include "quorvane/pattern/byte_ranges.h"
#include "quorvane/pattern/regex.h"

namespace quorvane {

namespace {

constexpr int kMaxCount = 1000;      // largest count and largest nested product
constexpr size_t kMaxLength = 1000;  // code points
// RE2 refuses a program past its memory after building what it could:
// the slowest refusals of portable patterns take as long as compiling a
// program of about this many instructions.
constexpr size_t kTooLargeInstructions = 250000;

using CodePoints = std::vector<char32_t>;

// The characters a backslash makes stand for themselves: those with a
// meaning of their own, and "/".
bool isEscapable(char32_t c) { return isPatternSyntax(c) || c == '/'; }

bool isClassEscape(char32_t c) { return c == 'd' || c == 'D' || c == 'w' || c == 'W'; }

// 9, 10 or 13 for t, n, r; 0 otherwise.
char32_t controlEscape(char32_t c) {
  switch (c) {
    case 't': return 9;
    case 'n': return 10;
    case 'r': return 13;
    default: return 0;
  }
}

// The message for a backslash at `at` (the escaped code point, or nothing
// when the backslash ends the pattern).
std::string escapeMessage(const CodePoints& cps, size_t at) {
  std::string m = "escape \\";
  if (at + 1 < cps.size()) utf8::append(m, cps[at + 1]);
  m += " is not portable";
  return m;
}

std::string charMessage(const char* format_before, char32_t c, const char* after) {
  std::string m = format_before;
  utf8::append(m, c);
  m += after;
  return m;
}

struct ClassItem {
  char kind;   // 'c' a single character, 's' a class escape, '-' an unescaped hyphen
  int32_t ch;  // the character, or the letter of a class escape
};

constexpr char32_t kLastCodePoint = 0x10FFFF;

// The code points that sorted ranges, neither overlapping nor adjacent,
// leave out.
CodePointRanges complement(const CodePointRanges& ranges) {
  CodePointRanges out;
  char32_t next = 0;
  for (const auto& r : ranges) {
    if (next < r.first) out.emplace_back(next, r.first - 1);
    next = r.second + 1;
  }
  if (next <= kLastCodePoint) out.emplace_back(next, kLastCodePoint);
  return out;
}

// The code points of a class escape (d, D, w or W), added to `out`.
void addClassEscape(char32_t e, CodePointRanges& out) {
  static const CodePointRanges kDigits = {{'0', '9'}};
  static const CodePointRanges kWord = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
  static const CodePointRanges kNotDigits = complement(kDigits), kNotWord = complement(kWord);
  const CodePointRanges& ranges = e == 'd' ? kDigits : e == 'D' ? kNotDigits : e == 'w' ? kWord : kNotWord;
  out.insert(out.end(), ranges.begin(), ranges.end());
}

// Scans a class starting at the '[' at `pos`. On success sets `end` to the
// position after ']', adds the class's code points to `bytes` and returns
// the empty text.
std::string scanClass(const CodePoints& cps, size_t pos, size_t& end, ByteRanges& bytes) {
  size_t i = pos + 1;
  const bool negated = i < cps.size() && cps[i] == '^';
  if (negated) ++i;
  std::vector<ClassItem> items;
  for (;;) {
    if (i >= cps.size()) return "unterminated character class";
    char32_t c = cps[i];
    if (c == ']') break;
    if (c == '[') return "'[' inside a character class must be escaped";
    if (c == '&' && i + 1 < cps.size() && cps[i + 1] == '&') {
      return "'&&' inside a character class is not portable";
    }
    if (c == '\\') {
      if (i + 1 >= cps.size()) return escapeMessage(cps, i);
      char32_t e = cps[i + 1];
      if (isClassEscape(e)) {
        items.push_back({'s', static_cast<int32_t>(e)});
      } else if (char32_t ctl = controlEscape(e)) {
        items.push_back({'c', static_cast<int32_t>(ctl)});
      } else if (isEscapable(e) || e == '-') {
        items.push_back({'c', static_cast<int32_t>(e)});
      } else {
        return escapeMessage(cps, i);
      }
      i += 2;
      continue;
    }
    items.push_back({c == '-' ? '-' : 'c', static_cast<int32_t>(c)});
    ++i;
  }
  if (items.empty()) return "empty character class";
  const size_t n = items.size();
  CodePointRanges ranges;
  for (size_t k = 0; k < n;) {
    if (k + 2 < n && items[k + 1].kind == '-') {
      const ClassItem& lo = items[k];
      const ClassItem& hi = items[k + 2];
      if (lo.kind != 'c' || hi.kind != 'c' || lo.ch > hi.ch) {
        return "invalid range in a character class";
      }
      ranges.emplace_back(lo.ch, hi.ch);
      k += 3;
      continue;
    }
    if (items[k].kind == '-' && k != 0 && k != n - 1) {
      return "a literal '-' in a character class must be escaped, first or last";
    }
    if (items[k].kind == 's') {
      addClassEscape(static_cast<char32_t>(items[k].ch), ranges);
    } else {
      ranges.emplace_back(items[k].ch, items[k].ch);
    }
    ++k;
  }
  mergeRanges(ranges);
  for (const auto& [lo, hi] : negated ? complement(ranges) : ranges) bytes.add(lo, hi);
  end = i + 1;
  return "";
}

struct Frame {
  int product = 1;
  bool unbounded = false;
};

// What RE2 builds from a text beyond a node for each code point. It writes
// a counted repetition out as copies of what it repeats (x{2,5} as
// xx(x(x(x)?)?)?) before anything can drop them (a count of zero drops them
// all), and it merges a run of repetitions of one thing into one count
// (a?a?a? into a{0,3}, a{0,1000}?a{0,1000}? into a{0,2000}?). Every way to
// leave something out (an alternative, '?', '*', '+' and each optional copy
// of a count) is a choice the program keeps; where they lead to one same
// place, as those of one merged count or of the alternatives of a group do,
// RE2's last pass over the program takes time in the square of their number.
struct Expansion {
  size_t copies = 0;   // the copies written out for counted repetitions
  size_t choices = 0;  // the ways to leave something out
  ByteRanges bytes;    // the byte ranges of the characters and classes
};

struct Counted {
  size_t end = 0;
  int min = 0;
  int max = 0;  // -1 for {n,}
  bool ok = false;
};

// Up to four ASCII digits from `i`; advances `i`. -1 when there is none.
int readCount(const CodePoints& cps, size_t& i) {
  int value = -1;
  for (int digits = 0; digits < 4 && i < cps.size() && cps[i] >= '0' && cps[i] <= '9'; ++digits) {
    value = (value < 0 ? 0 : value * 10) + static_cast<int>(cps[i] - '0');
    ++i;
  }
  return value;
}

// Reads a counted repetition at the '{' at `brace`.
Counted quantifier(const CodePoints& cps, size_t brace) {
  Counted q;
  size_t i = brace + 1;
  q.min = readCount(cps, i);
  if (q.min < 0) return Counted{};
  q.max = q.min;
  if (i < cps.size() && cps[i] == ',') {
    ++i;
    q.max = readCount(cps, i);
  }
  if (i >= cps.size() || cps[i] != '}') return Counted{};
  q.end = i + 1;
  q.ok = true;
  return q;
}

// patternProblem's pass, counting the expansion as it goes.
std::string portabilityProblem(std::string_view pattern, Expansion& expansion) {
  const CodePoints cps = utf8::codePoints(pattern);
  if (cps.size() > kMaxLength) {
    return "a pattern has at most " + std::to_string(kMaxLength) + " characters";
  }
  size_t pos = 0;
  int open = 0;
  bool repeatable = false;     // the previous item can take a quantifier
  int prevProduct = 1;         // repetition product of the previous item
  bool prevUnbounded = false;  // the previous item contains an unbounded quantifier
  std::vector<Frame> stack(1);

  auto item = [&](size_t next) {
    repeatable = true;
    prevProduct = 1;
    prevUnbounded = false;
    pos = next;
  };

  while (pos < cps.size()) {
    const char32_t c = cps[pos];
    switch (c) {
      case '\\': {
        if (pos + 1 >= cps.size()) return escapeMessage(cps, pos);
        char32_t e = cps[pos + 1];
        if (!isClassEscape(e) && !controlEscape(e) && !isEscapable(e)) {
          return escapeMessage(cps, pos);
        }
        if (isClassEscape(e)) {
          CodePointRanges ranges;
          addClassEscape(e, ranges);
          for (const auto& [lo, hi] : ranges) expansion.bytes.add(lo, hi);
        } else {
          const char32_t ctl = controlEscape(e);
          expansion.bytes.add(ctl != 0 ? ctl : e, ctl != 0 ? ctl : e);
        }
        item(pos + 2);
        break;
      }
      case '[': {
        size_t end = 0;
        std::string problem = scanClass(cps, pos, end, expansion.bytes);
        if (!problem.empty()) return problem;
        item(end);
        break;
      }
      case '|': ++expansion.choices; [[fallthrough]];
      case '^':
      case '$':
        repeatable = false;
        ++pos;
        break;
      case '(': {
        size_t next = pos + 1;
        if (next < cps.size() && cps[next] == '?') {
          if (next + 1 >= cps.size() || cps[next + 1] != ':') {
            return "only plain (...) and non-capturing (?:...) groups are portable";
          }
          next += 2;
        }
        stack.push_back(Frame{});
        ++open;
        repeatable = false;
        pos = next;
        break;
      }
      case ')': {
        if (open == 0) return "unbalanced ')'";
        Frame popped = stack.back();
        stack.pop_back();
        --open;
        Frame& outer = stack.back();
        outer.product = std::max(outer.product, popped.product);
        outer.unbounded = outer.unbounded || popped.unbounded;
        repeatable = true;
        prevProduct = popped.product;
        prevUnbounded = popped.unbounded;
        ++pos;
        break;
      }
      case '*':
      case '+':
      case '?':
      case '{': {
        if (!repeatable) return charMessage("nothing to repeat before '", c, "'");
        bool unbounded = false;
        bool repeatsMore = false;
        size_t next = pos + 1;
        size_t choices = 1;
        if (c == '*' || c == '+') {
          unbounded = true;
          repeatsMore = true;
        } else if (c == '{') {
          Counted q = quantifier(cps, pos);
          if (!q.ok) return "'{' must be escaped unless it starts a quantifier";
          if (q.min > kMaxCount || q.max > kMaxCount || (q.max >= 0 && q.max < q.min)) {
            return "repetition counts must be ordered and at most " + std::to_string(kMaxCount);
          }
          unbounded = q.max < 0;
          int count = unbounded ? q.min : q.max;
          expansion.copies += static_cast<size_t>(count);
          choices = unbounded ? 1 : static_cast<size_t>(q.max - q.min);
          if (count == 0) count = 1;
          // Both factors are at most 1000, so the product fits an int.
          const int product = prevProduct * count;
          if (product > kMaxCount) {
            return "nested repetition counts multiply to more than " + std::to_string(kMaxCount);
          }
          Frame& frame = stack.back();
          frame.product = std::max(frame.product, product);
          repeatsMore = unbounded || q.max >= 2;
          next = q.end;
        }
        if (prevUnbounded && repeatsMore) {
          return "a group that repeats must not contain an unbounded quantifier (*, + or {n,})";
        }
        if (unbounded) stack.back().unbounded = true;
        expansion.choices += choices;
        if (next < cps.size() && cps[next] == '?') ++next;  // lazy mark
        repeatable = false;
        pos = next;
        break;
      }
      case ']':
      case '}': return charMessage("'", c, "' must be escaped");
      default:
        // compilePattern's "(?s)" makes '.' any code point.
        if (c == '.') {
          expansion.bytes.add(0, kLastCodePoint);
        } else {
          expansion.bytes.add(c, c);
        }
        item(pos + 1);
        break;
    }
  }
  if (open > 0) return "unbalanced '('";
  return "";
}

// The work of reading a portable text of that many bytes and expansion,
// before RE2 builds a program.
size_t textReadingWork(size_t bytes, const Expansion& e) {
  const size_t copies = std::min(e.copies, kCopiesCountedInline);
  const size_t past = e.copies - copies;
  return bytes * kCompileWorkPerByte + copies * kCompileWorkPerCopy + past * kCompileWorkPerCopyPastInline +
         e.choices * e.choices / kChoicePairsPerWork + e.bytes.work();
}

}  // namespace

std::string patternProblem(std::string_view pattern) {
  Expansion unused;
  return portabilityProblem(pattern, unused);
}

Pattern::Pattern(std::unique_ptr<re2::RE2> re, size_t textWork) : re_(std::move(re)), readWork_(textWork) {
  if (re_->ok()) programSize_ = static_cast<size_t>(re_->ProgramSize());
  buildWork_ = programSize_ * kCompileWorkPerInstruction;
  // The walk knows the default syntax over UTF-8, case-sensitive, with no
  // option that changes what a character or a line end is.
  const re2::RE2::Options& o = re_->options();
  if (!re_->ok() || o.encoding() != re2::RE2::Options::EncodingUTF8 || !o.case_sensitive() || o.posix_syntax() ||
      o.literal() || o.never_nl() || o.longest_match())
    return;
  std::string_view text = re_->pattern();
  // compilePattern's "(?s)" changes only what '.' matches, and the walk
  // takes no pattern with a dot.
  if (text.substr(0, 4) == "(?s)") text.remove_prefix(4);
  if (std::optional<AnchoredMatcher> m = AnchoredMatcher::build(text))
    anchored_ = std::make_unique<const AnchoredMatcher>(std::move(*m));
  if (anchored_) buildWork_ += anchored_->buildWork();
}
Pattern::~Pattern() = default;

bool Pattern::search(std::string_view subject) const {
  if (anchored_) {
    if (std::optional<bool> m = anchored_->matches(subject)) return *m;
  }
  return re2::RE2::PartialMatch(subject, *re_);
}

bool Pattern::searchText(std::string_view subject, ChargeWork charge) const {
  if (anchored_) {
    // The walk answers for valid text, and also when the text fails before
    // its first invalid byte: the sanitized text has the same beginning.
    // Otherwise it answers for the sanitized text, which is valid. Its work
    // is known once it is done; one walk is short (a subject of at most
    // some ten thousand code points), so it is charged after it.
    if (std::optional<bool> m = anchored_->matches(subject, charge)) return *m;
    return *anchored_->matches(utf8::sanitize(subject), charge);
  }
  if (!utf8::valid(subject)) {
    const std::string text = utf8::sanitize(subject);
    if (charge != nullptr) charge(searchWork(text.size()));
    return re2::RE2::PartialMatch(text, *re_);
  }
  if (charge != nullptr) charge(searchWork(subject.size()));
  return re2::RE2::PartialMatch(subject, *re_);
}

bool Pattern::anchoredWalk() const { return anchored_ != nullptr; }

namespace {

struct PatternCache {
  std::mutex mu;
  std::unordered_map<std::string, PatternPtr, TextHash, std::equal_to<>> entries;
};

// Never destroyed: patterns may still be compiled from static destructors.
PatternCache& patternCache() {
  static PatternCache* cache = new PatternCache();
  return *cache;
}

}  // namespace

StatusOr<PatternPtr> compilePattern(std::string_view pattern, Pattern::ChargeWork charge) {
  PatternCache& cache = patternCache();
  std::lock_guard<std::mutex> lock(cache.mu);
  if (auto it = cache.entries.find(pattern); it != cache.entries.end()) {
    // The same charges, in the same order, as compiling it.
    if (charge != nullptr) {
      if (it->second->readWork() != 0) charge(it->second->readWork());
      charge(it->second->buildWork());
    }
    return it->second;
  }

  Expansion expansion;
  std::string problem = portabilityProblem(pattern, expansion);
  if (!problem.empty()) return Status::Plain("pattern " + quote(pattern) + ": " + problem);
  // Charged before RE2 reads the text, so that a budget ends a costly
  // compile before it starts. RE2 refuses a text that is no UTF-8 as it
  // reads it, before it builds anything.
  const size_t read = utf8::valid(pattern) ? textReadingWork(pattern.size(), expansion) : 0;
  if (charge != nullptr && read != 0) charge(read);

  std::string text = "(?s)";
  text.append(pattern);
  auto re = compileRegex(text);
  if (!re->ok()) {
    if (charge != nullptr && re->error_code() == re2::RE2::ErrorPatternTooLarge)
      charge(kTooLargeInstructions * kCompileWorkPerInstruction);
    return Status::Plain("pattern " + quote(pattern) + ": " + re->error());
  }

  // Emptied whole rather than evicted piecemeal; callers holding a pattern
  // keep it alive through their own reference.
  if (cache.entries.size() >= kPatternCacheLimit) cache.entries.clear();
  PatternPtr compiled = std::make_shared<const Pattern>(std::move(re), read);
  cache.entries.emplace(std::string(pattern), compiled);
  if (charge != nullptr) charge(compiled->buildWork());
  return compiled;
}

size_t patternCacheSize() {
  PatternCache& cache = patternCache();
  std::lock_guard<std::mutex> lock(cache.mu);
  return cache.entries.size();
}

}  // namespace quorvane
