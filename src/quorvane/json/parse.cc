// The JSON reader: a recursive descent over the bytes, one function per
// container kind, that keeps number texts as written and follows the
// tokenizer model of the format: the texts "EOF" (input ended where a key,
// a comma or a closing bracket may come) and "unexpected EOF" (input ended
// where a value must begin, or inside a token) tell the two kinds of
// truncation apart. Nesting is refused past kMaxNesting, which bounds the
// recursion.
//
// The reader has two modes of the one grammar (Mode): reading builds the
// value; validating (ValidateJSON) builds nothing, tests what reading would
// refuse, and also every number against the range of a double, and notes
// where the large lists and objects end, for a caller that keeps the bytes
// instead of the tree and walks them with the steps of steps.h.
//
// The common forms take the fast paths: strings without escapes or
// multi-byte characters are found sixteen bytes at a time and taken
// straight from the input, keys that fit a string's own buffer are copied
// with one fixed-width move, plain numbers are read from a mask of their
// digits, one blank after a colon or a comma is stepped over without a
// loop. Escapes, UTF-8 repair and errors are handled out of line. Every
// look at sixteen bytes goes through the primitives of scan.h, and every
// fact a fast path relies on without testing it is a QUOR_ASSUME (checked
// in debug and sanitizer builds).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvane/base/text.h"
#include "quorvane/base/utf8.h"
#include "quorvane/json/arena_block.h"
#include "quorvane/json/assume.h"
#include "quorvane/json/json.h"
#include "quorvane/json/key_hash.h"
#include "quorvane/json/lex.h"
#include "quorvane/json/number_form.h"
#include "quorvane/json/scan.h"

namespace quorvane {
namespace {

// Keys up to this length are held in the string's own buffer.
constexpr size_t kLocalKey = detail::kLocalText;

// The pending members and elements of every open container are gathered
// on a scratch stack of cells (values) and moved into their container once
// it is complete, so each container is allocated once, at its final size
// (an empty one not at all). A list element takes one cell; a member two,
// its key and then its value. A key stays where it is in the input until
// then (or in the decoded-key text when it holds escapes or non-ASCII
// bytes): its cell holds the key's address (or offset) and its length with
// the flags below, and a null tag (detail::Build::setKey).
using Cell = Value;
constexpr uint64_t kDecoded = uint64_t{1} << 48;  // the offset of a decoded key
// The key is not followed by kLocalKey readable input bytes.
constexpr uint64_t kNearEnd = uint64_t{1} << 49;
constexpr uint64_t kKeyFlags = kDecoded | kNearEnd;

using KeyIndex = std::unordered_map<std::string, size_t, detail::KeyHasher>;

// A block of cells; its first `made` cells are constructed, and hold null
// while no container uses them. Cells are made a step at a time, so only
// the cells a text uses are touched. It moves only when it grows where it
// is (realloc, which remaps a large block: a value holds no pointer to
// itself, so its bytes may move).
class Chunk {
 public:
  explicit Chunk(size_t cap) : cells_(allocate(cap)), cap_(cap) {}
  ~Chunk() {
    std::destroy_n(cells_, made_);
    std::free(cells_);
  }
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;

  Cell* begin() const { return cells_; }
  Cell* madeEnd() const { return cells_ + made_; }
  size_t made() const { return made_; }
  size_t cap() const { return cap_; }
  // Whether a pointer to one of its cells, or past its last, is this one's
  // (a pointer past the last may also be the next block's first).
  bool holdsEnd(const Cell* p) const {
    const auto at = reinterpret_cast<uintptr_t>(p), from = reinterpret_cast<uintptr_t>(cells_);
    return at > from && at <= from + cap_ * sizeof(Cell);
  }
  // Makes up to n more cells (null).
  void make(size_t n) {
    n = std::min(n, cap_ - made_);
    std::uninitialized_value_construct_n(cells_ + made_, n);
    made_ += n;
  }
  // Grows to cap cells (more than it has), its cells with it.
  void grow(size_t cap) {
    if (cap > SIZE_MAX / sizeof(Cell)) throw std::bad_alloc();
    void* p = std::realloc(static_cast<void*>(cells_), cap * sizeof(Cell));
    if (!p) throw std::bad_alloc();
    cells_ = static_cast<Cell*>(p);
    cap_ = cap;
  }
  // Sets the first n made cells to null (after a failed read).
  void clear(size_t n) {
    for (size_t i = 0; i < std::min(n, made_); ++i) cells_[i] = Value();
  }

 private:
  static Cell* allocate(size_t cap) {
    if (cap > SIZE_MAX / sizeof(Cell)) throw std::bad_alloc();
    void* p = std::malloc(cap * sizeof(Cell));
    if (!p) throw std::bad_alloc();
    return static_cast<Cell*>(p);
  }
  Cell* cells_;
  size_t cap_;
  size_t made_ = 0;
};

// Cells of the first chunk, made once and kept between documents: every
// text of fewer bytes than this reads with them.
constexpr size_t kKeepCells = 4096;
// Cells made at a time past those, for a larger text.
constexpr size_t kCellStep = 16384;
// Chunks beyond the first are kept between documents while their cells
// come to no more than this.
constexpr size_t kKeepMoreCells = 32768;
// Decoded key bytes kept between documents.
constexpr size_t kKeepKeyBytes = 64 * 1024;

// The scratch of the reader, kept from one document to the next within the
// bounds above. The stack is a list of chunks: the containers open at any
// time use chunks in the order of their nesting (a container begins right
// after the cell its value goes into, where its parent's pending cells
// end), and a container whose cells reach the end of its chunk moves its
// own pending cells into the next one, which no open container uses, so
// cells never move under the other containers that hold them. Once a
// container's cells are alone in their chunk, the chunk grows where it is
// by a quarter. So the stack follows the values pending in the open
// containers, 16 bytes for each element and 32 for each member, not the
// length of the text: a one-string text of any length uses one cell.
struct Scratch {
  std::vector<std::unique_ptr<Chunk>> chunks;
  std::string keys;
};
Scratch& threadScratch() {
  thread_local Scratch s;
  return s;
}

// The cells a text of n bytes can have used in the first chunk: a value's
// cell is never above the position of its first byte (a container's first
// element or member takes the cells above the container's own and begins
// after its bracket; each later element takes one cell more and begins at
// least two bytes further, each later member two cells and four bytes). A
// failed read of a short text clears no more.
inline size_t mostValues(size_t n) { return n + 1; }

// The pending cells of one open container, [base, top).
struct Run {
  Cell* base;
  Cell* top;
};

// What may begin at the byte where a value must begin.
enum Begin : uint8_t { kBad, kQuote, kOpenObject, kOpenList, kSpace, kTrue, kFalse, kNull, kNumber };
struct BeginTable {
  uint8_t of[256];
  constexpr BeginTable() : of() {
    of[static_cast<unsigned char>('"')] = kQuote;
    of[static_cast<unsigned char>('{')] = kOpenObject;
    of[static_cast<unsigned char>('[')] = kOpenList;
    for (char c : {' ', '\t', '\n', '\r'}) of[static_cast<unsigned char>(c)] = kSpace;
    of[static_cast<unsigned char>('t')] = kTrue;
    of[static_cast<unsigned char>('f')] = kFalse;
    of[static_cast<unsigned char>('n')] = kNull;
    of[static_cast<unsigned char>('-')] = kNumber;
    for (char c = '0'; c <= '9'; ++c) of[static_cast<unsigned char>(c)] = kNumber;
  }
};
constexpr BeginTable kBegin;

using lex::isDigit;
using lex::isSpace;
using lex::plainEnd;
using lex::skipSpaces;
using lex::skipWS;

// Objects with this many members find repeated keys through a hash map.
constexpr size_t kLinearKeys = 16;

// A member key made in place from input bytes of which at least kLocalKey
// are readable: the copy has a fixed width (no call), the length is set
// after it.
struct InputKey {
  const char* p;
  size_t n;
  operator std::string() const {  // NOLINT: made in place
    QUOR_ASSUME(p != nullptr);    // spares std::string's test for a null text
    std::string s(p, kLocalKey);
    s.resize(n);
    return s;
  }
};

// A number of at most this many bytes without an exponent is within the
// range of a double: zero, or of a magnitude between 1e-299 and 1e300.
constexpr size_t kPlainInRange = 300;

// The shape of a key: its length and its first, middle and last bytes
// (keys of one length often share their ends: "ruleset", "request"). The
// bytes are read around the key in the input, where an empty key stands
// between two quotes.
inline unsigned shapeAt(const char* k, size_t n) {
  const auto at = [k](ptrdiff_t i) { return static_cast<unsigned>(static_cast<unsigned char>(k[i])); };
  const auto len = static_cast<ptrdiff_t>(n);
  return static_cast<unsigned>(n) + 3u * at(0) + 5u * at(len / 2) + 9u * at(len - 1);
}
// The same for a key anywhere (a decoded one, say).
inline unsigned shapeOf(std::string_view k) { return k.empty() ? 17u * '"' : shapeAt(k.data(), k.size()); }

// The reader's two modes: one reads a text into its value, the other only
// tells whether it would read, and notes where its large lists and objects
// end. Both follow the one grammar below, with the same scanners, limits
// and errors; the validating mode builds nothing, so its stack of cells stays
// untouched and its strings are decoded only to be tested.
enum class Mode { kRead, kValidate };

template <Mode M>
class Parser {
  static constexpr bool kBuild = M == Mode::kRead;

 public:
  Parser(std::string_view in, ReadFacts* facts)
      : in_(in),
        last16_(in.size() >= 16 ? reinterpret_cast<uintptr_t>(in.data() + in.size() - 16) : 0),
        facts_(facts) {}
  Parser(std::string_view in, Spans* spans, size_t minSpan) : Parser(in, nullptr) {
    spans_ = spans;
    minSpan_ = minSpan;
  }

  StatusOr<Value> parseText() {
    static_assert(kBuild);
    Scratch& s = threadScratch();
    // Leaves the stacks empty however the reading ends (an allocation
    // failure included); a failure leaves values on them.
    struct Done {
      Scratch& s;
      size_t most;  // no more cells than this can have been used in the first chunk
      bool clean = false;
      ~Done() {
        std::vector<std::unique_ptr<Chunk>>& chunks = s.chunks;
        if (!clean) {
          for (size_t i = 0; i < chunks.size(); ++i) chunks[i]->clear(i == 0 ? most : SIZE_MAX);
        }
        s.keys.clear();
        if (s.keys.capacity() > kKeepKeyBytes) std::string().swap(s.keys);
        size_t keep = 1, cells = 0;
        while (keep < chunks.size() && (cells += chunks[keep]->cap()) <= kKeepMoreCells) ++keep;
        if (keep < chunks.size()) chunks.resize(keep);
      }
    } done{s, mostValues(in_.size())};
    scratch_ = &s;
    if (s.chunks.empty()) prepare(s.chunks);
    const Chunk& first = *s.chunks[0];
    limit_ = first.madeEnd() - 1;
    const char* p = document(first.begin());
    if (!p) {
      if (facts_) facts_->stoppedAt = errAt_;
      return Status::Plain(std::move(err_));
    }
    done.clean = true;
    if (facts_) {
      facts_->canonicalNumbers = canonical_;
      facts_->depth = deepest_;
      facts_->invalidUTF8 = invalidUTF8_;
      facts_->loneSurrogate = loneSurrogate_;
      facts_->repeatedKey = repeatedKey_;
    }
    return std::move(*s.chunks[0]->begin());
  }

  // Whether the text reads, and every number in it is within the range of
  // a double; the spans noted.
  bool validateText() {
    static_assert(!kBuild);
    Scratch& s = threadScratch();
    struct Done {
      std::string& keys;
      ~Done() {
        keys.clear();
        if (keys.capacity() > kKeepKeyBytes) std::string().swap(keys);
      }
    } done{s.keys};
    scratch_ = &s;
    Cell sink;  // every value's cell: nothing is made in it
    return document(&sink) != nullptr;
  }

 private:
  // The functions below read from p and return the position after what
  // they read, or null on an error (err_ set).
  // The text, its value into root.
  const char* document(Cell* root);
  // A value into dst (null), p not at the end. The cells above dst are free
  // (a list or an object read into dst begins its own there).
  const char* value(const char* p, const char* end, Cell* dst, int depth);
  const char* object(const char* p, Cell* dst, int depth);
  const char* list(const char* p, Cell* dst, int depth);
  // The value of a member whose key an earlier member of [base, top) has
  // (its key cell at base + at): read above them, then put in that
  // member's place.
  [[gnu::noinline]] const char* repeated(const char* p, const char* end, Cell*& base, Cell*& top, size_t at, int depth);
  // N (1 or 2) cells from top made, when they reach past the limit (a large
  // text).
  template <size_t N>
  [[gnu::always_inline]] void room(Cell*& base, Cell*& top) {
    if (top + (N - 1) > limit_) [[unlikely]] {
      const Run r = grow(Run{base, top}, N);
      base = r.base;
      top = r.top;
    }
  }
  // The run with `need` cells from its top made, and limit_ at the last
  // made cell: the chunk's next step; else the chunk grown where it is,
  // when the run is alone in it; else the run moved into the next chunk (a
  // new one when there is none large enough). The limit is always the last
  // made cell of the open container's chunk: grow and backTo set it so.
  [[gnu::noinline]] Run grow(Run r, size_t need) {
    std::vector<std::unique_ptr<Chunk>>& chunks = scratch_->chunks;
    size_t k = 0;
    while (!chunks[k]->holdsEnd(limit_ + 1)) ++k;
    Chunk& c = *chunks[k];
    QUOR_ASSUME(limit_ + 1 == c.madeEnd());  // the limit is the chunk's last made cell
    const auto run = static_cast<size_t>(r.top - r.base);
    const auto used = static_cast<size_t>(r.top - c.begin());
    if (used + need <= c.cap()) {
      c.make(std::max(kCellStep, used + need - c.made()));
      limit_ = c.madeEnd() - 1;
      return r;
    }
    // Past the chunk: the chunks above it hold nothing of an open container.
    if (k > 0 && r.base == c.begin()) {
      // No open container has cells in this chunk below the run.
      chunks.resize(k + 1);
      c.grow(std::max(c.cap() + c.cap() / 4, run + need + kCellStep));
      c.make(run + need + kCellStep - c.made());
      limit_ = c.madeEnd() - 1;
      return Run{c.begin(), c.begin() + run};
    }
    chunks.resize(std::min(chunks.size(), k + 2));
    const size_t wanted = run + need + kCellStep;
    if (k + 1 == chunks.size() || chunks[k + 1]->cap() < wanted) {
      chunks.resize(k + 1);  // the smaller one given back before the larger one is made
      chunks.push_back(std::make_unique<Chunk>(std::max(c.cap(), wanted) + run / 4));
    }
    Chunk& to = *chunks[k + 1];
    if (to.made() < wanted) to.make(wanted - to.made());
    std::move(r.base, r.top, to.begin());
    limit_ = to.madeEnd() - 1;
    return Run{to.begin(), to.begin() + run};
  }
  // A container whose cells moved to a later chunk is complete: the limit
  // is its parent's again, in the chunk of the cell after the parent's
  // last (`start`, where the container's cells began).
  [[gnu::always_inline]] void left(const Cell* base, const Cell* start) {
    if (base != start) [[unlikely]]
      backTo(start);
  }
  [[gnu::noinline]] void backTo(const Cell* start) {
    for (const std::unique_ptr<Chunk>& c : scratch_->chunks) {
      if (c->holdsEnd(start)) {
        limit_ = c->madeEnd() - 1;
        return;
      }
    }
  }
  // What follows a member or an element at p: the position of the comma or
  // the closing bracket (past white space), or null.
  [[gnu::always_inline]] const char* next(const char* p, const char* end, char closer, const char* context) {
    if (p == end || (*p != ',' && *p != closer)) return separator(p, closer, context);
    return p;
  }

  // at: the offset of the byte the reader could not take, or the length of
  // the input where it ended too early.
  [[gnu::noinline, gnu::cold]] bool fail(size_t at, std::string msg) {
    err_ = std::move(msg);
    errAt_ = at;
    return false;
  }
  [[gnu::noinline, gnu::cold]] bool invalid(size_t at, unsigned char c, std::string_view context) {
    std::string q = quote(std::string(1, static_cast<char>(c)));
    std::string shown;
    if (c == '\'') shown = "'\\''";
    else if (c == '"') shown = "'\"'";
    else shown = "'" + q.substr(1, q.size() - 2) + "'";
    return fail(at, "invalid character " + shown + " " + std::string(context));
  }
  // What follows a member or an element when it is not at p: the comma or
  // the closing bracket past white space, else null.
  [[gnu::noinline]] const char* separator(const char* p, char closer, const char* context) {
    const char* const end = in_.data() + in_.size();
    for (;;) {
      if (p == end) return failAt(p, "EOF");
      if (*p == ',' || *p == closer) return p;
      if (!isSpace(*p)) return badAt(p, context);
      p = skipSpaces(p + 1, end);
    }
  }
  // The same as a null position, for the readers.
  [[gnu::noinline, gnu::cold]] const char* failAt(const char* p, const char* msg) {
    fail(static_cast<size_t>(p - in_.data()), msg);
    return nullptr;
  }
  [[gnu::noinline, gnu::cold]] const char* badAt(const char* p, const char* context) {
    invalid(static_cast<size_t>(p - in_.data()), static_cast<unsigned char>(*p), context);
    return nullptr;
  }
  [[gnu::noinline, gnu::cold]] const char* badLiteral(const char* p, std::string_view word) {
    badWord(p, word);
    return nullptr;
  }
  bool badWord(const char* p, std::string_view word) {
    const char* end = in_.data() + in_.size();
    for (size_t i = 0; i < word.size(); ++i) {
      if (p + i == end) return fail(in_.size(), "unexpected EOF");
      if (p[i] != word[i]) {
        return invalid(static_cast<size_t>(p + i - in_.data()), static_cast<unsigned char>(p[i]),
                       "in literal " + std::string(word) + " (expecting '" + std::string(1, word[i]) + "')");
      }
    }
    return fail(in_.size(), "unexpected EOF");  // not reached: the word was there
  }

  // The number at p (a '-' or a digit); sets `canonical_` false unless it
  // is canonical as written (canonicalAsWritten). Null on a malformed number.
  [[gnu::always_inline]] const char* number(const char* p, const char* end, Value& out) {
    const char* start = p;
    PlainNumber n;
    n.neg = *p == '-';
    if (n.neg) {
      ++p;
      if (p == end) return failAt(p, "unexpected EOF");
      if (!isDigit(*p)) return badAt(p, "in numeric literal");
    }
    const char* intStart = p;
    n.zeroInt = *p == '0';
    if (n.zeroInt) {
      ++p;
    } else {
      do ++p;
      while (p != end && isDigit(*p));
    }
    n.intDigits = static_cast<size_t>(p - intStart);
    bool exponent = false;
    if (p != end && *p == '.') {
      ++p;
      if (p == end) return failAt(p, "unexpected EOF");
      if (!isDigit(*p)) return badAt(p, "after decimal point in numeric literal");
      const char* fracStart = p;
      do ++p;
      while (p != end && isDigit(*p));
      n.fracDigits = static_cast<size_t>(p - fracStart);
      if (n.zeroInt) {
        const char* lead = fracStart;
        while (lead != p && *lead == '0') ++lead;
        n.fracZeros = static_cast<size_t>(lead - fracStart);
      }
      n.trailingZero = p[-1] == '0';
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
      exponent = true;
      ++p;
      if (p != end && (*p == '+' || *p == '-')) ++p;
      if (p == end) return failAt(p, "unexpected EOF");
      if (!isDigit(*p)) return badAt(p, "in exponent of numeric literal");
      do ++p;
      while (p != end && isDigit(*p));
    }
    const std::string_view text(start, static_cast<size_t>(p - start));
    if constexpr (kBuild) {
      if (exponent || !canonicalAsWritten(n)) canonical_ = false;
      out = Value::NumberText(text);
    } else if ((exponent || text.size() > kPlainInRange) && !withinDoubleRange(text)) {
      return failAt(start, "number outside the range of a double");
    }
    return p;
  }

  // The string whose opening quote is at p into out (null).
  [[gnu::always_inline]] const char* string(const char* p, const char* end, Value& out) {
    const char* const s = p + 1;
    if constexpr (!kBuild) {
      if (const char* q = plainEnd(s, end)) return q + 1;
      return testString(p);
    }
    const char* from = s;
    if (has16(s)) {
      // Most strings end within sixteen bytes: a short one is made from the
      // bytes at hand.
      if (const unsigned stops = scan::stops(s)) {
        const size_t n = scan::first(stops);
        if (s[n] != '"') return decodeValue(p, out);
        if (n <= detail::Build::kInlineText) detail::Build::text(out, Kind::String, s, n);  // s: sixteen readable
        else ::new (&out) Value(Value::String(std::string_view(s, n)));
        return s + n + 1;
      }
      from = s + scan::kWidth;
    }
    const char* q = plainEnd(from, end);
    if (!q) return decodeValue(p, out);
    ::new (&out) Value(Value::String(std::string_view(s, static_cast<size_t>(q - s))));
    return q + 1;
  }

  // The object or list at p into dst (null), one level deeper than depth.
  [[gnu::always_inline]] const char* nested(const char* p, Cell* dst, int depth) {
    if (depth >= kMaxNesting) return failAt(p, "exceeded max depth of 1000");
    if (depth >= deepest_) deepest_ = depth + 1;
    return *p == '{' ? object(p, dst, depth + 1) : list(p, dst, depth + 1);
  }

  // The number at p (a '-' or a digit) into out (null).
  [[gnu::always_inline]] const char* numberAt(const char* p, const char* end, Value& out) {
    if (has16(p)) {
      if (const char* q = shortNumber(p, out)) return q;
    }
    return number(p, end, out);
  }

  // The number at p (a '-' or a digit, sixteen bytes readable) when it is
  // [-]digits[.digits] and ends within those bytes, read from masks of its
  // digits; null for any other (number() reads it then, or reports it).
  [[gnu::always_inline]] const char* shortNumber(const char* p, Value& out) {
    const unsigned other = ~scan::digits(p);  // bits from 16 on: past the bytes
    PlainNumber n;
    n.neg = *p == '-';
    const size_t neg = n.neg;
    n.intDigits = scan::first(other >> neg);
    if (n.intDigits == 0) return nullptr;
    n.zeroInt = p[neg] == '0';
    if (n.zeroInt) n.intDigits = 1;
    size_t len = neg + n.intDigits;
    if (len >= scan::kWidth) return nullptr;
    if (p[len] == '.') {
      n.fracDigits = scan::first(other >> (len + 1));
      if (n.fracDigits == 0 || len + 1 + n.fracDigits >= scan::kWidth) return nullptr;
      if (n.zeroInt) n.fracZeros = scan::first(~scan::equal(p, '0') >> (len + 1));
      len += 1 + n.fracDigits;
      n.trailingZero = p[len - 1] == '0';
    }
    QUOR_ASSUME(len < scan::kWidth);  // p[len] is readable
    if ((p[len] | 0x20) == 'e') return nullptr;
    if constexpr (kBuild) {
      if (!canonicalAsWritten(n)) canonical_ = false;
      if (len <= detail::Build::kInlineText) detail::Build::text(out, Kind::Number, p, len);
      else ::new (&out) Value(Value::NumberText(std::string_view(p, len)));
    }
    return p + len;
  }

  static int hexVal(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits after "\u" at pos_ (pos_ points at the first).
  bool hex4(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= in_.size()) return fail(pos_, "unexpected EOF");
      const auto c = static_cast<unsigned char>(in_[pos_]);
      int h = hexVal(c);
      if (h < 0) return invalid(pos_, c, "in \\u hexadecimal character escape");
      v = v * 16 + static_cast<uint32_t>(h);
      ++pos_;
    }
    return true;
  }

  // The string whose opening quote is at p, decoded (escapes, UTF-8 repair)
  // and appended to s; the position after it, or null on an error.
  [[gnu::noinline]] const char* decode(const char* p, std::string& s) {
    pos_ = static_cast<size_t>(p - in_.data());
    if (!parseString(s)) return nullptr;
    return in_.data() + pos_;
  }
  // The same for a string value.
  // The same, validating: decoded onto the decoded keys and dropped.
  [[gnu::noinline]] const char* testString(const char* p) {
    std::string& keys = scratch_->keys;
    const size_t mark = keys.size();
    p = decode(p, keys);
    keys.resize(mark);
    return p;
  }
  [[gnu::noinline]] const char* decodeValue(const char* p, Value& out) {
    std::string s;
    p = decode(p, s);
    if (p) out = Value::String(std::string_view(s));
    return p;
  }

  // pos_ at the opening quote.
  bool parseString(std::string& s) {
    ++pos_;
    const char* p = in_.data();
    const size_t n = in_.size();
    for (;;) {
      size_t run = pos_;
      while (run < n) {
        auto c = static_cast<unsigned char>(p[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      s.append(p + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= n) return fail(pos_, "unexpected EOF");
      const auto c = static_cast<unsigned char>(p[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return invalid(pos_, c, "in string literal");
      if (c >= 0x80) {
        utf8::Decoded d = utf8::decode(in_, pos_);
        if (d.valid) s.append(p + pos_, static_cast<size_t>(d.width));
        else replaced(invalidUTF8_, pos_, s);
        pos_ += static_cast<size_t>(d.width);
        continue;
      }
      // Backslash.
      ++pos_;
      if (pos_ >= n) return fail(pos_, "unexpected EOF");
      const auto e = static_cast<unsigned char>(p[pos_]);
      ++pos_;
      switch (e) {
        case '"': s.push_back('"'); break;
        case '\\': s.push_back('\\'); break;
        case '/': s.push_back('/'); break;
        case 'b': s.push_back('\b'); break;
        case 'f': s.push_back('\f'); break;
        case 'n': s.push_back('\n'); break;
        case 'r': s.push_back('\r'); break;
        case 't': s.push_back('\t'); break;
        case 'u': {
          uint32_t u;
          if (!hex4(u)) return false;
          if (u >= 0xD800 && u < 0xDC00) {
            // A high surrogate counts only together with the escape of its
            // partner; otherwise it is U+FFFD and what follows stands alone.
            if (pos_ + 6 <= n && p[pos_] == '\\' && p[pos_ + 1] == 'u') {
              size_t save = pos_;
              pos_ += 2;
              uint32_t lo;
              std::string savedErr = err_;
              if (hex4(lo) && lo >= 0xDC00 && lo < 0xE000) {
                utf8::append(s, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                break;
              }
              err_ = savedErr;
              pos_ = save;
            }
            replaced(loneSurrogate_, pos_ - 6, s);
          } else if (u >= 0xDC00 && u < 0xE000) {
            replaced(loneSurrogate_, pos_ - 6, s);
          } else {
            utf8::append(s, u);
          }
          break;
        }
        default: return invalid(pos_ - 1, e, "in string escape code");
      }
    }
  }

  // U+FFFD in place of what the text wrote at `at`, which `first` notes
  // when it is the first such place.
  [[gnu::noinline, gnu::cold]] static void replaced(size_t& first, size_t at, std::string& s) {
    if (first == ReadFacts::kNowhere) first = at;
    utf8::append(s, utf8::kReplacement);
  }

  // The key cell among the members [base, top) with this key, or null;
  // records the key as seen. Small objects compare keys only when one of
  // the same shape was seen before (a bit of `shapes`), length first; large
  // ones keep an index of their keys.
  [[gnu::always_inline]] Cell* findKey(Cell* base, Cell* top, size_t count, std::string_view key, unsigned shape,
                                       uint64_t& shapes, KeyIndex*& byKey, int depth) {
    if (count < kLinearKeys) {
      return scan::testAndSet(shapes, shape) ? findLinear(base, top, key) : nullptr;
    }
    return findHashed(base, top, key, byKey, depth);
  }
  [[gnu::noinline]] Cell* findLinear(Cell* base, Cell* top, std::string_view key) {
    for (Cell* s = base; s != top; s += 2) {
      if ((detail::Build::keyLen(*s) & ~kKeyFlags) == key.size() && keyOf(*s) == key) return s;
    }
    return nullptr;
  }
  // The index of a large object is the parser's one for its depth (an
  // object's own local would give every object a cleanup to run), emptied
  // when an object first needs it. It holds the offsets of the key cells.
  [[gnu::noinline]] Cell* findHashed(Cell* base, Cell* top, std::string_view key, KeyIndex*& byKey, int depth) {
    if (!byKey) {
      const auto at = static_cast<size_t>(depth);
      if (indexes_.size() <= at) indexes_.resize(at + 1);
      if (!indexes_[at]) indexes_[at] = std::make_unique<KeyIndex>();
      byKey = indexes_[at].get();
      byKey->clear();
      for (Cell* s = base; s != top; s += 2) byKey->emplace(keyOf(*s), s - base);
    }
    auto [it, added] = byKey->emplace(key, top - base);
    return added ? nullptr : base + it->second;
  }

  std::string_view keyOf(const Cell& s) const { return keyOf(detail::Build::keyAt(s), detail::Build::keyLen(s)); }
  std::string_view keyOf(uintptr_t key, uint64_t keyLen) const {
    const size_t n = keyLen & ~kKeyFlags;
    if (keyLen & kDecoded) return std::string_view(scratch_->keys.data() + key, n);
    return std::string_view(reinterpret_cast<const char*>(key), n);
  }

  // A key that is not plain within sixteen bytes, its opening quote at p:
  // taken from the input when it is plain (flagged when it ends too near the
  // end for a fixed-width copy), else decoded onto the decoded keys. The
  // position after it, or null on an error.
  [[gnu::noinline]] const char* otherKey(const char* p, uintptr_t& key, size_t& keyLen) {
    const char* const end = in_.data() + in_.size();
    if (const char* q = plainEnd(p + 1, end)) {
      key = reinterpret_cast<uintptr_t>(p + 1);
      keyLen = static_cast<size_t>(q - p - 1);
      if (end - (p + 1) < static_cast<ptrdiff_t>(kLocalKey)) keyLen |= kNearEnd;
      return q + 1;
    }
    std::string& keys = scratch_->keys;
    key = keys.size();
    p = decode(p, keys);
    if (!p) return nullptr;
    keyLen = (keys.size() - key) | kDecoded;
    return p;
  }
  // What follows a key at p: the colon (white space before it allowed) and
  // one blank after it; the position of the value's first byte, or null.
  [[gnu::noinline]] const char* colon(const char* p) {
    const char* const end = in_.data() + in_.size();
    if (p == end || *p != ':') {
      p = skipWS(p, end);
      if (p == end) return failAt(p, "unexpected EOF");
      if (*p != ':') return badAt(p, "after object key");
    }
    ++p;
    if (p != end && *p == ' ') ++p;
    if (p == end) return failAt(p, "unexpected EOF");
    return p;
  }

  // Makes the object of the members [base, top) (their values moved out)
  // into `out`, which is null; an empty one without a node.
  // The members are inserted as a range into the room reserved for them,
  // each made in place from its cells (MemberMakers): the vector's end
  // moves once, not once per member. (A list's items are pushed: a range
  // insert of values costs more than it spares.)
  [[gnu::always_inline]] void makeObject(Cell* base, Cell* top, Value& out) {
    if (base == top) return detail::Build::bare(out, Kind::Object);
    detail::ObjectData* d = detail::Build::object(static_cast<size_t>(top - base) / 2);
    detail::Build::into(out, d);
    Members& ms = d->members;
    QUOR_ASSUME(ms.empty() && ms.capacity() >= static_cast<size_t>(top - base) / 2);  // reserved
    ms.insert(ms.end(), MemberMakers{base, this}, MemberMakers{top, this});
  }
  [[gnu::always_inline]] static void makeList(Cell* base, Cell* top, Value& out) {
    if (base == top) return detail::Build::bare(out, Kind::List);
    detail::ListData* d = detail::Build::list(static_cast<size_t>(top - base));
    detail::Build::into(out, d);
    Items& items = d->items;
    for (Cell* s = base; s != top; ++s) {
      QUOR_ASSUME(items.size() < items.capacity());  // reserved
      items.push_back(std::move(*s));
    }
  }

  // The member of a key cell and the value cell after it, made where the
  // object's vector puts it; the value is moved out, leaving its cell null.
  struct MemberMaker {
    Cell* s;
    const Parser* parser;
    void makeAt(Member* p) const {
      const uint64_t keyLen = detail::Build::keyLen(*s);
      if (keyLen <= kLocalKey) {
        ::new (p) Member{InputKey{reinterpret_cast<const char*>(detail::Build::keyAt(*s)), keyLen}, std::move(s[1])};
      } else {
        longKey(keyLen);
        ::new (p) Member{KeyText{parser->keyOf(*s)}, std::move(s[1])};
      }
    }
    // For the parts of a range insert that assign (not run: the range
    // goes at the end of an empty vector).
    operator Member() const {  // NOLINT: the element it makes
      return Member{std::string(parser->keyOf(*s)), std::move(s[1])};
    }
  };
  // The makers of the members [base, top) as a forward range.
  struct MemberMakers {
    using iterator_category = std::forward_iterator_tag;
    using value_type = MemberMaker;
    using difference_type = ptrdiff_t;
    using pointer = void;
    using reference = MemberMaker;
    Cell* s;
    const Parser* parser;
    MemberMaker operator*() const { return MemberMaker{s, parser}; }
    MemberMakers& operator++() {
      s += 2;
      return *this;
    }
    MemberMakers operator++(int) {
      MemberMakers was = *this;
      s += 2;
      return was;
    }
    bool operator==(const MemberMakers& o) const { return s == o.s; }
  };
  // A key that may not fit a string's own buffer: a block of its own that
  // a tree cut from the line arena must give back.
  static void longKey(size_t keyLen) {
    if ((keyLen & ~kKeyFlags) > kLocalKey) detail::arenaRefersOut();
  }

  // The first chunk, made for the thread's first document and kept.
  [[gnu::noinline]] static void prepare(std::vector<std::unique_ptr<Chunk>>& chunks) {
    auto first = std::make_unique<Chunk>(kKeepCells);
    first->make(kKeepCells);
    chunks.push_back(std::move(first));
  }

  // Validating: notes where a list or an object [from, to) of at least
  // minSpan_ bytes ends.
  void noteSpan(const char* from, const char* to) {
    if (spans_ && static_cast<size_t>(to - from) >= minSpan_)
      spans_->emplace(static_cast<size_t>(from - in_.data()), static_cast<size_t>(to - in_.data()));
  }

  // Whether sixteen bytes are readable from p.
  bool has16(const char* p) const { return reinterpret_cast<uintptr_t>(p) <= last16_; }

  std::string_view in_;
  uintptr_t last16_;  // the last position with sixteen bytes from it, or 0
  size_t pos_ = 0;    // the cursor of the out-of-line string decoder
  std::string err_;
  size_t errAt_ = 0;  // where the reader stopped, with err_
  ReadFacts* facts_ = nullptr;
  Scratch* scratch_ = nullptr;
  // The last cell the open container knows to be made in its chunk.
  Cell* limit_ = nullptr;
  // The key indexes of large objects, by depth (findHashed).
  std::vector<std::unique_ptr<KeyIndex>> indexes_;
  // Validating: where the lists and objects of at least minSpan_ bytes end.
  Spans* spans_ = nullptr;
  size_t minSpan_ = 0;
  bool canonical_ = true;
  int deepest_ = 0;
  // Reading: where the value first holds less than the text (ReadFacts).
  size_t invalidUTF8_ = ReadFacts::kNowhere;
  size_t loneSurrogate_ = ReadFacts::kNowhere;
  size_t repeatedKey_ = ReadFacts::kNowhere;
};

template <Mode M>
const char* Parser<M>::document(Cell* root) {
  const char* const end = in_.data() + in_.size();
  if (in_.empty()) return failAt(in_.data(), "unexpected EOF");
  const char* p = value(in_.data(), end, root, 0);
  if (!p) return nullptr;
  p = skipWS(p, end);
  if (p != end) return failAt(p, "unexpected data after the JSON value");
  return p;
}

// White space is tested for where a token was expected, so compact text
// pays nothing for it.
template <Mode M>
[[gnu::always_inline]] inline const char* Parser<M>::value(const char* p, const char* end, Cell* dst, int depth) {
  // The common values first.
  if (*p == '"') return string(p, end, *dst);
  if (isDigit(*p)) return numberAt(p, end, *dst);
  if (*p == '{' || *p == '[') return nested(p, dst, depth);
  for (;;) {
    switch (static_cast<Begin>(kBegin.of[static_cast<unsigned char>(*p)])) {
      case kQuote: return string(p, end, *dst);
      case kNumber: return numberAt(p, end, *dst);
      case kOpenObject:
      case kOpenList: return nested(p, dst, depth);
      case kSpace:
        p = skipSpaces(p + 1, end);
        if (p == end) return failAt(p, "unexpected EOF");
        continue;
      case kTrue:
        if (end - p < 4 || std::memcmp(p, "true", 4) != 0) return badLiteral(p, "true");
        if constexpr (kBuild) ::new (dst) Value(Value::Bool(true));
        return p + 4;
      case kFalse:
        if (end - p < 5 || std::memcmp(p, "false", 5) != 0) return badLiteral(p, "false");
        if constexpr (kBuild) ::new (dst) Value(Value::Bool(false));
        return p + 5;
      case kNull:
        if (end - p < 4 || std::memcmp(p, "null", 4) != 0) return badLiteral(p, "null");
        return p + 4;
      case kBad:
      default:  // the table holds no other value
        return badAt(p, "looking for beginning of value");
    }
  }
}

// p at '{', depth: its own.
template <Mode M>
[[gnu::noinline]] const char* Parser<M>::object(const char* p, Cell* dst, int depth) {
  const char* const end = in_.data() + in_.size();
  const char* const open = p;
  Cell* const start = dst + 1;
  Cell* base = start;
  Cell* top = start;
  size_t count = 0;  // the members so far
  uint64_t shapes = 0;
  KeyIndex* byKey = nullptr;
  p = skipWS(p + 1, end);
  if (p == end) return failAt(p, "EOF");
  if (*p != '"') {
    if (*p != '}') return badAt(p, "looking for beginning of object key string");
  } else {
    for (;;) {
      // p at the opening quote of a key.
      const char* const k = p + 1;
      uintptr_t key;
      size_t keyLen;
      std::string_view text;
      unsigned shape;
      unsigned stops;
      if (has16(k) && (stops = scan::stops(k)) != 0 && k[scan::first(stops)] == '"') {
        // A plain key that ends within sixteen bytes: most are.
        keyLen = scan::first(stops);
        key = reinterpret_cast<uintptr_t>(k);
        text = std::string_view(k, keyLen);
        shape = shapeAt(k, keyLen);
        p = k + keyLen + 1;
        // The colon, a blank after it and the value's first byte lie within
        // the sixteen bytes.
        QUOR_ASSUME(keyLen > 12 || p + 3 <= k + scan::kWidth);
        if (keyLen <= 12 && std::memcmp(p, ": ", 2) == 0) {
          p += 2;
        } else if (keyLen <= 12 && *p == ':') {
          p += 1;
        } else {
          p = colon(p);
          if (!p) return nullptr;
        }
      } else {
        p = otherKey(p, key, keyLen);
        if (!p) return nullptr;
        text = keyOf(key, keyLen);
        shape = shapeOf(text);
        p = colon(p);
        if (!p) return nullptr;
      }
      if constexpr (kBuild) {
        // A repeated key keeps its first place and takes the later value.
        if (Cell* m = findKey(base, top, count, text, shape, shapes, byKey, depth)) [[unlikely]] {
          if (repeatedKey_ == ReadFacts::kNowhere) repeatedKey_ = static_cast<size_t>(k - 1 - in_.data());
          if (keyLen & kDecoded) scratch_->keys.resize(key);
          p = repeated(p, end, base, top, static_cast<size_t>(m - base), depth);
        } else {
          room<2>(base, top);
          detail::Build::setKey(*top, key, keyLen);
          top += 2;
          ++count;
          p = value(p, end, top - 1, depth);
        }
      } else {
        if (keyLen & kDecoded) scratch_->keys.resize(key);
        p = value(p, end, dst, depth);  // when validating, every value's cell
      }
      if (!p) return nullptr;
      if (has16(p)) {
        // Most members end with a comma, a blank and the next key's quote,
        // or the closing brace, within readable bytes.
        if (*p == ',') {
          QUOR_ASSUME(has16(p));  // p[1] and p[2] are readable
          const char* q = p + 1 + (p[1] == ' ');
          if (*q == '"') {
            p = q;
            continue;
          }
        } else if (*p == '}') {
          break;
        }
      }
      p = next(p, end, '}', "after object key:value pair");
      if (!p) return nullptr;
      if (*p == '}') break;
      p = skipWS(p + 1, end);
      if (p == end) return failAt(p, "EOF");
      if (*p != '"') return badAt(p, "looking for beginning of object key string");
    }
  }
  if constexpr (kBuild) {
    makeObject(base, top, *dst);
    left(base, start);
  } else {
    noteSpan(open, p + 1);
  }
  return p + 1;
}

template <Mode M>
const char* Parser<M>::repeated(const char* p, const char* end, Cell*& base, Cell*& top, size_t at, int depth) {
  room<1>(base, top);
  p = value(p, end, top, depth);
  if (p) base[at + 1] = std::move(*top);
  return p;
}

// p at '[', depth: its own.
template <Mode M>
[[gnu::noinline]] const char* Parser<M>::list(const char* p, Cell* dst, int depth) {
  const char* const end = in_.data() + in_.size();
  const char* const open = p;
  Cell* const start = dst + 1;
  Cell* base = start;
  Cell* top = start;
  p = skipWS(p + 1, end);
  if (p == end) return failAt(p, "EOF");
  if (*p == '}') return badAt(p, "looking for beginning of value");
  if (*p != ']') {
    for (;;) {
      if constexpr (kBuild) room<1>(base, top);
      Cell* const item = kBuild ? top++ : dst;  // when validating, every value's
      p = value(p, end, item, depth);
      if (!p) return nullptr;
      if (has16(p)) {
        // A comma (the white space after it stepped over inline), or the
        // closing bracket, within readable bytes.
        if (*p == ',') {
          p = skipWS(p + 1, end);
          if (p == end) return failAt(p, "unexpected EOF");
          continue;
        }
        if (*p == ']') break;
      }
      p = next(p, end, ']', "after array element");
      if (!p) return nullptr;
      if (*p == ']') break;
      p = skipWS(p + 1, end);
      if (p == end) return failAt(p, "unexpected EOF");
    }
  }
  if constexpr (kBuild) {
    makeList(base, top, *dst);
    left(base, start);
  } else {
    noteSpan(open, p + 1);
  }
  return p + 1;
}

}  // namespace

StatusOr<Value> ParseJSON(std::string_view bytes) { return Parser<Mode::kRead>(bytes, nullptr).parseText(); }

StatusOr<Value> ParseJSON(std::string_view bytes, ReadFacts& facts) {
  return Parser<Mode::kRead>(bytes, &facts).parseText();
}

bool ValidateJSON(std::string_view bytes, Spans* spans, size_t minSpan) {
  return Parser<Mode::kValidate>(bytes, spans, minSpan).validateText();
}

}  // namespace quorvane
