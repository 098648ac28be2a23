// Text operators (strict strings, code points where they count or cut,
// ASCII-only case mapping), the pattern search and the list builder.
#include <string.h>

#include "quorvane/base/utf8.h"
#include "quorvane/expression/ops.h"
#include "quorvane/values/values.h"

namespace quorvane::expr {

Value opLen(const Node&, const Args& a, const Scope&) {
  const Value& v = a[0];
  if (v.isList()) return intNumber(static_cast<int64_t>(v.asList().size()));
  if (v.isString()) {
    textSteps(v.asString().size());
    return intNumber(static_cast<int64_t>(utf8::count(v.asString())));
  }
  fail("len expects a string or a list");
}

namespace {

Value mapAscii(std::string_view s, char from, char to) {
  checkSize(s.size());
  textSteps(s.size());
  std::string out(s);
  for (char& c : out)
    if (c >= from && c <= static_cast<char>(from + 25)) c = static_cast<char>(c - from + to);
  return Value::String(std::move(out));
}

bool trimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Value opLower(const Node&, const Args& a, const Scope&) { return mapAscii(a.text(0), 'A', 'a'); }
Value opUpper(const Node&, const Args& a, const Scope&) { return mapAscii(a.text(0), 'a', 'A'); }

Value opTrim(const Node&, const Args& a, const Scope&) {
  std::string_view s = a.text(0);
  textSteps(s.size());  // a text of white space alone is read whole
  while (!s.empty() && trimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && trimmed(s.back())) s.remove_suffix(1);
  checkSize(s.size());
  return Value::String(s);
}

Value opConcat(const Node&, const Args& a, const Scope&) {
  size_t total = 0;
  for (size_t i = 0; i < a.n; ++i) {
    total += a.text(i).size();
    checkSize(total);
  }
  textSteps(total);
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < a.n; ++i) out += a.text(i);
  return Value::String(std::move(out));
}

namespace {

// The byte offset after `count` code points from `from` (or the end).
size_t advance(std::string_view s, size_t from, int64_t count) {
  size_t i = from;
  while (count > 0 && i < s.size()) {
    i += static_cast<size_t>(utf8::decode(s, i).width);
    --count;
  }
  return i;
}

}  // namespace

Value opSubstring(const Node&, const Args& a, const Scope&) {
  std::string_view s = a.text(0);
  int64_t start = a.index(1, "substring start");
  size_t begin = advance(s, 0, start);
  size_t end = s.size();
  if (a.n == 3) end = advance(s, begin, a.index(2, "substring length"));
  textSteps(end);
  checkSize(end - begin);
  std::string_view part = s.substr(begin, end - begin);
  // The result is made of code points: a byte that is no UTF-8 is U+FFFD.
  if (!utf8::valid(part)) return Value::String(utf8::sanitize(part));
  return Value::String(part);
}

Value opText(const Node&, const Args& a, const Scope&) {
  measure(a[0]);  // the steps of the copy that plain makes; render keeps to the size limit
  std::string out = render(plain(a[0]));
  textSteps(out.size());
  return Value::String(std::move(out));
}

bool isStartsWith(const Node&, const Args& a, const Scope&) {
  std::string_view s = a.text(0);
  std::string_view p = a.text(1);
  textSteps(p.size());
  return s.substr(0, p.size()) == p;
}

bool isEndsWith(const Node&, const Args& a, const Scope&) {
  std::string_view s = a.text(0);
  std::string_view p = a.text(1);
  textSteps(p.size());
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool isContains(const Node&, const Args& a, const Scope&) {
  std::string_view s = a.text(0);
  std::string_view p = a.text(1);
  textSteps(s.size() + p.size());
  // memmem searches in linear time; a naive search of a long needle in a
  // long text would take their product.
  if (p.empty()) return true;
  return ::memmem(s.data(), s.size(), p.data(), p.size()) != nullptr;
}

namespace {

bool longerThan(std::string_view s, size_t limit) {
  if (s.size() <= limit) return false;
  if (s.size() > 4 * limit) return true;
  return utf8::count(s) > limit;
}

}  // namespace

bool isMatches(const Node& node, const Args& a, const Scope&) {
  std::string_view pattern = a.text(1);
  const Pattern* p;
  PatternPtr compiled;  // a pattern that is no literal, compiled here
  if (node.pattern) {
    if (!node.pattern->ok()) fail(node.pattern->status().text());
    p = (**node.pattern).get();
  } else {
    // The cache looks the text up; a text it does not hold is compiled
    // (a pattern that varies from one application to the next may be
    // compiled at each). The evaluation pays for compiling each text once.
    textSteps(pattern.size());
    StatusOr<PatternPtr> r = compilePattern(pattern, compileCharge(pattern));
    if (!r.ok()) fail(r.status().text());
    compiled = *r;
    p = compiled.get();
  }
  std::string_view subject = a.text(0);
  if (longerThan(subject, kMaxMatchSubject))
    fail("matches: the subject is longer than " + std::to_string(kMaxMatchSubject) + " code points");
  textSteps(subject.size());
  // A byte that is no UTF-8 is the code point U+FFFD, as everywhere else.
  // A search by RE2 is charged with the work it can do before it does it.
  return p->searchText(subject, &matchSteps);
}

Value opList(const Node&, const Args& a, const Scope&) {
  size_t size = 0;
  for (size_t i = 0; i < a.n; ++i) size = measure(a[i], size);
  checkSize(size);
  std::vector<Value> items;
  items.reserve(a.n);
  for (size_t i = 0; i < a.n; ++i) items.push_back(a[i]);
  return Value(List::New(std::move(items)));
}

}  // namespace quorvane::expr
