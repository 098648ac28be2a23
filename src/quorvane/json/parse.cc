// The JSON reader: a recursive descent over the bytes, one function per
// container kind, that keeps number texts as written and follows the
// tokenizer model of the format: the texts "EOF" (input ended where a key,
// a comma or a closing bracket may come) and "unexpected EOF" (input ended
// where a value must begin, or inside a token) tell the two kinds of
// truncation apart. Nesting is refused past kMaxNesting, which bounds the
// recursion.
//
// The common forms take the fast paths: strings without escapes or
// multi-byte characters are found sixteen bytes at a time and taken
// straight from the input, keys that fit a string's own buffer are copied
// with one fixed-width move, plain numbers are scanned in one loop, one
// blank after a colon or a comma is stepped over without a loop. Escapes,
// UTF-8 repair and errors are handled out of line.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "quorvane/base/text.h"
#include "quorvane/base/utf8.h"
#include "quorvane/json/arena_block.h"
#include "quorvane/json/json.h"

namespace quorvane {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

// Keys up to this length are held in the string's own buffer.
constexpr size_t kLocalKey = detail::kLocalText;

// A pending member or list element. Members and elements of every open
// container are gathered on one scratch stack and moved into their
// container once it is complete, so each container is allocated once, at
// its final size. A key stays where it is in the input until then (or in
// the decoded-key text when it holds escapes or non-ASCII bytes).
struct Slot {
  uintptr_t key;  // an input key's address, or (kDecoded) its offset in the decoded keys
  size_t keyLen;  // with the flags below
  Value value;
};
constexpr size_t kDecoded = size_t{1} << (sizeof(size_t) * 8 - 1);
// The key is not followed by kLocalKey readable input bytes.
constexpr size_t kNearEnd = size_t{1} << (sizeof(size_t) * 8 - 2);
constexpr size_t kKeyFlags = kDecoded | kNearEnd;

using KeyIndex = std::unordered_map<std::string, size_t>;

// The scratch stacks keep their capacity from one document to the next
// (within bounds). Slots past the ones in use always hold null.
struct Scratch {
  std::vector<Slot> slots;
  std::string keys;
};
Scratch& threadScratch() {
  thread_local Scratch s;
  return s;
}
constexpr size_t kKeepSlots = 4096;

// The slots a text of n bytes can use: a value's slot is never above the
// position of its first byte (a container's first member or element takes
// the slot above the container's own and begins after its bracket; each
// later one takes one slot more and begins at least one byte further), so
// nested brackets ("[[[[") use a slot per byte. A stack of this many slots
// needs no test for room, and a failed read clears no more.
inline size_t mostValues(size_t n) { return n + 1; }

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

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Objects with this many members find repeated keys through a hash map.
constexpr size_t kLinearKeys = 16;

// A member key made in place from input bytes of which at least kLocalKey
// are readable: the copy has a fixed width (no call), the length is set
// after it.
struct InputKey {
  const char* p;
  size_t n;
  operator std::string() const {  // NOLINT: made in place
    if (!p) __builtin_unreachable();  // spares std::string's test for a null text
    std::string s(p, kLocalKey);
    s.resize(n);
    return s;
  }
};

// White space from p on (a run of blanks eight bytes at a time).
[[gnu::noinline]] const char* skipSpaces(const char* p, const char* end) {
  if (end - p >= 8) {
    // Most runs are a few blanks before a token.
    uint64_t w;
    std::memcpy(&w, p, 8);
    const uint64_t other = w ^ (kOnes * ' ');
    if (other != 0) {
      p += static_cast<size_t>(__builtin_ctzll(other)) / 8;
      if (static_cast<unsigned char>(*p) > ' ') return p;
    }
  }
  while (p != end) {
    const char c = *p;
    if (c == ' ' && end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      const uint64_t other = w ^ (kOnes * ' ');
      p += other == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(other)) / 8;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++p;
  }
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
  if (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (const uint64_t other = w ^ (kOnes * ' ')) {
      const char* q = p + static_cast<size_t>(__builtin_ctzll(other)) / 8;
      if (static_cast<unsigned char>(*q) > ' ') return q;
    }
  }
  return skipSpaces(p, end);
}

// Masks over the sixteen bytes from p, all readable: bit i stands for p[i].
#ifdef __SSE2__
inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

// The bytes that end a plain string: a quote, a backslash, a control byte or
// a non-ASCII one.
inline unsigned stops16(const char* p) {
#ifdef __SSE2__
  // With bit 1 flipped, the quote (0x22) becomes 0x20 and the control
  // bytes stay below it: one signed compare below 0x21 flags them, and the
  // non-ASCII bytes (negative), together.
  const __m128i w = load16(p);
  const __m128i low = _mm_cmplt_epi8(_mm_xor_si128(w, _mm_set1_epi8(2)), _mm_set1_epi8(0x21));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(low, _mm_cmpeq_epi8(w, _mm_set1_epi8('\\')))));
#else
  unsigned m = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) m |= 1u << i;
  }
  return m;
#endif
}

// The digits.
inline unsigned digits16(const char* p) {
#ifdef __SSE2__
  // Shifted so that '0'..'9' become -128..-119, the smallest signed bytes.
  const __m128i x = _mm_sub_epi8(load16(p), _mm_set1_epi8(static_cast<char>('0' + 128)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(-128 + 10))));
#else
  unsigned m = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (static_cast<unsigned char>(p[i] - '0') < 10) m |= 1u << i;
  }
  return m;
#endif
}

// The '0' bytes.
inline unsigned zeros16(const char* p) {
#ifdef __SSE2__
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(p), _mm_set1_epi8('0'))));
#else
  unsigned m = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (p[i] == '0') m |= 1u << i;
  }
  return m;
#endif
}

// Texts up to this length are held inline in a value.
constexpr size_t kShortText = 14;

// p just past an opening quote: the closing quote when the string runs to
// it without an escape, a control byte or a non-ASCII byte, else null.
[[gnu::always_inline]] inline const char* plainEnd(const char* p, const char* end) {
#ifdef __SSE2__
  while (end - p >= 16) {
    if (const unsigned mask = stops16(p)) {
      p += __builtin_ctz(mask);
      return *p == '"' ? p : nullptr;
    }
    p += 16;
  }
#endif
  // Eight bytes at a time: the lowest byte of a word that is a quote, a
  // backslash, a control byte or not ASCII ends the scan (a flag above it
  // may be false, the lowest never is).
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    const uint64_t q = w ^ (kOnes * '"');
    const uint64_t b = w ^ (kOnes * '\\');
    const uint64_t stop = ((w - kOnes * 0x20) | ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | w) & kHigh;
    if (!stop) {
      p += 8;
      continue;
    }
    p += __builtin_ctzll(stop) / 8;
    return *p == '"' ? p : nullptr;
  }
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p;
    if (c == '\\' || c < 0x20 || c >= 0x80) return nullptr;
  }
  return nullptr;
}

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Sets bit i % 64 of the word; whether it was set.
inline bool testAndSet(uint64_t& word, unsigned i) {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
  bool was;
  asm("btsq %2, %0" : "+r"(word), "=@ccc"(was) : "r"(uint64_t{i}));  // one instruction
  return was;
#else
  const uint64_t bit = uint64_t{1} << (i % 64);
  const bool was = (word & bit) != 0;
  word |= bit;
  return was;
#endif
}

// The shape of a key: its length and its first, middle and last bytes
// (keys of one length often share their ends: "ruleset", "request"). The
// bytes are read around the key in the input, where an empty key stands
// between two quotes.
inline unsigned shapeAt(const char* k, size_t n) {
  const auto at = [k](ptrdiff_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(k[i]));
  };
  const auto len = static_cast<ptrdiff_t>(n);
  return static_cast<unsigned>(n) + 3u * at(0) + 5u * at(len / 2) + 9u * at(len - 1);
}
// The same for a key anywhere (a decoded one, say).
inline unsigned shapeOf(std::string_view k) {
  return k.empty() ? 17u * '"' : shapeAt(k.data(), k.size());
}

class Parser {
 public:
  Parser(std::string_view in, ReadFacts* facts)
      : in_(in),
        last16_(in.size() >= 16 ? reinterpret_cast<uintptr_t>(in.data() + in.size() - 16) : 0),
        facts_(facts) {}

  StatusOr<Value> parseText() {
    Scratch& s = threadScratch();
    // Leaves the stacks empty however the reading ends (an allocation
    // failure included); a failure leaves values on them.
    struct Done {
      Scratch& s;
      size_t most;  // no more slots than this can have been used
      bool clean = false;
      ~Done() {
        if (!clean) {
          const size_t used = std::min(most, s.slots.size());
          for (size_t i = 0; i < used; ++i) s.slots[i].value = Value();
        }
        s.keys.clear();
        if (s.slots.size() > kKeepSlots) std::vector<Slot>().swap(s.slots);
      }
    } done{s, mostValues(in_.size())};
    scratch_ = &s;
    const size_t most = done.most;
    if (s.slots.size() < most) prepare(s.slots, most);
    const char* p = most <= s.slots.size() ? document<false>() : document<true>();
    if (!p) return Status::Plain(std::move(err_));
    done.clean = true;
    if (facts_) {
      facts_->canonicalNumbers = canonical_;
      facts_->depth = deepest_;
    }
    return std::move(s.slots[0].value);
  }

 private:
  // The functions below read from p and return the position after what
  // they read, or null on an error (err_ set). kGrow: the slot stack may
  // need to grow (a large text), so slot pointers are taken again after
  // anything that may push.
  template <bool kGrow>
  const char* document();
  // A value into dst (null), p not at the end; top: the first free slot.
  template <bool kGrow>
  const char* value(const char* p, const char* end, Slot* dst, Slot* top, int depth);
  template <bool kGrow>
  const char* object(const char* p, Slot* dst, Slot* top, int depth);
  template <bool kGrow>
  const char* list(const char* p, Slot* dst, Slot* top, int depth);
  // Room for the slot at top (kGrow), keeping the slots at `keep` pointing
  // at the same slots.
  template <class... Ptrs>
  void room(Slot*& top, Ptrs*&... keep) {
    if (top != scratch_->slots.data() + scratch_->slots.size()) return;
    Slot* old = scratch_->slots.data();
    Slot* now = grow(scratch_->slots);
    top = now + (top - old);
    ((keep = now + (keep - old)), ...);
  }
  // A member's or an element's value into `slot`: the position after it,
  // or null. With kGrow, base, top and dst follow the stack when it moves.
  template <bool kGrow>
  [[gnu::always_inline]] const char* element(const char* p, const char* end, Slot* slot,
                                             Slot*& base, Slot*& top, Slot*& dst, int depth) {
    if constexpr (kGrow) {
      Slot* old = slotsNow();
      p = value<kGrow>(p, end, slot, top, depth);
      rebase(old, base, top, dst);
      return p;
    } else {
      return value<kGrow>(p, end, slot, top, depth);
    }
  }
  // What follows a member or an element at p: the position of the comma or
  // the closing bracket (past white space), or null.
  [[gnu::always_inline]] const char* next(const char* p, const char* end, char closer,
                                          const char* context) {
    if (p == end || (*p != ',' && *p != closer)) return separator(p, closer, context);
    return p;
  }
  // After a nested container (kGrow): the stack may have moved.
  template <class... Ptrs>
  void rebase(Slot* old, Ptrs*&... keep) {
    Slot* now = scratch_->slots.data();
    ((keep = now + (keep - old)), ...);
  }
  Slot* slotsNow() const { return scratch_->slots.data(); }

  [[gnu::noinline, gnu::cold]] bool fail(std::string msg) {
    err_ = std::move(msg);
    return false;
  }
  [[gnu::noinline, gnu::cold]] bool invalid(unsigned char c, std::string_view context) {
    std::string q = quote(std::string(1, static_cast<char>(c)));
    std::string shown;
    if (c == '\'') shown = "'\\''";
    else if (c == '"') shown = "'\"'";
    else shown = "'" + q.substr(1, q.size() - 2) + "'";
    return fail("invalid character " + shown + " " + std::string(context));
  }
  // What follows a member or an element when it is not at p: the comma or
  // the closing bracket past white space, else null.
  [[gnu::noinline]] const char* separator(const char* p, char closer, const char* context) {
    const char* const end = in_.data() + in_.size();
    for (;;) {
      if (p == end) return failAt("EOF");
      if (*p == ',' || *p == closer) return p;
      if (!isSpace(*p)) return badAt(*p, context);
      p = skipSpaces(p + 1, end);
    }
  }
  // The same as a null position, for the readers.
  [[gnu::noinline, gnu::cold]] const char* failAt(const char* msg) {
    fail(msg);
    return nullptr;
  }
  [[gnu::noinline, gnu::cold]] const char* badAt(char c, const char* context) {
    invalid(static_cast<unsigned char>(c), context);
    return nullptr;
  }
  [[gnu::noinline, gnu::cold]] const char* badLiteral(const char* p, std::string_view word) {
    badWord(p, word);
    return nullptr;
  }
  bool badWord(const char* p, std::string_view word) {
    const char* end = in_.data() + in_.size();
    for (size_t i = 0; i < word.size(); ++i) {
      if (p + i == end) return fail("unexpected EOF");
      if (p[i] != word[i]) {
        return invalid(static_cast<unsigned char>(p[i]), "in literal " + std::string(word) +
                                                              " (expecting '" +
                                                              std::string(1, word[i]) + "')");
      }
    }
    return fail("unexpected EOF");  // not reached: the word was there
  }

  // The number at p (a '-' or a digit); sets `canonical_` false unless it
  // is in one of the plain forms that are canonical as written: an
  // integer, or a fraction without trailing zeros, of at most 15
  // significant digits (which read back as the same double and are its
  // shortest text), not a negative zero, not below 1e-6 (whose canonical
  // text has an exponent). Null on a malformed number.
  [[gnu::always_inline]] const char* number(const char* p, const char* end, Value& out) {
    const char* start = p;
    if (*p == '-') {
      ++p;
      if (p == end) return failAt("unexpected EOF");
      if (!isDigit(*p)) return badAt(*p, "in numeric literal");
    }
    const char* intStart = p;
    if (*p == '0') {
      ++p;
    } else {
      do ++p;
      while (p != end && isDigit(*p));
    }
    const bool zeroInt = *intStart == '0';
    size_t sig = zeroInt ? 0 : static_cast<size_t>(p - intStart);
    bool plain = true;
    if (p != end && (*p == '.' || *p == 'e' || *p == 'E')) {
      if (*p == '.') {
        ++p;
        if (p == end) return failAt("unexpected EOF");
        if (!isDigit(*p)) return badAt(*p, "after decimal point in numeric literal");
        const char* fracStart = p;
        do ++p;
        while (p != end && isDigit(*p));
        const char* lead = fracStart;
        if (zeroInt) {
          while (lead != p && *lead == '0') ++lead;
          if (lead - fracStart >= 6) plain = false;  // below 1e-6, or zero with a fraction
        }
        sig += static_cast<size_t>(p - lead);
        if (p[-1] == '0') plain = false;
      }
      if (p != end && (*p == 'e' || *p == 'E')) {
        plain = false;
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        if (p == end) return failAt("unexpected EOF");
        if (!isDigit(*p)) return badAt(*p, "in exponent of numeric literal");
        do ++p;
        while (p != end && isDigit(*p));
      }
    } else if (zeroInt && start != intStart) {
      plain = false;  // -0
    }
    if (!plain || sig > 15) canonical_ = false;
    out = Value::NumberText(std::string_view(start, static_cast<size_t>(p - start)));
    return p;
  }

  // The string whose opening quote is at p into out (null).
  [[gnu::always_inline]] const char* string(const char* p, const char* end, Value& out) {
    const char* const s = p + 1;
    const char* from = s;
    if (has16(s)) {
      // Most strings end within sixteen bytes: a short one is made from the
      // bytes at hand.
      if (const unsigned stops = stops16(s)) {
        const size_t n = static_cast<size_t>(__builtin_ctz(stops));
        if (s[n] != '"') return decodeValue(p, out);
        if (n <= kShortText) detail::Build::text(out, Kind::String, s, n);
        else ::new (&out) Value(Value::String(std::string_view(s, n)));
        return s + n + 1;
      }
      from = s + 16;
    }
    const char* q = plainEnd(from, end);
    if (!q) return decodeValue(p, out);
    ::new (&out) Value(Value::String(std::string_view(s, static_cast<size_t>(q - s))));
    return q + 1;
  }

  // The object or list at p into dst (null), one level deeper than depth.
  template <bool kGrow>
  [[gnu::always_inline]] const char* nested(const char* p, Slot* dst, Slot* top, int depth) {
    if (depth >= kMaxNesting) return failAt("exceeded max depth of 1000");
    if (depth >= deepest_) deepest_ = depth + 1;
    return *p == '{' ? object<kGrow>(p, dst, top, depth + 1) : list<kGrow>(p, dst, top, depth + 1);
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
  // Fewer than sixteen bytes hold at most fifteen significant digits.
  [[gnu::always_inline]] const char* shortNumber(const char* p, Value& out) {
    const unsigned other = ~digits16(p);  // bits from 16 on: past the bytes
    const size_t neg = *p == '-';
    size_t len = static_cast<size_t>(__builtin_ctz(other >> neg));
    if (len == 0) return nullptr;
    const bool zeroInt = p[neg] == '0';
    if (zeroInt) len = 1;
    len += neg;
    if (len >= 16) return nullptr;
    bool plain;
    if (p[len] == '.') {
      const size_t frac = static_cast<size_t>(__builtin_ctz(other >> (len + 1)));
      if (frac == 0 || len + 1 + frac >= 16) return nullptr;
      // Below 1e-6 (six zeros after "0.") the canonical text has an exponent.
      const bool tiny = zeroInt && __builtin_ctz(~zeros16(p) >> (len + 1)) >= 6;
      len += 1 + frac;
      plain = !tiny && p[len - 1] != '0';
    } else {
      plain = !(zeroInt && neg);  // -0
    }
    if ((p[len] | 0x20) == 'e') return nullptr;
    if (!plain) canonical_ = false;
    if (len <= kShortText) detail::Build::text(out, Kind::Number, p, len);
    else ::new (&out) Value(Value::NumberText(std::string_view(p, len)));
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
      if (pos_ >= in_.size()) return fail("unexpected EOF");
      const auto c = static_cast<unsigned char>(in_[pos_]);
      int h = hexVal(c);
      if (h < 0) return invalid(c, "in \\u hexadecimal character escape");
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
      if (pos_ >= n) return fail("unexpected EOF");
      const auto c = static_cast<unsigned char>(p[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return invalid(c, "in string literal");
      if (c >= 0x80) {
        utf8::Decoded d = utf8::decode(in_, pos_);
        if (d.valid) s.append(p + pos_, static_cast<size_t>(d.width));
        else utf8::append(s, utf8::kReplacement);
        pos_ += static_cast<size_t>(d.width);
        continue;
      }
      // Backslash.
      ++pos_;
      if (pos_ >= n) return fail("unexpected EOF");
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
            utf8::append(s, utf8::kReplacement);
          } else if (u >= 0xDC00 && u < 0xE000) {
            utf8::append(s, utf8::kReplacement);
          } else {
            utf8::append(s, u);
          }
          break;
        }
        default:
          return invalid(e, "in string escape code");
      }
    }
  }

  // The slot among [base, top) of the member with this key, or null;
  // records the key as seen. Small objects compare keys only when one of
  // the same shape was seen before (a bit of `shapes`), length first; large
  // ones keep an index of their keys.
  [[gnu::always_inline]] Slot* findKey(Slot* base, Slot* top, size_t count, std::string_view key,
                                       unsigned shape, uint64_t& shapes,
                                       std::unique_ptr<KeyIndex>& byKey) {
    if (count < kLinearKeys) {
      return testAndSet(shapes, shape) ? findLinear(base, top, key) : nullptr;
    }
    return findHashed(base, top, key, byKey);
  }
  [[gnu::noinline]] Slot* findLinear(Slot* base, Slot* top, std::string_view key) {
    for (Slot* s = base; s != top; ++s) {
      if ((s->keyLen & ~kKeyFlags) == key.size() && keyOf(*s) == key) return s;
    }
    return nullptr;
  }
  [[gnu::noinline]] Slot* findHashed(Slot* base, Slot* top, std::string_view key,
                                     std::unique_ptr<KeyIndex>& byKey) {
    if (!byKey) {
      byKey = std::make_unique<KeyIndex>();
      for (Slot* s = base; s != top; ++s) byKey->emplace(keyOf(*s), s - base);
    }
    auto [it, added] = byKey->emplace(key, top - base);
    return added ? nullptr : base + it->second;
  }

  std::string_view keyOf(const Slot& s) const { return keyOf(s.key, s.keyLen); }
  std::string_view keyOf(uintptr_t key, size_t keyLen) const {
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
      if (p == end) return failAt("unexpected EOF");
      if (*p != ':') return badAt(*p, "after object key");
    }
    ++p;
    if (p != end && *p == ' ') ++p;
    if (p == end) return failAt("unexpected EOF");
    return p;
  }

  // Makes the object of slots [base, top) (their values moved out) into
  // `out`, which is null.
  [[gnu::always_inline]] void makeObject(Slot* base, Slot* top, Value& out) {
    detail::ObjectData* d = detail::Build::object(static_cast<size_t>(top - base));
    detail::Build::into(out, d);
    Members& ms = d->members;
    for (Slot* s = base; s != top; ++s) {
      if (ms.size() == ms.capacity()) __builtin_unreachable();  // reserved: no test for room
      if (s->keyLen <= kLocalKey) {
        ms.emplace_back(InputKey{reinterpret_cast<const char*>(s->key), s->keyLen},
                        std::move(s->value));
      } else {
        longKey(s->keyLen);
        ms.emplace_back(KeyText{keyOf(*s)}, std::move(s->value));
      }
    }
  }
  // A key that may not fit a string's own buffer: a block of its own that
  // a tree cut from the line arena must give back.
  static void longKey(size_t keyLen) {
    if ((keyLen & ~kKeyFlags) > kLocalKey) detail::arenaRefersOut();
  }

  [[gnu::always_inline]] static void makeList(Slot* base, Slot* top, Value& out) {
    detail::ListData* d = detail::Build::list(static_cast<size_t>(top - base));
    detail::Build::into(out, d);
    Items& items = d->items;
    for (Slot* s = base; s != top; ++s) {
      if (items.size() == items.capacity()) __builtin_unreachable();  // reserved
      items.push_back(std::move(s->value));
    }
  }

  // Slots for a text of up to `most` values when the stack has fewer: as
  // many as are kept between documents, or a start for growing.
  [[gnu::noinline]] static void prepare(std::vector<Slot>& slots, size_t most) {
    if (most <= kKeepSlots) slots.resize(kKeepSlots);
    else if (slots.empty()) slots.resize(64);
  }

  // Room for one more slot; the stack's data may move.
  [[gnu::noinline]] static Slot* grow(std::vector<Slot>& v) {
    v.resize(std::max<size_t>(64, v.size() * 2));
    return v.data();
  }

  // Whether sixteen bytes are readable from p.
  bool has16(const char* p) const { return reinterpret_cast<uintptr_t>(p) <= last16_; }

  std::string_view in_;
  uintptr_t last16_;  // the last position with sixteen bytes from it, or 0
  size_t pos_ = 0;  // the cursor of the out-of-line string decoder
  std::string err_;
  ReadFacts* facts_ = nullptr;
  Scratch* scratch_ = nullptr;
  bool canonical_ = true;
  int deepest_ = 0;
};

template <bool kGrow>
const char* Parser::document() {
  Slot* slots = slotsNow();
  const char* const end = in_.data() + in_.size();
  if (in_.empty()) return failAt("unexpected EOF");
  const char* p = value<kGrow>(in_.data(), end, slots, slots + 1, 0);
  if (!p) return nullptr;
  p = skipWS(p, end);
  if (p != end) return failAt("unexpected data after the JSON value");
  return p;
}

// White space is tested for where a token was expected, so compact text
// pays nothing for it.
template <bool kGrow>
[[gnu::always_inline]] inline const char* Parser::value(const char* p, const char* end, Slot* dst,
                                                        Slot* top, int depth) {
  // The common values first.
  if (*p == '"') return string(p, end, dst->value);
  if (isDigit(*p)) return numberAt(p, end, dst->value);
  if (*p == '{' || *p == '[') return nested<kGrow>(p, dst, top, depth);
  for (;;) {
    switch (static_cast<Begin>(kBegin.of[static_cast<unsigned char>(*p)])) {
      case kQuote:
        return string(p, end, dst->value);
      case kNumber:
        return numberAt(p, end, dst->value);
      case kOpenObject:
      case kOpenList:
        return nested<kGrow>(p, dst, top, depth);
      case kSpace:
        p = skipSpaces(p + 1, end);
        if (p == end) return failAt("unexpected EOF");
        continue;
      case kTrue:
        if (end - p < 4 || std::memcmp(p, "true", 4) != 0) return badLiteral(p, "true");
        ::new (&dst->value) Value(Value::Bool(true));
        return p + 4;
      case kFalse:
        if (end - p < 5 || std::memcmp(p, "false", 5) != 0) return badLiteral(p, "false");
        ::new (&dst->value) Value(Value::Bool(false));
        return p + 5;
      case kNull:
        if (end - p < 4 || std::memcmp(p, "null", 4) != 0) return badLiteral(p, "null");
        return p + 4;
      case kBad:
        return badAt(*p, "looking for beginning of value");
    }
    __builtin_unreachable();
  }
}

// p at '{', depth: its own.
template <bool kGrow>
[[gnu::noinline]] const char* Parser::object(const char* p, Slot* dst, Slot* top, int depth) {
  const char* const end = in_.data() + in_.size();
  Slot* base = top;
  size_t count = 0;  // the members so far
  uint64_t shapes = 0;
  std::unique_ptr<KeyIndex> byKey;
  p = skipWS(p + 1, end);
  if (p == end) return failAt("EOF");
  if (*p != '"') {
    if (*p != '}') return badAt(*p, "looking for beginning of object key string");
  } else {
    for (;;) {
      // p at the opening quote of a key.
      const char* const k = p + 1;
      uintptr_t key;
      size_t keyLen;
      std::string_view text;
      unsigned shape;
      unsigned stops;
      if (has16(k) && (stops = stops16(k)) != 0 && k[__builtin_ctz(stops)] == '"') {
        // A plain key that ends within sixteen bytes: most are.
        keyLen = static_cast<size_t>(__builtin_ctz(stops));
        key = reinterpret_cast<uintptr_t>(k);
        text = std::string_view(k, keyLen);
        shape = shapeAt(k, keyLen);
        p = k + keyLen + 1;
        // The colon, a blank after it and the value's first byte lie within
        // the sixteen bytes.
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
      // A repeated key keeps its first place and takes the later value.
      Slot* m = findKey(base, top, count, text, shape, shapes, byKey);
      if (m) {
        if (keyLen & kDecoded) scratch_->keys.resize(key);
        m->value = Value();
      } else {
        if constexpr (kGrow) room(top, base, dst);
        m = top++;
        ++count;
        m->key = key;
        m->keyLen = keyLen;
      }
      p = element<kGrow>(p, end, m, base, top, dst, depth);
      if (!p) return nullptr;
      if (has16(p)) {
        // Most members end with a comma, a blank and the next key's quote,
        // or the closing brace, within readable bytes.
        if (*p == ',') {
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
      if (p == end) return failAt("EOF");
      if (*p != '"') return badAt(*p, "looking for beginning of object key string");
    }
  }
  makeObject(base, top, dst->value);
  return p + 1;
}

// p at '[', depth: its own.
template <bool kGrow>
[[gnu::noinline]] const char* Parser::list(const char* p, Slot* dst, Slot* top, int depth) {
  const char* const end = in_.data() + in_.size();
  Slot* base = top;
  p = skipWS(p + 1, end);
  if (p == end) return failAt("EOF");
  if (*p == '}') return badAt('}', "looking for beginning of value");
  if (*p != ']') {
    for (;;) {
      if constexpr (kGrow) room(top, base, dst);
      Slot* item = top++;
      p = element<kGrow>(p, end, item, base, top, dst, depth);
      if (!p) return nullptr;
      if (has16(p)) {
        // A comma (the white space after it stepped over inline), or the
        // closing bracket, within readable bytes.
        if (*p == ',') {
          p = skipWS(p + 1, end);
          if (p == end) return failAt("unexpected EOF");
          continue;
        }
        if (*p == ']') break;
      }
      p = next(p, end, ']', "after array element");
      if (!p) return nullptr;
      if (*p == ']') break;
      p = skipWS(p + 1, end);
      if (p == end) return failAt("unexpected EOF");
    }
  }
  makeList(base, top, dst->value);
  return p + 1;
}

}  // namespace

StatusOr<Value> ParseJSON(std::string_view bytes) { return Parser(bytes, nullptr).parseText(); }

StatusOr<Value> ParseJSON(std::string_view bytes, ReadFacts& facts) {
  return Parser(bytes, &facts).parseText();
}

}  // namespace quorvane
