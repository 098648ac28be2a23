// Block or flow is decided per value from the budget and the width of its
// flow line. Only whether that line fits matters, so the flow text of a
// value inside a block is built with a limit and abandoned as soon as it
// passes the width: the cost of each decision is bounded by the line width,
// not by the size of the value, however deeply the value nests.
#include "derive/writer.h"

#include <re2/re2.h>

#include <cstdio>
#include <memory>
#include <string>

#include "derive/repr.h"
#include "quorvane/base/utf8.h"
#include "quorvane/pattern/regex.h"
#include "quorvane/values/values.h"

namespace quor::derive {

using quorvane::Kind;
using quorvane::Member;
using quorvane::Object;
using quorvane::Value;

namespace {

struct PlainForms {
  std::unique_ptr<RE2> plain = quorvane::compileRegex("^[A-Za-z0-9_/$](?: ?[A-Za-z0-9_/$.+()@'-])*$");
  std::unique_ptr<RE2> yaml12 = quorvane::compileRegex(
      "^(?:~|null|Null|NULL|true|True|TRUE|false|False|FALSE|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|"
      "[-+]?(?:\\.[0-9]+|[0-9]+(?:\\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?|[-+]?\\.(?:inf|Inf|INF)|"
      "\\.(?:nan|NaN|NAN))$");
  std::unique_ptr<RE2> yaml11[8] = {
      quorvane::compileRegex("^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$"),
      quorvane::compileRegex("^(?:~|null|Null|NULL|)$"),
      quorvane::compileRegex(
          "^(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?|"
          "[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))$"),
      quorvane::compileRegex("^(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|"
                             "[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$"),
      quorvane::compileRegex(
          "^(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?"
          "(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?"
          "(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)$"),
      quorvane::compileRegex("^(?:<<)$"),
      quorvane::compileRegex("^(?:=)$"),
      quorvane::compileRegex("^(?:!|&|\\*)$"),
  };
};

const PlainForms& plainForms() {
  static const PlainForms f;
  return f;
}

// A text being built that knows its width in code points and, with a
// limit, stops growing once it is past it.
class Sink {
 public:
  explicit Sink(size_t limit = SIZE_MAX) : limit_(limit) {}
  bool full() const { return width_ > limit_; }
  void add(std::string_view s) {
    if (full()) return;
    // At most four bytes a code point: a text this long is past the limit
    // without counting.
    if (limit_ != SIZE_MAX && s.size() / 4 > limit_ - width_) {
      width_ = limit_ + 1;
      return;
    }
    text_.append(s);
    width_ += quorvane::utf8::count(s);
  }
  // Whether a text of this many bytes, written in any form at least as wide
  // as its code points, would pass the limit.
  bool tooLong(size_t bytes) const { return limit_ != SIZE_MAX && bytes / 4 > limit_ - width_; }
  void overflow() { width_ = limit_ + 1; }
  std::string& text() { return text_; }

 private:
  std::string text_;
  size_t width_ = 0;
  size_t limit_;
};

void appendFlow(Sink& out, const Value& v);

bool isContainer(const Value& v) { return v.isList() || v.isObject(); }

void appendScalar(Sink& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out.add("null"); return;
    case Kind::Bool: out.add(v.asBool() ? "true" : "false"); return;
    case Kind::Number: out.add(canonNum(v.numberText())); return;
    case Kind::Decimal: out.add(quorvane::canonNum(v)); return;
    case Kind::String: {
      std::string_view s = v.asString();
      if (out.full()) return;
      if (out.tooLong(s.size())) {
        out.overflow();
        return;
      }
      out.add(isPlain(s) ? std::string(s) : quoted(s));
      return;
    }
    case Kind::List:
    case Kind::Object: appendFlow(out, v); return;
  }
}

void appendFlow(Sink& out, const Value& v) {
  if (out.full()) return;
  if (v.isList()) {
    quorvane::List l = v.asList();
    if (l.empty()) {
      out.add("[]");
      return;
    }
    bool spaced = false;
    for (const Value& item : l)
      if (isContainer(item)) {
        spaced = true;
        break;
      }
    out.add(spaced ? "[ " : "[");
    bool first = true;
    for (const Value& item : l) {
      if (out.full()) return;
      if (!first) out.add(", ");
      first = false;
      appendFlow(out, item);
    }
    out.add(spaced ? " ]" : "]");
    return;
  }
  if (v.isObject()) {
    Object o = v.asObject();
    if (o.Len() == 0) {
      out.add("{}");
      return;
    }
    out.add("{ ");
    bool first = true;
    for (const Member& m : o) {
      if (out.full()) return;
      if (!first) out.add(", ");
      first = false;
      appendScalar(out, Value::String(m.key));
      out.add(": ");
      appendFlow(out, m.value);
    }
    out.add(" }");
    return;
  }
  appendScalar(out, v);
}

std::string spaces(int n) { return std::string(static_cast<size_t>(n), ' '); }

bool nonEmptyContainer(const Value& v) {
  if (v.isList()) return !v.asList().empty();
  if (v.isObject()) return v.asObject().Len() > 0;
  return false;
}

void lines(std::vector<std::string>& out, const std::string& prefix, const Value& v, int indent, int budget) {
  std::string head = spaces(indent) + prefix;
  if (nonEmptyContainer(v)) {
    if (budget <= 0) {
      size_t used = quorvane::utf8::count(head) + 1;
      if (used <= kLineWidth) {
        Sink s(kLineWidth - used);
        appendFlow(s, v);
        if (!s.full()) {
          out.push_back(head + " " + s.text());
          return;
        }
      }
    }
    if (v.isList()) {
      out.push_back(head);
      for (const Value& item : v.asList()) lines(out, "-", item, indent + 2, budget - 1);
      return;
    }
    std::vector<std::string> entries;
    for (const Member& m : v.asObject())
      lines(entries, scalarText(Value::String(m.key)) + ":", m.value, indent + 2, budget - 1);
    if (prefix == "-") {
      out.push_back(head + " " + entries[0].substr(static_cast<size_t>(indent + 2)));
      out.insert(out.end(), entries.begin() + 1, entries.end());
    } else {
      out.push_back(head);
      out.insert(out.end(), entries.begin(), entries.end());
    }
    return;
  }
  out.push_back(head + " " + flow(v));
}

int nestingBudget(std::string_view key) { return key == "entities" || key == "messages" ? 2 : 1; }

// A header line as a comment that every YAML reader takes as one comment
// line: trailing blanks go, and characters that a reader refuses (control
// characters, invalid UTF-8) or takes as a line break (U+0085, U+2028,
// U+2029) are written as escapes, so a path or a name can never end the
// comment and add content to the document.
std::string comment(std::string_view h) {
  std::string line = "# ";
  line.append(h);
  size_t end = line.find_last_not_of(" \t\n\r\v\f");
  line.resize(end + 1);
  std::string out;
  for (size_t i = 0; i < line.size();) {
    quorvane::utf8::Decoded d = quorvane::utf8::decode(line, i);
    char32_t c = d.cp;
    char buf[16];
    if (!d.valid) {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(line[i]));
      out += buf;
    } else if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F)) {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
      out += buf;
    } else if (c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(line, i, static_cast<size_t>(d.width));
    }
    i += static_cast<size_t>(d.width);
  }
  return out;
}

}  // namespace

bool isPlain(std::string_view s) {
  const PlainForms& f = plainForms();
  if (!RE2::PartialMatch(s, *f.plain)) return false;
  // Every YAML 1.2 and YAML 1.1 form below begins with one of these bytes
  // (or is empty, which the plain form is not): a text that passes the
  // plain form without one in front reads as a string in both.
  if (std::string_view("~nNtTfFyYoO+-.0123456789<=!&*").find(s.front()) == std::string_view::npos) return true;
  if (RE2::PartialMatch(s, *f.yaml12)) return false;
  for (const auto& re : f.yaml11)
    if (RE2::PartialMatch(s, *re)) return false;
  return true;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    quorvane::utf8::Decoded d = quorvane::utf8::decode(s, i);
    i += static_cast<size_t>(d.width);
    char32_t c = d.cp;
    char buf[16];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0xA0)) {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
      out += buf;
    } else if (c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else if (c > 0xFFFF) {
      std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(c));
      out += buf;
    } else {
      quorvane::utf8::append(out, c);
    }
  }
  out += '"';
  return out;
}

std::string scalarText(const Value& v) {
  Sink s;
  appendScalar(s, v);
  return std::move(s.text());
}

std::string flow(const Value& v) {
  Sink s;
  appendFlow(s, v);
  return std::move(s.text());
}

std::string toYAML(const Object& document, const std::vector<std::string>& header) {
  std::vector<std::string> out;
  for (const std::string& h : header) out.push_back(comment(h));
  size_t i = 0;
  for (const Member& m : document) {
    if (i > 0 && m.key != "kind") out.push_back("");
    ++i;
    if ((m.key == "rules" || m.key == "tests") && m.value.isList() && !m.value.asList().empty()) {
      out.push_back(m.key + ":");
      bool first = true;
      for (const Value& item : m.value.asList()) {
        if (!first) out.push_back("");
        first = false;
        lines(out, "-", item, 2, 1);
      }
      continue;
    }
    lines(out, scalarText(Value::String(m.key)) + ":", m.value, 0, nestingBudget(m.key));
  }
  std::string text;
  for (const std::string& l : out) {
    text += l;
    text += '\n';
  }
  return text;
}

}  // namespace quor::derive
