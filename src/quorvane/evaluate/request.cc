// The request checks run in a fixed order and stop at the first failure, so
// that a caller sees exactly one problem: kinds first, then nesting, then the
// shapes inside actor, view and resolutions.
#include "quorvane/evaluate/request.h"

#include "quorvane/expression/expression.h"
#include "quorvane/expression/node.h"

namespace quorvane {

namespace {

// Sorts a request's members into slots in one pass, then tests kinds and shapes and gives the
// first problem as text, or an empty text when there is none. The overload for a Value turns away
// anything but an object, gathers the slots and hands them to the overload that does the checks.
// The kind checks come first because the later ones call asObject and asList without testing the
// member again. The slots are pointers, not copies, so the request has to outlive them. A problem
// becomes a status, and a status a message again, by adding and removing the prefix below.
constexpr std::string_view kPrefix = "quorvane: ";

// An unset slot and a JSON null both count as not given. After the kind checks, a present member
// is therefore of its expected kind.
bool present(const Value* v) { return v && !v->isNull(); }

}  // namespace

RequestMembers::RequestMembers(const Object& request) {
  // The length picks the candidates; a compare of that many bytes, which
  // compiles to a load or two, tells them apart.
  using expr::sameBytes;
  for (const Member& m : request) {
    std::string_view k = m.key;
    const Value** slot = nullptr;
    switch (k.size()) {
      case 3:
        if (sameBytes(k, "ctx")) slot = &ctx;
        break;
      case 4: slot = sameBytes(k, "data") ? &data : sameBytes(k, "view") ? &view : nullptr; break;
      case 5:
        if (sameBytes(k, "actor")) slot = &actor;
        break;
      case 6: slot = sameBytes(k, "entity") ? &entity : sameBytes(k, "locale") ? &locale : nullptr; break;
      case 7:
        if (sameBytes(k, "trigger")) slot = &trigger;
        break;
      case 8:
        if (sameBytes(k, "original")) slot = &original;
        break;
      case 9:
        if (sameBytes(k, "operation")) slot = &operation;
        break;
      case 11:
        if (sameBytes(k, "resolutions")) slot = &resolutions;
        break;
      default: break;
    }
    if (slot && !*slot) *slot = &m.value;  // keys are distinct; the first one counts
  }
  // The kind of actor has not been checked yet at this point; requestProblem reports a wrong one
  // later.
  if (actor) {
    for (const Member& m : actor->objectMembers()) {
      if (sameBytes(m.key, "roles")) {
        roles = &m.value;
        break;
      }
    }
  }
}

std::string requestProblem(const Value& request, bool shallow) {
  if (!request.isObject()) return "a request is an object";
  return requestProblem(RequestMembers(request.asObject()), shallow);
}

std::string requestProblem(const RequestMembers& r, bool shallow) {
  // Null fails here just as an absent member does, unlike the optional members below.
  if (!r.entity || !r.entity->isString()) return "'entity' must be a string";
  if (!r.operation || !r.operation->isString()) return "'operation' must be a string";

  // A member given (not null) of another kind than its own.
  auto wrong = [](const Value* v, Kind k) { return v && v->kind() != k && v->kind() != Kind::Null; };
  if (wrong(r.data, Kind::Object)) return "'data' must be an object";
  if (wrong(r.original, Kind::Object)) return "'original' must be an object";
  if (wrong(r.actor, Kind::Object)) return "'actor' must be an object";
  if (wrong(r.ctx, Kind::Object)) return "'ctx' must be an object";
  if (wrong(r.view, Kind::Object)) return "'view' must be an object";
  if (wrong(r.resolutions, Kind::List)) return "'resolutions' must be a list";
  if (wrong(r.trigger, Kind::String)) return "'trigger' must be a string";
  if (wrong(r.locale, Kind::String)) return "'locale' must be a string";

  if (!shallow) {
    // The order of this table decides which member is named when several nest too deep: data,
    // original, actor, then ctx.
    const std::pair<std::string_view, const Value*> nested[] = {
        {"data", r.data}, {"original", r.original}, {"actor", r.actor}, {"ctx", r.ctx}};
    for (const auto& [key, v] : nested) {
      if (present(v) && tooDeep(*v, kMaxRequestNesting)) {
        return "'" + std::string(key) + "' is nested more than " + std::to_string(kMaxRequestNesting) + " deep";
      }
    }
  }

  if (present(r.actor)) {
    const Value* roles = r.roles;
    if (present(roles)) {
      bool ok = roles->isList();
      if (ok) {
        // An empty list passes, while ["admin", 3] fails: once ok is false it stays false.
        for (const Value& e : roles->asList()) ok = ok && e.isString();
      }
      if (!ok) return "'actor.roles' must be a list of strings";
    }
  }

  if (present(r.view)) {
    Object v = r.view->asObject();
    for (std::string_view key : kPlaceKeys) {
      const Value* m = v.find(key);
      if (present(m) && !m->isString()) return "'view." + std::string(key) + "' must be a string";
    }
  }

  if (present(r.resolutions)) {
    for (const Value& e : r.resolutions->asList()) {
      bool ok = e.isObject();
      if (ok) {
        Object o = e.asObject();
        const Value* just = o.find("justification");
        // The texts of rule and type are not compared with anything, so any string passes. A null
        // justification counts as absent, but a number there fails.
        ok = o.get("rule").isString() && o.get("type").isString() && (!present(just) || just->isString());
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
  // substr clamps to the text's length, so a text shorter than the prefix just compares unequal
  // and is returned whole.
  if (t.substr(0, kPrefix.size()) == kPrefix) t.remove_prefix(kPrefix.size());
  return t;
}

}  // namespace quorvane
