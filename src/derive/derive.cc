// The driver checks everything it can before the walk, so that a refusal
// names the option at fault, and loads the result with the engine after it,
// so that a derived ruleset that does not load is never handed out.
#include "derive/derive.h"

#include <re2/re2.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "derive/mapping.h"
#include "derive/paths.h"
#include "derive/reach.h"
#include "derive/reader.h"
#include "derive/repr.h"
#include "derive/source.h"
#include "derive/writer.h"
#include "quorvane/base/text.h"
#include "quorvane/pattern/regex.h"
#include "quorvane/ruleset/loading.h"
#include "quorvane/ruleset/manifest.h"

namespace quor::derive {

using quorvane::List;
using quorvane::Member;
using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

struct Patterns {
  std::unique_ptr<RE2> rulesetID = quorvane::compileRegex("^[a-z][a-z0-9-]*(\\.[a-z0-9][a-z0-9-]*)*$");
  std::unique_ptr<RE2> name = quorvane::compileRegex("^[A-Za-z][A-Za-z0-9_]*$");
  std::unique_ptr<RE2> scopeID = quorvane::compileRegex("^[a-z0-9][a-z0-9-]*$");
  std::unique_ptr<RE2> keptCode = quorvane::compileRegex("^GEN-[A-Z0-9]+-([0-9]+)$");
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

struct Message {
  std::string_view key, text;
};
constexpr Message kMessages[] = {
    {"generated.required", "{field} is required."},
    {"generated.type", "{field} must be {expected}."},
    {"generated.enum", "{field} must be one of: {allowed}."},
    {"generated.minLength", "{field} is too short: the minimum length is {min}."},
    {"generated.maxLength", "{field} is too long: the maximum length is {max}."},
    {"generated.pattern", "{field} must match the pattern {pattern}."},
    {"generated.formatEmail", "{field} must be an e-mail address."},
    {"generated.formatDate", "{field} must be a date written as YYYY-MM-DD."},
    {"generated.formatDateTime", "{field} must be a date and time written like 2026-10-03T09:00:00Z."},
    {"generated.formatUuid", "{field} must be a UUID."},
    {"generated.minimum", "{field} must be at least {min}."},
    {"generated.exclusiveMinimum", "{field} must be greater than {min}."},
    {"generated.maximum", "{field} must be at most {max}."},
    {"generated.exclusiveMaximum", "{field} must be less than {max}."},
    {"generated.multipleOf", "{field} must be a multiple of {factor}."},
    {"generated.minItems", "{field} has too few entries: the minimum is {min}."},
    {"generated.maxItems", "{field} has too many entries: the maximum is {max}."},
    {"generated.itemsType", "Every entry of {field} must be {expected}."},
};

Value str(std::string_view s) { return Value::String(s); }

constexpr std::string_view kRootRefused =
    "the root of a JSON Schema document cannot be an entity schema (a schema reference names a member of "
    "its document, never the whole document); name the entity schema with a pointer, e.g. /$defs/Order";

// Rule id -> finding code in the order first seen; a repeated id keeps its
// place and takes the later code.
class KeptCodes {
 public:
  void set(const std::string& id, std::string code) {
    auto [it, fresh] = index_.emplace(id, entries_.size());
    if (fresh) entries_.emplace_back(id, std::move(code));
    else entries_[it->second].second = std::move(code);
  }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::map<std::string, size_t> index_;
};

// What FromDocument prepares for the derivation proper.
struct Inputs {
  Source* document = nullptr;  // the source document, checked as a whole (Source::check)
  std::string modeLabel;
  bool jsonSchema = false;
  std::string id;
  std::string entity;
  std::vector<Object> scope;
  std::string version;
  std::string title;
  List tests;
  const KeptCodes* kept = nullptr;
  std::string source;
};

struct Derived {
  Object document;
  std::vector<Skip> skips;
  Object reached;  // the part of the source that the derivation reached (doubleSafeCopy's form)
};

// Digits of a kept code's number as a value, when it fits a signed 64-bit
// integer.
std::optional<uint64_t> codeNumber(std::string_view digits) {
  size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  digits.remove_prefix(first);
  constexpr std::string_view kMax = "9223372036854775807";
  if (digits.size() > kMax.size() || (digits.size() == kMax.size() && digits > kMax)) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) n = n * 10 + static_cast<uint64_t>(c - '0');
  return n;
}

// The member that a JSON Pointer names, through object members only; none
// when one is missing. *last receives the last segment, unescaped.
std::optional<Source::Ref> memberAt(Source& source, std::string_view pointer, std::string* last = nullptr) {
  Source::Ref at = source.root();
  std::string_view rest = pointer.substr(1);
  for (;;) {
    size_t cut = rest.find('/');
    std::string seg = quorvane::unescapePointerSegment(rest.substr(0, cut));
    std::optional<Source::Ref> found = source.member(at, seg);
    if (!found) return std::nullopt;
    if (last) *last = std::move(seg);
    if (cut == std::string_view::npos) return found;
    at = *found;
    rest.remove_prefix(cut + 1);
  }
}

// In JSON Schema mode, the check of the entity schema's pointer: a JSON
// pointer, not the document's root, naming a member of the document; and
// the entity name taken from its last segment when none is given.
Status entityOfPointer(const Inputs& in, const std::string& pointer, std::string& entity) {
  if (!pointer.empty() && pointer[0] != '/')
    return Status::Derivation(pyRepr(str(pointer)) + " is not a JSON pointer (it starts with /, e.g. /$defs/Order)");
  // An entity reference names a member of its document: "#" alone names
  // the member with the empty name, never the document itself. A ruleset
  // derived from the root would name a schema that check and compile never
  // find, so the root is refused.
  if (pointer.empty()) return Status::Derivation(std::string(kRootRefused));
  std::string last;
  if (!memberAt(*in.document, pointer, &last)) {
    std::string text = "#" + pointer + " is not in the JSON Schema document";
    // An empty first segment is what a shell leaves of an unquoted
    // /$defs/...: "$defs" expands to nothing.
    if (pointer == "/" || pointer.starts_with("//"))
      text +=
          " (its first segment is empty, which is what a shell leaves of an unquoted /$defs/...: quote the "
          "pointer, as in --pointer '/$defs/Order')";
    return Status::Derivation(text);
  }
  if (entity.empty()) entity = last;
  return Status::Ok();
}

// The check of the names the ruleset is given: the ruleset id, the entity
// name and the scope steps. Gives the scope steps (one organization step
// from the id when none are given).
StatusOr<std::vector<Object>> checkNames(const Inputs& in, const std::string& entity) {
  const Patterns& p = patterns();
  if (!RE2::PartialMatch(in.id, *p.rulesetID))
    return Status::Derivation(pyRepr(str(in.id)) +
                              " is not a ruleset id (lower-case, dot-separated: acme.generated.customer)");
  if (!RE2::PartialMatch(entity, *p.name))
    return Status::Derivation(pyRepr(str(entity)) + " is not an entity name (letters, digits and _); pass entity=");
  std::vector<Object> scope = in.scope;
  if (scope.empty()) {
    Object step = Object::New();
    step.Set("level", str("organization"));
    step.Set("id", str(in.id.substr(0, in.id.find('.'))));
    scope.push_back(step);
  }
  for (const Object& step : scope) {
    if (!RE2::PartialMatch(step.str("level"), *p.name) || !RE2::PartialMatch(step.str("id"), *p.scopeID))
      return Status::Derivation(pyRepr(Value(step)) +
                                " is not a scope step: level is a name, id is lower-case kebab-case");
  }
  return scope;
}

// In OpenAPI mode, the pointer of the component schema that the name
// gives, once the document is found to hold it.
StatusOr<std::string> componentPointer(const Inputs& in, const std::string& schemaName) {
  Source& source = *in.document;
  std::optional<Source::Ref> components = source.member(source.root(), "components");
  std::optional<Source::Ref> schemas = components ? source.member(*components, "schemas") : std::nullopt;
  if (!schemas || !source.member(*schemas, schemaName))
    return Status::Derivation("#/components/schemas/" + schemaName + " is not in the OpenAPI document");
  return "/components/schemas/" + escape(schemaName);
}

// The walk from the entity schema, in the reached part of the document: the
// schema (behind its references) must be an object schema; its own keywords
// that are not derived are reported as skipped, then its properties give
// the rules.
Status walkEntity(Derivation& walk, const Value& entitySchema, const std::string& entityPointer) {
  std::optional<std::pair<Object, std::string>> resolved = walk.resolve(entitySchema, entityPointer);
  if (!resolved || !((resolved->first.get("type").isString() && resolved->first.str("type") == "object") ||
                     resolved->first.get("properties").isObject()))
    return Status::Derivation("#" + entityPointer + " is not an object schema with properties of its own");
  const Object& schema = resolved->first;
  const std::string& schemaPointer = resolved->second;
  for (const NotDerived& row : notDerivedTable()) {
    const Value* m = schema.find(row.keyword);
    if (m && reportsNotDerived(row, *m))
      walk.skip(schemaPointer + "/" + std::string(row.keyword), std::string(row.reason));
  }
  walk.object(schema, schemaPointer, Place{});
  return walk.status();
}

// The finding codes: every rule's code, kept from an earlier derivation or
// numbered on after the highest kept number; returns the message keys the
// findings name.
std::set<std::string> assignCodes(const std::vector<Object>& rules, const std::string& entity, const KeptCodes* kept) {
  std::string prefix = "GEN-";
  for (char c : entity) {
    c = quorvane::asciiUpper(c);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) prefix += c;
  }
  prefix += '-';
  std::map<std::string, std::string> codes;
  uint64_t highest = 0;
  if (kept) {
    for (const auto& [id, code] : kept->entries()) {
      std::string digits;
      if (!code.starts_with(prefix) || !RE2::FullMatch(code, *patterns().keptCode, &digits)) continue;
      codes[id] = code;
      if (std::optional<uint64_t> n = codeNumber(digits); n && *n > highest) highest = *n;
    }
  }
  std::set<std::string> usedKeys;
  for (const Object& rule : rules) {
    std::string id(rule.str("id"));
    auto it = codes.find(id);
    if (it == codes.end()) {
      ++highest;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%03llu", static_cast<unsigned long long>(highest));
      it = codes.emplace(id, prefix + buf).first;
    }
    Object finding = rule.obj("finding");
    finding.Set("code", str(it->second));
    usedKeys.insert(std::string(finding.str("message")));
  }
  return usedKeys;
}

// The messages of the findings: {"en": the texts of the keys used, in table
// order}.
Object messagesOf(const std::set<std::string>& usedKeys) {
  Object en = Object::New();
  for (const Message& m : kMessages)
    if (usedKeys.count(std::string(m.key))) en.Set(m.key, str(m.text));
  Object messages = Object::New();
  messages.Set("en", Value(en));
  return messages;
}

// The ruleset's title: the one given, else one that names the entity and
// the kind of document it was derived from.
std::string titleOf(const Inputs& in, const std::string& entity) {
  if (!in.title.empty()) return in.title;
  return in.jsonSchema ? entity + " - baseline rules derived from the JSON Schema"
                       : entity + " - baseline rules derived from the " + in.modeLabel + " schema";
}

// The ruleset document: its metadata, the scope steps, the entity with the
// reference to its schema in the source, the rules, the messages, and the
// golden tests when some were given.
Object assemble(const Inputs& in, const std::string& entity, const std::vector<Object>& scope,
                const std::string& entityPointer, const std::vector<Object>& derivedRules, const Object& messages) {
  Object metadata = Object::New();
  metadata.Set("id", str(in.id));
  metadata.Set("version", str(in.version));
  metadata.Set("title", str(titleOf(in, entity)));
  List scopeList = List::New();
  for (const Object& step : scope) scopeList.push_back(Value(step));
  Object ref = Object::New();
  ref.Set("$ref", str(in.source + "#" + entityPointer));
  Object entityEntry = Object::New();
  entityEntry.Set("schema", Value(ref));
  Object entities = Object::New();
  entities.Set(entity, Value(entityEntry));
  List rules = List::New();
  for (const Object& rule : derivedRules) rules.push_back(Value(rule));

  Object doc = Object::New();
  doc.Set("quorvane", str("1.0.0"));
  doc.Set("kind", str("RuleSet"));
  doc.Set("metadata", Value(metadata));
  doc.Set("scope", Value(scopeList));
  doc.Set("entities", Value(entities));
  doc.Set("rules", Value(rules));
  doc.Set("messages", Value(messages));
  if (!in.tests.empty()) doc.Set("tests", Value(in.tests));
  return doc;
}

// The checks, the walk, the codes and the assembly. The walk and the load
// check see only the part of the document that the entity schema reaches
// (reach.h), as doubleSafeCopy gives it; the checks before it read the
// document as given.
StatusOr<Derived> derive(const std::string& schemaName, const std::string& pointer, const Inputs& in) {
  std::string entity = in.entity;
  if (in.jsonSchema) {
    if (Status s = entityOfPointer(in, pointer, entity); !s.ok()) return s;
  } else if (entity.empty()) {
    entity = schemaName;
  }
  StatusOr<std::vector<Object>> scope = checkNames(in, entity);
  if (!scope.ok()) return scope.status();
  std::string entityPointer = pointer;
  if (!in.jsonSchema) {
    StatusOr<std::string> component = componentPointer(in, schemaName);
    if (!component.ok()) return component.status();
    entityPointer = std::move(component).value();
  }

  StatusOr<Object> reached = reachedDocument(*in.document, entityPointer, in.jsonSchema);
  if (!reached.ok()) return reached.status();
  Derivation walk(*reached, entity, in.jsonSchema);
  TreeSource part{Value(*reached)};
  if (Status s = walkEntity(walk, part.value(*memberAt(part, entityPointer)), entityPointer); !s.ok()) return s;
  Object messages = messagesOf(assignCodes(walk.rules(), entity, in.kept));
  Object doc = assemble(in, entity, *scope, entityPointer, walk.rules(), messages);
  return Derived{doc, walk.skips(), *reached};
}

// Golden tests: a list, or an object whose "tests" is one; none for null.
StatusOr<List> readTests(const Options& options) {
  StatusOr<Value> read = readFile(options.Tests, options.Origin, options.Beneath, options.Errors);
  if (!read.ok()) return read.status();
  Value tests = *read;
  if (tests.isObject()) tests = tests.asObject().get("tests");
  if (tests.isList()) return tests.asList();
  if (!tests.isNull()) return Status::Derivation(options.Tests + " must hold a list of tests");
  return List();
}

// The finding codes of an earlier derived ruleset, by rule id.
Status readKeptCodes(const Options& options, KeptCodes& kept) {
  StatusOr<Value> read = readFile(options.CodesFrom, options.Origin, options.Beneath, options.Errors);
  if (!read.ok()) return read.status();
  if (!read->isObject()) return Status::Derivation(options.CodesFrom + " does not hold a ruleset");
  for (const Value& entry : read->asObject().list("rules")) {
    if (!entry.isObject()) continue;
    Object rule = entry.asObject();
    const Value* finding = rule.find("finding");
    if (!finding) continue;
    Object f = finding->asObject();
    kept.set(std::string(rule.str("id")), std::string(f.str("code")));
  }
  return Status::Ok();
}

// Every "level:id" of every scope text ("," between steps) as a step.
std::vector<Object> scopeSteps(const std::vector<std::string>& texts) {
  std::vector<Object> steps;
  for (const std::string& text : texts) {
    size_t i = 0;
    for (;;) {
      size_t cut = text.find(',', i);
      std::string_view item = std::string_view(text).substr(i, cut == std::string::npos ? std::string::npos : cut - i);
      size_t colon = item.find(':');
      Object step = Object::New();
      step.Set("level", str(item.substr(0, colon)));
      step.Set("id", str(colon == std::string_view::npos ? std::string_view() : item.substr(colon + 1)));
      steps.push_back(step);
      if (cut == std::string::npos) break;
      i = cut + 1;
    }
  }
  return steps;
}

// The load check, against the reached part of the source document,
// resolved as check and compile resolve the entity reference.
Status loadCheck(const Derived& derived) {
  Value loaded = Value(derived.reached);
  quorvane::Loading loading;
  loading.schemas = [loaded](std::string_view) -> StatusOr<Value> { return loaded; };
  StatusOr<quorvane::RuleSet> rs = quorvane::Load(Value(derived.document), loading);
  if (rs.ok()) return Status::Ok();
  if (rs.status().kind() == quorvane::ErrorKind::Load)
    return Status::Wrap("the derived ruleset does not load", rs.status());
  return rs.status();
}

StatusOr<Result> fromSource(Source& source, Options options) {
  // The whole document is held to the checks of doubleSafeCopy, so that a
  // document fails as a whole or not at all; only what the entity schema
  // reaches is built or copied (derive).
  if (Status s = source.check(); !s.ok()) return s;
  if (!source.isObject(source.root())) return Status::Derivation("the OpenAPI document must be an object");
  Inputs in;
  in.document = &source;
  bool openAPI = source.member(source.root(), "openapi").has_value();
  std::string base = home(options.Output);
  in.jsonSchema = !openAPI;
  in.modeLabel = openAPI ? "OpenAPI" : "JSON Schema";

  if (!options.Tests.empty()) {
    StatusOr<List> tests = readTests(options);
    if (!tests.ok()) return tests.status();
    in.tests = std::move(tests).value();
  }
  KeptCodes kept;
  if (!options.CodesFrom.empty()) {
    if (Status s = readKeptCodes(options, kept); !s.ok()) return s;
    in.kept = &kept;
  }
  in.scope = scopeSteps(options.Scope);
  in.id = options.ID;
  in.entity = options.Entity;
  in.version = options.Version.empty() ? "1.0.0" : options.Version;
  in.title = options.Title;

  std::string headerPointer;
  if (openAPI) {
    if (options.Schema.empty()) return Status::Derivation("an OpenAPI document needs the name of a component schema");
    if (options.Source.empty()) options.Source = "./openapi.yaml";
    headerPointer = "/components/schemas/" + options.Schema;
  } else {
    if (options.Source.empty()) options.Source = "./schema.json";
    headerPointer = options.Pointer;
  }
  in.source = options.Source;

  StatusOr<Derived> derived = derive(options.Schema, options.Pointer, in);
  if (!derived.ok()) return derived.status();
  if (Status s = loadCheck(*derived); !s.ok()) return s;

  std::vector<std::string> header = {
      "Baseline rules derived by `quor derive` from",
      options.Source + "#" + headerPointer,
      openAPI ? "Do not edit this file: change the OpenAPI description and derive it again."
              : "Do not edit this file: change the JSON Schema and derive it again.",
  };
  if (!options.Tests.empty())
    header.push_back("The golden tests are attached from " + relative(options.Tests, base) + ".");

  Result result;
  result.Ruleset = toYAML(derived->document, header);
  for (const Skip& s : derived->skips) result.Skipped.push_back("skipped " + s.pointer + ": " + s.reason);
  return result;
}

}  // namespace

StatusOr<Result> FromFile(const std::string& path, Options options) {
  StatusOr<std::string> bytes = readBytes(path, options.Origin, options.Beneath);
  if (!bytes.ok()) return bytes.status();
  return FromText(path, std::move(bytes).value(), std::move(options));
}

StatusOr<Result> FromText(const std::string& path, std::string bytes, Options options) {
  Document document(path, std::move(bytes), options.Errors);
  return document.Derive(std::move(options));
}

// A JSON text that reads and passes doubleSafeCopy's checks is kept as
// bytes, and only what an entity schema reaches is built from it; any other
// text is read whole, so that its errors (or, for a refused number that a
// repeated key replaces, its success) are those of the reader and of
// doubleSafeCopy.
Document::Document(const std::string& path, std::string bytes, host::JsonErrors errors) : path_(path) {
  if (path.ends_with(".json")) {
    if (std::unique_ptr<JsonTextSource> source = JsonTextSource::Read(bytes)) {
      source_ = std::move(source);
      return;
    }
  }
  StatusOr<Value> document = parseDocument(path, bytes, errors);
  std::string().swap(bytes);  // the values hold their own copies
  if (!document.ok()) {
    error_ = document.status();
    return;
  }
  source_ = std::make_unique<TreeSource>(*document);
}

Document::~Document() = default;

StatusOr<Result> Document::Derive(Options options) {
  if (options.Source.empty()) options.Source = relative(path_, home(options.Output));
  if (!source_) return error_;
  return fromSource(*source_, std::move(options));
}

StatusOr<Result> FromDocument(const Value& document, Options options) {
  TreeSource source(document);
  return fromSource(source, std::move(options));
}

}  // namespace quor::derive
