// The scans below run only over texts the JSON reader has accepted, so they
// need not check the grammar again: they find where each member or element
// begins and ends, without recursion (the reader bounds the nesting, these
// loops do not need it).
#include "mcp/wire.h"

#include "quorvane/base/utf8.h"
#include "quorvane/json/json.h"

namespace quor::mcp {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && space(s[i])) ++i;
  return i;
}

// s[i] is the opening quote; returns the index after the closing one.
size_t skipString(std::string_view s, size_t i) {
  ++i;
  while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
  return i + 1;
}

// The index after the value that begins at s[i].
size_t skipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  char c = s[i];
  if (c == '"') return skipString(s, i);
  if (c == '{' || c == '[') {
    int depth = 0;
    while (i < s.size()) {
      c = s[i];
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      ++i;
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) break;
      }
    }
    return i;
  }
  while (i < s.size() && !space(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

struct RawMember {
  std::string key;  // decoded
  std::string_view value;
};

// The members of the object that begins at s[i], in order.
std::vector<RawMember> members(std::string_view s, size_t i) {
  std::vector<RawMember> out;
  i = skipSpace(s, i + 1);
  while (i < s.size() && s[i] != '}') {
    size_t keyEnd = skipString(s, i);
    auto key = quorvane::ParseJSON(s.substr(i, keyEnd - i));
    i = skipSpace(s, keyEnd);
    i = skipSpace(s, i + 1);  // the colon
    size_t valueEnd = skipValue(s, i);
    out.push_back({key.ok() ? std::string(key->asString()) : std::string(), s.substr(i, valueEnd - i)});
    i = skipSpace(s, valueEnd);
    if (i < s.size() && s[i] == ',') i = skipSpace(s, i + 1);
  }
  return out;
}

// The rune as the record decoder folds it for comparison: upper case of
// lower case, for the few characters whose fold is an ASCII letter.
char32_t fold(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 'a' + 'A';
  switch (cp) {
    case 0x017F: return 'S';  // long s
    case 0x0131: return 'I';  // dotless i
    case 0x0130: return 'I';  // capital I with dot above
    case 0x212A: return 'K';  // Kelvin sign
    default: return cp;
  }
}

// A text member: true when it is a text (set) or null (left as it is).
bool textMember(std::string_view raw, std::string& out) {
  if (raw == "null") return true;
  if (raw.empty() || raw[0] != '"') return false;
  auto v = quorvane::ParseJSON(raw);
  if (!v.ok()) return false;
  out = std::string(v->asString());
  return true;
}

}  // namespace

bool nameMatches(std::string_view key, std::string_view field) {
  if (key == field) return true;
  size_t i = 0, j = 0;
  while (i < key.size() && j < field.size()) {
    quorvane::utf8::Decoded a = quorvane::utf8::decode(key, i);
    quorvane::utf8::Decoded b = quorvane::utf8::decode(field, j);
    if (fold(a.cp) != fold(b.cp)) return false;
    i += static_cast<size_t>(a.width);
    j += static_cast<size_t>(b.width);
  }
  return i == key.size() && j == field.size();
}

Decoded decodeRequest(std::string_view text, Request& out) {
  out = Request{};
  auto value = quorvane::ParseJSON(text);
  if (!value.ok()) return Decoded::kNotJSON;
  if (value->isNull()) return Decoded::kRequest;
  if (!value->isObject()) return Decoded::kNotRequest;
  bool typed = true;
  for (const RawMember& m : members(text, skipSpace(text, 0))) {
    if (nameMatches(m.key, "jsonrpc")) {
      typed = textMember(m.value, out.jsonrpc) && typed;
    } else if (nameMatches(m.key, "method")) {
      typed = textMember(m.value, out.method) && typed;
    } else if (nameMatches(m.key, "id")) {
      out.hasID = true;
      out.id = std::string(m.value);
    } else if (nameMatches(m.key, "params")) {
      out.params = std::string(m.value);
    }
  }
  return typed ? Decoded::kRequest : Decoded::kNotRequest;
}

bool batchElements(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  auto value = quorvane::ParseJSON(text);
  if (!value.ok() || !value->isList()) return false;
  size_t i = skipSpace(text, skipSpace(text, 0) + 1);
  while (i < text.size() && text[i] != ']') {
    size_t end = skipValue(text, i);
    out.push_back(text.substr(i, end - i));
    i = skipSpace(text, end);
    if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);
  }
  return true;
}

std::string compactJSON(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (space(c)) {
      ++i;
      continue;
    }
    if (c != '"') {
      out.push_back(c);
      ++i;
      continue;
    }
    // A string: copied as written, escapes included; only invalid UTF-8 is
    // replaced.
    out.push_back('"');
    ++i;
    while (i < raw.size() && raw[i] != '"') {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        out.append(raw, i, 2);
        i += 2;
        continue;
      }
      if (static_cast<unsigned char>(raw[i]) < 0x80) {
        out.push_back(raw[i++]);
        continue;
      }
      quorvane::utf8::Decoded d = quorvane::utf8::decode(raw, i);
      if (d.valid) {
        out.append(raw, i, static_cast<size_t>(d.width));
      } else {
        out += "\\ufffd";
      }
      i += static_cast<size_t>(d.width);
    }
    if (i < raw.size()) {
      out.push_back('"');
      ++i;
    }
  }
  return out;
}

}  // namespace quor::mcp
