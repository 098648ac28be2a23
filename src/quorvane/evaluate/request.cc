// The request checks run in a fixed order and stop at the first failure, so
// that a caller sees exactly one problem: kinds first, then nesting, then the
// shapes inside actor, view and resolutions.
#include "quorvane/evaluate/request.h"

#include "quorvane/expression/expression.h"

namespace quorvane {

namespace {

constexpr std::string_view kPrefix = "quorvane: ";

bool present(const Value* v) { return v && !v->isNull(); }

bool ofKind(const Value& v, Kind k) { return v.kind() == k; }

}  // namespace

std::string requestProblem(const Value& request, bool shallow) {
  if (!request.isObject()) return "a request is an object";
  Object r = request.asObject();
  if (!r.get("entity").isString()) return "'entity' must be a string";
  if (!r.get("operation").isString()) return "'operation' must be a string";

  struct KindCheck {
    std::string_view key;
    Kind kind;
    std::string_view text;
  };
  static constexpr KindCheck kKinds[] = {
      {"data", Kind::Object, "'data' must be an object"},
      {"original", Kind::Object, "'original' must be an object"},
      {"actor", Kind::Object, "'actor' must be an object"},
      {"ctx", Kind::Object, "'ctx' must be an object"},
      {"view", Kind::Object, "'view' must be an object"},
      {"resolutions", Kind::List, "'resolutions' must be a list"},
      {"trigger", Kind::String, "'trigger' must be a string"},
      {"locale", Kind::String, "'locale' must be a string"},
  };
  for (const KindCheck& c : kKinds) {
    const Value* v = r.find(c.key);
    if (present(v) && !ofKind(*v, c.kind)) return std::string(c.text);
  }

  for (std::string_view key : {"data", "original", "actor", "ctx"}) {
    if (shallow) break;
    const Value* v = r.find(key);
    if (present(v) && tooDeep(*v, kMaxRequestNesting)) {
      return "'" + std::string(key) + "' is nested more than " +
             std::to_string(kMaxRequestNesting) + " deep";
    }
  }

  if (const Value* actor = r.find("actor"); present(actor)) {
    const Value* roles = actor->asObject().find("roles");
    if (present(roles)) {
      bool ok = roles->isList();
      if (ok) {
        for (const Value& e : roles->asList()) ok = ok && e.isString();
      }
      if (!ok) return "'actor.roles' must be a list of strings";
    }
  }

  if (const Value* view = r.find("view"); present(view)) {
    Object v = view->asObject();
    for (std::string_view key : kPlaceKeys) {
      const Value* m = v.find(key);
      if (present(m) && !m->isString()) return "'view." + std::string(key) + "' must be a string";
    }
  }

  if (const Value* res = r.find("resolutions"); present(res)) {
    for (const Value& e : res->asList()) {
      bool ok = e.isObject();
      if (ok) {
        Object o = e.asObject();
        const Value* just = o.find("justification");
        ok = o.get("rule").isString() && o.get("type").isString() &&
             (!present(just) || just->isString());
      }
      if (!ok) {
        return "a resolution is an object with a string 'rule' and 'type' and an optional "
               "string 'justification'";
      }
    }
  }
  return std::string();
}

Status requestError(std::string_view message) {
  std::string text(kPrefix);
  text += message;
  return Status::Request(std::move(text));
}

std::string_view requestErrorMessage(const Status& status) {
  const Error* e = status.findKind(ErrorKind::Request);
  if (!e) return std::string_view();
  std::string_view t = e->text;
  if (t.substr(0, kPrefix.size()) == kPrefix) t.remove_prefix(kPrefix.size());
  return t;
}

}  // namespace quorvane
