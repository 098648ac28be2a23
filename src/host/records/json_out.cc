// The encoder's layout: when indenting, each member and element on a line
// of its own, "key": value with one blank after the colon; {} and [] for
// empty containers; lower-case hex in escapes (json_out.h has the rest).
#include "host/records/json_out.h"

#include <algorithm>
#include <vector>

#include "quorvane/base/text.h"
#include "quorvane/base/utf8.h"
#include "quorvane/json/json.h"

namespace quor::host {

using quorvane::Kind;
using quorvane::List;
using quorvane::Member;
using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

// What the readers let in (kMaxNesting levels) plus room for the records
// around a document; a deeper value can only be a cycle made by mistake, and
// the recursion stays well within the stack.
constexpr int kMaxDepth = quorvane::kMaxNesting + 256;
constexpr char kHex[] = "0123456789abcdef";

// Bytes that need no escape are not copied singly: start marks the first byte not yet written, and
// each escape first flushes the run from start to i. For a"b the run a goes out, then the escaped
// quote, then start moves to b, which the append after the loop writes.
void appendEscaped(std::string& out, std::string_view s, bool html) {
  out.push_back('"');
  size_t i = 0, start = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      bool safe = b >= 0x20 && b != '"' && b != '\\' && !(html && (b == '<' || b == '>' || b == '&'));
      if (safe) {
        ++i;
        continue;
      }
      out.append(s, start, i - start);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    quorvane::utf8::Decoded d = quorvane::utf8::decode(s, i);
    if (!d.valid) {
      out.append(s, start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // Escaped whatever html says: both are legal inside a JSON string but count as line ends in
    // older JavaScript.
    if (d.cp == 0x2028 || d.cp == 0x2029) {
      out.append(s, start, i - start);
      out += d.cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += static_cast<size_t>(d.width);
      start = i;
      continue;
    }
    // Any other valid sequence stays in the run and is copied as it is, in UTF-8.
    i += static_cast<size_t>(d.width);
  }
  out.append(s, start, s.size() - start);
  out.push_back('"');
}

// Serves one document: write appends to out_ through mutual recursion with writeObject and
// writeList, and take then moves the text out. After an error out_ holds a partial text, so take
// must follow only a successful write. The options are kept by reference and must outlive the
// encoder.
class Encoder {
 public:
  explicit Encoder(const JsonOptions& o) : o_(o) {}

  Status write(const Value& v, int depth) {
    // The outermost value has depth 0 and each container adds one, so a value at exactly kMaxDepth
    // is still written. Scalars are held to the same limit.
    if (depth > kMaxDepth) {
      return Status::Plain("json: unsupported value: nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    switch (v.kind()) {
      case Kind::Null: out_ += "null"; return Status::Ok();
      case Kind::Bool: out_ += v.asBool() ? "true" : "false"; return Status::Ok();
      case Kind::String: appendEscaped(out_, v.asString(), o_.escapeHTML); return Status::Ok();
      case Kind::Number: {
        std::string_view t = v.numberText();
        // The literal is copied out unquoted and never converted, so 1.50 keeps its digits; the
        // check keeps a malformed one from breaking the surrounding text.
        if (!quorvane::validNumber(t)) return Status::Plain("json: invalid number literal " + quorvane::quote(t));
        out_ += t;
        return Status::Ok();
      }
      case Kind::Decimal: return Status::Plain("json: unsupported value: a decimal outside the value model");
      case Kind::Object: return writeObject(v.asObject(), depth);
      case Kind::List: return writeList(v.asList(), depth);
    }
    return Status::Plain("json: unsupported value");
  }

  std::string take() { return std::move(out_); }

 private:
  void newline(int depth) {
    // An empty indent suppresses the line break as well, which gives the compact form on one line.
    if (o_.indent.empty()) return;
    out_.push_back('\n');
    for (int i = 0; i < depth; ++i) out_ += o_.indent;
  }

  Status writeObject(const Object& obj, int depth) {
    if (obj.Len() == 0) {
      out_ += "{}";
      return Status::Ok();
    }
    // Pointers are sorted, not members, so the object itself keeps its order and no value is
    // copied.
    std::vector<const Member*> members;
    members.reserve(obj.Len());
    for (const Member& m : obj) members.push_back(&m);
    if (o_.sortKeys) {
      std::stable_sort(members.begin(), members.end(),
                       [](const Member* a, const Member* b) { return a->key < b->key; });
    }
    out_.push_back('{');
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) out_.push_back(',');
      newline(depth + 1);
      appendEscaped(out_, members[i]->key, o_.escapeHTML);
      out_.push_back(':');
      if (!o_.indent.empty()) out_.push_back(' ');
      QUOR_RETURN_IF_ERROR(write(members[i]->value, depth + 1));
    }
    // Members sit one level deeper than the bracket that closes them: at depth 0 with a two-space
    // indent, they get two spaces and the closing brace none.
    newline(depth);
    out_.push_back('}');
    return Status::Ok();
  }

  Status writeList(const List& list, int depth) {
    if (list.empty()) {
      out_ += "[]";
      return Status::Ok();
    }
    out_.push_back('[');
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out_.push_back(',');
      newline(depth + 1);
      QUOR_RETURN_IF_ERROR(write(list[i], depth + 1));
    }
    newline(depth);
    out_.push_back(']');
    return Status::Ok();
  }

  const JsonOptions& o_;
  std::string out_;
};

// Judged on the text, so magnitude cannot mislead it: 0.00, -0 and 0e5 are zero, while 1e-999 is
// not, though a double would round it to zero.
bool isZeroNumber(std::string_view t) {
  // A zero in any notation: only zero digits before the exponent.
  for (char c : t) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

}  // namespace

StatusOr<std::string> encodeJSON(const Value& v, const JsonOptions& options) {
  Encoder e(options);
  // An error returns here, so a caller never receives the partial text.
  QUOR_RETURN_IF_ERROR(e.write(v, 0));
  return e.take();
}

Object sortedObject(const std::map<std::string, Value>& members) {
  Object o = Object::New();
  // The map iterates in ascending key order, so the members are set in that order.
  for (const auto& [k, v] : members) o.Set(k, v);
  return o;
}

// An empty v returns before Set, so a member already stored under key stays as it was and is not
// removed. Emptiness is not looked for inside containers: a list holding one null is still set.
void setOmitEmpty(const Object& record, std::string_view key, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return;
    case Kind::Bool:
      if (!v.asBool()) return;
      break;
    case Kind::String:
      if (v.asString().empty()) return;
      break;
    case Kind::Number:
      if (isZeroNumber(v.numberText())) return;
      break;
    case Kind::Object:
      if (v.asObject().Len() == 0) return;
      break;
    case Kind::List:
      if (v.asList().empty()) return;
      break;
    // Set whatever its amount, even zero; encodeJSON then refuses a record that holds it.
    case Kind::Decimal: break;
  }
  record.Set(key, v);
}

// No items give an empty list rather than null, so it encodes as [] unless setOmitEmpty drops it.
Value stringList(const std::vector<std::string>& items) {
  List l = List::New();
  l.reserve(items.size());
  for (const std::string& s : items) l.push_back(Value::String(s));
  return l;
}

}  // namespace quor::host
