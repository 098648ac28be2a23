// The derivation's YAML reading walks the node tree of the shared YAML
// layer (one document at a time, no recursion while parsing) and converts it
// under its own rules. Aliases are expanded by converting the anchored node
// again, so every use gets its own copy; a few bytes of aliases can name an
// exponential number of nodes, so every node converted spends from a budget
// of a few times the document's own size, and nesting reached through
// aliases counts against the same 1000 levels as written nesting.
#include "derive/reader.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "derive/repr.h"
#include "host/fsutil/files.h"
#include "host/yaml/document.h"
#include "host/yaml/scalar.h"
#include "host/yaml/yaml.h"
#include "quorvane/base/text.h"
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

std::string lineText(int line) { return "line " + std::to_string(line) + ": "; }

class Converter {
 public:
  explicit Converter(const YamlDocument& doc) : doc_(doc), budget_(doc) {}

  StatusOr<Value> value(NodeId id, int depth) {
    if (depth > quorvane::kMaxNesting) return Status::Plain(std::string(kTooDeep));
    const YamlNode& n = doc_.node(id);
    if (!budget_.spend(id))
      return Status::Plain(lineText(aliasLine_ ? aliasLine_ : n.line) + "the document contains excessive aliasing");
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
      case YamlKind::Mapping: return mapping(n, depth);
      case YamlKind::Scalar: return scalar(id);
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

  // Plain scalars resolve by the YAML 1.2 core schema, as the document
  // reader resolves them; integers keep their exact digits (within the
  // range of a double), other numbers become the shortest exponent form of
  // their nearest double.
  StatusOr<Value> scalar(NodeId id) {
    const YamlNode& n = doc_.node(id);
    std::string_view text = doc_.text(id);
    if (n.style != ScalarStyle::Plain) return Value::String(text);
    if (n.hasTag && doc_.tag(id) == kStrTag) return Value::String(text);
    host::Reading r = host::readCore(text);
    switch (r.kind) {
      case host::Reading::Kind::Null: return Value();
      case host::Reading::Kind::Bool: return Value::Bool(r.boolean);
      case host::Reading::Kind::Int: {
        std::string_view digits = r.text;
        if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
        double x = 0;
        if (digits.size() >= kExactLimit.size() && nearestDouble(digits, x) != DoubleRead::Ok)
          return Status::Plain(lineText(n.line) + std::string(text) + " is outside the range of a double");
        return Value::NumberText(r.text);
      }
      case host::Reading::Kind::Float:
        if (!std::isfinite(r.number))
          return Status::Plain(lineText(n.line) + quorvane::asciiLower(text) + " is not a number JSON can carry");
        return Value::NumberText(shortestExponent(r.number));
      case host::Reading::Kind::Error:
        // Only infinities and NaN are core-schema floats that are no number.
        return Status::Plain(lineText(n.line) + quorvane::asciiLower(text) + " is not a number JSON can carry");
      default: return Value::String(text);
    }
  }

  const YamlDocument& doc_;
  host::AliasBudget budget_;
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
    case quorvane::Kind::Null: return std::string("null");
    case quorvane::Kind::Bool: return std::string(v.asBool() ? "true" : "false");
    case quorvane::Kind::String: return std::string(v.asString());
    case quorvane::Kind::Number: {
      std::string_view t = v.numberText();
      if (isIntegerText(t)) return wholeText(t);
      double x = 0;
      if (nearestDouble(t, x) == DoubleRead::Ok) return host::floatText(x);
      return std::string(t);
    }
    default: return Status::Plain("a key must be a scalar");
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
  if (second->has_value()) return Status::Plain(lineText((*second)->line()) + "expected a single document");
  Converter c(**first);
  return c.value((*first)->root(), 0);
}

StatusOr<std::string> readBytes(const std::string& path, host::fsutil::Origin origin,
                                const host::fsutil::Root* beneath) {
  if (beneath)
    return host::fsutil::readBeneath(*beneath, path,
                                     {.origin = host::fsutil::Origin::kFound, .directoryIsReadError = false});
  // A named directory is reported as other commands report it ("read <path>:
  // is a directory"); a found one, like every found file that is not a
  // regular file, as "<path>: not a regular file".
  if (origin == host::fsutil::Origin::kNamed) return host::fsutil::readFile(path, {.origin = origin});
  return host::fsutil::readRegularFile(path);
}

StatusOr<Value> parseDocument(const std::string& path, std::string_view bytes, host::JsonErrors errors) {
  StatusOr<Value> v = !path.ends_with(".json")              ? parseYAML(bytes)
                      : errors == host::JsonErrors::kPlaced ? host::parseJSONPlaced(bytes)
                                                            : quorvane::ParseJSON(bytes);
  if (!v.ok()) return Status::Plain(path + ": " + v.status().text());
  return v;
}

StatusOr<Value> readFile(const std::string& path, host::fsutil::Origin origin, const host::fsutil::Root* beneath,
                         host::JsonErrors errors) {
  StatusOr<std::string> bytes = readBytes(path, origin, beneath);
  if (!bytes.ok()) return bytes.status();
  return parseDocument(path, *bytes, errors);
}

}  // namespace quor::derive
