// The portable reader walks the node tree of the first document. Problems
// are notes, never errors: the value is what the YAML 1.2 core schema gives.
//
// Aliases are expanded by reading the anchored node again in full, so its own
// problems are noted once more for every alias. The tree is acyclic (the tree
// builder refuses an anchor used inside itself), so the walk ends, but a few
// bytes of aliases can name an exponential number of nodes; every node read
// spends from a budget of a few times the document's own size, and nesting
// reached through aliases is held to the same 1000 levels as written nesting.
#include "host/yaml/document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "host/fsutil/files.h"
#include "host/yaml/scalar.h"
#include "host/yaml/yaml.h"
#include "quorvane/base/problems.h"
#include "quorvane/base/text.h"
#include "quorvane/base/utf8.h"
#include "quorvane/json/json.h"

namespace quor::host {

using quorvane::List;
using quorvane::Object;
using quorvane::Problem;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
// Mappings of up to this many keys are gathered before their object is made.
constexpr size_t kGatheredKeys = 64;
// The room of the reused tree kept between reads.
constexpr size_t kKeptTreeBytes = size_t{4} << 20;

std::string lineText(int line) { return "line " + std::to_string(line) + ": "; }

class Reader {
 public:
  Reader(const YamlDocument& doc, quorvane::ProblemList& problems) : doc_(doc), problems_(problems), budget_(doc) {}

  StatusOr<Value> value(NodeId id, int depth) {
    const YamlNode& n = doc_.node(id);
    QUOR_RETURN_IF_ERROR(spend(id));
    if (doc_.hasAnchor(id)) note(n.line, "anchors are not allowed in a ruleset");
    if (n.kind != YamlKind::Scalar && n.kind != YamlKind::Alias && n.hasTag)
      note(n.line, "tags are not allowed in a ruleset");
    switch (n.kind) {
      case YamlKind::Document:
        if (n.childCount != 1) return Value();
        return value(n.firstChild, depth);
      case YamlKind::Sequence: return sequence(id, depth + 1);
      case YamlKind::Mapping: return mapping(id, depth + 1);
      case YamlKind::Scalar: return scalar(id);
      case YamlKind::Alias: {
        note(n.line, "aliases are not allowed in a ruleset");
        int outer = aliasLine_;
        if (outer == 0) aliasLine_ = n.line;
        StatusOr<Value> v = value(n.target, depth);
        aliasLine_ = outer;
        return v;
      }
    }
    return Status::Plain(lineText(n.line) + "unsupported YAML node");
  }

 private:
  Status spend(NodeId id) {
    if (budget_.spend(id)) return Status::Ok();
    int line = aliasLine_ ? aliasLine_ : doc_.node(id).line;
    return Status::Plain(lineText(line) + "the document contains excessive aliasing");
  }

  // A note whose message is the line and the pieces joined, built only
  // while the list keeps notes.
  template <class... Pieces>
  void note(int line, const Pieces&... what) {
    if (problems_.full()) return problems_.count();
    problems_.add(kYamlNotPortable, {lineText(line), std::string_view(what)...});
  }

  Status tooDeep(NodeId id) const {
    int line = aliasLine_ ? aliasLine_ : doc_.node(id).line;
    return Status::Plain(lineText(line) + "exceeded max depth of " + std::to_string(quorvane::kMaxNesting));
  }

  StatusOr<Value> sequence(NodeId id, int depth) {
    if (depth > quorvane::kMaxNesting) return tooDeep(id);
    List list = List::New();
    list.reserve(doc_.node(id).childCount);
    for (NodeId c = doc_.node(id).firstChild; c != kNoNode; c = doc_.node(c).nextSibling) {
      StatusOr<Value> v = value(c, depth);
      if (!v.ok()) return v.status();
      list.push_back(std::move(v).value());
    }
    return Value(list);
  }

  StatusOr<Value> mapping(NodeId id, int depth) {
    if (depth > quorvane::kMaxNesting) return tooDeep(id);
    // A mapping of a few keys is gathered first and becomes an object of
    // exactly its members (no growth, no spare room: a project's registry
    // holds thousands); repeated keys are found by a scan there. A larger
    // one is built in its object, whose index finds them.
    const bool gathered = doc_.node(id).childCount <= 2 * kGatheredKeys;
    if (gathered && gathering_.size() <= static_cast<size_t>(depth)) gathering_.resize(depth + 1);
    Object obj = gathered ? Object() : Object::New();
    NodeId k = doc_.node(id).firstChild;
    while (k != kNoNode) {
      NodeId v = doc_.node(k).nextSibling;
      const YamlNode& key = doc_.node(k);
      if (key.kind != YamlKind::Scalar) return Status::Plain(lineText(key.line) + "a key must be a scalar");
      std::string_view written = doc_.text(k);
      std::string member;
      std::string_view name = written;
      if (key.hasTag || doc_.hasAnchor(k) || (key.style == ScalarStyle::Plain && !plainString(written))) {
        // Keys other than plain words and quoted texts: read as values.
        if (doc_.hasAnchor(k)) note(key.line, "anchors are not allowed in a ruleset");
        QUOR_RETURN_IF_ERROR(spend(k));
        StatusOr<Value> read = scalar(k);
        if (!read.ok()) return read.status();
        if (key.style == ScalarStyle::Plain && written == "<<")
          note(key.line, "merge keys (<<) are not allowed in a ruleset");
        member = keyText(*read);
        name = member;
      } else {
        QUOR_RETURN_IF_ERROR(spend(k));
      }
      const Value* found = nullptr;
      size_t at = SIZE_MAX;
      if (gathered) {
        const std::vector<quorvane::Member>& g = gathering_[depth];
        for (size_t i = 0; i < g.size() && at == SIZE_MAX; ++i)
          if (g[i].key == name) at = i;
      } else {
        found = obj.find(name);
      }
      if (found || at != SIZE_MAX) {
        if (problems_.full()) problems_.count();
        else note(key.line, "the key ", quorvane::quote(written), " is repeated");
      }
      // libyaml always pairs a key with a value; an odd child is read as null.
      Value val;
      if (v != kNoNode) {
        StatusOr<Value> got = value(v, depth);
        if (!got.ok()) {
          if (gathered) gathering_[depth].clear();
          return got.status();
        }
        val = std::move(got).value();
      }
      if (!gathered) obj.SetFound(found, name, std::move(val));
      else if (at != SIZE_MAX) gathering_[depth][at].value = std::move(val);
      else gathering_[depth].push_back(quorvane::Member{std::string(name), std::move(val)});
      k = v == kNoNode ? kNoNode : doc_.node(v).nextSibling;
    }
    if (gathered) {
      std::vector<quorvane::Member>& g = gathering_[depth];
      obj = Object::FromMembers(std::move(g));
      g.clear();
    }
    return Value(obj);
  }

  StatusOr<Value> scalar(NodeId id) {
    const YamlNode& n = doc_.node(id);
    std::string_view text = doc_.text(id);
    if (n.hasTag) note(n.line, "tags are not allowed in a ruleset");
    if (n.style != ScalarStyle::Plain || (!n.hasTag && plainString(text))) return Value::String(text);
    Reading core = readCore(text);
    Reading old = readOld(text);
    if (!sameReading(old, core)) note(n.line, "quote '", text, "'; YAML parsers disagree about unquoted ", text);
    if (n.hasTag && doc_.tag(id) == kStrTag) return Value::String(text);
    switch (core.kind) {
      case Reading::Kind::Float:
        if (std::isinf(core.number))
          return Status::Plain(lineText(n.line) + "the number " + std::string(text) + " is out of range");
        return Value::NumberText(floatText(core.number));
      case Reading::Kind::Int: return jsonNumber(core.text);
      case Reading::Kind::Error: return Status::Plain(lineText(n.line) + std::string(text) + ": " + core.text);
      case Reading::Kind::Null: return Value();
      case Reading::Kind::Bool: return Value::Bool(core.boolean);
      default: return Value::String(text);
    }
  }

  const YamlDocument& doc_;
  quorvane::ProblemList& problems_;
  AliasBudget budget_;
  int aliasLine_ = 0;  // the line of the outermost alias being expanded
  // The members of the small mapping being read at each depth.
  std::deque<std::vector<quorvane::Member>> gathering_;
};

}  // namespace

std::string floatText(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string e(buf, r.ptr);
  size_t epos = e.find('e');
  int exp = std::stoi(e.substr(epos + 1));
  if (exp < -4 || exp > 15) return e;

  std::string out;
  std::string digits;
  for (size_t i = 0; i < epos; ++i) {
    if (e[i] == '-') out += '-';
    else if (e[i] != '.') digits += e[i];
  }
  if (exp >= 0) {
    size_t whole = static_cast<size_t>(exp) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, whole);
      out += '.';
      out += digits.substr(whole);
    }
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

std::string keyText(const Value& v) {
  switch (v.kind()) {
    case quorvane::Kind::Null: return "null";
    case quorvane::Kind::Bool: return v.asBool() ? "true" : "false";
    case quorvane::Kind::String: return std::string(v.asString());
    case quorvane::Kind::Number: return std::string(v.numberText());
    default: return "";
  }
}

StatusOr<Value> jsonNumber(std::string_view text) {
  StatusOr<Value> v = quorvane::ParseJSON(text);
  if (!v.ok() || !v->isNumberText()) return Status::Plain("cannot read the number " + std::string(text));
  return v;
}

StatusOr<ParsedDocument> parseYAML(std::string_view bytes) {
  ParsedDocument out;
  quorvane::ProblemList notes;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    notes.add(Problem{std::string(kYamlNotPortable), "the file starts with a byte order mark", ""});
    bytes.remove_prefix(3);
  }
  YamlStream stream(bytes);
  // One tree per thread holds the first document of every read, so reading
  // the files of a project does not allocate and fault in a tree each time;
  // a large one is let go afterwards.
  thread_local YamlDocument tree;
  struct Release {
    ~Release() { tree.clear(kKeptTreeBytes); }
  } release;
  StatusOr<bool> first = stream.next(tree);
  if (!first.ok()) return first.status();
  if (!*first) {
    out.problems = notes.take();
    return out;
  }
  // The second document is parsed (its syntax errors fail the read) but not
  // read; later documents are not looked at.
  {
    StatusOr<std::optional<YamlDocument>> second = stream.next();
    if (!second.ok()) return second.status();
    if (second->has_value())
      notes.add(Problem{std::string(kYamlNotPortable), lineText((*second)->line()) + "one document per file", ""});
  }
  // A large tree gives back the room it grew into before its values are
  // made beside it.
  tree.fit(kKeptTreeBytes);
  const YamlDocument& doc = tree;
  Reader reader(doc, notes);
  StatusOr<Value> v = reader.value(doc.root(), 0);
  if (!v.ok()) return v.status();
  out.value = std::move(v).value();
  out.problems = notes.take();
  return out;
}

bool isJSONName(std::string_view name) { return quorvane::endsWithFold(name, ".json"); }

std::string_view rulesetEnding(std::string_view name) {
  for (std::string_view ending : kRulesetEndings) {
    if (quorvane::endsWithFold(name, ending)) return ending;
  }
  return {};
}

std::string textPlace(std::string_view bytes, size_t offset) {
  const std::string_view before = bytes.substr(0, std::min(offset, bytes.size()));
  size_t line = 1, start = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    const char c = before[i];
    if (c == '\n' || (c == '\r' && (i + 1 == before.size() || before[i + 1] != '\n'))) {
      ++line;
      start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(1 + quorvane::utf8::count(before.substr(start)));
}

StatusOr<Value> parseJSONPlaced(std::string_view bytes, quorvane::ReadFacts* facts) {
  quorvane::ReadFacts own;
  quorvane::ReadFacts& f = facts ? *facts : own;
  StatusOr<Value> v = quorvane::ParseJSON(bytes, f);
  if (!v.ok()) return Status::Plain(v.status().text() + " at " + textPlace(bytes, f.stoppedAt));
  return v;
}

StatusOr<ParsedDocument> parseDocument(std::string_view name, std::string_view bytes, JsonErrors errors) {
  if (!isJSONName(name)) return parseYAML(bytes);
  StatusOr<Value> v = errors == JsonErrors::kPlaced ? parseJSONPlaced(bytes) : quorvane::ParseJSON(bytes);
  if (!v.ok()) return v.status();
  return ParsedDocument{std::move(v).value(), {}};
}

StatusOr<ParsedDocument> readDocument(const std::string& path, fsutil::Origin origin, JsonErrors errors) {
  StatusOr<std::string> bytes = fsutil::readFile(path, {.origin = origin});
  if (!bytes.ok()) return bytes.status();
  return parseDocument(path, *bytes, errors);
}

}  // namespace quor::host
