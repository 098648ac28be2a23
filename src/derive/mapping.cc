// The walk is the one place that decides what a derived ruleset says; its
// order is part of the output (rule order, skip order, and through the rule
// order the finding codes), so every loop here runs in document order or in
// the order of a fixed table, never in the order of a hash.
#include "derive/mapping.h"

#include <re2/re2.h>

#include <memory>
#include <set>
#include <string>

#include "derive/repr.h"
#include "quorvane/base/text.h"
#include "quorvane/expression/expression.h"
#include "quorvane/json/number_form.h"
#include "quorvane/pattern/regex.h"

namespace quor::derive {

using quorvane::List;
using quorvane::Member;
using quorvane::Object;
using quorvane::Status;
using quorvane::Value;

namespace {

struct Patterns {
  std::unique_ptr<RE2> propertyName = quorvane::compileRegex("^[A-Za-z0-9_-]+$");
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

constexpr std::string_view kSameAsAdditional =
    "a rule names the fields it checks and cannot enumerate the properties of an object";
constexpr std::string_view kComposition = "schema composition is not derived; write the rule by hand";
constexpr std::string_view kBesideItems =
    "not derived next to items or the type array: a path below a list names a property of its entries";

// The keywords that have a rule of their own (or lead to one).
const std::set<std::string, std::less<>>& derivable() {
  static const std::set<std::string, std::less<>> s = {
      "enum",     "minLength",        "maxLength", "pattern",          "format",
      "minimum",  "exclusiveMinimum", "maximum",   "exclusiveMaximum", "multipleOf",
      "minItems", "maxItems",         "items",     "properties",       "required"};
  return s;
}

bool isNotDerived(std::string_view keyword) {
  for (const NotDerived& row : notDerivedTable())
    if (row.keyword == keyword) return true;
  return false;
}

struct TypeName {
  std::string_view name, typeOf, words;
};
constexpr TypeName kTypes[] = {
    {"string", "string", "text"},
    {"number", "number", "a number"},
    {"integer", "number", "a whole number"},
    {"boolean", "boolean", "true or false"},
    {"array", "list", "a list"},
    {"object", "object", "an object"},
};

struct Format {
  std::string_view name, message, pattern;
};
constexpr Format kFormats[] = {
    {"email", "generated.formatEmail", "^[^@ ]+@[^@ ]+\\.[A-Za-z]{2,}$"},
    {"date", "generated.formatDate", "^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$"},
    {"date-time", "generated.formatDateTime",
     "^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]"
     "(\\.[0-9]+)?(Z|[+-]([01][0-9]|2[0-3]):[0-5][0-9])$"},
    {"uuid", "generated.formatUuid", "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"},
};

struct Bound {
  std::string_view keyword, op, title, argument;
};
constexpr Bound kBounds[] = {
    {"minimum", "gte", "{} is at least", "min"},         {"exclusiveMinimum", "gt", "{} is greater than", "min"},
    {"maximum", "lte", "{} is at most", "max"},          {"exclusiveMaximum", "lt", "{} is less than", "max"},
    {"multipleOf", "", "{} is a multiple of", "factor"},
};

Value str(std::string_view s) { return Value::String(s); }

// The fixed costs of the work budget, beside the bytes of text: a rule is
// a record of a dozen members, a skip one line, a property visited a name.
constexpr size_t kRuleCost = 256;
constexpr size_t kSkipCost = 64;
constexpr size_t kPropertyCost = 64;
constexpr size_t kNodeCost = 8;

// The bytes a value adds to the derived text, roughly: its texts and a few
// bytes per node. Expressions are shallow; enum entries are scalars.
size_t valueBytes(const Value& v) {
  switch (v.kind()) {
    case quorvane::Kind::String: return kNodeCost + v.asString().size();
    case quorvane::Kind::Number: return kNodeCost + v.numberText().size();
    case quorvane::Kind::List: {
      size_t n = kNodeCost;
      for (const Value& item : v.asList()) n += valueBytes(item);
      return n;
    }
    case quorvane::Kind::Object: {
      size_t n = kNodeCost;
      for (const Member& m : v.asObject()) n += m.key.size() + valueBytes(m.value);
      return n;
    }
    default: return kNodeCost;
  }
}

}  // namespace

// ---- tables ----

const std::vector<NotDerived>& notDerivedTable() {
  static const std::vector<NotDerived> t = {
      {"const", "not derived; write a rule with eq"},
      {"uniqueItems", "Quorvane has no operator that compares the entries of a list with each other"},
      {"contains", "not derived; write a rule with some"},
      {"minContains", "not derived"},
      {"maxContains", "not derived"},
      {"prefixItems", "positional entries are not derived"},
      {"additionalProperties", kSameAsAdditional},
      {"unevaluatedProperties", kSameAsAdditional},
      {"patternProperties", kSameAsAdditional},
      {"propertyNames", kSameAsAdditional},
      {"minProperties", kSameAsAdditional},
      {"maxProperties", kSameAsAdditional},
      {"dependentRequired", "not derived; write a required rule with a when guard"},
      {"dependentSchemas", kComposition},
      {"allOf", kComposition},
      {"anyOf", kComposition},
      {"oneOf", kComposition},
      {"not", kComposition},
      {"if", kComposition},
      {"then", kComposition},
      {"else", kComposition},
  };
  return t;
}

bool reportsNotDerived(const NotDerived& row, const Value& value) {
  return !(row.keyword == "additionalProperties" && value.isBool() && value.asBool());
}

namespace {

Value typeIs(const Value& variable, std::string_view typeOfName) {
  return call("eq", {call("typeOf", {variable}), str(typeOfName)});
}

}  // namespace

// ---- patterns ----

std::string matchesRefusal(std::string_view pattern) {
  Value expr = call("matches", {str(""), str(pattern)});
  quorvane::ExpressionResult r = quorvane::EvaluateExpression(expr, {}, Value(), nullptr);
  if (r.ok()) return "";
  const std::string& text = r.error.text();
  std::string prefix = "pattern " + quorvane::quote(pattern) + ": ";
  size_t at = text.find(prefix);
  if (at == std::string::npos) return text;
  return text.substr(at + prefix.size());
}

// ---- place ----

Value Place::variable() const {
  std::string path = inList() ? "item" : "data";
  for (const std::string& f : fields) path += "." + f;
  return var(path);
}

std::optional<Value> Place::parent() const {
  if (!inList() && fields.size() <= 1) return std::nullopt;
  std::string path = inList() ? "item" : "data";
  for (size_t i = 0; i + 1 < fields.size(); ++i) path += "." + fields[i];
  return var(path);
}

Place Place::child(const std::string& name) const {
  Place p = *this;
  p.fields.push_back(name);
  p.names.push_back(name);
  std::vector<std::string> w = words(name);
  std::string spaced = quorvane::join(w, " ");
  auto append = [](std::string& to, const std::string& more, std::string_view sep) {
    if (more.empty()) return;
    if (!to.empty()) to += sep;
    to += more;
  };
  append(p.nameWords, spaced, " ");
  append(p.fieldWords, spaced, " ");
  p.idPath += "." + quorvane::join(w, "-");
  return p;
}

Place Place::elements() const {
  Place p;
  p.listPointer = listPointer + "/" + quorvane::join(fields, "/");
  p.names = names;
  p.nameWords = nameWords;
  p.idPath = idPath;
  return p;
}

std::string Place::pointer() const { return "/" + quorvane::join(fields, "/"); }

// ---- the walk ----

Derivation::Derivation(Object root, std::string entity, bool jsonSchema)
    : root_(std::move(root)), entity_(std::move(entity)), entityID_(kebab(entity_)), jsonSchema_(jsonSchema) {}

bool Derivation::spend(size_t cost) {
  if (stopped()) return false;
  if (cost <= budget_) {
    budget_ -= cost;
    return true;
  }
  status_ = Status::Derivation("the schema is too large to derive: its rules and skipped constraints would pass " +
                               std::to_string(kWorkBudget >> 20) +
                               " MiB (references that reach the same schemas many times multiply what they hold)");
  return false;
}

void Derivation::skip(std::string pointer, std::string reason) {
  if (!spend(kSkipCost + pointer.size() + reason.size())) return;
  skips_.push_back(Skip{std::move(pointer), std::move(reason)});
}

std::optional<std::pair<Object, std::string>> Derivation::resolve(const Value& start, std::string pointer) {
  Value schema = start;
  // The targets followed in this chain: a chain of references that comes
  // back to itself without entering an object schema would never end.
  std::set<std::string, std::less<>> chain;
  for (;;) {
    if (!schema.isObject()) {
      if (schema.isBool() && !schema.asBool())
        skip(pointer, "a false schema (the property must be absent) is not derived");
      return std::nullopt;
    }
    Object o = schema.asObject();
    // The members of every schema reached are looked through, here or by
    // the steps that follow; a schema reached again and again costs each
    // time.
    if (!spend(kNodeCost * (1 + o.Len()))) return std::nullopt;
    const Value* ref = o.find("$ref");
    if (!ref) return std::make_pair(o, pointer);
    for (const Member& m : o) {
      if (derivable().count(m.key) || isNotDerived(m.key) || m.key == "type")
        skip(pointer + "/" + m.key, "a constraint next to $ref is not derived; move it into the referenced schema");
    }
    std::string_view r = ref->asString();
    bool local = ref->isString() && (r.starts_with("#/") || (jsonSchema_ && r == "#"));
    if (!local) {
      std::string shown = ref->isString() ? std::string(r) : pyRepr(*ref);
      skip(pointer + "/$ref", shown + " is in another document; only local references are followed");
      return std::nullopt;
    }
    std::string target(r.substr(1));
    if (!spend(kPropertyCost + target.size())) return std::nullopt;
    if (onStack_.count(target)) {
      skip(pointer + "/$ref", std::string(r) + " refers back to a schema that contains it; recursion is not derived");
      return std::nullopt;
    }
    if (!chain.insert(target).second) {
      skip(pointer + "/$ref", std::string(r) +
                                  " is part of a cycle of references that never reaches a schema; "
                                  "recursion is not derived");
      return std::nullopt;
    }
    Value at = Value(root_);
    if (!target.empty()) {
      std::string_view rest = std::string_view(target).substr(1);
      for (;;) {
        size_t cut = rest.find('/');
        std::string seg = quorvane::unescapePointerSegment(rest.substr(0, cut));
        const Value* next = at.isObject() ? at.asObject().find(seg) : nullptr;
        if (!next) {
          skip(pointer + "/$ref", std::string(r) + " does not resolve");
          return std::nullopt;
        }
        at = *next;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
      }
    }
    schema = at;
    pointer = target;
  }
}

void Derivation::object(const Object& schema, const std::string& pointer, const Place& place) {
  if (stopped()) return;
  if (stack_.size() >= kMaxObjectDepth) {
    skip(pointer,
         "object schemas nested more than " + std::to_string(kMaxObjectDepth) + " levels deep are not derived");
    return;
  }
  // The engine reads a path below a list schema (one with "items" or the
  // type "array") as a path into its entries, so rules below properties
  // written beside them would name paths that the load check refuses.
  if (schema.has("items") || (schema.get("type").isString() && schema.str("type") == "array")) {
    if (schema.get("properties").isObject()) skip(pointer + "/properties", std::string(kBesideItems));
    if (schema.get("required").isList()) skip(pointer + "/required", std::string(kBesideItems));
    return;
  }
  Object properties = schema.obj("properties");
  List required = schema.list("required");
  if (!spend(kNodeCost * (1 + required.size()))) return;
  // The index of the first required entry naming each property.
  std::map<std::string, size_t, std::less<>> firstRequired;
  for (size_t i = 0; i < required.size(); ++i)
    if (required[i].isString()) firstRequired.emplace(std::string(required[i].asString()), i);
  stack_.push_back(pointer);
  ++onStack_[pointer];

  for (const Member& prop : properties) {
    if (!spend(kPropertyCost + prop.key.size())) break;
    const std::string& name = prop.key;
    std::string propPointer = pointer + "/properties/" + escape(name);
    if (!RE2::PartialMatch(name, *patterns().propertyName) || kebab(name).empty()) {
      skip(propPointer, "the property name " + reprString(name) +
                            " cannot be written in a ruleset path (letters, digits, _ and - only)");
      continue;
    }
    std::optional<std::pair<Object, std::string>> resolved = resolve(prop.value, propPointer);
    if (!resolved) continue;
    const Object& rs = resolved->first;
    Place child = place.child(name);

    if (auto at = firstRequired.find(name); at != firstRequired.end()) {
      std::string reqPointer = pointer + "/required/" + std::to_string(at->second);
      Object own = prop.value.asObject();
      const Value& type = rs.get("type");
      bool nullable = (type.isString() && type.asString() == "null");
      if (type.isList())
        for (const Value& t : type.asList())
          if (t.isString() && t.asString() == "null") nullable = true;
      if (truthy(rs.get("readOnly")) || (prop.value.isObject() && truthy(own.get("readOnly")))) {
        skip(reqPointer, name + " is readOnly: the server assigns it, so a request need not carry it");
      } else if (nullable) {
        skip(reqPointer, name + " may be null, and a rule cannot tell a null property from an absent one");
      } else {
        std::optional<Value> guard;
        if (std::optional<Value> parent = child.parent()) guard = typeIs(*parent, "object");
        rule(child, RuleDraft("required", reqPointer, guard, call("exists", {child.variable()}), "{} is required"));
      }
    }
    value(rs, resolved->second, child);
  }

  if (!stopped()) {
    for (size_t i = 0; i < required.size(); ++i) {
      const Value& entry = required[i];
      if (entry.isString() && properties.has(entry.asString())) continue;
      std::string shown = entry.isString() ? std::string(entry.asString()) : pyRepr(entry);
      skip(pointer + "/required/" + std::to_string(i),
           shown + " is required but not declared under properties, so the entity schema does not know the path");
    }
  }
  if (--onStack_[pointer] == 0) onStack_.erase(pointer);
  stack_.pop_back();
}

std::optional<std::pair<Value, std::string>> typeCheck(Derivation& d, const Value& variable, const Object& schema,
                                                       const std::string& pointer) {
  const Value& type = schema.get("type");
  std::vector<Value> entries;
  if (type.isList()) {
    List types = type.asList();
    entries.assign(types.begin(), types.end());
  } else {
    entries.push_back(type);
  }
  std::vector<const TypeName*> kept;
  for (const Value& e : entries) {
    if (e.isString() && e.asString() == "null") continue;
    const TypeName* found = nullptr;
    if (e.isString())
      for (const TypeName& t : kTypes)
        if (t.name == e.asString()) found = &t;
    if (!found) {
      d.skip(pointer + "/type", pyRepr(type) + " is not a JSON Schema type");
      return std::nullopt;
    }
    kept.push_back(found);
  }
  if (kept.empty()) return std::nullopt;
  std::vector<Value> checks;
  std::vector<std::string> wordList;
  for (const TypeName* t : kept) {
    if (t->name == "integer") {
      checks.push_back(
          call("and", {typeIs(variable, "number"),
                       call("eq", {call("mod", {variable, Value::NumberText("1")}), Value::NumberText("0")})}));
    } else {
      checks.push_back(typeIs(variable, t->typeOf));
    }
    wordList.emplace_back(t->words);
  }
  if (checks.size() == 1) return std::make_pair(checks[0], wordList[0]);
  return std::make_pair(call("or", std::move(checks)), quorvane::join(wordList, " or "));
}

void Derivation::lengthOrCount(const Object& schema, const std::string& pointer, const Place& place,
                               std::string_view keyword, bool items) {
  const Value* n = schema.find(keyword);
  if (!n) return;
  std::string at = pointer + "/" + std::string(keyword);
  if (!isCount(*n)) {
    skip(at, "the value is not a non-negative whole number");
    return;
  }
  bool isMin = keyword.starts_with("min");
  Value v = place.variable();
  RuleDraft s(keyword, at, typeIs(v, items ? "list" : "string"), call(isMin ? "gte" : "lte", {call("len", {v}), *n}),
              std::string(isMin ? "{} has at least " : "{} has at most ") +
                  count(n->numberText(), items ? "entry" : "character"));
  s.extra.emplace_back(isMin ? "min" : "max", *n);
  rule(place, std::move(s));
}

void Derivation::bound(const Object& schema, const std::string& pointer, const Place& place, size_t row) {
  const Bound& b = kBounds[row];
  const Value* n = schema.find(b.keyword);
  if (!n) return;
  std::string at = pointer + "/" + std::string(b.keyword);
  bool multiple = b.keyword == "multipleOf";
  if (n->isBool()) {
    skip(at, "the boolean form of OpenAPI 3.0 is not derived; OpenAPI 3.1 gives the bound as a number");
    return;
  }
  if (!n->isNumberText()) {
    skip(at, multiple ? "the value is not a positive number" : "the value is not a number");
    return;
  }
  if (multiple && !positive(n->numberText())) {
    skip(at, "the value is not a positive number");
    return;
  }
  if (quorvane::significantDigits(canonNum(n->numberText())) > quorvane::kDoubleDigits) {
    skip(at, "the value has more than 15 significant digits (specification 4.2)");
    return;
  }
  Value v = place.variable();
  RuleDraft s(b.keyword, at, typeIs(v, "number"),
              multiple ? call("eq", {call("mod", {v, *n}), Value::NumberText("0")}) : call(b.op, {v, *n}),
              std::string(b.title) + " " + canonNum(n->numberText()));
  s.extra.emplace_back(std::string(b.argument), *n);
  rule(place, std::move(s));
}

void Derivation::value(const Object& schema, const std::string& pointer, const Place& place) {
  if (stopped()) return;
  Value v = place.variable();

  if (schema.has("type")) {
    if (auto check = typeCheck(*this, v, schema, pointer)) {
      RuleDraft s("type", pointer + "/type", call("exists", {v}), check->first, "{} is " + check->second);
      s.extra.emplace_back("expected", str(check->second));
      rule(place, std::move(s));
    }
  }

  if (const Value* e = schema.find("enum")) {
    std::vector<Value> entries;
    bool bad = false;
    for (const Value& item : e->asList()) {
      if (item.isNull()) continue;
      if (item.isList() || item.isObject()) bad = true;
      entries.push_back(item);
    }
    if (entries.empty() || bad) {
      skip(pointer + "/enum", "only an enum of strings, numbers and booleans is derived");
    } else {
      RuleDraft s("enum", pointer + "/enum", call("exists", {v}), call("in", {v, call("list", entries)}),
                  "{} is one of the allowed values");
      s.extra.emplace_back("allowed", call("list", entries));
      rule(place, std::move(s));
    }
  }

  lengthOrCount(schema, pointer, place, "minLength", false);
  lengthOrCount(schema, pointer, place, "maxLength", false);

  if (const Value* p = schema.find("pattern")) {
    std::string problem = p->isString() ? matchesRefusal(p->asString()) : "it is not a string";
    if (!problem.empty()) {
      skip(pointer + "/pattern", "not a portable pattern (specification 4.4): " + problem);
    } else {
      RuleDraft s("pattern", pointer + "/pattern", typeIs(v, "string"), call("matches", {v, *p}),
                  "{} matches its pattern");
      s.extra.emplace_back("pattern", *p);
      rule(place, std::move(s));
    }
  }

  if (const Value* f = schema.find("format")) {
    const Format* row = nullptr;
    if (f->isString())
      for (const Format& fm : kFormats)
        if (fm.name == f->asString()) row = &fm;
    if (!row) {
      skip(pointer + "/format", "format " + pyRepr(*f) + " is not derived (derived: email, date, date-time, uuid)");
    } else {
      RuleDraft s("format", pointer + "/format", typeIs(v, "string"), call("matches", {v, str(row->pattern)}),
                  "{} has the format " + std::string(row->name));
      s.message = std::string(row->message);  // each format has a message of its own
      rule(place, std::move(s));
    }
  }

  for (size_t row = 0; row < std::size(kBounds); ++row) bound(schema, pointer, place, row);

  lengthOrCount(schema, pointer, place, "minItems", true);
  lengthOrCount(schema, pointer, place, "maxItems", true);

  for (const NotDerived& row : notDerivedTable()) {
    const Value* m = schema.find(row.keyword);
    if (m && reportsNotDerived(row, *m)) skip(pointer + "/" + std::string(row.keyword), std::string(row.reason));
  }

  if (const Value* items = schema.find("items")) elements(*items, pointer + "/items", typeIs(v, "list"), place);

  if (schema.get("properties").isObject() || schema.get("required").isList()) object(schema, pointer, place);
}

void Derivation::elements(const Value& items, const std::string& pointer, const Value& listGuard, const Place& place) {
  if (stopped()) return;
  std::optional<std::pair<Object, std::string>> resolved = resolve(items, pointer);
  if (!resolved) return;
  const Object& is = resolved->first;
  const std::string& at = resolved->second;

  if (is.has("type")) {
    if (auto check = typeCheck(*this, var("item"), is, at)) {
      RuleDraft s("itemsType", at + "/type", listGuard, call("all", {place.variable(), check->first}),
                  "Every entry of {} is " + check->second);
      s.extra.emplace_back("expected", str(check->second));
      rule(place, std::move(s));
    }
  }

  if (!is.get("properties").isObject() && !is.get("required").isList()) {
    for (const Member& m : is)
      if (derivable().count(m.key) || isNotDerived(m.key))
        skip(at + "/" + m.key,
             "apart from their type, constraints on list entries that are not objects are not derived; "
             "write a rule with all");
    return;
  }
  if (place.inList()) {
    skip(at, "a list of objects inside the entries of a list is not derived: forEach reaches one level");
    return;
  }
  for (const NotDerived& row : notDerivedTable()) {
    const Value* m = is.find(row.keyword);
    if (m && reportsNotDerived(row, *m)) skip(at + "/" + std::string(row.keyword), std::string(row.reason));
  }
  object(is, at, place.elements());
}

Derivation::RuleDraft::RuleDraft(std::string_view keyword, std::string pointer, std::optional<Value> guard,
                                 Value assertion, std::string title)
    : suffix(kebab(keyword)),
      pointer(std::move(pointer)),
      title(std::move(title)),
      guard(std::move(guard)),
      assertion(std::move(assertion)),
      message("generated." + std::string(keyword)) {}

void Derivation::rule(const Place& place, RuleDraft draft) {
  if (stopped()) return;
  std::string id = entityID_ + place.idPath + "." + draft.suffix;
  auto it = taken_.find(id);
  if (it != taken_.end()) {
    skip(draft.pointer, "its rule id " + id + " is already taken by " + it->second +
                            "; two property names differ only in case or punctuation");
    return;
  }

  std::string title = draft.title;
  if (size_t at = title.find("{}"); at != std::string::npos) title.replace(at, 2, capitalized(place.nameWords));
  size_t cost = kRuleCost + id.size() + title.size() + 2 * draft.pointer.size() + entity_.size() +
                place.fieldWords.size() + place.listPointer.size() + valueBytes(draft.assertion) +
                (draft.guard ? valueBytes(*draft.guard) : 0);
  for (const auto& [name, value] : draft.extra) cost += name.size() + valueBytes(value);
  if (!spend(cost)) return;
  taken_.emplace(id, draft.pointer);

  Object target = Object::New();
  target.Set("entity", str(entity_));
  target.Set("field", str(place.pointer()));

  Object args = Object::New();
  args.Set("field", str(capitalized(place.fieldWords)));
  for (auto& [name, value] : draft.extra) args.Set(name, value);
  Object finding = Object::New();
  finding.Set("code", Value());
  finding.Set("message", str(draft.message));
  finding.Set("args", Value(args));

  Object r = Object::New();
  r.Set("id", str(id));
  r.Set("kind", str("validation"));
  r.Set("title", str(title));
  r.Set("target", Value(target));
  r.Set("operations", Value(List::New({str("create"), str("update")})));
  r.Set("triggers", Value(List::New({str("blur"), str("submit")})));
  if (place.inList()) r.Set("forEach", str(place.listPointer));
  if (draft.guard) r.Set("when", *draft.guard);
  r.Set("assert", draft.assertion);
  r.Set("severity", str("error"));
  r.Set("finding", Value(finding));
  r.Set("x-generated-from", str(draft.pointer));
  rules_.push_back(r);
}

}  // namespace quor::derive
