// Manifest building and Load.
//
// A manifest is the resolved ruleset cut down to what an evaluator needs. The
// builder copies no value deeply: manifests hold the resolved ruleset's own
// rule objects, param values and function parts, and nothing changes them
// after Load, so a compiled ruleset costs little more than its resolved form.
// What goes into the client manifest is found by walking the client rules'
// expressions through every function they call, so a function or param that
// only server-side rules use never reaches a user interface.

#include "quorvane/ruleset/manifest.h"

#include <vector>

#include "quorvane/json/json.h"
#include "quorvane/ruleset/checks.h"
#include "quorvane/ruleset/walks.h"

namespace quorvane {

bool isClientRule(const Object& rule) {
  const Value* enforcement = rule.find("enforcement");
  bool client = !enforcement ||
                (enforcement->isString() && (enforcement->asString() == "client" || enforcement->asString() == "both"));
  return client && rule.str("kind") != "action";
}

Object filterKeys(const Object& object, const std::set<std::string>& names) {
  Object out = Object::New();
  for (const Member& m : object) {
    if (names.count(m.key)) out.Set(m.key, m.value);
  }
  return out;
}

namespace {

// The param named by a `params.<name>...` variable node, if any.
void addParamRead(const Object& node, std::set<std::string>& read) {
  std::string_view var = node.str("var");
  constexpr std::string_view kPrefix = "params.";
  if (var.substr(0, kPrefix.size()) != kPrefix) return;
  var.remove_prefix(kPrefix.size());
  read.emplace(var.substr(0, var.find('.')));
}

}  // namespace

Object manifest(const Object& resolved, std::string_view channel) {
  bool client = channel == "client";

  Object params = Object::New();
  for (const Member& p : resolved.obj("params")) params.Set(p.key, p.value.asObject().get("value"));

  Object functions = Object::New();
  Object resolvedFunctions = resolved.obj("functions");
  for (const Member& f : resolvedFunctions) {
    Object def = f.value.asObject();
    Object entry = Object::New();
    entry.Set("params", def.get("params"));
    entry.Set("body", def.get("body"));
    functions.Set(f.key, entry);
  }

  List resolvedRules = resolved.list("rules");
  List rules = resolvedRules.absent() ? List::New() : resolvedRules;
  std::set<std::string> messageKeys;
  if (client) {
    rules = List::New();
    for (const Value& r : resolvedRules) {
      Object rule = r.asObject();
      if (!isClientRule(rule)) continue;
      rules.push_back(r);
      if (rule.has("finding")) {
        Object finding = rule.obj("finding");
        messageKeys.emplace(finding.str("message"));
      }
    }
  }

  std::vector<Value> exprs;
  for (const Value& r : rules) {
    std::vector<Value> e = ruleExprs(r.asObject());
    exprs.insert(exprs.end(), e.begin(), e.end());
  }
  UsedNames used = usedNames(exprs, resolvedFunctions);

  Object resolvedMessages = resolved.obj("messages");
  Object messages = resolvedMessages.absent() ? Object::New() : resolvedMessages;
  if (client) {
    functions = filterKeys(functions, used.functions);
    std::set<std::string> read;
    auto visit = [&read](const Object& node, bool) { addParamRead(node, read); };
    for (const Value& e : exprs) walkExprs(e, false, visit);
    for (const Member& f : functions) walkExprs(f.value.asObject().get("body"), false, visit);
    params = filterKeys(params, read);
    messages = Object::New();
    for (const Member& locale : resolvedMessages) {
      messages.Set(locale.key, filterKeys(locale.value.asObject(), messageKeys));
    }
  }

  Object fieldTypes = Object::New();
  for (const Member& e : resolved.obj("entities")) {
    Object bindings = e.value.asObject().obj("fieldTypes");
    if (bindings.Len() > 0) fieldTypes.Set(e.key, bindings);
  }

  List operators = List::New();
  for (const std::string& op : used.operators) operators.push_back(Value::String(op));  // std::set: byte order

  Object m = Object::New();
  m.Set("quorvane", resolved.get("quorvane"));
  m.Set("id", resolved.get("id"));
  m.Set("version", resolved.get("version"));
  m.Set("checksum", resolved.get("checksum"));
  m.Set("channel", Value::String(std::string_view(client ? "client" : "server")));
  m.Set("conflictPolicy", resolved.get("conflictPolicy"));
  m.Set("defaultLocale", resolved.get("defaultLocale"));
  m.Set("params", params);
  m.Set("fieldTypes", fieldTypes);
  m.Set("functions", functions);
  m.Set("operators", operators);
  m.Set("rules", rules);
  m.Set("messages", messages);
  return m;
}

StatusOr<RuleSet> Load(const Value& document, const Loading& loading) {
  StatusOr<Value> doc = normalizeShared(document);
  if (!doc.ok()) return doc.status();
  StatusOr<Object> resolved = resolve(loading, *doc, {});
  if (!resolved.ok()) return resolved.status();
  StatusOr<std::vector<Problem>> problems = staticProblems(loading, *resolved);
  if (!problems.ok()) return problems.status();
  if (!problems->empty()) return Status::Load(std::move(problems).value());
  Object manifests = Object::New();
  manifests.Set("server", manifest(*resolved, "server"));
  manifests.Set("client", manifest(*resolved, "client"));
  return newRuleSet(*resolved, manifests);
}

}  // namespace quorvane
