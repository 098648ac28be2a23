// The validation phase: a rule runs once, once per element of a list
// (forEach) or once per field bound to a semantic type (target.type); every
// pass whose guard holds and whose assertion is false reports a finding. Its
// status, resolution and blocking flag follow from the rule's acceptance and
// acknowledgement settings, the request's resolutions and the actor's roles.
#include "quorvane/evaluate/run.h"
#include "quorvane/values/values.h"

namespace quorvane::eval {

void Run::validationRule(const Rule& r) {
  if (r.typeTarget) {
    for (const auto& [entity, passes] : r.typePasses) {
      if (entity != entity_) continue;
      for (const TypePass& p : passes) {
        Scope s = scope_;
        s[Root::kValue] = ev(p.value, scope_);
        s[Root::kField] = Value::String(std::string_view(p.pointer));
        validationPass(r, s, {p.pointer}, kNoElement);
      }
      break;
    }
    return;
  }
  if (r.hasForEach) {
    Value v = ev(r.forEachList, scope_);
    if (v.isNull()) return;
    if (!v.isList()) fail("forEach " + r.forEach + " is not a list");
    List items = v.asList();
    for (size_t i = 0; i < items.size(); ++i) {
      validationPass(r, scope_.with(Root::kItem, items[i]), r.targetFields, i);
    }
    return;
  }
  validationPass(r, scope_, r.targetFields, kNoElement);
}

const Object* Run::resolution(std::string_view rule, std::string_view kind) const {
  for (auto it = resolutions_.rbegin(); it != resolutions_.rend(); ++it) {
    if (it->str("rule") == rule && it->str("type") == kind) return &*it;
  }
  return nullptr;
}

bool Run::actorHasOneOf(const std::vector<std::string>& roles) const {
  for (const Value& held : roles_) {
    for (const std::string& role : roles) {
      if (held.asString() == role && held.isString()) return true;
    }
  }
  return false;
}

const MessageTemplate& Run::messageText(const Rule& r) {
  if (!r.templates.empty()) {
    if (!chainBuilt_) {
      localeChain(cm_.defaultLocale, locale_, chain_);
      chainBuilt_ = true;
    }
    for (auto locale = chain_.rbegin(); locale != chain_.rend(); ++locale) {
      for (const LocalizedTemplate& t : r.templates) {
        if (t.locale == *locale) return t.tmpl;
      }
    }
  }
  return r.keyTemplate;
}

void Run::validationPass(const Rule& r, const Scope& scope, const std::vector<std::string>& fields,
                         size_t element) {
  if (!whenHolds(r, scope)) return;
  if (boolean(ev(r.assertion, scope))) return;

  std::vector<Member> members;
  members.reserve(r.args.size());
  for (const auto& [name, e] : r.args) members.push_back({name, plain(ev(e, scope))});
  Object args = Object::FromMembers(std::move(members));

  Finding f;
  f.rule = r.id;
  f.code = r.code;
  f.severity = r.severityText;
  if (element == kNoElement) {
    f.fields = fields;
  } else {
    // "<forEach>/<index><target field>": /lines with /qty gives /lines/0/qty.
    std::string prefix = r.forEach + "/" + std::to_string(element);
    f.fields.reserve(fields.size());
    for (const std::string& field : fields) f.fields.push_back(prefix + field);
  }
  f.status = "open";
  f.resolution = "none";
  switch (r.severity) {
    case Severity::kError:
      f.blocking = true;
      if (r.acceptanceAllowed) {
        f.resolution = "accept-risk";
        const Object* res = resolution(r.id, "accept-risk");
        if (res && (r.acceptableBy.empty() || actorHasOneOf(r.acceptableBy)) &&
            (r.justificationNone || truthy(res->get("justification")))) {
          f.status = "accepted";
          f.blocking = false;
        }
      }
      break;
    case Severity::kWarning:
      if (r.acknowledgementRequired) {
        f.resolution = "acknowledge";
        f.blocking = true;
        if (resolution(r.id, "acknowledge")) {
          f.status = "acknowledged";
          f.blocking = false;
        }
      }
      break;
    case Severity::kOther:
      break;
  }
  f.message = messageText(r).fill(args);
  f.source = r.origin;
  f.location = r.location;
  f.acceptableBy = r.acceptableBy;
  result_.findings.push_back(std::move(f));
}

}  // namespace quorvane::eval
