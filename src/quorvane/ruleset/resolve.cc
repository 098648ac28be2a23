// Resolution: one ruleset document and the chain of documents it inherits
// from become the resolved ruleset, the single object that the load-time
// checks and the manifest builder read, identified by its checksum.
//
// The parent chain is followed in two passes instead of by recursion. The
// first pass walks from the document up to the root of the chain and does, for
// every level, everything that comes before the parent's own resolution: the
// cycle test, the registry lookup, normalizing and validating the parent and
// the version test. The second pass builds the resolved rulesets from the
// root back down, doing for every level everything that needs the parent's
// result: the checksum pin, the scope test and the merging. Every step of
// every level runs in the same order, with the same first problem, as a
// recursive resolution would; but a chain of thousands of parents costs no
// stack, and a cycle ends at the first repeated id.
//
// The chain's intermediate results are read only by the level below them, so
// their checksum is computed only when that level pins it.

#include <memory>
#include <unordered_set>

#include "quorvane/base/sha256.h"
#include "quorvane/json/json.h"
#include "quorvane/ruleset/loading.h"
#include "quorvane/ruleset/resolution.h"
#include "quorvane/schema/document_schema.h"
#include "quorvane/values/values.h"

namespace quorvane {

std::string rulesetId(const Value& document) {
  Object metadata = asObj(document).obj("metadata");
  return std::string(metadata.str("id"));
}

std::string rulesetVersion(const Value& document) {
  Object metadata = asObj(document).obj("metadata");
  return std::string(metadata.str("version"));
}

std::string originText(const Value& document) { return rulesetId(document) + "@" + rulesetVersion(document); }

namespace resolution {

Status loadError(std::string code, std::string message, std::string rule) {
  return Status::Load(Problem{std::move(code), std::move(message), std::move(rule)});
}

}  // namespace resolution

namespace {

using resolution::loadError;
using resolution::Subject;
using resolution::WorkingSets;

// One document of the chain: the document itself first, then its parent,
// its parent's parent and so on.
struct Level {
  Value document;  // keeps a normalized parent document alive
  Subject subject;
  bool hasParent = false;
  Object entry;        // the `extends` entry when hasParent
  std::string parent;  // the entry's `ruleset` text
};

// The schema step: every violation of the document at once. The validator's
// only failure is a broken embedded schema, an internal fault passed on.
Status schemaStep(const Value& document) {
  StatusOr<std::vector<Problem>> problems = schemaProblems(document);
  if (!problems.ok()) return problems.status();
  if (!problems->empty()) return Status::Load(std::move(*problems));
  return Status::Ok();
}

Level makeLevel(const Value& document) {
  Level level;
  level.document = document;
  level.subject.doc = asObj(document);
  level.subject.id = rulesetId(document);
  level.subject.origin = originText(document);
  List extends = level.subject.doc.list("extends");
  if (!extends.empty()) {
    level.hasParent = true;
    level.entry = extends[0].asObject();
    level.parent = std::string(level.entry.str("ruleset"));
  }
  return level;
}

// The first pass: the cycle test of every level and the inheritance steps
// that come before the parent's own resolution. The schema of `document`
// itself has been checked by the caller; a parent is checked here, before its
// version is read.
Status followChain(const Loading& loading, const Value& document, const std::vector<std::string>& chain,
                   std::vector<Level>& levels) {
  std::unordered_set<std::string> underWay(chain.begin(), chain.end());
  Value current = document;
  for (;;) {
    Level level = makeLevel(current);
    const std::string& id = level.subject.id;
    if (underWay.count(id)) return loadError("EXTENDS_CYCLE", "extends cycle through " + id);
    if (!level.hasParent) {
      levels.push_back(std::move(level));
      return Status::Ok();
    }
    Value found;
    if (auto it = loading.parents.find(level.parent); it != loading.parents.end()) found = it->second;
    StatusOr<Value> parent = normalizeShared(found);
    if (!parent.ok()) return parent.status();
    if (parent->isNull()) {
      return loadError("EXTENDS_NOT_FOUND", id + ": parent " + level.parent + " not found");
    }
    QUOR_RETURN_IF_ERROR(schemaStep(*parent));
    std::string have = rulesetVersion(*parent);
    std::string want(level.entry.str("version"));
    if (!VersionSatisfies(have, want)) {
      return loadError("EXTENDS_VERSION_MISMATCH", id + ": parent " + level.parent + " is " + have + ", need " + want);
    }
    underWay.insert(id);
    levels.push_back(std::move(level));
    current = *parent;
  }
}

// The child's scope must continue the parent's: strictly more entries, the
// parent's entries first, each deeply equal (member order ignored, `x-`
// members included).
bool narrower(const List& child, const List& parent) {
  if (child.size() <= parent.size()) return false;
  for (size_t i = 0; i < parent.size(); ++i) {
    if (!equal(child[i], parent[i])) return false;
  }
  return true;
}

Object cloneObject(const Object& o) { return clone(Value(o)).asObject(); }

// The checksum pin and the scope test, then the working sets as private deep
// copies of the parent's resolved members.
Status inherit(const Level& level, const Level& parent, const Object& resolved, WorkingSets& w) {
  const std::string& id = level.subject.id;
  if (const Value* pin = level.entry.find("checksum")) {
    if (!pin->isString() || pin->asString() != resolved.str("checksum")) {
      return loadError("EXTENDS_CHECKSUM_MISMATCH", id + ": parent " + level.parent + " checksum differs");
    }
  }
  if (!narrower(level.subject.doc.list("scope"), parent.subject.doc.list("scope"))) {
    return loadError("SCOPE_NOT_NARROWER", id + ": scope must extend the scope of " + level.parent);
  }
  w.params = cloneObject(resolved.obj("params"));
  w.messages = cloneObject(resolved.obj("messages"));
  w.entities = cloneObject(resolved.obj("entities"));
  w.types = cloneObject(resolved.obj("types"));
  w.functions = cloneObject(resolved.obj("functions"));
  w.operators = cloneObject(resolved.obj("operators"));
  w.rules = clone(Value(resolved.list("rules"))).asList();
  return Status::Ok();
}

Status mergeParams(const Subject& s, WorkingSets& w) {
  Object params = s.doc.obj("params");
  for (const Member& m : params) {
    if (w.params.has(m.key)) {
      return loadError("PARAM_REDEFINED", s.id + ": param " + m.key + " is inherited; use overrides.params");
    }
    Object declared = m.value.asObject();
    std::string_view type = declared.str("type");
    const Value& def = declared.get("default");
    if (!typeOK(type, def)) {
      return loadError("PARAM_TYPE_MISMATCH", s.id + ": default of param " + m.key + " is not a " + std::string(type));
    }
    Object entry = declared.copy();
    entry.Set("value", def);
    entry.Set("origin", Value::String(s.origin));
    w.params.Set(m.key, Value(entry));
  }
  return Status::Ok();
}

// The text of an inherited type name in a message (a text unchanged).
std::string plainText(const Value& v) {
  if (v.isString()) return std::string(v.asString());
  std::string out;
  appendValue(out, v, "", 0);
  return out;
}

// A child may add field bindings to an inherited entity but not change one;
// its other members replace the inherited ones in place.
Status mergeEntities(const Subject& s, WorkingSets& w) {
  Object entities = s.doc.obj("entities");
  for (const Member& m : entities) {
    Object own = m.value.asObject();
    Object inherited = w.entities.obj(m.key);
    Object inheritedBindings = inherited.obj("fieldTypes");
    Object bindings = inheritedBindings.copy();
    Object ownBindings = own.obj("fieldTypes");
    for (const Member& b : ownBindings) {
      const Value* was = inheritedBindings.find(b.key);
      if (was && !equal(*was, b.value)) {
        return loadError("FIELD_TYPE_REBOUND",
                         s.id + ": " + m.key + b.key + " is bound to " + plainText(*was) + " by a parent");
      }
      bindings.Set(b.key, b.value);
    }
    Object merged = inherited.copy();
    merged.update(own);
    if (bindings.Len() > 0) merged.Set("fieldTypes", Value(bindings));
    w.entities.Set(m.key, Value(merged));
  }
  return Status::Ok();
}

// Types and operators: the last definition along the chain wins, silently.
void mergeTypesAndOperators(const Subject& s, WorkingSets& w) {
  w.types.update(s.doc.obj("types"));
  w.operators.update(s.doc.obj("operators"));
}

Status mergeFunctions(const Subject& s, WorkingSets& w) {
  Object functions = s.doc.obj("functions");
  for (const Member& m : functions) {
    if (w.functions.has(m.key)) {
      return loadError("FUNCTION_REDEFINED", s.id + ": function " + m.key + " is inherited and cannot be redefined");
    }
    Object entry = m.value.asObject().copy();
    entry.Set("origin", Value::String(s.origin));
    w.functions.Set(m.key, Value(entry));
  }
  return Status::Ok();
}

void mergeMessages(const Subject& s, WorkingSets& w) {
  Object messages = s.doc.obj("messages");
  for (const Member& m : messages) {
    Object catalogue = w.messages.obj(m.key);
    if (catalogue.absent()) {
      catalogue = Object::New();
      w.messages.Set(m.key, Value(catalogue));
    }
    catalogue.update(m.value.asObject());
  }
}

// The SHA-256 of the value's canonical text, hashed piece by piece as it is
// written: a ruleset holding large values never has its text whole.
StatusOr<std::string> canonicalSha256Hex(const Value& v) {
  Sha256 digest;
  canonicalPieces(v, [&](std::string_view piece) { digest.update(piece); });
  return digest.hex();
}

// The resolved ruleset: a fixed set of members in a fixed order. Nothing else
// of the document (kind, the rest of metadata, extends, overrides, bindings,
// tests, x- members) enters it, so none of those affects the checksum.
StatusOr<Object> assemble(const Subject& s, const WorkingSets& w, bool withChecksum) {
  Object out = Object::New();
  out.Set("quorvane", s.doc.get("quorvane"));
  out.Set("id", Value::String(s.id));
  out.Set("version", s.doc.obj("metadata").get("version"));
  out.Set("scope", s.doc.get("scope"));
  out.Set("conflictPolicy", orDefault(s.doc, "conflictPolicy", Value::String(std::string_view("fail"))));
  out.Set("defaultLocale", orDefault(s.doc, "defaultLocale", Value::String(std::string_view("en"))));
  out.Set("entities", Value(w.entities));
  out.Set("types", Value(w.types));
  out.Set("params", Value(w.params));
  out.Set("functions", Value(w.functions));
  out.Set("operators", Value(w.operators));
  out.Set("rules", Value(w.rules));
  out.Set("messages", Value(w.messages));
  if (withChecksum) {
    StatusOr<std::string> hex = canonicalSha256Hex(Value(out));
    if (!hex.ok()) return hex.status();
    out.Set("checksum", Value::String("sha256:" + *hex));
  }
  return out;
}

// Everything of one level after its parent has resolved (`parent` null and
// `resolved` absent at the root of the chain).
StatusOr<Object> resolveLevel(const Level& level, const Level* parent, const Object& resolved, bool withChecksum) {
  const Subject& s = level.subject;
  WorkingSets w;
  if (parent) QUOR_RETURN_IF_ERROR(inherit(level, *parent, resolved, w));
  QUOR_RETURN_IF_ERROR(mergeParams(s, w));
  QUOR_RETURN_IF_ERROR(mergeEntities(s, w));
  mergeTypesAndOperators(s, w);
  QUOR_RETURN_IF_ERROR(mergeFunctions(s, w));
  mergeMessages(s, w);
  QUOR_RETURN_IF_ERROR(resolution::applyOverridesAndRules(s, w));
  return assemble(s, w, withChecksum);
}

}  // namespace

StatusOr<Object> resolve(const Loading& loading, const Value& document, const std::vector<std::string>& chain) {
  QUOR_RETURN_IF_ERROR(schemaStep(document));
  std::vector<Level> levels;
  QUOR_RETURN_IF_ERROR(followChain(loading, document, chain, levels));
  Object resolved;  // the result of the level above the current one
  for (size_t i = levels.size(); i-- > 0;) {
    const Level* parent = i + 1 < levels.size() ? &levels[i + 1] : nullptr;
    bool pinned = i > 0 && levels[i - 1].entry.has("checksum");
    StatusOr<Object> r = resolveLevel(levels[i], parent, resolved, i == 0 || pinned);
    if (!r.ok()) return r.status();
    resolved = *r;
  }
  return resolved;
}

}  // namespace quorvane
