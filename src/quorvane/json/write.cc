// The order-keeping writer, normalize, clone and show.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "quorvane/base/utf8.h"
#include "quorvane/json/json.h"

namespace quorvane {

namespace {

// Bytes that appendString writes as an escape: the double quote, the
// backslash and every byte below 0x20.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

}  // namespace

namespace {

// The length of the longest prefix of p[0..n) that needs no escape, looking
// at eight bytes at a time: a word passes when none of its bytes is below
// 0x20, a double quote or a backslash.
inline uint64_t escapeBits(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t below = (w - kOnes * 0x20) & ~w;
  uint64_t q = w ^ (kOnes * '"');
  uint64_t b = w ^ (kOnes * '\\');
  return (below | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh;
}

size_t plainPrefix(const char* p, size_t n) {
  size_t i = 0;
  if (n < 8) {
    // A short text in one word: two overlapping halves, or its first,
    // middle and last bytes over harmless filler (which covers all of 1..3).
    uint64_t w;
    if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      w = a | uint64_t{b} << 32;
    } else if (n > 0) {
      w = (0x6161616161000000ull) | static_cast<unsigned char>(p[0]) |
          uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
          uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    } else {
      return 0;
    }
    if (!escapeBits(w)) return n;
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (escapeBits(w)) break;
  }
  if (i < n && n >= 8 && i + 8 > n) {
    // The last, overlapping word of the text.
    uint64_t w;
    std::memcpy(&w, p + n - 8, 8);
    if (!escapeBits(w)) return n;
  }
  while (i < n && !kNeedsEscape[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

}  // namespace

void appendString(std::string& buf, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = plainPrefix(p, n);
  if (i == n) {
    // The common case: nothing to escape, one copy.
    buf.push_back('"');
    buf.append(p, n);
    buf.push_back('"');
    return;
  }
  buf.push_back('"');
  buf.append(p, i);
  for (;;) {
    auto c = static_cast<unsigned char>(p[i++]);
    switch (c) {
      case '"': buf += "\\\""; break;
      case '\\': buf += "\\\\"; break;
      case '\b': buf += "\\b"; break;
      case '\t': buf += "\\t"; break;
      case '\n': buf += "\\n"; break;
      case '\f': buf += "\\f"; break;
      case '\r': buf += "\\r"; break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        buf.append(esc, 6);
      }
    }
    if (i == n) break;
    size_t run = plainPrefix(p + i, n - i);
    buf.append(p + i, run);
    i += run;
    if (i == n) break;
  }
  buf.push_back('"');
}

namespace {

// The writer's output: a growing byte buffer written through a raw pointer,
// so the many small pieces of a JSON text (brackets, commas, short keys and
// strings) cost a few instructions each instead of a library call. It is
// appended to the caller's buffer once, at the end.
class Out {
 public:
  Out() {
    buf_ = std::move(scratch());
    if (buf_.size() < 4096) buf_.resize(4096);
    p_ = buf_.data();
    end_ = p_ + buf_.size();
  }
  size_t size() const { return static_cast<size_t>(p_ - buf_.data()); }
  const char* data() const { return buf_.data(); }
  ~Out() {
    // Keep a modest buffer for the next text; give back a huge one.
    if (buf_.size() <= (1u << 20)) scratch() = std::move(buf_);
  }

  void reserve(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) grow(n);
  }
  void put(char c) {
    reserve(1);
    *p_++ = c;
  }
  void put(const char* s, size_t n) {
    reserve(n);
    char* d = p_;
    // Short pieces are copied with two overlapping fixed-size moves, which
    // compile to a few instructions; longer ones with memcpy.
    if (n >= 8 && n <= 16) {
      uint64_t a, b;
      std::memcpy(&a, s, 8);
      std::memcpy(&b, s + n - 8, 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t a, b;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + n - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + n - 4, &b, 4);
    } else if (n < 4) {
      for (size_t i = 0; i < n; ++i) d[i] = s[i];
    } else {
      std::memcpy(d, s, n);
    }
    p_ = d + n;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }

  void string(std::string_view text);

 private:
  static std::string& scratch() {
    thread_local std::string s;
    return s;
  }
  [[gnu::noinline]] void grow(size_t n) {
    size_t used = size();
    buf_.resize(std::max(buf_.size() * 2, used + n + 64));
    p_ = buf_.data() + used;
    end_ = buf_.data() + buf_.size();
  }

  std::string buf_;
  char* p_;
  char* end_;
};

void Out::string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* s = text.data();
  const size_t n = text.size();
  put('"');
  size_t i = 0;
  for (;;) {
    size_t run = plainPrefix(s + i, n - i);
    put(s + i, run);
    i += run;
    if (i == n) break;
    auto c = static_cast<unsigned char>(s[i++]);
    switch (c) {
      case '"': put("\\\"", 2); break;
      case '\\': put("\\\\", 2); break;
      case '\b': put("\\b", 2); break;
      case '\t': put("\\t", 2); break;
      case '\n': put("\\n", 2); break;
      case '\f': put("\\f", 2); break;
      case '\r': put("\\r", 2); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        put(esc, 6);
      }
    }
  }
  put('"');
}

void newline(Out& out, std::string_view indent, int depth) {
  out.put('\n');
  for (int i = 0; i < depth; ++i) out.put(indent);
}

// Writes v; when limit is set, stops (returning false) as soon as the output
// holds more than limit bytes, so show() never builds a huge text.
bool write(Out& out, const Value& v, std::string_view indent, int depth, size_t limit) {
  if (out.size() > limit) return false;
  switch (v.kind()) {
    case Kind::Null:
      out.put("null", 4);
      return true;
    case Kind::Bool:
      if (v.asBool()) out.put("true", 4);
      else out.put("false", 5);
      return true;
    case Kind::Number:
      out.put(v.numberText());
      return true;
    case Kind::String:
      out.string(v.asString());
      return true;
    case Kind::Decimal: {
      std::string text;
      v.asDecimal().appendTo(text);
      out.put(text);
      return true;
    }
    case Kind::Object: {
      const Members& ms = v.asObject().members();
      if (ms.empty()) {
        out.put("{}", 2);
        return true;
      }
      out.put('{');
      bool first = true;
      for (const Member& m : ms) {
        if (!first) out.put(',');
        first = false;
        if (!indent.empty()) newline(out, indent, depth + 1);
        out.string(m.key);
        out.put(':');
        if (!indent.empty()) out.put(' ');
        if (!write(out, m.value, indent, depth + 1, limit)) return false;
      }
      if (!indent.empty()) newline(out, indent, depth);
      out.put('}');
      return true;
    }
    case Kind::List: {
      const Items& items = v.asList().items();
      if (items.empty()) {
        out.put("[]", 2);
        return true;
      }
      out.put('[');
      bool first = true;
      for (const Value& e : items) {
        if (!first) out.put(',');
        first = false;
        if (!indent.empty()) newline(out, indent, depth + 1);
        if (!write(out, e, indent, depth + 1, limit)) return false;
      }
      if (!indent.empty()) newline(out, indent, depth);
      out.put(']');
      return true;
    }
  }
  return true;
}

}  // namespace

void appendValue(std::string& buf, const Value& v, std::string_view indent, int depth) {
  Out out;
  write(out, v, indent, depth, std::string::npos);
  buf.append(out.data(), out.size());
}

StatusOr<Value> normalize(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
    case Kind::Bool:
    case Kind::String:
      return v;
    case Kind::Number:
      return number(v.numberText());
    case Kind::Decimal:
      return number(v.asDecimal().toString());
    case Kind::Object: {
      Object o = v.asObject();
      if (o.absent()) return Value::Null();
      std::vector<Member> ms;
      ms.reserve(o.Len());
      for (const Member& m : o) {
        StatusOr<Value> e = normalize(m.value);
        if (!e.ok()) return e.status();
        ms.push_back(Member{m.key, std::move(e).value()});
      }
      return Value(Object::FromMembers(std::move(ms)));
    }
    case Kind::List: {
      List l = v.asList();
      std::vector<Value> items;
      items.reserve(l.size());
      for (const Value& e : l) {
        StatusOr<Value> n = normalize(e);
        if (!n.ok()) return n.status();
        items.push_back(std::move(n).value());
      }
      return Value(List::New(std::move(items)));
    }
  }
  return v;
}

StatusOr<std::string> MarshalIndent(const Value& v, std::string_view indent) {
  StatusOr<Value> n = normalize(v);
  if (!n.ok()) return n.status();
  std::string buf;
  appendValue(buf, *n, indent, 0);
  return buf;
}

StatusOr<std::string> Marshal(const Value& v) { return MarshalIndent(v, ""); }

Value clone(const Value& v) {
  switch (v.kind()) {
    case Kind::Object: {
      Object o = v.asObject();
      std::vector<Member> ms;
      ms.reserve(o.Len());
      for (const Member& m : o) ms.push_back(Member{m.key, clone(m.value)});
      return Value(Object::FromMembers(std::move(ms)));
    }
    case Kind::List: {
      List l = v.asList();
      std::vector<Value> items;
      items.reserve(l.size());
      for (const Value& e : l) items.push_back(clone(e));
      return Value(List::New(std::move(items)));
    }
    default:
      return v;
  }
}

std::string show(const Value& v) {
  constexpr size_t kShow = 80;
  Out out;
  write(out, v, "", 0, kShow);
  std::string_view text(out.data(), out.size());
  if (text.size() <= kShow) return std::string(text);
  std::string shown(utf8::cutBytes(text, kShow));
  shown += "...";
  return shown;
}

}  // namespace quorvane
