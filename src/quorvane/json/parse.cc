// The JSON reader. A hand-written recursive descent over the bytes that
// keeps number texts as written and follows the tokenizer model of the
// format: the texts "EOF" (input ended where a key, a comma or a closing
// bracket may come) and "unexpected EOF" (input ended where a value must
// begin, or inside a token) tell the two kinds of truncation apart.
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
#include "quorvane/json/json.h"

namespace quorvane {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

class Parser {
 public:
  explicit Parser(std::string_view in, ReadFacts* facts = nullptr) : in_(in), facts_(facts) {}

  StatusOr<Value> parseText() {
    Value v;
    if (!parseValue(v, 0)) return Status::Plain(err_);
    skipWS();
    if (pos_ < in_.size()) return Status::Plain("unexpected data after the JSON value");
    if (facts_) {
      facts_->canonicalNumbers = canonical_;
      facts_->depth = deepest_;
    }
    return v;
  }

 private:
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
  bool atEnd() const { return pos_ >= in_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(in_[pos_]); }
  void skipWS() {
    // Compact text has no white space between tokens: one test then.
    // One blank before a token (after a colon or a comma): no loop.
    const size_t n = in_.size();
    if (pos_ < n && static_cast<unsigned char>(in_[pos_]) > ' ') return;
    if (pos_ + 1 < n && in_[pos_] == ' ' && static_cast<unsigned char>(in_[pos_ + 1]) > ' ') {
      ++pos_;
      return;
    }
    skipSpaces();
  }
  void skipSpaces() {
    const char* p = in_.data();
    const size_t n = in_.size();
    while (pos_ < n) {
      const char c = p[pos_];
      if (c == ' ' && pos_ + 8 <= n) {
        // A run of blanks (indentation) eight bytes at a time.
        uint64_t w;
        std::memcpy(&w, p + pos_, 8);
        const uint64_t other = w ^ (kOnes * ' ');
        pos_ += other == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(other)) / 8;
        continue;
      }
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Reads one value; the input must hold one (else "unexpected EOF").
  // Inlined into the loops of objects and lists, so that a scalar member
  // costs no call.
  [[gnu::always_inline]] bool parseValue(Value& out, int depth) {
    skipWS();
    if (atEnd()) return fail("unexpected EOF");
    unsigned char c = peek();
    switch (c) {
      case '{':
        return parseObject(out, depth + 1);
      case '[':
        return parseList(out, depth + 1);
      case '"': {
        // Most strings hold no escape and no multi-byte character: they
        // become values straight from the input.
        std::string_view plain;
        if (plainString(plain)) {
          out = Value::String(plain);
          return true;
        }
        return parseStringValue(out);
      }
      case 't':
        return literal("true", out, Value::Bool(true));
      case 'f':
        return literal("false", out, Value::Bool(false));
      case 'n':
        return literal("null", out, Value::Null());
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parseNumber(out);
        return invalid(c, "looking for beginning of value");
    }
  }

  bool literal(std::string_view word, Value& out, Value v) {
    for (size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= in_.size()) return fail("unexpected EOF");
      if (in_[pos_ + i] != word[i]) {
        return invalid(static_cast<unsigned char>(in_[pos_ + i]),
                       "in literal " + std::string(word) + " (expecting '" +
                           std::string(1, word[i]) + "')");
      }
    }
    pos_ += word.size();
    out = std::move(v);
    return true;
  }

  [[gnu::always_inline]] bool parseNumber(Value& out) {
    size_t start = pos_;
    auto digit = [&] { return !atEnd() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '-') {
      ++pos_;
      if (atEnd()) return fail("unexpected EOF");
      if (!digit()) return invalid(peek(), "in numeric literal");
    }
    // The plain forms that are canonical as written: an integer, or a
    // fraction without trailing zeros, of at most 15 significant digits
    // (which read back as the same double and are its shortest text), not
    // a negative zero, not below 1e-6 (whose canonical text has an
    // exponent). Anything else leaves the check to the caller.
    bool plain = true;
    const size_t intStart = pos_;
    if (peek() == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    const bool zeroInt = pos_ - intStart == 1 && in_[intStart] == '0';
    size_t sig = zeroInt ? 0 : pos_ - intStart;
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (atEnd()) return fail("unexpected EOF");
      if (!digit()) return invalid(peek(), "after decimal point in numeric literal");
      const size_t fracStart = pos_;
      while (digit()) ++pos_;
      size_t lead = 0;
      if (zeroInt) {
        while (fracStart + lead < pos_ && in_[fracStart + lead] == '0') ++lead;
        if (lead >= 6) plain = false;  // below 1e-6, or zero with a fraction
      }
      sig += pos_ - fracStart - lead;
      if (in_[pos_ - 1] == '0') plain = false;
    } else if (zeroInt && start != intStart) {
      plain = false;  // -0
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      plain = false;
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (atEnd()) return fail("unexpected EOF");
      if (!digit()) return invalid(peek(), "in exponent of numeric literal");
      while (digit()) ++pos_;
    }
    if (!plain || sig > 15) canonical_ = false;
    out = Value::NumberText(in_.substr(start, pos_ - start));
    return true;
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
      if (atEnd()) return fail("unexpected EOF");
      int h = hexVal(peek());
      if (h < 0) return invalid(peek(), "in \\u hexadecimal character escape");
      v = v * 16 + static_cast<uint32_t>(h);
      ++pos_;
    }
    return true;
  }

  // pos_ at the opening quote. When the string runs to its closing quote
  // without an escape, a control byte or a non-ASCII byte, takes it and
  // moves past it.
  [[gnu::always_inline]] bool plainString(std::string_view& out) {
    const char* p = in_.data();
    size_t i = pos_ + 1, n = in_.size();
#ifdef __SSE2__
    // Sixteen bytes at a time: a signed compare below 0x20 flags the
    // control bytes and the non-ASCII ones (negative) together.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (i + 16 <= n) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash));
      const __m128i hit = _mm_or_si128(ends, _mm_cmplt_epi8(w, space));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (mask == 0) {
        i += 16;
        continue;
      }
      i += static_cast<size_t>(__builtin_ctz(mask));
      if (p[i] != '"') return false;
      out = std::string_view(p + pos_ + 1, i - pos_ - 1);
      pos_ = i + 1;
      return true;
    }
#endif
    // Eight bytes at a time: the lowest byte of a word that is a quote, a
    // backslash, a control byte or not ASCII ends the scan (a flag above
    // it may be false, the lowest never is).
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      uint64_t q = w ^ (kOnes * '"');
      uint64_t b = w ^ (kOnes * '\\');
      uint64_t stop = ((w - kOnes * 0x20) | ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | w) & kHigh;
      if (!stop) {
        i += 8;
        continue;
      }
      i += static_cast<size_t>(__builtin_ctzll(stop)) / 8;
      if (p[i] != '"') return false;
      out = std::string_view(p + pos_ + 1, i - pos_ - 1);
      pos_ = i + 1;
      return true;
    }
    while (i < n) {
      auto c = static_cast<unsigned char>(p[i]);
      if (c == '"') {
        out = in_.substr(pos_ + 1, i - pos_ - 1);
        pos_ = i + 1;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++i;
    }
    return false;
  }

  // Kept out of parseValue so that its frame, which every nesting level
  // pays, holds no string.
  [[gnu::noinline]] bool parseStringValue(Value& out) {
    std::string s;
    if (!parseString(s)) return false;
    out = Value::String(std::move(s));
    return true;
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
      if (atEnd()) return fail("unexpected EOF");
      unsigned char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return invalid(c, "in string literal");
      if (c >= 0x80) {
        utf8::Decoded d = utf8::decode(in_, pos_);
        if (d.valid) s.append(p + pos_, d.width);
        else utf8::append(s, utf8::kReplacement);
        pos_ += d.width;
        continue;
      }
      // Backslash.
      ++pos_;
      if (atEnd()) return fail("unexpected EOF");
      unsigned char e = peek();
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

  // Members and elements are gathered on scratch stacks shared by every
  // level and moved into their container once it is complete, so each
  // container is allocated once, at its final size. A member's key stays a
  // position in the input until then (or in keys_ when it holds escapes or
  // non-ASCII bytes), so a key is copied once, into its member.
  struct Pending {
    size_t keyAt;
    size_t keyLen;  // with kDecoded: the key is in keys_, else in the input
    Value value;
  };
  static constexpr size_t kDecoded = size_t{1} << (sizeof(size_t) * 8 - 1);
  std::string_view keyOf(const Pending& m) const {
    const char* base = (m.keyLen & kDecoded) ? keys_.data() : in_.data();
    return std::string_view(base + m.keyAt, m.keyLen & ~kDecoded);
  }

  bool parseObject(Value& out, int depth) {
    if (depth > kMaxNesting) return fail("exceeded max depth of 1000");
    if (depth > deepest_) deepest_ = depth;
    ++pos_;
    const size_t base = pending_.size();
    const size_t keysBase = keys_.size();
    auto abandon = [&](bool result) {
      pending_.erase(pending_.begin() + static_cast<ptrdiff_t>(base), pending_.end());
      keys_.resize(keysBase);
      return result;
    };
    std::unique_ptr<std::unordered_map<std::string, size_t>> byKey;  // large objects only
    uint64_t shapes = 0;
    size_t count = 0;  // members so far
    bool first = true;
    for (;;) {
      skipWS();
      if (atEnd() || peek() == '}' || peek() == ']') break;
      // The key token: a comma first when a member precedes it.
      if (!first) {
        if (peek() != ',') return abandon(invalid(peek(), "after object key:value pair"));
        ++pos_;
        skipWS();
        if (atEnd()) return abandon(fail("EOF"));
      }
      if (peek() != '"') {
        return abandon(invalid(peek(), "looking for beginning of object key string"));
      }
      Pending m{0, 0, Value()};
      std::string_view key;
      if (plainString(key)) {
        m.keyAt = static_cast<size_t>(key.data() - in_.data());
        m.keyLen = key.size();
      } else {
        m.keyAt = keys_.size();
        if (!parseString(keys_)) return abandon(false);
        m.keyLen = (keys_.size() - m.keyAt) | kDecoded;
        key = std::string_view();  // keys_ may move while the value is read
      }
      // The member's value: the tokenizer takes the colon first.
      skipWS();
      if (atEnd()) return abandon(fail("unexpected EOF"));
      if (peek() != ':') return abandon(invalid(peek(), "after object key"));
      ++pos_;
      if (!parseValue(m.value, depth)) return abandon(false);
      first = false;
      // A repeated key keeps its first place and takes the later value.
      // Small objects compare keys only when one with the same length and
      // end bytes was seen before (a bit of `shapes`), length first.
      if (m.keyLen & kDecoded) key = keyOf(m);
      size_t found = SIZE_MAX;
      if (count < kLinearKeys) {
        const unsigned shape =
            key.empty() ? 0
                        : static_cast<unsigned>(key.size()) +
                              5u * static_cast<unsigned char>(key.front()) +
                              11u * static_cast<unsigned char>(key.back());
        const uint64_t bit = uint64_t{1} << (shape & 63);
        if (shapes & bit) {
          for (size_t i = base; i < base + count; ++i) {
            const Pending& o = pending_[i];
            if ((o.keyLen & ~kDecoded) == key.size() && keyOf(o) == key) {
              found = i;
              break;
            }
          }
        }
        shapes |= bit;
      } else {
        if (!byKey) {
          byKey = std::make_unique<std::unordered_map<std::string, size_t>>();
          for (size_t i = base; i < base + count; ++i) byKey->emplace(keyOf(pending_[i]), i);
        }
        auto [it, added] = byKey->emplace(key, base + count);
        if (!added) found = it->second;
      }
      if (found != SIZE_MAX) {
        pending_[found].value = std::move(m.value);
        if (m.keyLen & kDecoded) keys_.resize(m.keyAt);
      } else {
        pending_.push_back(std::move(m));
        ++count;
      }
    }
    if (atEnd()) return abandon(fail("EOF"));
    if (peek() != '}') {
      return abandon(invalid(peek(), first ? "looking for beginning of object key string"
                                           : "after object key:value pair"));
    }
    ++pos_;
    Members ms;
    ms.reserve(count);
    for (size_t i = base; i < base + count; ++i) {
      ms.emplace_back(KeyText{keyOf(pending_[i])}, std::move(pending_[i].value));
    }
    pending_.resize(base);  // values moved out: nothing left to release
    keys_.resize(keysBase);
    out = Value(Object::Take(std::move(ms)));
    return true;
  }

  bool parseList(Value& out, int depth) {
    if (depth > kMaxNesting) return fail("exceeded max depth of 1000");
    if (depth > deepest_) deepest_ = depth;
    ++pos_;
    const size_t base = items_.size();
    auto drop = [&](bool result) {
      items_.erase(items_.begin() + static_cast<ptrdiff_t>(base), items_.end());
      return result;
    };
    bool first = true;
    for (;;) {
      skipWS();
      if (atEnd() || peek() == ']' || peek() == '}') break;
      if (!first) {
        if (peek() != ',') return drop(invalid(peek(), "after array element"));
        ++pos_;
      }
      Value v;
      if (!parseValue(v, depth)) return drop(false);
      items_.push_back(std::move(v));
      first = false;
    }
    if (atEnd()) return drop(fail("EOF"));
    if (peek() != ']') {
      return drop(invalid(peek(), first ? "looking for beginning of value" : "after array element"));
    }
    ++pos_;
    Items vs(std::make_move_iterator(items_.begin() + static_cast<ptrdiff_t>(base)),
             std::make_move_iterator(items_.end()));
    items_.erase(items_.begin() + static_cast<ptrdiff_t>(base), items_.end());
    out = Value(List::Take(std::move(vs)));
    return true;
  }

  static constexpr size_t kLinearKeys = 16;
  // The scratch stacks keep their capacity from one document to the next.
  static std::vector<Pending>& memberStack() {
    thread_local std::vector<Pending> stack;
    return stack;
  }
  static std::string& keyText() {
    thread_local std::string text;
    return text;
  }
  static std::vector<Value>& itemStack() {
    thread_local std::vector<Value> stack;
    return stack;
  }
  std::vector<Pending>& pending_ = memberStack();
  std::string& keys_ = keyText();
  std::vector<Value>& items_ = itemStack();
  std::string_view in_;
  size_t pos_ = 0;
  std::string err_;
  ReadFacts* facts_ = nullptr;
  bool canonical_ = true;
  int deepest_ = 0;
};

}  // namespace

StatusOr<Value> ParseJSON(std::string_view bytes) { return Parser(bytes).parseText(); }

StatusOr<Value> ParseJSON(std::string_view bytes, ReadFacts& facts) {
  return Parser(bytes, &facts).parseText();
}

}  // namespace quorvane
