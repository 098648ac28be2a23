// The derivation's YAML reading walks the node tree of the shared YAML
// layer (one document at a time, no recursion while parsing) and converts it
// under its own rules. Aliases are expanded by converting the anchored node
// again, so every use gets its own copy; a few bytes of aliases can name an
// exponential number of nodes, so every node converted spends from a budget
// of a few times the document's own size, and nesting reached through
// aliases counts against the same 1000 levels as written nesting.
#include "derive/reader.h"

#include <gmp.h>
#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string>

#include "host/fsutil/files.h"
#include "host/yaml/yaml.h"
#include "derive/repr.h"
#include "quorvane/json/json.h"

namespace quor::derive {

using quor::host::kNoNode;
using quor::host::NodeId;
using quor::host::ScalarStyle;
using quor::host::YamlDocument;
using quor::host::YamlKind;
using quor::host::YamlNode;
using quor::host::YamlStream;
using quorvane::List;
using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
constexpr std::string_view kTooDeep = "the document is nested too deeply";

// Node budget of alias expansion: one unit per node plus one per 64 bytes of
// its text; the tree's own cost times three plus a base, so that a document
// without aliases never comes near it.
constexpr size_t kBudgetRatio = 3;
constexpr size_t kBudgetBase = 100000;
constexpr size_t kBytesPerUnit = 64;

std::unique_ptr<RE2> compile(std::string_view pattern) {
  RE2::Options o;
  o.set_log_errors(false);
  return std::make_unique<RE2>(pattern, o);
}

// The YAML 1.2 core schema's plain scalar forms.
struct CoreForms {
  std::unique_ptr<RE2> null = compile("^(?:~|null|Null|NULL|)$");
  std::unique_ptr<RE2> boolean = compile("^(?:true|True|TRUE|false|False|FALSE)$");
  std::unique_ptr<RE2> integer = compile("^(?:[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)$");
  std::unique_ptr<RE2> floating = compile(
      "^(?:[-+]?(?:\\.[0-9]+|[0-9]+(?:\\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?|[-+]?\\.(?:inf|Inf|INF)|"
      "\\.(?:nan|NaN|NAN))$");
};

const CoreForms& forms() {
  static const CoreForms f;
  return f;
}

std::string lineText(int line) { return "line " + std::to_string(line) + ": "; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The decimal digits of an integer in base 8 or 16 (digits already checked);
// nullopt when the value is far beyond any double, to spare the conversion.
std::optional<std::string> baseDigits(std::string_view digits, int base) {
  size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return std::string("0");
  digits.remove_prefix(first);
  // 2^1024 has 257 hexadecimal and 342 octal digits.
  if (digits.size() > (base == 16 ? 257u : 343u)) return std::nullopt;
  std::string in(digits);
  mpz_t z;
  mpz_init(z);
  mpz_set_str(z, in.c_str(), base);
  char* text = mpz_get_str(nullptr, 10, z);
  std::string out(text);
  void (*freeFn)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &freeFn);
  freeFn(text, std::char_traits<char>::length(text) + 1);
  mpz_clear(z);
  return out;
}

class Converter {
 public:
  explicit Converter(const YamlDocument& doc) : doc_(doc) {
    size_t cost = 0;
    for (NodeId id = 0; id < doc.size(); ++id) cost += costOf(id);
    budget_ = cost * kBudgetRatio + kBudgetBase;
  }

  StatusOr<Value> value(NodeId id, int depth) {
    if (depth > quorvane::kMaxNesting) return Status::Plain(std::string(kTooDeep));
    const YamlNode& n = doc_.node(id);
    if (size_t cost = costOf(id); cost <= budget_) {
      budget_ -= cost;
    } else {
      return Status::Plain(lineText(aliasLine_ ? aliasLine_ : n.line) +
                           "the document contains excessive aliasing");
    }
    switch (n.kind) {
      case YamlKind::Document:
        if (n.firstChild == kNoNode) return Value();
        return value(n.firstChild, depth + 1);
      case YamlKind::Sequence: {
        List list = List::New();
        list.reserve(n.childCount);
        for (NodeId c = n.firstChild; c != kNoNode; c = doc_.node(c).nextSibling) {
          StatusOr<Value> v = value(c, depth + 1);
          if (!v.ok()) return v.status();
          list.push_back(std::move(v).value());
        }
        return Value(list);
      }
      case YamlKind::Mapping:
        return mapping(n, depth);
      case YamlKind::Scalar:
        return scalar(id);
      case YamlKind::Alias: {
        int outer = aliasLine_;
        if (outer == 0) aliasLine_ = n.line;
        StatusOr<Value> v = value(n.target, depth + 1);
        aliasLine_ = outer;
        return v;
      }
    }
    return Status::Plain(lineText(n.line) + "unsupported YAML node");
  }

 private:
  size_t costOf(NodeId id) const { return 1 + doc_.node(id).textLen / kBytesPerUnit; }

  StatusOr<Value> mapping(const YamlNode& n, int depth) {
    Object obj = Object::New();
    NodeId k = n.firstChild;
    while (k != kNoNode) {
      NodeId v = doc_.node(k).nextSibling;
      int line = doc_.node(k).line;
      StatusOr<Value> key = value(k, depth + 1);
      if (!key.ok()) return key.status();
      StatusOr<std::string> name = keyText(*key);
      if (!name.ok()) return Status::Plain(lineText(line) + name.status().text());
      if (obj.has(*name)) return Status::Plain(lineText(line) + "duplicate key " + reprString(*name));
      // libyaml always pairs a key with a value; a missing one reads as null.
      Value val;
      if (v != kNoNode) {
        StatusOr<Value> got = value(v, depth + 1);
        if (!got.ok()) return got.status();
        val = std::move(got).value();
      }
      obj.Set(*name, std::move(val));
      k = v == kNoNode ? kNoNode : doc_.node(v).nextSibling;
    }
    return Value(obj);
  }

  StatusOr<Value> scalar(NodeId id) {
    const YamlNode& n = doc_.node(id);
    std::string_view text = doc_.text(id);
    if (n.style != ScalarStyle::Plain) return Value::String(text);
    if (n.hasTag && doc_.tag(id) == kStrTag) return Value::String(text);
    const CoreForms& f = forms();
    if (RE2::PartialMatch(text, *f.null)) return Value();
    if (RE2::PartialMatch(text, *f.boolean)) return Value::Bool(text[0] == 't' || text[0] == 'T');
    if (RE2::PartialMatch(text, *f.integer)) return integer(n, text);
    if (RE2::PartialMatch(text, *f.floating)) {
      std::string low = lower(text);
      double x = 0;
      if (low.find("inf") != std::string::npos || low.find("nan") != std::string::npos ||
          nearestDouble(text, x) != DoubleRead::Ok)
        return Status::Plain(lineText(n.line) + low + " is not a number JSON can carry");
      return Value::NumberText(shortestExponent(x));
    }
    return Value::String(text);
  }

  StatusOr<Value> integer(const YamlNode& n, std::string_view text) {
    auto outside = [&] {
      return Status::Plain(lineText(n.line) + std::string(text) + " is outside the range of a double");
    };
    bool negative = false;
    std::string digits;
    if (text.substr(0, 2) == "0o" || text.substr(0, 2) == "0x") {
      std::optional<std::string> d = baseDigits(text.substr(2), text[1] == 'o' ? 8 : 16);
      if (!d) return outside();
      digits = std::move(*d);
    } else {
      std::string_view rest = text;
      if (rest[0] == '+') rest.remove_prefix(1);
      if (!integerDigits(rest, negative, digits))
        return Status::Plain(lineText(n.line) + "cannot read the number " + std::string(text));
    }
    double x = 0;
    if (digits.size() >= kExactLimit.size() && nearestDouble(digits, x) != DoubleRead::Ok)
      return outside();
    return Value::NumberText(negative ? "-" + digits : digits);
  }

  const YamlDocument& doc_;
  size_t budget_ = 0;
  int aliasLine_ = 0;  // the line of the outermost alias being expanded
};

// The tree builder refuses collections nested beyond the limit and an
// anchor used inside its own node before any node reaches us; both are the
// same fault as nesting too deep, and are reported as such.
Status parserError(const Status& s) {
  std::string_view t = s.text();
  if (t.ends_with("exceeded max depth of " + std::to_string(quorvane::kMaxNesting)) ||
      t.ends_with("value contains itself"))
    return Status::Plain(std::string(kTooDeep));
  return s;
}

}  // namespace

StatusOr<std::string> keyText(const Value& v) {
  switch (v.kind()) {
    case quorvane::Kind::Null:
      return std::string("null");
    case quorvane::Kind::Bool:
      return std::string(v.asBool() ? "true" : "false");
    case quorvane::Kind::String:
      return std::string(v.asString());
    case quorvane::Kind::Number: {
      std::string_view t = v.numberText();
      if (isIntegerText(t)) return wholeText(t);
      double x = 0;
      if (nearestDouble(t, x) == DoubleRead::Ok) return floatText(x);
      return std::string(t);
    }
    default:
      return Status::Plain("a key must be a scalar");
  }
}

StatusOr<Value> parseYAML(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  YamlStream stream(bytes);
  StatusOr<std::optional<YamlDocument>> first = stream.next();
  if (!first.ok()) return parserError(first.status());
  if (!first->has_value()) return Value();
  StatusOr<std::optional<YamlDocument>> second = stream.next();
  if (!second.ok()) return parserError(second.status());
  if (second->has_value())
    return Status::Plain(lineText((*second)->line()) + "expected a single document");
  Converter c(**first);
  return c.value((*first)->root(), 0);
}

StatusOr<Value> readFile(const std::string& path) {
  StatusOr<std::string> bytes = quor::host::fsutil::readRegularFile(path, kInputLimit);
  if (!bytes.ok()) return bytes.status();
  StatusOr<Value> v = path.ends_with(".json") ? quorvane::ParseJSON(*bytes) : parseYAML(*bytes);
  if (!v.ok()) return Status::Plain(path + ": " + v.status().text());
  return v;
}

}  // namespace quor::derive
