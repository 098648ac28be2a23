// Overrides and the document's own rules.
//
// A child changes what it inherits only through `overrides`, and every change
// is judged by the policy of the param or rule it touches: "locked" refuses
// any change, "tighten-only" refuses a change that makes the ruleset more
// permissive, "open" takes anything that fits. A param without a policy is
// open; a rule without one is tighten-only, so a parent's rules cannot be
// weakened by accident.
//
// The working sets are private copies (see resolution.h), so the entries are
// changed in place: an override keeps a param's or rule's place and its
// `origin`, and records the overriding ruleset in `overriddenBy`.

#include <unordered_map>

#include "quorvane/ruleset/loading.h"
#include "quorvane/ruleset/resolution.h"
#include "quorvane/values/values.h"

namespace quorvane {

std::optional<int> severityRank(std::string_view severity) {
  static constexpr std::string_view kRanks[] = {"info", "warning", "error"};
  for (int i = 0; i < 3; ++i) {
    if (severity == kRanks[i]) return i;
  }
  return std::nullopt;
}

namespace resolution {

namespace {

using RuleIndex = std::unordered_map<std::string, Object>;

Status paramOverrides(const Subject& s, WorkingSets& w) {
  Object overrides = s.doc.obj("overrides").obj("params");
  for (const Member& m : overrides) {
    const std::string& name = m.key;
    const Value& value = m.value;
    const Value* found = w.params.find(name);
    if (!found) {
      return loadError("PARAM_UNKNOWN", s.id + ": override of unknown param " + name);
    }
    Object entry = found->asObject();
    std::string_view policy = entry.str("overridePolicy");
    if (policy == "locked") {
      return loadError("PARAM_LOCKED", s.id + ": param " + name + " is locked by " + std::string(entry.str("origin")));
    }
    std::string_view type = entry.str("type");
    if (!typeOK(type, value)) {
      return loadError("PARAM_TYPE_MISMATCH", s.id + ": override of param " + name + " is not a " + std::string(type));
    }
    const Value& current = entry.get("value");
    if (policy == "tighten-only" && isNum(value) && isNum(current)) {
      int c = cmp(dec(value), dec(current));
      std::string_view direction = entry.str("tightenDirection");
      bool loosens = direction == "lower" ? c > 0 : c < 0;
      if (loosens) {
        return loadError("PARAM_LOOSENED", s.id + ": param " + name + " may only move " + std::string(direction));
      }
    }
    entry.Set("value", value);
  }
  return Status::Ok();
}

// Whether applying `set` to the rule as it stands now makes it more
// permissive: disabling it, lowering its severity, allowing acceptance it did
// not allow, or dropping a required acknowledgement.
bool loosens(const Object& set, const Object& rule) {
  if (const Value* enabled = set.find("enabled"); enabled && enabled->isBool() && !enabled->asBool()) {
    return true;
  }
  if (set.has("severity") && rule.has("severity")) {
    std::optional<int> to = severityRank(set.str("severity"));
    std::optional<int> from = severityRank(rule.str("severity"));
    if (to && from && *to < *from) return true;
  }
  if (truthy(set.obj("acceptance").get("allowed")) && !truthy(rule.obj("acceptance").get("allowed"))) {
    return true;
  }
  return set.str("acknowledgement") == "none" && rule.str("acknowledgement") == "required";
}

Status ruleOverrides(const Subject& s, const RuleIndex& index) {
  for (const Value& v : s.doc.obj("overrides").list("rules")) {
    Object change = v.asObject();
    std::string target(change.str("rule"));
    auto it = index.find(target);
    if (it == index.end()) {
      return loadError("RULE_UNKNOWN", s.id + ": override of unknown rule " + target);
    }
    const Object& rule = it->second;
    std::string id(rule.str("id"));
    std::string_view policy = rule.str("overridePolicy");
    if (policy == "locked") {
      return loadError("RULE_LOCKED", s.id + ": rule " + id + " is locked by " + std::string(rule.str("origin")), id);
    }
    Object set = change.obj("set");
    if ((policy == "tighten-only" || policy.empty()) && loosens(set, rule)) {
      return loadError("RULE_LOOSENED", s.id + ": rule " + id + " is tighten-only", id);
    }
    // `reason` is for reviewers; it is not recorded.
    rule.update(set);
    rule.Set("overriddenBy", Value::String(s.origin));
  }
  return Status::Ok();
}

Status ownRules(const Subject& s, WorkingSets& w, RuleIndex& index) {
  for (const Value& v : s.doc.list("rules")) {
    Object declared = v.asObject();
    std::string id(declared.str("id"));
    if (index.count(id)) {
      return loadError("RULE_DUPLICATE", s.id + ": duplicate rule id " + id, id);
    }
    Object entry = declared.copy();
    entry.Set("origin", Value::String(s.origin));
    index.emplace(id, entry);
    w.rules.push_back(Value(entry));
  }
  return Status::Ok();
}

}  // namespace

Status applyOverridesAndRules(const Subject& s, WorkingSets& w) {
  QUOR_RETURN_IF_ERROR(paramOverrides(s, w));
  // Only inherited rules are indexed before the overrides run, so an
  // override can never name one of the document's own rules.
  RuleIndex index;
  for (const Value& v : w.rules) {
    Object rule = v.asObject();
    index.insert_or_assign(std::string(rule.str("id")), rule);
  }
  QUOR_RETURN_IF_ERROR(ruleOverrides(s, index));
  return ownRules(s, w, index);
}

}  // namespace resolution
}  // namespace quorvane
