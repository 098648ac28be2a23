// The text form walks bytes that wellFormedJSON accepted, so its steps
// test nothing: a string ends at the first quote no backslash escapes, a
// list or an object at the bracket that closes the one it opened, a scalar
// at the first byte that cannot belong to it. Values are read by the
// program's one JSON reader from their own bytes, so each is exactly the
// part of the tree the whole text would have given.
#include "derive/source.h"

#include <cstring>
#include <memory>
#include <vector>

#include "derive/repr.h"
#include "host/json/steps.h"
#include "quorvane/json/json.h"
#include "quorvane/json/scan.h"

namespace quor::derive {

using quorvane::Status;
using quorvane::Value;

// ---- TreeSource ----

Status TreeSource::check() { return normalizable(refs_[0]); }

Source::Ref TreeSource::add(Value v) {
  refs_.push_back(std::move(v));
  return refs_.size() - 1;
}

std::optional<Source::Ref> TreeSource::member(Ref at, std::string_view key) {
  if (!refs_[at].isObject()) return std::nullopt;
  const Value* found = refs_[at].asObject().find(key);
  if (!found) return std::nullopt;
  Value hold = *found;  // refs_ may move when it grows
  return add(std::move(hold));
}

std::vector<Source::Member> TreeSource::members(Ref at) {
  std::vector<Member> out;
  quorvane::Object o = refs_[at].asObject();
  for (const quorvane::Member& m : o) {
    Value hold = m.value;
    out.push_back(Member{m.key, add(std::move(hold))});
  }
  return out;
}

// ---- JSON text ----

namespace {

constexpr size_t kWidth = quorvane::scan::kWidth;
// Lists and objects of at least this many bytes have their end noted.
constexpr size_t kLargeSpan = size_t{64} << 10;

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The bytes among sixteen from p that are white space.
inline unsigned spaces(const char* p) {
  using quorvane::scan::equal;
  return equal(p, ' ') | equal(p, '\n') | equal(p, '\t') | equal(p, '\r');
}

[[gnu::noinline]] const char* skipSpaces(const char* p, const char* end) {
  while (end - p >= static_cast<ptrdiff_t>(kWidth)) {
    const unsigned other = ~spaces(p) & ((1u << kWidth) - 1);
    if (other != 0) return p + quorvane::scan::first(other);
    p += kWidth;
  }
  while (p != end && isSpace(*p)) ++p;
  return p;
}

// Most gaps between tokens are none or one blank: tested without a call.
inline const char* skipSpace(const char* p, const char* end) {
  if (p != end && static_cast<unsigned char>(*p) > ' ') return p;
  if (p != end && *p == ' ' && end - p > 1 && static_cast<unsigned char>(p[1]) > ' ') return p + 1;
  return skipSpaces(p, end);
}

// The validating scan: the grammar the reader follows, its limit of
// nesting, and the range of numbers that normalize accepts. It notes where
// every large list or object ends (spans), so that stepping over one later
// costs nothing.
class Validator {
 public:
  Validator(std::string_view t, JsonTextSource::Spans* spans)
      : p_(t.data()), end_(t.data() + t.size()), spans_(spans) {}

  bool run() {
    struct Open {
      char closer;
      const char* start;
    };
    std::vector<Open> open;  // the containers entered
    const char* p = skipSpace(p_, end_);
    for (;;) {
      // A value must begin at p.
      if (p == end_) return false;
      switch (*p) {
        case '{':
        case '[': {
          if (open.size() >= static_cast<size_t>(quorvane::kMaxNesting)) return false;
          const char closer = *p == '{' ? '}' : ']';
          const char* start = p;
          p = skipSpace(p + 1, end_);
          if (p != end_ && *p == closer) {
            ++p;
            break;
          }
          open.push_back(Open{closer, start});
          if (closer == '}') {
            p = key(p);
            if (!p) return false;
          }
          continue;
        }
        case '"': p = string(p); break;
        case 't': p = literal(p, "true"); break;
        case 'f': p = literal(p, "false"); break;
        case 'n': p = literal(p, "null"); break;
        default: p = number(p); break;
      }
      // After a value: the end, or a comma or the closing bracket of the
      // innermost container, closing as many as follow.
      for (;;) {
        if (!p) return false;
        p = skipSpace(p, end_);
        if (open.empty()) return p == end_;
        if (p == end_) return false;
        if (*p == open.back().closer) {
          ++p;
          if (spans_ && static_cast<size_t>(p - open.back().start) >= kLargeSpan)
            spans_->emplace(static_cast<size_t>(open.back().start - p_), static_cast<size_t>(p - p_));
          open.pop_back();
          continue;
        }
        if (*p != ',') return false;
        p = skipSpace(p + 1, end_);
        if (open.back().closer == '}') p = key(p);
        break;
      }
      if (!p) return false;
    }
  }

 private:
  // A key and its colon at p; the position where the value must begin.
  const char* key(const char* p) {
    if (p == end_ || *p != '"') return nullptr;
    p = string(p);
    if (!p) return nullptr;
    p = skipSpace(p, end_);
    if (p == end_ || *p != ':') return nullptr;
    return skipSpace(p + 1, end_);
  }

  // p at the opening quote: the position after the closing one. Bytes that
  // are not ASCII are taken as they come (the reader mends invalid ones).
  const char* string(const char* p) {
    ++p;
    for (;;) {
      if (end_ - p >= static_cast<ptrdiff_t>(kWidth)) {
        unsigned stops = quorvane::scan::stops(p);
        // Bytes that are not ASCII stop a plain string but pass here.
        while (stops != 0 && static_cast<unsigned char>(p[quorvane::scan::first(stops)]) >= 0x80) stops &= stops - 1;
        if (stops == 0) {
          p += kWidth;
          continue;
        }
        p += quorvane::scan::first(stops);
      } else {
        while (p != end_ && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
        if (p == end_) return nullptr;
      }
      if (*p == '"') return p + 1;
      if (*p != '\\') return nullptr;  // a control byte
      ++p;
      if (p == end_) return nullptr;
      switch (*p) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': ++p; break;
        case 'u':
          if (end_ - p < 5) return nullptr;
          for (int i = 1; i <= 4; ++i)
            if (!isHex(p[i])) return nullptr;
          p += 5;
          break;
        default: return nullptr;
      }
    }
  }

  const char* literal(const char* p, std::string_view word) {
    if (static_cast<size_t>(end_ - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return nullptr;
    return p + word.size();
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, which normalize takes
  // when its nearest double is within range: always without an exponent
  // and with fewer digits than the largest double has.
  const char* number(const char* p) {
    const char* start = p;
    if (p != end_ && *p == '-') ++p;
    if (p == end_ || !isDigit(*p)) return nullptr;
    if (*p == '0') ++p;
    else
      while (p != end_ && isDigit(*p)) ++p;
    if (p != end_ && *p == '.') {
      ++p;
      if (p == end_ || !isDigit(*p)) return nullptr;
      while (p != end_ && isDigit(*p)) ++p;
    }
    bool exponent = false;
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      exponent = true;
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      if (p == end_ || !isDigit(*p)) return nullptr;
      while (p != end_ && isDigit(*p)) ++p;
    }
    if (exponent || p - start > 300) {
      double x = 0;
      if (nearestDouble(std::string_view(start, static_cast<size_t>(p - start)), x) != DoubleRead::Ok) return nullptr;
    }
    return p;
  }

  const char* p_;
  const char* end_;
  JsonTextSource::Spans* spans_;
};

// A key's text: its bytes when they need no decoding, else what the
// reader makes of them.
std::string memberKey(const char* quote, const char* after) {
  std::string_view raw(quote + 1, static_cast<size_t>(after - quote - 2));
  bool plain = true;
  for (char c : raw) plain &= c != '\\' && static_cast<unsigned char>(c) < 0x80;
  if (plain) return std::string(raw);
  quorvane::StatusOr<Value> v = quorvane::ParseJSON(std::string_view(quote, static_cast<size_t>(after - quote)));
  return std::string(v->asString());
}

}  // namespace

bool wellFormedJSON(std::string_view text) { return Validator(text, nullptr).run(); }

std::unique_ptr<JsonTextSource> JsonTextSource::Read(std::string& text) {
  Spans spans;
  if (!Validator(text, &spans).run()) return nullptr;
  return std::unique_ptr<JsonTextSource>(new JsonTextSource(std::move(text), std::move(spans)));
}

JsonTextSource::JsonTextSource(std::string text, Spans spans) : text_(std::move(text)), spans_(std::move(spans)) {
  root_ = static_cast<Ref>(skipSpace(text_.data(), text_.data() + text_.size()) - text_.data());
}

const char* JsonTextSource::end(Ref at) const {
  auto it = spans_.find(at);
  if (it != spans_.end()) return text_.data() + it->second;
  return host::jsonValueEnd(text_.data() + at, text_.data() + text_.size());
}

const JsonTextSource::Index& JsonTextSource::index(Ref at) {
  auto [it, fresh] = indexes_.try_emplace(at);
  Index& ix = it->second;
  if (!fresh) return ix;
  const char* const base = text_.data();
  const char* const end = base + text_.size();
  const char* p = skipSpace(base + at + 1, end);
  if (*p == '}') return ix;
  for (;;) {
    const char* quote = p;
    p = host::jsonStringEnd(p, end);
    std::string key = memberKey(quote, p);
    p = skipSpace(p, end);      // to the colon
    p = skipSpace(p + 1, end);  // to the value
    const Ref value = static_cast<Ref>(p - base);
    auto [pos, added] = ix.byKey.try_emplace(key, ix.members.size());
    if (added) ix.members.push_back(Member{std::move(key), value});
    else ix.members[pos->second].value = value;
    p = skipSpace(this->end(value), end);
    if (*p == '}') return ix;
    p = skipSpace(p + 1, end);  // past the comma, to the next key
  }
}

std::optional<Source::Ref> JsonTextSource::member(Ref at, std::string_view key) {
  if (!isObject(at)) return std::nullopt;
  const Index& ix = index(at);
  auto it = ix.byKey.find(key);
  if (it == ix.byKey.end()) return std::nullopt;
  return ix.members[it->second].value;
}

std::vector<Source::Member> JsonTextSource::members(Ref at) {
  if (!isObject(at)) return {};
  return index(at).members;
}

Value JsonTextSource::value(Ref at) {
  const char* const first = text_.data() + at;
  const char* const last = end(at);
  return *quorvane::ParseJSON(std::string_view(first, static_cast<size_t>(last - first)));
}

}  // namespace quor::derive
