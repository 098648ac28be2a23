// The OpenAPI bindings check: a ruleset binds its entity operations to
// operationIds of an OpenAPI document, and the document tags the ruleset
// (root x-quorvane) and each bound operation (x-quorvane entity/operation)
// from its side. Every disagreement is one BINDING_MISMATCH problem; nothing
// here fails, and members of an unexpected type count as absent.
#include <sys/stat.h>

#include <initializer_list>
#include <map>
#include <set>

#include "cli/app/context.h"
#include "cli/core/check.h"
#include "host/fsutil/path.h"
#include "quorvane/base/text.h"
#include "quorvane/ruleset/loading.h"
#include "quorvane/values/values.h"

namespace quor::cli {

using quorvane::Member;
using quorvane::Object;
using quorvane::Problem;
using quorvane::Value;

std::vector<Problem> Pipeline::bindingProblems(const Value& document, const std::string& dir) {
  quorvane::ProblemList out;
  auto add = [&out](std::initializer_list<std::string_view> message) { out.add(kBindingMismatch, message); };

  Object doc = document.asObject();
  Object metadata = doc.obj("metadata");
  const std::string id(metadata.str("id"));
  const std::string version(metadata.str("version"));
  quorvane::List rules = doc.list("rules");

  for (const Value& binding : doc.obj("bindings").list("openapi")) {
    Object b = binding.asObject();
    const std::string name(b.str("document"));
    const std::string entity(b.str("entity"));
    Object operations = b.obj("operations");

    // The OpenAPI document, read like every file a ruleset names.
    std::string joined = host::filepath::Join(dir, name);
    if (joined.empty()) joined = ".";
    const Named* api = nullptr;
    if (readable(joined)) {
      api = &namedFile(joined);
      if (api->refused) warnAbout(joined, joined + " is not readable: " + api->doc.status().text());
      if (!api->doc.ok()) api = nullptr;
    }
    if (api == nullptr) {
      add({name, " not found"});
      continue;
    }
    Object openapi = api->doc->asObject();

    // The root tag: it names this ruleset and accepts its version.
    Object root = openapi.obj("x-quorvane");
    const Value& taggedRuleset = root.get("ruleset");
    if (taggedRuleset.isString() && taggedRuleset.asString() == id) {
      if (root.has("version")) {
        std::string wanted(root.str("version"));
        if (!quorvane::VersionSatisfies(version, wanted)) add({name, " wants version ", wanted});
      }
    } else {
      add({name, ": root x-quorvane.ruleset is ", quorvane::quote(root.str("ruleset"))});
    }

    // The operation index, by operationId: a later one replaces an earlier one.
    std::map<std::string, Object, std::less<>> index;
    for (const Member& path : openapi.obj("paths")) {
      for (const Member& method : path.value.asObject()) {
        Object op = method.value.asObject();
        const Value& opId = op.get("operationId");
        if (method.value.isObject() && opId.isString()) index[std::string(opId.asString())] = op;
      }
    }

    // The bound operations: each exists and is tagged with this entity and name.
    for (const Member& m : operations) {
      const std::string opId(m.value.asString());
      auto it = index.find(opId);
      if (it == index.end()) {
        add({"operationId ", opId, " is not in ", name});
        continue;
      }
      Object want = Object::New();
      want.Set("entity", Value::String(entity));
      want.Set("operation", Value::String(m.key));
      if (!quorvane::Equal(it->second.get("x-quorvane"), Value(want))) {
        add({opId, ": x-quorvane does not say ", entity, "/", m.key});
      }
    }

    // The unbound operations: those the entity's rules use that the binding leaves unbound.
    std::set<std::string> used;
    for (const Value& rule : rules) {
      Object r = rule.asObject();
      Value target = r.obj("target").get("entity");
      if (!target.isString() || target.asString() != entity) continue;
      for (const Value& op : r.list("operations")) used.insert(std::string(op.asString()));
    }
    for (const std::string& op : used) {
      if (!operations.has(op)) add({"operation '", op, "' on ", entity, " has no bound OpenAPI operation"});
    }
  }
  return out.take();
}

}  // namespace quor::cli
