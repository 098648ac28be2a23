// The walk of a value against compiled schema nodes.
//
// One function serves both questions the validator asks: "every violation,
// with its path" (collecting) and "is there any violation" (testing). When
// testing, the first violation makes every level return false at once and no
// message or path is ever built. The alternatives of anyOf, not and if are
// tested; their verdicts are remembered per (node, object or list), since a
// verdict depends on nothing else. Without that, a chain of nested calls
// would be tested once per alternative that descends into it at every level:
// exponential work for a failing or hostile document. Only a verdict that
// took kRememberedWork applications of a schema or more is remembered: one
// that took fewer is as cheap to find again as to look up, and a document
// of many small values (a list of empty objects, each tested against the
// rule's conditionals) would otherwise keep an entry for each of them,
// many times the size of its text. Each test of a small value costs less
// than kRememberedWork, every other is made once, so the work stays linear.
//
// Collecting keeps the first violations, up to kMaxProblems and
// kMaxProblemBytes of their paths and texts; every later one is counted
// where it is found, before its path or message would be built, and
// the walk goes on so that the count is exact: the walk's time follows the
// document, and what it keeps stays bounded however many violations it has.
#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvane/base/utf8.h"
#include "quorvane/json/json.h"
#include "quorvane/schema/node.h"
#include "quorvane/schema/store.h"
#include "quorvane/schema/validator.h"
#include "quorvane/values/values.h"

namespace quorvane {
namespace schema_detail {

bool matchesPattern(const Pattern& pattern, std::string_view text) {
  if (utf8::valid(text)) return pattern.search(text);
  return pattern.search(utf8::sanitize(text));
}

namespace {

// Paths are built only when a violation is recorded: while walking, each
// level extends its parent's path by a link on the stack.
struct Path {
  const Path* up;
  std::string_view name;
  size_t index;
  bool isIndex;
};

std::vector<std::string> pathOf(const Path* p) {
  size_t n = 0;
  for (const Path* q = p; q; q = q->up) ++n;
  std::vector<std::string> out(n);
  for (const Path* q = p; q; q = q->up) out[--n] = q->isIndex ? std::to_string(q->index) : std::string(q->name);
  return out;
}

// The exact value of a number as a short text: the sign, the digits without
// leading or trailing zeros, "e" and the exponent; "0" for every zero. Two
// numbers have the same key exactly when they are equal as decimals. (The
// plain notation of the canonical text would serve as well, but it spells a
// number such as 1e999999 out in full.)
void appendNumberKey(std::string& buf, const Value& v) {
  Decimal d = dec(v);
  if (d.isZero()) {
    buf += '0';
    return;
  }
  bool neg = false;
  uint64_t coef = 0;
  int64_t exp = 0;
  if (d.smallParts(neg, coef, exp)) {
    while (coef % 10 == 0) {
      coef /= 10;
      ++exp;
    }
    if (neg) buf += '-';
    buf += std::to_string(coef);
    buf += 'e';
    buf += std::to_string(exp);
    return;
  }
  if (!v.isNumberText()) {  // a computed decimal: its digits are bounded
    d.appendTo(buf);
    return;
  }
  // A long coefficient written as text; dec() accepted it, so the text is an
  // optional "-", digits with an optional fraction, an optional exponent.
  std::string_view t = v.numberText();
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  size_t e = t.find_first_of("eE");
  std::string_view mant = t.substr(0, e);
  int64_t exp10 = 0;
  if (e != std::string_view::npos) {
    std::string_view x = t.substr(e + 1);
    if (!x.empty() && x[0] == '+') x.remove_prefix(1);
    std::from_chars(x.data(), x.data() + x.size(), exp10);
  }
  std::string digits;
  size_t dot = mant.find('.');
  digits.append(mant.substr(0, dot));
  if (dot != std::string_view::npos) {
    digits.append(mant.substr(dot + 1));
    exp10 -= static_cast<int64_t>(mant.size() - dot - 1);
  }
  size_t first = digits.find_first_not_of('0');
  size_t last = digits.find_last_not_of('0');
  exp10 += static_cast<int64_t>(digits.size() - 1 - last);
  if (d.neg()) buf += '-';
  buf.append(digits, first, last - first + 1);
  buf += 'e';
  buf += std::to_string(exp10);
}

// A text that two values share exactly when they are equal (deep equality):
// the canonical form with numbers as exact decimal keys.
void appendKey(std::string& buf, const Value& v) { appendCanonical(buf, v, appendNumberKey); }

}  // namespace

// Whether two elements at different positions are equal: one pass through a
// hash set of keys, never a comparison of every pair.
bool hasDuplicates(const List& list) {
  if (list.size() < 2) return false;
  std::unordered_set<std::string> seen;
  seen.reserve(list.size());
  std::string key;
  for (const Value& e : list) {
    key.clear();
    appendKey(key, e);
    if (!seen.insert(key).second) return true;
  }
  return false;
}

namespace {

// Helpers that make temporaries (decimals, keys) stay out of line, so the
// frames of the recursive walk stay small.
[[gnu::noinline]] bool hasType(uint8_t mask, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return mask & kTypeNull;
    case Kind::Bool: return mask & kTypeBoolean;
    case Kind::String: return mask & kTypeString;
    case Kind::Number:
    case Kind::Decimal:
      if (mask & kTypeNumber) return true;
      return (mask & kTypeInteger) && dec(v).isWhole();
    case Kind::List: return mask & kTypeArray;
    case Kind::Object: return mask & kTypeObject;
  }
  return false;
}

[[gnu::noinline]] bool inEnum(const Node& n, const Value& v) {
  if (n.enumAllStrings) return v.isString() && n.enumStrings.find(v.asString()) != n.enumStrings.end();
  for (const Value& e : n.enumList)
    if (equal(v, e)) return true;
  return false;
}

// -1, 0 or 1 as count compares with bound.
[[gnu::noinline]] int compareCount(size_t count, const Decimal& bound) {
  return cmp(Decimal::fromInt(static_cast<int64_t>(count)), bound);
}

[[gnu::noinline]] bool belowMinimum(const Value& v, const Decimal& bound) { return cmp(dec(v), bound) < 0; }

struct MemoKey {
  const Node* node;
  const void* value;
  bool operator==(const MemoKey&) const = default;
};
struct MemoHash {
  size_t operator()(const MemoKey& k) const {
    size_t a = std::hash<const void*>{}(k.node), b = std::hash<const void*>{}(k.value);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

// The violations, each with the values its message quotes.
enum class Msg : uint8_t {
  NotAllowed,     // "%s is not allowed here": the value
  TooDeep,        // "%s nests too deeply to validate": the value
  Type,           // "%s is not of type %s": the value, the type
  Enum,           // "%s is not one of %s": the value, the list
  Const,          // "%s was expected": the constant
  TooShort,       // "%s is too short": the list or string
  TooLong,        // "%s is too long": the list
  NotUnique,      // "%s has non-unique elements": the list
  Minimum,        // "%s is less than the minimum of %s": the number, the bound
  NoMatch,        // "%s does not match %s": the string, the pattern
  NoAlternative,  // "%s is not valid under any of the given schemas": the value
  Not,            // "%s should not be valid under %s": the value, the schema
  FewMembers,     // "%s does not have enough properties": the object
};

// The least work (schemas applied) whose verdict valid remembers.
constexpr size_t kRememberedWork = 16;

class Walker {
 public:
  // Collects into `errors`; with null, only tests.
  explicit Walker(SchemaErrors* errors) : errors_(errors), testing_(errors == nullptr) {}

  // check: false only when testing and a violation was found. Inlined into
  // its callers, so each level of the walk costs one frame of checkKeywords.
  [[gnu::always_inline]] inline bool check(const Node* n, const Value& v, const Path* p);

 private:
  [[gnu::noinline]] bool checkList(const Node* n, const Value& v, const Path* p);
  [[gnu::noinline]] bool checkString(const Node* n, const Value& v, const Path* p);
  [[gnu::noinline]] bool checkObject(const Node* n, const Value& v, const Path* p);
  [[gnu::noinline]] bool valid(const Node* n, const Value& v);
  [[gnu::noinline]] bool checkKeywords(const Node* n, const Value& v, const Path* p);
  [[gnu::noinline]] bool checkNames(const Node* n, const Object& o, const Path* p);
  [[gnu::noinline]] bool checkAdditional(const Node* n, const std::vector<const Member*>& members, const Path* p);
  // The remembered verdict of valid: -1 when there is none, else 0 or 1.
  [[gnu::noinline]] int remembered(const Node* n, const void* id) const;
  [[gnu::noinline]] void remember(const Node* n, const void* id, bool ok);

  // fail: one violation; false when testing (the caller then stops),
  // otherwise the violation is recorded and the walk goes on.
  bool fail(const Path* p, Msg m, const Node* n, const Value& v) {
    if (testing_) return false;
    if (counted()) return true;
    record(p, m, n, v);
    return true;
  }
  // Whether the violation being recorded is only counted: as many are kept
  // as a list of problems holds.
  bool counted() {
    if (!cap_.reached()) return false;
    ++errors_->more;
    return true;
  }
  void keep(const Path* p, std::string text);
  [[gnu::noinline]] void record(const Path* p, Msg m, const Node* n, const Value& v);
  [[gnu::noinline]] void recordRequired(const Path* p, std::string_view name);
  [[gnu::noinline]] void recordAdditional(const Path* p, const std::vector<const Member*>& members);

  SchemaErrors* errors_;
  ProblemCap cap_;  // of the kept violations, their paths and texts
  bool testing_;
  int depth_ = 0;
  size_t work_ = 0;       // schemas applied so far
  unsigned cutoffs_ = 0;  // times the depth bound was reached
  std::unordered_map<MemoKey, bool, MemoHash> memo_;
};

void Walker::record(const Path* p, Msg m, const Node* n, const Value& v) {
  std::string text = m == Msg::Const ? n->constShow : show(v);
  switch (m) {
    case Msg::NotAllowed: text += " is not allowed here"; break;
    case Msg::TooDeep: text += " nests too deeply to validate"; break;
    case Msg::Type: text += " is not of type " + n->typeShow; break;
    case Msg::Enum: text += " is not one of " + n->enumShow; break;
    case Msg::Const: text += " was expected"; break;
    case Msg::TooShort: text += " is too short"; break;
    case Msg::TooLong: text += " is too long"; break;
    case Msg::NotUnique: text += " has non-unique elements"; break;
    case Msg::Minimum: text += " is less than the minimum of " + n->minimumShow; break;
    case Msg::NoMatch: text += " does not match " + n->patternShow; break;
    case Msg::NoAlternative: text += " is not valid under any of the given schemas"; break;
    case Msg::Not: text += " should not be valid under " + n->notShow; break;
    case Msg::FewMembers: text += " does not have enough properties"; break;
  }
  keep(p, std::move(text));
}

void Walker::keep(const Path* p, std::string text) {
  SchemaError e{pathOf(p), std::move(text)};
  size_t bytes = e.message.size();
  for (const std::string& segment : e.path) bytes += segment.size() + 1;
  cap_.keep(bytes);
  errors_->first.push_back(std::move(e));
}

void Walker::recordRequired(const Path* p, std::string_view name) {
  if (counted()) return;
  keep(p, show(Value::String(name)) + " is a required property");
}

void Walker::recordAdditional(const Path* p, const std::vector<const Member*>& members) {
  if (counted()) return;
  std::string text = "additional properties are not allowed (";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) text += ", ";
    text += members[i]->key;
  }
  text += ")";
  keep(p, std::move(text));
}

bool Walker::valid(const Node* n, const Value& v) {
  if (n->form == Node::Form::AllowAll) return true;
  if (n->form == Node::Form::RefuseAll) return false;
  const void* id = (v.isObject() || v.isList()) ? v.identity() : nullptr;
  int known = id ? remembered(n, id) : -1;
  if (known >= 0) return known == 1;
  bool saved = testing_;
  unsigned cutoffs = cutoffs_;
  size_t work = work_;
  testing_ = true;
  bool ok = check(n, v, nullptr);
  testing_ = saved;
  // A verdict cut short by the depth bound depends on where it was asked.
  if (id && cutoffs == cutoffs_ && work_ - work >= kRememberedWork) remember(n, id, ok);
  return ok;
}

int Walker::remembered(const Node* n, const void* id) const {
  auto it = memo_.find(MemoKey{n, id});
  return it == memo_.end() ? -1 : it->second ? 1 : 0;
}

void Walker::remember(const Node* n, const void* id, bool ok) { memo_.emplace(MemoKey{n, id}, ok); }

inline bool Walker::check(const Node* n, const Value& v, const Path* p) {
  if (n->form == Node::Form::AllowAll) return true;
  if (n->form == Node::Form::RefuseAll) return fail(p, Msg::NotAllowed, n, v);
  if (depth_ >= kMaxSchemaDepth) {
    ++cutoffs_;
    return fail(p, Msg::TooDeep, n, v);
  }
  ++depth_;
  ++work_;
  bool ok = checkKeywords(n, v, p);
  --depth_;
  return ok;
}

bool Walker::checkKeywords(const Node* n, const Value& v, const Path* p) {
  if (n->ref && !check(n->ref, v, p)) return false;
  if (n->hasType && !hasType(n->typeMask, v) && !fail(p, Msg::Type, n, v)) return false;
  if (n->hasEnum && !inEnum(*n, v) && !fail(p, Msg::Enum, n, v)) return false;
  if (n->hasConst && !equal(v, n->constValue) && !fail(p, Msg::Const, n, v)) return false;

  switch (v.kind()) {
    case Kind::List:
      if (n->listKeywords && !checkList(n, v, p)) return false;
      break;
    case Kind::Number:
    case Kind::Decimal:
      if (n->hasMinimum && belowMinimum(v, n->minimum) && !fail(p, Msg::Minimum, n, v)) return false;
      break;
    case Kind::Object:
      if (n->objectKeywords && !checkObject(n, v, p)) return false;
      break;
    case Kind::String:
      if (n->stringKeywords && !checkString(n, v, p)) return false;
      break;
    case Kind::Null:
    case Kind::Bool: break;
  }

  if (n->hasAnyOf) {
    bool any = false;
    for (const Node* alt : n->anyOf) {
      if (valid(alt, v)) {
        any = true;
        break;
      }
    }
    if (!any && !fail(p, Msg::NoAlternative, n, v)) return false;
  }
  for (const Node* s : n->allOf)
    if (!check(s, v, p)) return false;
  if (n->notSchema && valid(n->notSchema, v) && !fail(p, Msg::Not, n, v)) return false;
  if (n->ifSchema && n->thenSchema && valid(n->ifSchema, v) && !check(n->thenSchema, v, p)) return false;
  return true;
}

bool Walker::checkList(const Node* n, const Value& v, const Path* p) {
  List l = v.asList();
  if (n->items) {
    for (size_t i = 0; i < l.size(); ++i) {
      Path at{p, {}, i, true};
      if (!check(n->items, l[i], &at)) return false;
    }
  }
  if (n->minItems && compareCount(l.size(), *n->minItems) < 0 && !fail(p, Msg::TooShort, n, v)) return false;
  if (n->maxItems && compareCount(l.size(), *n->maxItems) > 0 && !fail(p, Msg::TooLong, n, v)) return false;
  if (n->uniqueItems && hasDuplicates(l) && !fail(p, Msg::NotUnique, n, v)) return false;
  return true;
}

bool Walker::checkString(const Node* n, const Value& v, const Path* p) {
  std::string_view s = v.asString();
  if (n->minLength && compareCount(utf8::count(s), *n->minLength) < 0 && !fail(p, Msg::TooShort, n, v)) return false;
  if (n->pattern && !matchesPattern(*n->pattern, s) && !fail(p, Msg::NoMatch, n, v)) return false;
  return true;
}

bool Walker::checkObject(const Node* n, const Value& v, const Path* p) {
  Object o = v.asObject();
  if (n->hasRequired) {
    for (const std::string& name : n->required) {
      if (o.has(name)) continue;
      if (testing_) return false;
      recordRequired(p, name);
    }
  }

  std::vector<const Member*> additional;
  for (const Member& m : o) {
    bool matched = false;
    Path at{p, m.key, 0, false};
    if (n->hasProperties) {
      if (auto it = n->properties.find(m.key); it != n->properties.end()) {
        matched = true;
        if (!check(it->second, m.value, &at)) return false;
      }
    }
    for (const auto& [pattern, sub] : n->patternProperties) {
      if (matchesPattern(*pattern, m.key)) {
        matched = true;
        if (!check(sub, m.value, &at)) return false;
      }
    }
    if (!matched && n->additional) {
      if (n->additionalFalse && testing_) return false;
      additional.push_back(&m);
    }
  }
  if (n->additionalFalse) {
    if (!additional.empty()) recordAdditional(p, additional);  // never reached when testing
  } else if (n->additional && !checkAdditional(n, additional, p)) {
    return false;
  }
  if (n->propertyNames && !checkNames(n, o, p)) return false;
  if (n->minProperties && compareCount(o.Len(), *n->minProperties) < 0 && !fail(p, Msg::FewMembers, n, v)) return false;
  return true;
}

bool Walker::checkAdditional(const Node* n, const std::vector<const Member*>& members, const Path* p) {
  for (const Member* m : members) {
    Path at{p, m->key, 0, false};
    if (!check(n->additional, m->value, &at)) return false;
  }
  return true;
}

// Member names are validated as strings at the object's own path.
bool Walker::checkNames(const Node* n, const Object& o, const Path* p) {
  for (const Member& m : o)
    if (!check(n->propertyNames, Value::String(m.key), p)) return false;
  return true;
}

}  // namespace
}  // namespace schema_detail

SchemaErrors CompiledSchema::check(const Value& value) const {
  SchemaErrors errors;
  schema_detail::Walker walker(&errors);
  (void)walker.check(top_, value, nullptr);
  return errors;
}

bool CompiledSchema::valid(const Value& value) const {
  schema_detail::Walker walker(nullptr);
  return walker.check(top_, value, nullptr);
}

StatusOr<SchemaErrors> validate(const Value& schema, const Value& value) {
  StatusOr<std::shared_ptr<const CompiledSchema>> compiled = CompiledSchema::compile(schema, schema);
  if (!compiled.ok()) return compiled.status();
  return (*compiled)->check(value);
}

void sortErrors(std::vector<SchemaError>& errors) {
  // std::string compares as unsigned bytes; a prefix sorts first.
  std::stable_sort(errors.begin(), errors.end(),
                   [](const SchemaError& a, const SchemaError& b) { return a.path < b.path; });
}

std::string pathText(const std::vector<std::string>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += '/';
    out += path[i];
  }
  return out.empty() ? "<root>" : out;
}

std::vector<Problem> schemaErrorProblems(std::vector<SchemaError> errors, size_t more) {
  sortErrors(errors);
  std::vector<Problem> out;
  out.reserve(errors.size() + (more > 0));
  for (SchemaError& e : errors) out.push_back(Problem{"SCHEMA_INVALID", pathText(e.path) + ": " + e.message, ""});
  if (more > 0) out.push_back(moreProblems(more));
  return out;
}

}  // namespace quorvane
