// The order-keeping writer, normalize, clone and show.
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
size_t plainPrefix(const char* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    uint64_t below = (w - kOnes * 0x20) & ~w;
    uint64_t q = w ^ (kOnes * '"');
    uint64_t b = w ^ (kOnes * '\\');
    uint64_t hit = (below | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh;
    if (hit) break;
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
    size_t old = buf.size();
    buf.resize(old + n + 2);
    char* d = buf.data() + old;
    d[0] = '"';
    if (n) std::memcpy(d + 1, p, n);
    d[n + 1] = '"';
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

void newline(std::string& buf, std::string_view indent, int depth) {
  buf.push_back('\n');
  for (int i = 0; i < depth; ++i) buf.append(indent);
}

// Writes v; when limit is set, stops (returning false) as soon as the buffer
// holds more than limit bytes, so show() never builds a huge text.
bool write(std::string& buf, const Value& v, std::string_view indent, int depth, size_t limit) {
  if (buf.size() > limit) return false;
  switch (v.kind()) {
    case Kind::Null:
      buf += "null";
      return true;
    case Kind::Bool:
      buf += v.asBool() ? "true" : "false";
      return true;
    case Kind::Number:
      buf += v.numberText();
      return true;
    case Kind::String:
      appendString(buf, v.asString());
      return true;
    case Kind::Decimal:
      v.asDecimal().appendTo(buf);
      return true;
    case Kind::Object: {
      Object o = v.asObject();
      if (o.Len() == 0) {
        buf += "{}";
        return true;
      }
      buf.push_back('{');
      bool first = true;
      for (const Member& m : o) {
        if (!first) buf.push_back(',');
        first = false;
        if (!indent.empty()) newline(buf, indent, depth + 1);
        appendString(buf, m.key);
        buf.push_back(':');
        if (!indent.empty()) buf.push_back(' ');
        if (!write(buf, m.value, indent, depth + 1, limit)) return false;
      }
      if (!indent.empty()) newline(buf, indent, depth);
      buf.push_back('}');
      return true;
    }
    case Kind::List: {
      List l = v.asList();
      if (l.empty()) {
        buf += "[]";
        return true;
      }
      buf.push_back('[');
      bool first = true;
      for (const Value& e : l) {
        if (!first) buf.push_back(',');
        first = false;
        if (!indent.empty()) newline(buf, indent, depth + 1);
        if (!write(buf, e, indent, depth + 1, limit)) return false;
      }
      if (!indent.empty()) newline(buf, indent, depth);
      buf.push_back(']');
      return true;
    }
  }
  return true;
}

}  // namespace

void appendValue(std::string& buf, const Value& v, std::string_view indent, int depth) {
  write(buf, v, indent, depth, std::string::npos);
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
  std::string buf;
  write(buf, v, "", 0, kShow);
  if (buf.size() <= kShow) return buf;
  std::string out(utf8::cutBytes(buf, kShow));
  out += "...";
  return out;
}

}  // namespace quorvane
